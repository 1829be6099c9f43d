// The script lexer: token types, subtypes and values, strings and escapes, punctuation
// matched longest first, white space and comments, and its error messages.
#include <string.h>

#include "botlib/script/script.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Holds one script at a time for a test. Open and TearDown both hand the current script to
// Script_Free, a null one too when none has been loaded, so a test that replaces the pointer
// itself must free the old script first.
class Lexer : public ::testing::Test {
protected:
    void SetUp() override { BotTest_Start(dir.path()); }
    void TearDown() override { Script_Free(script); }
    // The flags are set before any token is read, and the prints are cleared last, so what a test
    // then finds recorded comes from its own reads and not from loading.
    LexScript *Open(const char *text, int flags = 0) {
        Script_Free(script);
        script = Script_LoadMemory(text, (int)strlen(text), "test");
        Script_SetFlags(script, flags);
        BotTest_ClearPrints();
        return script;
    }
    TempDir dir;
    LexScript *script = nullptr;
};

// For names, strings and literals the subtype column is the length of the text, quotes included:
// name_1 gives 6, "a b" gives 5, 'x' gives 3. A leading 0 marks even 0.5 as octal, while 09 comes
// out decimal. The suffix of 10ul leaves the text and survives only as the unsigned and long
// flags. 4294967297 is 2 to the power 32 plus 1, so 1 remains.
TEST_F(Lexer, TokensOfEveryKind) {
    struct Case {
        const char *text;
        int type, subtype;
        const char *string;
        unsigned int intvalue;
        double floatvalue;
    } cases[] = {
        {"0", TT_NUMBER, TT_OCTAL | TT_INTEGER, "0", 0, 0},
        {"09", TT_NUMBER, TT_DECIMAL | TT_INTEGER, "09", 9, 9},
        {"017", TT_NUMBER, TT_OCTAL | TT_INTEGER, "017", 15, 15},
        {"0x1F", TT_NUMBER, TT_HEX | TT_INTEGER, "0x1F", 31, 31},
        {"0b101", TT_NUMBER, TT_BINARY | TT_INTEGER, "0b101", 5, 5},
        {"10ul", TT_NUMBER, TT_DECIMAL | TT_INTEGER | TT_UNSIGNED | TT_LONG, "10", 10, 10},
        {"5.", TT_NUMBER, TT_DECIMAL | TT_FLOAT, "5.", 5, 5},
        {"0.5", TT_NUMBER, TT_OCTAL | TT_FLOAT, "0.5", 0, 0.5},
        {".25", TT_NUMBER, TT_DECIMAL | TT_FLOAT, ".25", 0, 0.25},
        {"1.2.3", TT_NUMBER, TT_DECIMAL | TT_FLOAT, "1.2.3", 0, 1.2},
        {"4294967297", TT_NUMBER, TT_DECIMAL | TT_INTEGER, "4294967297", 1, 1},   // 32-bit wrap
        {"name_1", TT_NAME, 6, "name_1", 0, 0},
        {"\"a b\"", TT_STRING, 5, "\"a b\"", 0, 0},
        {"'x'", TT_LITERAL, 3, "'x'", 0, 0},
        {">>=", TT_PUNCTUATION, P_RSHIFT_ASSIGN, ">>=", 0, 0},
        {"$", TT_PUNCTUATION, P_DOLLAR, "$", 0, 0},
    };
    for (const Case &c : cases) {
        Open(c.text);
        PrecompToken t;
        ASSERT_EQ(Script_ReadToken(script, &t), 1) << c.text;
        EXPECT_EQ(t.type, c.type) << c.text;
        EXPECT_EQ(t.subtype, c.subtype) << c.text;
        EXPECT_STREQ(t.string, c.string) << c.text;
        EXPECT_EQ(t.intvalue, c.intvalue) << c.text;
        EXPECT_NEAR(t.floatvalue, c.floatvalue, 1e-9) << c.text;
        // A second read must find nothing, which proves that the first token took in the whole
        // text; 1.2.3 is thus one number and not two.
        EXPECT_EQ(Script_ReadToken(script, &t), 0) << c.text;
    }
}

