// Script precompiler: sources with include stacks, defines with parameters, stringizing and
// merging, pushed-back tokens, global defines and the numbered handles modules use.
#include "botlib/script/precompiler_local.h"

#include "core/core.h"

#include <string.h>
#include <time.h>

// Turns script text into a token stream with directives obeyed and defines expanded.
// Precomp_ReadSourceToken takes pushed-back tokens first and then text from the top script;
// Precomp_ReadExpandedToken runs directives, drops skipped tokens and replaces define names;
// Precomp_ReadToken joins neighbouring strings and is what the expect, check and handle functions
// build on. An expansion is pushed back onto the source, so its tokens go through the same path
// again. A source owns its scripts, tokens, conditionals and a private copy of the global defines,
// so a change to the global list reaches sources opened later, not those already open.
static PrecompDefine *globaldefines;
// Raised by Precomp_CopyToken and lowered by Precomp_FreeToken, so a count that stays up after the
// sources and global defines are freed points to a lost token list.
static int numtokens;   // token copies alive

#define MAX_SOURCEFILES 64
// The handle is the index. Slot 0 stays unused so that 0 can mean failure, which leaves 63 usable
// handles.
static PrecompSource *sourceFiles[MAX_SOURCEFILES];

// ---------------------------------------------------------------- messages

static void Precomp_Report(PrecompSource *source, int type, const char *fmt, va_list args) {
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, args);
    LexScript *script = source->scriptstack;
    botimport.BotImport_Print(type, "file %s, line %d: %s\n", script ? script->filename : source->filename,
                              script ? script->line : 0, text);
}

void Precomp_SourceError(PrecompSource *source, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Precomp_Report(source, PRT_ERROR, fmt, args);
    va_end(args);
}

void Precomp_SourceWarning(PrecompSource *source, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Precomp_Report(source, PRT_WARNING, fmt, args);
    va_end(args);
}

// ---------------------------------------------------------------- tokens

PrecompToken *Precomp_CopyToken(const PrecompToken *token) {
    // The copy is taken byte by byte, so its link must be cleared or it would still point into the
    // list of the original.
    PrecompToken *t = (PrecompToken *)BotMem_Alloc((int)sizeof(PrecompToken));
    if (!t) Com_RaiseError(ERROR_FATAL, "out of token space\n");
    Com_CopyBytes(t, token, sizeof(PrecompToken));
    t->next = nullptr;
    numtokens++;
    return t;
}

void Precomp_FreeToken(PrecompToken *token) {
    BotMem_Free(token);
    numtokens--;
}

void Precomp_FreeTokenList(PrecompToken *list) {
    while (list) {
        // The link is saved first because the token holding it is about to be freed.
        PrecompToken *next = list->next;
        Precomp_FreeToken(list);
        list = next;
    }
}

int Precomp_TokenCopiesAlive(void) { return numtokens; }

// Used for tokens stored in a define. Their line breaks and spacing belong to the #define line;
// left in place, they would follow each expansion into the stream, where Precomp_ReadLine takes
// linescrossed as the end of a line.
static void Precomp_ClearTokenWhiteSpace(PrecompToken *token) {
    token->whitespace_p = nullptr;
    token->endwhitespace_p = nullptr;
    token->linescrossed = 0;
}

static int Precomp_WhiteSpaceBeforeToken(const PrecompToken *token) {
    // A token cleared by Precomp_ClearTokenWhiteSpace has two null pointers, so the difference is
    // 0 and it counts as having no space before it.
    return token->endwhitespace_p - token->whitespace_p > 0;
}

// ---------------------------------------------------------------- indent stack

void Precomp_PushIndent(PrecompSource *source, int type, int skip) {
    PrecompIndent *indent = (PrecompIndent *)BotMem_Alloc((int)sizeof(PrecompIndent));
    indent->type = type;
    indent->script = source->scriptstack;
    // Reduced to 0 or 1 so that source->skip counts the open conditionals that skip. With two
    // nested skipping blocks it is 2, and tokens come through again after both are popped.
    indent->skip = skip != 0;
    source->skip += indent->skip;
    indent->next = source->indentstack;
    source->indentstack = indent;
}

// Entries opened by an including script count as absent.
void Precomp_PopIndent(PrecompSource *source, int *type, int *skip) {
    *type = 0;
    *skip = 0;
    PrecompIndent *indent = source->indentstack;
    // The outputs stay 0 here, which tells the caller that no conditional is open in this script.
    // An included file therefore cannot close a conditional of its includer.
    if (!indent || indent->script != source->scriptstack) return;
    *type = indent->type;
    *skip = indent->skip;
    source->indentstack = indent->next;
    // Takes back exactly what the push added, so the counter returns to 0 once no skipping entry
    // remains.
    source->skip -= indent->skip;
    BotMem_Free(indent);
}

// ---------------------------------------------------------------- raw token stream

int Precomp_ReadSourceToken(PrecompSource *source, PrecompToken *token) {
    // Pushed-back tokens go before script text. The loop turns again after a finished include has
    // been dropped, and goes on in the script that included it.
    while (!source->tokens) {
        if (Script_ReadToken(source->scriptstack, token)) return 1;
        // A lexer error ends the read, also in an included script: going on in the
        // includer (the script dropped) re-ran an #include that had not finished its name,
        // which included the same file again without end.
        if (!Script_AtEnd(source->scriptstack)) return 0;
        // Conditionals left open by a script end with it. Otherwise their skip count would carry
        // over and silence the rest of the including file.
        while (source->indentstack && source->indentstack->script == source->scriptstack) {
            Precomp_SourceWarning(source, "missing #endif");
            int type, skip;
            Precomp_PopIndent(source, &type, &skip);
        }
        // The outermost script stays on the stack at its end, so further reads return 0 again and
        // messages still have a file name and line.
        if (!source->scriptstack->next) return 0;
        LexScript *script = source->scriptstack;
        source->scriptstack = script->next;
        Script_Free(script);
    }
    // The caller gets the token by value, and the list node is freed here, so nobody outside has
    // to release it.
    PrecompToken *t = source->tokens;
    Com_CopyBytes(token, t, sizeof(PrecompToken));
    source->tokens = t->next;
    token->next = nullptr;
    Precomp_FreeToken(t);
    return 1;
}

