// Everything the companion's own files share: constants, module-wide state and the
// prototypes of every routine (the rule copies call each other in cycles).
//
// Conventions: the records of the main module are read and written in place through
// g_level, g_entities and g_clients; nothing is cached across commands. Errors go
// through G_RaiseError, which never returns, so nothing here holds a resource across
// a call that can raise. Floats are single precision and compared exactly where the
// rules do; truncations are explicit casts.
#pragma once

#ifndef BROMAK_INSIDE_COMPANION
#error "companion/companion_local.h is private to companion/"
#endif

#include "companion/companion.h"
#include "core/shared/game_module.h"
#include "core/shared/shared.h"

// C linkage keeps the symbol name unmangled so the loader can look it up by its plain name, and
// default visibility keeps it exported even when the library is built with hidden symbols.
#define COMPANION_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------- engine constants

enum { EXEC_NOW = 0, EXEC_INSERT = 1, EXEC_APPEND = 2 };
// Passed as the mode of trap_FS_FOpenFile; the EXEC values above go to trap_SendConsoleCommand as
// its first argument instead.
enum { FS_READ = 0, FS_WRITE = 1 };

// ---------------------------------------------------------------- game constants

#define POOL_SIZE (256 * 1024)
// Client n owns entity slot n, so slots below this bound must not be handed out to spawned
// entities.
#define FIRST_SPAWN_SLOT MAX_GCLIENTS
// The top two entity numbers are reserved for ENTITYNUM_WORLD and ENTITYNUM_NONE. A spawn that
// reached them would collide with the world entity that G_InflictDamage substitutes for a null
// attacker.
#define MAX_SPAWN_COUNT (MAX_GENTITIES - 2)

#define CS_SCORES1 6
#define CS_SCORES2 7
#define CS_INTERMISSION 22
#define CS_FLAGSTATUS 23
#define CS_SHADERSTATE 24
// The three blocks that start here lie back to back: 32 + 256 = 288 is CS_SOUNDS, and 288 + 256 =
// 544 is CS_PLAYERS. Raising MAX_MODELS or MAX_SOUNDS without moving the later bases would make
// one block overwrite the next.
#define CS_MODELS 32
#define CS_SOUNDS 288
#define CS_PLAYERS 544
#define MAX_MODELS 256
#define MAX_SOUNDS 256

enum { TEAM_FREE = 0, TEAM_RED = 1, TEAM_BLUE = 2, TEAM_SPECTATOR = 3 };
enum { SPECTATOR_NOT = 0, SPECTATOR_FREE = 1, SPECTATOR_FOLLOW = 2, SPECTATOR_SCOREBOARD = 3 };
enum { CON_DISCONNECTED = 0, CON_CONNECTING = 1, CON_CONNECTED = 2 };
// The order carries meaning: from GT_TEAM upward the modes are played in teams, so a comparison
// with GT_TEAM separates them. Rules for a single mode compare for equality, as G_InflictDamage
// does with GT_CTF.
enum {
    GT_FFA = 0,
    GT_TOURNAMENT = 1,
    GT_SINGLE_PLAYER = 2,
    GT_TEAM = 3,
    GT_CTF = 4,
    GT_1FCTF = 5,
};

enum { TR_STATIONARY = 0, TR_INTERPOLATE = 1, TR_LINEAR = 2, TR_LINEAR_STOP = 3, TR_SINE = 4, TR_GRAVITY = 5 };

// Entity types travel to the clients inside the entity state, so the numbers have to match the
// client side and the gaps between them must stay. Types above ET_EVENTS are one-shot event
// entities whose type is ET_EVENTS plus the event; EV_OBITUARY is sent as 13 + 60 = 73.
enum {
    ET_GENERAL = 0,
    ET_PLAYER = 1,
    ET_ITEM = 2,
    ET_MISSILE = 3,
    ET_MOVER = 4,
    ET_PORTAL = 6,
    ET_INVISIBLE = 10,
    ET_EVENTS = 13,
};

enum {
    IT_BAD = 0,
    IT_WEAPON = 1,
    IT_AMMO = 2,
    IT_ARMOR = 3,
    IT_HEALTH = 4,
    IT_POWERUP = 5,
    IT_HOLDABLE = 6,
    IT_PERSISTANT_POWERUP = 7,
    IT_TEAM = 8,
};

