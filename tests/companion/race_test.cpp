// Race timers, the records table and its file, the forced variables and the trigger relay.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

// Plays races through the harness by firing map triggers for players, moving the clocks and
// running frames, then checks timers, messages, console variables and the stored records file. The
// text below names five targets, and the fixture adds one trigger for each, in the same order.
// SetUp stops short of starting the game, so a test can first set files, variables and race modes
// and then call Start. The records table, the race states and the harness object h are globals
// that the game code and the tests share. Several tests also make the shutdown call and look at
// what it writes or restores.
const char *raceMap = "{ \"classname\" \"worldspawn\" }\n"
                      "{ \"classname\" \"target_startTimer\" \"targetname\" \"start\" }\n"
                      "{ \"classname\" \"target_checkpoint\" \"targetname\" \"check\" }\n"
                      "{ \"classname\" \"target_stopTimer\" \"targetname\" \"stop\" }\n"
                      "{ \"classname\" \"target_gravity\" \"targetname\" \"float\" }\n"
                      "{ \"classname\" \"target_kill2\" \"targetname\" \"lava\" }\n";

class Race : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
        h.entityText = raceMap;
        H_AddClient(0, "\\name\\Ann\\zr_name\\Racer");
        H_AddClient(1, "\\name\\Bob");
        // The order fixes the indexes that Fire takes: 0 start, 1 checkpoint, 2 stop, 3 gravity, 4
        // kill. A new target goes at the end, or the numbers in the tests shift.
        for (const char *t : {"start", "check", "stop", "float", "lava"}) {
            game_entity_t *trigger = H_AddEntity(300 + (int)triggers.size(), "trigger_multiple");
            trigger->target = (char *)t;
            triggers.push_back(trigger);
        }
    }
    // A failed assertion in here returns from this helper only, and the calling test goes on.
    void Start() {
        H_Result r = H_Catch([] { H_Start(); });
        ASSERT_FALSE(r.raised) << r.message;
    }
    // The main module's trigger firing its targets for a player.
    void Fire(int trigger, int player) { G_FireTargets(triggers[trigger], H_Ent(player)); }
    void SetRecords(std::initializer_list<std::pair<const char *, int>> rows) {
        g_recordCount = 0;
        for (auto &r : rows) {
            race_record_t *rec = &g_records[g_recordCount];
            rec->rank = g_recordCount + 1;
            rec->total = r.second;
            G_SplitTime(r.second, &rec->minutes, &rec->seconds, &rec->milliseconds);
            K_strncpyz(rec->name, r.first, sizeof(rec->name));
            g_recordCount++;
        }
    }
    // Writes the table as name:rank pairs, each followed by a space, so one string comparison
    // covers order, ranks and row count. Expected strings need the trailing space as well.
    std::string Names() {
        std::string s;
        for (int i = 0; i < g_recordCount; i++)
            s += std::string(g_records[i].name) + ":" + std::to_string(g_records[i].rank) + " ";
        return s;
    }
    std::vector<game_entity_t *> triggers;
};

TEST_F(Race, TimeSplitsIntoMinutesSecondsAndMilliseconds) {
    int m, s, ms;
    // 65432 = 1 * 60000 + 5 * 1000 + 432.
    G_SplitTime(65432, &m, &s, &ms);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(s, 5);
    EXPECT_EQ(ms, 432);
}

TEST_F(Race, StartCheckpointAndFinishTimeThePlayerWithTheEngineClock) {
    Start();
    Fire(0, 0);
    EXPECT_EQ(g_raceState[0], RACE_RUNNING);
    EXPECT_EQ(H_CountCommands(0, "cp \"GO GO GO !!!\""), 1);
    // The first firing also hooks the relay into the trigger's touch, which is what later lets
    // H_Touch fire the targets.
    EXPECT_EQ(triggers[0]->touch, MultiTriggerTouch);
    // The two clocks move by different amounts on purpose: a timer reading level time would show
    // 00:01:000 instead of 01:05:432.
    h.engineMsec += 65432;
    H_Level()->time += 1000;
    Fire(1, 0);
    EXPECT_EQ(H_CountCommands(0, "cp \"01:05:432\n\""), 1);
    Fire(2, 0);
    EXPECT_EQ(g_raceState[0], RACE_FINISHED);
    EXPECT_EQ(H_CountCommands(0, "cp \"Finish: 01:05:432\n\""), 1);
    // Goes to everyone, hence client -1, and uses zr_name, Racer, in place of the plain name Ann.
    // The record row is stored under the same name.
    EXPECT_EQ(H_CountCommands(-1, "print \"Time performed by Racer ^s: 01:05:432\n\""), 1);
    EXPECT_NE(h.log.find("Time performed by id 0 <Racer> : 01:05:432\n"), std::string::npos);
    ASSERT_EQ(g_recordCount, 1);
    EXPECT_STREQ(g_records[0].name, "Racer");
    EXPECT_EQ(g_records[0].total, 65432);
}

