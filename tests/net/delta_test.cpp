// Delta coding: the exact bits of the edge cases and random round trips.
#include "tests/net/net_test_util.h"

#include <gtest/gtest.h>
#include <random>
#include <string.h>

// Writes the difference between two records into a NetTest_Message, rewinds it and reads it back.
// Exact tests pull flags, counts and values out with MSG_ReadBits and NetTest_ReadBitString, while
// round trips use the delta readers and compare words with what msg_entityFields and
// msg_playerFields predict. For an entity the caller reads the 10-bit number first and passes it
// to the reader, which starts at the remove flag. Random changes come from Scramble with fixed
// seeds, so a failing round repeats. The death test stands outside the fixture and calls
// NetTest_Init itself.
class DeltaTest : public ::testing::Test {
protected:
    void SetUp() override { NetTest_Init(); }
};

// The longest way to a single change: frame sits in the last of the 51 rows, so 50 unchanged rows
// cost one 0 bit each before it is reached. Its own "11" means changed and not zero, and the
// 16-bit value follows.
TEST_F(DeltaTest, FrameOnlyEntity) {
    entity_state_t from = {}, to = {};
    from.number = to.number = 12;
    to.frame = 0x1234;
    NetTest_Message m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, 0);
    m.Rewind();
    EXPECT_EQ(MSG_ReadBits(&m.msg, 10), 12);
    // Not removed, then changed.
    EXPECT_EQ(NetTest_ReadBitString(&m.msg, 2), "01");
    EXPECT_EQ(MSG_ReadBits(&m.msg, 8), 51);
    EXPECT_EQ(NetTest_ReadBitString(&m.msg, 50), std::string(50, '0'));
    EXPECT_EQ(NetTest_ReadBitString(&m.msg, 2), "11");
    EXPECT_EQ(MSG_ReadBits(&m.msg, 16), 0x1234);
}

// A changed entity float takes one of three forms after its change bit: "0" for zero, "10" for a
// whole number from -4096 to 4095, "11" for anything else. The cases sit on both sides of each
// limit, so 4095 is still "10" and 4096 is already "11".
TEST_F(DeltaTest, EntityFloatForms) {
    struct Case {
        float value;
        std::string form;
        float arrives;
    } cases[] = {
        {0.0f, "0", 0.0f},          {-0.0f, "0", 0.0f},       {1.0f, "10", 1.0f}, {4095.0f, "10", 4095.0f},
        {-4096.0f, "10", -4096.0f}, {4096.0f, "11", 4096.0f}, {0.5f, "11", 0.5f}, {-4097.0f, "11", -4097.0f},
    };
    for (const Case &c : cases) {
        entity_state_t from = {}, to = {};
        from.pos.trBase[0] = 77.0f;   // row 1: a change even to +0.0
        to.pos.trBase[0] = c.value;
        NetTest_Message m;
        MSG_WriteDeltaEntity(&m.msg, &from, &to, 0);
        m.Rewind();
        // Skips the 10-bit number and the two flags, not removed and changed, to reach the field
        // count.
        MSG_ReadBits(&m.msg, 10 + 2);
        ASSERT_EQ(MSG_ReadBits(&m.msg, 8), 2);
        EXPECT_EQ(NetTest_ReadBitString(&m.msg, 1), "0");   // row 0 unchanged
        EXPECT_EQ(NetTest_ReadBitString(&m.msg, 1 + (int)c.form.size()), "1" + c.form) << c.value;

        m.Rewind();
        entity_state_t out;
        int number = MSG_ReadBits(&m.msg, 10);
        MSG_ReadDeltaEntity(&m.msg, &from, &out, number);
        // Compared as bytes because -0.0f == 0.0f: only the bit pattern shows that negative zero
        // arrives as plain zero.
        EXPECT_EQ(memcmp(&out.pos.trBase[0], &c.arrives, 4), 0) << c.value;
    }
}

