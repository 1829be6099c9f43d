// The GL side of the stand-in on a private Xvfb (Mesa): the system GL library under its
// Windows name, device contexts and the pixel format of game windows, contexts made and
// handed from thread to thread, and display modes. Skipped when Xvfb is not installed.
#include "platform/winapi/threads.h"
#include "platform/winapi/wgl.h"
#include "platform/winapi/wgl_testing.h"
#include "tests/support/x_display.h"
#include "platform/winapi/winapi_testing.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The tests call GL through pointers from GetProcAddress, so these types have to repeat the
// library's signatures exactly: the compiler cannot check the casts.
typedef void (*ClearColorProc)(float, float, float, float);
typedef void (*ClearProc)(unsigned);
typedef void (*ReadPixelsProc)(int, int, int, int, unsigned, unsigned, void *);

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

class GLStandIn : public testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still
    // follows.
    void SetUp() override {
        if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(x_.Start(800, 600));
        WinApi_StopVideo();   // video is tried again on this display, also after a case without one
        WNDCLASSA wc;
        memset(&wc, 0, sizeof(wc));
        wc.lpfnWndProc = Quiet;
        wc.lpszClassName = "gl test";
        // The result is not checked, so a class name left registered by an earlier case does not
        // fail the set-up.
        RegisterClassA(&wc);
    }
    // SDL video goes with the windows of this case before its X server does.
    void TearDown() override { WinApi_StopVideo(); }
    HWND NewWindow() {
        return CreateWindowExA(0, "gl test", "gl test", WS_VISIBLE | WS_CAPTION, 0, 0, 320, 200, nullptr, nullptr,
                               nullptr, nullptr);
    }
    XDisplay x_;
};

TEST_F(GLStandIn, Opengl32IsTheSystemLibraryAndAnswersTheWglNames) {
    HMODULE gl = LoadLibraryA("opengl32");
    ASSERT_NE(gl, nullptr);
    // Letter case and the ".DLL" ending make no difference: both spellings give the one handle.
    EXPECT_EQ(LoadLibraryA("OPENGL32.DLL"), gl);
    EXPECT_NE(GetProcAddress(gl, "glClear"), nullptr);
    EXPECT_EQ((void *)GetProcAddress(gl, "wglMakeCurrent"), (void *)wglMakeCurrent);
    EXPECT_EQ((void *)GetProcAddress(gl, "wglSwapBuffers"), (void *)SwapBuffers);
    EXPECT_EQ(GetProcAddress(gl, "wglNoSuchName"), nullptr);
    EXPECT_EQ(LoadLibraryA("3dfxvgl"), nullptr);
    char dir[1024];
    EXPECT_GT(GetSystemDirectoryA(dir, sizeof(dir)), 0u);
    EXPECT_EQ(dir[0], '/');
}

