/*
 * Turns RGBA pixels into complete image files held in byte vectors. The TGA, BMP and PCX writers
 * lay out headers and pixels by hand, with multi-byte numbers low byte first, while the JPEG
 * writer drives libjpeg. PCX and 8-bit BMP first reduce the image to palette indexes, which throws
 * when there are too many colours. Images are kept top row first, so the TGA and BMP writers
 * reverse the rows unless top-down order is asked for. No state is kept between calls.
 */
#include "image_writer.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <stdexcept>

#include <jpeglib.h>

namespace imagewriter {

namespace {

void Put16(std::vector<uint8_t> &out, int v) {
    out.push_back((uint8_t)(v & 255));
    out.push_back((uint8_t)((v >> 8) & 255));
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)((v >> (8 * i)) & 255));
}

// Distinct colours (RGB) in order of first use, and each texel's index.
std::vector<uint32_t> Palette(const Image &image, std::vector<uint8_t> &indexes) {
    std::vector<uint32_t> colours;
    std::map<uint32_t, int> seen;
    indexes.resize((size_t)image.width * image.height);
    for (int i = 0; i < image.width * image.height; i++) {
        const uint8_t *p = &image.rgba[(size_t)i * 4];
        // Alpha is left out of the key, so texels that differ only in alpha share one palette
        // entry.
        uint32_t c = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
        auto it = seen.find(c);
        if (it == seen.end()) {
            // An index must fit in one byte, so the 257th distinct colour throws instead of
            // wrapping round to entry 0.
            if (colours.size() == 256) throw std::runtime_error("more than 256 colours for a palette");
            it = seen.emplace(c, (int)colours.size()).first;
            colours.push_back(c);
        }
        indexes[(size_t)i] = (uint8_t)it->second;
    }
    return colours;
}

}   // namespace

Image Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Image image(width, height);
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = r;
        image.rgba[i + 1] = g;
        image.rgba[i + 2] = b;
        image.rgba[i + 3] = a;
    }
    return image;
}

Image Gradient(int width, int height) {
    Image image(width, height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t *p = image.at(x, y);
            // A single column or row would divide by zero, so it gets 0. With a width of 3 the red
            // values are 0, 127 and 255.
            p[0] = (uint8_t)(width > 1 ? x * 255 / (width - 1) : 0);
            p[1] = (uint8_t)(height > 1 ? y * 255 / (height - 1) : 0);
            p[2] = (uint8_t)((x ^ y) & 255);
            p[3] = 255;
        }
    return image;
}

