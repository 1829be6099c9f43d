// Streamed music: what reaches the raw-sample ring, intro and loop, the "music" command, the
// smoothed volume, and music files that are damaged or hostile (none may keep the frame in
// the streamer's loop).
#include "sound_harness.h"
#include "tools/wavwriter/wavwriter.h"

#include <gtest/gtest.h>

namespace {

using wavwriter::Format;
using wavwriter::WavWriter;

std::string Track(int frames, int rate = 22050, int channels = 2, int bits = 16, int left = 1000, int right = -1000) {
    Format f;
    f.rate = rate;
    f.channels = channels;
    f.bits = bits;
    WavWriter w(f);
    std::vector<int> v;
    for (int i = 0; i < frames; i++) {
        v.push_back(left);
        if (channels == 2) v.push_back(right);
    }
    w.samples(v);
    return w.build();
}

class Music : public testing::Test {
protected:
    void SetUp() override {
        t_.write("music/long.wav", Track(100000));
        t_.write("music/intro.wav", Track(100, 22050, 2, 16, 1000, 1000));
        t_.write("music/loop.wav", Track(300, 22050, 2, 16, 2000, 2000));
        t_.start();
        t_.play(0);
    }
    // Runs frames with the play cursor moving on by step frames each, until the music ends or
    // count frames ran.
    void Frames(int count, int step) {
        for (int i = 0; i < count && S_MusicPlaying(); i++) {
            cursor_ += step;
            t_.play(cursor_ % 16384);
            t_.frame();
        }
    }
    SoundTest t_;
    int cursor_ = 0;
};

TEST_F(Music, StreamsAheadWithTheSmoothedVolume) {
    S_StartBackgroundTrack("music/long", "");
    ASSERT_TRUE(S_MusicPlaying());
    t_.frame();
    // s_musicvolume 0.25 from 0.5: (0.5 + 0.5) / 4 = 0.25, then 0.1875, then 0.171875.
    EXPECT_EQ(raw_sample_clock.rawEnd, 16384);
    EXPECT_EQ(s_rawSamples[0].left, 1000 * 64);
    EXPECT_EQ(s_rawSamples[0].right, -1000 * 64);
    // The streamer runs before the mixer reads the new play position: one frame later it
    // refills what was played.
    t_.play(1000);
    t_.frame();
    EXPECT_EQ(raw_sample_clock.rawEnd, 16384);
    t_.play(2000);
    t_.frame();
    EXPECT_EQ(raw_sample_clock.rawEnd, 1000 + 16384);
    EXPECT_EQ(s_rawSamples[999].left, 1000 * 44);
    EXPECT_EQ(s_rawSamples[1000].left, 1000 * 64);
}

TEST_F(Music, OneNamePlaysOnceAndTwoPlayTheIntroThenTheLoopForEver) {
    Cmd_RunLine("music music/intro");
    ASSERT_TRUE(S_MusicPlaying());
    t_.frame();
    EXPECT_FALSE(S_MusicPlaying());
    EXPECT_EQ(raw_sample_clock.rawEnd, 100);
    CoreTest_PrintLog log;
    Cmd_RunLine("s_info");
    EXPECT_TRUE(log.contains("No background file.\n"));

    Cmd_RunLine("music music/intro music/loop");
    t_.frame();
    // After the first: the intro, then the loop over and over to the ring's end.
    EXPECT_TRUE(S_MusicPlaying());
    EXPECT_EQ(raw_sample_clock.rawEnd, 16384);
    EXPECT_EQ(s_rawSamples[199].left, 1000 * 48);
    EXPECT_EQ(s_rawSamples[200].left, 2000 * 48);
    EXPECT_EQ(s_rawSamples[16383].left, 2000 * 48);
    log.clear();
    Cmd_RunLine("s_info");
    EXPECT_TRUE(log.contains("Background file: music/loop\n"));
    log.clear();
    Cmd_RunLine("music");
    EXPECT_EQ(log.text(), "music <musicfile> [loopfile]\n");
}

TEST_F(Music, AnIntroWithoutALoopNameStartsItselfAgain) {
    S_StartBackgroundTrack("music/intro", "");
    t_.frame();
    EXPECT_TRUE(S_MusicPlaying());
    EXPECT_EQ(raw_sample_clock.rawEnd, 16384);
    S_StopMusic();
    EXPECT_FALSE(S_MusicPlaying());
    EXPECT_EQ(raw_sample_clock.rawEnd, 0);
}

TEST_F(Music, ATrackSlowerThanTheOutputNeverHoldsTheFrame) {
    // 11025 Hz: every other gap between the raw end and the ring's end holds less than one
    // input sample.
    t_.write("music/slow.wav", Track(40000, 11025));
    S_StartBackgroundTrack("music/slow", "");
    Frames(300, 1);
    EXPECT_TRUE(S_MusicPlaying());
    int ahead = raw_sample_clock.rawEnd - raw_sample_clock.soundTime;
    EXPECT_GE(ahead, 16382);
    EXPECT_LE(ahead, 16384);
    // Through its end into itself again (an empty loop name is the intro).
    Frames(3000, 37);
    EXPECT_TRUE(S_MusicPlaying());
    ahead = raw_sample_clock.rawEnd - raw_sample_clock.soundTime;
    EXPECT_GE(ahead, 16384 - 37 - 1);
    EXPECT_LE(ahead, 16384);
}

TEST_F(Music, HostileAndDamagedFilesAreRefusedWithoutHanging) {
    struct Case {
        const char *name;
        std::string image;
        const char *message;
    };
    auto with = [](Format f, std::string data, int missing = 0) {
        WavWriter w(f);
        w.data(data);
        if (missing) w.truncateBy(missing);
        return w.build();
    };
    Format stereo;
    stereo.channels = 2;
    Format rate0 = stereo;
    rate0.rate = 0;
    Format bits4 = stereo;
    bits4.bits = 4;
    Format channels0 = stereo;
    channels0.channels = 0;
    Format adpcm = stereo;
    adpcm.format = 2;
    Format longFmt = stereo;
    longFmt.fmtLength = 18;
    const Case cases[] = {
        {"music/rate0.wav", with(rate0, std::string(400, '\1')),
         "^3WARNING: music file music/rate0.wav has no usable sample format\n"},
        {"music/bits4.wav", with(bits4, std::string(400, '\1')),
         "^3WARNING: music file music/bits4.wav has no usable sample format\n"},
        {"music/channels0.wav", with(channels0, std::string(400, '\1')), "has no usable sample format"},
        {"music/tiny.wav", with(stereo, std::string(2, '\1')), "No data chunk in music/tiny.wav\n"},
        {"music/empty.wav", with(stereo, ""), "No data chunk in music/empty.wav\n"},
        {"music/adpcm.wav", with(adpcm, std::string(400, '\1')), "Not a microsoft PCM format wav: music/adpcm.wav\n"},
        {"music/longfmt.wav", with(longFmt, std::string(400, '\1')), "No data chunk in music/longfmt.wav\n"},
        {"music/text.wav", "RIFF....WAVEabc", "No fmt chunk in music/text.wav\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_.write(c.name, c.image);
        CoreTest_PrintLog log;
        // Started as its own loop: a refused restart would spin here.
        S_StartBackgroundTrack(c.name, c.name);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_FALSE(S_MusicPlaying());
        t_.frame();
    }
    CoreTest_PrintLog log;
    S_StartBackgroundTrack("music/none", "");
    EXPECT_TRUE(log.contains("^3WARNING: couldn't open music file music/none.wav\n"));
}

TEST_F(Music, ATruncatedTrackStopsAtTheShortRead) {
    Format stereo;
    stereo.channels = 2;
    WavWriter w(stereo);
    w.data(std::string(1000, '\1'));
    w.truncateBy(100000);
    t_.write("music/cut.wav", w.build());
    S_StartBackgroundTrack("music/cut", "");
    ASSERT_TRUE(S_MusicPlaying());
    CoreTest_PrintLog log;
    t_.frame();
    EXPECT_TRUE(log.contains("StreamedRead failure on music track\n"));
    EXPECT_FALSE(S_MusicPlaying());
    EXPECT_EQ(raw_sample_clock.rawEnd, 0);
}

TEST_F(Music, OtherThan22kStereoWarnsAndPlays) {
    t_.write("music/mono.wav", Track(1000, 22050, 1, 8, 200));
    CoreTest_PrintLog log;
    S_StartBackgroundTrack("music/mono.wav", "");
    EXPECT_TRUE(log.contains("^3WARNING: music file music/mono.wav is not 22k stereo\n"));
    t_.frame();
    EXPECT_EQ(s_rawSamples[0].left, (200 - 128) * 64 * 256);
    EXPECT_EQ(s_rawSamples[0].right, (200 - 128) * 64 * 256);
}

}   // namespace
