// The user-interface module: its start and stop, its system calls, the client state and
// configstrings it reads, and the server browser lists as it sees them, with the cache
// file "servercache.dat" they are kept in between runs.
//
// The module may be bytecode from a downloaded archive, so every argument is outside
// input: pointers are checked to lie with their whole length inside its image, numbers
// that index a table (lists, entries, ping slots, keys, configstrings) are checked
// against the table, and nothing a module passes can reach a fatal error.
#include "client/client_local.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "vm/vm.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// Hosts the user-interface module and answers what it asks. CL_InitUI creates it, checks its
// version and starts it; from then on its requests come in through CL_UISyscallDispatch, which
// turns raw 32-bit words into checked pointers, texts and floats before handing them to the
// engine. The browser functions work on the server lists that Browser_List finds by source number,
// and the cache functions store and restore those lists whole. The pointer is null while no module
// is loaded, so callers test it before each use.
vm_t *cl_uiModule;

#define UI_API_VERSION 6
#define UI_OLD_API_VERSION 4
#define SERVER_CACHE_FILE "servercache.dat"
#define SERVER_CACHE_CHECK 0xA1800   // (4096 + 128 + 128) x 152

// The lists are written to disk as raw memory, so a changed record or capacity must change the
// check word too. This stops the build until it does, and a cache of another size is then refused
// when read.
static_assert(SERVER_CACHE_CHECK ==
                  (MAX_GLOBAL_SERVERS + MAX_OTHER_SERVERS + MAX_FAVORITE_SERVERS) * sizeof(server_info_record_t),
              "the cache's check word is the size of its three lists");

// ---------------------------------------------------------------- module arguments

static void *UI_Block(int32_t address, int32_t length) { return VM_CheckedPointer(address, length); }

static void *UI_NeededBlock(int32_t address, int32_t length) {
    void *p = VM_CheckedPointer(address, length);
    // The error doesn't return, so callers can use the result without a test of their own.
    if (!p) Com_RaiseError(ERROR_DROP, "UI system call: null pointer");
    return p;
}

// A terminated text; a bytecode module's text must end inside its image.
static const char *UI_Text(int32_t address) {
    if (!address) return nullptr;
    vm_t *vm = VM_CurrentModule();
    // Only bytecode has an image to search; a module with an entry point is native code and its
    // text is taken as it is.
    if (vm && !vm->entryPoint) {
        // The mask is the image size less one, so the offset falls inside the image. With a mask
        // of 0xFFFF and offset 0xFFF0, only the last 16 bytes are searched for the terminator.
        uint32_t offset = (uint32_t)address & (uint32_t)vm->dataMask;
        uint32_t size = (uint32_t)vm->dataMask + 1;
        if (!memchr(vm->dataBase + offset, 0, size - offset))
            Com_RaiseError(ERROR_DROP, "UI system call: unterminated text");
    }
    return (const char *)VM_PointerFromArg(address);
}

static const char *UI_NeededText(int32_t address) {
    const char *t = UI_Text(address);
    // A null text becomes an empty one, so the engine functions called with it needn't expect
    // null.
    return t ? t : "";
}

// A module buffer of size bytes; a size of 0 or less gives none (nothing is written).
static char *UI_TextBuffer(int32_t address, int32_t size) {
    // Tested before the address, so a module that passes size 0 with a null address gets no error.
    if (size <= 0) return nullptr;
    return (char *)UI_NeededBlock(address, size);
}

static void UI_CopyOut(int32_t address, int32_t size, const char *text) {
    char *buffer = UI_TextBuffer(address, size);
    if (buffer) K_strncpyz(buffer, text, size);
}

// Floats cross the module boundary as their bit patterns in integer words: 1.0 travels as
// 0x3F800000. A plain conversion to float would give a wrong number.
static float UI_Float(int32_t word) { return Com_BitsFloat(word); }
// Narrowed to float first, because the result word has room for only 32 bits.
static int32_t UI_FloatResult(double value) { return Com_FloatBits((float)value); }

// ---------------------------------------------------------------- client state and configstrings

void CL_FillUIClientState(ui_client_state_t *state) {
    state->connState = cls.state;
    state->connectPacketCount = clconn.connectPacketCount;
    state->clientNum = cl.snap.ps.clientNum;
    // Each text is cut to the size of its field in the module's structure and stays terminated.
    K_strncpyz(state->servername, cls.servername, sizeof(state->servername));
    K_strncpyz(state->updateInfoString, cls.updateInfoString, sizeof(state->updateInfoString));
    K_strncpyz(state->messageString, clconn.serverMessage, sizeof(state->messageString));
}

