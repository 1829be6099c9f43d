/*
 * Checks what each kind of error does to the flow of control, the console output and
 * com_errorMessage. Errors that return control are raised inside CoreTest_Catch, which gives them
 * a place to resume and reports code and message. Those that end the process run in a child under
 * EXPECT_EXIT, which matches the exit code and the text on stderr. The handler remembers recent
 * errors between calls, so cases about timing first wait until earlier ones no longer count.
 */
#include "tests/support/core_harness.h"
#include "core/core_local.h"

#include <gtest/gtest.h>
#include <string>

class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override { CoreTest_Init(); }
};

TEST_F(ErrorTest, DropPrintsTheBannerStoresTheMessageAndResumes) {
    CoreTest_PrintLog log;
    static int after;
    after = 0;
    CoreTest_Result r = CoreTest_Catch([] {
        Com_RaiseError(ERROR_DROP, "map %s is broken", "q3dm1");
        after = 1;   // never reached
    });
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "map q3dm1 is broken");
    EXPECT_TRUE(log.contains("********************\nERROR: map q3dm1 is broken\n********************\n"));
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "map q3dm1 is broken");
    // The mark must be cleared on the way out, or the next error would be taken for a recursive
    // one.
    EXPECT_FALSE(Com_ErrorInProgress());
}

TEST_F(ErrorTest, DisconnectKeepsTheStoredMessageAndServerDisconnectHasNoBanner) {
    CoreTest_Catch([] { Com_RaiseError(ERROR_DROP, "first"); });
    CoreTest_PrintLog log;
    CoreTest_Result r = CoreTest_Catch([] { Com_RaiseError(ERROR_DISCONNECT, "second"); });
    EXPECT_EQ(r.code, ERROR_DISCONNECT);
    EXPECT_TRUE(log.contains("ERROR: second"));
    // A disconnect prints its banner but leaves the stored text alone; a server disconnect, below,
    // does the reverse.
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "first");
    log.clear();
    r = CoreTest_Catch([] { Com_RaiseError(ERROR_SERVER_DISCONNECT, "third"); });
    EXPECT_EQ(r.code, ERROR_SERVER_DISCONNECT);
    EXPECT_EQ(log.text(), "");
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "third");
}

TEST_F(ErrorTest, LongMessageIsCut) {
    std::string text(6000, 'm');
    static const char *p;
    p = text.c_str();
    CoreTest_Result r = CoreTest_Catch([] { Com_RaiseError(ERROR_DROP, "%s", p); });
    // The message buffer holds 4095 characters and the terminator.
    EXPECT_EQ(strlen(r.message), 4095u);
}

TEST_F(ErrorTest, FifthQuickErrorIsFatal) {
    // The whole burst runs in the child, so forking costs no time between errors.
    // A loaded machine may still stall between two errors; such a burst is not
    // quick, so its fifth error returns, and the burst is tried again after a
    // pause that ends it. A fatal fourth error would exit with "quick 4".
    EXPECT_EXIT(
        {
            for (int attempt = 0; attempt < 50; attempt++) {
                // Waits out the 100 ms window, so that errors raised before the fork or in the
                // last attempt do not count towards this burst.
                int start = com_layers.platform.Sys_ElapsedMsec();
                while (com_layers.platform.Sys_ElapsedMsec() - start < 101) {
                }
                for (int i = 1; i <= 5; i++) {
                    static int n;
                    n = i;
                    CoreTest_Result r = CoreTest_Catch([] { Com_RaiseError(ERROR_DROP, "quick %i", n); });
                    // A separate exit code, so that a wrong error code is not mistaken for the
                    // expected fatal exit.
                    if (r.code != ERROR_DROP) exit(2);
                }
            }
            exit(0);
        },
        ::testing::ExitedWithCode(1), "quick 5");
}

TEST_F(ErrorTest, ErrorsFurtherApartStartNoBurst) {
    // Spread over more than 100 ms, five errors stay drop errors.
    for (int i = 0; i < 6; i++) {
        // Waits before the first error too, as an earlier case may have raised one just now.
        int start = com_layers.platform.Sys_ElapsedMsec();
        while (com_layers.platform.Sys_ElapsedMsec() - start < 101) {
        }
        CoreTest_Result r = CoreTest_Catch([] { Com_RaiseError(ERROR_DROP, "slow"); });
        ASSERT_EQ(r.code, ERROR_DROP) << i;
    }
}

