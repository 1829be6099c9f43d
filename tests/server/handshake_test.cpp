// Connectionless requests from outside addresses over UDP on the loopback network:
// challenges, connection requests, status and info replies, the remote console and the
// per-source limits on replies to unverified senders.
#include "loopback_client.h"
#include "server_harness.h"

#include "platform/winapi/winapi_testing.h"

#include <memory>
#include <set>
#include <vector>

namespace {

// Each test starts a level and talks to it through SvUdpPeer, which delivers packets from its own
// port and reads the replies. Peers on the default address differ by port; a peer given another
// address counts as another source for the limits. The tests move the limits' clock with
// WinApi_AdvanceClock instead of waiting.
struct Handshake : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        CoreTest_Result r = SvTest_StartLevel(dir);
        ASSERT_FALSE(r.raised) << r.message;
    }
    // Past every per-source window.
    static void LaterOn() { WinApi_AdvanceClock(2000); }

    // Returns 0 when the reply is missing or has another form; the EXPECT then records the failure
    // but lets the test run on.
    static int Challenge(const SvUdpPeer &peer) {
        peer.DeliverText("getchallenge");
        std::string reply = peer.ReceiveText();
        int value = 0;
        EXPECT_EQ(sscanf(reply.c_str(), "challengeResponse %d", &value), 1) << reply;
        return value;
    }
    // extra goes in last and must start with a backslash, as in "\password\secret". Returns the
    // reply text, which is "connectResponse" when a slot was given.
    static std::string Connect(const SvUdpPeer &peer, int challenge, const std::string &extra = "", int protocol = 68,
                               int kport = 4321) {
        std::string info = "\\name\\Tester\\protocol\\" + std::to_string(protocol) + "\\challenge\\" +
                           std::to_string(challenge) + "\\kport\\" + std::to_string(kport) + extra;
        peer.Deliver(SvTest_ConnectPacket(info));
        return peer.ReceiveText();
    }
};

TEST_F(Handshake, ChallengesRepeatForOneAddressAndDifferAcrossThem) {
    SvUdpPeer a, b;
    int first = Challenge(a);
    EXPECT_EQ(Challenge(a), first);
    EXPECT_NE(Challenge(b), first);
}

TEST_F(Handshake, ChallengesDoNotFollowTheSharedGenerator) {
    // Each round resets the C library's generator to one state: a challenge taken from it
    // would come out the same every time. The peers stay open so that each has its own
    // port (a port used again is the same address, which rightly gets its challenge back).
    std::set<int> seen;
    std::vector<std::unique_ptr<SvUdpPeer>> peers;
    for (int i = 0; i < 40; i++) {
        peers.push_back(std::make_unique<SvUdpPeer>());
        const SvUdpPeer &peer = *peers.back();
        srand(1);
        int value = Challenge(peer);
        EXPECT_NE(value, 0);
        seen.insert(value);
        // Otherwise the per-source limits could swallow a request, and Challenge would return 0.
        LaterOn();
    }
    EXPECT_EQ(seen.size(), 40u);
}

TEST_F(Handshake, ConnectionIsAcceptedWithTheRightChallengeAndProtocol) {
    SvUdpPeer peer, other;
    int challenge = Challenge(peer);
    // The refusal for protocol 67 does not use up the challenge: the same number is accepted
    // further down.
    EXPECT_EQ(Connect(peer, challenge, "", 67), "print\nServer uses protocol version 68.\n");
    int otherChallenge = Challenge(other);
    EXPECT_EQ(Connect(peer, otherChallenge), "print\nNo or bad challenge for address.\n");
    EXPECT_EQ(Connect(peer, challenge, "\\ip\\6.6.6.6"), "connectResponse");
    sv_client_t *cl = &svs.clients[0];
    EXPECT_EQ(cl->state, CS_CONNECTED);
    EXPECT_EQ(cl->challenge, challenge);
    EXPECT_EQ(cl->channel.kport, 4321);
    EXPECT_STREQ(cl->name, "Tester");
    // The ip key sent by the client has been replaced by the address the packet came from.
    EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), NET_AddressToString(peer.address()));
    EXPECT_EQ(cl->gamestateSeq, -1);
    EXPECT_EQ(SvFixture::Get().Commands().back(), GM_CLIENT_CONNECT);
}

