// The server frame: pause, fixed-step game frames, pings, time-outs and the hand-over
// to snapshots, heartbeats and download bookkeeping; packet routing to client slots and
// the clients' rings of reliable server commands.
#include "server/server_local.h"

#include "platform/platform.h"

#include <stdio.h>
#include <string.h>

// Packets from senders without a session read in the current frame's time: past the
// bound the rest of a flood is dropped unread, so the frame keeps its pace.
#define MAX_PACKETS_WITHOUT_SESSION 2500
static int sv_packetsWithoutSession, sv_packetWindowStart;

static int SV_TakePacketWithoutSession(void) {
    int now = Sys_ElapsedMsec();
    int frame = sv_fps && sv_fps->integer > 0 ? 1000 / sv_fps->integer : 50;
    if (now - sv_packetWindowStart >= frame || now - sv_packetWindowStart < 0) {
        sv_packetWindowStart = now;
        sv_packetsWithoutSession = 0;
    }
    return ++sv_packetsWithoutSession <= MAX_PACKETS_WITHOUT_SESSION;
}

int SV_ClientNumber(const sv_client_t *cl) { return (int)(cl - svs.clients); }

int SV_CountConnected(void) {
    int n = 0;
    if (!svs.clients) return 0;
    for (int i = 0; i < svs.clientCount; i++)
        if (svs.clients[i].state >= CS_CONNECTED) n++;
    return n;
}

int SV_PauseCheck(void) {
    if (!cl_paused->integer) return 0;
    int humans = 0;
    for (int i = 0; i < svs.clientCount; i++) {
        const sv_client_t *cl = &svs.clients[i];
        if (cl->state >= CS_CONNECTED && cl->channel.remote.type != ADDR_BOT) humans++;
    }
    if (humans > 1) {
        if (sv_paused->integer) Cvar_ForceSet("sv_paused", "0");
        return 0;
    }
    if (!sv_paused->integer) Cvar_ForceSet("sv_paused", "1");
    return 1;
}

void SV_UpdatePings(void) {
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->state != CS_ACTIVE || !cl->gameEntity) {
            cl->ping = 999;
            continue;
        }
        if (cl->gameEntity->r.svFlags & SVF_BOTCLIENT) {
            cl->ping = 0;
            continue;
        }
        int total = 0, count = 0;
        for (int j = 0; j < PACKET_BACKUP; j++) {
            if (cl->frames[j].ackTime <= 0) continue;
            total += cl->frames[j].ackTime - cl->frames[j].sentTime;
            count++;
        }
        if (!count)
            cl->ping = 999;
        else {
            cl->ping = total / count;
            if (cl->ping >= 1000) cl->ping = 999;
        }
        SV_GameClientAt(i)->ping = cl->ping;
    }
}

void SV_DropIdleClients(void) {
    int dropPoint = svs.time - 1000 * sv_timeout->integer;
    int zombiePoint = svs.time - 1000 * sv_zombietime->integer;
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->lastHeard > svs.time) cl->lastHeard = svs.time;
        if (cl->state == CS_ZOMBIE && cl->lastHeard < zombiePoint) {
            Com_DeveloperPrint("Going from CS_ZOMBIE to CS_FREE for client %d\n", i);
            cl->state = CS_FREE;
            continue;
        }
        // A bot sends no packets: silence is all it can give, and it never times out.
        if (cl->channel.remote.type == ADDR_BOT) {
            cl->silentFrames = 0;
            continue;
        }
        if (cl->state >= CS_CONNECTED && cl->lastHeard < dropPoint) {
            if (++cl->silentFrames > 5) {
                SV_DropClientWithReason(cl, "timed out");
                cl->state = CS_FREE;
            }
        } else {
            cl->silentFrames = 0;
        }
    }
}

