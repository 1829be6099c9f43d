#include "platform_harness.h"
#include "tests/support/core_harness.h"
#include "platform/winapi/winapi_testing.h"

#include <stdlib.h>
#include <unistd.h>
#include <string.h>

// Every platform test runs with the platform's entries in the core's table, as the
// program installs them before its start-up.
static const int g_platformInstalled = (Sys_InstallLayer(), 1);

int platformTest_keyCatchers;
int platformTest_keyStateClears;

void PlatformTest_InstallClient(void) {
    com_layers.client.CL_KeyCatchers = [] { return platformTest_keyCatchers; };
    com_layers.client.Keys_ClearStates = [] { platformTest_keyStateClears++; };
}

StdinPipe::StdinPipe() {
    // Another stdin: what the stand-in read from the one before (its end too) is forgotten.
    WinApi_ForgetMessagesAndInput();
    int p[2];
    if (pipe(p) != 0) return;
    if (p[0] != 0) {
        dup2(p[0], 0);
        ::close(p[0]);
    }
    writer_ = p[1];
}

StdinPipe::~StdinPipe() { close(); }

void StdinPipe::write(const std::string &text) {
    if (writer_ >= 0) {
        ssize_t n = ::write(writer_, text.data(), text.size());
        (void)n;
    }
}

void StdinPipe::close() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
}

void PlatformTest_Start(bool openConsole) {
    // A case finds no console window, event, message or stdin state of the case before.
    if (sys_window.window) DestroyWindow(sys_window.window);   // the game window of the case before
    Sys_CloseConsoleWindow();
    WinApi_ForgetMessagesAndInput();   // a quit message left would end the drain below
    static bool started;
    if (started) PlatformTest_DrainEvents();   // their payloads belong to the zone about to go
    started = true;
    CoreTest_Init();
    if (openConsole) Sys_OpenConsoleWindow();
}

void PlatformTest_Type(const std::string &text) {
    HWND input = Sys_ConsoleControl(101);
    for (char c : text) SendMessageA(input, WM_CHAR, (WPARAM)(unsigned char)c, 0);
    SendMessageA(input, WM_CHAR, 13, 0);
}

std::string PlatformTest_Output(void) {
    const char *text = WinApi_WindowText(Sys_ConsoleControl(100));
    return text ? text : "";
}

std::vector<TakenEvent> PlatformTest_Drain(void) {
    std::vector<TakenEvent> out;
    for (;;) {
        sys_event_t ev = Sys_NextEvent();
        if (ev.type == EVT_NONE) break;
        TakenEvent t{ev.type, ev.value, ev.value2, ev.payloadLength, ""};
        if (ev.payload) {
            if (ev.type == EVT_CONSOLE) t.text = (const char *)ev.payload;
            Z_Free(ev.payload);
        }
        out.push_back(t);
    }
    return out;
}

int PlatformTest_Count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

std::ostream &operator<<(std::ostream &out, const QueuedEvent &e) {
    return out << "{" << e.time << ", " << e.type << ", " << e.value << ", " << e.value2 << "}";
}

std::vector<QueuedEvent> PlatformTest_DrainEvents(void) {
    std::vector<QueuedEvent> out;
    for (;;) {
        sys_event_t ev = Sys_NextEvent();
        if (ev.type == EVT_NONE) break;
        if (ev.payload) Z_Free(ev.payload);
        out.push_back({ev.time, ev.type, ev.value, ev.value2});
    }
    return out;
}

void PlatformTest_NoDisplay(void) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
}

HWND PlatformTest_GameWindow(DWORD style, int x, int y, int width, int height) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = (WNDPROC)(intptr_t)Cvar_IntegerValue("win_wndproc");
    wc.lpszClassName = "Bromak";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "Bromak", "Bromak", style, x, y, width, height, nullptr, nullptr, nullptr, nullptr);
}
