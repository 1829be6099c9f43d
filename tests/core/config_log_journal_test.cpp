// Core behaviour that goes through the real file system: exec, the configuration
// file, the console log and the journal.
#include "tests/support/filesystem_harness.h"
#include "tests/support/temp_dir.h"
#include "core/core_local.h"
#include "filesystem/filesystem.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

static std::vector<std::string> g_ran;
static void Record_f(void) {
    std::string line;
    for (int i = 0; i < Cmd_ArgCount(); i++) line += std::string(i ? "|" : "") + Cmd_ArgAt(i);
    g_ran.push_back(line);
}

// Gives each test a fresh directory and a file system started on it. TempDir is a member, so it
// exists before SetUp runs and outlasts the test body. The core is initialised first, then the
// file system, and the recording command is registered last.
class FilesTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        CoreTest_Init();
        CoreTest_StartFileSystem(dir.path().c_str());
        g_ran.clear();
        Cmd_AddCommand("rec", Record_f);
    }
    std::string Game(const std::string &name) { return "basevz/" + name; }
};

TEST_F(FilesTest, ExecAddsTheExtensionWhereTheLastComponentHasNone) {
    dir.write(Game("plain.cfg"), "rec plain\n");
    dir.write(Game("dir.v2/inner.cfg"), "rec inner\n");
    dir.write(Game("keep.txt"), "rec txt\n");
    CoreTest_PrintLog log;
    // The dot in "dir.v2" belongs to the directory, so inner still gets ".cfg", while "keep.txt"
    // has an extension and is taken as it is.
    for (const char *cmd : {"exec plain", "exec dir.v2/inner", "exec keep.txt", "exec plain.cfg"}) {
        Cbuf_AddText(cmd);
        Cbuf_AddText("\n");
    }
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"rec|plain", "rec|inner", "rec|txt", "rec|plain"}));
    EXPECT_TRUE(log.contains("execing plain\n"));
    EXPECT_TRUE(log.contains("execing dir.v2/inner\n"));
    log.clear();
    Cmd_RunLine("exec missing");
    EXPECT_EQ(log.text(), "couldn't exec missing\n");
    log.clear();
    Cmd_RunLine("exec");
    EXPECT_EQ(log.text(), "exec <filename> : execute a script file\n");
}

// A name too long for a script name is refused whole: cut, it would name another file
// (here the one its first 59 characters and ".cfg" spell).
TEST_F(FilesTest, ExecAndWriteconfigRefuseNamesTheyWouldHaveToCut) {
    Com_RegisterConfigCommands();
    // 59 + 4 = 63 characters is the longest name that fits. Cut to that length, the names of 60
    // and 70 letters would find these files.
    dir.write(Game(std::string(59, 'a') + ".cfg"), "rec cut\n");
    dir.write(Game(std::string(59, 'b') + ".cfg"), "// the user's own\n");
    dir.write(Game(std::string(59, 'c') + ".cfg"), "rec fits\n");
    // The snapshot shows whether writeconfig touched anything, including the file of 59 b's that a
    // cut name would overwrite.
    TempDir::Tree before = dir.tree();
    CoreTest_PrintLog log;
    const std::string longName(70, 'a');
    Cmd_RunLine(("exec " + longName).c_str());
    Cmd_RunLine(("exec " + std::string(60, 'a')).c_str());   // 60 + ".cfg" is one too many
    Cbuf_ExecuteAll();
    EXPECT_TRUE(g_ran.empty());
    EXPECT_TRUE(log.contains("couldn't exec " + longName + "\n")) << log.text();
    EXPECT_TRUE(log.contains("couldn't exec " + std::string(60, 'a') + "\n")) << log.text();
    Cmd_RunLine(("writeconfig " + std::string(70, 'b')).c_str());
    Cmd_RunLine(("writeconfig " + std::string(60, 'b')).c_str());
    EXPECT_EQ(TempDir::Changes(before, dir.tree()), "");
    EXPECT_TRUE(log.contains("WARNING: writeconfig: name too long\n")) << log.text();
    // The longest name that fits is taken as it is.
    Cmd_RunLine(("exec " + std::string(59, 'c')).c_str());
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"rec|fits"}));
}

