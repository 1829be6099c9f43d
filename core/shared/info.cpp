// Info strings: "\key\value" pairs for userinfo, serverinfo, systeminfo and configstrings.
#include "core/shared/shared.h"

#include <string.h>

const char *Info_ValueForKey(const char *info, const char *key) {
    // Two alternating results, so that two lookups can be compared directly.
    static char value[2][BIG_INFO_STRING];
    static int valueIndex;

    if (!info || !key) return "";
    if (strlen(info) >= BIG_INFO_STRING) Com_RaiseError(ERROR_DROP, "Info_ValueForKey: oversize infostring");

    valueIndex ^= 1;
    char *out = value[valueIndex];
    char pkey[BIG_INFO_STRING];

    const char *s = info;
    if (*s == '\\') s++;
    for (;;) {
        char *o = pkey;
        while (*s != '\\') {
            if (!*s) return "";
            *o++ = *s++;
        }
        *o = 0;
        s++;

        o = out;
        while (*s != '\\' && *s) *o++ = *s++;
        *o = 0;

        if (!K_stricmp(key, pkey)) return out;
        if (!*s) return "";
        s++;
    }
}

void Info_NextPair(const char **cursor, char *key, char *value) {
    const char *s = *cursor;
    key[0] = 0;
    value[0] = 0;
    if (*s == '\\') s++;

    char *o = key;
    while (*s != '\\') {
        if (!*s) {
            *o = 0;
            *cursor = s;
            return;
        }
        *o++ = *s++;
    }
    *o = 0;
    s++;

    o = value;
    while (*s != '\\' && *s) *o++ = *s++;
    *o = 0;
    *cursor = s;
}

static void RemoveKey(char *info, const char *key, int limit, const char *oversizeMessage) {
    if (strlen(info) >= (size_t)limit) Com_RaiseError(ERROR_DROP, "%s", oversizeMessage);
    if (strchr(key, '\\')) return;

    // Every pair the lookup could find goes: keys compare as they do when looked up, so
    // "IP" cannot outlive the removal of "ip".
    char pkey[BIG_INFO_STRING];
    char *s = info;
    for (;;) {
        char *start = s;
        if (*s == '\\') s++;
        char *o = pkey;
        while (*s != '\\') {
            if (!*s) return;
            *o++ = *s++;
        }
        *o = 0;
        s++;

        while (*s != '\\' && *s) s++;

        if (!K_stricmp(key, pkey)) {
            memmove(start, s, strlen(s) + 1);
            s = start;
            continue;
        }
        if (!*s) return;
    }
}

void Info_RemoveKey(char *info, const char *key) {
    RemoveKey(info, key, MAX_INFO_STRING, "Info_RemoveKey: oversize infostring");
}

void Info_RemoveKey_Big(char *info, const char *key) {
    RemoveKey(info, key, BIG_INFO_STRING, "Info_RemoveKey_Big: oversize infostring");
}

// Refuses the characters that would break the text form; prints why.
static bool ValidInfoText(const char *key, const char *value) {
    if (strchr(key, '\\') || strchr(value, '\\')) {
        Com_ConsolePrint("Can't use keys or values with a \\\n");
        return false;
    }
    if (strchr(key, ';') || strchr(value, ';')) {
        Com_ConsolePrint("Can't use keys or values with a semicolon\n");
        return false;
    }
    if (strchr(key, '"') || strchr(value, '"')) {
        Com_ConsolePrint("Can't use keys or values with a \"\n");
        return false;
    }
    return true;
}

