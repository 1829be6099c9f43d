// The per-vertex calculations of a batch: waves over the 1024-entry function tables, the
// seeded value noise, the vertex deforms, the colour and alpha generators, the texture
// coordinate generators and modifiers, and the fading of colours by fog. All of it runs on
// the back end over `tess` for its shader and shader time.
//
// Table indexes come from times and script values of any size: a value is reduced to its
// place in the table before it is turned into an int, so the index is the one the plain
// conversion gives wherever that conversion is defined, and never undefined elsewhere.
#include "renderer/shader_local.h"

#include <math.h>
#include <string.h>

namespace {

// Rewrites the batch in `tess` in place, then derives from it the colours and texture coordinates
// a stage draws with. RB_ApplyDeforms changes positions, normals and sometimes the whole vertex
// list; RB_StageColors and RB_StageTexCoords read the result, so the deforms must come first and
// run once per batch. The stage functions write only to the `svars` arrays, so they can run again
// for another stage without harm to the batch. Waves go through TableForFunc, and noise needs
// R_NoiseSetup to have filled the two tables here. Fog enters through RB_FogCoordinates, which
// serves both fog texture coordinates and the fading of colours.
float r_noiseTable[256];
// Holds random values in 0..255 and may contain repeats, so it is no true permutation. The lookup
// needs only that each entry is a valid index.
int r_noisePerm[256];

// Hashes a lattice point by feeding each lookup into the next coordinate. The masks wrap any int,
// negative ones too, so callers may pass a cell plus 1: 256 lands on entry 0 and the noise repeats
// every 256 cells on each axis.
inline int NoiseIndex(int x, int y, int z, int t) {
    return r_noisePerm[(x + r_noisePerm[(y + r_noisePerm[(z + r_noisePerm[t & 255]) & 255]) & 255]) & 255];
}

inline float NoiseValue(int x, int y, int z, int t) { return r_noiseTable[NoiseIndex(x, y, z, t)]; }

// floor(v) mod 256 and the fraction; only the low 8 bits of the integer part matter.
inline int NoiseCell(float v, float *fraction) {
    // Floor, not truncation, keeps the fraction from going negative: -0.25 gives floor -1,
    // fraction 0.75 and cell 255.
    float f = floorf(v);
    // NaN is the one value unequal to itself. NaN and infinity have no cell, and converting them
    // to int would be undefined, so they sample cell 0 at fraction 0.
    if (!(f == f) || isinf(f)) {
        *fraction = 0;
        return 0;
    }
    *fraction = v - f;
    // The remainder is taken while still a float, so the int conversion sees a magnitude below 256
    // however large the coordinate is.
    return (int)fmodf(f, 256.0f) & 255;
}

inline float Lerp(float a, float b, float f) { return a + (b - a) * f; }

// A value already scaled to table steps, truncated or rounded, as a table place.
inline int TableIndexTruncated(float v) {
    // NaN fails every comparison, so it needs its own test ahead of the range check; it takes the
    // first table entry.
    if (!(v == v)) return 0;
    // Masking a negative int wraps it from the end of the table: -1.5 truncates to -1, which
    // becomes the last entry.
    if (v > -2147483000.0f && v < 2147483000.0f) return (int)v & FUNCTABLE_MASK;
    return (int)fmodf(v, (float)FUNCTABLE_SIZE) & FUNCTABLE_MASK;   // such a float is whole
}

// Differs from the truncating version near a step's upper end: 1023.6 rounds to 1024 and wraps to
// entry 0, where truncation would stay on 1023. Swapping the two shifts a wave by up to one step.
inline int TableIndexRounded(float v) {
    if (!(v == v)) return 0;
    if (v > -2147483000.0f && v < 2147483000.0f) return RB_RoundFloat(v) & FUNCTABLE_MASK;
    return (int)fmodf(v, (float)FUNCTABLE_SIZE) & FUNCTABLE_MASK;
}

// Written as "not greater than 0" so that NaN also ends at 0. Fractions are dropped, not rounded:
// 254.9 gives 254.
inline byte ClampByte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return (byte)(int)v;
}

const render_entity_t *CurrentEntity(void) { return backEnd.currentEntity; }

// A null entity counts as the world, so callers that get 0 back know the pointer can be read.
int IsWorldEntity(const render_entity_t *ent) { return !ent || ent == &frontEnd.worldEntity; }

// Fog 0 means no fog; valid numbers run from 1 to tr_numWorldFogs - 1. Callers must handle null.
const render_fog_t *BatchFog(void) {
    if (tess.fogNum <= 0 || tess.fogNum >= tr_numWorldFogs || !tr_worldFogs) return nullptr;
    return &tr_worldFogs[tess.fogNum];
}

// ---------------------------------------------------------------- deforms

