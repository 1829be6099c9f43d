// World linking and entity queries: the area-node tree over the world's bounds, the
// clusters and areas each linked entity touches, and traces, contents and visibility
// against the world plus the linked entities.
#include "server/server_local.h"

#include <stdlib.h>
#include <string.h>

// Keeps entities in a binary tree of sectors and answers box, move and point questions from it.
// SV_ResetWorldSectors has to build the tree before entities are linked; linking then works out an
// entity's absolute box, clusters and areas and stores its number in the deepest sector whose
// split lines the box does not touch. Move traces and point contents take their candidates from a
// box query, then ask the collision model for the exact answer. An entity's worldSector pointer
// and its number in that sector's member list must change together. The point visibility tests use
// the map's clusters and areas, not the tree.
world_sector_t sv_worldSectors[AREA_NODES];
// One fixed member row per sector, sized for the case that every entity straddles the same split
// line.
static uint16_t sv_sectorMembers[AREA_NODES][MAX_GENTITIES];
static int sv_numWorldSectors;

// Takes nodes from the array in the order parent, child 0 subtree, child 1 subtree, so the root is
// index 0. A full tree needs 2^(AREA_DEPTH+1)-1 nodes, 31 for a depth of 4, and AREA_NODES must
// cover that.
static world_sector_t *SV_BuildWorldSector(int depth, const vec3_t mins, const vec3_t maxs) {
    world_sector_t *node = &sv_worldSectors[sv_numWorldSectors];
    node->members = sv_sectorMembers[sv_numWorldSectors++];
    if (depth == AREA_DEPTH) {
        node->axis = -1;
        node->children[0] = node->children[1] = nullptr;
        return node;
    }
    vec3_t size;
    VectorSubtract(maxs, mins, size);
    // Splits the longer horizontal side at its middle and never splits by height; equal sides
    // split on y. Bounds of 0..4096 by 0..2048 give axis 0 and dist 2048.
    node->axis = size[0] > size[1] ? 0 : 1;
    node->dist = 0.5f * (maxs[node->axis] + mins[node->axis]);

    vec3_t mins1, maxs1, mins2, maxs2;
    VectorCopy(mins, mins1);
    VectorCopy(mins, mins2);
    VectorCopy(maxs, maxs1);
    VectorCopy(maxs, maxs2);
    // Child 0 gets the half above dist and child 1 the half below. Linking and the box query both
    // rely on this order.
    mins1[node->axis] = node->dist;
    maxs2[node->axis] = node->dist;
    node->children[0] = SV_BuildWorldSector(depth + 1, mins1, maxs1);
    node->children[1] = SV_BuildWorldSector(depth + 1, mins2, maxs2);
    return node;
}

// The member counts go to zero with the nodes, but the worldSector pointers in the entities' own
// records are not touched here.
void SV_ResetWorldSectors(void) {
    memset(sv_worldSectors, 0, sizeof(sv_worldSectors));
    sv_numWorldSectors = 0;
    vec3_t mins, maxs;
    CM_ClipModelBounds(CM_InlineModel(0), mins, maxs);
    SV_BuildWorldSector(0, mins, maxs);
}

// Clears linked even when the entity is in no sector, so calling it twice does no harm.
void SV_UnlinkEntity(shared_entity_t *ent) {
    sv_entity_t *svEnt = SV_SvEntityForGentity(ent);
    ent->r.linked = 0;
    world_sector_t *ws = svEnt->worldSector;
    if (!ws) return;
    svEnt->worldSector = nullptr;
    const int number = (int)(svEnt - sv.svEntities);
    for (int k = ws->count - 1; k >= 0; k--) {
        if (ws->members[k] == number) {
            // Closes the gap and keeps the order of the rest: with 5 members and the match at
            // index 2, the last two move down one place.
            memmove(ws->members + k, ws->members + k + 1, (size_t)(ws->count - 1 - k) * sizeof(ws->members[0]));
            ws->count--;
            return;
        }
    }
    Com_ConsolePrint("WARNING: SV_UnlinkEntity: not found in worldSector\n");
}

// Limits a size to 1..255 so that it fits one byte of the packed solid value and is not zero.
static int SV_ClampSolidPart(float f) {
    int i = (int)f;
    return i < 1 ? 1 : i > 255 ? 255 : i;
}

#define MAX_TOTAL_ENT_LEAFS 128

