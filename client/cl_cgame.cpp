// The client game module: start and stop, its system calls, snapshots and server
// commands as it reads them, and the clock it renders at.
//
// Module pointers may come from downloaded bytecode: every block a call reads or writes
// is checked to lie inside the module's image (VM_CheckedPointer), texts to end there.
#include "client/client_local.h"
#include "botlib/botlib.h"
#include "collision/collision.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "vm/vm.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// Runs a loadable module that draws the game view. It is created and initialised at level start,
// called once per drawn frame, offered console commands and shut down through the pointer below,
// which is null while no module is loaded. The module calls back through one dispatcher, which
// turns its integer words into checked pointers, texts and floats before any engine function sees
// them. CL_SetCGameTime has to run before a frame is drawn, since it moves the client from primed
// to active and sets the cl.serverTime that the draw call hands over.
vm_t *cl_cgameModule;

// Holds a configstring arriving in pieces. It is static because the pieces come as separate server
// commands, each read by its own call to CL_GetServerCommand.
static char cl_bigConfigString[BIG_INFO_STRING];

// ---------------------------------------------------------------- module start and stop

void CL_InitCGame(void) {
    // The state goes to CONN_LOADING before CGM_INIT and to CONN_PRIMED once it returns.
    // CL_SetCGameTime does nothing in the loading state, so no time is set for a module that is
    // still initialising.
    int start = Sys_ElapsedMsec();
    Console_Close();
    const char *mapname = Info_ValueForKey(CL_ConfigString(CONFIGSTRING_SERVERINFO), "mapname");
    Com_sprintf(cl.mapname, sizeof(cl.mapname), "maps/%s.bsp", mapname);
    // On a pure server the mode is 2 whatever vm_cgame says; the cvar counts only elsewhere.
    int mode = cl_pureServer ? 2 : Cvar_IntegerValue("vm_cgame");
    cl_cgameModule = VM_Create("cgame", CL_CgameSyscallDispatch, mode);
    if (!cl_cgameModule) Com_RaiseError(ERROR_DROP, "VM_Create on cgame failed");
    cls.state = CONN_LOADING;
    // The module starts reading after these two sequence numbers: the message and the server
    // command the client has already reached.
    VM_Call(cl_cgameModule, CGM_INIT, clconn.serverMessageSequence, clconn.lastExecutedServerCommand, clconn.clientNum);
    cls.state = CONN_PRIMED;
    Com_ConsolePrint("CL_InitCGame: %5.2f seconds\n", (Sys_ElapsedMsec() - start) / 1000.0);
    // Comes after CGM_INIT because the module registers its models, shaders and sounds through
    // system calls made during that call.
    if (cl_re.FinishRegistration) cl_re.FinishRegistration();
    if (!Sys_IsLowOnMemory()) Com_TouchMemory();
    Console_ClearNotify();
}

// Works with no module loaded too: the key catcher bit and the started flag are cleared first in
// either case. The pointer stays set during CGM_SHUTDOWN and is nulled after the destroy, so a
// second stop, a draw or a command offer finds null and returns.
void CL_StopCgameModule(void) {
    cls.keyCatchers &= ~KEYS_TO_CGAME;
    cls.cgameStarted = 0;
    if (!cl_cgameModule) return;
    vm_t *vm = cl_cgameModule;
    VM_Call(vm, CGM_SHUTDOWN);
    VM_Destroy(vm);
    cl_cgameModule = nullptr;
}

// The answer is the module's own, or 0 when there is no module to ask. The module fetches the
// command's words itself with system calls 7 to 9.
int CL_OfferCommandToCgame(void) {
    if (!cl_cgameModule) return 0;
    return VM_Call(cl_cgameModule, CGM_CONSOLE_COMMAND);
}

void CL_DrawCGameFrame(int stereoFrame) {
    if (!cl_cgameModule) return;
    VM_Call(cl_cgameModule, CGM_DRAW_ACTIVE_FRAME, cl.serverTime, stereoFrame, clconn.demoPlaying);
    // Resets the VM debug level after the draw, so a level raised earlier lasts no longer than
    // this frame.
    VM_SetDebugLevel(0);
}

void CL_SetKeyCatchers(int bits) { cls.keyCatchers = bits; }

void CL_LoadClipMap(const char *name) {
    // CM_LoadMap needs somewhere to store a checksum; the value is not used here.
    int checksum;
    CM_LoadMap(name, 1, &checksum);
}

// ---------------------------------------------------------------- what the module reads