void SV_RunFrame(int msec) {
    if (!sv_killserver) return;
    if (sv_killserver->integer) {
        SV_ShutdownServer("Server was killed.\n");
        Cvar_ForceSet("sv_killserver", "0");
        return;
    }
    if (!sv_running->integer || SV_PauseCheck()) return;

    if (sv_fps->integer < 1) Cvar_ForceSet("sv_fps", "10");
    int frame = 1000 / sv_fps->integer;

    sv.frameResidual += msec;
    if (!com_dedicated->integer) SV_BotRunAIFrame(svs.time + sv.frameResidual);

    if (com_dedicated->integer && sv.frameResidual < frame && !sv_clientDownloadFile->integer) {
        Sys_NetSleep(frame - sv.frameResidual);
        return;
    }

    if (svs.time > 0x70000000) {
        SV_ShutdownServer("Restarting server due to time wrapping");
        Cbuf_AddText("vstr nextmap\n");
        return;
    }
    if (svs.nextSnapshotEntities >= 0x7FFFFFFE - svs.numSnapshotEntities) {
        SV_ShutdownServer("Restarting server due to numSnapshotEntities wrapping");
        Cbuf_AddText("vstr nextmap\n");
        return;
    }

    if (sv.restartDue && svs.time >= sv.restartDue) {
        sv.restartDue = 0;
        Cbuf_AddText("map_restart 0\n");
        return;
    }

    if (cvar_changedFlags & CVAR_SERVERINFO) {
        SV_SetConfigstring(CS_SERVERINFO, Cvar_BuildInfoString(CVAR_SERVERINFO));
        cvar_changedFlags &= ~CVAR_SERVERINFO;
    }
    if (cvar_changedFlags & CVAR_SYSTEMINFO) {
        SV_SetConfigstring(CS_SYSTEMINFO, Cvar_BuildBigInfoString(CVAR_SYSTEMINFO));
        cvar_changedFlags &= ~CVAR_SYSTEMINFO;
    }

    int startTime = com_speeds->integer ? Sys_ElapsedMsec() : 0;
    SV_UpdatePings();
    if (com_dedicated->integer) SV_BotRunAIFrame(svs.time);

    while (sv.frameResidual >= frame) {
        sv.frameResidual -= frame;
        svs.time += frame;
        VM_Call(sv_gameModule, GM_RUN_FRAME, svs.time);
    }
    if (com_speeds->integer) com_gameMsec = Sys_ElapsedMsec() - startTime;

    SV_DropIdleClients();
    SV_SendAllSnapshots();
    SV_SendHeartbeats();
    SV_RecountDownloads();
}

// A packet from a new port may move a session only when it carries the next few
// sequences, not a jump: whoever shares the player's address cannot take the session by
// trying sequence numbers.
#define PORT_MOVE_WINDOW 16

// Reads the whole client message on a copy, as the parse will: an acknowledgement of a
// recent message that was sent, acknowledged commands that were queued, items that read
// to their end marker. (Any level id: a client remapped during a level change still
// names the old one.)
static int SV_MessageReadsWhole(const sv_client_t *cl, const msg_t *msg) {
    msg_t m = *msg;
    MSG_ReadLong(&m);
    int messageAck = MSG_ReadLong(&m);
    int commandAck = MSG_ReadLong(&m);
    int sent = cl->channel.outgoingSeq;
    if (messageAck < 0 || messageAck >= sent || messageAck < sent - PACKET_BACKUP) return 0;
    if (commandAck > cl->commandSeq || commandAck < cl->commandSeq - MAX_RELIABLE_COMMANDS) return 0;
    for (;;) {
        int c = MSG_ReadByte(&m);
        if (m.readpos > m.size) return 0;
        if (c == clc_EOF) return 1;
        if (c == clc_clientCommand) {
            int seq = MSG_ReadLong(&m);
            MSG_ReadString(&m);
            if (seq > cl->clientCmdSeq + 1) return 0;
        } else if (c == clc_move || c == clc_moveNoDelta) {
            int count = MSG_ReadByte(&m);
            if (count < 1 || count > MAX_PACKET_USERCMDS) return 0;
            user_cmd_t cmds[2] = {};
            for (int i = 0; i < count; i++) MSG_ReadDeltaUsercmdKey(&m, 0, &cmds[i & 1], &cmds[(i + 1) & 1]);
        } else {
            return 0;
        }
        if (m.readpos > m.size) return 0;
    }
}

