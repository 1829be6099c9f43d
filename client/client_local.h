// The client's own records and the functions its files call in each other.
//
// Three global records hold the client, all plain data so that they can be zeroed whole:
//   cls     the client itself: zeroed only by CL_Shutdown, survives connections;
//   cl      one game state: zeroed at start-up, by every game state and by a drop;
//   clconn  one connection: zeroed by CL_DropConnection.
// Records copied into module memory or files (cgame_snapshot_t, game_state_t,
// ui_client_state_t, server_info_record_t) are fixed to the byte and asserted below.
//
// Files: connection and frame (cl_main.cpp), server messages and downloads
// (cl_parse.cpp), input and the client channel (cl_input.cpp), demos (cl_demo.cpp),
// start-up and shutdown (cl_startup.cpp), the client game module (cl_cgame.cpp), the
// core's entries (cl_layer.cpp); key bindings and edit fields (keys.cpp), the console
// (console.cpp), the screen and 2-D drawing (screen.cpp), the user-interface module
// (ui_module.cpp), the server browser (browser.cpp), cinematics (cinematic.cpp).
//
// Errors unwind with Com_RaiseError through module frames: nothing with a destructor
// lives across a call that can raise, and every record is consistent before a raise.
#ifndef BROMAK_INSIDE_CLIENT
#error "client/client_local.h is private to client/"
#endif
#pragma once

#include "client/client.h"
#include "core/core.h"
#include "core/shared/game_records.h"
#include "core/shared/ui_module.h"
#include "net/net.h"
#include "renderer/renderer.h"

struct vm_t;

// ---------------------------------------------------------------- limits

#define MAX_CONFIGSTRINGS 1024
#define MAX_GAMESTATE_CHARS 16000
#define MAX_RELIABLE_COMMANDS 64   // both directions
#define PACKET_BACKUP 32           // snapshot ring and outgoing packet records
#define PACKET_MASK (PACKET_BACKUP - 1)
#define CMD_BACKUP 64   // user command ring
#define CMD_MASK (CMD_BACKUP - 1)
#define MAX_PACKET_USERCMDS 32
#define MAX_PARSE_ENTITIES 2048
#define PARSE_ENTITIES_MASK (MAX_PARSE_ENTITIES - 1)
#define MAX_GENTITIES 1024
#define MAX_SNAPSHOT_ENTITIES 256   // handed to the client game module
#define MAX_MAP_AREA_BYTES 32
#define MAX_DOWNLOAD_BLOCK 16384
#define PROTOCOL_VERSION 68
#define CONFIGSTRING_SERVERINFO 0
#define CONFIGSTRING_SYSTEMINFO 1

// view angle indexes
#define PITCH_ANGLE 0
#define YAW_ANGLE 1
#define ROLL_ANGLE 2

enum connection_state {
    CONN_UNINITIALIZED = 0,
    CONN_DISCONNECTED = 1,
    CONN_CONNECTING = 3,   // 2 is never set; it bounds "a game is being loaded"
    CONN_CHALLENGING = 4,
    CONN_CONNECTED = 5,
    CONN_LOADING = 6,
    CONN_PRIMED = 7,
    CONN_ACTIVE = 8,
    CONN_CINEMATIC = 9,
};

// Server-to-client operations.
enum svc_ops {
    svc_bad = 0,
    svc_nop = 1,
    svc_gamestate = 2,
    svc_configstring = 3,
    svc_baseline = 4,
    svc_serverCommand = 5,
    svc_download = 6,
    svc_snapshot = 7,
    svc_EOF = 8,
};

// Client-to-server operations.
enum clc_ops {
    clc_bad = 0,
    clc_nop = 1,
    clc_move = 2,
    clc_moveNoDelta = 3,
    clc_clientCommand = 4,
    clc_EOF = 5,
};

// ---------------------------------------------------------------- records shared with modules

// The configstrings: offsets into one pool; offset 0 is the empty string.
struct game_state_t {
    int stringOffsets[MAX_CONFIGSTRINGS];
    char stringData[MAX_GAMESTATE_CHARS];
    int dataCount;
};
static_assert(sizeof(game_state_t) == 20100, "game_state_t is 20100 bytes");
static_assert(offsetof(game_state_t, stringData) == 4096, "game_state_t layout");
static_assert(offsetof(game_state_t, dataCount) == 20096, "game_state_t layout");

