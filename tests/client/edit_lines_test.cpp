// The console and chat lines: editing characters and keys, paste, drawing with the
// cursor, and the console's and chat line's own keys (commands, history, scrolling).
#include "client/client_local.h"
#include "platform/winapi/winapi.h"
#include "tests/client/client_harness.h"
#include "tests/client/recording_renderer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Feeds characters and keys straight into the edit field functions and the console and chat key
// handlers, then checks the text, cursor, scroll and drawn glyphs that result. The edit field
// tests mostly build a field of their own with Field, while the console tests work on
// con_inputField and the chat tests on chat_field. Console commands are only queued by the key
// handler; Cbuf_ExecuteAll runs them, and RecordCommand then appends them to g_ran. The key state
// and keys_overstrike are globals: the fixture resets g_ran and overstrike before each test, but a
// test that holds ctrl or shift down has to release it itself.
std::vector<std::string> g_ran;

// Rebuilds the line from its parsed arguments, command name first, with one blank between them.
// What g_ran holds is therefore the parsed form and not the raw typed text.
void RecordCommand(void) {
    std::string line = Cmd_ArgAt(0);
    for (int i = 1; i < Cmd_ArgCount(); i++) line += std::string(" ") + Cmd_ArgAt(i);
    g_ran.push_back(line);
}

// The failed ASSERT leaves only this helper, not the calling test. The clipboard must be open
// before it is emptied or filled, and once SetClipboardData has taken the block it belongs to the
// system, so it is not freed here.
void SetClipboard(const char *text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // CF_TEXT data ends with a null character, hence the extra byte in both the allocation and the
    // copy.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, strlen(text) + 1);
    memcpy(GlobalLock(block), text, strlen(text) + 1);
    GlobalUnlock(block);
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
}

// The text is copied unchecked, so it may have at most 255 characters plus the terminator. Cursor
// and scroll are stored as given, even where they do not fit the text, because some cases start
// from such a state.
edit_field_t Field(const char *text, int cursor, int scroll, int width) {
    edit_field_t f;
    memset(&f, 0, sizeof(f));
    strcpy(f.text, text);
    f.cursor = cursor;
    f.scroll = scroll;
    f.width = width;
    return f;
}

class EditLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientTest_Start(dir.path(), 0);
        CL_StartRendererMedia();
        g_ran.clear();
        // In the game a plain console line turns into "cmd say ...". Taking over the name "cmd"
        // lets the tests see that line in g_ran; the old command goes first so that the name is
        // free for the recorder.
        Cmd_DeleteCommand("cmd");
        for (const char *name : {"stuff", "cmd"}) Cmd_AddCommand(name, RecordCommand);
        // A test may end with overstrike still on, as the 255 character test does.
        keys_overstrike = 0;
    }
    TempDir dir;
};

using EditLineTest = EditLinesTest;

// Control keys arrive here as the letter's place in the alphabet, so ctrl-H is 8. In the width 4
// row the cursor moves from 3 to 4, reaches the width and pushes the scroll to 1. Ctrl-E on 12
// characters at width 10 scrolls to 12 - 10 = 2; on 3 characters the scroll stays at 0 and does
// not go negative.
TEST_F(EditLineTest, CharactersEditTheText) {
    const struct {
        const char *text;
        int cursor, scroll, width;
        int overstrike;
        int ch;
        const char *after;
        int cursorAfter, scrollAfter;
    } cases[] = {
        {"", 0, 0, 10, 0, 'a', "a", 1, 0},
        {"ac", 1, 0, 10, 0, 'b', "abc", 2, 0},
        {"ac", 1, 0, 10, 1, 'b', "ab", 2, 0},       // overstrike replaces
        {"ab", 2, 0, 10, 1, 'c', "abc", 3, 0},      // overstrike at the end appends
        {"abcd", 3, 0, 4, 0, 'x', "abcxd", 4, 1},   // reaching the width scrolls
        {"abc", 2, 0, 10, 0, 8, "ac", 1, 0},        // ctrl-H deletes before the cursor
        {"abc", 0, 0, 10, 0, 8, "abc", 0, 0},
        {"abcdef", 3, 3, 3, 0, 8, "abdef", 2, 2},   // and scrolls back past the scroll position
        {"abc", 2, 1, 10, 0, 1, "abc", 0, 0},       // ctrl-A
        {"abc", 0, 0, 10, 0, 5, "abc", 3, 0},       // ctrl-E with the text inside the width
        {"abcdefghijkl", 0, 0, 10, 0, 5, "abcdefghijkl", 12, 2},
        {"abc", 1, 0, 10, 0, 3, "", 0, 0},      // ctrl-C clears
        {"abc", 1, 0, 10, 0, 7, "abc", 1, 0},   // other control characters
        {"abc", 1, 0, 10, 0, 31, "abc", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " + " + std::to_string(c.ch));
        edit_field_t f = Field(c.text, c.cursor, c.scroll, c.width);
        keys_overstrike = c.overstrike;
        EditField_CharEvent(&f, c.ch);
        EXPECT_STREQ(f.text, c.after);
        EXPECT_EQ(f.cursor, c.cursorAfter);
        EXPECT_EQ(f.scroll, c.scrollAfter);
        // Even ctrl-C, which empties the text, has to leave the width alone.
        EXPECT_EQ(f.width, c.width);
    }
}