// Must run again after an entity's origin, angles, bounds or contents change, because the queries
// and the solid value work from what is stored here. An entity already in a sector is taken out
// first, so it is not listed twice.
void SV_LinkGameEntity(shared_entity_t *ent) {
    sv_entity_t *svEnt = SV_SvEntityForGentity(ent);
    if (svEnt->worldSector) SV_UnlinkEntity(ent);

    if (ent->r.bmodel) {
        ent->s.solid = 0xFFFFFF;
    } else if (ent->r.contents & 0x2000001) {
        int x = SV_ClampSolidPart(ent->r.maxs[0]);
        int zd = SV_ClampSolidPart(-ent->r.mins[2]);
        int zu = SV_ClampSolidPart(ent->r.maxs[2] + 32);
        // Packs half width, depth below the origin and height above it plus 32, a byte for each. A
        // box with maxs[0] 15, mins[2] -24 and maxs[2] 32 gives 15, 24 and 64, which is 0x40180F.
        // Width comes from maxs[0] alone, so the packed form describes a box that is square and
        // centred on the origin.
        ent->s.solid = x | zd << 8 | zu << 16;
    } else {
        ent->s.solid = 0;
    }

    const float *origin = ent->r.currentOrigin;
    const float *angles = ent->r.currentAngles;
    if (ent->r.bmodel && (angles[0] || angles[1] || angles[2])) {
        // A turned brush model can reach as far as its farthest corner in any direction, so its
        // box becomes a cube of that radius. Other entities keep their plain box whatever their
        // angles, as the move trace does.
        float r = BoundsRadius(ent->r.mins, ent->r.maxs);
        for (int i = 0; i < 3; i++) {
            ent->r.absmin[i] = origin[i] - r;
            ent->r.absmax[i] = origin[i] + r;
        }
    } else {
        VectorAdd(origin, ent->r.mins, ent->r.absmin);
        VectorAdd(origin, ent->r.maxs, ent->r.absmax);
    }
    for (int i = 0; i < 3; i++) {
        // One unit of slack on each side lets a box query also find entities that lie just short
        // of touching.
        ent->r.absmin[i] -= 1;
        ent->r.absmax[i] += 1;
    }

    // Reset before the leaf lookup, so that an entity without leaves does not keep the clusters
    // and areas of its former place.
    svEnt->numClusters = 0;
    svEnt->lastCluster = 0;
    svEnt->areanum = -1;
    svEnt->areanum2 = -1;

    int leafs[MAX_TOTAL_ENT_LEAFS];
    int lastLeaf = 0;
    int num = CM_LeavesInBox(ent->r.absmin, ent->r.absmax, leafs, MAX_TOTAL_ENT_LEAFS, &lastLeaf);
    // A box that touches no leaf stays out of the tree, and its linkcount does not go up.
    if (!num) return;

    for (int i = 0; i < num; i++) {
        int area = CM_LeafArea(leafs[i]);
        if (area == -1) continue;
        // The first area found goes to areanum and a different one to areanum2, which is what a
        // door between two areas needs. Leaves in areas 3, 3, 5 give 3 and 5; a further leaf in
        // area 7 would replace the 5.
        if (svEnt->areanum == -1 || svEnt->areanum == area) {
            svEnt->areanum = area;
            continue;
        }
        if (svEnt->areanum2 != -1 && svEnt->areanum2 != area && sv.state == SS_LOADING)
            Com_DeveloperPrint("Object %i touching 3 areas at %f %f %f\n", ent->s.number, ent->r.absmin[0],
                               ent->r.absmin[1], ent->r.absmin[2]);
        svEnt->areanum2 = area;
    }

    int i;
    for (i = 0; i < num; i++) {
        int cluster = CM_LeafCluster(leafs[i]);
        if (cluster == -1) continue;
        // Leaves of the same cluster are not merged, so a cluster can take several of the 16
        // places.
        svEnt->clusternums[svEnt->numClusters++] = cluster;
        if (svEnt->numClusters == 16) break;
    }
    // Set only when the list filled up before the last leaf. With 20 leaves that all have clusters
    // the loop stops at i = 15, below 19, and the last leaf's cluster is noted; with 16 leaves i
    // is 15 too, but nothing was left out and it stays 0.
    if (i < num - 1) svEnt->lastCluster = CM_LeafCluster(lastLeaf);

    ent->r.linkcount++;

    world_sector_t *node = sv_worldSectors;
    // Goes down while the box lies wholly on one side of the split. A box that crosses or just
    // touches dist stays at that node.
    while (node->axis != -1) {
        if (ent->r.absmin[node->axis] > node->dist)
            node = node->children[0];
        else if (ent->r.absmax[node->axis] < node->dist)
            node = node->children[1];
        else
            break;
    }
    // One sector at a time per entity, so a sector never holds more than there are.
    if (node->count >= MAX_GENTITIES) return;
    svEnt->worldSector = node;
    // Stores the index of the server's own record, which SV_UnlinkEntity computes in the same way
    // to find the entry again.
    node->members[node->count++] = (uint16_t)(svEnt - sv.svEntities);
    ent->r.linked = 1;
}

