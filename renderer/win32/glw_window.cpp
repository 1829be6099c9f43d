// The GL window: driver choice and fallbacks, the video mode (a window, or full screen
// with a change of the display settings), the game window, the pixel format, the GL
// context, the driver's strings and hardware class, the extensions, the end of each frame
// and the release of it all.
//
// The window procedure and the instance come from the platform itself, not from the text
// of a setting: a setting can be forced by downloaded modules, and an address read from
// one would let them choose what gets called.
#include "renderer/win32/glw_local.h"

#include <stdio.h>
#include <string.h>

// Brings up a GL context by trying driver names until one loads and gives a window with a usable
// pixel format, then records what the driver reports. Control runs from GLimp_Init through the
// driver loop, the display mode and the window down to the context, and failures come back as
// return codes so that simpler settings or the next name can be tried. glw_state carries the
// handles and the flags for steps already done, glConfig the results. GLimp_Init must precede
// GLimp_EndFrame, and GLimp_Release takes things down, starting with the gamma ramp while its
// device context still exists.
glw_state_t glw_state;

// The renderer text stored by the last start that got a context. It is archived, so GLimp_Init can
// compare it with the present text and reset some settings when the card or driver has changed.
static cvar_record_t *r_lastValidRenderer;

namespace {

// Decides whether a full-screen mode change may also ask for a colour depth. The answer goes to
// allowDisplayDepthChange, which GLW_ApplyMode reads; the return value tells only whether the
// version could be read, and GLimp_Init treats 0 as fatal.
int GLW_CheckOSVersion(void) {
    OSVERSIONINFOA vinfo;
    vinfo.dwOSVersionInfoSize = sizeof(vinfo);
    glw_state.allowDisplayDepthChange = 0;
    if (!GetVersionExA(&vinfo)) {
        ri.Printf(PRINT_ALL, "GLW_CheckOSVersion() - GetVersionEx failed\n");
        return 0;
    }
    if (vinfo.dwMajorVersion > 4) {
        glw_state.allowDisplayDepthChange = 1;
    } else if (vinfo.dwMajorVersion == 4) {
        // Within major version 4 the NT line qualifies at once, while the Windows 9x line needs
        // build 1111 or later. On 9x the high word of dwBuildNumber repeats the version, hence
        // LOWORD: build 950 leaves the flag 0, build 1111 sets it.
        if (vinfo.dwPlatformId == VER_PLATFORM_WIN32_NT)
            glw_state.allowDisplayDepthChange = 1;
        else if (vinfo.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && LOWORD(vinfo.dwBuildNumber) >= 1111)
            glw_state.allowDisplayDepthChange = 1;
    }
    return 1;
}

// The texts end in a newline because the callers print them straight after "failed, ". Codes
// outside the switch are formatted into a static buffer, so that text lasts until the next unknown
// code.
const char *GLW_ReportModeChangeError(LONG result) {
    static char unknown[64];
    switch (result) {
    case DISP_CHANGE_RESTART: return "restart required\n";
    case DISP_CHANGE_FAILED: return "DISP_CHANGE_FAILED\n";
    case DISP_CHANGE_BADMODE: return "bad mode\n";
    case DISP_CHANGE_NOTUPDATED: return "not updated\n";
    case DISP_CHANGE_BADFLAGS: return "bad flags\n";
    case DISP_CHANGE_BADPARAM: return "bad param\n";
    }
    snprintf(unknown, sizeof(unknown), "unknown error %d\n", (int)result);
    return unknown;
}

// Builds the request that GLW_ChoosePFD matches against. The flags set here are requirements
// there, whereas the colour, depth and stencil sizes are mostly preferences. It also sets
// glConfig.stereoMode, so a second call for a retry rewrites that too.
void GLW_FillPixelFormat(PIXELFORMATDESCRIPTOR *pfd, int colorbits, int depthbits, int stencilbits, int stereo) {
    memset(pfd, 0, sizeof(*pfd));
    pfd->nSize = sizeof(PIXELFORMATDESCRIPTOR);
    pfd->nVersion = 1;
    pfd->dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    if (stereo) {
        ri.Printf(PRINT_ALL, "...attempting to use stereo\n");
        pfd->dwFlags |= PFD_STEREO;
        glConfig.stereoMode = 1;
    } else {
        glConfig.stereoMode = 0;
    }
    pfd->iPixelType = PFD_TYPE_RGBA;
    pfd->cColorBits = (BYTE)colorbits;
    pfd->cDepthBits = (BYTE)depthbits;
    pfd->cStencilBits = (BYTE)stencilbits;
    pfd->iLayerType = PFD_MAIN_PLANE;
}

// 0 ok, 1 soft failure (pixel format), 2 hard failure (context)
int GLW_CreateContext(PIXELFORMATDESCRIPTOR *pfd) {
    // Win32 lets a window's pixel format be set once, so the flag guards this block for as long as
    // the window lives, and GLimp_Release clears it when the window is destroyed. Failures inside
    // the block return 1, which allows the caller a second request with other sizes.
    if (!glw_state.pixelFormatSet) {
        int format = GLW_ChoosePFD(glw_state.hDC, pfd);
        if (!format) {
            ri.Printf(PRINT_ALL, "...GLW_ChoosePFD failed\n");
            return 1;
        }
        ri.Printf(PRINT_ALL, "...PIXELFORMAT %d selected\n", format);
        // An installable driver is reached through GDI's own pixel format calls. A driver loaded
        // under another name is unknown to GDI, so its exported versions are used instead. In both
        // cases pfd is refilled with the chosen format's real sizes, which GLW_AttachContext later
        // copies to glConfig.
        if (glConfig.driverType == GLDRV_ICD) {
            DescribePixelFormat(glw_state.hDC, format, sizeof(*pfd), pfd);
            if (!SetPixelFormat(glw_state.hDC, format, pfd)) {
                ri.Printf(PRINT_ALL, "...SetPixelFormat failed\n");
                return 1;
            }
        } else {
            if (kwglDescribePixelFormat) kwglDescribePixelFormat(glw_state.hDC, format, sizeof(*pfd), pfd);
            if (!kwglSetPixelFormat || !kwglSetPixelFormat(glw_state.hDC, format, pfd)) {
                ri.Printf(PRINT_ALL, "...kwglSetPixelFormat failed\n");
                return 1;
            }
        }
        glw_state.pixelFormatSet = 1;
    }

    // A context that already exists is kept, so repeating the call does not leak a second one.
    // From here on failure is 2, since another pixel format can no longer be set on this window.
    if (glw_state.hGLRC) return 0;
    ri.Printf(PRINT_ALL, "...creating GL context: ");
    if (!kwglCreateContext || !(glw_state.hGLRC = kwglCreateContext(glw_state.hDC))) {
        ri.Printf(PRINT_ALL, "failed\n");
        return 2;
    }
    ri.Printf(PRINT_ALL, "succeeded\n");
    ri.Printf(PRINT_ALL, "...making context current: ");
    if (!kwglMakeCurrent(glw_state.hDC, glw_state.hGLRC)) {
        // A context that cannot be made current is deleted and its handle cleared, otherwise the
        // test above would take it for a working one on the next call.
        kwglDeleteContext(glw_state.hGLRC);
        glw_state.hGLRC = nullptr;
        ri.Printf(PRINT_ALL, "failed\n");
        return 2;
    }
    ri.Printf(PRINT_ALL, "succeeded\n");
    return 0;
}

// Turns the settings into a pixel format request, makes up to two attempts at a context and
// publishes the sizes obtained. It needs sys_window.window to exist and the desktop depth to have
// been measured by GLW_ApplyMode. Returns 0 on failure, upon which GLW_CreateWindow destroys the
// window.
int GLW_AttachContext(int colorbits) {
    ri.Printf(PRINT_ALL, "Initializing OpenGL driver\n");
    if (!glw_state.hDC) {
        ri.Printf(PRINT_ALL, "...getting DC: ");
        if (!(glw_state.hDC = GetDC(sys_window.window))) {
            ri.Printf(PRINT_ALL, "failed\n");
            return 0;
        }
        ri.Printf(PRINT_ALL, "succeeded\n");
    }

    // Zero settings mean "derive it". With a 32-bit desktop and both settings 0, colour becomes 32
    // and depth 24, so the stencil setting is honoured. With a 16-bit desktop depth becomes 16 and
    // the stencil request is dropped to 0.
    if (colorbits == 0) colorbits = glw_state.desktopBitsPixel;
    int depthbits = r_depthbits->integer;
    if (depthbits == 0) depthbits = colorbits > 16 ? 24 : 16;
    int stencilbits = depthbits >= 24 ? r_stencilbits->integer : 0;

    if (!glw_state.pixelFormatSet) {
        GLW_FillPixelFormat(&glw_state.pfd, colorbits, depthbits, stencilbits, r_stereo->integer);
        int result = GLW_CreateContext(&glw_state.pfd);
        if (result == 2) {
            ri.Printf(PRINT_ALL, "...failed hard\n");
            return 0;
        }
        if (result == 1) {
            // The retry below changes just the colour and stencil sizes. When the colour setting
            // already equals the desktop's and no stencil was requested, it would repeat the same
            // request, so the attempt ends here.
            if (r_colorbits->integer == glw_state.desktopBitsPixel && stencilbits == 0) {
                ReleaseDC(sys_window.window, glw_state.hDC);
                glw_state.hDC = nullptr;
                ri.Printf(PRINT_ALL, "...failed to find an appropriate PIXELFORMAT\n");
                return 0;
            }
            // The second request drops the stencil and caps colour at the desktop's depth: 32 bits
            // with 8 of stencil on a 16-bit desktop becomes 16 bits with none. The depth size
            // stays as it was worked out above.
            if (colorbits > glw_state.desktopBitsPixel) colorbits = glw_state.desktopBitsPixel;
            GLW_FillPixelFormat(&glw_state.pfd, colorbits, depthbits, 0, r_stereo->integer);
            if (GLW_CreateContext(&glw_state.pfd) != 0) {
                ReleaseDC(sys_window.window, glw_state.hDC);
                glw_state.hDC = nullptr;
                ri.Printf(PRINT_ALL, "...failed to find an appropriate PIXELFORMAT\n");
                return 0;
            }
        }
        if (!(glw_state.pfd.dwFlags & PFD_STEREO) && r_stereo->integer) {
            ri.Printf(PRINT_ALL, "...failed to select stereo pixel format\n");
            glConfig.stereoMode = 0;
        }
    }

    // These are the chosen format's sizes, not the requested ones, because GLW_ChoosePFD
    // overwrites the request with its choice. If the pixel format was set by an earlier call, pfd
    // still holds that choice.
    glConfig.pixelColorBits = glw_state.pfd.cColorBits;
    glConfig.pixelDepthBits = glw_state.pfd.cDepthBits;
    glConfig.pixelStencilBits = glw_state.pfd.cStencilBits;
    return 1;
}

// Makes sure the class, the window and the context exist, in that order, and skips what is already
// there. A window that is already present keeps its size and style, whatever width, height and
// fullscreen say. Class or window failure is fatal, while a context failure returns 0 so that the
// caller can go on to another driver.
int GLW_CreateWindow(const char *driverName, int width, int height, int colorbits, int fullscreen) {
    // The registration outlives the window: GLimp_Release leaves classRegistered set, so a later
    // start in the same process does not register the same name again, which Windows would refuse.
    if (!glw_state.classRegistered) {
        WNDCLASSA wc;
        memset(&wc, 0, sizeof(wc));
        wc.style = 0;
        wc.lpfnWndProc = glw_state.wndproc;
        wc.hInstance = sys_window.instance;
        wc.hIcon = LoadIconA(sys_window.instance, MAKEINTRESOURCE(1));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = (HBRUSH)(intptr_t)17;
        wc.lpszMenuName = nullptr;
        wc.lpszClassName = "Bromak";
        if (!RegisterClassA(&wc)) ri.Error(ERROR_FATAL, "GLW_CreateWindow: could not register window class");
        glw_state.classRegistered = 1;
        ri.Printf(PRINT_ALL, "...registered window class\n");
    }

    if (!sys_window.window) {
        RECT r = {0, 0, width, height};
        DWORD exstyle, stylebits;
        int x, y, w, h;
        char lower[1024];
        K_strncpyz(lower, driverName, sizeof(lower));
        K_strlwr(lower);
        // A driver with "3dfxvgl" in its name gets the borderless topmost window at the origin
        // even when fullscreen is 0. The name is lower-cased first because strstr is
        // case-sensitive.
        if (fullscreen || strstr(lower, "3dfxvgl")) {
            exstyle = WS_EX_TOPMOST;
            stylebits = WS_POPUP | WS_VISIBLE | WS_SYSMENU;
            x = y = 0;
            w = width;
            h = height;
        } else {
            exstyle = 0;
            stylebits = WS_VISIBLE | WS_CAPTION | WS_SYSMENU;
            // The rectangle goes in as the drawing area and comes out including borders and
            // caption, with left and top usually negative. With 3-pixel borders a width of 640
            // becomes -3..643, so the outer width is 646, and the drawing area keeps the size of
            // the mode.
            AdjustWindowRect(&r, stylebits, FALSE);
            w = r.right - r.left;
            h = r.bottom - r.top;
            x = ri.Cvar_Get("vid_xpos", "0", 0)->integer;
            y = ri.Cvar_Get("vid_ypos", "0", 0)->integer;
            if (x < 0) x = 0;
            if (y < 0) y = 0;
            // A window smaller than the desktop is kept inside it.
            if (w < glw_state.desktopWidth && h < glw_state.desktopHeight) {
                // On a desktop 1024 wide, a 646-wide window saved at x = 900 moves to 378.
                // Negative positions were raised to 0 above, and since w is less than the desktop
                // width, this result stays positive.
                if (x + w > glw_state.desktopWidth) x = glw_state.desktopWidth - w;
                if (y + h > glw_state.desktopHeight) y = glw_state.desktopHeight - h;
            }
        }
        sys_window.window = CreateWindowExA(exstyle, "Bromak", "Bromak", stylebits, x, y, w, h, nullptr, nullptr,
                                            sys_window.instance, nullptr);
        if (!sys_window.window) ri.Error(ERROR_FATAL, "GLW_CreateWindow() - Couldn't create window");
        ShowWindow(sys_window.window, SW_SHOW);
        UpdateWindow(sys_window.window);
        ri.Printf(PRINT_ALL, "...created window@%d,%d (%dx%d)\n", x, y, w, h);
    } else {
        ri.Printf(PRINT_ALL, "...window already present, CreateWindowEx skipped\n");
    }

    // Without a context the window is of no use, and its handle must be cleared: the next attempt
    // would otherwise find it present and skip creating one.
    if (!GLW_AttachContext(colorbits)) {
        ShowWindow(sys_window.window, SW_HIDE);
        DestroyWindow(sys_window.window);
        sys_window.window = nullptr;
        return 0;
    }
    SetForegroundWindow(sys_window.window);
    SetFocus(sys_window.window);
    return 1;
}

// A null mode with no flags makes Windows return to the mode stored in the registry, so the
// previous mode need not be remembered.
void GLW_RestoreDisplay(void) { ChangeDisplaySettingsA(nullptr, 0); }

// 0 ok, 1 full screen unavailable (a window was made instead), 2 failed
int GLW_ApplyMode(int mode, int fullscreen, const char *driverName, int colorbits) {
    // Goes from a mode number to a window with a context, changing the display when full screen is
    // asked for. The driver type must already be set, as both the depth question and the pixel
    // format calls depend on it. On success glConfig holds the window size, aspect ratio and
    // full-screen state.
    ri.Printf(PRINT_ALL, "...setting mode %d:", mode);
    if (!R_ModeDimensions(&glConfig.windowWidth, &glConfig.windowHeight, &glConfig.aspectRatio, mode)) {
        ri.Printf(PRINT_ALL, " invalid mode\n");
        return 2;
    }
    ri.Printf(PRINT_ALL, " %d %d %s\n", glConfig.windowWidth, glConfig.windowHeight, fullscreen ? "FS" : "W");

    // Measured before this call changes the display. The depth stands in for a colour setting of
    // 0, and the width and height keep a framed window on the screen.
    HDC desktop = GetDC(GetDesktopWindow());
    glw_state.desktopBitsPixel = GetDeviceCaps(desktop, BITSPIXEL);
    glw_state.desktopWidth = GetDeviceCaps(desktop, HORZRES);
    glw_state.desktopHeight = GetDeviceCaps(desktop, VERTRES);
    ReleaseDC(GetDesktopWindow(), desktop);

    if (glConfig.driverType != GLDRV_VOODOO && (glw_state.desktopBitsPixel < 15 || glw_state.desktopBitsPixel == 24)) {
        // The question is skipped when the settings already deal with the depth: full screen with
        // an explicit colour size, or a window that explicitly asks for fewer than 15 bits. Full
        // screen at 16 bits on an 8-bit desktop goes straight on, while a colour setting of 0 on
        // that desktop asks.
        int askUser = !((colorbits && fullscreen) || (colorbits && colorbits < 15 && !fullscreen));
        if (askUser &&
            MessageBoxA(nullptr,
                        "It is highly unlikely that a correct\nwindowed display can be initialized with\n"
                        "the current desktop display depth.  Select\n'OK' to try anyway.  Press 'Cancel' if you\n"
                        "have a 3Dfx Voodoo, Voodoo-2, or Voodoo Rush\n3D accelerator installed, or if you otherwise\n"
                        "wish to quit.",
                        "Low Desktop Color Depth", MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL)
            return 2;
    }

    if (!fullscreen) {
        // The display goes back to its normal mode before the window is created, so a framed
        // window does not open in a leftover full-screen mode.
        if (glw_state.cdsFullscreen) GLW_RestoreDisplay();
        glw_state.cdsFullscreen = 0;
        if (!GLW_CreateWindow(driverName, glConfig.windowWidth, glConfig.windowHeight, colorbits, 0)) return 2;
    } else {
        DEVMODEA dm;
        memset(&dm, 0, sizeof(dm));
        dm.dmSize = sizeof(dm);
        dm.dmPelsWidth = (DWORD)glConfig.windowWidth;
        dm.dmPelsHeight = (DWORD)glConfig.windowHeight;
        // dmFields tells Windows which members to read; a value stored without its flag is
        // ignored. With a refresh setting of 0 and a colour setting of 16, the request names
        // width, height and depth and leaves the rate to the system.
        dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
        if (r_displayRefresh->integer) {
            dm.dmDisplayFrequency = (DWORD)r_displayRefresh->integer;
            dm.dmFields |= DM_DISPLAYFREQUENCY;
        }
        if (colorbits) {
            if (glw_state.allowDisplayDepthChange) {
                dm.dmBitsPerPel = (DWORD)colorbits;
                dm.dmFields |= DM_BITSPERPEL;
                ri.Printf(PRINT_ALL, "...using colorsbits of %d\n", colorbits);
            } else {
                ri.Printf(PRINT_ALL, "WARNING:...changing depth not supported on Win95 < pre-OSR 2.x\n");
            }
        } else {
            ri.Printf(PRINT_ALL, "...using desktop display depth of %d\n", glw_state.desktopBitsPixel);
        }

        // The display was already switched by an earlier call, so just the window and context are
        // ensured. This avoids another flicker of the screen.
        if (glw_state.cdsFullscreen) {
            ri.Printf(PRINT_ALL, "...already fullscreen, avoiding redundant CDS\n");
            if (!GLW_CreateWindow(driverName, glConfig.windowWidth, glConfig.windowHeight, colorbits, 1)) {
                ri.Printf(PRINT_ALL, "...restoring display settings\n");
                GLW_RestoreDisplay();
                return 2;
            }
        } else {
            ri.Printf(PRINT_ALL, "...calling CDS: ");
            // CDS_FULLSCREEN marks the change as temporary, so it is not written to the registry
            // and GLW_RestoreDisplay can undo it.
            LONG result = ChangeDisplaySettingsA(&dm, CDS_FULLSCREEN);
            if (result == DISP_CHANGE_SUCCESSFUL) {
                ri.Printf(PRINT_ALL, "ok\n");
                if (!GLW_CreateWindow(driverName, glConfig.windowWidth, glConfig.windowHeight, colorbits, 1)) {
                    ri.Printf(PRINT_ALL, "...restoring display settings\n");
                    GLW_RestoreDisplay();
                    return 2;
                }
                // Set after the window succeeds: on the failure path above the display has already
                // been restored, and a set flag would make a later call skip the mode change it
                // needs.
                glw_state.cdsFullscreen = 1;
            } else {
                ri.Printf(PRINT_ALL, "failed, %s", GLW_ReportModeChangeError(result));
                ri.Printf(PRINT_ALL, "...trying next higher resolution:");
                DEVMODEA devmode;
                int found = 0;
                // Takes the first listed mode that is at least as large in both directions and has
                // 15 bits or more, not the closest one. For 800x600, a list of 640x480, 1024x768,
                // 800x600 stops at 1024x768. Enumeration ends when EnumDisplaySettings returns 0.
                // The window is still created at the size first asked for.
                for (DWORD modeNum = 0;; modeNum++) {
                    memset(&devmode, 0, sizeof(devmode));
                    devmode.dmSize = sizeof(devmode);
                    if (!EnumDisplaySettingsA(nullptr, modeNum, &devmode)) break;
                    if (devmode.dmPelsWidth >= (DWORD)glConfig.windowWidth &&
                        devmode.dmPelsHeight >= (DWORD)glConfig.windowHeight && devmode.dmBitsPerPel >= 15) {
                        found = 1;
                        break;
                    }
                }
                if (found) result = ChangeDisplaySettingsA(&devmode, CDS_FULLSCREEN);
                if (found && result == DISP_CHANGE_SUCCESSFUL) {
                    ri.Printf(PRINT_ALL, " ok\n");
                    if (!GLW_CreateWindow(driverName, glConfig.windowWidth, glConfig.windowHeight, colorbits, 1)) {
                        ri.Printf(PRINT_ALL, "...restoring display settings\n");
                        GLW_RestoreDisplay();
                        return 2;
                    }
                    glw_state.cdsFullscreen = 1;
                } else {
                    // If no mode was found, result still holds the first call's error, so that is
                    // what gets printed; otherwise it is the second call's.
                    ri.Printf(PRINT_ALL, " failed, %s", GLW_ReportModeChangeError(result));
                    ri.Printf(PRINT_ALL, "...restoring display settings\n");
                    GLW_RestoreDisplay();
                    glw_state.cdsFullscreen = 0;
                    // The window made here is an ordinary one, and returning 1 skips the
                    // assignment at the end of the function, so fullscreenMode stays 0 even though
                    // the caller asked for full screen.
                    glConfig.fullscreenMode = 0;
                    if (!GLW_CreateWindow(driverName, glConfig.windowWidth, glConfig.windowHeight, colorbits, 0))
                        return 2;
                    return 1;
                }
            }
        }
    }

    DEVMODEA current;
    memset(&current, 0, sizeof(current));
    current.dmSize = sizeof(current);
    // Asks for the mode in force now, since the mode obtained may differ from the one requested.
    // If the query fails, refreshRate keeps its earlier value.
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &current))
        glConfig.refreshRate = (int)current.dmDisplayFrequency;
    glConfig.fullscreenMode = fullscreen;
    return 0;
}

