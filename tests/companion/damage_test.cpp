// Damage, splash, and the killed-player rules.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

// Ann stands at the origin and Bob 500 units along x, a gap the splash and near-capture tests
// build on. Both get PlayerKilled as their die callback, so a fatal G_InflictDamage runs the whole
// death path.
class Damage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
        const float a[3] = {0, 0, 0}, b[3] = {500, 0, 0};
        H_AddClient(0, "\\name\\Ann", a);
        H_AddClient(1, "\\name\\Bob", b);
        H_Start();
        H_Ent(0)->die = PlayerKilled;
        H_Ent(1)->die = PlayerKilled;
    }
};

TEST_F(Damage, ScaleArmourSuitAndSelfDamage) {
    // Scale is the attacker's STAT_MAX_HEALTH read as a percentage: 10 at 200 becomes 20. Armour
    // takes slightly less than two thirds, rounded up: 7 of 10, and 33 of 50, where an exact two
    // thirds would round to 34. Self damage skips the scale and is halved, 10 to 5, but never
    // falls below 1.
    struct {
        const char *what;
        int scale, armor, suit, self, damage, flags, mod;
        int healthLost, armorLeft;
    } cases[] = {
        {"double scale", 200, 0, 0, 0, 10, 0, 0, 20, 0},
        {"half scale", 50, 0, 0, 0, 10, 0, 0, 5, 0},
        {"armour takes the ceiling of two thirds", 100, 100, 0, 0, 10, 0, 0, 3, 93},
        {"armour ignored", 100, 100, 0, 0, 10, DAMAGE_NO_ARMOR, 0, 10, 100},
        {"fifty into armour", 100, 100, 0, 0, 50, 0, 0, 17, 67},
        {"suit blocks radius damage", 100, 0, 1, 0, 40, DAMAGE_RADIUS, 0, 0, 0},
        {"suit blocks falling", 100, 0, 1, 0, 40, 0, MOD_FALLING, 0, 0},
        {"suit halves the rest", 100, 0, 1, 0, 40, 0, 0, 20, 0},
        {"self damage is halved, not scaled", 200, 0, 0, 1, 10, 0, 0, 5, 0},
        {"one to oneself still takes one", 100, 0, 0, 1, 1, 0, 0, 1, 0},
    };
    for (auto &c : cases) {
        game_entity_t *target = H_Ent(1);
        game_entity_t *attacker = c.self ? target : H_Ent(0);
        // No case costs more than 20 health, so nobody dies and the die callback stays out of this
        // table.
        target->health = 100;
        target->client->ps.stats[STAT_ARMOR] = c.armor;
        // A powerup holds the level time at which it runs out, so zero means no suit.
        target->client->ps.powerups[PW_BATTLESUIT] = c.suit ? H_Level()->time + 5000 : 0;
        attacker->client->ps.stats[STAT_MAX_HEALTH] = c.scale;
        G_InflictDamage(target, attacker, attacker, nullptr, target->r.currentOrigin, c.damage, c.flags, c.mod);
        EXPECT_EQ(100 - target->health, c.healthLost) << c.what;
        EXPECT_EQ(target->client->ps.stats[STAT_ARMOR], c.armorLeft) << c.what;
        // In the self cases the attacker is Bob, otherwise Ann, so the stat is restored to keep
        // one case's scale from staying on either player.
        attacker->client->ps.stats[STAT_MAX_HEALTH] = 100;
    }
}

TEST_F(Damage, SplashPressesButtonsButLeavesPlayersAlone) {
    // The box reaches from x 32 to x 48, well inside the radius of 120 around the origin. Ann
    // stands at that very origin and must still keep all her health.
    game_entity_t *button = H_AddEntity(200, "func_button");
    VectorSet(button->r.mins, -8, -8, -8);
    VectorSet(button->r.maxs, 8, 8, 8);
    VectorSet(button->r.currentOrigin, 40, 0, 0);
    button->takedamage = 1;
    button->s.eType = ET_MOVER;
    // Static because a lambda without captures, which a plain function pointer requires, can still
    // reach it. It is zeroed by hand since it keeps its value if the test is repeated in one
    // process.
    static int pressed;
    pressed = 0;
    button->use = [](game_entity_t *, game_entity_t *, game_entity_t *) { pressed++; };
    H_Link(button);
    const float origin[3] = {0, 0, 0};
    G_SplashDamage(origin, H_Ent(1), 100, 120, nullptr, 0);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(H_Ent(0)->health, 100);
    // A radius below one works as one.
    G_SplashDamage(origin, H_Ent(1), 100, 0.5f, nullptr, 0);
    // The button's near face is 32 units away, out of reach of a radius of one, so the count does
    // not move.
    EXPECT_EQ(pressed, 1);
}