int CL_GetSnapshot(int number, cgame_snapshot_t *out) {
    // Asking for a snapshot that has not arrived is an error in the module, while one that is too
    // old or invalid merely gives 0 and leaves the output untouched.
    if (number > cl.snap.messageNum)
        Com_RaiseError(ERROR_DROP, "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
    // Snapshots live in a ring, so an old number would land on a slot that a newer message has
    // reused. If PACKET_BACKUP were 32 and the newest message 100, then 69 could still be asked
    // for, but 68 gives 100 - 68 = 32 and is refused.
    if (cl.snap.messageNum - number >= PACKET_BACKUP) return 0;
    const client_snapshot_t *snap = &cl.snapshots[number & PACKET_MASK];
    if (!snap->valid) return 0;
    // Entities sit in a ring of their own, shared by all snapshots. A snapshot can still be in its
    // slot when its entities have been overwritten by later ones, so their age is tested
    // separately.
    if (cl.parseEntitiesNum - snap->parseEntitiesNum >= MAX_PARSE_ENTITIES) return 0;
    out->snapFlags = snap->snapFlags;
    out->serverCommandSequence = snap->serverCommandNum;
    out->ping = snap->ping;
    out->serverTime = snap->serverTime;
    memcpy(out->areamask, snap->areamask, sizeof(out->areamask));
    out->ps = snap->ps;
    int count = snap->numEntities;
    // The module's array has a fixed size. Entities beyond it are dropped from the end of the
    // list, and numEntities reports the shortened count.
    if (count > MAX_SNAPSHOT_ENTITIES) {
        Com_DeveloperPrint("CL_GetSnapshot: truncated %i entities to %i\n", count, MAX_SNAPSHOT_ENTITIES);
        count = MAX_SNAPSHOT_ENTITIES;
    }
    out->numEntities = count;
    // The mask is applied to each index, not just the first, because a snapshot's run of entities
    // may wrap round the end of the ring.
    for (int i = 0; i < count; i++)
        out->entities[i] = cl.parseEntities[(snap->parseEntitiesNum + i) & PARSE_ENTITIES_MASK];
    return 1;
}

int CL_GetUserCmd(int number, user_cmd_t *out) {
    if (number > cl.cmdNumber) Com_RaiseError(ERROR_DROP, "CL_GetUserCmd: %i >= %i", number, cl.cmdNumber);
    // Only the last CMD_BACKUP commands are kept. If that were 64 and cmdNumber 200, then 137 is
    // the oldest on offer and 136 returns 0.
    if (number <= cl.cmdNumber - CMD_BACKUP) return 0;
    *out = cl.cmds[number & CMD_MASK];
    return 1;
}

// Reads the index and text from the current command tokens, so the caller must have tokenized a
// "cs" command first. The strings are packed end to end in one buffer, so a changed length moves
// all that follow; the whole buffer is therefore rebuilt from a copy of the old state with one
// string replaced.
void CL_ApplyConfigstring(void) {
    int index = atoi(Cmd_ArgAt(1));
    if (index < 0 || index >= MAX_CONFIGSTRINGS) Com_RaiseError(ERROR_DROP, "configstring > MAX_CONFIGSTRINGS");
    const char *text = Cmd_JoinedArgsFrom(2);
    // An unchanged string ends here, which also skips applying the system info again.
    if (!strcmp(CL_ConfigString(index), text)) return;

    static game_state_t old;
    old = cl.gameState;
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    // Packing starts at 1 because offset 0 means an empty string. If the first string is "abc", it
    // gets offset 1 and, with its terminator, takes four bytes, so the next one starts at 5.
    cl.gameState.dataCount = 1;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        const char *s = i == index ? text : (old.stringOffsets[i] ? old.stringData + old.stringOffsets[i] : "");
        if (!s[0]) continue;
        int length = (int)strlen(s);
        if (cl.gameState.dataCount + length + 1 > MAX_GAMESTATE_CHARS) {
            cl.gameState = old;   // keep a consistent game state for the recovery
            Com_RaiseError(ERROR_DROP, "MAX_GAMESTATE_CHARS exceeded");
        }
        cl.gameState.stringOffsets[i] = cl.gameState.dataCount;
        memcpy(cl.gameState.stringData + cl.gameState.dataCount, s, length + 1);
        cl.gameState.dataCount += length + 1;
    }
    // Must wait until the rebuild is complete, so that the new system info is what gets read.
    if (index == CONFIGSTRING_SYSTEMINFO) CL_ApplySystemInfo();
}

