// Area sampling: which area holds a point, which areas a line or a box crosses, where a
// player box moving along a line stops, and which entities stand in an area. The node tree
// is walked with explicit stacks; entities keep chains of links into the areas they touch.
#include "botlib/aas/aas_local.h"

#include "core/core.h"

#include <string.h>

// Answers position questions by walking a binary tree from node 1: a positive child is another
// node, a negative one is an area with its number negated, and 0 is solid. Point lookups follow
// one path, while line and box walks may need both sides of a plane and keep the other side on a
// stack of fixed size. Entity links sit in two chains at once, one per area through next_ent and
// one per entity through next_area, and come from a free list threaded through next_ent. The link
// heap and the area heads must therefore be set up after a map is loaded and before anything is
// linked.
#define TRACE_STACK_SIZE 127

// One piece of the line still to be walked, with the node it has to be tested against.
struct aas_tracestack_t {
    vec3_t start;
    vec3_t end;
    // The plane crossed to reach the start of this piece; it becomes the reported plane if the
    // walk stops here.
    int planenum;
    int nodenum;
};

// Both boxes are 30 units wide and reach 24 below the origin; crouching only lowers the top from
// 32 to 8. An unknown type is reported and gets the crouch box, so mins and maxs are filled in any
// case.
void AAS_PresenceTypeBoundingBox(int presencetype, vec3_t mins, vec3_t maxs) {
    static const vec3_t boxmins[3] = {{0, 0, 0}, {-15, -15, -24}, {-15, -15, -24}};
    static const vec3_t boxmaxs[3] = {{0, 0, 0}, {15, 15, 32}, {15, 15, 8}};
    int index;
    if (presencetype == PRESENCE_NORMAL) {
        index = 1;
    } else if (presencetype == PRESENCE_CROUCH) {
        index = 2;
    } else {
        botimport.BotImport_Print(PRT_FATAL, "AAS_PresenceTypeBoundingBox: unknown presence type\n");
        index = 2;
    }
    VectorCopy(boxmins[index], mins);
    VectorCopy(boxmaxs[index], maxs);
}

// Returns 0 both for a point in solid and when no world is loaded, so callers treat 0 as "no
// area".
int AAS_PointAreaNum(const vec3_t point) {
    if (!aasworld.loaded) {
        botimport.BotImport_Print(PRT_ERROR, "AAS_PointAreaNum: aas not loaded\n");
        return 0;
    }
    int nodenum = 1;
    while (nodenum > 0) {
        const aas_node_t *node = &aasworld.nodes[nodenum];
        const aas_plane_t *plane = &aasworld.planes[node->planenum];
        float dist = DotProduct(point, plane->normal) - plane->dist;
        // A point exactly on the plane has distance 0 and goes to the back child. AAS_TraceAreas
        // uses the same rule.
        nodenum = dist > 0 ? node->children[0] : node->children[1];
    }
    // The loop ends on 0 or a negative number: -5 means area 5, 0 means solid.
    return nodenum < 0 ? -nodenum : 0;
}

// Solid has no area settings to read, so area 0 is answered with PRESENCE_NONE before the lookup.
int AAS_PresenceAtPoint(const vec3_t point) {
    if (!aasworld.loaded) return 0;
    int areanum = AAS_PointAreaNum(point);
    if (!areanum) return PRESENCE_NONE;
    return aasworld.areasettings[areanum].presencetype;
}

int AAS_AreaPresenceType(int areanum) {
    if (!aasworld.loaded) return 0;
    // 0 is refused along with numbers out of range, since it stands for no area.
    if (areanum <= 0 || areanum >= aasworld.numareas) {
        botimport.BotImport_Print(PRT_ERROR, "AAS_AreaPresenceType: invalid area number\n");
        return 0;
    }
    return aasworld.areasettings[areanum].presencetype;
}

