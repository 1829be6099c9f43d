// Curved patch surfaces turned into convex facets for collision.
#include <math.h>
#include <string.h>
#include "collision/cm_local.h"

// Debug block: the square where a border first met corners on both of its sides.
int cm_debugBlockSet;
// The grid of the last patch built: too large for the stack of every caller.
patch_grid_t cm_workGrid;
// The corners run around the square in the order (i,j), (i+1,j), (i+1,j+1), (i,j+1), so the debug
// drawing can split it into the triangles 0-1-2 and 2-3-0.
vec3_t cm_debugBlockPoints[4];

namespace {

// Scratch tables for the patch being built, reset and finally copied out by
// CM_PatchCollideFromGrid. Facets and gridPlanes refer to planes by index, with -1 for no plane,
// so entries must keep their place during a build. The tables are shared, which allows one build
// at a time.
int numPlanes;
patch_plane_t planes[MAX_PATCH_PLANES];
int numFacets;
patch_facet_t facets[MAX_FACETS];

// The first two compare whole plane equations and are strict. PLANE_TRI_EPSILON is a looser
// distance from points to a plane, so a slightly bent surface can still share one plane.
#define NORMAL_EPSILON 0.0001f
#define DIST_EPSILON 0.02f
#define PLANE_TRI_EPSILON 0.1f
#define WRAP_POINT_EPSILON 0.1f
#define POINT_EPSILON 0.1f
#define SUBDIVIDE_DISTANCE 16.0f

enum { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2 };

// Takes the three control points of a quadratic curve and measures how far the curve's middle lies
// from the middle of the chord a-c. With a = 0, b = 32 and c = 0 on one axis, cmid is 16 and lmid
// is 0, so the distance of 16 just asks for a split. The first half is then 0, 16, 16, whose
// distance is 4, so it counts as flat.
int NeedsSubdivision(const vec3_t a, const vec3_t b, const vec3_t c) {
    vec3_t cmid, lmid, delta;
    for (int i = 0; i < 3; i++) {
        cmid[i] = 0.5f * (0.5f * (a[i] + b[i]) + 0.5f * (b[i] + c[i]));
        lmid[i] = 0.5f * (a[i] + c[i]);
    }
    VectorSubtract(cmid, lmid, delta);
    return VectorMagnitude(delta) >= SUBDIVIDE_DISTANCE;
}

// Tests each axis on its own, so two points can be slightly more than POINT_EPSILON apart along a
// diagonal and still count as equal.
int ComparePoints(const float *a, const float *b) {
    for (int i = 0; i < 3; i++)
        if (a[i] - b[i] > POINT_EPSILON || a[i] - b[i] < -POINT_EPSILON) return 0;
    return 1;
}

// Sets wrapWidth when the first and last columns coincide in every row, as on a closed cylinder.
// The inner loop stops early at a mismatch, which leaves j below 3 and so i below the height.
void SetGridWrapWidth(patch_grid_t *grid) {
    int i;
    for (i = 0; i < grid->height; i++) {
        int j;
        for (j = 0; j < 3; j++) {
            float d = grid->points[0][i][j] - grid->points[grid->width - 1][i][j];
            if (d < -WRAP_POINT_EPSILON || d > WRAP_POINT_EPSILON) break;
        }
        if (j != 3) break;
    }
    grid->wrapWidth = i == grid->height;
}

// Turns each curve across the width into straight pieces. Columns i, i+1 and i+2 are start,
// control and end of one curve. All rows must split together to keep the grid rectangular, so one
// row that bends too much splits the whole column. For a row 0, 32, 0 the split gives 0, 16, 16,
// 16, 0; both new controls are then flat enough to drop, leaving 0, 16, 0.
void SubdivideGridColumns(patch_grid_t *grid) {
    for (int i = 0; i < grid->width - 2;) {
        int j;
        for (j = 0; j < grid->height; j++)
            if (NeedsSubdivision(grid->points[i][j], grid->points[i + 1][j], grid->points[i + 2][j])) break;
        // Each split adds two columns; the work grid holds no more than MAX_GRID_SIZE, so a
        // column that would not fit stays as it is.
        if (j == grid->height || grid->width + 2 > MAX_GRID_SIZE) {
            // Keep the curve's end points only: drop the control column.
            for (j = 0; j < grid->height; j++)
                for (int k = i + 2; k < grid->width; k++) VectorCopy(grid->points[k][j], grid->points[k - 1][j]);
            // With the control column gone, the curve's end sits at i+1 and is also the start of
            // the next curve, so one step forward is enough.
            grid->width--;
            i++;
            continue;
        }
        for (j = 0; j < grid->height; j++) {
            vec3_t prev, mid, next;
            VectorCopy(grid->points[i][j], prev);
            VectorCopy(grid->points[i + 1][j], mid);
            VectorCopy(grid->points[i + 2][j], next);
            // Opens a gap of two columns by moving the end column and all after it from k to k+2.
            // It has to run from the last column down, or it would overwrite columns not yet
            // moved.
            for (int k = grid->width - 1; k > i + 1; k--) VectorCopy(grid->points[k][j], grid->points[k + 2][j]);
            // Halves the curve at its middle. The statement order matters: mid must still be the
            // old control point when prev and next are computed, and is then replaced by the point
            // on the curve between them.
            for (int k = 0; k < 3; k++) {
                prev[k] = 0.5f * (prev[k] + mid[k]);
                next[k] = 0.5f * (mid[k] + next[k]);
                mid[k] = 0.5f * (prev[k] + next[k]);
            }
            VectorCopy(prev, grid->points[i + 1][j]);
            VectorCopy(mid, grid->points[i + 2][j]);
            VectorCopy(next, grid->points[i + 3][j]);
        }
        // i stays where it is, because the new first half has its control point at i+1 and may
        // need another split or its removal.
        grid->width += 2;
    }
}

// Merges neighbouring columns that coincide in every row, keeping the left one. They would
// otherwise give squares without area and triangles without a plane. If all columns merge, the
// width falls to 1 and the facet loops have nothing to do.
void RemoveDegenerateColumns(patch_grid_t *grid) {
    for (int i = 0; i < grid->width - 1; i++) {
        int j;
        for (j = 0; j < grid->height; j++)
            if (!ComparePoints(grid->points[i][j], grid->points[i + 1][j])) break;
        if (j != grid->height) continue;
        for (j = 0; j < grid->height; j++)
            for (int k = i + 2; k < grid->width; k++) VectorCopy(grid->points[k][j], grid->points[k - 1][j]);
        grid->width--;
        // Looks at the same column again, since a new neighbour has moved up beside it and may
        // coincide too.
        i--;
    }
}

// Swaps rows and columns so that the column routines can also work on the other direction. The
// swap covers a square as wide as the longer side, because a grid of 3 by 9 needs cells on both
// sides of the diagonal. Leftover cells move as well but fall outside the new width and height.
// The wrap flags change places with the sizes they describe.
void TransposeGrid(patch_grid_t *grid) {
    int l = grid->width > grid->height ? grid->width : grid->height;
    for (int i = 0; i < l; i++)
        for (int j = i + 1; j < l; j++) {
            vec3_t temp;
            VectorCopy(grid->points[i][j], temp);
            VectorCopy(grid->points[j][i], grid->points[i][j]);
            VectorCopy(temp, grid->points[j][i]);
        }
    int t = grid->width;
    grid->width = grid->height;
    grid->height = t;
    t = grid->wrapWidth;
    grid->wrapWidth = grid->wrapHeight;
    grid->wrapHeight = t;
}

// Packs the signs into bits 0 to 2 for x, y and z: (-0.6, 0, -0.8) gives 1 + 4 = 5. The traces use
// the result as an index into the box offsets.
int SignbitsForNormal(const vec3_t normal) {
    int bits = 0;
    for (int j = 0; j < 3; j++)
        if (normal[j] < 0) bits |= 1 << j;
    return bits;
}

// Also accepts the same plane facing the other way, reported through flipped: a stored (1, 0, 0,
// 64) matches a wanted (-1, 0, 0, -64) with flipped set to 1. Without a match, flipped is left
// untouched.
int PlaneEqual(const patch_plane_t *p, const float plane[4], int *flipped) {
    if (fabsf(p->plane[0] - plane[0]) < NORMAL_EPSILON && fabsf(p->plane[1] - plane[1]) < NORMAL_EPSILON &&
        fabsf(p->plane[2] - plane[2]) < NORMAL_EPSILON && fabsf(p->plane[3] - plane[3]) < DIST_EPSILON) {
        *flipped = 0;
        return 1;
    }
    float inv[4] = {-plane[0], -plane[1], -plane[2], -plane[3]};
    if (fabsf(p->plane[0] - inv[0]) < NORMAL_EPSILON && fabsf(p->plane[1] - inv[1]) < NORMAL_EPSILON &&
        fabsf(p->plane[2] - inv[2]) < NORMAL_EPSILON && fabsf(p->plane[3] - inv[3]) < DIST_EPSILON) {
        *flipped = 1;
        return 1;
    }
    return 0;
}

// Stores the plane without looking for duplicates, which is the work of the two find functions.
// The signbits belong to the plane as stored, not to a flipped use of it.
int AppendPlane(const float plane[4]) {
    if (numPlanes == MAX_PATCH_PLANES) Com_RaiseError(ERROR_DROP, "MAX_PATCH_PLANES");
    Vector4Copy(plane, planes[numPlanes].plane);
    planes[numPlanes].signbits = SignbitsForNormal(plane);
    return numPlanes++;
}

// Strict lookup for planes that are already computed, such as bevels. One table entry serves both
// facings, so the caller must keep flipped along with the index to know which side is meant.
int FindPlane2(const float plane[4], int *flipped) {
    for (int i = 0; i < numPlanes; i++)
        if (PlaneEqual(&planes[i], plane, flipped)) return i;
    *flipped = 0;
    // PlaneEqual did not write flipped on this path, and a plane that is stored as given is not
    // flipped.
    return AppendPlane(plane);
}

// Loose lookup by three points: it returns the first stored plane that faces the same way and
// passes within PLANE_TRI_EPSILON of all three. This is how the two triangles of a nearly flat
// square get the same index and can become one facet. A triangle that yields no plane gives -1,
// which callers must handle.
int FindPlane(const float *p1, const float *p2, const float *p3) {
    float plane[4];
    if (!PlaneFromTriangle(plane, p1, p2, p3)) return -1;
    for (int i = 0; i < numPlanes; i++) {
        if (DotProduct(plane, planes[i].plane) < 0) continue;
        float d = DotProduct(p1, planes[i].plane) - planes[i].plane[3];
        if (d < -PLANE_TRI_EPSILON || d > PLANE_TRI_EPSILON) continue;
        d = DotProduct(p2, planes[i].plane) - planes[i].plane[3];
        if (d < -PLANE_TRI_EPSILON || d > PLANE_TRI_EPSILON) continue;
        d = DotProduct(p3, planes[i].plane) - planes[i].plane[3];
        if (d < -PLANE_TRI_EPSILON || d > PLANE_TRI_EPSILON) continue;
        return i;
    }
    return AppendPlane(plane);
}

// A missing plane counts as touched by every point. CM_SetBorderInward then sees no corner on
// either side and leaves that border at -1.
int PointOnPlaneSide(const float *p, int planeNum) {
    if (planeNum == -1) return SIDE_ON;
    const float *plane = planes[planeNum].plane;
    float d = DotProduct(p, plane) - plane[3];
    if (d > PLANE_TRI_EPSILON) return SIDE_FRONT;
    if (d < -PLANE_TRI_EPSILON) return SIDE_BACK;
    return SIDE_ON;
}

// Plane index for each grid square and triangle, or -1 for a triangle without a plane.
// Neighbouring squares read each other's entries, so the table must be filled for the whole grid
// before any facet is built.
int gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2];