std::vector<uint8_t> WriteTga(const Image &image, const TgaOptions &o) {
    std::vector<uint8_t> out;
    out.push_back((uint8_t)o.identificationLength);
    out.push_back((uint8_t)o.colormapType);
    out.push_back((uint8_t)o.type);
    // Five bytes of colour map description and four of image origin, all zero. With the fields
    // around them they make up the 18-byte header.
    for (int i = 0; i < 9; i++) out.push_back(0);
    Put16(out, image.width);
    Put16(out, image.height);
    out.push_back((uint8_t)o.bits);
    // The low four bits give the number of alpha bits per pixel, 8 only for 32-bit files. Bit 0x20
    // must agree with the row order chosen below, or the picture is read upside down.
    out.push_back(o.topDown ? 0x20 | (o.bits == 32 ? 8 : 0) : (o.bits == 32 ? 8 : 0));
    for (int i = 0; i < o.identificationLength; i++) out.push_back((uint8_t)('a' + i % 26));

    // Grey files take the red channel alone, with no weighting of the three colours. The other
    // depths are stored blue, green, red, then alpha if there is room for it.
    auto pixel = [&](const uint8_t *p, std::vector<uint8_t> &dst) {
        if (o.bits == 8) {
            dst.push_back(p[0]);
            return;
        }
        dst.push_back(p[2]);
        dst.push_back(p[1]);
        dst.push_back(p[0]);
        if (o.bits == 32) dst.push_back(p[3]);
    };
    // Stored order: bottom row first, unless top-down.
    std::vector<const uint8_t *> texels;
    // Flattening the rows into one list of pointers settles the row order once for both encodings,
    // and is what lets a packet run on from one row into the next.
    for (int row = 0; row < image.height; row++) {
        int y = o.topDown ? row : image.height - 1 - row;
        for (int x = 0; x < image.width; x++) texels.push_back(image.at(x, y));
    }
    if (o.type != 10) {
        for (const uint8_t *p : texels) pixel(p, out);
        return out;
    }
    // Run-length: runs of equal texels, raw packets otherwise, across row ends.
    size_t bytes = (size_t)(o.bits / 8);
    // A packet header has seven bits for its length minus one, so 128 texels is the most it can
    // describe. A limit of 1 turns every texel into its own raw packet.
    int limit = o.runLength < 1 ? 1 : o.runLength > 128 ? 128 : o.runLength;
    size_t i = 0;
    while (i < texels.size()) {
        // Runs compare all four bytes of a texel, so a change of alpha ends a run even when alpha
        // is not written.
        size_t run = 1;
        while (i + run < texels.size() && run < (size_t)limit && !memcmp(texels[i], texels[i + run], 4)) run++;
        if (run > 1) {
            // The high bit marks a run packet: five equal texels give 0x84 followed by one pixel.
            out.push_back((uint8_t)(0x80 | (run - 1)));
            pixel(texels[i], out);
            i += run;
            continue;
        }
        // A raw packet stops just before a texel that equals its successor, leaving that pair to
        // start a run packet. For A B B the raw packet holds only A, and B B follows as a run. The
        // last texel has no successor and may always join.
        size_t raw = 1;
        while (i + raw < texels.size() && raw < (size_t)limit &&
               (i + raw + 1 >= texels.size() || memcmp(texels[i + raw], texels[i + raw + 1], 4)))
            raw++;
        out.push_back((uint8_t)(raw - 1));
        for (size_t k = 0; k < raw; k++) pixel(texels[i + k], out);
        i += raw;
    }
    (void)bytes;
    return out;
}

