// The movement AI's records and the support its travel movers stand on: move states, the
// mover model table, the movement settings, reachability choice and generic steering.
#pragma once
#ifndef BROMAK_INSIDE_BOTLIB
#error "botlib/ai/ai_move_local.h is private to botlib/ai/"
#endif

#include "botlib/ai/ai_local.h"
#include "botlib/aas/aas_route.h"

#define MAX_AVOIDREACH 1
#define MAX_AVOIDSPOTS 32
#define MAX_MOVERMODELS 256
#define AVOIDREACH_TRIES 5
#define AVOIDREACH_TIME 6

#define MODELTYPE_FUNC_PLAT 1
#define MODELTYPE_FUNC_BOB 2
#define MODELTYPE_FUNC_DOOR 3
#define MODELTYPE_FUNC_STATIC 4

// The engine's entity numbers of the world and of nothing: never an obstacle.
#define BOTAI_ENTITYNUM_WORLD 1022
#define BOTAI_ENTITYNUM_NONE 1023

// Entity types of the game module the movement AI knows.
#define BOTAI_ENTITYTYPE_MOVER 4
// Which of the eight integers of an entity update carries the weapon: they follow the entity
// state's order after the model index (second model, frame, event, event parameter,
// powerups, weapon, legs and torso animation).
#define BOTAI_ENTITY_WEAPON 5

struct bot_avoidspot_t {
    vec3_t origin;
    float radius;
    int type;
};

struct BotMoveState {
    vec3_t origin;
    vec3_t velocity;
    vec3_t viewoffset;
    int entitynum;
    int client;
    float thinktime;
    int presencetype;
    vec3_t viewangles;
    int areanum;
    int lastareanum;
    int lastgoalareanum;
    int lastreachnum;
    vec3_t lastorigin;
    int reachareanum;
    int moveflags;
    int jumpreach;
    float grapplevisible_time;
    float lastgrappledist;
    float reachability_time;
    int avoidreach[MAX_AVOIDREACH];
    float avoidreachtimes[MAX_AVOIDREACH];
    int avoidreachtries[MAX_AVOIDREACH];
    bot_avoidspot_t avoidspots[MAX_AVOIDSPOTS];
    int numavoidspots;
};
// InitState copies the setup's first 64 bytes (origin through view angles) over the state's.
static_assert(offsetof(BotMoveState, viewangles) == offsetof(bot_move_setup_t, viewangles), "move state layout");
static_assert(offsetof(BotMoveState, areanum) == 64, "move state layout");

struct botmove_settings_t {
    bot_library_variable_t *sv_step;
    bot_library_variable_t *sv_maxbarrier;
    bot_library_variable_t *sv_gravity;
    bot_library_variable_t *weapindex_rocketlauncher;
    bot_library_variable_t *weapindex_bfg10k;
    bot_library_variable_t *weapindex_grapple;
    bot_library_variable_t *entitytypemissile;
    bot_library_variable_t *offhandgrapple;
    bot_library_variable_t *cmd_grappleon;
    bot_library_variable_t *cmd_grappleoff;
};
extern botmove_settings_t botmove;
extern int botmovermodeltypes[MAX_MOVERMODELS];

BotMoveState *BotMove_ResolveHandle(int handle);
void BotMove_ClearOutcome(bot_move_outcome_t *result);
int BotMove_NearbyRouteArea(const vec3_t origin);
int BotMove_StandsOnMover(const vec3_t origin, int entnum, const aas_reachability_t *reach);
int BotMove_MoverIsDown(const aas_reachability_t *reach);
void BotMove_MoverBaseCentre(const aas_reachability_t *reach, vec3_t bottomcenter);
int BotMove_EntityBelow(const BotMoveState *ms);
int BotMove_TravelAllowed(const vec3_t origin, const aas_reachability_t *reach, int travelflags);
void BotMove_AvoidReachability(BotMoveState *ms, int reachnum, float avoidtime);
int BotMove_AvoidSpotType(const vec3_t origin, const aas_reachability_t *reach, const bot_avoidspot_t *spots,
                          int numspots);
int BotMove_BestReachability(const vec3_t origin, int areanum, int lastgoalareanum, int lastareanum,
                             const int *avoidreach, const float *avoidreachtimes, const int *avoidreachtries,
                             const bot_goal_record_t *goal, int travelflags, int movetravelflags,
                             const bot_avoidspot_t *spots, int numspots, int *flags);
float BotMove_DistanceToGap(const vec3_t origin, const vec3_t hordir, int entnum);
int BotMove_TryBarrierJump(BotMoveState *ms, const vec3_t dir, float speed);
void BotMove_DetectBlocker(BotMoveState *ms, const vec3_t dir, int checkbottom, bot_move_outcome_t *result);
float BotMove_AngleDelta(float a, float b);

// Horizontal unit direction from `from` to `to`; the horizontal distance.
float BotMove_HorizontalDirection(const vec3_t from, const vec3_t to, vec3_t dir);

// Movement to a goal (the travel and finish movers).
float BotMove_ReachabilityTimeout(const aas_reachability_t *reach);
int BotMove_SteerFall(const vec3_t origin, const vec3_t velocity, const vec3_t target, vec3_t dir, float *speed);