// Player floats have no short form for zero. Row 0 is unchanged (0), row 1 is changed (1) and
// whole (0), and the value travels in 13 bits with 4096 added, so 0.0 is sent as 4096.
TEST_F(DeltaTest, PlayerFloatToZeroUsesIntegralForm) {
    player_state_t from = {}, to = {};
    from.origin[0] = 5.0f;
    to.origin[0] = 0.0f;
    NetTest_Message m;
    MSG_WriteDeltaPlayerstate(&m.msg, &from, &to);
    m.Rewind();
    EXPECT_EQ(MSG_ReadBits(&m.msg, 8), 2);
    EXPECT_EQ(NetTest_ReadBitString(&m.msg, 3), "010");
    EXPECT_EQ(MSG_ReadBits(&m.msg, 13), 4096);
    EXPECT_EQ(NetTest_ReadBitString(&m.msg, 1), "0");
}

// Covers the four outcomes that send no fields: a null target is a removal, an equal target writes
// nothing unless forced, a forced one writes the number and two 0 bits, and two nulls write
// nothing even when forced.
TEST_F(DeltaTest, RemovedAndUnchangedEntities) {
    entity_state_t from = {};
    from.number = 44;
    from.eType = 3;
    NetTest_Message m;
    MSG_WriteDeltaEntity(&m.msg, &from, nullptr, 0);
    int afterRemove = m.msg.bitpos;
    MSG_WriteDeltaEntity(&m.msg, &from, &from, 0);   // nothing at all
    EXPECT_EQ(m.msg.bitpos, afterRemove);
    MSG_WriteDeltaEntity(&m.msg, &from, &from, 1);       // number, 0, 0
    MSG_WriteDeltaEntity(&m.msg, nullptr, nullptr, 1);   // nothing
    int end = m.msg.bitpos;
    m.Rewind();
    EXPECT_EQ(MSG_ReadBits(&m.msg, 10), 44);
    EXPECT_EQ(NetTest_ReadBitString(&m.msg, 1), "1");
    EXPECT_EQ(MSG_ReadBits(&m.msg, 10), 44);
    EXPECT_EQ(NetTest_ReadBitString(&m.msg, 2), "00");
    // Reaching the end here proves that the null pair added no bits.
    EXPECT_EQ(m.msg.bitpos, end);

    m.Rewind();
    entity_state_t out;
    // The fill makes any byte the reader leaves alone show up in the memcmp. A removal has to
    // produce a fully zeroed record whose number is ENTITYNUM_NONE.
    memset(&out, 0x5a, sizeof(out));
    int number = MSG_ReadBits(&m.msg, 10);
    MSG_ReadDeltaEntity(&m.msg, &from, &out, number);
    entity_state_t removed = {};
    removed.number = ENTITYNUM_NONE;
    EXPECT_EQ(memcmp(&out, &removed, sizeof(out)), 0);
    number = MSG_ReadBits(&m.msg, 10);
    MSG_ReadDeltaEntity(&m.msg, &from, &out, number);
    EXPECT_EQ(memcmp(&out, &from, sizeof(out)), 0);
}

// Time goes as an 8-bit step when it moves forward by 0 to 255, otherwise as the full 32-bit
// value. From 1000, 1255 is step 255 with flag 1, while 1300 (step 300) and 999 (step -1) need
// flag 0 and the absolute time.
TEST_F(DeltaTest, UsercmdTimeForms) {
    struct Case {
        int fromTime, toTime;
        int flag;
        int bits;
        int field;
    } cases[] = {
        {1000, 1300, 0, 32, 1300},
        {1000, 1255, 1, 8, 255},
        {1000, 999, 0, 32, 999},
        {1000, 1000, 1, 8, 0},
    };
    for (const Case &c : cases) {
        user_cmd_t from = {}, to = {};
        from.time = c.fromTime;
        to.time = c.toTime;
        NetTest_Message m;
        MSG_WriteDeltaUsercmdKey(&m.msg, 0x1234567, &from, &to);
        int end = m.msg.bitpos;
        m.Rewind();
        EXPECT_EQ(MSG_ReadBits(&m.msg, 1), c.flag) << c.toTime;
        // The field is compared without undoing the key, so time must be written in the clear even
        // though a key is passed.
        EXPECT_EQ(MSG_ReadBits(&m.msg, c.bits), c.field);
        EXPECT_EQ(MSG_ReadBits(&m.msg, 1), 0);   // nothing else changed
        EXPECT_EQ(m.msg.bitpos, end);
        m.Rewind();
        user_cmd_t out;
        MSG_ReadDeltaUsercmdKey(&m.msg, 0x1234567, &from, &out);
        EXPECT_EQ(out.time, c.toTime);
    }
}

