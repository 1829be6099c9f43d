// The console: the text ring with word wrap and colours, notify times, scrolling and
// moving, condump, toggling, and the drawing of the dropped console and notify lines.
#include "client/client_local.h"
#include "tests/client/client_harness.h"
#include "tests/client/recording_renderer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

// The characters of a ring line without trailing blanks.
std::string LineText(int line) {
    std::string s;
    // A cell holds the character in its low byte and the colour above it. Line numbers keep
    // counting up, so they are taken modulo totalLines to find the row in the ring.
    for (int x = 0; x < con.lineWidth; x++) s += (char)(con.text[(line % con.totalLines) * con.lineWidth + x] & 0xff);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Shifts the character out and keeps three bits of colour: a cell of 0x0141 is an 'A' in colour 1.
int CellColor(int line, int x) { return (con.text[(line % con.totalLines) * con.lineWidth + x] >> 8) & 7; }

// Starts the client in a new directory and then its renderer media, so that both the text and the
// drawing tests can use it. The aliases of this class just group the tests by name. The expected
// texts count on lines of 78 characters.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientTest_Start(dir.path(), 0);
        CL_StartRendererMedia();
    }
    TempDir dir;
};

using ConsoleTextTest = ConsoleTest;

TEST_F(ConsoleTextTest, AWordThatWouldRunOverTheLineEndStartsTheNextLine) {
    // Start-up printing may have left a line half filled. The line feed makes con.current a fresh
    // line, so the columns below count from 0.
    Console_Print("\n");
    int first = con.current;
    Console_Print((std::string(72, 'x') + " bbbbbbbbbb").c_str());   // 10 letters at column 73
    // The blank after the x's is stored as well, but LineText trims it.
    EXPECT_EQ(LineText(first), std::string(72, 'x'));
    EXPECT_EQ(LineText(first + 1), "bbbbbbbbbb");

    // a word that reaches the line's last column wraps too; one letter less stays
    Console_Print("\n");
    int second = con.current;
    Console_Print((std::string(71, 'x') + " bbbbbb").c_str());   // 6 letters at column 72 reach 78
    EXPECT_EQ(LineText(second), std::string(71, 'x'));
    EXPECT_EQ(LineText(second + 1), "bbbbbb");
    // The six letters moved down as a whole, so the next character goes to column 6 of the new
    // line.
    EXPECT_EQ(con.x, 6);

    Console_Print("\n");
    int third = con.current;
    Console_Print((std::string(71, 'x') + " bbbbb").c_str());   // 5 letters end one short of it
    EXPECT_EQ(LineText(third), std::string(71, 'x') + " bbbbb");
    EXPECT_EQ(con.current, third);
    // 71 x's, a blank and 5 letters make 77, one short of the 78 that would have wrapped the word.
    EXPECT_EQ(con.x, 77);
}

TEST_F(ConsoleTextTest, AWordLongerThanALineFillsWholeLines) {
    Console_Print("\n");
    int first = con.current;
    // 100 letters fill one line of 78 and leave 22 for the next.
    Console_Print((std::string(100, 'w') + "\n").c_str());
    EXPECT_EQ(LineText(first), std::string(78, 'w'));
    EXPECT_EQ(LineText(first + 1), std::string(22, 'w'));

    // a word printed in two texts is one word: its second half does not wrap on its own
    Console_Print("\n");
    int second = con.current;
    // "ab" is placed at column 71 before the rest of the word is known. "cdefg" continues it and
    // ends exactly at column 77, the last one; measured as a word of its own it would have
    // wrapped.
    Console_Print((std::string(70, 'x') + " ab").c_str());
    Console_Print("cdefg\n");
    EXPECT_EQ(LineText(second), std::string(70, 'x') + " abcdefg");
}