TEST_F(GLStandIn, AGameWindowHasOnePixelFormatSetOnce) {
    HWND window = NewWindow();
    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    // Asking again gives the same device context, so a format set through one call's result holds
    // for the next.
    EXPECT_EQ(GetDC(window), dc);
    PIXELFORMATDESCRIPTOR pfd;
    // Without a descriptor to fill, the call still returns the highest format index. That is 1, so
    // index 2 below is out of range and gives 0.
    EXPECT_EQ(DescribePixelFormat(dc, 1, sizeof(pfd), nullptr), 1);
    ASSERT_EQ(DescribePixelFormat(dc, 1, sizeof(pfd), &pfd), 1);
    EXPECT_EQ(pfd.cColorBits, 32);
    EXPECT_EQ(pfd.cDepthBits, 24);
    EXPECT_EQ(pfd.cStencilBits, 8);
    EXPECT_EQ(pfd.dwFlags & (PFD_DOUBLEBUFFER | PFD_SUPPORT_OPENGL | PFD_DRAW_TO_WINDOW),
              (DWORD)(PFD_DOUBLEBUFFER | PFD_SUPPORT_OPENGL | PFD_DRAW_TO_WINDOW));
    EXPECT_EQ(pfd.dwFlags & PFD_GENERIC_FORMAT, 0u);
    EXPECT_EQ(DescribePixelFormat(dc, 2, sizeof(pfd), &pfd), 0);
    EXPECT_TRUE(SetPixelFormat(dc, 1, &pfd));
    // The second call fails even with the same index, and the format already set stays.
    EXPECT_FALSE(SetPixelFormat(dc, 1, &pfd));
    EXPECT_EQ(GetPixelFormat(dc), 1);

    // A window made after this one went takes a format again, whatever handle it gets.
    DestroyWindow(window);
    HWND next = NewWindow();
    HDC nextDC = GetDC(next);
    // Zero means that no format is set. If the format were remembered by handle after
    // DestroyWindow, a reused handle would show 1 here and the next SetPixelFormat would fail.
    EXPECT_EQ(GetPixelFormat(nextDC), 0);
    EXPECT_TRUE(SetPixelFormat(nextDC, 1, &pfd));
    DestroyWindow(next);

    // The desktop: 4-byte pixels of the display count as 32 bits, as the system counts them.
    HDC desktop = GetDC(GetDesktopWindow());
    EXPECT_EQ(GetDeviceCaps(desktop, BITSPIXEL), 32);
    // The desktop's size is that of the display started in SetUp, 800 by 600.
    EXPECT_EQ(GetDeviceCaps(desktop, HORZRES), 800);
    EXPECT_EQ(GetDeviceCaps(desktop, VERTRES), 600);
}

TEST_F(GLStandIn, DisplayModesAreTheDisplaysOwn) {
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 800u);
    EXPECT_EQ(mode.dmPelsHeight, 600u);
    // dmFields tells which members of the mode count. Width and height still hold the current
    // mode, so asking for it must succeed.
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    // Only the width changes, so the request is for 1600 by 600, which an 800 by 600 display does
    // not offer.
    mode.dmPelsWidth = 1600;
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
    // A null mode asks for the return to the default mode.
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
}

// Carries the work to the second thread and its results back. There is no lock: the creating
// thread touches it again only after waiting for the other to end.
struct Drawing {
    HDC dc;
    HGLRC context;
    ClearColorProc clearColor;
    ClearProc clear;
    ReadPixelsProc readPixels;
    unsigned char pixel[4];
    BOOL made;
};

// Takes the context, clears to green, reads one pixel back and lets the context go. The outcome is
// left in the structure for the creating thread to check.
DWORD WINAPI ClearOnThisThread(void *parameter) {
    auto *d = (Drawing *)parameter;
    d->made = wglMakeCurrent(d->dc, d->context);
    d->clearColor(0, 1, 0, 1);
    d->clear(0x4000);
    d->readPixels(10, 10, 1, 1, 0x1908, 0x1401, d->pixel);
    // A context can be current in one thread at a time. Without this release the creating thread
    // could not take it back.
    wglMakeCurrent(d->dc, nullptr);
    return 0;
}

TEST_F(GLStandIn, AContextMovesBetweenThreads) {
    HMODULE gl = LoadLibraryA("opengl32");
    HWND window = NewWindow();
    Drawing d;
    memset(&d, 0, sizeof(d));
    d.dc = GetDC(window);
    PIXELFORMATDESCRIPTOR pfd;
    DescribePixelFormat(d.dc, 1, sizeof(pfd), &pfd);
    ASSERT_TRUE(SetPixelFormat(d.dc, 1, &pfd));
    d.context = wglCreateContext(d.dc);
    ASSERT_NE(d.context, nullptr);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);   // made, not made current
    d.clearColor = (ClearColorProc)GetProcAddress(gl, "glClearColor");
    d.clear = (ClearProc)GetProcAddress(gl, "glClear");
    d.readPixels = (ReadPixelsProc)GetProcAddress(gl, "glReadPixels");

    ASSERT_TRUE(wglMakeCurrent(d.dc, d.context));
    EXPECT_EQ(wglGetCurrentContext(), d.context);
    EXPECT_EQ(wglGetCurrentDC(), d.dc);
    // Released here for the same reason, before the second thread asks for it.
    ASSERT_TRUE(wglMakeCurrent(d.dc, nullptr));

    HANDLE thread = CreateThread(nullptr, 0, ClearOnThisThread, &d, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_TRUE(d.made);
    EXPECT_EQ(d.pixel[0], 0);
    // Full green, 1.0, reads back as 255. The structure was zeroed before, so this value can only
    // come from the second thread's read.
    EXPECT_EQ(d.pixel[1], 255);

    ASSERT_TRUE(wglMakeCurrent(d.dc, d.context));
    // Filled with ones so that a read that does nothing cannot pass. Nothing has swapped or
    // cleared since, so the green drawn by the other thread must still be there.
    unsigned char again[4] = {1, 1, 1, 1};
    d.readPixels(10, 10, 1, 1, 0x1908, 0x1401, again);
    EXPECT_EQ(again[1], 255);
    EXPECT_TRUE(wglDeleteContext(d.context));
    // Deleting the context while it is current also leaves this thread without one.
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
}

