// A client bromak process against a server of the test's own on 127.0.0.1 that plays
// foul: a second socket on the server's machine answers the handshake and sends text,
// and the game state acknowledges commands never sent and floods the system info. Also
// console text of the kind a downloaded module can send, aimed at the libraries loaded.
#include "tests/client/client_harness.h"
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Packet = std::vector<uint8_t>;

bool IsOutOfBand(const Packet &p) { return p.size() >= 4 && p[0] == 0xff && p[1] == 0xff && p[2] == 0xff && p[3] == 0xff; }
std::string OutOfBandText(const Packet &p) { return std::string(p.begin() + 4, p.end()); }

struct ClientCommand {
    int sequence;
    std::string text;
};

// The reliable commands in a client's sequenced packet, read as a server reads them.
std::vector<ClientCommand> ClientCommandsWithSequences(Packet p, int challenge) {
    wire::Message m(p.data(), (int)p.size());
    m.raw = true;
    m.readBits(32);   // sequence
    m.readBits(16);   // port
    m.raw = false;
    wire::Message peek = m;
    int serverId = peek.readBits(32);
    int messageAck = peek.readBits(32);
    peek.readBits(32);   // the command acknowledgement: the test's server sends none
    wire::ScrambleBytes(m.bytes(), m.readpos + 12, m.size, challenge ^ serverId ^ messageAck, "");
    m.readBits(32);
    m.readBits(32);
    m.readBits(32);
    std::vector<ClientCommand> commands;
    while (!m.pastEnd() && m.readByte() == 4) {
        int sequence = m.readLong();
        commands.push_back({sequence, m.readString()});
    }
    return commands;
}

std::vector<std::string> ClientCommands(const Packet &p, int challenge) {
    std::vector<std::string> texts;
    for (const ClientCommand &c : ClientCommandsWithSequences(p, challenge)) texts.push_back(c.text);
    return texts;
}

class HostileServer : public ::testing::Test {
protected:
    static constexpr int kChallenge = 222;
    TempDir dir;
    XDisplay display;
    wire::ServerProcess client;
    wire::UdpSocket server;   // the address the client connects to
    wire::UdpSocket other;    // another program on the server's machine
    uint16_t clientPort = 0;

    virtual const char *AllowDownload() const { return "0"; }

    void SetUp() override {
        if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(display.Start());
        wire::PrepareGameDirectory(dir.path(), {});
        ClientTest_InstallUIModule(dir.path());
        const std::string root = dir.path();
        ASSERT_TRUE(client.start(root, {"+set", "fs_basepath", root, "+set", "fs_homepath", root, "+set", "vm_ui", "0",
                                        "+set", "vm_cgame", "0", "+set", "r_fullscreen", "0", "+set",
                                        "com_blindlyLoadDLLs", "1", "+set", "cl_allowDownload", AllowDownload(), "+set",
                                        "net_ip", "127.0.0.1", "+set", "net_port", std::to_string(wire::FreeUdpPort()),
                                        "+connect", "127.0.0.1:" + std::to_string(server.port())}));
        Packet p;
        ASSERT_TRUE(Await(server, &p, 20000, [](const Packet &q) {
            return IsOutOfBand(q) && OutOfBandText(q) == "getchallenge";
        })) << client.output();
    }
    void TearDown() override {
        if (client.running()) client.stop();
    }