TEST_F(Handshake, UncompressedConnectIsMangled) {
    SvUdpPeer peer;
    int challenge = Challenge(peer);
    // Challenge and protocol are right; what differs is that the text goes out uncompressed, and
    // the server decodes it as compressed data all the same.
    peer.DeliverText("connect \"\\name\\x\\protocol\\68\\challenge\\" + std::to_string(challenge) + "\"");
    EXPECT_NE(peer.ReceiveText(), "connectResponse");
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
}

TEST_F(Handshake, ReconnectWithinTheLimitIsSilentThenTakesTheSameSlot) {
    SvUdpPeer peer;
    int challenge = Challenge(peer);
    ASSERT_EQ(Connect(peer, challenge), "connectResponse");
    peer.Deliver(
        SvTest_ConnectPacket("\\name\\Again\\protocol\\68\\challenge\\" + std::to_string(challenge) + "\\kport\\4321"));
    EXPECT_TRUE(peer.Receive(100).empty());
    // Steps server time past the reconnect limit. The slot is set active so that the return to
    // CS_CONNECTED below shows a new session in the old slot.
    svs.time += 3000;
    svs.clients[0].state = CS_ACTIVE;
    // dropped clients free their challenge record, so ask again as a client would
    svs.challengeTable[0].connected = 0;
    int again = Challenge(peer);
    ASSERT_EQ(Connect(peer, again), "connectResponse");
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    EXPECT_EQ(svs.clients[1].state, CS_FREE);
}

TEST_F(Handshake, PrivateSlotsNeedThePasswordAndFullServersRefuse) {
    Cvar_ForceSet("sv_privateClients", "2");
    Cvar_ForceSet("sv_privatePassword", "secret");
    SvUdpPeer a, b, c;
    // Slots 0 and 1 are reserved. Without the right password a gets slot 2, the first public one,
    // while b, who has the password, gets slot 0.
    ASSERT_EQ(Connect(a, Challenge(a), "\\password\\wrong"), "connectResponse");
    EXPECT_EQ(svs.clients[2].state, CS_CONNECTED);
    // same host as a: another client port tells them apart
    ASSERT_EQ(Connect(b, Challenge(b), "\\password\\secret", 68, 1111), "connectResponse");
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);

    SvUdpPeer info;
    info.DeliverText("getinfo xyz");
    std::string reply = info.ReceiveText();
    ASSERT_EQ(reply.rfind("infoResponse\n", 0), 0u) << reply;
    std::string pairs = reply.substr(13);
    EXPECT_STREQ(Info_ValueForKey(pairs.c_str(), "challenge"), "xyz");
    // Reserved slots are left out of both figures: 8 - 2 = 6 places, and of the two clients
    // connected just the one in slot 2 is counted.
    EXPECT_STREQ(Info_ValueForKey(pairs.c_str(), "sv_maxclients"), "6");
    EXPECT_STREQ(Info_ValueForKey(pairs.c_str(), "clients"), "1");
    EXPECT_STREQ(Info_ValueForKey(pairs.c_str(), "mapname"), "room");
    EXPECT_STREQ(Info_ValueForKey(pairs.c_str(), "protocol"), "68");
    EXPECT_EQ(pairs.find("\\minPing\\"), std::string::npos);
    EXPECT_EQ(pairs.find("\\game\\"), std::string::npos);

    // Leaves slots 0 to 2. Slots 0 and 2 are taken and slot 1 is reserved, so c is turned away
    // although a slot is empty.
    Cvar_ForceSet("sv_maxclients", "3");
    svs.clientCount = 3;
    EXPECT_EQ(Connect(c, Challenge(c), "\\password\\wrong", 68, 2222), "print\nServer is full.\n");
}

