// Command buffer, command registry, the tokenized line and the five built-in
// commands.
#include "core/core_local.h"

#include <stdlib.h>
#include <string.h>

#define CBUF_SIZE 16384
#define MAX_CMD_LINE 1024
#define TOKEN_TEXT_CHARS 9216
#define FULL_LINE_CHARS 8192

static byte cbuf_data[CBUF_SIZE];
static int cbuf_maxSize = CBUF_SIZE;
static int cbuf_size;
static int cmd_wait;

struct cmd_args_t {
    int count;
    char *tokens[MAX_STRING_TOKENS];
    char text[TOKEN_TEXT_CHARS];
    char fullLine[FULL_LINE_CHARS];
};
static cmd_args_t cmd_args;

struct command_node_t {
    command_node_t *next;
    char *name;
    command_handler_t handler;
};
static command_node_t *cmd_list;

static char cmd_joined[MAX_STRING_CHARS];
static char cmd_joinedFrom[BIG_INFO_STRING];

// ---------------------------------------------------------------- command buffer

void Cbuf_Reset(void) {
    cbuf_maxSize = CBUF_SIZE;
    cbuf_size = 0;
    cmd_wait = 0;
}

int Cbuf_QueuedBytes(void) { return cbuf_size; }

void Cbuf_AddText(const char *text) {
    int len = (int)strlen(text);
    if (cbuf_size + len >= cbuf_maxSize) {
        Com_ConsolePrint("Cbuf_AddText: overflow\n");
        return;
    }
    memcpy(cbuf_data + cbuf_size, text, len);
    cbuf_size += len;
}

void Cbuf_InsertText(const char *text) {
    int len = (int)strlen(text);
    if (cbuf_size + len + 1 > cbuf_maxSize) {
        Com_ConsolePrint("Cbuf_InsertText overflowed\n");
        return;
    }
    memmove(cbuf_data + len + 1, cbuf_data, cbuf_size);
    memcpy(cbuf_data, text, len);
    cbuf_data[len] = '\n';
    cbuf_size += len + 1;
}

void Cbuf_ExecuteAll(void) {
    char line[MAX_CMD_LINE];
    while (cbuf_size) {
        if (cmd_wait) {
            cmd_wait--;
            break;
        }
        const char *text = (const char *)cbuf_data;
        int quotes = 0;
        int i;
        for (i = 0; i < cbuf_size; i++) {
            if (text[i] == '"') quotes++;
            if (!(quotes & 1) && text[i] == ';') break;
            if (text[i] == '\n' || text[i] == '\r') break;
        }
        int lineLength = i;
        int consumed = i;
        if (lineLength >= MAX_CMD_LINE) {
            // An over-long line is cut, and the rest of it up to its own end is
            // dropped: padding must not smuggle a second command into the buffer.
            lineLength = MAX_CMD_LINE - 1;
            Com_ConsolePrint("Cbuf_ExecuteAll: line of %i characters cut to %i\n", i, lineLength);
        }
        memcpy(line, text, lineLength);
        line[lineLength] = 0;

        if (consumed >= cbuf_size) {
            cbuf_size = 0;
        } else {
            consumed++;
            cbuf_size -= consumed;
            memmove(cbuf_data, cbuf_data + consumed, cbuf_size);
        }
        Cmd_RunLine(line);
    }
}

void Cbuf_ExecuteText(int when, const char *text) {
    switch (when) {
    case EXEC_WHEN_NOW:
        if (text && text[0]) {
            Cmd_RunLine(text);
        } else {
            Cbuf_ExecuteAll();
        }
        break;
    case EXEC_WHEN_INSERT: Cbuf_InsertText(text); break;
    case EXEC_WHEN_APPEND: Cbuf_AddText(text); break;
    default: Com_RaiseError(ERROR_FATAL, "Cbuf_ExecuteText: bad exec_when");
    }
}

