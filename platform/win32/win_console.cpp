// The system console window: the dedicated server's console, a client's log view, and the
// place where a fatal error stays shown until the user closes it.
#include "platform/win32/win_local.h"
#include "core/core.h"

#include <string.h>

// Runs one console window whose state sits in con: a read-only output box, an input line and three
// buttons. Enter adds the typed text to a waiting buffer and echoes it; the event pump later
// collects that buffer through Sys_TakeConsoleLine and turns it into a console event. Text to show
// goes the other way, through Sys_AppendConsoleText, which converts line ends, drops colour codes
// and keeps the box within its limit. A fatal error swaps the input line for an error line, and
// quitOnClose then decides whether closing ends the program.
#define COPY_ID 1
#define QUIT_ID 2
#define CLEAR_ID 3
#define ERRORBOX_ID 10
#define EDIT_ID 100
#define INPUT_ID 101

#define CONSOLE_TEXT_SIZE 512
#define CONSOLE_LINE_LIMIT 507   // characters a finished input may reach before its line feed
// Conversion can double a character (a line feed becomes two), so 16383 characters grow to at most
// 32766, which still fits the box limit and, with the closing zero, the static buffer.
#define OUTPUT_MAX_CHARS 16383
#define OUTPUT_BOX_LIMIT 0x7fff

namespace {

struct console_window_t {
    HWND window;
    HWND outputBox;
    HWND inputLine;
    HWND copyButton;
    HWND clearButton;
    HWND quitButton;
    HWND errorLine;

    HFONT font;
    HBRUSH outputBrush;
    HBRUSH errorBrush;
    WNDPROC inputLineProc;   // the edit control's own procedure

    // 0 hidden, 1 shown, 2 minimized. When the user minimizes the window, viewlog changes but this
    // value does not.
    int visLevel;
    int quitOnClose;

    char consoleText[CONSOLE_TEXT_SIZE];
    char returnedText[CONSOLE_TEXT_SIZE];
    // The whole message, so that the error line (stderr on a terminal) shows all of it.
    char errorText[4096];
    int blink;
    int outputCount;
};

console_window_t con;

// Quits through the command path, as if the user had typed it. The queued event takes over the
// zone copy, and its length of 5 counts the closing zero.
void Sys_QueueQuitLine(void) {
    char *text = Z_StringCopy("quit");
    Sys_QueEvent(0, EVT_CONSOLE, 0, 0, (int)strlen(text) + 1, text);
}

}   // namespace

HWND Sys_ConsoleWindowHandle(void) { return con.window; }

// Gives null for an unknown id and for a control that does not exist at the moment: the error line
// before the first error, the input line after it.
HWND Sys_ConsoleControl(int id) {
    switch (id) {
    case COPY_ID: return con.copyButton;
    case QUIT_ID: return con.quitButton;
    case CLEAR_ID: return con.clearButton;
    case ERRORBOX_ID: return con.errorLine;
    case EDIT_ID: return con.outputBox;
    case INPUT_ID: return con.inputLine;
    default: return nullptr;
    }
}

