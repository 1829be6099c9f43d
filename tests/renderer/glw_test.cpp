// The window code's own decisions over the stand-in, with no display: the pixel format
// chosen from what a device offers, the gamma ramp probed, loaded and put back, where a
// window goes, and a mode that makes no window at all.
#include "renderer_harness.h"

#include "renderer/win32/glw_local.h"
#include "platform/winapi/wgl_testing.h"
#include "platform/winapi/winapi_testing.h"

#include <string.h>

namespace {

PIXELFORMATDESCRIPTOR Format(int colour, int depth, int stencil, DWORD extraFlags = 0, int type = PFD_TYPE_RGBA) {
    PIXELFORMATDESCRIPTOR p;
    memset(&p, 0, sizeof(p));
    p.nSize = sizeof(p);
    p.nVersion = 1;
    p.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | extraFlags;
    p.iPixelType = (BYTE)type;
    p.cColorBits = (BYTE)colour;
    p.cDepthBits = (BYTE)depth;
    p.cStencilBits = (BYTE)stencil;
    return p;
}

class WindowCode : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        UseFakeDriver();
        Bind();
        R_RegisterCvarsAndCommands();
        glw_state.allowSoftwareGL = Cvar_Get("r_allowSoftwareGL", "0", CVAR_LATCH);
        glConfig.driverType = GLDRV_ICD;
    }
    void TearDown() override {
        WinApi_SetPixelFormats(nullptr, 0);
        WinApi_SetGammaRamp(nullptr);
        // A case that took the desktop's device context or played another system leaves them
        // to the renderer's next start otherwise (no shutdown ran to let go of them).
        glw_state.hDC = nullptr;
        WinApi_SetVersion(VER_PLATFORM_WIN32_NT, 5, 2600, 1);
        RendererTest::TearDown();
    }
    int Choose(const std::vector<PIXELFORMATDESCRIPTOR> &formats, PIXELFORMATDESCRIPTOR &request) {
        WinApi_SetPixelFormats(formats.data(), (int)formats.size());
        return GLW_ChoosePFD(GetDC(GetDesktopWindow()), &request);
    }
};

TEST_F(WindowCode, ThePixelFormatIsTheBestThatHasWhatTheRequestNeeds) {
    std::vector<PIXELFORMATDESCRIPTOR> formats = {
        Format(32, 24, 8, PFD_GENERIC_FORMAT),       // 1: software
        Format(32, 24, 8, 0, PFD_TYPE_COLORINDEX),   // 2: not RGBA
        Format(32, 24, 8),                           // 3: good, but no double buffer (below)
        Format(32, 12, 8),                           // 4: too little depth
        Format(32, 24, 2),                           // 5: too little stencil
        Format(32, 24, 8),                           // 6: the one
    };
    formats[2].dwFlags &= ~(DWORD)PFD_DOUBLEBUFFER;
    Set("r_verbose", "1");
    PIXELFORMATDESCRIPTOR request = Format(32, 24, 8);
    EXPECT_EQ(Choose(formats, request), 6);
    EXPECT_EQ(request.cStencilBits, 8);
    EXPECT_TRUE(Printed("...GLW_ChoosePFD( 32, 24, 8 )\n"));
    EXPECT_TRUE(Printed("...5 PFDs found\n"));
    EXPECT_TRUE(Printed("...PFD 1 rejected, software acceleration\n"));
    EXPECT_TRUE(Printed("...PFD 2 rejected, not RGBA\n"));
    EXPECT_TRUE(Printed("...PFD 3 rejected, improper flags (24 instead of 25)\n"));
    EXPECT_FALSE(Printed("...PFD 4 rejected"));
    EXPECT_TRUE(Printed("...hardware acceleration found\n"));

    // Allowed software wins by coming first; a generic accelerated format is "MCD".
    Set("r_allowSoftwareGL", "1");
    request = Format(32, 24, 8);
    EXPECT_EQ(Choose(formats, request), 1);
    EXPECT_TRUE(Printed("...using software emulation\n"));
    request = Format(32, 24, 8);
    EXPECT_EQ(Choose({Format(32, 24, 8, PFD_GENERIC_ACCELERATED)}, request), 1);
    EXPECT_TRUE(Printed("...MCD acceleration found\n"));

    // Nothing survives: none.
    request = Format(32, 24, 8);
    EXPECT_EQ(Choose({Format(32, 8, 8), Format(32, 24, 0)}, request), 0);
}

