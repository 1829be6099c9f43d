// Server messages: game states, snapshots, reliable server commands and downloads.
#include "client/client_local.h"
#include "filesystem/filesystem.h"

#include <stdlib.h>
#include <string.h>

// Turns each sequenced server message into client state. A game state rebuilds the config strings
// and baselines, applies the system info, and then either downloads archives or starts the client
// game. Snapshots are rebuilt as deltas against earlier ones kept in rings in cl, and server
// commands go into a ring in clconn. Each reader must consume exactly its own part of the message,
// even when it discards the result, because the next operation is read from where it stopped.
int cl_pureServer;

// Indexed by the operation byte, so the order must follow the svc values. CL_ParseServerMessage
// checks for a value below 8 before using it; a longer table needs that bound changed.
static const char *svc_names[] = {"svc_bad",      "svc_nop",           "svc_gamestate", "svc_configstring",
                                  "svc_baseline", "svc_serverCommand", "svc_download",  "svc_snapshot"};

// The operation byte has already been read, so one is subtracted to print where it began.
static void CL_ShowNet(msg_t *msg, const char *text) {
    if (cl_shownet->integer >= 2) Com_ConsolePrint("%3i:%s\n", msg->readpos - 1, text);
}

// ---------------------------------------------------------------- system info

// Variables whose value is command text, a password or a path: a server never sets these.
static const char *const cl_protectedVariables[] = {
    "activeAction",     "nextmap",          "nextdemo",    "rconPassword",    "rconAddress",
    "cl_allowDownload", "fs_basepath",      "fs_homepath", "fs_cdpath",       "fs_basegame",
    "r_glDriver",       "com_errorMessage", "password",    "cl_downloadName", "com_blindlyLoadDLLs",
};

// The protected list is checked first and wins even for a variable that does not exist yet.
// Otherwise a server may create a new variable or change one flagged as system info or server
// created, but not one of the user's own.
int CL_SystemInfoMayForce(const char *name) {
    for (const char *protectedName : cl_protectedVariables)
        if (!K_stricmp(name, protectedName)) return 0;
    cvar_record_t *v = Cvar_Find(name);
    return !v || (v->flags & (CVAR_SYSTEMINFO | CVAR_SERVER_CREATED));
}

// An archive in one game directory ("game directory/name.pkx", plain names only) whose
// files under the home root have their whole paths: the file system's rule, which also
// guards the files it opens for a download.
int CL_DownloadNameIsSafe(const char *name) { return FS_DownloadNameIsValid(name); }

// Drops the referenced archives whose names could not be downloaded safely, with their
// checksums, so that the download list is built from safe names only.
static void CL_FilterReferencedPaks(const char *checksums, const char *names, char *outChecksums, char *outNames,
                                    int size) {
    // Walks both lists in step, because a checksum and a name belong together by position alone.
    // For checksums "11 22" and names "base/a other/b", refusing the second name gives "11 " and
    // "base/a ". The walk ends when either list runs out, so an unpaired tail is dropped.
    outChecksums[0] = outNames[0] = 0;
    const char *c = checksums, *n = names;
    for (;;) {
        char checksum[MAX_STRING_CHARS], name[MAX_STRING_CHARS];
        K_strncpyz(checksum, Com_ParseToken(&c, 0), sizeof(checksum));
        K_strncpyz(name, Com_ParseToken(&n, 0), sizeof(name));
        if (!checksum[0] || !name[0]) break;
        char file[MAX_STRING_CHARS];
        // The server lists names without an extension, while the rule is about file names, so the
        // extension is added for the test only.
        Com_sprintf(file, sizeof(file), "%s.pkx", name);
        if (!CL_DownloadNameIsSafe(file)) {
            Com_ConsolePrint("WARNING: server names an unsafe archive %s; ignored\n", name);
            continue;
        }
        K_strcat(outChecksums, size, checksum);
        K_strcat(outChecksums, size, " ");
        K_strcat(outNames, size, name);
        K_strcat(outNames, size, " ");
    }
}

