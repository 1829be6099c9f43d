// Client messages: acknowledgements, reliable client commands and user commands; the
// game state that starts every level for a client, entering the game, drops, userinfo
// and the pure check.
#include "server/server_local.h"

#include "filesystem/filesystem.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

// ---------------------------------------------------------------- game state

static void SV_WriteGamestateBody(const sv_client_t *cl, msg_t *msg) {
    MSG_WriteByte(msg, svc_gamestate);
    // The reliable command number the level starts from; the client may acknowledge up to it, so
    // SV_SendClientGameState raises commandSent to the same value.
    MSG_WriteLong(msg, cl->commandSeq);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        if (!sv.configstrings[i] || !sv.configstrings[i][0]) continue;
        MSG_WriteByte(msg, svc_configstring);
        MSG_WriteShort(msg, i);
        MSG_WriteBigString(msg, sv.configstrings[i]);
    }
    static const entity_state_t zero = {};
    for (int i = 0; i < MAX_GENTITIES; i++) {
        const entity_state_t *base = &sv.svEntities[i].baseline;
        // A baseline whose number is 0 counts as unset and is left out; the others are written as
        // differences from an all-zero entity, so the client needs no earlier state to read them.
        if (!base->number) continue;
        MSG_WriteByte(msg, svc_baseline);
        MSG_WriteDeltaEntity(msg, &zero, base, 1);
    }
    MSG_WriteByte(msg, svc_EOF);
    MSG_WriteLong(msg, SV_ClientNumber(cl));
    // The same feed goes into SV_UserCommandKey and the closing value of the pure check, so the
    // client must have it before its moves or its "cp" answer can match.
    MSG_WriteLong(msg, sv.pureFeed);
}

// Takes back the bits written since bitpos (a partly written byte keeps only its lower bits).
static void SV_RewindMessage(msg_t *msg, int bitpos) {
    // Clearing overflowed lets writing go on after a misfit. For bitpos 13 the size becomes ((13 -
    // 1) >> 3) + 1 = 2 and data[1] is masked with 0x1f, which keeps its five valid bits; for
    // bitpos 16 the size is 2 and no byte needs masking.
    msg->bitpos = bitpos;
    msg->overflowed = 0;
    msg->size = bitpos ? ((bitpos - 1) >> 3) + 1 : 0;
    if (bitpos & 7) msg->data[bitpos >> 3] &= (byte)((1 << (bitpos & 7)) - 1);
}

