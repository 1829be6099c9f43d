// The companion's map entities and the entity utilities they use.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

// Unlike a fixture that starts the level itself, this one stops after the reset. H_Start reads the
// map's entity text, so a test first puts its text or clients in place and then starts the level,
// and one that needs neither starts at once.
class Spawning : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
    }
};

// Each row is a map text that must stop the start with one exact message. The first big text has
// 65 pairs, k0 to k64. The second stays modest in pairs but its keys and values, with their
// closing zeros, come to 4121 characters; the last value of 100 is what tips it over.
TEST_F(Spawning, EntityTextErrors) {
    std::string many = "{ \"classname\" \"worldspawn\" } {";
    for (int i = 0; i < 65; i++) many += " \"k" + std::to_string(i) + "\" \"v\"";
    many += " }";
    std::string big = "{ \"classname\" \"worldspawn\" } { \"message\" \"" + std::string(1000, 'm') + "\" \"a\" \"" +
                      std::string(1000, 'm') + "\" \"b\" \"" + std::string(1000, 'm') + "\" \"c\" \"" +
                      std::string(1000, 'm') + "\" \"d\" \"" + std::string(100, 'm') + "\" }";
    struct {
        std::string text;
        const char *error;
    } cases[] = {
        {"", "SpawnEntities: no entities"},
        {"classname", "G_ParseSpawnVars: found classname when expecting {"},
        {"{ \"classname\" \"worldspawn\"", "G_ParseSpawnVars: EOF without closing brace"},
        {"{ \"classname\" }", "G_ParseSpawnVars: closing brace without data"},
        {many, "G_ParseSpawnVars: MAX_SPAWN_VARS"},
        {big, "G_AddSpawnVarToken: MAX_SPAWN_CHARS"},
    };
    for (auto &c : cases) {
        // A failed start leaves a half-built level, so each row begins with a reset and sets its
        // text before starting.
        H_Reset(8);
        h.entityText = c.text;
        H_Result r = H_Catch([] { H_Start(); });
        EXPECT_TRUE(r.raised) << c.error;
        EXPECT_STREQ(r.message, c.error);
    }
}

// Keys match in any case, as "Classname" shows, but class names do not: target_StartTimer gives no
// entity. The two values of 900 characters belong to blocks that must be dropped, and copying
// either would exceed the 200 allowed at the end.
TEST_F(Spawning, OnlyTheSixExactClassesAreSpawnedAndOtherBlocksCostNoPool) {
    h.entityText =
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"Classname\" \"target_startTimer\" \"targetname\" \"go\" \"origin\" \"1 2 3\" \"message\" \"two\\nlines\" }\n"
        "{ \"classname\" \"target_StartTimer\" \"targetname\" \"no\" }\n"
        "{ \"classname\" \"info_player_deathmatch\" \"message\" \"" +
        std::string(900, 'x') +
        "\" }\n"
        "{ \"classname\" \"light\" \"light\" \"300\" \"unknownkey\" \"" +
        std::string(900, 'y') + "\" }";
    H_Start();
    game_entity_t *go = G_FindByField(nullptr, FIELD_TARGETNAME, "go");
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->use, RaceStartUse);
    EXPECT_EQ(go->r.currentOrigin[2], 3);
    EXPECT_EQ(go->r.linked, 0);
    // The map text holds a backslash and an n, which become one line break in the copy.
    EXPECT_STREQ(go->message, "two\nlines");
    // A backslash at the very end keeps the terminating zero.
    EXPECT_STREQ(G_CopySpawnText("end\\"), "end\\");
    EXPECT_EQ(G_FindByField(nullptr, FIELD_TARGETNAME, "no"), nullptr);
    EXPECT_LT(G_PoolUsed(), 200);
}

// The 40 candidates take slots 200 to 239, so the first 32 end at 231. Running the random value
// from 0 to 63 covers each remainder of 32 twice.
TEST_F(Spawning, PickTargetChoosesAmongTheFirstThirtyTwo) {
    H_Start();
    for (int i = 0; i < 40; i++) H_AddEntity(200 + i, "target_position")->targetname = (char *)"spot";
    // Static, because a lambda without captures is needed where a plain function pointer is
    // expected.
    static int next;
    G_SetRandomSource([] { return next; });
    for (next = 0; next < 64; next++) EXPECT_LT(G_EntityNumber(G_PickTarget("spot")), 232);
    // The random source outlives the test, so it is put back.
    G_SetRandomSource(nullptr);
}

// The firing entity carries the name it targets and lies in a lower slot than the other. The
// warning must therefore skip only that entity and not end the search.
TEST_F(Spawning, FiringItselfWarnsAndFiresTheOthers) {
    H_Start();
    game_entity_t *self = H_AddEntity(200, "relay");
    self->target = self->targetname = (char *)"t";
    static int used;
    // The static counter keeps its value between runs within one process.
    used = 0;
    game_entity_t *other = H_AddEntity(201, "thing");
    other->targetname = (char *)"t";
    other->use = [](game_entity_t *, game_entity_t *, game_entity_t *) { used++; };
    G_FireTargets(self, nullptr);
    EXPECT_EQ(used, 1);
    EXPECT_NE(h.prints.find("WARNING: Entity used itself.\n"), std::string::npos);
}

