// Input devices without a display: the mouse's start-up rules, the joystick (SDL's virtual
// joystick standing for the device) and MIDI notes from another thread (this system has no
// MIDI devices, so the callback is called the way the system's MIDI thread would).
#include "platform_harness.h"
#include "tests/support/core_harness.h"
#include "platform/winapi/winapi_testing.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <stdlib.h>
#include <string.h>
#include <thread>

namespace {


// Cases write it to sys_window.lastMessageTime and then expect it as the time of the queued
// events.
const int T = 31337;   // the last message time

// The platform started with these variables set first (as on the command line).
void Start(std::initializer_list<std::pair<const char *, const char *>> settings) {
    PlatformTest_NoDisplay();
    PlatformTest_Start(false);
    PlatformTest_InstallClient();
    // The core must be started before variables can be set, and they must be set before
    // Sys_InitPlatform for the start-up to act on them.
    for (auto &s : settings) Cvar_Set2(s.first, s.second, 1);
    Sys_InitPlatform();
}

// Call it after Start: the window procedure is looked up through win_wndproc, which
// Sys_InitPlatform registers.
HWND GameWindow(void) { return PlatformTest_GameWindow(WS_VISIBLE, 0, 0, 640, 480); }

TEST(MouseStart, ModesDecideWhetherTheBufferedMouseIsTried) {
    struct Case {
        const char *inMouse;
        const char *printed;
        int loads;   // of "dinput.dll"
    };
    const Case cases[] = {
        {"0", "Mouse control not active.\n", 0},
        {"-1", "Skipping check for DirectInput\n", 0},
        {"1", "No window for DirectInput mouse init, delaying\n", 0},
    };
    int before = WinApi_LibraryLoads("dinput.dll");   // by earlier cases of this process
    for (const Case &c : cases) {
        // Each mode starts the platform in a child process, so no start leaves state for the next
        // mode or for later cases. The child reports through its exit status, 0 when both the
        // message and the load count are right.
        EXPECT_EXIT(
            {
                CoreTest_PrintLog log;
                Start({{"in_mouse", c.inMouse}});
                bool ok = log.contains(c.printed) && WinApi_LibraryLoads("dinput.dll") == before + c.loads;
                exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.inMouse;
    }
}

TEST(MouseStart, ADelayedStartProceedsWhenTheWindowExistsAndFallsBackWithoutADisplay) {
    CoreTest_PrintLog log;
    Start({{"in_mouse", "1"}});
    // There is no window yet, so this frame must leave the start delayed.
    Input_UpdateFrame();
    EXPECT_FALSE(log.contains("Proceeding with delayed mouse init\n"));
    HWND h = GameWindow();
    ASSERT_NE(h, nullptr);
    // Cleared so that the messages looked for next can only come from the following frame.
    log.clear();
    Input_UpdateFrame();
    EXPECT_TRUE(log.contains("Proceeding with delayed mouse init\nInitializing DirectInput...\n"));
    // No display: nothing to hold exclusively, so the cursor serves.
    EXPECT_TRUE(log.contains("Couldn't set DI coop level\nFalling back to Win32 mouse support...\n"));
    // This is an absolute count, unlike the differences taken in other cases: it holds as long as
    // no earlier case in the same process has loaded the library.
    EXPECT_EQ(WinApi_LibraryLoads("dinput.dll"), 1);
    // Ready now: the window's buttons count.
    sys_window.lastMessageTime = T;
    SendMessageA(h, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    // The message goes through the platform's window procedure, which queues one key press with
    // the time set above.
    EXPECT_EQ(PlatformTest_DrainEvents(), (std::vector<QueuedEvent>{{T, EVT_KEY, 178, 1}}));
    // The library is loaded once for the process.
    Cmd_RunLine("in_restart");
    EXPECT_EQ(WinApi_LibraryLoads("dinput.dll"), 1);
}

TEST(MouseStart, WindowsNt4NeverUsesDirectInput) {
    CoreTest_PrintLog log;
    int loads = WinApi_LibraryLoads("dinput.dll");   // by earlier cases of this process
    // Set before Start, because the version is examined while the mouse starts.
    WinApi_SetVersion(VER_PLATFORM_WIN32_NT, 4, 1381, 1);
    Start({{"in_mouse", "1"}});
    EXPECT_TRUE(log.contains("Disallowing DirectInput on NT 4.0\nSkipping check for DirectInput\n"));
    // The refusal is written back to the variable as -1, the value that skips DirectInput. That is
    // why it must be set to 1 again to test the restart.
    EXPECT_EQ(Cvar_IntegerValue("in_mouse"), -1);
    // At every start.
    Cvar_Set2("in_mouse", "1", 1);
    // Without this the message of the first start would satisfy the check after the restart.
    log.clear();
    Cmd_RunLine("in_restart");
    EXPECT_TRUE(log.contains("Disallowing DirectInput on NT 4.0\n"));
    EXPECT_EQ(WinApi_LibraryLoads("dinput.dll"), loads);
    WinApi_SetVersion(VER_PLATFORM_WIN32_NT, 5, 2600, 1);   // the stand-in's own: Windows XP
}

TEST(MouseStart, TheCursorIsHiddenWhileHeldAndShownWhenReleased) {
    // Mode -1 leaves DirectInput out, and the window is not full screen, so the console is able to
    // free the mouse below.
    Start({{"in_mouse", "-1"}, {"r_fullscreen", "0"}});
    HWND h = GameWindow();
    ASSERT_NE(h, nullptr);
    SendMessageA(h, WM_ACTIVATE, MAKELONG(WA_ACTIVE, 0), 0);
    Input_UpdateFrame();
    // The system shows the cursor while its display count is zero or more, so a negative count
    // means hidden.
    EXPECT_LT(WinApi_CursorDisplayCount(), 0);
    // A console in a window wants the cursor, every frame.
    platformTest_keyCatchers = KEYCATCH_CONSOLE_BIT;
    Input_UpdateFrame();
    EXPECT_GE(WinApi_CursorDisplayCount(), 0);
    // The standalone 3Dfx driver runs full screen only: the mouse stays held.
    Cvar_Set2("r_glDriver", "3dfxvgl", 1);
    // r_fullscreen is still 0 and the console still open: the driver's name alone makes the
    // difference.
    Input_UpdateFrame();
    EXPECT_LT(WinApi_CursorDisplayCount(), 0);
    // With the console closed, the loss of activation is the one remaining reason to release the
    // mouse.
    platformTest_keyCatchers = 0;
    SendMessageA(h, WM_ACTIVATE, MAKELONG(WA_INACTIVE, 1), 0);
    // Checked before any frame runs: the message itself must free the cursor. The frame after it
    // must not take the mouse again while the window is inactive.
    EXPECT_GE(WinApi_CursorDisplayCount(), 0);
    Input_UpdateFrame();
    EXPECT_GE(WinApi_CursorDisplayCount(), 0);
}

// ---------------------------------------------------------------- joystick

class Joystick : public testing::Test {
protected:
    void SetUp() override {
        PlatformTest_NoDisplay();
        // The hint has to be set before SDL starts, or SDL may install its own handlers for SIGINT
        // and SIGTERM.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // SDL's joystick part is started here, ahead of the platform, so that a case can attach
        // its device before calling Start.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    }
    // The next case finds no device of this one.
    void TearDown() override {
        if (device_) SDL_JoystickClose(device_);
        // Goes from the last index down, since detaching a device moves those after it to lower
        // indices.
        for (int i = SDL_NumJoysticks() - 1; i >= 0; i--)
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        SDL_JoystickUpdate();
    }

    // A virtual device; this test holds it open to move its controls.
    SDL_Joystick *Attach(int axes, int buttons, int hats) {
        // The handle is kept for TearDown to close. There is room for one, so attach a single
        // device per case, and do it before Start, which looks for the joystick.
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, axes, buttons, hats);
        if (index < 0) return nullptr;
        device_ = SDL_JoystickOpen(index);
        return device_;
    }

    // One frame of input: the joystick is read, the events come out.
    std::vector<QueuedEvent> Frame(void) {
        // Values set on a virtual device take effect at this update; without it the frame would
        // read the old state.
        SDL_JoystickUpdate();
        Input_UpdateFrame();
        return PlatformTest_DrainEvents();
    }

    // Hides the function of the same name, hence the "::" in the call. The mouse is off, so motion
    // events in these cases stand for the joystick's ball.
    void Start(void) {
        ::Start({{"in_joystick", "1"}, {"in_mouse", "0"}});
        sys_window.lastMessageTime = T;
    }

    SDL_Joystick *device_ = nullptr;
};

QueuedEvent Key(int key, int down) { return {T, EVT_KEY, key, down}; }

TEST_F(Joystick, FoundAtStartWithItsCapabilities) {
    ASSERT_NE(Attach(6, 8, 1), nullptr);
    CoreTest_PrintLog log;
    Start();
    EXPECT_TRUE(log.contains("Joystick found.\n"));
    EXPECT_TRUE(log.contains("Numbuttons: 8 / 32\n"));
    EXPECT_TRUE(log.contains("Axis: 6 / 6\n"));
    EXPECT_TRUE(log.contains("HASPOV\n"));
    EXPECT_TRUE(log.contains("Caps: 0x3f\n"));
}

TEST_F(Joystick, StartMessagesWhenThereIsNone) {
    CoreTest_PrintLog log;
    Start();
    EXPECT_TRUE(log.contains("joystick not found -- no valid joysticks (a7)\n"));
    log.clear();
    // A joystick that is switched off gives a different message from one that is missing.
    Cvar_Set2("in_joystick", "0", 1);
    Cmd_RunLine("in_restart");
    EXPECT_TRUE(log.contains("Joystick is not active.\n"));
}

TEST_F(Joystick, AxesBeyondTheThresholdAreDirectionKeys) {
    SDL_Joystick *j = Attach(4, 0, 0);
    ASSERT_NE(j, nullptr);
    Start();
    EXPECT_TRUE(Frame().empty());
    // The cases run in order on one device, and each lists only the keys that change from the
    // state the previous ones left. An axis keeps its value until a case moves it: axis 0 stays at
    // 32767, with key 135 held, until the last case.
    struct Case {
        int axis;
        Sint16 value;
        std::vector<QueuedEvent> events;
    };
    // The threshold lies at 0.15 * 32768 = 4915.2. So -4916 still holds key 134, while -4900
    // (-0.1495) releases it, as 4000 (0.122) does for key 135. When an axis swings across, the
    // events come in key order, not releases first: 132 goes down before 133 goes up.
    const Case cases[] = {
        {0, -32768, {Key(134, 1)}},
        {0, -4916, {}},   // -0.15002: beyond the threshold of 0.15, still held
        {0, -4900, {Key(134, 0)}},
        {0, 0, {}},
        {0, 32767, {Key(135, 1)}},
        {1, 20000, {Key(133, 1)}},
        {1, -20000, {Key(132, 1), Key(133, 0)}},
        {2, 30000, {Key(201, 1)}},
        {3, -30000, {Key(202, 1)}},
        {0, 4000, {Key(135, 0)}},
    };
    for (const Case &c : cases) {
        SDL_JoystickSetVirtualAxis(j, c.axis, c.value);
        EXPECT_EQ(Frame(), c.events) << "axis " << c.axis << " at " << c.value;
    }
    // Four axes give no ball.
    for (const QueuedEvent &e : Frame()) EXPECT_NE(e.type, EVT_MOUSE);
}

TEST_F(Joystick, TheHatHoldsItsDirectionKeyUntilCentred) {
    SDL_Joystick *j = Attach(2, 0, 1);
    ASSERT_NE(j, nullptr);
    Start();
    struct Case {
        Uint8 hat;
        std::vector<QueuedEvent> events;
    };
    // Each row starts from the hat position of the row before. An unchanged position gives no
    // event, and a turn from one direction to another releases the old key and presses the new one
    // in the same frame.
    const Case cases[] = {
        {SDL_HAT_RIGHT, {Key(210, 1)}},   // 9000
        {SDL_HAT_RIGHT, {}},
        {SDL_HAT_CENTERED, {Key(210, 0)}},   // 65535
        {SDL_HAT_UP, {Key(208, 1)}},         // 0
        {SDL_HAT_DOWN, {Key(208, 0), Key(209, 1)}},
        {SDL_HAT_LEFT, {Key(209, 0), Key(211, 1)}},
        {SDL_HAT_LEFTUP, {Key(211, 0)}},   // diagonals set no bit
    };
    for (const Case &c : cases) {
        SDL_JoystickSetVirtualHat(j, 0, c.hat);
        EXPECT_EQ(Frame(), c.events) << "hat " << (int)c.hat;
    }
}

TEST_F(Joystick, ButtonsAreKeysFromJoy1AndTheBallIsMotion) {
    SDL_Joystick *j = Attach(6, 4, 0);
    ASSERT_NE(j, nullptr);
    Start();
    SDL_JoystickSetVirtualButton(j, 0, 1);
    SDL_JoystickSetVirtualButton(j, 3, 1);
    // The key is 185 plus the button's index, so button 3 gives 188.
    EXPECT_EQ(Frame(), (std::vector<QueuedEvent>{Key(185, 1), Key(188, 1)}));
    SDL_JoystickSetVirtualButton(j, 0, 0);
    // Button 3 is still down, but a held button does not repeat its key.
    EXPECT_EQ(Frame(), (std::vector<QueuedEvent>{Key(185, 0)}));
    // U and V: (position - 32768) x 0.02, truncated.
    SDL_JoystickSetVirtualAxis(j, 4, 10000);
    // The read position is the SDL value plus 32768, so the offset cancels out: 10000 * 0.02 =
    // 200, and -149 * 0.02 = -2.98, cut to -2.
    SDL_JoystickSetVirtualAxis(j, 5, -149);
    EXPECT_EQ(Frame(), (std::vector<QueuedEvent>{{T, EVT_MOUSE, 200, -2}}));
    // 49 * 0.02 = 0.98 is cut to 0. With both motions zero, no event is queued at all.
    SDL_JoystickSetVirtualAxis(j, 4, 49);
    SDL_JoystickSetVirtualAxis(j, 5, 0);
    EXPECT_TRUE(Frame().empty());
}

TEST_F(Joystick, DebuggingPrintsTheStateEveryFrame) {
    SDL_Joystick *j = Attach(6, 2, 1);
    ASSERT_NE(j, nullptr);
    Start();
    Cvar_Set2("in_debugjoystick", "1", 1);
    SDL_JoystickSetVirtualAxis(j, 0, -32768);
    SDL_JoystickSetVirtualButton(j, 1, 1);
    CoreTest_PrintLog log;
    Frame();
    // Button 1 is bit 1, hence 2; 65535 is the centred hat; axis 0 at its lowest prints as -1.00.
    EXPECT_TRUE(log.contains("       2 65535 -1.00  0.00  0.00  0.00      0      0\n")) << log.text();
}

// ---------------------------------------------------------------- MIDI

TEST(Midi, WithoutDevicesTheStartWarnsAndTheInfoCommandSaysSo) {
    CoreTest_PrintLog log;
    Start({{"in_midi", "1"}, {"in_mididevice", "3"}});
    // The quotes are empty because device 3 does not exist and so has no name to show.
    EXPECT_TRUE(log.contains("WARNING: could not open MIDI device 3: ''\n"));
    log.clear();
    Cmd_RunLine("midiinfo");
    // The report gives the settings, not the outcome: the control counts as enabled and device 3
    // as current although opening it failed.
    EXPECT_EQ(log.text(), "\nMIDI control:       enabled\nport:               1\nchannel:            1\n"
                          "current device:     3\nnumber of devices:  0\n");
    Input_Shutdown();
    log.clear();
    Cmd_RunLine("midiinfo");
    // Shutting input down also removes the command.
    EXPECT_TRUE(log.contains("Unknown command"));
}

TEST(Midi, NotesOfTheChosenChannelAreKeysFromAux1) {
    // The variable counts channels from 1, the low four bits of the status byte from 0, so channel
    // 2 is 0x91 or 0x81. No device is opened: the callback is called directly.
    Start({{"in_midichannel", "2"}});
    sys_window.lastMessageTime = T;
    struct Case {
        UINT message;
        int status, note, velocity;
        std::vector<QueuedEvent> events;
    };
    // The key is the note minus 60 plus 217, so notes 60 to 98 give keys 217 to 255, and note 70
    // gives 227. Notes 59 and 99 lie just outside and are dropped.
    const Case cases[] = {
        {MIM_DATA, 0x91, 60, 0, {{T, EVT_KEY, 217, 0}}},   // note-on without velocity releases
        {MIM_DATA, 0x91, 60, 100, {{T, EVT_KEY, 217, 1}}},
        {MIM_DATA, 0x91, 98, 1, {{T, EVT_KEY, 255, 1}}},
        {MIM_DATA, 0x81, 70, 64, {{T, EVT_KEY, 227, 0}}},   // note-off
        {MIM_DATA, 0x91, 59, 100, {}},
        {MIM_DATA, 0x91, 99, 100, {}},
        {MIM_DATA, 0x90, 60, 100, {}},   // channel 1
        {MIM_DATA, 0x92, 60, 100, {}},   // channel 3
        {MIM_DATA, 0xB1, 60, 100, {}},   // a controller change
        {MIM_OPEN, 0x91, 60, 100, {}},
    };
    for (const Case &c : cases) {
        // Packed as the system packs a short message, status in the lowest byte: 0x91, note 60 and
        // velocity 100 make 0x643C91.
        DWORD_PTR param = (DWORD_PTR)(c.status | c.note << 8 | c.velocity << 16);
        // From the system's MIDI thread.
        std::thread midi([&] { Input_MidiCallback(nullptr, c.message, 0, param, 0); });
        // The event must be queued before the drain below, and the lambda refers to variables of
        // this loop pass, so the thread has to end here.
        midi.join();
        EXPECT_EQ(PlatformTest_DrainEvents(), c.events)
            << std::hex << c.status << std::dec << " note " << c.note << " velocity " << c.velocity;
    }
}

}   // namespace
