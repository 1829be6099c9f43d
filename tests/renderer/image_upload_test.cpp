// The image registry and the upload path on the stand-in driver, which keeps every level
// it is given: sizes, internal formats, mip levels, colour tables, filters, lookup and
// the built-in images.
#include "renderer_harness.h"

#include <functional>
#include <math.h>
#include <string.h>

void Com_ResetErrorState(void);   // the core's own

namespace {

using imagewriter::Image;

class ImageUpload : public RendererTest {
protected:
    // The order matters: the driver has to be chosen before Start brings the renderer up on it,
    // and Start is what makes the built-in images that several tests use.
    void SetUp() override {
        RendererTest::SetUp();
        UseFakeDriver();
        Bind();
        Start();
    }
    struct Level {
        int width = 0, height = 0, format = 0;
        bool present = false;
    };
    // Asks the driver, not the image record, so a test can compare what was really uploaded with
    // what the record claims. A level that was not uploaded comes back with present false, which
    // the loops below use to find the end of a mip chain.
    Level LevelOf(const render_image_t *image, int level) {
        Level l;
        l.present = FakeGL()->Texture((unsigned)image->textureNumber, level, &l.width, &l.height, &l.format);
        return l;
    }
    const uint8_t *PixelsOf(const render_image_t *image, int level) {
        return FakeGL()->TexturePixels((unsigned)image->textureNumber, level);
    }
    // The wrap mode is fixed at GL_REPEAT here; tests that vary it go through R_FindImageFile
    // instead.
    render_image_t *Create(const char *name, const Image &image, int mipmap, int picmip) {
        return R_CreateImage(name, image.rgba.data(), image.width, image.height, mipmap, picmip, GL_REPEAT);
    }
    // Clears the core's error state after every body, raised or not, so one test can provoke
    // several drops in a row and still use the renderer afterwards.
    CoreTest_Result Catch(std::function<void()> body) {
        CoreTest_Result r = CoreTest_Catch(body);
        Com_ResetErrorState();
        return r;
    }
};

// The sizes come from three steps: round each side to a power of two, shift by picmip if the image
// allows it, then halve until the driver's limit is met. For 300 x 200 rounding down gives 256 x
// 128 and picmip 1 leaves 128 x 64; rounding up gives 512 x 256 and then 256 x 128. A side that is
// already a power of two is not rounded down further.
TEST_F(ImageUpload, SizesFollowRoundingPicmipAndTheDriversLimit) {
    struct Case {
        int width, height, mipmap, picmip;
        const char *roundDown, *picmipSetting;
        int limit, uploadWidth, uploadHeight, levels;
    } cases[] = {
        {300, 200, 0, 1, "1", "1", 2048, 128, 64, 1},  {300, 200, 0, 1, "0", "1", 2048, 256, 128, 1},
        {300, 200, 0, 0, "0", "1", 2048, 512, 256, 1},   // no picmip for this image
        {1024, 512, 0, 0, "1", "1", 256, 256, 128, 1},   // both sides halved together
        {1, 4096, 0, 0, "1", "0", 256, 1, 256, 1},       // a side at 1 stays 1
        {64, 64, 0, 1, "1", "3", 2048, 8, 8, 1},       {64, 64, 0, 1, "1", "9", 2048, 1, 1, 1},   // never below 1
        {1, 1, 1, 0, "1", "1", 2048, 1, 1, 1},   // mipmapped: level 0 only
        {4, 1, 1, 0, "1", "1", 2048, 4, 1, 3},         {16, 4, 1, 1, "1", "1", 2048, 8, 2, 4},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " picmip " << c.picmipSetting);
        Set("r_roundImagesDown", c.roundDown);
        Set("r_picmip", c.picmipSetting);
        // The limit is changed in glConfig directly, so it applies to the next upload without a
        // restart. With 256, a 1024 x 512 picture is halved twice to 256 x 128.
        glConfig.maxTextureSize = c.limit;
        // Every case gets a name of its own, size0, size1 and so on, so no two cases share a
        // record name.
        render_image_t *image = Create(Com_FormatTemp("size%d", n++), imagewriter::Gradient(c.width, c.height),
                                       c.mipmap, c.picmip);
        // The record keeps the size the caller gave; only the upload fields show the rounding.
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->uploadWidth, c.uploadWidth);
        EXPECT_EQ(image->uploadHeight, c.uploadHeight);
        Level base = LevelOf(image, 0);
        EXPECT_EQ(base.width, c.uploadWidth);
        EXPECT_EQ(base.height, c.uploadHeight);
        // Counts from level 0 up to the first gap. A 4 x 1 picture gives 4 x 1, 2 x 1 and 1 x 1,
        // so three levels; 16 x 4 with picmip starts at 8 x 2 and gives four. Without mipmaps the
        // count is one.
        int levels = 0;
        while (LevelOf(image, levels).present) levels++;
        EXPECT_EQ(levels, c.levels);
        if (c.mipmap) {
            // The chain has to end at 1 x 1 even when one side reaches 1 before the other.
            Level last = LevelOf(image, c.levels - 1);
            EXPECT_TRUE(last.width == 1 && last.height == 1) << last.width << "x" << last.height;
        }
    }
}

