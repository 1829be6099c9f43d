// Fuzzy weights: named decision trees over a bot's inventory, read from weight files and
// cached by file name; their mutation, scaling and interbreeding, and the ranking
// selection of parents and a child among a population of bots.
#include "botlib/ai/ai_local.h"
#include "botlib/script/script.h"

#include "core/core.h"

#include <string.h>

// Turns weight files into decision trees and evaluates them against an inventory. Each switch is a
// list of separators linked by next, and a case holding another switch points to it by child. The
// parser, evaluation, freeing and evolution functions all loop along next and recurse into child.
// Unless reloading is on, loaded configurations are kept in this table and shared by file name
// until BotWeight_Shutdown, so a mutation or scaling of one is seen by every holder. The ranking
// selection at the end works on plain numbers and touches no tree.
static BotWeightConfig *weightFileList[MAX_WEIGHT_FILES];

// Asked anew at each load, so the mode can change while configurations from the other mode are
// still in use.
static int BotWeight_Reloading(void) { return BotLibVar_GetValue("bot_reloadcharacters") != 0; }

// ---------------------------------------------------------------- reading

static FuzzySeparator *BotWeight_NewSeparator(int index, int value) {
    // Cleared memory leaves both links null and all weights at zero, so a separator can be linked
    // or freed before the rest of it is read.
    FuzzySeparator *fs = (FuzzySeparator *)BotMem_AllocCleared((int)sizeof(FuzzySeparator));
    fs->index = index;
    fs->value = value;
    return fs;
}

// Reads one number of a return expression. A minus sign arrives as a token of its own, so "-5" is
// seen as "-" followed by "5" and gives 0 with a warning.
static int BotWeight_ReadValue(PrecompSource *source, float *value) {
    PrecompToken token;
    if (!Precomp_ExpectAnyToken(source, &token)) return 0;
    if (!strcmp(token.string, "-")) {
        Precomp_SourceWarning(source, "negative value set to zero\n");
        // The number after the sign must still be consumed, or the caller would find it where it
        // expects a comma, a parenthesis or a semicolon.
        if (!Precomp_ExpectTokenType(source, TT_NUMBER, 0, &token)) return 0;
        *value = 0;
        return 1;
    }
    if (token.type != TT_NUMBER) {
        Precomp_SourceError(source, "invalid return value %s\n", token.string);
        return 0;
    }
    *value = (float)token.floatvalue;
    return 1;
}

// Reads what follows the word return, up to and including the semicolon. "balance(50, 20, 80);"
// gives weight 50 with the range 20 to 80, and "50;" gives a plain weight. Only balance leaves are
// changed by the evolution functions.
static int BotWeight_ReadFuzzyWeight(PrecompSource *source, FuzzySeparator *fs) {
    if (Precomp_CheckTokenString(source, "balance")) {
        fs->type = WT_BALANCE;
        if (!Precomp_ExpectTokenString(source, "(")) return 0;
        if (!BotWeight_ReadValue(source, &fs->weight)) return 0;
        if (!Precomp_ExpectTokenString(source, ",")) return 0;
        if (!BotWeight_ReadValue(source, &fs->minweight)) return 0;
        if (!Precomp_ExpectTokenString(source, ",")) return 0;
        if (!BotWeight_ReadValue(source, &fs->maxweight)) return 0;
        if (!Precomp_ExpectTokenString(source, ")")) return 0;
    } else {
        fs->type = WT_PLAIN;
        if (!BotWeight_ReadValue(source, &fs->weight)) return 0;
        // Equal bounds make the random draw return exactly this weight, so evaluation needs no
        // test for plain leaves.
        fs->minweight = fs->weight;
        fs->maxweight = fs->weight;
    }
    return Precomp_ExpectTokenString(source, ";");
}

