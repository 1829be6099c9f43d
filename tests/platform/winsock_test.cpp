// The socket layer on real loopback sockets: port choice, datagrams both ways, the
// LAN test, IPX text, the SOCKS5 relay against a fixture server, and two channels in
// two processes exchanging messages under scripted loss, duplication and reordering.
#include "tests/net/net_test_util.h"
#include "tests/platform/socks_relay.h"
#include "platform/platform.h"
#include "platform/win32/win_net.h"

#include <gtest/gtest.h>
#include <random>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static netaddr_t LoopbackIp(int port) {
    netaddr_t a = {};
    a.type = ADDR_IP;
    a.ip[0] = 127, a.ip[3] = 1;
    // The port is kept byte-swapped, which is network order on a little-endian machine: 4321 is
    // 0x10e1 and is stored as 0xe110, so its bytes lie in memory as 10 e1.
    a.port = (uint16_t)(((port & 255) << 8) | ((port >> 8) & 255));
    return a;
}

// Undoes the swap in LoopbackIp: 0xe110 gives (0x10 << 8) | 0xe1, which is 4321 again.
static int HostPort(const netaddr_t &a) { return ((a.port & 255) << 8) | (a.port >> 8); }

class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override {
        NetTest_Init();
        base = Raw_PortBaseForProcess();
        Cvar_Set2("net_port", std::to_string(base).c_str(), 1);
        // IPX stays off unless a test turns it on again before starting the sockets, as the
        // taken-port test does.
        Cvar_Set2("net_noipx", "1", 1);
    }
    void TearDown() override { NET_StopWinsock(); }
    // Polls the socket layer for up to five seconds.
    bool Receive(netaddr_t *from, msg_t *msg) {
        // NET_GetPacket returns at once when nothing has arrived, hence the polling. The caller
        // must set up msg with MSG_InitBuffer first; nothing here does it.
        for (int64_t start = NowMsec(); NowMsec() - start < 5000;) {
            if (NET_GetPacket(from, msg)) return true;
            usleep(1000);
        }
        return false;
    }
    static int64_t NowMsec() {
        timespec ts;
        // The monotonic clock keeps the time limits right when the system's time is changed during
        // a test.
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    }
    int base = 0;
    // Storage behind msg, reused from one packet to the next, so a packet's bytes last only until
    // the next receive.
    std::vector<byte> buffer = std::vector<byte>(MAX_MSGLEN);
    msg_t msg;
};

TEST_F(WinsockTest, TakenPortStepsToTheNextAndIpxIsAbsent) {
    Cvar_Set2("net_noipx", "0", 1);
    // Holding base makes the engine's first bind fail, so it has to settle on base + 1 and write
    // that port back to net_port.
    int occupied = Raw_UdpSocket(base, nullptr);
    ASSERT_GE(occupied, 0);
    CoreTest_PrintLog log;
    NET_StartWinsock();
    EXPECT_EQ(Cvar_IntegerValue("net_port"), base + 1);
    EXPECT_TRUE(log.contains("Winsock Initialized\n"));
    EXPECT_TRUE(log.contains("Opening IP socket: localhost:" + std::to_string(base) + "\n"));
    EXPECT_TRUE(log.contains("WARNING: UDP_OpenSocket: bind: WSAEADDRINUSE\n"));
    EXPECT_TRUE(log.contains("Opening IP socket: localhost:" + std::to_string(base + 1) + "\n"));
    EXPECT_TRUE(log.contains("WARNING: IPX_Socket: socket: WSAEAFNOSUPPORT\n"));

    // Datagrams both ways between the engine's socket and the one holding the port.
    Raw_SendTo(occupied, base + 1, "\xff\xff\xff\xffping", 8);
    MSG_InitBuffer(&msg, buffer.data(), MAX_MSGLEN);
    netaddr_t from;
    ASSERT_TRUE(Receive(&from, &msg));
    EXPECT_EQ(msg.size, 8);
    EXPECT_EQ(msg.readpos, 0);
    EXPECT_STREQ(NET_AddressToString(from), ("127.0.0.1:" + std::to_string(base)).c_str());
    Sys_SendPacket(5, "hello", from);
    // The zero fill ends the five received bytes, so they can be compared as a string.
    char got[16] = {};
    EXPECT_EQ(Raw_RecvFrom(occupied, got, sizeof(got), 1000, nullptr), 5);
    EXPECT_STREQ(got, "hello");
    Raw_Close(occupied);
}

