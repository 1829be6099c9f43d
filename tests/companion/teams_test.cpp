// Team rules: taking, capturing, dropping and returning flags, the frag bonuses around
// flag carriers, team prints, the flag status configstring and team spawn spots.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

// The value handed out as the next random number. It is a global read by a plain function, so
// tests can steer which spawn spot is chosen.
int g_nextRandom;
int FixedRandom(void) { return g_nextRandom; }

// The tests drive the flag rules by touching flags, dealing damage or calling a rule directly on
// one small map. Results show up in the players' scores and awards, in the flag status string, in
// broadcast prints and in short-lived sound entities. Fresh rebuilds the whole map, so a test with
// several rows calls it again for each row that must not inherit state.
class Teams : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        Fresh();
    }
    // A capture-the-flag map: red base at x = 0, blue base at x = 2000, Ann and Bob red,
    // Cy blue.
    void Fresh() {
        H_Reset(8);
        // Set before the start, so the level comes up as a flag game.
        h.cvars["g_gametype"] = "4";
        H_Start();
        G_SetRandomSource(FixedRandom);
        g_nextRandom = 0;
        redFlag = Flag(200, 34, 0);
        blueFlag = Flag(201, 35, 2000);
        Player(0, "Ann", TEAM_RED, 100);
        Player(1, "Bob", TEAM_RED, 300);
        Player(2, "Cy", TEAM_BLUE, 1900);
        // Drops the messages and the status from the setup, so the tests count only what they
        // cause.
        h.serverCommands.clear();
        h.configstrings.erase(CS_FLAGSTATUS);
    }
    // Builds a flag by hand from a row of bg_itemlist, 34 for red and 35 for blue. The model index
    // must be the row, and linking comes last because it uses the origin and the bounds set before
    // it.
    game_entity_t *Flag(int n, int row, float x) {
        const float at[3] = {x, 0, 0};
        game_entity_t *f = H_AddEntity(n, bg_itemlist[row].classname, at);
        f->s.eType = ET_ITEM;
        f->s.modelindex = row;
        f->item = &bg_itemlist[row];
        f->touch = ItemTouch;
        f->r.contents = CONTENTS_TRIGGER;
        VectorSet(f->r.mins, -15, -15, -15);
        VectorSet(f->r.maxs, 15, 15, 15);
        H_Link(f);
        return f;
    }
    // Both copies of the team are set, in the session and in the persistant array; the record is
    // returned for further changes.
    game_client_t *Player(int n, const char *name, int team, float x) {
        std::string info = std::string("\\name\\") + name;
        const float origin[3] = {x, 0, 0};
        H_AddClient(n, info.c_str(), origin);
        game_client_t *c = H_Client(n);
        K_strncpyz(c->netname, name, sizeof(c->netname));
        c->sessionTeam = team;
        c->ps.persistant[PERS_TEAM] = team;
        return c;
    }
    // The parameters of the team sounds made since the last call, in slot order.
    std::vector<int> TeamSounds() {
        std::vector<int> parms;
        for (int i = 0; i < H_Level()->num_entities; i++) {
            game_entity_t *e = H_Ent(i);
            // A team sound is an entity whose type is the event number added to ET_EVENTS.
            if (!e->inuse || e->s.eType != (int)ET_EVENTS + (int)EV_GLOBAL_TEAM_SOUND) continue;
            EXPECT_EQ(e->r.svFlags & SVF_ALWAYSSENT, SVF_ALWAYSSENT);
            parms.push_back(e->s.eventParm);
            // Freed once read, so the next call sees only newer sounds. Call this and ignore the
            // result to discard the sounds of a preparing step.
            G_ReleaseEntity(e);
        }
        return parms;
    }
    // A taken flag must be unsent, undrawn and without contents; missing any one of these would
    // leave it visible or open to touch.
    bool Hidden(game_entity_t *f) { return (f->r.svFlags & SVF_HIDDEN) && (f->s.eFlags & EF_NODRAW) && !f->r.contents; }
    int Score(int n) { return H_Client(n)->ps.persistant[PERS_SCORE]; }
    game_entity_t *redFlag, *blueFlag;
};