// Reads "(index) { cases }" into a new list; null after an error (the list read so far is freed).
static FuzzySeparator *BotWeight_ReadSeparators(PrecompSource *source, int depth) {
    PrecompToken token;
    // The depth starts at 1 for the outermost switch. The limit bounds the recursion here and also
    // in every function that later descends the tree.
    if (depth > MAX_WEIGHT_NESTING) {
        Precomp_SourceError(source, "switches nested deeper than %d\n", MAX_WEIGHT_NESTING);
        return nullptr;
    }
    if (!Precomp_ExpectTokenString(source, "(")) return nullptr;
    if (!Precomp_ExpectTokenType(source, TT_NUMBER, TT_INTEGER, &token)) return nullptr;
    // The index reads the caller's inventory: one outside it would read past the array.
    if (token.intvalue >= BOT_MAX_INVENTORY) {
        Precomp_SourceError(source, "inventory index %u out of range [0, %d]\n", token.intvalue, BOT_MAX_INVENTORY - 1);
        return nullptr;
    }
    int index = (int)token.intvalue;
    if (!Precomp_ExpectTokenString(source, ")")) return nullptr;
    if (!Precomp_ExpectTokenString(source, "{")) return nullptr;

    // Cases are appended in file order. BotWeight_EvalTree stops at the first case value above the
    // inventory value, so it relies on the values rising along the list.
    FuzzySeparator *first = nullptr, *last = nullptr;
    int founddefault = 0;
    int ok = 1;
    // The body runs before the closing brace is looked for, so a switch needs at least one case.
    // That guarantees last is set once the loop ends without an error.
    do {
        if (!Precomp_ExpectAnyToken(source, &token)) {
            ok = 0;
            break;
        }
        int value;
        if (!strcmp(token.string, "case")) {
            if (!Precomp_ExpectTokenType(source, TT_NUMBER, TT_INTEGER, &token)) {
                ok = 0;
                break;
            }
            value = (int)token.intvalue;
        } else if (!strcmp(token.string, "default")) {
            if (founddefault) {
                Precomp_SourceError(source, "switch already has a default\n");
                ok = 0;
                break;
            }
            founddefault = 1;
            // A default is an ordinary separator with this special value, so evaluation needs no
            // separate branch for it.
            value = WEIGHT_DEFAULT_CASE;
        } else {
            Precomp_SourceError(source, "invalid name %s\n", token.string);
            ok = 0;
            break;
        }
        // Linked into the list before its body is read, so the cleanup after the loop also frees a
        // case that fails halfway.
        FuzzySeparator *fs = BotWeight_NewSeparator(index, value);
        if (last) {
            last->next = fs;
        } else {
            first = fs;
        }
        last = fs;
        if (!Precomp_ExpectTokenString(source, ":")) {
            ok = 0;
            break;
        }
        // Braces around a case body are optional; the closing one is demanded only if an opening
        // one was read.
        int braced = Precomp_CheckTokenString(source, "{");
        if (!Precomp_ExpectAnyToken(source, &token)) {
            ok = 0;
            break;
        }
        if (!strcmp(token.string, "return")) {
            if (!BotWeight_ReadFuzzyWeight(source, fs)) {
                ok = 0;
                break;
            }
        } else if (!strcmp(token.string, "switch")) {
            // The nested call consumes its own closing brace. On failure it has already freed its
            // list and returns null, so child stays null and the outer cleanup does not free it
            // twice.
            fs->child = BotWeight_ReadSeparators(source, depth + 1);
            if (!fs->child) {
                ok = 0;
                break;
            }
        } else {
            Precomp_SourceError(source, "invalid name %s\n", token.string);
            ok = 0;
            break;
        }
        if (braced && !Precomp_ExpectTokenString(source, "}")) {
            ok = 0;
            break;
        }
    } while (!Precomp_CheckTokenString(source, "}"));
    // Every error inside the loop ends up here. If the very first token was wrong, first is still
    // null and there is nothing to free.
    if (!ok) {
        BotWeight_DeleteTree(first);
        return nullptr;
    }
    // Without a default, values at or above the last case would have no answer. The added
    // separator has weight 0, so they evaluate to 0.
    if (!founddefault) {
        Precomp_SourceWarning(source, "switch without default\n");
        FuzzySeparator *fs = BotWeight_NewSeparator(index, WEIGHT_DEFAULT_CASE);
        last->next = fs;
    }
    return first;
}

