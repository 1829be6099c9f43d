// The compact sample forms: their coders, and what their painters put into the output ring
// next to the plain form's.
#include "sound_harness.h"

#include <gtest/gtest.h>

#include <math.h>

namespace {

// Codes and decodes generated signals to bound the coders' errors, then sends coded sounds through
// the mixer. The fixture writes one signal to two files, registers the first as the plain form and
// recodes the record of the second in place for each coder. Both are painted by the same start,
// listener and frame calls, and the left side of the ring is compared. The paints share one ring
// and one running cursor, so a paint has to be read before the next begins.
const vec3_t ORIGIN = {0, 0, 0};
const vec3_t AXIS[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

std::vector<int16_t> Sine(int n, double period, double amplitude) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; i++) v[i] = (int16_t)lround(amplitude * sin(2 * M_PI * i / period));
    return v;
}

TEST(MuLaw, CodesOfTheSystemsTable) {
    struct Case {
        int sample;
        int code;
        int decoded;
    };
    // The top bit of a code marks a negative sample, but the way back is not exact: 0 returns as
    // -4 and -1 as 4, and the largest sample, 32767, comes back as 31612.
    const Case cases[] = {
        {0, 0x7F, -4},          {32767, 0x00, 31612}, {-1, 0xFF, 4},
        {-32768, 0x80, -31612}, {100, 0x72, 100},     {-100, 0xF2, -100},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MuLaw_EncodeSample(c.sample), c.code) << c.sample;
        EXPECT_EQ(MuLaw_DecodeSample((uint8_t)c.code), c.decoded) << c.sample;
    }
    // Every code decodes within its step of the sample it came from.
    for (int s = -32000; s <= 32000; s += 37) {
        int d = MuLaw_DecodeSample(MuLaw_EncodeSample(s));
        EXPECT_LE(std::abs(d - s), std::abs(s) / 16 + 9) << s;
    }
}

TEST(Adpcm, DecodingFollowsTheCodersOwnPrediction) {
    std::vector<int16_t> in = Sine(5000, 37.5, 20000);
    std::vector<uint8_t> codes((in.size() + 1) / 2);
    int16_t predicted = in[0];
    int8_t index = 0;
    S_EncodeADPCMBlock(in.data(), codes.data(), (int)in.size(), &predicted, &index);
    std::vector<int16_t> out(in.size());
    // The decoder has to start from the state the coder was given, in[0] and index 0. What the
    // coder left in predicted and index is the end state, compared below.
    int16_t decodedPredicted = in[0];
    int8_t decodedIndex = 0;
    S_DecodeADPCM(codes.data(), out.data(), (int)out.size(), &decodedPredicted, &decodedIndex);
    EXPECT_EQ(decodedPredicted, predicted);
    EXPECT_EQ(decodedIndex, index);
    EXPECT_EQ(out.back(), predicted);
    double error = 0;
    // The first 100 samples are left out, while coding that began at index 0 catches up with the
    // signal. The sine moves by up to 20000 x 2 pi / 37.5 = 3351 a sample, so 2500 is less than
    // one sample of lag at its steepest.
    for (size_t i = 100; i < in.size(); i++) error = std::max(error, (double)std::abs(out[i] - in[i]));
    EXPECT_LT(error, 2500);
}

TEST(Adpcm, ASoundOf4097SamplesTakesTwoChunks) {
    SoundTest t;
    t.start();
    sfx_t *sfx = S_FindName("made");
    std::vector<int16_t> in = Sine(4097, 100, 8000);
    // The coder is handed no count, so the length must be set before the call.
    sfx->length = 4097;
    ASSERT_TRUE(S_EncodeADPCM(sfx, in.data()));
    ASSERT_EQ(ChainLength(sfx), 2);
    EXPECT_EQ(sfx->chunks->size, 4096);
    EXPECT_EQ(sfx->chunks->next->size, 1);
    // The second chunk starts from the state the first ended with.
    std::vector<int16_t> first(4096);
    S_DecodeADPCMChunk(sfx->chunks, first.data());
    std::vector<int16_t> second(4096);
    S_DecodeADPCMChunk(sfx->chunks->next, second.data());
    // in[4095] is -2472 and in[4096] about -1990, so a second chunk that carries on from the first
    // has only a small step to make.
    EXPECT_NEAR(second[0], in[4096], 300);
    EXPECT_EQ(sfx->chunks->next->adpcmSample, first[4095]);
}

TEST(Adpcm, MemoryNeededIsHalfAByteASampleAndAStatePerBlock) {
    SoundTest t;
    t.start();
    // Going from 11025 to 22050 Hz doubles 5000 samples to 10000. At 4096 to a block that is 2.44,
    // rounded up to three states of 4 bytes: 5012 in all.
    wav_info_t info = {1, 11025, 2, 1, 5000, 44};
    // 10000 samples at the output rate: 5000 bytes and three blocks of 4096.
    EXPECT_EQ(S_ADPCMMemoryNeeded(&info), 5000 + 4 * 3);
}

