// The wire client's coding against the engine's own, both written from the same rules
// apart from each other: whatever one writes the other must read the same way. A
// disagreement means one of them is wrong; the hand-worked cases of the other wire
// tests say which.
#include "net/net.h"
#include "tests/server/wire/wire_codec.h"
#include "tests/support/core_harness.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>

namespace {

// Feeds the same random input to the wire client's writers and the engine's, then compares the
// bytes they leave. Entity and player deltas are also read back through both readers and the two
// records compared; user commands are read back by the engine alone. EngineMessage gives the
// engine's msg_t a buffer to write into or to read wire bytes from. The fixture must start the
// engine core and its channel layer before a test body uses them. The last test passes whole
// messages between the two channel implementations in each direction.
class WireAgreesWithEngine : public ::testing::Test {
protected:
    void SetUp() override {
        CoreTest_Init();
        Netchan_Startup(4321);
    }
    // A fixed seed in a fixture built anew for every test lets a failing round be reproduced.
    std::mt19937 rng{2024};
};

struct EngineMessage {
    std::vector<byte> buffer = std::vector<byte>(MAX_MSGLEN, 0);
    msg_t msg;
    EngineMessage() { MSG_InitBuffer(&msg, buffer.data(), MAX_MSGLEN); }
    // Reads bytes written elsewhere.
    explicit EngineMessage(const wire::Message &m) : EngineMessage() {
        memcpy(buffer.data(), m.bytes(), m.size);
        msg.size = m.size;
    }
};

// A failed ASSERT returns from this helper only: it keeps memcmp off buffers of different length,
// while the calling test carries on.
void ExpectSameBytes(const EngineMessage &e, const wire::Message &w, const std::string &what) {
    ASSERT_EQ(e.msg.size, w.size) << what;
    EXPECT_EQ(memcmp(e.buffer.data(), w.bytes(), w.size), 0) << what;
}

// Mixes zero, small or whole numbers, special bit patterns and raw noise. A width of 0 is treated
// as a float. The early returns skip the mask below, so an 8-bit row can receive 299 or -1, and
// both writers must treat the excess bits alike.
int32_t RandomWord(std::mt19937 &rng, int bits) {
    int32_t w;
    switch (rng() % 5) {
    case 0: return 0;
    case 1: {
        float f = (float)((int)(rng() % 9000) - 4500);
        memcpy(&w, &f, 4);
        return bits ? (int32_t)(rng() % 300) : w;
    }
    case 2: {
        // Negative zero equals 0.0f as a float but not as a word, so one coder comparing floats
        // and another comparing words would write different bytes.
        float f = -0.0f;
        memcpy(&w, &f, 4);
        return bits ? -1 : w;
    }
    default: w = (int32_t)rng();
    }
    // Ten bits give a mask of 1023. Width 32 stays out because shifting a 32-bit 1 by 32 is
    // undefined, and negative widths keep the whole word.
    if (bits > 0 && bits < 32) w &= (1 << bits) - 1;
    return w;
}

// Each row is overwritten with even odds and otherwise left alone, so a copied record ends up with
// both changed and unchanged fields. Four bytes are stored whatever the row's width, so every row
// must name a four-byte member.
template <class Record>
void Randomise(std::mt19937 &rng, const wire::DeltaField *table, int rows, Record *r) {
    for (int i = 0; i < rows; i++)
        if (rng() % 2) {
            int32_t w = RandomWord(rng, table[i].bits);
            memcpy((uint8_t *)r + table[i].offset, &w, 4);
        }
}

}   // namespace

TEST_F(WireAgreesWithEngine, BitStreamsAreTheSameBytes) {
    EngineMessage e;
    wire::Message w;
    for (int i = 0; i < 3000; i++) {
        int bits = (int)(rng() % 32) + 1;
        if (rng() % 3 == 0) bits = -bits;
        if (bits == -32) bits = 32;
        int value = (int)rng();
        MSG_WriteBits(&e.msg, value, bits);
        w.writeBits(value, bits);
    }
    ExpectSameBytes(e, w, "random widths");

    EngineMessage strings;
    wire::Message ws;
    const char *texts[] = {"", "plain", "100% \xe9t\xe9", "a\nb"};
    for (const char *t : texts) {
        MSG_WriteString(&strings.msg, t);
        MSG_WriteBigString(&strings.msg, t);
        ws.writeString(t);
        ws.writeBigString(t);
    }
    ExpectSameBytes(strings, ws, "strings");
}

