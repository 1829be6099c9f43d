// Hostile bytecode, written by hand or at random: whatever its bytes, a module stays
// inside its image and its code, every violation ends in a drop error in both modes, and
// no module call faults the host.
#include "vm_random_programs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Hostile {
    const char *name;
    std::string text;
    const char *message;   // the drop error, or null when the call must simply return
    int32_t result;        // when message is null
};

std::string Repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

const std::vector<Hostile> &Cases() {
    static const std::vector<Hostile> cases = {
        {"JumpPastTheCode", "enter 16\nconst 9999\njump\nleave 16\n.bss 64\n", "VM: prog: jump target out of range", 0},
        {"JumpNegative", "enter 16\nconst -1\njump\nleave 16\n.bss 64\n", "VM: prog: jump target out of range", 0},
        {"CallPastTheCode", "enter 16\nconst 9999\ncall\nleave 16\n.bss 64\n", "VM: prog: call target out of range", 0},
        {"PushLoop", "enter 16\nl: const 1\nconst @l\njump\n.bss 64\n", "VM: prog: operand stack out of range", 0},
        {"LongStraightPushes", "enter 16\n" + Repeat("const 7\n", 2000) + "leave 16\n.bss 64\n",
         "VM: prog: operand stack out of range", 0},
        {"PopsBelowTheBottom", "enter 16\n" + Repeat("pop\n", 200) + "const 1\nleave 16\n.bss 64\n",
         "VM: prog: operand stack out of range", 0},
        {"AddOnEmptyStack", "enter 16\nadd\nleave 16\n.bss 64\n", "VM: prog: operand stack out of range", 0},
        {"HugeEnter", "enter 0x7fffffff\nconst 1\nleave 16\n.bss 64\n", "VM: prog: program stack out of range", 0},
        {"NegativeEnter", "enter -64\nconst 1\nleave -64\n.bss 64\n", "VM: prog: program stack out of range", 0},
        {"ArgAboveTheImage", "enter 0\nconst 1\narg 200\nconst 1\nleave 0\n.bss 64\n",
         "VM: prog: program stack out of range", 0},
        {"CallWithStackAboveTheImage",
         "enter 16\nconst @f\ncall\nleave 16\nf: enter -100\nconst @f\ncall\nleave -100\n.bss 256\n",
         "VM: prog: program stack out of range", 0},
        // A leave larger than its enter leaves the caller's frame above the image; the
        // next call must not start the callee on it.
        {"LeaveAboveItsEnterThenACall",
         "enter 16\nlocal 24\nload4\npop\nconst @f\ncall\npop\nconst @g\ncall\nleave 16\nf: enter 8\nconst 0\n"
         "leave 0x400\n"
         "g: enter 16\nlocal 24\nload4\nleave 16\n.bss 256\n",
         "VM: prog: program stack out of range", 0},
        {"RecursionWithoutFrames", "enter 16\nf: enter 0\nconst @f\ncall\nleave 0\n.bss 256\n",
         "VM: prog: call depth exceeded", 0},
        {"RecursionWithFrames", "enter 16\nf: enter 64\nconst @f\ncall\nleave 64\n.bss 0x10000\n",
         "VM: prog: program stack out of range", 0},
        {"RunsOffTheEnd", "enter 16\nconst 1\n.bss 64\n", "VM: prog: ran past the end of the code", 0},
        {"WildAddressesAreMasked",
         "enter 16\nconst 0x7ffffffc\nconst 5\nstore4\nconst -4\nload4\nconst 0x80000001\nload2\nadd\nleave 16\n.bss 60\n",
         nullptr, 5},
        {"WildBlockCopiesCopyNothing",
         "enter 16\nconst 0\nconst 0\nblock_copy 0x7ffffffc\nconst 0\nconst 0x20\nblock_copy -8\nconst 9\nleave 16\n.bss 60\n",
         nullptr, 9},
        {"DivisionTraps",
         "enter 16\nconst 0x80000000\nconst -1\ndivi\nconst 0x80000000\nconst -1\nmodi\nadd\n"
         "const 1\nconst 0\ndivi\nadd\nconst 1\nconst 0\nmodu\nadd\nleave 16\n.bss 64\n",
         nullptr, (int32_t)0x80000000},
        // Stack depths the compiler cannot follow statically: a push on one path of a loop,
        // and a callee that returns more than its result, called in a loop.
        {"PushOnOnePathOfALoop", "enter 16\nl: local 24\nload4\nconst 0\nne @s\nconst 1\ns: const @l\njump\n.bss 64\n",
         "VM: prog: operand stack out of range", 0},
        {"CalleeLeavesAnExtraValue",
         "enter 16\nl: const @f\ncall\nconst @l\njump\nf: enter 8\nconst 1\nconst 2\nleave 8\n.bss 256\n",
         "VM: prog: operand stack out of range", 0},
        {"PushLoopAfterManyTangledLoops",
         "enter 16\n" +
             [] {
                 std::string t;
                 for (int k = 0; k < 40; k++) {
                     std::string l = "l" + std::to_string(k), e = "e" + std::to_string(k);
                     t += l + ": local 24\nload4\nconst 0\neq @" + e + "\nconst 5\nconst @" + l + "\njump\n" + e + ": ";
                 }
                 return t;
             }() +
             "p: const 1\nconst @p\njump\n.bss 64\n",
         "VM: prog: operand stack out of range", 0},
        // A callee that returns with the program stack moved past the top of the image.
        {"CalleeMovesTheProgramStackAway",
         "enter 16\nconst @f\ncall\nlocal 4\nload4\nleave 16\nf: enter 0\nleave 0x10000\n.bss 4096\n",
         "VM: prog: program stack out of range", 0},
        // Near the top of a small image the system call's argument words are not read past its end.
        {"SystemCallAtTheImageTop", "enter 8\nconst -4\ncall\nleave 8\n.bss 56\n", nullptr, 1003},
    };
    return cases;
}

}   // namespace

