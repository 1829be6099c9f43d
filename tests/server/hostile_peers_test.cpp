// A real bromak process attacked from other addresses of the loopback network (127.0.0.2
// and up: 127.0.0.1 is this host and exempt from the per-address rules): session moves
// from the player's address, floods, limits shared between addresses, unlimited answers,
// remote console guesses and one address taking every slot. After each attack the level
// still runs: the player who was there keeps getting snapshots, and a new one joins.
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"
#include "tests/support/temp_dir.h"
#include "map_writer.h"
#include "tests/server/box_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int CountOf(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Datagrams the socket receives until none came for quietMs (at most maxMs in all):
// connectionless texts without their four 0xFF bytes, channel packets as "<channel>".
std::vector<std::string> Replies(wire::UdpSocket &s, int quietMs = 300, int maxMs = 5000) {
    std::vector<std::string> out;
    std::vector<uint8_t> p;
    long long end = NowMs() + maxMs;
    while (NowMs() < end && s.receive(&p, nullptr, quietMs)) {
        bool oob = p.size() >= 4 && p[0] == 0xff && p[1] == 0xff && p[2] == 0xff && p[3] == 0xff;
        out.push_back(oob ? std::string(p.begin() + 4, p.end()) : "<channel>");
    }
    return out;
}

int CountStarting(const std::vector<std::string> &replies, const std::string &prefix) {
    int n = 0;
    for (const std::string &r : replies) n += r.compare(0, prefix.size(), prefix) == 0;
    return n;
}

std::string Ip(int c, int d) { return "127.0." + std::to_string(c) + "." + std::to_string(d); }

// Waits until a flooding thread has sent at least n datagrams, or timeoutMs pass.
bool WaitForSent(const std::atomic<int> &sent, int n, int timeoutMs) {
    long long end = NowMs() + timeoutMs;
    while (sent < n && NowMs() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return sent >= n;
}

struct HostilePeers : ::testing::Test {
    TempDir dir;
    wire::ServerProcess server;
    uint16_t port = 0;
    std::unique_ptr<wire::Client> bystander;
    int nextKport = 20000;

    void Start(std::vector<std::string> extra = {}) {
        wire::PrepareGameDirectory(dir.path(), {wire::TestModulePath(), CompanionPath()});
        std::vector<uint8_t> map = BoxMap();
        dir.write("basevz/maps/box.bsp", std::string(map.begin(), map.end()));
        std::vector<std::string> a = wire::DedicatedArgs(dir.path(), wire::FreeUdpPort(), "box");
        std::vector<std::string> settings = {"+set", "sv_pure", "0", "+set", "sv_master1", "", "+set",
                                             "sv_maxclients", "8"};
        a.insert(a.begin(), settings.begin(), settings.end());
        a.insert(a.begin(), extra.begin(), extra.end());
        ASSERT_TRUE(server.start(dir.path(), a));
        port = server.boundPort(10000);
        ASSERT_NE(port, 0) << server.output();
        ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 10000)) << server.output();
        bystander = std::make_unique<wire::Client>(port, nextKport++);
        ASSERT_TRUE(bystander->handshake(wire::Client::DefaultUserinfo("bystander")).accepted) << server.output();
        ASSERT_TRUE(bystander->enterGame(5000)) << server.output();
    }

    // The server has read everything sent before: its answer to a request that passes
    // every limit comes after them. A flood can fill the server's receive buffer, so
    // the request is sent again (each time from a fresh address) until one is answered.
    void Sync() {
        for (int i = 0; i < 20; i++) {
            wire::Client marker(port, 0, Ip(0, 230 + i));
            if (marker.getChallenge(250) != -1) return;
        }
        FAIL() << "the server answers no quiet address\n" << server.output();
    }

    // The level still runs: the bystander keeps getting snapshots and a new player joins.
    void StillServing() {
        EXPECT_TRUE(server.running());
        ASSERT_TRUE(bystander->waitForSnapshots(10, 5000)) << server.output();
        wire::Client late(port, nextKport++, Ip(0, 200));
        ASSERT_TRUE(late.handshake(wire::Client::DefaultUserinfo("late")).accepted) << server.output();
        ASSERT_TRUE(late.enterGame(5000)) << server.output();
        ASSERT_TRUE(late.waitForSnapshots(5, 5000));
        late.disconnect();
    }

    void TearDown() override { server.stop(); }
};

std::vector<uint8_t> ChannelPacket(int sequence, int kport, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> p(6 + payload.size());
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(sequence >> (8 * i));
    p[4] = (uint8_t)kport;
    p[5] = (uint8_t)(kport >> 8);
    std::copy(payload.begin(), payload.end(), p.begin() + 6);
    return p;
}