// Builds the message in two passes: the body goes into scratch to learn its length, then the real
// buffer gets the client command number, as many pending server commands as fit, and the body
// again. Both buffers are static, so the function must not be entered again while it is still
// building.
void SV_SendClientGameState(sv_client_t *cl) {
    Com_DeveloperPrint("SV_SendClientGameState() for %s\n", cl->name);
    Com_DeveloperPrint("Going from CS_CONNECTED to CS_PRIMED for %s\n", cl->name);
    cl->state = CS_PRIMED;
    // A new game state calls for a new pure answer. Until "cp" arrives, SV_ReadClientMoves sees
    // both flags at zero and runs none of the client's moves.
    cl->pureOk = 0;
    cl->pureReplied = 0;
    // The sequence is worked out before sending, because SV_GamestateReceived and
    // SV_ParseClientMessage compare acknowledgements with it. With outgoingSeq 20, a fragmented
    // message under way and two queued, the game state will be number 23. Nothing else may be sent
    // to this client between here and the send below.
    cl->gamestateSeq = SV_Netchan_NextSequence(cl);
    cl->gamestateDue = 0;

    // The message must fit the channel (with room for its end byte) whatever the client left
    // unacknowledged: the level's part is measured first, then pending commands go in
    // while room remains for it. Its bit count does not depend on where it is written.
    const int roomBits = (MAX_CHANNEL_MESSAGE - 4) * 8;
    static byte scratch[MAX_MSGLEN];
    msg_t body;
    MSG_InitBuffer(&body, scratch, sizeof(scratch));
    SV_WriteGamestateBody(cl, &body);
    // The 32 bits are set aside for the client command number that goes in front of the body. A
    // body too large even without pending commands cannot be helped by leaving any out, so the
    // client is dropped.
    if (body.overflowed || body.bitpos + 32 > roomBits) {
        Com_ConsolePrint("WARNING: game state overflowed for %s\n", cl->name);
        SV_DropClientWithReason(cl, "Game state too large");
        return;
    }

    static byte buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    MSG_WriteLong(&msg, cl->clientCmdSeq);
    for (int i = SV_FirstPendingCommand(cl); i <= cl->commandSeq; i++) {
        // The mark is taken before the command's first byte, so that a command that does not fit
        // is removed whole. The loop stops there rather than trying shorter ones, which keeps the
        // commands sent an unbroken run. If command 12 of 15 is the first misfit, 15 - 12 + 1 = 4
        // are left out.
        int mark = msg.bitpos;
        MSG_WriteByte(&msg, svc_serverCommand);
        MSG_WriteLong(&msg, i);
        MSG_WriteString(&msg, cl->commandRing[i & (MAX_RELIABLE_COMMANDS - 1)]);
        if (msg.overflowed || msg.bitpos + body.bitpos > roomBits) {
            SV_RewindMessage(&msg, mark);
            Com_ConsolePrint("WARNING: game state for %s left out %i pending server commands\n", cl->name,
                             cl->commandSeq - i + 1);
            break;
        }
    }
    // Set to commandSeq even when commands were left out, because the body announces that number;
    // SV_ParseClientMessage refuses any message that acknowledges more than commandSent.
    cl->commandSent = cl->commandSeq;
    SV_WriteGamestateBody(cl, &msg);
    // Time and size are what SV_GamestateMayGo later uses to work out when this game state has
    // been carried at the client's rate.
    cl->gamestateTime = svs.time;
    cl->gamestateBytes = msg.size;
    SV_SendToClient(&msg, cl);
}

// A game state the client asks for goes out as soon as nothing is in flight on its
// channel and its rate has carried the previous one (on a local network: once a frame);
// until then it waits, and more requests add nothing.
int SV_GamestateMayGo(const sv_client_t *cl) {
    if (cl->channel.fragmentsPending || cl->queueHead) return 0;
    // A negative sequence means there is no previous game state to wait for.
    if (cl->gamestateSeq < 0) return 1;
    int local = cl->channel.remote.type == ADDR_LOOPBACK ||
                (sv_lanForceRate->integer && Sys_AddressIsLocalNetwork(cl->channel.remote));
    // A wait of 1 still blocks a second game state at the same svs.time, which is what holds local
    // clients to one a frame.
    int wait = local ? 1 : SV_RateDelay(cl, cl->gamestateBytes);
    return svs.time - cl->gamestateTime >= wait;
}

static void SV_RequestGamestate(sv_client_t *cl) {
    // The flag is raised before the check, so a request that cannot be met now stays recorded
    // until SV_SendClientGameState clears it.
    if (cl->gamestateDue) return;
    cl->gamestateDue = 1;
    if (SV_GamestateMayGo(cl)) SV_SendClientGameState(cl);
}

// A request to send the game state again is answered once for each game state the
// client has received: while one is on its way, asking again brings nothing more.
static int SV_GamestateReceived(sv_client_t *cl) {
    // Any acknowledgement at or past gamestateSeq proves arrival. A request already waiting counts
    // as not received, since a newer game state is still to come.
    if (cl->messageAck >= cl->gamestateSeq && !cl->gamestateDue) return 1;
    Com_DeveloperPrint("%s : game state still on its way, request ignored\n", cl->name);
    return 0;
}

void SV_ResendGamestate(sv_client_t *cl) {
    if (SV_GamestateReceived(cl)) SV_RequestGamestate(cl);
}

