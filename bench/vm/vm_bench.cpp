// Runs six bytecode kernels interpreted and compiled, and the same algorithms as
// native C (-O2, and as extra information -O2 without vectorisation), taking turns in
// every round, and prints the time ratios. Compiled code is timed once more with
// no-operations of the same length in place of its watchdog checks, run from the same
// mapping over the same image, for what the checks cost (in percent: the median over
// rounds of the two samples each round takes back to back).
#include "bench/bench_timing.h"
#include "tests/vm/vm_harness.h"

#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <functional>
#include <string>

extern "C" {
int32_t Native_IntegerLoop(int32_t n);
int32_t Native_CopyAndSum(int32_t *a, int32_t *b, int32_t words, int32_t reps);
int32_t Native_Fib(int32_t n);
int32_t Native_Sieve(char *flags, int32_t n, int32_t reps);
int32_t Scalar_Sieve(char *flags, int32_t n, int32_t reps);
int32_t Scalar_IntegerLoop(int32_t n);
int32_t Scalar_CopyAndSum(int32_t *a, int32_t *b, int32_t words, int32_t reps);
int32_t Scalar_Fib(int32_t n);
int32_t Native_BubbleSort(int32_t *a, int32_t n);
int32_t Scalar_BubbleSort(int32_t *a, int32_t n);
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

// The sieve as the native one, with a char array at 0x10000 (loads sign-extended).
const char *kSieve = R"(
    enter 32
    local 28
    const 0
    store4
    local 24
    const 0
    store4
rep:
    local 28
    load4
    local 48
    load4
    gei @end
    local 16
    const 0
    store4
clear:
    local 16
    load4
    local 44
    load4
    gei @cleared
    local 16
    load4
    const 0x10000
    add
    const 1
    store1
    local 16
    local 16
    load4
    const 1
    add
    store4
    const @clear
    jump
cleared:
    local 24
    const 0
    store4
    local 16
    const 2
    store4
outer:
    local 16
    load4
    local 44
    load4
    gei @repdone
    local 16
    load4
    const 0x10000
    add
    load1
    sex8
    const 0
    eq @next
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 20
    local 16
    load4
    local 16
    load4
    add
    store4
inner:
    local 20
    load4
    local 44
    load4
    gei @next
    local 20
    load4
    const 0x10000
    add
    const 0
    store1
    local 20
    local 20
    load4
    local 16
    load4
    add
    store4
    const @inner
    jump
next:
    local 16
    local 16
    load4
    const 1
    add
    store4
    const @outer
    jump
repdone:
    local 28
    local 28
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

// Loops as a module's C compiler lays them out: a jump to the test at the bottom, which
// branches back to the body while it holds; each statement loads its variables again,
// and an element's address is its index shifted and added to the array's.
const char *kBottomTestedSieve = R"(
    enter 32
    local 24
    const 0
    store4
    local 28
    const 0
    store4
    const @reptest
    jump
rep:
    local 16
    const 0
    store4
    const @cleartest
    jump
clear:
    local 16
    load4
    const 0x10000
    add
    const 1
    store1
    local 16
    local 16
    load4
    const 1
    add
    store4
cleartest:
    local 16
    load4
    local 44
    load4
    lti @clear
    local 24
    const 0
    store4
    local 16
    const 2
    store4
    const @outertest
    jump
outer:
    local 16
    load4
    const 0x10000
    add
    load1
    sex8
    const 0
    eq @outernext
    local 24
    local 24
    load4
    const 1
    add
    store4
    local 20
    local 16
    load4
    local 16
    load4
    add
    store4
    const @innertest
    jump
inner:
    local 20
    load4
    const 0x10000
    add
    const 0
    store1
    local 20
    local 20
    load4
    local 16
    load4
    add
    store4
innertest:
    local 20
    load4
    local 44
    load4
    lti @inner
outernext:
    local 16
    local 16
    load4
    const 1
    add
    store4
outertest:
    local 16
    load4
    local 44
    load4
    lti @outer
    local 28
    local 28
    load4
    const 1
    add
    store4
reptest:
    local 28
    load4
    local 48
    load4
    lti @rep
    local 24
    load4
    leave 32
    .bss 0x100000
)";

// The int array at 0x10000; a[j + 1] addressed from the array's address plus 4, as the
// compiler folds it.
const char *kBubbleSort = R"(
    enter 48
    local 28
    const 12345
    store4
    local 16
    const 0
    store4
    const @filltest
    jump
fill:
    local 28
    local 28
    load4
    const 69069
    mulu
    const 1
    add
    store4
    local 16
    load4
    const 2
    lsh
    const 0x10000
    add
    local 28
    load4
    const 16
    rshu
    store4
    local 16
    local 16
    load4
    const 1
    add
    store4
filltest:
    local 16
    load4
    local 60
    load4
    lti @fill
    local 16
    const 0
    store4
    const @outertest
    jump