// A large script being run: what was queued before it, its text and the
// piece being executed. Kept in a chain (scripts may exec large scripts) so
// that an error abandoning them frees them and queues the saved text again.
struct cbuf_large_t {
    cbuf_large_t *outer;
    byte *saved;
    int savedSize;
    char *text;
    char *slice;
};
static cbuf_large_t *cbuf_largeTop;

static void Cbuf_FreeLarge(cbuf_large_t *large) {
    if (large->saved) Z_Free(large->saved);
    Z_Free(large->slice);
    Z_Free(large->text);
    Z_Free(large);
}

// Error reset: the part of the buffer not yet executed stays queued, as it does
// for any script; the lines of the large scripts beyond the piece that was
// running are lost with them.
static void Cbuf_AbandonLargeTexts(void) {
    while (cbuf_largeTop) {
        cbuf_large_t *large = cbuf_largeTop;
        cbuf_largeTop = large->outer;
        if (large->saved) {
            if (cbuf_size + large->savedSize <= cbuf_maxSize) {
                memcpy(cbuf_data + cbuf_size, large->saved, large->savedSize);
                cbuf_size += large->savedSize;
            } else {
                Com_ConsolePrint("Cbuf_AddText: overflow\n");
            }
        }
        Cbuf_FreeLarge(large);
    }
}

// Runs a script that does not fit in the buffer in runs of whole lines, ahead
// of what was already queued, so that no part of it is lost. A wait inside such a
// script only counts down: the rest of it has to run now. Takes the text, a
// main-zone block, and frees it.
static void Cbuf_ExecuteLargeText(char *text, int length) {
    Com_AddErrorResetHook(Cbuf_AbandonLargeTexts);
    cbuf_large_t *large = (cbuf_large_t *)Z_Malloc(sizeof(cbuf_large_t));
    large->text = text;
    large->savedSize = cbuf_size;
    large->saved = nullptr;
    if (cbuf_size) {
        large->saved = (byte *)Z_Malloc(cbuf_size);
        memcpy(large->saved, cbuf_data, cbuf_size);
    }
    large->slice = (char *)Z_Malloc(CBUF_SIZE);
    large->outer = cbuf_largeTop;
    cbuf_largeTop = large;
    int savedSize = large->savedSize;
    char *slice = large->slice;
    cbuf_size = 0;
    int pos = 0;
    while (pos < length) {
        int room = cbuf_maxSize - cbuf_size - 1;   // one byte for a closing line feed
        int end = pos;
        while (end < length) {
            const char *lf = (const char *)memchr(text + end, '\n', length - end);
            int next = lf ? (int)(lf - text) + 1 : length;
            if (next - pos > room) break;
            end = next;
        }
        if (end == pos) {
            if (cbuf_size) {
                Cbuf_ExecuteAll();   // make room
                continue;
            }
            // One line longer than the whole buffer: it runs cut, as any
            // over-long line does, and nothing of its rest becomes a command.
            const char *lf = (const char *)memchr(text + pos, '\n', length - pos);
            int next = lf ? (int)(lf - text) + 1 : length;
            Com_ConsolePrint("Cbuf_ExecuteAll: line of %i characters cut to %i\n", next - pos, MAX_CMD_LINE - 1);
            memcpy(slice, text + pos, MAX_CMD_LINE - 1);
            slice[MAX_CMD_LINE - 1] = 0;
            pos = next;
            Cbuf_InsertText(slice);
            Cbuf_ExecuteAll();
            continue;
        }
        int chunk = end - pos;
        memcpy(slice, text + pos, chunk);
        slice[chunk] = 0;
        pos = end;
        if (chunk && slice[chunk - 1] == '\n') slice[chunk - 1] = 0;   // added back below
        if (cbuf_size) {
            Cbuf_AddText(slice);
            Cbuf_AddText("\n");
        } else {
            Cbuf_InsertText(slice);
        }
        Cbuf_ExecuteAll();
    }
    if (large->saved) {
        while (cbuf_size && cbuf_size + savedSize > cbuf_maxSize) Cbuf_ExecuteAll();
        memcpy(cbuf_data + cbuf_size, large->saved, savedSize);
        cbuf_size += savedSize;
    }
    cbuf_largeTop = large->outer;
    Cbuf_FreeLarge(large);
}

