/*
 * Builds a RoQ movie in memory: Encode writes a signature header and an info chunk, then for each
 * frame an optional piece of DPCM audio and the picture as VQ codes, with a codebook when new
 * cells are needed. A picture takes two passes. The first decides whether each block is skipped,
 * moved or drawn from the codebook and gathers the 2x2 cells required; the second emits the codes
 * once the codebook is settled. Both passes keep the same block order, because the codes carry no
 * positions. Skips and moves are found by comparing source frames, so all frames must share one
 * size.
 */
#include "tools/roqwriter/roqwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace roq {

namespace {

void Put16(std::vector<uint8_t> &out, int v) {
    out.push_back((uint8_t)(v & 0xff));
    out.push_back((uint8_t)((v >> 8) & 0xff));
}

// The DPCM step table of the format: i*i, and -(i*i) from 128 on.
int Square(int b) { return b < 128 ? b * b : -((b - 128) * (b - 128)); }

// Rounds and limits before the cast, because converting an out-of-range double to uint8_t is
// undefined.
uint8_t Clamp8(double v) { return (uint8_t)std::max(0.0, std::min(255.0, std::round(v))); }

struct Yuv {
    uint8_t y, u, v;
};

// Chroma is taken from the unrounded luma, so its rounding error is not added twice. Pure blue (0,
// 0, 255) has y = 29.07 and gives Y 29, U 254, V 107.
Yuv ToYuv(const uint8_t *p) {
    double y = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    return {Clamp8(y), Clamp8((p[2] - y) / 1.787625 + 127.5), Clamp8((p[0] - y) / 1.41763 + 127.5)};
}

}   // namespace

