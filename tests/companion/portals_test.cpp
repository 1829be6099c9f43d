// Portal groups: opening, bounds and camera rolls, touching and teleporting, and the
// frame's upkeep of the groups.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

// Builds portals through the harness and reads the results straight out of the linked entities.
// Open makes a group for the player in slot 0: owner->link1 is the blue item and owner->link2 the
// red one, an item's link1 is its exit point, and its link2 leads on to a camera and a surface.
// Tests then call the touch, roll or angle functions directly, or run H_Frame so that the upkeep
// and the thinks act on the groups. Several open both colours, because the second opening also
// changes the camera of the first group.
const vec3_t floorN = {0, 0, 1}, ceilingN = {0, 0, -1}, wallN = {1, 0, 0};

class Portals : public ::testing::Test {
protected:
    // The client is added before H_Start, and owner is fetched last, once start-up has run. A
    // failed ASSERT_TRUE here makes gtest skip the test body, so no test runs with owner unset.
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
        const float origin[3] = {0, 0, 0};
        H_AddClient(0, "\\name\\Ann", origin);
        H_Start();
        owner = H_Ent(0);
    }
    // Puts the exit point 30 units out along n, so n must be a unit vector: a wall at x = 500
    // facing +x gets its exit at x = 530. Returns the portal item, from which Camera and Surface
    // find the rest of the group.
    game_entity_t *Open(int colour, const float *n, float yaw, const float *at) {
        vec3_t exitPoint;
        VectorMA(at, 30, n, exitPoint);
        return G_OpenPortal(colour, owner, at, exitPoint, n, yaw);
    }
    game_entity_t *Camera(game_entity_t *item) { return item->link2->link1; }
    game_entity_t *Surface(game_entity_t *item) { return item->link2->link2; }
    game_entity_t *owner;
};

TEST_F(Portals, RollIsTheTruncatedAngleInByteUnits) {
    // A full turn is 256 units: 510 degrees is 150 past one turn, and 150 * 256 / 360 = 106.67
    // gives 106. Likewise 705 leaves 345, and 245.33 gives 245.
    EXPECT_EQ(G_PortalRoll(510), 106);
    EXPECT_EQ(G_PortalRoll(705), 245);
    EXPECT_EQ(G_PortalRoll(360), 0);
    // 359.9 degrees is 255.93 units. Rounding would reach 256, which wraps to 0, so this value
    // tells truncation from rounding.
    EXPECT_EQ(G_PortalRoll(359.9f), 255);
}

TEST_F(Portals, ItemBoundsFollowTheSurfaceNormal) {
    // The box touches the surface plane and grows along the normal: 8 units out from a wall or a
    // floor, but 16 down from a ceiling. Across the plane a wall portal is 32 by 48 and the other
    // two are 48 by 48.
    struct {
        const float *n;
        vec3_t mins, maxs;
    } cases[] = {{wallN, {0, -16, -24}, {8, 16, 24}},
                 {floorN, {-24, -24, 0}, {24, 24, 8}},
                 {ceilingN, {-24, -24, -16}, {24, 24, 0}}};
    const float at[3] = {100, 0, 0};
    for (auto &c : cases) {
        game_entity_t *item = Open(PORTAL_BLUE, c.n, 0, at);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(item->r.mins[i], c.mins[i]) << i;
            EXPECT_EQ(item->r.maxs[i], c.maxs[i]) << i;
        }
    }
}

TEST_F(Portals, AFloorPortalFacesAgainstTheShotAndRollsBothCameras) {
    const float wallAt[3] = {200, 0, 50}, floorAt[3] = {0, 0, 0};
    game_entity_t *red = Open(PORTAL_RED, wallN, 0, wallAt);
    game_entity_t *blue = Open(PORTAL_BLUE, floorN, 30, floorAt);
    // The shot's yaw of 30 is turned by half a circle, 30 - 180 = -150. The exit point, the entity
    // behind link2 and the item itself must agree on it.
    EXPECT_EQ(blue->link1->s.angles[1], -150);
    EXPECT_EQ(blue->link2->s.apos.trBase[1], -150);
    EXPECT_EQ(blue->storedVelocity[1], -150);
    // 106 is the byte form of 150 degrees. The red camera gets it too, although its wall portal
    // was opened first, so opening a portal must reach over to the other group.
    EXPECT_EQ(Camera(blue)->s.clientNum, 106);
    EXPECT_EQ(Camera(red)->s.clientNum, 106);
    EXPECT_EQ(Surface(blue)->think, PortalSurfaceLocateCamera);
    EXPECT_EQ(Surface(red)->think, PortalSurfaceLocateCamera);
}

