// Connectionless requests: the challenge handshake, the connection request that opens
// a client slot, status and info replies and the remote console.
//
// Replies to senders nobody has verified are limited per source address and in total,
// so the server cannot be used to flood an address someone else put in the packets,
// and one sender cannot use up the replies of the others. Challenges come from the
// system's strong random source.
#include "server/server_local.h"

#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

// ---------------------------------------------------------------- out-of-band dispatch

// The request word a line starts with, as a bare word without case; the limits are
// checked on it before anything else of the packet is read.
static int SV_RequestStartsWith(const msg_t *msg, const char *word) {
    int i = 4;
    while (i < msg->size && msg->data[i] && msg->data[i] <= ' ' && msg->data[i] != '\n') i++;
    int n = (int)strlen(word);
    if (msg->size - i < n || K_stricmpn((const char *)msg->data + i, word, n)) return 0;
    return i + n == msg->size || msg->data[i + n] <= ' ' || msg->data[i + n] == '"';
}

static int SV_HasChallengeRecord(netaddr_t from) {
    for (int i = 0; i < MAX_CHALLENGES; i++)
        if (svs.challengeTable[i].value && NET_CompareAdr(from, svs.challengeTable[i].address)) return 1;
    return 0;
}

static void SV_DispatchRequest(netaddr_t from, msg_t *msg) {
    const char *line = MSG_ReadStringLine(msg);
    Cmd_Tokenize(line);
    const char *c = Cmd_ArgAt(0);
    Com_DeveloperPrint("SV packet %s : %s\n", NET_AddressToString(from), c);

    if (!K_stricmp(c, "getchallenge"))
        SV_ChallengeRequest(from);
    else if (!K_stricmp(c, "connect"))
        SVC_DirectConnect(from);
    else if (!K_stricmp(c, "getstatus"))
        SV_StatusRequest(from);
    else if (!K_stricmp(c, "getinfo"))
        SV_InfoRequest(from);
    else if (!K_stricmp(c, "rcon"))
        SV_RemoteCommand(from, msg);
    else if (!K_stricmp(c, "disconnect"))
        ;
    else
        Com_DeveloperPrint("bad connectionless packet from %s:\n%s\n", NET_AddressToString(from), Cmd_FullLine());
}

void SV_OutOfBandRequest(netaddr_t from, msg_t *msg) {
    MSG_StartReadingRaw(msg);
    MSG_ReadLong(msg);
    if (msg->size >= 11 && !memcmp(msg->data + 4, "connect", 7)) {
        // Cheap checks before the decompression: the size a connection request can have,
        // the address's rate, and a challenge given to this address.
        if (msg->size > MAX_PACKETLEN) return;
        if (!SV_SourceLimitAllows(from, LIMIT_CONNECT)) return;
        if (!NET_IsLoopbackAddress(from) && !SV_HasChallengeRecord(from)) {
            NET_SendOutOfBandText(NS_SERVER, from, "print\nNo or bad challenge for address.\n");
            return;
        }
        Huffman_DecompressMessage(msg, 12);
        SV_DispatchRequest(from, msg);
        return;
    }
    // Each answer kind is limited before its request is read; other words get nothing, and
    // are read only for a developer's print.
    int kind = -1;
    if (SV_RequestStartsWith(msg, "getchallenge"))
        kind = LIMIT_CHALLENGE;
    else if (SV_RequestStartsWith(msg, "getstatus"))
        kind = LIMIT_STATUS;
    else if (SV_RequestStartsWith(msg, "getinfo"))
        kind = LIMIT_INFO;
    else if (SV_RequestStartsWith(msg, "rcon"))
        kind = LIMIT_RCON;   // limited once the password is known
    else if (!com_developer || !com_developer->integer)
        return;
    if (kind >= 0 && kind != LIMIT_RCON && !SV_SourceLimitAllows(from, kind)) return;
    SV_DispatchRequest(from, msg);
}

// ---------------------------------------------------------------- challenges

static int SV_SinglePlayer(void) {
    return (sv_gametype && sv_gametype->integer == 2) || Cvar_IntegerValue("ui_singlePlayerActive");
}

static int SV_NewChallengeValue(void) {
    int32_t value = 0;
    // Unpredictable: knowing the value is what proves a client receives at its address.
    while (!value) Sys_StrongRandom(&value, sizeof(value));
    return value;
}