// The text >>x would also split into two single > signs; the longer match has to win, and the x
// after it must not be swallowed.
TEST_F(Lexer, PunctuationIsLongestFirstAndNameFollows) {
    Open(">>x");
    PrecompToken t;
    ASSERT_TRUE(Script_ReadToken(script, &t));
    EXPECT_EQ(t.subtype, P_RSHIFT);
    ASSERT_TRUE(Script_ReadToken(script, &t));
    EXPECT_STREQ(t.string, "x");
    EXPECT_STREQ(Script_PunctuationByNumber(script, P_LOGIC_AND), "&&");
    // A number that belongs to no punctuation gives this fixed text, spelled as the library spells
    // it, and not a null pointer.
    EXPECT_STREQ(Script_PunctuationByNumber(script, 99), "unkown punctuation");
}

// Joining reaches across blanks and a comment, and drops the inner quotes so that one outer pair
// remains. With the flag the first string comes back alone.
TEST_F(Lexer, AdjacentStringsJoinUnlessTheFlagSaysNo) {
    Open("\"a\" /* c */ \"b\" x");
    PrecompToken t;
    ASSERT_TRUE(Script_ReadToken(script, &t));
    EXPECT_STREQ(t.string, "\"ab\"");
    Open("\"a\" \"b\"", SCFL_NOSTRINGWHITESPACES);
    ASSERT_TRUE(Script_ReadToken(script, &t));
    EXPECT_STREQ(t.string, "\"a\"");
}

// Digits after a plain backslash are read as decimal: \065 is 65, the letter A, where C's octal
// would give 53. Values above 255, such as \300, are stored as 0xff with a warning.
TEST_F(Lexer, EscapesStoreTheirCharacters) {
    struct Case {
        const char *text;
        const char *string;
        bool warns;
    } cases[] = {
        {"\"\\x41\"", "\"A\"", false},   {"\"\\065\"", "\"A\"", false},
        {"\"\\300\"", "\"\xff\"", true}, {"\"\\n\\t\"", "\"\n\t\"", false},
        {"\"\\xzz\"", "\"\xff\"", true}, {"\"\\99999999999\"", "\"\xff\"", true},   // saturates, no overflow
    };
    for (const Case &c : cases) {
        Open(c.text);
        PrecompToken t;
        ASSERT_TRUE(Script_ReadToken(script, &t)) << c.text;
        EXPECT_STREQ(t.string, c.string) << c.text;
        // Compared in both directions, so a warning on a value that fits fails the test as well.
        EXPECT_EQ(BotTest_Printed("too large value in escape character", PRT_WARNING), c.warns) << c.text;
    }
}

TEST_F(Lexer, WhiteSpaceCommentsAndLines) {
    Open("a \xe9 // note\n /* x\n y */ b");
    PrecompToken t;
    ASSERT_TRUE(Script_ReadToken(script, &t));
    EXPECT_EQ(t.line, 1);
    ASSERT_TRUE(Script_ReadToken(script, &t));
    EXPECT_STREQ(t.string, "b");
    EXPECT_EQ(t.line, 3);
    EXPECT_EQ(t.linescrossed, 2);
}

TEST_F(Lexer, ErrorsEndTheReadWithTheirMessages) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"\"abc", "file test, line 1: missing trailing quote\n"},
        {"\"ab\ncd\"", "file test, line 1: newline inside string \"ab\n"},
        {"@", "file test, line 1: can't read token\n"},
    };
    for (const Case &c : cases) {
        Open(c.text);
        PrecompToken t;
        EXPECT_EQ(Script_ReadToken(script, &t), 0) << c.text;
        EXPECT_TRUE(BotTest_Printed(c.message, PRT_ERROR)) << c.text;
    }
    // 1100 characters exceed the 1024 a token may hold, so the read fails with an error and no
    // shortened name is returned.
    std::string longName(1100, 'a');
    Open(longName.c_str());
    PrecompToken t;
    EXPECT_EQ(Script_ReadToken(script, &t), 0);
    EXPECT_TRUE(BotTest_Printed("name longer than MAX_TOKEN = 1024", PRT_ERROR));
    // The flag silences the message only; the read still fails. Open has just emptied the record,
    // so one print from the read would show.
    Open("@", SCFL_NOERRORS);
    EXPECT_EQ(Script_ReadToken(script, &t), 0);
    EXPECT_TRUE(botTestPrints.empty());
}