    // Receives on s until a datagram from the client satisfies want.
    bool Await(wire::UdpSocket &s, Packet *out, int timeoutMs, const std::function<bool(const Packet &)> &want) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            uint16_t from = 0;
            if (!s.receive(out, &from, 50)) continue;
            if (&s == &server) clientPort = from;
            if (want(*out)) return true;
        }
        return false;
    }
    // Everything the other socket has been sent so far (it never answers the client, so
    // whatever reached it was meant for the server).
    std::vector<Packet> OtherReceived() {
        std::vector<Packet> got;
        Packet p;
        uint16_t from;
        while (other.receive(&p, &from, 0)) got.push_back(p);
        return got;
    }
    void ToClient(wire::UdpSocket &s, const std::string &text) { s.sendTo(clientPort, wire::OutOfBandPacket(text)); }

    // One server message (its acknowledgement of the client's commands first) on the
    // channel: scrambled with the acknowledged command's text, cut into fragments of 1300
    // bytes when it does not fit one packet.
    void SendMessage(wire::Message &out, const std::string &acknowledgedText) {
        out.writeByte(8);
        int seq = outgoing++;
        wire::ScrambleBytes(out.bytes(), 4, out.size, kChallenge ^ (seq & 0xff), acknowledgedText);
        auto header = [](Packet *p, uint32_t value, int bytes) {
            for (int i = 0; i < bytes; i++) p->push_back((uint8_t)(value >> (8 * i)));
        };
        if (out.size < 1300) {
            Packet whole;
            header(&whole, (uint32_t)seq, 4);
            whole.insert(whole.end(), out.bytes(), out.bytes() + out.size);
            server.sendTo(clientPort, whole);
            return;
        }
        for (int start = 0;; start += 1300) {
            int n = std::min(1300, out.size - start);
            Packet fragment;
            header(&fragment, (uint32_t)seq | 0x80000000u, 4);
            header(&fragment, (uint32_t)start, 2);
            header(&fragment, (uint32_t)n, 2);
            fragment.insert(fragment.end(), out.bytes() + start, out.bytes() + start + n);
            server.sendTo(clientPort, fragment);
            if (n < 1300) break;
        }
    }
    int outgoing = 1;

    // The handshake played fairly from the server's address; true once the channel is open.
    bool Connect() {
        ToClient(server, "challengeResponse " + std::to_string(kChallenge));
        Packet p;
        if (!Await(server, &p, 10000, [](const Packet &q) {
                return IsOutOfBand(q) && OutOfBandText(q).compare(0, 8, "connect ") == 0;
            }))
            return false;
        ToClient(server, "connectResponse");
        return Await(server, &p, 10000, [](const Packet &q) { return !IsOutOfBand(q); });
    }
};

TEST_F(HostileServer, HandshakeAndTextAreTakenOnlyFromTheServersWholeAddress) {
    // A challenge from the other port first: the connect request must still go to the server
    // with the server's challenge.
    ToClient(other, "challengeResponse 111");
    ToClient(server, "challengeResponse " + std::to_string(kChallenge));
    Packet p;
    ASSERT_TRUE(Await(server, &p, 10000, [](const Packet &q) {
        return IsOutOfBand(q) && OutOfBandText(q).compare(0, 8, "connect ") == 0;
    })) << client.output();
    Packet tail = wire::HuffmanDecompress(Packet(p.begin() + 12, p.end()));
    EXPECT_NE(std::string(tail.begin(), tail.end()).find("\\challenge\\222"), std::string::npos);

    // A connect answer from the other port opens nothing: the channel opens with the server's.
    ToClient(other, "connectResponse");
    ToClient(server, "connectResponse");
    ASSERT_TRUE(Await(server, &p, 10000, [](const Packet &q) { return !IsOutOfBand(q); })) << client.output();

    // Connected: text from the other port is neither shown nor echoed.
    size_t mark = client.outputSize();
    ToClient(other, "print\nspoofed text\n");
    ToClient(other, "echo reflected");
    ToClient(server, "echo answered");
    ToClient(server, "print\nserver text\n");
    ASSERT_TRUE(Await(server, &p, 10000, [](const Packet &q) {
        return IsOutOfBand(q) && OutOfBandText(q) == "answered";
    })) << client.output();
    ASSERT_TRUE(client.waitForOutput("server text", 10000, mark)) << client.output();
    EXPECT_EQ(client.output().find("spoofed text"), std::string::npos) << client.output();
    EXPECT_TRUE(OtherReceived().empty());
}

