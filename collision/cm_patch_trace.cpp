// Traces and position tests against patch facets, and the patch debug drawing.
#include <math.h>
#include <string.h>
#include "collision/cm_local.h"

extern int cm_debugBlockSet;
extern vec3_t cm_debugBlockPoints[4];

// Measured as a fraction of the trace, not as a distance: on a trace of 1000 units it amounts to
// 0.01 units.
#define POINT_SEAM_EPSILON 1e-5f

// Borrowed pointers to the patch and facet hit last, used for drawing. They must be cleared with
// CM_ClearPatchDebug before the patch memory goes away.
static const patch_collide_t *debugPatchCollide;
static const patch_facet_t *debugFacet;
static cvar_record_t *r_debugSurfaceUpdate;

void CM_ClearPatchDebug(void) {
    debugPatchCollide = nullptr;
    debugFacet = nullptr;
}

// Looks the variable up on first use and keeps the pointer. Setting it to 0 freezes the recorded
// hit, so one facet can be studied while traces go on.
static void CM_NoteDebugHit(const patch_collide_t *pc, const patch_facet_t *facet) {
    if (!r_debugSurfaceUpdate) r_debugSurfaceUpdate = Cvar_Get("r_debugSurfaceUpdate", "1", 0);
    if (r_debugSurfaceUpdate->integer) {
        debugPatchCollide = pc;
        debugFacet = facet;
    }
}

// A table plane as the moving shape sees it: pushed out by the capsule radius or the box
// corner, with the capsule's sphere chosen by the plane's facing.
static void CM_AdjustPlane(const trace_work_t *tw, const patch_plane_t *pp, int negate, int surface, float plane[4],
                           vec3_t startp, vec3_t endp) {
    Vector4Copy(pp->plane, plane);
    if (negate) {
        VectorNegate(plane, plane);
        plane[3] = -plane[3];
    }
    if (tw->sphere.use) {
        // Pushing the plane out by the radius lets the capsule's end sphere be traced as a point.
        // If the plane faces along the offset, the sphere at minus offset is the one that reaches
        // it first.
        plane[3] += tw->sphere.radius;
        float t = DotProduct(plane, tw->sphere.offset);
        if (t > 0) {
            VectorSubtract(tw->start, tw->sphere.offset, startp);
            if (endp) VectorSubtract(tw->end, tw->sphere.offset, endp);
        } else {
            VectorAdd(tw->start, tw->sphere.offset, startp);
            if (endp) VectorAdd(tw->end, tw->sphere.offset, endp);
        }
    } else {
        // The corner is chosen by the signs of the stored plane. For a negated border the product
        // changes sign, and fabsf keeps the push outward; this relies on a box centred on its
        // origin. The surface plane is not negated by its callers and uses the signed offset.
        float offset = DotProduct(tw->offsets[pp->signbits], plane);
        if (surface)
            plane[3] -= offset;
        else
            plane[3] += fabsf(offset);
        VectorCopy(tw->start, startp);
        if (endp) VectorCopy(tw->end, endp);
    }
}

// Clips the move against one plane of the facet's volume. It returns 0 when the move stays
// outside, which rules out the whole facet. Otherwise it raises enterFrac or lowers leaveFrac as
// needed, and hit tells whether this plane is now the latest one entered.
static int CM_CheckFacetPlane(const float *plane, const vec3_t start, const vec3_t end, float *enterFrac,
                              float *leaveFrac, int *hit) {
    *hit = 0;
    float d1 = DotProduct(start, plane) - plane[3];
    float d2 = DotProduct(end, plane) - plane[3];
    if (d1 > 0 && (d2 >= SURFACE_CLIP_EPSILON || d2 >= d1)) return 0;
    // Start and end are both behind the plane, so it limits nothing.
    if (d1 <= 0 && d2 <= 0) return 1;
    if (d1 > d2) {
        // Stops SURFACE_CLIP_EPSILON short of the plane: with d1 = 10 and d2 = -10 the result lies
        // just under 0.5.
        float f = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
        if (f < 0) f = 0;
        // On a tie the earlier plane stays, and since the surface is tested first it wins over
        // borders reached at the same moment.
        if (f > *enterFrac) {
            *enterFrac = f;
            *hit = 1;
        }
    } else {
        float f = (d1 + SURFACE_CLIP_EPSILON) / (d1 - d2);
        if (f > 1) f = 1;
        if (f < *leaveFrac) *leaveFrac = f;
    }
    return 1;
}

