/*
 * Decodes a RoQ file held in memory into RGBA pictures and stereo samples. DecodeRoqReference
 * walks the chunks in file order and hands their data to a Decoder, which keeps state between
 * them: an info chunk sets up the size, buffers and block positions, a codebook chunk replaces
 * colour entries, and a VQ chunk paints one picture from those entries and from the other stored
 * picture. A frame therefore depends on the chunks before it, while an audio chunk starts from the
 * value in its own header. Decoding ends at the first chunk that cannot be taken, and the result's
 * end field says why.
 */
#include "tests/client/roq_reference_decoder.h"

#include <cstring>

namespace {

// Low byte first, so the bytes 84 10 read as 0x1084. The caller makes sure that at + 1 is inside
// the file.
int U16(const std::vector<uint8_t> &f, size_t at) { return f[at] | (f[at + 1] << 8); }

struct Header {
    int type = 0, size = 0, argument = 0;
    int high = 0, low = 0;   // signed bytes 7 and 6
};

// Needs eight readable bytes at the offset. Bytes 6 and 7 are read twice: as one unsigned
// argument, and as two signed bytes that only the motion code uses.
Header ReadHeader(const std::vector<uint8_t> &f, size_t at) {
    Header h;
    h.type = U16(f, at);
    h.size = f[at + 2] | (f[at + 3] << 8) | (f[at + 4] << 16);
    h.argument = U16(f, at + 6);
    h.low = (int8_t)f[at + 6];
    h.high = (int8_t)f[at + 7];
    return h;
}

// One colour channel: the sum of the scaled luma and the colour terms, 0 when negative,
// else divided by 64 and at most 255.
int Channel(long sum) {
    if (sum < 0) return 0;
    long v = sum >> 6;
    return v > 255 ? 255 : (int)v;
}

// The luma is y * 64 with the top six bits of y filled in below, so 255 becomes 16383 and is still
// 255 after Channel's shift. With y, u and v all 128 the luma is 8224; red adds 77, green takes
// off 3 and blue adds 89, giving 129, 128, 129.
void YuvToRgba(int y, int u, int v, uint8_t *out) {
    long luma = (y << 6) | (y >> 2);
    double xu = 2 * u - 255, xv = 2 * v - 255;
    long red = (long)((double)45.364f * xv + 32);
    long greenU = (long)((double)-11.51248f * xu);
    long greenV = (long)((double)-23.35248f * xv + 32);
    long blue = (long)((double)57.204f * xu + 32);
    out[0] = (uint8_t)Channel(luma + red);
    out[1] = (uint8_t)Channel(luma + greenU + greenV);
    out[2] = (uint8_t)Channel(luma + blue);
    out[3] = 255;
}

struct Decoder {
    // The two pictures, one after the other, as the format's motion offsets address them.
    std::vector<uint8_t> images;
    int width = 0, height = 0, lineBytes = 0, pictureBytes = 0;
    int frame = -1;
    uint8_t cells[256][4][4];    // 2x2 entries: four RGBA pixels
    uint8_t quads[256][16][4];   // 4x4 entries: sixteen RGBA pixels, rows top down
    struct Place {
        int x, y;
    };
    std::vector<Place> places;   // the blocks of a frame, five per 8x8 quarter
    RoqReference *out;

    Decoder() {
        memset(cells, 0, sizeof(cells));
        memset(quads, 0, sizeof(quads));
    }

    void Info(const uint8_t *d, int size) {
        // Size, buffers and block positions are set up only while the count is still -1. A later
        // info chunk just puts the count back to 0, unless it stands at 1.
        if (frame == -1 && size >= 4) {
            width = d[0] | (d[1] << 8);
            height = d[2] | (d[3] << 8);
            lineBytes = width * 4;
            pictureBytes = lineBytes * height;
            images.assign((size_t)pictureBytes * 2, 0);
            places.clear();
            // Only whole 16x16 blocks get places. The last quarter of the block at (0, 0) is
            // stored as (8, 8), followed by its own 4x4 blocks (8, 8), (12, 8), (8, 12) and (12,
            // 12).
            for (int my = 0; my + 16 <= height; my += 16) {
                for (int mx = 0; mx + 16 <= width; mx += 16) {
                    for (int q = 0; q < 4; q++) {
                        int qx = mx + 8 * (q % 2), qy = my + 8 * (q / 2);
                        places.push_back({qx, qy});
                        for (int s = 0; s < 4; s++) places.push_back({qx + 4 * (s % 2), qy + 4 * (s / 2)});
                    }
                }
            }
            out->width = width;
            out->height = height;
        }
        if (frame != 1) frame = 0;
    }