// The size field counts the data without the 8 header bytes and has 24 bits, so data must stay
// below 16 MB.
std::vector<uint8_t> ChunkBytes(uint16_t type, const std::vector<uint8_t> &data, uint16_t argument) {
    std::vector<uint8_t> out;
    Put16(out, type);
    out.push_back((uint8_t)(data.size() & 0xff));
    out.push_back((uint8_t)((data.size() >> 8) & 0xff));
    out.push_back((uint8_t)((data.size() >> 16) & 0xff));
    out.push_back(0);
    Put16(out, argument);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Writer::Writer(int fps) {
    Put16(bytes_, kSignature);
    // The signature header has the 8-byte layout of a chunk header, with ff in the size and unused
    // bytes and the frame rate in the argument's place.
    for (int i = 0; i < 4; i++) bytes_.push_back(0xff);
    Put16(bytes_, fps);
}

void Writer::Chunk(uint16_t type, const std::vector<uint8_t> &data, uint16_t argument) {
    std::vector<uint8_t> c = ChunkBytes(type, data, argument);
    bytes_.insert(bytes_.end(), c.begin(), c.end());
}

void Writer::Raw(const std::vector<uint8_t> &bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

void Writer::Info(int width, int height) {
    std::vector<uint8_t> d;
    Put16(d, width);
    Put16(d, height);
    Put16(d, 8);
    Put16(d, 4);
    Chunk(kInfo, d, 0);
}

void Writer::Codebook(const std::vector<Cell2> &cells, const std::vector<Quad4> &quads, int argument) {
    std::vector<uint8_t> d;
    for (const Cell2 &c : cells) {
        d.insert(d.end(), c.y, c.y + 4);
        d.push_back(c.u);
        d.push_back(c.v);
    }
    for (const Quad4 &q : quads) d.insert(d.end(), q.cell, q.cell + 4);
    // The high byte holds the cell count and the low byte the 4x4 count: 10 cells and 3 quads give
    // 0x0A03. A count of 256 cells wraps to 0 in its byte, so 256 cells with 5 quads give 0x0005.
    if (argument < 0)
        argument = (cells.size() == 256 && quads.size() == 256) ? 0
                                                                : (int)(((cells.size() & 0xff) << 8) | quads.size());
    Chunk(kCodebook, d, (uint16_t)argument);
}

// Both motion arguments are cut to signed bytes: high -1 and low 2 give 0xFF02.
void Writer::Vq(const std::vector<uint8_t> &data, int high, int low) {
    Chunk(kVq, data, (uint16_t)(((high & 0xff) << 8) | (low & 0xff)));
}

// Picks for each sample the step that lands nearest to it, measured from the value a decoder would
// have reached, so errors do not pile up. From 0 towards 10 the choice is byte 3 (9, off by 1)
// over byte 4 (16, off by 6); a following 10 is then reached exactly with byte 1. The stride lets
// one channel of interleaved samples be read in place.
std::vector<uint8_t> DpcmEncode(int16_t predictor, const int16_t *samples, size_t count, size_t stride,
                                std::vector<int16_t> *decoded) {
    std::vector<uint8_t> out;
    int16_t s = predictor;
    for (size_t i = 0; i < count; i++) {
        int target = samples[i * stride];
        int best = 0, bestError = 1 << 30;
        for (int b = 0; b < 256; b++) {
            int next = s + Square(b);
            // Byte 0 leaves the value where it is and so is in range, which means a candidate is
            // always found.
            if (next < -32768 || next > 32767) continue;   // no wrap-around
            int error = std::abs(next - target);
            if (error < bestError) bestError = error, best = b;
        }
        s = (int16_t)(s + Square(best));
        out.push_back((uint8_t)best);
        if (decoded) decoded->push_back(s);
    }
    return out;
}

void Writer::Mono(const std::vector<int16_t> &samples) {
    // The predictor starts at the first sample, which the first byte then repeats.
    int16_t start = samples.empty() ? 0 : samples[0];
    Chunk(kAudioMono, DpcmEncode(start, samples.data(), samples.size(), 1), (uint16_t)start);
}

void Writer::Stereo(const std::vector<int16_t> &interleaved) {
    size_t frames = interleaved.size() / 2;
    // The argument has only one byte for each channel, so both predictors start with their low
    // byte cleared, exactly as a decoder can rebuild them. A first left sample of 0x1234 starts at
    // 0x1200, and byte 7 (+49) brings it to 0x1231.
    int16_t left = frames ? (int16_t)(interleaved[0] & 0xff00) : 0;
    int16_t right = frames ? (int16_t)(interleaved[1] & 0xff00) : 0;
    std::vector<uint8_t> l = DpcmEncode(left, interleaved.data(), frames, 2);
    std::vector<uint8_t> r = DpcmEncode(right, interleaved.data() + 1, frames, 2);
    std::vector<uint8_t> d;
    // One byte for the left channel and one for the right, in turn. An odd sample left over at the
    // end was already dropped by the division into frames.
    for (size_t i = 0; i < frames; i++) {
        d.push_back(l[i]);
        d.push_back(r[i]);
    }
    Chunk(kAudioStereo, d, (uint16_t)((left & 0xff00) | ((right >> 8) & 0xff)));
}

void Writer::Group(const std::vector<std::vector<uint8_t>> &chunks, int argument) {
    std::vector<uint8_t> d;
    for (const auto &c : chunks) d.insert(d.end(), c.begin(), c.end());
    Chunk(kGroup, d, (uint16_t)(argument < 0 ? (int)chunks.size() : argument));
}

void Writer::End() { Chunk(kIgnored, {}, 0); }

void VqBuilder::Code(int code) {
    // A new word is reserved only when a ninth code arrives, not when the eighth is stored, so the
    // eighth code's argument bytes still land before the next word. The count starts at 8, which
    // makes the first call reserve a word too.
    if (codesInWord_ == 8) {
        wordAt_ = out_.size();
        out_.push_back(0);
        out_.push_back(0);
        codesInWord_ = 0;
    }
    int word = out_[wordAt_] | (out_[wordAt_ + 1] << 8);
    // The first code takes bits 15 and 14, the next 13 and 12. Code 2 and then code 1 give 0x8000
    // | 0x1000 = 0x9000, stored as 00 90. Places left unfilled in the last word stay 0.
    word |= (code & 3) << (14 - 2 * codesInWord_);
    out_[wordAt_] = (uint8_t)(word & 0xff);
    out_[wordAt_ + 1] = (uint8_t)(word >> 8);
    codesInWord_++;
}

// Must follow the Code call it belongs to and come before the next one, since bytes are simply
// appended.
void VqBuilder::Byte(int value) { out_.push_back((uint8_t)value); }

// ---------------------------------------------------------------- test frames

Frame SolidFrame(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    Frame f{width, height, std::vector<uint8_t>((size_t)width * height * 4)};
    for (size_t i = 0; i < f.rgba.size(); i += 4) {
        f.rgba[i] = r, f.rgba[i + 1] = g, f.rgba[i + 2] = b, f.rgba[i + 3] = 255;
    }
    return f;
}

Frame GradientFrame(int width, int height) {
    Frame f{width, height, std::vector<uint8_t>((size_t)width * height * 4)};
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint8_t *p = &f.rgba[((size_t)y * width + x) * 4];
            // The divisor is kept at 1 or more so that a frame one pixel wide or high does not
            // divide by zero.
            p[0] = (uint8_t)(x * 255 / std::max(1, width - 1));
            p[1] = (uint8_t)(y * 255 / std::max(1, height - 1));
            p[2] = (uint8_t)((x + y) * 255 / std::max(1, width + height - 2));
            p[3] = 255;
        }
    }
    return f;
}