// A game state's system info creates a bounded number of variables; the table's
// reserve bounds them over all game states.
static void CL_SetSystemInfoVariable(const char *key, const char *value) {
    // Looked up before the set, because afterwards the variable exists either way. Only a
    // successful creation counts, and changing an existing variable is still allowed at the limit.
    // CL_ResetClientState zeroes the count for each game state.
    int creates = !Cvar_Find(key);
    if (creates && cl.serverVariablesCreated >= MAX_SERVER_CREATED_VARIABLES) {
        Com_DeveloperPrint("systeminfo: %s not created, %i already\n", key, MAX_SERVER_CREATED_VARIABLES);
        return;
    }
    if (Cvar_SetFromServer(key, value) && creates) cl.serverVariablesCreated++;
}

void CL_ApplySystemInfo(void) {
    const char *info = CL_ConfigString(CONFIGSTRING_SYSTEMINFO);
    cl.serverId = atoi(Info_ValueForKey(info, "sv_serverid"));
    // A demo takes the server id but leaves the user's variables and archive lists as they are.
    if (clconn.demoPlaying) return;
    if (!atoi(Info_ValueForKey(info, "sv_cheats"))) Cvar_ResetCheatVariables();

    char paks[BIG_INFO_STRING], names[BIG_INFO_STRING];
    K_strncpyz(paks, Info_ValueForKey(info, "sv_paks"), sizeof(paks));
    K_strncpyz(names, Info_ValueForKey(info, "sv_pakNames"), sizeof(names));
    FS_SetPureLoadedPaks(paks, names);
    K_strncpyz(paks, Info_ValueForKey(info, "sv_referencedPaks"), sizeof(paks));
    K_strncpyz(names, Info_ValueForKey(info, "sv_referencedPakNames"), sizeof(names));
    static char safePaks[BIG_INFO_STRING], safeNames[BIG_INFO_STRING];
    CL_FilterReferencedPaks(paks, names, safePaks, safeNames, sizeof(safePaks));
    FS_SetPureReferencedPaks(safePaks, safeNames);

    int gameSet = 0;
    const char *cursor = info;
    static char key[BIG_INFO_STRING], value[BIG_INFO_STRING];
    for (;;) {
        Info_NextPair(&cursor, key, value);
        if (!key[0]) break;
        if (!K_stricmp(key, "fs_game")) {
            // An empty value passes and counts as set, since it selects the base game. A refused
            // one skips the flag below as if the key were absent.
            if (value[0] && !FS_GameDirIsSafe(value)) {
                Com_ConsolePrint("WARNING: server game directory %s refused\n", value);
                continue;
            }
            gameSet = 1;
        } else if (!CL_SystemInfoMayForce(key)) {
            Com_DeveloperPrint("systeminfo: %s not forced\n", key);
            continue;
        }
        CL_SetSystemInfoVariable(key, value);
    }
    // Without an accepted fs_game from the server, a directory left from an earlier game would
    // stay in use, so it is cleared.
    if (!gameSet && Cvar_StringValue("fs_game")[0]) Cvar_ForceSet("fs_game", "");
    // Read after the loop, which may just have set sv_pure from this system info.
    cl_pureServer = Cvar_IntegerValue("sv_pure");
}

// ---------------------------------------------------------------- game state

const char *CL_ConfigString(int index) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS) return "";
    int offset = cl.gameState.stringOffsets[index];
    // Offset 0 means the string was not sent: CL_ReadGamestate stores the first one at offset 1.
    // The returned pointer leads into cl and loses its text when the next game state resets it.
    if (offset <= 0 || offset >= MAX_GAMESTATE_CHARS) return "";
    return cl.gameState.stringData + offset;
}