// Falls back on the square's other triangle when the wanted one has no plane, so -1 comes back
// just when both have none.
int CM_GridPlane(int i, int j, int tri) {
    int p = gridPlanes[i][j][tri];
    if (p != -1) return p;
    p = gridPlanes[i][j][!tri];
    if (p != -1) return p;
    Com_ConsolePrint("WARNING: CM_GridPlane unresolvable\n");
    return -1;
}

// Builds a plane that stands upright on one edge of the square, through the edge's two points and
// a third point 4 units along the surface normal. That height keeps the surface plane itself from
// matching in FindPlane. Cases 0 to 3 follow the order top, right, bottom, left; 4 and 5 are the
// diagonal as seen from triangle 0 and triangle 1. A missing surface plane or a collapsed edge
// gives -1.
int CM_EdgePlaneNum(const patch_grid_t *grid, int i, int j, int k) {
    const float *p1, *p2;
    vec3_t up;
    int p;
    switch (k) {
    case 0:
        p1 = grid->points[i][j];
        p2 = grid->points[i + 1][j];
        p = CM_GridPlane(i, j, 0);
        if (p == -1) return -1;
        VectorMA(p1, 4, planes[p].plane, up);
        return FindPlane(p1, p2, up);
    case 2:
        p1 = grid->points[i][j + 1];
        p2 = grid->points[i + 1][j + 1];
        p = CM_GridPlane(i, j, 1);
        if (p == -1) return -1;
        VectorMA(p1, 4, planes[p].plane, up);
        // The swapped points turn the plane around, which also affects the stored planes FindPlane
        // may reuse. The side on which the facet lies is settled later, by CM_SetBorderInward.
        return FindPlane(p2, p1, up);
    case 3:
        p1 = grid->points[i][j];
        p2 = grid->points[i][j + 1];
        p = CM_GridPlane(i, j, 1);
        if (p == -1) return -1;
        VectorMA(p1, 4, planes[p].plane, up);
        return FindPlane(p2, p1, up);
    case 1:
        p1 = grid->points[i + 1][j];
        p2 = grid->points[i + 1][j + 1];
        p = CM_GridPlane(i, j, 0);
        if (p == -1) return -1;
        VectorMA(p1, 4, planes[p].plane, up);
        return FindPlane(p1, p2, up);
    case 4:
        p1 = grid->points[i + 1][j + 1];
        p2 = grid->points[i][j];
        p = CM_GridPlane(i, j, 0);
        if (p == -1) return -1;
        VectorMA(p1, 4, planes[p].plane, up);
        return FindPlane(p1, p2, up);
    case 5:
        p1 = grid->points[i][j];
        p2 = grid->points[i + 1][j + 1];
        p = CM_GridPlane(i, j, 1);
        if (p == -1) return -1;
        VectorMA(p1, 4, planes[p].plane, up);
        return FindPlane(p1, p2, up);
    }
    Com_RaiseError(ERROR_DROP, "CM_EdgePlaneNum: bad k");
}

