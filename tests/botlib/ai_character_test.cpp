// Bot characters: skills read, interpolated and cached, characteristics completed from the
// default character, the fallback chain with its messages, reading errors, the getters with
// their checks, freeing and a full table.
#include <string.h>
#include <unistd.h>

#include "ai_fixture.h"
#include "levelgen.h"
#include "tests/support/temp_dir.h"

namespace {

// The fixture writes a default character and one named tom, sets up the library, and the tests
// load them by file and skill. Results are judged by the handle, the getters' values, the printed
// messages and the number of memory blocks still out. Loaded characters stay in a table shared by
// the whole library, so the order of loads inside a test decides what is found cached, and several
// tests depend on it. Prints are cleared just before a step whose messages matter. The last test
// stands outside the fixture and loads the files of the generated level.
const char *kDefault = "skill 1 { 0 \"default name\" 1 0.1 2 7 5 0.5 }\n"
                       "skill 4 { 0 \"default name\" 1 0.4 2 7 5 0.6 }\n";

// The indexes are spread to give each rule a case. Index 3 is an integer in skill 4 and a float in
// skill 1, index 4 is in skill 1 alone, indexes 2 and 5 are absent so that the default fills them,
// and index 80 can be read but not fetched. Skill 4 stands before skill 1, so the file is not in
// skill order.
const char *kTom = "// tom: skills 1, 4 and 5\n"
                   "skill 4 {\n 0 \"tom\"\n 1 0.8\n 3 7\n 6 \"four\"\n}\n"
                   "skill 1 {\n 0 \"tom\"\n 1 0.2\n 3 2.9\n 4 3\n 6 \"one\"\n 80 9\n}\n"
                   "skill 5 { 0 \"tom5\" 1 1.0 }\n";

class Characters : public AiTest {
protected:
    // The files have to exist before the first load. The prints of the set-up are dropped so that
    // a test sees just the messages of its own loads.
    void SetUp() override {
        AiTest::SetUp();
        BotTest_WriteText("botfiles/bots/default_c.c", kDefault);
        BotTest_WriteText("botfiles/bots/tom_c.c", kTom);
        SetUpLibrary();
        BotTest_ClearPrints();
    }
    std::string String(int h, int index) {
        // The starting text tells a getter that wrote nothing from one that wrote an empty string.
        char buf[64] = "unchanged";
        botlib->BotChar_String(h, index, buf, sizeof(buf));
        return buf;
    }
};

TEST_F(Characters, SkillsAreClampedReadOrInterpolatedAndCached) {
    // A skill of 0.5 is raised to 1, which the message below confirms, and the 7 further down is
    // lowered to 5.
    int one = botlib->BotChar_Load("bots/tom_c.c", 0.5f);
    ASSERT_GT(one, 0);
    EXPECT_TRUE(BotTest_Printed("loaded skill 1 from bots/tom_c.c\n", PRT_MESSAGE));
    EXPECT_EQ(String(one, 0), "tom");
    EXPECT_EQ(botlib->BotChar_Load("bots/tom_c.c", 1), one);   // cached
    int five = botlib->BotChar_Load("bots/tom_c.c", 7);
    EXPECT_EQ(String(five, 0), "tom5");
    int four = botlib->BotChar_Load("bots/tom_c.c", 4);
    EXPECT_EQ(String(four, 6), "four");

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    BotTest_ClearPrints();
    // The file has no skill 2, so a new character is blended from skills 1 and 4 and gets a handle
    // of its own.
    int two = botlib->BotChar_Load("bots/tom_c.c", 2);
    ASSERT_GT(two, 0);
    EXPECT_NE(two, one);
    EXPECT_NE(two, four);
    EXPECT_FLOAT_EQ(botlib->BotChar_Float(two, 1), 0.4f);   // 0.2 + (0.8 - 0.2) * 1 / 3
    EXPECT_EQ(String(two, 0), "tom");                       // the lower one's string
    EXPECT_EQ(botlib->BotChar_Integer(two, 4), 3);          // and its integer
    BotTest_ClearPrints();
    // Skill 1 has the float 2.9 here and skill 4 the integer 7, so there are no two floats to
    // blend, and the default has no index 3 to fill the gap.
    botlib->BotChar_Float(two, 3);   // a float in the lower one only: left unset
    EXPECT_TRUE(BotTest_Printed("characteristic 3 is not initialized\n", PRT_ERROR));
    BotTest_ClearPrints();
    // A cached skill close enough to the wanted one is taken, so 2.005 gives the handle of skill
    // 2. The message shows the skill asked for and not the one stored.
    EXPECT_EQ(botlib->BotChar_Load("bots/tom_c.c", 2.005f), two);
    EXPECT_TRUE(BotTest_Printed("loaded cached skill 2.005000 from bots/tom_c.c\n", PRT_MESSAGE));
    int four5 = botlib->BotChar_Load("bots/tom_c.c", 4.5f);
    // Halfway between skills 4 and 5: 0.8 + (1.0 - 0.8) * 0.5 = 0.9.
    EXPECT_FLOAT_EQ(botlib->BotChar_Float(four5, 1), 0.9f);
}

TEST_F(Characters, TheBlendIsWrittenToTheLibraryLog) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The log is written to the current directory, so the process moves into the test's own one
    // first. The library is then restarted, so that set-up runs with the log variable on.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    botlib->BotLibShutdown();
    botlib->BotLib_SetVariable("log", "1");
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    int two = botlib->BotChar_Load("bots/tom_c.c", 2);
    ASSERT_GT(two, 0);
    // Shutting down before the read makes sure the log is complete on disk; the flag then tells
    // the fixture that the library is already down.
    botlib->BotLibShutdown();
    libraryUp = false;
    std::string log = dir.read("botlib.log");
    // Index 5 is a blend of the default's values, 0.5 + (0.6 - 0.5) / 3 = 0.533333. Index 3 has no
    // line because its types differ, and indexes 0, 4 and 6 come from the lower skill.
    EXPECT_NE(
        log.find("bots/tom_c.cskill 2\n{\n    0 tom\n    1 0.400000\n    2 7\n    4 3\n    5 0.533333\n    6 one\n}\n"),
        std::string::npos)
        << log;
    // The current directory belongs to the whole process, so later tests would otherwise run from
    // this test's directory.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(Characters, MissingCharacteristicsComeFromTheDefault) {
    int h = botlib->BotChar_Load("bots/tom_c.c", 1);
    EXPECT_FLOAT_EQ(botlib->BotChar_Float(h, 5), 0.5f);
    EXPECT_EQ(botlib->BotChar_Integer(h, 2), 7);
    EXPECT_EQ(String(h, 0), "tom");   // its own value wins
    // Index 80 is read but never served.
    BotTest_ClearPrints();
    // The reader accepts indexes up to 80, but the getters stop at 79.
    EXPECT_EQ(botlib->BotChar_Integer(h, 80), 0);
    EXPECT_TRUE(BotTest_Printed("characteristic 80 does not exist\n", PRT_ERROR));
}

