// Debug drawing through the engine's line and polygon services: two pools of handles and
// the shapes built from them (crosses, boxes, faces, areas, arrows, reachabilities).
#include "botlib/aas/aas_reach_local.h"

#include "core/core.h"

#include <math.h>
#include <stdlib.h>

// Turns parts of the area world into coloured lines and polygons for viewing. The drawing
// functions reduce each shape to point pairs for AAS_ShowLine or point lists for AAS_AddPolygon,
// and these put the engine's handle in the first free slot of a fixed pool. Slots stay taken until
// AAS_DeleteAllLines or AAS_DeleteAllPolygons hands the handles back, so a caller that redraws
// must delete first. Once a pool is full, further shapes are dropped without a message. A zero
// handle marks an empty slot in both pools.
#define MAX_DEBUGLINES 1024
#define MAX_DEBUGPOLYGONS 8192

static int debuglines[MAX_DEBUGLINES];
// Runs parallel to debuglines: slot i is free for a new line while this flag is 0, even if a
// handle is already stored there.
static int debuglinevisible[MAX_DEBUGLINES];
static int numdebuglines;
static int debugpolygons[MAX_DEBUGPOLYGONS];

// Forgets the handles without telling the engine, unlike the two delete functions. Lines still
// held by the engine could no longer be deleted through the pool afterwards.
void AAS_ClearShowState(void) {
    Com_FillBytes(debuglines, 0, sizeof(debuglines));
    Com_FillBytes(debuglinevisible, 0, sizeof(debuglinevisible));
    Com_FillBytes(debugpolygons, 0, sizeof(debugpolygons));
    numdebuglines = 0;
}

int AAS_DebugLinesCreated(void) { return numdebuglines; }

// Takes the first slot not in use, creates an engine line only if that slot has no handle yet,
// then shows it. With all 1024 slots in use the loop runs out and nothing is drawn.
void AAS_ShowLine(const vec3_t start, const vec3_t end, int color) {
    for (int i = 0; i < MAX_DEBUGLINES; i++) {
        if (debuglinevisible[i]) continue;
        if (!debuglines[i]) {
            // Handle 0 is the engine's "no line left": nothing to draw through.
            int line = botimport.BotImport_DebugLineCreate();
            if (!line) return;
            debuglines[i] = line;
            numdebuglines++;
        }
        botimport.BotImport_DebugLineShow(debuglines[i], start, end, color);
        debuglinevisible[i] = 1;
        return;
    }
}

// The handle is not stored in the pool, so AAS_DeleteAllLines does not remove this line and it
// costs no slot.
void AAS_ShowLinePermanent(const vec3_t start, const vec3_t end, int color) {
    int line = botimport.BotImport_DebugLineCreate();
    if (line) botimport.BotImport_DebugLineShow(line, start, end, color);
}

void AAS_DeleteAllLines(void) {
    for (int i = 0; i < MAX_DEBUGLINES; i++) {
        if (debuglines[i]) botimport.BotImport_DebugLineDelete(debuglines[i]);
        debuglines[i] = 0;
        debuglinevisible[i] = 0;
    }
}

void AAS_AddPolygon(int color, int numpoints, const vec3_t *points) {
    for (int i = 0; i < MAX_DEBUGPOLYGONS; i++) {
        if (debugpolygons[i]) continue;
        // If the engine returns 0 the slot simply stays free and the next call tries it again.
        debugpolygons[i] = botimport.BotImport_DebugPolygonCreate(color, numpoints, points);
        return;
    }
}

void AAS_DeleteAllPolygons(void) {
    for (int i = 0; i < MAX_DEBUGPOLYGONS; i++) {
        if (debugpolygons[i]) botimport.BotImport_DebugPolygonDelete(debugpolygons[i]);
        debugpolygons[i] = 0;
    }
}

void AAS_DrawCrossLines(const vec3_t origin, float size, int color, int permanent) {
    for (int axis = 0; axis < 3; axis++) {
        vec3_t a, b;
        VectorCopy(origin, a);
        VectorCopy(origin, b);
        a[axis] -= size;
        b[axis] += size;
        AAS_ShowLine(a, b, color);
        // A permanent cross is drawn twice: once through the pool and once outside it, so the
        // second copy outlives AAS_DeleteAllLines.
        if (permanent) AAS_ShowLinePermanent(a, b, color);
    }
}

