// The console: the ring of coloured text every print lands in, its drop-down drawing
// with the input line, the notify lines over the game view, and the chat commands.
#include "client/client_local.h"
#include "filesystem/filesystem.h"
#include "vm/vm.h"

#include <string.h>

// Turns printed text into coloured cells in a ring of lines and draws that ring as a drop-down
// console, a full-screen one or a few timed notify lines. Line numbers keep growing and are
// reduced modulo the ring size only when a row is looked up, so con.current is the line being
// written and con.display the lowest line shown. Console_CheckResize must run before any row
// lookup, so printing and drawing both call it. Key-catcher bits in cls decide what is open:
// commands flip them, Console_RunScroll moves the height towards them and Console_Draw picks the
// form.
console_t con;
int con_fieldWidth = CON_LINE_WIDTH;

// Both variables stay null until Console_Init, and prints or frames may come earlier, so their
// readers fall back to 3.
static cvar_record_t *con_notifytime;
static cvar_record_t *scr_conspeed;

#define CON_BLANK_CELL (' ' | (7 << 8))

static uint16_t *Console_Line(int line) { return con.text + (line % con.totalLines) * con.lineWidth; }

static void Console_BlankLine(int line) {
    uint16_t *cells = Console_Line(line);
    for (int i = 0; i < con.lineWidth; i++) cells[i] = CON_BLANK_CELL;
}

void Console_ClearNotify(void) {
    for (int i = 0; i < CON_NUM_NOTIFY; i++) con.times[i] = 0;
}

// The geometry is fixed at 78 x 420 from the first print on; the text before that first
// print is the zeroed record, so there is nothing older to carry over.
static void Console_CheckResize(void) {
    if (con.lineWidth == CON_LINE_WIDTH) return;
    con.lineWidth = CON_LINE_WIDTH;
    con.totalLines = CON_TEXTSIZE / CON_LINE_WIDTH;
    for (int i = 0; i < CON_TEXTSIZE; i++) con.text[i] = CON_BLANK_CELL;
    Console_ClearNotify();
    con.current = con.totalLines - 1;
    con.display = con.current;
}

// Stamps the line being finished for the notify display, 0 meaning hidden, then opens a blank one.
// The row must be blanked because it still holds the line from 420 lines ago.
static void Console_Linefeed(int skipNotify) {
    if (con.current >= 0) con.times[con.current % CON_NUM_NOTIFY] = skipNotify ? 0 : cls.realTime;
    con.x = 0;
    // Compared before current moves on: a view at the bottom follows new text, while one scrolled
    // back stays where it is.
    if (con.display == con.current) con.display++;
    con.current++;
    Console_BlankLine(con.current);
}

// Appends text at the cursor, which carries over between calls, so one line can be built from
// several prints. The colour does not carry over: each call starts again at 7.
void Console_Print(const char *text) {
    int skipNotify = 0;
    if (!strncmp(text, "[skipnotify]", 12)) {
        skipNotify = 1;
        text += 12;
    }
    if (cl_noprint && cl_noprint->integer) return;
    if (!con.initialized) {
        for (int i = 0; i < 4; i++) con.color[i] = 1.0f;
        Console_CheckResize();
        con.initialized = 1;
    }

    int color = 7;
    // Whether the next character continues a word already on the line (from this text or
    // an earlier one).
    bool inWord = con.x > 0 && (Console_Line(con.current)[con.x - 1] & 0xff) > ' ';
    while (*text) {
        // The low three bits of the character choose the colour: '1' gives 1 and '8' gives 0. A
        // '^' before another '^' is printed as itself, and so is one that ends the text. inWord is
        // left alone, so a colour change inside a word does not split it.
        if (text[0] == '^' && text[1] && text[1] != '^') {
            color = text[1] & 7;
            text += 2;
            continue;
        }
        // A word that would reach the line end starts a new line, unless it is at least as
        // long as a whole line. Only a word's first character decides: counted again in
        // the middle of a long word, the rest would always seem to reach the end and the
        // word would break after its first letters.
        if (!inWord) {
            int l = 0;
            while (l < con.lineWidth && text[l] > ' ') l++;
            // Reaching the end counts as too long because filling the last cell feeds a line by
            // itself. At column 70 a 7-letter word stays, and an 8-letter one moves down.
            if (l != con.lineWidth && con.x + l >= con.lineWidth) Console_Linefeed(skipNotify);
        }
        inWord = (unsigned char)*text > ' ';

        unsigned char c = (unsigned char)*text++;
        if (c == '\n') {
            Console_Linefeed(skipNotify);
        } else if (c == '\r') {
            // Later characters overwrite the line from its start; cells they don't reach keep
            // their old text.
            con.x = 0;
        } else {
            Console_Line(con.current)[con.x] = (uint16_t)(c | (color << 8));
            // Keeps con.x below lineWidth between characters, which the cell write above relies
            // on.
            if (++con.x >= con.lineWidth) Console_Linefeed(skipNotify);
        }
    }

    if (con.current >= 0) {
        if (!skipNotify) {
            con.times[con.current % CON_NUM_NOTIFY] = cls.realTime;
        } else {
            // Hides the line before the current one. With current at 420 the slot is 0, so the
            // previous one wraps round to 3.
            int previous = con.current % CON_NUM_NOTIFY - 1;
            con.times[previous < 0 ? CON_NUM_NOTIFY - 1 : previous] = 0;
        }
    }
}

