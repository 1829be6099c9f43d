// The renderer on real GL (Mesa under a private Xvfb): start-up through the tables, the
// window with its context, the driver summary, 2-D drawing read back from screenshots,
// screenshots and level shots, the restarts and the back-end thread.
#include "renderer_harness.h"

#include "map_writer.h"
#include "platform/platform_window.h"
#include "platform/winapi/wgl_testing.h"

#include <SDL.h>
#include <jpeglib.h>

#include <fstream>
#include <iterator>

namespace {

using imagewriter::Image;

// Fixture for tests that draw in a real window and judge the pixels of a screenshot. Settings that
// matter at start-up are made before StartWindowed. A test then registers its pictures, draws a
// frame and checks rectangles or single pixels of the file that was written.
class RendererWindow : public RendererTest {
protected:
    // Starts on Mesa in a 640 x 480 window; false (and the test skips) without Xvfb.
    bool StartWindowed() {
        // The display has to exist before Start, which opens the window on it. Returning false
        // here leaves the renderer unstarted, so the caller must skip at once.
        if (!StartDisplay()) return false;
        Bind();
        Start();
        return true;
    }

    // A picture file of one colour, registered as a 2-D shader.
    int SolidPicture(const char *name, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255, int size = 64) {
        // The file has to be written before the name is registered, because registering loads it.
        // Without mipmaps the gamma and intensity tables are not applied, so tests may expect
        // exactly the colour given here.
        WriteGameFile(std::string(name) + ".tga", imagewriter::WriteTga(imagewriter::Solid(size, size, r, g, b, a)));
        return re->RegisterShaderNoMipmaps(name);
    }

    // Checks one pixel, counted from the top left corner. The two ASSERTs leave this helper before
    // a pixel outside the image is read, but the calling test goes on. The default tolerance of 1
    // allows for rounding; JPEG checks pass 6.
    static void ExpectPixel(const RgbImage &image, int x, int y, int r, int g, int b, int tolerance = 1) {
        ASSERT_LT(x, image.width);
        ASSERT_LT(y, image.height);
        const uint8_t *p = image.at(x, y);
        EXPECT_NEAR(p[0], r, tolerance) << "red at " << x << "," << y;
        EXPECT_NEAR(p[1], g, tolerance) << "green at " << x << "," << y;
        EXPECT_NEAR(p[2], b, tolerance) << "blue at " << x << "," << y;
    }

    // Every pixel of the rectangle has the colour.
    static void ExpectRect(const RgbImage &image, int x0, int y0, int w, int h, int r, int g, int b) {
        // Counts the wrong pixels and keeps the first one, so a bad picture gives one readable
        // failure instead of thousands. The rectangle must lie inside the image, since it is not
        // checked here. Callers that are unsure assert the image size first.
        int wrong = 0;
        std::string first;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) {
                const uint8_t *p = image.at(x, y);
                if (abs(p[0] - r) > 1 || abs(p[1] - g) > 1 || abs(p[2] - b) > 1) {
                    if (!wrong++)
                        first = std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(p[0]) + " " +
                                std::to_string(p[1]) + " " + std::to_string(p[2]);
                }
            }
        EXPECT_EQ(wrong, 0) << "pixels of " << w << "x" << h << " at " << x0 << "," << y0 << ", first " << first;
    }
};