TEST_F(EditLineTest, TheTextNeverGrowsBeyond255Characters) {
    std::string full(255, 'x');
    edit_field_t f = Field(full.c_str(), 100, 0, 78);
    EditField_CharEvent(&f, 'y');
    EXPECT_EQ(std::string(f.text), full);
    EXPECT_EQ(f.cursor, 100);

    keys_overstrike = 1;
    // Position 255 holds the terminator. Overstrike there would be an append to a full line, so
    // the character is dropped.
    f.cursor = 255;
    EditField_CharEvent(&f, 'y');
    EXPECT_EQ(std::string(f.text), full);
    // Position 254 is the last character; replacing it does not lengthen the text, so a full line
    // still accepts it.
    f.cursor = 254;
    EditField_CharEvent(&f, 'y');
    EXPECT_EQ(std::string(f.text), std::string(254, 'x') + "y");
    EXPECT_EQ(f.text[255], 0);
}

// Each row starts from "abcde" with the cursor on 'c' and scroll 1. These key events leave the
// scroll as it is: ctrl-A as a key ends with cursor 0 and scroll 1, whereas as a character it also
// sets the scroll to 0. A bare 'e' changes nothing, since text comes in through
// EditField_CharEvent.
TEST_F(EditLineTest, KeysMoveTheCursorAndDelete) {
    const struct {
        int key;
        int ctrl, shift;
        const char *after;
        int cursorAfter, scrollAfter;
    } cases[] = {
        {K_DEL, 0, 0, "abde", 2, 1},   {K_RIGHTARROW, 0, 0, "abcde", 3, 1}, {K_LEFTARROW, 0, 0, "abcde", 1, 1},
        {K_HOME, 0, 0, "abcde", 0, 1}, {'a', 1, 0, "abcde", 0, 1},          {K_END, 0, 0, "abcde", 5, 1},
        {'e', 1, 0, "abcde", 5, 1},    {'e', 0, 0, "abcde", 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        edit_field_t f = Field("abcde", 2, 1, 10);
        keys[K_CTRL].down = c.ctrl;
        keys[K_SHIFT].down = c.shift;
        EditField_KeyDownEvent(&f, c.key);
        EXPECT_STREQ(f.text, c.after);
        EXPECT_EQ(f.cursor, c.cursorAfter);
        EXPECT_EQ(f.scroll, c.scrollAfter);
    }
    keys[K_CTRL].down = 0;

    edit_field_t f = Field("abc", 3, 0, 3);
    EditField_KeyDownEvent(&f, K_RIGHTARROW);   // at the end: no further
    EXPECT_EQ(f.cursor, 3);
    f = Field("abc", 0, 0, 10);
    EditField_KeyDownEvent(&f, K_LEFTARROW);
    EXPECT_EQ(f.cursor, 0);
    EditField_KeyDownEvent(&f, K_INS);
    EXPECT_EQ(keys_overstrike, 1);
    EditField_KeyDownEvent(&f, K_INS);
    EXPECT_EQ(keys_overstrike, 0);
}

// Paste takes the clipboard up to its first line break; pasted control characters are
// not acted on (a pasted ctrl-V must not paste again, a ctrl-C not clear the line).
TEST_F(EditLineTest, PasteInsertsTheClipboardsFirstLineAsText) {
    SetClipboard("he\x16ll\x03o world\nsecond line");
    edit_field_t f = Field("<>", 1, 0, 78);
    // 'v' - 'a' + 1 is 22, the ctrl-V character, the same value as the \x16 inside the clipboard
    // text.
    EditField_CharEvent(&f, 'v' - 'a' + 1);
    EXPECT_STREQ(f.text, "<hello world>");
    // The 11 characters of "hello world" went in at position 1, which leaves the cursor on the
    // '>'.
    EXPECT_EQ(f.cursor, 12);

    SetClipboard("x");
    // With shift held, Insert pastes instead of switching overstrike.
    keys[K_SHIFT].down = 1;
    EditField_KeyDownEvent(&f, K_INS);
    EXPECT_STREQ(f.text, "<hello worldx>");
    keys[K_SHIFT].down = 0;
}

// Text starts at x 16 and each glyph is 8 wide; glyph 10 is the insert cursor, 11 the overstrike
// one. In the long row, 20 characters at width 10 are drawn from index 11, nine of them, leaving
// the last column for the cursor at 16 + 9 * 8 = 88. In "^1red" the colour code takes no column,
// so cursor 5 is drawn in column 3.
TEST_F(EditLineTest, TheCursorIsDrawnOnTheCharacterItStandsOn) {
    const struct {
        const char *text;
        int cursor, scroll, width;
        int overstrike;
        const char *drawn;
        float cursorX;
        int cursorChar;
    } cases[] = {
        {"hello", 2, 0, 78, 0, "hello", 16 + 2 * 8, 10},
        {"hello", 5, 0, 78, 1, "hello", 16 + 5 * 8, 11},
        // after ctrl-E on a short text: drawn from 0, the cursor after the last character
        {"abc", 3, 0, 10, 0, "abc", 16 + 3 * 8, 10},
        // a scroll the drawing does not use does not move the cursor
        {"abc", 1, 2, 10, 0, "abc", 16 + 1 * 8, 10},
        // a long text is drawn from the scroll position, pulled back to show its end
        {"0123456789abcdefghij", 20, 30, 10, 0, "bcdefghij", 16 + 9 * 8, 10},
        {"^1red", 5, 0, 78, 0, "red", 16 + 3 * 8, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        edit_field_t f = Field(c.text, c.cursor, c.scroll, c.width);
        keys_overstrike = c.overstrike;
        // Time 0 lies in the visible half of the blink; otherwise the cursor glyph could be
        // missing.
        cls.realTime = 0;
        RecordingRenderer::Clear();
        EditField_DrawSmall(&f, 16, 100, 616, 1);
        std::string drawn;
        // Stays at -1 when no cursor glyph is drawn, which fails the comparisons below.
        float cursorX = -1;
        int cursorChar = -1;
        for (const Glyph &g : RecordingRenderer::Glyphs()) {
            EXPECT_EQ(g.y, 100);
            if (g.ch == 10 || g.ch == 11) {
                cursorX = g.x;
                cursorChar = g.ch;
            } else {
                drawn += (char)g.ch;
            }
        }
        EXPECT_EQ(drawn, c.drawn);
        EXPECT_EQ(cursorX, c.cursorX);
        EXPECT_EQ(cursorChar, c.cursorChar);
    }
}

// The cursor shows while the bit is clear: 767 is 512 + 255 and shows it, 768 is 512 + 256 and
// hides it. Four glyphs are the three letters plus the cursor.
TEST_F(EditLineTest, TheCursorBlinksWithThe256BitOfTheRealTime) {
    edit_field_t f = Field("abc", 1, 0, 78);
    for (int time : {0, 255, 512, 767}) {
        cls.realTime = time;
        RecordingRenderer::Clear();
        EditField_DrawSmall(&f, 16, 0, 616, 1);
        EXPECT_EQ(RecordingRenderer::Glyphs().size(), 4u) << time;
    }
    for (int time : {256, 511, 768}) {
        cls.realTime = time;
        RecordingRenderer::Clear();
        EditField_DrawSmall(&f, 16, 0, 616, 1);
        EXPECT_EQ(RecordingRenderer::Glyphs().size(), 3u) << time;
    }
}

// ---------------------------------------------------------------- console line keys

using ConsoleLineTest = EditLinesTest;

// Writes to the console's field directly, without going through Keys_CharEvent as the chat test
// does.
void Type(const char *text) {
    for (const char *p = text; *p; p++) EditField_CharEvent(&con_inputField, *p);
}

TEST_F(ConsoleLineTest, ALineTypedWhileDisconnectedRunsAsACommand) {
    cls.state = CONN_DISCONNECTED;
    CoreTest_PrintLog log;
    Type("stuff one");
    Console_KeyEvent(K_ENTER);
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"stuff one"}));
    // The line was typed without a slash; the handler puts a backslash in front, and the echo
    // shows it after the prompt.
    EXPECT_TRUE(log.contains("]\\stuff one\n"));
    EXPECT_STREQ(con_inputField.text, "");
    // Enter empties the field, and the next line needs the console's width in it again.
    EXPECT_EQ(con_inputField.width, con_fieldWidth);
}