TEST_F(Portals, ACeilingAboveAFloorRollsBothCamerasByThePairRule) {
    const float floorAt[3] = {0, 0, 0}, ceilingAt[3] = {300, 0, 200};
    game_entity_t *red = Open(PORTAL_RED, floorN, 225, floorAt);
    // 225 - 180 = 45. The roll expected below depends on this stored yaw, so a wrong value stops
    // the test here.
    ASSERT_EQ(red->link2->s.apos.trBase[1], 45);
    game_entity_t *blue = Open(PORTAL_BLUE, ceilingN, 30, ceilingAt);
    // 245 is the byte form of 345 degrees, the same angle as 705 in the roll test.
    EXPECT_EQ(Camera(blue)->s.clientNum, 245);
    EXPECT_EQ(Camera(red)->s.clientNum, 245);
}

TEST_F(Portals, TwoWallsResetTheOtherCamerasRoll) {
    const float a[3] = {200, 0, 50}, b[3] = {-200, 0, 50};
    game_entity_t *red = Open(PORTAL_RED, wallN, 0, a);
    // 77 is a planted leftover. Without it a roll that was never reset could pass for one that
    // was.
    Camera(red)->s.clientNum = 77;
    Open(PORTAL_BLUE, wallN, 0, b);
    EXPECT_EQ(Camera(red)->s.clientNum, 0);
}

TEST_F(Portals, AMissileHitOpensThePortalOnlyWhereThePlayerFits) {
    // The missile starts at x = 100 and flies along +x at the wall that the trace below reports at
    // x = 130.
    game_entity_t *m = H_AddEntity(200, "plasma");
    m->inuse = 1;
    m->s.eType = ET_MISSILE;
    m->parent = owner;
    m->r.ownerNum = 0;
    m->damage = 20;
    m->s.pos.trType = TR_LINEAR;
    VectorSet(m->s.pos.trDelta, 900, 0, 0);
    VectorSet(m->r.currentOrigin, 100, 0, 50);
    VectorCopy(m->r.currentOrigin, m->s.pos.trBase);
    m->s.pos.trTime = H_Level()->time;
    // Static, so that the lambda can read it without a capture. The assignment below resets it
    // when the test is repeated in one process.
    static bool fits;
    fits = false;
    h.trace = [](trace_result_t *tr, const float *start, const float *, const float *, const float *end, int, int) {
        // A trace that starts and ends at one point asks whether the player's box fits there.
        // Leaving the result as it was handed in means that it does; a fraction below 1 means that
        // it is blocked.
        if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
            if (!fits) tr->fraction = 0.5f;   // the fit test
            return;
        }
        tr->fraction = 0.5f;
        VectorSet(tr->endpos, 130, 0, 50);
        VectorSet(tr->plane.normal, -1, 0, 0);
        tr->entityNum = ENTITYNUM_WORLD;
    };
    H_Frame();
    EXPECT_EQ(owner->link1, nullptr);
    // Nothing else changes between the two frames, so the portal that appears in the second one is
    // due to the fit test alone.
    fits = true;
    H_Frame();
    ASSERT_NE(owner->link1, nullptr);
    EXPECT_STREQ(owner->link1->classname, "portal_blue");
    EXPECT_EQ(owner->link1->s.origin[0], 130);
    // The exit point lies 30 units out along the normal (-1, 0, 0): 130 - 30 = 100.
    EXPECT_EQ(owner->link1->link1->s.origin[0], 100);
}

