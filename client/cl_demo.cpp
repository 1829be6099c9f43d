// Demo recording and playback. A demo is a series of records {sequence, length, message}
// (32-bit little-endian) ending with a record of -1 and -1.
#include "client/client_local.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"

#include <string.h>

// Captures the server's message stream in a file and later feeds it back to CL_ParseServerMessage
// as if it had just arrived. CL_Record_f writes a synthetic game state first, CL_RecordDemoMessage
// appends the messages that follow, and CL_StopRecord_f adds the end mark. CL_PlayDemo_f opens a
// file and reads records until the client is primed; CL_ReadDemoMessage takes one record per call
// and hands over to CL_FinishDemoPlayback at the end, which may start the next demo of a chain.
// Recording and playback share clconn.demoFile, so demoRecording and demoPlaying tell which of
// them owns the handle.
static const int accepted_demo_protocols[] = {66, 67, 68};

// nextdemo chains run inside the demo command that ended; a chain over missing or
// empty files would recurse without end, so the depth is bounded.
#define MAX_NEXTDEMO_DEPTH 8
static int cl_nextDemoDepth;

// An error inside a chained demo unwinds past the depth's decrement.
static void CL_ResetNextDemoDepth(void) { cl_nextDemoDepth = 0; }

// The layout must match what CL_ReadDemoMessage takes back: two 4-byte values, then exactly length
// bytes with no padding.
static void CL_WriteDemoRecord(int sequence, const byte *data, int length) {
    int32_t header[2] = {sequence, length};
    FS_Write(header, sizeof(header), clconn.demoFile);
    FS_Write(data, length, clconn.demoFile);
}

// Pads to four digits by taking them one at a time: 7 gives demo0007 and 1234 gives demo1234.
void CL_AutoDemoName(int number, char *out, int size) {
    Com_sprintf(out, size, "demo%i%i%i%i", number / 1000, (number / 100) % 10, (number / 10) % 10, number % 10);
}

// The synthetic first message: the whole game state as the parser reads it.
static int CL_BuildDemoGamestate(msg_t *msg) {
    MSG_SetBitMode(msg);
    // The acknowledge value comes first because CL_ParseServerMessage gets demo data from its
    // first byte, just as it gets a live message after the packet header.
    MSG_WriteLong(msg, clconn.reliableSequence);
    MSG_WriteByte(msg, svc_gamestate);
    MSG_WriteLong(msg, clconn.serverCommandSequence);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        // Offset 0 marks a config string that is not set, so the demo carries just the strings in
        // use.
        if (!cl.gameState.stringOffsets[i]) continue;
        MSG_WriteByte(msg, svc_configstring);
        MSG_WriteShort(msg, i);
        MSG_WriteBigString(msg, cl.gameState.stringData + cl.gameState.stringOffsets[i]);
    }
    // Baselines are coded against an all-zero entity, so the reader needs no earlier state to
    // decode them.
    entity_state_t nullstate;
    memset(&nullstate, 0, sizeof(nullstate));
    for (int i = 0; i < MAX_GENTITIES; i++) {
        const entity_state_t *ent = &cl.entityBaselines[i];
        if (!ent->number) continue;
        MSG_WriteByte(msg, svc_baseline);
        MSG_WriteDeltaEntity(msg, &nullstate, ent, 1);
    }
    // This first svc_EOF closes the list of config strings and baselines; the one after the two
    // longs closes the message.
    MSG_WriteByte(msg, svc_EOF);
    MSG_WriteLong(msg, clconn.clientNum);
    MSG_WriteLong(msg, clconn.checksumFeed);
    MSG_WriteByte(msg, svc_EOF);
    return !msg->overflowed;
}

