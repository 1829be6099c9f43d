// Engine core: start-up and frame, errors, events and journal, command buffer and
// registry, console variables, zone and hunk, console output, configuration writing,
// edit fields.
#pragma once

#include "core/shared/shared.h"

#include <setjmp.h>

#define BROMAK_VERSION "VZ 1.32b/FDL/Halvex/VMx2/Halvexfix/RC1.01"
#define BROMAK_PLATFORM "win-x86"
#define BROMAK_DATE "Oct 14 2012"

#define MAX_MSGLEN 16384   // largest message a channel carries

// ---------------------------------------------------------------- records the layers pass on

// Network addresses and message buffers: made by the network layer's functions, carried
// by the platform's packet events and the core's event loop to the server and the client.
enum address_type {
    ADDR_BOT = 0,
    ADDR_BAD = 1,
    ADDR_LOOPBACK = 2,
    ADDR_BROADCAST = 3,
    ADDR_IP = 4,
    ADDR_IPX = 5,
    ADDR_BROADCAST_IPX = 6,
};

struct netaddr_t {
    int type;
    byte ip[4];
    byte ipx[10];
    uint16_t port;   // network byte order
};
static_assert(sizeof(netaddr_t) == 20, "netaddr_t layout");
static_assert(offsetof(netaddr_t, ipx) == 8, "netaddr_t layout");
static_assert(offsetof(netaddr_t, port) == 18, "netaddr_t layout");

enum net_side { NS_CLIENT = 0, NS_SERVER = 1 };

#define PORT_SERVER 27960   // the server's default port

struct msg_t {
    int overflowok;
    int overflowed;
    int rawmode;
    byte *data;
    int maxsize;
    int size;
    int readpos;
    int bitpos;
};
static_assert(sizeof(msg_t) == 32, "msg_t is eight 32-bit words");

// ---------------------------------------------------------------- start-up and frame

extern int com_frameClock;   // time at which the current frame's wait ended
extern int com_startupDone;
extern int com_frameNumber;
extern int com_gameMsec;   // game-module time of the last server frame
extern int com_rendererFrontMsec, com_rendererBackMsec;

void Com_Startup(char *commandLine);
void Com_RunFrame(void);
[[noreturn]] void Com_QuitCommand(void);
int Com_ModifyFrameMsec(int msec);
int Com_WallClock(int out[9]);

void Com_SplitCommandLine(char *text);
int Com_SafeModeRequested(void);
void Com_ApplyStartupVariable(const char *name);
int Com_QueueCommandLineCommands(void);
void Com_RegisterCommonVariables(void);   // registers the common variables (com_maxfps to com_introplayed)

// ---------------------------------------------------------------- errors

void Com_CloseLogAndJournal(void);
int Com_ErrorInProgress(void);

// Where a non-fatal error resumes: armed by start-up and at the top of every frame
// (null while nothing is armed; an error then ends the program). The jump value is
// the error code (1 to 3), also left in com_lastErrorCode.
extern jmp_buf *com_recoveryPoint;
extern int com_lastErrorCode;
const char *Com_LastErrorMessage(void);
// Forgets past errors: the quick-error count, the error in progress and its text. For
// tools and tests that provoke many errors on purpose.
void Com_ResetErrorState(void);

// Called, in the order added, before a non-fatal error jumps back: subsystems that
// keep per-call state (module call depth, program stacks) put it back here.
void Com_AddErrorResetHook(void (*hook)(void));

// ---------------------------------------------------------------- events and journal

enum event_type {
    EVT_NONE = 0,
    EVT_KEY = 1,
    EVT_CHAR = 2,
    EVT_MOUSE = 3,
    EVT_JOYSTICK_AXIS = 4,
    EVT_CONSOLE = 5,
    EVT_PACKET = 6,
};

struct sys_event_t {
    int time;
    int type;
    int value;
    int value2;
    int payloadLength;
    void *payload;   // zone block owned by the event, or null
};
static_assert(sizeof(sys_event_t) == 24, "sys_event_t is six 32-bit words");

extern file_handle_t com_journalFile;
extern file_handle_t com_journalDataFile;

void Com_ClearEventRing(void);
void Com_OpenJournal(void);
sys_event_t Com_FetchRealEvent(void);
void Com_PushEvent(const sys_event_t *ev);
sys_event_t Com_TakeEvent(void);
int Com_CurrentMsec(void);
int Com_EventLoop(void);
int Com_JournalMode(void);   // 0 off, 1 record, 2 replay

// ---------------------------------------------------------------- command buffer and registry

