// The reachability computation's frame: the link pool and per-area lists, the per-frame
// pair loop with its time budget, the final phase for ledges and entities, storing the
// links into the world, weapon-jump areas, and the area tests and measures others use.
#include "botlib/aas/aas_reach_local.h"

#include "core/core.h"

#include <math.h>
#include <string.h>

// Works out how a bot can get from one area to another, spread over many calls so that no single
// frame has to carry it all. Set-up builds a pool of links and one list head per area; the steps
// then walk the source areas and run the finders against the other areas, gathering links in the
// source's list. Once the pairs are done, a last step adds ledge and entity links, packs the lists
// into the world's reachability array and frees the pool. The caller repeats the step until it
// returns 0.
int aas_reachlinkpoolsize = 65536;
// One list head per source area. It is null while no computation is under way, which the step
// function uses as a reason to stop.
aas_reach_link_t **areareachlinks;

static aas_reach_link_t *reachpool;
static aas_reach_link_t *freereachlinks;
static int numlinksinuse;
static int reachcounter;   // 1 start .. numareas pairs done, +1 final phase, +2 finished
static int grapplereach;
static float areasperframe, timebudget;
static int lastprogress;

// ---------------------------------------------------------------- area tests

int AAS_ValidAreaNum(int a) { return aasworld.loaded && aasworld.areasettings && a > 0 && a < aasworld.numareas; }

// The tests answer as for the dummy area 0 (nothing set) for a number outside the world.
static const aas_areasettings_t &AAS_SettingsOf(int a) {
    static const aas_areasettings_t none = {};
    return AAS_ValidAreaNum(a) ? aasworld.areasettings[a] : none;
}

// The test is negated, so a number outside the world, whose presence type reads as 0, counts as
// crouch-only, while the other tests answer 0 for it. Their non-zero answers are the masked bit,
// not necessarily 1.
int AAS_AreaIsCrouchOnly(int a) { return !(AAS_SettingsOf(a).presencetype & PRESENCE_NORMAL); }
int AAS_AreaIsLiquid(int a) { return AAS_SettingsOf(a).areaflags & AREA_LIQUID; }
int AAS_AreaHasLava(int a) { return AAS_SettingsOf(a).contents & AREACONTENTS_LAVA; }
int AAS_AreaHasSlime(int a) { return AAS_SettingsOf(a).contents & AREACONTENTS_SLIME; }
int AAS_AreaIsGrounded(int a) { return AAS_SettingsOf(a).areaflags & AREA_GROUNDED; }
int AAS_AreaHasLadder(int a) { return AAS_SettingsOf(a).areaflags & AREA_LADDER; }
int AAS_AreaIsJumpPad(int a) { return AAS_SettingsOf(a).contents & AREACONTENTS_JUMPPAD; }
int AAS_AreaIsTeleporter(int a) { return AAS_SettingsOf(a).contents & AREACONTENTS_TELEPORTER; }
int AAS_AreaIsClusterPortal(int a) { return AAS_SettingsOf(a).contents & AREACONTENTS_CLUSTERPORTAL; }
int AAS_AreaIsDoNotEnter(int a) { return AAS_SettingsOf(a).contents & AREACONTENTS_DONOTENTER; }

// ---------------------------------------------------------------- geometry

void AAS_EdgeVertexes(int signededge, vec3_t v1, vec3_t v2) {
    const aas_edge_t &e = aasworld.edges[signededge < 0 ? -signededge : signededge];
    // A negative number means the edge is walked backwards, so the two vertexes swap places.
    // Callers that chain edges around a face rely on this order.
    int s = signededge < 0 ? 1 : 0;
    VectorCopy(aasworld.vertexes[e.v[s]], v1);
    VectorCopy(aasworld.vertexes[e.v[1 - s]], v2);
}

const aas_plane_t *AAS_FacePlaneSeenFrom(int signedface) {
    const aas_face_t &f = aasworld.faces[signedface < 0 ? -signedface : signedface];
    // Planes are stored in opposite pairs, so flipping the lowest bit of the number gives the same
    // plane facing the other way.
    return &aasworld.planes[signedface < 0 ? f.planenum ^ 1 : f.planenum];
}