// Indices into ps.powerups, not bits. G_InflictDamage treats a non-zero entry at PW_BATTLESUIT as
// the suit being worn.
enum { PW_QUAD = 1, PW_BATTLESUIT = 2, PW_REDFLAG = 7, PW_BLUEFLAG = 8, PW_NEUTRALFLAG = 9 };
// Indices into ps.stats. STAT_HEALTH mirrors the entity's own health field, so code that changes
// one must change the other. STAT_MAX_HEALTH also serves as a percentage that scales the damage a
// client deals: at 50, a hit of 40 becomes 20.
enum {
    STAT_HEALTH = 0,
    STAT_HOLDABLE_ITEM = 1,
    STAT_WEAPONS = 2,
    STAT_ARMOR = 3,
    STAT_DEAD_YAW = 4,
    STAT_CLIENTS_READY = 5,
    STAT_MAX_HEALTH = 6
};
// Indices into ps.persistant. PERS_HITS is a running counter that rises for enemy hits and falls
// for team hits, so its change matters rather than its value. PERS_ATTACKEE_ARMOR packs two
// numbers, the victim's health above the low eight bits and the armor inside them.
enum {
    PERS_SCORE = 0,
    PERS_HITS = 1,
    PERS_RANK = 2,
    PERS_TEAM = 3,
    PERS_SPAWN_COUNT = 4,
    PERS_PLAYEREVENTS = 5,
    PERS_ATTACKER = 6,
    PERS_ATTACKEE_ARMOR = 7,
    PERS_KILLED = 8,
    PERS_IMPRESSIVE_COUNT = 9,
    PERS_EXCELLENT_COUNT = 10,
    PERS_DEFEND_COUNT = 11,
    PERS_ASSIST_COUNT = 12,
    PERS_GAUNTLET_FRAG_COUNT = 13,
    PERS_CAPTURES = 14
};
enum { PM_DEAD = 3, PM_INTERMISSION = 5 };
enum { WP_NONE = 0, WP_GAUNTLET = 1, WP_MACHINEGUN = 2, WP_BFG = 9, WP_GRAPPLING_HOOK = 10 };

// Combined with the rank by OR when players share a place: a tie on rank 2 is stored as 0x4002.
// Mask the bit off before using the value as a plain rank.
#define RANK_TIED_FLAG 0x4000

// Bits of the entity's flags field. The EF_ bits below belong to a different field and reuse the
// same values, 0x10 being both FL_NO_DAMAGE and EF_PLAYER_EVENT, so the two sets must not be
// mixed.
#define FL_NO_DAMAGE 0x10
#define FL_KILLED 0x800
#define FL_DROPPED_ITEM 0x1000
#define FL_NO_BOTS 0x2000
#define FL_NO_HUMANS 0x4000
#define FL_FORCE_GESTURE 0x8000

#define EF_DEAD 0x1
// Toggled rather than set: clients compare it with the previous snapshot, and a change tells them
// to jump to the new position instead of interpolating across the gap.
#define EF_TELEPORT_BIT 0x4
#define EF_AWARD_EXCELLENT 0x8
#define EF_PLAYER_EVENT 0x10
#define EF_BOUNCE 0x20
#define EF_AWARD_GAUNTLET 0x40
#define EF_NODRAW 0x80
#define EF_KAMIKAZE 0x200
#define EF_AWARD_CAPTURE 0x800
#define EF_CONNECTION 0x2000
#define EF_AWARD_DEFEND 0x10000
#define EF_AWARD_ASSIST 0x20000
// Mask for clearing the award icons in one step. The five EF_AWARD_ bits above add up to 0x30848,
// and the mask additionally covers 0x8000. A new award bit has to be added here too, or it would
// outlive the clearing.
#define EF_AWARDS 0x38848

// Modifiers for the dflags argument of G_InflictDamage. DAMAGE_NO_PROTECTION skips the team check
// and FL_NO_DAMAGE but leaves the battle suit in force, while DAMAGE_NO_ARMOR sends the whole
// amount to health. DAMAGE_RADIUS marks splash, which the suit stops completely.
#define DAMAGE_RADIUS 0x1
#define DAMAGE_NO_ARMOR 0x2
#define DAMAGE_NO_DIRECTION 0x4
#define DAMAGE_NO_PROTECTION 0x8

