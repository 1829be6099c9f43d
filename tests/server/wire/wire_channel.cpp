// The client side of a sequenced channel (its packets carry the client port) and the
// payload scrambling that both ends apply to channel messages.
#include "tests/server/wire/wire_codec.h"

#include <string.h>

namespace wire {

namespace {

// Writes the low bytes of v, lowest first, whatever the byte order of the machine: 0x4321 in two
// bytes becomes 21 43.
void PutLE(std::vector<uint8_t> *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p->push_back((uint8_t)(v >> (8 * i)));
}

}   // namespace

std::vector<std::vector<uint8_t>> Channel::transmit(const uint8_t *data, int length) {
    if (length < 0 || length > kMaxMessage) throw WireError("transmit: length " + std::to_string(length));
    std::vector<std::vector<uint8_t>> packets;
    if (length < kFragmentSize) {
        std::vector<uint8_t> p;
        PutLE(&p, (uint32_t)outgoingSeq, 4);
        PutLE(&p, (uint32_t)kport_, 2);
        p.insert(p.end(), data, data + length);
        packets.push_back(std::move(p));
        // A message uses one sequence number however many packets it takes; the fragments below
        // all carry the same one.
        outgoingSeq++;
        return packets;
    }
    // A message whose length is a multiple of the fragment size ends with an empty fragment.
    int start = 0, n;
    do {
        n = length - start < kFragmentSize ? length - start : kFragmentSize;
        std::vector<uint8_t> p;
        // The top bit marks a fragment, and receive() strips it again before comparing sequences.
        PutLE(&p, (uint32_t)outgoingSeq | 0x80000000u, 4);
        PutLE(&p, (uint32_t)kport_, 2);
        PutLE(&p, (uint32_t)start, 2);
        PutLE(&p, (uint32_t)n, 2);
        p.insert(p.end(), data + start, data + start + n);
        packets.push_back(std::move(p));
        // The loop ends only after a fragment shorter than full size. With fragments of 1300, a
        // message of 2000 gives 1300 and 700, while 1300 gives 1300 and 0.
        start += n;
    } while (!(start == length && n != kFragmentSize));
    outgoingSeq++;
    return packets;
}

bool Channel::receive(const uint8_t *packet, int length, Message *msg) {
    Message in(packet, length, kMaxPacket > length ? kMaxPacket : length);
    in.raw = true;
    int seq = in.readBits(32);
    bool fragment = (seq & 0x80000000) != 0;
    int fragmentStart = 0, fragmentLength = 0;
    if (fragment) {
        seq &= 0x7fffffff;
        fragmentStart = in.readBits(-16);
        fragmentLength = in.readBits(-16);
    }
    // A read position past the end means the header was cut short. A sequence that is not newer is
    // a duplicate or came late.
    if (in.readpos > length || seq <= incomingSeq) {
        badPackets++;
        return false;
    }
    // Going from sequence 3 to 5 gives 1, for the missing 4.
    dropped = seq - incomingSeq - 1;
    if (!fragment) {
        incomingSeq = seq;
        *msg = Message(packet, length);
        msg->readpos = 4;
        msg->bitpos = 32;
        return true;
    }
    // A new sequence gives up whatever was gathered of an unfinished message.
    if (seq != fragmentSeq_) {
        fragmentSeq_ = seq;
        fragments_.clear();
    }
    // Fragments are taken only in order: each must start exactly where the gathered bytes end, so
    // a gap or a repeat is refused.
    if (fragmentStart != (int)fragments_.size() || fragmentLength < 0 || in.readpos + fragmentLength > length ||
        (int)fragments_.size() + fragmentLength > kMaxMessage) {
        badPackets++;
        return false;
    }
    fragments_.insert(fragments_.end(), packet + in.readpos, packet + in.readpos + fragmentLength);
    // A full fragment means more follows. incomingSeq stays as it is until the message is whole,
    // or the next fragment of the same sequence would be refused as old.
    if (fragmentLength == kFragmentSize) return false;
    // The reassembled message keeps the sequence in front, in a 16384-byte buffer.
    if ((int)fragments_.size() + 4 > kMaxMessage) {
        badPackets++;
        fragments_.clear();
        return false;
    }
    std::vector<uint8_t> whole;
    PutLE(&whole, (uint32_t)seq, 4);
    whole.insert(whole.end(), fragments_.begin(), fragments_.end());
    fragments_.clear();
    *msg = Message(whole.data(), (int)whole.size());
    msg->readpos = 4;
    msg->bitpos = 32;
    incomingSeq = seq;
    return true;
}

void ScrambleBytes(uint8_t *data, int begin, int end, int key, const std::string &text) {
    int k = key & 0xff;
    size_t j = 0;
    for (int i = begin; i < end; i++) {
        if (j >= text.size()) j = 0;
        int ch = j < text.size() ? (unsigned char)text[j] : 0;
        if (ch >= 128 || ch == '%') ch = '.';
        // The key runs on from byte to byte and depends on the text and position, never on the
        // data, so the same call undoes itself. With key 0x5a and text "ab" from position 4: 5a ^
        // 61 = 3b, then 3b ^ (62 << 1) = ff. The shift follows the absolute index, so both ends
        // must start at positions of equal parity.
        k = (k ^ (ch << (i & 1))) & 0xff;
        data[i] ^= (uint8_t)k;
        j++;
    }
}

void ScrambleClientMessage(Message &msg, int challenge, const std::string serverCommands[64]) {
    // The first 12 bytes stay readable because the receiver needs the three numbers in them to
    // work out the key.
    if (msg.size <= 12) return;
    Message head(msg.bytes(), msg.size);
    int serverId = head.readBits(32);
    int messageAck = head.readBits(32);
    int commandAck = head.readBits(32);
    ScrambleBytes(msg.bytes(), 12, msg.size, challenge ^ serverId ^ messageAck, serverCommands[commandAck & 63]);
}

void UnscrambleServerMessage(Message &msg, int challenge, const std::string clientCommands[64]) {
    // The acknowledge is only peeked at: mode and positions are put back, so the caller still
    // reads it first.
    bool raw = msg.raw;
    int readpos = msg.readpos, bitpos = msg.bitpos;
    msg.raw = false;
    int ack = msg.readBits(32);
    msg.raw = raw;
    msg.readpos = readpos;
    msg.bitpos = bitpos;
    // The first payload bytes hold the acknowledge that selects the text, so they were sent plain.
    // Byte 0 is the low byte of the sequence, which is enough as ScrambleBytes() uses 8 bits of
    // the key.
    ScrambleBytes(msg.bytes(), readpos + 4, msg.size, challenge ^ msg.bytes()[0], clientCommands[ack & 63]);
}

}   // namespace wire