// ---------------------------------------------------------------- area query

struct area_query_t {
    // Borrowed from the caller of SV_EntitiesInBox, as is list; they have to stay valid for the
    // whole walk.
    const float *mins, *maxs;
    int *list;
    int count, maxcount;
};

// Visits a node's own members, then recurses into child 0 and loops on into child 1. Members are
// read from the newest back, which also sets the order in which traces test them.
static void SV_AreaEntities(world_sector_t *node, area_query_t *q) {
    // Records are read in place; a number the module has since left out of its
    // registration is not read at all.
    byte *base = sv.gentities;
    int stride = sv.gentitySize;
    int count = sv.numEntities;
    const float min0 = q->mins[0], min1 = q->mins[1], min2 = q->mins[2];
    const float max0 = q->maxs[0], max1 = q->maxs[1], max2 = q->maxs[2];
    for (;;) {
        for (int k = node->count - 1; k >= 0; k--) {
            const int number = node->members[k];
            if (number >= count) continue;
            const shared_entity_t *g = (const shared_entity_t *)(base + number * stride);
            // All six compares, then one branch: which side of the box an entity lies
            // is a coin toss, and most lie outside it.
            const float *lo = g->r.absmin, *hi = g->r.absmax;
            // The compares are strict, so boxes that merely share a face count as touching. That
            // is what lets a single point be used as a box.
            const int outside = (lo[0] > max0) | (lo[1] > max1) | (lo[2] > max2) | (hi[0] < min0) |
                                (hi[1] < min1) | (hi[2] < min2);
            if (outside) continue;
            if (q->count == q->maxcount) {
                // This ends the walk of the current node only. The enclosing calls go on, and a
                // further match there prints again, while the list keeps its maxcount entries.
                Com_ConsolePrint("SV_AreaEntities: MAXCOUNT\n");
                return;
            }
            q->list[q->count++] = number;
        }
        if (node->axis == -1) return;
        // Entities under child 0 lie strictly above dist and those under child 1 strictly below,
        // so a box that ends exactly on dist can skip the far side.
        if (q->maxs[node->axis] > node->dist) SV_AreaEntities(node->children[0], q);
        if (q->mins[node->axis] < node->dist)
            node = node->children[1];
        else
            return;
    }
}

int SV_EntitiesInBox(const vec3_t mins, const vec3_t maxs, int *list, int maxcount) {
    area_query_t q = {mins, maxs, list, 0, maxcount};
    // Before the tree is built the root is all zero: axis 0 rather than -1, with null children, so
    // a walk could follow a null pointer.
    if (maxcount <= 0 || !sv_numWorldSectors) return 0;
    SV_AreaEntities(sv_worldSectors, &q);
    return q.count;
}

// ---------------------------------------------------------------- traces

clip_handle_t SV_EntityClipHandle(const shared_entity_t *ent) {
    // The box is made from the current mins and maxs, so a change shows at once in the exact test,
    // but the box query goes by absmin and absmax until the entity is linked again.
    if (ent->r.bmodel) return CM_InlineModel(ent->s.modelindex);
    return CM_MakeTempBoxModel(ent->r.mins, ent->r.maxs, (ent->r.svFlags & SVF_CAPSULEBOX) ? 1 : 0);
}

struct move_clip_t {
    // Bounds of the whole move, used to pick candidates; mins and maxs below are the moving box
    // itself.
    vec3_t boxmins, boxmaxs;
    const float *mins, *maxs;
    const float *start, *end;
    trace_result_t trace;
    int passEntityNum;
    int contentmask;
    int capsule;
};