// Finds out for each border on which side the facet lies, by testing the facet's corners. The
// argument which selects the corners: -1 for the whole square, 0 or 1 for one triangle.
void CM_SetBorderInward(patch_facet_t *facet, const patch_grid_t *grid, int i, int j, int which) {
    const float *points[4];
    int numPoints;
    switch (which) {
    case -1:
        points[0] = grid->points[i][j];
        points[1] = grid->points[i + 1][j];
        points[2] = grid->points[i + 1][j + 1];
        points[3] = grid->points[i][j + 1];
        numPoints = 4;
        break;
    case 0:
        points[0] = grid->points[i][j];
        points[1] = grid->points[i + 1][j];
        points[2] = grid->points[i + 1][j + 1];
        numPoints = 3;
        break;
    case 1:
        points[0] = grid->points[i + 1][j + 1];
        points[1] = grid->points[i][j + 1];
        points[2] = grid->points[i][j];
        numPoints = 3;
        break;
    default: Com_RaiseError(ERROR_FATAL, "CM_SetBorderInward: bad parameter");
    }
    for (int k = 0; k < facet->numBorders; k++) {
        int front = 0, back = 0;
        for (int l = 0; l < numPoints; l++) {
            int side = PointOnPlaneSide(points[l], facet->borderPlanes[k]);
            if (side == SIDE_FRONT) front++;
            if (side == SIDE_BACK) back++;
        }
        // Corners on the plane do not vote, so an edge shared with the border is no obstacle.
        // Inward 1 means the facet lies in front of the plane, 0 behind it. If all corners lie on
        // the plane it cannot bound the facet, and the index becomes -1 so that ValidateFacet
        // rejects it.
        if (front && !back)
            facet->borderInward[k] = 1;
        else if (back && !front)
            facet->borderInward[k] = 0;
        else if (!front && !back)
            facet->borderPlanes[k] = -1;
        else {
            Com_DeveloperPrint("WARNING: CM_SetBorderInward: mixed plane sides\n");
            // With corners on both sides the facet is taken to lie behind the border, and the
            // first such square is kept for the debug drawing.
            facet->borderInward[k] = 0;
            if (!cm_debugBlockSet) {
                cm_debugBlockSet = 1;
                VectorCopy(grid->points[i][j], cm_debugBlockPoints[0]);
                VectorCopy(grid->points[i + 1][j], cm_debugBlockPoints[1]);
                VectorCopy(grid->points[i + 1][j + 1], cm_debugBlockPoints[2]);
                VectorCopy(grid->points[i][j + 1], cm_debugBlockPoints[3]);
            }
        }
    }
}