TEST_F(RendererWindow, StartsWithAWindowAndAContextAndPrintsTheDriver) {
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    ASSERT_NE(sys_window.window, nullptr);
    int w = 0, h = 0, shown = 0;
    // Asks the window system itself, so the size does not merely repeat what the renderer
    // believes.
    ASSERT_TRUE(WinApi_GameWindowOnScreen(sys_window.window, &w, &h, &shown));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_TRUE(shown);

    // The client's copy of the configuration holds the driver's own strings.
    EXPECT_EQ(config_.windowWidth, 640);
    EXPECT_EQ(config_.windowHeight, 480);
    // Compares with what the driver answers now, which needs the context to be current on this
    // thread. It is, because no back-end thread was asked for.
    EXPECT_STREQ(config_.vendorText, (const char *)kglGetString(GL_VENDOR));
    EXPECT_STREQ(config_.rendererText, (const char *)kglGetString(GL_RENDERER));
    EXPECT_GT(config_.maxTextureSize, 0);
    EXPECT_EQ(config_.pixelDepthBits, 24);
    EXPECT_EQ(config_.pixelStencilBits, 8);
    EXPECT_EQ(config_.driverType, GLDRV_ICD);

    EXPECT_TRUE(Printed("...calling LoadLibrary( '"));
    EXPECT_TRUE(Printed("...PIXELFORMAT 1 selected\n"));
    EXPECT_TRUE(Printed("...making context current: succeeded\n"));
    EXPECT_TRUE(Printed(std::string("\nGL_VENDOR: ") + config_.vendorText + "\n"));
    EXPECT_TRUE(Printed(std::string("GL_RENDERER: ") + config_.rendererText + "\n"));
    EXPECT_TRUE(Printed(std::string("GL_VERSION: ") + config_.versionText + "\n"));
    // Matched without its ending, since the refresh rate that follows depends on the display.
    EXPECT_TRUE(Printed("MODE: 3, 640 x 480 windowed hz:"));
    EXPECT_TRUE(Printed("\nPIXELFORMAT: color(32-bits) Z(24-bit) stencil(8-bits)\n"));
    EXPECT_TRUE(Printed("...using GL_ARB_multitexture\n"));
    EXPECT_TRUE(Printed("rendering primitives: single glDrawElements\n"));
    EXPECT_TRUE(Printed("----- finished R_Init -----\n"));

    // gfxinfo prints the same summary again.
    rt_prints.clear();
    Command("gfxinfo");
    EXPECT_TRUE(Printed(std::string("GL_EXTENSIONS: ") + std::string(config_.extensionsText).substr(0, 40)));
    EXPECT_TRUE(Printed("picmip: 1\n"));
    EXPECT_TRUE(Printed("texture bits: 0\n"));
}

TEST_F(RendererWindow, PicturesFillTheirRectanglesWithTheirColours) {
    Set("r_clear", "1");   // the clear colour shows wherever nothing is drawn
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    int red = SolidPicture("gfx/red", 255, 0, 0);
    int blue = SolidPicture("gfx/blue", 0, 0, 255);
    ASSERT_GT(red, 0);
    ASSERT_GT(blue, 0);

    RgbImage shot = ShotOf("pictures", [&] {
        re->DrawStretchPic(100, 50, 64, 32, 0, 0, 1, 1, red);
        const float half[4] = {1, 1, 1, 0.5f};
        // The draw colour stays in force for later pictures until it is changed. The red picture
        // is therefore drawn before it, and nullptr returns to the default colour afterwards.
        re->SetDrawColor(half);
        re->DrawStretchPic(300, 200, 40, 40, 0, 0, 1, 1, blue);   // half over the clear colour
        re->SetDrawColor(nullptr);
    });
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    // inside the outer half texel (filtered with the clamped border)
    ExpectRect(shot, 104, 52, 56, 28, 255, 0, 0);
    ExpectRect(shot, 303, 203, 34, 34, 128, 0, 191);   // (0,0,255)/2 + (255,0,127)/2
    // These probes lie just outside the red picture, which covers x 100 to 163 and y 50 to 81: one
    // column to the left, one to the right and one row below. They catch a picture that is one
    // pixel too large or shifted.
    ExpectPixel(shot, 99, 50, 255, 0, 127);
    ExpectPixel(shot, 164, 81, 255, 0, 127);
    ExpectPixel(shot, 100, 82, 255, 0, 127);
    ExpectPixel(shot, 0, 0, 255, 0, 127);
}

