#include "tests/support/core_harness.h"

#include "filesystem/filesystem.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static CoreTest_PrintLog *g_activeLog;

void CoreTest_Init(void) {
    Com_ClearEventRing();
    Z_InitSmallZone();
    Cvar_RegisterBuiltins();
    Cbuf_Reset();
    Z_InitMainZone();
    Cmd_RegisterBuiltins();
    com_dedicated = Cvar_Get("dedicated", "0", CVAR_LATCH);
    Com_RegisterCommonVariables();
}

void CoreTest_InitHunk(int megs) {
    char text[16];
    snprintf(text, sizeof(text), "%i", megs);
    Cvar_ForceSet("dedicated", "1");
    com_dedicated = Cvar_Get("dedicated", "0", CVAR_LATCH);
    Cvar_ForceSet("com_hunkMegs", text);
    Hunk_Init();
}

void CoreTest_StartFileSystem(const char *root) {
    std::string defaults = std::string(root) + "/basevz/default.cfg";
    if (access(defaults.c_str(), F_OK) != 0) {
        mkdir((std::string(root) + "/basevz").c_str(), 0777);
        FILE *f = fopen(defaults.c_str(), "w");
        if (f) {
            fputs("// defaults for tests\n", f);
            fclose(f);
        }
    }
    Cvar_ForceSet("fs_basepath", root);
    Cvar_ForceSet("fs_homepath", root);
    FS_StartFileSystem();
}

CoreTest_PrintLog::CoreTest_PrintLog() {
    g_activeLog = this;
    Com_SetPrintObserver(Observe);
}

CoreTest_PrintLog::~CoreTest_PrintLog() {
    Com_SetPrintObserver(nullptr);
    g_activeLog = nullptr;
}

void CoreTest_PrintLog::Observe(const char *text) {
    if (g_activeLog) g_activeLog->text_ += text;
}
