// Bit coder throughput on snapshot-sized messages: the engine's table-driven writer
// and reader against a plain bit-by-bit walk of the same Huffman tree, taking turns in
// every round. Every bit of both is compared before any time is taken, and the results
// again after every round.
#include "bench/bench_timing.h"
#include "net/net.h"
#include "core/core.h"

#include <random>
#include <stdio.h>
#include <string.h>
#include <vector>

// The engine needs its print and error entries; nothing here raises.
static const int kMessageBytes = 16384;
static const int kBufferBytes = 4 * kMessageBytes;

static void WalkEncode(msg_t *msg, const std::vector<byte> &input) {
    const huffman_tree_t *tree = Huffman_MessageTree();
    for (byte b : input) {
        int path[64];
        int depth = 0;
        for (const huffman_node_t *n = tree->leaves[b]; n->parent; n = n->parent) path[depth++] = n->parent->right == n;
        while (depth > 0) {
            int bit = path[--depth];
            int index = msg->bitpos >> 3;
            if ((msg->bitpos & 7) == 0) msg->data[index] = 0;
            msg->data[index] |= (byte)(bit << (msg->bitpos & 7));
            msg->bitpos++;
        }
        msg->size = (msg->bitpos >> 3) + 1;
    }
}

static std::vector<byte> SnapshotLikeBytes(unsigned seed) {
    // Mostly zeros and small numbers with bursts of random payload, as delta
    // snapshots are.
    std::mt19937 rng(seed);
    std::vector<byte> v(kMessageBytes);
    for (int i = 0; i < kMessageBytes; i++) {
        int kind = rng() % 10;
        if (kind < 4)
            v[i] = 0;
        else if (kind < 7)
            v[i] = (byte)(rng() % 16);
        else if (kind < 8)
            v[i] = (byte)(0xfe + rng() % 2);
        else
            v[i] = (byte)rng();
    }
    return v;
}

// Several different messages, taken in turn: a reader that met the same 16 KB again
// and again would let the branch predictor learn it, which a real snapshot never allows.
static const int kMessages = 16;

struct Coded {
    std::vector<byte> input, fast, walk;
    msg_t fm, wm;
};

