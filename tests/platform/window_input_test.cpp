// The game window on the platform's own window procedure, under a private Xvfb server, with
// the X test tool as the user: typed text and keys, the buffered mouse and the cursor mouse
// come out of the platform's event queue as the engine reads them. The client's console is
// played by the test: it gathers the characters into a line and hands it to the command
// buffer on Enter. Skipped when Xvfb is not installed.
#include "platform_harness.h"
#include "tests/support/core_harness.h"
#include "tests/support/x_display.h"
#include "platform/winapi/winapi_testing.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <functional>
#include <string.h>

namespace {

struct Event {
    int time, type, value, value2;
};

std::vector<Event> events;

int commandRuns;
void CountCommand(void) { commandRuns++; }

class GameWindowInput : public testing::Test {
protected:
    void SetUp() override {
        if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(XDisplay::ToolAvailable()) << "xdotool is missing (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(x_.Start()) << "Xvfb did not start";
        WinApi_StopVideo();   // video is tried again on this display, also after a case without one
        events.clear();
    }
    // The input devices and SDL video go with the windows of this case before its X server does.
    void TearDown() override {
        Input_Shutdown();
        WinApi_StopVideo();
    }

    // Start-up as the program makes it: the console window, the platform, then the game
    // window of the renderer (windowed, at (10, 20), 320 x 240) on the procedure it is handed.
    void Open(const char *inMouse) {
        PlatformTest_Start(true);
        PlatformTest_InstallClient();
        Cvar_Set2("in_mouse", inMouse, 1);
        Cvar_Set2("r_fullscreen", "0", 1);
        Sys_InitPlatform();
        window_ = PlatformTest_GameWindow(WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 10, 20, 320, 240);
        ASSERT_NE(window_, nullptr);
        for (uint32_t id = 1; !sdl_ && id < 16; id++) sdl_ = SDL_GetWindowFromID(id);
        ASSERT_NE(sdl_, nullptr) << "no SDL window behind the game window";
        SetForegroundWindow(window_);
        SetFocus(window_);
        Tool({"windowfocus", "--sync", XWindow()});
        ASSERT_TRUE(Frames([] { return sys_window.appActive == 1; })) << "the window never became active";
    }

    // Frames of the main loop (input, then the events of the frame) until done() holds.
    static bool Frames(const std::function<bool()> &done, int msec = 4000) {
        DWORD end = timeGetTime() + (DWORD)msec;
        for (;;) {
            Input_UpdateFrame();
            for (;;) {
                sys_event_t ev = Sys_NextEvent();
                if (ev.type == EVT_NONE) break;
                if (ev.payload) Z_Free(ev.payload);
                events.push_back({ev.time, ev.type, ev.value, ev.value2});
            }
            if (done()) return true;
            if ((int32_t)(timeGetTime() - end) >= 0) return false;
            SDL_Delay(5);
        }
    }

    static int Count(int type, int value, int value2) {
        int n = 0;
        for (const Event &e : events) n += e.type == type && e.value == value && e.value2 == value2;
        return n;
    }

    static std::vector<int> Keys(int down) {
        std::vector<int> keys;
        for (const Event &e : events)
            if (e.type == EVT_KEY && e.value2 == down) keys.push_back(e.value);
        return keys;
    }

    static void Motion(int *dx, int *dy) {
        *dx = *dy = 0;
        for (const Event &e : events) {
            if (e.type != EVT_MOUSE) continue;
            *dx += e.value;
            *dy += e.value2;
        }
    }

    std::string XWindow(void) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        SDL_GetWindowWMInfo(sdl_, &info);
        return std::to_string((unsigned long)info.info.x11.window);
    }

    static void Tool(const std::vector<std::string> &args) {
        ASSERT_EQ(XDisplay::Tool(args), 0) << "xdotool " << args[0];
    }

    XDisplay x_;
    HWND window_ = nullptr;
    SDL_Window *sdl_ = nullptr;   // the one SDL window: the game window's
};

TEST_F(GameWindowInput, TypingEchoHiAndEnterReachesTheCommandBuffer) {
    Open("-1");
    CoreTest_PrintLog log;
    events.clear();
    DWORD before = timeGetTime();
    Tool({"type", "echo hi"});
    Tool({"key", "Return"});
    ASSERT_TRUE(Frames([] { return Count(EVT_KEY, 13, 0) > 0; }));
    DWORD after = timeGetTime();

    // The console's part: characters gather into the line, Enter hands it over.
    std::string line;
    for (const Event &e : events) {
        if (e.type != EVT_CHAR) continue;
        if (e.value == '\r') {
            Cbuf_AddText((line + "\n").c_str());
            break;
        }
        line += (char)e.value;
    }
    EXPECT_EQ(line, "echo hi");
    Cbuf_ExecuteAll();
    EXPECT_TRUE(log.contains("hi \n")) << log.text();

    // Keys too, on the clock of the frame times.
    EXPECT_EQ(Count(EVT_KEY, 'e', 1), 1);
    EXPECT_EQ(Count(EVT_KEY, ' ', 1), 1);
    EXPECT_EQ(Count(EVT_KEY, 13, 1), 1);
    for (const Event &e : events) {
        if (e.type != EVT_KEY && e.type != EVT_CHAR) continue;
        EXPECT_GE((int32_t)((DWORD)e.time - before), 0) << e.value;
        EXPECT_LE((int32_t)((DWORD)e.time - after), 0) << e.value;
    }
}

