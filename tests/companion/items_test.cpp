// Shared player-state rules (trajectories, grab test) and the companion's item rules.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

// Exercises the shared trajectory, grab and player-copy functions with hand-made states, and the
// item functions with real entities and one player. Item builds an entity from a row of
// bg_itemlist without placing it in the world, and the tests pass it to ItemTouch or RespawnItem
// directly. Respawn and removal hang on think times, so those tests move the level time and call
// H_RunThinks. Tests that need a fixed random number install their own source and have to take it
// out again, as it outlives the test body.
class Items : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
        H_AddClient(0, "\\name\\Ann");
        H_Start();
        player = H_Ent(0);
    }
    // The row goes into modelindex as well as item, so both name the same table entry. A count of
    // 0 leaves the amount to the table, and -1 means no ammunition.
    game_entity_t *Item(int row, int count = 0, bool dropped = false) {
        game_entity_t *e = G_Spawn();
        e->s.eType = ET_ITEM;
        e->s.modelindex = row;
        e->item = &bg_itemlist[row];
        e->classname = (char *)bg_itemlist[row].classname;
        e->count = count;
        e->touch = ItemTouch;
        if (dropped) e->flags = FL_DROPPED_ITEM;
        return e;
    }
    game_entity_t *player;
};

TEST_F(Items, TrajectoriesEvaluateAsTheirTypeSays) {
    entity_motion_t tr = {};
    tr.trType = TR_GRAVITY;
    tr.trTime = 1000;
    tr.trBase[2] = 100;
    vec3_t out;
    BG_EvaluateTrajectory(&tr, 2000, out);
    // One second of fall from 100: 100 - 0.5 * 800 * 1 * 1 = -300.
    EXPECT_EQ(out[2], -300);
    tr.trType = TR_LINEAR_STOP;
    tr.trDuration = 500;
    tr.trDelta[0] = 100;
    // Movement stops 500 ms after trTime, so 10.5 seconds later the result is still 100 * 0.5 =
    // 50.
    BG_EvaluateTrajectory(&tr, 11500, out);
    EXPECT_EQ(out[0], 50);
    tr.trType = TR_SINE;
    tr.trDuration = 0;   // left 0 by the main module: no trap
    // The result is not checked; the call only has to return with a zero duration.
    BG_EvaluateTrajectory(&tr, 1500, out);
    tr.trType = 9;
    H_Result r = H_Catch([&] { BG_EvaluateTrajectory(&tr, 0, out); });
    EXPECT_STREQ(r.message, "BG_EvaluateTrajectory: unknown trType: 9");
}

TEST_F(Items, GrabTestByType) {
    player_state_t ps = {};
    ps.stats[STAT_MAX_HEALTH] = 100;
    entity_state_t s = {};
    // Row 23 is refused once the ammunition reaches 200. Rows 4 and 7 are still taken at 150
    // health with a maximum of 100, while row 5 is taken only below the maximum.
    struct {
        int row;
        int health, ammoRockets;
        int expect;
    } cases[] = {{23, 100, 199, 1}, {23, 100, 200, 0}, {4, 150, 0, 1}, {7, 150, 0, 1}, {5, 150, 0, 0}, {5, 99, 0, 1}};
    for (auto &c : cases) {
        s.modelindex = c.row;
        ps.stats[STAT_HEALTH] = c.health;
        ps.ammo[5] = c.ammoRockets;
        EXPECT_EQ(BG_CanItemBeGrabbed(GT_FFA, &s, &ps), c.expect) << c.row;
    }
    s.modelindex = 0;
    H_Result r = H_Catch([&] { BG_CanItemBeGrabbed(GT_FFA, &s, &ps); });
    EXPECT_STREQ(r.message, "BG_CanItemBeGrabbed: index out of range");
}

TEST_F(Items, PlayersBecomeInvisibleAtMinusForty) {
    player_state_t ps = {};
    entity_state_t s = {};
    ps.stats[STAT_HEALTH] = -39;
    BG_CopyPlayerToEntity(&ps, &s, 1);
    EXPECT_EQ(s.eType, ET_PLAYER);
    ps.stats[STAT_HEALTH] = -40;
    BG_CopyPlayerToEntity(&ps, &s, 1);
    EXPECT_EQ(s.eType, ET_INVISIBLE);
}

