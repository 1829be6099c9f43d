// The client's screen on the real renderer and GL, under a private X display: a
// screenshot of the full console and of a full-screen cinematic, checked pixel by pixel
// against what the pictures, colours and positions must give.
#include "client/client_local.h"
#include "image_writer.h"
#include "tools/roqwriter/roqwriter.h"
#include "tests/client/client_harness.h"
#include "tests/client/roq_reference_decoder.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const Rgb kBlue = {0, 0, 255}, kRed = {255, 0, 0}, kWhite = {255, 255, 255};

Shot ReadShotFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return ReadShot(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// The character sheet: 16 x 16 cells of 16 x 16 texels; only the lower-case letters'
// cells are opaque (white) inside a see-through border of 2 texels, every other
// character is see-through. A glyph taken from the wrong cell shows as a missing or an
// extra block; the borders keep the filtering from carrying a cell into its neighbours.
std::vector<uint8_t> CharacterSheet() {
    imagewriter::Image sheet = imagewriter::Solid(256, 256, 255, 255, 255, 0);
    for (int c = 'a'; c <= 'z'; c++)
        for (int y = 2; y < 14; y++)
            for (int x = 2; x < 14; x++) sheet.at((c & 15) * 16 + x, (c >> 4) * 16 + y)[3] = 255;
    return imagewriter::WriteTga(sheet);
}

class ScreenPixels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!XDisplay::Available()) return;
        display = new XDisplay;
        if (!display->Start()) {
            delete display;
            display = nullptr;
        }
    }
    // One display for every test: the window layer keeps the first it opens. SDL lets go
    // of it before it ends.
    static void TearDownTestSuite() {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        delete display;
        display = nullptr;
    }

    void SetUp() override {
        if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
        ASSERT_NE(display, nullptr) << "Xvfb did not start";
        auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
            dir.write("basevz/" + name, std::string(bytes.begin(), bytes.end()));
        };
        write("console.tga", imagewriter::WriteTga(imagewriter::Solid(64, 64, 0, 0, 255)));
        write("white.tga", imagewriter::WriteTga(imagewriter::Solid(8, 8, 255, 255, 255)));
        write("gfx/2d/bigchars.tga", CharacterSheet());
        ClientTest_UseRealRenderer();
        ClientTest_Start(dir.path());
        ASSERT_EQ(cls.glconfig.windowWidth, 640);
        ASSERT_EQ(cls.glconfig.windowHeight, 480);
    }
    // The window goes before the next test opens its own.
    void TearDown() override {
        ClientTest_Catch([] { CL_Shutdown(); });
    }

    // One screen: drawn as a frame draws it, shot before the frame ends.
    Shot TakeShot(const char *name) {
        CoreTest_PrintLog log;
        SCR_DrawScreenField(0);
        ClientTest_Command(std::string("screenshot ") + name);
        cl_re.FinishFrame(nullptr, nullptr);
        EXPECT_TRUE(log.contains("Wrote screenshots/")) << log.text();
        return ReadShotFile(dir.path() + "/basevz/screenshots/" + name + ".tga");
    }

    static XDisplay *display;
    TempDir dir;
};

XDisplay *ScreenPixels::display;

// An 8 x 16 small glyph at (x, y) on the console picture: the sheet's opaque inside
// shows as the ink (rows 3 to 12 and columns 1 to 6, where the filtering reads only it),
// and nothing shows of a see-through cell.
void ExpectGlyph(const Shot &s, int x, int y, bool drawn, Rgb ink, const std::string &what) {
    if (drawn)
        EXPECT_EQ(Differs(s, x + 1, y + 3, x + 7, y + 13, ink), "") << what;
    else
        EXPECT_EQ(Differs(s, x, y, x + 8, y + 16, kBlue), "") << what;
}

