// The companion server game module "psvgame" (built as psvgamex86) and the binding
// contract it keeps with the main server game module: the main module's level record,
// entity array and client array lie at fixed addresses, laid out to the byte as below.
// A main module that hosts the companion places its records exactly there; the
// companion checks the two array words of the level record before it touches anything.
#pragma once

#include "core/shared/game_records.h"
#include "core/shared/trace_records.h"

// Maps the main module's memory onto plain structs, so that both modules read and write the same
// records without copying. Code reaches players through the entity's client pointer or by the same
// index in both arrays, and the level record carries time, scores, ranking and the corpse ring.
// The structs are a binary contract: order, width and padding of the fields matter more than their
// names, and the asserts after each struct stop the build when one moves. The exports at the end
// are how the host enters the module.
static_assert(sizeof(void *) == 4, "the records hold 32-bit pointers");

// The three areas do not overlap: 1024 entities of 916 bytes end at 0x20310AC0, below the clients,
// and 64 clients of 3336 bytes end at 0x2034EA40, below the level record.
#define COMPANION_LEVEL_ADDRESS 0x2034EC80u
#define COMPANION_ENTITY_ADDRESS 0x2022BAC0u
#define COMPANION_CLIENT_ADDRESS 0x2031A840u

#define MAX_GENTITIES 1024
// Also sizes sortedClients in the level record: 84 + 64 * 4 = 340, the offset of follow1. Another
// value would move everything behind it.
#define MAX_GCLIENTS 64
// Works out to 1022, the second-last slot.
#define ENTITYNUM_WORLD (MAX_GENTITIES - 2)
// Both limits are part of the record layout: 64 pairs of pointers fill 4512 to 5024, and 4096
// characters fill 5028 to 9124.
#define MAX_SPAWN_VARS 64
#define MAX_SPAWN_VAR_CHARS 4096

// Declared ahead because the callback types and the records refer to each other by pointer.
struct game_entity_t;
struct game_client_t;

// Entities store these as raw function pointers in the shared records, so signature and calling
// convention must agree with whichever module makes the call. G_LeaveCorpse, for example, stores
// BodySinkThink in a body's think field.
typedef void (*entity_think_t)(game_entity_t *self);
typedef void (*entity_touch_t)(game_entity_t *self, game_entity_t *other, trace_result_t *trace);
typedef void (*entity_use_t)(game_entity_t *self, game_entity_t *other, game_entity_t *activator);
typedef void (*entity_pain_t)(game_entity_t *self, game_entity_t *attacker, int damage);
typedef void (*entity_die_t)(game_entity_t *self, game_entity_t *inflictor, game_entity_t *attacker, int damage,
                             int mod);

struct item_def_t;

