// Script lexer: names, numbers, strings, literals and punctuation out of a text buffer,
// with line counting, comments, escapes, adjacent-string joining and one token of push-back.
#include "botlib/script/script.h"

#include "core/core.h"

#include <string.h>

// Splits a script text held in memory into tokens, one at a time. A load call allocates a
// LexScript holding its own copy of the text and links a punctuation table into it.
// Script_ReadToken then skips white space and comments, picks a reader by the first character and
// fills the caller's PrecompToken, keeping a copy in script->token for the push-back. The Expect
// calls report a mismatch, while the Check calls stay silent about it and move script_p back to
// lastscript_p. Position, line counters and flags live in the LexScript, so the result of a call
// depends on the calls made before it.
static Punctuation defaultPunctuations[] = {
    {">>=", P_RSHIFT_ASSIGN, nullptr},
    {"<<=", P_LSHIFT_ASSIGN, nullptr},
    {"...", P_PARMS, nullptr},
    {"##", P_PRECOMPMERGE, nullptr},
    {"&&", P_LOGIC_AND, nullptr},
    {"||", P_LOGIC_OR, nullptr},
    {">=", P_LOGIC_GEQ, nullptr},
    {"<=", P_LOGIC_LEQ, nullptr},
    {"==", P_LOGIC_EQ, nullptr},
    {"!=", P_LOGIC_UNEQ, nullptr},
    {"*=", P_MUL_ASSIGN, nullptr},
    {"/=", P_DIV_ASSIGN, nullptr},
    {"%=", P_MOD_ASSIGN, nullptr},
    {"+=", P_ADD_ASSIGN, nullptr},
    {"-=", P_SUB_ASSIGN, nullptr},
    {"++", P_INC, nullptr},
    {"--", P_DEC, nullptr},
    {"&=", P_BIN_AND_ASSIGN, nullptr},
    {"|=", P_BIN_OR_ASSIGN, nullptr},
    {"^=", P_BIN_XOR_ASSIGN, nullptr},
    {">>", P_RSHIFT, nullptr},
    {"<<", P_LSHIFT, nullptr},
    {"->", P_POINTERREF, nullptr},
    {"::", P_CPP1, nullptr},
    {".*", P_CPP2, nullptr},
    {"*", P_MUL, nullptr},
    {"/", P_DIV, nullptr},
    {"%", P_MOD, nullptr},
    {"+", P_ADD, nullptr},
    {"-", P_SUB, nullptr},
    {"=", P_ASSIGN, nullptr},
    {"&", P_BIN_AND, nullptr},
    {"|", P_BIN_OR, nullptr},
    {"^", P_BIN_XOR, nullptr},
    {"~", P_BIN_NOT, nullptr},
    {"!", P_LOGIC_NOT, nullptr},
    {">", P_LOGIC_GREATER, nullptr},
    {"<", P_LOGIC_LESS, nullptr},
    {".", P_REF, nullptr},
    {",", P_COMMA, nullptr},
    {";", P_SEMICOLON, nullptr},
    {":", P_COLON, nullptr},
    {"?", P_QUESTIONMARK, nullptr},
    {"(", P_PARENTHESESOPEN, nullptr},
    {")", P_PARENTHESESCLOSE, nullptr},
    {"{", P_BRACEOPEN, nullptr},
    {"}", P_BRACECLOSE, nullptr},
    {"[", P_SQBRACKETOPEN, nullptr},
    {"]", P_SQBRACKETCLOSE, nullptr},
    {"\\", P_BACKSLASH, nullptr},
    {"#", P_PRECOMP, nullptr},
    {"$", P_DOLLAR, nullptr},
    {nullptr, 0, nullptr},
};
// The 53rd row is the null one. Loops over a table stop at a null p and take no count, so a table
// without that row would be read past its end.
static_assert(sizeof(defaultPunctuations) / sizeof(defaultPunctuations[0]) == 53, "52 punctuations");

// Shared by all scripts and read when a file is loaded, so a change affects later loads and not
// scripts already in memory. An empty string means file names are used as given.
static char baseFolder[MAX_SCRIPT_PATH];

// ---------------------------------------------------------------- messages

static void Script_Report(LexScript *script, int type, const char *fmt, va_list args) {
    char text[1024];
    // The message is formatted first and then printed behind the file name and line. vsnprintf
    // cuts it at 1023 characters, so a long token in a message cannot overrun the buffer.
    vsnprintf(text, sizeof(text), fmt, args);
    // The line is the one the reader has reached, which can lie after the line where the token in
    // question began.
    botimport.BotImport_Print(type, "file %s, line %d: %s\n", script->filename, script->line, text);
}

