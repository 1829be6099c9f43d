// Windows, messages and the three standard controls the console window is built from.
//
// Windows are records and messages go through one queue to the window procedures. Two
// kinds of top-level window meet the outside world:
// - the system console window (class "VZ WinConsole") is the terminal:
//   - text put into a read-only multi-line edit control (its output box) goes to stdout,
//   - text of a static control (its error line) goes to stderr,
//   - lines read from stdin are typed into the focused edit control, or else its own input
//     line, as characters followed by Enter, without ever blocking; end of piped input only ends
//     input, while at a terminal each end of input (Ctrl+D) is its user closing the window,
//     as SIGHUP is, after the lines before it are typed (reading goes on, in case that only
//     hid the window);
//     one line per pump (until PeekMessage finds nothing), as a user types them, so that a
//     burst of piped lines never overruns the input buffer of the window it is typed into;
//     with no input line left (a fatal error shows) a line closes the window,
//   - SIGINT, SIGTERM and SIGHUP close the window (WM_CLOSE), or post the quit message when
//     it is hidden or gone, once the whole lines stdin held when the signal came are typed
//     (a line sent just before the signal is not lost); a second signal closes at once;
// - every other top-level window of a class that is not a standard control is a game
//   window: where a display exists an SDL window stands behind it (sdl_window.h), and the
//   SDL events waiting when the queue runs empty become its messages (sdl_messages.cpp).
// GetMessage is the only call that waits: it waits on stdin, the signals, the timers and
// the game windows' events, and when stdin is not a terminal or CI is set (nobody can
// answer) it closes the terminal window at once. SIGPIPE is ignored: output nobody reads
// must not end the program.
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_testing.h"
#include "platform/winapi/wgl.h"
#include "platform/winapi/winapi_local.h"
#include "platform/winapi/sdl_window.h"

#include <SDL.h>

#include <deque>
#include <set>
#include <string>
#include <vector>
#include <map>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

namespace {

struct Window {
    std::string className;
    WNDPROC proc = nullptr;
    HWND parent = nullptr;
    int id = 0;
    DWORD style = 0;
    bool visible = false;
    bool minimized = false;
    std::string text;
    size_t selStart = 0, selEnd = 0;
    RECT rect = {0, 0, 0, 0};   // outer rectangle; an SDL window's own position rules
    SDL_Window *sdl = nullptr;
    uint32_t sdlId = 0;
};

struct Timer {
    HWND window;
    UINT id;
    UINT period;
    DWORD due;
};

std::map<std::string, WNDPROC> g_classes;   // lower-case class name
std::set<Window *> g_windows;
std::map<uint32_t, Window *> g_sdlWindows;   // by SDL window id
std::deque<MSG> g_queue;
std::vector<Timer> g_timers;
HWND g_focus = nullptr;
HWND g_terminal = nullptr;

// stdin
bool g_stdinEnded = false;
bool g_closeAfterInput = false;   // a terminal's input ended: close once the lines read are typed
int g_linesBeforeClose = -1;      // a close signal came: lines to type before closing (-1: none)
std::string g_stdinPartial;
std::deque<std::string> g_stdinLines;   // read, not typed yet
bool g_typedThisPump = false;           // a line went in since PeekMessage last found nothing
int g_unattendedCloses = 0;

// signals
volatile sig_atomic_t g_pendingSignals = 0;
int g_signalPipe[2] = {-1, -1};
bool g_signalsInstalled = false;

Window *W(HWND h) {
    Window *w = reinterpret_cast<Window *>(h);
    return (w && g_windows.count(w)) ? w : nullptr;
}

HWND H(Window *w) { return reinterpret_cast<HWND>(w); }

std::string Lower(const char *s) {
    std::string r = s ? s : "";
    for (auto &c : r) c = (char)tolower((unsigned char)c);
    return r;
}

void WriteAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        length -= (size_t)n;
    }
}

// The window's text without carriage returns: the terminal ends lines with a line feed.
void Mirror(int fd, const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    if (fd == 1) fflush(stdout);
    WriteAll(fd, out.data(), out.size());
}