TEST_F(ConsoleTextTest, AWordAsLongAsALineIsSplitAtTheLineEnd) {
    Console_Print("\n");
    int first = con.current;
    Console_Print((std::string(78, 'w') + "\n").c_str());
    EXPECT_EQ(LineText(first), std::string(78, 'w'));
    EXPECT_EQ(LineText(first + 1), "");
    // Filling the last column already moves to a new line, and the line feed then moves on once
    // more, which leaves the empty line checked above.
    EXPECT_EQ(con.current, first + 2);   // the full line, then the line feed
}

TEST_F(ConsoleTextTest, ColourCodesColourTheTextAndAreNotStored) {
    Console_Print("\n");
    int line = con.current;
    // The caret at the end has no digit after it, so it is stored as text. The codes take no
    // cells: "red" is in cells 0 to 2 and " white^" in cells 3 to 9.
    Console_Print("^1red^7 white^");
    EXPECT_EQ(LineText(line), "red white^");
    for (int x = 0; x < 3; x++) EXPECT_EQ(CellColor(line, x), 1) << x;
    for (int x = 3; x < 10; x++) EXPECT_EQ(CellColor(line, x), 7) << x;
    Console_Print("\n");
    Console_Print("^9nine");   // colour 9 & 7
    EXPECT_EQ(CellColor(con.current, 0), 1);
}

TEST_F(ConsoleTextTest, LinesKeepTheirNotifyTimesUnlessSkipped) {
    cls.realTime = 5000;
    Console_Print("shown\n");
    // Times are kept for four lines in a ring indexed by line number. The line feed has already
    // moved con.current on, hence the minus one.
    EXPECT_EQ(con.times[(con.current - 1) % 4], 5000);
    cls.realTime = 6000;
    Console_Print("[skipnotify]hidden\n");
    EXPECT_EQ(LineText(con.current - 1), "hidden");
    // A time of 0 keeps the line out of the notify lines, although its text is in the console like
    // any other, without the prefix.
    EXPECT_EQ(con.times[(con.current - 1) % 4], 0);
}

TEST_F(ConsoleTextTest, NothingIsStoredWhileNoPrintIsSet) {
    Console_Print("\n");
    int line = con.current;
    Cvar_ForceSet("cl_noprint", "1");
    Console_Print("invisible\n");
    EXPECT_EQ(con.current, line);
    EXPECT_EQ(LineText(line), "");
}

TEST_F(ConsoleTextTest, ScrollingStaysWithinTheKeptLines) {
    // More lines than the ring holds, so the scrolling below is stopped by the ring's size and not
    // by a lack of text.
    for (int i = 0; i < 1000; i++) Console_Print("line\n");
    Console_Bottom();
    EXPECT_EQ(con.display, con.current);
    Console_PageDown();
    EXPECT_EQ(con.display, con.current);
    for (int i = 0; i < 400; i++) Console_PageUp();
    // The current line and the 419 before it are what is kept. 400 pages would go far beyond that,
    // so the position has to be clamped.
    EXPECT_EQ(con.display, con.current - 419);
    Console_Top();
    EXPECT_EQ(con.display, con.current - 419);
}

TEST_F(ConsoleTextTest, TheConsoleMovesTowardsItsTargetAtTheConfiguredSpeed) {
    // The catcher decides the target: half the screen while the console takes keys, 0 once it does
    // not.
    cls.keyCatchers = KEYS_TO_CONSOLE;
    cls.realFrameTime = 100;   // 3 screens a second: 0.3 a frame
    Console_RunScroll();
    EXPECT_FLOAT_EQ(con.displayFrac, 0.3f);
    Console_RunScroll();
    // 0.3 + 0.3 would pass the target, so the move stops at 0.5.
    EXPECT_FLOAT_EQ(con.displayFrac, 0.5f);
    cls.keyCatchers = 0;
    Console_RunScroll();
    EXPECT_FLOAT_EQ(con.displayFrac, 0.2f);
    Console_RunScroll();
    // 0.2 - 0.3 would go below zero and is held at 0.
    EXPECT_FLOAT_EQ(con.displayFrac, 0.0f);
}

