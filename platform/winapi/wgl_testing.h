// Controls of the GL side of the stand-in that tests use to play the system's part.
#pragma once

#include "platform/winapi/wgl.h"

// The pixel formats every device context describes, in place of the one SDL makes game
// windows with; null restores that one.
void WinApi_SetPixelFormats(const PIXELFORMATDESCRIPTOR *formats, int count);

// The shared object "opengl32" stands for (default the system's libGL.so.1).
void WinApi_SetSystemGLLibrary(const char *path);

// Gives the display a gamma ramp of its own (3 x 256 entries) that the gamma calls read and
// write instead of SDL's; null goes back to SDL's.
void WinApi_SetGammaRamp(const WORD *ramp);

// The last ramp loaded (3 x 256 entries) into out; 0 when none was.
int WinApi_LastGammaRamp(WORD *out);

// The size of the SDL window behind a game window and whether SDL shows it; 0 when the
// window has no SDL window.
int WinApi_GameWindowOnScreen(HWND window, int *width, int *height, int *shown);