TEST_F(Damage, AMissingDieCallbackIsNotCalled) {
    H_Ent(1)->die = nullptr;
    // Attacker, direction and point may all be null as well; the target is still marked as killed.
    G_InflictDamage(H_Ent(1), nullptr, nullptr, nullptr, nullptr, 500, 0, 0);
    EXPECT_LE(H_Ent(1)->health, 0);
    EXPECT_TRUE(H_Ent(1)->flags & FL_KILLED);
}

TEST_F(Damage, KillingTwiceInOneFrameCountsOnce) {
    G_InflictDamage(H_Ent(1), H_Ent(0), H_Ent(0), nullptr, nullptr, 500, 0, 3);
    G_InflictDamage(H_Ent(1), H_Ent(0), H_Ent(0), nullptr, nullptr, 500, 0, 3);
    EXPECT_EQ(H_Client(1)->ps.persistant[PERS_KILLED], 1);
    EXPECT_EQ(H_Client(0)->ps.persistant[PERS_SCORE], 1);
    // The line carries 1022 and <world> even though client 0 gets the point. The 1 is Bob's slot
    // and the 3 is the means of death passed in.
    EXPECT_NE(h.log.find("Kill: 1022 1 3: <world> killed Bob by MOD_MACHINEGUN\n"), std::string::npos);
}

TEST_F(Damage, DeathAnimationsCycleThroughThree) {
    int events[4];
    for (int i = 0; i < 4; i++) {
        // Bob is revived by hand each round, because a player who is already dead is not killed
        // again. The die callback is set again so the hit reaches PlayerKilled whatever the last
        // death left there.
        H_Client(1)->ps.pm_type = 0;
        H_Ent(1)->health = 100;
        H_Ent(1)->die = PlayerKilled;
        // 120 damage leaves health at -20, enough to kill but short of the -40 at which bodies
        // gib.
        G_InflictDamage(H_Ent(1), H_Ent(0), H_Ent(0), nullptr, nullptr, 120, 0, 3);
        // The event number sits in the low byte; the bits above it change between repeats of an
        // event and would spoil the comparison.
        events[i] = H_Client(1)->ps.externalEvent & 0xFF;
    }
    EXPECT_EQ(events[0], EV_DEATH1);
    EXPECT_EQ(events[1], EV_DEATH1 + 1);
    EXPECT_EQ(events[2], EV_DEATH1 + 2);
    EXPECT_EQ(events[3], EV_DEATH1);
}

TEST_F(Damage, SuicideGibsCostsAPointAndSendsTheFlagHome) {
    // The largest int serves as an end time that never comes, since a flag does not run out.
    H_Client(1)->ps.powerups[PW_REDFLAG] = 0x7FFFFFFF;
    // Called directly, so Bob's health is still 100: the gibbing checked below does not depend on
    // low health.
    PlayerKilled(H_Ent(1), H_Ent(1), H_Ent(1), 100000, MOD_SUICIDE);
    EXPECT_EQ(H_Client(1)->ps.persistant[PERS_SCORE], -1);
    EXPECT_EQ(H_Client(1)->ps.powerups[PW_REDFLAG], 0);
    EXPECT_EQ(H_Ent(1)->s.eType, ET_INVISIBLE);
    EXPECT_EQ(H_CountCommands(-1, "The RED flag has returned!"), 1);
}

TEST_F(Damage, KillsScoreForTheKillerOnlyAgainstAnotherTeam) {
    // The killer is on the red team in every case, but teams matter only in gametype 3, where
    // killing a team mate costs a point. Dying by one's own hand or by the world costs the victim
    // one.
    struct {
        const char *what;
        int gametype, victimTeam, attacker;   // attacker: 0 the other player, 1 the victim, -1 none
        int attackerScore, victimScore;
    } cases[] = {
        {"a kill", 0, TEAM_FREE, 0, 1, 0},      {"an enemy in a team game", 3, TEAM_BLUE, 0, 1, 0},
        {"a team mate", 3, TEAM_RED, 0, -1, 0}, {"oneself", 0, TEAM_FREE, 1, -1, -1},
        {"the world", 0, TEAM_FREE, -1, 0, -1},
    };
    for (auto &c : cases) {
        g_gametype.integer = c.gametype;
        H_Client(0)->sessionTeam = TEAM_RED;
        H_Client(1)->sessionTeam = c.victimTeam;
        for (int n : {0, 1}) {
            H_Client(n)->ps.persistant[PERS_SCORE] = 0;
            H_Client(n)->ps.pm_type = 0;
            H_Ent(n)->health = 100;
        }
        game_entity_t *attacker = c.attacker == 0 ? H_Ent(0) : c.attacker == 1 ? H_Ent(1) : nullptr;
        PlayerKilled(H_Ent(1), attacker, attacker, 100, 3);
        // When Bob kills himself both scores are the same field, and with no attacker there is
        // none to read, so the killer's score is checked only for Ann.
        if (c.attacker == 0) {
            EXPECT_EQ(H_Client(0)->ps.persistant[PERS_SCORE], c.attackerScore) << c.what;
        }
        EXPECT_EQ(H_Client(1)->ps.persistant[PERS_SCORE], c.victimScore) << c.what;
    }
}

