// SDL's events as the messages of game windows, and the character messages TranslateMessage
// makes of key messages.
//
// Keys: lParam carries the PC keyboard's set-1 scan code in bits 16-23 and the extended-key
// bit (the E0 prefix: the separate navigation block, keypad Enter and slash, right Ctrl and
// Alt, NumLock) in bit 24, as the system reports them; wParam the virtual-key code. While Alt
// is held (and for Alt itself and F10) they are system-key messages. Printable characters
// come from SDL's text input, control characters (Backspace 8, Tab 9, Enter 13, Escape 27,
// Ctrl+letter 1 to 26) from TranslateMessage, both in the order a user typed them.
// Every message is stamped with timeGetTime(), the clock of frame and event times.
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_local.h"
#include "platform/winapi/winapi_testing.h"
#include "platform/winapi/wgl.h"
#include "platform/winapi/sdl_window.h"

#include <SDL.h>

#include <map>
#include <string>

#include <stdlib.h>
#include <string.h>

int (*winapi_mouseFilter)(const SDL_Event *event) = nullptr;

namespace {

struct key_code_t {
    SDL_Scancode sdl;
    BYTE scan;
    BYTE extended;
    BYTE vk;
};

const key_code_t keyCodes[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, 0, VK_ESCAPE},
    {SDL_SCANCODE_1, 0x02, 0, '1'},
    {SDL_SCANCODE_2, 0x03, 0, '2'},
    {SDL_SCANCODE_3, 0x04, 0, '3'},
    {SDL_SCANCODE_4, 0x05, 0, '4'},
    {SDL_SCANCODE_5, 0x06, 0, '5'},
    {SDL_SCANCODE_6, 0x07, 0, '6'},
    {SDL_SCANCODE_7, 0x08, 0, '7'},
    {SDL_SCANCODE_8, 0x09, 0, '8'},
    {SDL_SCANCODE_9, 0x0A, 0, '9'},
    {SDL_SCANCODE_0, 0x0B, 0, '0'},
    {SDL_SCANCODE_MINUS, 0x0C, 0, VK_OEM_MINUS},
    {SDL_SCANCODE_EQUALS, 0x0D, 0, VK_OEM_PLUS},
    {SDL_SCANCODE_BACKSPACE, 0x0E, 0, VK_BACK},
    {SDL_SCANCODE_TAB, 0x0F, 0, VK_TAB},
    {SDL_SCANCODE_Q, 0x10, 0, 'Q'},
    {SDL_SCANCODE_W, 0x11, 0, 'W'},
    {SDL_SCANCODE_E, 0x12, 0, 'E'},
    {SDL_SCANCODE_R, 0x13, 0, 'R'},
    {SDL_SCANCODE_T, 0x14, 0, 'T'},
    {SDL_SCANCODE_Y, 0x15, 0, 'Y'},
    {SDL_SCANCODE_U, 0x16, 0, 'U'},
    {SDL_SCANCODE_I, 0x17, 0, 'I'},
    {SDL_SCANCODE_O, 0x18, 0, 'O'},
    {SDL_SCANCODE_P, 0x19, 0, 'P'},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, 0, VK_OEM_4},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, 0, VK_OEM_6},
    {SDL_SCANCODE_RETURN, 0x1C, 0, VK_RETURN},
    {SDL_SCANCODE_LCTRL, 0x1D, 0, VK_CONTROL},
    {SDL_SCANCODE_A, 0x1E, 0, 'A'},
    {SDL_SCANCODE_S, 0x1F, 0, 'S'},
    {SDL_SCANCODE_D, 0x20, 0, 'D'},
    {SDL_SCANCODE_F, 0x21, 0, 'F'},
    {SDL_SCANCODE_G, 0x22, 0, 'G'},
    {SDL_SCANCODE_H, 0x23, 0, 'H'},
    {SDL_SCANCODE_J, 0x24, 0, 'J'},
    {SDL_SCANCODE_K, 0x25, 0, 'K'},
    {SDL_SCANCODE_L, 0x26, 0, 'L'},
    {SDL_SCANCODE_SEMICOLON, 0x27, 0, VK_OEM_1},
    {SDL_SCANCODE_APOSTROPHE, 0x28, 0, VK_OEM_7},
    {SDL_SCANCODE_GRAVE, 0x29, 0, VK_OEM_3},
    {SDL_SCANCODE_LSHIFT, 0x2A, 0, VK_SHIFT},
    {SDL_SCANCODE_BACKSLASH, 0x2B, 0, VK_OEM_5},
    {SDL_SCANCODE_Z, 0x2C, 0, 'Z'},
    {SDL_SCANCODE_X, 0x2D, 0, 'X'},
    {SDL_SCANCODE_C, 0x2E, 0, 'C'},
    {SDL_SCANCODE_V, 0x2F, 0, 'V'},
    {SDL_SCANCODE_B, 0x30, 0, 'B'},
    {SDL_SCANCODE_N, 0x31, 0, 'N'},
    {SDL_SCANCODE_M, 0x32, 0, 'M'},
    {SDL_SCANCODE_COMMA, 0x33, 0, VK_OEM_COMMA},
    {SDL_SCANCODE_PERIOD, 0x34, 0, VK_OEM_PERIOD},
    {SDL_SCANCODE_SLASH, 0x35, 0, VK_OEM_2},
    {SDL_SCANCODE_RSHIFT, 0x36, 0, VK_SHIFT},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, 0, VK_MULTIPLY},
    {SDL_SCANCODE_LALT, 0x38, 0, VK_MENU},
    {SDL_SCANCODE_SPACE, 0x39, 0, VK_SPACE},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, 0, VK_CAPITAL},
    {SDL_SCANCODE_F1, 0x3B, 0, VK_F1},
    {SDL_SCANCODE_F2, 0x3C, 0, VK_F1 + 1},
    {SDL_SCANCODE_F3, 0x3D, 0, VK_F1 + 2},
    {SDL_SCANCODE_F4, 0x3E, 0, VK_F1 + 3},
    {SDL_SCANCODE_F5, 0x3F, 0, VK_F1 + 4},
    {SDL_SCANCODE_F6, 0x40, 0, VK_F1 + 5},
    {SDL_SCANCODE_F7, 0x41, 0, VK_F1 + 6},
    {SDL_SCANCODE_F8, 0x42, 0, VK_F1 + 7},
    {SDL_SCANCODE_F9, 0x43, 0, VK_F1 + 8},
    {SDL_SCANCODE_F10, 0x44, 0, VK_F10},
    {SDL_SCANCODE_PAUSE, 0x45, 0, VK_PAUSE},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, 1, VK_NUMLOCK},
    {SDL_SCANCODE_SCROLLLOCK, 0x46, 0, VK_SCROLL},
    // Keypad with NumLock off: the navigation keys without the extended bit.
    {SDL_SCANCODE_KP_7, 0x47, 0, VK_HOME},
    {SDL_SCANCODE_KP_8, 0x48, 0, VK_UP},
    {SDL_SCANCODE_KP_9, 0x49, 0, VK_PRIOR},
    {SDL_SCANCODE_KP_MINUS, 0x4A, 0, VK_SUBTRACT},
    {SDL_SCANCODE_KP_4, 0x4B, 0, VK_LEFT},
    {SDL_SCANCODE_KP_5, 0x4C, 0, VK_NUMPAD0 + 5},
    {SDL_SCANCODE_KP_6, 0x4D, 0, VK_RIGHT},
    {SDL_SCANCODE_KP_PLUS, 0x4E, 0, VK_ADD},
    {SDL_SCANCODE_KP_1, 0x4F, 0, VK_END},
    {SDL_SCANCODE_KP_2, 0x50, 0, VK_DOWN},
    {SDL_SCANCODE_KP_3, 0x51, 0, VK_NEXT},
    {SDL_SCANCODE_KP_0, 0x52, 0, VK_INSERT},
    {SDL_SCANCODE_KP_PERIOD, 0x53, 0, VK_DELETE},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, 0, VK_OEM_102},
    {SDL_SCANCODE_F11, 0x57, 0, VK_F11},
    {SDL_SCANCODE_F12, 0x58, 0, VK_F12},
    {SDL_SCANCODE_KP_ENTER, 0x1C, 1, VK_RETURN},
    {SDL_SCANCODE_RCTRL, 0x1D, 1, VK_CONTROL},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, 1, VK_DIVIDE},
    {SDL_SCANCODE_PRINTSCREEN, 0x37, 1, VK_SNAPSHOT},
    {SDL_SCANCODE_RALT, 0x38, 1, VK_MENU},
    {SDL_SCANCODE_HOME, 0x47, 1, VK_HOME},
    {SDL_SCANCODE_UP, 0x48, 1, VK_UP},
    {SDL_SCANCODE_PAGEUP, 0x49, 1, VK_PRIOR},
    {SDL_SCANCODE_LEFT, 0x4B, 1, VK_LEFT},
    {SDL_SCANCODE_RIGHT, 0x4D, 1, VK_RIGHT},
    {SDL_SCANCODE_END, 0x4F, 1, VK_END},
    {SDL_SCANCODE_DOWN, 0x50, 1, VK_DOWN},
    {SDL_SCANCODE_PAGEDOWN, 0x51, 1, VK_NEXT},
    {SDL_SCANCODE_INSERT, 0x52, 1, VK_INSERT},
    {SDL_SCANCODE_DELETE, 0x53, 1, VK_DELETE},
    {SDL_SCANCODE_LGUI, 0x5B, 1, VK_LWIN},
    {SDL_SCANCODE_RGUI, 0x5C, 1, VK_RWIN},
    {SDL_SCANCODE_APPLICATION, 0x5D, 1, VK_APPS},
};

