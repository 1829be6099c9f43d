// Ranking, the match-end tests, the intermission with its exit rules and the
// single-player podium, and leaving the level.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

// The tests write scores, teams and limits straight into the client and level records of a harness
// world, call one step of the chain, and read the result from the level, the configstrings and the
// commands captured in h. G_RankClients fills the sorted list and the counts and also runs the
// match-end tests, so many cases need only that call. Later steps build on it: a recorded match
// end queues the intermission, the intermission waits for its exit rules, and those lead to
// leaving the level.
class Ranking : public ::testing::Test {
protected:
    // The three limits are zeroed after the start, so ranking by itself ends no match; a test that
    // wants an end sets its own limit. A failed ASSERT here keeps the test body from running
    // without the map records.
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
        H_Start();
        H_SetCopy(g_fraglimit, "0");
        H_SetCopy(g_timelimit, "0");
        H_SetCopy(g_capturelimit, "0");
    }
    // Puts the client at x = 100 * n, so slot 3 stands at 300 and no two slots share a place. The
    // team is stored twice, in the session and in the persistant array, and both must agree.
    // Nothing is ranked here: call G_RankClients after the last change made through the returned
    // record.
    game_client_t *Player(int n, int score, int team = TEAM_FREE, const char *name = "P") {
        std::string info = std::string("\\name\\") + name;
        const float origin[3] = {(float)(100 * n), 0, 0};
        H_AddClient(n, info.c_str(), origin);
        game_client_t *c = H_Client(n);
        K_strncpyz(c->netname, name, sizeof(c->netname));
        c->ps.persistant[PERS_SCORE] = score;
        c->sessionTeam = team;
        c->ps.persistant[PERS_TEAM] = team;
        return c;
    }
    void Spot(int n, float x) {
        const float at[3] = {x, 0, 0};
        H_AddEntity(n, "info_player_deathmatch", at);
    }
    int Rank(int n) { return H_Client(n)->ps.persistant[PERS_RANK]; }
    // Copies just the first numConnectedClients entries, so it is meaningful only after
    // G_RankClients has set both the list and the count.
    std::vector<int> Sorted() {
        return std::vector<int>(H_Level()->sortedClients, H_Level()->sortedClients + H_Level()->numConnectedClients);
    }
    // Both the append mode and the whole text, newline included, must match; the same text queued
    // in another mode does not count.
    bool Appended(const std::string &text) {
        for (auto &c : h.consoleCommands)
            if (c.first == EXEC_APPEND && c.second == text) return true;
        return false;
    }
};

TEST_F(Ranking, TiedScoresShareTheirPlaceAndKeepTheMatchGoing) {
    H_SetCopy(g_fraglimit, "10");
    Player(0, 10);
    Player(1, 5);
    Player(2, 10);
    G_RankClients();
    EXPECT_EQ(Sorted(), (std::vector<int>{0, 2, 1}));
    // The leaders share place 0, and 0 with the tie flag added is the flag itself.
    EXPECT_EQ(Rank(0), RANK_TIED_FLAG);
    EXPECT_EQ(Rank(2), RANK_TIED_FLAG);
    // A place is the number of players ahead. Two stand ahead of slot 1, so it gets 2 although
    // there is only one better score.
    EXPECT_EQ(Rank(1), 2);
    EXPECT_EQ(h.configstrings[CS_SCORES1], "10");
    EXPECT_EQ(h.configstrings[CS_SCORES2], "10");
    // Both leaders have reached the limit of 10, yet the tie holds the end back.
    EXPECT_EQ(H_Level()->intermissionQueued, 0);
    // Breaking the tie at the limit ends it.
    H_Client(2)->ps.persistant[PERS_SCORE] = 9;
    // With the scores at 10, 5 and 9 slot 0 leads alone at the limit. intermissionQueued then
    // holds the time of queuing, with 0 meaning that nothing is queued.
    G_RankClients();
    EXPECT_EQ(Rank(0), 0);
    EXPECT_EQ(Rank(2), 1);
    EXPECT_EQ(H_Level()->intermissionQueued, H_Level()->time);
}

