// The server's test peers without a server: the master listener, the bromak process
// runner, and the wire client against a scripted server on 127.0.0.1 that frames, keys
// and scrambles its side as the server's rules say.
#include "tests/server/wire/master_listener.h"
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string.h>
#include <sys/stat.h>
#include <thread>

using wire::Message;

namespace {

// An empty file counts as missing.
bool FileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::vector<uint8_t> Text(const std::string &s) { return wire::OutOfBandPacket(s); }

// The server's reading of a keyed user command.
void ReadUsercmd(Message &m, int key, const user_cmd_t &from, user_cmd_t *to) {
    *to = from;
    // The first bit picks the form of the time: set, an 8-bit step from the previous command;
    // clear, the full 32 bits.
    to->time = m.readBits(1) ? from.time + m.readBits(8) : m.readBits(32);
    // A clear bit here means that nothing but the time changed, so the other fields keep the
    // values copied from the previous command.
    if (!m.readBits(1)) return;
    // The key takes in the decoded time, so the time has to be read first. The fields below are
    // then XORed with as many low key bits as they are wide.
    int k = key ^ to->time;
    if (m.readBits(1)) to->angles[0] = m.readBits(16) ^ (k & 0xffff);
    if (m.readBits(1)) to->angles[1] = m.readBits(16) ^ (k & 0xffff);
    if (m.readBits(1)) to->angles[2] = m.readBits(16) ^ (k & 0xffff);
    // The cast brings the sign back: a move of -50 is 206 as a byte and becomes -50 again.
    if (m.readBits(1)) to->forwardMove = (signed char)(m.readBits(8) ^ (k & 0xff));
    if (m.readBits(1)) to->rightMove = (signed char)(m.readBits(8) ^ (k & 0xff));
    if (m.readBits(1)) to->upMove = (signed char)(m.readBits(8) ^ (k & 0xff));
    if (m.readBits(1)) to->buttons = m.readBits(16) ^ (k & 0xffff);
    if (m.readBits(1)) to->weapon = (unsigned char)(m.readBits(8) ^ (k & 0xff));
}

// What the client's text becomes on the server's side of the wire.
std::string AsRead(const std::string &s) {
    // Writing and reading back applies both mappings: '%' and bytes of 128 and up turn into '.',
    // and 1024 or more characters turn into nothing.
    Message m;
    m.writeString(s);
    Message r(m.bytes(), m.size);
    return r.readString();
}

// What the server understood of one sequenced packet, kept for the tests to inspect. moveOp stays
// 0 when the packet held no moves; commands also lists repeats that were not acted on.
struct ClientPacket {
    int kport = 0;
    int serverId = 0, messageAck = 0, commandAck = 0;
    std::vector<std::pair<int, std::string>> commands;
    int moveOp = 0;
    std::vector<user_cmd_t> cmds;
};

// One client's worth of a server, run on its own thread.
class ScriptedServer {
public:
    static constexpr int kChallenge = 0x1357;
    static constexpr int kFeed = 0x2468ace;
    static constexpr int kServerId = 777;

    // The thread starts inside the constructor and uses the other members at once, which works
    // because thread_ is declared last and so is constructed last.
    ScriptedServer() : thread_([this] { loop(); }) {}
    ~ScriptedServer() {
        // The loop sees the flag after its current receive, which waits 20 ms at most. The join
        // must finish before the members the thread uses are destroyed.
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return socket_.port(); }

    // The text only enters the ring here; it travels with the reply to the client's next sequenced
    // packet.
    void queueCommand(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        commandSeq_++;
        ring_[commandSeq_ & 63] = text;
    }
    std::vector<ClientPacket> packets() {
        // The caller gets a copy made under the lock, so it can walk the list while the thread
        // goes on adding packets.
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }
    std::string connectText() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connectText_;
    }
    std::vector<uint8_t> rawConnect() {
        std::lock_guard<std::mutex> lock(mutex_);
        return rawConnect_;
    }
    int kport() {
        std::lock_guard<std::mutex> lock(mutex_);
        return kport_;
    }
    std::vector<uint8_t> download;   // set before the client asks

private:
    // The contents of one snapshot, kept as a possible base for later deltas.
    struct Frame {
        player_state_t ps{};
        std::vector<entity_state_t> entities;
    };

