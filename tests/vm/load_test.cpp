// Creating, restarting and destroying modules: creation modes, images and their sizes,
// symbols and the vmprofile and vminfo lists; bytecode files, good and malformed.
#include "vm_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>

namespace {

bool FailedExit(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

const char *kSmall = "enter 16\nlocal 28\nload4\nconst 1\nadd\nleave 16\n";

std::vector<uint8_t> Module(const std::string &text) { return kvmasm::Assemble(text); }

void SetWord(std::vector<uint8_t> &file, int offset, int32_t value) { memcpy(&file[offset], &value, 4); }

}   // namespace

class LoadModes : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Vm, LoadModes, ::testing::ValuesIn(kBothModes),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(VmTest_ModeName(i.param)); });

TEST_P(LoadModes, ImageIsThePowerOfTwoAboveTheSections) {
    VmTest_Init();
    CoreTest_PrintLog log;
    // 5000 bytes of data, literals and BSS: an image of 8192.
    vm_t *vm = VmTest_Load("cgame", std::string(kSmall) + ".data 1 2 3 4\n.lit \"abcd\"\n.bss 4980\n", GetParam());
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->dataMask, 8191);
    EXPECT_EQ(vm->programStack, 8192);
    EXPECT_EQ(vm->compiled, GetParam() == 2 ? 1 : 0);
    EXPECT_EQ(vm->instructionCount, 6);
    EXPECT_EQ(vm->instructionPointersLength, 24);
    EXPECT_EQ(vm->dataBase[4], 2);
    EXPECT_EQ(vm->dataBase[16], 'a');
    EXPECT_EQ(VmFiles::outstanding, 0);
    EXPECT_TRUE(log.contains("Loading vm file vm/cgame.kvm.\n"));
    EXPECT_TRUE(log.contains("cgame loaded in "));
    EXPECT_EQ(VM_Call(vm, 0, 41), 42);
}

TEST_P(LoadModes, SameNameReturnsTheLoadedSlotWhateverTheMode) {
    VmTest_Init();
    vm_t *first = VmTest_Load("cgame", std::string(kSmall) + ".bss 64\n", GetParam());
    vm_t *again = VM_Create("CGAME", VmCalls::Record, GetParam() == 1 ? 2 : 1);
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->compiled, GetParam() == 2 ? 1 : 0);
}

TEST(VmLoad, MissingFileReturnsNone) {
    VmTest_Init();
    CoreTest_PrintLog log;
    EXPECT_EQ(VM_Create("ui", VmCalls::Record, 2), nullptr);
    EXPECT_TRUE(log.contains("Failed.\n"));
    // The slot was given back.
    VmFiles::Put("vm/ui.kvm", Module(std::string(kSmall) + ".bss 64\n"));
    vm_t *vm = VM_Create("ui", VmCalls::Record, 1);
    ASSERT_NE(vm, nullptr);
    EXPECT_STREQ(vm->name, "ui");
}

TEST(VmLoad, FifthModuleIsFatal) {
    EXPECT_EXIT(
        {
            VmTest_Init();
            for (const char *name : {"a", "b", "c", "d", "e"}) VmTest_Load(name, std::string(kSmall) + ".bss 64\n", 1);
        },
        FailedExit, "VM_Create: no free vm_t");
}

TEST(VmLoad, BadParametersAreFatal) {
    EXPECT_EXIT(
        {
            VmTest_Init();
            VM_Create("", VmCalls::Record, 1);
        },
        FailedExit, "VM_Create: bad parms");
    EXPECT_EXIT(
        {
            VmTest_Init();
            VM_Create("x", nullptr, 1);
        },
        FailedExit, "VM_Create: bad parms");
    EXPECT_EXIT(
        {
            VmTest_Init();
            VM_CallArgs(nullptr, nullptr);
        },
        FailedExit, "VM_Call with NULL vm");
}

