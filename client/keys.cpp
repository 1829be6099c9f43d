// Key bindings, key events and their routing, the edit fields of the console and chat
// lines, and the console's and the chat line's key handling.
//
// Key numbers reach this file from the platform, the journal and the client-side modules;
// every entry point takes only 0 to 255 and ignores anything else, so no key number from
// outside ever indexes the key table out of range.
#include "client/client_local.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "vm/vm.h"

#include <stdio.h>
#include <string.h>

// Turns key and character numbers into buffered commands, module calls or edits of a text line.
// Keys_Event records the state in the keys table, then uses the catcher bits and the connection
// state to choose who gets a press: the UI module, the cgame module, the chat line, the key's
// binding or the console. Bindings are text kept in that same table; a piece starting with '+' is
// queued on press and its '-' twin on release, both with key number and time. The console line and
// the chat line share the edit-field functions and one overstrike switch. Keys_InitCommands has to
// run before the bind commands exist.
key_state_t keys[MAX_KEYS];
// Number of different keys held: a repeated press does not raise it, and Keys_Event keeps it from
// going below 0.
int keys_downCount;
// One switch for all edit fields, so pressing INS in the console also changes how the chat line
// types.
int keys_overstrike;
edit_field_t con_inputField;
// Ring of submitted console lines, indexed by a running count masked with COMMAND_HISTORY - 1;
// that works only while COMMAND_HISTORY is a power of two.
edit_field_t con_history[COMMAND_HISTORY];
// Counts submitted lines and is never wrapped here; it is masked only when it indexes con_history.
int con_historyNext;
// Count of the line being shown; equal to con_historyNext when the user is not browsing back.
int con_historyShown;
edit_field_t chat_field;
// Player number the chat line is told to, or -1 for none. Any other value takes precedence over
// chat_team.
int chat_playerNum = -1;
int chat_team;

static int Keys_InRange(int key) { return key >= 0 && key < MAX_KEYS; }

// ---------------------------------------------------------------- key names

struct key_name_t {
    const char *name;
    int key;
};