TEST_F(Damage, NoDropVolumeDropsNothing) {
    // Reports the no-drop bit at every point. The literal is unsigned because the value does not
    // fit a positive int.
    h.pointContents = [](const float *, int) { return (int)0x80000000u; };
    H_Client(1)->ps.powerups[PW_QUAD] = H_Level()->time + 9500;
    // Entities from this index on were added by the death, so the loop looks at nothing older. The
    // quad still has time left and would otherwise be dropped, as the next test shows.
    int count = H_Level()->num_entities;
    PlayerKilled(H_Ent(1), H_Ent(0), H_Ent(0), 50, 3);
    for (int i = count; i < H_Level()->num_entities; i++) EXPECT_NE(H_Ent(i)->s.eType, ET_ITEM);
}

TEST_F(Damage, ARunningQuadIsDroppedWithItsWholeSecondsLeft) {
    H_Client(1)->ps.powerups[PW_QUAD] = H_Level()->time + 9500;
    PlayerKilled(H_Ent(1), H_Ent(0), H_Ent(0), 50, 3);
    game_entity_t *quad = G_FindByField(nullptr, FIELD_CLASSNAME, "item_quad");
    ASSERT_NE(quad, nullptr);
    // 9500 ms left is cut down to 9 whole seconds. The item waits 30 seconds to be picked up
    // before its think releases it.
    EXPECT_EQ(quad->count, 9);
    EXPECT_EQ(quad->think, G_ReleaseThink);
    EXPECT_EQ(quad->nextthink, H_Level()->time + 30000);
}

TEST_F(Damage, AGauntletKillSoonAfterAnotherEndsWithTheQuickKillAward) {
    H_Client(0)->lastKillTime = H_Level()->time - 2000;
    PlayerKilled(H_Ent(1), H_Ent(0), H_Ent(0), 50, MOD_GAUNTLET);
    // The kill earns both awards, but only one award flag may remain set: the quick-kill one
    // replaces the gauntlet's. The two counters go up independently.
    EXPECT_EQ(H_Client(0)->ps.eFlags & EF_AWARDS, EF_AWARD_EXCELLENT);
    EXPECT_EQ(H_Client(0)->ps.persistant[PERS_GAUNTLET_FRAG_COUNT], 1);
    EXPECT_EQ(H_Client(0)->ps.persistant[PERS_EXCELLENT_COUNT], 1);
}

TEST_F(Damage, AFlagCarrierDyingNearTheGoalIsANearMiss) {
    g_gametype.integer = GT_CTF;
    H_Client(1)->sessionTeam = TEAM_RED;
    const float base[3] = {600, 0, 0};
    game_entity_t *goal = H_AddEntity(200, "team_CTF_redflag", base);
    H_Client(1)->ps.powerups[PW_BLUEFLAG] = 0x7FFFFFFF;
    // Bob is red and carries the blue flag, so the red flag at x 600 is his goal. At 500 he is 100
    // units away and it counts; at 399 he is 201 away and it does not. A goal flag that is dropped
    // or hidden never counts.
    struct {
        float x;
        int dropped, hidden;
        int xored;
    } cases[] = {{500, 0, 0, 4}, {399, 0, 0, 0}, {500, 1, 0, 0}, {500, 0, 1, 0}};
    for (auto &c : cases) {
        H_Client(1)->ps.origin[0] = c.x;
        goal->flags = c.dropped ? FL_DROPPED_ITEM : 0;
        goal->r.svFlags = c.hidden ? SVF_HIDDEN : 0;
        // The bit is toggled, not set, so a value left from the case before would be flipped back
        // to zero.
        H_Client(0)->ps.persistant[PERS_PLAYEREVENTS] = 0;
        H_Client(1)->ps.persistant[PERS_PLAYEREVENTS] = 0;
        G_CheckNearCapture(H_Ent(1), H_Ent(0));
        EXPECT_EQ(H_Client(1)->ps.persistant[PERS_PLAYEREVENTS], c.xored) << c.x << c.dropped << c.hidden;
        EXPECT_EQ(H_Client(0)->ps.persistant[PERS_PLAYEREVENTS], c.xored) << c.x << c.dropped << c.hidden;
    }
}

