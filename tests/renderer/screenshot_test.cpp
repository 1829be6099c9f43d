// Screenshots and level shots on the stand-in driver, whose frame reads back as the bytes
// 0x11, 0x22, 0x33 (and 0x44) in every pixel: names and numbers, what the files hold and
// when they are written, and how a level shot samples the frame.
#include "renderer_harness.h"

#include "map_writer.h"

#include <fstream>
#include <iterator>

namespace {

class Screenshots : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        UseFakeDriver();
        Bind();
        Start();
    }
    std::string File(const std::string &name) {
        std::ifstream in(GameFile(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Frame(const char *command) {
        re->BeginFrame(0);
        Command(command);
        re->FinishFrame(nullptr, nullptr);
    }
};

TEST_F(Screenshots, NamesCarryFourDigits) {
    char name[MAX_OSPATH];
    struct Case {
        int number;
        const char *tga, *jpg;
    } cases[] = {
        {7, "screenshots/shot0007.tga", "screenshots/shot0007.jpg"},
        {1234, "screenshots/shot1234.tga", "screenshots/shot1234.jpg"},
        {9999, "screenshots/shot9999.tga", "screenshots/shot9999.jpg"},
        {10000, "screenshots/shot9999.tga", "screenshots/shot9999.jpg"},
        {-1, "screenshots/shot9999.tga", "screenshots/shot9999.jpg"},
    };
    for (const Case &c : cases) {
        R_ScreenshotNameTGA(c.number, name);
        EXPECT_STREQ(name, c.tga);
        R_ScreenshotNameJPEG(c.number, name);
        EXPECT_STREQ(name, c.jpg);
    }
}

TEST_F(Screenshots, NumbersGoOnFromTheLastShotUntilTheyRunOut) {
    Frame("screenshot");
    EXPECT_TRUE(GameFileExists("screenshots/shot0000.tga"));
    // a deleted shot's number is not taken again in this run
    remove(GameFile("screenshots/shot0000.tga").c_str());
    Frame("screenshot");
    EXPECT_TRUE(GameFileExists("screenshots/shot0001.tga"));
    EXPECT_FALSE(GameFileExists("screenshots/shot0000.tga"));

    for (int i = 2; i < 9999; i++) dir_.write(Com_FormatTemp("basevz/screenshots/shot%04d.tga", i), "x");
    rt_prints.clear();
    Frame("screenshot");
    EXPECT_TRUE(Printed("Wrote screenshots/shot9999.tga\n"));
    EXPECT_EQ(File("screenshots/shot9999.tga").size(), 18u + 640 * 480 * 3);
    rt_prints.clear();
    Frame("screenshot");
    EXPECT_TRUE(Printed("ScreenShot: Couldn't create a file\n"));
    EXPECT_FALSE(Printed("Wrote"));
    // the JPEG numbers are their own
    Frame("screenshotJPEG");
    EXPECT_TRUE(GameFileExists("screenshots/shot0000.jpg"));
}

TEST_F(Screenshots, ATgaShotHoldsTheFrameBottomRowFirstInBlueGreenRed) {
    Frame("screenshot silent");
    std::string tga = File("screenshots/shot0000.tga");
    ASSERT_EQ(tga.size(), 18u + 640 * 480 * 3);
    EXPECT_EQ(tga.substr(0, 18), std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x80\x02\xe0\x01\x18\0", 18));
    EXPECT_EQ(tga.substr(18, 6), "\x33\x22\x11\x33\x22\x11");

    // On a display with a hardware ramp and overbright bits the file is corrected as the
    // screen shows it.
    glConfig.hasGammaRamp = 1;
    tr_images.overbrightBits = 1;
    for (int i = 0; i < 256; i++) tr_images.gammaTable[i] = (byte)(255 - i);
    Frame("screenshot lit");
    EXPECT_EQ(File("screenshots/lit.tga").substr(18, 3), "\xcc\xdd\xee");
    Frame("screenshotJPEG lit");
    std::string jpg = File("screenshots/lit.jpg");
    ASSERT_GT(jpg.size(), 600u);
    EXPECT_EQ(jpg.substr(0, 2), "\xff\xd8");
}

TEST_F(Screenshots, AShotIsTakenWhereTheBackEndRunsItsCommand) {
    // queued in the frame, written once the frame's list has run
    re->BeginFrame(0);
    Command("screenshot queued");
    EXPECT_FALSE(GameFileExists("screenshots/queued.tga"));
    re->FinishFrame(nullptr, nullptr);
    EXPECT_TRUE(GameFileExists("screenshots/queued.tga"));

    // a list that never runs takes no shot, and the shots after it are taken again
    Set("r_skipBackEnd", "1");
    Frame("screenshot skipped");
    Set("r_skipBackEnd", "0");
    Frame("screenshot after");
    EXPECT_FALSE(GameFileExists("screenshots/skipped.tga"));
    EXPECT_TRUE(GameFileExists("screenshots/after.tga"));

    // a full list drops the shot, though its name was printed
    rt_prints.clear();
    re->BeginFrame(0);
    const float colour[4] = {1, 1, 1, 1};
    int filled = 0;
    while (backEndData[frontEnd.dataBlockIndex]->commands.used + (int)sizeof(set_color_command_t) + 4 <=
           MAX_RENDER_COMMANDS) {
        re->SetDrawColor(colour);
        filled++;
    }
    ASSERT_GT(filled, 10000);
    Command("screenshot full");
    re->FinishFrame(nullptr, nullptr);
    EXPECT_TRUE(Printed("Wrote screenshots/full.tga\n"));
    EXPECT_FALSE(GameFileExists("screenshots/full.tga"));
}

TEST_F(Screenshots, ALevelShotAveragesFourByThreeTexelsSpacedAQuarterApart) {
    // source (RGB, rows from the bottom): red is the column, green the row
    const int width = 640, height = 480;
    std::vector<byte> source((size_t)width * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            source[((size_t)y * width + x) * 3 + 0] = (byte)(x & 255);
            source[((size_t)y * width + x) * 3 + 1] = (byte)(y & 255);
        }
    std::vector<byte> out(128 * 128 * 3);
    R_LevelShotSample(source.data(), width, height, out.data());
    // output (1, 1): columns 5, 6, 7, 8 (1.25 apart from 5) and rows 3, 5, 6
    EXPECT_EQ(out[(1 * 128 + 1) * 3 + 2], (3 * (5 + 6 + 7 + 8)) / 12);
    EXPECT_EQ(out[(1 * 128 + 1) * 3 + 1], (4 * (3 + 5 + 6)) / 12);
    EXPECT_EQ(out[(1 * 128 + 1) * 3 + 0], 0);
    // output (10, 0): columns 50, 51, 52, 53 and rows 0, 1, 2
    EXPECT_EQ(out[10 * 3 + 2], (3 * (50 + 51 + 52 + 53)) / 12);
    EXPECT_EQ(out[10 * 3 + 1], (4 * (0 + 1 + 2)) / 12);
}

TEST_F(Screenshots, ALevelShotIsNamedAfterTheMap) {
    rt_prints.clear();
    Command("screenshot levelshot");
    EXPECT_TRUE(Printed("R_WriteLevelShot: no map loaded\n"));

    WriteGameFile("maps/q1dm.bsp", mapwriter::WriteMap(mapwriter::MapData()));
    re->LoadWorldMap("maps/q1dm.bsp");
    Command("screenshot levelshot");
    std::string shot = File("levelshots/q1dm.tga");
    ASSERT_EQ(shot.size(), 18u + 128 * 128 * 3);
    EXPECT_EQ((uint8_t)shot[12], 128);
    EXPECT_EQ((uint8_t)shot[14], 128);
    EXPECT_EQ(shot.substr(18, 3), "\x33\x22\x11");
}

}   // namespace
