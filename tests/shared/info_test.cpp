/*
 * Checks how info strings, flat texts of backslash-separated keys and values, are looked up,
 * walked, edited and printed. Edits work in place in the caller's buffer and come in two size
 * classes: the normal one puts a new pair in front, the big one appends it. A refused edit prints
 * a message, while a text already too long for its class raises a drop error, caught here with
 * CatchRaise. Tests that compare Printed() call ClearPrinted first, so that earlier output does
 * not count.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/shared/test_stubs.h"

namespace {

// A normal-class info buffer.
struct Info {
    // Sized for the whole class and not for the initial text, because the setters lengthen the
    // text in place.
    char text[MAX_INFO_STRING];
    explicit Info(const std::string &s) {
        if (s.size() >= sizeof(text)) abort();   // a fixture that does not fit is a broken test
        memset(text, 0, sizeof(text));
        strcpy(text, s.c_str());
    }
};

// A pair of the given total length ("\k\vvv..."), for filling strings to their limit.
std::string PairOfLength(const char *key, size_t length) {
    // The length counts both backslashes and the key: key "k" with length 10 leaves 7 for the
    // value. It must be at least the key's length plus 2, or the unsigned subtraction wraps.
    std::string pair = std::string("\\") + key + "\\";
    return pair + std::string(length - pair.size(), 'v');
}

TEST(InfoLookup, ValueForKeyIsCaseInsensitive) {
    // An empty value must not swallow the key after it, so "last" is still found. A caller cannot
    // tell an empty value from a missing key, as both read as "". The cases "nam" and "Bob" show
    // that a key has to match whole and that values are not taken for keys.
    const char *info = "\\name\\Bob\\model\\sarge\\empty\\\\last\\1";
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"name", "Bob"}, {"NAME", "Bob"}, {"model", "sarge"}, {"last", "1"},
        {"empty", ""},   {"missing", ""}, {"nam", ""},        {"Bob", ""},
    };
    for (const auto &c : cases) EXPECT_STREQ(Info_ValueForKey(info, c.key), c.value) << c.key;

    EXPECT_STREQ(Info_ValueForKey("name\\Bob", "name"), "Bob");   // leading backslash optional
    EXPECT_STREQ(Info_ValueForKey("\\a\\1\\b", "b"), "");         // key without a value
    EXPECT_STREQ(Info_ValueForKey(nullptr, "name"), "");
    EXPECT_STREQ(Info_ValueForKey(info, nullptr), "");
    EXPECT_STREQ(Info_ValueForKey("", "name"), "");
}

// The first result has to survive the second lookup. With one shared result buffer both pointers
// would read "two".
TEST(InfoLookup, TwoResultsCanBeComparedDirectly) {
    const char *info = "\\a\\one\\b\\two";
    const char *a = Info_ValueForKey(info, "a");
    const char *b = Info_ValueForKey(info, "b");
    EXPECT_STREQ(a, "one");
    EXPECT_STREQ(b, "two");
}

TEST(InfoLookup, OversizeTextIsADropError) {
    // The longest text accepted: "\k\" takes 3 of the BIG_INFO_STRING - 1 characters, which leaves
    // BIG_INFO_STRING - 4 for the value. One character more would leave no room for the
    // terminator.
    std::string big = PairOfLength("k", BIG_INFO_STRING - 1);
    EXPECT_EQ(Info_ValueForKey(big.c_str(), "k"), std::string(BIG_INFO_STRING - 4, 'v'));

    big += "x";
    RaisedError e = CatchRaise([&] { Info_ValueForKey(big.c_str(), "k"); });
    EXPECT_EQ(e.code, ERROR_DROP);
    EXPECT_EQ(e.message, "Info_ValueForKey: oversize infostring");
}

TEST(InfoWalk, NextPairVisitsEveryPair) {
    const char *cursor = "\\a\\1\\bb\\22\\c\\";
    char key[MAX_INFO_STRING], value[MAX_INFO_STRING];
    std::vector<std::pair<std::string, std::string>> pairs;
    while (*cursor) {
        Info_NextPair(&cursor, key, value);
        pairs.emplace_back(key, value);
    }
    std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"bb", "22"}, {"c", ""}};
    EXPECT_EQ(pairs, expected);

    // A call at the end of the text must still write both outputs, or key would keep the "c" of
    // the last pair.
    Info_NextPair(&cursor, key, value);
    EXPECT_STREQ(key, "");
    EXPECT_STREQ(value, "");
}

// A key is removed as the lookup finds it: in any case, every pair of it.
TEST(InfoRemove, RemovesEveryPairTheLookupWouldFind) {
    // Matching ignores case and covers whole keys, so removing "IP" takes out the pairs ip, Ip and
    // iP and leaves "\n\x", while "a" does not touch "ab". A key holding a backslash matches
    // nothing, and a last key without a value is not a pair, so it stays.
    struct Case {
        const char *before, *key, *after;
    } cases[] = {
        {"\\a\\1\\b\\2\\c\\3", "b", "\\a\\1\\c\\3"},
        {"\\a\\1\\b\\2", "a", "\\b\\2"},
        {"\\a\\1\\b\\2", "b", "\\a\\1"},
        {"\\a\\1\\b\\2", "B", "\\a\\1"},
        {"\\IP\\6.6.6.6\\name\\x", "ip", "\\name\\x"},
        {"\\ip\\1\\Ip\\2\\n\\x\\iP\\3", "IP", "\\n\\x"},
        {"ip\\1\\n\\x", "ip", "\\n\\x"},
        {"\\a\\1\\b\\2", "a\\1", "\\a\\1\\b\\2"},
        {"\\a\\1\\a\\2", "a", ""},
        {"\\ab\\1", "a", "\\ab\\1"},
        {"\\a\\1\\lonely", "lonely", "\\a\\1\\lonely"},
        {"", "a", ""},
    };
    for (const auto &c : cases) {
        Info normal(c.before);
        Info_RemoveKey(normal.text, c.key);
        EXPECT_STREQ(normal.text, c.after) << c.before << " - " << c.key;

        // The same table runs through the big class, so the two removals have to agree.
        std::vector<char> big(BIG_INFO_STRING);
        strcpy(big.data(), c.before);
        Info_RemoveKey_Big(big.data(), c.key);
        EXPECT_STREQ(big.data(), c.after) << c.before << " - " << c.key;
    }
}

TEST(InfoRemove, OversizeTextsAreDropErrors) {
    // One character over the limit: the text fills MAX_INFO_STRING by itself, without its
    // terminator.
    std::string normal = PairOfLength("k", MAX_INFO_STRING);
    RaisedError e = CatchRaise([&] { Info_RemoveKey(normal.data(), "k"); });
    EXPECT_EQ(e.code, ERROR_DROP);
    EXPECT_EQ(e.message, "Info_RemoveKey: oversize infostring");

    std::string big = PairOfLength("k", BIG_INFO_STRING);
    e = CatchRaise([&] { Info_RemoveKey_Big(big.data(), "k"); });
    EXPECT_EQ(e.code, ERROR_DROP);
    EXPECT_EQ(e.message, "Info_RemoveKey_Big: oversize infostring");

    // The big class takes what the normal one refuses.
    Info_RemoveKey_Big(normal.data(), "k");
    // Compared as a C string because the std::string still has its old size after the edit in
    // place.
    EXPECT_STREQ(normal.c_str(), "");
}

TEST(InfoSet, NormalClassPutsTheNewPairInFront) {
    Info info("\\a\\1\\b\\2");
    ClearPrinted();
    Info_SetValueForKey(info.text, "c", "3");
    EXPECT_STREQ(info.text, "\\c\\3\\a\\1\\b\\2");
    // Replacing is a removal followed by an insertion, so b moves from the end to the front
    // instead of changing where it stood. An empty or null value stops after the removal, and that
    // prints nothing.
    Info_SetValueForKey(info.text, "b", "two");
    EXPECT_STREQ(info.text, "\\b\\two\\c\\3\\a\\1");
    Info_SetValueForKey(info.text, "c", "");
    EXPECT_STREQ(info.text, "\\b\\two\\a\\1");
    Info_SetValueForKey(info.text, "a", nullptr);
    EXPECT_STREQ(info.text, "\\b\\two");
    EXPECT_EQ(Printed(), "");

    Info empty("");
    Info_SetValueForKey(empty.text, "k", "v");
    EXPECT_STREQ(empty.text, "\\k\\v");

    // Text without the optional leading backslash keeps its first pair.
    Info bare("name\\Bob");
    Info_SetValueForKey(bare.text, "ip", "1.2.3.4");
    // The setter supplies the backslash before "name". Without it the address would run on into
    // "name", and "Bob" would become a key.
    EXPECT_STREQ(bare.text, "\\ip\\1.2.3.4\\name\\Bob");
    EXPECT_STREQ(Info_ValueForKey(bare.text, "name"), "Bob");
}

TEST(InfoSet, BigClassAppendsTheNewPair) {
    std::vector<char> big(BIG_INFO_STRING);
    strcpy(big.data(), "\\a\\1\\b\\2");
    // Here the old pair is removed too, but the new one goes to the end, so a moves behind b.
    Info_SetValueForKey_Big(big.data(), "a", "one");
    EXPECT_STREQ(big.data(), "\\b\\2\\a\\one");
    Info_SetValueForKey_Big(big.data(), "c", "3");
    EXPECT_STREQ(big.data(), "\\b\\2\\a\\one\\c\\3");
    Info_SetValueForKey_Big(big.data(), "b", "");
    EXPECT_STREQ(big.data(), "\\a\\one\\c\\3");
}

TEST(InfoSet, ForbiddenCharactersAreRefusedInOrder) {
    // One character is looked for in both key and value before the next is considered: backslash,
    // then semicolon, then quote. That is why a quote in the key with a semicolon in the value
    // reports the semicolon. The checks come before the removal, so the old pair survives a
    // refusal.
    struct Case {
        const char *key, *value, *message;
    } cases[] = {
        {"k\\", "v", "Can't use keys or values with a \\\n"},
        {"k", "v\\x", "Can't use keys or values with a \\\n"},
        {"k", "a;b", "Can't use keys or values with a semicolon\n"},
        {"k;", "v", "Can't use keys or values with a semicolon\n"},
        {"k", "say \"hi\"", "Can't use keys or values with a \"\n"},
        {"k;", "v\\", "Can't use keys or values with a \\\n"},   // backslash is tested first
        {"k\"", "v;", "Can't use keys or values with a semicolon\n"},
    };
    for (const auto &c : cases) {
        Info info("\\k\\old");
        std::vector<char> big(BIG_INFO_STRING);
        strcpy(big.data(), "\\k\\old");
        ClearPrinted();
        Info_SetValueForKey(info.text, c.key, c.value);
        EXPECT_EQ(Printed(), c.message);
        EXPECT_STREQ(info.text, "\\k\\old");   // the old pair stays
        ClearPrinted();
        Info_SetValueForKey_Big(big.data(), c.key, c.value);
        EXPECT_EQ(Printed(), c.message);
        EXPECT_STREQ(big.data(), "\\k\\old");
    }
}

TEST(InfoSet, TooLongResultLeavesTheKeyRemoved) {
    // 1019 characters of other pairs plus "\k\v" (4) is exactly 1023: it fits.
    std::string filler = PairOfLength("f", MAX_INFO_STRING - 5);
    Info info(filler + "\\k\\o");
    ClearPrinted();
    Info_SetValueForKey(info.text, "k", "v");
    EXPECT_EQ(Printed(), "");
    EXPECT_EQ(std::string(info.text), "\\k\\v" + filler);

    // The new pair takes 5 characters, and 1019 + 5 = 1024 is one too many. The length is checked
    // after the old pair is gone, so this refusal loses the key, unlike one for a forbidden
    // character.
    Info_SetValueForKey(info.text, "k", "vv");
    EXPECT_EQ(Printed(), "Info string length exceeded\n");
    EXPECT_EQ(std::string(info.text), filler);
    EXPECT_STREQ(Info_ValueForKey(info.text, "k"), "");

    // The separator before bare text counts too.
    Info bare(std::string(1018, 'b'));
    Info_SetValueForKey(bare.text, "k", "v");
    EXPECT_EQ(strlen(bare.text), 1023u);
    Info bareFull(std::string(1019, 'b'));
    ClearPrinted();
    Info_SetValueForKey(bareFull.text, "k", "v");
    EXPECT_EQ(Printed(), "Info string length exceeded\n");
    EXPECT_EQ(strlen(bareFull.text), 1019u);

    // An over-long value is refused whole, never stored cut.
    Info small("\\a\\1");
    ClearPrinted();
    Info_SetValueForKey(small.text, "k", std::string(3000, 'x').c_str());
    EXPECT_EQ(Printed(), "Info string length exceeded\n");
    EXPECT_STREQ(small.text, "\\a\\1");

    std::vector<char> big(BIG_INFO_STRING);
    // The same boundary in the big class: filler and a 4-character pair fill BIG_INFO_STRING - 1
    // exactly, and one more character in the value is refused after the old pair is removed.
    std::string bigFiller = PairOfLength("f", BIG_INFO_STRING - 5);
    strcpy(big.data(), bigFiller.c_str());
    ClearPrinted();
    Info_SetValueForKey_Big(big.data(), "k", "v");
    EXPECT_EQ(std::string(big.data()), bigFiller + "\\k\\v");
    Info_SetValueForKey_Big(big.data(), "k", "vv");
    EXPECT_EQ(Printed(), "BIG Info string length exceeded\n");
    EXPECT_EQ(std::string(big.data()), bigFiller);
}

TEST(InfoSet, ReplacingAKeyInAnotherCaseLeavesOnePair) {
    // The pair left behind carries the new call's spelling of the key, not the old one.
    Info info("\\name\\x\\IP\\6.6.6.6");
    Info_SetValueForKey(info.text, "ip", "1.2.3.4:5");
    EXPECT_STREQ(info.text, "\\ip\\1.2.3.4:5\\name\\x");
    std::vector<char> big(BIG_INFO_STRING);
    strcpy(big.data(), "\\Ip\\6\\name\\x");
    Info_SetValueForKey_Big(big.data(), "IP", "7");
    EXPECT_STREQ(big.data(), "\\name\\x\\IP\\7");
}

// Room for a pair the server must set is made by cutting whole pairs off the end.
TEST(InfoSet, MakingRoomCutsWholePairsFromTheEnd) {
    const std::string full = PairOfLength("a", 500) + PairOfLength("b", 500) + PairOfLength("c", 23);   // 1023
    // The old IP pair takes 11 characters. Its removal comes first and leaves 997, so the new
    // 19-character pair fits at 1016 and z is kept; cutting before removing would have lost z.
    const std::string issue = PairOfLength("name", 400) + "\\IP\\6.6.6.6" + PairOfLength("z", 597);   // 1008
    struct Case {
        std::string before, key, value, after, printed;
    } cases[] = {
        {"\\n\\x", "ip", "1.2.3.4", "\\ip\\1.2.3.4\\n\\x", ""},
        {"", "ip", "1.2.3.4", "\\ip\\1.2.3.4", ""},
        {full, "ip", "1.2.3.4", "\\ip\\1.2.3.4" + PairOfLength("a", 500) + PairOfLength("b", 500), ""},
        {full, "ip", std::string(600, '9'), "\\ip\\" + std::string(600, '9'), ""},
        {full, "c", "1", "\\c\\1" + PairOfLength("a", 500) + PairOfLength("b", 500), ""},
        {full, "ip", "127.0.0.1:27960", "\\ip\\127.0.0.1:27960" + PairOfLength("a", 500) + PairOfLength("b", 500), ""},
        {issue, "ip", "127.0.0.1:27960", "\\ip\\127.0.0.1:27960" + PairOfLength("name", 400) + PairOfLength("z", 597),
         ""},
        {"bare\\" + std::string(1017, 'v'), "ip", "1", "\\ip\\1", ""},
        {"\\n\\x", "ip", std::string(1030, '9'), "\\n\\x", "Info string length exceeded\n"},
        {"\\n\\x\\ip\\old", "ip", "a;b", "\\n\\x\\ip\\old", "Can't use keys or values with a semicolon\n"},
        {"\\n\\x\\IP\\old", "ip", "", "\\n\\x", ""},
    };
    // A value of 1030 characters could not fit even in an empty string, so it is refused before a
    // pair is cut, and the text stays as it was.
    for (const auto &c : cases) {
        Info info(c.before);
        ClearPrinted();
        Info_SetValueForKeyMakingRoom(info.text, c.key.c_str(), c.value.c_str());
        EXPECT_EQ(std::string(info.text), c.after) << c.before.substr(0, 40) << " + " << c.key;
        EXPECT_EQ(Printed(), c.printed) << c.before.substr(0, 40);
        EXPECT_LE(strlen(info.text), (size_t)MAX_INFO_STRING - 1);
        // Reading the value back makes sense only where a pair was stored, so removals by an empty
        // value and refusals are left out.
        if (!c.value.empty() && c.printed.empty()) {
            EXPECT_EQ(Info_ValueForKey(info.text, c.key.c_str()), c.value);
        }
    }
}

TEST(InfoSet, OversizeTextsAreDropErrors) {
    std::string normal = PairOfLength("k", MAX_INFO_STRING);
    RaisedError e = CatchRaise([&] { Info_SetValueForKey(normal.data(), "a", "b"); });
    EXPECT_EQ(e.code, ERROR_DROP);
    EXPECT_EQ(e.message, "Info_SetValueForKey: oversize infostring");

    std::string big = PairOfLength("k", BIG_INFO_STRING);
    e = CatchRaise([&] { Info_SetValueForKey_Big(big.data(), "a", "b"); });
    EXPECT_EQ(e.code, ERROR_DROP);
    // Both classes raise the same text here, whereas the big removal names itself with _Big.
    EXPECT_EQ(e.message, "Info_SetValueForKey: oversize infostring");
}

TEST(InfoPrint, PadsKeysAndFlagsAMissingValue) {
    ClearPrinted();
    Info_PrintPairs("\\name\\Bob\\a_key_longer_than_twenty\\1\\lonely");
    // Keys are padded to 20 columns but not cut there: the 24-character key is followed by its
    // value with no space between.
    EXPECT_EQ(Printed(), "name                Bob\n"
                         "a_key_longer_than_twenty1\n"
                         "lonely              MISSING VALUE\n");

    // Keys and values print at most 511 characters each.
    std::string hostile = "\\" + std::string(600, 'k') + "\\" + std::string(3000, 'v');
    ClearPrinted();
    Info_PrintPairs(hostile.c_str());
    // The 600 and 3000 characters are both cut to 511, and a key that long gets no padding.
    EXPECT_EQ(Printed(), std::string(511, 'k') + std::string(511, 'v') + "\n");
}

}   // namespace
