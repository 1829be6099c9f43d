// Adaptive Huffman coder. The tree update rules decide the code of every byte on the
// wire, so they are followed step for step; the fixed message code is the same
// algorithm fed a built-in frequency table once.
#include "net/net.h"
#include "net/net_local.h"

#include <string.h>

// Counts per byte value; MSG_BuildHuffmanTrees adds byte b this many times. An entry of 0 would
// leave that byte without a leaf, and Huffman_CodeOf follows the leaf pointer unchecked. A changed
// entry can change codes, so huff_builtCodes has to be regenerated along with it.
static const int huff_frequencies[256] = {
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

// ---------------------------------------------------------------- tree updates

static huffman_cell_t *Huffman_TakeCell(huffman_tree_t *tree) {
    // Released cells are reused before the pool grows, so cellCount tracks the most cells in use
    // at once, not the number of calls.
    if (tree->freeCells) {
        huffman_cell_t *cell = tree->freeCells;
        tree->freeCells = cell->nextFree;
        return cell;
    }
    return &tree->cells[tree->cellCount++];
}

// A cell is a union, so linking it into the free list overwrites its leader pointer. The caller
// must be done with the block first.
static void Huffman_ReleaseCell(huffman_tree_t *tree, huffman_cell_t *cell) {
    cell->nextFree = tree->freeCells;
    tree->freeCells = cell;
}

// A fresh tree is the escape leaf alone: it is root and list head at once and has weight 0. With
// no parent its code is zero bits long, so the first byte of a stream is sent as 8 plain bits.
void Huffman_InitTree(huffman_tree_t *tree) {
    memset(tree, 0, sizeof(*tree));
    huffman_node_t *escape = &tree->nodes[tree->nodeCount++];
    escape->symbol = HUFF_ESCAPE;
    tree->root = escape;
    tree->listHead = escape;
    tree->leaves[HUFF_ESCAPE] = escape;
}

// Trades the places of two nodes under their parents. Child pointers are left alone, so whatever
// hangs below a node moves with it. Neither node may be an ancestor of the other, or the tree
// would gain a cycle.
static void Huffman_SwapNodes(huffman_tree_t *tree, huffman_node_t *a, huffman_node_t *b) {
    huffman_node_t *pa = a->parent, *pb = b->parent;
    if (pa) {
        if (pa->left == a)
            pa->left = b;
        else
            pa->right = b;
    } else {
        tree->root = b;
    }
    if (pb) {
        if (pb->left == b)
            pb->left = a;
        else
            pb->right = a;
    } else {
        tree->root = a;
    }
    a->parent = pb;
    b->parent = pa;
}

// Trades two places in the weight-ordered list, independently of the tree. listHead needs no
// update because the escape, the only node of weight 0, is not swapped.
static void Huffman_SwapList(huffman_node_t *a, huffman_node_t *b) {
    huffman_node_t *t = a->next;
    a->next = b->next;
    b->next = t;
    t = a->prev;
    a->prev = b->prev;
    b->prev = t;
    // Neighbours: one of the pair now points at itself.
    if (a->next == a) a->next = b;
    // With the list a, b, c, the exchange above leaves b->next == b and a->prev == a; these tests
    // turn them into b->next = a and a->prev = b. They must run before the back links below are
    // repaired through the same pointers.
    if (b->next == b) b->next = a;
    if (a->prev == a) a->prev = b;
    if (b->prev == b) b->prev = a;
    if (a->next) a->next->prev = a;
    if (b->next) b->next->prev = b;
    if (a->prev) a->prev->next = a;
    if (b->prev) b->prev->next = b;
}

// Adds 1 to a node and, by recursion, to its ancestors, keeping the list sorted with heavier nodes
// towards next. Nodes of equal weight form a block and share one cell, whose leader is the block's
// last node in the list. A null node ends the climb above the root.
static void Huffman_Increment(huffman_tree_t *tree, huffman_node_t *node) {
    if (!node) return;
    // An equal neighbour ahead means the node is not its block's leader. Moving it to the leader's
    // place first lets its weight rise without breaking the order: in 3, 3, 5 the first 3 moves to
    // second place and the list becomes 3, 4, 5.
    if (node->next && node->next->weight == node->weight) {
        huffman_node_t *lead = node->block->leader;
        // A leader that is the node's own parent can't trade tree places with it, so only the list
        // order changes; the end of this function puts that order right again.
        if (lead != node->parent) Huffman_SwapNodes(tree, lead, node);
        Huffman_SwapList(lead, node);
    }
    // The node now stands last in its old block. The equal node behind it inherits the leadership;
    // if there is none the block is empty and its cell is freed.
    if (node->prev && node->prev->weight == node->weight) {
        node->block->leader = node->prev;
    } else {
        Huffman_ReleaseCell(tree, node->block);
    }
    node->weight++;
    // The node joins the next block at its light end, so that block's leader stays valid.
    // Otherwise it starts a block of its own.
    if (node->next && node->next->weight == node->weight) {
        node->block = node->next->block;
    } else {
        node->block = Huffman_TakeCell(tree);
        node->block->leader = node;
    }
    if (node->parent) {
        Huffman_Increment(tree, node->parent);
        // A parent weighs as much as its child when the sibling is the escape. If both weigh 3 and
        // the parent led the block, the child passed it in the list above and became 4; once the
        // parent is 4 as well, it goes back in front and takes over the leadership.
        if (node->prev == node->parent) {
            Huffman_SwapList(node, node->parent);
            if (node->block->leader == node) node->block->leader = node->parent;
        }
    }
}

// Counts one occurrence of a byte value, 0 to 255. Coder and decoder must call this with the same
// bytes in the same order, after the byte has been coded or decoded. The escape must not be
// passed: its leaf exists but has no block to work on.
void Huffman_AddSymbol(huffman_tree_t *tree, int symbol) {
    if (tree->leaves[symbol]) {
        Huffman_Increment(tree, tree->leaves[symbol]);
        return;
    }
    // First occurrence: the escape leaf gives its place to a new internal node n, with the escape
    // as left child and the new leaf l as right. Each new byte takes two nodes, so a tree holds at
    // most 1 + 2 * 256 = 513 of the 768.
    huffman_node_t *e = tree->listHead;
    huffman_node_t *l = &tree->nodes[tree->nodeCount++];
    huffman_node_t *n = &tree->nodes[tree->nodeCount++];

    n->symbol = HUFF_INTERNAL;
    // The weight already counts the new leaf, which is why the increment at the end starts at n's
    // parent and not at n.
    n->weight = 1;
    n->next = e->next;
    if (e->next) {
        e->next->prev = n;
        // An existing block of weight 1 is joined at its light end, so its leader stays as it is.
        if (e->next->weight == 1) {
            n->block = e->next->block;
        } else {
            n->block = Huffman_TakeCell(tree);
            n->block->leader = n;
        }
    } else {
        n->block = Huffman_TakeCell(tree);
        n->block->leader = n;
    }
    e->next = n;
    n->prev = e;

    // The leaf goes between the escape and n, giving the order escape, l, n, then the older nodes.
    // l->next is therefore n and can't be null.
    l->symbol = symbol;
    l->weight = 1;
    l->next = e->next;
    l->next->prev = l;
    e->next = l;
    l->prev = e;
    l->block = n->block;

    // The old parent has to be pointed at n before e->parent is overwritten below.
    if (e->parent) {
        if (e->parent->left == e)
            e->parent->left = n;
        else
            e->parent->right = n;
    } else {
        tree->root = n;
    }
    n->right = l;
    n->left = e;
    n->parent = e->parent;
    e->parent = n;
    l->parent = n;

    tree->leaves[symbol] = l;
    // For the first byte of a tree n is the root, its parent is null and the call does nothing.
    Huffman_Increment(tree, n->parent);
}

// ---------------------------------------------------------------- bit output and input

// Writes the code of a node (root first) at *bitpos into out. Returns 0 when a bit
// would land at or beyond limit.
static int Huffman_EmitNode(const huffman_node_t *node, byte *out, int limit, int *bitpos) {
    // Climbing from the node to the root finds the bits last to first, so they are collected here
    // and sent in reverse. On failure part of the code may already be in out.
    unsigned char path[HUFF_MAX_NODES];
    int depth = 0;
    for (const huffman_node_t *n = node; n->parent; n = n->parent) {
        path[depth++] = n->parent->right == n;
    }
    while (depth > 0) {
        if (!Net_PutBit(out, limit, bitpos, path[--depth])) return 0;
    }
    return 1;
}

// Bits fill each byte from bit 0 upwards; at bitpos 19 the bit lands in byte 2 as value 8. A byte
// is cleared when its first bit arrives, so out needs no clearing beforehand. On failure the
// position doesn't move.
int Net_PutBit(byte *out, int limit, int *bitpos, int bit) {
    int index = *bitpos >> 3;
    if (index >= limit) return 0;
    if ((*bitpos & 7) == 0) out[index] = 0;
    out[index] |= (byte)((bit & 1) << (*bitpos & 7));
    (*bitpos)++;
    return 1;
}

// Past the limit the bits read as 0 but the position still advances, so a truncated stream can't
// stop a tree walk halfway.
static inline int Huffman_GetBit(const byte *in, int limit, int *bitpos) {
    int index = *bitpos >> 3;
    int bit = index < limit ? (in[index] >> (*bitpos & 7)) & 1 : 0;
    (*bitpos)++;
    return bit;
}

// On a fresh tree the root is the escape itself, and it is returned without reading a bit.
static int Huffman_ReadSymbol(const huffman_tree_t *tree, const byte *in, int limit, int *bitpos) {
    const huffman_node_t *node = tree->root;
    while (node->symbol == HUFF_INTERNAL) {
        node = Huffman_GetBit(in, limit, bitpos) ? node->right : node->left;
    }
    return node->symbol;
}

// ---------------------------------------------------------------- whole-buffer coding

// Worst case per byte: an escape code no deeper than the node pool plus 8 bits.
static byte huff_scratch[MAX_OOB_DATA_PACKET * 4];

// Output is the byte count in two bytes, high byte first, then the bit stream. The tree starts
// empty for each message, so the receiver needs no state from earlier packets. The result can be
// longer than the input: a single byte becomes four.
int Huffman_CompressMessage(msg_t *msg, int offset) {
    int n = msg->size - offset;
    if (n <= 0) return 1;
    int limit = msg->maxsize - offset;
    if (limit > (int)sizeof(huff_scratch)) limit = (int)sizeof(huff_scratch);
    // The count has to fit 16 bits, and the buffer needs room for the count and at least one byte
    // of stream.
    if (n > 65535 || limit < 3) return 0;

    // Static, like huff_scratch, so two calls must not overlap.
    static huffman_tree_t tree;
    Huffman_InitTree(&tree);
    byte *out = huff_scratch;
    out[0] = (byte)(n >> 8);
    out[1] = (byte)n;
    int bitpos = 16;
    const byte *in = msg->data + offset;
    for (int i = 0; i < n; i++) {
        int ch = in[i];
        huffman_node_t *leaf = tree.leaves[ch];
        if (leaf) {
            if (!Huffman_EmitNode(leaf, out, limit, &bitpos)) return 0;
        } else {
            if (!Huffman_EmitNode(tree.leaves[HUFF_ESCAPE], out, limit, &bitpos)) return 0;
            // High bit first, the order in which Huffman_DecompressMessage shifts them back in.
            for (int b = 7; b >= 0; b--) {
                if (!Net_PutBit(out, limit, &bitpos, (ch >> b) & 1)) return 0;
            }
        }
        // Updated only after the code is out, since the decoder can't update its tree until it
        // knows the byte.
        Huffman_AddSymbol(&tree, ch);
    }
    // At bitpos 27 this gives 4 bytes; at bitpos 24, a boundary, it also gives 4, one more than
    // the bits fill.
    int length = (bitpos + 8) / 8;
    if (length > limit) return 0;
    // The byte after a stream that ends on a boundary is counted but never written.
    if ((bitpos & 7) == 0) out[bitpos >> 3] = 0;
    // The message is first touched here, so each failing return above leaves it unchanged.
    memcpy(msg->data + offset, out, length);
    msg->size = offset + length;
    return 1;
}

// Reverses Huffman_CompressMessage by growing the same tree from the bytes it decodes. The result
// replaces the data from offset on.
void Huffman_DecompressMessage(msg_t *msg, int offset) {
    int n = msg->size - offset;
    if (n < 1 || offset < 0) return;
    int limit = msg->maxsize - offset;
    if (limit <= 0) return;
    const byte *in = msg->data + offset;
    int count = in[0] * 256 + (limit > 1 ? in[1] : 0);
    // The announced count comes from the packet, so it is cut to what the message's array can
    // hold. Being at most 65535, it also fits huff_scratch.
    if (count > limit) count = limit;

    static huffman_tree_t tree;
    Huffman_InitTree(&tree);
    byte *out = huff_scratch;
    int bitpos = 16;
    int j = 0;
    for (; j < count; j++) {
        // Input that runs out early ends the loop; the bytes not decoded are zeroed below, so the
        // message still gets its full count.
        if ((bitpos >> 3) > n) break;
        int ch = Huffman_ReadSymbol(&tree, in, limit, &bitpos);
        if (ch == HUFF_ESCAPE) {
            ch = 0;
            for (int b = 0; b < 8; b++) ch = (ch << 1) | Huffman_GetBit(in, limit, &bitpos);
        }
        out[j] = (byte)ch;
        Huffman_AddSymbol(&tree, ch);
    }
    if (j < count) memset(out + j, 0, count - j);
    // Decoding goes through the scratch buffer because input and output share this memory, and
    // writing directly would overwrite bits not yet read.
    memcpy(msg->data + offset, out, count);
    msg->size = offset + count;
}

// ---------------------------------------------------------------- the message code

// The codes the frequency table gives (bits in wire order, length), stored so that
// start-up need not replay a million tree updates; the message-code tests rebuild the
// tree and compare every code.
static const huff_code_t huff_builtCodes[HUFF_SYMBOLS] = {
    {0x002, 2},  {0x01b, 5},  {0x048, 7},  {0x06c, 7},  {0x0a1, 8},  {0x011, 8},  {0x010, 7},  {0x03f, 6},  {0x015, 5},
    {0x034, 7},  {0x069, 7},  {0x00b, 7},  {0x013, 7},  {0x02d, 6},  {0x039, 8},  {0x0ac, 9},  {0x025, 7},  {0x058, 9},
    {0x1f0, 9},  {0x1f8, 9},  {0x1dd, 10}, {0x3f3, 10}, {0x22b, 10}, {0x323, 10}, {0x0f4, 9},  {0x18d, 10}, {0x0ab, 10},
    {0x363, 10}, {0x1eb, 10}, {0x043, 8},  {0x04f, 9},  {0x0d4, 8},  {0x037, 6},  {0x0d3, 10}, {0x044, 9},  {0x2cd, 10},
    {0x3c5, 10}, {0x3f9, 10}, {0x30d, 10}, {0x3cd, 10}, {0x094, 9},  {0x1ac, 10}, {0x033, 10}, {0x014, 10}, {0x271, 10},
    {0x2f0, 10}, {0x1f4, 9},  {0x078, 8},  {0x027, 7},  {0x0c3, 8},  {0x0ef, 8},  {0x197, 9},  {0x053, 8},  {0x0b1, 8},
    {0x00d, 9},  {0x161, 9},  {0x007, 9},  {0x0f1, 9},  {0x199, 9},  {0x191, 10}, {0x123, 10}, {0x0bc, 9},  {0x144, 9},
    {0x1f3, 10}, {0x0cf, 8},  {0x050, 7},  {0x07c, 7},  {0x004, 7},  {0x021, 8},  {0x051, 8},  {0x080, 9},  {0x070, 9},
    {0x13d, 9},  {0x063, 10}, {0x2d7, 10}, {0x371, 10}, {0x19d, 9},  {0x2ab, 10}, {0x1c7, 10}, {0x333, 10}, {0x12c, 9},
    {0x09d, 10}, {0x16b, 10}, {0x36b, 10}, {0x1d3, 10}, {0x171, 10}, {0x1e3, 10}, {0x233, 10}, {0x0d7, 10}, {0x2cb, 10},
    {0x170, 9},  {0x0a8, 9},  {0x0c7, 9},  {0x105, 9},  {0x0eb, 9},  {0x0d8, 8},  {0x0f3, 9},  {0x03c, 8},  {0x1ab, 9},
    {0x18f, 9},  {0x097, 9},  {0x030, 7},  {0x041, 8},  {0x14f, 9},  {0x01c, 6},  {0x028, 8},  {0x0bd, 9},  {0x0c4, 9},
    {0x098, 8},  {0x08f, 9},  {0x00c, 8},  {0x0b3, 8},  {0x085, 8},  {0x08c, 8},  {0x047, 8},  {0x079, 8},  {0x059, 7},
    {0x040, 7},  {0x017, 8},  {0x019, 8},  {0x04b, 8},  {0x0e1, 8},  {0x0a3, 8},  {0x073, 8},  {0x06f, 8},  {0x068, 7},
    {0x008, 7},  {0x065, 7},  {0x01f, 6},  {0x029, 7},  {0x04c, 7},  {0x07d, 7},  {0x00f, 8},  {0x083, 8},  {0x001, 8},
    {0x087, 8},  {0x067, 8},  {0x0e7, 8},  {0x057, 8},  {0x074, 8},  {0x1cb, 9},  {0x1c4, 9},  {0x081, 9},  {0x04d, 9},
    {0x131, 9},  {0x163, 10}, {0x180, 9},  {0x3d7, 10}, {0x02b, 10}, {0x145, 10}, {0x06b, 10}, {0x03d, 10}, {0x32b, 10},
    {0x0f9, 10}, {0x0e3, 10}, {0x245, 10}, {0x12b, 10}, {0x031, 10}, {0x3eb, 10}, {0x1b9, 10}, {0x114, 9},  {0x1f9, 10},
    {0x133, 10}, {0x02c, 10}, {0x2dd, 10}, {0x1c1, 10}, {0x31d, 10}, {0x1d1, 10}, {0x138, 9},  {0x061, 10}, {0x2e3, 10},
    {0x345, 10}, {0x26b, 10}, {0x0cd, 10}, {0x0cb, 10}, {0x14d, 10}, {0x038, 9},  {0x3c1, 10}, {0x23d, 10}, {0x3bc, 10},
    {0x0c5, 10}, {0x3ac, 10}, {0x3e3, 10}, {0x299, 10}, {0x3d3, 10}, {0x214, 10}, {0x203, 10}, {0x1bc, 10}, {0x29d, 10},
    {0x381, 10}, {0x263, 10}, {0x08d, 10}, {0x054, 8},  {0x103, 9},  {0x05d, 8},  {0x020, 6},  {0x009, 7},  {0x3c7, 10},
    {0x307, 10}, {0x0b8, 8},  {0x1f1, 9},  {0x22c, 10}, {0x045, 10}, {0x003, 10}, {0x11d, 10}, {0x1c5, 10}, {0x34d, 10},
    {0x01d, 10}, {0x000, 9},  {0x3b9, 10}, {0x0dd, 10}, {0x181, 10}, {0x10d, 10}, {0x0b9, 10}, {0x1cd, 10}, {0x394, 10},
    {0x1bd, 10}, {0x194, 10}, {0x38d, 10}, {0x158, 10}, {0x3bd, 10}, {0x0c1, 10}, {0x3dd, 10}, {0x0f8, 10}, {0x0d1, 9},
    {0x091, 9},  {0x099, 10}, {0x2f8, 10}, {0x023, 10}, {0x071, 10}, {0x2d3, 10}, {0x391, 10}, {0x049, 7},  {0x231, 10},
    {0x107, 10}, {0x261, 10}, {0x223, 10}, {0x018, 8},  {0x205, 10}, {0x2c1, 10}, {0x1d7, 10}, {0x0f0, 10}, {0x2c5, 10},
    {0x300, 10}, {0x3d1, 10}, {0x3a8, 10}, {0x21d, 10}, {0x500, 11}, {0x005, 10}, {0x358, 10}, {0x2f9, 10}, {0x1a8, 10},
    {0x2b9, 10}, {0x28d, 10}, {0x02f, 7},  {0x024, 6},  {0x100, 11},
};

static huffman_tree_t huff_messageTree;
// Kept apart from huff_tablesReady: the tables normally come from huff_builtCodes, and the tree
// may not be built at all.
static int huff_treeBuilt;
static int huff_tablesReady;
huff_code_t huff_codes[256];
// Indexed by the next 11 bits of a stream; gives the symbol at their front and how many bits it
// uses.
huff_decode_t huff_decodeTable[1 << HUFF_MAX_CODE];
huff_pair_decode_t huff_pairTable[1 << HUFF_MAX_CODE];
huff_byte_decode_t huff_byteDecode;

// Fills the encoding and decoding tables from one code list. The codes must be prefix-free and
// cover all bit patterns, or window slots would be overwritten or left unset.
static void Huffman_InstallCodes(const huff_code_t *codes) {
    for (int b = 0; b < HUFF_SYMBOLS; b++) {
        unsigned bits = codes[b].bits;
        int depth = codes[b].length;
        if (b < 256) huff_codes[b] = codes[b];
        // Every 11-bit window that starts with this code decodes to it.
        for (unsigned rest = 0; rest < (1u << (HUFF_MAX_CODE - depth)); rest++) {
            // Byte 0 has code 2 with length 2, so it fills the 512 slots 2, 6, 10 up to 2046.
            huff_decodeTable[bits | (rest << depth)].symbol = (uint16_t)b;
            huff_decodeTable[bits | (rest << depth)].length = (uint16_t)depth;
        }
    }
    const unsigned mask = (1u << HUFF_MAX_CODE) - 1;
    // Needs the finished decode table, since the second lookup can hit any slot.
    for (unsigned w = 0; w <= mask; w++) {
        const huff_decode_t &a = huff_decodeTable[w];
        huff_byteDecode.symbol[w] = (uint8_t)a.symbol;
        huff_byteDecode.length[w] = (uint8_t)a.length;
        huff_pair_decode_t &e = huff_pairTable[w];
        e.first = a.symbol;
        e.firstLength = (uint8_t)a.length;
        // A total equal to firstLength means the window holds one code; MSG_ReadData tests for
        // that.
        e.total = (uint8_t)a.length;
        e.second = 0;
        e.pad = 0;
        int rest = HUFF_MAX_CODE - a.length;
        // The shift brings in zeros at the top, so the second symbol counts only if its whole code
        // lies in the bits that remain. Window 10 (binary 1010) holds byte 0 twice: 2 bits each,
        // total 4.
        const huff_decode_t &b = huff_decodeTable[(w >> a.length) & mask];
        if (a.symbol < 256 && b.symbol < 256 && b.length <= rest) {
            e.second = b.symbol;
            e.total = (uint8_t)(a.length + b.length);
        }
    }
    huff_tablesReady = 1;
}

// Climbs from leaf to root, then stores the path reversed so that the root's branch is bit 0:
// right, left, right gives 5. The symbol must already be in the tree.
static void Huffman_CodeOf(const huffman_tree_t *tree, int symbol, huff_code_t *code) {
    unsigned char path[HUFF_MAX_NODES];
    int depth = 0;
    for (const huffman_node_t *n = tree->leaves[symbol]; n->parent; n = n->parent) {
        path[depth++] = n->parent->right == n;
    }
    code->bits = 0;
    // Stops at 32 to keep the shift valid; length still reports the full depth, so the caller can
    // reject an overlong code.
    for (int i = 0; i < depth && i < 32; i++) code->bits |= (unsigned)path[depth - 1 - i] << i;
    code->length = depth;
}

void Huffman_Init(huffman_pair_t *pair) {
    Huffman_InitTree(&pair->encoder);
    Huffman_InitTree(&pair->decoder);
}

// Replays the whole frequency table, then reinstalls the coding tables from the resulting tree.
void MSG_BuildHuffmanTrees(void) {
    huff_treeBuilt = 1;
    // The encoding and decoding trees are built identically; one copy serves both.
    Huffman_InitTree(&huff_messageTree);
    for (int b = 0; b < 256; b++) {
        // The order matters as well as the counts: the same bytes interleaved differently could
        // give a different tree.
        for (int k = 0; k < huff_frequencies[b]; k++) Huffman_AddSymbol(&huff_messageTree, b);
    }
    huff_code_t built[HUFF_SYMBOLS];
    for (int b = 0; b < HUFF_SYMBOLS; b++) {
        Huffman_CodeOf(&huff_messageTree, b, &built[b]);
        // A code longer than the window can't be looked up, and would make the shift count in
        // Huffman_InstallCodes negative.
        if (built[b].length > HUFF_MAX_CODE) {
            Com_RaiseError(ERROR_FATAL, "MSG_BuildHuffmanTrees: code of %i is %i bits", b, built[b].length);
        }
    }
    Huffman_InstallCodes(built);
}

// MSG_InitBuffer calls this for every buffer; after the first time it costs one flag test.
void Huffman_EnsureMessageTrees(void) {
    if (!huff_tablesReady) Huffman_InstallCodes(huff_builtCodes);
}

const huffman_tree_t *Huffman_MessageTree(void) {
    if (!huff_treeBuilt) MSG_BuildHuffmanTrees();
    return &huff_messageTree;
}

// The mask keeps the index within the 256 byte codes, so the escape's code can't be asked for
// here.
void Huffman_MessageCode(int byteValue, unsigned *bits, int *length) {
    Huffman_EnsureMessageTrees();
    *bits = huff_codes[byteValue & 255].bits;
    *length = huff_codes[byteValue & 255].length;
}

// Returns 256 for the escape, where the table readers give 0, and makes no end-of-message check.
int Huffman_WalkMessageTree(msg_t *msg) {
    if (!huff_treeBuilt) MSG_BuildHuffmanTrees();
    int bitpos = msg->bitpos;
    int symbol = Huffman_ReadSymbol(&huff_messageTree, msg->data, msg->maxsize, &bitpos);
    msg->bitpos = bitpos;
    // One past the byte that holds the next bit, as the table readers set it, so it can be
    // compared with msg->size.
    msg->readpos = (bitpos >> 3) + 1;
    return symbol;
}
