// The screen update per connection state, stereo fields, the 2-D drawing helpers in the
// virtual 640 x 480 screen and in pixels, the recording line and the debug graph.
#include "client/client_local.h"
#include "tests/client/client_harness.h"
#include "tests/client/recording_renderer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

class ScreenTest : public ::testing::Test {
protected:
    // The video size is set before the client starts, because the client takes its configuration
    // while registering the renderer. Without the module only the renderer's media are registered,
    // which is enough for the drawing helpers. The recorder is cleared last, so a test sees only
    // the calls it causes itself.
    void StartWithVideo(int width, int height, int stereo = 0, bool withUI = true) {
        RecordingRenderer::SetVideo(width, height, stereo);
        if (withUI) ClientTest_InstallUIModule(dir.path());
        ClientTest_Start(dir.path(), 0);
        if (withUI) {
            ClientTest_StartModules();
        } else {
            CL_StartRendererMedia();
        }
        // Whatever start-up left catching keys is dropped, so neither the console nor the menu
        // draws over the state unless a test asks for it.
        cls.keyCatchers = 0;
        RecordingRenderer::Clear();
    }
    // Reduces the recorded calls to their slot names, for tests where only the order and number of
    // calls matter.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const RenderCall &c : RecordingRenderer::Calls()) names.push_back(c.name);
        return names;
    }
    TempDir dir;
};

using ScreenUpdateTest = ScreenTest;

// 1280 x 720 is wider than 4:3, so the 640 x 480 menu may not account for every pixel. The fill
// has to come straight after BeginFrame, since anything drawn before it would be painted over.
TEST_F(ScreenUpdateTest, AWideScreenIsClearedToBlackBeforeTheMenuOutsideTheGame) {
    StartWithVideo(1280, 720);
    cls.state = CONN_DISCONNECTED;
    cls.keyCatchers = KEYS_TO_UI;   // the console is not drawn full screen over the menu
    CoreTest_PrintLog log;
    SCR_UpdateScreen();
    // This refers to the recorder's own list, not a copy, so it is read before the loop below
    // clears the recorder.
    const std::vector<RenderCall> &calls = RecordingRenderer::Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].name, "BeginFrame");
    EXPECT_EQ(calls[1].name, "SetDrawColor");
    EXPECT_EQ(calls[2].name, "DrawStretchPic");
    // The fill is given in real pixels, 1280 x 720, and not in virtual 640 x 480 units.
    EXPECT_EQ(calls[2].f, (std::vector<float>{0, 0, 1280, 720, 0, 0, 0, 0}));
    EXPECT_EQ(calls[2].i[0], RecordingRenderer::ShaderHandle("white"));
    EXPECT_EQ(std::vector<float>(calls[2].color, calls[2].color + 4), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_TRUE(log.contains("uifixture: menu 1\n"));
    EXPECT_EQ(calls.back().name, "FinishFrame");

    // Not at 4:3, and not in the game.
    for (int state : {CONN_DISCONNECTED, CONN_ACTIVE}) {
        // Each pass changes one condition only: the disconnected state gets a 4:3 screen, and the
        // active state keeps the wide one. A picture whose red, green and blue add up to 0 would
        // be the black fill.
        RecordingRenderer::SetVideo(state == CONN_ACTIVE ? 1280 : 640, state == CONN_ACTIVE ? 720 : 480);
        // Run again after the size change, so that the update works with the new video size.
        CL_StartRendererMedia();
        cls.state = state;
        RecordingRenderer::Clear();
        SCR_UpdateScreen();
        std::vector<RenderCall> pics = RecordingRenderer::CallsNamed("DrawStretchPic");
        for (const RenderCall &c : pics) EXPECT_NE(c.color[0] + c.color[1] + c.color[2], 0.0f) << state;
    }
}