TEST_F(Teams, TakingTheEnemyFlagCarriesItAndHidesTheFlag) {
    H_Touch(blueFlag, H_Ent(0));
    // The largest int, so the flag does not run out like a timed powerup.
    EXPECT_EQ(H_Client(0)->ps.powerups[PW_BLUEFLAG], 0x7FFFFFFF);
    // The first character stands for red's flag, the second for blue's: red at home, blue taken.
    EXPECT_EQ(h.configstrings[CS_FLAGSTATUS], "01");
    EXPECT_EQ(H_CountCommands(-1, "print \"Ann^7 got the BLUE flag!\n\""), 1);
    EXPECT_EQ(TeamSounds(), std::vector<int>{4});
    EXPECT_TRUE(Hidden(blueFlag));
    EXPECT_EQ(blueFlag->think, nullptr);   // it comes back only through the flag rules
    EXPECT_EQ(H_Client(0)->ps.externalEvent & 0xFF, EV_ITEM_PICKUP);
    // Taking the flag earns nothing by itself; the points come with the capture.
    EXPECT_EQ(Score(0), 0);
    // A team mate without the enemy flag gets nothing from the own flag at its base.
    H_Client(1)->ps.powerups[PW_BLUEFLAG] = 0;
    H_Touch(redFlag, H_Ent(1));
    EXPECT_FALSE(Hidden(redFlag));
    EXPECT_EQ(H_CountCommands(-1, "captured"), 0);
}

// Red's capture adds one to the team score and five to the player's. From 3:3 red takes the lead
// at 4:3 (sound 10), from 2:3 it draws level (12), from 4:3 it extends its lead (8). The capture
// sound 0 follows in the next slot.
TEST_F(Teams, ACaptureScoresFiveAndAnnouncesTheNewStanding) {
    struct {
        int red, blue, sound;
    } cases[] = {{3, 3, 10}, {2, 3, 12}, {4, 3, 8}};
    for (auto &c : cases) {
        Fresh();
        H_Level()->teamScores[TEAM_RED] = c.red;
        H_Level()->teamScores[TEAM_BLUE] = c.blue;
        H_Touch(blueFlag, H_Ent(0));
        // Throws away the sound of the take, which would otherwise head the list checked below.
        TeamSounds();
        H_Touch(redFlag, H_Ent(0));
        game_client_t *ann = H_Client(0);
        EXPECT_EQ(H_Level()->teamScores[TEAM_RED], c.red + 1);
        EXPECT_EQ(H_Level()->teamScores[TEAM_BLUE], c.blue);
        EXPECT_EQ(TeamSounds(), (std::vector<int>{c.sound, 0})) << c.red << ":" << c.blue;
        EXPECT_EQ(Score(0), 5);
        EXPECT_EQ(ann->ps.powerups[PW_BLUEFLAG], 0);
        EXPECT_EQ(ann->captures, 1);
        EXPECT_EQ(ann->ps.persistant[PERS_CAPTURES], 1);
        EXPECT_EQ(ann->ps.eFlags & EF_AWARDS, EF_AWARD_CAPTURE);
        EXPECT_EQ(ann->rewardTime, H_Level()->time + 2000);
        EXPECT_EQ(H_CountCommands(-1, "print \"Ann^7 captured the BLUE flag!\n\""), 1);
        // Both flags are back at their bases.
        EXPECT_EQ(h.configstrings[CS_FLAGSTATUS], "00");
        EXPECT_FALSE(Hidden(blueFlag));
        EXPECT_FALSE(Hidden(redFlag));
        EXPECT_TRUE(H_Ent(0)->flags & FL_FORCE_GESTURE);
        EXPECT_TRUE(H_Ent(1)->flags & FL_FORCE_GESTURE);
        EXPECT_FALSE(H_Ent(2)->flags & FL_FORCE_GESTURE);
    }
}

