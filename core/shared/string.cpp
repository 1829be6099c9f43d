// Bounded string copies, comparisons, formatting, colour codes, paths and wildcards.
#include "core/shared/shared.h"

#include <stdio.h>
#include <string.h>

// Copies, cuts, compares and matches zero-terminated text without keeping state between calls,
// except for the two static buffers of Com_FormatTemp. K_strncpyz is the base of the bounded
// writers: K_strcat and Com_sprintf work out the room and hand it the copy, so they share its
// truncation and its fatal errors. The matchers are layered too: Com_MatchPathPattern evens out
// the separators in local copies, and Com_MatchPattern then consumes pattern and name side by
// side, calling Com_FindSubstring after a star.
void K_strncpyz(char *dest, const char *src, int destsize) {
    if (!dest) Com_RaiseError(ERROR_FATAL, "K_strncpyz: NULL dest");
    if (!src) Com_RaiseError(ERROR_FATAL, "K_strncpyz: NULL src");
    if (destsize < 1) Com_RaiseError(ERROR_FATAL, "K_strncpyz: destsize < 1");

    // strncpy semantics on purpose: the tail is zero-filled, so buffers sent
    // as a whole never carry stale bytes.
    strncpy(dest, src, destsize - 1);
    dest[destsize - 1] = 0;
}

void K_strcat(char *dest, int size, const char *src) {
    int len = (int)strlen(dest);
    if (len >= size) Com_RaiseError(ERROR_FATAL, "K_strcat: already overflowed");
    // At least one byte is left here, so the copy can always terminate. Text that does not fit is
    // cut silently: with size 8 and "abcde" in dest, appending "xyz" has 3 bytes of room and gives
    // "abcdexy".
    K_strncpyz(dest + len, src, size - len);
}

// The one walk of both bounded compares: at most n characters, up to the end of either.
static inline int CompareBounded(const char *a, const char *b, int n, bool fold) {
    // A null string sorts before any other, and two nulls are equal.
    if (!a) return b ? -1 : 0;
    if (!b) return 1;

    int c1, c2;
    do {
        // the count first: nothing past the n characters is read
        if (n-- <= 0) return 0;
        c1 = (signed char)*a++;
        c2 = (signed char)*b++;
        if (c1 != c2) {
            // Folding waits until the raw characters differ, so equal ones cost a single test.
            if (fold) {
                c1 = K_ToUpper(c1);
                c2 = K_ToUpper(c2);
            }
            if (c1 != c2) return c1 < c2 ? -1 : 1;
        }
    } while (c1);
    return 0;
}

int K_stricmpn(const char *a, const char *b, int n) { return CompareBounded(a, b, n, true); }

// Unlike K_stricmpn, a null on either side gives -1, even when both are null.
int K_stricmp(const char *a, const char *b) { return (a && b) ? K_stricmpn(a, b, 99999) : -1; }

int K_strncmp(const char *a, const char *b, int n) { return CompareBounded(a, b, n, false); }

char *K_strlwr(char *s) {
    for (char *p = s; *p; p++) *p = (char)K_ToLower(*p);
    return s;
}

char *K_strrchr(const char *s, char c) {
    const char *found = nullptr;
    for (;; s++) {
        // Tested before the end check, so searching for 0 finds the terminator instead of
        // returning null.
        if (*s == c) found = s;
        if (!*s) break;
    }
    return (char *)found;
}

// Counts characters without the two-byte colour codes. A caret before another caret, or at the
// end, is ordinary text: "^1ab" gives 2, "a^^" gives 3.
int K_VisibleLength(const char *s) {
    if (!s) return 0;
    int len = 0;
    while (*s) {
        if (K_IsColorString(s)) {
            s += 2;
            continue;
        }
        s++;
        len++;
    }
    return len;
}