// Works as a stack: the token unread last is read first. To put back several tokens, unread them
// in reverse order.
void Precomp_UnreadSourceToken(PrecompSource *source, const PrecompToken *token) {
    PrecompToken *t = Precomp_CopyToken(token);
    t->next = source->tokens;
    source->tokens = t;
}

// Reads one token of the current line. A token from a later line is pushed back with its
// linescrossed intact, so further calls keep returning 0 until Precomp_ReadSourceToken takes it.
int Precomp_ReadLine(PrecompSource *source, PrecompToken *token) {
    int crossline = 0;
    do {
        if (!Precomp_ReadSourceToken(source, token)) return 0;
        if (token->linescrossed > crossline) {
            Precomp_UnreadSourceToken(source, token);
            return 0;
        }
        // A backslash is swallowed and lets the next token cross one line break. With a blank line
        // after the backslash linescrossed is 2, which is more than 1, so the line ends there.
        crossline = 1;
    } while (!strcmp(token->string, "\\"));
    return 1;
}

// ---------------------------------------------------------------- define hash

static int Precomp_NameHash(const char *name) {
    unsigned int sum = 0;   // the signed sum of the format, computed without overflow
    // The position is part of the weight, so names with the same letters in another order get
    // different sums. For "a" the sum is 119 * 97 = 11543.
    for (int i = 0; name[i]; i++) sum += (unsigned int)((i + 119) * (int)(signed char)name[i]);
    int hash = (int)sum;
    // The mask needs DEFINEHASHSIZE to be a power of two, and keeps the index in range even for a
    // negative sum. For 11543 the shifts give 11 and 0, and 11 ^ 0 ^ 11543 = 11548 before masking.
    return ((hash >> 10) ^ (hash >> 20) ^ hash) & (DEFINEHASHSIZE - 1);
}

static void Precomp_AddDefineToHash(PrecompDefine *define, PrecompDefine **definehash) {
    int hash = Precomp_NameHash(define->name);
    // Goes in at the head of the bucket, so a newer define hides an older one of the same name in
    // Precomp_FindHashedDefine.
    define->hashnext = definehash[hash];
    definehash[hash] = define;
}

PrecompDefine *Precomp_FindHashedDefine(PrecompDefine **definehash, const char *name) {
    for (PrecompDefine *d = definehash[Precomp_NameHash(name)]; d; d = d->hashnext) {
        if (!strcmp(d->name, name)) return d;
    }
    return nullptr;
}

// Matches by pointer, not by name, so another define with the same name stays. It unlinks without
// freeing; the define then belongs to the caller.
static void Precomp_RemoveDefineFromHash(PrecompDefine **definehash, PrecompDefine *define) {
    for (PrecompDefine **link = &definehash[Precomp_NameHash(define->name)]; *link; link = &(*link)->hashnext) {
        if (*link == define) {
            *link = define->hashnext;
            return;
        }
    }
}

static PrecompDefine *Precomp_AllocDefine(const char *name) {
    int length = (int)strlen(name);
    // Struct and name share one block, so a single BotMem_Free releases both. The cleared memory
    // also gives a define without flags, builtin number, parameters or body.
    PrecompDefine *define = (PrecompDefine *)BotMem_AllocCleared((int)sizeof(PrecompDefine) + length + 1);
    define->name = (char *)(define + 1);
    Com_CopyBytes(define->name, name, length + 1);
    return define;
}

// Unlink the define from its hash bucket or the global list before calling this, since neither
// link is touched here.
static void Precomp_FreeDefine(PrecompDefine *define) {
    Precomp_FreeTokenList(define->parms);
    Precomp_FreeTokenList(define->tokens);
    BotMem_Free(define);
}

static PrecompToken *Precomp_CopyTokenList(const PrecompToken *list) {
    PrecompToken *first = nullptr, *last = nullptr;
    for (; list; list = list->next) {
        PrecompToken *t = Precomp_CopyToken(list);
        if (last)
            last->next = t;
        else
            first = t;
        last = t;
    }
    return first;
}

// Copies the token lists as well, so the copy can be freed on its own. The links next and hashnext
// stay null from the cleared allocation.
static PrecompDefine *Precomp_CopyDefine(const PrecompDefine *define) {
    PrecompDefine *copy = Precomp_AllocDefine(define->name);
    copy->flags = define->flags;
    copy->builtin = define->builtin;
    copy->numparms = define->numparms;
    copy->parms = Precomp_CopyTokenList(define->parms);
    copy->tokens = Precomp_CopyTokenList(define->tokens);
    return copy;
}

// Returns the zero-based position of the parameter, which is also the index of its argument in the
// parms array of Precomp_ExpandDefine, or -1 when the name is no parameter.
static int Precomp_FindDefineParm(const PrecompDefine *define, const char *name) {
    int i = 0;
    for (const PrecompToken *p = define->parms; p; p = p->next, i++) {
        if (!strcmp(p->string, name)) return i;
    }
    return -1;
}

// ---------------------------------------------------------------- #define and #undef