// A return or a carrier frag counts if it is less than ten seconds old: 5000 ms ago pays 1 for the
// return and 2 for the frag, exactly 10000 ms ago pays nothing. Both helpers get an assist award
// and the capturer counts two assists.
TEST_F(Teams, TeamMatesWhoReturnedTheFlagOrFraggedTheCarrierShareTheCapture) {
    int now = H_Level()->time;
    H_Client(1)->lastreturnedflag = (float)(now - 5000);
    Player(3, "Dan", TEAM_RED, 500)->lastfraggedcarrier = (float)(now - 5000);
    Player(4, "Eve", TEAM_RED, 600)->lastreturnedflag = (float)(now - 10000);
    // The capture must overwrite the hurt-carrier time of the losing side with -5, so any other
    // value will do here.
    H_Client(2)->lasthurtcarrier = 1234;
    // The flag is given directly, which skips the take and its messages.
    H_Client(0)->ps.powerups[PW_BLUEFLAG] = 0x7FFFFFFF;
    H_Touch(redFlag, H_Ent(0));
    EXPECT_EQ(Score(1), 1);
    EXPECT_EQ(Score(3), 2);
    EXPECT_EQ(Score(4), 0);
    EXPECT_EQ(H_Client(0)->assists, 2);
    for (int n : {1, 3}) {
        EXPECT_EQ(H_Client(n)->ps.persistant[PERS_ASSIST_COUNT], 1) << n;
        EXPECT_EQ(H_Client(n)->ps.eFlags & EF_AWARDS, EF_AWARD_ASSIST) << n;
    }
    EXPECT_EQ(H_Client(4)->ps.eFlags & EF_AWARDS, 0);
    EXPECT_EQ(H_Client(2)->lasthurtcarrier, -5);
}

// Also shows the status digits: 1 for taken, 2 for dropped and 0 for home.
TEST_F(Teams, ADroppedFlagNobodyTouchesGoesHomeSilentlyAfterThirtySeconds) {
    H_Touch(redFlag, H_Ent(2));
    EXPECT_EQ(h.configstrings[CS_FLAGSTATUS], "10");
    TeamSounds();
    const float at[3] = {900, 0, 0}, velocity[3] = {0, 0, 0};
    game_entity_t *dropped = G_LaunchItemEntity(&bg_itemlist[34], at, velocity);
    // Launching the item does not take the flag from its carrier, so the test does.
    H_Client(2)->ps.powerups[PW_REDFLAG] = 0;
    EXPECT_EQ(h.configstrings[CS_FLAGSTATUS], "20");
    EXPECT_EQ(dropped->think, DroppedFlagThink);
    EXPECT_EQ(dropped->nextthink, H_Level()->time + 30000);
    // Cleared so that an empty list at the end proves the silent return.
    h.serverCommands.clear();
    // One millisecond short of the deadline the flag must still lie there.
    H_Level()->time += 29999;
    H_RunThinks();
    EXPECT_TRUE(dropped->inuse);
    H_Level()->time += 1;
    H_RunThinks();
    EXPECT_FALSE(dropped->inuse);
    EXPECT_FALSE(Hidden(redFlag));
    EXPECT_EQ(h.configstrings[CS_FLAGSTATUS], "00");
    EXPECT_EQ(TeamSounds(), std::vector<int>{3});
    EXPECT_TRUE(h.serverCommands.empty());
}

// The same touch has two meanings. A red player sends the dropped red flag home and earns 1 point,
// while a player of the other side picks a dropped flag up and carries it.
TEST_F(Teams, TouchingTheOwnDroppedFlagReturnsIt) {
    H_Touch(redFlag, H_Ent(2));
    const float at[3] = {900, 0, 0}, velocity[3] = {0, 0, 0};
    game_entity_t *dropped = G_LaunchItemEntity(&bg_itemlist[34], at, velocity);
    TeamSounds();
    H_Touch(dropped, H_Ent(1));
    EXPECT_EQ(H_CountCommands(-1, "print \"Bob^7 returned the RED flag!\n\""), 1);
    EXPECT_EQ(Score(1), 1);
    EXPECT_EQ(H_Client(1)->flagrecovery, 1);
    EXPECT_EQ(H_Client(1)->lastreturnedflag, (float)H_Level()->time);
    // The dropped flag is a separate entity and is freed; the hidden one at the base is shown
    // again.
    EXPECT_FALSE(dropped->inuse);
    EXPECT_FALSE(Hidden(redFlag));
    EXPECT_EQ(TeamSounds(), std::vector<int>{3});
    EXPECT_EQ(h.configstrings[CS_FLAGSTATUS], "00");
    // The enemy picks a dropped flag up again.
    dropped = G_LaunchItemEntity(&bg_itemlist[35], at, velocity);
    H_Touch(dropped, H_Ent(0));
    EXPECT_EQ(H_Client(0)->ps.powerups[PW_BLUEFLAG], 0x7FFFFFFF);
}