TEST_F(WireAgreesWithEngine, CompressedConnectTailsAreTheSameBytes) {
    for (int size : {1, 3, 40, 1000, 9000}) {
        for (int spread : {3, 60, 256}) {
            std::vector<uint8_t> in(size);
            for (auto &b : in) b = (uint8_t)(rng() % spread);
            std::vector<byte> buffer(32768, 0);
            memcpy(buffer.data(), in.data(), size);
            msg_t msg;
            MSG_InitRawBuffer(&msg, buffer.data(), (int)buffer.size());
            msg.size = size;
            // Packing works in place from offset 0, and msg.size changes from the plain length to
            // the packed one. The buffer exceeds the largest input because random bytes can grow
            // when packed.
            Huffman_CompressMessage(&msg, 0);
            std::vector<uint8_t> mine = wire::HuffmanCompress(in);
            ASSERT_EQ(msg.size, (int)mine.size()) << size << " of " << spread;
            EXPECT_EQ(memcmp(buffer.data(), mine.data(), mine.size()), 0) << size << " of " << spread;
        }
    }
}

TEST_F(WireAgreesWithEngine, EntityDeltasReadAndWriteAlike) {
    for (int round = 0; round < 300; round++) {
        entity_state_t from{}, to{};
        Randomise(rng, wire::kEntityFields, 51, &from);
        to = from;
        Randomise(rng, wire::kEntityFields, 51, &to);
        from.number = to.number = (int)(rng() % 1023);
        bool force = rng() % 2;
        EngineMessage e;
        MSG_WriteDeltaEntity(&e.msg, &from, &to, force);
        wire::Message w;
        wire::WriteDeltaEntity(w, &from, &to, force);
        ExpectSameBytes(e, w, "entity round " + std::to_string(round));
        // An unforced delta without changes can write nothing, which leaves no number to read.
        if (!w.size) continue;

        wire::Message r(w.bytes(), w.size);
        int number = r.readBits(10);
        entity_state_t mine;
        wire::ReadDeltaEntity(r, &from, &mine, number);
        EngineMessage er(w);
        int engineNumber = MSG_ReadBits(&er.msg, 10);
        entity_state_t theirs;
        MSG_ReadDeltaEntity(&er.msg, &from, &theirs, engineNumber);
        // The records are compared with each other, not with the source, which may hold values
        // wider than their rows. Both start uninitialised, so a byte that a reader leaves unset
        // can fail here.
        EXPECT_EQ(memcmp(&mine, &theirs, sizeof(mine)), 0) << "entity round " << round;
    }
}

TEST_F(WireAgreesWithEngine, PlayerDeltasReadAndWriteAlike) {
    for (int round = 0; round < 300; round++) {
        player_state_t from{}, to{};
        Randomise(rng, wire::kPlayerFields, 48, &from);
        to = from;
        Randomise(rng, wire::kPlayerFields, 48, &to);
        for (int i = 0; i < 16; i++) {
            if (rng() % 4 == 0) to.stats[i] = (short)rng();
            if (rng() % 4 == 0) to.persistant[i] = (short)rng();
            if (rng() % 4 == 0) to.ammo[i] = (short)rng();
            if (rng() % 4 == 0) to.powerups[i] = (int)rng();
        }
        EngineMessage e;
        MSG_WriteDeltaPlayerstate(&e.msg, &from, &to);
        wire::Message w;
        wire::WriteDeltaPlayerstate(w, &from, &to);
        ExpectSameBytes(e, w, "player round " + std::to_string(round));

        wire::Message r(w.bytes(), w.size);
        player_state_t mine;
        wire::ReadDeltaPlayerstate(r, &from, &mine);
        EngineMessage er(w);
        player_state_t theirs;
        MSG_ReadDeltaPlayerstate(&er.msg, &from, &theirs);
        EXPECT_EQ(memcmp(&mine, &theirs, sizeof(mine)), 0) << "player round " << round;
    }
}