// A negative result is not an error: it is the negated number of a portal, as
// AAS_ReachabilityAreaIndex reads it.
int AAS_AreaCluster(int areanum) {
    if (areanum <= 0 || areanum >= aasworld.numareas) {
        botimport.BotImport_Print(PRT_ERROR, "AAS_AreaCluster: invalid area number\n");
        return 0;
    }
    return aasworld.areasettings[areanum].cluster;
}

// Returns a count, which callers also use as a yes or no. Unlike the two queries above, it accepts
// area 0.
int AAS_AreaReachability(int areanum) {
    if (areanum < 0 || areanum >= aasworld.numareas) {
        AAS_ReportError("AAS_AreaReachability: areanum %d out of range", areanum);
        return 0;
    }
    return aasworld.areasettings[areanum].numreachableareas;
}

// Numbers the reachability areas of all clusters in one sequence. With a null origin it returns
// the length of that sequence instead of an index, which lets a caller size an array.
int AAS_ReachabilityAreaIndex(const vec3_t origin) {
    if (!aasworld.initialized) return 0;
    if (!origin) {
        int index = 0;
        for (int i = 0; i < aasworld.numclusters; i++) index += aasworld.clusters[i].numreachabilityareas;
        return index;
    }
    int areanum = AAS_PointAreaNum(origin);
    if (!areanum || !AAS_AreaReachability(areanum)) return 0;
    int cluster = aasworld.areasettings[areanum].cluster;
    int areacluster = aasworld.areasettings[areanum].clusterareanum;
    // A portal area belongs to two clusters. It is counted in its front cluster, with its number
    // there, so that it gets a single index.
    if (cluster < 0) {
        const aas_portal_t *portal = &aasworld.portals[-cluster];
        cluster = portal->frontcluster;
        areacluster = portal->clusterareanum[0];
    }
    // The areas of all earlier clusters come first. With counts 0, 10 and 20, an area numbered 3
    // in cluster 2 gets 0 + 10 + 3 = 13.
    int index = 0;
    for (int i = 0; i < cluster; i++) index += aasworld.clusters[i].numreachabilityareas;
    return index + areacluster;
}

// ---------------------------------------------------------------- box trace

// Collides the box moving from start to end with the entities linked in the area.
static int AAS_AreaEntityCollision(int areanum, const vec3_t start, const vec3_t end, int presencetype, int passent,
                                   AASTrace *trace) {
    vec3_t boxmins, boxmaxs;
    AAS_PresenceTypeBoundingBox(presencetype, boxmins, boxmaxs);
    bot_trace_result_t bsptrace;
    Com_FillBytes(&bsptrace, 0, sizeof(bsptrace));
    // One result record is passed to every entity test in the loop, so it starts as a full,
    // unobstructed move.
    bsptrace.fraction = 1;
    int collision = 0;
    for (aas_link_t *link = aasworld.arealinkedentities[areanum]; link; link = link->next_ent) {
        // The entity the caller wants ignored, normally the one that is moving, would otherwise
        // block its own trace.
        if (link->entnum == passent) continue;
        if (AAS_TraceAgainstEntity(link->entnum, start, boxmins, boxmaxs, end, 0x10001, &bsptrace)) collision = 1;
    }
    // Without a hit the trace is left untouched, and the caller goes on with the rest of the line.
    if (!collision) return 0;
    // The fraction is not copied, because it is relative to the piece of line inside this area.
    // AAS_TraceBoundingBox works it out again from endpos for the whole line.
    trace->startsolid = bsptrace.startsolid;
    trace->ent = bsptrace.entityNum;
    VectorCopy(bsptrace.endpos, trace->endpos);
    trace->area = 0;
    trace->planenum = 0;
    return 1;
}

