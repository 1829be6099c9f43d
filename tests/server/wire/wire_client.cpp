// The outside client: handshake, channel messages in both directions, game state,
// snapshots, reliable commands and downloads, as a player's client would do them.
#include "tests/server/wire/wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string.h>

namespace wire {

namespace {

// These values are read straight off the wire as op bytes, so their numbers must not shift when
// the list is edited.
enum {
    svc_nop = 1,
    svc_gamestate = 2,
    svc_configstring = 3,
    svc_baseline = 4,
    svc_serverCommand = 5,
    svc_download = 6,
    svc_snapshot = 7,
    svc_EOF = 8,
};
enum { clc_move = 2, clc_moveNoDelta = 3, clc_clientCommand = 4, clc_EOF = 5 };

constexpr int kGamestateChars = 16000;
constexpr int kCommandsPerPacket = 3;   // a lost packet's commands ride in the next ones

// Milliseconds on the steady clock. Deadlines and packet pacing compare these values, so a change
// of the system time cannot stretch or cut a wait.
long long Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The quoted tail of a command such as cs 5 "text": the text between the first and the
// last double quote.
std::string QuotedPart(const std::string &s) {
    size_t a = s.find('"');
    size_t b = s.rfind('"');
    // One lone quote makes both searches meet at the same place and counts as no text. Quotes
    // inside the text survive, because only the outermost pair is cut off.
    if (a == std::string::npos || b == a) return "";
    return s.substr(a + 1, b - a - 1);
}

std::string FirstWord(const std::string &s) {
    size_t i = s.find_first_of(" \n");
    return i == std::string::npos ? s : s.substr(0, i);
}

}   // namespace

// ---------------------------------------------------------------- socket

UdpSocket::UdpSocket(uint16_t port, const std::string &ip) : ip_(ip) { open(port); }

// Sets fd_ and port_ together. The address is checked before the socket exists, so a rejected one
// leaves nothing to close.
void UdpSocket::open(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, ip_.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
        throw WireError("not a loopback address: " + ip_);
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw WireError("socket failed");
    a.sin_port = htons(port);
    if (bind(fd_, (sockaddr *)&a, sizeof(a)) != 0) {
        ::close(fd_);
        // Marks the descriptor as gone, so that a later destructor does not close the same number
        // again.
        fd_ = -1;
        throw WireError("bind to " + ip_ + ":" + std::to_string(port) + " failed");
    }
    // With port 0 the system picks the port, so the real number has to be read back after the
    // bind.
    socklen_t len = sizeof(a);
    getsockname(fd_, (sockaddr *)&a, &len);
    port_ = ntohs(a.sin_port);
}

void UdpSocket::rebind() {
    int old = fd_;
    uint16_t oldPort = port_;
    open(0);   // opened before the old one closes, so the port differs
    ::close(old);
    if (port_ == oldPort) throw WireError("rebind kept the port");
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

void UdpSocket::sendTo(uint16_t port, const void *data, int length) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    sendto(fd_, data, length, 0, (sockaddr *)&a, sizeof(a));
}

bool UdpSocket::receive(std::vector<uint8_t> *out, uint16_t *fromPort, int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    // poll takes a negative timeout as an endless wait, so a deadline that has just slipped past
    // is turned into a plain check.
    if (poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs) <= 0) return false;
    // Larger than any UDP payload, so a datagram is never cut short. An empty datagram still
    // counts as received and leaves out empty.
    uint8_t buf[65536];
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, (sockaddr *)&a, &len);
    if (n < 0) return false;
    out->assign(buf, buf + n);
    if (fromPort) *fromPort = ntohs(a.sin_port);
    return true;
}

// ---------------------------------------------------------------- small helpers

std::vector<uint8_t> OutOfBandPacket(const std::string &text) {
    std::vector<uint8_t> p(4 + text.size());
    memset(p.data(), 0xff, 4);
    if (!text.empty()) memcpy(p.data() + 4, text.data(), text.size());
    return p;
}

std::vector<uint8_t> CompressedOutOfBandPacket(const std::string &data) {
    std::vector<uint8_t> p = OutOfBandPacket(data);
    // The first 12 bytes are the four 0xFF bytes and eight bytes of data, which for a connect
    // request is exactly the word connect and its blank. Packing therefore starts at the opening
    // quote, and anything shorter has no tail to pack.
    if (p.size() <= 12) return p;
    std::vector<uint8_t> tail(p.begin() + 12, p.end());
    std::vector<uint8_t> packed = HuffmanCompress(tail);
    p.resize(12);
    p.insert(p.end(), packed.begin(), packed.end());
    return p;
}

