// Bit coder throughput on a snapshot-sized message: the engine's table-driven writer
// and reader against a plain bit-by-bit walk of the same Huffman tree, in one run.
// Every bit of both is compared before any time is reported.
#include "net/net.h"
#include "core/core.h"

#include <algorithm>
#include <chrono>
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
        if (kind < 4) v[i] = 0;
        else if (kind < 7) v[i] = (byte)(rng() % 16);
        else if (kind < 8) v[i] = (byte)(0xfe + rng() % 2);
        else v[i] = (byte)rng();
    }
    return v;
}

template <class F>
static double Seconds(F &&body) {
    auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    std::vector<byte> out(kMessageBytes);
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
        if (c.fm.size != c.wm.size || c.fm.bitpos != c.wm.bitpos || memcmp(c.fast.data(), c.walk.data(), c.fm.size)) {
            printf("MISMATCH: encoders differ\n");
            return 1;
        }
        c.fm.readpos = c.fm.bitpos = 0;
        c.wm.readpos = c.wm.bitpos = 0;
        for (int i = 0; i < kMessageBytes; i++) {
            int a = MSG_ReadByte(&c.fm), b = Huffman_WalkMessageTree(&c.wm);
            if (a != c.input[i] || b != c.input[i] || c.fm.bitpos != c.wm.bitpos) {
                printf("MISMATCH: decoders differ at byte %d\n", i);
                return 1;
            }
        }
        encodedBytes += c.fm.size;
    }
    encodedBytes /= kMessages;

    // The five timings take turns within every round, so a change in the machine's
    // load during the run touches them all alike; the best round of each counts.
    const int rounds = 320;
    volatile int sink = 0;   // keeps the reads from being optimised away
    double tEncode = 1e9, tWalkEncode = 1e9, tDecode = 1e9, tBitsDecode = 1e9, tBulkDecode = 1e9, tWalkDecode = 1e9;
    for (int r = 0; r < rounds; r++) {
        Coded &c = set[r % kMessages];
        msg_t &fm = c.fm, &wm = c.wm;
        tEncode = std::min(tEncode, Seconds([&] {
            MSG_InitBuffer(&fm, c.fast.data(), kBufferBytes);
            for (byte b : c.input) MSG_WriteByte(&fm, b);
        }));
        tWalkEncode = std::min(tWalkEncode, Seconds([&] {
            MSG_InitBuffer(&wm, c.walk.data(), kBufferBytes);
            WalkEncode(&wm, c.input);
        }));
        tDecode = std::min(tDecode, Seconds([&] {
            fm.readpos = fm.bitpos = 0;
            for (int i = 0; i < kMessageBytes; i++) out[i] = (byte)MSG_ReadByte(&fm);
            sink = sink + out[kMessageBytes - 1];
        }));
        tBitsDecode = std::min(tBitsDecode, Seconds([&] {
            fm.readpos = fm.bitpos = 0;
            for (int i = 0; i < kMessageBytes; i++) out[i] = (byte)MSG_ReadBits(&fm, 8);
            sink = sink + out[kMessageBytes - 1];
        }));
        if (memcmp(out.data(), c.input.data(), kMessageBytes)) {
            printf("MISMATCH: bit reader differs\n");
            return 1;
        }
        tWalkDecode = std::min(tWalkDecode, Seconds([&] {
            wm.readpos = wm.bitpos = 0;
            for (int i = 0; i < kMessageBytes; i++) out[i] = (byte)Huffman_WalkMessageTree(&wm);
            sink = sink + out[kMessageBytes - 1];
        }));
        tBulkDecode = std::min(tBulkDecode, Seconds([&] {
            fm.readpos = fm.bitpos = 0;
            MSG_ReadData(&fm, out.data(), kMessageBytes);
            sink = sink + out[kMessageBytes - 1];
        }));
        if (memcmp(out.data(), c.input.data(), kMessageBytes)) {
            printf("MISMATCH: bulk reader differs\n");
            return 1;
        }
    }

    // For comparison only: one message decoded over and over, each reader on its own,
    // which lets the predictor learn the walk's branches.
    double tRepeatDecode = 1e9, tRepeatWalk = 1e9;
    {
        Coded &c = set[0];
        for (int r = 0; r < 100; r++) {
            tRepeatDecode = std::min(tRepeatDecode, Seconds([&] {
                c.fm.readpos = c.fm.bitpos = 0;
                for (int i = 0; i < kMessageBytes; i++) out[i] = (byte)MSG_ReadByte(&c.fm);
                sink = sink + out[kMessageBytes - 1];
            }));
        }
        for (int r = 0; r < 100; r++) {
            tRepeatWalk = std::min(tRepeatWalk, Seconds([&] {
                c.wm.readpos = c.wm.bitpos = 0;
                for (int i = 0; i < kMessageBytes; i++) out[i] = (byte)Huffman_WalkMessageTree(&c.wm);
                sink = sink + out[kMessageBytes - 1];
            }));
        }
    }

    double mb = kMessageBytes / 1e6;
    printf("messages: %d of %d bytes in, %d bytes coded on average; best of %d rounds\n", kMessages, kMessageBytes,
           encodedBytes, rounds);
    printf("encode  table %8.1f MB/s   bit-by-bit walk %8.1f MB/s   ratio %.2fx\n", mb / tEncode, mb / tWalkEncode,
           tWalkEncode / tEncode);
    printf("decode  table %8.1f MB/s   bit-by-bit walk %8.1f MB/s   ratio %.2fx\n", mb / tDecode, mb / tWalkDecode,
           tWalkDecode / tDecode);
    printf("decode  bits  %8.1f MB/s   (MSG_ReadBits, 8 bits)              ratio %.2fx\n", mb / tBitsDecode,
           tWalkDecode / tBitsDecode);
    printf("decode  bulk  %8.1f MB/s   (MSG_ReadData)                      ratio %.2fx\n", mb / tBulkDecode,
           tWalkDecode / tBulkDecode);
    printf("decode  table on one repeated message %8.1f MB/s, walk %8.1f MB/s   ratio %.2fx (learned branches)\n",
           mb / tRepeatDecode, mb / tRepeatWalk, tRepeatWalk / tRepeatDecode);
    printf("decode goal (5x the walk): per byte %s, 8-bit fields %s, bulk %s\n",
           tWalkDecode / tDecode >= 5.0 ? "met" : "NOT met", tWalkDecode / tBitsDecode >= 5.0 ? "met" : "NOT met",
           tWalkDecode / tBulkDecode >= 5.0 ? "met" : "NOT met");
    return 0;
}