// Winding of a facet: its surface plane cut by every border (optionally skipping borders
// that repeat the surface plane); null when nothing is left.
clip_winding_t *FacetWinding(const patch_facet_t *facet, int skipSurfaceBorders) {
    // This and the border lookups need real indices, so a facet must have passed the -1 checks in
    // ValidateFacet before other code calls this.
    const float *plane = planes[facet->surfacePlane].plane;
    clip_winding_t *w = BaseWindingForPlane(plane, plane[3]);
    for (int j = 0; j < facet->numBorders && w; j++) {
        if (skipSurfaceBorders && facet->borderPlanes[j] == facet->surfacePlane) continue;
        float p[4];
        Vector4Copy(planes[facet->borderPlanes[j]].plane, p);
        // Chopping keeps the part in front of the plane. A border with the facet behind it is
        // therefore turned around first, normal and distance together.
        if (!facet->borderInward[j]) {
            VectorNegate(p, p);
            p[3] = -p[3];
        }
        ChopWindingInPlace(&w, p, p[3], 0.1f);
    }
    return w;
}

// Must run after CM_SetBorderInward, which can still set borders to -1, and before
// CM_AddFacetBevels, which indexes the plane table without checking.
int ValidateFacet(const patch_facet_t *facet) {
    if (facet->surfacePlane == -1) return 0;
    for (int j = 0; j < facet->numBorders; j++)
        if (facet->borderPlanes[j] == -1) return 0;
    clip_winding_t *w = FacetWinding(facet, 0);
    if (!w) return 0;
    vec3_t bounds[2];
    WindingBounds(w, bounds[0], bounds[1]);
    FreeWinding(w);
    // Borders that do not close around the facet can leave a huge winding. Facets wider than 65535
    // on an axis, or lying wholly beyond that range, are refused.
    for (int j = 0; j < 3; j++) {
        if (bounds[1][j] - bounds[0][j] > 65535) return 0;
        if (bounds[0][j] >= 65535) return 0;
        if (bounds[1][j] <= -65535) return 0;
    }
    return 1;
}