    void Codebook(int argument, const uint8_t *d, int size) {
        int n2 = 256, n4 = 256;
        // The high byte counts 2x2 entries and the low byte 4x4 entries. 0x0203 means 2 and 3, so
        // 2 * 6 + 3 * 4 = 24 bytes are needed; a zero high byte means 256, but a zero low byte
        // means none unless the whole argument is 0.
        if (argument != 0) {
            n2 = argument >> 8;
            if (n2 == 0) n2 = 256;
            n4 = argument & 255;
        }
        if (n2 * 6 + n4 * 4 > size) return;
        for (int i = 0; i < n2; i++) {
            const uint8_t *e = d + 6 * i;
            for (int p = 0; p < 4; p++) YuvToRgba(e[p], e[4], e[5], cells[i][p]);
        }
        // A 4x4 entry takes the colours its 2x2 entries have now, and keeps them.
        for (int i = 0; i < n4; i++) {
            const uint8_t *names = d + 6 * n2 + 4 * i;
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    memcpy(quads[i][y * 4 + x], cells[names[(y / 2) * 2 + x / 2]][(y % 2) * 2 + x % 2], 4);
        }
    }

    uint8_t *Pixel(int base, int x, int y) { return &images[(size_t)base + (size_t)y * lineBytes + (size_t)x * 4]; }

    // The colour of pixel (x, y) of 4x4 entry k (of 8x8 entry k at (2x, 2y) and around).
    const uint8_t *Quad(int k, int x, int y) { return quads[k][y * 4 + x]; }

    void Vq(const Header &h, const uint8_t *d, int size) {
        // Even frames paint the first picture and take motion from the second; odd frames do the
        // reverse.
        int base = (frame % 2 == 0) ? 0 : pictureBytes;
        int motionBase = (frame % 2 == 0) ? pictureBytes : -pictureBytes;
        int px = 4, line = lineBytes;
        if (width == height * 4) px = 8, line = lineBytes * 2;
        int at = 0, codes = 0;
        unsigned word = 0;
        // Codes come two bits at a time from the top of a 16-bit word, so 0x8000 gives 2 and then
        // seven zeros. Words and argument bytes share one read position, so a new word may be
        // fetched only when a code is asked for and none is left.
        auto code = [&]() {
            if (codes == 0) {
                word = at + 2 <= size ? (unsigned)(d[at] | (d[at + 1] << 8)) : 0;
                at += 2;
                codes = 8;
            }
            codes--;
            return (int)((word >> (2 * codes)) & 3);
        };
        auto next = [&]() { return at < size ? (int)d[at++] : (at++, 0); };
        auto motion = [&](int bx, int by, int m, int n) {
            // The low nibble of m moves up and the high nibble left, both offset by 8. With zero
            // header bytes, 0x88 copies from the same spot in the other picture, and 0x79 from one
            // line up and one pixel right.
            long offset = motionBase - (long)(h.low - 8 + (m & 15)) * line - (long)(h.high - 8 + (m >> 4)) * px;
            for (int y = 0; y < n; y++) {
                uint8_t *dst = Pixel(base, bx, by + y);
                long src = (dst - images.data()) + offset;
                // Tested row by row, so a block reaching outside the two pictures still gets the
                // rows that lie inside.
                if (src < 0 || src + n * 4 > (long)images.size()) continue;
                memmove(dst, images.data() + src, (size_t)n * 4);
            }
        };
        for (size_t i = 0; i + 5 <= places.size(); i += 5) {
            int bx = places[i].x, by = places[i].y;
            switch (code()) {
            // The block keeps what this buffer already holds, which is normally the picture from
            // two frames back.
            case 0: break;
            case 1: motion(bx, by, next(), 8); break;
            case 2: {
                int k = next();
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++) memcpy(Pixel(base, bx + x, by + y), Quad(k, x / 2, y / 2), 4);
                break;
            }
            case 3:
                for (int s = 1; s <= 4; s++) {
                    int sx = places[i + s].x, sy = places[i + s].y;
                    switch (code()) {
                    case 0: break;
                    case 1: motion(sx, sy, next(), 4); break;
                    case 2: {
                        int k = next();
                        for (int y = 0; y < 4; y++)
                            for (int x = 0; x < 4; x++) memcpy(Pixel(base, sx + x, sy + y), Quad(k, x, y), 4);
                        break;
                    }
                    case 3:
                        for (int c = 0; c < 4; c++) {
                            int k = next();
                            int cx = sx + 2 * (c % 2), cy = sy + 2 * (c / 2);
                            for (int p = 0; p < 4; p++) memcpy(Pixel(base, cx + p % 2, cy + p / 2), cells[k][p], 4);
                        }
                        break;
                    }
                }
                break;
            }
        }
        std::vector<uint8_t> picture(images.begin() + base, images.begin() + base + pictureBytes);
        out->pictures.push_back(picture);
        // The second buffer has no picture yet, so it gets a copy; blocks that frame 1 skips then
        // show frame 0.
        if (frame == 0) memcpy(images.data() + pictureBytes, images.data(), (size_t)pictureBytes);
        frame++;
    }

