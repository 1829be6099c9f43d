/*
 * Drives the console variable table through its functions and console commands, and checks
 * creation, change rules, latching, restart, module copies, server settings and table limits. The
 * table is shared by the whole process, so the fixture saves it before each case and puts it back
 * afterwards. Cases hold record pointers across calls and read new values through them, so they
 * also rely on a record staying where it is. Console output is compared through a
 * CoreTest_PrintLog. Errors that return control go through CoreTest_Catch, while those that end
 * the process run in a child under EXPECT_EXIT.
 */
#include "tests/support/core_harness.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

class CvarTest : public ::testing::Test {
protected:
    // Each case finds the table as the one before it found it (one fills it whole).
    void SetUp() override {
        // Must come before the save, so that the saved table already holds the engine's own
        // variables, such as com_blindlyLoadDLLs, which a case looks up without registering it.
        CoreTest_Init();
        Cvar_SaveTable();
    }
    // GoogleTest calls this even when a failed ASSERT ends the case early, so the next case still
    // gets a restored table.
    void TearDown() override { Cvar_RestoreTable(); }
};

TEST_F(CvarTest, GetCreatesOnceAndKeepsTheFirstDefault) {
    cvar_record_t *v = Cvar_Get("test_var", "5", CVAR_ARCHIVE);
    EXPECT_STREQ(v->string, "5");
    EXPECT_EQ(v->integer, 5);
    EXPECT_EQ(v->modificationCount, 1);
    EXPECT_EQ(v->modified, 1);
    // The warning about differing defaults, expected below, is tested with developer on.
    Cvar_ForceSet("developer", "1");
    CoreTest_PrintLog log;
    // Lookup ignores case, so this finds the same record. Only the flags are merged in; the value
    // and the default stay "5".
    cvar_record_t *again = Cvar_Get("TEST_VAR", "7", CVAR_LATCH);
    EXPECT_EQ(again, v);
    EXPECT_STREQ(v->string, "5");
    EXPECT_STREQ(v->resetString, "5");
    EXPECT_EQ(v->flags, CVAR_ARCHIVE | CVAR_LATCH);
    EXPECT_TRUE(log.contains("Warning: cvar \"TEST_VAR\" given initial values: \"5\" and \"7\"\n"));
}

TEST_F(CvarTest, ChangeRulesForUserSets) {
    // With cheats on, the CVAR_CHEAT row would accept the change.
    Cvar_ForceSet("sv_cheats", "0");
    // message is a printf format that takes the variable's name; nullptr skips the output check.
    struct Case {
        int flags;
        const char *message;
        bool changes;
    } cases[] = {
        {0, nullptr, true},
        {CVAR_ROM, "%s is read only.\n", false},
        {CVAR_INIT, "%s is write protected.\n", false},
        {CVAR_CHEAT, "%s is cheat protected.\n", false},
        {CVAR_ROM | CVAR_INIT, "%s is read only.\n", false},   // read-only is checked first
        {CVAR_LATCH, "%s will be changed upon restarting.\n", false},
        {CVAR_INIT | CVAR_LATCH, "%s is write protected.\n", false},                 // init before latch
        {CVAR_LATCH | CVAR_CHEAT, "%s will be changed upon restarting.\n", false},   // latch before cheat
    };
    int n = 0;
    for (auto &c : cases) {
        // A fresh variable for each row, rule0 to rule7, so that no row inherits flags or a
        // latched value from another.
        std::string name = "rule" + std::to_string(n++);
        // CVAR_ARCHIVE is added to each row, so the changed-flags check below has a bit to look
        // for even where flags is 0.
        cvar_record_t *v = Cvar_Get(name.c_str(), "a", c.flags | CVAR_ARCHIVE);
        // Cleared after the registration, because Cvar_Get can set bits here as well, and they
        // would hide what Cvar_UserSet does.
        cvar_changedFlags = 0;
        CoreTest_PrintLog log;
        Cvar_UserSet(name.c_str(), "b");
        EXPECT_STREQ(v->string, c.changes ? "b" : "a") << name;
        if (c.message) {
            char expected[256];
            snprintf(expected, sizeof(expected), c.message, name.c_str());
            EXPECT_EQ(log.text(), expected);
        }
        // The changed-flags word learns of the attempt even when it was refused.
        EXPECT_TRUE(cvar_changedFlags & CVAR_ARCHIVE) << name;
        // A forced set always changes it.
        Cvar_ForceSet(name.c_str(), "c");
        EXPECT_STREQ(v->string, "c");
        // In rule5 and rule7 "b" was latched and waiting. The forced set has to drop it, or the
        // next Cvar_Get would replace "c" with it.
        EXPECT_EQ(v->latchedString, nullptr);
    }
    // The other half of the cheat rule: once sv_cheats is 1, the same kind of user set goes
    // through.
    Cvar_ForceSet("sv_cheats", "1");
    cvar_record_t *cheat = Cvar_Get("cheaty", "0", CVAR_CHEAT);
    Cvar_UserSet("cheaty", "1");
    EXPECT_STREQ(cheat->string, "1");
}

