// Random programs, interpreted and compiled: the two modes must agree on the result (or
// the error) and on the whole image afterwards.
#include "vm_random_programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// ---------------------------------------------------------------- straight-line programs

// The programs mix the patterns the compiler fuses (constant addresses, increments of
// locals, a value used right after a store) with plain arithmetic, memory and block
// copies; they avoid only what the two modes document as different (opcode 1 and above
// 59, NaN branches).
namespace straight_line {

struct Gen {
    Rng r;
    std::string text;
    int depth = 0;
    int image = 4096;

    void Line(const std::string &s) { text += s + "\n"; }
    int32_t Address() {
        switch (r.Below(4)) {
        case 0: return 0x100 + 4 * r.Below(16);
        case 1: return (int32_t)(r.Next() << 8);   // masked into the image
        case 2: return image - 4 * r.Below(4) - r.Below(4);
        default: return r.Below(0x200);
        }
    }
    // Stores stay out of the entry frame at the image top: a forged return address is a
    // documented difference (compiled code returns through the processor's stack).
    int32_t StoreAddress() {
        int32_t v = Address();
        if ((v & (image - 1)) >= image - 64) v -= 64;
        return v;
    }
    int32_t Value() {
        switch (r.Below(5)) {
        case 0: return (int32_t)(r.Next() << 8 ^ r.Next());
        case 1: return r.Below(64) - 32;
        case 2: {
            float f = (float)(r.Below(20000) - 10000) / (float)(1 + r.Below(100));
            int32_t v;
            memcpy(&v, &f, 4);
            return v;
        }
        case 3: return r.Below(2) ? INT32_MIN : -1;
        default: return r.Below(40);
        }
    }
    void Push(int32_t v) {
        Line("const " + std::to_string(v));
        depth++;
    }
    void Step() {
        static const char *const kBinary[] = {"add", "sub",  "divi", "divu", "modi", "modu", "muli", "mulu", "band",
                                              "bor", "bxor", "lsh",  "rshi", "rshu", "addf", "subf", "divf", "mulf"};
        static const char *const kUnary[] = {"sex8", "sex16", "negi", "bcom", "negf", "cvif", "cvfi"};
        static const char *const kLoads[] = {"load1", "load2", "load4"};
        static const char *const kStores[] = {"store1", "store2", "store4"};
        int local = 8 + 4 * r.Below(8) + (r.Below(8) == 0);
        switch (r.Below(12)) {
        case 0: Push(Value()); break;
        case 1:
            Line("local " + std::to_string(local));
            depth++;
            break;
        case 2:   // a load from a constant or computed address
            if (r.Below(2))
                Push(Address());
            else {
                Line("local " + std::to_string(local));
                depth++;
            }
            Line(kLoads[r.Below(3)]);
            break;
        case 3:   // a store of a value, sometimes used again at once
            Push(StoreAddress());
            Push(Value());
            if (r.Below(2)) {
                Push(Value());
                Line("add");
                depth--;
            }
            Line(kStores[r.Below(3)]);
            depth -= 2;
            if (r.Below(2) && depth > 0) {
                Line(kUnary[r.Below(7)]);
            }
            break;
        case 4:   // an increment of a local in place
            Line("local " + std::to_string(local));
            Line("local " + std::to_string(local));
            Line("load4");
            Line("const " + std::to_string(r.Below(3) ? 1 : Value()));
            Line(r.Below(2) ? "add" : "sub");
            Line("store4");
            break;
        case 5:
            if (depth >= 2) {
                Line(kBinary[r.Below(18)]);
                depth--;
            } else
                Push(Value());
            break;
        case 6:
            if (depth >= 1)
                Line(kUnary[r.Below(7)]);
            else
                Push(Value());
            break;
        case 7:   // a block copy of words between aligned addresses
            Push(0x100 + 4 * r.Below(64));
            Push(0x100 + 4 * r.Below(64));
            Line("block_copy " + std::to_string(4 * r.Below(32)));
            depth -= 2;
            break;
        case 8:
            if (depth > 0) {
                Line("pop");
                depth--;
            }
            break;
        case 9:   // a value combined with one loaded at once
            if (depth >= 1) {
                Push(Address());
                Line("load4");
                Line(kBinary[r.Below(14)]);
                depth--;
            }
            break;
        case 10:   // a constant operand folded into add or sub
            if (depth >= 1) {
                Push(Value());
                Line(r.Below(2) ? "add" : "sub");
                depth--;
            }
            break;
        default:   // an integer branch over nothing, or over a depth-neutral step
            if (depth >= 0) {
                static int label;
                std::string name = "L" + std::to_string(++label);
                static const char *const kBranches[] = {"eq",  "ne",  "lti", "lei", "gti",
                                                        "gei", "ltu", "leu", "gtu", "geu"};
                Push(Value());
                Push(Value() & 7);
                Line(std::string(kBranches[r.Below(10)]) + " @" + name);
                depth -= 2;
                Push(StoreAddress());
                Push(Value());
                Line("store4");
                depth -= 2;
                Line(name + ":");
            }
            break;
        }
    }
};

std::string Program(uint32_t seed) {
    Gen g{{seed}};
    g.Line("enter 48");
    int steps = 5 + g.r.Below(60);
    for (int i = 0; i < steps; i++) {
        g.Step();
        while (g.depth > 40) {
            g.Line("pop");
            g.depth--;
        }
    }
    while (g.depth > 1) {
        g.Line(g.r.Below(2) ? "bxor" : "add");
        g.depth--;
    }
    if (g.depth == 0) g.Push(7);
    g.Line("leave 48");
    g.Line(".data 0x11223344 0x55667788 -1 0x80000000");
    g.Line(".bss 4080");
    return g.text;
}

}   // namespace straight_line