TEST_F(FilesTest, ExecOfAScriptLargerThanTheBufferRunsAllOfIt) {
    std::string script;
    for (int i = 0; i < 3000; i++) script += "rec line" + std::to_string(i) + "\n";   // ~38 KB
    ASSERT_GT(script.size(), 16384u * 2);
    dir.write(Game("big.cfg"), script);
    // "rec after" is already queued when the script is loaded, so it has to wait for the whole
    // script, although the script does not fit in the buffer at once.
    Cbuf_AddText("exec big\nrec after\n");
    Cbuf_ExecuteAll();
    ASSERT_EQ(g_ran.size(), 3001u);
    EXPECT_EQ(g_ran[0], "rec|line0");
    EXPECT_EQ(g_ran[2999], "rec|line2999");
    EXPECT_EQ(g_ran[3000], "rec|after");
}

// Raises the error from inside a running command, so control leaves Cbuf_ExecuteAll in the middle
// of a script.
static void DropNow_f(void) { Com_RaiseError(ERROR_DROP, "dropped on purpose"); }

TEST_F(FilesTest, ErrorInsideALargeScriptKeepsWhatWasQueuedAndLeaksNothing) {
    Cmd_AddCommand("dropnow", DropNow_f);
    std::string inner, outer;
    // Both scripts, about 21 KB and 23 KB, exceed the 16384-byte buffer. The inner one fails right
    // after "rec in5", and the outer one calls it in place of its fourth line.
    for (int i = 0; i < 2000; i++) inner += "rec in" + std::to_string(i) + (i == 5 ? "\ndropnow\n" : "\n");
    for (int i = 0; i < 2000; i++) outer += (i == 3 ? "exec inner\n" : "rec out" + std::to_string(i) + "\n");
    dir.write(Game("inner.cfg"), inner);
    dir.write(Game("outer.cfg"), outer);
    Cbuf_ExecuteAll();
    int freeBefore = Z_FreeMainZoneBytes();
    Cbuf_AddText("exec outer\nrec after\n");
    CoreTest_Result r = CoreTest_Catch([] { Cbuf_ExecuteAll(); });
    ASSERT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "dropped on purpose");
    EXPECT_EQ(Z_FreeMainZoneBytes(), freeBefore);   // the scripts' copies are freed
    ASSERT_EQ(g_ran.back(), "rec|in5");
    // Emptied so that front() below shows the first command run after the error.
    g_ran.clear();
    Cbuf_ExecuteAll();
    // The rest of the running piece of the inner script, then what was queued
    // before the scripts. (The outer script's running piece no longer fits
    // beside the inner one's and is dropped with the overflow message.)
    ASSERT_FALSE(g_ran.empty());
    EXPECT_EQ(g_ran.front(), "rec|in6");
    EXPECT_EQ(g_ran.back(), "rec|after");
    EXPECT_EQ(Cbuf_QueuedBytes(), 0);
}

TEST_F(FilesTest, LargeScriptsKeepOrderAcrossWaitsAndCutHugeLines) {
    std::string script;
    // Each wait ends the current execution, so the rest of the script has to survive about 1500
    // calls.
    for (int i = 0; i < 1500; i++) script += "rec a" + std::to_string(i) + ";wait\n";
    // 20004 characters stand before the semicolon. The line is cut to 1023, and here the rest up
    // to the line feed is dropped with it, "rec smuggled" included.
    script += "rec " + std::string(20000, 'h') + ";rec smuggled\n";   // longer than the buffer
    for (int i = 0; i < 1500; i++) script += "rec b" + std::to_string(i) + "\n";
    dir.write(Game("waits.cfg"), script);
    // 15989 + 11 = 16000 bytes, and "exec waits" with its line feed adds 11, so fewer than 400 of
    // the 16384 are left. The script has to pass through what little room there is, and "rec
    // queued" must still run last.
    std::string queued = std::string(16000 - 11, ';') + "rec queued\n";   // nearly fills the buffer
    Cbuf_AddText("exec waits\n");
    Cbuf_AddText(queued.c_str());
    CoreTest_PrintLog log;
    // One call stops at the first wait, so the loop after it goes on until no bytes are queued.
    Cbuf_ExecuteAll();
    while (Cbuf_QueuedBytes()) Cbuf_ExecuteAll();
    ASSERT_EQ(g_ran.size(), 1500u + 1 + 1500 + 1);
    EXPECT_EQ(g_ran[0], "rec|a0");
    EXPECT_EQ(g_ran[1499], "rec|a1499");
    EXPECT_EQ(g_ran[1500], "rec|" + std::string(1019, 'h'));
    EXPECT_EQ(g_ran[1501], "rec|b0");
    EXPECT_EQ(g_ran[3000], "rec|b1499");
    EXPECT_EQ(g_ran[3001], "rec|queued");
    EXPECT_TRUE(log.contains("cut to 1023"));
}