TEST_F(ErrorTest, FatalEndsTheProcessWithFailure) {
    EXPECT_EXIT(Com_RaiseError(ERROR_FATAL, "the end %i", 7), ::testing::ExitedWithCode(1), "the end 7");
    // com_buildScript turns a drop into a fatal error even with a catch armed; exit(0) is reached
    // only if the error returned.
    EXPECT_EXIT(
        {
            Cvar_ForceSet("com_buildScript", "1");
            CoreTest_Catch([] { Com_RaiseError(ERROR_DROP, "drop made fatal"); });
            exit(0);
        },
        ::testing::ExitedWithCode(1), "drop made fatal");
    // With nothing armed a drop error has nowhere to go.
    EXPECT_EXIT(Com_RaiseError(ERROR_DROP, "unarmed"), ::testing::ExitedWithCode(1), "unarmed");
}

TEST_F(ErrorTest, QuitAfterAFatalErrorDoesNotReportSuccess) {
    // The empty pattern accepts any output, so only the exit code is judged.
    EXPECT_EXIT(Com_QuitCommand(), ::testing::ExitedWithCode(0), "");
    // The platform's fatal error display ends in the quit command with the error
    // still marked as in progress.
    EXPECT_EXIT(
        {
            Com_SetErrorInProgress();
            Com_QuitCommand();
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "");
}

// Runs as a reset hook, while the first error is still being handled, so its own error is the
// nested one.
static void RaisingHook(void) { Com_RaiseError(ERROR_DROP, "raised while handling"); }

TEST_F(ErrorTest, ErrorWhileHandlingOneIsFatal) {
    // The hook is added in the child, so it is gone with that process. The final message must name
    // the first error, not the one the hook raised.
    EXPECT_EXIT(
        {
            Com_AddErrorResetHook(RaisingHook);
            CoreTest_Catch([] { Com_RaiseError(ERROR_DROP, "original problem"); });
            exit(0);
        },
        ::testing::ExitedWithCode(1), "recursive error after: original problem");
}

static int g_hookCalls;
static void CountingHook(void) { g_hookCalls++; }

TEST_F(ErrorTest, ResetHooksRunOnceForEachNonFatalError) {
    g_hookCalls = 0;
    Com_AddErrorResetHook(CountingHook);
    Com_AddErrorResetHook(CountingHook);   // added once
    CoreTest_Catch([] { Com_RaiseError(ERROR_DROP, "a"); });
    CoreTest_Catch([] { Com_RaiseError(ERROR_SERVER_DISCONNECT, "b"); });
    // One call for each of the two errors; had the second registration counted, this would be 4.
    EXPECT_EQ(g_hookCalls, 2);
}

static std::string g_flushed;
static void FlushToString(char *text) { g_flushed += text; }

TEST_F(ErrorTest, ErrorDuringCaptureEndsTheCapture) {
    // Must outlive the capture, which goes on writing here after Com_StartPrintCapture returns.
    static char buffer[64];
    g_flushed.clear();
    CoreTest_PrintLog log;
    CoreTest_Catch([] {
        Com_StartPrintCapture(buffer, sizeof(buffer), FlushToString);
        Com_ConsolePrint("captured\n");
        Com_RaiseError(ERROR_DROP, "during rcon");
    });
    Com_ConsolePrint("after the error\n");
    EXPECT_TRUE(log.contains("ERROR: during rcon"));
    EXPECT_TRUE(log.contains("after the error\n"));
    // Text printed after the error must not reach the old flush function, whose receiver no longer
    // expects any.
    EXPECT_EQ(g_flushed.find("after"), std::string::npos);
    // Ending a capture that the error has already ended must do nothing.
    Com_EndPrintCapture();   // nothing left to flush
    EXPECT_EQ(g_flushed.find("after"), std::string::npos);
}

// Uses no fixture, so CoreTest_Init is not called here. The error is raised with nothing armed, so
// the drop ends the process, and its own text must still come out.
TEST(ErrorEarly, AnErrorBeforeAnythingExistsStillReportsItsOwnMessage) {
    EXPECT_EXIT(Com_RaiseError(ERROR_DROP, "too early %s", "for variables"), ::testing::ExitedWithCode(1),
                "too early for variables");
}