TEST(VmRandomPrograms, RandomStraightLineProgramsAgree) {
    if (getenv("VM_DIFF_FILE")) {
        FILE *f = fopen(getenv("VM_DIFF_FILE"), "rb");
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
        fclose(f);
        Outcome a = RunIn(text, 1, 11, 22, 33), b = RunIn(text, 2, 11, 22, 33);
        printf("RESULT %d %d %d '%s' '%s'\n", a.result, b.result, a.image == b.image, a.error.message, b.error.message);
        return;
    }
    int seeds = getenv("VM_DIFF_SEEDS") ? atoi(getenv("VM_DIFF_SEEDS")) : 300;
    int returned = CompareModes(seeds, 2246822519u, straight_line::Program, 11, 22, 33);
    // Nearly every program runs to its end.
    EXPECT_GT(returned, seeds * 3 / 4);
}

// Two NaN operands: both modes keep the first (second on the stack), made quiet, whatever
// order the C compiler gives the operands of + and *. One NaN operand is kept, made quiet.
TEST(VmRandomPrograms, NaNOperandsGiveTheSameBits) {
    const struct {
        uint32_t a, b, expect;
    } cases[] = {
        {0xFFFFF04Bu, 0xFFFFF053u, 0xFFFFF04Bu}, {0x7FC00001u, 0xFFC00002u, 0x7FC00001u},
        {0x7F800001u, 0x7FC00005u, 0x7FC00001u},   // a signalling first operand is made quiet
        {0x3F800000u, 0x7FA00000u, 0x7FE00000u},   // 1.0 and a signalling NaN
        {0xFFC12345u, 0x3F800000u, 0xFFC12345u},
    };
    for (const char *op : {"addf", "subf", "mulf", "divf"}) {
        for (const auto &c : cases) {
            std::string text = "enter 16\nconst " + std::to_string((int32_t)c.a) + "\nconst " +
                               std::to_string((int32_t)c.b) + "\n" + op + "\nleave 16\n.bss 64\n";
            Outcome a = RunIn(text, 1, 11, 22, 33), b = RunIn(text, 2, 11, 22, 33);
            ASSERT_FALSE(a.error.raised) << a.error.message;
            ASSERT_FALSE(b.error.raised) << b.error.message;
            EXPECT_EQ((uint32_t)a.result, c.expect) << op << " " << std::hex << c.a << " " << c.b;
            EXPECT_EQ((uint32_t)b.result, c.expect) << op << " " << std::hex << c.a << " " << c.b;
        }
    }
}

// ---------------------------------------------------------------- structured programs

// Random structured programs, as a C compiler lays them out: functions with frames,
// arguments and calls, statements that leave the operand stack empty, conditionals,
// counted loops, locals and globals of every width. Interpreted and compiled must agree
// on the result and the whole image.
namespace structured {

const int kFrame = 64;   // 0: return address, 4: call slot, 8-23: outgoing arguments, 24-63: locals
const int kLocals = 10;

struct Gen {
    Rng r;
    std::string out;
    int labels = 0;
    int function = 0;   // 0 main, 1 f(a, b), 2 g(a)
    int loopDepth = 0;
    bool bottomTested = false;   // also loops tested at their bottom, entered by a jump

