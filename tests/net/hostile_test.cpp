// Every reader fed random and truncated input: the outcome is the reader's own drop
// error or a refused packet, never a crash or a read outside the buffer (the sanitizer
// build runs these too).
#include "tests/net/net_test_util.h"

#include <gtest/gtest.h>
#include <random>
#include <string.h>

// Feeds the message, string, decompression and channel readers heap blocks filled from seeded
// generators, mostly with msg_t's size set anywhere from zero to the full block. Delta readers run
// inside CoreTest_Catch, so a raised error comes back as a result that KnownDropError judges, and
// the block is still freed. The channel tests first send a large message over the loopback and
// collect its real fragments, because pure noise would seldom get past the header. Where a reader
// sets a size or length, it is checked against the buffer.
class HostileTest : public ::testing::Test {
protected:
    void SetUp() override { NetTest_Init(); }
    // A heap block of exactly the message's size, so any read past it is caught.
    static std::vector<byte> RandomBytes(std::mt19937 &rng, int n) {
        std::vector<byte> v(n);
        for (byte &b : v) b = (byte)rng();
        return v;
    }
};

// Finishing without an error is fine too. The lengths given to strncmp cover the whole fixed text,
// so the value printed after it may be anything.
static bool KnownDropError(const CoreTest_Result &r) {
    if (!r.raised) return true;
    if (r.code != ERROR_DROP) return false;
    return !strncmp(r.message, "MSG_ReadDeltaEntity: invalid field count", 40) ||
           !strncmp(r.message, "MSG_ReadDeltaPlayerstate: invalid field count", 45) ||
           !strncmp(r.message, "Bad delta entity number", 23);
}

TEST_F(HostileTest, DeltaReadersOnRandomMessages) {
    std::mt19937 rng(1);
    int raised = 0;
    for (int round = 0; round < 3000; round++) {
        int n = (int)(rng() % 64) + 1;
        byte *data = new byte[n];
        for (int i = 0; i < n; i++) data[i] = (byte)rng();
        msg_t m;
        MSG_InitBuffer(&m, data, n);
        // The message may be shorter than its block, even empty.
        m.size = (int)(rng() % (n + 1));
        // Runs from -30 to 1069, so numbers on both sides of the valid 0 to 1023 come up.
        int number = (int)(rng() % 1100) - 30;
        int kind = round % 3;
        NetTest_ForgetErrors();
        CoreTest_Result r = CoreTest_Catch([&] {
            entity_state_t e = {};
            player_state_t p = {};
            user_cmd_t from = {}, to = {};
            // Old and new record are the same object here, so the reader must also cope with being
            // called in place.
            if (kind == 0) MSG_ReadDeltaEntity(&m, &e, &e, number);
            if (kind == 1) MSG_ReadDeltaPlayerstate(&m, &p, &p);
            if (kind == 2) {
                // Four commands in a row, each based on the one before, carry the reading on past
                // the end of short messages.
                for (int k = 0; k < 4; k++) {
                    MSG_ReadDeltaUsercmdKey(&m, 77, &from, &to);
                    from = to;
                }
            }
        });
        raised += r.raised;
        EXPECT_TRUE(KnownDropError(r)) << r.message;
        delete[] data;
    }
    EXPECT_GT(raised, 100);   // the bad counts and numbers were met
}

// The lengths lie around the 1024-byte limit of the short readers, and 9000 exceeds the 8192 of
// the big one. Each result must leave room for its terminator, so at most 1023 and 8191 characters
// come back, in raw and coded messages alike.
TEST_F(HostileTest, StringsWithoutTerminators) {
    for (int n : {1, 5, 1023, 1024, 1025, 9000}) {
        byte *data = new byte[n];
        memset(data, 'a', n);
        for (int raw = 0; raw < 2; raw++) {
            msg_t m;
            if (raw)
                MSG_InitRawBuffer(&m, data, n);
            else
                MSG_InitBuffer(&m, data, n);
            m.size = n;
            EXPECT_LE(strlen(MSG_ReadString(&m)), 1023u);
            // Both positions must go back, or the next reader would start where the last one
            // stopped.
            m.readpos = m.bitpos = 0;
            EXPECT_LE(strlen(MSG_ReadBigString(&m)), 8191u);
            m.readpos = m.bitpos = 0;
            EXPECT_LE(strlen(MSG_ReadStringLine(&m)), 1023u);
            byte out[64];
            // Not rewound: reading goes on where the line ended, so a short block is asked for
            // more bytes than it has left.
            MSG_ReadData(&m, out, sizeof(out));
        }
        delete[] data;
    }
}