static void SV_TraceAgainstTouchedEntities(move_clip_t *clip) {
    int list[MAX_GENTITIES];
    int count = SV_EntitiesInBox(clip->boxmins, clip->boxmaxs, list, MAX_GENTITIES);
    int passOwner = -1;
    if (clip->passEntityNum != ENTITYNUM_NONE) {
        passOwner = SV_GameEntityAt(clip->passEntityNum)->r.ownerNum;
        // Entities without an owner carry ENTITYNUM_NONE. Left as it is, it would make the owner
        // test below skip every unowned entity whenever the passing entity has no owner.
        if (passOwner == ENTITYNUM_NONE) passOwner = -1;
    }
    static const vec3_t zero = {0, 0, 0};
    for (int i = 0; i < count; i++) {
        if (clip->trace.allsolid) return;
        shared_entity_t *touch = SV_EntityRecord(list[i]);
        if (clip->passEntityNum != ENTITYNUM_NONE) {
            // Skips the passing entity, what it owns, and what shares its owner, such as two
            // missiles from one shooter. The owner itself is not skipped here.
            if (list[i] == clip->passEntityNum) continue;
            if (touch->r.ownerNum == clip->passEntityNum) continue;
            if (touch->r.ownerNum == passOwner) continue;
        }
        if (!(clip->contentmask & touch->r.contents)) continue;
        clip_handle_t handle = SV_EntityClipHandle(touch);
        const float *angles = touch->r.bmodel ? touch->r.currentAngles : zero;
        trace_result_t trace;
        CM_TraceOrientedBox(&trace, clip->start, clip->end, clip->mins, clip->maxs, handle, clip->contentmask,
                            touch->r.currentOrigin, angles, clip->capsule);
        // The solid flags carry over even when this entity's fraction is no smaller than the best
        // so far.
        if (trace.allsolid) {
            clip->trace.allsolid = 1;
            trace.entityNum = touch->s.number;
        } else if (trace.startsolid) {
            clip->trace.startsolid = 1;
            trace.entityNum = touch->s.number;
        }
        // Strictly smaller, so on a tie the earlier hit stays. Copying the new trace would lose a
        // startsolid found before, which is why it is put back.
        if (trace.fraction < clip->trace.fraction) {
            int oldStart = clip->trace.startsolid;
            trace.entityNum = touch->s.number;
            clip->trace = trace;
            clip->trace.startsolid |= oldStart;
        }
    }
}

// Clips against the world first, then lets entities shorten the result. Null mins or maxs count as
// zero, which makes the move that of a point.
void SV_TraceMove(trace_result_t *results, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                  int passEntityNum, int contentmask, int capsule) {
    static const vec3_t zero = {0, 0, 0};
    if (!mins) mins = zero;
    if (!maxs) maxs = zero;
    move_clip_t clip;
    memset(&clip, 0, sizeof(clip));

    CM_TraceBox(&clip.trace, start, end, mins, maxs, 0, contentmask, capsule);
    clip.trace.entityNum = clip.trace.fraction != 1.0f ? ENTITYNUM_WORLD : ENTITYNUM_NONE;
    // The world already stops the move at its start, so no entity could make it shorter.
    if (clip.trace.fraction == 0.0f) {
        *results = clip.trace;
        return;
    }
    clip.contentmask = contentmask;
    clip.start = start;
    clip.end = end;
    clip.mins = mins;
    clip.maxs = maxs;
    clip.passEntityNum = passEntityNum;
    clip.capsule = capsule;
    for (int i = 0; i < 3; i++) {
        if (end[i] > start[i]) {
            // A move from x 0 to 100 with a box of -15..15 covers -16..116; the other branch gives
            // the same bounds for the way back.
            clip.boxmins[i] = start[i] + mins[i] - 1;
            clip.boxmaxs[i] = end[i] + maxs[i] + 1;
        } else {
            clip.boxmins[i] = end[i] + mins[i] - 1;
            clip.boxmaxs[i] = start[i] + maxs[i] + 1;
        }
    }
    SV_TraceAgainstTouchedEntities(&clip);
    *results = clip.trace;
}

// Tests one entity, without the world, the owner rules or the tree, so the entity need not be
// linked.
void SV_TraceAgainstEntity(trace_result_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                           const vec3_t end, int entityNum, int contentmask, int capsule) {
    static const vec3_t zero = {0, 0, 0};
    memset(trace, 0, sizeof(*trace));
    shared_entity_t *touch = SV_GameEntityAt(entityNum);
    if (!(contentmask & touch->r.contents)) {
        // The cleared result has fraction 0, which would read as blocked at the start.
        trace->fraction = 1.0f;
        return;
    }
    if (!mins) mins = zero;
    if (!maxs) maxs = zero;
    const float *angles = touch->r.bmodel ? touch->r.currentAngles : zero;
    CM_TraceOrientedBox(trace, start, end, mins, maxs, SV_EntityClipHandle(touch), contentmask, touch->r.currentOrigin,
                        angles, capsule);
    if (trace->fraction < 1.0f) trace->entityNum = touch->s.number;
}