// Adds a border unless the facet is full; returns 0 when it could not.
int AddBorder(patch_facet_t *facet, const float plane[4]) {
    if (facet->numBorders >= MAX_FACET_BORDERS) {
        Com_ConsolePrint("ERROR: too many bevels\n");
        return 0;
    }
    int flipped;
    facet->borderPlanes[facet->numBorders] = FindPlane2(plane, &flipped);
    // Bevels are passed in facing away from the facet, so the facet lies behind them and inward is
    // 0. If the table holds the plane the other way round, the facet is in front of the stored
    // plane, which is what flipped says.
    facet->borderInward[facet->numBorders] = flipped;
    facet->numBorders++;
    return 1;
}

// Counts a plane as present in either facing, so a flat horizontal facet gets no second horizontal
// plane from the axial bevels.
int MatchesFacetPlane(const patch_facet_t *facet, const float plane[4]) {
    int flipped;
    if (PlaneEqual(&planes[facet->surfacePlane], plane, &flipped)) return 1;
    for (int k = 0; k < facet->numBorders; k++)
        if (PlaneEqual(&planes[facet->borderPlanes[k]], plane, &flipped)) return 1;
    return 0;
}

// Adds planes that touch the facet without cutting it. Traces push each plane out by the size of
// the moving shape, and where two planes meet at a sharp angle the pushed planes meet far outside
// the real edge. The bevels cut off that excess, which would otherwise stop movement in empty
// space.
void CM_AddFacetBevels(patch_facet_t *facet) {
    clip_winding_t *w = FacetWinding(facet, 1);
    if (!w) return;
    vec3_t mins, maxs;
    WindingBounds(w, mins, maxs);

    // Axial bevels.
    for (int axis = 0; axis < 3; axis++) {
        for (int dir = -1; dir <= 1; dir += 2) {
            float plane[4] = {0, 0, 0, 0};
            plane[axis] = (float)dir;
            // Distances are measured along the normal, hence the minus sign. A facet from x = -8
            // to x = 24 gets (1, 0, 0, 24) and (-1, 0, 0, 8).
            plane[3] = dir == 1 ? maxs[axis] : -mins[axis];
            if (MatchesFacetPlane(facet, plane)) continue;
            AddBorder(facet, plane);
        }
    }

    // Edge bevels.
    for (int j = 0; j < w->numpoints; j++) {
        int k = (j + 1) % w->numpoints;
        vec3_t vec;
        VectorSubtract(w->p[j], w->p[k], vec);
        // VectorNormalize returns the former length, so edges shorter than half a unit are
        // skipped; their direction would be unreliable.
        if (VectorNormalize(vec) < 0.5f) continue;
        for (k = 0; k < 3; k++) {
            // Makes an almost axial direction exactly axial, because the test below compares with
            // exactly 1 and -1.
            if (vec[k] == -1 || vec[k] == 1 || (vec[k] > -1 - NORMAL_EPSILON && vec[k] < -1 + NORMAL_EPSILON) ||
                (vec[k] > 1 - NORMAL_EPSILON && vec[k] < 1 + NORMAL_EPSILON)) {
                float s = vec[k] < 0 ? -1.0f : 1.0f;
                VectorClear(vec);
                vec[k] = s;
                break;
            }
        }
        int axial = 0;
        for (k = 0; k < 3; k++)
            if (vec[k] == -1 || vec[k] == 1) axial = 1;
        // An axial edge crossed with an axis gives axial planes again, and the first pass has
        // covered those.
        if (axial) continue;
        for (int axis = 0; axis < 3; axis++) {
            for (int dir = -1; dir <= 1; dir += 2) {
                vec3_t vec2 = {0, 0, 0};
                vec2[axis] = (float)dir;
                float plane[4];
                CrossProduct(vec, vec2, plane);
                // The length before normalizing is the sine of the angle between edge and axis, so
                // axes within 30 degrees of the edge are passed over.
                if (VectorNormalize(plane) < 0.5f) continue;
                plane[3] = DotProduct(w->p[j], plane);
                int l;
                for (l = 0; l < w->numpoints; l++) {
                    // The plane contains the edge and is a proper bevel just when no point of the
                    // winding lies more than 0.1 in front of it.
                    float d = DotProduct(w->p[l], plane) - plane[3];
                    if (d > 0.1f) break;
                }
                if (l < w->numpoints) continue;
                if (MatchesFacetPlane(facet, plane)) continue;
                if (facet->numBorders >= MAX_FACET_BORDERS) {
                    Com_ConsolePrint("ERROR: too many bevels\n");
                    continue;
                }
                int flipped;
                int planeNum = FindPlane2(plane, &flipped);
                for (int m = 0; m < facet->numBorders; m++)
                    if (facet->borderPlanes[m] == planeNum) Com_ConsolePrint("WARNING: bevel plane already used\n");
                // Fills the next slot without counting it yet. If the test below fails, numBorders
                // is unchanged and the slot is free for the next candidate.
                facet->borderPlanes[facet->numBorders] = planeNum;
                facet->borderInward[facet->numBorders] = flipped;

                // Tries the bevel on a copy, since chopping changes or frees its winding and w is
                // needed for the remaining edges.
                clip_winding_t *w2 = CopyWinding(w);
                float newplane[4];
                Vector4Copy(planes[planeNum].plane, newplane);
                if (!flipped) {
                    VectorNegate(newplane, newplane);
                    newplane[3] = -newplane[3];
                }
                ChopWindingInPlace(&w2, newplane, newplane[3], 0.1f);
                if (!w2) {
                    Com_DeveloperPrint("WARNING: CM_AddFacetBevels... invalid bevel\n");
                    continue;
                }
                FreeWinding(w2);
                facet->numBorders++;
            }
        }
    }
    FreeWinding(w);

    // The surface plane closes the border list; traces skip a hit on it.
    if (facet->numBorders < MAX_FACET_BORDERS) {
        facet->borderPlanes[facet->numBorders] = facet->surfacePlane;
        // Turned inward, the surface plane becomes the back of the facet, which gives the volume a
        // limit behind the surface. It has to be the last border, because the trace recognizes it
        // by its position.
        facet->borderInward[facet->numBorders] = 1;
        facet->numBorders++;
        facet->hasSurfaceBorder = 1;
    }
}

