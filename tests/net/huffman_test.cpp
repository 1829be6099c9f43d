// The adaptive coder and the fixed message code: wire vectors and round trips.
#include "tests/net/net_test_util.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

// Checks two coders that share one tree type. The adaptive one packs a msg_t in place: bytes
// before the offset stay outside the coding, then come a two-byte count, high byte first, and the
// codes, with the tree growing as symbols are met. The fixed one gives every byte a constant code
// from Huffman_MessageTree, and its stored table must agree with that tree bit for bit. Compress
// wraps the packing for the adaptive tests, and Huffman_DecompressMessage undoes it.
class HuffmanTest : public ::testing::Test {
protected:
    void SetUp() override { NetTest_Init(); }
};

// The input must fit the capacity, because it is copied in before packing. The 0xEE fill keeps
// leftover zeros from passing for output, and the result is cut to the packed size.
static std::vector<byte> Compress(const std::vector<byte> &in, int offset = 0, int capacity = 4096) {
    std::vector<byte> buf(capacity, 0xEE);
    std::copy(in.begin(), in.end(), buf.begin());
    msg_t m;
    MSG_InitBuffer(&m, buf.data(), capacity);
    m.size = (int)in.size();
    EXPECT_TRUE(Huffman_CompressMessage(&m, offset));
    buf.resize(m.size);
    return buf;
}

// In "aaaa" the bytes 0x00 0x04 are the count. The first 'a' (0x61) is new and goes as its 8 bits,
// high bit first, into the low end of the byte, giving 0x86. The other three are one 1 bit each,
// giving 0x07.
TEST_F(HuffmanTest, WireVectors) {
    struct Case {
        std::string text;
        std::vector<byte> expect;
    } cases[] = {
        {"abc", {0x00, 0x03, 0x86, 0x8C, 0x30, 0x06}},
        {"aaaa", {0x00, 0x04, 0x86, 0x07}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Compress(std::vector<byte>(c.text.begin(), c.text.end())), c.expect) << c.text;
    }
}

TEST_F(HuffmanTest, MessageTreeShape) {
    const huffman_tree_t *tree = Huffman_MessageTree();
    // 256 byte values and the escape make 257 leaves, and a binary tree joins them with 256 inner
    // nodes: 513.
    EXPECT_EQ(tree->nodeCount, 513);
    int shortest = 99, longest = 0;
    for (int b = 0; b < 256; b++) {
        unsigned bits;
        int length;
        Huffman_MessageCode(b, &bits, &length);
        shortest = std::min(shortest, length);
        longest = std::max(longest, length);
    }
    EXPECT_EQ(shortest, 2);
    EXPECT_EQ(longest, 11);
    unsigned bits;
    int length;
    Huffman_MessageCode(0, &bits, &length);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(bits, 0b10u);   // 0 then 1
    Huffman_MessageCode(1, &bits, &length);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(bits, 0b11011u);   // 1, 1, 0, 1, 1
    int escapeDepth = 0;
    // Climbs to the root, the one node without a parent, counting the steps. The escape lies as
    // deep as the longest byte code, so 11 bits are enough to decide any code.
    for (const huffman_node_t *n = tree->leaves[HUFF_ESCAPE]; n->parent; n = n->parent) escapeDepth++;
    EXPECT_EQ(escapeDepth, 11);
}

TEST_F(HuffmanTest, StoredCodesAreTheBuiltTreesCodes) {
    // Codes in use before the tree exists come from the stored table...
    std::vector<std::pair<unsigned, int>> stored;
    for (int b = 0; b < 256; b++) {
        unsigned bits;
        int length;
        Huffman_MessageCode(b, &bits, &length);
        stored.push_back({bits, length});
    }
    // ...and must be exactly the codes of the tree the frequency table builds.
    const huffman_tree_t *tree = Huffman_MessageTree();
    for (int b = 0; b < 256; b++) {
        unsigned bits = 0;
        int depth = 0;
        std::vector<int> path;
        // The climb collects branches from leaf to root, the reverse of sending order, so the next
        // loop walks the list backwards to put the root's branch in bit 0. For byte 0 the path is
        // 1, 0 and the code becomes 0b10.
        for (const huffman_node_t *n = tree->leaves[b]; n->parent; n = n->parent) path.push_back(n->parent->right == n);
        for (int i = (int)path.size() - 1; i >= 0; i--) bits |= (unsigned)path[i] << depth++;
        EXPECT_EQ(stored[b].first, bits) << b;
        EXPECT_EQ(stored[b].second, depth) << b;
    }
}