// Red's Bob had hurt the carrier, and with the carrier gone his time is reset. Cy's own time
// belongs to the other team and stays at 7777.
TEST_F(Teams, FraggingTheEnemyCarrierPaysTwoAndClearsTheHurtCarrierTimes) {
    H_Client(2)->ps.powerups[PW_REDFLAG] = 0x7FFFFFFF;   // Cy runs off with red's flag
    H_Client(1)->lasthurtcarrier = 7777;
    H_Client(2)->lasthurtcarrier = 7777;
    // The damage code kills through this callback, and the death is what scores the frag and drops
    // the flag.
    H_Ent(2)->die = PlayerKilled;
    G_InflictDamage(H_Ent(2), H_Ent(0), H_Ent(0), nullptr, nullptr, 500, 0, 3);
    // 1 for the kill plus 2 for the carrier.
    EXPECT_EQ(Score(0), 3);   // the kill and the bonus
    EXPECT_EQ(H_Client(0)->fragcarrier, 1);
    EXPECT_EQ(H_Client(0)->lastfraggedcarrier, (float)H_Level()->time);
    EXPECT_EQ(H_Client(1)->lasthurtcarrier, 0);
    EXPECT_EQ(H_Client(2)->lasthurtcarrier, 7777);
    EXPECT_EQ(H_CountCommands(-1, "print \"Ann^7 fragged BLUE's flag carrier!\n\""), 1);
    // The flag fell where Cy died.
    EXPECT_EQ(h.configstrings[CS_FLAGSTATUS], "20");
}

// Rows differ in how recently the victim hurt our carrier and in what lay near the victim. A hurt
// 3000 ms ago pays 2, one 9000 ms ago nothing; being near the flag or the carrier pays 1 and needs
// sight. In the last row the flag is moved to -5000 so that only the carrier can count.
TEST_F(Teams, DefendingTheCarrierAndTheBase) {
    // Read once before the loop, so the rows rely on Fresh starting at the same level time each
    // time.
    int now = H_Level()->time;
    struct {
        const char *what;
        float victimHurtCarrier;   // ms before now, 0 never
        float victimX, flagX;
        int pvs;
        bool carrierNear;
        int bonus, baseDefences, carrierDefences;
    } cases[] = {
        {"the victim hurt our carrier moments ago", 3000, 1900, 0, 1, false, 2, 0, 1},
        {"too long ago, away from everything", 9000, 1900, 0, 1, false, 0, 0, 0},
        {"near our flag", 0, 500, 0, 1, false, 1, 1, 0},
        {"near our flag but out of sight", 0, 500, 0, 0, false, 0, 0, 0},
        {"near our carrier", 0, 1900, -5000, 1, true, 1, 0, 1},
    };
    for (auto &c : cases) {
        Fresh();
        // Static, so that the visibility callback can read it without a capture.
        static int pvs;
        pvs = c.pvs;
        h.inPVS = [](const float *, const float *) { return pvs; };
        VectorSet(redFlag->r.currentOrigin, c.flagX, 0, 0);
        H_Ent(2)->r.currentOrigin[0] = c.victimX;
        // Nothing lies near the attacker, so a bonus can only come from where the victim stood.
        H_Ent(0)->r.currentOrigin[0] = c.victimX + 3000;   // the attacker far from all
        if (c.victimHurtCarrier) H_Client(2)->lasthurtcarrier = (float)(now - c.victimHurtCarrier);
        if (c.carrierNear) {
            H_Client(1)->ps.powerups[PW_BLUEFLAG] = 0x7FFFFFFF;
            // 100 units from the victim, well within reach.
            H_Ent(1)->r.currentOrigin[0] = c.victimX + 100;
        }
        // Called without a kill, so the score holds the bonus alone.
        G_TeamKillBonuses(H_Ent(2), H_Ent(0), H_Ent(0));
        EXPECT_EQ(Score(0), c.bonus) << c.what;
        EXPECT_EQ(H_Client(0)->basedefense, c.baseDefences) << c.what;
        EXPECT_EQ(H_Client(0)->carrierdefense, c.carrierDefences) << c.what;
        if (c.bonus) {
            EXPECT_EQ(H_Client(0)->ps.persistant[PERS_DEFEND_COUNT], 1) << c.what;
            EXPECT_EQ(H_Client(0)->ps.eFlags & EF_AWARDS, EF_AWARD_DEFEND) << c.what;
        }
        if (c.victimHurtCarrier == 3000) {
            // The time is used up by the bonus and cannot pay a second time.
            EXPECT_EQ(H_Client(2)->lasthurtcarrier, 0) << c.what;
        }
    }
}