TEST_F(Characters, AFileWithoutTheSkillFallsBackToTheDefault) {
    BotTest_WriteText("botfiles/bots/ann_c.c", "skill 1 { 0 \"ann\" } skill 5 { 0 \"ann5\" }");
    // The file has skills on both sides of 4, yet they are not blended. The default's skill 4 is
    // used whole, which is why the name read back is not ann.
    int h = botlib->BotChar_Load("bots/ann_c.c", 4);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(BotTest_Printed("couldn't find skill 4 in bots/ann_c.c\n", PRT_WARNING));
    // The default's skill 4 was just loaded for the completion: it is taken from the cache.
    EXPECT_TRUE(BotTest_Printed("loaded skill 4 from bots/default_c.c\n", PRT_MESSAGE));
    EXPECT_TRUE(BotTest_Printed("loaded cached default skill 4 from bots/ann_c.c\n", PRT_MESSAGE));
    EXPECT_EQ(String(h, 0), "default name");
    // Neither the file nor the default has skill 5 of this one: its first block.
    BotTest_WriteText("botfiles/bots/odd_c.c", "skill 3 { 0 \"odd\" 1 0.3 }");
    BotTest_ClearPrints();
    h = botlib->BotChar_Load("bots/odd_c.c", 5);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(BotTest_Printed("loaded skill 3.000000 from bots/odd_c.c\n", PRT_MESSAGE));
    EXPECT_EQ(String(h, 0), "odd");
    // Completed from the default character of any skill in the table: the skill 4 one.
    EXPECT_TRUE(BotTest_Printed("couldn't find skill 5 in bots/default_c.c\n", PRT_WARNING));
    // The value 0.6 shows which block was used, as the default's skill 1 would give 0.5. That
    // block is in the table because the ann load above put it there, so the two parts of this test
    // cannot change places.
    EXPECT_FLOAT_EQ(botlib->BotChar_Float(h, 5), 0.6f);
    // Nothing anywhere.
    BotTest_RemoveFile("botfiles/bots/default_c.c");
    // Removing the file is not enough, because the default would still be answered from the table.
    // The restart empties it.
    botlib->BotLibShutdown();
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    BotTest_ClearPrints();
    EXPECT_EQ(botlib->BotChar_Load("bots/none_c.c", 1), 0);
    EXPECT_TRUE(BotTest_Printed("counldn't load bots/none_c.c\n", PRT_ERROR));
    EXPECT_TRUE(BotTest_Printed("couldn't load any skill from bots/none_c.c\n", PRT_WARNING));
}

