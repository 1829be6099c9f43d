// The GL side of the stand-in: pixel formats, GL contexts, buffer swaps, display settings
// and gamma ramps of the game window, declared the way the renderer's window code calls
// them, over SDL2's GL context on the window that CreateWindowExA made. The system GL
// library is what LoadLibraryA("opengl32") gives; it also answers the WGL names, as the
// system's GL library does.
#pragma once

#include "platform/winapi/winapi.h"

// The system's calling conventions; the GL library here uses the default one.
#define APIENTRY
#define WINAPI

typedef struct HGLRC__ *HGLRC;
typedef intptr_t (*PROC)(void);
struct LAYERPLANEDESCRIPTOR;
struct GLYPHMETRICSFLOAT;

struct PIXELFORMATDESCRIPTOR {
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits;
    BYTE cRedShift;
    BYTE cGreenBits;
    BYTE cGreenShift;
    BYTE cBlueBits;
    BYTE cBlueShift;
    BYTE cAlphaBits;
    BYTE cAlphaShift;
    BYTE cAccumBits;
    BYTE cAccumRedBits;
    BYTE cAccumGreenBits;
    BYTE cAccumBlueBits;
    BYTE cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "PIXELFORMATDESCRIPTOR is 40 bytes");

#define PFD_DOUBLEBUFFER 0x00000001
#define PFD_STEREO 0x00000002
#define PFD_DRAW_TO_WINDOW 0x00000004
#define PFD_DRAW_TO_BITMAP 0x00000008
#define PFD_SUPPORT_GDI 0x00000010
#define PFD_SUPPORT_OPENGL 0x00000020
#define PFD_GENERIC_FORMAT 0x00000040
#define PFD_GENERIC_ACCELERATED 0x00001000
#define PFD_TYPE_RGBA 0
#define PFD_TYPE_COLORINDEX 1
#define PFD_MAIN_PLANE 0

// Display modes.
struct DEVMODEA {
    char dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
};

#define DM_BITSPERPEL 0x00040000
#define DM_PELSWIDTH 0x00080000
#define DM_PELSHEIGHT 0x00100000
#define DM_DISPLAYFREQUENCY 0x00400000

#define CDS_FULLSCREEN 0x00000004
#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_RESTART 1
#define DISP_CHANGE_FAILED (-1)
#define DISP_CHANGE_BADMODE (-2)
#define DISP_CHANGE_NOTUPDATED (-3)
#define DISP_CHANGE_BADFLAGS (-4)
#define DISP_CHANGE_BADPARAM (-5)
#define ENUM_CURRENT_SETTINGS ((DWORD)-1)

// GetDeviceCaps indexes
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12

// Window styles and placement the game window uses.
#ifndef WS_CAPTION
#define WS_CAPTION 0x00C00000u
#endif
#ifndef WS_EX_TOPMOST
#define WS_EX_TOPMOST 0x00000008u
#endif
#ifndef SW_SHOW
#define SW_SHOW 5
#endif
#ifndef MB_ICONEXCLAMATION
#define MB_ICONEXCLAMATION 0x00000030u
#endif

HWND GetDesktopWindow(void);
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR *request);
int DescribePixelFormat(HDC dc, int format, UINT size, PIXELFORMATDESCRIPTOR *out);
BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR *descriptor);
int GetPixelFormat(HDC dc);
BOOL SwapBuffers(HDC dc);
LONG ChangeDisplaySettingsA(DEVMODEA *mode, DWORD flags);
BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode, DEVMODEA *out);
BOOL GetDeviceGammaRamp(HDC dc, void *ramp);
BOOL SetDeviceGammaRamp(HDC dc, void *ramp);
UINT GetSystemDirectoryA(char *buffer, UINT size);
int _putenv(const char *assignment);

HGLRC wglCreateContext(HDC dc);
BOOL wglDeleteContext(HGLRC context);
BOOL wglMakeCurrent(HDC dc, HGLRC context);
HGLRC wglGetCurrentContext(void);
HDC wglGetCurrentDC(void);
PROC wglGetProcAddress(LPCSTR name);
BOOL wglShareLists(HGLRC first, HGLRC second);

// ---------------------------------------------------------------- the stand-in's own

// The entry point the system GL library answers for a WGL name it does not export itself
// (the stand-in's), or null when the handle is not that library or the name is not one.
FARPROC WinApi_GLLibraryProc(HMODULE module, LPCSTR name);
// The system library a known library name stands for ("opengl32" is the system GL), or
// null for other names.
const char *WinApi_SystemLibraryFile(LPCSTR name);
// Opens the system library a known name stands for; *known is 0 for other names.
HMODULE WinApi_OpenSystemLibrary(LPCSTR name, int *known);
// Forgets the device context and the pixel format of a window that is going: a later
// window may get the same handle.
void WinApi_WindowDestroyed(HWND window);
// Sets the GL attributes of the pixel format game windows are made with (once SDL video
// runs, before the first game window).
void WinApi_PrepareGLWindows(void);
// Around the making of a GL window: loads the system GL library for SDL by its name (1),
// leaves it to SDL where no such name applies (0), or fails (-1); the release drops the
// hold once the window has its own.
int WinApi_HoldWindowGLLibrary(void);
void WinApi_ReleaseWindowGLLibrary(int held);