// A snapshot as the client game module receives it.
struct cgame_snapshot_t {
    int snapFlags;
    int ping;
    int serverTime;
    byte areamask[MAX_MAP_AREA_BYTES];
    player_state_t ps;
    int numEntities;
    entity_state_t entities[MAX_SNAPSHOT_ENTITIES];
    int untouched;   // the engine leaves the module's value here
    int serverCommandSequence;
};
static_assert(sizeof(cgame_snapshot_t) == 53772, "cgame_snapshot_t is 53772 bytes");
static_assert(offsetof(cgame_snapshot_t, areamask) == 12, "cgame_snapshot_t layout");
static_assert(offsetof(cgame_snapshot_t, ps) == 44, "cgame_snapshot_t layout");
static_assert(offsetof(cgame_snapshot_t, numEntities) == 512, "cgame_snapshot_t layout");
static_assert(offsetof(cgame_snapshot_t, entities) == 516, "cgame_snapshot_t layout");
static_assert(offsetof(cgame_snapshot_t, untouched) == 53764, "cgame_snapshot_t layout");
static_assert(offsetof(cgame_snapshot_t, serverCommandSequence) == 53768, "cgame_snapshot_t layout");

// What the user-interface module reads of the connection.
struct ui_client_state_t {
    int connState;
    int connectPacketCount;
    int clientNum;
    char servername[MAX_STRING_CHARS];
    char updateInfoString[MAX_STRING_CHARS];
    char messageString[MAX_STRING_CHARS];
};
static_assert(sizeof(ui_client_state_t) == 3084, "ui_client_state_t is 3084 bytes");
static_assert(offsetof(ui_client_state_t, servername) == 12, "ui_client_state_t layout");
static_assert(offsetof(ui_client_state_t, updateInfoString) == 1036, "ui_client_state_t layout");
static_assert(offsetof(ui_client_state_t, messageString) == 2060, "ui_client_state_t layout");

// One server browser entry; stored raw in "servercache.dat".
struct server_info_record_t {
    netaddr_t adr;
    char hostName[32];
    char mapName[32];
    char game[32];
    int netType;
    int gameType;
    int clients;
    int maxClients;
    int minPing;
    int maxPing;
    int ping;   // -1 not pinged yet, 0 no answer
    int visible;
    int punkbuster;
};
static_assert(sizeof(server_info_record_t) == 152, "server_info_record_t is 152 bytes");
static_assert(offsetof(server_info_record_t, hostName) == 20, "server_info_record_t layout");
static_assert(offsetof(server_info_record_t, mapName) == 52, "server_info_record_t layout");
static_assert(offsetof(server_info_record_t, game) == 84, "server_info_record_t layout");
static_assert(offsetof(server_info_record_t, netType) == 116, "server_info_record_t layout");
static_assert(offsetof(server_info_record_t, ping) == 140, "server_info_record_t layout");
static_assert(offsetof(server_info_record_t, punkbuster) == 148, "server_info_record_t layout");

// ---------------------------------------------------------------- connection and game state

// One received snapshot.
struct client_snapshot_t {
    int valid;
    int snapFlags;
    int serverTime;
    int messageNum;
    int deltaNum;   // -1 when not delta-coded
    int ping;       // 999 when not measured
    byte areamask[MAX_MAP_AREA_BYTES];
    player_state_t ps;
    int numEntities;
    int parseEntitiesNum;   // parse-entity counter at its first entity
    int serverCommandNum;
};

struct outgoing_packet_t {
    int cmdNumber;    // user command number when sent
    int serverTime;   // time of the newest command sent
    int realTime;     // client real time when sent
};

// The browser's record sizes.
#define MAX_LOCAL_SERVERS 128
#define MAX_OTHER_SERVERS 128
#define MAX_GLOBAL_SERVERS 4096
#define MAX_FAVORITE_SERVERS 128
#define MAX_PINGREQUESTS 32
#define MAX_SERVERSTATUSREQUESTS 16
#define MAX_SERVERSTATUS_TEXT 8192