TEST_F(CvarTest, LatchedValueWaitsForTheNextGet) {
    cvar_record_t *v = Cvar_Get("latched", "1", CVAR_LATCH);
    Cvar_UserSet("latched", "2");
    EXPECT_STREQ(v->string, "1");
    EXPECT_STREQ(v->latchedString, "2");
    // Latching itself raises the count, from 1 at creation to 2, although string still reads "1".
    EXPECT_EQ(v->modificationCount, 2);
    CoreTest_PrintLog log;
    Cvar_UserSet("latched", "2");   // same latched value: nothing
    EXPECT_EQ(log.text(), "");
    Cvar_UserSet("latched", "1");   // equals the current value: nothing changes
    // Typing the current value does not withdraw the pending one.
    EXPECT_STREQ(v->latchedString, "2");
    Cvar_UserSet("latched", "3");
    // Running the bare name also prints the value that is waiting, here "3".
    Cmd_RunLine("latched");
    EXPECT_TRUE(log.contains("latched: \"3\"\n"));
    // Registering again is what moves the latched string into string and parses the numbers anew;
    // the default "1" passed here does not win.
    Cvar_Get("latched", "1", CVAR_LATCH);
    EXPECT_STREQ(v->string, "3");
    EXPECT_EQ(v->integer, 3);
    EXPECT_EQ(v->latchedString, nullptr);
}

TEST_F(CvarTest, UserCreatedVariableIsAdoptedByItsSubsystem) {
    Cmd_RunLine("set myvar 42");
    cvar_record_t *v = Cvar_Find("myvar");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->flags & CVAR_USER_CREATED);
    cvar_changedFlags = 0;
    // Adoption keeps the user's "42" as the value but takes "7" as the default, so a later reset
    // would give "7".
    cvar_record_t *held = Cvar_Get("myvar", "7", CVAR_ARCHIVE);
    EXPECT_EQ(held, v);
    EXPECT_FALSE(v->flags & CVAR_USER_CREATED);
    EXPECT_STREQ(v->string, "42");
    EXPECT_STREQ(v->resetString, "7");
    // Adoption reports the flags it adds, even though the value did not change.
    EXPECT_TRUE(cvar_changedFlags & CVAR_ARCHIVE);
}

