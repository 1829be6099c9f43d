// Message buffers: raw fields, bit-stream fields through the fixed code, strings.
#include "tests/net/net_test_util.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override { NetTest_Init(); }
};

TEST_F(MessageTest, FirstByteAndBitSizes) {
    NetTest_Message m;
    MSG_WriteByte(&m.msg, 0);
    EXPECT_EQ(m.msg.size, 1);
    EXPECT_EQ(m.msg.bitpos, 2);
    EXPECT_EQ(m.buffer[0] & 3, 2);   // code of 0 is the bits 0, then 1

    NetTest_Message one;
    MSG_WriteBits(&one.msg, 1, 1);
    EXPECT_EQ(one.msg.size, 1);
}

TEST_F(MessageTest, RawFieldsAreLittleEndian) {
    NetTest_Message m(64, true);
    MSG_WriteBits(&m.msg, -1, 32);
    EXPECT_EQ(m.msg.size, 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(m.buffer[i], 0xff);
    MSG_WriteShort(&m.msg, 0x1234);
    EXPECT_EQ(m.buffer[4], 0x34);
    EXPECT_EQ(m.buffer[5], 0x12);

    struct {
        byte b[2];
        int expect;
    } shorts[] = {{{0xff, 0x7f}, 32767}, {{0x00, 0x80}, -32768}};
    for (auto &c : shorts) {
        NetTest_Message r(8, true);
        r.buffer[0] = c.b[0];
        r.buffer[1] = c.b[1];
        r.msg.size = 2;
        EXPECT_EQ(MSG_ReadShort(&r.msg), c.expect);
    }
    NetTest_Message r(8, true);
    r.msg.size = 2;
    EXPECT_EQ(MSG_ReadLong(&r.msg), -1);   // past the end
}

TEST_F(MessageTest, FullMessageOnlySetsOverflowed) {
    NetTest_Message m(16);
    m.msg.size = 13;   // three bytes left
    std::vector<byte> before = m.buffer;
    MSG_WriteBits(&m.msg, 0x55, 8);
    EXPECT_TRUE(m.msg.overflowed);
    EXPECT_EQ(m.msg.size, 13);
    EXPECT_EQ(m.msg.bitpos, 0);
    EXPECT_EQ(m.buffer, before);
}

TEST_F(MessageTest, LongCodesNeverWritePastTheArray) {
    // Bytes with the longest codes, written until the message is full.
    int longest = 0, worst = 0;
    for (int b = 0; b < 256; b++) {
        unsigned bits;
        int length;
        Huffman_MessageCode(b, &bits, &length);
        if (length > longest) longest = length, worst = b;
    }
    std::vector<byte> backing(40 + 8, 0xAB);
    msg_t msg;
    MSG_InitBuffer(&msg, backing.data(), 40);
    int value = worst | worst << 8 | worst << 16 | worst << 24;
    for (int i = 0; i < 100; i++) MSG_WriteBits(&msg, value, 32);
    EXPECT_TRUE(msg.overflowed);
    EXPECT_LE(msg.size, 40);
    for (int i = 40; i < 48; i++) EXPECT_EQ(backing[i], 0xAB) << i;
}

TEST_F(MessageTest, BadWidthsAreDropErrors) {
    for (int bits : {0, 33, -32}) {
        NetTest_ForgetErrors();
        CoreTest_Result r = CoreTest_Catch([&] {
            NetTest_Message m;
            MSG_WriteBits(&m.msg, 1, bits);
        });
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_STREQ(r.message, ("MSG_WriteBits: bad bits " + std::to_string(bits)).c_str());
    }
    NetTest_ForgetErrors();
    CoreTest_Result r = CoreTest_Catch([&] {
        NetTest_Message m(64, true);
        MSG_WriteBits(&m.msg, 1, 12);
    });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "can't read 12 bits\n");
}

TEST_F(MessageTest, SignedAndUnsignedWidthsRoundTrip) {
    struct Case {
        int value, bits, readBits, expect;
    } cases[] = {
        {-1, -8, -8, -1},
        {-1, -8, 8, 255},
        {-3, -5, -5, -3},
        {-3, -12, -12, -3},
        {0x7fffffff, 32, 32, 0x7fffffff},
        {-7, -31, -31, -7},
        {0x3ff, 10, 10, 0x3ff},
        {0x1234, 13, 13, 0x1234},
    };
    for (bool raw : {false, true}) {
        for (const Case &c : cases) {
            int n = c.bits < 0 ? -c.bits : c.bits;
            if (raw && n != 8 && n != 16 && n != 32) continue;
            NetTest_Message m(64, raw);
            MSG_WriteBits(&m.msg, c.value, c.bits);
            m.Rewind();
            EXPECT_EQ(MSG_ReadBits(&m.msg, c.readBits), c.expect) << c.value << " " << c.bits << " raw " << raw;
        }
    }
}

