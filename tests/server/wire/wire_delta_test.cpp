// The wire client's delta code: the field tables, the readers on bits written by hand
// from the tables, and the keyed user-command writer.
#include "tests/server/wire/wire_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string.h>

using wire::Message;

namespace {

float Float(int32_t w) {
    float f;
    memcpy(&f, &w, 4);
    return f;
}

int32_t Bits(float f) {
    int32_t w;
    memcpy(&w, &f, 4);
    return w;
}

int RowOf(const wire::DeltaField *table, int rows, const char *name) {
    for (int i = 0; i < rows; i++)
        if (!strcmp(table[i].name, name)) return i;
    return -1;
}

// Reads the hand-written bits back as the reader sees them.
Message Reread(const Message &m) { return Message(m.bytes(), m.size); }

}   // namespace

// insert().second is false when an offset is already present, so a row listed twice fails at its
// own name. The set sizes and the absence of number then show that no word was left out.
TEST(WireDeltaTables, EverySentWordAppearsOnce) {
    std::set<int> entityWords, playerWords;
    for (const wire::DeltaField &f : wire::kEntityFields) {
        EXPECT_EQ(f.offset % 4, 0) << f.name;
        EXPECT_TRUE(entityWords.insert(f.offset).second) << f.name;
    }
    // All 52 words but the number.
    EXPECT_EQ(entityWords.size(), 51u);
    EXPECT_EQ(entityWords.count(0), 0u);
    for (const wire::DeltaField &f : wire::kPlayerFields) EXPECT_TRUE(playerWords.insert(f.offset).second) << f.name;
    // 117 words less the four arrays of 16, the module's word, ping and the three last ones.
    EXPECT_EQ(playerWords.size(), 117u - 64 - 1 - 4);
    EXPECT_EQ(playerWords.count(offsetof(player_state_t, moduleWord)), 0u);
    EXPECT_EQ(playerWords.count(offsetof(player_state_t, ping)), 0u);

    // Uniqueness can't see two swapped rows or a wrong width, so a few rows are pinned to their
    // index and width, among them the first and last of both tables.
    struct Row {
        const wire::DeltaField *table;
        int rows;
        const char *name;
        int index, bits;
    } rows[] = {
        {wire::kEntityFields, 51, "pos.trTime", 0, 32},  {wire::kEntityFields, 51, "eFlags", 17, 19},
        {wire::kEntityFields, 51, "origin[0]", 24, 0},   {wire::kEntityFields, 51, "solid", 27, 24},
        {wire::kEntityFields, 51, "angles2[1]", 10, 0},  {wire::kEntityFields, 51, "frame", 50, 16},
        {wire::kPlayerFields, 48, "commandTime", 0, 32}, {wire::kPlayerFields, 48, "weaponTime", 8, -16},
        {wire::kPlayerFields, 48, "pm_time", 12, -16},   {wire::kPlayerFields, 48, "viewheight", 28, -8},
        {wire::kPlayerFields, 48, "weapon", 41, 5},      {wire::kPlayerFields, 48, "loopSound", 47, 16},
    };
    for (const Row &r : rows) {
        int i = RowOf(r.table, r.rows, r.name);
        EXPECT_EQ(i, r.index) << r.name;
        // EXPECT_EQ doesn't stop the test, so a name that isn't found must not index the table
        // with -1.
        if (i >= 0) {
            EXPECT_EQ(r.table[i].bits, r.bits) << r.name;
        }
    }
}

