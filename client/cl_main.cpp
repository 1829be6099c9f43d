// Connection state machine, handshake, packet entry and the client frame.
#include "client/client_local.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "vm/vm.h"

#include <stdlib.h>
#include <string.h>

// Moves the client between its connection states and drives its per-frame work. A connect command
// resolves an address and picks the first state, the frame's resend check sends getchallenge and
// then connect, and the out-of-band answers advance the state until a channel is open. From then
// on sequenced packets from the channel's remote go to the message parser. A drop zeroes cl and
// clconn but keeps cls apart from its state, so connection fields must be filled in after
// CL_DropConnection, not before.
cvar_record_t *cl_timeout, *cl_maxpackets, *cl_packetdup, *cl_shownet, *cl_showSend, *cl_timeNudge, *cl_showTimeDelta,
    *cl_freezeDemo, *cl_nodelta, *cl_debugMove, *cl_noprint, *cl_motd, *cl_avidemo, *cl_forceavidemo, *cl_yawspeed,
    *cl_pitchspeed, *cl_anglespeedkey, *cl_run, *cl_sensitivity, *cl_mouseAccel, *cl_freelook, *cl_showmouserate,
    *cl_allowDownload, *cl_conXOffset, *cl_inGameVideo, *cl_serverStatusResendTime, *cl_maxPing, *m_pitch, *m_yaw,
    *m_forward, *m_side, *m_filter, *cl_timedemo;

#define RESEND_MSEC 3000

// The pointer is tested first because it is null until the variable is registered; until then the
// client counts as not running.
static int CL_IsRunning(void) { return cl_running && cl_running->integer; }

static void CL_TellUI(int menu) {
    if (cl_uiModule) VM_Call(cl_uiModule, UIM_SET_ACTIVE_MENU, menu);
}

// Leaves clconn alone, so the channel and the reliable command counters survive when a new game
// state arrives on the same connection.
void CL_ResetClientState(void) { memset(&cl, 0, sizeof(cl)); }

// ---------------------------------------------------------------- frame

void CL_ResendChangedUserinfo(void) {
    // While cl_paused is set the changed flag stays up, so the change is sent after the pause
    // instead of being lost.
    if (cls.state < CONN_CHALLENGING || Cvar_IntegerValue("cl_paused")) return;
    if (!(cvar_changedFlags & CVAR_USERINFO)) return;
    // Only the userinfo bit is cleared; other bits in the shared mask belong to other readers.
    cvar_changedFlags &= ~CVAR_USERINFO;
    char text[MAX_STRING_CHARS];
    Com_sprintf(text, sizeof(text), "userinfo \"%s\"", Cvar_BuildInfoString(CVAR_USERINFO));
    CL_QueueReliableCommand(text);
}

void CL_TestConnectionTimeout(void) {
    // Both sides must be paused to suspend the timeout. With only the client's flag set, a silent
    // server still times out.
    int paused = Cvar_IntegerValue("cl_paused") && Cvar_IntegerValue("sv_paused");
    if (!paused && cls.state >= CONN_CONNECTED && cls.state <= CONN_ACTIVE &&
        cl_timeout->value * 1000 < (float)(cls.realTime - clconn.lastPacketTime)) {
        // The limit must be exceeded on six frames in a row, because a frame within it resets the
        // count. One long stall therefore does not end the connection before waiting packets are
        // read. cl_timeout is in seconds: 200 allows 200000 ms of silence.
        if (++cl.timeoutCount > 5) {
            Com_ConsolePrint("\nServer connection timed out.\n");
            CL_DropConnection(1);
        }
        return;
    }
    cl.timeoutCount = 0;
}