void OnSignal(int sig) {
    g_pendingSignals = g_pendingSignals + 1;
    if (g_signalPipe[1] >= 0) {
        char c = 1;
        ssize_t ignored = write(g_signalPipe[1], &c, 1);
        (void)ignored;
    }
    // Nobody has taken the first two: the program is not pumping messages, so stop it.
    if (g_pendingSignals >= 3) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

void InstallSignals(void) {
    if (g_signalsInstalled) return;
    g_signalsInstalled = true;
    if (pipe(g_signalPipe) == 0) {
        for (int &fd : g_signalPipe) {
            // With stdin, stdout or stderr closed the pipe could take their numbers.
            if (fd < 3) {
                int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
                close(fd);
                fd = moved;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Output that nobody reads any more (a closed pipe) must not end the program.
    signal(SIGPIPE, SIG_IGN);
}

MSG Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m;
    memset(&m, 0, sizeof(m));
    m.hwnd = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = timeGetTime();
    return m;
}

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    g_queue.push_back(Message(window, message, wParam, lParam));
}

bool TakesInput(const Window *w) { return w && Lower(w->className.c_str()) == "edit" && !(w->style & ES_READONLY); }

// Where a typed line goes: the focused edit control that takes input, else the terminal
// window's input line (a client's game window holds the focus, yet the terminal still
// types into the console).
HWND TypingTarget(void) {
    if (TakesInput(W(g_focus))) return g_focus;
    if (!W(g_terminal)) return nullptr;
    for (Window *w : g_windows)
        if (w->parent == g_terminal && TakesInput(w)) return H(w);
    return nullptr;
}

// The user closed the terminal window: close it when it shows, else quit.
void CloseTerminal(void) {
    Window *t = W(g_terminal);
    if (t && t->visible)
        Post(g_terminal, WM_CLOSE, 0, 0);
    else
        PostQuitMessage(0);
}

void TypeLine(const std::string &line) {
    HWND target = TypingTarget();
    if (!target) {
        // No input line any more (a fatal error shows): Enter stands for closing the window.
        if (W(g_terminal)) Post(g_terminal, WM_CLOSE, 0, 0);
        return;
    }
    for (char c : line) {
        if (c == '\r') continue;
        Post(target, WM_CHAR, (WPARAM)(unsigned char)c, 1);
    }
    Post(target, WM_CHAR, 13, 1);
}

// One read of what stdin holds, split into whole lines; false when it held nothing more.
bool ReadStdinOnce(void) {
    for (;;) {
        struct pollfd p = {0, POLLIN, 0};
        int r = poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (p.revents & POLLNVAL) {
            g_stdinEnded = true;
            return false;
        }
        char buffer[4096];
        ssize_t n = read(0, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return false;
            n = 0;
        }
        if (n == 0) {
            // A pipe or file has no more lines; at a terminal its user closed the window.
            if (isatty(0))
                g_closeAfterInput = true;
            else
                g_stdinEnded = true;
            if (!g_stdinPartial.empty()) {
                g_stdinLines.push_back(g_stdinPartial);
                g_stdinPartial.clear();
            }
            return false;
        }
        g_stdinPartial.append(buffer, (size_t)n);
        size_t start = 0, nl;
        while ((nl = g_stdinPartial.find('\n', start)) != std::string::npos) {
            g_stdinLines.push_back(g_stdinPartial.substr(start, nl - start));
            start = nl + 1;
        }
        g_stdinPartial.erase(0, start);
        // A line nobody ends is still typed, in chunks.
        if (g_stdinPartial.size() >= 4096) {
            g_stdinLines.push_back(g_stdinPartial);
            g_stdinPartial.clear();
        }
        return (size_t)n == sizeof(buffer);
    }
}

// Reads what stdin holds into whole lines; only when every line read before was typed.
void ReadStdinLines(void) {
    while (!g_stdinEnded && !g_closeAfterInput && g_stdinLines.empty())
        if (!ReadStdinOnce()) return;
}

void ReadStdin(void) {
    if (g_typedThisPump) return;
    if (g_linesBeforeClose >= 0) {
        // A close signal waits for the lines stdin held then, and reads nothing further.
        if (g_linesBeforeClose == 0 || g_stdinLines.empty()) {
            g_linesBeforeClose = -1;
            CloseTerminal();
            return;
        }
        g_linesBeforeClose--;
        std::string line = g_stdinLines.front();
        g_stdinLines.pop_front();
        g_typedThisPump = true;
        TypeLine(line);
        return;
    }
    ReadStdinLines();
    if (g_stdinLines.empty()) {
        if (g_closeAfterInput) {
            g_closeAfterInput = false;
            CloseTerminal();
        }
        return;
    }
    std::string line = g_stdinLines.front();
    g_stdinLines.pop_front();
    g_typedThisPump = true;
    TypeLine(line);
}

void TakeSignals(void) {
    if (g_signalPipe[0] >= 0) {
        char drain[64];
        while (read(g_signalPipe[0], drain, sizeof(drain)) > 0) {
        }
    }
    while (g_pendingSignals > 0) {
        g_pendingSignals = g_pendingSignals - 1;
        if (g_linesBeforeClose >= 0 || !W(g_terminal)) {
            g_linesBeforeClose = -1;
            CloseTerminal();
            continue;
        }
        while (!g_stdinEnded && ReadStdinOnce()) {
        }
        g_linesBeforeClose = (int)g_stdinLines.size();
        if (g_linesBeforeClose == 0) {
            g_linesBeforeClose = -1;
            CloseTerminal();
        }
    }
}

void FireTimers(void) {
    DWORD now = timeGetTime();
    for (auto &t : g_timers) {
        if ((int32_t)(now - t.due) >= 0) {
            Post(t.window, WM_TIMER, t.id, 0);
            t.due = now + t.period;
        }
    }
}

void PumpSdl(void) {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    SDL_PumpEvents();
    SDL_Event e;
    // One pump's worth: events arriving meanwhile wait for the next pump.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) WinApi_TranslateSdlEvent(&e);
}

void Collect(void) {
    TakeSignals();
    FireTimers();
    PumpSdl();
    ReadStdin();
}

int MsecToNextTimer(void) {
    if (g_timers.empty()) return -1;
    DWORD now = timeGetTime();
    int best = 1000000;
    for (auto &t : g_timers) {
        int d = (int32_t)(t.due - now);
        if (d < best) best = d;
    }
    return best < 0 ? 0 : best;
}

void Wait(void) {
    struct pollfd p[2];
    int n = 0;
    if (g_signalPipe[0] >= 0) p[n++] = {g_signalPipe[0], POLLIN, 0};
    if (!g_stdinEnded) p[n++] = {0, POLLIN, 0};
    int timeout = MsecToNextTimer();
    // SDL's events come through no descriptor of ours: look again soon.
    if (!g_sdlWindows.empty() && (timeout < 0 || timeout > 10)) timeout = 10;
    int r = poll(p, n, timeout);
    (void)r;
}

bool Unattended(void) {
    const char *ci = getenv("CI");
    return !isatty(0) || (ci && *ci && strcmp(ci, "0") != 0 && strcasecmp(ci, "false") != 0);
}

// ---------------------------------------------------------------- standard controls

void EditReplace(Window *w, const std::string &text) {
    size_t a = w->selStart < w->selEnd ? w->selStart : w->selEnd;
    size_t b = w->selStart < w->selEnd ? w->selEnd : w->selStart;
    if (a > w->text.size()) a = w->text.size();
    if (b > w->text.size()) b = w->text.size();
    w->text.replace(a, b - a, text);
    w->selStart = w->selEnd = a + text.size();
}

LRESULT EditProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = W(h);
    if (!w) return 0;
    switch (message) {
    case WM_SETTEXT:
        w->text = lParam ? (const char *)lParam : "";
        w->selStart = w->selEnd = 0;
        return TRUE;
    case EM_SETSEL: {
        long a = (long)(intptr_t)wParam, b = (long)lParam;
        size_t len = w->text.size();
        if (a == -1) {
            w->selStart = w->selEnd = len;   // no selection: caret stays at the end
            return TRUE;
        }
        w->selStart = (a < 0 || (size_t)a > len) ? len : (size_t)a;
        w->selEnd = (b < 0 || (size_t)b > len) ? len : (size_t)b;
        return TRUE;
    }
    case EM_REPLACESEL: {
        std::string text = lParam ? (const char *)lParam : "";
        EditReplace(w, text);
        if ((w->style & ES_READONLY) && (w->style & ES_MULTILINE)) Mirror(1, text);
        return 0;
    }
    case EM_LINESCROLL:
    case EM_SCROLLCARET: return TRUE;
    case WM_CHAR: {
        if (w->style & ES_READONLY) return 0;
        unsigned c = (unsigned)wParam & 0xff;
        if (c == 8) {
            if (w->selStart != w->selEnd) {
                EditReplace(w, "");
            } else if (w->selStart > 0 && w->selStart <= w->text.size()) {
                w->text.erase(w->selStart - 1, 1);
                w->selStart = w->selEnd = w->selStart - 1;
            }
        } else if (c >= 32 || c == 9) {
            EditReplace(w, std::string(1, (char)c));
        }
        return 0;
    }
    case WM_COPY: {
        size_t a = w->selStart < w->selEnd ? w->selStart : w->selEnd;
        size_t b = w->selStart < w->selEnd ? w->selEnd : w->selStart;
        if (b > w->text.size()) b = w->text.size();
        if (a >= b) return 0;
        std::string part = w->text.substr(a, b - a);
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, part.size() + 1);
            char *p = (char *)GlobalLock(block);
            memcpy(p, part.c_str(), part.size() + 1);
            GlobalUnlock(block);
            SetClipboardData(CF_TEXT, block);
            CloseClipboard();
        }
        return 0;
    }
    case WM_SETFONT: return 0;
    default: return DefWindowProcA(h, message, wParam, lParam);
    }
}