#define CONTENTS_SOLID 0x1
#define CONTENTS_LAVA 0x8
#define CONTENTS_SLIME 0x10
#define CONTENTS_TRIGGER 0x40000000
#define CONTENTS_BODY 0x2000000
#define CONTENTS_CORPSE 0x4000000
// Needs the unsigned suffix because bit 31 does not fit a signed int. Testing it against the int
// from trap_PointContents converts that value to unsigned, so the bit test still works; an ordered
// comparison would not.
#define CONTENTS_NODROP 0x80000000u
// Made of CONTENTS_SOLID, CONTENTS_BODY and 0x10000, so a trace with this mask stops at living
// players but passes through corpses.
#define MASK_PLAYERSOLID 0x2010001
// Holds neither CONTENTS_BODY nor CONTENTS_CORPSE, so a trace with this mask passes through
// players and stops at solid world geometry.
#define MASK_SHOT 0x10001

// Surface bits are read from a trace's surface flags, not from contents. The values overlap, 0x10
// being CONTENTS_SLIME there and SURF_NOIMPACT here.
#define SURF_NOIMPACT 0x10
#define SURF_PORTALABLE 0x20
#define SURF_NOPORTAL 0x80

// Event numbers are interpreted by the client side, so they are fixed by its table and the list
// must not be renumbered to close the gaps.
enum {
    EV_ITEM_PICKUP = 19,
    EV_GLOBAL_ITEM_PICKUP = 20,
    EV_ITEM_RESPAWN = 40,
    EV_PLAYER_TELEPORT_IN = 42,
    EV_GENERAL_SOUND = 45,
    EV_GLOBAL_SOUND = 46,
    EV_GLOBAL_TEAM_SOUND = 47,
    EV_PAIN = 56,
    EV_DEATH1 = 57,
    EV_OBITUARY = 60,
    EV_POWERUP_BATTLESUIT = 62,
    EV_GIB_PLAYER = 64,
    EV_SCOREPLUM = 65,
    EV_TAUNT = 76,
};

// Causes of death, handed through G_InflictDamage to the victim's die callback. MOD_COUNT is an
// upper bound for range checks and table sizes, not a cause: valid values run from 0 to 23.
enum {
    MOD_UNKNOWN = 0,
    MOD_GAUNTLET = 2,
    MOD_WATER = 14,
    MOD_SLIME = 15,
    MOD_LAVA = 16,
    MOD_TELEFRAG = 18,
    MOD_FALLING = 19,
    MOD_SUICIDE = 20,
    MOD_TARGET_LASER = 21,
    MOD_COUNT = 24,
};

enum { RACE_IDLE = 0, RACE_RUNNING = 1, RACE_FINISHED = 2 };
#define RACE_MODE_EXCLUDED 3

enum { PORTAL_BLUE = 0, PORTAL_RED = 1 };
// The two portal rows follow the order of PORTAL_BLUE and PORTAL_RED, so row 36 plus the colour
// gives the matching item. Keep both pairs in the same order when rows are moved.
#define ITEM_ROW_PORTAL_BLUE 36
#define ITEM_ROW_PORTAL_RED 37
#define ITEM_ROW_COUNT 38

// ---------------------------------------------------------------- module-wide state

struct race_record_t {
    int rank;
    int minutes;
    int seconds;
    int milliseconds;
    int total;
    char name[512];
};

// Capacity of g_records. Code that adds a row has to keep g_recordCount at or below this number.
#define MAX_RACE_RECORDS 10
// The 532 equals the size of race_record_t, five 4-byte integers plus the 512-byte name, which
// gives 10 * 532 + 1 = 5321 bytes. The extra byte leaves room for a terminating zero. Enlarging
// the name means raising this number as well.
#define RECORDS_FILE_BUFFER (MAX_RACE_RECORDS * 532 + 1)

extern companion_syscall_t g_syscall;
extern game_level_t *g_level;
// Indexed by entity number. Numbers that come back from the engine need a range check against
// MAX_GENTITIES before use, as G_SplashDamage does.
extern game_entity_t *g_entities;
extern game_client_t *g_clients;

