// The sound registry: names and handles, the WAV reader on good and hostile files, the
// resampling into chunks and the paging of the sample pool.
#include "sound_harness.h"
#include "tools/wavwriter/wavwriter.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

using wavwriter::Format;
using wavwriter::WavWriter;

// The modulus keeps each value inside the 16-bit range even for a million samples. A step above
// zero makes neighbours differ, so a dropped, doubled or swapped sample shows in a comparison.
std::vector<int> Ramp(int n, int step = 1) {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back((i * step) % 30000);
    return v;
}

TEST(SoundNames, CaseOnlyIsIgnoredWhenFindingARecord) {
    SoundTest t;
    t.start();
    // The two names differ both in case and in the direction of their slashes. The last two
    // lookups change the case alone and find the old records, which shows that the slashes kept a
    // and b apart: the lookup does not treat a backslash as a slash.
    sfx_t *a = S_FindName("sound/weapons/hit.wav");
    sfx_t *b = S_FindName("SOUND\\WEAPONS\\HIT.WAV");
    EXPECT_NE(a, b);
    EXPECT_EQ(S_FindName("SOUND/WEAPONS/HIT.WAV"), a);
    EXPECT_EQ(S_FindName("sound\\weapons\\hit.wav"), b);
}

TEST(SoundNames, ALongNameIsRefusedBeforeTheRegistry) {
    SoundTest t;
    t.start();
    CoreTest_PrintLog log;
    int before = s_numSfx;
    // Registration checks the length before it looks the name up, so 64 characters cost a message
    // and handle 0 and add no record. Handed straight to S_FindName, a name of that length ends
    // the program, as the next test shows.
    EXPECT_EQ(S_RegisterSample(std::string(64, 'a').c_str()), 0);
    EXPECT_TRUE(log.contains("Sound name exceeds MAX_KPATH\n"));
    EXPECT_EQ(s_numSfx, before);
}

TEST(SoundNamesDeathTest, NameErrorsOfTheRegistryAreFatal) {
    TempRoot children;   // each child's game directory outlives it
    struct Case {
        const char *name;
        const char *message;
    };
    // The table keeps the pointer from c_str(), so the string has to live as long as the table
    // does.
    static const std::string tooLong(64, 'x');
    const Case cases[] = {
        {nullptr, "S_FindName: NULL"},
        {"", "S_FindName: empty name"},
        {tooLong.c_str(), "Sound name too long: xxxx"},
    };
    // Each name runs in a child process, because the error ends the program. A lookup that
    // returned would reach exit(0) and fail the check for code 1. The message is searched for in
    // the child's stderr, so four x's are enough to match the long name.
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                SoundTest t;
                t.start();
                S_FindName(c.name);
                exit(0);
            },
            testing::ExitedWithCode(1), c.message);
    }
}

// Starting up has already used record 0, for the default sound, so MAX_SFX new names are one more
// than the table holds and the last of them is fatal. The names must differ, since a repeated one
// would find its old record and take no space.
TEST(SoundNamesDeathTest, The4097thNameIsFatal) {
    TempRoot children;
    EXPECT_EXIT(
        {
            SoundTest t;
            t.start();
            char name[32];
            for (int i = 0; i < MAX_SFX; i++) {
                snprintf(name, sizeof(name), "s%i", i);
                S_FindName(name);
            }
            exit(0);
        },
        testing::ExitedWithCode(1), "S_FindName: out of sfx_t");
}