TEST_F(ImageUpload, InternalFormatFollowsAlphaAndTextureBits) {
    Image opaque = imagewriter::Solid(8, 8, 1, 2, 3);
    Image translucent = opaque;
    // A single texel with alpha 254 is enough to make the whole picture count as translucent, so
    // the scan may neither sample nor round.
    translucent.at(5, 6)[3] = 254;
    struct Case {
        const char *bits;
        int compression;
        const Image *image;
        int format;
    } cases[] = {
        {"0", 0, &opaque, 3},
        {"0", 0, &translucent, 4},
        {"16", 0, &opaque, GL_RGB5},
        {"16", 0, &translucent, GL_RGBA4},
        {"32", 0, &opaque, GL_RGB8},
        {"32", 0, &translucent, GL_RGBA8},
        {"0", 1, &opaque, GL_RGB4_S3TC},
        {"0", 1, &translucent, 4},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " " << c.compression << " " << c.format);
        Set("r_texturebits", c.bits);
        // Compression applies to the opaque picture only: with it on and texture bits at 0, the
        // translucent one still gets 4 components.
        glConfig.hasTextureCompression = c.compression;
        render_image_t *image = Create(Com_FormatTemp("format%d", n++), *c.image, 1, 0);
        EXPECT_EQ(image->internalFormat, c.format);
        EXPECT_EQ(LevelOf(image, 0).format, c.format);
        // Level 2 of an 8 x 8 picture is 2 x 2. Checking it shows that the format is passed for
        // the smaller levels too, not just for the base.
        EXPECT_EQ(LevelOf(image, 2).format, c.format);
    }
    // A lightmap is three components whatever its alpha, on the second unit.
    FakeGL()->Reset();
    render_image_t *lightmap = Create("*lightmap3", translucent, 0, 0);
    EXPECT_EQ(lightmap->internalFormat, 3);
    EXPECT_EQ(lightmap->textureUnit, 1);
    EXPECT_NE(std::string(FakeGL()->Calls()).find("glActiveTextureARB( 0x84c1 )"), std::string::npos);
    // The upload must switch back to unit 0; otherwise later binds would land on the lightmap's
    // unit.
    EXPECT_EQ(glState.currenttmu, 0);
}

