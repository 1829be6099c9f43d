// The sound system started as the client starts it, over the real file system in a
// temporary game directory and the real sound output: the stand-in's DirectSound on SDL's
// "disk" audio driver, which writes what the device plays to a file of that directory.
//
//   SoundTest t;                         // core, hunk, file system, platform, a game window
//   t.write("sound/a.wav", wav);         // a file of the game
//   t.start();                           // S_Startup, S_StartRegistration; the device held
//   t.clock += 16;                       // the scripted clock of Com_CurrentMsec
//   t.play(cursor);                      // the device's play cursor (frames), still held
//
// With a real clock (realClock) and the device not held, output() reads the file the
// device wrote once the sound system is shut down.
#pragma once

#include "sound/snd_local.h"
#include "tests/support/core_harness.h"
#include "tests/support/temp_dir.h"

#include <string>
#include <vector>

class SoundTest {
public:
    struct Options {
        bool realClock = false;
        bool hold = true;   // the device plays nothing and its cursor stays put
        const char *soundMegs = "1";
    };
    SoundTest() : SoundTest(Options()) {}
    explicit SoundTest(Options options);
    ~SoundTest();

    // A file below basevz.
    void write(const std::string &path, const std::string &contents);
    void remove(const std::string &path);
    // S_Startup and S_StartRegistration, as the client's module start does.
    void start();
    // The held device's play cursor, in output frames into the ring.
    void play(int frame);
    // One client frame of sound: the clock moves on by msec, then S_RunFrame.
    void frame(int msec = 16);
    // The 16-bit stereo frames the device wrote (after S_ShutdownSound).
    std::vector<int16_t> output() const;
    const std::string &root() const { return dir_.path(); }

    static int clock;   // milliseconds, as Com_CurrentMsec reports them (scripted clock)

private:
    TempDir dir_;
    Options options_;
};

// A mono 16-bit PCM WAV of these samples at this rate.
std::string Wav16(const std::vector<int> &samples, int rate = 22050);
// The samples of a sound's plain chunk chain, in order.
std::vector<int> ChainSamples(const sfx_t *sfx);
int ChainLength(const sfx_t *sfx);