// Draws a 12 unit cross through the point that lies in the plane. The two lines run along the axes
// other than the given one, and the coordinate on the given axis is solved from the plane equation
// at each end.
void AAS_DrawPlaneMark(const vec3_t point, const vec3_t normal, float dist, int axis, int color) {
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (int k = 0; k < 2; k++) {
        int along = k ? v : u;
        vec3_t a, b;
        VectorCopy(point, a);
        VectorCopy(point, b);
        a[along] -= 6;
        b[along] += 6;
        // A plane parallel to the axis cannot be solved for it, and dividing would be by zero, so
        // the ends then keep the point's own coordinate. Example: normal (0.6, 0, 0.8), dist 80,
        // axis 2 and a point at x 0 give ends at x -6, z 104.5 and x 6, z 95.5.
        if (normal[axis]) {
            a[axis] = (dist - a[u] * normal[u] - a[v] * normal[v]) / normal[axis];
            b[axis] = (dist - b[u] * normal[u] - b[v] * normal[v]) / normal[axis];
        }
        AAS_ShowLine(a, b, color);
    }
}

void AAS_DrawBox(const vec3_t origin, const vec3_t mins, const vec3_t maxs) {
    vec3_t c[8];
    // The three low bits of the corner number choose mins or maxs for x, y and z: corner 5 is
    // binary 101, so it takes maxs x, mins y and maxs z.
    for (int i = 0; i < 8; i++) {
        c[i][0] = origin[0] + ((i & 1) ? maxs[0] : mins[0]);
        c[i][1] = origin[1] + ((i & 2) ? maxs[1] : mins[1]);
        c[i][2] = origin[2] + ((i & 4) ? maxs[2] : mins[2]);
    }
    for (int i = 0; i < 8; i++) {
        for (int bit = 1; bit < 8; bit <<= 1) {
            // Joins corners that differ in a single bit, and only from the side where the bit is
            // clear, so each of the 12 edges is drawn once. Corner 0 connects to 1, 2 and 4;
            // corner 7 starts no line.
            if (!(i & bit)) AAS_ShowLine(c[i], c[i | bit], 1);
        }
    }
}

// The count is one past the last face, so it is refused as well. Callers must stop on 0 before
// they index the face array.
static int AAS_FaceInRange(int facenum) {
    if (facenum < 0 || facenum >= aasworld.numfaces) {
        botimport.BotImport_Print(PRT_ERROR, "facenum %d out of range\n", facenum);
        return 0;
    }
    return 1;
}

// Edges are refused at the count as faces are (the count itself is one past the end).
static int AAS_EdgeInRange(int edgenum) {
    if (edgenum < 0 || edgenum >= aasworld.numedges) {
        botimport.BotImport_Print(PRT_ERROR, "edgenum %d out of range\n", edgenum);
        return 0;
    }
    return 1;
}

void AAS_DrawFaceEdges(int facenum) {
    if (!AAS_FaceInRange(facenum)) return;
    const aas_face_t &face = aasworld.faces[facenum];
    static const int colors[4] = {1, 2, 3, 4};
    for (int i = 0; i < face.numedges; i++) {
        // The sign of an edge index entry gives the direction in which the face runs along the
        // edge. Only the edge number matters for a plain line, so the sign is dropped.
        int e = abs(aasworld.edgeindex[face.firstedge + i]);
        if (!AAS_EdgeInRange(e)) continue;
        const aas_edge_t &edge = aasworld.edges[e];
        AAS_ShowLine(aasworld.vertexes[edge.v[0]], aasworld.vertexes[edge.v[1]], colors[i & 3]);
    }
    // The normal starts at the first vertex of the first edge, which a face without edges does not
    // have.
    if (!face.numedges) return;
    vec3_t v1, v2, end;
    // The signed entry is passed on here, so that v1 is the starting vertex in the face's own
    // direction.
    AAS_EdgeVertexes(aasworld.edgeindex[face.firstedge], v1, v2);
    VectorMA(v1, 20, aasworld.planes[face.planenum].normal, end);
    AAS_ShowLine(v1, end, 1);
}

// Collects the starting vertex of each edge in turn, which gives the outline without repeating
// shared corners. Walking the edges backwards reverses the winding, so the polygon faces the other
// way. Outlines are cut off at 128 points, the size of the local array.
void AAS_DrawFacePolygon(int facenum, int color, int reversed) {
    if (!AAS_FaceInRange(facenum)) return;
    const aas_face_t &face = aasworld.faces[facenum];
    vec3_t points[128];
    int n = 0;
    for (int i = 0; i < face.numedges && n < 128; i++) {
        int k = reversed ? face.numedges - 1 - i : i;
        vec3_t v1, v2;
        AAS_EdgeVertexes(aasworld.edgeindex[face.firstedge + k], v1, v2);
        VectorCopy(v1, points[n]);
        n++;
    }
    AAS_AddPolygon(color, n, points);
}

static int AAS_AreaInRange(int areanum) {
    if (areanum < 0 || areanum >= aasworld.numareas) {
        botimport.BotImport_Print(PRT_ERROR, "area %d out of range [0, %d]\n", areanum, aasworld.numareas);
        return 0;
    }
    return 1;
}