int Precomp_DirectiveUndef(PrecompSource *source) {
    // Inside a skipped block the directive counts as done. The name stays in the stream, and
    // Precomp_ReadExpandedToken drops it while skip is set.
    if (source->skip > 0) return 1;
    PrecompToken token;
    if (!Precomp_ReadLine(source, &token)) {
        Precomp_SourceError(source, "undef without name");
        return 0;
    }
    if (token.type != TT_NAME) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_SourceError(source, "expected name, found %s", token.string);
        return 0;
    }
    PrecompDefine *define = Precomp_FindHashedDefine(source->definehash, token.string);
    // Undefining an unknown name is accepted silently, and a fixed define gives a warning but
    // still returns 1.
    if (define) {
        if (define->flags & DEFINE_FIXED) {
            Precomp_SourceWarning(source, "can't undef %s", token.string);
        } else {
            Precomp_RemoveDefineFromHash(source->definehash, define);
            Precomp_FreeDefine(define);
        }
    }
    return 1;
}

int Precomp_DirectiveDefine(PrecompSource *source) {
    if (source->skip > 0) return 1;
    PrecompToken token;
    if (!Precomp_ReadLine(source, &token)) {
        Precomp_SourceError(source, "#define without name");
        return 0;
    }
    if (token.type != TT_NAME) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_SourceError(source, "expected name after #define, found %s", token.string);
        return 0;
    }
    PrecompDefine *define = Precomp_FindHashedDefine(source->definehash, token.string);
    if (define) {
        // Fixed defines are those made by Precomp_AddBuiltinDefines. Unlike #undef, which warns,
        // redefining one fails the directive.
        if (define->flags & DEFINE_FIXED) {
            Precomp_SourceError(source, "can't redefine %s", token.string);
            return 0;
        }
        Precomp_SourceWarning(source, "redefinition of %s", token.string);
        Precomp_RemoveDefineFromHash(source->definehash, define);
        Precomp_FreeDefine(define);
    }
    define = Precomp_AllocDefine(token.string);
    // From here the hash owns the define, so the error returns below do not free it.
    // Precomp_DefineFromString relies on finding a half-read define in the hash and frees it
    // there.
    Precomp_AddDefineToHash(define, source->definehash);

    if (!Precomp_ReadLine(source, &token)) return 1;   // an empty define
    // The space decides what the parenthesis means: "A(x)" starts a parameter list, while "A (x)"
    // is a define without parameters whose body is "(x)".
    if (!Precomp_WhiteSpaceBeforeToken(&token) && !strcmp(token.string, "(")) {
        PrecompToken *last = nullptr;
        // The ")" of an empty list is looked for on this line only, as raw text: a fully
        // processed read would run a directive from the lines below here, and a #define or
        // #undef of this name there freed the define being built.
        int emptylist = 0;
        if (Precomp_ReadLine(source, &token)) {
            emptylist = !strcmp(token.string, ")");
            // Not the closing parenthesis, so it goes back and the loop below reads it as the
            // first parameter.
            if (!emptylist) Precomp_UnreadSourceToken(source, &token);
        }
        if (!emptylist) {
            for (;;) {
                if (!Precomp_ReadLine(source, &token)) {
                    Precomp_SourceError(source, "expected define parameter");
                    return 0;
                }
                if (token.type != TT_NAME) {
                    Precomp_SourceError(source, "invalid define parameter");
                    return 0;
                }
                // Arguments are found by name, and the search stops at the first match, so a
                // second parameter with the same name could not be reached.
                if (Precomp_FindDefineParm(define, token.string) >= 0) {
                    Precomp_SourceError(source, "two the same define parameters");
                    return 0;
                }
                PrecompToken *t = Precomp_CopyToken(&token);
                Precomp_ClearTokenWhiteSpace(t);
                if (last)
                    last->next = t;
                else
                    define->parms = t;
                last = t;
                define->numparms++;
                if (!Precomp_ReadLine(source, &token)) {
                    Precomp_SourceError(source, "define parameters not terminated");
                    return 0;
                }
                if (!strcmp(token.string, ")")) break;
                if (strcmp(token.string, ",")) {
                    Precomp_SourceError(source, "define not terminated");
                    return 0;
                }
            }
        }
        // A parameter list with nothing after it is valid and leaves an empty body.
        if (!Precomp_ReadLine(source, &token)) return 1;
    }
    PrecompToken *last = nullptr;
    // The first body token has already been read by the tests above, so it is stored before
    // another read.
    do {
        // The body is scanned again after expansion, so its own name in it would expand once more
        // without end. The continue goes to the loop condition, which reads the next token. Loops
        // through a second define, such as A to B and B to A, are caught by the count in
        // Precomp_ExpandDefineIntoSource.
        if (token.type == TT_NAME && !strcmp(token.string, define->name)) {
            Precomp_SourceError(source, "recursive define (removed recursion)");
            continue;
        }
        PrecompToken *t = Precomp_CopyToken(&token);
        Precomp_ClearTokenWhiteSpace(t);
        if (last)
            last->next = t;
        else
            define->tokens = t;
        last = t;
    } while (Precomp_ReadLine(source, &token));
    // Merging needs a token on both sides. The pointer last is set whenever the body has a token,
    // so it can be read here.
    if (define->tokens && (!strcmp(define->tokens->string, "##") || !strcmp(last->string, "##"))) {
        Precomp_SourceError(source, "define with misplaced ##");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- expansion

static int Precomp_ReadDefineParms(PrecompSource *source, PrecompDefine *define, PrecompToken **parms, int maxparms) {
    PrecompToken token;
    if (!Precomp_ReadSourceToken(source, &token)) {
        Precomp_SourceError(source, "define %s missing parms", define->name);
        return 0;
    }
    // The array belongs to the caller and has a fixed size, so this test has to come before the
    // loop that clears its entries.
    if (define->numparms > maxparms) {
        Precomp_SourceError(source, "define with more than %d parameters", maxparms);
        return 0;
    }
    // Entries without an argument must be null, because fail, the test for too few arguments and
    // the expansion read them as lists.
    for (int i = 0; i < define->numparms; i++) parms[i] = nullptr;
    if (strcmp(token.string, "(")) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_SourceError(source, "define %s missing parms", define->name);
        return 0;
    }
    // Commas separate arguments at depth 0; deeper ones are copied as part of the argument.
    int depth = 0;   // parentheses opened inside the arguments
    // A failure returns the arguments collected so far.
    auto fail = [&]() {
        for (int i = 0; i < define->numparms; i++) {
            Precomp_FreeTokenList(parms[i]);
            parms[i] = nullptr;
        }
        return 0;
    };
    for (int numparms = 0, done = 0; !done; numparms++) {
        if (numparms >= maxparms) {
            Precomp_SourceError(source, "define %s with too many parms", define->name);
            return fail();
        }
        // Surplus arguments are reported as a warning, yet the expansion fails, since there is no
        // entry to hold them.
        if (numparms >= define->numparms) {
            Precomp_SourceWarning(source, "define %s has too many parms", define->name);
            return fail();
        }
        parms[numparms] = nullptr;
        PrecompToken *last = nullptr;
        // Starts at 1 so that a comma as the first thing in an argument, which means an empty
        // argument, gives the warning. The empty argument itself is kept as a null list.
        int lastcomma = 1;
        for (;;) {
            if (!Precomp_ReadSourceToken(source, &token)) {
                Precomp_SourceError(source, "define %s incomplete", define->name);
                return fail();
            }
            if (!strcmp(token.string, ",") && depth == 0) {
                if (lastcomma) Precomp_SourceWarning(source, "too many comma's");
                break;
            }
            lastcomma = 0;
            if (!strcmp(token.string, "(")) {
                depth++;
            } else if (!strcmp(token.string, ")")) {
                if (depth == 0) {
                    // A null last entry shows that arguments ran out or the last one is empty.
                    // F(a) for a define with two parameters leaves parms[1] null, warns, and goes
                    // on with nothing for the second.
                    if (!parms[define->numparms - 1]) Precomp_SourceWarning(source, "too few define parms");
                    done = 1;
                    break;
                }
                depth--;
            }
            PrecompToken *t = Precomp_CopyToken(&token);
            if (last)
                last->next = t;
            else
                parms[numparms] = t;
            last = t;
        }
    }
    return 1;
}

