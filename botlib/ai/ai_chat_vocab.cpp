// The chat vocabulary: synonym groups, named random strings and match templates, read at
// chat setup, and what is done with them: synonym replacement, template matching and the
// drawing of random texts.
//
// Chat message texts (in random string, initial and reply chat files) hold references
// framed by CHAT_ESCAPE: "\x01v3\x01" is match variable 3, "\x01rname\x01" the random
// string list "name".
#include "botlib/ai/ai_local.h"
#include "botlib/script/script.h"

#include "core/core.h"

#include <string.h>

// Turns three script files into linked lists kept in static pointers and answers chat queries by
// walking those lists. Synonyms and random strings are read by callbacks that run twice over the
// file, once to measure and once to fill a single hunk block, while match templates are built in
// one pass from separate allocations. Loading has to come first; until then, or after a failed
// load, the lists are null and lookups find nothing. Synonym lists and templates carry a context
// bit mask, and an entry takes part when it shares a bit with the caller's mask.
#define MAX_CONTEXT_LEVELS 31

struct bot_synonym_t {
    char *string;
    float weight;
    bot_synonym_t *next;
};

// The first entry is the canonical word that the replacement functions write in place of the
// others. The reader links at least one entry before it finishes a list, so the walks below use
// firstsynonym without a null test.
struct bot_synonymlist_t {
    // Bit mask made by OR-ing the numbers of the enclosing context blocks.
    int context;
    // Sum of the entries' weights, kept so that a weighted draw needs a single pass over the list.
    float totalweight;
    bot_synonym_t *firstsynonym;
    bot_synonymlist_t *next;
};

struct bot_randomstring_t {
    char *string;
    bot_randomstring_t *next;
};

// Several lists may carry the same name; they stay separate, in file order, and a draw can move on
// from one to the next.
struct bot_randomlist_t {
    char *name;
    int numstrings;
    bot_randomstring_t *firstrandomstring;   // newest first
    bot_randomlist_t *next;
};

// These two lists live in hunk blocks and their entries are never freed one by one. The templates
// below are separate allocations and have to be released.
static bot_synonymlist_t *synonyms;
static bot_randomlist_t *randomstrings;
static bot_match_template_t *matchtemplates;

// Both hunk lists are read twice: the first pass only measures (base null), the second
// fills one block of exactly that size.
struct BotChat_Block {
    char *base;
    // Bytes taken so far. After the measuring pass it is the size of the block to allocate.
    int used;
};

// Hands out the next piece of the block, or null while measuring, so callers test the result
// before writing. Sizes are rounded up to a multiple of four: 13 becomes 16. There is no bounds
// check, so both passes must take the same sizes, or the second would run past the measured block.
static void *BotChat_Take(BotChat_Block *b, int size) {
    size = (size + 3) & ~3;
    void *p = b->base ? b->base + b->used : nullptr;
    b->used += size;
    return p;
}

// Copies the text with its terminator into the block. While measuring it just counts the space and
// returns null.
static char *BotChat_StoreString(BotChat_Block *b, const char *text) {
    int length = (int)strlen(text) + 1;
    char *p = (char *)BotChat_Take(b, length);
    if (p) Com_CopyBytes(p, text, length);
    return p;
}

// Runs read over the file twice: measuring, then filling one hunk block of that size.
template <typename List>
static List *BotChat_ParseHunkFile(const char *filename, int (*read)(PrecompSource *, BotChat_Block *, List **)) {
    BotChat_Block block = {nullptr, 0};
    List *first = nullptr;
    for (int pass = 0; pass < 2; pass++) {
        // The source is opened anew for each pass because reading consumes it.
        PrecompSource *source = BotAI_LoadSource(filename);
        if (!source) {
            botimport.BotImport_Print(PRT_ERROR, "counldn't load %s\n", filename);
            return nullptr;
        }
        int ok = read(source, &block, &first);
        Precomp_FreeSource(source);
        // The list is handed out only when both passes succeed, so a partly filled one never
        // reaches the callers.
        if (!ok) return nullptr;
        if (pass == 0) {
            // Nothing was taken, as with a file without entries: there is no block to fill, and
            // the result is a null list that still counts as loaded.
            if (!block.used) break;
            block.base = (char *)BotMem_HunkAllocCleared(block.used);
            // The filling pass hands out space from the start of the block again.
            block.used = 0;
        }
    }
    botimport.BotImport_Print(PRT_MESSAGE, "loaded %s\n", filename);
    return first;
}

