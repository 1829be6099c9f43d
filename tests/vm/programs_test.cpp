// Bytecode programs run interpreted and compiled: each result is checked against its
// expected value, and the two modes must agree on the result and the whole image. How
// the host calls a module: the argument frame, and the current module across nested
// calls between modules.
#include "vm_harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

struct Outcome {
    int raised = 0;
    int code = 0;
    std::string message;
    int32_t result = 0;
    std::vector<uint8_t> image;
    int32_t programStack = 0;
};

Outcome RunOne(const std::string &text, int mode, const std::vector<int32_t> &args) {
    VmTest_Init();
    static Outcome out;
    out = Outcome();
    static vm_t *vm;
    vm = nullptr;
    static std::vector<int32_t> words;
    words.assign(VM_MAX_ARGS + 1, 0);
    for (size_t i = 0; i < args.size() && i < words.size(); i++) words[i] = args[i];
    static std::string source;
    source = text;
    static int runMode;
    runMode = mode;
    CoreTest_Result r = VmTest_Catch([] {
        vm = VmTest_Load("prog", source, runMode);
        out.result = VM_CallArgs(vm, words.data());
    });
    out.raised = r.raised;
    out.code = r.code;
    out.message = r.message;
    if (vm && vm->dataBase) {
        out.image.assign(vm->dataBase, vm->dataBase + vm->dataMask + 1);
        out.programStack = vm->programStack;
    }
    VM_ClearAll();
    return out;
}

// Loads the program as "prog" and makes one call with the arguments, interpreted and
// compiled: the two must agree on error, result and the whole image, unless the
// program exercises a documented difference (same = false). Returns the asked mode's.
Outcome RunBoth(const std::string &text, int mode, std::vector<int32_t> args = {0}, bool same = true) {
    Outcome other = RunOne(text, mode == 1 ? 2 : 1, args);
    Outcome o = RunOne(text, mode, args);
    if (same) {
        EXPECT_EQ(o.raised, other.raised) << text << o.message << " / " << other.message;
        EXPECT_EQ(o.code, other.code) << text;
        if (!o.raised && !other.raised) {
            EXPECT_EQ(o.result, other.result) << text;
            EXPECT_TRUE(o.image == other.image) << "images differ between modes:\n" << text;
        }
    }
    return o;
}

int32_t Bits(float f) {
    int32_t v;
    memcpy(&v, &f, 4);
    return v;
}

// An entry function around a body that leaves one value.
std::string Entry(const std::string &body, const std::string &extra = ".bss 8192") {
    return "enter 8\n" + body + "\nleave 8\n" + extra + "\n";
}

using ProgramCases = std::vector<std::pair<std::string, std::vector<int32_t>>>;

// Each program (text, arguments) runs to its end interpreted, and compiled gives the same
// result and image.
void ExpectModesAgree(const ProgramCases &programs) {
    for (size_t i = 0; i < programs.size(); i++) {
        Outcome a = RunOne(programs[i].first, 1, programs[i].second);
        Outcome b = RunOne(programs[i].first, 2, programs[i].second);
        EXPECT_FALSE(a.raised) << "program " << i << ": " << a.message;
        EXPECT_EQ(a.raised, b.raised) << "program " << i << ": " << a.message << " / " << b.message;
        EXPECT_EQ(a.result, b.result) << "program " << i;
        EXPECT_TRUE(a.image == b.image) << "program " << i << ": images differ";
    }
}

}   // namespace

class BothModes : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Vm, BothModes, ::testing::ValuesIn(kBothModes),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(VmTest_ModeName(i.param)); });

TEST_P(BothModes, EntryReturnsItsFirstArgumentPlusOneAndSeesTheCommand) {
    Outcome o = RunBoth(Entry("local 20\nload4\nconst 1\nadd"), GetParam(), {5, 41});
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 42);
    o = RunBoth(Entry("local 16\nload4"), GetParam(), {5, 41});
    EXPECT_EQ(o.result, 5);
    // The program stack is back at the image size after the call.
    EXPECT_EQ(o.programStack, (int)o.image.size());
}

TEST_P(BothModes, ConstantReturnPassesBothStackChecks) {
    // The program stack lives in the image: the module needs room for its frames.
    Outcome o = RunBoth("enter 8\nconst 7\nleave 8\n.bss 64\n", GetParam());
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 7);
}