    void loop() {
        while (!stop_) {
            std::vector<uint8_t> p;
            uint16_t from;
            // The short wait lets the loop look at stop_ regularly. The lock is taken after it, so
            // the tests' getters are not held up while the socket is idle.
            if (!socket_.receive(&p, &from, 20)) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            client_ = from;
            // Four 0xff bytes mark a packet outside the channel; in a sequenced packet the same
            // place holds the sequence number.
            if (p.size() >= 4 && p[0] == 0xff && p[1] == 0xff && p[2] == 0xff && p[3] == 0xff)
                outOfBand(p);
            else
                sequenced(p);
        }
    }

    void outOfBand(const std::vector<uint8_t> &p) {
        std::string text(p.begin() + 4, p.end());
        if (text == "getchallenge") {
            socket_.sendTo(client_, Text("challengeResponse " + std::to_string(kChallenge)));
        } else if (text.compare(0, 7, "connect") == 0) {
            rawConnect_ = p;
            // The first 12 bytes, the marker and "connect ", are plain; the compressed part starts
            // after them and is joined to the plain text again for the tests.
            std::vector<uint8_t> tail = wire::HuffmanDecompress(std::vector<uint8_t>(p.begin() + 12, p.end()));
            connectText_ = std::string(p.begin() + 4, p.begin() + 12) + std::string(tail.begin(), tail.end());
            // Skips the 9 characters of connect, the blank and the opening quote to reach the
            // userinfo.
            kport_ = atoi(wire::InfoValue(connectText_.substr(9), "kport").c_str());
            socket_.sendTo(client_, Text("connectResponse"));
        } else if (text.compare(0, 9, "getstatus") == 0) {
            socket_.sendTo(client_, Text("statusResponse\n\\sv_hostname\\scripted\\challenge\\" + text.substr(10) +
                                         "\n3 40 \"alice\"\n0 999 \"bob\"\n"));
        } else if (text.compare(0, 7, "getinfo") == 0) {
            socket_.sendTo(client_, Text("infoResponse\n\\protocol\\68\\clients\\2"));
        } else if (text.compare(0, 4, "rcon") == 0) {
            // The answer is split over two packets, so the client has to collect both and strip
            // the print line from each.
            socket_.sendTo(client_, Text("print\nfirst piece "));
            socket_.sendTo(client_, Text("print\nsecond piece"));
        }
    }

