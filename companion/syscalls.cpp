// One wrapper per system call: the number, then the arguments as 32-bit words.
#include "companion/companion_local.h"

#include <stdlib.h>

// Turns typed calls into engine requests, all of them going through the single function pointer
// g_syscall. A wrapper puts the request number first, then its arguments in declared order, with
// pointers and ints both converted to intptr_t. Results come back in the same form and are
// narrowed to int where a wrapper returns one. The pointer starts out null, so it has to be set
// before the first wrapper runs.
companion_syscall_t g_syscall;

#define CALL(...) g_syscall(__VA_ARGS__)
// The argument list has no typed parameters behind it, so each value must already have the width
// the receiver reads. The cast also drops const, which the wrappers' own signatures still show.
#define P(x) ((intptr_t)(x))

void trap_Print(const char *text) { CALL(GTRAP_PRINT, P(text)); }

// Callers may treat this as a call that does not return: either the request leaves by unwinding or
// abort() ends the process.
void trap_Error(const char *text) {
    CALL(GTRAP_ERROR, P(text));
    // The engine's error call unwinds and never comes back here.
    abort();
}

int trap_Milliseconds(void) { return (int)CALL(GTRAP_MILLISECONDS); }

void trap_Cvar_Register(module_cvar_t *cvar, const char *name, const char *value, int flags) {
    CALL(GTRAP_CVAR_REGISTER, P(cvar), P(name), P(value), (intptr_t)flags);
}

void trap_Cvar_Set(const char *name, const char *value) { CALL(GTRAP_CVAR_SET, P(name), P(value)); }

int trap_Cvar_VariableIntegerValue(const char *name) { return (int)CALL(GTRAP_CVAR_INTEGER_VALUE, P(name)); }

// The size travels with the buffer because a bare address says nothing about how much room lies
// behind it.
void trap_Cvar_VariableStringBuffer(const char *name, char *buffer, int size) {
    CALL(GTRAP_CVAR_STRING_BUFFER, P(name), P(buffer), (intptr_t)size);
}

int trap_FS_FOpenFile(const char *path, file_handle_t *handle, int mode) {
    return (int)CALL(GTRAP_FS_FOPEN_FILE, P(path), P(handle), (intptr_t)mode);
}

void trap_FS_Read(void *buffer, int length, file_handle_t handle) {
    CALL(GTRAP_FS_READ, P(buffer), (intptr_t)length, (intptr_t)handle);
}

void trap_FS_Write(const void *buffer, int length, file_handle_t handle) {
    CALL(GTRAP_FS_WRITE, P(buffer), (intptr_t)length, (intptr_t)handle);
}

void trap_FS_FCloseFile(file_handle_t handle) { CALL(GTRAP_FS_FCLOSE_FILE, (intptr_t)handle); }

void trap_SendConsoleCommand(int when, const char *text) { CALL(GTRAP_SEND_CONSOLE_COMMAND, (intptr_t)when, P(text)); }

// Both element sizes are passed so that the receiver can step through the arrays without knowing
// the structures. They must match the types the arrays were really declared with.
void trap_LocateGameData(game_entity_t *entities, int count, int entitySize, game_client_t *clients, int clientSize) {
    CALL(GTRAP_LOCATE_GAME_DATA, P(entities), (intptr_t)count, (intptr_t)entitySize, P(clients), (intptr_t)clientSize);
}

void trap_SendServerCommand(int client, const char *text) {
    CALL(GTRAP_SEND_SERVER_COMMAND, (intptr_t)client, P(text));
}

void trap_SetConfigstring(int index, const char *text) { CALL(GTRAP_SET_CONFIGSTRING, (intptr_t)index, P(text)); }

void trap_GetConfigstring(int index, char *buffer, int size) {
    CALL(GTRAP_GET_CONFIGSTRING, (intptr_t)index, P(buffer), (intptr_t)size);
}

void trap_GetUserinfo(int client, char *buffer, int size) {
    CALL(GTRAP_GET_USERINFO, (intptr_t)client, P(buffer), (intptr_t)size);
}

// No float travels by value here. A vec3_t parameter is already a pointer, so P passes the address
// of its first component.
void trap_Trace(trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                int passEntity, int mask) {
    CALL(GTRAP_TRACE, P(result), P(start), P(mins), P(maxs), P(end), (intptr_t)passEntity, (intptr_t)mask);
}

int trap_PointContents(const vec3_t point, int passEntity) {
    return (int)CALL(GTRAP_POINT_CONTENTS, P(point), (intptr_t)passEntity);
}

int trap_InPVS(const vec3_t a, const vec3_t b) { return (int)CALL(GTRAP_IN_PVS, P(a), P(b)); }

void trap_LinkEntity(game_entity_t *ent) { CALL(GTRAP_LINK_ENTITY, P(ent)); }

void trap_UnlinkEntity(game_entity_t *ent) { CALL(GTRAP_UNLINK_ENTITY, P(ent)); }

int trap_EntitiesInBox(const vec3_t mins, const vec3_t maxs, int *list, int maximum) {
    return (int)CALL(GTRAP_ENTITIES_IN_BOX, P(mins), P(maxs), P(list), (intptr_t)maximum);
}

int trap_EntityContact(const vec3_t mins, const vec3_t maxs, const game_entity_t *ent) {
    return (int)CALL(GTRAP_ENTITY_CONTACT, P(mins), P(maxs), P(ent));
}

void trap_GetUsercmd(int client, user_cmd_t *cmd) { CALL(GTRAP_GET_USERCMD, (intptr_t)client, P(cmd)); }

int trap_GetEntityToken(char *buffer, int size) { return (int)CALL(GTRAP_GET_ENTITY_TOKEN, P(buffer), (intptr_t)size); }
