// The platform's game-window record and window procedure, which the renderer's window
// code shares: it creates the game window with that procedure and writes the window
// handle here; the platform's window procedure, input and sound output read it.
#pragma once

#include "platform/winapi/winapi.h"

struct main_window_state_t {
    HWND window;
    HINSTANCE instance;
    int appActive;
    int minimized;
    OSVERSIONINFOA osVersion;
    int lastMessageTime;
};

extern main_window_state_t sys_window;

LRESULT Sys_MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