// The lone client sits in slot 3, so its place cannot come from its slot number. The missing
// second score gets a value that cannot be mistaken for a real score of 0.
TEST_F(Ranking, ASingleConnectedPlayerLeavesTheSecondScoreAtMinus9999) {
    Player(3, 7);
    G_RankClients();
    EXPECT_EQ(h.configstrings[CS_SCORES1], "7");
    EXPECT_EQ(h.configstrings[CS_SCORES2], "-9999");
    EXPECT_EQ(Rank(3), 0);
    // Alone in the single-player game the place counts as tied.
    H_SetCopy(g_gametype, "2");
    G_RankClients();
    EXPECT_EQ(Rank(3), RANK_TIED_FLAG);
}

// In a team game the place is a code for the standing: 0 when red leads, 1 when blue leads, 2 when
// level. Blue's player has 9 points against 1, which must not matter, and the two score strings
// carry the team scores instead of the players' scores.
TEST_F(Ranking, TeamGamesRankEveryoneByTheLeadingTeam) {
    H_SetCopy(g_gametype, "3");
    Player(0, 1, TEAM_RED);
    Player(1, 9, TEAM_BLUE);
    struct {
        int red, blue, rank;
    } cases[] = {{5, 3, 0}, {3, 5, 1}, {4, 4, 2}};
    for (auto &c : cases) {
        H_Level()->teamScores[TEAM_RED] = c.red;
        H_Level()->teamScores[TEAM_BLUE] = c.blue;
        G_RankClients();
        EXPECT_EQ(Rank(0), c.rank) << c.red << ":" << c.blue;
        EXPECT_EQ(Rank(1), c.rank) << c.red << ":" << c.blue;
        EXPECT_EQ(h.configstrings[CS_SCORES1], std::to_string(c.red));
        EXPECT_EQ(h.configstrings[CS_SCORES2], std::to_string(c.blue));
    }
}

// Slots 0, 2, 4 and 5 are no spectators, which gives 4. Slot 4 is still connecting, which leaves 3
// playing, and slot 5 is a bot, which leaves 2 voters, one for each team. The follow slots are 0
// and 2, the first two players by slot, although slot 2 has the better score.
TEST_F(Ranking, CountsFollowSlotsAndTheOrderOfSpectatorsAndConnectingClients) {
    H_SetCopy(g_gametype, "3");
    Player(0, 3, TEAM_RED);
    // The earlier spectator time sorts first, so slot 3 with 4000 comes before slot 1 with 9000.
    Player(1, 0, TEAM_SPECTATOR)->spectatorTime = 9000;
    Player(2, 8, TEAM_BLUE);
    Player(3, 0, TEAM_SPECTATOR)->spectatorTime = 4000;
    // With 20 points this client would lead if the score were compared before the connection
    // state.
    Player(4, 20, TEAM_RED)->connected = CON_CONNECTING;
    Player(5, 1, TEAM_BLUE);
    H_Ent(5)->r.svFlags |= SVF_BOTCLIENT;
    // The 50 points show that the scoreboard state outweighs the score: this client still sorts
    // last.
    Player(6, 50, TEAM_SPECTATOR)->spectatorState = SPECTATOR_SCOREBOARD;
    G_RankClients();
    game_level_t *l = H_Level();
    // Players by score, then spectators by the time they became one, then the connecting
    // client, and the scoreboard last.
    EXPECT_EQ(Sorted(), (std::vector<int>{2, 0, 5, 3, 1, 4, 6}));
    EXPECT_EQ(l->numConnectedClients, 7);
    EXPECT_EQ(l->numNonSpectatorClients, 4);
    EXPECT_EQ(l->numPlayingClients, 3);
    EXPECT_EQ(l->numVotingClients, 2);
    EXPECT_EQ(l->numteamVotingClients[0], 1);
    EXPECT_EQ(l->numteamVotingClients[1], 1);
    EXPECT_EQ(l->follow1, 0);
    EXPECT_EQ(l->follow2, 2);
}