    void sequenced(const std::vector<uint8_t> &p) {
        // The header is raw: 4 bytes of sequence and 2 of kport. Raw reads move bitpos as well, so
        // after these 48 bits the bit stream starts right at byte 6.
        Message m(p.data(), (int)p.size());
        m.raw = true;
        int seq = m.readBits(32);
        int kport = m.readBits(16);
        // Repeated and late packets are dropped whole, before they can touch any state.
        if (seq <= incoming_) return;
        incoming_ = seq;
        // Unscramble from the header's end + 12 with the three words read first.
        m.raw = false;
        // The scramble key needs words from inside the message, so they are read from a copy. The
        // original keeps its position at the end of the header, which the scramble offset is
        // counted from, and reads the same words again afterwards.
        Message peek = m;
        ClientPacket cp;
        cp.kport = kport;
        cp.serverId = peek.readBits(32);
        cp.messageAck = peek.readBits(32);
        cp.commandAck = peek.readBits(32);
        const std::string &text = ring_[cp.commandAck & 63];
        // The same ScrambleBytes serves both directions: send uses it to scramble, this call to
        // undo the client's scrambling. The text is the server command that the client last
        // acknowledged.
        wire::ScrambleBytes(m.bytes(), m.readpos + 12, m.size, kChallenge ^ cp.serverId ^ cp.messageAck, text);
        m.readBits(32);
        m.readBits(32);
        m.readBits(32);
        commandAck_ = cp.commandAck;
        for (;;) {
            // Whatever is not a command or a move ends the message, including the -1 that readByte
            // gives past the end.
            int op = m.readByte();
            if (op == 4) {
                int s = m.readLong();
                std::string t = m.readString();
                cp.commands.push_back({s, t});
                // Only the direct successor of the last command is carried out. With clientCmdSeq_
                // at 1, a repeated command 1 is recorded in the packet but not run again, and
                // command 2 runs.
                if (s == clientCmdSeq_ + 1) {
                    clientCmdSeq_ = s;
                    clientCmdText_ = t;
                    clientCommand(t);
                }
            } else if (op == 2 || op == 3) {
                cp.moveOp = op;
                int count = m.readByte();
                // Moves are keyed with the text as the client read it, so "100%" is hashed as
                // "100."; the scramble above gets the text straight from the ring.
                int key = kFeed ^ cp.messageAck ^ wire::StringHash(AsRead(text), 32);
                // The first command is a delta from an all-zero one, and each later command from
                // the one before it.
                user_cmd_t from{};
                for (int i = 0; i < count; i++) {
                    user_cmd_t c;
                    ReadUsercmd(m, key, from, &c);
                    cp.cmds.push_back(c);
                    from = c;
                }
            } else {
                break;
            }
        }
        packets_.push_back(cp);
        Message out;
        // A reply starts with the number of the last client command carried out, which is the
        // command whose text send uses in the scramble key.
        out.writeLong(clientCmdSeq_);
        // Server commands past the client's acknowledgement go out again in each reply until it
        // catches up. The ring holds 64 texts, so a client further behind would get newer texts
        // under old numbers.
        for (int s = commandAck_ + 1; s <= commandSeq_; s++) {
            out.writeByte(5);
            out.writeLong(s);
            out.writeString(ring_[s & 63]);
        }
        // The first sequenced packet is answered with the game state. After that a snapshot is
        // sent only for a packet that brought moves.
        if (!gamestateSent_) {
            writeGamestate(out);
            gamestateSent_ = true;
        } else if (!cp.cmds.empty()) {
            writeSnapshot(out, cp);
        }
        writeDownload(out);
        send(out);
    }

    void clientCommand(const std::string &text) {
        if (text.compare(0, 4, "say ") == 0) {
            commandSeq_++;
            ring_[commandSeq_ & 63] = "print \"got " + text.substr(4) + " 100% sure\"";
        } else if (text.compare(0, 9, "download ") == 0) {
            downloading_ = true;
            nextBlock_ = 0;
        } else if (text.compare(0, 7, "nextdl ") == 0) {
            // The number after "nextdl " is the block the client has received; it opens the way
            // for the next one in writeDownload.
            acked_ = atoi(text.c_str() + 7);
        }
    }

    void writeGamestate(Message &out) {
        out.writeByte(2);
        out.writeLong(commandSeq_);
        out.writeByte(3);
        out.writeShort(0);
        out.writeBigString("\\sv_hostname\\scripted");
        out.writeByte(3);
        out.writeShort(1);
        out.writeBigString("\\sv_serverid\\" + std::to_string(kServerId));
        entity_state_t base{};
        base.number = 5;
        base.origin[0] = 100;
        base.modelindex = 2;
        out.writeByte(4);
        wire::WriteDeltaEntity(out, nullptr, &base, true);
        // Kept because the client starts entity 5 from this same state when a snapshot has no
        // older frame to build on.
        baselines_[5] = base;
        // This 8 closes the list of configstrings and baselines, not the message: two more values
        // follow, and send adds the message's own 8.
        out.writeByte(8);
        out.writeLong(3);   // client number
        out.writeLong(kFeed);
    }

