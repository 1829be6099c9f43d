// The chat vocabulary: synonym, random string and match template files with their errors,
// synonym replacement (bounded to a chat message), weighted synonym picks, reply word
// normalisation, template matching and reading match variables.
#include <string.h>

#include "ai_fixture.h"
#include "botlib/ai/ai_local.h"

namespace {

// The first string of a group is the one the others are replaced by. The weights of the first
// group add up to 4, which the weighted pick test relies on, so changing them shifts its random
// values.
const char *kSynonyms = "// contexts nest: the inner group has the bits of both\n"
                        "1 {\n"
                        "  [(\"hello\", 1), (\"hi\", 1), (\"hey there\", 2)]\n"
                        "  2 { [(\"you\", 1), (\"u\", 1)] }\n"
                        "  \"strings outside a group are skipped\"\n"
                        "}\n"
                        "4 { [(\"quad damage\", 1), (\"quad\", 1)] }\n";

// A bare word such as name refers to another list. Drawing does not expand it: the text comes back
// with a marked reference in its place.
const char *kRandom = "greeting = { \"hello\"; \"hi \", name; \"yo\"; }\n"
                      "name = { \"bob\"; }\n"
                      "empty = { }\n";

// A template is a row of strings and variable numbers, with '|' between alternatives, followed by
// its type and subtype. Order matters, because the first template that fits wins.
const char *kMatch = "1 {\n"
                     "  \"hello\", 0, \"!\" = (1, 2);\n"
                     "  \"say \", 0 = (1, 3);\n"
                     "  \"gimme \" | \"give me \", 1, \" now\" = (5, 6);\n"
                     "}\n"
                     "2 { 0, \" is here\" = (7, 8); \"\", \"x\" = (9, 9); }\n";

class Vocabulary : public AiTest {
protected:
    // The files must be there before the library is set up, since that is when they are loaded. A
    // null pointer writes nothing, which serves both to leave a file missing and to keep one the
    // test has just written itself.
    void Start(const char *syn = kSynonyms, const char *rnd = kRandom, const char *match = kMatch) {
        if (syn) BotTest_WriteText("botfiles/syn.c", syn);
        if (rnd) BotTest_WriteText("botfiles/rnd.c", rnd);
        if (match) BotTest_WriteText("botfiles/match.c", match);
        SetUpLibrary();
    }
    std::string Replaced(const char *text, int context) {
        char buf[MAX_MESSAGE_SIZE];
        strcpy(buf, text);
        botlib->BotChat_ReplaceSynonyms(buf, context);
        return buf;
    }
    std::string Variable(const bot_chat_match_t &m, int v, int size = 256) {
        char buf[256];
        // The seed text makes an empty result meaningful: it shows that the call wrote a
        // terminator and did not merely leave the buffer alone.
        strcpy(buf, "unchanged");
        botlib->BotMatchVariable(&m, v, buf, size);
        return buf;
    }
};

TEST_F(Vocabulary, SynonymsAreReplacedByTheFirstOfTheirGroupInContext) {
    Start();
    EXPECT_TRUE(BotTest_Printed("loaded syn.c\n", PRT_MESSAGE));
    // "quad quad" shows that a replacement is not searched again: the "quad" inside a new "quad
    // damage" stays as it is. "this" keeps its "hi" because only whole words count.
    struct Case {
        const char *in;
        int context;
        const char *out;
    } cases[] = {
        {"hi u, hey there!", 1, "hello you, hello!"},
        {"hi u", 2, "hi you"},   // the inner group shares bit 2, the outer one not
        {"hi u", 0, "hi u"},
        {"quad quad", 4, "quad damage quad damage"},
        {"HI", 1, "hello"},
        {"this", 1, "this"},
    };
    for (const Case &k : cases) EXPECT_EQ(Replaced(k.in, k.context), k.out) << k.in;
}

// Texts handed in by modules are chat messages of 256 bytes: growing stops at 255 characters.
TEST_F(Vocabulary, ReplacingInAModuleTextStaysInsideAChatMessage) {
    Start();
    struct Buffer {
        char text[MAX_MESSAGE_SIZE];
        char canary[64];
    } b;
    memset(b.canary, 'C', sizeof(b.canary));
    // The loop stops at 250 characters. Turning "u" into "you" adds two, so two swaps give 254 and
    // a third would need 256, one more than the 255 allowed. That is why only the first two words
    // are compared below.
    std::string many;
    while (many.size() < 250) many += "u ";
    strcpy(b.text, many.c_str());
    botlib->BotChat_ReplaceSynonyms(b.text, 2);
    EXPECT_LE(strlen(b.text), 255u);
    EXPECT_EQ(strncmp(b.text, "you you", 7), 0);
    for (char c : b.canary) EXPECT_EQ(c, 'C');
}

TEST_F(Vocabulary, SynonymFileErrorsLeaveNoSynonyms) {
    std::string deep31, deep32;
    // 31 nested levels are the deepest that load; the text with 32 is refused with the message
    // about context levels.
    for (int i = 0; i < 31; i++) deep31 += "1 { ";
    deep31 += "[(\"a\", 1), (\"b\", 1)]";
    for (int i = 0; i < 31; i++) deep31 += " }";
    for (int i = 0; i < 32; i++) deep32 += "1 { ";
    for (int i = 0; i < 32; i++) deep32 += " }";
    struct Case {
        std::string text;
        const char *message;
    } cases[] = {
        {"1 { [(\"a\", 1)] }", "synonym must have at least two entries\n"},
        {deep32, "more than 32 context levels"},
        {"1 { } }", "too many }"},
        {"1 { [(\"a\", 1), (\"b\", 1)]", "missing }"},
        {"1 { [(\"\", 1), (\"b\", 1)] }", "empty string"},
        {"1 { ; }", "unexpected ;"},
        {"1 { [(\"a\" 1)] }", "expected ,, found 1"},
    };
    for (const Case &k : cases) {
        BotTest_WriteText("botfiles/syn.c", k.text);
        BotTest_WriteText("botfiles/rnd.c", "");
        BotTest_WriteText("botfiles/match.c", "");
        BotTest_ClearPrints();
        ASSERT_EQ(botlib->BotLib_Setup(), 0) << k.text;   // chatting goes on without them
        EXPECT_TRUE(BotTest_Printed(k.message, PRT_ERROR)) << k.text;
        EXPECT_FALSE(BotTest_Printed("loaded syn.c\n")) << k.text;
        // In the case with the missing brace, the group of "a" and "b" was complete before the
        // error came up. That "b" stays "b" shows that groups already read are dropped too.
        EXPECT_EQ(Replaced("b", 1), "b") << k.text;
        botlib->BotLibShutdown();
    }
    BotTest_WriteText("botfiles/syn.c", deep31);
    // Null keeps the 31-level file written just above; the default text would overwrite it.
    Start(nullptr);
    EXPECT_EQ(Replaced("b", 1), "a");
}

TEST_F(Vocabulary, MissingFilesLeaveTheirListsEmpty) {
    Start(nullptr, nullptr, nullptr);
    EXPECT_TRUE(BotTest_Printed("counldn't load syn.c\n", PRT_ERROR));
    EXPECT_TRUE(BotTest_Printed("counldn't load rnd.c\n", PRT_ERROR));
    EXPECT_TRUE(BotTest_Printed("counldn't load match.c\n", PRT_ERROR));
    bot_chat_match_t m;
    // A context of -1 has all bits set, so the miss is due to the empty list and not to a context
    // that does not fit.
    EXPECT_EQ(botlib->BotChat_FindMatch("hello bob!", &m, -1), 0);
    EXPECT_EQ(BotChat_DrawRandomText("greeting"), nullptr);
}

TEST_F(Vocabulary, RandomStringsAreDrawnNewestFirst) {
    Start();
    EXPECT_TRUE(BotTest_Printed("loaded rnd.c\n", PRT_MESSAGE));
    // The draw scales random / 32767 by the three entries, counted from the last one in the file.
    // 10923 * 3 / 32767 is just above 1 and picks the second, while 32766 stays just below 3 and
    // picks the oldest, "hello".
    struct Case {
        int random;
        const char *text;
    } cases[] = {{0, "yo"}, {10923, "hi \x01rname\x01"}, {32766, "hello"}};
    for (const Case &k : cases) {
        AiTest_SetRandom({k.random});
        const char *t = BotChat_DrawRandomText("greeting");
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, k.text) << k.random;
    }
    // random 1.0 gives the count: no other list of the name, so the list's last entry.
    AiTest_SetRandom({32767});
    EXPECT_STREQ(BotChat_DrawRandomText("greeting"), "hello");
    EXPECT_EQ(BotChat_DrawRandomText("empty"), nullptr);
    EXPECT_EQ(BotChat_DrawRandomText("nothing"), nullptr);
    EXPECT_EQ(BotChat_DrawRandomText("Greeting"), nullptr);   // names are exact
}