void DeformWave(const vertex_deform_t *ds) {
    const wave_spec_t &w = ds->deformationWave;
    // With no frequency the wave is the same for the whole batch, so one value pushes every vertex
    // along its normal and the spread plays no part.
    if (w.frequency == 0) {
        float scale = RB_WaveValue(&w);
        for (int i = 0; i < tess.numVertexes; i++) VectorMA(tess.xyz[i], scale, tess.normal[i], tess.xyz[i]);
        return;
    }
    const float *table = TableForFunc(w.func);
    for (int i = 0; i < tess.numVertexes; i++) {
        float *xyz = tess.xyz[i];
        // The sum of the coordinates shifts the phase, so neighbouring vertices sit at different
        // places in the wave. With a spread of 0.01, a vertex at (10, 20, 70) is shifted by 1, a
        // full cycle, and moves as one at the origin does.
        float off = (xyz[0] + xyz[1] + xyz[2]) * ds->deformationSpread;
        float scale = table[TableIndexRounded((off + w.phase + tess.shaderTime * w.frequency) * FUNCTABLE_SIZE)] *
                          w.amplitude +
                      w.base;
        VectorMA(xyz, scale, tess.normal[i], xyz);
    }
}

// Only the normals move here, so the effect shows in later steps that read them, such as lighting
// and environment mapping.
void DeformNormals(const vertex_deform_t *ds) {
    const wave_spec_t &w = ds->deformationWave;
    float t = tess.shaderTime * w.frequency;
    for (int i = 0; i < tess.numVertexes; i++) {
        float x = tess.xyz[i][0] * 0.98f, y = tess.xyz[i][1] * 0.98f, z = tess.xyz[i][2] * 0.98f;
        float *n = tess.normal[i];
        n[0] += w.amplitude * R_NoiseSample4(x, y, z, t);
        // The shifts of 100 and 200 in x read other parts of the same noise, so the three
        // components vary independently instead of moving together.
        n[1] += w.amplitude * R_NoiseSample4(x + 100, y, z, t);
        n[2] += w.amplitude * R_NoiseSample4(x + 200, y, z, t);
        // The noise changes the normal's length, so it is scaled back; the lighting code uses its
        // dot products as cosines.
        float inv = K_InvSqrt(DotProduct(n, n));
        VectorScale(n, inv, n);
    }
}

void DeformBulge(const vertex_deform_t *ds) {
    // Runs on the refdef time, scaled by 0.001, and not on the shader time the other deforms use.
    float now = ds->bulgeSpeed * (float)backEnd.refdef.time * 0.001f;
    for (int i = 0; i < tess.numVertexes; i++) {
        float off = tess.texCoords[i][0][0] * ds->bulgeWidth + now;
        // The factor equals 1024 / (2 * pi), so `off` is an angle in radians and one turn spans
        // the table once.
        float scale = r_sinTable[TableIndexTruncated(off * 162.97466f)] * ds->bulgeHeight;
        VectorMA(tess.xyz[i], scale, tess.normal[i], tess.xyz[i]);
    }
}

// The wave is read once, so the batch shifts as a rigid body and its normals stay valid.
void DeformMove(const vertex_deform_t *ds) {
    float scale = RB_WaveValue(&ds->deformationWave);
    vec3_t offset;
    VectorScale(ds->moveVector, scale, offset);
    for (int i = 0; i < tess.numVertexes; i++) VectorAdd(tess.xyz[i], offset, tess.xyz[i]);
}

// A view axis in the current entity's frame.
void ViewAxisInEntityFrame(int axis, vec3_t out) {
    const float *v = backEnd.viewParms.orientation.axis[axis];
    if (IsWorldEntity(CurrentEntity())) {
        VectorCopy(v, out);
        return;
    }
    for (int i = 0; i < 3; i++) out[i] = DotProduct(v, backEnd.orientation.axis[i]);
}

void AutospriteDeform(void) {
    if (tess.numVertexes & 3) R_Printf(PRINT_WARNING, "Autosprite shader %s had odd vertex count", tess.shader->name);
    if (tess.numIndexes != (tess.numVertexes >> 2) * 6)
        R_Printf(PRINT_WARNING, "Autosprite shader %s had odd index count", tess.shader->name);

    // The old count is kept because the counts are reset to 0 and the new quads are then written
    // over the same arrays. Everything needed from a quad must be read into locals before it is
    // pushed.
    int oldVerts = tess.numVertexes;
    tess.numVertexes = 0;
    tess.numIndexes = 0;

    vec3_t leftDir, upDir;
    ViewAxisInEntityFrame(1, leftDir);
    ViewAxisInEntityFrame(2, upDir);
    const render_entity_t *ent = CurrentEntity();

    // Works on whole groups of four; leftover vertices are dropped, so 6 vertices yield one quad.
    for (int i = 0; i + 3 < oldVerts; i += 4) {
        vec3_t mid, delta, left, up;
        for (int k = 0; k < 3; k++)
            mid[k] = 0.25f * (tess.xyz[i][k] + tess.xyz[i + 1][k] + tess.xyz[i + 2][k] + tess.xyz[i + 3][k]);
        VectorSubtract(tess.xyz[i], mid, delta);
        // The centre-to-corner distance times 0.707 is half the side of a square. For a side of 10
        // the distance is 7.07 and the radius 5.
        float radius = VectorMagnitude(delta) * 0.707f;
        VectorScale(leftDir, radius, left);
        VectorScale(upDir, radius, up);
        // A mirrored view flips handedness; turning `left` round keeps the winding of the quad as
        // it appears on screen.
        if (backEnd.viewParms.isMirror) VectorNegate(left, left);
        if (ent && !IsWorldEntity(ent) && ent->e.axisScaled) {
            float length = VectorMagnitude(ent->e.axis[0]);
            // The first axis stands for the scale in all directions. A length of 0 gives 0 here
            // instead of a division by zero, and the quad shrinks to its midpoint.
            float inv = length ? 1.0f / length : 0.0f;
            VectorScale(left, inv, left);
            VectorScale(up, inv, up);
        }
        byte color[4];
        // Copied out first, since pushing the quad writes into the vertex arrays this colour is
        // read from.
        memcpy(color, tess.vertexColors[i], 4);
        RB_PushQuad(mid, left, up, color);
    }
}