TEST_F(HostileServer, AGameStateAheadOfTheCommandsAndFullOfVariablesEndsInADropThatSaysDisconnect) {
    ASSERT_TRUE(Connect()) << client.output();

    // The system info: 1100 names the client never registered, and the native-library switch.
    std::string info = "\\com_blindlyLoadDLLs\\0";
    const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 1100; i++) {
        info += "\\q";
        info += digits[i / 36 % 36];
        info += digits[i % 36];
        info += "\\1";
    }
    ASSERT_LT(info.size(), 8192u);
    wire::Message out;
    out.writeLong(0x7FFFFFF0);   // acknowledges commands the client never sent
    out.writeByte(2);
    out.writeLong(0);
    out.writeByte(3);
    out.writeShort(0);
    out.writeBigString("\\mapname\\nomap\\sv_hostname\\hostile");
    out.writeByte(3);
    out.writeShort(1);
    out.writeBigString(info);
    out.writeByte(8);
    out.writeLong(0);   // client number
    out.writeLong(0);   // checksum feed
    SendMessage(out, "");

    // The level cannot load (no client game module): a drop, whose packets carry the
    // client's "disconnect" although the server claimed to have everything.
    Packet p;
    bool saidDisconnect = Await(server, &p, 20000, [](const Packet &q) {
        if (IsOutOfBand(q)) return false;
        for (const std::string &c : ClientCommands(q, kChallenge))
            if (c == "disconnect") return true;
        return false;
    });
    EXPECT_TRUE(saidDisconnect) << client.output();
    ASSERT_TRUE(client.waitForOutput("VM_Create on cgame failed", 10000)) << client.output();

    // The program goes on, and the server set neither the switch nor more than its share.
    size_t mark = client.outputSize();
    client.command("com_blindlyLoadDLLs");
    ASSERT_TRUE(client.waitForOutput("\"com_blindlyLoadDLLs\" is:\"1\"", 10000, mark)) << client.output();
    mark = client.outputSize();
    client.command("cvarlist q*");
    ASSERT_TRUE(client.waitForOutput("cvar indexes", 10000, mark)) << client.output();
    std::string list = client.output().substr(mark);
    size_t shown = 0;
    for (size_t at = list.find(" q"); at != std::string::npos; at = list.find(" q", at + 1))
        shown += list.compare(at + 4, 5, " \"1\"\n") == 0;   // a listed variable, not the typed line
    EXPECT_EQ(shown, 64u) << list.substr(0, 3000);
    EXPECT_EQ(client.output().find("MAX_CVARS"), std::string::npos) << client.output();
    EXPECT_EQ(client.stop(), 0) << client.output();
}

TEST_F(HostileServer, ConsoleTextCannotChooseTheGLLibraryOfAVideoRestart) {
    ASSERT_TRUE(client.waitForOutput("GL_VENDOR", 20000)) << client.output();
    dir.write("evil/libGL.so.1", "not a library");
    size_t mark = client.outputSize();
    client.command("setenv SDL_OPENGL_LIBRARY " + dir.path() + "/evil/libGL.so.1");
    client.command("setenv LD_LIBRARY_PATH " + dir.path() + "/evil");
    client.command("vid_restart");
    ASSERT_TRUE(client.waitForOutput("GL_VENDOR", 20000, mark)) << client.output().substr(mark);
    std::string after = client.output().substr(mark);
    EXPECT_NE(after.find("setenv: SDL_OPENGL_LIBRARY chooses libraries to load; not set"), std::string::npos) << after;
    EXPECT_NE(after.find("setenv: LD_LIBRARY_PATH chooses libraries to load; not set"), std::string::npos) << after;
    EXPECT_EQ(after.find("Failed loading"), std::string::npos) << after;
    EXPECT_EQ(client.stop(), 0) << after;
}