// Each row sets up one standing and lets G_RankClients decide. Reaching a limit exactly is enough:
// 60000 ms meets a time limit of 1 minute and 59999 ms does not, and 5 frags meet a limit of 5.
TEST_F(Ranking, MatchEndsByTimeFragsAndCapturesPerGameType) {
    struct {
        const char *what;
        int gametype;
        const char *timelimit, *fraglimit, *capturelimit;
        int red, blue, score0, score1, elapsed, warmup;
        // A null print marks a row in which the match must go on.
        const char *print, *exit;
    } cases[] = {
        {"time up", 0, "1", "0", "0", 0, 0, 1, 2, 60000, 0, "print \"Timelimit hit.\n\"", "Timelimit hit."},
        {"a millisecond early", 0, "1", "0", "0", 0, 0, 1, 2, 59999, 0, nullptr, nullptr},
        {"no clock in warm-up", 0, "1", "0", "0", 0, 0, 1, 2, 60000, 5000, nullptr, nullptr},
        {"player reaches the frag limit", 0, "0", "5", "0", 0, 0, 5, 2, 1000, 0, "print \"Ann^7 hit the fraglimit.\n\"",
         "Fraglimit hit."},
        {"below the frag limit", 0, "0", "5", "0", 0, 0, 4, 2, 1000, 0, nullptr, nullptr},
        {"red frags in a team game", 3, "0", "5", "0", 5, 1, 5, 2, 1000, 0, "print \"Red hit the fraglimit.\n\"",
         "Fraglimit hit."},
        {"blue frags in a team game", 3, "0", "5", "0", 1, 6, 5, 2, 1000, 0, "print \"Blue hit the fraglimit.\n\"",
         "Fraglimit hit."},
        {"blue captures", 4, "0", "5", "3", 1, 3, 5, 2, 1000, 0, "print \"Blue hit the capturelimit.\n\"",
         "Capturelimit hit."},
        {"flag games ignore the frag limit", 4, "0", "5", "0", 9, 1, 9, 2, 1000, 0, nullptr, nullptr},
    };
    Player(0, 0, TEAM_FREE, "Ann");
    Player(1, 0, TEAM_FREE, "Bob");
    for (auto &c : cases) {
        H_SetCopy(g_gametype, std::to_string(c.gametype).c_str());
        H_SetCopy(g_timelimit, c.timelimit);
        H_SetCopy(g_fraglimit, c.fraglimit);
        H_SetCopy(g_capturelimit, c.capturelimit);
        game_level_t *l = H_Level();
        // The world is shared by the rows, so a match end queued by the row before has to be taken
        // back first.
        l->intermissionQueued = 0;
        l->teamScores[TEAM_RED] = c.red;
        l->teamScores[TEAM_BLUE] = c.blue;
        // The start is moved back instead of the clock forward, so the level time stays the same
        // for each row.
        l->startTime = l->time - c.elapsed;
        l->warmupTime = c.warmup;
        H_Client(0)->ps.persistant[PERS_SCORE] = c.score0;
        H_Client(1)->ps.persistant[PERS_SCORE] = c.score1;
        h.serverCommands.clear();
        h.log.clear();
        // An earlier row may have left "1" here, which would satisfy the check below without a new
        // match end.
        h.configstrings.erase(CS_INTERMISSION);
        G_RankClients();
        if (!c.print) {
            EXPECT_EQ(l->intermissionQueued, 0) << c.what;
            EXPECT_EQ(h.log.find("Exit:"), std::string::npos) << c.what;
            continue;
        }
        EXPECT_EQ(l->intermissionQueued, l->time) << c.what;
        // Exactly one broadcast (-1) is expected. In the team rows Ann also has 5 points, so this
        // shows that the team is named and not the player.
        EXPECT_EQ(H_CountCommands(-1, c.print), 1) << c.what;
        EXPECT_NE(h.log.find(std::string("Exit: ") + c.exit + "\n"), std::string::npos) << c.what;
        EXPECT_EQ(h.configstrings[CS_INTERMISSION], "1") << c.what;
    }
}