TEST_F(Race, InsertionKeepsTheTenBestWithOneRowPerName) {
    Start();
    struct step {
        const char *name;
        int total;
        // Zero-based row where the time was stored, or -1 when the table stays as it was. The rank
        // in the row is one higher.
        int position;
    };
    // P's 60000 goes in between 50000 and 65000 and P's old 70000 row disappears, so the table
    // still has three rows. In the last case the improving player is the tenth, so the old row
    // makes the room and nobody else drops out.
    struct {
        const char *what;
        std::vector<std::pair<const char *, int>> before;
        step add;
        const char *after;
    } cases[] = {
        {"first row", {}, {"A", 5000, 0}, "A:1 "},
        {"better own time replaces the older row",
         {{"X", 50000}, {"Y", 65000}, {"P", 70000}},
         {"P", 60000, 1},
         "X:1 P:2 Y:3 "},
        {"equal totals keep finishing order", {{"X", 60000}}, {"Y", 60000, 1}, "X:1 Y:2 "},
        {"a worse own time is not stored", {{"P", 50000}}, {"P", 60000, -1}, "P:1 "},
        {"worse than a full table",
         {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7}, {"h", 8}, {"i", 9}, {"j", 10}},
         {"k", 11, -1},
         "a:1 b:2 c:3 d:4 e:5 f:6 g:7 h:8 i:9 j:10 "},
        {"new best pushes the tenth out",
         {{"a", 2}, {"b", 3}, {"c", 4}, {"d", 5}, {"e", 6}, {"f", 7}, {"g", 8}, {"h", 9}, {"i", 10}, {"j", 11}},
         {"k", 1, 0},
         "k:1 a:2 b:3 c:4 d:5 e:6 f:7 g:8 h:9 i:10 "},
        {"the tenth improves to best",
         {{"a", 2}, {"b", 3}, {"c", 4}, {"d", 5}, {"e", 6}, {"f", 7}, {"g", 8}, {"h", 9}, {"i", 10}, {"j", 11}},
         {"j", 1, 0},
         "j:1 a:2 b:3 c:4 d:5 e:6 f:7 g:8 h:9 i:10 "},
    };
    for (auto &c : cases) {
        g_recordCount = 0;
        for (auto &r : c.before) {
            // The rows are filled without the split fields, so the cases rest on the order of the
            // totals.
            race_record_t *rec = &g_records[g_recordCount];
            rec->rank = g_recordCount + 1;
            rec->total = r.second;
            K_strncpyz(rec->name, r.first, sizeof(rec->name));
            g_recordCount++;
        }
        int m, s, ms;
        G_SplitTime(c.add.total, &m, &s, &ms);
        // The new time goes in as minutes, seconds and milliseconds, so it is split first; 60000
        // becomes 1, 0, 0.
        EXPECT_EQ(G_InsertRecord(c.add.name, m, s, ms), c.add.position) << c.what;
        EXPECT_EQ(Names(), c.after) << c.what;
    }
}