const key_code_t *FindKey(SDL_Scancode code) {
    for (const key_code_t &k : keyCodes)
        if (k.sdl == code) return &k;
    return nullptr;
}

// State of the pump: the buttons held, the lParam of the last key press (character messages
// carry it) and each game window's activation as last reported.
unsigned g_buttons;   // MK_ bits
LPARAM g_lastKeyParam = 1;
Uint16 g_keyMods;   // modifiers as of the last key event pumped
struct activation_t {
    int active;
    int minimized;
};
std::map<uint32_t, activation_t> g_activation;

// The thread's key state as TranslateMessage has seen the key messages go by.
bool g_keyDown[256];

void PostKey(HWND window, const SDL_KeyboardEvent &key) {
    const key_code_t *code = FindKey(key.keysym.scancode);
    bool down = key.type == SDL_KEYDOWN;
    g_keyMods = key.keysym.mod;
    bool alt = (key.keysym.mod & KMOD_ALT) != 0;
    bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    BYTE vk = code ? code->vk : 0;
    bool altKey = vk == VK_MENU;
    bool system = altKey || vk == VK_F10 || (alt && !ctrl);
    DWORD lParam = 1u | (DWORD)(code ? code->scan : 0) << 16;
    if (code && code->extended) lParam |= KF_EXTENDED_BIT;
    if (alt || (altKey && down)) lParam |= KF_ALTDOWN_BIT;
    if (!down || key.repeat) lParam |= KF_REPEAT_BIT;
    if (!down) lParam |= KF_UP_BIT;
    UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    if (down) g_lastKeyParam = (LPARAM)lParam;
    WinApi_PostMessage(window, message, vk, (LPARAM)lParam);
}

