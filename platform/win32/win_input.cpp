// Mouse, joystick and MIDI input. The mouse is read through DirectInput (buffered, exclusive
// and foreground) or through the Win32 cursor, re-centred in the clipped window every frame;
// the joystick through the multimedia joystick calls; MIDI notes through a callback on the
// system's MIDI thread. All of it becomes system events.
#include "platform/win32/win_local.h"
#include "core/core.h"

#include <string.h>

namespace {

// Turns device state into queued system events. Input_Startup registers the variables and starts
// mouse, joystick and MIDI in turn; after that Input_UpdateFrame polls joystick and mouse, while
// MIDI notes arrive on their own thread. Polled buttons are compared with the saved bits, so a key
// event marks a change, not a state. For the mouse, mouse.mouseDevice decides the path: with a
// device, DirectInput gives motion, wheel and buttons; with null, the cursor's distance from the
// window centre gives the motion. Input_Activate records whether the mouse is wanted, and the
// frame update captures it.
enum {
    KEY_UPARROW = 132,
    KEY_DOWNARROW = 133,
    KEY_LEFTARROW = 134,
    KEY_RIGHTARROW = 135,
    KEY_MOUSE1 = 178,
    KEY_MWHEELDOWN = 183,
    KEY_MWHEELUP = 184,
    KEY_JOY1 = 185,
    KEY_JOY16 = 200,
    KEY_AUX1 = 217,
};

const int MAX_MIDI_DEVICES = 8;
const int MAX_JOYSTICK_BUTTONS = 32;   // the button bits of the position record
const int JOYSTICK_DIRECTIONS = 16;

// Keys of the joystick direction bits: X, Y, Z, R axes negative and positive, four never
// set, then the hat forward, back, right and left.
const int directionKeys[JOYSTICK_DIRECTIONS] = {
    KEY_LEFTARROW, KEY_RIGHTARROW, KEY_UPARROW,    KEY_DOWNARROW,  KEY_JOY16,     KEY_JOY16 + 1,
    KEY_JOY16 + 2, KEY_JOY16 + 3,  KEY_JOY16 + 4,  KEY_JOY16 + 5,  KEY_JOY16 + 6, KEY_JOY16 + 7,
    KEY_JOY16 + 8, KEY_JOY16 + 9,  KEY_JOY16 + 10, KEY_JOY16 + 11,
};

cvar_record_t *in_midi;
cvar_record_t *in_midiport;
cvar_record_t *in_midichannel;
cvar_record_t *in_mididevice;
// 0 turns the mouse off, -1 uses the cursor without trying DirectInput, other values try
// DirectInput first. Code here forces -1 where DirectInput is not to be tried again.
cvar_record_t *in_mouse;
cvar_record_t *in_logitechbug;
cvar_record_t *in_joystick;
cvar_record_t *in_joyBallScale;
cvar_record_t *in_debugjoystick;
cvar_record_t *joy_threshold;

// mouseReady says that a way of reading the mouse was set up, mouseCaptured that it is held now,
// inputActive that it is wanted. They are separate because capture comes and goes while the set-up
// stays.
struct mouse_state_t {
    int mouseReady;
    int mouseStartPending;
    int mouseCaptured;
    int inputActive;
    int oldButtons;
    int centerX, centerY;
    HMODULE directInputLibrary;   // loaded once, kept for the process
    DIRECTINPUTCREATEA directInputCreate;
    IDirectInputA *directInput;
    IDirectInputDeviceA *mouseDevice;
};
mouse_state_t mouse;

struct joystick_state_t {
    int active;
    UINT id;
    JOYCAPSA caps;
    JOYINFOEX info;
    DWORD oldButtons;
    DWORD oldDirections;
};
joystick_state_t joy;

struct midi_state_t {
    int numDevices;
    MIDIINCAPSA caps[MAX_MIDI_DEVICES];
    HMIDIIN handle;
};
midi_state_t midi;

// Carries no payload, so the MIDI thread may call it too: there is nothing to allocate or free.
void QueueKey(int time, int key, int down) { Sys_QueEvent(time, EVT_KEY, key, down, 0, nullptr); }

// Releases the device before the object that made it and nulls both, so a second call is harmless
// and Input_MouseMove falls back to the cursor. The library and its entry point stay for the next
// set-up.
void ReleaseDirectInput(void) {
    if (mouse.mouseDevice) {
        mouse.mouseDevice->Unacquire();
        mouse.mouseDevice->Release();
        mouse.mouseDevice = nullptr;
    }
    if (mouse.directInput) {
        mouse.directInput->Release();
        mouse.directInput = nullptr;
    }
}

// A set-up that stops half way leaves no device behind: the cursor is used then.
int DirectInputFailed(const char *text) {
    Com_ConsolePrint("%s", text);
    ReleaseDirectInput();
    return 0;
}

// Maps 0 to -1, the middle 32768 to 0 and 65535 to just under 1; 49152 gives 0.5.
float JoystickAxis(DWORD position) {
    float f = ((float)position - 32768.0f) / 32768.0f;
    if (f > 1.0f) return 1.0f;
    if (f < -1.0f) return -1.0f;
    return f;
}

void Input_MidiInfoCommand(void) {
    Com_ConsolePrint("\nMIDI control:       %s\n", in_midi->integer ? "enabled" : "disabled");
    Com_ConsolePrint("port:               %d\n", in_midiport->integer);
    Com_ConsolePrint("channel:            %d\n", in_midichannel->integer);
    Com_ConsolePrint("current device:     %d\n", in_mididevice->integer);
    Com_ConsolePrint("number of devices:  %d\n", midi.numDevices);
    int kept = midi.numDevices < MAX_MIDI_DEVICES ? midi.numDevices : MAX_MIDI_DEVICES;
    for (int i = 0; i < kept; i++) {
        Com_ConsolePrint("%s", i == in_mididevice->integer ? "***" : "...");
        Com_ConsolePrint("device %2d:       %s\n", i, midi.caps[i].szPname);
        Com_ConsolePrint("...manufacturer ID: 0x%hx\n", midi.caps[i].wMid);
        Com_ConsolePrint("...product ID:      0x%hx\n", midi.caps[i].wPid);
        Com_ConsolePrint("\n");
    }
}

}   // namespace