TEST_F(CvarTest, RestartLeavesNoDanglingRecord) {
    Cmd_RunLine("set gamedir mymod");
    cvar_record_t *held = Cvar_Get("gamedir", "", CVAR_SERVERINFO);   // empty default
    Cmd_RunLine("set scratch 1");
    cvar_record_t *scratch = Cvar_Find("scratch");
    module_cvar_t copy;
    // A handle is the record's index and the newest record has the highest one, so this must be
    // read before anything else is registered.
    copy.handle = Cvar_RecordCount() - 1;   // a module that bound it by handle only
    // Matches no count of a live record, so the first Cvar_Update is sure to copy.
    copy.modificationCount = -1;
    Cvar_Update(&copy);
    EXPECT_STREQ(copy.string, "1");
    Cvar_Get("kept", "k", CVAR_NORESTART);
    // Moved off its default, so that surviving the restart can be told from being reset.
    Cvar_ForceSet("kept", "changed");
    Cvar_Get("normal", "d", 0);
    Cvar_ForceSet("normal", "changed");
    Cvar_ForceSet("sv_cheats", "0");

    Cmd_RunLine("cvar_restart");

    EXPECT_EQ(Cvar_Find("gamedir"), held);   // registered by a subsystem: kept
    EXPECT_STREQ(held->string, "");          // reset to its default
    EXPECT_STREQ(Cvar_StringValue("kept"), "changed");
    EXPECT_STREQ(Cvar_StringValue("normal"), "d");
    EXPECT_STREQ(Cvar_StringValue("sv_cheats"), "0");   // read-only is left alone
    EXPECT_EQ(Cvar_Find("scratch"), nullptr);
    // A removed record loses its name but keeps a readable empty string, because subsystems may
    // still hold the pointer.
    EXPECT_EQ(scratch->name, nullptr);
    ASSERT_NE(scratch->string, nullptr);   // a holder reads an empty value
    EXPECT_STREQ(scratch->string, "");
    // The marker and the mismatched count would both be overwritten if the handle still led to a
    // live variable, so a surviving 'x' proves that nothing was copied.
    copy.string[0] = 'x';
    copy.modificationCount = -5;
    Cvar_Update(&copy);   // removed: the copy stops updating
    EXPECT_EQ(copy.string[0], 'x');

    Cmd_RunLine("set scratch 2");   // a new record, not the old one
    // The removed record's place is not reused, so an old pointer or handle cannot come to mean a
    // different variable.
    EXPECT_NE(Cvar_Find("scratch"), scratch);
    EXPECT_STREQ(Cvar_StringValue("scratch"), "2");
}

TEST_F(CvarTest, SetCommandsAndUsages) {
    CoreTest_PrintLog log;
    Cmd_RunLine("set onlyname");
    EXPECT_EQ(log.text(), "usage: set <variable> <value>\n");
    Cmd_RunLine("set words one two three");
    EXPECT_STREQ(Cvar_StringValue("words"), "one two three");
    // The log still holds the first usage line, and the next check compares the whole text.
    log.clear();
    // Unlike set, which joins all its words with blanks, seta takes exactly one value.
    Cmd_RunLine("seta words a b c");
    EXPECT_EQ(log.text(), "usage: seta <variable> <value>\n");
    EXPECT_STREQ(Cvar_StringValue("words"), "one two three");
    Cmd_RunLine("seta saved 1");
    // These commands create the variable when it is missing and then add their flag: archive here,
    // serverinfo for sets, userinfo for setu.
    EXPECT_TRUE(Cvar_Find("saved")->flags & CVAR_ARCHIVE);
    Cmd_RunLine("sets shown 1");
    EXPECT_TRUE(Cvar_Find("shown")->flags & CVAR_SERVERINFO);
    Cmd_RunLine("setu mine 1");
    EXPECT_TRUE(Cvar_Find("mine")->flags & CVAR_USERINFO);

    std::string longSet = "set longvalue";
    for (int i = 0; i < 200; i++) longSet += " abcdefghi";   // 10 characters each with the blank
    Cmd_RunLine(longSet.c_str());
    // 102 words of 9 characters with 101 blanks between them make 1019. One more word would pass
    // the limit, and words are dropped whole, not cut in the middle.
    EXPECT_EQ(strlen(Cvar_StringValue("longvalue")), 102u * 10 - 1);   // stops before reaching 1022

    // The choice rests on the integer value: "0.5" truncates to 0, counts as off and becomes "1",
    // while "2" and "-1" count as on and become "0".
    struct {
        const char *before, *after;
    } toggles[] = {{"0", "1"}, {"0.5", "1"}, {"2", "0"}, {"-1", "0"}};
    for (auto &t : toggles) {
        // A forced set creates the variable on the first turn, so it needs no registration.
        Cvar_ForceSet("tog", t.before);
        Cmd_RunLine("toggle tog");
        EXPECT_STREQ(Cvar_StringValue("tog"), t.after) << t.before;
    }
    Cvar_Get("resettable", "def", 0);
    Cvar_ForceSet("resettable", "other");
    Cmd_RunLine("reset resettable");
    EXPECT_STREQ(Cvar_StringValue("resettable"), "def");
}

