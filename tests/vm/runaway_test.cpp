// Runaway calls: a bytecode call that runs past the limit without returning or making a
// system call ends in a drop error naming the module, in both modes, however it loops;
// the host and its modules run on. Work that calls the engine is never cut, however long.
#include "vm_harness.h"
#include "platform/winapi/winapi_testing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

const int kLimitMsec = 200;

// A call the watchdog misses never ends: the alarm turns that into a failure in seconds.
void FailIfStuck() { alarm(30); }

// Command 1 answers 42 at once; command 0 runs the body, then answers 7.
std::string Module(const std::string &body, const std::string &functions = "") {
    return "enter 16\nlocal 24\nload4\nconst 1\neq @quick\n" + body +
           "\nconst 7\nleave 16\nquick: const 42\nleave 16\n" + functions + ".bss 4096\n";
}

// Straight work of 2n instructions: compiled loops count what they span between looks.
std::string Straight(int n) {
    std::string text;
    for (int i = 0; i < n; i++) text += "const 1\npop\n";
    return text;
}

struct Runaway {
    const char *name;
    std::string text;
};

const std::vector<Runaway> &Cases() {
    static const std::vector<Runaway> cases = {
        {"ConstantJumpToItself", Module("l: const @l\njump")},
        {"ComputedJump", Module("l: const @l\nconst 0\nadd\njump")},
        {"BranchBack", Module("l: const 3\nconst 3\neq @l")},
        {"BranchBackOnAVariable", Module("l: const 0x100\nload4\nconst 0\neq @l")},
        {"BranchBackOnTwoLocals", Module("l: local 0\nload4\nlocal 4\nload4\neq @l")},
        {"BranchBackOnComputedValues", Module("l: const 1\nconst 2\nadd\nconst 3\nconst 0\nadd\neq @l")},
        {"FloatBranchBack", Module("l: const 0\nconst 0\neqf @l")},
        {"BranchBackOverHundredsOfInstructions", Module("l: " + Straight(150) + "const 3\nconst 3\neq @l")},
        {"JumpBackOverThousandsOfInstructions", Module("l: " + Straight(5000) + "const @l\njump")},
        {"BlockCopiesInALoop", Module("l: const 0x400\nconst 0\nblock_copy 1024\nconst @l\njump")},
        // Loops tested at their top whose test never lets them out: the jump back repeats
        // the test and branches into the body, which looks at the flag for it.
        {"LoopTestedAtItsTop", Module("l: const 0x100\nload4\nconst 1\neq @out\nconst @l\njump\nout:")},
        {"LoopTestedAtItsTopOnTwoVariables",
         Module("l: const 0x100\nload4\nconst 0x104\nload4\nne @out\nconst 0x108\nconst 1\nstore4\n"
                "const @l\njump\nout:")},
        {"LoopTestedAtItsTopOverThousandsOfInstructions",
         Module("l: const 0x100\nload4\nconst 1\neq @out\n" + Straight(5000) + "const @l\njump\nout:")},
        // Two jumps back to one test: the short way every turn but one in a thousand.
        {"LoopTestedAtItsTopWithTwoWaysBack",
         Module("l: const 0x100\nload4\nconst 1\neq @out\nconst 0x108\nconst 0x108\nload4\nconst 1\nadd\n"
                "store4\nconst 0x108\nload4\nconst 1023\nband\nconst 0\neq @long\nconst @l\njump\nlong: " +
                Straight(200) + "const @l\njump\nout:")},
        // No loop at all: a call tree 2^60 calls wide, never deeper than 61 frames.
        {"CallTree", Module("const 60\narg 8\nconst @f\ncall\npop",
                            "f: enter 16\nlocal 24\nload4\nconst 0\neq @done\n"
                            "local 24\nload4\nconst 1\nsub\narg 8\nconst @f\ncall\npop\n"
                            "local 24\nload4\nconst 1\nsub\narg 8\nconst @f\nconst 0\nadd\ncall\npop\n"
                            "done: const 0\nleave 16\n")},
        // The same tree through direct calls only, which count nothing between looks.
        {"DirectCallTree", Module("const 60\narg 8\nconst @f\ncall\npop",
                                  "f: enter 16\nlocal 24\nload4\nconst 0\neq @done\n"
                                  "local 24\nload4\nconst 1\nsub\narg 8\nconst @f\ncall\npop\n"
                                  "local 24\nload4\nconst 1\nsub\narg 8\nconst @f\ncall\npop\n"
                                  "done: const 0\nleave 16\n")},
    };
    return cases;
}

class RunawayCall : public ::testing::TestWithParam<std::tuple<int, int>> {};

INSTANTIATE_TEST_SUITE_P(Vm, RunawayCall,
                         ::testing::Combine(::testing::Range(0, (int)Cases().size()), ::testing::ValuesIn(kBothModes)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &i) {
                             return std::string(Cases()[std::get<0>(i.param)].name) + "_" +
                                    VmTest_ModeName(std::get<1>(i.param));
                         });

std::string LimitMessage(const char *module) {
    return std::string("VM: ") + module + ": ran " + std::to_string(kLimitMsec) +
           " ms without returning or making a system call";
}

}   // namespace

