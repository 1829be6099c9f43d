// Malformed and random text through every parser of outside input: each call must
// end (no loop, no read or write past the buffers, which the sanitizer build checks).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/shared/test_stubs.h"

namespace {

// Random text over the characters the parsers treat specially.
std::string RandomText(std::mt19937 &rng, size_t maxLen) {
    static const char alphabet[] = "ab{}\"/*\\;[]-?^1 \t\r\n\x80\xff";
    std::uniform_int_distribution<size_t> len(0, maxLen);
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    std::string s(len(rng), ' ');
    for (char &c : s) c = alphabet[pick(rng)];
    return s;
}

TEST(HostileInput, ParserAlwaysReachesTheEnd) {
    std::mt19937 rng(1);
    for (int i = 0; i < 3000; i++) {
        std::string text = RandomText(rng, i < 2900 ? 64 : 3000);
        for (int allowBreaks = 0; allowBreaks < 2; allowBreaks++) {
            const char *cursor = text.c_str();
            size_t steps = 0;
            while (cursor) {
                const char *before = cursor;
                const char *token = Com_ParseToken(&cursor, allowBreaks);
                ASSERT_LT(strlen(token), (size_t)MAX_TOKEN_CHARS);
                // Without line breaks an empty token may leave the cursor in place once
                // (at the next line's token); the caller then moves on with breaks allowed.
                if (cursor == before) {
                    Com_ParseToken(&cursor, 1);
                    if (cursor) {
                        ASSERT_NE(cursor, before);
                    }
                }
                ASSERT_LT(++steps, text.size() + 2) << text;
            }
        }
        const char *cursor = text.c_str();
        Com_SkipBracedSection(&cursor);

        std::string copy = text;
        int len = Com_CompressScript(copy.data());
        ASSERT_EQ(len, (int)strlen(copy.c_str()));
        ASSERT_LE(len, (int)text.size());
    }
}

TEST(HostileInput, PatternsNeverReadPastTheirEnds) {
    std::mt19937 rng(2);
    for (int i = 0; i < 5000; i++) {
        // Exact-size heap copies, so that the sanitizer sees any read past a terminator.
        std::string p = RandomText(rng, 24), n = RandomText(rng, 24);
        std::vector<char> pattern(p.begin(), p.end()), name(n.begin(), n.end());
        pattern.push_back(0);
        name.push_back(0);
        int r = Com_MatchPattern(pattern.data(), name.data(), i & 1);
        ASSERT_TRUE(r == 0 || r == 1);
        r = Com_MatchPathPattern(pattern.data(), name.data(), i & 1);
        ASSERT_TRUE(r == 0 || r == 1);
    }
}

TEST(HostileInput, MalformedInfoStrings) {
    const char *texts[] = {"", "\\", "\\\\", "\\\\\\", "abc", "\\a", "\\a\\", "\\\\v", "a\\b\\c", "\\a\\\\\\b"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        EXPECT_STREQ(Info_ValueForKey(t, "zz"), "");

        const char *cursor = t;
        char key[MAX_INFO_STRING], value[MAX_INFO_STRING];
        int pairs = 0;
        while (*cursor) {
            Info_NextPair(&cursor, key, value);
            ASSERT_LE(++pairs, (int)strlen(t));
        }

        char info[MAX_INFO_STRING];
        strcpy(info, t);
        Info_RemoveKey(info, "a");
        Info_SetValueForKey(info, "k", "v");
        EXPECT_STREQ(Info_ValueForKey(info, "k"), "v");
        Info_PrintPairs(info);
    }

    std::mt19937 rng(3);
    for (int i = 0; i < 2000; i++) {
        std::string t = RandomText(rng, 200);
        std::vector<char> info(t.begin(), t.end());
        info.resize(MAX_INFO_STRING, 0);
        Info_ValueForKey(info.data(), "a");
        Info_RemoveKey(info.data(), "a");
        Info_SetValueForKey(info.data(), "b", "x");
        Info_PrintPairs(info.data());
        ASSERT_LT(strlen(info.data()), (size_t)MAX_INFO_STRING);
    }
    ClearPrinted();
}

TEST(HostileInput, BigInfoStringsNearTheirLimit) {
    // Random pairs and junk filled close to 8191 characters: sets, removals, walks
    // and printing stay inside the buffer and always end.
    std::mt19937 rng(4);
    std::uniform_int_distribution<size_t> fill(BIG_INFO_STRING - 300, BIG_INFO_STRING - 1);
    for (int i = 0; i < 300; i++) {
        std::string t = RandomText(rng, 64);
        while (t.size() < fill(rng)) t += (i & 1) ? RandomText(rng, 40) : "\\k" + std::to_string(t.size()) + "\\v";
        t.resize(std::min(t.size(), (size_t)BIG_INFO_STRING - 1));
        std::vector<char> info(t.begin(), t.end());
        info.resize(BIG_INFO_STRING, 0);
        std::string value(i % 50, 'x');
        Info_RemoveKey_Big(info.data(), "k");
        Info_SetValueForKey_Big(info.data(), "zz", value.c_str());
        ASSERT_LT(strlen(info.data()), (size_t)BIG_INFO_STRING);
        const char *cursor = info.data();
        char key[BIG_INFO_STRING], val[BIG_INFO_STRING];
        int pairs = 0;
        while (*cursor) {
            Info_NextPair(&cursor, key, val);
            ASSERT_LE(++pairs, BIG_INFO_STRING);
        }
        Info_PrintPairs(info.data());
    }
    ClearPrinted();
}

}   // namespace