void SV_ChallengeRequest(netaddr_t from) {
    if (SV_SinglePlayer()) return;
    challenge_t *found = nullptr, *oldest = &svs.challengeTable[0];
    for (int i = 0; i < MAX_CHALLENGES; i++) {
        challenge_t *ch = &svs.challengeTable[i];
        if (!ch->connected && NET_CompareAdr(from, ch->address)) {
            found = ch;
            break;
        }
        if (ch->createTime < oldest->createTime) oldest = ch;
    }
    if (!found) {
        found = oldest;
        found->value = SV_NewChallengeValue();
        found->address = from;
        found->createTime = svs.time;
        found->connected = 0;
    }
    found->replyTime = svs.time;
    NET_SendOutOfBandText(NS_SERVER, from, "challengeResponse %i", found->value);
}

// ---------------------------------------------------------------- connection

static sv_client_t *SV_FindReconnectingSlot(netaddr_t from, int kport) {
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE) continue;
        if (NET_CompareBaseAdr(from, cl->channel.remote) &&
            (cl->channel.kport == kport || from.port == cl->channel.remote.port))
            return cl;
    }
    return nullptr;
}

// This machine itself may hold any number of slots (a local game, tests, bots run from it).
static int SV_AddressIsThisHost(netaddr_t a) {
    return a.type == ADDR_LOOPBACK ||
           (a.type == ADDR_IP && a.ip[0] == 127 && a.ip[1] == 0 && a.ip[2] == 0 && a.ip[3] == 1);
}

// One address may not take every slot: its slots (zombies too, they are not free) are
// counted against the variable; 0 or less means no bound.
static int SV_AddressHoldsTooManySlots(netaddr_t from) {
    int limit = sv_clientsPerAddress ? sv_clientsPerAddress->integer : 0;
    if (limit <= 0 || SV_AddressIsThisHost(from)) return 0;
    int held = 0;
    for (int i = 0; i < svs.clientCount; i++) {
        const sv_client_t *cl = &svs.clients[i];
        if (cl->state != CS_FREE && NET_CompareBaseAdr(from, cl->channel.remote)) held++;
    }
    return held >= limit;
}

