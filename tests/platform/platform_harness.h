// Helpers for the platform tests: a pipe in place of stdin, the console window's output
// box, and draining the event queue. Linking the harness installs the platform's entries
// in the core's table (Sys_InstallLayer) before any test runs.
#pragma once

#include "core/core.h"
#include "platform/win32/win_local.h"

#include <ostream>
#include <string>
#include <vector>

// Replaces stdin by a pipe this test writes to; close() ends the input.
class StdinPipe {
public:
    StdinPipe();
    ~StdinPipe();
    void write(const std::string &text);
    void close();

private:
    int writer_ = -1;
};

// The client's part the platform reads: its key-catcher word and its key-state resets.
extern int platformTest_keyCatchers;
extern int platformTest_keyStateClears;
void PlatformTest_InstallClient(void);

// Core start for a unit test plus the console window.
void PlatformTest_Start(bool openConsole = true);

// Types text into the console window's input line and presses Enter.
void PlatformTest_Type(const std::string &text);

// Everything the console window's output box holds.
std::string PlatformTest_Output(void);

// Takes events until the empty one; payload texts are copied and freed.
struct TakenEvent {
    int type;
    int value;
    int value2;
    int payloadLength;
    std::string text;   // the payload as text, for console lines
};
std::vector<TakenEvent> PlatformTest_Drain(void);

// Takes events until the empty one, keeping their times; payloads are freed.
struct QueuedEvent {
    int time, type, value, value2;
    bool operator==(const QueuedEvent &o) const {
        return time == o.time && type == o.type && value == o.value && value2 == o.value2;
    }
};
std::ostream &operator<<(std::ostream &out, const QueuedEvent &e);
std::vector<QueuedEvent> PlatformTest_DrainEvents(void);

// Where no display is, a game window is a record that takes messages: no SDL window.
void PlatformTest_NoDisplay(void);

// The game window as the renderer makes it: class "Bromak" with the procedure that
// win_wndproc names (Sys_InitPlatform registers it).
HWND PlatformTest_GameWindow(DWORD style, int x, int y, int width, int height);

// Counts the occurrences of part in text.
int PlatformTest_Count(const std::string &text, const std::string &part);