void CL_RunFrame(int msec) {
    if (!CL_IsRunning()) return;
    // Tested every frame, so whenever the client is idle with no UI holding the keys and no local
    // server running, the main menu comes back.
    if (cls.state == CONN_DISCONNECTED && !(cls.keyCatchers & KEYS_TO_UI) && !Cvar_IntegerValue("sv_running")) {
        S_StopAll();
        CL_TellUI(UIMENU_MAIN);
    }
    if (cl_avidemo->integer && msec) {
        if (cls.state == CONN_ACTIVE || cl_forceavidemo->integer)
            Cbuf_ExecuteText(EXEC_WHEN_NOW, "screenshot silent\n");
        // Recording replaces the measured time with a fixed step, so slow screenshots do not
        // change the pace. The division is in integers: at 30 frames and timescale 1 the step is
        // 33 ms.
        msec = (int)((1000 / cl_avidemo->integer) * Cvar_FloatValue("timescale"));
        // Above 1000 frames a second, or with a small timescale, the step truncates to 0 and the
        // client clock would stand still.
        if (msec == 0) msec = 1;
    }
    // Advanced before the calls below, since the timeout and resend checks measure against this
    // clock.
    cls.realTime += msec;
    cls.frameTime = msec;
    cls.realFrameTime = msec;
    if (Cvar_IntegerValue("timegraph")) SCR_AddGraphSample(msec * 0.25f, 0);
    CL_ResendChangedUserinfo();
    CL_TestConnectionTimeout();
    CL_SendCommandsIfDue();
    CL_CheckForResend();
    CL_SetCGameTime();
    SCR_UpdateScreen();
    S_RunFrame();
    SCR_RunFullScreenCinematic();
    Console_RunScroll();
    cls.frameCount++;
}

// ---------------------------------------------------------------- handshake

void CL_CheckForResend(void) {
    if (clconn.demoPlaying) return;
    if (cls.state != CONN_CONNECTING && cls.state != CONN_CHALLENGING) return;
    // Paces both handshake stages. Code that wants a packet on the next check sets connectTime far
    // enough in the past, as -99999 does.
    if (cls.realTime - clconn.connectTime < RESEND_MSEC) return;
    clconn.connectPacketCount++;
    clconn.connectTime = cls.realTime;
    if (cls.state == CONN_CONNECTING) {
        NET_SendOutOfBandText(NS_CLIENT, clconn.serverAddress, "getchallenge");
        return;
    }
    char info[MAX_INFO_STRING];
    K_strncpyz(info, Cvar_BuildInfoString(CVAR_USERINFO), sizeof(info));
    Info_SetValueForKey(info, "protocol", "68");
    Info_SetValueForKey(info, "kport", Com_FormatTemp("%i", Cvar_IntegerValue("net_kport")));
    Info_SetValueForKey(info, "challenge", Com_FormatTemp("%i", clconn.challenge));
    // The wrapper around info takes ten characters and a terminator, so the 16 spare bytes hold it
    // even when info is full.
    char data[MAX_INFO_STRING + 16];
    Com_sprintf(data, sizeof(data), "connect \"%s\"", info);
    // The length is counted from info: nine characters for the word connect, the space and the
    // opening quote, plus one for the closing quote. The terminator is not sent.
    NET_SendOutOfBandData(NS_CLIENT, clconn.serverAddress, (const byte *)data, (int)strlen(info) + 10);
    // The packet just sent carries the current userinfo, so CL_ResendChangedUserinfo need not send
    // it again.
    cvar_changedFlags &= ~CVAR_USERINFO;
}

// ---------------------------------------------------------------- packets

void CL_HandleDisconnectPacket(netaddr_t from) {
    if (cls.state < 2) return;
    if (!NET_CompareAdr(from, clconn.netchan.remote)) return;
    if (cls.realTime - clconn.lastPacketTime < RESEND_MSEC) return;
    Com_ConsolePrint("Server disconnected for unknown reason\n");
    Cvar_ForceSet("com_errorMessage", "Server disconnected for unknown reason\n");
    CL_DropConnection(1);
}

// The handshake's answers come only from the address being connected to, and text to
// show or echo only from the server connected to, so a spoofed sender can neither steer
// the connection nor use the client as a reflector. The port counts: another program on
// the server's machine is not the server.
static int CL_FromServerAddress(netaddr_t from) { return NET_CompareAdr(from, clconn.serverAddress); }
static int CL_FromCurrentServer(netaddr_t from) {
    return cls.state >= CONN_CONNECTING && cls.state <= CONN_ACTIVE && CL_FromServerAddress(from);
}

