// Start, restart, mute and stop of the sound system, its commands and what they print.
#include "sound_harness.h"
#include "filesystem/filesystem.h"
#include "platform/winapi/winapi_testing.h"
#include "tests/support/filesystem_harness.h"
#include "tools/wavwriter/wavwriter.h"

#include <gtest/gtest.h>

namespace {

// Takes the sound system through starts, failed starts, restarts and mutes, and judges it by the
// console output, the channel table and the music state. SoundTest supplies the files, the device
// and its play position. Its start() leaves the system ready to play, while a bare S_Startup
// leaves it muted until S_StartRegistration. Logs are cleared between steps where a check must see
// new output alone.
const vec3_t ORIGIN = {0, 0, 0};
const vec3_t AXIS[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Handle 0 never counts as playing: registration returns it when there is no sound to give, and
// record 0 of the table must not match it.
int Playing(int handle) {
    int n = 0;
    for (const sound_channel_t &ch : s_channels) n += handle > 0 && ch.sound == &s_knownSfx[handle];
    return n;
}

TEST(SoundLifecycle, StartsMutedAndPrintsItsInfo) {
    SoundTest t;
    CoreTest_PrintLog log;
    S_Startup();
    EXPECT_TRUE(log.contains("\n------- sound initialization -------\nInitializing DirectSound\n"));
    // The 32768 samples are 16384 stereo frames. The buffer prints as 0x0 because it has an
    // address only between SNDDMA_BeginPainting and SNDDMA_EndPainting.
    EXPECT_TRUE(log.contains("------------------------------------\n"
                             "----- Sound Info -----\n"
                             "sound system is muted\n"
                             "    1 stereo\n"
                             "32768 samples\n"
                             "   16 samplebits\n"
                             "    1 submission_chunk\n"
                             "22050 speed\n"
                             "0x0 dma buffer\n"
                             "No background file.\n"
                             "----------------------\n"))
        << log.text();
    log.clear();
    S_StartRegistration();
    EXPECT_TRUE(log.contains("Sound memory manager started\n"));
    log.clear();
    Cmd_RunLine("s_info");
    EXPECT_FALSE(log.contains("muted"));
    EXPECT_TRUE(log.contains("22050 speed\n"));
}

TEST(SoundLifecycle, SoundOffLeavesEveryEntryANoOp) {
    SoundTest t;
    t.write("sound/a.wav", Wav16(std::vector<int>(100, 5)));
    Cvar_Set2("s_initsound", "0", 1);
    CoreTest_PrintLog log;
    t.start();
    EXPECT_TRUE(log.contains("not initializing.\n------------------------------------\n"));
    EXPECT_EQ(S_RegisterSample("sound/a.wav"), 0);
    S_StartLocalSound(0, 0);
    // The text is exactly as long as the call claims: 10 samples of 2 bytes on one channel, 20
    // characters.
    S_RawSamples(10, 22050, 2, 1, "abcdefghijklmnopqrst", 1.0f);
    S_SilenceBuffer();
    S_StartBackgroundTrack("music/none", "");
    Cvar_Set2("developer", "1", 1);
    log.clear();
    S_RunFrame();
    EXPECT_EQ(log.text(), "not started or muted\n");
    log.clear();
    Cmd_RunLine("s_info");
    EXPECT_TRUE(log.contains("Unknown command"));
}

TEST(SoundLifecycle, RestartsKeepTheHandlesAndTheCommandsOnce) {
    SoundTest t;
    t.write("sound/a.wav", Wav16(std::vector<int>(100, 5)));
    t.write("sound/b.wav", Wav16(std::vector<int>(100, 6)));
    t.start();
    int a = S_RegisterSample("sound/a.wav");
    int b = S_RegisterSample("sound/b.wav");
    ASSERT_GT(a, 0);
    int count = s_numSfx;
    CoreTest_PrintLog log;
    for (int i = 0; i < 5; i++) {
        S_ShutdownSound();
        t.start();
        EXPECT_EQ(S_RegisterSample("sound/a.wav"), a);
        // A handle is an index into s_knownSfx, so one held across a restart stays good only if
        // the records keep their places. The name in another case has to find the same record, not
        // add one.
        EXPECT_EQ(S_RegisterSample("SOUND/B.WAV"), b);
    }
    EXPECT_EQ(s_numSfx, count);
    EXPECT_FALSE(log.contains("already defined")) << log.text();
    // Static because the lambda captures nothing and still has to count. It is set to 0
    // separately, since an initial value would be given only once in the process.
    static int commands;
    commands = 0;
    Cmd_ForEachCommandName([](const char *name) {
        for (const char *c : {"play", "music", "s_list", "s_info", "s_stop"}) commands += !strcmp(name, c);
    });
    EXPECT_EQ(commands, 5);
    // The sounds still play.
    S_StartLocalSound(a, 0);
    EXPECT_EQ(Playing(a), 1);
}

TEST(SoundLifecycle, ADriverThatFailsLeavesNoCommandsBehind) {
    SoundTest t;
    WinApi_SoundFaults faults = {};
    faults.no8 = 1;
    faults.noObject = 1;
    WinApi_SetSoundFaults(faults);
    CoreTest_PrintLog log;
    t.start();
    EXPECT_TRUE(log.contains("Initializing DirectSound\nfailed\n"));
    S_ShutdownSound();
    t.start();
    EXPECT_FALSE(log.contains("already defined"));
    log.clear();
    Cmd_RunLine("s_info");
    EXPECT_TRUE(log.contains("Unknown command"));
    // Two starts have failed by now, and each has to give back the COM initialisation it took; one
    // left over would show here.
    EXPECT_EQ(WinApi_ComInitCount(), 0);
    // Once the device works, sound starts.
    WinApi_SetSoundFaults({});
    t.start();
    EXPECT_TRUE(s_soundStarted);
}

// Stereo 16-bit frames of one value, as music.
std::string MusicTrack(int frames, int value) {
    wavwriter::Format f;
    f.channels = 2;
    wavwriter::WavWriter w(f);
    w.samples(std::vector<int>(2 * frames, value));
    return w.build();
}

// The music file goes with the sound: after a file system restart its handle number
// belongs to another file, which the next start must not close.
TEST(SoundLifecycle, AShutdownLetsGoOfTheMusicFile) {
    SoundTest t;
    t.write("music/m.wav", MusicTrack(100000, 1000));
    t.write("other.txt", "another file's text");
    t.start();
    S_StartBackgroundTrack("music/m", "");
    ASSERT_TRUE(S_MusicPlaying());
    S_ShutdownSound();
    EXPECT_FALSE(S_MusicPlaying());

    // The sound is already down, so it let go of its music handle while the old file system was
    // still running. The file opened next may get the same number, and a start that still held the
    // old handle would close it.
    CoreTest_StopFileSystem();
    CoreTest_StartFileSystem(t.root().c_str());
    file_handle_t other = 0;
    ASSERT_GT(FS_FOpenFileRead("other.txt", &other, 1), 0);
    t.start();
    char text[8] = {};
    EXPECT_EQ(FS_Read(text, 7, other), 7);
    EXPECT_STREQ(text, "another");
    FS_CloseFile(other);
}

// The smoothed music volume starts again from its first value with the sound.
TEST(SoundLifecycle, MusicAfterARestartRisesToItsVolumeAsAtTheFirstStart) {
    SoundTest t;
    t.write("music/m.wav", MusicTrack(100000, 1000));
    t.start();
    t.play(0);
    S_StartBackgroundTrack("music/m", "");
    t.frame();
    // A raw sample is the 16-bit value times 256 times the volume, and 256 x 0.25 = 64.
    ASSERT_EQ(s_rawSamples[0].left, 1000 * 64);   // (2 x 0.25 + 0.5) / 4
    // These frames take the volume well away from 0.25. At 1/6 the factor is about 42 instead of
    // 64, so a volume carried over the restart would fail the last check.
    for (int i = 0; i < 20; i++) t.frame();   // towards 1/6
    S_ShutdownSound();
    t.start();
    t.play(0);
    S_StartBackgroundTrack("music/m", "");
    t.frame();
    EXPECT_EQ(s_rawSamples[0].left, 1000 * 64);
}

TEST(SoundLifecycle, PlayRegistersAndStartsEachName) {
    SoundTest t;
    t.write("foo.wav", Wav16(std::vector<int>(100, 5)));
    t.write("bar.wav", Wav16(std::vector<int>(100, 6)));
    t.write("baz.raw", Wav16(std::vector<int>(100, 7)));
    t.start();
    Cmd_RunLine("play foo bar.wav baz.raw missing");
    // Registering the full name finds the record the command made. The handles match playing
    // channels only if play added .wav to foo and kept the extensions of the other two.
    int foo = S_RegisterSample("foo.wav");
    int bar = S_RegisterSample("bar.wav");
    int baz = S_RegisterSample("baz.raw");
    EXPECT_EQ(Playing(foo), 1);
    EXPECT_EQ(Playing(bar), 1);
    EXPECT_EQ(Playing(baz), 1);
    for (const sound_channel_t &ch : s_channels) {
        if (ch.sound) {
            EXPECT_EQ(ch.entityChannel, LOCAL_SOUND_CHANNEL);
            EXPECT_EQ(ch.entity, s_listenerNumber);
            EXPECT_FALSE(ch.hasPosition);
        }
    }
}

TEST(SoundLifecycle, MutingStopsEverythingUntilTheNextRegistration) {
    SoundTest t;
    t.write("sound/a.wav", Wav16(std::vector<int>(3000, 9000)));
    t.write("music/m.wav", Wav16(std::vector<int>(3000, 9000)));
    t.start();
    int a = S_RegisterSample("sound/a.wav");
    S_StartLocalSound(a, 0);
    S_StartBackgroundTrack("music/m", "");
    S_SetListener(0, ORIGIN, AXIS, 0);
    t.play(0);
    // Sound and music are painted into the ring first; otherwise the silence found after the mute
    // would prove nothing.
    t.frame();
    S_MuteAll();
    EXPECT_FALSE(S_MusicPlaying());
    EXPECT_EQ(Playing(a), 0);
    // The whole ring is silence.
    SNDDMA_BeginPainting();
    const int16_t *ring = (const int16_t *)dma.buffer;
    int nonZero = 0;
    for (int i = 0; ring && i < dma.samples; i++) nonZero += ring[i] != 0;
    SNDDMA_EndPainting();
    EXPECT_EQ(nonZero, 0);
    S_StartLocalSound(a, 0);
    EXPECT_EQ(Playing(a), 0);
    S_StartRegistration();
    // The handle from before the mute is used as it is: lifting the mute does not call for
    // registering the sound again.
    S_StartLocalSound(a, 0);
    EXPECT_EQ(Playing(a), 1);
    Cmd_RunLine("s_stop");
    EXPECT_EQ(Playing(a), 0);
}

TEST(SoundLifecycle, ShowPrintsStartsAndChannels) {
    SoundTest t;
    t.write("sound/a.wav", Wav16(std::vector<int>(3000, 9000)));
    t.start();
    int a = S_RegisterSample("sound/a.wav");
    Cvar_Set2("s_show", "1", 1);
    CoreTest_PrintLog log;
    S_StartLocalSound(a, 0);
    EXPECT_EQ(log.text(), "0 : sound/a.wav\n");
    Cvar_Set2("s_show", "2", 1);
    S_SetListener(0, ORIGIN, AXIS, 0);
    t.play(0);
    log.clear();
    t.frame();
    // The volumes are left and right, 127 a side for this local sound. The painted time is still 0
    // because the line is printed before the frame's mixing moves it on.
    EXPECT_EQ(log.text(), "127.000000 127.000000 sound/a.wav\n----(1)---- painted: 0\n");
}

}   // namespace