// The limits are zero, so ranking fills the sorted list without ending the match and the explicit
// call writes the log. A ping of 2500 is logged as 999, a ping of 40 as it is, and the spectator
// gets no line.
TEST_F(Ranking, MatchEndLogsTeamsAndEachPlayingClient) {
    H_SetCopy(g_gametype, "3");
    Player(0, 4, TEAM_RED, "Ann")->ps.ping = 2500;
    Player(1, 2, TEAM_BLUE, "Bob")->ps.ping = 40;
    Player(2, 0, TEAM_SPECTATOR, "Cy");
    H_Level()->teamScores[TEAM_RED] = 4;
    H_Level()->teamScores[TEAM_BLUE] = 2;
    G_RankClients();
    G_RecordMatchEnd("Timelimit hit.");
    EXPECT_NE(h.log.find("Exit: Timelimit hit.\n"), std::string::npos);
    EXPECT_NE(h.log.find("red:4  blue:2\n"), std::string::npos);
    EXPECT_NE(h.log.find("score: 4  ping: 999  client: 0 Ann\n"), std::string::npos);
    EXPECT_NE(h.log.find("score: 2  ping: 40  client: 1 Bob\n"), std::string::npos);
    EXPECT_EQ(h.log.find("client: 2 Cy"), std::string::npos);
}

// Follows one match end from queuing to the intermission. The match end is recorded at time T; at
// T + 999 the test does nothing, and at T + 1000 it starts the intermission and clears the queued
// time.
TEST_F(Ranking, AQueuedIntermissionStartsASecondLaterWithEveryoneMovedAndRevived) {
    Spot(150, 500);
    // The view gets its own origin and a yaw of 90, so the values checked later can come neither
    // from the deathmatch spot at x = 500 nor from where the players stood.
    game_entity_t *view = H_AddEntity(151, "info_player_intermission");
    VectorSet(view->s.origin, 10, 20, 30);
    VectorSet(view->s.angles, 0, 90, 0);
    Player(0, 3);
    Player(1, 1);
    // A dead player has to be brought back before being moved to the view. The quad in the next
    // line would still run for five seconds, so its loss is due to the intermission and not to
    // time.
    H_Ent(1)->health = -20;
    H_Client(1)->ps.powerups[PW_QUAD] = H_Level()->time + 5000;
    G_RankClients();
    G_RecordMatchEnd("Fraglimit hit.");
    game_level_t *l = H_Level();
    l->time += 999;
    G_TestMatchEnd();
    EXPECT_EQ(l->intermissionTime, 0);
    l->time += 1;
    G_TestMatchEnd();
    EXPECT_EQ(l->intermissionTime, l->time);
    EXPECT_EQ(l->intermissionQueued, 0);
    EXPECT_EQ(l->intermission_origin[1], 20);
    EXPECT_EQ(l->intermission_angle[1], 90);
    for (int n : {0, 1}) {
        game_client_t *c = H_Client(n);
        EXPECT_EQ(c->ps.pm_type, PM_INTERMISSION) << n;
        EXPECT_EQ(c->ps.origin[0], 10) << n;
        EXPECT_EQ(c->ps.viewangles[1], 90) << n;
        EXPECT_EQ(c->ps.powerups[PW_QUAD], 0) << n;
        EXPECT_EQ(H_Ent(n)->s.eType, ET_GENERAL) << n;
        EXPECT_EQ(H_Ent(n)->r.contents, 0) << n;
        // The message to each client lists 2 players and the team scores 0 and 0.
        EXPECT_EQ(H_CountCommands(n, "scores 2 0 0"), 1) << n;
    }
    // The dead one left a body and came back at full health.
    EXPECT_EQ(H_Ent(1)->health, 125);
    // Slot 64 holds the body, apart from the player's own entity in slot 1, which lives on.
    EXPECT_EQ(H_Ent(64)->s.eFlags, EF_DEAD);
}

