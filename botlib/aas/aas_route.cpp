// Routing: travel times to a goal area over the clusters and portals, from per-goal area
// caches (inside a cluster) and portal caches (across clusters), built on demand by a
// first-in-first-out relaxation over reversed reachabilities and kept in one
// least-recently-used list that is trimmed while the zone runs low.
#include "botlib/aas/aas_route_local.h"

#include "core/core.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// Answers how long a trip between two areas takes and which reachability starts it.
// AAS_SetupRouting has to run first, because it derives the lookup tables from aasworld and sets
// the flag that queries test. A query enters AAS_AreaRouteToGoalArea, which reads one area cache
// when both areas share a cluster and otherwise joins area caches to a portal cache; a missing
// cache is filled on the spot. Prediction and random goals build on that query, while the hiding
// search expands areas itself. Tables, caches and scratch update arrays all live in this one
// global, so two queries cannot run at the same time. A time of 0 means no route.
aas_routing_t aasrouting;

// Limits how many reachabilities of one area get a reversed link. Area caches store the chosen
// reachability as a one-byte offset from the area's first, so this limit keeps offsets at 127 or
// below; raising it above 256 would make offsets wrap.
#define MAX_REVERSED_PER_AREA 128
// Upper limit of areas traced for one reachability; it also sizes the shared index array, so both
// uses have to change together.
#define MAX_REACHABILITY_AREAS 32
// 1048576 in decimal. Route queries drop old caches while the available memory is below this.
#define LOW_MEMORY 0x100000

// ---------------------------------------------------------------- small tables

int AAS_TravelTypeFlag(int traveltype) {
    // The mask strips any extra bits stored beside the type, so the table is indexed by the bare
    // type number. A type with no table entry gives TFL_INVALID.
    traveltype &= TRAVELTYPE_MASK;
    if (traveltype < 0 || traveltype >= 32) return TFL_INVALID;
    return aasrouting.travelflagfortype[traveltype];
}

static void AAS_InitTravelFlagFromType(void) {
    // The default goes in first, so types missing from the list below answer TFL_INVALID instead
    // of 0.
    for (int i = 0; i < 32; i++) aasrouting.travelflagfortype[i] = TFL_INVALID;
    static const int flags[][2] = {
        {TRAVEL_INVALID, TFL_INVALID},
        {TRAVEL_WALK, TFL_WALK},
        {TRAVEL_CROUCH, TFL_CROUCH},
        {TRAVEL_BARRIERJUMP, TFL_BARRIERJUMP},
        {TRAVEL_JUMP, TFL_JUMP},
        {TRAVEL_LADDER, TFL_LADDER},
        {TRAVEL_WALKOFFLEDGE, TFL_WALKOFFLEDGE},
        {TRAVEL_SWIM, TFL_SWIM},
        {TRAVEL_WATERJUMP, TFL_WATERJUMP},
        {TRAVEL_TELEPORT, TFL_TELEPORT},
        {TRAVEL_ELEVATOR, TFL_ELEVATOR},
        {TRAVEL_ROCKETJUMP, TFL_ROCKETJUMP},
        {TRAVEL_BFGJUMP, TFL_BFGJUMP},
        {TRAVEL_GRAPPLEHOOK, TFL_GRAPPLEHOOK},
        {TRAVEL_UNUSED15, TFL_UNUSED15},
        {TRAVEL_UNUSED16, TFL_UNUSED16},
        {TRAVEL_UNUSED17, TFL_UNUSED17},
        {TRAVEL_JUMPPAD, TFL_JUMPPAD},
        {TRAVEL_FUNCBOB, TFL_FUNCBOB},
    };
    for (const auto &f : flags) aasrouting.travelflagfortype[f[0]] = f[1];
}

static int AAS_ContentsTravelFlagsOf(int areanum) {
    const aas_areasettings_t &s = aasworld.areasettings[areanum];
    int flags;
    // Exactly one of the four medium flags is set, with water winning over slime and slime over
    // lava. As the cache fill refuses an area carrying a flag the request lacks, a request without
    // TFL_AIR cannot enter a dry area.
    if (s.contents & AREACONTENTS_WATER)
        flags = TFL_WATER;
    else if (s.contents & AREACONTENTS_SLIME)
        flags = TFL_SLIME;
    else if (s.contents & AREACONTENTS_LAVA)
        flags = TFL_LAVA;
    else
        flags = TFL_AIR;
    if (s.contents & AREACONTENTS_DONOTENTER) flags |= TFL_DONOTENTER;
    if (s.contents & AREACONTENTS_NOTTEAM1) flags |= TFL_NOTTEAM1;
    if (s.contents & AREACONTENTS_NOTTEAM2) flags |= TFL_NOTTEAM2;
    if (s.areaflags & AREA_MARKED) flags |= TFL_MARKEDAREA;
    return flags;
}

int AAS_AreaTravelFlagMask(int areanum) {
    // Answers 0, meaning no flags, before set-up and for area numbers outside the world.
    if (!aasrouting.areacontentstravelflags || areanum < 0 || areanum >= aasworld.numareas) return 0;
    return aasrouting.areacontentstravelflags[areanum];
}

unsigned short AAS_InAreaTravelTime(int areanum, const vec3_t start, const vec3_t end) {
    vec3_t dir;
    VectorSubtract(end, start, dir);
    float dist = AAS_VecLength(dir);
    // The distance is scaled by how the area is crossed: a distance of 200 becomes about 260 where
    // standing is impossible, 66 when running and stays 200 in liquid. The crouch test comes
    // first, so a liquid area without normal presence gets the crouch factor.
    if (!(aasworld.areasettings[areanum].presencetype & PRESENCE_NORMAL))
        dist *= 1.3f;   // crouching
    else if (!(aasworld.areasettings[areanum].areaflags & AREA_LIQUID))
        dist *= 0.33f;   // running
    int t = (int)dist;
    // The result is held between 1 and 65535: the tables keep 16-bit times, and a larger distance
    // would wrap to a short one.
    if (t < 1) t = 1;
    if (t > 0xFFFF) t = 0xFFFF;
    return (unsigned short)t;
}

int AAS_AreaIndexInCluster(int cluster, int areanum) {
    const aas_areasettings_t &s = aasworld.areasettings[areanum];
    // A positive cluster number means the area belongs to that cluster alone. A negative one is a
    // negated portal number: -3 means portal 3, which lies between two clusters and has a separate
    // index in each. Any cluster other than the front one gets the back index, so callers must
    // pass one of the portal's own two clusters.
    if (s.cluster >= 0) return s.clusterareanum;
    const aas_portal_t &p = aasworld.portals[-s.cluster];
    return p.frontcluster == cluster ? p.clusterareanum[0] : p.clusterareanum[1];
}

// Sums of times saturate: a route too long for 16 bits stays the longest, never wraps short.
static unsigned short AAS_AddTimes(int a, int b, int c) {
    // The sum is formed in int before it is limited: 40000 + 30000 gives 65535, where a 16-bit sum
    // would wrap to 4464 and look like a shortcut.
    int t = a + b + c;
    return (unsigned short)(t > 0xFFFF ? 0xFFFF : t);
}

// ---------------------------------------------------------------- cache blocks and the LRU list