TEST_F(Characters, ReadingErrorsFailTheFileAndFreeWhatItBuilt) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"skull 1 { }", "unknown definition skull\n"},
        {"skill 1 { x 5 }", "expected integer index, found x\n"},
        {"skill 1 { 1.5 5 }", "expected integer index, found 1.5\n"},
        {"skill 1 { 81 5 }", "characteristic index out of range [0, 80]\n"},
        {"skill 1 { 1 5 1 6 }", "characteristic 1 already initialized\n"},
        {"skill 1 { 1 - 5 }", "expected integer, float or string, found -\n"},
        {"skill 1 { 1 5 ", "couldn't read expected token"},
        {"skill 1 ", "couldn't find expected {"},
    };
    // With the default's skill 1 cached before the loop, a failed load adds no new character, and
    // the block counts before and after can be compared exactly.
    int base = botlib->BotChar_Load("bots/tom_c.c", 1);   // the default is cached from here on
    ASSERT_GT(base, 0);
    for (const Case &k : cases) {
        // One file name serves all the cases. This works because a file that failed is not cached
        // under its own name, so each pass reads the new text.
        BotTest_WriteText("botfiles/bots/bad_c.c", k.text);
        int blocks = BotTest_ZoneBlocksOut();
        BotTest_ClearPrints();
        int h = botlib->BotChar_Load("bots/bad_c.c", 1);
        EXPECT_TRUE(BotTest_Printed(k.message, PRT_ERROR)) << k.text;
        // The default character stands in for the file; nothing else is kept.
        EXPECT_TRUE(BotTest_Printed("loaded cached default skill 1 from bots/bad_c.c\n", PRT_MESSAGE)) << k.text;
        EXPECT_EQ(String(h, 0), "default name") << k.text;
        // Some cases fail after values were stored: in { 1 5 1 6 } index 1 already holds 5 when
        // the second 1 is refused. An equal count shows that the partly built character was freed.
        EXPECT_EQ(BotTest_ZoneBlocksOut(), blocks) << k.text;
    }
}