// Local mirrors of console variables, read through members such as g_friendlyFire.integer. Writing
// to a mirror does not change the variable itself; that goes through trap_Cvar_Set.
extern module_cvar_t g_cheats, g_restarted, g_gametype, g_maxclients, g_maxGameClients, g_dmflags, g_fraglimit,
    g_timelimit, g_capturelimit, g_synchronousClients, g_friendlyFire, g_teamAutoJoin, g_teamForceBalance, g_warmup,
    g_doWarmup, g_log, g_logSync, g_password, g_banIPs, g_filterBan, g_needpass, g_dedicated, g_speed, g_gravity,
    g_knockback, g_quadfactor, g_weaponRespawn, g_weaponTeamRespawn, g_forcerespawn, g_inactivity, g_debugMove,
    g_debugDamage, g_debugAlloc, g_motd, g_blood, g_podiumDist, g_podiumDrop, g_allowVote, g_listEntity,
    g_smoothClients, pmove_fixed, pmove_msec, g_rankings, g_portal;

// One byte per client slot, indexed by client number, so an index must be below MAX_GCLIENTS.
extern unsigned char g_raceState[MAX_GCLIENTS];
extern race_record_t g_records[MAX_RACE_RECORDS];
extern int g_recordCount;
extern int g_recordsLoaded;
extern int g_raceEndTime;
extern int g_deathAnimation;

// Holds one element more than ITEM_ROW_COUNT, so the valid item rows are 0 to 37 and index 38 is
// the extra element at the end.
extern const item_def_t bg_itemlist[ITEM_ROW_COUNT + 1];

// ---------------------------------------------------------------- system calls (syscalls.cpp)

void trap_Print(const char *text);
[[noreturn]] void trap_Error(const char *text);
int trap_Milliseconds(void);
void trap_Cvar_Register(module_cvar_t *cvar, const char *name, const char *value, int flags);
void trap_Cvar_Set(const char *name, const char *value);
int trap_Cvar_VariableIntegerValue(const char *name);
void trap_Cvar_VariableStringBuffer(const char *name, char *buffer, int size);
// Returns the file's length and stores the handle through the pointer. A successful open has to be
// paired with trap_FS_FCloseFile, and nothing that can raise an error may run in between, or the
// handle would be lost.
int trap_FS_FOpenFile(const char *path, file_handle_t *handle, int mode);
// Copies raw bytes and adds no terminating zero, so a buffer that is parsed as text needs one
// spare byte and the caller must set it.
void trap_FS_Read(void *buffer, int length, file_handle_t handle);
void trap_FS_Write(const void *buffer, int length, file_handle_t handle);
void trap_FS_FCloseFile(file_handle_t handle);
void trap_SendConsoleCommand(int when, const char *text);
// The two sizes are strides: the engine walks both arrays by them because it knows only the
// leading part of each structure. They must be the sizes the arrays were really laid out with.
void trap_LocateGameData(game_entity_t *entities, int count, int entitySize, game_client_t *clients, int clientSize);
// Client -1 addresses everyone; other values name one client slot.
void trap_SendServerCommand(int client, const char *text);
void trap_SetConfigstring(int index, const char *text);
void trap_GetConfigstring(int index, char *buffer, int size);
void trap_GetUserinfo(int client, char *buffer, int size);
// A fraction of 1.0 in the result means the path was clear to the end. Zero mins and maxs give a
// line instead of a box, and ENTITYNUM_NONE as passEntity means that no entity is ignored.
void trap_Trace(trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                int passEntity, int mask);
int trap_PointContents(const vec3_t point, int passEntity);
int trap_InPVS(const vec3_t a, const vec3_t b);
// Recomputes absmin and absmax and enters the entity into the engine's area lists. After a move it
// must be called again, otherwise box queries and the splash distances use the old place.
void trap_LinkEntity(game_entity_t *ent);
void trap_UnlinkEntity(game_entity_t *ent);
// Fills the list with entity numbers and returns how many. The match is by bounding box, so a
// caller that needs a real distance or shape has to test further.
int trap_EntitiesInBox(const vec3_t mins, const vec3_t maxs, int *list, int maximum);
int trap_EntityContact(const vec3_t mins, const vec3_t maxs, const game_entity_t *ent);
void trap_GetUsercmd(int client, user_cmd_t *cmd);
// Reads the map's entity text one token at a time and returns 0 at the end. Each call consumes its
// token, so the order of calls decides what is parsed.
int trap_GetEntityToken(char *buffer, int size);

// ---------------------------------------------------------------- module entry and shared routines (module.cpp)