TEST_F(MessageTest, RandomFieldStreamsRoundTrip) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        NetTest_Message m;
        std::vector<std::pair<int, int>> fields;
        for (int i = 0; i < 500; i++) {
            int bits = (int)(rng() % 32) + 1;
            if (rng() & 1 && bits < 32) bits = -bits;
            int value = (int)rng();
            fields.push_back({value, bits});
            MSG_WriteBits(&m.msg, value, bits);
        }
        ASSERT_FALSE(m.msg.overflowed);
        int size = m.msg.size;
        m.Rewind();
        for (auto [value, bits] : fields) {
            int n = bits < 0 ? -bits : bits;
            int expect = value;
            if (n < 32) {
                expect = (int)((unsigned)value & ((1u << n) - 1));
                if (bits < 0 && (expect & (1 << (n - 1)))) expect |= ~((1 << n) - 1);
            }
            ASSERT_EQ(MSG_ReadBits(&m.msg, bits), expect);
        }
        EXPECT_EQ(m.msg.readpos, size);
    }
}

// The writer one bit at a time: every byte it begins is cleared first, a byte begun
// earlier is added to, nothing past the array is written.
struct BitAtATimeWriter {
    std::vector<byte> data;
    int maxsize, bitpos = 0, size = 0;
    bool overflowed = false;
    void put(unsigned bits, int length) {
        for (int i = 0; i < length; i++, bitpos++) {
            int index = bitpos >> 3, offset = bitpos & 7;
            if (index >= maxsize) {
                overflowed = true;
                continue;
            }
            if (!offset) data[index] = 0;
            data[index] |= (byte)(((bits >> i) & 1) << offset);
        }
    }
    void write(int value, int bits) {
        if (maxsize - size < 4) {
            overflowed = true;
            return;
        }
        int n = bits < 0 ? -bits : bits;
        unsigned v = (unsigned)value;
        if (n < 32) v &= (1u << n) - 1;
        put(v, n & 7);
        v >>= n & 7;
        for (int i = 0; i < n >> 3; i++, v >>= 8) {
            unsigned code;
            int length;
            Huffman_MessageCode((int)(v & 255), &code, &length);
            put(code, length);
        }
        size = (bitpos >> 3) + 1;
        if (size > maxsize) size = maxsize, overflowed = true;
    }
};

// Random fields from a random start over garbage, in arrays of every size around the
// writer's word room, until they overflow: the same bytes (also past the last one
// written and past the array), positions, sizes and overflow as one bit at a time.
TEST_F(MessageTest, WritesMatchABitAtATimeWriter) {
    std::mt19937 rng(41);
    for (int round = 0; round < 400; round++) {
        int capacity = round < 40 ? round % 20 + 4 : (int)(rng() % 200) + 4;
        std::vector<byte> backing(capacity + 8);
        for (byte &b : backing) b = (byte)rng();
        BitAtATimeWriter ref;
        ref.data = backing;
        ref.maxsize = capacity;
        msg_t m;
        MSG_InitBuffer(&m, backing.data(), capacity);
        ref.bitpos = m.bitpos = (int)(rng() % 24);
        ref.size = m.size = (m.bitpos >> 3) + (rng() & 1);
        for (int i = 0; i < 400 && !m.overflowed; i++) {
            int shape = (int)(rng() % 5);
            int bits = shape == 0 ? 1 : shape == 1 ? 8 : shape == 2 ? 32 : (int)(rng() % 31) + 1;
            if (shape == 3 && (rng() & 1)) bits = -bits;
            if (shape == 4) {   // a block of bytes
                std::vector<byte> block(rng() % 40);
                for (byte &b : block) b = (byte)rng();
                MSG_WriteData(&m, block.data(), (int)block.size());
                for (byte b : block) ref.write(b, 8);
                bits = -1000 - (int)block.size();
            } else {
                int value = (int)rng();
                MSG_WriteBits(&m, value, bits);
                ref.write(value, bits);
            }
            ASSERT_EQ(backing, ref.data) << "round " << round << " field " << i << " bits " << bits;
            ASSERT_EQ(m.bitpos, ref.bitpos);
            ASSERT_EQ(m.size, ref.size);
            ASSERT_EQ((bool)m.overflowed, ref.overflowed);
        }
    }
}

