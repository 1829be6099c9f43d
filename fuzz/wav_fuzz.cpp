// WAV files as the sound system meets them: the input is written as a sound of the game
// folder and registered through the file system, then played as a one-shot and as a loop
// through a few mixes into the output ring, and streamed as music (its own loop) for a few
// frames. The sound output is the stand-in's on SDL's "disk" driver, held silent.
#include "fuzz_common.h"
#include "tests/support/filesystem_harness.h"
#include "sound/snd_local.h"
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_testing.h"

#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

static char g_root[256];
static int g_clock = 1000;
static int g_cursor;

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
static void RemoveRoot(void) { nftw(g_root, RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

static sys_event_t ScriptedClock(void) {
    sys_event_t none;
    memset(&none, 0, sizeof(none));
    none.time = g_clock;
    return none;
}

static void Write(const char *name, const uint8_t *data, size_t size) {
    std::string path = std::string(g_root) + "/basevz/" + name;
    FILE *out = fopen(path.c_str(), "wb");
    if (!out) abort();
    if (size && fwrite(data, 1, size, out) != size) abort();
    fclose(out);
}

static void Frames(int count) {
    for (int i = 0; i < count; i++) {
        g_clock += 16;
        g_cursor = (g_cursor + 367) % 16384;
        WinApi_HoldSoundDevice(1, (DWORD)g_cursor * 4);
        S_RunFrame();
    }
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(32);
    const char *tmp = getenv("TMPDIR");
    snprintf(g_root, sizeof(g_root), "%s/bromak-wav-fuzz-%d", tmp && *tmp ? tmp : "/tmp", (int)getpid());
    mkdir(g_root, 0777);
    atexit(RemoveRoot);
    CoreTest_StartFileSystem(g_root);
    mkdir((std::string(g_root) + "/basevz/sound").c_str(), 0777);
    mkdir((std::string(g_root) + "/basevz/music").c_str(), 0777);

    unsetenv("DISPLAY");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    WinApi_HoldSoundDevice(1, 0);
    Cvar_Set2("com_soundMegs", "2", 1);
    S_InstallLayer();
    Sys_InitPlatform();
    com_layers.platform.Sys_NextEvent = ScriptedClock;
    WNDCLASSA wc;
    memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = (WNDPROC)(intptr_t)Cvar_IntegerValue("win_wndproc");
    wc.lpszClassName = "Bromak";
    RegisterClassA(&wc);
    CreateWindowExA(0, "Bromak", "Bromak", WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    S_Startup();
    S_StartRegistration();
    if (!s_soundStarted) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Write("sound/fuzz.wav", data, size);
    Write("music/fuzz.wav", data, size);
    static const vec3_t origin = {0, 0, 0};
    static const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    static const vec3_t there = {300, 200, 10};
    static const vec3_t moving = {400, 0, 0};

    WAV_ReadInfo(data, (int)size);
    // Read again each time: the same name would keep the last input's samples.
    sfx_t *sfx = S_FindName("sound/fuzz.wav");
    S_StopChannelsOf(sfx);
    S_FreeSoundChunks(sfx);
    sfx->loaded = 0;
    int handle = S_RegisterSample("sound/fuzz.wav");

    Fuzz_Run([handle] {
        S_StartSound(there, 5, 0, handle);
        S_StartLocalSound(handle, 0);
        S_SetListener(0, origin, axis, 0);
        Frames(2);
        S_AddLoopingSound(7, there, moving, handle);
        S_AddRealLoopingSound(8, origin, origin, handle);
        S_SetListener(0, origin, axis, 0);
        Frames(2);
    });
    Fuzz_Run([] {
        S_StartBackgroundTrack("music/fuzz", "music/fuzz");
        Frames(3);
    });
    S_StopAll();
    return 0;
}
