// An outside game client for tests of the server: it talks UDP on 127.0.0.1 to a real
// bromak process, with its own coding of the protocol (wire_codec.h).
//
//   wire::Client c(serverPort);                      // binds 127.0.0.1, picks a client port
//   wire::ConnectResult r = c.handshake(wire::Client::DefaultUserinfo("tester"));
//   ASSERT_TRUE(r.accepted) << r.reply;               // or the server's refusal text
//   ASSERT_TRUE(c.enterGame(5000));                   // game state, then moves until active
//   c.setMove(127, 0, 0);                             // forward, right, up held from now on
//   ASSERT_TRUE(c.run([&] { return c.snapshot() && c.snapshot()->ps.origin[0] > 100; }, 3000));
//   c.queueCommand("say hello");                      // reliable client command
//   ASSERT_TRUE(c.waitForServerCommand("chat", 2000));
//   wire::Download d = c.download("extra.pkx", 10000);   // d.done, d.data, d.refusal
//   c.disconnect();
//
//   c.getStatus(), c.getInfo(), c.rcon("secret", "status")   // out of band, no slot needed
//
// Every waiting call pumps the socket and, from the connected state on, sends a packet
// every packetInterval milliseconds (reliable commands, and the held move once the game
// state has arrived), so the server sees an ordinary client. Hostile tests reach below:
// sendOutOfBand, sendConnect (any text), transmit (any payload through the channel, with
// or without scrambling), socket() for raw datagrams. Malformed server messages raise
// wire::WireError from the waiting calls.
#pragma once

#include "tests/server/wire/wire_codec.h"

#include <stdint.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wire {

// One UDP socket bound to 127.0.0.1, or another address of the loopback network (an
// outside sender for the server's limits), port 0 picking a free one.
class UdpSocket {
public:
    explicit UdpSocket(uint16_t port = 0, const std::string &ip = "127.0.0.1");
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    uint16_t port() const { return port_; }
    // A new socket on the same address and another port, as when a router remaps a client.
    void rebind();
    void sendTo(uint16_t port, const void *data, int length);
    void sendTo(uint16_t port, const std::vector<uint8_t> &data) { sendTo(port, data.data(), (int)data.size()); }
    // Waits up to timeoutMs for one datagram.
    bool receive(std::vector<uint8_t> *out, uint16_t *fromPort, int timeoutMs);

private:
    void open(uint16_t port);
    std::string ip_;
    int fd_ = -1;
    uint16_t port_ = 0;
};

// FF FF FF FF then the text, without a terminating zero.
std::vector<uint8_t> OutOfBandPacket(const std::string &text);
// The packet the connect request travels in: FF FF FF FF, the data, compressed from
// packet byte 12 on.
std::vector<uint8_t> CompressedOutOfBandPacket(const std::string &data);

// Info strings ("\key\value" pairs).
std::string InfoValue(const std::string &info, const std::string &key);
void InfoSet(std::string *info, const std::string &key, const std::string &value);
// The string hash both ends key user commands with: signed characters times (index +
// 119), then folded with arithmetic shifts of 10 and 20.
int StringHash(const std::string &s, int n);

struct GameState {
    int commandSeq = 0;
    std::map<int, std::string> configstrings;   // only the non-empty ones
    entity_state_t baselines[MAX_ENTITY_NUMBERS] = {};
    bool hasBaseline[MAX_ENTITY_NUMBERS] = {};
    int clientNum = -1;
    int checksumFeed = 0;
    std::string configstring(int index) const;
};

struct Snapshot {
    bool valid = false;
    int serverTime = 0;
    int flags = 0;        // 1 rate-delayed, 2 not active, 4 the level's toggling bit
    int messageNum = 0;   // channel sequence of the message that carried it
    int deltaNum = -1;    // message it was coded against, -1 for a full one
    std::vector<uint8_t> areaMask;
    player_state_t ps{};
    std::vector<entity_state_t> entities;   // ascending numbers
    const entity_state_t *entity(int number) const;
};

struct Download {
    std::string name;
    bool done = false;   // the end block arrived
    bool refused = false;
    std::string refusal;   // the server's text with a refusal
    int size = -1;         // announced with block 0
    int blocks = 0;        // blocks taken, the end block included
    std::vector<uint8_t> data;
};

struct ConnectResult {
    bool accepted = false;
    std::string reply;   // "connectResponse", the text after "print\n", or "" on time-out
};

struct Status {
    bool answered = false;
    std::string info;                   // serverinfo with "challenge"
    std::vector<std::string> players;   // "score ping \"name\"" lines
};

enum class ClientState { Disconnected, Connected, Primed, Active };

class Client {
public:
    // sourceIp: the loopback address the client sends from (127.0.0.2 and up count as outside).
    explicit Client(uint16_t serverPort, int kport = 0, const std::string &sourceIp = "127.0.0.1");

    static std::string DefaultUserinfo(const std::string &name);

    // ---------------------------------------------------------------- out of band
    void sendOutOfBand(const std::string &text);
    // "connect \"userinfo\"" compressed from packet byte 12, as a real client sends it.
    void sendConnect(const std::string &userinfo);
    // The next out-of-band text from the server (without the four 0xFF bytes); channel
    // packets arriving meanwhile are processed.
    bool receiveOutOfBand(std::string *text, int timeoutMs);
    // Sends text and waits for a reply starting with prefix; others are kept in outOfBand().
    bool request(const std::string &text, const std::string &prefix, std::string *reply, int timeoutMs = 2000);
    int getChallenge(int timeoutMs = 2000);   // -1 without an answer
    Status getStatus(const std::string &challenge = "", int timeoutMs = 2000);
    std::string getInfo(const std::string &challenge = "", int timeoutMs = 2000);   // "" without an answer
    // The remote console's output: every "print\n" piece until quietMs pass without one.
    std::string rcon(const std::string &password, const std::string &command, int quietMs = 500);
    const std::vector<std::string> &outOfBand() const { return outOfBand_; }

