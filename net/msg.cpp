// Message buffers: raw little-endian fields for packet headers and connectionless
// packets, and bit streams whose whole bytes go through the fixed Huffman code.
#include "net/net_local.h"

#include <string.h>

void MSG_InitBuffer(msg_t *msg, byte *data, int size) {
    Huffman_EnsureMessageTrees();
    memset(msg, 0, sizeof(*msg));
    msg->data = data;
    msg->maxsize = size;
}

void MSG_InitRawBuffer(msg_t *msg, byte *data, int size) {
    MSG_InitBuffer(msg, data, size);
    msg->rawmode = 1;
}

void MSG_ClearBuffer(msg_t *msg) {
    msg->size = 0;
    msg->overflowed = 0;
    msg->bitpos = 0;
}

void MSG_SetBitMode(msg_t *msg) { msg->rawmode = 0; }

void MSG_StartReadingRaw(msg_t *msg) {
    msg->readpos = 0;
    msg->bitpos = 0;
    msg->rawmode = 1;
}

void MSG_Copy(msg_t *dest, byte *destdata, int destsize, const msg_t *src) {
    if (destsize < src->size) {
        Com_RaiseError(ERROR_DROP, "MSG_Copy: can't copy into a smaller msg_t buffer");
    }
    *dest = *src;
    dest->data = destdata;
    // The copy's own array bounds its later writes.
    dest->maxsize = destsize;
    memcpy(destdata, src->data, src->size);
}

// ---------------------------------------------------------------- bit I/O

// Puts up to 32 bits at the bit position; bits past the array are dropped.
static inline void MSG_PutBits(msg_t *msg, unsigned bits, int length) {
    while (length > 0) {
        int index = msg->bitpos >> 3;
        int offset = msg->bitpos & 7;
        int k = 8 - offset;
        if (k > length) k = length;
        if (index < msg->maxsize) {
            byte keep = offset ? msg->data[index] : 0;
            msg->data[index] = (byte)(keep | ((bits & ((1u << k) - 1)) << offset));
        } else {
            msg->overflowed = 1;
        }
        bits >>= k;
        length -= k;
        msg->bitpos += k;
    }
}

// The bits from a bit position on (at least 17); bytes past the array read as 0.
static inline unsigned MSG_WindowAt(const msg_t *msg, int bitpos) {
    int index = bitpos >> 3;
    const byte *d = msg->data;
    unsigned w;
    if (index >= 0 && index + 4 <= msg->maxsize) {
        memcpy(&w, d + index, 4);   // little-endian target
    } else {
        w = 0;
        for (int i = 0; i < 3; i++) {
            if (index + i >= 0 && index + i < msg->maxsize) w |= (unsigned)d[index + i] << (8 * i);
        }
    }
    return w >> (bitpos & 7);
}

static inline unsigned MSG_Window(const msg_t *msg) { return MSG_WindowAt(msg, msg->bitpos); }

void MSG_WriteBits(msg_t *msg, int value, int bits) {
    if (msg->maxsize - msg->size < 4) {
        msg->overflowed = 1;
        return;
    }
    if (bits == 0 || bits < -31 || bits > 32) {
        Com_RaiseError(ERROR_DROP, "MSG_WriteBits: bad bits %i", bits);
    }
    int n = bits < 0 ? -bits : bits;

    if (msg->rawmode) {
        byte *p = msg->data + msg->size;
        if (n == 8) {
            p[0] = (byte)value;
            msg->size += 1;
        } else if (n == 16) {
            p[0] = (byte)value;
            p[1] = (byte)(value >> 8);
            msg->size += 2;
        } else if (n == 32) {
            p[0] = (byte)value;
            p[1] = (byte)(value >> 8);
            p[2] = (byte)(value >> 16);
            p[3] = (byte)(value >> 24);
            msg->size += 4;
        } else {
            Com_RaiseError(ERROR_DROP, "can't read %d bits\n", n);
        }
        return;
    }

    unsigned v = (unsigned)value;
    if (n < 32) v &= (1u << n) - 1;
    int low = n & 7;
    if (MSG_HasWordRoom(msg, MSG_WORD_FIELD_BYTES)) {
        msg_word_writer_t w = MSG_BeginWordWriter(msg);
        MSG_WordWriteBits(&w, value, n);
        MSG_EndWordWriter(msg, &w);
        return;
    }
    if (low) {
        MSG_PutBits(msg, v, low);
        v >>= low;
    }
    for (int i = 0; i < (n >> 3); i++) {
        const huff_code_t &code = huff_codes[v & 255];
        MSG_PutBits(msg, code.bits, code.length);
        v >>= 8;
    }
    msg->size = (msg->bitpos >> 3) + 1;
    // A long code near the end may have run past the array: never count bytes it lacks.
    if (msg->size > msg->maxsize) {
        msg->size = msg->maxsize;
        msg->overflowed = 1;
    }
}

