// The wire client's channel (packets, fragments, sequences) and the payload scrambling of
// both directions, with the server's side of each written out from its rules.
#include "tests/server/wire/wire_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>

using wire::Channel;
using wire::Message;

namespace {

uint32_t LE32(const std::vector<uint8_t> &p, int at) {
    // The top byte is made unsigned before the shift, since a fragment's set top bit would not fit
    // a signed int.
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | (uint32_t)p[at + 3] << 24;
}
int LE16(const std::vector<uint8_t> &p, int at) { return p[at] | p[at + 1] << 8; }

void Put32(std::vector<uint8_t> *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p->push_back((uint8_t)(v >> (8 * i)));
}
void Put16(std::vector<uint8_t> *p, int v) {
    p->push_back((uint8_t)v);
    p->push_back((uint8_t)(v >> 8));
}

// Packets as the server side sends them: no client port.
std::vector<uint8_t> ServerPacket(int seq, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> p;
    Put32(&p, (uint32_t)seq);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// The header is 8 bytes: sequence with the fragment bit, start and length. A fragment of 1300
// therefore makes a packet of 1308. The range start to start + length must lie inside message.
std::vector<uint8_t> ServerFragment(int seq, int start, const std::vector<uint8_t> &message, int length) {
    std::vector<uint8_t> p;
    Put32(&p, (uint32_t)seq | 0x80000000u);
    Put16(&p, start);
    Put16(&p, length);
    p.insert(p.end(), message.begin() + start, message.begin() + start + length);
    return p;
}

std::vector<uint8_t> RandomBytes(int n, int seed) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = (uint8_t)rng();
    return v;
}

}   // namespace

TEST(WireChannel, MessageSizesGiveTheirPackets) {
    struct Case {
        int length;
        std::vector<int> packetSizes;
    } cases[] = {
        {1299, {1305}},      {1300, {1310, 10}},   // a multiple of 1300 ends with an empty fragment
        {2000, {1310, 710}}, {2600, {1310, 1310, 10}}, {0, {6}},
    };
    // A single packet adds 6 bytes of header, so 1299 becomes 1305. A fragment adds 10, so 2000
    // becomes 1310 and 710. Length 0 still sends a packet with just its header.
    for (const Case &c : cases) {
        Channel ch(0x4321);
        std::vector<uint8_t> data = RandomBytes(c.length, c.length);
        auto packets = ch.transmit(data.data(), c.length);
        ASSERT_EQ(packets.size(), c.packetSizes.size()) << c.length;
        int start = 0;
        for (size_t i = 0; i < packets.size(); i++) {
            const std::vector<uint8_t> &p = packets[i];
            EXPECT_EQ((int)p.size(), c.packetSizes[i]) << c.length << " packet " << i;
            EXPECT_EQ(LE16(p, 4), 0x4321);
            // A single packet has no start and length fields, so its payload begins at 6 and not
            // at 10.
            if (packets.size() == 1) {
                EXPECT_EQ(LE32(p, 0), 1u);
                EXPECT_TRUE(std::equal(data.begin(), data.end(), p.begin() + 6));
                continue;
            }
            EXPECT_EQ(LE32(p, 0), 0x80000001u);   // the fragment bit on sequence 1
            EXPECT_EQ(LE16(p, 6), start);
            EXPECT_EQ(LE16(p, 8), (int)p.size() - 10);
            EXPECT_TRUE(std::equal(p.begin() + 10, p.end(), data.begin() + start));
            // Adds up the payloads already seen, which is the start value the next fragment has to
            // carry.
            start += (int)p.size() - 10;
        }
        // A new channel sends sequence 1 first, so 2 shows one step even when the message took
        // three packets.
        EXPECT_EQ(ch.outgoingSeq, 2) << "one sequence per message";
    }
    Channel ch(1);
    // One byte above the 16384 that a message may have.
    std::vector<uint8_t> big(16385);
    EXPECT_THROW(ch.transmit(big.data(), (int)big.size()), wire::WireError);
}

