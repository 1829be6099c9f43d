/*
 * Sets up enough of the engine core for a unit test, feeds it queued events and records its
 * console output. CoreTest_Init goes first: it forgets earlier variables, commands and hunk before
 * registering the core's own. Queued events are taken first in, first out, through the platform's
 * event entry.
 */
#include "tests/support/core_harness.h"

#include <deque>
#include <stdio.h>

// The print observer is a static function without an object, so it finds the living log through
// this pointer.
static CoreTest_PrintLog *g_activeLog;

void CoreTest_Init(void) {
    Com_ClearEventRing();
    // A case finds the variables and commands of the core alone, none an earlier case made.
    Cvar_ForgetAll();
    Cmd_ForgetAll();
    Hunk_Forget();
    Com_ResetErrorState();   // errors of earlier cases would count as quick repeats
    Z_InitSmallZone();
    Cvar_RegisterBuiltins();
    Cbuf_Reset();
    Z_InitMainZone();
    Cmd_RegisterBuiltins();
    com_dedicated = Cvar_Get("dedicated", "0", CVAR_LATCH);
    Com_RegisterCommonVariables();
}

void CoreTest_InitHunk(int megs) {
    char text[16];
    snprintf(text, sizeof(text), "%i", megs);
    Cvar_ForceSet("dedicated", "1");
    com_dedicated = Cvar_Get("dedicated", "0", CVAR_LATCH);
    // The size reaches Hunk_Init through this variable, so it is set before the call.
    Cvar_ForceSet("com_hunkMegs", text);
    Hunk_Init();
}

static std::deque<sys_event_t> g_queuedEvents;

static sys_event_t CoreTest_NextEvent(void) {
    if (!g_queuedEvents.empty()) {
        sys_event_t ev = g_queuedEvents.front();
        g_queuedEvents.pop_front();
        return ev;
    }
    sys_event_t none;
    memset(&none, 0, sizeof(none));
    none.time = com_layers.platform.Sys_ElapsedMsec();
    return none;
}

void CoreTest_QueueEvent(int time, int type, int value, int value2, int payloadLength, void *payload) {
    com_layers.platform.Sys_NextEvent = CoreTest_NextEvent;
    sys_event_t ev;
    // Time 0 is replaced when the event is queued, not when it is taken.
    ev.time = time ? time : com_layers.platform.Sys_ElapsedMsec();
    ev.type = type;
    ev.value = value;
    ev.value2 = value2;
    ev.payloadLength = payloadLength;
    ev.payload = payload;
    g_queuedEvents.push_back(ev);
}

CoreTest_PrintLog::CoreTest_PrintLog() {
    g_activeLog = this;
    Com_SetPrintObserver(Observe);
}

CoreTest_PrintLog::~CoreTest_PrintLog() {
    Com_SetPrintObserver(nullptr);
    g_activeLog = nullptr;
}

void CoreTest_PrintLog::Observe(const char *text) {
    if (g_activeLog) g_activeLog->text_ += text;
}
