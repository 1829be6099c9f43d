// Box and capsule traces through the node tree, leafs, brushes and the temporary capsule.
#include <math.h>
#include <string.h>
#include "collision/cm_local.h"

static const vec3_t vec3_zero = {0, 0, 0};

// x * 1/sqrt(x), the inverse square root from its bit pattern and refined twice.
float CM_SquareRoot(float x) {
    // Zero and negative input return 0 before the inverse root is taken, so the caller never gets
    // a division by zero.
    if (x <= 0) return 0;
    float y = K_InvSqrt(x);
    y = y * (1.5f - 0.5f * x * y * y);
    return x * y;
}

// ---------------------------------------------------------------- position tests

static void CM_TestBoxInBrush(trace_work_t *tw, const clip_brush_t *brush) {
    // A stationary shape is inside a convex brush unless one plane has it wholly in front, so the
    // loop leaves at the first such plane. The bounds must be current, because the axial sides are
    // tested through them alone.
    if (!brush->numsides) return;
    for (int i = 0; i < 3; i++)
        if (tw->bounds[0][i] > brush->bounds[1][i] || tw->bounds[1][i] < brush->bounds[0][i]) return;

    // The first six sides are the axial planes the bounds already covered.
    for (int i = 6; i < brush->numsides; i++) {
        const clip_plane_t *plane = brush->sides[i].plane;
        float d1;
        // The end sphere that reaches deepest against the normal decides: with the normal along
        // the offset that is the lower end, otherwise the upper. Pushing the plane out by the
        // radius then reduces the sphere to a point.
        if (tw->sphere.use) {
            vec3_t startp;
            float t = DotProduct(plane->normal, tw->sphere.offset);
            if (t > 0)
                VectorSubtract(tw->start, tw->sphere.offset, startp);
            else
                VectorAdd(tw->start, tw->sphere.offset, startp);
            d1 = DotProduct(startp, plane->normal) - (plane->dist + tw->sphere.radius);
        } else {
            // The corner chosen by signbits reaches furthest against the normal, and the plane
            // moves out by that reach. With normal (1,0,0), signbits 0, dist 64 and a half-width
            // of 15, the corner's x is -15 and the centre is tested against 79.
            float dist = plane->dist - DotProduct(tw->offsets[plane->signbits], plane->normal);
            d1 = DotProduct(tw->start, plane->normal) - dist;
        }
        // Exactly 0 is not in front, so a shape just touching the plane still counts as inside.
        if (d1 > 0) return;
    }
    // No plane separated the shape from the brush, and as it does not move it is solid for its
    // whole length.
    tw->trace.startsolid = tw->trace.allsolid = 1;
    tw->trace.fraction = 0;
    tw->trace.contents = brush->contents;
}

// Runs the stationary test on the leaf's brushes and then its patches, stopping at the first solid
// one. The contents reported are therefore those of the first match, not a union.
static void CM_TestInLeaf(trace_work_t *tw, const clip_leaf_t *leaf) {
    for (int k = 0; k < leaf->numLeafBrushes; k++) {
        clip_brush_t *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
        if (b->checkcount == cm.checkcount) continue;
        // The mark goes on before the contents check, so a brush rejected by the mask is not
        // looked at again from another leaf either.
        b->checkcount = cm.checkcount;
        if (!(b->contents & tw->contents)) continue;
        CM_TestBoxInBrush(tw, b);
        if (tw->trace.allsolid) return;
    }
    if (cm_noCurves && cm_noCurves->integer) return;
    for (int k = 0; k < leaf->numLeafSurfaces; k++) {
        clip_patch_t *patch = cm.surfaces[cm.leafsurfaces[leaf->firstLeafSurface + k]];
        if (!patch || patch->checkcount == cm.checkcount) continue;
        patch->checkcount = cm.checkcount;
        if (!(patch->contents & tw->contents)) continue;
        if (CM_PositionTestInPatchCollide(tw, patch->pc)) {
            tw->trace.startsolid = tw->trace.allsolid = 1;
            tw->trace.fraction = 0;
            tw->trace.contents = patch->contents;
            return;
        }
    }
}

// Tests a stationary shape against the world by collecting the leafs its box touches and testing
// each, with no sweep through the tree.
static void CM_PositionTest(trace_work_t *tw) {
    int leafs[MAX_POSITION_LEAFS];
    leaf_list_t ll;
    VectorAdd(tw->start, tw->size[0], ll.bounds[0]);
    VectorAdd(tw->start, tw->size[1], ll.bounds[1]);
    for (int i = 0; i < 3; i++) {
        // One unit of margin on each side also brings in leafs that the box only touches at its
        // faces.
        ll.bounds[0][i] -= 1;
        ll.bounds[1][i] += 1;
    }
    ll.count = 0;
    ll.maxcount = MAX_POSITION_LEAFS;
    ll.list = leafs;
    ll.storeLeafs = CM_StoreLeafs;
    ll.lastLeaf = 0;
    ll.overflowed = 0;

    cm.checkcount++;
    CM_BoxLeafnums_r(&ll, 0);
    // A new count after the leaf search makes the marks start afresh for the brush and patch tests
    // below.
    cm.checkcount++;

    for (int i = 0; i < ll.count; i++) {
        CM_TestInLeaf(tw, &cm.leafs[leafs[i]]);
        if (tw->trace.allsolid) break;
    }
}

