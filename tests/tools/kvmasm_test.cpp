// The bytecode assembler as tests and the command line use it.
#include "tests/vm/vm_harness.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

// Copies the bytes because operands can sit at unaligned offsets, such as 38; at + 4 must not pass
// the end of the vector.
int32_t Word(const std::vector<uint8_t> &f, int at) {
    int32_t v;
    memcpy(&v, &f[at], 4);
    return v;
}

}   // namespace

TEST(Kvmasm, HeaderAndSectionsAsTheLoaderReadsThem) {
    std::vector<uint8_t> f = kvmasm::Assemble("start: enter 8\nconst @end+1\narg 12\nend: leave 8\n"
                                              ".data 7 -1\n.lit \"hi\" 0\n.bss 100\n");
    // Header 32, code 17, two data words 8, and 3 literal bytes: 'h', 'i' and the 0. The BSS takes
    // no room in the file. A wrong size stops the test here, before the unchecked reads below.
    ASSERT_EQ(f.size(), 32u + 17 + 8 + 3);
    EXPECT_EQ(Word(f, 0), 0x12721444);
    EXPECT_EQ(Word(f, 4), 4);     // instructions
    EXPECT_EQ(Word(f, 8), 32);    // code offset
    EXPECT_EQ(Word(f, 12), 17);   // 5 + 5 + 2 (arg has a 1-byte operand) + 5
    EXPECT_EQ(Word(f, 16), 49);   // data follows the code
    EXPECT_EQ(Word(f, 20), 8);
    EXPECT_EQ(Word(f, 24), 3);
    EXPECT_EQ(Word(f, 28), 100);
    // The code starts at 32 and enter takes 5 bytes, so const is at 37 and its operand at 38.
    EXPECT_EQ(f[32 + 5], 8);         // const
    EXPECT_EQ(Word(f, 32 + 6), 4);   // @end + 1: instruction 3 + 1
    EXPECT_EQ(f[32 + 10], 33);       // arg
    EXPECT_EQ(f[32 + 11], 12);
    EXPECT_EQ(Word(f, 49), 7);
    // Literals follow the data: 49 + 8 = 57.
    EXPECT_EQ(f[57], 'h');
}

TEST(Kvmasm, BadTextNamesTheLine) {
    const struct {
        const char *text, *message;
    } cases[] = {
        {"enter 8\nfrobnicate\n", "line 2: unknown mnemonic 'frobnicate'"},
        {"const @nowhere\n", "line 1: unknown label 'nowhere'"},
        {"add 3\n", "line 1: 'add' takes no operand"},
        {"const\n", "line 1: 'const' takes one operand"},
        {"a: const 1\na: const 2\n", "line 2: label 'a' defined twice"},
        {".header colour 3\n", "line 1: unknown header field 'colour'"},
        {"const 12x\n", "line 1: bad number '12x'"},
    };
    for (const auto &c : cases) {
        try {
            // A case passes only by throwing; text that assembles reaches ADD_FAILURE. The whole
            // message is compared, so the line number, counted from 1, must match too.
            kvmasm::Assemble(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const kvmasm::AssemblyError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The command-line program writes the same bytes, and refuses bad text with status 1.
TEST(Kvmasm, CommandLineWritesTheModule) {
    TempDir dir;
    const std::string text = "enter 16\nlocal 28\nload4\nconst 1\nadd\nleave 16\n.bss 64\n";
    dir.write("m.asm", text);
    dir.write("bad.asm", "enter 16\nnope\n");
    std::string tool = std::string(BROMAK_BINARY_DIR) + "/tools/kvmasm/kvmasm";
    std::string cmd = tool + " " + dir.path() + "/m.asm " + dir.path() + "/m.kvm";
    // Stops here on failure, since the checks below need the file the tool writes.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::ifstream in(dir.path() + "/m.kvm", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, kvmasm::Assemble(text));
    // The tool's complaint is expected, so stderr is discarded. system() returns a wait status,
    // which has to be unpacked before it is compared with 1; a shell that can't find the tool
    // exits with 127 and so fails the check.
    int status = system((tool + " " + dir.path() + "/bad.asm " + dir.path() + "/bad.kvm 2>/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // And the module it wrote runs.
    VmTest_Init();
    // VM_Create looks for the module "m" under this path, so the bytes must be in place before it
    // runs.
    VmFiles::Put("vm/m.kvm", bytes);
    vm_t *vm = VM_Create("m", VmCalls::Record, 1);
    ASSERT_NE(vm, nullptr);
    // The program loads the argument after the 0, adds 1 and returns the sum: 41 + 1 = 42.
    EXPECT_EQ(VM_Call(vm, 0, 41), 42);
}