enum { EN_TOP, EN_RIGHT, EN_BOTTOM, EN_LEFT };

// Works in two passes: first a plane for every triangle, then the facets, whose borders come from
// the planes of their neighbours. The results are copied into pf at their exact sizes.
void CM_PatchCollideFromGrid(const patch_grid_t *grid, patch_collide_t *pf) {
    numPlanes = 0;
    numFacets = 0;

    for (int i = 0; i < grid->width - 1; i++)
        for (int j = 0; j < grid->height - 1; j++) {
            const float *p1 = grid->points[i][j];
            const float *p2 = grid->points[i + 1][j];
            const float *p3 = grid->points[i + 1][j + 1];
            // Triangle 0 holds the corner (i+1,j) and triangle 1 the corner (i,j+1); both share
            // the diagonal from (i,j) to (i+1,j+1).
            gridPlanes[i][j][0] = FindPlane(p1, p2, p3);
            p1 = grid->points[i + 1][j + 1];
            p2 = grid->points[i][j + 1];
            p3 = grid->points[i][j];
            gridPlanes[i][j][1] = FindPlane(p1, p2, p3);
        }

    for (int i = 0; i < grid->width - 1; i++) {
        for (int j = 0; j < grid->height - 1; j++) {
            int borders[4];
            int noAdjust[4];

            // The plane of the triangle across the edge is the first choice for a border. On a
            // wrapped grid the neighbour of row 0 is the square at height - 2, because the last
            // row repeats the first. The other three edges follow the same pattern.
            borders[EN_TOP] = -1;
            if (j > 0)
                borders[EN_TOP] = gridPlanes[i][j - 1][1];
            else if (grid->wrapHeight)
                borders[EN_TOP] = gridPlanes[i][grid->height - 2][1];
            // A neighbour in the same plane cannot bound the facet, so it is replaced by an
            // upright edge plane, as is a missing neighbour.
            noAdjust[EN_TOP] = borders[EN_TOP] == gridPlanes[i][j][0];
            if (borders[EN_TOP] == -1 || noAdjust[EN_TOP]) borders[EN_TOP] = CM_EdgePlaneNum(grid, i, j, 0);

            borders[EN_BOTTOM] = -1;
            if (j < grid->height - 2)
                borders[EN_BOTTOM] = gridPlanes[i][j + 1][0];
            else if (grid->wrapHeight)
                borders[EN_BOTTOM] = gridPlanes[i][0][0];
            noAdjust[EN_BOTTOM] = borders[EN_BOTTOM] == gridPlanes[i][j][1];
            if (borders[EN_BOTTOM] == -1 || noAdjust[EN_BOTTOM]) borders[EN_BOTTOM] = CM_EdgePlaneNum(grid, i, j, 2);

            borders[EN_LEFT] = -1;
            if (i > 0)
                borders[EN_LEFT] = gridPlanes[i - 1][j][0];
            else if (grid->wrapWidth)
                borders[EN_LEFT] = gridPlanes[grid->width - 2][j][0];
            noAdjust[EN_LEFT] = borders[EN_LEFT] == gridPlanes[i][j][1];
            if (borders[EN_LEFT] == -1 || noAdjust[EN_LEFT]) borders[EN_LEFT] = CM_EdgePlaneNum(grid, i, j, 3);

            borders[EN_RIGHT] = -1;
            if (i < grid->width - 2)
                borders[EN_RIGHT] = gridPlanes[i + 1][j][1];
            else if (grid->wrapWidth)
                borders[EN_RIGHT] = gridPlanes[0][j][1];
            noAdjust[EN_RIGHT] = borders[EN_RIGHT] == gridPlanes[i][j][0];
            if (borders[EN_RIGHT] == -1 || noAdjust[EN_RIGHT]) borders[EN_RIGHT] = CM_EdgePlaneNum(grid, i, j, 1);

            // Neither triangle has a plane, so the square has no surface to collide with.
            if (gridPlanes[i][j][0] == -1 && gridPlanes[i][j][1] == -1) continue;
            if (numFacets == MAX_FACETS) Com_RaiseError(ERROR_DROP, "MAX_FACETS");
            patch_facet_t *facet = &facets[numFacets];
            // The slot can hold a rejected facet or one from an earlier patch, and
            // hasSurfaceBorder in particular has to start at 0.
            memset(facet, 0, sizeof(*facet));

            // One plane for both triangles allows a single facet with four borders and no
            // diagonal.
            if (gridPlanes[i][j][0] == gridPlanes[i][j][1]) {
                facet->surfacePlane = gridPlanes[i][j][0];
                facet->numBorders = 4;
                facet->borderPlanes[0] = borders[EN_TOP];
                facet->borderPlanes[1] = borders[EN_RIGHT];
                facet->borderPlanes[2] = borders[EN_BOTTOM];
                facet->borderPlanes[3] = borders[EN_LEFT];
                CM_SetBorderInward(facet, grid, i, j, -1);
                // A rejected facet leaves numFacets alone, so the next one reuses its slot.
                if (ValidateFacet(facet)) {
                    CM_AddFacetBevels(facet);
                    numFacets++;
                }
            } else {
                // Triangle 0.
                facet->surfacePlane = gridPlanes[i][j][0];
                facet->numBorders = 3;
                facet->borderPlanes[0] = borders[EN_TOP];
                facet->borderPlanes[1] = borders[EN_RIGHT];
                // The other triangle's plane bounds this one along the diagonal. If that triangle
                // has collapsed, the border beyond it takes over, and failing that an upright
                // plane on the diagonal. A triangle without a plane of its own still comes through
                // here and is dropped by ValidateFacet.
                facet->borderPlanes[2] = gridPlanes[i][j][1];
                if (facet->borderPlanes[2] == -1) {
                    facet->borderPlanes[2] = borders[EN_BOTTOM];
                    if (facet->borderPlanes[2] == -1) facet->borderPlanes[2] = CM_EdgePlaneNum(grid, i, j, 4);
                }
                CM_SetBorderInward(facet, grid, i, j, 0);
                if (ValidateFacet(facet)) {
                    CM_AddFacetBevels(facet);
                    numFacets++;
                }

                // Checked a second time because triangle 0 may have taken the last slot.
                if (numFacets == MAX_FACETS) Com_RaiseError(ERROR_DROP, "MAX_FACETS");
                facet = &facets[numFacets];
                memset(facet, 0, sizeof(*facet));

                // Triangle 1.
                facet->surfacePlane = gridPlanes[i][j][1];
                facet->numBorders = 3;
                facet->borderPlanes[0] = borders[EN_BOTTOM];
                facet->borderPlanes[1] = borders[EN_LEFT];
                facet->borderPlanes[2] = gridPlanes[i][j][0];
                if (facet->borderPlanes[2] == -1) {
                    facet->borderPlanes[2] = borders[EN_TOP];
                    if (facet->borderPlanes[2] == -1) facet->borderPlanes[2] = CM_EdgePlaneNum(grid, i, j, 5);
                }
                CM_SetBorderInward(facet, grid, i, j, 1);
                if (ValidateFacet(facet)) {
                    CM_AddFacetBevels(facet);
                    numFacets++;
                }
            }
        }
    }

    pf->numFacets = numFacets;
    pf->facets = (patch_facet_t *)Hunk_Alloc(numFacets * sizeof(patch_facet_t), HUNK_PREF_HIGH);
    // A plain copy is enough, since facets name their planes by index and hold no pointers into
    // the scratch tables.
    memcpy(pf->facets, facets, numFacets * sizeof(patch_facet_t));
    pf->numPlanes = numPlanes;
    pf->planes = (patch_plane_t *)Hunk_Alloc(numPlanes * sizeof(patch_plane_t), HUNK_PREF_HIGH);
    memcpy(pf->planes, planes, numPlanes * sizeof(patch_plane_t));
}

}   // namespace

