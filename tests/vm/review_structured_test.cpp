// Random structured programs, as a C compiler lays them out: functions with frames,
// arguments and calls, statements that leave the operand stack empty, conditionals,
// counted loops, locals and globals of every width. Interpreted and compiled must agree
// on the result and the whole image.
#include "vm_random_programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Ten four-byte locals from 24 fill the frame exactly: 24 + 4 * 10 = 64. Changing either constant
// means changing the other.
const int kFrame = 64;          // 0: return address, 4: call slot, 8-23: outgoing arguments, 24-63: locals
const int kLocals = 10;

// Emits assembler text into out. Main may call f or g, f only g, and g nothing, so there is no
// recursion; with counted loops as the only backward branches, each program ends.
struct Gen {
    Rng r;
    std::string out;
    int labels = 0;
    int function = 0;           // 0 main, 1 f(a, b), 2 g(a)
    int loopDepth = 0;

    void L(const std::string &s) { out += s + "\n"; }
    std::string Label() { return "L" + std::to_string(++labels); }
    // Gives offsets 24 to 52. Statements store through these, so the counters at 56 and 60 cannot
    // be overwritten and loops stay finite.
    int Local() { return 24 + 4 * r.Below(kLocals - 2); }   // the last two count loops
    int32_t Global() { return 0x100 + 4 * r.Below(48); }
    int Args() { return function == 1 ? 2 : function == 2 ? 1 : 3; }
    // A quarter are arbitrary bits, a quarter the bit pattern of a float from -125 to 124.875, and
    // half small integers from -100 to 99.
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
        // Past depth 3 only the four leaf cases remain, which ends the recursion. Pick 11, the
        // call, needs calls set and a function other than g.
        int pick = depth > 3 ? r.Below(4) : r.Below(calls && function != 2 ? 12 : 11);
        switch (pick) {
        case 0: L("const " + std::to_string(Value())); break;
        case 1: L("local " + std::to_string(Local())); L("load4"); break;
        case 2:   // an incoming argument
            // The callee's frame lies below the caller's, so the caller's slot 8 is read at 64 + 8
            // = 72. Main starts at 76 because its word at 72 is the command.
            L("local " + std::to_string(kFrame + 8 + 4 * r.Below(Args()) + (function == 0 ? 4 : 0)));
            L("load4");
            break;
        case 3: {
            static const char *const kLoads[] = {"load1", "load2", "load4"};
            L("const " + std::to_string(Global()));
            L(kLoads[r.Below(3)]);
            if (r.Below(2))
                L(r.Below(2) ? "sex8" : "sex16");
            break;
        }
        case 4: case 5: case 6: case 7: {
            static const char *const kOps[] = {"add", "sub", "muli", "mulu", "divi", "divu", "modi", "modu", "band",
                                               "bor", "bxor", "lsh", "rshi", "rshu", "addf", "subf", "mulf", "divf"};
            Expr(depth + 1, calls);
            Expr(depth + 1, calls);
            // Divisors are not filtered, so zero may occur and both modes must give the same
            // result for it. The 18 is the table's length.
            L(kOps[r.Below(18)]);
            break;
        }
        case 8: {
            static const char *const kUnary[] = {"negi", "bcom", "negf", "cvif", "cvfi"};
            Expr(depth + 1, calls);
            L(kUnary[r.Below(5)]);
            break;
        }
        // Masking with 60 leaves a multiple of 4 up to 60, so whatever the expression gives, the
        // address stays aligned between 0x100 and 0x178.
        case 9: case 10: {   // a computed global address
            L("const " + std::to_string(0x100 + 4 * r.Below(16)));
            Expr(depth + 1, calls);
            L("const 60");
            L("band");
            L("add");
            L("load4");
            break;
        }
        // Arguments go to fixed slots in the caller's frame. A call nested in the second would
        // overwrite the first, already stored at 8.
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

    // Below depth 2 only the simple cases 0 to 3 are chosen, which bounds the nesting.
    void Statement(int depth, bool calls) {
        switch (r.Below(depth > 2 ? 4 : 7)) {
        case 0: case 1:
            L("local " + std::to_string(Local()));
            Expr(0, calls);
            L("store4");
            break;
        case 2: {
            static const char *const kStores[] = {"store1", "store2", "store4"};
            // Adding 0 to 3 makes unaligned addresses such as 0x103, on which the modes must agree
            // too.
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
            // The branch consumes both values, so the operand stack is empty on either path.
            L(std::string(kBranches[r.Below(10)]) + " @" + skip);
            for (int i = 1 + r.Below(3); i > 0; i--)
                Statement(depth + 1, calls);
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
            // Only two counters are reserved, so a third nested loop emits nothing.
            if (loopDepth >= 2)
                break;
            // The outer loop gets 60, the inner 56. A called function counts in its own frame.
            int counter = 24 + 4 * (kLocals - 1 - loopDepth);
            loopDepth++;
            std::string top = Label();
            L("local " + std::to_string(counter));
            L("const 0");
            L("store4");
            L(top + ":");
            for (int i = 1 + r.Below(3); i > 0; i--)
                Statement(depth + 1, calls);
            L("local " + std::to_string(counter));
            L("local " + std::to_string(counter));
            L("load4");
            L("const 1");
            L("add");
            L("store4");
            L("local " + std::to_string(counter));
            L("load4");
            // The test follows the body, so a bound of 3 gives three passes and a bound of 1 still
            // gives one.
            L("const " + std::to_string(1 + r.Below(5)));
            L("lti @" + top);
            loopDepth--;
            break;
        }
        // The ranges can overlap: 92 bytes from 0x1fc reach 0x258. A length of 0 is possible as
        // well.
        default:   // a block copy between globals
            L("const " + std::to_string(0x200 + 4 * r.Below(32)));
            L("const " + std::to_string(0x100 + 4 * r.Below(64)));
            L("block_copy " + std::to_string(4 * r.Below(24)));
            break;
        }
    }

    void Function(int which, const std::string &name) {
        function = which;
        if (!name.empty())
            L(name + ":");
        L("enter " + std::to_string(kFrame));
        for (int i = 2 + r.Below(6); i > 0; i--)
            Statement(0, which != 2);
        // This last expression leaves the function's result on the operand stack.
        Expr(0, which != 2);
        L("leave " + std::to_string(kFrame));
    }
};

std::string Program(uint32_t seed) {
    Gen g{{seed}};
    // Main comes first, without a label, because execution enters at the first instruction.
    g.Function(0, "");
    g.Function(1, "f");
    g.Function(2, "g");
    g.L(".data 0x11223344 0x55667788 -1 0x80000000 7 -7 0x3f800000 0x40490fdb");
    // With 32 bytes of data this makes 8224, rounded up to a 16384-byte image: globals sit low,
    // frames at the top.
    g.L(".bss 8192");
    return g.out;
}

}  // namespace

TEST(VmReviewStructured, RandomFunctionsLoopsAndCallsAgree) {
    int seeds = getenv("VM_STRUCT_SEEDS") ? atoi(getenv("VM_STRUCT_SEEDS")) : 300;
    int returned = CompareModes(seeds, 2654435761u, Program, 5, -3, 1000);
    // With the default 300 seeds, at least 271 must be counted.
    EXPECT_GT(returned, seeds * 9 / 10);
}