TEST_F(CvarTest, EveryCommandPrintsItsUsageAndChangesNothing) {
    Cvar_Get("target", "keep", 0);
    struct {
        const char *line, *usage;
    } cases[] = {
        {"set", "usage: set <variable> <value>\n"},
        {"sets target", "usage: sets <variable> <value>\n"},
        {"sets target a b", "usage: sets <variable> <value>\n"},
        {"setu target", "usage: setu <variable> <value>\n"},
        {"setu target a b", "usage: setu <variable> <value>\n"},
        {"seta target", "usage: seta <variable> <value>\n"},
        {"toggle", "usage: toggle <variable>\n"},
        {"toggle target extra", "usage: toggle <variable>\n"},
        {"reset", "usage: reset <variable>\n"},
        {"reset target extra", "usage: reset <variable>\n"},
    };
    for (auto &c : cases) {
        CoreTest_PrintLog log;
        // Read before the command runs, since a malformed sets, setu or seta must not add its flag
        // either.
        int flags = Cvar_Find("target")->flags;
        Cmd_RunLine(c.line);
        EXPECT_EQ(log.text(), c.usage) << c.line;
        EXPECT_STREQ(Cvar_StringValue("target"), "keep") << c.line;
        EXPECT_EQ(Cvar_Find("target")->flags, flags) << c.line;
    }
}

TEST_F(CvarTest, RunAsCommandPrintsAndSets) {
    Cvar_Get("shown", "default", 0);
    Cvar_ForceSet("shown", "now");
    CoreTest_PrintLog log;
    Cmd_RunLine("shown");
    EXPECT_EQ(log.text(), "\"shown\" is:\"now^7\" default:\"default^7\"\n");
    Cmd_RunLine("shown first second");
    // Only the first argument is taken here, whereas set would have stored "first second".
    EXPECT_STREQ(Cvar_StringValue("shown"), "first");
}

TEST_F(CvarTest, BadNamesBecomeBadname) {
    CoreTest_PrintLog log;
    // Each name holds a character with a meaning of its own: a semicolon separates commands, a
    // backslash separates info string fields and a quote delimits a token. All three names end up
    // at the one BADNAME record.
    for (const char *name : {"semi;colon", "back\\slash", "qu\"ote"}) {
        cvar_record_t *v = Cvar_Get(name, "1", 0);
        EXPECT_STREQ(v->name, "BADNAME");
    }
    EXPECT_TRUE(log.contains("invalid cvar name string: semi;colon\n"));
    // A null name or value is fatal, not a drop, so it runs in a child process and leaves this one
    // alive.
    EXPECT_EXIT(Cvar_Get(nullptr, "1", 0), ::testing::ExitedWithCode(1), "Cvar_Get: NULL parameter");
    EXPECT_EXIT(Cvar_Get("x", nullptr, 0), ::testing::ExitedWithCode(1), "Cvar_Get: NULL parameter");
}

TEST_F(CvarTest, ThousandTwentyFifthVariableIsFatal) {
    EXPECT_EXIT(
        {
            char name[32];
            for (int i = 0; i < 2000; i++) {
                // 2000 names are more than the table holds, whatever was registered before, so the
                // loop is sure to reach the error.
                snprintf(name, sizeof(name), "many%i", i);
                Cvar_Get(name, "", 0);
            }
        },
        ::testing::ExitedWithCode(1), "MAX_CVARS");
    // The last record is still there to take; filled in a child, so that the tests after
    // this one in the same process still have records.
    EXPECT_EXIT(
        {
            char name[32];
            for (int i = Cvar_RecordCount(); i < MAX_CVARS; i++) {
                // Counting from the current record total fills the table exactly: with 100 records
                // present this would add fill100 to fill1023.
                snprintf(name, sizeof(name), "fill%i", i);
                Cvar_Get(name, "", 0);
            }
            fprintf(stderr, "records %i\n", Cvar_RecordCount());
            exit(0);
        },
        ::testing::ExitedWithCode(0), "records 1024\n");
}