// Where rcon went without a connection: its answers come back as "print".
static netaddr_t cl_rconTarget;
// Stays 0 until an rcon goes out without a connection, so the zeroed cl_rconTarget is not compared
// with a sender before then.
static int cl_rconTargetSet;

// Skips the four marker bytes, tokenizes the first line and chooses by its first word. The rest of
// the message stays unread for handlers that take msg, such as the info, status and print answers.
void CL_OutOfBandPacket(netaddr_t from, msg_t *msg) {
    MSG_StartReadingRaw(msg);
    MSG_ReadLong(msg);
    const char *line = MSG_ReadStringLine(msg);
    Cmd_Tokenize(line);
    const char *c = Cmd_ArgAt(0);
    Com_DeveloperPrint("CL packet %s: %s\n", NET_AddressToString(from), c);

    if (!K_stricmp(c, "challengeResponse")) {
        // A repeated answer arrives when the state is already CONN_CHALLENGING and is dropped
        // here, so it cannot replace the challenge in use.
        if (cls.state != CONN_CONNECTING) {
            Com_ConsolePrint("Unwanted challenge response received.  Ignored.\n");
            return;
        }
        if (!CL_FromServerAddress(from)) {
            Com_DeveloperPrint("challengeResponse from %s while connecting to %s.  Ignored.\n",
                               NET_AddressToString(from), NET_AddressToString(clconn.serverAddress));
            return;
        }
        clconn.challenge = atoi(Cmd_ArgAt(1));
        clconn.serverAddress = from;
        cls.state = CONN_CHALLENGING;
        clconn.connectPacketCount = 0;
        // Makes the resend check send the connect packet at once instead of waiting out the 3000
        // ms since getchallenge.
        clconn.connectTime = -99999;
        Com_DeveloperPrint("challengeResponse: %d\n", clconn.challenge);
        return;
    }
    if (!K_stricmp(c, "connectResponse")) {
        if (cls.state >= CONN_CONNECTED) {
            Com_ConsolePrint("Dup connect received.  Ignored.\n");
            return;
        }
        // The state only reaches CONN_CHALLENGING through a challenge answer or a loopback
        // connection, so an answer that skips the first stage is refused.
        if (cls.state != CONN_CHALLENGING) {
            Com_ConsolePrint("connectResponse packet while not connecting.  Ignored.\n");
            return;
        }
        if (!CL_FromServerAddress(from)) {
            Com_ConsolePrint("connectResponse from a different address.  Ignored.\n");
            Com_ConsolePrint("%s should have been %s\n", NET_AddressToString(from),
                             NET_AddressToString(clconn.serverAddress));
            return;
        }
        // The kport is read from the same variable that the connect packet carried, so both ends
        // identify the channel by the same number.
        Netchan_Open(NS_CLIENT, &clconn.netchan, from, Cvar_IntegerValue("net_kport"));
        cls.state = CONN_CONNECTED;
        // A send time in the past lets the first channel packet go out without waiting for the
        // send interval.
        clconn.lastPacketSentTime = -9999;
        return;
    }
    if (!K_stricmp(c, "infoResponse")) {
        CL_HandleInfoResponse(from, msg);
        return;
    }
    if (!K_stricmp(c, "statusResponse")) {
        CL_HandleStatusResponse(from, msg);
        return;
    }
    if (!K_stricmp(c, "disconnect")) {
        CL_HandleDisconnectPacket(from);
        return;
    }
    if (!K_stricmp(c, "echo")) {
        // The received text is passed as an argument to "%s", so percent signs in it are not taken
        // as format codes.
        if (CL_FromCurrentServer(from)) NET_SendOutOfBandText(NS_CLIENT, from, "%s", Cmd_ArgAt(1));
        return;
    }
    if (!K_stricmp(c, "motd")) {
        CL_HandleMotdReply(from);
        return;
    }
    if (!K_stricmp(c, "print")) {
        if (!CL_FromCurrentServer(from) && !(cl_rconTargetSet && NET_CompareAdr(from, cl_rconTarget))) return;
        const char *text = MSG_ReadString(msg);
        K_strncpyz(clconn.serverMessage, text, sizeof(clconn.serverMessage));
        Com_ConsolePrint("%s", text);
        return;
    }
    // Compares just the first 18 characters, the length of the word, so the token still matches
    // when list data follows it without a space.
    if (!strncmp(c, "getserversResponse", 18)) {
        CL_ServersResponsePacket(from, msg);
        return;
    }
    Com_DeveloperPrint("Unknown connectionless packet command.\n");
}