Frame MovingSquareFrame(int width, int height, int x0, int y0, int size, uint8_t r, uint8_t g, uint8_t b) {
    Frame f = GradientFrame(width, height);
    // The loop bounds clip the square to the frame, so it may start at negative coordinates or run
    // past an edge.
    for (int y = std::max(0, y0); y < std::min(height, y0 + size); y++) {
        for (int x = std::max(0, x0); x < std::min(width, x0 + size); x++) {
            uint8_t *p = &f.rgba[((size_t)y * width + x) * 4];
            p[0] = r, p[1] = g, p[2] = b;
        }
    }
    return f;
}

Frame ScrollingFrame(int width, int height, int dx, int dy, int squareX, int squareY, int size) {
    Frame f{width, height, std::vector<uint8_t>((size_t)width * height * 4)};
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Position in the unmoved pattern. Equal u and v give equal bytes, so a later frame
            // repeats the earlier one exactly, only displaced, which is what the motion search
            // needs to find a match. The mask with 255 also keeps negative values in range.
            int u = x - dx, v = y - dy;
            uint8_t *p = &f.rgba[((size_t)y * width + x) * 4];
            bool square = x >= squareX && x < squareX + size && y >= squareY && y < squareY + size;
            p[0] = square ? 255 : (uint8_t)((u * 7) & 255);
            p[1] = square ? 255 : (uint8_t)((v * 5) & 255);
            p[2] = square ? 255 : (uint8_t)(((u + v) * 3) & 255);
            p[3] = 255;
        }
    }
    return f;
}

// ---------------------------------------------------------------- the encoder