// Turns each long quad about its own length to face the viewer. The two shortest edges are taken
// as its ends, and their four corners are moved sideways around the edge midpoints. Vertex and
// index counts stay as they were, unlike in AutospriteDeform.
void Autosprite2Deform(void) {
    // All six vertex pairs, diagonals included, because the order of the corners in a quad is not
    // assumed.
    static const int edgeVerts[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    if (tess.numVertexes & 3) R_Printf(PRINT_WARNING, "Autosprite2 shader %s had odd vertex count", tess.shader->name);
    if (tess.numIndexes != (tess.numVertexes >> 2) * 6)
        R_Printf(PRINT_WARNING, "Autosprite2 shader %s had odd index count", tess.shader->name);

    vec3_t forward;
    ViewAxisInEntityFrame(0, forward);

    for (int i = 0, indexes = 0; i + 3 < tess.numVertexes; i += 4, indexes += 6) {
        float lengths[2] = {999999, 999999};
        int nums[2] = {0, 0};
        for (int j = 0; j < 6; j++) {
            vec3_t d;
            VectorSubtract(tess.xyz[i + edgeVerts[j][0]], tess.xyz[i + edgeVerts[j][1]], d);
            float l = DotProduct(d, d);
            // Keeps the two smallest squared lengths. A 2 by 10 quad gives 4, 4, 100, 100, 104 and
            // 104: the first 4 takes slot 0, and the second, not being smaller, falls through to
            // slot 1.
            if (l < lengths[0]) {
                nums[1] = nums[0];
                lengths[1] = lengths[0];
                nums[0] = j;
                lengths[0] = l;
            } else if (l < lengths[1]) {
                nums[1] = j;
                lengths[1] = l;
            }
        }
        vec3_t mid[2];
        for (int j = 0; j < 2; j++) {
            const float *a = tess.xyz[i + edgeVerts[nums[j]][0]], *b = tess.xyz[i + edgeVerts[nums[j]][1]];
            for (int k = 0; k < 3; k++) mid[j][k] = 0.5f * (a[k] + b[k]);
        }
        vec3_t major, minor;
        VectorSubtract(mid[1], mid[0], major);
        // The new width direction is at right angles to both the long axis and the view direction,
        // which keeps the long axis fixed while the flat side turns to the viewer.
        CrossProduct(major, forward, minor);
        VectorNormalize(minor);

        for (int j = 0; j < 2; j++) {
            int p = edgeVerts[nums[j]][0], q = edgeVerts[nums[j]][1];
            // Lengths were compared squared, so the root is taken only for the two chosen edges;
            // half of it on each side of the midpoint preserves the width.
            float l = 0.5f * sqrtf(lengths[j]);
            int found = 0;
            // Looks for p directly followed by q in the quad's six indexes. That order decides
            // which corner goes to which side, so the triangles keep a consistent winding. Each
            // quad's indexes must therefore lie together, in the order of the quads.
            for (int k = 0; k < 5 && indexes + k + 1 < tess.numIndexes; k++)
                if (tess.indexes[indexes + k] == (unsigned)(i + p) &&
                    tess.indexes[indexes + k + 1] == (unsigned)(i + q))
                    found = 1;
            float sign = found ? 1.0f : -1.0f;
            VectorMA(mid[j], -sign * l, minor, tess.xyz[i + p]);
            VectorMA(mid[j], sign * l, minor, tess.xyz[i + q]);
        }
    }
}

// Replaces the batch with one quad per visible character, laid out on the plane of the first four
// vertices. With fewer than four the batch is left alone; an empty string leaves it with no
// vertices.
void DeformText(const char *text) {
    if (tess.numVertexes < 4) return;
    vec3_t height = {0, 0, 0}, width, mid = {0, 0, 0};
    static const vec3_t down = {0, 0, -1};
    // Gives the horizontal direction of the text. A normal along z makes this product zero, and
    // the characters then have no width. It must be read before the pushes overwrite the normals.
    CrossProduct(tess.normal[0], down, width);
    float bottom = 999999, top = -999999;
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) mid[k] += 0.25f * tess.xyz[i][k];
        if (tess.xyz[i][2] < bottom) bottom = tess.xyz[i][2];
        if (tess.xyz[i][2] > top) top = tess.xyz[i][2];
    }
    float halfHeight = (top - bottom) * 0.5f;
    height[2] = halfHeight;
    // Half a character's width is three quarters of half its height. The negative sign makes
    // `width` point against the reading direction, which is why the loop steps by -2.
    VectorScale(width, halfHeight * -0.75f, width);

    tess.numVertexes = 0;
    tess.numIndexes = 0;
    // The strings come from a module: at most one line of SCENE_TEXT_CHARS is read.
    int len = (int)strnlen(text, SCENE_TEXT_CHARS);
    vec3_t origin;
    // Starts half a line back so that the text is centred: with 3 characters and a half width of
    // 6, the centres lie at -12, 0 and 12 along the line.
    VectorMA(mid, (float)(len - 1), width, origin);
    static const byte white[4] = {255, 255, 255, 255};
    for (int i = 0; i < len; i++) {
        // The unsigned cast keeps characters above 127 from becoming negative rows.
        int ch = (unsigned char)text[i];
        if (ch != ' ') {
            // The image is a grid of 16 by 16 cells. 'A' is 65, so row 4 and column 1, at 0.25
            // down and 0.0625 across.
            float row = (float)(ch >> 4) * 0.0625f, col = (float)(ch & 15) * 0.0625f;
            RB_PushQuadTex(origin, width, height, white, col, row, col + 0.0625f, row + 0.0625f);
        }
        VectorMA(origin, -2, width, origin);
    }
}