class Sandbox : public ::testing::TestWithParam<std::tuple<int, int>> {};

INSTANTIATE_TEST_SUITE_P(Vm, Sandbox,
                         ::testing::Combine(::testing::Range(0, (int)Cases().size()), ::testing::ValuesIn(kBothModes)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &i) {
                             return std::string(Cases()[std::get<0>(i.param)].name) + "_" +
                                    VmTest_ModeName(std::get<1>(i.param));
                         });

TEST_P(Sandbox, StaysInsideItsImageAndCode) {
    const Hostile &h = Cases()[std::get<0>(GetParam())];
    VmTest_Init();
    static vm_t *vm;
    static int32_t result;
    static const Hostile *current;
    static int mode;
    current = &h;
    mode = std::get<1>(GetParam());
    CoreTest_Result r = VmTest_Catch([] {
        vm = VmTest_Load("prog", current->text, mode);
        result = VM_Call(vm, 0);
    });
    if (!h.message) {
        ASSERT_FALSE(r.raised) << r.message;
        EXPECT_EQ(result, h.result);
    } else {
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_STREQ(r.message, h.message);
    }
    // The module survives with its whole program stack, and nothing is current.
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->programStack, vm->dataMask + 1);
    EXPECT_EQ(VM_CurrentModule(), h.message ? nullptr : vm);
}

// Interpreted, a leave takes its return address from the image and checks it;
// compiled code returns through the processor's own stack and never reads it.
TEST(VmSandbox, ForgedReturnAddress) {
    for (int mode : kBothModes) {
        for (const char *address : {"12345", "1", "-7"}) {
            VmTest_Init();
            static vm_t *vm;
            static int m;
            static std::string text;
            m = mode;
            text = std::string("enter 16\nlocal 16\nconst ") + address + "\nstore4\nconst 1\nleave 16\n.bss 64\n";
            static int32_t result;
            CoreTest_Result r = VmTest_Catch([] {
                vm = VmTest_Load("prog", text, m);
                result = VM_Call(vm, 0);
            });
            if (mode == 1) {
                EXPECT_TRUE(r.raised) << address;
                EXPECT_STREQ(r.message, "VM: prog: bad return address");
            } else {
                EXPECT_FALSE(r.raised) << r.message;
                EXPECT_EQ(result, 1);
            }
        }
    }
}

namespace {
vm_t *g_outer, *g_inner;
int32_t CallInner(int32_t *args) { return VM_Call(g_inner, 0); }
}   // namespace

// An error inside a nested call unwinds out of both modules: afterwards no module is
// current and both have their whole program stack again.
TEST(VmSandbox, ErrorInANestedCallResetsTheHost) {
    for (int mode : kBothModes) {
        VmTest_Init();
        static int m;
        m = mode;
        VmCalls::answer = CallInner;
        CoreTest_Result r = VmTest_Catch([] {
            g_outer = VmTest_Load("outer", "enter 32\nconst -1\ncall\nleave 32\n.bss 4096\n", m);
            g_inner = VmTest_Load("inner", "enter 16\nconst 9999\njump\nleave 16\n.bss 4096\n", m);
            VM_Call(g_outer, 0);
        });
        EXPECT_TRUE(r.raised);
        EXPECT_STREQ(r.message, "VM: inner: jump target out of range");
        EXPECT_EQ(VM_CurrentModule(), nullptr);
        EXPECT_EQ(g_outer->programStack, 4096);
        EXPECT_EQ(g_inner->programStack, 4096);
        // Both still work; the inner one is replaced by a sound module.
        VmCalls::answer = [](int32_t *) -> int32_t { return 77; };
        EXPECT_EQ(VM_Call(g_outer, 0), 77);
        EXPECT_EQ(VM_CurrentModule(), g_outer);
    }
}