namespace {

// Four lumas, then U and V. The bytewise order has no visual meaning; it lets cells serve as map
// keys and makes the result repeatable.
struct CellKey {
    uint8_t v[6];
    bool operator<(const CellKey &o) const { return memcmp(v, o.v, 6) < 0; }
};

CellKey CellOf(const Frame &f, int x, int y) {
    CellKey k;
    int u = 0, v = 0;
    for (int i = 0; i < 4; i++) {
        const uint8_t *p = &f.rgba[((size_t)(y + i / 2) * f.width + x + i % 2) * 4];
        Yuv c = ToYuv(p);
        k.v[i] = c.y;
        u += c.u, v += c.v;
    }
    // The four chroma values share one average, and the added 2 rounds it to nearest instead of
    // down.
    k.v[4] = (uint8_t)((u + 2) / 4);
    k.v[5] = (uint8_t)((v + 2) / 4);
    return k;
}

// The cell of the 8x8 block at (x, y) halved: quarter q of the 4x4 picture of it.
CellKey HalvedCellOf(const Frame &f, int x, int y, int q) {
    CellKey k;
    int u = 0, v = 0;
    for (int i = 0; i < 4; i++) {
        // Takes the top left pixel of each 2x2 group, without averaging. For q = 3 and i = 0 that
        // is (x + 4, y + 4). The result is exact for a block that passes IsDoubled and a plain
        // subsampling for others, as happens in coarse frames.
        int px = x + ((q & 1) * 2 + i % 2) * 2, py = y + ((q >> 1) * 2 + i / 2) * 2;
        Yuv c = ToYuv(&f.rgba[((size_t)py * f.width + px) * 4]);
        k.v[i] = c.y;
        u += c.u, v += c.v;
    }
    k.v[4] = (uint8_t)((u + 2) / 4);
    k.v[5] = (uint8_t)((v + 2) / 4);
    return k;
}

// Squared difference with each chroma error counted twice, since one chroma value covers four
// pixels. The largest result is 520,200, well under the 1 << 30 used as a starting bound by the
// searches.
int Distance(const CellKey &a, const uint8_t *b) {
    int d = 0;
    for (int i = 0; i < 6; i++) {
        int e = a.v[i] - b[i];
        d += (i < 4 ? 1 : 2) * e * e;
    }
    return d;
}

// Up to 256 representative cells: all when there are few, else a few rounds of k-means.
std::vector<CellKey> ChooseCells(const std::vector<CellKey> &cells) {
    std::map<CellKey, int> unique;
    for (const CellKey &c : cells) unique[c]++;
    std::vector<CellKey> centres;
    if (unique.size() <= 256) {
        for (auto &u : unique) centres.push_back(u.first);
        return centres;
    }
    std::vector<CellKey> distinct;
    for (auto &u : unique) distinct.push_back(u.first);
    // Starting centres are spread evenly over the sorted distinct cells. How often a cell occurs
    // plays no part, here or in the rounds below.
    for (int i = 0; i < 256; i++) centres.push_back(distinct[(size_t)i * distinct.size() / 256]);
    std::vector<CellKey> sample;
    // Large sets are thinned to fewer than 8192 cells, because every round compares each sampled
    // cell with all 256 centres. With 10,000 distinct cells the step is 2 and 5000 are used.
    size_t step = std::max<size_t>(1, distinct.size() / 4096);
    for (size_t i = 0; i < distinct.size(); i += step) sample.push_back(distinct[i]);
    for (int round = 0; round < 4; round++) {
        std::vector<long> sums((size_t)256 * 6, 0);
        std::vector<int> counts(256, 0);
        for (const CellKey &s : sample) {
            int best = 0, bestD = 1 << 30;
            for (int c = 0; c < 256; c++) {
                int d = Distance(s, centres[c].v);
                if (d < bestD) bestD = d, best = c;
            }
            counts[best]++;
            for (int i = 0; i < 6; i++) sums[(size_t)best * 6 + i] += s.v[i];
        }
        for (int c = 0; c < 256; c++) {
            // A centre that attracted no cell keeps its old value, which also avoids a division by
            // zero.
            if (!counts[c]) continue;
            for (int i = 0; i < 6; i++)
                centres[c].v[i] = (uint8_t)((sums[(size_t)c * 6 + i] + counts[c] / 2) / counts[c]);
        }
    }
    return centres;
}

// Maps a cell to its codebook index and remembers the answer, as the same cells are looked up
// repeatedly while ranking and coding. The centres must not change after the first lookup, or
// remembered indices go stale. On a tie the lowest index wins.
struct CellIndex {
    std::vector<CellKey> centres;
    std::map<CellKey, int> memo;
    int Nearest(const CellKey &k) {
        auto it = memo.find(k);
        if (it != memo.end()) return it->second;
        int best = 0, bestD = 1 << 30;
        for (size_t c = 0; c < centres.size(); c++) {
            int d = Distance(k, centres[c].v);
            if (d < bestD) bestD = d, best = (int)c;
        }
        memo[k] = best;
        return best;
    }
};

// Compares all four bytes of each pixel, alpha included. Both squares must lie wholly inside their
// frames; nothing is checked here.
bool SamePixels(const Frame &a, int ax, int ay, const Frame &b, int bx, int by, int size) {
    for (int row = 0; row < size; row++) {
        if (memcmp(&a.rgba[((size_t)(ay + row) * a.width + ax) * 4], &b.rgba[((size_t)(by + row) * b.width + bx) * 4],
                   (size_t)size * 4))
            return false;
    }
    return true;
}

// The block at (x, y) of size pixels in the 2x-upscaled form: every 2x2 group one colour.
bool IsDoubled(const Frame &f, int x, int y, int size) {
    for (int row = 0; row < size; row += 2) {
        for (int col = 0; col < size; col += 2) {
            const uint8_t *p = &f.rgba[((size_t)(y + row) * f.width + x + col) * 4];
            for (int i = 1; i < 4; i++) {
                if (memcmp(p, &f.rgba[((size_t)(y + row + i / 2) * f.width + x + col + i % 2) * 4], 4)) return false;
            }
        }
    }
    return true;
}

struct Block {
    int x, y, size;
};

// In an 8x8 block kSplit leads to four 4x4 decisions; kCells occurs only for a 4x4 block and means
// four separate 2x2 entries. Both are written as code 3, the others as codes 0 to 2.
enum Decision { kSkip, kMotion, kBook, kSplit, kCells };

// Keeps references to the frames and options, so both must outlive the encoder.
class FrameEncoder {
public:
    FrameEncoder(const std::vector<Frame> &frames, const EncodeOptions &o) : frames_(frames), o_(o) {}