TEST(Wavelet, ForwardThenInverseGivesTheValuesBack) {
    float a[8] = {1, -2, 3.5f, 4, 100, -7, 0, 12};
    float b[8];
    memcpy(b, a, sizeof(a));
    daub4(b, 8, 1);
    // Without this check a transform that leaves its input alone would pass the round trip.
    bool changed = false;
    for (int i = 0; i < 8; i++) changed |= fabsf(b[i] - a[i]) > 1e-3f;
    EXPECT_TRUE(changed);
    daub4(b, 8, -1);
    for (int i = 0; i < 8; i++) EXPECT_NEAR(b[i], a[i], 1e-4) << i;

    std::vector<float> v(2048);
    for (int i = 0; i < 2048; i++) v[i] = (float)(3000 * sin(i * 0.05) + (i % 7) * 40);
    std::vector<float> w = v;
    Wavelet_Transform(w.data(), 2048, 1);
    Wavelet_Transform(w.data(), 2048, -1);
    for (int i = 0; i < 2048; i++) ASSERT_NEAR(w[i], v[i], 0.05) << i;
}

class CompressedPainting : public testing::Test {
protected:
    void SetUp() override {
        signal_ = Sine(6000, 50, 12000);
        std::vector<int> samples(signal_.begin(), signal_.end());
        t_.write("sound/plain.wav", Wav16(samples));
        t_.write("sound/packed.wav", Wav16(samples));
        t_.start();
        Cvar_Set2("s_volume", "1", 1);
        plain_ = S_RegisterSample("sound/plain.wav");
        S_SetListener(0, ORIGIN, AXIS, 0);
    }

    // What a sound of this form paints from the first sample on, at full volume.
    std::vector<int> Painted(int handle) {
        S_StopAll();
        // Each call moves 5000 frames on, past the 1102 + 2400 frames the last one read, so an old
        // paint is not taken for the new one.
        cursor_ += 5000;
        t_.play(cursor_ % 16384);
        S_StartLocalSound(handle, 0);
        S_SetListener(0, ORIGIN, AXIS, 0);
        t_.frame();
        std::vector<int> out;
        SNDDMA_BeginPainting();
        const int16_t *ring = (const int16_t *)dma.buffer;
        // 1102 frames are the 0.05 s pre-step before the first sample. On the third call the
        // cursor is 15000: reading starts at 16102 and wraps to frame 0 after 282 frames.
        for (int i = 0; i < 2400; i++) out.push_back(ring[2 * ((cursor_ + 1102 + i) & 16383)]);
        SNDDMA_EndPainting();
        return out;
    }

    // A record of the packed sound made by one of the coders.
    int Packed(int codec) {
        sfx_t *sfx = S_FindName("sound/packed.wav");
        // One record serves each coder in turn, so the chunks of the last form go first. A channel
        // may still refer to the record; Painted stops it before the next frame is mixed.
        S_FreeSoundChunks(sfx);
        if (codec == CODEC_ADPCM) {
            // This form goes through the loader, which has to choose the coder itself. The other
            // two are coded straight from signal_, so length, codec and loaded are set by hand.
            sfx->loaded = 0;
            sfx->compressed = 1;
            S_LoadIntoMemory(sfx);
        } else {
            sfx->length = (int)signal_.size();
            sfx->codec = codec;
            sfx->loaded = 1;
            if (codec == CODEC_WAVELET)
                Wavelet_Encode(sfx, signal_.data());
            else
                MuLaw_Encode(sfx, signal_.data());
        }
        return (int)(sfx - s_knownSfx);
    }

    SoundTest t_;
    std::vector<int16_t> signal_;
    int plain_ = 0;
    int cursor_ = 0;
};

TEST_F(CompressedPainting, EachFormPaintsCloseToThePlainForm) {
    std::vector<int> plain = Painted(plain_);
    int loudest = 0;
    for (int v : plain) loudest = std::max(loudest, std::abs(v));
    ASSERT_GT(loudest, 5800);   // 12000 x 127 x 255 / 65536 at the crest
    struct Case {
        int codec;
        const char *name;
        int tolerance;   // of the 16-bit output at 127 x 255; a sample off would be 700
    };
    const Case cases[] = {
        {CODEC_ADPCM, "adpcm", 250},
        {CODEC_WAVELET, "daub4", 600},
        {CODEC_MULAW, "mulaw", 250},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int h = Packed(c.codec);
        EXPECT_EQ(s_knownSfx[h].codec, c.codec);
        std::vector<int> packed = Painted(h);
        int worst = 0;
        // The first 50 frames, one period of the sine, are not judged, which gives the coders time
        // to settle.
        for (size_t i = 50; i < plain.size(); i++) worst = std::max(worst, std::abs(packed[i] - plain[i]));
        EXPECT_LE(worst, c.tolerance);
        CoreTest_PrintLog log;
        Cmd_RunLine("s_list");
        EXPECT_TRUE(log.contains(std::string("  6000[") + c.name + "] : sound/packed.wav[resident ]\n")) << log.text();
    }
}

}   // namespace
