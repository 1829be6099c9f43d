// Where a display exists the clipboard is the display's (SDL). Runs under a private Xvfb
// server; skipped when Xvfb is not installed.
#include "platform_harness.h"
#include "tests/support/core_harness.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <SDL.h>

namespace {

class Display : public testing::Test {
protected:
    void SetUp() override {
        if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(x_.Start()) << "Xvfb did not start";
    }
    XDisplay x_;
};

TEST_F(Display, ClipboardTextComesFromTheDisplay) {
    CoreTest_Init();
    // Another part of the program (or another program) put text on the display's clipboard.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_EQ(SDL_SetClipboardText("from the display\r\nsecond line"), 0) << SDL_GetError();
    char *text = Sys_ClipboardText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "from the display");
    Z_Free(text);

    // Copying from the console window puts it there too.
    Sys_OpenConsoleWindow();
    Sys_ConsoleOutput("copied text");
    SendMessageA(Sys_ConsoleWindowHandle(), WM_COMMAND, 1, 0);
    char *sdl = SDL_GetClipboardText();
    ASSERT_NE(sdl, nullptr);
    EXPECT_STREQ(sdl, "copied text");
    SDL_free(sdl);
}

}   // namespace