TEST_F(Characters, GettersCheckHandleIndexAndType) {
    int h = botlib->BotChar_Load("bots/tom_c.c", 1);
    struct Case {
        int handle, index;
        const char *message;
        int type;
    } cases[] = {
        {0, 1, "character handle 0 out of range\n", PRT_FATAL},
        {65, 1, "character handle 65 out of range\n", PRT_FATAL},
        {-3, 1, "character handle -3 out of range\n", PRT_FATAL},
        {h + 5, 1, "invalid character %d\n", PRT_FATAL},
        {h, -1, "characteristic -1 does not exist\n", PRT_ERROR},
        {h, 80, "characteristic 80 does not exist\n", PRT_ERROR},
        {h, 79, "characteristic 79 is not initialized\n", PRT_ERROR},
    };
    for (const Case &k : cases) {
        std::string message = k.message;
        // The number of an unused handle depends on what was loaded, so this message is completed
        // at run time. The handle is within the range but holds no character, which is a different
        // error from 0 or 65.
        if (message.find("%d") != std::string::npos) message = "invalid character " + std::to_string(h + 5) + "\n";
        BotTest_ClearPrints();
        EXPECT_EQ(botlib->BotChar_Float(k.handle, k.index), 0);
        EXPECT_EQ(botlib->BotChar_Integer(k.handle, k.index), 0);
        // The result is 0 although that lies outside the bounds 1 to 2: an error is not clamped
        // into the range.
        EXPECT_EQ(botlib->BotChar_BoundedFloat(k.handle, k.index, 1, 2), 0);
        EXPECT_EQ(String(k.handle, k.index), "unchanged");
        // Four getter calls, one message each. The bounded getter must not report the same mistake
        // twice.
        EXPECT_EQ(Printed(k.type).size(), 4u) << message;
        EXPECT_TRUE(BotTest_Printed(message, k.type)) << message;
    }
    // Types: integers convert to floats, floats truncate toward zero, strings are refused.
    EXPECT_EQ(botlib->BotChar_Float(h, 4), 3.0f);
    EXPECT_EQ(botlib->BotChar_Integer(h, 3), 2);
    BotTest_ClearPrints();
    EXPECT_EQ(botlib->BotChar_Float(h, 0), 0);
    EXPECT_TRUE(BotTest_Printed("characteristic 0 is not a float\n", PRT_ERROR));
    EXPECT_EQ(botlib->BotChar_Integer(h, 0), 0);
    EXPECT_TRUE(BotTest_Printed("characteristic 0 is not a integer\n", PRT_ERROR));
    EXPECT_EQ(String(h, 1), "unchanged");
    EXPECT_TRUE(BotTest_Printed("characteristic 1 is not a string\n", PRT_ERROR));
    char small[3];
    botlib->BotChar_String(h, 6, small, sizeof(small));
    // Three bytes hold two characters of "one" and the terminator.
    EXPECT_STREQ(small, "on");
    // Bounds.
    EXPECT_FLOAT_EQ(botlib->BotChar_BoundedFloat(h, 1, 0.5f, 1), 0.5f);
    EXPECT_FLOAT_EQ(botlib->BotChar_BoundedFloat(h, 1, 0, 0.1f), 0.1f);
    EXPECT_FLOAT_EQ(botlib->BotChar_BoundedFloat(h, 1, 0, 1), 0.2f);
    EXPECT_EQ(botlib->BotChar_BoundedInteger(h, 4, 5, 9), 5);
    EXPECT_EQ(botlib->BotChar_BoundedInteger(h, 4, 0, 2), 2);
    BotTest_ClearPrints();
    // Bounds in the wrong order are refused with 0; neither bound is returned.
    EXPECT_EQ(botlib->BotChar_BoundedInteger(h, 4, 5, 3), 0);
    EXPECT_TRUE(BotTest_Printed("cannot bound characteristic 4 between 5 and 3\n", PRT_ERROR));
    EXPECT_EQ(botlib->BotChar_BoundedFloat(h, 1, 2, 1), 0);
    EXPECT_TRUE(BotTest_Printed("cannot bound characteristic 1 between 2.000000 and 1.000000\n", PRT_ERROR));
}