// True when the settings already equal the fallback that GLW_OpenDriver would try, mode 3 in full
// screen at 16 bits, in which case trying it would repeat the attempt that has just failed.
int GLW_SafeSettings(void) { return r_colorbits->integer == 16 && r_fullscreen->integer == 1 && r_mode->integer == 3; }

// Classifies the driver, loads it and applies the user's mode, then possibly the fallback mode.
// Returns 1 with a window and a current context, or 0 after unloading the driver, so that
// GLW_StartOpenGL can load another.
int GLW_OpenDriver(const char *driverName) {
    char lower[1024];
    K_strncpyz(lower, driverName, sizeof(lower));
    K_strlwr(lower);
    // A substring test, so a name with a path or extension still counts. r_maskMinidriver makes a
    // driver of another name be treated as an installable one, which sends its pixel format calls
    // through GDI.
    if (strstr(lower, "opengl32") || glw_state.maskMinidriver->integer) {
        glConfig.driverType = GLDRV_ICD;
    } else {
        ri.Printf(PRINT_ALL, "...assuming '%s' is a standalone driver\n", driverName);
        glConfig.driverType = GLDRV_STANDALONE;
        if (strstr(lower, "3dfxvgl")) glConfig.driverType = GLDRV_VOODOO;
    }
    _putenv("FX_GLIDE_NO_SPLASH=0");

    if (!KGL_Load(lower)) {
        KGL_Unload();
        return 0;
    }

    int result = GLW_ApplyMode(r_mode->integer, r_fullscreen->integer, driverName, r_colorbits->integer);
    if (result == 0) {
        // This driver fills the screen whatever the setting says, so the recorded state is
        // corrected after GLW_ApplyMode has stored the requested one.
        if (glConfig.driverType == GLDRV_VOODOO) glConfig.fullscreenMode = 1;
        return 1;
    }
    if (result == 1)
        ri.Printf(PRINT_ALL, "...WARNING: fullscreen unavailable in this mode\n");
    else
        ri.Printf(PRINT_ALL, "...WARNING: could not set the given mode (%d)\n", r_mode->integer);

    // Drivers other than the installable one get no second mode. Returning 0 moves on to the next
    // driver name instead.
    if (glConfig.driverType != GLDRV_ICD) {
        KGL_Unload();
        return 0;
    }
    if (GLW_SafeSettings()) {
        // The safe settings made a window when full screen failed; when they made nothing
        // at all there is no context to go on with.
        if (result == 1) return 1;
        KGL_Unload();
        return 0;
    }
    result = GLW_ApplyMode(3, 1, driverName, 16);
    if (result != 0) {
        if (result == 1)
            ri.Printf(PRINT_ALL, "...WARNING: fullscreen unavailable in this mode\n");
        else
            ri.Printf(PRINT_ALL, "...WARNING: could not set the given mode (%d)\n", 3);
        KGL_Unload();
        return 0;
    }
    if (glConfig.driverType == GLDRV_VOODOO) glConfig.fullscreenMode = 1;
    return 1;
}