TEST_F(RendererWindow, TextIsDrawnFromTheCellsOfAFontPicture) {
    Set("r_clear", "1");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    // A 16 x 16 grid of 8 x 8 cells; the cell of 'A' (row 4, column 1) holds a white
    // 4 x 8 left half on black, every other cell is black.
    Image font = imagewriter::Solid(128, 128, 0, 0, 0, 0);
    for (int y = 32; y < 40; y++)
        for (int x = 8; x < 12; x++) memset(font.at(x, y), 255, 4);
    WriteGameFile("gfx/2d/bigchars.tga", imagewriter::WriteTga(font));
    int chars = re->RegisterShaderNoMipmaps("gfx/2d/bigchars");
    ASSERT_GT(chars, 0);

    RgbImage shot = ShotOf("text", [&] {
        // "AA" at (200, 100), each character drawn 16 x 16 from its cell
        for (int i = 0; i < 2; i++) {
            int ch = 'A';
            // 'A' is 65, so the column is 65 & 15 = 1 and the row 65 >> 4 = 4. On the 128 pixel
            // picture that is the cell at (8, 32), the one filled above.
            float s = (ch & 15) / 16.0f, t = (ch >> 4) / 16.0f;
            re->DrawStretchPic(200 + 16 * i, 100, 16, 16, s, t, s + 1 / 16.0f, t + 1 / 16.0f, chars);
        }
    });
    // the white half of each glyph, then its transparent half showing the clear colour
    // (one pixel in from the cell edges, where the filter reaches the next cell)
    ExpectRect(shot, 201, 102, 6, 12, 255, 255, 255);
    ExpectRect(shot, 210, 102, 5, 12, 255, 0, 127);
    ExpectRect(shot, 217, 102, 6, 12, 255, 255, 255);
    ExpectRect(shot, 226, 102, 5, 12, 255, 0, 127);
}

TEST_F(RendererWindow, RawFramesAreStretchedFromTheirScratchImage) {
    Set("r_clear", "1");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    // 64 x 32 pixels: the left half green, the right half white
    Image raw = imagewriter::Solid(64, 32, 0, 255, 0);
    for (int y = 0; y < 32; y++)
        for (int x = 32; x < 64; x++) memset(raw.at(x, y), 255, 4);

    // The frame is written out by hand because the shot must be asked for between the drawing and
    // FinishFrame. The file is read after R_WaitForBackEnd, once the drawing is done.
    re->BeginFrame(0);
    // The destination comes first, then the size of the source, its pixels, the scratch image
    // number 3 and a 1 that marks the pixels as new.
    re->DrawStretchRaw(10, 20, 128, 64, 64, 32, raw.rgba.data(), 3, 1);
    TakeShot("raw");
    re->FinishFrame(nullptr, nullptr);
    R_WaitForBackEnd();
    RgbImage shot = ReadTga("screenshots/raw.tga");
    ASSERT_EQ(shot.width, 640);
    // Doubled in size, the green half covers x 10 to 73 and the white half x 74 to 137. The
    // rectangles stay two pixels clear of the edges, where the filter mixes colours.
    ExpectRect(shot, 12, 22, 60, 60, 0, 255, 0);
    ExpectRect(shot, 76, 22, 60, 60, 255, 255, 255);
    ExpectPixel(shot, 9, 20, 255, 0, 127);
    EXPECT_EQ(tr_images.scratchImages[3]->uploadWidth, 64);
    EXPECT_EQ(tr_images.scratchImages[3]->uploadHeight, 32);
}

// A mipmapped picture of (40, 100, 160) with r_gamma 2 and r_intensity 1.5: software gamma
// goes into the textures; a hardware ramp takes the gamma table instead, and the frame
// keeps the intensity only.
TEST_F(RendererWindow, SoftwareGammaAndIntensityChangeMipmappedPicturesByTheTables) {
    Set("r_clear", "1");
    Set("r_gamma", "2");
    Set("r_intensity", "1.5");
    // Turns the hardware ramp off, so the gamma has to go into the textures. Like the other
    // settings it is made before start-up, where the choice and the tables are settled.
    Set("r_ignorehwgamma", "1");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(glConfig.hasGammaRamp, 0);
    WriteGameFile("gfx/grey.tga", imagewriter::WriteTga(imagewriter::Solid(8, 8, 40, 100, 160)));
    int grey = re->RegisterShader("gfx/grey");   // mipmapped: the colour tables apply
    ASSERT_GT(grey, 0);
    RgbImage shot = ShotOf("software", [&] { re->DrawStretchPic(0, 0, 64, 64, 0, 0, 1, 1, grey); });
    const byte *gamma = tr_images.gammaTable;
    // Gamma 2 means the exponent 1 / 2: 255 * sqrt(128 / 255) is about 180.7, which rounds to 181.
    EXPECT_EQ(gamma[128], (int)(255 * pow(128 / 255.0, 0.5) + 0.5));
    // Intensity comes first and gamma second. 40, 100 and 160 times 1.5 are 60, 150 and 240, and
    // these are then looked up in the gamma table, giving 124, 196 and 247.
    ExpectPixel(shot, 32, 32, gamma[60], gamma[150], gamma[240]);
}