// ---------------------------------------------------------------- colours

void WaveColors(const wave_spec_t *wave) {
    float v;
    // Noise has no table, so it must be caught before RB_WaveValue, which would raise an error for
    // it. It also skips the identityLight factor, and its phase is multiplied by the frequency,
    // unlike in the table waves.
    if (wave->func == WF_NOISE)
        v = wave->base + R_NoiseSample4(0, 0, 0, (tess.shaderTime + wave->phase) * wave->frequency) * wave->amplitude;
    else
        v = RB_WaveValue(wave) * tr_images.identityLight;
    if (!(v > 0)) v = 0;
    if (v > 1) v = 1;
    int g = RB_RoundFloat(v * 255);
    for (int i = 0; i < tess.numVertexes; i++) {
        tess.svarsColors[i][0] = tess.svarsColors[i][1] = tess.svarsColors[i][2] = (byte)g;
        tess.svarsColors[i][3] = 255;
    }
}

void SpecularAlpha(void) {
    static const vec3_t lightOrigin = {-960, 1980, 96};
    for (int i = 0; i < tess.numVertexes; i++) {
        const float *v = tess.xyz[i], *n = tess.normal[i];
        vec3_t lightDir, reflected, viewer;
        VectorSubtract(lightOrigin, v, lightDir);
        float inv = K_InvSqrt(DotProduct(lightDir, lightDir));
        VectorScale(lightDir, inv, lightDir);
        float d = DotProduct(n, lightDir);
        // Mirrors the light direction about the normal; the highlight is strongest where this
        // points at the viewer.
        for (int k = 0; k < 3; k++) reflected[k] = n[k] * 2 * d - lightDir[k];
        VectorSubtract(backEnd.orientation.viewOrigin, v, viewer);
        float l = DotProduct(reflected, viewer) * K_InvSqrt(DotProduct(viewer, viewer));
        // Facing away, or NaN, gives no highlight. Without this test the even power below would
        // turn negative values into a bright spot.
        if (!(l > 0)) {
            tess.svarsColors[i][3] = 0;
            continue;
        }
        l = l * l;
        // Squaring twice gives the fourth power and a tighter highlight: 0.5 becomes 0.0625, an
        // alpha of 15.
        l = l * l;
        tess.svarsColors[i][3] = ClampByte(l * 255);
    }
}

// Alpha grows with distance from the eye, from 0 at the eye to 255 at portalRange and beyond; half
// the range gives 127.
void PortalAlpha(void) {
    const render_entity_t *ent = CurrentEntity();
    vec3_t eye;
    VectorCopy(backEnd.viewParms.orientation.origin, eye);
    if (ent) VectorSubtract(eye, ent->e.origin, eye);
    for (int i = 0; i < tess.numVertexes; i++) {
        vec3_t v;
        VectorSubtract(tess.xyz[i], eye, v);
        float l = VectorMagnitude(v) / tess.shader->portalRange;
        if (!(l > 0))
            tess.svarsColors[i][3] = 0;
        else if (l > 1)
            tess.svarsColors[i][3] = 255;
        else
            tess.svarsColors[i][3] = (byte)(int)(l * 255);
    }
}