TEST_F(Items, PickupAmounts) {
    game_client_t *c = player->client;
    c->ps.ammo[5] = 7;
    ItemTouch(Item(12), player, nullptr);
    // A placed weapon fills the ammunition up to its 10: from 7 the player gets 3.
    EXPECT_EQ(c->ps.ammo[5], 10);
    c->ps.ammo[5] = 12;
    ItemTouch(Item(12), player, nullptr);
    // At or above that amount it adds a single round.
    EXPECT_EQ(c->ps.ammo[5], 13);
    c->ps.ammo[5] = 12;
    ItemTouch(Item(12, 0, true), player, nullptr);
    // A dropped weapon gives its full 10 whatever the player holds.
    EXPECT_EQ(c->ps.ammo[5], 22);
    c->ps.ammo[8] = 0;
    ItemTouch(Item(15, -1), player, nullptr);
    // With a count of -1 the weapon bit is set but the ammunition stays at 0.
    EXPECT_TRUE(c->ps.stats[STAT_WEAPONS] & (1 << 8));
    EXPECT_EQ(c->ps.ammo[8], 0);
    player->health = 100;
    ItemTouch(Item(5), player, nullptr);
    EXPECT_EQ(player->health, 100);
    for (int i = 0; i < 30; i++) ItemTouch(Item(4), player, nullptr);
    // Thirty pickups stop at 200, twice the maximum health.
    EXPECT_EQ(player->health, 200);
}

TEST_F(Items, AQuadPickedUpMidSecondStartsOnTheWholeSecond) {
    H_Level()->time = 12345;
    ItemTouch(Item(28), player, nullptr);
    // The start is rounded down to the second, 12345 to 12000, and 30 seconds are added.
    EXPECT_EQ(player->client->ps.powerups[PW_QUAD], 42000);
}

TEST_F(Items, RespawnDelaysAndHiding) {
    game_entity_t *once = Item(5);
    // A wait of -1 means the item never returns: it gets no think function and is unlinked once
    // its pickup event has run out.
    once->wait = -1;
    // The grab test reads the stat while the pickup raises health, so both are set low.
    player->health = player->client->ps.stats[STAT_HEALTH] = 10;
    ItemTouch(once, player, nullptr);
    EXPECT_TRUE(once->r.svFlags & SVF_HIDDEN);
    EXPECT_EQ(once->unlinkAfterEvent, 1);
    EXPECT_EQ(once->think, nullptr);
    game_entity_t *timed = Item(5);
    timed->wait = 10;
    player->health = player->client->ps.stats[STAT_HEALTH] = 10;
    ItemTouch(timed, player, nullptr);
    EXPECT_EQ(timed->think, RespawnItem);
    // wait is in seconds, the think time in milliseconds.
    EXPECT_EQ(timed->nextthink, H_Level()->time + 10000);
    H_Level()->time += 10000;
    H_RunThinks();
    EXPECT_FALSE(timed->r.svFlags & SVF_HIDDEN);
    EXPECT_EQ(timed->r.contents, CONTENTS_TRIGGER);
}

TEST_F(Items, ADroppedItemNobodyTakesGoesAfterThirtySeconds) {
    const vec3_t v = {0, 0, 0};
    game_entity_t *e = G_LaunchItemEntity(&bg_itemlist[5], player->s.pos.trBase, v);
    EXPECT_EQ(e->s.pos.trType, TR_GRAVITY);
    EXPECT_TRUE(e->flags & FL_DROPPED_ITEM);
    H_Level()->time += 30000;
    H_RunThinks();
    EXPECT_EQ(e->inuse, 0);
}

TEST_F(Items, AMissileTouchingANonPortalItemPicksNothingUp) {
    game_entity_t *missile = G_Spawn();
    game_entity_t *health = Item(5);
    ItemTouch(health, missile, nullptr);
    // The toucher is not a player, so the item stays visible and can still be picked up.
    EXPECT_FALSE(health->r.svFlags & SVF_HIDDEN);
}

TEST_F(Items, ThrownItemsLeaveForwardAndUpBetween150And250) {
    // Static because the random source is a plain function pointer, and a lambda that captures a
    // local cannot become one.
    static int next;
    G_SetRandomSource([] { return next; });
    VectorSet(player->s.apos.trBase, 0, 90, 0);
    VectorSet(player->s.pos.trBase, 5, 6, 7);
    // The upward speed is 200 plus or minus 50: the lowest random number, 0, gives 150 and the
    // highest, 32767, gives 250.
    struct {
        int random;
        float up;
    } cases[] = {{0, 150}, {32767, 250}};
    for (auto &c : cases) {
        next = c.random;
        game_entity_t *e = G_ThrowItem(player, &bg_itemlist[28], 0);
        // The player faces yaw 90, which is +y, so the whole forward speed of 150 lies in y.
        EXPECT_NEAR(e->s.pos.trDelta[0], 0, 1e-3) << c.random;
        EXPECT_NEAR(e->s.pos.trDelta[1], 150, 1e-3) << c.random;
        EXPECT_NEAR(e->s.pos.trDelta[2], c.up, 1e-3) << c.random;
        EXPECT_EQ(e->s.pos.trBase[2], 7);
        EXPECT_EQ(e->s.modelindex, 28);
        EXPECT_EQ(e->s.eFlags & EF_BOUNCE, EF_BOUNCE);
    }
    // The yaw offset turns the throw.
    game_entity_t *e = G_ThrowItem(player, &bg_itemlist[28], 90);
    // 90 + 90 makes 180 degrees, so the throw goes along -x.
    EXPECT_NEAR(e->s.pos.trDelta[0], -150, 1e-3);
    G_SetRandomSource(nullptr);
}