// A raw block is the bytes as written one by one: up to four bytes short of the end,
// the rest dropped with the overflow mark.
TEST_F(MessageTest, RawBlocksMatchRawByteWrites) {
    std::mt19937 rng(43);
    for (int round = 0; round < 200; round++) {
        int capacity = (int)(rng() % 60) + 1;
        std::vector<byte> a(capacity + 8), b;
        for (byte &x : a) x = (byte)rng();
        b = a;
        msg_t blocks, bytes;
        MSG_InitRawBuffer(&blocks, a.data(), capacity);
        MSG_InitRawBuffer(&bytes, b.data(), capacity);
        blocks.size = bytes.size = (int)(rng() % (capacity + 1));
        for (int k = 0; k < 4; k++) {
            std::vector<byte> block(rng() % 20);
            for (byte &x : block) x = (byte)rng();
            MSG_WriteData(&blocks, block.data(), (int)block.size());
            for (byte x : block) MSG_WriteBits(&bytes, x, 8);
            ASSERT_EQ(a, b) << round;
            ASSERT_EQ(blocks.size, bytes.size);
            ASSERT_EQ(blocks.overflowed, bytes.overflowed);
        }
    }
}

TEST_F(MessageTest, TableDecoderMatchesTreeWalk) {
    // Every byte value, then random data, decoded both ways from the same stream.
    std::mt19937 rng(3);
    NetTest_Message m;
    std::vector<int> written;
    for (int b = 0; b < 256; b++) written.push_back(b);
    for (int i = 0; i < 3000; i++) written.push_back(rng() & 255);
    for (int b : written) MSG_WriteByte(&m.msg, b);

    msg_t walk = m.msg, table = m.msg;
    walk.readpos = walk.bitpos = table.readpos = table.bitpos = 0;
    for (size_t i = 0; i < written.size(); i++) {
        ASSERT_EQ(Huffman_WalkMessageTree(&walk), written[i]);
        ASSERT_EQ(MSG_ReadByte(&table), written[i]);
        ASSERT_EQ(walk.bitpos, table.bitpos);
    }
    // Garbage decodes the same way too, up to and past the end of the array; the escape
    // leaf (256) reads as a byte, 0, as the byte reader gives it.
    for (size_t i = 0; i < m.buffer.size(); i++) m.buffer[i] = (byte)rng();
    walk.readpos = walk.bitpos = table.readpos = table.bitpos = 0;
    while (table.bitpos < m.msg.maxsize * 8 + 64) {
        ASSERT_EQ(Huffman_WalkMessageTree(&walk) & 0xff, MSG_ReadBits(&table, 8));
        ASSERT_EQ(walk.bitpos, table.bitpos);
    }
}

TEST_F(MessageTest, BulkReadMatchesByteReads) {
    // Random and garbage streams, read past their end and up to the array's edge.
    std::mt19937 rng(9);
    for (int round = 0; round < 200; round++) {
        int capacity = (int)(rng() % 300) + 1;
        std::vector<byte> buf(capacity);
        for (byte &b : buf) b = (byte)rng();
        msg_t a, b;
        MSG_InitBuffer(&a, buf.data(), capacity);
        a.size = (int)(rng() % (capacity + 1));
        a.bitpos = (int)(rng() % 16);
        b = a;
        int count = (int)(rng() % 500);
        std::vector<byte> bulk(count + 1, 0x11), single(count + 1, 0x11);
        MSG_ReadData(&a, bulk.data(), count);
        for (int i = 0; i < count; i++) single[i] = (byte)MSG_ReadByte(&b);
        ASSERT_EQ(bulk, single) << round;
        ASSERT_EQ(a.bitpos, b.bitpos);
        ASSERT_EQ(a.readpos, b.readpos);
    }
}

TEST_F(MessageTest, PastEndReads) {
    NetTest_Message m(32);
    MSG_WriteByte(&m.msg, 7);
    m.Rewind();
    EXPECT_EQ(MSG_ReadByte(&m.msg), 7);
    EXPECT_EQ(MSG_ReadByte(&m.msg), -1);
    EXPECT_EQ(MSG_ReadShort(&m.msg), -1);
    EXPECT_EQ(MSG_ReadLong(&m.msg), -1);
    byte out[3];
    MSG_ReadData(&m.msg, out, 3);
    for (byte b : out) EXPECT_EQ(b, 0xff);
}