// Writer and reader must mix the key in the same way for each field width. The keys include zero,
// all ones and alternating patterns, and the values need care at the top bit: forwardMove must
// come back as -1, yet weapon as 200 and the angle as 0xfedc, both unsigned.
TEST_F(DeltaTest, UsercmdKeyIsRemovedExactly) {
    for (int key : {0, 1, -1, 0x7fffffff, 0x5555aaaa, 0x1ff}) {
        user_cmd_t from = {}, to = {};
        from.time = 50;
        to.time = 60;
        to.buttons = 1;
        to.forwardMove = -1;
        to.angles[1] = 0xfedc;
        to.weapon = 200;
        NetTest_Message m;
        MSG_WriteDeltaUsercmdKey(&m.msg, key, &from, &to);
        m.Rewind();
        user_cmd_t out = {};
        MSG_ReadDeltaUsercmdKey(&m.msg, key, &from, &out);
        EXPECT_EQ(out.buttons, 1) << key;
        EXPECT_EQ(out.forwardMove, -1) << key;
        EXPECT_EQ(out.angles[1], 0xfedc) << key;
        EXPECT_EQ(out.weapon, 200) << key;
        // An unchanged field is taken from the old command, so the key must not leak into it.
        EXPECT_EQ(out.angles[0], 0);
    }
}

// With no plain field changed the count is 0 and the arrays follow at once. In "1001" the first
// bit says that some array changed, the next two pass over the arrays ahead of ammo, and the last
// opens ammo.
TEST_F(DeltaTest, AmmoOnlyPlayerState) {
    player_state_t from = {}, to = {};
    to.ammo[3] = 99;
    NetTest_Message m;
    MSG_WriteDeltaPlayerstate(&m.msg, &from, &to);
    int end = m.msg.bitpos;
    m.Rewind();
    EXPECT_EQ(MSG_ReadBits(&m.msg, 8), 0);
    EXPECT_EQ(NetTest_ReadBitString(&m.msg, 4), "1001");
    // One mask bit per element: ammo[3] sets bit 3, which is 0x0008, and just that element's
    // 16-bit value follows.
    EXPECT_EQ(MSG_ReadBits(&m.msg, 16), 0x0008);
    EXPECT_EQ(MSG_ReadBits(&m.msg, 16), 99);
    // The array after ammo is unchanged.
    EXPECT_EQ(NetTest_ReadBitString(&m.msg, 1), "0");
    EXPECT_EQ(m.msg.bitpos, end);
}

// A word missing from a table would never be sent and would silently keep its old value on the
// other side; a word listed twice would be sent twice. The sizes 52 and 117 are the records'
// lengths in 4-byte words, so a change of layout must be followed here.
TEST_F(DeltaTest, FieldTablesCoverEveryWordOnce) {
    std::vector<int> seen(52, 0);
    for (const delta_field_t &f : msg_entityFields) seen[f.word]++;
    for (int w = 0; w < 52; w++) EXPECT_EQ(seen[w], w == 0 ? 0 : 1) << w;   // number goes separately
    std::vector<int> pseen(117, 0);
    for (const delta_field_t &f : msg_playerFields) pseen[f.word]++;
    int arrays = offsetof(player_state_t, stats) / 4;
    for (int w = 0; w < 117; w++) {
        // The table holds the words ahead of stats, save moduleWord, and those from generic1 up to
        // but not including ping. The four arrays are left out because they go by mask after the
        // fields.
        bool sent = w < arrays && w != (int)(offsetof(player_state_t, moduleWord) / 4);
        sent = sent ||
               (w >= (int)(offsetof(player_state_t, generic1) / 4) && w < (int)(offsetof(player_state_t, ping) / 4));
        EXPECT_EQ(pseen[w], sent ? 1 : 0) << w;
    }
}