TEST_P(RunawayCall, EndsInADropErrorAndTheModuleRunsOn) {
    FailIfStuck();
    VmTest_Init();
    VM_SetRunawayLimit(kLimitMsec);
    static vm_t *vm, *other;
    static const Runaway *current;
    static int mode;
    current = &Cases()[std::get<0>(GetParam())];
    mode = std::get<1>(GetParam());
    DWORD start = timeGetTime();
    CoreTest_Result r = VmTest_Catch([] {
        vm = VmTest_Load("prog", current->text, mode);
        other = VmTest_Load("other", Module(""), mode);
        VM_Call(vm, 0);
    });
    DWORD took = timeGetTime() - start;
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_EQ(r.message, LimitMessage("prog"));
    EXPECT_GE(took, (DWORD)kLimitMsec);
    EXPECT_LT(took, 20u * kLimitMsec);
    // Nothing is left running: both modules answer, with their whole program stacks.
    EXPECT_EQ(VM_CurrentModule(), nullptr);
    EXPECT_EQ(vm->programStack, 4096);
    EXPECT_EQ(VM_Call(vm, 1), 42);
    EXPECT_EQ(VM_Call(other, 0), 7);
    // And the next runaway call is stopped as well.
    r = VmTest_Catch([] { VM_Call(vm, 0); });
    EXPECT_EQ(r.message, LimitMessage("prog"));
}

namespace {

vm_t *g_outer, *g_inner;
DWORD g_until;

int32_t CallInner(int32_t *) { return VM_Call(g_inner, 0); }

// Answers 1 until the time is up, then 0.
int32_t UntilTheTimeIsUp(int32_t *) { return (int32_t)(g_until - timeGetTime()) > 0; }

// Takes twice the limit inside the engine before answering.
int32_t SlowSystemCall(int32_t *) {
    Sleep(2 * kLimitMsec);
    return 5;
}

}   // namespace

// module -> system call -> another module's call that never returns: the inner module is
// named, both calls unwind, and both modules work afterwards.
TEST(VmRunaway, NestedCallOfARunawayModule) {
    FailIfStuck();
    for (int mode : kBothModes) {
        VmTest_Init();
        VM_SetRunawayLimit(kLimitMsec);
        static int m;
        m = mode;
        VmCalls::answer = CallInner;
        CoreTest_Result r = VmTest_Catch([] {
            g_outer = VmTest_Load("outer", Module("const -1\ncall\npop"), m);
            g_inner = VmTest_Load("inner", Module("l: const @l\njump"), m);
            VM_Call(g_outer, 0);
        });
        ASSERT_TRUE(r.raised) << VmTest_ModeName(mode);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_EQ(r.message, LimitMessage("inner"));
        EXPECT_EQ(VM_CurrentModule(), nullptr);
        EXPECT_EQ(g_outer->programStack, 4096);
        EXPECT_EQ(g_inner->programStack, 4096);
        EXPECT_EQ(VM_Call(g_inner, 1), 42);
        VmCalls::answer = nullptr;
        EXPECT_EQ(VM_Call(g_outer, 0), 7);
        VM_ClearAll();
    }
}

// The timer restarts at every system call: a loop that calls the engine runs three limits
// long and returns, and so does a module whose one system call takes twice the limit.
TEST(VmRunaway, WorkThatMakesSystemCallsIsNeverCut) {
    const std::string loop = Module("l: const -1\ncall\nconst 0\nne @l");
    const std::string once = Module("const -1\ncall\npop\nl: const -2\ncall\nconst 0\nne @l");
    for (int mode : kBothModes) {
        VmTest_Init();
        VM_SetRunawayLimit(kLimitMsec);
        static int m;
        static const std::string *text;
        static int32_t result;
        m = mode;

        text = &loop;
        g_until = timeGetTime() + 3 * kLimitMsec;
        VmCalls::answer = UntilTheTimeIsUp;
        CoreTest_Result r = VmTest_Catch([] { result = VM_Call(VmTest_Load("loop", *text, m), 0); });
        EXPECT_FALSE(r.raised) << VmTest_ModeName(mode) << ": " << r.message;
        EXPECT_EQ(result, 7);
        EXPECT_GE((int32_t)(timeGetTime() - g_until), 0);

        // Call 0 sleeps in the engine; then call 1 answers 0 and the loop ends.
        text = &once;
        VmCalls::answer = [](int32_t *args) -> int32_t { return args[0] == 0 ? SlowSystemCall(args) : 0; };
        r = VmTest_Catch([] { result = VM_Call(VmTest_Load("once", *text, m), 0); });
        EXPECT_FALSE(r.raised) << VmTest_ModeName(mode) << ": " << r.message;
        EXPECT_EQ(result, 7);
        VmCalls::answer = nullptr;
        VM_ClearAll();
    }
}

// A process stopped or starved for longer than the limit sees the whole limit pass
// between two checks; it is not stopped for that, only when several checks in a row find
// no activity.
TEST(VmRunaway, AStoppedProcessIsNotARunaway) {
    VmTest_Init();
    VM_SetRunawayLimit(kLimitMsec);
    static int checks;
    auto checkUntilStopped = [](int most) {
        checks = 0;
        static int limit;
        limit = most;
        return VmTest_Catch([] {
            while (checks < limit) {
                checks++;
                VM_WatchdogCheck();
            }
        });
    };
    VM_NoteActivity();
    VM_WatchdogCheck();
    WinApi_AdvanceClock(10 * kLimitMsec);
    EXPECT_FALSE(checkUntilStopped(1).raised);
    VM_NoteActivity();   // the module goes on calling the engine
    EXPECT_FALSE(checkUntilStopped(1).raised);
    WinApi_AdvanceClock(10 * kLimitMsec);
    CoreTest_Result r = checkUntilStopped(10);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(checks, 4);
    EXPECT_EQ(std::string(r.message).rfind("VM: ", 0), 0u) << r.message;
}
