// The precompiler: defines with parameters, stringizing and merging, conditionals, includes,
// the evaluator's results and errors, the module handles, and inputs that used to crash or
// hang (INT_MIN / -1, mutually recursive defines, unbounded merges, deep includes).
#include <string.h>

#include "botlib/script/script.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

class Precompiler : public ::testing::Test {
protected:
    void SetUp() override { BotTest_Start(dir.path()); }
    void TearDown() override {
        Precomp_FreeSource(source);
        Precomp_RemoveAllGlobalDefines();
        EXPECT_EQ(Precomp_TokenCopiesAlive(), 0);
        EXPECT_EQ(BotTest_ZoneBlocksOut(), 0);
    }
    // Every token text of the source joined by single blanks; reading stops at 0.
    std::string Read(const char *text) {
        Precomp_FreeSource(source);
        BotTest_ClearPrints();
        source = Precomp_LoadSourceMemory(text, (int)strlen(text), "src");
        std::string out;
        PrecompToken t;
        while (Precomp_ReadToken(source, &t)) out += (out.empty() ? "" : " ") + std::string(t.string);
        return out;
    }
    TempDir dir;
    PrecompSource *source = nullptr;
};

TEST_F(Precompiler, DefinesExpand) {
    struct Case {
        const char *text, *tokens;
    } cases[] = {
        {"#define A 1 + 2\nA A", "1 + 2 1 + 2"},
        {"#define F(x, y) (y x)\nF(a, b)", "( b a )"},
        {"#define F(x) x\nF((a, b))", "( a , b )"},
        {"#define F() 3\nx F", "x 3"},
        {"#define S(x) #x\nS(a b)", "\"ab\""},
        {"#define M(a, b) a ## b\nM(x, 1) M(x, y)", "x1 xy"},
        {"#define J \"b\"\nx \"a\" J", "x \"ab\""},
        {"#define A B\n#define B 7\nA", "7"},
        {"#define A 1\n#undef A\nA", "A"},
        {"#define A A + 1\nA", "+ 1"},
        {"x\n#define E\nE y", "x"},   // an empty expansion ends the read
    };
    for (const Case &c : cases) EXPECT_EQ(Read(c.text), c.tokens) << c.text;
    Read("#define A A + 1\nA");
    EXPECT_TRUE(BotTest_Printed("recursive define (removed recursion)", PRT_ERROR));
}

TEST_F(Precompiler, ConditionalsSkipAndTake) {
    struct Case {
        const char *text, *tokens;
    } cases[] = {
        {"#if 2 + 3 * 4 == 14\na\n#endif\nb", "a b"},
        {"#if (2 + 3) * 4 == 14\na\n#endif\nb", "b"},
        {"#if 0\na\n#elif 1\nb\n#else\nc\n#endif", "b"},
        {"#if 1\na\n#elif 1\nb\n#endif", "a b"},
        {"#define X\n#ifdef X\na\n#endif\n#ifndef X\nb\n#endif", "a"},
        {"#if defined(X) || !defined X\na\n#endif", "a"},
        {"#if 0\n\"s\"\n#endif\nx", "x"},                    // a string in a skipped block stays there
        {"#ifndef X\n#else\n#error no\n#endif\nok", "ok"},   // #error is not reached when skipped
    };
    for (const Case &c : cases) EXPECT_EQ(Read(c.text), c.tokens) << c.text;
}

TEST_F(Precompiler, EvaluatorResults) {
    struct Case {
        const char *text, *tokens;
    } cases[] = {
        {"#eval 2 - 5", "- 3"},
        {"#eval 7 / 2 + 7 % 3", "4"},
        {"#eval 1 << 33", "2"},   // shift counts modulo 32
        {"#eval -16 >> 2", "- 4"},
        {"#eval 1 ? 5 : 6", "5"},
        {"#eval 0 ? 5 : 6", "6"},
        {"#eval ~0 & 15", "15"},
        {"#evalfloat 1 / 4", "0.25"},   // the integer part 0 of 0.25 is not a divisor here
        {"#evalfloat 3 - 4.5", "- 1.50"},
        {"$evalint(1 + (2 * 3)) x", "7 x"},
        {"#eval 2147483647 + 1", "- 2147483648"},   // wraps
        {"#eval -2147483647 - 1 / -1", "- 2147483646"},
        {"#eval (0 - 2147483647 - 1) / -1", "- 2147483648"},   // INT_MIN / -1 wraps, no trap
        {"#eval (0 - 2147483647 - 1) % -1", "0"},
    };
    for (const Case &c : cases) EXPECT_EQ(Read(c.text), c.tokens) << c.text;
}