// Treats the record as 4-byte words and overwrites random ones, so T must consist of whole words.
// Picks may repeat or store the value already there, which means that fewer than `changes` words
// may really differ, even none.
template <class T>
static void Scramble(T *record, std::mt19937 &rng, int changes) {
    int *w = (int *)record;
    for (int i = 0; i < changes; i++) {
        int word = (int)(rng() % (sizeof(T) / 4));
        switch (rng() % 4) {
        case 0: w[word] = 0; break;
        case 1: w[word] = (int)(rng() % 200) - 100; break;
        // Whole floats from -10000 to 9999 fall on both sides of the 13-bit range, so both the
        // short and the full float form are met.
        case 2: {
            float f = (float)((int)(rng() % 20000) - 10000);
            memcpy(&w[word], &f, 4);
            break;
        }
        default: w[word] = (int)rng(); break;
        }
    }
}

TEST_F(DeltaTest, RandomEntityRoundTrips) {
    std::mt19937 rng(21);
    for (int round = 0; round < 300; round++) {
        entity_state_t from = {}, to;
        Scramble(&from, rng, 20);
        from.number = (int)(rng() % 1024);
        to = from;
        Scramble(&to, rng, (int)(rng() % 8));
        // Scramble may have hit the number word, which no table row carries and which the writer
        // needs within 0 to 1023.
        to.number = from.number;
        NetTest_Message m;
        // Forced, so the number is there to be read even in rounds where nothing changed.
        MSG_WriteDeltaEntity(&m.msg, &from, &to, 1);
        m.Rewind();
        entity_state_t out;
        int number = MSG_ReadBits(&m.msg, 10);
        MSG_ReadDeltaEntity(&m.msg, &from, &out, number);
        // Each sent field arrives cut to its width; unsent words keep from's.
        for (const delta_field_t &f : msg_entityFields) {
            int *ow = (int *)&out, *tw = (int *)&to;
            int expect = tw[f.word];
            // Bits above the field's width are lost: with 16 bits, 0x12345 arrives as 0x2345.
            if (f.bits > 0 && f.bits < 32) expect &= (1 << f.bits) - 1;
            float tf;
            memcpy(&tf, &tw[f.word], 4);
            // Width 0 marks a float, and negative zero takes the zero form, so its sign bit is
            // gone.
            if (f.bits == 0 && tf == 0.0f) expect = 0;
            // Must come last, since it overrides the cuts above. An unchanged 8-bit field holding
            // 0x1fe keeps all of it, though sending it would have left 0xfe.
            if (tw[f.word] == ((int *)&from)[f.word]) expect = tw[f.word];   // not sent
            ASSERT_EQ(ow[f.word], expect) << f.name;
        }
        EXPECT_EQ(out.number, from.number);
    }
}