static aas_routingcache_t *AAS_AllocRoutingCache(int n) {
    // One block holds the header, n 16-bit times and n one-byte reachability offsets, hence 3 * n.
    // With n = 100 the offsets begin 200 bytes after the header. The block is cleared, so every
    // time starts at 0, which reads as "not reached".
    int size = ROUTINGCACHE_HEADER + 3 * n;
    aas_routingcache_t *cache = (aas_routingcache_t *)BotMem_AllocCleared(size);
    cache->size = size;
    cache->reachabilities = (unsigned char *)cache + ROUTINGCACHE_HEADER + 2 * n;
    aasrouting.totalcachememory += size;
    return cache;
}

static void AAS_FreeRoutingCacheBlock(aas_routingcache_t *cache) {
    // The size is read before the block is released, and it is the same figure that was added on
    // allocation, so the total stays exact.
    aasrouting.totalcachememory -= cache->size;
    BotMem_Free(cache);
}

// Appends at the newest end. The cache must not be in the list already, since its old neighbours
// would keep pointing at it; AAS_CacheTowards therefore unlinks a found cache first. In an empty
// list the cache becomes the oldest as well.
void AAS_LinkCacheNewest(aas_routingcache_t *cache) {
    cache->time_next = nullptr;
    cache->time_prev = aasrouting.newestcache;
    if (aasrouting.newestcache)
        aasrouting.newestcache->time_next = cache;
    else
        aasrouting.oldestcache = cache;
    aasrouting.newestcache = cache;
}

static void AAS_UnlinkCacheFromTimeList(aas_routingcache_t *cache) {
    // The ends of the list move only if they really point at this cache. A cache that was never
    // linked has null neighbours too, and without the comparison removing it would empty the whole
    // list.
    if (cache->time_prev)
        cache->time_prev->time_next = cache->time_next;
    else if (aasrouting.oldestcache == cache)
        aasrouting.oldestcache = cache->time_next;
    if (cache->time_next)
        cache->time_next->time_prev = cache->time_prev;
    else if (aasrouting.newestcache == cache)
        aasrouting.newestcache = cache->time_prev;
    // Cleared links let the cache be unlinked again or relinked without touching its former
    // neighbours.
    cache->time_prev = cache->time_next = nullptr;
}

// Finds the list head a cache hangs on from the cache's own fields, so type, cluster and areanum
// must be set before the cache is pushed and must not change while it is listed. Area caches are
// filed by cluster and index within it, which gives a portal area one slot on each side; portal
// caches are filed by goal area alone.
aas_routingcache_t **AAS_CacheSlotOf(const aas_routingcache_t *cache) {
    if (cache->type == ROUTINGCACHE_AREA) {
        return &aasrouting.clusterareacache[cache->cluster][AAS_AreaIndexInCluster(cache->cluster, cache->areanum)];
    }
    return &aasrouting.portalcache[cache->areanum];
}

void AAS_PushCacheOnSlot(aas_routingcache_t *cache) {
    // New caches go to the head of the slot. One slot can hold several caches for the same goal,
    // told apart by their travel flags.
    aas_routingcache_t **slot = AAS_CacheSlotOf(cache);
    cache->prev = nullptr;
    cache->next = *slot;
    if (*slot) (*slot)->prev = cache;
    *slot = cache;
}

// Takes a cache out of both lists it can be in, the slot list and the time list, before releasing
// it. Pointers to the cache held elsewhere are dead afterwards.
static void AAS_RemoveCache(aas_routingcache_t *cache) {
    aas_routingcache_t **slot = AAS_CacheSlotOf(cache);
    // Without a predecessor the cache is the slot's head, so the slot itself moves on.
    // AAS_FreeCacheList relies on this: it keeps removing the head until the slot is empty.
    if (cache->prev)
        cache->prev->next = cache->next;
    else
        *slot = cache->next;
    if (cache->next) cache->next->prev = cache->prev;
    AAS_UnlinkCacheFromTimeList(cache);
    AAS_FreeRoutingCacheBlock(cache);
}

static void AAS_FreeCacheList(aas_routingcache_t **slot) {
    while (*slot) AAS_RemoveCache(*slot);
}

static void AAS_RemoveClusterAreaCaches(int cluster) {
    // Cluster 0 and numbers past the end are ignored, so callers can pass a portal's front and
    // back cluster without checking them.
    if (cluster <= 0 || cluster >= aasworld.numclusters) return;
    // Runs over all areas of the cluster and not just those with reachabilities, as every area has
    // a slot.
    for (int i = 0; i < aasworld.clusters[cluster].numareas; i++)
        AAS_FreeCacheList(&aasrouting.clusterareacache[cluster][i]);
}

static void AAS_RemoveAllPortalCaches(void) {
    for (int i = 0; i < aasworld.numareas; i++) AAS_FreeCacheList(&aasrouting.portalcache[i]);
}

static int AAS_TrimOldestCache(void) {
    // Walks from the least recently used end and removes the first cache that may go. It returns
    // straight after the removal, because the loop would otherwise step on through the freed
    // cache.
    for (aas_routingcache_t *cache = aasrouting.oldestcache; cache; cache = cache->time_next) {
        // Caches towards portal areas feed every portal cache: kept.
        if (cache->type == ROUTINGCACHE_AREA && aasworld.areasettings[cache->areanum].cluster < 0) continue;
        AAS_RemoveCache(cache);
        return 1;
    }
    // Nothing could be removed, which tells the caller's low-memory loop to give up instead of
    // spinning.
    return 0;
}

// ---------------------------------------------------------------- filling caches

static void AAS_QueueUpdate(aas_routingupdate_t *update, aas_routingupdate_t **first, aas_routingupdate_t **last) {
    // An update already waiting is not queued twice. Callers write the new time into the update
    // before calling, so a waiting one is later processed with the better values at its old place
    // in the queue.
    if (update->inlist) return;
    update->inlist = 1;
    update->next = nullptr;
    update->prev = *last;
    if (*last)
        (*last)->next = update;
    else
        *first = update;
    *last = update;
}

// Takes the head of the queue, which must not be empty. An update that was the only one leaves
// both ends null.
static aas_routingupdate_t *AAS_TakeUpdate(aas_routingupdate_t **first, aas_routingupdate_t **last) {
    aas_routingupdate_t *update = *first;
    *first = update->next;
    if (*first)
        (*first)->prev = nullptr;
    else
        *last = nullptr;
    // Clearing the mark lets the same area or portal queue again when a shorter way to it turns up
    // later.
    update->inlist = 0;
    return update;
}