// Walks the pairs from backslash to backslash. In \name\tester\rate\25000 the first name spans 1
// to 4, its value 6 to 11, and the walk resumes at the backslash at 12. A missing key and an empty
// value both give "", and names are compared with case.
std::string InfoValue(const std::string &info, const std::string &key) {
    size_t i = 0;
    while (i < info.size()) {
        if (info[i] == '\\') i++;
        size_t k = info.find('\\', i);
        if (k == std::string::npos) return "";
        std::string name = info.substr(i, k - i);
        size_t v = info.find('\\', k + 1);
        std::string value = info.substr(k + 1, v == std::string::npos ? std::string::npos : v - k - 1);
        if (name == key) return value;
        if (v == std::string::npos) break;
        i = v;
    }
    return "";
}

// Rebuilds the string without any pair of this key and appends the new pair at the end, so
// duplicates vanish and the order may change. An empty value just removes the key. A last key that
// has no value part is dropped.
void InfoSet(std::string *info, const std::string &key, const std::string &value) {
    std::string out;
    size_t i = 0;
    const std::string &s = *info;
    while (i < s.size()) {
        if (s[i] == '\\') i++;
        size_t k = s.find('\\', i);
        if (k == std::string::npos) break;
        size_t v = s.find('\\', k + 1);
        std::string name = s.substr(i, k - i);
        std::string val = s.substr(k + 1, v == std::string::npos ? std::string::npos : v - k - 1);
        if (name != key) out += "\\" + name + "\\" + val;
        if (v == std::string::npos) break;
        i = v;
    }
    if (!value.empty()) out += "\\" + key + "\\" + value;
    *info = out;
}

int StringHash(const std::string &s, int n) {
    uint32_t h = 0;
    // The sum is kept unsigned because it may wrap, while each character is widened with its sign
    // first, so bytes above 127 count as negative. For "a" the sum is 97 * 119 = 11543, and the
    // folding gives 11543 ^ 11 ^ 0 = 11548.
    for (int i = 0; i < n && i < (int)s.size(); i++) h += (uint32_t)(int)(signed char)s[i] * (uint32_t)(i + 119);
    int32_t x = (int32_t)h;
    return x ^ (x >> 10) ^ (x >> 20);
}

std::string GameState::configstring(int index) const {
    auto it = configstrings.find(index);
    return it == configstrings.end() ? "" : it->second;
}

// The pointer leads into this snapshot's own vector. One taken from the client's current snapshot
// must not be kept across a call that pumps, since the next snapshot replaces the vector.
const entity_state_t *Snapshot::entity(int number) const {
    for (const entity_state_t &e : entities)
        if (e.number == number) return &e;
    return nullptr;
}

// ---------------------------------------------------------------- client

Client::Client(uint16_t serverPort, int kport, const std::string &sourceIp)
    : socket_(0, sourceIp),
      serverPort_(serverPort), channel_(kport ? kport & 0xffff : (int)((getpid() * 7919 + Now()) & 0xffff) | 1) {}

long long Client::now() const { return Now(); }

std::string Client::DefaultUserinfo(const std::string &name) {
    return "\\name\\" + name + "\\rate\\25000\\snaps\\20\\handicap\\100";
}

void Client::sendOutOfBand(const std::string &text) { socket_.sendTo(serverPort_, OutOfBandPacket(text)); }

void Client::sendConnect(const std::string &userinfo) {
    socket_.sendTo(serverPort_, CompressedOutOfBandPacket("connect \"" + userinfo + "\""));
}

// Hands out the oldest waiting text first, even with a timeout of 0. It waits with pump and not
// with run, so the regular packets pause meanwhile.
bool Client::receiveOutOfBand(std::string *text, int timeoutMs) {
    long long deadline = now() + timeoutMs;
    while (unclaimed_.empty() && now() < deadline) pump((int)(deadline - now()));
    if (unclaimed_.empty()) return false;
    *text = unclaimed_.front();
    unclaimed_.erase(unclaimed_.begin());
    return true;
}