// Combines the flags of the world and of the entities whose boxes hold the point, apart from
// passEntityNum.
int SV_ContentsAtPoint(const vec3_t p, int passEntityNum) {
    int contents = CM_ContentsAtPoint(p, 0);
    int list[MAX_GENTITIES];
    int count = SV_EntitiesInBox(p, p, list, MAX_GENTITIES);
    for (int i = 0; i < count; i++) {
        if (list[i] == passEntityNum) continue;
        shared_entity_t *hit = SV_EntityRecord(list[i]);
        contents |= CM_ContentsAtOrientedPoint(p, SV_EntityClipHandle(hit), hit->s.origin, hit->s.angles);
    }
    return contents;
}

// Traces a move of no length at the world origin. The bounds are absolute coordinates, so starting
// in solid means that they overlap the entity; the mask of -1 lets no contents be left out.
int SV_EntityTouchesBox(const vec3_t mins, const vec3_t maxs, const shared_entity_t *ent, int capsule) {
    static const vec3_t zero = {0, 0, 0};
    trace_result_t trace;
    CM_TraceOrientedBox(&trace, zero, zero, mins, maxs, SV_EntityClipHandle(ent), -1, ent->r.currentOrigin,
                        ent->r.currentAngles, capsule);
    return trace.startsolid;
}

// Takes names such as "*3" for inline model 3. The checks rely on Com_RaiseError not returning, as
// the name is read right after them.
void SV_SetBrushModel(shared_entity_t *ent, const char *name) {
    if (!name) Com_RaiseError(ERROR_DROP, "SV_SetBrushModel: NULL");
    if (name[0] != '*') Com_RaiseError(ERROR_DROP, "SV_SetBrushModel: %s isn't a brush model", name);
    ent->s.modelindex = atoi(name + 1);
    // Bounds of a number the map has not are the inline model lookup's own error.
    clip_handle_t h = CM_InlineModel(ent->s.modelindex);
    CM_ClipModelBounds(h, ent->r.mins, ent->r.maxs);
    ent->r.bmodel = 1;
    ent->r.contents = -1;
    // Linking comes last because it reads the bounds, bmodel and contents set above.
    SV_LinkGameEntity(ent);
}

// ---------------------------------------------------------------- visibility

// A point outside every cluster (-1) sees nothing through the rows: its bit is not read.
static int SV_ClusterBitSet(const byte *row, int cluster) {
    if (cluster < 0 || cluster >= CM_ClusterCount()) return 0;
    // One bit per cluster, lowest bit first: cluster 10 is bit 2 of byte 1.
    return (row[cluster >> 3] & (1 << (cluster & 7))) != 0;
}

// Tests p2's cluster in the row of p1's cluster. Without a row that test is skipped and the areas
// alone can refuse.
static int SV_PVSTest(const vec3_t p1, const vec3_t p2, int checkAreas) {
    int leaf1 = CM_LeafAtPoint(p1);
    int leaf2 = CM_LeafAtPoint(p2);
    int cluster1 = CM_LeafCluster(leaf1), cluster2 = CM_LeafCluster(leaf2);
    int area1 = CM_LeafArea(leaf1), area2 = CM_LeafArea(leaf2);
    const byte *row = CM_ClusterVisibility(cluster1);
    if (row && !SV_ClusterBitSet(row, cluster2)) return 0;
    if (checkAreas && !CM_AreasLinked(area1, area2)) return 0;
    return 1;
}

int SV_PointsInPVS(const vec3_t p1, const vec3_t p2) { return SV_PVSTest(p1, p2, 1); }
int SV_PointsInPVSIgnoringPortals(const vec3_t p1, const vec3_t p2) { return SV_PVSTest(p1, p2, 0); }

// Uses the two areas found by the last link, so a door has to be linked where it touches both
// before its state can change. With fewer than two areas nothing happens.
void SV_SetEntityAreaPortalState(shared_entity_t *ent, int open) {
    sv_entity_t *svEnt = SV_SvEntityForGentity(ent);
    if (svEnt->areanum2 == -1) return;
    CM_AdjustAreaPortalState(svEnt->areanum, svEnt->areanum2, open);
}

// Counts the members held at the node itself, not those below it. Sector 0 is the root, so a high
// count there means many entities cross the first split.
void SV_SectorListCommand(void) {
    for (int i = 0; i < AREA_NODES; i++) Com_ConsolePrint("sector %i: %i entities\n", i, sv_worldSectors[i].count);
}