// Neighbouring faces share edges, so the numbers already drawn are remembered and each edge takes
// just one line slot. The list holds 1024 entries, as many as the line pool.
void AAS_DrawAreaEdges(int areanum, int groundfacesonly) {
    if (!AAS_AreaInRange(areanum)) return;
    static const int colors[4] = {1, 3, 2, 4};
    int drawn[1024], numdrawn = 0;
    const aas_area_t &area = aasworld.areas[areanum];
    for (int i = 0; i < area.numfaces; i++) {
        const aas_face_t &face = aasworld.faces[abs(aasworld.faceindex[area.firstface + i])];
        if (groundfacesonly && !(face.faceflags & (FACE_GROUND | FACE_LADDER))) continue;
        for (int j = 0; j < face.numedges; j++) {
            int e = abs(aasworld.edgeindex[face.firstedge + j]);
            int seen = 0;
            for (int k = 0; k < numdrawn && !seen; k++) seen = drawn[k] == e;
            // When the list is full, the remaining edges are skipped rather than written past its
            // end.
            if (seen || numdrawn >= 1024) continue;
            drawn[numdrawn] = e;
            const aas_edge_t &edge = aasworld.edges[e];
            int freeslot = 0;
            // AAS_ShowLine does not report a full pool, so room is looked for first and the whole
            // drawing stops when there is none.
            for (int s = 0; s < MAX_DEBUGLINES && !freeslot; s++) freeslot = !debuglinevisible[s];
            if (!freeslot) return;
            AAS_ShowLine(aasworld.vertexes[edge.v[0]], aasworld.vertexes[edge.v[1]], colors[numdrawn & 3]);
            numdrawn++;
        }
    }
}

void AAS_DrawAreaPolygons(int areanum, int color, int groundfacesonly) {
    if (!AAS_AreaInRange(areanum)) return;
    const aas_area_t &area = aasworld.areas[areanum];
    for (int i = 0; i < area.numfaces; i++) {
        int facenum = abs(aasworld.faceindex[area.firstface + i]);
        const aas_face_t &face = aasworld.faces[facenum];
        if (groundfacesonly && !(face.faceflags & (FACE_GROUND | FACE_LADDER))) continue;
        // A face is stored once for the two areas it separates. Seen from the area behind it, the
        // winding has to be reversed.
        AAS_DrawFacePolygon(facenum, color, face.frontarea != areanum);
    }
}

void AAS_DrawArrowLines(const vec3_t start, const vec3_t end, int linecolor, int headcolor) {
    vec3_t d, s, up = {0, 0, 1}, base, h1, h2;
    VectorSubtract(end, start, d);
    VectorNormalize(d);
    // For a nearly vertical arrow the cross product with the up vector shrinks towards zero and
    // gives no sideways direction, so the x axis is used instead.
    if (fabsf(d[2]) > 0.99f)
        VectorSet(s, 1, 0, 0);
    else
        CrossProduct(d, up, s);
    AAS_ShowLine(start, end, linecolor);
    // The head is two lines from points 6 units back and to either side of the tip. For an arrow
    // from (0, 0, 0) to (10, 0, 0) they start at (4, -6, 0) and (4, 6, 0).
    VectorMA(end, -6, d, base);
    VectorMA(base, 6, s, h1);
    VectorMA(base, -6, s, h2);
    AAS_ShowLine(h1, end, headcolor);
    AAS_ShowLine(h2, end, headcolor);
}