TEST_F(RendererWindow, HardwareGammaGoesToTheRampAndIntensityToThePictures) {
    Set("r_clear", "1");
    Set("r_gamma", "2");
    Set("r_intensity", "1.5");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    if (!glConfig.hasGammaRamp) GTEST_SKIP() << "the display has no gamma ramp";
    WriteGameFile("gfx/grey.tga", imagewriter::WriteTga(imagewriter::Solid(8, 8, 40, 100, 160)));
    int grey = re->RegisterShader("gfx/grey");
    RgbImage shot = ShotOf("hardware", [&] { re->DrawStretchPic(0, 0, 64, 64, 0, 0, 1, 1, grey); });
    // A screenshot reads the frame before the display's ramp acts on it, so the pixel shows the
    // intensity alone: 40, 100 and 160 times 1.5.
    ExpectPixel(shot, 32, 32, 60, 150, 240);
    WORD ramp[3][256];
    ASSERT_TRUE(WinApi_LastGammaRamp(&ramp[0][0]));
    const byte *gamma = tr_images.gammaTable;
    // The ramp has 16-bit entries. Multiplying by 257 repeats the byte in both halves, so 255
    // becomes the full 65535.
    EXPECT_EQ(ramp[0][200], gamma[200] * 257);
    EXPECT_EQ(ramp[2][255], gamma[255] * 257);
}

// A decoded JPEG file: top row first, R, G, B.
RgbImage DecodeJpegFile(const std::string &path) {
    RgbImage image;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 4) return image;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Has to stand between reading the header, which chooses a default output format, and starting
    // the decompression, which uses it.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    image.width = (int)cinfo.output_width;
    image.height = (int)cinfo.output_height;
    image.rgb.resize((size_t)image.width * image.height * 3);
    // The library advances output_scanline with every row it delivers. The same counter therefore
    // ends the loop and gives the place of the next row, top row first.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &image.rgb[(size_t)cinfo.output_scanline * image.width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

TEST_F(RendererWindow, ScreenshotsAreWrittenInBothFormatsUnderTheirNames) {
    Set("r_clear", "1");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    int red = SolidPicture("gfx/red", 255, 0, 0);
    rt_prints.clear();
    re->BeginFrame(0);
    re->SetDrawColor(nullptr);
    re->DrawStretchPic(200, 100, 240, 120, 0, 0, 1, 1, red);
    // The shots are asked for inside the frame, after the picture and before FinishFrame, so they
    // show this frame. The two formats number their files separately, and both start at 0000. The
    // silent shot takes number 0001 without a message, and the one with two arguments takes 0002.
    Command("screenshot");
    Command("screenshotJPEG");
    Command("screenshot named");
    Command("screenshot silent");
    Command("screenshot a b");
    re->FinishFrame(nullptr, nullptr);
    R_WaitForBackEnd();

    EXPECT_TRUE(Printed("Wrote screenshots/shot0000.tga\n"));
    EXPECT_TRUE(Printed("Wrote screenshots/shot0000.jpg\n"));
    EXPECT_TRUE(Printed("Wrote screenshots/named.tga\n"));
    EXPECT_FALSE(Printed("Wrote screenshots/shot0001.tga\n"));   // silent
    EXPECT_TRUE(Printed("Wrote screenshots/shot0002.tga\n"));    // two arguments: numbered
    // The silent shot is read back too, which proves that the file exists although nothing was
    // printed.
    for (const char *name : {"shot0000.tga", "named.tga", "shot0001.tga", "shot0002.tga"}) {
        SCOPED_TRACE(name);
        RgbImage tga = ReadTga(std::string("screenshots/") + name);
        ASSERT_EQ(tga.width, 640);
        ASSERT_EQ(tga.height, 480);
        ExpectRect(tga, 210, 110, 220, 100, 255, 0, 0);
        ExpectPixel(tga, 10, 470, 255, 0, 127);
    }
    RgbImage jpg = DecodeJpegFile(GameFile("screenshots/shot0000.jpg"));
    ASSERT_EQ(jpg.width, 640);
    ASSERT_EQ(jpg.height, 480);
    // The red picture covers x 200 to 439 and y 100 to 219. If the rows were written bottom first,
    // this point would show the clear colour.
    ExpectPixel(jpg, 320, 160, 255, 0, 0, 6);   // top row first, as the window shows it
    ExpectPixel(jpg, 20, 20, 255, 0, 127, 6);
    ExpectPixel(jpg, 320, 400, 255, 0, 127, 6);
}

