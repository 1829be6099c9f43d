// Address parsing, comparison and text forms.
#include "tests/net/net_test_util.h"

#include <gtest/gtest.h>
#include <string.h>

// Checks how text turns into addresses and back, which addresses count as equal, and that a send
// to a bot or bad address leaves nothing in the client's loopback queue. Each test starts from
// NetTest_Init and builds its addresses by hand or with Ip, so the comparisons don't depend on the
// parser.
class AddressTest : public ::testing::Test {
protected:
    void SetUp() override { NetTest_Init(); }
    static netaddr_t Ip(int a, int b, int c, int d, int port) {
        netaddr_t n = {};
        n.type = ADDR_IP;
        n.ip[0] = (byte)a, n.ip[1] = (byte)b, n.ip[2] = (byte)c, n.ip[3] = (byte)d;
        // The port is kept high byte first: 27960 is 0x6D38 and is stored as 0x386D on a
        // little-endian machine.
        n.port = (uint16_t)(((port & 255) << 8) | ((port >> 8) & 255));
        return n;
    }
};

TEST_F(AddressTest, Parsing) {
    // A port wraps at 16 bits, so 70000 comes back as 70000 - 65536 = 4464.
    struct Case {
        const char *text;
        int ok;
        int type;
        const char *asText;
    } cases[] = {
        {"localhost", 1, ADDR_LOOPBACK, "loopback"},
        {"10.1.2.3", 1, ADDR_IP, "10.1.2.3:27960"},
        {"10.1.2.3:28060", 1, ADDR_IP, "10.1.2.3:28060"},
        {"10.1.2.3:70000", 1, ADDR_IP, "10.1.2.3:4464"},
        {"255.255.255.255", 0, ADDR_BAD, nullptr},
        {"00000000.0a1b2c3d4e5f:300", 1, ADDR_IPX, "00000000.0a1b2c3d4e5f:300"},
    };
    for (const Case &c : cases) {
        netaddr_t a;
        // Filled with junk so that the type check proves the parser wrote the field, even where it
        // returns 0.
        memset(&a, 0x33, sizeof(a));
        EXPECT_EQ(NET_StringToAddress(c.text, &a), c.ok) << c.text;
        EXPECT_EQ(a.type, c.type) << c.text;
        if (c.asText) {
            EXPECT_STREQ(NET_AddressToString(a), c.asText);
        }
    }
    // Only the exact word means the loopback queues.
    netaddr_t a;
    NET_StringToAddress("LOCALHOST", &a);
    EXPECT_NE(a.type, ADDR_LOOPBACK);
}

TEST_F(AddressTest, Comparisons) {
    netaddr_t loopA = {}, loopB = {};
    loopA.type = loopB.type = ADDR_LOOPBACK;
    // Loopback addresses are equal whatever their ports hold.
    loopB.port = 99;
    EXPECT_TRUE(NET_CompareAdr(loopA, loopB));
    EXPECT_TRUE(NET_CompareBaseAdr(loopA, loopB));
    EXPECT_FALSE(NET_CompareAdr(Ip(1, 2, 3, 4, 5), Ip(1, 2, 3, 4, 6)));
    EXPECT_TRUE(NET_CompareBaseAdr(Ip(1, 2, 3, 4, 5), Ip(1, 2, 3, 4, 6)));
    EXPECT_FALSE(NET_CompareBaseAdr(Ip(1, 2, 3, 4, 5), Ip(1, 2, 3, 5, 5)));
    EXPECT_FALSE(NET_CompareAdr(Ip(1, 2, 3, 4, 5), loopA));

    netaddr_t bot = {};
    bot.type = ADDR_BOT;
    CoreTest_PrintLog log;
    EXPECT_FALSE(NET_CompareAdr(bot, bot));
    EXPECT_FALSE(NET_CompareBaseAdr(bot, bot));
    EXPECT_TRUE(log.contains("NET_CompareAdr: bad address type\n"));
    EXPECT_TRUE(log.contains("NET_CompareBaseAdr: bad address type\n"));
    EXPECT_STREQ(NET_AddressToString(bot), "bot");
    netaddr_t bad = {};
    bad.type = ADDR_BAD;
    // A bad address has no form of its own: it prints in the IPX layout, here from zeroed fields.
    EXPECT_STREQ(NET_AddressToString(bad), "00000000.000000000000:0");
    EXPECT_TRUE(NET_IsLoopbackAddress(loopA));
    EXPECT_FALSE(NET_IsLoopbackAddress(bot));
}

TEST_F(AddressTest, NothingIsSentToBotsOrBadAddresses) {
    netaddr_t bot = {}, bad = {};
    bot.type = ADDR_BOT;
    bad.type = ADDR_BAD;
    NET_SendToAddress(NS_SERVER, 4, "\xff\xff\xff\xff", bot);
    NET_SendToAddress(NS_SERVER, 4, "\xff\xff\xff\xff", bad);
    std::vector<byte> buf(64);
    msg_t m;
    MSG_InitBuffer(&m, buf.data(), 64);
    netaddr_t from;
    // What NS_SERVER sends over loopback is taken by NS_CLIENT, so that is the queue to look in.
    EXPECT_FALSE(NET_TakeLoopbackPacket(NS_CLIENT, &from, &m));
}
