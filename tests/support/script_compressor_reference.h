// The script compressor's byte-at-a-time form, whose output the engine's must match byte
// for byte: "//" and "/*" comments removed, each separator run that another character
// follows folded into one blank (or one line feed when it holds a line break), quoted
// strings copied as they stand. out may be in; returns the new length.
#pragma once

inline int CompressScriptReference(char *out, const char *in) {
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
            if (pendingNewline)
                *out++ = '\n';
            else if (pendingBlank)
                *out++ = ' ';
            pendingNewline = pendingBlank = false;
            if (c == '"') {
                *out++ = *in++;
                while (*in && *in != '"') *out++ = *in++;
                if (*in == '"') *out++ = *in++;
            } else {
                *out++ = *in++;
                while (*in && *in != '/' && *in != '"' && *in != '\n' && *in != '\r' && *in != ' ' && *in != '\t')
                    *out++ = *in++;
            }
        }
    }
    *out = 0;
    return (int)(out - start);
}
