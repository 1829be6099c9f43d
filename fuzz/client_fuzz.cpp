// The client's readers of outside input on arbitrary bytes. The first input byte picks:
//   0  a connectionless packet while connecting (challenge, connect, print, echo, ...)
//   1  a server message parsed as from the channel (game states, configstrings,
//      baselines, server commands, downloads, snapshots with any delta base)
//   2  a demo file played back for some frames
// Every message lies in a heap block of exactly its size, so a read past it is caught.
// Each input starts where the first one did: the console variables as they were after
// start-up (a systeminfo or a demo sets and creates them), the command buffer empty, and
// no file but those of start-up in the game directory (demos, downloads).
#include "fuzz_common.h"
#include "client/client_local.h"
#include "fuzz/headless_renderer.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "vm/vm.h"
#include "tests/support/filesystem_harness.h"

#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

static char g_root[] = "/tmp/bromak-client-fuzz-XXXXXX";
static std::set<std::string> g_startFiles;

static int KeepStartFile(const char *path, const struct stat *, int, struct FTW *) {
    g_startFiles.insert(path);
    return 0;
}
static int g_removed;
static int RemoveNewFile(const char *path, const struct stat *, int, struct FTW *) {
    if (!g_startFiles.count(path)) g_removed += remove(path) == 0;
    return 0;
}
static int RemoveOne(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
static void RemoveRoot(void) { nftw(g_root, RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(16);
    Cvar_ForceSet("dedicated", "0");
    char *root = g_root;
    if (!mkdtemp(root)) abort();
    atexit(RemoveRoot);
    CoreTest_StartFileSystem(root);
    NET_InstallLayer();
    Netchan_Startup(12345);
    VM_InstallLayer();
    VM_InitSystem();
    CL_InstallLayer();
    CL_SetRendererEntry(FuzzHeadlessRenderer);   // no display
    CL_Startup();
    // The test user-interface module, loaded as a native library.
    mkdir((std::string(root) + "/basevz").c_str(), 0777);
    mkdir((std::string(root) + "/basevz/demos").c_str(), 0777);
    std::string ui = std::string(root) + "/basevz/uix86.so";
    if (symlink(FUZZ_UI_MODULE, ui.c_str()) != 0) abort();
    Cvar_ForceSet("vm_ui", "0");
    Cvar_ForceSet("com_blindlyLoadDLLs", "1");
    CL_StartModules();
    Cvar_SaveTable();
    nftw(g_root, KeepStartFile, 16, FTW_PHYS);
    return 0;
}

static netaddr_t Loopback(void) {
    netaddr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ADDR_LOOPBACK;
    return a;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // A file the last input left (a finished download) may be in the search path too.
    g_removed = 0;
    nftw(g_root, RemoveNewFile, 16, FTW_DEPTH | FTW_PHYS);
    if (g_removed) Fuzz_Run([] { FS_Reinitialize(0); });
    Cvar_RestoreTable();
    Cbuf_Reset();
    int mode = data[0] % 3;
    const uint8_t *rest = data + 1;
    size_t n = size - 1;
    if (n > MAX_MSGLEN) n = MAX_MSGLEN;
    byte *block = (byte *)malloc(n + 4);
    static msg_t msg;
    if (mode == 0) {
        memset(block, 0xff, 4);
        memcpy(block + 4, rest, n);
        MSG_InitBuffer(&msg, block, (int)n + 4);
        msg.size = (int)n + 4;
        Fuzz_Run([] {
            cls.state = CONN_CONNECTING;
            clconn.serverAddress = Loopback();
            CL_HandlePacket(Loopback(), &msg);
        });
    } else if (mode == 1) {
        memcpy(block, rest, n);
        MSG_InitBuffer(&msg, block, (int)n);
        msg.size = (int)n;
        Fuzz_Run([] {
            cls.state = CONN_CONNECTED;
            Netchan_Open(NS_CLIENT, &clconn.netchan, Loopback(), 0);
            CL_ParseServerMessage(&msg);
        });
    } else {
        FS_WriteFile("demos/fuzz.dm_68", rest, (int)n);
        Fuzz_Run([] {
            Cmd_RunLine("demo fuzz");
            for (int i = 0; i < 50 && cls.state != CONN_DISCONNECTED; i++) CL_RunFrame(50);
        });
        Fuzz_Run([] { CL_DropConnection(1); });   // closes the demo before it goes
        remove((std::string(g_root) + "/basevz/demos/fuzz.dm_68").c_str());
    }
    Fuzz_Run([] { CL_DropConnection(1); });
    free(block);
    return 0;
}
