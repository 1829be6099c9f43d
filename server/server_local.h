// Server records and the links between the server's own files.
//
// Everything here runs on the main thread over the two globals `svs` (kept from the
// first start to the shutdown) and `sv` (the level, zeroed at every spawn). Module
// memory is read in place through the game data registration; numbers a module hands
// over are checked against that registration before anything is indexed with them,
// and blocks a bytecode module names are checked against its image (native modules
// are trusted, as their code already runs in the process).
#pragma once

#ifndef BROMAK_INSIDE_SERVER
#error "server/server_local.h is private to server/"
#endif

#include "server/server.h"
#include "core/core.h"
#include "core/shared/game_records.h"
#include "core/shared/trace_records.h"
#include "core/shared/game_module.h"
#include "net/net.h"
#include "vm/vm.h"
#include "collision/collision.h"
#include "botlib/botlib.h"

#define MAX_CLIENTS 64
#define MAX_CONFIGSTRINGS 1024
#define MAX_GENTITIES 1024
#define ENTITYNUM_WORLD (MAX_GENTITIES - 2)
#define MAX_RELIABLE_COMMANDS 64
#define PACKET_BACKUP 32
#define PACKET_MASK (PACKET_BACKUP - 1)
#define MAX_SNAPSHOT_ENTITIES 1024
#define MAX_PACKET_USERCMDS 32
#define MAX_CHALLENGES 1024
#define MAX_AREA_BYTES 32
#define MAX_DOWNLOAD_WINDOW 8
#define MAX_DOWNLOAD_BLKSIZE 2048
#define MAX_MASTER_SERVERS 5
#define PORT_MASTER 27950
#define HEARTBEAT_MSEC 300000
#define HEARTBEAT_GAME "Bromak-1"
#define PROTOCOL_VERSION 68
#define AREA_NODES 64
#define AREA_DEPTH 4
// Messages composed while a fragmented one is still going out wait in a queue of zone
// nodes, each as long as its message; past this many the client cannot keep up and is
// dropped.
#define MAX_QUEUED_MESSAGES 32
// The bytes all clients' queues may hold together, and the main zone's bytes a new node
// must leave free: what peers make the server keep can never exhaust the zone.
#define MAX_QUEUED_BYTES (2 * 1024 * 1024)
#define QUEUE_ZONE_RESERVE (1024 * 1024)

// Configstrings the engine itself fills.
#define CS_SERVERINFO 0
#define CS_SYSTEMINFO 1
#define CS_WARMUP 5

// ---------------------------------------------------------------- shared entity layout

// The shared part (entity_shared_t) and the SVF_ bits are the shared records'.
struct shared_entity_t {
    entity_state_t s;
    byte modulePrivate[208];
    entity_shared_t r;
};
static_assert(sizeof(shared_entity_t) == 516, "shared_entity_t layout");
static_assert(offsetof(shared_entity_t, r) == 416, "entity_shared_t at 416");
static_assert(offsetof(shared_entity_t, r.singleClient) == 428, "single client at 428");
static_assert(offsetof(shared_entity_t, r.mins) == 436, "mins at 436");
static_assert(offsetof(shared_entity_t, r.contents) == 460, "contents at 460");
static_assert(offsetof(shared_entity_t, r.absmin) == 464, "absolute mins at 464");
static_assert(offsetof(shared_entity_t, r.currentOrigin) == 488, "current origin at 488");
static_assert(offsetof(shared_entity_t, r.currentAngles) == 500, "current angles at 500");
static_assert(offsetof(shared_entity_t, r.ownerNum) == 512, "owner at 512");

// ---------------------------------------------------------------- operation codes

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

enum clc_ops {
    clc_bad = 0,
    clc_nop = 1,
    clc_move = 2,
    clc_moveNoDelta = 3,
    clc_clientCommand = 4,
    clc_EOF = 5,
};

// ---------------------------------------------------------------- records

enum client_state { CS_FREE = 0, CS_ZOMBIE = 1, CS_CONNECTED = 2, CS_PRIMED = 3, CS_ACTIVE = 4 };

struct world_sector_t;

