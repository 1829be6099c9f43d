/*
 * Feeds script text and command strings to the core and compares the commands and arguments that
 * come out with the expected ones. In the buffer tests, text goes in through the Cbuf_ calls,
 * waits until Cbuf_ExecuteAll or an EXEC_WHEN_NOW call, and then reaches Record_f, which appends
 * its arguments to g_ran. The tokenizer tests bypass the buffer and read the argument list that
 * the latest Cmd_Tokenize left behind.
 */
#include "tests/support/core_harness.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Records the lines that reach a test command, with their tokens.
static std::vector<std::string> g_ran;
static void Record_f(void) {
    std::string line;
    // The separator keeps empty tokens visible: rec "" b is recorded as "rec||b", while rec b
    // would give "rec|b".
    for (int i = 0; i < Cmd_ArgCount(); i++) line += std::string(i ? "|" : "") + Cmd_ArgAt(i);
    g_ran.push_back(line);
}

class CmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoreTest_Init();
        // g_ran outlives the single test, so lines from an earlier one have to go before new ones
        // are compared.
        g_ran.clear();
        Cmd_AddCommand("rec", Record_f);
    }
};

TEST_F(CmdTest, BufferSplitsLinesAtSemicolonsOutsideQuotesAndAtLineBreaks) {
    struct {
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {"rec a;rec b\n", {"rec|a", "rec|b"}},       {"rec \"x;y\";rec z\n", {"rec|x;y", "rec|z"}},
        {"rec \"one\ntwo\"\n", {"rec|one", "two|"}},   // a line feed ends a line even in quotes
        {"rec a\rrec b", {"rec|a", "rec|b"}},        {"rec \"\" b", {"rec||b"}},
    };
    // The line feed inside the quotes leaves two" as the second line, so "two" must be a command
    // as well; its unclosed quote yields an empty token, hence "two|".
    Cmd_AddCommand("two", Record_f);
    for (auto &c : cases) {
        g_ran.clear();
        Cbuf_AddText(c.text);
        Cbuf_ExecuteAll();
        EXPECT_EQ(g_ran, c.lines) << c.text;
    }
}

TEST_F(CmdTest, OverLongLineIsCutAndItsTailNeverRuns) {
    // 2000 characters precede the semicolon. The cut keeps 1023, of which "rec " takes 4, so 1019
    // letters remain; the command after the semicolon still runs.
    std::string line = "rec " + std::string(1996, 'a') + ";rec next\n";
    std::string tail = std::string(1200, 'b') + "rec smuggled";
    CoreTest_PrintLog log;
    Cbuf_AddText(("rec " + std::string(1100, 'x') + tail + "\n").c_str());
    Cbuf_AddText(line.c_str());
    Cbuf_ExecuteAll();
    ASSERT_EQ(g_ran.size(), 3u);
    EXPECT_EQ(g_ran[0], "rec|" + std::string(1019, 'x'));
    EXPECT_EQ(g_ran[1], "rec|" + std::string(1019, 'a'));
    EXPECT_EQ(g_ran[2], "rec|next");
    EXPECT_TRUE(log.contains("cut to 1023"));
}

TEST_F(CmdTest, WaitDelaysTheRestByWholeExecutions) {
    Cbuf_AddText("rec 1;wait 3;rec 2\n");
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran.size(), 1u);
    // The execution that ran "wait 3" counts as the first of the three.
    for (int i = 0; i < 2; i++) {
        Cbuf_ExecuteAll();
        EXPECT_EQ(g_ran.size(), 1u) << i;
    }
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran.size(), 2u);
    Cbuf_AddText("wait;rec 3\n");
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran.size(), 2u);
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran.size(), 3u);
}

