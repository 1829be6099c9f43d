// The outside test client's own coding of the game protocol: bit messages with the fixed
// Huffman code, the adaptive coder of the compressed connect, the delta readers of entity
// and player states, the keyed user-command writer, the client side of the sequenced
// channel and the payload scrambling of both directions. Written apart from the engine's
// network code so that tests of the server check it against an independent peer.
//
//   wire::Message m;                       // 16384-byte bit-stream message
//   m.writeLong(42); m.writeString("hi");
//   wire::Message r(m.bytes(), m.size);    // read it back
//   r.readLong(); r.readString();
//
//   std::vector<uint8_t> packed = wire::HuffmanCompress(bytes);   // 2-byte count + code
//   wire::ReadDeltaEntity(msg, &from, &to, number);              // throws wire::WireError
//   wire::WriteDeltaUsercmdKey(msg, key, &from, &to);
//   wire::WriteDeltaEntity(msg, &from, &to, force);              // the server's side, to
//                                                                // build test input
//
//   wire::Channel ch(kport);                 // client side of a channel
//   for (auto &p : ch.transmit(bytes, n)) udp.send(p);
//   if (ch.receive(packet, n, &msg)) ...     // msg positioned after the header
//
// Malformed input raises wire::WireError (this is test code; the engine never throws).
#pragma once

