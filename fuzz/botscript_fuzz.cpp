// Bot script files on arbitrary bytes through the precompiler (every directive and the
// evaluator) and the structure reader; each read must end, in an error or at the end.
#include "botlib_fuzz.h"

#include "botlib/script/script.h"

static bot_export_table_t *botlib;

namespace {

struct Sample {
    char c;
    int i;
    float f[3];
    char s[MAX_STRINGFIELD];
};
const StructField fields[] = {
    {"c", offsetof(Sample, c), FT_CHAR | FT_UNSIGNED, 0, 0, 0, nullptr},
    {"i", offsetof(Sample, i), FT_INT | FT_BOUNDED, 0, -5, 500, nullptr},
    {"f", offsetof(Sample, f), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr},
    {"s", offsetof(Sample, s), FT_STRING, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
const StructDef sampleDef = {sizeof(Sample), fields};

}   // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(0);
    botlib = botfuzz::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    botfuzz::fileData = data;
    botfuzz::fileSize = (int)size;
    Fuzz_Run([&] {
        // As a file: compressed, includes resolve to the same input (and stop as recursion).
        PrecompSource *source = Precomp_LoadSourceFile("fuzz.c");
        PrecompToken token;
        for (int n = 0; source && n < 100000 && Precomp_ReadToken(source, &token); n++) {
            if (!strcmp(token.string, "{")) {
                Precomp_UnreadLastToken(source);
                Sample sample;
                memset(&sample, 0, sizeof(sample));
                if (!Struct_ReadFromScript(source, &sampleDef, &sample)) break;
            }
        }
        Precomp_FreeSource(source);
        // As memory, through a module handle's token copy.
        source = Precomp_LoadSourceMemory((const char *)data, (int)size, "fuzz");
        for (int n = 0; n < 100000 && Precomp_ReadToken(source, &token); n++) {
        }
        Precomp_FreeSource(source);
        if (size < 200) Precomp_AddGlobalDefine(std::string((const char *)data, size).c_str());
        Precomp_RemoveAllGlobalDefines();
    });
    if (Precomp_TokenCopiesAlive() != 0) abort();   // every token copy returned
    return 0;
}