// Fills the cache by working backwards from the goal: each area taken from the queue offers its
// time to the areas with a reachability into it. An area queues again only when its time strictly
// drops, so the loop ends. It uses the shared areaupdate array, and runs to completion before
// another fill can start.
static void AAS_UpdateAreaCache(aas_routingcache_t *cache) {
    aasrouting.numareacacheupdates++;
    const aas_cluster_t &cluster = aasworld.clusters[cache->cluster];
    int n = cluster.numreachabilityareas;
    int goalindex = AAS_AreaIndexInCluster(cache->cluster, cache->areanum);
    // The cache has times for the first n areas of the cluster only. A goal beyond them has no
    // entry, so the cache stays empty and reads as "no route".
    if (goalindex >= n) return;
    // The goal starts at 1, not 0, because 0 marks areas without a time.
    cache->traveltimes[goalindex] = (unsigned short)(int)cache->starttraveltime;
    aas_routingupdate_t *first = nullptr, *last = nullptr;
    aas_routingupdate_t *update = &aasrouting.areaupdate[goalindex];
    update->areanum = cache->areanum;
    // No area is crossed after arriving in the goal, so its crossing times come from a shared row
    // of zeros.
    update->areatraveltimes = aasrouting.zerotraveltimes;
    update->tmptraveltime = (unsigned short)(int)cache->starttraveltime;
    update->inlist = 0;
    AAS_QueueUpdate(update, &first, &last);
    // Flags the request does not allow. One such flag on the area being entered is enough to
    // refuse the move.
    int badflags = ~cache->travelflags;
    while (first) {
        update = AAS_TakeUpdate(&first, &last);
        int i = 0;
        // The counter i follows the link list because the crossing-time rows were filled in the
        // same list order by AAS_SetupAreaTravelTimes. Moves skipped by the tests below must still
        // advance it, which the loop header takes care of.
        for (aas_reversedlink_t *link = aasrouting.reversedreachability[update->areanum].first; link;
             link = link->next, i++) {
            const aas_reachability_t &reach = aasworld.reachability[link->linknum];
            if (!(AAS_TravelTypeFlag(reach.traveltype) & cache->travelflags)) continue;
            // The area tested here is the one the move enters, which is the area just taken from
            // the queue. A disabled goal therefore has no routes into it.
            if (aasworld.areasettings[reach.areanum].areaflags & AREA_DISABLED) continue;
            if (aasrouting.areacontentstravelflags[reach.areanum] & badflags) continue;
            int from = link->areanum;
            int fromcluster = aasworld.areasettings[from].cluster;
            // Areas of another cluster are left to the portal cache. Portal areas have negative
            // numbers and pass, so times are also found for the portals at the cluster's edge.
            if (fromcluster > 0 && fromcluster != cache->cluster) continue;
            int index = AAS_AreaIndexInCluster(cache->cluster, from);
            if (index >= n) continue;
            // Three parts add up: crossing the entered area to its own way out, making the move,
            // and the time from there to the goal. A move of 50 into the goal gives 0 + 50 + 1 =
            // 51; a move of 30 into that area with a crossing of 20 gives 20 + 30 + 51 = 101.
            unsigned short t = AAS_AddTimes(update->areatraveltimes[i], reach.traveltime, update->tmptraveltime);
            if (!cache->traveltimes[index] || cache->traveltimes[index] > t) {
                // The reachability is kept as its distance from the area's first one, which
                // AAS_CachedReachability turns back into a number.
                int offset = link->linknum - aasworld.areasettings[from].firstreachablearea;
                cache->traveltimes[index] = t;
                cache->reachabilities[index] = (unsigned char)offset;
                aas_routingupdate_t *next = &aasrouting.areaupdate[index];
                next->areanum = from;
                next->tmptraveltime = t;
                // Selects the crossing times that end at the start of the reachability just
                // chosen, one per move leading into this area, for use when the area is taken from
                // the queue.
                next->areatraveltimes = aasrouting.areatraveltimes[from][offset];
                AAS_QueueUpdate(next, &first, &last);
            }
        }
    }
}

// The cache of a slot's list with these travel flags, built and filled when missing; moved
// to the newest end of the least-recently-used list.
static aas_routingcache_t *AAS_CacheTowards(aas_routingcache_t **slot, int n, int type, int clusternum, int goalareanum,
                                            int travelflags, void (*fill)(aas_routingcache_t *)) {
    aas_routingcache_t *cache;
    // Travel flags are part of the key: the same goal asked for with other flags gets its own
    // cache, since different moves are allowed.
    for (cache = *slot; cache; cache = cache->next) {
        if (cache->travelflags == travelflags) break;
    }
    if (cache) {
        // A found cache leaves its old place in the time list so that it can be linked again as
        // the newest one.
        AAS_UnlinkCacheFromTimeList(cache);
    } else {
        cache = AAS_AllocRoutingCache(n);
        cache->cluster = clusternum;
        cache->areanum = goalareanum;
        VectorCopy(aasworld.areas[goalareanum].center, cache->origin);
        cache->starttraveltime = 1;
        cache->travelflags = travelflags;
        cache->type = (unsigned char)type;
        // The fields that determine the slot are set above, as the push looks the slot up from
        // them. During the fill the cache hangs on its slot but is not yet in the time list.
        AAS_PushCacheOnSlot(cache);
        fill(cache);
    }
    cache->time = AAS_CurrentTime();
    cache->type = (unsigned char)type;
    AAS_LinkCacheNewest(cache);
    return cache;
}

static aas_routingcache_t *AAS_AreaCacheTowards(int clusternum, int goalareanum, int travelflags) {
    aas_routingcache_t **slot =
        &aasrouting.clusterareacache[clusternum][AAS_AreaIndexInCluster(clusternum, goalareanum)];
    return AAS_CacheTowards(slot, aasworld.clusters[clusternum].numreachabilityareas, ROUTINGCACHE_AREA, clusternum,
                            goalareanum, travelflags, AAS_UpdateAreaCache);
}

// Works outwards from the goal, cluster by cluster, and records for each portal the time from it
// to the goal. Every step needs an area cache, so filling one portal cache may fill many area
// caches; those use areaupdate while this queue uses portalupdate, so the two do not disturb each
// other.
static void AAS_FillPortalCache(aas_routingcache_t *cache) {
    aasrouting.numportalcacheupdates++;
    aas_routingupdate_t *first = nullptr, *last = nullptr;
    // The goal is not one of the numbered portals, so its update takes the extra entry at the end
    // of the array.
    aas_routingupdate_t *update = &aasrouting.portalupdate[aasworld.numportals];
    update->cluster = cache->cluster;
    update->areanum = cache->areanum;
    update->tmptraveltime = (unsigned short)(int)cache->starttraveltime;
    update->inlist = 0;
    int goalcluster = aasworld.areasettings[cache->areanum].cluster;
    AAS_QueueUpdate(update, &first, &last);
    if (goalcluster < 0) {
        // A goal portal is left into both its clusters: the cache is shared by queries from
        // either side, and one filled from a single side missed the routes of the other.
        int portalnum = -goalcluster;
        const aas_portal_t &portal = aasworld.portals[portalnum];
        // A goal portal is already at the goal and gets the start time itself. Its second update
        // takes the portal's own entry and covers the cluster on the other side.
        cache->traveltimes[portalnum] = (unsigned short)(int)cache->starttraveltime;
        aas_routingupdate_t *other = &aasrouting.portalupdate[portalnum];
        other->cluster = portal.frontcluster == cache->cluster ? portal.backcluster : portal.frontcluster;
        other->areanum = cache->areanum;
        other->tmptraveltime = (unsigned short)(int)cache->starttraveltime;
        other->inlist = 0;
        AAS_QueueUpdate(other, &first, &last);
    }
    while (first) {
        update = AAS_TakeUpdate(&first, &last);
        if (update->cluster <= 0 || update->cluster >= aasworld.numclusters) continue;
        aas_routingcache_t *areacache = AAS_AreaCacheTowards(update->cluster, update->areanum, cache->travelflags);
        const aas_cluster_t &cluster = aasworld.clusters[update->cluster];
        for (int i = 0; i < cluster.numportals; i++) {
            int portalnum = aasworld.portalindex[cluster.firstportal + i];
            const aas_portal_t &portal = aasworld.portals[portalnum];
            // The portal this update came from would only lead back to itself.
            if (portal.areanum == update->areanum) continue;
            int index = AAS_AreaIndexInCluster(update->cluster, portal.areanum);
            if (index >= cluster.numreachabilityareas) continue;
            int t = areacache->traveltimes[index];
            // The portal cannot reach the update's area inside this cluster with these flags.
            if (!t) continue;
            // An area cache time of 51 towards a goal whose update holds 1 gives 52 for the
            // portal.
            unsigned short total = AAS_AddTimes(t, update->tmptraveltime, 0);
            if (!cache->traveltimes[portalnum] || cache->traveltimes[portalnum] > total) {
                cache->traveltimes[portalnum] = total;
                aas_routingupdate_t *next = &aasrouting.portalupdate[portalnum];
                // The search goes on in the cluster on the far side of the portal, as this side is
                // covered by the current update.
                next->cluster = portal.frontcluster == update->cluster ? portal.backcluster : portal.frontcluster;
                next->areanum = portal.areanum;
                // Going on through the portal costs its crossing time as well: with 52 at the
                // portal and a longest crossing of 30, the next cluster starts from 82. The
                // portal's own entry stays 52, and queries add the crossing themselves.
                next->tmptraveltime = AAS_AddTimes(total, aasrouting.portalmaxtraveltimes[portalnum], 0);
                AAS_QueueUpdate(next, &first, &last);
            }
        }
    }
}