struct sv_entity_t {
    world_sector_t *worldSector;
    entity_state_t baseline;
    int numClusters;
    int clusternums[16];
    int lastCluster;
    int areanum;
    int areanum2;
};

// A sector's linked entities by number, oldest first: walked from the end they come
// newest first, as a list pushed at its head gives them. Numbers in an array rather than
// a chain through the entity records, so that a query's loads of the entities' bounds
// need not wait on one another.
struct world_sector_t {
    int axis;
    float dist;
    world_sector_t *children[2];
    uint16_t *members;   // room for MAX_GENTITIES
    int count;
};

struct client_frame_t {
    int areaByteCount;
    byte areaMask[MAX_AREA_BYTES];
    player_state_t playerState;
    int entityCount;
    int firstEntity;
    int sentTime;
    int ackTime;
    int messageBytes;
    int pass;   // the snapshot pass that built it (-1: outside a clean pass)
};

struct challenge_t {
    netaddr_t address;
    int value;
    int createTime;
    int replyTime;
    int connected;
};

// The message's bytes follow the node in the same zone block.
struct queued_message_t {
    msg_t msg;
    queued_message_t *next;
    int bytes;   // the whole block
};

struct sv_client_t {
    int state;
    char userinfo[MAX_INFO_STRING];
    char commandRing[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int commandSeq;
    int commandAck;
    int commandSent;
    int messageAck;
    int gamestateSeq;
    int challenge;
    user_cmd_t lastCmd;
    int clientCmdSeq;
    char clientCmdText[MAX_STRING_CHARS];
    shared_entity_t *gameEntity;
    char name[32];

    char dlName[MAX_KPATH];
    file_handle_t dlFile;
    int dlSize;
    int dlRead;
    int dlAckBlock;
    int dlReadBlock;
    int dlSendBlock;
    byte *dlBlocks[MAX_DOWNLOAD_WINDOW];
    int dlBlockSizes[MAX_DOWNLOAD_WINDOW];
    int dlEofQueued;
    int dlSendTime;
    int dlCounted;   // this client's request is counted in sv_clientDownloadFile

    int deltaBase;
    int floodUntil;
    int lastHeard;
    int connectTime;
    int nextSendTime;
    int rateLimited;
    int silentFrames;

    client_frame_t frames[PACKET_BACKUP];
    int ping;
    int rate;
    int snapInterval;
    int pureOk;
    int pureReplied;

    net_channel_t channel;
    queued_message_t *queueHead;
    queued_message_t **queueTail;
    int queueLength;
    int queueBytes;
    // A game state the client asked for, waiting until its rate allows it; when the last
    // one went out and how long it was.
    int gamestateDue;
    int gamestateTime;
    int gamestateBytes;
};

struct server_static_t {
    int initialized;
    int time;
    int snapFlagBit;
    sv_client_t *clients;
    int numSnapshotEntities;
    int nextSnapshotEntities;
    entity_state_t *snapshotRing;
    int *snapshotNumbers;   // the entity numbers of the ring's states, side by side (read by the merge)
    int heartbeatDue;
    int nextDownloadCheck;
    challenge_t challengeTable[MAX_CHALLENGES];
    netaddr_t rconReplyAddress;
    // Change tracking of the snapshot passes: every entity's state as the last pass saw it,
    // and the pass that last saw it change. An entity unchanged since a client's base
    // frame needs no comparison to know its delta is empty.
    entity_state_t *passStates;
    int *passChanged;
    int snapshotPass;
    int inSnapshotPass;
    int passDirty;   // a module ran during the pass: its frames are not trusted for that
    int candidatePass;   // the pass whose start gathered what the visibility walk reads
    // Records in `clients`: loops go by this, not by the variable, whose latched value
    // may be applied by any read before the array is resized.
    int clientCount;
    int queuedBytes;   // the zone blocks of every client's queue
};

enum level_state { SS_DEAD = 0, SS_LOADING = 1, SS_GAME = 2 };

struct server_level_t {
    int state;
    int inRestart;
    int levelId;
    int spawnLevelId;
    int pureFeed;
    int feedLevelId;
    int snapshotSerial;
    int frameResidual;
    char *configstrings[MAX_CONFIGSTRINGS];
    sv_entity_t svEntities[MAX_GENTITIES];
    const char *entityTokenCursor;
    const char *entityTokenSaved;