LRESULT StaticProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = W(h);
    if (!w) return 0;
    switch (message) {
    case WM_CREATE:
        if (!w->text.empty()) Mirror(2, w->text + "\n");
        return 0;
    case WM_SETTEXT:
        w->text = lParam ? (const char *)lParam : "";
        if (!w->text.empty()) Mirror(2, w->text + "\n");
        return TRUE;
    case WM_SETFONT: return 0;
    default: return DefWindowProcA(h, message, wParam, lParam);
    }
}

LRESULT ButtonProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETFONT) return 0;
    return DefWindowProcA(h, message, wParam, lParam);
}

void RegisterStandardClasses(void) {
    if (!g_classes.empty()) return;
    g_classes["edit"] = EditProc;
    g_classes["static"] = StaticProc;
    g_classes["button"] = ButtonProc;
}

bool IsStandardClass(const std::string &lower) { return lower == "edit" || lower == "static" || lower == "button"; }

const char *const TERMINAL_CLASS = "vz winconsole";

// A hidden SDL window behind a game window, where a display exists; none otherwise.
void CreateSdlWindow(Window *w, LPCSTR title, DWORD exStyle, int x, int y, int width, int height) {
    if (!WinApi_StartVideo()) return;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if ((w->style & WS_POPUP) && (w->style & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
    if (exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    int sx = x == CW_USEDEFAULT ? (int)SDL_WINDOWPOS_UNDEFINED : x;
    int sy = y == CW_USEDEFAULT ? (int)SDL_WINDOWPOS_UNDEFINED : y;
    int held = WinApi_HoldWindowGLLibrary();
    if (held < 0) return;
    w->sdl = SDL_CreateWindow(title ? title : "", sx, sy, width > 0 ? width : 1, height > 0 ? height : 1, flags);
    WinApi_ReleaseWindowGLLibrary(held);
    if (!w->sdl) {
        fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        return;
    }
    w->sdlId = SDL_GetWindowID(w->sdl);
    g_sdlWindows[w->sdlId] = w;
}

// A window the program moves hears of it at once, as from the system (SDL reports only moves
// made by others).
void Moved(Window *w, HWND h, const RECT &before, int x, int y, int width, int height) {
    w->rect = {x, y, x + width, y + height};
    if ((before.left != x || before.top != y) && !(w->style & WS_CHILD)) w->proc(h, WM_MOVE, 0, MAKELONG(x, y));
}

}   // namespace

void WinApi_DestroyGameWindows(void) {
    std::vector<HWND> shown;
    for (auto &entry : g_sdlWindows) shown.push_back(H(entry.second));
    for (HWND h : shown) DestroyWindow(h);
}

void WinApi_PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Post(window, message, wParam, lParam);
}

SDL_Window *WinApi_SdlWindow(HWND window) {
    Window *w = W(window);
    return w ? w->sdl : nullptr;
}

HWND WinApi_WindowFromSdl(uint32_t id) {
    auto it = g_sdlWindows.find(id);
    return it == g_sdlWindows.end() ? nullptr : H(it->second);
}

// ---------------------------------------------------------------- classes and windows

unsigned short RegisterClassA(const WNDCLASSA *wc) {
    RegisterStandardClasses();
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
    std::string name = Lower(wc->lpszClassName);
    if (g_classes.count(name)) return 0;
    g_classes[name] = wc->lpfnWndProc;
    return (unsigned short)g_classes.size();
}

// A class goes once no window of it is left; the standard controls stay.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    std::string name = Lower(className);
    if (IsStandardClass(name) || !g_classes.count(name)) return FALSE;
    for (Window *w : g_windows)
        if (Lower(w->className.c_str()) == name) return FALSE;
    g_classes.erase(name);
    return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void *param) {
    RegisterStandardClasses();
    std::string lower = Lower(className);
    auto it = g_classes.find(lower);
    if (it == g_classes.end()) return nullptr;
    if ((style & WS_CHILD) && !W(parent)) return nullptr;
    Window *w = new Window;
    w->className = className;
    w->proc = it->second;
    w->parent = (style & WS_CHILD) ? parent : nullptr;
    w->id = (style & WS_CHILD) ? (int)(intptr_t)menu : 0;
    w->style = style;
    w->text = windowName ? windowName : "";
    w->rect = {x, y, x + width, y + height};
    g_windows.insert(w);
    HWND h = H(w);
    bool topLevel = !(style & WS_CHILD);
    if (topLevel && lower == TERMINAL_CLASS && !W(g_terminal)) {
        g_terminal = h;
        InstallSignals();
    } else if (topLevel && !IsStandardClass(lower)) {
        CreateSdlWindow(w, windowName, exStyle, x, y, width, height);
    }
    if (w->proc(h, WM_CREATE, 0, (LPARAM)param) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    // Shown once made, as the system does with WS_VISIBLE.
    if (W(h) && (style & WS_VISIBLE)) ShowWindow(h, SW_SHOW);
    return h;
}

BOOL DestroyWindow(HWND window) {
    Window *w = W(window);
    if (!w) return FALSE;
    w->proc(window, WM_DESTROY, 0, 0);
    std::vector<Window *> children;
    for (Window *c : g_windows)
        if (c->parent == window) children.push_back(c);
    for (Window *c : children) DestroyWindow(H(c));
    if (!W(window)) return TRUE;
    for (size_t i = 0; i < g_timers.size();) {
        if (g_timers[i].window == window)
            g_timers.erase(g_timers.begin() + (long)i);
        else
            i++;
    }
    if (g_focus == window) g_focus = nullptr;
    if (g_terminal == window) g_terminal = nullptr;
    WinApi_WindowDestroyed(window);
    // Messages still queued for it must not reach a later window at the same address.
    for (auto m = g_queue.begin(); m != g_queue.end();) {
        if (m->hwnd == window)
            m = g_queue.erase(m);
        else
            ++m;
    }
    if (w->sdl) {
        g_sdlWindows.erase(w->sdlId);
        SDL_DestroyWindow(w->sdl);
    }
    g_windows.erase(w);
    delete w;
    return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
    Window *w = W(window);
    if (!w) return FALSE;
    BOOL was = IsWindowVisible(window);
    w->style = command == SW_HIDE ? (w->style & ~WS_VISIBLE) : (w->style | WS_VISIBLE);
    switch (command) {
    case SW_HIDE:
        w->visible = false;
        if (w->sdl) SDL_HideWindow(w->sdl);
        break;
    case SW_MINIMIZE:
        w->visible = true;
        w->minimized = true;
        if (w->sdl) {
            SDL_ShowWindow(w->sdl);
            SDL_MinimizeWindow(w->sdl);
        }
        break;
    default:
        w->visible = true;
        w->minimized = false;
        if (w->sdl) {
            SDL_ShowWindow(w->sdl);
            if (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w->sdl);
        }
        break;
    }
    return was;
}

BOOL UpdateWindow(HWND window) { return W(window) != nullptr; }

BOOL SetForegroundWindow(HWND window) {
    Window *w = W(window);
    if (!w) return FALSE;
    if (w->sdl && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_SHOWN)) {
        SDL_RaiseWindow(w->sdl);
        SDL_SetWindowInputFocus(w->sdl);
    }
    return TRUE;
}