TEST_F(HostileTest, DecompressingRandomAndOverlongCounts) {
    std::mt19937 rng(2);
    for (int round = 0; round < 2000; round++) {
        int n = (int)(rng() % 300) + 1;
        byte *data = new byte[n];
        for (int i = 0; i < n; i++) data[i] = (byte)rng();
        // The count is the two bytes at the offset, so this one takes effect in rounds where the
        // offset drawn below is 12.
        if (round % 3 == 0 && n > 14) data[12] = data[13] = 0xff;   // count far beyond the buffer
        msg_t m;
        MSG_InitBuffer(&m, data, n);
        m.size = (int)(rng() % (n + 1));
        // Up to 15, so the offset may lie beyond the end of a short message.
        int offset = (int)(rng() % 16);
        Huffman_DecompressMessage(&m, offset);
        EXPECT_LE(m.size, n);
        delete[] data;
    }
}

TEST_F(HostileTest, ChannelOnRandomAndTruncatedPackets) {
    std::mt19937 rng(3);
    netaddr_t loop = {};
    loop.type = ADDR_LOOPBACK;
    // Real fragments, cut short and with damaged headers, among plain garbage.
    net_channel_t sender;
    Netchan_Open(NS_SERVER, &sender, loop, 0);
    std::vector<byte> big = RandomBytes(rng, 6000);
    // The 6000 bytes exceed one packet, so they go out as fragments that the loop below sends
    // until none is pending.
    Netchan_Transmit(&sender, (int)big.size(), big.data());
    while (sender.fragmentsPending) Netchan_TransmitNextFragment(&sender);
    std::vector<std::vector<byte>> fragments;
    {
        std::vector<byte> buf(MAX_LOOPBACK_PACKET);
        msg_t m;
        MSG_InitBuffer(&m, buf.data(), (int)buf.size());
        netaddr_t from;
        while (NET_TakeLoopbackPacket(NS_CLIENT, &from, &m)) fragments.emplace_back(buf.begin(), buf.begin() + m.size);
    }
    // Later rounds pick from this list, so the capture must have worked before anything is
    // damaged.
    ASSERT_EQ(fragments.size(), 5u);

    for (int side : {NS_CLIENT, NS_SERVER}) {
        net_channel_t *chan = new net_channel_t;
        Netchan_Open(side, chan, loop, 0);
        for (int round = 0; round < 4000; round++) {
            std::vector<byte> packet;
            int kind = round % 4;
            // Kind 0 is noise, 1 a fragment cut to any length down to nothing, 2 a fragment with
            // up to three of its first 12 bytes overwritten, and 3 an intact fragment, which lets
            // reassembly make progress between the damaged ones.
            if (kind == 0) {
                packet = RandomBytes(rng, (int)(rng() % 40));
            } else {
                packet = fragments[rng() % fragments.size()];
                if (kind == 1) packet.resize(rng() % (packet.size() + 1));
                if (kind == 2) {
                    for (int k = 0; k < 3; k++) packet[rng() % std::min<size_t>(12, packet.size())] = (byte)rng();
                }
            }
            // The receive buffer is the engine's packet buffer, sized to the datagram cap.
            int capacity = MAX_MSGLEN;
            byte *buffer = new byte[capacity];
            // An empty vector may have a null data pointer, which memcpy must not be given.
            if (!packet.empty()) memcpy(buffer, packet.data(), packet.size());
            msg_t m;
            MSG_InitBuffer(&m, buffer, capacity);
            m.size = (int)packet.size();
            if (Netchan_Receive(chan, &m)) {
                EXPECT_LE(m.size, capacity);
                // An accepted packet must not have been read beyond its own end.
                EXPECT_GE(m.size, m.readpos);
                EXPECT_LE(chan->fragmentLength, MAX_MSGLEN);
            }
            delete[] buffer;
            // Opening again drops the state that earlier packets left, so later rounds also meet a
            // new channel.
            if (round % 500 == 0) Netchan_Open(side, chan, loop, 0);
        }
        delete chan;
    }
}