TEST_F(RendererWindow, LevelShotIsTheMapsSmallPictureOfTheWindow) {
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    // The level shot takes its name from the loaded map, so a map has to be loaded even though
    // none of it is drawn.
    WriteGameFile("maps/arena.bsp", mapwriter::WriteMap(mapwriter::MapData()));
    re->LoadWorldMap("maps/arena.bsp");
    // left half red, right half blue; the half texel inset of raw frames keeps the edges sharp
    Image halves = imagewriter::Solid(64, 2, 255, 0, 0);
    for (int x = 32; x < 64; x++) {
        halves.at(x, 0)[0] = halves.at(x, 1)[0] = 0;
        halves.at(x, 0)[2] = halves.at(x, 1)[2] = 255;
    }
    re->BeginFrame(0);
    re->DrawStretchRaw(0, 0, 640, 480, 64, 2, halves.rgba.data(), 0, 1);
    rt_prints.clear();
    Command("screenshot levelshot");
    re->FinishFrame(nullptr, nullptr);
    EXPECT_TRUE(Printed("Wrote levelshots/arena.tga\n"));
    RgbImage shot = ReadTga("levelshots/arena.tga");
    ASSERT_EQ(shot.width, 128);
    ASSERT_EQ(shot.height, 128);
    // The shot squeezes 640 x 480 into 128 x 128, so the colour edge falls at column 64. Columns
    // 60 to 67 are left unchecked, because averaging may mix the colours there.
    ExpectRect(shot, 0, 0, 60, 128, 255, 0, 0);
    ExpectRect(shot, 68, 0, 60, 128, 0, 0, 255);
}

TEST_F(RendererWindow, RestartsKeepOrRemakeTheWindow) {
    Set("r_clear", "1");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    HWND first = sys_window.window;

    // A restart that keeps the window keeps the context and the configuration.
    Restart(0);
    EXPECT_EQ(sys_window.window, first);
    EXPECT_EQ(glConfig.windowWidth, 640);
    // The picture is registered again after each restart, and the handle from before it is not
    // used any more.
    int red = SolidPicture("gfx/red", 255, 0, 0);
    ExpectRect(ShotOf("kept", [&] { re->DrawStretchPic(0, 0, 320, 240, 0, 0, 1, 1, red); }), 30, 30, 260, 180, 255, 0,
               0);

    // As vid_restart does: the window and the driver go, and come back.
    rt_prints.clear();
    Restart(1);
    EXPECT_TRUE(Printed("RE_Shutdown( 1 )\n"));
    EXPECT_TRUE(Printed("Shutting down OpenGL subsystem\n"));
    EXPECT_TRUE(Printed("...destroying window\n"));
    EXPECT_TRUE(Printed("...created window@"));
    ASSERT_NE(sys_window.window, nullptr);
    EXPECT_EQ(config_.windowWidth, 640);
    red = SolidPicture("gfx/red", 255, 0, 0);
    ExpectRect(ShotOf("remade", [&] { re->DrawStretchPic(0, 0, 320, 240, 0, 0, 1, 1, red); }), 30, 30, 260, 180, 255, 0,
               0);
}