TEST_F(ConsoleTextTest, ToggleWhileDisconnectedWithOnlyTheConsoleRunsD1) {
    std::vector<std::string> ran;
    // The command handler is a lambda without captures, so it reaches the local list through this
    // static pointer.
    static std::vector<std::string> *seen;
    seen = &ran;
    Cmd_AddCommand("d1", [] { seen->push_back("d1"); });
    cls.state = CONN_DISCONNECTED;
    ClientTest_Command("toggleconsole");
    EXPECT_EQ(cls.keyCatchers, KEYS_TO_CONSOLE);
    strcpy(con_inputField.text, "typed");
    // With no connection and the console as the sole catcher there is nothing behind the console
    // to return to, so this toggle runs d1 as well as closing it.
    ClientTest_Command("toggleconsole");
    EXPECT_EQ(ran, std::vector<std::string>{"d1"});
    EXPECT_EQ(cls.keyCatchers, 0);

    // The same toggle with a game behind it just closes the console and resets the input line.
    cls.state = CONN_ACTIVE;
    cls.keyCatchers = KEYS_TO_CONSOLE;
    ClientTest_Command("toggleconsole");
    EXPECT_EQ(cls.keyCatchers, 0);
    EXPECT_STREQ(con_inputField.text, "");
    EXPECT_EQ(con_inputField.width, con_fieldWidth);
}

TEST_F(ConsoleTextTest, CloseClearsTheLineAndPutsTheConsoleAway) {
    cls.keyCatchers = KEYS_TO_CONSOLE | KEYS_TO_UI;
    con.displayFrac = 0.5f;
    strcpy(con_inputField.text, "typed");
    con_inputField.cursor = 5;
    Console_Close();
    // Only the console's bit is taken away; a menu that was also catching keys goes on doing so.
    EXPECT_EQ(cls.keyCatchers, KEYS_TO_UI);
    // Closing sets the fraction to 0 at once, without the gradual move Console_RunScroll makes.
    EXPECT_EQ(con.displayFrac, 0.0f);
    EXPECT_STREQ(con_inputField.text, "");
    EXPECT_EQ(con_inputField.width, con_fieldWidth);
}

using ConsoleDumpTest = ConsoleTest;

TEST_F(ConsoleDumpTest, WritesTheKeptLinesWithoutColoursOrTrailingBlanks) {
    Console_Print("^2green   \n");
    Console_Print("two\n");
    // No line feed follows, so this also shows that the unfinished current line is written.
    Console_Print("last");
    CoreTest_PrintLog log;
    ClientTest_Command("condump dump.txt");
    EXPECT_TRUE(log.contains("Dumped console text to dump.txt.\n"));
    std::string text = dir.read("basevz/dump.txt");
    // The client's start-up printed lines before these; the dump ends with ours.
    ASSERT_GE(text.size(), strlen("green\ntwo\nlast\n"));
    EXPECT_EQ(text.substr(text.size() - strlen("green\ntwo\nlast\n")), "green\ntwo\nlast\n");
    EXPECT_NE(text[0], '\n');   // blank lines before the first text are skipped
}

TEST_F(ConsoleDumpTest, AfterClearOnlyTheCurrentLineIsWritten) {
    Console_Print("old\n");
    ClientTest_Command("clear");
    ClientTest_Command("condump cleared.txt");
    // The blank lines before the first text are skipped, but the current line is written even when
    // empty, which leaves a single line feed.
    EXPECT_EQ(dir.read("basevz/cleared.txt"), "\n");
}

TEST_F(ConsoleDumpTest, ReportsSuccessOnlyWhenTheFileOpened) {
    CoreTest_PrintLog log;
    ClientTest_Command("condump");
    EXPECT_TRUE(log.contains("usage: condump <filename>\n"));
    log.clear();
    // A path that climbs out of the game directory must fail to open, and neither the success
    // message nor the file may appear.
    ClientTest_Command("condump ../outside.txt");
    EXPECT_TRUE(log.contains("ERROR: couldn't open.\n"));
    EXPECT_FALSE(log.contains("Dumped console text"));
    EXPECT_FALSE(dir.exists("outside.txt"));
}

