// Curved-surface grids: a patch's biquadratic control points subdivided where the curve
// bends more than r_subdivisions allows, flat rows and columns removed, normals computed,
// and per inner row and column the level-of-detail error the back end drops them by.
// Grids cut from one patch are stitched (rows or columns inserted where one's edge point
// lies on another's edge) and share the errors of coinciding edge points, so no crack
// opens when they drop different rows.
//
// Grids live in the zone while the level loads (stitching replaces them whole) and move to
// level memory at the end. All subdivision work happens in one 65 x 65 work grid. Stitching
// frees the grid it grows, so grids are always fetched by surface number, never held.
#include "renderer/scene_local.h"

#include <math.h>
#include <string.h>

namespace {

// Indexed row first, then column. Building and growing a grid both fill this array and
// NewGridSurface copies it out, so one grid must be finished before the next is begun.
draw_vertex_t ctrl[MAX_GRID_SIZE][MAX_GRID_SIZE];
// Index 0 holds one error per column and index 1 one per row. The value 999 marks a flat line that
// R_GridFromPatch removes.
float errorTable[2][MAX_GRID_SIZE];

void AverageDrawVert(const draw_vertex_t *a, const draw_vertex_t *b, draw_vertex_t *out) {
    // Starting from *out keeps the fields that are not averaged, such as the normal, so callers
    // fill *out first. Working in a copy also lets out be the same vertex as a or b.
    draw_vertex_t r = *out;
    for (int k = 0; k < 3; k++) r.xyz[k] = 0.5f * (a->xyz[k] + b->xyz[k]);
    r.st[0] = 0.5f * (a->st[0] + b->st[0]);
    r.st[1] = 0.5f * (a->st[1] + b->st[1]);
    r.lightmap[0] = 0.5f * (a->lightmap[0] + b->lightmap[0]);
    r.lightmap[1] = 0.5f * (a->lightmap[1] + b->lightmap[1]);
    for (int k = 0; k < 4; k++) r.color[k] = (byte)((a->color[k] + b->color[k]) >> 1);
    *out = r;
}

// Goes through a second array because a grid that is not square cannot be swapped in place. The
// caller must exchange its own width and height afterwards.
void Transpose(int width, int height) {
    static draw_vertex_t temp[MAX_GRID_SIZE][MAX_GRID_SIZE];
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) temp[c][r] = ctrl[r][c];
    for (int r = 0; r < width; r++)
        for (int c = 0; c < height; c++) ctrl[r][c] = temp[r][c];
}

// The tolerance is per axis, not a distance: points 0.09 apart on all three axes still coincide,
// though they are about 0.16 apart.
int Coincide(const float *a, const float *b) {
    return fabsf(a[0] - b[0]) <= 0.1f && fabsf(a[1] - b[1]) <= 0.1f && fabsf(a[2] - b[2]) <= 0.1f;
}

// False for a segment collapsed to nearly a point, which must not be split by a stitch.
int Proper(const float *a, const float *b) {
    return !(fabsf(a[0] - b[0]) < 0.01f && fabsf(a[1] - b[1]) < 0.01f && fabsf(a[2] - b[2]) < 0.01f);
}

srf_grid_t *GridOf(int surfNum) {
    surface_kind_t *d = tr_world.surfaces[surfNum].data;
    return d && *d == SK_PATCH ? (srf_grid_t *)d : nullptr;
}

// Exact comparison is enough because ReplaceGrid carries these values over unchanged, so a grid
// that has grown still matches its neighbours.
int SameLod(const srf_grid_t *a, const srf_grid_t *b) {
    return a->lodRadius == b->lodRadius && a->lodOrigin[0] == b->lodOrigin[0] && a->lodOrigin[1] == b->lodOrigin[1] &&
           a->lodOrigin[2] == b->lodOrigin[2];
}

// Two inner points of a row (from offset, step 1) or column (step width) within 0.1.
int EdgeHasDuplicates(const srf_grid_t *g, int offset, int step, int count) {
    // The two end points are left out, so an edge that closes on itself is not counted for that
    // alone. Fewer than four points can never give a duplicate.
    for (int i = 1; i < count - 1; i++)
        for (int j = i + 1; j < count - 1; j++)
            if (Coincide(g->verts[offset + i * step].xyz, g->verts[offset + j * step].xyz)) return 1;
    return 0;
}