TEST(WavReader, ReadsWhatTheFileHoldsAndRefusesWhatIsNoUsablePcm) {
    struct Case {
        const char *what;
        std::string image;
        // What the reader must return; all zeros stand for a refused file. samples counts single
        // values, not stereo pairs: 51 bytes of 8-bit stereo give 51, and 7 bytes of 16-bit mono
        // give 3, with the odd byte dropped.
        int format, channels, rate, width, samples;
        const char *message;   // printed, or null
    };
    // The optional step gets the writer after the data is set and before the image is built, so a
    // case can add a chunk or make the header claim more bytes than follow.
    auto wav = [](Format f, std::string data, void (*more)(WavWriter &) = nullptr) {
        WavWriter w(f);
        w.data(data);
        if (more) more(w);
        return w.build();
    };
    Format mono;
    Format stereo8;
    stereo8.channels = 2;
    stereo8.bits = 8;
    stereo8.rate = 11025;
    Format adpcm;
    adpcm.format = 17;
    // Four bits make no whole byte, so the width in bytes comes to 0. The reader has to refuse
    // that, while its message still shows the 4 bits from the file.
    Format width0;
    width0.bits = 4;
    Format rate0;
    rate0.rate = 0;
    Format channels0;
    channels0.channels = 0;
    Format channels3;
    channels3.channels = 3;
    // A PCM fmt chunk needs 16 bytes and its last two hold the bits per sample. At 14 that field
    // is absent, so the chunk counts as missing.
    Format shortFmt;
    shortFmt.fmtLength = 14;
    // Two bytes more than plain PCM needs. This reader steps over them by the chunk's length; the
    // music reader refuses the same layout.
    Format longFmt;
    longFmt.fmtLength = 18;
    // The damaged images below are cut from this one. The RIFF header takes 12 bytes and the fmt
    // chunk 24, so cutting at 12 leaves no fmt chunk and cutting at 36 leaves no data chunk.
    std::string good = wav(mono, std::string(200, '\1'));
    std::string noWave = good;
    // Byte 8 is the W of WAVE, after RIFF and the four length bytes.
    noWave[8] = 'X';

    // Two cases rest on sizes. The three bytes of "abc" are followed by a pad byte, which the walk
    // must step over to find the data chunk. The truncated file claims 1000 bytes more than it
    // has, and the reader goes by the 100 present: 50 samples.
    const Case cases[] = {
        {"mono 16-bit", good, 1, 1, 22050, 2, 100, nullptr},
        {"stereo 8-bit", wav(stereo8, std::string(51, '\x80')), 1, 2, 11025, 1, 51, nullptr},
        {"an odd chunk before the data, padded",
         wav(mono, std::string(10, '\0'), [](WavWriter &w) { w.chunkBeforeData("LIST", "abc"); }), 1, 1, 22050, 2, 5,
         nullptr},
        {"a fmt chunk with extra bytes", wav(longFmt, std::string(8, '\0')), 1, 1, 22050, 2, 4, nullptr},
        {"data longer than the file", wav(mono, std::string(100, '\0'), [](WavWriter &w) { w.truncateBy(1000); }), 1, 1,
         22050, 2, 50, nullptr},
        {"an odd byte count of 16-bit data", wav(mono, std::string(7, '\0')), 1, 1, 22050, 2, 3, nullptr},
        {"not PCM", wav(adpcm, std::string(8, '\0')), 0, 0, 0, 0, 0, "Microsoft PCM format only\n"},
        {"4-bit samples", wav(width0, std::string(8, '\0')), 0, 0, 0, 0, 0,
         "Unsupported wav format: 1 channels, 22050 Hz, 4 bits\n"},
        {"rate 0", wav(rate0, std::string(8, '\0')), 0, 0, 0, 0, 0,
         "Unsupported wav format: 1 channels, 0 Hz, 16 bits\n"},
        {"no channels", wav(channels0, std::string(8, '\0')), 0, 0, 0, 0, 0, "Unsupported wav format"},
        {"three channels", wav(channels3, std::string(12, '\0')), 0, 0, 0, 0, 0, "Unsupported wav format"},
        {"a short fmt chunk", wav(shortFmt, std::string(8, '\0')), 0, 0, 0, 0, 0, "Missing fmt chunk\n"},
        {"no WAVE", noWave, 0, 0, 0, 0, 0, "Missing RIFF/WAVE chunks\n"},
        {"no RIFF", std::string("RIFX") + good.substr(4), 0, 0, 0, 0, 0, "Missing RIFF/WAVE chunks\n"},
        {"only a header", good.substr(0, 12), 0, 0, 0, 0, 0, "Missing fmt chunk\n"},
        {"no data chunk", good.substr(0, 36), 0, 0, 0, 0, 0, "Missing data chunk\n"},
        {"four bytes", "RIFF", 0, 0, 0, 0, 0, "Missing RIFF/WAVE chunks\n"},
        {"empty", "", 0, 0, 0, 0, 0, nullptr},
    };
    // Never started: the reader works on the bytes it is given and needs no running sound system.
    SoundTest t;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CoreTest_PrintLog log;
        wav_info_t info = WAV_ReadInfo((const byte *)c.image.data(), (int)c.image.size());
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.samples, c.samples);
        // For an accepted file the samples must end inside the image, whatever length the header
        // claims, or a caller reading from dataOffset would run past the buffer.
        if (info.format) {
            EXPECT_LE(info.dataOffset + info.samples * info.width, (int)c.image.size());
        }
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
    }
}