// The count sent is the table place of the last changed field: for each word changed
// alone, and for random sets of changes.
TEST_F(DeltaTest, TheFieldCountEndsAtTheLastChangedField) {
    // The first 52 rounds flip one bit in one word each, which always makes a difference; the
    // remaining 300 scramble several words. Round 0 hits the number, which is put back below, and
    // so expects no change.
    std::mt19937 rng(24);
    for (int round = 0; round < 52 + 300; round++) {
        entity_state_t from = {}, to;
        Scramble(&from, rng, 20);
        from.number = 77;
        to = from;
        int *tw = (int *)&to;
        if (round < 52)
            tw[round] ^= 0x40;
        else
            Scramble(&to, rng, (int)(rng() % 6) + 1);
        to.number = 77;
        int expect = 0;
        // Whole words are compared, so a difference above a field's sent width still counts as a
        // change and lengthens the count.
        for (int i = 0; i < ENTITY_FIELD_COUNT; i++)
            if (tw[msg_entityFields[i].word] != ((int *)&from)[msg_entityFields[i].word]) expect = i + 1;
        NetTest_Message m;
        MSG_WriteDeltaEntity(&m.msg, &from, &to, 1);
        m.Rewind();
        ASSERT_EQ(MSG_ReadBits(&m.msg, 10), 77);
        ASSERT_EQ(NetTest_ReadBitString(&m.msg, 1), "0") << round;
        // Without a change the record ends at the second flag and there is no count to read.
        if (expect == 0) {
            ASSERT_EQ(NetTest_ReadBitString(&m.msg, 1), "0") << round;
            continue;
        }
        ASSERT_EQ(NetTest_ReadBitString(&m.msg, 1), "1") << round;
        ASSERT_EQ(MSG_ReadBits(&m.msg, 8), expect) << round;
    }
}

TEST_F(DeltaTest, RandomPlayerStateRoundTrips) {
    std::mt19937 rng(22);
    for (int round = 0; round < 300; round++) {
        player_state_t from = {}, to;
        Scramble(&from, rng, 40);
        to = from;
        Scramble(&to, rng, (int)(rng() % 12));
        NetTest_Message m;
        // Every fifth round passes a null base, which both writer and reader must take as an
        // all-zero record.
        MSG_WriteDeltaPlayerstate(&m.msg, round % 5 ? &from : nullptr, &to);
        m.Rewind();
        player_state_t out;
        player_state_t zero = {};
        const player_state_t *base = round % 5 ? &from : &zero;
        MSG_ReadDeltaPlayerstate(&m.msg, round % 5 ? &from : nullptr, &out);
        int *ow = (int *)&out, *tw = (int *)&to;
        const int *bw = (const int *)base;
        for (const delta_field_t &f : msg_playerFields) {
            int expect = tw[f.word];
            // A negative width marks a signed field of that many bits.
            int n = f.bits < 0 ? -f.bits : f.bits;
            if (n && n < 32) {
                expect &= (1 << n) - 1;
                // Copies the sign bit upward: with n = 8, a low byte of 0xfe has bit 7 set and
                // becomes -2.
                if (f.bits < 0 && (expect & (1 << (n - 1)))) expect |= ~((1 << n) - 1);
            }
            if (tw[f.word] == bw[f.word]) expect = tw[f.word];   // not sent
            ASSERT_EQ(ow[f.word], expect) << f.name;
        }
        // A changed element of stats, ammo or persistant goes as a signed 16-bit value, so 70000
        // arrives as 4464, while an unchanged one keeps its full value. Powerups are compared
        // uncut because they travel in 32 bits.
        auto sent = [](int base, int value, bool isShort) {
            return base == value ? value : isShort ? (int)(short)value : value;
        };
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(out.stats[i], sent(base->stats[i], to.stats[i], true));
            EXPECT_EQ(out.ammo[i], sent(base->ammo[i], to.ammo[i], true));
            EXPECT_EQ(out.persistant[i], sent(base->persistant[i], to.persistant[i], true));
            EXPECT_EQ(out.powerups[i], to.powerups[i]);
        }
        // Ping has no table row, so the reader leaves the base's value there whatever `to` holds.
        EXPECT_EQ(out.ping, bw[offsetof(player_state_t, ping) / 4]);
    }
}

