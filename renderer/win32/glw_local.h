// The renderer's Windows side: the game window, its device and GL contexts, the pixel
// format, the display mode, the gamma ramp and the back-end thread's events.
#pragma once

#ifndef BROMAK_INSIDE_RENDERER
#error "renderer/win32/glw_local.h is private to renderer/win32/"
#endif

#include "renderer/renderer_local.h"

#include "platform/platform_window.h"
#include "platform/winapi/threads.h"
#include "platform/winapi/wgl.h"

#define MAX_PFDS 256

struct glw_state_t {
    HDC hDC;
    HGLRC hGLRC;
    WNDPROC wndproc;
    int desktopBitsPixel, desktopWidth, desktopHeight;
    int classRegistered;
    int pixelFormatSet;
    int cdsFullscreen;
    int allowDisplayDepthChange;
    cvar_record_t *allowSoftwareGL;
    cvar_record_t *maskMinidriver;
    PIXELFORMATDESCRIPTOR pfd;   // the requested format, replaced by the chosen one

    WORD savedRamp[3][256];

    // back-end thread
    HANDLE renderCommandsEvent, renderCompletedEvent, renderActiveEvent;
    HANDLE renderThread;
    void (*renderThreadFunction)(void);
    void *volatile smpData;
};

extern glw_state_t glw_state;

int GLW_ChoosePFD(HDC hDC, PIXELFORMATDESCRIPTOR *request);
void GLW_ProbeGamma(void);
void GLW_ResetGamma(void);