static aas_routingcache_t *AAS_PortalCacheTowards(int clusternum, int goalareanum, int travelflags) {
    return AAS_CacheTowards(&aasrouting.portalcache[goalareanum], aasworld.numportals, ROUTINGCACHE_PORTAL, clusternum,
                            goalareanum, travelflags, AAS_FillPortalCache);
}

// ---------------------------------------------------------------- queries

static int AAS_RoutingReady(void) { return aasworld.initialized && aasrouting.setup; }

// The reachability an area cache names for an area, or 0 when the offset leaves the area.
static int AAS_CachedReachability(int areanum, int offset) {
    const aas_areasettings_t &s = aasworld.areasettings[areanum];
    // Reachability 0 serves as "none", so callers can test the result directly.
    if (offset >= s.numreachableareas) return 0;
    return s.firstreachablearea + offset;
}

int AAS_AreaRouteToGoalArea(int areanum, const vec3_t origin, int goalareanum, int travelflags, int *traveltime,
                            int *reachnum) {
    *traveltime = 0;
    *reachnum = 0;
    if (!AAS_RoutingReady()) return 0;
    // Compared before the range checks, so equal numbers always succeed with time 1 and
    // reachability 0: the trip is over and there is no move to make.
    if (areanum == goalareanum) {
        *traveltime = 1;
        return 1;
    }
    if (areanum <= 0 || areanum >= aasworld.numareas) {
        if (botlibglobals.developer)
            botimport.BotImport_Print(PRT_ERROR, "AAS_AreaTravelTimeToGoalArea: areanum %d out of range\n", areanum);
        return 0;
    }
    if (goalareanum <= 0 || goalareanum >= aasworld.numareas) {
        if (botlibglobals.developer)
            botimport.BotImport_Print(PRT_ERROR, "AAS_AreaTravelTimeToGoalArea: goalareanum %d out of range\n",
                                      goalareanum);
        return 0;
    }
    // Trimming happens before any cache is fetched. Nothing further down in the query releases
    // caches, so the pointers it holds stay valid until it returns.
    while (BotMem_AvailableMemory() < LOW_MEMORY) {
        if (!AAS_TrimOldestCache()) break;
    }
    // When the start or the goal is itself a do-not-enter area the flag is allowed for the whole
    // route, as a request without it could not enter such a goal. The changed flags also select a
    // different cache.
    if (AAS_AreaIsDoNotEnter(areanum) || AAS_AreaIsDoNotEnter(goalareanum)) travelflags |= TFL_DONOTENTER;

    int clusternum = aasworld.areasettings[areanum].cluster;
    int goalclusternum = aasworld.areasettings[goalareanum].cluster;
    // A portal belongs to two clusters, so it takes the other area's cluster if it touches it, and
    // the query can stay inside that cluster. If both areas are portals, both numbers stay
    // negative and the portal cache answers.
    if (clusternum < 0) {
        const aas_portal_t &p = aasworld.portals[-clusternum];
        if (p.frontcluster == goalclusternum || p.backcluster == goalclusternum) clusternum = goalclusternum;
    }
    if (goalclusternum < 0) {
        const aas_portal_t &p = aasworld.portals[-goalclusternum];
        if (p.frontcluster == clusternum || p.backcluster == clusternum) goalclusternum = clusternum;
    }
    if (clusternum == goalclusternum && clusternum > 0) {
        aas_routingcache_t *cache = AAS_AreaCacheTowards(clusternum, goalareanum, travelflags);
        int index = AAS_AreaIndexInCluster(clusternum, areanum);
        if (index >= aasworld.clusters[clusternum].numreachabilityareas) return 0;
        // A route inside the cluster is taken without comparing it to routes outside. Without one
        // the code falls through, because a way may still exist that leaves the cluster and comes
        // back.
        if (cache->traveltimes[index]) {
            int r = AAS_CachedReachability(areanum, cache->reachabilities[index]);
            if (!r) return 0;
            int t = cache->traveltimes[index];
            // The cache counts from the start of the reachability, so the walk from the given
            // position to that point is added. Callers without a position pass null and get the
            // bare time.
            if (origin) t += AAS_InAreaTravelTime(areanum, origin, aasworld.reachability[r].start);
            *reachnum = r;
            *traveltime = t;
            return 1;
        }
    }
    // The portal cache of a goal portal is the one of its front cluster, whichever side the
    // query comes from: the cache is kept per goal alone, and one filled from the side of
    // the first query made the times depend on which query came first.
    int goalareacluster = aasworld.areasettings[goalareanum].cluster;
    int cachecluster = goalareacluster < 0 ? aasworld.portals[-goalareacluster].frontcluster : goalareacluster;
    if (cachecluster <= 0 || clusternum == 0) return 0;   // areas no cluster took have no routes
    aas_routingcache_t *portalcache = AAS_PortalCacheTowards(cachecluster, goalareanum, travelflags);
    if (clusternum < 0) {
        // A portal without a time to the goal has no route (not a route of time 0).
        if (!portalcache->traveltimes[-clusternum] || !aasworld.areasettings[areanum].numreachableareas) return 0;
        *traveltime = portalcache->traveltimes[-clusternum];
        *reachnum = aasworld.areasettings[areanum].firstreachablearea;
        return 1;
    }
    const aas_cluster_t &cluster = aasworld.clusters[clusternum];
    int best = 0, bestreach = 0;
    for (int i = 0; i < cluster.numportals; i++) {
        int portalnum = aasworld.portalindex[cluster.firstportal + i];
        // The goal cannot be reached from this portal, so no area cache is needed for it.
        if (!portalcache->traveltimes[portalnum]) continue;
        aas_routingcache_t *cache = AAS_AreaCacheTowards(clusternum, aasworld.portals[portalnum].areanum, travelflags);
        int index = AAS_AreaIndexInCluster(clusternum, areanum);
        if (index >= cluster.numreachabilityareas) continue;
        if (!cache->traveltimes[index]) continue;
        int r = AAS_CachedReachability(areanum, cache->reachabilities[index]);
        if (!r) continue;
        // Sums the way to the portal, its longest crossing and the way on to the goal. For example
        // 120 + 40 + 200 = 360 loses to another portal with 100 + 90 + 150 = 340. The int sum is
        // not limited to 16 bits.
        int t = cache->traveltimes[index] + aasrouting.portalmaxtraveltimes[portalnum] +
                portalcache->traveltimes[portalnum];
        if (origin) t += AAS_InAreaTravelTime(areanum, origin, aasworld.reachability[r].start);
        // A best of 0 means no portal has been accepted yet. On equal times the portal listed
        // first stays.
        if (!best || t < best) {
            best = t;
            bestreach = r;
        }
    }
    if (!best) return 0;
    *traveltime = best;
    *reachnum = bestreach;
    return 1;
}