TEST_F(Lexer, ExpectAndCheckOperations) {
    Open("{ 12 - 3.5 x }");
    PrecompToken t;
    EXPECT_TRUE(Script_ExpectTokenString(script, "{"));
    EXPECT_EQ(Script_ReadSignedInt(script), 12);
    EXPECT_NEAR(Script_ReadSignedFloat(script), -3.5, 1e-9);
    // A failed check leaves the token in place: x is still there for the type check on the next
    // line. That check passes subtype 0, which sets no condition, as a one-letter name has subtype
    // 1.
    EXPECT_FALSE(Script_CheckTokenString(script, "y"));
    EXPECT_TRUE(Script_CheckTokenType(script, TT_NAME, 0, &t));
    // Unlike a check, a failed expectation reports an error, naming what was wanted and the token
    // found, here the closing brace.
    EXPECT_FALSE(Script_ExpectTokenType(script, TT_NUMBER, TT_HEX, &t));
    EXPECT_TRUE(BotTest_Printed("expected a number, found }", PRT_ERROR));
    Open("10");
    // The wanted subtype flags are spelled out in the message, so hex and long together read "hex
    // long".
    EXPECT_FALSE(Script_ExpectTokenType(script, TT_NUMBER, TT_HEX | TT_LONG, &t));
    EXPECT_TRUE(BotTest_Printed("expected hex long, found 10", PRT_ERROR));
}

TEST_F(Lexer, FilesAreCompressedAndReadUnderTheBaseFolder) {
    BotTest_WriteFile("botfiles/lex.c", std::vector<uint8_t>{'a', ' ', '/', '/', 'x', '\n', '\n', '\n', 'b', 0});
    Script_SetBaseFolder("botfiles");
    // Stored in the fixture's pointer so that TearDown frees it; no script was open before, so
    // nothing is lost by the assignment.
    script = Script_LoadFile("lex.c");
    ASSERT_NE(script, nullptr);
    PrecompToken t;
    ASSERT_TRUE(Script_ReadToken(script, &t));
    ASSERT_TRUE(Script_ReadToken(script, &t));
    EXPECT_STREQ(t.string, "b");
    EXPECT_EQ(t.line, 2);   // the compressed text keeps one line break
    // A name that climbs out of the base folder is refused.
    EXPECT_EQ(Script_LoadFile("../lex.c"), nullptr);
    // The base folder belongs to the library and not to the script, so it would carry over into
    // later tests of the process if it were not reset.
    Script_SetBaseFolder("");
}

TEST_F(Lexer, NamesWhosePathDoesNotFitAreRefusedNeverCut) {
    // 63 characters fit; cut at 63, the 64-character name would open the shorter file
    std::string fits = "botfiles/" + std::string(63 - 9, 'n');
    // Only the 63-character file exists, so a name cut to that length would open it and the null
    // checks below would fail.
    BotTest_WriteFile(fits, std::vector<uint8_t>{'a', 0});
    script = Script_LoadFile(fits.c_str());
    EXPECT_NE(script, nullptr);
    Script_Free(script);
    script = Script_LoadFile((fits + "x").c_str());
    EXPECT_EQ(script, nullptr);
    Script_SetBaseFolder("botfiles");
    // The limit applies to the joined path: "botfiles", a slash and 54 characters make 63, and one
    // more makes 64.
    script = Script_LoadFile(std::string(63 - 9, 'n').c_str());
    EXPECT_NE(script, nullptr);
    Script_Free(script);
    script = Script_LoadFile((std::string(63 - 9, 'n') + "x").c_str());
    EXPECT_EQ(script, nullptr);
    Script_SetBaseFolder("");
    // far past any formatting buffer: refused, not a fatal error
    script = Script_LoadFile(std::string(40000, 'z').c_str());
    EXPECT_EQ(script, nullptr);
}

}   // namespace
