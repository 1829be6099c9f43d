// Bot characters: tables of numbered characteristics read per skill from character files,
// completed from the default character, interpolated between skills and served by typed
// getters. The handle table is also the cache of loaded characters.
#include "botlib/ai/ai_local.h"
#include "botlib/script/script.h"

#include "core/core.h"

#include <string.h>

// Loads bot character files into a fixed table of handles and answers typed lookups of their
// numbered values. A load tries the named file at the rounded skill, then the default file, then
// whatever skill either one offers, and fills unset values from the default character. Skills
// between two stored levels are blended into a new entry. Entries stay in the table and are found
// again by file name and skill, so freeing a handle has no effect unless bot_reloadcharacters is
// set. Handle 0 means failure throughout.
#define MAX_CHARACTERISTICS 80    // served: 0..79
// Sizes the array and bounds the reader and the freeing loop; filling, blending, logging and the
// getters stop at MAX_CHARACTERISTICS, so a value at index 80 is stored and released but not
// served.
#define CHARACTERISTIC_SLOTS 81   // the reader also takes 80
#define DEFAULT_CHARACTER "bots/default_c.c"

// Must stay 0: records are allocated cleared, and tests such as "if (ch->c[i].type)" rely on zero
// meaning no value.
#define CT_UNSET 0
#define CT_INTEGER 1
#define CT_FLOAT 2
#define CT_STRING 3

// The type tells which union member is live, so both are set together. A CT_STRING value is a heap
// copy owned by this one slot.
struct bot_characteristic_t {
    unsigned char type;
    union {
        int integer;
        float _float;
        char *string;
    } value;
};

// Filename and skill together form the cache key that BotChar_FindLoaded compares.
struct BotCharacter {
    char filename[BOTAI_MAX_PATH];
    float skill;
    bot_characteristic_t c[CHARACTERISTIC_SLOTS];
};

// Slot 0 stays empty because handle 0 is the failure value; the loops over the table start at 1.
static BotCharacter *botcharacters[BOTAI_MAX_HANDLES + 1];

static int BotChar_Reloading(void) { return BotLibVar_GetValue("bot_reloadcharacters") != 0; }

// The length is increased by one so that the terminator is copied too. Each slot gets its own
// copy, which lets BotChar_FreeCharacter free strings without asking who else uses them.
static char *BotChar_CopyString(const char *text) {
    int length = (int)strlen(text);
    char *copy = (char *)BotMem_Alloc(length + 1);
    Com_CopyBytes(copy, text, length + 1);
    return copy;
}

// Also used on half-read characters: slots the parser did not reach are still CT_UNSET and are
// passed over.
static void BotChar_FreeCharacter(BotCharacter *ch) {
    if (!ch) return;
    for (int i = 0; i < CHARACTERISTIC_SLOTS; i++) {
        if (ch->c[i].type == CT_STRING) BotMem_Free(ch->c[i].value.string);
    }
    BotMem_Free(ch);
}

// Does not check the handle; callers pass 1 to BOTAI_MAX_HANDLES or one already resolved. An empty
// slot is harmless because the free accepts null.
static void BotChar_Delete(int handle) {
    BotChar_FreeCharacter(botcharacters[handle]);
    botcharacters[handle] = nullptr;
}

void BotChar_Shutdown(void) {
    for (int h = 1; h <= BOTAI_MAX_HANDLES; h++) BotChar_Delete(h);
}

static BotCharacter *BotChar_ResolveHandle(int handle) {
    return BotAI_ResolveHandle(botcharacters, handle, "character handle %d out of range\n", "invalid character %d\n");
}

// Returns the lowest empty slot without reserving it. The slot counts as taken once BotChar_Store
// writes to it, so nothing else may claim a slot in between.
static int BotChar_FreeHandle(void) {
    for (int h = 1; h <= BOTAI_MAX_HANDLES; h++) {
        if (!botcharacters[h]) return h;
    }
    return 0;
}

// ---------------------------------------------------------------- reading