// Moves a primed client into the game with the first command of its move message. That command
// becomes lastCmd and is not run: with commands at times 100, 150 and 200, the loop in
// SV_ReadClientMoves skips 100 and thinks for 150 and 200.
void SV_ClientBeginPlay(sv_client_t *cl, const user_cmd_t *cmd) {
    int slot = SV_ClientNumber(cl);
    Com_DeveloperPrint("Going from CS_PRIMED to CS_ACTIVE for %s\n", cl->name);
    cl->state = CS_ACTIVE;
    shared_entity_t *ent = SV_GameEntityAt(slot);
    ent->s.number = slot;
    cl->gameEntity = ent;
    // -1 stands for no delta base, as for a move message without delta: the client has no snapshot
    // yet to build on.
    cl->deltaBase = -1;
    cl->nextSendTime = svs.time;
    cl->lastCmd = *cmd;
    VM_Call(sv_gameModule, GM_CLIENT_BEGIN, slot);
}

// ---------------------------------------------------------------- drop

void SV_DropClientWithReason(sv_client_t *cl, const char *reason) {
    // Dropping can be reached again from the calls below, for instance from the game module. Since
    // the state becomes CS_ZOMBIE before the module runs, such a nested call ends here and the
    // client is not disconnected twice.
    if (cl->state == CS_ZOMBIE) return;
    // The module runs below and may change entities in the middle of a snapshot pass.
    svs.passDirty = 1;
    char why[MAX_STRING_CHARS];
    // The reason is copied before anything else runs, so the later messages do not depend on the
    // caller's buffer; null becomes an empty text.
    K_strncpyz(why, reason ? reason : "", sizeof(why));
    int slot = SV_ClientNumber(cl);
    // gameEntity is tested first because a client that has not begun play may have none. Bots skip
    // the challenge table.
    int isBot = cl->gameEntity && (cl->gameEntity->r.svFlags & SVF_BOTCLIENT);
    if (!isBot) {
        for (int i = 0; i < MAX_CHALLENGES; i++) {
            if (NET_CompareAdr(cl->channel.remote, svs.challengeTable[i].address)) {
                svs.challengeTable[i].connected = 0;
                break;
            }
        }
    }
    SV_EndDownload(cl);
    SV_PostServerCommand(nullptr, "print \"%s^7 %s\n\"", cl->name, why);
    Com_DeveloperPrint("Going to CS_ZOMBIE for %s\n", cl->name);
    cl->state = CS_ZOMBIE;
    if (sv_gameModule) VM_Call(sv_gameModule, GM_CLIENT_DISCONNECT, slot);
    SV_PostServerCommand(cl, "disconnect \"%s\"", why);
    if (cl->channel.remote.type == ADDR_BOT) SV_BotFreeClient(slot);
    // Emptied after the module's disconnect call, so the userinfo is still in place while the
    // module handles the departure.
    SV_SetUserinfo(slot, "");
    if (!SV_CountConnected()) svs.heartbeatDue = -9999999;
}

// ---------------------------------------------------------------- userinfo

void SV_SetClientAddressInfo(char *userinfo, netaddr_t from) {
    const char *ip = NET_IsLoopbackAddress(from) ? "localhost" : NET_AddressToString(from);
    Info_SetValueForKeyMakingRoom(userinfo, "ip", ip);
}

void SV_TakeUserinfo(char *userinfo, int size, const char *text) {
    K_strncpyz(userinfo, text, size);
    K_StripControlChars(userinfo);
}