// Searches the whole unclaimed queue, so a text with this prefix that was already waiting before
// the send satisfies the request too. Texts with other prefixes stay queued for later calls.
bool Client::request(const std::string &text, const std::string &prefix, std::string *reply, int timeoutMs) {
    sendOutOfBand(text);
    size_t match = SIZE_MAX;
    bool ok = run(
        [&] {
            for (size_t i = 0; i < unclaimed_.size(); i++)
                if (unclaimed_[i].compare(0, prefix.size(), prefix) == 0) {
                    match = i;
                    return true;
                }
            return false;
        },
        timeoutMs);
    if (!ok) return false;
    *reply = unclaimed_[match];
    // The index still fits because run returns as soon as the condition holds, without pumping
    // again.
    unclaimed_.erase(unclaimed_.begin() + match);
    return true;
}

int Client::getChallenge(int timeoutMs) {
    std::string reply;
    if (!request("getchallenge", "challengeResponse", &reply, timeoutMs)) return -1;
    // atoi skips the blank after the word and stops at the first character that is no digit.
    challenge_ = atoi(reply.c_str() + strlen("challengeResponse"));
    return challenge_;
}

Status Client::getStatus(const std::string &challenge, int timeoutMs) {
    Status s;
    std::string reply;
    if (!request(challenge.empty() ? "getstatus" : "getstatus " + challenge, "statusResponse\n", &reply, timeoutMs))
        return s;
    s.answered = true;
    std::string body = reply.substr(strlen("statusResponse\n"));
    size_t nl = body.find('\n');
    // Without a newline the whole body is the info string and the player list stays empty.
    s.info = body.substr(0, nl);
    if (nl == std::string::npos) return s;
    std::string rest = body.substr(nl + 1);
    size_t i = 0;
    while (i < rest.size()) {
        size_t e = rest.find('\n', i);
        std::string line = rest.substr(i, e == std::string::npos ? std::string::npos : e - i);
        if (!line.empty()) s.players.push_back(line);
        if (e == std::string::npos) break;
        i = e + 1;
    }
    return s;
}

std::string Client::getInfo(const std::string &challenge, int timeoutMs) {
    std::string reply;
    if (!request(challenge.empty() ? "getinfo" : "getinfo " + challenge, "infoResponse\n", &reply, timeoutMs))
        return "";
    return reply.substr(strlen("infoResponse\n"));
}

// Each piece restarts the quiet period, so long output may take far longer than quietMs, while
// silence ends the call after quietMs with "". Other out-of-band texts stay in the queue.
std::string Client::rcon(const std::string &password, const std::string &command, int quietMs) {
    sendOutOfBand("rcon " + password + " " + command);
    std::string out;
    long long lastPiece = now();
    while (now() - lastPiece < quietMs) {
        // Waits in short slices, 101 ms for a quietMs of 500, so the end of the quiet period is
        // noticed soon after it is reached.
        pump(quietMs / 5 + 1);
        for (size_t i = 0; i < unclaimed_.size();) {
            if (unclaimed_[i].compare(0, 6, "print\n") == 0) {
                out += unclaimed_[i].substr(6);
                unclaimed_.erase(unclaimed_.begin() + i);
                lastPiece = now();
            } else {
                i++;
            }
        }
    }
    return out;
}

