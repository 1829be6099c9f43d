/*
 * Drives the core's event queue from both sides: tests push events directly or schedule them
 * through the harness, then take them one by one or let Com_EventLoop dispatch them. An event's
 * payload is a zone block whose ownership travels with it, so several tests compare
 * z_mainZone->used before and after to show that nothing leaked. Messages are read through a
 * CoreTest_PrintLog, which must exist before the call being watched.
 */
#include "tests/support/core_harness.h"
#include "core/zone_local.h"
#include "core/core_local.h"

#include <gtest/gtest.h>
#include <string>

// Clearing the whole struct first leaves no field undefined. The payload pointer is stored as it
// is, so callers pass a fresh zone block, which whoever takes or dispatches the event frees.
static sys_event_t Event(int type, int value = 0, int length = 0, void *payload = nullptr) {
    sys_event_t ev;
    memset(&ev, 0, sizeof(ev));
    ev.time = 1;
    ev.type = type;
    ev.value = value;
    ev.payloadLength = length;
    ev.payload = payload;
    return ev;
}

static char *ZoneText(const char *text) {
    char *p = (char *)Z_Malloc((int)strlen(text) + 1);
    strcpy(p, text);
    return p;
}

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override { CoreTest_Init(); }
};

TEST_F(EventsTest, PushRingDropsTheOldestAndWarnsOncePerEpisode) {
    int used = z_mainZone->used;
    CoreTest_PrintLog log;
    for (int i = 0; i < 1024; i++) {
        sys_event_t ev = Event(EVT_KEY, i, 4, Z_Malloc(4));
        Com_PushEvent(&ev);
    }
    EXPECT_EQ(log.text(), "");
    // The ring holds 1024 events, so these six push out values 0 to 5. Only the first overflow
    // prints.
    for (int i = 1024; i < 1030; i++) {
        sys_event_t ev = Event(EVT_KEY, i, 4, Z_Malloc(4));
        Com_PushEvent(&ev);
    }
    EXPECT_EQ(log.text(), "WARNING: Com_PushEvent overflow\n");
    sys_event_t first = Com_TakeEvent();
    EXPECT_EQ(first.value, 6);   // 0 to 5 were dropped with their payloads
    Z_Free(first.payload);
    // One event was taken, so 1023 remain and this one fits, which rearms the warning. The next
    // finds the ring full again, drops value 7 and prints a second time.
    sys_event_t ev = Event(EVT_KEY, 2000);
    Com_PushEvent(&ev);   // found room: the episode ends
    ev = Event(EVT_KEY, 2001);
    Com_PushEvent(&ev);
    EXPECT_EQ(log.text(), "WARNING: Com_PushEvent overflow\nWARNING: Com_PushEvent overflow\n");
    for (int i = 0; i < 1024; i++) {
        sys_event_t taken = Com_TakeEvent();
        if (taken.payload) Z_Free(taken.payload);
    }
    EXPECT_EQ(z_mainZone->used, used);
}

TEST_F(EventsTest, EventsFetchedEarlyAreDispatchedFirst) {
    CoreTest_QueueEvent(0, EVT_CONSOLE, 0, 0, 9, ZoneText("echo one"));
    // Reading the time pulls pending events in, so the first command is already held when the
    // second is queued.
    int now = Com_CurrentMsec();
    EXPECT_GE(now, 0);
    EXPECT_EQ(Cbuf_QueuedBytes(), 0);   // fetched and kept, not dispatched
    CoreTest_QueueEvent(0, EVT_CONSOLE, 0, 0, 9, ZoneText("echo two"));
    Com_EventLoop();
    CoreTest_PrintLog log;
    Cbuf_ExecuteAll();
    EXPECT_EQ(log.text(), "one \ntwo \n");
}

TEST_F(EventsTest, PacketsAreCheckedAndTheirPayloadsFreed) {
    int used = z_mainZone->used;
    struct {
        // Excludes the 20 bytes added below: -12 makes an 8-byte payload, too short even for
        // those, and 16384 is the largest length accepted.
        int dataLength;
        const char *message;
    } cases[] = {
        {16385, "Com_EventLoop: oversize packet\n"},
        {-12, "Com_EventLoop: undersize packet\n"},
        {100, ""},
        {16384, ""},
    };
    for (auto &c : cases) {
        int length = c.dataLength + 20;
        sys_event_t ev = Event(EVT_PACKET, 0, length, Z_Malloc(length));
        Com_PushEvent(&ev);
        CoreTest_PrintLog log;
        Com_EventLoop();
        EXPECT_EQ(log.text(), c.message) << c.dataLength;
    }
    EXPECT_EQ(z_mainZone->used, used);

    Cvar_ForceSet("com_dropsim", "1");   // every packet dropped, before any check
    sys_event_t ev = Event(EVT_PACKET, 0, 20 + 20000, Z_Malloc(20 + 20000));
    Com_PushEvent(&ev);
    CoreTest_PrintLog log;
    Com_EventLoop();
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(z_mainZone->used, used);
}

static void RaiseOnOversize(const char *text) {
    if (strstr(text, "oversize")) Com_RaiseError(ERROR_DROP, "raised while dispatching");
}

TEST_F(EventsTest, AnErrorRaisedWhileDispatchingFreesThePayload) {
    int used = z_mainZone->used;
    sys_event_t ev = Event(EVT_PACKET, 0, 20 + 16385, Z_Malloc(20 + 16385));
    Com_PushEvent(&ev);
    // The oversize message is printed during dispatch; raising from it stands
    // for a packet handler that raises.
    Com_SetPrintObserver(RaiseOnOversize);
    CoreTest_Result r = CoreTest_Catch([] { Com_EventLoop(); });
    // Cleared before the ASSERT, which could leave the test early and let the observer raise in
    // later ones.
    Com_SetPrintObserver(nullptr);
    ASSERT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "raised while dispatching");
    EXPECT_EQ(z_mainZone->used, used);
    Com_EventLoop();   // nothing left to free twice
    EXPECT_EQ(z_mainZone->used, used);
}

TEST_F(EventsTest, UnknownEventTypeIsFatal) {
    EXPECT_EXIT(
        {
            sys_event_t ev = Event(9);
            Com_PushEvent(&ev);
            Com_EventLoop();
        },
        ::testing::ExitedWithCode(1), "Com_EventLoop: bad event type 9");
}

TEST_F(EventsTest, JournalOffWithoutTheVariable) {
    EXPECT_EQ(Com_JournalMode(), 0);
    sys_event_t ev = Com_FetchRealEvent();
    EXPECT_EQ(ev.type, EVT_NONE);
}