int AAS_AreaTravelTimeToGoalArea(int areanum, const vec3_t origin, int goalareanum, int travelflags) {
    int t, r;
    // The outputs are used only on success; 0 stands for no route, since a real time is at least
    // 1.
    return AAS_AreaRouteToGoalArea(areanum, origin, goalareanum, travelflags, &t, &r) ? t : 0;
}

int AAS_GoalAreaTravelTime(int areanum, const vec3_t origin, int goalareanum, int travelflags) {
    return AAS_AreaTravelTimeToGoalArea(areanum, origin, goalareanum, travelflags);
}

int AAS_GoalAreaReachability(int areanum, const vec3_t origin, int goalareanum, int travelflags) {
    int t, r;
    // A result of 0 can mean no route or that start and goal are the same area.
    // AAS_RoutePrediction compares the areas before asking.
    return AAS_AreaRouteToGoalArea(areanum, origin, goalareanum, travelflags, &t, &r) ? r : 0;
}

void AAS_CopyReachability(int reachnum, aas_reachability_t *reach) {
    if (!aasworld.initialized || reachnum < 0 || reachnum >= aasworld.reachabilitysize) {
        // A bad number yields a zeroed record, so the caller never reads leftover data.
        Com_FillBytes(reach, 0, sizeof(*reach));
        return;
    }
    Com_CopyBytes(reach, &aasworld.reachability[reachnum], sizeof(*reach));
}

// Steps through an area's reachabilities: pass 0 for the first, then the previous result, until 0
// comes back. With a first of 40 and a count of 3, the calls return 40, 41, 42 and then 0.
int AAS_NextAreaReachability(int areanum, int reachnum) {
    if (!aasworld.initialized) return 0;
    if (areanum <= 0 || areanum >= aasworld.numareas) {
        botimport.BotImport_Print(PRT_ERROR, "AAS_NextAreaReachability: areanum %d out of range\n", areanum);
        return 0;
    }
    const aas_areasettings_t &s = aasworld.areasettings[areanum];
    if (!reachnum) return s.firstreachablearea;
    if (reachnum < s.firstreachablearea) {
        botimport.BotImport_Print(PRT_FATAL, "AAS_NextAreaReachability: reachnum < settings->firstreachableara");
        return 0;
    }
    reachnum++;
    if (reachnum >= s.firstreachablearea + s.numreachableareas) return 0;
    return reachnum;
}

// Continues a search over the whole reachability table: pass 0 or less to begin and the last
// result to go on. Entry 0 is never examined, so 0 can mean that nothing more was found.
int AAS_NextMoverReachability(int reachnum, int modelnum) {
    if (reachnum <= 0) reachnum = 0;
    for (int i = reachnum + 1; i < aasworld.reachabilitysize; i++) {
        const aas_reachability_t &r = aasworld.reachability[i];
        int type = r.traveltype & TRAVELTYPE_MASK;
        if (type == TRAVEL_ELEVATOR && r.facenum == modelnum) return i;
        // For this type the model number is in the low 16 bits of facenum, so the upper bits are
        // cut off: 0x00050012 matches model 0x12. Elevators compare the whole field.
        if (type == TRAVEL_FUNCBOB && (r.facenum & 0xFFFF) == modelnum) return i;
    }
    return 0;
}

// Switches an area on with a positive value and off with 0; a negative value changes nothing and
// just asks. The result is 1 if the area was enabled before the call, and 0 if it was disabled or
// the number is out of range.
int AAS_EnableRoutingArea(int areanum, int enable) {
    if (areanum <= 0 || areanum >= aasworld.numareas) {
        if (botlibglobals.developer)
            botimport.BotImport_Print(PRT_ERROR, "AAS_EnableRoutingArea: areanum %d out of range\n", areanum);
        return 0;
    }
    int &flags = aasworld.areasettings[areanum].areaflags;
    int before = flags & AREA_DISABLED;
    if (enable > 0)
        flags &= ~AREA_DISABLED;
    else if (enable == 0)
        flags |= AREA_DISABLED;
    // Caches are dropped only on a real change, so repeating the same setting costs nothing.
    // Before set-up there are no caches and the flag alone is changed.
    if ((flags & AREA_DISABLED) != before && aasrouting.setup) {
        int cluster = aasworld.areasettings[areanum].cluster;
        if (cluster < 0) {
            // Any area cache of the cluster may hold a route through this area. A portal area lies
            // on routes of both its clusters, so both are cleared.
            AAS_RemoveClusterAreaCaches(aasworld.portals[-cluster].frontcluster);
            AAS_RemoveClusterAreaCaches(aasworld.portals[-cluster].backcluster);
        } else {
            AAS_RemoveClusterAreaCaches(cluster);
        }
        // Portal caches combine times from many clusters and do not record which, so all of them
        // go.
        AAS_RemoveAllPortalCaches();
    }
    return !before;
}

// ---------------------------------------------------------------- route prediction

