// The GL binding layer over the stand-in driver: what it loads and refuses, the lines of
// the call log, and the log's countdown by frames.
#include "renderer_harness.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>

namespace {

// Loads the GL binding layer directly and checks its function pointers, its messages and the text
// of gl.log. With logging off the kgl pointers are the driver's own functions; with it on they
// lead to variants that write a line and then call the driver. This fixture stops before the
// renderer starts, so its tests call KGL_Load themselves, and a test that wants a log sets
// r_logFile beforehand. The second fixture runs whole frames, where the end of a frame counts the
// setting down and closes the log.
class KGLLayer : public RendererTest {
protected:
    // The cvars are registered by hand because Start, which would bring up the whole renderer, is
    // not called.
    void SetUp() override {
        RendererTest::SetUp();
        UseFakeDriver();
        Bind();
        R_RegisterCvarsAndCommands();
    }
    // Reads the whole file at once and gives an empty string if there is none. Close the log
    // before calling it when the last lines matter, as buffered text may not be on disk yet.
    std::string Log() const {
        std::ifstream in(dir_.path() + "/gl.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(KGLLayer, ResolvesEveryEntryPointButTheTwoNothingCalls) {
    ASSERT_EQ(KGL_Load("opengl32"), 1);
    EXPECT_TRUE(Printed("...initializing KGL\n"));
    char dir[1024];
    GetSystemDirectoryA(dir, sizeof(dir));
    EXPECT_TRUE(Printed(std::string("...calling LoadLibrary( '") + dir + "\\opengl32.dll' ): succeeded\n"));

    // The entry list is included with a local KGL_ENTRY, so it expands to one if and else for
    // every entry. A new entry in the list is therefore checked here at once, and the count below
    // has to follow: 334 resolved and 2 missing make 336.
    int resolved = 0;
    std::vector<std::string> missing;
#define KGL_ENTRY(ret, name, params, args, kind) \
    if (kgl##name) \
        resolved++; \
    else \
        missing.push_back(#name);
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY
    EXPECT_EQ(resolved, 334);
    EXPECT_EQ(missing, (std::vector<std::string>{"GetTexLevelParameterfv", "GetTexLevelParameteriv"}));
    // what the driver gives is what the renderer calls
    void *driver = dlopen(FAKE_GL_DRIVER, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this also
    // proves that KGL_Load loaded it.
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ((void *)kglBegin, dlsym(driver, "glBegin"));
    EXPECT_EQ((void *)kwglCreateContext, dlsym(driver, "wglCreateContext"));
    // the stand-in answers the WGL names the driver lacks
    EXPECT_EQ((void *)kwglSwapBuffers, (void *)SwapBuffers);
    EXPECT_EQ((void *)kwglDescribePixelFormat, (void *)DescribePixelFormat);
    EXPECT_EQ(kwglCopyContext, nullptr);
    EXPECT_EQ(kglActiveTextureARB, nullptr);   // extensions come later

    rt_prints.clear();
    KGL_Unload();
    EXPECT_TRUE(Printed("...shutting down KGL\n"));
    EXPECT_TRUE(Printed("...unloading OpenGL DLL\n"));
    // Unloading must clear the pointers, or a late call would jump into a library that is gone.
    EXPECT_EQ(kglBegin, nullptr);
    EXPECT_EQ(kglViewport, nullptr);
    EXPECT_EQ(kwglMakeCurrent, nullptr);
}

// Names are matched whole and without regard to case: an added letter, a leading mark or a path is
// refused, while capitals load.
TEST_F(KGLLayer, LoadsOnlyKnownDriverNames) {
    struct Case {
        const char *name;
        int loads;
        const char *line;
    } cases[] = {
        {"libc.so.6", 0, "...refusing unknown GL driver 'libc.so.6'\n"},
        {"../../tmp/evil", 0, "...refusing unknown GL driver '../../tmp/evil'\n"},
        {"!opengl32", 0, "...refusing unknown GL driver '!opengl32'\n"},
        {"opengl32x", 0, "...refusing unknown GL driver 'opengl32x'\n"},
        {"3dfxvgl", 0, "...WARNING: missing Glide installation, assuming no 3Dfx available\n"},
        {"OPENGL32.DLL", 1, "succeeded\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rt_prints.clear();
        EXPECT_EQ(KGL_Load(c.name), c.loads);
        EXPECT_TRUE(Printed(c.line)) << AllPrints();
        if (!c.loads) {
            // A refusal has to come before the library call, since loading a library already runs
            // its start-up code.
            EXPECT_FALSE(Printed("...calling LoadLibrary("));
        }
        // Also called after a failed load, so unloading must cope with nothing being loaded.
        KGL_Unload();
    }
}

TEST_F(KGLLayer, LoggingVariantsWriteOneLinePerCallAndCallTheDriver) {
    // Set before the load, which is when the logging variants are put in place.
    Set("r_logFile", "1");
    ASSERT_EQ(KGL_Load("opengl32"), 1);
    ASSERT_TRUE(KGL_LoggingActive());
    FakeGL()->Reset();
    float colour[4] = {0.5f, 0.25f, 1, 0};
    // Serves as index and vertex memory. The log writes MEM for pointers, so its text does not
    // change with the address.
    int memory[6] = {0};
    // 0x405 is GL_BACK, so the log is expected to turn the number into its name. Values without a
    // name are written as hex or as unknown, depending on the call.
    kglCullFace(0x405);
    kglCullFace(GL_FRONT);
    kglDepthMask(2);
    kglBegin(10);
    kglBegin(GL_TRIANGLE_FAN);
    // The bits are logged in a fixed order, colour, depth, stencil, whatever the order here;
    // together they are 0x4500.
    kglClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    kglBlendFunc(GL_SRC_COLOR, GL_ONE);
    kglBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA);
    kglEnable(GL_BLEND);
    kglDisable(0x1234);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    kglDepthFunc(0x999);
    kglDepthFunc(GL_LEQUAL);
    kglDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, memory);
    kglVertexPointer(3, 0x1409, 16, memory);
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The float form logs GL_MODULATE, 0x2100, as 8448.000000.
    kglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    kglColor4fv(colour);
    kglAlphaFunc(GL_GREATER, 0.5f);
    kglScissor(1, 2, 3, 4);
    kglBitmap(0, 0, 0, 0, 0, 0, nullptr);
    // Writes the closing line and closes the file, so the log read next is complete.
    KGL_SetLogging(0);

    std::string log = Log();
    const char *expected = "glCullFace( GL_BACK )\n"
                           "glCullFace( GL_FRONT )\n"
                           "glDepthMask( OUT OF RANGE FOR BOOLEAN )\n"
                           "glBegin( 0xa )\n"
                           "glBegin( GL_TRIANGLE_FAN )\n"
                           "glClear( 0x4500 = GL_COLOR_BUFFER_BIT GL_DEPTH_BUFFER_BIT GL_STENCIL_BUFFER_BIT )\n"
                           "glBlendFunc( 0x300, GL_ONE )\n"
                           "glBlendFunc( GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA )\n"
                           "glEnable( GL_BLEND )\n"
                           "glDisable( 0x1234 )\n"
                           "glEnableClientState( GL_TEXTURE_COORD_ARRAY )\n"
                           "glDepthFunc( !!! UNKNOWN !!! )\n"
                           "glDepthFunc( GL_LEQUAL )\n"
                           "glDrawElements( GL_TRIANGLES, 6, GL_UNSIGNED_INT, MEM )\n"
                           "glVertexPointer( 3, !!! UNKNOWN !!!, 16, MEM )\n"
                           "glTexParameteri( 0xde1, 0x2801, 0x2601 )\n"
                           "glTexEnvf( 0x2300, 0x2200, 8448.000000 )\n"
                           "glColor4fv( 0.500000,0.250000,1.000000,0.000000 )\n"
                           "glAlphaFunc( 0x204, 0.500000 )\n"
                           "glScissor( 1, 2, 3, 4 )\n"
                           "glBitmap\n"
                           "*** CLOSING LOG ***\n";
    // The header holds the date and differs between runs, so the comparison starts at the first
    // logged call.
    size_t body = log.find("glCullFace");
    ASSERT_NE(body, std::string::npos) << log;
    EXPECT_EQ(log.substr(body), expected);
    // the header is the date line and an empty line
    EXPECT_EQ(log.find("\n\n"), body - 2);
    EXPECT_EQ(log.find('\n'), body - 2);

    // every call reached the driver, and the table is direct again
    EXPECT_EQ(FakeGL()->Count("glCullFace"), 2);
    EXPECT_EQ(FakeGL()->Count("glBitmap"), 1);
    EXPECT_EQ(FakeGL()->Count("glDrawElements"), 1);
    void *driver = dlopen(FAKE_GL_DRIVER, RTLD_NOW | RTLD_NOLOAD);
    // Turning logging off must put the driver's own addresses back, not just stop the writing.
    EXPECT_EQ((void *)kglCullFace, dlsym(driver, "glCullFace"));
    EXPECT_FALSE(KGL_LoggingActive());
}

TEST_F(KGLLayer, NotesGoToAnOpenLogWhateverTheLevel) {
    GLimp_LogNote("no log yet\n");   // nothing is open: nothing is written
    Set("r_logFile", "2");
    ASSERT_EQ(KGL_Load("opengl32"), 1);
    GLimp_LogNote("glActiveTextureARB( GL_TEXTURE1_ARB )\n");
    // Closes only the file. The note after it must be dropped quietly instead of being written to
    // a closed file.
    KGL_CloseLogFile();
    GLimp_LogNote("after closing\n");
    std::string log = Log();
    EXPECT_NE(log.find("glActiveTextureARB( GL_TEXTURE1_ARB )\n"), std::string::npos);
    EXPECT_EQ(log.find("no log yet"), std::string::npos);
    EXPECT_EQ(log.find("after closing"), std::string::npos);
    EXPECT_EQ(log.find("CLOSING"), std::string::npos);   // the release closes without the line
}

// Has no SetUp of its own, because each test must set r_logFile between Bind and Start.
class KGLFrames : public RendererTest {
protected:
    std::string Log() const {
        std::ifstream in(dir_.path() + "/gl.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Each frame end leaves one RB_SwapBuffers note in the log, so the count is the number of
    // frames logged.
    static size_t Swaps(const std::string &log) {
        size_t swaps = 0;
        for (size_t at = log.find("RB_SwapBuffers"); at != std::string::npos; at = log.find("RB_SwapBuffers", at + 1))
            swaps++;
        return swaps;
    }
};

TEST_F(KGLFrames, ASettingOfThreeLogsThreeFramesAndReadsZeroAfterwards) {
    UseFakeDriver();
    Bind();
    Set("r_logFile", "3");
    Start();
    for (int frame = 0; frame < 5; frame++) {
        re->BeginFrame(0);
        re->FinishFrame(nullptr, nullptr);
        // The third frame is still logged in full and the log closes at its end, so logging is
        // active after frames 0 and 1 but not after frame 2.
        EXPECT_EQ(KGL_LoggingActive(), frame < 2) << "after frame " << frame;
    }
    EXPECT_STREQ(Cvar_StringValue("r_logFile"), "0");
    std::string log = Log();
    size_t swaps = Swaps(log);
    EXPECT_EQ(swaps, 3u);
    // The closing line must be the very last text: the two later frames may add nothing.
    EXPECT_EQ(log.rfind("*** CLOSING LOG ***\n"), log.size() - strlen("*** CLOSING LOG ***\n"));
}

TEST_F(KGLFrames, ARestartWhileLoggingOpensTheLogAgain) {
    UseFakeDriver();
    Bind();
    Set("r_logFile", "10");
    Start();
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    Restart(1);
    // the restarted renderer logs through a new file, its frames counted down as before
    void *driver = dlopen(FAKE_GL_DRIVER, RTLD_NOW | RTLD_NOLOAD);
    // The pointer differs from the driver's own, so the logging variant is back in place after the
    // restart.
    EXPECT_NE((void *)kglDrawBuffer, dlsym(driver, "glDrawBuffer"));
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_TRUE(KGL_LoggingActive());
    KGL_SetLogging(0);   // closes the file
    std::string log = Log();
    size_t swaps = Swaps(log);
    // Three frames ran in all, but the one before the restart was in the old file, which the new
    // one replaced.
    EXPECT_EQ(swaps, 2u);
}

TEST_F(KGLFrames, ZeroWhileLoggingClosesTheLogAtTheNextFrameEnd) {
    UseFakeDriver();
    Bind();
    Set("r_logFile", "10");
    Start();
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_TRUE(KGL_LoggingActive());
    // Changing the cvar closes nothing by itself; the end of the next frame notices it, though the
    // count had not run out.
    Set("r_logFile", "0");
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_FALSE(KGL_LoggingActive());
    void *driver = dlopen(FAKE_GL_DRIVER, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ((void *)kglDrawBuffer, dlsym(driver, "glDrawBuffer"));
}

}   // namespace
