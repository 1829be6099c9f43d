// The server game module interface: the system-call dispatcher and the helpers that
// read the module's entity and client arrays in place.
//
// A bytecode module's addresses are masked into its image by the module host; the
// dispatcher also checks that each block it hands to a service (a buffer and its
// length, a 56-byte trace, a registered array) ends inside that image, so a module
// cannot make the engine write past it. Native modules are trusted.
#include "server/server_local.h"

#include "filesystem/filesystem.h"
#include "platform/platform.h"

#include <math.h>
#include <string.h>

// ---------------------------------------------------------------- checked arguments

static int SV_CurrentIsBytecode(void) {
    vm_t *vm = VM_CurrentModule();
    return vm && !vm->entryPoint;
}

// A block of length bytes at a module address; null stays null.
void *SV_Block(int32_t address, int64_t length, const char *call) {
    if (!address) return nullptr;
    if (length < 0 || length > INT32_MAX || !VM_BlockInImage(address, (int32_t)length))
        Com_RaiseError(ERROR_DROP, "%s: bad memory block %#x (%lld bytes)", call, (unsigned)address, (long long)length);
    return VM_PointerFromArg(address);
}

// A block that must be there.
void *SV_NeededBlock(int32_t address, int64_t length, const char *call) {
    if (!address) Com_RaiseError(ERROR_DROP, "%s: null pointer", call);
    return SV_Block(address, length, call);
}

// A terminated text; for bytecode its terminator must lie in the image.
const char *SV_Text(int32_t address, const char *call) {
    if (!address) return nullptr;
    vm_t *vm = VM_CurrentModule();
    if (vm && !vm->entryPoint) {
        uint32_t offset = (uint32_t)address & (uint32_t)vm->dataMask;
        uint32_t size = (uint32_t)vm->dataMask + 1;
        if (!memchr(vm->dataBase + offset, 0, size - offset)) Com_RaiseError(ERROR_DROP, "%s: unterminated text", call);
    }
    return (const char *)VM_PointerFromArg(address);
}

const char *SV_NeededText(int32_t address, const char *call) {
    const char *t = SV_Text(address, call);
    return t ? t : "";
}

float *SV_Vector(int32_t address, const char *call) { return (float *)SV_Block(address, 12, call); }
float *SV_NeededVector(int32_t address, const char *call) { return (float *)SV_NeededBlock(address, 12, call); }

static shared_entity_t *SV_EntityArg(int32_t address, const char *call) {
    return (shared_entity_t *)SV_NeededBlock(address, sizeof(shared_entity_t), call);
}

float SV_ArgFloat(int32_t word) {
    float f;
    memcpy(&f, &word, 4);
    return f;
}

int32_t SV_FloatBits(float value) {
    int32_t w;
    memcpy(&w, &value, 4);
    return w;
}

static int32_t SV_FloatResult(double value) { return SV_FloatBits((float)value); }

void SV_ModuleTextAt(int32_t address, char *out, int size) {
    out[0] = 0;
    vm_t *vm = sv_gameModule;
    if (!vm || !address || size < 1) return;
    if (vm->entryPoint) {
        K_strncpyz(out, (const char *)(intptr_t)address, size);
        return;
    }
    uint32_t offset = (uint32_t)address & (uint32_t)vm->dataMask;
    uint32_t left = (uint32_t)vm->dataMask + 1 - offset;
    int n = 0;
    while (n < size - 1 && (uint32_t)n < left && vm->dataBase[offset + n]) {
        out[n] = (char)vm->dataBase[offset + n];
        n++;
    }
    out[n] = 0;
}

int SV_CheckedEntityNumber(int number, const char *call) {
    if (number < 0 || number >= sv.numEntities) Com_RaiseError(ERROR_DROP, "%s: bad entity number %i", call, number);
    return number;
}

static int SV_CheckedClientNumber(int number, const char *call) {
    if (!sv_maxclients || number < 0 || number >= svs.clientCount || !svs.clients)
        Com_RaiseError(ERROR_DROP, "%s: bad client number %i", call, number);
    return number;
}

