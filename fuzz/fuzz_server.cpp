/*
 * Builds a temporary game directory, then starts a dedicated server over it. Fuzz_ServerRoot has
 * to run first, because it fills g_root, which Fuzz_StartServer hands to the file system and the
 * exit handler deletes. Fuzz_StartServer installs the layers, starts the core and files, sets the
 * variables, and only then brings up network, module host and server.
 */
#include "fuzz_server.h"

#include "fuzz_common.h"
#include "tests/support/filesystem_harness.h"
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "platform/platform.h"
#include "server/server.h"
#include "vm/vm.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

static char g_root[256];
static int RemoveOne(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
// FTW_DEPTH visits a directory after its contents, so remove finds it empty; FTW_PHYS keeps the
// walk from following symbolic links out of the root.
static void RemoveRoot(void) { nftw(g_root, RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

void Fuzz_SetupCheck(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "fuzz: set-up failed: %s\n", what);
        abort();
    }
}

std::string Fuzz_ServerRoot(const char *target, const char *moduleDir) {
    const char *tmp = getenv("TMPDIR");
    // The process id keeps parallel runs of one target apart: "server" in process 42 with TMPDIR
    // unset or empty gives /tmp/bromak-server-fuzz-42.
    snprintf(g_root, sizeof(g_root), "%s/bromak-%s-fuzz-%d", tmp && *tmp ? tmp : "/tmp", target, (int)getpid());
    mkdir(g_root, 0777);
    atexit(RemoveRoot);
    std::string base = std::string(g_root) + "/basevz";
    mkdir(base.c_str(), 0777);
    mkdir((base + "/maps").c_str(), 0777);
    for (const char *lib : {"svgamex86.so", "psvgamex86.so"}) {
        std::ifstream in(std::string(moduleDir) + "/" + lib, std::ios::binary);
        std::ofstream out(base + "/" + lib, std::ios::binary);
        out << in.rdbuf();
        // A module that can't be opened leaves in failed, and inserting no characters sets failbit
        // on out, so an empty module stops the set-up too.
        Fuzz_SetupCheck(in.good() && out.good(), lib);
    }
    return base;
}

void Fuzz_StartServer(int channelPort, const char *botEnable) {
    Sys_InstallLayer();
    FS_InstallLayer();
    NET_InstallLayer();
    VM_InstallLayer();
    SV_InstallLayer();
    Fuzz_InitCore(64);
    CoreTest_StartFileSystem(g_root);
    for (const char *v : {"vm_game", "net_ip", "net_port", "sv_master1", "com_blindlyLoadDLLs", "bot_enable"})
        Cvar_Get(v, "", 0);
    Cvar_ForceSet("vm_game", "0");
    Cvar_ForceSet("net_ip", "127.0.0.1");
    Cvar_ForceSet("net_port", "0");
    Cvar_ForceSet("sv_master1", "");
    Cvar_ForceSet("com_blindlyLoadDLLs", "1");
    Cvar_ForceSet("bot_enable", botEnable);
    Netchan_Startup(channelPort);
    NET_StartWinsock();
    VM_InitSystem();
    SV_InitServer();
    com_frameClock = 1000;
}