// Derives name, rate and snapshot interval from the userinfo text and corrects the text itself
// where needed. It has to run after each replacement of cl->userinfo, and before the game module
// is told, as SV_UserinfoCommand does.
void SV_ParseUserinfo(sv_client_t *cl) {
    K_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));
    K_StripControlChars(cl->name);

    if (Sys_AddressIsLocalNetwork(cl->channel.remote) && com_dedicated->integer != 2 && sv_lanForceRate->integer == 1) {
        cl->rate = 99999;
    } else {
        const char *rate = Info_ValueForKey(cl->userinfo, "rate");
        if (rate[0]) {
            // Text that is not a number reads as 0 and ends up at 1000, whereas a missing rate
            // gets 3000. The 99999 given to local clients above lies beyond the 90000 cap on
            // purpose of that branch alone.
            cl->rate = atoi(rate);
            if (cl->rate < 1000)
                cl->rate = 1000;
            else if (cl->rate > 90000)
                cl->rate = 90000;
        } else {
            cl->rate = 3000;
        }
    }

    const char *handicap = Info_ValueForKey(cl->userinfo, "handicap");
    if (handicap[0]) {
        int h = atoi(handicap);
        // The length test also turns away numbers in range but padded: "00050" is 50, yet has five
        // characters and becomes "100".
        if (h < 1 || h > 100 || strlen(handicap) > 4) Info_SetValueForKeyMakingRoom(cl->userinfo, "handicap", "100");
    }

    const char *snaps = Info_ValueForKey(cl->userinfo, "snaps");
    if (!snaps[0]) {
        cl->snapInterval = 50;
    } else {
        // Snapshots per second become milliseconds between them: 20 gives 50, 40 is capped at 30
        // and gives 33, and 0 or less gives 1000. The test for n <= 0 also keeps the division from
        // dividing by zero.
        int n = atoi(snaps);
        if (n <= 0)
            cl->snapInterval = 1000;
        else if (n > 30)
            cl->snapInterval = 1000 / 30;
        else
            cl->snapInterval = 1000 / n;
    }

    // Written last, so that the address seen by the server replaces any "ip" the client put in its
    // own userinfo.
    SV_SetClientAddressInfo(cl->userinfo, cl->channel.remote);
}

static void SV_UserinfoCommand(sv_client_t *cl) {
    SV_TakeUserinfo(cl->userinfo, sizeof(cl->userinfo), Cmd_ArgAt(1));
    SV_ParseUserinfo(cl);
    VM_Call(sv_gameModule, GM_CLIENT_USERINFO_CHANGED, SV_ClientNumber(cl));
}

static void SV_DisconnectCommand(sv_client_t *cl) { SV_DropClientWithReason(cl, "disconnected"); }

// ---------------------------------------------------------------- pure check

static int SV_PureCheckPasses(sv_client_t *cl) {
    // Expected arguments: 1 is the level id, 2 and 3 the checksums of the archives holding the two
    // modules, 4 starts with '@', then come the archive checksums and one closing value. With 9
    // arguments m is 4: k = 3 checksums and the closing value.
    int expected[2];
    if (FS_PakContainsFile("vm/cgame.kvm", &expected[0]) != 1 || FS_PakContainsFile("vm/ui.kvm", &expected[1]) != 1)
        return 0;
    int argc = Cmd_ArgCount();
    if (argc < 6) return 0;
    for (int i = 0; i < 2; i++) {
        const char *a = Cmd_ArgAt(2 + i);
        // atoi would read a '@' as 0, so a marker that comes too early is refused explicitly
        // instead of being compared as a number.
        if (a[0] == '@' || atoi(a) != expected[i]) return 0;
    }
    if (Cmd_ArgAt(4)[0] != '@') return 0;
    int m = argc - 5;
    int k = m - 1;
    int values[MAX_STRING_TOKENS];
    for (int i = 0; i < m; i++) values[i] = atoi(Cmd_ArgAt(5 + i));
    // Repeats are refused because the closing value is an XOR, in which two equal checksums cancel
    // each other out.
    for (int i = 0; i < k; i++)
        for (int j = i + 1; j < k; j++)
            if (values[i] == values[j]) return 0;

    int loaded[1024];
    int numLoaded = 0;
    const char *p = FS_ListLoadedPakPureChecksums();
    while (*p && numLoaded < 1024) {
        while (*p == ' ') p++;
        if (!*p) break;
        loaded[numLoaded++] = atoi(p);
        while (*p && *p != ' ') p++;
    }
    for (int i = 0; i < k; i++) {
        int j;
        for (j = 0; j < numLoaded; j++)
            if (loaded[j] == values[i]) break;
        if (j == numLoaded) return 0;
    }
    // Both sides fold the feed, each checksum and the count together. With feed 10 and checksums 5
    // and 9: 10 ^ 5 = 15, 15 ^ 9 = 6, and 6 ^ 2 for the count gives 4, which must be the last
    // argument.
    int check = sv.pureFeed;
    for (int i = 0; i < k; i++) check ^= values[i];
    check ^= k;
    return check == values[m - 1];
}