LRESULT Sys_ConsoleWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) SetFocus(con.inputLine);
        {
            // LOWORD tells whether the window is active, HIWORD whether it is minimized. A
            // client's viewlog follows the latter: 1 becomes 2 on minimizing, 2 becomes 1 on
            // restoring, and 0 is left alone.
            cvar_record_t *viewlog = Cvar_Find("viewlog");
            cvar_record_t *dedicated = Cvar_Find("dedicated");
            if (viewlog && dedicated && !dedicated->integer) {
                // Minimizing the log window keeps it open in the taskbar.
                if (viewlog->integer == 1 && HIWORD(wParam))
                    Cvar_ForceSet("viewlog", "2");
                else if (viewlog->integer == 2 && !HIWORD(wParam))
                    Cvar_ForceSet("viewlog", "1");
            }
        }
        break;

    case WM_CLOSE: {
        // After a fatal error nothing reads console lines any more: closing must end the
        // program, a dedicated server's too.
        cvar_record_t *dedicated = Cvar_Find("dedicated");
        if (con.quitOnClose) {
            PostQuitMessage(0);
        } else if (dedicated && dedicated->integer) {
            Sys_QueueQuitLine();
        } else {
            Sys_ShowConsole(0, 0);
            Cvar_ForceSet("viewlog", "0");
        }
        // Returning here keeps DefWindowProc from destroying the window, so a hidden log can be
        // shown again.
        return 0;
    }

    case WM_CTLCOLORSTATIC:
        // A read-only edit control asks for its colours with this message, not with
        // WM_CTLCOLOREDIT, so the output box is handled beside the error line.
        if ((HWND)lParam == con.outputBox) {
            SetBkColor((HDC)wParam, RGB(0, 0, 176));
            SetTextColor((HDC)wParam, RGB(255, 255, 0));
            return (LRESULT)con.outputBrush;
        }
        if ((HWND)lParam == con.errorLine) {
            SetBkColor((HDC)wParam, RGB(128, 128, 128));
            SetTextColor((HDC)wParam, con.blink ? RGB(255, 0, 0) : RGB(0, 0, 0));
            return (LRESULT)con.errorBrush;
        }
        break;

    case WM_COMMAND:
        if (wParam == COPY_ID) {
            SendMessageA(con.outputBox, EM_SETSEL, 0, -1);
            SendMessageA(con.outputBox, WM_COPY, 0, 0);
        } else if (wParam == QUIT_ID) {
            if (con.quitOnClose)
                PostQuitMessage(0);
            else
                Sys_QueueQuitLine();
        } else if (wParam == CLEAR_ID) {
            SendMessageA(con.outputBox, EM_SETSEL, 0, -1);
            SendMessageA(con.outputBox, EM_REPLACESEL, FALSE, (LPARAM) "");
            UpdateWindow(con.outputBox);
        }
        break;

    case WM_CREATE:
        // This message comes while CreateWindowExA is still running, so the brushes exist before
        // the controls that ask for them; con.window is not set yet.
        con.outputBrush = CreateSolidBrush(RGB(0, 0, 176));
        con.errorBrush = CreateSolidBrush(RGB(128, 128, 128));
        SetTimer(window, 1, 1000, nullptr);
        break;

    case WM_TIMER:
        if (wParam == 1) {
            // Flips once a second; the repaint asks for the colours again through
            // WM_CTLCOLORSTATIC, which makes the error text alternate between red and black.
            con.blink = !con.blink;
            if (con.errorLine) InvalidateRect(con.errorLine, nullptr, FALSE);
        }
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT Sys_InputLineProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KILLFOCUS:
        // wParam is the window that gets the focus. If that is the console window itself or the
        // error line, the focus comes back here, so typing goes on; a button or another program
        // keeps it.
        if ((HWND)wParam == con.window || (HWND)wParam == con.errorLine) {
            SetFocus(window);
            return 0;
        }
        break;

    case WM_CHAR:
        if (wParam == 13) {
            char line[1024];
            GetWindowTextA(con.inputLine, line, sizeof(line));
            // Several lines may wait for one pump: the buffer keeps at most 508 characters
            // with the final line feed, and a line that finds no room is dropped.
            int length = (int)strlen(con.consoleText);
            // With 500 characters waiting, room is 7: a line of 20 is cut to 7, its line feed
            // lands at index 507 and the zero at 508, inside the 512 bytes.
            int room = CONSOLE_LINE_LIMIT - length;
            if (room > 0) {
                int take = (int)strlen(line);
                if (take > room) take = room;
                Com_CopyBytes(con.consoleText + length, line, take);
                con.consoleText[length + take] = '\n';
                con.consoleText[length + take + 1] = 0;
            }
            SetWindowTextA(con.inputLine, "");
            Sys_AppendConsoleText(Com_FormatTemp("]%s\n", line));
            return 0;
        }
        break;
    }
    return CallWindowProcA(con.inputLineProc, window, message, wParam, lParam);
}