TEST_F(Vocabulary, RandomFileErrors) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"\"x\" = { }", "unknown random \"x\""},
        {"a = { 1.5; }", "unknown message component 1.5\n"},
        {"a = { \"x\" 5; }", "expected , or ;, found 5\n"},
        {"a { }", "expected =, found {"},
    };
    for (const Case &k : cases) {
        BotTest_WriteText("botfiles/rnd.c", k.text);
        BotTest_ClearPrints();
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        EXPECT_TRUE(BotTest_Printed(k.message, PRT_ERROR)) << k.text;
        // In the third case "x" had been read before the error, yet nothing can be drawn: a list
        // is not kept half read.
        EXPECT_EQ(BotChat_DrawRandomText("a"), nullptr) << k.text;
        botlib->BotLibShutdown();
    }
    // A message of 255 characters fits; one more does not, nor does a reference that would pass it.
    std::string fits = "a = { \"" + std::string(255, 'x') + "\"; }";
    // The pieces of one message are joined, so 250 and 6 characters make 256, one too many, though
    // each would fit alone.
    std::string over = "a = { \"" + std::string(250, 'x') + "\", \"" + std::string(6, 'y') + "\"; }";
    std::string ref = "a = { \"" + std::string(248, 'x') + "\", name; }";
    BotTest_WriteText("botfiles/rnd.c", fits);
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    ASSERT_NE(BotChat_DrawRandomText("a"), nullptr);
    // This is a second draw, but the list has a single entry, so it gives the same text as the one
    // checked for null.
    EXPECT_EQ(strlen(BotChat_DrawRandomText("a")), 255u);
    botlib->BotLibShutdown();
    for (const std::string &text : {over, ref}) {
        BotTest_WriteText("botfiles/rnd.c", text);
        BotTest_ClearPrints();
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        EXPECT_TRUE(BotTest_Printed("chat message too long\n", PRT_ERROR));
        EXPECT_EQ(BotChat_DrawRandomText("a"), nullptr);
        botlib->BotLibShutdown();
    }
}