TEST_F(WinsockTest, RestartReopensTheSockets) {
    NET_StartWinsock();
    int port = Cvar_IntegerValue("net_port");
    CoreTest_PrintLog log;
    NET_RestartCommand();
    EXPECT_TRUE(log.contains("Opening IP socket: localhost:" + std::to_string(port) + "\n"));
    // The port can only stay the same if the old socket is closed before the new one is bound;
    // otherwise the search would step on, as it does for a taken port.
    EXPECT_EQ(Cvar_IntegerValue("net_port"), port);
    int peerPort;
    int peer = Raw_UdpSocket(0, &peerPort);
    Raw_SendTo(peer, port, "back", 4);
    MSG_InitBuffer(&msg, buffer.data(), MAX_MSGLEN);
    netaddr_t from;
    EXPECT_TRUE(Receive(&from, &msg));
    Raw_Close(peer);

    // With both transports switched off the sockets close and nothing is read.
    Cvar_Set2("net_noudp", "1", 1);
    Cvar_Set2("net_noipx", "1", 1);
    NET_RestartCommand();
    // The second restart begins with no socket open, so stopping has to cope with that as well.
    NET_RestartCommand();
    EXPECT_FALSE(NET_GetPacket(&from, &msg));
}

TEST_F(WinsockTest, NoFreePortAmongTen) {
    std::vector<int> held;
    // The search covers ten ports, base to base + 9. Holding all of them leaves none to bind.
    for (int i = 0; i < 10; i++) held.push_back(Raw_UdpSocket(base + i, nullptr));
    CoreTest_PrintLog log;
    NET_StartWinsock();
    EXPECT_TRUE(log.contains("WARNING: Couldn't allocate IP port\n"));
    Sys_SendPacket(4, "test", LoopbackIp(base));   // no socket: nothing happens
    netaddr_t ipx = {};                            // no IPX socket on this system
    ipx.type = ADDR_BROADCAST_IPX;
    Sys_SendPacket(4, "test", ipx);
    ipx.type = ADDR_IPX;
    Sys_SendPacket(4, "test", ipx);
    for (int fd : held) Raw_Close(fd);
}

TEST_F(WinsockTest, OversizeDatagramIsDropped) {
    NET_StartWinsock();
    int port = Cvar_IntegerValue("net_port");
    int peerPort;
    int peer = Raw_UdpSocket(0, &peerPort);
    std::vector<byte> big(MAX_MSGLEN + 100, 'x');
    Raw_SendTo(peer, port, big.data(), (int)big.size());
    Raw_SendTo(peer, port, "after", 5);
    // The log can start after the sends because the warning is printed when the engine reads the
    // datagram, not when it arrives.
    CoreTest_PrintLog log;
    MSG_InitBuffer(&msg, buffer.data(), MAX_MSGLEN);
    netaddr_t from;
    ASSERT_TRUE(Receive(&from, &msg));
    EXPECT_EQ(msg.size, 5);   // the oversize one was skipped
    EXPECT_TRUE(log.contains("Oversize packet from 127.0.0.1:" + std::to_string(peerPort) + "\n"));
    Raw_Close(peer);
}

