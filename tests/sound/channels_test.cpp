// Channels and looping sounds: placement around the listener, the rules that start, refuse
// and take over one-shot channels, the checks of what the client game module passes, and
// the merging of loops.
#include "sound_harness.h"

#include <gtest/gtest.h>

#include <math.h>

namespace {

const vec3_t ORIGIN = {0, 0, 0};
// Facing +x: the listener's left is +y.
const vec3_t AXIS[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Gives each test a running sound system with 30 registered sounds and the listener, entity 0, at
// the origin. The tests look straight into the global channel and loop tables, and move time
// themselves through SoundTest::clock.
class Channels : public testing::Test {
protected:
    void SetUp() override {
        // The files are written before the system starts and registers them, since a sound without
        // a file becomes a default sound of length 0. Each file holds a different constant sample
        // value.
        for (int i = 0; i < 30; i++)
            t_.write("sound/s" + std::to_string(i) + ".wav", Wav16(std::vector<int>(500, 100 + i)));
        t_.start();
        for (int i = 0; i < 30; i++) sounds_[i] = S_RegisterSample(("sound/s" + std::to_string(i) + ".wav").c_str());
        S_SetListener(0, ORIGIN, AXIS, 0);
    }

    // Channels point into s_knownSfx, so a handle is matched by the address of its entry. A
    // negative entity counts the channels of all entities.
    int Playing(int handle, int entity = -1) {
        int n = 0;
        for (const sound_channel_t &ch : s_channels)
            n += ch.sound == &s_knownSfx[handle] && (entity < 0 || ch.entity == entity);
        return n;
    }

    // A null sound marks a free channel. Loops are not counted, as they have a table of their own.
    int Taken(void) {
        int n = 0;
        for (const sound_channel_t &ch : s_channels) n += ch.sound != nullptr;
        return n;
    }

    SoundTest t_;
    int sounds_[30];
};

// Volume is full up to 80 units and then falls by 0.0008 a unit, so it reaches nothing at 1330:
// 1250 x 0.0008 = 1. The ears share it by direction: straight ahead each gets half, 63.5 cut to
// 63, and straight to one side that ear gets all of it.
TEST_F(Channels, PlacementFollowsDistanceAndSide) {
    struct Case {
        vec3_t position;
        int left, right;
    };
    const float nan = NAN, inf = INFINITY;
    const Case cases[] = {
        {{50, 0, 0}, 63, 63},                                // ahead: half each
        {{0, 80, 0}, 127, 0},                                // left, within full volume
        {{0, -200, 0}, 0, 114},                              // right: 1 - 120 x 0.0008
        {{502.294f, 290, 0}, 57, 19},                        // 580 away, r = 0.5: 127 x 0.6 x 0.75 and x 0.25
        {{1330, 0, 0}, 0, 0},                                // beyond hearing
        {{5000, 0, 0}, 0, 0},         {{nan, 0, 0}, 0, 0},   // no number: silence, never an undefined conversion
        {{inf, 0, 0}, 0, 0},
    };
    for (const Case &c : cases) {
        // Starting from -1, which no case expects, shows up an output that was never written.
        int left = -1, right = -1;
        S_SpatializePoint(c.position, 127, &left, &right);
        EXPECT_EQ(left, c.left) << c.position[0] << " " << c.position[1];
        EXPECT_EQ(right, c.right) << c.position[0] << " " << c.position[1];
    }
}

TEST_F(Channels, TheListenersOwnSoundsPlayAtFullVolumeAndOthersArePlacedAtTheListener) {
    vec3_t left = {0, 300, 0};
    // A sound given a position stays there whatever its entity number; one started with a null
    // position takes the place of its entity. Entity 0 is the listener, so the second sound is not
    // placed at all and plays at 127 on both sides.
    S_StartSound(left, 3, 0, sounds_[1]);
    S_StartSound(nullptr, 0, 0, sounds_[2]);
    // A sound following entity 4, which stands to the right.
    vec3_t there = {0, -100, 0};
    S_UpdateEntityPosition(4, there);
    S_StartSound(nullptr, 4, 0, sounds_[3]);
    S_SetListener(0, ORIGIN, AXIS, 0);
    for (const sound_channel_t &ch : s_channels) {
        if (ch.sound == &s_knownSfx[sounds_[1]]) {
            EXPECT_EQ(ch.leftVolume, 104);   // 127 x (1 - 220 x 0.0008)
            EXPECT_EQ(ch.rightVolume, 0);
        } else if (ch.sound == &s_knownSfx[sounds_[2]]) {
            EXPECT_EQ(ch.leftVolume, 127);
            EXPECT_EQ(ch.rightVolume, 127);
        } else if (ch.sound == &s_knownSfx[sounds_[3]]) {
            EXPECT_EQ(ch.leftVolume, 0);
            // 100 units away is 20 beyond full volume: 127 x (1 - 20 x 0.0008) = 124.97, cut to
            // 124.
            EXPECT_EQ(ch.rightVolume, 124);
        }
    }
    // The loop checks only the sounds it finds, so this count is what proves that all three got a
    // channel.
    EXPECT_EQ(Taken(), 3);
}

TEST_F(Channels, TheSameSoundOnAnEntityWithin50MsPlaysOnce) {
    vec3_t p = {100, 0, 0};
    S_StartSound(p, 5, 0, sounds_[0]);
    SoundTest::clock += 30;
    S_StartSound(p, 5, 0, sounds_[0]);
    EXPECT_EQ(Playing(sounds_[0]), 1);
    SoundTest::clock += 30;
    // This start comes 60 ms after the first one but only 30 ms after the refused one. It plays,
    // so a refused start does not begin a new waiting time.
    S_StartSound(p, 5, 0, sounds_[0]);
    EXPECT_EQ(Playing(sounds_[0]), 2);
    // Another entity is not held back.
    S_StartSound(p, 6, 0, sounds_[0]);
    EXPECT_EQ(Playing(sounds_[0]), 3);
}

TEST_F(Channels, CopiesOfOneSoundAreLimitedPerEntity) {
    vec3_t p = {100, 0, 0};
    for (int i = 0; i < 7; i++) {
        S_StartSound(p, 5, 0, sounds_[0]);
        // Steps of 60 ms keep the 50 ms rule out of the way, so only the limit on copies can
        // refuse a start.
        SoundTest::clock += 60;
    }
    // The fifth comes while four play; the sixth would make more than four.
    EXPECT_EQ(Playing(sounds_[0], 5), 5);
    for (int i = 0; i < 12; i++) {
        S_StartLocalSound(sounds_[1], 0);
        SoundTest::clock += 60;
    }
    // The listener's entity has a higher limit with the same edge: the ninth copy comes while
    // eight play and is let in, and the remaining three of the twelve are refused.
    EXPECT_EQ(Playing(sounds_[1], 0), 9);
}

TEST_F(Channels, AFullSetTakesOverTheOldestChannelOfTheEntityThenOfAnyone) {
    vec3_t p = {100, 0, 0};
    // 96 channels: entities 1 to 96, one sound each, oldest first.
    for (int e = 1; e <= MAX_CHANNELS; e++) {
        // The clock moves on after each start, so no two channels are equally old and the choice
        // of the oldest is certain.
        S_StartSound(p, e, 0, sounds_[e % 30]);
        SoundTest::clock += 1;
    }
    EXPECT_EQ(Taken(), MAX_CHANNELS);
    // Entity 50 has a channel: its own is taken over.
    SoundTest::clock += 100;
    S_StartSound(p, 50, 0, sounds_[29]);
    EXPECT_EQ(Playing(sounds_[29], 50), 1);
    // Entity 50 was started with sounds_[50 % 30], which is sounds_[20], so that is the sound that
    // had to give way. The entity is passed to Playing because entities 20 and 80 use the same
    // sound.
    EXPECT_EQ(Playing(sounds_[20], 50), 0);
    // Entity 200 has none: the oldest of all (entity 1's) goes.
    S_StartSound(p, 200, 0, sounds_[28]);
    EXPECT_EQ(Playing(sounds_[28], 200), 1);
    // Entity 1 had a single channel, so once it is taken over no channel carries its number.
    for (const sound_channel_t &ch : s_channels) EXPECT_NE(ch.entity, 1);
    EXPECT_EQ(Taken(), MAX_CHANNELS);
}

TEST_F(Channels, ListenerSoundsAndProtectedChannelsAreNeverTakenOver) {
    vec3_t p = {100, 0, 0};
    // 96 channels of the listener's entity (8 copies of each of 12 sounds).
    for (int i = 0; i < MAX_CHANNELS; i++) {
        // Twelve sounds in eight rounds make 96 channels. Eight copies of a sound are within the
        // listener's limit, and the 60 ms added after each round keeps the copies clear of the 50
        // ms rule.
        S_StartLocalSound(sounds_[i % 12], 0);
        if (i % 12 == 11) SoundTest::clock += 60;
    }
    EXPECT_EQ(Taken(), MAX_CHANNELS);
    SoundTest::clock += 100;
    CoreTest_PrintLog log;
    // Entity 9 has no channel of its own and every channel belongs to the listener, so there is
    // nothing to take over and the new sound is dropped.
    S_StartSound(p, 9, 0, sounds_[20]);
    EXPECT_TRUE(log.contains("dropping sound\n"));
    EXPECT_EQ(Playing(sounds_[20]), 0);

    // The same with entity channel 7 on another entity.
    S_StopAll();
    for (int i = 0; i < MAX_CHANNELS; i++) {
        // 24 entities with four different sounds each fill the 96 channels. No entity repeats a
        // sound, so the clock can stand still. Four sounds on the same entity channel play side by
        // side and do not replace one another.
        S_StartSound(p, 1 + i % 24, PROTECTED_ENTITY_CHANNEL, sounds_[i / 24]);
    }
    EXPECT_EQ(Taken(), MAX_CHANNELS);
    SoundTest::clock += 100;
    // Without this the message from the first half would satisfy the check below.
    log.clear();
    // Entity 3 owns four channels, yet none is taken over: the protection holds even against a new
    // sound of the same entity.
    S_StartSound(p, 3, 0, sounds_[20]);
    EXPECT_TRUE(log.contains("dropping sound\n"));
}

TEST_F(Channels, EntityNumbersFromTheModuleAreChecked) {
    struct Case {
        const char *message;
        void (*call)(void);
    };
    // Static, because the lambdas below must convert to plain function pointers and so cannot
    // capture a local variable.
    static const vec3_t p = {1, 2, 3};
    const Case cases[] = {
        {"S_StartSound: bad entitynum 1024", [] { S_StartSound(nullptr, 1024, 0, 1); }},
        {"S_StartSound: bad entitynum -1", [] { S_StartSound(nullptr, -1, 0, 1); }},
        {"S_UpdateEntityPosition: bad entitynum 1024", [] { S_UpdateEntityPosition(1024, p); }},
        {"S_AddLoopingSound: bad entitynum 1024", [] { S_AddLoopingSound(1024, p, p, 1); }},
        {"S_AddLoopingSound: bad entitynum -100000", [] { S_AddLoopingSound(-100000, p, p, 1); }},
        {"S_AddRealLoopingSound: bad entitynum 70000", [] { S_AddRealLoopingSound(70000, p, p, 1); }},
        {"S_StopEntityLoop: bad entitynum 4096", [] { S_StopEntityLoop(4096); }},
        {"S_SetListener: bad entitynum 1024", [] { S_SetListener(1024, p, AXIS, 0); }},
        {"S_SetListener: bad entitynum -2", [] { S_SetListener(-2, p, AXIS, 0); }},
    };
    for (const Case &c : cases) {
        // Each stands alone: errors in a quick burst would become fatal.
        Com_ResetErrorState();
        // The numbers include 1024, the first one past the end, and values far outside on both
        // sides. Each has to end in a drop error before it is used as an index.
        CoreTest_Result r = CoreTest_Catch(c.call);
        EXPECT_TRUE(r.raised) << c.message;
        EXPECT_EQ(r.code, ERROR_DROP) << c.message;
        EXPECT_STREQ(r.message, c.message);
    }
    // With a position of its own, any entity number plays there.
    vec3_t left = {0, 100, 0};
    S_StartSound(left, 5000, 0, sounds_[4]);
    S_SetListener(0, ORIGIN, AXIS, 0);
    EXPECT_EQ(Playing(sounds_[4], 5000), 1);
}

// The first handle out of range is 31: handle 0 is a built-in sound and the 30 of SetUp follow it.
// Registering more sounds there would make 31 valid and this case fail. Unlike a bad entity
// number, a bad handle gives a warning and no error.
TEST_F(Channels, HandlesOutOfRangeWarnAndDoNothing) {
    struct Case {
        const char *message;
        void (*call)(void);
    };
    static const vec3_t p = {1, 2, 3};
    const Case cases[] = {
        {"^3S_StartSound: handle 999 out of range\n", [] { S_StartSound(p, 1, 0, 999); }},
        {"^3S_StartSound: handle -1 out of range\n", [] { S_StartSound(p, 1, 0, -1); }},
        {"^3S_StartLocalSound: handle 31 out of range\n", [] { S_StartLocalSound(31, 0); }},
        {"^3S_AddLoopingSound: handle 4096 out of range\n", [] { S_AddLoopingSound(1, p, p, 4096); }},
        {"^3S_AddRealLoopingSound: handle 50 out of range\n", [] { S_AddRealLoopingSound(1, p, p, 50); }},
    };
    for (const Case &c : cases) {
        CoreTest_PrintLog log;
        c.call();
        EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
    EXPECT_EQ(Taken(), 0);
    for (const loop_sound_t &loop : s_loopSounds) EXPECT_FALSE(loop.active);
}

// Handle 0 is in range, so the handle check lets it pass; the length is a separate check, made for
// both kinds of loop, and it raises an error where a bad handle only warns.
TEST_F(Channels, ALoopOfASoundWithoutSamplesIsADropError) {
    // Handle 0, "sound/feedback/hit.wav", has no file here: a default sound of length 0.
    CoreTest_Result r = CoreTest_Catch([] { S_AddLoopingSound(1, ORIGIN, ORIGIN, 0); });
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "sound/feedback/hit.wav has length 0");
    r = CoreTest_Catch([] { S_AddRealLoopingSound(1, ORIGIN, ORIGIN, 0); });
    EXPECT_STREQ(r.message, "sound/feedback/hit.wav has length 0");
}

TEST_F(Channels, LoopsOfOneSoundMergeIntoOneChannelOfSummedVolumes) {
    vec3_t left = {0, 100, 0};
    vec3_t none = {0, 0, 0};
    for (int e = 1; e <= 3; e++) S_AddLoopingSound(e, left, none, sounds_[0]);
    S_AddLoopingSound(4, left, none, sounds_[1]);
    S_SetListener(0, ORIGIN, AXIS, 0);
    // The merged channels are built when the listener is set, not when a loop is added. Entities 1
    // to 3 share a sound and entity 4 has another, which makes two channels.
    ASSERT_EQ(s_loopChannelCount, 2);
    // Three of 124 each, clamped.
    EXPECT_EQ(s_loopChannels[0].sound, &s_knownSfx[sounds_[0]]);
    // The sum would be 3 x 124 = 372, so it is held at 255.
    EXPECT_EQ(s_loopChannels[0].leftVolume, 255);
    EXPECT_EQ(s_loopChannels[0].rightVolume, 0);
    EXPECT_EQ(s_loopChannels[1].leftVolume, 124);
    // Loops of the real kind count 90.
    S_ResetLoopingSounds(1);
    S_AddRealLoopingSound(1, left, none, sounds_[0]);
    S_AddRealLoopingSound(2, left, none, sounds_[0]);
    S_SetListener(0, ORIGIN, AXIS, 0);
    ASSERT_EQ(s_loopChannelCount, 1);
    // Each loop is cut to a whole number before the sum: 90 x 0.984 = 88.56 gives 88, and two give
    // 176. Adding first would give 177.
    EXPECT_EQ(s_loopChannels[0].leftVolume, 2 * 88);   // 90 x 0.984, twice
}

TEST_F(Channels, RealLoopsSurviveAResetOfTheFrameAndAKillAllEndsThem) {
    vec3_t p = {0, 50, 0};
    vec3_t none = {0, 0, 0};
    S_AddLoopingSound(1, p, none, sounds_[0]);
    S_AddRealLoopingSound(2, p, none, sounds_[1]);
    // With 0 the reset ends the ordinary loops, which have to be added again for each frame, and
    // keeps the real ones. The merged channels are emptied either way and come back at the next
    // S_SetListener.
    S_ResetLoopingSounds(0);
    EXPECT_FALSE(s_loopSounds[1].active);
    EXPECT_TRUE(s_loopSounds[2].active);
    EXPECT_EQ(s_loopChannelCount, 0);
    S_SetListener(0, ORIGIN, AXIS, 0);
    EXPECT_EQ(s_loopChannelCount, 1);
    S_StopEntityLoop(2);
    EXPECT_FALSE(s_loopSounds[2].active);
    S_AddRealLoopingSound(2, p, none, sounds_[1]);
    // With 1 the real loops end as well.
    S_ResetLoopingSounds(1);
    EXPECT_FALSE(s_loopSounds[2].active);
}

// The ratio compares the squared distance after adding the velocity with 100 times the squared
// distance now. At 100 units and speed 10 this is 110^2 / (100^2 x 100) = 0.0121. The pitch
// changes only above 1, but the small ratio is still stored, so dopplerOn has to be read first.
// Cases that would divide by zero or are not finite give 1 and off, as does standing still, and 8
// is the upper bound.
TEST_F(Channels, DopplerRatiosAreFiniteAndBounded) {
    struct Case {
        const char *what;
        vec3_t position, velocity;
        int on;
        float ratio;
    };
    const float inf = INFINITY, nan = NAN;
    // The listener entity (0) stands at (0, 0, 0).
    const Case cases[] = {
        {"on the listener's own place", {0, 0, 0}, {100, 0, 0}, 0, 1.0f},
        {"near and fast away: 210^2 / (10^2 x 100)", {10, 0, 0}, {200, 0, 0}, 1, 4.41f},
        {"slow: below 1, no pitch", {100, 0, 0}, {10, 0, 0}, 0, 1.21f / 100},
        {"close and very fast: bounded", {1, 0, 0}, {1e6f, 0, 0}, 1, 8.0f},
        {"an infinite speed", {10, 0, 0}, {inf, 0, 0}, 0, 1.0f},
        {"no number", {10, 0, 0}, {nan, 0, 0}, 0, 1.0f},
        {"standing still", {10, 0, 0}, {0, 0, 0}, 0, 1.0f},
    };
    S_UpdateEntityPosition(0, ORIGIN);
    for (const Case &c : cases) {
        // Every case uses entity 7 again, so each add must also reset what the one before left:
        // the slow case follows one that had turned the pitch on.
        S_AddLoopingSound(7, c.position, c.velocity, sounds_[0]);
        EXPECT_EQ(s_loopSounds[7].dopplerOn, c.on) << c.what;
        EXPECT_TRUE(isfinite(s_loopSounds[7].dopplerRatio)) << c.what;
        EXPECT_NEAR(s_loopSounds[7].dopplerRatio, c.ratio, 1e-4) << c.what;
    }
    Cvar_Set2("s_doppler", "0", 1);
    // Case 1 turned the pitch on above, so the 0 expected here can come only from the setting.
    S_AddLoopingSound(7, cases[1].position, cases[1].velocity, sounds_[0]);
    EXPECT_EQ(s_loopSounds[7].dopplerOn, 0);
}

TEST_F(Channels, NothingHappensWhileMuted) {
    S_MuteAll();
    vec3_t p = {1, 0, 0};
    S_StartSound(p, 1, 0, sounds_[0]);
    S_StartLocalSound(sounds_[0], 0);
    S_AddLoopingSound(1, p, p, sounds_[0]);
    // The same kinds of call take channels in the other tests, so the empty tables are due to the
    // mute. A start on entity 5000 without a position would otherwise be a drop error, which shows
    // that muting is tested before the arguments.
    EXPECT_EQ(Taken(), 0);
    EXPECT_FALSE(s_loopSounds[1].active);
    // Not even the checks: a muted system does nothing at all.
    EXPECT_FALSE(CoreTest_Catch([] { S_StartSound(nullptr, 5000, 0, 1); }).raised);
}

}   // namespace
