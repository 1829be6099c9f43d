// Decal marks: which pieces of the world's faces and curved grids a polygon covers when it
// is projected along a direction, returned as convex fragments in the caller's buffers.
// Point counts and buffer sizes come from a module and are bounded before use.
#include "renderer/scene_local.h"

#include <string.h>

// Cuts world triangles down to the volume swept by a polygon along a projection. RE_MarkFragments
// turns the polygon's edges and two depth limits into planes, and GatherMarkSurfaces walks the
// world tree for surfaces that touch the volume's bounding box. ClipMarkTriangle then passes each
// suitable triangle through R_ClipPolyToPlane, one plane after another, and appends what is left
// to the caller's buffers. frontEnd.viewCount must be raised before the walk, since surfaces
// stamped with the current value count as already seen.
#define MAX_MARK_POINTS 64
#define MAX_MARK_SURFACES 64
#define MARK_BUFFER_POINTS 64

namespace {

// The buffers belong to the caller. Fragment points are packed back to back in pointBuffer, and
// each fragment refers to its part by start index and count.
struct mark_output_t {
    int maxPoints, maxFragments;
    vec3_t *pointBuffer;
    mark_fragment_t *fragmentBuffer;
    int returnedPoints, returnedFragments;
};

// A zero vector stays zero, so degenerate edges and triangles do not divide by zero.
void NormalizeFast(vec3_t v) {
    float length = DotProduct(v, v);
    if (length == 0) return;
    float inv = K_InvSqrt(length);
    VectorScale(v, inv, v);
}

// Recurses into the front child and loops on for the back child when the box touches both; a
// contents value of -1 marks an inner node. The walk ends once the list is full, and surfaces
// beyond that are left out.
void GatherMarkSurfaces(world_node_t *node, const vec3_t mins, const vec3_t maxs, surface_kind_t **list, int listSize,
                        int *count, const vec3_t dir) {
    if (*count >= listSize) return;
    while (node->contents == -1) {
        int s = 0;
        const render_plane_t *p = node->plane;
        vec3_t nearCorner, farCorner;
        // Choosing corners by the signs of the normal gives the box's extremes along it, so two
        // dot products replace eight. For normal (1, 0, 0), x from 10 to 30 and distance 20, the
        // far corner is in front and the near one behind, so both children are visited.
        for (int k = 0; k < 3; k++) {
            nearCorner[k] = p->normal[k] >= 0 ? mins[k] : maxs[k];
            farCorner[k] = p->normal[k] >= 0 ? maxs[k] : mins[k];
        }
        if (DotProduct(farCorner, p->normal) >= p->dist) s |= 1;
        if (DotProduct(nearCorner, p->normal) < p->dist) s |= 2;
        if (s == 1)
            node = node->children[0];
        else if (s == 2)
            node = node->children[1];
        else {
            GatherMarkSurfaces(node->children[0], mins, maxs, list, listSize, count, dir);
            node = node->children[1];
        }
    }
    for (int i = 0; i < node->numMarkSurfaces && *count < listSize; i++) {
        surface_ref_t *surf = node->firstMarkSurface[i];
        render_shader_t *shader = surf->shader;
        surface_kind_t *data = surf->data;
        int refuse = (shader->surfaceFlags & (SURF_NOIMPACT | SURF_NOMARKS)) || (shader->contentFlags & CONTENTS_FOG) ||
                     !data;
        if (!refuse && *data == SK_PLANAR) {
            const srf_face_t *face = (const srf_face_t *)data;
            vec3_t nearCorner, farCorner;
            for (int k = 0; k < 3; k++) {
                nearCorner[k] = face->plane.normal[k] >= 0 ? mins[k] : maxs[k];
                farCorner[k] = face->plane.normal[k] >= 0 ? maxs[k] : mins[k];
            }
            // A flat face must cut the box and be turned against the projection by at least half:
            // straight down onto a floor gives -1 and passes, while a wall gives 0 and is refused.
            // This relies on dir having unit length. Curved grids skip the test here and are
            // checked per triangle later.
            int crosses = DotProduct(farCorner, face->plane.normal) >= face->plane.dist &&
                          DotProduct(nearCorner, face->plane.normal) < face->plane.dist;
            if (!crosses || DotProduct(face->plane.normal, dir) > -0.5f) refuse = 1;
        } else if (!refuse && *data != SK_PATCH) {
            refuse = 1;
        }
        if (refuse) {
            surf->viewCount = frontEnd.viewCount;
            continue;
        }
        // Several leaves can refer to the same surface; the stamp puts it in the list once, so its
        // fragments are not returned twice.
        if (surf->viewCount != frontEnd.viewCount) {
            surf->viewCount = frontEnd.viewCount;
            list[(*count)++] = data;
        }
    }
}

// Needs a free entry in fragmentBuffer on entry: only the point limit is checked here, and
// RE_MarkFragments stops as soon as the fragments are full.
void ClipMarkTriangle(const vec3_t *triangle, const vec3_t(*normals), const float *dists, int numPlanes,
                      mark_output_t *out) {
    vec3_t clipPoints[2][MARK_BUFFER_POINTS];
    int numClip = 3, pingPong = 0;
    memcpy(clipPoints[0], triangle, 3 * sizeof(vec3_t));
    for (int i = 0; i < numPlanes; i++) {
        // The two buffers swap roles after each plane because the clipper writes its output while
        // still reading its input.
        R_ClipPolyToPlane(numClip, clipPoints[pingPong], normals[i], dists[i], 0.5f, clipPoints[!pingPong], &numClip);
        pingPong ^= 1;
        if (numClip == 0) break;
    }
    if (numClip == 0) return;
    // A fragment that does not fit is dropped whole, never cut short; a later one with fewer
    // points may still fit.
    if (out->returnedPoints + numClip > out->maxPoints) return;
    mark_fragment_t *f = &out->fragmentBuffer[out->returnedFragments++];
    f->pointStart = out->returnedPoints;
    f->pointCount = numClip;
    memcpy(out->pointBuffer + out->returnedPoints, clipPoints[pingPong], numClip * sizeof(vec3_t));
    out->returnedPoints += numClip;
}

}   // namespace