TEST_F(RendererWindow, ImageListShowsEachImage) {
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    WriteGameFile("gfx/wide.tga", imagewriter::WriteTga(imagewriter::Solid(16, 4, 1, 2, 3)));
    ASSERT_GT(re->RegisterShaderNoMipmaps("gfx/wide"), 0);
    rt_prints.clear();
    Command("imagelist");
    std::string out = AllPrints();
    // Position 0 means that the heading is the very first thing the command prints.
    EXPECT_EQ(out.find("\n      -w-- -h-- -mm- -TMU- -if-- wrap --name-------\n"), 0u);
    EXPECT_NE(out.find("   0:   16   16  yes   0   RGBA rept  *default\n"), std::string::npos);
    EXPECT_NE(out.find("   1:    8    8  no    0   RGB  rept  *white\n"), std::string::npos);
    // Matched from the colon on, because the image's number depends on how many images were
    // registered before it. The two built-in images above have fixed numbers.
    EXPECT_NE(out.find(":   16    4  no    0   RGB  clmp  gfx/wide.tga\n"), std::string::npos);
    EXPECT_NE(out.find(" ---------\n"), std::string::npos);
    EXPECT_NE(out.find(" total images\n\n"), std::string::npos);
    EXPECT_NE(out.find(std::string(" ") + std::to_string(tr_images.numImages) + " total images\n\n"),
              std::string::npos);
}

// The frames of the back-end tests: pictures, colours and a raw frame, the last frame shot.
void DrawFrames(render_exports_t *re, int red, int blue, const Image &raw, void (*shot)(void)) {
    for (int frame = 0; frame < 4; frame++) {
        re->BeginFrame(0);
        re->SetDrawColor(nullptr);
        re->DrawStretchPic(10 + 40 * frame, 10, 100, 80, 0, 0, 1, 1, red);
        const float tint[4] = {0.25f, 1, 0.5f, 0.75f};
        re->SetDrawColor(tint);
        re->DrawStretchPic(200, 150 + 20 * frame, 150, 100, 0, 0, 2, 2, blue);
        // The raw pixels are marked as new in the first frame only. The later frames have to draw
        // what the scratch image still holds.
        re->DrawStretchRaw(400, 300, 128, 128, 64, 32, raw.rgba.data(), 1, frame == 0);
        if (frame == 3) shot();
        re->FinishFrame(nullptr, nullptr);
    }
    R_WaitForBackEnd();
}

// Returns the whole file as bytes, or an empty string if it cannot be opened. Callers check the
// size or content before they rely on it.
std::string FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(RendererWindow, TheBackEndThreadDrawsTheSameFrames) {
    Set("r_clear", "1");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    EXPECT_EQ(glConfig.smpActive, 0);
    Image raw = imagewriter::Gradient(64, 32);
    // Registers the pictures itself, because it runs once before the restart and once after it.
    auto run = [&](const char *name) {
        int red = SolidPicture("gfx/red", 255, 0, 0);
        int blue = SolidPicture("gfx/blue", 0, 0, 255, 200);
        // Static because DrawFrames takes a plain function pointer. The lambda passed to it can
        // capture nothing, but it may use a static variable.
        static std::string shotName;
        shotName = std::string("screenshot ") + name;
        DrawFrames(re, red, blue, raw, [] { Cbuf_ExecuteText(EXEC_WHEN_NOW, shotName.c_str()); });
    };
    run("single");

    rt_prints.clear();
    Set("r_smp", "1");
    Restart(1);
    EXPECT_TRUE(Printed("Trying SMP acceleration...\n"));
    EXPECT_TRUE(Printed("...succeeded.\n"));
    EXPECT_TRUE(Printed("Using dual processor acceleration\n"));
    ASSERT_EQ(glConfig.smpActive, 1);
    // With the thread there are two sets of frame data, so the front end can fill one while the
    // thread draws the other.
    ASSERT_NE(backEndData[1], nullptr);
    run("threaded");

    std::string single = FileBytes(GameFile("screenshots/single.tga"));
    std::string threaded = FileBytes(GameFile("screenshots/threaded.tga"));
    // An 18 byte header and three bytes for each pixel, 921618 in all. Checking the size first
    // keeps two empty strings from passing as equal pictures.
    ASSERT_EQ(single.size(), 18u + 640 * 480 * 3);
    // Compared inside EXPECT_TRUE so that a failure does not print both files.
    EXPECT_TRUE(single == threaded) << "the two runs drew different pixels";
    // and they drew something
    ExpectRect(ReadTga("screenshots/threaded.tga"), 135, 15, 90, 70, 255, 0, 0);
}

