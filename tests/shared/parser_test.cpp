#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/shared/test_stubs.h"
#include "tests/support/script_compressor_reference.h"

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

// ------------------------------------------------------- the compressor against the reference

const char kGuard = (char)0xA5;

std::string Escaped(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 32 || c >= 127) {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else
            out += (char)c;
    }
    return out;
}

char *Aligned16(std::vector<char> &storage) { return (char *)(((uintptr_t)storage.data() + 15) & ~(uintptr_t)15); }

void ExpectAsReferenceBy(int (*compress)(char *, const char *), const std::string &text,
                         const std::vector<unsigned> &offsets) {
    const size_t size = text.size() + 1;
    std::vector<char> want(size);
    const int wantLength = CompressScriptReference(want.data(), text.c_str());
    const size_t margin = 48;
    std::vector<char> inStorage(size + 2 * margin + 16), outStorage(size + 2 * margin + 16);
    char *inBase = Aligned16(inStorage) + margin, *outBase = Aligned16(outStorage) + margin;
    const size_t span = size + 2 * margin;   // from each base - margin, inside the storage
    for (unsigned offset : offsets) {
        memset(inBase - margin, kGuard, span);
        char *text0 = inBase + offset;
        memcpy(text0, text.c_str(), size);
        int length = compress(text0, text0);
        ASSERT_EQ(length, wantLength) << "in place at offset " << offset << ": " << Escaped(text);
        ASSERT_EQ(memcmp(text0, want.data(), (size_t)wantLength + 1), 0)
            << "in place at offset " << offset << ": " << Escaped(text) << "\n got " << Escaped(text0)
            << "\nwant " << Escaped(want.data());
        for (char *c = inBase - margin; c < inBase - margin + span; c++)
            if (c < text0 || c >= text0 + size) {
                ASSERT_EQ(*c, kGuard) << "in place, byte " << c - text0;
            }

        memset(inBase - margin, kGuard, span);
        memcpy(text0, text.c_str(), size);
        memset(outBase - margin, kGuard, span);
        char *out = outBase + (offset * 7 + 3) % 16;
        length = compress(out, text0);
        ASSERT_EQ(length, wantLength) << "into a buffer at offset " << offset << ": " << Escaped(text);
        ASSERT_EQ(memcmp(out, want.data(), (size_t)wantLength + 1), 0)
            << "into a buffer at offset " << offset << ": " << Escaped(text) << "\n got " << Escaped(out)
            << "\nwant " << Escaped(want.data());
        for (char *c = outBase - margin; c < outBase - margin + span; c++)
            if (c < out || c >= out + size) {
                ASSERT_EQ(*c, kGuard) << "into a buffer, byte " << c - out;
            }
        ASSERT_EQ(memcmp(text0, text.c_str(), size), 0) << "input changed: " << Escaped(text);
    }
}

struct CompressorBuild {
    const char *name;
    int (*compress)(char *out, const char *in);
};

// Both builds of the compressor; the shuffling one where this processor can run it.
std::vector<CompressorBuild> CompressorBuilds() {
    std::vector<CompressorBuild> builds = {{"SSE2 pieces", Com_CompressScriptIntoPieces}};
    if (Com_CompressScriptHasShuffles()) builds.push_back({"SSSE3 shuffles", Com_CompressScriptIntoShuffled});
    if (Com_CompressScriptHasWideShuffles()) builds.push_back({"AVX2 shuffles", Com_CompressScriptIntoWideShuffled});
    return builds;
}