TEST_P(BothModes, IntegerOperations) {
    struct Case {
        const char *op;
        int32_t a, b, expect;
    };
    const Case cases[] = {
        {"add", 0x7fffffff, 1, INT_MIN},
        {"sub", 3, 10, -7},
        {"muli", -7, 6, -42},
        {"mulu", 0x10000, 0x10001, 0x10000},
        {"divi", -7, 2, -3},
        {"divi", 7, -2, -3},
        {"modi", -7, 2, -1},
        {"modi", 7, -2, 1},
        {"divu", -1, 2, 0x7fffffff},
        {"modu", -1, 10, 5},
        {"divi", 5, 0, 0},
        {"modi", 5, 0, 0},
        {"divu", 5, 0, 0},
        {"modu", 5, 0, 0},
        {"divi", INT_MIN, -1, INT_MIN},
        {"modi", INT_MIN, -1, 0},
        {"divi", 9, -1, -9},
        {"modi", 9, -1, 0},
        {"band", 0x0ff0, 0x00ff, 0x00f0},
        {"bor", 0x0f00, 0x00f0, 0x0ff0},
        {"bxor", 0xff, 0x0f, 0xf0},
        {"lsh", 1, 33, 2},
        {"rshi", -16, 2, -4},
        {"rshu", -16, 28, 15},
    };
    for (const Case &c : cases) {
        std::string body = "const " + std::to_string(c.a) + "\nconst " + std::to_string(c.b) + "\n" + c.op;
        Outcome o = RunBoth(Entry(body), GetParam());
        ASSERT_FALSE(o.raised) << c.op << ": " << o.message;
        EXPECT_EQ(o.result, c.expect) << c.op << " " << c.a << " " << c.b;
    }
}

TEST_P(BothModes, UnaryOperations) {
    struct Case {
        const char *op;
        int32_t a, expect;
    };
    const Case cases[] = {
        {"bcom", 0, -1},
        {"negi", 5, -5},
        {"negi", INT_MIN, INT_MIN},
        {"sex8", 0x80, -128},
        {"sex8", 0x17f, 127},
        {"sex16", 0x8000, -32768},
        {"cvif", -3, Bits(-3.0f)},
        {"cvfi", Bits(-2.7f), -2},
        {"cvfi", Bits(2.9f), 2},
        {"cvfi", Bits(1e20f), INT_MIN},
        {"cvfi", Bits(NAN), INT_MIN},
        {"negf", Bits(1.5f), Bits(-1.5f)},
    };
    for (const Case &c : cases) {
        Outcome o = RunBoth(Entry("const " + std::to_string(c.a) + "\n" + c.op), GetParam());
        ASSERT_FALSE(o.raised) << c.op << ": " << o.message;
        EXPECT_EQ(o.result, c.expect) << c.op << " " << c.a;
    }
    // bcom leaves the depth alone: the call still ends with exactly one value.
    Outcome o = RunBoth(Entry("const 0\nbcom"), GetParam());
    EXPECT_FALSE(o.raised);
}

TEST_P(BothModes, FloatArithmeticRoundsToSingle) {
    struct Case {
        const char *op;
        float a, b, expect;
    };
    const Case cases[] = {
        {"addf", 1.0f, 1e-8f, 1.0f},       {"subf", 0.3f, 0.1f, 0.3f - 0.1f}, {"mulf", 1.1f, 1.1f, 1.1f * 1.1f},
        {"divf", 1.0f, 3.0f, 1.0f / 3.0f}, {"divf", 1.0f, 0.0f, INFINITY},
    };
    for (const Case &c : cases) {
        std::string body = "const " + std::to_string(Bits(c.a)) + "\nconst " + std::to_string(Bits(c.b)) + "\n" + c.op;
        Outcome o = RunBoth(Entry(body), GetParam());
        ASSERT_FALSE(o.raised) << o.message;
        EXPECT_EQ(o.result, Bits(c.expect)) << c.op;
    }
}

TEST_P(BothModes, Branches) {
    struct Case {
        const char *op;
        int32_t a, b;
        bool taken;
    };
    const int32_t nan = Bits(NAN), one = Bits(1.0f), two = Bits(2.0f);
    const Case cases[] = {
        {"eq", 3, 3, true},
        {"ne", 3, 3, false},
        {"lti", -1, 0, true},
        {"lei", 0, 0, true},
        {"gti", 0, -1, true},
        {"gei", -1, 0, false},
        {"ltu", -1, 0, false},
        {"leu", 0, -1, true},
        {"gtu", -1, 0, true},
        {"geu", 0, 1, false},
        {"eqf", one, one, true},
        {"nef", one, two, true},
        {"ltf", one, two, true},
        {"lef", two, one, false},
        {"gtf", two, one, true},
        {"gef", one, two, false},
        // NaN: 25 and 26 are not taken in either mode.
        {"gtf", nan, one, false},
        {"gef", one, nan, false},
    };
    for (const Case &c : cases) {
        std::string text = "enter 8\nconst " + std::to_string(c.a) + "\nconst " + std::to_string(c.b) + "\n" + c.op +
                           " @yes\nconst 0\nleave 8\nyes: const 1\nleave 8\n.bss 64\n";
        Outcome o = RunBoth(text, GetParam());
        ASSERT_FALSE(o.raised) << o.message;
        EXPECT_EQ(o.result, c.taken ? 1 : 0) << c.op << " " << c.a << " " << c.b;
    }
}

