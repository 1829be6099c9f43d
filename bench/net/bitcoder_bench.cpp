// Bit coder throughput on a snapshot-sized message: the engine's table-driven writer
// and reader against a plain bit-by-bit walk of the same Huffman tree, in one run.
// Every bit of both is compared before any time is reported.
#include "net/net.h"
#include "core/core.h"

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

static std::vector<byte> SnapshotLikeBytes(void) {
    // Mostly zeros and small numbers with bursts of random payload, as delta
    // snapshots are.
    std::mt19937 rng(1234);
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
static double BestSeconds(int rounds, F &&body) {
    double best = 1e9;
    for (int r = 0; r < rounds; r++) {
        auto start = std::chrono::steady_clock::now();
        body();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s < best) best = s;
    }
    return best;
}

int main() {
    std::vector<byte> input = SnapshotLikeBytes();
    std::vector<byte> fast(kBufferBytes), walk(kBufferBytes), out(kMessageBytes);
    msg_t fm, wm;

    // Correctness first: identical bits out, identical bytes back.
    MSG_InitBuffer(&fm, fast.data(), kBufferBytes);
    for (byte b : input) MSG_WriteByte(&fm, b);
    MSG_InitBuffer(&wm, walk.data(), kBufferBytes);
    WalkEncode(&wm, input);
    if (fm.size != wm.size || fm.bitpos != wm.bitpos || memcmp(fast.data(), walk.data(), fm.size)) {
        printf("MISMATCH: encoders differ\n");
        return 1;
    }
    fm.readpos = fm.bitpos = 0;
    wm.readpos = wm.bitpos = 0;
    for (int i = 0; i < kMessageBytes; i++) {
        int a = MSG_ReadByte(&fm), b = Huffman_WalkMessageTree(&wm);
        if (a != input[i] || b != input[i] || fm.bitpos != wm.bitpos) {
            printf("MISMATCH: decoders differ at byte %d\n", i);
            return 1;
        }
    }
    int encodedBytes = fm.size;

    const int rounds = 200;
    double tEncode = BestSeconds(rounds, [&] {
        MSG_InitBuffer(&fm, fast.data(), kBufferBytes);
        for (byte b : input) MSG_WriteByte(&fm, b);
    });
    double tWalkEncode = BestSeconds(rounds, [&] {
        MSG_InitBuffer(&wm, walk.data(), kBufferBytes);
        WalkEncode(&wm, input);
    });
    volatile int sink = 0;   // keeps the reads from being optimised away
    double tDecode = BestSeconds(rounds, [&] {
        fm.readpos = fm.bitpos = 0;
        for (int i = 0; i < kMessageBytes; i++) out[i] = (byte)MSG_ReadByte(&fm);
        sink = sink + out[kMessageBytes - 1];
    });
    double tBulkDecode = BestSeconds(rounds, [&] {
        fm.readpos = fm.bitpos = 0;
        MSG_ReadData(&fm, out.data(), kMessageBytes);
        sink = sink + out[kMessageBytes - 1];
    });
    if (memcmp(out.data(), input.data(), kMessageBytes)) {
        printf("MISMATCH: bulk reader differs\n");
        return 1;
    }
    double tWalkDecode = BestSeconds(rounds, [&] {
        wm.readpos = wm.bitpos = 0;
        for (int i = 0; i < kMessageBytes; i++) out[i] = (byte)Huffman_WalkMessageTree(&wm);
        sink = sink + out[kMessageBytes - 1];
    });

    double mb = kMessageBytes / 1e6;
    printf("message: %d bytes in, %d bytes coded; best of %d rounds\n", kMessageBytes, encodedBytes, rounds);
    printf("encode  table %8.1f MB/s   bit-by-bit walk %8.1f MB/s   ratio %.2fx\n", mb / tEncode, mb / tWalkEncode,
           tWalkEncode / tEncode);
    printf("decode  table %8.1f MB/s   bit-by-bit walk %8.1f MB/s   ratio %.2fx\n", mb / tDecode, mb / tWalkDecode,
           tWalkDecode / tDecode);
    printf("decode  bulk  %8.1f MB/s   (MSG_ReadData)                      ratio %.2fx\n", mb / tBulkDecode,
           tWalkDecode / tBulkDecode);
    printf("decode goal (5x the walk): per byte %s, bulk %s\n", tWalkDecode / tDecode >= 5.0 ? "met" : "NOT met",
           tWalkDecode / tBulkDecode >= 5.0 ? "met" : "NOT met");
    return 0;
}