void CL_Record_f(void) {
    if (Cmd_ArgCount() > 2) {
        Com_ConsolePrint("record <demoname>\n");
        return;
    }
    if (clconn.demoRecording) {
        // A recording flagged as single-player stays silent when a second record command arrives;
        // the command is refused either way.
        if (!clconn.spDemoRecording) Com_ConsolePrint("Already recording.\n");
        return;
    }
    if (cls.state != CONN_ACTIVE) {
        Com_ConsolePrint("You must be in a level to record.\n");
        return;
    }
    // This is just a warning: recording goes on whatever the setting.
    if (!Cvar_IntegerValue("g_synchronousClients"))
        Com_ConsolePrint("^3WARNING: You should set 'g_synchronousClients 1' for smoother demo recording\n");

    char name[MAX_OSPATH], demoName[MAX_KPATH];
    if (Cmd_ArgCount() == 2) {
        K_strncpyz(demoName, Cmd_ArgAt(1), sizeof(demoName));
        Com_sprintf(name, sizeof(name), "demos/%s.dm_%d", demoName, PROTOCOL_VERSION);
    } else {
        // Takes the first number whose file is missing or empty, since a length below 1 counts as
        // free. With demo0000 and demo0001 filled, the name becomes demo0002.
        for (int number = 0; number <= 9999; number++) {
            CL_AutoDemoName(number, demoName, sizeof(demoName));
            Com_sprintf(name, sizeof(name), "demos/%s.dm_%d", demoName, PROTOCOL_VERSION);
            void *buffer;
            int length = FS_ReadFile(name, &buffer);
            if (buffer) FS_FreeFile(buffer);
            if (length < 1) break;
        }
    }

    static byte data[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, data, sizeof(data));
    // Lets an overflow show up in msg.overflowed, which CL_BuildDemoGamestate turns into a 0
    // result and the message below.
    msg.overflowok = 1;
    // Built before the file is opened, so a game state that does not fit leaves no file behind and
    // no recording state set.
    if (!CL_BuildDemoGamestate(&msg)) {
        Com_ConsolePrint("ERROR: the game state does not fit a demo message.\n");
        return;
    }
    Com_ConsolePrint("recording to %s.\n", name);
    clconn.demoFile = FS_FOpenFileWrite(name);
    if (!clconn.demoFile) {
        Com_ConsolePrint("ERROR: couldn't open.\n");
        return;
    }
    clconn.demoRecording = 1;
    clconn.spDemoRecording = Cvar_IntegerValue("ui_recordSPDemo") != 0;
    K_strncpyz(clconn.demoName, demoName, sizeof(clconn.demoName));
    // While this is set, CL_SendUserCommandPacket sends clc_moveNoDelta, asking for a snapshot
    // that does not depend on one from before the recording.
    clconn.demoWaiting = 1;
    // Numbered one below the current message, so the game state sorts just before the messages
    // recorded after it.
    CL_WriteDemoRecord(clconn.serverMessageSequence - 1, msg.data, msg.size);
}

void CL_RecordDemoMessage(msg_t *msg, int headerBytes) {
    // The packet header is left out because the record has its own sequence number. A message of
    // exactly headerBytes gives a record of length 0, which playback accepts.
    int length = msg->size - headerBytes;
    if (length < 0) return;
    CL_WriteDemoRecord(clconn.serverMessageSequence, msg->data + headerBytes, length);
}

void CL_StopRecord_f(void) {
    if (!clconn.demoRecording) {
        Com_ConsolePrint("Not recording a demo.\n");
        return;
    }
    // The reader stops at a length of -1, so this mark ends playback without the truncation
    // notice.
    int32_t end[2] = {-1, -1};
    FS_Write(end, sizeof(end), clconn.demoFile);
    FS_CloseFile(clconn.demoFile);
    clconn.demoFile = 0;
    clconn.demoRecording = 0;
    clconn.spDemoRecording = 0;
    Com_ConsolePrint("Stopped demo.\n");
}

// Tries the protocols in table order, so the lowest one wins when a demo exists in several. On
// failure path still holds the last name tried, which CL_PlayDemo_f prints in its error.
static int CL_FindDemoFile(char *path, int size, file_handle_t *file, const char *name) {
    for (int protocol : accepted_demo_protocols) {
        Com_sprintf(path, size, "demos/%s.dm_%d", name, protocol);
        FS_FOpenFileRead(path, file, 1);
        if (*file) {
            Com_ConsolePrint("Demo file: %s\n", path);
            return 1;
        }
        Com_ConsolePrint("Not found: %s\n", path);
    }
    return 0;
}

// The number of a ".dm_NN" ending, read as atoi reads the two characters; -1 without one.
static int CL_DemoProtocolOfName(const char *name) {
    int n = (int)strlen(name);
    // Six characters of ending need at least one character of name before them: "a.dm_68" has 7
    // and gives 68, ".dm_68" has 6 and gives -1.
    if (n < 7) return -1;
    const char *e = name + n - 6;
    if (e[0] != '.' || K_ToLower(e[1]) != 'd' || K_ToLower(e[2]) != 'm' || e[3] != '_') return -1;
    int protocol = 0;
    // Stops at the first non-digit, so "a.dm_6x" gives 6 and "a.dm_xx" gives 0; both count as an
    // ending, though not as an accepted protocol.
    for (int i = 4; i < 6 && e[i] >= '0' && e[i] <= '9'; i++) protocol = protocol * 10 + (e[i] - '0');
    return protocol;
}

