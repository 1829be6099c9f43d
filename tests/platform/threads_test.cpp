// Threads and events of the stand-in, as the renderer's back-end thread uses them.
#include "platform/winapi/threads.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Checks events and threads through the waits made on their handles: which wait succeeds, which
// index it answers and what a closed handle gives. The thread case shares two variables with its
// thread function. The event go holds the thread back until the test has seen it still running,
// and ran shows afterwards that its work was done.
TEST(StandInEvents, ManualResetStaysSignalledAutoResetIsTakenOnce) {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    SetEvent(automatic);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 10), WAIT_TIMEOUT);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST(StandInEvents, WaitingForEitherAnswersTheFirstSignalled) {
    HANDLE events[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    // Waiting for all needs both events, and only the second is set so far.
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(events[0]);
    // With both set, the lowest index is answered.
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, INFINITE), WAIT_OBJECT_0);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

std::atomic<int> ran;
HANDLE go;

// The parameter points at an int on the caller's stack, so the caller has to wait for the thread
// to end before it returns.
DWORD WINAPI WaitThenCount(void *parameter) {
    WaitForSingleObject(go, INFINITE);
    ran += *(int *)parameter;
    return 0;
}

TEST(StandInThreads, AThreadIsSignalledWhenItHasEnded) {
    go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int add = 5;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitThenCount, &add, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    // blocked on the event: not ended yet
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ran, 5);
    // The wait before did not use the signal up: an ended thread stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
    CloseHandle(go);
}

}   // namespace
