// Game windows of the stand-in: an SDL window behind each, and the messages its window
// procedure receives when a user (the X test tool on a private Xvfb server) types, moves and
// clicks the mouse, and when the window manager's requests arrive (played by the test through
// Xlib: there is no window manager on the server). Skipped when Xvfb is not installed.
#include "platform/winapi/winapi.h"
#include "platform/winapi/sdl_window.h"
#include "tests/support/x_display.h"
#include "platform/winapi/winapi_testing.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <string.h>

namespace {

// One message as the window procedure received it. RecordingProc appends these while PumpUntil
// dispatches, and the helpers below search them by wParam or lParam. The window is not kept, so a
// test with two windows could not tell their messages apart.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Shared by all tests here. A test clears it before it provokes something, otherwise a message
// from an earlier step could satisfy the next wait.
std::vector<Seen> seen;

// The message is recorded before the default procedure runs, so whatever that sends in turn is
// listed after its cause: WM_DESTROY follows the WM_CLOSE that led to it.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    seen.push_back({message, wParam, lParam});
    return DefWindowProcA(window, message, wParam, lParam);
}

// Called again for each case under the same class name; the result is not checked.
void RegisterRecordingClass(void) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "test game";
    RegisterClassA(&wc);
}

// Runs the message loop the way the platform's pump does until done() holds or time is up.
bool PumpUntil(const std::function<bool()> &done, int msec = 4000) {
    // The millisecond counter wraps at 32 bits, so the deadline is tested by the sign of a
    // difference. With end wrapped round to 100 and the clock at 0xFFFFFFF0, the difference is
    // -116 and the wait goes on, where a plain comparison would give up at once.
    DWORD end = timeGetTime() + (DWORD)msec;
    for (;;) {
        MSG msg;
        // Peeking leaves the message queued, and GetMessageA then takes it without blocking. It
        // returns 0 for WM_QUIT, which ends the wait as a failure.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!GetMessageA(&msg, nullptr, 0, 0)) return false;
            // This step makes the character messages out of key presses; without it Characters()
            // would stay empty.
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Tested only once the queue is empty, so messages that were waiting behind the awaited
        // one have been recorded too. It is also tested at least once, however short the time.
        if (done()) return true;
        if ((int32_t)(timeGetTime() - end) >= 0) return false;
        SDL_Delay(5);
    }
}

int Count(UINT message) {
    int n = 0;
    for (const Seen &s : seen) n += s.message == message;
    return n;
}

bool SeenMessage(UINT message, WPARAM wParam) {
    for (const Seen &s : seen)
        if (s.message == message && s.wParam == wParam) return true;
    return false;
}

// For messages that carry a position: x is in the low word and y in the high word, as MAKELONG(x,
// y) packs them.
bool SeenAt(UINT message, LPARAM lParam) {
    for (const Seen &s : seen)
        if (s.message == message && s.lParam == lParam) return true;
    return false;
}

// Gives the first match, or null. The pointer leads into the vector, so it must not be used after
// a clear or further pumping.
const Seen *Find(UINT message, WPARAM wParam) {
    for (const Seen &s : seen)
        if (s.message == message && s.wParam == wParam) return &s;
    return nullptr;
}

// Joins the characters in order of arrival. Pass WM_SYSCHAR for those typed with Alt held, which
// are separate messages.
std::string Characters(UINT message = WM_CHAR) {
    std::string text;
    for (const Seen &s : seen)
        if (s.message == message) text += (char)s.wParam;
    return text;
}

// In a key message bits 0-15 of lParam are the repeat count, 16-23 the scan code, 24 the extended
// bit, 30 the previous state and 31 the release. A first press of the Up arrow is 0x01480001: scan
// code 0x48, extended 1, count 1.
int ScanCode(LPARAM l) { return (int)(((DWORD)l >> 16) & 0xff); }
int Extended(LPARAM l) { return (int)(((DWORD)l >> 24) & 1); }