TEST_F(Race, RecordsFileParsingStaysInsideEveryLine) {
    // The short last line breaks off inside the seconds: 01 minute still counts as 60000, the lone
    // 0 adds nothing and the name is empty. Unreadable digits count as 0 while the name is kept. A
    // line without a colon also hides the good line after it, so just Ann's row is left.
    struct {
        const char *what;
        const char *text;
        int rows;
        int lastTotal;
        const char *lastName;
    } cases[] = {
        {"CR LF", "01. 00:10:500 Ann\r\n02. 01:00:000 Bob\r\n", 2, 60000, "Bob"},
        {"LF only", "01. 00:10:500 Ann\n02. 01:00:000 Bob\n", 2, 60000, "Bob"},
        {"empty", "", 0, 0, ""},
        {"no final line break", "01. 00:10:500 Ann", 1, 10500, "Ann"},
        {"short last line", "01. 00:10:500 Ann\n02. 01:0", 2, 60000, ""},
        {"line without a colon ends the table", "01. 00:10:500 Ann\ngarbage\n03. 00:11:000 Cy\n", 1, 10500, "Ann"},
        {"wrong numbers", "xx. ab:cd:efg Zed\n", 1, 0, "Zed"},
        {"more than ten lines",
         "01. 00:00:001 a\n02. 00:00:002 b\n03. 00:00:003 c\n04. 00:00:004 d\n05. 00:00:005 e\n"
         "06. 00:00:006 f\n07. 00:00:007 g\n08. 00:00:008 h\n09. 00:00:009 i\n10. 00:00:010 j\n"
         "11. 00:00:011 k\n",
         10, 10, "j"},
    };
    for (auto &c : cases) {
        race_record_t rows[MAX_RACE_RECORDS];
        int n = G_ParseRecords(c.text, rows, MAX_RACE_RECORDS);
        EXPECT_EQ(n, c.rows) << c.what;
        // An empty table has no last row, and rows[n - 1] would lie before the array.
        if (n) {
            EXPECT_EQ(rows[n - 1].total, c.lastTotal) << c.what;
            EXPECT_STREQ(rows[n - 1].name, c.lastName) << c.what;
        }
    }
    std::string longLine = "01. 00:10:500 " + std::string(2000, 'n');
    race_record_t rows[MAX_RACE_RECORDS];
    ASSERT_EQ(G_ParseRecords(longLine.c_str(), rows, MAX_RACE_RECORDS), 1);
    // The name of 2000 letters is cut to 511, with the terminator as the 512th character.
    EXPECT_EQ(strlen(rows[0].name), 511u);
}

TEST_F(Race, RecordsSurviveAShutdownAndTheNextStartUp) {
    h.files["maps/racemap.rec"] = "01. 00:10:500 Ann\n02. 01:00:000 Bob\n";
    Start();
    ASSERT_EQ(g_recordCount, 2);
    H_Call(1, 0);
    // The file went in with bare line feeds and comes back with CR LF, which shows that it was
    // written anew from the table and not just left in place.
    EXPECT_EQ(h.files["maps/racemap.rec"], "01. 00:10:500 Ann\r\n02. 01:00:000 Bob\r\n");
    EXPECT_NE(h.prints.find("High scores was writed!\n"), std::string::npos);
}

TEST_F(Race, AFailedStartUpLeavesTheRecordsFileAlone) {
    h.files["maps/racemap.rec"] = "01. 00:10:500 Ann\r\n";
    // Pointing the client array at the second client makes start-up raise an error before it has
    // read the records.
    H_Level()->clients = H_Client(1);
    H_Result r = H_Catch([] { H_Start(); });
    ASSERT_TRUE(r.raised);
    // Shutdown still runs after the failed start. Writing the table at this point would replace
    // Ann's row with whatever the table holds.
    H_Call(1, 0);
    EXPECT_EQ(h.files["maps/racemap.rec"], "01. 00:10:500 Ann\r\n");
    EXPECT_NE(h.prints.find("High scores was writed!\n"), std::string::npos);
}

TEST_F(Race, AFailedStartUpAfterAGoodOneLeavesTheRecordsFileAlone) {
    // The library kept loaded from one level to the next: the table of the level that ended
    // is not written over a file the failed start-up never read.
    h.files["maps/racemap.rec"] = "01. 00:10:500 Ann\r\n";
    Start();
    H_Call(1, 0);
    // A different row takes the place of Ann's between the two levels, so a write from the old
    // table would show up as Ann coming back.
    h.files["maps/racemap.rec"] = "01. 00:09:000 Cy\r\n";
    H_Level()->clients = H_Client(1);
    H_Result r = H_Catch([] { H_Start(); });
    ASSERT_TRUE(r.raised);
    H_Call(1, 0);
    EXPECT_EQ(h.files["maps/racemap.rec"], "01. 00:09:000 Cy\r\n");
}

TEST_F(Race, AFileThatCannotBeWrittenIsReportedAndShutdownStillSaysSo) {
    Start();
    h.failWriteOpen = true;
    H_Call(1, 0);
    // The closing message follows the warning even when the write fails, so it is no proof that a
    // file was written.
    EXPECT_NE(h.prints.find("WARNING: could not write maps/racemap.rec"), std::string::npos);
    EXPECT_NE(h.prints.find("High scores was writed!\n"), std::string::npos);
}