// Fields are read in the order they lie in the message: the command sequence, the list of strings
// and baselines up to svc_EOF, then the client number and checksum feed.
void CL_ReadGamestate(msg_t *msg) {
    CL_ResetClientState();
    clconn.serverCommandSequence = MSG_ReadLong(msg);
    cl.gameState.dataCount = 1;
    for (;;) {
        int op = MSG_ReadByte(msg);
        if (op == svc_EOF) break;
        if (op == svc_configstring) {
            int index = MSG_ReadShort(msg);
            if (index < 0 || index >= MAX_CONFIGSTRINGS) Com_RaiseError(ERROR_DROP, "configstring > MAX_CONFIGSTRINGS");
            const char *text = MSG_ReadBigString(msg);
            int length = (int)strlen(text);
            // The extra 1 is the terminator copied along with the text. Strings are only appended,
            // so an index sent twice points to the later text while the earlier still takes up
            // room.
            if (cl.gameState.dataCount + length + 1 > MAX_GAMESTATE_CHARS)
                Com_RaiseError(ERROR_DROP, "MAX_GAMESTATE_CHARS exceeded");
            cl.gameState.stringOffsets[index] = cl.gameState.dataCount;
            memcpy(cl.gameState.stringData + cl.gameState.dataCount, text, length + 1);
            cl.gameState.dataCount += length + 1;
        } else if (op == svc_baseline) {
            int number = MSG_ReadBits(msg, ENTITYNUM_BITS);
            if (number < 0 || number >= MAX_GENTITIES)
                Com_RaiseError(ERROR_DROP, "Baseline number out of range: %i", number);
            // A baseline is sent as a delta too, with an all-zero entity as its base.
            entity_state_t nullstate;
            memset(&nullstate, 0, sizeof(nullstate));
            MSG_ReadDeltaEntity(msg, &nullstate, &cl.entityBaselines[number], number);
        } else {
            Com_RaiseError(ERROR_DROP, "CL_ParseGamestate: bad command byte");
        }
        // Tested on each pass so that a truncated message ends the loop with a drop instead of
        // filling the tables from beyond its data.
        if (msg->readpos > msg->size)
            Com_RaiseError(ERROR_DROP, "CL_ParseServerMessage: read past end of server message");
    }
    clconn.clientNum = MSG_ReadLong(msg);
    clconn.checksumFeed = MSG_ReadLong(msg);
}

// The order matters: the system info sets the game directory and archive lists, the file system
// restarts on them with the checksum feed just read, and only then can missing archives be worked
// out.
void CL_ParseGamestate(msg_t *msg) {
    Console_Close();
    clconn.connectPacketCount = 0;
    CL_ReadGamestate(msg);
    CL_ApplySystemInfo();
    FS_RestartIfGameChanged(clconn.checksumFeed);
    CL_StartDownloads();
    Cvar_ForceSet("cl_paused", "0");
}

// ---------------------------------------------------------------- snapshots

static void CL_AppendParseEntity(msg_t *msg, client_snapshot_t *frame, int number, const entity_state_t *old,
                                 int unchanged) {
    // parseEntitiesNum only counts up and is masked on use, so old snapshots find their entities
    // until the ring has gone round over them.
    entity_state_t *state = &cl.parseEntities[cl.parseEntitiesNum & PARSE_ENTITIES_MASK];
    if (unchanged)
        *state = *old;
    else
        MSG_ReadDeltaEntity(msg, old, state, number);
    // The counters are not advanced, so the next entity reuses this slot and the removed one is
    // absent from the new frame.
    if (state->number == ENTITYNUM_NONE) return;   // removed
    cl.parseEntitiesNum++;
    frame->numEntities++;
}

// Merges two lists that both run in ascending entity number. With old entities 1, 3 and 7 and a
// message naming 3 and 5, entity 1 is copied, 3 is read as a delta from its old state, 5 from its
// baseline, and 7 is copied by the last loop.
void CL_ParsePacketEntities(msg_t *msg, const client_snapshot_t *oldframe, client_snapshot_t *newframe) {
    newframe->parseEntitiesNum = cl.parseEntitiesNum;
    newframe->numEntities = 0;
    int oldindex = 0;
    const entity_state_t *oldstate = nullptr;
    int oldnum;
    auto stepOld = [&]() {
        if (!oldframe || oldindex >= oldframe->numEntities) {
            // Stands for the end of the old list. It is larger than the entity numbers in the
            // message, so the merge loop stops and new entities fall through to their baselines.
            oldnum = 99999;
            return;
        }
        oldstate = &cl.parseEntities[(oldframe->parseEntitiesNum + oldindex) & PARSE_ENTITIES_MASK];
        oldnum = oldstate->number;
    };
    stepOld();
    for (;;) {
        int newnum = MSG_ReadBits(msg, ENTITYNUM_BITS);
        // The end marker is tested before the length, so a list that finishes with the last bits
        // of the message is accepted.
        if (newnum == ENTITYNUM_NONE) break;
        if (msg->readpos > msg->size) Com_RaiseError(ERROR_DROP, "CL_ParsePacketEntities: end of message");
        while (oldnum < newnum) {
            if (cl_shownet->integer == 3) Com_ConsolePrint("%3i:  unchanged: %i\n", msg->readpos, oldnum);
            CL_AppendParseEntity(msg, newframe, oldnum, oldstate, 1);
            oldindex++;
            stepOld();
        }
        if (oldnum == newnum) {
            if (cl_shownet->integer == 3) Com_ConsolePrint("%3i:  delta: %i\n", msg->readpos, newnum);
            CL_AppendParseEntity(msg, newframe, newnum, oldstate, 0);
            oldindex++;
            stepOld();
            continue;
        }
        if (cl_shownet->integer == 3) Com_ConsolePrint("%3i:  baseline: %i\n", msg->readpos, newnum);
        CL_AppendParseEntity(msg, newframe, newnum, &cl.entityBaselines[newnum], 0);
    }
    while (oldnum != 99999) {
        if (cl_shownet->integer == 3) Com_ConsolePrint("%3i:  unchanged: %i\n", msg->readpos, oldnum);
        CL_AppendParseEntity(msg, newframe, oldnum, oldstate, 1);
        oldindex++;
        stepOld();
    }
}

