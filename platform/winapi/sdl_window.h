// For the stand-in's own code that works on a game window (GL contexts, pixel formats,
// gamma, input): the SDL window behind it. Engine code never includes this.
//
// A top-level window of any class but the standard controls and the system console
// window's ("VZ WinConsole", the terminal) is a game window. Where a display exists it is
// backed by an SDL window created hidden with SDL_WINDOW_OPENGL, so that a GL context can be
// made on it; it shows with WS_VISIBLE or ShowWindow. Without a display it is a record that
// takes messages like any other, and these calls answer null for it.
#pragma once

#ifndef BROMAK_INSIDE_WINAPI
#error "platform/winapi/sdl_window.h is private to platform/winapi/"
#endif

#include "platform/winapi/winapi.h"

#include <stdint.h>

struct SDL_Window;

// The SDL window of a game window; null for other windows and when there is none.
SDL_Window *WinApi_SdlWindow(HWND window);

// The game window whose SDL window has this id (SDL_GetWindowID); null when none has.
HWND WinApi_WindowFromSdl(uint32_t id);
