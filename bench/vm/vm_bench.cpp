// Runs three bytecode kernels interpreted and compiled, and the same algorithms as
// native C (-O2, and as extra information -O2 without vectorisation), in one run, and
// prints the time ratios.
#include "tests/vm/vm_harness.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

extern "C" {
int32_t Native_IntegerLoop(int32_t n);
int32_t Native_CopyAndSum(int32_t *a, int32_t *b, int32_t words, int32_t reps);
int32_t Native_Fib(int32_t n);
int32_t Scalar_IntegerLoop(int32_t n);
int32_t Scalar_CopyAndSum(int32_t *a, int32_t *b, int32_t words, int32_t reps);
int32_t Scalar_Fib(int32_t n);
}

namespace {

const char *kIntegerLoop = R"(
    enter 32
    local 16
    const 0
    store4
    local 20
    const 0
    store4
loop:
    local 16
    load4
    local 44
    load4
    gei @done
    local 20
    local 20
    load4
    local 16
    load4
    local 16
    load4
    muli
    local 16
    load4
    const 3
    rshi
    bxor
    add
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
    const @loop
    jump
done:
    local 20
    load4
    leave 32
    .bss 65536
)";

const char *kCopyAndSum = R"(
    enter 32
    local 16
    const 0
    store4
init:
    local 16
    load4
    local 44
    load4
    gei @initdone
    local 16
    load4
    const 2
    lsh
    const 0x10000
    add
    local 16
    load4
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
    const @init
    jump
initdone:
    local 24
    const 0
    store4
    local 20
    const 0
    store4
rep:
    local 20
    load4
    local 48
    load4
    gei @end
    local 16
    const 0
    store4
copy:
    local 16
    load4
    local 44
    load4
    gei @copydone
    local 16
    load4
    const 2
    lsh
    const 0x50000
    add
    local 16
    load4
    const 2
    lsh
    const 0x10000
    add
    load4
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
    const @copy
    jump
copydone:
    local 16
    const 0
    store4
sum:
    local 16
    load4
    local 44
    load4
    gei @sumdone
    local 24
    local 24
    load4
    local 16
    load4
    const 2
    lsh
    const 0x50000
    add
    load4
    add
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
    const @sum
    jump
sumdone:
    local 20
    local 20
    load4
    const 1
    add
    store4
    const @rep
    jump
end:
    local 24
    load4
    leave 32
    .bss 0x100000
)";

const char *kFib = R"(
    enter 16
    local 28
    load4
    arg 8
    const @fib
    call
    leave 16
fib:
    enter 16
    local 24
    load4
    const 2
    gei @rec
    local 24
    load4
    leave 16
rec:
    local 24
    load4
    const 1
    sub
    arg 8
    const @fib
    call
    local 24
    load4
    const 2
    sub
    arg 8
    const @fib
    call
    add
    leave 16
    .bss 0x100000
)";

// Seconds per call: repeats until at least 0.3 s have passed, keeps the best of 3 rounds.
double Time(const std::function<int32_t()> &f, int32_t *result) {
    double best = 1e30;
    for (int round = 0; round < 3; round++) {
        auto start = std::chrono::steady_clock::now();
        int calls = 0;
        double elapsed;
        do {
            *result = f();
            calls++;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < 0.3);
        if (elapsed / calls < best)
            best = elapsed / calls;
    }
    return best;
}

}  // namespace

int main() {
    VmTest_Init(64);
    static int32_t a[65536], b[65536];
    struct Kernel {
        const char *name;
        const char *text;
        int32_t arg0, arg1;
        std::function<int32_t()> native;
        std::function<int32_t()> scalar;
    };
    const int32_t loopCount = 2000000, words = 65536, reps = 8, fibN = 24;
    Kernel kernels[] = {
        {"integer loop", kIntegerLoop, loopCount, 0, [] { return Native_IntegerLoop(loopCount); },
         [] { return Scalar_IntegerLoop(loopCount); }},
        {"copy and sum", kCopyAndSum, words, reps, [] { return Native_CopyAndSum(a, b, words, reps); },
         [] { return Scalar_CopyAndSum(a, b, words, reps); }},
        {"recursion", kFib, fibN, 0, [] { return Native_Fib(fibN); }, [] { return Scalar_Fib(fibN); }},
    };
    std::printf("%-14s %12s %12s %12s %10s %10s %12s %11s\n", "kernel", "interp ms", "compiled ms", "native ms",
                "interp/jit", "jit/native", "scalar ms", "jit/scalar");
    int failures = 0;
    for (Kernel &k : kernels) {
        vm_t *interpreted = VmTest_Load(std::string("i") + k.name[0], k.text, 1);
        vm_t *compiled = VmTest_Load(std::string("c") + k.name[0], k.text, 2);
        int32_t ri = 0, rc = 0, rn = 0;
        double ti = Time([&] { return VM_Call(interpreted, 0, k.arg0, k.arg1); }, &ri);
        double tc = Time([&] { return VM_Call(compiled, 0, k.arg0, k.arg1); }, &rc);
        double tn = Time(k.native, &rn);
        int32_t rs = 0;
        double ts = Time(k.scalar, &rs);
        if (ri != rn || rc != rn || rs != rn) {
            std::printf("%s: results differ: interpreted %d, compiled %d, native %d, scalar %d\n", k.name, ri, rc,
                        rn, rs);
            failures++;
        }
        std::printf("%-14s %12.3f %12.3f %12.3f %10.1f %10.2f %12.3f %11.2f\n", k.name, ti * 1e3, tc * 1e3,
                    tn * 1e3, ti / tc, tc / tn, ts * 1e3, tc / ts);
        VM_ClearAll();
    }
    std::printf("goals: interp/jit >= 10, jit/native <= 3 (native at -O2; scalar: -O2 -fno-tree-vectorize)\n");
    return failures ? 1 : 0;
}