// Browser list sources as the user-interface module numbers them.
enum browser_source {
    AS_LOCAL = 0,
    AS_MPLAYER = 1,   // the second master list
    AS_GLOBAL = 2,
    AS_FAVORITES = 3,
};

struct server_address_t {   // 6 bytes on the wire: IPv4 and port in network order
    byte ip[4];
    uint16_t port;
};
static_assert(sizeof(server_address_t) == 6, "server_address_t is 6 bytes");

struct client_static_t {
    int state;         // connection_state
    int keyCatchers;   // KEYS_TO_* bits
    char servername[256];
    int rendererStarted;
    int soundStarted;
    int soundRegistered;
    int uiStarted;
    int cgameStarted;
    int frameCount;   // read by the sound mixer
    int frameTime;
    int realTime;
    int realFrameTime;

    // server browser
    int numLocalServers;
    server_info_record_t localServers[MAX_LOCAL_SERVERS];
    int numMplayerServers;
    server_info_record_t mplayerServers[MAX_OTHER_SERVERS];
    int numGlobalServers;
    server_info_record_t globalServers[MAX_GLOBAL_SERVERS];
    int numFavoriteServers;
    server_info_record_t favoriteServers[MAX_FAVORITE_SERVERS];
    int numGlobalServerAddresses;
    server_address_t globalServerAddresses[MAX_GLOBAL_SERVERS];
    int pingUpdateSource;
    int masterNum;

    // message of the day
    netaddr_t updateServer;
    char updateChallenge[MAX_STRING_CHARS];
    char updateInfoString[MAX_STRING_CHARS];

    gl_config_t glconfig;   // filled by the renderer's registration
    int charSetShader;
    int whiteShader;
    int consoleShader;
};

struct client_game_t {
    int timeoutCount;
    client_snapshot_t snap;
    int serverTime;
    int oldServerTime;
    int oldFrameServerTime;
    int serverTimeDelta;
    int extrapolatedSnapshot;
    int newSnapshots;
    game_state_t gameState;
    char mapname[MAX_KPATH];
    int parseEntitiesNum;
    int mouseDx[2], mouseDy[2];
    int mouseIndex;
    int joystickAxis[6];
    int cgameUserCmdValue;   // weapon byte the client game module sets
    float cgameSensitivity;
    user_cmd_t cmds[CMD_BACKUP];
    int cmdNumber;
    outgoing_packet_t outPackets[PACKET_BACKUP];
    vec3_t viewangles;
    int serverId;
    int serverVariablesCreated;   // variables this game state's system info created
    client_snapshot_t snapshots[PACKET_BACKUP];
    entity_state_t entityBaselines[MAX_GENTITIES];
    entity_state_t parseEntities[MAX_PARSE_ENTITIES];
};

struct client_connection_t {
    int clientNum;
    int lastPacketSentTime;
    int lastPacketTime;
    netaddr_t serverAddress;
    int connectTime;   // -99999: send at the next frame
    int connectPacketCount;
    char serverMessage[MAX_STRING_CHARS];
    int challenge;
    int checksumFeed;

    // reliable client commands, slot = sequence & 63
    int reliableSequence;
    int reliableAcknowledge;
    char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];

    // server messages and reliable server commands
    int serverMessageSequence;
    int serverCommandSequence;
    int lastExecutedServerCommand;
    char serverCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];

    // download
    file_handle_t download;
    char downloadTempName[MAX_OSPATH];
    char downloadName[MAX_OSPATH];
    int downloadBlock;   // expected block
    int downloadCount;
    int downloadSize;
    char downloadList[MAX_INFO_STRING];
    int downloadRestart;

    // demo
    char demoName[MAX_KPATH];
    int spDemoRecording;
    int demoRecording;
    int demoPlaying;
    int demoWaiting;   // for the first full snapshot
    int firstDemoFrameSkipped;
    file_handle_t demoFile;
    int timeDemoFrames;
    int timeDemoStart;
    int timeDemoBaseTime;

    net_channel_t netchan;
};