// Cuts the face into a fan of triangles around its first vertex and adds up half the cross product
// lengths. The last edge returns to that vertex and would add nothing, so the loop stops before
// it. A square of side 64 gives two triangles of 2048, together 4096.
float AAS_FaceSurfaceArea(int facenum) {
    const aas_face_t &face = aasworld.faces[facenum < 0 ? -facenum : facenum];
    if (face.numedges < 3) return 0;
    vec3_t v0, a, b, d1, d2, cross;
    AAS_EdgeVertexes(aasworld.edgeindex[face.firstedge], v0, a);
    float total = 0;
    for (int i = 1; i < face.numedges - 1; i++) {
        AAS_EdgeVertexes(aasworld.edgeindex[face.firstedge + i], a, b);
        VectorSubtract(a, v0, d1);
        VectorSubtract(b, v0, d2);
        CrossProduct(d1, d2, cross);
        total += 0.5f * AAS_VecLength(cross);
    }
    return total;
}

// Sums both ends of every edge, which counts each corner of a closed outline twice; hence the
// factor 0.5 over the edge count. A face without edges gives the zero vector.
void AAS_FaceMidpoint(int facenum, vec3_t mid) {
    const aas_face_t &face = aasworld.faces[facenum < 0 ? -facenum : facenum];
    VectorClear(mid);
    for (int i = 0; i < face.numedges; i++) {
        const aas_edge_t &e = aasworld.edges[abs(aasworld.edgeindex[face.firstedge + i])];
        VectorAdd(mid, aasworld.vertexes[e.v[0]], mid);
        VectorAdd(mid, aasworld.vertexes[e.v[1]], mid);
    }
    if (face.numedges) VectorScale(mid, 0.5f / face.numedges, mid);
}

// Splits the area into pyramids that share one corner, with the faces as their bases. For a cube
// of side 64, the three faces touching the corner add 0 and the other three add 4096 * 64 each; a
// third of that sum is 262144, which is 64 cubed. The area must be convex for this to hold.
float AAS_AreaSpaceVolume(int areanum) {
    const aas_area_t &area = aasworld.areas[areanum];
    if (!area.numfaces) return 0;
    vec3_t corner, other;
    const aas_face_t &first = aasworld.faces[abs(aasworld.faceindex[area.firstface])];
    if (!first.numedges) return 0;
    AAS_EdgeVertexes(abs(aasworld.edgeindex[first.firstedge]), corner, other);
    float volume = 0;
    for (int i = 0; i < area.numfaces; i++) {
        int facenum = abs(aasworld.faceindex[area.firstface + i]);
        const aas_face_t &face = aasworld.faces[facenum];
        const aas_plane_t &stored = aasworld.planes[face.planenum];
        vec3_t n;
        float d = stored.dist;
        VectorCopy(stored.normal, n);
        // The stored normal points out of the area on its back side. For an area on the front side
        // it is turned round, so that the corner lies behind every face and each height comes out
        // positive or zero.
        if (face.backarea != areanum) {
            VectorNegate(n, n);
            d = -d;
        }
        volume += AAS_FaceSurfaceArea(facenum) * -(DotProduct(corner, n) - d);
    }
    return volume / 3;
}

float AAS_GroundSurfaceOfArea(int areanum) {
    const aas_area_t &area = aasworld.areas[areanum];
    float total = 0;
    for (int i = 0; i < area.numfaces; i++) {
        int facenum = abs(aasworld.faceindex[area.firstface + i]);
        if (aasworld.faces[facenum].faceflags & FACE_GROUND) total += AAS_FaceSurfaceArea(facenum);
    }
    return total;
}

// The vectors from the two ends to p point in opposite directions when p lies between them. For a
// p on the line this is an exact test that includes both ends; for a p off the line it accepts the
// whole ball with a and b as its diameter.
int AAS_PointBetween(const vec3_t p, const vec3_t a, const vec3_t b) {
    vec3_t pa, pb;
    VectorSubtract(p, a, pa);
    VectorSubtract(p, b, pb);
    return DotProduct(pa, pb) <= 0;
}

// Squares the speed reached after falling the given height and scales it down. At gravity 800 a
// height of 100 takes 0.5 seconds, ends at speed 400 and gives 16. The sign of the height does not
// matter.
float AAS_FallDeltaOf(float height) {
    float g = aassettings.phys_gravity;
    float t = sqrtf(2 * fabsf(height) / g);
    float v = g * t;
    return v * v * 0.0001f;
}