// Computes once where the ray crosses each plane of the patch, then checks facets against that
// table, since many facets share planes. The tables are static, so two traces cannot run here at
// once.
static void CM_TracePointThroughPatchCollide(trace_work_t *tw, const patch_collide_t *pc) {
    static int frontFacing[MAX_PATCH_PLANES];
    static float intersection[MAX_PATCH_PLANES];

    if (!cm_playerCurveClip || !cm_playerCurveClip->integer || !tw->isPoint) return;

    for (int i = 0; i < pc->numPlanes; i++) {
        const patch_plane_t *pp = &pc->planes[i];
        float offset = DotProduct(tw->offsets[pp->signbits], pp->plane);
        float d1 = DotProduct(tw->start, pp->plane) - pp->plane[3] + offset;
        float d2 = DotProduct(tw->end, pp->plane) - pp->plane[3] + offset;
        frontFacing[i] = d1 > 0;
        if (d1 == d2) {
            // A value beyond any trace fraction stands for no crossing ahead, used for parallel
            // rays and for planes behind the start.
            intersection[i] = 99999;
        } else {
            intersection[i] = d1 / (d1 - d2);
            if (intersection[i] <= 0) intersection[i] = 99999;
        }
    }

    for (int i = 0; i < pc->numFacets; i++) {
        const patch_facet_t *facet = &pc->facets[i];
        // A start on or behind the surface plane does not hit, so facets stop points from their
        // front side.
        if (!frontFacing[facet->surfacePlane]) continue;
        float intersect = intersection[facet->surfacePlane];
        if (intersect < 0 || intersect > tw->trace.fraction) continue;
        // A ray through the seam of two facets crosses the shared border exactly where it
        // crosses the surface; rounding must not let it slip between both facets.
        int j;
        for (j = 0; j < facet->numBorders; j++) {
            int k = facet->borderPlanes[j];
            // True when the ray starts on the outer side of the border. It must then cross the
            // border before the surface: with the surface at 0.5, a crossing at 0.7 is a miss and
            // one at 0.3 is fine. In the other case it starts inside and must not leave before
            // reaching the surface.
            if (frontFacing[k] ^ facet->borderInward[j]) {
                if (intersection[k] > intersect + POINT_SEAM_EPSILON) break;
            } else {
                if (intersection[k] < intersect - POINT_SEAM_EPSILON) break;
            }
        }
        if (j != facet->numBorders) continue;

        CM_NoteDebugHit(pc, facet);
        const patch_plane_t *pp = &pc->planes[facet->surfacePlane];
        float offset = DotProduct(tw->offsets[pp->signbits], pp->plane);
        float d1 = DotProduct(tw->start, pp->plane) - pp->plane[3] + offset;
        float d2 = DotProduct(tw->end, pp->plane) - pp->plane[3] + offset;
        // The crossing is computed again with the clip epsilon taken off, so the point stops just
        // in front of the surface.
        float f = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
        tw->trace.fraction = f < 0 ? 0 : f;
        VectorCopy(pp->plane, tw->trace.plane.normal);
        tw->trace.plane.dist = pp->plane[3];
    }
}

// Treats each facet as a convex volume bounded by its pushed-out planes. The move hits if it
// enters the last plane before it leaves the first; the plane entered last supplies the normal.
void CM_TraceThroughPatchCollide(trace_work_t *tw, const patch_collide_t *pc) {
    if (tw->isPoint) {
        CM_TracePointThroughPatchCollide(tw, pc);
        return;
    }
    for (int i = 0; i < pc->numFacets; i++) {
        const patch_facet_t *facet = &pc->facets[i];
        // enterFrac remains -1 if no plane is entered, as when the move starts inside, and the
        // test for enterFrac >= 0 then reports no hit.
        float enterFrac = -1, leaveFrac = 1, plane[4], bestplane[4] = {0, 0, 0, 0};
        vec3_t startp, endp;
        int hit, hitnum = -1;

        CM_AdjustPlane(tw, &pc->planes[facet->surfacePlane], 0, 1, plane, startp, endp);
        if (!CM_CheckFacetPlane(plane, startp, endp, &enterFrac, &leaveFrac, &hit)) continue;
        if (hit) Vector4Copy(plane, bestplane);

        int j;
        for (j = 0; j < facet->numBorders; j++) {
            CM_AdjustPlane(tw, &pc->planes[facet->borderPlanes[j]], facet->borderInward[j], 0, plane, startp, endp);
            // Being outside one border is enough to miss the facet, and the early break is what
            // the check on j detects.
            if (!CM_CheckFacetPlane(plane, startp, endp, &enterFrac, &leaveFrac, &hit)) break;
            if (hit) {
                hitnum = j;
                Vector4Copy(plane, bestplane);
            }
        }
        if (j < facet->numBorders) continue;
        // Entering through the facet's own surface border is not a hit; a facet whose
        // border list was full has no such border, and its last border is a real bevel.
        if (facet->hasSurfaceBorder && hitnum == facet->numBorders - 1) continue;

        if (enterFrac < leaveFrac && enterFrac >= 0 && enterFrac < tw->trace.fraction) {
            CM_NoteDebugHit(pc, facet);
            tw->trace.fraction = enterFrac;
            VectorCopy(bestplane, tw->trace.plane.normal);
            tw->trace.plane.dist = bestplane[3];
        }
    }
}