// The wanted skill's block, or the first block for skill -1; null after an error or
// without such a block.
static BotCharacter *BotChar_ParseFile(const char *charfile, int skill) {
    PrecompSource *source = BotAI_LoadSource(charfile);
    if (!source) {
        botimport.BotImport_Print(PRT_ERROR, "counldn't load %s\n", charfile);
        return nullptr;
    }
    // Cleared memory makes every slot CT_UNSET, which both the duplicate check and the cleanup
    // after an error depend on.
    BotCharacter *ch = (BotCharacter *)BotMem_AllocCleared((int)sizeof(BotCharacter));
    BotAI_CopyName(ch->filename, charfile);
    int found = 0, failed = 0;
    PrecompToken token;
    // Stops after the first matching block, so later blocks in the file are not read or checked.
    while (!found && !failed && Precomp_ReadToken(source, &token)) {
        if (strcmp(token.string, "skill")) {
            Precomp_SourceError(source, "unknown definition %s\n", token.string);
            failed = 1;
            break;
        }
        if (!Precomp_ExpectTokenType(source, TT_NUMBER, 0, &token)) {
            failed = 1;
            break;
        }
        int blockskill = (int)token.intvalue;
        if (!Precomp_ExpectTokenString(source, "{")) {
            failed = 1;
            break;
        }
        // Steps over a block for another skill by counting braces from the one already consumed.
        // Nested braces raise the depth, so the skip ends at the matching brace; running out of
        // tokens first is a failure.
        if (skill != -1 && blockskill != skill) {
            int depth = 1;
            while (depth > 0) {
                if (!Precomp_ReadToken(source, &token)) {
                    failed = 1;
                    break;
                }
                if (!strcmp(token.string, "{")) depth++;
                if (!strcmp(token.string, "}")) depth--;
            }
            continue;
        }
        // Set before the body is read; a later error in the body still discards the character
        // through failed.
        found = 1;
        ch->skill = (float)blockskill;
        while (Precomp_ExpectAnyToken(source, &token)) {
            if (!strcmp(token.string, "}")) break;
            if (token.type != TT_NUMBER || !(token.subtype & TT_INTEGER)) {
                Precomp_SourceError(source, "expected integer index, found %s\n", token.string);
                failed = 1;
                break;
            }
            // The index is unsigned, so the single comparison below covers the whole range 0 to
            // 80.
            unsigned int index = token.intvalue;
            if (index >= CHARACTERISTIC_SLOTS) {
                Precomp_SourceError(source, "characteristic index out of range [0, %d]\n", CHARACTERISTIC_SLOTS - 1);
                failed = 1;
                break;
            }
            // Rejecting duplicates also keeps an earlier string copy from being overwritten and
            // lost.
            if (ch->c[index].type) {
                Precomp_SourceError(source, "characteristic %u already initialized\n", index);
                failed = 1;
                break;
            }
            if (!Precomp_ExpectAnyToken(source, &token)) {
                failed = 1;
                break;
            }
            // The way a number is written decides its type: 3 becomes an integer and 3.0 a float.
            // This matters later, because BotChar_Blend interpolates floats and merely copies
            // integers.
            if (token.type == TT_NUMBER && (token.subtype & TT_FLOAT)) {
                ch->c[index].type = CT_FLOAT;
                ch->c[index].value._float = (float)token.floatvalue;
            } else if (token.type == TT_NUMBER) {
                ch->c[index].type = CT_INTEGER;
                ch->c[index].value.integer = (int)token.intvalue;
            } else if (token.type == TT_STRING) {
                Script_StripDoubleQuotes(token.string);
                ch->c[index].type = CT_STRING;
                ch->c[index].value.string = BotChar_CopyString(token.string);
            } else {
                Precomp_SourceError(source, "expected integer, float or string, found %s\n", token.string);
                failed = 1;
                break;
            }
        }
        if (strcmp(token.string, "}")) failed = 1;   // the block ended without its brace
    }
    // Each exit from the loop above comes through here, so the source is released on success and
    // on failure alike.
    Precomp_FreeSource(source);
    if (failed || !found) {
        BotChar_FreeCharacter(ch);
        return nullptr;
    }
    return ch;
}