    void writeSnapshot(Message &out, const ClientPacket &cp) {
        Frame now;
        // The last decoded move is echoed in the player state, so a test can tell from the
        // client's snapshot whether the keyed fields were decoded correctly.
        now.ps.commandTime = cp.cmds.back().time;
        now.ps.origin[0] = cp.cmds.back().forwardMove;
        now.ps.origin[1] = (float)cp.cmds.back().angles[1];
        // The snapshot number goes into the stats and into entity 5, so both differ from one
        // snapshot to the next.
        now.ps.stats[2] = ++snapshots_;
        entity_state_t five = baselines_[5];
        five.frame = snapshots_;
        now.entities.push_back(five);
        // Entity 9 exists in the first snapshot alone, so a delta built on that one has to carry
        // its removal.
        if (snapshots_ == 1) {
            entity_state_t nine{};
            nine.number = 9;
            nine.eType = 1;
            now.entities.push_back(nine);
        }
        const Frame *base = nullptr;
        int distance = 0;
        // A delta needs a client that asks for one with op 2 and a stored frame under the sequence
        // it acknowledged. Otherwise base stays null and distance 0, which means a full snapshot.
        if (cp.moveOp == 2 && frames_.count(cp.messageAck)) {
            base = &frames_[cp.messageAck];
            // The distance counts packets back from the one being built: with out_ at 5 and packet
            // 4 acknowledged it is 1.
            distance = out_ - cp.messageAck;
        }
        out.writeByte(7);
        out.writeLong(1000 + 50 * snapshots_);
        out.writeByte(distance);
        out.writeByte(0);
        // The length of the area mask, followed by its single byte.
        out.writeByte(1);
        out.writeByte(0);
        wire::WriteDeltaPlayerstate(out, base ? &base->ps : nullptr, &now.ps);
        size_t oi = 0, ni = 0;
        static const std::vector<entity_state_t> none;
        const std::vector<entity_state_t> &old = base ? base->entities : none;
        // Merges two lists that are both in ascending entity number; 9999 stands in for a list
        // that has run out. Old {5, 9} against new {5} gives a delta for 5, then 9 is below 9999
        // and is written as removed.
        while (oi < old.size() || ni < now.entities.size()) {
            int on = oi < old.size() ? old[oi].number : 9999;
            int nn = ni < now.entities.size() ? now.entities[ni].number : 9999;
            if (on == nn) {
                wire::WriteDeltaEntity(out, &old[oi++], &now.entities[ni++], false);
            } else if (nn < on) {
                // An entity without an old state is built on its baseline. For a number with no
                // baseline, such as 9, the map creates a zeroed one.
                wire::WriteDeltaEntity(out, &baselines_[nn], &now.entities[ni++], true);
            } else {
                wire::WriteDeltaEntity(out, &old[oi++], nullptr, true);
            }
        }
        // This number in place of an entity's ends the list.
        out.writeBits(ENTITYNUM_NONE, 10);
        // Stored under the sequence number this packet will carry, so it must happen before send
        // raises out_.
        frames_[out_] = now;
    }

    void writeDownload(Message &out) {
        // One block is under way at a time. With nextBlock_ 1 and acked_ 0 block 1 goes out;
        // nextBlock_ is then 2, and block 2 waits until 1 is acknowledged.
        if (!downloading_ || nextBlock_ > acked_ + 1) return;
        int start = nextBlock_ * 2048;
        // For 4196 bytes the blocks hold 2048, 2048 and 100; block 3 would start at 6144, and the
        // negative remainder is clamped to 0.
        int n = std::max(0, std::min(2048, (int)download.size() - start));
        out.writeByte(6);
        out.writeShort(nextBlock_);
        // The total size travels in block 0 alone.
        if (nextBlock_ == 0) out.writeLong((int)download.size());
        out.writeShort(n);
        out.writeData(download.data() + start, n);
        // The empty block tells the client that the file is complete, so nothing is sent after it.
        if (n == 0) downloading_ = false;
        nextBlock_++;
    }

