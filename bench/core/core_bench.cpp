// Side-by-side timings of the core's hot paths against the C library: zone
// allocation and free against malloc, the byte copy against memcpy, and the
// command tokenizer's cost per line. Prints ratios measured in one run.
#include "tests/support/core_harness.h"

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double Seconds(void (*body)(int), int rounds) {
    auto start = std::chrono::steady_clock::now();
    body(rounds);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static volatile uintptr_t sink;

static void ZonePairs(int n) {
    for (int i = 0; i < n; i++) {
        void *a = Z_Malloc(64 + (i & 63));
        void *b = Z_SmallMalloc(16 + (i & 15));
        sink = sink + (uintptr_t)a + (uintptr_t)b;
        Z_Free(b);
        Z_Free(a);
    }
}

static void MallocPairs(int n) {
    for (int i = 0; i < n; i++) {
        void *a = calloc(1, 64 + (i & 63));
        void *b = malloc(16 + (i & 15));
        sink = sink + (uintptr_t)a + (uintptr_t)b;
        free(b);
        free(a);
    }
}

static byte g_src[65536 + 64], g_dst[65536 + 64];
static int g_copySize;

static void CoreCopy(int n) {
    for (int i = 0; i < n; i++) Com_CopyBytes(g_dst + (i & 7), g_src, g_copySize);
}

static void LibcCopy(int n) {
    for (int i = 0; i < n; i++) memcpy(g_dst + (i & 7), g_src, g_copySize);
}

static void Tokenize(int n) {
    for (int i = 0; i < n; i++) {
        Cmd_Tokenize("bind mouse1 \"+attack; wait; -attack\" // comment");
        sink = sink + Cmd_ArgCount();
    }
}

static void Lookup(int n) {
    for (int i = 0; i < n; i++) sink = sink + (uintptr_t)Cvar_Find((i & 1) ? "com_maxfps" : "timescale");
}

// Temporary hunk blocks, sixteen live at a time as whole-file reads are: freed
// newest first, and freed oldest first (each free then walks to the top, and
// the last one gives back all sixteen).
static void *g_temp[16];

static void TempReverse(int n) {
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < 16; k++) g_temp[k] = Hunk_AllocateTempMemory(100 + k * 8);
        for (int k = 15; k >= 0; k--) Hunk_FreeTempMemory(g_temp[k]);
    }
}

static void TempInOrder(int n) {
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < 16; k++) g_temp[k] = Hunk_AllocateTempMemory(100 + k * 8);
        for (int k = 0; k < 16; k++) Hunk_FreeTempMemory(g_temp[k]);
    }
}

static void Quiet(const char *) {}

int main() {
    CoreTest_Init();
    memset(g_src, 7, sizeof(g_src));

    double zone = Seconds(ZonePairs, 2000000), libc = Seconds(MallocPairs, 2000000);
    printf("zone alloc+free pairs: %.3f s, malloc: %.3f s, ratio zone/malloc %.2f\n", zone, libc, zone / libc);

    for (int size : {64, 1500, 65536}) {
        g_copySize = size;
        int rounds = 200000000 / (size + 32);
        double core = Seconds(CoreCopy, rounds), c = Seconds(LibcCopy, rounds);
        printf("copy %6i bytes: Com_CopyBytes %.3f s, memcpy %.3f s, ratio %.2f\n", size, core, c, core / c);
    }

    double tokenize = Seconds(Tokenize, 1000000);
    double lookup = Seconds(Lookup, 1000000);
    printf("tokenize one bind line: %.0f ns; variable lookup by name: %.0f ns; ratio %.2f\n", tokenize * 1000,
           lookup * 1000, tokenize / lookup);

    // Out-of-order frees print their warning; keep it off the terminal.
    CoreTest_InitHunk(4);
    Com_SetPrintObserver(Quiet);
    double highReverse = Seconds(TempReverse, 100000), highInOrder = Seconds(TempInOrder, 100000);
    void *t = Hunk_AllocateTempMemory(1 << 20);   // a high-end peak: the low end serves temporary blocks next
    Hunk_FreeTempMemory(t);
    Hunk_Alloc(64, HUNK_PREF_EITHER);
    double lowReverse = Seconds(TempReverse, 100000), lowInOrder = Seconds(TempInOrder, 100000);
    Com_SetPrintObserver(nullptr);
    printf("16 temporary blocks, oldest freed first (15 warnings printed) / newest first: high end %.2f, low end %.2f\n",
           highInOrder / highReverse, lowInOrder / lowReverse);
    return 0;
}