void CL_HandlePacket(netaddr_t from, msg_t *msg) {
    clconn.lastPacketTime = cls.realTime;
    // Four 0xff bytes read as -1 mark a packet outside the channel. The size is tested first so
    // that a shorter packet is not read past its end.
    if (msg->size >= 4 && *(int32_t *)msg->data == -1) {
        CL_OutOfBandPacket(from, msg);
        return;
    }
    if (cls.state < CONN_CONNECTED) return;
    if (msg->size < 4) {
        Com_ConsolePrint("%s: Runt packet\n", NET_AddressToString(from));
        return;
    }
    if (!NET_CompareAdr(from, clconn.netchan.remote)) {
        Com_DeveloperPrint("%s:sequenced packet without connection\n", NET_AddressToString(from));
        return;
    }
    // Zero means the channel has nothing to parse from this packet, so neither the sequence number
    // nor the demo is touched.
    if (!CL_ChannelProcess(&clconn.netchan, msg)) return;
    // Taken before parsing moves readpos; the demo writer needs to know where the channel header
    // ended.
    int headerBytes = msg->readpos;
    clconn.serverMessageSequence = *(int32_t *)msg->data;
    clconn.lastPacketTime = cls.realTime;
    CL_ParseServerMessage(msg);
    // Recorded after parsing because CL_ReadSnapshot clears demoWaiting on a full snapshot. The
    // message carrying that snapshot is thus itself recorded, and a demo does not begin with a
    // delta whose base it lacks.
    if (clconn.demoRecording && !clconn.demoWaiting) CL_RecordDemoMessage(msg, headerBytes);
}

// ---------------------------------------------------------------- ending a connection

// A full reliable ring must not stop the "disconnect" from being queued: the drop that
// a full ring raises runs this very code, and a second raise would be a recursive error.
static void CL_QueueDisconnect(void) {
    // Frees exactly one slot by counting the oldest commands as acknowledged. With a ring of 64
    // and sequence 100, the acknowledge becomes 37, leaving 63 outstanding and room for this one.
    if (clconn.reliableSequence - clconn.reliableAcknowledge >= MAX_RELIABLE_COMMANDS)
        clconn.reliableAcknowledge = clconn.reliableSequence - MAX_RELIABLE_COMMANDS + 1;
    CL_QueueReliableCommand("disconnect");
}

// Ends what uses the connection first, tells the server next and clears the state last. File
// handles live in clconn, so they are closed before it is zeroed or they would leak. It also runs
// when nothing is connected, and then no packets are sent.
void CL_DropConnection(int closeMenu) {
    if (!CL_IsRunning()) return;
    Cvar_ForceSet("r_uiFullScreen", "1");
    if (clconn.demoRecording) CL_StopRecord_f();
    if (clconn.download) {
        FS_CloseFile(clconn.download);
        clconn.download = 0;
    }
    clconn.downloadTempName[0] = 0;
    clconn.downloadName[0] = 0;
    Cvar_ForceSet("cl_downloadName", "");
    if (clconn.demoFile) {
        FS_CloseFile(clconn.demoFile);
        clconn.demoFile = 0;
    }
    if (cl_uiModule && closeMenu) CL_TellUI(UIMENU_NONE);
    SCR_StopFullScreenCinematic();
    S_SilenceBuffer();
    // A demo has no server behind it, so there is nobody to tell.
    if (cls.state >= CONN_CONNECTED && !clconn.demoPlaying) {
        CL_QueueDisconnect();
        // Sent three times because a single datagram may be lost and the client will not be there
        // to resend it. This must precede the memset below, which wipes the channel and the queued
        // command.
        CL_SendUserCommandPacket();
        CL_SendUserCommandPacket();
        CL_SendUserCommandPacket();
    }
    memset(&cl, 0, sizeof(cl));
    memset(&clconn, 0, sizeof(clconn));
    cls.state = CONN_DISCONNECTED;
    Cvar_ForceSet("sv_cheats", "1");
    cl_pureServer = 0;
}

