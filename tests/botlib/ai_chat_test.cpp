// Chat states: the console message queue over the shared heap, names, genders, entering and
// fetching the chat text, and the text operations (white space, substring and whole-word
// search, tildes, word swapping that never grows a text past its buffer).
#include <string.h>

#include "ai_fixture.h"
#include "botlib/ai/ai_local.h"

namespace {

// Tests call Start themselves, which leaves them room to set library variables first, as the heap
// test does; cs stays 0 until then.
class ChatStates : public AiTest {
protected:
    void Start() {
        SetUpLibrary();
        cs = botlib->BotChat_AllocState();
        ASSERT_GT(cs, 0);
    }
    BotChatState *State() { return BotChat_ResolveHandle(cs); }
    int cs = 0;
};

TEST(ChatText, CollapsingWhiteSpace) {
    // Separators at both ends go, and the first run between words shrinks to one space. In the
    // last case the byte 0xe9 and the space behind it form such a run. That space also ends the
    // hex escape, which would swallow a following hex digit.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"  hi,  there!! ", "hi, there"},   // ',' is a word character, '!' a separator
        {"x   y   z", "x y  z"},            // a run moved in front of the scan is shortened only in part
        {"", ""},
        {"abc", "abc"},
        {"   ", ""},
        {"a\t\tb", "a b"},
        {"(a)+[b]=c?d:e/f.g-h_i'j", "(a)+[b]=c?d:e/f.g-h_i'j"},
        {"caf\xe9 au", "caf au"},   // bytes above 127 separate
    };
    for (const Case &c : cases) {
        char text[64];
        strcpy(text, c.in);
        BotChat_CollapseWhiteSpace(text);
        EXPECT_STREQ(text, c.out) << "'" << c.in << "'";
    }
}

TEST(ChatText, FindingTextAndWords) {
    // The result is the index of the first hit, or -1. The last argument turns on exact case: "LL"
    // is found at 2 in "Hello" with 0, and not at all with 1.
    EXPECT_EQ(BotChat_StringContains("Hello", "LL", 0), 2);
    EXPECT_EQ(BotChat_StringContains("Hello", "LL", 1), -1);
    EXPECT_EQ(BotChat_StringContains("Hello", "llo", 1), 2);
    EXPECT_EQ(BotChat_StringContains("ab", "abc", 0), -1);
    EXPECT_EQ(BotChat_StringContains("abc", "", 0), 0);
    EXPECT_EQ(BotChat_StringContains(nullptr, "a", 0), -1);
    EXPECT_EQ(BotChat_StringContains("a", nullptr, 0), -1);
    struct Case {
        const char *text, *word;
        int at;
    } cases[] = {
        {"lets go!", "go", 5}, {"lets gone", "go", -1}, {"lets go", "go", 5}, {"go now", "GO", 0},
        {"ago", "go", -1},     {"a,go.", "go", 2},      {"x!go", "go", 2},    {"go-go", "go", -1},
        {"no go go", "go", 3}, {"", "go", -1},          {"g", "go", -1},      {"hi there", "hi there", 0},
    };
    for (const Case &c : cases) {
        // The pointer becomes an index so that a miss can stand in the table as -1. A comma, a
        // full stop or '!' bounds a word just as a space does, but '-' does not: "a,go." gives 2,
        // "go-go" gives -1.
        const char *found = BotChat_FindWord(c.text, c.word, 0);
        EXPECT_EQ(found ? (int)(found - c.text) : -1, c.at) << c.text << " / " << c.word;
    }
    EXPECT_EQ(BotChat_FindWord("GO", "go", 1), nullptr);
}