void Script_Error(LexScript *script, const char *fmt, ...) {
    // The flag silences the message and nothing else. Callers still learn of the failure from the
    // return value of the reading function.
    if (script->flags & SCFL_NOERRORS) return;
    va_list args;
    va_start(args, fmt);
    Script_Report(script, PRT_ERROR, fmt, args);
    va_end(args);
}

void Script_Warning(LexScript *script, const char *fmt, ...) {
    if (script->flags & SCFL_NOWARNINGS) return;
    va_list args;
    va_start(args, fmt);
    Script_Report(script, PRT_WARNING, fmt, args);
    va_end(args);
}

// ---------------------------------------------------------------- punctuation table

void Script_SetPunctuationTable(LexScript *script, Punctuation *punctuations) {
    // The chains are built through the next fields of the rows themselves, so a table passed in
    // must be writable and must outlive the script's use of it. Scripts sharing the default table
    // relink the same rows, which gives the same chains again because the order depends on the
    // table alone.
    if (!punctuations) punctuations = defaultPunctuations;
    if (!script->punctuationtable) {
        // One slot for each possible first byte. The array is allocated on the first call and
        // reused when another table is set later.
        script->punctuationtable = (Punctuation **)BotMem_Alloc(256 * (int)sizeof(Punctuation *));
    }
    // Clears the chain heads of the earlier table, or its rows would stay reachable and be mixed
    // with the new ones.
    Com_FillBytes(script->punctuationtable, 0, 256 * (int)sizeof(Punctuation *));
    // Longer punctuations first in each bucket, table order among equal lengths.
    for (Punctuation *p = punctuations; p->p; p++) {
        size_t length = strlen(p->p);
        // The default rows starting with '>' end up chained as ">>=", ">=", ">>", ">".
        // Script_ReadPunctuation takes the first match, so without this order ">>=" could be read
        // as ">" followed by ">=". The cast keeps bytes above 127 from becoming a negative index.
        Punctuation **link = &script->punctuationtable[(unsigned char)p->p[0]];
        while (*link && strlen((*link)->p) >= length) link = &(*link)->next;
        p->next = *link;
        *link = p;
    }
    script->punctuations = punctuations;
}

const char *Script_PunctuationByNumber(LexScript *script, int num) {
    // Gives the text of the first row with this number, for use in messages. The pointer belongs
    // to the table, so the caller must not free it.
    for (Punctuation *p = script->punctuations; p && p->p; p++) {
        if (p->n == num) return p->p;
    }
    return "unkown punctuation";
}

// ---------------------------------------------------------------- loading

void Script_SetBaseFolder(const char *path) { Com_sprintf(baseFolder, sizeof(baseFolder), "%s", path ? path : ""); }

// Game paths only: the same names the file system refuses are refused here.
static int Script_NameIsSafe(const char *name) {
    // A plain substring search, so a name such as "a..b" is refused as well as one with a ".."
    // folder.
    return strstr(name, "..") == nullptr && strstr(name, "::") == nullptr;
}

static LexScript *Script_Allocate(int length, const char *name) {
    // Header and text share one block: the struct, then length bytes, then one byte for the
    // terminating zero. The block comes cleared, so the flags and the push-back start at 0 and a
    // null punctuationtable makes Script_SetPunctuationTable allocate one.
    LexScript *script = (LexScript *)BotMem_AllocCleared((int)sizeof(LexScript) + length + 1);
    script->buffer = (char *)(script + 1);
    K_strncpyz(script->filename, name, sizeof(script->filename));
    script->script_p = script->buffer;
    script->lastscript_p = script->buffer;
    script->end_p = script->buffer + length;
    script->length = length;
    script->line = 1;
    script->lastline = 1;
    Script_SetPunctuationTable(script, nullptr);
    return script;
}