void Sys_OpenConsoleWindow(void) {
    const DWORD style = WS_POPUPWINDOW | WS_DLGFRAME | WS_MINIMIZEBOX;

    WNDCLASSA wc;
    Com_FillBytes(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = Sys_ConsoleWindowProc;
    wc.hInstance = sys_window.instance;
    wc.hIcon = LoadIconA(sys_window.instance, MAKEINTRESOURCE(1));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(intptr_t)COLOR_WINDOW;
    wc.lpszClassName = "VZ WinConsole";
    if (!RegisterClassA(&wc)) return;

    RECT rect = {0, 0, 540, 450};
    AdjustWindowRect(&rect, style, FALSE);
    int width = rect.right - rect.left + 1;
    int height = rect.bottom - rect.top + 1;
    int x = (GetSystemMetrics(SM_CXSCREEN) - 600) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - 450) / 2;

    con.window = CreateWindowExA(0, "VZ WinConsole", "Bromak Console", style, x, y, width, height, nullptr, nullptr,
                                 sys_window.instance, nullptr);
    if (!con.window) return;

    HDC dc = GetDC(con.window);
    // 8 points at the screen's resolution: at 96 dots per inch, 8 * 96 / 72 gives 10. The minus
    // sign asks for character height, not cell height.
    int fontHeight = -(8 * GetDeviceCaps(dc, LOGPIXELSY) / 72);
    con.font = CreateFontA(fontHeight, 0, 0, 0, FW_LIGHT, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_MODERN | FIXED_PITCH, "Courier New");
    ReleaseDC(con.window, dc);

    con.inputLine = CreateWindowExA(0, "edit", nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 6, 400, 528,
                                    20, con.window, (HMENU)INPUT_ID, sys_window.instance, nullptr);
    con.copyButton = CreateWindowExA(0, "button", "copy", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 5, 425, 72, 24,
                                     con.window, (HMENU)COPY_ID, sys_window.instance, nullptr);
    con.clearButton = CreateWindowExA(0, "button", "clear", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 82, 425, 72, 24,
                                      con.window, (HMENU)CLEAR_ID, sys_window.instance, nullptr);
    con.quitButton = CreateWindowExA(0, "button", "quit", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 462, 425, 72, 24,
                                     con.window, (HMENU)QUIT_ID, sys_window.instance, nullptr);
    con.outputBox = CreateWindowExA(0, "edit", nullptr,
                                    WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL |
                                        ES_READONLY,
                                    6, 40, 526, 354, con.window, (HMENU)EDIT_ID, sys_window.instance, nullptr);
    SendMessageA(con.outputBox, WM_SETFONT, (WPARAM)con.font, 0);
    SendMessageA(con.inputLine, WM_SETFONT, (WPARAM)con.font, 0);

    // The old procedure has to be kept: Sys_InputLineProc hands it the messages it does not handle
    // itself, ordinary typing among them.
    con.inputLineProc = (WNDPROC)SetWindowLongA(con.inputLine, GWL_WNDPROC, (LONG_PTR)Sys_InputLineProc);

    ShowWindow(con.window, SW_SHOWDEFAULT);
    UpdateWindow(con.window);
    SetForegroundWindow(con.window);
    SetFocus(con.inputLine);
    // Matches the window just shown, so asking Sys_ShowConsole for level 1 changes nothing and
    // asking for 0 hides it.
    con.visLevel = 1;
}

void Sys_CloseConsoleWindow(void) {
    if (!con.window) return;
    ShowWindow(con.window, SW_HIDE);
    ShowWindow(con.window, SW_MINIMIZE);
    // Destroys the controls too, so the brushes and the font are out of use when they are deleted,
    // and the class has no window left when it is unregistered.
    DestroyWindow(con.window);
    DeleteObject(con.outputBrush);
    DeleteObject(con.errorBrush);
    DeleteObject(con.font);
    // Opened again later (after a restart) it registers its class anew and starts empty: no
    // half-typed line, error text or output count of the window before.
    UnregisterClassA("VZ WinConsole", sys_window.instance);
    con = console_window_t();
}