// ---------------------------------------------------------------- drawing

using ConsoleDrawTest = ConsoleTest;

TEST_F(ConsoleDrawTest, AHalfOpenConsoleDrawsBackgroundVersionTextAndInput) {
    cls.state = CONN_ACTIVE;
    cls.keyCatchers = KEYS_TO_CONSOLE;
    con.displayFrac = 0.5f;
    Console_Print("hello\n");
    strcpy(con_inputField.text, "typed");
    con_inputField.cursor = 5;
    cls.realTime = 256;   // cursor off
    // Forgets the calls made during set-up, so the indexes below count from this draw.
    RecordingRenderer::Clear();
    Console_Draw();

    std::vector<RenderCall> pics = RecordingRenderer::CallsNamed("DrawStretchPic");
    ASSERT_GE(pics.size(), 2u);
    EXPECT_EQ(pics[0].i[0], RecordingRenderer::ShaderHandle("console"));
    // Half of 480 is 240. The background takes 238 of it and the red line the last 2, starting at
    // y 238.
    EXPECT_EQ(pics[0].f, (std::vector<float>{0, 0, 640, 238, 0, 0, 1, 1}));
    EXPECT_EQ(pics[1].i[0], RecordingRenderer::ShaderHandle("white"));
    EXPECT_EQ(pics[1].f, (std::vector<float>{0, 238, 640, 2, 0, 0, 0, 0}));
    EXPECT_EQ(pics[1].color[0], 1.0f);
    EXPECT_EQ(pics[1].color[1], 0.0f);

    // The version text is red and ends at the right edge.
    std::string version = BROMAK_VERSION;
    // The expected text has its blank removed because blanks do not show up among the drawn
    // glyphs. The version has to contain one, or erase would throw.
    EXPECT_EQ(RecordingRenderer::TextAt(216), std::string(version).erase(version.find(' '), 1));
    std::vector<Glyph> glyphs = RecordingRenderer::Glyphs();
    float rightmost = 0;
    for (const Glyph &g : glyphs) {
        if (g.y != 216) continue;
        rightmost = std::max(rightmost, g.x + g.w);
        EXPECT_EQ(g.color[0], 1.0f);
        EXPECT_EQ(g.color[1], 0.0f);
    }
    EXPECT_EQ(rightmost, 640.0f);

    EXPECT_EQ(RecordingRenderer::TextAt(192), "hello");    // the newest text row
    EXPECT_EQ(RecordingRenderer::TextAt(208), "]typed");   // the input line
    std::vector<float> columns;
    for (const Glyph &g : glyphs) {
        if (g.y == 192) columns.push_back(g.x);
    }
    // Sorted so that the check depends on where the glyphs are and not on the order they were
    // drawn in.
    std::sort(columns.begin(), columns.end());
    EXPECT_EQ(columns, (std::vector<float>{8, 16, 24, 32, 40}));
    EXPECT_EQ(con.visibleHeight, 240);
}

TEST_F(ConsoleDrawTest, TheVersionTextEndsAtTheRightEdgeAtAnyWidth) {
    RecordingRenderer::SetVideo(800, 600);
    // Run again after the size change so that the client lays the console out for 800 by 600.
    CL_StartRendererMedia();
    cls.state = CONN_DISCONNECTED;
    RecordingRenderer::Clear();
    Console_Draw();
    float rightmost = 0;
    for (const Glyph &g : RecordingRenderer::Glyphs()) {
        // Disconnected, the console fills the screen, so the version row is 24 above 600 and not
        // above the middle.
        if (g.y == 600 - 24) rightmost = std::max(rightmost, g.x + g.w);
    }
    EXPECT_EQ(rightmost, 800.0f);
}