TEST_F(CmdTest, AddAndInsertRefuseTextThatDoesNotFit) {
    CoreTest_PrintLog log;
    std::string big(16383, ';');
    Cbuf_AddText(big.c_str());   // 16383 < 16384: accepted
    EXPECT_EQ(log.text(), "");
    Cbuf_AddText("x");
    EXPECT_TRUE(log.contains("Cbuf_AddText: overflow\n"));
    Cbuf_Reset();
    Cbuf_AddText(std::string(16000, ';').c_str());
    Cbuf_InsertText(std::string(383, ';').c_str());   // 16000 + 383 + 1 = 16384: fits
    EXPECT_FALSE(log.contains("Cbuf_InsertText overflowed"));
    // Even an empty insertion needs room for its line feed: 16384 + 0 + 1 is one too many.
    Cbuf_InsertText("");
    EXPECT_TRUE(log.contains("Cbuf_InsertText overflowed\n"));
}

TEST_F(CmdTest, InsertGoesInFrontWithALineFeed) {
    Cbuf_AddText("rec second\n");
    // Without the added line feed the two texts would join into "rec firstrec second".
    Cbuf_InsertText("rec first");
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"rec|first", "rec|second"}));
}

TEST_F(CmdTest, ExecuteTextWhens) {
    Cbuf_ExecuteText(EXEC_WHEN_NOW, "rec now");
    Cbuf_ExecuteText(EXEC_WHEN_APPEND, "rec appended\n");
    Cbuf_ExecuteText(EXEC_WHEN_INSERT, "rec inserted");
    EXPECT_EQ(g_ran, (std::vector<std::string>{"rec|now"}));
    // With a null text, EXEC_WHEN_NOW runs what the buffer holds, whereas the first call ran the
    // text it was given.
    Cbuf_ExecuteText(EXEC_WHEN_NOW, nullptr);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"rec|now", "rec|inserted", "rec|appended"}));
    EXPECT_EXIT(Cbuf_ExecuteText(3, "rec"), ::testing::ExitedWithCode(1), "Cbuf_ExecuteText: bad exec_when");
}

// Semicolons stay in a token here because splitting at them is the buffer's work, and "//" starts
// a comment even inside a word. The literal with \xe9 is written in two pieces because b is a hex
// digit and would otherwise be read as part of the escape.
TEST_F(CmdTest, TokenizerCases) {
    struct {
        const char *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"  a  b\tc ", {"a", "b", "c"}},
        {"a // comment b", {"a"}},
        {"a/* x */b", {"a", "b"}},
        {"a /* never closed", {"a"}},
        {"say \"hello world\" x", {"say", "hello world", "x"}},
        {"\"unbalanced quote", {"unbalanced quote"}},
        {"\"\"", {""}},
        {"a\"b\"", {"a", "b"}},
        {"x;y", {"x;y"}},
        {"http://site", {"http:"}},
        {"a\xe9"
         "b",
         {"a", "b"}},   // bytes above 127 are blanks
        {"", {}},
    };
    for (auto &c : cases) {
        Cmd_Tokenize(c.text);
        std::vector<std::string> got;
        for (int i = 0; i < Cmd_ArgCount(); i++) got.push_back(Cmd_ArgAt(i));
        EXPECT_EQ(got, c.tokens) << c.text;
        EXPECT_STREQ(Cmd_FullLine(), c.text);
    }
    Cmd_Tokenize(nullptr);
    EXPECT_EQ(Cmd_ArgCount(), 0);
}

TEST_F(CmdTest, TokenizerLimits) {
    std::string many;
    for (int i = 0; i < 1100; i++) many += "t ";
    Cmd_Tokenize(many.c_str());
    EXPECT_EQ(Cmd_ArgCount(), 1024);
    EXPECT_STREQ(Cmd_ArgAt(1023), "t");
    // An index past the end or below zero gives an empty string, not a null pointer.
    EXPECT_STREQ(Cmd_ArgAt(1024), "");
    EXPECT_STREQ(Cmd_ArgAt(-1), "");

    std::string huge(10000, 'z');
    Cmd_Tokenize(huge.c_str());
    ASSERT_EQ(Cmd_ArgCount(), 1);
    EXPECT_EQ(strlen(Cmd_ArgAt(0)), 8191u);
    EXPECT_EQ(strlen(Cmd_FullLine()), 8191u);
}