TEST_F(WindowCode, AnyOneCriterionLetsALaterFormatWin) {
    PIXELFORMATDESCRIPTOR request = Format(32, 24, 8);
    // 16/24/8 first; 32/16/8 has the colour; then 24/24/8 has the depth that the best lacks
    EXPECT_EQ(Choose({Format(16, 24, 8), Format(32, 16, 8), Format(24, 24, 8)}, request), 3);
    request = Format(32, 24, 8);
    EXPECT_EQ(Choose({Format(32, 24, 8), Format(16, 16, 8)}, request), 1);
    // no stencil asked: more stencil is no reason
    request = Format(32, 24, 0);
    EXPECT_EQ(Choose({Format(32, 24, 8), Format(32, 24, 4)}, request), 1);
    request = Format(32, 24, 0);
    EXPECT_EQ(Choose({Format(32, 24, 8), Format(32, 24, 0)}, request), 2);
}

TEST_F(WindowCode, OnlyTheFirst256OfManyFormatsAreLookedAt) {
    std::vector<PIXELFORMATDESCRIPTOR> formats(300, Format(16, 16, 0));
    formats[299] = Format(32, 24, 0);   // the exact match, number 300
    formats[255] = Format(24, 24, 0);   // number 256: better than the first
    PIXELFORMATDESCRIPTOR request = Format(32, 24, 0);
    EXPECT_EQ(Choose(formats, request), 256);
    EXPECT_EQ(PrintLevel("...numPFDs > MAX_PFDS (300 > 256)\n"), PRINT_WARNING);
    EXPECT_TRUE(Printed("...255 PFDs found\n"));
}

TEST_F(WindowCode, TheGammaRampIsProbedSavedAndCheckedForFaults) {
    WORD linear[3][256], ramp[3][256];
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++) linear[c][i] = (WORD)(i * 257);

    WinApi_SetGammaRamp(&linear[0][0]);
    GLW_ProbeGamma();
    EXPECT_EQ(glConfig.hasGammaRamp, 1);
    EXPECT_EQ(glw_state.savedRamp[1][100], 100 * 257);

    // not rising from entry 0 to entry 255 in one channel: refused
    memcpy(ramp, linear, sizeof(ramp));
    ramp[2][255] = ramp[2][0];
    WinApi_SetGammaRamp(&ramp[0][0]);
    rt_prints.clear();
    GLW_ProbeGamma();
    EXPECT_EQ(glConfig.hasGammaRamp, 0);
    EXPECT_EQ(PrintLevel("WARNING: device has broken gamma support, generated gamma.dat\n"), PRINT_WARNING);
    EXPECT_FALSE(GameFileExists("gamma.dat"));

    // red full at entry 181: kept, but put back as a linear ramp
    memcpy(ramp, linear, sizeof(ramp));
    for (int i = 181; i < 256; i++) ramp[0][i] = 0xFFFF;
    WinApi_SetGammaRamp(&ramp[0][0]);
    rt_prints.clear();
    GLW_ProbeGamma();
    EXPECT_EQ(glConfig.hasGammaRamp, 1);
    EXPECT_EQ(PrintLevel("WARNING: suspicious gamma tables, using linear ramp for restoration\n"), PRINT_WARNING);
    EXPECT_EQ(glw_state.savedRamp[0][200], 200 * 256);
    EXPECT_EQ(glw_state.savedRamp[2][255], 255 * 256);

    // no ramp for standalone drivers, nor when told to ignore it
    glConfig.driverType = GLDRV_STANDALONE;
    GLW_ProbeGamma();
    EXPECT_EQ(glConfig.hasGammaRamp, 0);
    glConfig.driverType = GLDRV_ICD;
    Set("r_ignorehwgamma", "1");
    GLW_ProbeGamma();
    EXPECT_EQ(glConfig.hasGammaRamp, 0);
}