// Records far from the array's end go through words, those near it field by field: a
// run of entity and player deltas comes out with the same bytes, position and size in a
// roomy array and in one that ends just past them, over the same garbage.
TEST_F(DeltaTest, RecordsNearTheArrayEndAreWrittenAsWithRoom) {
    std::mt19937 rng(23);
    for (int round = 0; round < 40; round++) {
        std::vector<entity_state_t> entities(30);
        std::vector<player_state_t> players(6);
        for (entity_state_t &e : entities) {
            e = {};
            Scramble(&e, rng, (int)(rng() % 30));
            // An entity number outside 0 to 1023 would be a fatal error in the writer and end the
            // test program.
            e.number = (int)(rng() % 1024);
        }
        for (player_state_t &p : players) {
            p = {};
            Scramble(&p, rng, (int)(rng() % 60));
        }
        std::vector<byte> garbage(MAX_MSGLEN + 64);
        for (byte &b : garbage) b = (byte)rng();
        // A start of up to 39 bits puts the records at varying places within a byte.
        const int start = (int)(rng() % 40);
        auto writeAll = [&](std::vector<byte> &backing, int maxsize) {
            msg_t m;
            MSG_InitBuffer(&m, backing.data(), maxsize);
            m.bitpos = start;
            for (size_t i = 0; i < entities.size(); i++) {
                // Each entity is coded against the one before it and the first against null, with
                // force on for odd i. After every fifth entity a player goes in: i = 4 writes
                // players[0] against null, i = 9 writes players[1] against players[0].
                MSG_WriteDeltaEntity(&m, i ? &entities[i - 1] : nullptr, &entities[i], (int)(i & 1));
                if (i % 5 == 4) MSG_WriteDeltaPlayerstate(&m, i > 5 ? &players[i / 5 - 1] : nullptr, &players[i / 5]);
            }
            return m;
        };
        std::vector<byte> roomy = garbage, tight = garbage;
        msg_t a = writeAll(roomy, MAX_MSGLEN);
        ASSERT_FALSE(a.overflowed);
        // The roomy run has to come first, as its size tells how small the second array can be: 4
        // to 11 bytes more than was used.
        msg_t b = writeAll(tight, a.size + 4 + (int)(rng() % 8));
        ASSERT_FALSE(b.overflowed) << round;
        // Compares the whole backing store, garbage included, so a stray write beyond the message
        // would show as well.
        ASSERT_EQ(roomy, tight) << round;
        ASSERT_EQ(a.bitpos, b.bitpos);
        ASSERT_EQ(a.size, b.size);
    }
}

// Kind 0 sends a bad entity field count, kind 1 a bad player field count, and kind 2 passes a bad
// entity number with an empty message. 52 is one more than the entity table has rows.
TEST_F(DeltaTest, BadCountsAndNumbersAreDropErrors) {
    struct Case {
        int kind;
        int value;
        const char *message;
    } cases[] = {
        {0, 52, "MSG_ReadDeltaEntity: invalid field count 52"},
        {1, 49, "MSG_ReadDeltaPlayerstate: invalid field count 49"},
        {2, 1024, "Bad delta entity number: 1024"},
        {2, -1, "Bad delta entity number: -1"},
    };
    for (const Case &c : cases) {
        NetTest_ForgetErrors();
        NetTest_Message m;
        if (c.kind == 0) {
            // Not removed, then changed: the two flags that lead the entity reader to the count.
            // The player reader starts with the count, so kind 1 needs no flags.
            MSG_WriteBits(&m.msg, 0, 1);
            MSG_WriteBits(&m.msg, 1, 1);
        }
        if (c.kind != 2) MSG_WriteByte(&m.msg, c.value);
        m.Rewind();
        CoreTest_Result r = CoreTest_Catch([&] {
            entity_state_t e;
            player_state_t p;
            if (c.kind == 0) MSG_ReadDeltaEntity(&m.msg, nullptr, &e, 5);
            if (c.kind == 1) MSG_ReadDeltaPlayerstate(&m.msg, nullptr, &p);
            if (c.kind == 2) MSG_ReadDeltaEntity(&m.msg, nullptr, &e, c.value);
        });
        EXPECT_TRUE(r.raised) << c.message;
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_STREQ(r.message, c.message);
    }
}

