// The system event queue: overflow, the empty event's clock, console lines and the second
// producer thread.
#include "platform_harness.h"
#include "tests/support/core_harness.h"
#include "platform/win32/win_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <string.h>
#include <atomic>
#include <thread>

namespace {

TEST(EventQueue, OverflowKeepsTheNewest256AndFreesWhatItDrops) {
    PlatformTest_Start(false);
    CoreTest_PrintLog log;
    for (int i = 0; i < 300; i++) {
        // Every event owns a payload: the dropped ones must be freed, not leaked.
        void *payload = Z_Malloc(16);
        Sys_QueEvent(1000 + i, EVT_KEY, i, 1, 16, payload);
    }
    EXPECT_EQ(PlatformTest_Count(log.text(), "Sys_QueEvent: overflow\n"), 44);

    std::vector<int> values;
    for (;;) {
        sys_event_t ev = Sys_NextEvent();
        if (ev.type == EVT_NONE) break;
        EXPECT_EQ(ev.type, EVT_KEY);
        EXPECT_EQ(ev.time, 1000 + ev.value);
        ASSERT_NE(ev.payload, nullptr);
        Z_Free(ev.payload);
        values.push_back(ev.value);
    }
    ASSERT_EQ(values.size(), 256u);
    EXPECT_EQ(values.front(), 44);   // the 45th queued
    EXPECT_EQ(values.back(), 299);
    Z_CheckHeap();
}

TEST(EventQueue, TimeZeroIsTheElapsedClockAndTheEmptyEventCarriesTheRawTimer) {
    PlatformTest_Start(false);
    Sys_ElapsedMsec();
    Sys_QueEvent(0, EVT_MOUSE, 3, -4, 0, nullptr);
    sys_event_t ev = Sys_NextEvent();
    EXPECT_EQ(ev.type, EVT_MOUSE);
    EXPECT_EQ(ev.value, 3);
    EXPECT_EQ(ev.value2, -4);
    EXPECT_LT(ev.time, 10000);   // near the clock's origin, not the uptime

    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    long long uptime = (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    sys_event_t none = Sys_NextEvent();
    EXPECT_EQ(none.type, EVT_NONE);
    EXPECT_EQ(none.payload, nullptr);
    EXPECT_EQ(none.payloadLength, 0);
    // The system counter wraps at 32 bits.
    EXPECT_LE(std::llabs((long long)(unsigned)none.time - (long long)(uint32_t)uptime), 5000);
}

TEST(EventQueue, ConsoleLineFromStdinArrivesWithoutItsLineFeed) {
    StdinPipe in;
    PlatformTest_Start();
    in.write("status\n");
    auto events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EVT_CONSOLE);
    EXPECT_EQ(events[0].text, "status");
    EXPECT_EQ(events[0].payloadLength, 8);
    EXPECT_EQ(events[0].value, 0);
    EXPECT_EQ(events[0].value2, 0);
    // The input line echoes what was entered.
    EXPECT_NE(PlatformTest_Output().find("]status\r\n"), std::string::npos);
}

TEST(EventQueue, TwoLinesBeforeOnePumpArriveJoined) {
    PlatformTest_Start();
    PlatformTest_Type("echo a");
    PlatformTest_Type("echo b");
    auto events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "echo a\necho b");
    EXPECT_EQ(events[0].payloadLength, 15);
}

TEST(EventQueue, ABurstOfLinesOnStdinArrivesWholeAndInOrder) {
    // Far more than the input buffer holds, written at once: stdin types them one per pump,
    // so none is cut or dropped.
    StdinPipe in;
    PlatformTest_Start();
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; i < 200; i++) {
        lines.push_back("echo line " + std::to_string(i) + std::string(40, '.'));
        text += lines.back() + "\n";
    }
    in.write(text);
    in.close();
    std::vector<std::string> got;
    for (auto &e : PlatformTest_Drain()) {
        ASSERT_EQ(e.type, EVT_CONSOLE);
        got.push_back(e.text);
    }
    EXPECT_EQ(got, lines);
}

TEST(EventQueue, AnOpenQuietStdinNeverBlocksAFrame) {
    StdinPipe in;
    PlatformTest_Start();
    in.write("half a li");
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < 200; i++) EXPECT_EQ(Sys_NextEvent().type, EVT_NONE);
    clock_gettime(CLOCK_MONOTONIC, &b);
    // A blocking read would wait here for good; the bound only has to tell that apart.
    EXPECT_LT((b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000, 10000);
    in.write("ne\n");
    auto events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "half a line");
}

TEST(EventQueue, EndOfInputOnlyEndsInput) {
    StdinPipe in;
    PlatformTest_Start();
    in.write("map q1\nunfinished");
    in.close();
    auto events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "map q1");
    EXPECT_EQ(events[1].text, "unfinished");
    // Nothing more comes, and the pump goes on returning at once.
    for (int i = 0; i < 3; i++) EXPECT_TRUE(PlatformTest_Drain().empty());
}

