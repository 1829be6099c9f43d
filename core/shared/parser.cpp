// Script tokenizer for shader scripts, bot scripts, entity strings and other text data.
#include "core/shared/shared.h"

#include <string.h>

int com_parseLine;

static char com_token[MAX_TOKEN_CHARS];

// Signed on purpose: bytes 128..255 count as white space, like the control characters.
static inline bool IsBlank(char c) { return (signed char)c <= ' '; }

const char *Com_ParseToken(const char **cursor, int allowLineBreaks) {
    com_token[0] = 0;
    const char *data = *cursor;
    if (!data) return com_token;

    bool sawLineBreak = false;
    for (;;) {
        while (*data && IsBlank(*data)) {
            if (*data == '\n') {
                sawLineBreak = true;
                com_parseLine++;
            }
            data++;
        }
        if (!*data) {
            *cursor = nullptr;
            return com_token;
        }
        if (sawLineBreak && !allowLineBreaks) {
            *cursor = data;
            return com_token;
        }

        if (data[0] == '/' && data[1] == '/') {
            data += 2;
            while (*data && *data != '\n') data++;
            continue;
        }
        if (data[0] == '/' && data[1] == '*') {
            data += 2;
            while (*data && !(data[0] == '*' && data[1] == '/')) {
                if (*data == '\n') com_parseLine++;
                data++;
            }
            if (*data) data += 2;
            continue;
        }
        break;
    }

    int len = 0;
    if (*data == '"') {
        data++;
        while (*data && *data != '"') {
            if (*data == '\n') com_parseLine++;
            if (len < MAX_TOKEN_CHARS - 1) com_token[len++] = *data;
            data++;
        }
        if (*data == '"') data++;
        com_token[len] = 0;
        *cursor = data;
        return com_token;
    }

    // The terminator counts as blank. 1024 characters or more: the whole word is dropped.
    while (!IsBlank(*data) && len < MAX_TOKEN_CHARS - 1) com_token[len++] = *data++;
    if (!IsBlank(*data)) {
        while (!IsBlank(*data)) data++;
        len = 0;
    }
    com_token[len] = 0;
    *cursor = data;
    return com_token;
}

const char *Com_ParseNext(const char **cursor) { return Com_ParseToken(cursor, 1); }

void Com_SkipBracedSection(const char **cursor) {
    int depth = 0;
    do {
        const char *token = Com_ParseToken(cursor, 1);
        if (token[0] == '{' && token[1] == 0)
            depth++;
        else if (token[0] == '}' && token[1] == 0)
            depth--;
    } while (depth && *cursor);
}

void Com_SkipRestOfLine(const char **cursor) {
    const char *p = *cursor;
    if (!p) return;
    while (*p) {
        if (*p++ == '\n') {
            com_parseLine++;
            break;
        }
    }
    *cursor = p;
}

// Not a separator, quote, comment start or the terminator: one table look-up per byte.
struct PlainScriptChars {
    bool plain[256];
    constexpr PlainScriptChars() : plain() {
        for (int c = 0; c < 256; c++)
            plain[c] = c != 0 && c != '/' && c != '"' && c != '\n' && c != '\r' && c != ' ' && c != '\t';
    }
};
static constexpr PlainScriptChars plainScriptChars;
static inline bool IsPlainScriptChar(char c) { return plainScriptChars.plain[(unsigned char)c]; }

// The output never runs ahead of the input, so out may be the text itself.
int Com_CompressScriptInto(char *out, const char *in) {
    char *const start = out;
    bool pendingBlank = false, pendingNewline = false;

    while (*in) {
        char c = *in;
        if (c == '/' && in[1] == '/') {
            while (*in && *in != '\n') in++;
        } else if (c == '/' && in[1] == '*') {
            in += 2;
            while (*in && !(in[0] == '*' && in[1] == '/')) in++;
            if (*in) in += 2;
        } else if (c == '\n' || c == '\r') {
            pendingNewline = true;
            in++;
        } else if (c == ' ' || c == '\t') {
            pendingBlank = true;
            in++;
        } else {
            // Separators are written only once a following character proves they are inner.
            if (pendingNewline) {
                *out++ = '\n';
            } else if (pendingBlank) {
                *out++ = ' ';
            }
            pendingNewline = pendingBlank = false;

            if (c == '"') {
                *out++ = *in++;
                while (*in && *in != '"') *out++ = *in++;
                if (*in == '"') *out++ = *in++;
            } else {
                // a run of plain characters needs none of the tests above
                *out++ = *in++;
                while (IsPlainScriptChar(*in)) *out++ = *in++;
            }
        }
    }
    *out = 0;
    return (int)(out - start);
}

int Com_CompressScript(char *text) { return Com_CompressScriptInto(text, text); }