    void send(Message &out) {
        out.writeByte(8);
        std::vector<uint8_t> packet;
        // The sequence number stays outside the scrambled part, because the client needs it to
        // work out the key.
        for (int i = 0; i < 4; i++) packet.push_back((uint8_t)(out_ >> (8 * i)));
        // The first 4 bytes of the message stay unscrambled. The closing 8 has to be written
        // before this, or it would go out unscrambled.
        wire::ScrambleBytes(out.bytes(), 4, out.size, kChallenge ^ out_, clientCmdText_);
        packet.insert(packet.end(), out.bytes(), out.bytes() + out.size);
        socket_.sendTo(client_, packet);
        out_++;
    }

    wire::UdpSocket socket_;
    // Guards what the server's thread and the tests' getters share.
    std::mutex mutex_;
    // Atomic because the loop reads it without holding the mutex.
    std::atomic<bool> stop_{false};
    uint16_t client_ = 0;
    // Sequence numbers start at 1 on both sides, so an incoming_ of 0 means that nothing has
    // arrived yet.
    int incoming_ = 0, out_ = 1;
    int kport_ = 0;
    std::string connectText_;
    std::vector<uint8_t> rawConnect_;
    std::vector<ClientPacket> packets_;
    std::string ring_[64];
    int commandSeq_ = 0, commandAck_ = 0;
    int clientCmdSeq_ = 0;
    std::string clientCmdText_;
    bool gamestateSent_ = false;
    int snapshots_ = 0;
    // Snapshots by packet sequence number. None are removed, so an old acknowledgement still finds
    // its base.
    std::map<int, Frame> frames_;
    std::map<int, entity_state_t> baselines_;
    bool downloading_ = false;
    // With acked_ at -1, block 0 may go out before anything is acknowledged.
    int nextBlock_ = 0, acked_ = -1;
    std::thread thread_;
};

}   // namespace

TEST(WireMasterListener, RecordsHeartbeatsAmongOtherPackets) {
    wire::MasterListener master;
    wire::UdpSocket server;
    server.sendTo(master.port(), Text("heartbeat Bromak-1\n"));
    server.sendTo(master.port(), Text("getservers 68"));
    server.sendTo(master.port(), std::vector<uint8_t>{1, 2, 3});
    server.sendTo(master.port(), Text("heartbeat Bromak-1\n"));
    ASSERT_TRUE(master.waitForHeartbeats(2, 2000));
    master.pump(50);
    EXPECT_EQ(master.packets().size(), 4u);
    EXPECT_EQ(master.heartbeats(), (std::vector<std::string>{"heartbeat Bromak-1\n", "heartbeat Bromak-1\n"}));
    EXPECT_EQ(master.packets()[0].fromPort, server.port());
    // No third heartbeat was sent, so this has to run into its timeout.
    EXPECT_FALSE(master.waitForHeartbeats(3, 100));
}

TEST(WireServerProcess, RunsBromakTakesConsoleLinesAndQuits) {
    TempDir dir;
    wire::PrepareGameDirectory(dir.path());
    EXPECT_TRUE(FileExists(dir.path() + "/basevz/default.cfg"));
    EXPECT_TRUE(FileExists(dir.path() + "/basevz/svgamex86.so"));
    uint16_t port = wire::FreeUdpPort();
    std::vector<std::string> args = wire::DedicatedArgs(dir.path(), port);
    // Each word its own argument: the program quotes an argument that holds blanks.
    args.insert(args.end(), {"+echo", "started", "for", "the", "test"});
    wire::ServerProcess server;
    ASSERT_TRUE(server.start(dir.path(), args));
    ASSERT_TRUE(server.waitForOutput("started for the test", 10000)) << server.output();
    // Output up to this mark is left out of the next search, so only text printed after the
    // command can match.
    size_t mark = server.outputSize();
    server.command("echo a line from stdin");
    EXPECT_TRUE(server.waitForOutput("a line from stdin", 5000, mark)) << server.output();
    EXPECT_EQ(server.boundPort(100), port) << server.output();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_FALSE(server.killed());
    EXPECT_FALSE(server.running());
}

