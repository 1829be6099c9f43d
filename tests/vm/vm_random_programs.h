// Random programs run in both modes: the generator's random source, one run's outcome,
// and the side-by-side comparison of interpreted and compiled runs.
#pragma once

#include "vm_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct Rng {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int Below(int n) { return (int)(Next() % (uint32_t)n); }
};

struct Outcome {
    CoreTest_Result error;
    int32_t result = 0;
    std::vector<uint8_t> image;
};

// Loads the text in the given mode and calls it with three arguments. The state lives in
// statics: an error jumps back over this frame.
inline Outcome RunIn(const std::string &text, int mode, int32_t arg0, int32_t arg1, int32_t arg2) {
    VmTest_Init();
    static Outcome out;
    out = Outcome();
    static const std::string *src;
    static int m;
    static int32_t args[3];
    src = &text;
    m = mode;
    args[0] = arg0;
    args[1] = arg1;
    args[2] = arg2;
    static vm_t *vm;
    vm = nullptr;
    out.error = VmTest_Catch([] {
        vm = VmTest_Load("prog", *src, m);
        out.result = VM_Call(vm, 0, args[0], args[1], args[2]);
    });
    if (vm && vm->dataBase) out.image.assign(vm->dataBase, vm->dataBase + vm->dataMask + 1);
    return out;
}

// Runs program(seed * multiplier) for seeds 1..seeds in both modes with the given
// arguments; the first three disagreements (result, error or image) are test failures.
// Returns how many programs ran to their end interpreted.
template <class Program>
int CompareModes(int seeds, uint32_t multiplier, Program program, int32_t arg0, int32_t arg1, int32_t arg2) {
    int failures = 0, returned = 0;
    for (int seed = 1; seed <= seeds && failures < 3; seed++) {
        std::string text = program((uint32_t)seed * multiplier);
        Outcome a = RunIn(text, 1, arg0, arg1, arg2), b = RunIn(text, 2, arg0, arg1, arg2);
        bool same = a.error.raised == b.error.raised && a.result == b.result && a.image == b.image &&
                    (!a.error.raised || !strcmp(a.error.message, b.error.message));
        if (!same) {
            failures++;
            size_t at = 0;
            while (at < a.image.size() && at < b.image.size() && a.image[at] == b.image[at]) at++;
            ADD_FAILURE() << "seed " << seed << ": interpreted " << a.result << " '" << a.error.message
                          << "', compiled " << b.result << " '" << b.error.message << "', first image difference at "
                          << at << "\n"
                          << text;
        }
        returned += !a.error.raised;
    }
    return returned;
}