// The height at which gravity has used up the upward speed. Speed 270 at gravity 800 gives about
// 45.6.
float AAS_JumpApexHeight(float speed) {
    float g = aassettings.phys_gravity;
    float t = speed / g;
    return 0.5f * g * t * t;
}

// Horizontal travel at full speed during the rise to the apex plus the fall from the maximum jump
// fall height.
float AAS_JumpReachDistance(float speed) {
    float g = aassettings.phys_gravity;
    return aassettings.phys_maxvelocity * (sqrtf(aassettings.rs_maxjumpfallheight / (0.5f * g)) + speed / g);
}

// The gravity partly cancels, leaving 150000 / g: at gravity 800 that is 187.5, cut to 187.
int AAS_GrappleDropHeight(void) {
    float g = aassettings.phys_gravity;
    float t = sqrtf(300000.0f) / g;
    return (int)(0.5f * g * t * t);
}

// Ten times the rise time in seconds, with the fraction cut off: a jump velocity of 270 at gravity
// 800 gives 3.375, stored as 3.
unsigned short AAS_JumpAirTime(void) {
    return AAS_TravelTime16(aassettings.phys_jumpvel / (aassettings.phys_gravity * 0.1f));
}

// Looks past the end point in the direction of travel. It answers 1 when the way is blocked 48
// units on, or when the area 64 units on offers neither ground nor liquid.
int AAS_GapBeyondPoint(const vec3_t from, const vec3_t to) {
    vec3_t d = {to[0] - from[0], to[1] - from[1], 0}, p;
    VectorNormalize(d);
    VectorMA(to, 48, d, p);
    if (!AAS_PointAreaNum(p)) {
        // The second try 16 units higher keeps a low rise in the floor from counting as solid.
        p[2] += 16;
        if (!AAS_PointAreaNum(p)) return 1;
    }
    VectorMA(to, 64, d, p);
    int area = AAS_PointAreaNum(p);
    if (!area || AAS_AreaIsLiquid(area) || AAS_AreaIsGrounded(area)) return 0;
    return 1;
}

// The foot of p on the line through a and b in the horizontal plane, at the height of plane.
static void AAS_FootOnEdge(const vec3_t p, const vec3_t a, const vec3_t b, const aas_plane_t *plane, vec3_t foot) {
    float dx = b[0] - a[0], dy = b[1] - a[1];
    // Such an edge is a single point seen from above, so its first vertex serves as the foot; the
    // general formula would divide by zero.
    if (dx == 0 && dy == 0) {
        VectorCopy(a, foot);
    } else if (dx == 0) {
        VectorSet(foot, a[0], p[1], 0);
    } else {
        float t = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy);
        VectorSet(foot, a[0] + t * dx, a[1] + t * dy, 0);
    }
    if (fabsf(plane->normal[2]) > 0.0001f) {
        // Solves the plane equation for the height. This is possible only when the normal has a
        // vertical part, hence the test before it.
        foot[2] = (plane->dist - plane->normal[0] * foot[0] - plane->normal[1] * foot[1]) / plane->normal[2];
    } else {
        // A vertical plane: the height along the edge.
        float len = sqrtf(dx * dx + dy * dy);
        float t = len > 0 ? sqrtf((foot[0] - a[0]) * (foot[0] - a[0]) + (foot[1] - a[1]) * (foot[1] - a[1])) / len : 0;
        foot[2] = a[2] + t * (b[2] - a[2]);
    }
}

// Widens a span s..sb with point p when p lies outside it.
static void AAS_WidenSpan(vec3_t s, vec3_t sb, const vec3_t p) {
    vec3_t v;
    VectorSubtract(p, s, v);
    float da = AAS_VecLength(v);
    VectorSubtract(p, sb, v);
    float db = AAS_VecLength(v);
    VectorSubtract(s, sb, v);
    float span = AAS_VecLength(v);
    // A point whose distance to both ends is no more than the span is taken as inside it.
    if (span >= (da > db ? da : db)) return;
    // The end nearer to p moves. With ends at 0 and 10 and p at 14, the distances are 14 and 4, so
    // the end at 10 becomes 14.
    if (da < db)
        VectorCopy(p, s);
    else
        VectorCopy(p, sb);
}