TEST_F(FilesTest, ConfigurationFileLayout) {
    Cvar_Get("older", "1", CVAR_ARCHIVE);
    Cvar_Get("notsaved", "1", 0);
    Cvar_Get("latchy", "1", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_UserSet("latchy", "2");
    Cmd_RunLine("seta newest yes");
    Com_WriteConfigFile("out.cfg");
    std::string text = dir.read(Game("out.cfg"));
    std::string expected = "// generated by Bromak, do not modify\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    size_t newest = text.find("seta newest \"yes\"\n");
    size_t latchy = text.find("seta latchy \"2\"\n");
    size_t older = text.find("seta older \"1\"\n");
    // find returns npos, the largest size_t, for a missing line, and that could satisfy the
    // comparisons below, so presence is asserted first. The order expected in the file is the
    // newest variable first.
    ASSERT_NE(newest, std::string::npos);
    ASSERT_NE(latchy, std::string::npos);
    ASSERT_NE(older, std::string::npos);
    EXPECT_LT(newest, latchy);
    EXPECT_LT(latchy, older);
    EXPECT_EQ(text.find("notsaved"), std::string::npos);
}

TEST_F(FilesTest, SavedValuesNeverBecomeCommandsWhenReadBack) {
    Cvar_Get("evil", "", CVAR_ARCHIVE);
    // Longer than the 1023-character line limit, so here the quote and the command after it lie
    // beyond the cut.
    static const std::string longValue = std::string(1500, 'q') + "\";rec smuggled";
    const char *values[] = {"a\";rec smuggled;\"", "x\nrec smuggled", "y\rrec smuggled", "semi;rec smuggled", "\"",
                            longValue.c_str()};
    for (const char *value : values) {
        Cvar_ForceSet("evil", value);
        Com_WriteConfigFile("evil.cfg");
        Cvar_ForceSet("evil", "");
        g_ran.clear();
        Cmd_RunLine("exec evil.cfg");
        Cbuf_ExecuteAll();
        EXPECT_TRUE(g_ran.empty()) << value;
        // A quote inside the value would end the quoted text in the file early and let a semicolon
        // start a new command, so none may come back.
        EXPECT_EQ(std::string(Cvar_StringValue("evil")).find('"'), std::string::npos);
    }
    Cvar_ForceSet("evil", "semi;colon");
    Com_WriteConfigFile("evil.cfg");
    Cvar_ForceSet("evil", "");
    Cmd_RunLine("exec evil.cfg");
    Cbuf_ExecuteAll();
    EXPECT_STREQ(Cvar_StringValue("evil"), "semi;colon");   // quoted, so it reads back whole
}