// ---------------------------------------------------------------- mouse

int Input_InitDirectInputMouse(void) {
    Com_ConsolePrint("Initializing DirectInput...\n");
    if (!mouse.directInputLibrary) {
        mouse.directInputLibrary = LoadLibraryA("dinput.dll");
        if (!mouse.directInputLibrary) {
            Com_ConsolePrint("Couldn't load dinput.dll\n");
            return 0;
        }
    }
    if (!mouse.directInputCreate) {
        mouse.directInputCreate = (DIRECTINPUTCREATEA)GetProcAddress(mouse.directInputLibrary, "DirectInputCreateA");
        if (!mouse.directInputCreate) {
            Com_ConsolePrint("Couldn't get DI proc addr\n");
            return 0;
        }
    }
    if (FAILED(mouse.directInputCreate(sys_window.instance, 0x0300, &mouse.directInput, nullptr))) {
        mouse.directInput = nullptr;
        return DirectInputFailed("iDirectInputCreate failed\n");
    }
    if (FAILED(mouse.directInput->CreateDevice(GUID_SysMouse, &mouse.mouseDevice, nullptr))) {
        mouse.mouseDevice = nullptr;
        return DirectInputFailed("Couldn't open DI mouse device\n");
    }
    if (FAILED(mouse.mouseDevice->SetDataFormat(&c_dfDIMouse)))
        return DirectInputFailed("Couldn't set DI mouse format\n");
    // Exclusive foreground access is tied to the game window, which is why Input_StartMouse waits
    // until there is one.
    if (FAILED(mouse.mouseDevice->SetCooperativeLevel(sys_window.window, DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
        return DirectInputFailed("Couldn't set DI coop level\n");
    DIPROPDWORD property;
    property.diph.dwSize = sizeof(DIPROPDWORD);
    property.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    property.diph.dwObj = 0;
    property.diph.dwHow = DIPH_DEVICE;
    // Room for 16 records. Without a buffer GetDeviceData fails, and there would be no button or
    // wheel events.
    property.dwData = 16;
    if (FAILED(mouse.mouseDevice->SetProperty(DIPROP_BUFFERSIZE, &property.diph)))
        return DirectInputFailed("Couldn't set DI buffersize\n");

    // Empties what the device holds.
    int dx, dy;
    // The device is not acquired yet, so the first call gets DIERR_NOTACQUIRED and just tries to
    // acquire it; the second can then read out what is buffered.
    Input_ReadDirectInputMouse(&dx, &dy);
    Input_ReadDirectInputMouse(&dx, &dy);
    Com_ConsolePrint("DirectInput initialized.\n");
    return 1;
}

// Ends with mouseReady set even if DirectInput fails, since the cursor still works. It stays 0
// when the mouse is off, or when no window exists yet; mouseStartPending then makes
// Input_UpdateFrame try again.
void Input_StartMouse(void) {
    mouse.mouseReady = 0;
    mouse.mouseStartPending = 0;
    if (in_mouse->integer == 0) {
        Com_ConsolePrint("Mouse control not active.\n");
        return;
    }
    if (sys_window.osVersion.dwPlatformId == VER_PLATFORM_WIN32_NT && sys_window.osVersion.dwMajorVersion == 4) {
        Com_ConsolePrint("Disallowing DirectInput on NT 4.0\n");
        Cvar_ForceSet("in_mouse", "-1");
    }
    if (in_mouse->integer == -1) {
        Com_ConsolePrint("Skipping check for DirectInput\n");
    } else {
        if (!sys_window.window) {
            Com_ConsolePrint("No window for DirectInput mouse init, delaying\n");
            mouse.mouseStartPending = 1;
            return;
        }
        if (!Input_InitDirectInputMouse()) Com_ConsolePrint("Falling back to Win32 mouse support...\n");
    }
    mouse.mouseReady = 1;
}

// A device that cannot be acquired is rebuilt from scratch. If that fails too, in_mouse goes to
// -1, so later captures do not try again.
void Input_ReacquireMouse(void) {
    if (!mouse.mouseDevice || SUCCEEDED(mouse.mouseDevice->Acquire())) return;
    ReleaseDirectInput();
    if (!Input_InitDirectInputMouse()) {
        Com_ConsolePrint("Falling back to Win32 mouse support...\n");
        Cvar_ForceSet("in_mouse", "-1");
    }
}

void Input_ActivateWin32Mouse(void) {
    RECT r;
    if (!GetWindowRect(sys_window.window, &r)) return;
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    // Cuts the window to the visible screen, so that the centre is a point the cursor can reach. A
    // window from -100 to 700 on a screen 1024 wide gives 0 to 700 and centre 350.
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right >= width) r.right = width - 1;
    if (r.bottom >= height) r.bottom = height - 1;
    mouse.centerX = (r.left + r.right) / 2;
    mouse.centerY = (r.top + r.bottom) / 2;
    SetCursorPos(mouse.centerX, mouse.centerY);
    SetCapture(sys_window.window);
    ClipCursor(&r);
    // ShowCursor changes a counter and returns it; the cursor is hidden below zero, so one call
    // may not be enough. Input_DeactivateMouse counts back up to zero.
    while (ShowCursor(FALSE) >= 0) {
    }
}

// Does nothing unless the mouse is captured, so Input_UpdateFrame may call it on every frame.
// mouseReady stays set, which lets a later frame capture again.
void Input_DeactivateMouse(void) {
    if (!mouse.mouseReady || !mouse.mouseCaptured) return;
    mouse.mouseCaptured = 0;
    if (mouse.mouseDevice) mouse.mouseDevice->Unacquire();
    ClipCursor(nullptr);
    ReleaseCapture();
    while (ShowCursor(TRUE) < 0) {
    }
}

// Queues buttons and wheel from the buffered records with their own time stamps, then takes the
// motion from the device state, which holds the movement since the last such read. The caller
// makes sure that a device exists.
void Input_ReadDirectInputMouse(int *dx, int *dy) {
    for (;;) {
        DIDEVICEOBJECTDATA record;
        DWORD count = 1;
        HRESULT r = mouse.mouseDevice->GetDeviceData(sizeof(record), &record, &count, 0);
        if (r == DIERR_INPUTLOST || r == DIERR_NOTACQUIRED) {
            // DirectInput takes the device away when the window loses the foreground. This call
            // reports no motion, and the next one reads again if the acquire worked.
            mouse.mouseDevice->Acquire();
            *dx = *dy = 0;
            return;
        }
        if (FAILED(r) || count == 0) break;
        int time = (int)record.dwTimeStamp;
        switch (record.dwOfs) {
        case DIMOFS_Z:
            if ((LONG)record.dwData > 0) {
                // A wheel has no held state, so a turn becomes a press and a release with the same
                // time; the sign of the turn counts, not its size.
                QueueKey(time, KEY_MWHEELUP, 1);
                QueueKey(time, KEY_MWHEELUP, 0);
            } else if ((LONG)record.dwData < 0) {
                QueueKey(time, KEY_MWHEELDOWN, 1);
                QueueKey(time, KEY_MWHEELDOWN, 0);
            }
            break;
        case DIMOFS_BUTTON0:
        case DIMOFS_BUTTON1:
        case DIMOFS_BUTTON2:
        case DIMOFS_BUTTON3:
            QueueKey(time, KEY_MOUSE1 + (int)(record.dwOfs - DIMOFS_BUTTON0), (record.dwData & 0x80) ? 1 : 0);
            break;
        default: break;   // motion comes from the state
        }
    }
    DIMOUSESTATE state;
    if (FAILED(mouse.mouseDevice->GetDeviceState(sizeof(state), &state))) {
        *dx = *dy = 0;
        return;
    }
    *dx = state.lX;
    *dy = state.lY;
}

void Input_MouseMove(void) {
    int dx, dy;
    if (mouse.mouseDevice) {
        Input_ReadDirectInputMouse(&dx, &dy);
    } else {
        // The distance from the centre is the motion: with the centre at 320,240 a cursor at
        // 325,238 gives 5,-2. Without the move back, the cursor would soon stop at the edge of the
        // clipped area.
        POINT p;
        GetCursorPos(&p);
        SetCursorPos(mouse.centerX, mouse.centerY);
        dx = p.x - mouse.centerX;
        dy = p.y - mouse.centerY;
    }
    if (dx || dy) Sys_QueEvent(0, EVT_MOUSE, dx, dy, 0, nullptr);
}

// Turning on just sets the flag, and a later Input_UpdateFrame captures; turning off lets the
// cursor go at once.
void Input_Activate(int active) {
    mouse.inputActive = active;
    if (!active) Input_DeactivateMouse();
}

// Bits 0 to 2 are the buttons. When the value goes from 1 to 3, bit 1 is new, so key 179 goes down
// and the held first button sends nothing.
void Input_MouseButtonState(int buttons) {
    if (!mouse.mouseReady) return;
    for (int i = 0; i < 3; i++) {
        int bit = 1 << i;
        if ((buttons & bit) && !(mouse.oldButtons & bit)) QueueKey(sys_window.lastMessageTime, KEY_MOUSE1 + i, 1);
        if (!(buttons & bit) && (mouse.oldButtons & bit)) QueueKey(sys_window.lastMessageTime, KEY_MOUSE1 + i, 0);
    }
    mouse.oldButtons = buttons;
}

// ---------------------------------------------------------------- joystick

void Input_StartJoystick(void) {
    joy.active = 0;
    if (!in_joystick->integer) {
        Com_ConsolePrint("Joystick is not active.\n");
        return;
    }
    UINT devices = joyGetNumDevs();
    if (devices == 0) {
        Com_ConsolePrint("joystick not found -- driver not present\n");
        return;
    }
    MMRESULT r = JOYERR_UNPLUGGED;
    UINT id;
    // joyGetNumDevs counts the joysticks the driver supports, not those plugged in, so ids are
    // probed until one answers. If none does, r keeps the last error.
    for (id = 0; id < devices; id++) {
        Com_FillBytes(&joy.info, 0, sizeof(joy.info));
        joy.info.dwSize = sizeof(joy.info);
        joy.info.dwFlags = JOY_RETURNCENTERED;
        if ((r = joyGetPosEx(id, &joy.info)) == JOYERR_NOERROR) break;
    }
    if (r != JOYERR_NOERROR) {
        Com_ConsolePrint("joystick not found -- no valid joysticks (%x)\n", r);
        return;
    }
    joy.id = id;
    Com_FillBytes(&joy.caps, 0, sizeof(joy.caps));
    if ((r = joyGetDevCapsA(id, &joy.caps, sizeof(joy.caps))) != JOYERR_NOERROR) {
        Com_ConsolePrint("joystick not found -- invalid joystick capabilities (%x)\n", r);
        return;
    }
    Com_ConsolePrint("Joystick found.\n");
    Com_ConsolePrint("Pname: %s\n", joy.caps.szPname);
    Com_ConsolePrint("OemVxD: %s\n", joy.caps.szOEMVxD);
    Com_ConsolePrint("RegKey: %s\n", joy.caps.szRegKey);
    Com_ConsolePrint("Numbuttons: %i / %i\n", joy.caps.wNumButtons, joy.caps.wMaxButtons);
    Com_ConsolePrint("Axis: %i / %i\n", joy.caps.wNumAxes, joy.caps.wMaxAxes);
    Com_ConsolePrint("Caps: 0x%x\n", joy.caps.wCaps);
    Com_ConsolePrint("%s", (joy.caps.wCaps & JOYCAPS_HASPOV) ? "HASPOV\n" : "no POV\n");
    joy.oldButtons = 0;
    joy.oldDirections = 0;
    joy.active = 1;
}

void Input_JoystickMove(void) {
    if (!joy.active) return;
    Com_FillBytes(&joy.info, 0, sizeof(joy.info));
    joy.info.dwSize = sizeof(joy.info);
    joy.info.dwFlags = JOY_RETURNALL;
    // A failed read leaves the saved bits alone, so the next good read still sends the changes.
    if (joyGetPosEx(joy.id, &joy.info) != JOYERR_NOERROR) return;

    if (in_debugjoystick->integer) {
        Com_ConsolePrint("%8x %5i %5.2f %5.2f %5.2f %5.2f %6i %6i\n", joy.info.dwButtons, joy.info.dwPOV,
                         JoystickAxis(joy.info.dwXpos), JoystickAxis(joy.info.dwYpos), JoystickAxis(joy.info.dwZpos),
                         JoystickAxis(joy.info.dwRpos), (int)joy.info.dwUpos - 32768, (int)joy.info.dwVpos - 32768);
    }

    int time = sys_window.lastMessageTime;
    int buttons = (int)joy.caps.wNumButtons < MAX_JOYSTICK_BUTTONS ? (int)joy.caps.wNumButtons : MAX_JOYSTICK_BUTTONS;
    for (int i = 0; i < buttons; i++) {
        DWORD bit = 1u << i;
        if ((joy.info.dwButtons & bit) && !(joy.oldButtons & bit)) QueueKey(time, KEY_JOY1 + i, 1);
        if (!(joy.info.dwButtons & bit) && (joy.oldButtons & bit)) QueueKey(time, KEY_JOY1 + i, 0);
    }
    joy.oldButtons = joy.info.dwButtons;

    DWORD directions = 0;
    const DWORD positions[4] = {joy.info.dwXpos, joy.info.dwYpos, joy.info.dwZpos, joy.info.dwRpos};
    int axes = joy.caps.wNumAxes < 4 ? (int)joy.caps.wNumAxes : 4;
    // Axis i owns bits 2i and 2i + 1. With a threshold of 0.15, X at 16384 is -0.5 and sets bit 0,
    // the left arrow; Y at 65535 sets bit 3, the down arrow.
    for (int i = 0; i < axes; i++) {
        float f = JoystickAxis(positions[i]);
        if (f < -joy_threshold->value) directions |= 1u << (2 * i);
        if (f > joy_threshold->value) directions |= 1u << (2 * i + 1);
    }
    // Forward is the value 0, so without this test a zero from a stick that has no hat would look
    // like a push. Just the four exact angles count: a diagonal or centred hat sets no bit.
    if (joy.caps.wCaps & JOYCAPS_HASPOV) {
        switch (joy.info.dwPOV) {
        case JOY_POVFORWARD: directions |= 1u << 12; break;
        case JOY_POVBACKWARD: directions |= 1u << 13; break;
        case JOY_POVRIGHT: directions |= 1u << 14; break;
        case JOY_POVLEFT: directions |= 1u << 15; break;
        default: break;
        }
    }
    for (int i = 0; i < JOYSTICK_DIRECTIONS; i++) {
        DWORD bit = 1u << i;
        if ((directions & bit) && !(joy.oldDirections & bit)) QueueKey(time, directionKeys[i], 1);
        if (!(directions & bit) && (joy.oldDirections & bit)) QueueKey(time, directionKeys[i], 0);
    }
    joy.oldDirections = directions;

    // U and V, the fifth and sixth axes, move the mouse. At scale 0.02 an offset of 1010 from the
    // middle is 20.2 and moves 20, while 40 is 0.8 and is cut to 0.
    if (joy.caps.wNumAxes >= 6) {
        int dx = (int)(((float)joy.info.dwUpos - 32768.0f) * in_joyBallScale->value);
        int dy = (int)(((float)joy.info.dwVpos - 32768.0f) * in_joyBallScale->value);
        if (dx || dy) Sys_QueEvent(time, EVT_MOUSE, dx, dy, 0, nullptr);
    }
}

// ---------------------------------------------------------------- MIDI

void Input_MidiCallback(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2) {
    if (message != MIM_DATA) return;
    // The status is the lowest byte, then come note and velocity. 0x643C90 is a note-on for
    // channel 1, note 60, velocity 100, and sends key 217 down.
    int status = (int)(param1 & 0xff);
    int channel = (status & 15) + 1;
    if (channel != in_midichannel->integer) return;
    int note = (int)((param1 >> 8) & 0xff);
    int velocity = (int)((param1 >> 16) & 0xff);
    // Notes 60 to 98 become keys 217 to 255, so the result stays below 256.
    if (note < 60 || note > 98) return;
    int key = note + (KEY_AUX1 - 60);
    switch (status & 0xF0) {
    // By MIDI convention a note-on with velocity 0 is a release.
    case 0x90: QueueKey(sys_window.lastMessageTime, key, velocity != 0); break;
    case 0x80: QueueKey(sys_window.lastMessageTime, key, 0); break;
    default: break;
    }
}

void Input_StartMidi(void) {
    if (!in_midi->integer) return;
    midi.numDevices = (int)midiInGetNumDevs();
    int kept = midi.numDevices < MAX_MIDI_DEVICES ? midi.numDevices : MAX_MIDI_DEVICES;
    for (int i = 0; i < kept; i++) midiInGetDevCapsA((UINT)i, &midi.caps[i], sizeof(midi.caps[i]));
    int device = in_mididevice->integer;
    if (midiInOpen(&midi.handle, (UINT)device, (DWORD_PTR)Input_MidiCallback, 0, CALLBACK_FUNCTION) ==
        MMSYSERR_NOERROR) {
        midiInStart(midi.handle);
        return;
    }
    // Null tells Input_Shutdown that there is nothing to close.
    midi.handle = nullptr;
    Com_ConsolePrint("WARNING: could not open MIDI device %d: '%s'\n", device,
                     (device >= 0 && device < kept) ? midi.caps[device].szPname : "");
}

// ---------------------------------------------------------------- start, stop, frame

int Input_Startup(void) {
    // The variables come first: the start functions read them, and the MIDI callback may read
    // in_midichannel as soon as midiInStart has run.
    in_midi = Cvar_Get("in_midi", "0", CVAR_ARCHIVE);
    in_midiport = Cvar_Get("in_midiport", "1", CVAR_ARCHIVE);
    in_midichannel = Cvar_Get("in_midichannel", "1", CVAR_ARCHIVE);
    in_mididevice = Cvar_Get("in_mididevice", "0", CVAR_ARCHIVE);
    in_mouse = Cvar_Get("in_mouse", "1", CVAR_ARCHIVE | CVAR_LATCH);
    in_logitechbug = Cvar_Get("in_logitechbug", "0", CVAR_ARCHIVE);
    in_joystick = Cvar_Get("in_joystick", "0", CVAR_ARCHIVE | CVAR_LATCH);
    in_joyBallScale = Cvar_Get("in_joyBallScale", "0.02", CVAR_ARCHIVE);
    in_debugjoystick = Cvar_Get("in_debugjoystick", "0", CVAR_TEMP);
    joy_threshold = Cvar_Get("joy_threshold", "0.15", CVAR_ARCHIVE);
    Cmd_AddCommand("midiinfo", Input_MidiInfoCommand);

    Com_ConsolePrint("\n------- Input Initialization -------\n");
    Input_StartMouse();
    Input_StartJoystick();
    Input_StartMidi();
    Com_ConsolePrint("------------------------------------\n");

    in_mouse->modified = 0;
    in_joystick->modified = 0;
    return 0;
}

// The mouse is let go first, while its device still exists to be unacquired. Zeroing midi clears
// the handle, so a second call does not close it again.
void Input_Shutdown(void) {
    Input_DeactivateMouse();
    ReleaseDirectInput();
    if (midi.handle) midiInClose(midi.handle);
    Com_FillBytes(&midi, 0, sizeof(midi));
    Cmd_DeleteCommand("midiinfo");
}

// Neither call touches inputActive, so a mouse that was wanted before can be captured again in a
// later frame without a new Input_Activate.
void Input_RestartCommand(void) {
    Input_Shutdown();
    Input_Startup();
}

void Input_UpdateFrame(void) {
    // Comes before the mouse tests, whose early returns would otherwise stop the joystick as well.
    Input_JoystickMove();

    if (!mouse.mouseReady) {
        if (mouse.mouseStartPending && sys_window.window) {
            Com_ConsolePrint("Proceeding with delayed mouse init\n");
            Input_StartMouse();
            mouse.mouseStartPending = 0;
        }
        return;
    }

    // A windowed console wants the cursor (the standalone 3Dfx driver is always full screen).
    if ((com_layers.client.CL_KeyCatchers() & KEYCATCH_CONSOLE_BIT) && Cvar_IntegerValue("r_fullscreen") == 0 &&
        strcmp(Cvar_StringValue("r_glDriver"), "3dfxvgl") != 0) {
        Input_DeactivateMouse();
        return;
    }
    if (!mouse.inputActive) {
        Input_DeactivateMouse();
        return;
    }

    if (in_mouse->integer == 0) {
        mouse.mouseCaptured = 0;
    } else if (!mouse.mouseCaptured) {
        // Clipping and hiding are done once per capture, not in every frame. The cursor is held
        // for DirectInput as well, after the device has been acquired or given up.
        mouse.mouseCaptured = 1;
        if (in_mouse->integer != -1) Input_ReacquireMouse();
        Input_ActivateWin32Mouse();
    }
    Input_MouseMove();
}
