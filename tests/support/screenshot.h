// Screenshots as the renderer writes them (24-bit uncompressed TGA, bottom row first, blue
// green red), read for pixel checks:
//
//   Shot s = ReadShot(bytes);                          // width 0 when the file is not one
//   EXPECT_EQ(Differs(s, 0, 0, 640, 100, {0, 0, 255}), "");   // every pixel of the rectangle
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Rgb {
    int r, g, b;
};

struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;   // top row first
    const uint8_t *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

inline Shot ReadShot(const std::string &bytes) {
    Shot shot;
    const auto *b = (const uint8_t *)bytes.data();
    if (bytes.size() < 18 || b[2] != 2 || b[16] != 24) return shot;
    int w = b[12] | b[13] << 8, h = b[14] | b[15] << 8;
    if (bytes.size() < 18 + (size_t)w * h * 3) return shot;
    shot.width = w;
    shot.height = h;
    shot.rgb.resize((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t *src = &b[18 + ((size_t)(h - 1 - y) * w + x) * 3];
            uint8_t *dst = &shot.rgb[((size_t)y * w + x) * 3];
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    return shot;
}

// "(x,y) r g b" of the first pixel of the rectangle that is not the colour, or "".
inline std::string Differs(const Shot &s, int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t *p = s.at(x, y);
            if (p[0] != c.r || p[1] != c.g || p[2] != c.b)
                return "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(p[0]) + " " +
                       std::to_string(p[1]) + " " + std::to_string(p[2]);
        }
    return "";
}