TEST_F(Race, TheRaceEndsWhenEveryCountedPlayerFinishedAndAnnouncesThreeSecondsLater) {
    h.cvars["timelimit"] = "15";
    // Without this the race would go on waiting for Bob, who never starts.
    H_Client(1)->raceMode = RACE_MODE_EXCLUDED;   // Bob does not count
    Start();
    Fire(0, 0);
    h.engineMsec += 30000;
    Fire(2, 0);
    H_Frame();
    // The frame after the last finish forces the limit, puts the player back to idle and writes
    // the file, all before the results are announced.
    EXPECT_EQ(h.cvars["timelimit"], "0.001");
    EXPECT_EQ(g_raceState[0], RACE_IDLE);
    EXPECT_EQ(h.files["maps/racemap.rec"], "01. 00:30:000 Racer\r\n");
    // 60 frames of 50 ms make up the three seconds.
    for (int i = 0; i < 60; i++) H_Frame();
    EXPECT_EQ(H_CountCommands(-1, "Top 10 results"), 1);
    EXPECT_EQ(H_CountCommands(-1, "print \"1. 00:30:000 Racer^s\n\""), 1);
    ASSERT_EQ(h.consoleCommands.size(), 1u);
    EXPECT_EQ(h.consoleCommands[0].second, "motd all maps/racemap.rec\n");
    EXPECT_EQ(h.consoleCommands[0].first, 0);
    // The operator's own limit comes back, not "0".
    EXPECT_EQ(h.cvars["timelimit"], "15");
}

// With nobody to count, "everyone has finished" would hold trivially. The race end must ask for at
// least one counted player, or the file would be written here.
TEST_F(Race, NoCountedPlayerMeansNoRaceEnd) {
    H_Client(0)->raceMode = RACE_MODE_EXCLUDED;
    H_Client(1)->raceMode = RACE_MODE_EXCLUDED;
    Start();
    Fire(0, 0);
    Fire(2, 0);
    for (int i = 0; i < 10; i++) H_Frame();
    EXPECT_TRUE(h.files.find("maps/racemap.rec") == h.files.end());
}

TEST_F(Race, AMapChangeInsideTheForcingWindowsRestoresTheOperatorsValues) {
    h.cvars["timelimit"] = "20";
    h.cvars["g_gravity"] = "600";
    H_Client(1)->raceMode = RACE_MODE_EXCLUDED;
    Start();
    // Both variables are forced at the same moment, and shutdown comes before either window has
    // run out. Without the restore there, the next map would start with gravity 0 and a limit of
    // 0.001.
    Fire(3, 0);
    EXPECT_EQ(h.cvars["g_gravity"], "0");
    Fire(0, 0);
    Fire(2, 0);
    H_Frame();
    EXPECT_EQ(h.cvars["timelimit"], "0.001");
    H_Call(1, 0);
    EXPECT_EQ(h.cvars["timelimit"], "20");
    EXPECT_EQ(h.cvars["g_gravity"], "600");
}

TEST_F(Race, LowGravityComesBackToTheOperatorsValue) {
    h.cvars["g_gravity"] = "650";
    Start();
    Fire(3, 0);
    // The second firing finds gravity already at 0. If it saved that as the value to restore,
    // gravity would stay at 0 for good.
    Fire(3, 0);
    EXPECT_EQ(h.cvars["g_gravity"], "0");
    // 13 steps of 50 ms let 650 ms pass, by which time the value must be back. That it equals the
    // gravity of 650 is a coincidence.
    for (int i = 0; i < 13; i++) {
        H_Advance(50);
        H_RunThinks();
    }
    EXPECT_EQ(h.cvars["g_gravity"], "650");
}

TEST_F(Race, StandingInARelayTriggerCentrePrintsOnceUntilThePlayerLeaves) {
    Start();
    Fire(0, 0);
    // Touches one frame apart count as a single stay. The timer keeps restarting quietly, and the
    // message is not sent again.
    for (int i = 0; i < 20; i++) {
        H_Frame();
        H_Touch(triggers[0], H_Ent(0));
    }
    EXPECT_EQ(g_raceState[0], RACE_RUNNING);
    EXPECT_EQ(H_CountCommands(0, "GO GO GO"), 1);
    // out of the trigger for two frames (100 ms), then through it again: a new start
    H_Frame();
    H_Frame();
    H_Touch(triggers[0], H_Ent(0));
    EXPECT_EQ(H_CountCommands(0, "GO GO GO"), 2);
    // another target in between ends the stay too
    H_Frame();
    Fire(1, 0);
    H_Touch(triggers[0], H_Ent(0));
    EXPECT_EQ(H_CountCommands(0, "GO GO GO"), 3);
}

