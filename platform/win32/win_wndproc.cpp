// The game window's procedure: keys, characters, mouse buttons and wheel become system
// events stamped with the message time; activation, moves, Alt+Enter and closing are handled
// here. The renderer creates the window with this procedure (win_wndproc).
#include "platform/win32/win_local.h"
#include "core/core.h"

namespace {

// Key numbers of the client's key table.
enum {
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESCAPE = 27,
    KEY_SPACE = 32,
    KEY_BACKSPACE = 127,
    KEY_CAPSLOCK = 129,
    KEY_PAUSE = 131,
    KEY_UPARROW = 132,
    KEY_DOWNARROW = 133,
    KEY_LEFTARROW = 134,
    KEY_RIGHTARROW = 135,
    KEY_ALT = 136,
    KEY_CTRL = 137,
    KEY_SHIFT = 138,
    KEY_INS = 139,
    KEY_DEL = 140,
    KEY_PGDN = 141,
    KEY_PGUP = 142,
    KEY_HOME = 143,
    KEY_END = 144,
    // F1 to F10 must stay consecutive, as scanToKey writes them as KEY_F1 + n.
    KEY_F1 = 145,
    KEY_F11 = 155,
    KEY_F12 = 156,
    KEY_KP_HOME = 160,
    KEY_KP_UPARROW = 161,
    KEY_KP_PGUP = 162,
    KEY_KP_LEFTARROW = 163,
    KEY_KP_5 = 164,
    KEY_KP_RIGHTARROW = 165,
    KEY_KP_END = 166,
    KEY_KP_DOWNARROW = 167,
    KEY_KP_PGDN = 168,
    KEY_KP_ENTER = 169,
    KEY_KP_INS = 170,
    KEY_KP_DEL = 171,
    KEY_KP_SLASH = 172,
    KEY_KP_MINUS = 173,
    KEY_KP_PLUS = 174,
    KEY_KP_NUMLOCK = 175,
    KEY_MWHEELDOWN = 183,
    KEY_MWHEELUP = 184,
};

// Indexed by the hardware scan code; 0 means no key. Codes 71 to 83 are shared by the numeric pad
// and the separate arrow and editing keys. The table mostly names the separate ones there, and
// Input_MapScanCode turns them into pad keys where needed. Letters are stored in lower case.
const byte scanToKey[128] = {
    0,
    KEY_ESCAPE,
    '1',
    '2',
    '3',
    '4',
    '5',
    '6',
    '7',
    '8',
    '9',
    '0',
    '-',
    '=',
    KEY_BACKSPACE,
    KEY_TAB,
    'q',
    'w',
    'e',
    'r',
    't',
    'y',
    'u',
    'i',
    'o',
    'p',
    '[',
    ']',
    KEY_ENTER,
    KEY_CTRL,
    'a',
    's',
    'd',
    'f',
    'g',
    'h',
    'j',
    'k',
    'l',
    ';',
    '\'',
    '`',
    KEY_SHIFT,
    '\\',
    'z',
    'x',
    'c',
    'v',
    'b',
    'n',
    'm',
    ',',
    '.',
    '/',
    KEY_SHIFT,
    '*',
    KEY_ALT,
    KEY_SPACE,
    KEY_CAPSLOCK,
    KEY_F1,
    KEY_F1 + 1,
    KEY_F1 + 2,
    KEY_F1 + 3,
    KEY_F1 + 4,
    KEY_F1 + 5,
    KEY_F1 + 6,
    KEY_F1 + 7,
    KEY_F1 + 8,
    KEY_F1 + 9,
    KEY_PAUSE,
    0,
    KEY_HOME,
    KEY_UPARROW,
    KEY_PGUP,
    KEY_KP_MINUS,
    KEY_LEFTARROW,
    KEY_KP_5,
    KEY_RIGHTARROW,
    KEY_KP_PLUS,
    KEY_END,
    KEY_DOWNARROW,
    KEY_PGDN,
    KEY_INS,
    KEY_DEL,
    0,
    0,
    0,
    KEY_F11,
    KEY_F12,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
};

// These three stay null until WM_CREATE, hence the null checks on r_fullscreen in the handlers.
cvar_record_t *vid_xpos;
cvar_record_t *vid_ypos;
cvar_record_t *r_fullscreen;
// Zero until WM_CREATE registers the message, and zero matches nothing in Sys_MainWindowProc.
UINT mouseWheelRollMessage;
int wheelToggle = 1;   // in_logitechbug: the down value of the next wheel event
// Makes the two Alt+Tab functions safe to call repeatedly: only a real change reaches the system.
int altTabDisabled;

void QueueKey(int key, int down) { Sys_QueEvent(sys_window.lastMessageTime, EVT_KEY, key, down, 0, nullptr); }

// A wheel has no release of its own, so the press and the release are queued together.
void QueueNotch(int key) {
    QueueKey(key, 1);
    QueueKey(key, 0);
}

LRESULT MouseWheel(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The buffered mouse reads the wheel itself, except in a window with the console open.
    if (Cvar_IntegerValue("in_mouse") == 1 &&
        (Cvar_IntegerValue("r_fullscreen") || !(com_layers.client.CL_KeyCatchers() & KEYCATCH_CONSOLE_BIT)))
        return DefWindowProcA(window, message, wParam, lParam);
    // The high word is signed and WHEEL_DELTA is 120: 240 gives 2 notches up, while 0xFF88 is -120
    // and gives one notch down.
    int notches = (short)HIWORD(wParam) / WHEEL_DELTA;
    int key = notches > 0 ? KEY_MWHEELUP : KEY_MWHEELDOWN;
    for (int i = notches < 0 ? -notches : notches; i > 0; i--) {
        if (Cvar_IntegerValue("in_logitechbug")) {
            // Here each notch queues a single event, alternately a press and a release, so two
            // notches make one full key stroke.
            QueueKey(key, wheelToggle);
            wheelToggle = !wheelToggle;
        } else {
            QueueNotch(key);
        }
    }
    return 0;
}

}   // namespace