static void SV_PureCheckCommand(sv_client_t *cl) {
    if (!sv_pure->integer) return;
    int ok;
    if (Cmd_ArgCount() < 2) {
        ok = 0;
    } else {
        int levelId = atoi(Cmd_ArgAt(1));
        // An answer meant for an older feed says nothing about the current one, so neither flag
        // changes and the client can still send the right answer.
        if (levelId < sv.feedLevelId) {
            Com_DeveloperPrint("ignoring outdated cp command from client %s\n", cl->name);
            return;
        }
        ok = SV_PureCheckPasses(cl);
    }
    // pureReplied records that an answer came, pureOk that it was right. SV_ReadClientMoves waits
    // while neither is set, but drops a client that answered without passing.
    cl->pureReplied = 1;
    if (ok) {
        cl->pureOk = 1;
        return;
    }
    cl->pureOk = 0;
    cl->nextSendTime = -1;
    cl->state = CS_ACTIVE;
    SV_ComposeClientMessage(cl);
    SV_DropClientWithReason(cl, "Unpure client detected. Invalid .PKX files referenced!");
}

static void SV_PureResetCommand(sv_client_t *cl) {
    cl->pureOk = 0;
    cl->pureReplied = 0;
}

// ---------------------------------------------------------------- client commands

struct client_command_t {
    const char *name;
    void (*handler)(sv_client_t *cl);
};

// Matched by exact, case-sensitive name before clientOK is looked at, so these commands run even
// while the client is held back for flooding. The handlers take their arguments from the line
// SV_RunClientCommand has just tokenized.
static const client_command_t sv_clientCommands[] = {
    {"userinfo", SV_UserinfoCommand},   {"disconnect", SV_DisconnectCommand}, {"cp", SV_PureCheckCommand},
    {"vdr", SV_PureResetCommand},       {"download", SV_DownloadCommand},     {"nextdl", SV_NextBlockCommand},
    {"stopdl", SV_StopDownloadCommand}, {"donedl", SV_DownloadDoneCommand},
};

void SV_RunClientCommand(sv_client_t *cl, const char *text, int clientOK) {
    Cmd_Tokenize(text);
    const char *name = Cmd_ArgAt(0);
    for (const client_command_t &c : sv_clientCommands) {
        if (!strcmp(name, c.name)) {
            c.handler(cl);
            return;
        }
    }
    if (clientOK) {
        if (sv.state == SS_GAME && sv_gameModule) VM_Call(sv_gameModule, GM_CLIENT_COMMAND, SV_ClientNumber(cl));
    } else {
        Com_DeveloperPrint("client text ignored for %s: %s\n", cl->name, name);
    }
}

