// Placing players in the world: spawn spots, the reset of the client record, corpses,
// team changes and scores.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

// Builds small scenes of spawn spots and players, runs the module's spawning, team, corpse, score
// and follow functions on them, and reads the outcome from the client and entity records and from
// the commands and log lines gathered in h. SetUp starts the module on fresh records and then
// replaces its random source with FixedRandom, so a random choice depends on g_nextRandom, which a
// test sets before the call. Scenes are written straight into the records, so G_RankClients has to
// run before code that relies on the ranking or the number of players.
int g_nextRandom;
int FixedRandom(void) { return g_nextRandom; }

class ClientSpawn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
        H_Start();
        // From here on each draw returns g_nextRandom, which turns the choice of a spot into plain
        // arithmetic. The variable outlives a test, so it is put back to 0 as well.
        G_SetRandomSource(FixedRandom);
        g_nextRandom = 0;
    }
    // The tests give spots slot numbers from 200 up, clear of the client slots and of the body
    // queue at 64 to 71. The entity is returned so that flags or a target can be added before the
    // first spawn.
    game_entity_t *Spot(int n, float x, float yaw = 0, int spawnflags = 0, const char *cls = "info_player_deathmatch") {
        const float at[3] = {x, 0, 0};
        game_entity_t *e = H_AddEntity(n, cls, at);
        e->s.angles[1] = yaw;
        e->spawnflags = spawnflags;
        return e;
    }
    // The name goes into netname directly, so log and command texts show this argument rather than
    // the name in the userinfo. The team is stored twice, in sessionTeam and in the player state,
    // and the two have to agree.
    game_client_t *Player(int n, const char *userinfo, float x, int team = TEAM_FREE, const char *name = "P") {
        const float origin[3] = {x, 0, 0};
        H_AddClient(n, userinfo, origin);
        game_client_t *c = H_Client(n);
        K_strncpyz(c->netname, name, sizeof(c->netname));
        c->sessionTeam = team;
        c->ps.persistant[PERS_TEAM] = team;
        return c;
    }
};

TEST_F(ClientSpawn, DistantSpotsArePickedFromTheFartherHalf) {
    Spot(200, 100);
    Spot(201, 300);
    Spot(202, 200);
    const float avoid[3] = {0, 0, 0};
    struct {
        int random;
        float x;
    } cases[] = {{0, 300}, {16383, 300}, {32767, 200}};
    // The expected spots fit an index of random / 32767 * (count / 2), cut to a whole number, into
    // the spots sorted farthest first. With three spots the half is 1, so 16383 gives 0 and the
    // spot at 300, while only the full 32767 reaches index 1 and the spot at 200. The origin
    // handed back lies 9 units above the spot.
    for (auto &c : cases) {
        g_nextRandom = c.random;
        vec3_t origin, angles;
        game_entity_t *spot = G_ChooseDistantSpot(avoid, origin, angles);
        EXPECT_EQ(spot->s.origin[0], c.x) << c.random;
        EXPECT_EQ(origin[0], c.x) << c.random;
        EXPECT_EQ(origin[2], 9) << c.random;
    }
    // Five spots: the pick ranges over the farthest two.
    Spot(203, 500);
    Spot(204, 400);
    // Half of five is 2, so the top value gives index 2, the third farthest spot at 300. In the
    // next draw 16383 gives just under 1, which is cut to 0 and picks the spot at 500.
    g_nextRandom = 32767;
    vec3_t origin, angles;
    EXPECT_EQ(G_ChooseDistantSpot(avoid, origin, angles)->s.origin[0], 300);
    g_nextRandom = 16383;
    EXPECT_EQ(G_ChooseDistantSpot(avoid, origin, angles)->s.origin[0], 500);
}