int RowHasDuplicates(const srf_grid_t *g, int offset) { return EdgeHasDuplicates(g, offset, 1, g->width); }
int ColumnHasDuplicates(const srf_grid_t *g, int column) { return EdgeHasDuplicates(g, column, g->width, g->height); }

// Tries one edge segment (a, b) of grid 1, with its middle point m and error e, against
// the edges of grid 2; inserts a column or row into grid 2 where the segment matches.
int StitchSegment(int grid2Num, const vec3_t a, const vec3_t b, const vec3_t m, float e) {
    srf_grid_t *g2 = GridOf(grid2Num);
    // A grid already 65 columns wide can take no more, but may still gain a row below.
    if (g2->width < MAX_GRID_SIZE) {
        for (int n = 0; n < 2; n++) {
            int row = n ? g2->height - 1 : 0;
            for (int l = 0; l < g2->width - 1; l++) {
                const float *c = g2->verts[row * g2->width + l].xyz, *d = g2->verts[row * g2->width + l + 1].xyz;
                // The segment spans two steps of grid 1 but a single step here, so this edge lacks
                // the middle point. Only the same direction matches; StitchPair also offers each
                // segment reversed.
                if (!Coincide(a, c) || !Coincide(b, d) || !Proper(c, d)) continue;
                // The new column goes between l and l + 1. Its vertex on this row is set to m
                // exactly, which closes the gap.
                srf_grid_t *grown = R_GridAddColumn(g2, l + 1, row, m, e);
                if (!grown) return 0;
                grown->lodStitched = 0;
                // The old grid has been freed by now, so the surface must point at its replacement
                // before anyone calls GridOf again.
                tr_world.surfaces[grid2Num].data = &grown->surfaceKind;
                return 1;
            }
        }
    }
    if (g2->height < MAX_GRID_SIZE) {
        for (int n = 0; n < 2; n++) {
            int column = n ? g2->width - 1 : 0;
            for (int l = 0; l < g2->height - 1; l++) {
                const float *c = g2->verts[l * g2->width + column].xyz,
                            *d = g2->verts[(l + 1) * g2->width + column].xyz;
                if (!Coincide(a, c) || !Coincide(b, d) || !Proper(c, d)) continue;
                // The same for the left and right edges: the row's vertex in this column becomes
                // m.
                srf_grid_t *grown = R_GridAddRow(g2, l + 1, column, m, e);
                if (!grown) return 0;
                grown->lodStitched = 0;
                tr_world.surfaces[grid2Num].data = &grown->surfaceKind;
                return 1;
            }
        }
    }
    return 0;
}

// Returns 1 after the first insertion, because pointers into either grid may then be stale. The
// caller repeats until 0.
int StitchPair(int grid1Num, int grid2Num) {
    // Points are copied before each try: an insertion into grid 1 itself frees it.
    for (int phase = 0; phase < 4; phase++) {
        srf_grid_t *g1 = GridOf(grid1Num);
        // Phases 0 and 1 walk the rows and columns forwards, 2 and 3 walk them backwards.
        int rows = (phase & 1) == 0;
        int count = rows ? g1->width : g1->height;
        for (int n = 0; n < 2; n++) {
            g1 = GridOf(grid1Num);
            int offset, step;
            if (rows) {
                offset = n ? (g1->height - 1) * g1->width : 0;
                step = 1;
                // With repeated points on an edge a match by position would be ambiguous, so the
                // edge is left alone.
                if (RowHasDuplicates(g1, offset)) continue;
            } else {
                offset = n ? g1->width - 1 : 0;
                step = g1->width;
                if (ColumnHasDuplicates(g1, offset)) continue;
            }
            const float *errors = rows ? g1->widthLodError : g1->heightLodError;
            if (phase < 2) {
                // Five points give the segments 0-2 and 2-4, with middles 1 and 3.
                for (int k = 0; k < count - 2; k += 2) {
                    vec3_t a, b, m;
                    VectorCopy(g1->verts[offset + k * step].xyz, a);
                    VectorCopy(g1->verts[offset + (k + 2) * step].xyz, b);
                    VectorCopy(g1->verts[offset + (k + 1) * step].xyz, m);
                    if (StitchSegment(grid2Num, a, b, m, errors[k + 1])) return 1;
                }
            } else {
                // Counting from the far end also pairs points differently when the count is even:
                // of four points, forwards tries 0-2 and backwards 3-1.
                for (int k = count - 1; k > 1; k -= 2) {
                    vec3_t a, b, m;
                    VectorCopy(g1->verts[offset + k * step].xyz, a);
                    VectorCopy(g1->verts[offset + (k - 2) * step].xyz, b);
                    VectorCopy(g1->verts[offset + (k - 1) * step].xyz, m);
                    if (StitchSegment(grid2Num, a, b, m, errors[k - 1])) return 1;
                }
            }
        }
    }
    return 0;
}