// A repeated event with an equal value would look unchanged to a client, so bits above the low
// byte differ each time while the low byte stays 45. Asking for a known model name returns its old
// index and adds no configstring.
TEST_F(Spawning, RepeatedEventsDifferAndIndexesAreReused) {
    H_Start();
    game_entity_t *e = H_AddEntity(200, "thing");
    G_AddEvent(e, 45, 0);
    int first = e->s.event;
    G_AddEvent(e, 45, 0);
    EXPECT_NE(e->s.event, first);
    EXPECT_EQ(e->s.event & 0xFF, 45);
    int a = G_ModelConfigIndex("models/a.md3");
    int calls = (int)h.configstrings.size();
    EXPECT_EQ(G_ModelConfigIndex("models/a.md3"), a);
    EXPECT_EQ((int)h.configstrings.size(), calls);
    // Fills sound slots 1 to 255, leaving no free one for a new name, which must raise an error.
    for (int i = 1; i < 256; i++) h.configstrings[CS_SOUNDS + i] = "s" + std::to_string(i);
    H_Result r = H_Catch([] { G_SoundConfigIndex("new.wav"); });
    EXPECT_STREQ(r.message, "G_FindConfigstringIndex: overflow");
}

// Names of 70 characters are cut to 63 each, so the time and the closing @ still fit. The time is
// padded to five characters: 12.5 gives "12.50" and 1 gives " 1.00".
TEST_F(Spawning, RemapPiecesKeepTheirEndMarkWithLongNames) {
    H_Start();
    std::string a(70, 'a'), b(70, 'b');
    G_AddShaderRemap(a.c_str(), b.c_str(), 12.5f);
    G_AddShaderRemap("x", "y", 1);
    std::string text = G_ShaderRemapText();
    EXPECT_EQ(text, std::string(63, 'a') + "=" + std::string(63, 'b') + ":12.50@x=y: 1.00@");
}

// Yaw ignores the height of 7, is 0 for a vector without direction, and stays in 0 to 360, so (0,
// -5) gives 270 and not -90. Among the angles, a yaw of -1 or -2 is no turn but means straight up
// or straight down.
TEST_F(Spawning, AngleHelpers) {
    H_Start();
    struct {
        float x, y, yaw;
    } yaws[] = {{0, 0, 0}, {0, 5, 90}, {0, -5, 270}, {1, 0, 0}, {-1, 0, 180}, {1, 1, 45}, {-1, -1, 225}};
    for (auto &c : yaws) {
        const vec3_t v = {c.x, c.y, 7};
        EXPECT_NEAR(G_YawOfVector(v), c.yaw, 1e-3) << c.x << "," << c.y;
    }
    struct {
        vec3_t angles, dir;
    } dirs[] = {{{0, -1, 0}, {0, 0, 1}}, {{0, -2, 0}, {0, 0, -1}}, {{0, 90, 0}, {0, 1, 0}}, {{-90, 0, 0}, {0, 0, 1}}};
    for (auto &c : dirs) {
        vec3_t d;
        G_DirectionFromAngles(c.angles, d);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(d[i], c.dir[i], 1e-6) << c.angles[0] << "," << c.angles[1];
    }
}

// The target comes first, the attacker second. After the first good hit each check breaks one
// condition and the next lines restore it, so that a false result has a single cause.
TEST_F(Spawning, WhatCountsAsAHit) {
    H_AddClient(0, "\\name\\Ann");
    H_AddClient(1, "\\name\\Bob");
    H_Start();
    game_entity_t *a = H_Ent(0), *b = H_Ent(1);
    game_entity_t *button = H_AddEntity(200, "func_button");
    // The button can be damaged, so it fails for not being a client.
    button->takedamage = 1;
    EXPECT_TRUE(G_CountsAsHit(b, a));
    EXPECT_FALSE(G_CountsAsHit(a, a));
    EXPECT_FALSE(G_CountsAsHit(button, a));
    EXPECT_FALSE(G_CountsAsHit(b, nullptr));
    b->health = 0;
    EXPECT_FALSE(G_CountsAsHit(b, a));
    b->health = 100;
    b->takedamage = 0;
    EXPECT_FALSE(G_CountsAsHit(b, a));
    b->takedamage = 1;
    // The team rule applies only in a team game, so the game type is set along with the teams.
    g_gametype.integer = GT_TEAM;
    H_Client(0)->sessionTeam = H_Client(1)->sessionTeam = TEAM_RED;
    EXPECT_FALSE(G_CountsAsHit(b, a));
}

// The parent link leads from the hook to its owner, whose pointer must be cleared before the
// entity slot is used again. Of the two movement flags only 0x800 goes; 0x40 shows that the others
// are kept.
TEST_F(Spawning, ReleasingAHookFreesItsOwner) {
    H_AddClient(0, "\\name\\Ann");
    H_Start();
    game_entity_t *hook = G_Spawn();
    hook->parent = H_Ent(0);
    H_Client(0)->hook = hook;
    H_Client(0)->ps.pm_flags = 0x800 | 0x40;
    G_ReleaseHook(hook);
    EXPECT_EQ(H_Client(0)->hook, nullptr);
    EXPECT_EQ(H_Client(0)->ps.pm_flags, 0x40);
    EXPECT_FALSE(hook->inuse);
}

}   // namespace