TEST_F(ConsoleLineTest, InTheGameAPlainLineIsChatAndASlashedOneACommand) {
    cls.state = CONN_ACTIVE;
    Type("hello there");
    Console_KeyEvent(K_ENTER);
    Type("/stuff two");
    Console_KeyEvent(K_KP_ENTER);
    Type("\\stuff three");
    Console_KeyEvent(K_ENTER);
    Console_KeyEvent(K_ENTER);   // an empty line runs nothing
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"cmd say hello there", "stuff two", "stuff three"}));
    // Four Enters but three entries: the empty line does not go into the history either.
    EXPECT_EQ(con_historyNext, 3);
}

TEST_F(ConsoleLineTest, HistoryStepsBackAndForthOverTheLast32Lines) {
    cls.state = CONN_ACTIVE;
    for (int i = 0; i < 40; i++) {
        Type(("/stuff " + std::to_string(i)).c_str());
        Console_KeyEvent(K_ENTER);
    }
    Console_KeyEvent(K_UPARROW);
    EXPECT_STREQ(con_inputField.text, "/stuff 39");
    EXPECT_EQ(con_inputField.width, con_fieldWidth);
    keys[K_CTRL].down = 1;
    Console_KeyEvent('p');
    keys[K_CTRL].down = 0;
    EXPECT_STREQ(con_inputField.text, "/stuff 38");
    for (int i = 0; i < 40; i++) Console_KeyEvent(K_KP_UPARROW);
    EXPECT_STREQ(con_inputField.text, "/stuff 8");   // the oldest of the 32 kept
    Console_KeyEvent(K_DOWNARROW);
    EXPECT_STREQ(con_inputField.text, "/stuff 9");
    // Shift makes the wheel step through the history; without it the wheel scrolls the console
    // text.
    keys[K_SHIFT].down = 1;
    Console_KeyEvent(K_MWHEELDOWN);
    EXPECT_STREQ(con_inputField.text, "/stuff 10");
    keys[K_SHIFT].down = 0;
}