BOOL IsWindow(HWND window) { return W(window) != nullptr; }

BOOL IsIconic(HWND window) {
    Window *w = W(window);
    if (!w) return FALSE;
    if (w->sdl) return (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MINIMIZED) != 0;
    return w->minimized;
}

BOOL IsWindowVisible(HWND window) {
    Window *w = W(window);
    if (!w) return FALSE;
    if (w->sdl) return (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_SHOWN) != 0;
    return w->visible;
}

HWND GetFocus(void) { return W(g_focus) ? g_focus : nullptr; }

HWND SetFocus(HWND window) {
    HWND old = GetFocus();
    if (window && !W(window)) return nullptr;
    Window *w = W(window);
    if (w && w->sdl && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_SHOWN)) SDL_SetWindowInputFocus(w->sdl);
    if (old == window) return old;
    g_focus = window;
    if (old) SendMessageA(old, WM_KILLFOCUS, (WPARAM)window, 0);
    if (window && g_focus == window) SendMessageA(window, WM_SETFOCUS, (WPARAM)old, 0);
    return old;
}

BOOL GetWindowRect(HWND window, RECT *rect) {
    Window *w = W(window);
    if (!w || !rect) return FALSE;
    if (w->sdl) {
        int x, y, width, height;
        SDL_GetWindowPosition(w->sdl, &x, &y);
        SDL_GetWindowSize(w->sdl, &width, &height);
        *rect = {x, y, x + width, y + height};
        return TRUE;
    }
    *rect = w->rect;
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT *rect) {
    RECT outer;
    if (!rect || !GetWindowRect(window, &outer)) return FALSE;
    *rect = {0, 0, outer.right - outer.left, outer.bottom - outer.top};
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    Window *w = W(window);
    if (!w) return FALSE;
    RECT r;
    GetWindowRect(window, &r);
    if (flags & SWP_NOMOVE) {
        x = r.left;
        y = r.top;
    }
    if (flags & SWP_NOSIZE) {
        width = r.right - r.left;
        height = r.bottom - r.top;
    }
    if (w->sdl) {
        if (!(flags & SWP_NOSIZE)) SDL_SetWindowSize(w->sdl, width > 0 ? width : 1, height > 0 ? height : 1);
        if (!(flags & SWP_NOMOVE)) SDL_SetWindowPosition(w->sdl, x, y);
        if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST))
            SDL_SetWindowAlwaysOnTop(w->sdl, insertAfter == HWND_TOPMOST ? SDL_TRUE : SDL_FALSE);
        SDL_GetWindowPosition(w->sdl, &x, &y);
        SDL_GetWindowSize(w->sdl, &width, &height);
    }
    Moved(w, window, r, x, y, width, height);
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