// Reads a sequence of weight definitions, each a quoted name followed by a switch or a single
// return, optionally in braces. Returns null after freeing everything on an error; the source
// stays with the caller.
static BotWeightConfig *BotWeight_ReadConfig(PrecompSource *source, const char *filename) {
    BotWeightConfig *config = (BotWeightConfig *)BotMem_AllocCleared((int)sizeof(BotWeightConfig));
    BotAI_CopyName(config->filename, filename);
    PrecompToken token;
    while (Precomp_ReadToken(source, &token)) {
        if (strcmp(token.string, "weight")) {
            Precomp_SourceError(source, "invalid name %s\n", token.string);
            BotWeight_DeleteConfig(config);
            return nullptr;
        }
        // A full table ends the reading but is not a failure: the weights read so far are kept and
        // the rest of the file is ignored.
        if (config->numweights >= MAX_WEIGHTS) {
            Precomp_SourceWarning(source, "too many fuzzy weights\n");
            break;
        }
        if (!Precomp_ExpectTokenType(source, TT_STRING, 0, &token)) {
            BotWeight_DeleteConfig(config);
            return nullptr;
        }
        // String tokens keep their quotes, which would stop the name from matching in
        // BotWeight_IndexOfName.
        Script_StripDoubleQuotes(token.string);
        BotWeight *w = &config->weights[config->numweights];
        int length = (int)strlen(token.string);
        w->name = (char *)BotMem_Alloc(length + 1);
        Com_CopyBytes(w->name, token.string, length + 1);
        // Counted now, so that a failure below frees the name with the rest.
        config->numweights++;
        int braced = Precomp_CheckTokenString(source, "{");
        if (!Precomp_ExpectAnyToken(source, &token)) {
            BotWeight_DeleteConfig(config);
            return nullptr;
        }
        if (!strcmp(token.string, "switch")) {
            w->firstseparator = BotWeight_ReadSeparators(source, 1);
            if (!w->firstseparator) {
                BotWeight_DeleteConfig(config);
                return nullptr;
            }
        } else if (!strcmp(token.string, "return")) {
            // A weight without a switch becomes a one-element tree, so evaluation treats it like
            // the others. Inventory entry 0 is read, but either outcome of the comparison returns
            // this weight.
            w->firstseparator = BotWeight_NewSeparator(0, WEIGHT_DEFAULT_CASE);
            if (!BotWeight_ReadFuzzyWeight(source, w->firstseparator)) {
                BotWeight_DeleteConfig(config);
                return nullptr;
            }
        } else {
            Precomp_SourceError(source, "invalid name %s\n", token.string);
            BotWeight_DeleteConfig(config);
            return nullptr;
        }
        if (braced && !Precomp_ExpectTokenString(source, "}")) {
            BotWeight_DeleteConfig(config);
            return nullptr;
        }
    }
    return config;
}

// Returns the cached configuration for a name or reads the file. Holders give the result back
// through BotWeight_ReleaseConfig, which works out whether it is shared or theirs to delete.
BotWeightConfig *BotWeight_LoadConfig(const char *filename) {
    if (!filename) return nullptr;
    int reload = BotWeight_Reloading();
    int avail = -1;
    if (!reload) {
        for (int n = 0; n < MAX_WEIGHT_FILES; n++) {
            BotWeightConfig *config = weightFileList[n];
            if (!config) {
                // Remembers the first free slot but keeps scanning, since the file may be cached
                // in a later slot.
                if (avail == -1) avail = n;
                continue;
            }
            if (!strcmp(filename, config->filename)) return config;
        }
        // Refused before the file is read, because in this mode the result is meant to go into a
        // slot.
        if (avail == -1) {
            botimport.BotImport_Print(PRT_ERROR, "weightFileList was full trying to load %s\n", filename);
            return nullptr;
        }
    }
    PrecompSource *source = BotAI_LoadSource(filename);
    if (!source) {
        botimport.BotImport_Print(PRT_ERROR, "counldn't load %s\n", filename);
        return nullptr;
    }
    // A failed file frees what it built in either mode: cached mode would only leak it.
    BotWeightConfig *config = BotWeight_ReadConfig(source, filename);
    // The trees and names are allocations of their own, so the source can go whether or not
    // reading succeeded.
    Precomp_FreeSource(source);
    if (!config) return nullptr;
    // A cut name could match another long name: such a configuration stays out of the cache.
    if (!reload && strlen(filename) < BOTAI_MAX_PATH) weightFileList[avail] = config;
    botimport.BotImport_Print(PRT_MESSAGE, "loaded %s\n", filename);
    return config;
}