enum exec_when {
    EXEC_WHEN_NOW = 0,
    EXEC_WHEN_INSERT = 1,
    EXEC_WHEN_APPEND = 2,
};

typedef void (*command_handler_t)(void);

void Cbuf_Reset(void);
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_ExecuteAll(void);
void Cbuf_ExecuteText(int when, const char *text);

void Cmd_AddCommand(const char *name, command_handler_t handler);
void Cmd_DeleteCommand(const char *name);
void Cmd_ForEachCommandName(void (*callback)(const char *name));
void Cmd_RegisterBuiltins(void);
// Forgets every command, for a core started again in the same process (the small zone that
// holds their names is made anew).
void Cmd_ForgetAll(void);

void Cmd_Tokenize(const char *text);
int Cmd_ArgCount(void);
const char *Cmd_ArgAt(int n);
void Cmd_CopyArg(int n, char *buffer, int size);
const char *Cmd_JoinedArgs(void);
const char *Cmd_JoinedArgsFrom(int n);
void Cmd_CopyJoinedArgs(char *buffer, int size);
const char *Cmd_FullLine(void);
void Cmd_RunLine(const char *text);

// ---------------------------------------------------------------- console variables

enum cvar_flags {
    CVAR_ARCHIVE = 1,
    CVAR_USERINFO = 2,
    CVAR_SERVERINFO = 4,
    CVAR_SYSTEMINFO = 8,
    CVAR_INIT = 16,
    CVAR_LATCH = 32,
    CVAR_ROM = 64,
    CVAR_USER_CREATED = 128,
    CVAR_TEMP = 256,
    CVAR_CHEAT = 512,
    CVAR_NORESTART = 1024,
    // Created by a server's system info and not yet registered by anyone: the first
    // registration decides its value. Only Cvar_SetFromServer gives it.
    CVAR_SERVER_CREATED = 2048,
};

#define MAX_CVARS 1024
// Records a server can never take: the engine and the modules register into these.
#define CVAR_SERVER_RESERVE 256

struct cvar_record_t {
    char *name;
    char *string;          // current value
    char *resetString;     // default
    char *latchedString;   // value waiting for a restart, or null
    int flags;
    int modified;
    int modificationCount;
    float value;
    int integer;
    cvar_record_t *next;
    cvar_record_t *hashNext;
};

extern int cvar_changedFlags;

cvar_record_t *Cvar_Get(const char *name, const char *defaultValue, int flags);
cvar_record_t *Cvar_Set2(const char *name, const char *value, int force);
cvar_record_t *Cvar_ForceSet(const char *name, const char *value);
cvar_record_t *Cvar_UserSet(const char *name, const char *value);
cvar_record_t *Cvar_SetNumber(const char *name, float value);
cvar_record_t *Cvar_ResetToDefault(const char *name);
// A server's system-info setting: forces a variable that carries the systeminfo flag or
// that a server created, or creates one while the table keeps its reserve. Null when
// refused.
cvar_record_t *Cvar_SetFromServer(const char *name, const char *value);
cvar_record_t *Cvar_Find(const char *name);   // null when absent
float Cvar_FloatValue(const char *name);
int Cvar_IntegerValue(const char *name);
const char *Cvar_StringValue(const char *name);
void Cvar_CopyStringValue(const char *name, char *buffer, int size);
void Cvar_ForEachName(void (*callback)(const char *name));
int Cvar_RunAsCommand(void);
void Cvar_ResetCheatVariables(void);
const char *Cvar_BuildInfoString(int bit);
const char *Cvar_BuildBigInfoString(int bit);
void Cvar_CopyInfoString(int bit, char *buffer, int size);
void Cvar_BindModuleVariable(module_cvar_t *copy, const char *name, const char *defaultValue, int flags);
void Cvar_Update(module_cvar_t *copy);
void Cvar_WriteArchived(file_handle_t f);
void Cvar_RegisterBuiltins(void);
// Forgets every variable, for a core started again in the same process (the small zone that
// holds their texts is made anew); records handed out before are not to be used after.
void Cvar_ForgetAll(void);
int Cvar_RecordCount(void);
// Saves a copy of every variable, then puts the table back as saved: values, flags and the
// records themselves (those made since are gone, and their handles with them). For programs
// that run independent inputs one after another in one process.
void Cvar_SaveTable(void);
void Cvar_RestoreTable(void);

// ---------------------------------------------------------------- zone memory

enum zone_tag {
    TAG_FREE = 0,
    TAG_GENERAL = 1,
    TAG_BOTLIB = 2,
    TAG_RENDERER = 3,
    TAG_SMALL = 4,
    TAG_STATIC = 5,
};