// Takes a grid of control points stored row by row and returns its collision data. Both sizes must
// be odd and at least 3, because neighbouring curves share an end point: 5 columns are the curves
// 0-1-2 and 2-3-4.
patch_collide_t *CM_GeneratePatchFacets(int width, int height, const vec3_t *points) {
    if (width <= 2 || height <= 2 || !points)
        Com_RaiseError(ERROR_DROP, "CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
                       (const void *)points);
    if (!(width & 1) || !(height & 1))
        Com_RaiseError(ERROR_DROP, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
    if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE)
        Com_RaiseError(ERROR_DROP, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");

    patch_grid_t &grid = cm_workGrid;
    grid.width = width;
    grid.height = height;
    grid.wrapWidth = 0;
    grid.wrapHeight = 0;
    // The source runs along the width first, while the grid is indexed by column and then row.
    for (int i = 0; i < width; i++)
        for (int j = 0; j < height; j++) VectorCopy(points[j * width + i], grid.points[i][j]);

    // The flag found here describes the first direction. The transpose carries it over to
    // wrapHeight, and the second call then sets wrapWidth for the other direction.
    SetGridWrapWidth(&grid);
    SubdivideGridColumns(&grid);
    RemoveDegenerateColumns(&grid);

    // The grid is not turned back afterwards, which does not matter to the facets because they
    // depend on point positions.
    TransposeGrid(&grid);

    SetGridWrapWidth(&grid);
    SubdivideGridColumns(&grid);
    RemoveDegenerateColumns(&grid);

    patch_collide_t *pf = (patch_collide_t *)Hunk_Alloc(sizeof(*pf), HUNK_PREF_HIGH);
    BoundsClear(pf->bounds[0], pf->bounds[1]);
    for (int i = 0; i < grid.width; i++)
        for (int j = 0; j < grid.height; j++) BoundsAddPoint(grid.points[i][j], pf->bounds[0], pf->bounds[1]);
    CM_PatchCollideFromGrid(&grid, pf);
    for (int j = 0; j < 3; j++) {
        // One unit of margin keeps contacts right at the surface from being lost to rounding in a
        // bounds test.
        pf->bounds[0][j] -= 1;
        pf->bounds[1][j] += 1;
    }
    return pf;
}