TEST(VmLoad, VminfoListsTheModules) {
    VmTest_Init();
    VmTest_Load("cgame", std::string(kSmall) + ".bss 5000\n", 2);
    VmTest_Load("ui", std::string(kSmall) + ".bss 100\n", 1);
    CoreTest_PrintLog log;
    Cmd_RunLine("vminfo");
    vm_t *cgame = VM_Create("cgame", VmCalls::Record, 2);
    char expected[512];
    snprintf(expected, sizeof(expected),
             "Registered virtual machines:\n"
             "cgame : compiled on load\n"
             "    code length : %7i\n"
             "    table length:      24\n"
             "    data length :    8192\n"
             "ui : interpreted\n"
             "    code length :      22\n"
             "    table length:      24\n"
             "    data length :     128\n",
             cgame->codeLength);
    EXPECT_EQ(log.text(), expected);
}

TEST(VmLoad, PointersFromModuleValues) {
    VmTest_Init();
    vm_t *vm = VmTest_Load("cgame", std::string(kSmall) + ".bss 0x10000\n", 1);
    EXPECT_EQ(VM_PointerFromArg(0x1234), nullptr);   // no module is current
    static vm_t *s;
    s = vm;
    VmCalls::answer = [](int32_t *args) -> int32_t {
        EXPECT_EQ(VM_PointerFromArg(0), nullptr);
        EXPECT_EQ(VM_PointerFromArg(0x12345), s->dataBase + 0x2345);
        EXPECT_EQ(VM_PointerFromArgOf(s, 0x10004), s->dataBase + 4);
        EXPECT_TRUE(VM_BlockInImage(0xfff0, 16));
        EXPECT_FALSE(VM_BlockInImage(0xfff0, 17));
        EXPECT_FALSE(VM_BlockInImage(0x10, -1));
        EXPECT_EQ(VM_CheckedPointer(0x100, 0x100), s->dataBase + 0x100);
        return 0;
    };
    VmFiles::Put("vm/sys.kvm", Module("enter 16\nconst -1\ncall\nleave 16\n.bss 0x10000\n"));
    vm_t *sys = VM_Create("sys", VmCalls::Record, 1);
    s = sys;
    VM_Call(sys, 0);
    EXPECT_EQ(VmCalls::calls.size(), 1u);
    // A block running past the image end is refused.
    VmCalls::answer = [](int32_t *) -> int32_t { return (int32_t)(intptr_t)VM_CheckedPointer(0xff00, 0x200); };
    CoreTest_Result r = VmTest_Catch([] { VM_Call(s, 0); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
}

TEST(VmLoad, RestartReloadsTheDataAndReleasesTheFile) {
    VmTest_Init();
    std::string text = std::string("enter 16\nconst 0\nload4\nconst 0\nconst 5\nstore4\nleave 16\n") +
                       ".data 7\n.bss 60\n";
    vm_t *vm = VmTest_Load("ui", text, 1);
    EXPECT_EQ(VM_Call(vm, 0), 7);
    EXPECT_EQ(VM_Call(vm, 0), 5);
    CoreTest_PrintLog log;
    EXPECT_EQ(VM_Restart(vm), vm);
    EXPECT_TRUE(log.contains("VM_Restart()\n"));
    EXPECT_EQ(VmFiles::outstanding, 0);
    EXPECT_EQ(VM_Call(vm, 0), 7);
    // A new file that no longer fits the image is refused, and its buffer released.
    VmFiles::Put("vm/ui.kvm", Module(text + ".bss 4096\n"));
    CoreTest_Result r = VmTest_Catch([&] { VM_Restart(vm); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "VM_Restart failed.\n");
    EXPECT_EQ(VmFiles::outstanding, 0);
    // A missing file is the same drop error.
    VmFiles::files.clear();
    r = VmTest_Catch([&] { VM_Restart(vm); });
    EXPECT_STREQ(r.message, "VM_Restart failed.\n");
}

TEST(VmLoad, SymbolsAreReadWithDeveloper) {
    VmTest_Init();
    Cvar_ForceSet("developer", "1");
    VmFiles::PutText("vm/cgame.map", "0 0 vmMain\n0 3 helper\n1 10 skipped\n0 ff far\n0 4\n");
    CoreTest_PrintLog log;
    vm_t *vm = VmTest_Load("cgame", std::string(kSmall) + ".bss 64\n", 1);
    EXPECT_TRUE(log.contains("WARNING: incomplete line at end of file\n"));
    EXPECT_TRUE(log.contains("3 symbols parsed from vm/cgame.map\n"));
    ASSERT_EQ(vm->numSymbols, 3);
    EXPECT_STREQ(vm->symbols->name, "vmMain");
    EXPECT_STREQ(vm->symbols->next->name, "helper");
    EXPECT_EQ(vm->symbols->next->value, vm->instructionPointers[3]);
    EXPECT_EQ(vm->symbols->next->next->value, 0xff);   // not an instruction: kept as read
    EXPECT_EQ(VmFiles::outstanding, 0);
    VM_Call(vm, 0);
    log.clear();
    Cmd_RunLine("vmprofile");
    EXPECT_TRUE(log.contains(" 0%         0 vmMain\n"));
    EXPECT_TRUE(log.contains("            0 total\n"));
}

// ---------------------------------------------------------------- malformed files

struct BadFile {
    const char *name;
    std::vector<uint8_t> (*make)();
    int fatal;             // 1: ends the process; 0: drop error
    const char *message;   // regular expression (fatal) or exact text (drop)
    int compiledOnly;      // refused only by the compiler
};

static std::vector<uint8_t> Base() { return Module(std::string(kSmall) + ".bss 64\n"); }

static const BadFile kBadFiles[] = {
    {"BadMagic",
     [] {
         auto f = Base();
         SetWord(f, 0, 0x12345678);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"NegativeBss",
     [] {
         auto f = Base();
         SetWord(f, 28, -1);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"NegativeData",
     [] {
         auto f = Base();
         SetWord(f, 20, -4);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"HugeBss",
     [] {
         auto f = Base();
         SetWord(f, 28, 0x7fffffff);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"HugeLiterals",
     [] {
         auto f = Base();
         SetWord(f, 24, 0x7ffffff0);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"ZeroCode",
     [] {
         auto f = Base();
         SetWord(f, 12, 0);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"CodePastFile",
     [] {
         auto f = Base();
         SetWord(f, 12, 5000);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"CodeOffsetNegative",
     [] {
         auto f = Base();
         SetWord(f, 8, -100);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"DataPastFile",
     [] {
         auto f = Base();
         SetWord(f, 20, 4096);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"CountAboveCode",
     [] {
         auto f = Base();
         SetWord(f, 4, 0x40000001);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"CountNegative",
     [] {
         auto f = Base();
         SetWord(f, 4, -1);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"ShorterThanHeader",
     [] {
         auto f = Base();
         f.resize(20);
         return f;
     },
     1, "vm/m.kvm has bad header", 0},
    {"CountPastInstructions", [] { return Module(std::string(kSmall) + ".header count 8\n.bss 64\n"); }, 1,
     "pc > header->codeLength", 0},
    {"TruncatedOperand", [] { return Module("enter 16\nconst 1\nleave 16\n.raw 8 1 2\n.header count 4\n.bss 64\n"); },
     1, "pc > header->codeLength", 0},
    {"BranchTargetOutside", [] { return Module("enter 16\nconst 1\nconst 1\neq 99\nleave 16\n.bss 64\n"); }, 0,
     "bad branch target 99 at offset 16", 0},
    {"BranchTargetNegative", [] { return Module("enter 16\nconst 1\nconst 1\nne -1\nleave 16\n.bss 64\n"); }, 0,
     "bad branch target -1 at offset 16", 0},
    {"OpcodeOne", [] { return Module("enter 16\nignore\nconst 1\nleave 16\n.bss 64\n"); }, 0,
     "VM_CompileX86: bad opcode 1 at offset 6", 1},
    {"UnknownOpcode", [] { return Module("enter 16\nop 200\nconst 1\nleave 16\n.bss 64\n"); }, 0,
     "VM_CompileX86: bad opcode 200 at offset 6", 1},
};

class BadFiles : public ::testing::TestWithParam<std::tuple<int, int>> {};

INSTANTIATE_TEST_SUITE_P(Vm, BadFiles,
                         ::testing::Combine(::testing::Range(0, (int)(sizeof(kBadFiles) / sizeof(kBadFiles[0]))),
                                            ::testing::ValuesIn(kBothModes)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &i) {
                             return std::string(kBadFiles[std::get<0>(i.param)].name) + "_" +
                                    VmTest_ModeName(std::get<1>(i.param));
                         });

TEST_P(BadFiles, EndInTheirError) {
    const BadFile &bad = kBadFiles[std::get<0>(GetParam())];
    static int mode;
    mode = std::get<1>(GetParam());
    static const BadFile *current;
    current = &bad;
    if (bad.fatal) {
        EXPECT_EXIT(
            {
                VmTest_Init();
                VmFiles::Put("vm/m.kvm", current->make());
                VM_Create("m", VmCalls::Record, mode);
            },
            FailedExit, bad.message);
        return;
    }
    VmTest_Init();
    VmFiles::Put("vm/m.kvm", bad.make());
    static vm_t *vm;
    vm = nullptr;
    CoreTest_Result r = VmTest_Catch([] { vm = VM_Create("m", VmCalls::Record, mode); });
    if (bad.compiledOnly && mode == 1) {
        // The interpreter runs unknown opcodes as no operation.
        ASSERT_FALSE(r.raised) << r.message;
        EXPECT_EQ(VM_Call(vm, 0), 1);
        return;
    }
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    std::string expected = bad.message;
    if (expected.find("bad branch") == 0)
        expected = std::string(mode == 1 ? "VM_PrepareInterpreter: " : "VM_CompileX86: ") + expected;
    EXPECT_EQ(std::string(r.message), expected);
    // Nothing is left behind: the file is released and the slot is free again.
    EXPECT_EQ(VmFiles::outstanding, 0);
    VmFiles::Put("vm/m.kvm", Base());
    vm_t *again = VM_Create("m", VmCalls::Record, mode);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(VM_Call(again, 0, 1), 2);
}

TEST(VmCompiler, HexEmitterTakesEitherCaseAndRefusesOtherLetters) {
    VmTest_Init();
    byte out[8];
    ASSERT_EQ(VM_HexToBytes("D8 4f 04", out, sizeof(out)), 3);
    EXPECT_EQ(out[0], 0xD8);
    EXPECT_EQ(out[1], 0x4F);
    EXPECT_EQ(out[2], 0x04);
    CoreTest_Result r = VmTest_Catch([] {
        byte b[8];
        VM_HexToBytes("D8 4g 04", b, sizeof(b));
    });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "Hex: bad char 'g'");
}

TEST(VmLoad, DebugLevelPrintsEveryCall) {
    VmTest_Init();
    vm_t *vm = VmTest_Load("cgame", std::string(kSmall) + ".bss 64\n", 2);
    CoreTest_PrintLog log;
    VM_SetDebugLevel(1);
    VM_Call(vm, 5);
    EXPECT_TRUE(log.contains("VM_Call( 5 )\n"));
    VM_SetDebugLevel(0);
    log.clear();
    VM_Call(vm, 6);
    EXPECT_FALSE(log.contains("VM_Call("));
}

// ---------------------------------------------------------------- creation out of hunk, restarts, sizes, symbols

// A header whose sections are valid but larger than the hunk can hold ends in the hunk's
// drop error with nothing left behind: no half-built slot that a later creation of the
// same name would hand back, and the file buffer given back.
TEST(VmLoad, CreationThatDoesNotFitTheHunkLeavesNoSlot) {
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

// A module of a million instructions in a one-megabyte file: a call to a function at its
// far end, then a million one-byte instructions.
std::string MillionInstructions(int *count) {
    const int kOps = 1000000;   // an even number of complements: the value stays
    std::string text = "enter 16\nconst @f\ncall\n";
    text.reserve(kOps * 5 + 100);
    for (int i = 0; i < kOps; i++) text += "bcom\n";
    text += "leave 16\nf: enter 8\nconst 3\nleave 8\n.bss 4096\n";
    *count = kOps + 7;
    return text;
}

int HunkBlock(int size) { return (size + 31) & ~31; }

// The compiler's tables for such a module live in temporary hunk memory, not the zone:
// it compiles and runs, and only the image and the instruction table stay on the hunk.
TEST(VmLoad, MillionInstructionModuleCompiles) {
    VmTest_Init(32);
    int count = 0;
    VmFiles::Put("vm/big.kvm", kvmasm::Assemble(MillionInstructions(&count)));
    ASSERT_GT(VmFiles::files["vm/big.kvm"].size(), 1000000u);
    int before = Hunk_FreeSpace();
    vm_t *vm = VM_Create("big", VmCalls::Record, 2);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->compiled, 1);
    EXPECT_EQ(vm->instructionCount, count);
    EXPECT_EQ(before - Hunk_FreeSpace(), HunkBlock(4096 + 4) + HunkBlock(count * 4));
    EXPECT_EQ(VM_Call(vm, 0), 3);
    EXPECT_EQ(VmFiles::outstanding, 0);
}

// With less hunk than its tables need, compiling it is a drop error that leaves nothing
// behind (no slot, no hunk memory, the file given back); interpreted, it fits and runs.
TEST(VmLoad, ModuleTooLargeToCompileIsADropError) {
    VmTest_Init(16);
    int count = 0;
    VmFiles::Put("vm/big.kvm", kvmasm::Assemble(MillionInstructions(&count)));
    static int before;
    before = Hunk_FreeSpace();
    CoreTest_Result r = VmTest_Catch([] { VM_Create("big", VmCalls::Record, 2); });
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_EQ(std::string(r.message).rfind("VM_CompileX86: big is too large to compile (", 0), 0u) << r.message;
    EXPECT_EQ(Hunk_FreeSpace(), before);
    EXPECT_EQ(VmFiles::outstanding, 0);
    vm_t *vm = VM_Create("big", VmCalls::Record, 1);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->compiled, 0);
    EXPECT_EQ(VM_Call(vm, 0), 3);
}

// Nothing counts profile hits, so every count is 0: vmprofile then lists the symbols in
// the map's order, each once, and prints the total.
TEST(VmLoad, VmprofileKeepsTheMapOrderForEqualCounts) {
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
TEST(VmLoad, RestartZeroesTheImageAndTakesTheNewData) {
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

TEST(VmLoad, RestartWithABadHeaderIsFatal) {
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
TEST(VmLoad, ImageSizes) {
    const struct {
        const char *sections;
        int size;
    } cases[] = {
        {"", 1},
        {".lit 7\n", 1},
        {".lit 7 7\n", 2},
        {".data 1\n.bss 1\n", 8},
        {".bss 4096\n", 4096},
        {".data 1\n.bss 4093\n", 8192},
        {".data 1 2\n.lit 3\n.bss 65527\n", 65536},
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
TEST(VmLoad, SymbolMapMissingOrCompiled) {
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
TEST(VmLoad, VmprofileSortsAndResetsTheCounts) {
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
    for (vm_symbol_t *s = vm->symbols; s; s = s->next) EXPECT_EQ(s->profileCount, 0);
}

// ---------------------------------------------------------------- creation modes and the slot list

// Creation modes: 1 and negative interpret, 2 and above compile.
TEST(VmLoad, CreationModes) {
    const struct { int mode, compiled; } cases[] = {{-5, 0}, {-1, 0}, {1, 0}, {2, 1}, {3, 1}, {100, 1}};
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
TEST(VmLoad, VminfoStopsAtTheFirstFreeSlotAndDestroyForgetsTheLastModule) {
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