// No exit happens in the first five seconds, even when both humans are ready from the start. With
// one of two ready the ten seconds count from the five-second mark, which gives 5000 + 10000 =
// 15000 ms.
TEST_F(Ranking, TheIntermissionEndsAtFiveSecondsWhenAllAreReadyElseTenAfterTheFirst) {
    struct {
        const char *what;
        int ready0, ready1;
        int leavesAt;   // ms after the intermission started, 0 never
    } cases[] = {
        {"all ready", 1, 1, 5000},
        {"one of two ready", 1, 0, 15000},
        {"nobody ready", 0, 0, 0},
    };
    Player(0, 3);
    Player(1, 1);
    Player(2, 0);
    H_Ent(2)->r.svFlags |= SVF_BOTCLIENT;   // bots neither wait nor hold up
    for (auto &c : cases) {
        game_level_t *l = H_Level();
        int start = l->time;
        // The intermission is set by hand to skip its start, which would move the players and is
        // not under test here.
        l->intermissionTime = start;
        // The level keeps its own ready mark for the ten-second wait; one left from an earlier row
        // would upset the timing of this row.
        l->readyToExit = 0;
        H_Client(0)->readyToExit = c.ready0;
        H_Client(1)->readyToExit = c.ready1;
        h.consoleCommands.clear();
        int left = 0;
        // Steps of 50 ms hit 5000 and 15000 exactly, and the 20000 ms end lies well past the
        // latest expected exit. A left of 0 stands for no exit.
        for (int t = 0; t <= 20000 && !left; t += 50) {
            l->time = start + t;
            G_TestMatchEnd();
            if (Appended("vstr nextmap\n")) left = t;
        }
        EXPECT_EQ(left, c.leavesAt) << c.what;
        // One bit per slot: both ready gives 1 | 2 = 3, only the first gives 1. The bot in slot 2
        // adds no bit.
        EXPECT_EQ(H_Client(0)->ps.stats[STAT_CLIENTS_READY], c.ready0 | c.ready1 << 1) << c.what;
        // Leaving the level put the clients back to connecting, and the next row needs them
        // connected again, with the clock at its old time.
        for (int n = 0; n < 3; n++) H_Client(n)->connected = CON_CONNECTED;
        l->time = start;
    }
}

// The session text is what carries a client over to the next level, so its order of fields
// matters. For slot 0 the values set here appear as team 1, spectator time 7, wins 2 in fifth
// place and the leader mark 1 at the end; slot 1 shows team 3, state 2 and followed client -1.
TEST_F(Ranking, LeavingTheLevelClearsScoresStoresSessionsAndReconnectsEveryone) {
    H_SetCopy(g_gametype, "3");
    game_client_t *a = Player(0, 5, TEAM_RED);
    a->spectatorTime = 7;
    a->wins = 2;
    a->teamLeader = 1;
    Player(1, 3, TEAM_SPECTATOR)->spectatorState = SPECTATOR_FOLLOW;
    H_Client(1)->spectatorClient = -1;
    H_Level()->teamScores[TEAM_RED] = 5;
    H_Level()->teamScores[TEAM_BLUE] = 2;
    H_Level()->intermissionTime = H_Level()->time;
    // A nonzero value, so that the clearing can be seen.
    H_Level()->changemap = 77;
    G_LeaveLevel();
    EXPECT_TRUE(Appended("vstr nextmap\n"));
    EXPECT_EQ(H_Level()->teamScores[TEAM_RED], 0);
    EXPECT_EQ(H_Level()->teamScores[TEAM_BLUE], 0);
    EXPECT_EQ(H_Level()->intermissionTime, 0);
    EXPECT_EQ(H_Level()->changemap, 0);
    EXPECT_EQ(a->ps.persistant[PERS_SCORE], 0);
    EXPECT_EQ(h.cvars["session"], "3");
    EXPECT_EQ(h.cvars["session0"], "1 7 0 0 2 0 1");
    EXPECT_EQ(h.cvars["session1"], "3 0 2 -1 0 0 0");
    EXPECT_EQ(a->connected, CON_CONNECTING);
    EXPECT_EQ(H_Client(1)->connected, CON_CONNECTING);
}