// Three paths are told apart by their pixels: an unmipmapped picture of the right size is uploaded
// as it is, a resampled one takes gamma alone, and a mipmapped one takes intensity and then gamma.
TEST_F(ImageUpload, OnlyUntouchedPicturesSkipTheColourTables) {
    Set("r_gamma", "2");
    Set("r_intensity", "2");
    Set("r_roundImagesDown", "0");
    glConfig.hasGammaRamp = 0;
    R_BuildColorTables();
    const byte *gamma = tr_images.gammaTable, *intensity = tr_images.intensityTable;
    // Guards the rest of the test: were the table the identity, mapped and unmapped pixels would
    // look the same. At gamma 2 with no overbright shift, entry 50 is (int)(255 * sqrt(50 / 255.0)
    // + 0.5) = 113.
    ASSERT_NE(gamma[50], 50);

    Image solid = imagewriter::Solid(64, 64, 50, 100, 20, 200);
    // A copy taken before any upload, compared at the end to show that halving and table lookups
    // work on other memory than the caller's.
    const std::vector<uint8_t> before = solid.rgba;
    render_image_t *straight = Create("straight", solid, 0, 0);
    EXPECT_EQ(memcmp(PixelsOf(straight, 0), solid.rgba.data(), solid.rgba.size()), 0);

    // With rounding up, 60 becomes 64, which forces the resampler to run; the picture is one
    // colour, so resampling itself cannot alter the values.
    Image odd = imagewriter::Solid(60, 60, 50, 100, 20, 200);
    render_image_t *resampled = Create("resampled", odd, 0, 0);
    const uint8_t *p = PixelsOf(resampled, 0);
    ASSERT_EQ(resampled->uploadWidth, 64);
    EXPECT_EQ(p[0], gamma[50]);
    EXPECT_EQ(p[1], gamma[100]);
    EXPECT_EQ(p[3], 200);   // alpha is never changed

    render_image_t *mipmapped = Create("mipmapped", solid, 1, 1);   // picmip halves it
    p = PixelsOf(mipmapped, 0);
    ASSERT_EQ(mipmapped->uploadWidth, 32);
    // The order of the tables shows here: intensity 2 takes 50 to 100, and gamma takes 100 to 160.
    // The reverse order would give 113 and then 226.
    EXPECT_EQ(p[0], gamma[intensity[50]]);
    EXPECT_EQ(p[2], gamma[intensity[20]]);
    EXPECT_EQ(p[3], 200);
    // the caller's pixels are never the scratch space
    EXPECT_EQ(solid.rgba, before);

    // With a hardware ramp only the intensity goes into mipmapped pictures.
    glConfig.hasGammaRamp = 1;
    // The tables are not rebuilt after the flag changes, so the upload itself must look at
    // hasGammaRamp and leave gamma out. Texel value 50 becomes 100 by intensity alone.
    render_image_t *hardware = Create("hardware", solid, 1, 0);
    EXPECT_EQ(PixelsOf(hardware, 0)[0], intensity[50]);
    // Resampled but not mipmapped, so neither table applies once the ramp is in hardware.
    render_image_t *plain = Create("plain", odd, 0, 0);
    EXPECT_EQ(PixelsOf(plain, 0)[0], 50);
}

// Each smaller level is made from the one before it, and the tint is written into that level
// before the next is halved from it.
TEST_F(ImageUpload, MipLevelsAverageAndTintShiftsByNine) {
    Image image(2, 2);
    const uint8_t texels[4][4] = {{0, 0, 0, 255}, {100, 40, 8, 255}, {200, 80, 16, 255}, {255, 120, 24, 255}};
    for (int i = 0; i < 4; i++) memcpy(&image.rgba[i * 4], texels[i], 4);
    render_image_t *box = Create("box", image, 1, 0);
    const uint8_t *level1 = PixelsOf(box, 1);
    ASSERT_NE(level1, nullptr);
    // The sum is 555, and shifting by two cuts 138.75 down to 138; the average is truncated, not
    // rounded.
    EXPECT_EQ(level1[0], (0 + 100 + 200 + 255) >> 2);
    EXPECT_EQ(level1[1], (0 + 40 + 80 + 120) >> 2);

    Set("r_colorMipLevels", "1");
    render_image_t *tinted = Create("tinted", imagewriter::Solid(4, 4, 255, 255, 255), 1, 0);
    const uint8_t *red = PixelsOf(tinted, 1), *green = PixelsOf(tinted, 2);
    // level 1 red (255, 0, 0, 128): (255 x 128 + 255 x 127) >> 9 and (0 + 255 x 127) >> 9
    EXPECT_EQ(red[0], 127);
    // 255 x 127 is 32385, and shifted by nine that is 63. The shift by nine rather than eight
    // halves the blend, so even the red channel falls from 255 to 127.
    EXPECT_EQ(red[1], 63);
    EXPECT_EQ(red[3], 255);
    // level 2 green, over the tinted level 1 it was halved from
    EXPECT_EQ(green[1], (255 * 128 + 63 * 127) >> 9);
    // Red reaches level 2 as 127 from the tinted level 1, so 16129 >> 9 gives 31. Had the level
    // been halved from an untinted one, it would be 63.
    EXPECT_EQ(green[0], (127 * 127) >> 9);
    EXPECT_EQ(PixelsOf(tinted, 0)[1], 255);   // level 0 is never tinted
}

