// The game window's procedure with messages sent to it directly: key mapping, the events it
// queues, Alt+Enter, closing, the wheel, moves, activation and mouse buttons. No display:
// the window is a record that takes messages.
#include "platform_harness.h"
#include "tests/support/core_harness.h"
#include "platform/winapi/winapi_testing.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

namespace {


// Sends messages straight to the game window's procedure and compares what comes out: queued
// events, changed variables, commands in the buffer and the state in sys_window. Open starts the
// platform in the mode a case asks for, makes the window and empties the event queue, so that a
// case sees just what its own messages caused. Sent messages bypass the message loop, so Open also
// fixes the time that the procedure stamps on events. A case that opens several windows destroys
// each before opening the next.
const int T = 4711;   // the message time of every message here
// The event expected for a key: value holds the key number, value2 is 1 for a press and 0 for a
// release.
QueuedEvent Key(int key, int down) { return {T, EVT_KEY, key, down}; }

// Packs a key message's lParam: a repeat count of 1 in the low word, the scan code from bit 16,
// then the flags. KeyParam(28, true) gives 0x011C0001.
LPARAM KeyParam(int scan, bool extended, bool up = false) {
    DWORD l = 1u | (DWORD)scan << 16;
    if (extended) l |= KF_EXTENDED_BIT;
    // A release also reports that the key was down before it.
    if (up) l |= KF_REPEAT_BIT | KF_UP_BIT;
    return (LPARAM)l;
}

// Counts runs of whichever command a case binds to CountCommand; those cases set it to 0 first.
int commandRuns;
void CountCommand(void) { commandRuns++; }

class MainWindowProcedure : public testing::Test {
protected:
    void SetUp() override {
        PlatformTest_NoDisplay();
        PlatformTest_Start(false);
        PlatformTest_InstallClient();
        // Made once the platform has started, so the log holds nothing printed before that. The
        // fixture owns it and deletes it in TearDown.
        log_ = new CoreTest_PrintLog;
    }
    void TearDown() override { delete log_; }

    // The platform's start-up (its variables and input), then the game window as the
    // renderer makes it: class and procedure from win_wndproc.
    HWND Open(const char *fullscreen = "0", const char *inMouse = "-1") {
        // Both are set ahead of start-up and window creation, which act on the mode they find.
        Cvar_Set2("r_fullscreen", fullscreen, 1);
        Cvar_Set2("in_mouse", inMouse, 1);
        Sys_InitPlatform();
        WNDCLASSA wc;
        memset(&wc, 0, sizeof(wc));
        // The platform hands out its procedure as a number in a variable, so it is turned back
        // into a pointer here.
        wc.lpfnWndProc = (WNDPROC)(intptr_t)Cvar_IntegerValue("win_wndproc");
        wc.lpszClassName = "Bromak";
        RegisterClassA(&wc);
        HWND h = CreateWindowExA(0, "Bromak", "Bromak", WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 3, 22, 640, 480, nullptr,
                                 nullptr, nullptr, nullptr);
        // Creating the window sends messages of its own; their events are thrown away.
        PlatformTest_DrainEvents();
        sys_window.lastMessageTime = T;
        return h;
    }