// The order is ranking, intermission, exit test. Ranking decides who won, the start of the
// intermission books the win and the loss, and the exit test leaves the level, which moves the
// loser to the spectators and asks for a restart.
TEST_F(Ranking, ATournamentRestartsOnceWithTheLoserAmongTheSpectators) {
    H_SetCopy(g_gametype, "1");
    Spot(150, 500);
    Player(0, 9, TEAM_FREE, "Win");
    Player(1, 4, TEAM_FREE, "Lose");
    // A bot loser holds nobody up, so moving it re-enters the exit test at once.
    H_Ent(1)->r.svFlags |= SVF_BOTCLIENT;
    G_RankClients();
    G_StartIntermission();
    EXPECT_EQ(H_Client(0)->wins, 1);
    EXPECT_EQ(H_Client(1)->losses, 1);
    // Passes the five-second minimum; the one human is then marked ready, so the exit test leaves
    // at once.
    H_Level()->time += 5000;
    H_Client(0)->readyToExit = 1;
    G_TestIntermissionEnd();
    int restarts = 0;
    // Counts instead of just searching, since a nested exit test could queue the restart twice.
    for (auto &c : h.consoleCommands) restarts += c.second == "map_restart 0\n";
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(Appended("vstr nextmap\n"));
    EXPECT_EQ(H_Level()->restarted, 1);
    EXPECT_EQ(H_Level()->intermissionTime, 0);
    EXPECT_EQ(H_Client(1)->sessionTeam, TEAM_SPECTATOR);
    EXPECT_EQ(H_Client(0)->sessionTeam, TEAM_FREE);
    // While the restart is pending nothing more is queued.
    h.consoleCommands.clear();
    // The restarted mark is still set from the first pass, and it turns this call into a no-op.
    G_LeaveLevel();
    EXPECT_TRUE(h.consoleCommands.empty());
}