ConnectResult Client::connect(const std::string &userinfo, int challenge, int timeoutMs) {
    std::string info = userinfo;
    // Values already in userinfo win, which lets a test send a wrong protocol, port or challenge
    // on purpose.
    if (InfoValue(info, "protocol").empty()) InfoSet(&info, "protocol", std::to_string(kProtocol));
    if (InfoValue(info, "kport").empty()) InfoSet(&info, "kport", std::to_string(channel_.kport()));
    if (InfoValue(info, "challenge").empty()) InfoSet(&info, "challenge", std::to_string(challenge));
    // Scrambling uses this number in both directions, so it has to be in place before the first
    // channel packet.
    challenge_ = challenge;
    sendConnect(info);
    ConnectResult r;
    std::string reply;
    size_t match = SIZE_MAX;
    bool got = run(
        [&] {
            for (size_t i = 0; i < unclaimed_.size(); i++)
                if (unclaimed_[i].compare(0, 15, "connectResponse") == 0 ||
                    unclaimed_[i].compare(0, 6, "print\n") == 0) {
                    match = i;
                    return true;
                }
            return false;
        },
        timeoutMs);
    if (!got) return r;
    reply = unclaimed_[match];
    unclaimed_.erase(unclaimed_.begin() + match);
    // Only an acceptance touches the connection state. A refusal leaves channel, counters and
    // state as they were and just returns its text.
    if (reply.compare(0, 15, "connectResponse") == 0) {
        r.accepted = true;
        r.reply = reply;
        // The new connection starts on a fresh channel with the same kport. The command counters
        // and both rings are reset along with it, because scrambling and the move key read the
        // rings and old texts would garble them.
        channel_ = Channel(channel_.kport());
        state_ = ClientState::Connected;
        serverDisconnect_ = false;
        disconnectReason_.clear();
        reliableSeq_ = reliableAck_ = serverCommandSeq_ = 0;
        for (auto &s : reliable_) s.clear();
        for (auto &s : serverCommands_) s.clear();
        // Makes hasGamestate() false again, so packets carry no moves until the new game state
        // arrives. The snapshot count and the command log run on across connections.
        gamestates_ = 0;
        haveSnapshot_ = false;
        recentCmds_.clear();
        lastCmdTime_ = 0;
        lastSend_ = 0;   // the first packet goes out at once; its answer is the game state
    } else {
        r.reply = reply.substr(6);
    }
    return r;
}

ConnectResult Client::handshake(const std::string &userinfo, int timeoutMs) {
    long long start = now();
    int challenge = getChallenge(timeoutMs);
    if (challenge == -1) return ConnectResult{};
    int left = timeoutMs - (int)(now() - start);
    // The connect step gets what the challenge left over, but at least 100 ms: with 2950 of 3000
    // ms spent it still waits 100, so the total may exceed timeoutMs a little.
    return connect(userinfo, challenge, left > 100 ? left : 100);
}

bool Client::enterGame(int timeoutMs) {
    // A disconnect also ends the wait, so a dropped client fails at once and not after the full
    // timeout. The second test tells the two endings apart.
    return run([&] { return state_ == ClientState::Active || state_ == ClientState::Disconnected; }, timeoutMs) &&
           state_ == ClientState::Active;
}

void Client::queueCommand(const std::string &text) {
    // The ring has 64 slots, and a further command would overwrite one still unacknowledged. With
    // 10 acknowledged and 74 queued, command 75 would land in slot 11, which still holds command
    // 11.
    if (reliableSeq_ - reliableAck_ >= 64) throw WireError("client command overflow");
    reliableSeq_++;
    // Only stored here; it travels with the next packet and is repeated in each one until the
    // server acknowledges it.
    reliable_[reliableSeq_ & 63] = text.substr(0, 1023);
}

void Client::setMove(int forward, int right, int up, float yaw, float pitch, int buttons) {
    move_.forwardMove = (signed char)std::clamp(forward, -128, 127);
    move_.rightMove = (signed char)std::clamp(right, -128, 127);
    move_.upMove = (signed char)std::clamp(up, -128, 127);
    // Degrees become 16-bit angles with 65536 to the full turn, and the mask wraps negative ones:
    // 90 gives 16384 and -90 gives 49152. Pitch goes into slot 0 and yaw into slot 1.
    move_.angles[0] = (int)(pitch * 65536 / 360) & 65535;
    move_.angles[1] = (int)(yaw * 65536 / 360) & 65535;
    move_.buttons = buttons;
}

Message Client::beginMessage() {
    Message m;
    m.writeLong(serverId_);
    m.writeLong(channel_.incomingSeq);
    m.writeLong(serverCommandSeq_);
    // Every command above the last acknowledged one is written again, oldest first, so a lost
    // packet needs no special handling.
    for (int seq = reliableAck_ + 1; seq <= reliableSeq_; seq++) {
        m.writeByte(clc_clientCommand);
        m.writeLong(seq);
        m.writeString(reliable_[seq & 63]);
    }
    return m;
}

// Builds the next timed command from the held move and adds it to the few that each packet
// repeats.
user_cmd_t Client::nextCommand() {
    user_cmd_t cmd = move_;
    // Server time is carried on from the last snapshot: one of time 5000 that arrived 30 ms ago
    // gives 5030. Before the first snapshot the time just advances by one packet interval.
    int estimate = haveSnapshot_ ? snap_.serverTime + (int)(now() - snapArrival_) : lastCmdTime_ + packetInterval;
    // Times must rise strictly, even when two packets leave in the same millisecond or the
    // estimate falls back.
    cmd.time = std::max(lastCmdTime_ + 1, estimate);
    lastCmdTime_ = cmd.time;
    recentCmds_.push_back(cmd);
    if ((int)recentCmds_.size() > kCommandsPerPacket) recentCmds_.erase(recentCmds_.begin());
    return cmd;
}

