// The module frame's entity walk (event expiry, release and unlinking) and the
// end-of-frame rules of a client: damage feedback, air and liquids, the entity copy and
// the player events.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

// Drives the module frame and the per-client end-of-frame functions on a level with one player,
// then reads the results straight from the entity and client records. SetUp resets the harness,
// adds the client and only then starts the module, so each test begins with a fresh player in slot
// 0. Time moves only when a test changes the level time, which lets the tests place events and
// damage one millisecond on either side of a limit. Eventful and Count set up and tally entities
// for the event tests.
class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
        const float origin[3] = {0, 0, 0};
        H_AddClient(0, "\\name\\Ann", origin);
        H_Start();
        player = H_Ent(0);
        client = H_Client(0);
    }
    // Backdates the event: with age 301 the frame sees an event raised 301 ms before the current
    // level time.
    game_entity_t *Eventful(int n, int age) {
        game_entity_t *e = H_AddEntity(n, "func_thing");
        e->s.number = n;
        H_Link(e);
        e->s.event = 45;
        e->eventTime = H_Level()->time - age;
        return e;
    }
    int Count(int eventType) {
        int n = 0;
        // A temporary event entity carries its event number in eType, added to ET_EVENTS, so one
        // type value finds every copy of one event.
        for (int i = 0; i < H_Level()->num_entities; i++)
            if (H_Ent(i)->inuse && H_Ent(i)->s.eType == eventType) n++;
        return n;
    }
    game_entity_t *player;
    game_client_t *client;
};

TEST_F(Frame, EventsLastThreeHundredMillisecondsThenTheEntityIsFreedOrUnlinked) {
    // The pairs at 300 and 301 ms pin the limit: an event exactly 300 ms old stays, and one
    // millisecond more clears it. Freeing also unlinks, while unlinking leaves the entity in use.
    struct {
        int age;
        int freeAfter, unlinkAfter;
        bool eventKept, inUse, linked;
    } cases[] = {
        {300, 0, 0, true, true, true},    {301, 0, 0, false, true, true}, {300, 1, 0, true, true, true},
        {301, 1, 0, false, false, false}, {300, 0, 1, true, true, true},  {301, 0, 1, false, true, false},
    };
    for (auto &c : cases) {
        game_entity_t *e = Eventful(200, c.age);
        // Slot 200 serves all six cases, so both flags are written each time and none carries
        // over.
        e->freeAfterEvent = c.freeAfter;
        e->unlinkAfterEvent = c.unlinkAfter;
        // The level time is passed unchanged, so the age the frame works out is exactly c.age.
        H_Call(8, H_Level()->time);
        EXPECT_EQ(e->s.event != 0, c.eventKept) << c.age << " " << c.freeAfter << c.unlinkAfter;
        EXPECT_EQ(e->inuse != 0, c.inUse) << c.age << " " << c.freeAfter << c.unlinkAfter;
        EXPECT_EQ(e->r.linked != 0, c.linked) << c.age << " " << c.freeAfter << c.unlinkAfter;
        if (!c.inUse) {
            EXPECT_STREQ(e->classname, "freed");
        }
        if (c.unlinkAfter && !c.eventKept) {
            EXPECT_EQ(e->unlinkAfterEvent, 0);
        }
    }
    // A player's external event goes with it.
    client->ps.externalEvent = 60;
    player->eventTime = H_Level()->time - 301;
    H_Call(8, H_Level()->time);
    EXPECT_EQ(client->ps.externalEvent, 0);
}

TEST_F(Frame, ARestartedLevelIsLeftAloneAndASecondRunChangesNothing) {
    game_entity_t *e = Eventful(200, 1000);
    // The event is 1000 ms old and would expire in a normal frame; only the restarted flag keeps
    // it.
    H_Level()->restarted = 1;
    H_Call(8, H_Level()->time);
    EXPECT_EQ(e->s.event, 45);
    H_Level()->restarted = 0;
    e->freeAfterEvent = 1;
    // At 100 ms this event is below the limit, so it must outlast both runs.
    game_entity_t *kept = Eventful(201, 100);
    H_Call(8, H_Level()->time);
    int used = 0;
    for (int i = 0; i < H_Level()->num_entities; i++) used += H_Ent(i)->inuse;
    // Same level time as the run before: the first run has already freed slot 200, so the count
    // must not fall again.
    H_Call(8, H_Level()->time);
    int usedAgain = 0;
    for (int i = 0; i < H_Level()->num_entities; i++) usedAgain += H_Ent(i)->inuse;
    EXPECT_EQ(used, usedAgain);
    EXPECT_FALSE(e->inuse);
    EXPECT_EQ(kept->s.event, 45);
}

