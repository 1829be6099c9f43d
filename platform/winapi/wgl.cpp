// The GL side of the stand-in, over SDL2's GL context on the SDL window behind a game
// window (sdl_window.h):
// - a device context is a record naming its window (or the desktop);
// - the pixel format of a game window is the one SDL made it with: the stand-in asks SDL
//   for 8-bit red, green, blue and alpha, a 24-bit depth and an 8-bit stencil buffer,
//   double-buffered, before any game window exists, and describes that one format;
// - a GL context is SDL's; creating one leaves the calling thread's current context as it
//   was, as the system's call does;
// - "opengl32" is the system GL library, and it answers the WGL names with these functions;
// - display settings are SDL's display modes: a full-screen change succeeds for a size the
//   display has, and changes nothing on the display;
// - gamma ramps are the SDL window's.
#include "platform/winapi/wgl.h"
#include "platform/winapi/sdl_window.h"
#include "platform/winapi/wgl_testing.h"
#include "platform/winapi/winapi_local.h"

#include <SDL.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct DeviceContext {
    HWND window;   // null for the desktop
};

std::map<HWND, DeviceContext *> g_dcs;
DeviceContext g_desktopDC = {nullptr};
char g_desktopToken;
HWND g_glWindow;                      // the game window that took a pixel format
std::map<HWND, int> g_pixelFormats;   // set once per window

std::vector<PIXELFORMATDESCRIPTOR> g_formatsOverride;
bool g_formatsOverridden = false;

std::string g_glLibraryPath = "libGL.so.1";
void *g_glLibrary;

bool g_fakeRamp = false;
WORD g_fakeRampValues[3][256];
bool g_lastRampSet = false;
WORD g_lastRamp[3][256];

DeviceContext *DC(HDC dc) {
    auto *d = reinterpret_cast<DeviceContext *>(dc);
    if (d == &g_desktopDC) return d;
    for (auto &entry : g_dcs)
        if (entry.second == d) return d;
    return nullptr;
}

SDL_Window *SdlWindowOf(HDC dc) {
    DeviceContext *d = DC(dc);
    return d && d->window ? WinApi_SdlWindow(d->window) : nullptr;
}

PIXELFORMATDESCRIPTOR StandardFormat(void) {
    PIXELFORMATDESCRIPTOR p;
    memset(&p, 0, sizeof(p));
    p.nSize = sizeof(p);
    p.nVersion = 1;
    p.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    p.iPixelType = PFD_TYPE_RGBA;
    p.cColorBits = 32;
    p.cRedBits = p.cGreenBits = p.cBlueBits = p.cAlphaBits = 8;
    p.cRedShift = 16;
    p.cGreenShift = 8;
    p.cBlueShift = 0;
    p.cAlphaShift = 24;
    p.cDepthBits = 24;
    p.cStencilBits = 8;
    p.iLayerType = PFD_MAIN_PLANE;
    return p;
}

const std::vector<PIXELFORMATDESCRIPTOR> &Formats(void) {
    static std::vector<PIXELFORMATDESCRIPTOR> standard = {StandardFormat()};
    return g_formatsOverridden ? g_formatsOverride : standard;
}

// WGL names the system GL library answers.
BOOL StandInSwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

}   // namespace

// ---------------------------------------------------------------- start-up of SDL video

void WinApi_PrepareGLWindows(void) {
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// SDL loads the GL library of its windows when the first one is made, and would take the
// file the environment names (SDL_OPENGL_LIBRARY): the stand-in names the system's own,
// as the system's windows always draw with it.
int WinApi_HoldWindowGLLibrary(void) {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "x11") != 0) return 0;
    // Told to draw through EGL, SDL takes the file for its EGL library: the system's then.
    if (SDL_GetHintBoolean(SDL_HINT_VIDEO_X11_FORCE_EGL, SDL_FALSE)) return 0;
    if (SDL_GL_LoadLibrary("libGL.so.1") != 0) {
        fprintf(stderr, "SDL_GL_LoadLibrary: %s\n", SDL_GetError());
        return -1;
    }
    return 1;
}