// The text compressed by each build in place and into another buffer, starting at the given
// offsets from a 16-byte boundary: the reference's output and length, nothing written
// before the start or past strlen + 1, the input of the second form untouched.
void ExpectAsReference(const std::string &text, const std::vector<unsigned> &offsets) {
    for (const CompressorBuild &build : CompressorBuilds()) {
        SCOPED_TRACE(build.name);
        ExpectAsReferenceBy(build.compress, text, offsets);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

const std::vector<unsigned> kEveryOffset = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Separator runs, comments, quotes and lone slashes and stars: each placed at every offset
// around the ends of the first four 16-byte chunks (two chunks may be taken in one step),
// alone, after another and at the end.
const char *const kPieces[] = {
    " ",     "\t",    "\n",      "\r",      "\r\n",   "  ",    " \t ",  "\n\t\t", "\n\t\t\t", " \n ",  "\t\r\t",
    "//c\n", "//",    "// c \n", "/*c*/",   "/**/",   "/*/",   "/* x",  "*/",     "/",        "*",     "/ /",
    "\"",    "\"q\"", "\" a b\"", "\"\"",   "a/*b*/c", "x//y", "/\"",   "\"//\"", "\"/*\"",   "\x01", "\xff",
};

TEST(Parser, CompressScriptMatchesTheReferenceAtChunkEdges) {
    const std::string tails[] = {"", "z", "z abcdefghijklmnopqrstuvwxyz0123456789 ABCDEFGHIJ"};
    for (const char *first : kPieces)
        for (const char *second : kPieces)
            for (int lead : {0, 1, 2, 13, 14, 15, 16, 17, 29, 30, 31, 32, 33, 47, 48, 63, 64})
                for (const std::string &tail : tails) {
                    std::string text = std::string((size_t)lead, 'x') + first + second + tail;
                    ExpectAsReference(text, {0, 1, 15});
                    if (HasFatalFailure()) return;
                }
    // leading separators and one piece at every chunk position of every start offset
    for (const char *piece : kPieces)
        for (int lead = 0; lead <= 34; lead++) {
            ExpectAsReference(std::string((size_t)lead, 'x') + piece + "y", kEveryOffset);
            ExpectAsReference(std::string(" \n\t") + std::string((size_t)lead, 'x') + piece, kEveryOffset);
            if (HasFatalFailure()) return;
        }
    // runs and comments longer than a chunk, and a comment or quote across three chunks
    for (int lead = 0; lead < 16; lead++)
        for (const std::string &body : std::vector<std::string>{
                 std::string(40, ' '), std::string(20, ' ') + "\n" + std::string(20, '\t'), "/*" + std::string(40, 'c') + "*/",
              "//" + std::string(40, 'c') + "\n", "\"" + std::string(40, ' ') + "\"", std::string(17, '\r') + "/**/ \n",
              " /* a */ // b\n /* c */ \t"}) {
            ExpectAsReference(std::string((size_t)lead, 'x') + body + "tail token", kEveryOffset);
            ExpectAsReference(std::string((size_t)lead, 'x') + body, kEveryOffset);
            if (HasFatalFailure()) return;
        }
}

// Two pages, the second inaccessible: the text ends on the first page's last byte, and so
// does the separate output buffer. Any read or write past the terminator faults.
TEST(Parser, CompressScriptStaysOnTheTextsPage) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    auto twoPages = [&] {
        void *m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(m, MAP_FAILED);
        EXPECT_EQ(mprotect((char *)m + page, page, PROT_NONE), 0);
        return (char *)m;
    };
    char *inPages = twoPages(), *outPages = twoPages();
    ASSERT_NE(inPages, MAP_FAILED);
    ASSERT_NE(outPages, MAP_FAILED);
    std::vector<std::string> texts;
    for (int length = 0; length <= 70; length++) {
        std::string t;
        for (int i = 0; i < length; i++) t += "ab c\t\n/\"*"[(i * 7 + length) % 9];
        texts.push_back(t);
        texts.push_back(std::string((size_t)length, 'x'));
        texts.push_back(std::string((size_t)length, ' ') + "y");
    }
    texts.push_back("a /* open comment to the very end");
    texts.push_back("a \"open quote to the very end  ");
    texts.push_back("a // line comment to the very end");
    texts.push_back(std::string(3000, 'w') + " \n\t\tmap textures/x.tga\n");
    for (const std::string &text : texts) {
        const size_t size = text.size() + 1;
        std::vector<char> want(size);
        const int wantLength = CompressScriptReference(want.data(), text.c_str());
        char *in = inPages + page - size, *out = outPages + page - size;
        for (const CompressorBuild &build : CompressorBuilds()) {
            memcpy(in, text.c_str(), size);
            ASSERT_EQ(build.compress(out, in), wantLength) << build.name << ": " << Escaped(text);
            ASSERT_EQ(memcmp(out, want.data(), (size_t)wantLength + 1), 0) << build.name << ": " << Escaped(text);
            ASSERT_EQ(build.compress(in, in), wantLength) << build.name << ": " << Escaped(text);
            ASSERT_EQ(memcmp(in, want.data(), (size_t)wantLength + 1), 0) << build.name << ": " << Escaped(text);
        }
    }
    munmap(inPages, 2 * page);
    munmap(outPages, 2 * page);
}

// Text of the kind shader files hold: lines that start with a line feed and tabs, short
// tokens with single blanks, paths with slashes, now and then a comment, a quote or CR LF.
std::string ShaderLikeText(std::mt19937 &rng, size_t length) {
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const char tokenChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_$.ABC/";
    std::string s;
    while (s.size() < length) {
        switch (pick(24)) {
        case 0: s += "// a comment " + std::to_string(pick(1000)); break;
        case 1: s += "/* block " + std::string((size_t)pick(40), pick(2) ? ' ' : '\n') + "*/"; break;
        case 2: s += "\"quoted " + std::string((size_t)pick(5), ' ') + "text\""; break;
        case 3: s += "\r\n"; break;
        case 4: s += pick(2) ? "{" : "}"; break;
        case 5: s += std::string((size_t)(1 + pick(20)), pick(2) ? ' ' : '\t'); break;
        case 6:
        case 7:
        case 8:
        case 9: s += "\n" + std::string((size_t)(1 + pick(3)), '\t'); break;
        default: {
            int n = 3 + pick(13);
            for (int i = 0; i < n; i++) s += tokenChars[pick((int)sizeof(tokenChars) - 1)];
            s += ' ';
        }
        }
    }
    return s;
}

TEST(Parser, CompressScriptMatchesTheReferenceOnGeneratedText) {
    std::mt19937 rng(20261228);
    for (int i = 0; i < 1500; i++) {
        std::string text = ShaderLikeText(rng, rng() % (i < 1400 ? 300 : 5000));
        ExpectAsReference(text, {(unsigned)(rng() % 16)});
        if (HasFatalFailure()) return;
    }
    // bytes of every value (but the terminator), and dense mixes of the bytes that matter
    const char dense[] = "/*\" \t\r\nab";
    for (int i = 0; i < 3000; i++) {
        std::string text((size_t)(rng() % 200), 'x');
        for (char &c : text) c = i & 1 ? (char)(1 + rng() % 255) : dense[rng() % (sizeof(dense) - 1)];
        ExpectAsReference(text, {(unsigned)(rng() % 16)});
        if (HasFatalFailure()) return;
    }
}

}   // namespace