// The level record; only the words named here are the companion's business.
struct game_level_t {
    game_client_t *clients;
    game_entity_t *entities;
    int pad8;
    int num_entities;   // high-water mark: slots 0 to count - 1 have been used
    int warmupTime;
    int logFile;
    int maxclients;
    int pad28;
    // Milliseconds; the deadlines and timestamps in entities and clients are measured on this
    // clock.
    int time;
    int pad36;
    int startTime;
    // Indexed by team number, so an index must be checked to lie in 0 to 3 before use.
    int teamScores[4];
    int pad60[2];
    int restarted;
    int numConnectedClients;
    int numNonSpectatorClients;
    int numPlayingClients;
    // Client numbers, not pointers. The score table reads the first numConnectedClients of them.
    int sortedClients[MAX_GCLIENTS];
    int follow1;
    int follow2;
    int snd_fry;   // loop sound of a player in lava or slime
    // The number in a pad's name is its byte offset, and the subtraction gives its length up to
    // the next named field, here at 2420. To name a word inside a pad, split the pad and keep the
    // total.
    byte pad352[2420 - 352];
    int numVotingClients;
    byte pad2424[4496 - 2424];
    int numteamVotingClients[2];
    int spawning;
    int numSpawnVars;
    char *spawnVars[MAX_SPAWN_VARS][2];
    int numSpawnVarChars;
    char spawnVarChars[MAX_SPAWN_VAR_CHARS];
    int intermissionQueued;
    // Nonzero while the intermission runs; G_SpawnClient then sends the player there instead of
    // firing his spot's targets.
    int intermissionTime;
    int changemap;   // a word of the main module, cleared when the level is left
    int readyToExit;
    int exitTime;
    vec3_t intermission_origin;
    vec3_t intermission_angle;
    int pad9168[2];
    // Next slot of bodyQue to use, kept in 0 to 7 by G_LeaveCorpse.
    int bodyQueIndex;
    game_entity_t *bodyQue[8];
};
// The last field confirms the size: bodyQue starts at 9180 and its eight 4-byte pointers end at
// 9212.
static_assert(sizeof(game_level_t) == 9212, "game_level_t layout");
static_assert(offsetof(game_level_t, num_entities) == 12, "game_level_t layout");
static_assert(offsetof(game_level_t, logFile) == 20, "game_level_t layout");
static_assert(offsetof(game_level_t, time) == 32, "game_level_t layout");
static_assert(offsetof(game_level_t, startTime) == 40, "game_level_t layout");
static_assert(offsetof(game_level_t, teamScores) == 44, "game_level_t layout");
static_assert(offsetof(game_level_t, restarted) == 68, "game_level_t layout");
static_assert(offsetof(game_level_t, sortedClients) == 84, "game_level_t layout");
static_assert(offsetof(game_level_t, follow1) == 340, "game_level_t layout");
static_assert(offsetof(game_level_t, snd_fry) == 348, "game_level_t layout");
static_assert(offsetof(game_level_t, numVotingClients) == 2420, "game_level_t layout");
static_assert(offsetof(game_level_t, numteamVotingClients) == 4496, "game_level_t layout");
static_assert(offsetof(game_level_t, spawning) == 4504, "game_level_t layout");
static_assert(offsetof(game_level_t, spawnVars) == 4512, "game_level_t layout");
static_assert(offsetof(game_level_t, numSpawnVarChars) == 5024, "game_level_t layout");
static_assert(offsetof(game_level_t, spawnVarChars) == 5028, "game_level_t layout");
static_assert(offsetof(game_level_t, intermissionQueued) == 9124, "game_level_t layout");
static_assert(offsetof(game_level_t, changemap) == 9132, "game_level_t layout");
static_assert(offsetof(game_level_t, intermission_origin) == 9144, "game_level_t layout");
static_assert(offsetof(game_level_t, intermission_angle) == 9156, "game_level_t layout");
static_assert(offsetof(game_level_t, bodyQueIndex) == 9176, "game_level_t layout");
static_assert(offsetof(game_level_t, bodyQue) == 9180, "game_level_t layout");