static void SetValueForKey(char *info, const char *key, const char *value, bool big) {
    const int limit = big ? BIG_INFO_STRING : MAX_INFO_STRING;
    if (strlen(info) >= (size_t)limit) Com_RaiseError(ERROR_DROP, "Info_SetValueForKey: oversize infostring");
    if (!key) key = "";
    if (!value) value = "";
    if (!ValidInfoText(key, value)) return;

    if (big)
        Info_RemoveKey_Big(info, key);
    else
        Info_RemoveKey(info, key);
    if (!*value) return;

    // The pair is measured before it is formed, so an over-long key or value is
    // refused whole instead of being stored cut.
    size_t keyLen = strlen(key), valueLen = strlen(value);
    size_t pairLen = 2 + keyLen + valueLen;
    size_t infoLen = strlen(info);
    // Text read without its optional leading backslash needs one after a pair put in
    // front, or its first key would run into the new value.
    size_t separator = (!big && infoLen && info[0] != '\\') ? 1 : 0;
    if (pairLen + separator + infoLen > (size_t)(limit - 1)) {
        Com_ConsolePrint(big ? "BIG Info string length exceeded\n" : "Info string length exceeded\n");
        return;
    }

    char *pair;
    if (big) {
        pair = info + infoLen;
        pair[pairLen] = 0;
    } else {
        memmove(info + pairLen + separator, info, infoLen + 1);
        if (separator) info[pairLen] = '\\';
        pair = info;
    }
    pair[0] = '\\';
    memcpy(pair + 1, key, keyLen);
    pair[1 + keyLen] = '\\';
    memcpy(pair + 2 + keyLen, value, valueLen);
}

void Info_SetValueForKey(char *info, const char *key, const char *value) { SetValueForKey(info, key, value, false); }

void Info_SetValueForKey_Big(char *info, const char *key, const char *value) { SetValueForKey(info, key, value, true); }

void Info_SetValueForKeyMakingRoom(char *info, const char *key, const char *value) {
    if (strlen(info) >= MAX_INFO_STRING) Com_RaiseError(ERROR_DROP, "Info_SetValueForKey: oversize infostring");
    if (!key) key = "";
    if (!value) value = "";
    if (!ValidInfoText(key, value)) return;
    Info_RemoveKey(info, key);
    if (!*value) return;

    // Whole pairs are cut from the end until the new one fits in front; a pair that
    // could never fit is left to the ordinary refusal.
    const size_t pairLen = 2 + strlen(key) + strlen(value);
    if (pairLen > MAX_INFO_STRING - 1) {
        Info_SetValueForKey(info, key, value);
        return;
    }
    const size_t room = MAX_INFO_STRING - 1 - pairLen;
    const size_t separator = (info[0] && info[0] != '\\') ? 1 : 0;
    if (strlen(info) + separator <= room) {
        Info_SetValueForKey(info, key, value);
        return;
    }
    size_t keep = 0;
    const char *s = info;
    for (;;) {
        const char *next = s;
        if (*next == '\\') next++;
        while (*next && *next != '\\') next++;   // key
        if (*next) next++;
        while (*next && *next != '\\') next++;   // value
        size_t end = (size_t)(next - info);
        if (end + separator > room) break;
        keep = end;
        if (!*next) break;
        s = next;
    }
    info[keep] = 0;
    Info_SetValueForKey(info, key, value);
}

// Copies at most max - 1 characters up to the next backslash and skips the rest.
static const char *CopyField(const char *s, char *out, int max) {
    int len = 0;
    while (*s && *s != '\\') {
        if (len < max - 1) out[len++] = *s;
        s++;
    }
    out[len] = 0;
    return s;
}

void Info_PrintPairs(const char *info) {
    char key[512], value[512];
    const char *s = info;
    if (*s == '\\') s++;
    while (*s) {
        s = CopyField(s, key, sizeof(key));
        int len = (int)strlen(key);
        if (len < 20) {
            memset(key + len, ' ', 20 - len);
            key[20] = 0;
        }
        Com_ConsolePrint("%s", key);
        if (!*s) {
            Com_ConsolePrint("MISSING VALUE\n");
            return;
        }
        s++;
        s = CopyField(s, value, sizeof(value));
        if (*s) s++;
        Com_ConsolePrint("%s\n", value);
    }
}