TEST_F(Portals, AFallingPlayerLeavesTheOtherPortalAtTwoHundred) {
    const float floorAt[3] = {0, 0, 0}, wallAt[3] = {500, 0, 64};
    Open(PORTAL_BLUE, floorN, 0, floorAt);
    game_entity_t *red = Open(PORTAL_RED, wallN, 0, wallAt);
    game_client_t *c = owner->client;
    VectorSet(c->ps.velocity, 0, 0, -150);
    // The stored velocity is set along with the current one because the touch works from the copy
    // kept on the entity.
    VectorCopy(c->ps.velocity, owner->storedVelocity);
    G_PortalTouch(owner->link1, owner);
    // The fall enters at 150 units a second and comes out at 200, so a slow entry is raised to
    // that speed. The player lands on the red exit point, lifted by one unit.
    EXPECT_NEAR(VectorMagnitude(c->ps.velocity), 200, 0.01);
    EXPECT_EQ(c->ps.origin[0], red->link1->s.origin[0]);
    EXPECT_EQ(c->ps.origin[2], red->link1->s.origin[2] + 1);
    EXPECT_EQ(c->ps.pm_time, 160);
    EXPECT_TRUE(c->ps.pm_flags & 0x40);
    EXPECT_EQ(owner->r.linked, 1);
}

TEST_F(Portals, TouchCases) {
    const float wallA[3] = {0, 0, 64}, wallB[3] = {500, 0, 64};
    // The blue normal is +x, so a negative x runs into the portal and (86.6, 0, 50) leaves it at
    // 30 degrees from the normal. The blue portal stands at x = 0 and the red exit at x = 530, so
    // a nonzero x shows that the player moved.
    struct {
        const char *what;
        bool withRed;
        vec3_t stored;
        int raceMode;
        bool moves;
        bool linkedAfter;
    } cases[] = {
        {"moving into the portal", true, {-100, 0, 0}, 0, true, true},
        {"moving out of it", true, {86.6f, 0, 50}, 0, false, true},
        {"grazing with a tiny lift", true, {0, 0, 2}, 0, true, true},
        {"no other portal", false, {-100, 0, 0}, 0, false, true},
        {"excluded from the race stays unlinked", true, {-100, 0, 0}, RACE_MODE_EXCLUDED, true, false},
    };
    for (auto &c : cases) {
        // Both groups go before each row; otherwise the red portal of an earlier row would still
        // be there for the row that must have none.
        G_ReleasePortalGroup(owner, PORTAL_BLUE);
        G_ReleasePortalGroup(owner, PORTAL_RED);
        game_entity_t *blue = Open(PORTAL_BLUE, wallN, 0, wallA);
        if (c.withRed) Open(PORTAL_RED, wallN, 0, wallB);
        game_client_t *cl = owner->client;
        VectorClear(cl->ps.origin);
        VectorCopy(c.stored, owner->storedVelocity);
        VectorCopy(c.stored, cl->ps.velocity);
        cl->raceMode = c.raceMode;
        H_Link(owner);
        G_PortalTouch(blue, owner);
        EXPECT_EQ(cl->ps.origin[0] != 0, c.moves) << c.what;
        EXPECT_EQ(owner->r.linked, c.linkedAfter ? 1 : 0) << c.what;
        // Picks out the grazing row, where the touch must also replace the tiny stored lift of 2.
        if (c.stored[2] == 2) {
            EXPECT_NE(owner->storedVelocity[2], 2) << c.what;
        }
    }
}

TEST_F(Portals, ExitAnglesBetweenTwoWallsTurnTheYawOnly) {
    const vec3_t in = {10, 30, 0}, src = {0, 0, 0}, dst = {0, 90, 0};
    vec3_t out;
    G_PortalExitAngles(in, src, dst, out);
    EXPECT_EQ(out[0], 10);
    // 30 + 720 + 90 is 840, which leaves 120 after whole turns, and 120 - 180 = -60. The 720 keeps
    // the sum positive before the remainder is taken.
    EXPECT_EQ(out[1], ((int)(30 + 720 + 90 - 0)) % 360 - 180);
    EXPECT_EQ(out[2], 0);
    const vec3_t floorA = {-90, 0, 0};
    // With both portals at pitch -90 the view pitch changes sign, from 10 to -10.
    G_PortalExitAngles(in, floorA, floorA, out);
    EXPECT_EQ(out[0], -10);
}