// Builds the longest row walk by hand: frame is row 50, so a count of 51 and fifty clear flags
// lead up to it. The baseline's eType and origin[1] must come through untouched.
TEST(WireDeltaEntity, OnlyTheFrameChanged) {
    Message m;
    m.writeBits(0, 1);   // not removed
    m.writeBits(1, 1);   // changes follow
    m.writeByte(51);     // up to the frame row
    for (int i = 0; i < 50; i++) m.writeBits(0, 1);
    m.writeBits(1, 1);   // frame changed
    m.writeBits(1, 1);   // not zero
    m.writeBits(345, 16);
    Message r = Reread(m);
    entity_state_t from{}, to{};
    from.eType = 3;
    from.origin[1] = 12.5f;
    // The number isn't in these bits: the reader takes it as an argument, its 10 bits normally
    // having been read by the caller.
    wire::ReadDeltaEntity(r, &from, &to, 77);
    EXPECT_EQ(to.number, 77);
    EXPECT_EQ(to.frame, 345);
    EXPECT_EQ(to.eType, 3);
    EXPECT_EQ(to.origin[1], 12.5f);
    EXPECT_EQ(r.bitpos, m.bitpos);   // every written bit consumed
}

// Each case writes what follows the changed bit of origin[0]. The 13-bit values are biased by
// 4096, so 4097 is 1, 0 is -4096 and 8191 is 4095; 4096.0 is the first positive whole number that
// needs the 32-bit form.
TEST(WireDeltaEntity, FloatFormsAndZeroShortcuts) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> bits;   // (value, width) after the row's changed bit
        float expected;
    } cases[] = {
        {"zero", {{0, 1}}, 0.0f},
        {"13-bit one", {{1, 1}, {0, 1}, {4097, 13}}, 1.0f},
        {"13-bit -4096", {{1, 1}, {0, 1}, {0, 13}}, -4096.0f},
        {"13-bit 4095", {{1, 1}, {0, 1}, {8191, 13}}, 4095.0f},
        {"32-bit half", {{1, 1}, {1, 1}, {Bits(0.5f), 32}}, 0.5f},
        {"32-bit 4096", {{1, 1}, {1, 1}, {Bits(4096.0f), 32}}, 4096.0f},
    };
    for (const Case &c : cases) {
        Message m;
        m.writeBits(0, 1);
        m.writeBits(1, 1);
        m.writeByte(25);   // rows 0 to 24: origin[0] is row 24
        for (int i = 0; i < 24; i++) m.writeBits(0, 1);
        m.writeBits(1, 1);
        for (auto &b : c.bits) m.writeBits(b.first, b.second);
        Message r = Reread(m);
        entity_state_t from{}, to{};
        // A nonzero baseline, so that a result of 0 can only come from the delta and not from a
        // skipped row.
        from.origin[0] = -7.0f;
        wire::ReadDeltaEntity(r, &from, &to, 5);
        EXPECT_EQ(to.origin[0], c.expected) << c.what;
        // == treats -0.0 and +0.0 as equal, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(to.origin[0]) && c.expected == 0.0f) << "zero arrives as +0.0";
    }
}

TEST(WireDeltaEntity, IntegerRowsWithTheZeroShortcut) {
    Message m;
    m.writeBits(0, 1);
    m.writeBits(1, 1);
    m.writeByte(28);
    // Row 11's flag is 1, so the reader takes the next 0, written for i = 12, as its zero bit. The
    // zeros for i = 13 to 26 then serve rows 12 to 25, and the 0 after the loop serves row 26,
    // leaving the two ones below for solid.
    for (int i = 0; i < 27; i++) m.writeBits(i == 11 ? 1 : 0, 1);
    m.writeBits(0, 1);   // eType (row 11) becomes 0
    m.writeBits(1, 1);   // solid (row 27) changed
    m.writeBits(1, 1);
    m.writeBits(0xfedcba, 24);
    Message r = Reread(m);
    entity_state_t from{}, to{};
    from.eType = 9;
    wire::ReadDeltaEntity(r, &from, &to, 8);
    EXPECT_EQ(to.eType, 0);
    EXPECT_EQ(to.solid, 0xfedcba);
}