// The temporary capsule model's own capsule, from its bounds.
struct model_capsule_t {
    // Midpoint of the model's bounds, in the same frame as the trace's start and end.
    vec3_t centre;
    // Radius of the end spheres and of the body between them.
    float radius;
    // Distance from the centre to the very tip, end sphere included.
    float halfheight;
    // Distance from the centre to the centre of each end sphere; zero makes the capsule a plain
    // sphere.
    float offs;
};

// Bounds from (-15,-15,-24) to (15,15,32) give centre z 4, radius 15, halfheight 28 and offs 13.
// The y size plays no part in the radius.
static void CM_ModelCapsule(const clip_model_t *cmod, model_capsule_t *c) {
    vec3_t size;
    for (int i = 0; i < 3; i++) {
        c->centre[i] = (cmod->mins[i] + cmod->maxs[i]) * 0.5f;
        size[i] = cmod->maxs[i] - c->centre[i];
    }
    // The smaller of half-width and half-height is taken, so that offs cannot become negative for
    // a model wider than it is tall.
    c->radius = size[0] < size[2] ? size[0] : size[2];
    c->halfheight = size[2];
    c->offs = c->halfheight - c->radius;
}

// Bounds of the trace capsule's path, in whatever frame start and end are given.
static void CM_CapsuleSweptBounds(trace_work_t *tw) {
    for (int i = 0; i < 3; i++) {
        float lo = tw->start[i] < tw->end[i] ? tw->start[i] : tw->end[i];
        float hi = tw->start[i] < tw->end[i] ? tw->end[i] : tw->start[i];
        // The offset may be tilted and have components of either sign, so its absolute value is
        // used to cover both end spheres.
        tw->bounds[0][i] = lo - fabsf(tw->sphere.offset[i]) - tw->sphere.radius;
        tw->bounds[1][i] = hi + fabsf(tw->sphere.offset[i]) + tw->sphere.radius;
    }
}

// The box becomes the solid and the capsule model the moving shape.
static const clip_leaf_t *CM_SwapBoxAndCapsule(trace_work_t *tw, const clip_model_t *cmod) {
    model_capsule_t mc;
    // Everything needed from cmod is copied into mc first; cmod is not read again once the
    // temporary box is made.
    CM_ModelCapsule(cmod, &mc);
    // The capsule now moves past a box centred on the origin. Both shapes are symmetric about
    // their centres, so keeping the direction of the original move gives the same fraction and a
    // face normal that still opposes it. A box starting 100 units to the negative x side becomes a
    // capsule starting at x -100.
    VectorSubtract(tw->start, mc.centre, tw->start);
    VectorSubtract(tw->end, mc.centre, tw->end);
    tw->sphere.use = 1;
    tw->sphere.radius = mc.radius;
    tw->sphere.halfheight = mc.halfheight;
    // The model's capsule stands upright, whatever offset the trace had before.
    VectorSet(tw->sphere.offset, 0, 0, mc.offs);
    // The bounds were the box's in the world; the brush test compares the capsule's.
    CM_CapsuleSweptBounds(tw);
    clip_handle_t h = CM_MakeTempBoxModel(tw->size[0], tw->size[1], 0);
    return &CM_ClipHandleToModel(h)->leaf;
}