TEST(WireServerProcess, BoundPortFollowsTheServerPastABusyPort) {
    TempDir dir;
    wire::PrepareGameDirectory(dir.path());
    // Holds its port for the whole test, so the server cannot bind the one it is told to use.
    wire::UdpSocket taken;
    wire::ServerProcess server;
    ASSERT_TRUE(server.start(dir.path(), wire::DedicatedArgs(dir.path(), taken.port())));
    uint16_t port = server.boundPort(10000);
    EXPECT_NE(port, 0) << server.output();
    EXPECT_NE(port, taken.port()) << server.output();
    EXPECT_EQ(server.stop(), 0);
}

TEST(WireServerProcess, KillsAProcessThatDoesNotQuit) {
    TempDir dir;
    wire::ServerProcess sleeper("/bin/sleep");
    ASSERT_TRUE(sleeper.start(dir.path(), {"30"}));
    // -1 means that the process is still running after the wait.
    EXPECT_EQ(sleeper.wait(100), -1);
    // 128 plus the signal number, 9 for SIGKILL, as shells report it.
    EXPECT_EQ(sleeper.stop(300), 128 + 9);
    EXPECT_TRUE(sleeper.killed());
}

TEST(WireClient, HandshakeSendsACompressedConnectWithItsUserinfo) {
    ScriptedServer server;
    wire::Client client(server.port(), 0x2222);
    wire::ConnectResult r = client.handshake(wire::Client::DefaultUserinfo("tester"));
    ASSERT_TRUE(r.accepted) << r.reply;
    EXPECT_EQ(client.challenge(), ScriptedServer::kChallenge);
    std::vector<uint8_t> raw = server.rawConnect();
    ASSERT_GT(raw.size(), 12u);
    EXPECT_EQ(std::string(raw.begin() + 4, raw.begin() + 12), "connect ");   // plain up to byte 12
    std::string text = server.connectText();
    ASSERT_EQ(text.compare(0, 9, "connect \""), 0) << text;
    EXPECT_EQ(text.back(), '"');
    // Cuts the 9 characters before the userinfo and the closing quote, 10 in all.
    std::string info = text.substr(9, text.size() - 10);
    EXPECT_EQ(wire::InfoValue(info, "name"), "tester");
    EXPECT_EQ(wire::InfoValue(info, "protocol"), "68");
    EXPECT_EQ(wire::InfoValue(info, "kport"), std::to_string(0x2222));
    EXPECT_EQ(wire::InfoValue(info, "challenge"), std::to_string(ScriptedServer::kChallenge));
    EXPECT_EQ(client.state(), wire::ClientState::Connected);
}

