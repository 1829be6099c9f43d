// Time, version, user, memory and thread calls of the stand-in.
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_testing.h"

#include <errno.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {
// Serves time, version, user, environment, memory, lock and random calls from their POSIX and
// Linux counterparts. Settable state sits in these variables: WinApi_AdvanceClock moves the offset
// that timeGetTime adds, and WinApi_SetVersion changes what GetVersionExA copies out. A critical
// section carries its own mutex, which InitializeCriticalSection must create before it is entered.
int g_clockOffset = 0;
OSVERSIONINFOA g_version = {148, 5, 1, 2600, VER_PLATFORM_WIN32_NT, ""};
int g_versionOk = 1;
}

// One monotonic millisecond clock (time since boot) for the timer and every message time,
// wrapping as a DWORD the way the system counter does.
DWORD timeGetTime(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
    // Unsigned wrapping lets a negative offset turn the clock back: at 1000 ms an offset of -5
    // reads 995.
    return (DWORD)ms + (DWORD)g_clockOffset;
}

// Calls add up, and only timeGetTime readings shift; Sleep still waits in real time.
void WinApi_AdvanceClock(int msec) { g_clockOffset += msec; }

UINT timeBeginPeriod(UINT period) { return 0; }
UINT timeEndPeriod(UINT period) { return 0; }

void Sleep(DWORD msec) {
    struct timespec ts = {(time_t)(msec / 1000), (long)(msec % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left into ts, so the loop sleeps only the
    // remainder: 1500 ms cut off after 600 continues with about 900.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

UINT SetErrorMode(UINT mode) { return 0; }

BOOL GetVersionExA(OSVERSIONINFOA *info) {
    if (!g_versionOk || !info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return FALSE;
    *info = g_version;
    return TRUE;
}

void WinApi_SetVersion(DWORD platform, DWORD major, DWORD build, int ok) {
    g_version.dwPlatformId = platform;
    g_version.dwMajorVersion = major;
    g_version.dwBuildNumber = build;
    g_versionOk = ok;
}

BOOL GetUserNameA(char *buffer, DWORD *size) {
    if (!buffer || !size || *size == 0) return FALSE;
    struct passwd pw, *found = nullptr;
    char scratch[4096];
    // A user without an entry gives result 0 with found null, hence the separate test. The name
    // points into scratch and must be copied out before returning.
    if (getpwuid_r(geteuid(), &pw, scratch, sizeof(scratch), &found) != 0 || !found || !found->pw_name) return FALSE;
    size_t n = strlen(found->pw_name);
    // Sizes include the terminator: a four-letter name needs 5, so a size of 4 fails and reports
    // 5.
    if (n + 1 > *size) {
        *size = (DWORD)(n + 1);
        return FALSE;
    }
    memcpy(buffer, found->pw_name, n + 1);
    *size = (DWORD)(n + 1);
    return TRUE;
}

BOOL SetEnvironmentVariableA(const char *name, const char *value) {
    if (!name || !name[0] || strchr(name, '=')) return FALSE;
    // A null value removes the variable, while an empty string sets it to empty.
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

// Like the system call: the length without the terminator when it fits, else the size
// needed with it.
DWORD GetEnvironmentVariableA(const char *name, char *buffer, DWORD size) {
    const char *value = getenv(name);
    if (!value) return 0;
    size_t n = strlen(value);
    // For a value of three characters, size 4 returns 3 and size 3 returns 4 with the buffer
    // untouched; a result not below size means nothing was copied.
    if (n + 1 > size) return (DWORD)(n + 1);
    memcpy(buffer, value, n + 1);
    return (DWORD)n;
}

// Like the system call, a total above 4 GiB reads as the largest 32-bit value.
void GlobalMemoryStatus(MEMORYSTATUS *status) {
    memset(status, 0, sizeof(*status));
    status->dwLength = sizeof(*status);
    struct sysinfo si;
    if (sysinfo(&si) != 0) return;
    uint64_t total = (uint64_t)si.totalram * si.mem_unit;
    uint64_t avail = (uint64_t)si.freeram * si.mem_unit;
    status->dwTotalPhys = total > 0xffffffffu ? 0xffffffffu : (DWORD)total;
    status->dwAvailPhys = avail > 0xffffffffu ? 0xffffffffu : (DWORD)avail;
    // Worked out from the 64-bit figures, not the capped ones: 2 GiB free of 8 gives 75.
    if (total) status->dwMemoryLoad = (DWORD)(100 - avail * 100 / total);
}

DWORD GetCurrentThreadId(void) { return (DWORD)syscall(SYS_gettid); }

void InitializeCriticalSection(CRITICAL_SECTION *cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The owning thread may enter again without deadlock, and must leave as many times as it
    // entered.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    auto *m = new pthread_mutex_t;
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    cs->impl = m;
}

void EnterCriticalSection(CRITICAL_SECTION *cs) { pthread_mutex_lock((pthread_mutex_t *)cs->impl); }
void LeaveCriticalSection(CRITICAL_SECTION *cs) { pthread_mutex_unlock((pthread_mutex_t *)cs->impl); }

void ExitProcess(UINT code) {
    fflush(stdout);
    fflush(stderr);
    exit((int)code);
}

BOOL RtlGenRandom(void *buffer, DWORD length) {
    BYTE *out = (BYTE *)buffer;
    DWORD done = 0;
    while (done < length) {
        // getrandom may deliver fewer bytes than asked, so the loop requests the rest. After a
        // failure the buffer may be partly filled and must not be used.
        ssize_t got = getrandom(out + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        done += (DWORD)got;
    }
    return 1;
}