TEST(WireChannel, TakesNewerSequencesAndCountsTheLostOnes) {
    Channel ch(1);
    Message msg;
    std::vector<uint8_t> payload = {1, 2, 3};
    // The length 7 is four sequence bytes and three of payload.
    EXPECT_TRUE(ch.receive(ServerPacket(3, payload).data(), 7, &msg));
    EXPECT_EQ(msg.readpos, 4);
    EXPECT_EQ(msg.bitpos, 32);
    EXPECT_FALSE(msg.raw);
    // Sequence 4 never arrives, so one packet counts as dropped.
    EXPECT_TRUE(ch.receive(ServerPacket(5, payload).data(), 7, &msg));
    EXPECT_EQ(ch.dropped, 1);
    EXPECT_EQ(ch.incomingSeq, 5);
    // Three refusals follow, each counted as a bad packet: the same sequence again, an older one,
    // and a packet too short for its sequence number.
    EXPECT_FALSE(ch.receive(ServerPacket(5, payload).data(), 7, &msg));
    EXPECT_FALSE(ch.receive(ServerPacket(4, payload).data(), 7, &msg));
    const uint8_t runt[] = {9, 0};
    EXPECT_FALSE(ch.receive(runt, 2, &msg));
    EXPECT_EQ(ch.badPackets, 3);
}

TEST(WireChannel, ReassemblesFragmentsWithTheSequenceInFront) {
    std::vector<uint8_t> message = RandomBytes(2000, 1);
    Channel ch(1);
    Message msg;
    // False here only means that the message is not whole yet.
    EXPECT_FALSE(ch.receive(ServerFragment(7, 0, message, 1300).data(), 1308, &msg));
    ASSERT_TRUE(ch.receive(ServerFragment(7, 1300, message, 700).data(), 708, &msg));
    // The 2000 bytes of the message and the four sequence bytes put in front.
    EXPECT_EQ(msg.size, 2004);
    EXPECT_EQ(msg.readpos, 4);
    EXPECT_EQ(msg.bitpos, 32);
    EXPECT_EQ(msg.bytes()[0], 7);
    EXPECT_EQ(memcmp(msg.bytes() + 4, message.data(), 2000), 0);
    EXPECT_EQ(ch.incomingSeq, 7);

    // The first fragment lost: the second is refused, the resend under a new sequence taken.
    EXPECT_FALSE(ch.receive(ServerFragment(8, 1300, message, 700).data(), 708, &msg));
    // Sequence 9 can be taken because the refused fragment left incomingSeq at 7.
    EXPECT_FALSE(ch.receive(ServerFragment(9, 0, message, 1300).data(), 1308, &msg));
    EXPECT_TRUE(ch.receive(ServerFragment(9, 1300, message, 700).data(), 708, &msg));
    EXPECT_EQ(msg.bytes()[0], 9);

    // A length that runs past the packet.
    std::vector<uint8_t> lying = ServerFragment(10, 0, message, 600);
    // Bytes 6 and 7 are the length field, after four bytes of sequence and two of start. 0x03e8 is
    // 1000, but the packet holds only 600 bytes of payload.
    lying[6] = 0xe8;   // says 1000
    lying[7] = 0x03;
    EXPECT_FALSE(ch.receive(lying.data(), (int)lying.size(), &msg));
}

TEST(WireChannel, ReassemblyStopsAtTheMessageBuffer) {
    // The whole message and its four sequence bytes must fit 16384 bytes.
    for (int length : {16380, 16381}) {
        std::vector<uint8_t> message = RandomBytes(length, length);
        Channel ch(1);
        Message msg;
        bool whole = false;
        // Twelve full fragments make 15600 bytes, and the last one brings 780 or 781.
        for (int start = 0; start < length; start += 1300) {
            int n = std::min(1300, length - start);
            auto p = ServerFragment(3, start, message, n);
            // Each pass overwrites the result, so the check below sees only what the last fragment
            // gave.
            whole = ch.receive(p.data(), (int)p.size(), &msg);
        }
        // 16380 and 4 fill the buffer exactly. 16381 passes the limit on the fragments alone and
        // fails only when the sequence is added.
        EXPECT_EQ(whole, length == 16380) << length;
    }
}

