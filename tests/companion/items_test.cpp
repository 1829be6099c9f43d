// Shared player-state rules (trajectories, grab test) and the companion's item rules.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

class Items : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
        H_AddClient(0, "\\name\\Ann");
        H_Start();
        player = H_Ent(0);
    }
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
    EXPECT_EQ(out[2], -300);
    tr.trType = TR_LINEAR_STOP;
    tr.trDuration = 500;
    tr.trDelta[0] = 100;
    BG_EvaluateTrajectory(&tr, 11500, out);
    EXPECT_EQ(out[0], 50);
    tr.trType = TR_SINE;
    tr.trDuration = 0;   // left 0 by the main module: no trap
    BG_EvaluateTrajectory(&tr, 1500, out);
    tr.trType = 9;
    H_Result r = H_Catch([&] { BG_EvaluateTrajectory(&tr, 0, out); });
    EXPECT_STREQ(r.message, "BG_EvaluateTrajectory: unknown trType: 9");
}

TEST_F(Items, GrabTestByType) {
    player_state_t ps = {};
    ps.stats[STAT_MAX_HEALTH] = 100;
    entity_state_t s = {};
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
    EXPECT_EQ(c->ps.ammo[5], 10);
    c->ps.ammo[5] = 12;
    ItemTouch(Item(12), player, nullptr);
    EXPECT_EQ(c->ps.ammo[5], 13);
    c->ps.ammo[5] = 12;
    ItemTouch(Item(12, 0, true), player, nullptr);
    EXPECT_EQ(c->ps.ammo[5], 22);
    c->ps.ammo[8] = 0;
    ItemTouch(Item(15, -1), player, nullptr);
    EXPECT_TRUE(c->ps.stats[STAT_WEAPONS] & (1 << 8));
    EXPECT_EQ(c->ps.ammo[8], 0);
    player->health = 100;
    ItemTouch(Item(5), player, nullptr);
    EXPECT_EQ(player->health, 100);
    for (int i = 0; i < 30; i++) ItemTouch(Item(4), player, nullptr);
    EXPECT_EQ(player->health, 200);
}

TEST_F(Items, AQuadPickedUpMidSecondStartsOnTheWholeSecond) {
    H_Level()->time = 12345;
    ItemTouch(Item(28), player, nullptr);
    EXPECT_EQ(player->client->ps.powerups[PW_QUAD], 42000);
}

TEST_F(Items, RespawnDelaysAndHiding) {
    game_entity_t *once = Item(5);
    once->wait = -1;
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
    EXPECT_FALSE(health->r.svFlags & SVF_HIDDEN);
}

}  // namespace