int main() {
    std::vector<Coded> set(kMessages);
    int encodedBytes = 0;
    for (int k = 0; k < kMessages; k++) {
        Coded &c = set[k];
        c.input = SnapshotLikeBytes(1234 + k);
        c.fast.assign(kBufferBytes, 0);
        c.walk.assign(kBufferBytes, 0);
        // Correctness first: identical bits out, identical bytes back.
        MSG_InitBuffer(&c.fm, c.fast.data(), kBufferBytes);
        for (byte b : c.input) MSG_WriteByte(&c.fm, b);
        MSG_InitBuffer(&c.wm, c.walk.data(), kBufferBytes);
        WalkEncode(&c.wm, c.input);
        if (c.fm.size != c.wm.size || c.fm.bitpos != c.wm.bitpos || memcmp(c.fast.data(), c.walk.data(), c.fm.size))
            bench::Fail("message %d: the encoders differ", k);
        c.fm.readpos = c.fm.bitpos = 0;
        c.wm.readpos = c.wm.bitpos = 0;
        for (int i = 0; i < kMessageBytes; i++) {
            int a = MSG_ReadByte(&c.fm), b = Huffman_WalkMessageTree(&c.wm);
            if (a != c.input[i] || b != c.input[i] || c.fm.bitpos != c.wm.bitpos)
                bench::Fail("message %d: the decoders differ at byte %d", k, i);
        }
        encodedBytes += c.fm.size;
    }
    encodedBytes /= kMessages;

    // A unit of every side is one pass over all the messages, each side writing into its own
    // buffers; after every round the encoders' bytes and each reader's last message are
    // checked against the input.
    std::vector<std::vector<byte>> out(4, std::vector<byte>(kMessageBytes));
    std::vector<bench::Side> sides = {
        {"encode, table",
         [&] {
             for (Coded &c : set) {
                 MSG_InitBuffer(&c.fm, c.fast.data(), kBufferBytes);
                 for (byte b : c.input) MSG_WriteByte(&c.fm, b);
             }
         }},
        {"encode, bit-by-bit walk",
         [&] {
             for (Coded &c : set) {
                 MSG_InitBuffer(&c.wm, c.walk.data(), kBufferBytes);
                 WalkEncode(&c.wm, c.input);
             }
         }},
        {"decode, MSG_ReadByte",
         [&] {
             for (Coded &c : set) {
                 c.fm.readpos = c.fm.bitpos = 0;
                 for (int i = 0; i < kMessageBytes; i++) out[0][i] = (byte)MSG_ReadByte(&c.fm);
             }
         }},
        {"decode, MSG_ReadBits 8 bits",
         [&] {
             for (Coded &c : set) {
                 c.fm.readpos = c.fm.bitpos = 0;
                 for (int i = 0; i < kMessageBytes; i++) out[1][i] = (byte)MSG_ReadBits(&c.fm, 8);
             }
         }},
        {"decode, MSG_ReadData",
         [&] {
             for (Coded &c : set) {
                 c.fm.readpos = c.fm.bitpos = 0;
                 MSG_ReadData(&c.fm, out[2].data(), kMessageBytes);
             }
         }},
        {"decode, bit-by-bit walk",
         [&] {
             for (Coded &c : set) {
                 c.wm.readpos = c.wm.bitpos = 0;
                 for (int i = 0; i < kMessageBytes; i++) out[3][i] = (byte)Huffman_WalkMessageTree(&c.wm);
             }
         }},
    };
    bench::Options options;
    options.rounds = 61;
    // the thread's processor time: what else a busy machine runs is not this code's time
    options.clock = bench::ThreadSeconds;
    options.afterRound = [&] {
        for (int k = 0; k < kMessages; k++) {
            Coded &c = set[k];
            if (c.fm.size != c.wm.size || memcmp(c.fast.data(), c.walk.data(), c.fm.size))
                bench::Fail("message %d: the encoders' bytes differ", k);
        }
        for (int r = 0; r < 4; r++)
            if (memcmp(out[r].data(), set[kMessages - 1].input.data(), kMessageBytes))
                bench::Fail("%s read back other bytes", sides[2 + r].name);
    };
    std::vector<bench::Times> t = bench::TimeInTurns(sides, options);

    // For comparison only: one message decoded over and over, which lets the predictor
    // learn the walk's branches.
    Coded &one = set[0];
    std::vector<bench::Side> repeated = {
        {"decode one message, MSG_ReadByte",
         [&] {
             one.fm.readpos = one.fm.bitpos = 0;
             for (int i = 0; i < kMessageBytes; i++) out[0][i] = (byte)MSG_ReadByte(&one.fm);
         }},
        {"decode one message, walk",
         [&] {
             one.wm.readpos = one.wm.bitpos = 0;
             for (int i = 0; i < kMessageBytes; i++) out[3][i] = (byte)Huffman_WalkMessageTree(&one.wm);
         }},
    };
    bench::Options repeatOptions;
    repeatOptions.clock = bench::ThreadSeconds;
    repeatOptions.afterRound = [&] {
        if (memcmp(out[0].data(), one.input.data(), kMessageBytes) ||
            memcmp(out[3].data(), one.input.data(), kMessageBytes))
            bench::Fail("a reader of the repeated message read back other bytes");
    };
    std::vector<bench::Times> rt = bench::TimeInTurns(repeated, repeatOptions);

    double mb = kMessages * kMessageBytes / 1e6;
    printf("messages: %d of %d bytes in, %d bytes coded on average\n", kMessages, kMessageBytes, encodedBytes);
    bench::PrintTimes("bit coder", sides, t, "pass over the messages", options);
    bench::PrintTimes("one repeated message", repeated, rt, "message", repeatOptions);
    for (size_t i = 0; i < sides.size(); i++) printf("  %-32s %8.1f MB/s\n", sides[i].name, mb / t[i].min);
    bench::Info("net: encode, bit-by-bit walk / table time", t[1].min / t[0].min, "");
    bench::Goal("net: decode, walk / MSG_ReadByte time", t[5].min / t[2].min, ">=", 5);
    bench::Goal("net: decode, walk / MSG_ReadBits 8 bits time", t[5].min / t[3].min, ">=", 5);
    bench::Goal("net: decode, walk / MSG_ReadData time", t[5].min / t[4].min, ">=", 5);
    bench::Info("net: decode of one repeated message, walk / MSG_ReadByte time (learned branches)",
                rt[1].min / rt[0].min, "");
    return 0;
}