void SVC_DirectConnect(netaddr_t from) {
    Com_DeveloperPrint("SVC_DirectConnect ()\n");
    char userinfo[MAX_INFO_STRING];
    SV_TakeUserinfo(userinfo, sizeof(userinfo), Cmd_ArgAt(1));

    int version = atoi(Info_ValueForKey(userinfo, "protocol"));
    if (version != PROTOCOL_VERSION) {
        NET_SendOutOfBandText(NS_SERVER, from, "print\nServer uses protocol version %i.\n", PROTOCOL_VERSION);
        Com_DeveloperPrint("    rejected connect from version %i\n", version);
        return;
    }
    int challenge = atoi(Info_ValueForKey(userinfo, "challenge"));
    int kport = atoi(Info_ValueForKey(userinfo, "kport")) & 0xffff;

    sv_client_t *previous = SV_FindReconnectingSlot(from, kport);
    if (previous && svs.time - previous->connectTime < sv_reconnectlimit->integer * 1000) {
        Com_DeveloperPrint("%s:reconnect rejected : too soon\n", NET_AddressToString(from));
        return;
    }

    challenge_t *record = nullptr;
    if (NET_IsLoopbackAddress(from)) {
        SV_SetClientAddressInfo(userinfo, from);
    } else {
        int i;
        for (i = 0; i < MAX_CHALLENGES; i++) {
            challenge_t *ch = &svs.challengeTable[i];
            if (NET_CompareAdr(from, ch->address) && ch->value == challenge && ch->value) break;
        }
        if (i == MAX_CHALLENGES) {
            NET_SendOutOfBandText(NS_SERVER, from, "print\nNo or bad challenge for address.\n");
            return;
        }
        record = &svs.challengeTable[i];
        SV_SetClientAddressInfo(userinfo, from);
        int ping = svs.time - record->replyTime;
        Com_ConsolePrint("Client %i connecting with %i challenge ping\n", i, ping);
        record->connected = 1;
        if (!Sys_AddressIsLocalNetwork(from)) {
            if (sv_minPing->integer && ping < sv_minPing->integer) {
                NET_SendOutOfBandText(NS_SERVER, from, "print\nServer is for high pings only\n");
                Com_DeveloperPrint("Client %i rejected on a too low ping\n", i);
                record->address.port = 0;
                return;
            }
            if (sv_maxPing->integer && ping > sv_maxPing->integer) {
                NET_SendOutOfBandText(NS_SERVER, from, "print\nServer is for low pings only\n");
                Com_DeveloperPrint("Client %i rejected on a too high ping\n", i);
                return;
            }
        }
    }

    sv_client_t *cl = SV_FindReconnectingSlot(from, kport);
    if (!cl && SV_AddressHoldsTooManySlots(from)) {
        NET_SendOutOfBandText(NS_SERVER, from, "print\nToo many connections from your address.\n");
        Com_DeveloperPrint("%s: rejected, the address holds %i slots\n", NET_AddressToString(from),
                           sv_clientsPerAddress->integer);
        if (record) record->connected = 0;
        return;
    }
    if (cl) {
        Com_ConsolePrint("%s:reconnect\n", NET_AddressToString(from));
    } else {
        const char *password = Info_ValueForKey(userinfo, "password");
        int start = SV_TextsEqualFixedTime(password, sv_privatePassword->string) ? 0 : sv_privateClients->integer;
        if (start < 0) start = 0;
        for (int i = start; i < svs.clientCount; i++) {
            if (svs.clients[i].state == CS_FREE) {
                cl = &svs.clients[i];
                break;
            }
        }
        if (!cl) {
            if (!NET_IsLoopbackAddress(from)) {
                NET_SendOutOfBandText(NS_SERVER, from, "print\nServer is full.\n");
                Com_DeveloperPrint("Rejected a connection.\n");
                return;
            }
            int bots = 0, count = 0;
            for (int i = start; i < svs.clientCount; i++, count++)
                if (svs.clients[i].channel.remote.type == ADDR_BOT) bots++;
            if (count && bots == count) {
                cl = &svs.clients[svs.clientCount - 1];
                SV_DropClientWithReason(cl, "only bots on server");
            } else {
                Com_RaiseError(ERROR_FATAL, "server is full on local connect\n");
            }
        }
    }

    // Whatever the old record held goes back first (download file, queued messages).
    SV_EndDownload(cl);
    SV_ClearMessageQueue(cl);
    Com_FillBytes(cl, 0, sizeof(*cl));
    int slot = SV_ClientNumber(cl);
    // A module that registered fewer entities than its slots gets the entity at begin.
    cl->gameEntity = sv.gentities && slot < sv.numEntities ? SV_GameEntityAt(slot) : nullptr;
    cl->challenge = challenge;
    Netchan_Open(NS_SERVER, &cl->channel, from, kport);
    cl->queueHead = nullptr;
    cl->queueTail = &cl->queueHead;
    K_strncpyz(cl->userinfo, userinfo, sizeof(cl->userinfo));

    int answer = VM_Call(sv_gameModule, GM_CLIENT_CONNECT, slot, 1, 0);
    if (answer) {
        char reason[MAX_STRING_CHARS];
        SV_ModuleTextAt(answer, reason, sizeof(reason));
        NET_SendOutOfBandText(NS_SERVER, from, "print\n%s\n", reason);
        Com_DeveloperPrint("Game rejected a connection: %s.\n", reason);
        // The slot stays free: nothing of the refused request may linger in it.
        Com_FillBytes(cl, 0, sizeof(*cl));
        if (record) record->connected = 0;
        return;
    }

    SV_ParseUserinfo(cl);
    NET_SendOutOfBandText(NS_SERVER, from, "connectResponse");
    Com_DeveloperPrint("Going from CS_FREE to CS_CONNECTED for %s\n", cl->name);
    cl->state = CS_CONNECTED;
    cl->nextSendTime = svs.time;
    cl->lastHeard = svs.time;
    cl->connectTime = svs.time;
    cl->gamestateSeq = -1;

    int connected = SV_CountConnected();
    if (connected == 1 || connected == svs.clientCount) svs.heartbeatDue = -9999999;
}

// ---------------------------------------------------------------- status and info

// A word of the request that goes back in the answer: never a control byte of it.
static const char *SV_EchoedArgument(int index) {
    static char text[MAX_STRING_CHARS];
    K_strncpyz(text, Cmd_ArgAt(index), sizeof(text));
    return K_StripControlChars(text);
}

void SV_StatusRequest(netaddr_t from) {
    char infostring[MAX_INFO_STRING];
    K_strncpyz(infostring, Cvar_BuildInfoString(CVAR_SERVERINFO), sizeof(infostring));
    Info_SetValueForKey(infostring, "challenge", SV_EchoedArgument(1));

    static char status[MAX_MSGLEN];
    status[0] = 0;
    int statusLength = 0;
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED) continue;
        int score = sv.gameClients ? SV_GameClientAt(i)->persistant[0] : 0;
        char player[MAX_STRING_CHARS];
        Com_sprintf(player, sizeof(player), "%i %i \"%s\"\n", score, cl->ping, cl->name);
        int n = (int)strlen(player);
        if (statusLength + n >= (int)sizeof(status)) break;
        memcpy(status + statusLength, player, n + 1);
        statusLength += n;
    }
    NET_SendOutOfBandText(NS_SERVER, from, "statusResponse\n%s\n%s", infostring, status);
}