// ---------------------------------------------------------------- scrolling and moving

void Console_PageUp(void) {
    con.display -= 2;
    // The oldest line still in the ring is current - 419; anything older has been overwritten.
    if (con.display < con.current - con.totalLines + 1) con.display = con.current - con.totalLines + 1;
}

void Console_PageDown(void) {
    con.display += 2;
    if (con.display > con.current) con.display = con.current;
}

void Console_Top(void) {
    con.display = con.totalLines;
    if (con.current - con.totalLines + 1 > con.display) con.display = con.current - con.totalLines + 1;
}

void Console_Bottom(void) { con.display = con.current; }

// Moves the height at scr_conspeed screen heights per second: at 3, a 16 ms frame adds 0.048 and
// half a screen takes about 167 ms. Clamping at the target stops it from swinging around it.
void Console_RunScroll(void) {
    con.finalFrac = (cls.keyCatchers & KEYS_TO_CONSOLE) ? 0.5f : 0.0f;
    float step = (scr_conspeed ? scr_conspeed->value : 3.0f) * cls.realFrameTime * 0.001f;
    if (con.displayFrac > con.finalFrac) {
        con.displayFrac -= step;
        if (con.displayFrac < con.finalFrac) con.displayFrac = con.finalFrac;
    } else if (con.displayFrac < con.finalFrac) {
        con.displayFrac += step;
        if (con.displayFrac > con.finalFrac) con.displayFrac = con.finalFrac;
    }
}

// Shuts at once by zeroing displayFrac too, where Console_Toggle_f leaves the closing to
// Console_RunScroll. Other catchers keep their bits.
void Console_Close(void) {
    if (!cl_running || !cl_running->integer) return;
    EditField_Clear(&con_inputField);
    cls.keyCatchers &= ~KEYS_TO_CONSOLE;
    con.finalFrac = 0;
    con.displayFrac = 0;
    Console_ClearNotify();
}

void Console_SetFieldWidth(int chars) {
    con_fieldWidth = chars;
    con_inputField.width = chars;
}

// ---------------------------------------------------------------- commands

void Console_Toggle_f(void) {
    // In this state Console_Draw fills the screen whether or not the console bit is set, so
    // flipping the bit would not hide it; a command is queued instead. The test is for equality:
    // with another catcher also set, the normal toggle applies.
    if (cls.state == CONN_DISCONNECTED && cls.keyCatchers == KEYS_TO_CONSOLE) {
        Cbuf_AddText("d1\n");
        cls.keyCatchers = 0;
        return;
    }
    EditField_Clear(&con_inputField);
    con_inputField.width = con_fieldWidth;
    Console_ClearNotify();
    cls.keyCatchers ^= KEYS_TO_CONSOLE;
}

// The bit is flipped, so repeating a chat command while the chat is open closes it, and the typed
// text is lost either way.
static void Console_OpenChat(int target, int team, int width) {
    chat_playerNum = target;
    chat_team = team;
    EditField_Clear(&chat_field);
    chat_field.width = width;
    cls.keyCatchers ^= KEYS_TO_CHAT;
}

static void Console_MessageMode_f(void) { Console_OpenChat(-1, 0, 30); }
static void Console_MessageMode2_f(void) { Console_OpenChat(-1, 1, 25); }