#include "core/shared/game_records.h"

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace wire {

struct WireError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int kMaxMessage = 16384;   // largest message a channel carries
constexpr int kMaxPacket = 1400;     // one datagram as the channel builds it
constexpr int kFragmentSize = 1300;
constexpr int kProtocol = 68;

// ---------------------------------------------------------------- adaptive Huffman coder

// One adaptive tree, updated exactly as both ends of a connection update theirs, so the
// shapes (and so the codes) match the peer's.
class HuffmanTree {
public:
    HuffmanTree();
    void addSymbol(int byte);
    // Root-first path bits of a symbol's leaf (1 = right); false when it has no leaf.
    bool code(int symbol, std::vector<int> *bits) const;
    template <class NextBit>
    int decode(NextBit &&nextBit) const {
        int n = root_;
        while (nodes_[n].symbol == kInternal) n = nextBit() ? nodes_[n].right : nodes_[n].left;
        return nodes_[n].symbol;
    }
    int nodeCount() const { return nodeCount_; }
    bool hasLeaf(int symbol) const { return leaf_[symbol] >= 0; }
    // Checks the list and block invariants; for the coder's own tests.
    bool consistent() const;

    static constexpr int kEscape = 256;
    static constexpr int kInternal = 257;

private:
    struct Node {
        int left, right, parent, next, prev, cell, weight, symbol;
    };
    int newCell();
    void releaseCell(int c);
    void swapInTree(int a, int b);
    void swapInList(int a, int b);
    void increment(int n);

    static constexpr int kPool = 768;
    Node nodes_[kPool];
    int cellLeader_[kPool];
    int cellNextFree_[kPool];
    int leaf_[257];
    int nodeCount_ = 0, cellCount_ = 0, freeCells_ = -1, root_ = 0;
};

// The whole-buffer form of a connectionless packet's tail: two count bytes, high first,
// then the adaptive code with escapes followed by the byte, most significant bit first.
std::vector<uint8_t> HuffmanCompress(const std::vector<uint8_t> &input);
// maxOutput cuts a larger count, as the receiver's buffer would.
std::vector<uint8_t> HuffmanDecompress(const std::vector<uint8_t> &input, int maxOutput = 32768);

// The fixed code of message bytes: the adaptive tree fed the protocol's frequency table.
struct MessageCode {
    HuffmanTree tree;
    uint32_t bits[256];   // root-first bits of each byte's code, first bit in bit 0
    int length[256];
    int escapeLength;
    static const MessageCode &get();
    static const int kFrequencies[256];
};

// ---------------------------------------------------------------- bit messages

class Message {
public:
    explicit Message(int maxsize = kMaxMessage);
    Message(const uint8_t *bytes, int length, int maxsize = kMaxMessage);

    // Raw mode: whole little-endian values at byte positions (packet headers, out of band).
    bool raw = false;
    bool overflowed = false;
    int size = 0, readpos = 0, bitpos = 0;

    const uint8_t *bytes() const { return data_.data(); }
    uint8_t *bytes() { return data_.data(); }
    int maxsize() const { return (int)data_.size(); }
    void beginReading() {
        readpos = 0;
        bitpos = 0;
    }

    void writeBits(int value, int bits);   // bits 1..32 unsigned, -1..-31 signed
    int readBits(int bits);
    void writeByte(int v) { writeBits(v, 8); }
    void writeShort(int v) { writeBits(v, 16); }
    void writeLong(int v) { writeBits(v, 32); }
    void writeData(const void *p, int n);
    void writeString(const std::string &s);      // 1023 characters at most, else ""
    void writeBigString(const std::string &s);   // 8191 characters at most, else ""

    // Past the end the typed readers give -1 (bytes 0xFF); strings stop there.
    int readByte();
    int readShort();
    int readLong();
    void readData(void *out, int n);
    std::string readString();       // '%' and bytes from 128 on arrive as '.'
    std::string readBigString();    // '%' arrives as '.'
    std::string readStringLine();   // as readBigString, also ends at a line feed
    bool pastEnd() const { return readpos > size; }

private:
    void putBit(int bit);
    int getBit();
    std::string readText(int limit, bool foldHigh, bool stopAtLine);
    void writeText(const std::string &s, int limit);
    std::vector<uint8_t> data_;
};

// ---------------------------------------------------------------- delta coding

struct DeltaField {
    const char *name;
    int offset;   // byte offset of the field's word in the record
    int bits;     // 0 float, n unsigned, -n signed
};
extern const DeltaField kEntityFields[51];
extern const DeltaField kPlayerFields[48];

// from may be null (all zero). number is the 10-bit number already read.
void ReadDeltaEntity(Message &msg, const entity_state_t *from, entity_state_t *to, int number);
void ReadDeltaPlayerstate(Message &msg, const player_state_t *from, player_state_t *to);
void WriteDeltaUsercmdKey(Message &msg, int key, const user_cmd_t *from, const user_cmd_t *to);

// Writers of the server's side of the delta code, used only to build test input that
// the readers above are then checked against.
void WriteDeltaEntity(Message &msg, const entity_state_t *from, const entity_state_t *to, bool force);
void WriteDeltaPlayerstate(Message &msg, const player_state_t *from, const player_state_t *to);

// ---------------------------------------------------------------- scrambling

// The per-byte step both ends share: bytes [begin, end) of data XORed with a key that
// takes each character of text in turn (repeating it; '%' and bytes of 128 or more count
// as '.'), shifted by the byte position's parity.
void ScrambleBytes(uint8_t *data, int begin, int end, int key, const std::string &text);

// A client message before the channel header: bytes from 12 on, keyed by
// challenge ^ server id ^ message acknowledge, with the server command the message
// acknowledges as text. Messages of 12 bytes or fewer are left alone.
void ScrambleClientMessage(Message &msg, int challenge, const std::string serverCommands[64]);
// A server message as the channel delivered it (readpos just after the header): bytes
// from readpos + 4 on, keyed by challenge ^ the packet's first byte, with the client
// command the message acknowledges as text.
void UnscrambleServerMessage(Message &msg, int challenge, const std::string clientCommands[64]);

// ---------------------------------------------------------------- channel

class Channel {
public:
    explicit Channel(int kport) : kport_(kport) {}
    // The packets of one message: one, or fragments of 1300 bytes ending with a shorter one.
    std::vector<std::vector<uint8_t>> transmit(const uint8_t *data, int length);
    // True when msg holds a whole message, read from just after the header in bit mode.
    bool receive(const uint8_t *packet, int length, Message *msg);

    int kport() const { return kport_; }
    int incomingSeq = 0;
    int outgoingSeq = 1;
    int dropped = 0;
    int badPackets = 0;   // duplicates, refused or missing fragments

private:
    int kport_;
    int fragmentSeq_ = 0;
    std::vector<uint8_t> fragments_;
};

}   // namespace wire