// UTF-8 text as the characters of the system's code page: Latin-1 here; others are dropped.
void PostText(HWND window, const char *text, bool system) {
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        unsigned c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && c < 0xC0) continue;   // a stray continuation byte
        if (more) c &= 0x3F >> more;
        for (; more > 0 && (*p & 0xC0) == 0x80; more--) c = (c << 6) | (*p++ & 0x3F);
        if (more) continue;
        if ((c >= 32 && c < 127) || (c >= 160 && c < 256))
            WinApi_PostMessage(window, system ? WM_SYSCHAR : WM_CHAR, c, g_lastKeyParam);
    }
}

unsigned ButtonBit(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return MK_LBUTTON;
    case SDL_BUTTON_RIGHT: return MK_RBUTTON;
    case SDL_BUTTON_MIDDLE: return MK_MBUTTON;
    case SDL_BUTTON_X1: return MK_XBUTTON1;
    case SDL_BUTTON_X2: return MK_XBUTTON2;
    default: return 0;
    }
}

void PostButton(HWND window, const SDL_MouseButtonEvent &b) {
    bool down = b.type == SDL_MOUSEBUTTONDOWN;
    unsigned bit = ButtonBit(b.button);
    if (!bit) return;
    g_buttons = down ? (g_buttons | bit) : (g_buttons & ~bit);
    UINT message;
    WPARAM wParam = g_buttons;
    switch (bit) {
    case MK_LBUTTON: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case MK_RBUTTON: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    case MK_MBUTTON: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    default:
        message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
        wParam = MAKELONG(g_buttons, bit == MK_XBUTTON1 ? XBUTTON1 : XBUTTON2);
        break;
    }
    WinApi_PostMessage(window, message, wParam, MAKELONG(b.x, b.y));
}

void PostWheel(HWND window, const SDL_MouseWheelEvent &w) {
    int notches = w.direction == SDL_MOUSEWHEEL_FLIPPED ? -w.y : w.y;
    if (notches == 0) return;
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    WinApi_PostMessage(window, WM_MOUSEWHEEL, MAKELONG(g_buttons, notches * WHEEL_DELTA), MAKELONG(x, y));
}

void PostActivation(HWND window, uint32_t id, int active, int minimized) {
    activation_t &a = g_activation[id];
    if (a.active == active && a.minimized == minimized) return;
    a.active = active;
    a.minimized = minimized;
    WinApi_PostMessage(window, WM_ACTIVATE, MAKELONG(active ? WA_ACTIVE : WA_INACTIVE, minimized), 0);
}