    // game data registration
    byte *gentities;
    int numEntities;
    int gentitySize;
    byte *gameClients;
    int gameClientSize;

    int restartDue;
};

extern server_static_t svs;
extern server_level_t sv;
extern vm_t *sv_gameModule;
extern vm_t *sv_companionModule;
extern int sv_botsEnabled;

// ---------------------------------------------------------------- variables

extern cvar_record_t *sv_fps, *sv_timeout, *sv_zombietime, *sv_maxclients, *sv_privateClients;
extern cvar_record_t *sv_privatePassword, *sv_rconPassword, *sv_hostname, *sv_maxRate, *sv_minPing;
extern cvar_record_t *sv_maxPing, *sv_floodProtect, *sv_pure, *sv_reconnectlimit, *sv_padPackets;
extern cvar_record_t *sv_killserver, *sv_lanForceRate, *sv_allowDownload, *sv_clientDownloadFile;
extern cvar_record_t *sv_autoDStateChange, *sv_master[MAX_MASTER_SERVERS], *sv_mapname, *sv_gametype;
extern cvar_record_t *sv_serverid, *sv_showloss;
extern cvar_record_t *sv_clientsPerAddress;   // slots one address may hold

// ---------------------------------------------------------------- frame.cpp

int SV_PauseCheck(void);
void SV_UpdatePings(void);
void SV_DropIdleClients(void);
void SV_QueueServerCommand(sv_client_t *cl, const char *text);
void SV_PostServerCommand(sv_client_t *cl, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
const char *SV_EscapeNewlines(const char *text);
int SV_ClientNumber(const sv_client_t *cl);
int SV_CountConnected(void);

// ---------------------------------------------------------------- handshake.cpp

void SV_OutOfBandRequest(netaddr_t from, msg_t *msg);
void SV_ChallengeRequest(netaddr_t from);
void SVC_DirectConnect(netaddr_t from);
void SV_StatusRequest(netaddr_t from);
void SV_InfoRequest(netaddr_t from);
void SV_RemoteCommand(netaddr_t from, msg_t *msg);
// Fixed-time comparison: 1 when both texts are equal.
int SV_TextsEqualFixedTime(const char *a, const char *b);

// ---------------------------------------------------------------- source_limits.cpp

// Limits of answers to senders nobody has verified, per source address and overall.
enum sv_limit_kind {
    LIMIT_CHALLENGE = 0,
    LIMIT_STATUS,
    LIMIT_INFO,
    LIMIT_RCON,
    LIMIT_RCON_REFUSED,
    LIMIT_CONNECT,
    LIMIT_DISCONNECT,
    LIMIT_KINDS
};
int SV_SourceLimitAllows(netaddr_t from, int kind);
void SV_ClearSourceLimits(void);
// Counts a refused remote console attempt; reported at most once per address per interval.
void SV_NoteRefusedRcon(netaddr_t from);

// ---------------------------------------------------------------- client_messages.cpp

void SV_SendClientGameState(sv_client_t *cl);
// The game state again, as a client's request asks: once for each game state it has
// received, paced by its rate (a waiting one goes out from SV_SendAllSnapshots).
void SV_ResendGamestate(sv_client_t *cl);
int SV_GamestateMayGo(const sv_client_t *cl);
void SV_ClientBeginPlay(sv_client_t *cl, const user_cmd_t *cmd);
void SV_ParseClientMessage(sv_client_t *cl, msg_t *msg);
int SV_ClientCommandItem(msg_t *msg, sv_client_t *cl);
void SV_RunClientCommand(sv_client_t *cl, const char *text, int clientOK);
void SV_ReadClientMoves(sv_client_t *cl, msg_t *msg, int delta);
void SV_RunClientThink(sv_client_t *cl, const user_cmd_t *cmd);
void SV_DropClientWithReason(sv_client_t *cl, const char *reason);
void SV_ParseUserinfo(sv_client_t *cl);
// A client's userinfo text as the server keeps it: cut to size, without control bytes.
void SV_TakeUserinfo(char *userinfo, int size, const char *text);
// The server's "ip" pair, replacing any the client wrote, room made by cutting its text.
void SV_SetClientAddressInfo(char *userinfo, netaddr_t from);
int SV_UserCommandKey(const sv_client_t *cl);

// ---------------------------------------------------------------- downloads.cpp

void SV_DownloadCommand(sv_client_t *cl);
void SV_NextBlockCommand(sv_client_t *cl);
void SV_StopDownloadCommand(sv_client_t *cl);
void SV_DownloadDoneCommand(sv_client_t *cl);
void SV_WriteDownloadBlocks(sv_client_t *cl, msg_t *msg);
void SV_EndDownload(sv_client_t *cl);
void SV_RecountDownloads(void);
int SV_DownloadNameIsAllowed(const char *name);
// The name with one kind of separator and no empty or "." parts.
void SV_NormaliseDownloadName(const char *name, char *out, int size);
// The archive of the search path (its game directory, name and ".pkx") a download name
// stands for; 0 when the server offers none by that name.
int SV_FindOfferedArchive(const char *name, char *archive, int size);
int SV_EffectiveRate(const sv_client_t *cl);

// ---------------------------------------------------------------- snapshots.cpp

void SV_SendAllSnapshots(void);
void SV_ComposeClientMessage(sv_client_t *cl);
void SV_AssembleSnapshot(sv_client_t *cl);
void SV_WriteServerCommands(sv_client_t *cl, msg_t *msg);
int SV_FirstPendingCommand(const sv_client_t *cl);
void SV_WriteSnapshot(sv_client_t *cl, msg_t *msg);
int SV_RateDelay(const sv_client_t *cl, int bytes);
void SV_SendToClient(msg_t *msg, sv_client_t *cl);

// ---------------------------------------------------------------- operator_commands.cpp

void SV_RegisterOperatorCommands(void);
void SV_SendHeartbeats(void);
void SV_SendFinalHeartbeats(void);
void SV_MapRestart_f(void);

// ---------------------------------------------------------------- channel.cpp

void SV_Netchan_Transmit(sv_client_t *cl, msg_t *msg);
void SV_Netchan_TransmitNextFragment(sv_client_t *cl);
int SV_Netchan_Receive(sv_client_t *cl, msg_t *msg);
void SV_ScrambleOutgoing(sv_client_t *cl, msg_t *msg);
void SV_UnscrambleIncoming(sv_client_t *cl, msg_t *msg);
void SV_ClearMessageQueue(sv_client_t *cl);
// The channel sequence the next message given to SV_Netchan_Transmit will go out under.
int SV_Netchan_NextSequence(const sv_client_t *cl);

// ---------------------------------------------------------------- game_module.cpp

int32_t SV_GameSyscallDispatch(int32_t *args);
// Module arguments as the services take them. A block of length bytes at a module address
// (null stays null; for bytecode it must end inside the image, else a drop error naming
// the call); a needed block may not be null; a text must be terminated inside the image
// (a null needed text reads as ""); vectors are 12-byte blocks. Native modules are trusted.
void *SV_Block(int32_t address, int64_t length, const char *call);
void *SV_NeededBlock(int32_t address, int64_t length, const char *call);
const char *SV_Text(int32_t address, const char *call);
const char *SV_NeededText(int32_t address, const char *call);
float *SV_Vector(int32_t address, const char *call);
float *SV_NeededVector(int32_t address, const char *call);
// A float argument word (its bit pattern) and a float result as its bit pattern.
float SV_ArgFloat(int32_t word);
int32_t SV_FloatBits(float value);
// The record of a number already known to be below the registered count (an area
// query's answer): no checks.
inline shared_entity_t *SV_EntityRecord(int number) {
    return (shared_entity_t *)(sv.gentities + number * sv.gentitySize);
}
shared_entity_t *SV_GameEntityAt(int number);
player_state_t *SV_GameClientAt(int number);
sv_entity_t *SV_SvEntityForGentity(const shared_entity_t *ent);
shared_entity_t *SV_GameEntityForSvEntity(const sv_entity_t *svEnt);
void SV_RegisterGameArrays(void *entities, int count, int entitySize, void *clients, int clientSize);
void SV_GameQueueServerCommand(int clientNum, const char *text);
void SV_GameKickClient(int clientNum, const char *reason);
void SV_GetUsercmd(int clientNum, user_cmd_t *out);
// A module-supplied entity number, bounded by the registered count (drop error naming the call).
int SV_CheckedEntityNumber(int number, const char *call);
// Copies a refusal text the main module answered with (its address) into out.
void SV_ModuleTextAt(int32_t address, char *out, int size);

// ---------------------------------------------------------------- level.cpp

void SV_CreateGameModules(void);
void SV_InitGameModule(int restart);
void SV_RestartGameModules(void);
void SV_GameModuleShutdown(void);
void SV_SpawnMap(const char *mapname, int killBots);
void SV_SetConfigstring(int index, const char *text);
void SV_GetConfigstring(int index, char *buffer, int size);
void SV_SetUserinfo(int clientNum, const char *text);
void SV_GetUserinfo(int clientNum, char *buffer, int size);
void SV_GetServerinfo(char *buffer, int size);
void SV_BuildBaselines(void);
void SV_Startup(void);
void SV_ResizeClientArray(void);
void SV_ClearLevel(void);
void SV_SendFinalMessage(const char *text);
int SV_GameCall(int command, int a = 0, int b = 0, int c = 0);

// Hooks into the local client (nothing happens while no client is built in).
void SV_ClientLocalMapLoading(void);
void SV_ClientShutdownModules(void);

// ---------------------------------------------------------------- world.cpp

void SV_ResetWorldSectors(void);
void SV_LinkGameEntity(shared_entity_t *ent);
void SV_UnlinkEntity(shared_entity_t *ent);
int SV_EntitiesInBox(const vec3_t mins, const vec3_t maxs, int *list, int maxcount);
clip_handle_t SV_EntityClipHandle(const shared_entity_t *ent);
void SV_TraceMove(trace_result_t *results, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                  int passEntityNum, int contentmask, int capsule);
void SV_TraceAgainstEntity(trace_result_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                           const vec3_t end, int entityNum, int contentmask, int capsule);
int SV_ContentsAtPoint(const vec3_t p, int passEntityNum);
int SV_EntityTouchesBox(const vec3_t mins, const vec3_t maxs, const shared_entity_t *ent, int capsule);
void SV_SetBrushModel(shared_entity_t *ent, const char *name);
int SV_PointsInPVS(const vec3_t p1, const vec3_t p2);
int SV_PointsInPVSIgnoringPortals(const vec3_t p1, const vec3_t p2);
void SV_SetEntityAreaPortalState(shared_entity_t *ent, int open);
void SV_SectorListCommand(void);
extern world_sector_t sv_worldSectors[AREA_NODES];

// ---------------------------------------------------------------- bot_glue.cpp

void SV_BotRegisterCvars(void);
void SV_BotInitBotLib(void);
// Undoes SV_BotInitBotLib (the debug polygons go back to the zone, the library's table is
// forgotten), for a server layer started again in the same process.
void SV_BotShutdownBotLib(void);
int SV_BotLibSetup(void);
int SV_BotLibRelease(void);
void SV_BotRunAIFrame(int time);
int SV_AllocateBotClient(void);
void SV_BotFreeClient(int clientNum);
int SV_BotNextConsoleMessage(int clientNum, char *buffer, int size);
int SV_BotSnapshotEntity(int clientNum, int index);
int SV_BotDebugPolygonAdd(int color, int numPoints, const float *points);
void SV_BotDebugPolygonRemove(int number);
// The bot library's functions (null when it refused the API version), and the entry
// that hands them over: BotLib_GetAPI, unless a test puts a recording library there
// before the server starts.
extern bot_export_table_t *sv_botExports;
extern bot_export_table_t *(*sv_botLibEntry)(int apiVersion, const bot_import_table_t *imports);
// Game system calls 202 to 208 and 300 to 581: the slot's function with the module's
// arguments converted (drop error "Bad game system trap: %i" for numbers in between).
int32_t SV_BotForwardCall(int number, int32_t *args);
