// Shared inside the stand-in: SDL start-up and the message queue's producers.
#pragma once

#ifndef BROMAK_INSIDE_WINAPI
#error "platform/winapi/winapi_local.h is private to platform/winapi/"
#endif

#include "platform/winapi/winapi.h"

union SDL_Event;

// Starts an SDL subsystem once (SDL_INIT_VIDEO, _JOYSTICK, _AUDIO) with SDL's own signal
// handlers off: the terminal owns SIGINT and SIGTERM. 1 when it runs.
int WinApi_StartSdl(unsigned subsystem);

// SDL video where a display exists (DISPLAY, WAYLAND_DISPLAY or an explicit SDL_VIDEODRIVER);
// 1 when it runs. Tried once, and again only when video was quit since or those names changed.
int WinApi_StartVideo(void);
void WinApi_DestroyGameWindows(void);   // every window an SDL window stands behind

// Puts a message at the end of the queue, stamped with timeGetTime(); First puts it next in
// line (the characters TranslateMessage makes of the key message just taken).
void WinApi_PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void WinApi_PostMessageFirst(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Turns the SDL events waiting into messages of the game windows (windows.cpp pumps them
// when the queue is empty).
void WinApi_TranslateSdlEvent(const SDL_Event *event);

// While a device owns the mouse exclusively (the buffered mouse, acquired), its buttons,
// wheel and motion go to that device instead of the window: the filter answers 1 for an
// event it took. Null when no device owns the mouse.
extern int (*winapi_mouseFilter)(const SDL_Event *event);

// Libraries the stand-in supplies itself (LoadLibraryA finds them by name before looking for a
// file): "dinput.dll". Null when the name is not one of them.
FARPROC WinApi_BuiltinExport(const char *library, const char *name);
