// Stands in for the platform layer until it is built: just enough to run on a terminal.
#include "platform/platform.h"
#include "core/core.h"
#include "net/net.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <math.h>
#include <unistd.h>
#include <sys/stat.h>

// Gives the engine's platform calls small bodies on top of POSIX and the C library. The clock,
// console output, exit, directory creation and current directory do real work, while directory
// listing, streams, module loading and the clipboard report nothing or failure. Times come from
// the monotonic clock, so changes to the wall clock do not move them.
static long long Placeholder_NowMsec(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Negative means not started: the first Sys_ElapsedMsec call sets it, and times count from there.
static long long placeholderBase = -1;

void Sys_InitPlatform(void) {}
void Sys_FatalError(const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    fprintf(stderr, "%s\n", text);
    exit(1);
}
void Sys_Exit(void) { exit(0); }
void Sys_ConsoleOutput(const char *text) { fputs(text, stdout); fflush(stdout); }
void Sys_ShowConsole(int, int) {}
int Sys_ElapsedMsec(void) {
    if (placeholderBase < 0) placeholderBase = Placeholder_NowMsec();
    return (int)(Placeholder_NowMsec() - placeholderBase);
}
sys_event_t Sys_NextEvent(void) {
    sys_event_t ev;
    memset(&ev, 0, sizeof(ev));
    ev.time = (int)Placeholder_NowMsec();
    return ev;
}
// The payload passes to this call. As the event is not queued, it is freed here or it would leak.
void Sys_QueEvent(int, int, int, int, int, void *payload) { if (payload) Z_Free(payload); }
const char *Sys_CDPathDefault(void) { return ""; }
const char *Sys_InstallPathDefault(void) {
    static char cwd[256];
    if (!getcwd(cwd, sizeof(cwd))) cwd[0] = 0;
    return cwd;
}
const char *Sys_HomePathDefault(void) { return nullptr; }
// Returns 1 only when the directory was created; one that already exists gives 0.
int Sys_MakeDirectory(const char *path) { return mkdir(path, 0777) == 0; }
// The count is zeroed so that a caller looping over it never touches the null list.
char **Sys_ListDirectory(const char *, const char *, const char *, int *count, int) { *count = 0; return nullptr; }
void Sys_FreeDirectoryList(char **) {}
void Sys_StreamOpen(int, int) {}
void Sys_StreamClose(int) {}
int Sys_StreamRead(void *, int, int, int) { return 0; }
int Sys_StreamSeek(int, int, int) { return -1; }
void *Sys_LoadModuleLibrary(const char *, char *, intptr_t (**)(int, ...), intptr_t (*)(intptr_t, ...)) { return nullptr; }
void Sys_UnloadDll(void *) {}
char *Sys_ClipboardText(void) { return nullptr; }
// Rounds in the current floating-point mode, by default halves to even: 2.5 gives 2 and 3.5 gives
// 4.
void Sys_RoundVector(float v[3]) { for (int i = 0; i < 3; i++) v[i] = nearbyintf(v[i]); }
int Sys_IsLowOnMemory(void) { return 0; }
