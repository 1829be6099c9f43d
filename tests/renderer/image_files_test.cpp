// The image file readers and the JPEG writer, over files the image writer makes: each
// format and orientation, the refusals, and damaged files, which give no pixels and a
// warning instead of reading or writing outside their buffers.
#include "renderer_harness.h"

#include <string.h>

// Each test here builds a file's bytes in memory, sometimes alters chosen header bytes or cuts the
// end off, writes it to the game directory and loads it by name through R_LoadImageByExtension.
// The result lands in a Loaded, which is compared with the source image or with the expected
// failure. Failures take two forms that the tests keep apart: an unsupported kind of file raises
// an error whose text is kept as the refusal, while a damaged one returns null pixels and only
// prints. The last test goes the other way, from pixels through WriteJPEG and back.
void Com_ResetErrorState(void);   // the core's own

namespace {

using imagewriter::Image;

class ImageFiles : public RendererTest {
protected:
    // Binding and registering the cvars is all that these tests do first; none of them starts the
    // renderer.
    void SetUp() override {
        RendererTest::SetUp();
        Bind();
        R_RegisterCvarsAndCommands();
    }

    // Owns the pixels the reader returned and frees them when it goes out of scope, so a loop case
    // needs no cleanup. It is passed by reference, since a copy would free the same pixels twice.
    // The sizes start at -1 so that a reader that sets them to 0 can be told from one that left
    // them alone.
    struct Loaded {
        byte *pixels = nullptr;
        int width = -1, height = -1;
        std::string refusal;
        ~Loaded() { R_FreeImagePixels(pixels); }
        // Rows are packed with four bytes a texel: in an image 13 wide, (2, 1) is at byte (1 * 13
        // + 2) * 4 = 60.
        const byte *at(int x, int y) const { return pixels + (y * width + x) * 4; }
    };

    // The file's pixels as the reader of its extension gives them.
    void Load(const std::string &name, Loaded &out) {
        // A reader refuses a file by raising an error, which would otherwise end the test.
        // Catching it here leaves refusal empty for success and also for failures that only print.
        CoreTest_Result r = CoreTest_Catch(
            [&] { R_LoadImageByExtension(name.c_str(), &out.pixels, &out.width, &out.height); });
        if (r.raised) out.refusal = r.message;
        Com_ResetErrorState();   // refusals in a row are not an error storm
    }

    static void ExpectSame(const Loaded &got, const Image &want) {
        // A failed ASSERT leaves only this helper, not the calling test. The size checks come
        // before the memcmp because its length is taken from the wanted image.
        ASSERT_NE(got.pixels, nullptr);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_EQ(memcmp(got.pixels, want.rgba.data(), want.rgba.size()), 0);
    }

    // An image with alpha that differs everywhere: texel (x, y) is (x * 7, y * 13, x + y, 255 - x).
    static Image Pattern(int width, int height, bool alpha = true) {
        // Values wrap at 256: at x = 37 the red is 259 - 256 = 3. Pass alpha as false for formats
        // that store none, because their readers give 255.
        Image image(width, height);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                uint8_t *p = image.at(x, y);
                p[0] = (uint8_t)(x * 7);
                p[1] = (uint8_t)(y * 13);
                p[2] = (uint8_t)(x + y);
                p[3] = alpha ? (uint8_t)(255 - x) : 255;
            }
        return image;
    }
};