TEST_F(ConsoleLineTest, TabCompletesTheCommandName) {
    Type("stu");
    Console_KeyEvent(K_TAB);
    // The added backslash makes the completed line a command in the game too, where a plain line
    // would be chat.
    EXPECT_STREQ(con_inputField.text, "\\stuff ");
}

// Page keys and the plain wheel move two lines, the wheel with ctrl six: bottom - 4 becomes bottom
// - 10 and back again. Ctrl stays down from the first fast wheel step through End and Home, and is
// released before Page Down.
TEST_F(ConsoleLineTest, ScrollKeysMoveTheConsoleText) {
    for (int i = 0; i < 50; i++) Com_ConsolePrint("line %i\n", i);
    int bottom = con.current;
    EXPECT_EQ(con.display, bottom);
    Console_KeyEvent(K_PGUP);
    EXPECT_EQ(con.display, bottom - 2);
    Console_KeyEvent(K_MWHEELUP);
    EXPECT_EQ(con.display, bottom - 4);
    keys[K_CTRL].down = 1;
    Console_KeyEvent(K_MWHEELUP);
    EXPECT_EQ(con.display, bottom - 10);
    Console_KeyEvent(K_MWHEELDOWN);
    EXPECT_EQ(con.display, bottom - 4);
    Console_KeyEvent(K_END);
    EXPECT_EQ(con.display, bottom);
    Console_KeyEvent(K_HOME);
    EXPECT_EQ(con.display, con.totalLines);
    keys[K_CTRL].down = 0;
    Console_KeyEvent(K_PGDN);
    EXPECT_EQ(con.display, con.totalLines + 2);

    keys[K_CTRL].down = 1;
    Console_KeyEvent('l');
    keys[K_CTRL].down = 0;
    // Ctrl-L takes effect through the command buffer, so the display is checked only after the
    // buffer has run.
    Cbuf_ExecuteAll();
    EXPECT_EQ(con.display, con.current);
}