TEST_F(WinsockTest, LocalNetworkRules) {
    struct Case {
        std::vector<std::vector<int>> local;
        std::vector<int> peer;
        int type;
        int expect;
    } cases[] = {
        {{{192, 168, 7, 3}}, {192, 168, 1, 20}, ADDR_IP, 1},
        {{{10, 200, 0, 1}}, {10, 1, 2, 3}, ADDR_IP, 1},
        {{{172, 31, 9, 9}}, {172, 20, 0, 1}, ADDR_IP, 1},
        {{{172, 15, 9, 9}}, {172, 20, 0, 1}, ADDR_IP, 0},
        {{{150, 1, 9, 9}}, {150, 1, 0, 1}, ADDR_IP, 1},
        {{{150, 1, 9, 9}}, {150, 2, 0, 1}, ADDR_IP, 0},
        {{{200, 1, 2, 9}}, {200, 1, 2, 1}, ADDR_IP, 1},
        {{{200, 1, 2, 9}}, {200, 1, 3, 1}, ADDR_IP, 0},
        {{{11, 0, 0, 1}}, {10, 1, 2, 3}, ADDR_IP, 0},
        {{}, {127, 0, 0, 1}, ADDR_IP, 1},
        {{}, {127, 0, 0, 2}, ADDR_IP, 0},
        {{}, {0, 0, 0, 0}, ADDR_LOOPBACK, 1},
        {{}, {0, 0, 0, 0}, ADDR_IPX, 1},
        {{}, {0, 0, 0, 0}, ADDR_BOT, 0},
    };
    for (const Case &c : cases) {
        byte list[16][4];
        for (size_t i = 0; i < c.local.size(); i++) {
            for (int k = 0; k < 4; k++) list[i][k] = (byte)c.local[i][k];
        }
        // Replaces the list for this row. With a count of 0 the array is left unset, so the count
        // alone says what may be read.
        NET_SetLocalAddresses(list, (int)c.local.size());
        netaddr_t a = {};
        a.type = c.type;
        for (int k = 0; k < 4; k++) a.ip[k] = (byte)c.peer[k];
        EXPECT_EQ(Sys_AddressIsLocalNetwork(a), c.expect) << c.peer[0] << "." << c.peer[1] << "." << c.peer[2];
    }
}

TEST_F(WinsockTest, LocalAddressesComeFromTheSystem) {
    CoreTest_PrintLog log;
    NET_StartWinsock();
    EXPECT_TRUE(log.contains("Hostname: "));
    EXPECT_TRUE(log.contains("IP: "));
    // The machine's addresses differ from one system to the next, so only the labels and a minimum
    // count can be checked.
    EXPECT_GE(NET_LocalAddressCount(), 1);
    log.clear();
    Sys_PrintLocalAddresses();
    EXPECT_TRUE(log.contains("IP: "));
}