TEST_F(GameWindowInput, KeypadAndNavigationKeysAndAltEnter) {
    Open("-1");
    events.clear();
    Tool({"key", "KP_Enter", "Up", "KP_Up", "Delete", "KP_Delete", "KP_Multiply"});
    ASSERT_TRUE(Frames([] { return Count(EVT_KEY, '*', 0) > 0; }));
    EXPECT_EQ(Keys(1), (std::vector<int>{169, 132, 161, 140, 171, '*'}));
    EXPECT_EQ(Keys(0), (std::vector<int>{169, 132, 161, 140, 171, '*'}));

    // Alt+Enter switches to full screen through a video restart, without an Enter key.
    commandRuns = 0;
    Cmd_AddCommand("vid_restart", CountCommand);
    events.clear();
    Tool({"key", "alt+Return"});
    ASSERT_TRUE(Frames([] { return Count(EVT_KEY, 136, 0) > 0; }));
    EXPECT_EQ(Cvar_IntegerValue("r_fullscreen"), 1);
    Cbuf_ExecuteAll();
    EXPECT_EQ(commandRuns, 1);
    EXPECT_EQ(Count(EVT_KEY, 13, 1), 0);
    EXPECT_EQ(Count(EVT_KEY, 136, 1), 1);
}

TEST_F(GameWindowInput, TheBufferedMouseGivesMotionButtonsAndWheel) {
    Open("1");
    ASSERT_TRUE(Frames([] { return SDL_GetRelativeMouseMode() == SDL_TRUE; })) << "the mouse was never acquired";
    EXPECT_EQ(WinApi_LibraryLoads("dinput.dll"), 1);
    events.clear();
    Tool({"mousemove_relative", "--", "15", "-7"});
    int dx = 0, dy = 0;
    EXPECT_TRUE(Frames([&] {
        Motion(&dx, &dy);
        return dx == 15 && dy == -7;
    })) << dx
        << " " << dy;

    events.clear();
    DWORD before = timeGetTime();
    Tool({"click", "1"});
    Tool({"click", "3"});
    Tool({"click", "2"});
    Tool({"click", "4"});
    Tool({"click", "5"});
    ASSERT_TRUE(Frames([] { return Count(EVT_KEY, 183, 0) > 0; }));
    EXPECT_EQ(Keys(1), (std::vector<int>{178, 179, 180, 184, 183}));
    EXPECT_EQ(Keys(0), (std::vector<int>{178, 179, 180, 184, 183}));
    // The device's own stamps, on the message clock.
    for (const Event &e : events) {
        if (e.type == EVT_KEY) {
            EXPECT_GE((int32_t)((DWORD)e.time - before), 0);
        }
    }

    // Losing the window releases the mouse.
    Tool({"windowunmap", "--sync", XWindow()});
    ASSERT_TRUE(Frames([] { return sys_window.appActive == 0; }));
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_GE(WinApi_CursorDisplayCount(), 0);
}

TEST_F(GameWindowInput, TheCursorMouseIsTheDistanceFromTheWindowsCentre) {
    int loads = WinApi_LibraryLoads("dinput.dll");   // by earlier cases of this process
    Open("-1");
    ASSERT_TRUE(Frames([] { return WinApi_CursorDisplayCount() < 0; })) << "the cursor was never taken";
    EXPECT_EQ(WinApi_LibraryLoads("dinput.dll"), loads);
    // The centre of (10, 20) to (330, 260).
    POINT p;
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 170);
    EXPECT_EQ(p.y, 140);
    events.clear();
    Tool({"mousemove_relative", "--", "20", "-10"});
    int dx = 0, dy = 0;
    EXPECT_TRUE(Frames([&] {
        Motion(&dx, &dy);
        return dx == 20 && dy == -10;
    })) << dx
        << " " << dy;
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 170);
    EXPECT_EQ(p.y, 140);

    // Window buttons go through the window's messages here.
    events.clear();
    Tool({"click", "1"});
    ASSERT_TRUE(Frames([] { return Count(EVT_KEY, 178, 0) > 0; }));
    EXPECT_EQ(Count(EVT_KEY, 178, 1), 1);
}

}   // namespace
