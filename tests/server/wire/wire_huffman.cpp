// Adaptive Huffman tree with blocks of equal weight, and the two uses of it on the wire.
// The update order decides the tree shapes, which both ends must share, so each step
// below follows the protocol's own order.
#include "tests/server/wire/wire_codec.h"

#include <string.h>

namespace wire {

namespace {
// Codes bytes with a Huffman tree that grows as symbols are added. Nodes sit in one pool, linked
// by index with -1 for no link, both as a tree and as a list ordered by weight; a cell names the
// last node of each run of equal weights. addSymbol reshapes both through increment, while code
// only reads the tree. HuffmanCompress and HuffmanDecompress start from a fresh tree and add each
// byte after coding it, which keeps them in step. MessageCode::get builds one shared tree from a
// fixed frequency table.
constexpr int kNone = -1;
}

HuffmanTree::HuffmanTree() {
    for (int i = 0; i < 257; i++) leaf_[i] = kNone;
    memset(cellLeader_, 0xff, sizeof(cellLeader_));
    memset(cellNextFree_, 0xff, sizeof(cellNextFree_));
    nodes_[0] = Node{kNone, kNone, kNone, kNone, kNone, kNone, 0, kEscape};
    nodeCount_ = 1;
    root_ = 0;
    leaf_[kEscape] = 0;
}

// Takes the most recently released cell before a new one. The caller must set its leader.
int HuffmanTree::newCell() {
    if (freeCells_ != kNone) {
        int c = freeCells_;
        freeCells_ = cellNextFree_[c];
        cellNextFree_[c] = kNone;
        return c;
    }
    if (cellCount_ >= kPool) throw WireError("huffman: out of cells");
    return cellCount_++;
}

void HuffmanTree::releaseCell(int c) {
    cellLeader_[c] = kNone;
    cellNextFree_[c] = freeCells_;
    freeCells_ = c;
}

// Exchanges two subtrees; children travel with their nodes, and neither node may lie above the
// other. Siblings end with a on the left and b on the right whichever way they began, because the
// second half looks at links the first has already changed.
void HuffmanTree::swapInTree(int a, int b) {
    int pa = nodes_[a].parent, pb = nodes_[b].parent;
    if (pa != kNone) {
        if (nodes_[pa].left == a)
            nodes_[pa].left = b;
        else
            nodes_[pa].right = b;
    } else {
        root_ = b;
    }
    if (pb != kNone) {
        if (nodes_[pb].left == b)
            nodes_[pb].left = a;
        else
            nodes_[pb].right = a;
    } else {
        root_ = a;
    }
    nodes_[a].parent = pb;
    nodes_[b].parent = pa;
}

void HuffmanTree::swapInList(int a, int b) {
    if (a == b) return;
    if (nodes_[b].next == a) std::swap(a, b);   // make a the earlier one when adjacent
    int ap = nodes_[a].prev, an = nodes_[a].next, bp = nodes_[b].prev, bn = nodes_[b].next;
    // Here bp is a and an is b, so the general assignments further down would make each node its
    // own neighbour.
    if (an == b) {
        // ap a b bn -> ap b a bn
        nodes_[b].prev = ap;
        nodes_[b].next = a;
        nodes_[a].prev = b;
        nodes_[a].next = bn;
        if (ap != kNone) nodes_[ap].next = b;
        if (bn != kNone) nodes_[bn].prev = a;
        return;
    }
    nodes_[a].prev = bp;
    nodes_[a].next = bn;
    nodes_[b].prev = ap;
    nodes_[b].next = an;
    if (ap != kNone) nodes_[ap].next = b;
    if (an != kNone) nodes_[an].prev = b;
    if (bp != kNone) nodes_[bp].next = a;
    if (bn != kNone) nodes_[bn].prev = a;
}

// Adds one to n and to the nodes above its new place. n first changes places with the last node of
// its weight, which keeps the list ordered: in 1, 1, 1, 2 the first node moves to third place and
// becomes 2.
void HuffmanTree::increment(int n) {
    if (n == kNone) return;
    Node *node = &nodes_[n];
    if (node->next != kNone && nodes_[node->next].weight == node->weight) {
        int lead = cellLeader_[node->cell];
        // If the leader is n's own parent, a tree swap would hang a node beneath itself, so only
        // the list order changes.
        if (lead != node->parent) swapInTree(lead, n);
        swapInList(lead, n);
    }
    // n now ends its block, so the node before it takes over as leader; a block that held n alone
    // gives its cell back.
    if (node->prev != kNone && nodes_[node->prev].weight == node->weight) {
        cellLeader_[node->cell] = node->prev;
    } else {
        releaseCell(node->cell);
    }
    node->weight++;
    // n enters a heavier block at its front, so that block's leader stays; otherwise n opens a
    // block of its own.
    if (node->next != kNone && nodes_[node->next].weight == node->weight) {
        node->cell = nodes_[node->next].cell;
    } else {
        node->cell = newCell();
        cellLeader_[node->cell] = n;
    }
    if (node->parent != kNone) {
        int parent = node->parent;
        increment(parent);
        // A parent weighs the same as n when the sibling is the zero-weight escape. The list swap
        // above can then leave the parent just ahead of n; once both have grown, the pair is
        // turned back and the parent may become leader.
        if (node->prev == parent) {
            swapInList(n, parent);
            if (cellLeader_[node->cell] == n) cellLeader_[node->cell] = parent;
        }
    }
}

// A first occurrence splits the escape: a new internal node takes its place, with the escape on
// the left and the byte's leaf on the right. At that moment the leaf's code is the escape's old
// code plus a 1.
void HuffmanTree::addSymbol(int byte) {
    if (leaf_[byte] != kNone) {
        increment(leaf_[byte]);
        return;
    }
    if (nodeCount_ + 2 > kPool) throw WireError("huffman: out of nodes");
    int l = nodeCount_++;
    int n = nodeCount_++;
    int e = leaf_[kEscape];
    int s = nodes_[e].next;

    nodes_[n] = Node{kNone, kNone, kNone, s, e, kNone, 1, kInternal};
    if (s != kNone) {
        nodes_[s].prev = n;
        if (nodes_[s].weight == 1) {
            nodes_[n].cell = nodes_[s].cell;
        } else {
            nodes_[n].cell = newCell();
            cellLeader_[nodes_[n].cell] = n;
        }
    } else {
        nodes_[n].cell = newCell();
        cellLeader_[nodes_[n].cell] = n;
    }
    nodes_[e].next = n;

    nodes_[l] = Node{kNone, kNone, kNone, n, e, nodes_[n].cell, 1, byte};
    nodes_[n].prev = l;
    nodes_[e].next = l;

    int parent = nodes_[e].parent;
    if (parent != kNone) {
        if (nodes_[parent].left == e)
            nodes_[parent].left = n;
        else
            nodes_[parent].right = n;
    } else {
        root_ = n;
    }
    nodes_[n].right = l;
    nodes_[n].left = e;
    nodes_[n].parent = parent;
    nodes_[e].parent = n;
    nodes_[l].parent = n;

    leaf_[byte] = l;
    // The two new nodes already count this byte, so counting resumes one level higher.
    increment(nodes_[n].parent);
}

// An unknown symbol and the lone escape of a fresh tree both give no bits; only the return value
// tells them apart.
bool HuffmanTree::code(int symbol, std::vector<int> *bits) const {
    bits->clear();
    int n = leaf_[symbol];
    if (n == kNone) return false;
    while (nodes_[n].parent != kNone) {
        int p = nodes_[n].parent;
        bits->insert(bits->begin(), nodes_[p].right == n ? 1 : 0);
        n = p;
    }
    return true;
}

bool HuffmanTree::consistent() const {
    // The list runs from the escape in non-decreasing weight; a block shares one cell
    // whose leader is its last node; internal nodes weigh what their children weigh.
    int n = leaf_[kEscape];
    int count = 0;
    for (int prev = kNone; n != kNone; prev = n, n = nodes_[n].next) {
        if (nodes_[n].prev != prev) return false;
        if (prev != kNone && nodes_[prev].weight > nodes_[n].weight) return false;
        int next = nodes_[n].next;
        bool last = next == kNone || nodes_[next].weight != nodes_[n].weight;
        if (n != leaf_[kEscape]) {
            if (nodes_[n].cell == kNone) return false;
            if (!last && nodes_[next].cell != nodes_[n].cell) return false;
            if (last && cellLeader_[nodes_[n].cell] != n) return false;
        }
        if (nodes_[n].symbol == kInternal) {
            int l = nodes_[n].left, r = nodes_[n].right;
            if (l == kNone || r == kNone) return false;
            if (nodes_[l].parent != n || nodes_[r].parent != n) return false;
            if (nodes_[l].weight + nodes_[r].weight != nodes_[n].weight) return false;
        }
        if (++count > nodeCount_) return false;
    }
    // A smaller count means that some node in the pool cannot be reached along the list.
    return count == nodeCount_;
}

// ---------------------------------------------------------------- whole-buffer form

namespace {

// Fills each byte from its lowest bit up, so 0, 1, 1, 0, 0, 0, 0, 1 becomes 0x86. A byte is
// cleared on entry because put only sets bits.
struct BitOut {
    std::vector<uint8_t> *out;
    int bit = 0;
    void put(int b) {
        if ((bit & 7) == 0) {
            if ((int)out->size() <= bit >> 3) out->resize((bit >> 3) + 1);
            (*out)[bit >> 3] = 0;
        }
        (*out)[bit >> 3] |= (uint8_t)((b & 1) << (bit & 7));
        bit++;
    }
};

}   // namespace

std::vector<uint8_t> HuffmanCompress(const std::vector<uint8_t> &input) {
    std::vector<uint8_t> out;
    int n = (int)input.size();
    if (n <= 0) return out;
    if (n > 65535) throw WireError("huffman: input too long for the count");
    out.push_back((uint8_t)(n >> 8));
    out.push_back((uint8_t)n);
    HuffmanTree tree;
    BitOut bits{&out, 16};
    std::vector<int> code;
    for (uint8_t byte : input) {
        if (tree.code(byte, &code)) {
            for (int b : code) bits.put(b);
        } else {
            tree.code(HuffmanTree::kEscape, &code);
            for (int b : code) bits.put(b);
            for (int i = 7; i >= 0; i--) bits.put((byte >> i) & 1);
        }
        // The byte joins the tree only after it is coded, as the decoder cannot know it any
        // sooner.
        tree.addSymbol(byte);
    }
    // (16 + k + 8) / 8 bytes: a stream that ends on a byte boundary keeps a zero byte.
    out.resize((bits.bit + 8) / 8, 0);
    return out;
}

std::vector<uint8_t> HuffmanDecompress(const std::vector<uint8_t> &input, int maxOutput) {
    std::vector<uint8_t> out;
    int n = (int)input.size();
    if (n < 1) return out;
    int count = input[0] * 256 + (n > 1 ? input[1] : 0);
    if (count > maxOutput) count = maxOutput;
    out.assign(count, 0);
    HuffmanTree tree;
    int bit = 16;
    auto next = [&]() {
        int b = (bit >> 3) < n ? (input[bit >> 3] >> (bit & 7)) & 1 : 0;
        bit++;
        return b;
    };
    for (int j = 0; j < count; j++) {
        // When the input runs out, next gives zeros and this test ends the loop between symbols.
        // The result keeps its full count, with zeros in the places not reached.
        if (bit / 8 > n) break;
        int sym = tree.decode(next);
        if (sym == HuffmanTree::kEscape) {
            sym = 0;
            for (int i = 0; i < 8; i++) sym = (sym << 1) | next();
        }
        out[j] = (uint8_t)sym;
        tree.addSymbol(sym);
    }
    return out;
}

// ---------------------------------------------------------------- the message code

const int MessageCode::kFrequencies[256] = {
    250315, 41193, 6292, 7106,  3730, 3750, 6110, 23283, 33317, 6950, 7838, 9714, 9257, 17259, 3949,  1778,
    8288,   1604,  1590, 1663,  1100, 1213, 1238, 1134,  1749,  1059, 1246, 1149, 1273, 4486,  2805,  3472,
    21819,  1159,  1670, 1066,  1043, 1012, 1053, 1070,  1726,  888,  1180, 850,  960,  780,   1752,  3296,
    10630,  4514,  5881, 2685,  4650, 3837, 2093, 1867,  2584,  1949, 1972, 940,  1134, 1788,  1670,  1206,
    5719,   6128,  7222, 6654,  3710, 3795, 1492, 1524,  2215,  1140, 1355, 971,  2180, 1248,  1328,  1195,
    1770,   1078,  1264, 1266,  1168, 965,  1155, 1186,  1347,  1228, 1529, 1600, 2617, 2048,  2546,  3275,
    2410,   3585,  2504, 2800,  2675, 6146, 3663, 2840,  14253, 3164, 2221, 1687, 3208, 2739,  3512,  4796,
    4091,   3515,  5288, 4016,  7937, 6031, 5360, 3924,  4892,  3743, 4566, 4807, 5852, 6400,  6225,  8291,
    23243,  7838,  7073, 8935,  5437, 4483, 3641, 5256,  5312,  5328, 5370, 3492, 2458, 1694,  1821,  2121,
    1916,   1149,  1516, 1367,  1236, 1029, 1258, 1104,  1245,  1006, 1149, 1025, 1241, 952,   1287,  997,
    1713,   1009,  1187, 879,   1099, 929,  1078, 951,   1656,  930,  1153, 1030, 1262, 1062,  1214,  1060,
    1621,   930,   1106, 912,   1034, 892,  1158, 990,   1175,  850,  1121, 903,  1087, 920,   1144,  1056,
    3462,   2240,  4397, 12136, 7758, 1345, 1307, 3278,  1950,  886,  1023, 1112, 1077, 1042,  1061,  1071,
    1484,   1001,  1096, 915,   1052, 995,  1070, 876,   1111,  851,  1059, 805,  1112, 923,   1103,  817,
    1899,   1872,  976,  841,   1127, 956,  1159, 950,   7791,  954,  1289, 933,  1127, 3207,  1020,  927,
    1355,   768,   1040, 745,   952,  805,  1073, 740,   1013,  805,  1008, 796,  996,  1057,  11457, 13504,
};

const MessageCode &MessageCode::get() {
    static MessageCode *code = [] {
        // Built once on first use and not freed, so the reference stays valid until the program
        // ends.
        MessageCode *c = new MessageCode;
        // Byte 0 is added 250315 times before byte 1 is added at all. Another order could give
        // another tree, so the loops must not be interleaved.
        for (int b = 0; b < 256; b++)
            for (int i = 0; i < kFrequencies[b]; i++) c->tree.addSymbol(b);
        std::vector<int> bits;
        for (int b = 0; b < 256; b++) {
            c->tree.code(b, &bits);
            c->length[b] = (int)bits.size();
            c->bits[b] = 0;
            // The first bit goes lowest: byte 0 has the code 0, 1, so its bits are 2 and its
            // length 2.
            for (size_t i = 0; i < bits.size(); i++) c->bits[b] |= (uint32_t)bits[i] << i;
        }
        c->tree.code(HuffmanTree::kEscape, &bits);
        c->escapeLength = (int)bits.size();
        return c;
    }();
    return *code;
}

}   // namespace wire