TEST_F(Race, RelayFiresForPlayersOnlyAndEveryTouch) {
    Start();
    Fire(0, 0);
    game_entity_t *missile = H_AddEntity(400, "rocket");
    int before = h.engineMsec;
    // A cleared timestamp makes a start by the missile visible, since the start target writes the
    // engine clock there.
    H_Ent(0)->timestamp = 0;
    H_Touch(triggers[0], missile);
    EXPECT_EQ(H_Ent(0)->timestamp, 0);
    for (int i = 0; i < 3; i++) {
        // The clock moves by 1 ms per touch and the timestamp follows it, so the relay has no
        // waiting time between firings. A player standing in the start zone is therefore timed
        // from the last touch.
        h.engineMsec = before + i;
        H_Touch(triggers[0], H_Ent(0));
        EXPECT_EQ(H_Ent(0)->timestamp, before + i);
    }
}

TEST_F(Race, TargetsIgnoreAnActivatorWithoutClient) {
    Start();
    game_entity_t *thing = H_AddEntity(400, "func_door");
    Fire(0, 0);
    // The hooked touch serves as the probe: a target that accepted the door as activator would set
    // it again.
    triggers[2]->touch = nullptr;
    G_FireTargets(triggers[2], thing);
    EXPECT_EQ(triggers[2]->touch, nullptr);
}

TEST_F(Race, ANewClientDoesNotInheritTheSlotsRaceState) {
    Start();
    Fire(0, 0);
    EXPECT_EQ(g_raceState[0], RACE_RUNNING);
    // The player in slot 0 leaves in the middle of a race and a new client then connects to the
    // same slot. A state left at running would give the newcomer a timer that was never started.
    H_Call(5, 0);
    H_Call(2, 0, 1, 0);
    EXPECT_EQ(g_raceState[0], RACE_IDLE);
}

TEST_F(Race, ControlCharactersInNamesCannotForgeRowsOrLogLines) {
    // If the line break were kept, the rest of the name would read as a row of its own with a time
    // of one millisecond.
    h.userinfo[0] = "\\name\\Ann\\zr_name\\evil\r\n01. 00:00:001 forged";
    H_Client(1)->raceMode = RACE_MODE_EXCLUDED;
    Start();
    Fire(0, 0);
    h.engineMsec += 1000;
    Fire(2, 0);
    H_Frame();
    race_record_t rows[MAX_RACE_RECORDS];
    // One row means that the name stayed on its line in the file.
    EXPECT_EQ(G_ParseRecords(h.files["maps/racemap.rec"].c_str(), rows, MAX_RACE_RECORDS), 1);
    EXPECT_EQ(h.log.find("\n01. 00:00:001"), std::string::npos);
    // The two control characters are dropped and nothing takes their place, so the parts run
    // together as evil01.
    EXPECT_NE(h.log.find("<evil01. 00:00:001 forged>"), std::string::npos);
}

TEST_F(Race, AMapNameThatWouldChainCommandsIsNotAnnounced) {
    // A semicolon separates console commands, so a motd line built from this name would also run
    // quit.
    h.cvars["mapname"] = "x;quit";
    H_Client(1)->raceMode = RACE_MODE_EXCLUDED;
    Start();
    Fire(0, 0);
    Fire(2, 0);
    // 70 frames are 3500 ms, past the three-second delay. The results still reach the players;
    // just the console command is left out.
    for (int i = 0; i < 70; i++) H_Frame();
    EXPECT_EQ(H_CountCommands(-1, "Top 10 results"), 1);
    EXPECT_TRUE(h.consoleCommands.empty());
}

TEST_F(Race, TheKillZoneKillsTheActivator) {
    Start();
    int died = 0;
    // The lambda has no capture, so it reaches the local through a static pointer, which is set
    // anew on each run.
    static int *diedAt;
    diedAt = &died;
    H_Ent(0)->die = [](game_entity_t *, game_entity_t *, game_entity_t *, int, int mod) { *diedAt = mod; };
    Fire(4, 0);
    EXPECT_LE(H_Ent(0)->health, 0);
    // died holds the means of death passed to the die callback, so this checks both that the
    // callback ran and which cause it was given.
    EXPECT_EQ(died, MOD_TARGET_LASER);
    EXPECT_EQ(H_CountCommands(0, "cp \"Don't touch it!\""), 1);
}

}   // namespace