// Token texts are put together without the spaces between them, so the argument a + b becomes
// "a+b". Text beyond the limit is cut without a message.
static void Precomp_StringizeTokens(const PrecompToken *tokens, PrecompToken *token) {
    Com_FillBytes(token, 0, sizeof(PrecompToken));
    token->type = TT_STRING;
    int len = 0;
    token->string[len++] = '"';
    // At most MAX_TOKEN - 1 characters in all, closing quote included.
    for (const PrecompToken *t = tokens; t; t = t->next) {
        for (const char *c = t->string; *c && len < MAX_TOKEN - 2; c++) token->string[len++] = *c;
    }
    token->string[len++] = '"';
    token->string[len] = 0;
    // For a string the subtype holds the length with both quotes counted.
    token->subtype = len;
}

// Joins the second token into the first and leaves the second for the caller to free. Allowed
// pairs are a name followed by a name or number, and two strings; a number cannot come first.
static int Precomp_MergeTokens(PrecompToken *t1, const PrecompToken *t2) {
    size_t l1 = strlen(t1->string), l2 = strlen(t2->string);
    if (t1->type == TT_NAME && (t2->type == TT_NAME || t2->type == TT_NUMBER)) {
        if (l1 + l2 >= MAX_TOKEN) return 0;   // the merged name would not fit a token
        memcpy(t1->string + l1, t2->string, l2 + 1);
        t1->subtype = (int)(l1 + l2);
        return 1;
    }
    if (t1->type == TT_STRING && t2->type == TT_STRING) {
        if (l1 + l2 - 2 >= MAX_TOKEN) return 0;
        // With "ab" and "cd" both lengths are 4: the copy starts at index 3, over the closing
        // quote, and its 4 bytes are c, d, the quote and the terminator. The result "abcd" has 4 +
        // 4 - 2 = 6 characters.
        memcpy(t1->string + l1 - 1, t2->string + 1, l2);   // drops the quotes where they meet
        t1->subtype = (int)(l1 + l2 - 2);
        return 1;
    }
    return 0;
}

static void Precomp_BuiltinToken(PrecompSource *source, const PrecompToken *deftoken, const PrecompDefine *define,
                                 PrecompToken *token) {
    // Starting from the token that named the define keeps its line and spacing; the cases below
    // replace text and type.
    Com_CopyBytes(token, deftoken, sizeof(PrecompToken));
    token->next = nullptr;
    time_t now = time(nullptr);
    const char *text = ctime(&now);   // "Www Mmm dd hh:mm:ss yyyy\n"
    switch (define->builtin) {
    case BUILTIN_LINE:
        Com_sprintf(token->string, sizeof(token->string), "%d", deftoken->line);
        // The value is stored as text, integer and float, so readers of any of these fields see
        // the same line number.
        token->intvalue = (unsigned int)deftoken->line;
        token->floatvalue = deftoken->line;
        token->type = TT_NUMBER;
        token->subtype = TT_DECIMAL | TT_INTEGER;
        break;
    case BUILTIN_FILE:
        K_strncpyz(token->string, source->scriptstack->filename, sizeof(token->string));
        token->type = TT_NAME;
        token->subtype = (int)strlen(token->string);
        break;
    case BUILTIN_DATE:
        // Seven characters from offset 4 give "Mmm dd " and four from offset 20 give the year,
        // which skips the time between them.
        Com_sprintf(token->string, sizeof(token->string), "\"%.7s%.4s\"", text + 4, text + 20);
        token->type = TT_NAME;
        token->subtype = (int)strlen(token->string);
        break;
    case BUILTIN_TIME:
        // Eight characters from offset 11 are the "hh:mm:ss" part.
        Com_sprintf(token->string, sizeof(token->string), "\"%.8s\"", text + 11);
        token->type = TT_NAME;
        token->subtype = (int)strlen(token->string);
        break;
    }
}

