// Start-up on the stand-in driver: the settings and their range checks, the mode table,
// the polygon limits, the driver summary, the GL error checks and the shutdown.
#include "renderer_harness.h"

namespace {

// There is no SetUp here, so each test makes the start-up calls itself and can change cvars or the
// extension string before Start reads them, or stop after R_RegisterCvarsAndCommands without a
// driver.
class RendererSettings : public RendererTest {
protected:
    void StartFake() {
        UseFakeDriver();
        Bind();
        Start();
    }
};

TEST_F(RendererSettings, RangeChecksCorrectSettingsAsTheyAreRegistered) {
    struct Case {
        // The corrected value is compared as text, so its spelling counts: a value moved to a
        // limit reads back as "16.000000", one cut to a whole number as "2". A null warning means
        // that the row must stay silent.
        const char *name, *value, *corrected, *warning;
    } cases[] = {
        {"r_picmip", "17", "16.000000", "WARNING: cvar 'r_picmip' out of range (17.000000 > 16.000000)\n"},
        {"r_picmip", "2.5", "2", "WARNING: cvar 'r_picmip' must be integral (2.500000)\n"},
        {"r_picmip", "-3", "0.000000", "WARNING: cvar 'r_picmip' out of range (-3.000000 < 0.000000)\n"},
        {"r_displayRefresh", "250", "200.000000",
         "WARNING: cvar 'r_displayRefresh' out of range (250.000000 > 200.000000)\n"},
        {"r_displayRefresh", "59.9", "59", "WARNING: cvar 'r_displayRefresh' must be integral (59.900002)\n"},
        // the near plane is fractional: 0.5 passes, 0 is raised to the minimum
        {"r_znear", "0.5", "0.5", nullptr},
        {"r_znear", "0", "0.001000", "WARNING: cvar 'r_znear' out of range (0.000000 < 0.001000)\n"},
        {"r_picmip", "4", "4", nullptr},
    };
    Bind();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        Set(c.name, c.value);
        // Emptied in each round, or the warnings of earlier rows would be counted again below.
        rt_prints.clear();
        // Registering again runs the checks on the value just set, so no restart is needed between
        // rows.
        R_RegisterCvarsAndCommands();
        EXPECT_STREQ(Cvar_StringValue(c.name), c.corrected);
        int warnings = 0;
        for (const RendererPrint &p : rt_prints)
            if (p.text.find("WARNING: cvar") == 0) warnings++;
        // Exactly one warning is wanted, which also shows that no other cvar was out of range and
        // that the value left by the row before was accepted.
        if (c.warning) {
            EXPECT_EQ(PrintLevel(c.warning), PRINT_WARNING);
            EXPECT_EQ(warnings, 1);
        } else {
            EXPECT_EQ(warnings, 0);
        }
    }
}