void WinApi_ReleaseWindowGLLibrary(int held) {
    if (held > 0) SDL_GL_UnloadLibrary();
}

// ---------------------------------------------------------------- device contexts

HWND GetDesktopWindow(void) { return (HWND)&g_desktopToken; }

HDC GetDC(HWND window) {
    if (!window || window == GetDesktopWindow()) return (HDC)&g_desktopDC;
    auto it = g_dcs.find(window);
    if (it != g_dcs.end()) return (HDC)it->second;
    auto *d = new DeviceContext{window};
    g_dcs[window] = d;
    return (HDC)d;
}

int ReleaseDC(HWND window, HDC dc) { return DC(dc) != nullptr; }

void WinApi_WindowDestroyed(HWND window) {
    auto it = g_dcs.find(window);
    if (it != g_dcs.end()) {
        delete it->second;
        g_dcs.erase(it);
    }
    g_pixelFormats.erase(window);
    if (g_glWindow == window) g_glWindow = nullptr;
}

int GetDeviceCaps(HDC dc, int index) {
    SDL_DisplayMode mode;
    bool display = WinApi_StartVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0;
    switch (index) {
    case LOGPIXELSY: return 96;
    // A display of 24-bit colour keeps each pixel in 4 bytes: the system counts 32 bits.
    case BITSPIXEL: return display ? (int)SDL_BYTESPERPIXEL(mode.format) * 8 : 32;
    case HORZRES: return display ? mode.w : 1024;
    case VERTRES: return display ? mode.h : 768;
    }
    return 0;
}

// ---------------------------------------------------------------- pixel formats

int DescribePixelFormat(HDC dc, int format, UINT size, PIXELFORMATDESCRIPTOR *out) {
    if (!DC(dc)) return 0;
    const auto &formats = Formats();
    int count = (int)formats.size();
    if (out) {
        if (format < 1 || format > count || size < sizeof(PIXELFORMATDESCRIPTOR)) return 0;
        *out = formats[(size_t)format - 1];
    }
    return count;
}

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR *request) {
    return DC(dc) && request && !Formats().empty() ? 1 : 0;
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR *) {
    DeviceContext *d = DC(dc);
    if (!d || !d->window || format < 1 || format > (int)Formats().size()) return FALSE;
    if (g_pixelFormats.count(d->window)) return FALSE;   // once per window
    g_pixelFormats[d->window] = format;
    g_glWindow = d->window;
    return TRUE;
}

int GetPixelFormat(HDC dc) {
    DeviceContext *d = DC(dc);
    if (!d || !d->window) return 0;
    auto it = g_pixelFormats.find(d->window);
    return it == g_pixelFormats.end() ? 0 : it->second;
}

BOOL SwapBuffers(HDC dc) {
    SDL_Window *w = SdlWindowOf(dc);
    if (!w) return FALSE;
    SDL_GL_SwapWindow(w);
    return TRUE;
}

// ---------------------------------------------------------------- contexts

HGLRC wglCreateContext(HDC dc) {
    SDL_Window *w = SdlWindowOf(dc);
    if (!w) return nullptr;
    SDL_Window *previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext previous = SDL_GL_GetCurrentContext();
    SDL_GLContext context = SDL_GL_CreateContext(w);
    SDL_GL_MakeCurrent(previousWindow, previous);
    return (HGLRC)context;
}

BOOL wglDeleteContext(HGLRC context) {
    if (!context) return FALSE;
    if (SDL_GL_GetCurrentContext() == (SDL_GLContext)context) SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext((SDL_GLContext)context);
    return TRUE;
}

BOOL wglMakeCurrent(HDC dc, HGLRC context) {
    if (!context) return SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr) == 0;
    SDL_Window *w = SdlWindowOf(dc);
    if (!w) return FALSE;
    return SDL_GL_MakeCurrent(w, (SDL_GLContext)context) == 0;
}

HGLRC wglGetCurrentContext(void) { return (HGLRC)SDL_GL_GetCurrentContext(); }