// Two deltas share one message, so the second reads correctly only if the first consumed exactly
// its one bit.
TEST(WireDeltaEntity, RemovalAndNoChange) {
    entity_state_t from{};
    from.number = 4;
    from.frame = 6;
    Message m;
    m.writeBits(1, 1);   // removed
    m.writeBits(0, 1);   // not removed, no changes
    m.writeBits(0, 1);
    Message r = Reread(m);
    entity_state_t to;
    wire::ReadDeltaEntity(r, &from, &to, 4);
    EXPECT_EQ(to.number, ENTITYNUM_NONE);
    EXPECT_EQ(to.frame, 0);
    // The number comes from the argument, 9, and not from the baseline's 4, while frame keeps the
    // baseline's 6.
    wire::ReadDeltaEntity(r, &from, &to, 9);
    EXPECT_EQ(to.number, 9);
    EXPECT_EQ(to.frame, 6);
}

TEST(WireDeltaEntity, MalformedCountsAreRefused) {
    entity_state_t to;
    Message m;
    m.writeBits(0, 1);
    m.writeBits(1, 1);
    m.writeByte(52);
    Message r = Reread(m);
    EXPECT_THROW(wire::ReadDeltaEntity(r, nullptr, &to, 1), wire::WireError);
    Message empty;
    empty.writeBits(0, 1);
    empty.writeBits(1, 1);
    Message e = Reread(empty);
    // readByte gives -1 past the end, which the lower bound of the count check refuses.
    e.size = 0;   // the count byte lies past the end
    EXPECT_THROW(wire::ReadDeltaEntity(e, nullptr, &to, 1), wire::WireError);
    Message any = Reread(m);
    // The number is checked before the first bit is read, so the message content plays no part
    // here.
    EXPECT_THROW(wire::ReadDeltaEntity(any, nullptr, &to, 1024), wire::WireError);
}

TEST(WireDeltaPlayer, OnlyOneAmmoEntryChanged) {
    Message m;
    m.writeByte(0);      // no field rows
    m.writeBits(1, 1);   // arrays follow
    m.writeBits(0, 1);   // stats
    m.writeBits(0, 1);   // persistant
    m.writeBits(1, 1);   // ammo
    // Bit 3 announces ammo[3]; the value goes in 16 bits, and readShort must extend its sign to
    // give back -3.
    m.writeBits(0x0008, 16);
    m.writeBits(-3, 16);
    m.writeBits(0, 1);   // powerups
    Message r = Reread(m);
    player_state_t from{}, to{};
    from.ammo[2] = 50;
    from.origin[2] = 9;
    wire::ReadDeltaPlayerstate(r, &from, &to);
    EXPECT_EQ(to.ammo[3], -3);
    EXPECT_EQ(to.ammo[2], 50);
    EXPECT_EQ(to.origin[2], 9.0f);
}

// Player rows go from the changed bit straight to the body, where entity rows have a zero bit
// between. An extra or missing bit would shift the rows and arrays after it, so the later values
// check the earlier rows too.
TEST(WireDeltaPlayer, RowsWithoutZeroShortcuts) {
    Message m;
    m.writeByte(9);      // rows 0 to 8
    m.writeBits(1, 1);   // commandTime
    m.writeBits(123456, 32);
    m.writeBits(1, 1);   // origin[0] to 0.0: the 13-bit form of 0
    m.writeBits(0, 1);
    m.writeBits(4096, 13);
    for (int i = 2; i < 8; i++) m.writeBits(0, 1);
    m.writeBits(1, 1);   // weaponTime, signed 16
    // Only the low 16 bits, 0xfffb, travel; the row's width of -16 makes the reader restore the
    // sign.
    m.writeBits(-5, 16);
    m.writeBits(1, 1);   // arrays
    m.writeBits(0, 1);
    m.writeBits(0, 1);
    m.writeBits(0, 1);
    m.writeBits(1, 1);   // powerups are longs
    // Entries 0 and 15, the two ends of the mask. Their values, 70000 and -70000, don't fit 16
    // bits, so reading powerups as shorts would show.
    m.writeBits(0x8001, 16);
    m.writeBits(70000, 32);
    m.writeBits(-70000, 32);
    Message r = Reread(m);
    player_state_t from{}, to{};
    from.origin[0] = 7;
    wire::ReadDeltaPlayerstate(r, &from, &to);
    EXPECT_EQ(to.commandTime, 123456);
    EXPECT_EQ(to.origin[0], 0.0f);
    EXPECT_EQ(to.weaponTime, -5);
    EXPECT_EQ(to.powerups[0], 70000);
    EXPECT_EQ(to.powerups[15], -70000);

    Message bad;
    bad.writeByte(49);
    Message b = Reread(bad);
    EXPECT_THROW(wire::ReadDeltaPlayerstate(b, nullptr, &to), wire::WireError);
}