#define ZONEID 0x1d4a11

void Z_InitSmallZone(void);
void Z_InitMainZone(void);
void *Z_TagMalloc(int size, int tag);
void *Z_Malloc(int size);
void *Z_SmallMalloc(int size);
char *Z_StringCopy(const char *text);
void Z_Free(void *ptr);
int Z_FreeMainZoneBytes(void);
void Z_CheckHeap(void);
void Com_TouchMemory(void);

void Com_FillBytes(void *dest, int value, int count);
void Com_FillWords(uint32_t *dest, uint32_t value, int count);
void Com_CopyBytes(void *dest, const void *src, int count);

// ---------------------------------------------------------------- hunk memory

enum hunk_pref {
    HUNK_PREF_HIGH = 0,
    HUNK_PREF_LOW = 1,
    HUNK_PREF_EITHER = 2,
};

void Hunk_Init(void);
int Hunk_IsInitialized(void);
// Back to no hunk, for a core started again in the same process (its memory is not reused).
void Hunk_Forget(void);
void *Hunk_Alloc(int size, int pref);
void *Hunk_AllocateTempMemory(int size);
void Hunk_FreeTempMemory(void *block);
void Hunk_DiscardTempMemory(void);
void Hunk_StoreMark(void);
void Hunk_ResetToMark(void);
int Hunk_MarkIsSet(void);
int Hunk_FreeSpace(void);
void Hunk_Clear(void);

// ---------------------------------------------------------------- console output and log

// Com_ConsolePrint is declared in the shared library's header.
void Com_DeveloperPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Com_StartPrintCapture(char *buffer, int size, void (*flush)(char *text));
void Com_EndPrintCapture(void);
// Sees every message that reaches the console sinks (not captured ones); one at a
// time, null to remove. For tests and tools that record the output.
void Com_SetPrintObserver(void (*observer)(const char *text));

// ---------------------------------------------------------------- configuration writing

void Com_WriteConfigFile(const char *path);
void Com_SaveConfigIfChanged(void);

// ---------------------------------------------------------------- edit fields and completion

#define EDIT_FIELD_CHARS 256

struct edit_field_t {
    int cursor;
    int scroll;
    int width;
    char text[EDIT_FIELD_CHARS];
};

void EditField_Clear(edit_field_t *field);
void EditField_CompleteCommand(edit_field_t *field);

// ---------------------------------------------------------------- common variables

extern cvar_record_t *com_dedicated;
extern cvar_record_t *com_developer;
extern cvar_record_t *com_logfile;
extern cvar_record_t *com_timescale;
extern cvar_record_t *com_fixedtime;
extern cvar_record_t *com_showtrace;
extern cvar_record_t *com_dropsim;
extern cvar_record_t *com_viewlog;
extern cvar_record_t *com_speeds;
extern cvar_record_t *com_timedemo;
extern cvar_record_t *com_cameraMode;
extern cvar_record_t *com_maxfps;
extern cvar_record_t *com_buildScript;
extern cvar_record_t *com_journal;
extern cvar_record_t *cl_paused;
extern cvar_record_t *sv_paused;
extern cvar_record_t *sv_running;
extern cvar_record_t *cl_running;
extern cvar_record_t *sv_cheats;

// Counted by the collision model's traces and point queries; the frame prints and zeroes
// them while com_showtrace is set.
extern int c_traces, c_brush_traces, c_patch_traces, c_pointcontents;

// ---------------------------------------------------------------- the layers above the core

// The core calls the layers above it only through this table, and so do the platform and
// the file system where they call a layer above themselves (ARCHITECTURE.md). Each layer
// fills its own group with its install function (Sys_InstallLayer, FS_InstallLayer, ...),
// which the program calls before Com_Startup; a test installs what it needs. Every entry
// starts as a placeholder that does nothing and answers 0 (or no file, or no event); a
// few keep a safe fallback: without a platform the core counts time with its own clock,
// a fatal error prints to stderr and ends the process with status 1, quitting with 0.
// An install function never stores null.

struct core_platform_layer_t {   // platform/win32
    void (*Sys_InitPlatform)(void);
    void (*Sys_FatalError)(const char *fmt, ...);   // does not return
    void (*Sys_Exit)(void);                         // does not return
    void (*Sys_ConsoleOutput)(const char *text);
    void (*Sys_ShowConsole)(int level, int quitOnClose);
    int (*Sys_ElapsedMsec)(void);
    sys_event_t (*Sys_NextEvent)(void);
};