// Works in place: d never gets ahead of p, so no unread character is overwritten. Besides colour
// codes it drops everything outside printable ASCII, 32 to 126.
char *K_StripColors(char *s) {
    char *d = s;
    const char *p = s;
    while (*p) {
        if (K_IsColorString(p)) {
            p += 2;
            continue;
        }
        if (*p >= 32 && *p <= 126) *d++ = *p;
        p++;
    }
    *d = 0;
    return s;
}

char *K_StripControlChars(char *s) {
    char *d = s;
    for (const char *p = s; *p; p++) {
        // Unsigned, so that bytes from 128 up are not taken for values below 32 and stay in the
        // text.
        unsigned char c = (unsigned char)*p;
        if (c < 32 || c == 127) continue;
        *d++ = *p;
    }
    *d = 0;
    return s;
}

void Com_sprintf(char *dest, int size, const char *fmt, ...) {
    // The text is formatted here first, so dest may itself be one of the arguments. A result that
    // exceeds size is reported and cut; one that exceeds this buffer is fatal.
    char bigbuffer[32000];
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(bigbuffer, sizeof(bigbuffer), fmt, ap);
    va_end(ap);

    if (len < 0) len = 0;   // encoding error: keep whatever was produced, which vsnprintf terminated
    if (len >= (int)sizeof(bigbuffer)) Com_RaiseError(ERROR_FATAL, "Com_sprintf: overflowed bigbuffer");
    if (len >= size) Com_ConsolePrint("Com_sprintf: overflow of %i in %i\n", len, size);
    K_strncpyz(dest, bigbuffer, size);
}

char *Com_FormatTemp(const char *fmt, ...) {
    static char buffers[2][32000];
    static int index;

    // Two buffers take turns, so two results can be used in one expression. The third call
    // overwrites the first result; keep a copy of anything needed longer.
    char *buf = buffers[index & 1];
    index++;

    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buffers[0]), fmt, ap);
    va_end(ap);
    return buf;
}

const char *Com_FileNamePart(const char *path) {
    const char *last = path;
    for (const char *p = path; *p; p++) {
        if (*p == '/') last = p + 1;
    }
    return last;
}

void Com_RemoveExtension(const char *in, char *out, int outSize) {
    if (outSize < 1) return;
    int i = 0;
    // Stops at the first dot, so "a.b.c" becomes "a". Since each character is written at the index
    // it was read from, in and out may be the same buffer.
    while (in[i] && in[i] != '.' && i < outSize - 1) {
        out[i] = in[i];
        i++;
    }
    out[i] = 0;
}

int Com_AddDefaultExtension(char *path, int size, const char *extension) {
    int len = (int)strlen(path);
    if (len > 0) {
        // Only the last component counts; the first character is never taken
        // as an extension dot (".cfg" alone is a name, not an extension).
        const char *src = path + len - 1;
        while (*src != '/' && src != path) {
            if (*src == '.') return 1;
            src--;
        }
    }
    // Cut, the name would be another file's: it is left as it is and refused.
    int extensionLength = (int)strlen(extension);
    // The terminator needs a byte as well: with size 64 and ".cfg", a path of 59 characters fits
    // and one of 60 is refused.
    if (len + extensionLength >= size) return 0;
    memcpy(path + len, extension, extensionLength + 1);
    return 1;
}

// Swaps the two low bytes and clears the rest, so 0x1234 gives 0x3412 and the result is never
// negative.
int SwapShort(int s) { return ((s & 0xff) << 8) | ((s >> 8) & 0xff); }

int Com_StringHash(const char *s, int n) {
    // Wrapping 32-bit arithmetic done unsigned; the final shifts are arithmetic.
    uint32_t h = 0;
    // The weight grows with the position, so the same letters in another order usually hash
    // differently. "ab" gives 97 * 119 + 98 * 120 = 23303, and the shifts below turn that into
    // 23303 ^ 22 ^ 0 = 23313. The result can be negative for other texts.
    for (int i = 0; i < n && s[i]; i++) h += (uint32_t)(int)(signed char)s[i] * (uint32_t)(i + 119);
    int32_t hs = (int32_t)h;
    return hs ^ (hs >> 10) ^ (hs >> 20);
}