// The modules print a line for each call they get, so the order of the printed lines is the order
// of drawing. In the loading and primed states the game draws first and the connect screen goes
// over it; in the active state the game is alone.
TEST_F(ScreenUpdateTest, EachConnectionStateDrawsWhatBelongsToIt) {
    StartWithVideo(640, 480);
    ClientTest_StartRecordingCgame(dir.path());
    ASSERT_NE(cl_cgameModule, nullptr);
    Cvar_ForceSet("uifixture_logrefresh", "1");
    const struct {
        int state;
        std::vector<std::string> lines;   // the modules' reports, in order
    } cases[] = {
        {CONN_DISCONNECTED, {"menu 1", "refresh"}},   // the menu takes the keys and draws over
        {CONN_CONNECTING, {"refresh", "connect screen 0"}},
        {CONN_CHALLENGING, {"refresh", "connect screen 0"}},
        {CONN_CONNECTED, {"refresh", "connect screen 0"}},
        {CONN_LOADING, {"cgame draw", "refresh", "connect screen 1"}},
        {CONN_PRIMED, {"cgame draw", "refresh", "connect screen 1"}},
        {CONN_ACTIVE, {"cgame draw"}},
        {CONN_CINEMATIC, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        cls.state = c.state;
        // Reset for each case, because the disconnected case lets the menu take the keys and that
        // would carry over into the next.
        cls.keyCatchers = 0;
        CoreTest_PrintLog log;
        SCR_UpdateScreen();
        std::vector<std::string> lines;
        std::istringstream text(log.text());
        for (std::string line; std::getline(text, line);) {
            // The prefix is 11 characters long. A refresh line is cut down to its first word, so
            // that whatever follows it does not enter the comparison; other prints are ignored.
            if (line.rfind("uifixture: ", 0) == 0) {
                line = line.substr(11);
                lines.push_back(line.rfind("refresh", 0) == 0 ? "refresh" : line);
            } else if (line.rfind("cgamerecorder: 3 ", 0) == 0) {
                lines.push_back("cgame draw");
            }
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// With a full-screen menu that catches no keys, neither the connect screen nor a refresh is
// reported. Once the menu catches keys, the refresh comes back.
TEST_F(ScreenUpdateTest, AFullScreenMenuReplacesTheStateAndACatchingOneDrawsOverIt) {
    StartWithVideo(640, 480);
    Cvar_ForceSet("uifixture_logrefresh", "1");
    Cvar_ForceSet("uifixture_fullscreen", "1");
    cls.state = CONN_CONNECTING;
    CoreTest_PrintLog log;
    SCR_UpdateScreen();
    // One log spans both updates, so these absences must be checked before the second update
    // prints its refresh.
    EXPECT_FALSE(log.contains("connect screen"));
    EXPECT_FALSE(log.contains("refresh"));
    cls.keyCatchers = KEYS_TO_UI;
    SCR_UpdateScreen();
    EXPECT_TRUE(log.contains("uifixture: refresh"));
    // The module's own drawing reaches the renderer.
    bool menuDrawn = false;
    for (const RenderCall &c : RecordingRenderer::CallsNamed("DrawStretchPic"))
        menuDrawn |= c.i[0] == RecordingRenderer::ShaderHandle("menu/back") && c.f[2] == 640;
    EXPECT_TRUE(menuDrawn);
}

// Even in the active state, which would otherwise draw the game, no drawing call may come between
// the start and the end of the frame.
TEST_F(ScreenUpdateTest, WithoutTheUserInterfaceOnlyTheFrameIsBegunAndEnded) {
    StartWithVideo(640, 480, 0, false);
    Cvar_ForceSet("developer", "1");
    cls.state = CONN_ACTIVE;
    CoreTest_PrintLog log;
    SCR_UpdateScreen();
    EXPECT_EQ(Names(), (std::vector<std::string>{"BeginFrame", "FinishFrame"}));
    EXPECT_TRUE(log.contains("draw screen without UI loaded\n"));
}

// The two BeginFrame calls carry 1 and 2 to tell the fields apart, while the single FinishFrame
// shows that both belong to one frame.
TEST_F(ScreenUpdateTest, StereoDrawsTwoFieldsInOneFrame) {
    StartWithVideo(640, 480, 1, false);
    SCR_UpdateScreen();
    std::vector<RenderCall> begins = RecordingRenderer::CallsNamed("BeginFrame");
    ASSERT_EQ(begins.size(), 2u);
    EXPECT_EQ(begins[0].i[0], 1);
    EXPECT_EQ(begins[1].i[0], 2);
    EXPECT_EQ(RecordingRenderer::CallsNamed("FinishFrame").size(), 1u);
}

// The recorder notes two integers for FinishFrame; both change from 0 to 1 when com_speeds is set.
TEST_F(ScreenUpdateTest, TheTimingCountersAreAskedForOnlyWithSpeedReports) {
    StartWithVideo(640, 480, 0, false);
    SCR_UpdateScreen();
    EXPECT_EQ(RecordingRenderer::CallsNamed("FinishFrame")[0].i, (std::vector<int>{0, 0}));
    Cvar_ForceSet("com_speeds", "1");
    RecordingRenderer::Clear();
    SCR_UpdateScreen();
    EXPECT_EQ(RecordingRenderer::CallsNamed("FinishFrame")[0].i, (std::vector<int>{1, 1}));
}

// A menu that asks for a screen update from inside its own refresh is not drawn inside
// itself again (that nesting would never end).
TEST_F(ScreenUpdateTest, AnUpdateAskedForWhileDrawingIsNotNested) {
    // The fixture variable makes the module call for an update from its refresh. The inner request
    // must add neither a BeginFrame nor a FinishFrame.
    StartWithVideo(640, 480);
    Cvar_ForceSet("uifixture_updateinrefresh", "1");
    cls.state = CONN_CONNECTING;
    SCR_UpdateScreen();
    EXPECT_EQ(RecordingRenderer::CallsNamed("BeginFrame").size(), 1u);
    EXPECT_EQ(RecordingRenderer::CallsNamed("FinishFrame").size(), 1u);
    // and the next update draws again
    SCR_UpdateScreen();
    // Nothing was cleared in between, so 2 means exactly one more frame. A nesting guard left set
    // by the first update would keep this at 1.
    EXPECT_EQ(RecordingRenderer::CallsNamed("BeginFrame").size(), 2u);
}

// The error leaves the update halfway, after the frame was begun. Any mark that drawing is in
// progress must not outlive it, or the next update would be taken for a nested one and draw
// nothing.
TEST_F(ScreenUpdateTest, AnErrorWhileDrawingLeavesTheScreenDrawable) {
    StartWithVideo(640, 480);
    cls.state = CONN_CONNECTING;
    Cvar_ForceSet("uifixture_failinrefresh", "1");
    CoreTest_Result r = CoreTest_Catch([] { SCR_UpdateScreen(); });
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "uifixture was told to fail");
    Com_ResetErrorState();
    Cvar_ForceSet("uifixture_failinrefresh", "0");
    // Drops the calls of the aborted frame, so that the counts below belong to the new update
    // alone.
    RecordingRenderer::Clear();
    SCR_UpdateScreen();
    EXPECT_EQ(RecordingRenderer::CallsNamed("BeginFrame").size(), 1u);
    EXPECT_EQ(RecordingRenderer::CallsNamed("FinishFrame").size(), 1u);
}

// Stands in for the platform's fatal error inside a death test: the message goes to stderr, where
// the test matches it, and the exit code is 1. It must not return, and _exit ends the child
// process without running exit handlers or static destructors.
[[noreturn]] void FatalToStderr(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    _exit(1);
}

// The whole client is started inside the EXPECT_EXIT block, so the start, the replaced handler and
// the bad state stay in the child process, and the second state begins afresh.
TEST_F(ScreenUpdateTest, AStateWithoutAScreenIsFatal) {
    for (int state : {(int)CONN_UNINITIALIZED, 2}) {
        EXPECT_EXIT(
            {
                StartWithVideo(640, 480);
                com_layers.platform.Sys_FatalError = FatalToStderr;
                cls.state = state;
                SCR_UpdateScreen();
            },
            ::testing::ExitedWithCode(1), "SCR_DrawScreenField: bad cls.state");
    }
}

// ---------------------------------------------------------------- 2-D drawing

using DrawingTest = ScreenTest;

// 1280 x 960 is twice the virtual screen both ways, so (10, 20, 100, 50) becomes (20, 40, 200,
// 100). The fill passes zero texture coordinates, while the image uses its whole picture, 0 to 1.
TEST_F(DrawingTest, VirtualCoordinatesAreScaledToTheVideo) {
    StartWithVideo(1280, 960, 0, false);
    float red[4] = {1, 0, 0, 1};
    SCR_FillArea(10, 20, 100, 50, red);
    SCR_DrawImage(320, 240, 320, 240, 7);
    std::vector<RenderCall> pics = RecordingRenderer::CallsNamed("DrawStretchPic");
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[0].f, (std::vector<float>{20, 40, 200, 100, 0, 0, 0, 0}));
    EXPECT_EQ(pics[0].color[0], 1.0f);
    EXPECT_EQ(pics[0].color[1], 0.0f);
    EXPECT_EQ(pics[1].f, (std::vector<float>{640, 480, 640, 480, 0, 0, 1, 1}));
    EXPECT_EQ(pics[1].i[0], 7);
    std::vector<RenderCall> colors = RecordingRenderer::CallsNamed("SetDrawColor");
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_FALSE(colors[1].colorSet);   // the fill's colour is cleared after it
}

// The sheet is 16 x 16 cells: the high four bits of the character pick the row and the low four
// the column. 'A' is 0x41, so row 4 and column 1, and 0xff is the last cell, whose far edges are
// exactly 1.
TEST_F(DrawingTest, GlyphsComeFromTheirCellOfTheCharacterSet) {
    StartWithVideo(640, 480, 0, false);
    SCR_DrawSmallGlyph(8, 16, 'A');
    SCR_DrawGlyph(100, 50, 16, 0xff);
    std::vector<RenderCall> pics = RecordingRenderer::CallsNamed("DrawStretchPic");
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[0].f, (std::vector<float>{8, 16, 8, 16, 1 / 16.0f, 4 / 16.0f, 2 / 16.0f, 5 / 16.0f}));
    EXPECT_EQ(pics[1].f, (std::vector<float>{100, 50, 16, 16, 15 / 16.0f, 15 / 16.0f, 1, 1}));
    EXPECT_EQ(pics[0].i[0], RecordingRenderer::ShaderHandle("gfx/2d/bigchars"));
}

// The limit is y < -height: at -16 a 16-unit glyph is still passed on, although it ends right at
// the top edge, while -17 and -16.5 are dropped. So only 'a' and 'c' are left.
TEST_F(DrawingTest, BlanksAndGlyphsAboveTheScreenAreNotDrawn) {
    StartWithVideo(640, 480, 0, false);
    SCR_DrawSmallGlyph(0, -16, 'a');
    SCR_DrawSmallGlyph(0, -17, 'b');
    SCR_DrawSmallGlyph(0, 0, ' ');
    SCR_DrawGlyph(0, -16, 16, 'c');
    SCR_DrawGlyph(0, -16.5f, 16, 'd');
    std::string drawn;
    for (const Glyph &g : RecordingRenderer::Glyphs()) drawn += (char)g.ch;
    EXPECT_EQ(drawn, "ac");
}

TEST_F(DrawingTest, ColourCodesSwitchColourUnlessForcedAndTheShadowStaysBlack) {
    StartWithVideo(640, 480, 0, false);
    float white[4] = {1, 1, 1, 0.5f};
    SCR_DrawText(10, 20, 8, "a^1b", white, 0);
    std::vector<Glyph> g = RecordingRenderer::Glyphs();
    // Two visible characters, each drawn once as shadow and once as text; the code ^1 takes no
    // glyph and no width, so 'b' is at 10 + 8 = 18.
    ASSERT_EQ(g.size(), 4u);
    // shadow first, 2 units down and right, black with the colour's alpha
    EXPECT_EQ(g[0].ch, 'a');
    EXPECT_EQ(g[0].x, 12);
    EXPECT_EQ(g[0].y, 22);
    EXPECT_EQ(g[1].ch, 'b');
    EXPECT_EQ(g[1].x, 20);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(std::vector<float>(g[i].color, g[i].color + 4), (std::vector<float>{0, 0, 0, 0.5f}));
    }
    EXPECT_EQ(g[2].x, 10);
    EXPECT_EQ(std::vector<float>(g[2].color, g[2].color + 4), (std::vector<float>{1, 1, 1, 0.5f}));
    EXPECT_EQ(g[3].x, 18);
    // The code replaces red, green and blue only; the alpha of 0.5 still comes from the colour
    // passed in.
    EXPECT_EQ(std::vector<float>(g[3].color, g[3].color + 4), (std::vector<float>{1, 0, 0, 0.5f}));

    RecordingRenderer::Clear();
    SCR_DrawText(10, 20, 8, "a^1b", white, 1);
    g = RecordingRenderer::Glyphs();
    ASSERT_EQ(g.size(), 4u);
    // With the last argument set the code is still skipped, but the passed white stays.
    EXPECT_EQ(std::vector<float>(g[3].color, g[3].color + 4), (std::vector<float>{1, 1, 1, 0.5f}));

    RecordingRenderer::Clear();
    float green[4] = {0, 1, 0, 1};
    SCR_DrawSmallText(100, 200, "x^4y z", green, 0);
    g = RecordingRenderer::Glyphs();
    ASSERT_EQ(g.size(), 3u);   // no shadow, the blank not drawn
    EXPECT_EQ(g[0].x, 100);
    EXPECT_EQ(g[0].color[1], 1.0f);
    EXPECT_EQ(g[1].x, 108);
    EXPECT_EQ(g[1].color[2], 1.0f);
    // The blank is not drawn but still takes its 8 units: x at 100, y at 108, the blank at 116 and
    // z at 124.
    EXPECT_EQ(g[2].x, 124);
    EXPECT_FALSE(RecordingRenderer::Calls().back().colorSet);
}

