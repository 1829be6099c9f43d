/*
 * Pins the exact results of the shared string, path, formatting, hashing and pattern helpers,
 * mostly through tables of inputs with the output expected for each. Cuts, overruns and refused
 * arguments get as much attention as ordinary input. Functions that work in place are given a
 * writable local copy, and buffers filled with 'X' show whether a write went past the stated size.
 * Errors come back as values through CatchRaise, and printed text piles up in a string shared by
 * the whole program, so a test that checks it clears it first.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/shared/test_stubs.h"

namespace {

TEST(StringCopy, StrncpyzCutsZeroFillsAndTerminates) {
    char buf[10];
    memset(buf, 'X', sizeof(buf));
    // The size counts the terminator: 4 keeps three characters and puts the zero in buf[3], so
    // buf[4] is the first byte that must stay untouched.
    K_strncpyz(buf, "0123456789", 4);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(buf[4], 'X');   // nothing past the given size

    memset(buf, 'X', sizeof(buf));
    K_strncpyz(buf, "ab", 8);
    EXPECT_STREQ(buf, "ab");
    // The whole rest of the stated size is zeroed, not just one terminator: size 8 with two
    // characters gives zeros at 2 to 7.
    for (int i = 2; i < 8; i++) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[8], 'X');

    // With size 1 there is room for the terminator alone, so the result is an empty string and no
    // error.
    K_strncpyz(buf, "abc", 1);
    EXPECT_EQ(buf[0], 0);
}

TEST(StringCopy, StrncpyzRaisesFatalOnBadArguments) {
    char buf[4];
    struct Case {
        char *dest;
        const char *src;
        int size;
        const char *message;
    } cases[] = {
        {nullptr, "a", 4, "K_strncpyz: NULL dest"},
        {buf, nullptr, 4, "K_strncpyz: NULL src"},
        {buf, "a", 0, "K_strncpyz: destsize < 1"},
        {buf, "a", -5, "K_strncpyz: destsize < 1"},
    };
    for (const auto &c : cases) {
        // The size is a signed int, so a negative value has to be refused as well as 0; both give
        // the same message.
        RaisedError e = CatchRaise([&] { K_strncpyz(c.dest, c.src, c.size); });
        EXPECT_EQ(e.code, ERROR_FATAL);
        EXPECT_EQ(e.message, c.message);
    }
}

TEST(StringCopy, StrcatAppendsIntoTheRoomLeft) {
    char buf[8] = "abc";
    K_strcat(buf, sizeof(buf), "de");
    EXPECT_STREQ(buf, "abcde");
    // Five of the 8 bytes hold text and one is kept for the terminator, so two fit: "fg" is added
    // and "hij" is dropped without an error.
    K_strcat(buf, sizeof(buf), "fghij");
    EXPECT_STREQ(buf, "abcdefg");
    // A full buffer (7 characters and the terminator in 8) is still valid input; the error below
    // needs a text length that reaches the size itself.
    K_strcat(buf, sizeof(buf), "");
    EXPECT_STREQ(buf, "abcdefg");

    // A text already as long as the stated size cannot take anything.
    RaisedError e = CatchRaise([&] { K_strcat(buf, 7, "x"); });
    EXPECT_EQ(e.code, ERROR_FATAL);
    EXPECT_EQ(e.message, "K_strcat: already overflowed");
}

// The two functions differ on null: the bounded one sorts null before any text and calls two nulls
// equal, while K_stricmp gives -1 as soon as either side is null, even for two nulls. Its 0
// therefore means two real, equal texts.
TEST(StringCompare, CaseInsensitiveComparisonFoldsToUpperOverSignedBytes) {
    struct Case {
        const char *a, *b;
        int n;
        int stricmpn, stricmp;
    } cases[] = {
        {nullptr, nullptr, 5, 0, -1},
        {nullptr, "a", 5, -1, -1},
        {"a", nullptr, 5, 1, -1},
        {"Hello", "hELLO", 99, 0, 0},
        {"abc", "abd", 99, -1, -1},
        {"abd", "ABC", 99, 1, 1},
        {"abc", "abcd", 99, -1, -1},
        {"abcX", "ABCY", 3, 0, -1},
        {"x", "y", 0, 0, -1},
        // Letters fold to upper case: '_' (95) sorts after 'A' (65), before 'a' (97).
        {"a", "_", 99, -1, -1},
        {"_", "A", 99, 1, 1},
        // Bytes 128..255 are negative.
        {"\x80", "a", 99, -1, -1},
        {"a", "\xff", 99, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)"));
        EXPECT_EQ(K_stricmpn(c.a, c.b, c.n), c.stricmpn);
        EXPECT_EQ(K_stricmp(c.a, c.b), c.stricmp);
    }
}

// Bounded compares read at most n characters of either text: names held without a
// terminator at the end of a page compare without touching the next one.
TEST(StringCompare, BoundedComparesReadNothingPastTheCount) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char *pages = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // Makes the second page unreadable, so that one byte read past the end of the first page stops
    // the test with a fault.
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    for (int n : {1, 4, 13}) {
        // a ends exactly at the protected page. b ends in the middle of the readable page, where
        // the 'x' written after it stands in place of a terminator. At n = 13 the whole literal is
        // copied without its zero.
        char *a = pages + page - n, *b = pages + page / 2 - n;
        memcpy(a, "TEXTURES/BASE", (size_t)n);
        memcpy(b, "textures/base", (size_t)n);
        b[n] = 'x';
        EXPECT_EQ(K_stricmpn(a, b, n), 0) << n;
        EXPECT_EQ(K_stricmpn(b, a, n), 0) << n;
        EXPECT_EQ(K_strncmp(a, a, n), 0) << n;
        // Also shows that case counts here: 'T' (84) is below 't' (116), so the first character
        // already decides.
        EXPECT_EQ(K_strncmp(a, b, n), -1) << n;
    }
    munmap(pages, 2 * page);
}

TEST(StringCompare, StrncmpIsCaseSensitiveOverSignedBytes) {
    EXPECT_EQ(K_strncmp("abc", "abc", 10), 0);
    EXPECT_EQ(K_strncmp("a", "A", 10), 1);
    EXPECT_EQ(K_strncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(K_strncmp("abcX", "abcY", 4), -1);
    // As a signed byte 0xff is -1, which sorts before 'a' (97); an unsigned comparison would give
    // 1.
    EXPECT_EQ(K_strncmp("\xff", "a", 1), -1);
    // The shorter text ends first, and its terminator (0) is below 'c', so a prefix sorts before
    // the longer text.
    EXPECT_EQ(K_strncmp("ab", "abc", 10), -1);
}

TEST(StringCase, LowerAndLastOccurrence) {
    char s[] = "HeLLo_Z\xc4";
    // The text is changed in place and the same pointer returned, hence the array instead of a
    // literal. Only A to Z change: '_' and the high byte 0xc4 stay.
    EXPECT_EQ(K_strlwr(s), s);
    EXPECT_STREQ(s, "hello_z\xc4");

    const char *path = "a/b/c";
    EXPECT_EQ(K_strrchr(path, '/'), path + 3);
    EXPECT_EQ(K_strrchr(path, 'a'), path);
    EXPECT_EQ(K_strrchr(path, 'x'), nullptr);
    // The terminator counts as part of the text, so looking for it gives the end, index 5, and not
    // null.
    EXPECT_EQ(K_strrchr(path, '\0'), path + 5);
}

// The mixed text counts as follows: "^1" adds nothing, "red" adds 3, the first caret of "^^" adds
// 1, the second caret pairs with 'x' as a code and adds nothing, and the last caret adds 1, which
// makes 5.
TEST(ColorCodes, VisibleLengthAndStrip) {
    EXPECT_EQ(K_VisibleLength(nullptr), 0);
    EXPECT_EQ(K_VisibleLength("plain"), 5);
    // "^1" is a code; "^^" is not, so the first caret shows; a trailing caret shows.
    EXPECT_EQ(K_VisibleLength("^1red^^x^"), 5);

    // Stripping drops more than colours: the tab, newline, 0x7f and the high byte 0xe9 go too. In
    // "^^1x" the first caret stays because a caret follows it, and then "^1" is removed.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"^1Hi", "Hi"},
        {"Hi^", "Hi^"},
        {"^^1x", "^x"},
        {"a\tb\x7f\xe9"
         "c\n",
         "abc"},
        {"^7^3", ""},
    };
    for (const auto &c : cases) {
        char buf[32];
        K_strncpyz(buf, c.in, sizeof(buf));
        EXPECT_STREQ(K_StripColors(buf), c.out) << c.in;
    }
}

// Text from outside keeps its colours and high bytes but no byte a terminal or a line
// reader acts on.
TEST(ColorStrings, StripControlCharsKeepsColoursAndDropsControls) {
    // Only the control bytes themselves go, so the printable rest of an escape sequence, such as
    // "[2J", remains. Some literals are split because a hex escape takes in every hex digit that
    // follows: "\x07Bob" would read the B as part of the number.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"^1Red^7Bob", "^1Red^7Bob"},
        {"Bob\n0 0 \"fake\"", "Bob0 0 \"fake\""},
        {"\x1b[2J\x1b]0;title\x07" "Bob", "[2J]0;titleBob"},
        {"a\rb\tc\x7f\x01" "d", "abcd"},
        {"caf\xc3\xa9 ~", "caf\xc3\xa9 ~"},
        {"\n\n", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        char buf[64];
        K_strncpyz(buf, c.in, sizeof(buf));
        EXPECT_STREQ(K_StripControlChars(buf), c.out) << c.in;
    }
}

TEST(Formatting, SprintfCutsWithAMessage) {
    char buf[4];
    ClearPrinted();
    // Three characters and the terminator fill the 4 bytes exactly, so nothing is cut and nothing
    // is printed.
    Com_sprintf(buf, sizeof(buf), "%d", 123);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(Printed(), "");

    Com_sprintf(buf, sizeof(buf), "%s", "0123456789");
    EXPECT_STREQ(buf, "012");
    // The message gives the full formatted length, 10, and then the buffer size, 4.
    EXPECT_EQ(Printed(), "Com_sprintf: overflow of 10 in 4\n");

    ClearPrinted();
    // The smallest overflow: a length equal to the size leaves no place for the terminator, so one
    // character is lost and reported.
    Com_sprintf(buf, sizeof(buf), "%s", "0123");
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(Printed(), "Com_sprintf: overflow of 4 in 4\n");
}

TEST(Formatting, SprintfBeyondTheScratchBufferIsFatal) {
    std::vector<char> big(40000);
    // The field width pads a single "x" to 31999 characters. The destination has 40000 bytes, so
    // the limit met one character later is that of the scratch buffer and not of the destination.
    Com_sprintf(big.data(), (int)big.size(), "%31999s", "x");
    EXPECT_EQ(strlen(big.data()), 31999u);

    RaisedError e = CatchRaise([&] { Com_sprintf(big.data(), (int)big.size(), "%32000s", "x"); });
    EXPECT_EQ(e.code, ERROR_FATAL);
    EXPECT_EQ(e.message, "Com_sprintf: overflowed bigbuffer");
}

TEST(Formatting, SprintfCopiesWithTheCopyFunctionsFatalErrors) {
    char buf[4] = "old";
    RaisedError e = CatchRaise([&] { Com_sprintf(buf, 0, "%s", "x"); });
    EXPECT_EQ(e.code, ERROR_FATAL);
    // The message names K_strncpyz, because the size and the destination are checked by the copy
    // and not by Com_sprintf itself. The destination keeps its old text.
    EXPECT_EQ(e.message, "K_strncpyz: destsize < 1");
    EXPECT_STREQ(buf, "old");

    e = CatchRaise([&] { Com_sprintf(nullptr, 4, "%s", "x"); });
    EXPECT_EQ(e.code, ERROR_FATAL);
    EXPECT_EQ(e.message, "K_strncpyz: NULL dest");
}

TEST(Formatting, FormatTempAlternatesTwoBuffers) {
    char *a = Com_FormatTemp("one %d", 1);
    char *b = Com_FormatTemp("two %d", 2);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, "one 1");
    EXPECT_STREQ(b, "two 2");
    char *c = Com_FormatTemp("three");
    // The third call writes over the first result, so a returned pointer is good for one further
    // call and no more. Text needed longer has to be copied.
    EXPECT_EQ(c, a);
    EXPECT_STREQ(b, "two 2");

    // Unlike Com_sprintf, which raises a fatal error at this length, this one cuts the text to
    // 31999 characters and goes on.
    char *cut = Com_FormatTemp("%40000s", "x");
    EXPECT_EQ(strlen(cut), 31999u);
}

TEST(Paths, FileNamePartAndRemoveExtension) {
    EXPECT_STREQ(Com_FileNamePart("maps/q3dm1.bsp"), "q3dm1.bsp");
    EXPECT_STREQ(Com_FileNamePart("name"), "name");
    EXPECT_STREQ(Com_FileNamePart("dir/"), "");

    // At size 8 "models/long_name.md3" is cut after 7 characters, before its dot is reached.
    struct Case {
        const char *in;
        int size;
        const char *out;
    } cases[] = {
        {"maps/q3dm1.bsp", 64, "maps/q3dm1"},
        {"noext", 64, "noext"},
        {"a.b/c.d", 64, "a"},   // the first dot anywhere
        {"models/long_name.md3", 8, "models/"},
        {"abc", 1, ""},
    };
    for (const auto &c : cases) {
        char out[80];
        // The largest size is 64 and the array has 80 bytes, so out[c.size] is inside the array
        // and keeps its 'X' unless the function writes too far.
        memset(out, 'X', sizeof(out));
        Com_RemoveExtension(c.in, out, c.size);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(out[c.size], 'X') << "wrote past the output size for " << c.in;
    }
}

// The extension is added whole or not at all, and the return value tells which. "abc" with ".bsp"
// needs 7 + 1 = 8 bytes and fits in 8; "abcd" needs 9, so the path stays unchanged and the result
// is 0. A dot in a directory name, as in "a.b/c", is no extension.
TEST(Paths, AddDefaultExtensionLooksAtTheLastComponentOnlyAndNeverCuts) {
    struct Case {
        const char *in;
        int size;
        const char *out;
        int fits;
    } cases[] = {
        {"maps/q3dm1", 64, "maps/q3dm1.bsp", 1},
        {"a.b/c", 64, "a.b/c.bsp", 1},
        {"maps/q3dm1.bsp", 64, "maps/q3dm1.bsp", 1},
        {"x.cfg", 64, "x.cfg", 1},
        {"", 64, ".bsp", 1},
        {"abc", 8, "abc.bsp", 1},   // exactly the size with its terminator
        {"abcd", 8, "abcd", 0},     // one more: left as it is
        {"abcdef", 8, "abcdef", 0},
        {"abcde.x", 8, "abcde.x", 1},   // has its extension: nothing to add
    };
    for (const auto &c : cases) {
        char path[80];
        memset(path, 'X', sizeof(path));
        strcpy(path, c.in);
        EXPECT_EQ(Com_AddDefaultExtension(path, c.size, ".bsp"), c.fits) << c.in;
        EXPECT_STREQ(path, c.out) << c.in;
        EXPECT_EQ(path[c.size], 'X') << "wrote past the size for " << c.in;
    }

    // A long path keeps all of it.
    char path[128];
    std::string longName(70, 'n');
    strcpy(path, longName.c_str());
    // The result takes 70 + 4 + 1 = 75 bytes of the 128.
    EXPECT_EQ(Com_AddDefaultExtension(path, sizeof(path), ".bsp"), 1);
    EXPECT_EQ(std::string(path), longName + ".bsp");
}

TEST(Misc, SwapShortAndStringHash) {
    EXPECT_EQ(SwapShort(0x1234), 0x3412);
    // Only the low 16 bits count and the result is never sign-extended: 0xffff8001 is taken as
    // 0x8001 and gives 0x0180, and -1 gives 65535.
    EXPECT_EQ(SwapShort((int)0xffff8001), 0x0180);
    EXPECT_EQ(SwapShort(-1), 0xffff);
    EXPECT_EQ(SwapShort(0x00ff), 0xff00);

    EXPECT_EQ(Com_StringHash("cl_running", 99), 132180);
    // The count limits the hash to "cl_"; a count beyond the text, like 99 above, stops at the
    // terminator. Results can be negative, so a caller that wants a table index has to mask them.
    EXPECT_EQ(Com_StringHash("cl_running", 3), 36271);
    EXPECT_EQ(Com_StringHash("\xff\x80\xfe", 10), -15720);   // signed bytes, arithmetic shifts
    EXPECT_EQ(Com_StringHash("", 5), 0);
    EXPECT_EQ(Com_StringHash("abc", 0), 0);
    std::string ff(3000, '\xff');
    EXPECT_EQ(Com_StringHash(ff.c_str(), 3000), -4850763);
}

TEST(Misc, FindSubstring) {
    const char *text = "Hello World";
    EXPECT_EQ(Com_FindSubstring(text, "World", 1), text + 6);
    EXPECT_EQ(Com_FindSubstring(text, "world", 1), nullptr);
    EXPECT_EQ(Com_FindSubstring(text, "world", 0), text + 6);
    // The first match wins: there is another "o" at index 7. An empty search text matches at the
    // very start.
    EXPECT_EQ(Com_FindSubstring(text, "o", 0), text + 4);
    EXPECT_EQ(Com_FindSubstring(text, "", 0), text);
    EXPECT_EQ(Com_FindSubstring("ab", "abc", 0), nullptr);
    EXPECT_EQ(Com_FindSubstring(text, "d", 1), text + 10);
}

// The end of the pattern is a match even if some of the name is left, so patterns work as
// prefixes. A class always needs a character, while "?" accepts the end of the name. In "*ing*run"
// the search for "run" starts after "ing", where nothing remains.
TEST(Patterns, MatchPattern) {
    struct Case {
        const char *pattern, *name;
        int caseSensitive;
        int match;
    } cases[] = {
        {"cl_", "cl_running", 0, 1},   // prefix match
        {"*run", "cl_running", 0, 1},
        {"*RUN", "cl_running", 0, 1},
        {"*RUN", "cl_running", 1, 0},
        {"CL_", "cl_running", 1, 0},
        {"CL_", "cl_running", 0, 1},
        {"[a-c]l_", "cl_running", 0, 1},
        {"[a-c]l_", "dl_running", 0, 0},
        {"[A-C]L_", "cl_running", 0, 1},
        {"[A-C]L_", "cl_running", 1, 0},
        {"[xyc]l", "cl", 0, 1},
        {"*xyz", "cl_running", 0, 0},
        {"a*", "a", 0, 1},
        {"", "anything", 0, 1},
        {"*", "", 0, 1},
        {"c?_", "cl_running", 0, 1},
        {"cl?", "cl", 0, 1},   // "?" at the end of the name consumes nothing
        {"cl?x", "cl", 0, 0},
        {"cl_running_long", "cl_running", 0, 0},
        {"*run*ing", "cl_running", 0, 1},
        {"*ing*run", "cl_running", 0, 0},
        {"[a]]b", "]b", 1, 1},   // "]]" inside a class is a "]"
        {"[a]]b", "ab", 1, 1},
        {"[a]]b", "cb", 1, 0},
        {"[[ab]x", "bx", 1, 1},
        {"[ab", "a", 1, 1},   // an unclosed class ends the pattern
        {"[ab", "c", 1, 0},
        {"[ab", "", 1, 0},
        {"x[a-c]", "x", 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Com_MatchPattern(c.pattern, c.name, c.caseSensitive), c.match)
            << c.pattern << " vs " << c.name << " cs=" << c.caseSensitive;
    }
}

TEST(Patterns, OverLongStarRunUsesItsFirst1023Characters) {
    std::string pattern = "*" + std::string(2000, 'a');
    // The other 977 characters of the run are dropped, not matched afterwards; otherwise a name of
    // 1023 characters would be too short.
    EXPECT_EQ(Com_MatchPattern(pattern.c_str(), std::string(1023, 'a').c_str(), 1), 1);
    EXPECT_EQ(Com_MatchPattern(pattern.c_str(), std::string(1022, 'a').c_str(), 1), 0);
}

TEST(Patterns, MatchPathPatternTreatsColonsAndBackslashesAsSlashes) {
    EXPECT_EQ(Com_MatchPathPattern("maps\\*.bsp", "maps/q3dm1.bsp", 0), 1);
    EXPECT_EQ(Com_MatchPathPattern("maps/*.bsp", "maps\\q3dm1.bsp", 0), 1);
    EXPECT_EQ(Com_MatchPathPattern("c:x", "c/x", 1), 1);
    EXPECT_EQ(Com_MatchPathPattern("maps/*.aas", "maps/q3dm1.bsp", 0), 0);

    // Both sides are cut to 63 characters.
    std::string base(63, 'p');
    // The differing tails begin at character 64, beyond the cut, so two long paths that differ
    // only there count as equal.
    EXPECT_EQ(Com_MatchPathPattern((base + "xyz").c_str(), (base + "abc").c_str(), 1), 1);
}

}   // namespace