TEST_F(Handshake, GameModuleRefusalLeavesTheSlotFree) {
    Cvar_ForceSet("fixture_refuse", "Refused");
    SvUdpPeer peer;
    int challenge = Challenge(peer);
    peer.Deliver(SvTest_ConnectPacket("\\name\\Refused\\protocol\\68\\challenge\\" + std::to_string(challenge)));
    EXPECT_EQ(peer.ReceiveText(), "print\nrefused by the fixture\n");
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    EXPECT_STREQ(svs.clients[0].userinfo, "");
}

TEST_F(Handshake, StatusListsPlayersOncePerSecondForEachSource) {
    SvUdpPeer peer, neighbour("127.0.0.2");
    ASSERT_EQ(Connect(peer, Challenge(peer)), "connectResponse");
    svs.clients[0].ping = 48;
    peer.DeliverText("getstatus abc");
    std::string reply = peer.ReceiveText();
    ASSERT_EQ(reply.rfind("statusResponse\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\\challenge\\abc"), std::string::npos);
    EXPECT_NE(reply.find("\n0 48 \"Tester\"\n"), std::string::npos) << reply;

    WinApi_AdvanceClock(500);
    peer.DeliverText("getstatus abc");
    EXPECT_TRUE(peer.Receive(100).empty()) << "the same source within a second";
    neighbour.DeliverText("getstatus def");
    EXPECT_EQ(neighbour.ReceiveText().rfind("statusResponse\n", 0), 0u) << "another source is answered";
    // 500 + 600 = 1100 ms since the answered request, so a new second has begun. The request
    // refused in between did not restart the wait.
    WinApi_AdvanceClock(600);
    peer.DeliverText("getstatus abc");
    EXPECT_FALSE(peer.Receive().empty());
}

TEST_F(Handshake, OneSourceCannotUseUpTheRepliesOfOthers) {
    SvUdpPeer flood, victim("127.0.0.3");
    int answered = 0;
    // The clock stands still here, so all 100 requests fall into one window. Challenge and info
    // replies are limited separately, four of each, which gives the upper bound of 8.
    for (int i = 0; i < 50; i++) {
        flood.DeliverText("getchallenge");
        flood.DeliverText("getinfo");
    }
    answered = (int)flood.ReceiveAll().size();
    EXPECT_LE(answered, 8) << "at most a few replies a second go to one address";
    EXPECT_GE(answered, 2);
    victim.DeliverText("getinfo");
    EXPECT_FALSE(victim.Receive().empty());
}

TEST_F(Handshake, RemoteConsoleRunsOnlyWithTheRightPassword) {
    SvUdpPeer peer;
    CoreTest_PrintLog log;
    peer.DeliverText("rcon whatever status");
    EXPECT_EQ(peer.ReceiveText(), "print\nNo rconpassword set on the server.\n");
    Cvar_ForceSet("rconPassword", "sesame");
    // Without this step the throttle of half a second would swallow the next attempt.
    LaterOn();
    peer.DeliverText("rcon sesamE status");
    EXPECT_EQ(peer.ReceiveText(), "print\nBad rconpassword.\n");
    EXPECT_TRUE(log.contains("Bad rcon from "));
    LaterOn();
    peer.DeliverText("rcon sesame status");
    std::string reply = peer.ReceiveText();
    EXPECT_EQ(reply.rfind("print\nmap: room\n", 0), 0u) << reply;
    EXPECT_FALSE(log.contains("sesame")) << "the password never reaches the console";
}

