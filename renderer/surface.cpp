// Tesselation: each surface kind's function appends its vertices and triangles to `tess`
// for the current batch, making room first (a full batch is drawn and begun again). Entity
// shapes (sprites, rails, lightning) are built here too; beams and axis markers are drawn
// at once. Runs on the back end.
#include "renderer/shader_local.h"

#include <math.h>
#include <string.h>

namespace {

// A distance turned into a whole number of units, bounded.
int WholeLength(float length) {
    // The negated test also catches NaN, which fails every ordered comparison, so NaN comes back
    // as 0. The cap keeps the cast inside the range of int: 96.7 gives 96, and 5e9 gives
    // 1000000000.
    if (!(length > 0)) return 0;
    if (length > 1e9f) return 1000000000;
    return (int)length;
}

// Room for one quad: the batch is drawn and begun again when it would not fit.
void MakeRoomForQuad(void) {
    // The strict comparisons leave at least one vertex and one index slot free after the quad.
    // Callers must read tess.numVertexes after this call, not before it, because a batch begun
    // again numbers its vertices afresh.
    if (tess.numVertexes + 4 < SHADER_MAX_VERTEXES && tess.numIndexes + 6 < SHADER_MAX_INDEXES) return;
    RB_EndSurface();
    RB_BeginSurface(tess.shader, tess.fogNum);
}

// The pointer leads into the entity or to the static array, so callers only read through it.
// Opaque white is used when no entity is current.
const byte *EntityColor(void) {
    static const byte white[4] = {255, 255, 255, 255};
    return backEnd.currentEntity ? backEnd.currentEntity->e.tintRGBA : white;
}

// Unpacks two 8-bit angles: the low byte is measured from the +z axis, the high byte around it.
// Times 4, a byte's 256 steps cover a circle of 1024, so adding 256 is a quarter turn and makes a
// cosine out of the sine table. Packed 0 gives (0, 0, 1); a low byte of 64 with a high byte of 0
// gives (1, 0, 0).
void DecodeNormal(unsigned short packed, vec3_t out) {
    int a = (packed & 0xFF) * 4, b = (packed >> 8) * 4;
    out[0] = r_sinTable[(b + 256) & FUNCTABLE_MASK] * r_sinTable[a];
    out[1] = r_sinTable[b] * r_sinTable[a];
    out[2] = r_sinTable[(a + 256) & FUNCTABLE_MASK];
}

// Writes positions and normals from tess.numVertexes on without advancing it: the caller makes
// room first and raises the count later. The frames' vertices lie one after another, so frame 2 of
// a 100-vertex surface begins at element 200.
void BlendMeshFrames(const md3_surface_t *surf, int frame, int oldFrame, float backLerp) {
    const auto *base = (const md3_xyz_normal_t *)((const byte *)surf + surf->ofsXyzNormals);
    const md3_xyz_normal_t *newVerts = base + (size_t)frame * surf->numVerts;
    const md3_xyz_normal_t *oldVerts = base + (size_t)oldFrame * surf->numVerts;
    int first = tess.numVertexes;
    // With no weight on the old frame its vertices need not be read, and normals straight from the
    // decoder need no rescaling.
    if (backLerp == 0) {
        for (int i = 0; i < surf->numVerts; i++) {
            float *xyz = tess.xyz[first + i];
            for (int k = 0; k < 3; k++) xyz[k] = newVerts[i].xyz[k] * (1.0f / 64);
            DecodeNormal(newVerts[i].normal, tess.normal[first + i]);
        }
        return;
    }
    // Both weights carry the 1/64 unit of the stored coordinates, so blending and conversion are
    // one step. backLerp is the old frame's share: at 0.25, a stored 128 (new) and 64 (old) give
    // 1.5 + 0.25 = 1.75.
    float newScale = (1.0f - backLerp) * (1.0f / 64), oldScale = backLerp * (1.0f / 64);
    for (int i = 0; i < surf->numVerts; i++) {
        float *xyz = tess.xyz[first + i], *normal = tess.normal[first + i];
        vec3_t n1, n2;
        for (int k = 0; k < 3; k++) xyz[k] = newVerts[i].xyz[k] * newScale + oldVerts[i].xyz[k] * oldScale;
        DecodeNormal(newVerts[i].normal, n1);
        DecodeNormal(oldVerts[i].normal, n2);
        for (int k = 0; k < 3; k++) normal[k] = n1[k] * (1.0f - backLerp) + n2[k] * backLerp;
    }
    // A weighted sum of two different unit normals is shorter than one unit; halfway between two
    // perpendicular ones it is about 0.71. This pass restores the length.
    for (int i = 0; i < surf->numVerts; i++) {
        float *n = tess.normal[first + i];
        float inv = K_InvSqrt(DotProduct(n, n));
        VectorScale(n, inv, n);
    }
}

// The quad is spanned by the view's own left and up axes, so it faces the viewer whatever axes the
// entity has. The radius is half a side: 16 makes a square of 32 by 32 units.
void TessSprite(const render_entity_t *ent) {
    const orientation_t &view = backEnd.viewParms.orientation;
    float r = ent->e.radius;
    vec3_t left, up;
    if (ent->e.rotation == 0) {
        VectorScale(view.axis[1], r, left);
        VectorScale(view.axis[2], r, up);
    } else {
        // The rotation is in degrees and turns both vectors together in the view plane, so they
        // stay perpendicular and r long. At 90, left becomes the negated up axis and up becomes
        // the left axis.
        float a = ent->e.rotation / 180 * K_PI_F;
        float s = sinf(a), c = cosf(a);
        VectorScale(view.axis[1], c * r, left);
        VectorMA(left, -s * r, view.axis[2], left);
        VectorScale(view.axis[2], c * r, up);
        VectorMA(up, s * r, view.axis[1], up);
    }
    // A mirror view reverses the winding of what is drawn on screen; swapping the quad's left and
    // right sides reverses it once more.
    if (backEnd.viewParms.isMirror) VectorNegate(left, left);
    // RB_PushQuadTex drops a quad that does not fit, so the room has to be made here.
    MakeRoomForQuad();
    RB_PushQuadTex(ent->e.origin, left, up, ent->e.tintRGBA, 0, 0, 1, 1);
}

// Draws a six-sided red tube of radius 4 with additive blending, straight through OpenGL and
// without touching tess. A beam of no length returns early, since it has no direction to find a
// perpendicular to.
void DrawBeam(const render_entity_t *ent) {
    vec3_t direction, normalized, perpendicular;
    VectorSubtract(ent->e.prevOrigin, ent->e.origin, direction);
    if (VectorNormalizeTo(direction, normalized) == 0) return;
    VectorPerpendicular(perpendicular, normalized);
    VectorScale(perpendicular, 4, perpendicular);
    vec3_t starts[6], ends[6];
    for (int i = 0; i < 6; i++) {
        // The corners lie 60 degrees apart around the beam. `direction` still has its full length,
        // only `normalized` is a unit vector, so adding it carries a start corner to its end
        // corner.
        VectorRotateAroundAxis(starts[i], normalized, perpendicular, 60.0f * (float)i);
        VectorAdd(starts[i], direction, ends[i]);
    }
    GL_Bind(tr_images.whiteImage);
    GL_State(GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE);
    kglColor3f(1, 0, 0);
    kglBegin(GL_TRIANGLE_STRIP);
    // Seven pairs for six sides: at i = 6 the index wraps to corner 0, which closes the tube.
    for (int i = 0; i <= 6; i++) {
        kglVertex3fv(starts[i % 6]);
        kglVertex3fv(ends[i % 6]);
    }
    kglEnd();
}

// Appends one flat strip. Vertices 0 and 1 lie at the start and 2 and 3 at the end, on alternate
// sides of the line, so with a unit `up` the strip is twice `width` across.
void AddRailStrip(const vec3_t start, const vec3_t end, const vec3_t up, int length, int width) {
    MakeRoomForQuad();
    const byte *tint = EntityColor();
    int n = tess.numVertexes;
    // The texture repeats every 256 units along the strip, so a length of 640 gives t = 2.5.
    float t = (float)length / 256.0f;
    const float sign[4] = {1, -1, 1, -1};
    const float s[4] = {0, 0, t, t}, tt[4] = {0, 1, 0, 1};
    for (int v = 0; v < 4; v++) {
        VectorMA(v < 2 ? start : end, sign[v] * (float)width, up, tess.xyz[n + v]);
        tess.texCoords[n + v][0][0] = s[v];
        tess.texCoords[n + v][0][1] = tt[v];
        // Only the first vertex is darkened, to a quarter of the tint (200 becomes 50); the other
        // three take the tint in full.
        for (int k = 0; k < 3; k++) tess.vertexColors[n + v][k] = v == 0 ? (byte)(int)(tint[k] * 0.25f) : tint[k];
        tess.vertexColors[n + v][3] = 255;   // the alpha nothing else sets
    }
    static const int quad[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; i++) tess.indexes[tess.numIndexes + i] = (unsigned)(n + quad[i]);
    tess.numIndexes += 6;
    tess.numVertexes += 4;
}

// The side vector of a rail seen from the viewer.
void RailSide(const vec3_t start, const vec3_t end, vec3_t side) {
    // The cross product of the two sight lines is perpendicular to the plane through the eye and
    // both ends. A strip widened along it therefore turns its flat side to the viewer.
    vec3_t toStart, toEnd;
    VectorSubtract(start, backEnd.viewParms.orientation.origin, toStart);
    VectorNormalize(toStart);
    VectorSubtract(end, backEnd.viewParms.orientation.origin, toEnd);
    VectorNormalize(toEnd);
    CrossProduct(toStart, toEnd, side);
    VectorNormalize(side);
}

// The rail runs from prevOrigin to origin. VectorNormalize returns the length the vector had
// before, which is all that is needed here, as the strip is built from the end points.
void TessRailCore(const render_entity_t *ent) {
    vec3_t start, end, direction, side;
    VectorCopy(ent->e.prevOrigin, start);
    VectorCopy(ent->e.origin, end);
    VectorSubtract(end, start, direction);
    int length = WholeLength(VectorNormalize(direction));
    RailSide(start, end, side);
    AddRailStrip(start, end, side, length, r_railCoreWidth->integer);
}

// The bolt runs from origin to prevOrigin, the other way round from the rails. Its four strips
// share one axis and stand at 0, 45, 90 and 135 degrees; each reaches out to both sides, so
// together they cover the full circle.
void TessLightning(const render_entity_t *ent) {
    vec3_t start, end, direction, side;
    VectorCopy(ent->e.origin, start);
    VectorCopy(ent->e.prevOrigin, end);
    VectorSubtract(end, start, direction);
    int length = WholeLength(VectorNormalize(direction));
    RailSide(start, end, side);
    for (int i = 0; i < 4; i++) {
        AddRailStrip(start, end, side, length, 8);
        vec3_t turned;
        VectorRotateAroundAxis(turned, direction, side, 45);
        VectorCopy(turned, side);
    }
}

#define MAX_RAIL_SEGMENTS 4096

// Sets a row of separate square quads across the rail, each at right angles to it. Room is made
// quad by quad, so a long rail may be spread over several batches.
void TessRailRings(const render_entity_t *ent) {
    vec3_t start, end, direction, right, up;
    VectorCopy(ent->e.prevOrigin, start);
    VectorCopy(ent->e.origin, end);
    VectorSubtract(end, start, direction);
    int length = WholeLength(VectorNormalize(direction));
    VectorMakeNormals(direction, right, up);

    // The segment length is an archived setting with no range: at or near 0 it would divide
    // by zero or make a loop without end, so it is at least one unit and the count bounded.
    float spacing = r_railSegmentLength->value;
    // Written as a negated test so that a NaN setting becomes 1 as well.
    if (!(spacing >= 1)) spacing = 1;
    int segments = WholeLength((float)length / spacing);
    if (segments < 1) segments = 1;
    if (segments > MAX_RAIL_SEGMENTS) segments = MAX_RAIL_SEGMENTS;
    vec3_t step;
    VectorScale(direction, spacing, step);

    // With more than one segment the last is left out, and the corners below start one step along.
    // A length of 100 at spacing 32 gives 3, then 2 segments, placed 32 and 64 units from the
    // start.
    if (segments > 1) segments--;
    vec3_t pos[4];
    float width = r_railWidth->value * 0.25f;
    // The corners sit at 45, 135, 225 and 315 degrees around the rail, a quarter of r_railWidth
    // from its centre: a width of 16 puts them 4 units out.
    for (int i = 0; i < 4; i++) {
        float a = (45.0f + 90.0f * (float)i) * DEG2RAD_FACTOR;
        float c = cosf(a), s = sinf(a);
        for (int k = 0; k < 3; k++) pos[i][k] = start[k] + (right[k] * c + up[k] * s) * width;
        if (segments > 1) VectorAdd(pos[i], step, pos[i]);
    }
    const byte *tint = ent->e.tintRGBA;
    static const float st[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    static const int quad[6] = {0, 1, 3, 3, 1, 2};
    for (int seg = 0; seg < segments; seg++) {
        MakeRoomForQuad();
        int n = tess.numVertexes;
        for (int j = 0; j < 4; j++) {
            VectorCopy(pos[j], tess.xyz[n + j]);
            tess.texCoords[n + j][0][0] = st[j][0];
            tess.texCoords[n + j][0][1] = st[j][1];
            for (int k = 0; k < 3; k++) tess.vertexColors[n + j][k] = tint[k];
            tess.vertexColors[n + j][3] = 255;
            // Moves the corner on for the next segment, so the positions carry over from pass to
            // pass, even across a change of batch.
            VectorAdd(pos[j], step, pos[j]);
        }
        for (int i = 0; i < 6; i++) tess.indexes[tess.numIndexes + i] = (unsigned)(n + quad[i]);
        tess.numIndexes += 6;
        tess.numVertexes += 4;
    }
}

// Draws x in red, y in green and z in blue, 16 units each, under whatever matrix is loaded. The
// line width is OpenGL state that outlives this function, so it is set back to 1.
void DrawAxis(void) {
    GL_Bind(tr_images.whiteImage);
    kglLineWidth(3);
    kglBegin(GL_LINES);
    kglColor3f(1, 0, 0);
    kglVertex3f(0, 0, 0);
    kglVertex3f(16, 0, 0);
    kglColor3f(0, 1, 0);
    kglVertex3f(0, 0, 0);
    kglVertex3f(0, 16, 0);
    kglColor3f(0, 0, 1);
    kglVertex3f(0, 0, 0);
    kglVertex3f(0, 0, 16);
    kglEnd();
    kglLineWidth(1);
}

void RB_TessBad(void *) { R_Printf(PRINT_ALL, "Bad surface tesselated.\n"); }
void RB_TessSkip(void *) {}
void RB_TessFlare(void *) {}
// Runs a recorded OpenGL list at once; nothing is added to tess.
void RB_CallDisplayList(void *surface) { kglCallList((GLuint)((const srf_display_list_t *)surface)->listNum); }

// Fills one slot and leaves the counts alone; the caller has made room and advances
// tess.numVertexes itself. Texture coordinates go to set 0 and lightmap coordinates to set 1.
void WriteDrawVertex(int at, const draw_vertex_t *dv, int needsNormal, int dlightBits) {
    VectorCopy(dv->xyz, tess.xyz[at]);
    if (needsNormal) VectorCopy(dv->normal, tess.normal[at]);
    tess.texCoords[at][0][0] = dv->st[0];
    tess.texCoords[at][0][1] = dv->st[1];
    tess.texCoords[at][1][0] = dv->lightmap[0];
    tess.texCoords[at][1][1] = dv->lightmap[1];
    memcpy(tess.vertexColors[at], dv->color, 4);
    tess.vertexDlightBits[at] = dlightBits;
}

// Sizes the two tables on the stack of RB_TessGrid, which turns away larger grids before filling
// them.
#define MAX_GRID_SIDE 65

}   // namespace

// ---------------------------------------------------------------- room and quads

void RB_CheckOverflow(int verts, int indexes) {
    // The comparisons are strict, so a surface of exactly SHADER_MAX_VERTEXES vertices is refused
    // even by an empty batch. Callers take their base from tess.numVertexes only after this call.
    if (tess.numVertexes + verts < SHADER_MAX_VERTEXES && tess.numIndexes + indexes < SHADER_MAX_INDEXES) return;
    RB_EndSurface();
    // R_Error does not return, so no new batch is begun for a surface that could not fit in one.
    if (verts >= SHADER_MAX_VERTEXES)
        R_Error(ERROR_DROP, "RB_CheckOverflow: verts > MAX (%d > %d)", verts, SHADER_MAX_VERTEXES);
    if (indexes >= SHADER_MAX_INDEXES)
        R_Error(ERROR_DROP, "RB_CheckOverflow: indices > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
    RB_BeginSurface(tess.shader, tess.fogNum);
}

// Makes no room itself: the deforms that call it run inside RB_EndSurface on a batch they
// have just emptied, and must not draw it again.
void RB_PushQuadTex(const vec3_t origin, const vec3_t left, const vec3_t up, const byte color[4], float s1, float t1,
                    float s2, float t2) {
    int n = tess.numVertexes, i = tess.numIndexes;
    // Here the last slots may be filled. A quad that does not fit is dropped without a message,
    // since the batch cannot be drawn from here.
    if (n + 4 > SHADER_MAX_VERTEXES || i + 6 > SHADER_MAX_INDEXES) return;
    tess.indexes[i + 0] = (unsigned)n;
    tess.indexes[i + 1] = (unsigned)(n + 1);
    tess.indexes[i + 2] = (unsigned)(n + 3);
    tess.indexes[i + 3] = (unsigned)(n + 3);
    tess.indexes[i + 4] = (unsigned)(n + 1);
    tess.indexes[i + 5] = (unsigned)(n + 2);

    // The corners go round from +left +up, which gets (s1, t1), to -left +up, -left -up and +left
    // -up. The triangles 0 1 3 and 3 1 2 share the edge between corners 1 and 3.
    const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    const float st[4][2] = {{s1, t1}, {s2, t1}, {s2, t2}, {s1, t2}};
    vec3_t normal;
    VectorNegate(backEnd.viewParms.orientation.axis[0], normal);
    for (int v = 0; v < 4; v++) {
        for (int k = 0; k < 3; k++) tess.xyz[n + v][k] = origin[k] + signs[v][0] * left[k] + signs[v][1] * up[k];
        VectorCopy(normal, tess.normal[n + v]);
        tess.texCoords[n + v][0][0] = tess.texCoords[n + v][1][0] = st[v][0];
        tess.texCoords[n + v][0][1] = tess.texCoords[n + v][1][1] = st[v][1];
        memcpy(tess.vertexColors[n + v], color, 4);
    }
    tess.numVertexes += 4;
    tess.numIndexes += 6;
}

void RB_PushQuad(const vec3_t origin, const vec3_t left, const vec3_t up, const byte color[4]) {
    RB_PushQuadTex(origin, left, up, color, 0, 0, 1, 1);
}

// ---------------------------------------------------------------- world and scene surfaces

void RB_TessFace(void *surface) {
    const auto *face = (const srf_face_t *)surface;
    RB_CheckOverflow(face->numPoints, face->numIndices);
    int dlightBits = face->dlightBits[backEnd.dataBlockIndex];
    // The batch gathers the lights of every surface in it, while the copy kept with each vertex
    // tells which lights reach that surface.
    tess.dlightBits |= dlightBits;

    // The indices lie at a byte offset from the face itself and count from its own first point.
    // With 40 vertices already in the batch, index 2 becomes 42.
    const int *indices = (const int *)((const byte *)face + face->ofsIndices);
    int base = tess.numVertexes;
    for (int i = 0; i < face->numIndices; i++) tess.indexes[tess.numIndexes + i] = (unsigned)(indices[i] + base);
    tess.numIndexes += face->numIndices;

    for (int i = 0; i < face->numPoints; i++) {
        // A point is eight floats: position, texture coordinates at 3 and 4, lightmap coordinates
        // at 5 and 6, and four colour bytes in the storage of the last, which is why that one is
        // copied as bytes.
        const float *p = face->points[i];
        int at = base + i;
        if (tess.shader->needsNormal) VectorCopy(face->plane.normal, tess.normal[at]);
        VectorCopy(p, tess.xyz[at]);
        tess.texCoords[at][0][0] = p[3];
        tess.texCoords[at][0][1] = p[4];
        tess.texCoords[at][1][0] = p[5];
        tess.texCoords[at][1][1] = p[6];
        memcpy(tess.vertexColors[at], &p[7], 4);
        tess.vertexDlightBits[at] = dlightBits;
    }
    tess.numVertexes += face->numPoints;
}

void RB_TessTriangles(void *surface) {
    const auto *soup = (const srf_trisoup_t *)surface;
    // Room first: a batch ended for it starts again with no lights, and the soup's belong to
    // the batch it goes into.
    RB_CheckOverflow(soup->numVerts, soup->numIndexes);
    int dlightBits = soup->dlightBits[backEnd.dataBlockIndex];
    tess.dlightBits |= dlightBits;
    int base = tess.numVertexes;
    for (int i = 0; i < soup->numIndexes; i++) tess.indexes[tess.numIndexes + i] = (unsigned)(soup->indexes[i] + base);
    tess.numIndexes += soup->numIndexes;
    for (int i = 0; i < soup->numVerts; i++)
        WriteDrawVertex(base + i, &soup->verts[i], tess.shader->needsNormal, dlightBits);
    tess.numVertexes += soup->numVerts;
}

void RB_TessPolygon(void *surface) {
    const auto *poly = (const scene_poly_t *)surface;
    // The count comes from a module: fewer than three corners make no triangle, and would
    // make a negative index count.
    if (poly->numVerts < 3) return;
    RB_CheckOverflow(poly->numVerts, (poly->numVerts - 2) * 3);
    int base = tess.numVertexes;
    for (int i = 0; i < poly->numVerts; i++) {
        const poly_vertex_t &v = poly->verts[i];
        VectorCopy(v.xyz, tess.xyz[base + i]);
        tess.texCoords[base + i][0][0] = v.st[0];
        tess.texCoords[base + i][0][1] = v.st[1];
        memcpy(tess.vertexColors[base + i], v.rgba, 4);
    }
    // The polygon is cut into a fan around its first corner: five corners give 0 1 2, 0 2 3 and 0
    // 3 4, the nine indexes asked for above.
    for (int i = 0; i < poly->numVerts - 2; i++) {
        tess.indexes[tess.numIndexes + 0] = (unsigned)base;
        tess.indexes[tess.numIndexes + 1] = (unsigned)(base + i + 1);
        tess.indexes[tess.numIndexes + 2] = (unsigned)(base + i + 2);
        tess.numIndexes += 3;
    }
    tess.numVertexes += poly->numVerts;
}

void RB_TessMesh(void *surface) {
    const auto *surf = (const md3_surface_t *)surface;
    const render_entity_t *ent = backEnd.currentEntity;
    int frame = ent ? ent->e.frame : 0, oldFrame = ent ? ent->e.prevFrame : 0;
    // Frames come from a module: one the surface does not have is its first.
    if (frame < 0 || frame >= surf->numFrames) frame = 0;
    if (oldFrame < 0 || oldFrame >= surf->numFrames) oldFrame = 0;
    // Equal frames need no blending whatever the fraction says, and 0 selects the short path in
    // BlendMeshFrames.
    float backLerp = (!ent || ent->e.prevFrame == ent->e.frame) ? 0 : ent->e.prevFraction;

    RB_CheckOverflow(surf->numVerts, surf->numTriangles * 3);
    // This writes from tess.numVertexes on, as do the loops below, so the count may only be raised
    // at the end.
    BlendMeshFrames(surf, frame, oldFrame, backLerp);

    const int *triangles = (const int *)((const byte *)surf + surf->ofsTriangles);
    int base = tess.numVertexes;
    for (int i = 0; i < surf->numTriangles * 3; i++)
        tess.indexes[tess.numIndexes + i] = (unsigned)(triangles[i] + base);
    tess.numIndexes += surf->numTriangles * 3;

    // One set of texture coordinates serves all frames, so there is nothing to blend here.
    const float *st = (const float *)((const byte *)surf + surf->ofsSt);
    for (int i = 0; i < surf->numVerts; i++) {
        tess.texCoords[base + i][0][0] = st[i * 2];
        tess.texCoords[base + i][0][1] = st[i * 2 + 1];
    }
    tess.numVertexes += surf->numVerts;
}

float RB_GridLodTolerance(const vec3_t lodOrigin, float lodRadius) {
    // A larger result keeps more of the grid, since RB_TessGrid retains the lines whose error is
    // at or below it. The setting is divided by the depth along the view axis less the radius, at
    // least 1: a setting of 250 at depth 600 with radius 100 gives 0.5. A negative setting gives
    // 0.
    if (r_lodCurveError->value < 0) return 0;
    const orientation_t &o = backEnd.orientation;
    vec3_t world, delta;
    for (int k = 0; k < 3; k++)
        world[k] = o.origin[k] + lodOrigin[0] * o.axis[0][k] + lodOrigin[1] * o.axis[1][k] +
                   lodOrigin[2] * o.axis[2][k];
    VectorSubtract(world, backEnd.viewParms.orientation.origin, delta);
    float d = fabsf(DotProduct(delta, backEnd.viewParms.orientation.axis[0])) - lodRadius;
    if (!(d >= 1)) d = 1;
    return r_lodCurveError->value / d;
}

void RB_TessGrid(void *surface) {
    const auto *grid = (const srf_grid_t *)surface;
    if (grid->width < 2 || grid->height < 2 || grid->width > MAX_GRID_SIDE || grid->height > MAX_GRID_SIDE) return;
    int dlightBits = grid->dlightBits[backEnd.dataBlockIndex];
    tess.dlightBits |= dlightBits;

    float tolerance = RB_GridLodTolerance(grid->lodOrigin, grid->lodRadius);
    int widthTable[MAX_GRID_SIDE], heightTable[MAX_GRID_SIDE];
    int lodWidth = 0, lodHeight = 0;
    // The first and last lines are kept whatever their error, so the outline's corners stay in
    // place and each table has at least two entries.
    widthTable[lodWidth++] = 0;
    for (int i = 1; i < grid->width - 1; i++)
        if (grid->widthLodError[i] <= tolerance) widthTable[lodWidth++] = i;
    widthTable[lodWidth++] = grid->width - 1;
    heightTable[lodHeight++] = 0;
    for (int i = 1; i < grid->height - 1; i++)
        if (grid->heightLodError[i] <= tolerance) heightTable[lodHeight++] = i;
    heightTable[lodHeight++] = grid->height - 1;

    int used = 0;
    // The grid goes out in bands of rows, and `used` is the row a band starts on. It advances by
    // rows - 1, so the last row of one band is written again as the first of the next: a band of 4
    // rows from row 0 is followed by one from row 3.
    while (used < lodHeight - 1) {
        int vrows, irows;
        for (;;) {
            vrows = (SHADER_MAX_VERTEXES - tess.numVertexes) / lodWidth;
            // Counts six indexes for every column, though a strip has one cell fewer than columns,
            // so the estimate errs on the side of too few rows.
            irows = (SHADER_MAX_INDEXES - tess.numIndexes) / (lodWidth * 6);
            if (vrows >= 2 && irows >= 1) break;
            RB_EndSurface();
            RB_BeginSurface(tess.shader, tess.fogNum);
            tess.dlightBits |= dlightBits;   // the new batch still touches the grid's lights
        }
        int rows = irows;
        if (vrows < irows + 1) rows = vrows - 1;
        if (used + rows > lodHeight) rows = lodHeight - used;

        int base = tess.numVertexes;
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < lodWidth; c++)
                WriteDrawVertex(base + r * lodWidth + c,
                                &grid->verts[heightTable[used + r] * grid->width + widthTable[c]],
                                tess.shader->needsNormal, dlightBits);

        int n = tess.numIndexes;
        for (int r = 0; r < rows - 1; r++) {
            for (int c = 0; c < lodWidth - 1; c++) {
                // p is the cell's first corner and p + w the one a row further on. With base 0 and
                // three columns, row 0, column 1 gives the triangles 1 4 2 and 2 4 5.
                unsigned p = (unsigned)(base + r * lodWidth + c), w = (unsigned)lodWidth;
                tess.indexes[n++] = p;
                tess.indexes[n++] = p + w;
                tess.indexes[n++] = p + 1;
                tess.indexes[n++] = p + 1;
                tess.indexes[n++] = p + w;
                tess.indexes[n++] = p + w + 1;
            }
        }
        tess.numIndexes = n;
        tess.numVertexes += rows * lodWidth;
        used += rows - 1;
    }
}

// The argument is unused because the shape lies in the current entity. Sprites, rails and
// lightning go into the batch; beams and the axis marker, the fallback for other types, are drawn
// at once.
void RB_TessEntity(void *) {
    const render_entity_t *ent = backEnd.currentEntity;
    if (!ent) return;
    switch (ent->e.reType) {
    case RT_SPRITE: TessSprite(ent); break;
    case RT_BEAM: DrawBeam(ent); break;
    case RT_RAIL_CORE: TessRailCore(ent); break;
    case RT_RAIL_RINGS: TessRailRings(ent); break;
    case RT_LIGHTNING: TessLightning(ent); break;
    default: DrawAxis(); break;
    }
}

// Indexed by surface kind, so the order must follow the enumeration. An entry out of place would
// make a function cast a surface to the wrong structure.
void (*rb_surfaceTable[SK_NUM_KINDS])(void *surface) = {
    RB_TessBad,  RB_TessSkip,     RB_TessFace,  RB_TessGrid,   RB_TessTriangles,   RB_TessPolygon,
    RB_TessMesh, RB_TessSkeletal, RB_TessFlare, RB_TessEntity, RB_CallDisplayList,
};