void CL_ReadSnapshot(msg_t *msg) {
    client_snapshot_t newSnap;
    memset(&newSnap, 0, sizeof(newSnap));
    newSnap.serverCommandNum = clconn.serverCommandSequence;
    newSnap.serverTime = MSG_ReadLong(msg);
    newSnap.messageNum = clconn.serverMessageSequence;
    int deltaNum = MSG_ReadByte(msg);
    // The byte is a distance back from this message: for message 120, a 3 names snapshot 117 as
    // the base. A 0 means a full snapshot and is stored as -1.
    newSnap.deltaNum = deltaNum ? newSnap.messageNum - deltaNum : -1;
    newSnap.snapFlags = MSG_ReadByte(msg);

    const client_snapshot_t *old = nullptr;
    if (!deltaNum) {
        newSnap.valid = 1;
        // A full snapshot depends on nothing earlier, so a demo may start with this message.
        clconn.demoWaiting = 0;
    } else {
        old = &cl.snapshots[newSnap.deltaNum & PACKET_MASK];
        // The slot may have been invalidated or reused by another message, or the entity ring may
        // have moved on over its entities. Any of these leaves newSnap.valid at 0, but reading
        // goes on so that the message position stays right.
        if (!old->valid)
            Com_ConsolePrint("Delta from invalid frame (not supposed to happen!).\n");
        else if (old->messageNum != newSnap.deltaNum)
            Com_ConsolePrint("Delta frame too old.\n");
        else if (cl.parseEntitiesNum - old->parseEntitiesNum > MAX_PARSE_ENTITIES - 128)
            Com_ConsolePrint("Delta parseEntitiesNum too old.\n");
        else
            newSnap.valid = 1;
    }

    int len = MSG_ReadByte(msg);
    if (len > (int)sizeof(newSnap.areamask))
        Com_RaiseError(ERROR_DROP, "CL_ReadSnapshot: Invalid size %d for areamask", len);
    MSG_ReadData(msg, newSnap.areamask, len);

    if (cl_shownet->integer >= 2) Com_ConsolePrint("%3i:%s\n", msg->readpos, "playerstate");
    if (old)
        MSG_ReadDeltaPlayerstate(msg, &old->ps, &newSnap.ps);
    else
        MSG_ReadDeltaPlayerstate(msg, nullptr, &newSnap.ps);
    if (cl_shownet->integer >= 2) Com_ConsolePrint("%3i:%s\n", msg->readpos, "packet entities");
    CL_ParsePacketEntities(msg, old, &newSnap);
    // Everything belonging to the snapshot has been read by now, so leaving here keeps cl.snap
    // unchanged and the following operations readable.
    if (!newSnap.valid) return;

    // Marks the messages skipped since the last snapshot as invalid, so that stale ring entries
    // are not taken as delta bases. After 100, snapshot 104 clears 101 to 103. With a ring of 32,
    // a jump from 100 to 200 starts at 169, as going further back would only clear the same slots
    // again.
    int oldMessageNum = cl.snap.messageNum + 1;
    if (newSnap.messageNum - oldMessageNum >= PACKET_BACKUP) oldMessageNum = newSnap.messageNum - (PACKET_BACKUP - 1);
    for (; oldMessageNum < newSnap.messageNum; oldMessageNum++) cl.snapshots[oldMessageNum & PACKET_MASK].valid = 0;

    cl.snap = newSnap;
    cl.snap.ping = 999;
    // Searches from the newest sent packet back to the first whose server time the player state
    // has reached. If commandTime is 5000 and the packets hold 5050, 5020 and 4990, the third
    // matches; recorded at 900 with the clock at 960, it gives a ping of 60. Without a match the
    // 999 stays.
    for (int i = 0; i < PACKET_BACKUP; i++) {
        int packetNum = (clconn.netchan.outgoingSeq - 1 - i) & PACKET_MASK;
        if (cl.snap.ps.commandTime >= cl.outPackets[packetNum].serverTime) {
            cl.snap.ping = cls.realTime - cl.outPackets[packetNum].realTime;
            break;
        }
    }
    // Stored after the ping is known, so the ring copy carries it as well.
    cl.snapshots[cl.snap.messageNum & PACKET_MASK] = cl.snap;
    if (cl_shownet->integer == 3)
        Com_ConsolePrint("   snapshot:%i  delta:%i  ping:%i\n", cl.snap.messageNum, cl.snap.deltaNum, cl.snap.ping);
    cl.newSnapshots = 1;
}

