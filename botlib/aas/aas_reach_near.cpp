// Reachabilities between neighbouring areas: swimming, walking over a shared floor edge,
// steps, barrier and water jumps, drops off ledges, ladders and jumps over gaps.
#include "botlib/aas/aas_reach_local.h"

#include "core/core.h"

#include <math.h>
#include <string.h>

// Axis boxes within m on x and y (and z when asked).
static int AAS_BoxesWithin(int a1, int a2, float m, int withz) {
    // Both boxes are tested as if one were grown by m. With m 10, an area ending at x 100 and
    // another starting at 110 still pass, while a start at 111 fails.
    const aas_area_t &a = aasworld.areas[a1], &b = aasworld.areas[a2];
    for (int i = 0; i < (withz ? 3 : 2); i++) {
        if (b.maxs[i] + m < a.mins[i] || b.mins[i] - m > a.maxs[i]) return 0;
    }
    return 1;
}

// The entry keeps its sign, which tells the side of the face the area lies on. Use AAS_Face to
// reach the record, and abs to compare faces between two areas.
static int AAS_FaceOf(int areanum, int i) { return aasworld.faceindex[aasworld.areas[areanum].firstface + i]; }

static const aas_face_t &AAS_Face(int signedface) { return aasworld.faces[signedface < 0 ? -signedface : signedface]; }

// ---------------------------------------------------------------- swim