TEST_F(RendererSettings, ModesComeFromTheTableOrTheCustomSize) {
    Bind();
    R_RegisterCvarsAndCommands();
    struct Case {
        int mode, ok, width, height;
        float aspect;
    } cases[] = {
        {0, 1, 320, 240, 320.0f / 240},
        {3, 1, 640, 480, 640.0f / 480},
        {10, 1, 2048, 1536, 2048.0f / 1536},
        {11, 1, 856, 480, 856.0f / 480},
        {-1, 1, 1600, 1024, 1.0f},
        {12, 0, -7, -7, -7},
        {-2, 0, -7, -7, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // The -7 marks show that a refused mode (12 or -2) returns 0 and leaves the three outputs
        // untouched.
        int w = -7, h = -7;
        float aspect = -7;
        EXPECT_EQ(R_ModeDimensions(&w, &h, &aspect, c.mode), c.ok);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_FLOAT_EQ(aspect, c.aspect);
    }
    Set("r_customwidth", "1000");
    Set("r_customaspect", "1.5");
    int w, h;
    float aspect;
    // Mode -1 takes its size from the custom cvars at the time of the call, so the new values
    // count without registering again.
    R_ModeDimensions(&w, &h, &aspect, -1);
    EXPECT_EQ(w, 1000);
    EXPECT_FLOAT_EQ(aspect, 1.5f);

    rt_prints.clear();
    Command("modelist");
    // Position 0 means that the list must be the first thing printed, starting with its blank
    // line.
    EXPECT_EQ(AllPrints().find("\nMode  0: 320x240\nMode  1: 400x300\n"), 0u);
    EXPECT_NE(AllPrints().find("Mode  9: 1600x1200\nMode 10: 2048x1536\nMode 11: 856x480 (wide)\n\n"),
              std::string::npos);
}

TEST_F(RendererSettings, PolygonLimitsNeverFallBelowTheirMinimums) {
    Bind();
    R_RegisterCvarsAndCommands();
    // The defaults are read before any driver is started, because registration alone sets them.
    EXPECT_STREQ(Cvar_StringValue("r_maxpolys"), "600");
    EXPECT_STREQ(Cvar_StringValue("r_maxpolyverts"), "3000");
    UseFakeDriver();
    Bind();
    // One limit lies below its minimum and one above: 10 must come out as 600, while 5000 must be
    // kept.
    Set("r_maxpolys", "10");
    Set("r_maxpolyverts", "5000");
    Start();
    EXPECT_EQ(max_polys, 600);
    EXPECT_EQ(max_polyverts, 5000);
    // the second block exists only when the back-end thread was asked for
    EXPECT_NE(backEndData[0], nullptr);
    EXPECT_EQ(backEndData[1], nullptr);
    // The vertices follow the polygons in the same block, so the distance in bytes between the two
    // arrays shows that room was made for 600 polygons, not for the 10 asked for.
    EXPECT_EQ((byte *)backEndData[0]->polyVerts - (byte *)backEndData[0]->polys, 600 * (int)sizeof(scene_poly_t));
}

TEST_F(RendererSettings, SummaryNamesTheRenderingPrimitives) {
    UseFakeDriver();
    // This has to come before Start. With the extension missing, the automatic choice "0" in the
    // first row must come out as glArrayElement.
    FakeGL()->SetString(GL_EXTENSIONS, "GL_ARB_multitexture");   // no compiled vertex arrays
    Bind();
    Start();
    struct Case {
        const char *primitives, *line;
    } cases[] = {
        {"0", "rendering primitives: multiple glArrayElement\n"},
        {"-1", "rendering primitives: none\n"},
        {"2", "rendering primitives: single glDrawElements\n"},
        {"3", "rendering primitives: multiple glColor4ubv + glTexCoord2fv + glVertex3fv\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.primitives);
        // The summary reads the cvar when the command runs, so a row needs no restart.
        Set("r_primitives", c.primitives);
        rt_prints.clear();
        Command("gfxinfo");
        EXPECT_TRUE(Printed(c.line)) << AllPrints();
    }
    // These lines are looked for in the output of the last row, since the prints are cleared
    // before each command.
    EXPECT_TRUE(Printed("compiled vertex arrays: disabled\n"));
    EXPECT_TRUE(Printed("GL_VENDOR: Fake Vendor\n"));
    EXPECT_TRUE(Printed("GAMMA: software w/ 0 overbright bits\n"));
    EXPECT_TRUE(Printed("MODE: 3, 640 x 480 windowed hz:N/A\n"));
}

TEST_F(RendererSettings, TheExtensionsLineIsPrintedWholeWithItsLineBreak) {
    // longer than any one print holds (as drivers' lists are)
    std::string extensions = "GL_ARB_multitexture";
    // The length ends the loop; i just makes the names differ.
    for (int i = 0; extensions.size() < 7000; i++) extensions += " GL_FAKE_extension_number_" + std::to_string(i);
    UseFakeDriver();
    FakeGL()->SetString(GL_EXTENSIONS, extensions.c_str());
    Bind();
    Start();
    rt_prints.clear();
    Command("gfxinfo");
    std::string all = AllPrints();
    // The search text runs from the line break before the list to the start of the next line, so a
    // lost piece, a cut or a missing line break in between makes it fail. On failure the length is
    // shown instead of the text.
    EXPECT_NE(all.find("\nGL_EXTENSIONS: " + extensions + "\nGL_MAX_TEXTURE_SIZE: "), std::string::npos) << all.size();
}

TEST_F(RendererSettings, GLErrorsAreFatalOnlyWhenNotIgnored) {
    UseFakeDriver();
    Bind();
    Start();
    // ignored by default
    FakeGL()->SetError(GL_INVALID_VALUE);
    // Returning at all is the check here: a fatal error would end the test program.
    GL_CheckErrors();
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);

    Set("r_ignoreGLErrors", "0");
    // EXPECT_EXIT runs its block in a child process, so neither the error set there nor the exit
    // reaches the checks that follow.
    EXPECT_EXIT(
        {
            FakeGL()->SetError(GL_INVALID_OPERATION);
            GL_CheckErrors();
        },
        testing::ExitedWithCode(1), "GL_CheckErrors: GL_INVALID_OPERATION");
    // A code without a name is printed in decimal: 0x0999 is 2457.
    EXPECT_EXIT(
        {
            FakeGL()->SetError(0x0999);
            GL_CheckErrors();
        },
        testing::ExitedWithCode(1), "GL_CheckErrors: 2457");
    // BeginFrame makes its own check with its own message, in hexadecimal. The expected text is a
    // regular expression, hence the escaped brackets.
    EXPECT_EXIT(
        {
            FakeGL()->SetError(GL_OUT_OF_MEMORY);
            re->BeginFrame(0);
        },
        testing::ExitedWithCode(1), "RE_BeginFrame\\(\\) - glGetError\\(\\) failed \\(0x505\\)!");
}

TEST_F(RendererSettings, StereoFramesMustMatchThePixelFormat) {
    UseFakeDriver();
    Bind();
    Start();
    EXPECT_EXIT(re->BeginFrame(1), testing::ExitedWithCode(1),
                "RE_BeginFrame: Stereo is disabled, but stereoFrame was 1");
    // Setting the flag by hand turns the rule round: frame 0 is now refused, and frame 2 passes
    // below.
    glConfig.stereoMode = 1;
    EXPECT_EXIT(re->BeginFrame(0), testing::ExitedWithCode(1),
                "RE_BeginFrame: Stereo is enabled, but stereoFrame was 0");
    FakeGL()->Reset();
    re->BeginFrame(2);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_NE(std::string(FakeGL()->Calls()).find("glDrawBuffer( 0x403 )"), std::string::npos);
}

TEST_F(RendererSettings, ShutdownRemovesTheCommandsAndRestartRegistersThemAgain) {
    UseFakeDriver();
    Bind();
    Start();
    const char *commands[] = {"imagelist", "shaderlist", "skinlist",       "modellist",
                              "modelist",  "screenshot", "screenshotJPEG", "gfxinfo"};
    re->Shutdown(0);
    EXPECT_FALSE(frontEnd.registered);
    for (const char *c : commands) {
        SCOPED_TRACE(c);
        // A new log for each command keeps an earlier "Unknown command" from satisfying this
        // check.
        CoreTest_PrintLog log;
        Command(c);
        EXPECT_TRUE(log.contains("Unknown command")) << log.text();
    }
    // A restart that keeps the window keeps the driver.
    EXPECT_EQ(glConfig.windowWidth, 640);
    // Start-up text still in the prints would otherwise spoil the check that OpenGL is not
    // initialized again.
    rt_prints.clear();
    Restart(0);
    EXPECT_FALSE(Printed("Initializing OpenGL subsystem"));
    EXPECT_TRUE(frontEnd.registered);
    rt_prints.clear();
    Command("gfxinfo");
    EXPECT_TRUE(Printed("GL_RENDERER: Fake Renderer\n"));
}

}   // namespace