// The pixels are gathered first because the header in front of them states their size.
std::vector<uint8_t> WriteBmp(const Image &image, const BmpOptions &o) {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> indexes;
    std::vector<uint32_t> palette;
    if (o.bits == 8) palette = Palette(image, indexes);
    for (int row = 0; row < image.height; row++) {
        int y = o.topDown ? row : image.height - 1 - row;
        for (int x = 0; x < image.width; x++) {
            const uint8_t *p = image.at(x, y);
            switch (o.bits) {
            // The indexes lie in image order, top row first, so they are looked up by y and not by
            // the output row.
            case 8: pixels.push_back(indexes[(size_t)y * image.width + x]); break;
            // Five bits per channel with red highest and the top bit clear: pure red becomes
            // 0x7C00, stored as 00 7C.
            case 16: Put16(pixels, (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3)); break;
            case 24:
                pixels.push_back(p[2]);
                pixels.push_back(p[1]);
                pixels.push_back(p[0]);
                break;
            default:
                pixels.push_back(p[2]);
                pixels.push_back(p[1]);
                pixels.push_back(p[0]);
                pixels.push_back(p[3]);
                break;
            }
        }
    }
    // 14 bytes of file header and 40 of info header, plus 256 palette entries of four bytes at 8
    // bits, which puts the pixels at 1078.
    uint32_t headerBytes = 54 + (o.bits == 8 ? 1024 : 0);
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, headerBytes + (uint32_t)pixels.size());
    Put32(out, 0);
    Put32(out, headerBytes);
    Put32(out, 40);
    Put32(out, (uint32_t)image.width);
    // A negative height tells the reader that the top row comes first.
    Put32(out, (uint32_t)(o.topDown ? -image.height : image.height));
    Put16(out, 1);
    Put16(out, o.bits);
    Put32(out, 0);
    Put32(out, (uint32_t)pixels.size());
    Put32(out, 2835);
    Put32(out, 2835);
    // Counts only the colours in use, and is 0 at the other depths. The table below still has all
    // 256 entries, as the pixel offset assumes.
    Put32(out, (uint32_t)palette.size());
    Put32(out, 0);
    if (o.bits == 8) {
        for (int i = 0; i < 256; i++) {
            uint32_t c = i < (int)palette.size() ? palette[(size_t)i] : 0;
            out.push_back((uint8_t)(c >> 16));
            out.push_back((uint8_t)(c >> 8));
            out.push_back((uint8_t)c);
            out.push_back(0);
        }
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<uint8_t> WritePcx(const Image &image) {
    std::vector<uint8_t> indexes;
    std::vector<uint32_t> palette = Palette(image, indexes);
    std::vector<uint8_t> out(128, 0);
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    // The header stores the last column and row, not the size, so a width of 64 is written as 63.
    out[8] = (uint8_t)((image.width - 1) & 255);
    out[9] = (uint8_t)((image.width - 1) >> 8);
    out[10] = (uint8_t)((image.height - 1) & 255);
    out[11] = (uint8_t)((image.height - 1) >> 8);
    out[65] = 1;
    out[66] = (uint8_t)(image.width & 255);
    out[67] = (uint8_t)(image.width >> 8);
    for (int y = 0; y < image.height; y++) {
        const uint8_t *row = &indexes[(size_t)y * image.width];
        int x = 0;
        while (x < image.width) {
            int run = 1;
            while (x + run < image.width && run < 63 && row[x + run] == row[x]) run++;
            // Bytes with both top bits set are read as run counts, so an index of 192 or more
            // needs a count even when it stands alone: a single 200 becomes C1 C8. Three 5s become
            // C3 05, and a lone 5 stays 05. The count has six bits, hence the limit of 63, and
            // runs end with their row.
            if (run > 1 || (row[x] & 0xC0) == 0xC0) out.push_back((uint8_t)(0xC0 | run));
            out.push_back(row[x]);
            x += run;
        }
    }
    out.push_back(12);   // the palette marker before the last 768 bytes
    // Unused entries are filled with black, since readers find the palette by counting back from
    // the end of the file.
    for (int i = 0; i < 256; i++) {
        uint32_t c = i < (int)palette.size() ? palette[(size_t)i] : 0;
        out.push_back((uint8_t)c);
        out.push_back((uint8_t)(c >> 8));
        out.push_back((uint8_t)(c >> 16));
    }
    return out;
}

std::vector<uint8_t> WriteJpeg(const Image &image, const JpegOptions &o) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // libjpeg's standard error handler ends the process on a fatal error, so failures do not come
    // back to the caller as exceptions.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes libjpeg allocate and grow the memory itself. The caller
    // then owns it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = (JDIMENSION)image.width;
    cinfo.image_height = (JDIMENSION)image.height;
    cinfo.input_components = o.greyscale ? 1 : 3;
    cinfo.in_color_space = o.greyscale ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. Quality and progression
    // come afterwards because this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    if (o.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row((size_t)image.width * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = (int)cinfo.next_scanline;
        for (int x = 0; x < image.width; x++) {
            const uint8_t *p = image.at(x, y);
            if (o.greyscale) {
                row[(size_t)x] = p[0];
            } else {
                row[(size_t)x * 3] = p[0];
                row[(size_t)x * 3 + 1] = p[1];
                row[(size_t)x * 3 + 2] = p[2];
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Finishing flushes the last data and sets the final buffer and size, so the copy must come
    // after it. Destroying the compressor does not release the buffer, which is freed separately.
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return out;
}

std::string AsString(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

}   // namespace imagewriter