TEST_F(HostilePeers, ASessionMovesOnlyForItsOwnNextPacketsNotForJumpsFromItsAddress) {
    ASSERT_NO_FATAL_FAILURE(Start());
    wire::Client victim(port, 0x4444, "127.0.0.2");
    ASSERT_TRUE(victim.handshake(wire::Client::DefaultUserinfo("victim")).accepted) << server.output();
    ASSERT_TRUE(victim.enterGame(5000)) << server.output();

    // Someone else at the player's address, on another port, with huge sequence numbers.
    wire::UdpSocket attacker(0, "127.0.0.2");
    for (int k = 0; k < 256; k++) {
        std::vector<uint8_t> payload(24);
        for (size_t i = 0; i < payload.size(); i++) payload[i] = (uint8_t)(k * 7 + i * 13);
        attacker.sendTo(port, ChannelPacket(0x40000000 + k, 0x4444, payload));
    }
    size_t mark = server.outputSize();
    ASSERT_TRUE(victim.waitForSnapshots(20, 5000)) << "the session stayed with the player\n" << server.output();
    EXPECT_EQ(server.output().find("fixing up a translated port", mark), std::string::npos);
    EXPECT_EQ(CountStarting(Replies(attacker, 200, 1000), "<channel>"), 0) << "nothing of the session went to the attacker";

    // The player's own next packets from a new port (a router remapped it) move it.
    victim.socket().rebind();
    ASSERT_TRUE(victim.waitForSnapshots(10, 5000)) << server.output();
    EXPECT_TRUE(server.waitForOutput("SV_PacketEvent: fixing up a translated port", 2000, mark)) << server.output();
    ASSERT_NO_FATAL_FAILURE(StillServing());
}

TEST_F(HostilePeers, FloodsOfConnectsAndJunkCostNoDecompressionAndGetNoAnswers) {
    ASSERT_NO_FATAL_FAILURE(Start({"+set", "developer", "1"}));
    wire::UdpSocket attacker(0, "127.0.0.3");
    std::string filler;
    for (int i = 0; filler.size() < 1300; i++) filler += "\\k" + std::to_string(i) + "\\" + std::to_string(i * 7919);
    std::vector<uint8_t> connect = wire::CompressedOutOfBandPacket("connect \"" + filler + "\"");
    ASSERT_LE(connect.size(), 1400u);
    long long start = NowMs();
    for (int i = 0; i < 500; i++) {
        attacker.sendTo(port, connect);
        std::vector<uint8_t> junk(6 + (i * 37) % 200);
        for (size_t k = 0; k < junk.size(); k++) junk[k] = (uint8_t)(i * 131 + k * 29 + 1);
        attacker.sendTo(port, junk);
    }
    ASSERT_NO_FATAL_FAILURE(Sync());
    std::vector<std::string> replies = Replies(attacker);
    EXPECT_EQ(CountStarting(replies, "disconnect"), 0) << "channel packets without a session get no answer";
    EXPECT_LE((int)replies.size(), 4 * (1 + (int)((NowMs() - start) / 1000)))
        << "a few refusals a second, not one for every request";
    // Without a challenge given to it, no connect from the address was decompressed and read.
    EXPECT_EQ(CountOf(server.output(), "SV packet 127.0.0.3"), 0);

    // With a challenge, the address's connects are decompressed at its rate, no faster.
    wire::Client holder(port, 0, "127.0.0.4");
    ASSERT_NE(holder.getChallenge(), -1);
    start = NowMs();
    for (int i = 0; i < 500; i++) holder.socket().sendTo(port, connect);
    ASSERT_NO_FATAL_FAILURE(Sync());
    int seconds = 1 + (int)((NowMs() - start) / 1000);
    int read = CountOf(server.output(), "SV packet 127.0.0.4:" + std::to_string(holder.socket().port()) + " : connect");
    EXPECT_GE(read, 1);
    EXPECT_LE(read, 4 * seconds);
    ASSERT_NO_FATAL_FAILURE(StillServing());
}