// Gamma is held to 0.5 through 3, intensity to at least 1, and the overbright shift to 0 through
// 2, or 1 at 16 bits. The identity byte is 255 shifted down by the bits in force, so 2 bits give
// 63 and 1 bit gives 127.
TEST_F(ImageUpload, ColourTablesClampTheirSettings) {
    struct Case {
        const char *gamma, *intensity, *overbright;
        int colourBits, hardware, fullscreen;
        const char *gammaAfter, *intensityAfter;
        int bits, identityByte;
    } cases[] = {
        {"0.2", "0.8", "1", 32, 0, 0, "0.5", "1", 0, 255}, {"4", "1", "1", 32, 0, 0, "3.0", "1", 0, 255},
        {"1", "1.5", "3", 24, 1, 1, "1", "1.5", 2, 63},    {"1", "1", "3", 16, 1, 1, "1", "1", 1, 127},
        {"1", "1", "2", 32, 1, 0, "1", "1", 0, 255},   // windowed: no overbright
        {"1", "1", "-1", 32, 1, 1, "1", "1", 0, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.gamma << " " << c.overbright << " " << c.colourBits);
        Set("r_gamma", c.gamma);
        Set("r_intensity", c.intensity);
        Set("r_overBrightBits", c.overbright);
        glConfig.pixelColorBits = c.colourBits;
        glConfig.hasGammaRamp = c.hardware;
        glConfig.fullscreenMode = c.fullscreen;
        R_BuildColorTables();
        // Compared as text, so the exact string the clamp writes back matters: 3.0 and 3 would not
        // match. Values within range keep the text that was set.
        EXPECT_STREQ(Cvar_StringValue("r_gamma"), c.gammaAfter);
        EXPECT_STREQ(Cvar_StringValue("r_intensity"), c.intensityAfter);
        EXPECT_EQ(tr_images.overbrightBits, c.bits);
        EXPECT_EQ(tr_images.identityLightByte, c.identityByte);
        // Read back after the clamp, so the expected table is worked out from the setting in force
        // and not from the one requested.
        float g = Cvar_FloatValue("r_gamma");
        for (int i : {0, 1, 77, 128, 254, 255}) {
            // Gamma 1 skips pow and must give the exact index. At gamma 0.5, index 128 gives 255 *
            // (128 / 255)^2 + 0.5, cut to 64.
            int v = g == 1 ? i : (int)(255 * pow(i / 255.0, 1.0 / g) + 0.5);
            // The overbright shift comes after the gamma curve and before the clamp: with 2 bits,
            // 77 becomes 308 and is held at 255.
            v <<= c.bits;
            EXPECT_EQ(tr_images.gammaTable[i], v > 255 ? 255 : v) << i;
        }
        float intensity = Cvar_FloatValue("r_intensity");
        // At intensity 1.5, 200 becomes 300 and is held at 255, so the entry cannot wrap round in
        // a byte.
        EXPECT_EQ(tr_images.intensityTable[200], (int)(200 * intensity) > 255 ? 255 : (int)(200 * intensity));
    }
}