// A negative skill matches any. A name cut to its field never matches.
static int BotChar_FindLoaded(const char *charfile, float skill) {
    // Stored names are shorter than BOTAI_MAX_PATH, so a longer request could at best resemble a
    // cut one and must not hit the cache.
    if (strlen(charfile) >= BOTAI_MAX_PATH) return 0;
    for (int h = 1; h <= BOTAI_MAX_HANDLES; h++) {
        BotCharacter *ch = botcharacters[h];
        if (!ch || strcmp(ch->filename, charfile)) continue;
        if (skill < 0) return h;
        // The two one-sided tests amount to an absolute difference below 0.01: a request for 2.5
        // finds 2.505 but not 2.52.
        if (ch->skill - skill < 0.01f && skill - ch->skill < 0.01f) return h;
    }
    return 0;
}

// Hands ownership of the character to the table. The slot must be empty, since an earlier pointer
// would be overwritten without being freed.
static int BotChar_Store(int handle, BotCharacter *ch) {
    botcharacters[handle] = ch;
    return handle;
}

// Tries four sources in order: this file at the wanted skill, the default file at that skill, any
// skill of this file, any skill of the default file. Before each parse the cache is searched,
// unless reload is set. The returned handle may therefore belong to the default character or to
// another skill.
static int BotChar_LoadWithFallback(const char *charfile, float skill, int reload) {
    // The slot is used when a parse succeeds; on a cache hit it simply stays free.
    int handle = BotChar_FreeHandle();
    if (!handle) return 0;
    // Rounds to the nearest whole skill, as blocks are looked up by integer: 3.6 gives 4.1 and is
    // cut to 4.
    int s = (int)(skill + 0.5f);
    int h;
    BotCharacter *ch;
    if (!reload && (h = BotChar_FindLoaded(charfile, (float)s))) {
        botimport.BotImport_Print(PRT_MESSAGE, "loaded cached skill %f from %s\n", botcharacters[h]->skill, charfile);
        return h;
    }
    if ((ch = BotChar_ParseFile(charfile, s))) {
        botimport.BotImport_Print(PRT_MESSAGE, "loaded skill %d from %s\n", s, charfile);
        return BotChar_Store(handle, ch);
    }
    botimport.BotImport_Print(PRT_WARNING, "couldn't find skill %d in %s\n", s, charfile);
    if (!reload && (h = BotChar_FindLoaded(DEFAULT_CHARACTER, (float)s))) {
        botimport.BotImport_Print(PRT_MESSAGE, "loaded cached default skill %d from %s\n", s, charfile);
        return h;
    }
    if ((ch = BotChar_ParseFile(DEFAULT_CHARACTER, s))) {
        botimport.BotImport_Print(PRT_MESSAGE, "loaded default skill %d from %s\n", s, charfile);
        return BotChar_Store(handle, ch);
    }
    // Skill -1 accepts the first entry with this file name, which may be a blended one.
    if (!reload && (h = BotChar_FindLoaded(charfile, -1))) {
        botimport.BotImport_Print(PRT_MESSAGE, "loaded cached skill %f from %s\n", botcharacters[h]->skill, charfile);
        return h;
    }
    if ((ch = BotChar_ParseFile(charfile, -1))) {
        botimport.BotImport_Print(PRT_MESSAGE, "loaded skill %f from %s\n", ch->skill, charfile);
        return BotChar_Store(handle, ch);
    }
    if (!reload && (h = BotChar_FindLoaded(DEFAULT_CHARACTER, -1))) {
        botimport.BotImport_Print(PRT_MESSAGE, "loaded cached default skill %f from %s\n", botcharacters[h]->skill,
                                  charfile);
        return h;
    }
    if ((ch = BotChar_ParseFile(DEFAULT_CHARACTER, -1))) {
        botimport.BotImport_Print(PRT_MESSAGE, "loaded default skill %f from %s\n", ch->skill, charfile);
        return BotChar_Store(handle, ch);
    }
    botimport.BotImport_Print(PRT_WARNING, "couldn't load any skill from %s\n", charfile);
    return 0;
}

// Touches unset slots alone, so the character's own values win and a second call on the same
// character changes nothing. Strings are duplicated because both characters later free their own.
static void BotChar_FillFromDefault(BotCharacter *ch, const BotCharacter *defaultch) {
    for (int i = 0; i < MAX_CHARACTERISTICS; i++) {
        if (ch->c[i].type || !defaultch->c[i].type) continue;
        ch->c[i].type = defaultch->c[i].type;
        if (defaultch->c[i].type == CT_STRING) {
            ch->c[i].value.string = BotChar_CopyString(defaultch->c[i].value.string);
        } else {
            ch->c[i].value = defaultch->c[i].value;
        }
    }
}

