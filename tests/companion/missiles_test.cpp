// The missile pass: speed change and aiming of plasma and BFG shots, the 50 ms
// look-ahead, portal passage and the impact decision.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

class Missiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        Fresh();
    }
    void Fresh() {
        H_Reset(8);
        const float origin[3] = {0, 0, 0};
        H_AddClient(0, "\\name\\Ann", origin);
        H_Start();
        owner = H_Ent(0);
        pressed = 0;
        hitFlags = 0;
        hitContents = 1;
        hitEntity = ENTITYNUM_WORLD;
    }
    game_entity_t *Missile(const char *cls, float speed, int ownerNum = 0) {
        memset(H_Ent(200), 0, sizeof(game_entity_t));
        H_Ent(200)->s.number = 200;
        game_entity_t *m = H_AddEntity(200, cls);
        m->s.eType = ET_MISSILE;
        m->r.ownerNum = ownerNum;
        m->parent = ownerNum < MAX_GCLIENTS ? H_Ent(ownerNum) : nullptr;
        m->clipmask = MASK_SHOT;
        m->s.eFlags = 0x40;
        m->s.weapon = 8;
        m->s.pos.trType = TR_LINEAR;
        m->s.pos.trTime = H_Level()->time;
        VectorSet(m->s.pos.trDelta, speed, 0, 0);
        VectorSet(m->r.currentOrigin, 100, 0, 50);
        VectorCopy(m->r.currentOrigin, m->s.pos.trBase);
        H_Link(m);
        return m;
    }
    // The look-ahead meets a surface at (130, 0, 50) facing -x.
    static void HitWall(trace_result_t *tr, int surfaceFlags, int contents, int entityNum) {
        tr->fraction = 0.5f;
        VectorSet(tr->endpos, 130, 0, 50);
        VectorSet(tr->plane.normal, -1, 0, 0);
        tr->surfaceFlags = surfaceFlags;
        tr->contents = contents;
        tr->entityNum = entityNum;
    }
    // The missile's look-ahead hits the wall as configured; the fit test (start = end)
    // fits and the splash's reach traces (mask 1) are clear.
    static void WallTrace(trace_result_t *tr, const float *start, const float *, const float *, const float *end, int,
                          int mask) {
        if (mask != MASK_SHOT) return;
        if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) return;
        HitWall(tr, hitFlags, hitContents, hitEntity);
    }
    game_entity_t *Button(float x) {
        game_entity_t *b = H_AddEntity(300, "func_button");
        VectorSet(b->r.mins, -8, -8, -8);
        VectorSet(b->r.maxs, 8, 8, 8);
        VectorSet(b->r.currentOrigin, x, 0, 50);
        b->takedamage = 1;
        b->s.eType = ET_MOVER;
        b->use = [](game_entity_t *, game_entity_t *, game_entity_t *) { pressed++; };
        H_Link(b);
        return b;
    }
    game_entity_t *owner;
    static int pressed, hitFlags, hitContents, hitEntity;
};
int Missiles::pressed, Missiles::hitFlags, Missiles::hitContents, Missiles::hitEntity;

TEST_F(Missiles, ClientShotsInTheSpeedBandAreSpedUp) {
    struct {
        const char *what;
        const char *cls;
        float speed, ownerSpeed;
        float after;    // speed after one pass
        float second;   // after a second pass
        bool changed;   // eFlags and weapon rewritten
    } cases[] = {
        {"running shooter: doubled to 4000 and left there", "plasma", 2000, 320, 4000, 4000, true},
        {"below the band", "plasma", 900, 0, 900, 900, false},
        {"exactly 1000", "plasma", 1000, 0, 1000, 1000, false},
        {"exactly 4000", "plasma", 4000, 0, 4000, 4000, false},
        {"fast enough with the shooter's speed", "bfg", 3000, 3000, 6000, 6000, true},
        {"doubled twice over two frames", "plasma", 1500, 0, 3000, 6000, true},
        {"other missiles keep their speed", "rocket", 2000, 0, 2000, 2000, false},
    };
    for (auto &c : cases) {
        game_entity_t *m = Missile(c.cls, c.speed);
        VectorSet(owner->s.pos.trDelta, c.ownerSpeed, 0, 0);
        G_MissilePass(m);
        EXPECT_EQ(m->s.pos.trDelta[0], c.after) << c.what;
        EXPECT_EQ(m->s.pos.trDelta[1], 0) << c.what;
        EXPECT_EQ(m->s.eFlags, c.changed ? 0 : 0x40) << c.what;
        EXPECT_EQ(m->s.weapon, c.changed ? WP_BFG : 8) << c.what;
        // The trajectory keeps its base and time.
        EXPECT_EQ(m->s.pos.trBase[0], 100) << c.what;
        EXPECT_EQ(m->s.pos.trTime, H_Level()->time) << c.what;
        G_MissilePass(m);
        EXPECT_EQ(m->s.pos.trDelta[0], c.second) << c.what;
    }
}