// Keeps the part of a convex polygon in front of the plane. Points within epsilon of it count as
// on it, and in and out must not overlap.
void R_ClipPolyToPlane(int numIn, const vec3_t *in, const vec3_t normal, float dist, float epsilon, vec3_t *out,
                       int *numOut) {
    enum { FRONT, BACK, ON };
    *numOut = 0;
    // Each clip can add one point: the buffers hold 64.
    if (numIn >= MARK_BUFFER_POINTS - 2) return;
    float dists[MARK_BUFFER_POINTS + 1];
    int sides[MARK_BUFFER_POINTS + 1];
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < numIn; i++) {
        float d = DotProduct(in[i], normal) - dist;
        dists[i] = d;
        sides[i] = d > epsilon ? FRONT : d < -epsilon ? BACK : ON;
        counts[sides[i]]++;
    }
    // Repeating the first point's side and distance at the end lets the last edge be handled like
    // the others.
    sides[numIn] = sides[0];
    dists[numIn] = dists[0];
    // A polygon with no point clearly in front gives nothing, which includes one lying in the
    // plane itself.
    if (!counts[FRONT]) return;
    if (!counts[BACK]) {
        *numOut = numIn;
        memcpy(out, in, numIn * sizeof(vec3_t));
        return;
    }
    int n = 0;
    for (int i = 0; i < numIn; i++) {
        // One pass can write a corner and a crossing, so stopping at 63 keeps both within the 64
        // points.
        if (n >= MARK_BUFFER_POINTS - 1) break;
        const float *p1 = in[i];
        if (sides[i] == ON || sides[i] == FRONT) {
            VectorCopy(p1, out[n]);
            n++;
        }
        if (sides[i + 1] == ON || sides[i + 1] == sides[i]) continue;
        const float *p2 = in[(i + 1) % numIn];
        float diff = dists[i] - dists[i + 1];
        // The crossing divides the edge by its distances: from 3 in front to 1 behind, t is 3 / 4.
        float t = diff == 0 ? 0 : dists[i] / diff;
        for (int k = 0; k < 3; k++) out[n][k] = p1[k] + t * (p2[k] - p1[k]);
        n++;
    }
    *numOut = n;
}