// Builds the replacement in two passes: first parameters and # are filled in, then ## pairs are
// merged. On success the caller owns the list from firsttoken to lasttoken, and both are null for
// an empty body. On failure both are null and nothing is left to free.
static int Precomp_ExpandDefine(PrecompSource *source, PrecompToken *deftoken, PrecompDefine *define,
                                PrecompToken **firsttoken, PrecompToken **lasttoken) {
    *firsttoken = *lasttoken = nullptr;
    if (define->builtin) {
        PrecompToken token;
        Precomp_BuiltinToken(source, deftoken, define, &token);
        *firsttoken = *lasttoken = Precomp_CopyToken(&token);
        return 1;
    }
    // Filled when the define has parameters. Without them Precomp_FindDefineParm returns -1 for
    // each name, so the entries are not read.
    PrecompToken *parms[MAX_DEFINEPARMS];
    if (define->numparms) {
        if (!Precomp_ReadDefineParms(source, define, parms, MAX_DEFINEPARMS)) return 0;
    }
    PrecompToken *first = nullptr, *last = nullptr;
    for (PrecompToken *dt = define->tokens; dt; dt = dt->next) {
        int parmnum = dt->type == TT_NAME ? Precomp_FindDefineParm(define, dt->string) : -1;
        if (parmnum >= 0) {
            for (PrecompToken *pt = parms[parmnum]; pt; pt = pt->next) {
                // The argument is copied because a parameter may occur several times in the body,
                // and the originals are freed at the end.
                PrecompToken *t = Precomp_CopyToken(pt);
                if (last)
                    last->next = t;
                else
                    first = t;
                last = t;
            }
            continue;
        }
        PrecompToken *t;
        if (dt->type == TT_PUNCTUATION && !strcmp(dt->string, "#")) {
            // Needs a parameter name right after the #. Otherwise just the # is dropped, and the
            // token after it is handled as usual on the next turn.
            parmnum = dt->next ? Precomp_FindDefineParm(define, dt->next->string) : -1;
            if (parmnum < 0) {
                Precomp_SourceWarning(source, "stringizing operator without define parameter");
                continue;
            }
            // Steps onto the parameter name so that the loop does not also insert the argument
            // unquoted.
            dt = dt->next;
            PrecompToken token;
            Precomp_StringizeTokens(parms[parmnum], &token);
            t = Precomp_CopyToken(&token);
        } else {
            t = Precomp_CopyToken(dt);
        }
        if (last)
            last->next = t;
        else
            first = t;
        last = t;
    }
    int ok = 1;
    // Merging runs after the arguments are in place, so ## joins their text and not the parameter
    // names. With the body a ## b and the arguments foo and 1, the list foo ## 1 becomes the
    // single name foo1.
    for (PrecompToken *t = first; t;) {
        PrecompToken *merge = t->next;
        if (merge && merge->type == TT_PUNCTUATION && !strcmp(merge->string, "##") && merge->next) {
            PrecompToken *t2 = merge->next;
            if (!Precomp_MergeTokens(t, t2)) {
                Precomp_SourceError(source, "can't merge %s with %s", t->string, t2->string);
                ok = 0;
                break;
            }
            t->next = t2->next;
            // The caller links the source's pending tokens behind last, so it must not point to
            // the token freed just below.
            if (t2 == last) last = t;
            Precomp_FreeToken(merge);
            Precomp_FreeToken(t2);
            continue;   // the merged token is tested again
        }
        t = merge;
    }
    // The result holds copies, so the arguments are released whether or not the merge worked.
    for (int i = 0; i < define->numparms; i++) Precomp_FreeTokenList(parms[i]);
    if (!ok) {
        Precomp_FreeTokenList(first);
        return 0;
    }
    *firsttoken = first;
    *lasttoken = last;
    return 1;
}

int Precomp_ExpandDefineIntoSource(PrecompSource *source, PrecompToken *deftoken, PrecompDefine *define) {
    // Precomp_ReadExpandedToken resets this count when it delivers a token, so it measures
    // expansions in a row without any output. Two defines that name each other reach the limit
    // here instead of looping.
    if (++source->expansions > MAX_DEFINE_EXPANSIONS) {
        Precomp_SourceError(source, "define %s expands without end", define->name);
        return 0;
    }
    PrecompToken *first, *last;
    if (!Precomp_ExpandDefine(source, deftoken, define, &first, &last)) return 0;
    if (!first) return 0;   // an empty expansion ends the read
    // Expansions within the count above can still multiply the tokens waiting to be read
    // until the zone runs out (a fatal error); past a bound far above any real file's the
    // read ends with an error instead.
    int pending = 0;
    // Both counts stop just past the limit, so a long pending list costs no more than that many
    // steps per expansion.
    for (const PrecompToken *t = first; t && pending <= MAX_PENDING_TOKENS; t = t->next) pending++;
    for (const PrecompToken *t = source->tokens; t && pending <= MAX_PENDING_TOKENS; t = t->next) pending++;
    if (pending > MAX_PENDING_TOKENS) {
        // The new tokens are not linked into the source yet, so nothing else would free them.
        Precomp_FreeTokenList(first);
        Precomp_SourceError(source, "define %s expands beyond %d tokens", define->name, MAX_PENDING_TOKENS);
        return 0;
    }
    // The expansion goes in front of the waiting tokens, where the next read picks it up and
    // expands any defines it contains.
    last->next = source->tokens;
    source->tokens = first;
    return 1;
}

// ---------------------------------------------------------------- reading