TEST_F(WindowCode, RampsAreLoadedRisingAndClampedOnWindows2000) {
    WORD linear[3][256];
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++) linear[c][i] = (WORD)(i * 257);
    WinApi_SetGammaRamp(&linear[0][0]);
    GLW_ProbeGamma();
    ASSERT_EQ(glConfig.hasGammaRamp, 1);
    glw_state.hDC = GetDC(GetDesktopWindow());
    WORD loaded[3][256];

    // an all-255 table on Windows 2000
    Set("developer", "1");
    WinApi_SetVersion(VER_PLATFORM_WIN32_NT, 5, 2195, 1);
    byte full[256];
    memset(full, 255, sizeof(full));
    CoreTest_PrintLog log;
    GLimp_ApplyGamma(full, full, full);
    ASSERT_TRUE(WinApi_LastGammaRamp(&loaded[0][0]));
    EXPECT_TRUE(log.contains("performing W2K gamma clamp.\n"));
    for (int c = 0; c < 3; c++) {
        for (int i = 0; i < 127; i++) EXPECT_EQ(loaded[c][i], (128 + i) * 256) << c << " " << i;
        EXPECT_EQ(loaded[c][127], 0xFE00);
        for (int i = 128; i < 256; i++) EXPECT_EQ(loaded[c][i], 0xFFFF) << c << " " << i;
    }

    // a falling table elsewhere: flattened to the earlier value, each channel its own
    WinApi_SetVersion(VER_PLATFORM_WIN32_NT, 6, 6000, 1);
    byte red[256], green[256];
    for (int i = 0; i < 256; i++) red[i] = green[i] = (byte)i;
    red[10] = 3;
    green[200] = 0;
    GLimp_ApplyGamma(red, green, red);
    ASSERT_TRUE(WinApi_LastGammaRamp(&loaded[0][0]));
    EXPECT_TRUE(log.contains("skipping W2K gamma clamp.\n"));
    EXPECT_EQ(loaded[0][10], 9 * 257);
    EXPECT_EQ(loaded[0][11], 11 * 257);
    EXPECT_EQ(loaded[1][200], 199 * 257);
    EXPECT_EQ(loaded[1][10], 10 * 257);
    EXPECT_EQ(loaded[2][9], 9 * 257);

    // ignored: nothing is loaded; the reset puts the saved ramp back
    Set("r_ignorehwgamma", "1");
    GLimp_ApplyGamma(full, full, full);
    ASSERT_TRUE(WinApi_LastGammaRamp(&loaded[0][0]));
    EXPECT_EQ(loaded[1][200], 199 * 257);
    Set("r_ignorehwgamma", "0");
    GLW_ResetGamma();
    ASSERT_TRUE(WinApi_LastGammaRamp(&loaded[0][0]));
    EXPECT_EQ(loaded[1][200], 200 * 257);
}

class WindowPlacement : public RendererTest {};

TEST_F(WindowPlacement, AWindowIsMovedBackInsideTheDesktop) {
    UseFakeDriver();
    Bind();
    Set("vid_xpos", "5000");
    Set("vid_ypos", "-40");
    Start();
    // the stand-in's desktop without a display is 1024 x 768
    EXPECT_TRUE(Printed("...created window@384,0 (640x480)\n"));
}

TEST_F(WindowPlacement, SafeSettingsThatMakeNoWindowDoNotReportSuccess) {
    UseFakeDriver();
    Bind();
    Set("r_colorbits", "16");
    Set("r_fullscreen", "1");
    Set("r_mode", "3");
    // no pixel format the request can take: no context, so no window
    PIXELFORMATDESCRIPTOR none = Format(32, 8, 0);
    WinApi_SetPixelFormats(&none, 1);
    EXPECT_EXIT(Start(), testing::ExitedWithCode(1), "GLW_StartOpenGL\\(\\) - could not load OpenGL subsystem");
}

}   // namespace