    // ---------------------------------------------------------------- connecting
    // userinfo gets "protocol", "challenge" and "kport" set unless they are present.
    ConnectResult connect(const std::string &userinfo, int challenge, int timeoutMs = 2000);
    ConnectResult handshake(const std::string &userinfo, int timeoutMs = 3000);
    // Waits for the game state, then sends moves until a snapshot says the slot is active.
    bool enterGame(int timeoutMs = 5000);

    // ---------------------------------------------------------------- in the channel
    // A 65th unacknowledged command raises WireError, as a real client's ring is full then.
    void queueCommand(const std::string &text);
    // The move held in every packet from the game state on (angles in degrees).
    void setMove(int forward, int right, int up, float yaw = 0, float pitch = 0, int buttons = 0);
    // One packet now: reliable commands and, from the game state on, new user commands.
    void sendPacket();
    // One packet with exactly these user commands (clc_move with delta, else clc_moveNoDelta).
    void sendMoves(const std::vector<user_cmd_t> &cmds, bool delta = true);
    // Ends a payload with clc_EOF, scrambles it (unless told not to) and sends it.
    void transmit(Message &payload, bool scramble = true, bool addEnd = true);
    // A payload that starts with the three acknowledgement words of this moment.
    Message beginMessage();
    void disconnect();

    // Receives and processes for timeoutMs; returns the datagrams handled.
    int pump(int timeoutMs);
    // pump, sending a packet every packetInterval ms from the connected state on, until
    // done() holds (true) or the time runs out (false).
    bool run(const std::function<bool()> &done, int timeoutMs);
    bool waitForGamestate(int timeoutMs = 5000);
    bool waitForSnapshots(int count, int timeoutMs = 5000);   // count more valid snapshots
    // A server command holding part, received from index from of serverCommands() on
    // (by default: from now on).
    bool waitForServerCommand(const std::string &part, int timeoutMs = 3000, size_t from = SIZE_MAX);
    Download download(const std::string &name, int timeoutMs = 10000);

    // ---------------------------------------------------------------- state
    ClientState state() const { return state_; }
    bool hasGamestate() const { return gamestates_ > 0; }
    int gamestateCount() const { return gamestates_; }
    const GameState &gameState() const { return gamestate_; }
    const Snapshot *snapshot() const { return haveSnapshot_ ? &snap_ : nullptr; }
    int snapshotCount() const { return snapshotCount_; }
    const std::vector<std::string> &serverCommands() const { return commandLog_; }
    int serverId() const { return serverId_; }
    int challenge() const { return challenge_; }
    bool disconnectedByServer() const { return serverDisconnect_; }
    const std::string &disconnectReason() const { return disconnectReason_; }
    int badSnapshots() const { return badSnapshots_; }   // deltas from a base this client lacks
    int unacknowledgedCommands() const { return reliableSeq_ - reliableAck_; }
    // Bytes of channel packets sent and of datagrams from the server taken, headers included.
    long long bytesSent() const { return bytesSent_; }
    long long bytesReceived() const { return bytesReceived_; }

    Channel &channel() { return channel_; }
    UdpSocket &socket() { return socket_; }
    uint16_t serverPort() const { return serverPort_; }
    int packetInterval = 25;

private:
    void handleDatagram(const std::vector<uint8_t> &packet);
    void parseServerMessage(Message &msg);
    void parseGamestate(Message &msg);
    void parseSnapshot(Message &msg);
    void parseDownload(Message &msg);
    void storeServerCommand(int seq, const std::string &text);
    void applyServerCommand(const std::string &text);
    void applySystemInfo();
    user_cmd_t nextCommand();
    void writeMoves(Message &m, const std::vector<user_cmd_t> &cmds, bool delta);
    bool deltaPossible() const;
    long long now() const;

    UdpSocket socket_;
    uint16_t serverPort_;
    Channel channel_;
    ClientState state_ = ClientState::Disconnected;
    int challenge_ = 0;
    int serverId_ = 0;
    int gamestates_ = 0;
    GameState gamestate_;
    std::string bigConfigstring_;

    std::string serverCommands_[64];
    int serverCommandSeq_ = 0;   // highest received
    std::vector<std::string> commandLog_;
    std::string reliable_[64];
    int reliableSeq_ = 0, reliableAck_ = 0;

    Snapshot ring_[32];
    Snapshot snap_;
    bool haveSnapshot_ = false;
    int snapshotCount_ = 0;
    int badSnapshots_ = 0;

    user_cmd_t move_{};
    std::vector<user_cmd_t> recentCmds_;   // the newest few, repeated in every packet
    int lastCmdTime_ = 0;                  // grows across game states: the server skips older times
    long long snapArrival_ = 0;
    long long lastSend_ = 0;

    bool downloading_ = false;
    int urgentPackets_ = 0;   // packets to send as soon as the current datagram is handled
    int expectedBlock_ = 0;
    Download current_;
    bool serverDisconnect_ = false;
    std::string disconnectReason_;
    std::vector<std::string> outOfBand_;
    std::vector<std::string> unclaimed_;   // out-of-band texts not yet handed out
    long long bytesSent_ = 0;
    long long bytesReceived_ = 0;
};

}   // namespace wire