// Two capsules overlap when their inner segments come closer than the sum of their radii. The end
// points are compared in pairs first, then the horizontal distance wherever the segments share
// some height.
static void CM_TestCapsuleInCapsule(trace_work_t *tw, const clip_model_t *cmod) {
    model_capsule_t mc;
    CM_ModelCapsule(cmod, &mc);
    vec3_t top, bottom, p1, p2, tmp;
    VectorAdd(tw->start, tw->sphere.offset, top);
    VectorSubtract(tw->start, tw->sphere.offset, bottom);
    VectorCopy(mc.centre, p1);
    p1[2] += mc.offs;
    VectorCopy(mc.centre, p2);
    p2[2] -= mc.offs;
    // Adding the radii lets one capsule shrink to its segment while the other takes on the full
    // thickness.
    float radius = tw->sphere.radius + mc.radius;
    float r2 = radius * radius;
    const float *ends[2] = {top, bottom};
    const float *mends[2] = {p1, p2};
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 2; b++) {
            VectorSubtract(ends[a], mends[b], tmp);
            // The comparison is strict, so capsules that exactly touch are not solid.
            if (DotProduct(tmp, tmp) < r2) {
                tw->trace.startsolid = tw->trace.allsolid = 1;
                tw->trace.fraction = 0;
            }
        }
    // The axes overlap in height also when the model's segment lies wholly within the
    // trace's: a tall capsule standing through a short one is inside it too.
    float lo = top[2] < bottom[2] ? top[2] : bottom[2], hi = top[2] < bottom[2] ? bottom[2] : top[2];
    // With the model's segment from z 10 to 20 and the trace's from 0 to 40, neither trace end
    // lies within the model's range. Only the last condition, with p1 at 20 between lo 0 and hi
    // 40, finds that overlap.
    if ((top[2] >= p2[2] && top[2] <= p1[2]) || (bottom[2] >= p2[2] && bottom[2] <= p1[2]) ||
        (p1[2] >= lo && p1[2] <= hi)) {
        float dx = top[0] - mc.centre[0], dy = top[1] - mc.centre[1];
        if (dx * dx + dy * dy < r2) {
            tw->trace.startsolid = tw->trace.allsolid = 1;
            tw->trace.fraction = 0;
        }
    }
}

// ---------------------------------------------------------------- brush and leaf sweeps

static void CM_TraceThroughBrush(trace_work_t *tw, const clip_brush_t *brush) {
    // Clips the move against each plane of a convex brush. The shape is inside while it is behind
    // all of them, so the latest entry and the earliest exit bound the part of the move spent
    // inside.
    if (!brush->numsides) return;
    c_brush_traces++;

    // An enterFrac of -1 means that no plane has been entered yet; clipplane and leadside are set
    // together with it.
    float enterFrac = -1, leaveFrac = 1;
    const clip_plane_t *clipplane = nullptr;
    const clip_brush_side_t *leadside = nullptr;
    // getout records that the end is in front of some plane, startout that the start is. Both
    // staying 0 means the whole move lies within the brush.
    int getout = 0, startout = 0;

    for (int i = 0; i < brush->numsides; i++) {
        const clip_brush_side_t *side = brush->sides + i;
        const clip_plane_t *plane = side->plane;
        float d1, d2;
        if (tw->sphere.use) {
            vec3_t startp, endp;
            float t = DotProduct(plane->normal, tw->sphere.offset);
            // Start and end use the same end sphere, since which one leads depends only on the
            // plane's normal and not on the move.
            if (t > 0) {
                VectorSubtract(tw->start, tw->sphere.offset, startp);
                VectorSubtract(tw->end, tw->sphere.offset, endp);
            } else {
                VectorAdd(tw->start, tw->sphere.offset, startp);
                VectorAdd(tw->end, tw->sphere.offset, endp);
            }
            float dist = plane->dist + tw->sphere.radius;
            d1 = DotProduct(startp, plane->normal) - dist;
            d2 = DotProduct(endp, plane->normal) - dist;
        } else {
            float dist = plane->dist - DotProduct(tw->offsets[plane->signbits], plane->normal);
            d1 = DotProduct(tw->start, plane->normal) - dist;
            d2 = DotProduct(tw->end, plane->normal) - dist;
        }
        if (d2 > 0) getout = 1;
        if (d1 > 0) startout = 1;
        // In front of this plane at the start and either still clear of it at the end or not
        // getting closer: one such plane rules out the brush.
        if (d1 > 0 && (d2 >= SURFACE_CLIP_EPSILON || d2 >= d1)) return;
        // Behind this plane for the whole move, so it limits neither entry nor exit.
        if (d1 <= 0 && d2 <= 0) continue;
        if (d1 > d2) {
            // Entry is placed SURFACE_CLIP_EPSILON in front of the plane so that the shape stops
            // short of the surface. With d1 8 and d2 -8 it is (8 - epsilon) / 16, slightly under
            // one half. A start already within epsilon would go negative and is held at 0.
            float f = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
            if (f < 0) f = 0;
            if (f > enterFrac) {
                enterFrac = f;
                clipplane = plane;
                leadside = side;
            }
        } else {
            // On the way out both d1 and the divisor are negative, and the epsilon makes the exit
            // slightly earlier. With d1 -8 and d2 8 this is again (8 - epsilon) / 16.
            float f = (d1 + SURFACE_CLIP_EPSILON) / (d1 - d2);
            if (f > 1) f = 1;
            if (f < leaveFrac) leaveFrac = f;
        }
    }

    // Starting behind every plane means starting solid. If the move also gets out, the fraction is
    // left alone so that another brush can still stop the shape further on.
    if (!startout) {
        tw->trace.startsolid = 1;
        if (!getout) {
            tw->trace.allsolid = 1;
            tw->trace.fraction = 0;
            tw->trace.contents = brush->contents;
        }
        return;
    }
    // A hit needs entry before exit and must be nearer than the best so far; on a tie the earlier
    // brush keeps the result. An enterFrac above -1 also guarantees that clipplane and leadside
    // are not null.
    if (enterFrac < leaveFrac && enterFrac > -1 && enterFrac < tw->trace.fraction) {
        if (enterFrac < 0) enterFrac = 0;
        tw->trace.fraction = enterFrac;
        tw->trace.plane = *clipplane;
        tw->trace.surfaceFlags = leadside->surfaceFlags;
        tw->trace.contents = brush->contents;
    }
}