// Returns 1 when the module should act on the command, whose words are then left tokenized for it
// to read, and 0 when there is nothing for it to do. Commands the engine must also know about are
// handled here first.
int CL_GetServerCommand(int number) {
    // The command ring has reused this slot. During demo playback the command is simply skipped;
    // in a live game losing a reliable command ends the session.
    if (clconn.serverCommandSequence - number >= MAX_RELIABLE_COMMANDS) {
        if (clconn.demoPlaying) return 0;
        Com_RaiseError(ERROR_DROP, "CL_GetServerCommand: a reliable command was cycled out");
    }
    if (number > clconn.serverCommandSequence)
        Com_RaiseError(ERROR_DROP, "CL_GetServerCommand: requested a command not received");
    clconn.lastExecutedServerCommand = number;
    const char *s = clconn.serverCommands[number & (MAX_RELIABLE_COMMANDS - 1)];
    Com_DeveloperPrint("serverCommand: %i : %s\n", number, s);

    // Goes round a second time only when the last piece of a long configstring has completed a
    // "cs" command, which is then handled like one that arrived whole.
    for (;;) {
        Cmd_Tokenize(s);
        const char *c = Cmd_ArgAt(0);
        if (!strcmp(c, "disconnect")) {
            if (Cmd_ArgCount() >= 2) Com_RaiseError(ERROR_SERVER_DISCONNECT, "Server Disconnected - %s", Cmd_ArgAt(1));
            Com_RaiseError(ERROR_SERVER_DISCONNECT, "Server disconnected\n");
        }
        // Long configstrings come as bcs0, any number of bcs1, then bcs2. The opening quote is
        // written here and closed by bcs2, so that spaces stay inside one argument: pieces ab, cd
        // and ef for index 5 become cs 5 "abcdef". Until then each piece returns 0 and the module
        // sees nothing.
        if (!strcmp(c, "bcs0")) {
            Com_sprintf(cl_bigConfigString, sizeof(cl_bigConfigString), "cs %s \"%s", Cmd_ArgAt(1), Cmd_ArgAt(2));
            return 0;
        }
        if (!strcmp(c, "bcs1")) {
            const char *piece = Cmd_ArgAt(2);
            if (strlen(cl_bigConfigString) + strlen(piece) >= BIG_INFO_STRING)
                Com_RaiseError(ERROR_DROP, "bcs exceeded BIG_INFO_STRING");
            strcat(cl_bigConfigString, piece);
            return 0;
        }
        if (!strcmp(c, "bcs2")) {
            const char *piece = Cmd_ArgAt(2);
            // The extra 1 is room for the closing quote; the terminator is covered by refusing
            // equality.
            if (strlen(cl_bigConfigString) + strlen(piece) + 1 >= BIG_INFO_STRING)
                Com_RaiseError(ERROR_DROP, "bcs exceeded BIG_INFO_STRING");
            strcat(cl_bigConfigString, piece);
            strcat(cl_bigConfigString, "\"");
            s = cl_bigConfigString;
            continue;
        }
        if (!strcmp(c, "cs")) {
            CL_ApplyConfigstring();
            // Tokenized again because the module reads the arguments after this returns, and
            // applying the string may have left other tokens behind.
            Cmd_Tokenize(s);
            return 1;
        }
        if (!strcmp(c, "map_restart")) {
            Console_ClearNotify();
            // Wipes the stored input so that CL_GetUserCmd gives out no movement from before the
            // restart. The command number itself keeps counting.
            memset(cl.cmds, 0, sizeof(cl.cmds));
            return 1;
        }
        if (!strcmp(c, "clientLevelShot")) {
            if (!Cvar_IntegerValue("sv_running")) return 0;
            Console_Close();
            // The waits put off the screenshot for a few frames, so the closing console is not in
            // the picture. It is taken only when this machine runs the server.
            Cbuf_AddText("wait ; wait ; wait ; wait ; screenshot levelshot\n");
            return 1;
        }
        return 1;
    }
}

// ---------------------------------------------------------------- the module's clock

static void CL_EnterActiveState(void) {
    // A snapshot with this bit set does not activate the client. The caller has already cleared
    // newSnapshots, so the state stays primed until another snapshot arrives.
    if (cl.snap.snapFlags & 2) return;
    cls.state = CONN_ACTIVE;
    // The delta turns local time into server time. With a snapshot at 60000 and a local clock of
    // 10000 it is 50000, so the first frame's time, before any nudge, lands on the snapshot.
    cl.serverTimeDelta = cl.snap.serverTime - cls.realTime;
    cl.oldServerTime = cl.snap.serverTime;
    clconn.timeDemoBaseTime = cl.snap.serverTime;
    char action[MAX_STRING_CHARS];
    Cvar_CopyStringValue("activeAction", action, sizeof(action));
    // Copied out before the cvar is emptied, so the action runs once and is not repeated at the
    // next activation.
    if (action[0]) {
        Cbuf_AddText(action);
        Cvar_ForceSet("activeAction", "");
    }
}