// Copies grid 1's errors to the coinciding inner edge points of grid 2.
int ShareEdgePoint(const float *point, float error, srf_grid_t *g2) {
    // Tells the caller whether any error changed, and so whether grid 2 must pass its errors on in
    // turn.
    int touched = 0;
    for (int m = 0; m < 2; m++) {
        int offset = m ? (g2->height - 1) * g2->width : 0;
        if (RowHasDuplicates(g2, offset)) continue;
        for (int l = 1; l < g2->width - 1; l++)
            if (Coincide(point, g2->verts[offset + l].xyz)) {
                // The error belongs to the whole column, so the opposite edge of grid 2 changes
                // with it. That is how a value travels on to the next grid.
                g2->widthLodError[l] = error;
                touched = 1;
            }
    }
    for (int m = 0; m < 2; m++) {
        int column = m ? g2->width - 1 : 0;
        if (ColumnHasDuplicates(g2, column)) continue;
        for (int l = 1; l < g2->height - 1; l++)
            if (Coincide(point, g2->verts[l * g2->width + column].xyz)) {
                g2->heightLodError[l] = error;
                touched = 1;
            }
    }
    return touched;
}

// Spreads the errors of one grid through all grids connected to it, depth first. The same start is
// passed down, so a grid the outer loops have already gone past can still be reached.
void ShareLodErrorsFrom(int start, srf_grid_t *g1) {
    for (int j = start; j < tr_world.numSurfaces; j++) {
        srf_grid_t *g2 = GridOf(j);
        if (!g2 || g2->lodFixed == 2 || !SameLod(g1, g2)) continue;
        int touched = 0;
        for (int n = 0; n < 2; n++) {
            int offset = n ? (g1->height - 1) * g1->width : 0;
            if (RowHasDuplicates(g1, offset)) continue;
            for (int k = 1; k < g1->width - 1; k++)
                touched |= ShareEdgePoint(g1->verts[offset + k].xyz, g1->widthLodError[k], g2);
        }
        for (int n = 0; n < 2; n++) {
            int column = n ? g1->width - 1 : 0;
            if (ColumnHasDuplicates(g1, column)) continue;
            for (int k = 1; k < g1->height - 1; k++)
                touched |= ShareEdgePoint(g1->verts[k * g1->width + column].xyz, g1->heightLodError[k], g2);
        }
        if (touched) {
            // Marked before the recursion: a settled grid is skipped from then on, so the errors
            // cannot circle back and the recursion ends.
            g2->lodFixed = 2;
            ShareLodErrorsFrom(start, g2);
        }
    }
}