// The acknowledgement word names incomingSeq, so a delta may be asked for only if that very
// message brought the current snapshot. A later message without a usable snapshot makes this
// false.
bool Client::deltaPossible() const { return haveSnapshot_ && snap_.valid && snap_.messageNum == channel_.incomingSeq; }

void Client::writeMoves(Message &m, const std::vector<user_cmd_t> &cmds, bool delta) {
    if (cmds.empty()) return;
    m.writeByte(delta ? clc_move : clc_moveNoDelta);
    m.writeByte((int)cmds.size());
    // The key mixes the same message number and server command that beginMessage wrote into the
    // acknowledgement words. Nothing may be received between the two calls, or key and words would
    // disagree.
    int key = gamestate_.checksumFeed ^ channel_.incomingSeq ^ StringHash(serverCommands_[serverCommandSeq_ & 63], 32);
    // The first command is coded against an all-zero one and each later one against its
    // predecessor, so the order in cmds matters.
    user_cmd_t from{};
    for (const user_cmd_t &c : cmds) {
        WriteDeltaUsercmdKey(m, key, &from, &c);
        from = c;
    }
}

// Does nothing once disconnected. Before the game state it still carries the acknowledgements and
// reliable commands, only without moves.
void Client::sendPacket() {
    if (state_ == ClientState::Disconnected) return;
    Message m = beginMessage();
    if (hasGamestate()) {
        nextCommand();
        writeMoves(m, recentCmds_, deltaPossible());
    }
    transmit(m);
}

// Leaves the repeated commands and the last command time alone, so the caller picks the times. A
// delta is written only if deltaPossible() agrees as well.
void Client::sendMoves(const std::vector<user_cmd_t> &cmds, bool delta) {
    Message m = beginMessage();
    writeMoves(m, cmds, delta && deltaPossible());
    transmit(m);
}

void Client::transmit(Message &payload, bool scramble, bool addEnd) {
    // The end byte has to be in the payload before scrambling, which runs over the finished
    // message. The channel may then split the result into several packets.
    if (addEnd) payload.writeByte(clc_EOF);
    if (scramble) ScrambleClientMessage(payload, challenge_, serverCommands_);
    for (auto &p : channel_.transmit(payload.bytes(), payload.size)) {
        socket_.sendTo(serverPort_, p);
        bytesSent_ += (long long)p.size();
    }
    // Any transmitted packet, including one built by hand, pushes back the next regular one in
    // run.
    lastSend_ = now();
}

void Client::disconnect() {
    if (state_ == ClientState::Disconnected) return;
    queueCommand("disconnect");
    // No acknowledgement is read between these sends, so all three carry the command and two of
    // them may be lost. The state changes only afterwards, because sendPacket is silent once
    // disconnected.
    for (int i = 0; i < 3; i++) sendPacket();
    state_ = ClientState::Disconnected;
}

// The timeout covers only the wait for the first datagram. After it, whatever is already queued is
// drained without waiting, so the call often returns early and callers loop.
int Client::pump(int timeoutMs) {
    std::vector<uint8_t> packet;
    uint16_t from = 0;
    int handled = 0;
    int wait = timeoutMs;
    while (socket_.receive(&packet, &from, wait)) {
        wait = 0;
        // Datagrams from other ports are dropped and counted nowhere.
        if (from != serverPort_) continue;
        bytesReceived_ += (long long)packet.size();
        handleDatagram(packet);
        handled++;
        // Sent only after the datagram is fully parsed, so these packets carry its
        // acknowledgements and any command queued while parsing.
        for (; urgentPackets_ > 0; urgentPackets_--) sendPacket();
    }
    return handled;
}