// A stop inside the walk: in solid, or in an area the presence type cannot enter.
static void AAS_TraceStop(AASTrace *trace, aas_tracestack_t *entry, const vec3_t start, const vec3_t end) {
    vec3_t dir, v;
    VectorSubtract(end, start, dir);
    // If the piece starts exactly where the whole line starts, nothing was walked and the box
    // began in a blocked place.
    if (entry->start[0] != start[0] || entry->start[1] != start[1] || entry->start[2] != start[2]) {
        trace->startsolid = 0;
        // The fraction is measured before the end point is moved back: a stop 40 units along a
        // line of 100 gives 0.4. VectorNormalize also turns dir into a unit vector, so the step
        // back is a distance in units and must come after it.
        VectorSubtract(entry->start, start, v);
        float length = VectorNormalize(dir);
        trace->fraction = length > 0 ? VectorMagnitude(v) / length : 0;
        VectorMA(entry->start, -TRACEPLANE_EPSILON, dir, entry->start);
    } else {
        trace->startsolid = 1;
        trace->fraction = 0;
    }
    VectorCopy(entry->start, trace->endpos);
    trace->ent = 0;
    trace->planenum = entry->planenum;
    VectorSubtract(end, start, dir);
    // Planes are stored in pairs with opposite normals whose numbers differ in the lowest bit. If
    // the normal points along the move, the partner is taken, so the reported plane faces the
    // mover: moving towards +x into plane 6 with normal +x reports plane 7.
    if (DotProduct(aasworld.planes[trace->planenum].normal, dir) > 0) trace->planenum ^= 1;
}

// The line is walked as a point. The box matters only through the presence types of the areas and
// through the entity tests. If no world is loaded the trace comes back all zero, so its fraction
// is 0 and not 1.
AASTrace *AAS_TraceBoundingBox(AASTrace *trace, const vec3_t start, const vec3_t end, int presencetype, int passent) {
    Com_FillBytes(trace, 0, sizeof(*trace));
    if (!aasworld.loaded) return trace;

    aas_tracestack_t stack[TRACE_STACK_SIZE];
    int top = 0;
    VectorCopy(start, stack[0].start);
    VectorCopy(end, stack[0].end);
    stack[0].planenum = 0;
    stack[0].nodenum = 1;
    top = 1;
    while (top > 0) {
        aas_tracestack_t *entry = &stack[top - 1];
        int nodenum = entry->nodenum;
        if (nodenum < 0) {
            int areanum = -nodenum;
            // Presence types are bit masks: the box may enter when it shares at least one bit with
            // the area.
            if (!(presencetype & aasworld.areasettings[areanum].presencetype)) {
                AAS_TraceStop(trace, entry, start, end);
                // AAS_TraceStop does not set the area, so the caller adds the blocked one here; a
                // stop in solid sets 0.
                trace->area = areanum;
                return trace;
            }
            // A negative passent turns entity collisions off altogether.
            if (passent >= 0 &&
                AAS_AreaEntityCollision(areanum, entry->start, entry->end, presencetype, passent, trace)) {
                // The collision saw only this piece of the line, so the fraction is taken again
                // over the whole: an end point 25 units along a line of 100 gives 0.25. For a
                // start in solid it stays 0 from the initial fill.
                if (!trace->startsolid) {
                    vec3_t v1, v2;
                    VectorSubtract(end, start, v1);
                    VectorSubtract(trace->endpos, start, v2);
                    float length = VectorMagnitude(v1);
                    trace->fraction = length > 0 ? VectorMagnitude(v2) / length : 0;
                }
                return trace;
            }
            // Remembers the last area passed through; AAS_FaceAtTraceEnd searches its faces once
            // the trace has stopped.
            trace->lastarea = areanum;
            top--;
            continue;
        }
        if (nodenum == 0) {
            AAS_TraceStop(trace, entry, start, end);
            trace->area = 0;
            return trace;
        }
        const aas_node_t *node = &aasworld.nodes[nodenum];
        const aas_plane_t *plane = &aasworld.planes[node->planenum];
        float front = DotProduct(entry->start, plane->normal) - plane->dist;
        float back = DotProduct(entry->end, plane->normal) - plane->dist;
        // A piece wholly on one side reuses its stack entry, so the stack grows only where the
        // line is split. Points on the plane count as in front here, unlike in AAS_PointAreaNum.
        if (front >= 0 && back >= 0) {
            entry->nodenum = node->children[0];
        } else if (front < 0 && back < 0) {
            entry->nodenum = node->children[1];
        } else {
            if (front == back) front -= 0.001f;
            // The split point is pulled back by the epsilon towards the start, so it stays on the
            // side the line comes from. With front 10 and back -30 it is (10 - epsilon) / 40, just
            // under 0.25.
            float frac = front < 0 ? (front + TRACEPLANE_EPSILON) / (front - back)
                                   : (front - TRACEPLANE_EPSILON) / (front - back);
            // A start closer to the plane than the epsilon gives a negative fraction. It becomes
            // 0.001 and not 0, since at 0 the far part would begin exactly at the start and
            // AAS_TraceStop would take a stop there for a start in solid.
            if (frac < 0) {
                frac = 0.001f;
            } else if (frac > 1) {
                frac = 0.999f;
            }
            vec3_t mid;
            for (int i = 0; i < 3; i++) mid[i] = entry->start[i] + (entry->end[i] - entry->start[i]) * frac;
            // The child on the side where the piece starts: 0 in front, 1 behind.
            int side = front < 0;
            // On overflow the trace is returned as it stands: the fraction is still 0 and lastarea
            // holds the last area reached.
            if (top >= TRACE_STACK_SIZE) {
                botimport.BotImport_Print(PRT_ERROR, "AAS_TraceBoundingBox: stack overflow\n");
                return trace;
            }
            // The near part goes on top of the stack and is walked first, so the first stop found
            // is the nearest. The far part overwrites the current entry, which is why the start
            // and the plane must be copied out of it beforehand.
            aas_tracestack_t *first = &stack[top++];
            VectorCopy(entry->start, first->start);
            VectorCopy(mid, first->end);
            first->planenum = entry->planenum;
            first->nodenum = node->children[side];
            VectorCopy(mid, entry->start);
            // The far part is entered through this node's plane, the one to report if it turns out
            // to be blocked.
            entry->planenum = node->planenum;
            entry->nodenum = node->children[!side];
        }
    }
    // The stack ran empty without a stop, so the whole move is free. lastarea keeps the area where
    // the line ended.
    trace->startsolid = 0;
    trace->fraction = 1.0f;
    VectorCopy(end, trace->endpos);
    trace->ent = 0;
    trace->area = 0;
    trace->planenum = 0;
    return trace;
}