outer:
    local 20
    const 0
    store4
    const @innertest
    jump
inner:
    local 20
    load4
    const 2
    lsh
    const 0x10000
    add
    load4
    local 20
    load4
    const 2
    lsh
    const 0x10004
    add
    load4
    lei @innernext
    local 24
    local 20
    load4
    const 2
    lsh
    const 0x10000
    add
    load4
    store4
    local 20
    load4
    const 2
    lsh
    const 0x10000
    add
    local 20
    load4
    const 2
    lsh
    const 0x10004
    add
    load4
    store4
    local 20
    load4
    const 2
    lsh
    const 0x10004
    add
    local 24
    load4
    store4
innernext:
    local 20
    local 20
    load4
    const 1
    add
    store4
innertest:
    local 20
    load4
    local 60
    load4
    const 1
    sub
    local 16
    load4
    sub
    lti @inner
    local 16
    local 16
    load4
    const 1
    add
    store4
outertest:
    local 16
    load4
    local 60
    load4
    const 1
    sub
    lti @outer
    local 32
    const 0
    store4
    local 16
    const 0
    store4
    const @sumtest
    jump
sum:
    local 32
    local 32
    load4
    const 31
    mulu
    local 16
    load4
    const 2
    lsh
    const 0x10000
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
sumtest:
    local 16
    load4
    local 60
    load4
    lti @sum
    local 32
    load4
    leave 48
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

// The code of the same module compiled again with no-operations of the same length in
// place of the watchdog checks. Both codes are run from one mapping, each put in place
// before its samples: where code falls moves the speed of these loops (branch and
// fetch alignment) by more than the checks do, so the two may differ in nothing but
// the checks' bytes, and that is verified here.
// Sets sites to the number of checks found.
std::vector<uint8_t> CodeWithoutChecks(vm_t *vm, const std::vector<uint8_t> &file, int &sites) {
    vm_t twin = *vm;
    twin.instructionPointers = new intptr_t[vm->instructionCount];
    twin.codeBase = nullptr;
    twin.compiledMapSize = 0;
    vm_compileWatchdogChecks = 0;
    char error[256];
    int failed = VM_CompileX86(&twin, (const vm_header_t *)file.data(), error, sizeof(error));
    vm_compileWatchdogChecks = 1;
    if (failed) bench::Fail("%s: %s", vm->name, error);
    if (twin.compiledMapSize != vm->compiledMapSize || twin.codeLength != vm->codeLength)
        bench::Fail("%s: the code without checks has another length", vm->name);
    const uint8_t *watched = (const uint8_t *)vm->codeBase, *plain = (const uint8_t *)twin.codeBase;
    std::vector<uint8_t> code(plain, plain + twin.compiledMapSize);
    // A check (sub ebp, weight; jle stub) against a no-operation of its length, the
    // count's restart against another; past the code, the stubs the plain code never
    // wrote.
    struct Swap {
        uint8_t watched[2];   // enough to tell the three apart
        uint8_t plain[12];
        int length;
    } swaps[] = {{{0x83, 0xED}, {0x66, 0x0F, 0x1F, 0x84, 0, 0, 0, 0, 0}, 9},
                 {{0x81, 0xED}, {0x66, 0x0F, 0x1F, 0x84, 0, 0, 0, 0, 0, 0x0F, 0x1F, 0}, 12},
                 {{0xBD, 0x01}, {0x0F, 0x1F, 0x44, 0, 0}, 5}};
    int stubs = -1;
    sites = 0;
    for (int i = 0; i < twin.compiledMapSize;) {
        if (watched[i] == plain[i]) {
            i++;
            continue;
        }
        int length = 0;
        for (const Swap &s : swaps)
            if (stubs < 0 && i + s.length <= twin.compiledMapSize && !memcmp(watched + i, s.watched, 2) &&
                !memcmp(plain + i, s.plain, s.length))
                length = s.length;
        if (length) {
            sites++;
            i += length;
            continue;
        }
        if (stubs < 0 && watched[i] == 0xBD) stubs = i;   // mov ebp, period: the first stub
        if (stubs < 0 || plain[i]) bench::Fail("%s: the codes differ at %d beyond the checks", vm->name, i);
        i++;
    }
    VM_FreeCompiled(&twin);
    delete[] twin.instructionPointers;
    return code;
}

// Puts a code in place in the compiled module's own mapping.
void InstallCode(vm_t *vm, const std::vector<uint8_t> &code) {
    if (!memcmp(vm->codeBase, code.data(), code.size())) return;
    if (mprotect(vm->codeBase, code.size(), PROT_READ | PROT_WRITE) ||
        (memcpy(vm->codeBase, code.data(), code.size()), mprotect(vm->codeBase, code.size(), PROT_READ | PROT_EXEC)))
        bench::Fail("%s: can't put a code in place", vm->name);
}

}   // namespace