int Input_MapScanCode(LPARAM lParam) {
    // Bits 16 to 23 of lParam hold the scan code. For example, 0x00480001 gives 72, which the
    // table maps to KEY_UPARROW; with bit 24 clear that becomes KEY_KP_UPARROW, while 0x01480001
    // stays KEY_UPARROW.
    int scan = (int)(((DWORD)lParam >> 16) & 0xff);
    // The table has 128 entries, so higher codes count as no key.
    if (scan > 127) return 0;
    int key = scanToKey[scan];
    // Bit 24 marks an extended key. Enter and slash with it are on the numeric pad, and code 69
    // with it is Num Lock rather than Pause. Right Ctrl and right Alt keep the same number as the
    // left ones.
    if ((DWORD)lParam & (1u << 24)) {
        if (key == KEY_ENTER) return KEY_KP_ENTER;
        if (key == '/') return KEY_KP_SLASH;
        if (key == KEY_PAUSE) return KEY_KP_NUMLOCK;
        return key;
    }
    // Without the extended bit, the arrow and editing codes come from the numeric pad.
    switch (key) {
    case KEY_UPARROW: return KEY_KP_UPARROW;
    case KEY_DOWNARROW: return KEY_KP_DOWNARROW;
    case KEY_LEFTARROW: return KEY_KP_LEFTARROW;
    case KEY_RIGHTARROW: return KEY_KP_RIGHTARROW;
    case KEY_INS: return KEY_KP_INS;
    case KEY_DEL: return KEY_KP_DEL;
    case KEY_PGDN: return KEY_KP_PGDN;
    case KEY_PGUP: return KEY_KP_PGUP;
    case KEY_HOME: return KEY_KP_HOME;
    case KEY_END: return KEY_KP_END;
    default: return key;
    }
}

void VID_AppActivate(int active, int minimized) {
    sys_window.minimized = minimized;
    Com_DeveloperPrint("VID_AppActivate: %i\n", active);
    // The release of a key held during the switch may go to another window, so all keys are let go
    // here rather than left stuck down.
    com_layers.client.Keys_ClearStates();
    // A minimized window counts as inactive even when Windows reports it active. WM_MOVE also
    // reads this value.
    sys_window.appActive = (active && !minimized) ? 1 : 0;
    Input_Activate(sys_window.appActive);
}

void Sys_DisableAltTab(void) {
    if (altTabDisabled) return;
    if (!K_stricmp(Cvar_StringValue("arch"), "winnt")) {
        // Claims Alt+Tab as hot key 0 of this thread; Sys_EnableAltTab must use the same window
        // and id to give it back.
        RegisterHotKey(nullptr, 0, MOD_ALT, VK_TAB);
    } else {
        BOOL old;
        // Older Windows ignores Alt+Tab while it believes a screen saver is running.
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 1, &old, 0);
    }
    altTabDisabled = 1;
}

void Sys_EnableAltTab(void) {
    if (!altTabDisabled) return;
    if (!K_stricmp(Cvar_StringValue("arch"), "winnt")) {
        UnregisterHotKey(nullptr, 0);
    } else {
        BOOL old;
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 0, &old, 0);
    }
    altTabDisabled = 0;
}

