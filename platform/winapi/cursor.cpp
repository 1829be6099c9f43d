// The cursor, mouse capture and clipping over SDL's mouse; the Alt+Tab hot key and the
// screen saver flag. Without a display the cursor is a point that stays where it was put.
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_testing.h"
#include "platform/winapi/winapi_local.h"
#include "platform/winapi/sdl_window.h"

#include <SDL.h>

namespace {

int g_displayCount;   // ShowCursor's counter: shown while 0 or more
POINT g_cursor;       // where it was put, without a display
HWND g_capture;
SDL_Window *g_grabbed;
bool g_altTabHotKey;
bool g_screenSaverRunning;

bool Video(void) { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

}   // namespace

BOOL GetCursorPos(POINT *point) {
    if (!point) return FALSE;
    if (Video()) {
        // SDL answers from what its events told it last: let them in first.
        SDL_PumpEvents();
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        point->x = x;
        point->y = y;
        return TRUE;
    }
    *point = g_cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    g_cursor = {x, y};
    if (Video()) SDL_WarpMouseGlobal(x, y);
    return TRUE;
}

int ShowCursor(BOOL show) {
    g_displayCount += show ? 1 : -1;
    if (Video()) SDL_ShowCursor(g_displayCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return g_displayCount;
}

HWND SetCapture(HWND window) {
    HWND previous = g_capture;
    g_capture = window;
    if (WinApi_SdlWindow(window)) SDL_CaptureMouse(SDL_TRUE);
    return previous;
}

BOOL ReleaseCapture(void) {
    if (WinApi_SdlWindow(g_capture)) SDL_CaptureMouse(SDL_FALSE);
    g_capture = nullptr;
    return TRUE;
}

// A rectangle in screen coordinates keeps the mouse inside the window holding it (the
// capturing window, else the one with the keyboard).
BOOL ClipCursor(const RECT *rect) {
    if (g_grabbed && SDL_GetWindowID(g_grabbed)) {
        SDL_SetWindowMouseRect(g_grabbed, nullptr);
        SDL_SetWindowGrab(g_grabbed, SDL_FALSE);
    }
    g_grabbed = nullptr;
    if (!rect || !Video()) return TRUE;
    SDL_Window *w = WinApi_SdlWindow(g_capture);
    if (!w) w = SDL_GetKeyboardFocus();
    if (!w) return TRUE;
    int x, y;
    SDL_GetWindowPosition(w, &x, &y);
    SDL_Rect inside = {rect->left - x, rect->top - y, rect->right - rect->left, rect->bottom - rect->top};
    SDL_SetWindowMouseRect(w, &inside);
    SDL_SetWindowGrab(w, SDL_TRUE);
    g_grabbed = w;
    return TRUE;
}

BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    if (modifiers == MOD_ALT && virtualKey == VK_TAB) g_altTabHotKey = true;
    return TRUE;
}

BOOL UnregisterHotKey(HWND window, int id) {
    g_altTabHotKey = false;
    return TRUE;
}

BOOL SystemParametersInfoA(UINT action, UINT param, void *value, UINT winIni) {
    if (action != SPI_SETSCREENSAVERRUNNING) return FALSE;
    if (value) *(BOOL *)value = g_screenSaverRunning;
    g_screenSaverRunning = param != 0;
    return TRUE;
}

int WinApi_CursorDisplayCount(void) { return g_displayCount; }
int WinApi_AltTabBlocked(void) { return g_altTabHotKey || g_screenSaverRunning; }