TEST_F(ImageUpload, TextureModesSetTheFiltersOfMipmappedImages) {
    // The default image is mipmapped and the white one is not, so the pair shows which images a
    // mode change may touch.
    render_image_t *mip = tr_images.defaultImage, *plain = tr_images.whiteImage;
    unsigned mipTexture = (unsigned)mip->textureNumber, plainTexture = (unsigned)plain->textureNumber;
    // Written in small letters here and in capitals further down; the mode name is matched without
    // regard to case.
    R_SetTextureMode("gl_nearest_mipmap_linear");
    EXPECT_EQ(FakeGL()->TextureParameter(mipTexture, GL_TEXTURE_MIN_FILTER), (float)GL_NEAREST_MIPMAP_LINEAR);
    EXPECT_EQ(FakeGL()->TextureParameter(mipTexture, GL_TEXTURE_MAG_FILTER), (float)GL_NEAREST);
    EXPECT_EQ(FakeGL()->TextureParameter(plainTexture, GL_TEXTURE_MIN_FILTER), (float)GL_LINEAR);

    rt_prints.clear();
    R_SetTextureMode("no such mode");
    EXPECT_TRUE(Printed("bad filter name\n"));
    // An unknown name must leave the filters of the last good mode in place.
    EXPECT_EQ(tr_images.mipFilterMin, GL_NEAREST_MIPMAP_LINEAR);

    glConfig.hardwareType = GLHW_3DFX_2D3D;
    // On this hardware type the trilinear request is lowered to the nearest mip level, and the
    // lowered filter is also what reaches existing textures.
    R_SetTextureMode("gl_linear_mipmap_linear");
    EXPECT_TRUE(Printed("Refusing to set trilinear on a voodoo.\n"));
    EXPECT_EQ(tr_images.mipFilterMin, GL_LINEAR_MIPMAP_NEAREST);
    EXPECT_EQ(FakeGL()->TextureParameter(mipTexture, GL_TEXTURE_MIN_FILTER), (float)GL_LINEAR_MIPMAP_NEAREST);

    // r_textureMode takes effect at the next frame
    Set("r_textureMode", "GL_NEAREST");
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_EQ(FakeGL()->TextureParameter(mipTexture, GL_TEXTURE_MIN_FILTER), (float)GL_NEAREST);
}

TEST_F(ImageUpload, LookupFindsTheNewestOfANameAndWarnsOfMixedParameters) {
    WriteGameFile("gfx/pic.tga", imagewriter::WriteTga(imagewriter::Solid(4, 4, 9, 9, 9)));
    render_image_t *first = R_FindImageFile("gfx/pic.tga", 1, 1, GL_REPEAT);
    ASSERT_NE(first, nullptr);
    Set("developer", "1");
    rt_prints.clear();
    // All three parameters differ from the first request, yet the same record comes back; a
    // mismatch only warns. The mipmap and picmip warnings are developer prints, while the wrap
    // mode one is shown to everyone.
    EXPECT_EQ(R_FindImageFile("gfx/pic.tga", 0, 0, GL_CLAMP), first);
    EXPECT_EQ(PrintLevel("WARNING: reused image gfx/pic.tga with mixed mipmap parm\n"), PRINT_DEVELOPER);
    EXPECT_EQ(PrintLevel("WARNING: reused image gfx/pic.tga with mixed allowPicmip parm\n"), PRINT_DEVELOPER);
    EXPECT_EQ(PrintLevel("WARNING: reused image gfx/pic.tga with mixed glWrapClampMode parm\n"), PRINT_ALL);

    rt_prints.clear();
    // The white image is not mipmapped but is asked for as such here, and no warning may appear
    // for it.
    EXPECT_EQ(R_FindImageFile("*white", 1, 1, GL_CLAMP), tr_images.whiteImage);
    EXPECT_TRUE(rt_prints.empty());
    EXPECT_EQ(R_FindImageFile(nullptr, 1, 1, GL_REPEAT), nullptr);

    // a missing file is tried once more with its extension in capitals
    WriteGameFile("gfx/caps.TGA", imagewriter::WriteTga(imagewriter::Solid(4, 4, 1, 1, 1)));
    rt_prints.clear();
    render_image_t *caps = R_FindImageFile("gfx/caps.tga", 1, 1, GL_REPEAT);
    ASSERT_NE(caps, nullptr);
    // The record keeps the name that was asked for, not the one that opened, so the next request
    // for it can match.
    EXPECT_STREQ(caps->name, "gfx/caps.tga");
    EXPECT_TRUE(Printed("trying gfx/caps.TGA...\n"));
    EXPECT_EQ(R_FindImageFile("gfx/none.tga", 1, 1, GL_REPEAT), nullptr);
    EXPECT_TRUE(Printed("trying gfx/none.TGA...\n"));
    // names shorter than an extension
    EXPECT_EQ(R_FindImageFile("ab", 1, 1, GL_REPEAT), nullptr);
    // There are no four characters to turn into capitals, so the whole name is; counting back from
    // the end without a check would start before the string.
    EXPECT_TRUE(Printed("trying AB...\n"));
}