// Corrects the clock once per frame in which a snapshot arrived. The size of the error picks the
// method: jump, halve or drift. Demos keep the delta set at activation.
static void CL_TrackServerTimeDelta(void) {
    cl.newSnapshots = 0;
    if (clconn.demoPlaying) return;
    int newDelta = cl.snap.serverTime - cls.realTime;
    int difference = abs(newDelta - cl.serverTimeDelta);
    // Too far off to smooth over. A delta of 1000 against a new 1700 differs by 700 and is
    // replaced outright. oldServerTime is set as well, or the rule against running backwards would
    // hold time at its former value.
    if (difference > 500) {
        cl.serverTimeDelta = newDelta;
        cl.oldServerTime = cl.snap.serverTime;
        cl.serverTime = cl.snap.serverTime;
        if (cl_showTimeDelta->integer) Com_ConsolePrint("<RESET> ");
    } else if (difference > 100) {
        if (cl_showTimeDelta->integer) Com_ConsolePrint("<FAST> ");
        // Goes halfway to the new value: 1000 and 1200 give 1100.
        cl.serverTimeDelta = (cl.serverTimeDelta + newDelta) >> 1;
    } else {
        float timescale = Cvar_FloatValue("timescale");
        if (timescale == 0 || timescale == 1) {
            // Small errors are corrected by a millisecond or two per snapshot. The clock creeps
            // forward by 1 until a frame runs close to or past the newest snapshot, then drops
            // back by 2, so it settles just behind the data with about one snapshot in three
            // flagged. At other timescales this drift is left out.
            if (cl.extrapolatedSnapshot) {
                cl.extrapolatedSnapshot = 0;
                cl.serverTimeDelta -= 2;
            } else {
                cl.serverTimeDelta++;
            }
        }
    }
    if (cl_showTimeDelta->integer) Com_ConsolePrint("%i ", cl.serverTimeDelta);
}

// Does nothing before the primed state. A primed client becomes active on its first usable
// snapshot and goes straight on to set the time; an active one has its time advanced, its delta
// adjusted and, in a demo, further messages read.
void CL_SetCGameTime(void) {
    if (cls.state != CONN_ACTIVE) {
        if (cls.state != CONN_PRIMED) return;
        if (clconn.demoPlaying) {
            // The first demo frame after loading is passed over without reading a message.
            if (!clconn.firstDemoFrameSkipped) {
                clconn.firstDemoFrameSkipped = 1;
                return;
            }
            CL_ReadDemoMessage();
        }
        if (cl.newSnapshots) {
            cl.newSnapshots = 0;
            CL_EnterActiveState();
        }
        if (cls.state != CONN_ACTIVE) return;
    }
    if (!cl.snap.valid) Com_RaiseError(ERROR_DROP, "CL_SetCGameTime: !cl.snap.valid");
    // A paused local game leaves serverTime where it is. All three cvars must be set, so cl_paused
    // alone does not stop the clock while playing on a remote server.
    if (Cvar_IntegerValue("sv_paused") && Cvar_IntegerValue("cl_paused") && Cvar_IntegerValue("sv_running")) return;
    // Snapshot times may repeat from frame to frame but must not go down.
    if (cl.snap.serverTime < cl.oldFrameServerTime)
        Com_RaiseError(ERROR_DROP, "cl.snap.serverTime < cl.oldFrameServerTime");
    cl.oldFrameServerTime = cl.snap.serverTime;

    if (!clconn.demoPlaying || !cl_freezeDemo->integer) {
        int nudge = cl_timeNudge->integer;
        if (nudge < -30) nudge = -30;
        if (nudge > 30) nudge = 30;
        // A positive nudge renders further in the past, a negative one closer to the newest data.
        // Local time 5000, delta 200 and nudge 30 give 5170.
        cl.serverTime = cls.realTime + cl.serverTimeDelta - nudge;
        // Time handed to the module must not run backwards, even when the delta or the nudge has
        // just changed.
        if (cl.serverTime < cl.oldServerTime) cl.serverTime = cl.oldServerTime;
        cl.oldServerTime = cl.serverTime;
        // Tested without the nudge, so the player's setting does not affect the drift in
        // CL_TrackServerTimeDelta. The margin of 5 flags a frame shortly before data would run
        // out.
        if (cls.realTime + cl.serverTimeDelta >= cl.snap.serverTime - 5) cl.extrapolatedSnapshot = 1;
    }
    // Comes after the time is set, so a small correction shows from the next frame on; only the
    // large reset changes this frame's serverTime.
    if (cl.newSnapshots) CL_TrackServerTimeDelta();
    if (!clconn.demoPlaying) return;
    if (cl_timedemo->integer) {
        if (!clconn.timeDemoFrames) clconn.timeDemoStart = Sys_ElapsedMsec();   // the first frame, even at clock 0
        clconn.timeDemoFrames++;
        // Replaces the real clock with fixed steps of 50, so every run renders the same moments
        // however fast the machine is. With a base of 10000 the third frame is at 10150.
        cl.serverTime = clconn.timeDemoBaseTime + clconn.timeDemoFrames * 50;
    }
    // Reads until the newest snapshot lies beyond the render time, which may take several messages
    // or none. Reading can also take the client out of the active state, and then the loop must
    // stop.
    while (cl.serverTime >= cl.snap.serverTime) {
        CL_ReadDemoMessage();
        if (cls.state != CONN_ACTIVE) return;
    }
}

// ---------------------------------------------------------------- system calls

