// Writes RoQ cinematics for tests, tools and benchmarks: the signature header, info,
// codebook, VQ, audio and group chunks, and an encoder that turns RGBA frames (solid
// colours, gradients, motion) into a playable file using every VQ code.
//
//   roq::Writer w;                          // signature header, 30 frames a second
//   w.Info(64, 48);                         // the first chunk: 8 bytes, as players expect
//   w.Codebook(cells, quads);               // 2x2 entries (Y0..Y3, U, V), 4x4 entries
//   roq::VqBuilder vq;                      // codes in block-list order, with their bytes
//   vq.Code(2); vq.Byte(7); ...
//   w.Vq(vq.Finish(), 0, 0);                // motion arguments: high and low signed bytes
//   w.End();                                // a last chunk, read but never handled
//   std::vector<uint8_t> file = w.Bytes();
//
//   std::vector<uint8_t> movie = roq::Encode(frames, options);   // the whole file
//
// Chunk header: u16 type, u24 size, one unused byte, u16 argument (little-endian).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace roq {

enum ChunkType : uint16_t {
    kSignature = 0x1084,
    kInfo = 0x1001,
    kCodebook = 0x1002,
    kVq = 0x1011,
    kIgnored = 0x1012,
    kEmpty = 0x1013,
    kAudioMono = 0x1020,
    kAudioStereo = 0x1021,
    kGroup = 0x1030,
};

// A 2x2 codebook entry as stored: four lumas (top left, top right, bottom left, bottom
// right) and one colour pair (U drives blue, V drives red).
struct Cell2 {
    uint8_t y[4];
    uint8_t u, v;
};

// A 4x4 codebook entry: the 2x2 entries of its four quarters.
struct Quad4 {
    uint8_t cell[4];
};

// One chunk with its 8-byte header.
std::vector<uint8_t> ChunkBytes(uint16_t type, const std::vector<uint8_t> &data, uint16_t argument);

class Writer {
public:
    explicit Writer(int fps = 30);
    void Chunk(uint16_t type, const std::vector<uint8_t> &data, uint16_t argument);
    void Raw(const std::vector<uint8_t> &bytes);   // bytes appended as they are
    void Info(int width, int height);
    // The argument is made from the counts (0 for 256 of each) unless one is given.
    void Codebook(const std::vector<Cell2> &cells, const std::vector<Quad4> &quads, int argument = -1);
    void Vq(const std::vector<uint8_t> &data, int high, int low);
    // DPCM from 16-bit samples; the first value is the chunk's argument.
    void Mono(const std::vector<int16_t> &samples);
    void Stereo(const std::vector<int16_t> &interleaved);
    // A group chunk holding the given chunks (built with ChunkBytes); its argument is
    // their count unless one is given.
    void Group(const std::vector<std::vector<uint8_t>> &chunks, int argument = -1);
    void End();
    const std::vector<uint8_t> &Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The codes of one VQ frame, packed eight to a little-endian word from the top bits down,
// with each code's argument bytes after the word that holds it, as a decoder reads them.
class VqBuilder {
public:
    void Code(int code);
    void Byte(int value);
    std::vector<uint8_t> Finish() const { return out_; }

private:
    std::vector<uint8_t> out_;
    size_t wordAt_ = 0;
    int codesInWord_ = 8;
};

// DPCM bytes for a run of samples starting from a predictor value; also returns the
// samples a decoder reconstructs.
std::vector<uint8_t> DpcmEncode(int16_t predictor, const int16_t *samples, size_t count, size_t stride,
                                std::vector<int16_t> *decoded = nullptr);

struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;   // 4 bytes a pixel, rows top down
};

Frame SolidFrame(int width, int height, uint8_t r, uint8_t g, uint8_t b);
Frame GradientFrame(int width, int height);
// A square of size pixels in colour on a gradient, its top left at (x, y).
Frame MovingSquareFrame(int width, int height, int x, int y, int size, uint8_t r, uint8_t g, uint8_t b);
// A repeating colour pattern moved right by dx and down by dy, with a white square of
// size pixels at (squareX, squareY) over it.
Frame ScrollingFrame(int width, int height, int dx, int dy, int squareX, int squareY, int size);

struct EncodeOptions {
    int fps = 30;
    bool skip = true;      // code 0 where a block is unchanged since two frames back
    bool motion = true;    // code 1 where a block moved from the previous frame
    bool groups = false;   // codebook and frame in one group chunk
    int motionHigh = 0;    // the motion arguments of every frame
    int motionLow = 0;
    std::vector<int16_t> audio;        // 22050 Hz samples, spread over the frames
    bool stereo = false;               // audio interleaved left, right
    bool shortFinalCodebook = false;   // a codebook argument naming fewer entries
};

// The whole file: info, then per frame (audio,) codebook and VQ chunk, then End().
std::vector<uint8_t> Encode(const std::vector<Frame> &frames, const EncodeOptions &options = {});

}   // namespace roq
