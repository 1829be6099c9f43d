// Sky shaders: the batch's triangles only mark which parts of a cube around the viewer
// are seen; those parts are drawn with the outer box images, a cloud layer is tesselated
// over the same parts and drawn with the shader's stages, and the sun may follow.
#include "renderer/shader_local.h"

#include <math.h>

// Each sky triangle is taken relative to the viewer and split until every piece belongs to one
// face of a cube, where it widens that face's s and t rectangle. The rectangles are then drawn as
// grids: the box images directly, the clouds by refilling tess and running the generic stage
// iterator. s_skyPoints and s_skyTexCoords are scratch space reused for each face, while
// s_cloudTexCoords must have been filled by R_BuildSkyTexCoords. RB_SunQuad draws only after
// RB_SkyIterator has marked the view.
#define MAX_CLIP_VERTS 64
// Each face spans -1 to 1 in steps of a quarter, which gives 8 cells and 9 grid points a side.
#define HALF_SKY_SUBDIVISIONS 4
#define SKY_SUBDIVISIONS (HALF_SKY_SUBDIVISIONS * 2)
#define SKY_GRID (SKY_SUBDIVISIONS + 1)
#define ON_EPSILON 0.1f

namespace {

// The first index is 0 for s and 1 for t, the second is the face. A minimum above its maximum
// marks a face not seen.
float sky_mins[2][6], sky_maxs[2][6];
// Indexed by t first, then s, like the two tables below.
vec3_t s_skyPoints[SKY_GRID][SKY_GRID];
float s_skyTexCoords[SKY_GRID][SKY_GRID][2];
float s_cloudTexCoords[6][SKY_GRID][SKY_GRID][2];

// signed 1-based axis numbers
const int st_to_vec[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// Per face: the axes giving s, t and the depth to divide by. Face 0 has {-2, 3, 1}, so s = -y / x
// and t = z / x.
const int vec_to_st[6][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
// Planes through the viewer and the cube's edges, where one face meets the next. The normals are
// not unit length, so ON_EPSILON is measured on that larger scale.
const vec3_t sky_clip[6] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};
// Face i uses box image sky_texorder[i]; faces 1 and 2 trade places.
const int sky_texorder[6] = {0, 2, 1, 3, 4, 5};

// Numbering from 1 lets the first axis carry a sign too: 3 reads v[2] and -2 reads -v[1].
inline float Axis(const float *v, int k) { return k < 0 ? -v[-k - 1] : v[k - 1]; }

// The largest component of the summed vertexes picks the face, so the polygon must already lie
// within one. On face 0 the point (100, 50, -25) gives s = -0.5 and t = -0.25.
void AddSkyPolygon(int nump, const vec3_t *vecs) {
    vec3_t v = {0, 0, 0};
    for (int i = 0; i < nump; i++) VectorAdd(vecs[i], v, v);
    float av[3] = {fabsf(v[0]), fabsf(v[1]), fabsf(v[2])};
    int axis;
    if (av[0] > av[1] && av[0] > av[2])
        axis = v[0] < 0 ? 1 : 0;
    else if (av[1] > av[2] && av[1] > av[0])
        axis = v[1] < 0 ? 3 : 2;
    else
        axis = v[2] < 0 ? 5 : 4;
    for (int i = 0; i < nump; i++) {
        float dv = Axis(vecs[i], vec_to_st[axis][2]);
        // A vertex almost level with the viewer along this axis would divide to a huge coordinate,
        // so it is passed over.
        if (dv < 0.001f) continue;
        float s = Axis(vecs[i], vec_to_st[axis][0]) / dv;
        float t = Axis(vecs[i], vec_to_st[axis][1]) / dv;
        if (s < sky_mins[0][axis]) sky_mins[0][axis] = s;
        if (t < sky_mins[1][axis]) sky_mins[1][axis] = t;
        if (s > sky_maxs[0][axis]) sky_maxs[0][axis] = s;
        if (t > sky_maxs[1][axis]) sky_maxs[1][axis] = t;
    }
}

// Recurses through the planes 0 to 5, and at stage 6 hands the piece to AddSkyPolygon. The
// caller's array needs room past nump, because the first vertex is copied there.
void ClipSkyPolygon(int nump, vec3_t *vecs, int stage) {
    if (nump > MAX_CLIP_VERTS - 2) R_Error(ERROR_DROP, "ClipSkyPolygon: MAX_CLIP_VERTS");
    if (stage == 6) {
        AddSkyPolygon(nump, vecs);
        return;
    }
    enum { FRONT, BACK, ON };
    float dists[MAX_CLIP_VERTS];
    int sides[MAX_CLIP_VERTS];
    int front = 0, back = 0;
    const float *norm = sky_clip[stage];
    for (int i = 0; i < nump; i++) {
        float d = DotProduct(vecs[i], norm);
        if (d > ON_EPSILON) {
            front = 1;
            sides[i] = FRONT;
        } else if (d < -ON_EPSILON) {
            back = 1;
            sides[i] = BACK;
        } else {
            sides[i] = ON;
        }
        dists[i] = d;
    }
    // The plane does not split the polygon, so it goes on whole.
    if (!front || !back) {
        ClipSkyPolygon(nump, vecs, stage + 1);
        return;
    }
    // Repeating the first vertex at the end lets the loop read i + 1 for the closing edge.
    sides[nump] = sides[0];
    dists[nump] = dists[0];
    VectorCopy(vecs[0], vecs[nump]);

    vec3_t newv[2][MAX_CLIP_VERTS];
    int newc[2] = {0, 0};
    for (int i = 0; i < nump; i++) {
        const float *v = vecs[i];
        // (the vector macros name their arguments more than once: no increments inside)
        if (sides[i] == FRONT || sides[i] == ON) {
            VectorCopy(v, newv[0][newc[0]]);
            newc[0]++;
        }
        if (sides[i] == BACK || sides[i] == ON) {
            VectorCopy(v, newv[1][newc[1]]);
            newc[1]++;
        }
        // Only an edge running from one side clearly to the other needs a new vertex; a vertex on
        // the plane already went to both halves.
        if (sides[i] == ON || sides[i + 1] == ON || sides[i + 1] == sides[i]) continue;
        // The fraction along the edge where it meets the plane: distances 3 and -1 give 3 / 4 =
        // 0.75. The point joins both halves, so no gap opens.
        float d = dists[i] / (dists[i] - dists[i + 1]);
        vec3_t e;
        for (int k = 0; k < 3; k++) e[k] = v[k] + d * (vecs[i + 1][k] - v[k]);
        VectorCopy(e, newv[0][newc[0]]);
        VectorCopy(e, newv[1][newc[1]]);
        newc[0]++;
        newc[1]++;
    }
    ClipSkyPolygon(newc[0], newv[0], stage + 1);
    ClipSkyPolygon(newc[1], newv[1], stage + 1);
}

// The reversed limits let the first vertex set all four values, and leave an untouched face empty
// for SideGridLimits.
void ClearSkyBox(void) {
    for (int i = 0; i < 6; i++) {
        sky_mins[0][i] = sky_mins[1][i] = 9999;
        sky_maxs[0][i] = sky_maxs[1][i] = -9999;
    }
}

void ClipSkyPolygons(void) {
    ClearSkyBox();
    // Indexes left over after the last full triangle are ignored.
    for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
        vec3_t p[MAX_CLIP_VERTS];
        for (int j = 0; j < 3; j++)
            VectorSubtract(tess.xyz[tess.indexes[i + j]], backEnd.viewParms.orientation.origin, p[j]);
        ClipSkyPolygon(3, p, 0);
    }
}

void MakeSkyVec(float s, float t, int axis, float *outSt, float *outXYZ) {
    // The divisor keeps the cube's corners, at 1.732 times this distance, inside the far plane: a
    // zFar of 1750 gives 1000, with corners at 1732.
    float boxSize = backEnd.viewParms.zFar / 1.75f;
    vec3_t b = {s * boxSize, t * boxSize, boxSize};
    for (int j = 0; j < 3; j++) outXYZ[j] = Axis(b, st_to_vec[axis][j]);
    if (!outSt) return;
    // Moves -1..1 to 0..1, so s = -0.5 becomes 0.25. The clamp keeps lookups within the image, and
    // t is flipped below.
    s = (s + 1) * 0.5f;
    t = (t + 1) * 0.5f;
    s = s < 0 ? 0 : s > 1 ? 1 : s;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    outSt[0] = s;
    outSt[1] = 1.0f - t;
}

// The side's rectangle in quarters; 0 when it is empty.
int SideGridLimits(int side, int mins[2], int maxs[2], int rounded) {
    for (int k = 0; k < 2; k++) {
        // Snaps outwards to quarters so that whole cells cover the seen part: 0.3 becomes 0.25 as
        // a minimum and 0.5 as a maximum. The result is stored back, and a later call for the
        // clouds finds it unchanged.
        sky_mins[k][side] = floorf(sky_mins[k][side] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
        sky_maxs[k][side] = ceilf(sky_maxs[k][side] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
    }
    if (sky_mins[0][side] >= sky_maxs[0][side] || sky_mins[1][side] >= sky_maxs[1][side]) return 0;
    for (int k = 0; k < 2; k++) {
        float lo = sky_mins[k][side] * HALF_SKY_SUBDIVISIONS, hi = sky_maxs[k][side] * HALF_SKY_SUBDIVISIONS;
        // the rectangle may lie far outside the cube's face: bound before converting
        lo = lo < -HALF_SKY_SUBDIVISIONS  ? -HALF_SKY_SUBDIVISIONS
             : lo > HALF_SKY_SUBDIVISIONS ? HALF_SKY_SUBDIVISIONS
                                          : lo;
        hi = hi < -HALF_SKY_SUBDIVISIONS  ? -HALF_SKY_SUBDIVISIONS
             : hi > HALF_SKY_SUBDIVISIONS ? HALF_SKY_SUBDIVISIONS
                                          : hi;
        mins[k] = rounded ? RB_RoundFloat(lo) : (int)lo;
        maxs[k] = rounded ? RB_RoundFloat(hi) : (int)hi;
    }
    return 1;
}

void DrawSkySide(render_image_t *image, const int mins[2], const int maxs[2]) {
    GL_Bind(image);
    // The shift by 4 turns grid steps -4..4 into array rows and columns 0..8. Each row of cells is
    // one strip, reading row t + 1 as well.
    for (int t = mins[1] + HALF_SKY_SUBDIVISIONS; t < maxs[1] + HALF_SKY_SUBDIVISIONS; t++) {
        kglBegin(GL_TRIANGLE_STRIP);
        for (int s = mins[0] + HALF_SKY_SUBDIVISIONS; s <= maxs[0] + HALF_SKY_SUBDIVISIONS; s++) {
            kglTexCoord2fv(s_skyTexCoords[t][s]);
            kglVertex3fv(s_skyPoints[t][s]);
            kglTexCoord2fv(s_skyTexCoords[t + 1][s]);
            kglVertex3fv(s_skyPoints[t + 1][s]);
        }
        kglEnd();
    }
}

void DrawSkyBox(const render_shader_t *shader) {
    for (int i = 0; i < 6; i++) {
        int mins[2], maxs[2];
        // Only points inside the limits are computed, so the side must be drawn before the next
        // one overwrites the scratch grid.
        if (!SideGridLimits(i, mins, maxs, 0)) continue;
        for (int t = mins[1] + HALF_SKY_SUBDIVISIONS; t <= maxs[1] + HALF_SKY_SUBDIVISIONS; t++)
            for (int s = mins[0] + HALF_SKY_SUBDIVISIONS; s <= maxs[0] + HALF_SKY_SUBDIVISIONS; s++)
                MakeSkyVec((float)(s - HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS,
                           (float)(t - HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS, i, s_skyTexCoords[t][s],
                           s_skyPoints[t][s]);
        DrawSkySide(shader->outerbox[sky_texorder[i]], mins, maxs);
    }
}

void FillCloudySkySide(const int mins[2], const int maxs[2], int addIndexes) {
    int vertexStart = tess.numVertexes;
    const float *origin = backEnd.viewParms.orientation.origin;
    for (int t = mins[1] + HALF_SKY_SUBDIVISIONS; t <= maxs[1] + HALF_SKY_SUBDIVISIONS; t++) {
        for (int s = mins[0] + HALF_SKY_SUBDIVISIONS; s <= maxs[0] + HALF_SKY_SUBDIVISIONS; s++) {
            // Clouds are drawn without the box's translation, so the viewer's position is added to
            // the vertexes here.
            VectorAdd(s_skyPoints[t][s], origin, tess.xyz[tess.numVertexes]);
            tess.texCoords[tess.numVertexes][0][0] = s_skyTexCoords[t][s][0];
            tess.texCoords[tess.numVertexes][0][1] = s_skyTexCoords[t][s][1];
            tess.numVertexes++;
            if (tess.numVertexes >= SHADER_MAX_VERTEXES)
                R_Error(ERROR_DROP, "SHADER_MAX_VERTEXES hit in FillCloudySkySide()\n");
        }
    }
    // The stages all draw the same triangles, so one set of indexes serves them.
    if (!addIndexes) return;
    int tHeight = maxs[1] - mins[1] + 1, sWidth = maxs[0] - mins[0] + 1;
    for (int t = 0; t < tHeight - 1; t++) {
        for (int s = 0; s < sWidth - 1; s++) {
            // Row t starts t * sWidth vertexes in. A cell's two triangles share the edge from v +
            // w to v + 1; a full side has 81 vertexes and 384 indexes.
            unsigned v = (unsigned)(vertexStart + s + t * sWidth), w = (unsigned)sWidth;
            unsigned *out = tess.indexes + tess.numIndexes;
            out[0] = v;
            out[1] = v + w;
            out[2] = v + 1;
            out[3] = v + w;
            out[4] = v + w + 1;
            out[5] = v + 1;
            tess.numIndexes += 6;
        }
    }
}

void FillCloudBox(int stage) {
    for (int i = 0; i < 5; i++) {   // never the bottom
        int mins[2], maxs[2];
        if (!SideGridLimits(i, mins, maxs, 1)) continue;
        for (int t = mins[1] + HALF_SKY_SUBDIVISIONS; t <= maxs[1] + HALF_SKY_SUBDIVISIONS; t++) {
            for (int s = mins[0] + HALF_SKY_SUBDIVISIONS; s <= maxs[0] + HALF_SKY_SUBDIVISIONS; s++) {
                MakeSkyVec((float)(s - HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS,
                           (float)(t - HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS, i, nullptr, s_skyPoints[t][s]);
                // The coordinates computed for the cloud sphere replace the box image's, which is
                // why MakeSkyVec gets no output for them.
                s_skyTexCoords[t][s][0] = s_cloudTexCoords[i][t][s][0];
                s_skyTexCoords[t][s][1] = s_cloudTexCoords[i][t][s][1];
            }
        }
        FillCloudySkySide(mins, maxs, stage == 0);
    }
}

void BuildCloudGeometry(const render_shader_t *shader) {
    // Throws away the triangles that marked the sky, so ClipSkyPolygons must have read them
    // already.
    tess.numVertexes = 0;
    tess.numIndexes = 0;
    if (!(shader->cloudHeight > 0)) return;
    // Each stage appends its own vertexes, up to 5 * 81 = 405, and all of them count towards the
    // batch limit.
    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        if (!tess.xstages[i]) break;
        FillCloudBox(i);
    }
}

}   // namespace

void R_BuildSkyTexCoords(float cloudHeight) {
    const float radiusWorld = 4096;
    // MakeSkyVec needs a box size, and this overwrites the view's value. The size does not affect
    // the result, since each vector is rescaled to meet the cloud sphere.
    backEnd.viewParms.zFar = 1024;
    for (int i = 0; i < 6; i++) {
        for (int t = 0; t < SKY_GRID; t++) {
            for (int s = 0; s < SKY_GRID; s++) {
                vec3_t v;
                MakeSkyVec((float)(s - HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS,
                           (float)(t - HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS, i, nullptr, v);
                float h = cloudHeight, R = radiusWorld;
                float root = sqrtf(v[2] * v[2] * R * R + 2 * v[0] * v[0] * R * h + v[0] * v[0] * h * h +
                                   2 * v[1] * v[1] * R * h + v[1] * v[1] * h * h + 2 * v[2] * v[2] * R * h +
                                   v[2] * v[2] * h * h);
                // The multiple of v that reaches a sphere of radius R + h whose centre lies R
                // below the viewer. Straight up, v = (0, 0, z) gives p = h / z, a point exactly h
                // overhead.
                float p = (2 * root - 2 * v[2] * R) / (2 * DotProduct(v, v));
                vec3_t w;
                VectorScale(v, p, w);
                // Measures the point from the sphere's centre. The angles to the x and y axes, in
                // radians, then serve as texture coordinates; straight up both are half of pi.
                w[2] += R;
                VectorNormalize(w);
                s_cloudTexCoords[i][t][s][0] = Com_ClampedArcCos(w[0]);
                s_cloudTexCoords[i][t][s][1] = Com_ClampedArcCos(w[1]);
            }
        }
    }
}

void RB_SkyIterator(void) {
    // Returning here also leaves skyRenderedThisView unset, so no sun is drawn.
    if (r_fastsky->integer) return;
    const render_shader_t *shader = tess.shader;
    ClipSkyPolygons();

    // A range of 1 to 1 puts the sky at the farthest depth, behind the world; 0 to 0 brings it in
    // front to be looked at.
    if (r_showsky->integer)
        kglDepthRange(0.0, 0.0);
    else
        kglDepthRange(1.0, 1.0);

    if (shader->outerbox[0] && shader->outerbox[0] != tr_images.defaultImage) {
        float il = tr_images.identityLight;
        kglColor3f(il, il, il);
        // Box points are relative to the viewer, so the matrix is moved for them and restored
        // before the clouds, which add the position themselves.
        kglPushMatrix();
        GL_State(0);
        const float *o = backEnd.viewParms.orientation.origin;
        kglTranslatef(o[0], o[1], o[2]);
        DrawSkyBox(shader);
        kglPopMatrix();
    }

    BuildCloudGeometry(shader);
    // No vertexes are left when the cloud height is not positive or no seen side can hold clouds.
    if (tess.numVertexes) RB_StageIteratorGeneric();

    kglDepthRange(0.0, 1.0);
    backEnd.skyRenderedThisView = 1;
}

// Starts a batch of its own, so anything still held in tess must be drawn before this call. The
// modelview matrix is replaced, not restored.
void RB_SunQuad(void) {
    if (!backEnd.skyRenderedThisView || !r_drawSun->integer || !tr_sunShader) return;
    kglLoadMatrixf(backEnd.viewParms.world.modelMatrix);
    const float *o = backEnd.viewParms.orientation.origin;
    kglTranslatef(o[0], o[1], o[2]);

    // The same distance as the sky box. With a zFar of 1750 the centre is 1000 away and the quad
    // reaches 400 to each side.
    float dist = backEnd.viewParms.zFar / 1.75f, size = dist * 0.4f;
    vec3_t centre, v1, v2;
    VectorScale(tr_sunDirection, dist, centre);
    // Two directions at right angles to the sun's and to each other, so the quad faces the viewer.
    VectorPerpendicular(v1, tr_sunDirection);
    CrossProduct(tr_sunDirection, v1, v2);
    VectorScale(v1, size, v1);
    VectorScale(v2, size, v2);

    kglDepthRange(1.0, 1.0);
    RB_BeginSurface(tr_sunShader, tess.fogNum);
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const float st[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; i++) {
        // The batch is empty after RB_BeginSurface, so slots 0 to 3 are written directly and the
        // counts set afterwards.
        for (int k = 0; k < 3; k++) tess.xyz[i][k] = centre[k] + corner[i][0] * v1[k] + corner[i][1] * v2[k];
        tess.texCoords[i][0][0] = st[i][0];
        tess.texCoords[i][0][1] = st[i][1];
        for (int k = 0; k < 4; k++) tess.vertexColors[i][k] = 255;
    }
    static const unsigned quad[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++) tess.indexes[i] = quad[i];
    tess.numVertexes = 4;
    tess.numIndexes = 6;
    RB_EndSurface();
    // Without this, whatever is drawn next would keep the sun's far depth.
    kglDepthRange(0.0, 1.0);
}