TEST_F(Precompiler, EvaluatorErrors) {
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"#if 1 /\n", "trailing operator in #if/#elif"},
        {"#evalfloat 1 / 0.5", "divide by zero in #if/#elif\n"},
        {"#eval 5 % 0", "divide by zero in #if/#elif\n"},
        {"#if 1 2", "syntax error in #if/#elif"},
        {"#if (1", "too many ( in #if/#elif"},
        {"#if 1)", "too many ) in #if/#elsif"},
        {"#evalfloat 1 << 2", "illigal operator << on floating point operands\n"},
        {"#if x", "can't evaluate x, not defined"},
        {"#if 1 = 2", "invalid operator = in #if/#elif"},
        {"#if 1 ? 2 ? 3 : 4 : 5", "? after ? in #if/#elif"},
        {"#if 1 : 2", ": without ? in #if/#elif"},
        {"#if \"s\"", "can't evaluate \"s\""},
        {"#line 5", "#line directive not supported"},
        {"#error stop", "#error directive: stop"},
        {"#bogus", "unknown precompiler directive bogus"},
        {"#endif", "misplaced #endif"},
        {"#else\n", "misplaced #else"},
    };
    for (const Case &c : cases) {
        Read(c.text);
        EXPECT_TRUE(BotTest_Printed(c.message, PRT_ERROR)) << c.text;
    }
}

TEST_F(Precompiler, CrashAndHangInputsEndWithAnError) {
    // Mutually recursive defines: each would expand for ever or until memory runs out.
    Read("#define A B\n#define B A\nA x");
    EXPECT_TRUE(BotTest_Printed("expands without end", PRT_ERROR));
    Read("#define A B B\n#define B A\nA");
    EXPECT_TRUE(BotTest_Printed("expands without end", PRT_ERROR));
    Read("#define A B\n#define B A\n#if A\n#endif");
    EXPECT_TRUE(BotTest_Printed("expands without end", PRT_ERROR));
    // A merge beyond one token's text is refused.
    std::string big(1000, 'a');
    std::string text = "#define M(x) x ## x\nM(" + big + ")";
    Read(text.c_str());
    EXPECT_TRUE(BotTest_Printed("can't merge", PRT_ERROR));
    // Tokens waiting to be read are bounded: past that the read ends with an error, before
    // the zone runs out (that was a fatal error).
    std::string wide = "#define W";
    for (int i = 0; i < 1100; i++) wide += " t";
    wide += "\nW";
    Read(wide.c_str());
    EXPECT_TRUE(BotTest_Printed("define W expands beyond 1024 tokens", PRT_ERROR));
    // A file that includes itself under ever longer names stops at the include depth.
    BotTest_WriteFile("self.c", std::vector<uint8_t>(std::begin("#include \"./self.c\"\nx"),
                                                     std::end("#include \"./self.c\"\nx") - 1));
    Precomp_SetBaseFolder("");
    Precomp_FreeSource(source);
    source = Precomp_LoadSourceFile("self.c");
    ASSERT_NE(source, nullptr);
    PrecompToken t;
    BotTest_ClearPrints();
    while (Precomp_ReadToken(source, &t)) {
    }
    EXPECT_TRUE(BotTest_Printed("not found", PRT_ERROR) || BotTest_Printed("included too deeply", PRT_ERROR) ||
                BotTest_Printed("recursively included", PRT_ERROR));
}

// An included file that ends, or fails, in the middle of an #include <...> name: the
// name is not completed from the includer, whose include then ran again without end.
TEST_F(Precompiler, IncludedFilesEndingInsideAnIncludeEndTheRead) {
    auto write = [](const char *name, const char *text) {
        BotTest_WriteFile(name, std::vector<uint8_t>(text, text + strlen(text)));
    };
    write("m.c", "#include <a.c>\nz\n");
    write("a.c", "#include <a.c \"\n");
    Precomp_SetBaseFolder("");
    Precomp_FreeSource(source);
    source = Precomp_LoadSourceFile("m.c");
    ASSERT_NE(source, nullptr);
    PrecompToken t;
    int tokens = 0;
    while (tokens < 1000 && Precomp_ReadToken(source, &t)) tokens++;
    EXPECT_EQ(tokens, 0);
    EXPECT_TRUE(BotTest_Printed("newline inside string", PRT_ERROR));
    // An included file ending inside its own #include <...: the name ends with that file
    // and it is found to include itself.
    write("n.c", "#include <b.c");
    write("b.c", "#include <b.c   ");
    Precomp_FreeSource(source);
    source = Precomp_LoadSourceFile("n.c");
    ASSERT_NE(source, nullptr);
    for (tokens = 0; tokens < 1000 && Precomp_ReadToken(source, &t);) tokens++;
    EXPECT_EQ(tokens, 0);
    EXPECT_TRUE(BotTest_Printed("b.c recursively included", PRT_ERROR));
}