void G_ConsolePrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void G_RaiseError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void G_ComPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The format string is the second argument here because the level comes first, hence the
// attribute's 2 and 3 where the neighbours have 1 and 2.
[[noreturn]] void G_ComError(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void G_LogLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void *G_Alloc(int size);
game_entity_t *G_Spawn(void);
void G_ReleaseEntity(game_entity_t *ent);
void G_InitEntitySlot(game_entity_t *ent);
void G_ReleaseThink(game_entity_t *ent);
int G_Random(void);
void G_SeedRandom(int seed);
void G_SetRandomSource(int (*source)(void));
void G_ModuleInit(int randomSeed);
void G_ModuleShutdown(void);
int G_PoolUsed(void);
int G_EntityNumber(const game_entity_t *ent);
void G_CleanText(char *out, int size, const char *in);
void G_DisplayName(int clientNum, char *out, int size);

// ---------------------------------------------------------------- race (race.cpp)

void RaceStartUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator);
// Use callbacks share this signature. When a shot triggers one through G_InflictDamage, other is
// the inflictor and activator is the attacker, and either may be the world entity, which stands in
// for null.
void RaceStopUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator);
void RaceCheckpointUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator);
void RemovePortalsUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator);
void GravityOffUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator);
void GravityRestoreThink(game_entity_t *self);
void KillZoneUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator);
void MultiTriggerTouch(game_entity_t *self, game_entity_t *toucher, trace_result_t *trace);
void G_SplitTime(int elapsed, int *minutes, int *seconds, int *milliseconds);
int G_InsertRecord(const char *name, int minutes, int seconds, int milliseconds);
void G_RaceEnd(void);
void G_RaceAnnounce(void);
void G_WriteRecords(void);
void G_ReadRecords(void);
int G_ParseRecords(const char *text, race_record_t *rows, int maxRows);
int G_FormatRecordLine(const race_record_t *row, char *out, int size);
void G_RaceStartUp(void);
void G_RaceShutdown(void);
void G_RestoreForcedCvars(void);
void G_RaceClientConnected(int clientNum);

// ---------------------------------------------------------------- clients (clients.cpp, client_spawn.cpp)

const char *G_ClientConnect(int clientNum);
void G_ClientUserinfoChanged(int clientNum);
void G_ClientDisconnect(int clientNum);
int G_FindSameAddress(int clientNum, const char *address);
void G_NameLog(int clientNum);

int G_SpotOccupied(game_entity_t *spot);
// A const vec3_t is input. A plain vec3_t parameter is a pointer to the caller's array, so origin
// and angles are outputs and must be real storage.
game_entity_t *G_ChooseDistantSpot(const vec3_t avoid, vec3_t origin, vec3_t angles);
game_entity_t *G_ChooseFirstSpot(vec3_t origin, vec3_t angles);
void G_ChooseViewingSpot(vec3_t origin, vec3_t angles);
void G_LeaveCorpse(game_entity_t *ent);
void BodySinkThink(game_entity_t *body);
void G_AimClient(game_entity_t *ent, const vec3_t angles);
int G_CountTeamPlayers(int ignore, int team);
int G_FindTeamLeader(int team);
int G_ChooseTeam(int ignore);
void G_SpawnClient(game_entity_t *ent);
void G_ReviveClient(game_entity_t *ent);
void G_EnterGame(int clientNum);
void G_SendScoreTable(game_entity_t *ent);
void G_AnnounceTeam(game_client_t *client, int oldTeam);
void G_ChangeTeam(game_entity_t *ent, const char *text);
void G_EndFollow(game_entity_t *ent);
void G_GiveScore(game_entity_t *ent, const vec3_t origin, int score);

// ---------------------------------------------------------------- frame (frame.cpp)

void G_ClientThink(int clientNum);
void G_BotPortalThink(game_entity_t *ent);
void G_PortalThink(game_entity_t *ent);
void G_TouchPortals(game_entity_t *ent);
void G_ModuleRunFrame(void);
void G_ResetModuleFrame(void);
void G_RaceNoteFrame(int levelTime);
void G_ReleasePortalGroup(game_entity_t *owner, int colour);
void G_FinishClientFrame(game_entity_t *ent);
void G_FollowEndFrame(game_entity_t *ent);
void G_ReportDamage(game_entity_t *ent);
void G_ApplyEnvironment(game_entity_t *ent);
void G_FlushPlayerEvents(player_state_t *ps);

// ---------------------------------------------------------------- ranking and exit (ranking.cpp)