// The options are positional: type, bits, top-down, identification length, colour map, longest
// packet. A packet holds at most 128 texels, more than the 13 * 7 = 91 of this image, so the rle24
// case is not bound to rows either.
TEST_F(ImageFiles, TgaOfEachTypeAndOrientationReadsBack) {
    struct Case {
        const char *name;
        imagewriter::TgaOptions options;
        bool alpha;
    } cases[] = {
        {"true32.tga", {2, 32}, true},
        {"true24.tga", {2, 24}, false},
        {"rle32.tga", {10, 32, false, 0, 0, 5}, true},   // short packets, crossing rows
        {"rle24.tga", {10, 24, false, 0, 0, 128}, false},
        {"withid.tga", {2, 24, false, 17}, false},   // the identification field is skipped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = Pattern(13, 7, c.alpha);   // odd sizes, not powers of two
        WriteGameFile(c.name, imagewriter::WriteTga(image, c.options));
        Loaded got;
        Load(c.name, got);
        ExpectSame(got, image);
    }

    // Greyscale: opaque grey texels.
    Image grey = imagewriter::Gradient(9, 5);
    WriteGameFile("grey.tga", imagewriter::WriteTga(grey, {3, 8}));
    Loaded got;
    Load("grey.tga", got);
    ASSERT_NE(got.pixels, nullptr);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 9; x++) {
            // Only the source's red is compared; green and blue are held to the red that was read,
            // which is what makes the texel grey.
            const byte *p = got.at(x, y);
            EXPECT_EQ(p[0], grey.at(x, y)[0]);
            EXPECT_EQ(p[1], p[0]);
            EXPECT_EQ(p[2], p[0]);
            EXPECT_EQ(p[3], 255);
        }
}

// The header gives type 10, 3 x 2 texels and 24 bits. In 0x85 the high bit marks a run and the low
// seven bits hold the count less one, so 5 + 1 = 6 texels. The colour 9, 8, 7 is stored blue
// first, hence red 7 and blue 9.
TEST_F(ImageFiles, RunLengthPacketsRunOnIntoTheRowAbove) {
    // 3 x 2 of one colour, stored as one run of six: it fills the bottom row, then the top.
    std::vector<uint8_t> file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0, 0x85, 9, 8, 7};
    WriteGameFile("run.tga", file);
    Loaded got;
    Load("run.tga", got);
    ASSERT_NE(got.pixels, nullptr);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(got.pixels[i * 4 + 0], 7);
        EXPECT_EQ(got.pixels[i * 4 + 2], 9);
    }
}

// The reader warns about the top-down bit but places rows as if it were clear, so row 0 of the
// result is row 2 of the source. The compared 16 bytes are one row of 4 texels.
TEST_F(ImageFiles, ATopDownTgaIsStillReadBottomUpWithAWarning) {
    Image image = Pattern(4, 3);
    WriteGameFile("topdown.tga", imagewriter::WriteTga(image, {2, 32, true}));   // attributes 0x28
    Loaded got;
    Load("topdown.tga", got);
    ASSERT_NE(got.pixels, nullptr);
    // the rows come out in stored order: upside down
    EXPECT_EQ(memcmp(got.at(0, 0), image.at(0, 2), 16), 0);
    EXPECT_EQ(memcmp(got.at(0, 2), image.at(0, 0), 16), 0);
    EXPECT_EQ(PrintLevel("WARNING: 'topdown.tga' TGA file header declares top-down image, ignoring\n"), PRINT_WARNING);
}