TEST_F(GLStandIn, GameWindowsDrawWithTheSystemGLLibraryWhateverTheEnvironmentNames) {
    // SDL would load this file for its first GL window; the stand-in names the system's.
    setenv("SDL_OPENGL_LIBRARY", "/nonexistent/libnotgl.so", 1);
    HWND window = NewWindow();
    // The variable is needed only while the window is made. It is removed before any assertion can
    // end the case, so later cases do not inherit it.
    unsetenv("SDL_OPENGL_LIBRARY");
    int width = 0, height = 0, shown = 0;
    // Makes sure there is a window on the screen; the sizes are not looked at.
    ASSERT_TRUE(WinApi_GameWindowOnScreen(window, &width, &height, &shown));
    HDC dc = GetDC(window);
    PIXELFORMATDESCRIPTOR pfd;
    DescribePixelFormat(dc, 1, sizeof(pfd), &pfd);
    ASSERT_TRUE(SetPixelFormat(dc, 1, &pfd));
    HGLRC context = wglCreateContext(dc);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(wglMakeCurrent(dc, context));
    HMODULE gl = LoadLibraryA("opengl32");
    auto clearColor = (ClearColorProc)GetProcAddress(gl, "glClearColor");
    auto clear = (ClearProc)GetProcAddress(gl, "glClear");
    auto readPixels = (ReadPixelsProc)GetProcAddress(gl, "glReadPixels");
    ASSERT_TRUE(clearColor && clear && readPixels);
    // Blue, so the third byte of the pixel, zero beforehand, must become 255.
    clearColor(0, 0, 1, 1);
    clear(0x4000);
    unsigned char pixel[4] = {0, 0, 0, 0};
    readPixels(5, 5, 1, 1, 0x1908, 0x1401, pixel);
    EXPECT_EQ(pixel[2], 255);
    wglMakeCurrent(dc, nullptr);
    wglDeleteContext(context);
    DestroyWindow(window);
}

TEST_F(GLStandIn, AGivenGammaRampIsReadBackAndTheLastLoadedIsKept) {
    WORD ramp[3][256];
    // The largest entry is 255 * 200 = 51000, which still fits a WORD.
    for (int i = 0; i < 256; i++) ramp[0][i] = ramp[1][i] = ramp[2][i] = (WORD)(i * 200);
    WinApi_SetGammaRamp(&ramp[0][0]);
    HDC desktop = GetDC(GetDesktopWindow());
    WORD read[3][256];
    ASSERT_TRUE(GetDeviceGammaRamp(desktop, read));
    // Entry 100 was given as 100 * 200 = 20000; the last of the three channels is looked at.
    EXPECT_EQ(read[2][100], 20000);
    // This entry was 7 * 200 = 1400. The change tells the second ramp from the first, so reading 7
    // below proves that the later load replaced the earlier one.
    ramp[1][7] = 7;
    ASSERT_TRUE(SetDeviceGammaRamp(desktop, ramp));
    WORD last[3][256];
    ASSERT_TRUE(WinApi_LastGammaRamp(&last[0][0]));
    EXPECT_EQ(last[1][7], 7);
    WinApi_SetGammaRamp(nullptr);
}

}   // namespace