TEST_F(MessageTest, StringMapping) {
    struct Case {
        std::string text;
        bool big;
        const char *(*reader)(msg_t *);
        std::string expect;
    } cases[] = {
        {"a%b", false, [](msg_t *m) -> const char * { return MSG_ReadString(m); }, "a.b"},
        {"x\xe9y", false, [](msg_t *m) -> const char * { return MSG_ReadString(m); }, "x.y"},
        {"x\xe9y", true, [](msg_t *m) -> const char * { return MSG_ReadBigString(m); }, "x.y"},
        {"a%b", true, [](msg_t *m) -> const char * { return MSG_ReadBigString(m); }, "a.b"},
    };
    for (const Case &c : cases) {
        NetTest_Message m;
        if (c.big)
            MSG_WriteBigString(&m.msg, c.text.c_str());
        else
            MSG_WriteString(&m.msg, c.text.c_str());
        m.Rewind();
        EXPECT_EQ(std::string(c.reader(&m.msg)), c.expect) << c.text;
    }

    // High bytes that arrive as data are kept by the big and line readers only.
    const byte raw[] = {'x', 0xe9, 0, 'x', 0xe9, 0, 'x', 0xe9, '\n'};
    NetTest_Message m;
    MSG_WriteData(&m.msg, raw, sizeof(raw));
    m.Rewind();
    EXPECT_STREQ(MSG_ReadString(&m.msg), "x.");
    EXPECT_STREQ(MSG_ReadBigString(&m.msg), "x\xe9");
    EXPECT_STREQ(MSG_ReadStringLine(&m.msg), "x\xe9");

    NetTest_Message nul;
    MSG_WriteString(&nul.msg, nullptr);
    EXPECT_EQ(nul.msg.bitpos, 2);   // one zero byte
}

TEST_F(MessageTest, OverlongStrings) {
    std::string text(1024, 'k');
    CoreTest_PrintLog log;
    NetTest_Message m;
    MSG_WriteString(&m.msg, text.c_str());
    MSG_WriteBigString(&m.msg, text.c_str());
    m.Rewind();
    EXPECT_STREQ(MSG_ReadString(&m.msg), "");
    EXPECT_EQ(std::string(MSG_ReadBigString(&m.msg)), text);
    EXPECT_TRUE(log.contains("MSG_WriteString: MAX_STRING_CHARS"));

    std::string big(8192, 'k');
    NetTest_Message b;
    MSG_WriteBigString(&b.msg, big.c_str());
    b.Rewind();
    EXPECT_STREQ(MSG_ReadBigString(&b.msg), "");
    EXPECT_TRUE(log.contains("MSG_WriteString: BIG_INFO_STRING"));

    // A reader stops at 1023 characters and leaves the rest.
    std::string longData(1100, 'q');
    NetTest_Message d;
    MSG_WriteData(&d.msg, longData.c_str(), (int)longData.size() + 1);
    d.Rewind();
    EXPECT_EQ(strlen(MSG_ReadString(&d.msg)), 1023u);
    EXPECT_EQ(strlen(MSG_ReadString(&d.msg)), 77u);
}

TEST_F(MessageTest, StringLineStopsAtLineFeed) {
    NetTest_Message m;
    MSG_WriteData(&m.msg, "abc\ndef", 8);
    m.Rewind();
    EXPECT_STREQ(MSG_ReadStringLine(&m.msg), "abc");
    EXPECT_STREQ(MSG_ReadStringLine(&m.msg), "def");
}