srf_grid_t *NewGridSurface(int width, int height) {
    // The vertices follow the header in the same block, hence the offset of verts plus the vertex
    // data. The two error arrays are separate blocks that R_FreeGridSurface must also free.
    int size = (int)offsetof(srf_grid_t, verts) + width * height * (int)sizeof(draw_vertex_t);
    auto *grid = (srf_grid_t *)ri.Malloc(size);
    memset(grid, 0, size);
    grid->widthLodError = (float *)ri.Malloc(width * 4);
    memcpy(grid->widthLodError, errorTable[0], width * 4);
    grid->heightLodError = (float *)ri.Malloc(height * 4);
    memcpy(grid->heightLodError, errorTable[1], height * 4);
    grid->surfaceKind = SK_PATCH;
    grid->width = width;
    grid->height = height;
    BoundsClear(grid->meshBounds[0], grid->meshBounds[1]);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            grid->verts[r * width + c] = ctrl[r][c];
            BoundsAddPoint(ctrl[r][c].xyz, grid->meshBounds[0], grid->meshBounds[1]);
        }
    // The centre of the bounding box, with half its diagonal as radius. A box from (0,0,0) to
    // (6,8,0) gives (3,4,0) and 5.
    for (int k = 0; k < 3; k++) grid->localOrigin[k] = (grid->meshBounds[0][k] + grid->meshBounds[1][k]) * 0.5f;
    vec3_t d;
    VectorSubtract(grid->meshBounds[0], grid->localOrigin, d);
    grid->meshRadius = VectorMagnitude(d);
    // A new grid measures detail from its own centre. ReplaceGrid overwrites both values
    // afterwards.
    VectorCopy(grid->localOrigin, grid->lodOrigin);
    grid->lodRadius = grid->meshRadius;
    return grid;
}

void GridNormals(int width, int height) {
    static const int neighbors[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    // A direction counts as closed only if its first and last points lie within one unit of each
    // other on every line. Normals then match across the seam.
    int wrapWidth = 1, wrapHeight = 1;
    for (int r = 0; r < height && wrapWidth; r++) {
        vec3_t d;
        VectorSubtract(ctrl[r][0].xyz, ctrl[r][width - 1].xyz, d);
        if (DotProduct(d, d) > 1.0f) wrapWidth = 0;
    }
    for (int c = 0; c < width && wrapHeight; c++) {
        vec3_t d;
        VectorSubtract(ctrl[0][c].xyz, ctrl[height - 1][c].xyz, d);
        if (DotProduct(d, d) > 1.0f) wrapHeight = 0;
    }
    for (int i = 0; i < width; i++) {
        for (int j = 0; j < height; j++) {
            vec3_t around[8];
            int good[8];
            const float *base = ctrl[j][i].xyz;
            for (int k = 0; k < 8; k++) {
                good[k] = 0;
                VectorClear(around[k]);
                // Looks up to three steps out, because patches often have points lying on top of
                // each other and those give no direction.
                for (int dist = 1; dist <= 3; dist++) {
                    int x = i + neighbors[k][0] * dist, y = j + neighbors[k][1] * dist;
                    // The last column repeats the first, so wrapping skips it: with width 9,
                    // column -1 becomes 7 and column 9 becomes 1.
                    if (wrapWidth) {
                        if (x < 0)
                            x = width - 1 + x;
                        else if (x >= width)
                            x = 1 + x - width;
                    }
                    if (wrapHeight) {
                        if (y < 0)
                            y = height - 1 + y;
                        else if (y >= height)
                            y = 1 + y - height;
                    }
                    // Past an open edge the direction stays unusable, and the sum below leaves out
                    // both facets that need it.
                    if (x < 0 || x >= width || y < 0 || y >= height) break;
                    vec3_t temp;
                    VectorSubtract(ctrl[y][x].xyz, base, temp);
                    if (VectorNormalize(temp) == 0) continue;
                    good[k] = 1;
                    VectorCopy(temp, around[k]);
                    break;
                }
            }
            vec3_t sum = {0, 0, 0};
            for (int k = 0; k < 8; k++) {
                // Each facet lies between two adjacent directions, and the mask pairs direction 7
                // with 0.
                if (!good[k] || !good[(k + 1) & 7]) continue;
                vec3_t normal;
                CrossProduct(around[(k + 1) & 7], around[k], normal);
                if (VectorNormalize(normal) == 0) continue;
                // Facet normals are added at unit length, so large facets weigh no more than small
                // ones.
                VectorAdd(normal, sum, sum);
            }
            VectorNormalize(sum);
            VectorCopy(sum, ctrl[j][i].normal);
        }
    }
}

// The caller must already have copied the vertices and errors into the work arrays, since the old
// grid is freed here. The detail origin and radius are kept, so that neighbours go on choosing the
// same level as this grid.
srf_grid_t *ReplaceGrid(srf_grid_t *old, int width, int height) {
    vec3_t lodOrigin;
    VectorCopy(old->lodOrigin, lodOrigin);
    float lodRadius = old->lodRadius;
    GridNormals(width, height);
    R_FreeGridSurface(old);
    srf_grid_t *grid = NewGridSurface(width, height);
    VectorCopy(lodOrigin, grid->lodOrigin);
    grid->lodRadius = lodRadius;
    return grid;
}

}   // namespace