// Lists the areas along the line in walking order, with points[i] the place where the line enters
// areas[i]. points may be null. Repeats are not filtered out.
int AAS_TraceAreas(const vec3_t start, const vec3_t end, int *areas, vec3_t *points, int maxareas) {
    int numareas = 0;
    if (maxareas > 0) areas[0] = 0;   // a maximum of 0 or less writes nothing
    if (!aasworld.loaded) return 0;

    aas_tracestack_t stack[TRACE_STACK_SIZE];
    VectorCopy(start, stack[0].start);
    VectorCopy(end, stack[0].end);
    stack[0].planenum = 0;
    stack[0].nodenum = 1;
    int top = 1;
    while (top > 0) {
        aas_tracestack_t *entry = &stack[top - 1];
        int nodenum = entry->nodenum;
        if (nodenum < 0) {
            if (numareas >= maxareas) break;
            if (points) VectorCopy(entry->start, points[numareas]);
            areas[numareas++] = -nodenum;
            // Stops as soon as the list is full instead of walking the rest of the line for
            // nothing.
            if (numareas >= maxareas) break;
            top--;
            continue;
        }
        // Solid pieces are dropped and the walk goes on behind them, so the list can continue
        // beyond a wall.
        if (nodenum == 0) {
            top--;
            continue;
        }
        const aas_node_t *node = &aasworld.nodes[nodenum];
        const aas_plane_t *plane = &aasworld.planes[node->planenum];
        float front = DotProduct(entry->start, plane->normal) - plane->dist;
        float back = DotProduct(entry->end, plane->normal) - plane->dist;
        if (front > 0 && back > 0) {
            entry->nodenum = node->children[0];
        } else if (front <= 0 && back <= 0) {
            entry->nodenum = node->children[1];
        } else {
            // The exact crossing, with no epsilon, as nothing is collided here: front 30 and back
            // -10 give 30 / 40 = 0.75. The two distances cannot be equal in this branch, so the
            // divisor is not 0.
            float frac = front / (front - back);
            if (frac < 0) {
                frac = 0;
            } else if (frac > 1) {
                frac = 1;
            }
            vec3_t mid;
            for (int i = 0; i < 3; i++) mid[i] = entry->start[i] + (entry->end[i] - entry->start[i]) * frac;
            int side = front < 0;
            // On overflow the areas found so far are still valid and are returned.
            if (top >= TRACE_STACK_SIZE) {
                botimport.BotImport_Print(PRT_ERROR, "AAS_TraceAreas: stack overflow\n");
                return numareas;
            }
            aas_tracestack_t *first = &stack[top++];
            VectorCopy(entry->start, first->start);
            VectorCopy(mid, first->end);
            first->nodenum = node->children[side];
            VectorCopy(mid, entry->start);
            entry->nodenum = node->children[!side];
        }
    }
    return numareas;
}