TEST_F(Damage, TheDeadFaceTheirKillerAndDropTheWeaponInHand) {
    // Only the rocket launcher with ammo left is thrown. An empty one is not, and the machinegun,
    // gauntlet and grappling hook stay behind whatever their ammo.
    struct {
        int weapon, ammo;
        const char *dropped;   // class of the thrown weapon, or none
    } cases[] = {{5, 3, "weapon_rocketlauncher"},
                 {5, 0, nullptr},
                 {WP_MACHINEGUN, 50, nullptr},
                 {WP_GAUNTLET, -1, nullptr},
                 {WP_GRAPPLING_HOOK, -1, nullptr}};
    for (auto &c : cases) {
        H_Client(1)->ps.pm_type = 0;
        H_Ent(1)->health = 100;
        H_Ent(1)->s.weapon = c.weapon;
        H_Client(1)->ps.ammo[c.weapon] = c.ammo;
        // Marks the weapons as owned, so that ownership does not decide any case.
        H_Client(1)->ps.stats[STAT_WEAPONS] = 0xFFFF;
        // The killer is 300 units from the victim along negative y, which is a yaw of 270 degrees.
        VectorSet(H_Ent(0)->s.pos.trBase, 500, -300, 0);
        VectorSet(H_Ent(1)->s.pos.trBase, 500, 0, 0);
        int before = H_Level()->num_entities;
        // Items thrown in an earlier case are released first, or the search after the kill would
        // find them.
        for (int i = 0; i < before; i++)
            if (H_Ent(i)->inuse && H_Ent(i)->s.eType == ET_ITEM) G_ReleaseEntity(H_Ent(i));
        PlayerKilled(H_Ent(1), H_Ent(0), H_Ent(0), 50, 3);
        EXPECT_EQ(H_Client(1)->ps.stats[STAT_DEAD_YAW], 270) << c.weapon;
        game_entity_t *thrown = nullptr;
        for (int i = 0; i < H_Level()->num_entities; i++)
            if (H_Ent(i)->inuse && H_Ent(i)->s.eType == ET_ITEM) thrown = H_Ent(i);
        if (!c.dropped) {
            EXPECT_EQ(thrown, nullptr) << c.weapon;
            continue;
        }
        ASSERT_NE(thrown, nullptr) << c.weapon;
        EXPECT_STREQ(thrown->classname, c.dropped);
        EXPECT_EQ(thrown->s.pos.trType, TR_GRAVITY);
        EXPECT_EQ(thrown->touch, ItemTouch);
    }
}

TEST_F(Damage, CorpsesGibOnlyWhenHurtFarEnough) {
    game_entity_t *body = H_Ent(64);
    body->die = CorpseDie;
    // With blood on, -39 keeps the body and -40 gibs it. With blood off even -80 does not gib, and
    // health is raised to -39 so the body stays just above the limit.
    struct {
        int blood, health;
        bool gibbed;
        int healthAfter;
    } cases[] = {{1, -39, false, -39}, {1, -40, true, -40}, {0, -80, false, -39}};
    for (auto &c : cases) {
        g_blood.integer = c.blood;
        body->health = c.health;
        // Gibbing turns damage off and hides the body, so both are restored for the next case.
        body->takedamage = 1;
        body->s.eType = ET_PLAYER;
        CorpseDie(body, nullptr, nullptr, 10, 3);
        EXPECT_EQ(body->s.eType == ET_INVISIBLE, c.gibbed) << c.health;
        EXPECT_EQ(body->health, c.healthAfter) << c.health;
        if (c.gibbed) {
            EXPECT_EQ(body->s.event & 0xFF, EV_GIB_PLAYER);
            EXPECT_EQ(body->takedamage, 0);
        }
    }
    // A gibbed kamikaze carrier takes its timer with it.
    game_entity_t *timer = H_AddEntity(300, "kamikaze timer");
    // The timer is tied to its carrier only through activator, and the carrier needs the kamikaze
    // flag for the timer to be released.
    timer->activator = H_Ent(1);
    H_Ent(1)->s.eFlags |= EF_KAMIKAZE;
    G_GibBody(H_Ent(1), 0);
    EXPECT_FALSE(timer->inuse);
}

}   // namespace