// Draws the ground and ladder faces of the destination area and an arrow from start to end. For
// jumps, ledges, rocket jumps and jump pads it also runs the movement prediction from the start
// point with the launch values of that travel type.
void AAS_DrawReachability(const aas_reachability_t *reach) {
    AAS_DrawAreaPolygons(reach->areanum, 5, 1);
    AAS_DrawArrowLines(reach->start, reach->end, 3, 4);
    int type = reach->traveltype & TRAVELTYPE_MASK;
    const aas_settings_t &S = aassettings;
    // Height is left out so that scaling by the horizontal speed gives a purely horizontal
    // velocity.
    vec3_t dir = {reach->end[0] - reach->start[0], reach->end[1] - reach->start[1], 0};
    VectorNormalize(dir);
    aas_move_prediction_t move;
    if (type == TRAVEL_JUMP || type == TRAVEL_WALKOFFLEDGE) {
        float speed = 0;
        AAS_JumpHorizontalVelocity(S.phys_jumpvel, reach->start, reach->end, &speed);
        vec3_t velocity, cmd = {0, 0, S.phys_jumpvel};
        VectorScale(dir, speed, velocity);
        AAS_PredictEntityMovement(&move, -1, reach->start, PRESENCE_NORMAL, 1, velocity, cmd, 3, 30, 0.1f,
                                  SE_HITGROUND | SE_ENTERWATER | SE_ENTERSLIME | SE_ENTERLAVA | SE_HITGROUNDDAMAGE, 0,
                                  1);
        if (type == TRAVEL_JUMP) {
            vec3_t runstart;
            AAS_JumpRunStart(reach, runstart);
            AAS_DrawCrossLines(runstart, 4, 3, 0);
        }
    } else if (type == TRAVEL_ROCKETJUMP) {
        float zv = AAS_RocketJumpZVelocity(reach->start), speed = 0;
        AAS_JumpHorizontalVelocity(zv, reach->start, reach->end, &speed);
        // Here the upward speed is the starting velocity and the horizontal speed goes in as the
        // movement command, the reverse of the jump case above.
        vec3_t velocity = {0, 0, zv}, cmd;
        VectorScale(dir, speed, cmd);
        AAS_PredictEntityMovement(&move, -1, reach->start, PRESENCE_NORMAL, 1, velocity, cmd, 30, 30, 0.1f, 0x4BC,
                                  reach->areanum, 1);
    } else if (type == TRAVEL_JUMPPAD) {
        vec3_t velocity, zero = {0, 0, 0};
        // For a jump pad the edge and face fields are not indexes: edgenum holds the horizontal
        // speed and facenum the vertical speed.
        VectorScale(dir, (float)reach->edgenum, velocity);
        velocity[2] = (float)reach->facenum;
        AAS_PredictEntityMovement(&move, -1, reach->start, PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f, 0x4BC,
                                  reach->areanum, 1);
    }
}

// Meant to be called repeatedly with the same area: statics keep the current entry, which is
// redrawn on each call and moves on after more than 1.5 seconds.
void AAS_CycleAreaReachabilities(int areanum) {
    static int lastarea, index;
    static float lasttime;
    if (!AAS_AreaInRange(areanum)) return;
    const aas_areasettings_t &s = aasworld.areasettings[areanum];
    if (!s.numreachableareas) return;
    if (areanum != lastarea) {
        lastarea = areanum;
        // The new area may have fewer reachabilities than the old one, so the old index cannot be
        // kept.
        index = 0;
        lasttime = AAS_CurrentTime();
        botimport.BotImport_Print(PRT_MESSAGE, "\n");
    } else if (AAS_CurrentTime() - lasttime > 1.5f) {
        // Wraps to the first entry after the last: with 3 reachabilities, index 2 goes to 0.
        index = (index + 1) % s.numreachableareas;
        lasttime = AAS_CurrentTime();
        botimport.BotImport_Print(PRT_MESSAGE, "\n");
    }
    AAS_DrawReachability(&aasworld.reachability[s.firstreachablearea + index]);
}

// Flood fill with an explicit stack from the area at the origin. It spreads through faces and
// reachabilities, stays inside the starting area's cluster and draws each area it takes from the
// stack.
void AAS_DrawClusterFlood(const vec3_t origin) {
    int start = AAS_PointAreaNum(origin);
    if (!start) return;
    int cluster = aasworld.areasettings[start].cluster;
    unsigned char *done = (unsigned char *)BotMem_AllocCleared(aasworld.numareas);
    // One slot per area is enough, because visit marks an area before pushing it and so no area is
    // pushed twice.
    int *stack = (int *)BotMem_Alloc(aasworld.numareas * (int)sizeof(int));
    int depth = 0;
    stack[depth++] = start;
    done[start] = 1;
    while (depth) {
        int a = stack[--depth];
        AAS_DrawAreaPolygons(a, 1, 1);
        auto visit = [&](int next) {
            // Area 0 stands for no area, so it is filtered out along with numbers out of range and
            // areas already marked.
            if (next <= 0 || next >= aasworld.numareas || done[next]) return;
            if (aasworld.areasettings[next].cluster != cluster) return;
            if (aasworld.areasettings[next].contents & AREACONTENTS_WASPORTAL) return;
            done[next] = 1;
            stack[depth++] = next;
        };
        const aas_area_t &area = aasworld.areas[a];
        for (int i = 0; i < area.numfaces; i++) {
            const aas_face_t &face = aasworld.faces[abs(aasworld.faceindex[area.firstface + i])];
            // A face stores both its areas; the neighbour is whichever of them is not the current
            // one.
            visit(face.frontarea == a ? face.backarea : face.frontarea);
        }
        const aas_areasettings_t &s = aasworld.areasettings[a];
        for (int i = 0; i < s.numreachableareas; i++) visit(aasworld.reachability[s.firstreachablearea + i].areanum);
    }
    BotMem_Free(stack);
    BotMem_Free(done);
}