TEST(WireClient, ReadsTheGameStateAndDeltaSnapshotsAndKeysItsMoves) {
    ScriptedServer server;
    wire::Client client(server.port());
    ASSERT_TRUE(client.handshake(wire::Client::DefaultUserinfo("tester")).accepted);
    ASSERT_TRUE(client.waitForGamestate(10000));
    const wire::GameState &gs = client.gameState();
    EXPECT_EQ(gs.configstring(0), "\\sv_hostname\\scripted");
    EXPECT_EQ(client.serverId(), ScriptedServer::kServerId);
    EXPECT_EQ(gs.clientNum, 3);
    EXPECT_EQ(gs.checksumFeed, ScriptedServer::kFeed);
    ASSERT_TRUE(gs.hasBaseline[5]);
    EXPECT_EQ(gs.baselines[5].origin[0], 100.0f);
    EXPECT_EQ(gs.baselines[5].modelindex, 2);

    client.setMove(100, 0, 0, 90);
    // Several snapshots are needed: the first cannot be a delta, and the client must acknowledge
    // one before the server can build on it.
    ASSERT_TRUE(client.waitForSnapshots(4, 10000));
    const wire::Snapshot *snap = client.snapshot();
    ASSERT_NE(snap, nullptr);
    EXPECT_NE(snap->deltaNum, -1) << "later snapshots are deltas from an acknowledged one";
    EXPECT_EQ(snap->ps.origin[0], 100.0f) << "the server decoded the keyed move";
    // Angles travel as 65536 steps to the circle: 90 degrees are 16384.
    EXPECT_EQ(snap->ps.origin[1], (float)(90 * 65536 / 360));
    // The server's own count equals the client's only if no snapshot was lost on the way.
    EXPECT_EQ(snap->ps.stats[2], client.snapshotCount());
    ASSERT_EQ(snap->entities.size(), 1u) << "entity 9 was removed";
    EXPECT_EQ(snap->entities[0].number, 5);
    EXPECT_EQ(snap->entities[0].origin[0], 100.0f);
    EXPECT_EQ(snap->entities[0].frame, snap->ps.stats[2]);
    EXPECT_EQ(client.badSnapshots(), 0);
    EXPECT_EQ(client.state(), wire::ClientState::Active);

    std::vector<ClientPacket> packets = server.packets();
    ASSERT_GE(packets.size(), 3u);
    EXPECT_TRUE(packets[0].cmds.empty()) << "no moves before the game state";
    EXPECT_EQ(packets[1].moveOp, 3) << "no snapshot yet: a full one is asked for";
    EXPECT_EQ(packets.back().moveOp, 2);
    EXPECT_EQ(packets.back().serverId, ScriptedServer::kServerId);
    for (const ClientPacket &p : packets) EXPECT_EQ(p.kport, client.channel().kport());
    for (size_t i = 1; i < packets.back().cmds.size(); i++)
        EXPECT_GT(packets.back().cmds[i].time, packets.back().cmds[i - 1].time);
}

TEST(WireClient, ReliableCommandsBothWays) {
    ScriptedServer server;
    wire::Client client(server.port());
    ASSERT_TRUE(client.handshake(wire::Client::DefaultUserinfo("tester")).accepted);
    ASSERT_TRUE(client.waitForGamestate(10000));
    client.queueCommand("say hello");
    // The reply carries '%', which the client reads as '.' and keys its moves with.
    ASSERT_TRUE(client.waitForServerCommand("print \"got hello 100. sure\"", 10000));
    client.setMove(-50, 0, 0);
    ASSERT_TRUE(client.waitForSnapshots(3, 10000));
    EXPECT_EQ(client.snapshot()->ps.origin[0], -50.0f);
    std::vector<ClientPacket> packets = server.packets();
    int sent = 0;
    for (const ClientPacket &p : packets)
        for (auto &c : p.commands) sent += c == std::make_pair(1, std::string("say hello"));
    // A command may be sent again until it is acknowledged, so more than one copy is fine.
    EXPECT_GE(sent, 1);

    // This waits in the ring until the client's next packet, so the client has to keep running to
    // receive it.
    server.queueCommand("disconnect \"bye now\"");
    ASSERT_TRUE(client.run([&] { return client.disconnectedByServer(); }, 10000));
    EXPECT_EQ(client.disconnectReason(), "bye now");
    EXPECT_EQ(client.state(), wire::ClientState::Disconnected);
}

TEST(WireClient, DownloadsBlockByBlockUpToTheEndBlock) {
    ScriptedServer server;
    // Two full blocks and a rest of 100, which covers full, partial and empty blocks.
    server.download.resize(4096 + 100);
    for (size_t i = 0; i < server.download.size(); i++) server.download[i] = (uint8_t)(i * 7);
    wire::Client client(server.port());
    ASSERT_TRUE(client.handshake(wire::Client::DefaultUserinfo("tester")).accepted);
    ASSERT_TRUE(client.waitForGamestate(10000));
    wire::Download d = client.download("extra.pkx", 5000);
    ASSERT_TRUE(d.done);
    EXPECT_EQ(d.size, 4196);
    EXPECT_EQ(d.blocks, 4);   // 2048, 2048, 100 and the empty end block
    EXPECT_EQ(d.data, server.download);
    // The end block's acknowledgement left at once; give the server's thread time to read it.
    std::vector<std::string> acks;
    // The packets arrive on another thread, so the list is polled up to a deadline.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((acks.empty() || acks.back() != "nextdl 3") && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // packets() returns the whole history, so the list is rebuilt in each round. Repeats in a
        // row are folded into one, as a command can travel in several packets.
        acks.clear();
        for (const ClientPacket &p : server.packets())
            for (auto &c : p.commands)
                if (c.second.compare(0, 6, "nextdl") == 0 && (acks.empty() || acks.back() != c.second))
                    acks.push_back(c.second);
    }
    EXPECT_EQ(acks, (std::vector<std::string>{"nextdl 0", "nextdl 1", "nextdl 2", "nextdl 3"}));
}

