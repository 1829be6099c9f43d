// Where a display exists the clipboard is the display's (SDL). Runs under a private Xvfb
// server; skipped when Xvfb is not installed.
#include "platform_harness.h"
#include "tests/support/core_harness.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Display : public testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
        // The server picks a free display and writes its number to the pipe.
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        server_ = fork();
        if (server_ == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            close(p[0]);
            std::string fd = std::to_string(p[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                  "640x480x24", nullptr);
            _exit(127);
        }
        close(p[1]);
        char number[32] = {0};
        struct pollfd wait = {p[0], POLLIN, 0};
        ASSERT_GT(poll(&wait, 1, 10000), 0) << "Xvfb did not start";
        ASSERT_GT(read(p[0], number, sizeof(number) - 1), 0);
        close(p[0]);
        std::string display = std::string(":") + std::to_string(atoi(number));
        setenv("DISPLAY", display.c_str(), 1);
    }
    void TearDown() override {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }
    pid_t server_ = -1;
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

}  // namespace