int AAS_FindSwimLink(int area1, int area2) {
    // The first shared face with liquid at its middle decides the result. A face that fails the
    // contents test only moves the search on to the next one.
    if (!AAS_AreaIsLiquid(area1) || !AAS_AreaIsLiquid(area2)) return 0;
    if (!(aasworld.areasettings[area2].presencetype & PRESENCE_NORMAL)) return 0;
    if (!AAS_BoxesWithin(area1, area2, 10, 1)) return 0;
    const aas_area_t &a1 = aasworld.areas[area1], &a2 = aasworld.areas[area2];
    for (int i = 0; i < a1.numfaces; i++) {
        int f1 = AAS_FaceOf(area1, i);
        for (int j = 0; j < a2.numfaces; j++) {
            // Two areas can hold the same face with opposite signs, so only the absolute numbers
            // are compared.
            if (abs(f1) != abs(AAS_FaceOf(area2, j))) continue;
            vec3_t mid;
            AAS_FaceMidpoint(f1, mid);
            if (!(AAS_PointContentsAt(mid) & (POINTCONTENTS_LAVA | POINTCONTENTS_SLIME | POINTCONTENTS_WATER)))
                continue;
            const aas_plane_t *plane = AAS_FacePlaneSeenFrom(f1);
            vec3_t end;
            // The end is put two units off the face, against the normal as area 1 sees it, so that
            // start and end do not both lie on the boundary.
            VectorMA(mid, -2, plane->normal, end);
            // A small volume makes the link dear rather than forbidden: an area of 8 by 10 by 9
            // units has volume 720, below 800, and costs 201 instead of 1.
            float t = AAS_AreaSpaceVolume(area2) < 800 ? 201 : 1;
            // An empty pool gives null and so the result 0, the same answer as when no shared face
            // was found.
            return AAS_AddReachLink(area1, area2, abs(f1), 0, mid, end, TRAVEL_SWIM, t) != nullptr;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- equal floor

int AAS_FindFloorLink(int area1, int area2) {
    // Looks for an edge that ground faces of both areas share. The boxes are compared on x and y
    // only, so the next test drops the case where area 1 lies wholly below area 2.
    if (!AAS_AreaIsGrounded(area1) || !AAS_AreaIsGrounded(area2)) return 0;
    if (!AAS_BoxesWithin(area1, area2, 10, 0)) return 0;
    if (aasworld.areas[area1].maxs[2] < aasworld.areas[area2].mins[2]) return 0;
    // The height starts above usable values so that the first shared edge is taken. The best
    // start, end and edge are read only once found is set.
    float bestheight = 99999, bestlength = 0;
    int found = 0, bestedge = 0;
    vec3_t beststart, bestend;
    const aas_area_t &a1 = aasworld.areas[area1], &a2 = aasworld.areas[area2];
    for (int i = 0; i < a1.numfaces; i++) {
        const aas_face_t &g1 = AAS_Face(AAS_FaceOf(area1, i));
        if (!(g1.faceflags & FACE_GROUND)) continue;
        for (int j = 0; j < a2.numfaces; j++) {
            const aas_face_t &g2 = AAS_Face(AAS_FaceOf(area2, j));
            if (!(g2.faceflags & FACE_GROUND)) continue;
            for (int k = 0; k < g1.numedges; k++) {
                int e1 = aasworld.edgeindex[g1.firstedge + k];
                for (int l = 0; l < g2.numedges; l++) {
                    if (abs(e1) != abs(aasworld.edgeindex[g2.firstedge + l])) continue;
                    const aas_edge_t &edge = aasworld.edges[abs(e1)];
                    const float *v0 = aasworld.vertexes[edge.v[0]], *v1 = aasworld.vertexes[edge.v[1]];
                    vec3_t d, mid, n, start, end;
                    VectorSubtract(v1, v0, d);
                    float length = AAS_VecLength(d);
                    VectorAdd(v0, v1, mid);
                    VectorScale(mid, 0.5f, mid);
                    // The sign of the edge sets the direction of d, and with it the side n points
                    // to. For a positive edge from (0,0,0) to (0,64,0), d is (0,-64,0), and with a
                    // flat floor n becomes (-1,0,0). Losing the sign here would send start and end
                    // the wrong way for half the edges.
                    int s = e1 < 0 ? 1 : 0;
                    VectorSubtract(aasworld.vertexes[edge.v[s]], aasworld.vertexes[edge.v[1 - s]], d);
                    CrossProduct(d, aasworld.planes[g2.planenum].normal, n);
                    VectorNormalize(n);
                    // Start lies just past the edge and end 5 units past it, both along n. The end
                    // is also raised a little, which keeps it off the floor surface.
                    VectorMA(mid, 0.1f, n, start);
                    VectorMA(mid, 5, n, end);
                    end[2] += 0.125f;
                    // The lowest edge wins, and within one unit of height the longer one does.
                    // With a best of height 64 and length 32, an edge at 64.5 of length 100
                    // replaces it, and 64.5 is then the height to beat.
                    if (start[2] < bestheight || (start[2] < bestheight + 1 && length > bestlength)) {
                        bestheight = start[2];
                        bestlength = length;
                        VectorCopy(start, beststart);
                        VectorCopy(end, bestend);
                        bestedge = e1;
                        found = 1;
                    }
                }
            }
        }
    }
    if (!found) return 0;
    float t = 1;
    // The crouch cost is added only when area 1 allows standing and area 2 does not. Going from
    // one crouch area to another costs just 1.
    if ((aasworld.areasettings[area1].presencetype & PRESENCE_NORMAL) && AAS_AreaIsCrouchOnly(area2))
        t += aassettings.rs_startcrouch;
    return AAS_AddReachLink(area1, area2, 0, bestedge, beststart, bestend, TRAVEL_WALK, t) != nullptr;
}

// ---------------------------------------------------------------- step, barrier, water jump, ledge

struct aas_overlap_t {
    // Stays 0 until an overlap is stored; the other fields, apart from the starting height, mean
    // nothing before that.
    int found;
    vec3_t start;   // on edge 1
    // Horizontal unit normal of the edge of area 1. Callers move along it to get past the edge and
    // against it to step back.
    vec3_t normal;
    vec3_t end;   // on edge 2
    // Length of the shared stretch, measured on edge 2.
    float length;
    int edgenum;   // absolute
    // Height of edge 2 above edge 1 at the chosen spot; negative for a drop. The caller must start
    // it at a large value.
    float height;
};

// Position of p along the horizontal direction u. With u (0,1,0), a point at y 30 has parameter
// 30, whatever its height.
static float AAS_EdgeParameter(const vec3_t u, float u2, const vec3_t p) { return (u[0] * p[0] + u[1] * p[1]) / u2; }

// The point at the x, y of p with its height interpolated on a..b at parameter t.
static void AAS_PointOverEdge(const vec3_t p, const vec3_t a, const vec3_t b, float ta, float tb, float t, vec3_t out) {
    // An edge with no horizontal extent would divide by zero, so it takes the height of a.
    // Otherwise, with heights 0 at parameter 0 and 16 at 64, a point at 16 gets height 4.
    float f = tb != ta ? (t - ta) / (tb - ta) : 0;
    VectorSet(out, p[0], p[1], a[2] + f * (b[2] - a[2]));
}

// Compares one edge of area 1 with each ground edge of area 2 that runs in the same vertical
// plane, cuts both to their common stretch and measures the height between them. The result is
// kept in best across calls, so a caller can feed it edge after edge and end with the best of them
// all.
static void AAS_ScanEdgeOverlap(int area2, const vec3_t edgeA, const vec3_t edgeB, const vec3_t n, float dist,
                                int edgenum, aas_overlap_t *best) {
    const aas_area_t &a2 = aasworld.areas[area2];
    for (int j = 0; j < a2.numfaces; j++) {
        const aas_face_t &f2 = AAS_Face(AAS_FaceOf(area2, j));
        if (!(f2.faceflags & FACE_GROUND)) continue;
        for (int l = 0; l < f2.numedges; l++) {
            const aas_edge_t &e2 = aasworld.edges[abs(aasworld.edgeindex[f2.firstedge + l])];
            vec3_t Q, R, A, B;
            VectorCopy(aasworld.vertexes[e2.v[0]], Q);
            VectorCopy(aasworld.vertexes[e2.v[1]], R);
            // Both ends must lie within 0.1 of the vertical plane through edge 1. An edge that
            // merely crosses that plane has an end outside and is skipped.
            if (fabsf(DotProduct(n, Q) - dist) >= 0.1f || fabsf(DotProduct(n, R) - dist) >= 0.1f) continue;
            // A and B are copied afresh for each candidate because they may be swapped below.
            VectorCopy(edgeA, A);
            VectorCopy(edgeB, B);
            // A direction along the vertical plane, at right angles to n. Since it has no z part,
            // edges at different heights or slopes can be compared by their x and y alone.
            vec3_t u = {-n[1], n[0], 0};
            float u2 = u[0] * u[0] + u[1] * u[1];
            float tA = AAS_EdgeParameter(u, u2, A), tB = AAS_EdgeParameter(u, u2, B);
            float tQ = AAS_EdgeParameter(u, u2, Q), tR = AAS_EdgeParameter(u, u2, R);
            // Both edges are turned to run with rising parameter; the overlap tests below rely on
            // tA <= tB and tQ <= tR. The points must be swapped together with their parameters.
            if (tA > tB) {
                vec3_t tmp;
                VectorCopy(A, tmp);
                VectorCopy(B, A);
                VectorCopy(tmp, B);
                float t = tA;
                tA = tB;
                tB = t;
            }
            if (tQ > tR) {
                vec3_t tmp;
                VectorCopy(Q, tmp);
                VectorCopy(R, Q);
                VectorCopy(tmp, R);
                float t = tQ;
                tQ = tR;
                tR = t;
            }
            // Edges that only touch do not count: for ranges 0 to 64 and 64 to 128, tQ is not
            // below tB.
            if (!(tQ < tB && tR > tA)) continue;
            vec3_t s1, s2, e1p, e2p;   // overlap start on edges 1 and 2, end on edges 1 and 2
            // When both ends agree within half a unit, the vertices are used as they are and
            // nothing is interpolated.
            if (tQ > tA - 0.5f && tR < tB + 0.5f && tA > tQ - 0.5f && tB < tR + 0.5f) {
                VectorCopy(A, s1);
                VectorCopy(Q, s2);
                VectorCopy(B, e1p);
                VectorCopy(R, e2p);
            } else {
                // The overlap starts at the later of the two starts and ends at the earlier of the
                // two ends. For edge 1 from 0 to 64 and edge 2 from 32 to 96, it starts at Q with
                // s1 interpolated on edge 1, and ends at B with e2p interpolated on edge 2.
                if (fabsf(tA - tQ) < 0.1f) {
                    VectorCopy(A, s1);
                    VectorCopy(Q, s2);
                } else if (tQ <= tA) {
                    VectorCopy(A, s1);
                    AAS_PointOverEdge(A, Q, R, tQ, tR, tA, s2);
                } else {
                    AAS_PointOverEdge(Q, A, B, tA, tB, tQ, s1);
                    VectorCopy(Q, s2);
                }
                if (fabsf(tB - tR) < 0.1f) {
                    VectorCopy(B, e1p);
                    VectorCopy(R, e2p);
                } else if (tB < tR) {
                    VectorCopy(B, e1p);
                    AAS_PointOverEdge(B, Q, R, tQ, tR, tB, e2p);
                } else {
                    AAS_PointOverEdge(R, A, B, tA, tB, tR, e1p);
                    VectorCopy(R, e2p);
                }
            }
            float startheight = s2[2] - s1[2], endheight = e2p[2] - e1p[2];
            float height;
            vec3_t p1, p2;
            // If the height changes by a unit or more along the overlap, the end with the lower
            // value is used: with 20 at the start and 4 at the end, the link is placed at the end
            // with height 4. Otherwise it goes through the middle.
            if (fabsf(startheight - endheight) >= 1) {
                if (endheight <= startheight) {
                    height = endheight;
                    VectorCopy(e1p, p1);
                    VectorCopy(e2p, p2);
                } else {
                    height = startheight;
                    VectorCopy(s1, p1);
                    VectorCopy(s2, p2);
                }
            } else {
                height = startheight;
                VectorAdd(s1, e1p, p1);
                VectorScale(p1, 0.5f, p1);
                VectorAdd(s2, e2p, p2);
                VectorScale(p2, 0.5f, p2);
            }
            vec3_t d;
            VectorSubtract(e2p, s2, d);
            float length = AAS_VecLength(d);
            // The lowest value wins, sign included, so a drop of 40 (-40) beats a step up of 8.
            // Length decides only among heights less than one unit apart.
            if (height < best->height || (height < best->height + 1 && length > best->length)) {
                best->found = 1;
                best->height = height;
                best->length = length;
                VectorCopy(p1, best->start);
                VectorCopy(p2, best->end);
                VectorCopy(n, best->normal);
                best->edgenum = edgenum;
            }
        }
    }
}

// Gathers the best overlap from the floor edges of area 1 and, separately, from its water surface,
// then tries the kinds in a fixed order: step, water jump, barrier jump, small drop, ledge. The
// first kind that fits makes the one link, and the later tests rely on the earlier ones having
// failed.
int AAS_FindStepOrDropLink(int area1, int area2) {
    if (!AAS_AreaIsGrounded(area1) && !AAS_AreaIsLiquid(area1)) return 0;
    if (!AAS_AreaIsGrounded(area2) && !AAS_AreaIsLiquid(area2)) return 0;
    if (!AAS_BoxesWithin(area1, area2, 10, 0)) return 0;
    int liquid1 = AAS_AreaIsLiquid(area1) != 0;
    aas_overlap_t ground{}, water{};
    // The braces zero the records, and a height of 0 would beat each upward step, so both heights
    // are raised before scanning.
    ground.height = water.height = 99999;
    const aas_area_t &a1 = aasworld.areas[area1];
    for (int i = 0; i < a1.numfaces; i++) {
        int signedface = AAS_FaceOf(area1, i);
        const aas_face_t &f1 = AAS_Face(signedface);
        int isground = (f1.faceflags & FACE_GROUND) != 0;
        if (!isground) {
            if (!liquid1) continue;
            // The plane as seen from area 1, flipped once more.
            int planenum = signedface >= 0 ? f1.planenum ^ 1 : f1.planenum;
            // From inside the liquid its top face has a normal pointing down; flipped, it points
            // up. This keeps faces that form the surface and drops side walls and the bottom.
            if (aasworld.planes[planenum].normal[2] < 0.7f) continue;
        }
        for (int k = 0; k < f1.numedges; k++) {
            int edgenum = aasworld.edgeindex[f1.firstedge + k];
            const aas_edge_t &edge = aasworld.edges[abs(edgenum)];
            int s = edgenum < 0 ? 1 : 0;
            // A surface face whose stored plane points down has its edges running the other way
            // round when seen from above. Swapping the ends keeps n pointing out of the face, as
            // it does for floors.
            if (!isground && signedface >= 0) s = 1 - s;
            vec3_t A, B, d, n;
            VectorCopy(aasworld.vertexes[edge.v[1 - s]], A);
            VectorCopy(aasworld.vertexes[edge.v[s]], B);
            VectorSubtract(B, A, d);
            vec3_t up = {0, 0, 1};
            CrossProduct(d, up, n);
            // A vertical edge is parallel to up, so the cross product is zero and there is no
            // normal to work with.
            if (VectorNormalize(n) == 0) continue;
            float dist = DotProduct(n, A);
            AAS_ScanEdgeOverlap(area2, A, B, n, dist, abs(edgenum), isground ? &ground : &water);
        }
    }
    const aas_settings_t &S = aassettings;
    int normal1 = aasworld.areasettings[area1].presencetype & PRESENCE_NORMAL;
    int normal2 = aasworld.areasettings[area2].presencetype & PRESENCE_NORMAL;
    vec3_t start, end;
    // A rise from 0 up to, but not including, the step height is plain walking. It costs nothing
    // unless the bot must crouch on the way in.
    if (ground.found && ground.height >= 0 && ground.height < S.phys_maxstep) {
        VectorMA(ground.start, 0.1f, ground.normal, start);
        VectorMA(ground.end, 5, ground.normal, end);
        float t = normal1 && AAS_AreaIsCrouchOnly(area2) ? S.rs_startcrouch : 0;
        return AAS_AddReachLink(area1, area2, 0, ground.edgenum, start, end, TRAVEL_WALK, t) != nullptr;
    }
    if (water.found) {
        vec3_t p;
        // The point lies 2 units back from the ledge and a full water jump height below it. It
        // must be in liquid, which shows that there is water in front of the ledge. If the test
        // fails, the floor kinds below still get their turn.
        VectorMA(water.end, -2, water.normal, p);
        p[2] -= S.phys_maxwaterjump;
        int parea = AAS_PointAreaNum(p);
        if (parea && AAS_AreaIsLiquid(parea) && water.height < S.phys_maxwaterjump + 24 && normal1 && normal2) {
            VectorMA(water.end, 15, water.normal, end);
            return AAS_AddReachLink(area1, area2, 0, water.edgenum, water.start, end, TRAVEL_WATERJUMP,
                                    S.rs_waterjump) != nullptr;
        }
    }
    if (!ground.found) return 0;
    float h = ground.height;
    // Lower rises were handled above as steps. The difference of the two heights is how far the
    // water surface stands over the floor: with the ledge 30 above the floor and 10 above the
    // water it is 20, and from 16 on the barrier jump is refused.
    if (h > 0 && h < S.phys_maxbarrier && !(water.found && h - water.height >= 16) && normal1 && normal2) {
        VectorMA(ground.start, 0.1f, ground.normal, start);
        VectorMA(ground.end, 5, ground.normal, end);
        return AAS_AddReachLink(area1, area2, 0, ground.edgenum, start, end, TRAVEL_BARRIERJUMP, S.rs_barrierjump) !=
               nullptr;
    }
    // What is still a rise here is too high or otherwise blocked, so from this point on h is
    // negative.
    if (h >= 0) return 0;
    if (h > -S.phys_maxstep) {
        VectorMA(ground.start, 0.1f, ground.normal, start);
        VectorMA(ground.end, 5, ground.normal, end);
        return AAS_AddReachLink(area1, area2, 0, ground.edgenum, start, end, TRAVEL_WALK, 1) != nullptr;
    }
    // A limit of 0 means that falls are not limited.
    if (S.rs_maxfallheight && fabsf(h) >= S.rs_maxfallheight) return 0;
    vec3_t E, tracestart, traceend;
    VectorMA(ground.end, 2, ground.normal, E);
    // The trace starts above the landing point at the height of the upper edge, and ends 4 units
    // over the lower one. For an upper edge at 100 and a lower one at 36 it runs from 100 down to
    // 40.
    VectorSet(tracestart, E[0], E[1], ground.start[2]);
    VectorCopy(E, traceend);
    traceend[2] += 4;
    AASTrace trace;
    AAS_TraceBoundingBox(&trace, tracestart, traceend, PRESENCE_NORMAL, -1);
    // The player box must get all the way down; hitting something before the end means that the
    // drop is blocked.
    if (trace.startsolid || trace.fraction < 1) return 0;
    vec3_t raised;
    VectorCopy(trace.endpos, raised);
    raised[2] += 1;
    if (AAS_PointAreaNum(raised) != area2) return 0;
    int areas[10];
    // A fall that passes through a cluster portal is refused, wherever on the way the portal lies.
    // At most 10 areas of the path are looked at.
    int numareas = AAS_TraceAreas(tracestart, trace.endpos, areas, nullptr, 10);
    for (int i = 0; i < numareas; i++) {
        if (AAS_AreaIsClusterPortal(areas[i])) return 0;
    }
    // The fall part grows with the drop: 160 units at gravity 800 give 10, and the fixed cost of
    // walking off is added.
    float t = fabsf(h) * 50 / S.phys_gravity + S.rs_startwalkoffledge;
    if (!AAS_AreaIsLiquid(area2) && !AAS_AreaIsJumpPad(area2)) {
        float delta = AAS_FallDeltaOf(h);
        // The two damage costs add up, so a fall beyond both limits pays both. Landing in liquid
        // or on a jump pad pays neither.
        if (delta > S.phys_falldelta5) t += S.rs_falldamage5;
        if (delta > S.phys_falldelta10) t += S.rs_falldamage10;
    }
    return AAS_AddReachLink(area1, area2, 0, ground.edgenum, ground.start, E, TRAVEL_WALKOFFLEDGE, t) != nullptr;
}

// ---------------------------------------------------------------- ladders

static int AAS_AreaHasVerticalLadderFace(int areanum) {
    const aas_area_t &a = aasworld.areas[areanum];
    for (int i = 0; i < a.numfaces; i++) {
        const aas_face_t &f = AAS_Face(AAS_FaceOf(areanum, i));
        if ((f.faceflags & FACE_LADDER) && fabsf(aasworld.planes[f.planenum].normal[2]) < 0.1f) return 1;
    }
    return 0;
}

// Works from the edge that a ladder face of each area shares. Two upright ladder faces are linked
// both ways, as are a ladder and the floor at its top; failing both, the foot of the ladder is
// linked to the floor below it, which may be an area other than area2.
int AAS_FindLadderLinks(int area1, int area2) {
    if (!AAS_AreaHasLadder(area1) || !AAS_AreaHasLadder(area2)) return 0;
    const aas_area_t &a1 = aasworld.areas[area1], &a2 = aasworld.areas[area2];
    float best1 = -9999, best2 = -9999;
    int F1 = 0, F2 = 0, sharededge = 0;
    for (int i = 0; i < a1.numfaces; i++) {
        int sf1 = AAS_FaceOf(area1, i);
        const aas_face_t &f1 = AAS_Face(sf1);
        if (!(f1.faceflags & FACE_LADDER)) continue;
        for (int j = 0; j < a2.numfaces; j++) {
            int sf2 = AAS_FaceOf(area2, j);
            const aas_face_t &f2 = AAS_Face(sf2);
            if (!(f2.faceflags & FACE_LADDER)) continue;
            // Holds the signed number of the common edge and serves as the flag as well, with 0
            // for none. The sign is needed later to order the vertices.
            int shared = 0;
            for (int k = 0; k < f1.numedges && !shared; k++) {
                int e1 = aasworld.edgeindex[f1.firstedge + k];
                for (int l = 0; l < f2.numedges; l++) {
                    if (abs(e1) == abs(aasworld.edgeindex[f2.firstedge + l])) {
                        shared = e1;
                        break;
                    }
                }
            }
            if (!shared) continue;
            float s1 = AAS_FaceSurfaceArea(sf1), s2 = AAS_FaceSurfaceArea(sf2);
            // A pair replaces the best only if both of its faces are larger. After areas 100 and
            // 50, a pair of 200 and 40 is passed over.
            if (s1 > best1 && s2 > best2) {
                best1 = s1;
                best2 = s2;
                F1 = sf1;
                F2 = sf2;
                sharededge = shared;
            }
        }
    }
    if (!F1) return 0;
    vec3_t V1, V2, d, mid, n, low, high;
    AAS_EdgeVertexes(sharededge, V1, V2);
    VectorSubtract(V2, V1, d);
    VectorAdd(V1, V2, mid);
    VectorScale(mid, 0.5f, mid);
    const aas_plane_t *P1 = AAS_FacePlaneSeenFrom(F1), *P2 = AAS_FacePlaneSeenFrom(F2);
    // n lies in the plane of the ladder at right angles to the shared edge. The points low and
    // high are 32 units to either side of that edge, and serve as start and end for both
    // directions.
    CrossProduct(P1->normal, d, n);
    VectorNormalize(n);
    VectorMA(mid, -32, n, low);
    VectorMA(mid, 32, n, high);
    if (fabsf(P1->normal[2]) >= 0.1f) return 0;
    const aas_face_t &face2 = AAS_Face(F2);
    // Both faces must be upright, look roughly the same way (within about 45 degrees) and meet in
    // a level edge.
    if (fabsf(P2->normal[2]) < 0.1f && DotProduct(P1->normal, P2->normal) > 0.7f && fabsf(d[2]) < 0.1f) {
        vec3_t end;
        // Each end is moved 3 units against the ladder's normal, behind its surface, so that
        // moving towards it presses the bot on to the ladder.
        VectorMA(high, -3, P1->normal, end);
        if (!AAS_AddReachLink(area1, area2, F1, abs(sharededge), low, end, TRAVEL_LADDER, 10)) return 0;
        VectorMA(low, -3, P1->normal, end);
        // The result of the second link is not tested: if the pool runs out between the two, the
        // way from area 1 stays and the function still returns 1.
        AAS_AddReachLink(area2, area1, F2, abs(sharededge), high, end, TRAVEL_LADDER, 10);
        return 1;
    }
    // Here the second face is a floor as well. The way up ends 16 units higher and 15 units in
    // over that floor, and the way back is a walk off the ledge.
    if (face2.faceflags & FACE_GROUND) {
        vec3_t end;
        VectorCopy(high, end);
        end[2] += 16;
        VectorMA(end, -15, P1->normal, end);
        if (!AAS_AddReachLink(area1, area2, F1, abs(sharededge), low, end, TRAVEL_LADDER, 10)) return 0;
        AAS_AddReachLink(area2, area1, F2, abs(sharededge), high, low, TRAVEL_WALKOFFLEDGE, 10);
        return 1;
    }
    // The ladder may end above a floor: from the middle of its lowest edge.
    const aas_face_t &face1 = AAS_Face(F1);
    float lowest = 99999;
    int lowedge = 0;
    vec3_t L;
    for (int k = 0; k < face1.numedges; k++) {
        int e = aasworld.edgeindex[face1.firstedge + k];
        const aas_edge_t &edge = aasworld.edges[abs(e)];
        vec3_t m;
        VectorAdd(aasworld.vertexes[edge.v[0]], aasworld.vertexes[edge.v[1]], m);
        VectorScale(m, 0.5f, m);
        // The edge whose middle is lowest is taken as the foot of the ladder; of equal ones, the
        // first.
        if (m[2] < lowest) {
            lowest = m[2];
            lowedge = e;
            VectorCopy(m, L);
        }
    }
    const float *N = aasworld.planes[face1.planenum].normal;
    vec3_t tstart, tend;
    // The trace goes down 5 units in front of the ladder so that the player box has some room from
    // its surface.
    VectorMA(L, 5, N, tstart);
    tstart[2] += 5;
    VectorMA(L, 5, N, tend);
    tend[2] -= 100;
    AASTrace trace;
    AAS_TraceBoundingBox(&trace, tstart, tend, PRESENCE_NORMAL, -1);
    vec3_t E;
    VectorCopy(trace.endpos, E);
    E[2] += 1;
    int X = AAS_PointAreaNum(E);
    // The floor must belong to another area with no link to or from area 1 yet. Links made earlier
    // therefore decide whether this pair is added.
    if (!X || X == area1 || AAS_HasReachabilityTo(area1, X) || AAS_HasReachabilityTo(X, area1)) return 0;
    if (AAS_AreaHasVerticalLadderFace(X)) return 0;
    // The bot must be able to jump back up. A box that stops 30 below L gives 34 here. If nothing
    // is hit, E is 99 below L and the difference is 104, which only a very high jump would exceed.
    if (tstart[2] - E[2] >= AAS_JumpApexHeight(aassettings.phys_jumpvel)) return 0;
    if (!AAS_AddReachLink(area1, X, F1, abs(lowedge), L, E, TRAVEL_LADDER, 10)) return 0;
    vec3_t end;
    // The jump back aims 5 units behind the ladder surface and 10 above its lowest edge, so that
    // it ends against the ladder.
    VectorMA(L, -5, N, end);
    end[2] += 10;
    AAS_AddReachLink(X, area1, F1, abs(lowedge), E, end, TRAVEL_JUMP, 10);
    return 1;
}

// ---------------------------------------------------------------- jumps

// A floor right below the point: a ground plane within reach of a barrier jump, nothing harmful.
static int AAS_FloorBelow(const vec3_t point, int *startsolid) {
    vec3_t end = {point[0], point[1], point[2] - 100};
    AASTrace trace;
    AAS_TraceBoundingBox(&trace, point, end, PRESENCE_NORMAL, -1);
    *startsolid = trace.startsolid;
    // A trace that starts in solid also returns 0, which alone would read as "no floor". That is
    // why startsolid is handed back separately and callers must test both.
    if (trace.startsolid || trace.fraction >= 1) return 0;
    if (aasworld.planes[trace.planenum].normal[2] < 0.7f) return 0;
    if (AAS_PointContentsAt(trace.endpos) & (POINTCONTENTS_LAVA | POINTCONTENTS_SLIME)) return 0;
    return point[2] - trace.endpos[2] <= aassettings.phys_maxbarrier;
}

// Finds the closest stretch between the floor edges of the two areas, picks the gentlest way
// across, checks that there is a real gap and then simulates the move. Only a simulated move that
// gets to area 2 makes a link.
int AAS_FindJumpLink(int area1, int area2) {
    if (!AAS_AreaIsGrounded(area1) || !AAS_AreaIsGrounded(area2)) return 0;
    if (AAS_AreaIsCrouchOnly(area1) || AAS_AreaIsCrouchOnly(area2)) return 0;
    const aas_settings_t &S = aassettings;
    float reach = 2 * AAS_JumpReachDistance(S.phys_jumpvel);
    if (!AAS_BoxesWithin(area1, area2, reach, 0)) return 0;
    const aas_area_t &a1 = aasworld.areas[area1], &a2 = aasworld.areas[area2];
    if (a1.maxs[2] + AAS_JumpApexHeight(S.phys_jumpvel) < a2.mins[2]) return 0;
    float best = 999999;
    vec3_t s1 = {0}, s2 = {0}, s1b = {0}, s2b = {0};
    for (int i = 0; i < a1.numfaces; i++) {
        const aas_face_t &f1 = AAS_Face(AAS_FaceOf(area1, i));
        if (!(f1.faceflags & FACE_GROUND)) continue;
        for (int j = 0; j < a2.numfaces; j++) {
            const aas_face_t &f2 = AAS_Face(AAS_FaceOf(area2, j));
            if (!(f2.faceflags & FACE_GROUND)) continue;
            for (int k = 0; k < f1.numedges; k++) {
                const aas_edge_t &e1 = aasworld.edges[abs(aasworld.edgeindex[f1.firstedge + k])];
                for (int l = 0; l < f2.numedges; l++) {
                    const aas_edge_t &e2 = aasworld.edges[abs(aasworld.edgeindex[f2.firstedge + l])];
                    // The best distance is passed in and taken back on each call, and the four
                    // span points belong to it. They must be kept together through all the loops.
                    best = AAS_ClosestEdgeSpan(aasworld.vertexes[e1.v[0]], aasworld.vertexes[e1.v[1]],
                                               aasworld.vertexes[e2.v[0]], aasworld.vertexes[e2.v[1]],
                                               &aasworld.planes[f1.planenum], &aasworld.planes[f2.planenum], s1, s2,
                                               s1b, s2b, best);
                }
            }
        }
    }
    // At 4 units or less the floors practically touch, and there is no gap to jump. If no pair was
    // closer, best keeps its large starting value and fails here too.
    if (best <= 4 || best >= reach) return 0;
    vec3_t S0, E;
    VectorAdd(s1, s1b, S0);
    // The middle of the closest stretch on each side is used, so that parallel edges are not
    // crossed at a corner.
    VectorScale(S0, 0.5f, S0);
    VectorAdd(s2, s2b, E);
    VectorScale(E, 0.5f, E);
    float hdist = sqrtf((E[0] - S0[0]) * (E[0] - S0[0]) + (E[1] - S0[1]) * (E[1] - S0[1]));
    int type;
    float speed;
    // The ways are tried from easiest to hardest: a short level gap at a fixed speed, then running
    // off without a jump, then a jump. A gap of 40 with 3 units of height difference takes the
    // first.
    if (best <= 48 && fabsf(S0[2] - E[2]) < 8) {
        type = TRAVEL_WALKOFFLEDGE;
        speed = 400;
    } else if (AAS_JumpHorizontalVelocity(0, S0, E, &speed)) {
        type = TRAVEL_WALKOFFLEDGE;
        // The computed speed just reaches E, so a margin is added: a fifth for running off, a
        // twentieth for a jump.
        speed *= 1.2f;
    } else if (AAS_JumpHorizontalVelocity(S.phys_jumpvel, S0, E, &speed)) {
        type = TRAVEL_JUMP;
        speed *= 1.05f;
        // A jump that goes almost straight up has too little sideways way to be linked.
        if (hdist < 10) return 0;
    } else {
        return 0;
    }
    vec3_t D, p;
    VectorSubtract(E, S0, D);
    VectorNormalize(D);
    int startsolid;
    // One unit beyond the take-off there must be no floor close below, and the same holds one unit
    // before the landing. If there is, the bot could walk on from the edge and the closest stretch
    // is not a gap.
    VectorAdd(S0, D, p);
    if (AAS_FloorBelow(p, &startsolid) || startsolid) return 0;
    VectorSubtract(E, D, p);
    if (AAS_FloorBelow(p, &startsolid) || startsolid) return 0;

    vec3_t cmdmove = {0, 0, type == TRAVEL_JUMP ? S.phys_jumpvel : 0};
    int stopevent = SE_HITGROUND | SE_ENTERWATER | SE_ENTERSLIME | SE_ENTERLAVA | SE_HITGROUNDDAMAGE;
    // Touching a cluster portal ends the simulated move, unless one of the two areas is a portal
    // itself; then the touch is expected.
    if (!AAS_AreaIsClusterPortal(area1) && !AAS_AreaIsClusterPortal(area2)) stopevent |= SE_TOUCHCLUSTERPORTAL;
    vec3_t dir = {E[0] - S0[0], E[1] - S0[1], 0}, up = {0, 0, 1}, side;
    VectorNormalize(dir);
    CrossProduct(dir, up, side);
    int created = 0;
    // The middle of the landing edge is tried first, then points one unit to each side of it,
    // until one attempt reaches area 2.
    for (int target = 0; target < 3 && !created; target++) {
        vec3_t T, tdir, velocity;
        VectorCopy(E, T);
        if (target == 1) VectorAdd(T, side, T);
        if (target == 2) VectorSubtract(T, side, T);
        VectorSet(tdir, T[0] - S0[0], T[1] - S0[1], 0);
        VectorNormalize(tdir);
        VectorScale(tdir, speed, velocity);
        aas_move_prediction_t move;
        AAS_PredictEntityMovement(&move, -1, S0, PRESENCE_NORMAL, 1, velocity, cmdmove, 3, 30, 0.1f, stopevent, 0, 0);
        // Using up all 30 frames means that the move never came to a stop event. This, slime, lava
        // or a portal ends the search at once; the other targets are not tried.
        if (move.frames >= 30 || (move.stopevent & (SE_ENTERSLIME | SE_ENTERLAVA | SE_TOUCHCLUSTERPORTAL))) break;
        vec3_t to;
        // The move may carry past a narrow area 2, so the last 64 units are traced back, one unit
        // up. Coming down 20 units behind an area 32 wide still counts, as the way back crosses
        // it.
        VectorMA(move.endpos, -64, tdir, to);
        to[2] += 1;
        int areas[10];
        int n = AAS_TraceAreas(move.endpos, to, areas, nullptr, 10);
        for (int i = 0; i < n; i++) created |= areas[i] == area2;
    }
    if (!created) return 0;
    float t;
    float drop = S0[2] - E[2];
    // A drop steeper than 45 degrees is timed as a fall; flatter ones and jumps are timed by
    // distance. A drop of 100 over 60 sideways is a fall, and at gravity 800 its fall part is
    // 6.25.
    if (type == TRAVEL_WALKOFFLEDGE && hdist < drop) {
        t = drop * 50 / S.phys_gravity + S.rs_startwalkoffledge;
    } else {
        vec3_t v;
        VectorSubtract(E, S0, v);
        t = AAS_VecLength(v) * 240 / S.phys_maxwalkvelocity + S.rs_startjump;
    }
    if (!AAS_AreaIsJumpPad(area2)) {
        float delta = AAS_FallDeltaOf(drop);
        if (delta > S.phys_falldelta5)
            t += S.rs_falldamage5;
        else if (delta > S.phys_falldelta10)
            t += S.rs_falldamage10;
    }
    return AAS_AddReachLink(area1, area2, 0, 0, S0, E, type, t) != nullptr;
}

// ---------------------------------------------------------------- ledge drops

void AAS_FindLedgeDrops(int areanum) {
    // Looks past each floor edge that also borders a wall or open side of the area, traces down
    // from there and links to wherever the box lands. Unlike the pairwise kinds it finds its own
    // target, which can be far below and need not be a neighbour.
    if (!AAS_AreaIsGrounded(areanum) || AAS_AreaIsLiquid(areanum)) return;
    const aas_settings_t &S = aassettings;
    const aas_area_t &area = aasworld.areas[areanum];
    for (int i = 0; i < area.numfaces; i++) {
        int gf = AAS_FaceOf(areanum, i);
        const aas_face_t &G = AAS_Face(gf);
        if (!(G.faceflags & FACE_GROUND)) continue;
        for (int k = 0; k < G.numedges; k++) {
            int e = aasworld.edgeindex[G.firstedge + k];
            for (int j = 0; j < area.numfaces; j++) {
                const aas_face_t &W = AAS_Face(AAS_FaceOf(areanum, j));
                if (W.faceflags & FACE_GROUND) continue;
                int holds = 0;
                for (int l = 0; l < W.numedges && !holds; l++)
                    holds = abs(aasworld.edgeindex[W.firstedge + l]) == abs(e);
                if (!holds) continue;
                // The area on the other side of the face, or 0 when there is none. With 0, or an
                // area without ground, the edge needs no further test here and the trace decides.
                int B = W.frontarea == areanum ? W.backarea : W.frontarea;
                if (B && AAS_AreaIsGrounded(B)) {
                    // B's first other face holding the edge must be open, or a solid non-floor.
                    const aas_area_t &b = aasworld.areas[B];
                    int ok = 0, seen = 0;
                    for (int m = 0; m < b.numfaces && !seen; m++) {
                        int bf = AAS_FaceOf(B, m);
                        const aas_face_t &F = AAS_Face(bf);
                        // Both references point into the same face array, so equal addresses mean
                        // the same face.
                        if (&F == &W) continue;
                        for (int l = 0; l < F.numedges; l++) {
                            if (abs(aasworld.edgeindex[F.firstedge + l]) != abs(e)) continue;
                            seen = 1;
                            ok = !(F.faceflags & FACE_SOLID) || !(F.faceflags & FACE_GROUND);
                            break;
                        }
                    }
                    // If the floor simply goes on in B, the edge is no ledge. The same goes when
                    // no other face of B holds it.
                    if (!seen || !ok) continue;
                }
                vec3_t V1, V2, d, n, P;
                AAS_EdgeVertexes(e, V1, V2);
                VectorSubtract(V2, V1, d);
                // The product points out over the edge, away from the floor. P is then 8 units
                // beyond the middle of the edge.
                CrossProduct(aasworld.planes[G.planenum].normal, d, n);
                VectorNormalize(n);
                VectorAdd(V1, V2, P);
                VectorScale(P, 0.5f, P);
                VectorMA(P, 8, n, P);
                vec3_t end = {P[0], P[1], P[2] - 1000};
                AASTrace trace;
                AAS_TraceBoundingBox(&trace, P, end, PRESENCE_CROUCH, -1);
                // If P is inside a wall, the trace starts solid and the edge is dropped.
                if (trace.startsolid) continue;
                int dest = AAS_PointAreaNum(trace.endpos);
                // An area that can already be reached is left alone, so this search is best run
                // after the kinds between neighbours. It also means that several edges above the
                // same floor give one link, from the first edge that fits.
                if (dest == areanum || !dest || AAS_HasReachabilityTo(areanum, dest)) continue;
                if (!AAS_AreaIsGrounded(dest) && !AAS_AreaIsLiquid(dest)) continue;
                if (AAS_AreaHasLava(dest) || AAS_AreaHasSlime(dest)) continue;
                int areas[10];
                int numareas = AAS_TraceAreas(P, trace.endpos, areas, nullptr, 10);
                int portal = 0;
                for (int a = 0; a < numareas; a++) portal |= AAS_AreaIsClusterPortal(areas[a]) != 0;
                if (portal) continue;
                float drop = P[2] - trace.endpos[2];
                // As with the other drops, 0 switches the limit off. The drop is measured from the
                // edge to where the crouched box came to rest.
                if (S.rs_maxfallheight && drop > S.rs_maxfallheight) continue;
                float t = drop * 50 / S.phys_gravity + S.rs_startwalkoffledge;
                if (!AAS_AreaIsLiquid(dest) && !AAS_AreaIsJumpPad(dest)) {
                    float delta = AAS_FallDeltaOf(drop);
                    if (delta > S.phys_falldelta5)
                        t += S.rs_falldamage5;
                    else if (delta > S.phys_falldelta10)
                        t += S.rs_falldamage10;
                }
                // Without free links the remaining edges could not be stored either, so the whole
                // search ends.
                if (!AAS_AddReachLink(areanum, dest, 0, e, P, trace.endpos, TRAVEL_WALKOFFLEDGE, t)) return;
            }
        }
    }
}