TEST_F(ConsoleDrawTest, AScrolledBackConsoleShowsMarksAndOlderRows) {
    cls.state = CONN_ACTIVE;
    con.displayFrac = 0.5f;
    for (int i = 0; i < 10; i++) Console_Print(("row" + std::to_string(i) + "\n").c_str());
    Console_PageUp();
    RecordingRenderer::Clear();
    Console_Draw();
    std::string marks = RecordingRenderer::TextAt(192);
    EXPECT_EQ(marks, std::string(20, '^'));
    // At the bottom the newest text would be row9. The page moves back two lines, so row7 comes
    // first, one row above the marks.
    EXPECT_EQ(RecordingRenderer::TextAt(176), "row7");
    EXPECT_EQ(RecordingRenderer::TextAt(160), "row6");
    EXPECT_EQ(RecordingRenderer::TextAt(208), "");   // no input line without the console catcher
}

TEST_F(ConsoleDrawTest, DisconnectedWithoutAModuleTheConsoleFillsTheScreen) {
    cls.state = CONN_DISCONNECTED;
    cls.keyCatchers = 0;
    cls.realTime = 256;   // cursor off
    RecordingRenderer::Clear();
    Console_Draw();
    // The full 480 less the 2 of the line at the bottom.
    EXPECT_EQ(RecordingRenderer::CallsNamed("DrawStretchPic")[0].f[3], 478);
    EXPECT_EQ(RecordingRenderer::TextAt(480 - 32), "]");
    cls.keyCatchers = KEYS_TO_UI;
    RecordingRenderer::Clear();
    Console_Draw();
    // A module that catches keys while disconnected owns the screen, so the console draws nothing
    // at all.
    EXPECT_TRUE(RecordingRenderer::Calls().empty());
}

TEST_F(ConsoleDrawTest, NotifyLinesShowForTheirTimeOverTheGame) {
    cls.state = CONN_ACTIVE;
    cls.keyCatchers = 0;
    cls.realTime = 1000;
    Console_Print("first\n");
    Console_Print("[skipnotify]quiet\n");
    cls.realTime = 2000;
    Console_Print("^3second\n");

    // "first" is now 2.5 s old and "second" 1.5 s, so both show. The quiet line between them has
    // no time and takes no row, which puts "second" at 16.
    cls.realTime = 3500;
    RecordingRenderer::Clear();
    Console_Draw();
    EXPECT_EQ(RecordingRenderer::TextAt(0), "first");
    EXPECT_EQ(RecordingRenderer::TextAt(16), "second");
    // The last glyph drawn belongs to "second".
    EXPECT_EQ(RecordingRenderer::Glyphs().back().color[2], 0.0f);   // yellow

    cls.realTime = 4500;   // first is older than 3 s
    RecordingRenderer::Clear();
    Console_Draw();
    EXPECT_EQ(RecordingRenderer::TextAt(0), "second");

    cls.keyCatchers = KEYS_TO_UI;   // a module over the game hides them
    RecordingRenderer::Clear();
    Console_Draw();
    EXPECT_TRUE(RecordingRenderer::Glyphs().empty());
}

TEST_F(ConsoleDrawTest, TheChatLineShowsBelowTheNotifyLines) {
    cls.state = CONN_ACTIVE;
    // Not 0, because a line whose time is 0 is not shown as a notify line.
    cls.realTime = 100;
    Console_Print("note\n");
    ClientTest_Command("messagemode2");
    strcpy(chat_field.text, "hi");
    chat_field.cursor = 2;
    cls.realTime = 300;   // cursor off
    RecordingRenderer::Clear();
    Console_Draw();
    EXPECT_EQ(RecordingRenderer::TextAt(0), "note");
    // the current (empty) line takes the second row, the chat line the third
    EXPECT_EQ(RecordingRenderer::TextAt(32), "say_team:hi");
    for (const Glyph &g : RecordingRenderer::Glyphs()) {
        // The prompt "say_team:" has no 'h', so this finds the first typed letter. It stands at
        // 176, which is 11 times 16.
        if (g.y == 32 && g.ch == 'h') {
            EXPECT_EQ(g.x, 176);
        }
    }
}

}   // namespace
