// Convex polygon windings used to measure patch facets.
#include <math.h>
#include <string.h>
#include "collision/cm_local.h"

// Windings alive right now: an error raised while the patch builder or the debug walk
// holds some would otherwise leave them in the zone for good.
#define MAX_LIVE_WINDINGS 16
// An empty slot is null; AllocWinding fills slots and FreeWinding empties them.
static clip_winding_t *liveWindings[MAX_LIVE_WINDINGS];

static void CM_FreeLiveWindings(void) {
    for (int i = 0; i < MAX_LIVE_WINDINGS; i++)
        if (liveWindings[i]) {
            Z_Free(liveWindings[i]);
            // Clearing the slot keeps a later reset from freeing the same memory again.
            liveWindings[i] = nullptr;
        }
}

clip_winding_t *AllocWinding(int points) {
    static int hooked;
    // The hook is registered with the first winding, and only once.
    if (!hooked) {
        hooked = 1;
        Com_AddErrorResetHook(CM_FreeLiveWindings);
    }
    // Storage is the point count followed by the points; four points take 4 + 4 * 12 = 52 bytes
    // with 4-byte ints and floats.
    int size = (int)(sizeof(int) + sizeof(vec3_t) * points);
    clip_winding_t *w = (clip_winding_t *)Z_Malloc(size);
    // Zeroing leaves numpoints at 0, so callers set or raise it themselves; the argument is only
    // the capacity.
    memset(w, 0, size);
    for (int i = 0; i < MAX_LIVE_WINDINGS; i++)
        if (!liveWindings[i]) {
            liveWindings[i] = w;
            break;
        }
    return w;
}

void FreeWinding(clip_winding_t *w) {
    if ((unsigned)w->numpoints == WINDING_FREED) Com_RaiseError(ERROR_FATAL, "FreeWinding: freed a freed winding");
    w->numpoints = (int)WINDING_FREED;
    // The slot is emptied before the memory goes, otherwise the error hook would free it a second
    // time.
    for (int i = 0; i < MAX_LIVE_WINDINGS; i++)
        if (liveWindings[i] == w) liveWindings[i] = nullptr;
    Z_Free(w);
}

void WindingBounds(const clip_winding_t *w, vec3_t mins, vec3_t maxs) {
    // The bounds start inside out so that the first point sets both; a winding without points
    // returns them that way.
    mins[0] = mins[1] = mins[2] = 65535;
    maxs[0] = maxs[1] = maxs[2] = -65535;
    for (int i = 0; i < w->numpoints; i++)
        for (int j = 0; j < 3; j++) {
            float v = w->p[i][j];
            if (v < mins[j]) mins[j] = v;
            if (v > maxs[j]) maxs[j] = v;
        }
}

// Builds a very large square lying on the plane, meant to be cut down by ChopWindingInPlace.
clip_winding_t *BaseWindingForPlane(const vec3_t normal, float dist) {
    float max = -65535;
    int x = -1;
    for (int i = 0; i < 3; i++) {
        // The axis the normal follows most is found so that the up vector can be taken from
        // another one, never parallel to the normal.
        float v = fabsf(normal[i]);
        if (v > max) {
            x = i;
            max = v;
        }
    }
    // Any ordinary length exceeds the starting value, so this is reached only when the normal's
    // components are not numbers.
    if (x == -1) Com_RaiseError(ERROR_DROP, "BaseWindingForPlane: no axis found");

    vec3_t vup = {0, 0, 0}, org, vright;
    if (x == 2)
        vup[0] = 1;
    else
        vup[2] = 1;
    // Removing the part along the normal lays the up vector in the plane; it then needs
    // normalizing again.
    float v = DotProduct(vup, normal);
    VectorMA(vup, -v, normal, vup);
    VectorNormalize(vup);
    VectorScale(normal, dist, org);
    CrossProduct(vup, normal, vright);
    VectorScale(vup, 65535, vup);
    VectorScale(vright, 65535, vright);

    clip_winding_t *w = AllocWinding(4);
    // The corners go around the square in order. Normal (0,0,1) and dist 16 give an up of (1,0,0)
    // and a right of (0,-1,0), so the first corner is (65535, 65535, 16).
    VectorSubtract(org, vright, w->p[0]);
    VectorAdd(w->p[0], vup, w->p[0]);
    VectorAdd(org, vright, w->p[1]);
    VectorAdd(w->p[1], vup, w->p[1]);
    VectorAdd(org, vright, w->p[2]);
    VectorSubtract(w->p[2], vup, w->p[2]);
    VectorSubtract(org, vright, w->p[3]);
    VectorSubtract(w->p[3], vup, w->p[3]);
    w->numpoints = 4;
    return w;
}