// One slot of the shared entity array. Players and other entities use the same record, and some
// fields change meaning with the kind of entity, as the notes on the links and the stored velocity
// show.
struct game_entity_t {
    entity_state_t s;
    // Keeps its place so that r begins at 416; the companion's own fields start after r, at 516.
    byte privateWords[208];
    entity_shared_t r;
    // Null for an entity that is not a player, which is how G_SpotOccupied tells players apart.
    game_client_t *client;
    int inuse;
    char *classname;
    int spawnflags;
    int neverFree;
    int flags;   // FL_ bits
    char *model;
    char *model2;
    int freetime;
    int eventTime;
    int freeAfterEvent;
    int unlinkAfterEvent;
    int physicsObject;
    float physicsBounce;
    int clipmask;
    int moverState;
    int pad580[5];
    game_entity_t *parent;
    game_entity_t *link1;    // player: blue portal item; group part: first link
    game_entity_t *link2;    // player: red portal item; group part: second link
    vec3_t storedVelocity;   // player: velocity at the last portal think; portal item: normal angles
    int pad624[3];
    char *message;
    int pad640;
    // Level time of an event in the entity's life; for a corpse, the moment it was laid down, from
    // which its sinking is timed.
    int timestamp;
    int pad648;
    char *target;
    char *targetname;
    char *team;
    char *targetShaderName;
    char *targetShaderNewName;
    game_entity_t *target_ent;
    float speed;
    vec3_t movedir;
    // Level time at which think is due, so a think function that wants to run again must set it
    // anew.
    int nextthink;
    entity_think_t think;
    int pad700[2];
    entity_touch_t touch;
    entity_use_t use;
    entity_pain_t pain;
    entity_die_t die;
    int pain_debounce_time;
    int pad728[2];
    int health;
    int takedamage;
    int damage;
    int splashDamage;
    int splashRadius;
    int methodOfDeath;
    int splashMethodOfDeath;
    int count;
    int pad768;
    game_entity_t *enemy;
    game_entity_t *activator;
    game_entity_t *teamchain;
    game_entity_t *teammaster;
    int pad788[6];
    int watertype;
    int waterlevel;
    int pad820;
    float wait;
    float random;
    const item_def_t *item;
    // Fills the record to its full size: 836 + 20 * 4 = 916.
    int pad836[20];
};
// The size is also the array stride: slot n lies n * 916 bytes from the base, so a wrong size
// would misplace each slot after the first.
static_assert(sizeof(game_entity_t) == 916, "game_entity_t layout");
static_assert(offsetof(game_entity_t, r) == 416, "game_entity_t layout");
static_assert(offsetof(game_entity_t, client) == 516, "game_entity_t layout");
static_assert(offsetof(game_entity_t, classname) == 524, "game_entity_t layout");
static_assert(offsetof(game_entity_t, flags) == 536, "game_entity_t layout");
static_assert(offsetof(game_entity_t, freetime) == 548, "game_entity_t layout");
static_assert(offsetof(game_entity_t, clipmask) == 572, "game_entity_t layout");
static_assert(offsetof(game_entity_t, moverState) == 576, "game_entity_t layout");
static_assert(offsetof(game_entity_t, parent) == 600, "game_entity_t layout");
static_assert(offsetof(game_entity_t, link1) == 604, "game_entity_t layout");
static_assert(offsetof(game_entity_t, storedVelocity) == 612, "game_entity_t layout");
static_assert(offsetof(game_entity_t, message) == 636, "game_entity_t layout");
static_assert(offsetof(game_entity_t, timestamp) == 644, "game_entity_t layout");
static_assert(offsetof(game_entity_t, target) == 652, "game_entity_t layout");
static_assert(offsetof(game_entity_t, target_ent) == 672, "game_entity_t layout");
static_assert(offsetof(game_entity_t, movedir) == 680, "game_entity_t layout");
static_assert(offsetof(game_entity_t, nextthink) == 692, "game_entity_t layout");
static_assert(offsetof(game_entity_t, think) == 696, "game_entity_t layout");
static_assert(offsetof(game_entity_t, touch) == 708, "game_entity_t layout");
static_assert(offsetof(game_entity_t, die) == 720, "game_entity_t layout");
static_assert(offsetof(game_entity_t, pain_debounce_time) == 724, "game_entity_t layout");
static_assert(offsetof(game_entity_t, health) == 736, "game_entity_t layout");
static_assert(offsetof(game_entity_t, splashMethodOfDeath) == 760, "game_entity_t layout");
static_assert(offsetof(game_entity_t, count) == 764, "game_entity_t layout");
static_assert(offsetof(game_entity_t, enemy) == 772, "game_entity_t layout");
static_assert(offsetof(game_entity_t, teammaster) == 784, "game_entity_t layout");
static_assert(offsetof(game_entity_t, watertype) == 812, "game_entity_t layout");
static_assert(offsetof(game_entity_t, wait) == 824, "game_entity_t layout");
static_assert(offsetof(game_entity_t, item) == 832, "game_entity_t layout");