TEST(EventQueue, InputThatCannotFitIsBoundedAt508CharactersWithTheLineFeed) {
    struct Case {
        std::vector<int> lines;   // lengths of lines entered before one pump
        size_t expected;          // length of the delivered text (line feed removed)
    };
    const Case cases[] = {
        {{600}, 507},        // cut to 507 + line feed
        {{300, 300}, 507},   // 301 + 206 + line feed
        {{507, 10}, 507},    // no room left: the second line is dropped
        {{100, 100}, 201},   // both fit
        {{1500, 1500, 1500}, 507},
    };
    PlatformTest_Start();
    for (const Case &c : cases) {
        for (int n : c.lines) PlatformTest_Type(std::string((size_t)n, 'x'));
        auto events = PlatformTest_Drain();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text.size(), c.expected) << c.lines.size() << " lines";
        EXPECT_EQ(events[0].payloadLength, (int)c.expected + 2);
    }
}

TEST(EventQueue, HostileInputOnStdinStaysBounded) {
    StdinPipe in;
    PlatformTest_Start();
    // Control bytes, NULs, bytes above 127 and a line far longer than the input line.
    std::string junk;
    for (int i = 0; i < 200000; i++) junk += (char)((i * 7919) & 0xff);
    // More than a pipe holds: written from another thread while this one pumps.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        in.write(junk);
        in.close();
        written = true;
    });
    int lines = 0;
    while (!written) {
        for (auto &e : PlatformTest_Drain()) {
            ASSERT_EQ(e.type, EVT_CONSOLE);
            EXPECT_LE(e.text.size(), 507u);
            EXPECT_LE(e.payloadLength, 509);
            lines++;
        }
    }
    writer.join();
    for (auto &e : PlatformTest_Drain()) EXPECT_LE(e.text.size(), 507u);
    EXPECT_GT(lines, 0);
}

TEST(EventQueue, APacketArrivesWithItsSenderBeforeItsData) {
    PlatformTest_Start(false);
    // A port nobody uses at the moment, for the engine's socket.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(any);
    ASSERT_EQ(bind(probe, (sockaddr *)&any, sizeof(any)), 0);
    ASSERT_EQ(getsockname(probe, (sockaddr *)&any, &len), 0);
    close(probe);
    Cvar_Set2("net_port", std::to_string(ntohs(any.sin_port)).c_str(), 1);
    Cvar_Set2("net_noipx", "1", 1);
    NET_StartWinsock();

    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self = {};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sender, (sockaddr *)&self, sizeof(self)), 0);
    len = sizeof(self);
    ASSERT_EQ(getsockname(sender, (sockaddr *)&self, &len), 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)Cvar_IntegerValue("net_port"));
    const char data[] = "\xff\xff\xff\xffgetstatus";
    ASSERT_EQ(sendto(sender, data, sizeof(data) - 1, 0, (sockaddr *)&to, sizeof(to)), (ssize_t)sizeof(data) - 1);

    sys_event_t ev = {};
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        ev = Sys_NextEvent();
        if (ev.type == EVT_PACKET) break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 20) break;
        usleep(1000);
    }
    close(sender);
    ASSERT_EQ(ev.type, EVT_PACKET);
    ASSERT_EQ(ev.payloadLength, (int)sizeof(netaddr_t) + (int)sizeof(data) - 1);
    netaddr_t from;
    memcpy(&from, ev.payload, sizeof(from));
    EXPECT_EQ(from.type, ADDR_IP);
    EXPECT_EQ(from.ip[0], 127);
    EXPECT_EQ(from.ip[3], 1);
    EXPECT_EQ(from.port, self.sin_port);
    EXPECT_EQ(memcmp((byte *)ev.payload + sizeof(netaddr_t), data, sizeof(data) - 1), 0);
    EXPECT_LT(ev.time, 60000);   // the elapsed clock, not the raw timer
    Z_Free(ev.payload);
    NET_StopWinsock();
}

TEST(EventQueue, AnotherThreadNeverDropsAnOlderEventWhenTheRingIsFull) {
    PlatformTest_Start(false);
    for (int i = 0; i < 256; i++) Sys_QueEvent(1, EVT_KEY, i, 1, 0, nullptr);
    CoreTest_PrintLog log;
    std::thread midi([] {
        for (int i = 0; i < 10; i++) Sys_QueEvent(2, EVT_KEY, 1000 + i, 1, 0, nullptr);
    });
    midi.join();
    EXPECT_EQ(log.text().find("overflow"), std::string::npos);

    auto events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 256u);
    EXPECT_EQ(events.front().value, 0);
    EXPECT_EQ(events.back().value, 255);

    // With room, its events go in like any other.
    std::thread again([] { Sys_QueEvent(2, EVT_KEY, 217, 0, 0, nullptr); });
    again.join();
    events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value, 217);
}

TEST(EventQueue, TwoProducersAtOnceLoseNothingBelowTheRingSize) {
    PlatformTest_Start(false);
    std::thread other([] {
        for (int i = 0; i < 120; i++) Sys_QueEvent(5, EVT_KEY, 10000 + i, 0, 0, nullptr);
    });
    for (int i = 0; i < 120; i++) Sys_QueEvent(5, EVT_KEY, i, 0, 0, nullptr);
    other.join();
    auto events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 240u);
    int mine = -1, theirs = 9999;
    for (auto &e : events) {
        // Each producer's events keep their order.
        if (e.value >= 10000) {
            EXPECT_GT(e.value, theirs);
            theirs = e.value;
        } else {
            EXPECT_GT(e.value, mine);
            mine = e.value;
        }
    }
}

}   // namespace
