// Writes the image files the renderer reads (TGA of each type and orientation, BMP of
// each depth, run-length PCX with its palette, JPEG through libjpeg) from RGBA pixels, for
// tests, benchmarks and fuzz seeds. Options reach the corners of each format, and the
// bytes come back as they are, so callers can damage them too.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace imagewriter {

// Pixels row after row, top row first, 4 bytes per texel: R, G, B, A.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba((size_t)w * h * 4) {}
    uint8_t *at(int x, int y) { return &rgba[((size_t)y * width + x) * 4]; }
    const uint8_t *at(int x, int y) const { return &rgba[((size_t)y * width + x) * 4]; }
};

// One colour everywhere.
Image Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
// Each texel a different colour: r = x * 255 / (w - 1), g = y * 255 / (h - 1), b = (x ^ y) & 255.
Image Gradient(int width, int height);

struct TgaOptions {
    int type = 2;           // 2 true colour, 3 greyscale, 10 run-length true colour
    int bits = 32;          // 8 (grey), 24 or 32
    bool topDown = false;   // attribute bit 0x20 and rows stored top row first
    int identificationLength = 0;
    int colormapType = 0;
    int runLength = 128;   // type 10: longest packet (1 to 128); packets may cross rows
};
std::vector<uint8_t> WriteTga(const Image &image, const TgaOptions &options = {});

struct BmpOptions {
    int bits = 24;          // 8 (palette of the distinct colours, at most 256), 16, 24 or 32
    bool topDown = false;   // negative height
};
std::vector<uint8_t> WriteBmp(const Image &image, const BmpOptions &options = {});

// 8-bit run-length PCX; the palette holds the image's distinct colours (at most 256).
std::vector<uint8_t> WritePcx(const Image &image);

struct JpegOptions {
    int quality = 90;
    bool greyscale = false;
    bool progressive = false;
};
std::vector<uint8_t> WriteJpeg(const Image &image, const JpegOptions &options = {});

std::string AsString(const std::vector<uint8_t> &bytes);

}   // namespace imagewriter
