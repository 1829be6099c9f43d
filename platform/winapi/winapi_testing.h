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

// Forgets the queued messages, the signals not yet taken and all the stand-in knows of stdin
// (what it read, whether it ended): a test that puts another stdin in place starts afresh.
void WinApi_ForgetMessagesAndInput(void);

// Destroys every game window with an SDL window behind it and stops SDL video; the next window
// starts it again on the display DISPLAY names then (a test's private X server ends).
void WinApi_StopVideo(void);

// The text the output window holds, for checks of the console window.
const char *WinApi_WindowText(HWND window);

// How many times LoadLibraryA was asked for this library (any case), whether it loaded or not.
int WinApi_LibraryLoads(const char *name);

// The cursor's display counter (ShowCursor): shown while it is 0 or more.
int WinApi_CursorDisplayCount(void);

// 1 while Alt+Tab is kept from switching away (the hot key, or the screen saver flag).
int WinApi_AltTabBlocked(void);

// The sound device's part in tests. no8 and noObject refuse the DirectSound 8 or the older
// object; hardware 1 offers hardware buffers; lostLocks makes that many locks report a lost
// buffer, lockError (non-zero) makes every lock fail with it; focusFails makes taking the
// cooperative level fail. All 0: a device of software buffers that works.
struct WinApi_SoundFaults {
    int no8;
    int noObject;
    int hardware;
    int lostLocks;
    HRESULT lockError;
    int focusFails;
};
void WinApi_SetSoundFaults(const WinApi_SoundFaults &faults);

// Holds the sound device (1): it plays silence and its play cursor stays at playCursor (bytes
// into the buffer); 0 lets it play the buffer from there on.
void WinApi_HoldSoundDevice(int hold, DWORD playCursor);

// COM initialisations not yet ended (CoInitialize minus CoUninitialize).
int WinApi_ComInitCount(void);