static inline int MatchFold(int c, int caseSensitive) { return caseSensitive ? c : K_ToUpper(c); }

const char *Com_FindSubstring(const char *text, const char *part, int caseSensitive) {
    int textLen = (int)strlen(text);
    int partLen = (int)strlen(part);
    // An empty part matches at the start of text; a part longer than text never enters the loop
    // and gives null.
    for (int i = 0; i + partLen <= textLen; i++) {
        int j = 0;
        for (; j < partLen; j++) {
            if (MatchFold((signed char)text[i + j], caseSensitive) != MatchFold((signed char)part[j], caseSensitive))
                break;
        }
        if (j == partLen) return text + i;
    }
    return nullptr;
}

int Com_MatchPattern(const char *pattern, const char *name, int caseSensitive) {
    const char *p = pattern;
    while (*p) {
        if (*p == '*') {
            p++;
            char run[MAX_TOKEN_CHARS];
            int len = 0;
            // Collects the plain text after the star, up to the next wildcard. Its first
            // occurrence in name is taken, with no later retry at another one: "*.cfg" on "a.cfg"
            // finds ".cfg" at 1 and moves name to its end.
            while (*p && *p != '*' && *p != '?') {
                if (len < (int)sizeof(run) - 1) run[len++] = *p;
                p++;
            }
            run[len] = 0;
            if (len) {
                const char *found = Com_FindSubstring(name, run, caseSensitive);
                if (!found) return 0;
                name = found + len;
            }
            continue;
        }

        if (*p == '?') {
            p++;
            // At the end of name the question mark still passes, but name must not step over its
            // terminator.
            if (*name) name++;
            continue;
        }

        if (*p == '[') {
            if (p[1] == '[') p++;   // "[[": the second bracket opens the class
            p++;
            int c = MatchFold((signed char)*name, caseSensitive);
            int found = 0;
            while (*p && !found) {
                // A single bracket closes the class; a doubled one stands for the character
                // itself.
                if (p[0] == ']' && p[1] != ']') break;
                // A dash makes an inclusive range unless a closing bracket follows it: "[a-c]"
                // accepts b, while "[a-]" accepts a or the dash.
                if (p[1] == '-' && p[2] && (p[2] != ']' || p[3] == ']')) {
                    int lo = MatchFold((signed char)p[0], caseSensitive);
                    int hi = MatchFold((signed char)p[2], caseSensitive);
                    if (*name && c >= lo && c <= hi) found = 1;
                    p += 3;
                } else {
                    if (*name && c == MatchFold((signed char)p[0], caseSensitive)) found = 1;
                    p++;
                }
            }
            if (!found) return 0;
            while (*p && !(p[0] == ']' && p[1] != ']')) p++;
            if (!*p) return 1;   // unclosed class ends the pattern
            p++;
            // A class is only found with a character left in name, so this cannot pass the
            // terminator.
            name++;
            continue;
        }

        if (MatchFold((signed char)*p, caseSensitive) != MatchFold((signed char)*name, caseSensitive)) return 0;
        p++;
        name++;
    }
    return 1;
}

int Com_MatchPathPattern(const char *pattern, const char *path, int caseSensitive) {
    char p[MAX_KPATH], n[MAX_KPATH];
    // Both sides are cut to 63 characters before matching, and the caller's strings stay
    // unchanged.
    K_strncpyz(p, pattern, sizeof(p));
    K_strncpyz(n, path, sizeof(n));
    for (char *s = p; *s; s++) {
        if (*s == ':' || *s == '\\') *s = '/';
    }
    for (char *s = n; *s; s++) {
        if (*s == ':' || *s == '\\') *s = '/';
    }
    return Com_MatchPattern(p, n, caseSensitive);
}