// Gives each case a private X server and an empty record. Without Xvfb the case is skipped, but
// with Xvfb present a missing xdotool is a failure.
class GameWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(XDisplay::ToolAvailable()) << "xdotool is missing (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(x_.Start()) << "Xvfb did not start";
        WinApi_StopVideo();   // video is tried again on this display, also after a case without one
        seen.clear();
        RegisterRecordingClass();
    }
    // SDL video goes with the windows of this case before its X server does.
    void TearDown() override { WinApi_StopVideo(); }

    // A window at (10, 20), 320 x 240, shown and holding the keyboard focus.
    HWND CreateFocused(void) {
        // Null means there is no window or no SDL window behind it, so callers assert on the
        // result before they go on.
        HWND h = CreateWindowExA(0, "test game", "Game", WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 10, 20, 320, 240,
                                 nullptr, nullptr, nullptr, nullptr);
        if (!h || !WinApi_SdlWindow(h)) return nullptr;
        SetForegroundWindow(h);
        // The tool's key presses go to whichever window has the X focus, so the focus must be set
        // before any typing. The wait's result is not returned; a test that depends on activation
        // checks for the message itself.
        Tool({"windowfocus", "--sync", XWindowText(h)});
        PumpUntil([] { return SeenMessage(WM_ACTIVATE, MAKELONG(WA_ACTIVE, 0)); });
        return h;
    }

    static unsigned long XWindowOf(HWND h) {
        SDL_SysWMinfo info;
        // SDL reads the version in this structure to learn which layout the caller was built with,
        // so it must be filled in before the query.
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(WinApi_SdlWindow(h), &info)) return 0;
        return (unsigned long)info.info.x11.window;
    }
    static std::string XWindowText(HWND h) { return std::to_string(XWindowOf(h)); }

    static void Tool(const std::vector<std::string> &args) {
        // A failed assertion leaves only this function: the test is marked as failed, but its
        // caller carries on with the next line.
        ASSERT_EQ(XDisplay::Tool(args), 0) << "xdotool " << args[0];
    }

    XDisplay x_;
};