// ---------------------------------------------------------------- chat messages

static int BotChat_AppendToMessage(PrecompSource *source, char *message, int size, const char *text, int counted) {
    // A reference counts with its name and four framing bytes.
    if ((int)strlen(message) + counted > size - 1) {
        Precomp_SourceError(source, "chat message too long\n");
        return 0;
    }
    K_strcat(message, size, text);
    return 1;
}

// Reads components separated by commas up to a semicolon and joins them into one text. A quoted
// string goes in as it is, an integer becomes a variable reference and a bare name a random string
// reference. At least one component is required. On failure the buffer holds whatever was joined
// before the error.
int BotChat_ParseMessage(PrecompSource *source, char *message, int size) {
    message[0] = 0;
    PrecompToken token;
    while (1) {
        if (!Precomp_ExpectAnyToken(source, &token)) return 0;
        // Has room for a whole token plus the two escapes, the type letter and the terminator.
        char reference[MAX_TOKEN + 4];
        if (token.type == TT_STRING) {
            Script_StripDoubleQuotes(token.string);
            if (!BotChat_AppendToMessage(source, message, size, token.string, (int)strlen(token.string))) return 0;
        } else if (token.type == TT_NUMBER && (token.subtype & TT_INTEGER)) {
            Com_sprintf(reference, sizeof(reference), "%cv%u%c", CHAT_ESCAPE, token.intvalue, CHAT_ESCAPE);
            if (!BotChat_AppendToMessage(source, message, size, reference, (int)strlen(token.string) + 4)) return 0;
        } else if (token.type == TT_NAME) {
            Com_sprintf(reference, sizeof(reference), "%cr%s%c", CHAT_ESCAPE, token.string, CHAT_ESCAPE);
            if (!BotChat_AppendToMessage(source, message, size, reference, (int)strlen(token.string) + 4)) return 0;
        } else {
            Precomp_SourceError(source, "unknown message component %s\n", token.string);
            return 0;
        }
        if (!Precomp_ExpectAnyToken(source, &token)) return 0;
        if (!strcmp(token.string, ";")) return 1;
        if (strcmp(token.string, ",")) {
            Precomp_SourceError(source, "expected , or ;, found %s\n", token.string);
            return 0;
        }
    }
}

// ---------------------------------------------------------------- synonyms

