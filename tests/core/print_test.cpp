/*
 * Checks where console text ends up: in a caller's capture buffer that is handed to a callback in
 * pieces, or in the ordinary output that CoreTest_PrintLog sees. Collect gathers the pieces in
 * g_chunks, which outlives a test and so is cleared before they are counted.
 */
#include "tests/support/core_harness.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

static std::vector<std::string> g_chunks;
static void Collect(char *text) { g_chunks.push_back(text); }

TEST(PrintCapture, FlushesInChunksThatNeverSplitAMessage) {
    CoreTest_Init();
    static char buffer[16];
    g_chunks.clear();
    CoreTest_PrintLog log;
    Com_StartPrintCapture(buffer, sizeof(buffer), Collect);
    // Sixteen bytes hold 15 characters and a terminator: three messages fill the buffer, the
    // fourth forces a flush, and the long one flushes the remaining ten characters before it is
    // cut to 15.
    for (int i = 0; i < 5; i++) Com_ConsolePrint("%05i", i);   // 5 characters each
    Com_ConsolePrint("%s", "this message is longer than the buffer");
    Com_EndPrintCapture();
    EXPECT_EQ(log.text(), "");   // captured output goes nowhere else
    ASSERT_EQ(g_chunks.size(), 3u);
    EXPECT_EQ(g_chunks[0], "000000000100002");
    EXPECT_EQ(g_chunks[1], "0000300004");
    EXPECT_EQ(g_chunks[2], "this message is");   // cut to the buffer
    Com_ConsolePrint("after\n");
    EXPECT_EQ(log.text(), "after\n");
}

TEST(PrintCapture, IncompleteRequestsAreIgnored) {
    CoreTest_Init();
    static char buffer[16];
    CoreTest_PrintLog log;
    // Each call lacks one of buffer, size or callback; the later print reaching the log shows that
    // no capture began.
    Com_StartPrintCapture(nullptr, 16, Collect);
    Com_StartPrintCapture(buffer, 0, Collect);
    Com_StartPrintCapture(buffer, 16, nullptr);
    Com_ConsolePrint("visible\n");
    EXPECT_EQ(log.text(), "visible\n");
    Com_EndPrintCapture();   // nothing active: harmless
}

TEST(Print, LongOutputIsCutAndDeveloperPrintNeedsDeveloper) {
    CoreTest_Init();
    CoreTest_PrintLog log;
    std::string big(5000, 'p');
    Com_ConsolePrint("%s", big.c_str());
    EXPECT_EQ(log.text().size(), 4095u);
    log.clear();
    Com_DeveloperPrint("hidden %i\n", 1);
    EXPECT_EQ(log.text(), "");
    Cvar_ForceSet("developer", "1");
    Com_DeveloperPrint("shown %i\n", 2);
    EXPECT_EQ(log.text(), "shown 2\n");
}