// Sweeps through one leaf, brushes before patches, letting each hit shorten the fraction that the
// next has to beat.
static void CM_TraceThroughLeaf(trace_work_t *tw, const clip_leaf_t *leaf) {
    for (int k = 0; k < leaf->numLeafBrushes; k++) {
        clip_brush_t *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
        if (b->checkcount == cm.checkcount) continue;
        b->checkcount = cm.checkcount;
        if (!(b->contents & tw->contents)) continue;
        CM_TraceThroughBrush(tw, b);
        // Nothing can be nearer than fraction 0, so the rest of the leaf is skipped.
        if (!tw->trace.fraction) return;
    }
    if (cm_noCurves && cm_noCurves->integer) return;
    for (int k = 0; k < leaf->numLeafSurfaces; k++) {
        clip_patch_t *patch = cm.surfaces[cm.leafsurfaces[leaf->firstLeafSurface + k]];
        if (!patch || patch->checkcount == cm.checkcount) continue;
        patch->checkcount = cm.checkcount;
        if (!(patch->contents & tw->contents)) continue;
        c_patch_traces++;
        // The old fraction shows whether this patch became the nearest hit; only then may its
        // flags and contents replace those of an earlier brush or patch.
        float oldFrac = tw->trace.fraction;
        CM_TraceThroughPatchCollide(tw, patch->pc);
        if (tw->trace.fraction < oldFrac) {
            tw->trace.surfaceFlags = patch->surfaceFlags;
            tw->trace.contents = patch->contents;
        }
        if (!tw->trace.fraction) return;
    }
}

// ---------------------------------------------------------------- capsule sweeps

static float CM_DistanceFromLineSquared(const vec3_t p, const vec3_t lp1, const vec3_t lp2, const vec3_t dir) {
    // Squared distance from p to the segment lp1 to lp2, not to the endless line. dir must be the
    // unit direction from lp1 to lp2, because the dot product is used directly as a length.
    vec3_t proj, t;
    VectorSubtract(p, lp1, t);
    float d = DotProduct(t, dir);
    VectorMA(lp1, d, dir, proj);
    int j;
    // A projection beyond both ends on any axis lies outside the segment, and j is left at that
    // axis to choose the nearer end. For the segment (0,0,0) to (10,0,0) and p (13,4,0) the
    // projection is x 13, lp2 is nearer, and the result is 3*3 + 4*4 = 25.
    for (j = 0; j < 3; j++)
        if ((proj[j] > lp1[j] && proj[j] > lp2[j]) || (proj[j] < lp1[j] && proj[j] < lp2[j])) break;
    if (j < 3) {
        if (fabsf(proj[j] - lp1[j]) < fabsf(proj[j] - lp2[j]))
            VectorSubtract(p, lp1, t);
        else
            VectorSubtract(p, lp2, t);
        return DotProduct(t, t);
    }
    VectorSubtract(p, proj, t);
    return DotProduct(t, t);
}

// The quadratic both round sweeps solve: the fraction of the move from start to end at which
// it first comes within radius + 1 of centre (0 when it starts that close). False when the
// move's line stays clear of radius and its end clear of radius + SURFACE_CLIP_EPSILON, or
// when the line never meets the circle.
static bool CM_SweepRoundFraction(const vec3_t centre, float radius, const vec3_t start, const vec3_t end,
                                  float *fraction) {
    vec3_t v, dir;
    float r2 = radius * radius;
    VectorSubtract(end, start, dir);
    // The length is kept because the root below is a distance along the move and must be divided
    // by it. The move must not have zero length, which the callers ensure.
    float length = VectorNormalize(dir);
    float l1 = CM_DistanceFromLineSquared(centre, start, end, dir);
    VectorSubtract(end, centre, v);
    float l2 = DotProduct(v, v);
    float re = radius + SURFACE_CLIP_EPSILON;
    if (l1 >= r2 && l2 > re * re) return false;

    VectorSubtract(start, centre, v);
    // dir has unit length, so the leading coefficient of the quadratic is 1 and is left out of the
    // discriminant and the root.
    float b = 2.0f * DotProduct(dir, v);
    float c = DotProduct(v, v) - (radius + 1) * (radius + 1);
    float d = b * b - 4.0f * c;
    if (d <= 0) return false;
    // The smaller root is the point of entry. With radius 9, centre 0, start x -30 and end x 10, b
    // is -60, c is 800 and d is 400, giving f = (60 - 20) / 2 = 20. Over a length of 40 that is
    // fraction 0.5, at x -10, which is radius + 1 away.
    float f = (-b - CM_SquareRoot(d)) * 0.5f;
    *fraction = f < 0 ? 0 : f / length;
    return true;
}

