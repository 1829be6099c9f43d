// Records shared word for word with the game modules: one input frame, the networked
// part of an entity and the networked state of a player. The delta coder's field
// tables name these fields, so their order is part of the wire format too.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef float vec_t;
typedef vec_t vec3_t[3];

struct user_cmd_t {
    int time;        // server time the command was made for (ms)
    int angles[3];   // 16-bit angle units; only the low 16 bits travel
    int buttons;     // only the low 16 bits travel
    unsigned char weapon;
    signed char forwardMove;
    signed char rightMove;
    signed char upMove;
};
static_assert(sizeof(user_cmd_t) == 24, "user_cmd_t is 24 bytes");
static_assert(offsetof(user_cmd_t, buttons) == 16, "user_cmd_t layout");
static_assert(offsetof(user_cmd_t, weapon) == 20, "user_cmd_t layout");
static_assert(offsetof(user_cmd_t, upMove) == 23, "user_cmd_t layout");

struct entity_motion_t {
    int trType;
    int trTime;
    int trDuration;
    vec3_t trBase;
    vec3_t trDelta;
};
static_assert(sizeof(entity_motion_t) == 36, "entity_motion_t is 9 words");

#define ENTITYNUM_BITS 10
#define MAX_ENTITY_NUMBERS (1 << ENTITYNUM_BITS)
#define ENTITYNUM_NONE (MAX_ENTITY_NUMBERS - 1)

struct entity_state_t {
    int number;
    int eType;
    int eFlags;
    entity_motion_t pos;
    entity_motion_t apos;
    int time;
    int time2;
    vec3_t origin;
    vec3_t origin2;
    vec3_t angles;
    vec3_t angles2;
    int otherEntityNum;
    int otherEntityNum2;
    int groundEntityNum;
    int constantLight;
    int loopSound;
    int modelindex;
    int modelindex2;
    int clientNum;
    int frame;
    int solid;
    int event;
    int eventParm;
    int powerups;
    int weapon;
    int legsAnim;
    int torsoAnim;
    int generic1;
};
static_assert(sizeof(entity_state_t) == 208, "entity_state_t is 52 words");
static_assert(offsetof(entity_state_t, pos) == 12, "entity_state_t layout");
static_assert(offsetof(entity_state_t, apos) == 48, "entity_state_t layout");
static_assert(offsetof(entity_state_t, time) == 84, "entity_state_t layout");
static_assert(offsetof(entity_state_t, origin) == 92, "entity_state_t layout");
static_assert(offsetof(entity_state_t, origin2) == 104, "entity_state_t layout");
static_assert(offsetof(entity_state_t, otherEntityNum) == 140, "entity_state_t layout");
static_assert(offsetof(entity_state_t, modelindex) == 160, "entity_state_t layout");
static_assert(offsetof(entity_state_t, solid) == 176, "entity_state_t layout");
static_assert(offsetof(entity_state_t, generic1) == 204, "entity_state_t layout");

#define MAX_PS_STATS 16
#define MAX_PS_PERSISTANT 16
#define MAX_PS_POWERUPS 16
#define MAX_PS_WEAPONS 16
#define MAX_PS_EVENTS 2

struct player_state_t {
    int commandTime;
    int pm_type;
    int bobCycle;
    int pm_flags;
    int pm_time;
    vec3_t origin;
    vec3_t velocity;
    int weaponTime;
    int gravity;
    int speed;
    int delta_angles[3];
    int groundEntityNum;
    int legsTimer;
    int legsAnim;
    int torsoTimer;
    int torsoAnim;
    int movementDir;
    vec3_t grapplePoint;
    int eFlags;
    int eventSequence;
    int events[MAX_PS_EVENTS];
    int eventParms[MAX_PS_EVENTS];
    int externalEvent;
    int externalEventParm;
    int moduleWord;   // used only by the game modules; never sent
    int clientNum;
    int weapon;
    int weaponstate;
    vec3_t viewangles;
    int viewheight;
    int damageEvent;
    int damageYaw;
    int damagePitch;
    int damageCount;
    int stats[MAX_PS_STATS];
    int persistant[MAX_PS_PERSISTANT];
    int powerups[MAX_PS_POWERUPS];
    int ammo[MAX_PS_WEAPONS];
    int generic1;
    int loopSound;
    int jumppad_ent;
    int ping;             // written by the server; never sent
    int moduleWords[3];   // used only by the game modules; never sent
};
static_assert(sizeof(player_state_t) == 468, "player_state_t is 117 words");
static_assert(offsetof(player_state_t, origin) == 20, "player_state_t layout");
static_assert(offsetof(player_state_t, delta_angles) == 56, "player_state_t layout");
static_assert(offsetof(player_state_t, grapplePoint) == 92, "player_state_t layout");
static_assert(offsetof(player_state_t, moduleWord) == 136, "player_state_t layout");
static_assert(offsetof(player_state_t, viewangles) == 152, "player_state_t layout");
static_assert(offsetof(player_state_t, stats) == 184, "player_state_t layout");
static_assert(offsetof(player_state_t, persistant) == 248, "player_state_t layout");
static_assert(offsetof(player_state_t, powerups) == 312, "player_state_t layout");
static_assert(offsetof(player_state_t, ammo) == 376, "player_state_t layout");
static_assert(offsetof(player_state_t, generic1) == 440, "player_state_t layout");
static_assert(offsetof(player_state_t, ping) == 452, "player_state_t layout");

// The part of a server game entity that the server reads and writes in place, at byte 416
// of every entity record; every field is 32 bits wide.
struct entity_shared_t {
    int linked;   // 1 while in the world's area-node tree
    int linkcount;
    int svFlags;        // SVF_ bits
    int singleClient;   // client number, or a 32-bit client mask with SVF_CLIENTMASK
    int bmodel;         // non-zero for an inline (brush) model
    vec3_t mins;
    vec3_t maxs;
    int contents;
    vec3_t absmin;
    vec3_t absmax;
    vec3_t currentOrigin;
    vec3_t currentAngles;
    int ownerNum;   // ENTITYNUM_NONE for none
};
static_assert(sizeof(entity_shared_t) == 100, "entity_shared_t is 25 words");
static_assert(offsetof(entity_shared_t, mins) == 20, "entity_shared_t layout");
static_assert(offsetof(entity_shared_t, contents) == 44, "entity_shared_t layout");
static_assert(offsetof(entity_shared_t, absmin) == 48, "entity_shared_t layout");
static_assert(offsetof(entity_shared_t, currentOrigin) == 72, "entity_shared_t layout");
static_assert(offsetof(entity_shared_t, ownerNum) == 96, "entity_shared_t layout");

#define SVF_HIDDEN 0x1
#define SVF_CLIENTMASK 0x2
#define SVF_BOTCLIENT 0x8
#define SVF_ALWAYSSENT 0x20
#define SVF_PORTALVIEW 0x40
#define SVF_ONECLIENT 0x100
#define SVF_SKIPSERVERINFO 0x200
#define SVF_CAPSULEBOX 0x400
#define SVF_ALLBUTONE 0x800