// Recurses only into children and loops over siblings, so stack depth follows the nesting of
// switches and not the number of cases. The next link is saved because the separator is freed
// before the step.
void BotWeight_DeleteTree(FuzzySeparator *fs) {
    while (fs) {
        FuzzySeparator *next = fs->next;
        BotWeight_DeleteTree(fs->child);
        BotMem_Free(fs);
        fs = next;
    }
}

// Does not look at the cache table. A cached configuration may be deleted only by code that also
// clears its slot, as BotWeight_Shutdown does.
void BotWeight_DeleteConfig(BotWeightConfig *config) {
    if (!config) return;
    for (int i = 0; i < config->numweights; i++) {
        BotWeight_DeleteTree(config->weights[i].firstseparator);
        BotMem_Free(config->weights[i].name);
    }
    BotMem_Free(config);
}

// Compares pointers and not file names, so a privately reloaded copy of a cached file counts as
// not cached.
static int BotWeight_IsCached(const BotWeightConfig *config) {
    for (int n = 0; n < MAX_WEIGHT_FILES; n++) {
        if (weightFileList[n] == config) return 1;
    }
    return 0;
}

// Null is accepted; BotWeapon_ReleaseWeights depends on this for a state that has nothing loaded.
void BotWeight_ReleaseConfig(BotWeightConfig *config) {
    // A cached configuration is shared, also when characters started reloading after it was
    // read; one read while reloading has only its owner.
    if (config && !BotWeight_IsCached(config)) BotWeight_DeleteConfig(config);
}

// Holders must release their configurations before this runs. Afterwards the table is empty, so
// BotWeight_ReleaseConfig would take an old shared pointer for a private one and delete it a
// second time.
void BotWeight_Shutdown(void) {
    for (int n = 0; n < MAX_WEIGHT_FILES; n++) {
        BotWeight_DeleteConfig(weightFileList[n]);
        weightFileList[n] = nullptr;
    }
}

// Returns the position of the first weight with exactly this name, or -1. The position stays
// usable as long as the configuration lives, which is what lets BotWeapon_MapWeights store it.
int BotWeight_IndexOfName(const BotWeightConfig *config, const char *name) {
    if (!config || !name) return -1;
    for (int i = 0; i < config->numweights; i++) {
        if (!strcmp(config->weights[i].name, name)) return i;
    }
    return -1;
}

// ---------------------------------------------------------------- evaluation

static float BotWeight_RandomInRange(const FuzzySeparator *fs) {
    // A draw of 0.25 in the range 20 to 80 gives 20 + 0.25 * 60 = 35. The leaf's own weight plays
    // no part.
    return fs->minweight + BotAI_Random() * (fs->maxweight - fs->minweight);
}

