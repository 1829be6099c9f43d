// Shared set-up for the fuzz targets: the core started the way unit tests start it, and
// every input run under an armed recovery point. Drop errors are the parsers' answer
// to bad input; anything else (a fatal error, a crash, a sanitizer report) is a finding.
#pragma once

#include "tests/support/core_harness.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Core, variables and command buffer; a hunk of hunkMegs MiB when non-zero. Once.
void Fuzz_InitCore(int hunkMegs);

// Runs the body with errors caught. A drop error comes back as 1; any other error code
// aborts, so that libFuzzer keeps the input. Either way the error burst count is reset,
// so a long run of drop errors never turns fatal.
template <class F>
int Fuzz_Run(F &&body) {
    CoreTest_Result r = CoreTest_Catch(body);
    Com_ResetErrorState();
    if (r.raised && getenv("FUZZ_SHOW_ERRORS"))   // when reproducing a finding by hand
        fprintf(stderr, "fuzz: error %d: %s\n", r.code, r.message);
    if (r.raised && r.code != ERROR_DROP) {
        fprintf(stderr, "fuzz: error code %d outside a drop: %s\n", r.code, r.message);
        abort();
    }
    return r.raised;
}

// Reads input bytes front to back; past the end every read gives 0.
struct Fuzz_Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    Fuzz_Reader(const uint8_t *d, size_t n) : data(d), size(n) {}
    int byte() { return at < size ? data[at++] : 0; }
    int word16() {
        int lo = byte();
        return lo | byte() << 8;
    }
    size_t left() const { return size - at; }
    const uint8_t *rest() const { return data + at; }
};