TEST_F(GameWindow, IsAHiddenOpenGLWindowUntilShownAndGoesWithItsWindow) {
    HWND h = CreateWindowExA(0, "test game", "Game", WS_CAPTION | WS_SYSMENU, 10, 20, 320, 240, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    SDL_Window *sdl = WinApi_SdlWindow(h);
    ASSERT_NE(sdl, nullptr);
    // The procedure saw its creation inside the call, as the system sends it.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].message, (UINT)WM_CREATE);
    Uint32 flags = SDL_GetWindowFlags(sdl);
    EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
    EXPECT_TRUE(flags & SDL_WINDOW_HIDDEN);
    EXPECT_FALSE(IsWindowVisible(h));
    // Kept because the SDL pointer is of no use once the window is destroyed; the id can still be
    // looked up to show that nothing is left.
    uint32_t id = SDL_GetWindowID(sdl);
    EXPECT_EQ(WinApi_WindowFromSdl(id), h);

    // ShowWindow returns whether the window was visible before: false here, true at the later
    // hide.
    EXPECT_FALSE(ShowWindow(h, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(h));
    RECT r;
    ASSERT_TRUE(GetWindowRect(h, &r));
    // The rectangle is exactly what was asked for at creation. Window and client area share their
    // top left corner, which is why a move to (40, 50) is also reported as client position (40,
    // 50).
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, 320);
    EXPECT_EQ(r.bottom - r.top, 240);

    // Moved by the program: the move comes back as WM_MOVE with the new client position.
    ASSERT_TRUE(SetWindowPos(h, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    EXPECT_TRUE(PumpUntil([] { return SeenAt(WM_MOVE, MAKELONG(40, 50)); }));
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right - r.left, 320);

    EXPECT_TRUE(ShowWindow(h, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_EQ(seen.back().message, (UINT)WM_DESTROY);
    EXPECT_EQ(WinApi_WindowFromSdl(id), nullptr);
    EXPECT_EQ(WinApi_SdlWindow(h), nullptr);
    EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
}

TEST_F(GameWindow, KeysCarryTheirScanCodeAndTheExtendedBit) {
    HWND h = CreateFocused();
    ASSERT_NE(h, nullptr);
    // Several rows share key code and scan code and differ only in the extended bit: Up and KP_Up
    // are both VK_UP with 0x48, with 1 and 0. Pause and Num_Lock share scan code 0x45 in the same
    // way.
    struct Case {
        const char *key;   // X key name
        WPARAM vk;
        int scan;
        int extended;
    };
    // NumLock last: it turns the keypad's navigation keys into digits.
    const Case cases[] = {
        {"Return", VK_RETURN, 0x1C, 0},
        {"KP_Enter", VK_RETURN, 0x1C, 1},
        {"Up", VK_UP, 0x48, 1},
        {"KP_Up", VK_UP, 0x48, 0},
        {"Delete", VK_DELETE, 0x53, 1},
        {"KP_Delete", VK_DELETE, 0x53, 0},
        {"KP_Multiply", VK_MULTIPLY, 0x37, 0},
        {"KP_Divide", VK_DIVIDE, 0x35, 1},
        {"slash", VK_OEM_2, 0x35, 0},
        {"Escape", VK_ESCAPE, 0x01, 0},
        {"a", 'A', 0x1E, 0},
        {"grave", VK_OEM_3, 0x29, 0},
        {"Control_R", VK_CONTROL, 0x1D, 1},
        {"Control_L", VK_CONTROL, 0x1D, 0},
        {"F12", VK_F12, 0x58, 0},
        {"Pause", VK_PAUSE, 0x45, 0},
        {"Num_Lock", VK_NUMLOCK, 0x45, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        seen.clear();
        Tool({"key", c.key});
        // The wait looks at the key code alone, so the search below still has to check scan code
        // and extended bit.
        ASSERT_TRUE(PumpUntil([&] { return SeenMessage(WM_KEYUP, c.vk); }));
        // The tool may press other keys with it (a Ctrl with the right Ctrl): find this one.
        const Seen *down = nullptr, *up = nullptr;
        for (const Seen &s : seen) {
            if (s.wParam != c.vk || ScanCode(s.lParam) != c.scan || Extended(s.lParam) != c.extended) continue;
            if (s.message == WM_KEYDOWN && !down) down = &s;
            if (s.message == WM_KEYUP && !up) up = &s;
        }
        ASSERT_NE(down, nullptr) << "no press with that scan code and extended bit";
        ASSERT_NE(up, nullptr) << "no release with that scan code and extended bit";
        EXPECT_EQ((DWORD)down->lParam & 0xffff, 1u) << "repeat count";
        // Shifting by 30 leaves bits 30 and 31: 0 for a key that was up and is now pressed, 3 for
        // one that was down and is now released.
        EXPECT_EQ((DWORD)down->lParam >> 30, 0u) << "a first press";
        EXPECT_EQ((DWORD)up->lParam >> 30, 3u) << "released, and it was down";
    }
}

TEST_F(GameWindow, TypedTextArrivesAsCharactersInTheOrderTyped) {
    HWND h = CreateFocused();
    ASSERT_NE(h, nullptr);
    Tool({"type", "echo Hi!"});
    // Left comes last as a marker: once its release is seen, everything typed before it has been
    // recorded.
    Tool({"key", "Return", "BackSpace", "Tab", "ctrl+a", "Escape", "Delete", "Left"});
    ASSERT_TRUE(PumpUntil([] { return SeenMessage(WM_KEYUP, VK_LEFT); }));
    // Delete and the arrows make no character; Ctrl+A is 1, as TranslateMessage makes them.
    EXPECT_EQ(Characters(), std::string("echo Hi!\r\b\t\x01\x1b"));
    // Each character follows its own key press.
    for (size_t i = 0; i < seen.size(); i++) {
        if (seen[i].message != WM_CHAR) continue;
        ASSERT_GT(i, 0u);
        // Walks back to the nearest key press before the character. If there is none it stops at
        // the first message, and the check below then fails.
        size_t k = i - 1;
        while (k > 0 && seen[k].message != WM_KEYDOWN) k--;
        EXPECT_EQ(seen[k].message, (UINT)WM_KEYDOWN) << "character " << seen[i].wParam;
        for (size_t j = k + 1; j < i; j++)
            EXPECT_NE(seen[j].message, (UINT)WM_KEYUP) << "character " << seen[i].wParam << " after a release";
    }
    EXPECT_EQ(Count(WM_SYSKEYDOWN), 0);
}

TEST_F(GameWindow, KeysHeldWithAltAreSystemKeys) {
    HWND h = CreateFocused();
    ASSERT_NE(h, nullptr);
    Tool({"key", "alt+Return"});
    // Alt is let go after Return, so its release marks the end of the combination.
    ASSERT_TRUE(PumpUntil([] { return SeenMessage(WM_SYSKEYUP, VK_MENU); }));
    const Seen *alt = Find(WM_SYSKEYDOWN, VK_MENU);
    const Seen *enter = Find(WM_SYSKEYDOWN, VK_RETURN);
    ASSERT_NE(alt, nullptr);
    ASSERT_NE(enter, nullptr);
    EXPECT_TRUE((DWORD)enter->lParam & KF_ALTDOWN_BIT);
    EXPECT_EQ(ScanCode(enter->lParam), 0x1C);
    // Neither key may appear as an ordinary press as well, and the character from Return must come
    // as WM_SYSCHAR only.
    EXPECT_EQ(Count(WM_KEYDOWN), 0);
    EXPECT_EQ(Characters(WM_CHAR), "");
    EXPECT_EQ(Characters(WM_SYSCHAR), "\r");

    seen.clear();
    // F10 counts as a system key even without Alt.
    Tool({"key", "F10"});
    ASSERT_TRUE(PumpUntil([] { return SeenMessage(WM_SYSKEYUP, VK_F10); }));
    EXPECT_TRUE(SeenMessage(WM_SYSKEYDOWN, VK_F10));
}

TEST_F(GameWindow, MouseMotionButtonsAndWheelAreMessages) {
    HWND h = CreateFocused();
    ASSERT_NE(h, nullptr);
    // Screen (60, 70) is client (50, 50) of a window at (10, 20).
    Tool({"mousemove", "60", "70"});
    ASSERT_TRUE(PumpUntil([] { return SeenAt(WM_MOUSEMOVE, MAKELONG(50, 50)); }));

    struct Case {
        const char *button;
        UINT down, up;
        WPARAM held;
    };
    // The held state includes the button just pressed, while a release no longer counts the button
    // let go, so wParam is 0 there.
    const Case buttons[] = {
        {"1", WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
        {"3", WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON},
        {"2", WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
    };
    for (const Case &c : buttons) {
        SCOPED_TRACE(c.button);
        seen.clear();
        Tool({"click", c.button});
        ASSERT_TRUE(PumpUntil([&] { return Count(c.up) > 0; }));
        EXPECT_TRUE(SeenMessage(c.down, c.held));
        EXPECT_TRUE(SeenMessage(c.up, 0));
        EXPECT_EQ(Find(c.down, c.held)->lParam, MAKELONG(50, 50));
    }

    // Motion while a button is held says so.
    seen.clear();
    Tool({"mousedown", "1"});
    Tool({"mousemove", "80", "90"});
    Tool({"mouseup", "1"});
    ASSERT_TRUE(PumpUntil([] { return Count(WM_LBUTTONUP) > 0; }));
    EXPECT_TRUE(SeenMessage(WM_MOUSEMOVE, MK_LBUTTON));
    // The screen position less the window's corner: 80 - 10 and 90 - 20 give (70, 70).
    EXPECT_EQ(Find(WM_MOUSEMOVE, MK_LBUTTON)->lParam, MAKELONG(70, 70));

    // One wheel notch is 120, away from the user positive.
    seen.clear();
    // X reports the wheel as buttons 4 (up) and 5 (down); these must become wheel messages and no
    // button presses.
    Tool({"click", "4"});
    Tool({"click", "5"});
    ASSERT_TRUE(PumpUntil([] { return Count(WM_MOUSEWHEEL) == 2; }));
    std::vector<int> deltas;
    // HIWORD is unsigned, so a notch towards the user reads as 65416 (0xFF88); the cast to short
    // turns it back into -120.
    for (const Seen &s : seen)
        if (s.message == WM_MOUSEWHEEL) deltas.push_back((short)HIWORD(s.wParam));
    EXPECT_EQ(deltas, (std::vector<int>{120, -120}));
    EXPECT_EQ(Count(WM_LBUTTONDOWN), 0);
}

TEST_F(GameWindow, ActivationFollowsFocusAndMinimizing) {
    HWND h = CreateFocused();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(SeenMessage(WM_ACTIVATE, MAKELONG(WA_ACTIVE, 0)));
    // An iconified window is unmapped: inactive and minimized; mapped again, no longer minimized.
    seen.clear();
    Tool({"windowunmap", "--sync", XWindowText(h)});
    // The low word of wParam is the activation state and the high word tells whether the window is
    // minimized, so this waits for inactive and minimized together.
    ASSERT_TRUE(PumpUntil([] { return SeenMessage(WM_ACTIVATE, MAKELONG(WA_INACTIVE, 1)); }));
    EXPECT_TRUE(IsIconic(h));
    seen.clear();
    Tool({"windowmap", "--sync", XWindowText(h)});
    ASSERT_TRUE(PumpUntil([] { return Count(WM_ACTIVATE) > 0; }));
    EXPECT_EQ(HIWORD(seen.back().wParam), 0);
    seen.clear();
    // No window manager is there to give a mapped window the focus, so the test does it.
    Tool({"windowfocus", "--sync", XWindowText(h)});
    ASSERT_TRUE(PumpUntil([] { return SeenMessage(WM_ACTIVATE, MAKELONG(WA_ACTIVE, 0)); }));
}

TEST_F(GameWindow, TheWindowManagersCloseRequestIsWmClose) {
    HWND h = CreateFocused();
    ASSERT_NE(h, nullptr);
    SDL_Window *sdl = WinApi_SdlWindow(h);
    // Taken now, since the SDL window will be gone when the test looks it up at the end.
    uint32_t id = SDL_GetWindowID(sdl);
    // What a window manager sends for its close button.
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent e;
    memset(&e, 0, sizeof(e));
    e.xclient.type = ClientMessage;
    e.xclient.window = XWindowOf(h);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, here SDL's own connection. The test sends it over a second connection, as a window
    // manager would.
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    ASSERT_TRUE(PumpUntil([] { return Count(WM_CLOSE) > 0; }));
    // The default procedure closes it.
    EXPECT_EQ(seen.back().message, (UINT)WM_DESTROY);
    EXPECT_EQ(WinApi_WindowFromSdl(id), nullptr);
}

TEST(GameWindowWithoutDisplay, IsARecordThatTakesMessages) {
    // All three are removed so that SDL finds neither a display server nor a driver named in the
    // environment, and the window has to do without an SDL one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    seen.clear();
    RegisterRecordingClass();
    HWND h = CreateWindowExA(0, "test game", "Game", WS_VISIBLE | WS_CAPTION, 10, 20, 320, 240, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WinApi_SdlWindow(h), nullptr);
    EXPECT_TRUE(IsWindowVisible(h));
    RECT r;
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(r.left, 10);
    // Top 20 plus height 240.
    EXPECT_EQ(r.bottom, 260);
    seen.clear();
    ASSERT_TRUE(MoveWindow(h, 30, 40, 320, 240, TRUE));
    // Nothing has been pumped since the move, so WM_MOVE must have reached the procedure inside
    // the MoveWindow call.
    ASSERT_EQ(Count(WM_MOVE), 1);
    EXPECT_EQ(seen[0].lParam, MAKELONG(30, 40));
    // A posted message waits in the queue, so this shows that the loop also works without video;
    // the default procedure then destroys the window.
    ASSERT_TRUE(PostMessageA(h, WM_CLOSE, 0, 0));
    EXPECT_TRUE(PumpUntil([] { return Count(WM_DESTROY) > 0; }, 1000));
}

}   // namespace