static void SV_MovedPortPacket(sv_client_t *cl, netaddr_t from, msg_t *msg, int sequence) {
    net_channel_t *ch = &cl->channel;
    if ((unsigned)sequence & FRAGMENT_BIT) return;
    if (sequence <= ch->incomingSeq || sequence - ch->incomingSeq > PORT_MOVE_WINDOW) return;
    // The channel's record of the packet is undone unless the message proves itself.
    int incoming = ch->incomingSeq, dropped = ch->dropped;
    netaddr_t known = ch->remote;
    ch->remote = from;
    if (!SV_Netchan_Receive(cl, msg) || !SV_MessageReadsWhole(cl, msg)) {
        ch->incomingSeq = incoming;
        ch->dropped = dropped;
        ch->remote = known;
        return;
    }
    Com_ConsolePrint("SV_PacketEvent: fixing up a translated port\n");
    if (cl->state == CS_ZOMBIE) return;
    cl->lastHeard = svs.time;
    SV_ParseClientMessage(cl, msg);
}

void SV_PacketEvent(netaddr_t from, msg_t *msg) {
    if (!sv_running || !sv_running->integer || !svs.clients) return;
    if (msg->size >= 4 && msg->data[0] == 0xff && msg->data[1] == 0xff && msg->data[2] == 0xff &&
        msg->data[3] == 0xff) {
        if (!NET_IsLoopbackAddress(from) && !SV_TakePacketWithoutSession()) return;
        SV_OutOfBandRequest(from, msg);
        return;
    }
    if (msg->size < 6) return;
    MSG_StartReadingRaw(msg);
    int sequence = MSG_ReadLong(msg);
    int kport = MSG_ReadShort(msg) & 0xffff;

    int hostHoldsSlot = 0;
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE) continue;
        if (!NET_CompareBaseAdr(from, cl->channel.remote)) continue;
        hostHoldsSlot = 1;
        if (cl->channel.kport != kport) continue;
        if (from.port != cl->channel.remote.port) {
            SV_MovedPortPacket(cl, from, msg, sequence);
            return;
        }
        if (!SV_Netchan_Receive(cl, msg)) return;
        if (cl->state != CS_ZOMBIE) {
            cl->lastHeard = svs.time;
            SV_ParseClientMessage(cl, msg);
        }
        return;
    }
    // No session: a client of this address that lost its slot is told so (within limits);
    // anyone else gets nothing, as the answer would go to whatever address the packet names.
    if (!SV_TakePacketWithoutSession()) return;
    if (hostHoldsSlot && SV_SourceLimitAllows(from, LIMIT_DISCONNECT))
        NET_SendOutOfBandText(NS_SERVER, from, "disconnect");
}

// ---------------------------------------------------------------- reliable commands

void SV_QueueServerCommand(sv_client_t *cl, const char *text) {
    cl->commandSeq++;
    if (cl->commandSeq - cl->commandAck == MAX_RELIABLE_COMMANDS + 1) {
        Com_ConsolePrint("===== pending server commands =====\n");
        for (int i = cl->commandAck + 1; i <= cl->commandSeq; i++)
            Com_ConsolePrint("cmd %5d: %s\n", i, cl->commandRing[i & (MAX_RELIABLE_COMMANDS - 1)]);
        Com_ConsolePrint("cmd %5d: %s\n", cl->commandSeq + 1, text);
        SV_DropClientWithReason(cl, "Server command overflow");
        return;
    }
    K_strncpyz(cl->commandRing[cl->commandSeq & (MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
}

void SV_PostServerCommand(sv_client_t *cl, const char *fmt, ...) {
    static char message[MAX_MSGLEN];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof(message), fmt, ap);
    va_end(ap);
    if (cl) {
        SV_QueueServerCommand(cl, message);
        return;
    }
    if (com_dedicated->integer && !strncmp(message, "print", 5))
        Com_ConsolePrint("broadcast: %s\n", SV_EscapeNewlines(message));
    if (!svs.clients) return;
    // Queueing may drop a client, whose drop posts again: keep this text apart.
    char *copy = Z_StringCopy(message);
    for (int i = 0; i < svs.clientCount; i++)
        if (svs.clients[i].state >= CS_PRIMED) SV_QueueServerCommand(&svs.clients[i], copy);
    Z_Free(copy);
}

const char *SV_EscapeNewlines(const char *text) {
    static char out[MAX_STRING_CHARS];
    int n = 0;
    for (const char *p = text; *p && n < MAX_STRING_CHARS - 3; p++) {
        if (*p == '\n') {
            out[n++] = '\\';
            out[n++] = 'n';
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
    return out;
}