// ---------------------------------------------------------------- area and face queries

int AAS_AreaInfo(int areanum, aas_area_data_t *info) {
    // Success is reported as the size of the structure and failure as 0, in which case info is not
    // written.
    if (!info) return 0;
    if (areanum <= 0 || areanum >= aasworld.numareas) {
        botimport.BotImport_Print(PRT_ERROR, "AAS_AreaInfo: areanum %d out of range\n", areanum);
        return 0;
    }
    const aas_areasettings_t *settings = &aasworld.areasettings[areanum];
    info->cluster = settings->cluster;
    info->contents = settings->contents;
    info->areaflags = settings->areaflags;
    info->presencetype = settings->presencetype;
    VectorCopy(aasworld.areas[areanum].mins, info->mins);
    VectorCopy(aasworld.areas[areanum].maxs, info->maxs);
    VectorCopy(aasworld.areas[areanum].center, info->center);
    return (int)sizeof(aas_area_data_t);
}

// Returns a pointer into the world data, not a copy. Only the loaded flag is checked; the caller
// must pass a valid plane number.
aas_plane_t *AAS_PlaneAt(int planenum) {
    if (!aasworld.loaded) return nullptr;
    return &aasworld.planes[planenum];
}

// facenum must be a plain index: the signed numbers held in faceindex need their sign removed
// first.
void AAS_FacePlaneOf(int facenum, vec3_t normal, float *dist) {
    const aas_plane_t *plane = &aasworld.planes[aasworld.faces[facenum].planenum];
    VectorCopy(plane->normal, normal);
    *dist = plane->dist;
}

// Tests the point against each edge in turn; it is inside when it lies on the inner side of all of
// them, which requires a convex face. Height along pnormal does not count, so the point need not
// lie in the plane. A face without edges contains every point.
int AAS_PointWithinFaceEdges(const aas_face_t *face, const vec3_t pnormal, const vec3_t point, float epsilon) {
    if (!aasworld.loaded) return 0;
    for (int i = 0; i < face->numedges; i++) {
        int edgenum = aasworld.edgeindex[face->firstedge + i];
        // The sign of an edge number gives its direction: a negative one is walked from v[1] to
        // v[0]. Each face can so go round its own outline with shared edges.
        int side = edgenum < 0;
        const aas_edge_t *edge = &aasworld.edges[side ? -edgenum : edgenum];
        const float *v1 = aasworld.vertexes[edge->v[side]];
        const float *v2 = aasworld.vertexes[edge->v[!side]];
        vec3_t edgevec, sepnormal, pointvec;
        VectorSubtract(v2, v1, edgevec);
        // The cross product points into the face. For an edge from (0,0,0) to (0,10,0) and normal
        // (0,0,1) it is (10,0,0): the point (3,5,0) gives 30 and passes, (-1,5,0) gives -10 and
        // fails. It is not normalized, so epsilon is scaled by the edge length: 0.01 allows 0.001
        // units on this edge.
        CrossProduct(edgevec, pnormal, sepnormal);
        VectorSubtract(point, v1, pointvec);
        if (DotProduct(sepnormal, pointvec) < -epsilon) return 0;
    }
    return 1;
}