void CL_LocalMapLoading(void) {
    if (!CL_IsRunning()) return;
    Console_Close();
    cls.keyCatchers = 0;
    // A client already on the local server keeps its channel and command counters across a map
    // change. It steps back to CONN_CONNECTED and drops the old config strings to wait for the
    // next game state.
    if (cls.state >= CONN_CONNECTED && !K_stricmp(cls.servername, "localhost")) {
        cls.state = CONN_CONNECTED;
        cls.updateInfoString[0] = 0;
        clconn.serverMessage[0] = 0;
        memset(&cl.gameState, 0, sizeof(cl.gameState));
        clconn.lastPacketSentTime = -9999;
        SCR_UpdateScreen();
        return;
    }
    Cvar_ForceSet("nextmap", "");
    CL_DropConnection(1);
    // Follows the drop, which resets the state and zeroes serverAddress. The local server needs no
    // getchallenge, so the handshake starts at its second stage.
    K_strncpyz(cls.servername, "localhost", sizeof(cls.servername));
    cls.state = CONN_CHALLENGING;
    cls.keyCatchers = 0;
    SCR_UpdateScreen();
    // With realTime at 0 or more, the difference is at least RESEND_MSEC, so the call below sends
    // the connect packet right away.
    clconn.connectTime = -RESEND_MSEC;
    NET_StringToAddress(cls.servername, &clconn.serverAddress);
    CL_CheckForResend();
}

// ---------------------------------------------------------------- commands

void CL_Connect_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("usage: connect [server]\n");
        return;
    }
    // Copied because the server and drop calls below may run other commands and replace the
    // tokenized arguments before the name is used.
    char target[MAX_STRING_CHARS];
    K_strncpyz(target, Cmd_ArgAt(1), sizeof(target));
    Cvar_ForceSet("ui_singlePlayerActive", "0");
    CL_AskMessageOfTheDay();
    clconn.serverMessage[0] = 0;
    if (Cvar_IntegerValue("sv_running") && !strcmp(target, "localhost"))
        com_layers.server.SV_ShutdownServer("Server quit\n");
    Cvar_ForceSet("sv_killserver", "1");
    // Runs one server frame of zero length so that sv_killserver is seen now, before the new
    // connection begins.
    com_layers.server.SV_RunFrame(0);
    CL_DropConnection(1);
    Console_Close();
    K_strncpyz(cls.servername, target, sizeof(cls.servername));
    if (!NET_StringToAddress(cls.servername, &clconn.serverAddress)) {
        Com_ConsolePrint("Bad server address\n");
        cls.state = CONN_DISCONNECTED;
        return;
    }
    // The port is kept in network byte order, hence the swap here and the swap back for printing.
    // Zero means the user gave no port.
    if (clconn.serverAddress.port == 0) clconn.serverAddress.port = (uint16_t)__builtin_bswap16(PORT_SERVER);
    const byte *ip = clconn.serverAddress.ip;
    Com_ConsolePrint("%s resolved to %i.%i.%i.%i:%i\n", cls.servername, ip[0], ip[1], ip[2], ip[3],
                     __builtin_bswap16(clconn.serverAddress.port));
    // A loopback address skips the challenge exchange and goes straight to sending connect.
    cls.state = NET_IsLoopbackAddress(clconn.serverAddress) ? CONN_CHALLENGING : CONN_CONNECTING;
    cls.keyCatchers = 0;
    clconn.connectTime = -99999;
    clconn.connectPacketCount = 0;
    Cvar_ForceSet("cl_currentServerAddress", target);
}