// With the view at the origin looking along +x, a distance of 80 and a drop of 70 put the podium
// at (80, 0, -70), turned by 180 degrees to face the viewer.
TEST_F(Ranking, TheSinglePlayerPodiumStandsBeforeTheViewWithTheLeadersOnIt) {
    H_SetCopy(g_gametype, "2");
    h.cvars["g_podiumdist"] = "80";
    h.cvars["g_podiumdrop"] = "70";
    Spot(150, 500);
    H_AddEntity(151, "info_player_intermission");   // view at the origin, looking along +x
    // Three hits from four shots give the accuracy of 75 in the postgame command.
    Player(0, 9, TEAM_FREE, "Ann")->accuracy_shots = 4;
    H_Client(0)->accuracy_hits = 3;
    H_Client(0)->ps.persistant[PERS_IMPRESSIVE_COUNT] = 2;
    Player(1, 5, TEAM_FREE, "Bob");
    H_Ent(1)->r.svFlags |= SVF_BOTCLIENT;
    Player(2, 7, TEAM_FREE, "Cy");
    H_Ent(2)->r.svFlags |= SVF_BOTCLIENT;
    // Cy alone holds the gauntlet, which is why his copy stands with torso animation 12 while the
    // others have 11.
    H_Ent(2)->s.weapon = WP_GAUNTLET;
    G_RankClients();
    G_StartIntermission();

    // The command opens with 3 players and the human's slot 0, then accuracy 75, 2 impressives
    // and, further on, the score 9. It ends in triples of slot, place and score: 0 0 9, then 2 1
    // 7, then 1 2 5.
    EXPECT_TRUE(Appended("postgame 3 0 75 2 0 0 9 1 0 0 9 2 1 7 1 2 5\n"));
    game_entity_t *podium = G_FindByField(nullptr, FIELD_CLASSNAME, "podium");
    ASSERT_NE(podium, nullptr);
    EXPECT_EQ(podium->s.modelindex, G_ModelConfigIndex("models/mapobjects/podium/podium4.md3"));
    EXPECT_EQ(h.configstrings[CS_MODELS + podium->s.modelindex], "models/mapobjects/podium/podium4.md3");
    EXPECT_NEAR(podium->r.currentOrigin[0], 80, 1e-3);
    EXPECT_NEAR(podium->r.currentOrigin[2], -70, 1e-3);
    EXPECT_NEAR(podium->s.apos.trBase[1], 180, 1e-3);
    EXPECT_EQ(podium->think, PodiumThink);
    EXPECT_EQ(podium->nextthink, H_Level()->time + 100);
    EXPECT_TRUE(podium->r.linked);

    struct {
        const char *name;
        float x, y, z;
        int count, torso;
    } places[] = {{"Ann", 80, 0, 4, 0, 11}, {"Cy", 90, 60, -16, 1, 12}, {"Bob", 99, -60, -25, 2, 11}};
    // A copy has the player's name as its classname and is of type ET_PLAYER. The players
    // themselves turned to ET_GENERAL with the intermission, so they are not picked up here.
    game_entity_t *copies[3] = {};
    for (int i = 0; i < H_Level()->num_entities; i++)
        for (int p = 0; p < 3; p++)
            if (H_Ent(i)->inuse && H_Ent(i)->classname && !strcmp(H_Ent(i)->classname, places[p].name) &&
                H_Ent(i)->s.eType == ET_PLAYER)
                copies[p] = H_Ent(i);
    for (int p = 0; p < 3; p++) {
        game_entity_t *c = copies[p];
        ASSERT_NE(c, nullptr) << places[p].name;
        // Each place is an offset from the podium. The winner stands 74 above its origin: -70 + 74
        // = 4. Second place is 10 farther from the viewer, 60 to the side and 54 up, which gives
        // (90, 60, -16).
        EXPECT_NEAR(c->r.currentOrigin[0], places[p].x, 1e-3) << places[p].name;
        EXPECT_NEAR(c->r.currentOrigin[1], places[p].y, 1e-3) << places[p].name;
        EXPECT_NEAR(c->r.currentOrigin[2], places[p].z, 1e-3) << places[p].name;
        EXPECT_NEAR(c->s.apos.trBase[1], 180, 1e-3) << places[p].name;
        EXPECT_EQ(c->count, places[p].count) << places[p].name;
        EXPECT_EQ(c->s.torsoAnim, places[p].torso) << places[p].name;
        EXPECT_EQ(c->s.legsAnim, 22) << places[p].name;
        EXPECT_EQ(c->r.contents, CONTENTS_BODY) << places[p].name;
        EXPECT_EQ(c->clipmask, MASK_SHOT) << places[p].name;
        EXPECT_EQ(c->takedamage, 0) << places[p].name;
    }
    // The think is set on the winner's copy, the first in the table.
    EXPECT_EQ(copies[0]->think, CelebrateStartThink);
    EXPECT_EQ(copies[0]->nextthink, H_Level()->time + 2000);

    // The winner celebrates two seconds in, for 2294 ms, each time flipping the toggle bit.
    H_Level()->time += 2000;
    H_RunThinks();
    EXPECT_EQ(copies[0]->s.torsoAnim, 6 | 0x80);
    // The copy shares the winner's client record, so the taunt goes out as the winner's event.
    EXPECT_EQ(H_Client(0)->ps.externalEvent & 0xFF, EV_TAUNT);
    EXPECT_EQ(copies[0]->nextthink, H_Level()->time + 2294);
    H_Level()->time += 2294;
    H_RunThinks();
    EXPECT_EQ(copies[0]->s.torsoAnim, 11);

    // The podium follows the current distance.
    h.cvars["g_podiumdist"] = "100";
    // Called directly to avoid waiting for its next turn. It has to move the copies along with the
    // podium, or they would be left standing at 80.
    PodiumThink(podium);
    EXPECT_NEAR(podium->r.currentOrigin[0], 100, 1e-3);
    EXPECT_NEAR(copies[0]->r.currentOrigin[0], 100, 1e-3);
}