TEST_F(Vocabulary, TemplatesMatchInFileOrderAndCaptureVariables) {
    Start();
    bot_chat_match_t m;
    // The variable takes everything between "hello" and "!", including the space, because the
    // template's string has none at its end.
    ASSERT_EQ(botlib->BotChat_FindMatch("hello bob!\n\n", &m, 1), 1);
    EXPECT_EQ(m.type, 1);
    EXPECT_EQ(m.subtype, 2);
    EXPECT_STREQ(m.string, "hello bob!");   // trailing line feeds removed
    EXPECT_EQ(Variable(m, 0), " bob");
    EXPECT_EQ(Variable(m, 1), "");   // not set
    // The first string must sit at the start; a template ending in a variable takes the rest.
    ASSERT_EQ(botlib->BotChat_FindMatch("say hello bob!", &m, 1), 1);
    EXPECT_EQ(m.subtype, 3);
    EXPECT_EQ(Variable(m, 0), "hello bob!");
    // The second alternative, "give me ", fits whatever the case. The variable ends where " now"
    // begins, so it holds no trailing space.
    ASSERT_EQ(botlib->BotChat_FindMatch("Give Me the quad now", &m, 1), 1);
    EXPECT_EQ(m.type, 5);
    EXPECT_EQ(Variable(m, 1), "the quad");
    EXPECT_EQ(botlib->BotChat_FindMatch("hello bob", &m, 1), 0);
    EXPECT_EQ(botlib->BotChat_FindMatch("hello bob!", &m, 2), 0);   // not in that context
    ASSERT_EQ(botlib->BotChat_FindMatch("the rail is here", &m, 2), 1);
    EXPECT_EQ(Variable(m, 0), "the rail");
    ASSERT_EQ(botlib->BotChat_FindMatch("x", &m, 2), 1);   // an empty alternative matches at once
    EXPECT_EQ(m.type, 9);
    // The variable starts behind the four characters of "say " and runs to the end of the text,
    // 196 + 8 = 204 characters.
    ASSERT_EQ(botlib->BotChat_FindMatch(("say " + std::string(196, 'b') + "tail end").c_str(), &m, 1), 1);
    EXPECT_EQ(m.variables[0].offset, 4);
    EXPECT_EQ(Variable(m, 0), std::string(196, 'b') + "tail end");
    ASSERT_EQ(botlib->BotChat_FindMatch(("hello" + std::string(200, ' ') + "there!").c_str(), &m, 1), 1);
    EXPECT_EQ(Variable(m, 0), std::string(200, ' ') + "there");
    // The record's own text, and a text starting inside it, are matched as they stood.
    strcpy(m.string, "hello bob!");
    ASSERT_EQ(botlib->BotChat_FindMatch(m.string, &m, 1), 1);
    EXPECT_STREQ(m.string, "hello bob!");
    EXPECT_EQ(Variable(m, 0), " bob");
    strcpy(m.string, "xxhello ann!");
    // Source and destination overlap here: the text moves two bytes down within the same record,
    // so it must not be wiped or overwritten before it has been read.
    ASSERT_EQ(botlib->BotChat_FindMatch(m.string + 2, &m, 1), 1);
    EXPECT_STREQ(m.string, "hello ann!");
    EXPECT_EQ(Variable(m, 0), " ann");
}