TEST_F(ClientSpawn, OccupiedSpotsAreSkippedAndNoSpotAtAllIsTheError) {
    const float avoid[3] = {0, 0, 0};
    vec3_t origin, angles;
    // With no spot in the world there is nothing to fall back on, so this raises, unlike the last
    // case below, where spots exist but are all taken.
    H_Result r = H_Catch([&] { G_ChooseDistantSpot(avoid, origin, angles); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "Couldn't find a spawn point");

    Spot(200, 300);
    Spot(201, 100);
    Player(0, "\\name\\Ann", 300);
    EXPECT_EQ(G_ChooseDistantSpot(avoid, origin, angles)->s.origin[0], 100);
    // Every spot taken: the first one all the same.
    Player(1, "\\name\\Bob", 100);
    EXPECT_EQ(G_ChooseDistantSpot(avoid, origin, angles)->s.origin[0], 300);
}

TEST_F(ClientSpawn, ALocalPlayersFirstSpawnTakesTheMarkedSpot) {
    Spot(200, 300);
    Spot(201, 100, 45, 1);
    game_client_t *c = Player(0, "\\name\\Ann", 1000);
    // The marked spot, the one with spawnflags 1, needs both a local client and initialSpawn still
    // at 0. The spawn sets initialSpawn, so the next one goes through the ordinary choice.
    c->localClient = 1;
    G_SpawnClient(H_Ent(0));
    EXPECT_EQ(c->ps.origin[0], 100);
    EXPECT_EQ(c->ps.viewangles[1], 45);
    EXPECT_EQ(c->initialSpawn, 1);
    // Later spawns go far away from where the player is.
    G_SpawnClient(H_Ent(0));
    // The player now stands at 100, so the spot at 300 is the farther one, and a random value of 0
    // picks the farthest.
    EXPECT_EQ(c->ps.origin[0], 300);
}

// With both spots barred, a search that repeats until it finds an allowed one would never return.
// The starting health of 125 shows that the player was placed all the same.
TEST_F(ClientSpawn, SpotsBarredToEveryoneEndTheSearchAfterABoundedNumberOfTries) {
    Spot(200, 300)->flags = FL_NO_HUMANS;
    Spot(201, 100)->flags = FL_NO_HUMANS;
    Player(0, "\\name\\Ann", 1000);
    G_SpawnClient(H_Ent(0));
    EXPECT_EQ(H_Client(0)->ps.stats[STAT_HEALTH], 125);
}

TEST_F(ClientSpawn, HandicapSetsTheMaximumHealth) {
    Spot(200, 300);
    struct {
        const char *handicap;
        int maxHealth;
    } cases[] = {{"0", 100}, {"50", 50}, {"100", 100}, {"150", 100}, {"-5", 100}, {nullptr, 100}};
    Player(0, "", 1000);
    for (auto &c : cases) {
        // The userinfo is rewritten for each case because the spawn reads the handicap from it
        // again. Values from 1 to 100 count as given; 0, 150, -5 and a missing key all mean 100.
        // Health starts 25 above the maximum, so a handicap of 50 gives 75.
        h.userinfo[0] = std::string("\\name\\Ann") + (c.handicap ? std::string("\\handicap\\") + c.handicap : "");
        G_SpawnClient(H_Ent(0));
        EXPECT_EQ(H_Client(0)->maxHealth, c.maxHealth) << (c.handicap ? c.handicap : "none");
        EXPECT_EQ(H_Client(0)->ps.stats[STAT_MAX_HEALTH], c.maxHealth);
        EXPECT_EQ(H_Client(0)->ps.stats[STAT_HEALTH], c.maxHealth + 25);
        EXPECT_EQ(H_Ent(0)->health, c.maxHealth + 25);
    }
}

TEST_F(ClientSpawn, TheClientRecordIsResetButForWhatOutlivesALife) {
    Spot(200, 300, 90);
    game_client_t *c = Player(0, "\\name\\Ann", 1000, TEAM_FREE, "Ann");
    // The record is filled with values that differ from a fresh one, so the checks after the spawn
    // can tell a field that was carried over from one that was cleared or set anew.
    c->ps.persistant[PERS_SCORE] = 7;
    c->ps.persistant[PERS_SPAWN_COUNT] = 2;
    c->ps.ping = 55;
    c->accuracy_shots = 10;
    c->accuracy_hits = 4;
    c->ps.eventSequence = 33;
    // The bits 0x80000 and 0x4000 have to survive the spawn. The 0x4 bit is flipped rather than
    // set, and as it is on here it must come out off, giving 0x84000.
    c->ps.eFlags = 0x84004 | 0x80;
    c->wins = 3;
    c->raceMode = 3;
    c->damage_blood = 40;
    c->ps.powerups[PW_QUAD] = 99999;
    c->ps.stats[STAT_ARMOR] = 50;
    c->lastkilled_client = 5;
    h.usercmds[0].angles[1] = 100;
    G_SpawnClient(H_Ent(0));

    EXPECT_STREQ(c->netname, "Ann");
    EXPECT_EQ(c->connected, CON_CONNECTED);
    EXPECT_EQ(c->wins, 3);
    EXPECT_EQ(c->ps.persistant[PERS_SCORE], 7);
    EXPECT_EQ(c->ps.persistant[PERS_SPAWN_COUNT], 3);
    EXPECT_EQ(c->ps.ping, 55);
    EXPECT_EQ(c->accuracy_shots, 10);
    EXPECT_EQ(c->accuracy_hits, 4);
    EXPECT_EQ(c->ps.eventSequence, 33);
    EXPECT_EQ(c->ps.eFlags & 0x84004, 0x84000);   // teleport bit toggled, the rest gone
    EXPECT_EQ(c->raceMode, 3);                    // the main module's word
    EXPECT_EQ(c->damage_blood, 0);
    EXPECT_EQ(c->ps.powerups[PW_QUAD], 0);
    EXPECT_EQ(c->ps.stats[STAT_ARMOR], 0);
    EXPECT_EQ(c->lastkilled_client, -1);
    EXPECT_EQ(c->airOutTime, H_Level()->time + 12000);
    EXPECT_EQ(c->teamState, 1);

    EXPECT_EQ(c->ps.stats[STAT_WEAPONS], 6);
    EXPECT_EQ(c->ps.ammo[WP_MACHINEGUN], 100);
    EXPECT_EQ(c->ps.ammo[WP_GAUNTLET], -1);
    EXPECT_EQ(c->ps.ammo[WP_GRAPPLING_HOOK], -1);
    EXPECT_EQ(c->ps.weapon, WP_MACHINEGUN);
    EXPECT_EQ(c->ps.origin[0], 300);
    EXPECT_EQ(c->ps.origin[2], 9);
    EXPECT_EQ(c->ps.pm_flags & 0x240, 0x240);
    EXPECT_EQ(c->ps.pm_time, 100);
    // The player's own clock starts 100 ms behind the level time while the stored command carries
    // the level time itself, a gap as long as pm_time.
    EXPECT_EQ(c->ps.commandTime, H_Level()->time - 100);
    EXPECT_EQ(c->cmd.time, H_Level()->time);
    EXPECT_EQ(c->ps.torsoAnim, 11);
    EXPECT_EQ(c->ps.legsAnim, 22);
    // The view is the spot's, the difference to the command's angle kept in the delta.
    EXPECT_EQ(c->ps.viewangles[1], 90);
    // 90 degrees is 16384 in 16-bit angle units, and the command already holds 100, so the delta
    // is 16284. Adding the command's angle to the delta gives back the spot's view.
    EXPECT_EQ(c->ps.delta_angles[1], (int)(90 * 65536 / 360) - 100);

    game_entity_t *e = H_Ent(0);
    EXPECT_STREQ(e->classname, "player");
    EXPECT_EQ(e->r.contents, CONTENTS_BODY);
    EXPECT_EQ(e->clipmask, MASK_PLAYERSOLID);
    EXPECT_EQ(e->die, PlayerKilled);
    EXPECT_EQ(e->takedamage, 1);
    // The position is held in three places, ps.origin, r.currentOrigin and s.pos.trBase, and a
    // spawn has to bring all of them to the spot.
    EXPECT_EQ(e->r.currentOrigin[0], 300);
    EXPECT_TRUE(e->r.linked);
    EXPECT_EQ(e->s.eType, ET_PLAYER);
    EXPECT_EQ(e->s.pos.trBase[0], 300);

    // A team deathmatch spawn carries half the bullets.
    H_SetCopy(g_gametype, "3");
    // The same player spawns again with 100 bullets in hand, so 50 also shows that ammunition is
    // replaced and not added to.
    G_SpawnClient(H_Ent(0));
    EXPECT_EQ(c->ps.ammo[WP_MACHINEGUN], 50);
}

TEST_F(ClientSpawn, ArrivingKillsWhoeverStandsOnTheSpotAndFiresItsTargets) {
    game_entity_t *spot = Spot(200, 300);
    spot->target = (char *)"door";
    game_entity_t *door = H_AddEntity(201, "func_door");
    door->targetname = (char *)"door";
    // Static so that the lambda can reach it without a capture; only a captureless lambda converts
    // to the plain function pointer in use. It is cleared by hand because it keeps its value if
    // the test is run again.
    static game_entity_t *activatedBy;
    activatedBy = nullptr;
    door->use = [](game_entity_t *, game_entity_t *, game_entity_t *activator) { activatedBy = activator; };
    Player(0, "\\name\\Ann", 1000);
    // Bob stands just off the spot, so the spot still counts as free for Ann.
    Player(1, "\\name\\Bob", 300);
    // Player has put Bob at height 0, so after the change he is linked again for box queries to
    // find him at 60.
    H_Ent(1)->r.currentOrigin[2] = 60;
    H_Link(H_Ent(1));
    // G_SpawnClient is what sets die, and Bob has never been through it, so the handler is
    // supplied here for the kill.
    H_Ent(1)->die = PlayerKilled;
    G_SpawnClient(H_Ent(0));
    EXPECT_EQ(activatedBy, H_Ent(0));
    EXPECT_LE(H_Ent(1)->health, 0);
    EXPECT_EQ(H_Client(1)->lasthurt_mod, MOD_TELEFRAG);
    EXPECT_GT(H_Ent(0)->health, 0);
}

TEST_F(ClientSpawn, ASpectatorWaitsAtTheIntermissionPointUnlinked) {
    Spot(200, 300);
    game_entity_t *view = H_AddEntity(201, "info_player_intermission");
    VectorSet(view->s.origin, 5, 6, 7);
    game_client_t *c = Player(0, "\\name\\Ann", 1000, TEAM_SPECTATOR);
    // Cleared first, so that a link made by the spawn would show. The view point is taken as it
    // is: the height stays 7, without the 9 units added at a player's spot.
    H_Ent(0)->r.linked = 0;
    G_SpawnClient(H_Ent(0));
    EXPECT_EQ(c->ps.origin[0], 5);
    EXPECT_EQ(c->ps.origin[2], 7);
    EXPECT_FALSE(H_Ent(0)->r.linked);
}

TEST_F(ClientSpawn, CorpsesTakeTheBodyQueueInTurnAndSink) {
    Player(0, "\\name\\Ann", 40);
    game_entity_t *e = H_Ent(0);
    e->s.groundEntityNum = ENTITYNUM_NONE;
    H_Client(0)->ps.velocity[2] = -300;
    // Still above the -40 used further down for a gibbed player, so this body can be hurt.
    e->health = -20;
    struct {
        int legs, anim;
    } anims[] = {{0, 1}, {1 | 0x80, 1}, {2, 3}, {3, 3}, {4, 5}, {6 | 0x80, 5}, {0, 1}, {2, 3}, {0, 1}};
    // Nine deaths go through a queue of eight, so the last one takes slot 64 again and the index
    // ends at 1. The 0x80 bit of the legs animation is dropped, and each death animation becomes
    // its final pose: 0 and 1 give 1, 2 and 3 give 3, 4 and 6 give 5. The body keeps its own slot
    // number although its state comes from the player.
    for (size_t i = 0; i < sizeof(anims) / sizeof(anims[0]); i++) {
        e->s.legsAnim = anims[i].legs;
        G_LeaveCorpse(e);
        game_entity_t *body = H_Ent(64 + (int)(i % 8));
        EXPECT_EQ(body->s.legsAnim, anims[i].anim) << i;
        EXPECT_EQ(body->s.torsoAnim, anims[i].anim) << i;
        EXPECT_EQ(body->s.number, 64 + (int)(i % 8)) << i;
    }
    EXPECT_EQ(H_Level()->bodyQueIndex, 1);
    game_entity_t *body = H_Ent(64);
    EXPECT_EQ(body->s.eFlags, EF_DEAD);
    // The player had no ground under him, so the body falls on with the velocity he had, -300.
    EXPECT_EQ(body->s.pos.trType, TR_GRAVITY);
    EXPECT_EQ(body->s.pos.trDelta[2], -300);
    EXPECT_EQ(body->r.contents, CONTENTS_CORPSE);
    EXPECT_EQ(body->r.ownerNum, 0);
    EXPECT_EQ(body->die, CorpseDie);
    EXPECT_EQ(body->takedamage, 1);
    EXPECT_TRUE(body->r.linked);
    EXPECT_FALSE(e->r.linked);

    // Sinking starts five seconds in, a unit per 100 ms, and ends 6.5 s after the death.
    float z = body->s.pos.trBase[2];
    EXPECT_EQ(body->think, BodySinkThink);
    EXPECT_EQ(body->nextthink, H_Level()->time + 5000);
    int sunk = 0;
    // Time jumps straight to each due think. Thinks from 5000 to 6500 ms after the death, 100 ms
    // apart, make 16 steps of one unit, and the one after them unlinks the body. The limit of 100
    // ends the loop should nextthink never be cleared.
    while (body->nextthink && sunk < 100) {
        H_Level()->time = body->nextthink;
        H_RunThinks();
        sunk++;
    }
    EXPECT_EQ(z - body->s.pos.trBase[2], 16);
    EXPECT_FALSE(body->r.linked);
    EXPECT_EQ(body->physicsObject, 0);

    // A gibbed player's body cannot be hurt; a no-drop volume leaves no body.
    e->health = -40;
    G_LeaveCorpse(e);
    EXPECT_EQ(H_Ent(65)->takedamage, 0);
    h.pointContents = [](const float *, int) { return (int)0x80000000u; };
    // The top bit marks the no-drop volume. No slot is used up there, so the index stays at 2,
    // where the gibbed body left it.
    G_LeaveCorpse(e);
    EXPECT_EQ(H_Level()->bodyQueIndex, 2);
}

TEST_F(ClientSpawn, TeamWordsByGameType) {
    Spot(200, 300);
    Spot(201, 600);
    struct {
        const char *what;
        int gametype, from;
        const char *word;
        int team, specState, specClient;
        bool changed;
    } cases[] = {
        {"red", 3, TEAM_FREE, "red", TEAM_RED, SPECTATOR_NOT, 0, true},
        {"b", 3, TEAM_FREE, "B", TEAM_BLUE, SPECTATOR_NOT, 0, true},
        {"the smaller team", 3, TEAM_FREE, "any", TEAM_BLUE, SPECTATOR_NOT, 0, true},
        {"no teams without a team game", 0, TEAM_FREE, "red", TEAM_FREE, SPECTATOR_NOT, 0, false},
        {"spectator", 0, TEAM_FREE, "spectator", TEAM_SPECTATOR, SPECTATOR_FREE, 0, true},
        {"s", 3, TEAM_RED, "s", TEAM_SPECTATOR, SPECTATOR_FREE, 0, true},
        {"scoreboard", 0, TEAM_FREE, "score", TEAM_SPECTATOR, SPECTATOR_SCOREBOARD, 0, true},
        {"follow1", 0, TEAM_FREE, "follow1", TEAM_SPECTATOR, SPECTATOR_FOLLOW, -1, true},
        {"follow2", 0, TEAM_FREE, "FOLLOW2", TEAM_SPECTATOR, SPECTATOR_FOLLOW, -2, true},
        {"back into the game", 0, TEAM_SPECTATOR, "free", TEAM_FREE, SPECTATOR_NOT, 0, true},
        {"a spectator again is re-begun", 0, TEAM_SPECTATOR, "s", TEAM_SPECTATOR, SPECTATOR_FREE, 0, true},
        {"a full tournament keeps the third out", 1, TEAM_SPECTATOR, "free", TEAM_SPECTATOR, SPECTATOR_NOT, 0, true},
    };
    // Each case gets fresh records, since a team change kills, respawns and logs. In game type 3
    // Ann and Bob are both red, which makes blue the smaller team for "any"; in game type 1 they
    // fill both places, so Cy stays a spectator.
    for (auto &c : cases) {
        H_Reset(8);
        H_Start();
        H_SetCopy(g_gametype, std::to_string(c.gametype).c_str());
        Spot(200, 300);
        Spot(201, 600);
        Player(0, "\\name\\Ann", 1000, TEAM_RED, "Ann");
        Player(1, "\\name\\Bob", 1200, c.gametype == 3 ? TEAM_RED : TEAM_FREE, "Bob");
        game_client_t *c2 = Player(2, "\\name\\Cy", 1400, c.from, "Cy");
        if (c.gametype != 3) H_Client(0)->sessionTeam = TEAM_FREE;
        H_Ent(2)->die = PlayerKilled;
        // Player writes the records directly, so the ranking is brought up to date before the team
        // change looks at who is playing.
        G_RankClients();
        h.serverCommands.clear();
        h.log.clear();
        G_ChangeTeam(H_Ent(2), c.word);
        EXPECT_EQ(c2->sessionTeam, c.team) << c.what;
        EXPECT_EQ(c2->spectatorState, c.specState) << c.what;
        EXPECT_EQ(c2->spectatorClient, c.specClient) << c.what;
        // A ClientBegin line is the sign that the request was carried out, even where the team
        // stays the same, as with a spectator asking for "s" again.
        EXPECT_EQ(h.log.find("ClientBegin: 2\n") != std::string::npos, c.changed) << c.what;
        // Leaving a playing team is a suicide.
        bool killed = c.changed && c.from != TEAM_SPECTATOR;
        EXPECT_EQ(h.log.find("Kill: 1022 2 20: <world> killed Cy by MOD_SUICIDE\n") != std::string::npos, killed)
            << c.what;
    }
}

TEST_F(ClientSpawn, JoiningATeamAnnouncesItAndAppointsALeader) {
    H_SetCopy(g_gametype, "3");
    Spot(200, 300);
    Player(0, "\\name\\Ann", 1000, TEAM_BLUE, "Ann")->teamLeader = 1;
    game_client_t *c = Player(1, "\\name\\Bob", 1200, TEAM_SPECTATOR, "Bob");
    // Red has no leader, so Bob becomes one on joining. The join goes to everyone, client number
    // -1, while the news of the leader is looked for at client 1, on the team concerned.
    G_ChangeTeam(H_Ent(1), "red");
    EXPECT_EQ(c->teamLeader, 1);
    EXPECT_EQ(H_CountCommands(-1, "cp \"Bob^7 joined the red team.\n\""), 1);
    EXPECT_EQ(H_CountCommands(1, "print \"Bob is the new team leader\n\""), 1);
    EXPECT_EQ(H_CountCommands(-1, "print \"Bob^7 entered the game\n\""), 1);
    EXPECT_EQ(c->ps.persistant[PERS_TEAM], TEAM_RED);
    // Moving to blue hands red's leadership on and blue keeps Ann.
    Player(2, "\\name\\Cy", 1400, TEAM_RED, "Cy");
    H_Ent(1)->die = PlayerKilled;
    // Bob gives up the lead on leaving, Cy as the remaining red player inherits it, and Ann's
    // place as leader of blue keeps Bob from leading there.
    G_ChangeTeam(H_Ent(1), "blue");
    EXPECT_EQ(c->teamLeader, 0);
    EXPECT_EQ(H_Client(2)->teamLeader, 1);
    EXPECT_EQ(H_Client(0)->teamLeader, 1);
    EXPECT_EQ(H_CountCommands(-1, "cp \"Bob^7 joined the blue team.\n\""), 1);
    // Into the spectators only when coming from a team.
    h.serverCommands.clear();
    G_ChangeTeam(H_Ent(1), "s");
    G_ChangeTeam(H_Ent(1), "s");
    EXPECT_EQ(H_CountCommands(-1, "joined the spectators"), 1);
}

TEST_F(ClientSpawn, ForcedBalanceAndTheGameClientLimit) {
    H_SetCopy(g_gametype, "3");
    H_SetCopy(g_teamForceBalance, "1");
    Spot(200, 300);
    Player(0, "\\name\\A", 1000, TEAM_RED);
    Player(1, "\\name\\B", 1100, TEAM_RED);
    Player(2, "\\name\\C", 1200, TEAM_BLUE);
    game_client_t *d = Player(3, "\\name\\D", 1300, TEAM_SPECTATOR);
    Player(4, "\\name\\E", 1400, TEAM_SPECTATOR);
    G_ChangeTeam(H_Ent(3), "red");   // two against one: red may still take one more
    EXPECT_EQ(d->sessionTeam, TEAM_RED);
    // Red now has three against one, a lead of two, so the next player is refused and told so
    // privately. D was let in when the lead was one.
    G_ChangeTeam(H_Ent(4), "red");
    EXPECT_EQ(H_Client(4)->sessionTeam, TEAM_SPECTATOR);
    EXPECT_EQ(H_CountCommands(4, "cp \"Red team has too many players.\n\""), 1);

    H_SetCopy(g_teamForceBalance, "0");
    H_SetCopy(g_maxGameClients, "4");
    // Balance is off, so only the limit can refuse now. A, B, C and D make up the four allowed,
    // and the recount takes in D, who joined after the scene was built.
    G_RankClients();
    G_ChangeTeam(H_Ent(4), "blue");
    EXPECT_EQ(H_Client(4)->sessionTeam, TEAM_SPECTATOR);
}

TEST_F(ClientSpawn, ScoresComeWithAPlumAndTheTeamsShare) {
    H_SetCopy(g_gametype, "3");
    Player(0, "\\name\\Ann", 0, TEAM_RED);
    const float at[3] = {10.7f, 0, 0};
    G_GiveScore(H_Ent(0), at, 3);
    EXPECT_EQ(H_Client(0)->ps.persistant[PERS_SCORE], 3);
    EXPECT_EQ(H_Level()->teamScores[TEAM_RED], 3);
    game_entity_t *plum = nullptr;
    // The plum is an event entity, whose type is ET_EVENTS plus the event number. The search
    // starts past the client slots and finds it by that sum; it is sent to the scorer alone, and
    // its position is cut from 10.7 to 10.
    for (int i = 64; i < H_Level()->num_entities; i++)
        if (H_Ent(i)->inuse && H_Ent(i)->s.eType == (int)ET_EVENTS + (int)EV_SCOREPLUM) plum = H_Ent(i);
    ASSERT_NE(plum, nullptr);
    EXPECT_EQ(plum->r.svFlags & SVF_ONECLIENT, SVF_ONECLIENT);
    EXPECT_EQ(plum->r.singleClient, 0);
    EXPECT_EQ(plum->s.otherEntityNum, 0);
    EXPECT_EQ(plum->s.time, 3);
    EXPECT_EQ(plum->s.pos.trBase[0], 10);
    // Nothing during warm-up.
    H_Level()->warmupTime = 1;
    // The call is the same as before, so a score still at 3 shows that it was dropped whole.
    G_GiveScore(H_Ent(0), at, 3);
    EXPECT_EQ(H_Client(0)->ps.persistant[PERS_SCORE], 3);
}

TEST_F(ClientSpawn, TheScoreTableListsConnectedClientsInRankOrder) {
    game_client_t *a = Player(0, "\\name\\Ann", 0);
    a->ps.persistant[PERS_SCORE] = 4;
    a->ps.ping = 1500;
    a->accuracy_shots = 8;
    a->accuracy_hits = 2;
    // 125000 ms is listed as 2 full minutes. Likewise the ping of 1500 is capped at 999, and 2
    // hits out of 8 shots give 25 percent. The award counts below all differ, so two fields in the
    // wrong order would show.
    a->enterTime = H_Level()->time - 125000;
    a->ps.persistant[PERS_IMPRESSIVE_COUNT] = 1;
    a->ps.persistant[PERS_EXCELLENT_COUNT] = 2;
    a->ps.persistant[PERS_GAUNTLET_FRAG_COUNT] = 3;
    a->ps.persistant[PERS_DEFEND_COUNT] = 4;
    a->ps.persistant[PERS_ASSIST_COUNT] = 5;
    a->ps.persistant[PERS_CAPTURES] = 6;
    H_Ent(0)->s.powerups = 2;
    game_client_t *b = Player(1, "\\name\\Bob", 100);
    b->connected = CON_CONNECTING;
    b->enterTime = H_Level()->time;
    H_Level()->teamScores[TEAM_RED] = 1;
    H_Level()->teamScores[TEAM_BLUE] = 2;
    G_RankClients();
    a->ps.persistant[PERS_KILLED] = 0;
    G_SendScoreTable(H_Ent(0));
    // The line opens with the number of clients and the red and blue scores, followed by fourteen
    // fields for each client. Bob is still connecting, so his ping is given as -1.
    EXPECT_EQ(H_CountCommands(0, "scores 2 1 2 0 4 999 2 0 2 25 1 2 3 4 5 1 6 1 0 -1 0 0 0 0 0 0 0 0 0 1 0"), 1);
}

TEST_F(ClientSpawn, ASpectatorFollowsAPlayerUntilThePlayerIsGone) {
    Spot(200, 300);
    game_client_t *p = Player(0, "\\name\\Ann", 0);
    p->ps.origin[1] = 77;
    p->ps.eFlags = 0x4000 | 0x10;
    game_client_t *s = Player(1, "\\name\\Bob", 100, TEAM_SPECTATOR);
    s->spectatorState = SPECTATOR_FOLLOW;
    s->spectatorClient = 0;
    s->ps.eFlags = 0x80000;
    G_FinishClientFrame(H_Ent(1));
    EXPECT_EQ(s->ps.origin[1], 77);
    EXPECT_EQ(s->ps.pm_flags & 0x1000, 0x1000);
    // The follower takes over the player's state, including 0x10, but keeps his own 0x80000 and
    // 0x4000 bits. The player's 0x4000 is therefore absent from the result.
    EXPECT_EQ(s->ps.eFlags, 0x80000 | 0x10);
    EXPECT_EQ(s->ps.clientNum, 0);
    // Following the first slot reads the level's follow slot.
    s->spectatorClient = -1;
    H_Level()->follow1 = 0;
    p->ps.origin[1] = 88;
    G_FinishClientFrame(H_Ent(1));
    EXPECT_EQ(s->ps.origin[1], 88);
    // The followed client leaves: free spectating, begun again.
    s->spectatorClient = 0;
    p->connected = CON_DISCONNECTED;
    // The target is no longer connected, so the follower is begun again as a free spectator and
    // his state carries his own client number, 1, instead of the copied 0.
    G_FinishClientFrame(H_Ent(1));
    EXPECT_EQ(s->spectatorState, SPECTATOR_FREE);
    EXPECT_NE(h.log.find("ClientBegin: 1\n"), std::string::npos);
    EXPECT_EQ(s->ps.clientNum, 1);
    // The scoreboard shows through a movement flag.
    s->spectatorState = SPECTATOR_SCOREBOARD;
    G_FinishClientFrame(H_Ent(1));
    EXPECT_EQ(s->ps.pm_flags & 0x2000, 0x2000);
}

}   // namespace