// A move that starts within the circle of radius^2 r2 about centre starts solid, and is all
// solid when it also ends there.
static bool CM_StartsInsideRound(trace_work_t *tw, const vec3_t centre, float r2, const vec3_t start,
                                 const vec3_t end) {
    vec3_t v;
    VectorSubtract(start, centre, v);
    // A start exactly on the circle is not inside and goes on to the sweep.
    if (DotProduct(v, v) >= r2) return false;
    tw->trace.fraction = 0;
    tw->trace.startsolid = 1;
    VectorSubtract(end, centre, v);
    if (DotProduct(v, v) < r2) tw->trace.allsolid = 1;
    return true;
}

// The hit at fraction; out points from the centre to the intersection, radius + 1 long.
static void CM_RecordRoundHit(trace_work_t *tw, float fraction, vec3_t intersection, vec3_t out, float radius) {
    tw->trace.fraction = fraction;
    // The length of out is known, so one division makes it a unit normal without a square root.
    // The caller's vector is overwritten.
    float scale = 1.0f / (radius + 1);
    VectorScale(out, scale, out);
    VectorCopy(out, tw->trace.plane.normal);
    // The intersection is in the model's frame; adding modelOrigin first puts the plane distance
    // in world terms. This too changes the caller's vector.
    VectorAdd(tw->modelOrigin, intersection, intersection);
    tw->trace.plane.dist = DotProduct(tw->trace.plane.normal, intersection);
    tw->trace.contents = CONTENTS_BODY;
}

// Sweeps a point against a sphere whose radius already includes that of the moving capsule.
static void CM_TraceThroughSphere(trace_work_t *tw, const vec3_t origin, float radius, const vec3_t start,
                                  const vec3_t end) {
    float fraction;
    // The order matters: the sweep runs only when the start is outside, and fraction is set only
    // when the sweep succeeds.
    if (CM_StartsInsideRound(tw, origin, radius * radius, start, end) ||
        !CM_SweepRoundFraction(origin, radius, start, end, &fraction))
        return;
    if (fraction < tw->trace.fraction) {
        vec3_t intersection, dir;
        // dir is first the full move and then, once the hit point is known, the vector from the
        // sphere's centre to it.
        VectorSubtract(end, start, dir);
        VectorMA(start, fraction, dir, intersection);
        VectorSubtract(intersection, origin, dir);
        CM_RecordRoundHit(tw, fraction, intersection, dir, radius);
    }
}

// Solves the side of the cylinder as a circle seen from above, then checks the height of the hit.
// Hits beyond the flat ends are dropped here and left to the end spheres.
static void CM_TraceThroughVerticalCylinder(trace_work_t *tw, const vec3_t origin, float radius, float halfheight,
                                            const vec3_t start, const vec3_t end) {
    // With z set to 0 the round helpers work in the horizontal plane alone.
    vec3_t start2d = {start[0], start[1], 0}, end2d = {end[0], end[1], 0}, org2d = {origin[0], origin[1], 0};
    // Being within the circle counts as inside only when the start height is also between the two
    // ends.
    if (start[2] <= origin[2] + halfheight && start[2] >= origin[2] - halfheight &&
        CM_StartsInsideRound(tw, org2d, radius * radius, start2d, end2d))
        return;
    float fraction;
    if (!CM_SweepRoundFraction(org2d, radius, start2d, end2d, &fraction)) return;
    if (fraction < tw->trace.fraction) {
        vec3_t intersection, dir;
        VectorSubtract(end, start, dir);
        // The fraction from the flat solution also holds for the full move, since height changes
        // in proportion along it.
        VectorMA(start, fraction, dir, intersection);
        if (intersection[2] <= origin[2] + halfheight && intersection[2] >= origin[2] - halfheight) {
            VectorSubtract(intersection, origin, dir);
            // The side of an upright cylinder has a horizontal normal, so height is removed before
            // the vector is scaled.
            dir[2] = 0;
            CM_RecordRoundHit(tw, fraction, intersection, dir, radius);
        }
    }
}