TEST_F(ImageUpload, LimitsOfNamesTableAndWidthAreDropErrors) {
    // 64 characters are already too many for an image name.
    std::string longName(64, 'n');
    CoreTest_Result r = Catch([&] { Create(longName.c_str(), imagewriter::Solid(2, 2, 0, 0, 0), 0, 0); });
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_EQ(std::string(r.message), "R_CreateImage: \"" + longName + "\" is too long\n");

    // Rounding up takes a width of 3000 to 4096, which reaches the resampler's width check;
    // rounding down would give 2048.
    Set("r_roundImagesDown", "0");
    r = Catch([&] { Create("wide", imagewriter::Solid(3000, 2, 0, 0, 0), 0, 0); });
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "ResampleTexture: max width");

    Image tiny = imagewriter::Solid(1, 1, 0, 0, 0);
    // Read after the refused creations above, so the loop fills whatever slots are left.
    // R_CreateImage accepts the repeated name, because only the lookup searches for an existing
    // image.
    int made = tr_images.numImages;
    r = Catch([&] {
        for (int i = made; i < MAX_DRAWIMAGES; i++) Create("filler", tiny, 0, 0);
    });
    EXPECT_FALSE(r.raised);
    EXPECT_EQ(tr_images.numImages, MAX_DRAWIMAGES);
    // Texture numbers are 1024 plus the index in the table.
    EXPECT_EQ(tr_images.images[MAX_DRAWIMAGES - 1]->textureNumber, 1024 + MAX_DRAWIMAGES - 1);
    r = Catch([&] { Create("one too many", tiny, 0, 0); });
    EXPECT_STREQ(r.message, "R_CreateImage: MAX_DRAWIMAGES hit\n");
}