// The combination of two neighbouring cases keeps the step function: over the interval
// from one case value to the next the result is the next case's weight. A case value is
// so the upper end of the values its weight stands for, and a default answers for all
// values above the last case. With Random, the leaves the walk stops at draw inside their
// range; the last case's weight and the trees below a case are read as they stand.
template <bool Random>
static float BotWeight_EvalTree(const int *inventory, const FuzzySeparator *fs) {
    auto leaf = [](const FuzzySeparator *at) { return Random ? BotWeight_RandomInRange(at) : at->weight; };
    // Take case 1 returning 0, case 10 returning 80 and a default returning 30. Inventory value 0
    // is below 1 and gives 0; value 5 has passed 1 but not 10 and gives 80; value 12 has passed
    // both and gives the default's 30.
    while (fs) {
        int v = inventory[fs->index];
        if (v < fs->value) {
            if (!fs->child) return leaf(fs);
            // Going down by the loop instead of a call keeps the random mode for the nested
            // switch.
            fs = fs->child;
            continue;
        }
        const FuzzySeparator *next = fs->next;
        // Reached when the value is not below the last separator's; with the default in last place
        // that takes a value of at least WEIGHT_DEFAULT_CASE.
        if (!next) return fs->weight;
        if (v >= next->value) {
            fs = next;
            continue;
        }
        return next->child ? BotWeight_EvalTree<false>(inventory, next->child) : leaf(next);
    }
    return 0;
}

// An index of -1 from a failed name lookup gives 0, as does a missing configuration or inventory.
float BotWeight_Eval(const int *inventory, const BotWeightConfig *config, int weightnum) {
    if (!config || !inventory || weightnum < 0 || weightnum >= config->numweights) return 0;
    return BotWeight_EvalTree<false>(inventory, config->weights[weightnum].firstseparator);
}

// Takes the same path through the tree as BotWeight_Eval, but a balance leaf may answer
// differently at each call with the same inventory.
float BotWeight_EvalRandom(const int *inventory, const BotWeightConfig *config, int weightnum) {
    if (!config || !inventory || weightnum < 0 || weightnum >= config->numweights) return 0;
    return BotWeight_EvalTree<true>(inventory, config->weights[weightnum].firstseparator);
}

// ---------------------------------------------------------------- evolution

// Calls change on every balance leaf of the tree.
template <typename Change>
static void BotWeight_ForEachBalance(FuzzySeparator *fs, const Change &change) {
    // A separator with a child only leads to another switch, so its own type and weight are not
    // considered.
    for (; fs; fs = fs->next) {
        if (fs->child) {
            BotWeight_ForEachBalance(fs->child, change);
        } else if (fs->type == WT_BALANCE) {
            change(fs);
        }
    }
}

// Shifts every balance weight by a random part of its range, in place. For a range of 20 to 80 and
// a signed draw of 0.5, the usual step is 0.5 * 0.5 * 60 = 15, and the rare one, taken when the
// first draw is below 0.01, is 30.
void BotWeight_MutateConfig(BotWeightConfig *config) {
    if (!config) return;
    for (int i = 0; i < config->numweights; i++) {
        BotWeight_ForEachBalance(config->weights[i].firstseparator, [](FuzzySeparator *fs) {
            float range = fs->maxweight - fs->minweight;
            if (BotAI_Random() < 0.01f) {
                fs->weight += BotAI_CRandom() * range;
            } else {
                fs->weight += 0.5f * BotAI_CRandom() * range;
            }
            // The range grows to include the new weight instead of cutting it off. A weight of 75
            // moved by 15 becomes 90 and raises a maximum of 80 to 90, so later mutations of this
            // leaf can take larger steps.
            if (fs->weight < fs->minweight) {
                fs->minweight = fs->weight;
            } else if (fs->weight > fs->maxweight) {
                fs->maxweight = fs->weight;
            }
        });
    }
}

// Sets the balance leaves of one named weight from their ranges alone; the previous weights are
// lost. An unknown name or a null configuration changes nothing.
void BotWeight_ScaleNamed(BotWeightConfig *config, const char *name, float scale) {
    if (scale < 0) scale = 0;
    if (scale > 1) scale = 1;
    int index = BotWeight_IndexOfName(config, name);
    if (index < 0) return;
    BotWeight_ForEachBalance(config->weights[index].firstseparator, [scale](FuzzySeparator *fs) {
        // For a range of 20 to 80, scale 0.5 gives 50. Scale 1 gives 100, which is cut to 80, and
        // scale 0.1 gives 10, which is raised to 20.
        fs->weight = scale * (fs->maxweight + fs->minweight);
        if (fs->weight < fs->minweight) {
            fs->weight = fs->minweight;
        } else if (fs->weight > fs->maxweight) {
            fs->weight = fs->maxweight;
        }
    });
}

