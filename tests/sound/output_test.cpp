// What the device really plays: the sound system started on SDL's "disk" audio driver, which
// writes the device's output to a file, runs in real time; a generated 440 Hz sample played
// at a known volume and place must come out at that frequency, level and balance.
#include "sound_harness.h"
#include "tools/wavwriter/wavwriter.h"

#include <gtest/gtest.h>

#include <math.h>
#include <time.h>

namespace {

const vec3_t ORIGIN = {0, 0, 0};
// Facing +x: the listener's left is +y.
const vec3_t AXIS[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

void SleepMsec(int msec) {
    struct timespec ts = {msec / 1000, (msec % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

struct Measured {
    double frequency;   // Hz, from the left channel's zero crossings
    int leftPeak, rightPeak;
};

// The steady middle of the sound in the device's 22050 Hz stereo output.
Measured Measure(const std::vector<int16_t> &out) {
    int frames = (int)out.size() / 2;
    int first = -1, last = -1;
    for (int i = 0; i < frames; i++) {
        if (out[2 * i] != 0) {
            if (first < 0) first = i;
            last = i;
        }
    }
    Measured m = {0, 0, 0};
    if (first < 0 || last - first < 11025) return m;
    // A quarter second off each end.
    int from = first + 5512, to = last - 5512;
    int crossings = 0, firstCrossing = -1, lastCrossing = -1;
    for (int i = from + 1; i < to; i++) {
        bool up = out[2 * (i - 1)] < 0 && out[2 * i] >= 0;
        if (!up) continue;
        if (firstCrossing < 0) firstCrossing = i;
        lastCrossing = i;
        crossings++;
    }
    for (int i = from; i < to; i++) {
        m.leftPeak = std::max(m.leftPeak, std::abs((int)out[2 * i]));
        m.rightPeak = std::max(m.rightPeak, std::abs((int)out[2 * i + 1]));
    }
    if (crossings > 1) m.frequency = (crossings - 1) * 22050.0 / (lastCrossing - firstCrossing);
    return m;
}

TEST(SoundOutput, A440HzSampleComesOutAtItsFrequencyLevelAndBalance) {
    SoundTest::Options options;
    options.realClock = true;
    options.hold = false;
    SoundTest t(options);
    // Three seconds of 440 Hz at amplitude 16000.
    t.write("sound/tone.wav", Wav16(wavwriter::Tone(440, 16000, 22050, 3.0)));
    t.start();
    ASSERT_TRUE(s_soundStarted) << "no audio device";
    int tone = S_RegisterSample("sound/tone.wav");
    ASSERT_GT(tone, 0);

    // 580 units away, 30 degrees to the left of straight ahead: scale 1 - 500 x 0.0008 = 0.6,
    // r = 0.5, so left 127 x 0.6 x 0.75 = 57 and right 127 x 0.6 x 0.25 = 19.
    vec3_t place = {580 * (float)cos(M_PI / 6), 580 * (float)sin(M_PI / 6), 0};
    S_StartSound(place, 1, 0, tone);
    S_SetListener(0, ORIGIN, AXIS, 0);
    ASSERT_EQ(s_channels[MAX_CHANNELS - 1].leftVolume, 57);
    ASSERT_EQ(s_channels[MAX_CHANNELS - 1].rightVolume, 19);
    // Client frames for a little over the sound's length.
    for (int i = 0; i < 230; i++) {
        S_SetListener(0, ORIGIN, AXIS, 0);
        S_RunFrame();
        SleepMsec(15);
    }
    S_ShutdownSound();

    Measured m = Measure(t.output());
    // s_volume 0.8 is a mix volume of 204: 16000 x 57 x 204 / 65536 and 16000 x 19 x 204 / 65536.
    EXPECT_NEAR(m.frequency, 440.0, 440.0 * 0.01);
    EXPECT_NEAR(m.leftPeak, 2838, 2838 * 0.02);
    EXPECT_NEAR(m.rightPeak, 946, 946 * 0.02);
    EXPECT_NEAR((double)m.rightPeak / m.leftPeak, 19.0 / 57.0, 0.01);
}

}   // namespace