void G_RankClients(void);
int G_CompareRanks(int a, int b);
void G_TestMatchEnd(void);
void G_RecordMatchEnd(const char *text);
int G_LeadersTied(void);
void G_StartIntermission(void);
void G_LocateIntermissionView(void);
void G_PutIntoIntermission(game_entity_t *ent);
void G_TestIntermissionEnd(void);
void G_LeaveLevel(void);
void G_SendScoreTables(void);
void G_PrintToTeam(int team, const char *text);
void G_AppointLeader(int team, int client);
void G_EnsureLeader(int team);
void G_TournamentResult(void);
void G_TournamentLoserOut(void);
void G_StoreSessions(void);
void G_PostgameInfo(void);
game_entity_t *G_BuildPodium(void);
game_entity_t *G_PlacePodiumCopy(const vec3_t offset, game_entity_t *podium, game_entity_t *player, int place);
void G_FillPodium(void);
void PodiumThink(game_entity_t *podium);
void CelebrateStartThink(game_entity_t *ent);
void CelebrateEndThink(game_entity_t *ent);

// ---------------------------------------------------------------- shared player-state rules (player_rules.cpp)

void BG_EvaluateTrajectory(const entity_motion_t *tr, int time, vec3_t result);
int BG_CanItemBeGrabbed(int gametype, const entity_state_t *ent, const player_state_t *ps);
const item_def_t *BG_PowerupItemRow(int tag);
const item_def_t *BG_WeaponItemRow(int weapon);
const item_def_t *BG_ItemRowByName(const char *pickupName);
void BG_QueuePlayerEvent(int event, int parameter, player_state_t *ps);
void BG_CopyPlayerToEntity(player_state_t *ps, entity_state_t *s, int snap);
void BG_CopyPlayerToEntityExtrapolated(player_state_t *ps, entity_state_t *s, int time, int snap);

// ---------------------------------------------------------------- map entities (spawn.cpp)

void SpawnEntities(void);
int G_ParseSpawnVars(void);
char *G_AddSpawnVarToken(const char *text);
void G_ApplySpawnKey(const char *key, const char *value, game_entity_t *ent);
char *G_CopySpawnText(const char *text);
void G_SpawnRaceTarget(void);

// ---------------------------------------------------------------- entity utilities (entities.cpp)

enum entity_text_field { FIELD_CLASSNAME, FIELD_TARGETNAME, FIELD_TARGET };
game_entity_t *G_FindByField(game_entity_t *from, entity_text_field field, const char *text);
game_entity_t *G_PickTarget(const char *name);
void G_FireTargets(game_entity_t *ent, game_entity_t *activator);
void G_AddShaderRemap(const char *oldShader, const char *newShader, float timeOffset);
const char *G_ShaderRemapText(void);
int G_FindConfigstringIndex(const char *name, int first, int count, int create);
int G_ModelConfigIndex(const char *name);
int G_SoundConfigIndex(const char *name);
void G_PlaceStill(game_entity_t *ent, const vec3_t origin);
game_entity_t *G_SpawnEventEntity(const vec3_t origin, int event);
void G_SoundEvent(game_entity_t *ent, int channel, int soundIndex);
void G_AddEvent(game_entity_t *ent, int event, int parameter);
void G_QueueEntityPlayerEvent(game_entity_t *ent, int event, int parameter);
void G_Telefrag(game_entity_t *ent);
void G_ReleaseHook(game_entity_t *hook);
// G_SplashDamage asks this before it applies the damage, because the answer may depend on the
// target still being alive.
int G_CountsAsHit(game_entity_t *target, game_entity_t *attacker);
void G_DirectionFromAngles(const vec3_t angles, vec3_t direction);
float G_YawOfVector(const vec3_t v);

// ---------------------------------------------------------------- portals (portals.cpp)

int G_PortalRoll(float v);
void G_OpenPortalAtHit(int colour, game_entity_t *missile, const trace_result_t *trace);
game_entity_t *G_OpenPortal(int colour, game_entity_t *owner, const vec3_t impact, const vec3_t exitPoint,
                            const vec3_t normal, float shotYaw);
void PortalSurfaceLocateCamera(game_entity_t *surface);
int G_PowerupPickup(game_entity_t *item, game_entity_t *toucher);
int G_PortalTouch(game_entity_t *item, game_entity_t *toucher);
void G_PortalExitAngles(const vec3_t in, const vec3_t src, const vec3_t dst, vec3_t out);
void G_PortalTeleport(game_entity_t *ent, const vec3_t origin, const vec3_t angles, const vec3_t velocity);
int G_IsPortalItem(const game_entity_t *ent);
void G_ForgetPortalItems(void);   // the module frame's list of portal items no longer holds
void G_PortalContactPass(game_entity_t *mover, const vec3_t center, const vec3_t contactMins, const vec3_t contactMaxs,
                         int *handled);