int SV_ClientCommandItem(msg_t *msg, sv_client_t *cl) {
    int seq = MSG_ReadLong(msg);
    const char *s = MSG_ReadString(msg);
    // A command already run is skipped, and only after its text was read, so that the message
    // stands at the next item. With clientCmdSeq at 7, number 7 is skipped, 8 runs, and 10 means
    // 10 - 7 - 1 = 2 were lost, which ends the connection.
    if (cl->clientCmdSeq >= seq) return 1;
    // No control byte of a client's line reaches the log, the console or the game; the
    // scramble key stays the line as the client sent it.
    char sent[MAX_STRING_CHARS], text[MAX_STRING_CHARS];
    K_strncpyz(sent, s, sizeof(sent));
    K_strncpyz(text, s, sizeof(text));
    K_StripControlChars(text);
    Com_DeveloperPrint("clientCommand: %s : %i : %s\n", cl->name, seq, text);
    if (seq > cl->clientCmdSeq + 1) {
        Com_ConsolePrint("Client %s lost %i clientCommands\n", cl->name, seq - cl->clientCmdSeq - 1);
        SV_DropClientWithReason(cl, "Lost reliable commands");
        return 0;
    }
    int flooding = !cl_running->integer && cl->state == CS_ACTIVE && sv_floodProtect->integer &&
                   svs.time < cl->floodUntil;
    // Each new command restarts the second, including one that was held back, so a client must
    // pause for a full second before the game module hears it again.
    cl->floodUntil = svs.time + 1000;
    SV_RunClientCommand(cl, text, !flooding);
    // Number and text change together, after the command has run. A game state sent by the
    // handler, as "donedl" can cause, thus carries the old number and is scrambled with the text
    // that belongs to it.
    cl->clientCmdSeq = seq;
    K_strncpyz(cl->clientCmdText, sent, sizeof(cl->clientCmdText));
    return 1;
}

// ---------------------------------------------------------------- moves

// The key hashes the command as the client read it: its string reader turns '%' and
// bytes of 128 and above into '.'.
int SV_UserCommandKey(const sv_client_t *cl) {
    char text[33];
    const char *ring = cl->commandRing[cl->commandAck & (MAX_RELIABLE_COMMANDS - 1)];
    int i;
    for (i = 0; i < 32 && ring[i]; i++) {
        unsigned char c = (unsigned char)ring[i];
        text[i] = (c >= 128 || c == '%') ? '.' : (char)c;
    }
    text[i] = 0;
    // commandAck and messageAck must already be those of the message being read, which
    // SV_ParseClientMessage sees to; otherwise the key differs from the client's and the commands
    // decode to nonsense.
    return sv.pureFeed ^ cl->messageAck ^ Com_StringHash(text, 32);
}

void SV_RunClientThink(sv_client_t *cl, const user_cmd_t *cmd) {
    cl->lastCmd = *cmd;
    if (cl->state != CS_ACTIVE) return;
    VM_Call(sv_gameModule, GM_CLIENT_THINK, SV_ClientNumber(cl));
}

void SV_ReadClientMoves(sv_client_t *cl, msg_t *msg, int delta) {
    cl->deltaBase = delta ? cl->messageAck : -1;
    int count = MSG_ReadByte(msg);
    if (count < 1) {
        Com_ConsolePrint("cmdCount < 1\n");
        return;
    }
    if (count > MAX_PACKET_USERCMDS) {
        Com_ConsolePrint("cmdCount > MAX_PACKET_USERCMDS\n");
        return;
    }
    int key = SV_UserCommandKey(cl);
    user_cmd_t cmds[MAX_PACKET_USERCMDS];
    user_cmd_t zero = {};
    const user_cmd_t *from = &zero;
    for (int i = 0; i < count; i++) {
        // Each command is a difference from the one before it, the first from all zeros, so they
        // have to be read in order and none can be skipped, even those that will not be run.
        MSG_ReadDeltaUsercmdKey(msg, key, from, &cmds[i]);
        from = &cmds[i];
    }
    cl->frames[cl->messageAck & PACKET_MASK].ackTime = svs.time;

    // No pure answer yet: the moves are dropped. An active client that has its game state is sent
    // it again to prompt an answer; a primed one is simply waited for.
    if (sv_pure->integer && !cl->pureOk && !cl->pureReplied) {
        if (cl->state == CS_ACTIVE && SV_GamestateReceived(cl)) {
            Com_DeveloperPrint("%s: didn't get cp command, resending gamestate\n", cl->name);
            SV_RequestGamestate(cl);
        }
        return;
    }
    if (cl->state == CS_PRIMED) SV_ClientBeginPlay(cl, &cmds[0]);
    if (sv_pure->integer && !cl->pureOk) {
        SV_DropClientWithReason(cl, "Cannot validate pure client!");
        return;
    }
    if (cl->state != CS_ACTIVE) {
        cl->deltaBase = -1;
        return;
    }
    for (int i = 0; i < count; i++) {
        // Commands timed after the last one in the message are out of order and skipped, as are
        // those already run, since clients repeat commands against loss. With lastCmd at 150 and
        // times 100, 150 and 200, only 200 is run.
        if (cmds[i].time > cmds[count - 1].time) continue;
        if (cmds[i].time <= cl->lastCmd.time) continue;
        SV_RunClientThink(cl, &cmds[i]);
        // The module may have dropped the client during its think, so the remaining commands must
        // not run.
        if (cl->state != CS_ACTIVE) return;
    }
}