TEST_F(Vocabulary, MatchFileErrors) {
    // Variable numbers run from 0 to 7, so 8 is the first one refused.
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"1 { \"a\", 8 = (1, 1); }", "can't have more than 8 match variables\n"},
        {"1 { 0, 1 = (1, 1); }", "not allowed to have adjacent variables\n"},
        // A piece that can match nothing does not keep them apart.
        {"1 { 0, \"\" | \"x\", 1 = (1, 1); }", "not allowed to have adjacent variables\n"},
        {"1 { \"a\", ; }", "invalid token ;\n"},
        {"1 { \"a\", - 1 = (1, 1); }", "invalid token -\n"},
        {"abc { }", "expected integer, found abc\n"},
        {"1 { \"a\" = (1 1); }", "expected ,, found 1"},
        {"1 { \"a\" = (1, 1) }", "expected ;, found }"},
    };
    for (const Case &k : cases) {
        BotTest_WriteText("botfiles/match.c", k.text);
        BotTest_ClearPrints();
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        EXPECT_TRUE(BotTest_Printed(k.message, PRT_ERROR)) << k.text;
        bot_chat_match_t m;
        // The last case would match "a" if its template were kept without the semicolon, so a
        // result of 0 shows that it was dropped.
        EXPECT_EQ(botlib->BotChat_FindMatch("a", &m, 1), 0) << k.text;
        botlib->BotLibShutdown();
    }
    // Two variables are allowed once a string that cannot be empty stands between them, as it
    // marks where the first ends.
    BotTest_WriteText("botfiles/match.c", "1 { 0, \"x\", 1 = (4, 4); }");
    Start(nullptr, nullptr, nullptr);
    bot_chat_match_t m;
    ASSERT_EQ(botlib->BotChat_FindMatch("axb", &m, 1), 1);
    EXPECT_EQ(Variable(m, 0), "a");
    EXPECT_EQ(Variable(m, 1), "b");
}