// Asks the client game module for a player number. Without a module, or with an answer outside 0
// to 63, no chat opens and the target is reset to none.
static void Console_ChatToPlayer(int command) {
    int player = cl_cgameModule ? VM_Call(cl_cgameModule, command) : -1;
    if (player < 0 || player > 63) {
        chat_playerNum = -1;
        return;
    }
    Console_OpenChat(player, 0, 30);
}

static void Console_MessageMode3_f(void) { Console_ChatToPlayer(CGM_CROSSHAIR_PLAYER); }
static void Console_MessageMode4_f(void) { Console_ChatToPlayer(CGM_LAST_ATTACKER); }

// Blanks the cells but keeps con.current and con.x, so the next print goes on at the same line and
// column.
static void Console_Clear_f(void) {
    for (int i = 0; i < CON_TEXTSIZE; i++) con.text[i] = CON_BLANK_CELL;
    con.display = con.current;
}

static int Console_LineIsBlank(int line) {
    const uint16_t *cells = Console_Line(line);
    for (int x = 0; x < con.lineWidth; x++) {
        if ((cells[x] & 0xff) != ' ') return 0;
    }
    return 1;
}

// Success is reported only once the file is open and written.
static void Console_Dump_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("usage: condump <filename>\n");
        return;
    }
    file_handle_t f = FS_FOpenFileWrite(Cmd_ArgAt(1));
    if (!f) {
        Com_ConsolePrint("ERROR: couldn't open.\n");
        return;
    }
    // Before the first print there are no rows to look up, and the file stays empty.
    if (con.lineWidth) {
        int line = con.current - con.totalLines + 1;
        if (line < 0) line = 0;
        while (line < con.current && Console_LineIsBlank(line)) line++;
        char text[CON_LINE_WIDTH + 2];
        for (; line <= con.current; line++) {
            const uint16_t *cells = Console_Line(line);
            int length = 0;
            for (int x = 0; x < con.lineWidth; x++) text[x] = (char)(cells[x] & 0xff);
            // Finds the end of the last non-blank cell, so trailing spaces are dropped and a blank
            // line becomes a lone newline. A full line puts the newline at index 78, within the 80
            // bytes.
            for (int x = 0; x < con.lineWidth; x++) {
                if (text[x] != ' ') length = x + 1;
            }
            text[length] = '\n';
            FS_Write(text, length + 1, f);
        }
    }
    FS_CloseFile(f);
    Com_ConsolePrint("Dumped console text to %s.\n", Cmd_ArgAt(1));
}

void Console_Init(void) {
    con_notifytime = Cvar_Get("con_notifytime", "3", 0);
    scr_conspeed = Cvar_Get("scr_conspeed", "3", 0);
    CL_AddCommand("toggleconsole", Console_Toggle_f);
    CL_AddCommand("messagemode", Console_MessageMode_f);
    CL_AddCommand("messagemode2", Console_MessageMode2_f);
    CL_AddCommand("messagemode3", Console_MessageMode3_f);
    CL_AddCommand("messagemode4", Console_MessageMode4_f);
    CL_AddCommand("clear", Console_Clear_f);
    CL_AddCommand("condump", Console_Dump_f);
    con_inputField.width = con_fieldWidth;
}

// ---------------------------------------------------------------- drawing

// Draws one ring line's non-blank cells as small characters, switching the colour as
// it changes; *color is the colour last set (-1: none yet).
static void Console_DrawLineCells(int line, int x0, int y, int *color) {
    const uint16_t *cells = Console_Line(line);
    for (int x = 0; x < con.lineWidth; x++) {
        int ch = cells[x] & 0xff;
        if (ch == ' ') continue;
        int c = (cells[x] >> 8) & 7;
        if (c != *color) {
            *color = c;
            cl_re.SetDrawColor(color_table[c]);
        }
        SCR_DrawSmallGlyph(x0 + (x + 1) * SMALLCHAR_WIDTH, y, ch);
    }
}