TEST_F(Handshake, RemoteConsoleOutputComesInPiecesOf1008) {
    Cvar_ForceSet("rconPassword", "sesame");
    // The values alone come to 30 * 90 = 2700 characters, so the listing cannot fit one piece.
    for (int i = 0; i < 30; i++)
        Cvar_Get(Com_FormatTemp("filler%02d", i), std::string(90, 'a' + i % 26).c_str(), CVAR_SERVERINFO);
    SvUdpPeer peer;
    peer.DeliverText("rcon sesame serverinfo");
    std::vector<std::vector<uint8_t>> pieces = peer.ReceiveAll();
    ASSERT_GE(pieces.size(), 2u);
    std::string joined;
    for (const auto &p : pieces) {
        // Skips the four marker bytes of a connectionless packet. The limit of 1008 applies to
        // what follows the 6 characters of "print\n", and that header comes again in each piece,
        // so it is cut off before the pieces are joined.
        std::string text(p.begin() + 4, p.end());
        ASSERT_EQ(text.rfind("print\n", 0), 0u);
        EXPECT_LE(text.size() - 6, 1008u);
        joined += text.substr(6);
    }
    EXPECT_EQ(joined.rfind("Server info settings:\n", 0), 0u);
    EXPECT_NE(joined.find("filler29"), std::string::npos);
}

TEST_F(Handshake, QuotedPasswordWithABlankRunsOnlyTheCommand) {
    Cvar_ForceSet("rconPassword", "open sesame");
    // If the password were cut at its blank instead of at the closing quote, "sesame" would be run
    // as the command, and this handler would give that away.
    Cmd_AddCommand("sesame", [] { Com_ConsolePrint("password tail ran\n"); });
    SvUdpPeer peer;
    CoreTest_PrintLog log;
    peer.DeliverText("rcon \"open sesame\" status");
    std::string reply = peer.ReceiveText();
    EXPECT_EQ(reply.rfind("print\nmap: room\n", 0), 0u) << reply;
    EXPECT_EQ(reply.find("password tail ran"), std::string::npos);
    EXPECT_FALSE(log.contains("sesame"));
}

TEST_F(Handshake, RemoteConsoleThrottleIsPerSource) {
    Cvar_ForceSet("rconPassword", "sesame");
    SvUdpPeer noisy, operatorPeer("127.0.0.4");
    noisy.DeliverText("rcon wrong status");
    EXPECT_FALSE(noisy.Receive().empty());
    noisy.DeliverText("rcon wrong status");
    EXPECT_TRUE(noisy.Receive(100).empty()) << "one request each half second from an address";
    operatorPeer.DeliverText("rcon sesame status");
    EXPECT_EQ(operatorPeer.ReceiveText().rfind("print\nmap: room", 0), 0u);
}

TEST_F(Handshake, RefusedRemoteConsoleAttemptsAreCountedAndReportedOncePerInterval) {
    Cvar_ForceSet("rconPassword", "open sesame");
    SvUdpPeer guesser("127.0.0.7");
    std::string from = "Bad rcon from " + std::string(NET_AddressToString(guesser.address())) + ": ";
    CoreTest_PrintLog log;
    for (int i = 0; i < 5; i++) {
        // Without quotes the password read is "open" alone, so each attempt is refused although
        // the text contains the real one.
        guesser.DeliverText("rcon open sesame status");
        // 600 ms puts each attempt past the half second throttle, so all five are judged and not
        // silently dropped.
        WinApi_AdvanceClock(600);
    }
    EXPECT_EQ(log.text(), from + "1 refused\n") << "the first at once, the others counted";
    WinApi_AdvanceClock(10000);
    // This sixth attempt falls into a new interval. Its line counts itself and the four held back
    // since the first line: 5.
    guesser.DeliverText("rcon open sesame status");
    EXPECT_EQ(log.text(), from + "1 refused\n" + from + "5 refused\n");
    EXPECT_FALSE(log.contains("sesame"));
}