// Tries the configured driver and then the known names that differ from it. With "opengl32"
// configured the one fallback is "3dfxvgl"; with an unrelated name both are tried, "3dfxvgl"
// first. The comparison ignores case but needs the whole name. Running out of names is fatal, so a
// return means that a driver is loaded.
void GLW_StartOpenGL(void) {
    const char *driver = r_glDriver->string;
    char tried[MAX_KPATH];
    K_strncpyz(tried, driver, sizeof(tried));
    if (GLW_OpenDriver(tried)) return;

    const char *fallbacks[2] = {nullptr, nullptr};
    if (!K_stricmp(tried, "opengl32")) {
        fallbacks[0] = "3dfxvgl";
    } else if (!K_stricmp(tried, "3dfxvgl")) {
        fallbacks[0] = "opengl32";
    } else {
        fallbacks[0] = "3dfxvgl";
        fallbacks[1] = "opengl32";
    }
    for (const char *f : fallbacks) {
        if (f && GLW_OpenDriver(f)) {
            // The setting now names the driver that worked, so the next start begins with it.
            // Clearing modified keeps this write from looking like a change still to be acted on.
            ri.Cvar_Set("r_glDriver", f);
            r_glDriver->modified = 0;
            return;
        }
    }
    ri.Error(ERROR_FATAL, "GLW_StartOpenGL() - could not load OpenGL subsystem\n");
}