// ---------------------------------------------------------------- registry

void Cmd_AddCommand(const char *name, command_handler_t handler) {
    for (command_node_t *cmd = cmd_list; cmd; cmd = cmd->next) {
        if (!strcmp(name, cmd->name)) {
            if (handler) Com_ConsolePrint("Cmd_AddCommand: %s already defined\n", name);
            return;
        }
    }
    command_node_t *cmd = (command_node_t *)Z_SmallMalloc(sizeof(command_node_t));
    cmd->name = Z_StringCopy(name);
    cmd->handler = handler;
    cmd->next = cmd_list;
    cmd_list = cmd;
}

void Cmd_ForgetAll(void) { cmd_list = nullptr; }

void Cmd_DeleteCommand(const char *name) {
    for (command_node_t **back = &cmd_list; *back; back = &(*back)->next) {
        command_node_t *cmd = *back;
        if (!strcmp(name, cmd->name)) {
            *back = cmd->next;
            Z_Free(cmd->name);
            Z_Free(cmd);
            return;
        }
    }
}

void Cmd_ForEachCommandName(void (*callback)(const char *name)) {
    for (command_node_t *cmd = cmd_list; cmd; cmd = cmd->next) callback(cmd->name);
}

// ---------------------------------------------------------------- tokenized line

void Cmd_Tokenize(const char *text) {
    cmd_args.count = 0;
    if (!text) return;
    K_strncpyz(cmd_args.fullLine, text, sizeof(cmd_args.fullLine));

    const char *p = cmd_args.fullLine;
    char *out = cmd_args.text;
    char *outEnd = cmd_args.text + sizeof(cmd_args.text);
    while (cmd_args.count < MAX_STRING_TOKENS) {
        for (;;) {
            while (*p && *p <= ' ') p++;
            if (!*p) return;
            if (p[0] == '/' && p[1] == '/') return;
            if (p[0] == '/' && p[1] == '*') {
                p += 2;
                while (*p && !(p[0] == '*' && p[1] == '/')) p++;
                if (!*p) return;
                p += 2;
                continue;
            }
            break;
        }
        // Token text holds 9216 characters and the line at most 8191, so a token
        // and its terminator always fit.
        cmd_args.tokens[cmd_args.count++] = out;
        if (*p == '"') {
            p++;
            while (*p && *p != '"' && out < outEnd - 1) *out++ = *p++;
            *out++ = 0;
            if (!*p) return;
            p++;
            continue;
        }
        while (*p > ' ' && out < outEnd - 1) {
            if (p[0] == '"') break;
            if (p[0] == '/' && (p[1] == '/' || p[1] == '*')) break;
            *out++ = *p++;
        }
        *out++ = 0;
        if (!*p) return;
    }
}

int Cmd_ArgCount(void) { return cmd_args.count; }

const char *Cmd_ArgAt(int n) {
    if ((unsigned)n >= (unsigned)cmd_args.count) return "";
    return cmd_args.tokens[n];
}

void Cmd_CopyArg(int n, char *buffer, int size) { K_strncpyz(buffer, Cmd_ArgAt(n), size); }

const char *Cmd_JoinedArgs(void) {
    cmd_joined[0] = 0;
    for (int i = 1; i < cmd_args.count; i++) {
        K_strcat(cmd_joined, sizeof(cmd_joined), cmd_args.tokens[i]);
        if (i != cmd_args.count - 1) K_strcat(cmd_joined, sizeof(cmd_joined), " ");
    }
    return cmd_joined;
}

const char *Cmd_JoinedArgsFrom(int n) {
    if (n < 0) n = 0;
    cmd_joinedFrom[0] = 0;
    for (int i = n; i < cmd_args.count; i++) {
        K_strcat(cmd_joinedFrom, sizeof(cmd_joinedFrom), cmd_args.tokens[i]);
        if (i != cmd_args.count - 1) K_strcat(cmd_joinedFrom, sizeof(cmd_joinedFrom), " ");
    }
    return cmd_joinedFrom;
}