float AAS_ClosestEdgeSpan(const vec3_t p1, const vec3_t p2, const vec3_t q1, const vec3_t q2, const aas_plane_t *plane1,
                          const aas_plane_t *plane2, vec3_t s1, vec3_t s2, vec3_t s1b, vec3_t s2b, float best) {
    vec3_t feet[4];
    AAS_FootOnEdge(p1, q1, q2, plane2, feet[0]);
    AAS_FootOnEdge(p2, q1, q2, plane2, feet[1]);
    AAS_FootOnEdge(q1, p1, p2, plane1, feet[2]);
    AAS_FootOnEdge(q2, p1, p2, plane1, feet[3]);
    const float *points[4] = {p1, p2, q1, q2};
    int founddist = 0;
    for (int i = 0; i < 4; i++) {
        int onedge1 = i < 2;   // the end point lies on edge 1
        const float *a = onedge1 ? q1 : p1, *b = onedge1 ? q2 : p2;
        if (!AAS_PointBetween(feet[i], a, b)) continue;
        founddist = 1;
        vec3_t v;
        VectorSubtract(points[i], feet[i], v);
        float dist = AAS_VecLength(v);
        const float *on1 = onedge1 ? points[i] : feet[i];
        const float *on2 = onedge1 ? feet[i] : points[i];
        // Distances within half a unit count as equal and widen the span. For level parallel edges
        // 32 apart, running from x 0 to 64 and from x 16 to 80, the feet at 64 and 16 both give
        // 32, so the span grows to 16..64.
        if (fabsf(dist - best) < 0.5f) {
            AAS_WidenSpan(s1, s1b, on1);
            // A clearly shorter distance starts a new span of a single point, which later ties can
            // widen.
            AAS_WidenSpan(s2, s2b, on2);
        } else if (dist <= best - 0.5f) {
            VectorCopy(on1, s1);
            VectorCopy(on1, s1b);
            VectorCopy(on2, s2);
            VectorCopy(on2, s2b);
            best = dist;
        }
    }
    // The end-to-end distances are tried only when no foot fell within an edge, even if the feet
    // that did were no better than best. These pairs never widen a span.
    if (!founddist) {
        const float *ps[2] = {p1, p2}, *qs[2] = {q1, q2};
        for (int i = 0; i < 2; i++) {
            for (int j = 0; j < 2; j++) {
                vec3_t v;
                VectorSubtract(ps[i], qs[j], v);
                float dist = AAS_VecLength(v);
                if (dist < best) {
                    VectorCopy(ps[i], s1);
                    VectorCopy(ps[i], s1b);
                    VectorCopy(qs[j], s2);
                    VectorCopy(qs[j], s2b);
                    best = dist;
                }
            }
        }
    }
    return best;
}

// ---------------------------------------------------------------- the link pool

unsigned short AAS_TravelTime16(float t) {
    if (!(t > 0)) return 0;   // also NaN
    // Clamping comes before the cast because converting a float outside the target's range is
    // undefined in C++.
    if (t >= 65535) return 65535;
    return (unsigned short)t;
}

static void AAS_CreateReachLinkPool(void) {
    // At least one link is made, so the loop and the list head work even with a zero or negative
    // pool size. The last link's next stays null from the cleared memory and ends the free list.
    int n = aas_reachlinkpoolsize > 0 ? aas_reachlinkpoolsize : 1;
    reachpool = (aas_reach_link_t *)BotMem_AllocCleared(n * (int)sizeof(aas_reach_link_t));
    for (int i = 0; i < n - 1; i++) reachpool[i].next = &reachpool[i + 1];
    freereachlinks = reachpool;
    numlinksinuse = 0;
}

// The area lists point into this block, so they are unusable afterwards and must be dropped along
// with it.
static void AAS_DestroyReachLinkPool(void) {
    BotMem_Free(reachpool);
    reachpool = nullptr;
    freereachlinks = nullptr;
    numlinksinuse = 0;
}