int CL_GetConfigString(int index, char *buffer, int size) {
    // A bad index leaves the buffer untouched, while an unset string below empties it. Both return
    // 0.
    if (index < 0 || index >= MAX_CONFIGSTRINGS) return 0;
    int offset = cl.gameState.stringOffsets[index];
    // Offset 0 marks a string that isn't set, so the text of a set one starts at 1 or later. The
    // upper test keeps the read inside stringData.
    if (offset <= 0 || offset >= MAX_GAMESTATE_CHARS) {
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    // Without a buffer the result still tells whether the string is set.
    if (buffer && size > 0) K_strncpyz(buffer, cl.gameState.stringData + offset, size);
    return 1;
}

// ---------------------------------------------------------------- browser lists

// Entries are checked against the capacity of their list, not its count.
static server_info_record_t *Browser_Entry(int source, int n) {
    int capacity;
    // The count is not wanted here, so null is passed for it. A slot past the count but within the
    // capacity can therefore be read, though it may hold nothing current.
    server_info_record_t *list = Browser_List(source, nullptr, &capacity);
    if (!list || n < 0 || n >= capacity) return nullptr;
    return &list[n];
}

// Text fields and address types as a module or another program could leave them in the
// file: every used entry must hold terminated texts and a type the sender knows.
static int Browser_CachedListIsSound(const server_info_record_t *list, int count) {
    // Slots from count on are not looked at: what they hold doesn't make a file bad.
    for (int i = 0; i < count; i++) {
        const server_info_record_t *e = &list[i];
        // The texts are later copied and compared as C strings, which would run past the field if
        // no zero lay within it.
        if (!memchr(e->hostName, 0, sizeof(e->hostName)) || !memchr(e->mapName, 0, sizeof(e->mapName)) ||
            !memchr(e->game, 0, sizeof(e->game)))
            return 0;
        if (e->adr.type < ADDR_BOT || e->adr.type > ADDR_BROADCAST_IPX) return 0;
    }
    return 1;
}

// Sets only the counts; the records stay in memory, but loops that go by the count no longer reach
// them.
static void Browser_ForgetCachedLists(void) {
    cls.numGlobalServers = 0;
    cls.numMplayerServers = 0;
    cls.numFavoriteServers = 0;
    cls.numGlobalServerAddresses = 0;
}

void Browser_LoadCache(void) {
    // Done first because the reads below overwrite the lists in place. If one of them fails, the
    // counts are already 0 and the half-read records are not taken for servers.
    Browser_ForgetCachedLists();
    file_handle_t f;
    FS_SV_FOpenFileRead(SERVER_CACHE_FILE, &f);
    if (!f) return;
    int32_t header[4];
    // The counts come from the file, so each is held to its list's capacity before it bounds a
    // loop. Once a test fails, the && chain skips the remaining reads.
    int ok = FS_Read(header, sizeof(header), f) == sizeof(header) && header[3] == SERVER_CACHE_CHECK &&
             header[0] >= 0 && header[0] <= MAX_GLOBAL_SERVERS && header[1] >= 0 && header[1] <= MAX_OTHER_SERVERS &&
             header[2] >= 0 && header[2] <= MAX_FAVORITE_SERVERS;
    // Each list is read at full size whatever its count, so a complete file is 16 + 661504 =
    // 661520 bytes and a shorter one is refused.
    ok = ok && FS_Read(cls.globalServers, sizeof(cls.globalServers), f) == (int)sizeof(cls.globalServers);
    ok = ok && FS_Read(cls.mplayerServers, sizeof(cls.mplayerServers), f) == (int)sizeof(cls.mplayerServers);
    ok = ok && FS_Read(cls.favoriteServers, sizeof(cls.favoriteServers), f) == (int)sizeof(cls.favoriteServers);
    ok = ok && Browser_CachedListIsSound(cls.globalServers, header[0]) &&
         Browser_CachedListIsSound(cls.mplayerServers, header[1]) &&
         Browser_CachedListIsSound(cls.favoriteServers, header[2]);
    FS_CloseFile(f);
    if (!ok) return;
    // The counts are set last, when all three lists have been read and checked.
    cls.numGlobalServers = header[0];
    cls.numMplayerServers = header[1];
    cls.numFavoriteServers = header[2];
}

void Browser_SaveCache(void) {
    file_handle_t f = FS_SV_FOpenFileWrite(SERVER_CACHE_FILE);
    if (!f) return;
    // A master request still outstanding (-1) is stored as an empty list.
    int32_t header[4] = {cls.numGlobalServers > 0 ? cls.numGlobalServers : 0,
                         cls.numMplayerServers > 0 ? cls.numMplayerServers : 0, cls.numFavoriteServers,
                         SERVER_CACHE_CHECK};
    FS_Write(header, sizeof(header), f);
    // Whole arrays go out, unused slots included, in the order Browser_LoadCache reads them.
    // Change one and the other must follow.
    FS_Write(cls.globalServers, sizeof(cls.globalServers), f);
    FS_Write(cls.mplayerServers, sizeof(cls.mplayerServers), f);
    FS_Write(cls.favoriteServers, sizeof(cls.favoriteServers), f);
    FS_CloseFile(f);
}

void Browser_ResetPings(int source) {
    int capacity;
    server_info_record_t *list = Browser_List(source, nullptr, &capacity);
    if (!list) return;
    // Runs over the capacity, so slots not yet in use are reset as well. -1 is also what
    // Browser_ServerPing returns for an entry that doesn't exist.
    for (int i = 0; i < capacity; i++) list[i].ping = -1;
}

int Browser_AddServer(int source, const char *name, const char *addressText) {
    int *count, capacity;
    server_info_record_t *list = Browser_List(source, &count, &capacity);
    // Returns -1 when nothing can be added: an unknown list, a full one, or a count of -1 while a
    // master request is outstanding, which would otherwise index before the array.
    if (!list || *count < 0 || *count >= capacity) return -1;
    netaddr_t address;
    NET_StringToAddress(addressText, &address);
    for (int i = 0; i < *count; i++) {
        // Servers are told apart by address alone. One already listed returns 0 and keeps its old
        // name, even if a new one was given.
        if (NET_CompareAdr(list[i].adr, address)) return 0;
    }
    server_info_record_t *entry = &list[*count];
    entry->adr = address;
    K_strncpyz(entry->hostName, name, sizeof(entry->hostName));
    // New entries start out shown; the module can hide them through Browser_SetVisible.
    entry->visible = 1;
    (*count)++;
    return 1;
}

void Browser_RemoveServer(int source, const char *addressText) {
    int *count;
    server_info_record_t *list = Browser_List(source, &count, nullptr);
    if (!list) return;
    netaddr_t address;
    NET_StringToAddress(addressText, &address);
    // A count of -1 runs the loop no times, so an outstanding request needs no test here.
    for (int i = 0; i < *count; i++) {
        if (!NET_CompareAdr(list[i].adr, address)) continue;
        // Closes the gap and keeps the order: removing entry 1 of 5 moves 5 - 1 - 1 = 3 records
        // down. Later entries each drop by one, so an index held from before the call may now name
        // another server.
        memmove(&list[i], &list[i + 1], (*count - i - 1) * sizeof(list[0]));
        (*count)--;
        return;
    }
}

void Browser_AddressString(int source, int n, char *buffer, int size) {
    server_info_record_t *entry = Browser_Entry(source, n);
    // A missing entry gives an empty text, so the module doesn't go on to read an old address.
    if (buffer && size > 0) K_strncpyz(buffer, entry ? NET_AddressToString(entry->adr) : "", size);
}

void Browser_ServerInfo(int source, int n, char *buffer, int size) {
    if (!buffer || size <= 0) return;
    server_info_record_t *entry = Browser_Entry(source, n);
    if (!entry) {
        buffer[0] = 0;
        return;
    }
    // Built at full length here and cut to the module's size only at the end, so a small buffer
    // loses the last keys and not the first.
    char info[MAX_STRING_CHARS];
    // Large enough for the longest int, "-2147483648", which takes 11 characters and a terminator.
    char number[16];
    info[0] = 0;
    Info_SetValueForKey(info, "hostname", entry->hostName);
    Info_SetValueForKey(info, "mapname", entry->mapName);
    const struct {
        const char *key;
        int value;
    } numbers[] = {{"clients", entry->clients},
                   {"sv_maxclients", entry->maxClients},
                   {"ping", entry->ping},
                   {"minping", entry->minPing},
                   {"maxping", entry->maxPing}};
    for (const auto &n : numbers) {
        snprintf(number, sizeof(number), "%i", n.value);
        Info_SetValueForKey(info, n.key, number);
    }
    Info_SetValueForKey(info, "game", entry->game);
    snprintf(number, sizeof(number), "%i", entry->gameType);
    Info_SetValueForKey(info, "gametype", number);
    snprintf(number, sizeof(number), "%i", entry->netType);
    Info_SetValueForKey(info, "nettype", number);
    Info_SetValueForKey(info, "addr", NET_AddressToString(entry->adr));
    snprintf(number, sizeof(number), "%i", entry->punkbuster);
    Info_SetValueForKey(info, "punkbuster", number);
    K_strncpyz(buffer, info, size);
}

int Browser_ServerPing(int source, int n) {
    server_info_record_t *entry = Browser_Entry(source, n);
    return entry ? entry->ping : -1;
}

// Compares instead of subtracting, since a difference of two far-apart ints can overflow and turn
// its sign.
static int Browser_Order(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

int Browser_CompareServers(int source, int sortKey, int sortDirection, int first, int second) {
    server_info_record_t *a = Browser_Entry(source, first);
    server_info_record_t *b = Browser_Entry(source, second);
    // A missing entry or an unknown key counts as equal, so it has no effect on the order.
    if (!a || !b) return 0;
    int result;
    switch (sortKey) {
    // The text comparison is reduced to -1, 0 or 1, so every key gives the same range of results.
    case UI_SORT_HOST: result = Browser_Order(K_stricmp(a->hostName, b->hostName), 0); break;
    case UI_SORT_MAP: result = Browser_Order(K_stricmp(a->mapName, b->mapName), 0); break;
    case UI_SORT_CLIENTS: result = Browser_Order(a->clients, b->clients); break;
    case UI_SORT_GAME: result = Browser_Order(a->gameType, b->gameType); break;
    case UI_SORT_PING: result = Browser_Order(a->ping, b->ping); break;
    default: return 0;
    }
    // Any nonzero direction reverses the order: pings of 40 and 90 give -1 with direction 0 and 1
    // otherwise.
    return sortDirection ? -result : result;
}

void Browser_SetVisible(int source, int n, int visible) {
    int capacity;
    server_info_record_t *list = Browser_List(source, nullptr, &capacity);
    if (!list) return;
    // -1 stands for the whole list, up to its capacity. Other values outside the list are ignored.
    if (n == -1) {
        for (int i = 0; i < capacity; i++) list[i].visible = visible;
    } else if (n >= 0 && n < capacity) {
        list[n].visible = visible;
    }
}

int Browser_IsVisible(int source, int n) {
    server_info_record_t *entry = Browser_Entry(source, n);
    return entry ? entry->visible : 0;
}

// ---------------------------------------------------------------- system calls

int32_t CL_UISyscallDispatch(int32_t *args) {
    switch (args[0]) {
    // Needs no return: raising the error leaves this function, so control doesn't run on into the
    // print below.
    case UITRAP_ERROR: Com_RaiseError(ERROR_DROP, "%s", UI_NeededText(args[1]));
    case UITRAP_PRINT: Com_ConsolePrint("%s", UI_NeededText(args[1])); return 0;
    case UITRAP_MILLISECONDS: return Sys_ElapsedMsec();
    case UITRAP_CVAR_SET: Cvar_ForceSet(UI_NeededText(args[1]), UI_NeededText(args[2])); return 0;
    case UITRAP_CVAR_VARIABLE_VALUE: return Com_FloatBits(Cvar_FloatValue(UI_NeededText(args[1])));
    case UITRAP_CVAR_STRING_BUFFER: {
        char *buffer = UI_TextBuffer(args[2], args[3]);
        // With no buffer to fill, the variable isn't looked up at all.
        if (buffer) Cvar_CopyStringValue(UI_NeededText(args[1]), buffer, args[3]);
        return 0;
    }
    case UITRAP_CVAR_SET_VALUE: Cvar_SetNumber(UI_NeededText(args[1]), UI_Float(args[2])); return 0;
    case UITRAP_CVAR_RESET: Cvar_ResetToDefault(UI_NeededText(args[1])); return 0;
    case UITRAP_CVAR_CREATE: Cvar_Get(UI_NeededText(args[1]), UI_NeededText(args[2]), args[3]); return 0;
    case UITRAP_CVAR_INFO_STRING_BUFFER: {
        char *buffer = UI_TextBuffer(args[2], args[3]);
        if (buffer) Cvar_CopyInfoString(args[1], buffer, args[3]);
        return 0;
    }
    case UITRAP_ARGC: return Cmd_ArgCount();
    case UITRAP_ARGV: {
        char *buffer = UI_TextBuffer(args[2], args[3]);
        if (buffer) Cmd_CopyArg(args[1], buffer, args[3]);
        return 0;
    }
    case UITRAP_SEND_CONSOLE_COMMAND:
        // A bad moment would be a fatal error of the command buffer: a module must not end the program.
        if (args[1] < EXEC_WHEN_NOW || args[1] > EXEC_WHEN_APPEND)
            Com_RaiseError(ERROR_DROP, "UITRAP_SEND_CONSOLE_COMMAND: bad exec_when %i", args[1]);
        Cbuf_ExecuteText(args[1], UI_NeededText(args[2]));
        return 0;
    case UITRAP_FS_FOPEN_FILE: {
        // The handle's address may be null here, and the file function receives it as null.
        file_handle_t *handle = (file_handle_t *)UI_Block(args[2], sizeof(file_handle_t));
        return FSH_FOpenFile(UI_NeededText(args[1]), handle, args[3]);
    }
    case UITRAP_FS_READ:
        // The length serves both the pointer check and the read itself, so a negative one is
        // turned away before either sees it.
        if (args[2] < 0) Com_RaiseError(ERROR_DROP, "UITRAP_FS_READ: bad length %i", args[2]);
        return FS_ModuleRead(UI_NeededBlock(args[1], args[2]), args[2], args[3]);
    case UITRAP_FS_WRITE:
        if (args[2] < 0) Com_RaiseError(ERROR_DROP, "UITRAP_FS_WRITE: bad length %i", args[2]);
        return FS_Write(UI_NeededBlock(args[1], args[2]), args[2], args[3]);
    case UITRAP_FS_FCLOSE_FILE: FS_CloseFile(args[1]); return 0;
    case UITRAP_FS_GETFILELIST: {
        char *buffer = UI_TextBuffer(args[3], args[4]);
        // The path and extension may be null and are passed on so. Without a buffer the count is
        // 0, as no name could be returned.
        return buffer ? FS_ListFilesToBuffer(UI_Text(args[1]), UI_Text(args[2]), buffer, args[4]) : 0;
    }
    case UITRAP_R_REGISTER_MODEL: return cl_re.RegisterModel(UI_NeededText(args[1]));
    case UITRAP_R_REGISTER_SKIN: return cl_re.RegisterSkin(UI_NeededText(args[1]));
    case UITRAP_R_REGISTER_SHADER_NOMIP: return cl_re.RegisterShaderNoMipmaps(UI_NeededText(args[1]));
    case UITRAP_R_CLEAR_SCENE: cl_re.ResetScene(); return 0;
    case UITRAP_R_ADD_REF_ENTITY_TO_SCENE:
        cl_re.AddRefEntityToScene((const scene_entity_t *)UI_NeededBlock(args[1], sizeof(scene_entity_t)));
        return 0;
    case UITRAP_R_ADD_POLY_TO_SCENE: {
        // Keeps the byte size below from overflowing. A wrapped product could pass the pointer
        // check as a small block while the renderer went on to read all args[2] vertices.
        if (args[2] < 0 || args[2] > (INT32_MAX / (int)sizeof(poly_vertex_t)))
            Com_RaiseError(ERROR_DROP, "UITRAP_R_ADD_POLY_TO_SCENE: bad vertex count %i", args[2]);
        const poly_vertex_t *verts = (const poly_vertex_t *)UI_NeededBlock(args[3],
                                                                           args[2] * (int)sizeof(poly_vertex_t));
        cl_re.AddPolyToScene(args[1], args[2], verts, 1);
        return 0;
    }
    case UITRAP_R_ADD_LIGHT_TO_SCENE:
        cl_re.AddDynamicLight((const float *)UI_NeededBlock(args[1], sizeof(vec3_t)), UI_Float(args[2]),
                              UI_Float(args[3]), UI_Float(args[4]), UI_Float(args[5]));
        return 0;
    case UITRAP_R_RENDER_SCENE:
        cl_re.RenderScene((const scene_view_t *)UI_NeededBlock(args[1], sizeof(scene_view_t)));
        return 0;
    // Null is allowed, as it is in the client's own drawing, where it ends a tint.
    case UITRAP_R_SET_COLOR: cl_re.SetDrawColor((const float *)UI_Block(args[1], 4 * sizeof(float))); return 0;
    case UITRAP_R_DRAW_STRETCH_PIC:
        cl_re.DrawStretchPic(UI_Float(args[1]), UI_Float(args[2]), UI_Float(args[3]), UI_Float(args[4]),
                             UI_Float(args[5]), UI_Float(args[6]), UI_Float(args[7]), UI_Float(args[8]), args[9]);
        return 0;
    // Asked for during the module's own refresh this returns at once, since an update is already
    // running. At other times it draws a whole frame, which calls back into the module before this
    // call ends.
    case UITRAP_UPDATE_SCREEN: SCR_UpdateScreen(); return 0;
    case UITRAP_R_LERP_TAG:
        cl_re.LerpTag((tag_orientation_t *)UI_NeededBlock(args[1], sizeof(tag_orientation_t)), args[2], args[3],
                      args[4], UI_Float(args[5]), UI_NeededText(args[6]));
        return 0;
    case UITRAP_S_REGISTER_SOUND: return S_RegisterSample(UI_NeededText(args[1]));
    case UITRAP_S_START_LOCAL_SOUND: S_StartLocalSound(args[1], args[2]); return 0;
    case UITRAP_KEY_KEYNUM_TO_NAME: UI_CopyOut(args[2], args[3], Keys_NumberToName(args[1])); return 0;
    case UITRAP_KEY_GET_BINDING: {
        const char *binding = Keys_GetBinding(args[1]);
        // A key without a binding may give null, which the copy could not read.
        UI_CopyOut(args[2], args[3], binding ? binding : "");
        return 0;
    }
    case UITRAP_KEY_SET_BINDING: Keys_SetBinding(args[1], UI_NeededText(args[2])); return 0;
    case UITRAP_KEY_IS_DOWN: return Keys_IsDown(args[1]);
    case UITRAP_KEY_GET_OVERSTRIKE: return Keys_GetOverstrikeMode();
    case UITRAP_KEY_SET_OVERSTRIKE: Keys_SetOverstrikeMode(args[1]); return 0;
    case UITRAP_KEY_CLEAR_STATES: Keys_ClearStates(); return 0;
    case UITRAP_KEY_GET_CATCHER: return cls.keyCatchers;
    // Replaces the whole mask, the other owners' bits included. A module that means to change one
    // bit has to fetch the mask first and send back the rest.
    case UITRAP_KEY_SET_CATCHER: cls.keyCatchers = args[1]; return 0;
    case UITRAP_GET_CLIPBOARD_DATA: {
        char *buffer = UI_TextBuffer(args[1], args[2]);
        // Leaves before the clipboard is fetched, so there is no text to free on this path.
        if (!buffer) return 0;
        char *text = Sys_ClipboardText();
        K_strncpyz(buffer, text ? text : "", args[2]);
        // The clipboard text belongs to this call once returned, and must be freed after the copy.
        if (text) Z_Free(text);
        return 0;
    }
    case UITRAP_GET_GLCONFIG:
        // The module gets a copy, so what it writes there doesn't alter the client's own settings.
        memcpy(UI_NeededBlock(args[1], sizeof(gl_config_t)), &cls.glconfig, sizeof(gl_config_t));
        return 0;
    case UITRAP_GET_CLIENT_STATE:
        CL_FillUIClientState((ui_client_state_t *)UI_NeededBlock(args[1], sizeof(ui_client_state_t)));
        return 0;
    // The index is checked by CL_GetConfigString. A size of 0 gives a null buffer, and the call
    // then only reports whether the string is set.
    case UITRAP_GET_CONFIG_STRING: return CL_GetConfigString(args[1], UI_TextBuffer(args[2], args[3]), args[3]);
    case UITRAP_LAN_GET_PING_QUEUE_COUNT: return Ping_QueueCount();
    case UITRAP_LAN_CLEAR_PING: Ping_Clear(args[1]); return 0;
    case UITRAP_LAN_GET_PING:
        // The text buffer may be absent, but the ping always needs a valid address to be stored
        // at.
        Ping_GetResult(args[1], UI_TextBuffer(args[2], args[3]), args[3], (int *)UI_NeededBlock(args[4], sizeof(int)));
        return 0;
    case UITRAP_LAN_GET_PING_INFO: Ping_GetInfo(args[1], UI_TextBuffer(args[2], args[3]), args[3]); return 0;
    case UITRAP_CVAR_REGISTER:
        // The module's structure may be null here, whereas the update call below requires one.
        Cvar_BindModuleVariable((module_cvar_t *)UI_Block(args[1], sizeof(module_cvar_t)), UI_NeededText(args[2]),
                                UI_NeededText(args[3]), args[4]);
        return 0;
    case UITRAP_CVAR_UPDATE: Cvar_Update((module_cvar_t *)UI_NeededBlock(args[1], sizeof(module_cvar_t))); return 0;
    case UITRAP_MEMORY_REMAINING: return Hunk_FreeSpace();
    case UITRAP_R_REGISTER_FONT:
        cl_re.RegisterFont(UI_NeededText(args[1]), args[2],
                           (font_info_t *)UI_NeededBlock(args[3], sizeof(font_info_t)));
        return 0;
    case UITRAP_R_MODEL_BOUNDS:
        cl_re.ModelBounds(args[1], (float *)UI_NeededBlock(args[2], sizeof(vec3_t)),
                          (float *)UI_NeededBlock(args[3], sizeof(vec3_t)));
        return 0;
    case UITRAP_PC_ADD_GLOBAL_DEFINE:
    case UITRAP_PC_LOAD_SOURCE:
    case UITRAP_PC_FREE_SOURCE:
    case UITRAP_PC_READ_TOKEN:
    // One handler serves these calls and tells them apart by their distance from the first, so
    // their numbers must stay in step with what it expects.
    case UITRAP_PC_SOURCE_FILE_AND_LINE: return CL_PrecompilerCall(args[0] - UITRAP_PC_ADD_GLOBAL_DEFINE, args);
    case UITRAP_S_STOP_BACKGROUND_TRACK: S_StopMusic(); return 0;
    case UITRAP_S_START_BACKGROUND_TRACK:
        S_StartBackgroundTrack(UI_NeededText(args[1]), UI_NeededText(args[2]));
        return 0;
    case UITRAP_REAL_TIME: return Com_WallClock((int *)UI_Block(args[1], 9 * sizeof(int)));
    case UITRAP_LAN_GET_SERVER_COUNT: {
        int *count;
        // count is set only if the list exists, so it is read only then. While a master request is
        // outstanding the module sees -1, and can tell waiting from an empty list.
        return Browser_List(args[1], &count, nullptr) ? *count : 0;
    }
    case UITRAP_LAN_GET_SERVER_ADDRESS_STRING:
        Browser_AddressString(args[1], args[2], UI_TextBuffer(args[3], args[4]), args[4]);
        return 0;
    case UITRAP_LAN_GET_SERVER_INFO:
        Browser_ServerInfo(args[1], args[2], UI_TextBuffer(args[3], args[4]), args[4]);
        return 0;
    case UITRAP_LAN_MARK_SERVER_VISIBLE: Browser_SetVisible(args[1], args[2], args[3]); return 0;
    case UITRAP_LAN_UPDATE_VISIBLE_PINGS: return Ping_UpdateVisible(args[1]);
    case UITRAP_LAN_RESET_PINGS: Browser_ResetPings(args[1]); return 0;
    case UITRAP_LAN_LOAD_CACHED_SERVERS: Browser_LoadCache(); return 0;
    case UITRAP_LAN_SAVE_CACHED_SERVERS: Browser_SaveCache(); return 0;
    case UITRAP_LAN_ADD_SERVER: return Browser_AddServer(args[1], UI_NeededText(args[2]), UI_NeededText(args[3]));
    case UITRAP_LAN_REMOVE_SERVER: Browser_RemoveServer(args[1], UI_NeededText(args[2])); return 0;
    case UITRAP_CIN_PLAY_CINEMATIC:
        Com_DeveloperPrint("UI_CIN_PlayCinematic\n");
        return SCR_PlayCinematic(UI_NeededText(args[1]), args[2], args[3], args[4], args[5], args[6]);
    case UITRAP_CIN_STOP_CINEMATIC: return CIN_Stop(args[1]);
    case UITRAP_CIN_RUN_CINEMATIC: return CIN_Run(args[1]);
    case UITRAP_CIN_DRAW_CINEMATIC: CIN_Draw(args[1]); return 0;
    case UITRAP_CIN_SET_EXTENTS: CIN_SetScreenRect(args[1], args[2], args[3], args[4], args[5]); return 0;
    case UITRAP_R_REMAP_SHADER:
        cl_re.RemapShader(UI_NeededText(args[1]), UI_NeededText(args[2]), UI_NeededText(args[3]));
        return 0;
    case UITRAP_LAN_SERVER_STATUS:
        // The address and the buffer may both be null and are passed on as null, not replaced by
        // an empty text.
        return CL_QueryServerStatus(UI_Text(args[1]), UI_TextBuffer(args[2], args[3]), args[3]);
    case UITRAP_LAN_GET_SERVER_PING: return Browser_ServerPing(args[1], args[2]);
    case UITRAP_LAN_SERVER_IS_VISIBLE: return Browser_IsVisible(args[1], args[2]);
    case UITRAP_LAN_COMPARE_SERVERS: return Browser_CompareServers(args[1], args[2], args[3], args[4], args[5]);
    case UITRAP_FS_SEEK: return FS_Seek(args[1], args[2], args[3]);
    case UITRAP_NOTHING: return 0;
    case UITRAP_MEMSET:
        if (args[3] < 0) Com_RaiseError(ERROR_DROP, "UITRAP_MEMSET: bad count %i", args[3]);
        Com_FillBytes(UI_NeededBlock(args[1], args[3]), args[2], args[3]);
        return 0;
    case UITRAP_MEMCPY:
        if (args[3] < 0) Com_RaiseError(ERROR_DROP, "UITRAP_MEMCPY: bad count %i", args[3]);
        // Both blocks are checked for the full count first. The module may pass overlapping
        // ranges, which memcpy would not allow.
        memmove(UI_NeededBlock(args[1], args[3]), UI_NeededBlock(args[2], args[3]), args[3]);
        return 0;
    case UITRAP_STRNCPY: {
        int count = args[3];
        if (count < 0) Com_RaiseError(ERROR_DROP, "UITRAP_STRNCPY: bad count %i", count);
        char *dest = (char *)UI_NeededBlock(args[1], count);
        const char *src = UI_NeededText(args[2]);
        int i = 0;
        // Follows the C library's strncpy: with a count of 4, "ab" is stored as a, b, 0, 0, while
        // "abcd" fills all four bytes and gets no terminator.
        for (; i < count && src[i]; i++) dest[i] = src[i];
        for (; i < count; i++) dest[i] = 0;
        // An engine address means nothing to a bytecode module: it gets its own back.
        vm_t *vm = VM_CurrentModule();
        return vm && !vm->entryPoint ? args[1] : (int32_t)(intptr_t)dest;
    }
    // The mathematics runs in double and is rounded to float once, on the way out.
    case UITRAP_SIN: return UI_FloatResult(sin((double)UI_Float(args[1])));
    case UITRAP_COS: return UI_FloatResult(cos((double)UI_Float(args[1])));
    case UITRAP_ATAN2: return UI_FloatResult(atan2((double)UI_Float(args[1]), (double)UI_Float(args[2])));
    case UITRAP_SQRT: return UI_FloatResult(sqrt((double)UI_Float(args[1])));
    case UITRAP_FLOOR: return UI_FloatResult(floor((double)UI_Float(args[1])));
    case UITRAP_CEIL: return UI_FloatResult(ceil((double)UI_Float(args[1])));
    default: Com_RaiseError(ERROR_DROP, "Bad UI system trap: %i", args[0]);
    }
}

// ---------------------------------------------------------------- start and stop

// Set while a start is under way: a start that ended in an error (a wrong version, an
// error in the module's init) is not tried again by that error's own recovery, which
// restarts the client's modules; a second error there would end the program.
static int cl_uiStarting;

void CL_InitUI(void) {
    // Both tests are needed. The flag stays set after a failed start, but once that error is over
    // an ordinary start is allowed to try again.
    if (cl_uiStarting && Com_ErrorInProgress()) {
        Com_ConsolePrint("WARNING: the user interface failed to start; going on without it\n");
        return;
    }
    cl_uiStarting = 1;
    int pure = FS_PureListIsActive();
    // While a pure list is active the mode is fixed, and the player's vm_ui setting is not read.
    int mode = pure ? 2 : Cvar_IntegerValue("vm_ui");
    // Stored before the module's first call, so whatever that call sets off, a screen update for
    // one, already finds the module.
    cl_uiModule = VM_Create("ui", CL_UISyscallDispatch, mode);
    if (!cl_uiModule) {
        // No module code ran: the recovery of the error below may try again, once the
        // server's settings (its pure list) are gone.
        cl_uiStarting = 0;
        // Ends the retry: the drop error below leads the recovery back here, and if creation fails
        // again the client goes on without menus instead of raising an error inside an error.
        if (Com_ErrorInProgress()) {
            Com_ConsolePrint("WARNING: the user interface failed to start; going on without it\n");
            return;
        }
        // A server's settings (its archives, its game directory) end the connection, not
        // the program.
        if (pure || cls.state >= CONN_CONNECTING) Com_RaiseError(ERROR_DROP, "VM_Create on UI failed");
        Com_RaiseError(ERROR_FATAL, "VM_Create on UI failed");
    }
    int version = VM_Call(cl_uiModule, UIM_GET_API_VERSION);
    // The older interface version is accepted too. On a mismatch cl_uiStarting stays set, so the
    // recovery of this error doesn't start the same module again.
    if (version != UI_API_VERSION && version != UI_OLD_API_VERSION)
        Com_RaiseError(ERROR_DROP, "User Interface is version %d, expected %d", version, UI_API_VERSION);
    // The argument tells the module whether it starts in the middle of a connection. It is 0 once
    // the state is past CONN_PRIMED, so an active game doesn't count.
    VM_Call(cl_uiModule, UIM_INIT, cls.state >= 2 && cls.state <= CONN_PRIMED);
    // Reached only when init returned normally; an error inside it jumps past this line and leaves
    // the flag set.
    cl_uiStarting = 0;
}

void CL_StopUIModule(void) {
    // Done before the null test, so the keys are taken back from the menus even when no module is
    // loaded.
    cls.keyCatchers &= ~KEYS_TO_UI;
    cls.uiStarted = 0;
    if (!cl_uiModule) return;
    // The module must still be loaded to run its own shutdown, so it is destroyed only afterwards.
    // Clearing the pointer then makes a second stop harmless and lets the drawing code see that
    // the module is gone.
    VM_Call(cl_uiModule, UIM_SHUTDOWN);
    VM_Destroy(cl_uiModule);
    cl_uiModule = nullptr;
}

int CL_UICommand(void) {
    // With no module the answer is 0, the same as when the module doesn't take the command.
    if (!cl_uiModule) return 0;
    return VM_Call(cl_uiModule, UIM_CONSOLE_COMMAND, cls.realTime);
}