TEST_F(CvarTest, SetNumberFormats) {
    // Whole numbers print without decimals, others with six. 1e20f is whole but too large for an
    // int, so it takes the decimal form. 1e38f would need 45 characters, and the bounded buffer
    // keeps 31 and the terminator.
    struct {
        float value;
        const char *text;
    } cases[] = {{3, "3"}, {-2, "-2"}, {0.5f, "0.500000"}, {1e20f, "100000002004087734272.000000"}, {1e38f, nullptr}};
    for (auto &c : cases) {
        cvar_record_t *v = Cvar_SetNumber("num", c.value);
        if (c.text)
            EXPECT_STREQ(v->string, c.text);
        else
            EXPECT_EQ(strlen(v->string), 31u);   // cut by the bounded formatter
    }
}

TEST_F(CvarTest, ModuleCopiesFollowTheRecord) {
    module_cvar_t copy;
    // Binding registers the variable and fills the copy at once, so the checks below need no
    // Cvar_Update first.
    Cvar_BindModuleVariable(&copy, "modvar", "12.5", 0);
    EXPECT_EQ(copy.modificationCount, 1);
    EXPECT_STREQ(copy.string, "12.5");
    EXPECT_FLOAT_EQ(copy.value, 12.5f);
    EXPECT_EQ(copy.integer, 12);
    Cvar_ForceSet("modvar", "3");
    Cvar_Update(&copy);
    EXPECT_STREQ(copy.string, "3");
    EXPECT_EQ(copy.modificationCount, 2);

    // The copy's string holds 255 characters and a terminator, so 256 must raise a drop error and
    // not be cut silently; 255, tried below, is the longest that fits.
    Cvar_ForceSet("modvar", std::string(256, 'v').c_str());
    CoreTest_Result r = CoreTest_Catch([&] { Cvar_Update(&copy); });
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_NE(std::string(r.message).find("exceeds MAX_CVAR_VALUE_STRING"), std::string::npos);
    Cvar_ForceSet("modvar", std::string(255, 'v').c_str());
    Cvar_Update(&copy);
    EXPECT_EQ(strlen(copy.string), 255u);

    // One below the first index, the first index not yet in use, and one far beyond the table.
    for (int handle : {-1, Cvar_RecordCount(), 100000}) {
        copy.handle = handle;
        r = CoreTest_Catch([&] { Cvar_Update(&copy); });
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_STREQ(r.message, "Cvar_Update: handle out of range");
    }
}

TEST_F(CvarTest, InfoStringsAndCheatReset) {
    Cvar_Get("u_one", "a", CVAR_USERINFO);
    Cvar_Get("u_two", "b", CVAR_USERINFO);
    Cvar_Get("s_one", "c", CVAR_SERVERINFO);
    // An exact match, so it holds only while nothing the harness registers carries CVAR_USERINFO.
    // The walk meets u_two first; putting each pair in front of the last leaves u_one at the
    // start, while the big string below keeps the order of the walk.
    EXPECT_STREQ(Cvar_BuildInfoString(CVAR_USERINFO), "\\u_one\\a\\u_two\\b");   // newest first, prepended
    EXPECT_STREQ(Cvar_BuildBigInfoString(CVAR_USERINFO), "\\u_two\\b\\u_one\\a");

    cvar_record_t *v = Cvar_Get("cheat_a", "0", CVAR_CHEAT);
    // A forced set gets past the cheat protection, so there is a value to reset.
    Cvar_ForceSet("cheat_a", "5");
    cvar_record_t *l = Cvar_Get("cheat_b", "0", CVAR_CHEAT | CVAR_LATCH);
    // Latching is decided before the cheat check, so "9" is waiting even on a cheat variable. The
    // reset must drop it, or the next registration would bring it in.
    Cvar_UserSet("cheat_b", "9");
    Cvar_ResetCheatVariables();
    EXPECT_STREQ(v->string, "0");
    EXPECT_EQ(l->latchedString, nullptr);
}