// ---------------------------------------------------------------- downloads

void CL_BeginDownload(const char *localName, const char *remoteName) {
    Com_DeveloperPrint("***** CL_BeginDownload *****\nLocalname: %s\nRemotename: %s\n****************************\n",
                       localName, remoteName);
    K_strncpyz(clconn.downloadName, localName, sizeof(clconn.downloadName));
    // A non-empty temporary name is also how CL_ParseDownload knows that a download was requested.
    Com_sprintf(clconn.downloadTempName, sizeof(clconn.downloadTempName), "%s.tmp", localName);
    Cvar_ForceSet("cl_downloadName", remoteName);
    Cvar_ForceSet("cl_downloadSize", "0");
    Cvar_ForceSet("cl_downloadCount", "0");
    Cvar_SetNumber("cl_downloadTime", (float)cls.realTime);
    // The block counter must restart with each file, since the first block is expected to be
    // number 0.
    clconn.downloadBlock = 0;
    clconn.downloadCount = 0;
    char text[MAX_STRING_CHARS];
    Com_sprintf(text, sizeof(text), "download %s", remoteName);
    CL_QueueReliableCommand(text);
}

// Takes one remote and local name pair off the front of the list. From
// "@a/x.pkx@a/x.pkx@a/y.pkx@a/y.pkx" it requests the first file and leaves "@a/y.pkx@a/y.pkx" for
// the call made when that file ends.
void CL_StartNextDownload(void) {
    char *list = clconn.downloadList;
    if (list[0]) {
        char *s = list[0] == '@' ? list + 1 : list;
        char *remote = s;
        char *at = strchr(s, '@');
        if (at) {
            *at = 0;
            char *local = at + 1;
            char *end = strchr(local, '@');
            char *rest = end ? end : local + strlen(local);
            // The separator is overwritten to end the local name, then put back because the
            // remaining list begins with it.
            char saved = *rest;
            *rest = 0;
            char remoteName[MAX_OSPATH], localName[MAX_OSPATH];
            K_strncpyz(remoteName, remote, sizeof(remoteName));
            K_strncpyz(localName, local, sizeof(localName));
            *rest = saved;
            // The regions overlap, so memmove is required. Both names were copied out first, as
            // they lie in the text being overwritten.
            memmove(list, rest, strlen(rest) + 1);
            if (CL_DownloadNameIsSafe(remoteName) && CL_DownloadNameIsSafe(localName)) {
                CL_BeginDownload(localName, remoteName);
                // Tells CL_FinishConnectionLoad that archives may have changed, so the file system
                // is reloaded before the client game starts.
                clconn.downloadRestart = 1;
                return;
            }
            Com_ConsolePrint("WARNING: unsafe download name refused\n");
        }
        // Reached for a refused name or a list without a second separator. The remaining entries
        // are given up as well, and the connection goes on without them.
        list[0] = 0;
    }
    CL_FinishConnectionLoad();
}