    void L(const std::string &s) { out += s + "\n"; }
    std::string Label() { return "L" + std::to_string(++labels); }
    int Local() { return 24 + 4 * r.Below(kLocals - 2); }   // the last two count loops
    int32_t Global() { return 0x100 + 4 * r.Below(48); }
    int Args() { return function == 1 ? 2 : function == 2 ? 1 : 3; }
    int32_t Value() {
        switch (r.Below(4)) {
        case 0: return (int32_t)(r.Next() << 8 ^ r.Next());
        case 1: {
            float f = (float)(r.Below(2000) - 1000) / 8.0f;
            int32_t v;
            memcpy(&v, &f, 4);
            return v;
        }
        default: return r.Below(200) - 100;
        }
    }

    // Leaves one value.
    void Expr(int depth, bool calls) {
        int pick = depth > 3 ? r.Below(4) : r.Below(calls && function != 2 ? 12 : 11);
        switch (pick) {
        case 0: L("const " + std::to_string(Value())); break;
        case 1:
            L("local " + std::to_string(Local()));
            L("load4");
            break;
        case 2:   // an incoming argument
            L("local " + std::to_string(kFrame + 8 + 4 * r.Below(Args()) + (function == 0 ? 4 : 0)));
            L("load4");
            break;
        case 3: {
            static const char *const kLoads[] = {"load1", "load2", "load4"};
            L("const " + std::to_string(Global()));
            L(kLoads[r.Below(3)]);
            if (r.Below(2)) L(r.Below(2) ? "sex8" : "sex16");
            break;
        }
        case 4:
        case 5:
        case 6:
        case 7: {
            static const char *const kOps[] = {"add", "sub",  "muli", "mulu", "divi", "divu", "modi", "modu", "band",
                                               "bor", "bxor", "lsh",  "rshi", "rshu", "addf", "subf", "mulf", "divf"};
            Expr(depth + 1, calls);
            Expr(depth + 1, calls);
            L(kOps[r.Below(18)]);
            break;
        }
        case 8: {
            static const char *const kUnary[] = {"negi", "bcom", "negf", "cvif", "cvfi"};
            Expr(depth + 1, calls);
            L(kUnary[r.Below(5)]);
            break;
        }
        case 9:
        case 10: {   // a computed global address
            L("const " + std::to_string(0x100 + 4 * r.Below(16)));
            Expr(depth + 1, calls);
            L("const 60");
            L("band");
            L("add");
            L("load4");
            break;
        }
        default: {   // a call, its arguments without calls
            int callee = function == 0 && r.Below(2) ? 1 : 2;
            int n = callee == 1 ? 2 : 1;
            for (int i = 0; i < n; i++) {
                Expr(depth + 1, false);
                L("arg " + std::to_string(8 + 4 * i));
            }
            L(callee == 1 ? "const @f" : "const @g");
            L("call");
            break;
        }
        }
    }