// 1 when the driver offers the extension and its setting allows it; says which it was.
int GLW_ExtensionWanted(const char *searched, const char *name, const cvar_record_t *setting, int announce) {
    // The extension string is searched as plain text, so searched also matches inside a longer
    // name. It may differ from name, which is used for the messages. Multitexture passes announce
    // as 0, because its own message has to wait for the count of texture units.
    if (!strstr(glConfig.extensionsText, searched)) {
        ri.Printf(PRINT_ALL, "...%s not found\n", name);
        return 0;
    }
    if (!setting->integer) {
        ri.Printf(PRINT_ALL, "...ignoring %s\n", name);
        return 0;
    }
    if (announce) ri.Printf(PRINT_ALL, "...using %s\n", name);
    return 1;
}

// Fills the extension flags and function pointers, for which a null pointer means "do not use". It
// needs a current context, because wglGetProcAddress returns nothing useful without one, and
// extensionsText and hardwareType must be filled in beforehand.
void GLW_DetectExtensions(void) {
    const char *ext = glConfig.extensionsText;
    if (!r_allowExtensions->integer) {
        ri.Printf(PRINT_ALL, "*** IGNORING OPENGL EXTENSIONS ***\n");
        return;
    }
    ri.Printf(PRINT_ALL, "Initializing OpenGL extensions\n");

    glConfig.hasTextureCompression = GLW_ExtensionWanted("GL_S3_s3tc", "GL_S3_s3tc", r_ext_compressed_textures, 1);
    glConfig.hasTexEnvAdd = GLW_ExtensionWanted("EXT_texture_env_add", "GL_EXT_texture_env_add", r_ext_texture_env_add,
                                                1);

    // Looked up directly rather than through the extension string. Marking the setting as modified
    // makes the first GLimp_EndFrame pass the interval to the driver, which has not been told of
    // it yet.
    kwglSwapIntervalEXT = (decltype(kwglSwapIntervalEXT))kwglGetProcAddress("wglSwapIntervalEXT");
    if (kwglSwapIntervalEXT) {
        ri.Printf(PRINT_ALL, "...using WGL_EXT_swap_control\n");
        r_swapInterval->modified = 1;
    } else {
        ri.Printf(PRINT_ALL, "...WGL_EXT_swap_control not found\n");
    }

    if (GLW_ExtensionWanted("GL_ARB_multitexture", "GL_ARB_multitexture", r_ext_multitexture, 0)) {
        kglMultiTexCoord2fARB = (decltype(kglMultiTexCoord2fARB))kwglGetProcAddress("glMultiTexCoord2fARB");
        kglActiveTextureARB = (decltype(kglActiveTextureARB))kwglGetProcAddress("glActiveTextureARB");
        kglClientActiveTextureARB = (decltype(kglClientActiveTextureARB))kwglGetProcAddress("glClientActiveTextureARB");
        if (kglActiveTextureARB) {
            GLint units = 0;
            kglGetIntegerv(GL_MAX_ACTIVE_TEXTURES_ARB, &units);
            glConfig.textureUnits = units;
            if (units > 1) {
                ri.Printf(PRINT_ALL, "...using GL_ARB_multitexture\n");
            } else {
                // With a single unit there is nothing to gain, so the three pointers go back to
                // null together and code that tests one of them does not find half an extension.
                kglMultiTexCoord2fARB = nullptr;
                kglActiveTextureARB = nullptr;
                kglClientActiveTextureARB = nullptr;
                ri.Printf(PRINT_ALL, "...not using GL_ARB_multitexture, < 2 texture units\n");
            }
        }
    }

    // A Riva 128 has the extension in name only.
    if (glConfig.hardwareType == GLHW_RIVA128) {
        ri.Printf(PRINT_ALL, "...GL_EXT_compiled_vertex_array not found\n");
    } else if (GLW_ExtensionWanted("GL_EXT_compiled_vertex_array", "GL_EXT_compiled_vertex_array",
                                   r_ext_compiled_vertex_array, 1)) {
        kglLockArraysEXT = (decltype(kglLockArraysEXT))kwglGetProcAddress("glLockArraysEXT");
        kglUnlockArraysEXT = (decltype(kglUnlockArraysEXT))kwglGetProcAddress("glUnlockArraysEXT");
        // The two calls work as a pair: arrays locked without a way to unlock them would be
        // unusable. A driver that lists the extension but lacks either function is therefore a
        // fatal error.
        if (!kglLockArraysEXT || !kglUnlockArraysEXT) ri.Error(ERROR_FATAL, "bad getprocaddress");
    }

    if (strstr(ext, "WGL_3DFX_gamma_control")) {
        if (!r_ignorehwgamma->integer && r_ext_gamma_control->integer) {
            kwglGetDeviceGammaRamp3DFX = (decltype(kwglGetDeviceGammaRamp3DFX))kwglGetProcAddress(
                "wglGetDeviceGammaRamp3DFX");
            kwglSetDeviceGammaRamp3DFX = (decltype(kwglSetDeviceGammaRamp3DFX))kwglGetProcAddress(
                "wglSetDeviceGammaRamp3DFX");
            // Both pointers or neither: GLW_ProbeGamma tests the set function and then calls the
            // get function without a test of its own.
            if (kwglSetDeviceGammaRamp3DFX && kwglGetDeviceGammaRamp3DFX) {
                ri.Printf(PRINT_ALL, "...using WGL_3DFX_gamma_control\n");
            } else {
                kwglGetDeviceGammaRamp3DFX = nullptr;
                kwglSetDeviceGammaRamp3DFX = nullptr;
            }
        } else {
            ri.Printf(PRINT_ALL, "...ignoring WGL_3DFX_gamma_control\n");
        }
    } else {
        ri.Printf(PRINT_ALL, "...WGL_3DFX_gamma_control not found\n");
    }
}

