// Area-awareness internals: the one world record, entity links, physics settings and the
// operations the library's parts call on each other.
//
// Invariants once a file is loaded (checked by AAS_LoadFile, relied on everywhere else):
// every index stored in a lump points inside its target lump, element 0 of each lump
// exists (a dummy), and the node tree reached from node 1 has no cycle.
#pragma once
#ifndef BROMAK_INSIDE_BOTLIB
#error "botlib/aas/aas_local.h is private to botlib/aas/"
#endif

#include "botlib/botlib_local.h"
#include "botlib/aas/aas_file_format.h"

#include <math.h>

// Size of the indextexts table in the world record, so a valid slot runs from 0 to 1023 and a
// larger index must be refused before the table is touched.
#define MAX_INDEXTEXTS 1024
#define MODELINDEX_FIRST 96
#define MAX_MODELINDEXES 256

#define TRACEPLANE_EPSILON 0.125f

// Gives 0 for a zero vector, so a caller that divides by the result has to test it first.
inline float AAS_VecLength(const vec3_t v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// One link of an entity into an area it touches.
struct aas_link_t {
    // A link stands for one pair of entity and area and sits in two lists at once. Taking it out
    // means unhooking it from both before it is reused.
    int entnum;
    int areanum;
    // Linked both ways, so a link can leave the area's list without a search. The head of that
    // list is arealinkedentities[areanum].
    aas_link_t *next_ent, *prev_ent;     // the area's list of entities (free links: next_ent)
    // The same for the entity's side, where the head is the areas field of its aas_entity_t.
    aas_link_t *next_area, *prev_area;   // the entity's chain over areas
};

// The assertion below ties the offset of areas to the size of the data in front of it. A member
// put before it, or padding between the two, stops the build. With 8-byte pointers, a data size of
// 108 would be padded to 112 and fail.
struct aas_entity_t {
    aas_entity_data_t i;
    // Head of the entity's chain, followed through next_area. The links themselves belong to the
    // link heap, not to the entity.
    aas_link_t *areas;
    void *leaves;   // always empty
};
static_assert(offsetof(aas_entity_t, areas) == sizeof(aas_entity_data_t), "entity info comes first");

// Stages of the world's life that other parts of the library provide; a null entry is a
// stage that does not exist yet, and the world skips it.
struct aas_stages_t {
    void (*SetupReachability)(void);
    // The result lets the work be spread over several calls: as long as it is 1, the stage has to
    // be called again before later stages can count on its data.
    int (*ContinueReachability)(void);   // 1 while still working
    void (*InitClustering)(void);
    void (*Optimize)(void);
    void (*InitRouting)(void);
    void (*FreeRoutingData)(void);
    void (*PrintRoutingStats)(void);
    void (*WriteRouteCache)(void);
    void (*SetupAltRouting)(void);
    void (*FreeAltRouting)(void);
};
extern aas_stages_t aasstages;

// Each lump is kept as a count and an array, and a valid index runs from 0 to count - 1. Element 0
// is the dummy, which leaves 0 free to mean "none" in area numbers and "solid" in node children.
struct aas_world_t {
    // The movement code tests this before it indexes a lump. Without it AAS_IsOnGround and
    // PredictMovement return 0, since there is no plane or area to look up.
    int loaded;
    // Separate from loaded: the lumps can be in memory before the setup that builds on them has
    // finished. The movement code depends on loaded alone.
    int initialized;
    int savefile;
    int bspchecksum;
    float time;
    int numframes;
    char filename[MAX_KPATH];
    char mapname[MAX_KPATH];

    int numbboxes;
    aas_bbox_t *bboxes;
    int numvertexes;
    aas_vertex_t *vertexes;
    // Planes come in pairs that face opposite ways, so number ^ 1 gives the other side: 12 ^ 1 is
    // 13 and 13 ^ 1 is 12. Reordering or dropping a single plane would break that.
    int numplanes;
    aas_plane_t *planes;
    int numedges;
    aas_edge_t *edges;
    // The sign carries the direction and the absolute value the edge number: -5 is edge 5 taken
    // backwards. Edge 0 could not be marked as reversed, one reason for the dummy.
    int edgeindexsize;
    aas_edgeindex_t *edgeindex;
    int numfaces;
    aas_face_t *faces;
    // Signed in the same way: -7 is face 7 seen from its back, whose plane is the face's planenum
    // ^ 1.
    int faceindexsize;
    aas_faceindex_t *faceindex;
    int numareas;
    aas_area_t *areas;
    // Runs parallel to areas: one area number indexes both arrays, so the settings must reach as
    // far as the areas do.
    int numareasettings;
    aas_areasettings_t *areasettings;
    int reachabilitysize;
    aas_reachability_t *reachability;
    // The tree starts at node 1 because a child of 0 means solid, so node 0 can't be referred to.
    // A child of -12 is area 12.
    int numnodes;
    aas_node_t *nodes;
    // An area's settings name a portal by a negative cluster: -3 is portal 3. Portal 0 could not
    // be told from cluster 0.
    int numportals;
    aas_portal_t *portals;
    int portalindexsize;
    aas_portalindex_t *portalindex;
    int numclusters;
    aas_cluster_t *clusters;

    // entity links
    int linkheapsize;
    // One array holds the links, and freelinks and the two kinds of list point into it. Freeing it
    // leaves those pointers dangling, so they must be dropped along with it.
    aas_link_t *linkheap;
    aas_link_t *freelinks;
    // Length of the free list; it has to change in step with freelinks.
    int numfreelinks;
    // Indexed by area number; each entry heads a list that runs through next_ent.
    aas_link_t **arealinkedentities;

    int maxclients;
    int maxentities;
    aas_entity_t *entities;

    char *indextexts[MAX_INDEXTEXTS];
    int indexessetup;
};
extern aas_world_t aasworld;

// Physics settings, read at every map load.
struct aas_settings_t {
    // A unit vector pointing down. AAS_IsOnGround compares a dot product with it directly to
    // phys_maxsteepness, so its length must stay 1.
    vec3_t phys_gravitydirection;
    float phys_friction, phys_stopspeed, phys_gravity, phys_waterfriction, phys_watergravity;
    float phys_maxvelocity, phys_maxwalkvelocity, phys_maxcrouchvelocity, phys_maxswimvelocity;
    float phys_walkaccelerate, phys_airaccelerate, phys_swimaccelerate;
    // phys_maxsteepness is the smallest upward part of a floor's normal, not an angle: 0.7 admits
    // slopes up to about 45.6 degrees, and a larger value admits fewer.
    float phys_maxstep, phys_maxsteepness, phys_maxwaterjump, phys_maxbarrier, phys_jumpvel;
    float phys_falldelta5, phys_falldelta10;
    float rs_waterjump, rs_teleport, rs_barrierjump, rs_startcrouch, rs_startgrapple, rs_startwalkoffledge;
    float rs_startjump, rs_rocketjump, rs_bfgjump, rs_jumppad, rs_aircontrolledjumppad, rs_funcbob;
    float rs_startelevator, rs_falldamage5, rs_falldamage10, rs_maxfallheight, rs_maxjumpfallheight;
};
// Zero until AAS_ReadPhysicsSettings has run, so that call must come before a prediction or a jump
// calculation.
extern aas_settings_t aassettings;

// ---------------------------------------------------------------- file (aas_file.cpp)

int AAS_LoadFile(const char *filename);
int AAS_WriteFile(const char *filename);
void AAS_FreeFileData(void);
void AAS_ScrambleHeader(unsigned char *data, int count);
void AAS_FixByteOrder(void);

// ---------------------------------------------------------------- world (aas_world.cpp)

int AAS_WorldSetup(void);
int AAS_WorldLoadMap(const char *mapname);
int AAS_WorldStartFrame(float time);
void AAS_WorldContinueInit(float time);
void AAS_WorldShutdown(void);
int AAS_IsInitialized(void);
int AAS_WorldLoaded(void);
float AAS_CurrentTime(void);
void AAS_ReportError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void AAS_ProjectPointOnLine(const vec3_t point, const vec3_t linep1, const vec3_t linep2, vec3_t proj);
void AAS_SetIndexTexts(int count, const char *const *texts);
const char *AAS_ModelFromIndex(int index);
int AAS_IndexFromModel(const char *modelname);
int AAS_NameIsSafe(const char *name);

// ---------------------------------------------------------------- engine world and map entities (aas_bspq.cpp)

bot_trace_result_t *AAS_BoxTrace(bot_trace_result_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                                 const vec3_t end, int passent, int contentmask);
int AAS_PointContentsAt(const vec3_t point);
int AAS_PointsVisible(const vec3_t p1, const vec3_t p2);
void AAS_BSPModelBounds(int modelnum, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin);
int AAS_TraceAgainstEntity(int entnum, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                           int contentmask, bot_trace_result_t *trace);
void *AAS_LinkEntityToBSP(const vec3_t absmins, const vec3_t absmaxs, int entnum);
void AAS_UnlinkEntityFromBSP(void *leaves);
int AAS_PointsAudible(const vec3_t p1, const vec3_t p2);
int AAS_EntitiesInBox(const vec3_t mins, const vec3_t maxs, int *list, int maxcount);

int AAS_NextMapEntity(int ent);
int AAS_MapEntityNumberValid(int ent);
int AAS_MapEntityValue(int ent, const char *key, char *value, int size);
int AAS_MapEntityVector(int ent, const char *key, vec3_t v);
int AAS_MapEntityFloat(int ent, const char *key, float *value);
int AAS_MapEntityInt(int ent, const char *key, int *value);
int AAS_LoadMapEntities(void);
void AAS_FreeMapEntities(void);

// ---------------------------------------------------------------- sampling, traces, links (aas_sample.cpp)

void AAS_PresenceTypeBoundingBox(int presencetype, vec3_t mins, vec3_t maxs);
// Returns 0 where the point is in no area. The movement code tests for that before it indexes the
// area settings.
int AAS_PointAreaNum(const vec3_t point);
// Returns a set of bits, to be masked with a PRESENCE_ value rather than compared with one.
int AAS_PresenceAtPoint(const vec3_t point);
int AAS_AreaPresenceType(int areanum);
int AAS_AreaCluster(int areanum);
int AAS_AreaReachability(int areanum);
int AAS_ReachabilityAreaIndex(const vec3_t origin);
AASTrace *AAS_TraceBoundingBox(AASTrace *trace, const vec3_t start, const vec3_t end, int presencetype, int passent);
// Writes no more than maxareas entries; points[i] belongs to areas[i], and the result is the
// number filled in.
int AAS_TraceAreas(const vec3_t start, const vec3_t end, int *areas, vec3_t *points, int maxareas);
int AAS_AreasInBox(const vec3_t mins, const vec3_t maxs, int *areas, int maxareas);
int AAS_AreaInfo(int areanum, aas_area_data_t *info);
aas_plane_t *AAS_PlaneAt(int planenum);
void AAS_FacePlaneOf(int facenum, vec3_t normal, float *dist);
int AAS_PointWithinFaceEdges(const aas_face_t *face, const vec3_t pnormal, const vec3_t point, float epsilon);
int AAS_FaceContainsPoint(const aas_face_t *face, const vec3_t point, float epsilon);
aas_face_t *AAS_GroundFaceUnderPoint(int areanum, const vec3_t point);
aas_face_t *AAS_FaceAtTraceEnd(const AASTrace *trace);
float AAS_BoxCornerDistance(const vec3_t normal, const vec3_t mins, const vec3_t maxs, int side);
int AAS_BoxSideOfPlane(const vec3_t absmins, const vec3_t absmaxs, const aas_plane_t *plane);
aas_link_t *AAS_LinkEntity(const vec3_t absmins, const vec3_t absmaxs, int entnum);
aas_link_t *AAS_LinkPresenceBox(const vec3_t absmins, const vec3_t absmaxs, int entnum, int presencetype);
void AAS_ReleaseAreaLinks(aas_link_t *areas);
int AAS_PickLinkedArea(const aas_link_t *areas);
void AAS_SetupLinkHeap(void);
void AAS_FreeLinkHeap(void);
void AAS_SetupAreaLinks(void);
void AAS_FreeAreaLinks(void);

// ---------------------------------------------------------------- entities (aas_entity.cpp)

int AAS_UpdateEntity(int entnum, const bot_entity_update_t *state);
void AAS_EntityInfo(int entnum, aas_entity_data_t *info);
void AAS_EntityOrigin(int entnum, vec3_t origin);
int AAS_EntityModelindex(int entnum);
int AAS_EntityType(int entnum);
int AAS_EntityModelNum(int entnum);
void AAS_EntitySize(int entnum, vec3_t mins, vec3_t maxs);
int AAS_MoverOrigin(int modelnum, vec3_t origin);
int AAS_EntityPlacement(int entnum, vec3_t origin, vec3_t angles, vec3_t absmins, vec3_t absmaxs, int *solid);
int AAS_ClosestEntityWithModel(const vec3_t origin, int modelindex);
int AAS_EntityPickedArea(int entnum);
int AAS_NextValidEntity(int entnum);
void AAS_MarkEntitiesStale(void);
void AAS_UnlinkStaleEntities(void);
void AAS_ClearEntityLinkFields(void);

// ---------------------------------------------------------------- movement (aas_move.cpp)

void AAS_ReadPhysicsSettings(void);
int PredictMovement(aas_move_prediction_t *move, int entnum, const vec3_t origin, int presencetype, int onground,
                    const vec3_t velocity, const vec3_t cmdmove, int cmdframes, int maxframes, float frametime,
                    int stopevent, int stopareanum, const vec3_t mins, const vec3_t maxs, int visualize);
int AAS_PredictEntityMovement(aas_move_prediction_t *move, int entnum, const vec3_t origin, int presencetype,
                              int onground, const vec3_t velocity, const vec3_t cmdmove, int cmdframes, int maxframes,
                              float frametime, int stopevent, int stopareanum, int visualize);
int AAS_PredictMovementToBox(aas_move_prediction_t *move, int entnum, const vec3_t origin, int presencetype,
                             int onground, const vec3_t velocity, const vec3_t cmdmove, int cmdframes, int maxframes,
                             float frametime, const vec3_t mins, const vec3_t maxs, int visualize);
int AAS_IsOnGround(const vec3_t origin, int presencetype, int passent);
int AAS_IsSwimming(const vec3_t origin);
// The origin is both input and output: on success it is overwritten with the dropped position.
int AAS_DropPointToFloor(vec3_t origin, const vec3_t mins, const vec3_t maxs);
int AAS_TouchingLadder(const vec3_t origin);
float AAS_SplashJumpZVelocity(const vec3_t origin, float splashdamage);
float AAS_RocketJumpZVelocity(const vec3_t origin);
float AAS_BFGJumpZVelocity(const vec3_t origin);
// Writes a velocity in both outcomes; the return value tells whether the jump can be made with it.
int AAS_JumpHorizontalVelocity(float zvel, const vec3_t start, const vec3_t end, float *velocity);
void AAS_JumpRunStart(const aas_reachability_t *reach, vec3_t runstart);
void AAS_AccelerateVelocity(vec3_t velocity, float frametime, const vec3_t wishdir, float wishspeed, float accel);
void AAS_FrictionVelocity(vec3_t velocity, float friction, float stopspeed, float frametime);
int AAS_LineEntersBox(AASTrace *trace, const vec3_t start, const vec3_t end, int presencetype, const vec3_t mins,
                      const vec3_t maxs);
void AAS_AnglesToMoveDir(const vec3_t angles, vec3_t movedir);
void AAS_PredictionTest(int entnum, const vec3_t origin, const vec3_t dir);
