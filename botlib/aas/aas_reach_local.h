// The reachability computation's shared pieces: the link pool, the per-area lists under
// construction and the geometric measures the kinds use.
#pragma once
#ifndef BROMAK_INSIDE_BOTLIB
#error "botlib/aas/aas_reach_local.h is private to botlib/aas/"
#endif

#include "botlib/aas/aas_route.h"

// Engine contents the tests read at points.
#define POINTCONTENTS_SOLID 1
#define POINTCONTENTS_LAVA 8
#define POINTCONTENTS_SLIME 16
#define POINTCONTENTS_WATER 32

// One reachability under construction: the file record's fields, then the list link.
struct aas_reach_link_t {
    int areanum;
    int facenum;
    int edgenum;
    vec3_t start;
    vec3_t end;
    int traveltype;
    unsigned short traveltime;
    aas_reach_link_t *next;
};

// Links in the pool; tests may lower it before a map load to reach the limit.
extern int aas_reachlinkpoolsize;
extern aas_reach_link_t **areareachlinks;   // per area, newest first

aas_reach_link_t *AAS_TakeReachLink(void);
void AAS_ReturnReachLink(aas_reach_link_t *link);
int AAS_HasReachabilityTo(int area1, int area2);
// Links a new reachability at the head of the source's list; null when the pool is empty.
aas_reach_link_t *AAS_AddReachLink(int area1, int area2, int facenum, int edgenum, const vec3_t start, const vec3_t end,
                                   int traveltype, float traveltime);
unsigned short AAS_TravelTime16(float t);

float AAS_FaceSurfaceArea(int facenum);
void AAS_FaceMidpoint(int facenum, vec3_t mid);
int AAS_PointBetween(const vec3_t p, const vec3_t a, const vec3_t b);
float AAS_FallDeltaOf(float height);
float AAS_JumpApexHeight(float speed);
float AAS_JumpReachDistance(float speed);
int AAS_GrappleDropHeight(void);
unsigned short AAS_JumpAirTime(void);
int AAS_GapBeyondPoint(const vec3_t from, const vec3_t to);
float AAS_ClosestEdgeSpan(const vec3_t p1, const vec3_t p2, const vec3_t q1, const vec3_t q2, const aas_plane_t *plane1,
                          const aas_plane_t *plane2, vec3_t s1, vec3_t s2, vec3_t s1b, vec3_t s2b, float best);
void AAS_EdgeVertexes(int signededge, vec3_t v1, vec3_t v2);   // in the order the sign gives
const aas_plane_t *AAS_FacePlaneSeenFrom(int signedface);

// Kinds between neighbouring areas (aas_reach_near.cpp).
int AAS_FindSwimLink(int area1, int area2);
int AAS_FindFloorLink(int area1, int area2);
int AAS_FindStepOrDropLink(int area1, int area2);
int AAS_FindLadderLinks(int area1, int area2);
int AAS_FindJumpLink(int area1, int area2);
void AAS_FindLedgeDrops(int areanum);

// Kinds through entities and over distance (aas_reach_entity.cpp).
void AAS_LinkJumpPads(void);
void AAS_LinkTeleporters(void);
void AAS_LinkPlatforms(void);
void AAS_LinkBobbingPlatforms(void);
int AAS_FindGrappleLinks(int area1, int area2);
int AAS_FindWeaponJumpLinks(int area1, int area2);
int AAS_EntityTeamBits(int ent);