srf_grid_t *R_GridFromPatch(int width, int height, const draw_vertex_t *points) {
    // The points come row by row. Both dimensions need to be odd, as every curve segment takes
    // three points and shares its ends with its neighbours.
    for (int i = 0; i < width * height; i++) ctrl[i / width][i % width] = points[i];

    // One loop body serves both directions: the first pass refines columns, the transpose turns
    // rows into columns for the second, and the second transpose restores the layout.
    for (int dir = 0; dir < 2; dir++) {
        for (int j = 0; j < MAX_GRID_SIZE; j++) errorTable[dir][j] = 0;
        for (int j = 0; j + 2 < width; j += 2) {
            float maxLen = 0;
            // A column is added to all rows together, so the row that bends most decides.
            for (int i = 0; i < height; i++) {
                vec3_t mid, dir3, o, proj;
                for (int k = 0; k < 3; k++)
                    mid[k] = (ctrl[i][j].xyz[k] + 2 * ctrl[i][j + 1].xyz[k] + ctrl[i][j + 2].xyz[k]) * 0.25f;
                VectorSubtract(ctrl[i][j + 2].xyz, ctrl[i][j].xyz, dir3);
                VectorNormalize(dir3);
                VectorSubtract(mid, ctrl[i][j].xyz, o);
                float along = DotProduct(o, dir3);
                // What remains is the distance from the chord. Points (0,0), (4,8), (8,0) have
                // midpoint (4,4), which is 4 away: r_subdivisions 4 accepts it with error 0.25,
                // while 3 splits.
                VectorMA(o, -along, dir3, proj);
                float len = DotProduct(proj, proj);
                if (len > maxLen) maxLen = len;
            }
            maxLen = sqrtf(maxLen);
            if (maxLen < 0.1f) {
                errorTable[dir][j + 1] = 999;
                continue;
            }
            // A split adds two columns, so at 65 the segment is accepted however much it bends.
            if (width + 2 > MAX_GRID_SIZE || maxLen <= r_subdivisions->value) {
                errorTable[dir][j + 1] = 1.0f / maxLen;
                continue;
            }
            errorTable[dir][j + 2] = 1.0f / maxLen;
            width += 2;
            for (int i = 0; i < height; i++) {
                draw_vertex_t prev, next, mid;
                prev = ctrl[i][j];
                next = ctrl[i][j];
                // Halves the curve without changing it. Heights 0, 8, 0 give prev 4, mid 4, next
                // 4, so the halves are 0, 4, 4 and 4, 4, 0.
                AverageDrawVert(&ctrl[i][j], &ctrl[i][j + 1], &prev);
                AverageDrawVert(&ctrl[i][j + 1], &ctrl[i][j + 2], &next);
                mid = prev;
                AverageDrawVert(&prev, &next, &mid);
                // Runs from the end downwards so that no point is overwritten before it has moved.
                // The segment's old last point goes from j + 2 to j + 4.
                for (int k = width - 1; k > j + 3; k--) ctrl[i][k] = ctrl[i][k - 2];
                ctrl[i][j + 1] = prev;
                ctrl[i][j + 2] = mid;
                ctrl[i][j + 3] = next;
            }
            j -= 2;   // examine the first half again
        }
        Transpose(width, height);
        int t = width;
        width = height;
        height = t;
    }

    // The inserted points onto the curve.
    for (int i = 0; i < width; i++)
        for (int j = 1; j < height; j += 2) {
            draw_vertex_t prev = ctrl[j][i], next = ctrl[j][i];
            AverageDrawVert(&ctrl[j][i], &ctrl[j + 1][i], &prev);
            AverageDrawVert(&ctrl[j][i], &ctrl[j - 1][i], &next);
            AverageDrawVert(&prev, &next, &ctrl[j][i]);
        }
    for (int j = 0; j < height; j++)
        for (int i = 1; i < width; i += 2) {
            draw_vertex_t prev = ctrl[j][i], next = ctrl[j][i];
            AverageDrawVert(&ctrl[j][i], &ctrl[j][i + 1], &prev);
            AverageDrawVert(&ctrl[j][i], &ctrl[j][i - 1], &next);
            AverageDrawVert(&prev, &next, &ctrl[j][i]);
        }

    // Flat columns, then flat rows.
    for (int i = 1; i < width - 1; i++) {
        // An exact test works because 999 is stored as such and is never computed. The outer
        // columns are not tested, so the patch keeps its edges.
        if (errorTable[0][i] != 999) continue;
        for (int j = i + 1; j < width; j++) {
            for (int r = 0; r < height; r++) ctrl[r][j - 1] = ctrl[r][j];
            errorTable[0][j - 1] = errorTable[0][j];
        }
        // Marks sit only at odd positions, so the column that slides into i needs no test. Of
        // columns 0 to 4 with 1 and 3 flat, removing 1 puts 3 at position 2, where the next step
        // finds it.
        width--;
    }
    for (int i = 1; i < height - 1; i++) {
        if (errorTable[1][i] != 999) continue;
        for (int j = i + 1; j < height; j++) {
            for (int c = 0; c < width; c++) ctrl[j - 1][c] = ctrl[j][c];
            errorTable[1][j - 1] = errorTable[1][j];
        }
        height--;
    }

    // Never more rows than columns.
    if (height > width) {
        // Transposing alone would mirror the grid and turn its normals round. Reversing the
        // columns below undoes that.
        Transpose(width, height);
        float widthErrors[MAX_GRID_SIZE], heightErrors[MAX_GRID_SIZE];
        // The old row errors become column errors, read backwards to match the columns' reversal.
        // The old column errors keep their order.
        for (int i = 0; i < height; i++) widthErrors[i] = errorTable[1][height - 1 - i];
        for (int i = 0; i < width; i++) heightErrors[i] = errorTable[0][i];
        memcpy(errorTable[0], widthErrors, height * 4);
        memcpy(errorTable[1], heightErrors, width * 4);
        int t = width;
        width = height;
        height = t;
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width / 2; c++) {
                draw_vertex_t v = ctrl[r][c];
                ctrl[r][c] = ctrl[r][width - 1 - c];
                ctrl[r][width - 1 - c] = v;
            }
    }

    // Must come after the last change of layout, since the facing of the normals depends on the
    // order of rows and columns.
    GridNormals(width, height);
    return NewGridSurface(width, height);
}