bool Client::run(const std::function<bool()> &done, int timeoutMs) {
    long long deadline = now() + timeoutMs;
    for (;;) {
        // Tested before the deadline, so something that arrived in the last slice still counts and
        // a timeout of 0 checks once.
        if (done()) return true;
        long long t = now();
        if (t >= deadline) return false;
        if (state_ != ClientState::Disconnected && t - lastSend_ >= packetInterval) sendPacket();
        // Sleeps only until the next packet is due: with an interval of 25 ms and a send 10 ms ago
        // that is 15. While disconnected the value can turn negative, and the minimum of 1 below
        // keeps the loop from spinning.
        long long slice = std::min<long long>(deadline - t, packetInterval - (now() - lastSend_));
        pump((int)std::max<long long>(slice, 1));
    }
}

bool Client::waitForGamestate(int timeoutMs) {
    int before = gamestates_;
    return run([&] { return gamestates_ > before; }, timeoutMs);
}

bool Client::waitForSnapshots(int count, int timeoutMs) {
    int target = snapshotCount_ + count;
    return run([&] { return snapshotCount_ >= target; }, timeoutMs);
}

bool Client::waitForServerCommand(const std::string &part, int timeoutMs, size_t from) {
    // The log's present size is taken before the first check, so an older matching command does
    // not end the wait.
    size_t start = from == SIZE_MAX ? commandLog_.size() : from;
    return run(
        [&] {
            for (size_t i = start; i < commandLog_.size(); i++)
                if (commandLog_[i].find(part) != std::string::npos) return true;
            return false;
        },
        timeoutMs);
}

Download Client::download(const std::string &name, int timeoutMs) {
    // All download state is reset before the request is queued, because blocks are judged against
    // it as they arrive inside run.
    current_ = Download{};
    current_.name = name;
    downloading_ = true;
    expectedBlock_ = 0;
    queueCommand("download " + name);
    run([&] { return current_.done || current_.refused || state_ == ClientState::Disconnected; }, timeoutMs);
    // After a time-out, blocks that still come in are then answered with stopdl and no longer
    // stored. The returned download has done false in that case.
    downloading_ = false;
    return current_;
}

// ---------------------------------------------------------------- receiving

void Client::handleDatagram(const std::vector<uint8_t> &packet) {
    if (packet.size() >= 4 && packet[0] == 0xff && packet[1] == 0xff && packet[2] == 0xff && packet[3] == 0xff) {
        std::string text(packet.begin() + 4, packet.end());
        // Kept twice: outOfBand_ is a full log, while unclaimed_ loses each text as a call takes
        // it.
        outOfBand_.push_back(text);
        unclaimed_.push_back(text);
        if (text.compare(0, 10, "disconnect") == 0 && state_ != ClientState::Disconnected) {
            serverDisconnect_ = true;
            state_ = ClientState::Disconnected;
        }
        return;
    }
    // Channel packets are ignored from here on, but the out-of-band branch above still works, so
    // status requests need no connection.
    if (state_ == ClientState::Disconnected) return;
    Message msg;
    if (!channel_.receive(packet.data(), (int)packet.size(), &msg)) return;
    // Needs the same challenge and reliable command texts the server used, so it must run before
    // parsing touches either side's counters.
    UnscrambleServerMessage(msg, challenge_, reliable_);
    parseServerMessage(msg);
}

void Client::parseServerMessage(Message &msg) {
    msg.raw = false;
    int ack = msg.readLong();
    // An acknowledgement too old for the ring is taken as covering everything: with 100 commands
    // sent, 30 lies below 36, so all count as acknowledged and none is resent from overwritten
    // slots.
    reliableAck_ = ack < reliableSeq_ - 64 ? reliableSeq_ : ack;
    for (;;) {
        // Checked before each op, so a message without its end byte raises an error and does not
        // loop on.
        if (msg.pastEnd()) throw WireError("read past end of server message");
        int op = msg.readByte();
        if (op == svc_EOF) return;
        switch (op) {
        case svc_nop: break;
        case svc_gamestate: parseGamestate(msg); break;
        case svc_serverCommand: {
            int seq = msg.readLong();
            std::string text = msg.readString();
            storeServerCommand(seq, text);
            break;
        }
        case svc_download: parseDownload(msg); break;
        case svc_snapshot: parseSnapshot(msg); break;
        default: throw WireError("illegible server message: op " + std::to_string(op));
        }
    }
}

void Client::storeServerCommand(int seq, const std::string &text) {
    if (seq <= serverCommandSeq_) return;   // a repeat of one already taken
    // Gaps are accepted: the counter simply jumps to the new number. The ring slot feeds
    // scrambling and the move key, the log serves the waiting calls, and applying the text comes
    // last.
    serverCommandSeq_ = seq;
    serverCommands_[seq & 63] = text;
    commandLog_.push_back(text);
    applyServerCommand(text);
}