void CL_StartDownloads(void) {
    char missing[MAX_INFO_STRING];
    if (cl_allowDownload->integer && FS_FindMissingPaks(clconn.downloadList, sizeof(clconn.downloadList), 1)) {
        Com_ConsolePrint("Need paks: %s\n", clconn.downloadList);
        if (clconn.downloadList[0]) {
            // Keeps the client out of CONN_LOADING while files arrive; CL_FinishConnectionLoad
            // moves it there later.
            cls.state = CONN_CONNECTED;
            CL_StartNextDownload();
            return;
        }
    } else if (!cl_allowDownload->integer && FS_FindMissingPaks(missing, sizeof(missing), 0)) {
        Com_ConsolePrint("\nWARNING: You are missing some files referenced by the server:\n%sYou might not be able to "
                         "join the game\nGo to the setting menu to turn on autodownload, or get the file elsewhere\n\n",
                         missing);
    }
    CL_FinishConnectionLoad();
}

// Block 0 carries the file size before its data, and a negative size means an error text follows
// instead. Each accepted block is answered with nextdl, and a block of length 0 ends the file.
void CL_ParseDownload(msg_t *msg) {
    static byte data[MAX_DOWNLOAD_BLOCK];
    int block = MSG_ReadShort(msg);
    if (block == 0) {
        clconn.downloadSize = MSG_ReadLong(msg);
        Cvar_SetNumber("cl_downloadSize", (float)clconn.downloadSize);
        if (clconn.downloadSize < 0) Com_RaiseError(ERROR_DROP, "%s", MSG_ReadString(msg));
    }
    int size = MSG_ReadShort(msg);
    if (size < 0 || size > (int)sizeof(data))
        Com_RaiseError(ERROR_DROP, "CL_ParseDownload: Invalid size %d for download chunk", size);
    MSG_ReadData(msg, data, size);
    // Checked after the data has been read, so a repeated or early block is skipped without
    // upsetting the rest of the message. It gets no nextdl.
    if (clconn.downloadBlock != block) {
        Com_DeveloperPrint("CL_ParseDownload: Expected block %d, got %d\n", clconn.downloadBlock, block);
        return;
    }
    if (!clconn.download) {
        if (!clconn.downloadTempName[0]) {
            Com_ConsolePrint("Server sending download, but no download was requested\n");
            CL_QueueReliableCommand("stopdl");
            return;
        }
        // The file is created on the first accepted block, not at the request, so a download the
        // server refuses leaves no file.
        clconn.download = FS_OpenDownloadFile(clconn.downloadName);
        if (!clconn.download) {
            Com_ConsolePrint("Could not create %s\n", clconn.downloadTempName);
            CL_QueueReliableCommand("stopdl");
            CL_StartNextDownload();
            return;
        }
    }
    // Nothing beyond the size the first block announced is written.
    int room = clconn.downloadSize - clconn.downloadCount;
    // Cuts the block to the space left: with 3000 bytes announced and 2048 written, a 2048-byte
    // block keeps 952. A negative room counts as 0.
    int keep = size < room ? size : (room > 0 ? room : 0);
    if (keep < size) Com_DeveloperPrint("CL_ParseDownload: %i bytes beyond the announced size\n", size - keep);
    if (keep) FS_Write(data, keep, clconn.download);
    char text[64];
    // Names the block just handled, so it must be formatted before the counter moves on.
    Com_sprintf(text, sizeof(text), "nextdl %d", clconn.downloadBlock);
    CL_QueueReliableCommand(text);
    clconn.downloadBlock++;
    clconn.downloadCount += keep;
    Cvar_SetNumber("cl_downloadCount", (float)clconn.downloadCount);
    if (size) return;

    // Closed before it is finished, and the name is cleared only afterwards because
    // FS_FinishDownloadFile needs it.
    FS_CloseFile(clconn.download);
    clconn.download = 0;
    FS_FinishDownloadFile(clconn.downloadName);
    clconn.downloadTempName[0] = 0;
    clconn.downloadName[0] = 0;
    Cvar_ForceSet("cl_downloadName", "");
    // Sends the queued nextdl now, twice in case of loss, because the next step may reload the
    // file system and hold up the frame.
    CL_SendUserCommandPacket();
    CL_SendUserCommandPacket();
    CL_StartNextDownload();
}