// Comparing with hand-made bits catches an error that writer and reader share, which a round trip
// would hide.
TEST(WireDeltaWriters, MatchTheHandWrittenForms) {
    // The server-side writers build test input; they must give the bits written by hand.
    entity_state_t from{}, to{};
    to.number = 77;
    to.frame = 345;
    Message e;
    wire::WriteDeltaEntity(e, &from, &to, false);
    Message hand;
    hand.writeBits(77, 10);
    hand.writeBits(0, 1);
    hand.writeBits(1, 1);
    hand.writeByte(51);
    for (int i = 0; i < 50; i++) hand.writeBits(0, 1);
    hand.writeBits(1, 1);
    hand.writeBits(1, 1);
    hand.writeBits(345, 16);
    EXPECT_EQ(e.bitpos, hand.bitpos);
    EXPECT_EQ(e.size, hand.size);
    EXPECT_EQ(memcmp(e.bytes(), hand.bytes(), hand.size), 0);

    Message same;
    wire::WriteDeltaEntity(same, &to, &to, false);
    EXPECT_EQ(same.bitpos, 0);   // unchanged and not forced: nothing
    // The message is still empty at this point, so the forced output can be compared with a fresh
    // one from its first byte.
    wire::WriteDeltaEntity(same, &to, &to, true);
    Message forced;
    forced.writeBits(77, 10);
    forced.writeBits(0, 1);
    forced.writeBits(0, 1);
    EXPECT_EQ(same.bitpos, forced.bitpos);
    EXPECT_EQ(memcmp(same.bytes(), forced.bytes(), forced.size), 0);

    player_state_t pf{}, pt{};
    pt.ammo[3] = 20;
    Message p;
    wire::WriteDeltaPlayerstate(p, &pf, &pt);
    Message handPlayer;
    handPlayer.writeByte(0);
    handPlayer.writeBits(1, 1);
    handPlayer.writeBits(0, 1);
    handPlayer.writeBits(0, 1);
    handPlayer.writeBits(1, 1);
    handPlayer.writeBits(0x0008, 16);
    handPlayer.writeShort(20);
    handPlayer.writeBits(0, 1);
    EXPECT_EQ(p.bitpos, handPlayer.bitpos);
    EXPECT_EQ(memcmp(p.bytes(), handPlayer.bytes(), handPlayer.size), 0);
}

