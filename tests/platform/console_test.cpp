// The system console window: output conversion, input, closing, the viewlog rules, the
// error line and the terminal's signals.
#include "platform_harness.h"
#include "tests/support/core_harness.h"
#include "platform/winapi/winapi_testing.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SendMessageA runs the window procedure before it returns, so the output box is already empty
// when the caller writes its own text.
void Clear(void) { SendMessageA(Sys_ConsoleWindowHandle(), WM_COMMAND, 3, 0); }

// Feeds the input line one character message at a time; the final 13, a carriage return, is what
// submits the line. The cast to unsigned char keeps bytes above 127 from being sign-extended into
// the WPARAM.
void Type(const std::string &text) {
    HWND input = Sys_ConsoleControl(101);
    for (char c : text) SendMessageA(input, WM_CHAR, (WPARAM)(unsigned char)c, 0);
    SendMessageA(input, WM_CHAR, 13, 0);
}

// Runs the message pump once, as the frame does.
void Pump(void) {
    MSG msg;
    // Peeking without removing keeps GetMessageA from blocking on an empty queue, and leaves the
    // removal to GetMessageA, whose zero result for WM_QUIT ends the loop.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (!GetMessageA(&msg, nullptr, 0, 0)) break;
        DispatchMessageA(&msg);
    }
}

// Discards queued messages undispatched until it meets WM_QUIT. A true answer also consumes that
// quit, so a later call can only succeed on a newly posted one.
bool QuitPosted(void) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT) return true;
    return false;
}

TEST(ConsoleWindow, OutputConvertsLineBreaksAndDropsColourCodes) {
    struct Case {
        const char *in;
        const char *out;
    };
    // A caret with a digit vanishes, while a doubled or trailing caret stays. "\n\r" counts as one
    // break and a lone "\r" as a break too; each comes out as "\r\n".
    const Case cases[] = {
        {"a^1b\n", "ab\r\n"},
        {"a^^b", "a^^b"},
        {"^7white ^1red^7", "white red"},
        {"end^", "end^"},
        {"x\n\ry", "x\r\ny"},
        {"x\ry\nz", "x\r\ny\r\nz"},
        {"\n\n", "\r\n\r\n"},
        {"", ""},
    };
    PlatformTest_Start();
    for (const Case &c : cases) {
        Clear();
        Sys_ConsoleOutput(c.in);
        EXPECT_EQ(PlatformTest_Output(), c.out) << "input " << c.in;
    }
}

TEST(ConsoleWindow, OnlyTheLast16383CharactersOfALongTextAreShown) {
    PlatformTest_Start();
    Clear();
    // The text is 16483 characters long, so exactly the 100 leading 'a's must be missing from the
    // box.
    std::string text = std::string(100, 'a') + std::string(16383, 'b');
    Sys_ConsoleOutput(text.c_str());
    EXPECT_EQ(PlatformTest_Output(), std::string(16383, 'b'));
}

TEST(ConsoleWindow, TheBoxIsEmptiedOnceMoreThan32767CharactersWereAdded) {
    PlatformTest_Start();
    std::string block(10000, 'q');
    for (int i = 0; i < 3; i++) Sys_ConsoleOutput(block.c_str());
    size_t before = PlatformTest_Output().size();
    // Only a lower bound, since the box was not cleared first and may hold start-up text besides
    // the three blocks.
    EXPECT_GE(before, 30000u);
    Sys_ConsoleOutput("tail");          // 30000 + 4 stays within the bound
    Sys_ConsoleOutput(block.c_str());   // now past it: the box starts again with this text
    // 30004 characters plus this block make 40004, past 32767, so neither the earlier blocks nor
    // "tail" may remain.
    EXPECT_EQ(PlatformTest_Output(), block);
}

TEST(ConsoleWindow, EnterEchoesTheLineAndDeliversItWithoutALineFeed) {
    PlatformTest_Start();
    Clear();
    Type("status");
    EXPECT_EQ(PlatformTest_Output(), "]status\r\n");
    EXPECT_EQ(GetWindowTextA(Sys_ConsoleControl(101), nullptr, 0), 0);
    auto events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "status");
    // The length is two more than the six characters of the text, whereas the "quit" queued by
    // closing the window has 5 for its four.
    EXPECT_EQ(events[0].payloadLength, 8);
    // Draining the events has already taken the line, so asking for it directly must find nothing.
    EXPECT_EQ(Sys_TakeConsoleLine(), nullptr);
}

