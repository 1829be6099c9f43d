// The network message readers on arbitrary bytes. The first input byte picks the reader:
//   0  a sequence of basic reads (bits, bytes, shorts, longs, data, strings) chosen by the
//      next bytes, over the rest in bit or raw mode
//   1  delta entity readers, chained      2  delta player state readers, chained
//   3  keyed user command readers         4  packets into a network channel
//   5  Huffman decompression, and compression of the same bytes checked by decompressing
// Every message lies in a heap block of exactly its size, so a read past it is caught.
#include "fuzz_common.h"
#include "net/net.h"

#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(0);
    Netchan_Startup(12345);
    return 0;
}

// A message over a copy of the bytes in a block of exactly that size.
struct ExactMessage {
    byte *block;
    msg_t msg;
    ExactMessage(const uint8_t *bytes, size_t n, bool raw) {
        block = (byte *)malloc(n ? n : 1);
        if (n) memcpy(block, bytes, n);
        if (raw)
            MSG_InitRawBuffer(&msg, block, (int)n);
        else
            MSG_InitBuffer(&msg, block, (int)n);
        msg.size = (int)n;
    }
    ~ExactMessage() { free(block); }
};

static void BasicReads(Fuzz_Reader &in) {
    int head = in.byte();
    int count = head & 31;
    bool raw = head & 0x80;
    uint8_t ops[32];
    for (int i = 0; i < count; i++) ops[i] = (uint8_t)in.byte();
    ExactMessage m(in.rest(), in.left(), raw);
    msg_t *msg = &m.msg;
    Fuzz_Run([&] {
        byte out[64];
        for (int i = 0; i < count; i++) {
            int op = ops[i];
            switch (op & 7) {
            case 0: MSG_ReadBits(msg, (op >> 3) + 1); break;   // 1 to 32 bits
            case 1: MSG_ReadByte(msg); break;
            case 2: MSG_ReadShort(msg); break;
            case 3: MSG_ReadLong(msg); break;
            case 4: MSG_ReadData(msg, out, (op >> 3) * 2 < (int)sizeof(out) ? (op >> 3) * 2 : (int)sizeof(out)); break;
            case 5: MSG_ReadString(msg); break;
            case 6: MSG_ReadBigString(msg); break;
            case 7: MSG_ReadStringLine(msg); break;
            }
        }
    });
}

static void DeltaEntities(Fuzz_Reader &in) {
    int number = in.word16() % 1100 - 30;
    ExactMessage m(in.rest(), in.left(), false);
    Fuzz_Run([&] {
        entity_state_t a, b;
        memset(&a, 0, sizeof(a));
        memset(&b, 0, sizeof(b));
        for (int i = 0; i < 4 && m.msg.readpos < m.msg.size; i++) {
            MSG_ReadDeltaEntity(&m.msg, &a, &b, number + i);
            a = b;
        }
    });
}

static void DeltaPlayers(Fuzz_Reader &in) {
    ExactMessage m(in.rest(), in.left(), false);
    Fuzz_Run([&] {
        player_state_t a, b;
        memset(&a, 0, sizeof(a));
        memset(&b, 0, sizeof(b));
        for (int i = 0; i < 3 && m.msg.readpos < m.msg.size; i++) {
            MSG_ReadDeltaPlayerstate(&m.msg, &a, &b);
            a = b;
        }
        // A null base is the baseline form.
        m.msg.readpos = m.msg.bitpos = 0;
        MSG_ReadDeltaPlayerstate(&m.msg, nullptr, &b);
    });
}

static void UserCommands(Fuzz_Reader &in) {
    int key = in.byte() | in.byte() << 8 | in.byte() << 16 | in.byte() << 24;
    ExactMessage m(in.rest(), in.left(), false);
    Fuzz_Run([&] {
        user_cmd_t from, to;
        memset(&from, 0, sizeof(from));
        for (int i = 0; i < 8 && m.msg.readpos < m.msg.size; i++) {
            MSG_ReadDeltaUsercmdKey(&m.msg, key, &from, &to);
            from = to;
        }
    });
}

// Packets as [length: 2 bytes][bytes], up to 32 of them, into one channel of the side
// the next byte picks; each completed message is read a little.
static void ChannelPackets(Fuzz_Reader &in) {
    static net_channel_t channel;
    netaddr_t loop;
    memset(&loop, 0, sizeof(loop));
    loop.type = ADDR_LOOPBACK;
    int side = in.byte() & 1;
    Netchan_Open(side, &channel, loop, 12345);
    std::vector<byte> buffer(MAX_MSGLEN);
    for (int p = 0; p < 32 && in.left() > 0; p++) {
        size_t length = (size_t)in.word16();
        if (length > in.left()) length = in.left();
        if (length > MAX_MSGLEN) length = MAX_MSGLEN;
        memcpy(buffer.data(), in.rest(), length);
        in.at += length;
        msg_t msg;
        MSG_InitBuffer(&msg, buffer.data(), MAX_MSGLEN);
        msg.size = (int)length;
        Fuzz_Run([&] {
            if (Netchan_Receive(&channel, &msg)) {
                MSG_ReadLong(&msg);
                MSG_ReadString(&msg);
            }
        });
    }
}

static void HuffmanCoding(Fuzz_Reader &in) {
    int offset = in.byte() & 15;
    size_t n = in.left();
    if (n > MAX_MSGLEN) n = MAX_MSGLEN;
    if ((size_t)offset > n) offset = (int)n;
    // Decompression grows the message inside its whole buffer.
    {
        std::vector<byte> buffer(MAX_MSGLEN);
        memcpy(buffer.data(), in.rest(), n);
        msg_t m;
        MSG_InitBuffer(&m, buffer.data(), MAX_MSGLEN);
        m.size = (int)n;
        Fuzz_Run([&] { Huffman_DecompressMessage(&m, offset); });
        if (m.size < 0 || m.size > MAX_MSGLEN) {
            fprintf(stderr, "fuzz: decompressed size %d outside the buffer\n", m.size);
            abort();
        }
    }
    // What compresses must decompress to the same bytes.
    {
        std::vector<byte> buffer(MAX_MSGLEN);
        memcpy(buffer.data(), in.rest(), n);
        msg_t m;
        MSG_InitBuffer(&m, buffer.data(), MAX_MSGLEN);
        m.size = (int)n;
        int packed = 0;
        Fuzz_Run([&] { packed = Huffman_CompressMessage(&m, offset); });
        if (packed) {
            Fuzz_Run([&] { Huffman_DecompressMessage(&m, offset); });
            if (m.size != (int)n || memcmp(buffer.data(), in.rest(), n) != 0) {
                fprintf(stderr, "fuzz: Huffman round trip changed %zu bytes (size now %d)\n", n, m.size);
                abort();
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Fuzz_Reader in(data, size);
    switch (in.byte() % 6) {
    case 0: BasicReads(in); break;
    case 1: DeltaEntities(in); break;
    case 2: DeltaPlayers(in); break;
    case 3: UserCommands(in); break;
    case 4: ChannelPackets(in); break;
    case 5: HuffmanCoding(in); break;
    }
    return 0;
}