int AAS_RoutePrediction(aas_route_prediction_t *route, int areanum, const vec3_t origin, int goalareanum,
                        int travelflags, int maxareas, int maxtime, int stopevent, int stopcontents, int stoptfl,
                        int stopareanum) {
    // The result is filled in first, so every early return leaves a defined end position, area and
    // time. The origin must not be null here, unlike in a route query.
    VectorCopy(origin, route->endpos);
    route->endarea = areanum;
    route->stopevent = 0;
    route->endcontents = 0;
    route->endtravelflags = 0;
    route->time = 0;
    if (areanum == goalareanum) return 1;
    if (!AAS_RoutingReady() || areanum <= 0 || areanum >= aasworld.numareas) {
        route->stopevent = RSE_NOROUTE;
        return 0;
    }
    int curareanum = areanum;
    vec3_t curorigin;
    VectorCopy(origin, curorigin);
    // A maxareas of 0 means no limit. The bound on the number of areas in the world still ends the
    // loop if the predicted moves run in a circle.
    for (int i = 0; curareanum != goalareanum && (!maxareas || i < maxareas) && i < aasworld.numareas; i++) {
        // Every step asks for the route again from where the previous move ended, so the
        // prediction follows what a bot asking at each area would be told.
        int reachnum = AAS_GoalAreaReachability(curareanum, curorigin, goalareanum, travelflags);
        if (!reachnum) {
            route->stopevent = RSE_NOROUTE;
            return 0;
        }
        const aas_reachability_t &reach = aasworld.reachability[reachnum];
        if (stopevent & RSE_USETRAVELTYPE) {
            // The move itself is of a type to stop at, so the prediction ends at its start, before
            // it is made.
            if (AAS_TravelTypeFlag(reach.traveltype) & stoptfl) {
                route->stopevent = RSE_USETRAVELTYPE;
                route->endarea = curareanum;
                route->endcontents = aasworld.areasettings[curareanum].contents;
                route->endtravelflags = AAS_TravelTypeFlag(reach.traveltype);
                VectorCopy(reach.start, route->endpos);
                return 1;
            }
            // Here the area behind the move carries the flag, so the move counts as made: the end
            // is its landing point and its time is added.
            if (AAS_AreaTravelFlagMask(reach.areanum) & stoptfl) {
                route->stopevent = RSE_USETRAVELTYPE;
                route->endarea = reach.areanum;
                route->endcontents = aasworld.areasettings[reach.areanum].contents;
                route->endtravelflags = AAS_AreaTravelFlagMask(reach.areanum);
                VectorCopy(reach.end, route->endpos);
                route->time += AAS_InAreaTravelTime(curareanum, curorigin, reach.start) + reach.traveltime;
                return 1;
            }
        }
        const aas_reachability_areas_t &ra = aasrouting.reachabilityareas[reachnum];
        // One pass more than there are traced areas: with two areas, passes 0 and 1 test those
        // crossed on the way and pass 2 the area the move ends in.
        for (int j = 0; j <= ra.numareas; j++) {
            int testarea = j < ra.numareas ? aasrouting.reachabilityareaindex[ra.firstarea + j] : reach.areanum;
            if ((stopevent & RSE_ENTERCONTENTS) && (aasworld.areasettings[testarea].contents & stopcontents)) {
                route->stopevent = RSE_ENTERCONTENTS;
                route->endarea = testarea;
                route->endcontents = aasworld.areasettings[testarea].contents;
                VectorCopy(reach.end, route->endpos);
                route->time += AAS_InAreaTravelTime(curareanum, curorigin, reach.start) + reach.traveltime;
                return 1;
            }
            if ((stopevent & RSE_ENTERAREA) && testarea == stopareanum) {
                route->stopevent = RSE_ENTERAREA;
                route->endarea = testarea;
                route->endcontents = aasworld.areasettings[testarea].contents;
                VectorCopy(reach.start, route->endpos);
                return 1;
            }
        }
        route->time += AAS_InAreaTravelTime(curareanum, curorigin, reach.start) + reach.traveltime;
        route->endarea = reach.areanum;
        route->endcontents = aasworld.areasettings[reach.areanum].contents;
        route->endtravelflags = AAS_TravelTypeFlag(reach.traveltype);
        VectorCopy(reach.end, route->endpos);
        curareanum = reach.areanum;
        VectorCopy(reach.end, curorigin);
        // Tested after the move has been added, so the reported time can exceed maxtime. A maxtime
        // of 0 means no limit.
        if (maxtime && route->time > maxtime) break;
    }
    // Running into a limit before the goal returns 0 with stopevent still 0, which tells it apart
    // from a missing route.
    return curareanum == goalareanum;
}

// ---------------------------------------------------------------- goals for roaming and hiding

int AAS_PickRandomGoalArea(int areanum, int travelflags, int *goalareanum, vec3_t goalorigin) {
    if (!AAS_RoutingReady() || areanum <= 0 || areanum >= aasworld.numareas) return 0;
    if (!AAS_AreaReachability(areanum)) return 0;
    // Scales a number from 0 to 32767 onto the areas: with 1000 areas, 16384 gives 500 and 32767
    // gives 1000, one past the last.
    int n = (int)((float)(rand() & 0x7FFF) / 32767.0f * (float)aasworld.numareas);
    // The scaled number can be 0 or the area count itself: both are outside the areas.
    if (n < 1 || n >= aasworld.numareas) n = 1;
    // Tries each area at most once in number order from the random start, wrapping back to 1 after
    // the last, so the search always ends.
    for (int i = 0; i < aasworld.numareas; i++) {
        if (n <= 0 || n >= aasworld.numareas) n = 1;
        int candidate = n++;
        if (!AAS_AreaReachability(candidate)) continue;
        if (!AAS_AreaTravelTimeToGoalArea(areanum, aasworld.areas[areanum].center, candidate, travelflags)) continue;
        // A swimmer needs no floor, so the centre of a liquid area is good enough as a goal.
        if (AAS_AreaIsLiquid(candidate)) {
            *goalareanum = candidate;
            VectorCopy(aasworld.areas[candidate].center, goalorigin);
            return 1;
        }
        vec3_t start, end;
        VectorCopy(aasworld.areas[candidate].center, start);
        if (!AAS_PointAreaNum(start)) {
            BotLog_Printf("area %d center %f %f %f in solid?", candidate, start[0], start[1], start[2]);
        }
        VectorCopy(start, end);
        // Elsewhere the goal has to be on the ground, so a crouching box is dropped up to 300
        // units from the centre.
        end[2] -= 300;
        AASTrace trace;
        AAS_TraceBoundingBox(&trace, start, end, PRESENCE_CROUCH, -1);
        // The drop must start free, hit something and end in the same area, and the ground there
        // must be larger than 300; otherwise the next area is tried.
        if (!trace.startsolid && trace.fraction < 1 && AAS_PointAreaNum(trace.endpos) == candidate &&
            AAS_GroundSurfaceOfArea(candidate) > 300) {
            *goalareanum = candidate;
            VectorCopy(trace.endpos, goalorigin);
            return 1;
        }
    }
    return 0;
}

int AAS_FindHidingArea(int unused, const vec3_t origin, int areanum, int unused2, const vec3_t enemyorigin,
                       int enemyareanum, int travelflags) {
    if (!AAS_RoutingReady() || areanum <= 0 || areanum >= aasworld.numareas) return 0;
    int numareas = aasworld.numareas;
    // The search keeps its own updates and times, one per area, and leaves the shared scratch
    // arrays and caches alone. Both blocks are released at the single exit below.
    aas_routingupdate_t *updates = (aas_routingupdate_t *)BotMem_AllocCleared(numareas *
                                                                              (int)sizeof(aas_routingupdate_t));
    unsigned short *besttimes = (unsigned short *)BotMem_AllocCleared(numareas * (int)sizeof(unsigned short));
    aas_routingupdate_t *first = nullptr, *last = nullptr;
    aas_routingupdate_t *update = &updates[areanum];
    update->areanum = areanum;
    VectorCopy(origin, update->start);
    update->tmptraveltime = 0;
    AAS_QueueUpdate(update, &first, &last);
    int besttraveltime = 0, bestarea = 0;
    int badflags = ~travelflags;
    while (first) {
        update = AAS_TakeUpdate(&first, &last);
        const aas_areasettings_t &s = aasworld.areasettings[update->areanum];
        for (int i = 0; i < s.numreachableareas; i++) {
            const aas_reachability_t &reach = aasworld.reachability[s.firstreachablearea + i];
            if (!(AAS_TravelTypeFlag(reach.traveltype) & travelflags)) continue;
            if (aasrouting.areacontentstravelflags[reach.areanum] & badflags) continue;
            // Moves into the enemy's own area are never taken.
            if (reach.areanum == enemyareanum) continue;
            int t = update->tmptraveltime + AAS_InAreaTravelTime(update->areanum, update->start, reach.start) +
                    reach.traveltime;
            // The enemy's projection onto the move, kept within the move's span.
            vec3_t proj;
            AAS_ProjectPointOnLine(enemyorigin, update->start, reach.end, proj);
            for (int j = 0; j < 3; j++) {
                float lo = update->start[j] < reach.end[j] ? update->start[j] : reach.end[j];
                float hi = update->start[j] < reach.end[j] ? reach.end[j] : update->start[j];
                // The small tolerance matters when a move keeps one coordinate constant: low and
                // high bound are then equal, and rounding alone would throw out a good projection.
                if (proj[j] < lo - 0.01f || proj[j] > hi + 0.01f) {
                    VectorCopy(reach.end, proj);
                    break;
                }
            }
            vec3_t v;
            VectorSubtract(enemyorigin, proj, v);
            float d = AAS_VecLength(v);
            // A move that passes within 40 units of the enemy is refused outright.
            if (d < 40) continue;
            VectorSubtract(enemyorigin, update->start, v);
            float d0 = AAS_VecLength(v);
            // Getting closer to the enemy costs ten time units per unit of distance: a drop from
            // 300 to 250 adds 500. Moving away is neither punished nor rewarded.
            if (d < d0) t += (int)((d0 - d) * 10);
            if (t > 0xFFFF) t = 0xFFFF;
            // A move has to beat both the best time so far and the earlier time of its area, with
            // 0 meaning none yet. The result is therefore the cheapest area accepted, or 0 if no
            // move qualified.
            if ((!besttraveltime || t < besttraveltime) &&
                (!besttimes[reach.areanum] || t < besttimes[reach.areanum])) {
                besttimes[reach.areanum] = (unsigned short)t;
                aas_routingupdate_t *next = &updates[reach.areanum];
                next->areanum = reach.areanum;
                next->tmptraveltime = (unsigned short)t;
                VectorCopy(reach.end, next->start);
                AAS_QueueUpdate(next, &first, &last);
                // The visibility test always answers "not visible".
                besttraveltime = t;
                bestarea = reach.areanum;
            }
        }
    }
    BotMem_Free(updates);
    BotMem_Free(besttimes);
    return bestarea;
}