// The line has 22 characters of 8 units, so it starts at 320 - 88 = 232. TextAt gives it without
// spaces because blanks are never sent to the renderer.
TEST_F(DrawingTest, TheRecordingLineIsCentredNearTheTop) {
    StartWithVideo(640, 480);
    clconn.demoRecording = 1;
    K_strncpyz(clconn.demoName, "demo0007", sizeof(clconn.demoName));
    SCR_DrawRecordingLine();
    std::string line = "RECORDING demo0007: 0k";
    std::vector<Glyph> g = RecordingRenderer::Glyphs();
    ASSERT_FALSE(g.empty());
    // shadow glyphs come first; the text itself starts at 320 - 4 x its length, y 20
    EXPECT_EQ(RecordingRenderer::TextAt(20), "RECORDINGdemo0007:0k");
    float left = 1e9f;
    for (const Glyph &x : g) {
        // Only glyphs at y 20 count; the shadow is 2 units lower.
        if (x.y == 20) left = std::min(left, x.x);
    }
    EXPECT_EQ(left, 320.0f - 4 * line.size());

    // The flag suppresses the line even though demoRecording is still set.
    clconn.spDemoRecording = 1;
    RecordingRenderer::Clear();
    SCR_DrawRecordingLine();
    EXPECT_TRUE(RecordingRenderer::Glyphs().empty());
}