// Treats the moving capsule as a point and the model as a capsule grown by it: a cylinder side and
// two end spheres, each able to shorten the fraction.
static void CM_TraceCapsuleThroughCapsule(trace_work_t *tw, const clip_model_t *cmod) {
    // The extra unit matches the round sweeps, which stop at radius + 1 and so can hit slightly
    // outside the bounds.
    for (int i = 0; i < 3; i++)
        if (tw->bounds[0][i] > cmod->maxs[i] + 1 || tw->bounds[1][i] < cmod->mins[i] - 1) return;
    model_capsule_t mc;
    CM_ModelCapsule(cmod, &mc);
    vec3_t top, bottom, starttop, startbottom, endtop, endbottom;
    VectorCopy(mc.centre, top);
    top[2] += mc.offs;
    VectorCopy(mc.centre, bottom);
    bottom[2] -= mc.offs;
    float radius = mc.radius + tw->sphere.radius;
    // This is the sum of both offs values, half the height of the grown capsule's straight side.
    // Two halfheights of 28 with radii of 15 give 56 - 30 = 26; when both are spheres it is 0 and
    // there is no side.
    float h = mc.halfheight + tw->sphere.halfheight - radius;
    // The flat solution divides by the horizontal length of the move, so it is used only when
    // there is some.
    if (tw->start[0] != tw->end[0] || tw->start[1] != tw->end[1]) {
        if (h > 0) CM_TraceThroughVerticalCylinder(tw, mc.centre, radius, h, tw->start, tw->end);
    } else if (h > 0) {
        // A vertical move cannot meet the side, but it can start inside it: a tall capsule
        // standing through a short one, whose sphere centres all lie far apart.
        float dx = tw->start[0] - mc.centre[0], dy = tw->start[1] - mc.centre[1];
        if (dx * dx + dy * dy < radius * radius && tw->start[2] >= mc.centre[2] - h &&
            tw->start[2] <= mc.centre[2] + h) {
            tw->trace.fraction = 0;
            tw->trace.startsolid = 1;
            if (tw->end[2] >= mc.centre[2] - h && tw->end[2] <= mc.centre[2] + h) tw->trace.allsolid = 1;
        }
    }
    VectorSubtract(tw->start, tw->sphere.offset, startbottom);
    VectorSubtract(tw->end, tw->sphere.offset, endbottom);
    // The top of the grown capsule is where the trace's lower sphere meets the model's upper one,
    // hence the crossed pairing here and below.
    CM_TraceThroughSphere(tw, top, radius, startbottom, endbottom);
    VectorAdd(tw->start, tw->sphere.offset, starttop);
    VectorAdd(tw->end, tw->sphere.offset, endtop);
    CM_TraceThroughSphere(tw, bottom, radius, starttop, endtop);
}

// ---------------------------------------------------------------- tree walk

static void CM_TraceThroughTree(trace_work_t *tw, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2) {
    // p1f and p2f are the fractions of the whole move at p1 and p2. A hit at or before p1f makes
    // this stretch irrelevant.
    if (tw->trace.fraction <= p1f) return;
    // Negative numbers are leafs, counted from -1: -1 is leaf 0 and -2 is leaf 1.
    if (num < 0) {
        CM_TraceThroughLeaf(tw, &cm.leafs[-1 - num]);
        return;
    }
    const clip_node_t *node = cm.nodes + num;
    const clip_plane_t *plane = node->plane;
    float t1, t2, offset;
    if (plane->type < 3) {
        t1 = p1[plane->type] - plane->dist;
        t2 = p2[plane->type] - plane->dist;
        // On an axial plane the box reaches out by exactly its half-size on that axis.
        offset = tw->extents[plane->type];
    } else {
        t1 = DotProduct(plane->normal, p1) - plane->dist;
        t2 = DotProduct(plane->normal, p2) - plane->dist;
        // For sloping planes a fixed, generous reach replaces the exact one; it costs some extra
        // leaf visits, and the brush tests settle the real hit. A point has no reach.
        offset = tw->isPoint ? 0 : 2048;
    }
    // The whole stretch, with the shape's reach and one unit to spare, is in front, so only that
    // child is visited and nothing is split.
    if (t1 >= offset + 1 && t2 >= offset + 1) {
        CM_TraceThroughTree(tw, node->children[0], p1f, p2f, p1, p2);
        return;
    }
    if (t1 < -offset - 1 && t2 < -offset - 1) {
        CM_TraceThroughTree(tw, node->children[1], p1f, p2f, p1, p2);
        return;
    }

    int side;
    float frac, frac2;
    // The near side is searched up to frac and the far side from frac2, and the two overlap while
    // the shape straddles the plane. With t1 100, t2 -100 and offset 15, near runs to about 0.575
    // and far starts at about 0.425.
    if (t1 < t2) {
        float idist = 1.0f / (t1 - t2);
        side = 1;
        frac2 = (t1 + offset + SURFACE_CLIP_EPSILON) * idist;
        frac = (t1 - offset + SURFACE_CLIP_EPSILON) * idist;
    } else if (t1 > t2) {
        float idist = 1.0f / (t1 - t2);
        side = 0;
        frac2 = (t1 - offset - SURFACE_CLIP_EPSILON) * idist;
        frac = (t1 + offset + SURFACE_CLIP_EPSILON) * idist;
    } else {
        // Parallel to the plane there is no crossing to divide by, so both children get the full
        // stretch.
        side = 0;
        frac = 1;
        frac2 = 0;
    }

    vec3_t mid;
    if (frac < 0) frac = 0;
    if (frac > 1) frac = 1;
    float midf = p1f + (p2f - p1f) * frac;
    for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
    // The near side goes first, so that a hit there can end the far call at its opening fraction
    // check.
    CM_TraceThroughTree(tw, node->children[side], p1f, midf, p1, mid);

    if (frac2 < 0) frac2 = 0;
    if (frac2 > 1) frac2 = 1;
    midf = p1f + (p2f - p1f) * frac2;
    for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac2 * (p2[i] - p1[i]);
    CM_TraceThroughTree(tw, node->children[side ^ 1], midf, p2f, mid, p2);
}