// Reports whether the shape at its start position overlaps a facet; one is enough. Touching a
// plane exactly counts as overlap, since the comparisons reject just positive distances. Points
// get 0 at once.
int CM_PositionTestInPatchCollide(trace_work_t *tw, const patch_collide_t *pc) {
    if (tw->isPoint) return 0;
    for (int i = 0; i < pc->numFacets; i++) {
        const patch_facet_t *facet = &pc->facets[i];
        float plane[4];
        vec3_t startp;
        CM_AdjustPlane(tw, &pc->planes[facet->surfacePlane], 0, 1, plane, startp, nullptr);
        if (DotProduct(startp, plane) - plane[3] > 0) continue;
        int j;
        for (j = 0; j < facet->numBorders; j++) {
            CM_AdjustPlane(tw, &pc->planes[facet->borderPlanes[j]], facet->borderInward[j], 0, plane, startp, nullptr);
            if (DotProduct(startp, plane) - plane[3] > 0) break;
        }
        if (j < facet->numBorders) continue;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- debug drawing

static float CM_DebugExtent(const float *n) { return 15 * fabsf(n[0]) + 15 * fabsf(n[1]) + 28 * fabsf(n[2]); }

// Draws the facets of the last patch hit, with each plane pushed out roughly as a moving box would
// meet it. Each face starts as a large winding on its plane and is cut by the facet's other
// planes.
void CM_DrawPatchDebugSurface(cm_draw_polygon_t drawPoly) {
    cvar_record_t *r_debugSurface = Cvar_Get("r_debugSurface", "0", 0);
    if (r_debugSurface->integer != 1) {
        com_layers.server.SV_BotDebugPolygonsVisit(drawPoly);
        return;
    }
    if (!debugPatchCollide) return;
    cvar_record_t *cv = Cvar_Get("cm_debugSize", "2", 0);
    const patch_collide_t *pc = debugPatchCollide;

    for (int i = 0; i < pc->numFacets; i++) {
        const patch_facet_t *facet = &pc->facets[i];
        // The extra last round handles the surface plane, which is stored apart from the borders.
        for (int k = 0; k < facet->numBorders + 1; k++) {
            int planenum, inward;
            if (k < facet->numBorders) {
                planenum = facet->borderPlanes[k];
                inward = facet->borderInward[k];
            } else {
                planenum = facet->surfacePlane;
                inward = 0;
            }
            float plane[4];
            Vector4Copy(pc->planes[planenum].plane, plane);
            if (inward) {
                VectorNegate(plane, plane);
                plane[3] = -plane[3];
            }
            // For a plane facing straight up the extent is 28, so with the default cm_debugSize of
            // 2 it moves out by 30.
            plane[3] += cv->value + CM_DebugExtent(plane);
            clip_winding_t *w = BaseWindingForPlane(plane, plane[3]);

            for (int j = 0; j < facet->numBorders + 1 && w; j++) {
                int curplanenum, curinward;
                if (j < facet->numBorders) {
                    curplanenum = facet->borderPlanes[j];
                    curinward = facet->borderInward[j];
                } else {
                    curplanenum = facet->surfacePlane;
                    curinward = 0;
                }
                // A face is not cut by its own plane. Comparing indices also skips the border that
                // repeats the surface.
                if (curplanenum == planenum) continue;
                Vector4Copy(pc->planes[curplanenum].plane, plane);
                if (!curinward) {
                    VectorNegate(plane, plane);
                    plane[3] = -plane[3];
                }
                // Inward-facing now: moving the plane out lowers its distance.
                plane[3] -= cv->value + CM_DebugExtent(plane);
                ChopWindingInPlace(&w, plane, plane[3], 0.1f);
            }
            if (w) {
                // The facet hit last gets a value of its own, 4, to stand out from the others.
                drawPoly(facet == debugFacet ? 4 : 1, w->numpoints, &w->p[0][0]);
                FreeWinding(w);
            } else {
                Com_ConsolePrint("winding chopped away by border planes\n");
            }
        }
    }

    float block[3][3];
    VectorCopy(cm_debugBlockPoints[0], block[0]);
    VectorCopy(cm_debugBlockPoints[1], block[1]);
    VectorCopy(cm_debugBlockPoints[2], block[2]);
    // The recorded square is passed on as two triangles that share the diagonal from corner 0 to
    // corner 2, because its four corners need not lie in one plane.
    drawPoly(2, 3, &block[0][0]);
    VectorCopy(cm_debugBlockPoints[2], block[0]);
    VectorCopy(cm_debugBlockPoints[3], block[1]);
    VectorCopy(cm_debugBlockPoints[0], block[2]);
    drawPoly(2, 3, &block[0][0]);
}