netaddr_t Outside(int c, int d) {
    netaddr_t a = {};
    a.type = ADDR_IP;
    a.ip[0] = 127;
    a.ip[2] = (byte)c;
    a.ip[3] = (byte)d;
    a.port = 0x1234;
    return a;
}

TEST_F(Handshake, OverallBudgetKeepsRoomForAddressesThatAreNotFlooding) {
    // Ten addresses each run into their own limit of four a second...
    for (int d = 1; d <= 10; d++)
        for (int i = 0; i < 6; i++) SV_SourceLimitAllows(Outside(5, d), LIMIT_CHALLENGE);
    // A new second gives the addresses their four again, but the limiter still knows that they ran
    // into the limit just before.
    WinApi_AdvanceClock(1000);
    // ...and go on: together they get what the overall budget does not keep back
    int allowed = 0;
    for (int d = 1; d <= 10; d++)
        for (int i = 0; i < 4; i++) allowed += SV_SourceLimitAllows(Outside(5, d), LIMIT_CHALLENGE);
    // The 40 requests are within the addresses' own limits, so the overall budget is what stops
    // them: in order, seven addresses get four, the eighth two, the last two none. The other 10
    // replies are kept for quiet addresses, such as the two tried next.
    EXPECT_EQ(allowed, 30) << "three quarters of 40 a tenth of a second";
    EXPECT_TRUE(SV_SourceLimitAllows(Outside(6, 1), LIMIT_CHALLENGE)) << "a quiet address gets the room kept";
    EXPECT_TRUE(SV_SourceLimitAllows(Outside(6, 2), LIMIT_CHALLENGE));
    EXPECT_FALSE(SV_SourceLimitAllows(Outside(5, 1), LIMIT_CHALLENGE));
    // the kinds do not share: status and refused rcon still have their own budgets
    EXPECT_TRUE(SV_SourceLimitAllows(Outside(5, 1), LIMIT_STATUS));
    EXPECT_TRUE(SV_SourceLimitAllows(Outside(5, 1), LIMIT_RCON));
}

TEST_F(Handshake, AnAddressKeepsItsCountWhateverOtherAddressesCome) {
    netaddr_t a = Outside(7, 7);
    for (int i = 0; i < 4; i++) ASSERT_TRUE(SV_SourceLimitAllows(a, LIMIT_INFO));
    EXPECT_FALSE(SV_SourceLimitAllows(a, LIMIT_INFO));
    // more addresses than the table holds, some sharing a bucket with it in any hash
    for (int c = 8; c < 28; c++)
        for (int d = 0; d < 256; d++) SV_SourceLimitAllows(Outside(c, d), LIMIT_INFO);
    WinApi_AdvanceClock(200);   // a fresh overall window, the same second for the address
    EXPECT_FALSE(SV_SourceLimitAllows(a, LIMIT_INFO)) << "its count was neither taken over nor reset";
    // 200 + 900 = 1100 ms after its first four requests, so a new second for this address.
    WinApi_AdvanceClock(900);
    EXPECT_TRUE(SV_SourceLimitAllows(a, LIMIT_INFO)) << "the next second";
}