TEST_F(CvarTest, CvarlistColumnsAndCounts) {
    // Carries every flag that has a column, so its line shows all seven letters; zz_plain shows
    // blanks in their place.
    Cvar_Get("zz_listed", "v",
             CVAR_SERVERINFO | CVAR_USERINFO | CVAR_ROM | CVAR_INIT | CVAR_ARCHIVE | CVAR_LATCH | CVAR_CHEAT);
    Cvar_Get("zz_plain", "w", 0);
    CoreTest_PrintLog log;
    Cmd_RunLine("cvarlist zz_*");
    char tail[128];
    // Records cvar_restart took out of the list stay counted as indexes.
    static int listed;
    listed = 0;
    Cvar_ForEachName([](const char *) { listed++; });
    // The total covers the whole list and not just the names matching zz_*, so it is counted here
    // and not written as 2.
    snprintf(tail, sizeof(tail), "\n%i total cvars\n%i cvar indexes\n", listed, Cvar_RecordCount());
    EXPECT_EQ(log.text(), std::string("        zz_plain \"w\"\n") + "SURIALC zz_listed \"v\"\n" + tail);
}

TEST_F(CvarTest, NameListAndGetters) {
    Cvar_Get("getme", "2.5", 0);
    EXPECT_FLOAT_EQ(Cvar_FloatValue("getme"), 2.5f);
    EXPECT_EQ(Cvar_IntegerValue("getme"), 2);
    EXPECT_EQ(Cvar_IntegerValue("absent"), 0);
    EXPECT_STREQ(Cvar_StringValue("absent"), "");
    // Room for two characters and the terminator, so "2.5" is cut to "2.".
    char buffer[3];
    Cvar_CopyStringValue("getme", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "2.");
    // A missing variable must still write an empty string, or the buffer would keep "2." from the
    // call before.
    Cvar_CopyStringValue("absent", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    static int seen;
    seen = 0;
    Cvar_ForEachName([](const char *n) { seen += !strcmp(n, "getme"); });
    EXPECT_EQ(seen, 1);
}

TEST_F(CvarTest, ServerSettingsReachOnlySharedOrServerMadeVariablesAndNeverFillTheTable) {
    // Registered variables are the server's only with the systeminfo flag; an init-only
    // switch such as com_blindlyLoadDLLs is never one of them.
    EXPECT_EQ(Cvar_SetFromServer("com_blindlyLoadDLLs", "1"), nullptr);
    EXPECT_STREQ(Cvar_StringValue("com_blindlyLoadDLLs"), "0");
    EXPECT_TRUE(Cvar_Find("com_blindlyLoadDLLs")->flags & CVAR_INIT);
    // CVAR_ROM stops user sets, but a variable with the systeminfo flag still takes the server's
    // value.
    cvar_record_t *shared = Cvar_Get("srv_shared", "0", CVAR_SYSTEMINFO | CVAR_ROM);
    EXPECT_EQ(Cvar_SetFromServer("srv_shared", "5"), shared);
    EXPECT_STREQ(shared->string, "5");
    Cvar_Get("srv_own", "0", CVAR_ARCHIVE);
    EXPECT_EQ(Cvar_SetFromServer("srv_own", "5"), nullptr);
    EXPECT_STREQ(Cvar_StringValue("srv_own"), "0");
    int records = Cvar_RecordCount();
    // Refused outright, where Cvar_Get would fall back to BADNAME; the unchanged count shows that
    // no record was spent on it.
    EXPECT_EQ(Cvar_SetFromServer("bad;name", "5"), nullptr);
    EXPECT_EQ(Cvar_RecordCount(), records);

    // A server-made variable stays the server's until someone registers it.
    cvar_record_t *made = Cvar_SetFromServer("srv_made", "PWN");
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->flags & CVAR_SERVER_CREATED);
    EXPECT_EQ(Cvar_SetFromServer("srv_made", "PWN2"), made);
    EXPECT_STREQ(made->string, "PWN2");
    int count = made->modificationCount;
    // Unlike a value the user set, a server's value does not survive registration: both value and
    // default become "1". The CVAR_SERVER_CREATED passed in is dropped.
    EXPECT_EQ(Cvar_Get("srv_made", "1", CVAR_ARCHIVE | CVAR_SERVER_CREATED), made);
    EXPECT_STREQ(made->string, "1");
    EXPECT_STREQ(made->resetString, "1");
    EXPECT_EQ(made->flags, CVAR_ARCHIVE);
    // The count must rise, so that module copies notice the replaced value.
    EXPECT_GT(made->modificationCount, count);
    // Now registered without the systeminfo flag, the variable is out of the server's reach.
    EXPECT_EQ(Cvar_SetFromServer("srv_made", "PWN"), nullptr);
    // Registration never marks a variable as a server's.
    EXPECT_FALSE(Cvar_Get("srv_plain", "1", CVAR_SERVER_CREATED)->flags & CVAR_SERVER_CREATED);

    // cvar_restart removes what no one registered.
    Cvar_SetFromServer("srv_gone", "x");
    Cmd_RunLine("cvar_restart");
    EXPECT_EQ(Cvar_Find("srv_gone"), nullptr);

    // Creation stops where the reserve begins, without an error.
    CoreTest_Result r = CoreTest_Catch([] {
        // The loop is meant to end at the break, when creation is refused; its own condition only
        // bounds it should the reserve not hold.
        for (int i = 0; Cvar_RecordCount() < MAX_CVARS; i++) {
            std::string name = "srv_fill" + std::to_string(i);
            if (!Cvar_SetFromServer(name.c_str(), "1")) break;
        }
    });
    EXPECT_FALSE(r.raised) << r.message;
    EXPECT_EQ(Cvar_RecordCount(), MAX_CVARS - CVAR_SERVER_RESERVE);
    // Shared variables are still set; the engine still registers into the reserve.
    EXPECT_EQ(Cvar_SetFromServer("srv_shared", "6"), shared);
    EXPECT_NE(Cvar_Get("srv_after_fill", "1", 0), nullptr);
}