void FadeByFog(int adjust) {
    // Static because of its size, so the function is not reentrant. The batch must not exceed
    // SHADER_MAX_VERTEXES.
    static float st[SHADER_MAX_VERTEXES][2];
    RB_FogCoordinates(st);
    for (int i = 0; i < tess.numVertexes; i++) {
        float f = 1.0f - R_FogDensityAt(st[i][0], st[i][1]);
        byte *c = tess.svarsColors[i];
        // Mode 1 fades red, green and blue, mode 3 only alpha, and mode 2 all four. At a fog
        // density of 0.25 a channel of 200 drops to 150.
        int first = adjust == 3 ? 3 : 0, last = adjust == 1 ? 2 : 3;
        for (int k = first; k <= last; k++) c[k] = ClampByte((float)c[k] * f);
    }
}

// ---------------------------------------------------------------- texture coordinates

void EnvironmentTexCoords(float (*st)[2]) {
    for (int i = 0; i < tess.numVertexes; i++) {
        const float *v = tess.xyz[i], *n = tess.normal[i];
        vec3_t viewer, reflected;
        VectorSubtract(backEnd.orientation.viewOrigin, v, viewer);
        float inv = K_InvSqrt(DotProduct(viewer, viewer));
        VectorScale(viewer, inv, viewer);
        float d = DotProduct(n, viewer);
        for (int k = 0; k < 3; k++) reflected[k] = n[k] * 2 * d - viewer[k];
        st[i][0] = 0.5f + reflected[1] * 0.5f;
        st[i][1] = 0.5f - reflected[2] * 0.5f;
    }
}

void TransformTexCoords(float (*st)[2], const float m[2][2], const float t[2]) {
    for (int i = 0; i < tess.numVertexes; i++) {
        // Both inputs are saved because each output needs both, and the first write would spoil
        // the second result.
        float s0 = st[i][0], t0 = st[i][1];
        st[i][0] = s0 * m[0][0] + t0 * m[1][0] + t[0];
        st[i][1] = s0 * m[0][1] + t0 * m[1][1] + t[1];
    }
}

void ScrollTexCoords(float (*st)[2], const float speed[2]) {
    float a = speed[0] * tess.shaderTime, b = speed[1] * tess.shaderTime;
    // Whole repeats are removed so that coordinates stay small and precise as time grows: 0.25 at
    // time 10 is 2.5 and becomes 0.5. On a repeating texture this looks the same.
    a -= floorf(a);
    b -= floorf(b);
    for (int i = 0; i < tess.numVertexes; i++) {
        st[i][0] += a;
        st[i][1] += b;
    }
}

void ApplyTexMod(const texcoord_mod_t *mod, float (*st)[2]) {
    switch (mod->type) {
    case 1: TransformTexCoords(st, mod->matrix, mod->translate); break;
    case 2: {
        float now = mod->wave.phase + tess.shaderTime * mod->wave.frequency;
        for (int i = 0; i < tess.numVertexes; i++) {
            const float *v = tess.xyz[i];
            // The factors 1/128 and 0.125 make 1/1024, so the sine completes one cycle per 1024
            // units. It is driven by position, not by st, so vertices at the same place move
            // alike.
            st[i][0] += r_sinTable[TableIndexTruncated(((v[0] + v[2]) * 1.0f / 128 * 0.125f + now) * FUNCTABLE_SIZE)] *
                        mod->wave.amplitude;
            st[i][1] += r_sinTable[TableIndexTruncated((v[1] * 1.0f / 128 * 0.125f + now) * FUNCTABLE_SIZE)] *
                        mod->wave.amplitude;
        }
        break;
    }
    case 3: ScrollTexCoords(st, mod->scroll); break;
    case 4:
        for (int i = 0; i < tess.numVertexes; i++) {
            st[i][0] *= mod->scale[0];
            st[i][1] *= mod->scale[1];
        }
        break;
    case 5: {
        // A wave value of 0 would stretch without end: every coordinate takes the centre.
        float value = RB_WaveValue(&mod->wave);
        float p = value != 0 ? 1.0f / value : 0.0f;
        const float m[2][2] = {{p, 0}, {0, p}};
        // The offset keeps the centre fixed. A wave value of 2 gives p = 0.5 and an offset of
        // 0.25: 0.5 stays put, while 0..1 shrinks to 0.25..0.75 and the image looks twice as
        // large.
        const float t[2] = {0.5f - 0.5f * p, 0.5f - 0.5f * p};
        TransformTexCoords(st, m, t);
        break;
    }
    case 6: {
        // The factor equals 1024 / 360, so the speed is in degrees per second. A speed of 90 at
        // time 1 gives -256, which wraps to 768.
        int a = TableIndexTruncated(-mod->rotateSpeed * tess.shaderTime * 2.8444445f);
        // The cosine is the sine a quarter of the table further on; the mask brings 768 + 256 back
        // to entry 0.
        float sn = r_sinTable[a & FUNCTABLE_MASK], cs = r_sinTable[(a + FUNCTABLE_SIZE / 4) & FUNCTABLE_MASK];
        const float m[2][2] = {{cs, sn}, {-sn, cs}};
        const float t[2] = {0.5f - 0.5f * cs + 0.5f * sn, 0.5f - 0.5f * sn - 0.5f * cs};
        TransformTexCoords(st, m, t);
        break;
    }
    case 7: {
        const render_entity_t *ent = CurrentEntity();
        // The entity's offset is used as a scroll speed, so it is multiplied by the shader time.
        if (ent) ScrollTexCoords(st, ent->e.tintTexOffset);
        break;
    }
    }
}

}   // namespace