int AAS_FaceContainsPoint(const aas_face_t *face, const vec3_t point, float epsilon) {
    return AAS_PointWithinFaceEdges(face, aasworld.planes[face->planenum].normal, point, epsilon);
}

// Finds the ground face whose outline holds the point as seen from above. The height of the point
// is not compared.
aas_face_t *AAS_GroundFaceUnderPoint(int areanum, const vec3_t point) {
    if (!aasworld.loaded) return nullptr;
    const aas_area_t *area = &aasworld.areas[areanum];
    for (int i = 0; i < area->numfaces; i++) {
        int facenum = aasworld.faceindex[area->firstface + i];
        aas_face_t *face = &aasworld.faces[facenum < 0 ? -facenum : facenum];
        if (!(face->faceflags & FACE_GROUND)) continue;
        // A vertical vector replaces the face normal so that slopes are tested by their outline
        // from above. Its sign follows the normal, as the winding of the edges depends on which
        // way the face looks.
        vec3_t up = {0, 0, aasworld.planes[face->planenum].normal[2] < 0 ? -1.0f : 1.0f};
        if (AAS_PointWithinFaceEdges(face, up, point, 0.01f)) return face;
    }
    return nullptr;
}

// Expects a trace from AAS_TraceBoundingBox. A start in solid is refused because no area was
// passed and lastarea says nothing.
aas_face_t *AAS_FaceAtTraceEnd(const AASTrace *trace) {
    if (!aasworld.loaded || trace->startsolid) return nullptr;
    const aas_area_t *area = &aasworld.areas[trace->lastarea];
    for (int i = 0; i < area->numfaces; i++) {
        int facenum = aasworld.faceindex[area->firstface + i];
        aas_face_t *face = &aasworld.faces[facenum < 0 ? -facenum : facenum];
        // The lowest bit is ignored because AAS_TraceStop may have switched to the partner plane:
        // 6 and 7 both compare as 6.
        if ((face->planenum & ~1) != (trace->planenum & ~1)) continue;
        if (AAS_FaceContainsPoint(face, trace->endpos, 0.01f)) return face;
    }
    return nullptr;
}

// Picks the box corner lying furthest along the normal, or furthest against it when side is 0, and
// returns its negated distance. For normal (0,0,1) and heights -24 to 32, side 0 gives 24, the
// height of the origin above a floor the box stands on, and side 1 gives -32.
float AAS_BoxCornerDistance(const vec3_t normal, const vec3_t mins, const vec3_t maxs, int side) {
    vec3_t corner;
    for (int i = 0; i < 3; i++) {
        if (normal[i] > 0.001f) {
            corner[i] = side ? maxs[i] : mins[i];
        } else if (normal[i] < -0.001f) {
            corner[i] = side ? mins[i] : maxs[i];
        } else {
            corner[i] = 0;
        }
    }
    return -DotProduct(normal, corner);
}

// Returns bit 1 if the box reaches the front of the plane and bit 2 if it reaches behind, so 3
// means it crosses. For the plane z = 0, heights -24 to 32 give 3 and 0 to 56 give 1. Only the two
// extreme corners along the normal need testing.
int AAS_BoxSideOfPlane(const vec3_t absmins, const vec3_t absmaxs, const aas_plane_t *plane) {
    vec3_t farcorner, nearcorner;
    for (int i = 0; i < 3; i++) {
        if (plane->normal[i] < 0) {
            farcorner[i] = absmins[i];
            nearcorner[i] = absmaxs[i];
        } else {
            farcorner[i] = absmaxs[i];
            nearcorner[i] = absmins[i];
        }
    }
    int side = 0;
    if (DotProduct(plane->normal, farcorner) - plane->dist >= 0) side |= 1;
    if (DotProduct(plane->normal, nearcorner) - plane->dist < 0) side |= 2;
    return side;
}