using GraphTest = ScreenTest;

// Bars are recognised by their width of 1, which sets them apart from the black band, glyphs and
// menu pictures. They come in drawing order, newest sample first.
std::vector<float> BarHeights() {
    std::vector<float> heights;
    for (const RenderCall &c : RecordingRenderer::CallsNamed("DrawStretchPic")) {
        if (c.f[2] == 1) heights.push_back(c.f[3]);
    }
    return heights;
}

TEST_F(GraphTest, ANegativeShiftWrapsIntoTheGraphHeight) {
    StartWithVideo(640, 480);
    Cvar_ForceSet("debuggraph", "1");
    Cvar_ForceSet("graphshift", "-40");
    // More samples than the 640 columns, so that the whole graph is filled with zeros. Each bar is
    // then 0 - 40 = -40, and wrapped into a height of 32 that is 24.
    for (int i = 0; i < 1024; i++) SCR_AddGraphSample(0, 0);
    SCR_UpdateScreen();
    std::vector<float> heights = BarHeights();
    ASSERT_EQ(heights.size(), 640u);
    for (float h : heights) EXPECT_EQ(h, 24);
    // the black band across the bottom 32 pixels
    bool band = false;
    for (const RenderCall &c : RecordingRenderer::CallsNamed("DrawStretchPic"))
        band |= c.f[0] == 0 && c.f[1] == 448 && c.f[2] == 640 && c.f[3] == 32 && c.color[0] == 0;
    EXPECT_TRUE(band);
}