TEST_F(Missiles, TheSecondRunFrameOfAServerFrameLeavesMissilesAlone) {
    // with client thinks the engine runs the module frame before and after the main
    // module's: only the pass that sees a new level time changes speeds
    game_entity_t *m = Missile("plasma", 1200);
    H_Frame();
    EXPECT_EQ(m->s.pos.trDelta[0], 2400);
    H_Call(8, H_Level()->time);
    EXPECT_EQ(m->s.pos.trDelta[0], 2400);
    H_Frame();
    EXPECT_EQ(m->s.pos.trDelta[0], 4800);
}

TEST_F(Missiles, ShotsOfOtherEntitiesAreAimedSlowAndHard) {
    game_entity_t *shooter = H_AddEntity(150, "shooter_plasma");
    VectorSet(shooter->movedir, 0, 1, 0);
    game_entity_t *m = Missile("plasma", 2000, 150);
    G_MissilePass(m);
    EXPECT_EQ(m->s.pos.trDelta[0], 0);
    EXPECT_EQ(m->s.pos.trDelta[1], 250);
    EXPECT_EQ(m->damage, 500);
    EXPECT_EQ(m->splashDamage, 500);
    EXPECT_EQ(m->splashRadius, 100);
    EXPECT_EQ(shooter->enemy, nullptr);
    EXPECT_NE(h.prints.find("G_PickTarget called with NULL targetname\n"), std::string::npos);

    // With a target the shot goes from the shooter straight at it.
    shooter->target = (char *)"mark";
    VectorSet(shooter->s.origin, 10, 10, 0);
    const float at[3] = {310, 410, 0};
    game_entity_t *mark = H_AddEntity(151, "info_notnull", at);
    mark->targetname = (char *)"mark";
    m = Missile("bfg", 2000, 150);
    G_MissilePass(m);
    EXPECT_EQ(shooter->enemy, mark);
    EXPECT_NEAR(m->s.pos.trDelta[0], 150, 1e-3);
    EXPECT_NEAR(m->s.pos.trDelta[1], 200, 1e-3);
}

TEST_F(Missiles, ANoImpactSurfaceReleasesTheMissileAndTheHook) {
    game_entity_t *m = Missile("hook", 800);
    owner->client->hook = m;
    hitFlags = SURF_NOIMPACT;
    h.trace = WallTrace;
    H_Frame();
    EXPECT_FALSE(m->inuse);
    EXPECT_EQ(owner->client->hook, nullptr);
}

TEST_F(Missiles, TheLookAheadStopsWhenNothingIsHitAndRetracesInPlaceWhenStuck) {
    game_entity_t *m = Missile("rocket", 900);
    m->splashDamage = 100;
    m->splashRadius = 120;
    Button(140);
    static std::vector<std::pair<float, float>> traces;   // start x, end x
    traces.clear();
    h.trace = [](trace_result_t *tr, const float *start, const float *, const float *, const float *end, int pass,
                 int mask) {
        if (mask != MASK_SHOT) return;
        traces.push_back({start[0], end[0]});
        EXPECT_EQ(pass, 0);
        if (traces.size() == 1) tr->startsolid = 1;
    };
    G_MissilePass(m);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].first, 100);
    EXPECT_EQ(traces[0].second, 145);   // 50 ms at 900 u/s
    EXPECT_EQ(traces[1].first, 100);
    EXPECT_EQ(traces[1].second, 100);
    EXPECT_EQ(pressed, 1);   // treated as a hit where it stands

    // Nothing within 50 ms: left to the main module.
    h.trace = nullptr;
    G_MissilePass(m);
    EXPECT_EQ(pressed, 1);
}