static int BotChar_LoadForSkill(const char *charfile, float skill) {
    // The default is loaded with reload 0, so it is shared from the cache even while characters
    // are being reloaded.
    int defaulthandle = BotChar_LoadWithFallback(DEFAULT_CHARACTER, skill, 0);
    int handle = BotChar_LoadWithFallback(charfile, skill, BotChar_Reloading());
    // The handles are equal when the file fell back to the cached default character, or when the
    // default itself was asked for; there is nothing to fill then.
    if (defaulthandle && handle && defaulthandle != handle) {
        BotChar_FillFromDefault(botcharacters[handle], botcharacters[defaulthandle]);
    }
    return handle;
}

static void BotChar_WriteToLog(const BotCharacter *ch) {
    BotLog_Printf("%s", ch->filename);
    BotLog_Printf("skill %d\n", (int)ch->skill);
    BotLog_Printf("{\n");
    for (int i = 0; i < MAX_CHARACTERISTICS; i++) {
        switch (ch->c[i].type) {
        case CT_INTEGER: BotLog_Printf(" %4d %d\n", i, ch->c[i].value.integer); break;
        case CT_FLOAT: BotLog_Printf(" %4d %f\n", i, ch->c[i].value._float); break;
        case CT_STRING: BotLog_Printf(" %4d %s\n", i, ch->c[i].value.string); break;
        }
    }
    BotLog_Printf("}\n");
}

// Makes a new character between two loaded ones, which must have different skills because their
// difference is the divisor. Both sources stay in the table unchanged.
static int BotChar_Blend(int lowhandle, int highhandle, float skill) {
    int handle = BotChar_FreeHandle();
    if (!handle) return 0;
    const BotCharacter *low = botcharacters[lowhandle];
    const BotCharacter *high = botcharacters[highhandle];
    BotCharacter *ch = (BotCharacter *)BotMem_AllocCleared((int)sizeof(BotCharacter));
    // Keeping the source's name lets a later BotChar_Load with the same file and skill find this
    // blend in the cache.
    K_strncpyz(ch->filename, low->filename, sizeof(ch->filename));
    ch->skill = skill;
    for (int i = 0; i < MAX_CHARACTERISTICS; i++) {
        // A float needs a float partner; without one the slot stays unset. Integers and strings
        // are taken from the lower character whatever the higher one holds.
        if (low->c[i].type == CT_FLOAT && high->c[i].type == CT_FLOAT) {
            ch->c[i].type = CT_FLOAT;
            float lv = low->c[i].value._float, hv = high->c[i].value._float;
            // Linear interpolation: with 0.2 at skill 1 and 0.8 at skill 4, skill 2.5 gives 0.2 +
            // 0.6 * 1.5 / 3 = 0.5.
            ch->c[i].value._float = lv + (hv - lv) * (skill - low->skill) / (high->skill - low->skill);
        } else if (low->c[i].type == CT_INTEGER) {
            ch->c[i].type = CT_INTEGER;
            ch->c[i].value.integer = low->c[i].value.integer;
        } else if (low->c[i].type == CT_STRING) {
            ch->c[i].type = CT_STRING;
            ch->c[i].value.string = BotChar_CopyString(low->c[i].value.string);
        }
    }
    return BotChar_Store(handle, ch);
}

// Clamps the skill to 1..5. Skills 1, 4 and 5 are loaded directly, and anything between is blended
// from its neighbours: 2.5 from 1 and 4, 4.3 from 4 and 5.
int BotChar_Load(const char *charfile, float skill) {
    if (!charfile) return 0;
    if (skill < 1) skill = 1;
    if (skill > 5) skill = 5;
    if (skill == 1 || skill == 4 || skill == 5) return BotChar_LoadForSkill(charfile, skill);
    int h = BotChar_FindLoaded(charfile, skill);
    if (h) {
        botimport.BotImport_Print(PRT_MESSAGE, "loaded cached skill %f from %s\n", skill, charfile);
        return h;
    }
    int low = BotChar_LoadForSkill(charfile, skill < 4 ? 1 : 4);
    if (!low) return 0;
    int high = BotChar_LoadForSkill(charfile, skill < 4 ? 4 : 5);
    // With one neighbour available, its values serve unblended.
    if (!high) return low;
    // Both neighbours may be one cached character (a file with a single block).
    if (botcharacters[low]->skill == botcharacters[high]->skill) return low;
    h = BotChar_Blend(low, high, skill);
    if (h) BotChar_WriteToLog(botcharacters[h]);
    return h;
}