TEST(ConsoleWindow, ClosingFollowsDedicatedAndQuitOnClose) {
    PlatformTest_Start();
    HWND window = Sys_ConsoleWindowHandle();

    // A dedicated server's console queues "quit".
    Cvar_ForceSet("dedicated", "1");
    SendMessageA(window, WM_CLOSE, 0, 0);
    auto events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EVT_CONSOLE);
    EXPECT_EQ(events[0].text, "quit");
    EXPECT_EQ(events[0].payloadLength, 5);
    // Closing only queues the command here; the window stays up until "quit" is carried out.
    EXPECT_TRUE(IsWindowVisible(window));

    // A client's log window hides and turns viewlog off.
    Cvar_ForceSet("dedicated", "0");
    Cvar_ForceSet("viewlog", "1");
    // The window has to be visible first, or the check that closing hides it would pass without
    // proving anything.
    Sys_ShowConsole(1, 0);
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_STREQ(Cvar_StringValue("viewlog"), "0");
    EXPECT_TRUE(PlatformTest_Drain().empty());
    EXPECT_FALSE(QuitPosted());

    // With quit-on-close (after a fatal error) closing ends the program, a dedicated
    // server's too: nothing would read a queued "quit" any more.
    Sys_ShowConsole(1, 1);
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(QuitPosted());
    Cvar_ForceSet("dedicated", "1");
    SendMessageA(window, WM_CLOSE, 0, 0);
    // The check before this one removed the first WM_QUIT, so this one must come from the second
    // close. Quit-on-close is still set from the Sys_ShowConsole call above.
    EXPECT_TRUE(QuitPosted());
    EXPECT_TRUE(PlatformTest_Drain().empty());
}

TEST(ConsoleWindow, QuitButtonQueuesQuitOrPostsTheQuitMessage) {
    PlatformTest_Start();
    HWND window = Sys_ConsoleWindowHandle();
    Sys_ShowConsole(1, 0);
    SendMessageA(window, WM_COMMAND, 2, 0);
    auto events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "quit");
    // The second argument turns quit-on-close on, which moves the button from queuing a command to
    // posting WM_QUIT.
    Sys_ShowConsole(1, 1);
    SendMessageA(window, WM_COMMAND, 2, 0);
    EXPECT_TRUE(QuitPosted());
}

TEST(ConsoleWindow, CopyButtonPutsTheOutputOnTheClipboard) {
    PlatformTest_Start();
    Clear();
    Sys_ConsoleOutput("first\nsecond");
    SendMessageA(Sys_ConsoleWindowHandle(), WM_COMMAND, 1, 0);
    char *text = Sys_ClipboardText();
    ASSERT_NE(text, nullptr);
    // The clipboard text is returned only up to the first line break, though the box holds both
    // lines.
    EXPECT_STREQ(text, "first");
    Z_Free(text);
}

TEST(ConsoleWindow, MinimizingAndRestoringTheLogWindowSwitchesViewlog) {
    struct Case {
        const char *dedicated;
        const char *viewlog;
        int minimized;
        const char *expected;
    };
    const Case cases[] = {
        {"0", "1", 1, "2"}, {"0", "2", 0, "1"}, {"0", "1", 0, "1"},
        {"0", "2", 1, "2"}, {"1", "1", 1, "1"},   // a dedicated server's console is no log view
    };
    PlatformTest_Start();
    for (const Case &c : cases) {
        Cvar_ForceSet("dedicated", c.dedicated);
        Cvar_ForceSet("viewlog", c.viewlog);
        // The low word of WM_ACTIVATE's wParam is the activation state and the high word tells
        // whether the window is minimized.
        SendMessageA(Sys_ConsoleWindowHandle(), WM_ACTIVATE, MAKELONG(1, c.minimized), 0);
        EXPECT_STREQ(Cvar_StringValue("viewlog"), c.expected) << c.viewlog << " minimized " << c.minimized;
    }
    EXPECT_EQ(GetFocus(), Sys_ConsoleControl(101));
}

TEST(ConsoleWindow, ShowConsoleLevels) {
    PlatformTest_Start();
    HWND window = Sys_ConsoleWindowHandle();
    Sys_ShowConsole(0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    Sys_ShowConsole(2, 0);
    EXPECT_TRUE(IsIconic(window));
    Sys_ShowConsole(1, 0);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(window));
}

TEST(ConsoleWindowDeathTest, AnInvalidLevelIsFatalAndEndsWithAFailureStatus) {
    PlatformTest_Start();
    int devnull = open("/dev/null", O_RDONLY);
    // With /dev/null as stdin, the fatal error's wait for input cannot hang on a terminal.
    dup2(devnull, 0);
    EXPECT_EXIT(Sys_ShowConsole(3, 0), testing::ExitedWithCode(1), "Invalid visLevel 3 sent to Sys_ShowConsole");
}

