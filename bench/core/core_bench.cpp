// Side-by-side timings of the core's hot paths against the C library: zone
// allocation and free against malloc, the byte copy against memcpy, and the
// command tokenizer's cost per line; also temporary hunk blocks freed in and out
// of order. Each pair takes turns within every round (bench/bench_timing.h).
#include "bench/bench_timing.h"
#include "tests/support/core_harness.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static volatile uintptr_t sink;

// One unit: a thousand pairs, each block zero-filled on both sides (Z_Malloc clears).
static const int kPairs = 1000;
static bool g_blocksGood = true;

static void Pairs(void *(*big)(int), void *(*small)(int), void (*release)(void *)) {
    for (int i = 0; i < kPairs; i++) {
        int bigSize = 64 + (i & 63);
        byte *a = (byte *)big(bigSize);
        void *b = small(16 + (i & 15));
        if (!a || !b || a[0] || a[bigSize - 1]) g_blocksGood = false;
        sink = sink + (uintptr_t)a + (uintptr_t)b;
        release(b);
        release(a);
    }
}

static void *Calloc(int size) { return calloc(1, (size_t)size); }
static void *Malloc(int size) { return malloc((size_t)size); }

static byte g_src[65536 + 64], g_dst[2][65536 + 64];
static int g_copySize;

// Temporary hunk blocks, sixteen live at a time as whole-file reads are: freed
// newest first, and freed oldest first (each free then walks to the top, and
// the last one gives back all sixteen).
static void *g_temp[16];

static void TempReverse() {
    for (int i = 0; i < 100; i++) {
        for (int k = 0; k < 16; k++) g_temp[k] = Hunk_AllocateTempMemory(100 + k * 8);
        for (int k = 15; k >= 0; k--) Hunk_FreeTempMemory(g_temp[k]);
    }
}

static void TempInOrder() {
    for (int i = 0; i < 100; i++) {
        for (int k = 0; k < 16; k++) g_temp[k] = Hunk_AllocateTempMemory(100 + k * 8);
        for (int k = 0; k < 16; k++) Hunk_FreeTempMemory(g_temp[k]);
    }
}

static void Quiet(const char *) {}

static double Ratio(const char *title, std::vector<bench::Side> &sides, const char *unit,
                    const bench::Options &options = bench::Options()) {
    std::vector<bench::Times> t = bench::TimeInTurns(sides, options);
    bench::PrintTimes(title, sides, t, unit, options);
    return t[0].min / t[1].min;
}

int main() {
    CoreTest_Init();
    for (size_t i = 0; i < sizeof(g_src); i++) g_src[i] = (byte)(i * 7 + 1);

    std::vector<bench::Side> zone = {
        {"Z_Malloc, Z_SmallMalloc, Z_Free", [] { Pairs(Z_Malloc, Z_SmallMalloc, Z_Free); }},
        {"calloc, malloc, free", [] { Pairs(Calloc, Malloc, free); }},
    };
    double zoneRatio = Ratio("1000 zone allocation and free pairs", zone, "1000 pairs");
    if (!g_blocksGood) bench::Fail("an allocation failed or came back not cleared");

    char label[96];
    double copyRatio[3];
    int sizes[3] = {64, 1500, 65536};
    for (int s = 0; s < 3; s++) {
        g_copySize = sizes[s];
        std::vector<bench::Side> copy = {
            {"Com_CopyBytes",
             [] {
                 for (int i = 0; i < 256; i++) Com_CopyBytes(g_dst[0] + (i & 7), g_src, g_copySize);
             }},
            {"memcpy",
             [] {
                 for (int i = 0; i < 256; i++) memcpy(g_dst[1] + (i & 7), g_src, g_copySize);
             }},
        };
        bench::Options options;
        options.afterRound = [] {
            for (int d = 0; d < 2; d++)
                if (memcmp(g_dst[d] + 7, g_src, g_copySize) != 0)
                    bench::Fail("%s copied %d bytes wrongly", d ? "memcpy" : "Com_CopyBytes", g_copySize);
        };
        snprintf(label, sizeof(label), "256 copies of %d bytes", g_copySize);
        copyRatio[s] = Ratio(label, copy, "256 copies", options);
    }

    int tokens = 0;
    cvar_record_t *found[2] = {};
    std::vector<bench::Side> text = {
        {"Cmd_Tokenize of a bind line",
         [&] {
             for (int i = 0; i < 100; i++) {
                 Cmd_Tokenize("bind mouse1 \"+attack; wait; -attack\" // comment");
                 tokens = Cmd_ArgCount();
             }
         }},
        {"Cvar_Find by name",
         [&] {
             for (int i = 0; i < 100; i++) found[i & 1] = Cvar_Find((i & 1) ? "com_maxfps" : "timescale");
         }},
    };
    double textRatio = Ratio("100 tokenized lines, 100 variable lookups", text, "100 calls");
    if (tokens != 3 || !found[0] || !found[1])
        bench::Fail("the line gave %d tokens (3 expected), lookups %p %p", tokens, (void *)found[0], (void *)found[1]);

    // Out-of-order frees print their warning; keep it off the terminal.
    CoreTest_InitHunk(4);
    Com_SetPrintObserver(Quiet);
    int freeSpace = Hunk_FreeSpace();
    bench::Options hunkOptions;
    hunkOptions.afterRound = [&] {
        if (Hunk_FreeSpace() != freeSpace) bench::Fail("temporary blocks were not all given back");
    };
    std::vector<bench::Side> temp = {
        {"oldest freed first", TempInOrder},
        {"newest freed first", TempReverse},
    };
    double highRatio = Ratio("100 x 16 temporary blocks at the high end", temp, "100 x 16 blocks", hunkOptions);
    void *t = Hunk_AllocateTempMemory(1 << 20);   // a high-end peak: the low end serves temporary blocks next
    Hunk_FreeTempMemory(t);
    Hunk_Alloc(64, HUNK_PREF_EITHER);
    freeSpace = Hunk_FreeSpace();
    double lowRatio = Ratio("100 x 16 temporary blocks at the low end", temp, "100 x 16 blocks", hunkOptions);
    Com_SetPrintObserver(nullptr);

    bench::Info("core: zone / malloc time for allocation and free pairs", zoneRatio, "");
    for (int s = 0; s < 3; s++) {
        snprintf(label, sizeof(label), "core: Com_CopyBytes / memcpy time, %d bytes", sizes[s]);
        bench::Info(label, copyRatio[s], "");
    }
    bench::Info("core: tokenizing a bind line / a variable lookup by name", textRatio, "");
    bench::Info("core: temporary blocks freed oldest first / newest first, high end", highRatio, "");
    bench::Info("core: temporary blocks freed oldest first / newest first, low end", lowRatio, "");
    return 0;
}