TEST_F(ScreenPixels, TheFullConsoleShowsItsPictureRedLineVersionAndText) {
    Cvar_ForceSet("uifixture_fullscreen", "1");   // the module draws nothing: the console is all
    ClientTest_Command("clear");
    Com_ConsolePrint("hello World\n");
    // The renderer's draw colour is only set by a first frame (the picture takes the
    // colour left from the frame before).
    SCR_UpdateScreen();
    Shot s = TakeShot("console");
    ASSERT_EQ(s.width, 640);
    ASSERT_EQ(s.height, 480);

    // The console picture down to the red line at the bottom two rows.
    EXPECT_EQ(Differs(s, 0, 0, 640, 430, kBlue), "");
    EXPECT_EQ(Differs(s, 0, 478, 640, 480, kRed), "");
    // The input line (prompt and cursor are no lower-case letters) and below it, left of
    // the version text.
    EXPECT_EQ(Differs(s, 0, 449, 312, 477, kBlue), "");

    // "hello World" on the last text row, one character in from the left edge.
    const std::string line = "hello World";
    for (size_t i = 0; i < line.size(); i++)
        ExpectGlyph(s, 8 + (int)i * 8, 432, line[i] >= 'a' && line[i] <= 'z', kWhite, "text " + line.substr(i, 1));
    EXPECT_EQ(Differs(s, 8 + (int)line.size() * 8, 432, 640, 448, kBlue), "");
    EXPECT_EQ(Differs(s, 0, 432, 8, 448, kBlue), "");

    // The version text in red, its last character at the right edge, 24 rows above the bottom.
    const std::string version = BROMAK_VERSION;
    int x0 = 640 - (int)version.size() * 8;
    for (size_t i = 0; i < version.size(); i++)
        ExpectGlyph(s, x0 + (int)i * 8, 456, version[i] >= 'a' && version[i] <= 'z', kRed,
                    "version " + version.substr(i, 1));
    EXPECT_EQ(Differs(s, 0, 456, x0, 472, kBlue), "");
}

TEST_F(ScreenPixels, AFullScreenCinematicFillsTheScreenWithItsDecodedPicture) {
    // Four solid quarters: after the colour conversion each is one colour that the
    // reference decoder gives.
    roq::Frame frame = roq::SolidFrame(256, 256, 0, 0, 0);
    const uint8_t quarters[4][3] = {{220, 40, 40}, {40, 200, 60}, {50, 60, 210}, {230, 220, 50}};
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            const uint8_t *c = quarters[(y >= 128) * 2 + (x >= 128)];
            uint8_t *p = &frame.rgba[((size_t)y * 256 + x) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    std::vector<uint8_t> movie = roq::Encode({frame, frame, frame});
    dir.write("basevz/video/quarters.roq", std::string(movie.begin(), movie.end()));
    RoqReference reference = DecodeRoqReference(movie);
    ASSERT_FALSE(reference.pictures.empty()) << reference.end;

    Cvar_ForceSet("uifixture_fullscreen", "0");   // a full-screen module would hide the state's drawing
    ClientTest_Command("cinematic quarters.roq");
    ASSERT_EQ(cls.state, CONN_CINEMATIC);
    Shot s = TakeShot("cinematic");
    ASSERT_EQ(s.width, 640);
    ASSERT_EQ(s.height, 480);

    // Each quarter of the 256 x 256 picture covers a quarter of the screen; its inside
    // (away from the filtered seams) is the decoded colour.
    const std::vector<uint8_t> &picture = reference.pictures[0];
    for (int q = 0; q < 4; q++) {
        int px = (q & 1) * 128 + 64, py = (q >> 1) * 128 + 64;
        const uint8_t *c = &picture[((size_t)py * 256 + px) * 4];
        Rgb expected = {c[0], c[1], c[2]};
        int sx = (q & 1) * 320, sy = (q >> 1) * 240;
        EXPECT_EQ(Differs(s, sx + 8, sy + 8, sx + 312, sy + 232, expected), "") << "quarter " << q;
    }
}

}   // namespace