TEST_F(GraphTest, NewestSamplesAreDrawnAtTheRightAndTheValueIsTakenModuloTheHeight) {
    StartWithVideo(640, 480);
    Cvar_ForceSet("timegraph", "1");
    SCR_AddGraphSample(10, 0);
    SCR_AddGraphSample(40, 0);   // newest: 40 modulo 32
    SCR_UpdateScreen();
    std::vector<RenderCall> bars;
    for (const RenderCall &c : RecordingRenderer::CallsNamed("DrawStretchPic")) {
        if (c.f[2] == 1) bars.push_back(c);
    }
    ASSERT_EQ(bars.size(), 640u);
    // The newest sample takes the rightmost column, 639, with 40 - 32 = 8 for its height and its
    // top at 472. The older 10 is below 32 and stays as it is, one column to the left.
    EXPECT_EQ(bars[0].f[0], 639);
    EXPECT_EQ(bars[0].f[3], 8);
    EXPECT_EQ(bars[0].f[1], 480 - 8);
    EXPECT_EQ(bars[1].f[0], 638);
    EXPECT_EQ(bars[1].f[3], 10);
}

// A graph height of 0 (a cheat variable, which a dropped connection makes settable)
// draws flat bars instead of dividing by zero.
TEST_F(GraphTest, AZeroOrNegativeHeightDrawsWithoutDividingByZero) {
    StartWithVideo(640, 480);
    Cvar_ForceSet("debuggraph", "1");
    for (const char *height : {"0", "-5"}) {
        Cvar_ForceSet("graphheight", height);
        SCR_AddGraphSample(-7, 0);
        // Cleared in each pass, so that the 640 bars counted below come from one update only.
        RecordingRenderer::Clear();
        SCR_UpdateScreen();
        std::vector<float> heights = BarHeights();
        ASSERT_EQ(heights.size(), 640u);
        for (float h : heights) EXPECT_EQ(h, 0);
    }
}

}   // namespace