extern client_static_t cls;
extern client_game_t cl;
extern client_connection_t clconn;

extern render_exports_t cl_re;   // copy of the renderer's table; cl_re.Shutdown null: none
extern vm_t *cl_cgameModule;     // null when not running
extern vm_t *cl_uiModule;        // null when not running

// ---------------------------------------------------------------- key bindings (keys.cpp)

#define MAX_KEYS 256

// Named key numbers; printable keys are their own character codes.
enum key_number {
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_SPACE = 32,
    K_BACKSPACE = 127,
    K_COMMAND = 128,
    K_CAPSLOCK = 129,
    K_PAUSE = 131,
    K_UPARROW = 132,
    K_DOWNARROW = 133,
    K_LEFTARROW = 134,
    K_RIGHTARROW = 135,
    K_ALT = 136,
    K_CTRL = 137,
    K_SHIFT = 138,
    K_INS = 139,
    K_DEL = 140,
    K_PGDN = 141,
    K_PGUP = 142,
    K_HOME = 143,
    K_END = 144,
    K_F1 = 145,
    K_F12 = 156,
    K_KP_HOME = 160,
    K_KP_UPARROW = 161,
    K_KP_PGUP = 162,
    K_KP_LEFTARROW = 163,
    K_KP_5 = 164,
    K_KP_RIGHTARROW = 165,
    K_KP_END = 166,
    K_KP_DOWNARROW = 167,
    K_KP_PGDN = 168,
    K_KP_ENTER = 169,
    K_KP_INS = 170,
    K_KP_DEL = 171,
    K_KP_SLASH = 172,
    K_KP_MINUS = 173,
    K_KP_PLUS = 174,
    K_KP_NUMLOCK = 175,
    K_KP_STAR = 176,
    K_KP_EQUALS = 177,
    K_MOUSE1 = 178,
    K_MOUSE2 = 179,
    K_MOUSE3 = 180,
    K_MOUSE4 = 181,
    K_MOUSE5 = 182,
    K_MWHEELDOWN = 183,
    K_MWHEELUP = 184,
    K_JOY1 = 185,   // JOYn = 184 + n, n = 1 to 32
    K_AUX1 = 217,   // AUXn = 216 + n, n = 1 to 16
};
#define K_CHAR_FLAG 1024   // added to a typed character handed to the user-interface module

struct key_state_t {
    int down;
    int repeats;
    char *binding;   // small-zone string, or null
};

extern key_state_t keys[MAX_KEYS];
extern int keys_downCount;   // keys held, never below 0
extern int keys_overstrike;

#define COMMAND_HISTORY 32
extern edit_field_t con_inputField;
extern edit_field_t con_history[COMMAND_HISTORY];
extern int con_historyNext;
extern int con_historyShown;
extern edit_field_t chat_field;
extern int chat_playerNum;   // -1 none, else 0 to 63
extern int chat_team;

// Runs the release half of a key's binding ("-x key time" for its "+x" pieces).
void Keys_ReleaseBindingCommands(int key, unsigned time);
int Keys_IsDown(int key);
const char *Keys_NumberToName(int key);
int Keys_NameToNumber(const char *name);
void Keys_SetBinding(int key, const char *binding);
const char *Keys_GetBinding(int key);
int Keys_FindKeyForBinding(const char *binding);
int Keys_GetOverstrikeMode(void);
void Keys_SetOverstrikeMode(int on);
void Console_KeyEvent(int key);
void Chat_KeyEvent(int key);
void EditField_CharEvent(edit_field_t *field, int ch);
void EditField_KeyDownEvent(edit_field_t *field, int key);
void EditField_Paste(edit_field_t *field);
void EditField_DrawSmall(edit_field_t *field, int x, int y, int width, int showCursor);
void EditField_DrawBig(edit_field_t *field, int x, int y, int width, int showCursor);

// ---------------------------------------------------------------- console (console.cpp)

#define CON_TEXTSIZE 32768
#define CON_LINE_WIDTH 78
#define CON_NUM_NOTIFY 4