TEST_F(RendererWindow, AnErrorOnTheBackEndThreadIsRaisedOnTheMainThread) {
    Set("r_smp", "1");
    Set("r_clear", "1");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(glConfig.smpActive, 1);
    int red = SolidPicture("gfx/red", 255, 0, 0);
    int broken = SolidPicture("gfx/broken", 0, 255, 0);
    // a destination blend without a source blend: the state cache refuses it while drawing
    R_GetShaderByHandle(broken)->stages[0]->stateBits = GLSTATE_DSTBLEND_ONE;

    CoreTest_Result r = CoreTest_Catch([&] {
        re->BeginFrame(0);
        re->SetDrawColor(nullptr);
        re->DrawStretchPic(0, 0, 64, 64, 0, 0, 1, 1, broken);
        re->FinishFrame(nullptr, nullptr);
        // The wait belongs inside the catch. The thread meets the bad state at a time of its own,
        // and its error reaches the main thread only when that thread deals with the back end
        // again.
        R_WaitForBackEnd();
    });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "GL_State: invalid src blend state bits\n");

    // The thread lives on and draws the next frames.
    RgbImage shot = ShotOf("after", [&] { re->DrawStretchPic(100, 100, 200, 100, 0, 0, 1, 1, red); });
    ExpectRect(shot, 110, 110, 180, 80, 255, 0, 0);
}

TEST_F(RendererWindow, CallLogCountsDownOnTheBackEndThread) {
    Set("r_smp", "1");
    Set("r_logFile", "3");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(glConfig.smpActive, 1);
    // Two frames more than the setting of 3, to show that the log closes by itself and that later
    // frames no longer reach it.
    for (int frame = 0; frame < 5; frame++) {
        re->BeginFrame(0);
        re->FinishFrame(nullptr, nullptr);
    }
    R_WaitForBackEnd();
    EXPECT_STREQ(Cvar_StringValue("r_logFile"), "0");
    std::string log = FileBytes(dir_.path() + "/gl.log");
    size_t swaps = 0;
    // Each search starts one character after the last hit, so every swap is counted once.
    for (size_t at = log.find("RB_SwapBuffers"); at != std::string::npos; at = log.find("RB_SwapBuffers", at + 1))
        swaps++;
    EXPECT_EQ(swaps, 3u);
    EXPECT_NE(log.find("glDrawBuffer\n"), std::string::npos);
    // The closing line must be the very end of the log, so nothing may be written after it.
    EXPECT_EQ(log.rfind("*** CLOSING LOG ***\n"), log.size() - strlen("*** CLOSING LOG ***\n"));
}

TEST_F(RendererWindow, AnUnknownDriverIsNeverLoadedAndTheFallbackIsKept) {
    Set("r_glDriver", "libc.so.6");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    EXPECT_TRUE(Printed("...refusing unknown GL driver 'libc.so.6'\n"));
    EXPECT_TRUE(Printed("...WARNING: missing Glide installation, assuming no 3Dfx available\n"));
    // The setting itself is changed to the driver in use, and its modified flag is cleared, so the
    // fallback does not look like a new change.
    EXPECT_STREQ(Cvar_StringValue("r_glDriver"), "opengl32");
    EXPECT_EQ(Cvar_Find("r_glDriver")->modified, 0);
    EXPECT_NE(sys_window.window, nullptr);
}

TEST_F(RendererWindow, AWindowIsKeptInsideTheDesktop) {
    Set("vid_xpos", "5000");
    Set("vid_ypos", "20");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    // x 5000 is pulled back to 384, where the right edge is at 384 + 640 = 1024. The y of 20
    // already fits and is kept.
    EXPECT_TRUE(Printed("...created window@384,20 (640x480)\n"));
}

TEST_F(RendererWindow, FullScreenTakesADisplayModeOfTheWindowsSize) {
    // The steps of StartWindowed are written out here because the display itself must have the
    // size of the window, 640 x 480.
    if (!StartDisplay(640, 480)) GTEST_SKIP() << "no Xvfb";
    Bind();
    Set("r_fullscreen", "1");
    Start();
    EXPECT_TRUE(Printed("...setting mode 3: 640 480 FS\n"));
    EXPECT_TRUE(Printed("...calling CDS: ok\n"));
    EXPECT_EQ(glConfig.fullscreenMode, 1);
    EXPECT_TRUE(Printed("...created window@0,0 (640x480)\n"));
}