UINT RegisterWindowMessageA(LPCSTR name) {
    // Names map to numbers the system never sends itself; the same name, the same number.
    static std::map<std::string, UINT> numbers;
    if (!name || !*name) return 0;
    auto it = numbers.find(Lower(name));
    if (it != numbers.end()) return it->second;
    UINT n = 0xC000 + (UINT)numbers.size();
    numbers[Lower(name)] = n;
    return n;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = W(window);
    if (!w) return 0;
    return w->proc(window, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window && !W(window)) return FALSE;
    Post(window, message, wParam, lParam);
    return TRUE;
}

void PostQuitMessage(int code) { Post(nullptr, WM_QUIT, (WPARAM)code, 0); }

BOOL PeekMessageA(MSG *msg, HWND window, UINT first, UINT last, UINT remove) {
    if (g_queue.empty()) Collect();
    if (g_queue.empty()) {
        // The pump is over: the next one may type the next line.
        g_typedThisPump = false;
        return FALSE;
    }
    *msg = g_queue.front();
    if (remove & PM_REMOVE) g_queue.pop_front();
    return TRUE;
}

BOOL GetMessageA(MSG *msg, HWND window, UINT first, UINT last) {
    for (;;) {
        if (g_queue.empty()) {
            // Everything typed before is handled: the next line may come.
            g_typedThisPump = false;
            Collect();
        }
        if (!g_queue.empty()) {
            *msg = g_queue.front();
            g_queue.pop_front();
            return msg->message != WM_QUIT;
        }
        if (Unattended()) {
            // Nobody can close the window: close it now, and quit if that did not.
            if (g_unattendedCloses++ == 0 && W(g_terminal))
                Post(g_terminal, WM_CLOSE, 0, 0);
            else
                PostQuitMessage(1);
            continue;
        }
        Wait();
    }
}