TEST_F(Portals, ReopeningAfterEveryDeathSpendsNoPool) {
    const float at[3] = {0, 0, 64};
    Open(PORTAL_BLUE, wallN, 0, at);
    int used = G_PoolUsed();
    for (int i = 0; i < 200; i++) {
        G_ReleasePortalGroup(owner, PORTAL_BLUE);
        // The frame between release and reopening gives the released entities a chance to be
        // freed. The pool count after 200 rounds must equal the count after the first opening.
        H_Frame();
        Open(PORTAL_BLUE, wallN, 0, at);
    }
    EXPECT_EQ(G_PoolUsed(), used);
}

TEST_F(Portals, ABrokenGroupIsHandedBackAndTheOtherSurfaceMirrorsItself) {
    const float a[3] = {0, 0, 64}, b[3] = {500, 0, 64};
    game_entity_t *blue = Open(PORTAL_BLUE, wallN, 0, a);
    game_entity_t *red = Open(PORTAL_RED, wallN, 0, b);
    game_entity_t *camera = Camera(blue);
    // One unlinked member is enough for the frame's check to give up the whole blue group.
    camera->r.linked = 0;
    H_Frame();
    // Handed back and, its events long past, freed later in the same walk.
    EXPECT_EQ(owner->link1, nullptr);
    EXPECT_EQ(camera->inuse, 0);
    EXPECT_EQ(blue->inuse, 0);
    game_entity_t *surface = Surface(red);
    // With its partner gone, the red surface uses its own origin as the view origin. The red group
    // itself stays with the owner.
    EXPECT_EQ(surface->s.origin2[0], surface->s.origin[0]);
    EXPECT_EQ(owner->link2, red);
}

TEST_F(Portals, PortalThinkDropsPortalsOfTheDeadAndTheExcludedButNotInAnIntermission) {
    struct {
        int health;
        int raceMode;
        int intermission;
        bool keeps;
    } cases[] = {{100, 0, 0, true}, {0, 0, 0, false}, {100, RACE_MODE_EXCLUDED, 0, false}, {100, 0, 1, true}};
    const float at[3] = {0, 0, 64};
    for (auto &c : cases) {
        Open(PORTAL_BLUE, wallN, 0, at);
        owner->client->ps.stats[STAT_HEALTH] = c.health;
        owner->client->raceMode = c.raceMode;
        H_Level()->intermissionTime = c.intermission;
        // Runs the player's think without a frame, so a dropped portal is the work of the think
        // and not of the frame's upkeep.
        H_Call(7, 0);
        EXPECT_EQ(owner->link1 != nullptr, c.keeps) << c.health << " " << c.raceMode;
    }
}

TEST_F(Portals, SynchronousClientsGetTheirPortalThinkFromTheFrame) {
    g_synchronousClients.integer = 1;
    const float at[3] = {0, 0, 64};
    Open(PORTAL_BLUE, wallN, 0, at);
    owner->client->raceMode = RACE_MODE_EXCLUDED;
    // With synchronous clients this call must leave the portal alone although the player is
    // excluded; the frame below then drops it.
    H_Call(7, 0);
    EXPECT_NE(owner->link1, nullptr);
    H_Frame();
    EXPECT_EQ(owner->link1, nullptr);
}

TEST_F(Portals, SurfacesLocateTheOtherCamera) {
    const float a[3] = {0, 0, 64}, b[3] = {500, 0, 64};
    game_entity_t *blue = Open(PORTAL_BLUE, wallN, 0, a);
    game_entity_t *red = Open(PORTAL_RED, wallN, 0, b);
    // The surfaces find their camera in a think, so a frame has to run before the fields are read.
    // Blue must end up pointing at the red camera, not at its own.
    H_Frame();
    game_entity_t *surface = Surface(blue);
    EXPECT_EQ(surface->r.ownerNum, Camera(red)->s.number);
    EXPECT_EQ(surface->s.origin2[0], Camera(red)->s.origin[0]);
    EXPECT_EQ(surface->s.powerups, 0);
}

}   // namespace