// Returns null for a null name, a path that is too long or refused, or a file that cannot be
// opened. On success the caller owns the script and releases it with Script_Free.
LexScript *Script_LoadFile(const char *filename) {
    char path[MAX_SCRIPT_PATH];
    if (!filename) return nullptr;
    // A name that does not fit is refused: cut, it would name another file, and a name
    // from a module can be longer than any formatting buffer.
    size_t needed = strlen(filename) + (baseFolder[0] ? strlen(baseFolder) + 1 : 0);
    // The separator is already counted in needed, but the terminating zero is not, hence >= and
    // not >. A path of exactly sizeof(path) - 1 characters still fits.
    if (needed >= sizeof(path)) return nullptr;
    if (baseFolder[0]) {
        Com_sprintf(path, sizeof(path), "%s/%s", baseFolder, filename);
    } else {
        Com_sprintf(path, sizeof(path), "%s", filename);
    }
    // Tested on the joined path, so the base folder has to pass the same test as the file name.
    if (!Script_NameIsSafe(path)) return nullptr;
    file_handle_t fp = 0;
    int length = botimport.BotImport_FileOpen(path, &fp, 0);
    // A zero handle is the sign of failure here. The length is looked at afterwards, because a
    // handle that was opened has to be closed even when the length is negative.
    if (!fp) return nullptr;
    if (length < 0) {
        botimport.BotImport_FileClose(fp);
        return nullptr;
    }
    // The script keeps the name as the caller gave it, without the base folder, and messages show
    // it that way.
    LexScript *script = Script_Allocate(length, filename);
    botimport.BotImport_FileRead(script->buffer, length, fp);
    botimport.BotImport_FileClose(fp);
    // The zero has to be in place before Com_CompressScript, which is given no length and must
    // find the end of the text by itself.
    script->buffer[length] = 0;
    // Only length takes the compressed size. end_p still marks the end of the bytes read, which is
    // why Script_AtEnd also looks for the zero.
    script->length = Com_CompressScript(script->buffer);
    return script;
}

LexScript *Script_LoadMemory(const char *ptr, int length, const char *name) {
    // A null pointer or a negative length gives a valid empty script, not a failure.
    if (length < 0 || !ptr) length = 0;
    LexScript *script = Script_Allocate(length, name ? name : "");
    // The text is copied, so the caller may release or change its own buffer afterwards. Unlike a
    // file, it is not compressed.
    if (length) Com_CopyBytes(script->buffer, ptr, length);
    script->buffer[length] = 0;
    return script;
}

void Script_Free(LexScript *script) {
    if (!script) return;
    // The table goes first, because its pointer is stored in the block freed next. The text needs
    // no call of its own, since it lies in the same block as the struct.
    BotMem_Free(script->punctuationtable);
    BotMem_Free(script);
}

void Script_SetFlags(LexScript *script, int flags) { script->flags = flags; }

int Script_GetFlags(LexScript *script) { return script->flags; }

// Goes back to the state just after loading, dropping a pushed-back token. Flags and the
// punctuation table are kept.
void Script_Rewind(LexScript *script) {
    script->script_p = script->buffer;
    script->lastscript_p = script->buffer;
    script->whitespace_p = nullptr;
    script->endwhitespace_p = nullptr;
    script->tokenavailable = 0;
    script->line = 1;
    script->lastline = 1;
    Com_FillBytes(&script->token, 0, sizeof(script->token));
}

int Script_AtEnd(LexScript *script) {
    // Compressed file texts end at their terminating zero, before the length read.
    return script->script_p >= script->end_p || !*script->script_p;
}

// lastline is the line count from before the white space of the last token read from the text. The
// result therefore covers the newlines skipped ahead of that token and those passed while reading
// it.
int Script_LinesCrossed(LexScript *script) { return script->line - script->lastline; }

// ---------------------------------------------------------------- white space

static int Script_SkipWhiteSpace(LexScript *script) {
    for (;;) {
        while (*script->script_p <= ' ') {   // signed: bytes 0x80 to 0xFF are white space too
            if (!*script->script_p) return 0;
            if (*script->script_p == '\n') script->line++;
            script->script_p++;
        }
        if (script->script_p[0] == '/' && script->script_p[1] == '/') {
            while (*script->script_p && *script->script_p != '\n') script->script_p++;
            // The scan stops on the newline without passing it, so the loop above counts that
            // line. Passing it here would make the line number fall behind.
            if (!*script->script_p) return 0;
            continue;
        }
        if (script->script_p[0] == '/' && script->script_p[1] == '*') {
            script->script_p += 2;
            while (*script->script_p && !(script->script_p[0] == '*' && script->script_p[1] == '/')) {
                if (*script->script_p == '\n') script->line++;
                script->script_p++;
            }
            // An unclosed block comment runs to the end of the text and is treated as the end,
            // with no message.
            if (!*script->script_p) return 0;
            script->script_p += 2;
            continue;
        }
        return 1;
    }
}

// ---------------------------------------------------------------- strings and literals