namespace {
int32_t CallBackIn(int32_t *) { return VM_Call(g_outer, 0); }
}   // namespace

// A system call that calls the module again, which makes the same system call: the
// nesting of host calls is bounded before the host's stack runs out.
TEST(VmSandbox, EndlessReentryThroughASystemCall) {
    for (int mode : kBothModes) {
        VmTest_Init();
        static int m;
        m = mode;
        VmCalls::answer = CallBackIn;
        CoreTest_Result r = VmTest_Catch([] {
            g_outer = VmTest_Load("outer", "enter 16\nconst -1\ncall\nleave 16\n.bss 0x100000\n", m);
            VM_Call(g_outer, 0);
        });
        EXPECT_TRUE(r.raised);
        EXPECT_STREQ(r.message, "VM_Call: calls nested too deeply");
        EXPECT_EQ(g_outer->programStack, 0x100000);
        VmCalls::answer = nullptr;
        EXPECT_EQ(VM_Call(g_outer, 0), 1000);
    }
}

// Compiled code addresses a function's locals straight in the frame once its program
// stack was checked on the way in. Every other way into the function's code (a direct or
// computed call into its middle, a computed jump, a branch from another function) with a
// program stack too high for those locals is refused; the interpreter masks the same
// addresses into the image instead.
TEST(VmSandbox, EnteringCodeWithAProgramStackTooHighForItsLocals) {
    // mid returns to a caller (leave 0) or, reached by a jump, ends the entry frame (leave 16).
    auto tail = [](const char *leave) {
        return std::string("f: enter 256\nlocal 0\nconst 0\nstore4\nmid: local 280\nload4\n") + leave + "\n.bss 8192\n";
    };
    const std::vector<std::string> ways = {
        "enter 16\nconst @mid\ncall\nleave 16\n" + tail("leave 0"),
        "enter 16\nconst @mid\nconst 0\nadd\ncall\nleave 16\n" + tail("leave 0"),
        "enter 16\nconst @mid\nconst 0\nadd\njump\n" + tail("leave 16"),
        "enter 16\nconst 0\nconst 0\neq @mid\nconst 1\nleave 16\n" + tail("leave 16"),
    };
    static std::string text;
    static int mode;
    for (size_t i = 0; i < ways.size(); i++) {
        for (int m : kBothModes) {
            VmTest_Init();
            text = ways[i];
            mode = m;
            CoreTest_Result r = VmTest_Catch([] { VM_Call(VmTest_Load("prog", text, mode), 0); });
            if (m == 2) {
                EXPECT_TRUE(r.raised) << "way " << i;
                EXPECT_STREQ(r.message, "VM: prog: program stack out of range") << "way " << i;
            } else {
                EXPECT_FALSE(r.raised) << "way " << i << ": " << r.message;
            }
            VM_ClearAll();
        }
    }
}

// Code compiled for frames that keep the program stack aligned refuses to start on a
// misaligned one rather than store to the wrong place.
TEST(VmSandbox, AlignedCodeRefusesAMisalignedProgramStack) {
    VmTest_Init();
    static vm_t *vm;
    CoreTest_Result r = VmTest_Catch([] {
        vm = VmTest_Load("prog", "enter 8\nlocal 4\nconst 5\nstore4\nlocal 4\nload4\nleave 8\n.bss 4096\n", 2);
        vm->programStack -= 2;
        VM_Call(vm, 0);
    });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "VM: prog: program stack out of range");
    VM_ClearAll();
}

// ---------------------------------------------------------------- random bytecode

// Random bytecode, in both modes: whatever the instructions and operands, a module call
// ends in a result or an error, never in a fault of the host process. Each program runs
// in a child process so that a crash is seen as a crash; a program may also loop for
// ever, which is not a fault of the host, so a child still running after its time is
// stopped and counted apart.
namespace {

int OperandSize(int op) {
    if (op == 3 || op == 4 || op == 8 || op == 9 || op == 34 || (op >= 11 && op <= 26)) return 4;
    return op == 33 ? 1 : 0;
}

int32_t Operand(Rng &r, int op, int count, int imageSize) {
    if (op >= 11 && op <= 26) return r.Below(count);   // branch: any instruction
    switch (r.Below(8)) {
    case 0: return (int32_t)((r.Next() << 8) | (r.Next() & 255));   // anything
    case 1: return r.Below(count + 2) - 1;                          // around instruction numbers
    case 2: return imageSize - 4 * r.Below(8);                      // near the image end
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
        if (depth < 0) depth = 0;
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
        if (getenv("VM_FUZZ_TRACE")) fprintf(stderr, "OUTCOME %s\n", res.raised ? res.message : "returned");
        _exit(loaded ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return 1;
    *why = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
    return -1;
}

}   // namespace

TEST(VmSandbox, RandomProgramsNeverFaultTheHost) {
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
                if (crashes > 3) return;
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