TEST_F(ImageFiles, UnsupportedTgaKindsAreRefused) {
    Image image = Pattern(4, 4);
    struct Case {
        imagewriter::TgaOptions options;
        // Null means that the file must load.
        const char *refusal;
    } cases[] = {
        {{1, 24}, "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n"},
        {{2, 24, false, 0, 1}, "LoadTGA: colormaps not supported\n"},
        {{2, 8}, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n"},
        {{10, 8}, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n"},
        {{3, 24}, nullptr},   // a greyscale type may have colour pixels
        {{3, 32}, nullptr},
    };
    for (const Case &c : cases) {
        // Type and depth in one number: type 10 at 8 bits traces as 1008.
        SCOPED_TRACE(c.options.type * 100 + c.options.bits);
        WriteGameFile("kind.tga", imagewriter::WriteTga(image, c.options));
        Loaded got;
        Load("kind.tga", got);
        if (c.refusal) {
            EXPECT_EQ(got.refusal, c.refusal);
            EXPECT_EQ(got.pixels, nullptr);
        } else {
            EXPECT_EQ(got.refusal, "");
            EXPECT_NE(got.pixels, nullptr);
        }
    }
    // a greyscale TGA of 16-bit pixels
    std::vector<uint8_t> file = imagewriter::WriteTga(image, {3, 8});
    // Byte 16 of the header is the pixel size. The greyscale type is not held to the 24 or 32 bit
    // rule that refuses {2, 8}, so this depth is turned down by a different message.
    file[16] = 16;
    WriteGameFile("grey16.tga", file);
    Loaded got;
    Load("grey16.tga", got);
    EXPECT_EQ(got.refusal, "LoadTGA: illegal pixel_size '16' in file 'grey16.tga'\n");
}

TEST_F(ImageFiles, BmpOfEachDepthReadsBack) {
    Image image = Pattern(6, 5, false);   // rows of 8 bits are 6 bytes: no padding, as stored
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        WriteGameFile("depth.bmp", imagewriter::WriteBmp(image, {bits}));
        Loaded got;
        Load("depth.bmp", got);
        ExpectSame(got, image);
    }
    // 8 bits through the palette; the height's sign does not change the row order
    Image few = imagewriter::Solid(4, 4, 10, 20, 30);
    // One odd texel in the top right corner makes any flip of rows or columns show.
    memcpy(few.at(3, 0), "\xff\x00\x80\xff", 4);
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown);
        std::vector<uint8_t> file = imagewriter::WriteBmp(few, {8, false});
        if (topDown) {
            // Bytes 22 to 25 hold the height. Only its sign changes, not the stored rows, and the
            // same picture is expected both times.
            int32_t height = -4;
            memcpy(&file[22], &height, 4);
        }
        WriteGameFile("pal.bmp", file);
        Loaded got;
        Load("pal.bmp", got);
        ExpectSame(got, few);
    }
    // 16 bits: five bits per channel
    std::vector<uint8_t> file = imagewriter::WriteBmp(imagewriter::Solid(2, 2, 0, 0, 0), {16});
    // Each pixel is 0x7FFF, all fifteen colour bits set. Five bits give at most 31, and 31 * 8 =
    // 248 = 0xF8, so full white reads back as 248 rather than 255. The pixels begin at 54, after
    // the 14 and 40 byte headers.
    for (int i = 0; i < 4; i++) file[54 + i * 2] = 0xFF, file[55 + i * 2] = 0x7F;
    WriteGameFile("sixteen.bmp", file);
    Loaded got;
    Load("sixteen.bmp", got);
    ASSERT_NE(got.pixels, nullptr);
    EXPECT_EQ(memcmp(got.at(1, 1), "\xf8\xf8\xf8\xff", 4), 0);
}

TEST_F(ImageFiles, BmpFilesAreCheckedAgainstTheirHeaders) {
    // The file is 54 + 4 * 4 * 3 = 102 bytes, the number in the size message. Each case spoils one
    // header byte of its own copy, so only one check can object.
    std::vector<uint8_t> good = imagewriter::WriteBmp(Pattern(4, 4, false), {24});
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        const char *refusal;
    } cases[] = {
        {"signature", good, "LoadBMP: only Windows-style BMP files supported (case.bmp)\n"},
        {"size one off", good, "LoadBMP: header size does not match file size (103 vs. 102) (case.bmp)\n"},
        {"compressed", good, "LoadBMP: only uncompressed BMP files supported (case.bmp)\n"},
        {"4 bits", good, "LoadBMP: monochrome and 4-bit BMP files not supported (case.bmp)\n"},
        {"12 bits", good, "LoadBMP: illegal pixel_size '12' in file 'case.bmp'\n"},
    };
    // Byte 1 is the second signature letter, 2 the low byte of the file size, 30 the compression
    // and 28 the bits per pixel.
    cases[0].file[1] = 'X';
    cases[1].file[2] = (uint8_t)(cases[1].file[2] + 1);
    cases[2].file[30] = 1;
    cases[3].file[28] = 4;
    cases[4].file[28] = 12;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteGameFile("case.bmp", c.file);
        Loaded got;
        Load("case.bmp", got);
        EXPECT_EQ(got.refusal, c.refusal);
        EXPECT_EQ(got.pixels, nullptr);
    }
}