TEST(WavReader, AChunkLengthWithTheTopBitSetEndsTheWalk) {
    SoundTest t;
    WavWriter w;
    w.chunkBeforeData("junk", "abcd");
    w.data(std::string(8, '\0'));
    std::string image = w.build();
    size_t junk = image.find("junk");
    // The length follows the four-letter id, lowest byte first, so byte 7 is its highest. The
    // length 4 becomes 0x80000004, which is negative as a signed int and far past the end as an
    // unsigned one. The walk must stop there, neither going backwards nor reading outside the
    // image.
    image[junk + 7] = (char)0x80;
    CoreTest_PrintLog log;
    wav_info_t info = WAV_ReadInfo((const byte *)image.data(), (int)image.size());
    EXPECT_EQ(info.format, 0);
    EXPECT_TRUE(log.contains("Missing data chunk\n"));
}

TEST(SoundRegistration, ResamplesToTheOutputRateIntoChunks) {
    SoundTest t;
    // 11025 Hz is half the output rate, so 1000 samples become 2000. They fill one chunk of 1024
    // and 976 places of a second.
    t.write("sound/slow.wav", Wav16(Ramp(1000, 7), 11025));
    t.start();
    int h = S_RegisterSample("sound/slow.wav");
    ASSERT_GT(h, 0);
    const sfx_t *sfx = &s_knownSfx[h];
    EXPECT_EQ(sfx->length, 2000);
    EXPECT_EQ(sfx->codec, CODEC_PLAIN);
    ASSERT_EQ(ChainLength(sfx), 2);
    std::vector<int> samples = ChainSamples(sfx);
    ASSERT_EQ(samples.size(), 2000u);
    // Each input sample twice.
    for (int i = 0; i < 2000; i++) ASSERT_EQ(samples[i], ((i / 2) * 7) % 30000) << i;
    // The second chunk holds the last 976.
    EXPECT_EQ(sfx->chunks->next->samples[975], samples[1999]);
}

TEST(SoundRegistration, EightBitSamplesBecomeSixteenBit) {
    SoundTest t;
    Format f;
    f.bits = 8;
    WavWriter w(f);
    w.samples({200, 128, 0, 255});
    t.write("sound/b.wav", w.build());
    t.start();
    int h = S_RegisterSample("sound/b.wav");
    ASSERT_GT(h, 0);
    // 8-bit WAV samples are unsigned with silence at 128, so each becomes (value - 128) x 256: 200
    // gives 72 x 256 = 18432, and 255 gives 127 x 256 = 32512.
    EXPECT_EQ(ChainSamples(&s_knownSfx[h]), (std::vector<int>{18432, 0, -32768, 32512}));
}