TEST_F(Handshake, PasswordComparisonTable) {
    struct Case {
        const char *a, *b;
        int equal;
    };
    // The rows cover a difference in the last byte, either text being the start of the other, and
    // bytes above 0x7f that differ in one bit. The function returns 1 for equal texts, 0
    // otherwise.
    const Case cases[] = {{"", "", 1},      {"abc", "abc", 1}, {"abc", "abd", 0},  {"abc", "ab", 0},
                          {"ab", "abc", 0}, {"", "a", 0},      {"\xff", "\xfe", 0}};
    for (const Case &c : cases) EXPECT_EQ(SV_TextsEqualFixedTime(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST_F(Handshake, TranslatedPortIsTakenOnlyFromAWholeMessageJustPastTheLastSequence) {
    // All four peers share one host address, and their packets carry client port 4321, so each
    // could be the same client behind a changed UDP port. What decides is the sequence and the
    // content.
    SvUdpPeer peer, moved, spoof, jumper;
    int challenge = Challenge(peer);
    ASSERT_EQ(Connect(peer, challenge), "connectResponse");
    sv_client_t *cl = &svs.clients[0];
    // sequence, client port 4321, then a message scrambled as the client scrambles it
    auto packet = [&](int seq, int messageAck, int commandAck = 0, int item = clc_EOF) {
        int levelId = sv.levelId;
        byte payload[64];
        msg_t m;
        MSG_InitBuffer(&m, payload, sizeof(payload));
        MSG_WriteLong(&m, levelId);
        MSG_WriteLong(&m, messageAck);
        MSG_WriteLong(&m, commandAck);
        MSG_WriteByte(&m, item);
        if (item != clc_EOF) MSG_WriteByte(&m, clc_EOF);
        // The key is made from the same levelId and messageAck that the message carries, so both
        // places must change together. The first 12 bytes stay unscrambled.
        SvTest_Scramble(payload, 12, m.size, challenge ^ levelId ^ messageAck, "");
        std::vector<uint8_t> p(6 + m.size);
        // Sequence and client port are written low byte first: 0xe1, 0x10 is 0x10e1 = 4321. The
        // message starts at offset 6.
        for (int i = 0; i < 4; i++) p[i] = (uint8_t)(seq >> (8 * i));
        p[4] = 0xe1;
        p[5] = 0x10;
        memcpy(p.data() + 6, payload, m.size);
        return p;
    };
    CoreTest_PrintLog log;
    // a jump far past the last sequence, and messages that do not read as this session's:
    // a message never sent acknowledged, a command never queued, an item that is no item
    jumper.Deliver(packet(0x40000000, 0));
    moved.Deliver(packet(1, 5));
    moved.Deliver(packet(2, 0, 3));
    moved.Deliver(packet(3, 0, 0, 0x77));
    EXPECT_EQ(cl->channel.remote.port, peer.address().port);
    EXPECT_EQ(cl->channel.incomingSeq, 0) << "a refused packet leaves the channel as it was";
    EXPECT_FALSE(log.contains("fixing up a translated port"));

    // The first message that reads as a whole one: sequence 4 is close enough to 0, where the
    // channel still stands because 1 to 3 were refused.
    moved.Deliver(packet(4, 0));
    EXPECT_EQ(cl->channel.remote.port, moved.address().port);
    EXPECT_TRUE(log.contains("SV_PacketEvent: fixing up a translated port\n"));
    // an old sequence from yet another port: refused by the channel, the port stays
    spoof.Deliver(packet(4, 0));
    EXPECT_EQ(cl->channel.remote.port, moved.address().port);
    EXPECT_TRUE(spoof.Receive(100).empty());
}

TEST_F(Handshake, ChannelPacketsWithoutASessionAreAnsweredOnlyWhereTheAddressHoldsOne) {
    SvUdpPeer stranger("127.0.0.5");
    // Sequence 1, client port 0x2010 and three bytes of body, with no four byte marker in front,
    // so it is taken for a channel packet.
    stranger.Deliver({1, 0, 0, 0, 0x10, 0x20, 5, 5, 5});
    EXPECT_TRUE(stranger.Receive(100).empty()) << "no slot at that address: no answer at all";
    SvUdpPeer player, otherPort;
    // Connects with the default client port 4321; the packet sent next has 0x2010, so it matches
    // the host address of the session but not the session.
    ASSERT_EQ(Connect(player, Challenge(player)), "connectResponse");
    // the address holds a session, with another client port: a client that lost its own
    otherPort.Deliver({1, 0, 0, 0, 0x10, 0x20, 5, 5, 5});
    EXPECT_EQ(otherPort.ReceiveText(), "disconnect");
}

}   // namespace