TEST_F(ImageFiles, PcxReadsThroughItsPalette) {
    // A PCX run counts to 63 at most, so the 66 equal texels need more than one packet.
    Image image = Pattern(70, 3, false);   // runs across its rows, more than 63 alike in a row
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 70; x++) memcpy(image.at(x, y), x < 66 ? "\x20\x40\x60\xff" : "\xc0\xc1\xc2\xff", 4);
    WriteGameFile("pic.pcx", imagewriter::WritePcx(image));
    Loaded got;
    Load("pic.pcx", got);
    ExpectSame(got, image);
}

TEST_F(ImageFiles, BadPcxFilesGiveNoPixels) {
    std::vector<uint8_t> good = imagewriter::WritePcx(imagewriter::Solid(8, 2, 1, 2, 3));
    std::vector<uint8_t> wide = good;
    // The header holds the last column, low byte first: 0x0400 is 1024, which makes the width
    // 1025, one past the limit.
    wide[8] = 0x00;
    wide[9] = 0x04;   // xmax 1024
    WriteGameFile("wide.pcx", wide);
    Loaded got;
    Load("wide.pcx", got);
    EXPECT_EQ(got.pixels, nullptr);
    EXPECT_EQ(PrintLevel("Bad pcx file wide.pcx (1025 x 2) (1024 x 1)\n"), PRINT_ALL);

    // shorter than its header and palette
    WriteGameFile("cut.pcx", std::vector<uint8_t>(good.begin(), good.begin() + 200));
    Loaded cut;
    // 200 bytes is less than the 128 of the header and 768 of the palette together.
    Load("cut.pcx", cut);
    EXPECT_EQ(cut.pixels, nullptr);
    EXPECT_EQ(PrintLevel("WARNING: LoadPCX: 'cut.pcx' is damaged"), PRINT_WARNING);

    // rows that read past the end of the file
    Set("developer", "1");
    std::vector<uint8_t> over = good;
    over[9] = 0;
    over[8] = 0xFF;   // 256 wide; the data holds 8
    over[10] = 3;     // 4 rows
    // 900 bytes is just enough for header and palette, so the length check that stops cut.pcx
    // passes. Decoding then wants 256 * 4 = 1024 texels from a few bytes and runs out.
    std::vector<uint8_t> trimmed(over.begin(), over.begin() + 128 + 768 + 4);
    WriteGameFile("over.pcx", trimmed);
    Loaded overran;
    Load("over.pcx", overran);
    EXPECT_EQ(overran.pixels, nullptr);
    EXPECT_EQ(PrintLevel("PCX file over.pcx was malformed"), PRINT_DEVELOPER);
}

TEST_F(ImageFiles, JpegColourAndGreyscaleComeOutOpaqueRgba) {
    Image smooth = imagewriter::Gradient(40, 24);
    WriteGameFile("colour.jpg", imagewriter::WriteJpeg(smooth, {95}));
    Loaded colour;
    Load("colour.jpg", colour);
    ASSERT_NE(colour.pixels, nullptr);
    ASSERT_EQ(colour.width, 40);
    ASSERT_EQ(colour.height, 24);
    // JPEG loses detail, so colours are sampled with a tolerance, while the alpha must be exactly
    // 255.
    for (int y = 2; y < 22; y += 5)
        for (int x = 2; x < 38; x += 7) {
            EXPECT_NEAR(colour.at(x, y)[0], smooth.at(x, y)[0], 12);
            EXPECT_NEAR(colour.at(x, y)[1], smooth.at(x, y)[1], 12);
            EXPECT_EQ(colour.at(x, y)[3], 255);
        }

    Image grey = imagewriter::Solid(16, 8, 90, 90, 90);
    WriteGameFile("grey.jpg", imagewriter::WriteJpeg(grey, {90, true}));
    Loaded g;
    Load("grey.jpg", g);
    ASSERT_NE(g.pixels, nullptr);
    EXPECT_NEAR(g.at(5, 5)[0], 90, 2);
    EXPECT_EQ(g.at(5, 5)[1], g.at(5, 5)[0]);
    EXPECT_EQ(g.at(5, 5)[2], g.at(5, 5)[0]);
    EXPECT_EQ(g.at(5, 5)[3], 255);
}