TEST_F(Teams, HurtingTheCarrierIsNotedForItsDefenders) {
    H_Client(0)->ps.powerups[PW_BLUEFLAG] = 0x7FFFFFFF;
    // Moves the clock off its starting value, so the noted time must come from this hit.
    H_Level()->time += 1234;
    G_InflictDamage(H_Ent(0), H_Ent(2), H_Ent(2), nullptr, nullptr, 10, 0, 3);
    EXPECT_EQ(H_Client(2)->lasthurtcarrier, (float)H_Level()->time);
    // A team mate's hurt is not noted.
    G_InflictDamage(H_Ent(0), H_Ent(1), H_Ent(1), nullptr, nullptr, 10, DAMAGE_NO_PROTECTION, 3);
    EXPECT_EQ(H_Client(1)->lasthurtcarrier, 0);
}

// The limit holds only while red's flag is out too. The second take comes 5000 ms after the first
// and is silent; the third comes 10001 ms after it and is heard again.
TEST_F(Teams, TakeSoundsRepeatAtMostEveryTenSecondsWhileTheOtherFlagIsOut) {
    G_SetFlagStatus(TEAM_RED, 1);
    Team_TakeFlagSound(blueFlag, TEAM_BLUE);
    H_Level()->time += 5000;
    Team_TakeFlagSound(blueFlag, TEAM_BLUE);
    EXPECT_EQ(TeamSounds(), std::vector<int>{4});
    H_Level()->time += 5001;
    Team_TakeFlagSound(blueFlag, TEAM_BLUE);
    EXPECT_EQ(TeamSounds(), std::vector<int>{4});
    // With the other flag at home every take is heard.
    G_SetFlagStatus(TEAM_RED, 0);
    Team_TakeFlagSound(blueFlag, TEAM_BLUE);
    EXPECT_EQ(TeamSounds(), std::vector<int>{4});
    // A missing flag entity only causes a warning.
    Team_TakeFlagSound(nullptr, TEAM_BLUE);
    EXPECT_NE(h.prints.find("Warning:  NULL passed to Team_TakeFlagSound\n"), std::string::npos);
}

// The rows build on each other. Red dropped gives "20", blue taken then "21", red home then "01".
// Status 4 is written as 2 in game type 4, while game type 5 has a single flag and writes the
// number as it is.
TEST_F(Teams, FlagStatusTextPerGameType) {
    struct {
        int gametype, team, status;
        const char *text;
    } cases[] = {{4, TEAM_RED, 4, "20"},
                 {4, TEAM_BLUE, 1, "21"},
                 {4, TEAM_RED, 0, "01"},
                 {5, TEAM_FREE, 4, "4"},
                 {5, TEAM_FREE, 1, "1"}};
    for (auto &c : cases) {
        H_SetCopy(g_gametype, std::to_string(c.gametype).c_str());
        G_SetFlagStatus(c.team, c.status);
        EXPECT_EQ(h.configstrings[CS_FLAGSTATUS], c.text) << c.gametype << " " << c.team << " " << c.status;
    }
    // An unchanged status or a team without a flag writes nothing.
    h.configstrings.erase(CS_FLAGSTATUS);
    // The last row left this status at 1, so setting it again must not write.
    G_SetFlagStatus(TEAM_FREE, 1);
    G_SetFlagStatus(TEAM_SPECTATOR, 2);
    EXPECT_EQ(h.configstrings.count(CS_FLAGSTATUS), 0u);
}