// The first 'z' splits the escape leaf: the escape goes left, the new leaf right. The second only
// adds weight, and as the escape weighs nothing the root's weight equals the leaf's 2.
TEST_F(HuffmanTest, SameByteTwiceKeepsShape) {
    huffman_tree_t tree;
    Huffman_InitTree(&tree);
    Huffman_AddSymbol(&tree, 'z');
    Huffman_AddSymbol(&tree, 'z');
    EXPECT_EQ(tree.root->left, tree.leaves[HUFF_ESCAPE]);
    EXPECT_EQ(tree.root->right, tree.leaves['z']);
    EXPECT_EQ(tree.leaves['z']->weight, 2);
    EXPECT_EQ(tree.root->weight, 2);
}

TEST_F(HuffmanTest, RandomRoundTrips) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; round++) {
        int n = (int)(rng() % 3000) + 1;
        // Twelve values repeat often and pack small, while 256 bring many first-seen symbols, each
        // sent through the escape.
        int alphabet = round % 2 ? 256 : 12;
        std::vector<byte> in(n);
        for (byte &b : in) b = (byte)(rng() % alphabet);
        int offset = round % 13;
        std::vector<byte> packed = Compress(in, offset, 8192);
        // A different fill from the one in Compress, so the decoder cannot lean on what lay behind
        // the packed bytes.
        std::vector<byte> buf(8192, 0x55);
        std::copy(packed.begin(), packed.end(), buf.begin());
        msg_t m;
        MSG_InitBuffer(&m, buf.data(), (int)buf.size());
        m.size = (int)packed.size();
        Huffman_DecompressMessage(&m, offset);
        ASSERT_EQ(m.size, n);
        ASSERT_TRUE(std::equal(in.begin() + offset, in.end(), buf.begin() + offset)) << round;
    }
}

// The count still says 200, so the size comes out whole and the missing symbols are zeros.
TEST_F(HuffmanTest, TruncatedInputFillsZeros) {
    std::vector<byte> in(200);
    for (int i = 0; i < 200; i++) in[i] = (byte)(i * 7);
    std::vector<byte> packed = Compress(in);
    std::vector<byte> buf(1024, 0x77);
    std::copy(packed.begin(), packed.begin() + 20, buf.begin());   // keep 20 bytes only
    msg_t m;
    MSG_InitBuffer(&m, buf.data(), (int)buf.size());
    m.size = 20;
    Huffman_DecompressMessage(&m, 0);
    EXPECT_EQ(m.size, 200);
    EXPECT_EQ(buf[0], in[0]);
    EXPECT_EQ(buf[199], 0);
    int zeros = 0;
    // Counts zeros where the input had none. All 200 input bytes differ, so each costs at least 8
    // bits, and the 18 bytes left after the count hold at most 18 of them.
    for (int i = 0; i < 200; i++) zeros += buf[i] == 0 && in[i] != 0;
    EXPECT_GT(zeros, 100);
}

// The count asks for far more than fits behind offset 4, so the output must stop at the buffer's
// 64 bytes.
TEST_F(HuffmanTest, CountIsCutToTheBuffer) {
    std::vector<byte> buf(64, 0);
    buf[4] = 0xff;   // count 65535
    buf[5] = 0xff;
    msg_t m;
    MSG_InitBuffer(&m, buf.data(), (int)buf.size());
    m.size = 10;
    Huffman_DecompressMessage(&m, 4);
    EXPECT_EQ(m.size, 64);
}

// A first-seen byte costs its escape path plus 8 bits, and the count adds two bytes, so the packed
// form exceeds 100. The refusal must change neither size nor bytes, which leaves the plain message
// usable.
TEST_F(HuffmanTest, CompressedFormThatDoesNotFitLeavesMessage) {
    std::mt19937 rng(5);
    std::vector<byte> buf(100);
    for (byte &b : buf) b = (byte)rng();
    std::vector<byte> before = buf;
    msg_t m;
    MSG_InitBuffer(&m, buf.data(), (int)buf.size());
    m.size = 100;   // random bytes grow under compression
    EXPECT_FALSE(Huffman_CompressMessage(&m, 0));
    EXPECT_EQ(m.size, 100);
    EXPECT_EQ(buf, before);
}
