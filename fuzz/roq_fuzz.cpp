// RoQ cinematics as the player meets them: the input's first byte chooses the open
// flags, the rest is written as basevz/video/fuzz.roq, opened, run frame by frame on a
// stepped clock, drawn, uploaded and stopped. The renderer is a table that draws nothing
// over 640 x 480 with a texture limit of 256, so the weak-hardware picture is made too.
#include "fuzz_common.h"
#include "client/client_local.h"
#include "fuzz/headless_renderer.h"
#include "tests/support/filesystem_harness.h"

#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

static std::string g_file;
static char g_root[256];
static int g_clock;

// The platform's clock, stepped by the target (the link wraps Sys_ElapsedMsec).
int FuzzElapsedMsec(void) __asm__("__wrap__Z15Sys_ElapsedMsecv");
int FuzzElapsedMsec(void) { return g_clock; }

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
static void RemoveRoot(void) { nftw(g_root, RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(32);
    Cvar_ForceSet("dedicated", "0");
    const char *tmp = getenv("TMPDIR");
    snprintf(g_root, sizeof(g_root), "%s/bromak-roq-fuzz-%d", tmp && *tmp ? tmp : "/tmp", (int)getpid());
    mkdir(g_root, 0777);
    atexit(RemoveRoot);
    CoreTest_StartFileSystem(g_root);
    mkdir((std::string(g_root) + "/basevz/video").c_str(), 0777);
    g_file = std::string(g_root) + "/basevz/video/fuzz.roq";
    CL_InstallLayer();
    CL_SetRendererEntry(FuzzHeadlessRenderer);
    Keys_InitCommands();
    CL_Startup();
    CL_StartRendererMedia();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!size) return 0;
    FILE *out = fopen(g_file.c_str(), "wb");
    if (!out) abort();
    if (size > 1 && fwrite(data + 1, 1, size - 1, out) != size - 1) abort();
    fclose(out);
    static int flags;
    flags = data[0] & (CIN_FULLSCREEN | CIN_LOOP | CIN_HOLD | CIN_SILENT | CIN_SHADER);
    Fuzz_Run([] {
        g_clock = 1000;
        int handle = SCR_PlayCinematic("fuzz.roq", 0, 0, 640, 480, flags);
        if (handle < 0) return;
        CIN_Run(handle);
        for (int k = 1; k <= 48; k++) {
            g_clock = 1000 + (k * 100 + 2) / 3;
            int status = CIN_Run(handle);
            CIN_Draw(handle);
            CIN_Upload(handle);
            if (status != CIN_STATUS_PLAYING && !(flags & CIN_LOOP)) break;
        }
        CIN_SetScreenRect(handle, 10, 10, 100, 100);
        CIN_Draw(handle);
    });
    // Every slot stopped for the next input (a full-screen one only stops in state 9).
    for (int i = 0; i < MAX_CINEMATICS; i++) {
        cls.state = CONN_CINEMATIC;
        CIN_Stop(i);
    }
    cls.state = CONN_DISCONNECTED;
    return 0;
}