TEST_P(BothModes, NanBranchesDifferAsDocumented) {
    // Interpreted, 22 is true and 21, 23, 24 false with NaN; compiled, the processor's
    // unordered flags take 21, 23 and 24 and not 22.
    const int32_t nan = Bits(NAN), one = Bits(1.0f);
    const char *ops[] = {"eqf", "ltf", "lef", "nef"};
    for (const char *op : ops) {
        std::string text = "enter 8\nconst " + std::to_string(nan) + "\nconst " + std::to_string(one) + "\n" + op +
                           " @yes\nconst 0\nleave 8\nyes: const 1\nleave 8\n.bss 64\n";
        Outcome o = RunBoth(text, GetParam(), {0}, false);
        int interpreted = std::string(op) == "nef";
        EXPECT_EQ(o.result, GetParam() == 1 ? interpreted : !interpreted) << op;
    }
}

TEST_P(BothModes, LoadsAndStoresAreMaskedAndAligned) {
    // A 4-byte store to 0x1003 writes at 0x1000; the address is reduced by the mask first.
    Outcome o = RunBoth(Entry("const 0x1003\nconst 0x11223344\nstore4\nconst 0x1000\nload4"), GetParam());
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 0x11223344);
    o = RunBoth(Entry("const 0x7fff3001\nconst 0xABCD\nstore2\nconst 0x1000\nload2"), GetParam());
    EXPECT_EQ(o.result, 0xABCD);
    o = RunBoth(Entry("const 0x1000\nconst 0x1ff\nstore1\nconst 0x1000\nload1"), GetParam());
    EXPECT_EQ(o.result, 0xff);
    o = RunBoth(Entry("const 0x1000\nconst 0x8081\nstore2\nconst 0x1000\nload2\nsex16"), GetParam());
    EXPECT_EQ(o.result, (int16_t)0x8081);
    // A load in the last bytes of the image stays inside the block: the bytes past the end read 0.
    o = RunBoth(Entry("const 0x3ffc\nconst 0x44332211\nstore4\nconst 0x3ffe\nload4", ".bss 0x4000"), GetParam());
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 0x4433);
}

TEST_P(BothModes, DataAndLiteralSectionsAreInTheImage) {
    Outcome o = RunBoth(Entry("const 4\nload4\nconst 8\nload1\nadd", ".data 10 20\n.lit \"A\" 0\n.bss 100"),
                        GetParam());
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 20 + 'A');
}

TEST_P(BothModes, BlockCopy) {
    // Overlapping copy one word up: copied from the highest word down, the source repeats.
    const std::string fill =
        "const 0x100\nconst 1\nstore4\nconst 0x104\nconst 2\nstore4\nconst 0x108\nconst 3\nstore4\n";
    Outcome o = RunBoth(Entry(fill + "const 0x104\nconst 0x100\nblock_copy 8\nconst 0x108\nload4"), GetParam());
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 2);
    EXPECT_EQ(o.image[0x104], 1);
    // 16 bytes to 0x1FF8 of an 8 KB image: nothing is copied.
    o = RunBoth(Entry(fill + "const 0x1ff8\nconst 0x100\nblock_copy 16\nconst 0x1ff8\nload4", ".bss 8192"), GetParam());
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 0);
    // A source that runs past the end is refused too, instead of reading beyond the image.
    o = RunBoth(Entry("const 0\nconst 0x1ff0\nblock_copy 32\nconst 0\nload4", ".bss 8192"), GetParam());
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 0);
    // A source at offset 2 is the alignment error.
    o = RunBoth(Entry("const 0x100\nconst 2\nblock_copy 8"), GetParam());
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.code, ERROR_DROP);
    EXPECT_EQ(o.message, "OP_BLOCK_COPY not dword aligned");
}

TEST_P(BothModes, CallsJumpsAndRecursion) {
    // fib(n) by recursion: a call-heavy function with frames and arguments.
    const std::string fib = "enter 16\nlocal 28\nload4\narg 8\nconst @fib\ncall\nleave 16\n"
                            "fib: enter 16\n"
                            "local 24\nload4\nconst 2\ngei @rec\nlocal 24\nload4\nleave 16\n"
                            "rec: local 24\nload4\nconst 1\nsub\narg 8\nconst @fib\ncall\n"
                            "local 24\nload4\nconst 2\nsub\narg 8\nconst @fib\ncall\nadd\nleave 16\n"
                            ".bss 65536\n";
    Outcome o = RunBoth(fib, GetParam(), {0, 15});
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 610);
    // A computed jump through the instruction table.
    o = RunBoth(Entry("const @there\njump\nconst 1\nconst 2\nthere: const 3"), GetParam());
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 3);
}