// ---------------------------------------------------------------- arrays

shared_entity_t *SV_GameEntityAt(int number) {
    if (number < 0 || number >= MAX_GENTITIES || !sv.gentities)
        Com_RaiseError(ERROR_DROP, "SV_GameEntityAt: bad entity number %i", number);
    // A bytecode module's array is only known to lie in its image up to the count.
    if (sv_gameModule && !sv_gameModule->entryPoint && number >= sv.numEntities)
        Com_RaiseError(ERROR_DROP, "SV_GameEntityAt: entity %i beyond the registered %i", number, sv.numEntities);
    return (shared_entity_t *)(sv.gentities + number * sv.gentitySize);
}

player_state_t *SV_GameClientAt(int number) {
    if (number < 0 || number >= MAX_CLIENTS || !sv.gameClients ||
        (sv_gameModule && !sv_gameModule->entryPoint && number >= svs.clientCount))
        Com_RaiseError(ERROR_DROP, "SV_GameClientAt: bad client number %i", number);
    return (player_state_t *)(sv.gameClients + number * sv.gameClientSize);
}

sv_entity_t *SV_SvEntityForGentity(const shared_entity_t *ent) {
    if (!ent || ent->s.number < 0 || ent->s.number >= MAX_GENTITIES)
        Com_RaiseError(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
    return &sv.svEntities[ent->s.number];
}

shared_entity_t *SV_GameEntityForSvEntity(const sv_entity_t *svEnt) {
    return SV_GameEntityAt((int)(svEnt - sv.svEntities));
}

void SV_RegisterGameArrays(void *entities, int count, int entitySize, void *clients, int clientSize) {
    sv.gentities = (byte *)entities;
    sv.numEntities = count;
    sv.gentitySize = entitySize;
    sv.gameClients = (byte *)clients;
    sv.gameClientSize = clientSize;
}

// The arrays a module announces: large enough for the shared layout, within the limits,
// and (bytecode) inside its image.
static void SV_LocateGameData(int32_t *args) {
    int count = args[2], size = args[3], clientSize = args[5];
    if (count < 0 || count > MAX_GENTITIES) Com_RaiseError(ERROR_DROP, "SV_LocateGameData: bad entity count %i", count);
    if (size < (int)sizeof(shared_entity_t))
        Com_RaiseError(ERROR_DROP, "SV_LocateGameData: entity size %i below %i", size, (int)sizeof(shared_entity_t));
    if (clientSize < (int)sizeof(player_state_t))
        Com_RaiseError(ERROR_DROP, "SV_LocateGameData: client size %i below %i", clientSize,
                       (int)sizeof(player_state_t));
    // Bytecode only: the blocks must lie in the image (lookups past the count are refused
    // by SV_GameEntityAt, and the client records cover every slot).
    int64_t entityBytes = (int64_t)count * size;
    int64_t clientBytes = (int64_t)(sv_maxclients ? svs.clientCount : MAX_CLIENTS) * clientSize;
    void *entities = SV_NeededBlock(args[1], entityBytes, "SV_LocateGameData");
    void *clients = SV_NeededBlock(args[4], clientBytes, "SV_LocateGameData");
    SV_RegisterGameArrays(entities, count, size, clients, clientSize);
}

// ---------------------------------------------------------------- game-side services

void SV_GameQueueServerCommand(int clientNum, const char *text) {
    if (clientNum == -1) {
        SV_PostServerCommand(nullptr, "%s", text);
        return;
    }
    if (!svs.clients || clientNum < 0 || clientNum >= svs.clientCount) return;
    SV_PostServerCommand(&svs.clients[clientNum], "%s", text);
}

void SV_GameKickClient(int clientNum, const char *reason) {
    if (!svs.clients || clientNum < 0 || clientNum >= svs.clientCount) return;
    SV_DropClientWithReason(&svs.clients[clientNum], reason ? reason : "");
}

void SV_GetUsercmd(int clientNum, user_cmd_t *out) {
    if (!svs.clients || clientNum < 0 || clientNum >= svs.clientCount)
        Com_RaiseError(ERROR_DROP, "SV_GetUsercmd: bad clientNum:%i", clientNum);
    *out = svs.clients[clientNum].lastCmd;
}

static int SV_NextEntityToken(char *buffer, int size) {
    if (sv_entityTokenMode == 1) {
        sv.entityTokenSaved = sv.entityTokenCursor;
        sv_entityTokenMode = 0;
    } else if (sv_entityTokenMode == 2) {
        sv.entityTokenCursor = sv.entityTokenSaved;
        sv_entityTokenMode = 0;
    }
    const char *token = "";
    if (sv.entityTokenCursor) token = Com_ParseNext(&sv.entityTokenCursor);
    if (buffer && size > 0) K_strncpyz(buffer, token, size);
    return sv.entityTokenCursor || token[0];
}

// ---------------------------------------------------------------- dispatch

static int32_t SV_TraceCall(int32_t *args, int capsule, const char *call) {
    trace_result_t *out = (trace_result_t *)SV_NeededBlock(args[1], sizeof(trace_result_t), call);
    const float *start = SV_NeededVector(args[2], call);
    const float *mins = SV_Vector(args[3], call);
    const float *maxs = SV_Vector(args[4], call);
    const float *end = SV_NeededVector(args[5], call);
    int pass = args[6];
    if (pass != ENTITYNUM_NONE) SV_CheckedEntityNumber(pass, call);
    trace_result_t tr;
    SV_TraceMove(&tr, start, mins, maxs, end, pass, args[7], capsule);
    *out = tr;
    return 0;
}

static int32_t SV_ContactCall(int32_t *args, int capsule, const char *call) {
    const float *mins = SV_NeededVector(args[1], call);
    const float *maxs = SV_NeededVector(args[2], call);
    shared_entity_t *ent = SV_EntityArg(args[3], call);
    return SV_EntityTouchesBox(mins, maxs, ent, capsule);
}

int32_t SV_GameSyscallDispatch(int32_t *args) {
    int32_t n = args[0];
    switch (n) {
    case 0: Com_ConsolePrint("%s", SV_NeededText(args[1], "GTRAP_PRINT")); return 0;
    case 1: Com_RaiseError(ERROR_DROP, "%s", SV_NeededText(args[1], "GTRAP_ERROR"));
    case 2: return Sys_ElapsedMsec();
    case 3: {
        module_cvar_t *copy = (module_cvar_t *)SV_Block(args[1], sizeof(module_cvar_t), "GTRAP_CVAR_REGISTER");
        const char *name = SV_NeededText(args[2], "GTRAP_CVAR_REGISTER");
        int flags = args[4];
        // The game type is the server's: a module asking for the userinfo flag would put it
        // into a local player's userinfo, since registration adds flags to those it has.
        if (!K_stricmp(name, "g_gametype")) flags &= ~CVAR_USERINFO;
        Cvar_BindModuleVariable(copy, name, SV_NeededText(args[3], "GTRAP_CVAR_REGISTER"), flags);
        return 0;
    }
    case 4: Cvar_Update((module_cvar_t *)SV_NeededBlock(args[1], sizeof(module_cvar_t), "GTRAP_CVAR_UPDATE")); return 0;
    case 5: Cvar_ForceSet(SV_NeededText(args[1], "GTRAP_CVAR_SET"), SV_NeededText(args[2], "GTRAP_CVAR_SET")); return 0;
    case 6: return Cvar_IntegerValue(SV_NeededText(args[1], "GTRAP_CVAR_INTEGER_VALUE"));
    case 7: {
        const char *name = SV_NeededText(args[1], "GTRAP_CVAR_STRING_BUFFER");
        if (args[3] < 1) return 0;
        char *buffer = (char *)SV_NeededBlock(args[2], args[3], "GTRAP_CVAR_STRING_BUFFER");
        Cvar_CopyStringValue(name, buffer, args[3]);
        return 0;
    }
    case 8: return Cmd_ArgCount();
    case 9: {
        if (args[3] < 1) return 0;
        char *buffer = (char *)SV_NeededBlock(args[2], args[3], "GTRAP_ARGV");
        Cmd_CopyArg(args[1], buffer, args[3]);
        return 0;
    }
    case 10: {
        const char *path = SV_NeededText(args[1], "GTRAP_FS_FOPEN_FILE");
        file_handle_t *handle = (file_handle_t *)SV_Block(args[2], sizeof(file_handle_t), "GTRAP_FS_FOPEN_FILE");
        return FSH_FOpenFile(path, handle, args[3]);
    }
    case 11:
        if (args[2] < 0) Com_RaiseError(ERROR_DROP, "GTRAP_FS_READ: bad length %i", args[2]);
        FS_ModuleRead(SV_NeededBlock(args[1], args[2], "GTRAP_FS_READ"), args[2], args[3]);
        return 0;
    case 12:
        if (args[2] < 0) Com_RaiseError(ERROR_DROP, "GTRAP_FS_WRITE: bad length %i", args[2]);
        FS_Write(SV_NeededBlock(args[1], args[2], "GTRAP_FS_WRITE"), args[2], args[3]);
        return 0;
    case 13: FS_CloseFile(args[1]); return 0;
    case 14: Cbuf_ExecuteText(args[1], SV_NeededText(args[2], "GTRAP_SEND_CONSOLE_COMMAND")); return 0;
    case 15: SV_LocateGameData(args); return 0;
    case 16: SV_GameKickClient(args[1], SV_NeededText(args[2], "GTRAP_DROP_CLIENT")); return 0;
    case 17: SV_GameQueueServerCommand(args[1], SV_NeededText(args[2], "GTRAP_SEND_SERVER_COMMAND")); return 0;
    case 18: SV_SetConfigstring(args[1], SV_Text(args[2], "GTRAP_SET_CONFIGSTRING")); return 0;
    case 19:
        SV_GetConfigstring(
            args[1], (char *)SV_NeededBlock(args[2], args[3] < 1 ? 0 : args[3], "GTRAP_GET_CONFIGSTRING"), args[3]);
        return 0;
    case 20:
        SV_GetUserinfo(args[1], (char *)SV_NeededBlock(args[2], args[3] < 1 ? 0 : args[3], "GTRAP_GET_USERINFO"),
                       args[3]);
        return 0;
    case 21: SV_SetUserinfo(args[1], SV_Text(args[2], "GTRAP_SET_USERINFO")); return 0;
    case 22:
        SV_GetServerinfo((char *)SV_NeededBlock(args[1], args[2] < 1 ? 0 : args[2], "GTRAP_GET_SERVERINFO"), args[2]);
        return 0;
    case 23:
        SV_SetBrushModel(SV_EntityArg(args[1], "GTRAP_SET_BRUSH_MODEL"), SV_Text(args[2], "GTRAP_SET_BRUSH_MODEL"));
        return 0;
    case 24: return SV_TraceCall(args, 0, "GTRAP_TRACE");
    case 25: {
        const float *p = SV_NeededVector(args[1], "GTRAP_POINT_CONTENTS");
        int pass = args[2];
        if (pass != ENTITYNUM_NONE && pass != -1) SV_CheckedEntityNumber(pass, "GTRAP_POINT_CONTENTS");
        return SV_ContentsAtPoint(p, pass);
    }
    case 26: return SV_PointsInPVS(SV_NeededVector(args[1], "GTRAP_IN_PVS"), SV_NeededVector(args[2], "GTRAP_IN_PVS"));
    case 27:
        return SV_PointsInPVSIgnoringPortals(SV_NeededVector(args[1], "GTRAP_IN_PVS_IGNORE_PORTALS"),
                                             SV_NeededVector(args[2], "GTRAP_IN_PVS_IGNORE_PORTALS"));
    case 28: SV_SetEntityAreaPortalState(SV_EntityArg(args[1], "GTRAP_ADJUST_AREA_PORTAL_STATE"), args[2]); return 0;
    case 29: return CM_AreasLinked(args[1], args[2]);
    case 30: {
        shared_entity_t *ent = SV_EntityArg(args[1], "GTRAP_LINK_ENTITY");
        SV_CheckedEntityNumber(ent->s.number, "GTRAP_LINK_ENTITY");
        SV_LinkGameEntity(ent);
        return 0;
    }
    case 31: {
        shared_entity_t *ent = SV_EntityArg(args[1], "GTRAP_UNLINK_ENTITY");
        SV_CheckedEntityNumber(ent->s.number, "GTRAP_UNLINK_ENTITY");
        SV_UnlinkEntity(ent);
        return 0;
    }
    case 32: {
        const float *mins = SV_NeededVector(args[1], "GTRAP_ENTITIES_IN_BOX");
        const float *maxs = SV_NeededVector(args[2], "GTRAP_ENTITIES_IN_BOX");
        int maxcount = args[4];
        if (maxcount <= 0) return 0;
        int *list = (int *)SV_NeededBlock(args[3], (int64_t)maxcount * 4, "GTRAP_ENTITIES_IN_BOX");
        return SV_EntitiesInBox(mins, maxs, list, maxcount);
    }
    case 33: return SV_ContactCall(args, 0, "GTRAP_ENTITY_CONTACT");
    case 34: return SV_AllocateBotClient();
    case 35: SV_BotFreeClient(args[1]); return 0;
    case 36: {
        user_cmd_t *out = (user_cmd_t *)SV_NeededBlock(args[2], sizeof(user_cmd_t), "GTRAP_GET_USERCMD");
        SV_GetUsercmd(args[1], out);
        return 0;
    }
    case 37: {
        char *buffer = args[2] > 0 ? (char *)SV_NeededBlock(args[1], args[2], "GTRAP_GET_ENTITY_TOKEN") : nullptr;
        return SV_NextEntityToken(buffer, args[2]);
    }
    case 38: {
        const char *path = SV_NeededText(args[1], "GTRAP_FS_GETFILELIST");
        const char *ext = SV_NeededText(args[2], "GTRAP_FS_GETFILELIST");
        if (args[4] < 1) return 0;
        char *buffer = (char *)SV_NeededBlock(args[3], args[4], "GTRAP_FS_GETFILELIST");
        return FS_ListFilesToBuffer(path, ext, buffer, args[4]);
    }
    case 39: {
        int count = args[2];
        if (count < 0 || count > 128)
            Com_RaiseError(ERROR_DROP, "GTRAP_DEBUG_POLYGON_CREATE: bad point count %i", count);
        const float *points = (const float *)SV_NeededBlock(args[3], (int64_t)count * 12, "GTRAP_DEBUG_POLYGON_CREATE");
        return SV_BotDebugPolygonAdd(args[1], count, points);
    }
    case 40: SV_BotDebugPolygonRemove(args[1]); return 0;
    case 41: return Com_WallClock((int *)SV_Block(args[1], 9 * sizeof(int), "GTRAP_REAL_TIME"));
    case 42: Sys_RoundVector(SV_NeededVector(args[1], "GTRAP_SNAPVECTOR")); return 0;
    case 43: return SV_TraceCall(args, 1, "GTRAP_TRACE_CAPSULE");
    case 44: return SV_ContactCall(args, 1, "GTRAP_ENTITY_CONTACT_CAPSULE");
    case 45: return FS_Seek(args[1], args[2], args[3]);

    case 100:
        if (args[3] < 0) Com_RaiseError(ERROR_DROP, "GTRAP_MEMSET: bad count %i", args[3]);
        Com_FillBytes(SV_NeededBlock(args[1], args[3], "GTRAP_MEMSET"), args[2], args[3]);
        return 0;
    case 101: {
        if (args[3] < 0) Com_RaiseError(ERROR_DROP, "GTRAP_MEMCPY: bad count %i", args[3]);
        void *dest = SV_NeededBlock(args[1], args[3], "GTRAP_MEMCPY");
        const void *src = SV_NeededBlock(args[2], args[3], "GTRAP_MEMCPY");
        memmove(dest, src, args[3]);
        return 0;
    }
    case 102: {
        int count = args[3];
        if (count < 0) Com_RaiseError(ERROR_DROP, "GTRAP_STRNCPY: bad count %i", count);
        char *dest = (char *)SV_NeededBlock(args[1], count, "GTRAP_STRNCPY");
        const char *src = SV_NeededText(args[2], "GTRAP_STRNCPY");
        int i = 0;
        for (; i < count && src[i]; i++) dest[i] = src[i];
        for (; i < count; i++) dest[i] = 0;
        // An engine address means nothing to a bytecode module: it gets its own back.
        return SV_CurrentIsBytecode() ? args[1] : (int32_t)(intptr_t)dest;
    }
    case 103: return SV_FloatResult(sin((double)SV_ArgFloat(args[1])));
    case 104: return SV_FloatResult(cos((double)SV_ArgFloat(args[1])));
    case 105: return SV_FloatResult(atan2((double)SV_ArgFloat(args[1]), (double)SV_ArgFloat(args[2])));
    case 106: return SV_FloatResult(sqrt((double)SV_ArgFloat(args[1])));
    case 107: {
        const float(*a)[3] = (const float(*)[3])SV_NeededBlock(args[1], 36, "GTRAP_MATRIX_MULTIPLY");
        const float(*b)[3] = (const float(*)[3])SV_NeededBlock(args[2], 36, "GTRAP_MATRIX_MULTIPLY");
        float(*out)[3] = (float(*)[3])SV_NeededBlock(args[3], 36, "GTRAP_MATRIX_MULTIPLY");
        float result[3][3];
        Matrix3Multiply(a, b, result);
        memcpy(out, result, sizeof(result));
        return 0;
    }
    case 108:
        AnglesToVectors(SV_NeededVector(args[1], "GTRAP_ANGLE_VECTORS"), SV_Vector(args[2], "GTRAP_ANGLE_VECTORS"),
                        SV_Vector(args[3], "GTRAP_ANGLE_VECTORS"), SV_Vector(args[4], "GTRAP_ANGLE_VECTORS"));
        return 0;
    case 109:
        VectorPerpendicular(SV_NeededVector(args[1], "GTRAP_PERPENDICULAR_VECTOR"),
                            SV_NeededVector(args[2], "GTRAP_PERPENDICULAR_VECTOR"));
        return 0;
    case 110: return SV_FloatResult(floor((double)SV_ArgFloat(args[1])));
    case 111: return SV_FloatResult(ceil((double)SV_ArgFloat(args[1])));

    case 200: return SV_BotLibSetup();
    case 201: return SV_BotLibRelease();
    case 209:
        SV_CheckedClientNumber(args[1], "GTRAP_BOTLIB_GET_SNAPSHOT_ENTITY");
        return SV_BotSnapshotEntity(args[1], args[2]);
    case 210: {
        SV_CheckedClientNumber(args[1], "GTRAP_BOTLIB_GET_CONSOLE_MESSAGE");
        if (args[3] < 1) return 0;
        char *buffer = (char *)SV_NeededBlock(args[2], args[3], "GTRAP_BOTLIB_GET_CONSOLE_MESSAGE");
        return SV_BotNextConsoleMessage(args[1], buffer, args[3]);
    }
    case 211: {
        SV_CheckedClientNumber(args[1], "GTRAP_BOTLIB_USER_COMMAND");
        const user_cmd_t *cmd = (const user_cmd_t *)SV_NeededBlock(args[2], sizeof(user_cmd_t),
                                                                   "GTRAP_BOTLIB_USER_COMMAND");
        user_cmd_t copy = *cmd;
        SV_RunClientThink(&svs.clients[args[1]], &copy);
        return 0;
    }
    default: break;
    }
    if ((n >= 202 && n <= 208) || (n >= 300 && n <= 318) || (n >= 400 && n <= 423) || (n >= 500 && n <= 581))
        return SV_BotForwardCall(n, args);
    Com_RaiseError(ERROR_DROP, "Bad game system trap: %i", n);
}