aas_reach_link_t *AAS_TakeReachLink(void) {
    if (!freereachlinks) return nullptr;
    aas_reach_link_t *link = freereachlinks;
    // Reported as the last free link is handed out. Calls that find the pool empty return null
    // without a message, so callers must test the result.
    if (!link->next) AAS_ReportError("AAS_MAX_REACHABILITYSIZE");
    freereachlinks = link->next;
    numlinksinuse++;
    link->next = nullptr;
    return link;
}

// The link must already be out of its area's list, since its next pointer is overwritten here. The
// count must stay exact because it sets the size of the stored array.
void AAS_ReturnReachLink(aas_reach_link_t *link) {
    Com_FillBytes(link, 0, sizeof(*link));
    link->next = freereachlinks;
    freereachlinks = link;
    numlinksinuse--;
}

int AAS_HasReachabilityTo(int area1, int area2) {
    for (aas_reach_link_t *l = areareachlinks[area1]; l; l = l->next) {
        if (l->areanum == area2) return 1;
    }
    return 0;
}

// New links go to the head of the source area's list, so the stored order is newest first. When
// the pool is empty nothing is added and null is returned.
aas_reach_link_t *AAS_AddReachLink(int area1, int area2, int facenum, int edgenum, const vec3_t start, const vec3_t end,
                                   int traveltype, float traveltime) {
    aas_reach_link_t *link = AAS_TakeReachLink();
    if (!link) return nullptr;
    link->areanum = area2;
    link->facenum = facenum;
    link->edgenum = edgenum;
    VectorCopy(start, link->start);
    VectorCopy(end, link->end);
    link->traveltype = traveltype;
    link->traveltime = AAS_TravelTime16(traveltime);
    link->next = areareachlinks[area1];
    areareachlinks[area1] = link;
    return link;
}

// ---------------------------------------------------------------- best reachable area

int AAS_BestReachableArea(const vec3_t origin, const vec3_t mins, const vec3_t maxs, vec3_t goalorigin) {
    if (!aasworld.loaded) {
        botimport.BotImport_Print(PRT_ERROR, "AAS_BestReachableArea: aas not loaded\n");
        return 0;
    }
    vec3_t p;
    VectorCopy(origin, p);
    int areanum = AAS_PointAreaNum(p);
    // Searches around the origin until a point lies in an area. Height is the outer loop, so
    // offsets of up to 16 units sideways are tried at the original height before the point is
    // raised, 4 units at a time.
    for (int k = 0; !areanum && k <= 4; k++) {
        for (int r = 0; !areanum && r <= 4; r++) {
            for (int sx = -1; !areanum && sx <= 1; sx++) {
                for (int sy = -1; !areanum && sy <= 1; sy++) {
                    VectorSet(p, origin[0] + 4 * r * sx, origin[1] + 4 * r * sy, origin[2] + 4 * k);
                    areanum = AAS_PointAreaNum(p);
                }
            }
        }
    }
    if (areanum) {
        vec3_t start = {p[0], p[1], p[2] + 0.25f}, end = {p[0], p[1], p[2] - 50};
        AASTrace trace;
        AAS_TraceBoundingBox(&trace, start, end, PRESENCE_CROUCH, -1);
        // A crouching box that does not fit at the start cannot be dropped, so the point itself
        // becomes the goal.
        if (trace.startsolid) {
            VectorCopy(start, goalorigin);
            return areanum;
        }
        VectorCopy(trace.endpos, goalorigin);
        int endarea = AAS_PointAreaNum(goalorigin);
        // If the landing point lies in no area, control falls through to the box test below.
        if (endarea) return endarea;
    }
    VectorCopy(origin, goalorigin);
    vec3_t absmins, absmaxs;
    VectorAdd(origin, mins, absmins);
    VectorAdd(origin, maxs, absmaxs);
    // The last resort takes the areas touched by the whole box rather than a point. The choice
    // must be made before the links are released.
    aas_link_t *areas = AAS_LinkPresenceBox(absmins, absmaxs, -1, PRESENCE_CROUCH);
    int best = AAS_PickLinkedArea(areas);
    AAS_ReleaseAreaLinks(areas);
    return best;
}

// ---------------------------------------------------------------- weapon-jump areas