void Client::applyServerCommand(const std::string &text) {
    std::string word = FirstWord(text);
    if (word == "cs" || word == "bcs0" || word == "bcs1" || word == "bcs2") {
        int index = atoi(text.c_str() + word.size());
        std::string piece = QuotedPart(text);
        // A long value arrives in pieces: bcs0 starts it, bcs1 extends it and bcs2 completes it.
        // Pieces "ab", "cd" and "ef" are stored as abcdef under the index in the bcs2 command.
        if (word == "bcs0") {
            bigConfigstring_ = piece;
            return;
        }
        if (word == "bcs1") {
            bigConfigstring_ += piece;
            return;
        }
        std::string value = word == "bcs2" ? bigConfigstring_ + piece : piece;
        if (value.empty())
            gamestate_.configstrings.erase(index);
        else
            gamestate_.configstrings[index] = value;
        // Configstring 1 carries the server id that beginMessage writes first in every packet, so
        // it must follow a change at once.
        if (index == 1) applySystemInfo();
    } else if (word == "disconnect") {
        serverDisconnect_ = true;
        disconnectReason_ = QuotedPart(text);
        state_ = ClientState::Disconnected;
    }
}

void Client::applySystemInfo() {
    std::string id = InfoValue(gamestate_.configstring(1), "sv_serverid");
    // Without the key the previous id stays in use.
    if (!id.empty()) serverId_ = atoi(id.c_str());
}

void Client::parseGamestate(Message &msg) {
    gamestate_ = GameState{};
    gamestate_.commandSeq = msg.readLong();
    // Commands up to this number count as received, so repeats of them are skipped later.
    serverCommandSeq_ = gamestate_.commandSeq;
    int pool = 1;
    for (;;) {
        int op = msg.readByte();
        if (op == svc_EOF) break;
        if (op == svc_configstring) {
            int index = msg.readShort();
            if (index < 0 || index >= 1024) throw WireError("configstring > MAX_CONFIGSTRINGS");
            std::string text = msg.readBigString();
            // Each string costs its length plus one, and the count starts at 1: a first string of
            // 9 characters brings it to 11.
            if (pool + (int)text.size() + 1 > kGamestateChars) throw WireError("MAX_GAMESTATE_CHARS exceeded");
            pool += (int)text.size() + 1;
            gamestate_.configstrings[index] = text;
        } else if (op == svc_baseline) {
            int number = msg.readBits(ENTITYNUM_BITS);
            ReadDeltaEntity(msg, nullptr, &gamestate_.baselines[number], number);
            gamestate_.hasBaseline[number] = true;
        } else {
            throw WireError("gamestate: bad command byte " + std::to_string(op));
        }
    }
    gamestate_.clientNum = msg.readLong();
    gamestate_.checksumFeed = msg.readLong();
    applySystemInfo();
    // Snapshots from before this game state must not serve as delta bases, and the old moves must
    // not be repeated. lastCmdTime_ is kept on purpose.
    for (Snapshot &s : ring_) s = Snapshot{};
    haveSnapshot_ = false;
    snap_ = Snapshot{};
    recentCmds_.clear();
    gamestates_++;
    // An active client falls back to Primed until a snapshot says otherwise, while one already
    // disconnected is not revived.
    if (state_ != ClientState::Disconnected) state_ = ClientState::Primed;
}