HDC wglGetCurrentDC(void) {
    SDL_Window *w = SDL_GL_GetCurrentWindow();
    if (!w) return nullptr;
    HWND window = WinApi_WindowFromSdl(SDL_GetWindowID(w));
    return window ? GetDC(window) : nullptr;
}

PROC wglGetProcAddress(LPCSTR name) {
    if (!name) return nullptr;
    if (!strcmp(name, "wglSwapIntervalEXT")) return (PROC)StandInSwapInterval;
    if (!strncmp(name, "wgl", 3)) return nullptr;
    if (!WinApi_StartVideo()) return nullptr;
    return (PROC)SDL_GL_GetProcAddress(name);
}

BOOL wglShareLists(HGLRC, HGLRC) { return FALSE; }

// ---------------------------------------------------------------- the system GL library

const char *WinApi_SystemLibraryFile(LPCSTR name) {
    if (!name) return nullptr;
    size_t n = strlen("opengl32");
    if (strncasecmp(name, "opengl32", n) == 0 && (name[n] == 0 || strcasecmp(name + n, ".dll") == 0))
        return g_glLibraryPath.c_str();
    return nullptr;
}

HMODULE WinApi_OpenSystemLibrary(LPCSTR name, int *known) {
    const char *file = WinApi_SystemLibraryFile(name);
    *known = file != nullptr;
    if (!file) return nullptr;
    // SDL loads the system GL library for its contexts; the GL entry points come from it.
    WinApi_StartVideo();
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library) g_glLibrary = library;
    return (HMODULE)library;
}

FARPROC WinApi_GLLibraryProc(HMODULE module, LPCSTR name) {
    if (!module || module != (HMODULE)g_glLibrary || !name || strncmp(name, "wgl", 3)) return nullptr;
    static const std::map<std::string, FARPROC> entries = {
        {"wglCreateContext", (FARPROC)wglCreateContext},
        {"wglDeleteContext", (FARPROC)wglDeleteContext},
        {"wglMakeCurrent", (FARPROC)wglMakeCurrent},
        {"wglGetCurrentContext", (FARPROC)wglGetCurrentContext},
        {"wglGetCurrentDC", (FARPROC)wglGetCurrentDC},
        {"wglGetProcAddress", (FARPROC)wglGetProcAddress},
        {"wglShareLists", (FARPROC)wglShareLists},
        {"wglChoosePixelFormat", (FARPROC)ChoosePixelFormat},
        {"wglDescribePixelFormat", (FARPROC)DescribePixelFormat},
        {"wglGetPixelFormat", (FARPROC)GetPixelFormat},
        {"wglSetPixelFormat", (FARPROC)SetPixelFormat},
        {"wglSwapBuffers", (FARPROC)SwapBuffers},
    };
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : it->second;
}

UINT GetSystemDirectoryA(char *buffer, UINT size) {
    // The directory the system's libraries load from: that of the C library.
    Dl_info info;
    std::string dir = "/usr/lib";
    if (dladdr((void *)&strlen, &info) && info.dli_fname) {
        dir = info.dli_fname;
        size_t slash = dir.rfind('/');
        if (slash != std::string::npos) dir.resize(slash);
    }
    if (!buffer || size == 0) return (UINT)dir.size() + 1;
    snprintf(buffer, size, "%s", dir.c_str());
    return (UINT)dir.size();
}

int _putenv(const char *assignment) {
    if (!assignment || !strchr(assignment, '=')) return -1;
    std::string text = assignment;
    size_t eq = text.find('=');
    return setenv(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(), 1);
}

// ---------------------------------------------------------------- display settings