void SV_InfoRequest(netaddr_t from) {
    if (SV_SinglePlayer()) return;
    int count = 0;
    for (int i = sv_privateClients->integer; i < svs.clientCount; i++)
        if (i >= 0 && svs.clients[i].state >= CS_CONNECTED) count++;
    char info[MAX_INFO_STRING];
    info[0] = 0;
    Info_SetValueForKey(info, "challenge", SV_EchoedArgument(1));
    Info_SetValueForKey(info, "protocol", Com_FormatTemp("%i", PROTOCOL_VERSION));
    Info_SetValueForKey(info, "hostname", sv_hostname->string);
    Info_SetValueForKey(info, "mapname", sv_mapname->string);
    Info_SetValueForKey(info, "clients", Com_FormatTemp("%i", count));
    Info_SetValueForKey(info, "sv_maxclients", Com_FormatTemp("%i", svs.clientCount - sv_privateClients->integer));
    Info_SetValueForKey(info, "gametype", Com_FormatTemp("%i", sv_gametype->integer));
    Info_SetValueForKey(info, "pure", Com_FormatTemp("%i", sv_pure->integer));
    if (sv_minPing->integer) Info_SetValueForKey(info, "minPing", Com_FormatTemp("%i", sv_minPing->integer));
    if (sv_maxPing->integer) Info_SetValueForKey(info, "maxPing", Com_FormatTemp("%i", sv_maxPing->integer));
    const char *game = Cvar_StringValue("fs_game");
    if (game[0]) Info_SetValueForKey(info, "game", game);
    NET_SendOutOfBandText(NS_SERVER, from, "infoResponse\n%s", info);
}

// ---------------------------------------------------------------- remote console

int SV_TextsEqualFixedTime(const char *a, const char *b) {
    size_t la = strlen(a), lb = strlen(b);
    size_t n = la > lb ? la : lb;
    unsigned diff = (unsigned)(la ^ lb);
    for (size_t i = 0; i < n; i++) {
        unsigned ca = i < la ? (unsigned char)a[i] : 0;
        unsigned cb = i < lb ? (unsigned char)b[i] : 0;
        diff |= ca ^ cb;
    }
    return diff == 0;
}

#define RCON_BUFFER 1008
static char sv_rconBuffer[RCON_BUFFER];

static void SV_FlushRconOutput(char *text) {
    NET_SendOutOfBandText(NS_SERVER, svs.rconReplyAddress, "print\n%s", text);
}

// Past one token as the command tokenizer reads it: blanks first, then a quoted text or
// a word that ends at a blank or a quote.
static const char *SV_SkipToken(const char *p) {
    while (*p && *p <= ' ') p++;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') p++;
        if (*p) p++;
        return p;
    }
    while (*p > ' ' && *p != '"' && !(p[0] == '/' && (p[1] == '/' || p[1] == '*'))) p++;
    return p;
}

void SV_RemoteCommand(netaddr_t from, msg_t *msg) {
    (void)msg;
    const char *password = sv_rconPassword ? sv_rconPassword->string : "";
    int valid = password[0] && SV_TextsEqualFixedTime(Cmd_ArgAt(1), password);
    // Right and wrong passwords draw on budgets of their own: guesses never use up the
    // operator's answers. Nothing a refused attempt said is written anywhere (a password
    // with a blank would show its second word).
    if (!valid) {
        SV_NoteRefusedRcon(from);
        if (!SV_SourceLimitAllows(from, LIMIT_RCON_REFUSED)) return;
    } else {
        if (!SV_SourceLimitAllows(from, LIMIT_RCON)) return;
        Com_ConsolePrint("Rcon from %s:\n%s\n", NET_AddressToString(from), Cmd_ArgAt(2));
    }

    // The command is what follows the password token, found the way the tokenizer found
    // it, so no part of a quoted password is ever run or shown.
    char command[MAX_STRING_CHARS];
    command[0] = 0;
    if (valid) {
        const char *p = SV_SkipToken(Cmd_FullLine());
        p = SV_SkipToken(p);
        while (*p && *p <= ' ') p++;
        K_strncpyz(command, p, sizeof(command));
    }

    svs.rconReplyAddress = from;
    Com_StartPrintCapture(sv_rconBuffer, sizeof(sv_rconBuffer), SV_FlushRconOutput);
    if (!password[0])
        Com_ConsolePrint("No rconpassword set on the server.\n");
    else if (!valid)
        Com_ConsolePrint("Bad rconpassword.\n");
    else
        Cbuf_ExecuteText(EXEC_WHEN_NOW, command);
    Com_EndPrintCapture();
}