// ---------------------------------------------------------------- noise and waves

void R_NoiseSetup(void) {
    unsigned state = 1001;
    auto next = [&state]() {
        // Unsigned arithmetic wraps by definition, which the generator relies on; the line below
        // keeps 15 of the upper bits.
        state = state * 214013u + 2531011u;
        return (int)((state >> 16) & 0x7FFF);
    };
    for (int i = 0; i < 256; i++) {
        r_noiseTable[i] = (float)next() / 32767.0f * 2 - 1;
        r_noisePerm[i] = (int)((float)next() / 32767.0f * 255) & 255;
    }
}

// Blends the 16 lattice values around the point: along x, then y, then z in each of two time
// slices, then between the slices by the time fraction. The result moves smoothly and stays within
// the range of the table, -1 to 1.
float R_NoiseSample4(float x, float y, float z, float t) {
    float fx, fy, fz, ft;
    int ix = NoiseCell(x, &fx), iy = NoiseCell(y, &fy), iz = NoiseCell(z, &fz), it = NoiseCell(t, &ft);
    float slice[2];
    for (int i = 0; i < 2; i++) {
        int tt = it + i;
        float v00 = Lerp(NoiseValue(ix, iy, iz, tt), NoiseValue(ix + 1, iy, iz, tt), fx);
        float v10 = Lerp(NoiseValue(ix, iy + 1, iz, tt), NoiseValue(ix + 1, iy + 1, iz, tt), fx);
        float v01 = Lerp(NoiseValue(ix, iy, iz + 1, tt), NoiseValue(ix + 1, iy, iz + 1, tt), fx);
        float v11 = Lerp(NoiseValue(ix, iy + 1, iz + 1, tt), NoiseValue(ix + 1, iy + 1, iz + 1, tt), fx);
        slice[i] = Lerp(Lerp(v00, v10, fy), Lerp(v01, v11, fy), fz);
    }
    return Lerp(slice[0], slice[1], ft);
}

int RB_RoundFloat(float f) {
    if (!(f == f)) return 0;
    // This is the largest float below 2^31. From there up the result saturates, since the
    // conversion would be undefined for larger values.
    if (f >= 2147483520.0f) return 0x7FFFFFFF;
    if (f <= -2147483648.0f) return (int)0x80000000;
    // Follows the current rounding mode; by default halves go to the even neighbour, so 2.5 gives
    // 2 and 3.5 gives 4.
    return (int)nearbyintf(f);
}

float *TableForFunc(int func) {
    switch (func) {
    case WF_SIN: return r_sinTable;
    case WF_SQUARE: return r_squareTable;
    case WF_TRIANGLE: return r_triangleTable;
    case WF_SAWTOOTH: return r_sawToothTable;
    case WF_INVERSE_SAWTOOTH: return r_inverseSawToothTable;
    default: break;
    }
    // Nothing is returned after this call, so the function relies on R_Error not coming back.
    R_Error(ERROR_DROP, "TableForFunc called with invalid function '%d' in shader '%s'\n", func,
            tess.shader ? tess.shader->name : "");
}

float RB_WaveValue(const wave_spec_t *wave) {
    const float *table = TableForFunc(wave->func);
    // Phase and frequency count in cycles. Phase 0.25 and frequency 0.5 at time 3 give 1.75
    // cycles, or step 1792, which wraps to 768, three quarters through the table.
    return table[TableIndexRounded((wave->phase + tess.shaderTime * wave->frequency) * FUNCTABLE_SIZE)] *
               wave->amplitude +
           wave->base;
}

float RB_WaveValueClamped(const wave_spec_t *wave) {
    float v = RB_WaveValue(wave);
    if (!(v > 0)) return 0;
    return v > 1 ? 1 : v;
}

// ---------------------------------------------------------------- the stage calculations

void RB_ApplyDeforms(void) {
    const render_shader_t *shader = tess.shader;
    // Deforms run in script order and each works on what the one before left in `tess`, so
    // reordering them changes the shape.
    for (int i = 0; i < shader->numDeforms && i < MAX_SHADER_DEFORMS; i++) {
        const vertex_deform_t *ds = &shader->deforms[i];
        switch (ds->deformation) {
        case 1: DeformWave(ds); break;
        case 2: DeformNormals(ds); break;
        case 3: DeformBulge(ds); break;
        case 4: DeformMove(ds); break;
        case 5: RB_FlattenOntoShadowPlane(); break;
        case 6: AutospriteDeform(); break;
        case 7: Autosprite2Deform(); break;
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: DeformText(backEnd.refdef.text[ds->deformation - 8]); break;
        default: break;
        }
    }
}