TEST_F(ImageUpload, EveryPictureTheDriverTakesLoadsAndOnlyWhatCannotBeHeldIsRefused) {
    Set("r_picmip", "0");
    Set("r_gamma", "1");
    Set("r_intensity", "1");
    Set("r_simpleMipMaps", "1");
    R_BuildColorTables();   // identity: the uploaded texels are the file's
    // texel (x, y) is (x, y, x ^ y) in the low bytes, opaque
    auto pattern = [](int side) {
        Image image(side, side);
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                uint8_t *p = image.at(x, y);
                p[0] = (uint8_t)x;
                p[1] = (uint8_t)y;
                p[2] = (uint8_t)(x ^ y);
                p[3] = 255;
            }
        return image;
    };
    Image big = pattern(2048), middle = pattern(1024);
    WriteGameFile("textures/big.tga", imagewriter::WriteTga(big));
    WriteGameFile("textures/big24.tga", imagewriter::WriteTga(big, {2, 24}));
    WriteGameFile("textures/big.jpg", imagewriter::WriteJpeg(big, {95}));
    WriteGameFile("textures/middle.tga", imagewriter::WriteTga(middle));
    int hunkFree = Hunk_FreeSpace(), zoneFree = Z_FreeMainZoneBytes();
    struct Case {
        const char *name;
        int side;
        bool exact;   // pixels as written (not a lossy file)
    } cases[] = {{"textures/big.tga", 2048, true},
                 {"textures/big24.tga", 2048, true},
                 {"textures/big.jpg", 2048, false},
                 {"textures/middle.tga", 1024, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rt_prints.clear();
        // Taken again for every picture, because each successful load leaves its record on the
        // hunk.
        hunkFree = Hunk_FreeSpace();
        render_image_t *image = R_FindImageFile(c.name, 1, 1, GL_REPEAT);
        ASSERT_NE(image, nullptr) << AllPrints();
        EXPECT_EQ(image->uploadWidth, c.side);
        EXPECT_EQ(image->uploadHeight, c.side);
        EXPECT_EQ(LevelOf(image, 0).width, c.side);
        // 2048 is 2 to the 11th, so its 1 x 1 level is number 11; a side of 1024 ends at level 10.
        EXPECT_TRUE(LevelOf(image, 11).present == (c.side == 2048));   // down to 1 x 1
        const uint8_t *level0 = PixelsOf(image, 0);
        ASSERT_NE(level0, nullptr);
        for (int y = 0; y < c.side; y += 301)
            for (int x = 0; x < c.side; x += 257) {
                const uint8_t *p = level0 + ((size_t)y * c.side + x) * 4;
                if (c.exact) {
                    EXPECT_EQ(p[0], (uint8_t)x);
                    EXPECT_EQ(p[1], (uint8_t)y);
                    EXPECT_EQ(p[2], (uint8_t)(x ^ y));
                } else {
                    // JPEG does not keep exact values, so only green is compared, within 24.
                    EXPECT_NEAR(p[1], (uint8_t)y, 24);
                }
            }
        // every temporary block and zone buffer of the load is given back: the hunk keeps
        // only the image's record
        EXPECT_EQ(hunkFree - Hunk_FreeSpace(), (int)((sizeof(render_image_t) + 31) & ~31u));
        EXPECT_LE(Z_FreeMainZoneBytes(), zoneFree);
        EXPECT_FALSE(Printed("WARNING")) << AllPrints();
    }

    // Past the driver's limit a file is refused by its size; within a larger limit, by the
    // memory its pixels would take (64 MB beside the 48 MB file, more than the hunk holds).
    hunkFree = Hunk_FreeSpace();
    Image huge(4096, 4096);
    WriteGameFile("textures/huge.tga", imagewriter::WriteTga(huge, {2, 24}));
    rt_prints.clear();
    EXPECT_EQ(R_FindImageFile("textures/huge.tga", 1, 1, GL_REPEAT), nullptr);
    EXPECT_EQ(PrintLevel("WARNING: LoadTGA: 'textures/huge.tga' has an unusable size (4096 x 4096)\n"),
              PRINT_WARNING)
        << AllPrints();
    // Raising the limit lets the same file pass the size check, so the second refusal must come
    // from the memory check.
    glConfig.maxTextureSize = 4096;
    rt_prints.clear();
    EXPECT_EQ(R_FindImageFile("textures/huge.tga", 1, 1, GL_REPEAT), nullptr);
    EXPECT_EQ(PrintLevel("WARNING: LoadTGA: 'textures/huge.tga' is too large to hold (4096 x 4096)\n"),
              PRINT_WARNING)
        << AllPrints();
    // Neither refusal may keep hunk memory, including the one that comes after the size was
    // accepted.
    EXPECT_EQ(Hunk_FreeSpace(), hunkFree);
    Set("r_picmip", "1");
}