TEST_F(Missiles, WithoutPortalsOnlyPortalableSurfacesAndRocketsReachTheImpact) {
    struct {
        const char *what;
        const char *cls;
        int surfaceFlags, contents;
        bool impact;
    } cases[] = {
        {"plasma on a plain surface", "plasma", 0, 1, false},
        {"plasma on a portalable surface", "plasma", SURF_PORTALABLE, 1, true},
        {"portalable but barred", "plasma", SURF_PORTALABLE | SURF_NOPORTAL, 1, false},
        {"portalable corpse", "plasma", SURF_PORTALABLE, CONTENTS_CORPSE, false},
        {"rocket anywhere", "rocket", 0, 1, true},
        {"grenade on a plain surface", "grenade", 0, 1, false},
    };
    for (auto &c : cases) {
        Fresh();
        g_portal.integer = 0;
        hitFlags = c.surfaceFlags;
        hitContents = c.contents;
        h.trace = WallTrace;
        game_entity_t *m = Missile(c.cls, 900);
        m->splashDamage = 100;
        m->splashRadius = 120;
        Button(140);
        G_MissilePass(m);
        // A client's plasma opens its blue portal at the hit; the others splash the button.
        bool opened = owner->link1 != nullptr;
        bool hit = !strcmp(c.cls, "plasma") ? opened : pressed == 1;
        EXPECT_EQ(hit, c.impact) << c.what;
    }
}

TEST_F(Missiles, HittingAPlayerOpensNothingAndAShooterlessPlasmaOnlySplashes) {
    hitEntity = 1;
    h.trace = WallTrace;
    game_entity_t *m = Missile("plasma", 900);
    m->splashDamage = 100;
    m->splashRadius = 120;
    Button(140);
    G_MissilePass(m);
    EXPECT_EQ(owner->link1, nullptr);
    EXPECT_EQ(pressed, 0);
    // The world hit by a BFG shot of the player: the red portal.
    hitEntity = ENTITYNUM_WORLD;
    m = Missile("bfg", 900);
    G_MissilePass(m);
    ASSERT_NE(owner->link2, nullptr);
    EXPECT_STREQ(owner->link2->classname, "portal_red");
    // A plasma shot of a non-client: no portal, the splash instead.
    H_AddEntity(150, "shooter_plasma");
    m = Missile("plasma", 900, 150);
    m->splashDamage = 100;
    m->splashRadius = 120;
    G_MissilePass(m);
    EXPECT_EQ(owner->link1, nullptr);
    EXPECT_EQ(pressed, 1);
    // A BFG shot whose shooter has no client opens nothing.
    game_entity_t *portals = owner->link2;
    m = Missile("bfg", 900, 150);
    G_MissilePass(m);
    EXPECT_EQ(owner->link2, portals);
}

TEST_F(Missiles, GrenadesPassThroughPortalsInsteadOfExploding) {
    static int touched;
    touched = 0;
    game_entity_t *portal = H_AddEntity(250, "portal_blue");
    portal->s.eType = ET_ITEM;
    VectorSet(portal->r.currentOrigin, 150, 0, 50);
    VectorSet(portal->r.mins, -4, -16, -24);
    VectorSet(portal->r.maxs, 4, 16, 24);
    portal->touch = [](game_entity_t *, game_entity_t *other, trace_result_t *) {
        touched++;
        EXPECT_EQ(other->s.eType, ET_MISSILE);
    };
    H_Link(portal);
    h.trace = WallTrace;
    struct {
        const char *cls;
        int damage;
        bool passes;
    } cases[] = {{"grenade", 0, true}, {"rocket", 0, true}, {"plasma", 20, true}, {"plasma", 0, false}};
    for (auto &c : cases) {
        touched = 0;
        pressed = 0;
        game_entity_t *m = Missile(c.cls, 900, 150);
        m->damage = c.damage;
        m->splashDamage = 100;
        m->splashRadius = 120;
        Button(140);
        G_MissilePass(m);
        EXPECT_EQ(touched, c.passes ? 1 : 0) << c.cls << " " << c.damage;
        EXPECT_EQ(pressed, c.passes ? 0 : 1) << c.cls << " " << c.damage;
    }
    // Out of the contact box nothing passes and the grenade goes on to its impact.
    VectorSet(portal->r.currentOrigin, 180, 0, 50);
    H_Link(portal);
    touched = pressed = 0;
    game_entity_t *m = Missile("grenade", 900, 150);
    m->splashDamage = 100;
    m->splashRadius = 120;
    Button(140);
    G_MissilePass(m);
    EXPECT_EQ(touched, 0);
    EXPECT_EQ(pressed, 1);
}

TEST_F(Missiles, TheImpactSplashSparesPlayersAndCountsNoHit) {
    // The companion's splash only reaches buttons, and a button never counts as a hit.
    h.trace = WallTrace;
    game_entity_t *m = Missile("rocket", 900);
    m->splashDamage = 100;
    m->splashRadius = 120;
    Button(140);
    const float near[3] = {135, 0, 50};
    H_AddClient(1, "\\name\\Bob", near);
    G_MissilePass(m);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(H_Ent(1)->health, 100);
    EXPECT_EQ(owner->client->accuracy_hits, 0);
}

}   // namespace