// glGetString returns null on an error or without a current context; an empty string is stored
// then, so later strstr calls have valid text to search. Copying also keeps the text usable after
// the driver is unloaded.
void CopyGLString(char *out, int size, GLenum name) {
    const GLubyte *text = kglGetString ? kglGetString(name) : nullptr;
    K_strncpyz(out, text ? (const char *)text : "", size);
}

}   // namespace

// ---------------------------------------------------------------- pixel formats

int GLW_ChoosePFD(HDC hDC, PIXELFORMATDESCRIPTOR *request) {
    // Formats are numbered from 1: the table holds MAX_PFDS of them after an unused entry 0.
    static PIXELFORMATDESCRIPTOR pfds[MAX_PFDS + 1];
    // Reads the device's formats into the table, drops those that miss a hard requirement and
    // keeps the best of the rest in a single pass. Returns the format's number and overwrites the
    // request with its description, or returns 0 and leaves the request alone.
    ri.Printf(PRINT_ALL, "...GLW_ChoosePFD( %d, %d, %d )\n", request->cColorBits, request->cDepthBits,
              request->cStencilBits);

    // Given a null descriptor, the call fills nothing in and returns the highest format number. A
    // driver without the function counts as having no formats, so the loops below do not run and
    // the null pointer is not called.
    int count;
    if (glConfig.driverType == GLDRV_ICD)
        count = DescribePixelFormat(hDC, 1, sizeof(PIXELFORMATDESCRIPTOR), nullptr);
    else
        count = kwglDescribePixelFormat ? kwglDescribePixelFormat(hDC, 1, sizeof(PIXELFORMATDESCRIPTOR), nullptr) : 0;
    if (count > MAX_PFDS) {
        ri.Printf(PRINT_WARNING, "...numPFDs > MAX_PFDS (%d > %d)\n", count, MAX_PFDS);
        count = MAX_PFDS;
    }
    ri.Printf(PRINT_ALL, "...%d PFDs found\n", count - 1);

    for (int i = 1; i <= count; i++) {
        if (glConfig.driverType == GLDRV_ICD)
            DescribePixelFormat(hDC, i, sizeof(PIXELFORMATDESCRIPTOR), &pfds[i]);
        else
            kwglDescribePixelFormat(hDC, i, sizeof(PIXELFORMATDESCRIPTOR), &pfds[i]);
    }

    int best = 0;
    for (int i = 1; i <= count; i++) {
        const PIXELFORMATDESCRIPTOR &p = pfds[i];
        // A generic format is GDI's software renderer or depends on it, and is passed over unless
        // r_allowSoftwareGL permits it.
        if ((p.dwFlags & PFD_GENERIC_FORMAT) && !glw_state.allowSoftwareGL->integer) {
            if (r_verbose->integer) ri.Printf(PRINT_ALL, "...PFD %d rejected, software acceleration\n", i);
            continue;
        }
        if (p.iPixelType != PFD_TYPE_RGBA) {
            if (r_verbose->integer) ri.Printf(PRINT_ALL, "...PFD %d rejected, not RGBA\n", i);
            continue;
        }
        // The format must have the requested flags and may have others besides. With stereo
        // requested, a double-buffered format lacking PFD_STEREO is rejected here.
        if ((p.dwFlags & request->dwFlags) != request->dwFlags) {
            if (r_verbose->integer)
                ri.Printf(PRINT_ALL, "...PFD %d rejected, improper flags (%x instead of %x)\n", i, (unsigned)p.dwFlags,
                          (unsigned)request->dwFlags);
            continue;
        }
        if (p.cDepthBits < 15) continue;
        // A format with too few stencil bits is out only when a stencil was asked for; the retry
        // in GLW_AttachContext asks for 0 and so gets past this test.
        if (p.cStencilBits < 4 && request->cStencilBits > 0) continue;

        if (!best) {
            best = i;
            continue;
        }
        const PIXELFORMATDESCRIPTOR &b = pfds[best];
        // A size is compared only while the best so far misses the request; an exact match wins,
        // then a larger value. For 32/24/8 with 16/16/0 as best, 32/24/0 wins on colour. A
        // following 32/24/8 finds colour and depth already matched and wins on stencil.
        if (b.cColorBits != request->cColorBits &&
            (p.cColorBits == request->cColorBits || p.cColorBits > b.cColorBits)) {
            best = i;
            continue;
        }
        if (b.cDepthBits != request->cDepthBits &&
            (p.cDepthBits == request->cDepthBits || p.cDepthBits > b.cDepthBits)) {
            best = i;
            continue;
        }
        if (b.cStencilBits != request->cStencilBits &&
            (p.cStencilBits == request->cStencilBits ||
             (p.cStencilBits > b.cStencilBits && request->cStencilBits > 0))) {
            best = i;
            continue;
        }
    }

    // Formats start at 1, so 0 is free to mean that nothing passed.
    if (!best) return 0;
    if (pfds[best].dwFlags & PFD_GENERIC_FORMAT) {
        if (!glw_state.allowSoftwareGL->integer) {
            ri.Printf(PRINT_ALL, "...no hardware acceleration found\n");
            return 0;
        }
        ri.Printf(PRINT_ALL, "...using software emulation\n");
    } else if (pfds[best].dwFlags & PFD_GENERIC_ACCELERATED) {
        ri.Printf(PRINT_ALL, "...MCD acceleration found\n");
    } else {
        ri.Printf(PRINT_ALL, "...hardware acceleration found\n");
    }
    *request = pfds[best];
    return best;
}