// ---------------------------------------------------------------- trace core

static void CM_Trace(trace_result_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                     const vec3_t maxs, clip_handle_t model, const vec3_t origin, int brushmask, int capsule,
                     const capsule_desc_t *sphere) {
    clip_model_t *cmod = CM_ClipHandleToModel(model);
    // A new count for this query makes marks left by earlier ones stale without clearing them.
    cm.checkcount++;
    c_traces++;

    trace_work_t tw;
    memset(&tw, 0, sizeof(tw));
    tw.trace.fraction = 1;
    // A null size is a point, like a box with both corners at zero.
    if (!mins) mins = vec3_zero;
    if (!maxs) maxs = vec3_zero;
    VectorCopy(origin, tw.modelOrigin);
    if (!cm.numNodes) {
        *results = tw.trace;
        return;
    }
    tw.contents = brushmask;

    vec3_t offset;
    // The shape is made symmetric about its centre and the path shifted to match. With z from -24
    // to 32 the offset is 4, the size becomes -28 to 28 and the path rises by 4. The tree walk
    // relies on this when it uses size[1] as the reach both ways.
    for (int i = 0; i < 3; i++) {
        offset[i] = (mins[i] + maxs[i]) * 0.5f;
        tw.size[0][i] = mins[i] - offset[i];
        tw.size[1][i] = maxs[i] - offset[i];
        tw.start[i] = start[i] + offset[i];
        tw.end[i] = end[i] + offset[i];
    }

    // A caller working in a rotated frame supplies the capsule, because its axis is no longer
    // vertical there.
    if (sphere) {
        tw.sphere = *sphere;
    } else {
        tw.sphere.use = capsule;
        tw.sphere.radius = tw.size[1][0] > tw.size[1][2] ? tw.size[1][2] : tw.size[1][0];
        tw.sphere.halfheight = tw.size[1][2];
        VectorSet(tw.sphere.offset, 0, 0, tw.size[1][2] - tw.sphere.radius);
    }

    // Each bit of k chooses the low or high side on one axis, so k 5, binary 101, is high x, low y
    // and high z. The brush tests look corners up by signbits.
    for (int k = 0; k < 8; k++) {
        tw.offsets[k][0] = tw.size[(k >> 0) & 1][0];
        tw.offsets[k][1] = tw.size[(k >> 1) & 1][1];
        tw.offsets[k][2] = tw.size[(k >> 2) & 1][2];
    }

    if (tw.sphere.use) {
        CM_CapsuleSweptBounds(&tw);
    } else {
        for (int i = 0; i < 3; i++) {
            if (tw.start[i] < tw.end[i]) {
                tw.bounds[0][i] = tw.start[i] + tw.size[0][i];
                tw.bounds[1][i] = tw.end[i] + tw.size[1][i];
            } else {
                tw.bounds[0][i] = tw.end[i] + tw.size[0][i];
                tw.bounds[1][i] = tw.start[i] + tw.size[1][i];
            }
        }
    }

    // A zero-size box is a point; a point never starts inside a patch.
    tw.isPoint = tw.size[0][0] == 0 && tw.size[0][1] == 0 && tw.size[0][2] == 0;

    // Without movement the sweep would have no direction or length to divide by, so overlap is
    // tested instead.
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
        if (model == 0) {
            CM_PositionTest(&tw);
        } else if (model != CAPSULE_MODEL_HANDLE || cmod != &box_model) {
            CM_TestInLeaf(&tw, &cmod->leaf);
        } else if (tw.sphere.use) {
            CM_TestCapsuleInCapsule(&tw, cmod);
        } else {
            // A box against the temporary capsule has no routine of its own; the roles are swapped
            // and the ordinary leaf test does the work.
            const clip_leaf_t *leaf = CM_SwapBoxAndCapsule(&tw, cmod);
            CM_TestInLeaf(&tw, leaf);
        }
    } else {
        if (tw.isPoint) {
            VectorClear(tw.extents);
        } else {
            // After centring, size[1] is the half-size on each axis.
            VectorCopy(tw.size[1], tw.extents);
        }
        if (model == 0) {
            CM_TraceThroughTree(&tw, 0, 0, 1, tw.start, tw.end);
        } else if (model != CAPSULE_MODEL_HANDLE || cmod != &box_model) {
            CM_TraceThroughLeaf(&tw, &cmod->leaf);
        } else if (tw.sphere.use) {
            CM_TraceCapsuleThroughCapsule(&tw, cmod);
        } else {
            const clip_leaf_t *leaf = CM_SwapBoxAndCapsule(&tw, cmod);
            CM_TraceThroughLeaf(&tw, leaf);
        }
    }

    // A free move copies the end exactly instead of recomputing it with rounding.
    if (tw.trace.fraction == 1) {
        VectorCopy(end, tw.trace.endpos);
    } else {
        // The caller's own start and end are used, not the centred ones, so the result is again
        // the position of the caller's origin.
        for (int i = 0; i < 3; i++) tw.trace.endpos[i] = start[i] + tw.trace.fraction * (end[i] - start[i]);
    }
    *results = tw.trace;
}