void CL_PlayDemo_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("playdemo <demoname>\n");
        return;
    }
    char name[MAX_OSPATH];
    K_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    // The local server goes down now, as connect takes it down: left to the next server
    // frame, its shutdown would drop the playback this command is about to start.
    Cvar_ForceSet("sv_killserver", "1");
    com_layers.server.SV_RunFrame(0);
    CL_DropConnection(1);

    char path[MAX_OSPATH];
    file_handle_t file = 0;
    int protocol = CL_DemoProtocolOfName(name);
    int known = 0;
    for (int p : accepted_demo_protocols) known |= p == protocol;
    // A name with an accepted ending is opened exactly as typed, with no search through the other
    // protocols.
    if (protocol != -1 && known) {
        Com_sprintf(path, sizeof(path), "demos/%s", name);
        FS_FOpenFileRead(path, &file, 1);
    } else {
        char base[MAX_OSPATH];
        K_strncpyz(base, name, sizeof(base));
        if (protocol != -1) {
            Com_ConsolePrint("Protocol %d not supported for demos\n", protocol);
            // Cuts the six-character ending, so "a.dm_48" is searched for as "a" under the
            // accepted protocols.
            base[strlen(base) - 6] = 0;
        }
        CL_FindDemoFile(path, sizeof(path), &file, base);
    }
    if (!file) Com_RaiseError(ERROR_DROP, "couldn't open %s", path);

    clconn.demoFile = file;
    K_strncpyz(clconn.demoName, name, sizeof(clconn.demoName));
    Console_Close();
    // Must be set before the loop below, which runs just while the state lies from CONN_CONNECTED
    // up to, but not including, CONN_PRIMED.
    cls.state = CONN_CONNECTED;
    clconn.demoPlaying = 1;
    K_strncpyz(cls.servername, name, sizeof(cls.servername));
    while (cls.state >= CONN_CONNECTED && cls.state < CONN_PRIMED) CL_ReadDemoMessage();
    clconn.firstDemoFrameSkipped = 0;
}

void CL_ReadDemoMessage(void) {
    if (!clconn.demoFile) {
        CL_FinishDemoPlayback();
        return;
    }
    int32_t sequence, length;
    if (FS_Read(&sequence, 4, clconn.demoFile) != 4) {
        CL_FinishDemoPlayback();
        return;
    }
    // Parsing and later recording or acknowledging rely on this number, so it is set before the
    // message is parsed.
    clconn.serverMessageSequence = sequence;
    if (FS_Read(&length, 4, clconn.demoFile) != 4 || length == -1) {
        CL_FinishDemoPlayback();
        return;
    }
    // A negative length other than the end mark is a damaged file, not a size to read.
    if (length < 0) Com_RaiseError(ERROR_DROP, "CL_ReadDemoMessage: demoMsglen < 0");
    // Checked before the read, because data holds exactly MAX_MSGLEN bytes.
    if (length > MAX_MSGLEN) Com_RaiseError(ERROR_DROP, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
    static byte data[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, data, sizeof(data));
    msg.size = length;
    if (FS_Read(data, length, clconn.demoFile) != length) {
        Com_ConsolePrint("Demo file was truncated.\n");
        CL_FinishDemoPlayback();
        return;
    }
    clconn.lastPacketTime = cls.realTime;
    msg.readpos = 0;
    CL_ParseServerMessage(&msg);
}

void CL_FinishDemoPlayback(void) {
    // The report comes before CL_DropConnection, while the timing fields in clconn still belong to
    // this demo. 3000 frames in 20000 ms print as 20.0 seconds and 150.0 fps; an elapsed time of 0
    // is skipped because it divides.
    if (cl_timedemo && cl_timedemo->integer) {
        int elapsed = Sys_ElapsedMsec() - clconn.timeDemoStart;
        if (elapsed > 0)
            Com_ConsolePrint("%i frames, %3.1f seconds: %3.1f fps\n", clconn.timeDemoFrames, elapsed / 1000.0,
                             clconn.timeDemoFrames * 1000.0 / elapsed);
    }
    CL_DropConnection(1);
    CL_NextDemo();
}

void CL_NextDemo(void) {
    char text[MAX_STRING_CHARS];
    Cvar_CopyStringValue("nextdemo", text, sizeof(text));
    Com_DeveloperPrint("CL_NextDemo: %s\n", text);
    if (!text[0]) return;
    if (cl_nextDemoDepth >= MAX_NEXTDEMO_DEPTH) {
        Com_ConsolePrint("CL_NextDemo: too many demos in a chain; %s not run\n", text);
        Cvar_ForceSet("nextdemo", "");
        return;
    }
    // Cleared before the command runs, so that the command can set its own nextdemo and an old
    // value is not run twice.
    Cvar_ForceSet("nextdemo", "");
    Cbuf_AddText(text);
    Cbuf_AddText("\n");
    static int hooked;
    if (!hooked) {
        hooked = 1;
        // Registered once, on the first chained demo, so repeated chains do not add the hook
        // again.
        Com_AddErrorResetHook(CL_ResetNextDemoDepth);
    }
    // The depth covers the whole nested run: a demo that ends inside Cbuf_ExecuteAll comes back
    // here with the count raised. At a depth of 8 the next command is refused.
    cl_nextDemoDepth++;
    Cbuf_ExecuteAll();
    cl_nextDemoDepth--;
}