// ---------------------------------------------------------------- chat line keys

using ChatLineTest = EditLinesTest;

TEST_F(ChatLineTest, MessageModesOpenTheChatLineWithItsWidth) {
    ClientTest_Command("messagemode");
    EXPECT_EQ(cls.keyCatchers, KEYS_TO_CHAT);
    EXPECT_EQ(chat_field.width, 30);
    EXPECT_EQ(chat_team, 0);
    EXPECT_EQ(chat_playerNum, -1);
    Chat_KeyEvent(K_ESCAPE);
    EXPECT_EQ(cls.keyCatchers, 0);
    ClientTest_Command("messagemode2");
    EXPECT_EQ(chat_field.width, 25);
    EXPECT_EQ(chat_team, 1);
    strcpy(chat_field.text, "unsent");
    cls.state = CONN_DISCONNECTED;
    // Enter closes and empties the chat line even when there is no game to send the text to.
    Chat_KeyEvent(K_ENTER);
    EXPECT_EQ(cls.keyCatchers, 0);
    EXPECT_STREQ(chat_field.text, "");
}

TEST_F(ChatLineTest, EnterInTheGameSendsTheLineToAllTheTeamOrOnePlayer) {
    cls.state = CONN_ACTIVE;
    const struct {
        const char *command;
        int target;
        const char *sent;
    } cases[] = {
        {"messagemode", -1, "say \"hello there\"\n"},
        {"messagemode2", -1, "say_team \"hello there\"\n"},
        {"messagemode", 7, "tell 7 \"hello there\"\n"},
    };
    for (const auto &c : cases) {
        ClientTest_Command(c.command);
        // Must follow the command, because messagemode sets chat_playerNum to -1.
        chat_playerNum = c.target;   // as messagemode3 and 4 set it from the client game
        for (const char *p = "hello there"; *p; p++) Keys_CharEvent(*p);
        int sequence = clconn.reliableSequence;
        Chat_KeyEvent(K_ENTER);
        // Has to stop the test: without a new command the slot read next would hold an older one.
        ASSERT_EQ(clconn.reliableSequence, sequence + 1) << c.command;
        // The commands sit in a ring indexed by the low bits of the sequence number, which works
        // because its size is a power of two.
        EXPECT_STREQ(clconn.reliableCommands[clconn.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], c.sent);
        EXPECT_EQ(cls.keyCatchers & KEYS_TO_CHAT, 0);
        EXPECT_STREQ(chat_field.text, "");
    }
    // An empty line sends nothing.
    ClientTest_Command("messagemode");
    int sequence = clconn.reliableSequence;
    Chat_KeyEvent(K_KP_ENTER);
    EXPECT_EQ(clconn.reliableSequence, sequence);
}

// When no player is found the chat line stays closed and the target stays at -1, the value that
// means no single player.
TEST_F(ChatLineTest, MessageModeForAPlayerNeedsOneFromTheClientGame) {
    ClientTest_Command("messagemode3");   // no client game module: no player
    EXPECT_EQ(cls.keyCatchers, 0);
    EXPECT_EQ(chat_playerNum, -1);
    ClientTest_Command("messagemode4");
    EXPECT_EQ(cls.keyCatchers, 0);
}

}   // namespace
