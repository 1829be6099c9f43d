/*
 * Starts the core once per process; later calls return at once, whatever hunkMegs they pass.
 */
#include "fuzz_common.h"

void Fuzz_InitCore(int hunkMegs) {
    static int done;
    if (done) return;
    done = 1;
    CoreTest_Init();
    if (hunkMegs) CoreTest_InitHunk(hunkMegs);
}