TEST_F(Frame, ThePodiumCopiesOfAPlayerDoNotCountForTheRace) {
    // A copy sharing the finished player's client record stands far past the clients.
    game_entity_t *copy = H_AddEntity(900, "Ann");
    copy->client = client;
    g_raceState[0] = RACE_FINISHED;
    H_Call(8, H_Level()->time);
    // The only real player has finished, so this value shows that the copy, which has a client
    // pointer too, did not hold the race open.
    EXPECT_EQ(h.cvars["timelimit"], "0.001");
}

TEST_F(Frame, DamageFeedbackSumsTheFrameAndPainsAtMostEvery700Milliseconds) {
    // 200 + 100 gives 300, which is cut to 255 in damageCount.
    client->damage_blood = 200;
    client->damage_armor = 100;
    client->damage_fromWorld = 1;
    player->health = 40;
    G_ReportDamage(player);
    EXPECT_EQ(client->ps.damageCount, 255);
    // Damage from the world has no direction; pitch and yaw both at 255 stand for that.
    EXPECT_EQ(client->ps.damagePitch, 255);
    EXPECT_EQ(client->ps.damageYaw, 255);
    EXPECT_EQ(client->damage_fromWorld, 0);
    EXPECT_EQ(client->damage_blood, 0);
    EXPECT_EQ(client->damage_armor, 0);
    EXPECT_EQ(client->ps.externalEvent & 0xFF, EV_PAIN);
    // The event parameter carries the player's health at the time of the report.
    EXPECT_EQ(client->ps.externalEventParm, 40);
    EXPECT_EQ(client->ps.damageEvent, 1);
    EXPECT_EQ(player->pain_debounce_time, H_Level()->time + 700);

    // Yaw is sent as 256 steps to a full turn: (0, 1, 0) lies at 90 degrees, and 90 / 360 * 256 =
    // 64.
    struct {
        float x, y, z;
        int pitch, yaw;
    } directions[] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 64}, {-1, 0, 0, 0, 128}, {0, -1, 0, 0, 192}};
    for (auto &d : directions) {
        // Each report clears the totals, so every direction needs new damage. The world flag was
        // cleared by the first report, so damage_from counts from here on.
        client->damage_blood = 5;
        VectorSet(client->damage_from, d.x, d.y, d.z);
        G_ReportDamage(player);
        EXPECT_EQ(client->ps.damagePitch, d.pitch) << d.x << d.y << d.z;
        EXPECT_EQ(client->ps.damageYaw, d.yaw) << d.x << d.y << d.z;
        EXPECT_EQ(client->ps.damageCount, 5);
    }
    EXPECT_EQ(client->ps.damageEvent, 1);   // still inside the debounce
    H_Level()->time += 701;
    client->damage_blood = 5;
    G_ReportDamage(player);
    EXPECT_EQ(client->ps.damageEvent, 2);
    // A dead player's feedback stays as it is.
    client->ps.pm_type = PM_DEAD;
    client->damage_blood = 9;
    G_ReportDamage(player);
    // The function returns before it clears the totals, so the 9 is still there.
    EXPECT_EQ(client->damage_blood, 9);
}

TEST_F(Frame, DrowningGrowsByTwoUpToFifteenOncePerSecond) {
    player->waterlevel = 3;
    // The air ran out one millisecond ago, so the very first call already hurts.
    client->airOutTime = H_Level()->time - 1;
    // The step after 14 would be 16 and is cut to 15, where it stays.
    int expected[] = {2, 4, 6, 8, 10, 12, 14, 15, 15};
    // The steps add up to 86, so 1000 health keeps the player alive through the whole loop.
    int health = player->health = 1000;
    client->ps.stats[STAT_ARMOR] = 100;
    for (int step : expected) {
        G_ApplyEnvironment(player);
        health -= step;
        EXPECT_EQ(player->damage, step);
        EXPECT_EQ(player->health, health);   // the armour absorbs none of it
        EXPECT_EQ(client->lasthurt_mod, MOD_WATER);
        EXPECT_EQ(player->pain_debounce_time, H_Level()->time + 200);
        // Nothing more until the next second.
        G_ApplyEnvironment(player);
        EXPECT_EQ(player->health, health);
        H_Level()->time += 1000;
    }
    EXPECT_EQ(client->ps.stats[STAT_ARMOR], 100);
    // Surfacing gives the air back and starts the damage over.
    player->waterlevel = 0;
    G_ApplyEnvironment(player);
    EXPECT_EQ(client->airOutTime, H_Level()->time + 12000);
    // damage holds the current drowning step, which falls from 15 to 2 here.
    EXPECT_EQ(player->damage, 2);
}