    // A frame whose VQ chunk would not fit a chunk's 65,536 bytes is made again with one
    // 8x8 entry for every block that is not skipped or moved (coarser, one byte a block).
    void EncodeFrame(int n, Writer &w) {
        std::vector<std::vector<uint8_t>> chunks = EncodeFrameChunks(n, false);
        // The VQ chunk is always the last of the list, and 8 is its header. The second attempt
        // replaces the first entirely, codebook included.
        if (chunks.back().size() - 8 > 65536) chunks = EncodeFrameChunks(n, true);
        if (o_.groups) {
            w.Group(chunks);
        } else {
            for (const auto &c : chunks) w.Raw(c);
        }
    }

private:
    std::vector<std::vector<uint8_t>> EncodeFrameChunks(int n, bool coarse) {
        const Frame &f = frames_[n];
        // Frames four times as wide as high use motion steps of two pixels.
        step_ = f.width == 4 * f.height ? 2 : 1;
        // Pass 1: decisions, and the cells they need.
        struct Choice {
            Block b;
            Decision d;
            // Set only when d is kMotion; the sub arrays below matter only when d is kSplit.
            int motion;
            Decision sub[4];
            int subMotion[4];
        };
        std::vector<Choice> choices;
        std::vector<CellKey> cells;
        ForEachBlock(f.width, f.height, [&](Block b8, const Block *subs) {
            Choice c{b8, kSplit, 0, {}, {}};
            if (Skip(n, b8)) {
                c.d = kSkip;
            } else if (Motion(n, b8, &c.motion)) {
                c.d = kMotion;
            } else if (coarse || IsDoubled(f, b8.x, b8.y, 8)) {
                c.d = kBook;
                for (int q = 0; q < 4; q++) cells.push_back(HalvedCellOf(f, b8.x, b8.y, q));
            } else {
                for (int s = 0; s < 4; s++) {
                    const Block &b4 = subs[s];
                    if (Skip(n, b4)) {
                        c.sub[s] = kSkip;
                    } else if (Motion(n, b4, &c.subMotion[s])) {
                        c.sub[s] = kMotion;
                    } else {
                        // Alternate between a 4x4 entry and four 2x2 entries, so both are used.
                        c.sub[s] = ((b4.x / 4 + b4.y / 4) & 1) ? kBook : kCells;
                        // The cells are gathered for both kinds, because a kBook block falls back
                        // to single cells when its 4x4 entry finds no room in the codebook.
                        for (int q = 0; q < 4; q++) cells.push_back(CellOf(f, b4.x + (q & 1) * 2, b4.y + (q >> 1) * 2));
                    }
                }
            }
            choices.push_back(c);
        });

        // The codebook: cells, then the 4x4 entries the blocks need most.
        CellIndex index{ChooseCells(cells), {}};
        std::map<std::vector<uint8_t>, int> quadCount;
        auto quadOf = [&](const Choice &c, int s) {
            // The four codebook indices that make up a 4x4 entry: from the halved picture for an
            // 8x8 block, where s is ignored, otherwise from quarter s at full size.
            std::vector<uint8_t> q(4);
            for (int i = 0; i < 4; i++) {
                q[i] = (uint8_t)(c.d == kBook ? index.Nearest(HalvedCellOf(f, c.b.x, c.b.y, i))
                                              : index.Nearest(CellOf(f, SubBlock(c.b, s).x + (i & 1) * 2,
                                                                     SubBlock(c.b, s).y + (i >> 1) * 2)));
            }
            return q;
        };
        for (const Choice &c : choices) {
            if (c.d == kBook) quadCount[quadOf(c, 0)] += 1000;   // 8x8 entries first
            if (c.d == kSplit) {
                for (int s = 0; s < 4; s++) {
                    if (c.sub[s] == kBook) quadCount[quadOf(c, s)]++;
                }
            }
        }
        std::vector<std::pair<int, std::vector<uint8_t>>> ranked;
        // Counts are negated so that an ascending sort puts the most needed entries first; ties
        // fall back to the entry's bytes, which keeps the output repeatable.
        for (auto &q : quadCount) ranked.push_back({-q.second, q.first});
        std::sort(ranked.begin(), ranked.end());
        // The count has one byte in the argument, and 256 can be expressed only by the argument 0,
        // which stands for 256 of both kinds. With fewer cells the limit is therefore 255.
        size_t maxQuads = index.centres.size() == 256 ? 256 : 255;
        std::map<std::vector<uint8_t>, int> quadIndex;
        std::vector<Quad4> quads;
        for (size_t i = 0; i < ranked.size() && i < maxQuads; i++) {
            quadIndex[ranked[i].second] = (int)quads.size();
            Quad4 q;
            memcpy(q.cell, ranked[i].second.data(), 4);
            quads.push_back(q);
        }
        std::vector<Cell2> book;
        for (const CellKey &k : index.centres) {
            Cell2 c;
            memcpy(c.y, k.v, 4);
            c.u = k.v[4], c.v = k.v[5];
            book.push_back(c);
        }

        // The 4x4 entry closest to a block's four cells, for coarse frames.
        auto nearestQuad = [&](const std::vector<uint8_t> &q) {
            int best = 0;
            long bestD = -1;
            // Compares the entries by the cells they name, not by their indices, since
            // neighbouring indices need not look alike.
            for (size_t i = 0; i < quads.size(); i++) {
                long d = 0;
                for (int k = 0; k < 4; k++) d += Distance(index.centres[q[k]], index.centres[quads[i].cell[k]].v);
                if (bestD < 0 || d < bestD) bestD = d, best = (int)i;
            }
            return best;
        };

        // Pass 2: the codes.
        VqBuilder vq;
        // Each code's bytes follow it directly, and a split block writes its four quarters before
        // the next 8x8 block starts.
        for (const Choice &c : choices) {
            if (c.d == kSkip) {
                vq.Code(0);
            } else if (c.d == kMotion) {
                vq.Code(1);
                vq.Byte(c.motion);
            } else if (c.d == kBook && quadIndex.count(quadOf(c, 0))) {
                vq.Code(2);
                vq.Byte(quadIndex[quadOf(c, 0)]);
            } else if (c.d == kBook && coarse && !quads.empty()) {
                vq.Code(2);
                vq.Byte(nearestQuad(quadOf(c, 0)));
            } else {
                vq.Code(3);
                for (int s = 0; s < 4; s++) {
                    // An 8x8 block that got no entry is drawn here as four quarters of 2x2 cells,
                    // so it needs 16 index bytes in place of one.
                    Decision d = c.d == kBook ? kCells : c.sub[s];
                    Block b4 = SubBlock(c.b, s);
                    if (d == kSkip) {
                        vq.Code(0);
                    } else if (d == kMotion) {
                        vq.Code(1);
                        vq.Byte(c.subMotion[s]);
                    } else if (d == kBook && quadIndex.count(quadOf(c, s))) {
                        vq.Code(2);
                        vq.Byte(quadIndex[quadOf(c, s)]);
                    } else {
                        vq.Code(3);
                        for (int q = 0; q < 4; q++)
                            vq.Byte(index.Nearest(CellOf(f, b4.x + (q & 1) * 2, b4.y + (q >> 1) * 2)));
                    }
                }
            }
        }
        // An argument of 0 means 256 of each, so 256 cells go with at least one 4x4 entry.
        if (book.size() == 256 && quads.empty()) quads.push_back(Quad4{{0, 0, 0, 0}});
        int argument = -1;
        // Only the argument changes; the chunk still carries every entry.
        if (o_.shortFinalCodebook && n + 1 == (int)frames_.size() && !book.empty()) argument = 0x0100;   // one cell
        std::vector<uint8_t> frame = ChunkBytes(kVq, vq.Finish(),
                                                (uint16_t)(((o_.motionHigh & 0xff) << 8) | (o_.motionLow & 0xff)));
        std::vector<std::vector<uint8_t>> chunks;
        if (!book.empty()) chunks.push_back(BookBytes(book, quads, argument));   // nothing new: no codebook
        // The VQ chunk goes last: it refers to the codebook before it, and EncodeFrame measures
        // the last chunk.
        chunks.push_back(frame);
        return chunks;
    }