struct console_t {
    uint16_t text[CON_TEXTSIZE];   // character | colour << 8
    int lineWidth;
    int totalLines;
    int current;
    int x;
    int display;
    int times[CON_NUM_NOTIFY];
    float displayFrac;
    float finalFrac;
    float xadjust;
    int visibleHeight;
    float color[4];
    int initialized;
};

extern console_t con;
extern int con_fieldWidth;   // width of new input lines, in characters

void Console_Init(void);
void Console_Print(const char *text);
void Console_Close(void);
void Console_ClearNotify(void);
void Console_RunScroll(void);
void Console_Draw(void);
void Console_PageUp(void);
void Console_PageDown(void);
void Console_Top(void);
void Console_Bottom(void);
// Sets the width of the console's input line and of new input lines.
void Console_SetFieldWidth(int chars);
void Console_Toggle_f(void);

// ---------------------------------------------------------------- screen (screen.cpp)

#define SCREEN_WIDTH 640   // the virtual screen the modules and the client draw in
#define SCREEN_HEIGHT 480
#define SMALLCHAR_WIDTH 8   // small characters, in screen pixels
#define SMALLCHAR_HEIGHT 16
#define BIGCHAR_WIDTH 16   // big characters, in virtual units
#define BIGCHAR_HEIGHT 16

extern const float color_table[8][4];

void SCR_RegisterVariables(void);
void SCR_UpdateScreen(void);
void SCR_DrawScreenField(int stereoFrame);
void SCR_ScaleFromVirtual(float *x, float *y, float *w, float *h);
void SCR_FillArea(float x, float y, float w, float h, const float *color);
void SCR_DrawImage(float x, float y, float w, float h, int shader);
void SCR_DrawGlyph(float x, float y, float size, int ch);
void SCR_DrawSmallGlyph(int x, int y, int ch);
void SCR_DrawText(float x, float y, float size, const char *text, const float *color, int forceColor);
void SCR_DrawBigText(float x, float y, const char *text, float alpha);
void SCR_DrawSmallText(int x, int y, const char *text, const float *color, int forceColor);
void SCR_AddGraphSample(float value, int color);
void SCR_DrawRecordingLine(void);

// ---------------------------------------------------------------- user-interface module (ui_module.cpp)

// Module commands, menus and system-call numbers: core/shared/ui_module.h.

void CL_InitUI(void);
int32_t CL_UISyscallDispatch(int32_t *args);
void Browser_LoadCache(void);
void Browser_SaveCache(void);
void Browser_ResetPings(int source);
int Browser_AddServer(int source, const char *name, const char *address);
void Browser_RemoveServer(int source, const char *address);
void Browser_AddressString(int source, int n, char *buffer, int size);
void Browser_ServerInfo(int source, int n, char *buffer, int size);
int Browser_ServerPing(int source, int n);
int Browser_CompareServers(int source, int sortKey, int sortDirection, int first, int second);
void Browser_SetVisible(int source, int n, int visible);
int Browser_IsVisible(int source, int n);
void CL_FillUIClientState(ui_client_state_t *state);
int CL_GetConfigString(int index, char *buffer, int size);

// ---------------------------------------------------------------- server browser (browser.cpp)

struct ping_slot_t {
    netaddr_t adr;   // port 0: free
    int start;
    int time;   // 0 while waiting
    char info[MAX_INFO_STRING];
};

struct status_slot_t {
    char string[MAX_SERVERSTATUS_TEXT];
    netaddr_t address;
    int time;
    int startTime;
    int pending;
    int print;
    int retrieved;
};

extern ping_slot_t cl_pinglist[MAX_PINGREQUESTS];
extern status_slot_t cl_serverStatusList[MAX_SERVERSTATUSREQUESTS];