TEST(WireClient, OutOfBandQueries) {
    ScriptedServer server;
    wire::Client client(server.port());
    wire::Status s = client.getStatus("abc");
    ASSERT_TRUE(s.answered);
    EXPECT_EQ(wire::InfoValue(s.info, "challenge"), "abc");
    EXPECT_EQ(s.players, (std::vector<std::string>{"3 40 \"alice\"", "0 999 \"bob\""}));
    EXPECT_EQ(wire::InfoValue(client.getInfo(), "clients"), "2");
    EXPECT_EQ(client.rcon("secret", "status", 200), "first piece second piece");

    // Nothing answers on this port, so both calls have to give up after their timeout.
    wire::Client nobody(wire::FreeUdpPort());
    EXPECT_EQ(nobody.getChallenge(200), -1);
    EXPECT_FALSE(nobody.handshake(wire::Client::DefaultUserinfo("x"), 200).accepted);
}

TEST(WireClient, MalformedServerMessagesAreReported) {
    struct Case {
        const char *what;
        std::function<void(Message &)> body;
    } cases[] = {
        {"an unknown operation", [](Message &m) { m.writeByte(9); }},
        {"a configstring outside a game state", [](Message &m) { m.writeByte(3); }},
        {"a configstring index past 1023",
         [](Message &m) {
             // A regular start of a game state, so that the index 2000 is what the client objects
             // to.
             m.writeByte(2);
             m.writeLong(0);
             m.writeByte(3);
             m.writeShort(2000);
             m.writeBigString("x");
         }},
        {"an area mask of 33 bytes",
         [](Message &m) {
             m.writeByte(7);
             m.writeLong(100);
             m.writeByte(0);
             m.writeByte(0);
             m.writeByte(33);
         }},
        {"a download block of 20000 bytes",
         [](Message &m) {
             // Block 1 carries no total size, so the second short is already the block's length.
             m.writeByte(6);
             m.writeShort(1);
             m.writeShort(20000);
         }},
        {"no end", [](Message &m) { m.writeByte(1); }},
    };
    for (const Case &c : cases) {
        wire::UdpSocket server;
        wire::Client client(server.port());
        // The answer is sent ahead and waits in the client's socket until connect looks for it.
        server.sendTo(client.socket().port(), Text("connectResponse"));
        ASSERT_TRUE(client.connect(wire::Client::DefaultUserinfo("x"), 99).accepted) << c.what;
        Message m;
        // The acknowledged client command, 0 since the client has sent none; each server message
        // starts with it.
        m.writeLong(0);
        c.body(m);
        if (strcmp(c.what, "no end") != 0) m.writeByte(8);
        std::vector<uint8_t> packet = {1, 0, 0, 0};
        // The key must fit the challenge 99 and sequence 1. Otherwise the client would unscramble
        // noise and might throw for another reason than the one under test.
        wire::ScrambleBytes(m.bytes(), 4, m.size, 99 ^ 1, "");
        packet.insert(packet.end(), m.bytes(), m.bytes() + m.size);
        server.sendTo(client.socket().port(), packet);
        EXPECT_THROW(client.pump(1000), wire::WireError) << c.what;
    }
}