void Cmd_CopyJoinedArgs(char *buffer, int size) { K_strncpyz(buffer, Cmd_JoinedArgs(), size); }

const char *Cmd_FullLine(void) { return cmd_args.fullLine; }

void Cmd_RunLine(const char *text) {
    Cmd_Tokenize(text);
    if (!Cmd_ArgCount()) return;

    for (command_node_t **back = &cmd_list; *back; back = &(*back)->next) {
        command_node_t *cmd = *back;
        if (!K_stricmp(cmd_args.tokens[0], cmd->name)) {
            *back = cmd->next;
            cmd->next = cmd_list;
            cmd_list = cmd;
            if (cmd->handler) {
                cmd->handler();
                return;
            }
            break;
        }
    }

    if (Cvar_RunAsCommand()) return;
    if (cl_running && cl_running->integer && com_layers.client.CL_OfferCommandToCgame()) return;
    if (sv_running && sv_running->integer && com_layers.server.SV_GameConsoleCommand()) return;
    if (cl_running && cl_running->integer && com_layers.client.CL_UICommand()) return;
    com_layers.client.CL_SendCommandToServer(text);
}

// ---------------------------------------------------------------- built-in commands

static void Cmd_List_f(void) {
    const char *pattern = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
    int count = 0;
    for (command_node_t *cmd = cmd_list; cmd; cmd = cmd->next) {
        if (pattern && !Com_MatchPattern(pattern, cmd->name, 0)) continue;
        Com_ConsolePrint("%s\n", cmd->name);
        count++;
    }
    Com_ConsolePrint("%i commands\n", count);
}

static void Cmd_Exec_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("exec <filename> : execute a script file\n");
        return;
    }
    char name[MAX_KPATH];
    char typed[MAX_STRING_CHARS];
    K_strncpyz(typed, Cmd_ArgAt(1), sizeof(typed));
    // A name cut to fit would be another file's.
    int fits = strlen(typed) < sizeof(name);
    if (fits) {
        K_strncpyz(name, typed, sizeof(name));
        fits = Com_AddDefaultExtension(name, sizeof(name), ".cfg");
    }
    if (!fits) {
        Com_ConsolePrint("couldn't exec %s\n", typed);
        return;
    }

    void *buffer;
    int length = com_layers.filesystem.FS_ReadFile(name, &buffer);
    if (!buffer) {
        Com_ConsolePrint("couldn't exec %s\n", typed);
        return;
    }
    Com_ConsolePrint("execing %s\n", typed);
    // The file may hold a zero before its end: the text is what precedes it.
    int textLength = (int)strnlen((const char *)buffer, length > 0 ? length : 0);
    if (cbuf_size + textLength + 1 <= cbuf_maxSize) {
        Cbuf_InsertText((const char *)buffer);
        com_layers.filesystem.FS_FreeFile(buffer);
        return;
    }
    // Too large for the buffer: copy it out of the file system's temporary memory
    // (running it may read other files) and run it in runs of whole lines.
    char *copy = (char *)Z_Malloc(textLength + 1);
    memcpy(copy, buffer, textLength);
    com_layers.filesystem.FS_FreeFile(buffer);
    Cbuf_ExecuteLargeText(copy, textLength);
}

static void Cmd_Vstr_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("vstr <variablename> : execute a variable command\n");
        return;
    }
    Cbuf_InsertText(Cvar_StringValue(Cmd_ArgAt(1)));
}

static void Cmd_Echo_f(void) {
    for (int i = 1; i < Cmd_ArgCount(); i++) Com_ConsolePrint("%s ", Cmd_ArgAt(i));
    Com_ConsolePrint("\n");
}

static void Cmd_Wait_f(void) { cmd_wait = Cmd_ArgCount() == 2 ? atoi(Cmd_ArgAt(1)) : 1; }

void Cmd_RegisterBuiltins(void) {
    Cmd_AddCommand("cmdlist", Cmd_List_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("vstr", Cmd_Vstr_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("wait", Cmd_Wait_f);
}