TEST_F(FilesTest, ConfigIsRewrittenOnlyAfterAnArchivedChange) {
    com_startupDone = 0;
    Cmd_RunLine("seta early 1");
    Com_SaveConfigIfChanged();
    EXPECT_FALSE(dir.exists(Game("vzconfig.cfg")));   // not before start-up is complete
    com_startupDone = 1;
    // "early" is archived and already set, but with the change bits cleared there is nothing new
    // to save.
    cvar_changedFlags = 0;
    Com_SaveConfigIfChanged();
    EXPECT_FALSE(dir.exists(Game("vzconfig.cfg")));
    Cmd_RunLine("seta early 2");
    Com_SaveConfigIfChanged();
    EXPECT_NE(dir.read(Game("vzconfig.cfg")).find("seta early \"2\""), std::string::npos);
    EXPECT_FALSE(cvar_changedFlags & CVAR_ARCHIVE);
    // seta of a new name, or of a variable that was not archived, is saved too.
    Cmd_RunLine("seta brandnew 5");
    Cmd_RunLine("set plain 1");
    // Also drops the bit that brandnew set, so the write is triggered by plain's new flag alone;
    // that write then covers brandnew as well.
    cvar_changedFlags = 0;
    Cmd_RunLine("seta plain 1");   // same value: only the flag changes
    Com_SaveConfigIfChanged();
    std::string saved = dir.read(Game("vzconfig.cfg"));
    EXPECT_NE(saved.find("seta brandnew \"5\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("seta plain \"1\""), std::string::npos) << saved;
    com_startupDone = 0;
}

TEST_F(FilesTest, WriteconfigCommand) {
    Com_RegisterConfigCommands();
    CoreTest_PrintLog log;
    Cmd_RunLine("writeconfig");
    EXPECT_EQ(log.text(), "Usage: writeconfig <filename>\n");
    log.clear();
    Cmd_RunLine("writeconfig mine");
    EXPECT_EQ(log.text(), "Writing mine.cfg.\n");
    EXPECT_TRUE(dir.exists(Game("mine.cfg")));

    // A file that cannot be opened: the message, and the archive bit stays
    // cleared, so the next frames do not retry until the next change.
    dir.write(Game("blocker"), "a file where a directory would be\n");
    log.clear();
    Com_WriteConfigFile("blocker/inside.cfg");
    EXPECT_TRUE(log.contains("Couldn't write blocker/inside.cfg.\n")) << log.text();
    com_startupDone = 1;
    Cmd_RunLine("seta changed 1");
    // If the bit were not set here, the check at the end that it is cleared would prove nothing.
    ASSERT_TRUE(cvar_changedFlags & CVAR_ARCHIVE);
    dir.write(Game("vzconfig.cfg/blocked"), "");   // vzconfig.cfg is a directory now
    log.clear();
    Com_SaveConfigIfChanged();
    EXPECT_TRUE(log.contains("Couldn't write vzconfig.cfg.\n")) << log.text();
    EXPECT_FALSE(cvar_changedFlags & CVAR_ARCHIVE);
    com_startupDone = 0;
}

TEST_F(FilesTest, ConsoleLogFirstLineAndUnbufferedMode) {
    Cvar_ForceSet("logfile", "2");
    Com_ConsolePrint("first message\n");
    std::string text = dir.read(Game("kconsole.log"));   // unbuffered: on disk already
    ASSERT_EQ(text.rfind("logfile opened on ", 0), 0u) << text;
    // "Www Mmm dd hh:mm:ss yyyy" and its own line feed, then the format's.
    size_t dateStart = strlen("logfile opened on ");
    size_t end = text.find('\n');
    EXPECT_EQ(end - dateStart, 24u);
    EXPECT_EQ(text.substr(end, 2), "\n\n");
    EXPECT_NE(text.find("first message\n"), std::string::npos);
    Cvar_ForceSet("logfile", "0");
    Com_ConsolePrint("not logged\n");
    Com_CloseLogAndJournal();
    EXPECT_EQ(dir.read(Game("kconsole.log")).find("not logged"), std::string::npos);
}

TEST_F(FilesTest, ConsoleLogBufferedMode) {
    Cvar_ForceSet("logfile", "1");
    Com_ConsolePrint("buffered line\n");
    // In mode 1 the text may still be in memory, so the log is closed before the file is read.
    Com_CloseLogAndJournal();
    std::string text = dir.read(Game("kconsole.log"));
    EXPECT_EQ(text.rfind("logfile opened on ", 0), 0u);
    EXPECT_NE(text.find("buffered line\n"), std::string::npos);
    // Opened again by the next print, the old file is replaced.
    Com_ConsolePrint("second file\n");
    Com_CloseLogAndJournal();
    text = dir.read(Game("kconsole.log"));
    EXPECT_EQ(text.find("buffered line"), std::string::npos);
    EXPECT_NE(text.find("second file\n"), std::string::npos);
}