LRESULT DispatchMessageA(const MSG *msg) {
    if (!msg || !W(msg->hwnd)) return 0;
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = W(window);
    if (!w) return 0;
    switch (message) {
    case WM_SETTEXT: w->text = lParam ? (const char *)lParam : ""; return TRUE;
    case WM_GETTEXT: {
        int size = (int)wParam;
        char *out = (char *)lParam;
        if (!out || size <= 0) return 0;
        int n = (int)w->text.size();
        if (n > size - 1) n = size - 1;
        memcpy(out, w->text.data(), (size_t)n);
        out[n] = 0;
        return n;
    }
    case WM_GETTEXTLENGTH: return (LRESULT)w->text.size();
    case WM_CLOSE: DestroyWindow(window); return 0;
    default: return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value) {
    Window *w = W(window);
    if (!w) return 0;
    if (index == GWL_WNDPROC) {
        LONG_PTR old = (LONG_PTR)w->proc;
        w->proc = (WNDPROC)value;
        return old;
    }
    if (index == GWL_STYLE) {
        LONG_PTR old = (LONG_PTR)w->style;
        w->style = (DWORD)value;
        return old;
    }
    return 0;
}

LONG_PTR GetWindowLongA(HWND window, int index) {
    Window *w = W(window);
    if (!w) return 0;
    if (index == GWL_WNDPROC) return (LONG_PTR)w->proc;
    if (index == GWL_STYLE) return (LONG_PTR)w->style;
    return 0;
}

int GetWindowTextA(HWND window, char *buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return (int)SendMessageA(window, WM_GETTEXT, (WPARAM)size, (LPARAM)buffer);
}

BOOL SetWindowTextA(HWND window, LPCSTR text) { return (BOOL)SendMessageA(window, WM_SETTEXT, 0, (LPARAM)text); }

UINT SetTimer(HWND window, UINT id, UINT msec, void *callback) {
    if (!W(window)) return 0;
    KillTimer(window, id);
    g_timers.push_back({window, id, msec ? msec : 1, timeGetTime() + (msec ? msec : 1)});
    return id;
}

BOOL KillTimer(HWND window, UINT id) {
    for (size_t i = 0; i < g_timers.size(); i++) {
        if (g_timers[i].window == window && g_timers[i].id == id) {
            g_timers.erase(g_timers.begin() + (long)i);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase) { return TRUE; }

BOOL AdjustWindowRect(RECT *rect, DWORD style, BOOL menu) { return rect != nullptr; }

// The display's size where SDL video runs; a 1024 x 768 screen without one.
int GetSystemMetrics(int index) {
    SDL_DisplayMode mode;
    bool display = SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0;
    if (index == SM_CXSCREEN) return display ? mode.w : 1024;
    if (index == SM_CYSCREEN) return display ? mode.h : 768;
    return 0;
}

namespace {
char g_tokens[8];   // distinct addresses standing for drawing objects and resources
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) { return (HICON)&g_tokens[0]; }
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) { return (HCURSOR)&g_tokens[1]; }
// GetDC, ReleaseDC and GetDeviceCaps: wgl.cpp (a device context names its window).
HFONT CreateFontA(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCSTR) {
    return (HFONT)&g_tokens[3];
}
HBRUSH CreateSolidBrush(COLORREF colour) { return (HBRUSH)&g_tokens[4]; }
BOOL DeleteObject(HGDIOBJ object) { return object != nullptr; }
COLORREF SetBkColor(HDC dc, COLORREF colour) { return 0; }
COLORREF SetTextColor(HDC dc, COLORREF colour) { return 0; }
HBRUSH GetSysColorBrush(int index) { return (HBRUSH)&g_tokens[5]; }

void WinApi_PostMessageFirst(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    g_queue.push_front(Message(window, message, wParam, lParam));
}

void WinApi_ForgetMessagesAndInput(void) {
    g_queue.clear();
    g_stdinEnded = false;
    g_closeAfterInput = false;
    g_linesBeforeClose = -1;
    g_stdinPartial.clear();
    g_stdinLines.clear();
    g_typedThisPump = false;
    g_unattendedCloses = 0;
    g_pendingSignals = 0;
    if (g_signalPipe[0] >= 0) {
        char drain[64];
        while (read(g_signalPipe[0], drain, sizeof(drain)) > 0) {
        }
    }
}

const char *WinApi_WindowText(HWND window) {
    Window *w = W(window);
    return w ? w->text.c_str() : nullptr;
}
