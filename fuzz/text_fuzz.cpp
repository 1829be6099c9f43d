// Text parsers on arbitrary bytes: info strings (lookup, pair walk, set and remove in
// normal and big buffers, set making room), control bytes stripped, the script parser
// and the command-line tokenizer.
// The input splits at its first two zero bytes into info string, key and value; the
// parser and the tokenizer see the whole input with zero bytes turned into line breaks;
// the script compressor's output (both builds) must be its byte-at-a-time form's.
#include "fuzz_common.h"
#include "tests/support/script_compressor_reference.h"

#include <string.h>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(0);
    return 0;
}

static void InfoStrings(const char *info, const char *key, const char *value) {
    Fuzz_Run([&] { Info_ValueForKey(info, key); });
    Fuzz_Run([&] {
        const char *cursor = info;
        static char k[BIG_INFO_STRING], v[BIG_INFO_STRING];
        for (int i = 0; i < 4096 && *cursor; i++) {
            const char *before = cursor;
            Info_NextPair(&cursor, k, v);
            if (cursor == before) break;
        }
    });
    static char small[MAX_INFO_STRING];
    static char big[BIG_INFO_STRING];
    K_strncpyz(small, info, sizeof(small));
    K_strncpyz(big, info, sizeof(big));
    Fuzz_Run([&] { Info_SetValueForKey(small, key, value); });
    if (strlen(small) >= sizeof(small)) abort();
    Fuzz_Run([&] { Info_RemoveKey(small, key); });
    Fuzz_Run([&] { Info_SetValueForKey_Big(big, key, value); });
    if (strlen(big) >= sizeof(big)) abort();
    Fuzz_Run([&] { Info_RemoveKey_Big(big, key); });
    Fuzz_Run([&] { Info_PrintPairs(small); });
    // Making room: the pair is stored unless it could never fit, and the text stays in bounds.
    K_strncpyz(small, info, sizeof(small));
    K_StripControlChars(small);
    for (const char *c = small; *c; c++)
        if ((unsigned char)*c < 32 || *c == 127) abort();
    Fuzz_Run([&] {
        Info_SetValueForKeyMakingRoom(small, key, value);
        if (strlen(small) >= sizeof(small)) abort();
        if (value[0] && strlen(key) + strlen(value) + 2 < sizeof(small) && !strchr(key, '\\') &&
            !strchr(value, '\\') && !strchr(key, ';') && !strchr(value, ';') && !strchr(key, '"') &&
            !strchr(value, '"') && strcmp(Info_ValueForKey(small, key), value))
            abort();
    });
}

static void Parse(const std::string &text) {
    Fuzz_Run([&] {
        const char *cursor = text.c_str();
        com_parseLine = 0;
        for (size_t i = 0; i < text.size() + 2 && cursor; i++) {
            const char *token = Com_ParseToken(&cursor, 1);
            if (!token[0] && (!cursor || !*cursor)) break;
            if (token[0] == '{' && !token[1]) Com_SkipBracedSection(&cursor);
        }
        cursor = text.c_str();
        for (size_t i = 0; i < text.size() + 2 && cursor && *cursor; i++) {
            Com_ParseToken(&cursor, 0);
            Com_SkipRestOfLine(&cursor);
        }
        cursor = text.c_str();
        for (size_t i = 0; i < text.size() + 2 && cursor && *cursor; i++) Com_ParseNext(&cursor);
    });
    // The script compressor, in place and into a buffer of exactly strlen + 1 bytes, makes
    // what the byte-at-a-time form makes and may only shrink the text.
    const size_t size = text.size() + 1;
    char *want = (char *)malloc(size);
    int wantLength = CompressScriptReference(want, text.c_str());
    char *copy = (char *)malloc(size);
    memcpy(copy, text.c_str(), size);
    int n = 0;
    Fuzz_Run([&] { n = Com_CompressScript(copy); });
    if (n < 0 || (size_t)n > text.size() || strlen(copy) > text.size()) abort();
    if (n != wantLength || memcmp(copy, want, (size_t)n + 1)) abort();
    char *into = (char *)malloc(size);
    Fuzz_Run([&] { n = Com_CompressScriptInto(into, text.c_str()); });
    if (n != wantLength || memcmp(into, want, (size_t)n + 1)) abort();
    // the SSE2 build too, where the dispatch picks the shuffling one
    memcpy(copy, text.c_str(), size);
    Fuzz_Run([&] { n = Com_CompressScriptIntoPieces(copy, copy); });
    if (n != wantLength || memcmp(copy, want, (size_t)n + 1)) abort();
    Fuzz_Run([&] { n = Com_CompressScriptIntoPieces(into, text.c_str()); });
    if (n != wantLength || memcmp(into, want, (size_t)n + 1)) abort();
    // and the one-chunk-register shuffling build, where the dispatch picks the AVX2 one
    if (Com_CompressScriptHasShuffles()) {
        memcpy(copy, text.c_str(), size);
        Fuzz_Run([&] { n = Com_CompressScriptIntoShuffled(copy, copy); });
        if (n != wantLength || memcmp(copy, want, (size_t)n + 1)) abort();
        Fuzz_Run([&] { n = Com_CompressScriptIntoShuffled(into, text.c_str()); });
        if (n != wantLength || memcmp(into, want, (size_t)n + 1)) abort();
    }
    free(into);
    free(copy);
    free(want);
}

static void Tokenize(const std::string &text) {
    Fuzz_Run([&] {
        Cmd_Tokenize(text.c_str());
        int count = Cmd_ArgCount();
        if (count < 0 || count > MAX_STRING_TOKENS) abort();
        char buffer[64];
        for (int i = 0; i <= count; i++) {
            Cmd_ArgAt(i);
            Cmd_CopyArg(i, buffer, sizeof(buffer));
        }
        Cmd_JoinedArgs();
        Cmd_JoinedArgsFrom(1);
        Cmd_JoinedArgsFrom(count + 1);
        Cmd_CopyJoinedArgs(buffer, sizeof(buffer));
        Cmd_FullLine();
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    std::string whole((const char *)data, size);
    std::string parts[3];
    size_t at = 0;
    for (int p = 0; p < 3; p++) {
        size_t end = p < 2 ? whole.find('\0', at) : std::string::npos;
        if (end == std::string::npos) end = whole.size();
        if (at <= whole.size()) parts[p] = whole.substr(at, end - at);
        at = end + 1;
    }
    InfoStrings(parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
    std::string text = whole;
    for (char &c : text)
        if (!c) c = '\n';
    Parse(text);
    Tokenize(text);
    return 0;
}