// Works in two units: lines and the text positions are window pixels, y and the background are in
// the 640 x 480 virtual screen. At frac 0.5 in a 1080-pixel window, lines is 540 and y is 238,
// leaving 2 units for the dividing bar.
static void Console_DrawSolid(float frac) {
    int lines = (int)(cls.glconfig.windowHeight * frac);
    if (lines <= 0) return;
    if (lines > cls.glconfig.windowHeight) lines = cls.glconfig.windowHeight;
    con.visibleHeight = lines;

    int y = (int)(frac * SCREEN_HEIGHT - 2);
    if (y < 1) {
        y = 0;
    } else {
        SCR_DrawImage(0, 0, SCREEN_WIDTH, (float)y, cls.consoleShader);
    }
    SCR_FillArea(0, (float)y, SCREEN_WIDTH, 2, color_table[1]);

    // The version text ends at the right edge whatever its length.
    int versionLength = (int)strlen(BROMAK_VERSION);
    SCR_DrawSmallText(cls.glconfig.windowWidth - versionLength * SMALLCHAR_WIDTH, lines - 24, BROMAK_VERSION,
                      color_table[1], 0);

    int rows = (lines - SMALLCHAR_WIDTH) / SMALLCHAR_WIDTH;
    int rowY = lines - 48;
    int xadjust = (int)con.xadjust;
    // Scrolled back: a row of '^' marks takes the lowest text row, and the text starts one row
    // higher.
    if (con.display != con.current) {
        cl_re.SetDrawColor(color_table[1]);
        for (int x = 0; x < con.lineWidth; x += 4) SCR_DrawSmallGlyph((x + 1) * SMALLCHAR_WIDTH, rowY, '^');
        rowY -= SMALLCHAR_HEIGHT;
        rows--;
    }
    int line = con.display;
    // While the cursor is at column 0 the current line is still empty, so drawing starts one line
    // up rather than showing a gap.
    if (con.x == 0) line--;
    int color = -1;
    for (int i = 0; i < rows; i++, rowY -= SMALLCHAR_HEIGHT, line--) {
        if (line < 0) break;
        // A view left scrolled back can fall out of the ring as prints go on; its rows would show
        // newer text.
        if (con.current - line >= con.totalLines) continue;   // older than the ring
        Console_DrawLineCells(line, xadjust, rowY, &color);
    }

    if (cls.state == CONN_DISCONNECTED || (cls.keyCatchers & KEYS_TO_CONSOLE)) {
        cl_re.SetDrawColor(con.color);
        SCR_DrawSmallGlyph(SMALLCHAR_WIDTH, lines - 32, ']');
        EditField_DrawSmall(&con_inputField, 2 * SMALLCHAR_WIDTH, lines - 32, SCREEN_WIDTH - 3 * SMALLCHAR_WIDTH, 1);
    }
    cl_re.SetDrawColor(nullptr);
}

static void Console_DrawNotify(void) {
    int moduleCatches = cls.keyCatchers & (KEYS_TO_UI | KEYS_TO_CGAME);
    int v = 0;
    // With pm_type 5 the notify lines show even while a module catches keys; the chat field below
    // does not.
    if (cl.snap.ps.pm_type == 5 || !moduleCatches) {
        int color = -1;
        int x0 = (cl_conXOffset ? cl_conXOffset->integer : 0) + (int)con.xadjust;
        float notifyMsec = (con_notifytime ? con_notifytime->value : 3.0f) * 1000;
        for (int line = con.current - 3; line <= con.current; line++) {
            if (line < 0) continue;
            int time = con.times[line % CON_NUM_NOTIFY];
            // Hidden or expired lines leave no gap, since v grows only by lines drawn. The chat
            // field then follows at v.
            if (!time || cls.realTime - time > notifyMsec) continue;
            Console_DrawLineCells(line, x0, v, &color);
            v += SMALLCHAR_HEIGHT;
        }
        cl_re.SetDrawColor(nullptr);
    }
    if (!moduleCatches && (cls.keyCatchers & KEYS_TO_CHAT)) {
        if (chat_team) {
            SCR_DrawBigText(8, (float)v, "say_team:", 1.0f);
            // The field starts after its prompt: 9 big characters from 8 end at 152, while the
            // shorter "say:" ends at 72. Both fields end at 624.
            EditField_DrawBig(&chat_field, 176, v, SCREEN_WIDTH - 192, 1);
        } else {
            SCR_DrawBigText(8, (float)v, "say:", 1.0f);
            EditField_DrawBig(&chat_field, 80, v, SCREEN_WIDTH - 96, 1);
        }
    }
}

// At most one form is drawn per call. Notify lines need an active connection and a fully closed
// console.
void Console_Draw(void) {
    Console_CheckResize();
    if (cls.state == CONN_DISCONNECTED && !(cls.keyCatchers & (KEYS_TO_UI | KEYS_TO_CGAME))) {
        Console_DrawSolid(1.0f);
    } else if (con.displayFrac) {
        Console_DrawSolid(con.displayFrac);
    } else if (cls.state == CONN_ACTIVE) {
        Console_DrawNotify();
    }
}