// ---------------------------------------------------------------- the three entry points

void GLimp_Init(void) {
    // Starts the renderer's window system side. The order matters: the window procedure and the
    // two latched settings are read while the driver is opened, the strings need the resulting
    // context, and extensions and gamma need the strings and the hardware class.
    r_lastValidRenderer = ri.Cvar_Get("r_lastValidRenderer", "(uninitialized)", CVAR_ARCHIVE);
    ri.Printf(PRINT_ALL, "Initializing OpenGL subsystem\n");
    if (!GLW_CheckOSVersion()) ri.Error(ERROR_FATAL, "GLimp_Init() - incorrect operating system\n");

    glw_state.wndproc = Sys_MainWindowProc;
    glw_state.allowSoftwareGL = ri.Cvar_Get("r_allowSoftwareGL", "0", CVAR_LATCH);
    glw_state.maskMinidriver = ri.Cvar_Get("r_maskMinidriver", "0", CVAR_LATCH);

    GLW_StartOpenGL();

    CopyGLString(glConfig.vendorText, sizeof(glConfig.vendorText), GL_VENDOR);
    CopyGLString(glConfig.rendererText, sizeof(glConfig.rendererText), GL_RENDERER);
    CopyGLString(glConfig.versionText, sizeof(glConfig.versionText), GL_VERSION);
    CopyGLString(glConfig.extensionsText, sizeof(glConfig.extensionsText), GL_EXTENSIONS);
    char renderer[1024];
    K_strncpyz(renderer, glConfig.rendererText, sizeof(renderer));
    K_strlwr(renderer);

    // A renderer text different from the stored one means new hardware or a new driver, so texture
    // filtering and detail go back to starting values, with exceptions for a few named cards. On
    // later starts with the same text the user's own choices are left alone.
    if (K_stricmp(r_lastValidRenderer->string, glConfig.rendererText)) {
        glConfig.hardwareType = GLHW_GENERIC;
        ri.Cvar_Set("r_textureMode", "GL_LINEAR_MIPMAP_NEAREST");
        if (strstr(renderer, "voodoo graphics/1 tmu/2 mb")) {
            ri.Cvar_Set("r_picmip", "2");
            ri.Cvar_Get("r_picmip", "1", CVAR_ARCHIVE | CVAR_LATCH);
        } else {
            ri.Cvar_Set("r_picmip", "1");
            if (strstr(renderer, "rage 128") || strstr(renderer, "rage128"))
                ri.Cvar_Set("r_finish", "0");
            else if (strstr(renderer, "savage3d") || strstr(renderer, "s3 savage4"))
                ri.Cvar_Set("r_texturemode", "GL_LINEAR_MIPMAP_LINEAR");
        }
    }

    // Tests run on the lower-cased text and the first match wins. The branches with empty bodies
    // recognise a name but leave hardwareType as it is, and they also stop the later tests from
    // being tried.
    if (strstr(renderer, "banshee") || strstr(renderer, "voodoo3")) {
        glConfig.hardwareType = GLHW_3DFX_2D3D;
    } else if (strstr(renderer, "voodoo graphics/1 tmu/2 mb") || strstr(renderer, "glzicd")) {
    } else if (strstr(renderer, "rage pro") || strstr(renderer, "ragepro")) {
        glConfig.hardwareType = GLHW_RAGEPRO;
    } else if (strstr(renderer, "rage 128")) {
    } else if (strstr(renderer, "permedia2")) {
        glConfig.hardwareType = GLHW_PERMEDIA2;
    } else if (strstr(renderer, "riva 128")) {
        glConfig.hardwareType = GLHW_RIVA128;
    }

    // Stored after the comparison above, which needs the old value. From the next start on, this
    // card counts as known.
    ri.Cvar_Set("r_lastValidRenderer", glConfig.rendererText);
    GLW_DetectExtensions();
    GLW_ProbeGamma();
}

