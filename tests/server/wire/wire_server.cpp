// The outside server: the handshake's answers, the server side of the channel (no client
// port in its packets), the client's reliable commands taken from its messages, and the
// game state, server command and download block writers.
#include "tests/server/wire/wire_server.h"

#include <chrono>
#include <string.h>

namespace wire {

namespace {

enum { svc_gamestate = 2, svc_configstring = 3, svc_serverCommand = 5, svc_download = 6, svc_EOF = 8 };
enum { clc_clientCommand = 4 };

// The steady clock keeps the deadlines right when the system time is changed.
long long Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void PutLE(std::vector<uint8_t> *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p->push_back((uint8_t)(v >> (8 * i)));
}

// The caller makes sure that at + bytes lies within the packet; nothing is checked here.
uint32_t GetLE(const std::vector<uint8_t> &p, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= (uint32_t)p[at + i] << (8 * i);
    return v;
}

}   // namespace

ServerPeer::ServerPeer() : socket_(0) {}

// Starts over for a new client: sequences, rings and recorded commands of an earlier one are
// dropped, so indexes for waitForCommand begin at 0 again. It returns true on the first sequenced
// packet from the connecting port, not on the connect request itself.
bool ServerPeer::acceptClient(int timeoutMs) {
    clientPort_ = connectingPort_ = 0;
    outgoingSeq_ = 1;
    incomingSeq_ = 0;
    serverCommandSeq_ = clientCommandSeq_ = 0;
    for (int i = 0; i < 64; i++) serverCommands_[i].clear(), clientCommands_[i].clear();
    commands_.clear();
    long long end = Now() + timeoutMs;
    while (!clientPort_) {
        long long left = end - Now();
        if (left <= 0) return false;
        pump((int)left);
    }
    return true;
}

void ServerPeer::pump(int timeoutMs) {
    std::vector<uint8_t> packet;
    uint16_t from = 0;
    // Waits for the first packet only; the ones already queued behind it are then taken without
    // blocking.
    int wait = timeoutMs;
    while (socket_.receive(&packet, &from, wait)) {
        wait = 0;
        handle(packet, from);
    }
}

void ServerPeer::handle(const std::vector<uint8_t> &packet, uint16_t from) {
    if (packet.size() >= 4 && GetLE(packet, 0, 4) == 0xffffffffu) {
        handleOutOfBand(packet, from);
        return;
    }
    // Sequenced packets count only after a connect, and only from the port that sent it.
    if (!connectingPort_ || from != connectingPort_) return;
    clientPort_ = from;
    handleChannel(packet);
}

void ServerPeer::handleOutOfBand(const std::vector<uint8_t> &packet, uint16_t from) {
    std::string text(packet.begin() + 4, packet.end());
    if (text.compare(0, 12, "getchallenge") == 0) {
        socket_.sendTo(from, OutOfBandPacket("challengeResponse " + std::to_string(challenge_)));
        return;
    }
    // Byte 12 is where the compressed userinfo starts, so there must be something beyond it.
    if (text.compare(0, 8, "connect ") == 0 && packet.size() > 12) {
        std::vector<uint8_t> tail(packet.begin() + 12, packet.end());
        std::vector<uint8_t> plain = HuffmanDecompress(tail);
        userinfo_ = std::string(plain.begin(), plain.end());
        connectingPort_ = from;
        socket_.sendTo(from, OutOfBandPacket("connectResponse"));
    }
}

void ServerPeer::handleChannel(const std::vector<uint8_t> &packet) {
    // The header is 4 bytes of sequence and 2 of the client's port number, which is skipped
    // unread.
    if (packet.size() < 6) return;
    uint32_t seq = GetLE(packet, 0, 4);
    // The client's messages are short: a fragment is not one this peer needs.
    if ((seq & 0x80000000u) || (int)seq <= incomingSeq_) return;
    incomingSeq_ = (int)seq;
    Message msg(packet.data() + 6, (int)packet.size() - 6);
    // The key includes the text of the server command that the client acknowledged, hence the
    // ring.
    ScrambleClientMessage(msg, challenge_, serverCommands_);
    msg.beginReading();
    msg.readLong();   // server id
    msg.readLong();   // message acknowledge
    msg.readLong();   // server command acknowledge
    while (!msg.pastEnd()) {
        if (msg.readByte() != clc_clientCommand) break;   // moves follow the commands
        int commandSeq = msg.readLong();
        std::string text = msg.readString();
        // A repeated command is skipped, but reading goes on, because newer ones may follow it.
        // Gaps are accepted: 5 may come right after 3.
        if (commandSeq <= clientCommandSeq_) continue;
        clientCommandSeq_ = commandSeq;
        clientCommands_[commandSeq & 63] = text;
        commands_.push_back(text);
    }
}

// Commands already received are searched before the network is read, so even a timeout of 0 finds
// them. Passing the number of commands seen so far as from leaves the old ones out.
bool ServerPeer::waitForCommand(const std::string &prefix, int timeoutMs, std::string *text, size_t from) {
    long long end = Now() + timeoutMs;
    for (;;) {
        for (size_t i = from; i < commands_.size(); i++) {
            if (commands_[i].compare(0, prefix.size(), prefix) == 0) {
                if (text) *text = commands_[i];
                return true;
            }
        }
        long long left = end - Now();
        if (left <= 0) return false;
        pump(left < 50 ? (int)left : 50);
    }
}

// Messages for transmit start here. Don't pump between the two: that can raise clientCommandSeq_,
// and the number written here would no longer match the text transmit uses as key.
Message ServerPeer::beginMessage() {
    Message m;
    m.writeLong(clientCommandSeq_);
    return m;
}

void ServerPeer::transmit(Message &m) {
    m.writeByte(svc_EOF);
    // What the client takes apart: the sequence, then the message; it unscrambles from
    // the fifth byte after the sequence, keyed by the acknowledged command's text.
    std::vector<uint8_t> whole;
    PutLE(&whole, (uint32_t)outgoingSeq_, 4);
    whole.insert(whole.end(), m.bytes(), m.bytes() + m.size);
    // Offset 8 is the 4 bytes of sequence plus the first 4 of the message. The whole message is
    // scrambled before it is cut, so the client has to join the fragments first.
    ScrambleBytes(whole.data(), 8, (int)whole.size(), challenge_ ^ whole[0], clientCommands_[clientCommandSeq_ & 63]);
    const int length = (int)whole.size() - 4;
    const uint8_t *data = whole.data() + 4;
    if (length < kFragmentSize) {
        std::vector<uint8_t> p;
        PutLE(&p, (uint32_t)outgoingSeq_, 4);
        p.insert(p.end(), data, data + length);
        socket_.sendTo(clientPort_, p);
    } else {
        int start = 0, n;
        // The end is marked by a fragment shorter than kFragmentSize. A message of exactly twice
        // that size therefore goes out as two full fragments and an empty one.
        do {
            n = length - start < kFragmentSize ? length - start : kFragmentSize;
            std::vector<uint8_t> p;
            // All fragments share one sequence number, and its top bit marks them as fragments.
            PutLE(&p, (uint32_t)outgoingSeq_ | 0x80000000u, 4);
            PutLE(&p, (uint32_t)start, 2);
            PutLE(&p, (uint32_t)n, 2);
            p.insert(p.end(), data + start, data + start + n);
            socket_.sendTo(clientPort_, p);
            start += n;
        } while (!(start == length && n != kFragmentSize));
    }
    outgoingSeq_++;
}

void ServerPeer::writeGamestate(Message &m, const std::map<int, std::string> &configstrings, int clientNum,
                                int checksumFeed) {
    m.writeByte(svc_gamestate);
    // The number of the last server command written so far; the ones that follow count on from it.
    m.writeLong(serverCommandSeq_);
    for (const auto &cs : configstrings) {
        m.writeByte(svc_configstring);
        m.writeShort(cs.first);
        m.writeBigString(cs.second);
    }
    // Ends the configstrings only; the end of the message comes from transmit.
    m.writeByte(svc_EOF);
    m.writeLong(clientNum);
    m.writeLong(checksumFeed);
}

void ServerPeer::sendGamestate(const std::map<int, std::string> &configstrings, int clientNum, int checksumFeed) {
    Message m = beginMessage();
    writeGamestate(m, configstrings, clientNum, checksumFeed);
    transmit(m);
}

void ServerPeer::writeServerCommand(Message &m, const std::string &text) {
    // The text is stored under its number because the client's later messages are unscrambled with
    // it. Keep it below 1024 characters, as writeString sends longer text as an empty string.
    serverCommandSeq_++;
    serverCommands_[serverCommandSeq_ & 63] = text;
    m.writeByte(svc_serverCommand);
    m.writeLong(serverCommandSeq_);
    m.writeString(text);
}

void ServerPeer::writeDownloadBlock(Message &m, int block, const std::string &data, int declaredSize) {
    m.writeByte(svc_download);
    m.writeShort(block);
    // A negative declaredSize stands for the size of this block's data. Give the real total when
    // the file spans several blocks.
    if (block == 0) m.writeLong(declaredSize >= 0 ? declaredSize : (int)data.size());
    m.writeShort((int)data.size());
    m.writeData(data.data(), (int)data.size());
}

}   // namespace wire