// A match record may come from a module: variable numbers and lengths are checked.
TEST_F(Vocabulary, ReadingAVariableStaysInsideTheRecord) {
    Start();
    bot_chat_match_t m;
    memset(&m, 'x', sizeof(m));   // no terminator anywhere
    // An offset of 0xFF makes a variable read as empty, whatever its length says; variable 3 is
    // checked below with its length still holding the fill bytes.
    for (int i = 0; i < MAX_MATCHVARIABLES; i++) m.variables[i].offset = 0xFF;
    m.variables[2].offset = 250;
    // From offset 250 only 6 characters are left in the 256 of the record's text, so a length of
    // 1000 is cut to 6.
    m.variables[2].length = 1000;
    EXPECT_EQ(Variable(m, 2), std::string(6, 'x'));
    m.variables[2].length = -5;
    EXPECT_EQ(Variable(m, 2), "");
    m.variables[2].length = 4;
    // A size of 3 leaves room for two characters and the terminator, although the variable has
    // four.
    EXPECT_EQ(Variable(m, 2, 3), "xx");
    EXPECT_EQ(Variable(m, 3), "");
    for (int v : {8, -1, 1 << 20}) {
        BotTest_ClearPrints();
        EXPECT_EQ(Variable(m, v), "");
        EXPECT_TRUE(BotTest_Printed("BotMatchVariable: variable out of range\n", PRT_FATAL)) << v;
    }
}

TEST_F(Vocabulary, WeightedPicksReplaceEveryOtherEntry) {
    Start();
    // Weights 1, 1, 2 of "hello", "hi", "hey there": r = random * 4.
    struct Case {
        int random;
        const char *out;
    } cases[] = {
        {0, "hi hello"},                  // r = 0 leaves the group alone
        {16384, "hey there hey there"},   // r just above 2: the third entry
        {8192, "hi hi"},                  // r just above 1: the second
        {32767, "hey there hey there"},   // r = 4, the top of the range: the last entry
    };
    for (const Case &k : cases) {
        char text[MAX_MESSAGE_SIZE] = "hi hello";
        // The 0 behind the case's value serves the next draw and leaves that group alone.
        AiTest_SetRandom({k.random, 0});
        BotChat_PickSynonymsByWeight(text, sizeof(text), 1);
        // One pick counts for the whole group in the text, so both words end up the same. Unlike
        // plain replacement, this also changes "hello", the group's first entry.
        EXPECT_STREQ(text, k.out) << k.random;
    }
}

TEST_F(Vocabulary, ReplyWordsAreNormalisedWordByWord) {
    Start();
    // An entry of several words is taken as a unit: "hey there" becomes "hello" before "you" is
    // looked at. "ohi" stays, because its "hi" does not begin a word.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"hi u there", "hello you there"},
        {"hey there you", "hello you"},
        {"hello there", "hello there"},
        {"ohi", "ohi"},
    };
    for (const Case &k : cases) {
        char text[MAX_MESSAGE_SIZE];
        strcpy(text, k.in);
        BotChat_NormaliseReplyWords(text, sizeof(text), 1);
        EXPECT_STREQ(text, k.out) << k.in;
    }
}

}   // namespace