int MSG_ReadBitsAnyWidth(msg_t *msg, int bits) {
    // The delta readers' commonest fields, a flag bit and a byte, away from the edge of
    // the array: straight from the word under the bit position.
    if (!msg->rawmode && (bits == 1 || bits == 8)) {
        const unsigned bitpos = (unsigned)msg->bitpos;
        const unsigned index = bitpos >> 3;
        if (index + 4 <= (unsigned)msg->maxsize) {
            unsigned w;
            memcpy(&w, msg->data + index, 4);
            w >>= bitpos & 7;
            unsigned next, value;
            if (bits == 1) {
                value = w & 1;
                next = bitpos + 1;
            } else {
                const huff_decode_t &entry = huff_decodeTable[w & ((1u << HUFF_MAX_CODE) - 1)];
                // The escape leaf (256) only appears in garbage: keep the field 8 bits wide.
                value = entry.symbol & 0xff;
                next = bitpos + entry.length;
            }
            msg->bitpos = (int)next;
            msg->readpos = (int)(next >> 3) + 1;
            return (int)value;
        }
    }
    int n = bits < 0 ? -bits : bits;
    unsigned value = 0;

    if (msg->rawmode) {
        if (n != 8 && n != 16 && n != 32) {
            Com_RaiseError(ERROR_DROP, "can't read %d bits\n", n);
        }
        for (int i = 0; i < n / 8; i++) {
            int index = msg->readpos + i;
            if (index >= 0 && index < msg->maxsize) value |= (unsigned)msg->data[index] << (8 * i);
        }
        msg->readpos += n / 8;
        msg->bitpos += n;
    } else {
        // The position stays in a register for the whole field.
        int bitpos = msg->bitpos;
        int low = n & 7;
        if (low) {
            value = MSG_WindowAt(msg, bitpos) & ((1u << low) - 1);
            bitpos += low;
        }
        for (int i = 0; i < (n >> 3); i++) {
            const huff_decode_t &entry = huff_decodeTable[MSG_WindowAt(msg, bitpos) & ((1u << HUFF_MAX_CODE) - 1)];
            value |= (unsigned)(entry.symbol & 0xff) << (low + 8 * i);
            bitpos += entry.length;
        }
        msg->bitpos = bitpos;
        msg->readpos = (bitpos >> 3) + 1;
    }

    if (bits < 0 && n < 32 && (value & (1u << (n - 1)))) value |= ~((1u << n) - 1);
    return (int)value;
}

// ---------------------------------------------------------------- typed writers

void MSG_WriteByte(msg_t *msg, int value) { MSG_WriteBits(msg, value, 8); }
void MSG_WriteShort(msg_t *msg, int value) { MSG_WriteBits(msg, value, 16); }
void MSG_WriteLong(msg_t *msg, int value) { MSG_WriteBits(msg, value, 32); }

void MSG_WriteData(msg_t *msg, const void *data, int count) {
    const byte *p = (const byte *)data;
    if (count <= 0) return;
    if (msg->rawmode) {
        // As byte writes do: each needs four bytes left, the rest only mark the overflow.
        int room = msg->maxsize - 3 - msg->size;
        int n = count < room ? count : room > 0 ? room : 0;
        memcpy(msg->data + msg->size, p, n);
        msg->size += n;
        if (n < count) msg->overflowed = 1;
        return;
    }
    int i = 0;
    while (i < count) {
        if (!MSG_HasWordRoom(msg, 16)) {
            MSG_WriteBits(msg, p[i++], 8);
            continue;
        }
        // This many codes end at least five bytes short of the array's end, where the byte
        // writer's own checks would pass too.
        int run = (msg->maxsize - 6 - (msg->bitpos >> 3)) * 8 / HUFF_MAX_CODE;
        if (run > count - i) run = count - i;
        msg_word_writer_t w = MSG_BeginWordWriter(msg);
        for (int k = 0; k < run; k++) MSG_WordWriteBits(&w, p[i + k], 8);
        MSG_EndWordWriter(msg, &w);
        i += run;
    }
}

static void MSG_WriteLimitedString(msg_t *msg, const char *text, char *buffer, int size, const char *tooLong) {
    if (!text) {
        MSG_WriteData(msg, "", 1);
        return;
    }
    int length = (int)strlen(text);
    if (length >= size) {
        Com_ConsolePrint("%s", tooLong);
        MSG_WriteData(msg, "", 1);
        return;
    }
    memcpy(buffer, text, length + 1);
    for (int i = 0; i < length; i++) {
        if ((unsigned char)buffer[i] > 127) buffer[i] = '.';
    }
    MSG_WriteData(msg, buffer, length + 1);
}