// Returns the number of fragments written. Seen along the projection, the points must run
// clockwise, or the edge planes face outward and clip everything away.
int RE_MarkFragments(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints, vec3_t *pointBuffer,
                     int maxFragments, mark_fragment_t *fragmentBuffer) {
    if (!tr_currentWorld) return 0;
    // A count below one clips nothing; no room in the caller's buffers returns nothing.
    if (numPoints < 1 || maxFragments < 1 || maxPoints < 1 || !points || !pointBuffer || !fragmentBuffer) return 0;
    // A new value makes the stamps of earlier calls stale, so every surface can be collected
    // again.
    frontEnd.viewCount++;

    vec3_t dir;
    VectorNormalizeTo(projection, dir);
    vec3_t mins, maxs;
    BoundsClear(mins, maxs);
    for (int i = 0; i < numPoints; i++) {
        vec3_t p;
        BoundsAddPoint(points[i], mins, maxs);
        VectorAdd(points[i], projection, p);
        BoundsAddPoint(p, mins, maxs);
        VectorMA(points[i], -20, dir, p);
        BoundsAddPoint(p, mins, maxs);
    }
    // The bounds above cover all points, but only the first 64 get edge planes; the modulo below
    // then closes the polygon over the reduced count.
    if (numPoints > MAX_MARK_POINTS) numPoints = MAX_MARK_POINTS;

    vec3_t normals[MAX_MARK_POINTS + 2];
    float dists[MAX_MARK_POINTS + 2];
    for (int i = 0; i < numPoints; i++) {
        vec3_t v1, v2;
        VectorSubtract(points[(i + 1) % numPoints], points[i], v1);
        VectorAdd(points[i], projection, v2);
        // This leaves the reversed projection in v2, so the cross product is a side plane through
        // the edge. Two equal neighbouring points give a zero normal, and that plane then rejects
        // every triangle.
        VectorSubtract(points[i], v2, v2);
        CrossProduct(v1, v2, normals[i]);
        NormalizeFast(normals[i]);
        dists[i] = DotProduct(normals[i], points[i]);
    }
    // The last two planes limit depth along dir, measured from the first point: from 32 units
    // before it to 20 beyond. Projecting straight down from height 100 keeps what lies between 132
    // and 80, whatever the projection's length.
    VectorCopy(dir, normals[numPoints]);
    dists[numPoints] = DotProduct(dir, points[0]) - 32;
    VectorNegate(dir, normals[numPoints + 1]);
    dists[numPoints + 1] = -DotProduct(dir, points[0]) - 20;
    int numPlanes = numPoints + 2;

    surface_kind_t *list[MAX_MARK_SURFACES];
    int count = 0;
    GatherMarkSurfaces(tr_world.nodes, mins, maxs, list, MAX_MARK_SURFACES, &count, dir);

    mark_output_t out{maxPoints, maxFragments, pointBuffer, fragmentBuffer, 0, 0};
    for (int i = 0; i < count; i++) {
        if (*list[i] == SK_PATCH) {
            const srf_grid_t *g = (const srf_grid_t *)list[i];
            for (int m = 0; m < g->height - 1; m++) {
                for (int n = 0; n < g->width - 1; n++) {
                    const int w = g->width;
                    // Each grid cell is split into two triangles sharing a diagonal: with width 3,
                    // row 0 and column 1 give 1, 4, 2 and 2, 4, 5.
                    const int a[3] = {m * w + n, (m + 1) * w + n, m * w + n + 1};
                    const int b[3] = {m * w + n + 1, (m + 1) * w + n, (m + 1) * w + n + 1};
                    for (int t = 0; t < 2; t++) {
                        const int *idx = t ? b : a;
                        vec3_t tri[3];
                        for (int k = 0; k < 3; k++) VectorCopy(g->verts[idx[k]].xyz, tri[k]);
                        vec3_t e1, e2, normal;
                        VectorSubtract(tri[0], tri[1], e1);
                        VectorSubtract(tri[2], tri[1], e2);
                        CrossProduct(e1, e2, normal);
                        NormalizeFast(normal);
                        // Curves are accepted at much steeper angles than flat faces, with a
                        // looser limit for the second triangle. A degenerate triangle has a zero
                        // normal and fails.
                        if (DotProduct(normal, dir) < (t ? -0.05f : -0.1f)) {
                            ClipMarkTriangle(tri, normals, dists, numPlanes, &out);
                            if (out.returnedFragments >= maxFragments) return out.returnedFragments;
                        }
                    }
                }
            }
        } else if (*list[i] == SK_PLANAR) {
            const srf_face_t *face = (const srf_face_t *)list[i];
            if (DotProduct(face->plane.normal, dir) > -0.5f) continue;
            // The indices lie in the same block as the face, at a byte offset from its start.
            const int *indexes = (const int *)((const byte *)face + face->ofsIndices);
            // An incomplete last triangle is ignored, as k + 2 must still be a valid index.
            for (int k = 0; k + 2 < face->numIndices; k += 3) {
                vec3_t tri[3];
                for (int j = 0; j < 3; j++) VectorCopy(face->points[indexes[k + j]], tri[j]);
                ClipMarkTriangle(tri, normals, dists, numPlanes, &out);
                if (out.returnedFragments >= maxFragments) return out.returnedFragments;
            }
        }
    }
    return out.returnedFragments;
}