int main() {
    VmTest_Init(64);
    static int32_t a[65536], b[65536];
    static char flags[65536];
    struct Kernel {
        const char *name;
        const char *text;
        int32_t arg0, arg1;
        std::function<int32_t()> native;
        std::function<int32_t()> scalar;
        bool loops;   // else no watchdog checks: direct calls look through their depth check
    };
    const int32_t loopCount = 2000000, words = 65536, reps = 8, fibN = 24, sieveN = 65536, sieveReps = 4,
                  sortN = 600;
    Kernel kernels[] = {
        {"integer loop", kIntegerLoop, loopCount, 0, [] { return Native_IntegerLoop(loopCount); },
         [] { return Scalar_IntegerLoop(loopCount); }, true},
        {"copy and sum", kCopyAndSum, words, reps, [] { return Native_CopyAndSum(a, b, words, reps); },
         [] { return Scalar_CopyAndSum(a, b, words, reps); }, true},
        {"byte sieve", kSieve, sieveN, sieveReps, [] { return Native_Sieve(flags, sieveN, sieveReps); },
         [] { return Scalar_Sieve(flags, sieveN, sieveReps); }, true},
        {"byte sieve, tested at the bottom", kBottomTestedSieve, sieveN, sieveReps,
         [] { return Native_Sieve(flags, sieveN, sieveReps); }, [] { return Scalar_Sieve(flags, sieveN, sieveReps); },
         true},
        {"bubble sort", kBubbleSort, sortN, 0, [] { return Native_BubbleSort(a, sortN); },
         [] { return Scalar_BubbleSort(a, sortN); }, true},
        {"recursion", kFib, fibN, 0, [] { return Native_Fib(fibN); }, [] { return Scalar_Fib(fibN); }, false},
    };
    int32_t results[5] = {};
    for (Kernel &k : kernels) {
        vm_t *interpreted = VmTest_Load(std::string("i") + k.name[0], k.text, 1);
        vm_t *compiled = VmTest_Load(std::string("c") + k.name[0], k.text, 2);
        const std::vector<uint8_t> watchedCode((const uint8_t *)compiled->codeBase,
                                               (const uint8_t *)compiled->codeBase + compiled->compiledMapSize);
        int sites = 0;
        const std::vector<uint8_t> plainCode = CodeWithoutChecks(compiled, kvmasm::Assemble(k.text), sites);
        if (k.loops != (sites > 0) || (!sites && plainCode != watchedCode))
            bench::Fail("%s: %d watchdog checks found in code %s loops", k.name, sites, k.loops ? "with" : "without");
        auto watched = [&] { InstallCode(compiled, watchedCode); };
        auto plain = [&] { InstallCode(compiled, plainCode); };
        std::vector<bench::Side> sides = {
            {"interpreted", [&] { results[0] = VM_Call(interpreted, 0, k.arg0, k.arg1); }},
            {"compiled", [&] { results[1] = VM_Call(compiled, 0, k.arg0, k.arg1); }, 0, watched},
            // next to the compiled side, so that each round's two samples come back to back
            {"compiled, no-ops for watchdog checks", [&] { results[2] = VM_Call(compiled, 0, k.arg0, k.arg1); }, 0,
             plain},
            {"native -O2", [&] { results[3] = k.native(); }},
            {"native -O2, not vectorised", [&] { results[4] = k.scalar(); }},
        };
        bench::Options options;
        options.warmup = 1;
        options.rounds = 21;
        options.sampleSeconds = 0.02;
        // the thread's processor time: what else a busy machine runs is not this code's time
        options.clock = bench::ThreadSeconds;
        options.afterRound = [&] {
            if (results[0] != results[3] || results[1] != results[3] || results[2] != results[3] ||
                results[4] != results[3])
                bench::Fail("%s: results differ: interpreted %d, compiled %d, no-ops for watchdog checks %d, "
                            "native %d, not vectorised %d",
                            k.name, results[0], results[1], results[2], results[3], results[4]);
        };
        std::vector<bench::Times> t = bench::TimeInTurns(sides, options);
        bench::PrintTimes(k.name, sides, t, "call", options);
        char figure[96];
        snprintf(figure, sizeof(figure), "vm: %s, interpreted / compiled time", k.name);
        bench::Goal(figure, t[0].min / t[1].min, ">=", 10);
        snprintf(figure, sizeof(figure), "vm: %s, compiled / native -O2 time", k.name);
        bench::Goal(figure, t[1].min / t[3].min, "<=", 3);
        snprintf(figure, sizeof(figure), "vm: %s, compiled / native not vectorised time", k.name);
        bench::Info(figure, t[1].min / t[4].min, "");
        snprintf(figure, sizeof(figure), "vm: %s, watchdog checks' cost in compiled time", k.name);
        if (sites)
            bench::Goal(figure, (bench::PairedRatio(t[1], t[2]) - 1) * 100, "<=", 5);
        else
            printf("%s: none, the codes are the same\n", figure);
        VM_ClearAll();
    }
    return 0;
}