LONG ChangeDisplaySettingsA(DEVMODEA *mode, DWORD flags) {
    if (!mode) return DISP_CHANGE_SUCCESSFUL;   // back to the registry's mode: the display never changed
    if (!WinApi_StartVideo()) return DISP_CHANGE_FAILED;
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; i++) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        if ((mode->dmFields & DM_PELSWIDTH) && (DWORD)m.w != mode->dmPelsWidth) continue;
        if ((mode->dmFields & DM_PELSHEIGHT) && (DWORD)m.h != mode->dmPelsHeight) continue;
        if ((mode->dmFields & DM_BITSPERPEL) && (DWORD)SDL_BYTESPERPIXEL(m.format) * 8 < mode->dmBitsPerPel) continue;
        if ((mode->dmFields & DM_DISPLAYFREQUENCY) && m.refresh_rate &&
            (DWORD)m.refresh_rate != mode->dmDisplayFrequency)
            continue;
        return DISP_CHANGE_SUCCESSFUL;
    }
    return DISP_CHANGE_BADMODE;
}

BOOL EnumDisplaySettingsA(LPCSTR device, DWORD number, DEVMODEA *out) {
    if (!out || !WinApi_StartVideo()) return FALSE;
    SDL_DisplayMode m;
    int ok = number == ENUM_CURRENT_SETTINGS ? SDL_GetCurrentDisplayMode(0, &m)
                                             : SDL_GetDisplayMode(0, (int)number, &m);
    if (ok != 0) return FALSE;
    out->dmPelsWidth = (DWORD)m.w;
    out->dmPelsHeight = (DWORD)m.h;
    out->dmBitsPerPel = (DWORD)SDL_BYTESPERPIXEL(m.format) * 8;
    out->dmDisplayFrequency = (DWORD)m.refresh_rate;
    out->dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    return TRUE;
}

// ---------------------------------------------------------------- gamma

// The desktop's ramp is the display's: that of the game window showing GL.
static SDL_Window *GammaWindowOf(HDC dc) {
    DeviceContext *d = DC(dc);
    if (!d) return nullptr;
    HWND window = d->window ? d->window : g_glWindow;
    return window ? WinApi_SdlWindow(window) : nullptr;
}

BOOL GetDeviceGammaRamp(HDC dc, void *ramp) {
    if (!ramp || !DC(dc)) return FALSE;
    WORD *out = (WORD *)ramp;
    if (g_fakeRamp) {
        memcpy(out, g_fakeRampValues, sizeof(g_fakeRampValues));
        return TRUE;
    }
    SDL_Window *w = GammaWindowOf(dc);
    return w && SDL_GetWindowGammaRamp(w, out, out + 256, out + 512) == 0;
}

BOOL SetDeviceGammaRamp(HDC dc, void *ramp) {
    if (!ramp || !DC(dc)) return FALSE;
    const WORD *in = (const WORD *)ramp;
    memcpy(g_lastRamp, in, sizeof(g_lastRamp));
    g_lastRampSet = true;
    if (g_fakeRamp) {
        memcpy(g_fakeRampValues, in, sizeof(g_fakeRampValues));
        return TRUE;
    }
    SDL_Window *w = GammaWindowOf(dc);
    return w && SDL_SetWindowGammaRamp(w, in, in + 256, in + 512) == 0;
}

// ---------------------------------------------------------------- test controls

void WinApi_SetPixelFormats(const PIXELFORMATDESCRIPTOR *formats, int count) {
    g_formatsOverridden = formats != nullptr;
    g_formatsOverride.assign(formats, formats ? formats + count : formats);
}

void WinApi_SetSystemGLLibrary(const char *path) { g_glLibraryPath = path ? path : "libGL.so.1"; }

void WinApi_SetGammaRamp(const WORD *ramp) {
    g_fakeRamp = ramp != nullptr;
    if (ramp) memcpy(g_fakeRampValues, ramp, sizeof(g_fakeRampValues));
}

int WinApi_LastGammaRamp(WORD *out) {
    if (!g_lastRampSet) return 0;
    memcpy(out, g_lastRamp, sizeof(g_lastRamp));
    return 1;
}

int WinApi_GameWindowOnScreen(HWND window, int *width, int *height, int *shown) {
    SDL_Window *sdl = WinApi_SdlWindow(window);
    if (!sdl) return 0;
    SDL_GetWindowSize(sdl, width, height);
    *shown = (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) != 0;
    return 1;
}