// The list of a source (0 to 3), its count and capacity; null for any other source.
server_info_record_t *Browser_List(int source, int **count, int *capacity);
void CL_ClearServerRecord(server_info_record_t *entry, const server_address_t *address);
void CL_UpdateServerRecord(server_info_record_t *entry, const char *info, int ping);
void CL_UpdateServerRecordsAt(netaddr_t address, const char *info, int ping);
int Ping_FindFree(void);
void Ping_GetResult(int n, char *buffer, int size, int *ping);
void Ping_GetInfo(int n, char *buffer, int size);
void Ping_Clear(int n);
int Ping_QueueCount(void);
int Ping_UpdateVisible(int source);
status_slot_t *CL_FindStatusSlot(netaddr_t address);
int CL_QueryServerStatus(const char *address, char *buffer, int size);
void CL_HandleInfoResponse(netaddr_t from, msg_t *msg);
void CL_HandleStatusResponse(netaddr_t from, msg_t *msg);
void CL_ServersResponsePacket(netaddr_t from, msg_t *msg);
void CL_HandleMotdReply(netaddr_t from);
void CL_AskMessageOfTheDay(void);
void CL_LocalServers_f(void);
void CL_GlobalServers_f(void);
void CL_Ping_f(void);
void CL_ServerStatus_f(void);
// Forgets every ping, status query and master request (the client is shut down).
void Browser_Shutdown(void);

// ---------------------------------------------------------------- cinematics (cinematic.cpp)

#define MAX_CINEMATICS 16

// SCR_PlayCinematic flags
#define CIN_FULLSCREEN 1
#define CIN_LOOP 2
#define CIN_HOLD 4
#define CIN_SILENT 8
#define CIN_SHADER 16

// CIN_Run and CIN_Stop statuses
#define CIN_STATUS_IDLE 0
#define CIN_STATUS_PLAYING 1
#define CIN_STATUS_STOPPED 2
#define CIN_STATUS_LOOPED 5

int SCR_PlayCinematic(const char *name, int x, int y, int w, int h, int flags);
int CIN_HandleForVideo(void);   // the first free slot; none free is a drop error
int CIN_Run(int handle);
void CIN_Upload(int handle);
int CIN_Stop(int handle);
void CIN_Draw(int handle);
void CIN_SetScreenRect(int handle, int x, int y, int w, int h);
void SCR_RunFullScreenCinematic(void);
void SCR_DrawFullScreenCinematic(void);
void SCR_StopFullScreenCinematic(void);
void CL_PlayCinematic_f(void);

// ---------------------------------------------------------------- start-up and shutdown (cl_startup.cpp)

// Registers a client command and remembers its name, so that CL_Shutdown removes
// exactly what start-up registered. Every command of the client goes through here.
void CL_AddCommand(const char *name, command_handler_t handler);
void CL_RemoveRegisteredCommands(void);