TEST(SoundRegistration, FailedLoadsGiveHandleZeroWithAWarning) {
    SoundTest t;
    Format stereo;
    stereo.channels = 2;
    WavWriter s(stereo);
    s.samples({1, 2, 3, 4});
    t.write("sound/stereo.wav", s.build());
    Format adpcm;
    adpcm.format = 2;
    WavWriter n(adpcm);
    n.data("abcd");
    t.write("sound/adpcm.wav", n.build());
    Format width0;
    width0.bits = 0;
    WavWriter z(width0);
    z.data("abcd");
    t.write("sound/width0.wav", z.build());
    Format rate0;
    rate0.rate = 0;
    WavWriter r(rate0);
    r.data("abcd");
    t.write("sound/rate0.wav", r.build());
    t.write("sound/text.wav", "just text, no riff at all");
    t.start();
    struct Case {
        const char *name;
        // Text expected besides the common warning, or null where the case asks for no more.
        const char *message;
    };
    const Case cases[] = {
        {"sound/missing.wav", nullptr},
        {"sound/stereo.wav", "sound/stereo.wav is a stereo wav file\n"},
        {"sound/adpcm.wav", "Microsoft PCM format only\n"},
        {"sound/width0.wav", "Unsupported wav format"},
        {"sound/rate0.wav", "Unsupported wav format"},
        {"sound/text.wav", "Missing RIFF/WAVE chunks\n"},
        {"*player", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CoreTest_PrintLog log;
        EXPECT_EQ(S_RegisterSample(c.name), 0);
        EXPECT_TRUE(log.contains(std::string("^3WARNING: could not find ") + c.name + " - using default\n"));
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
        // The failed name keeps its record, marked as loaded but with no chunks, so code that
        // walks a loaded sound's samples must accept an empty chain.
        sfx_t *sfx = S_FindName(c.name);
        EXPECT_TRUE(sfx->isDefault);
        EXPECT_TRUE(sfx->loaded);
        EXPECT_EQ(sfx->chunks, nullptr);
    }
}

TEST(SoundRegistration, TheSameNameTwiceIsTheSameHandleWithoutReadingAgain) {
    SoundTest t;
    t.write("sound/a.wav", Wav16(Ramp(300)));
    t.start();
    int h = S_RegisterSample("sound/a.wav");
    ASSERT_GT(h, 0);
    // With the file gone, the second call can succeed only from what is in memory. The other
    // spelling shows that this works across case too.
    t.remove("sound/a.wav");
    EXPECT_EQ(S_RegisterSample("SOUND/A.WAV"), h);
    EXPECT_EQ(s_knownSfx[h].length, 300);
}

TEST(SoundRegistration, ASoundThatArrivesLaterIsNoLongerTheDefault) {
    SoundTest t;
    t.start();
    EXPECT_EQ(S_RegisterSample("sound/later.wav"), 0);
    t.write("sound/later.wav", Wav16(Ramp(100)));
    // A record marked as default is tried again at the next registration, so an earlier failure
    // does not stick to the name.
    int h = S_RegisterSample("sound/later.wav");
    EXPECT_GT(h, 0);
    EXPECT_FALSE(s_knownSfx[h].isDefault);
}

TEST(SoundRegistration, NotStartedRegistersNothing) {
    SoundTest t;
    t.write("sound/a.wav", Wav16(Ramp(100)));
    // The file exists, so the 0 comes from the system not being started. Not even the default
    // sound has a record yet.
    EXPECT_EQ(S_RegisterSample("sound/a.wav"), 0);
    EXPECT_EQ(s_numSfx, 0);
}

// ---------------------------------------------------------------- paging

// A pool of 1 MB is 1536 chunks: two sounds of 1000 chunks do not fit together.
const int BIG = 1000 * SOUND_CHUNK_SAMPLES;

TEST(SamplePool, ASecondSoundPagesTheFirstOutAndPlayingTheFirstLoadsItAgain) {
    SoundTest t;
    t.write("sound/one.wav", Wav16(Ramp(BIG, 3)));
    t.write("sound/two.wav", Wav16(Ramp(BIG, 5)));
    t.start();
    Cvar_Set2("developer", "1", 1);
    int one = S_RegisterSample("sound/one.wav");
    ASSERT_GT(one, 0);
    // A sound can be paged out only if its last use is older than the current time. Without this
    // step the second sound would be refused.
    SoundTest::clock += 10;
    CoreTest_PrintLog log;
    int two = S_RegisterSample("sound/two.wav");
    ASSERT_GT(two, 0);
    EXPECT_TRUE(log.contains("S_FreeOldestSound: freeing sound sound/one.wav\n"));
    EXPECT_FALSE(s_knownSfx[one].loaded);
    EXPECT_EQ(s_knownSfx[one].chunks, nullptr);
    EXPECT_EQ(ChainLength(&s_knownSfx[two]), 1000);

    SoundTest::clock += 10;
    vec3_t origin = {0, 0, 0};
    // Starting a paged-out sound loads it again. Only 536 chunks are free and it needs 1000, so
    // the second sound has to go, which the clock step above allows.
    S_StartSound(origin, 1, 0, one);
    EXPECT_TRUE(s_knownSfx[one].loaded);
    EXPECT_EQ(ChainLength(&s_knownSfx[one]), 1000);
    EXPECT_FALSE(s_knownSfx[two].loaded);
    std::vector<int> samples = ChainSamples(&s_knownSfx[one]);
    // The last sample shows that the whole sound was read back, not just its beginning.
    EXPECT_EQ(samples[BIG - 1], ((BIG - 1) * 3) % 30000);
}

TEST(SamplePool, APlayingSoundPagedOutStopsAndIsNeverPaintedFromFreedChunks) {
    SoundTest t;
    // Two constant, nonzero levels: if the mixer still read the first sound's old chunks, it would
    // find the second sound's values there and the ring would not be silent.
    t.write("sound/one.wav", Wav16(std::vector<int>(BIG, 1000)));
    t.write("sound/two.wav", Wav16(std::vector<int>(BIG, -2000)));
    t.start();
    int one = S_RegisterSample("sound/one.wav");
    ASSERT_GT(one, 0);
    vec3_t origin = {0, 0, 0};
    vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    S_StartLocalSound(one, 0);
    S_SetListener(0, origin, axis, 0);
    t.play(0);
    t.frame();
    // Counts the nonzero values in frames 2200 to 4399, left and right, so a fully painted stretch
    // gives 4400. The stretch lies ahead of both play positions used here, 0 and 1000, so the
    // second frame paints it anew. The buffer is read between the begin and end calls.
    auto painted = [] {
        SNDDMA_BeginPainting();
        const int16_t *ring = (const int16_t *)dma.buffer;
        int nonZero = 0;
        for (int i = 2 * 2200; ring && i < 2 * 4400; i++) nonZero += ring[i] != 0;
        SNDDMA_EndPainting();
        return nonZero;
    };
    ASSERT_EQ(painted(), 2 * 2200) << "the sound was painted before";
    SoundTest::clock += 10;
    // Paging the playing sound out hands its chunks to the new one.
    int two = S_RegisterSample("sound/two.wav");
    ASSERT_GT(two, 0);
    // Paging out must also clear the channels that play the sound, because its chunks now belong
    // to another one.
    for (const sound_channel_t &ch : s_channels) EXPECT_NE(ch.sound, &s_knownSfx[one]);
    t.play(1000);
    t.frame();
    // Painted again from there on: silence.
    EXPECT_EQ(painted(), 0);
}

TEST(SamplePool, ASoundLargerThanThePoolIsRefused) {
    SoundTest t;
    // One sample more than 1536 full chunks needs a 1537th, so paging everything else out would
    // not help.
    t.write("sound/huge.wav", Wav16(std::vector<int>(1536 * SOUND_CHUNK_SAMPLES + 1, 1)));
    t.start();
    CoreTest_PrintLog log;
    EXPECT_EQ(S_RegisterSample("sound/huge.wav"), 0);
    EXPECT_TRUE(log.contains("^3WARNING: sound/huge.wav does not fit into the sound memory\n"));
}

TEST(SamplePool, AFullPoolWithNothingToPageOutRefusesTheSoundInsteadOfWaiting) {
    SoundTest t;
    t.write("sound/one.wav", Wav16(std::vector<int>(BIG, 1)));
    t.write("sound/two.wav", Wav16(std::vector<int>(BIG, 2)));
    t.start();
    int one = S_RegisterSample("sound/one.wav");
    ASSERT_GT(one, 0);
    // Used this very millisecond: not older than now, so it may not be paged out.
    CoreTest_PrintLog log;
    // The clock stands still in this test, so waiting for the first sound to grow old would never
    // end.
    EXPECT_EQ(S_RegisterSample("sound/two.wav"), 0);
    EXPECT_TRUE(log.contains("^3WARNING: sound/two.wav does not fit into the sound memory\n"));
    EXPECT_TRUE(s_knownSfx[one].loaded);
    EXPECT_EQ(ChainLength(&s_knownSfx[one]), 1000);
    // What it had taken went back to the pool: a small sound still fits.
    t.write("sound/small.wav", Wav16(std::vector<int>(400 * SOUND_CHUNK_SAMPLES, 3)));
    // The first sound holds 1000 of the 1536 chunks. The 400 needed here fit into the other 536
    // only if the refused load gave back what it had taken.
    EXPECT_GT(S_RegisterSample("sound/small.wav"), 0);
}

TEST(SamplePool, ListingShowsEachSoundAndThePool) {
    SoundTest t;
    t.write("sound/feedback/hit.wav", Wav16(Ramp(300)));
    t.write("sound/a.wav", Wav16(Ramp(2000)));
    t.start();
    S_RegisterSample("sound/a.wav");
    S_RegisterSample("sound/none.wav");
    CoreTest_PrintLog log;
    Cmd_RunLine("s_list");
    // The default sound is listed first, though the test never registers it. Total resident counts
    // samples, 300 + 2000 + 0. The bytes count whole chunks of 2060: one for 300 samples and two
    // for 2000 make 6180, and together with the free bytes that is 1536 x 2060.
    EXPECT_EQ(log.text(), "   300[16bit] : sound/feedback/hit.wav[resident ]\n"
                          "  2000[16bit] : sound/a.wav[resident ]\n"
                          "     0[16bit] : sound/none.wav[resident ]\n"
                          "Total resident: 2300\n"
                          "3157980 bytes free sound buffer memory, 6180 total used\n");
}

// A registration that starts with no sound registered sets the pool up afresh: every
// chunk free, at the size com_soundMegs asks for then.
TEST(SamplePool, ARegistrationWithNoSoundRegisteredStartsThePoolOver) {
    SoundTest t;
    t.write("sound/a.wav", Wav16(Ramp(5000)));
    t.start();
    ASSERT_GT(S_RegisterSample("sound/a.wav"), 0);
    // Empties the registry, so that the next registration meets the condition for a fresh pool;
    // the new size is read at that point.
    S_ClearRegistry();
    Cvar_Set2("com_soundMegs", "2", 1);
    CoreTest_PrintLog log;
    S_StartRegistration();
    EXPECT_TRUE(log.contains("Sound memory manager started\n")) << log.text();
    EXPECT_EQ(S_PoolChunks(), 2 * 1536);
    log.clear();
    Cmd_RunLine("s_list");
    // All 3072 chunks of 2060 bytes are free. The default sound's file does not exist in this
    // test, so its record takes none.
    EXPECT_TRUE(log.contains("Total resident: 0\n6328320 bytes free sound buffer memory, 0 total used\n"))
        << log.text();
    EXPECT_GT(S_RegisterSample("sound/a.wav"), 0);
    // Handle 1, because the default sound has record 0 again. 5000 samples fill four chunks of
    // 1024 and 904 places of a fifth.
    EXPECT_EQ(ChainLength(&s_knownSfx[1]), 5);
}

}   // namespace
