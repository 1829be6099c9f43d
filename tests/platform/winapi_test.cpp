// The stand-in's virtual memory, C runtime file status, libraries opened as data and
// multimedia timers, as the bytecode compiler, the file system, the module loader and the
// module host call them.
#include "platform/winapi/winapi.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string.h>

TEST(WinApiVirtualMemory, WrittenCodeRunsOnceExecutableAndTheRegionIsReleasedWhole) {
    const size_t size = 3 * 4096 + 100;
    unsigned char *p = (unsigned char *)VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(p, nullptr);
    const unsigned char code[] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};   // mov eax, 42; ret
    memcpy(p + size - sizeof(code), code, sizeof(code));                 // the last, partial page
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(p, size, PAGE_EXECUTE_READ, &old));
    EXPECT_EQ(old, PAGE_READWRITE);
    EXPECT_TRUE(FlushInstructionCache(GetCurrentProcess(), p, size));
    int (*run)(void) = (int (*)(void))(p + size - sizeof(code));
    EXPECT_EQ(run(), 42);
    ASSERT_TRUE(VirtualProtect(p, size, PAGE_READWRITE, &old));
    EXPECT_EQ(old, PAGE_EXECUTE_READ);
    p[0] = 1;   // writable again

    EXPECT_FALSE(VirtualFree(p, size, MEM_RELEASE));   // a release names no size
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));   // already gone
    EXPECT_FALSE(VirtualProtect(p, size, PAGE_READWRITE, &old));
}

TEST(WinApiVirtualMemory, RequestsOutsideWhatTheEngineMakesAreRefused) {
    DWORD old;
    EXPECT_EQ(VirtualAlloc((void *)0x10000000, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);   // a fixed address
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE), nullptr);   // reserved, not committed
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, 0x1234), nullptr);
    void *p = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(VirtualProtect(p, 8192, PAGE_READONLY, &old));                // past the region
    EXPECT_FALSE(VirtualProtect((char *)p + 4096, 16, PAGE_READONLY, &old));   // after it
    EXPECT_FALSE(VirtualProtect(p, 16, PAGE_READONLY, nullptr));
    EXPECT_FALSE(VirtualFree((char *)p + 16, 0, MEM_RELEASE));   // not its start
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(WinApiFileStatus, RegularFilesAndDirectoriesAreTold) {
    TempDir dir;
    std::string file = dir.write("data.bin", "twelve bytes");
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    struct _stat st;
    ASSERT_EQ(_fstat(_fileno(f), &st), 0);
    EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFREG);
    EXPECT_EQ(st.st_size, 12);
    fclose(f);

    FILE *d = fopen(dir.path().c_str(), "rb");   // opens here; the file system refuses it
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(_fstat(_fileno(d), &st), 0);
    EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFDIR);
    fclose(d);

    EXPECT_EQ(_fileno(nullptr), -1);
    EXPECT_EQ(_fstat(-1, &st), -1);
}

TEST(WinApiLibraries, ADataFileIsOpenedUnderTheLibrarysNameWithoutRunningIt) {
    TempDir dir;
    dir.write("basevz/modx86.so", "not even an ELF file");
    dir.write("basevz/folderx86.so/inside", "");
    std::string named = dir.path() + "/basevz/modx86.dll";

    HMODULE data = LoadLibraryExA(named.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetProcAddress(data, "vmMain"), nullptr);
    EXPECT_TRUE(FreeLibrary(data));
    // Loaded to run, the same file is no library.
    EXPECT_EQ(LoadLibraryExA(named.c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(LoadLibraryExA((dir.path() + "/basevz/missingx86.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE),
              nullptr);
    EXPECT_EQ(LoadLibraryExA((dir.path() + "/basevz/folderx86.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE),
              nullptr);
}

// ---------------------------------------------------------------- multimedia timers

namespace {

struct TimerLog {
    std::atomic<int> calls{0};
    std::atomic<UINT> lastId{0};
};

void CountCall(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    TimerLog *log = (TimerLog *)user;
    log->lastId = id;
    log->calls++;
}

// Polls until the log has at least n calls or five seconds pass.
bool WaitForCalls(TimerLog &log, int n) {
    DWORD start = timeGetTime();
    while (log.calls < n && timeGetTime() - start < 5000) Sleep(1);
    return log.calls >= n;
}

// Lets a timer that should stay quiet have its chance to call: returns once another
// periodic timer of 2 ms has called back 15 times (so its thread got to run for 30 ms
// of its own time at least), however busy the machine is.
void LetTimersRun() {
    TimerLog control;
    MMRESULT id = timeSetEvent(2, 1, CountCall, (DWORD_PTR)&control, TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(WaitForCalls(control, 15));
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
}

}   // namespace

TEST(WinApiTimers, PeriodicTimerCallsBackUntilKilledAndNotAfter) {
    TimerLog log;
    MMRESULT id = timeSetEvent(2, 1, CountCall, (DWORD_PTR)&log, TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(WaitForCalls(log, 5));
    EXPECT_EQ(log.lastId, id);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    int after = log.calls;
    LetTimersRun();
    EXPECT_EQ(log.calls, after);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);   // already gone
}

TEST(WinApiTimers, OneShotTimerCallsBackOnce) {
    TimerLog log;
    MMRESULT id = timeSetEvent(2, 0, CountCall, (DWORD_PTR)&log, TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(WaitForCalls(log, 1));
    LetTimersRun();
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
}

TEST(WinApiTimers, TimersRunSideBySideAndBadRequestsAreRefused) {
    TimerLog a, b;
    MMRESULT ia = timeSetEvent(2, 0, CountCall, (DWORD_PTR)&a, TIME_PERIODIC);
    MMRESULT ib = timeSetEvent(3, 0, CountCall, (DWORD_PTR)&b, TIME_PERIODIC);
    ASSERT_NE(ia, 0u);
    ASSERT_NE(ib, 0u);
    EXPECT_NE(ia, ib);
    EXPECT_TRUE(WaitForCalls(a, 3));
    EXPECT_TRUE(WaitForCalls(b, 3));
    EXPECT_EQ(a.lastId, ia);
    EXPECT_EQ(b.lastId, ib);
    EXPECT_EQ(timeKillEvent(ia), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(ib), TIMERR_NOERROR);

    EXPECT_EQ(timeSetEvent(0, 0, CountCall, 0, TIME_PERIODIC), 0u);          // no delay
    EXPECT_EQ(timeSetEvent(5, 0, nullptr, 0, TIME_PERIODIC), 0u);            // no callback
    EXPECT_EQ(timeSetEvent(5, 0, CountCall, 0, TIME_PERIODIC | 0x10), 0u);   // an event, not a function
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
}