static void AAS_MarkWeaponJumpAreas(void) {
    static const char *const classnames[] = {
        "item_armor_body",
        "item_armor_combat",
        "item_health_mega",
        "weapon_grenadelauncher",
        "weapon_rocketlauncher",
        "weapon_lightning",
        "weapon_plasmagun",
        "weapon_railgun",
        "weapon_bfg",
        "item_quad",
        "item_regen",
        "item_invulnerability",
    };
    vec3_t mins = {-15, -15, -15}, maxs = {15, 15, 15};
    int count = 0;
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        char classname[128];
        if (!AAS_MapEntityValue(ent, "classname", classname, sizeof(classname))) continue;
        int match = 0;
        for (const char *c : classnames) match |= !strcmp(classname, c);
        vec3_t origin;
        if (!match || !AAS_MapEntityVector(ent, "origin", origin)) continue;
        int spawnflags = 0;
        AAS_MapEntityInt(ent, "spawnflags", &spawnflags);
        // Flag value 1 keeps an item hanging where it was placed (spawn flags are counted
        // from bit 1 = value 1, as the bobbing platforms' axis flags are).
        if (!(spawnflags & 1)) {
            // An item that cannot be dropped only produces a message; its area is still looked up
            // and marked.
            if (!AAS_DropPointToFloor(origin, mins, maxs)) {
                botimport.BotImport_Print(PRT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin[0],
                                          origin[1], origin[2]);
            }
        }
        int areanum = AAS_BestReachableArea(origin, mins, maxs, origin);
        aasworld.areasettings[areanum].areaflags |= AREA_WEAPONJUMP;
        count++;
    }
    for (int i = 1; i < aasworld.numareas; i++) {
        if (!AAS_AreaIsJumpPad(i)) continue;
        aasworld.areasettings[i].areaflags |= AREA_WEAPONJUMP;
        count++;
    }
    // The number counts marks, not distinct areas: two items in one area add 2.
    botimport.BotImport_Print(PRT_MESSAGE, "%d weapon jump areas\n", count);
}

// ---------------------------------------------------------------- storing

static void AAS_StoreReachLinks(void) {
    BotMem_Free(aasworld.reachability);
    // Links are stored from entry 1 on, so the highest index equals the number of links in use;
    // the extra bytes leave room for the unused entry 0.
    aasworld.reachability = (aas_reachability_t *)BotMem_AllocCleared(numlinksinuse * (int)sizeof(aas_reachability_t) +
                                                                      440);
    int count = 1;
    for (int i = 0; i < aasworld.numareas; i++) {
        aas_areasettings_t &s = aasworld.areasettings[i];
        // An area without links still gets the next free index, with a count of 0. If areas 1, 2
        // and 3 have two, no and one link and area 0 has none, their first entries are 1, 3 and 3,
        // and the final size is 4.
        s.firstreachablearea = count;
        s.numreachableareas = 0;
        for (aas_reach_link_t *l = areareachlinks[i]; l; l = l->next) {
            aas_reachability_t &r = aasworld.reachability[count++];
            r.areanum = l->areanum;
            r.facenum = l->facenum;
            r.edgenum = l->edgenum;
            VectorCopy(l->start, r.start);
            VectorCopy(l->end, r.end);
            r.traveltype = l->traveltype;
            r.traveltime = l->traveltime;
            s.numreachableareas++;
        }
    }
    aasworld.reachabilitysize = count;
}

// ---------------------------------------------------------------- set-up and frames

static void AAS_FreeReachabilityWork(void) {
    AAS_DestroyReachLinkPool();
    BotMem_Free(areareachlinks);
    areareachlinks = nullptr;
}

void AAS_SetupReachability(void) {
    AAS_FreeReachabilityWork();
    reachcounter = 0;
    if (!aasworld.loaded) return;
    // Data that already holds reachabilities is kept unless a recalculation is forced. The counter
    // then starts at its finished value, so the first step returns 0 at once.
    if (aasworld.reachabilitysize > 0 && !BotLibVar_GetValue("forcereachability")) {
        reachcounter = aasworld.numareas + 2;
        return;
    }
    grapplereach = (int)BotLibVar_GetValue("grapplereach");
    aasworld.savefile = 1;
    reachcounter = 1;
    AAS_CreateReachLinkPool();
    areareachlinks = (aas_reach_link_t **)BotMem_AllocCleared((aasworld.numareas + 1) *
                                                              (int)sizeof(aas_reach_link_t *));
    AAS_MarkWeaponJumpAreas();
}