// One player's record, in parts with different lifetimes. G_SpawnClient copies the persistent and
// session blocks as one run of bytes and zeroes the rest, so the place of a field decides whether
// it outlives a respawn.
struct game_client_t {
    player_state_t ps;
    // persistent block, kept over respawns
    int connected;   // 0 disconnected, 1 connecting, 2 connected
    // Last command received; it lies in the persistent block, and G_SpawnClient refreshes it
    // before aiming the view.
    user_cmd_t cmd;
    int localClient;
    // Set once the first spot has been chosen for a local client. It survives respawns, so later
    // lives use the distant spots.
    int initialSpawn;
    int pad504[2];
    char netname[36];
    int maxHealth;
    int enterTime;
    int teamState;   // 0 just joined, 1 playing
    int pad560;
    int captures;
    int basedefense;
    int carrierdefense;
    int flagrecovery;
    int fragcarrier;
    int assists;
    float lasthurtcarrier;
    float lastreturnedflag;
    float flagsince;
    float lastfraggedcarrier;
    int pad604[3];
    // session block, kept over maps
    int sessionTeam;
    int spectatorTime;
    int spectatorState;
    // Client to follow, or -1 and -2 for the level's follow1 and follow2.
    int spectatorClient;
    int wins;
    int losses;
    // Last field of the range kept over respawns; it ends at 644.
    int teamLeader;
    // per life
    int readyToExit;
    // The per-life part starts with readyToExit and is zeroed at each spawn. The two accuracy
    // counters and raceMode are put back by hand, and a new field here that must survive needs the
    // same treatment.
    int noclip;
    int lastCmdTime;
    int pad656[2];
    int latched_buttons;
    vec3_t oldOrigin;
    int damage_armor;
    int damage_blood;
    int damage_knockback;
    vec3_t damage_from;
    int damage_fromWorld;
    int pad708;
    int accuracy_shots;
    int accuracy_hits;
    // Holds -1 after a spawn, since 0 is a valid client number.
    int lastkilled_client;
    int lasthurt_client;
    int lasthurt_mod;
    int respawnTime;
    int inactivityTime;
    int pad740;
    int rewardTime;
    int airOutTime;
    int lastKillTime;
    int pad756;
    game_entity_t *hook;
    byte pad764[1900 - 764];
    int raceMode;   // the main module's: 0 counts for the race end, 3 keeps out of portals
    byte pad1904[3336 - 1904];
};
// Stride of the client array, so client n lies n * 3336 bytes from the base.
static_assert(sizeof(game_client_t) == 3336, "game_client_t layout");
// G_SpawnClient relies on this offset and on readyToExit at 644 as plain numbers for the size of
// its saved block. If either moves, that arithmetic must change with it.
static_assert(offsetof(game_client_t, connected) == 468, "game_client_t layout");
static_assert(offsetof(game_client_t, cmd) == 472, "game_client_t layout");
static_assert(offsetof(game_client_t, netname) == 512, "game_client_t layout");
static_assert(offsetof(game_client_t, maxHealth) == 548, "game_client_t layout");
static_assert(offsetof(game_client_t, teamState) == 556, "game_client_t layout");
static_assert(offsetof(game_client_t, captures) == 564, "game_client_t layout");
static_assert(offsetof(game_client_t, lasthurtcarrier) == 588, "game_client_t layout");
static_assert(offsetof(game_client_t, lastfraggedcarrier) == 600, "game_client_t layout");
static_assert(offsetof(game_client_t, sessionTeam) == 616, "game_client_t layout");
static_assert(offsetof(game_client_t, teamLeader) == 640, "game_client_t layout");
static_assert(offsetof(game_client_t, readyToExit) == 644, "game_client_t layout");
static_assert(offsetof(game_client_t, lastCmdTime) == 652, "game_client_t layout");
static_assert(offsetof(game_client_t, latched_buttons) == 664, "game_client_t layout");
static_assert(offsetof(game_client_t, oldOrigin) == 668, "game_client_t layout");
static_assert(offsetof(game_client_t, damage_armor) == 680, "game_client_t layout");
static_assert(offsetof(game_client_t, damage_fromWorld) == 704, "game_client_t layout");
static_assert(offsetof(game_client_t, accuracy_shots) == 712, "game_client_t layout");
static_assert(offsetof(game_client_t, inactivityTime) == 736, "game_client_t layout");
static_assert(offsetof(game_client_t, rewardTime) == 744, "game_client_t layout");
static_assert(offsetof(game_client_t, lastKillTime) == 752, "game_client_t layout");
static_assert(offsetof(game_client_t, hook) == 760, "game_client_t layout");
static_assert(offsetof(game_client_t, raceMode) == 1900, "game_client_t layout");

// One row of the companion's item table.
struct item_def_t {
    // The strings are pointers, so a row holds no text itself.
    const char *classname;
    const char *pickup_sound;
    const char *world_model[4];
    const char *icon;
    const char *pickup_name;
    int quantity;
    int giType;
    int giTag;
    const char *precaches;
    const char *sounds;
};
// Thirteen 4-byte words: eight string pointers up to pickup_name, three integers, and two more
// pointers.
static_assert(sizeof(item_def_t) == 52, "item_def_t layout");

// The two exports, as the module host binds them by name.
typedef intptr_t (*companion_syscall_t)(intptr_t number, ...);
extern "C" {
// C linkage leaves the name unmangled for the lookup. The host passes in its call function and
// gets one of the same type back.
companion_syscall_t dllEntry(companion_syscall_t entry);
// A fixed list of 16 integer arguments follows the command, so commands that need fewer still
// share the one signature.
intptr_t vmMain(int command, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10,
                int a11, int a12, int a13, int a14, int a15);
}