void CL_InitRenderer(void);
void CL_StartRendererMedia(void);
void CL_ShutdownRenderer(void);
void CL_RendererPrintf(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void *CL_RendererMalloc(int size);
int CL_ScaledMsec(void);

// ---------------------------------------------------------------- connection (cl_main.cpp)

extern cvar_record_t *cl_timeout, *cl_maxpackets, *cl_packetdup, *cl_shownet, *cl_showSend, *cl_timeNudge,
    *cl_showTimeDelta, *cl_freezeDemo, *cl_nodelta, *cl_debugMove, *cl_noprint, *cl_motd, *cl_avidemo, *cl_forceavidemo,
    *cl_yawspeed, *cl_pitchspeed, *cl_anglespeedkey, *cl_run, *cl_sensitivity, *cl_mouseAccel, *cl_freelook,
    *cl_showmouserate, *cl_allowDownload, *cl_conXOffset, *cl_inGameVideo, *cl_serverStatusResendTime, *cl_maxPing,
    *m_pitch, *m_yaw, *m_forward, *m_side, *m_filter, *cl_timedemo;

void CL_OutOfBandPacket(netaddr_t from, msg_t *msg);
void CL_CheckForResend(void);
void CL_HandleDisconnectPacket(netaddr_t from);
void CL_TestConnectionTimeout(void);
void CL_ResendChangedUserinfo(void);
void CL_ResetClientState(void);
void CL_Connect_f(void);
void CL_Reconnect_f(void);
void CL_Disconnect_f(void);
void CL_ForwardToServer_f(void);
void CL_Rcon_f(void);

// ---------------------------------------------------------------- server messages (cl_parse.cpp)

extern int cl_pureServer;   // the server's sv_pure as the last systeminfo said

void CL_ParseServerMessage(msg_t *msg);
void CL_ParseGamestate(msg_t *msg);
// The game state's reading alone: cl reset, configstrings, baselines, client number and
// checksum feed (CL_ParseGamestate then applies it and starts the load).
void CL_ReadGamestate(msg_t *msg);
void CL_ReadSnapshot(msg_t *msg);
void CL_ParsePacketEntities(msg_t *msg, const client_snapshot_t *oldframe, client_snapshot_t *newframe);
void CL_ParseDownload(msg_t *msg);
void CL_ApplySystemInfo(void);
int CL_SystemInfoMayForce(const char *name);
int CL_EnvironmentNameChoosesLibraries(const char *name);
// Variables one game state's system info may create.
#define MAX_SERVER_CREATED_VARIABLES 64
int CL_DownloadNameIsSafe(const char *name);
void CL_StartDownloads(void);
void CL_StartNextDownload(void);
void CL_BeginDownload(const char *localName, const char *remoteName);
void CL_FinishConnectionLoad(void);
void CL_SendPureReport(void);

// ---------------------------------------------------------------- input and channel (cl_input.cpp)

void CL_RegisterInputCommands(void);
void CL_SendCommandsIfDue(void);
void CL_SendUserCommandPacket(void);
void CL_QueueReliableCommand(const char *text);
void CL_ChannelTransmit(net_channel_t *channel, msg_t *msg);
void CL_ChannelTransmitNextFragment(net_channel_t *channel);
int CL_ChannelProcess(net_channel_t *channel, msg_t *msg);
void CL_ScrambleOutgoing(msg_t *msg);
void CL_UnscrambleIncoming(msg_t *msg);
void CL_CenterView_f(void);
user_cmd_t CL_BuildUserCmd(void);

// ---------------------------------------------------------------- demos (cl_demo.cpp)

void CL_Record_f(void);
void CL_StopRecord_f(void);
void CL_PlayDemo_f(void);
void CL_RecordDemoMessage(msg_t *msg, int headerBytes);
void CL_ReadDemoMessage(void);
void CL_NextDemo(void);
void CL_FinishDemoPlayback(void);
void CL_AutoDemoName(int number, char *out, int size);

// ---------------------------------------------------------------- client game module (cl_cgame.cpp)

enum cgame_module_command {
    CGM_INIT = 0,
    CGM_SHUTDOWN = 1,
    CGM_CONSOLE_COMMAND = 2,
    CGM_DRAW_ACTIVE_FRAME = 3,
    CGM_CROSSHAIR_PLAYER = 4,
    CGM_LAST_ATTACKER = 5,
    CGM_KEY_EVENT = 6,
    CGM_MOUSE_EVENT = 7,
    CGM_EVENT_HANDLING = 8,
};

void CL_InitCGame(void);
void CL_DrawCGameFrame(int stereoFrame);
void CL_SetCGameTime(void);
int CL_GetSnapshot(int number, cgame_snapshot_t *out);
int CL_GetServerCommand(int number);
int CL_GetUserCmd(int number, user_cmd_t *out);
void CL_ApplyConfigstring(void);
void CL_LoadClipMap(const char *name);
void CL_SetKeyCatchers(int bits);
int32_t CL_CgameSyscallDispatch(int32_t *args);
const char *CL_ConfigString(int index);   // "" for an empty or out-of-range index
// The bot library the server bound (its script precompiler serves both client-side
// modules), or null.
const struct bot_export_table_t *CL_BotLibrary(void);
// The script precompiler's five entries, numbered in this order by both client-side
// modules' system calls.
enum precompiler_call_t {
    PRECOMP_ADD_GLOBAL_DEFINE,
    PRECOMP_LOAD_SOURCE,
    PRECOMP_FREE_SOURCE,
    PRECOMP_READ_TOKEN,
    PRECOMP_SOURCE_FILE_AND_LINE,
};
// One of them made by the module being called, its arguments in args[1..3] (its blocks
// checked against the module's image); 0 while no bot library is bound.
int32_t CL_PrecompilerCall(int call, const int32_t *args);