    static Block SubBlock(const Block &b8, int s) { return {b8.x + (s & 1) * 4, b8.y + (s >> 1) * 4, 4}; }

    std::vector<uint8_t> BookBytes(const std::vector<Cell2> &book, const std::vector<Quad4> &quads, int argument) {
        Writer scratch;
        // A new Writer already holds its signature header, so only the bytes added after it are
        // returned.
        size_t start = scratch.Bytes().size();
        scratch.Codebook(book, quads, argument);
        return std::vector<uint8_t>(scratch.Bytes().begin() + start, scratch.Bytes().end());
    }

    // The blocks of the format's block lists: macroblocks of 16, their 8x8 quarters and
    // those quarters' 4x4 quarters, in that order.
    template <class F>
    static void ForEachBlock(int w, int h, F visit) {
        // Only whole macroblocks are visited. Width and height must be multiples of 16 for every
        // pixel to be coded.
        for (int y = 0; y + 16 <= h; y += 16) {
            for (int x = 0; x + 16 <= w; x += 16) {
                for (int q = 0; q < 4; q++) {
                    Block b8{x + (q & 1) * 8, y + (q >> 1) * 8, 8};
                    Block subs[4];
                    for (int s = 0; s < 4; s++) subs[s] = SubBlock(b8, s);
                    visit(b8, subs);
                }
            }
        }
    }