// A read past the end gives -1, so the count check has to refuse negative values as well as those
// above the table size.
TEST_F(DeltaTest, CountReadPastTheEndIsADropError) {
    NetTest_Message m(64);
    MSG_WriteBits(&m.msg, 0, 1);
    MSG_WriteBits(&m.msg, 1, 1);   // changed, then the message ends
    m.Rewind();
    CoreTest_Result r = CoreTest_Catch([&] {
        entity_state_t e;
        MSG_ReadDeltaEntity(&m.msg, nullptr, &e, 5);
    });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "MSG_ReadDeltaEntity: invalid field count -1");
}

// 1024 does not fit in the 10 bits of the number. The writer ends the process with code 1, where
// the reader raises a drop error for the same number; hence the child process of EXPECT_EXIT.
TEST(DeltaDeathTest, BadEntityNumberOnWritingIsFatal) {
    EXPECT_EXIT(
        {
            NetTest_Init();
            entity_state_t e = {};
            e.number = 1024;
            NetTest_Message m;
            MSG_WriteDeltaEntity(&m.msg, nullptr, &e, 1);
        },
        ::testing::ExitedWithCode(1), "");
}

// The client's trace of entity and player deltas: the lines and the bit counts.
TEST_F(DeltaTest, ShownetTrace) {
    Cvar_Get("cl_shownet", "2", 0);
    // The same expression the trace uses for its bit count. The 10 for the entity number cancels
    // out, because only the difference between two calls is used.
    auto measure = [](const msg_t &m) {
        return m.bitpos == 0 ? m.readpos * 8 - 10 : (m.readpos - 1) * 8 + m.bitpos - 10;
    };
    entity_state_t from = {}, to = {}, out;
    from.number = to.number = 7;
    to.frame = 5;
    to.origin[0] = 0.5f;
    to.eType = -2;
    NetTest_Message m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, 0);
    MSG_WriteDeltaEntity(&m.msg, &from, nullptr, 0);
    m.Rewind();

    CoreTest_PrintLog log;
    MSG_ReadBits(&m.msg, 10);
    int before = measure(m.msg);
    MSG_ReadDeltaEntity(&m.msg, &from, &out, 7);
    int bits = measure(m.msg) - before;
    char expect[128];
    // Fields are listed in table order, which puts frame last, and eType is shown as received: the
    // low 8 bits of -2 are 254.
    snprintf(expect, sizeof(expect), "#7   eType:254 origin[0]:0.500000 frame:5  (%i bits)\n", bits);
    EXPECT_TRUE(log.contains(expect)) << log.text();
    EXPECT_EQ(out.eType, 254);   // an unsigned row keeps its low 8 bits
    MSG_ReadBits(&m.msg, 10);
    MSG_ReadDeltaEntity(&m.msg, &from, &out, 7);
    // The number at the start of the line is the read position after the removal, so the text can
    // only be built once the reader has returned.
    snprintf(expect, sizeof(expect), "%3i: #7   remove\n", m.msg.readpos);
    EXPECT_TRUE(log.contains(expect)) << log.text();

    player_state_t ps = {};
    ps.commandTime = 40;
    ps.stats[2] = -3;
    NetTest_Message p;
    MSG_WriteDeltaPlayerstate(&p.msg, nullptr, &ps);
    p.Rewind();
    log.clear();
    Cvar_Set2("cl_shownet", "4", 1);
    player_state_t got;
    MSG_ReadDeltaPlayerstate(&p.msg, nullptr, &got);
    // rfind with position 0 tests for a prefix. The message is read from its start, hence the
    // leading 0, and the bit count after the bracket is left unchecked.
    EXPECT_EQ(log.text().rfind("  0: playerstate commandTime:40 PS_STATS  (", 0), 0u) << log.text();
    EXPECT_EQ(got.stats[2], -3);
}