// Does one slice of work and returns 1, or returns 0 when there is nothing to do. The source areas
// come first, then a call that only announces the storing, then the final phase as a call of its
// own.
int AAS_ComputeReachabilityStep(void) {
    int numareas = aasworld.numareas;
    if (!aasworld.loaded || reachcounter >= numareas + 2 || !areareachlinks) return 0;
    if (reachcounter == 1) {
        botimport.BotImport_Print(PRT_MESSAGE, "calculating reachability...\n");
        areasperframe = 2000;
        timebudget = 1000;
        lastprogress = 0;
    }
    int limit = reachcounter + (int)areasperframe;
    int start = BotLib_ClockMsec();
    // i and reachcounter advance together, so a break at any point lets the next call resume with
    // the following area.
    for (int i = reachcounter; i < numareas && i < limit; i++) {
        reachcounter++;
        // A jump pad is no source in the pair loop. Skipping it here also bypasses the time and
        // progress checks at the loop's end.
        if (AAS_AreaIsJumpPad(i)) continue;
        for (int j = 1; j < numareas; j++) {
            if (i == j) continue;
            // A teleporter area is paired only with other teleporters and with jump pads.
            if (AAS_AreaIsTeleporter(i) && !AAS_AreaIsTeleporter(j) && !AAS_AreaIsJumpPad(j)) continue;
            // An earlier finder may have linked this pair already. Below, the first finder that
            // reports success ends the work on the pair, so the order of the calls sets which kind
            // of link is preferred.
            if (AAS_HasReachabilityTo(i, j)) continue;
            if (AAS_FindSwimLink(i, j)) continue;
            if (AAS_FindFloorLink(i, j)) continue;
            if (AAS_FindStepOrDropLink(i, j)) continue;
            if (AAS_FindLadderLinks(i, j)) continue;
            AAS_FindJumpLink(i, j);
        }
        if (!AAS_AreaIsTeleporter(i)) {
            // A second pass, so that grapple and weapon jumps are tried only for targets that the
            // whole first pass left unlinked.
            for (int j = 1; j < numareas; j++) {
                if (i == j || AAS_HasReachabilityTo(i, j)) continue;
                if (grapplereach) AAS_FindGrappleLinks(i, j);
                AAS_FindWeaponJumpLinks(i, j);
            }
        }
        // Checked after a whole source area, so one slow area can overrun the budget.
        if (BotLib_ClockMsec() - start > (int)timebudget) break;
        // Also stops at every new tenth of a percent so that it can be printed. With 5000 areas,
        // the first call ends after area 4, when the counter reaches 5 and 5 * 1000 / 5000 is 1.
        // The wide type keeps the product from overflowing.
        if ((long long)reachcounter * 1000 / numareas > lastprogress) break;
    }
    if (reachcounter == numareas) {
        botimport.BotImport_Print(PRT_MESSAGE, "\r%6.1f%%", 100.0);
        botimport.BotImport_Print(PRT_MESSAGE, "\nplease wait while storing reachability...\n");
        reachcounter++;
    } else if (reachcounter == numareas + 1) {
        for (int i = 1; i < numareas; i++) {
            if (!AAS_AreaIsJumpPad(i)) AAS_FindLedgeDrops(i);
        }
        AAS_LinkJumpPads();
        AAS_LinkTeleporters();
        AAS_LinkPlatforms();
        AAS_LinkBobbingPlatforms();
        // Storing must follow the last finder and precede the release, since it reads the lists
        // and the link count that the release wipes out.
        AAS_StoreReachLinks();
        AAS_FreeReachabilityWork();
        reachcounter++;
        botimport.BotImport_Print(PRT_MESSAGE, "calculating clusters...\n");
    } else {
        lastprogress = (int)((long long)reachcounter * 1000 / numareas);
        botimport.BotImport_Print(PRT_MESSAGE, "\r%6.1f%%", lastprogress / 10.0);
    }
    return 1;
}

// Abandons a computation in progress; links not yet stored are lost. With the list heads gone,
// further steps return 0 until the next set-up.
void AAS_ShutdownReachability(void) {
    AAS_FreeReachabilityWork();
    reachcounter = 0;
}