    // Bytes from 128 up are negative steps: 3 gives 9 and 131 gives -9.
    static int Square(int b) { return b < 128 ? b * b : -((b - 128) * (b - 128)); }

    void Audio(const Header &h, const uint8_t *d, int size, bool stereo) {
        out->audioChunks++;
        if (!stereo) {
            int16_t s = (int16_t)h.argument;
            for (int i = 0; i < size; i++) {
                s = (int16_t)(s + Square(d[i]));
                out->audio.push_back(s);
                out->audio.push_back(s);
            }
            return;
        }
        // Each channel starts from one byte of the argument used as its high byte: 0x1202 starts
        // left at 0x1200 and right at 0x0200.
        int16_t l = (int16_t)(h.argument & 0xff00), r = (int16_t)((h.argument & 0xff) << 8);
        for (int i = 0; i + 1 < size; i += 2) {
            l = (int16_t)(l + Square(d[i]));
            r = (int16_t)(r + Square(d[i + 1]));
            out->audio.push_back(l);
            out->audio.push_back(r);
        }
    }
};

}   // namespace

RoqReference DecodeRoqReference(const std::vector<uint8_t> &f) {
    RoqReference result;
    if (f.size() < 16 || U16(f, 0) != 0x1084) {
        result.end = "not a RoQ file";
        return result;
    }
    Decoder dec;
    dec.out = &result;
    // The format counts what was played from the first chunk's header on; a chunk is
    // handled only while that count is below the file's length.
    long played = 24;
    size_t at = 16;   // data of the current chunk
    Header h = ReadHeader(f, 8);
    for (;;) {
        if (h.size > 65536 || h.type == 0x1084) {
            result.end = "bad chunk";
            return result;
        }
        if (played >= (long)f.size() || at + h.size > f.size()) {
            result.end = "end of file";
            return result;
        }
        int group = 0;
        for (;;) {
            if (at + h.size > f.size()) {
                result.end = "end of file";
                return result;
            }
            const uint8_t *d = f.data() + at;
            size_t advance = h.size;
            switch (h.type) {
            case 0x1001: dec.Info(d, h.size); break;
            case 0x1002: dec.Codebook(h.argument, d, h.size); break;
            case 0x1011: dec.Vq(h, d, h.size); break;
            case 0x1012: break;
            case 0x1013: advance = 0; break;
            case 0x1020: dec.Audio(h, d, h.size, false); break;
            case 0x1021: dec.Audio(h, d, h.size, true); break;
            case 0x1030:
                // The chunk's own size is not skipped, because the chunks it groups follow its
                // header directly. With an argument of 2, the next two chunks are handled in the
                // inner loop without being added to the played count.
                group = h.argument;
                advance = 0;
                break;
            default: result.end = "unknown chunk"; return result;
            }
            at += advance;
            if (at + 8 > f.size()) {
                result.end = "end of file";
                return result;
            }
            h = ReadHeader(f, at);
            if (h.size > 65536 || h.type == 0x1084) {
                result.end = "bad chunk";
                return result;
            }
            if (group == 0) {
                played += h.size + 8;
                at += 8;
                break;
            }
            group--;
            at += 8;
        }
    }
}