// ---------------------------------------------------------------- missiles (missiles.cpp)

void G_MissilePass(game_entity_t *missile);
void G_MissileHit(game_entity_t *missile, const trace_result_t *trace);

// ---------------------------------------------------------------- damage and death (damage.cpp, death.cpp)

void G_InflictDamage(game_entity_t *target, game_entity_t *inflictor, game_entity_t *attacker, vec3_t dir,
                     const vec3_t point, int damage, int dflags, int mod);
// Not a pure query: it subtracts what it absorbs from the target's armor and returns that amount,
// so it may run once per hit.
int G_ArmorAbsorb(game_entity_t *target, int damage, int dflags);
int G_SplashCanReach(game_entity_t *target, const vec3_t origin);
int G_SplashDamage(const vec3_t origin, game_entity_t *attacker, float damage, float radius, game_entity_t *ignore,
                   int mod);

void PlayerKilled(game_entity_t *self, game_entity_t *inflictor, game_entity_t *attacker, int damage, int mod);
// Die callbacks share this signature; damage is the part that got past the armor, not the original
// strength of the hit.
void CorpseDie(game_entity_t *self, game_entity_t *inflictor, game_entity_t *attacker, int damage, int mod);
void G_DropClientItems(game_entity_t *self);
void G_FaceKiller(game_entity_t *self, game_entity_t *inflictor, game_entity_t *attacker);
void G_GibBody(game_entity_t *self, int killer);
void G_CheckNearCapture(game_entity_t *self, game_entity_t *attacker);
void G_CheckNearObelisk(game_entity_t *self, game_entity_t *attacker);

// ---------------------------------------------------------------- items (items.cpp)

void ItemTouch(game_entity_t *item, game_entity_t *toucher, trace_result_t *trace);
int G_PickupWeapon(game_entity_t *item, game_entity_t *toucher);
int G_PickupAmmo(game_entity_t *item, game_entity_t *toucher);
int G_PickupArmor(game_entity_t *item, game_entity_t *toucher);
int G_PickupHealth(game_entity_t *item, game_entity_t *toucher);
int G_PickupHoldable(game_entity_t *item, game_entity_t *toucher);
void RespawnItem(game_entity_t *item);
game_entity_t *G_LaunchItemEntity(const item_def_t *item, const vec3_t origin, const vec3_t velocity);
game_entity_t *G_ThrowItem(game_entity_t *ent, const item_def_t *item, float yawOffset);
void G_ItemPass(game_entity_t *item);
void RegisterItem(void);

// ---------------------------------------------------------------- teams and flags (teams.cpp)

const char *G_TeamLabel(int team);
void PrintMsg(game_entity_t *ent, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// G_InflictDamage passes the world entity and targets without a client, so both arguments have to
// be accepted with a null client.
int G_SameTeam(game_entity_t *a, game_entity_t *b);
void G_AddTeamPoints(const vec3_t origin, int team, int points);
void G_SetFlagStatus(int team, int status);
void G_FlagDroppedStatus(game_entity_t *item);
game_entity_t *G_ResetFlag(int team);
void G_ReturnFlag(int team);
void Team_ReturnFlagSound(game_entity_t *flag, int team);
void Team_TakeFlagSound(game_entity_t *flag, int team);
void DroppedFlagThink(game_entity_t *item);
int G_PickupTeamFlag(game_entity_t *flag, game_entity_t *toucher);
int G_TouchOwnFlag(game_entity_t *flag, game_entity_t *toucher, int team);
int G_TouchEnemyFlag(game_entity_t *flag, game_entity_t *toucher, int team);
void G_TeamKillBonuses(game_entity_t *victim, game_entity_t *inflictor, game_entity_t *attacker);
// Called before the health is reduced and for targets without a client too, so it sees the
// victim's health from before the hit.
void G_NoteCarrierHurt(game_entity_t *victim, game_entity_t *attacker);
void G_TeamGestureFlag(int team);
game_entity_t *G_SelectTeamSpawn(int team, int teamState, vec3_t origin, vec3_t angles);
void G_TeamStartUp(void);