TEST_F(Characters, FreeingKeepsTheCacheUnlessCharactersReload) {
    int h = botlib->BotChar_Load("bots/tom_c.c", 1);
    // With bot_reloadcharacters off, freeing leaves the character in the table for the next load.
    botlib->BotChar_Free(h);
    EXPECT_EQ(String(h, 0), "tom");   // still there
    botlib->BotLib_SetVariable("bot_reloadcharacters", "1");
    int again = botlib->BotChar_Load("bots/tom_c.c", 1);
    EXPECT_NE(again, h);   // read anew
    int blocks = BotTest_ZoneBlocksOut();
    botlib->BotChar_Free(again);
    // With the variable on, the same call gives the memory back, and the handle then counts as
    // invalid.
    EXPECT_LT(BotTest_ZoneBlocksOut(), blocks);
    BotTest_ClearPrints();
    EXPECT_EQ(String(again, 0), "unchanged");
    EXPECT_TRUE(BotTest_Printed("invalid character " + std::to_string(again) + "\n", PRT_FATAL));
    botlib->BotChar_Free(0);
    EXPECT_TRUE(BotTest_Printed("character handle 0 out of range\n", PRT_FATAL));
}

TEST_F(Characters, AFullTableRefusesEveryLoad) {
    // The variable makes each load take a fresh handle. Without it the loop below would get the
    // same cached handle again and again and not end.
    botlib->BotLib_SetVariable("bot_reloadcharacters", "1");
    int loaded = 0;
    while (botlib->BotChar_Load("bots/tom_c.c", 1)) loaded++;
    EXPECT_EQ(loaded, 63);   // with the cached default character, 64 handles
    botlib->BotLib_SetVariable("bot_reloadcharacters", "0");
    EXPECT_EQ(botlib->BotChar_Load("bots/tom_c.c", 1), 0);   // also what is cached needs a free handle
}

}   // namespace

// The generated level's files: every character it writes loads at every skill with its
// item weights, which the goal AI then reads.
TEST(GeneratedLevelCharacters, EveryCharacterLoadsItsItemWeightsAtEverySkill) {
    TempDir dir;
    BotTest_Start(dir.path());
    std::vector<std::string> characters;
    for (const auto &f : levelgen::BotFiles()) {
        BotTest_WriteText(f.first, f.second);
        const std::string prefix = "botfiles/";
        // The length is tested first, because size() - 4 would wrap round for a shorter name.
        if (f.first.size() > 4 && f.first.compare(f.first.size() - 4, 4, "_c.c") == 0)
            characters.push_back(f.first.substr(prefix.size()));
    }
    ASSERT_GE(characters.size(), 2u);   // the level's character and the default one
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    for (const std::string &file : characters) {
        for (int skill = 1; skill <= 5; skill++) {
            SCOPED_TRACE(file + " skill " + std::to_string(skill));
            // Cleared for each skill, so that the loop over the prints below judges this load
            // alone.
            BotTest_ClearPrints();
            int h = botlib->BotChar_Load(file.c_str(), (float)skill);
            ASSERT_GT(h, 0);
            char weights[64] = "";
            // In these files index 1 is a string naming the item weights, unlike the float it is
            // in the characters above.
            botlib->BotChar_String(h, 1, weights, sizeof(weights));
            EXPECT_STREQ(weights, "bots/runner_i.c");
            int gs = botlib->BotGoal_AllocState(0);
            ASSERT_GT(gs, 0);
            EXPECT_EQ(botlib->BotGoal_LoadItemWeights(gs, weights), BLERR_NOERROR);
            for (const BotTest_Print &p : botTestPrints) {
                EXPECT_EQ(p.text.find("is not initialized"), std::string::npos) << p.text;
                // This also catches a quiet fall back to the default character, which prints that
                // it couldn't find the skill.
                EXPECT_EQ(p.text.find("couldn't"), std::string::npos) << p.text;
            }
            botlib->BotGoal_FreeState(gs);
            botlib->BotChar_Free(h);
        }
    }
    EXPECT_EQ(botlib->BotLibShutdown(), 0);
    // The goal states and characters were freed in each pass and the library is down, so no block
    // may be left.
    EXPECT_EQ(BotTest_ZoneBlocksOut(), 0);
}