// Keeps the character cached in normal use, since other bots may hold the same handle. The handle
// is resolved first so that a bad one is reported in either mode.
void BotChar_Free(int handle) {
    if (!BotChar_ResolveHandle(handle)) return;
    if (!BotChar_Reloading()) return;
    BotChar_Delete(handle);
}

// ---------------------------------------------------------------- getters

static const bot_characteristic_t *BotChar_IndexUsable(int handle, int index) {
    // Common gate of the getters: null means the problem has been printed and the getter returns
    // its neutral result.
    BotCharacter *ch = BotChar_ResolveHandle(handle);
    if (!ch) return nullptr;
    if (index < 0 || index >= MAX_CHARACTERISTICS) {
        botimport.BotImport_Print(PRT_ERROR, "characteristic %d does not exist\n", index);
        return nullptr;
    }
    if (!ch->c[index].type) {
        botimport.BotImport_Print(PRT_ERROR, "characteristic %d is not initialized\n", index);
        return nullptr;
    }
    return &ch->c[index];
}

// Integers are widened, so a character file may write 1 where a float is expected; a string is
// reported and read as 0.
static float BotChar_FloatOf(const bot_characteristic_t *c, int index) {
    if (c->type == CT_INTEGER) return (float)c->value.integer;
    if (c->type == CT_FLOAT) return c->value._float;
    botimport.BotImport_Print(PRT_ERROR, "characteristic %d is not a float\n", index);
    return 0;
}

// The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2.
static int BotChar_IntegerOf(const bot_characteristic_t *c, int index) {
    if (c->type == CT_INTEGER) return c->value.integer;
    if (c->type == CT_FLOAT) return (int)c->value._float;   // toward zero
    botimport.BotImport_Print(PRT_ERROR, "characteristic %d is not a integer\n", index);
    return 0;
}

// The characteristic read by valueof and held inside min and max; 0 (printed) when the
// bounds are reversed.
template <typename T>
static T BotChar_Bounded(int handle, int index, T min, T max, T (*valueof)(const bot_characteristic_t *, int),
                         const char *format) {
    const bot_characteristic_t *c = BotChar_IndexUsable(handle, index);
    // This 0 is returned before any clamping, so on failure the result can lie outside min and
    // max.
    if (!c) return 0;
    if (max < min) {
        botimport.BotImport_Print(PRT_ERROR, format, index, min, max);
        return 0;
    }
    T value = valueof(c, index);
    if (value < min) return min;
    if (value > max) return max;
    return value;
}

float BotChar_Float(int handle, int index) {
    const bot_characteristic_t *c = BotChar_IndexUsable(handle, index);
    return c ? BotChar_FloatOf(c, index) : 0;
}

float BotChar_BoundedFloat(int handle, int index, float min, float max) {
    return BotChar_Bounded<float>(handle, index, min, max, BotChar_FloatOf,
                                  "cannot bound characteristic %d between %f and %f\n");
}

int BotChar_Integer(int handle, int index) {
    const bot_characteristic_t *c = BotChar_IndexUsable(handle, index);
    return c ? BotChar_IntegerOf(c, index) : 0;
}

int BotChar_BoundedInteger(int handle, int index, int min, int max) {
    return BotChar_Bounded<int>(handle, index, min, max, BotChar_IntegerOf,
                                "cannot bound characteristic %d between %d and %d\n");
}

// On any failure buf is left untouched, so a caller that reads it regardless must fill it
// beforehand.
void BotChar_String(int handle, int index, char *buf, int size) {
    const bot_characteristic_t *c = BotChar_IndexUsable(handle, index);
    if (!c) return;
    if (c->type != CT_STRING) {
        botimport.BotImport_Print(PRT_ERROR, "characteristic %d is not a string\n", index);
        return;
    }
    BotLib_CopyText(buf, c->value.string, size);
}