void CL_FinishConnectionLoad(void) {
    // After downloads this only reloads the file system and reports donedl, leaving the state
    // unchanged. With the flag cleared, the next game state that gets here goes on to load the
    // game.
    if (clconn.downloadRestart) {
        clconn.downloadRestart = 0;
        FS_Reinitialize(clconn.checksumFeed);
        CL_QueueReliableCommand("donedl");
        return;
    }
    cls.state = CONN_LOADING;
    Com_EventLoop();
    // The events just handled may have dropped the connection or changed the state, and loading
    // must not continue then.
    if (cls.state != CONN_LOADING) return;
    Cvar_ForceSet("r_uiFullScreen", "0");
    CL_ResetMemory();
    cls.cgameStarted = 1;
    CL_InitCGame();
    // Follows CL_InitCGame so that archives referenced while the client game loads are in the
    // report.
    CL_SendPureReport();
    CL_SendUserCommandPacket();
    CL_SendUserCommandPacket();
    CL_SendUserCommandPacket();
}

void CL_SendPureReport(void) {
    char text[MAX_STRING_CHARS];
    Com_sprintf(text, sizeof(text), "cp %d %s", cl.serverId, FS_ListReferencedPakPureChecksums());
    CL_QueueReliableCommand(text);
}

// ---------------------------------------------------------------- one message

void CL_ParseServerMessage(msg_t *msg) {
    if (cl_shownet->integer == 1)
        Com_ConsolePrint("%i ", msg->size);
    else if (cl_shownet->integer >= 2)
        Com_ConsolePrint("------------------\n");
    // The channel header was read as plain bytes; everything from here on is bit coded.
    MSG_SetBitMode(msg);
    int acknowledge = MSG_ReadLong(msg);
    // An acknowledge older than the ring can hold is replaced by the newest sequence, which
    // empties the ring. With 64 slots and sequence 100, any value below 36 is treated so.
    if (acknowledge < clconn.reliableSequence - MAX_RELIABLE_COMMANDS) acknowledge = clconn.reliableSequence;
    // A command not yet sent cannot be acknowledged: taking such a number would leave every
    // later command (the "disconnect" too) counted as delivered and never sent.
    if (acknowledge > clconn.reliableSequence)
        Com_DeveloperPrint("CL_ParseServerMessage: acknowledge %i beyond %i refused\n", acknowledge,
                           clconn.reliableSequence);
    else
        clconn.reliableAcknowledge = acknowledge;
    for (;;) {
        if (msg->readpos > msg->size)
            Com_RaiseError(ERROR_DROP, "CL_ParseServerMessage: read past end of server message");
        int op = MSG_ReadByte(msg);
        if (op == svc_EOF) {
            CL_ShowNet(msg, "END OF MESSAGE");
            break;
        }
        if (msg->readpos > msg->size)
            Com_RaiseError(ERROR_DROP, "CL_ParseServerMessage: read past end of server message");
        if (cl_shownet->integer >= 2) {
            if (op >= 0 && op < 8)
                CL_ShowNet(msg, svc_names[op]);
            else
                Com_ConsolePrint("%3i:BAD CMD %i\n", msg->readpos - 1, op);
        }
        switch (op) {
        case svc_nop: break;
        case svc_serverCommand: {
            int seq = MSG_ReadLong(msg);
            const char *text = MSG_ReadString(msg);
            // A command may be repeated in later messages, so one already taken is read past but
            // not stored again. The mask below picks the ring slot and needs MAX_RELIABLE_COMMANDS
            // to be a power of two.
            if (seq > clconn.serverCommandSequence) {
                clconn.serverCommandSequence = seq;
                K_strncpyz(clconn.serverCommands[seq & (MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
            }
            break;
        }
        case svc_gamestate: CL_ParseGamestate(msg); break;
        case svc_snapshot: CL_ReadSnapshot(msg); break;
        case svc_download: CL_ParseDownload(msg); break;
        default: Com_RaiseError(ERROR_DROP, "CL_ParseServerMessage: Illegible server message\n");
        }
    }
}