struct core_filesystem_layer_t {   // filesystem
    void (*FS_StartFileSystem)(void);
    int (*FS_IsInitialized)(void);
    void (*FS_CloseAll)(void);
    const char *(*FS_CurrentGameDir)(void);
    int (*FS_LoadStackDepth)(void);
    const char *(*FS_BuildSystemPath)(const char *root, const char *gameDir, const char *name);
    int (*FS_NameIsSafe)(const char *name);
    file_handle_t (*FS_FOpenFileWrite)(const char *path);
    int (*FS_FOpenFileRead)(const char *path, file_handle_t *handle, int unique);
    int (*FS_Read)(void *buffer, int length, file_handle_t f);
    int (*FS_Write)(const void *buffer, int length, file_handle_t f);
    void (*FS_FormatWrite)(file_handle_t f, const char *fmt, ...);
    int (*FS_Seek)(file_handle_t f, int offset, int origin);
    void (*FS_CloseFile)(file_handle_t f);
    void (*FS_SetUnbuffered)(file_handle_t f);
    int (*FS_ReadFile)(const char *path, void **buffer);   // no file: -1 and a null buffer
    void (*FS_FreeFile)(void *buffer);
    void (*FS_SetPureLoadedPaks)(const char *checksums, const char *names);
};

struct core_net_layer_t {   // net
    void (*Netchan_Startup)(int port);
    void (*MSG_InitBuffer)(msg_t *msg, byte *data, int size);   // placeholder: an empty buffer
    int (*NET_TakeLoopbackPacket)(int side, netaddr_t *from, msg_t *msg);
    const char *(*NET_AddressToString)(netaddr_t address);
    void (*MSG_ChangeVectorsCommand)(void);
};

struct core_vm_layer_t {   // vm
    void (*VM_InitSystem)(void);
    void (*VM_ClearAll)(void);
};

struct core_server_layer_t {   // server
    void (*SV_InitServer)(void);
    void (*SV_RunFrame)(int msec);
    void (*SV_ShutdownServer)(const char *finalMessage);
    void (*SV_ShutdownGameModules)(void);
    void (*SV_PacketEvent)(netaddr_t from, msg_t *msg);
    int (*SV_GameConsoleCommand)(void);
    // The bot library's debug polygons, drawn with the collision model's debug surfaces.
    void (*SV_BotDebugPolygonsVisit)(void (*drawPoly)(int color, int numPoints, float *points));
    // The bot library's export table as the server bound it, or null: the client-side
    // modules reach its script precompiler through it.
    void *(*SV_BotLibraryExports)(void);
};

struct core_client_layer_t {   // client
    void (*CL_Startup)(void);
    void (*CL_Shutdown)(void);
    void (*CL_RunFrame)(int msec);
    void (*CL_DropConnection)(int showMainMenu);
    void (*CL_ResetMemory)(void);
    void (*CL_HandlePacket)(netaddr_t from, msg_t *msg);
    void (*CL_MouseMoveEvent)(int dx, int dy, int time);
    void (*CL_JoystickEvent)(int axis, int value, int time);
    int (*CL_OfferCommandToCgame)(void);
    int (*CL_UICommand)(void);
    // Placeholder: prints "Unknown command \"%s\"" with the command's name.
    void (*CL_SendCommandToServer)(const char *text);
    void (*CL_StartModules)(void);
    void (*CL_ShutdownCGame)(void);
    void (*CL_ShutdownUI)(void);
    // The server's spawn: a local map is loading, and the client's modules go first.
    void (*CL_LocalMapLoading)(void);
    void (*CL_ShutdownModules)(void);
    void (*CL_ConsolePrint)(const char *text);
    int (*CL_KeyCatchers)(void);   // the key-catcher word the platform's input reads
    void (*Keys_InitCommands)(void);
    void (*Keys_Event)(int key, int down, unsigned time);
    void (*Keys_CharEvent)(int ch);
    void (*Keys_ClearStates)(void);
    void (*Keys_WriteBindings)(file_handle_t f);
    void (*CIN_StopAll)(void);
};

struct core_sound_layer_t {   // sound
    void (*S_SilenceBuffer)(void);
    void (*S_ShutdownSound)(void);   // the platform's sound output, when its ring fails for good
};

struct core_layers_t {
    core_platform_layer_t platform;
    core_filesystem_layer_t filesystem;
    core_net_layer_t net;
    core_vm_layer_t vm;
    core_server_layer_t server;
    core_client_layer_t client;
    core_sound_layer_t sound;
};

extern core_layers_t com_layers;

// The platform's two entries that do not return, with the fallback that ends the process
// should an entry come back.
[[noreturn]] void Com_PlatformFatalError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Com_PlatformExit(void);