clip_winding_t *CopyWinding(const clip_winding_t *w) {
    clip_winding_t *c = AllocWinding(w->numpoints);
    memcpy(c, w, sizeof(int) + sizeof(vec3_t) * w->numpoints);
    return c;
}

enum { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2 };

// Keeps the part in front of the plane. The winding may be freed and replaced, or become null, so
// callers must go on with *inout and not an older pointer.
void ChopWindingInPlace(clip_winding_t **inout, const vec3_t normal, float dist, float epsilon) {
    clip_winding_t *in = *inout;
    float dists[MAX_POINTS_ON_WINDING + 4];
    int sides[MAX_POINTS_ON_WINDING + 4];
    int counts[3] = {0, 0, 0};
    if (in->numpoints > MAX_POINTS_ON_WINDING) Com_RaiseError(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");

    for (int i = 0; i < in->numpoints; i++) {
        float d = DotProduct(in->p[i], normal) - dist;
        dists[i] = d;
        // Points within epsilon of the plane count as on it, which avoids tiny slivers from near
        // misses.
        sides[i] = d > epsilon ? SIDE_FRONT : d < -epsilon ? SIDE_BACK : SIDE_ON;
        counts[sides[i]]++;
    }
    // The first point is repeated at the end so that the last edge can look at i + 1 without
    // wrapping.
    sides[in->numpoints] = sides[0];
    dists[in->numpoints] = dists[0];

    // A winding lying wholly on the plane also has no front points and is removed.
    if (!counts[SIDE_FRONT]) {
        FreeWinding(in);
        *inout = nullptr;
        return;
    }
    // Nothing lies behind, so the original is kept without a copy.
    if (!counts[SIDE_BACK]) return;

    int maxpts = in->numpoints + 4;
    clip_winding_t *f = AllocWinding(maxpts);
    for (int i = 0; i < in->numpoints; i++) {
        const float *p1 = in->p[i];
        if (sides[i] == SIDE_ON) {
            if (f->numpoints >= maxpts) Com_RaiseError(ERROR_DROP, "ClipWinding: points exceeded estimate");
            VectorCopy(p1, f->p[f->numpoints]);
            f->numpoints++;
            continue;
        }
        if (sides[i] == SIDE_FRONT) {
            if (f->numpoints >= maxpts) Com_RaiseError(ERROR_DROP, "ClipWinding: points exceeded estimate");
            VectorCopy(p1, f->p[f->numpoints]);
            f->numpoints++;
        }
        // Only an edge going directly from front to back, or back to front, needs a new point; a
        // point on the plane is copied on its own turn.
        if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) continue;

        // A crossing between this point and the next.
        const float *p2 = in->p[(i + 1) % in->numpoints];
        // The two distances have opposite signs, so the divisor is not zero. Distances 6 and -2
        // put the crossing at 6 / 8 = 0.75 of the edge.
        float dot = dists[i] / (dists[i] - dists[i + 1]);
        vec3_t mid;
        for (int j = 0; j < 3; j++) {
            // On an axial plane the coordinate is known exactly, and using it avoids rounding that
            // would move the point off the plane.
            if (normal[j] == 1)
                mid[j] = dist;
            else if (normal[j] == -1)
                mid[j] = -dist;
            else
                mid[j] = p1[j] + dot * (p2[j] - p1[j]);
        }
        if (f->numpoints >= maxpts) Com_RaiseError(ERROR_DROP, "ClipWinding: points exceeded estimate");
        VectorCopy(mid, f->p[f->numpoints]);
        f->numpoints++;
    }
    if (f->numpoints > MAX_POINTS_ON_WINDING) Com_RaiseError(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
    // The input can go only now, since p1 and p2 pointed into it during the loop.
    FreeWinding(in);
    *inout = f;
}