// The figures come to three bytes a pixel: 1024 * 1024 * 3 = 3145728, and twice that for the
// larger image.
TEST_F(ImageFiles, AProgressiveJpegMayNotHoldMoreThanItsShareOfMemory) {
    // Progressive streams keep all their coefficients: 1024 x 1024 needs three megabytes,
    // 2048 x 1024 six and is refused, where a baseline stream of that size is not.
    WriteGameFile("small.jpg", imagewriter::WriteJpeg(imagewriter::Gradient(1024, 1024), {90, false, true}));
    WriteGameFile("large.jpg", imagewriter::WriteJpeg(imagewriter::Gradient(2048, 1024), {90, false, true}));
    WriteGameFile("baseline.jpg", imagewriter::WriteJpeg(imagewriter::Gradient(2048, 1024), {90}));
    Loaded small, large, baseline;
    Load("small.jpg", small);
    EXPECT_NE(small.pixels, nullptr);
    // Cleared so that the warning looked for below can only come from large.jpg.
    rt_prints.clear();
    Load("large.jpg", large);
    EXPECT_EQ(large.pixels, nullptr);
    EXPECT_EQ(large.refusal, "");
    EXPECT_EQ(PrintLevel("WARNING: LoadJPG: "), PRINT_WARNING) << AllPrints();
    Load("baseline.jpg", baseline);
    EXPECT_NE(baseline.pixels, nullptr);
    EXPECT_EQ(baseline.width, 2048);
}

TEST_F(ImageFiles, DamagedFilesGiveNoPixelsAndAWarning) {
    Image image = Pattern(16, 16);
    std::vector<uint8_t> tga = imagewriter::WriteTga(image, {2, 32});
    std::vector<uint8_t> rle = imagewriter::WriteTga(image, {10, 32});
    std::vector<uint8_t> bmp = imagewriter::WriteBmp(image, {32});
    std::vector<uint8_t> jpg = imagewriter::WriteJpeg(image);
    // These helpers take the file by value, so each case damages a copy and the originals stay
    // whole for the next.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    auto set16 = [](std::vector<uint8_t> v, size_t at, int value) {
        v[at] = (uint8_t)value;
        v[at + 1] = (uint8_t)(value >> 8);
        return v;
    };
    auto bmpSize = [](std::vector<uint8_t> v, int32_t width, int32_t height) {
        memcpy(&v[18], &width, 4);
        memcpy(&v[22], &height, 4);
        return v;
    };
    // Makes the header's size agree with the cut file again. Without it pixels.bmp would be
    // refused for the mismatch and never reach the missing pixels.
    auto bmpLength = [](std::vector<uint8_t> v) {
        uint32_t n = (uint32_t)v.size();
        memcpy(&v[2], &n, 4);
        return v;
    };
    std::vector<uint8_t> jpgHoles = jpg;
    // 0xFF introduces a marker in a JPEG stream, so the data is broken at every 37th byte from 400
    // on, while the headers before that and the last ten bytes are kept.
    for (size_t i = 400; i < jpgHoles.size() - 10; i += 37) jpgHoles[i] = 0xFF;
    // The huge sizes overflow 32-bit arithmetic: 60000 * 60000 * 4 is 14.4 billion bytes.
    // INT32_MIN has no positive counterpart, so negating it cannot give a row count.
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"header.tga", cut(tga, 10)},
        {"pixels.tga", cut(tga, 18 + 16 * 16 * 4 - 1)},
        {"runs.tga", cut(rle, rle.size() / 2)},
        {"huge.tga", set16(set16(tga, 12, 60000), 14, 60000)},
        {"empty.tga", set16(tga, 12, 0)},
        {"id.tga",
         [&] {
             std::vector<uint8_t> v = cut(tga, 30);
             // An identification field of 200 bytes would end at 218, far past the 30 bytes that
             // are left.
             v[0] = 200;
             return v;
         }()},
        {"header.bmp", cut(bmp, 40)},
        {"pixels.bmp", bmpLength(cut(bmp, 54 + 16 * 16 * 4 - 3))},
        {"negative.bmp", bmpSize(bmp, -16, 16)},
        {"huge.bmp", bmpSize(bmp, 100000, 100000)},
        {"lowest.bmp", bmpSize(bmp, 16, INT32_MIN)},
        {"cut.jpg", cut(jpg, jpg.size() / 3)},
        {"header.jpg", cut(jpg, 20)},
        {"holes.jpg", jpgHoles},
        {"noise.jpg", std::vector<uint8_t>(300, 0x5A)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A warning left from the previous case would otherwise satisfy this one.
        rt_prints.clear();
        WriteGameFile(c.name, c.file);
        Loaded got;
        Load(c.name, got);
        EXPECT_EQ(got.refusal, "");
        if (got.pixels) {
            // a JPEG stream may be damaged in ways that still decode; its size is its own
            EXPECT_EQ(std::string(c.name).find(".jpg") != std::string::npos, true);
            EXPECT_EQ(got.width, 16);
        } else {
            EXPECT_EQ(PrintLevel("WARNING: Load"), PRINT_WARNING) << AllPrints();
        }
    }
}