class HostileDownloadServer : public HostileServer {
protected:
    const char *AllowDownload() const override { return "1"; }
};

TEST_F(HostileDownloadServer, ADownloadLongerThanItsAnnouncedSizeStopsThere) {
    ASSERT_TRUE(Connect()) << client.output();
    wire::Message gamestate;
    gamestate.writeLong(0);
    gamestate.writeByte(2);
    gamestate.writeLong(0);
    gamestate.writeByte(3);
    gamestate.writeShort(0);
    gamestate.writeBigString("\\mapname\\nomap");
    gamestate.writeByte(3);
    gamestate.writeShort(1);
    gamestate.writeBigString("\\sv_serverid\\777\\sv_referencedPaks\\12345 \\sv_referencedPakNames\\basevz/big");
    gamestate.writeByte(8);
    gamestate.writeLong(0);
    gamestate.writeLong(0);
    SendMessage(gamestate, "");

    // 1000 bytes announced, twenty blocks of 10000 sent, each when the last is acknowledged.
    const int kBlock = 10000, kBlocks = 20;
    std::vector<uint8_t> data(kBlock * kBlocks);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + i / 251);
    std::map<int, std::string> commands;
    int nextBlock = 0;
    bool done = false;
    auto sendBlock = [&](int block) {
        int highest = commands.rbegin()->first;
        wire::Message out;
        out.writeLong(highest);
        out.writeByte(6);
        out.writeShort(block);
        if (block == 0) out.writeLong(1000);
        int n = block < kBlocks ? kBlock : 0;
        out.writeShort(n);
        if (n) out.writeData(data.data() + block * kBlock, n);
        SendMessage(out, commands[highest]);
    };
    Packet p;
    Await(server, &p, 30000, [&](const Packet &q) {
        if (IsOutOfBand(q)) return false;
        for (const ClientCommand &c : ClientCommandsWithSequences(q, kChallenge)) {
            if (commands.count(c.sequence)) continue;
            commands[c.sequence] = c.text;
            if (c.text == "download basevz/big.pkx" || c.text == "nextdl " + std::to_string(nextBlock - 1)) {
                if (nextBlock <= kBlocks) sendBlock(nextBlock++);
            }
            if (c.text == "donedl") done = true;
        }
        return done;
    });
    ASSERT_TRUE(done) << nextBlock << " blocks sent\n" << client.output();
    EXPECT_EQ(nextBlock, kBlocks + 1);
    std::string written = dir.read("basevz/big.pkx");
    EXPECT_EQ(written.size(), 1000u);
    EXPECT_TRUE(written == std::string(data.begin(), data.begin() + 1000));   // the announced bytes, in order
    EXPECT_FALSE(dir.exists("basevz/big.pkx.tmp"));
}

TEST_F(HostileServer, ADemoOfDownloadBlocksQueuesNothingForAServer) {
    // Eighty records, each a download block nobody asked for.
    std::string demo;
    for (int i = 0; i < 80; i++) {
        wire::Message m;
        m.writeLong(0);
        m.writeByte(6);
        m.writeShort(0);
        m.writeLong(4);
        m.writeShort(4);
        m.writeData("data", 4);
        m.writeByte(8);
        int32_t header[2] = {i + 1, m.size};
        demo.append((const char *)header, sizeof(header));
        demo.append((const char *)m.bytes(), m.size);
    }
    dir.write("basevz/demos/blocks.dm_68", demo);
    size_t mark = client.outputSize();
    client.command("demo blocks");
    client.command("echo after the demo");
    ASSERT_TRUE(client.waitForOutput("\nafter the demo", 20000, mark)) << client.output().substr(mark);
    std::string after = client.output().substr(mark);
    EXPECT_NE(after.find("Server sending download, but no download was requested"), std::string::npos) << after;
    EXPECT_EQ(after.find("Client command overflow"), std::string::npos) << after;
    EXPECT_EQ(client.stop(), 0) << after;
}

}   // namespace