// Directives, conditional skipping and define expansion, without string joining.
static int Precomp_ReadExpandedToken(PrecompSource *source, PrecompToken *token) {
    for (;;) {
        if (!Precomp_ReadSourceToken(source, token)) return 0;
        // Directives are handled before the skip test below, since a skipped block could otherwise
        // not reach the #else or #endif that ends it.
        if (token->type == TT_PUNCTUATION && !strcmp(token->string, "#")) {
            if (!Precomp_ReadDirective(source)) return 0;
            continue;
        }
        if (token->type == TT_PUNCTUATION && !strcmp(token->string, "$")) {
            if (!Precomp_ReadDollarDirective(source)) return 0;
            continue;
        }
        if (source->skip) continue;
        if (token->type == TT_NAME) {
            PrecompDefine *define = Precomp_FindHashedDefine(source->definehash, token->string);
            if (define) {
                if (!Precomp_ExpandDefineIntoSource(source, token, define)) return 0;
                continue;
            }
        }
        // A token is getting through, so the chain of expansions has ended and the next one gets
        // the full allowance.
        source->expansions = 0;
        return 1;
    }
}

int Precomp_ReadToken(PrecompSource *source, PrecompToken *token) {
    if (!Precomp_ReadExpandedToken(source, token)) return 0;
    if (token->type == TT_STRING) {
        // Adjacent strings, also those that come out of expansions, join into one token.
        PrecompToken next;
        // Looks one token ahead. If that read fails, the string gathered so far is still returned
        // with success.
        while (Precomp_ReadExpandedToken(source, &next)) {
            if (next.type != TT_STRING) {
                // This token has already been through directives and expansion, and waits as the
                // next one to read.
                Precomp_UnreadSourceToken(source, &next);
                break;
            }
            size_t l1 = strlen(token->string), l2 = strlen(next.string);
            // Dropping the two inner quotes takes 2 from the sum, and the terminator adds 1.
            if (l1 + l2 - 2 + 1 >= MAX_TOKEN) {
                Precomp_SourceError(source, "string longer than MAX_TOKEN %d\n", MAX_TOKEN);
                return 0;
            }
            memcpy(token->string + l1 - 1, next.string + 1, l2);
            token->subtype = (int)(l1 + l2 - 2);
        }
    }
    // Kept for Precomp_UnreadLastToken.
    Com_CopyBytes(&source->token, token, sizeof(PrecompToken));
    return 1;
}

// A token that does not match is consumed all the same; use Precomp_CheckTokenString for optional
// input.
int Precomp_ExpectTokenString(PrecompSource *source, const char *string) {
    PrecompToken token;
    if (!Precomp_ReadToken(source, &token)) {
        Precomp_SourceError(source, "couldn't find expected %s", string);
        return 0;
    }
    // The text of a string token includes its quotes, so a quoted "{" in a script does not match
    // an expected {.
    if (strcmp(token.string, string)) {
        Precomp_SourceError(source, "expected %s, found %s", string, token.string);
        return 0;
    }
    return 1;
}

static const char *Precomp_TypeName(int type) {
    static const char *const names[] = {"", "string", "literal", "number", "name", "punctuation"};
    // The names are in the order of the token types 1 to 5; other values give an empty text
    // instead of reading outside the table.
    return type >= 1 && type <= 5 ? names[type] : "";
}

// The meaning of subtype depends on the type: for numbers, bits that must all be set; for
// punctuation, an exact value; for other types it is ignored.
int Precomp_ExpectTokenType(PrecompSource *source, int type, int subtype, PrecompToken *token) {
    if (!Precomp_ReadToken(source, token)) {
        Precomp_SourceError(source, "couldn't read expected token");
        return 0;
    }
    if (token->type != type) {
        Precomp_SourceError(source, "expected a %s, found %s", Precomp_TypeName(type), token->string);
        return 0;
    }
    if (type == TT_NUMBER && (token->subtype & subtype) != subtype) {
        // Words for the number base replace one another, while the rest are appended. TT_DECIMAL
        // with TT_INTEGER gives "decimal integer".
        char kind[64] = "";
        if (subtype & TT_DECIMAL) K_strncpyz(kind, "decimal", sizeof(kind));
        if (subtype & TT_HEX) K_strncpyz(kind, "hex", sizeof(kind));
        if (subtype & TT_OCTAL) K_strncpyz(kind, "octal", sizeof(kind));
        if (subtype & TT_BINARY) K_strncpyz(kind, "binary", sizeof(kind));
        if (subtype & TT_LONG) K_strcat(kind, sizeof(kind), " long");
        if (subtype & TT_UNSIGNED) K_strcat(kind, sizeof(kind), " unsigned");
        if (subtype & TT_FLOAT) K_strcat(kind, sizeof(kind), " float");
        if (subtype & TT_INTEGER) K_strcat(kind, sizeof(kind), " integer");
        Precomp_SourceError(source, "expected %s, found %s", kind, token->string);
        return 0;
    }
    if (type == TT_PUNCTUATION && token->subtype != subtype) {
        Precomp_SourceError(source, "found %s", token->string);
        return 0;
    }
    return 1;
}

int Precomp_ExpectAnyToken(PrecompSource *source, PrecompToken *token) {
    if (!Precomp_ReadToken(source, token)) {
        Precomp_SourceError(source, "couldn't read expected token");
        return 0;
    }
    return 1;
}

int Precomp_CheckTokenString(PrecompSource *source, const char *string) {
    PrecompToken token;
    if (!Precomp_ReadToken(source, &token)) return 0;
    if (!strcmp(token.string, string)) return 1;
    // Back into the stream, so the caller can try something else on the same token.
    Precomp_UnreadSourceToken(source, &token);
    return 0;
}