void Client::parseSnapshot(Message &msg) {
    Snapshot s;
    s.messageNum = channel_.incomingSeq;
    s.serverTime = msg.readLong();
    int deltaCount = msg.readByte();
    // The byte counts messages back, and 0 means a full snapshot. Message 120 with a count of 3 is
    // coded against 117, which lives in slot 117 & 31 = 21.
    s.deltaNum = deltaCount ? s.messageNum - deltaCount : -1;
    s.flags = msg.readByte();
    const Snapshot *base = nullptr;
    if (s.deltaNum < 0) {
        s.valid = true;
    } else {
        base = &ring_[s.deltaNum & 31];
        // Slots are shared by messages 32 apart, such as 85 and 117, so the number must match too.
        // With an unusable base parsing still goes on, so that the ops behind the snapshot are
        // read from the right place.
        s.valid = base->valid && base->messageNum == s.deltaNum;
    }
    int areaBytes = msg.readByte();
    if (areaBytes < 0 || areaBytes > 32)
        throw WireError("snapshot area mask of " + std::to_string(areaBytes) + " bytes");
    s.areaMask.resize(areaBytes);
    msg.readData(s.areaMask.data(), areaBytes);
    ReadDeltaPlayerstate(msg, base ? &base->ps : nullptr, &s.ps);

    // A merge of the base's entities with the changes, both in ascending numbers.
    static const std::vector<entity_state_t> none;
    const std::vector<entity_state_t> &old = base ? base->entities : none;
    size_t oi = 0;
    // The large number stands for an exhausted list, so it neither matches an entity nor gets
    // copied.
    auto oldNumber = [&] { return oi < old.size() ? old[oi].number : 99999; };
    for (;;) {
        // With old entities 3, 7, 9 and changes for 7 and 12, entity 3 is copied, 7 is updated
        // from its old state, 9 is copied and 12 is built from its baseline. Old entities left
        // after the end marker are copied below.
        int number = msg.readBits(ENTITYNUM_BITS);
        if (msg.pastEnd()) throw WireError("packet entities: end of message");
        if (number == ENTITYNUM_NONE) break;
        while (oldNumber() < number) s.entities.push_back(old[oi++]);
        entity_state_t e;
        if (oldNumber() == number) {
            ReadDeltaEntity(msg, &old[oi++], &e, number);
        } else {
            ReadDeltaEntity(msg, &gamestate_.baselines[number], &e, number);
        }
        // A removed entity comes back from the delta with ENTITYNUM_NONE as its number and is left
        // out.
        if (e.number != ENTITYNUM_NONE) s.entities.push_back(e);
    }
    while (oi < old.size()) s.entities.push_back(old[oi++]);

    if (!s.valid) {
        // The current snapshot stays as it was, so its number no longer equals incomingSeq and the
        // next moves are sent as clc_moveNoDelta.
        badSnapshots_++;
        return;
    }
    // Slots of the messages skipped since the last snapshot no longer hold usable bases.
    if (haveSnapshot_) {
        // After 100 a snapshot in message 105 clears the slots of 101 to 104. A jump of 32 or
        // more, say to 200, clears only 169 to 199, which is every slot but the one about to be
        // filled.
        int first = s.messageNum - snap_.messageNum >= 32 ? s.messageNum - 31 : snap_.messageNum + 1;
        for (int n = first; n < s.messageNum; n++) ring_[n & 31].valid = false;
    }
    ring_[s.messageNum & 31] = s;
    snap_ = s;
    haveSnapshot_ = true;
    snapshotCount_++;
    // Pairs the local clock with serverTime, from which nextCommand estimates the present server
    // time.
    snapArrival_ = now();
    if (!(s.flags & 2) && state_ != ClientState::Disconnected) state_ = ClientState::Active;
}

void Client::parseDownload(Message &msg) {
    int block = msg.readShort();
    if (block == 0) {
        int size = msg.readLong();
        // Block 0 announces the size, and a negative one is a refusal followed by its text in
        // place of any data.
        if (size < 0) {
            current_.refused = true;
            current_.refusal = msg.readString();
            downloading_ = false;
            return;
        }
        current_.size = size;
    }
    int length = msg.readShort();
    if (length < 0 || length > kMaxMessage) throw WireError("download block of " + std::to_string(length) + " bytes");
    std::vector<uint8_t> bytes(length);
    // The data is read even if the block is then thrown away, because further ops may follow it in
    // the message.
    msg.readData(bytes.data(), length);
    if (!downloading_) {
        queueCommand("stopdl");
        return;
    }
    if (block != expectedBlock_) return;   // resent; the server sends the expected one again
    current_.data.insert(current_.data.end(), bytes.begin(), bytes.end());
    current_.blocks++;
    // Each block taken is acknowledged by number as a reliable command, the empty end block
    // included.
    queueCommand("nextdl " + std::to_string(block));
    expectedBlock_++;
    if (length == 0) {
        // The end block: its acknowledgement goes out at once, twice.
        current_.done = true;
        downloading_ = false;
        // pump sends these once the datagram is handled. Sending from here would put a packet out
        // in the middle of parsing.
        urgentPackets_ = 2;
    }
}

}   // namespace wire