// Cases that break still pass the message to DefWindowProcA at the end; those that return 0 keep
// it from Windows.
LRESULT Sys_MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The number of a registered message is known only at run time, so it cannot be a case label
    // in the switch.
    if (mouseWheelRollMessage && message == mouseWheelRollMessage && Cvar_IntegerValue("in_mouse") != 1) {
        // Only the sign of wParam is used: one message is one notch.
        QueueNotch((int)wParam > 0 ? KEY_MWHEELUP : KEY_MWHEELDOWN);
        return DefWindowProcA(window, message, wParam, lParam);
    }

    switch (message) {
    case WM_CREATE:
        // Other code, such as the sound output's cooperative level calls, takes the window from
        // here.
        sys_window.window = window;
        vid_xpos = Cvar_Get("vid_xpos", "3", CVAR_ARCHIVE);
        vid_ypos = Cvar_Get("vid_ypos", "22", CVAR_ARCHIVE);
        r_fullscreen = Cvar_Get("r_fullscreen", "1", CVAR_ARCHIVE | CVAR_LATCH);
        mouseWheelRollMessage = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
        if (r_fullscreen->integer)
            Sys_DisableAltTab();
        else
            Sys_EnableAltTab();
        break;

    case WM_DESTROY:
        sys_window.window = nullptr;
        // Alt+Tab is given back for the rest of the system when a fullscreen window goes away.
        if (r_fullscreen && r_fullscreen->integer) Sys_EnableAltTab();
        break;

    case WM_MOVE:
        // Only a windowed position is saved, so fullscreen does not overwrite it.
        if (r_fullscreen && !r_fullscreen->integer) {
            // WM_MOVE reports the client area's corner, while the saved position is the frame's.
            // Adjusting a rectangle at 0,0 gives the frame's offsets as negative left and top.
            // With a 3 pixel border and 22 pixels above, a client corner at 103,122 is saved as
            // 100,100.
            RECT r = {0, 0, 1, 1};
            AdjustWindowRect(&r, (DWORD)GetWindowLongA(window, GWL_STYLE), FALSE);
            // The cast to short keeps the sign, as a window on a monitor left of or above the main
            // one has negative coordinates.
            int x = (short)LOWORD(lParam);
            int y = (short)HIWORD(lParam);
            Cvar_SetNumber("vid_xpos", (float)(x + r.left));
            Cvar_SetNumber("vid_ypos", (float)(y + r.top));
            // The window is already there, so the change must not look like a new position to
            // apply.
            vid_xpos->modified = 0;
            vid_ypos->modified = 0;
            if (sys_window.appActive) Input_Activate(1);
        }
        break;

    case WM_ACTIVATE:
        // The low word tells whether the window is active; a non-zero high word means it is
        // minimized.
        VID_AppActivate(LOWORD(wParam) != WA_INACTIVE, HIWORD(wParam));
        SNDDMA_SetFocus();
        break;

    case WM_CLOSE:
        // A whole line: text added after it must not join the command.
        Cbuf_ExecuteText(EXEC_WHEN_APPEND, "quit\n");
        break;

    case WM_SYSKEYDOWN:
        // Alt+Enter switches between fullscreen and windowed. Returning 0 keeps it from becoming a
        // key event or reaching Windows.
        if (wParam == VK_RETURN) {
            cvar_record_t *fullscreen = Cvar_Find("r_fullscreen");
            if (fullscreen) {
                Cvar_SetNumber("r_fullscreen", fullscreen->integer == 0 ? 1.0f : 0.0f);
                // r_fullscreen is registered as latched, so the new value needs the renderer
                // restart queued here.
                Cbuf_ExecuteText(EXEC_WHEN_APPEND, "vid_restart\n");
            }
            return 0;
        }
        // The break hands the key on to Windows too, so that Alt+F4 still closes the window.
        QueueKey(Input_MapScanCode(lParam), 1);
        break;

    case WM_KEYDOWN: QueueKey(Input_MapScanCode(lParam), 1); break;

    case WM_KEYUP:
    case WM_SYSKEYUP: QueueKey(Input_MapScanCode(lParam), 0); break;

    // Typed text travels apart from key events: this carries the translated character, not a key
    // number.
    case WM_CHAR: Sys_QueEvent(sys_window.lastMessageTime, EVT_CHAR, (int)wParam, 0, 0, nullptr); break;

    case WM_SYSCOMMAND:
        // Returning 0 stops the screen saver from starting over the game.
        if (wParam == SC_SCREENSAVE) return 0;
        break;

    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: {
        // Every one of these messages carries the state of all buttons, so the full set is rebuilt
        // each time: left and middle held give 1 + 4 = 5.
        int buttons = 0;
        if (wParam & MK_LBUTTON) buttons |= 1;
        if (wParam & MK_RBUTTON) buttons |= 2;
        if (wParam & MK_MBUTTON) buttons |= 4;
        Input_MouseButtonState(buttons);
        break;
    }

    case WM_MOUSEWHEEL: return MouseWheel(window, message, wParam, lParam);

    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