void RB_LightingDiffuseColors(byte (*colors)[4]) {
    const render_entity_t *ent = CurrentEntity();
    if (!ent) ent = &frontEnd.worldEntity;
    for (int i = 0; i < tess.numVertexes; i++) {
        float d = DotProduct(tess.normal[i], ent->lightDir);
        // Surfaces turned away from the light take the prepared ambient colour, including its
        // alpha; lit ones get an alpha of 255.
        if (d <= 0) {
            memcpy(colors[i], ent->ambientLightRGBA, 4);
            continue;
        }
        for (int k = 0; k < 3; k++) {
            int c = RB_RoundFloat(ent->ambientLight[k] + d * ent->directedLight[k]);
            // Each channel is clamped by itself before the cast, which would otherwise wrap.
            // Ambient 60 plus 200 at full light is 260 and becomes 255, not 4.
            colors[i][k] = (byte)(c > 255 ? 255 : c < 0 ? 0 : c);
        }
        colors[i][3] = 255;
    }
}

// Colour comes first, as most generators also write alpha; the alpha generator then overwrites or
// keeps that byte, and fog scales the result last. Where a source is missing, such as a null
// entity, the buffer keeps its earlier contents.
void RB_StageColors(const render_stage_t *stage) {
    const render_entity_t *ent = CurrentEntity();
    const float identityLight = tr_images.identityLight;
    int n = tess.numVertexes;

    switch (stage->rgbGen) {
    case CGEN_IDENTITY: memset(tess.svarsColors, 255, (size_t)n * 4); break;
    default:
    case CGEN_IDENTITY_LIGHTING: memset(tess.svarsColors, tr_images.identityLightByte, (size_t)n * 4); break;
    case CGEN_ENTITY:
        if (ent)
            for (int i = 0; i < n; i++) memcpy(tess.svarsColors[i], ent->e.tintRGBA, 4);
        break;
    case CGEN_ONE_MINUS_ENTITY:
        if (ent)
            for (int i = 0; i < n; i++)
                for (int k = 0; k < 4; k++) tess.svarsColors[i][k] = (byte)(255 - ent->e.tintRGBA[k]);
        break;
    case CGEN_EXACT_VERTEX: memcpy(tess.svarsColors, tess.vertexColors, (size_t)n * 4); break;
    case CGEN_VERTEX:
        if (identityLight == 1) {
            memcpy(tess.svarsColors, tess.vertexColors, (size_t)n * 4);
        } else {
            for (int i = 0; i < n; i++) {
                for (int k = 0; k < 3; k++)
                    tess.svarsColors[i][k] = (byte)(int)((float)tess.vertexColors[i][k] * identityLight);
                tess.svarsColors[i][3] = tess.vertexColors[i][3];
            }
        }
        break;
    case CGEN_ONE_MINUS_VERTEX:
        for (int i = 0; i < n; i++)
            for (int k = 0; k < 3; k++) {
                int c = 255 - tess.vertexColors[i][k];
                tess.svarsColors[i][k] = identityLight == 1 ? (byte)c : (byte)(int)((float)c * identityLight);
            }
        break;
    case CGEN_WAVEFORM: WaveColors(&stage->rgbWave); break;
    case CGEN_LIGHTING_DIFFUSE: RB_LightingDiffuseColors(tess.svarsColors); break;
    case CGEN_FOG: {
        const render_fog_t *fog = BatchFog();
        if (fog)
            for (int i = 0; i < n; i++) memcpy(tess.svarsColors[i], fog->colorRGBA, 4);
        break;
    }
    case CGEN_CONST:
        for (int i = 0; i < n; i++) memcpy(tess.svarsColors[i], stage->constantColor, 4);
        break;
    }

    switch (stage->alphaGen) {
    case AGEN_SKIP: break;
    case AGEN_IDENTITY:
        // Identity colours already hold 255. Vertex colours copied at an identityLight of 1 keep
        // their own alpha here, while scaled ones are set to 255.
        if (stage->rgbGen != CGEN_IDENTITY && !(stage->rgbGen == CGEN_VERTEX && identityLight == 1))
            for (int i = 0; i < n; i++) tess.svarsColors[i][3] = 255;
        break;
    case AGEN_ENTITY:
        if (ent)
            for (int i = 0; i < n; i++) tess.svarsColors[i][3] = ent->e.tintRGBA[3];
        break;
    case AGEN_ONE_MINUS_ENTITY:
        if (ent)
            for (int i = 0; i < n; i++) tess.svarsColors[i][3] = (byte)(255 - ent->e.tintRGBA[3]);
        break;
    case AGEN_VERTEX:
        // Both branches of CGEN_VERTEX have already copied the vertex alpha.
        if (stage->rgbGen != CGEN_VERTEX)
            for (int i = 0; i < n; i++) tess.svarsColors[i][3] = tess.vertexColors[i][3];
        break;
    case AGEN_ONE_MINUS_VERTEX:
        for (int i = 0; i < n; i++) tess.svarsColors[i][3] = (byte)(255 - tess.vertexColors[i][3]);
        break;
    case AGEN_LIGHTING_SPECULAR: SpecularAlpha(); break;
    case AGEN_WAVEFORM: {
        byte a = (byte)(int)(RB_WaveValueClamped(&stage->alphaWave) * 255);
        for (int i = 0; i < n; i++) tess.svarsColors[i][3] = a;
        break;
    }
    case AGEN_PORTAL: PortalAlpha(); break;
    case AGEN_CONST:
        if (stage->rgbGen != CGEN_CONST)
            for (int i = 0; i < n; i++) tess.svarsColors[i][3] = stage->constantColor[3];
        break;
    }

    if (BatchFog() && stage->adjustColorsForFog >= 1 && stage->adjustColorsForFog <= 3)
        FadeByFog(stage->adjustColorsForFog);
}