TEST_F(Precompiler, IncludesReadOtherFiles) {
    BotTest_WriteFile("botfiles/inc/defs.h",
                      std::vector<uint8_t>{'#', 'd', 'e', 'f', 'i', 'n', 'e', ' ', 'V', ' ', '9', '\n'});
    BotTest_WriteFile("botfiles/main.c",
                      std::vector<uint8_t>(std::begin("#include \"inc/defs.h\"\nV\n#include \"main.c\"\n"),
                                           std::end("#include \"inc/defs.h\"\nV\n#include \"main.c\"\n") - 1));
    Precomp_SetBaseFolder("botfiles");
    Precomp_FreeSource(source);
    source = Precomp_LoadSourceFile("main.c");
    ASSERT_NE(source, nullptr);
    PrecompToken t;
    ASSERT_TRUE(Precomp_ReadToken(source, &t));
    EXPECT_STREQ(t.string, "9");
    EXPECT_FALSE(Precomp_ReadToken(source, &t));
    EXPECT_TRUE(BotTest_Printed("main.c recursively included", PRT_ERROR));
    Precomp_SetBaseFolder("");
    // An #endif in an included file does not close the includer's #if.
    BotTest_WriteFile("end.h", std::vector<uint8_t>{'#', 'e', 'n', 'd', 'i', 'f', '\n'});
    Read("#if 1\n#include \"end.h\"\n");
    EXPECT_TRUE(BotTest_Printed("misplaced #endif", PRT_ERROR));
}

TEST_F(Precompiler, GlobalDefinesAndHandles) {
    EXPECT_EQ(botlib->Precomp_AddGlobalDefine("G 1"), 1);
    EXPECT_EQ(botlib->Precomp_AddGlobalDefine("G 2"), 1);
    EXPECT_EQ(Read("G"), "1");   // the older one is found
    EXPECT_EQ(botlib->Precomp_AddGlobalDefine("(bad"), 0);
    BotTest_WriteFile("h.c", std::vector<uint8_t>{'"', 'q', '"', ' ', '4', '2', '\n', 'z'});
    int handles[64];
    int n = 0;
    while (n < 64 && (handles[n] = botlib->Precomp_LoadSourceHandle("h.c")) != 0) n++;
    EXPECT_EQ(n, 63);
    precomp_token_t t;
    ASSERT_EQ(botlib->Precomp_ReadTokenHandle(handles[0], &t), 1);
    EXPECT_EQ(t.type, TT_STRING);
    EXPECT_STREQ(t.string, "q");
    ASSERT_EQ(botlib->Precomp_ReadTokenHandle(handles[0], &t), 1);
    EXPECT_EQ(t.intvalue, 42);
    char name[PRECOMP_SOURCE_NAME_CHARS + 1];
    int line = 0;
    EXPECT_EQ(botlib->Precomp_SourceFileAndLine(handles[0], name, &line), 1);
    EXPECT_STREQ(name, "h.c");
    EXPECT_EQ(line, 1);
    EXPECT_EQ(botlib->Precomp_ReadTokenHandle(64, &t), 0);
    EXPECT_EQ(botlib->Precomp_LoadSourceHandle("../h.c"), 0);
    for (int i = 0; i < n; i++) EXPECT_EQ(botlib->Precomp_FreeSourceHandle(handles[i]), 1);
    EXPECT_EQ(botlib->Precomp_FreeSourceHandle(handles[0]), 0);
}

}   // namespace

namespace {

// Found by the bot script fuzz target: arguments of a call that never closes were kept.
TEST_F(Precompiler, FailedDefineCallsReturnTheirArguments) {
    Read("#define A(x, y) x ## y\nA(ab, c d");
    EXPECT_TRUE(BotTest_Printed("define A incomplete", PRT_ERROR));
    Read("#define F(x) x\nF(a, b)");
    EXPECT_TRUE(BotTest_Printed("define F has too many parms", PRT_WARNING));
    // The defines themselves stay until the source is freed; the tear-down counts the rest.
}

// A parameter list left open at the end of its line: the directive on the next line is not
// run from inside it (it redefined, and so freed, the define being built).
TEST_F(Precompiler, DefineParametersStayOnTheirLine) {
    for (const char *text : {"#define S(\n#define S(x) (x)\nS(1)", "#define S(\n#undef S\nS"}) {
        EXPECT_EQ(Read(text), "") << text;   // the error ends the read
        EXPECT_TRUE(BotTest_Printed("expected define parameter", PRT_ERROR)) << text;
        EXPECT_FALSE(BotTest_Printed("redefinition of S")) << text;
    }
}

}   // namespace
