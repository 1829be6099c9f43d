// The wire client's Huffman coder against the protocol's stated facts and hand-worked
// byte sequences.
#include "tests/server/wire/wire_codec.h"

#include <gtest/gtest.h>

#include <math.h>
#include <random>

using wire::HuffmanTree;
using wire::MessageCode;

namespace {

// Checks the coder from three sides: the fixed message tree against known totals and codes, the
// adaptive tree against its own invariants, and the whole-buffer form against hand-worked bytes
// and round trips. Code lists a symbol's path from the root; since it drops the found flag, an
// unknown symbol also comes back empty. Fixed seeds make the random engines repeat from run to
// run.
std::vector<int> Code(const HuffmanTree &t, int symbol) {
    std::vector<int> bits;
    t.code(symbol, &bits);
    return bits;
}

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}   // namespace

TEST(WireHuffman, FrequencyTableHoldsTheStatedTotal) {
    long long total = 0;
    for (int b = 0; b < 256; b++) {
        EXPECT_GT(MessageCode::kFrequencies[b], 0) << b;
        total += MessageCode::kFrequencies[b];
    }
    EXPECT_EQ(total, 1053340);
    EXPECT_EQ(MessageCode::kFrequencies[0], 250315);
    EXPECT_EQ(MessageCode::kFrequencies[255], 13504);
    EXPECT_EQ(MessageCode::kFrequencies[128], 23243);
}

TEST(WireHuffman, MessageTreesHaveTheStatedShape) {
    const MessageCode &code = MessageCode::get();
    // One escape plus two nodes for each of 256 bytes makes 513.
    EXPECT_EQ(code.tree.nodeCount(), 513);
    EXPECT_TRUE(code.tree.consistent());
    int shortest = 99, longest = 0;
    double kraft = pow(2.0, -code.escapeLength);
    for (int b = 0; b < 256; b++) {
        shortest = std::min(shortest, code.length[b]);
        longest = std::max(longest, code.length[b]);
        kraft += pow(2.0, -code.length[b]);
    }
    EXPECT_EQ(shortest, 2);
    EXPECT_EQ(longest, 11);
    EXPECT_DOUBLE_EQ(kraft, 1.0);   // every path ends at a leaf
    EXPECT_EQ(Code(code.tree, 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(Code(code.tree, 1), (std::vector<int>{1, 1, 0, 1, 1}));
    EXPECT_EQ(code.escapeLength, 11);
}

TEST(WireHuffman, CompressesTheHandWorkedInputs) {
    // The first a is eight raw bits, 0x86. For b the escape costs one bit, 0, and for c two, 0 and
    // 0, each followed by the raw byte: 8 + 9 + 10 bits after the count, which end in the sixth
    // byte.
    EXPECT_EQ(wire::HuffmanCompress(Bytes("abc")), (std::vector<uint8_t>{0x00, 0x03, 0x86, 0x8c, 0x30, 0x06}));
    EXPECT_EQ(wire::HuffmanCompress(Bytes("aaaa")), (std::vector<uint8_t>{0x00, 0x04, 0x86, 0x07}));
    EXPECT_TRUE(wire::HuffmanCompress({}).empty());
}

TEST(WireHuffman, AddingOneByteTwiceKeepsTheShape) {
    HuffmanTree t;
    EXPECT_TRUE(Code(t, HuffmanTree::kEscape).empty());   // a fresh tree is its escape
    t.addSymbol('x');
    EXPECT_EQ(Code(t, 'x'), std::vector<int>{1});
    EXPECT_EQ(Code(t, HuffmanTree::kEscape), std::vector<int>{0});
    // The leaf and its parent both weigh 1 here and the parent leads their block, so this reaches
    // the list-only swap in increment; both end at 2.
    t.addSymbol('x');
    EXPECT_EQ(Code(t, 'x'), std::vector<int>{1});
    EXPECT_EQ(Code(t, HuffmanTree::kEscape), std::vector<int>{0});
    EXPECT_EQ(t.nodeCount(), 3);
    EXPECT_TRUE(t.consistent());
}

TEST(WireHuffman, AdaptiveTreeKeepsItsInvariantsUnderSkewedInput) {
    std::mt19937 rng(7);
    std::geometric_distribution<int> skew(0.05);
    HuffmanTree t;
    for (int i = 0; i < 20000; i++) {
        t.addSymbol(std::min(skew(rng), 255));
        if (i % 997 == 0) {
            ASSERT_TRUE(t.consistent()) << "after " << i << " additions";
        }
    }
    EXPECT_TRUE(t.consistent());
}

TEST(WireHuffman, CompressionRoundTrips) {
    std::mt19937 rng(11);
    for (int size : {1, 2, 9, 300, 5000}) {
        for (int spread : {2, 40, 256}) {
            std::vector<uint8_t> in(size);
            for (auto &b : in) b = (uint8_t)(rng() % spread);
            std::vector<uint8_t> packed = wire::HuffmanCompress(in);
            EXPECT_EQ(wire::HuffmanDecompress(packed), in) << size << " bytes of " << spread << " values";
            // With two values the codes take one and two bits, about 1.5 of 8 on average and so
            // under a quarter. Short inputs are left out because the count and the raw bytes weigh
            // more there.
            if (spread == 2 && size > 100) {
                EXPECT_LT(packed.size(), in.size() / 4);
            }
        }
    }
}

TEST(WireHuffman, DecompressionOfCutInputEndsInZeros) {
    std::vector<uint8_t> packed = wire::HuffmanCompress(Bytes("hello, hello, hello world"));
    // Six bytes leave the count and 32 code bits; h survives because a fresh tree writes it as
    // eight raw bits.
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + 6);
    std::vector<uint8_t> out = wire::HuffmanDecompress(cut);
    ASSERT_EQ(out.size(), 25u);   // the count stands even when the bits run out
    EXPECT_EQ(out[0], 'h');
    EXPECT_EQ(out[24], 0);
    EXPECT_EQ(wire::HuffmanDecompress(packed, 5).size(), 5u);   // a larger count is cut to the buffer
}
