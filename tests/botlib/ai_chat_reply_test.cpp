// Initial and reply chats: reading chat files and the reply file (with its key warnings),
// the chat cache, message locks, choosing replies by keys and priority, and constructing
// the chat text from random strings, match variables and synonyms, bounded to 255
// characters whatever the variable texts from the network hold.
#include <string.h>
#include <unistd.h>

#include "ai_fixture.h"
#include "botlib/ai/ai_local.h"

namespace {

// Start writes the chat, random string, synonym and reply files, sets up the library and makes one
// chat state; Initial picks a message by type, Reply picks one by the keys a message meets, and
// both read the text back. AiTest_SetRandom decides which message is taken, and BotStartFrame sets
// the clock that message locks run on. Locks belong to the chat data and not to the state, so a
// pick changes what later picks in the test return, also for another bot sharing the chat. Tests
// of reply file errors and warnings do without Start, because that file is read during library
// set-up.
const char *kChat = "chat \"other\" { type \"enter_game\" { \"not this one\"; } }\n"
                    "chat \"bob\" {\n"
                    "  type \"enter_game\" { \"hi all\"; \"hey \", 0, \"!\"; \"yo \", greeting; }\n"
                    "  type \"nine\" { m1; }\n"
                    "  type \"ten\" { l1; }\n"
                    "  type \"broken\" { \"a \", 9; \"b \", nolist; \"c\\1zd\"; }\n"
                    "  type \"unset\" { \"x\", 3, \"y\"; }\n"
                    "  type \"long\" { \"hey \", 0, \"!\"; }\n"
                    "}\n";

// Builds two chains in which each string gives its number and names the next. The chain from l1 is
// ten long and the one from m1 nine, so they lie at the expansion limit and just below it. The
// last string of each names no successor.
std::string NestedRandoms() {
    std::string text = "greeting = { \"hello \", name; }\nname = { \"pal\"; }\n";
    for (int i = 1; i <= 10; i++) {
        text += "l" + std::to_string(i) + " = { \"" + std::to_string(i) + "\"" +
                (i < 10 ? ", l" + std::to_string(i + 1) : std::string()) + "; }\n";
        if (i < 10) {
            text += "m" + std::to_string(i) + " = { \"" + std::to_string(i) + "\"" +
                    (i < 9 ? ", m" + std::to_string(i + 1) : std::string()) + "; }\n";
        }
    }
    return text;
}

// The number after the equals sign is the priority. A key with & has to hold, one with ! must not,
// and of the plain keys one is enough; names in angle brackets are compared with the bot's own.
// The 0 in a template captures text that the message can put out again. The two tie entries differ
// in nothing but their order, which is what their case tests.
const char *kReplies = "[\"quad\", !name] = 5 { \"nice quad\"; }\n"
                       "[name, \"hello\"] = 3 { \"hello to you too\"; \"hi \", 0; }\n"
                       "[(\"give me \", 0)] = 1 { \"no you get \", 0; }\n"
                       "[&\"please\", (\"give me \", 0)] = 2 { \"sure, \", 0; }\n"
                       "[female] = 1 { \"hi girl\"; }\n"
                       "[\"tie\"] = 4 { \"first in the file\"; }\n"
                       "[\"tie\"] = 4 { \"last in the file\"; }\n"
                       "[&<\"alice\", \"bob\">, \"ping\"] = 6 { \"pong\"; }\n";

class Chats : public AiTest {
protected:
    // The files are written before the library starts, since set-up reads the reply file. A test
    // that needs special variables sets them before calling this.
    void Start(const char *replies = kReplies) {
        BotTest_WriteText("botfiles/bots/bob_t.c", kChat);
        BotTest_WriteText("botfiles/rnd.c", NestedRandoms());
        BotTest_WriteText("botfiles/syn.c", "1 { [(\"hello\", 1), (\"hi\", 1)] }\n");
        if (replies) BotTest_WriteText("botfiles/rchat.c", replies);
        SetUpLibrary();
        cs = NewState();
    }
    // The name is the bot's own and does not choose the chat, which is bob's in each case. A state
    // named ann is thus a second bot on the same chat data.
    int NewState(const char *name = "bob") {
        int h = botlib->BotChat_AllocState();
        EXPECT_EQ(botlib->BotChat_LoadFile(h, "bots/bob_t.c", "bob"), 0);
        botlib->BotChat_SetName(h, name, 1);
        return h;
    }
    std::string Said(int h) {
        char buf[512];
        botlib->BotChat_GetMessage(h, buf, sizeof(buf));
        return buf;
    }
    std::string Initial(int h, const char *type, const char *var0 = nullptr) {
        botlib->BotChat_Initial(h, type, 0, var0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return Said(h);
    }
    std::string Reply(int h, const char *message, const char *var0 = nullptr) {
        if (!botlib->BotChat_Reply(h, message, 0, 0, var0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr)) {
            // A text of its own keeps a refused reply apart from a reply whose text is empty.
            return "(no reply)";
        }
        return Said(h);
    }
    int cs = 0;
};

TEST_F(Chats, InitialChatsAreChosenLockedAndConstructed) {
    Start();
    EXPECT_TRUE(BotTest_Printed("loaded bob from bots/bob_t.c\n", PRT_MESSAGE));
    // The type is written in lower case in the file, so this also shows that case does not matter.
    EXPECT_EQ(botlib->BotChat_InitialChatCount(cs, "ENTER_GAME"), 3);
    EXPECT_EQ(botlib->BotChat_InitialChatCount(cs, "none"), 0);
    // Messages are held newest first; random 0 takes the first unlocked one and locks it 20 s.
    AiTest_SetRandom({0});
    botlib->BotStartFrame(100);
    // The text needs more than one round: greeting gives "hello " and name, and name gives "pal".
    EXPECT_EQ(Initial(cs, "enter_game"), "yo hello pal");   // a random string naming another
    botlib->BotStartFrame(105);
    EXPECT_EQ(Initial(cs, "enter_game", "Al"), "hey Al!");
    botlib->BotStartFrame(110);
    EXPECT_EQ(Initial(cs, "enter_game"), "hi all");
    // All three locked: the one whose lock ends first, its lock unchanged.
    botlib->BotStartFrame(111);
    // The locks end at 120, 125 and 130 for yo, hey and hi. At 111 the earliest is yo, and it is
    // given twice running because being chosen in this way does not move its lock.
    EXPECT_EQ(Initial(cs, "enter_game"), "yo hello pal");
    EXPECT_EQ(Initial(cs, "enter_game"), "yo hello pal");
    // Two free again (locks to 120 and 125): random 1.0 takes the second of them, not one past.
    botlib->BotStartFrame(126);
    AiTest_SetRandom({32767});
    // At 126 hi is still locked until 130, so hey is the second of the two free ones. No variable
    // was given, hence nothing between "hey " and the exclamation mark.
    EXPECT_EQ(Initial(cs, "enter_game"), "hey !");
    EXPECT_EQ(Initial(cs, "missing"), "");
}

TEST_F(Chats, TwoBotsShareOneCachedChatAndItsLocks) {
    Start();
    int other = NewState("ann");
    botlib->BotStartFrame(5);
    AiTest_SetRandom({0});
    EXPECT_EQ(Initial(cs, "enter_game"), "yo hello pal");
    // Random 0 would take yo again; getting hey shows that the lock set through the first state
    // counts for this one.
    EXPECT_EQ(Initial(other, "enter_game", "Bo"), "hey Bo!");   // the first is locked for both
    // With characters reloading, a load reads its own copy.
    botlib->BotLib_SetVariable("bot_reloadcharacters", "1");
    int own = botlib->BotChat_AllocState();
    ASSERT_EQ(botlib->BotChat_LoadFile(own, "bots/bob_t.c", "bob"), 0);
    // This copy was read anew and has no locks, so yo is free although it is locked in the shared
    // chat.
    EXPECT_EQ(Initial(own, "enter_game"), "yo hello pal");
    int blocks = BotTest_ZoneBlocksOut();
    botlib->BotChat_FreeState(own);
    EXPECT_LT(BotTest_ZoneBlocksOut(), blocks);   // its chat went with it
}

TEST_F(Chats, ExpansionRunsInRoundsUpToTen) {
    Start();
    BotTest_ClearPrints();
    // Each round opens one more string of the chain, so nine strings are done in nine rounds and
    // no warning is given.
    EXPECT_EQ(Initial(cs, "nine"), "123456789");
    EXPECT_TRUE(Printed(PRT_WARNING).empty());
    // The tenth round still completes the text. Reaching the limit adds the warning, with the text
    // itself as a second one, but takes nothing away.
    EXPECT_EQ(Initial(cs, "ten"), "12345678910");
    EXPECT_EQ(Printed(PRT_WARNING),
              (std::vector<std::string>{"too many expansions in chat message\n", "12345678910\n"}));
}

TEST_F(Chats, ConstructionErrorsKeepWhatWasBuilt) {
    Start();
    AiTest_SetRandom({0});   // newest first: "c\x01zd", "b " nolist, "a " 9
    BotTest_ClearPrints();
    // In stored text byte 1 starts a marker, such as the \x01v9\x01 of a variable. The letter z is
    // not a known marker, so the byte is dropped and the letters after it stay as plain text.
    EXPECT_EQ(Initial(cs, "broken"), "czd");
    EXPECT_TRUE(BotTest_Printed("BotConstructChat: message \"c\x01zd\" invalid escape char\n", PRT_FATAL));
    // Each call gets the next message because the one before is now locked; the clock must not
    // move on between them.
    EXPECT_EQ(Initial(cs, "broken"), "b ");
    EXPECT_TRUE(BotTest_Printed("BotConstructChat: unknown random string nolist\n", PRT_ERROR));
    EXPECT_EQ(Initial(cs, "broken"), "a ");
    EXPECT_TRUE(BotTest_Printed("BotConstructChat: message a \x01v9\x01 variable 9 out of range\n", PRT_ERROR));
    EXPECT_EQ(Initial(cs, "unset"), "xy");   // an unset variable adds nothing
}

// Variable texts are names and chat of other players: cut to the 256-byte match text, and
// the chat text never passes 255 characters.
TEST_F(Chats, LongVariableTextsAreCutAndTheChatStaysBounded) {
    Start();
    std::string big(400, 'v');
    BotTest_ClearPrints();
    // The 400 characters are cut to the match text, yet with the 4 of "hey " they would still pass
    // 255. The variable is then left out altogether and building stops, so the exclamation mark is
    // missing too.
    EXPECT_EQ(Initial(cs, "long", big.c_str()), "hey ");   // the variable would pass 255
    EXPECT_TRUE(BotTest_Printed("BotConstructChat: message hey \x01v0\x01! too long\n", PRT_ERROR));
    // Eight long variables fill the match text; those that would start at 255 stay unset.
    std::string v(100, 'w');
    botlib->BotChat_Initial(cs, "long", 0, v.c_str(), v.c_str(), v.c_str(), v.c_str(), v.c_str(), v.c_str(), v.c_str(),
                            v.c_str());
    // The first variable is stored first and whole, so this message is unharmed by the others: 4 +
    // 100 + 1 = 105 characters.
    EXPECT_EQ(Said(cs), "hey " + v + "!");
    // A reply to a message of 255 characters: the given variable has no room and stays unset.
    std::string message = "hello bob " + std::string(245, 'z');
    AiTest_SetRandom({0});
    EXPECT_EQ(Reply(cs, message.c_str(), "Alice"), "hi ");
}

TEST_F(Chats, RepliesFollowKeysAndPriorities) {
    Start();
    AiTest_SetRandom({0});
    // In "give me the rail" the template's fixed part is "give me " and variable 0 takes "the
    // rail". With "please" added both give me chats hold, and priority 2 beats 1. The "hi "
    // replies end there because a plain string or name key captures nothing.
    struct Case {
        const char *message;
        const char *reply;
    } cases[] = {
        {"nice quad there", "nice quad"},
        {"bob got the quad", "hi "},   // !name rejects the quad chat; the name chat answers
        {"hello there", "hi "},        // one unprefixed key that holds is enough
        {"give me the rail", "no you get the rail"},
        {"give me the rail please", "sure, the rail please"},   // & holds: priority 2
        {"tie", "last in the file"},                            // equal priorities: the first in the list
        {"ping", "pong"},                                       // the bot's name is in the key's list
        {"nothing here", "(no reply)"},
    };
    float now = 100;
    for (const Case &k : cases) {
        botlib->BotStartFrame(now += 100);   // every lock has run out
        EXPECT_EQ(Reply(cs, k.message), k.reply) << k.message;
    }
    int ann = NewState("ann");
    // The same message as bob's last but one, but ann is not among the names in the key, and that
    // key has to hold.
    EXPECT_EQ(Reply(ann, "ping"), "(no reply)");
    botlib->BotChat_SetGender(ann, 1);
    // The only key of this chat asks for the gender, so any message text will do once it is set.
    EXPECT_EQ(Reply(ann, "whatever"), "hi girl");
    // Given variables replace what the template captured.
    EXPECT_EQ(Reply(cs, "give me the rail", "a gun"), "no you get a gun");
}

TEST_F(Chats, RepliesLockTheirMessages) {
    Start();
    botlib->BotStartFrame(50);
    AiTest_SetRandom({0});
    EXPECT_EQ(Reply(cs, "bob, hello", "Al"), "hi Al");
    EXPECT_EQ(Reply(cs, "bob, hello", "Al"), "hello to you too");
    // Both locks were set at time 50 and end together, so the first in the list is taken.
    EXPECT_EQ(Reply(cs, "bob, hello", "Al"), "hi Al");   // both locked: the earliest lock
    botlib->BotLib_SetVariable("bot_testrchat", "1");
    BotTest_ClearPrints();
    EXPECT_EQ(botlib->BotChat_Reply(cs, "bob, hello", 0, 0, "Al", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
              1);
    // In this mode the messages of the chosen chat are printed in list order, whether locked or
    // not.
    EXPECT_EQ(Printed(PRT_MESSAGE), (std::vector<std::string>{"hi Al\n", "hello to you too\n"}));
}

TEST_F(Chats, NoChatLoadsNoReplies) {
    // Set before Start, because the reply file is read, or passed over, during set-up.
    botlib->BotLib_SetVariable("nochat", "1");
    Start();
    EXPECT_FALSE(BotTest_Printed("loaded rchat.c\n"));
    EXPECT_EQ(Reply(cs, "nice quad there"), "(no reply)");
}

TEST_F(Chats, ReplyFileWarningsAndErrors) {
    struct Warning {
        const char *keys;
        const char *message;
    } warnings[] = {
        {"[&\"x\", (\"a\")]", "one of the match templates does not leave space for the key x with the & prefix"},
        {"[!\"go\", \"go away\"]", "the key go with prefix ! is inside the key go away"},
        {"[!\"go\", (\"go now\")]", "the key go with prefix ! is inside the match template string go now"},
        {"[&\"a\", !\"b\"]", "all keys have a & or ! prefix"},
        {"[(\"x \", 0), \"y\"]",
         "variables from the match template(s) could be invalid when outputting one of the chat messages"},
    };
    // These key sets are legal but doubtful. With !"go" and "go away", a message holding the
    // second key also holds the first and is rejected. With the template and "y", a message
    // holding just "y" picks the chat without capturing the variable. The file is therefore warned
    // about and still loaded.
    for (const Warning &w : warnings) {
        BotTest_WriteText("botfiles/rchat.c", std::string(w.keys) + " = 1 { \"m\"; }\n");
        BotTest_ClearPrints();
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        EXPECT_TRUE(BotTest_Printed(w.message, PRT_WARNING)) << w.keys;
        EXPECT_TRUE(BotTest_Printed("loaded rchat.c\n", PRT_MESSAGE)) << w.keys;
        botlib->BotLibShutdown();
    }
    struct Error {
        const char *text;
        const char *message;
    } errors[] = {
        {"x = 1 { }", "expected [, found x"},
        {"[\"a\"] 1 { }", "expected =, found 1"},
        {"[\"a\"] = 1 { 5.5; }", "unknown message component 5.5\n"},
        {"[<\"a\" \"b\"] = 1 { }", "expected >, found ]"},
        {"[5] = 1 { }", "expected a string, found 5"},
    };
    for (const Error &e : errors) {
        BotTest_WriteText("botfiles/rchat.c", e.text);
        // Counted before set-up and again after shutdown, so whatever was built before the error
        // has to be freed as well.
        int blocks = BotTest_ZoneBlocksOut();
        BotTest_ClearPrints();
        // A broken reply file does not fail the set-up; the library runs on without replies.
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        EXPECT_TRUE(BotTest_Printed(e.message, PRT_ERROR)) << e.text;
        EXPECT_TRUE(BotTest_Printed("no rchats\n", PRT_MESSAGE)) << e.text;
        botlib->BotLibShutdown();
        EXPECT_EQ(BotTest_ZoneBlocksOut(), blocks) << e.text;
    }
}

TEST_F(Chats, LoadingChatFilesFailsWithErrorEight) {
    Start();
    struct Case {
        const char *file, *chat, *text;
        std::vector<std::string> messages;
    } cases[] = {
        {"bots/none.c", "bob", nullptr, {"counldn't load bots/none.c\n", "couldn't load chat bob from bots/none.c\n"}},
        {"bots/bob_t.c", "zed", nullptr, {"couldn't find chat zed in bots/bob_t.c\n"}},
        {"bots/bad.c", "a", "hat \"a\" { }", {"unknown definition hat\n"}},
        {"bots/bad.c", "a", "chat \"a\" { tipe \"x\" { } }", {"expected type found tipe\n"}},
        {"bots/bad.c", "a", "chat \"a\" { type \"x\" { 1.5; } }", {"unknown message component 1.5\n"}},
    };
    for (const Case &k : cases) {
        // Cases with no text use a file that does not exist or the one Start has written.
        if (k.text) BotTest_WriteText(std::string("botfiles/") + k.file, k.text);
        BotTest_ClearPrints();
        EXPECT_EQ(botlib->BotChat_LoadFile(cs, k.file, k.chat), BLERR_CANNOTLOADICHAT) << k.file;
        for (const std::string &m : k.messages) EXPECT_TRUE(BotTest_Printed(m)) << m;
        EXPECT_TRUE(BotTest_Printed(std::string("couldn't load chat ") + k.chat + " from " + k.file + "\n", PRT_FATAL));
        EXPECT_EQ(Initial(cs, "enter_game"), "");   // the previous chat was let go
    }
    // The file and chat are good here, so the bad handle alone gives the same error code.
    EXPECT_EQ(botlib->BotChat_LoadFile(0, "bots/bob_t.c", "bob"), BLERR_CANNOTLOADICHAT);
    EXPECT_TRUE(BotTest_Printed("chat state handle 0 out of range\n", PRT_FATAL));
}

TEST_F(Chats, TheChatCacheHoldsSixtyFourFilesAndCutNamesStayOutOfIt) {
    Start();
    std::string file;
    // A cache entry stands for one chat of a file, so a single file with 64 chats is enough to
    // fill the table.
    for (int i = 0; i < 64; i++) {
        file += "chat \"c" + std::to_string(i) + "\" { type \"t\" { \"m" + std::to_string(i) + "\"; } }\n";
    }
    BotTest_WriteText("botfiles/bots/many.c", file);
    // One entry is taken by "bob" already.
    for (int i = 0; i < 63; i++) {
        // One state is used throughout. Loading the next chat into it leaves the earlier ones in
        // the cache, so 63 of these and bob make 64.
        ASSERT_EQ(botlib->BotChat_LoadFile(cs, "bots/many.c", ("c" + std::to_string(i)).c_str()), 0) << i;
    }
    BotTest_ClearPrints();
    EXPECT_EQ(botlib->BotChat_LoadFile(cs, "bots/many.c", "c63"), BLERR_CANNOTLOADICHAT);
    EXPECT_TRUE(BotTest_Printed("ichatdata table full; couldn't load chat c63 from bots/many.c\n", PRT_FATAL));
    EXPECT_EQ(botlib->BotChat_LoadFile(cs, "bots/many.c", "c5"), 0);   // a cached one still loads
    // The text m5 shows that the right entry was found and not just any free or last one.
    EXPECT_EQ(Initial(cs, "t"), "m5");
}

TEST_F(Chats, ChatNamesTooLongForTheCacheAreNotShared) {
    Start();
    std::string name(70, 'n');
    BotTest_WriteText("botfiles/bots/long.c", "chat \"" + name + "\" { type \"t\" { \"one\"; \"two\"; } }\n");
    int a = botlib->BotChat_AllocState(), b = botlib->BotChat_AllocState();
    ASSERT_EQ(botlib->BotChat_LoadFile(a, "bots/long.c", name.c_str()), 0);
    ASSERT_EQ(botlib->BotChat_LoadFile(b, "bots/long.c", name.c_str()), 0);
    AiTest_SetRandom({0});
    EXPECT_EQ(Initial(a, "t"), "two");
    // Random 0 takes the newest message, "two". In a shared chat it would be locked by now and
    // this state would get "one".
    EXPECT_EQ(Initial(b, "t"), "two");   // its own copy: not locked by a
    int blocks = BotTest_ZoneBlocksOut();
    botlib->BotChat_FreeState(a);
    botlib->BotChat_FreeState(b);
    // The copies belong to their states and not to the cache, so freeing the states has to return
    // the chats' blocks too.
    EXPECT_LT(BotTest_ZoneBlocksOut(), blocks - 4);
}

TEST_F(Chats, TheDeveloperCheckLogsMissingRandomStrings) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    botlib->BotLib_SetVariable("log", "1");
    // Both variables are set before Start, because the check runs while the files are loaded.
    botlib->BotLib_SetVariable("bot_developer", "1");
    Start("[\"a\"] = 1 { \"x \", lost; \"y \", lost; }\n");
    botlib->BotLibShutdown();
    libraryUp = false;
    std::string log = dir.read("botlib.log");
    // The name nolist comes from bob's chat file and lost from the reply file, so both kinds of
    // chat are checked.
    EXPECT_NE(log.find("nolist = {\"nolist\"} //MISSING RANDOM\r\n"), std::string::npos) << log;
    size_t first = log.find("lost = {\"lost\"} //MISSING RANDOM\r\n");
    EXPECT_NE(first, std::string::npos) << log;
    // Two messages use lost, so searching again from just past the first hit shows that the second
    // use adds no line.
    EXPECT_EQ(log.find("lost = {", first + 1), std::string::npos);   // reported once
    ASSERT_EQ(chdir(cwd), 0);
}

}   // namespace