// Traces against an unmoved, unrotated model; the null capsule makes CM_Trace derive an upright
// one from the box.
void CM_TraceBox(trace_result_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                 clip_handle_t model, int brushmask, int capsule) {
    CM_Trace(results, start, end, mins, maxs, model, vec3_zero, brushmask, capsule, nullptr);
}

// Carries the move into the model's frame, traces there, and brings the normal and end position
// back to the world. The fraction needs no conversion, as shifting and rotating keep proportions
// along the move.
void CM_TraceOrientedBox(trace_result_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                         const vec3_t maxs, clip_handle_t model, int brushmask, const vec3_t origin,
                         const vec3_t angles, int capsule) {
    if (!mins) mins = vec3_zero;
    if (!maxs) maxs = vec3_zero;
    vec3_t offset, size[2], start_l, end_l;
    for (int i = 0; i < 3; i++) {
        offset[i] = (mins[i] + maxs[i]) * 0.5f;
        size[0][i] = mins[i] - offset[i];
        size[1][i] = maxs[i] - offset[i];
        start_l[i] = start[i] + offset[i] - origin[i];
        end_l[i] = end[i] + offset[i] - origin[i];
    }
    // The temporary box ignores the angles and stays aligned with the world axes.
    int rotated = model != BOX_MODEL_HANDLE && (angles[0] || angles[1] || angles[2]);

    capsule_desc_t sphere;
    float halfwidth = size[1][0], halfheight = size[1][2];
    sphere.use = capsule;
    sphere.radius = halfwidth > halfheight ? halfheight : halfwidth;
    sphere.halfheight = halfheight;
    float t = halfheight - sphere.radius;

    vec3_t matrix[3];
    if (rotated) {
        AnglesToVectors(angles, matrix[0], matrix[1], matrix[2]);
        // AnglesToVectors gives the right vector, while the y axis of a model points left.
        VectorNegate(matrix[1], matrix[1]);
        vec3_t tmp;
        // All three rows need the original point, so it is copied before start_l is overwritten.
        VectorCopy(start_l, tmp);
        start_l[0] = DotProduct(tmp, matrix[0]);
        start_l[1] = DotProduct(tmp, matrix[1]);
        start_l[2] = DotProduct(tmp, matrix[2]);
        VectorCopy(end_l, tmp);
        end_l[0] = DotProduct(tmp, matrix[0]);
        end_l[1] = DotProduct(tmp, matrix[1]);
        end_l[2] = DotProduct(tmp, matrix[2]);
        // The world's up axis carried into the model frame by the same rows as the points.
        sphere.offset[0] = t * matrix[0][2];
        sphere.offset[1] = t * matrix[1][2];
        sphere.offset[2] = t * matrix[2][2];
    } else {
        VectorSet(sphere.offset, 0, 0, t);
    }

    trace_result_t trace;
    // The sizes are already centred, so CM_Trace does not shift the path a second time.
    CM_Trace(&trace, start_l, end_l, size[0], size[1], model, origin, brushmask, capsule, &sphere);

    // The rows are applied in transposed form to undo the rotation. With a yaw of 90 degrees the
    // first row is (0,1,0), so a model normal of (1,0,0) becomes (0,1,0) in the world.
    if (rotated && trace.fraction != 1.0f) {
        vec3_t n;
        VectorCopy(trace.plane.normal, n);
        for (int i = 0; i < 3; i++)
            trace.plane.normal[i] = n[0] * matrix[0][i] + n[1] * matrix[1][i] + n[2] * matrix[2][i];
    }
    // The end position from CM_Trace is in the model's frame, so it is rebuilt from the world
    // start and end.
    for (int i = 0; i < 3; i++) trace.endpos[i] = start[i] + trace.fraction * (end[i] - start[i]);
    *results = trace;
}