TEST_F(RendererWindow, AHyperspaceViewIsClearedGreyByTheSceneTime) {
    Set("r_clear", "1");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    scene_view_t view;
    memset(&view, 0, sizeof(view));
    view.x = 100;
    view.y = 40;
    view.width = 200;
    view.height = 100;
    view.fieldOfViewX = view.fieldOfViewY = 90;
    // The low byte of the time is 102, and the multiple of 256 shows that the rest of the value
    // has no effect. 0.4 of full brightness is grey 102.
    view.time = 1000 * 256 + 102;   // (time & 255) / 255 = 0.4
    // without a world only a scene of its own may be drawn
    CoreTest_Result r = CoreTest_Catch([&] { re->RenderScene(&view); });
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "R_RenderScene: NULL worldmodel");

    // The first flag allows a scene without a loaded map, and the second asks for the grey clear.
    view.sceneFlags = SCENEF_NO_WORLD_MODEL | SCENEF_HYPERSPACE;
    RgbImage shot = ShotOf("hyperspace", [&] {
        re->ResetScene();
        re->RenderScene(&view);
    });
    ExpectRect(shot, 100, 40, 200, 100, 102, 102, 102);
    // The grey is limited to the view, x 100 to 299 and y 40 to 139. The column left of it and the
    // row below it keep the frame's own clear colour.
    ExpectPixel(shot, 99, 40, 255, 0, 127);
    ExpectPixel(shot, 100, 140, 255, 0, 127);
}

TEST_F(RendererWindow, WithTheBackEndThreadShotsAndRestartsWorkAsWithout) {
    Set("r_smp", "1");
    Set("r_clear", "1");
    if (!StartWindowed()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(glConfig.smpActive, 1);
    int red = SolidPicture("gfx/red", 255, 0, 0);
    WriteGameFile("maps/arena.bsp", mapwriter::WriteMap(mapwriter::MapData()));
    re->LoadWorldMap("maps/arena.bsp");

    re->BeginFrame(0);
    re->SetDrawColor(nullptr);
    re->DrawStretchPic(0, 0, 320, 480, 0, 0, 1, 1, red);
    // The same name serves both formats because the extension differs. These two shots go to the
    // thread with the frame.
    Command("screenshot threaded");
    Command("screenshotJPEG threaded");
    Command("screenshot levelshot");   // the front end waits for the thread and reads at once
    re->FinishFrame(nullptr, nullptr);
    // the thread's shots are written on the main thread once it is idle again
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    R_WaitForBackEnd();

    RgbImage tga = ReadTga("screenshots/threaded.tga");
    ASSERT_EQ(tga.width, 640);
    ExpectRect(tga, 10, 10, 300, 460, 255, 0, 0);
    ExpectRect(tga, 330, 10, 300, 460, 255, 0, 127);
    RgbImage jpg = DecodeJpegFile(GameFile("screenshots/threaded.jpg"));
    ASSERT_EQ(jpg.width, 640);
    ExpectPixel(jpg, 160, 240, 255, 0, 0, 6);
    RgbImage level = ReadTga("levelshots/arena.tga");
    ASSERT_EQ(level.width, 128);
    // The red half of the window, 320 of 640 columns, becomes columns 0 to 63 of the 128 wide
    // shot. The rectangles keep two columns away from the edge between the halves.
    ExpectRect(level, 2, 2, 60, 124, 255, 0, 0);
    ExpectRect(level, 66, 2, 60, 124, 255, 0, 127);

    // vid_restart with the thread: it stops with the old window and starts with the new
    rt_prints.clear();
    Restart(1);
    EXPECT_TRUE(Printed("...succeeded.\n"));
    ASSERT_EQ(glConfig.smpActive, 1);
    red = SolidPicture("gfx/red", 255, 0, 0);
    ExpectRect(ShotOf("restarted", [&] { re->DrawStretchPic(0, 0, 320, 240, 0, 0, 1, 1, red); }), 20, 20, 280, 200, 255,
               0, 0);
    // Cleared so that the line about the second processor must come from gfxinfo and not from the
    // restart, which prints it as well.
    rt_prints.clear();
    Command("gfxinfo");
    EXPECT_TRUE(Printed("Using dual processor acceleration\n"));
}

}   // namespace