// ---------------------------------------------------------------- entity links

void AAS_SetupLinkHeap(void) {
    // The heap is allocated once and kept for later maps, so a changed max_aaslinks counts only
    // after AAS_FreeLinkHeap.
    if (!aasworld.linkheap) {
        int size = (int)BotLibVar_Value("max_aaslinks", "6144");
        if (size < 2) size = 2;
        aasworld.linkheapsize = size;
        aasworld.linkheap = (aas_link_t *)BotMem_HunkAllocCleared(size * (int)sizeof(aas_link_t));
    }
    aas_link_t *heap = aasworld.linkheap;
    // Every link becomes free again, whatever used it before. Link pointers still held by entities
    // must have been cleared by then, as AAS_WorldLoadMap does.
    for (int i = 0; i < aasworld.linkheapsize; i++) {
        heap[i].prev_ent = i > 0 ? &heap[i - 1] : nullptr;
        heap[i].next_ent = i + 1 < aasworld.linkheapsize ? &heap[i + 1] : nullptr;
    }
    aasworld.freelinks = heap;
    aasworld.numfreelinks = aasworld.linkheapsize;
}

void AAS_FreeLinkHeap(void) {
    BotMem_Free(aasworld.linkheap);
    aasworld.linkheap = nullptr;
    aasworld.linkheapsize = 0;
    aasworld.freelinks = nullptr;
    aasworld.numfreelinks = 0;
}

// Takes the first free link. Its fields still hold old values, so the caller must set them all.
// Null means the heap is used up.
static aas_link_t *AAS_AllocLink(void) {
    aas_link_t *link = aasworld.freelinks;
    if (!link) {
        if (botlibglobals.developer) botimport.BotImport_Print(PRT_FATAL, "empty aas link heap\n");
        return nullptr;
    }
    aasworld.freelinks = link->next_ent;
    if (aasworld.freelinks) aasworld.freelinks->prev_ent = nullptr;
    aasworld.numfreelinks--;
    return link;
}

// The free list uses the same prev_ent and next_ent as the area chains, so a link must be out of
// its area chain before it comes here.
static void AAS_DeAllocLink(aas_link_t *link) {
    link->prev_ent = nullptr;
    link->next_ent = aasworld.freelinks;
    if (aasworld.freelinks) aasworld.freelinks->prev_ent = link;
    aasworld.freelinks = link;
    aasworld.numfreelinks++;
}

void AAS_SetupAreaLinks(void) {
    // One chain head per area, all empty at first. The count comes from the loaded world, and at
    // least one head is allocated.
    int count = aasworld.numareas > 0 ? aasworld.numareas : 1;
    aasworld.arealinkedentities = (aas_link_t **)BotMem_HunkAllocCleared(count * (int)sizeof(aas_link_t *));
}

void AAS_FreeAreaLinks(void) {
    BotMem_Free(aasworld.arealinkedentities);
    aasworld.arealinkedentities = nullptr;
}

// Takes the chain returned by AAS_LinkEntity out of every area. Afterwards the links belong to the
// heap and the caller must drop its pointer; a null chain does nothing.
void AAS_ReleaseAreaLinks(aas_link_t *areas) {
    for (aas_link_t *link = areas; link;) {
        aas_link_t *next = link->next_area;
        // A link without a predecessor is the head of its area's chain, so the area itself has to
        // point to the next one.
        if (link->prev_ent) {
            link->prev_ent->next_ent = link->next_ent;
        } else {
            aasworld.arealinkedentities[link->areanum] = link->next_ent;
        }
        if (link->next_ent) link->next_ent->prev_ent = link->prev_ent;
        AAS_DeAllocLink(link);
        link = next;
    }
}