// Only for grids built by NewGridSurface in the zone. The error arrays go first, as their pointers
// are stored in the grid itself.
void R_FreeGridSurface(srf_grid_t *grid) {
    ri.Free(grid->widthLodError);
    ri.Free(grid->heightLodError);
    ri.Free(grid);
}

// On success the old grid is freed and the caller must store the returned one. On null the old
// grid is unchanged and still owned by the caller.
srf_grid_t *R_GridAddColumn(srf_grid_t *grid, int column, int row, const vec3_t point, float error) {
    int width = grid->width + 1, height = grid->height;
    if (width > MAX_GRID_SIZE || column < 1 || column >= width) return nullptr;
    // i counts new columns and j old ones. Inserting at 1 into three columns gives old 0, the
    // average of 0 and 1, old 1, old 2.
    for (int i = 0, j = 0; i < width; i++, j++) {
        if (i == column) {
            for (int k = 0; k < height; k++) {
                ctrl[k][i] = grid->verts[k * grid->width + j];
                AverageDrawVert(&grid->verts[k * grid->width + j - 1], &grid->verts[k * grid->width + j], &ctrl[k][i]);
                // Only the vertex on the stitched edge takes the exact point. On other rows the
                // new vertex stays halfway between its neighbours, so their shape does not change.
                if (k == row) VectorCopy(point, ctrl[k][i].xyz);
            }
            errorTable[0][i] = error;
            // Cancels the loop's step, so that the old column at j is copied next instead of being
            // lost.
            j--;
            continue;
        }
        errorTable[0][i] = grid->widthLodError[j];
        for (int k = 0; k < height; k++) ctrl[k][i] = grid->verts[k * grid->width + j];
    }
    for (int k = 0; k < height; k++) errorTable[1][k] = grid->heightLodError[k];
    return ReplaceGrid(grid, width, height);
}