// Differs from Precomp_ExpectTokenType in that subtype is tested as a bit mask for every type,
// punctuation included. The caller's token is written on a match and left alone otherwise.
int Precomp_CheckTokenType(PrecompSource *source, int type, int subtype, PrecompToken *token) {
    PrecompToken tok;
    if (!Precomp_ReadToken(source, &tok)) return 0;
    if (tok.type == type && (tok.subtype & subtype) == subtype) {
        Com_CopyBytes(token, &tok, sizeof(PrecompToken));
        return 1;
    }
    Precomp_UnreadSourceToken(source, &tok);
    return 0;
}

// The matching token is consumed too, so reading goes on right behind it. Returns 0 if the input
// ends or a read fails first.
int Precomp_SkipUntilString(PrecompSource *source, const char *string) {
    PrecompToken token;
    while (Precomp_ReadToken(source, &token)) {
        if (!strcmp(token.string, string)) return 1;
    }
    return 0;
}

void Precomp_UnreadToken(PrecompSource *source, const PrecompToken *token) { Precomp_UnreadSourceToken(source, token); }

// Puts back what Precomp_ReadToken delivered last. The expect and check functions read through it
// as well, so after a failed check this is the token that was checked, which is then already in
// the stream.
void Precomp_UnreadLastToken(PrecompSource *source) { Precomp_UnreadSourceToken(source, &source->token); }

// ---------------------------------------------------------------- sources

void Precomp_SetBaseFolder(const char *path) { Script_SetBaseFolder(path); }

void Precomp_SetIncludePath(PrecompSource *source, const char *path) {
    K_strncpyz(source->includepath, path, MAX_SCRIPT_PATH + 1);
    size_t len = strlen(source->includepath);
    // Adds a separator to a path that lacks one. An empty path stays empty, as a lone separator
    // would change its meaning.
    if (len && source->includepath[len - 1] != '\\' && source->includepath[len - 1] != '/') {
        source->includepath[len] = '\\';
        source->includepath[len + 1] = 0;
    }
}

// Takes over the script, which Precomp_FreeSource later frees.
static PrecompSource *Precomp_SourceForScript(LexScript *script, const char *name) {
    PrecompSource *source = (PrecompSource *)BotMem_AllocCleared((int)sizeof(PrecompSource));
    K_strncpyz(source->filename, name, PRECOMP_SOURCE_NAME_CHARS + 1);
    source->scriptstack = script;
    script->next = nullptr;
    source->definehash = (PrecompDefine **)BotMem_AllocCleared(DEFINEHASHSIZE * (int)sizeof(PrecompDefine *));
    // Newest to oldest, each at the head of its bucket: of two with one name the older is found.
    for (PrecompDefine *d = globaldefines; d; d = d->next) {
        // The source may undefine or free its defines, so it works on copies and leaves the global
        // list intact.
        Precomp_AddDefineToHash(Precomp_CopyDefine(d), source->definehash);
    }
    return source;
}

PrecompSource *Precomp_LoadSourceFile(const char *filename) {
    LexScript *script = Script_LoadFile(filename);
    if (!script) return nullptr;
    return Precomp_SourceForScript(script, filename);
}

PrecompSource *Precomp_LoadSourceMemory(const char *ptr, int length, const char *name) {
    LexScript *script = Script_LoadMemory(ptr, length, name);
    return Precomp_SourceForScript(script, name ? name : "");
}

static void Precomp_FreeDefineHash(PrecompDefine **definehash) {
    for (int i = 0; i < DEFINEHASHSIZE; i++) {
        while (definehash[i]) {
            PrecompDefine *d = definehash[i];
            definehash[i] = d->hashnext;
            Precomp_FreeDefine(d);
        }
    }
    BotMem_Free(definehash);
}

// Accepts null and a source at any point of reading, with includes, pushed-back tokens and
// conditionals still open.
void Precomp_FreeSource(PrecompSource *source) {
    if (!source) return;
    while (source->scriptstack) {
        LexScript *script = source->scriptstack;
        source->scriptstack = script->next;
        Script_Free(script);
    }
    Precomp_FreeTokenList(source->tokens);
    Precomp_FreeDefineHash(source->definehash);
    while (source->indentstack) {
        PrecompIndent *indent = source->indentstack;
        source->indentstack = indent->next;
        BotMem_Free(indent);
    }
    BotMem_Free(source);
}

// ---------------------------------------------------------------- global and added defines

static PrecompDefine *Precomp_DefineFromString(const char *string) {
    LexScript *script = Script_LoadMemory(string, (int)strlen(string), "*extern");
    PrecompSource *source = (PrecompSource *)BotMem_AllocCleared((int)sizeof(PrecompSource));
    K_strncpyz(source->filename, "*extern", sizeof(source->filename));
    source->scriptstack = script;
    // The hash starts empty, without the copies of global defines that Precomp_SourceForScript
    // would add, so whatever the scan below finds is the new define.
    source->definehash = (PrecompDefine **)BotMem_AllocCleared(DEFINEHASHSIZE * (int)sizeof(PrecompDefine *));
    int res = Precomp_DirectiveDefine(source);
    PrecompDefine *define = nullptr;
    for (int i = 0; i < DEFINEHASHSIZE && !define; i++) {
        if (source->definehash[i]) {
            define = source->definehash[i];
            // Unlinked so that freeing the temporary source leaves it alive.
            Precomp_RemoveDefineFromHash(source->definehash, define);
        }
    }
    // The directive stores the define before reading its parameters and body, so a failed parse
    // can leave an incomplete one.
    if (!res && define) {
        Precomp_FreeDefine(define);
        define = nullptr;
    }
    // Detached first, because Precomp_FreeSource frees the scripts still on the stack and this one
    // is freed here.
    source->scriptstack = nullptr;
    Script_Free(script);
    Precomp_FreeSource(source);
    return define;
}