void AAS_CreateAllRoutingCache(void) {
    botimport.BotImport_Print(PRT_MESSAGE, "AAS_CreateAllRoutingCache\n");
    // Runs with routing switched on and leaves the world as it found it: switching it off
    // at the end would leave a live world without routing.
    int wasinitialized = aasworld.initialized;
    aasworld.initialized = 1;
    for (int i = 1; i < aasworld.numareas; i++) {
        if (!AAS_AreaReachability(i)) continue;
        for (int j = 1; j < aasworld.numareas; j++) {
            if (i == j || !AAS_AreaReachability(j)) continue;
            // The answer is discarded; the query is made for the caches it leaves behind. The work
            // grows with the square of the number of areas.
            AAS_AreaTravelTimeToGoalArea(i, aasworld.areas[i].center, j, TFL_DEFAULT);
        }
    }
    aasworld.initialized = wasinitialized;
}

// ---------------------------------------------------------------- set-up and release

static void AAS_SetupReversedReachability(void) {
    int numareas = aasworld.numareas;
    aasrouting.reversedreachability = (aas_reversedreachability_t *)BotMem_AllocCleared(
        numareas * (int)sizeof(aas_reversedreachability_t));
    int total = 0;
    for (int i = 1; i < numareas; i++) {
        int n = aasworld.areasettings[i].numreachableareas;
        // Counted with the same limit as the filling loop below, so the link array is exactly
        // large enough. The extra entry keeps the allocation above zero.
        total += n > MAX_REVERSED_PER_AREA ? MAX_REVERSED_PER_AREA : n;
    }
    aasrouting.reversedlinks = (aas_reversedlink_t *)BotMem_AllocCleared((total + 1) * (int)sizeof(aas_reversedlink_t));
    aas_reversedlink_t *link = aasrouting.reversedlinks;
    for (int i = 1; i < numareas; i++) {
        const aas_areasettings_t &s = aasworld.areasettings[i];
        if (s.numreachableareas > MAX_REVERSED_PER_AREA) {
            botimport.BotImport_Print(PRT_WARNING, "area %d has more than %d reachabilities\n", i,
                                      MAX_REVERSED_PER_AREA);
        }
        for (int n = 0; n < s.numreachableareas && n < MAX_REVERSED_PER_AREA; n++) {
            int linknum = s.firstreachablearea + n;
            // The link is filed under the area the move leads to and remembers the area it leaves,
            // which is what a search backwards from the goal needs.
            aas_reversedreachability_t &rev = aasrouting.reversedreachability[aasworld.reachability[linknum].areanum];
            link->linknum = linknum;
            link->areanum = i;
            // Links are pushed at the front, so each list runs against the order of creation.
            // Crossing times are stored by position in this list, so it must not be reordered
            // after set-up.
            link->next = rev.first;
            rev.first = link;
            rev.numlinks++;
            link++;
        }
    }
}

// Precomputes, for each area, the time from the end of every move into it to the start of every
// move out of it. The reversed links must exist first.
static void AAS_SetupAreaTravelTimes(void) {
    int numareas = aasworld.numareas;
    aasrouting.areatraveltimes = (unsigned short ***)BotMem_AllocCleared(numareas * (int)sizeof(unsigned short **));
    int maxlinks = 1;
    for (int i = 1; i < numareas; i++) {
        const aas_areasettings_t &s = aasworld.areasettings[i];
        const aas_reversedreachability_t &rev = aasrouting.reversedreachability[i];
        if (rev.numlinks > maxlinks) maxlinks = rev.numlinks;
        int n = s.numreachableareas;
        // One block per area holds n row pointers followed by all rows: with 3 moves out and 4 in,
        // that is 3 pointers and 12 times. An area without moves out still gets a small block.
        int size = n * (int)sizeof(unsigned short *) + n * rev.numlinks * (int)sizeof(unsigned short);
        unsigned char *block = (unsigned char *)BotMem_AllocCleared(size > 0 ? size : 4);
        aasrouting.areatraveltimes[i] = (unsigned short **)block;
        unsigned short *times = (unsigned short *)(block + n * sizeof(unsigned short *));
        for (int r = 0; r < n; r++) {
            aasrouting.areatraveltimes[i][r] = times;
            const aas_reachability_t &out = aasworld.reachability[s.firstreachablearea + r];
            int l = 0;
            for (aas_reversedlink_t *link = rev.first; link; link = link->next, l++) {
                times[l] = AAS_InAreaTravelTime(i, aasworld.reachability[link->linknum].end, out.start);
            }
            times += rev.numlinks;
        }
    }
    // The row of zeros must be as long as the longest link list, because the goal's update reads
    // one entry per move into the goal.
    aasrouting.zerotraveltimes = (unsigned short *)BotMem_AllocCleared(maxlinks * (int)sizeof(unsigned short));
}

// Takes the longest way through each portal area as its crossing time, since a portal cache does
// not record which moves enter and leave it. Crossings of 12, 40 and 25 give 40. It reads the area
// travel times, so those must be ready.
static void AAS_SetupPortalMaxTravelTimes(void) {
    aasrouting.portalmaxtraveltimes = (int *)BotMem_AllocCleared((aasworld.numportals + 1) * (int)sizeof(int));
    for (int p = 1; p < aasworld.numportals; p++) {
        int area = aasworld.portals[p].areanum;
        const aas_areasettings_t &s = aasworld.areasettings[area];
        int numlinks = aasrouting.reversedreachability[area].numlinks;
        int best = 0;
        for (int r = 0; r < s.numreachableareas; r++) {
            for (int l = 0; l < numlinks; l++) {
                if (aasrouting.areatraveltimes[area][r][l] > best) best = aasrouting.areatraveltimes[area][r][l];
            }
        }
        aasrouting.portalmaxtraveltimes[p] = best;
    }
}