    void Statement(int depth, bool calls) {
        switch (r.Below(depth > 2 ? 4 : bottomTested ? 8 : 7)) {
        case 0:
        case 1:
            L("local " + std::to_string(Local()));
            Expr(0, calls);
            L("store4");
            break;
        case 2: {
            static const char *const kStores[] = {"store1", "store2", "store4"};
            L("const " + std::to_string(Global() + r.Below(4)));
            Expr(0, calls);
            L(kStores[r.Below(3)]);
            break;
        }
        case 3: {   // an increment in place
            int at = Local();
            L("local " + std::to_string(at));
            L("local " + std::to_string(at));
            L("load4");
            L("const " + std::to_string(r.Below(3) ? 1 : Value()));
            L(r.Below(2) ? "add" : "sub");
            L("store4");
            break;
        }
        case 4: {   // if
            static const char *const kBranches[] = {"eq", "ne", "lti", "lei", "gti", "gei", "ltu", "leu", "gtu", "geu"};
            std::string skip = Label();
            Expr(1, calls);
            Expr(1, calls);
            L(std::string(kBranches[r.Below(10)]) + " @" + skip);
            for (int i = 1 + r.Below(3); i > 0; i--) Statement(depth + 1, calls);
            if (r.Below(2)) {
                std::string end = Label();
                L("const @" + end);
                L("jump");
                L(skip + ":");
                Statement(depth + 1, calls);
                L(end + ":");
            } else {
                L(skip + ":");
            }
            break;
        }
        case 5: {   // a counted loop on its own local
            if (loopDepth >= 2) break;
            int counter = 24 + 4 * (kLocals - 1 - loopDepth);
            loopDepth++;
            std::string top = Label();
            L("local " + std::to_string(counter));
            L("const 0");
            L("store4");
            L(top + ":");
            for (int i = 1 + r.Below(3); i > 0; i--) Statement(depth + 1, calls);
            L("local " + std::to_string(counter));
            L("local " + std::to_string(counter));
            L("load4");
            L("const 1");
            L("add");
            L("store4");
            L("local " + std::to_string(counter));
            L("load4");
            L("const " + std::to_string(1 + r.Below(5)));
            L("lti @" + top);
            loopDepth--;
            break;
        }
        case 7: {   // a loop tested at its bottom; the body starts with the counter's value
            if (loopDepth >= 2) break;
            int counter = 24 + 4 * (kLocals - 1 - loopDepth);
            loopDepth++;
            std::string body = Label(), test = Label();
            L("local " + std::to_string(counter));
            L("const " + std::to_string(r.Below(3)));
            L("store4");
            // Into the test by a constant jump, or a computed one (through the table), or
            // into the body without a first test.
            bool computed = !r.Below(3);
            L("const @" + (r.Below(computed ? 2 : 4) ? test : body));
            if (!computed) {
                L("jump");
            } else {
                Expr(1, calls);
                L("const 0");
                L("band");
                L("add");
                L("jump");
            }
            L(body + ":");
            L("local " + std::to_string(counter));   // a global indexed by the counter
            L("load4");
            L("const 2");
            L("lsh");
            L("const " + std::to_string(0x100 + 4 * r.Below(8)));
            L("add");
            Expr(1, calls);
            L("store4");
            for (int i = r.Below(3); i > 0; i--) Statement(depth + 1, calls);
            L("local " + std::to_string(counter));
            L("local " + std::to_string(counter));
            L("load4");
            L("const " + std::to_string(1 + r.Below(2)));
            L("add");
            L("store4");
            L(test + ":");
            L("local " + std::to_string(counter));
            L("load4");
            if (r.Below(2)) {
                L("const " + std::to_string(2 + r.Below(5)));
            } else {   // a bound in a global
                L("const " + std::to_string(0x100 + 4 * r.Below(4)));
                L("load4");
                L("const 7");
                L("band");
            }
            L(r.Below(2) ? "lti @" + body : "leu @" + body);
            loopDepth--;
            break;
        }
        default:   // a block copy between globals
            L("const " + std::to_string(0x200 + 4 * r.Below(32)));
            L("const " + std::to_string(0x100 + 4 * r.Below(64)));
            L("block_copy " + std::to_string(4 * r.Below(24)));
            break;
        }
    }

    void Function(int which, const std::string &name) {
        function = which;
        if (!name.empty()) L(name + ":");
        L("enter " + std::to_string(kFrame));
        for (int i = 2 + r.Below(6); i > 0; i--) Statement(0, which != 2);
        Expr(0, which != 2);
        L("leave " + std::to_string(kFrame));
    }
};

std::string Generate(uint32_t seed, bool bottomTested) {
    Gen g{{seed}};
    g.bottomTested = bottomTested;
    g.Function(0, "");
    g.Function(1, "f");
    g.Function(2, "g");
    g.L(".data 0x11223344 0x55667788 -1 0x80000000 7 -7 0x3f800000 0x40490fdb");
    g.L(".bss 8192");
    return g.out;
}

std::string Program(uint32_t seed) { return Generate(seed, false); }

}   // namespace structured

TEST(VmRandomPrograms, RandomFunctionsLoopsAndCallsAgree) {
    int seeds = getenv("VM_STRUCT_SEEDS") ? atoi(getenv("VM_STRUCT_SEEDS")) : 300;
    int returned = CompareModes(seeds, 2654435761u, structured::Program, 5, -3, 1000);
    EXPECT_GT(returned, seeds * 9 / 10);
}

// With loops as a C compiler lays them out (a jump to the test at the bottom, which
// branches back to the body): the compiled code carries the counter in a register into
// the body and the test, and computed jumps reach both through the instruction table.
TEST(VmRandomPrograms, LoopsTestedAtTheBottomAgree) {
    int seeds = getenv("VM_STRUCT_SEEDS") ? atoi(getenv("VM_STRUCT_SEEDS")) : 300;
    int returned = CompareModes(
        seeds, 2246822519u, [](uint32_t seed) { return structured::Generate(seed, true); }, 5, -3, 1000);
    EXPECT_GT(returned, seeds * 8 / 10);
}