static int BotChat_ReadSynonyms(PrecompSource *source, BotChat_Block *b, bot_synonymlist_t **first) {
    // Stack of the numbers of the open blocks, so that a closing brace knows which bits to take
    // away.
    int contextlevels[MAX_CONTEXT_LEVELS];
    int numlevels = 0;
    int context = 0;
    bot_synonymlist_t *last = nullptr;
    PrecompToken token;
    while (Precomp_ReadToken(source, &token)) {
        if (token.type == TT_NUMBER) {
            if (numlevels >= MAX_CONTEXT_LEVELS) {
                Precomp_SourceError(source, "more than 32 context levels");
                return 0;
            }
            contextlevels[numlevels++] = (int)token.intvalue;
            // Nested blocks add their bits: in 1 { 2 { ... } } the inner lists get context 3, and
            // after the inner brace closes the context is 1 again.
            context |= (int)token.intvalue;
            if (!Precomp_ExpectTokenString(source, "{")) return 0;
        } else if (token.type == TT_PUNCTUATION) {
            if (!strcmp(token.string, "}")) {
                if (numlevels <= 0) {
                    Precomp_SourceError(source, "too many }");
                    return 0;
                }
                context &= ~contextlevels[--numlevels];
            } else if (!strcmp(token.string, "[")) {
                bot_synonymlist_t *list = (bot_synonymlist_t *)BotChat_Take(b, (int)sizeof(bot_synonymlist_t));
                if (list) {
                    list->context = context;
                    list->totalweight = 0;
                    list->firstsynonym = nullptr;
                    list->next = nullptr;
                    if (last) {
                        last->next = list;
                    } else {
                        *first = list;
                    }
                    last = list;
                }
                bot_synonym_t *lastsyn = nullptr;
                int numentries = 0;
                do {
                    if (!Precomp_ExpectTokenString(source, "(")) return 0;
                    if (!Precomp_ExpectTokenType(source, TT_STRING, 0, &token)) return 0;
                    Script_StripDoubleQuotes(token.string);
                    if (!token.string[0]) {
                        Precomp_SourceError(source, "empty string");
                        return 0;
                    }
                    bot_synonym_t *syn = (bot_synonym_t *)BotChat_Take(b, (int)sizeof(bot_synonym_t));
                    // The text has to be stored now, since reading the weight overwrites the
                    // token.
                    char *text = BotChat_StoreString(b, token.string);
                    if (!Precomp_ExpectTokenString(source, ",")) return 0;
                    if (!Precomp_ExpectTokenType(source, TT_NUMBER, 0, &token)) return 0;
                    if (!Precomp_ExpectTokenString(source, ")")) return 0;
                    if (syn) {
                        syn->string = text;
                        syn->weight = (float)token.floatvalue;
                        syn->next = nullptr;
                        list->totalweight += syn->weight;
                        if (lastsyn) {
                            lastsyn->next = syn;
                        } else {
                            list->firstsynonym = syn;
                        }
                        lastsyn = syn;
                    }
                    numentries++;
                } while (Precomp_CheckTokenString(source, ","));
                if (!Precomp_ExpectTokenString(source, "]")) return 0;
                // A single entry would have nothing to be exchanged with. The measuring pass
                // already makes this check, so such a file fails before a block is allocated.
                if (numentries < 2) {
                    Precomp_SourceError(source, "synonym must have at least two entries\n");
                    return 0;
                }
            } else {
                Precomp_SourceError(source, "unexpected %s", token.string);
                return 0;
            }
        }
    }
    // The file ended inside a context block.
    if (numlevels > 0) {
        Precomp_SourceError(source, "missing }");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- random strings

static int BotChat_ReadRandomStrings(PrecompSource *source, BotChat_Block *b, bot_randomlist_t **first) {
    bot_randomlist_t *last = nullptr;
    PrecompToken token;
    char message[MAX_MESSAGE_SIZE];
    while (Precomp_ReadToken(source, &token)) {
        if (token.type != TT_NAME) {
            Precomp_SourceError(source, "unknown random %s", token.string);
            return 0;
        }
        bot_randomlist_t *list = (bot_randomlist_t *)BotChat_Take(b, (int)sizeof(bot_randomlist_t));
        // Stored before the next token is read, which would overwrite the name.
        char *name = BotChat_StoreString(b, token.string);
        if (list) {
            list->name = name;
            list->numstrings = 0;
            list->firstrandomstring = nullptr;
            list->next = nullptr;
            if (last) {
                last->next = list;
            } else {
                *first = list;
            }
            last = list;
        }
        if (!Precomp_ExpectTokenString(source, "=")) return 0;
        if (!Precomp_ExpectTokenString(source, "{")) return 0;
        while (!Precomp_CheckTokenString(source, "}")) {
            if (!BotChat_ParseMessage(source, message, sizeof(message))) return 0;
            bot_randomstring_t *rs = (bot_randomstring_t *)BotChat_Take(b, (int)sizeof(bot_randomstring_t));
            char *text = BotChat_StoreString(b, message);
            if (rs) {
                rs->string = text;
                // Linking at the front reverses the file order: a, b, c is kept as c, b, a. Draws
                // count from the front.
                rs->next = list->firstrandomstring;
                list->firstrandomstring = rs;
                list->numstrings++;
            }
        }
    }
    return 1;
}

// Tells whether the name was declared. A list without strings counts as existing, though a draw
// from it may still give null.
int BotChat_RandomListExists(const char *name) {
    for (bot_randomlist_t *l = randomstrings; l; l = l->next) {
        if (!strcmp(l->name, name)) return 1;
    }
    return 0;
}

// Draws from the first list of that name that yields an entry. Returns null when no list has the
// name, or when the draws fail and the first such list is empty. The text belongs to the
// vocabulary, so callers must not change or free it.
const char *BotChat_DrawRandomText(const char *name) {
    bot_randomlist_t *firstnamed = nullptr;
    for (bot_randomlist_t *l = randomstrings; l; l = l->next) {
        if (strcmp(l->name, name)) continue;
        if (!firstnamed) firstnamed = l;
        // random 1.0 gives the count itself: no entry of this list, try the next of the name
        int index = (int)(BotAI_Random() * (float)l->numstrings);
        // This also skips an empty list, where index and count are both 0. With 3 strings, a
        // random value of 0.5 gives 1.5, cut to index 1, the second entry.
        if (index >= l->numstrings) continue;
        bot_randomstring_t *rs = l->firstrandomstring;
        for (int i = 0; i < index; i++) rs = rs->next;
        return rs->string;
    }
    // A list that exists gives a text: its last entry when every draw fell past the end.
    if (firstnamed && firstnamed->numstrings > 0) {
        // Entries are kept newest first, so the end of the chain is the string that came first in
        // the file.
        bot_randomstring_t *rs = firstnamed->firstrandomstring;
        while (rs->next) rs = rs->next;
        return rs->string;
    }
    return nullptr;
}

// ---------------------------------------------------------------- match templates

static bot_match_string_t *BotChat_NewMatchString(const char *text) {
    int length = (int)strlen(text);
    bot_match_string_t *ms = (bot_match_string_t *)BotMem_AllocCleared((int)sizeof(bot_match_string_t) + length + 1);
    ms->string = (char *)(ms + 1);
    Com_CopyBytes(ms->string, text, length + 1);
    return ms;
}

// Frees a chain of pieces with their alternative strings. Null is accepted, as are partly built
// chains, because ParsePieces links each piece before filling it.
void BotChat_DeletePieces(bot_match_piece_t *pieces) {
    while (pieces) {
        // Read before the piece is freed, since the link lies inside it.
        bot_match_piece_t *next = pieces->next;
        for (bot_match_string_t *ms = pieces->firststring; ms;) {
            bot_match_string_t *n = ms->next;
            BotMem_Free(ms);
            ms = n;
        }
        BotMem_Free(pieces);
        pieces = next;
    }
}

static void BotChat_DeleteTemplates(bot_match_template_t *mt) {
    while (mt) {
        bot_match_template_t *next = mt->next;
        BotChat_DeletePieces(mt->first);
        BotMem_Free(mt);
        mt = next;
    }
}

// Reads comma-separated pieces until the end token. A piece is a variable number or a set of
// strings separated by |. The caller owns the result and releases it with BotChat_DeletePieces.
// Any error frees what was built and returns null, which cannot be mistaken for an empty result,
// since at least one piece is required.
bot_match_piece_t *BotChat_ParsePieces(PrecompSource *source, const char *endtoken) {
    bot_match_piece_t *first = nullptr, *last = nullptr;
    int lastwasvariable = 0;
    PrecompToken token;
    while (1) {
        if (!Precomp_ExpectAnyToken(source, &token)) break;
        bot_match_piece_t *piece = (bot_match_piece_t *)BotMem_AllocCleared((int)sizeof(bot_match_piece_t));
        // Linked before its contents are known, so that the cleanup after the loop also reaches a
        // piece that turns out to be invalid.
        if (last) {
            last->next = piece;
        } else {
            first = piece;
        }
        last = piece;
        if (token.type == TT_NUMBER && (token.subtype & TT_INTEGER)) {
            // The number later indexes the match record's variables without a further check, so it
            // is bounded here.
            if (token.intvalue >= MAX_MATCHVARIABLES) {
                Precomp_SourceError(source, "can't have more than %d match variables\n", MAX_MATCHVARIABLES);
                break;
            }
            // A variable ends where the next string is found, so two in a row would leave no
            // border between them.
            if (lastwasvariable) {
                Precomp_SourceError(source, "not allowed to have adjacent variables\n");
                break;
            }
            lastwasvariable = 1;
            piece->type = MT_VARIABLE;
            piece->variable = (int)token.intvalue;
        } else if (token.type == TT_STRING) {
            piece->type = MT_STRING;
            int emptyalternative = 0;
            bot_match_string_t *laststring = nullptr;
            int ok = 1;
            while (1) {
                Script_StripDoubleQuotes(token.string);
                // Matching accepts an empty alternative at once, so alternatives written after it
                // are never tried; it belongs last.
                if (!token.string[0]) emptyalternative = 1;
                bot_match_string_t *ms = BotChat_NewMatchString(token.string);
                if (laststring) {
                    laststring->next = ms;
                } else {
                    piece->firststring = ms;
                }
                laststring = ms;
                if (!Precomp_CheckTokenString(source, "|")) break;
                if (!Precomp_ExpectTokenType(source, TT_STRING, 0, &token)) {
                    ok = 0;
                    break;
                }
            }
            // Leaves the outer loop as well, on to the cleanup.
            if (!ok) break;
            // A piece that can match nothing does not keep two variables apart.
            if (!emptyalternative) lastwasvariable = 0;
        } else {
            Precomp_SourceError(source, "invalid token %s\n", token.string);
            break;
        }
        if (!Precomp_ExpectAnyToken(source, &token)) break;
        if (!strcmp(token.string, endtoken)) return first;
        if (strcmp(token.string, ",")) {
            Precomp_SourceError(source, "invalid token %s\n", token.string);
            break;
        }
    }
    BotChat_DeletePieces(first);
    return nullptr;
}

// Reads blocks of the form context { pieces = (type, subtype); ... } in a single pass. Templates
// keep their file order, which decides priority because the first match wins. One error discards
// the whole file, including the templates read before it.
static bot_match_template_t *BotChat_ParseMatchFile(const char *filename) {
    PrecompSource *source = BotAI_LoadSource(filename);
    if (!source) {
        botimport.BotImport_Print(PRT_ERROR, "counldn't load %s\n", filename);
        return nullptr;
    }
    bot_match_template_t *first = nullptr, *last = nullptr;
    PrecompToken token;
    int failed = 0;
    while (!failed && Precomp_ReadToken(source, &token)) {
        if (token.type != TT_NUMBER || !(token.subtype & TT_INTEGER)) {
            Precomp_SourceError(source, "expected integer, found %s\n", token.string);
            failed = 1;
            break;
        }
        int context = (int)token.intvalue;
        if (!Precomp_ExpectTokenString(source, "{")) {
            failed = 1;
            break;
        }
        // At the end of the file the closing brace is not found, ParsePieces then fails to get a
        // token, and the loop ends as a failure.
        while (!Precomp_CheckTokenString(source, "}")) {
            bot_match_template_t *mt = (bot_match_template_t *)BotMem_AllocCleared((int)sizeof(bot_match_template_t));
            mt->context = context;
            // Linked before parsing, so the cleanup on failure frees this template too.
            if (last) {
                last->next = mt;
            } else {
                first = mt;
            }
            last = mt;
            mt->first = BotChat_ParsePieces(source, "=");
            if (!mt->first || !Precomp_ExpectTokenString(source, "(") ||
                !Precomp_ExpectTokenType(source, TT_NUMBER, TT_INTEGER, &token)) {
                failed = 1;
                break;
            }
            mt->type = (int)token.intvalue;
            if (!Precomp_ExpectTokenString(source, ",") ||
                !Precomp_ExpectTokenType(source, TT_NUMBER, TT_INTEGER, &token)) {
                failed = 1;
                break;
            }
            mt->subtype = (int)token.intvalue;
            if (!Precomp_ExpectTokenString(source, ")") || !Precomp_ExpectTokenString(source, ";")) {
                failed = 1;
                break;
            }
        }
    }
    Precomp_FreeSource(source);
    if (failed) {
        BotChat_DeleteTemplates(first);
        return nullptr;
    }
    botimport.BotImport_Print(PRT_MESSAGE, "loaded %s\n", filename);
    return first;
}

// ---------------------------------------------------------------- matching

static void BotChat_ClearVariables(bot_chat_match_t *match) {
    for (int i = 0; i < MAX_MATCHVARIABLES; i++) {
        match->variables[i].offset = 0xFF;
        match->variables[i].length = 0;
    }
}

// Walks the pieces from left to right over match->string and never goes back on a choice. For "bob
// says hi" with variable 0, " says ", variable 1: the string is found at 3, so variable 0 has
// offset 0 and length 3; the position becomes 9, and variable 1 takes the remaining 2 characters.
// The caller clears the variables first; a failed attempt may leave some set.
int BotChat_PiecesMatch(const bot_match_piece_t *pieces, bot_chat_match_t *match) {
    const char *text = match->string;
    int textlength = (int)strlen(text);
    int pos = 0;
    // The variable still waiting for its end, or -1 when the next string must start exactly at the
    // current position.
    int pending = -1;
    for (const bot_match_piece_t *mp = pieces; mp; mp = mp->next) {
        if (mp->type == MT_VARIABLE) {
            // Starts are bytes and 0xFF means unset: texts are at most 255 characters.
            match->variables[mp->variable].offset = (unsigned char)pos;
            pending = mp->variable;
            continue;
        }
        int matched = 0;
        for (const bot_match_string_t *ms = mp->firststring; ms; ms = ms->next) {
            // An empty alternative consumes nothing and leaves a waiting variable open, so a later
            // string or the end of the text closes it.
            if (!ms->string[0]) {
                matched = 1;
                break;
            }
            int found = BotChat_StringContains(text + pos, ms->string, 0);
            if (found < 0) continue;
            // After a variable the string may lie anywhere ahead, and the skipped text becomes the
            // variable. Alternatives are tried in written order, not by position: for " is "|" was
            // ", the text "he was what he is now" is split at " is ".
            if (pending >= 0) {
                match->variables[pending].length = pos + found - match->variables[pending].offset;
                pending = -1;
            } else if (found != 0) {
                continue;
            }
            pos += found + (int)strlen(ms->string);
            matched = 1;
            break;
        }
        if (!matched) return 0;
    }
    // A variable at the end takes all the remaining text, which may be empty.
    if (pending >= 0) {
        match->variables[pending].length = textlength - match->variables[pending].offset;
        return 1;
    }
    // Without an open variable the pieces must have used up the whole text, so leftover characters
    // mean no match.
    return pos == textlength;
}

// Copies the text into the record, drops trailing newlines and tries the templates of the context
// in file order. Null text is treated as empty. On success the record holds type, subtype and
// variables. On failure type and subtype keep their former values, but the text has been replaced
// and the variables may have changed.
int BotChat_FindMatch(const char *text, bot_chat_match_t *match, int context) {
    if (!match) return 0;
    // A module may hand the record's own text (or a text inside it): moved, not copied.
    int length = text ? (int)strnlen(text, MAX_MESSAGE_SIZE - 1) : 0;
    if (length) memmove(match->string, text, length);
    match->string[length] = 0;
    while (length > 0 && match->string[length - 1] == '\n') match->string[--length] = 0;
    for (const bot_match_template_t *mt = matchtemplates; mt; mt = mt->next) {
        if (!(mt->context & context)) continue;
        // Repeated for each template, because a failed attempt can leave offsets that the next one
        // does not overwrite.
        BotChat_ClearVariables(match);
        if (BotChat_PiecesMatch(mt->first, match)) {
            match->type = mt->type;
            match->subtype = mt->subtype;
            return 1;
        }
    }
    return 0;
}

// Copies the text of a variable into buf, cut to fit. The buffer is emptied before the other
// checks, so an invalid number, a null record or an unset variable gives an empty string.
void BotMatchVariable(const bot_chat_match_t *match, int variable, char *buf, int size) {
    if (!buf || size < 1) return;
    buf[0] = 0;
    if (variable < 0 || variable >= MAX_MATCHVARIABLES) {
        botimport.BotImport_Print(PRT_FATAL, "BotMatchVariable: variable out of range\n");
        return;
    }
    if (!match) return;
    const bot_match_variable_t *v = &match->variables[variable];
    if (v->offset == 0xFF) return;
    // The record may come from a module: read only inside its text.
    int length = v->length;
    int room = MAX_MESSAGE_SIZE - v->offset;
    if (length > room) length = room;
    // One byte is kept for the terminator: with size 8, a variable of 20 characters gives its
    // first 7.
    if (length > size - 1) length = size - 1;
    const char *start = match->string + v->offset;
    int i;
    // Also stops at the end of the text, in case the length reaches beyond it.
    for (i = 0; i < length && start[i]; i++) buf[i] = start[i];
    buf[i] = 0;
}

// ---------------------------------------------------------------- synonym replacement

void BotChat_ReplaceSynonymsIn(char *text, int size, int context) {
    if (!text) return;
    for (const bot_synonymlist_t *list = synonyms; list; list = list->next) {
        if (!(list->context & context)) continue;
        for (const bot_synonym_t *syn = list->firstsynonym->next; syn; syn = syn->next) {
            BotChat_SwapWords(text, size, syn->string, list->firstsynonym->string);
        }
    }
}

// Module texts come without a size; they are chat messages of MAX_MESSAGE_SIZE bytes.
void BotChat_ReplaceSynonyms(char *text, int context) { BotChat_ReplaceSynonymsIn(text, MAX_MESSAGE_SIZE, context); }

// Draws one entry per list and exchanges the list's other entries for it, so all words of a list
// end up as the same choice within one text.
void BotChat_PickSynonymsByWeight(char *text, int size, int context) {
    for (const bot_synonymlist_t *list = synonyms; list; list = list->next) {
        if (!(list->context & context)) continue;
        float r = BotAI_Random() * list->totalweight;
        // A draw of zero, or a list whose weights add up to zero, leaves the text as it is for
        // this list.
        if (r == 0) continue;
        const bot_synonym_t *chosen = nullptr;
        float sum = 0;
        for (const bot_synonym_t *syn = list->firstsynonym; syn; syn = syn->next) {
            sum += syn->weight;
            // With weights 1, 2, 1 and a random value of 0.5, the target is 2: the sums run 1,
            // then 3, and the second entry is chosen.
            if (sum > r) {
                chosen = syn;
                break;
            }
            chosen = syn;   // r at the very top of the range takes the last entry
        }
        for (const bot_synonym_t *syn = list->firstsynonym; syn; syn = syn->next) {
            if (syn != chosen) BotChat_SwapWords(text, size, syn->string, chosen->string);
        }
    }
}

// Tests for the word at exactly this position, followed by the end, a blank or control character,
// or one of ! , and a full stop. A question mark does not end a word here. What stands before the
// position is not looked at, so callers must pass the start of a word.
static int BotChat_OccursHere(const char *p, const char *word) {
    int length = (int)strlen(word);
    if (K_stricmpn(p, word, length)) return 0;
    char after = p[length];
    return after == 0 || (unsigned char)after <= ' ' || after == '!' || after == ',' || after == '.';
}

// Visits each word start and puts the canonical entry in place of a synonym found there. Unlike
// BotChat_ReplaceSynonymsIn, it lets the first list that matches at a position decide, and later
// lists are not tried there.
void BotChat_NormaliseReplyWords(char *text, int size, int context) {
    if (!text) return;
    char *p = text;
    while (*p) {
        while (*p && (unsigned char)*p <= ' ') p++;
        if (!*p) break;
        for (const bot_synonymlist_t *list = synonyms; list; list = list->next) {
            if (!(list->context & context)) continue;
            const bot_synonym_t *found = nullptr;
            for (const bot_synonym_t *syn = list->firstsynonym->next; syn; syn = syn->next) {
                if (BotChat_OccursHere(p, syn->string)) {
                    found = syn;
                    break;
                }
            }
            if (!found) continue;
            const char *canonical = list->firstsynonym->string;
            // Keeps a canonical text from growing when it begins with its own synonym: with
            // "hello" standing for "hello there", the text "hello there" would otherwise become
            // "hello there there".
            if (!BotChat_OccursHere(p, canonical)) {
                int wordlen = (int)strlen(found->string);
                int repllen = (int)strlen(canonical);
                // A replacement that would not fit with its terminator is skipped, and the word
                // stays. Changing "hi bob" to "hello bob" gives 6 - 2 + 5 = 9 characters, so size
                // must be at least 10.
                if ((int)strlen(text) - wordlen + repllen < size) {
                    // The tail moves first, terminator included, because a longer replacement
                    // would overwrite its beginning. The two ranges can overlap.
                    memmove(p + repllen, p + wordlen, strlen(p + wordlen) + 1);
                    Com_CopyBytes(p, canonical, repllen);
                }
            }
            break;
        }
        while (*p && (unsigned char)*p > ' ') p++;
    }
}

// ---------------------------------------------------------------- checks and lifecycle

void BotCheckChatMessageIntegrety(const char *message, bot_reported_names_t *reported) {
    for (const char *p = message; *p; p++) {
        if (*p != CHAT_ESCAPE) continue;
        p++;
        if (*p == CHAT_ESCAPE_RANDOM) {
            char name[MAX_MESSAGE_SIZE];
            int n = 0;
            p++;
            while (*p && *p != CHAT_ESCAPE && n < MAX_MESSAGE_SIZE - 1) name[n++] = *p++;
            name[n] = 0;
            if (!BotChat_RandomListExists(name)) {
                int i;
                for (i = 0; i < reported->count; i++) {
                    if (!strcmp(reported->names[i], name)) break;
                }
                if (i == reported->count) {
                    BotLog_Printf("%s = {\"%s\"} //MISSING RANDOM\r\n", name, name);
                    // When the record is full, new names are still logged but not remembered, so
                    // they can appear again.
                    if (reported->count < (int)(sizeof(reported->names) / sizeof(reported->names[0]))) {
                        K_strncpyz(reported->names[reported->count++], name, BOTAI_MAX_PATH);
                    }
                }
            }
        } else if (*p == CHAT_ESCAPE_VARIABLE) {
            while (p[1] && p[1] != CHAT_ESCAPE) p++;
            // Stops on the closing escape, and the loop's own step then moves past it. Otherwise
            // it would be taken for the start of another reference.
            if (p[1]) p++;
        } else {
            botimport.BotImport_Print(PRT_FATAL, "BotCheckChatMessageIntegrety: message \"%s\" invalid escape char\n",
                                      message);
            if (!*p) break;
        }
        // The message ended inside a reference; the loop's step would go beyond the terminator.
        if (!*p) break;
    }
}

// Reads the three files independently, so one that fails leaves just its own list null, and the
// result is 0 either way. The pointers are overwritten without freeing, so an earlier vocabulary
// has to be released with BotChat_FreeVocabulary first.
int BotChat_LoadVocabulary(void) {
    synonyms = BotChat_ParseHunkFile(BotLibVar_StringDefault("synfile", "syn.c"), BotChat_ReadSynonyms);
    randomstrings = BotChat_ParseHunkFile(BotLibVar_StringDefault("rndfile", "rnd.c"), BotChat_ReadRandomStrings);
    matchtemplates = BotChat_ParseMatchFile(BotLibVar_StringDefault("matchfile", "match.c"));
    return 0;
}

// Releases the templates and forgets all three lists, after which lookups behave as with an empty
// vocabulary. A second call does no harm, since the pointers are null by then. Texts from
// BotChat_DrawRandomText should not be kept beyond this point.
void BotChat_FreeVocabulary(void) {
    BotChat_DeleteTemplates(matchtemplates);
    matchtemplates = nullptr;
    // Synonyms and random strings are one hunk block each: nothing to return.
    randomstrings = nullptr;
    synonyms = nullptr;
}
