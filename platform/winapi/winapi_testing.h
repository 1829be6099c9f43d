// Controls of the stand-in that tests use to play the parts of the user and the system.
#pragma once

#include "platform/winapi/winapi.h"

// Moves every clock of the stand-in (timeGetTime and message times) by msec.
void WinApi_AdvanceClock(int msec);

// The version record GetVersionExA reports; ok 0 makes the call fail.
void WinApi_SetVersion(DWORD platform, DWORD major, DWORD build, int ok);

// Answers message boxes in place of a user; null restores the display (or Cancel).
void WinApi_SetMessageBoxHandler(int (*handler)(LPCSTR text, LPCSTR caption, UINT type));

// Makes the next FreeLibrary calls fail (non-zero) or succeed again (0).
void WinApi_SetFreeLibraryFails(int fails);

// The text the output window holds, for checks of the console window.
const char *WinApi_WindowText(HWND window);

// How many times LoadLibraryA was asked for this library (any case), whether it loaded or not.
int WinApi_LibraryLoads(const char *name);

// The cursor's display counter (ShowCursor): shown while it is 0 or more.
int WinApi_CursorDisplayCount(void);

// 1 while Alt+Tab is kept from switching away (the hot key, or the screen saver flag).
int WinApi_AltTabBlocked(void);