TEST_F(WinsockTest, IpxAndDottedText) {
    netaddr_t a;
    ASSERT_TRUE(Sys_ParseAddress("00000000.0a1b2c3d4e5f", &a));
    EXPECT_EQ(a.type, ADDR_IPX);
    // Eight hex digits of network and twelve of node, 4 + 6 bytes, stored in the order they are
    // written.
    const byte node[10] = {0, 0, 0, 0, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    EXPECT_EQ(memcmp(a.ipx, node, 10), 0);
    EXPECT_EQ(a.port, 0);
    ASSERT_TRUE(Sys_ParseAddress("127.0.0.1", &a));
    EXPECT_EQ(a.type, ADDR_IP);
    EXPECT_EQ(a.ip[0], 127);
    EXPECT_EQ(a.ip[3], 1);
}

TEST(WinsockDeathTest, SendingToALoopbackAddressIsFatal) {
    // The block runs in a child process, so the exit doesn't end the test run. It calls
    // NetTest_Init itself because a plain TEST has no fixture to do so.
    EXPECT_EXIT(
        {
            NetTest_Init();
            netaddr_t a = {};
            a.type = ADDR_LOOPBACK;
            Sys_SendPacket(4, "test", a);
        },
        ::testing::ExitedWithCode(1), "");
}

// ---------------------------------------------------------------- SOCKS5

class SocksTest : public WinsockTest {
protected:
    // Set the relay's method and replies before calling this, as the whole handshake happens
    // inside NET_StartWinsock. The relay starts first because its TCP port goes into
    // net_socksPort. What it recorded is read only after Finish, and net_port only after the
    // start, which may have moved it.
    void StartWith(const char *user, const char *password) {
        relay.Start();
        Cvar_Set2("net_socksEnabled", "1", 1);
        Cvar_Set2("net_socksServer", "127.0.0.1", 1);
        Cvar_Set2("net_socksPort", std::to_string(relay.tcpPort).c_str(), 1);
        Cvar_Set2("net_socksUsername", user, 1);
        Cvar_Set2("net_socksPassword", password, 1);
        NET_StartWinsock();
        relay.Finish();
        port = Cvar_IntegerValue("net_port");
    }
    // The relay address gets the type ADDR_IP only when the handshake succeeds, which makes it the
    // sign that unicast is relayed.
    bool RelayInUse() { return NET_RelayAddress().type == ADDR_IP; }
    SocksRelay relay;
    int port = 0;
};

TEST_F(SocksTest, RelayWithoutCredentials) {
    CoreTest_PrintLog log;
    StartWith("", "");
    EXPECT_TRUE(log.contains("Opening connection to SOCKS server.\n"));
    EXPECT_EQ(relay.greeting, (std::vector<byte>{5, 1, 0}));
    // A UDP associate request: version 5, command 3, a reserved byte, type 1 for IPv4, an address
    // of zeros, then the engine's own port with the high byte first.
    EXPECT_EQ(relay.associate, (std::vector<byte>{5, 3, 0, 1, 0, 0, 0, 0, (byte)(port >> 8), (byte)port}));
    ASSERT_TRUE(RelayInUse());
    EXPECT_EQ(HostPort(NET_RelayAddress()), relay.udpPort);

    // Unicast goes through the relay with the peer's address in front.
    Sys_SendPacket(3, "abc", LoopbackIp(4321));
    byte got[64];
    int fromPort;
    int n = Raw_RecvFrom(relay.udpFd, got, sizeof(got), 1000, &fromPort);
    // Ten bytes of relay header and the three of "abc".
    ASSERT_EQ(n, 13);
    EXPECT_EQ(fromPort, port);
    // The port is in network order: 4321 becomes the bytes 16 and 225.
    const byte header[10] = {0, 0, 0, 1, 127, 0, 0, 1, 4321 >> 8, 4321 & 255};
    EXPECT_EQ(memcmp(got, header, 10), 0);
    EXPECT_EQ(memcmp(got + 10, "abc", 3), 0);

    // What the relay hands back names the original sender.
    const byte back[14] = {0, 0, 0, 1, 10, 9, 8, 7, 0x12, 0x34, 'd', 'a', 't', 'a'};
    // Eight bytes end before the port, so the ten-byte header is incomplete. The other bad
    // datagram is long enough but has address type 4, which is IPv6.
    const byte shortOne[8] = {0, 0, 0, 1, 10, 9, 8, 7};
    byte wrongType[14];
    memcpy(wrongType, back, 14);
    wrongType[3] = 4;
    Raw_SendTo(relay.udpFd, port, shortOne, sizeof(shortOne));
    Raw_SendTo(relay.udpFd, port, wrongType, sizeof(wrongType));
    // The good datagram goes last, so receiving it first shows that the two before it were
    // skipped.
    Raw_SendTo(relay.udpFd, port, back, sizeof(back));
    MSG_InitBuffer(&msg, buffer.data(), MAX_MSGLEN);
    netaddr_t from;
    ASSERT_TRUE(Receive(&from, &msg));
    EXPECT_EQ(msg.size, 14);   // the two malformed ones were dropped
    // The relay header stays in the buffer and counts in msg.size. The payload begins at readpos,
    // so readers must start there and not at msg.data.
    EXPECT_EQ(msg.readpos, 10);
    // The sender is taken from the header and not from the socket: 0x12, 0x34 is port 4660.
    EXPECT_STREQ(NET_AddressToString(from), "10.9.8.7:4660");

    // Too long to relay: refused, not written past the relay buffer.
    std::vector<byte> big(5000, 'z');
    log.clear();
    Sys_SendPacket((int)big.size(), big.data(), LoopbackIp(4321));
    EXPECT_TRUE(log.contains("too long for the SOCKS relay"));
    // Nothing arrives at all, so the packet isn't cut short and sent either.
    EXPECT_EQ(Raw_RecvFrom(relay.udpFd, got, sizeof(got), 100, nullptr), -1);

    // Broadcasts never go through the relay.
    netaddr_t broadcast = LoopbackIp(4321);
    broadcast.type = ADDR_BROADCAST;
    Sys_SendPacket(3, "abc", broadcast);
    EXPECT_EQ(Raw_RecvFrom(relay.udpFd, got, sizeof(got), 100, nullptr), -1);
}

TEST_F(SocksTest, UsernameAndPassword) {
    relay.method = 2;
    StartWith("player", "secret");
    // With a user name set, two methods are offered: 0 for no authentication and 2 for user name
    // and password.
    EXPECT_EQ(relay.greeting, (std::vector<byte>{5, 2, 0, 2}));
    // Version 1, then each string behind a one-byte length, which is where the limit of 255
    // characters comes from.
    std::vector<byte> expect = {1, 6, 'p', 'l', 'a', 'y', 'e', 'r', 6, 's', 'e', 'c', 'r', 'e', 't'};
    EXPECT_EQ(relay.credentials, expect);
    EXPECT_TRUE(RelayInUse());
}

struct SocksFailure {
    const char *name;
    byte method;
    bool accept;
    // The relay's answer to the associate request. It is left empty for the two cases that fail
    // before that step.
    std::vector<byte> reply;
    const char *message;
};

// GoogleTest finds this overload through the argument's type and prints the name instead of the
// raw bytes of the struct.
static void PrintTo(const SocksFailure &f, std::ostream *os) { *os << f.name; }

class SocksFailureTest : public SocksTest, public ::testing::WithParamInterface<SocksFailure> {};

TEST_P(SocksFailureTest, RelayIsNotUsed) {
    const SocksFailure &f = GetParam();
    relay.method = f.method;
    relay.acceptCredentials = f.accept;
    relay.associateReply = f.reply;
    CoreTest_PrintLog log;
    // Credentials are set only when the relay picks method 2, so that the other cases offer just
    // the plain method.
    StartWith(f.method == 2 ? "u" : "", f.method == 2 ? "p" : "");
    EXPECT_TRUE(log.contains(f.message)) << log.text();
    EXPECT_FALSE(RelayInUse());
    // Unicast then goes straight to the peer.
    int peerPort;
    int peer = Raw_UdpSocket(0, &peerPort);
    Sys_SendPacket(4, "open", LoopbackIp(peerPort));
    char got[8] = {};
    // Four bytes and no more: a packet sent directly must not carry the ten-byte relay header.
    EXPECT_EQ(Raw_RecvFrom(peer, got, sizeof(got), 1000, nullptr), 4);
    Raw_Close(peer);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SocksFailureTest,
    ::testing::Values(
        SocksFailure{"ShortAssociateReply", 0, true, {5, 0}, "NET_OpenSocks: bad response\n"},
        SocksFailure{"WrongVersion", 0, true, {4, 0, 0, 1, 1, 2, 3, 4, 0, 1}, "NET_OpenSocks: bad response\n"},
        SocksFailure{"Denied", 0, true, {5, 1, 0, 1, 0, 0, 0, 0, 0, 0}, "NET_OpenSocks: request denied: 1\n"},
        SocksFailure{"NotIpv4",
                     0,
                     true,
                     {5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                     "NET_OpenSocks: relay address is not IPV4: 4\n"},
        SocksFailure{"TruncatedAddress", 0, true, {5, 0, 0, 1, 127, 0}, "NET_OpenSocks: bad response\n"},
        SocksFailure{"NoMethod", 0xff, true, {}, "NET_OpenSocks: request denied\n"},
        SocksFailure{"BadCredentials", 2, false, {}, "NET_OpenSocks: authentication failed\n"}),
    [](const ::testing::TestParamInfo<SocksFailure> &info) { return std::string(info.param.name); });

TEST_F(SocksTest, OverlongCredentialsAreRefused) {
    // In a one-byte length 300 would wrap to 44, and the rest of the name would be read as other
    // fields.
    std::string user(300, 'u');
    CoreTest_PrintLog log;
    relay.method = 2;
    StartWith(user.c_str(), "p");
    EXPECT_TRUE(log.contains("NET_OpenSocks: user name or password longer than 255 characters"));
    EXPECT_FALSE(RelayInUse());
}

TEST_F(SocksTest, UnreachableServer) {
    int closedPort;
    int fd = Raw_UdpSocket(0, &closedPort);   // nothing listens on this TCP port
    Raw_Close(fd);
    // The settings are made by hand because StartWith would start a relay that does listen.
    Cvar_Set2("net_socksEnabled", "1", 1);
    Cvar_Set2("net_socksServer", "127.0.0.1", 1);
    Cvar_Set2("net_socksPort", std::to_string(closedPort).c_str(), 1);
    CoreTest_PrintLog log;
    NET_StartWinsock();
    EXPECT_TRUE(log.contains("NET_OpenSocks: connect: WSAECONNREFUSED\n"));
    EXPECT_FALSE(RelayInUse());
}

// ---------------------------------------------------------------- two channels, two processes

struct LinkScript {
    const char *name;
    std::string actions;          // per packet: '.' pass, 'd' drop, '2' twice, 's' after the next, 'h' last
    // A message with a lost fragment is missing here, and so is one that arrives after a newer
    // message was delivered. In "h" packet 0 comes last, so message 0 is dropped and the list is
    // 1, 2, 3.
    std::vector<int> delivered;   // message indices the server side gets, in order
};

static void PrintTo(const LinkScript &s, std::ostream *os) { *os << s.name << " " << s.actions; }

// The sizes sit around the fragment size of 1300. A message of exactly 1300 or 2600 bytes needs an
// empty last fragment to mark its end; 1299 still fits in a single packet.
static const int kMessageSizes[4] = {1299, 1300, 2600, 16000};

// Seeded by the index alone, so both processes build the same bytes and the server can check a
// message without being sent the original.
static std::vector<byte> MessageBytes(int index) {
    std::vector<byte> m(kMessageSizes[index]);
    std::mt19937 rng(100 + index);
    for (byte &b : m) b = (byte)rng();
    return m;
}

class TwoProcessChannelTest : public WinsockTest, public ::testing::WithParamInterface<LinkScript> {};

// The client process: its own socket layer (on the next port, as the first is taken),
// a channel to a scripted proxy, and the proxy forwarding to the server's port.
[[noreturn]] static void RunClientProcess(int serverPort, const std::string &actions) {
    // Closes the child's copies of the sockets inherited through fork. The parent still holds its
    // port, so the new start steps to the next one.
    NET_StopWinsock();
    NET_StartWinsock();
    if (Cvar_IntegerValue("net_port") != serverPort + 1) _exit(3);
    int proxyPort;
    int proxy = Raw_UdpSocket(0, &proxyPort);
    net_channel_t *chan = new net_channel_t;
    Netchan_Open(NS_CLIENT, chan, LoopbackIp(proxyPort), 777);
    // Sends all four messages before the proxy reads anything; the packets wait in the proxy's
    // socket. The pending fragments must go out before the next message is begun.
    for (int i = 0; i < 4; i++) {
        std::vector<byte> m = MessageBytes(i);
        Netchan_Transmit(chan, (int)m.size(), m.data());
        while (chan->fragmentsPending) Netchan_TransmitNextFragment(chan);
    }
    std::vector<std::vector<byte>> packets;
    byte buf[2000];
    int n;
    while ((n = Raw_RecvFrom(proxy, buf, sizeof(buf), 500, nullptr)) >= 0) packets.emplace_back(buf, buf + n);
    // The script has one action per packet, 1 + 2 + 3 + 13 = 19, so any other count would shift
    // the actions onto the wrong packets.
    if (packets.size() != actions.size()) _exit(4);
    std::vector<byte> held, last;
    bool haveHeld = false, haveLast = false;
    int forwarded = 0;
    for (size_t i = 0; i < packets.size(); i++) {
        const std::vector<byte> &p = packets[i];
        char a = actions[i];
        if (a == 'd') continue;
        // There is one slot for a held packet, so a second 's' before the release would overwrite
        // the first. It is released after the next packet that is really sent: in "...s" followed
        // by passes, packet 4 goes out before packet 3.
        if (a == 's') {
            held = p;
            haveHeld = true;
            continue;
        }
        if (a == 'h') {
            last = p;
            haveLast = true;
            continue;
        }
        Raw_SendTo(proxy, serverPort, p.data(), (int)p.size());
        // Counts datagrams and not packets of the script. ".2.d..2.....d....2." drops two of 19
        // and doubles three, which makes 20.
        forwarded++;
        if (a == '2') Raw_SendTo(proxy, serverPort, p.data(), (int)p.size()), forwarded++;
        if (haveHeld) {
            Raw_SendTo(proxy, serverPort, held.data(), (int)held.size());
            forwarded++;
            haveHeld = false;
        }
        usleep(200);   // paces the forwarding, as packets spread out on a real link
    }
    if (haveLast) Raw_SendTo(proxy, serverPort, last.data(), (int)last.size()), forwarded++;
    // "done" comes from another socket and may overtake the last packets: it says how
    // many the server is to wait for.
    NET_SendOutOfBandText(NS_CLIENT, LoopbackIp(serverPort), ("done " + std::to_string(forwarded)).c_str());
    // _exit skips the exit handlers and the stdio flush that the child inherited from the test
    // program.
    _exit(0);
}

TEST_P(TwoProcessChannelTest, MessagesAcrossRealSockets) {
    const LinkScript &script = GetParam();
    NET_StartWinsock();
    int serverPort = Cvar_IntegerValue("net_port");
    ASSERT_EQ(serverPort, base);
    // Empties the output buffer before fork copies it, so that the child can't print pending text
    // a second time.
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunClientProcess(serverPort, script.actions);

    net_channel_t *chan = new net_channel_t;
    // The address and the last argument can be placeholders: the loop below hands this one channel
    // the datagrams without matching their sender.
    Netchan_Open(NS_SERVER, chan, LoopbackIp(0), 0);
    std::vector<int> delivered;
    bool done = false;
    int expected = 0, received = 0;
    netaddr_t doneFrom = {};
    // Both conditions are needed: "done" may come early, with packets still on the way, and until
    // it comes expected is 0 and means nothing. The 20 seconds end the wait if a datagram is lost
    // for good.
    for (int64_t start = NowMsec(); (!done || received < expected) && NowMsec() - start < 20000;) {
        MSG_InitBuffer(&msg, buffer.data(), MAX_MSGLEN);
        netaddr_t from;
        if (!NET_GetPacket(&from, &msg)) {
            usleep(1000);
            continue;
        }
        // Out-of-band text begins with four 0xff bytes. It is kept from the channel and isn't
        // counted as a forwarded packet.
        if (msg.size >= 4 && !memcmp(msg.data, "\xff\xff\xff\xff", 4)) {
            std::string text((char *)msg.data + 4, msg.size - 4);
            done = text.compare(0, 5, "done ") == 0;
            if (done) expected = atoi(text.c_str() + 5);
            doneFrom = from;
            continue;
        }
        // Counted before the channel judges the packet, because the client's number includes
        // duplicates, fragments and packets that come too late.
        received++;
        // False for a packet that completes no message, such as a fragment before the last or a
        // duplicate.
        if (!Netchan_Receive(chan, &msg)) continue;
        std::vector<byte> payload(msg.data + msg.readpos, msg.data + msg.size);
        // Stays -1 if the payload equals none of the four messages. Their sizes differ, so no more
        // than one can match.
        int which = -1;
        for (int i = 0; i < 4; i++) {
            if (payload == MessageBytes(i)) which = i;
        }
        EXPECT_NE(which, -1) << "a message arrived damaged (" << payload.size() << " bytes)";
        delivered.push_back(which);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 3 means the client got an unexpected port, 4 that the number of packets didn't fit
    // the script.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(done);
    // Shows that the sockets themselves lost nothing, so that gaps in the delivered list come from
    // the script.
    EXPECT_EQ(received, expected);
    EXPECT_EQ(HostPort(doneFrom), serverPort + 1);   // the client's own port
    EXPECT_EQ(delivered, script.delivered);
    delete chan;
}

// Packets in order: 1299 (0), 1300 as 1300+0 (1-2), 2600 as 1300+1300+0 (3-5),
// 16000 as twelve of 1300 and one of 400 (6-18).
INSTANTIATE_TEST_SUITE_P(Scripts, TwoProcessChannelTest,
                         ::testing::Values(LinkScript{"Clean", "...................", {0, 1, 2, 3}},
                                           LinkScript{"MiddleFragmentLost", "....d..............", {0, 1, 3}},
                                           LinkScript{"LastFragmentLost", "..................d", {0, 1, 2}},
                                           LinkScript{"EmptyEndFragmentLost", "..d................", {0, 2, 3}},
                                           LinkScript{"EverythingTwice", "2222222222222222222", {0, 1, 2, 3}},
                                           LinkScript{"SingleOvertakenByFragment", "s..................", {0, 1, 2, 3}},
                                           LinkScript{"FragmentsSwapped", "...s...............", {0, 1, 3}},
                                           LinkScript{"SingleArrivesLast", "h..................", {1, 2, 3}},
                                           LinkScript{"LostAndDuplicated", ".2.d..2.....d....2.", {0, 1}}),
                         [](const ::testing::TestParamInfo<LinkScript> &info) { return std::string(info.param.name); });