// An unknown team number falls back to FREE. The same-team test needs two clients and a team game:
// a flag entity fails it, and so do two red players in game type 0.
TEST_F(Teams, LabelsAndTheSameTeamTest) {
    EXPECT_STREQ(G_TeamLabel(TEAM_RED), "RED");
    EXPECT_STREQ(G_TeamLabel(TEAM_BLUE), "BLUE");
    EXPECT_STREQ(G_TeamLabel(TEAM_SPECTATOR), "SPECTATOR");
    EXPECT_STREQ(G_TeamLabel(TEAM_FREE), "FREE");
    EXPECT_STREQ(G_TeamLabel(9), "FREE");
    EXPECT_TRUE(G_SameTeam(H_Ent(0), H_Ent(1)));
    EXPECT_FALSE(G_SameTeam(H_Ent(0), H_Ent(2)));
    EXPECT_FALSE(G_SameTeam(H_Ent(0), redFlag));
    H_SetCopy(g_gametype, "0");
    EXPECT_FALSE(G_SameTeam(H_Ent(0), H_Ent(1)));
}

// A double quote inside the text would end the command's argument early, so it becomes a single
// one. An overlong text is cut to keep the command under 1024 characters, with its closing quote
// still in place.
TEST_F(Teams, PrintsTurnQuotesAndAreCutInsteadOfEndingTheMap) {
    PrintMsg(H_Ent(1), "say \"%s\"\n", "hi");
    EXPECT_EQ(H_CountCommands(1, "print \"say 'hi'\n\""), 1);
    std::string longName(1100, 'x');
    H_Result r = H_Catch([&] { PrintMsg(nullptr, "%s^7 got the flag\n", longName.c_str()); });
    EXPECT_FALSE(r.raised) << r.message;
    ASSERT_FALSE(h.serverCommands.empty());
    const std::string &sent = h.serverCommands.back().second;
    EXPECT_EQ(h.serverCommands.back().first, -1);
    EXPECT_LT(sent.size(), 1024u);
    EXPECT_EQ(sent.compare(0, 7, "print \""), 0);
    EXPECT_EQ(sent.back(), '"');
}

TEST_F(Teams, TeamSpawnSpotsByTeamAndTeamState) {
    // The y of 5000 keeps the spots clear of the players and flags, which stand at y = 0.
    auto spot = [](int n, const char *cls, float x) {
        const float at[3] = {x, 5000, 0};
        return H_AddEntity(n, cls, at);
    };
    spot(300, "team_CTF_redplayer", 10);
    spot(301, "team_CTF_redplayer", 20);
    spot(302, "team_CTF_redspawn", 300);
    spot(303, "team_CTF_redspawn", 400);
    spot(304, "team_CTF_redspawn", 500);
    spot(305, "info_player_deathmatch", 60);
    vec3_t origin, angles;
    // State 0 uses the redplayer spots; with random value 0 the first one wins. The returned
    // origin is raised by 9 above the spot.
    EXPECT_EQ(G_SelectTeamSpawn(TEAM_RED, 0, origin, angles)->s.origin[0], 10);
    EXPECT_EQ(origin[2], 9);
    g_nextRandom = 1;
    // State 1 uses the redspawn spots at 300, 400 and 500, and random value 1 picks the second.
    EXPECT_EQ(G_SelectTeamSpawn(TEAM_RED, 1, origin, angles)->s.origin[0], 400);
    // Occupied spots are left out of the choice.
    const float onSpot[3] = {400, 5000, 0};
    Player(5, "Fay", TEAM_RED, 0);
    VectorCopy(onSpot, H_Ent(5)->r.currentOrigin);
    // Without linking again the occupancy test would look for the player at the old place.
    H_Link(H_Ent(5));
    // With 400 taken the choice is 300 and 500, so the same random value 1 now gives 500.
    EXPECT_EQ(G_SelectTeamSpawn(TEAM_RED, 1, origin, angles)->s.origin[0], 500);
    // All taken: the first of the class.
    for (int n : {6, 7}) {
        Player(n, "Guy", TEAM_RED, 0);
        VectorSet(H_Ent(n)->r.currentOrigin, n == 6 ? 300 : 500, 5000, 0);
        H_Link(H_Ent(n));
    }
    EXPECT_EQ(G_SelectTeamSpawn(TEAM_RED, 1, origin, angles)->s.origin[0], 300);
    // No blue spots at all: a deathmatch spot.
    EXPECT_EQ(G_SelectTeamSpawn(TEAM_BLUE, 1, origin, angles)->s.origin[0], 60);
}

}   // namespace
