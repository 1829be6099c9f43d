// Navigation over the area-awareness world: what the movement and goal AI call.
//
//   int reach;
//   int t = AAS_AreaTravelTimeToGoalArea(area, origin, goal, TFL_DEFAULT);   // 0: no route
//   int r = AAS_GoalAreaReachability(area, origin, goal, TFL_DEFAULT);       // first move
//   aas_reachability_t rec;  AAS_CopyReachability(r, &rec);
//
// Travel times are hundredths of a second. Queries are valid between the end of the world's
// deferred initialisation and the next map load; before that they answer 0. Routing caches
// are built on demand and shared by every caller.
#pragma once
#ifndef BROMAK_INSIDE_BOTLIB
#error "botlib/aas/aas_route.h is private to botlib/aas/"
#endif

#include "botlib/aas/aas_local.h"

// ---------------------------------------------------------------- routing (aas_route.cpp)

int AAS_AreaTravelTimeToGoalArea(int areanum, const vec3_t origin, int goalareanum, int travelflags);
int AAS_AreaRouteToGoalArea(int areanum, const vec3_t origin, int goalareanum, int travelflags, int *traveltime,
                            int *reachnum);
int AAS_GoalAreaTravelTime(int areanum, const vec3_t origin, int goalareanum, int travelflags);
int AAS_GoalAreaReachability(int areanum, const vec3_t origin, int goalareanum, int travelflags);
int AAS_RoutePrediction(aas_route_prediction_t *route, int areanum, const vec3_t origin, int goalareanum,
                        int travelflags, int maxareas, int maxtime, int stopevent, int stopcontents, int stoptfl,
                        int stopareanum);
int AAS_EnableRoutingArea(int areanum, int enable);
unsigned short AAS_InAreaTravelTime(int areanum, const vec3_t start, const vec3_t end);
int AAS_TravelTypeFlag(int traveltype);
int AAS_AreaTravelFlagMask(int areanum);
int AAS_AreaIndexInCluster(int cluster, int areanum);
void AAS_CopyReachability(int reachnum, aas_reachability_t *reach);
int AAS_NextAreaReachability(int areanum, int reachnum);
int AAS_NextMoverReachability(int reachnum, int modelnum);
int AAS_PickRandomGoalArea(int areanum, int travelflags, int *goalareanum, vec3_t goalorigin);
int AAS_FindHidingArea(int unused, const vec3_t origin, int areanum, int unused2, const vec3_t enemyorigin,
                       int enemyareanum, int travelflags);
void AAS_CreateAllRoutingCache(void);
void AAS_SetupRouting(void);
void AAS_FreeRoutingData(void);
void AAS_PrintRoutingStats(void);
int AAS_RoutingCacheBytes(void);
int AAS_RoutingCacheCount(void);
int AAS_Zero(void);

// ---------------------------------------------------------------- route cache file (aas_routecache.cpp)

void AAS_WriteRouteCacheFile(void);
int AAS_ReadRouteCacheFile(void);
void Crc16_Start(unsigned short *crc);
void Crc16_AddByte(unsigned short *crc, unsigned char byte);
unsigned short Crc16_Result(unsigned short crc);
unsigned short Crc16_OfBlock(const void *data, int length);
void Crc16_AddBlock(unsigned short *crc, const void *data, int length);

// ---------------------------------------------------------------- alternative routes (aas_altroute.cpp)

int AAS_AltRouteGoals(const vec3_t start, int startareanum, const vec3_t goal, int goalareanum, int travelflags,
                      aas_detour_goal_t *goals, int maxgoals, int type);
void AAS_SetupAltRouting(void);
void AAS_FreeAltRouting(void);

// ---------------------------------------------------------------- area tests and the reachability computation
// (aas_reach.cpp)

// 1 for the number of an area of the loaded world (1 to the area count - 1): what every
// area number a module hands in is checked with before it indexes anything.
int AAS_ValidAreaNum(int areanum);
int AAS_AreaIsCrouchOnly(int areanum);
int AAS_AreaIsLiquid(int areanum);
int AAS_AreaHasLava(int areanum);
int AAS_AreaHasSlime(int areanum);
int AAS_AreaIsGrounded(int areanum);
int AAS_AreaHasLadder(int areanum);
int AAS_AreaIsJumpPad(int areanum);
int AAS_AreaIsTeleporter(int areanum);
int AAS_AreaIsClusterPortal(int areanum);
int AAS_AreaIsDoNotEnter(int areanum);
float AAS_GroundSurfaceOfArea(int areanum);
float AAS_AreaSpaceVolume(int areanum);
int AAS_BestReachableArea(const vec3_t origin, const vec3_t mins, const vec3_t maxs, vec3_t goalorigin);
int AAS_BestJumpPadAreaReaching(const vec3_t origin, const vec3_t mins, const vec3_t maxs);

// ---------------------------------------------------------------- stages of the world's initialisation

void AAS_SetupReachability(void);
int AAS_ComputeReachabilityStep(void);   // 1 while working
void AAS_ShutdownReachability(void);
void AAS_BuildClusters(void);
void AAS_OptimizeData(void);

// ---------------------------------------------------------------- debug drawing (aas_debug.cpp)

void AAS_ClearShowState(void);
int AAS_DebugLinesCreated(void);
void AAS_ShowLine(const vec3_t start, const vec3_t end, int color);
void AAS_ShowLinePermanent(const vec3_t start, const vec3_t end, int color);
void AAS_DeleteAllLines(void);
void AAS_AddPolygon(int color, int numpoints, const vec3_t *points);
void AAS_DeleteAllPolygons(void);
void AAS_DrawCrossLines(const vec3_t origin, float size, int color, int permanent);
void AAS_DrawPlaneMark(const vec3_t point, const vec3_t normal, float dist, int axis, int color);
void AAS_DrawBox(const vec3_t origin, const vec3_t mins, const vec3_t maxs);
void AAS_DrawFaceEdges(int facenum);
void AAS_DrawFacePolygon(int facenum, int color, int reversed);
void AAS_DrawAreaEdges(int areanum, int groundfacesonly);
void AAS_DrawAreaPolygons(int areanum, int color, int groundfacesonly);
void AAS_DrawArrowLines(const vec3_t start, const vec3_t end, int linecolor, int headcolor);
void AAS_DrawReachability(const aas_reachability_t *reach);
void AAS_CycleAreaReachabilities(int areanum);
void AAS_DrawClusterFlood(const vec3_t origin);