void PostWindowEvent(HWND window, const SDL_WindowEvent &w) {
    activation_t now = g_activation[w.windowID];
    switch (w.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED: PostActivation(window, w.windowID, 1, 0); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: PostActivation(window, w.windowID, 0, now.minimized); break;
    case SDL_WINDOWEVENT_MINIMIZED: PostActivation(window, w.windowID, 0, 1); break;
    case SDL_WINDOWEVENT_RESTORED: PostActivation(window, w.windowID, now.active, 0); break;
    case SDL_WINDOWEVENT_MOVED: WinApi_PostMessage(window, WM_MOVE, 0, MAKELONG(w.data1, w.data2)); break;
    case SDL_WINDOWEVENT_CLOSE: WinApi_PostMessage(window, WM_CLOSE, 0, 0); break;
    default: break;
    }
}

bool AltHeldWithoutCtrl(void) { return (g_keyMods & KMOD_ALT) && !(g_keyMods & KMOD_CTRL); }

}   // namespace

int WinApi_StartSdl(unsigned subsystem) {
    if (SDL_WasInit(subsystem) == subsystem) return 1;
    // The terminal owns SIGINT and SIGTERM; SDL would turn them into its quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Joysticks are read when asked for, also without focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    return SDL_InitSubSystem(subsystem) == 0;
}

namespace {
int g_videoState = 0;   // 0 not tried, 1 running, -1 no display
}

void WinApi_StopVideo(void) {
    WinApi_DestroyGameWindows();
    if (g_videoState == 1) {
        SDL_StopTextInput();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    g_videoState = 0;
    // Window numbers start again with the next start: none inherits the activation, keys or
    // buttons of a window gone.
    g_activation.clear();
    g_buttons = 0;
    g_lastKeyParam = 1;
    g_keyMods = 0;
    memset(g_keyDown, 0, sizeof(g_keyDown));
}

int WinApi_StartVideo(void) {
    int &state = g_videoState;
    static std::string triedWith;   // the display names of the last try
    const char *x = getenv("DISPLAY");
    const char *w = getenv("WAYLAND_DISPLAY");
    const char *driver = getenv("SDL_VIDEODRIVER");
    std::string names = std::string(x ? x : "") + '\n' + (w ? w : "") + '\n' + (driver ? driver : "");
    // Video quit since (SDL_QuitSubSystem) starts again, and so does a display named since a
    // try found none: SDL's own restart would drop the GL attributes game windows need.
    if (state == 1 && !SDL_WasInit(SDL_INIT_VIDEO)) state = 0;
    if (state == -1 && names != triedWith) state = 0;
    if (state == 0) {
        triedWith = names;
        state = -1;
        if (((x && *x) || (w && *w) || (driver && *driver)) && WinApi_StartSdl(SDL_INIT_VIDEO)) {
            state = 1;
            SDL_StartTextInput();
            WinApi_PrepareGLWindows();
        }
    }
    return state == 1;
}

void WinApi_TranslateSdlEvent(const SDL_Event *e) {
    switch (e->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (HWND w = WinApi_WindowFromSdl(e->key.windowID)) PostKey(w, e->key);
        break;
    case SDL_TEXTINPUT:
        if (HWND w = WinApi_WindowFromSdl(e->text.windowID)) PostText(w, e->text.text, AltHeldWithoutCtrl());
        break;
    case SDL_MOUSEMOTION:
        if (winapi_mouseFilter && winapi_mouseFilter(e)) break;
        if (HWND w = WinApi_WindowFromSdl(e->motion.windowID))
            WinApi_PostMessage(w, WM_MOUSEMOVE, g_buttons, MAKELONG(e->motion.x, e->motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (winapi_mouseFilter && winapi_mouseFilter(e)) break;
        if (HWND w = WinApi_WindowFromSdl(e->button.windowID)) PostButton(w, e->button);
        break;
    case SDL_MOUSEWHEEL:
        if (winapi_mouseFilter && winapi_mouseFilter(e)) break;
        if (HWND w = WinApi_WindowFromSdl(e->wheel.windowID)) PostWheel(w, e->wheel);
        break;
    case SDL_WINDOWEVENT:
        if (HWND w = WinApi_WindowFromSdl(e->window.windowID)) PostWindowEvent(w, e->window);
        break;
    default: break;
    }
}

BOOL TranslateMessage(const MSG *msg) {
    if (!msg) return FALSE;
    UINT m = msg->message;
    if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
    BYTE vk = (BYTE)msg->wParam;
    bool down = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
    g_keyDown[vk] = down;
    if (!down) return TRUE;
    int c = 0;
    if (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE)
        c = vk;
    else if (g_keyDown[VK_CONTROL] && vk >= 'A' && vk <= 'Z')
        c = vk - 'A' + 1;
    if (c) WinApi_PostMessageFirst(msg->hwnd, m == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, (WPARAM)c, msg->lParam);
    return TRUE;
}

// High bit set while the key is down, as the key messages taken so far say.
short GetKeyState(int virtualKey) {
    return (virtualKey >= 0 && virtualKey < 256 && g_keyDown[virtualKey]) ? (short)0x8000 : 0;
}