int Precomp_AddGlobalDefine(const char *string) {
    if (!string) return 0;
    PrecompDefine *define = Precomp_DefineFromString(string);
    if (!define) return 0;
    // No test for an existing name: the list may hold several defines with one name, and the
    // newest comes first.
    define->next = globaldefines;
    globaldefines = define;
    return 1;
}

// Removes the newest define of that name. An older one with the same name stays in the list and is
// copied into sources opened afterwards.
int Precomp_RemoveGlobalDefine(const char *name) {
    for (PrecompDefine **link = &globaldefines; *link; link = &(*link)->next) {
        if (!strcmp((*link)->name, name)) {
            PrecompDefine *define = *link;
            *link = define->next;
            Precomp_FreeDefine(define);
            return 1;
        }
    }
    return 0;
}

void Precomp_RemoveAllGlobalDefines(void) {
    while (globaldefines) {
        PrecompDefine *define = globaldefines;
        globaldefines = define->next;
        Precomp_FreeDefine(define);
    }
}

int Precomp_AddDefine(PrecompSource *source, const char *string) {
    PrecompDefine *define = Precomp_DefineFromString(string);
    if (!define) return 0;
    // Put in without looking for the name, so it hides an existing define, fixed ones included,
    // instead of replacing it.
    Precomp_AddDefineToHash(define, source->definehash);
    return 1;
}

// Precomp_SourceForScript does not do this, so a source knows these names after a call to this
// function. Their tokens are made at expansion time by Precomp_BuiltinToken, hence no body here.
void Precomp_AddBuiltinDefines(PrecompSource *source) {
    static const struct {
        const char *name;
        int builtin;
    } builtins[] = {
        {"__LINE__", BUILTIN_LINE}, {"__FILE__", BUILTIN_FILE}, {"__DATE__", BUILTIN_DATE}, {"__TIME__", BUILTIN_TIME}};
    for (const auto &b : builtins) {
        PrecompDefine *define = Precomp_AllocDefine(b.name);
        define->flags = DEFINE_FIXED;
        define->builtin = b.builtin;
        Precomp_AddDefineToHash(define, source->definehash);
    }
}

void Precomp_PrintDefineHash(PrecompSource *source) {
    for (int i = 0; i < DEFINEHASHSIZE; i++) {
        botimport.BotImport_Print(PRT_MESSAGE, "%4d:", i);
        for (PrecompDefine *d = source->definehash[i]; d; d = d->hashnext) {
            botimport.BotImport_Print(PRT_MESSAGE, " %s", d->name);
        }
        botimport.BotImport_Print(PRT_MESSAGE, "\n");
    }
}

// ---------------------------------------------------------------- module handles

int Precomp_LoadSourceHandle(const char *filename) {
    int i;
    for (i = 1; i < MAX_SOURCEFILES; i++) {
        if (!sourceFiles[i]) break;
    }
    if (i >= MAX_SOURCEFILES) return 0;
    Precomp_SetBaseFolder("");   // module file names are game paths
    sourceFiles[i] = Precomp_LoadSourceFile(filename);
    // When loading fails the slot still holds null, so it stays free for the next call.
    return sourceFiles[i] ? i : 0;
}

static PrecompSource *Precomp_SourceByHandle(int handle) {
    // Handles come from outside as plain numbers, so the range is tested before indexing. A free
    // slot gives null as well.
    if (handle < 1 || handle >= MAX_SOURCEFILES) return nullptr;
    return sourceFiles[handle];
}

int Precomp_FreeSourceHandle(int handle) {
    PrecompSource *source = Precomp_SourceByHandle(handle);
    if (!source) return 0;
    Precomp_FreeSource(source);
    // Clearing the slot makes the number available again, so an old handle kept by a caller may
    // later refer to another source.
    sourceFiles[handle] = nullptr;
    return 1;
}

int Precomp_ReadTokenHandle(int handle, precomp_token_t *pc_token) {
    PrecompSource *source = Precomp_SourceByHandle(handle);
    if (!source) return 0;
    PrecompToken token;
    int ret = Precomp_ReadToken(source, &token);
    if (!ret) {
        // At the end of input or on an error the caller gets a zeroed token rather than the
        // previous one. With an unknown handle the structure is left untouched.
        Com_FillBytes(pc_token, 0, sizeof(*pc_token));
        return 0;
    }
    K_strncpyz(pc_token->string, token.string, sizeof(pc_token->string));
    pc_token->type = token.type;
    pc_token->subtype = token.subtype;
    pc_token->intvalue = (int)token.intvalue;
    pc_token->floatvalue = (float)token.floatvalue;
    // Modules get strings without the quotes that the precompiler keeps in its own tokens.
    if (pc_token->type == TT_STRING) Script_StripDoubleQuotes(pc_token->string);
    return ret;
}

int Precomp_SourceFileAndLine(int handle, char *filename, int *line) {
    PrecompSource *source = Precomp_SourceByHandle(handle);
    if (!source) return 0;
    // The buffer must hold PRECOMP_SOURCE_NAME_CHARS + 1 bytes. Either output may be null when it
    // is not wanted.
    if (filename) K_strncpyz(filename, source->filename, PRECOMP_SOURCE_NAME_CHARS + 1);
    if (line) *line = source->scriptstack ? source->scriptstack->line : 0;
    return 1;
}

// Reports the handles still in use and leaves them open; freeing them remains the task of
// Precomp_FreeSourceHandle.
void Precomp_CheckOpenSources(void) {
    for (int i = 1; i < MAX_SOURCEFILES; i++) {
        PrecompSource *source = sourceFiles[i];
        if (source) {
            botimport.BotImport_Print(PRT_ERROR, "file %s still open in precompiler\n",
                                      source->scriptstack ? source->scriptstack->filename : source->filename);
        }
    }
}