void GLimp_EndFrame(void) {
    // The interval is sent when the setting has changed, not on each frame. The mark is cleared
    // even when stereo or a missing function prevents the call, so the change is not tried again.
    if (r_swapInterval->modified) {
        r_swapInterval->modified = 0;
        if (!glConfig.stereoMode && kwglSwapIntervalEXT) kwglSwapIntervalEXT(r_swapInterval->integer);
    }
    // When drawing goes straight to the front buffer there is no finished back buffer to show, so
    // the swap is skipped. As with pixel formats, GDI swaps for an installable driver and the
    // driver's own function for the others.
    if (K_stricmp(r_drawBuffer->string, "GL_FRONT") != 0) {
        if (glConfig.driverType == GLDRV_ICD) {
            SwapBuffers(glw_state.hDC);
        } else if (!kwglSwapBuffers || !kwglSwapBuffers(glw_state.hDC)) {
            R_Error(ERROR_FATAL, "GLimp_EndFrame() - SwapBuffers() failed!\n");
        }
    }
    KGL_SetLogging(r_logFile->integer);
}

void GLimp_Release(void) {
    // A null pointer means no driver is loaded, so the rest, which calls through it, is skipped.
    if (!kwglMakeCurrent) return;
    ri.Printf(PRINT_ALL, "Shutting down OpenGL subsystem\n");
    // Must come first: it depends on glConfig.hasGammaRamp and, with the 3Dfx calls, on
    // glw_state.hDC, both of which are cleared further down.
    GLW_ResetGamma();

    // The context is detached from this thread before it is deleted, and deleted before its device
    // context is released. Each handle is cleared afterwards, so a later start creates new ones.
    int ok = kwglMakeCurrent(nullptr, nullptr);
    ri.Printf(PRINT_ALL, "...wglMakeCurrent( NULL, NULL ): %s\n", ok ? "success" : "failed");
    if (glw_state.hGLRC) {
        ok = kwglDeleteContext(glw_state.hGLRC);
        ri.Printf(PRINT_ALL, "...deleting GL context: %s\n", ok ? "success" : "failed");
        glw_state.hGLRC = nullptr;
    }
    if (glw_state.hDC) {
        ok = ReleaseDC(sys_window.window, glw_state.hDC);
        ri.Printf(PRINT_ALL, "...releasing DC: %s\n", ok ? "success" : "failed");
        glw_state.hDC = nullptr;
    }
    if (sys_window.window) {
        ri.Printf(PRINT_ALL, "...destroying window\n");
        ShowWindow(sys_window.window, SW_HIDE);
        DestroyWindow(sys_window.window);
        sys_window.window = nullptr;
        // The pixel format went with the window, so the next window must have its own chosen and
        // set.
        glw_state.pixelFormatSet = 0;
    }

    KGL_CloseLogFile();
    if (glw_state.cdsFullscreen) {
        ri.Printf(PRINT_ALL, "...resetting display\n");
        GLW_RestoreDisplay();
        glw_state.cdsFullscreen = 0;
    }

    // The driver goes after the last call through its pointers. Clearing glConfig and glState last
    // leaves the next start without stale sizes, flags or strings; glw_state is not wiped, which
    // is how the class registration stays known.
    KGL_Unload();
    memset(&glConfig, 0, sizeof(glConfig));
    memset(&glState, 0, sizeof(glState));
}