// ---------------------------------------------------------------- message

void SV_ParseClientMessage(sv_client_t *cl, msg_t *msg) {
    MSG_SetBitMode(msg);
    int levelId = MSG_ReadLong(msg);
    int messageAck = MSG_ReadLong(msg);
    if (messageAck < 0) return;
    // Nobody can have received what was never sent: such a message is refused whole,
    // before its acknowledgements reach anything that counts from them.
    if (messageAck >= cl->channel.outgoingSeq) {
        Com_DeveloperPrint("%s : acknowledged message %i beyond the last sent\n", cl->name, messageAck);
        return;
    }
    int commandAck = MSG_ReadLong(msg);
    if (commandAck > cl->commandSent) {
        Com_DeveloperPrint("%s : acknowledged server command %i beyond the last sent\n", cl->name, commandAck);
        return;
    }
    cl->messageAck = messageAck;
    cl->commandAck = commandAck;
    // The ring holds the last MAX_RELIABLE_COMMANDS commands; a client further behind needs some
    // that have been overwritten. Its backlog is given up and the rest of the message ignored.
    if (cl->commandAck < cl->commandSeq - MAX_RELIABLE_COMMANDS) {
        cl->commandAck = cl->commandSeq;
        return;
    }

    // A client in the middle of a download, or whose last command was "nextdl", may speak with an
    // old level id, so that its block acknowledgements still get through after a level change.
    if (levelId != sv.levelId && !cl->dlName[0] && !strstr(cl->clientCmdText, "nextdl")) {
        if (levelId >= sv.spawnLevelId && levelId < sv.levelId) {
            Com_DeveloperPrint("%s : ignoring pre map_restart / outdated client message\n", cl->name);
            return;
        }
        // Only an acknowledgement of a message sent after the game state asks for it
        // again (acknowledgements past what was sent were refused above), so each game
        // state is resent at most once.
        if (cl->messageAck > cl->gamestateSeq && !cl->gamestateDue) {
            Com_DeveloperPrint("%s : dropped gamestate, resending\n", cl->name);
            SV_RequestGamestate(cl);
        }
        return;
    }

    int c;
    for (;;) {
        // Leaves the loop with the first byte that is not a client command, which the tests below
        // then take as the move type or the end.
        c = MSG_ReadByte(msg);
        if (c != clc_clientCommand) break;
        if (!SV_ClientCommandItem(msg, cl)) return;
        // A command such as "disconnect" drops the client yet counts as handled, so the state has
        // to be checked before more of the message is read.
        if (cl->state == CS_ZOMBIE) return;
    }
    if (c == clc_move)
        SV_ReadClientMoves(cl, msg, 1);
    else if (c == clc_moveNoDelta)
        SV_ReadClientMoves(cl, msg, 0);
    else if (c != clc_EOF)
        Com_ConsolePrint("WARNING: bad command byte for client %i\n", SV_ClientNumber(cl));
}