TEST(ChatText, StrippingTildesLeavesTheSecondOfAPair) {
    // A tilde is dropped and the character after it is kept, even if that is a tilde too. "~~~"
    // loses the first, keeps the second and loses the third.
    struct Case {
        const char *in, *out;
    } cases[] = {{"a~b", "ab"}, {"a~~b", "a~b"}, {"~", ""}, {"a~", "a"}, {"~~~", "~"}, {"~~~~", "~~"}, {"abc", "abc"}};
    for (const Case &c : cases) {
        char text[16];
        strcpy(text, c.in);
        BotChat_StripTildes(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST(ChatText, SwappingWholeWords) {
    // A "you" that already ends a "thank you" has to stay, or the text would become "thank thank
    // you". The u in "menu" stays because only whole words count, and an empty replacement deletes
    // the word.
    struct Case {
        const char *in, *word, *replacement, *out;
    } cases[] = {
        {"you are u", "u", "you", "you are you"},
        {"u u", "U", "you", "you you"},
        {"U there", "u", "you", "you there"},
        {"thank you", "you", "thank you", "thank you"},                   // inside the replacement: left
        {"you, thank you", "you", "thank you", "thank you, thank you"},   // not only the first one
        {"ou you", "you", "ou", "ou ou"},
        {"menu u", "u", "you", "menu you"},
        {"hello", "hello", "", ""},
        {"a b a", "a", "b", "b b b"},
    };
    for (const Case &c : cases) {
        char text[64];
        strcpy(text, c.in);
        BotChat_SwapWords(text, sizeof(text), c.word, c.replacement);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

// Chat texts come from other players: a swap that would not fit ends the swapping.
TEST(ChatText, SwappingNeverGrowsPastTheBuffer) {
    // Two char arrays have no padding between them, so the first byte written past text lands in
    // the canary.
    struct Buffer {
        char text[16];
        char canary[8];
    } b;
    memset(b.canary, 'C', sizeof(b.canary));
    strcpy(b.text, "u u u u u u u");   // 13 characters
    // Each swap adds two characters. The first gives 15, which with the terminator fills the 16
    // bytes; a second would need 18.
    BotChat_SwapWords(b.text, sizeof(b.text), "u", "you");
    EXPECT_STREQ(b.text, "you u u u u u u");   // 15 characters: the next would not fit
    for (char c : b.canary) EXPECT_EQ(c, 'C');
    strcpy(b.text, "u");
    BotChat_SwapWords(b.text, 3, "u", "you");   // 3 characters need 4 bytes
    EXPECT_STREQ(b.text, "u");
}

TEST_F(ChatStates, ConsoleMessagesQueueOldestFirstWithWrappingHandles) {
    Start();
    EXPECT_EQ(botlib->BotChat_NextConsoleMessage(cs, nullptr), 0);
    botlib->BotChat_QueueConsoleMessage(cs, 3, "first");
    // The temporary string is gone after this statement, so the queue has to hold its own copy,
    // cut to 255 characters.
    botlib->BotChat_QueueConsoleMessage(cs, 4, std::string(300, 'x').c_str());
    EXPECT_EQ(botlib->BotChat_ConsoleMessageCount(cs), 2);
    bot_console_line_t line;
    // With this fill, the null prev and next checked below must come from the call and not from a
    // record that was zero already.
    memset(&line, 0x55, sizeof(line));
    EXPECT_EQ(botlib->BotChat_NextConsoleMessage(cs, &line), 1);
    EXPECT_EQ(line.handle, 1);
    EXPECT_EQ(line.type, 3);
    EXPECT_STREQ(line.message, "first");
    EXPECT_EQ(line.prev, nullptr);
    EXPECT_EQ(line.next, nullptr);
    EXPECT_EQ(botlib->BotChat_NextConsoleMessage(cs, &line), 1);   // it stays queued
    botlib->BotChat_RemoveConsoleMessage(cs, 1);
    botlib->BotChat_RemoveConsoleMessage(cs, 77);   // none: nothing
    EXPECT_EQ(botlib->BotChat_NextConsoleMessage(cs, &line), 2);
    EXPECT_EQ(strlen(line.message), 255u);
    botlib->BotChat_RemoveConsoleMessage(cs, 2);
    EXPECT_EQ(botlib->BotChat_ConsoleMessageCount(cs), 0);
    // 8192 handles, then 1 again; and from any value outside them.
    for (int i = 3; i <= 8192; i++) {
        // Handles 1 and 2 are spent, so pass i has to hand out handle i. If the numbering slipped,
        // the removal would miss and an "m" would stay queued ahead of "wrapped".
        botlib->BotChat_QueueConsoleMessage(cs, 0, "m");
        botlib->BotChat_RemoveConsoleMessage(cs, i);
    }
    botlib->BotChat_QueueConsoleMessage(cs, 0, "wrapped");
    EXPECT_EQ(botlib->BotChat_NextConsoleMessage(cs, &line), 1);
    // This leads to handle 1 as well, which "wrapped" still holds. Two queued messages then share
    // it, and the removal takes just the older one, leaving "again".
    State()->handle = -20;
    botlib->BotChat_QueueConsoleMessage(cs, 0, "again");
    botlib->BotChat_RemoveConsoleMessage(cs, 1);
    EXPECT_EQ(botlib->BotChat_NextConsoleMessage(cs, &line), 1);
    EXPECT_STREQ(line.message, "again");
}

TEST_F(ChatStates, TheHeapIsSharedAndFreedStatesGiveTheirMessagesBack) {
    botlib->BotLib_SetVariable("max_messages", "3");
    Start();
    int other = botlib->BotChat_AllocState();
    botlib->BotChat_QueueConsoleMessage(cs, 0, "a");
    botlib->BotChat_QueueConsoleMessage(other, 0, "b");
    botlib->BotChat_QueueConsoleMessage(cs, 0, "c");
    BotTest_ClearPrints();
    // "a", "b" and "c" have used up the three places between the two states, so "d" is dropped and
    // other keeps only "b".
    botlib->BotChat_QueueConsoleMessage(other, 0, "d");
    EXPECT_TRUE(BotTest_Printed("empty console message heap\n", PRT_ERROR));
    EXPECT_EQ(botlib->BotChat_ConsoleMessageCount(other), 1);
    botlib->BotChat_FreeState(cs);
    // Freeing cs gave back the places of "a" and "c", so two more messages fit beside "b".
    for (int i = 0; i < 2; i++) botlib->BotChat_QueueConsoleMessage(other, 0, "e");
    EXPECT_EQ(botlib->BotChat_ConsoleMessageCount(other), 3);
    struct Case {
        int handle;
        std::string message;
    } cases[] = {{0, "chat state handle 0 out of range\n"},
                 {65, "chat state handle 65 out of range\n"},
                 {cs, "invalid chat state " + std::to_string(cs) + "\n"}};
    for (const Case &k : cases) {
        BotTest_ClearPrints();
        botlib->BotChat_QueueConsoleMessage(k.handle, 0, "x");
        EXPECT_EQ(botlib->BotChat_ConsoleMessageCount(k.handle), 0);
        botlib->BotChat_FreeState(k.handle);
        // Queueing, counting and freeing each report the bad handle once, hence three equal lines.
        // The handle in cs is in range but was freed above, so its text differs from that for 0
        // and 65.
        EXPECT_EQ(Printed(PRT_FATAL), std::vector<std::string>(3, k.message));
    }
}

TEST_F(ChatStates, NamesAndGenders) {
    Start();
    botlib->BotChat_SetName(cs, std::string(40, 'n').c_str(), 6);
    EXPECT_EQ(std::string(State()->name), std::string(31, 'n'));
    EXPECT_EQ(State()->client, 6);
    botlib->BotChat_SetName(cs, "Bo", 2);
    EXPECT_STREQ(State()->name, "Bo");
    struct Case {
        int in, stored;
    } cases[] = {{1, 1}, {2, 2}, {0, 0}, {7, 0}, {-1, 0}};
    for (const Case &k : cases) {
        botlib->BotChat_SetGender(cs, k.in);
        EXPECT_EQ(State()->gender, k.stored) << k.in;
    }
}

TEST_F(ChatStates, EnteringTheChatSendsItAsACommand) {
    Start();
    botlib->BotChat_SetName(cs, "Bo", 2);
    // The leading 2 is the client number given to SetName. The 3 passed to Enter shows up only in
    // the tell command, and a mode such as 9 falls back to say.
    struct Case {
        int mode;
        const char *command;
    } cases[] = {{CHAT_TELL, "2 tell 3 hi there"},
                 {CHAT_TEAM, "2 say_team hi there"},
                 {CHAT_ALL, "2 say hi there"},
                 {9, "2 say hi there"}};
    for (const Case &k : cases) {
        botTestCommands.clear();
        strcpy(State()->chatmessage, "hi ~there");
        // The length counts the stored text with its tilde: 9 here, though only 8 characters are
        // sent.
        EXPECT_EQ(botlib->BotChat_Length(cs), 9);
        botlib->BotChat_Enter(cs, 3, k.mode);
        EXPECT_EQ(botTestCommands, std::vector<std::string>{k.command});
        EXPECT_EQ(botlib->BotChat_Length(cs), 0);
    }
    botTestCommands.clear();
    botlib->BotChat_Enter(cs, 3, CHAT_ALL);   // nothing to say
    EXPECT_TRUE(botTestCommands.empty());
    botlib->BotLib_SetVariable("bot_testichat", "1");
    strcpy(State()->chatmessage, "only shown");
    BotTest_ClearPrints();
    botlib->BotChat_Enter(cs, 3, CHAT_ALL);
    EXPECT_TRUE(botTestCommands.empty());
    EXPECT_TRUE(BotTest_Printed("only shown\n", PRT_MESSAGE));
    EXPECT_EQ(botlib->BotChat_Length(cs), 0);
}

TEST_F(ChatStates, GettingTheMessageStripsTildesAndClearsIt) {
    Start();
    strcpy(State()->chatmessage, "a~b~~c long text");
    char buf[6];
    // Tildes go before the text is cut: "ab~c long text" is cut to five characters and a
    // terminator. Cutting first would leave "a~b~~" and so "ab~". The part that does not fit is
    // lost, since the whole message is cleared.
    botlib->BotChat_GetMessage(cs, buf, sizeof(buf));
    EXPECT_STREQ(buf, "ab~c ");
    EXPECT_EQ(botlib->BotChat_Length(cs), 0);
    botlib->BotChat_GetMessage(cs, buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
}

}   // namespace