TEST_F(Items, ATeamOfItemsRespawnsOneOfItsMembers) {
    static int next;
    G_SetRandomSource([] { return next; });
    game_entity_t *a = Item(28), *b = Item(29), *c = Item(30);
    // All three start hidden and share one master; the chain a, b, c set below gives the order in
    // which members are counted.
    for (game_entity_t *e : {a, b, c}) {
        e->team = (char *)"pw";
        e->teammaster = a;
        e->r.svFlags |= SVF_HIDDEN;
    }
    a->teamchain = b;
    b->teamchain = c;
    next = 4;   // 4 mod 3 picks the second member
    RespawnItem(a);
    EXPECT_TRUE(a->r.svFlags & SVF_HIDDEN);
    EXPECT_FALSE(b->r.svFlags & SVF_HIDDEN);
    EXPECT_TRUE(b->r.linked);
    EXPECT_EQ(b->s.event & 0xFF, EV_ITEM_RESPAWN);
    // A powerup's return is heard everywhere.
    int sounds = 0;
    // The sound entity holds an index into the sound config strings, so it is recognised by the
    // file name found there.
    for (int i = 0; i < H_Level()->num_entities; i++)
        if (H_Ent(i)->inuse && H_Ent(i)->s.eType == (int)ET_EVENTS + (int)EV_GLOBAL_SOUND &&
            h.configstrings[CS_SOUNDS + H_Ent(i)->s.eventParm] == "sound/items/poweruprespawn.wav")
            sounds++;
    EXPECT_EQ(sounds, 1);
    // A team name without a master is an error, as there is no chain to choose from.
    c->teammaster = nullptr;
    H_Result r = H_Catch([&] { RespawnItem(c); });
    EXPECT_STREQ(r.message, "RespawnItem: bad teammaster");
    G_SetRandomSource(nullptr);
}

TEST_F(Items, AMovingItemThatReachesAPortalIsHandedToIt) {
    static int touched;
    touched = 0;
    game_entity_t *portal = H_AddEntity(250, "portal_red");
    portal->s.eType = ET_ITEM;
    VectorSet(portal->r.currentOrigin, 100, 0, 0);
    VectorSet(portal->r.mins, -4, -16, -24);
    VectorSet(portal->r.maxs, 4, 16, 24);
    portal->touch = [](game_entity_t *, game_entity_t *, trace_result_t *) { touched++; };
    H_Link(portal);
    const vec3_t origin = {80, 0, 0}, still = {0, 0, 0}, moving = {200, 0, 0};
    game_entity_t *e = G_LaunchItemEntity(&bg_itemlist[5], origin, moving);
    // Left unlinked so that the later checks can tell whether the pass linked it.
    e->r.linked = 0;
    G_ItemPass(e);
    EXPECT_EQ(touched, 1);
    EXPECT_FALSE(e->r.linked);
    // Away from the portal the item is linked where it is.
    VectorSet(e->r.currentOrigin, -500, 0, 0);
    // The trajectory base moves along with the origin, or the item's path would still start beside
    // the portal.
    VectorSet(e->s.pos.trBase, -500, 0, 0);
    G_ItemPass(e);
    EXPECT_EQ(touched, 1);
    EXPECT_TRUE(e->r.linked);
    // A resting item is left alone.
    game_entity_t *resting = G_LaunchItemEntity(&bg_itemlist[5], origin, still);
    // It lies at the same spot from which the first item was handed over, so only its resting
    // trajectory makes the pass skip it.
    resting->s.pos.trType = TR_STATIONARY;
    resting->r.linked = 0;
    G_ItemPass(resting);
    EXPECT_EQ(touched, 1);
    EXPECT_FALSE(resting->r.linked);
}

}   // namespace