static int Script_DigitValue(char c) {
    // Shared by hex escapes and hex numbers. It accepts letters beyond F, so a caller wanting
    // strict hex must filter first, as Script_ReadNumber does.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

// At a backslash; leaves the position after the sequence.
static void Script_ReadEscape(LexScript *script, char *ch) {
    script->script_p++;
    int value;
    char c = *script->script_p;
    switch (c) {
    case '\\': value = '\\'; break;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'v': value = '\v'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'a': value = 7; break;
    case '\'': value = '\''; break;
    case '"': value = '"'; break;
    case '?': value = '?'; break;
    case 'x':
        // Every letter counts as a digit here (10 to 35), not only A to F.
        value = 0;
        for (script->script_p++;; script->script_p++) {
            int digit = Script_DigitValue(*script->script_p);
            if (digit < 0) break;
            if (value <= 255) value = value * 16 + digit;   // saturates above 255
        }
        // The loop stops one past the last digit. Stepping back lets the common step below the
        // switch finish all sequences alike: "\x41" gives 4 * 16 + 1 = 65, with the position just
        // after the 1.
        script->script_p--;
        break;
    default:
        if (c >= '0' && c <= '9') {
            value = 0;   // decimal, not octal
            // "\065" is 65 and not 53 as it would be in C. In "\300" the value reaches 300 and is
            // later cut to 255 with a warning.
            for (; *script->script_p >= '0' && *script->script_p <= '9'; script->script_p++) {
                if (value <= 255) value = value * 10 + (*script->script_p - '0');
            }
            script->script_p--;
            break;
        }
        Script_Error(script, "unknown escape char");
        *ch = 0;
        return;   // the character is read again as an ordinary one
    }
    script->script_p++;
    if (value > 255) {
        Script_Warning(script, "too large value in escape character");
        value = 255;
    }
    *ch = (char)value;
}

// Reads a string or a literal, depending on the quote passed in. The quotes stay in token->string,
// so a quoted "{" never compares equal to the punctuation {.
static int Script_ReadQuoted(LexScript *script, PrecompToken *token, char quote) {
    int len = 0;
    token->string[len++] = *script->script_p++;
    for (;;) {
        // Leaves room for the closing quote and the terminating zero, which are written after the
        // loop without another test. Each pass adds at most one character, so one test per pass is
        // enough.
        if (len >= MAX_TOKEN - 2) {
            Script_Error(script, "string longer than MAX_TOKEN = %d", MAX_TOKEN);
            return 0;
        }
        char c = *script->script_p;
        if (c == '\\' && !(script->flags & SCFL_NOSTRINGESCAPECHARS)) {
            Script_ReadEscape(script, &token->string[len]);
            len++;
        } else if (c == quote) {
            script->script_p++;
            if (script->flags & SCFL_NOSTRINGWHITESPACES) break;
            char *afterQuote = script->script_p;
            int lineAtQuote = script->line;
            // Looks past white space and comments for another part to join: "ab" "cd" becomes the
            // single token "abcd". If none follows, position and line are put back, so that the
            // skipped newlines are counted for the next token and show up in its linescrossed.
            if (!Script_SkipWhiteSpace(script) || *script->script_p != quote) {
                script->script_p = afterQuote;
                script->line = lineAtQuote;
                break;
            }
            script->script_p++;   // the next part continues this token
        } else {
            if (!c) {
                token->string[len] = 0;
                Script_Error(script, "missing trailing quote");
                return 0;
            }
            if (c == '\n') {
                token->string[len] = 0;
                Script_Error(script, "newline inside string %s", token->string);
                return 0;
            }
            token->string[len++] = *script->script_p++;
        }
    }
    token->string[len++] = quote;
    token->string[len] = 0;
    // For strings and literals read here the subtype is the length with both quotes, so "ab" gives
    // 4.
    token->subtype = len;
    return 1;
}

// ---------------------------------------------------------------- names, numbers, punctuation

static int Script_IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A digit is accepted at any place, yet no name read through Script_ReadToken starts with one,
// because digits are sent to Script_ReadNumber first.
static int Script_ReadName(LexScript *script, PrecompToken *token) {
    int len = 0;
    token->type = TT_NAME;
    while (Script_IsNameChar(*script->script_p)) {
        // One byte stays free for the terminating zero. A longer name is an error and is not cut,
        // since a cut name could equal a different one.
        if (len >= MAX_TOKEN - 1) {
            Script_Error(script, "name longer than MAX_TOKEN = %d", MAX_TOKEN);
            return 0;
        }
        token->string[len++] = *script->script_p++;
    }
    token->string[len] = 0;
    token->subtype = len;
    return 1;
}

static void Script_NumberValue(const char *string, int subtype, unsigned int *intvalue, double *floatvalue) {
    *intvalue = 0;
    *floatvalue = 0;
    // Tested before the number bases, because "0.5" carries TT_OCTAL as well as TT_FLOAT and must
    // be read as decimal. For "3.25" the value grows as 3, then 3 + 2 * 0.1, then 3.2 + 5 * 0.01,
    // and the integer value is 3.
    if (subtype & TT_FLOAT) {
        double fraction = 0;   // worth of the next fractional digit, 0 before the point
        for (; *string; string++) {
            if (*string == '.') {
                if (fraction != 0) return;   // a second point: the integer value stays 0
                fraction = 1;
                continue;
            }
            if (fraction == 0) {
                *floatvalue = *floatvalue * 10.0 + (*string - '0');
            } else {
                fraction /= 10.0;
                *floatvalue += (*string - '0') * fraction;
            }
        }
        // Conversions of values outside the integer range are undefined: saturate.
        *intvalue = *floatvalue >= 4294967295.0 ? 0xFFFFFFFFu : (unsigned int)*floatvalue;
        return;
    }
    // Unsigned arithmetic wraps on overflow instead of being undefined, so the decimal 4294967296
    // comes out as 0.
    unsigned int value = 0;
    if (subtype & TT_DECIMAL) {
        for (; *string; string++) value = value * 10u + (unsigned int)(*string - '0');
    } else if (subtype & TT_HEX) {
        // Starts after the "0x". The digits are those let through by Script_ReadNumber, so
        // Script_DigitValue cannot return -1 here: "0x1F" gives 1 * 16 + 15 = 31.
        for (string += 2; *string; string++) value = value * 16u + (unsigned int)Script_DigitValue(*string);
    } else if (subtype & TT_OCTAL) {
        // Skips the leading zero, so "017" gives 1 * 8 + 7 = 15. A plain "0" also comes here,
        // finds no further digits and stays 0.
        for (string += 1; *string; string++) value = value * 8u + (unsigned int)(*string - '0');
    } else if (subtype & TT_BINARY) {
        for (string += 2; *string; string++) value = value * 2u + (unsigned int)(*string - '0');
    }
    *intvalue = value;
    *floatvalue = (double)value;
}

// Takes no sign: a minus is a punctuation token of its own, which Script_ReadSignedFloat and
// Script_ReadSignedInt combine with the number.
static int Script_ReadNumber(LexScript *script, PrecompToken *token) {
    int len = 0;
    char *p = script->script_p;
    token->type = TT_NUMBER;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        token->string[len++] = *script->script_p++;
        token->string[len++] = *script->script_p++;
        for (char c = *script->script_p; (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
             c = *script->script_p) {
            if (len >= MAX_TOKEN - 1) {
                Script_Error(script, "hexadecimal number longer than MAX_TOKEN = %d", MAX_TOKEN);
                return 0;
            }
            token->string[len++] = *script->script_p++;
        }
        token->subtype = TT_HEX;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        token->string[len++] = *script->script_p++;
        token->string[len++] = *script->script_p++;
        while (*script->script_p == '0' || *script->script_p == '1') {
            if (len >= MAX_TOKEN - 1) {
                Script_Error(script, "binary number longer than MAX_TOKEN = %d", MAX_TOKEN);
                return 0;
            }
            token->string[len++] = *script->script_p++;
        }
        token->subtype = TT_BINARY;
    } else {
        int octal = p[0] == '0';
        int dot = 0;
        for (char c = *script->script_p; (c >= '0' && c <= '9') || c == '.'; c = *script->script_p) {
            if (c == '.') dot = 1;
            // A leading zero means octal until a digit 8 or 9 shows up, so "017" is octal while
            // "018" is decimal 18.
            if (c == '8' || c == '9') octal = 0;
            if (len >= MAX_TOKEN - 1) {
                Script_Error(script, "number longer than MAX_TOKEN = %d", MAX_TOKEN);
                return 0;
            }
            token->string[len++] = *script->script_p++;
        }
        token->subtype = (octal ? TT_OCTAL : TT_DECIMAL) | (dot ? TT_FLOAT : 0);
    }
    token->string[len] = 0;
    // Takes up to two suffix letters in either order, each kind once, and no unsigned suffix after
    // a float. "10ul" gets both bits, while in "10ll" the second l is left in the text for the
    // next token. The letters are not added to token->string, which Script_NumberValue expects to
    // hold just the digits, prefix and point.
    for (int i = 0; i < 2; i++) {
        char c = *script->script_p;
        if ((c == 'l' || c == 'L') && !(token->subtype & TT_LONG)) {
            token->subtype |= TT_LONG;
        } else if ((c == 'u' || c == 'U') && !(token->subtype & (TT_UNSIGNED | TT_FLOAT))) {
            token->subtype |= TT_UNSIGNED;
        } else {
            break;
        }
        script->script_p++;
    }
    Script_NumberValue(token->string, token->subtype, &token->intvalue, &token->floatvalue);
    // Set after the value is worked out. It marks any number without a point, whatever its base,
    // so a caller can ask for an integer without naming a base.
    if (!(token->subtype & TT_FLOAT)) token->subtype |= TT_INTEGER;
    return 1;
}

static int Script_ReadPunctuation(LexScript *script, PrecompToken *token) {
    for (Punctuation *p = script->punctuationtable[(unsigned char)*script->script_p]; p; p = p->next) {
        int len = (int)strlen(p->p);
        // The first match is the longest one, thanks to the order made by
        // Script_SetPunctuationTable. Returning 0 without a message leaves the error to
        // Script_ReadToken.
        if (script->script_p + len <= script->end_p && !strncmp(script->script_p, p->p, len)) {
            Com_CopyBytes(token->string, p->p, len + 1);
            script->script_p += len;
            token->type = TT_PUNCTUATION;
            token->subtype = p->n;
            return 1;
        }
    }
    return 0;
}

static int Script_ReadPrimitive(LexScript *script, PrecompToken *token) {
    int len = 0;
    // Runs to white space or a semicolon, so punctuation and even "//" inside the run become part
    // of the token. The type is not set here and stays 0 from the clearing in Script_ReadToken.
    while (*script->script_p > ' ' && *script->script_p != ';') {
        if (len >= MAX_TOKEN - 1) {
            Script_Error(script, "primitive token longer than MAX_TOKEN = %d", MAX_TOKEN);
            return 0;
        }
        token->string[len++] = *script->script_p++;
    }
    if (!len) token->string[len++] = *script->script_p++;   // a lone ';' is a token, not a stall
    token->string[len] = 0;
    return 1;
}

// ---------------------------------------------------------------- reading

int Script_ReadToken(LexScript *script, PrecompToken *token) {
    if (script->tokenavailable) {
        // The pushed-back copy is handed out with lastscript_p and lastline untouched. They still
        // describe the last read from the text, so a Check call that does not match goes back to
        // the start of that token.
        script->tokenavailable = 0;
        Com_CopyBytes(token, &script->token, sizeof(PrecompToken));
        return 1;
    }
    // Saved before the white space is skipped. Going back to this point makes the next read pass
    // the same blanks again and find the same token.
    script->lastscript_p = script->script_p;
    script->lastline = script->line;
    Com_FillBytes(token, 0, sizeof(PrecompToken));
    script->whitespace_p = script->script_p;
    token->whitespace_p = script->script_p;
    if (!Script_SkipWhiteSpace(script)) return 0;
    script->endwhitespace_p = script->script_p;
    token->endwhitespace_p = script->script_p;
    token->line = script->line;
    // Newlines skipped between the previous token and this one: 0 means both stand on the same
    // line, 2 that there is one empty line between them.
    token->linescrossed = script->line - script->lastline;

    char c = *script->script_p;
    int ok;
    if (c == '"') {
        token->type = TT_STRING;
        ok = Script_ReadQuoted(script, token, '"');
    } else if (c == '\'') {
        token->type = TT_LITERAL;
        ok = Script_ReadQuoted(script, token, '\'');
    } else if ((c >= '0' && c <= '9') || (c == '.' && script->script_p[1] >= '0' && script->script_p[1] <= '9')) {
        // The look at the second character separates ".5", a number, from a lone "." or "...",
        // which are punctuation.
        ok = Script_ReadNumber(script, token);
    } else if (script->flags & SCFL_PRIMITIVE) {
        // Comes after the quote and digit tests, so strings, literals and numbers are read the
        // usual way in primitive mode too. Names and punctuation are what it replaces.
        ok = Script_ReadPrimitive(script, token);
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        ok = Script_ReadName(script, token);
    } else if (Script_ReadPunctuation(script, token)) {
        ok = 1;
    } else {
        Script_Error(script, "can't read token");
        return 0;
    }
    if (!ok) return 0;
    // Done after a successful read alone, so a failed one leaves the earlier token in the
    // push-back slot.
    Com_CopyBytes(&script->token, token, sizeof(PrecompToken));
    return 1;
}

int Script_ExpectTokenString(LexScript *script, const char *string) {
    PrecompToken token;
    if (!Script_ReadToken(script, &token)) {
        Script_Error(script, "couldn't find expected %s", string);
        return 0;
    }
    // Compares the text and not the type, so names, punctuation and numbers can all be expected
    // this way. The token is used up even when it does not match.
    if (strcmp(token.string, string)) {
        Script_Error(script, "expected %s, found %s", string, token.string);
        return 0;
    }
    return 1;
}

static const char *Script_TypeName(int type) {
    static const char *const names[] = {"", "string", "literal", "number", "name", "punctuation"};
    // Types outside 1 to 5, such as the 0 of a primitive token, give an empty name instead of an
    // index outside the array.
    return type >= 1 && type <= 5 ? names[type] : "";
}

// Checks a token already read against a type and subtype; prints what is wrong.
static int Script_TokenMatches(LexScript *script, int type, int subtype, const PrecompToken *token, int report) {
    if (token->type != type) {
        if (report) Script_Error(script, "expected a %s, found %s", Script_TypeName(type), token->string);
        return 0;
    }
    if (type == TT_NUMBER) {
        // All requested bits must be present and further ones are allowed. Asking for TT_INTEGER
        // accepts "10", "0x1F" and "017", and asking for 0 accepts any number.
        if ((token->subtype & subtype) != subtype) {
            if (report) {
                char kind[64] = "";
                // The base names replace each other, while the properties below are appended:
                // TT_DECIMAL with TT_INTEGER prints "decimal integer".
                if (subtype & TT_DECIMAL) K_strncpyz(kind, "decimal", sizeof(kind));
                if (subtype & TT_HEX) K_strncpyz(kind, "hex", sizeof(kind));
                if (subtype & TT_OCTAL) K_strncpyz(kind, "octal", sizeof(kind));
                if (subtype & TT_BINARY) K_strncpyz(kind, "binary", sizeof(kind));
                if (subtype & TT_LONG) K_strcat(kind, sizeof(kind), " long");
                if (subtype & TT_UNSIGNED) K_strcat(kind, sizeof(kind), " unsigned");
                if (subtype & TT_FLOAT) K_strcat(kind, sizeof(kind), " float");
                if (subtype & TT_INTEGER) K_strcat(kind, sizeof(kind), " integer");
                Script_Error(script, "expected %s, found %s", kind, token->string);
            }
            return 0;
        }
    } else if (type == TT_PUNCTUATION) {
        if (subtype < 0) {
            if (report) Script_Error(script, "BUG: wrong punctuation subtype");
            return 0;
        }
        // Punctuation needs the exact number, unlike the bit test for numbers. Strings, literals
        // and names are matched by type alone and their subtype is ignored.
        if (token->subtype != subtype) {
            if (report) {
                Script_Error(script, "expected %s, found %s", Script_PunctuationByNumber(script, subtype),
                             token->string);
            }
            return 0;
        }
    }
    return 1;
}

int Script_ExpectTokenType(LexScript *script, int type, int subtype, PrecompToken *token) {
    if (!Script_ReadToken(script, token)) {
        Script_Error(script, "couldn't read expected token");
        return 0;
    }
    return Script_TokenMatches(script, type, subtype, token, 1);
}

int Script_ExpectAnyToken(LexScript *script, PrecompToken *token) {
    if (!Script_ReadToken(script, token)) {
        Script_Error(script, "couldn't read expected token");
        return 0;
    }
    return 1;
}

int Script_CheckTokenString(LexScript *script, const char *string) {
    PrecompToken token;
    if (!Script_ReadToken(script, &token)) return 0;
    // On a match the token is used up, but it stays in script->token, so Script_UnreadLastToken
    // can still bring it back.
    if (!strcmp(token.string, string)) return 1;
    script->script_p = script->lastscript_p;   // the line count is not rewound
    return 0;
}

int Script_CheckTokenType(LexScript *script, int type, int subtype, PrecompToken *token) {
    // Reads into a local token, so the caller's one is left as it was unless the type and subtype
    // match.
    PrecompToken tok;
    if (!Script_ReadToken(script, &tok)) return 0;
    if (Script_TokenMatches(script, type, subtype, &tok, 0)) {
        Com_CopyBytes(token, &tok, sizeof(PrecompToken));
        return 1;
    }
    // Restores the position and not tokenavailable: a token that came from the push-back is read
    // from the text again.
    script->script_p = script->lastscript_p;
    return 0;
}

int Script_SkipUntilString(LexScript *script, const char *string) {
    PrecompToken token;
    // The matching token is used up, and the next read returns what follows it. The search works
    // on whole tokens, so "end" is not found inside "bend".
    while (Script_ReadToken(script, &token)) {
        if (!strcmp(token.string, string)) return 1;
    }
    return 0;
}

int Script_SkipTo(LexScript *script, const char *string) {
    size_t len = strlen(string);
    for (;;) {
        if (!Script_SkipWhiteSpace(script)) return 0;
        // Compares raw characters, not tokens, so "end" is found inside "bend" or within a quoted
        // string, though not within a comment. The position stays on the match and the next read
        // starts with it.
        if (!strncmp(script->script_p, string, len)) return 1;
        script->script_p++;
    }
}

// Reads straight from the text without looking at tokenavailable, so a pushed-back token is
// neither returned nor dropped.
int Script_ReadCharLiteral(LexScript *script, PrecompToken *token) {
    Com_FillBytes(token, 0, sizeof(PrecompToken));
    if (!Script_SkipWhiteSpace(script)) return 0;
    if (*script->script_p != '\'') {
        Script_Error(script, "can't read token");
        return 0;
    }
    token->string[0] = *script->script_p++;
    if (!*script->script_p) {
        Script_Error(script, "end of file before trailing '");
        return 0;
    }
    if (*script->script_p == '\\' && !(script->flags & SCFL_NOSTRINGESCAPECHARS)) {
        Script_ReadEscape(script, &token->string[1]);
    } else {
        token->string[1] = *script->script_p++;
    }
    if (*script->script_p != '\'') {
        // Surplus characters cost a warning and not the token: 'abc' yields 'a'. The skip also
        // stops at a newline, so an unclosed literal does not swallow the following lines.
        Script_Warning(script, "too many characters in literal, ignored");
        while (*script->script_p && *script->script_p != '\'' && *script->script_p != '\n') script->script_p++;
    }
    if (*script->script_p == '\'') script->script_p++;
    token->string[2] = '\'';
    token->type = TT_LITERAL;
    // Here the subtype is the character code, 65 for 'A', whereas Script_ReadToken stores the
    // length 3 for the same text. The cast keeps codes above 127 positive.
    token->subtype = (unsigned char)token->string[1];
    Com_CopyBytes(&script->token, token, sizeof(PrecompToken));
    return 1;
}

// There is a single slot, so calling this twice gives the token back once. It must follow a
// successful read, because it returns whatever script->token holds.
void Script_UnreadLastToken(LexScript *script) { script->tokenavailable = 1; }

// Puts back a token supplied by the caller, replacing the one in the slot. The position in the
// text does not change, so the token is returned ahead of the text that follows.
void Script_UnreadToken(LexScript *script, const PrecompToken *token) {
    Com_CopyBytes(&script->token, token, sizeof(PrecompToken));
    script->tokenavailable = 1;
}

char Script_NextWhiteSpaceChar(LexScript *script) {
    // Hands out the skipped text before the last token one character per call, comments included,
    // and 0 once it is used up. It advances whitespace_p in the script, while the copy in the
    // token keeps the start.
    if (script->whitespace_p && script->whitespace_p < script->endwhitespace_p) return *script->whitespace_p++;
    return 0;
}

void Script_StripDoubleQuotes(char *string) {
    // The length counted with the leading quote equals the remaining characters plus the
    // terminating zero, so the zero moves along. The ranges overlap, hence memmove. Each end is
    // tested on its own, so a string with one quote loses just that one.
    if (*string == '"') memmove(string, string + 1, strlen(string));
    size_t len = strlen(string);
    if (len && string[len - 1] == '"') string[len - 1] = 0;
}

void Script_StripSingleQuotes(char *string) {
    if (*string == '\'') memmove(string, string + 1, strlen(string));
    size_t len = strlen(string);
    if (len && string[len - 1] == '\'') string[len - 1] = 0;
}

double Script_ReadSignedFloat(LexScript *script) {
    PrecompToken token;
    double sign = 1.0;
    if (!Script_ExpectAnyToken(script, &token)) return 0;
    if (!strcmp(token.string, "-")) {
        sign = -1.0;
        // Subtype 0 accepts any number after the minus, so "-3" works as well as "-3.5". A failure
        // returns 0, which the caller cannot tell from a real zero.
        if (!Script_ExpectTokenType(script, TT_NUMBER, 0, &token)) return 0;
    } else if (token.type != TT_NUMBER) {
        Script_Error(script, "expected float value, found %s\n", token.string);
        return 0;
    }
    return sign * token.floatvalue;
}

int Script_ReadSignedInt(LexScript *script) {
    PrecompToken token;
    int sign = 1;
    if (!Script_ExpectAnyToken(script, &token)) return 0;
    if (!strcmp(token.string, "-")) {
        sign = -1;
        if (!Script_ExpectTokenType(script, TT_NUMBER, TT_INTEGER, &token)) return 0;
    } else if (token.type != TT_NUMBER || token.subtype == TT_FLOAT) {
        Script_Error(script, "expected integer value, found %s\n", token.string);
        return 0;
    }
    // Multiplying as unsigned avoids signed overflow: for "-5", 0xFFFFFFFF * 5 wraps to
    // 0xFFFFFFFB, which converts to -5. It also lets "-2147483648" through, whose digits alone do
    // not fit an int.
    return (int)((unsigned int)sign * token.intvalue);
}