// Converts into a static buffer, then inserts the result in one go. "^1Hi\n" comes out as
// "Hi\r\n", four characters; a lone caret at the end of the text stays.
void Sys_AppendConsoleText(const char *text) {
    static char buffer[OUTPUT_MAX_CHARS * 2 + 2];
    int length = (int)strlen(text);
    // Keeps the end of an overlong text: of 20000 characters the first 3617 are skipped.
    if (length > OUTPUT_MAX_CHARS) text += length - OUTPUT_MAX_CHARS;

    char *b = buffer;
    const char *msg = text;
    while (*msg) {
        if (msg[0] == '\n' && msg[1] == '\r') {
            *b++ = '\r';
            *b++ = '\n';
            msg += 2;
        } else if (msg[0] == '\r' || msg[0] == '\n') {
            *b++ = '\r';
            *b++ = '\n';
            msg++;
        } else if (msg[0] == '^' && msg[1] == '^') {
            // "^^" is no colour code: both stay.
            *b++ = '^';
            *b++ = '^';
            msg += 2;
        } else if (msg[0] == '^' && msg[1]) {
            msg += 2;
        } else {
            *b++ = *msg++;
        }
    }
    *b = 0;
    int converted = (int)(b - buffer);

    con.outputCount += converted;
    // Selecting everything makes the insertion below replace the whole contents. With 32000
    // counted and 1000 new, 33000 passes 32767, so the box ends up with the new 1000 and the count
    // restarts there.
    if (con.outputCount > OUTPUT_BOX_LIMIT) {
        SendMessageA(con.outputBox, EM_SETSEL, 0, -1);
        con.outputCount = converted;
    }
    SendMessageA(con.outputBox, EM_LINESCROLL, 0, 0xffff);
    SendMessageA(con.outputBox, EM_SCROLLCARET, 0, 0);
    SendMessageA(con.outputBox, EM_REPLACESEL, 0, (LPARAM)buffer);
}

// Returns null when nothing waits. Otherwise the result may hold several lines with their line
// feeds, and it stays intact until the next call that finds text or until the window is closed.
char *Sys_TakeConsoleLine(void) {
    if (!con.consoleText[0]) return nullptr;
    K_strncpyz(con.returnedText, con.consoleText, sizeof(con.returnedText));
    con.consoleText[0] = 0;
    return con.returnedText;
}

void Sys_ShowConsole(int level, int quitOnClose) {
    // Stored before the early return: a console already at the right level must still learn
    // whether closing it ends the program.
    con.quitOnClose = quitOnClose;
    if (level == con.visLevel) return;
    con.visLevel = level;
    if (!con.window) return;
    switch (level) {
    case 0: ShowWindow(con.window, SW_HIDE); break;
    case 1:
        ShowWindow(con.window, SW_SHOWNORMAL);
        SendMessageA(con.outputBox, EM_LINESCROLL, 0, 0xffff);
        break;
    case 2: ShowWindow(con.window, SW_MINIMIZE); break;
    default: Sys_FatalError("Invalid visLevel %d sent to Sys_ShowConsole\n", level);
    }
}

// The first error puts a static line in the strip above the output box and removes the input line.
// Nulling that handle keeps WM_ACTIVATE from giving the focus to a destroyed control.
void Sys_ShowErrorText(const char *text) {
    K_strncpyz(con.errorText, text, sizeof(con.errorText));
    if (!con.window) {
        // No window to show it in: a box still tells the user.
        MessageBoxA(nullptr, con.errorText, "Error", 0);
        return;
    }
    if (con.errorLine) {
        // A later error replaces the one shown.
        SetWindowTextA(con.errorLine, con.errorText);
    } else {
        con.errorLine = CreateWindowExA(0, "static", con.errorText, WS_CHILD | WS_VISIBLE | SS_SUNKEN, 6, 5, 526, 30,
                                        con.window, (HMENU)ERRORBOX_ID, sys_window.instance, nullptr);
        SendMessageA(con.errorLine, WM_SETFONT, (WPARAM)con.font, 0);
        DestroyWindow(con.inputLine);
        con.inputLine = nullptr;
    }
}
