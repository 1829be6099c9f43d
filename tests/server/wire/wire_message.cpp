// Bit messages: raw little-endian values for headers, or a bit stream whose whole bytes
// travel as codes of the fixed message tree, least significant byte first.
#include "tests/server/wire/wire_codec.h"

#include <string.h>

namespace wire {

Message::Message(int maxsize) : data_(maxsize, 0) {}

Message::Message(const uint8_t *bytes, int length, int maxsize) : data_(maxsize > length ? maxsize : length, 0) {
    if (length > 0) memcpy(data_.data(), bytes, length);
    size = length;
}

void Message::putBit(int bit) {
    int byte = bitpos >> 3;
    if (byte >= maxsize()) {
        overflowed = true;   // bits beyond the array are dropped
        bitpos++;
        return;
    }
    // A byte is cleared when its first bit arrives, because the next statement only ORs bits in
    // and would mix them with old contents.
    if ((bitpos & 7) == 0) data_[byte] = 0;
    data_[byte] |= (uint8_t)((bit & 1) << (bitpos & 7));
    bitpos++;
}

int Message::getBit() {
    int byte = bitpos >> 3;
    // Past the array the bits read as 0, and bitpos still moves on.
    int b = byte < maxsize() ? (data_[byte] >> (bitpos & 7)) & 1 : 0;
    bitpos++;
    return b;
}

void Message::writeBits(int value, int bits) {
    // At least 4 free bytes are needed whatever the width, so a 32-bit raw value fits once this
    // passes. With 8 bytes and size 5 even one byte is refused. The test comes before the width
    // check, so a full message sets the flag instead of throwing.
    if (maxsize() - size < 4) {
        overflowed = true;
        return;
    }
    if (bits == 0 || bits < -31 || bits > 32) throw WireError("writeBits: bad bits " + std::to_string(bits));
    int n = bits < 0 ? -bits : bits;
    uint32_t v = (uint32_t)value;
    if (n < 32) v &= (1u << n) - 1;
    if (raw) {
        if (n != 8 && n != 16 && n != 32) throw WireError("raw write of " + std::to_string(n) + " bits");
        for (int i = 0; i < n / 8; i++) data_[size + i] = (uint8_t)(v >> (8 * i));
        size += n / 8;
        bitpos += n;
        return;
    }
    // The odd low bits go first and uncoded, then the whole bytes as codes: a width of 17 is 1
    // plain bit and 2 coded bytes. readBits must split the width the same way.
    int low = n & 7;
    for (int i = 0; i < low; i++) putBit((v >> i) & 1);
    const MessageCode &code = MessageCode::get();
    for (int i = low; i < n; i += 8) {
        int byte = (v >> i) & 0xff;
        for (int j = 0; j < code.length[byte]; j++) putBit((code.bits[byte] >> j) & 1);
    }
    // Counts one more byte even on a byte boundary: 2 bits give size 1, 16 bits give size 3.
    size = bitpos / 8 + 1;
}

int Message::readBits(int bits) {
    int n = bits < 0 ? -bits : bits;
    if (n == 0 || n > 32) throw WireError("readBits: bad bits " + std::to_string(bits));
    uint32_t v = 0;
    if (raw) {
        if (n != 8 && n != 16 && n != 32) throw WireError("raw read of " + std::to_string(n) + " bits");
        for (int i = 0; i < n / 8; i++) {
            int at = readpos + i;
            v |= (uint32_t)(at < maxsize() ? data_[at] : 0) << (8 * i);
        }
        readpos += n / 8;
        bitpos += n;
    } else {
        int low = n & 7;
        for (int i = 0; i < low; i++) v |= (uint32_t)getBit() << i;
        const MessageCode &code = MessageCode::get();
        for (int i = low; i < n; i += 8) {
            // The escape leaf is reachable by hostile bits; a symbol is only ever 8 bits.
            int sym = code.tree.decode([this] { return getBit(); }) & 0xff;
            v |= (uint32_t)sym << i;
        }
        readpos = bitpos / 8 + 1;
    }
    // Sign extension: -3 in a width of -5 travels as 11101; bit 4 is set, so the bits above it are
    // filled with ones.
    if (bits < 0 && n < 32 && (v & (1u << (n - 1)))) v |= ~((1u << n) - 1);
    return (int)v;
}

void Message::writeData(const void *p, int n) {
    const uint8_t *b = (const uint8_t *)p;
    for (int i = 0; i < n; i++) writeByte(b[i]);
}

void Message::writeText(const std::string &s, int limit) {
    // The limit includes the closing zero: with 1024, 1023 characters still pass, and longer text
    // goes out as an empty string.
    if ((int)s.size() >= limit) {
        writeByte(0);
        return;
    }
    for (unsigned char c : s) writeByte(c >= 128 ? '.' : c);
    writeByte(0);
}

void Message::writeString(const std::string &s) { writeText(s, 1024); }
void Message::writeBigString(const std::string &s) { writeText(s, 8192); }

int Message::readByte() {
    int v = readBits(8) & 0xff;
    return pastEnd() ? -1 : v;
}

int Message::readShort() {
    int v = readBits(-16);
    return pastEnd() ? -1 : v;
}

int Message::readLong() {
    int v = readBits(32);
    // A real -1 and a read past the end give the same result; pastEnd tells them apart.
    return pastEnd() ? -1 : v;
}

void Message::readData(void *out, int n) {
    uint8_t *b = (uint8_t *)out;
    for (int i = 0; i < n; i++) b[i] = (uint8_t)readByte();
}

std::string Message::readText(int limit, bool foldHigh, bool stopAtLine) {
    std::string s;
    // At the limit the closing zero and the rest stay unread: 1100 characters come out as 1023,
    // then 77.
    while ((int)s.size() < limit) {
        int c = readByte();
        if (c == -1 || c == 0) break;
        if (stopAtLine && c == '\n') break;
        if (c == '%' || (foldHigh && c >= 128)) c = '.';
        s.push_back((char)c);
    }
    return s;
}

std::string Message::readString() { return readText(1023, true, false); }
std::string Message::readBigString() { return readText(8191, false, false); }
std::string Message::readStringLine() { return readText(1023, false, true); }

}   // namespace wire