TEST(WireScramble, HandWorkedStreamAndItsOwnInverse) {
    std::vector<uint8_t> data(10, 0);
    wire::ScrambleBytes(data.data(), 4, 10, 0x5a, "ab");
    // After four bytes the key is back at 0x5a, because each of the two characters has been
    // applied twice: 3b, ff, 9e, 5a, then 3b, ff again. Positions 0 to 3 lie before the range and
    // stay zero.
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 0, 0, 0x3b, 0xff, 0x9e, 0x5a, 0x3b, 0xff}));
    wire::ScrambleBytes(data.data(), 4, 10, 0x5a, "ab");
    EXPECT_EQ(data, std::vector<uint8_t>(10, 0));

    std::vector<uint8_t> odd(3, 0);
    wire::ScrambleBytes(odd.data(), 1, 3, 0x5a, "a");   // an odd position shifts the character
    // Position 1 is odd, so 'a' (0x61) is doubled to 0xc2 before it goes into the key.
    EXPECT_EQ(odd[1], 0x5a ^ 0xc2);

    std::vector<uint8_t> empty(6, 0x11);
    wire::ScrambleBytes(empty.data(), 0, 6, 0x5a, "");   // no text: one key for every byte
    EXPECT_EQ(empty, std::vector<uint8_t>(6, 0x11 ^ 0x5a));

    std::vector<uint8_t> a = RandomBytes(40, 2), b = a;
    wire::ScrambleBytes(a.data(), 0, 40, 0x33, "x%y\xe9");
    wire::ScrambleBytes(b.data(), 0, 40, 0x33, "x.y.");   // '%' and high bytes count as '.'
    EXPECT_EQ(a, b);
}

TEST(WireScramble, ClientMessagesAreScrambledFromTheirTwelfthByte) {
    std::string serverCommands[64];
    // Index 6 is the command acknowledge written below, so this text feeds the key. Its '%' and
    // high byte exercise the replacement by '.'.
    serverCommands[6] = "cs 5 \"%weird\xf0\"";
    Message m;
    m.writeLong(2000);   // server id
    m.writeLong(41);     // message acknowledge
    m.writeLong(6);      // command acknowledge
    m.writeByte(4);
    m.writeLong(1);
    m.writeString("say a long enough line to go well past twelve bytes");
    m.writeByte(5);
    // Scrambling works in place, so the plain message is kept for the comparisons.
    Message original = m;
    const int challenge = 0x7ab1;
    wire::ScrambleClientMessage(m, challenge, serverCommands);
    // The server must be able to read the key's inputs before it unscrambles anything.
    EXPECT_EQ(memcmp(m.bytes(), original.bytes(), 12), 0);
    EXPECT_NE(memcmp(m.bytes() + 12, original.bytes() + 12, m.size - 12), 0);

    // The server unscrambles the packet from its header's end + 12 with the same inputs.
    Channel ch(0x1111);
    auto packets = ch.transmit(m.bytes(), m.size);
    ASSERT_EQ(packets.size(), 1u);
    std::vector<uint8_t> &p = packets[0];
    // The channel header moves the scrambled part from 12 to 18. Both are even, so the shifted
    // characters fall on the same bytes.
    wire::ScrambleBytes(p.data(), 6 + 12, (int)p.size(), challenge ^ 2000 ^ 41, serverCommands[6]);
    EXPECT_EQ(memcmp(p.data() + 6, original.bytes(), original.size), 0);

    Message shortOne;
    shortOne.writeLong(1);
    shortOne.writeLong(2);
    shortOne.writeLong(3);
    // Makes sure that the message is in the range ScrambleClientMessage() leaves alone; otherwise
    // the comparison below would prove nothing.
    ASSERT_LE(shortOne.size, 12);
    Message before = shortOne;
    wire::ScrambleClientMessage(shortOne, challenge, serverCommands);
    EXPECT_EQ(memcmp(shortOne.bytes(), before.bytes(), before.size), 0);
}