// The second place goes to the second listed client even if that is a spectator, as in the row
// with 1 player and 1 spectator. The third needs three players: 2 players and 1 spectator still
// give 2 copies.
TEST_F(Ranking, ThePodiumHoldsAsManyPlacesAsThereAreListedClients) {
    struct {
        int players, spectators, copies;
    } cases[] = {{1, 0, 1}, {1, 1, 2}, {2, 1, 2}, {3, 0, 3}};
    for (auto &c : cases) {
        H_Reset(8);
        H_Start();
        H_SetCopy(g_gametype, "2");
        Spot(150, 500);
        H_AddEntity(151, "info_player_intermission");
        // The scores fall from 10, so the places are distinct, and the shared name lets one
        // classname comparison count the copies.
        for (int n = 0; n < c.players; n++) Player(n, 10 - n, TEAM_FREE, "Copy");
        for (int n = 0; n < c.spectators; n++) Player(c.players + n, 0, TEAM_SPECTATOR, "Copy");
        G_RankClients();
        G_StartIntermission();
        int copies = 0;
        for (int i = 0; i < H_Level()->num_entities; i++)
            if (H_Ent(i)->inuse && H_Ent(i)->s.eType == ET_PLAYER && !strcmp(H_Ent(i)->classname, "Copy")) copies++;
        EXPECT_EQ(copies, c.copies) << c.players << " players, " << c.spectators << " spectators";
    }
}

// With no leader the bot in slot 0 is passed over for the human in slot 1, though an explicit
// appointment may still name the bot. Appointing takes the mark from the old leader; a refused
// one, for a client of the other team or one not connected, just tells the team why.
TEST_F(Ranking, TeamLeadersAreAppointedAndKeptWithTeamPrints) {
    H_SetCopy(g_gametype, "3");
    Player(0, 0, TEAM_RED, "Ann");
    Player(1, 0, TEAM_RED, "Bob");
    Player(2, 0, TEAM_BLUE, "Cy");
    H_Ent(0)->r.svFlags |= SVF_BOTCLIENT;
    G_EnsureLeader(TEAM_RED);
    EXPECT_EQ(H_Client(1)->teamLeader, 1);   // the first human
    EXPECT_EQ(H_Client(0)->teamLeader, 0);
    EXPECT_EQ(H_CountCommands(0, "print \"Bob is the new team leader\n\""), 1);
    // The print goes to the team, so blue hears nothing of it.
    EXPECT_EQ(H_CountCommands(2, "new team leader"), 0);
    G_AppointLeader(TEAM_RED, 0);
    EXPECT_EQ(H_Client(0)->teamLeader, 1);
    EXPECT_EQ(H_Client(1)->teamLeader, 0);
    G_AppointLeader(TEAM_RED, 2);
    EXPECT_EQ(H_CountCommands(1, "print \"Cy is not on the team anymore\n\""), 1);
    EXPECT_EQ(H_Client(2)->teamLeader, 0);
    // Cy is blue's one member and still gets the print, so the team print goes by team and not by
    // connection.
    H_Client(2)->connected = CON_DISCONNECTED;
    G_AppointLeader(TEAM_BLUE, 2);
    EXPECT_EQ(H_CountCommands(2, "print \"Cy is not connected\n\""), 1);
    // With a leader in place nothing changes.
    h.serverCommands.clear();
    G_EnsureLeader(TEAM_RED);
    EXPECT_TRUE(h.serverCommands.empty());
}

}   // namespace