// Each fragment fits the 2000-byte buffer but the 3000-byte whole does not. The receiver must
// notice this before copying the assembled message back, report it, and deliver nothing.
TEST_F(HostileTest, ReassemblyIntoASmallBufferIsRefused) {
    netaddr_t loop = {};
    loop.type = ADDR_LOOPBACK;
    net_channel_t sender, receiver;
    Netchan_Open(NS_SERVER, &sender, loop, 0);
    Netchan_Open(NS_CLIENT, &receiver, loop, 0);
    std::vector<byte> big(3000, 7);
    Netchan_Transmit(&sender, (int)big.size(), big.data());
    while (sender.fragmentsPending) Netchan_TransmitNextFragment(&sender);
    CoreTest_PrintLog log;
    std::vector<byte> buf(MAX_LOOPBACK_PACKET);
    msg_t take;
    MSG_InitBuffer(&take, buf.data(), (int)buf.size());
    netaddr_t from;
    int delivered = 0;
    while (NET_TakeLoopbackPacket(NS_CLIENT, &from, &take)) {
        byte *small = new byte[2000];
        // Relies on every single packet being no larger than 2000 bytes.
        memcpy(small, buf.data(), take.size);
        msg_t m;
        MSG_InitBuffer(&m, small, 2000);
        m.size = take.size;
        delivered += Netchan_Receive(&receiver, &m);
        delete[] small;
    }
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(log.contains("loopback:fragmentLength 3000 > msg->maxsize\n"));
}

TEST_F(HostileTest, BitReadsNearTheEndOfTheArray) {
    std::mt19937 rng(4);
    for (int round = 0; round < 500; round++) {
        int n = (int)(rng() % 8) + 1;
        byte *data = new byte[n];
        for (int i = 0; i < n; i++) data[i] = (byte)rng();
        msg_t m;
        MSG_InitBuffer(&m, data, n);
        m.size = n;
        // Twenty reads of 1 to 32 bits soon use up at most 8 bytes, so most rounds go on reading
        // after the end.
        for (int k = 0; k < 20; k++) MSG_ReadBits(&m, (int)(rng() % 32) + 1);
        // Starts over as an empty message, so the writes that follow run into the capacity
        // instead.
        m.size = m.bitpos = 0;
        for (int k = 0; k < 20; k++) MSG_WriteBits(&m, (int)rng(), (int)(rng() % 32) + 1);
        EXPECT_LE(m.size, n);
        delete[] data;
    }
}

// Every 11-bit window, the escape code of garbage included, reads as one byte value,
// the same through the bit reader as through the byte reader.
TEST_F(HostileTest, EveryCodeWindowReadsAsOneByte) {
    for (unsigned w = 0; w < (1u << HUFF_MAX_CODE); w++) {
        byte data[16] = {};
        // The window fills the lowest bits, which are read first; the rest of the block is zero.
        memcpy(data, &w, 4);
        msg_t a, b, c;
        MSG_InitBuffer(&a, data, sizeof(data));
        a.size = sizeof(data);
        // The copies share the bytes but keep their own read positions, so all three start at the
        // same window.
        b = a;
        c = a;
        int bits = MSG_ReadBits(&a, 8);
        int byteValue = MSG_ReadByte(&b);
        ASSERT_GE(bits, 0) << w;
        ASSERT_LE(bits, 255) << w;
        ASSERT_EQ(bits, byteValue) << w;
        // A 16-bit read takes two codes in a row, the second starting wherever the first ended. A
        // result below zero would mean a failed read.
        int wide = MSG_ReadBits(&c, 16);
        ASSERT_GE(wide, 0) << w;
        ASSERT_LE(wide, 0xffff) << w;
    }
}
