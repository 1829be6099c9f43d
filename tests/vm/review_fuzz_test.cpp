// Random bytecode, in both modes: whatever the instructions and operands, a module call
// ends in a result or an error, never in a fault of the host process. Each program runs
// in a child process so that a crash is seen as a crash; a program may also loop for
// ever, which is not a fault of the host, so a child still running after its time is
// stopped and counted apart.
#include "vm_random_programs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int OperandSize(int op) {
    if (op == 3 || op == 4 || op == 8 || op == 9 || op == 34 || (op >= 11 && op <= 26))
        return 4;
    return op == 33 ? 1 : 0;
}

int32_t Operand(Rng &r, int op, int count, int imageSize) {
    if (op >= 11 && op <= 26)
        return r.Below(count);                                     // branch: any instruction
    switch (r.Below(8)) {
    case 0: return (int32_t)((r.Next() << 8) | (r.Next() & 255));      // anything
    case 1: return r.Below(count + 2) - 1;                         // around instruction numbers
    case 2: return imageSize - 4 * r.Below(8);                     // near the image end
    case 3: return -4 * r.Below(16);
    case 4: return op == 34 ? 4 * r.Below(64) : r.Below(64);
    default: return r.Below(33) - 16;
    }
}

// Values an opcode takes from the operand stack and how many it leaves.
void StackEffect(int op, int *pops, int *pushes) {
    static const signed char kPops[60] = {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                          2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2, 1, 2, 1, 1, 1, 2, 2,
                                          2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 2, 1, 1};
    *pops = op < 60 ? kPops[op] : 0;
    bool none = op < 60 && ((op >= 10 && op <= 26) || (op >= 30 && op <= 34) || op == 7);
    *pushes = op == 6 || op == 8 || op == 9 ? 1 : (*pops && !none ? 1 : 0);
}

// A program: an entry frame, then random instructions with enough values below them
// most of the time; constants often name instructions so that calls and jumps land
// inside the code.
std::string Program(uint32_t seed, int compiled) {
    Rng r{seed};
    static const int kImages[] = {64, 4096, 65536};
    int image = kImages[r.Below(3)];
    int count = 8 + r.Below(80);
    std::string text = "enter " + std::to_string(16 + 4 * r.Below(8)) + "\n";
    int emitted = 1, depth = 0;
    while (emitted < count - 1) {
        int op;
        do {
            op = r.Below(10) == 0 ? r.Below(256) : r.Below(60);
        } while (compiled && (op == 1 || op >= 60) && r.Below(8));   // keep most compilable
        int pops, pushes;
        StackEffect(op, &pops, &pushes);
        for (; depth < pops && r.Below(16); depth++, emitted++)
            text += "const " + std::to_string(Operand(r, 8, count, image)) + "\n";
        int size = OperandSize(op);
        if (size == 4)
            text += "op " + std::to_string(op) + " " + std::to_string(Operand(r, op, count, image)) + "\n";
        else if (size == 1)
            text += "arg " + std::to_string(r.Below(256)) + "\n";
        else
            text += "op " + std::to_string(op) + "\n";
        emitted++;
        depth = depth - pops + pushes;
        if (depth < 0)
            depth = 0;
    }
    text += "leave " + std::to_string(16 + 4 * r.Below(8)) + "\n.bss " + std::to_string(image) + "\n";
    return text;
}

// 0: the module was loaded and called (returned or raised); 2: refused at load; 1: still
// running after the time allowed; -1: crashed.
int RunInChild(const std::string &text, int mode, std::string *why) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(1);
        static int m;
        static const std::string *src;
        m = mode;
        src = &text;
        VmTest_Init();
        VmCalls::answer = [](int32_t *args) -> int32_t { return args[0] * 3; };
        static int loaded;
        loaded = 0;
        CoreTest_Result res = VmTest_Catch([] {
            vm_t *vm = VmTest_Load("prog", *src, m);
            loaded = vm != nullptr;
            VM_Call(vm, 0, 1, 2, 3);
            VM_Call(vm, 1);
        });
        if (getenv("VM_FUZZ_TRACE"))
            fprintf(stderr, "OUTCOME %s\n", res.raised ? res.message : "returned");
        _exit(loaded ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        return 1;
    *why = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
    return -1;
}

}  // namespace

TEST(VmReviewFuzz, RandomProgramsNeverFaultTheHost) {
    int crashes = 0, endless = 0;
    // A longer hunt: VM_FUZZ_SEEDS=20000.
    uint32_t seeds = getenv("VM_FUZZ_SEEDS") ? (uint32_t)atoi(getenv("VM_FUZZ_SEEDS")) : 400;
    for (int mode : kBothModes) {
        int ran = 0;
        for (uint32_t seed = 1; seed <= seeds; seed++) {
            std::string text = Program(seed * 2654435761u, mode == 2);
            std::string why;
            int outcome = RunInChild(text, mode, &why);
            if (outcome < 0) {
                crashes++;
                ADD_FAILURE() << VmTest_ModeName(mode) << " seed " << seed << ": " << why << "\n" << text;
                if (crashes > 3)
                    return;
            }
            endless += outcome == 1;
            ran += outcome == 0;
        }
        // Most programs get past the loader and run.
        EXPECT_GT(ran, (int)seeds / 2) << VmTest_ModeName(mode);
    }
    // Loops are possible but rare: most programs end one way or the other.
    EXPECT_LT(endless, (int)seeds / 5);
}