// The row counterpart of R_GridAddColumn, with the same ownership. The width does not change, so
// one stride serves the old grid throughout.
srf_grid_t *R_GridAddRow(srf_grid_t *grid, int row, int column, const vec3_t point, float error) {
    int width = grid->width, height = grid->height + 1;
    if (height > MAX_GRID_SIZE || row < 1 || row >= height) return nullptr;
    for (int i = 0, j = 0; i < height; i++, j++) {
        if (i == row) {
            for (int k = 0; k < width; k++) {
                ctrl[i][k] = grid->verts[j * width + k];
                AverageDrawVert(&grid->verts[(j - 1) * width + k], &grid->verts[j * width + k], &ctrl[i][k]);
                if (k == column) VectorCopy(point, ctrl[i][k].xyz);
            }
            errorTable[1][i] = error;
            j--;
            continue;
        }
        errorTable[1][i] = grid->heightLodError[j];
        for (int k = 0; k < width; k++) ctrl[i][k] = grid->verts[j * width + k];
    }
    // Column errors carry over as they are; only the row table gained an entry.
    for (int k = 0; k < width; k++) errorTable[0][k] = grid->widthLodError[k];
    return ReplaceGrid(grid, width, height);
}

void R_GridStitchAll(void) {
    int total = 0, found;
    // A grown grid comes back with lodStitched clear and may now offer new points to its
    // neighbours, so passes repeat until none is left. The size limit of 65 bounds the insertions.
    do {
        found = 0;
        for (int i = 0; i < tr_world.numSurfaces; i++) {
            srf_grid_t *g1 = GridOf(i);
            if (!g1 || g1->lodStitched) continue;
            // Set before the work: if this very grid is replaced during it, the replacement is
            // unmarked and gets its own turn.
            g1->lodStitched = 1;
            found = 1;
            for (int j = 0; j < tr_world.numSurfaces; j++) {
                // Fetched again for every j, because j may equal i and a grid stitched to itself
                // has been replaced.
                g1 = GridOf(i);
                srf_grid_t *g2 = GridOf(j);
                if (!g2 || !SameLod(g1, g2)) continue;
                while (StitchPair(i, j)) total++;
            }
        }
    } while (found);
    ri.Printf(PRINT_ALL, "stitched %d LoD cracks\n", total);
}

// Belongs after the stitching: growing a grid clears lodFixed, and the points inserted are among
// those that must share errors.
void R_GridShareLodErrors(void) {
    for (int i = 0; i < tr_world.numSurfaces; i++) {
        srf_grid_t *g = GridOf(i);
        if (!g || g->lodFixed) continue;
        g->lodFixed = 2;
        // Earlier grids have already been handled by this loop, so the spread need only look at
        // later ones.
        ShareLodErrorsFrom(i + 1, g);
    }
}

void R_GridsToLevelMemory(void) {
    for (int i = 0; i < tr_world.numSurfaces; i++) {
        srf_grid_t *g = GridOf(i);
        if (!g) continue;
        int size = (int)offsetof(srf_grid_t, verts) + g->width * g->height * (int)sizeof(draw_vertex_t);
        auto *copy = (srf_grid_t *)ri.Hunk_Alloc(size, HUNK_PREF_LOW);
        // The copied header still points at the zone's error arrays. Both pointers are replaced
        // below before R_FreeGridSurface releases those arrays.
        memcpy(copy, g, size);
        copy->widthLodError = (float *)ri.Hunk_Alloc(g->width * 4, HUNK_PREF_LOW);
        memcpy(copy->widthLodError, g->widthLodError, g->width * 4);
        copy->heightLodError = (float *)ri.Hunk_Alloc(g->height * 4, HUNK_PREF_LOW);
        memcpy(copy->heightLodError, g->heightLodError, g->height * 4);
        R_FreeGridSurface(g);
        // From here on the grid must not be stitched or passed to R_FreeGridSurface, as its memory
        // no longer comes from the zone.
        tr_world.surfaces[i].data = &copy->surfaceKind;
    }
}
