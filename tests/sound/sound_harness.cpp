/*
 * Runs the sound system over a temporary game directory and turns sounds and device output into
 * vectors that a test can compare. The constructor fixes the environment and the device hold
 * first, then brings up core, hunk, file system, sound layer and platform, and ends with the
 * window. A test then writes its files, calls start() and steps time with frame(), which moves the
 * static clock that the scripted event source reports. The destructor shuts sound down before it
 * clears the registry.
 */
#include "sound_harness.h"
#include "tests/support/filesystem_harness.h"
#include "tools/wavwriter/wavwriter.h"
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_testing.h"


#include <fstream>
#include <sstream>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const int kStartClock = 100000;
int SoundTest::clock = kStartClock;

namespace {

// The record stays zero except for its time, so time stands still until a test moves clock.
sys_event_t ScriptedClock(void) {
    sys_event_t none;
    memset(&none, 0, sizeof(none));
    none.time = SoundTest::clock;
    return none;
}

// Makes each prefix that ends before a slash: /t/basevz/a.wav makes /t and /t/basevz, not a.wav.
// mkdir fails on those already there, which is ignored.
void MakeDirectories(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0777);
}

}   // namespace

SoundTest::SoundTest(Options options) : options_(options) {
    clock = kStartClock;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_.path() + "/device.raw").c_str(), 1);
    WinApi_HoldSoundDevice(options.hold ? 1 : 0, 0);
    WinApi_SetSoundFaults({});   // a case that failed midway may have left some

    CoreTest_Init();
    CoreTest_InitHunk(16);
    CoreTest_StartFileSystem(dir_.path().c_str());
    Cvar_Set2("com_soundMegs", options.soundMegs, 1);
    S_InstallLayer();
    Sys_InitPlatform();
    // Has to follow CoreTest_StartFileSystem, whose Sys_InstallLayer fills in the platform's
    // entries.
    if (!options.realClock) com_layers.platform.Sys_NextEvent = ScriptedClock;

    // The game window: DirectSound belongs to it (the renderer makes it in the program).
    WNDCLASSA wc;
    memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = (WNDPROC)(intptr_t)Cvar_IntegerValue("win_wndproc");
    wc.lpszClassName = "Bromak";
    RegisterClassA(&wc);
    CreateWindowExA(0, "Bromak", "Bromak", WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
}

// The registry and the sample pool outlive a sound restart; the next case starts with
// none registered, as a program does, and its registration sets the pool up afresh.
SoundTest::~SoundTest() {
    S_ShutdownSound();
    S_ClearRegistry();
}

void SoundTest::write(const std::string &path, const std::string &contents) {
    std::string full = dir_.path() + "/basevz/" + path;
    MakeDirectories(full);
    std::ofstream(full, std::ios::binary) << contents;
}

void SoundTest::remove(const std::string &path) { unlink((dir_.path() + "/basevz/" + path).c_str()); }

void SoundTest::start() {
    S_Startup();
    S_StartRegistration();
}

// A stereo 16-bit frame is 4 bytes, so frame 256 is byte 1024.
void SoundTest::play(int frame) { WinApi_HoldSoundDevice(1, (DWORD)frame * 4); }

void SoundTest::frame(int msec) {
    clock += msec;
    S_RunFrame();
}

std::vector<int16_t> SoundTest::output() const {
    std::ifstream in(dir_.path() + "/device.raw", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string s = bytes.str();
    // Left and right samples alternate; an odd last byte is dropped, and a missing file gives an
    // empty vector.
    std::vector<int16_t> out(s.size() / 2);
    memcpy(out.data(), s.data(), out.size() * 2);
    return out;
}

std::string Wav16(const std::vector<int> &samples, int rate) {
    wavwriter::Format f;
    f.rate = rate;
    wavwriter::WavWriter w(f);
    w.samples(samples);
    return w.build();
}

std::vector<int> ChainSamples(const sfx_t *sfx) {
    std::vector<int> out;
    const sound_chunk_t *chunk = sfx->chunks;
    for (int i = 0; i < sfx->length && chunk; i++) {
        out.push_back(chunk->samples[i % SOUND_CHUNK_SAMPLES]);
        // The index wraps to 0 on the next pass, so the chunk must move on with it.
        if (i % SOUND_CHUNK_SAMPLES == SOUND_CHUNK_SAMPLES - 1) chunk = chunk->next;
    }
    return out;
}

int ChainLength(const sfx_t *sfx) {
    int n = 0;
    for (const sound_chunk_t *c = sfx->chunks; c; c = c->next) n++;
    return n;
}