TEST_P(BothModes, IncrementOfALocalAndPushAfterPopAtATarget) {
    // local 4, local 4, load 4, const 1, add, store 4: one in-place increment.
    std::string text = "enter 8\nlocal 4\nconst 41\nstore4\n"
                       "local 4\nlocal 4\nload4\nconst 1\nadd\nstore4\n"
                       "local 4\nload4\nleave 8\n.bss 4096\n";
    Outcome o = RunBoth(text, GetParam());
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 42);
    // A pop right before a jump target, and a push at the target.
    text = "enter 8\nconst 1\nconst 1\neq @t\nconst 9\npop\nt: push\npop\nlocal 4\nconst 2\nstore4\n"
           "local 4\nload4\nleave 8\n.bss 4096\n";
    o = RunBoth(text, GetParam());
    ASSERT_FALSE(o.raised) << o.message;
    EXPECT_EQ(o.result, 2);
}

namespace {
vm_t *g_vm;
int32_t NestedAnswer(int32_t *args) {
    // System call 1 calls back into the same module with command 3 and the argument + 1.
    if (args[0] == 1) return VM_Call(g_vm, 3, args[1] + 1);
    return 1000 + args[0];
}
}   // namespace

TEST_P(BothModes, SystemCallsPassArgumentsAndNest) {
    VmTest_Init();
    VmCalls::answer = NestedAnswer;
    // Command 3 returns 100 * arg; any other command makes system call 1 with arg 7,
    // then system call 0 with (10, 20), and adds both results.
    std::string text = "enter 16\nlocal 24\nload4\nconst 3\neq @three\n"
                       "const 7\narg 8\nconst -2\ncall\n"
                       "const 10\narg 8\nconst 20\narg 12\nconst -1\ncall\nadd\nleave 16\n"
                       "three: local 28\nload4\nconst 100\nmuli\nleave 16\n.bss 8192\n";
    static int mode;
    mode = GetParam();
    static std::string src;
    src = text;
    static int32_t result;
    CoreTest_Result r = VmTest_Catch([] {
        g_vm = VmTest_Load("prog", src, mode);
        result = VM_Call(g_vm, 0);
    });
    ASSERT_FALSE(r.raised) << r.message;
    EXPECT_EQ(result, 800 + 1000);
    ASSERT_EQ(VmCalls::calls.size(), 2u);
    EXPECT_EQ(VmCalls::calls[0][0], 1);
    EXPECT_EQ(VmCalls::calls[0][1], 7);
    EXPECT_EQ(VmCalls::calls[1][0], 0);
    EXPECT_EQ(VmCalls::calls[1][1], 10);
    EXPECT_EQ(VmCalls::calls[1][2], 20);
    EXPECT_EQ(g_vm->programStack, g_vm->dataMask + 1);
    EXPECT_EQ(VM_CurrentModule(), g_vm);
}

TEST_P(BothModes, TwoValuesLeftIsAnError) {
    Outcome o = RunBoth("enter 8\nconst 1\nconst 2\nleave 8\n.bss 64\n", GetParam());
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.code, ERROR_DROP);
    EXPECT_EQ(o.message, GetParam() == 1 ? "Interpreter error: opStack = 2" : "opStack corrupted in compiled code");
}

// ---------------------------------------------------------------- how the host calls a module