TEST(WireScramble, ServerMessagesUnscrambleAfterTheChannel) {
    std::string clientCommands[64];
    // The acknowledge of 3 in the messages below picks this text.
    clientCommands[3] = "say hi";
    const int challenge = 0x4321;
    // A server message: the last client command executed, a command item, the end.
    Message s;
    s.writeLong(3);
    s.writeByte(5);
    s.writeLong(1);
    s.writeString("print \"a line long enough to need several scrambled bytes\"");
    s.writeByte(8);
    // Holds the plain payload, so that each sequence in the loop starts from the same bytes.
    std::vector<uint8_t> plain(s.bytes(), s.bytes() + s.size);

    // 300 does not fit one byte. The sender's key uses the whole number and the client's only its
    // low byte 0x2c; they agree because the key is cut to 8 bits.
    for (int seq : {7, 300}) {
        std::vector<uint8_t> scrambled = plain;
        // The payload is scrambled from its byte 4, which is byte 8 once the sequence stands in
        // front. Both are even, as the shift requires.
        wire::ScrambleBytes(scrambled.data(), 4, (int)scrambled.size(), challenge ^ seq, clientCommands[3]);
        Channel ch(1);
        Message msg;
        ASSERT_TRUE(ch.receive(ServerPacket(seq, scrambled).data(), (int)scrambled.size() + 4, &msg));
        wire::UnscrambleServerMessage(msg, challenge, clientCommands);
        // Unscrambling leaves the position at the payload's start, so the reads below begin with
        // the acknowledge.
        EXPECT_EQ(msg.readpos, 4);
        EXPECT_EQ(memcmp(msg.bytes() + 4, plain.data(), plain.size()), 0) << seq;
        EXPECT_EQ(msg.readLong(), 3);
        EXPECT_EQ(msg.readByte(), 5);
        EXPECT_EQ(msg.readLong(), 1);
        EXPECT_EQ(msg.readString(), "print \"a line long enough to need several scrambled bytes\"");
        EXPECT_EQ(msg.readByte(), 8);
    }

    // A fragmented message: the key comes from the sequence now in front of it.
    Message b;
    b.writeLong(3);
    for (int i = 0; i < 2000; i++) b.writeByte(1);
    b.writeByte(8);
    std::vector<uint8_t> bplain(b.bytes(), b.bytes() + b.size);
    std::vector<uint8_t> bscr = bplain;
    wire::ScrambleBytes(bscr.data(), 4, (int)bscr.size(), challenge ^ 12, clientCommands[3]);
    Channel ch(1);
    Message msg;
    bool whole = false;
    // The <= lets a payload that is a multiple of 1300 send its empty last fragment. A shorter
    // fragment ends the message and the loop.
    for (int start = 0; start <= (int)bscr.size(); start += 1300) {
        int n = std::min(1300, (int)bscr.size() - start);
        auto p = ServerFragment(12, start, bscr, n);
        whole = ch.receive(p.data(), (int)p.size(), &msg);
        if (n < 1300) break;
    }
    ASSERT_TRUE(whole);
    // Reassembly put sequence 12 into the first bytes of the message, which is where the key is
    // taken from. The fragments' own headers are gone by now.
    wire::UnscrambleServerMessage(msg, challenge, clientCommands);
    EXPECT_EQ(memcmp(msg.bytes() + 4, bplain.data(), bplain.size()), 0);
}