TEST_F(MessageTest, CopyTakesTheDestinationSize) {
    NetTest_Message src(MAX_MSGLEN);
    MSG_WriteLong(&src.msg, 0x11223344);
    std::vector<byte> small(64);
    msg_t copy;
    MSG_Copy(&copy, small.data(), (int)small.size(), &src.msg);
    EXPECT_EQ(copy.maxsize, 64);
    EXPECT_EQ(copy.size, src.msg.size);
    EXPECT_EQ(copy.data, small.data());
    // Writes into the copy stay inside its own array.
    std::vector<byte> guarded(64 + 16, 0xCD);
    MSG_Copy(&copy, guarded.data(), 64, &src.msg);
    for (int i = 0; i < 200; i++) MSG_WriteLong(&copy, -1);
    EXPECT_TRUE(copy.overflowed);
    for (int i = 64; i < 80; i++) EXPECT_EQ(guarded[i], 0xCD);

    NetTest_ForgetErrors();
    CoreTest_Result r = CoreTest_Catch([&] { MSG_Copy(&copy, small.data(), 0, &src.msg); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "MSG_Copy: can't copy into a smaller msg_t buffer");
}

TEST_F(MessageTest, RawHeaderThenBitStream) {
    NetTest_Message m(64, true);
    MSG_WriteLong(&m.msg, 99);
    m.msg.rawmode = 0;
    m.msg.bitpos = 32;
    MSG_WriteByte(&m.msg, 200);
    MSG_StartReadingRaw(&m.msg);
    EXPECT_EQ(MSG_ReadLong(&m.msg), 99);
    MSG_SetBitMode(&m.msg);
    EXPECT_EQ(MSG_ReadByte(&m.msg), 200);
}

// Single bits come in wire order (bit b is bit b AND 7 of byte b >> 3) all the way to
// the end of the array, and as 0 beyond it; whole bytes agree with the tree walk there.
TEST_F(MessageTest, SingleBitsAndBytesUpToTheEdge) {
    std::mt19937 rng(21);
    for (int n : {1, 3, 4, 5, 9, 64}) {
        std::vector<byte> buf(n);
        for (byte &b : buf) b = (byte)rng();
        msg_t m;
        MSG_InitBuffer(&m, buf.data(), n);
        m.size = n;
        for (int b = 0; b < n * 8 + 24; b++) {
            int expect = b < n * 8 ? (buf[b >> 3] >> (b & 7)) & 1 : 0;
            ASSERT_EQ(MSG_ReadBits(&m, 1), expect) << n << " bit " << b;
            ASSERT_EQ(m.bitpos, b + 1);
            ASSERT_EQ(m.readpos, ((b + 1) >> 3) + 1);
        }
        msg_t walk = m, bits = m;
        for (int start = 0; start < n * 8 + 8; start += 3) {
            walk.bitpos = bits.bitpos = start;
            ASSERT_EQ(MSG_ReadBits(&bits, 8), Huffman_WalkMessageTree(&walk)) << n << " at " << start;
            ASSERT_EQ(bits.bitpos, walk.bitpos);
            ASSERT_EQ(bits.readpos, walk.readpos);
        }
    }
}

// A width known only at run time (as the delta readers' field widths are) takes the
// called reader; a literal 1 or 8 takes the inline one. Both agree on every field, bit
// position and read position, on garbage up to and past the end of the array, and in
// raw mode.
TEST_F(MessageTest, LiteralAndRunTimeWidthsReadAlike) {
    std::mt19937 rng(33);
    volatile int widthOne = 1, widthEight = 8;
    for (int n : {1, 2, 4, 5, 7, 40}) {
        for (int raw = 0; raw < 2; raw++) {
            std::vector<byte> buf(n);
            for (byte &b : buf) b = (byte)rng();
            msg_t literal;
            MSG_InitBuffer(&literal, buf.data(), n);
            literal.size = (int)(rng() % (n + 1));
            literal.rawmode = raw;
            msg_t runTime = literal, bytes = literal, check = literal;
            for (int k = 0; k < n * 8 + 32; k++) {
                const bool one = !raw && (rng() % 3) == 0;   // raw mode has no single bits
                int a = one ? MSG_ReadBits(&literal, 1) : MSG_ReadBits(&literal, 8);
                int b = MSG_ReadBits(&runTime, one ? widthOne : widthEight);
                ASSERT_EQ(a, b) << n << " raw " << raw << " read " << k;
                ASSERT_EQ(literal.bitpos, runTime.bitpos);
                ASSERT_EQ(literal.readpos, runTime.readpos);
            }
            // The byte reader: the same bytes and positions, -1 once past the size.
            for (int k = 0; k < n + 8; k++) {
                int v = MSG_ReadBits(&check, widthEight);
                int expect = check.readpos > check.size ? -1 : (v & 255);
                ASSERT_EQ(MSG_ReadByte(&bytes), expect) << n << " raw " << raw << " byte " << k;
                ASSERT_EQ(bytes.bitpos, check.bitpos);
                ASSERT_EQ(bytes.readpos, check.readpos);
            }
        }
    }
}