// A block the call reads or writes; address 0 is no pointer to the engine, so it is
// refused where the call needs bytes there (CL_OptionalBlock lets it through as null).
static void *CL_OptionalBlock(int32_t value, int64_t length) {
    // Tested before the cast below: a length of 4294967312 would otherwise be cut down to 16 and
    // pass.
    if (length < 0 || length > INT32_MAX) Com_RaiseError(ERROR_DROP, "VM: bad memory block %#x", (unsigned)value);
    return VM_CheckedPointer(value, (int32_t)length);
}
static void *CL_Block(int32_t value, int64_t length) {
    void *p = CL_OptionalBlock(value, length);
    // A null address with length 0 is allowed, so a module may pass an empty array as null.
    if (!p && length > 0) Com_RaiseError(ERROR_DROP, "VM: null pointer");
    return p;
}
// count records of size bytes, counted without wrapping.
static void *CL_Array(int32_t value, int32_t count, int64_t size) {
    if (count < 0) Com_RaiseError(ERROR_DROP, "VM: bad memory block %#x", (unsigned)value);
    // The size is 64 bits wide and so is the product: 357913942 records of 12 bytes come to
    // 4294967304 and are refused, where 32 bits would wrap to 8.
    return CL_Block(value, count * size);
}

// A text from the module; a bytecode module's text must end inside its image.
static const char *CL_Text(int32_t value) {
    vm_t *vm = VM_CurrentModule();
    // No entry point means bytecode. The address is masked into the image as the offset, so with a
    // mask of 0xFFFF the value 0x12345 reads from 0x2345, and the scan for the terminator stops at
    // the image's last byte.
    if (vm && !vm->entryPoint) {
        uint32_t offset = (uint32_t)value & (uint32_t)vm->dataMask;
        uint32_t size = (uint32_t)vm->dataMask + 1;
        const char *s = (const char *)vm->dataBase;
        for (uint32_t i = offset; i < size; i++)
            if (!s[i]) return s + offset;
        Com_RaiseError(ERROR_DROP, "VM: unterminated text");
    }
    const char *s = (const char *)VM_PointerFromArg(value);
    if (!s) Com_RaiseError(ERROR_DROP, "VM: null text");
    return s;
}

static float *CL_Vec(int32_t value) { return (float *)CL_Block(value, 12); }
static float *CL_OptionalVec(int32_t value) { return (float *)CL_OptionalBlock(value, 12); }
// Floats travel as their bit pattern in an integer word: 0x3F800000 is 1.0. Converting the
// integer's value instead would give a wholly different number. CL_FloatResult does the reverse
// for results.
static float CL_Float(int32_t word) { return Com_BitsFloat(word); }
static int32_t CL_FloatResult(double value) { return Com_FloatBits((float)value); }

// Serves all four trace calls. A missing mins or maxs counts as zero, so leaving out both traces a
// point. Words 8 and 9, the origin and angles of an oriented model, are read only when oriented is
// set, as the other calls do not pass them.
static int32_t CL_Trace(int32_t *args, int oriented, int capsule) {
    trace_result_t *results = (trace_result_t *)CL_Block(args[1], sizeof(trace_result_t));
    const float *start = CL_Vec(args[2]);
    const float *end = CL_Vec(args[3]);
    const float *mins = CL_OptionalVec(args[4]);
    const float *maxs = CL_OptionalVec(args[5]);
    static const vec3_t zero = {0, 0, 0};
    if (!mins) mins = zero;
    if (!maxs) maxs = zero;
    if (oriented)
        CM_TraceOrientedBox(results, start, end, mins, maxs, args[6], args[7], CL_Vec(args[8]), CL_Vec(args[9]),
                            capsule);
    else
        CM_TraceBox(results, start, end, mins, maxs, args[6], args[7], capsule);
    return 0;
}

static void CL_RequireRenderer(void) {
    // The Shutdown entry stands for the whole table: if it is null, no renderer is loaded and none
    // of the other entries may be called.
    if (!cl_re.Shutdown) Com_RaiseError(ERROR_DROP, "CL_CgameSystemCalls: no renderer");
}

const bot_export_table_t *CL_BotLibrary(void) {
    return (const bot_export_table_t *)com_layers.server.SV_BotLibraryExports();
}

// Takes the call number separately and ignores args[0]; the dispatcher passes args[0] - 64, so
// system call 66 arrives as 2. With no bot library every call answers 0.
int32_t CL_PrecompilerCall(int call, const int32_t *args) {
    const bot_export_table_t *bot = CL_BotLibrary();
    if (!bot) return 0;
    switch (call) {
    case PRECOMP_ADD_GLOBAL_DEFINE: return bot->Precomp_AddGlobalDefine(CL_Text(args[1]));
    case PRECOMP_LOAD_SOURCE: {
        // A name that is no game path cannot be loaded; one longer than the library's
        // formatting buffer would end the program there.
        const char *name = CL_Text(args[1]);
        if (strlen(name) >= MAX_KPATH) return 0;
        return bot->Precomp_LoadSourceHandle(name);
    }
    case PRECOMP_FREE_SOURCE: return bot->Precomp_FreeSourceHandle(args[1]);
    case PRECOMP_READ_TOKEN:
        return bot->Precomp_ReadTokenHandle(args[1], (precomp_token_t *)CL_Block(args[2], sizeof(precomp_token_t)));
    case PRECOMP_SOURCE_FILE_AND_LINE: {
        // The library is given no buffer size, so the block is checked for the longest name plus
        // one more character before the call.
        char *file = (char *)CL_Block(args[2], PRECOMP_SOURCE_NAME_CHARS + 1);
        return bot->Precomp_SourceFileAndLine(args[1], file, (int *)CL_Block(args[3], sizeof(int)));
    }
    default: return 0;
    }
}

