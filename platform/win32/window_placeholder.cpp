// Stands in for the game window's procedure until it is built.
#include "platform/win32/win_local.h"

LRESULT Sys_MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}
