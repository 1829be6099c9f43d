// The DirectSound output driver over the stand-in's sound device (SDL's "disk" audio driver,
// held so that its play cursor stays where the test puts it): start-up and its fallbacks,
// the ring described to the mixer, the play position, locking with lost and failing
// buffers, focus and release. The sound system above is played by the test: it only counts
// how often the driver shuts it down.
#include "platform_harness.h"
#include "tests/support/core_harness.h"
#include "tests/support/temp_dir.h"
#include "platform/winapi/winapi_testing.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

namespace {

// Runs the sound driver from start-up through painting to release against a simulated device whose
// faults and play cursor each case chooses. The fixture brings up the platform and a game window
// first, because start-up sets its cooperative level on that window. Results are read from the
// shared dma description, the printed log and the COM count. A paint is a pair of calls, and the
// ring can be reached through dma.buffer only between them. Faults outlive a case, so they are
// cleared on both sides of it.
int shutdowns;

class DirectSoundDriver : public testing::Test {
protected:
    void SetUp() override {
        PlatformTest_NoDisplay();
        // SDL looks at the environment when audio is opened, so both variables are set before the
        // platform starts. The disk driver writes raw samples to the file, which the last case
        // reads back.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir_.path() + "/device.raw").c_str(), 1);
        WinApi_SetSoundFaults({});   // a device that works, whatever the case before made it refuse
        WinApi_HoldSoundDevice(1, 0);
        PlatformTest_Start(false);
        shutdowns = 0;
        // The lambda captures nothing, so the count it raises lives at namespace scope and is set
        // to 0 for each case.
        com_layers.sound.S_ShutdownSound = [] { shutdowns++; };
        Cvar_Set2("developer", "1", 1);
        Sys_InitPlatform();
        PlatformTest_GameWindow(WS_VISIBLE, 0, 0, 640, 480);
    }
    void TearDown() override {
        // Runs also after a case that released the driver itself or never got it started, so a
        // release with nothing to release has to be harmless.
        SNDDMA_Release();
        WinApi_SetSoundFaults({});
    }
    TempDir dir_;
};

TEST_F(DirectSoundDriver, StartsASoftwareRingAndDescribesIt) {
    CoreTest_PrintLog log;
    EXPECT_EQ(SNDDMA_PlayPosition(), 0);
    ASSERT_EQ(SNDDMA_Startup(), 1);
    EXPECT_EQ(log.text(), "Initializing DirectSound\nok\n...setting DSSCL_PRIORITY coop level: ok\n"
                          "...creating secondary buffer: forced to software.  ok\nCompleted successfully\n");
    EXPECT_EQ(dma.channels, 2);
    // Samples of both channels together: 16384 frames of 2, or 65536 bytes at 16 bits, about 0.74
    // seconds at 22050 Hz.
    EXPECT_EQ(dma.samples, 32768);
    EXPECT_EQ(dma.submission_chunk, 1);
    EXPECT_EQ(dma.samplebits, 16);
    EXPECT_EQ(dma.speed, 22050);
    // Start-up leaves the ring unlocked; the pointer is set by SNDDMA_BeginPainting.
    EXPECT_EQ(dma.buffer, nullptr);
    EXPECT_EQ(WinApi_ComInitCount(), 1);
    SNDDMA_Release();
    // A sample count of 0 marks a driver that is not running.
    EXPECT_EQ(dma.samples, 0);
    EXPECT_EQ(WinApi_ComInitCount(), 0);
    EXPECT_EQ(SNDDMA_PlayPosition(), 0);
}

TEST_F(DirectSoundDriver, FallsBackAsTheDeviceAllows) {
    struct Case {
        const char *what;
        WinApi_SoundFaults faults;
        int started;
        const char *printed;
    };
    // Faults are given in field order. The first alone still lets start-up succeed; with the
    // second set as well, nothing is left to try.
    const Case cases[] = {
        {"hardware buffers", {0, 0, 1, 0, 0, 0}, 1, "...creating secondary buffer: locked hardware.  ok\n"},
        {"no DirectSound 8", {1, 0, 0, 0, 0, 0}, 1, "forced to software.  ok\n"},
        {"no DirectSound at all", {1, 1, 0, 0, 0, 0}, 0, "Initializing DirectSound\nfailed\n"},
        {"no cooperative level", {0, 0, 0, 0, 0, 1}, 0, "...setting DSSCL_PRIORITY coop level: failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WinApi_SetSoundFaults(c.faults);
        CoreTest_PrintLog log;
        EXPECT_EQ(SNDDMA_Startup(), c.started);
        EXPECT_TRUE(log.contains(c.printed)) << log.text();
        if (!c.started) {
            EXPECT_EQ(dma.samples, 0);
        }
        // Called after a failed start-up too: one that stops halfway must not leave COM
        // initialised for the next turn.
        SNDDMA_Release();
        EXPECT_EQ(WinApi_ComInitCount(), 0);
    }
}

TEST_F(DirectSoundDriver, WithoutAGameWindowThereIsNoSound) {
    DestroyWindow(sys_window.window);
    CoreTest_PrintLog log;
    EXPECT_EQ(SNDDMA_Startup(), 0);
    EXPECT_TRUE(log.contains("...setting DSSCL_PRIORITY coop level: failed\n"));
}

TEST_F(DirectSoundDriver, ThePlayPositionIsASampleIndexOfTheRing) {
    ASSERT_EQ(SNDDMA_Startup(), 1);
    struct Case {
        DWORD byte;
        int sample;
    };
    // The index is the byte offset divided by the 2 bytes of a sample, not by the 4 of a frame:
    // byte 65534 is sample 32767, the last of the ring.
    const Case cases[] = {{0, 0}, {4, 2}, {65534, 32767}, {65532, 32766}, {32768, 16384}};
    for (const Case &c : cases) {
        WinApi_HoldSoundDevice(1, c.byte);
        EXPECT_EQ(SNDDMA_PlayPosition(), c.sample) << c.byte;
    }
}

TEST_F(DirectSoundDriver, PaintingLocksTheWholeRing) {
    ASSERT_EQ(SNDDMA_Startup(), 1);
    SNDDMA_BeginPainting();
    ASSERT_NE(dma.buffer, nullptr);
    // Cleared at start-up.
    for (int i = 0; i < 65536; i++) ASSERT_EQ(dma.buffer[i], 0) << i;
    // The last byte of the 65536, so the lock has to reach the very end. Finding it again below
    // shows that unlocking kept what was written.
    dma.buffer[65535] = 7;
    SNDDMA_EndPainting();
    EXPECT_EQ(dma.buffer, nullptr);
    SNDDMA_BeginPainting();
    EXPECT_EQ(dma.buffer[65535], 7);
    SNDDMA_EndPainting();
}

TEST_F(DirectSoundDriver, ALostBufferIsRestoredAndThreeLostLocksSkipThePaint) {
    ASSERT_EQ(SNDDMA_Startup(), 1);
    WinApi_SoundFaults faults = {};
    // The first two attempts report a lost buffer and the third, within the same call, succeeds.
    // With three lost the call gives up.
    faults.lostLocks = 2;
    WinApi_SetSoundFaults(faults);
    SNDDMA_BeginPainting();
    EXPECT_NE(dma.buffer, nullptr);
    SNDDMA_EndPainting();

    faults.lostLocks = 3;
    WinApi_SetSoundFaults(faults);
    SNDDMA_BeginPainting();
    EXPECT_EQ(dma.buffer, nullptr);
    // The pair is completed even though nothing was locked, so ending such a paint must do no
    // harm.
    SNDDMA_EndPainting();
    EXPECT_EQ(shutdowns, 0);
    // Restored: the next paint goes ahead.
    SNDDMA_BeginPainting();
    EXPECT_NE(dma.buffer, nullptr);
    SNDDMA_EndPainting();
}

TEST_F(DirectSoundDriver, AnyOtherLockErrorShutsSoundDown) {
    struct Case {
        HRESULT code;
        const char *name;
    };
    const Case cases[] = {
        {DSERR_INVALIDCALL, "DSERR_INVALIDCALL"},
        {DSERR_INVALIDPARAM, "DSERR_INVALIDPARAM"},
        {DSERR_PRIOLEVELNEEDED, "DSERR_PRIOLEVELNEEDED"},
        {E_FAIL, "unknown"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(SNDDMA_Startup(), 1);
        WinApi_SoundFaults faults = {};
        faults.lockError = c.code;
        WinApi_SetSoundFaults(faults);
        // The count runs on over the turns, so each compares with its own starting value.
        int before = shutdowns;
        CoreTest_PrintLog log;
        SNDDMA_BeginPainting();
        EXPECT_EQ(dma.buffer, nullptr);
        EXPECT_TRUE(log.contains(std::string("SNDDMA_BeginPainting: Lock failed with error '") + c.name + "'\n"));
        EXPECT_EQ(shutdowns, before + 1);
        EXPECT_STREQ(SNDDMA_ErrorName(c.code), c.name);
        // The lock error stays in force until cleared, and the next turn needs a working device.
        WinApi_SetSoundFaults({});
        SNDDMA_Release();
    }
    EXPECT_STREQ(SNDDMA_ErrorName(DSERR_BUFFERLOST), "DSERR_BUFFERLOST");
}

TEST_F(DirectSoundDriver, ActivationTakesTheCooperativeLevelAgainAndLosingItReleasesTheDriver) {
    ASSERT_EQ(SNDDMA_Startup(), 1);
    HWND window = sys_window.window;
    // The low word is the activation state, the high word the minimized flag.
    SendMessageA(window, WM_ACTIVATE, MAKELONG(WA_ACTIVE, 0), 0);
    EXPECT_EQ(dma.samples, 32768);
    WinApi_SoundFaults faults = {};
    faults.focusFails = 1;
    WinApi_SetSoundFaults(faults);
    CoreTest_PrintLog log;
    SendMessageA(window, WM_ACTIVATE, MAKELONG(WA_ACTIVE, 0), 0);
    EXPECT_TRUE(log.contains("sound SetCooperativeLevel failed\n"));
    EXPECT_EQ(dma.samples, 0);
    EXPECT_EQ(SNDDMA_PlayPosition(), 0);
    EXPECT_EQ(shutdowns, 1);
    // Released: painting does nothing.
    SNDDMA_BeginPainting();
    EXPECT_EQ(dma.buffer, nullptr);
    SNDDMA_EndPainting();
}

TEST_F(DirectSoundDriver, TheDevicePlaysTheRingFromItsCursor) {
    ASSERT_EQ(SNDDMA_Startup(), 1);
    SNDDMA_BeginPainting();
    int16_t *ring = (int16_t *)dma.buffer;
    // The values rise from 0 to 32767 without repeating, so a 0 followed by a 1 marks the start of
    // the ring in the file.
    for (int i = 0; i < 32768; i++) ring[i] = (int16_t)(i & 0x7fff);
    SNDDMA_EndPainting();
    WinApi_HoldSoundDevice(0, 0);
    // The cursor moves on in real time (a few of the device's pieces of 512 frames).
    DWORD start = timeGetTime();
    while (SNDDMA_PlayPosition() < 2 * 3 * 512 && timeGetTime() - start < 3000) Sleep(5);
    EXPECT_GE(SNDDMA_PlayPosition(), 2 * 3 * 512);
    // The driver lets go of the device before the file is read.
    SNDDMA_Release();
    // Silence while held, then the ring in order from its start.
    FILE *f = fopen((dir_.path() + "/device.raw").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> played(1 << 20);
    // Cut down to the samples really read; fread answers items of 2 bytes, not bytes.
    played.resize(fread(played.data(), 2, played.size(), f));
    fclose(f);
    size_t at = 0;
    while (at + 1 < played.size() && !(played[at] == 0 && played[at + 1] == 1)) at++;
    // Fails too when the start was never found, and keeps the loop below inside the samples read.
    // The 2048 compared are fewer than the 3072 the cursor has passed.
    ASSERT_LT(at + 2048, played.size());
    for (int i = 0; i < 2048; i++) ASSERT_EQ(played[at + i], i) << i;
}

}   // namespace
