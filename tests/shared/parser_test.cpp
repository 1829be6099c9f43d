#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "tests/shared/test_stubs.h"

namespace {

std::vector<std::string> AllTokens(const char *text) {
    std::vector<std::string> tokens;
    const char *cursor = text;
    while (cursor) {
        const char *t = Com_ParseNext(&cursor);
        if (!cursor) break;
        tokens.push_back(t);
    }
    return tokens;
}

TEST(Parser, ReadsWordsQuotesAndSkipsComments) {
    const char *script = "textures/base/wall\n"
                         "{\n"
                         "\t// comment \"not a token\"\n"
                         "\tsurfaceparm nolightmap /* block\n"
                         "\tcomment */ map \"$light map\"\n"
                         "\tq3map_x a//b say\"hi\"\n"
                         "}\n";
    std::vector<std::string> expected = {"textures/base/wall", "{",       "surfaceparm", "nolightmap", "map",
                                         "$light map",         "q3map_x", "a//b",        "say\"hi\"",  "}"};
    com_parseLine = 0;
    EXPECT_EQ(AllTokens(script), expected);
    EXPECT_EQ(com_parseLine, 7);
}

TEST(Parser, EndOfTextGivesEmptyTokenAndNullCursor) {
    struct Case {
        const char *text;
        const char *first;
    } cases[] = {
        {"", ""},
        {"   \n\t ", ""},
        {"word // trailing comment", "word"},
        {"word /* unterminated block", "word"},
        {"\"unterminated quote", "unterminated quote"},
    };
    for (const auto &c : cases) {
        const char *cursor = c.text;
        std::string first = Com_ParseNext(&cursor);
        EXPECT_EQ(first, c.first) << c.text;
        if (*c.first) {
            ASSERT_NE(cursor, nullptr) << c.text;
            EXPECT_STREQ(Com_ParseNext(&cursor), "") << c.text;
        }
        EXPECT_EQ(cursor, nullptr) << c.text;
    }

    const char *null = nullptr;
    EXPECT_STREQ(Com_ParseToken(&null, 1), "");
    EXPECT_EQ(null, nullptr);
}

TEST(Parser, WithoutLineBreaksStopsAtTheLineEnd) {
    const char *text = "a b\nc // note\nd";
    const char *cursor = text;
    EXPECT_STREQ(Com_ParseToken(&cursor, 0), "a");
    EXPECT_STREQ(Com_ParseToken(&cursor, 0), "b");
    EXPECT_STREQ(Com_ParseToken(&cursor, 0), "");
    EXPECT_EQ(cursor, text + 4);                     // left at the next line's token
    EXPECT_STREQ(Com_ParseToken(&cursor, 0), "c");   // the line break was passed already
    EXPECT_STREQ(Com_ParseToken(&cursor, 0), "");    // the comment runs to the line break
    EXPECT_EQ(cursor, text + 14);
    EXPECT_STREQ(Com_ParseToken(&cursor, 1), "d");
}

TEST(Parser, HighBytesAreWhiteSpace) {
    std::vector<std::string> expected = {"a", "b", "c"};
    EXPECT_EQ(AllTokens("a\xe9"
                        "b\x80\xff"
                        "c"),
              expected);
}

TEST(Parser, OverLongTokens) {
    // A word of 1023 characters is kept; one of 1024 vanishes whole.
    std::string kept(1023, 'k'), dropped(1024, 'd'), huge(5000, 'h');
    std::string text = kept + " " + dropped + " next " + huge + " last";
    const char *cursor = text.c_str();
    EXPECT_EQ(std::string(Com_ParseNext(&cursor)), kept);
    EXPECT_STREQ(Com_ParseNext(&cursor), "");
    ASSERT_NE(cursor, nullptr);
    EXPECT_STREQ(Com_ParseNext(&cursor), "next");
    EXPECT_STREQ(Com_ParseNext(&cursor), "");
    EXPECT_STREQ(Com_ParseNext(&cursor), "last");

    // Quoted tokens keep their first 1023 characters and the cursor passes the closing quote.
    std::string quoted = "\"" + std::string(3000, 'q') + "\" after";
    cursor = quoted.c_str();
    EXPECT_EQ(std::string(Com_ParseNext(&cursor)), std::string(1023, 'q'));
    EXPECT_STREQ(Com_ParseNext(&cursor), "after");
}

TEST(Parser, SkipBracedSection) {
    const char *cursor = "{ a { b } c } next";
    Com_SkipBracedSection(&cursor);
    EXPECT_STREQ(Com_ParseNext(&cursor), "next");

    // Elsewhere it skips a single token.
    cursor = "x y";
    Com_SkipBracedSection(&cursor);
    EXPECT_STREQ(Com_ParseNext(&cursor), "y");

    // An unclosed section ends at the end of the text.
    cursor = "{ a { b";
    Com_SkipBracedSection(&cursor);
    EXPECT_EQ(cursor, nullptr);

    // Only whole-token braces count.
    cursor = "{ a{ }b } next";
    Com_SkipBracedSection(&cursor);
    EXPECT_STREQ(Com_ParseNext(&cursor), "next");
}

TEST(Parser, SkipRestOfLine) {
    const char *text = "abc def\nghi";
    const char *cursor = text;
    com_parseLine = 0;
    Com_SkipRestOfLine(&cursor);
    EXPECT_EQ(cursor, text + 8);
    EXPECT_EQ(com_parseLine, 1);
    Com_SkipRestOfLine(&cursor);
    EXPECT_EQ(cursor, text + 11);
    EXPECT_EQ(*cursor, 0);
}

TEST(Parser, CompressScriptKeepsOnlyInnerSeparators) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"  a  b\t\tc // comment\n\n  d /* x\ny */ e \"q  //  s\"\r\n\r\n", " a b c\nd e \"q  //  s\""},
        {"a/*x*/b", "ab"},
        {"a \r b", "a\nb"},
        {"a \"open  quote", "a \"open  quote"},
        {"a /* never closed", "a"},
        // a slash or quote inside a word: only a comment start ends the word's text
        {"x/y  w\"a  b\"z", "x/y w\"a  b\"z"},
        {"ab//c\nd", "ab\nd"},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        int len = Com_CompressScript(buf.data());
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
        EXPECT_EQ(len, (int)strlen(c.out)) << c.in;
    }
}

}   // namespace