TEST_F(ImageFiles, TheExtensionChoosesTheReaderAndATgaFallsBackToItsJpeg) {
    Image image = Pattern(8, 8, false);
    WriteGameFile("upper.TGA", imagewriter::WriteTga(image, {2, 24}));
    Loaded upper;
    Load("upper.TGA", upper);
    ExpectSame(upper, image);

    WriteGameFile("twin.jpg", imagewriter::WriteJpeg(imagewriter::Solid(8, 8, 200, 10, 10), {95}));
    Loaded twin;
    // No twin.tga is written; the red of about 200 can only come from twin.jpg.
    Load("twin.tga", twin);
    ASSERT_NE(twin.pixels, nullptr);
    EXPECT_NEAR(twin.pixels[0], 200, 4);

    // Too short, without a dot, empty, and an extension with no reader: no pixels, and a width set
    // to 0 rather than left at -1.
    for (const char *name : {"a.tg", "abcd", "", "file.png"}) {
        SCOPED_TRACE(name);
        Loaded none;
        Load(name, none);
        EXPECT_EQ(none.pixels, nullptr);
        EXPECT_EQ(none.width, 0);
    }
}

TEST_F(ImageFiles, WrittenJpegReadsBackTopRowFirst) {
    // The writer takes rows bottom first, as GL reads a frame.
    Image image = imagewriter::Solid(32, 16, 250, 250, 250);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 32; x++) memcpy(image.at(x, y), "\x10\x10\xf0\xff", 4);   // the first rows: blue
    // Rows 0 to 7 are handed over first and so become the lower half of the picture, rows 8 to 15.
    // The checks at rows 12 and 2 stay clear of the boundary, where JPEG could blur the two
    // colours.
    WriteJPEG("out/shot.jpg", 95, 32, 16, image.rgba.data());
    Loaded got;
    Load("out/shot.jpg", got);
    ASSERT_NE(got.pixels, nullptr);
    ASSERT_EQ(got.width, 32);
    EXPECT_NEAR(got.at(10, 12)[2], 240, 8);   // the bottom of the picture
    EXPECT_NEAR(got.at(10, 12)[0], 16, 8);
    EXPECT_NEAR(got.at(10, 2)[0], 250, 8);
}

}   // namespace