TEST_F(FilesTest, JournalRecordsAndReplaysEvents) {
    Cvar_ForceSet("journal", "1");
    Com_OpenJournal();
    ASSERT_EQ(Com_JournalMode(), 1);
    // The payload comes from Z_Malloc because whoever fetches the event releases it with Z_Free.
    // The length 7 given to the queue counts the terminator: "rec hi" is 6 characters and a zero.
    char *line = (char *)Z_Malloc(8);
    strcpy(line, "rec hi");
    CoreTest_QueueEvent(1000, EVT_KEY, 65, 1, 0, nullptr);
    CoreTest_QueueEvent(1001, EVT_CONSOLE, 0, 0, 7, line);
    std::vector<std::vector<int>> recorded;
    // The third fetch finds the queue empty and gives EVT_NONE, which is written to the journal as
    // well.
    for (int i = 0; i < 3; i++) {
        sys_event_t ev = Com_FetchRealEvent();
        recorded.push_back({ev.time, ev.type, ev.value, ev.value2, ev.payloadLength});
        if (ev.type == EVT_CONSOLE) {
            EXPECT_STREQ((char *)ev.payload, "rec hi");
        }
        if (ev.payload) Z_Free(ev.payload);
    }
    EXPECT_EQ(recorded[0][1], EVT_KEY);
    EXPECT_EQ(recorded[1][1], EVT_CONSOLE);
    EXPECT_EQ(recorded[2][1], EVT_NONE);
    Com_CloseLogAndJournal();
    std::string file = dir.read(Game("journal.dat"));
    // The records start at 0, 24 and 55: the 7 payload bytes at 48 to 54 push the third one back.
    // The total is 79.
    ASSERT_EQ(file.size(), 3 * 24u + 7);
    // Six little-endian words per record, the payload right behind its record.
    const unsigned char key[24] = {0xe8, 0x03, 0, 0, 1, 0, 0, 0, 65, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(file.substr(0, 24), std::string((const char *)key, 24));
    // Five words are compared, because the value of the sixth cannot be known beforehand. The time
    // 1001 is 0x3e9, stored as e9 03.
    const unsigned char console[20] = {0xe9, 0x03, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    EXPECT_EQ(file.substr(24, 20), std::string((const char *)console, 20));   // word 6: the old reference
    EXPECT_EQ(file.substr(48, 7), std::string("rec hi\0", 7));
    EXPECT_EQ(file[55 + 4], EVT_NONE);

    // No new events are queued, so what comes back, times included, is from the file.
    Cvar_ForceSet("journal", "2");
    Com_OpenJournal();
    ASSERT_EQ(Com_JournalMode(), 2);
    for (int i = 0; i < 3; i++) {
        sys_event_t ev = Com_FetchRealEvent();
        EXPECT_EQ((std::vector<int>{ev.time, ev.type, ev.value, ev.value2, ev.payloadLength}), recorded[i]);
        if (ev.type == EVT_CONSOLE) {
            EXPECT_STREQ((char *)ev.payload, "rec hi");
        }
        if (ev.payload) Z_Free(ev.payload);
    }
}

TEST_F(FilesTest, JournalReplaysConfigurationReads) {
    dir.write(Game("journaled.cfg"), "rec from the recording\n");
    Cvar_ForceSet("journal", "1");
    Com_OpenJournal();
    Cmd_RunLine("exec journaled");
    Cbuf_ExecuteAll();
    Cmd_RunLine("exec never.cfg");   // a missing file is recorded as missing
    dir.write(Game("empty.cfg"), "");
    Cmd_RunLine("exec empty");
    Com_CloseLogAndJournal();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"rec|from|the|recording"}));
    // One record per read: the length and the contents; a missing file is -1, an
    // empty one 0, so the two replay differently.
    std::string contents = "rec from the recording\n";
    int lengths[3] = {(int)contents.size(), -1, 0};
    // The lengths are raw 4-byte ints: 23, then the 23 bytes of text, then -1 and 0, 35 bytes in
    // total. No names are stored, so the replay has to read the files in the recorded order.
    std::string expected = std::string((const char *)&lengths[0], 4) + contents +
                           std::string((const char *)&lengths[1], 4) + std::string((const char *)&lengths[2], 4);
    EXPECT_EQ(dir.read(Game("journaldata.dat")), expected);

    // The files on disk now differ from the recording, so a read that went to disk would show up
    // as other tokens.
    dir.write(Game("journaled.cfg"), "rec changed on disk\n");
    dir.write(Game("never.cfg"), "rec appeared later\n");
    g_ran.clear();
    Cvar_ForceSet("journal", "2");
    Com_OpenJournal();
    Cmd_RunLine("exec journaled");
    Cbuf_ExecuteAll();
    CoreTest_PrintLog log;
    Cmd_RunLine("exec never.cfg");
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"rec|from|the|recording"}));
    EXPECT_EQ(log.text(), "couldn't exec never.cfg\n");
    log.clear();
    Cmd_RunLine("exec empty");
    EXPECT_EQ(log.text(), "execing empty\n");
}