// The fixed seed makes a failing round repeatable. The baseline is all zero but for the number, so
// a row is sent exactly when its random word is nonzero.
TEST(WireDeltaWriters, RandomStatesRoundTripThroughTheReaders) {
    std::mt19937 rng(3);
    auto randomWord = [&](int bits) -> int32_t {
        switch (rng() % 4) {
        case 0: return 0;
        // Whole floats from -4500 to 4499 cross both ends of the 13-bit range, so either form gets
        // used.
        case 1: return bits ? (int32_t)(rng() % 100) : Bits((float)(int)(rng() % 9000) - 4500);
        case 2: return bits ? (int32_t)rng() : Bits((float)(rng() % 1000) / 7.0f);
        default: return (int32_t)rng();
        }
    };
    for (int round = 0; round < 200; round++) {
        entity_state_t a{}, b{};
        a.number = b.number = (int)(rng() % 1023);
        for (const wire::DeltaField &f : wire::kEntityFields) {
            if (rng() % 3 == 0) continue;
            int32_t w = randomWord(f.bits);
            // The writer cuts to the width, so wider values couldn't come back. Width 32 is left
            // out because 1 << 32 is undefined for a 32-bit int.
            if (f.bits > 0 && f.bits < 32) w &= (1 << f.bits) - 1;   // within the width
            memcpy((uint8_t *)&b + f.offset, &w, 4);
        }
        Message m;
        // Forced, so that a round whose words all came out zero still writes something to read.
        wire::WriteDeltaEntity(m, &a, &b, true);
        Message r = Reread(m);
        int number = r.readBits(10);
        entity_state_t c;
        wire::ReadDeltaEntity(r, &a, &c, number);
        for (const wire::DeltaField &f : wire::kEntityFields) {
            // Words are compared instead of floats because a NaN never equals itself.
            int32_t x, y;
            memcpy(&x, (uint8_t *)&b + f.offset, 4);
            memcpy(&y, (uint8_t *)&c + f.offset, 4);
            if (f.bits == 0 && Float(x) == 0.0f) x = 0;   // -0.0 arrives as +0.0
            EXPECT_EQ(x, y) << f.name << " in round " << round;
        }
    }
}

TEST(WireUsercmd, TimeFormsAndTheKeyCutToEachWidth) {
    const int key = 0x12345678;
    // The steps are 255, 300, -1 and 0: the largest that fits the byte, one too large, one
    // backwards and none.
    struct Case {
        int fromTime, toTime;
        bool small;
    } times[] = {{1000, 1255, true}, {1000, 1300, false}, {1000, 999, false}, {1000, 1000, true}};
    for (const Case &c : times) {
        user_cmd_t from{}, to{};
        from.time = c.fromTime;
        to.time = c.toTime;
        Message m;
        wire::WriteDeltaUsercmdKey(m, key, &from, &to);
        Message r = Reread(m);
        ASSERT_EQ(r.readBits(1), c.small ? 1 : 0) << c.toTime;
        EXPECT_EQ(r.readBits(c.small ? 8 : 32), c.small ? c.toTime - c.fromTime : c.toTime);
        EXPECT_EQ(r.readBits(1), 0);   // nothing else changed
    }

    user_cmd_t from{}, to{};
    to.time = 100;
    to.buttons = 1;
    to.forwardMove = -1;
    to.angles[1] = 0x4000;
    Message m;
    wire::WriteDeltaUsercmdKey(m, key, &from, &to);
    Message r = Reread(m);
    EXPECT_EQ(r.readBits(1), 1);
    EXPECT_EQ(r.readBits(8), 100);
    EXPECT_EQ(r.readBits(1), 1);
    const int k = key ^ 100;
    EXPECT_EQ(r.readBits(1), 0);   // angles[0]
    EXPECT_EQ(r.readBits(1), 1);   // angles[1]
    // Only 16 keyed bits were sent, so only the low 16 bits of k take part in undoing the XOR.
    EXPECT_EQ(r.readBits(16) ^ (k & 0xffff), 0x4000);
    EXPECT_EQ(r.readBits(1), 0);   // angles[2]
    EXPECT_EQ(r.readBits(1), 1);   // forwardMove
    // The 8 bits decode to 0xff; the cast to signed char turns that into -1.
    EXPECT_EQ((signed char)(r.readBits(8) ^ (k & 0xff)), -1);
    EXPECT_EQ(r.readBits(1), 0);   // rightMove
    EXPECT_EQ(r.readBits(1), 0);   // upMove
    EXPECT_EQ(r.readBits(1), 1);   // buttons
    EXPECT_EQ(r.readBits(16) ^ (k & 0xffff), 1);
    EXPECT_EQ(r.readBits(1), 0);   // weapon
    EXPECT_EQ(r.bitpos, m.bitpos);
}