// Stretches or shrinks the balance ranges around their middle. The weights themselves are not
// moved, so after shrinking one may lie outside its range.
void BotWeight_ScaleRanges(BotWeightConfig *config, float scale) {
    if (!config) return;
    if (scale < 0) scale = 0;
    if (scale > 100) scale = 100;
    for (int i = 0; i < config->numweights; i++) {
        BotWeight_ForEachBalance(config->weights[i].firstseparator, [scale](FuzzySeparator *fs) {
            // Taken before either bound changes, since both are scaled around the old middle. A
            // range of 20 to 80 at scale 0.5 has middle 50 and becomes 35 to 65; at scale 0 both
            // bounds become 50.
            float middle = (fs->maxweight + fs->minweight) * 0.5f;
            fs->maxweight = middle + scale * (fs->maxweight - middle);
            fs->minweight = middle + scale * (fs->minweight - middle);
            // Bounds given in reverse, such as 80 and 20, are still reversed after scaling; this
            // collapses them to a single value.
            if (fs->minweight > fs->maxweight) fs->maxweight = fs->minweight;
        });
    }
}

// Walks three trees in step; 0 at the first mismatch (what was written stays).
static int BotWeight_CrossTrees(FuzzySeparator *p1, FuzzySeparator *p2, FuzzySeparator *child) {
    // The first parent sets the pace: its links decide where to descend and when to stop. Shape
    // and balance type are compared, while inventory indices and case values are not.
    while (p1) {
        if (!p2 || !child) return 0;   // unequal trees end the walk
        if (p1->child) {
            if (!p2->child || !child->child) {
                botimport.BotImport_Print(PRT_ERROR, "cannot interbreed weight configs, unequal child\n");
                return 0;
            }
            if (!BotWeight_CrossTrees(p1->child, p2->child, child->child)) return 0;
        } else if (p1->type == WT_BALANCE) {
            if (p2->type != WT_BALANCE || child->type != WT_BALANCE) {
                botimport.BotImport_Print(PRT_ERROR, "cannot interbreed weight configs, unequal balance\n");
                return 0;
            }
            // The child gets the mean of both parents, so 40 and 70 give 55. Its own range is kept
            // and widened only if the mean falls outside it.
            child->weight = (p1->weight + p2->weight) / 2;
            if (child->weight > child->maxweight) child->maxweight = child->weight;
            if (child->weight < child->minweight) child->minweight = child->weight;
        }
        // Checked before stepping, so that a shorter list is reported here instead of ending the
        // walk silently at the top of the loop.
        if (p1->next) {
            if (!p2->next || !child->next) {
                botimport.BotImport_Print(PRT_ERROR, "cannot interbreed weight configs, unequal next\n");
                return 0;
            }
        }
        p1 = p1->next;
        p2 = p2->next;
        child = child->next;
    }
    return 1;
}

// Writes the mix of two parents into an existing child configuration and leaves the parents
// unchanged. Weights are paired by position, not by name.
void BotWeight_CrossConfigs(BotWeightConfig *parent1, BotWeightConfig *parent2, BotWeightConfig *child) {
    if (!parent1 || !parent2 || !child) return;
    if (parent1->numweights != parent2->numweights || parent1->numweights != child->numweights) {
        botimport.BotImport_Print(PRT_ERROR, "cannot interbreed weight configs, unequal numweights\n");
        return;
    }
    // The result of each walk is not used, so a mismatch in one weight does not keep the following
    // ones from being crossed.
    for (int i = 0; i < parent1->numweights; i++) {
        BotWeight_CrossTrees(parent1->weights[i].firstseparator, parent2->weights[i].firstseparator,
                             child->weights[i].firstseparator);
    }
}

