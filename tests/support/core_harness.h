// Runs bits of the engine core in a unit test without the whole start-up.
//
//   CoreTest_Init();                 // small zone, variables and their commands,
//                                    // command buffer, main zone, buffer commands,
//                                    // dedicated and the common variables
//   CoreTest_InitHunk(1);            // optional: a hunk of N MiB (sets dedicated)
//
// The core runs without the layers above it: their entries in com_layers are the
// placeholders (no platform: the core's own clock, no events, fatal errors to stderr).
// A test installs the layers it needs (FS_InstallLayer, ...); the real file system over
// a temporary directory comes from tests/support/filesystem_harness.h.
//
//   CoreTest_QueueEvent(0, EVT_CONSOLE, 0, 0, 5, text);
//                                    // what the platform's event source returns next
//                                    // (time 0: now); installed on the first call
//
//   CoreTest_Result r = CoreTest_Catch([] { Z_Free(nullptr); });
//   EXPECT_TRUE(r.raised);           // a non-fatal error came back here
//   EXPECT_EQ(r.code, ERROR_DROP);
//   EXPECT_STREQ(r.message, "Z_Free: NULL pointer");
//
// CoreTest_Catch arms the error recovery point around the callable, the way the
// frame does, and restores the previous one afterwards. Fatal errors end the
// process (non-zero status): test them with EXPECT_EXIT / EXPECT_DEATH.
// Keep the callable free of objects with destructors that must run: a raised
// error jumps over them.
//
//   CoreTest_PrintLog log;           // records every console print while alive
//   ...; EXPECT_NE(log.text().find("..."), std::string::npos);
//
// The print log watches the console output (Com_SetPrintObserver), so it sees what
// Com_ConsolePrint formats, errors' banners included, but not captured output.
#pragma once

#include "core/core.h"

#include <string.h>
#include <string>

struct CoreTest_Result {
    int raised;           // 1 when an error jumped back
    int code;             // error_code of that error
    char message[4096];   // its message
};

void CoreTest_Init(void);
void CoreTest_InitHunk(int megs);
// Queues an event for com_layers.platform.Sys_NextEvent, which this installs; the
// payload (a zone block or null) goes to whoever takes the event.
void CoreTest_QueueEvent(int time, int type, int value, int value2, int payloadLength, void *payload);

template <class F>
CoreTest_Result CoreTest_Catch(F &&body) {
    static CoreTest_Result result;
    jmp_buf here;
    jmp_buf *saved = com_recoveryPoint;
    memset(&result, 0, sizeof(result));
    if (setjmp(here) == 0) {
        com_recoveryPoint = &here;
        body();
    } else {
        result.raised = 1;
        result.code = com_lastErrorCode;
        strncpy(result.message, Com_LastErrorMessage(), sizeof(result.message) - 1);
    }
    com_recoveryPoint = saved;
    return result;
}

// Collects console output for as long as it lives (one at a time).
class CoreTest_PrintLog {
public:
    CoreTest_PrintLog();
    ~CoreTest_PrintLog();
    const std::string &text() const { return text_; }   // everything printed so far
    void clear() { text_.clear(); }
    bool contains(const std::string &part) const { return text_.find(part) != std::string::npos; }

private:
    static void Observe(const char *text);
    std::string text_;
};