TEST_F(HostilePeers, AddressesThatShareAHashBucketStillHaveLimitsOfTheirOwn) {
    ASSERT_NO_FATAL_FAILURE(Start({"+set", "developer", "1"}));
    // In a table of 1024 buckets hashed by address these two share one, and each would
    // take it over from the other with a fresh count.
    wire::UdpSocket a(0, "127.0.0.2"), b(0, "127.0.1.34");
    long long start = NowMs();
    for (int i = 0; i < 20; i++) {
        a.sendTo(port, wire::OutOfBandPacket("getstatus"));
        b.sendTo(port, wire::OutOfBandPacket("getstatus"));
    }
    for (int i = 0; i < 50; i++) {
        a.sendTo(port, wire::OutOfBandPacket("getchallenge"));
        b.sendTo(port, wire::OutOfBandPacket("getchallenge"));
    }
    ASSERT_NO_FATAL_FAILURE(Sync());
    int seconds = 1 + (int)((NowMs() - start) / 1000);
    for (wire::UdpSocket *s : {&a, &b}) {
        std::vector<std::string> replies = Replies(*s);
        EXPECT_LE(CountStarting(replies, "statusResponse"), 1 * seconds);
        EXPECT_LE(CountStarting(replies, "challengeResponse"), 4 * seconds);
        EXPECT_GE(CountStarting(replies, "challengeResponse"), 1);
    }
    ASSERT_NO_FATAL_FAILURE(StillServing());
}

