// The mixer over the real output ring, with the device held at known play positions: how far
// it paints, what one-shots and loops put into the ring, clipping, raw samples, Doppler and
// the test tone.
#include "sound_harness.h"

#include <gtest/gtest.h>

#include <math.h>

namespace {

const vec3_t ORIGIN = {0, 0, 0};
const vec3_t AXIS[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const int PRESTEP = 1102;   // 0.05 s at 22050 Hz

struct Frame {
    int left, right;
};

// Frames of the output ring as they are now.
std::vector<Frame> Ring(int first, int count) {
    std::vector<Frame> out;
    SNDDMA_BeginPainting();
    const int16_t *ring = (const int16_t *)dma.buffer;
    for (int i = 0; ring && i < count; i++) {
        int f = (first + i) & (dma.samples / 2 - 1);
        out.push_back({ring[2 * f], ring[2 * f + 1]});
    }
    SNDDMA_EndPainting();
    return out;
}

// 16-bit sample s at channel volume v and mix volume m, as it lands in the ring.
int Painted(int s, int v, int m) { return ((s * v * m) >> 8) >> 8; }

class Mixer : public testing::Test {
protected:
    void SetUp() override {
        t_.write("sound/flat.wav", Wav16(std::vector<int>(1000, 10000)));
        std::vector<int> ramp;
        for (int i = 0; i < 100; i++) ramp.push_back(i * 100);
        t_.write("sound/ramp.wav", Wav16(ramp));
        std::vector<int> sine;
        for (int i = 0; i < 2048; i++) sine.push_back((int)(10000 * sin(2 * M_PI * (i + 0.5) / 128)));
        t_.write("sound/sine.wav", Wav16(sine));
        // Three chunks, no two alike anywhere: a step that runs into the next chunk shows which it read.
        std::vector<int> rough;
        for (int i = 0; i < 2500; i++) rough.push_back((i * 7919) % 20001 - 10000);
        t_.write("sound/rough.wav", Wav16(rough));
        t_.start();
        Cvar_Set2("s_volume", "1", 1);
        // The pool hands out chunks downwards: sine's first chunk lies right before flat's.
        flat_ = S_RegisterSample("sound/flat.wav");
        sine_ = S_RegisterSample("sound/sine.wav");
        ramp_ = S_RegisterSample("sound/ramp.wav");
        ASSERT_GT(S_RegisterSample("sound/rough.wav"), 0);
        ASSERT_GT(flat_, 0);
        S_SetListener(0, ORIGIN, AXIS, 0);
        t_.play(0);
    }
    SoundTest t_;
    int flat_ = 0, ramp_ = 0, sine_ = 0;
};

TEST_F(Mixer, PaintsAheadOfThePlayPositionAsFarAsTheFrameTimeSays) {
    struct Case {
        int cursor;   // frames
        int msec;     // since the last mix
        int soundTime, paintedTo;
    };
    const Case cases[] = {
        {0, 16, 0, 4410},          // first mix: s_mixahead 0.2 s
        {1000, 16, 1000, 4528},    // 1000 + min(4410, 0.05 + 16 x 220.5)
        {2000, 5, 2000, 4425},     // at least 11 ms: 2425.55
        {3000, 100, 3000, 7410},   // at most 0.2 s
        {16000, 16, 16000, 16384 + 3144},
        {100, 16, 16384 + 100, 16384 + 3628},   // the ring wrapped once
    };
    for (const Case &c : cases) {
        t_.play(c.cursor);
        t_.frame(c.msec);
        EXPECT_EQ(raw_sample_clock.soundTime, c.soundTime) << c.cursor;
        EXPECT_EQ(s_paintedTime, c.paintedTo) << c.cursor;
    }
}

TEST_F(Mixer, AOneShotLandsAtItsVolumeAndIsFreedAfterItsLength) {
    S_StartLocalSound(flat_, 0);
    t_.frame();
    std::vector<Frame> ring = Ring(PRESTEP - 1, 1002);
    int expected = Painted(10000, 127, 255);
    EXPECT_EQ(ring[0].left, 0);
    for (int i = 1; i <= 1000; i++) {
        ASSERT_EQ(ring[i].left, expected) << i;
        ASSERT_EQ(ring[i].right, expected) << i;
    }
    EXPECT_EQ(ring[1001].left, 0);

    auto playing = [] {
        int n = 0;
        for (const sound_channel_t &ch : s_channels) n += ch.sound != nullptr;
        return n;
    };
    t_.play(999);   // painted time 2101: one sample still to go
    t_.frame();
    EXPECT_EQ(playing(), 1);
    t_.play(1000);   // 2102 = first sample + length
    t_.frame();
    EXPECT_EQ(playing(), 0);
}

TEST_F(Mixer, LoopsWrapWithoutAGapAndFollowTheirPlace) {
    vec3_t none = {0, 0, 0};
    S_AddLoopingSound(3, ORIGIN, none, ramp_);
    S_SetListener(0, ORIGIN, AXIS, 0);
    ASSERT_EQ(s_loopChannelCount, 1);
    t_.frame();
    // At the listener's place: half to each side, 63.
    std::vector<Frame> ring = Ring(PRESTEP, 3000);
    for (int i = 0; i < 3000; i++) {
        int t = PRESTEP + i;
        ASSERT_EQ(ring[i].left, Painted((t % 100) * 100, 63, 255)) << t;
        ASSERT_EQ(ring[i].right, ring[i].left) << t;
    }
}

TEST_F(Mixer, ClipsTo16And8Bits) {
    struct Case {
        int value;
        int sixteen, eight;
    };
    const Case cases[] = {
        {0x800000, 32767, 255},
        {0x7FFFFF, 32767, 255},
        {-0x800000, -32768, 0},
        {-0x800001, -32768, 0},
        {0x12345, 0x123, 129},
        {-256, -1, 127},
        {0, 0, 128},
    };
    // The ring of the device: 16-bit stereo.
    s_paintedTime = 0;
    for (int i = 0; i < 7; i++) s_paintBuffer[i].left = s_paintBuffer[i].right = cases[i].value;
    SNDDMA_BeginPainting();
    S_CopyPaintToDMA(7);
    SNDDMA_EndPainting();
    std::vector<Frame> ring = Ring(0, 7);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(ring[i].left, cases[i].sixteen) << cases[i].value;
        EXPECT_EQ(ring[i].right, cases[i].sixteen) << cases[i].value;
    }
    // An 8-bit mono ring takes the left values.
    dma_format_t saved = dma;
    byte eight[16];
    dma.channels = 1;
    dma.samplebits = 8;
    dma.samples = 16;
    dma.buffer = eight;
    s_paintedTime = 14;   // wraps after two
    S_CopyPaintToDMA(14 + 7);
    dma = saved;
    for (int i = 0; i < 7; i++) EXPECT_EQ(eight[(14 + i) & 15], cases[i].eight) << cases[i].value;
}

TEST_F(Mixer, RawSamplesFillTheRingAtTheOutputRate) {
    std::vector<int16_t> mono(100);
    for (int i = 0; i < 100; i++) mono[i] = (int16_t)(i * 10 - 300);
    S_RawSamples(100, 11025, 2, 1, mono.data(), 1.0f);
    EXPECT_EQ(raw_sample_clock.rawEnd, 200);
    for (int n = 0; n < 200; n++) {
        ASSERT_EQ(s_rawSamples[n].left, mono[n / 2] * 256) << n;
        ASSERT_EQ(s_rawSamples[n].right, mono[n / 2] * 256) << n;
    }
    byte stereo8[4] = {200, 28, 128, 255};
    S_RawSamples(2, 22050, 1, 2, stereo8, 0.5f);
    EXPECT_EQ(raw_sample_clock.rawEnd, 202);
    EXPECT_EQ(s_rawSamples[200].left, 72 * 128 * 256);
    EXPECT_EQ(s_rawSamples[200].right, -100 * 128 * 256);
    EXPECT_EQ(s_rawSamples[201].right, 127 * 128 * 256);
    // Nothing is read of a rate of 0; no frame comes of it either.
    S_RawSamples(100, 0, 2, 1, mono.data(), 1.0f);
    EXPECT_EQ(raw_sample_clock.rawEnd, 202);

    // They are what the ring plays.
    raw_sample_clock.rawEnd = PRESTEP;
    S_RawSamples(100, 22050, 2, 1, mono.data(), 1.0f);
    t_.frame();
    std::vector<Frame> ring = Ring(PRESTEP, 101);
    for (int i = 0; i < 100; i++) ASSERT_EQ(ring[i].left, mono[i]) << i;
    EXPECT_EQ(ring[100].left, 0);
}

TEST_F(Mixer, RawSamplesBehindThePlayPositionMoveUpAndAnOverrunIsReported) {
    Cvar_Set2("developer", "1", 1);
    t_.play(5000);
    t_.frame();
    raw_sample_clock.rawEnd = 10;
    std::vector<int16_t> samples(20000, 7);
    CoreTest_PrintLog log;
    S_RawSamples(100, 22050, 2, 1, samples.data(), 1.0f);
    EXPECT_TRUE(log.contains("S_RawSamples: resetting minimum: 10 < 5000\n"));
    EXPECT_EQ(raw_sample_clock.rawEnd, 5100);
    S_RawSamples(20000, 22050, 2, 1, samples.data(), 1.0f);
    EXPECT_TRUE(log.contains("S_RawSamples: overflowed 25100 > 5000\n"));
}

TEST_F(Mixer, ASmallerPreStepNeverPaintsFromBeforeTheFirstSample) {
    // Reading before flat's first sample would paint the sine lying before it in the pool.
    S_StartLocalSound(flat_, 0);
    t_.frame();
    Cvar_Set2("s_mixPreStep", "0", 1);
    t_.play(500);
    t_.frame();
    std::vector<Frame> ring = Ring(500, PRESTEP - 500 + 2);
    for (int i = 0; i < PRESTEP - 500; i++) ASSERT_EQ(ring[i].left, 0) << 500 + i;
    EXPECT_EQ(ring[PRESTEP - 500].left, Painted(10000, 127, 255));
}

TEST_F(Mixer, DopplerRaisesTheLoopsPitch) {
    // Ratio 4: 200^2 / (10^2 x 100). The sine's period of 128 samples becomes 32 frames.
    vec3_t at = {10, 0, 0};
    vec3_t away = {190, 0, 0};
    auto crossings = [](const std::vector<Frame> &ring) {
        int n = 0;
        for (size_t i = 1; i < ring.size(); i++) n += (ring[i - 1].left < 0) != (ring[i].left < 0);
        return n;
    };
    S_AddLoopingSound(3, at, away, sine_);
    ASSERT_TRUE(s_loopSounds[3].dopplerOn);
    EXPECT_FLOAT_EQ(s_loopSounds[3].dopplerRatio, 4.0f);
    S_SetListener(0, ORIGIN, AXIS, 0);
    t_.frame();
    int fast = crossings(Ring(PRESTEP, 2400));

    S_ResetLoopingSounds(1);
    Cvar_Set2("s_doppler", "0", 1);
    S_AddLoopingSound(3, at, away, sine_);
    S_SetListener(0, ORIGIN, AXIS, 0);
    t_.play(5000);
    t_.frame();
    int plain = crossings(Ring(5000 + PRESTEP, 2400));
    EXPECT_NEAR(plain, 2400 * 2 / 128, 2);
    EXPECT_NEAR(fast, 2400 * 2 / 32, 2);
}

TEST_F(Mixer, TheTestToneReplacesTheOutput) {
    Cvar_Set2("s_testsound", "1", 1);
    S_StartLocalSound(flat_, 0);
    t_.frame();
    std::vector<Frame> ring = Ring(PRESTEP, 500);
    for (int i = 0; i < 500; i++) {
        int expected = (int)(sin((double)(PRESTEP + i) * 0.1) * 20000 * 256) >> 8;
        ASSERT_EQ(ring[i].left, expected) << i;
        ASSERT_EQ(ring[i].right, expected) << i;
    }
}

// Sample i of a sound's chunk chain, back to the first chunk after the last.
int SampleAt(const sfx_t *sc, int i) {
    const sound_chunk_t *chunk = sc->chunks;
    for (; i >= SOUND_CHUNK_SAMPLES; i -= SOUND_CHUNK_SAMPLES) chunk = chunk->next ? chunk->next : sc->chunks;
    return chunk->samples[i];
}

// A paint adds to what the paint buffer holds: it starts with this pattern.
int Pattern(int k) { return k * 7 - 5000; }
void FillPattern() {
    for (int k = 0; k < PAINT_BUFFER_FRAMES; k++) s_paintBuffer[k] = {Pattern(k), -Pattern(k)};
}

TEST_F(Mixer, APaintedFrameIsTheSampleAtItsExactVolume) {
    sfx_t *sc = S_FindName("sound/sine.wav");
    ASSERT_TRUE(sc && sc->chunks);
    // Channel volume x mix volume on both sides of 32767 and 65534, where the fast paint
    // splits the volume in two and where it paints frame by frame.
    struct Case {
        int left, right, mix;
    };
    const Case cases[] = {{127, 255, 255}, {255, 255, 255}, {128, 1, 256}, {255, 0, 257},
                          {200, 255, 511}, {1, 2, 1},       {0, 255, 255}, {129, 254, 254}};
    // A run that starts and ends off the steps of four and eight frames and crosses a chunk.
    const int count = 1013, offset = 1016, paintOffset = 3;
    for (const Case &c : cases) {
        FillPattern();
        s_mixVolume = c.mix;
        sound_channel_t ch{};
        ch.sound = sc;
        ch.leftVolume = c.left;
        ch.rightVolume = c.right;
        S_PaintChannelFrom16(&ch, sc, count, offset, paintOffset);
        for (int k = 0; k < PAINT_BUFFER_FRAMES; k++) {
            int left = 0, right = 0;
            if (k >= paintOffset && k < paintOffset + count) {
                int v = SampleAt(sc, offset + k - paintOffset);
                left = (v * c.left * c.mix) >> 8;
                right = (v * c.right * c.mix) >> 8;
            }
            ASSERT_EQ(s_paintBuffer[k].left, Pattern(k) + left) << c.left << " x " << c.mix << ", frame " << k;
            ASSERT_EQ(s_paintBuffer[k].right, -Pattern(k) + right) << c.right << " x " << c.mix << ", frame " << k;
        }
    }
}

TEST_F(Mixer, DopplerFramesAreTheMeansOfTheSamplesTheirStepsCover) {
    s_mixVolume = 255;
    const int left = 200 * 255, right = 90 * 255;
    // 1501 frames at these ratios cross many chunks and wrap the two-chunk sine and the
    // three-chunk rough sound; the flat sound is one chunk that follows itself. Below 1 some
    // steps cover no sample, above 8 more than a load of eight holds.
    for (const char *name : {"sound/sine.wav", "sound/rough.wav", "sound/flat.wav"}) {
        sfx_t *sc = S_FindName(name);
        ASSERT_TRUE(sc && sc->chunks) << name;
        for (float ratio : {0.6f, 1.5f, 2.7f, 4.0f, 7.3f, 7.99f, 8.0f, 9.5f, 12.25f}) {
            FillPattern();
            sound_channel_t ch{};
            ch.sound = sc;
            ch.leftVolume = 200;
            ch.rightVolume = 90;
            ch.dopplerOn = 1;
            ch.dopplerRatio = ch.prevDopplerRatio = ratio;
            const int count = 1501, offset = 300, paintOffset = 5;   // an odd count: the last frame alone
            S_PaintChannelFrom16(&ch, sc, count, offset, paintOffset);

            // The step runs over positions within a chunk, 1024 less after each chunk it ends beyond.
            int start = (int)((float)offset * ratio), base = 0;
            for (; start >= SOUND_CHUNK_SAMPLES; start -= SOUND_CHUNK_SAMPLES) base += SOUND_CHUNK_SAMPLES;
            float position = (float)start;
            int nonzero = 0;
            for (int i = 0; i < count; i++) {
                int a = (int)position;
                position += ratio;
                int b = (int)position, sum = 0;
                for (int j = a; j < b; j++) sum += SampleAt(sc, base + j);
                if (b > SOUND_CHUNK_SAMPLES) {
                    position -= SOUND_CHUNK_SAMPLES;
                    base += SOUND_CHUNK_SAMPLES;
                }
                int k = paintOffset + i, addLeft = 0, addRight = 0;
                if (b > a) {
                    float scale = (float)sum * (1.0f / (256.0f * (float)(b - a)));
                    addLeft = (int)((float)left * scale);
                    addRight = (int)((float)right * scale);
                }
                ASSERT_EQ(s_paintBuffer[k].left, Pattern(k) + addLeft) << name << ", " << ratio << ", frame " << i;
                ASSERT_EQ(s_paintBuffer[k].right, -Pattern(k) + addRight) << name << ", " << ratio << ", frame " << i;
                nonzero += sum != 0;
            }
            EXPECT_GT(nonzero, count / 2) << name << ", " << ratio;
            EXPECT_EQ(s_paintBuffer[paintOffset - 1].left, Pattern(paintOffset - 1)) << ratio;
            EXPECT_EQ(s_paintBuffer[paintOffset + count].left, Pattern(paintOffset + count)) << ratio;
        }
    }
}

}   // namespace