// Records which areas a move passes through in between, so that a predicted route can stop in one
// of them. Types not traced here keep a count of 0, and prediction then tests only their end area.
static void AAS_SetupReachabilityAreas(void) {
    int count = aasworld.reachabilitysize;
    aasrouting.reachabilityareas = (aas_reachability_areas_t *)BotMem_AllocCleared(
        (count + 1) * (int)sizeof(aas_reachability_areas_t));
    aasrouting.reachabilityareaindex = (int *)BotMem_AllocCleared((count * MAX_REACHABILITY_AREAS + 1) *
                                                                  (int)sizeof(int));
    int used = 0;
    for (int i = 1; i < count; i++) {
        const aas_reachability_t &r = aasworld.reachability[i];
        vec3_t start, end;
        int type = r.traveltype & TRAVELTYPE_MASK;
        int traced = 1;
        switch (type) {
        case TRAVEL_BARRIERJUMP:
        case TRAVEL_WATERJUMP:
            VectorCopy(r.start, start);
            // Jumping up is traced straight up from the start to the height of the end: from (100,
            // 0, 0) to an end at (120, 0, 32) the line runs to (100, 0, 32).
            VectorSet(end, r.start[0], r.start[1], r.end[2]);
            break;
        case TRAVEL_GRAPPLEHOOK:
            VectorCopy(r.start, start);
            VectorCopy(r.end, end);
            break;
        case TRAVEL_WALKOFFLEDGE:
            // Stepping off a ledge is traced as the fall above the landing point: from (0, 0, 64)
            // to (30, 0, 0) the line starts at (30, 0, 64).
            VectorSet(start, r.end[0], r.end[1], r.start[2]);
            VectorCopy(r.end, end);
            break;
        default: traced = 0;
        }
        // Areas are packed one after another in the shared index. Each move adds at most
        // MAX_REACHABILITY_AREAS, which the array was sized for.
        aasrouting.reachabilityareas[i].firstarea = used;
        aasrouting.reachabilityareas[i].numareas = traced ? AAS_TraceAreas(start, end,
                                                                           &aasrouting.reachabilityareaindex[used],
                                                                           nullptr, MAX_REACHABILITY_AREAS)
                                                          : 0;
        used += aasrouting.reachabilityareas[i].numareas;
    }
}

void AAS_SetupRouting(void) {
    // Earlier data is released first, so the routing can be set up again.
    AAS_FreeRoutingData();
    AAS_InitTravelFlagFromType();
    int numareas = aasworld.numareas > 0 ? aasworld.numareas : 1;
    aasrouting.areacontentstravelflags = (int *)BotMem_AllocCleared(numareas * (int)sizeof(int));
    for (int i = 0; i < aasworld.numareas; i++) aasrouting.areacontentstravelflags[i] = AAS_ContentsTravelFlagsOf(i);
    int maxreachabilityareas = 0;
    for (int i = 0; i < aasworld.numclusters; i++) {
        if (aasworld.clusters[i].numreachabilityareas > maxreachabilityareas)
            maxreachabilityareas = aasworld.clusters[i].numreachabilityareas;
    }
    // Large enough for the cluster with the most reachability areas, since fills of all clusters
    // share this array and index it by position in the cluster.
    aasrouting.areaupdate = (aas_routingupdate_t *)BotMem_AllocCleared((maxreachabilityareas + 1) *
                                                                       (int)sizeof(aas_routingupdate_t));
    aasrouting.portalupdate = (aas_routingupdate_t *)BotMem_AllocCleared((aasworld.numportals + 1) *
                                                                         (int)sizeof(aas_routingupdate_t));
    // Order matters from here on: the area travel times read the reversed links, and the portal
    // crossing times read both.
    AAS_SetupReversedReachability();
    aasrouting.clusterareacache = (aas_routingcache_t ***)BotMem_AllocCleared((aasworld.numclusters + 1) *
                                                                              (int)sizeof(aas_routingcache_t **));
    for (int c = 0; c < aasworld.numclusters; c++) {
        int n = aasworld.clusters[c].numareas;
        aasrouting.clusterareacache[c] = (aas_routingcache_t **)BotMem_AllocCleared((n + 1) *
                                                                                    (int)sizeof(aas_routingcache_t *));
    }
    aasrouting.portalcache = (aas_routingcache_t **)BotMem_AllocCleared(numareas * (int)sizeof(aas_routingcache_t *));
    AAS_SetupAreaTravelTimes();
    AAS_SetupPortalMaxTravelTimes();
    AAS_SetupReachabilityAreas();
    aasrouting.numareacacheupdates = 0;
    aasrouting.numportalcacheupdates = 0;
    aasrouting.totalcachememory = 0;
    aasrouting.oldestcache = aasrouting.newestcache = nullptr;
    // Set once the tables, slots and counters are ready, because queries refuse to work without
    // it. The cache file is read last, when its caches can be filed.
    aasrouting.setup = 1;
    BotLibVar_Get("max_routingcache", "4096");
    AAS_ReadRouteCacheFile();
}

// Releases everything set-up built. The loops take their counts from aasworld, so call this while
// the world the tables were made for is still loaded.
void AAS_FreeRoutingData(void) {
    if (!aasrouting.setup && !aasrouting.areacontentstravelflags) return;
    // Caches go before the arrays whose slots they hang on, as removing a cache writes to its
    // slot.
    if (aasrouting.portalcache) {
        for (int i = 0; i < aasworld.numareas; i++) AAS_FreeCacheList(&aasrouting.portalcache[i]);
    }
    if (aasrouting.clusterareacache) {
        for (int c = 0; c < aasworld.numclusters; c++) {
            for (int i = 0; i < aasworld.clusters[c].numareas; i++)
                AAS_FreeCacheList(&aasrouting.clusterareacache[c][i]);
            BotMem_Free(aasrouting.clusterareacache[c]);
        }
    }
    if (aasrouting.areatraveltimes) {
        for (int i = 0; i < aasworld.numareas; i++) BotMem_Free(aasrouting.areatraveltimes[i]);
    }
    BotMem_Free(aasrouting.areatraveltimes);
    BotMem_Free(aasrouting.clusterareacache);
    BotMem_Free(aasrouting.portalcache);
    BotMem_Free(aasrouting.areacontentstravelflags);
    BotMem_Free(aasrouting.areaupdate);
    BotMem_Free(aasrouting.portalupdate);
    BotMem_Free(aasrouting.reversedreachability);
    BotMem_Free(aasrouting.reversedlinks);
    BotMem_Free(aasrouting.zerotraveltimes);
    BotMem_Free(aasrouting.portalmaxtraveltimes);
    BotMem_Free(aasrouting.reachabilityareas);
    BotMem_Free(aasrouting.reachabilityareaindex);
    // Zeroing the whole state leaves no stale pointers and makes a second call return at the first
    // test.
    Com_FillBytes(&aasrouting, 0, sizeof(aasrouting));
}

void AAS_PrintRoutingStats(void) {
    botimport.BotImport_Print(PRT_MESSAGE, "%d area cache updates\n", aasrouting.numareacacheupdates);
    botimport.BotImport_Print(PRT_MESSAGE, "%d portal cache updates\n", aasrouting.numportalcacheupdates);
    botimport.BotImport_Print(PRT_MESSAGE, "%d bytes routing cache\n", aasrouting.totalcachememory);
}

int AAS_RoutingCacheBytes(void) { return aasrouting.totalcachememory; }

int AAS_RoutingCacheCount(void) {
    int n = 0;
    // Counts over the time list, which links area and portal caches alike, so both kinds are
    // included.
    for (aas_routingcache_t *c = aasrouting.oldestcache; c; c = c->time_next) n++;
    return n;
}

int AAS_Zero(void) { return 0; }