TEST_F(CmdTest, JoinedArguments) {
    Cmd_Tokenize("cmd one \"two three\" four");
    EXPECT_STREQ(Cmd_JoinedArgs(), "one two three four");
    EXPECT_STREQ(Cmd_JoinedArgsFrom(2), "two three four");
    EXPECT_STREQ(Cmd_JoinedArgsFrom(-5), "cmd one two three four");
    char small[8];
    // The size includes the terminator, so 7 characters of "one two three four" fit, and below, 7
    // of "two three".
    Cmd_CopyJoinedArgs(small, sizeof(small));
    EXPECT_STREQ(small, "one two");
    Cmd_CopyArg(2, small, sizeof(small));
    EXPECT_STREQ(small, "two thr");

    std::string line = "cmd";
    for (int i = 0; i < 300; i++) line += " abcdefgh";
    Cmd_Tokenize(line.c_str());
    EXPECT_EQ(strlen(Cmd_JoinedArgs()), 1023u);
    // Each added argument is 9 characters with its space, so the join is 2700 less the leading
    // space, 2699. Cmd_JoinedArgs stops at 1023 characters, but Cmd_JoinedArgsFrom does not.
    EXPECT_EQ(strlen(Cmd_JoinedArgsFrom(1)), 300u * 9 - 1);
}

TEST_F(CmdTest, RegistryRulesAndMoveToFront) {
    CoreTest_PrintLog log;
    // Adding a known name with a null handler is silent and leaves Record_f in place, as the REC
    // line below shows.
    Cmd_AddCommand("rec", nullptr);
    EXPECT_EQ(log.text(), "");
    Cmd_AddCommand("rec", Record_f);
    EXPECT_TRUE(log.contains("Cmd_AddCommand: rec already defined\n"));

    Cmd_RunLine("REC upper");   // execution ignores case
    EXPECT_EQ(g_ran, (std::vector<std::string>{"REC|upper"}));

    static std::vector<std::string> names;
    names.clear();
    Cmd_ForEachCommandName([](const char *n) { names.push_back(n); });
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "rec");
    Cmd_RunLine("echo moved");
    names.clear();
    Cmd_ForEachCommandName([](const char *n) { names.push_back(n); });
    EXPECT_EQ(names[0], "echo");

    Cmd_DeleteCommand("rec");
    Cmd_DeleteCommand("not-there");
    g_ran.clear();
    log.clear();
    Cmd_RunLine("rec gone");
    EXPECT_TRUE(g_ran.empty());
    EXPECT_TRUE(log.contains("Unknown command \"rec\""));
}

TEST_F(CmdTest, NullHandlerIsHandedOnToTheRestOfTheChain) {
    CoreTest_PrintLog log;
    Cmd_AddCommand("modulecmd", nullptr);
    // With no handler the line passes on to the later stages; none of them takes it here, so it
    // ends as an unknown command.
    Cmd_RunLine("modulecmd arg");
    EXPECT_TRUE(log.contains("Unknown command \"modulecmd\""));
}

TEST_F(CmdTest, BuiltinsEchoVstrCmdlist) {
    CoreTest_PrintLog log;
    Cmd_RunLine("echo a \"b c\"");
    EXPECT_EQ(log.text(), "a b c \n");

    Cvar_ForceSet("script", "rec from;rec var");
    Cbuf_AddText("vstr script\n");
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"rec|from", "rec|var"}));
    log.clear();
    Cmd_RunLine("vstr");
    EXPECT_EQ(log.text(), "vstr <variablename> : execute a variable command\n");

    log.clear();
    Cmd_RunLine("cmdlist se*");
    EXPECT_TRUE(log.contains("set\n"));
    EXPECT_TRUE(log.contains("seta\n"));
    EXPECT_FALSE(log.contains("echo\n"));
    EXPECT_TRUE(log.contains("4 commands\n"));   // set, sets, setu, seta
}