TEST_F(HostilePeers, AChallengeFloodFromManyAddressesLeavesRoomForNewPlayers) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        std::vector<std::unique_ptr<wire::UdpSocket>> sources;
        for (int d = 1; d <= 120; d++) sources.push_back(std::make_unique<wire::UdpSocket>(0, Ip(2, d)));
        std::vector<uint8_t> request = wire::OutOfBandPacket("getchallenge");
        long long end = NowMs() + 8000;
        for (; !stop && sent < 60000 && NowMs() < end; sent++) {
            sources[sent % sources.size()]->sendTo(port, request);
            // paced so that the flood lasts while the players join
            if (sent % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // the flood is under way: each source has asked many times
    EXPECT_TRUE(WaitForSent(sent, 10000, 20000)) << sent.load();
    int joined = 0;
    for (int i = 0; i < 3; i++) {
        // a player asks again when no answer came, as a client does
        wire::Client player(port, 0, Ip(0, 20 + i));
        bool accepted = false;
        for (int attempt = 0; attempt < 3 && !accepted; attempt++)
            accepted = player.handshake(wire::Client::DefaultUserinfo("new" + std::to_string(i)), 1500).accepted;
        joined += accepted;
    }
    stop = true;
    flood.join();
    EXPECT_EQ(joined, 3) << server.output().substr(server.output().size() > 2000 ? server.output().size() - 2000 : 0);
    ASSERT_NO_FATAL_FAILURE(StillServing());
}

TEST_F(HostilePeers, TheOperatorsRemoteConsoleIsAnsweredDuringAFloodOfWrongPasswords) {
    ASSERT_NO_FATAL_FAILURE(Start({"+set", "rconPassword", "sesame"}));
    std::atomic<bool> stop{false}, ranOut{false};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        // in turns from two addresses that share the operator's bucket in a table of 1024
        // buckets hashed by address, until the operator is done
        std::vector<std::unique_ptr<wire::UdpSocket>> sources;
        sources.push_back(std::make_unique<wire::UdpSocket>(0, "127.0.1.36"));
        sources.push_back(std::make_unique<wire::UdpSocket>(0, "127.0.2.68"));
        std::vector<uint8_t> guess = wire::OutOfBandPacket("rcon wrong status");
        long long end = NowMs() + 30000;
        for (; !stop; sent++) {
            if (NowMs() >= end) {
                ranOut = true;
                break;
            }
            sources[sent % sources.size()]->sendTo(port, guess);
            // paced as a flood from two hosts, not to wait for anything
            if (sent % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // the guesses already fill the shared bucket
    EXPECT_TRUE(WaitForSent(sent, 5000, 20000)) << sent.load();
    wire::Client op(port, 0, "127.0.0.4");
    int answered = 0;
    for (int i = 0; i < 5; i++) {
        // the operator types a command again when no answer came: the flood can fill the
        // server's receive buffer, and a request that waited there can reach the server
        // within half a second of the next one
        const std::string text = "operator" + std::to_string(i);
        bool ok = false;
        for (int attempt = 0; attempt < 3 && !ok; attempt++)
            ok = op.rcon("sesame", "echo " + text, 600).find(text) != std::string::npos;
        answered += ok;
    }
    stop = true;
    flood.join();
    EXPECT_EQ(answered, 5);
    EXPECT_FALSE(ranOut) << "the flood ended before the operator's last answer";
    ASSERT_NO_FATAL_FAILURE(StillServing());
}

TEST_F(HostilePeers, EveryConnectionlessAnswerIsLimitedPerAddressAndOverall) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // One address: bare connects (the protocol notice), connects with a wrong challenge
    // and with an old protocol.
    wire::Client one(port, 0, "127.0.0.6");
    int challenge = one.getChallenge();
    ASSERT_NE(challenge, -1);
    long long start = NowMs();
    std::string wrong = "\\name\\x\\protocol\\68\\kport\\1\\challenge\\" + std::to_string(challenge + 1);
    std::string old = "\\name\\x\\protocol\\67\\kport\\1\\challenge\\" + std::to_string(challenge);
    for (int i = 0; i < 100; i++) {
        one.socket().sendTo(port, wire::OutOfBandPacket("connect"));
        one.sendConnect(wrong);
        one.sendConnect(old);
    }
    ASSERT_NO_FATAL_FAILURE(Sync());
    int seconds = 1 + (int)((NowMs() - start) / 1000);
    std::vector<std::string> replies = Replies(one.socket());
    EXPECT_GE((int)replies.size(), 1);
    EXPECT_LE((int)replies.size(), 4 * seconds) << "connect answers at the per-address rate";

    // Many addresses at once: the overall budget holds below the sum of theirs.
    std::vector<std::unique_ptr<wire::UdpSocket>> sources;
    for (int d = 1; d <= 60; d++) sources.push_back(std::make_unique<wire::UdpSocket>(0, Ip(4, d)));
    start = NowMs();
    for (int round = 0; round < 10; round++)
        for (auto &s : sources) s->sendTo(port, wire::OutOfBandPacket("connect"));
    ASSERT_NO_FATAL_FAILURE(Sync());
    long long spent = NowMs() - start;
    int total = 0;
    for (auto &s : sources) {
        int n = (int)Replies(*s, 50, 1000).size();
        EXPECT_LE(n, 4 * (1 + (int)(spent / 1000)));
        total += n;
    }
    // 200 connect answers a second overall, counted in tenths of a second
    EXPECT_LE(total, 20 * (1 + (int)(spent / 100))) << "in " << spent << " ms";
    EXPECT_LT(total, 600);
    ASSERT_NO_FATAL_FAILURE(StillServing());
}

TEST_F(HostilePeers, RefusedRemoteConsoleAttemptsAreReportedOnceWithoutTheirWords) {
    ASSERT_NO_FATAL_FAILURE(Start({"+set", "rconPassword", "open sesame"}));
    wire::Client op(port, 0, "127.0.0.9");
    ASSERT_NE(op.rcon("\"open sesame\"", "echo ready", 300).find("ready"), std::string::npos)
        << "a quoted password with its blank runs" << server.output();
    size_t mark = server.outputSize();
    wire::UdpSocket guesser(0, "127.0.0.7");
    for (int i = 0; i < 40; i++) guesser.sendTo(port, wire::OutOfBandPacket("rcon open sesame status"));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_GE(CountStarting(Replies(guesser), "print\nBad rconpassword."), 1);
    std::string log = server.output().substr(mark);
    EXPECT_EQ(log.find("sesame"), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "Bad rcon from 127.0.0.7"), 1) << log;
    EXPECT_NE(log.find("Bad rcon from 127.0.0.7:" + std::to_string(guesser.port()) + ": 1 refused\n"),
              std::string::npos)
        << log;
    ASSERT_NO_FATAL_FAILURE(StillServing());
}

TEST_F(HostilePeers, OneAddressHoldsAtMostThreeSlotsThisHostAny) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<std::unique_ptr<wire::Client>> taken;
    for (int i = 0; i < 3; i++) {
        taken.push_back(std::make_unique<wire::Client>(port, 30000 + i, "127.0.0.8"));
        wire::ConnectResult r = taken.back()->handshake(wire::Client::DefaultUserinfo("grab" + std::to_string(i)));
        ASSERT_TRUE(r.accepted) << r.reply << server.output();
    }
    wire::Client fourth(port, 30003, "127.0.0.8");
    wire::ConnectResult r = fourth.handshake(wire::Client::DefaultUserinfo("grab3"));
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.reply, "Too many connections from your address.\n");
    // This host is exempt: with the bystander it holds a fourth slot and more.
    wire::Client local1(port, 30010), local2(port, 30011), local3(port, 30012);
    EXPECT_TRUE(local1.handshake(wire::Client::DefaultUserinfo("local1")).accepted);
    EXPECT_TRUE(local2.handshake(wire::Client::DefaultUserinfo("local2")).accepted);
    EXPECT_TRUE(local3.handshake(wire::Client::DefaultUserinfo("local3")).accepted) << server.output();
    local3.disconnect();
    ASSERT_NO_FATAL_FAILURE(StillServing());
}

}   // namespace