// Word 0 is the call number and the arguments start at word 1. The numbers are fixed in compiled
// modules, so changing one breaks them; unassigned ones such as 21 end in the error at the bottom.
// Calls with nothing to report return 0.
int32_t CL_CgameSyscallDispatch(int32_t *args) {
    switch (args[0]) {
    // The text is an argument and not the format, so a percent sign in it is printed as it stands.
    case 0: Com_ConsolePrint("%s", CL_Text(args[1])); return 0;
    // Relies on Com_RaiseError not returning; otherwise control would run on into the next case.
    case 1: Com_RaiseError(ERROR_DROP, "%s", CL_Text(args[1]));
    case 2: return Sys_ElapsedMsec();
    case 3:
        Cvar_BindModuleVariable((module_cvar_t *)CL_OptionalBlock(args[1], sizeof(module_cvar_t)), CL_Text(args[2]),
                                CL_Text(args[3]), args[4]);
        return 0;
    case 4: Cvar_Update((module_cvar_t *)CL_Block(args[1], sizeof(module_cvar_t))); return 0;
    case 5: Cvar_ForceSet(CL_Text(args[1]), CL_Text(args[2])); return 0;
    case 6: {
        const char *name = CL_Text(args[1]);
        if (args[3] < 1) return 0;   // no room even for the terminator
        Cvar_CopyStringValue(name, (char *)CL_Block(args[2], args[3]), args[3]);
        return 0;
    }
    case 7: return Cmd_ArgCount();
    case 8:
        if (args[3] < 1) return 0;
        Cmd_CopyArg(args[1], (char *)CL_Block(args[2], args[3]), args[3]);
        return 0;
    case 9:
        if (args[2] < 1) return 0;
        Cmd_CopyJoinedArgs((char *)CL_Block(args[1], args[2]), args[2]);
        return 0;
    case 10: return FSH_FOpenFile(CL_Text(args[1]), (file_handle_t *)CL_OptionalBlock(args[2], 4), args[3]);
    case 11: FS_ModuleRead(CL_Block(args[1], args[2]), args[2], args[3]); return 0;
    case 12: FS_Write(CL_Block(args[1], args[2]), args[2], args[3]); return 0;
    case 13: FS_CloseFile(args[1]); return 0;
    case 14: Cbuf_AddText(CL_Text(args[1])); return 0;
    // Registered without an engine function; the module answers the command through
    // CL_OfferCommandToCgame.
    case 15: Cmd_AddCommand(CL_Text(args[1]), nullptr); return 0;
    case 16: CL_QueueReliableCommand(CL_Text(args[1])); return 0;
    case 17: SCR_UpdateScreen(); return 0;
    case 18: CL_LoadClipMap(CL_Text(args[1])); return 0;
    case 19: return CM_InlineModelCount();
    case 20: return CM_InlineModel(args[1]);
    case 22: return CM_MakeTempBoxModel(CL_Vec(args[1]), CL_Vec(args[2]), 0);
    case 23: return CM_ContentsAtPoint(CL_Vec(args[1]), args[2]);
    case 24: return CM_ContentsAtOrientedPoint(CL_Vec(args[1]), args[2], CL_Vec(args[3]), CL_Vec(args[4]));
    case 25: return CL_Trace(args, 0, 0);
    case 26: return CL_Trace(args, 1, 0);
    case 27: {
        CL_RequireRenderer();
        // Each count that sizes a block here is the same word handed to the renderer below, so the
        // two must be kept in step.
        const vec3_t *points = (const vec3_t *)CL_Array(args[2], args[1], sizeof(vec3_t));
        const float *projection = CL_Vec(args[3]);
        vec3_t *pointBuffer = (vec3_t *)CL_Array(args[5], args[4], sizeof(vec3_t));
        mark_fragment_t *fragments = (mark_fragment_t *)CL_Array(args[7], args[6], sizeof(mark_fragment_t));
        return cl_re.MarkFragments(args[1], points, projection, args[4], pointBuffer, args[6], fragments);
    }
    case 28: S_StartSound(CL_OptionalVec(args[1]), args[2], args[3], args[4]); return 0;
    case 29: S_StartLocalSound(args[1], args[2]); return 0;
    case 30: S_ResetLoopingSounds(args[1]); return 0;
    case 31: S_AddLoopingSound(args[1], CL_Vec(args[2]), CL_Vec(args[3]), args[4]); return 0;
    case 32: S_UpdateEntityPosition(args[1], CL_Vec(args[2])); return 0;
    // The axis is three vectors of 12 bytes each, hence 36.
    case 33: S_SetListener(args[1], CL_Vec(args[2]), (const float(*)[3])CL_Block(args[3], 36), args[4]); return 0;
    case 34: return S_RegisterSample(CL_Text(args[1]));
    case 35: S_StartBackgroundTrack(CL_Text(args[1]), CL_Text(args[2])); return 0;
    case 36:
        CL_RequireRenderer();
        cl_re.LoadWorldMap(CL_Text(args[1]));
        return 0;
    case 37: CL_RequireRenderer(); return cl_re.RegisterModel(CL_Text(args[1]));
    case 38: CL_RequireRenderer(); return cl_re.RegisterSkin(CL_Text(args[1]));
    case 39: CL_RequireRenderer(); return cl_re.RegisterShader(CL_Text(args[1]));
    case 40:
        CL_RequireRenderer();
        cl_re.ResetScene();
        return 0;
    case 41:
        CL_RequireRenderer();
        cl_re.AddRefEntityToScene((const scene_entity_t *)CL_Block(args[1], sizeof(scene_entity_t)));
        return 0;
    case 42:
    case 87: {
        CL_RequireRenderer();
        // Call 42 adds one polygon, call 87 as many as word 4 says. Word 2 is the vertices per
        // polygon, so 3 polygons of 4 need a block of 12 vertices.
        int polys = args[0] == 42 ? 1 : args[4];
        // Needs its own test: with 0 vertices the block length would be 0 and a negative polygon
        // count would get through.
        if (polys < 0) Com_RaiseError(ERROR_DROP, "VM: bad memory block %#x", (unsigned)args[3]);
        const poly_vertex_t *vertices = (const poly_vertex_t *)CL_Array(args[3], args[2],
                                                                        (int64_t)polys * sizeof(poly_vertex_t));
        cl_re.AddPolyToScene(args[1], args[2], vertices, polys);
        return 0;
    }
    case 43:
    case 85:
        CL_RequireRenderer();
        (args[0] == 43 ? cl_re.AddDynamicLight : cl_re.AddAdditiveDynamicLight)(
            CL_Vec(args[1]), CL_Float(args[2]), CL_Float(args[3]), CL_Float(args[4]), CL_Float(args[5]));
        return 0;
    case 44:
        CL_RequireRenderer();
        cl_re.RenderScene((const scene_view_t *)CL_Block(args[1], sizeof(scene_view_t)));
        return 0;
    case 45:
        CL_RequireRenderer();
        cl_re.SetDrawColor((const float *)CL_OptionalBlock(args[1], 16));
        return 0;
    case 46:
        CL_RequireRenderer();
        cl_re.DrawStretchPic(CL_Float(args[1]), CL_Float(args[2]), CL_Float(args[3]), CL_Float(args[4]),
                             CL_Float(args[5]), CL_Float(args[6]), CL_Float(args[7]), CL_Float(args[8]), args[9]);
        return 0;
    case 47:
        CL_RequireRenderer();
        cl_re.ModelBounds(args[1], CL_Vec(args[2]), CL_Vec(args[3]));
        return 0;
    case 48:
        CL_RequireRenderer();
        return cl_re.LerpTag((tag_orientation_t *)CL_Block(args[1], sizeof(tag_orientation_t)), args[2], args[3],
                             args[4], CL_Float(args[5]), CL_Text(args[6]));
    case 49: memcpy(CL_Block(args[1], sizeof(gl_config_t)), &cls.glconfig, sizeof(gl_config_t)); return 0;
    // Offsets count from the start of the string data, so they stay valid in the module's copy.
    // The copy does not follow later changes; the module must ask again after a "cs" command.
    case 50: memcpy(CL_Block(args[1], sizeof(game_state_t)), &cl.gameState, sizeof(game_state_t)); return 0;
    case 51: {
        int32_t *number = (int32_t *)CL_Block(args[1], 4);
        int32_t *time = (int32_t *)CL_Block(args[2], 4);
        *number = cl.snap.messageNum;
        *time = cl.snap.serverTime;
        return 0;
    }
    case 52: return CL_GetSnapshot(args[1], (cgame_snapshot_t *)CL_Block(args[2], sizeof(cgame_snapshot_t)));
    case 53: return CL_GetServerCommand(args[1]);
    case 54: return cl.cmdNumber;
    case 55: return CL_GetUserCmd(args[1], (user_cmd_t *)CL_Block(args[2], sizeof(user_cmd_t)));
    case 56:
        cl.cgameUserCmdValue = args[1];
        cl.cgameSensitivity = CL_Float(args[2]);
        return 0;
    case 57: CL_RequireRenderer(); return cl_re.RegisterShaderNoMipmaps(CL_Text(args[1]));
    case 58: return Hunk_FreeSpace();
    case 59:
        CL_RequireRenderer();
        cl_re.RegisterFont(CL_Text(args[1]), args[2], (font_info_t *)CL_Block(args[3], sizeof(font_info_t)));
        return 0;
    case 60: return Keys_IsDown(args[1]);
    case 61: return cls.keyCatchers;
    case 62: CL_SetKeyCatchers(args[1]); return 0;
    case 63: return Keys_FindKeyForBinding(CL_Text(args[1]));
    case 64:
    case 65:
    case 66:
    case 67:
    case 68: return CL_PrecompilerCall(args[0] - 64, args);
    case 69: S_StopMusic(); return 0;
    // Room for the nine integers of a broken-down time; address 0 is passed on as null.
    case 70: return Com_WallClock((int *)CL_OptionalBlock(args[1], 9 * sizeof(int)));
    case 71: Sys_RoundVector(CL_Vec(args[1])); return 0;
    case 72: Cmd_DeleteCommand(CL_Text(args[1])); return 0;
    case 73:
        CL_RequireRenderer();
        return cl_re.LightForPoint(CL_Vec(args[1]), CL_Vec(args[2]), CL_Vec(args[3]), CL_Vec(args[4]));
    case 74: return SCR_PlayCinematic(CL_Text(args[1]), args[2], args[3], args[4], args[5], args[6]);
    case 75: return CIN_Stop(args[1]);
    case 76: return CIN_Run(args[1]);
    case 77: CIN_Draw(args[1]); return 0;
    case 78: CIN_SetScreenRect(args[1], args[2], args[3], args[4], args[5]); return 0;
    case 79:
        CL_RequireRenderer();
        cl_re.RemapShader(CL_Text(args[1]), CL_Text(args[2]), CL_Text(args[3]));
        return 0;
    case 80: S_AddRealLoopingSound(args[1], CL_Vec(args[2]), CL_Vec(args[3]), args[4]); return 0;
    case 81: S_StopEntityLoop(args[1]); return 0;
    case 82: return CM_MakeTempBoxModel(CL_Vec(args[1]), CL_Vec(args[2]), 1);
    case 83: return CL_Trace(args, 0, 1);
    case 84: return CL_Trace(args, 1, 1);
    case 86:
        CL_RequireRenderer();
        if (args[2] < 1) return 0;
        return cl_re.GetEntityToken((char *)CL_Block(args[1], args[2]), args[2]);
    case 88: CL_RequireRenderer(); return cl_re.InPVS(CL_Vec(args[1]), CL_Vec(args[2]));
    case 89: return FS_Seek(args[1], args[2], args[3]);
    case 100:
        if (args[3] < 0) Com_RaiseError(ERROR_DROP, "CGTRAP_MEMSET: bad count %i", args[3]);
        if (args[3]) Com_FillBytes(CL_Block(args[1], args[3]), args[2], args[3]);
        return 0;
    case 101:
        if (args[3] < 0) Com_RaiseError(ERROR_DROP, "CGTRAP_MEMCPY: bad count %i", args[3]);
        // The two blocks may overlap, which memmove handles and memcpy does not.
        if (args[3]) memmove(CL_Block(args[1], args[3]), CL_Block(args[2], args[3]), args[3]);
        return 0;
    case 102: {
        int count = args[3];
        if (count < 0) Com_RaiseError(ERROR_DROP, "CGTRAP_STRNCPY: bad count %i", count);
        char *dest = (char *)CL_Block(args[1], count);
        const char *src = CL_Text(args[2]);
        int i = 0;
        // Works like strncpy: "ab" with a count of 5 is padded with three zeros, while "abcdef"
        // with a count of 3 leaves "abc" and no terminator.
        for (; i < count && src[i]; i++) dest[i] = src[i];
        for (; i < count; i++) dest[i] = 0;
        // Gives back the module's own address for the destination, since an engine pointer would
        // mean nothing to bytecode.
        return args[1];
    }
    // The maths calls compute in double and round once to float on the way out.
    case 103: return CL_FloatResult(sin((double)CL_Float(args[1])));
    case 104: return CL_FloatResult(cos((double)CL_Float(args[1])));
    case 105: return CL_FloatResult(atan2((double)CL_Float(args[1]), (double)CL_Float(args[2])));
    case 106: return CL_FloatResult(sqrt((double)CL_Float(args[1])));
    case 107: return CL_FloatResult(floor((double)CL_Float(args[1])));
    case 108: return CL_FloatResult(ceil((double)CL_Float(args[1])));
    case 111: return Com_FloatBits(Com_ClampedArcCos(CL_Float(args[1])));
    default: Com_RaiseError(ERROR_DROP, "Bad cgame system trap: %i", args[0]);
    }
}