TEST_F(CvarTest, ARestoredTableIsTheSavedOne) {
    cvar_record_t *held = Cvar_Get("restore_held", "d", CVAR_ARCHIVE);
    Cvar_ForceSet("restore_held", "saved");
    Cvar_Get("restore_latched", "1", CVAR_LATCH);
    int count = Cvar_RecordCount();
    // Taken once and restored three times below, so a restore must leave the saved table intact.
    Cvar_SaveTable();
    // Three rounds each far past what the table could hold together.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        Cvar_ForceSet("restore_held", "changed");
        // Written straight into the record, to show that flags are restored and not just values.
        held->flags |= CVAR_SYSTEMINFO;
        Cvar_UserSet("restore_latched", "2");   // latched until the next registration
        // If a restore left these behind, the second round would need 1200 new records, more than
        // the 1024 there are.
        for (int i = 0; i < 600; i++) Cvar_ForceSet(("restore_new" + std::to_string(i)).c_str(), "x");
        ASSERT_EQ(Cvar_RecordCount(), count + 600);
        Cvar_RestoreTable();
        EXPECT_EQ(Cvar_RecordCount(), count);
        EXPECT_EQ(Cvar_Find("restore_held"), held);   // the same record, holders keep it
        EXPECT_STREQ(held->string, "saved");
        EXPECT_STREQ(held->resetString, "d");
        EXPECT_EQ(held->flags, CVAR_ARCHIVE);
        EXPECT_EQ(Cvar_Find("restore_latched")->latchedString, nullptr);
        EXPECT_EQ(Cvar_IntegerValue("restore_latched"), 1);
        EXPECT_EQ(Cvar_Find("restore_new0"), nullptr);
        EXPECT_EQ(Cvar_Find("restore_new599"), nullptr);
    }
    static int listed;
    listed = 0;
    Cvar_ForEachName([](const char *) { listed++; });
    // The walk must agree with the count, so the list is restored along with the records. This
    // also needs a table with no records removed by cvar_restart.
    EXPECT_EQ(listed, count);
    Cvar_ForceSet("restore_after", "1");   // the table goes on from the saved count
    EXPECT_EQ(Cvar_RecordCount(), count + 1);
}