// Character i is weighted by 119 + i and the sum is masked to 1024 buckets, so "ab" gives 23303 &
// 1023 = 775. Names that differ in case, slash direction or extension must share a bucket.
TEST_F(ImageUpload, NameHashFoldsCaseSlashesAndExtensionsAndKeepsSignedCharacters) {
    EXPECT_EQ(R_ImageNameHash("ab"), (97 * 119 + 98 * 120) & 1023);
    EXPECT_EQ(R_ImageNameHash("gfx/Pic.tga"), R_ImageNameHash("GFX\\pic.jpg"));
    // The byte counts as -23, which gives bucket 335; read as unsigned 233 it would give 79.
    EXPECT_EQ(R_ImageNameHash("\xe9"), (-23 * 119) & 1023);
}

TEST_F(ImageUpload, BuiltInImagesAreMadeAtStart) {
    const uint8_t *def = PixelsOf(tr_images.defaultImage, 0);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def[0], 255);                     // the outer ring
    // Texel (8, 8) of a 16 x 16 picture, four bytes each; the added 1 and 3 pick green and alpha.
    EXPECT_EQ(def[(8 * 16 + 8) * 4 + 1], 32);   // the inside
    EXPECT_EQ(def[(8 * 16 + 8) * 4 + 3], 32);
    EXPECT_TRUE(tr_images.defaultImage->mipmap);
    EXPECT_EQ(tr_images.whiteImage->uploadWidth, 8);
    EXPECT_EQ(tr_images.identityLightImage->uploadWidth, 8);
    for (int i = 0; i < NUM_SCRATCH_IMAGES; i++) {
        // The scratch images share one name, so code reaches them by index and not by lookup.
        EXPECT_STREQ(tr_images.scratchImages[i]->name, "*scratch");
        EXPECT_EQ(tr_images.scratchImages[i]->wrapClampMode, GL_CLAMP);
    }
    // the dynamic light: bright in the middle, dark at the edge
    const uint8_t *dlight = PixelsOf(tr_images.dlightImage, 0);
    EXPECT_EQ(dlight[(7 * 16 + 7) * 4], 255);
    EXPECT_EQ(dlight[0], 0);
    // Distances run from the centre at 7.5, so texel (3, 7) is 4.5 and 0.5 away: 4000 / 20.5 gives
    // 195. The corner would come to 35 by the same rule, but weak light is cut to 0.
    EXPECT_EQ(dlight[(7 * 16 + 3) * 4], (int)(4000 / (4.5f * 4.5f + 0.25f)));
    // fog: density rises with s and with t up to 31/32
    EXPECT_EQ(R_FogDensityAt(1 / 1024.0f, 0.5f), 0);
    EXPECT_EQ(R_FogDensityAt(0.5f, 1 / 64.0f), 0);
    EXPECT_FLOAT_EQ(R_FogDensityAt(0.5f, 0.5f), 1.0f);
    // t is past 31/32 here, so it no longer scales the result. s comes to 0.384, which picks
    // fogTable entry 98.
    float s = (0.05f - 1 / 512.0f) * 8;
    EXPECT_FLOAT_EQ(R_FogDensityAt(0.05f, 0.99f), tr_images.fogTable[(int)(s * 255)]);
    EXPECT_EQ(tr_images.fogImage->uploadWidth, 256);
    EXPECT_EQ(tr_images.fogImage->uploadHeight, 32);
    // Texels are sampled at their centres, hence the added halves, and the density is stored in
    // alpha.
    EXPECT_EQ(PixelsOf(tr_images.fogImage, 0)[(16 * 256 + 100) * 4 + 3],
              (int)(255 * R_FogDensityAt(100.5f / 256, 16.5f / 32)));
}

TEST_F(ImageUpload, ShutdownDeletesEveryTexture) {
    // Saved first, because Shutdown sets the count to zero. The comparison expects one delete call
    // per image.
    int images = tr_images.numImages;
    FakeGL()->Reset();
    re->Shutdown(0);
    EXPECT_EQ(FakeGL()->Count("glDeleteTextures"), images);
    EXPECT_EQ(tr_images.numImages, 0);
    EXPECT_EQ(glState.currenttextures[0], 0);
}

}   // namespace