TEST_F(FilesTest, JournalReplayWithoutFilesRunsWithoutIt) {
    Cvar_ForceSet("journal", "2");
    CoreTest_PrintLog log;
    Com_OpenJournal();
    EXPECT_TRUE(log.contains("Replaying journaled events\n"));
    EXPECT_TRUE(log.contains("Couldn't open journal files\n"));
    EXPECT_EQ(Com_JournalMode(), 0);
    EXPECT_EQ(com_journalFile, 0);
}

// Builds one 24-byte record of six ints in host byte order. The last word, a reference when
// recording, is zero here because a replayed payload comes from the bytes that follow the record.
static std::string Record(int time, int type, int v1, int v2, int length) {
    int words[6] = {time, type, v1, v2, length, 0};
    return std::string((const char *)words, 24);
}

// The broken inputs include a record with 13 of its 24 bytes, a negative and a huge length, a
// packet of just 8 bytes, a payload on a key event, and 100 bytes promised with 5 present.
TEST_F(FilesTest, HostileJournalFilesEndInTheReadError) {
    struct {
        const char *what;
        std::string contents;
    } cases[] = {
        {"empty", ""},
        {"truncated record", Record(1, EVT_NONE, 0, 0, 0).substr(0, 13)},
        {"negative length", Record(1, EVT_CONSOLE, 0, 0, -5)},
        {"huge length", Record(1, EVT_PACKET, 0, 0, 0x7fffffff)},
        {"short packet", Record(1, EVT_PACKET, 0, 0, 8) + std::string(8, 'p')},
        {"payload on a key", Record(1, EVT_KEY, 0, 0, 4) + "abcd"},
        {"payload past the end", Record(1, EVT_CONSOLE, 0, 0, 100) + "short"},
    };
    for (auto &c : cases) {
        dir.write(Game("journal.dat"), c.contents);
        // The second journal file is present too, so that the opening succeeds and the error comes
        // from the events.
        dir.write(Game("journaldata.dat"), "");
        // Each case runs in a child process, as the error ends the program. If four fetches pass
        // without it, exit(0) gives the wrong code and the case fails.
        EXPECT_EXIT(
            {
                Cvar_ForceSet("journal", "2");
                Com_OpenJournal();
                for (int i = 0; i < 4; i++) Com_FetchRealEvent();
                exit(0);
            },
            ::testing::ExitedWithCode(1), "Error reading from journal file")
            << c.what;
    }
    // A console line replayed without its terminator still ends.
    dir.write(Game("journal.dat"), Record(5, EVT_CONSOLE, 0, 0, 6) + "rec ab");
    Cvar_ForceSet("journal", "2");
    Com_OpenJournal();
    sys_event_t ev = Com_FetchRealEvent();
    ASSERT_EQ(ev.type, EVT_CONSOLE);
    // The length 6 counts the letters but no zero byte, so this comparison relies on the reader
    // adding the terminator itself.
    EXPECT_STREQ((char *)ev.payload, "rec ab");
    Z_Free(ev.payload);
}