TEST_F(WireAgreesWithEngine, KeyedUserCommandsAreTheSameBytes) {
    user_cmd_t from{};
    for (int round = 0; round < 300; round++) {
        user_cmd_t to = from;
        // The step runs from -50 to 349, so time also goes backwards now and then.
        to.time = from.time + (int)(rng() % 400) - 50;
        if (rng() % 2) to.angles[rng() % 3] = (int)(rng() & 0xffff);
        if (rng() % 2) to.forwardMove = (signed char)rng();
        if (rng() % 3 == 0) to.rightMove = (signed char)rng();
        if (rng() % 3 == 0) to.upMove = (signed char)rng();
        if (rng() % 3 == 0) to.buttons = (int)(rng() & 0xffff);
        if (rng() % 4 == 0) to.weapon = (unsigned char)rng();
        int key = (int)rng();
        EngineMessage e;
        MSG_WriteDeltaUsercmdKey(&e.msg, key, &from, &to);
        wire::Message w;
        wire::WriteDeltaUsercmdKey(w, key, &from, &to);
        ExpectSameBytes(e, w, "command round " + std::to_string(round));
        EngineMessage er(w);
        user_cmd_t theirs;
        MSG_ReadDeltaUsercmdKey(&er.msg, key, &from, &theirs);
        // Here the result must equal the source itself, which is why angles and buttons were
        // masked to 16 bits above. The reader needs the same key as the writer.
        EXPECT_EQ(memcmp(&theirs, &to, sizeof(to)), 0) << "command round " << round;
        from = to;
    }
}

TEST_F(WireAgreesWithEngine, ChannelsCarryMessagesBothWays) {
    netaddr_t loopback;
    ASSERT_TRUE(NET_StringToAddress("localhost", &loopback));
    static net_channel_t server;
    Netchan_Open(1, &server, loopback, 0x1234);
    wire::Channel client(0x1234);

    for (int length : {10, 1299, 1300, 2000, 2600, 16380}) {
        std::vector<byte> m(length);
        for (auto &b : m) b = (byte)rng();
        // The engine's server side to the wire client.
        Netchan_Transmit(&server, length, m.data());
        while (server.fragmentsPending) Netchan_TransmitNextFragment(&server);
        std::vector<byte> slot(MAX_LOOPBACK_PACKET);
        msg_t packet;
        MSG_InitBuffer(&packet, slot.data(), (int)slot.size());
        netaddr_t from;
        wire::Message whole;
        bool delivered = false;
        // The receive call stands left of the || so that it runs for every packet, even once
        // delivered is true.
        while (NET_TakeLoopbackPacket(0, &from, &packet))
            delivered = client.receive(slot.data(), packet.size, &whole) || delivered;
        ASSERT_TRUE(delivered) << length;
        // The assembled message carries four bytes ahead of the payload: 10 bytes sent arrive as
        // 14.
        ASSERT_EQ(whole.size, length + 4) << length;
        EXPECT_EQ(memcmp(whole.bytes() + 4, m.data(), length), 0) << length;

        // The wire client to the engine's server side.
        std::vector<byte> rx(MAX_MSGLEN);
        int got = 0;
        for (auto &p : client.transmit(m.data(), length)) {
            msg_t in;
            MSG_InitBuffer(&in, rx.data(), MAX_MSGLEN);
            memcpy(rx.data(), p.data(), p.size());
            in.size = (int)p.size();
            // A true return marks a complete message, with readpos at its payload. Packets that do
            // not complete one must return false, so got has to be exactly 1.
            if (Netchan_Receive(&server, &in)) {
                got++;
                ASSERT_EQ(in.size - in.readpos, length) << length;
                EXPECT_EQ(memcmp(rx.data() + in.readpos, m.data(), length), 0) << length;
            }
        }
        EXPECT_EQ(got, 1) << length;
    }
}
