// How the host calls bytecode modules: the argument frame, creation modes, the current
// module across nested calls between modules, and what the commands list.
#include "vm_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Modes : public ::testing::TestWithParam<int> {};

// Argument 10 and up are values no program computes, to look for in the image.
int32_t Marker(int i) { return 0x5A5A0000 + i; }

vm_t *g_a, *g_b;
std::vector<std::string> g_trace;

const char *Owner(void *p) {
    for (vm_t *vm : {g_a, g_b})
        if ((byte *)p >= vm->dataBase && (byte *)p <= vm->dataBase + vm->dataMask)
            return vm->name;
    return "?";
}

// Call 1 from "amod" calls "bmod"; every call records whose image its pointer lands in.
int32_t CrossAnswer(int32_t *args) {
    g_trace.push_back(std::string(VM_CurrentModule()->name) + ":" + Owner(VM_PointerFromArg(0x40)));
    if (args[0] == 1) {
        int32_t r = VM_Call(g_b, 0, args[1]);
        g_trace.push_back(std::string(VM_CurrentModule()->name) + ":" + Owner(VM_PointerFromArg(0x40)));
        // The other module's image through the explicit form.
        g_trace.push_back(std::string("of:") + Owner(VM_PointerFromArgOf(g_b, 0x40)));
        return r;
    }
    return 1000 + args[1];
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Vm, Modes, ::testing::ValuesIn(kBothModes),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(VmTest_ModeName(i.param)); });

// The frame holds the command and exactly the first 9 arguments of the 16.
TEST_P(Modes, BytecodeReceivesTheCommandAndNineArguments) {
    VmTest_Init();
    // Returns command + arg1 * 1 + arg2 * 2 + ... + arg9 * 9.
    std::string text = "enter 8\nlocal 16\nload4\n";
    for (int i = 1; i <= 9; i++)
        text += "local " + std::to_string(16 + 4 * i) + "\nload4\nconst " + std::to_string(i) + "\nmuli\nadd\n";
    text += "leave 8\n.bss 4096\n";
    vm_t *vm = VmTest_Load("prog", text, GetParam());
    ASSERT_NE(vm, nullptr);
    int32_t words[VM_MAX_ARGS + 1] = {3};
    for (int i = 1; i <= VM_MAX_ARGS; i++)
        words[i] = i <= 9 ? 10 * i : Marker(i);
    int expected = 3;
    for (int i = 1; i <= 9; i++)
        expected += 10 * i * i;
    EXPECT_EQ(VM_CallArgs(vm, words), expected);
    // The frame lies at the image top, 48 bytes: command and arguments at +8 to +44.
    int32_t frame[12];
    memcpy(frame, vm->dataBase + vm->dataMask + 1 - 48, sizeof(frame));
    EXPECT_EQ(frame[0], -1);
    EXPECT_EQ(frame[1], 0);
    EXPECT_EQ(frame[2], 3);
    EXPECT_EQ(frame[11], 90);
    for (int at = 0; at + 4 <= vm->dataMask + 1 + VM_IMAGE_PAD; at++) {
        int32_t v;
        memcpy(&v, vm->dataBase + at, 4);
        ASSERT_TRUE(v < Marker(10) || v > Marker(16)) << "argument " << v - Marker(0) << " at " << at;
    }
}

// Native system calls and pointers follow the innermost module, and come back to the
// caller when the inner call returns.
TEST_P(Modes, CurrentModuleFollowsNestedCallsBetweenModules) {
    VmTest_Init();
    VmCalls::answer = CrossAnswer;
    g_trace.clear();
    g_b = VmTest_Load("bmod", "enter 16\nlocal 28\nload4\narg 8\nconst -1\ncall\nleave 16\n.bss 4096\n", GetParam());
    g_a = VmTest_Load("amod", "enter 16\nlocal 28\nload4\narg 8\nconst -2\ncall\nconst 1\nadd\nleave 16\n.bss 4096\n",
                      GetParam());
    ASSERT_NE(g_a, nullptr);
    ASSERT_NE(g_b, nullptr);
    EXPECT_EQ(VM_Call(g_a, 0, 5), 1006);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"amod:amod", "bmod:bmod", "amod:amod", "of:bmod"}));
    EXPECT_EQ(VM_CurrentModule(), g_a);
    EXPECT_EQ(g_a->programStack, g_a->dataMask + 1);
    EXPECT_EQ(g_b->programStack, g_b->dataMask + 1);
}

// Creation modes: 1 and negative interpret, 2 and above compile.
TEST(VmReviewCalls, CreationModes) {
    const struct {
        int mode, compiled;
    } cases[] = {{-5, 0}, {-1, 0}, {1, 0}, {2, 1}, {3, 1}, {100, 1}};
    for (const auto &c : cases) {
        VmTest_Init();
        vm_t *vm = VmTest_Load("cgame", "enter 8\nconst 4\nleave 8\n.bss 64\n", c.mode);
        ASSERT_NE(vm, nullptr) << c.mode;
        EXPECT_EQ(vm->compiled, c.compiled) << c.mode;
        EXPECT_EQ(VM_Call(vm, 0), 4) << c.mode;
    }
}

// vminfo lists slots in order up to the first free one; after a module is destroyed
// nothing is the last module called, so vmprofile prints nothing.
TEST(VmReviewCalls, VminfoStopsAtTheFirstFreeSlotAndDestroyForgetsTheLastModule) {
    VmTest_Init();
    Cvar_ForceSet("developer", "1");
    VmFiles::PutText("vm/cgame.map", "0 0 vmMain\n");
    vm_t *first = VmTest_Load("cgame", "enter 8\nconst 4\nleave 8\n.bss 64\n", 1);
    vm_t *second = VmTest_Load("ui", "enter 8\nconst 4\nleave 8\n.bss 64\n", 1);
    Cvar_ForceSet("developer", "0");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(first->numSymbols, 1);
    VM_Call(first, 0);
    CoreTest_PrintLog log;
    Cmd_RunLine("vmprofile");
    EXPECT_TRUE(log.contains("vmMain\n"));
    VM_Destroy(first);
    log.clear();
    Cmd_RunLine("vmprofile");
    EXPECT_EQ(log.text(), "");
    Cmd_RunLine("vminfo");
    EXPECT_EQ(log.text(), "Registered virtual machines:\n");
}