void MSG_WriteString(msg_t *msg, const char *text) {
    static char buffer[MAX_STRING_CHARS];
    MSG_WriteLimitedString(msg, text, buffer, sizeof(buffer), "MSG_WriteString: MAX_STRING_CHARS");
}

void MSG_WriteBigString(msg_t *msg, const char *text) {
    static char buffer[BIG_INFO_STRING];
    MSG_WriteLimitedString(msg, text, buffer, sizeof(buffer), "MSG_WriteString: BIG_INFO_STRING");
}

// ---------------------------------------------------------------- typed readers

// Raw mode and the last bytes of the array, away from the inline path.
int MSG_ReadByteCareful(msg_t *msg) {
    int c;
    if (msg->rawmode) {
        c = MSG_ReadBits(msg, 8) & 255;
    } else {
        const unsigned window = MSG_Window(msg) & ((1u << HUFF_MAX_CODE) - 1);
        msg->bitpos += huff_byteDecode.length[window];
        msg->readpos = (msg->bitpos >> 3) + 1;
        c = huff_byteDecode.symbol[window];
    }
    return msg->readpos > msg->size ? -1 : c;
}

int MSG_ReadShort(msg_t *msg) {
    int c = MSG_ReadBits(msg, -16);
    return msg->readpos > msg->size ? -1 : c;
}

int MSG_ReadLong(msg_t *msg) {
    int c = MSG_ReadBits(msg, 32);
    return msg->readpos > msg->size ? -1 : c;
}

void MSG_ReadData(msg_t *msg, void *out, int count) {
    byte *p = (byte *)out;
    if (msg->rawmode) {
        for (int i = 0; i < count; i++) p[i] = (byte)MSG_ReadByte(msg);
        return;
    }
    // Bulk bytes: the position stays in a register while the array has four bytes
    // ahead of it; the edge of the array goes through the careful reader.
    const byte *d = msg->data;
    int bitpos = msg->bitpos;
    const int size = msg->size;
    const int safeEnd = msg->maxsize - 4;
    int i = 0;
    while (i + 1 < count && bitpos >= 0 && (bitpos >> 3) <= safeEnd) {
        unsigned w;
        memcpy(&w, d + (bitpos >> 3), 4);
        const huff_pair_decode_t &e = huff_pairTable[(w >> (bitpos & 7)) & ((1u << HUFF_MAX_CODE) - 1)];
        // No branch on whether the window held two codes: that varies with the data
        // and would be mispredicted half the time. Without a second code, total is
        // the first code's length and the byte stored after it is overwritten next.
        const int first = bitpos + e.firstLength;
        const int second = bitpos + e.total;
        p[i] = ((first >> 3) + 1 > size) ? 0xff : (byte)e.first;
        p[i + 1] = ((second >> 3) + 1 > size) ? 0xff : (byte)e.second;
        i += 1 + (e.total != e.firstLength);
        bitpos = second;
    }
    if (i) {
        msg->bitpos = bitpos;
        msg->readpos = (bitpos >> 3) + 1;
    }
    for (; i < count; i++) p[i] = (byte)MSG_ReadByte(msg);
}

// mapHigh: bytes of 128 and more become '.'; stopAtLine: a line feed ends the text.
static char *MSG_ReadLimitedString(msg_t *msg, char *buffer, int size, int mapHigh, int stopAtLine) {
    int length = 0;
    while (length < size - 1) {
        int c = MSG_ReadByte(msg);
        if (c == -1 || c == 0) break;
        if (stopAtLine && c == '\n') break;
        if (c == '%' || (mapHigh && c > 127)) c = '.';
        buffer[length++] = (char)c;
    }
    buffer[length] = 0;
    return buffer;
}

char *MSG_ReadString(msg_t *msg) {
    static char buffer[MAX_STRING_CHARS];
    return MSG_ReadLimitedString(msg, buffer, sizeof(buffer), 1, 0);
}

char *MSG_ReadBigString(msg_t *msg) {
    static char buffer[BIG_INFO_STRING];
    return MSG_ReadLimitedString(msg, buffer, sizeof(buffer), 0, 0);
}

char *MSG_ReadStringLine(msg_t *msg) {
    static char buffer[MAX_STRING_CHARS];
    return MSG_ReadLimitedString(msg, buffer, sizeof(buffer), 0, 1);
}