// ---------------------------------------------------------------- genetic selection

#define MAX_RANKED_BOTS 256

// Picks an index with a chance proportional to its rank; negative ranks take no part. With ranks
// 1, 3, -1 and 4 the total is 8. A draw of 0.4 makes p 3.2, which falls to 2.2 and then to -0.8,
// so index 1 is chosen.
int BotGenetic_PickByRanking(int numranks, const float *ranks) {
    if (numranks <= 0) return 0;
    float total = 0;
    for (int i = 0; i < numranks; i++) {
        if (ranks[i] >= 0) total += ranks[i];
    }
    if (total > 0) {
        float p = BotAI_Random() * total;
        for (int i = 0; i < numranks; i++) {
            if (ranks[i] < 0) continue;
            p -= ranks[i];
            if (p <= 0) return i;
        }
    }
    // Used when all ranks taking part are zero, or when rounding leaves p just above zero after
    // the loop. The scan starts at a random index and wraps around: with 4 ranks and start 3 it
    // looks at 3, 0, 1 and 2.
    int start = BotAI_RandomIndex(numranks);
    for (int n = 0; n < numranks; n++) {
        int i = (start + n) % numranks;
        if (ranks[i] >= 0) return i;
    }
    // Also the answer when every rank is negative, so a caller that needs a real pick has to make
    // sure beforehand that one exists.
    return 0;
}

// Chooses two different parents, favouring high ranks, and a third bot as the child, favouring low
// ranks. Negative ranks mark bots to leave out. Returns 1 on success, or 0 with all three results
// set to 0.
int GeneticParentsAndChildSelection(int numranks, const float *ranks, int *parent1, int *parent2, int *child) {
    // Stands in for results the caller did not ask for, so the code below can write and read all
    // three without testing for null.
    int dummy[3];
    if (!parent1) parent1 = &dummy[0];
    if (!parent2) parent2 = &dummy[1];
    if (!child) child = &dummy[2];
    *parent1 = *parent2 = *child = 0;
    // Must come before the copy below, because rankings has a fixed size.
    if (numranks > MAX_RANKED_BOTS) {
        botimport.BotImport_Print(PRT_WARNING, "GeneticParentsAndChildSelection: too many bots\n");
        return 0;
    }
    int valid = 0;
    // Null ranks count as no valid bots, so the function returns before anything reads them.
    for (int i = 0; ranks && i < numranks; i++) {
        if (ranks[i] >= 0) valid++;
    }
    // Two parents and a child need three different bots; this also guarantees that each pick below
    // finds a rank that is not negative.
    if (valid < 3) {
        botimport.BotImport_Print(PRT_WARNING, "GeneticParentsAndChildSelection: too few valid bots\n");
        return 0;
    }
    float rankings[MAX_RANKED_BOTS];
    // The picks below overwrite entries, so they work on a copy and the caller's ranks stay as
    // they were.
    Com_CopyBytes(rankings, ranks, numranks * (int)sizeof(float));
    *parent1 = BotGenetic_PickByRanking(numranks, rankings);
    // A rank of -1 takes the first parent out of the draw, so it cannot be picked again as the
    // second parent or as the child.
    rankings[*parent1] = -1;
    *parent2 = BotGenetic_PickByRanking(numranks, rankings);
    rankings[*parent2] = -1;
    // Taken after both parents are removed, so it is the highest rank among the remaining
    // candidates.
    float max = 0;
    for (int i = 0; i < numranks; i++) {
        if (rankings[i] > max) max = rankings[i];
    }
    for (int i = 0; i < numranks; i++) {
        // Turns the order around so that the weakest bot gets the largest share. Remaining ranks
        // 2, 5 and 9 become 7, 4 and 0. If only one bot remains, or all are equal, every entry
        // becomes 0 and BotGenetic_PickByRanking falls back to its random scan.
        if (rankings[i] >= 0) rankings[i] = max - rankings[i];
    }
    *child = BotGenetic_PickByRanking(numranks, rankings);
    return 1;
}
