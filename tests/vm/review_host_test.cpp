// Module host and interpreter cases found on review: creation that runs out of hunk,
// and the host's bookkeeping around it.
#include "vm_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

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

// A bytecode restart zeroes the whole image (BSS included), copies data and literals in
// again from the file as it is now, and keeps the prepared code and the program stack.
TEST(VmReviewHost, RestartZeroesTheImageAndTakesTheNewData) {
    for (int mode : kBothModes) {
        VmTest_Init();
        // Returns data word 0 + the BSS word at 0x20 + literal byte 4, then stores 9 into the BSS word.
        std::string code = "enter 16\nconst 0\nload4\nconst 0x20\nload4\nadd\nconst 4\nload1\nadd\n"
                           "const 0x20\nconst 9\nstore4\nleave 16\n";
        vm_t *vm = VmTest_Load("ui", code + ".data 100\n.lit \"ab\" 0 0\n.bss 4096\n", mode);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(VM_Call(vm, 0), 100 + 'a');
        EXPECT_EQ(VM_Call(vm, 0), 100 + 9 + 'a');
        void *codeBase = vm->codeBase;
        // Same sizes, new values.
        VmFiles::Put("vm/ui.kvm", kvmasm::Assemble(code + ".data 200\n.lit \"xy\" 0 0\n.bss 4096\n"));
        CoreTest_PrintLog log;
        ASSERT_EQ(VM_Restart(vm), vm);
        EXPECT_EQ(log.text(), "VM_Restart()\nLoading vm file vm/ui.kvm.\n");
        EXPECT_EQ(vm->codeBase, codeBase);
        EXPECT_EQ(vm->programStack, vm->dataMask + 1);
        EXPECT_EQ(VmFiles::outstanding, 0);
        EXPECT_EQ(VM_Call(vm, 0), 200 + 'x') << VmTest_ModeName(mode);
    }
}

TEST(VmReviewHost, RestartWithABadHeaderIsFatal) {
    EXPECT_EXIT(
        {
            VmTest_Init();
            vm_t *vm = VmTest_Load("ui", std::string(kSmall) + ".bss 64\n", 1);
            std::vector<uint8_t> file = kvmasm::Assemble(std::string(kSmall) + ".bss 64\n");
            file[0] ^= 1;
            VmFiles::Put("vm/ui.kvm", file);
            VM_Restart(vm);
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "vm/ui.kvm has bad header");
}

// The image is the smallest power of two not below data + literals + BSS (1 for 0 or 1),
// and the program stack starts at its size.
TEST(VmReviewHost, ImageSizes) {
    const struct {
        const char *sections;
        int size;
    } cases[] = {
        {"", 1}, {".lit 7\n", 1}, {".lit 7 7\n", 2}, {".data 1\n.bss 1\n", 8},
        {".bss 4096\n", 4096}, {".data 1\n.bss 4093\n", 8192}, {".data 1 2\n.lit 3\n.bss 65527\n", 65536},
    };
    for (const auto &c : cases) {
        VmTest_Init();
        vm_t *vm = VmTest_Load("cgame", std::string(kSmall) + c.sections, 1);
        ASSERT_NE(vm, nullptr) << c.sections;
        EXPECT_EQ(vm->dataMask + 1, c.size) << c.sections;
        EXPECT_EQ(vm->programStack, c.size) << c.sections;
    }
}

// With developer set, a missing map is reported and the module still loads; the symbols of a
// compiled module hold the host addresses of their instructions.
TEST(VmReviewHost, SymbolMapMissingOrCompiled) {
    VmTest_Init();
    Cvar_ForceSet("developer", "1");
    CoreTest_PrintLog log;
    vm_t *vm = VmTest_Load("ui.qvm", std::string(kSmall) + ".bss 64\n", 1);
    ASSERT_NE(vm, nullptr);
    EXPECT_TRUE(log.contains("Couldn't load symbol file: vm/ui.map\n"));
    EXPECT_EQ(vm->numSymbols, 0);
    EXPECT_EQ(VM_Call(vm, 0, 1), 2);
    VmFiles::PutText("vm/cgame.map", "0 2 second\n0 0x5 last\n");
    vm = VmTest_Load("cgame", std::string(kSmall) + ".bss 64\n", 2);
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(vm->numSymbols, 2);
    EXPECT_EQ(vm->symbols->value, (int32_t)vm->instructionPointers[2]);
    EXPECT_EQ(vm->symbols->next->value, (int32_t)vm->instructionPointers[5]);
    EXPECT_GE((uintptr_t)vm->symbols->value, (uintptr_t)vm->codeBase);
    EXPECT_LT((uintptr_t)vm->symbols->value, (uintptr_t)vm->codeBase + vm->codeLength);
    Cvar_ForceSet("developer", "0");
}

// vmprofile with counts: ascending order, truncated percentages, the counts reset to 0.
TEST(VmReviewHost, VmprofileSortsAndResetsTheCounts) {
    VmTest_Init();
    Cvar_ForceSet("developer", "1");
    VmFiles::PutText("vm/cgame.map", "0 0 a\n0 1 b\n0 2 c\n");
    vm_t *vm = VmTest_Load("cgame", std::string(kSmall) + ".bss 64\n", 1);
    Cvar_ForceSet("developer", "0");
    ASSERT_EQ(vm->numSymbols, 3);
    vm->symbols->profileCount = 30;
    vm->symbols->next->profileCount = 7;
    vm->symbols->next->next->profileCount = 63;
    VM_Call(vm, 0);
    CoreTest_PrintLog log;
    Cmd_RunLine("vmprofile");
    EXPECT_EQ(log.text(), " 7%         7 b\n30%        30 a\n63%        63 c\n          100 total\n");
    for (vm_symbol_t *s = vm->symbols; s; s = s->next)
        EXPECT_EQ(s->profileCount, 0);
}
