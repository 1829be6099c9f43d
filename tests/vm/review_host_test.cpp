// Module host and interpreter cases found on review: creation that runs out of hunk,
// and the host's bookkeeping around it.
#include "vm_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char *kSmall = "enter 16\nlocal 28\nload4\nconst 1\nadd\nleave 16\n";

}  // namespace

// A header whose sections are valid but larger than the hunk can hold ends in the hunk's
// drop error with nothing left behind: no half-built slot that a later creation of the
// same name would hand back, and the file buffer given back.
TEST(VmReviewHost, CreationThatDoesNotFitTheHunkLeavesNoSlot) {
    for (int mode : kBothModes) {
        VmTest_Init(8);
        static int m;
        m = mode;
        // 64 MB of BSS in an 8 MB hunk.
        VmFiles::Put("vm/cgame.kvm", kvmasm::Assemble(std::string(kSmall) + ".bss 0x4000000\n"));
        CoreTest_Result r = VmTest_Catch([] { VM_Create("cgame", VmCalls::Record, m); });
        EXPECT_TRUE(r.raised) << VmTest_ModeName(mode);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_EQ(std::string(r.message).rfind("Hunk_Alloc failed on ", 0), 0u) << r.message;
        EXPECT_EQ(VmFiles::outstanding, 0) << VmTest_ModeName(mode);
        // The name is free again: a file that fits loads into a working module.
        VmFiles::Put("vm/cgame.kvm", kvmasm::Assemble(std::string(kSmall) + ".bss 64\n"));
        vm_t *vm = VM_Create("cgame", VmCalls::Record, mode);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(vm->compiled, mode == 2 ? 1 : 0);
        EXPECT_EQ(VM_Call(vm, 0, 41), 42);
    }
}

// Nothing counts profile hits, so every count is 0: vmprofile then lists the symbols in
// the map's order, each once, and prints the total.
TEST(VmReviewHost, VmprofileKeepsTheMapOrderForEqualCounts) {
    VmTest_Init();
    Cvar_ForceSet("developer", "1");
    std::string map, program = "enter 16\n";
    for (int i = 0; i < 40; i++) {
        char line[64];
        snprintf(line, sizeof(line), "0 %x sym%02d\n", i, i);
        map += line;
        program += "break\n";
    }
    program += "const 1\nleave 16\n.bss 64\n";
    VmFiles::PutText("vm/cgame.map", map);
    vm_t *vm = VmTest_Load("cgame", program, 1);
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(vm->numSymbols, 40);
    VM_Call(vm, 0);
    CoreTest_PrintLog log;
    Cmd_RunLine("vmprofile");
    std::string expected;
    for (int i = 0; i < 40; i++) {
        char line[64];
        snprintf(line, sizeof(line), " 0%%         0 sym%02d\n", i);
        expected += line;
    }
    expected += "            0 total\n";
    EXPECT_EQ(log.text(), expected);
    Cvar_ForceSet("developer", "0");
}