namespace {

// Argument 10 and up are values no program computes, to look for in the image.
int32_t Marker(int i) { return 0x5A5A0000 + i; }

vm_t *g_a, *g_b;
std::vector<std::string> g_trace;

const char *Owner(void *p) {
    for (vm_t *vm : {g_a, g_b})
        if ((byte *)p >= vm->dataBase && (byte *)p <= vm->dataBase + vm->dataMask) return vm->name;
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

}   // namespace

// The frame holds the command and exactly the first 9 arguments of the 16.
TEST_P(BothModes, BytecodeReceivesTheCommandAndNineArguments) {
    VmTest_Init();
    // Returns command + arg1 * 1 + arg2 * 2 + ... + arg9 * 9.
    std::string text = "enter 8\nlocal 16\nload4\n";
    for (int i = 1; i <= 9; i++)
        text += "local " + std::to_string(16 + 4 * i) + "\nload4\nconst " + std::to_string(i) + "\nmuli\nadd\n";
    text += "leave 8\n.bss 4096\n";
    vm_t *vm = VmTest_Load("prog", text, GetParam());
    ASSERT_NE(vm, nullptr);
    int32_t words[VM_MAX_ARGS + 1] = {3};
    for (int i = 1; i <= VM_MAX_ARGS; i++) words[i] = i <= 9 ? 10 * i : Marker(i);
    int expected = 3;
    for (int i = 1; i <= 9; i++) expected += 10 * i * i;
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
TEST_P(BothModes, CurrentModuleFollowsNestedCallsBetweenModules) {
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

// Every program above runs in both modes through Run; these add longer mixes.
TEST(VmDifferential, InterpretedAndCompiledAgreeOnResultAndImage) {
    ProgramCases programs = {
        {Entry("local 20\nload4\nconst 1\nadd"), {5, 41}},
        {Entry("const 0x1003\nconst 0x11223344\nstore4\nconst 0x1000\nload4"), {0}},
        {Entry("const 0x100\nconst 7\nstore4\nconst 0x104\nconst 0x100\nblock_copy 64\nconst 0x104\nload4"), {0}},
        {Entry("const 0x200\nconst 0x100\nblock_copy 256\nconst 0x1000\nconst 0x2000\nblock_copy 0x1000\nconst 0"),
         {0}},
        {Entry("const 0x1ffc\nconst 0x1ff0\nblock_copy 0x40\nconst 0"), {0}},
        {Entry("local 20\nload4\nlocal 24\nload4\ndivi\nlocal 20\nload4\nlocal 24\nload4\nmodu\nbxor"),
         {0, INT_MIN, -1}},
        {Entry("local 20\nload4\ncvif\nconst " + std::to_string(Bits(0.1f)) + "\nmulf\ncvfi"), {0, 123456789}},
        // Increments of a local, also from a misaligned frame.
        {"enter 17\nlocal 4\nconst 0x01020304\nstore4\nlocal 5\nlocal 5\nload4\nconst 1\nadd\nstore4\n"
         "local 9\nlocal 9\nload4\nconst 7\nsub\nstore4\nlocal 4\nload4\nleave 17\n.bss 4096\n",
         {0}},
        // A loaded variable combined at once with the value below it.
        {Entry(
             "const 0x100\nconst 1000\nstore4\nlocal 16\nconst 77\nstore4\nconst 5000\nlocal 16\nload4\nadd\n"
             "const 0x100\nload4\nsub\nlocal 16\nload4\nmuli\nconst 0x100\nload4\nmulu\nlocal 16\nload4\nband\n"
             "const 0x100\nload4\nbor\nlocal 16\nload4\nbxor\nconst 0x7fff0100\nload4\nadd\nlocal 0x10010\nload4\nsub"),
         {0}},
        // Constants and locals used at once by the next instruction.
        {Entry(
             "const 0x100\nconst 0x11223344\nstore4\nconst 0x105\nconst 0x5566\nstore2\nconst 0x107\nconst 0x177\nstore1\n"
             "const 0x100\nload4\nconst 35\nlsh\nconst 5\nrshi\nconst 2\nrshu\nconst 7\nmuli\nconst -3\nmulu\n"
             "const 0x104\nload2\nadd\nconst 0x107\nload1\nadd\nconst 0x103\nload4\nsub\nconst 0x1234\nband\n"
             "const 0x10\nbor\nconst 0xff\nbxor\nconst 9\nadd\nconst 4\nsub\nlocal 16\nconst 0x200\nstore4\n"
             "local 16\nload4\nadd\nlocal 17\nload1\nadd\nlocal 16\nload2\nadd\nlocal 24\nload4\nadd"),
         {3, 99, 1234}},
        {Entry("local 20\nload4\nconst 5\nlti @a\nconst 1\nconst @b\njump\na: const 2\nb: local 20\nload4\nconst -1\n"
               "geu @c\nconst 10\nadd\nc: local 20\nload4\nconst 3\nne @d\nconst 100\nadd\nd: "),
         {0, 3}},
        {Entry("local 20\nload4\nconst 5\nlti @a\nconst 1\nconst @b\njump\na: const 2\nb: local 20\nload4\nconst -1\n"
               "geu @c\nconst 10\nadd\nc: local 20\nload4\nconst 3\nne @d\nconst 100\nadd\nd: "),
         {0, 7}},
        {"enter 16\nlocal 4\nconst 0\nstore4\n"
         "loop: local 4\nlocal 4\nload4\nconst 3\nadd\nstore4\n"
         "local 4\nload4\nconst 0x3ff\nband\nconst 8\nlsh\nlocal 4\nload4\nstore1\n"
         "local 4\nload4\nconst 3000\nlti @loop\nlocal 4\nload4\nleave 16\n.bss 8192\n",
         {0}},
    };
    ExpectModesAgree(programs);
}

// Programs aimed at the compiler's shortcuts: the top kept in a register, pending pushes
// and pops, locals addressed and stored straight in the frame, jumps and calls between
// functions, and a computed jump to a statement after a call's result was stored.
TEST(VmDifferential, CompilerShortcutsAgreeWithTheInterpreter) {
    std::string deep;
    for (int k = 1; k <= 30; k++) deep += "const " + std::to_string(k * 7) + "\n";
    for (int k = 1; k < 30; k++) deep += k % 2 ? "add\n" : "bxor\n";
    // Many loops whose back edges (never taken) would change the depth: more than the
    // compiler's analysis resolves one by one, so it falls back to checking every target.
    std::string tangled = "enter 16\n";
    for (int k = 0; k < 40; k++) {
        std::string l = "l" + std::to_string(k), e = "e" + std::to_string(k);
        tangled += l + ": const 1\npop\nlocal 24\nload4\nconst 0\neq @" + e + "\nconst 5\nconst @" + l + "\njump\n" +
                   e + ": ";
    }
    tangled += "const 7\nleave 16\n.bss 4096\n";
    ProgramCases programs = {
        {tangled, {0}},
        // Operations on results rather than on loaded variables or constants.
        {Entry("local 20\nload4\nlocal 24\nload4\nconst 1\nadd\nsub\n"
               "local 20\nload4\nlocal 24\nload4\nconst 7\nband\nlsh\nbxor\n"
               "local 20\nload4\nlocal 24\nload4\nconst 3\nband\nrshi\nadd\n"
               "local 20\nload4\nlocal 24\nload4\nconst 3\nband\nrshu\nadd\n"
               "local 20\nload4\nlocal 24\nload4\nconst 1\nbor\nmuli\nadd\n"
               "local 20\nload4\nconst 0\nadd\nlocal 24\nload4\nconst 0\nadd\nbor\nband\n"
               "const 9\npop\npush\npop\nnegi\nbcom"),
         {0, -123456, 5}},
        {Entry(deep), {0}},
        // Computed addresses; stores to locals of every width and a call under a pending address.
        {"enter 16\n"
         "local 4\nlocal 28\nload4\nconst 3\nmuli\nconst 1\nadd\nstore4\n"
         "local 8\nlocal 4\nload4\narg 8\nconst @f\ncall\nstore4\n"
         "local 28\nload4\nconst 0xfc\nband\nconst 0x400\nadd\nlocal 8\nload4\nstore4\n"
         "local 13\nconst 0x1234\nstore2\nlocal 15\nlocal 28\nload4\nstore1\n"
         "const 0x400\nlocal 28\nload4\nconst 0xfc\nband\nadd\nload4\n"
         "local 4\nload4\nadd\nlocal 12\nload4\nadd\nlocal 13\nload2\nadd\nleave 16\n"
         "f: enter 8\nlocal 16\nload4\nconst 100\nadd\nleave 8\n.bss 8192\n",
         {0, 21}},
        // Misaligned frames: stores keep their own alignment.
        {"enter 6\nlocal 3\nconst 0x11223344\nstore4\nlocal 2\nconst 0x5566\nstore2\nlocal 1\nlocal 18\nload4\nstore1\n"
         "local 5\nlocal 5\nload4\nconst 1\nadd\nstore4\nlocal 0\nload4\nlocal 4\nload4\nadd\nleave 6\n.bss 4096\n",
         {0, 77}},
        // A branch into another function's body, a direct and a computed call into the middle
        // of a function, all with the caller's program stack.
        {"enter 16\nlocal 28\nload4\nconst 0\neq @gbody\nconst @mid\ncall\nconst @mid\nconst 0\nadd\ncall\nadd\nleave 16\n"
         "g: enter 8\nlocal 16\nload4\nleave 8\n"
         "mid: local 40\nload4\nconst 1\nadd\nleave 0\n"
         "gbody: local 40\nload4\nconst 2\nadd\nleave 16\n.bss 8192\n",
         {0, 1, 0, 0, 7}},
        {"enter 16\nlocal 28\nload4\nconst 0\neq @gbody\nconst @mid\ncall\nleave 16\n"
         "g: enter 8\nlocal 16\nload4\nleave 8\n"
         "mid: local 40\nload4\nconst 1\nadd\nleave 0\n"
         "gbody: local 40\nload4\nconst 2\nadd\nleave 16\n.bss 8192\n",
         {0, 0, 0, 0, 7}},
        // A computed jump back to the statement after x = f().
        {"enter 16\nlocal 4\nconst 0\nstore4\nlocal 8\nconst 0\nstore4\n"
         "top: local 8\nconst @f\ncall\nstore4\n"
         "again: local 4\nlocal 4\nload4\nconst 1\nadd\nstore4\n"
         "local 4\nload4\nconst 3\ngei @out\nlocal 4\nload4\nconst 2\neq @viajump\nconst @top\njump\n"
         "viajump: const @again\nlocal 28\nload4\nadd\njump\n"
         "out: local 4\nload4\nlocal 8\nload4\nadd\nleave 16\n"
         "f: enter 8\nconst 37\nleave 8\n.bss 8192\n",
         {0, 0}},
        // The outermost function reads words above the host's entry frame, past the image
        // top: masked like the interpreter's, not refused.
        {Entry("const 0\nconst 0x5a5a\nstore4\nlocal 52\nload4\nlocal 56\nload4\nadd\nlocal 60\nload4\nadd",
               ".bss 65488"),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // Paths that meet with the same depth, one of them through a constant jump.
        {Entry("const 7\nlocal 20\nload4\nconst 0\neq @a\nconst 1\nconst @b\njump\na: const 5\nb: add"), {0, 0}},
        {Entry("const 7\nlocal 20\nload4\nconst 0\neq @a\nconst 1\nconst @b\njump\na: const 5\nb: add"), {0, 1}},
    };
    ExpectModesAgree(programs);
}

// Loops tested at the top and closed by a constant jump back, as the compiler repeats the
// test at the jump: every integer branch, the test on two locals, on a local and a
// constant, and on a variable at a constant address; loops that run none, one and many
// times. The sum of the loop variable's values and the count of turns, in both modes.
TEST(VmDifferential, LoopsTestedAtTheTopAgreeWithTheInterpreter) {
    struct Loop {
        const char *exitBranch;
        int32_t start, limit, step;
        bool (*exits)(int32_t i, int32_t n);
    };
    const Loop loops[] = {
        {"gei", 0, 7, 1, [](int32_t i, int32_t n) { return i >= n; }},
        {"gei", 7, 7, 1, [](int32_t i, int32_t n) { return i >= n; }},
        {"gti", 0, 7, 1, [](int32_t i, int32_t n) { return i > n; }},
        {"lei", 10, 3, -1, [](int32_t i, int32_t n) { return i <= n; }},
        {"lti", 10, 3, -1, [](int32_t i, int32_t n) { return i < n; }},
        {"geu", 0, 7, 1, [](int32_t i, int32_t n) { return (uint32_t)i >= (uint32_t)n; }},
        {"gtu", 0, 7, 1, [](int32_t i, int32_t n) { return (uint32_t)i > (uint32_t)n; }},
        {"leu", -3, 2, 1, [](int32_t i, int32_t n) { return (uint32_t)i <= (uint32_t)n; }},
        {"ltu", -3, 2, 1, [](int32_t i, int32_t n) { return (uint32_t)i < (uint32_t)n; }},
        {"eq", 0, 5, 1, [](int32_t i, int32_t n) { return i == n; }},
        {"ne", 5, 5, 1, [](int32_t i, int32_t n) { return i != n; }},
        {"ne", 0, 0, 1, [](int32_t i, int32_t n) { return i != n; }},
        {"eq", 0, 0, 1, [](int32_t i, int32_t n) { return i == n; }},
    };
    // The loop variable: local 4, or the word at 0x100. The limit: local 8 or a constant.
    // The variable's step comes last in the body, or before the sum's update.
    struct Form {
        const char *variable;
        bool constantLimit, stepFirst;
    };
    const Form forms[] = {{"local 4", false, false},
                          {"local 4", true, false},
                          {"const 0x100", false, false},
                          {"local 4", false, true},
                          {"local 4", true, true}};
    ProgramCases programs;
    std::vector<int32_t> expected;
    for (const Loop &l : loops) {
        for (const Form &f : forms) {
            std::string v = f.variable,
                        lim = f.constantLimit ? "const " + std::to_string(l.limit) + "\n" : "local 8\nload4\n";
            std::string text = "enter 16\n" + v + "\nconst " + std::to_string(l.start) + "\nstore4\n" +
                               "local 8\nconst " + std::to_string(l.limit) + "\nstore4\n" +
                               "local 12\nconst 0\nstore4\n";
            text += "top: " + v + "\nload4\n" + lim + l.exitBranch + " @out\n";
            // sum += i + 1000; i += step (or the other way round, with i - step)
            std::string addUp = "local 12\nlocal 12\nload4\n" + v + "\nload4\nconst 1000\nadd\nadd\n" +
                                (f.stepFirst ? "const " + std::to_string(l.step) + "\nsub\n" : "") + "store4\n";
            std::string step = v + "\n" + v + "\nload4\nconst " + std::to_string(l.step) + "\nadd\nstore4\n";
            text += f.stepFirst ? step + addUp : addUp + step;
            text += "const @top\njump\nout: local 12\nload4\nleave 16\n.bss 4096\n";
            programs.push_back({text, {0}});
            int32_t sum = 0;
            for (int32_t i = l.start, turns = 0; !l.exits(i, l.limit) && turns < 100; i += l.step, turns++)
                sum += i + 1000;
            expected.push_back(sum);
        }
    }
    // A computed jump straight to the jump back, as a switch's case at a loop body's end
    // has: the test there finds the variable in memory, not in what the code before left.
    programs.push_back({"enter 16\nlocal 4\nconst 0\nstore4\nlocal 12\nconst 0\nstore4\n"
                        "top: local 4\nload4\nconst 3\ngei @out\n"
                        "local 12\nlocal 12\nload4\nconst 1\nadd\nstore4\n"
                        "local 4\nload4\nconst 1\neq @viajump\n"
                        "local 4\nlocal 4\nload4\nconst 1\nadd\nstore4\n"
                        "close: const @top\njump\n"
                        "viajump: local 4\nlocal 4\nload4\nconst 1\nadd\nstore4\n"
                        "const @close\nconst 0\nadd\njump\n"
                        "out: local 12\nload4\nconst 100\nmuli\nlocal 4\nload4\nadd\nleave 16\n.bss 4096\n",
                        {0}});
    expected.push_back(303);
    ExpectModesAgree(programs);
    for (size_t k = 0; k < programs.size(); k++) {
        Outcome o = RunOne(programs[k].first, 2, programs[k].second);
        EXPECT_EQ(o.result, expected[k]) << programs[k].first;
    }
}

// Byte arrays: a sieve over a char array (loads sign-extended, constant stores through
// computed addresses) in a function called from a loop, and constant stores of every
// width through computed addresses that wrap past the image end or are misaligned.
TEST(VmDifferential, ByteArraysAgreeWithTheInterpreter) {
    const std::string sieve =
        "enter 16\nlocal 4\nconst 0\nstore4\n"
        "again: local 4\nload4\nconst 3\ngei @done\nlocal 8\nconst 1000\narg 8\nconst @sieve\ncall\nstore4\n"
        "local 4\nlocal 4\nload4\nconst 1\nadd\nstore4\nconst @again\njump\n"
        "done: local 8\nload4\nleave 16\n"
        "sieve: enter 32\nlocal 16\nconst 0\nstore4\n"
        "clear: local 16\nload4\nlocal 40\nload4\ngei @cleared\nlocal 16\nload4\nconst 0x1000\nadd\nconst 1\nstore1\n"
        "local 16\nlocal 16\nload4\nconst 1\nadd\nstore4\nconst @clear\njump\n"
        "cleared: local 24\nconst 0\nstore4\nlocal 16\nconst 2\nstore4\n"
        "outer: local 16\nload4\nlocal 40\nload4\ngei @end\n"
        "local 16\nload4\nconst 0x1000\nadd\nload1\nsex8\nconst 0\neq @next\n"
        "local 24\nlocal 24\nload4\nconst 1\nadd\nstore4\n"
        "local 20\nlocal 16\nload4\nlocal 16\nload4\nadd\nstore4\n"
        "inner: local 20\nload4\nlocal 40\nload4\ngei @next\n"
        "local 20\nload4\nconst 0x1000\nadd\nconst 0\nstore1\n"
        "local 20\nlocal 20\nload4\nlocal 16\nload4\nadd\nstore4\nconst @inner\njump\n"
        "next: local 16\nlocal 16\nload4\nconst 1\nadd\nstore4\nconst @outer\njump\n"
        "end: local 24\nload4\nleave 32\n.bss 8192\n";
    // Base address argument + offset, then a constant stored there; the image is 8 KB.
    const std::string stores = Entry(
        "local 20\nload4\nconst 0x3ffd\nadd\nconst 0x12345678\nstore4\n"   // wraps and aligns: 0x1ffc
        "local 20\nload4\nconst 0x1fff\nadd\nconst 0x1ff\nstore1\n"        // the last byte
        "local 20\nload4\nconst 0x2001\nadd\nconst -2\nstore1\n"           // wraps to byte 1
        "local 20\nload4\nconst 0x1003\nadd\nconst 0x5678\nstore2\n"       // misaligned: at 0x1002
        "local 20\nload4\nconst 0x1002\nadd\nload2\nlocal 20\nload4\nconst 0x1ffc\nadd\nload4\nadd\n"
        "local 20\nload4\nconst 0x1fff\nadd\nload1\nsex8\nadd\nconst 1\nload1\nsex8\nadd");
    ProgramCases programs = {{sieve, {0}}, {stores, {0, 0}}, {stores, {0, 0x7ffff000}}};
    ExpectModesAgree(programs);
    EXPECT_EQ(RunOne(sieve, 2, {0}).result, 168);   // primes below 1000
    EXPECT_EQ(RunOne(stores, 2, {0, 0}).result, 0x5678 + (int32_t)0xff345678 - 1 - 2);
}