TEST_F(Frame, ABattleSuitKeepsTheAirAndNoClipNeedsNone) {
    player->waterlevel = 3;
    client->airOutTime = H_Level()->time - 1;
    // A powerup slot holds the time at which it ends, so a value past the level time means it is
    // active.
    client->ps.powerups[PW_BATTLESUIT] = H_Level()->time + 5000;
    G_ApplyEnvironment(player);
    // The suit moves the air limit to 10 seconds ahead, although it had already passed; surfacing
    // and noclip give 12.
    EXPECT_EQ(client->airOutTime, H_Level()->time + 10000);
    EXPECT_EQ(player->health, 100);
    client->ps.powerups[PW_BATTLESUIT] = 0;
    client->noclip = 1;
    // The suit has just pushed the limit into the future, so it is put back to show that noclip
    // renews it by itself.
    client->airOutTime = H_Level()->time - 1;
    G_ApplyEnvironment(player);
    EXPECT_EQ(client->airOutTime, H_Level()->time + 12000);
    EXPECT_EQ(player->health, 100);
}

TEST_F(Frame, LavaAndSlimeBurnByDepth) {
    // The loss is 30 per level of depth in lava and 10 in slime: lava at depth 2 costs 60, slime
    // at depth 3 costs 30.
    struct {
        int contents, level;
        int suit;
        int lost, mod;
    } cases[] = {
        {CONTENTS_LAVA, 2, 0, 60, MOD_LAVA},   {CONTENTS_LAVA, 1, 0, 30, MOD_LAVA},
        {CONTENTS_SLIME, 3, 0, 30, MOD_SLIME}, {CONTENTS_SLIME, 1, 0, 10, MOD_SLIME},
        {CONTENTS_LAVA, 2, 1, 0, 0},
    };
    for (auto &c : cases) {
        player->health = 500;
        player->waterlevel = c.level;
        player->watertype = c.contents;
        // A debounce time left by the case before would block this burn.
        player->pain_debounce_time = 0;
        // Air in reserve keeps drowning out of the sum, which matters for the slime case at depth
        // 3.
        client->airOutTime = H_Level()->time + 5000;
        client->lasthurt_mod = 0;
        // Cleared so that a suit event seen below comes from this case.
        client->ps.externalEvent = 0;
        client->ps.powerups[PW_BATTLESUIT] = c.suit ? H_Level()->time + 5000 : 0;
        G_ApplyEnvironment(player);
        EXPECT_EQ(500 - player->health, c.lost) << c.contents << " " << c.level;
        EXPECT_EQ(client->lasthurt_mod, c.mod) << c.contents << " " << c.level;
        if (c.suit) {
            EXPECT_EQ(client->ps.externalEvent & 0xFF, EV_POWERUP_BATTLESUIT);
        }
    }
    // Not before the pain debounce time.
    player->health = 500;
    client->ps.powerups[PW_BATTLESUIT] = 0;
    // The last row leaves the player at depth 2 in lava, so with the suit gone only this time, one
    // millisecond ahead, prevents a loss of 60.
    player->pain_debounce_time = H_Level()->time + 1;
    G_ApplyEnvironment(player);
    EXPECT_EQ(player->health, 500);
}

