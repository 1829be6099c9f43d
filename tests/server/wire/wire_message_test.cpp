// The wire client's bit messages: raw values, the bit stream through the message code,
// typed readers past the end, and the string mappings.
#include "tests/server/wire/wire_codec.h"

#include <gtest/gtest.h>

using wire::Message;

TEST(WireMessage, OneByteOfZeroIsItsTwoCodeBits) {
    Message m;
    m.writeByte(0);
    EXPECT_EQ(m.size, 1);
    EXPECT_EQ(m.bitpos, 2);
    EXPECT_EQ(m.bytes()[0], 0x02);   // code 0 then 1, first bit lowest
    Message one;
    one.writeBits(1, 1);
    EXPECT_EQ(one.size, 1);
}

TEST(WireMessage, RawValuesAreLittleEndian) {
    Message m;
    m.raw = true;
    m.writeBits(-1, 32);
    m.writeShort(0x1234);
    EXPECT_EQ(m.size, 6);
    const uint8_t expected[] = {0xff, 0xff, 0xff, 0xff, 0x34, 0x12};
    EXPECT_EQ(memcmp(m.bytes(), expected, 6), 0);

    struct Case {
        std::vector<uint8_t> bytes;
        int shortValue;
    } shorts[] = {{{0xff, 0x7f}, 32767}, {{0x00, 0x80}, -32768}, {{0xfe, 0xff}, -2}};
    for (const Case &c : shorts) {
        Message r(c.bytes.data(), 2);
        r.raw = true;
        EXPECT_EQ(r.readShort(), c.shortValue);
    }
    const uint8_t two[] = {1, 2};
    Message shortOne(two, 2);
    shortOne.raw = true;
    EXPECT_EQ(shortOne.readLong(), -1);   // past the end
}

TEST(WireMessage, AFullMessageOnlyFlagsTheOverflow) {
    Message m(8);
    m.raw = true;
    m.writeByte(1);
    m.writeByte(2);
    m.writeByte(3);
    m.writeByte(4);
    m.writeByte(5);
    ASSERT_EQ(m.size, 5);
    m.writeByte(6);   // 3 bytes left: below the margin of 4
    EXPECT_EQ(m.size, 5);
    EXPECT_TRUE(m.overflowed);
    EXPECT_EQ(m.bytes()[5], 0);
}

TEST(WireMessage, BadWidthsAreRefused) {
    Message m;
    EXPECT_THROW(m.writeBits(1, 0), wire::WireError);
    EXPECT_THROW(m.writeBits(1, 33), wire::WireError);
    EXPECT_THROW(m.writeBits(1, -32), wire::WireError);
    m.raw = true;
    EXPECT_THROW(m.writeBits(1, 12), wire::WireError);
}

TEST(WireMessage, BitStreamValuesRoundTrip) {
    struct Case {
        int value, bits, expected;
    } cases[] = {
        {-1, -8, -1},
        {-1, 8, 255},
        {-3, -5, -3},
        {-3, -12, -3},
        {0x12345678, 32, 0x12345678},
        {-1, 32, -1},
        {0x1ffff, 17, 0x1ffff},
        {0x2ffff, 17, 0xffff},
        {5, 3, 5},
        {1, 1, 1},
        {-7, -4, -7},
        {40000, -16, 40000 - 65536},
    };
    for (const Case &c : cases) {
        Message m;
        m.writeBits(c.value, c.bits);
        m.writeBits(0x5a, 8);   // something after, to see the reader stays in step
        Message r(m.bytes(), m.size);
        EXPECT_EQ(r.readBits(c.bits), c.expected) << c.value << " in " << c.bits;
        EXPECT_EQ(r.readBits(8), 0x5a) << c.value << " in " << c.bits;
    }
}

TEST(WireMessage, ALoneEscapeCodeReadsAsOneByte) {
    // The escape leaf exists in the message tree although no byte maps to it; a hostile
    // peer can still send its path, and a read of 8 bits must stay 8 bits wide.
    const wire::MessageCode &code = wire::MessageCode::get();
    std::vector<int> path;
    code.tree.code(wire::HuffmanTree::kEscape, &path);
    Message m;
    for (int bit : path) m.writeBits(bit, 1);
    for (int bit : path) m.writeBits(bit, 1);
    Message r(m.bytes(), m.size);
    EXPECT_EQ(r.readBits(8) & ~0xff, 0);
    EXPECT_EQ(r.readBits(16) & ~0xffff, 0);
}

TEST(WireMessage, StringsMapPercentAndHighBytes) {
    Message m;
    m.writeString("a%b");
    m.writeString("caf\xe9");
    m.writeByte(0xe9);   // straight bytes, past the writer's mapping
    m.writeByte('%');
    m.writeByte(0);
    m.writeByte(0xe9);
    m.writeByte(0);
    m.writeString(std::string(1024, 'x'));
    m.writeBigString(std::string(1024, 'y'));
    m.writeBigString(std::string(8192, 'z'));
    Message r(m.bytes(), m.size);
    EXPECT_EQ(r.readString(), "a.b");
    EXPECT_EQ(r.readString(), "caf.");
    EXPECT_EQ(r.readBigString(), "\xe9.");   // the big reader keeps bytes of 128 and up
    EXPECT_EQ(r.readString(), ".");          // the plain reader folds them
    EXPECT_EQ(r.readString(), "");           // 1024 characters are not sent
    EXPECT_EQ(r.readBigString(), std::string(1024, 'y'));
    EXPECT_EQ(r.readBigString(), "");
    EXPECT_EQ(r.readString(), "");   // past the end
    EXPECT_TRUE(r.pastEnd());
}

TEST(WireMessage, StringLineStopsAtALineFeed) {
    Message m;
    for (char c : std::string("abc\ndef")) m.writeByte(c);
    m.writeByte(0);
    Message r(m.bytes(), m.size);
    EXPECT_EQ(r.readStringLine(), "abc");
    EXPECT_EQ(r.readStringLine(), "def");
}

TEST(WireMessage, AStringStopsAfter1023Characters) {
    Message m;
    for (int i = 0; i < 1100; i++) m.writeByte('q');
    m.writeByte(0);
    Message r(m.bytes(), m.size);
    EXPECT_EQ(r.readString().size(), 1023u);
    EXPECT_EQ(r.readString().size(), 77u);
}