    // Unchanged since the picture the decoder's destination image holds: two frames back
    // (for frame 1 the copy of frame 0; frame 0 starts from a cleared image).
    bool Skip(int n, const Block &b) {
        if (!o_.skip || n == 0) return false;
        const Frame &back = frames_[n >= 2 ? n - 2 : 0];
        return SamePixels(frames_[n], b.x, b.y, back, b.x, b.y, b.size);
    }

    // Moved within the motion window from the previous frame, the source wholly inside it.
    bool Motion(int n, const Block &b, int *code) {
        if (!o_.motion || n == 0) return false;
        const Frame &f = frames_[n], &prev = frames_[n - 1];
        auto tryCode = [&](int m) {
            // The high four bits of a code move the source across, the low four down. With
            // arguments 0 and step 1, a picture that moved 2 right and 1 down has its source at
            // (-2, -1), which is code 0xA9. Each offset then runs from +8 to -7.
            int dx = -(o_.motionHigh - 8 + (m >> 4)) * step_, dy = -(o_.motionLow - 8 + (m & 15)) * step_;
            int sx = b.x + dx, sy = b.y + dy;
            // Must come before the comparison, which would otherwise read outside the previous
            // frame.
            if (sx < 0 || sy < 0 || sx + b.size > f.width || sy + b.size > f.height) return false;
            return SamePixels(f, b.x, b.y, prev, sx, sy, b.size);
        };
        // The last code that matched is tried first, as neighbouring blocks often move together; a
        // hit saves searching up to 256 codes.
        if (tryCode(lastMotion_)) {
            *code = lastMotion_;
            return true;
        }
        // The first match wins, so in a flat area the code found need not be the shortest move.
        for (int m = 0; m < 256; m++) {
            if (tryCode(m)) {
                *code = lastMotion_ = m;
                return true;
            }
        }
        return false;
    }

    const std::vector<Frame> &frames_;
    const EncodeOptions &o_;
    int step_ = 1;
    int lastMotion_ = 0x88;   // no displacement with arguments 0
};

}   // namespace

std::vector<uint8_t> Encode(const std::vector<Frame> &frames, const EncodeOptions &options) {
    Writer w(options.fps);
    if (frames.empty()) {
        w.End();
        return w.Bytes();
    }
    w.Info(frames[0].width, frames[0].height);
    FrameEncoder encoder(frames, options);
    size_t channels = options.stereo ? 2 : 1;
    size_t audioFrames = options.audio.size() / channels;
    for (size_t n = 0; n < frames.size(); n++) {
        // Cuts the audio in proportion, so each piece starts where the one before ended and
        // nothing is lost to rounding: 100 samples over 3 frames give 0-33, 33-66 and 66-100. In
        // stereo the unit is a left and right pair.
        size_t from = audioFrames * n / frames.size(), to = audioFrames * (n + 1) / frames.size();
        // With less audio than frames some pieces are empty, and those frames get no audio chunk.
        if (to > from) {
            std::vector<int16_t> piece(options.audio.begin() + from * channels, options.audio.begin() + to * channels);
            if (options.stereo)
                w.Stereo(piece);
            else
                w.Mono(piece);
        }
        encoder.EncodeFrame((int)n, w);
    }
    w.End();
    return w.Bytes();
}

}   // namespace roq