void CL_Reconnect_f(void) {
    if (!cls.servername[0] || !strcmp(cls.servername, "localhost")) {
        Com_ConsolePrint("Can't reconnect to localhost.\n");
        return;
    }
    Cvar_ForceSet("ui_singlePlayerActive", "0");
    // The name is still known after a drop because it is kept in cls. Going through the command
    // buffer reuses all of CL_Connect_f, including its cleanup.
    Cbuf_AddText(Com_FormatTemp("connect %s\n", cls.servername));
}

void CL_Disconnect_f(void) {
    SCR_StopFullScreenCinematic();
    Cvar_ForceSet("ui_singlePlayerActive", "0");
    if (cls.state != CONN_DISCONNECTED && cls.state != CONN_CINEMATIC)
        Com_RaiseError(ERROR_DISCONNECT, "Disconnected from server");
}

void CL_ForwardToServer_f(void) {
    if (cls.state != CONN_ACTIVE || clconn.demoPlaying) {
        Com_ConsolePrint("Not connected to a server.\n");
        return;
    }
    if (Cmd_ArgCount() > 1) CL_QueueReliableCommand(Cmd_JoinedArgs());
}

// Takes the name from the tokenized command, so the text must have been tokenized before the call.
// A name with '-' is ignored silently, since a key release would otherwise print a second message
// for the same unknown '+' command.
void CL_SendCommandToServer(const char *text) {
    const char *name = Cmd_ArgAt(0);
    if (name[0] == '-') return;
    if (clconn.demoPlaying || cls.state < CONN_CONNECTED || name[0] == '+') {
        Com_ConsolePrint("Unknown command \"%s\"\n", name);
        return;
    }
    CL_QueueReliableCommand(Cmd_ArgCount() > 1 ? text : name);
}

void CL_Rcon_f(void) {
    char password[MAX_STRING_CHARS];
    Cvar_CopyStringValue("rconPassword", password, sizeof(password));
    if (!password[0]) {
        Com_ConsolePrint("You must set 'rconpassword' before\nissuing an rcon command.\n");
        return;
    }
    char text[MAX_STRING_CHARS];
    // The same four-byte marker that CL_HandlePacket recognizes as -1. The command is written
    // after it.
    memset(text, 0xff, 4);
    const char *line = Cmd_FullLine();
    // Skips "rcon " in the typed line, so "rcon status" leaves "status". The minimum keeps a bare
    // "rcon" of four characters from being indexed past its terminator.
    int skip = (int)strlen(line) < 5 ? (int)strlen(line) : 5;
    Com_sprintf(text + 4, sizeof(text) - 4, "rcon %s %s", password, line + skip);

    netaddr_t to;
    if (cls.state >= CONN_CONNECTED) {
        to = clconn.netchan.remote;
    } else {
        char address[MAX_STRING_CHARS];
        Cvar_CopyStringValue("rconAddress", address, sizeof(address));
        if (!address[0]) {
            Com_ConsolePrint("You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands\n");
            return;
        }
        memset(&to, 0, sizeof(to));
        NET_StringToAddress(address, &to);
        if (to.port == 0) to.port = (uint16_t)__builtin_bswap16(PORT_SERVER);
        // Remembered so that CL_OutOfBandPacket accepts the print answers. While connected this is
        // not needed, as the current server's prints are accepted anyway.
        cl_rconTarget = to;
        cl_rconTargetSet = 1;
    }
    // strlen starts after the marker; the 4 adds it back and the 1 sends the terminator too.
    NET_SendToAddress(NS_CLIENT, (int)strlen(text + 4) + 4 + 1, text, to);
}