    CoreTest_PrintLog *log_ = nullptr;
};

TEST_F(MainWindowProcedure, ScanCodesMapToKeyNumbers) {
    struct Case {
        int scan;
        bool extended;
        int key;
    };
    // The extended flag tells keys that share a scan code apart: 72 is the up arrow (132) when
    // extended and the keypad's 8 (161) when not. Some keys, such as 29 and 56, give the same
    // number either way. Codes without a key give 0, also those from 128 up.
    const Case cases[] = {
        {28, false, 13},   {28, true, 169},  {72, true, 132},  {72, false, 161},  {80, true, 133},  {80, false, 167},
        {75, true, 134},   {75, false, 163}, {77, true, 135},  {77, false, 165},  {82, true, 139},  {82, false, 170},
        {83, true, 140},   {83, false, 171}, {81, true, 141},  {81, false, 168},  {73, true, 142},  {73, false, 162},
        {71, true, 143},   {71, false, 160}, {79, true, 144},  {79, false, 166},  {55, false, '*'}, {55, true, '*'},
        {53, false, '/'},  {53, true, 172},  {69, false, 131}, {69, true, 175},   {76, false, 164}, {74, false, 173},
        {78, false, 174},  {1, false, 27},   {2, false, '1'},  {11, false, '0'},  {13, false, '='}, {14, false, 127},
        {15, false, 9},    {16, false, 'q'}, {27, false, ']'}, {29, false, 137},  {29, true, 137},  {30, false, 'a'},
        {40, false, '\''}, {41, false, '`'}, {42, false, 138}, {43, false, '\\'}, {44, false, 'z'}, {54, false, 138},
        {56, false, 136},  {56, true, 136},  {57, false, 32},  {58, false, 129},  {59, false, 145}, {68, false, 154},
        {87, false, 155},  {88, false, 156}, {70, false, 0},   {86, false, 0},    {89, false, 0},   {127, false, 0},
        {128, false, 0},   {255, true, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Input_MapScanCode(KeyParam(c.scan, c.extended)), c.key) << c.scan << (c.extended ? " extended" : "");
}

TEST_F(MainWindowProcedure, KeyAndCharacterMessagesQueueEventsAtTheMessageTime) {
    HWND h = Open();
    ASSERT_NE(h, nullptr);
    // VK_RETURN with the extended flag is the keypad's Enter, so 169 is expected and not 13.
    SendMessageA(h, WM_KEYDOWN, VK_RETURN, KeyParam(28, true));
    SendMessageA(h, WM_CHAR, 'x', KeyParam(45, false));
    SendMessageA(h, WM_KEYUP, VK_RETURN, KeyParam(28, true, true));
    SendMessageA(h, WM_SYSKEYDOWN, VK_MENU, KeyParam(56, false) | KF_ALTDOWN_BIT);
    // The key number comes from the scan code, so the virtual key 'X' still gives a lower-case
    // 'x'.
    SendMessageA(h, WM_SYSKEYDOWN, 'X', KeyParam(45, false) | KF_ALTDOWN_BIT);
    SendMessageA(h, WM_SYSKEYUP, VK_MENU, KeyParam(56, false, true));
    // An unknown scan code is still a key: number 0.
    SendMessageA(h, WM_KEYDOWN, 0, KeyParam(100, false));
    std::vector<QueuedEvent> expected = {Key(169, 1), {T, EVT_CHAR, 'x', 0}, Key(169, 0), Key(136, 1),
                                         Key('x', 1), Key(136, 0),           Key(0, 1)};
    EXPECT_EQ(PlatformTest_DrainEvents(), expected);
}

TEST_F(MainWindowProcedure, AltEnterTogglesFullScreenAndRestartsVideoWithoutAKey) {
    HWND h = Open("0");
    ASSERT_NE(h, nullptr);
    commandRuns = 0;
    Cmd_AddCommand("vid_restart", CountCommand);
    // Answering 0 means that the message was dealt with here.
    EXPECT_EQ(SendMessageA(h, WM_SYSKEYDOWN, VK_RETURN, KeyParam(28, false) | KF_ALTDOWN_BIT), 0);
    EXPECT_EQ(Cvar_IntegerValue("r_fullscreen"), 1);
    // The restart waits in the command buffer, so the count rises only when the buffer is run.
    Cbuf_ExecuteAll();
    EXPECT_EQ(commandRuns, 1);
    SendMessageA(h, WM_SYSKEYDOWN, VK_RETURN, KeyParam(28, false) | KF_ALTDOWN_BIT);
    EXPECT_EQ(Cvar_IntegerValue("r_fullscreen"), 0);
    Cbuf_ExecuteAll();
    EXPECT_EQ(commandRuns, 2);
    // Neither press of Enter reached the event queue, though both changed the mode.
    EXPECT_TRUE(PlatformTest_DrainEvents().empty());
}

TEST_F(MainWindowProcedure, CloseAppendsQuitAsAWholeLine) {
    HWND h = Open();
    ASSERT_NE(h, nullptr);
    commandRuns = 0;
    // The real command would end the test program, so a counter takes its place.
    Cmd_DeleteCommand("quit");
    Cmd_AddCommand("quit", CountCommand);
    SendMessageA(h, WM_CLOSE, 0, 0);
    // The default handling closes the window.
    EXPECT_EQ(sys_window.window, nullptr);
    // What comes after is a command of its own.
    Cbuf_AddText("echo next\n");
    // The buffer now holds both commands. Without a line end after quit they would join into one
    // unknown word, and neither the count nor the echo would come out.
    Cbuf_ExecuteAll();
    EXPECT_EQ(commandRuns, 1);
    EXPECT_TRUE(log_->contains("next \n"));
    EXPECT_FALSE(log_->contains("Unknown command"));
}

TEST_F(MainWindowProcedure, WheelNotchesBecomeKeyPresses) {
    struct Case {
        const char *inMouse;
        const char *fullscreen;
        int catchers;
        const char *logitechBug;
        int delta;
        std::vector<QueuedEvent> events;
    };
    // Notches are the delta divided by 120, rounded towards zero: 60 gives none and -300 gives
    // two. Each is normally a press and a release, of 184 for up and 183 for down. With
    // in_logitechbug set a notch gives a single event, alternating press and release, so 360 gives
    // three events.
    const Case cases[] = {
        {"-1", "0", 0, "0", 240, {Key(184, 1), Key(184, 0), Key(184, 1), Key(184, 0)}},
        {"-1", "0", 0, "0", 60, {}},
        {"-1", "0", 0, "0", -120, {Key(183, 1), Key(183, 0)}},
        {"-1", "0", 0, "0", -300, {Key(183, 1), Key(183, 0), Key(183, 1), Key(183, 0)}},
        {"-1", "0", 0, "1", 360, {Key(184, 1), Key(184, 0), Key(184, 1)}},
        // The buffered mouse reads the wheel itself, unless the console is open in a window.
        {"1", "1", 0, "0", 120, {}},
        {"1", "0", 0, "0", 120, {}},
        {"1", "1", KEYCATCH_CONSOLE_BIT, "0", 120, {}},
        {"1", "0", KEYCATCH_CONSOLE_BIT, "0", 120, {Key(184, 1), Key(184, 0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "in_mouse " << c.inMouse << " r_fullscreen " << c.fullscreen << " catchers "
                                        << c.catchers << " logitechbug " << c.logitechBug << " delta " << c.delta);
        HWND h = Open(c.fullscreen, c.inMouse);
        ASSERT_NE(h, nullptr);
        Cvar_Set2("in_logitechbug", c.logitechBug, 1);
        platformTest_keyCatchers = c.catchers;
        // The delta travels in the high word as a signed 16-bit number; -120 arrives as 0xFF88 and
        // must not be read as a large positive one.
        LRESULT r = SendMessageA(h, WM_MOUSEWHEEL, MAKELONG(0, c.delta), 0);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(PlatformTest_DrainEvents(), c.events);
        // A global that would otherwise carry an open console into the next turn or case.
        platformTest_keyCatchers = 0;
        DestroyWindow(h);
        // The next turn may want the other kind of mouse, so input is shut down for Open to start
        // it afresh.
        Input_Shutdown();
    }
}

TEST_F(MainWindowProcedure, TheOlderDriversWheelMessageIsOneNotch) {
    HWND h = Open("0", "-1");
    ASSERT_NE(h, nullptr);
    // The number of this message is handed out at run time, so the test asks for it by name.
    UINT roll = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
    ASSERT_NE(roll, 0u);
    SendMessageA(h, roll, 120, 0);
    // Only the sign counts here: -240 is one notch down, where WM_MOUSEWHEEL would make it two.
    SendMessageA(h, roll, (WPARAM)-240, 0);
    EXPECT_EQ(PlatformTest_DrainEvents(),
              (std::vector<QueuedEvent>{Key(184, 1), Key(184, 0), Key(183, 1), Key(183, 0)}));
    Cvar_Set2("in_mouse", "1", 1);
    SendMessageA(h, roll, 120, 0);
    EXPECT_TRUE(PlatformTest_DrainEvents().empty());
}

TEST_F(MainWindowProcedure, MovesInAWindowKeepThePositionVariables) {
    HWND h = Open("0");
    ASSERT_NE(h, nullptr);
    SendMessageA(h, WM_MOVE, 0, MAKELONG(100, 200));
    EXPECT_EQ(Cvar_IntegerValue("vid_xpos"), 100);
    EXPECT_EQ(Cvar_IntegerValue("vid_ypos"), 200);
    // The procedure records where the window is without leaving the variables marked as modified.
    EXPECT_FALSE(Cvar_Find("vid_xpos")->modified);
    EXPECT_FALSE(Cvar_Find("vid_ypos")->modified);
    // Coordinates are signed 16-bit halves: -5 is packed as 0xFFFB and must come back as -5, as
    // happens on a screen left of the main one.
    SendMessageA(h, WM_MOVE, 0, MAKELONG(-5, -3));
    EXPECT_EQ(Cvar_IntegerValue("vid_xpos"), -5);
    EXPECT_EQ(Cvar_IntegerValue("vid_ypos"), -3);
    // Moving the window itself says where it went.
    MoveWindow(h, 30, 40, 640, 480, TRUE);
    EXPECT_EQ(Cvar_IntegerValue("vid_xpos"), 30);
    EXPECT_EQ(Cvar_IntegerValue("vid_ypos"), 40);
    DestroyWindow(h);

    // Full screen keeps them.
    h = Open("1");
    ASSERT_NE(h, nullptr);
    SendMessageA(h, WM_MOVE, 0, MAKELONG(7, 8));
    // Still the values of the window before; neither opening in full screen nor the move to (7, 8)
    // changed them.
    EXPECT_EQ(Cvar_IntegerValue("vid_xpos"), 30);
    EXPECT_EQ(Cvar_IntegerValue("vid_ypos"), 40);
}

TEST_F(MainWindowProcedure, ActivationSetsActiveAndMinimized) {
    HWND h = Open();
    ASSERT_NE(h, nullptr);
    Cvar_Set2("developer", "1", 1);
    struct Case {
        WPARAM wParam;
        int appActive, minimized;
    };
    // The window counts as active only with a non-zero low word and a zero high word, so WA_ACTIVE
    // on a minimized window gives 0.
    const Case cases[] = {
        {MAKELONG(WA_ACTIVE, 0), 1, 0}, {MAKELONG(WA_INACTIVE, 1), 0, 1}, {MAKELONG(WA_CLICKACTIVE, 0), 1, 0},
        {MAKELONG(WA_ACTIVE, 1), 0, 1}, {MAKELONG(WA_INACTIVE, 0), 0, 0},
    };
    for (const Case &c : cases) {
        log_->clear();
        int clears = platformTest_keyStateClears;
        SendMessageA(h, WM_ACTIVATE, c.wParam, 0);
        // Keys held when the window changes would stay down.
        EXPECT_EQ(platformTest_keyStateClears, clears + 1);
        EXPECT_EQ(sys_window.appActive, c.appActive) << c.wParam;
        EXPECT_EQ(sys_window.minimized, c.minimized) << c.wParam;
        // The message prints the low word alone, as 0 or 1: WA_CLICKACTIVE prints 1, and so does
        // WA_ACTIVE on a minimized window although appActive is 0.
        EXPECT_TRUE(log_->contains(LOWORD(c.wParam) ? "VID_AppActivate: 1\n" : "VID_AppActivate: 0\n"));
    }
}

TEST_F(MainWindowProcedure, MouseButtonBitsBecomeKeysWhenTheyChange) {
    HWND h = Open("0", "-1");
    ASSERT_NE(h, nullptr);
    SendMessageA(h, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    // The left button is still down as before, so this move queues nothing.
    SendMessageA(h, WM_MOUSEMOVE, MK_LBUTTON, 0);
    SendMessageA(h, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, 0);
    SendMessageA(h, WM_RBUTTONUP, MK_LBUTTON, 0);
    SendMessageA(h, WM_MBUTTONDOWN, MK_LBUTTON | MK_MBUTTON | MK_SHIFT, 0);
    // Buttons are read from the bits in wParam and compared with the last ones: the left bit is
    // gone, so 178 is released while the middle button stays down.
    SendMessageA(h, WM_LBUTTONUP, MK_MBUTTON, 0);
    SendMessageA(h, WM_MBUTTONUP, 0, 0);
    // Six events from seven messages; the shift bit sent along with the middle button adds none.
    std::vector<QueuedEvent> expected = {Key(178, 1), Key(179, 1), Key(179, 0), Key(180, 1), Key(178, 0), Key(180, 0)};
    EXPECT_EQ(PlatformTest_DrainEvents(), expected);
}

TEST_F(MainWindowProcedure, CreationTakesTheWindowAndKeepsAltTabAwayInFullScreen) {
    HWND h = Open("1");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sys_window.window, h);
    EXPECT_STREQ(Cvar_StringValue("vid_xpos"), "3");
    EXPECT_STREQ(Cvar_StringValue("vid_ypos"), "22");
    EXPECT_TRUE(WinApi_AltTabBlocked());
    DestroyWindow(h);
    // Destroying the window clears the handle and gives task switching back.
    EXPECT_EQ(sys_window.window, nullptr);
    EXPECT_FALSE(WinApi_AltTabBlocked());

    h = Open("0");
    EXPECT_FALSE(WinApi_AltTabBlocked());
    DestroyWindow(h);

    // Windows 9x blocks task switching by claiming a screen saver runs.
    WinApi_SetVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 1998, 1);
    h = Open("1");
    EXPECT_STREQ(Cvar_StringValue("arch"), "win98");
    EXPECT_TRUE(WinApi_AltTabBlocked());
    DestroyWindow(h);
    EXPECT_FALSE(WinApi_AltTabBlocked());
}

}   // namespace