// JOY(3) becomes {"JOY3", K_JOY1 + 2}, so the joystick key numbers must be consecutive. AUX relies
// on the same.
#define JOY(n) \
    { "JOY" #n, K_JOY1 + (n)-1 }
#define AUX(n) \
    { "AUX" #n, K_AUX1 + (n)-1 }

// Searched in this order; a number lookup takes the first pair with that number.
static const key_name_t keys_names[] = {
    {"TAB", K_TAB},
    {"ENTER", K_ENTER},
    {"ESCAPE", K_ESCAPE},
    {"SPACE", K_SPACE},
    {"BACKSPACE", K_BACKSPACE},
    {"UPARROW", K_UPARROW},
    {"DOWNARROW", K_DOWNARROW},
    {"LEFTARROW", K_LEFTARROW},
    {"RIGHTARROW", K_RIGHTARROW},
    {"ALT", K_ALT},
    {"CTRL", K_CTRL},
    {"SHIFT", K_SHIFT},
    {"COMMAND", K_COMMAND},
    {"CAPSLOCK", K_CAPSLOCK},
    {"F1", K_F1},
    {"F2", K_F1 + 1},
    {"F3", K_F1 + 2},
    {"F4", K_F1 + 3},
    {"F5", K_F1 + 4},
    {"F6", K_F1 + 5},
    {"F7", K_F1 + 6},
    {"F8", K_F1 + 7},
    {"F9", K_F1 + 8},
    {"F10", K_F1 + 9},
    {"F11", K_F1 + 10},
    {"F12", K_F12},
    {"INS", K_INS},
    {"DEL", K_DEL},
    {"PGDN", K_PGDN},
    {"PGUP", K_PGUP},
    {"HOME", K_HOME},
    {"END", K_END},
    {"MOUSE1", K_MOUSE1},
    {"MOUSE2", K_MOUSE2},
    {"MOUSE3", K_MOUSE3},
    {"MOUSE4", K_MOUSE4},
    {"MOUSE5", K_MOUSE5},
    {"MWHEELUP", K_MWHEELUP},
    {"MWHEELDOWN", K_MWHEELDOWN},
    JOY(1),
    JOY(2),
    JOY(3),
    JOY(4),
    JOY(5),
    JOY(6),
    JOY(7),
    JOY(8),
    JOY(9),
    JOY(10),
    JOY(11),
    JOY(12),
    JOY(13),
    JOY(14),
    JOY(15),
    JOY(16),
    JOY(17),
    JOY(18),
    JOY(19),
    JOY(20),
    JOY(21),
    JOY(22),
    JOY(23),
    JOY(24),
    JOY(25),
    JOY(26),
    JOY(27),
    JOY(28),
    JOY(29),
    JOY(30),
    JOY(31),
    JOY(32),
    AUX(1),
    AUX(2),
    AUX(3),
    AUX(4),
    AUX(5),
    AUX(6),
    AUX(7),
    AUX(8),
    AUX(9),
    AUX(10),
    AUX(11),
    AUX(12),
    AUX(13),
    AUX(14),
    AUX(15),
    AUX(16),
    {"KP_HOME", K_KP_HOME},
    {"KP_UPARROW", K_KP_UPARROW},
    {"KP_PGUP", K_KP_PGUP},
    {"KP_LEFTARROW", K_KP_LEFTARROW},
    {"KP_5", K_KP_5},
    {"KP_RIGHTARROW", K_KP_RIGHTARROW},
    {"KP_END", K_KP_END},
    {"KP_DOWNARROW", K_KP_DOWNARROW},
    {"KP_PGDN", K_KP_PGDN},
    {"KP_ENTER", K_KP_ENTER},
    {"KP_INS", K_KP_INS},
    {"KP_DEL", K_KP_DEL},
    {"KP_SLASH", K_KP_SLASH},
    {"KP_MINUS", K_KP_MINUS},
    {"KP_PLUS", K_KP_PLUS},
    {"KP_NUMLOCK", K_KP_NUMLOCK},
    {"KP_STAR", K_KP_STAR},
    {"KP_EQUALS", K_KP_EQUALS},
    {"PAUSE", K_PAUSE},
    {"SEMICOLON", ';'},
};
// Adding or removing a pair needs this count changed with it.
static_assert(sizeof(keys_names) / sizeof(keys_names[0]) == 107, "the key-name table has 107 pairs");

// The result may point into one static buffer, so a second call can overwrite the name from the
// first; use or copy it before calling again.
const char *Keys_NumberToName(int key) {
    static char text[8];
    // -1 is what Keys_NameToNumber returns for an unknown name, so it gets a text of its own.
    if (key == -1) return "<KEY NOT FOUND>";
    if (!Keys_InRange(key)) return "<OUT OF RANGE>";
    // Printable characters name themselves, except the two that would break a written bind line:
    // ';' is found in the table as SEMICOLON, and '"' (34) has no pair and ends up as 0x22.
    if (key > 32 && key < 127 && key != '"' && key != ';') {
        text[0] = (char)key;
        text[1] = 0;
        return text;
    }
    for (const key_name_t &n : keys_names) {
        if (n.key == key) return n.name;
    }
    // Two hex digits are enough for 255, and Keys_NameToNumber reads the form back: 0x22 gives 2 *
    // 16 + 2 = 34.
    snprintf(text, sizeof(text), "0x%02x", key);
    return text;
}

// Takes the lowercase digits that Keys_NumberToName writes; 'f' gives 5 + 10 = 15.
static int Keys_HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// A one-character name of a byte above 127 names keys 128 to 255, never a negative key.
int Keys_NameToNumber(const char *name) {
    if (!name || !name[0]) return -1;
    // A single character is its own number, with case kept: "a" is 97 and "A" is 65. Names from
    // the table are matched without regard to case.
    if (!name[1]) return (unsigned char)name[0];
    // The tests run left to right and stop at the first terminator, so a shorter name is never
    // read past its end.
    if (name[0] == '0' && name[1] == 'x' && name[2] && name[3] && !name[4])
        return Keys_HexDigit(name[2]) * 16 + Keys_HexDigit(name[3]);
    for (const key_name_t &n : keys_names) {
        if (!K_stricmp(name, n.name)) return n.key;
    }
    return -1;
}

// ---------------------------------------------------------------- bindings

int Keys_IsDown(int key) { return Keys_InRange(key) ? keys[key].down : 0; }

// Two kinds of "nothing" come back: an empty string for a number out of range, and null for a key
// whose binding was never set. Callers have to allow for both.
const char *Keys_GetBinding(int key) {
    if (!Keys_InRange(key)) return "";
    return keys[key].binding;
}

// A binding is written back as one line "bind NAME \"TEXT\"" that the command buffer
// reads again whole: text with a double quote or a line break, or too long for that line,
// would come back cut or as a different command, so it is refused.
static int Keys_BindingFits(int key, const char *text) {
    int length = 0;
    for (const char *p = text; *p; p++, length++) {
        if (*p == '"' || *p == '\n' || *p == '\r') return 0;
    }
    // For SPACE and a text of 10 characters this is 5 + 5 + 3 + 10 = 23. The key's name counts
    // too, so the longest text allowed differs from key to key.
    int lineLength = (int)strlen("bind ") + (int)strlen(Keys_NumberToName(key)) + (int)strlen(" \"\"") + length;
    return lineLength < MAX_STRING_CHARS;
}

// The table owns its own copy of the text, and the old copy is freed here, so a pointer from
// Keys_GetBinding is dead after the key is bound again. A refused text leaves the old binding as
// it was.
void Keys_SetBinding(int key, const char *binding) {
    if (!Keys_InRange(key) || !binding) return;
    if (!Keys_BindingFits(key, binding)) {
        Com_ConsolePrint("Keys_SetBinding: binding of %s refused (too long, or a quote or line break)\n",
                         Keys_NumberToName(key));
        return;
    }
    if (keys[key].binding) Z_Free(keys[key].binding);
    keys[key].binding = Z_StringCopy(binding);
    // Bindings are saved along with the archived cvars, so a new binding raises the same flag as a
    // changed cvar. It is raised even when the text is the same as before.
    cvar_changedFlags |= CVAR_ARCHIVE;
}

// Unbinding stores an empty string instead of null, so both count as unbound. The key is not
// checked here; callers pass one already in range.
static int Keys_HasBinding(int key) { return keys[key].binding && keys[key].binding[0]; }

// Returns the lowest key number whose whole text matches, ignoring case, or -1. Further keys with
// the same binding are not reported.
int Keys_FindKeyForBinding(const char *binding) {
    if (!binding) return -1;
    for (int k = 0; k < MAX_KEYS; k++) {
        if (keys[k].binding && !K_stricmp(keys[k].binding, binding)) return k;
    }
    return -1;
}

int Keys_GetOverstrikeMode(void) { return keys_overstrike; }
void Keys_SetOverstrikeMode(int on) { keys_overstrike = on; }

static void Keys_Bind_f(void) {
    int argc = Cmd_ArgCount();
    if (argc < 2) {
        Com_ConsolePrint("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int key = Keys_NameToNumber(Cmd_ArgAt(1));
    if (key == -1) {
        Com_ConsolePrint("\"%s\" isn't a valid key\n", Cmd_ArgAt(1));
        return;
    }
    // With only a key name given, the command shows the binding and changes nothing.
    if (argc == 2) {
        if (Keys_HasBinding(key))
            Com_ConsolePrint("\"%s\" = \"%s\"\n", Cmd_ArgAt(1), keys[key].binding);
        else
            Com_ConsolePrint("\"%s\" is not bound\n", Cmd_ArgAt(1));
        return;
    }
    // Joined with single blanks; a text that does not fit is refused rather than cut,
    // so that no key ever runs the first part of a longer command.
    char command[MAX_STRING_CHARS];
    int length = 0;
    for (int i = 2; i < argc; i++) {
        const char *piece = Cmd_ArgAt(i);
        int pieceLength = (int)strlen(piece);
        // Each piece after the first also needs a blank: "say" and "hello" take 3, then 5 + 1, for
        // a length of 9.
        int needed = pieceLength + (i > 2 ? 1 : 0);
        // The >= keeps one byte free for the terminator. Keys_SetBinding then applies its own,
        // tighter limit, which includes the key's name.
        if (length + needed >= (int)sizeof(command)) {
            Com_ConsolePrint("bind: command for \"%s\" is too long\n", Cmd_ArgAt(1));
            return;
        }
        if (i > 2) command[length++] = ' ';
        memcpy(command + length, piece, pieceLength);
        length += pieceLength;
    }
    command[length] = 0;
    Keys_SetBinding(key, command);
}

static void Keys_Unbind_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("unbind <key> : remove commands from a key\n");
        return;
    }
    int key = Keys_NameToNumber(Cmd_ArgAt(1));
    if (key == -1) {
        Com_ConsolePrint("\"%s\" isn't a valid key\n", Cmd_ArgAt(1));
        return;
    }
    Keys_SetBinding(key, "");
}

static void Keys_Unbindall_f(void) {
    for (int k = 0; k < MAX_KEYS; k++) {
        // Keys that never had a binding are skipped, so they stay null and no empty strings are
        // allocated for them.
        if (keys[k].binding) Keys_SetBinding(k, "");
    }
}

static void Keys_Bindlist_f(void) {
    for (int k = 0; k < MAX_KEYS; k++) {
        if (Keys_HasBinding(k)) Com_ConsolePrint("%s \"%s\"\n", Keys_NumberToName(k), keys[k].binding);
    }
}

// Starting with unbindall makes the written lines the complete set: when they are run, bindings
// made before and not listed are removed.
void Keys_WriteBindings(file_handle_t f) {
    FS_FormatWrite(f, "unbindall\n");
    for (int k = 0; k < MAX_KEYS; k++) {
        if (Keys_HasBinding(k)) FS_FormatWrite(f, "bind %s \"%s\"\n", Keys_NumberToName(k), keys[k].binding);
    }
}

void Keys_InitCommands(void) {
    Cmd_AddCommand("bind", Keys_Bind_f);
    Cmd_AddCommand("unbind", Keys_Unbind_f);
    Cmd_AddCommand("unbindall", Keys_Unbindall_f);
    Cmd_AddCommand("bindlist", Keys_Bindlist_f);
}

// ---------------------------------------------------------------- running bindings

// Cuts a binding at each ';', skipping blanks, control characters and further ';' after
// a cut; returns the start of the next piece (null at the end) and its length.
static const char *Keys_NextPiece(const char *p, int *length) {
    while (*p && ((unsigned char)*p <= ' ' || *p == ';')) p++;
    // At the end *length is left unset, so callers may read it only when the returned pointer is
    // not null.
    if (!*p) return nullptr;
    const char *end = p;
    while (*end && *end != ';') end++;
    *length = (int)(end - p);
    // For "+forward;+speed" the first piece has length 8. The next call starts on the ';', skips
    // it and returns "+speed" with length 6. The pieces point into the binding itself, so nothing
    // is copied or freed.
    return p;
}

static void Keys_AddPiece(const char *piece, int length, const char *prefix, int key, unsigned time, int withKey) {
    // The 32 spare bytes cover what is put around a piece: a prefix, two blanks, a key of up to 3
    // digits, a time of up to 11 characters, the line break and the terminator, 19 in all.
    char line[MAX_STRING_CHARS + 32];
    if (withKey)
        snprintf(line, sizeof(line), "%s%.*s %i %i\n", prefix, length, piece, key, (int)time);
    else
        snprintf(line, sizeof(line), "%.*s\n", length, piece);
    Cbuf_AddText(line);
}

// Queues commands for a press. With "+attack; say hi" on key 32 at time 1000 the buffer gets
// "+attack 32 1000" and "say hi" as separate lines.
static void Keys_RunBinding(int key, unsigned time) {
    const char *binding = keys[key].binding;
    if (!binding || !binding[0]) {
        if (key >= 200) Com_ConsolePrint("%s is unbound, use controls menu to set.\n", Keys_NumberToName(key));
        return;
    }
    // Only the first character decides: a binding that does not start with '+' goes to the buffer
    // whole, with no key or time added, and the buffer does the splitting.
    if (binding[0] != '+') {
        Cbuf_AddText(binding);
        Cbuf_AddText("\n");
        return;
    }
    int length;
    for (const char *p = Keys_NextPiece(binding, &length); p; p = Keys_NextPiece(p + length, &length))
        Keys_AddPiece(p, length, "", key, time, p[0] == '+');
}

// Queues commands for a release. Each '+' piece is sent as '-' with the same key number, so the
// receiver can match it to the press. Pieces after the first '+' piece are queued again without
// key or time; those before it are not. A binding with no '+' piece queues nothing.
void Keys_ReleaseBindingCommands(int key, unsigned time) {
    if (!Keys_InRange(key) || !keys[key].binding) return;
    int seenButton = 0;
    int length;
    for (const char *p = Keys_NextPiece(keys[key].binding, &length); p; p = Keys_NextPiece(p + length, &length)) {
        if (p[0] == '+') {
            seenButton = 1;
            // piece + 1 and length - 1 drop the '+', which the "-" prefix replaces: "+attack"
            // becomes "-attack".
            Keys_AddPiece(p + 1, length - 1, "-", key, time, 1);
        } else if (seenButton) {
            Keys_AddPiece(p, length, "", key, time, 0);
        }
    }
}

// ---------------------------------------------------------------- key and character events

static void Keys_SendRelease(int key) {
    // At most one module hears of a release, the UI before cgame. The console and the chat line
    // are not told of releases.
    if ((cls.keyCatchers & KEYS_TO_UI) && cl_uiModule)
        VM_Call(cl_uiModule, UIM_KEY_EVENT, key, 0);
    else if ((cls.keyCatchers & KEYS_TO_CGAME) && cl_cgameModule)
        VM_Call(cl_cgameModule, CGM_KEY_EVENT, key, 0);
}

// Escape goes to the innermost open thing first: chat, then cgame, then the UI. Only with none of
// these does it leave a demo or an unfinished connection, or open the in-game menu.
static void Keys_EscapePressed(void) {
    if (cls.keyCatchers & KEYS_TO_CHAT) {
        Chat_KeyEvent(K_ESCAPE);
    } else if (cls.keyCatchers & KEYS_TO_CGAME) {
        // The catcher bit is cleared before the module is called, so cgame loses the keys whether
        // or not a module is loaded. The UI branch leaves its bit alone and only passes the key
        // on.
        cls.keyCatchers &= ~KEYS_TO_CGAME;
        if (cl_cgameModule) VM_Call(cl_cgameModule, CGM_EVENT_HANDLING, 0);
    } else if (cls.keyCatchers & KEYS_TO_UI) {
        if (cl_uiModule) VM_Call(cl_uiModule, UIM_KEY_EVENT, K_ESCAPE, 1);
    } else if (cls.state != CONN_ACTIVE || clconn.demoPlaying) {
        // While connected this raises the disconnect error and does not come back.
        CL_Disconnect_f();
        S_StopAll();
        if (cl_uiModule) VM_Call(cl_uiModule, UIM_SET_ACTIVE_MENU, UIMENU_MAIN);
    } else if (cl_uiModule) {
        VM_Call(cl_uiModule, UIM_SET_ACTIVE_MENU, UIMENU_INGAME);
    }
}

// State is recorded first, for every key in range, so Keys_IsDown is right whoever ends up
// receiving the event. The tests after that run from most to least urgent, and the first match
// ends the routing.
void Keys_Event(int key, int down, unsigned time) {
    if (!Keys_InRange(key)) return;
    key_state_t *k = &keys[key];
    k->down = down ? 1 : 0;
    if (down) {
        // Only the first press of a held key counts; repeats raise k->repeats alone but are still
        // routed like a first press.
        if (++k->repeats == 1) keys_downCount++;
    } else {
        // A release may come without a recorded press, for example after Keys_ClearStates, hence
        // the floor at 0.
        if (--keys_downCount < 0) keys_downCount = 0;
        k->repeats = 0;
    }

    // The console keys are taken before any catcher is looked at, so they toggle the console from
    // everywhere. Their release ends here too, and a binding on them never runs.
    if (key == '`' || key == '~') {
        if (down) Console_Toggle_f();
        return;
    }

    // During a demo or cinematic with no catcher set, such a key acts as Escape. Only the local
    // number changes: the keys table already holds the state under the key really pressed, so its
    // release still matches.
    if (down && (key < 128 || key == K_MOUSE1) && (clconn.demoPlaying || cls.state == CONN_CINEMATIC) &&
        !cls.keyCatchers && !(com_cameraMode && com_cameraMode->integer)) {
        Cvar_ForceSet("nextdemo", "");
        key = K_ESCAPE;
    }

    if (key == K_ESCAPE && down) {
        Keys_EscapePressed();
        return;
    }

    if (down) {
        // An open console takes the press ahead of the modules, the chat line and the bindings.
        if (!(cls.keyCatchers & KEYS_TO_CONSOLE)) {
            if (cls.keyCatchers & KEYS_TO_UI) {
                if (cl_uiModule) VM_Call(cl_uiModule, UIM_KEY_EVENT, key, 1);
                return;
            }
            if (cls.keyCatchers & KEYS_TO_CGAME) {
                if (cl_cgameModule) VM_Call(cl_cgameModule, CGM_KEY_EVENT, key, 1);
                return;
            }
            if (cls.keyCatchers & KEYS_TO_CHAT) {
                Chat_KeyEvent(key);
                return;
            }
            if (cls.state != CONN_DISCONNECTED) {
                Keys_RunBinding(key, time);
                return;
            }
        }
        // Reached with the console open, or while disconnected with no other catcher set; in both
        // cases typing goes to the console line.
        Console_KeyEvent(key);
        return;
    }

    // Button releases are queued whatever catcher is set. Otherwise a button held while a menu or
    // the console opens would stay pressed.
    Keys_ReleaseBindingCommands(key, time);
    Keys_SendRelease(key);
}

void Keys_CharEvent(int ch) {
    if (ch < 0 || ch > 255) return;
    // These characters belong to the console toggle in Keys_Event and must not also appear in a
    // text line.
    if (ch == '`' || ch == '~') return;
    if (cls.keyCatchers & KEYS_TO_CONSOLE) {
        EditField_CharEvent(&con_inputField, ch);
    } else if (cls.keyCatchers & KEYS_TO_UI) {
        // The flag lets the module tell a typed character from a key number, as both arrive
        // through the same call.
        if (cl_uiModule) VM_Call(cl_uiModule, UIM_KEY_EVENT, ch | K_CHAR_FLAG, 1);
    } else if (cls.keyCatchers & KEYS_TO_CHAT) {
        EditField_CharEvent(&chat_field, ch);
    } else if (cls.state == CONN_DISCONNECTED) {
        EditField_CharEvent(&con_inputField, ch);
    }
}

// No event time comes with a clearing, so releases carry the current frame's time: the
// buttons then count as held up to this frame.
void Keys_ClearStates(void) {
    keys_downCount = 0;
    for (int key = 0; key < MAX_KEYS; key++) {
        // The console keys are left out because Keys_Event runs no binding for them, so there is
        // no button to release.
        if (keys[key].down && key != '`' && key != '~') {
            Keys_ReleaseBindingCommands(key, (unsigned)com_frameClock);
            Keys_SendRelease(key);
        }
        keys[key].down = 0;
        keys[key].repeats = 0;
    }
}

// ---------------------------------------------------------------- edit fields

#define EDIT_TEXT_MAX (EDIT_FIELD_CHARS - 1)

// Control codes edit and other characters are text. A code is the letter's place in the alphabet:
// 'v' is 22, 'h' is 8 (backspace), 'a' is 1.
void EditField_CharEvent(edit_field_t *field, int ch) {
    int n = (int)strlen(field->text);
    switch (ch) {
    case 'v' - 'a' + 1: EditField_Paste(field); return;
    case 'c' - 'a' + 1: EditField_Clear(field); return;
    case 'h' - 'a' + 1:
        if (field->cursor > 0) {
            // The count includes the terminator: in "abcd" with the cursor at 2, the 3 bytes of
            // "cd" and its end move down one, leaving "acd".
            memmove(field->text + field->cursor - 1, field->text + field->cursor, n + 1 - field->cursor);
            field->cursor--;
            if (field->cursor < field->scroll) field->scroll--;
        }
        return;
    case 'a' - 'a' + 1:
        field->cursor = 0;
        field->scroll = 0;
        return;
    case 'e' - 'a' + 1:
        // The scroll stays at 0 while the text fits the width.
        field->cursor = n;
        field->scroll = n - field->width > 0 ? n - field->width : 0;
        return;
    default: break;
    }
    if (ch < ' ') return;
    // Must be taken before the text changes, since n and the cursor no longer agree afterwards.
    int atEnd = field->cursor == n;
    if (keys_overstrike) {
        // Overstrike is limited by the cursor, not by the length, so a full line can still be
        // overwritten. Index EDIT_TEXT_MAX stays free for the terminator.
        if (field->cursor >= EDIT_TEXT_MAX) return;
        field->text[field->cursor] = (char)ch;
    } else {
        if (n >= EDIT_TEXT_MAX) return;
        // Moves the tail up together with its terminator to open a gap for the character.
        memmove(field->text + field->cursor + 1, field->text + field->cursor, n + 1 - field->cursor);
        field->text[field->cursor] = (char)ch;
    }
    field->cursor++;
    if (field->cursor >= field->width) field->scroll++;
    // Overstriking at the end replaces the terminator, so a new one is written after the
    // character.
    if (atEnd) field->text[field->cursor] = 0;
}

void EditField_KeyDownEvent(edit_field_t *field, int key) {
    int n = (int)strlen(field->text);
    // Tested before the plain INS below; otherwise shift-INS would switch overstrike instead of
    // pasting.
    if ((key == K_INS || key == K_KP_INS) && keys[K_SHIFT].down) {
        EditField_Paste(field);
        return;
    }
    if (key == K_DEL) {
        // Moves the rest of the text and its terminator down over the character at the cursor; at
        // the end of the text there is nothing to delete.
        if (field->cursor < n) memmove(field->text + field->cursor, field->text + field->cursor + 1, n - field->cursor);
        return;
    }
    if (key == K_RIGHTARROW) {
        if (field->cursor < n) field->cursor++;
        if (field->cursor >= field->scroll + field->width) field->scroll++;
        return;
    }
    if (key == K_LEFTARROW) {
        if (field->cursor > 0) field->cursor--;
        if (field->cursor < field->scroll) field->scroll--;
        return;
    }
    if (key == K_HOME || (key == 'a' && keys[K_CTRL].down)) {
        field->cursor = 0;
        return;
    }
    if (key == K_END || (key == 'e' && keys[K_CTRL].down)) {
        field->cursor = n;
        return;
    }
    if (key == K_INS) keys_overstrike = !keys_overstrike;
}

// Only printable characters are pasted: a pasted control character (another ctrl-V, a
// clear or a backspace) would act instead of being text.
void EditField_Paste(edit_field_t *field) {
    // The clipboard text belongs to this function and is freed below. A null result means there is
    // nothing to paste.
    char *text = Sys_ClipboardText();
    if (!text) return;
    for (const char *p = text; *p && *p != '\n' && *p != '\r' && *p != '\b'; p++) {
        // Read as unsigned, so bytes above 127 pass the test below instead of counting as
        // negative.
        int ch = (unsigned char)*p;
        if (ch >= ' ') EditField_CharEvent(field, ch);
    }
    Z_Free(text);
}

// The cursor is placed from the first character drawn, so a scroll position that the
// drawing did not use cannot move it off its character.
static void EditField_DrawSized(edit_field_t *field, int x, int y, int size, int showCursor) {
    // One more than the text length, so that the cursor has a place to stand after the last
    // character.
    int n = (int)strlen(field->text) + 1;
    int start = 0;
    if (n > field->width) {
        // Pulls the scroll back so the window ends at the last place: 40 characters give n = 41,
        // and with width 30 a scroll of 15 becomes 11.
        if (field->scroll + field->width > n) field->scroll = n - field->width;
        if (field->scroll < 0) field->scroll = 0;
        start = field->scroll;
    }
    int drawLen = field->width;
    if (start + drawLen > n) drawLen = n - start;
    if (drawLen < 0) drawLen = 0;
    // piece needs room for drawLen characters and a terminator, so the width has to stay below
    // MAX_STRING_CHARS.
    if (drawLen >= MAX_STRING_CHARS) Com_RaiseError(ERROR_DROP, "drawLen >= MAX_STRING_CHARS");
    char piece[MAX_STRING_CHARS];
    memcpy(piece, field->text + start, drawLen);
    piece[drawLen] = 0;

    if (size == SMALLCHAR_WIDTH) {
        SCR_DrawSmallText(x, y, piece, color_table[7], 0);
    } else {
        SCR_DrawBigText((float)x, (float)y, piece, 1.0f);
    }
    // The cursor blinks: it shows for 256 units of realTime, then hides for 256.
    if (!showCursor || (cls.realTime & 256)) return;
    int cursorChar = keys_overstrike ? 11 : 10;
    // Characters that take no space on screen are subtracted, and the final 1 is the terminator
    // copied along with the text. For "abc" drawLen is 4 and the visible length 3, so 4 - 3 - 1 =
    // 0 and the column equals the cursor.
    int column = field->cursor - start - (drawLen - K_VisibleLength(piece) - 1);
    if (size == SMALLCHAR_WIDTH)
        SCR_DrawSmallGlyph(x + column * size, y, cursorChar);
    else
        SCR_DrawGlyph((float)(x + column * size), (float)y, (float)BIGCHAR_WIDTH, cursorChar);
}

// The width argument is the caller's drawing space; the text shown follows the field's width.
void EditField_DrawSmall(edit_field_t *field, int x, int y, int width, int showCursor) {
    EditField_DrawSized(field, x, y, SMALLCHAR_WIDTH, showCursor);
}

void EditField_DrawBig(edit_field_t *field, int x, int y, int width, int showCursor) {
    EditField_DrawSized(field, x, y, BIGCHAR_WIDTH, showCursor);
}

// ---------------------------------------------------------------- console and chat keys

static void Console_SubmitLine(void) {
    // Outside a running game there is nobody to talk to, so a line is taken as a command: "map x"
    // becomes "\map x". In a game the same text would be sent with "cmd say".
    if (cls.state != CONN_ACTIVE && con_inputField.text[0] != '\\' && con_inputField.text[0] != '/') {
        char line[EDIT_FIELD_CHARS];
        snprintf(line, sizeof(line), "\\%s", con_inputField.text);
        K_strncpyz(con_inputField.text, line, sizeof(con_inputField.text));
        con_inputField.cursor++;
    }
    Com_ConsolePrint("]%s\n", con_inputField.text);
    // The prompt is echoed before this test, so Enter on an empty line in a game still prints a
    // bare "]" but adds nothing to the history.
    if (!con_inputField.text[0]) return;
    if (con_inputField.text[0] == '\\' || con_inputField.text[0] == '/') {
        Cbuf_AddText(con_inputField.text + 1);
    } else {
        Cbuf_AddText("cmd say ");
        Cbuf_AddText(con_inputField.text);
    }
    Cbuf_AddText("\n");

    // Stored before the field is cleared, and with any backslash added above, so a recalled line
    // runs the same way again.
    con_history[con_historyNext & (COMMAND_HISTORY - 1)] = con_inputField;
    con_historyNext++;
    con_historyShown = con_historyNext;
    EditField_Clear(&con_inputField);
    con_inputField.width = con_fieldWidth;
    // The command is only queued so far; drawing now puts the echoed line on screen before it
    // runs.
    if (cls.state == CONN_DISCONNECTED) SCR_UpdateScreen();
}

// History slots never written hold an empty field of width 0: the line keeps the
// console's width whatever slot it shows.
static void Console_ShowHistory(void) {
    con_inputField = con_history[con_historyShown & (COMMAND_HISTORY - 1)];
    con_inputField.width = con_fieldWidth;
}

// The order of the tests matters: the shifted wheel must be seen as history before the plain wheel
// scrolls, and ctrl with HOME or END must be taken before the edit field treats them as cursor
// moves.
void Console_KeyEvent(int key) {
    int ctrl = keys[K_CTRL].down;
    int shift = keys[K_SHIFT].down;
    if (key == K_TAB) {
        EditField_CompleteCommand(&con_inputField);
        return;
    }
    if (key == K_ENTER || key == K_KP_ENTER) {
        Console_SubmitLine();
        return;
    }
    if (key == 'l' && ctrl) {
        Cbuf_AddText("clear\n");
        return;
    }
    if (key == K_UPARROW || key == K_KP_UPARROW || (key == K_MWHEELUP && shift) || (key == 'p' && ctrl)) {
        // Stops at the first line ever submitted and at the oldest line the ring still holds.
        // After 3 lines, going up from 3 shows 2, 1 and 0, and then nothing changes.
        if (con_historyNext - con_historyShown < COMMAND_HISTORY && con_historyShown > 0) {
            con_historyShown--;
            Console_ShowHistory();
        }
        return;
    }
    if (key == K_DOWNARROW || key == K_KP_DOWNARROW || (key == K_MWHEELDOWN && shift) || (key == 'n' && ctrl)) {
        if (con_historyShown != con_historyNext) {
            con_historyShown++;
            Console_ShowHistory();
        }
        return;
    }
    if (key == K_PGUP) {
        Console_PageUp();
        return;
    }
    if (key == K_PGDN) {
        Console_PageDown();
        return;
    }
    if (key == K_MWHEELUP || key == K_MWHEELDOWN) {
        for (int i = 0; i < (ctrl ? 3 : 1); i++) {
            if (key == K_MWHEELUP)
                Console_PageUp();
            else
                Console_PageDown();
        }
        return;
    }
    if (key == K_HOME && ctrl) {
        Console_Top();
        return;
    }
    if (key == K_END && ctrl) {
        Console_Bottom();
        return;
    }
    EditField_KeyDownEvent(&con_inputField, key);
}

// Also clears the text, so a message left with Escape does not appear when the chat line is opened
// again.
static void Chat_Close(void) {
    cls.keyCatchers &= ~KEYS_TO_CHAT;
    EditField_Clear(&chat_field);
}

void Chat_KeyEvent(int key) {
    if (key == K_ENTER || key == K_KP_ENTER) {
        // Empty text, or a connection that is not active, sends nothing, but Enter closes the line
        // all the same.
        if (chat_field.text[0] && cls.state == CONN_ACTIVE) {
            char command[MAX_STRING_CHARS];
            if (chat_playerNum != -1)
                snprintf(command, sizeof(command), "tell %i \"%s\"\n", chat_playerNum, chat_field.text);
            else if (chat_team)
                snprintf(command, sizeof(command), "say_team \"%s\"\n", chat_field.text);
            else
                snprintf(command, sizeof(command), "say \"%s\"\n", chat_field.text);
            CL_QueueReliableCommand(command);
        }
        Chat_Close();
        return;
    }
    if (key == K_ESCAPE) {
        Chat_Close();
        return;
    }
    EditField_KeyDownEvent(&chat_field, key);
}