// Returns the chain of new links, which the caller keeps and later gives to AAS_ReleaseAreaLinks.
// An entity must be released before it is linked again, since areas that already hold it get no
// new link.
aas_link_t *AAS_LinkEntity(const vec3_t absmins, const vec3_t absmaxs, int entnum) {
    if (!aasworld.loaded) {
        botimport.BotImport_Print(PRT_ERROR, "AAS_LinkEntity: aas not loaded\n");
        return nullptr;
    }
    aas_link_t *areas = nullptr;
    int stack[TRACE_STACK_SIZE];
    int top = 0;
    stack[top++] = 1;
    while (top > 0) {
        int nodenum = stack[--top];
        if (nodenum < 0) {
            int areanum = -nodenum;
            aas_link_t *link;
            // Several leaves of the tree can lead to the same area; this search keeps an entity
            // from being linked there twice.
            for (link = aasworld.arealinkedentities[areanum]; link; link = link->next_ent) {
                if (link->entnum == entnum) break;
            }
            if (link) continue;
            link = AAS_AllocLink();
            // With the heap empty, the links made so far are returned as a shorter but valid
            // chain.
            if (!link) return areas;
            link->entnum = entnum;
            link->areanum = areanum;
            link->prev_ent = nullptr;
            // The link goes to the head of both chains, so the returned chain starts with the area
            // visited last.
            link->next_ent = aasworld.arealinkedentities[areanum];
            if (link->next_ent) link->next_ent->prev_ent = link;
            aasworld.arealinkedentities[areanum] = link;
            link->prev_area = nullptr;
            link->next_area = areas;
            if (areas) areas->prev_area = link;
            areas = link;
            continue;
        }
        if (nodenum == 0) continue;
        const aas_node_t *node = &aasworld.nodes[nodenum];
        int side = AAS_BoxSideOfPlane(absmins, absmaxs, &aasworld.planes[node->planenum]);
        for (int s = 0; s < 2; s++) {
            // Bit s of the side matches children[s], so a box that crosses the plane goes down
            // both ways.
            if (!(side & (1 << s))) continue;
            if (top >= TRACE_STACK_SIZE) {
                botimport.BotImport_Print(PRT_ERROR, "AAS_LinkEntity: stack overflow\n");
                return areas;
            }
            stack[top++] = node->children[s];
        }
    }
    return areas;
}

aas_link_t *AAS_LinkPresenceBox(const vec3_t absmins, const vec3_t absmaxs, int entnum, int presencetype) {
    vec3_t mins, maxs, newabsmins, newabsmaxs;
    AAS_PresenceTypeBoundingBox(presencetype, mins, maxs);
    // Grows the box by the player box turned round, so it holds every origin at which a player
    // would touch it. For normal presence, x from 0 to 10 becomes -15 to 25, and z from 0 to 10
    // becomes -32 to 34.
    VectorSubtract(absmins, maxs, newabsmins);
    VectorSubtract(absmaxs, mins, newabsmaxs);
    return AAS_LinkEntity(newabsmins, newabsmaxs, entnum);
}

// Prefers an area with ground or liquid; failing that it takes the first link, and 0 for an empty
// chain.
int AAS_PickLinkedArea(const aas_link_t *areas) {
    for (const aas_link_t *link = areas; link; link = link->next_area) {
        if (aasworld.areasettings[link->areanum].areaflags & (AREA_GROUNDED | AREA_LIQUID)) return link->areanum;
    }
    return areas ? areas->areanum : 0;
}

// Borrows the entity linking with the number -1 and releases the links before returning. Areas
// beyond maxareas are left out, but their links are released too.
int AAS_AreasInBox(const vec3_t mins, const vec3_t maxs, int *areas, int maxareas) {
    aas_link_t *linkedareas = AAS_LinkEntity(mins, maxs, -1);
    int num = 0;
    for (aas_link_t *link = linkedareas; link && num < maxareas; link = link->next_area) areas[num++] = link->areanum;
    AAS_ReleaseAreaLinks(linkedareas);
    return num;
}
