// Routing state shared by the routing code, the route cache file and the tests.
#pragma once
#ifndef BROMAK_INSIDE_BOTLIB
#error "botlib/aas/aas_route_local.h is private to botlib/aas/"
#endif

#include "botlib/aas/aas_route.h"

#define ROUTINGCACHE_PORTAL 0
#define ROUTINGCACHE_AREA 1
#define ROUTINGCACHE_HEADER 64   // bytes before the travel times, plus their 4 bytes of padding

// One cache block, 64 + 3n bytes; also the unit of the route cache file, which holds the
// blocks as they lie in memory (links and pointer included, meaningless there). The layout
// is that of this 32-bit build.
struct aas_routingcache_t {
    unsigned char type;   // ROUTINGCACHE_*
    unsigned char pad[3];
    float time;   // library time of the last use
    int size;
    int cluster;
    int areanum;   // the goal
    vec3_t origin;
    float starttraveltime;
    int travelflags;
    aas_routingcache_t *prev, *next;             // the slot's list
    aas_routingcache_t *time_prev, *time_next;   // older, newer
    unsigned char *reachabilities;               // n offsets from the entry's first reachability
    unsigned short traveltimes[2];               // n times (0: unreachable); then padding
};
static_assert(sizeof(void *) == 4, "the route cache layout is that of a 32-bit build");
static_assert(offsetof(aas_routingcache_t, size) == 8, "aas_routingcache_t layout");
static_assert(offsetof(aas_routingcache_t, cluster) == 12, "aas_routingcache_t layout");
static_assert(offsetof(aas_routingcache_t, areanum) == 16, "aas_routingcache_t layout");
static_assert(offsetof(aas_routingcache_t, starttraveltime) == 32, "aas_routingcache_t layout");
static_assert(offsetof(aas_routingcache_t, travelflags) == 36, "aas_routingcache_t layout");
static_assert(offsetof(aas_routingcache_t, reachabilities) == 56, "aas_routingcache_t layout");
static_assert(offsetof(aas_routingcache_t, traveltimes) == 60, "aas_routingcache_t layout");

struct aas_routingupdate_t {
    int cluster;
    int areanum;
    vec3_t start;   // the hiding-area search only
    unsigned short tmptraveltime;
    unsigned short *areatraveltimes;   // of the reachability the flood came in by
    int inlist;
    aas_routingupdate_t *next, *prev;
};

struct aas_reversedlink_t {
    int linknum;   // the reachability
    int areanum;   // the area it starts from
    aas_reversedlink_t *next;
};

struct aas_reversedreachability_t {
    int numlinks;
    aas_reversedlink_t *first;
};

struct aas_reachability_areas_t {
    int firstarea, numareas;
};

struct aas_routing_t {
    int setup;
    int travelflagfortype[32];
    int *areacontentstravelflags;
    aas_reversedreachability_t *reversedreachability;
    aas_reversedlink_t *reversedlinks;
    unsigned short ***areatraveltimes;   // [area][reachability of the area][reversed link into it]
    unsigned short *zerotraveltimes;
    int *portalmaxtraveltimes;
    aas_reachability_areas_t *reachabilityareas;
    int *reachabilityareaindex;
    aas_routingcache_t ***clusterareacache;   // [cluster][area of the cluster]
    aas_routingcache_t **portalcache;         // [area]
    aas_routingupdate_t *areaupdate;
    aas_routingupdate_t *portalupdate;
    int numareacacheupdates, numportalcacheupdates;
    int totalcachememory;
    aas_routingcache_t *oldestcache, *newestcache;
};
extern aas_routing_t aasrouting;

void AAS_LinkCacheNewest(aas_routingcache_t *cache);
void AAS_PushCacheOnSlot(aas_routingcache_t *cache);
aas_routingcache_t **AAS_CacheSlotOf(const aas_routingcache_t *cache);