// Fails from inside message dispatch, so the second fatal error starts while the first one is
// still pumping messages.
LRESULT FailingAgainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) Sys_FatalError("second failure");
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(ConsoleWindowDeathTest, AFatalErrorDuringTheFatalErrorEndsAtOnce) {
    // The whole body runs in the death test's child process. WM_APP is posted, not sent, so it is
    // handled only once the first fatal error runs its message loop; both texts must then reach
    // stderr in order.
    EXPECT_EXIT(
        {
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            PlatformTest_Start();
            WNDCLASSA wc;
            memset(&wc, 0, sizeof(wc));
            wc.lpfnWndProc = FailingAgainProc;
            wc.lpszClassName = "failing again";
            RegisterClassA(&wc);
            HWND w = CreateWindowExA(0, "failing again", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
            PostMessageA(w, WM_APP, 0, 0);
            Sys_FatalError("first failure");
        },
        testing::ExitedWithCode(1), "first failure\nsecond failure");
}

TEST(ConsoleWindow, TheErrorLineReplacesTheInputLine) {
    PlatformTest_Start();
    HWND window = Sys_ConsoleWindowHandle();
    Sys_ShowErrorText("something broke");
    HWND errorLine = Sys_ConsoleControl(10);
    ASSERT_NE(errorLine, nullptr);
    EXPECT_STREQ(WinApi_WindowText(errorLine), "something broke");
    EXPECT_EQ(Sys_ConsoleControl(101), nullptr);
    Sys_ShowErrorText("and then this");
    // A second error reuses the control and only changes its text, so the handle stays the same.
    EXPECT_EQ(Sys_ConsoleControl(10), errorLine);
    EXPECT_STREQ(WinApi_WindowText(errorLine), "and then this");
    // The error line and the output box paint with their own brushes.
    LRESULT errorBrush = SendMessageA(window, WM_CTLCOLORSTATIC, 0, (LPARAM)errorLine);
    LRESULT outputBrush = SendMessageA(window, WM_CTLCOLORSTATIC, 0, (LPARAM)Sys_ConsoleControl(100));
    EXPECT_NE(errorBrush, 0);
    EXPECT_NE(outputBrush, 0);
}

TEST(ConsoleWindow, ALineTypedAfterAFatalErrorClosesTheWindow) {
    // Declared before PlatformTest_Start so that the pipe is in place when the platform starts.
    StdinPipe in;
    PlatformTest_Start();
    Sys_ShowErrorText("fatal");
    Sys_ShowConsole(1, 1);
    in.write("\n");
    MSG msg;
    bool quit = false;
    // GetMessageA returns zero on WM_QUIT; the bound stops the test from dispatching other
    // messages forever.
    for (int i = 0; i < 100 && !quit; i++) {
        if (!GetMessageA(&msg, nullptr, 0, 0))
            quit = true;
        else
            DispatchMessageA(&msg);
    }
    EXPECT_TRUE(quit);
}

TEST(ConsoleWindow, SignalsCloseTheWindow) {
    PlatformTest_Start();
    Cvar_ForceSet("dedicated", "1");
    // raise returns after the handler has run. Without the handler installed at start-up, the
    // signal's default action would end the test process.
    raise(SIGINT);
    auto events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "quit");
    raise(SIGTERM);
    events = PlatformTest_Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "quit");
}

// Lines sent just before the signal (a service manager's last commands) still run before
// the window closes, and a second signal does not wait for them.
TEST(ConsoleWindow, ASignalClosesAfterTheLinesStdinHeldThen) {
    StdinPipe in;
    PlatformTest_Start();
    Cvar_ForceSet("dedicated", "1");
    in.write("seta kept 1\necho two\n");
    raise(SIGTERM);
    std::vector<std::string> lines;
    // Drains repeatedly because the lines and the closing "quit" need not all arrive in one pass;
    // only their order matters.
    for (int i = 0; i < 20; i++)
        for (const TakenEvent &e : PlatformTest_Drain()) lines.push_back(e.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"seta kept 1", "echo two", "quit"}));

    in.write("echo waiting\n");
    raise(SIGTERM);
    raise(SIGTERM);
    lines.clear();
    for (int i = 0; i < 20; i++)
        for (const TakenEvent &e : PlatformTest_Drain()) lines.push_back(e.text);
    ASSERT_FALSE(lines.empty());
    // Only the first entry is checked: the second signal puts "quit" ahead of the waiting line,
    // whatever becomes of that line afterwards.
    EXPECT_EQ(lines.front(), "quit");
}

TEST(ConsoleWindow, ASignalWithTheWindowHiddenPostsTheQuitMessage) {
    PlatformTest_Start();
    Cvar_ForceSet("dedicated", "0");
    Sys_ShowConsole(0, 0);
    raise(SIGHUP);
    // A visible client log window would merely hide on closing; hidden already, it must end the
    // program instead.
    EXPECT_TRUE(QuitPosted());
}

TEST(ConsoleWindow, ClosingTheWindowDestroysEveryControl) {
    PlatformTest_Start();
    // The handle is fetched before closing, so the test can still ask about the control once the
    // window is gone.
    HWND output = Sys_ConsoleControl(100);
    Sys_CloseConsoleWindow();
    EXPECT_EQ(Sys_ConsoleWindowHandle(), nullptr);
    EXPECT_EQ(WinApi_WindowText(output), nullptr);
    Sys_ConsoleOutput("nowhere\n");   // no window: nothing happens
    Pump();
}

}   // namespace