TEST_F(Frame, TheClientFrameExpiresPowerupsAndMirrorsThePlayerIntoItsEntity) {
    H_Level()->snd_fry = 17;
    client->ps.powerups[PW_QUAD] = H_Level()->time - 1;
    client->ps.powerups[PW_BATTLESUIT] = H_Level()->time + 1;
    // A last command 1001 ms old raises EF_CONNECTION; the second half sets it to the present and
    // the flag goes.
    client->lastCmdTime = H_Level()->time - 1001;
    player->health = 77;
    player->waterlevel = 1;
    player->watertype = CONTENTS_SLIME;
    // Keeps the slime from burning in this frame, so the health copied into the stats is still 77.
    player->pain_debounce_time = H_Level()->time + 5000;
    VectorSet(client->ps.origin, 10.75f, -3.5f, 2);
    client->ps.commandTime = H_Level()->time - 20;
    G_FinishClientFrame(player);
    EXPECT_EQ(client->ps.powerups[PW_QUAD], 0);
    EXPECT_NE(client->ps.powerups[PW_BATTLESUIT], 0);
    EXPECT_EQ(client->ps.eFlags & EF_CONNECTION, EF_CONNECTION);
    EXPECT_EQ(client->ps.stats[STAT_HEALTH], 77);
    EXPECT_EQ(client->ps.loopSound, 17);
    // Smooth clients: an extrapolated copy, snapped to whole units.
    EXPECT_EQ(player->s.pos.trType, TR_LINEAR_STOP);
    EXPECT_EQ(player->s.pos.trTime, client->ps.commandTime);
    // Extrapolation may run no further than 50 ms past the command time.
    EXPECT_EQ(player->s.pos.trDuration, 50);
    EXPECT_EQ(player->s.pos.trBase[0], 10);
    // Snapping cuts towards zero, so -3.5 becomes -3 and not -4.
    EXPECT_EQ(player->s.pos.trBase[1], -3);
    EXPECT_EQ(player->s.loopSound, 17);
    // One bit for each powerup still running. The quad's bit is absent because expiry comes before
    // the copy.
    EXPECT_EQ(player->s.powerups, 1 << PW_BATTLESUIT);

    g_smoothClients.integer = 0;
    client->lastCmdTime = H_Level()->time;
    player->waterlevel = 0;
    G_FinishClientFrame(player);
    EXPECT_EQ(player->s.pos.trType, TR_INTERPOLATE);
    EXPECT_EQ(client->ps.eFlags & EF_CONNECTION, 0);
    EXPECT_EQ(client->ps.loopSound, 0);

    // In an intermission only the powerups run out.
    H_Level()->intermissionTime = H_Level()->time;
    client->ps.powerups[PW_BATTLESUIT] = H_Level()->time - 1;
    player->health = 5;
    G_FinishClientFrame(player);
    EXPECT_EQ(client->ps.powerups[PW_BATTLESUIT], 0);
    // The new health of 5 is not copied: the stat keeps the 77 of the earlier frame.
    EXPECT_EQ(client->ps.stats[STAT_HEALTH], 77);
}

TEST_F(Frame, PredictableEventsGoOutAsTemporaryEntitiesForTheOthers) {
    VectorSet(client->ps.origin, 50.5f, 0, 0);
    BG_QueuePlayerEvent(EV_GLOBAL_SOUND, 3, &client->ps);
    // A different event is already pending on the player. The flush must send the queued one
    // instead and leave this 99 in place.
    client->ps.externalEvent = 99;
    int before = Count((int)ET_EVENTS + (int)EV_GLOBAL_SOUND);
    G_FlushPlayerEvents(&client->ps);
    ASSERT_EQ(Count((int)ET_EVENTS + (int)EV_GLOBAL_SOUND), before + 1);
    game_entity_t *t = nullptr;
    for (int i = 0; i < H_Level()->num_entities; i++)
        if (H_Ent(i)->inuse && H_Ent(i)->s.eType == (int)ET_EVENTS + (int)EV_GLOBAL_SOUND) t = H_Ent(i);
    // The state is filled from the player, whose number is 0, so the entity needs its own number
    // back.
    EXPECT_EQ(t->s.number, G_EntityNumber(t));
    EXPECT_EQ(t->s.event & 0xFF, EV_GLOBAL_SOUND);
    EXPECT_EQ(t->s.eventParm, 3);
    EXPECT_EQ(t->s.eFlags & EF_PLAYER_EVENT, EF_PLAYER_EVENT);
    EXPECT_EQ(t->s.otherEntityNum, 0);
    // SVF_ALLBUTONE with singleClient 0 sends the event to everyone except client 0, who has
    // already predicted it.
    EXPECT_EQ(t->r.svFlags & SVF_ALLBUTONE, SVF_ALLBUTONE);
    EXPECT_EQ(t->r.singleClient, 0);
    EXPECT_EQ(t->s.pos.trBase[0], 50);
    EXPECT_EQ(client->ps.externalEvent, 99);
    // Sent once.
    G_FlushPlayerEvents(&client->ps);
    EXPECT_EQ(Count((int)ET_EVENTS + (int)EV_GLOBAL_SOUND), before + 1);
}

}   // namespace