void RB_StageTexCoords(const render_stage_t *stage) {
    for (int b = 0; b < NUM_TEXTURE_BUNDLES; b++) {
        const stage_texture_set_t &bundle = stage->bundle[b];
        float(*st)[2] = tess.svarsTexcoords[b];
        int n = tess.numVertexes;
        switch (bundle.tcGen) {
        // Ends the whole function, not just this bundle, so bundles must be filled from 0 without
        // gaps.
        case TCGEN_NONE: return;
        case TCGEN_LIGHTMAP:
            for (int i = 0; i < n; i++) {
                st[i][0] = tess.texCoords[i][1][0];
                st[i][1] = tess.texCoords[i][1][1];
            }
            break;
        case TCGEN_TEXTURE:
            for (int i = 0; i < n; i++) {
                st[i][0] = tess.texCoords[i][0][0];
                st[i][1] = tess.texCoords[i][0][1];
            }
            break;
        case TCGEN_ENVIRONMENT: EnvironmentTexCoords(st); break;
        case TCGEN_FOG: RB_FogCoordinates(st); break;
        case TCGEN_VECTOR:
            for (int i = 0; i < n; i++) {
                st[i][0] = DotProduct(tess.xyz[i], bundle.tcGenVectors[0]);
                st[i][1] = DotProduct(tess.xyz[i], bundle.tcGenVectors[1]);
            }
            break;
        default: memset(st, 0, sizeof(float) * 2 * (size_t)n); break;
        }
        // Modifiers apply in order, each to the previous one's output; type 0 marks the end of the
        // list.
        for (int m = 0; m < bundle.numTexMods && m < MAX_TEXCOORD_MODS; m++) {
            const texcoord_mod_t *mod = &bundle.texMods[m];
            if (mod->type == 0) break;
            if (mod->type < 0 || mod->type > 7)
                R_Error(ERROR_DROP, "ERROR: unknown texmod '%d' in shader '%s'\n", mod->type, tess.shader->name);
            ApplyTexMod(mod, st);
        }
    }
}

// The first coordinate is the scaled depth along the view direction, the second how far the vertex
// lies in the fog. The fog plane is brought into the entity's frame once, so vertices need no
// transform of their own.
void RB_FogCoordinates(float (*st)[2]) {
    const render_fog_t *fog = BatchFog();
    if (!fog) {
        for (int i = 0; i < tess.numVertexes; i++) st[i][0] = st[i][1] = 0;
        return;
    }
    const orientation_t &o = backEnd.orientation;
    vec3_t local;
    VectorSubtract(o.origin, backEnd.viewParms.orientation.origin, local);
    // the eye-space depth row of the model matrix, and the offset of the entity's origin
    float distance[4] = {-o.modelMatrix[2], -o.modelMatrix[6], -o.modelMatrix[10],
                         DotProduct(local, backEnd.viewParms.orientation.axis[0])};
    for (float &d : distance) d *= fog->tcScale;
    distance[3] += 1.0f / 512;

    // Without a visible surface the eye is inside, and every vertex is deep in the fog.
    float depth[4] = {0, 0, 0, 1};
    float eyeT = 1;
    int eyeOutside = 0;
    if (fog->hasSurface) {
        for (int k = 0; k < 3; k++) depth[k] = DotProduct(fog->surface, o.axis[k]);
        depth[3] = DotProduct(fog->surface, o.origin) - fog->surface[3];
        eyeT = DotProduct(o.viewOrigin, depth) + depth[3];
        // `depth` measures signed distance from the surface, positive inside the fog, so a
        // negative value puts the eye outside.
        eyeOutside = eyeT < 0;
    }
    for (int i = 0; i < tess.numVertexes; i++) {
        const float *v = tess.xyz[i];
        st[i][0] = DotProduct(v, distance) + distance[3];
        float t = DotProduct(v, depth) + depth[3];
        // From outside, t / (t - eyeT) is the share of the line from eye to vertex that lies in
        // fog. With t = 30 and eyeT = -10 it is 0.75, giving 23.5/32. Since t is at least 1 and
        // eyeT is negative there, the divisor cannot be zero.
        if (eyeOutside)
            st[i][1] = t < 1.0f ? 1.0f / 32 : 1.0f / 32 + 30.0f / 32 * t / (t - eyeT);
        else
            st[i][1] = t < 0 ? 1.0f / 32 : 31.0f / 32;
    }
}
