// The world map loader: reads the render form of a version-46 map (shaders, lightmaps,
// planes, fogs, surfaces with their curved grids, the node tree, brush models, visibility,
// the world's entity keys and the light grid) into level memory.
//
// The file is outside input (maps come in downloaded archives): every lump must lie inside
// the file, every count, offset and cross-reference is checked against the lump it names
// before a pointer is built from it, and a damaged file ends in a drop error that names
// what is wrong. Lump data is copied with memcpy, so a file's alignment never matters.
#include "renderer/scene_local.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// Storage for the one loaded map. tr_currentWorld points here only after a load has completed and
// is null during a load or after a failed one, so test that pointer, not this struct.
render_world_t tr_world;
int tr_worldLoaded;
render_world_t *tr_currentWorld;
surface_kind_t tr_skipSurface = SK_EMPTY;

namespace {

// Borrowed, not copied: the world's vis pointer is set straight to it, so the rows must outlive
// the world. The loader clears it once the visibility lump has been read.
const byte *externalVis;   // rows handed in for the next load

// State that LoadError needs in order to clean up from any depth of the load. data and length
// describe the image being read and are borrowed from the caller.
struct load_state_t {
    const byte *data;
    int length;
    void *fileBuffer;   // released before any error is raised
    int gridsInZone;    // surfaces still point at zone grids
};
load_state_t ls;

// Frees what the load holds outside level memory, then raises the drop error.
[[noreturn]] __attribute__((format(printf, 1, 2))) void LoadError(const char *fmt, ...) {
    // The message is built before anything is released, so its arguments are still valid while
    // they are being formatted.
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // Walks the whole surface array, including entries not yet read, so those must hold a null
    // data pointer. Only patches own separate zone memory; the other kinds sit in level memory and
    // are just unhooked.
    if (ls.gridsInZone) {
        for (int i = 0; i < tr_world.numSurfaces; i++) {
            surface_kind_t *d = tr_world.surfaces[i].data;
            if (d && *d == SK_PATCH) R_FreeGridSurface((srf_grid_t *)d);
            tr_world.surfaces[i].data = nullptr;
        }
        ls.gridsInZone = 0;
    }
    if (ls.fileBuffer) ri.FS_FreeFile(ls.fileBuffer);
    ls.fileBuffer = nullptr;
    tr_currentWorld = nullptr;
    R_Error(ERROR_DROP, "%s", text);
}

// Reads in the host's byte order, without swapping.
int ReadInt(const byte *p) {
    int v;
    memcpy(&v, p, 4);
    return v;
}

struct lump_view_t {
    const byte *data;
    int length;
    int count;
};

// A lump as entries of entrySize bytes, inside the file.
lump_view_t Lump(int n, int entrySize) {
    // The directory starts at byte 8 with an offset and a length of 4 bytes each per lump. Lump
    // 13, the surfaces, has its offset at byte 112 and its length at 116.
    int ofs = ReadInt(ls.data + 8 + 8 * n), len = ReadInt(ls.data + 12 + 8 * n);
    // The sum is taken in 64 bits, because two large positive ints could wrap to a negative number
    // and pass.
    if (ofs < 0 || len < 0 || (long long)ofs + len > ls.length)
        LoadError("LoadMap: lump %i of %s lies outside the file", n, tr_world.name);
    // An entry size of 1 stands for raw bytes. For records, a leftover partial entry is an error,
    // so count times entrySize is exactly the length.
    if (entrySize > 1 && len % entrySize) LoadError("LoadMap: funny lump size in %s", tr_world.name);
    return {ls.data + ofs, len, len / entrySize};
}

// The limit of 1 GiB keeps the cast to int lossless. Callers work out the size in 64 bits so that
// an oversized product is caught here and does not wrap first.
void *LevelAlloc(long long size) {
    if (size < 0 || size > 0x40000000) LoadError("LoadMap: %s needs more memory than a map may have", tr_world.name);
    return ri.Hunk_Alloc((int)size, HUNK_PREF_LOW);
}

// A run [first, first + count) that must lie inside 0 .. total.
int RunInside(int first, int count, int total) { return first >= 0 && count >= 0 && (long long)first + count <= total; }

void CopyShiftedColor(const byte in[4], byte out[4]) { R_ShiftMapLightBytes(in, out); }

// Copies the record as it stands, so draw_vertex_t must have the file's field order and the
// 44-byte size by which callers step. The colour is then brightened like the lightmaps.
void ReadDrawVertex(const byte *p, draw_vertex_t *out) {
    memcpy(out, p, sizeof(*out));
    byte shifted[4];
    CopyShiftedColor(out->color, shifted);
    memcpy(out->color, shifted, 4);
}

// ---------------------------------------------------------------- lumps

void ReadShaderLump(void) {
    lump_view_t l = Lump(1, sizeof(map_shader_t));
    tr_world.numShaders = l.count;
    tr_world.shaders = (map_shader_t *)LevelAlloc((long long)l.count * sizeof(map_shader_t));
    memcpy(tr_world.shaders, l.data, l.length);
    // The names are later used as C strings, and the file need not have terminated them.
    for (int i = 0; i < l.count; i++) tr_world.shaders[i].name[MAX_KPATH - 1] = 0;
}

void ReadLightmapLump(void) {
    lump_view_t l = Lump(14, 1);
    if (l.length == 0) return;
    R_WaitForBackEnd();
    // Rounds down, so a trailing partial lightmap is ignored and a lump shorter than one lightmap
    // loads nothing.
    int count = l.length / LIGHTMAP_BYTES;
    if (count == 0) return;
    if (count == 1) count = 2;
    tr_world.numLightmaps = count;
    // The count is recorded even when lighting comes from the vertices, but no images are made in
    // that case.
    if (r_vertexLight->integer || glConfig.hardwareType == GLHW_PERMEDIA2) return;

    tr_worldLightmaps = (render_image_t **)LevelAlloc((long long)count * sizeof(render_image_t *));
    byte *pixels = (byte *)ri.Hunk_AllocateTempMemory(128 * 128 * 4);
    float brightest = 0;
    // Reads are bounded by the end of the file, not of the lump, since the added second lightmap
    // lies past the lump. Pixels beyond the end stay black.
    const byte *fileEnd = ls.data + ls.length;
    for (int i = 0; i < count; i++) {
        // The second of a single lightmap is what follows it in the file, as far as the file goes.
        const byte *src = l.data + (size_t)i * LIGHTMAP_BYTES;
        for (int t = 0; t < 128 * 128; t++) {
            byte rgb[4] = {0, 0, 0, 255};
            for (int k = 0; k < 3; k++)
                if (src + t * 3 + k < fileEnd) rgb[k] = src[t * 3 + k];
            byte *out = pixels + t * 4;
            // Mode 2 shows brightness as hue. Black gives hue 0, a half-bright red of (127, 0, 0);
            // white weighs in at 1.078, is clamped to 1 and becomes the magenta (127, 0, 127).
            if (r_lightmap->integer == 2) {
                float intensity = (0.33f * rgb[0] + 0.685f * rgb[1] + 0.063f * rgb[2]) / 255;
                if (intensity > 1) intensity = 1;
                if (intensity > brightest) brightest = intensity;
                float c[3];
                R_ColorFromHsv(intensity, 1.0f, 0.5f, c);
                for (int k = 0; k < 3; k++) out[k] = (byte)(int)(c[k] * 255);
                out[3] = 255;
            } else {
                R_ShiftMapLightBytes(rgb, out);
                out[3] = 255;
            }
        }
        char name[MAX_KPATH];
        Com_sprintf(name, sizeof(name), "*lightmap%d", i);
        tr_worldLightmaps[i] = R_CreateImage(name, pixels, 128, 128, 0, 0, GL_CLAMP);
    }
    ri.Hunk_FreeTempMemory(pixels);
    tr_numWorldLightmaps = count;
    if (r_lightmap->integer == 2) ri.Printf(PRINT_ALL, "Brightest lightmap value: %d\n", (int)(brightest * 255));
}

// Must run before the fogs and the node tree, which check their plane numbers against numPlanes.
// Each 16-byte entry is a normal followed by a distance.
void ReadPlaneLump(void) {
    lump_view_t l = Lump(2, 16);
    tr_world.numPlanes = l.count;
    tr_world.planes = (render_plane_t *)LevelAlloc((long long)l.count * 2 * sizeof(render_plane_t));
    for (int i = 0; i < l.count; i++) {
        render_plane_t *p = &tr_world.planes[i];
        memcpy(p->normal, l.data + i * 16, 12);
        memcpy(&p->dist, l.data + i * 16 + 12, 4);
        R_SetPlaneKind(p);
    }
}

void ReadFogLump(void) {
    lump_view_t l = Lump(12, 72);
    if (l.count + 1 > MAX_WORLD_FOGS)
        LoadError("LoadMap: %s has %i fogs (at most %i)", tr_world.name, l.count, MAX_WORLD_FOGS - 1);
    // Slot 0 is reserved for no fog, so file fog n lives in slot n + 1. ReadSurfaceLump applies
    // the same shift, which turns its -1 into 0.
    tr_world.numFogs = l.count + 1;
    tr_world.fogs = (render_fog_t *)LevelAlloc((long long)tr_world.numFogs * sizeof(render_fog_t));
    if (l.count == 0) return;
    lump_view_t brushes = Lump(8, 12), sides = Lump(9, 8);

    for (int i = 0; i < l.count; i++) {
        const byte *e = l.data + i * 72;
        render_fog_t *fog = &tr_world.fogs[i + 1];
        char shaderName[MAX_KPATH];
        memcpy(shaderName, e, MAX_KPATH);
        shaderName[MAX_KPATH - 1] = 0;
        int brushNum = ReadInt(e + 64), visibleSide = ReadInt(e + 68);
        fog->originalBrushNumber = brushNum;
        if (brushNum < 0 || brushNum >= brushes.count) LoadError("fog brushNumber out of range");
        int firstSide = ReadInt(brushes.data + brushNum * 12);
        // The six sides read below must exist. The 64-bit sum keeps a huge first side from
        // wrapping past the check.
        if (firstSide < 0 || (long long)firstSide + 6 > sides.count) LoadError("fog brush sideNumber out of range");
        float dist[6];
        for (int s = 0; s < 6; s++) {
            int planeNum = ReadInt(sides.data + (firstSide + s) * 8);
            if (planeNum < 0 || planeNum >= tr_world.numPlanes) LoadError("fog brush planeNumber out of range");
            dist[s] = tr_world.planes[planeNum].dist;
        }
        // Takes the first six sides as pairs per axis, the negative side before the positive one.
        // A side facing -x with distance 128 is the plane x = -128, hence the negated distance for
        // the lower bound.
        for (int axis = 0; axis < 3; axis++) {
            fog->bounds[0][axis] = -dist[axis * 2];
            fog->bounds[1][axis] = dist[axis * 2 + 1];
        }
        render_shader_t *shader = R_FindOrCreateShader(shaderName, LIGHTMAP_NONE, 1);
        VectorCopy(shader->fogColor, fog->parmsColor);
        fog->depthForOpaque = shader->fogDepthForOpaque;
        uint32_t packed = ColorToPackedRGBA(shader->fogColor[0] * tr_images.identityLight,
                                            shader->fogColor[1] * tr_images.identityLight,
                                            shader->fogColor[2] * tr_images.identityLight, 1.0f);
        memcpy(fog->colorRGBA, &packed, 4);
        // The floor of 1 prevents a division by zero for a shader that sets no depth. A depth of
        // 256 gives a scale of 1/2048.
        float depth = fog->depthForOpaque < 1 ? 1 : fog->depthForOpaque;
        fog->tcScale = 1.0f / (depth * 8);

        // -1 means no side is singled out, so hasSurface is left unset and the surface plane
        // unfilled.
        if (visibleSide == -1) continue;
        if (visibleSide < 0 || visibleSide > 5) LoadError("fog visibleSide out of range");
        // This plane number needs no second check: visibleSide is within 0 to 5, and the loop
        // above has already checked the planes of those six sides.
        const render_plane_t &plane = tr_world.planes[ReadInt(sides.data + (firstSide + visibleSide) * 8)];
        fog->hasSurface = 1;
        // Stored negated, normal and distance alike, so it is the same plane facing into the
        // brush.
        for (int k = 0; k < 3; k++) fog->surface[k] = -plane.normal[k];
        fog->surface[3] = -plane.dist;
    }
}

// ---------------------------------------------------------------- surfaces

struct surface_lumps_t {
    lump_view_t verts, indexes;
};

int entryInt(const byte *e, int ofs) { return ReadInt(e + ofs); }

// r_singleShader swaps in the default shader but spares skies. The shader number is range-checked
// inside ShaderForShaderNum, which does not return for a bad one.
render_shader_t *SurfaceShader(int shaderNum, int lightmapNum) {
    render_shader_t *shader = ShaderForShaderNum(shaderNum, lightmapNum);
    if (r_singleShader->integer && !shader->isSky) shader = tr_defaultShader;
    return shader;
}

void CheckVertexRun(int surfNum, int first, int count, const surface_lumps_t &sl) {
    if (!RunInside(first, count, sl.verts.count))
        LoadError("LoadMap: surface %i of %s has bad vertices (%i from %i)", surfNum, tr_world.name, count, first);
}

void CheckIndexRun(int surfNum, int first, int count, const surface_lumps_t &sl) {
    if (!RunInside(first, count, sl.indexes.count))
        LoadError("LoadMap: surface %i of %s has bad indexes (%i from %i)", surfNum, tr_world.name, count, first);
}

// Builds a face as one block of header, points and indexes. The triangles are gone through twice:
// first to validate and count them so the block has its exact size, then to copy them.
int ReadFace(int surfNum, const byte *e, const surface_lumps_t &sl, surface_ref_t *ref) {
    int firstVert = entryInt(e, 12), numPoints = entryInt(e, 16);
    int firstIndex = entryInt(e, 20), numIndexes = entryInt(e, 24);
    CheckVertexRun(surfNum, firstVert, numPoints, sl);
    CheckIndexRun(surfNum, firstIndex, numIndexes, sl);
    ref->shader = SurfaceShader(entryInt(e, 0), entryInt(e, 28));
    if (numPoints > MAX_FACE_POINTS) {
        ri.Printf(PRINT_WARNING, "WARNING: MAX_FACE_POINTS exceeded: %i\n", numPoints);
        // Extra points are cut off, not treated as damage, and the default shader makes the face
        // stand out. Triangles that need a lost point are left out below.
        numPoints = MAX_FACE_POINTS;
        ref->shader = tr_defaultShader;
    }
    // Only whole triangles whose corners are among the kept points are drawn.
    numIndexes -= numIndexes % 3;
    const byte *idx = sl.indexes.data + (size_t)firstIndex * 4;
    int kept = 0;
    for (int t = 0; t < numIndexes; t += 3) {
        int ok = 1;
        for (int k = 0; k < 3; k++) {
            int v = ReadInt(idx + (t + k) * 4);
            // Compares with the count in the file, not the reduced one. An index beyond the file's
            // count is damage and ends the load; one beyond the kept points just costs its
            // triangle.
            if (v < 0 || v >= entryInt(e, 16)) LoadError("Bad index in face surface");
            if (v >= numPoints) ok = 0;
        }
        kept += ok * 3;
    }

    // The indexes follow the last point directly. Each point takes 32 bytes, so with 4 points they
    // start 128 bytes after the points do, and 6 kept indexes add another 24.
    int ofsIndices = (int)offsetof(srf_face_t, points) + numPoints * (int)sizeof(float[8]);
    auto *face = (srf_face_t *)LevelAlloc(ofsIndices + (long long)kept * 4);
    face->surfaceKind = SK_PLANAR;
    face->numPoints = numPoints;
    face->numIndices = kept;
    face->ofsIndices = ofsIndices;
    for (int i = 0; i < numPoints; i++) {
        draw_vertex_t dv;
        ReadDrawVertex(sl.verts.data + (size_t)(firstVert + i) * 44, &dv);
        float *p = face->points[i];
        VectorCopy(dv.xyz, p);
        p[3] = dv.st[0];
        p[4] = dv.st[1];
        p[5] = dv.lightmap[0];
        p[6] = dv.lightmap[1];
        // The eighth float slot carries the four colour bytes, not a number. Copy it as bytes;
        // arithmetic on it as a float is meaningless.
        memcpy(&p[7], dv.color, 4);
    }
    int *out = (int *)((byte *)face + ofsIndices);
    int n = 0;
    for (int t = 0; t < numIndexes; t += 3) {
        int v[3];
        for (int k = 0; k < 3; k++) v[k] = ReadInt(idx + (t + k) * 4);
        // Must reject the same triangles as the counting pass, because the block has room for
        // exactly the kept ones.
        if (v[0] >= numPoints || v[1] >= numPoints || v[2] >= numPoints) continue;
        for (int k = 0; k < 3; k++) out[n++] = v[k];
    }
    // The normal is the last of three vectors that start at byte 60 of the entry. The file has no
    // distance, so it is taken from the first point, or is 0 for a face without points.
    memcpy(face->plane.normal, e + 60 + 24, 12);
    face->plane.dist = numPoints ? DotProduct(face->points[0], face->plane.normal) : 0;
    R_SetPlaneKind(&face->plane);
    // The rest of the renderer sees just the kind and casts back to the full struct, so
    // surfaceKind has to stay the first member. The same holds for the other surface types.
    ref->data = &face->surfaceKind;
    return 1;
}

// Resolves the shader first because that call validates shaderNum, which then indexes the shader
// table directly. Returns 0 for an undrawn patch so that it is left out of the mesh count.
int ReadPatch(int surfNum, const byte *e, const surface_lumps_t &sl, surface_ref_t *ref) {
    int shaderNum = entryInt(e, 0);
    ref->shader = SurfaceShader(shaderNum, entryInt(e, 28));
    if (tr_world.shaders[shaderNum].surfaceFlags & SURF_NODRAW) {
        ref->data = &tr_skipSurface;
        return 0;
    }
    int width = entryInt(e, 96), height = entryInt(e, 100);
    // The subdivision works in a 65 x 65 grid over pieces of 3 x 3 control points.
    if (width < 3 || height < 3 || width > MAX_GRID_SIZE || height > MAX_GRID_SIZE || !(width & 1) || !(height & 1))
        LoadError("LoadMap: patch %i of %s has a bad size (%i x %i)", surfNum, tr_world.name, width, height);
    int firstVert = entryInt(e, 12);
    // The product cannot overflow here, as both sides have just been limited to MAX_GRID_SIZE. The
    // same limit makes the points array below large enough.
    CheckVertexRun(surfNum, firstVert, width * height, sl);

    draw_vertex_t points[MAX_GRID_SIZE * MAX_GRID_SIZE];
    for (int i = 0; i < width * height; i++) ReadDrawVertex(sl.verts.data + (size_t)(firstVert + i) * 44, &points[i]);
    srf_grid_t *grid = R_GridFromPatch(width, height, points);
    // From here until the grids move to level memory, an error has to free them one by one.
    ls.gridsInZone = 1;
    vec3_t bounds[2];
    // For a patch, the entry's vector fields from byte 60 hold two corners of a box. Its centre
    // and half diagonal drive the detail level: corners (0, 0, 0) and (64, 64, 0) give the centre
    // (32, 32, 0) and a radius of about 45.
    memcpy(bounds, e + 60, 24);
    for (int k = 0; k < 3; k++) grid->lodOrigin[k] = (bounds[0][k] + bounds[1][k]) * 0.5f;
    vec3_t d;
    VectorSubtract(bounds[0], grid->lodOrigin, d);
    grid->lodRadius = VectorMagnitude(d);
    ref->data = &grid->surfaceKind;
    return 1;
}

// Places header, vertices and indexes in a single allocation and builds the bounds that
// CullTriangleSurface tests later. Lighting comes from the vertex colours, so the entry's lightmap
// number is not used.
int ReadTriangleSoup(int surfNum, const byte *e, const surface_lumps_t &sl, surface_ref_t *ref) {
    int firstVert = entryInt(e, 12), numVerts = entryInt(e, 16);
    int firstIndex = entryInt(e, 20), numIndexes = entryInt(e, 24);
    CheckVertexRun(surfNum, firstVert, numVerts, sl);
    CheckIndexRun(surfNum, firstIndex, numIndexes, sl);
    ref->shader = SurfaceShader(entryInt(e, 0), LIGHTMAP_BY_VERTEX);
    // Drops a trailing partial triangle, before the size is worked out, so that size, count and
    // copy loop agree.
    numIndexes -= numIndexes % 3;

    long long size = sizeof(srf_trisoup_t) + (long long)numIndexes * 4 + (long long)numVerts * sizeof(draw_vertex_t);
    auto *soup = (srf_trisoup_t *)LevelAlloc(size);
    soup->surfaceKind = SK_TRISOUP;
    soup->numVerts = numVerts;
    soup->verts = (draw_vertex_t *)(soup + 1);
    soup->numIndexes = numIndexes;
    // The indexes begin right behind the last vertex. This order has to match the sum in size.
    soup->indexes = (int *)(soup->verts + numVerts);
    BoundsClear(soup->bounds[0], soup->bounds[1]);
    for (int i = 0; i < numVerts; i++) {
        ReadDrawVertex(sl.verts.data + (size_t)(firstVert + i) * 44, &soup->verts[i]);
        BoundsAddPoint(soup->verts[i].xyz, soup->bounds[0], soup->bounds[1]);
    }
    for (int i = 0; i < numIndexes; i++) {
        int v = ReadInt(sl.indexes.data + (size_t)(firstIndex + i) * 4);
        // Indexes count from the surface's own first vertex, not from the start of the vertex
        // lump, so numVerts is the limit.
        if (v < 0 || v >= numVerts) LoadError("Bad index in triangle surface");
        soup->indexes[i] = v;
    }
    ref->data = &soup->surfaceKind;
    return 1;
}

// A flare has no vertices or indexes. The fields that other kinds use for lightmap placement carry
// its origin at byte 48, colour at 60 and normal at 84.
int ReadFlare(const byte *e, surface_ref_t *ref) {
    ref->shader = SurfaceShader(entryInt(e, 0), LIGHTMAP_BY_VERTEX);
    auto *flare = (srf_flare_t *)LevelAlloc(sizeof(srf_flare_t));
    flare->surfaceKind = SK_FLAREPOINT;
    memcpy(flare->origin, e + 48, 12);
    memcpy(flare->color, e + 60, 12);
    memcpy(flare->normal, e + 60 + 24, 12);
    ref->data = &flare->surfaceKind;
    return 1;
}

// Needs shaders and fogs loaded, since entries refer to both. Each entry is 104 bytes, and its
// kind at byte 8 selects the reader.
void ReadSurfaceLump(void) {
    lump_view_t l = Lump(13, 104);
    surface_lumps_t sl{Lump(10, 44), Lump(11, 4)};
    // Set before the entries are read because LoadError uses it to find the patches that need
    // freeing.
    tr_world.numSurfaces = l.count;
    tr_world.surfaces = (surface_ref_t *)LevelAlloc((long long)l.count * sizeof(surface_ref_t));
    int faces = 0, meshes = 0, trisurfs = 0, flares = 0;
    for (int i = 0; i < l.count; i++) {
        const byte *e = l.data + (size_t)i * 104;
        surface_ref_t *ref = &tr_world.surfaces[i];
        int fog = entryInt(e, 4) + 1;
        if (fog < 0 || fog >= tr_world.numFogs)
            LoadError("LoadMap: surface %i of %s has bad fog number %i", i, tr_world.name, fog - 1);
        ref->fogIndex = fog;
        switch (entryInt(e, 8)) {
        case 1: faces += ReadFace(i, e, sl, ref); break;
        case 2: meshes += ReadPatch(i, e, sl, ref); break;
        case 3: trisurfs += ReadTriangleSoup(i, e, sl, ref); break;
        case 4: flares += ReadFlare(e, ref); break;
        default: LoadError("Bad surfaceType");
        }
    }
    // Done once all patches exist, since these calls work across the whole set and not on one
    // grid.
    R_GridStitchAll();
    R_GridShareLodErrors();
    R_GridsToLevelMemory();
    // Cleared only after the move. With the flag still set, a later error would hand level memory
    // to R_FreeGridSurface.
    ls.gridsInZone = 0;
    ri.Printf(PRINT_ALL, "...loaded %d faces, %i meshes, %i trisurfs, %i flares\n", faces, meshes, trisurfs, flares);
}

// Turns surface numbers into pointers, which leaves then address as runs. The surface array must
// therefore be loaded already and must not move afterwards.
void ReadMarkSurfaceLump(void) {
    lump_view_t l = Lump(5, 4);
    tr_world.numMarkSurfaces = l.count;
    tr_world.markSurfaces = (surface_ref_t **)LevelAlloc((long long)l.count * sizeof(surface_ref_t *));
    for (int i = 0; i < l.count; i++) {
        int n = ReadInt(l.data + i * 4);
        if (n < 0 || n >= tr_world.numSurfaces)
            LoadError("LoadMap: leaf surface %i of %s names surface %i", i, tr_world.name, n);
        tr_world.markSurfaces[i] = &tr_world.surfaces[n];
    }
}

#define MAX_TREE_DEPTH 1024   // the walks recurse once per level
// Bounds what a damaged map can make the loader allocate: 65536 clusters need a row of 8192 bytes.
#define MAX_MAP_CLUSTERS 0x10000

// Gives every record its parent; each must be reached exactly once from the root, so the
// walks of the tree always end.
void LinkNodeParents(void) {
    world_node_t *nodes = tr_world.nodes;
    int total = tr_world.numNodes;
    byte *reached = (byte *)ri.Hunk_AllocateTempMemory(total + 1);
    struct item_t {
        world_node_t *node;
        int depth;
    };
    // A record is pushed at most once, when it is first reached, so the stack never holds more
    // than total items. An explicit stack also keeps a hostile depth off the program's own.
    item_t *stack = (item_t *)ri.Hunk_AllocateTempMemory((total + 1) * (int)sizeof(item_t));
    memset(reached, 0, total + 1);
    int top = 0;
    // The fault is noted and raised after the loop, so that both temporary blocks are released
    // before LoadError leaves the function.
    const char *fault = nullptr;
    stack[top++] = {&nodes[0], 1};
    reached[0] = 1;
    nodes[0].parent = nullptr;
    while (top > 0 && !fault) {
        item_t it = stack[--top];
        if (it.depth > MAX_TREE_DEPTH) {
            fault = "is too deep";
            break;
        }
        if (it.node->contents != -1) continue;
        for (int c = 0; c < 2; c++) {
            world_node_t *child = it.node->children[c];
            int n = (int)(child - nodes);
            // A second arrival means that two parents share the child or that the links form a
            // loop, including a link back to the root, which is marked from the start.
            if (reached[n]) {
                fault = "is not a tree";
                break;
            }
            reached[n] = 1;
            child->parent = it.node;
            stack[top++] = {child, it.depth + 1};
        }
    }
    // Released in the reverse order of allocation, as temporary hunk memory requires.
    ri.Hunk_FreeTempMemory(stack);
    ri.Hunk_FreeTempMemory(reached);
    if (fault) LoadError("LoadMap: the node tree of %s %s", tr_world.name, fault);
}

// Puts nodes and leaves into one array, nodes first, so that a child is a plain pointer whichever
// it is. contents tells them apart: -1 for a node, 0 for a leaf.
void ReadNodeLumps(void) {
    lump_view_t nl = Lump(3, 36), ll = Lump(4, 48);
    if (nl.count && !ll.count) LoadError("LoadMap: %s has nodes but no leaves", tr_world.name);
    if ((long long)nl.count + ll.count > 0x1000000) LoadError("LoadMap: %s has too many nodes", tr_world.name);
    if (!ll.count) {
        // A map without a tree is an empty world: one leaf outside every cluster.
        tr_world.numNodes = 1;
        tr_world.nodes = (world_node_t *)LevelAlloc(sizeof(world_node_t));
        tr_world.nodes[0].cluster = -1;
        return;
    }
    tr_world.numNodes = nl.count + ll.count;
    tr_world.numDecisionNodes = nl.count;
    tr_world.nodes = (world_node_t *)LevelAlloc((long long)tr_world.numNodes * sizeof(world_node_t));

    for (int i = 0; i < nl.count; i++) {
        const byte *e = nl.data + (size_t)i * 36;
        world_node_t *out = &tr_world.nodes[i];
        out->contents = -1;
        for (int k = 0; k < 3; k++) {
            out->mins[k] = (float)ReadInt(e + 12 + k * 4);
            out->maxs[k] = (float)ReadInt(e + 24 + k * 4);
        }
        int planeNum = ReadInt(e);
        if (planeNum < 0 || planeNum >= tr_world.numPlanes) LoadError("LoadMap: node %i has bad plane %i", i, planeNum);
        out->plane = &tr_world.planes[planeNum];
        for (int c = 0; c < 2; c++) {
            int child = ReadInt(e + 4 + c * 4);
            // A negative child names leaf -1 - child. With 100 nodes, -1 is leaf 0 at index 100
            // and -5 is leaf 4 at index 104. The 64-bit arithmetic holds for the lowest int too.
            long long at = child >= 0 ? child : nl.count + (-1LL - child);
            if ((child >= 0 && child >= nl.count) || (child < 0 && -1LL - child >= ll.count))
                LoadError("LoadMap: node %i has bad child %i", i, child);
            out->children[c] = &tr_world.nodes[at];
        }
    }
    int clusters = 0;
    for (int i = 0; i < ll.count; i++) {
        const byte *e = ll.data + (size_t)i * 48;
        world_node_t *out = &tr_world.nodes[nl.count + i];
        out->contents = 0;
        for (int k = 0; k < 3; k++) {
            out->mins[k] = (float)ReadInt(e + 8 + k * 4);
            out->maxs[k] = (float)ReadInt(e + 20 + k * 4);
        }
        out->cluster = ReadInt(e);
        out->area = ReadInt(e + 4);
        // Areas index the scene's 32-byte area mask.
        if (out->area < -1 || out->area >= AREA_MASK_BYTES * 8)
            LoadError("LoadMap: leaf %i of %s has bad area %i", i, tr_world.name, out->area);
        // -1 is valid and means that the leaf belongs to no cluster, so it is never marked through
        // a visibility row.
        if (out->cluster < -1 || out->cluster >= MAX_MAP_CLUSTERS)
            LoadError("LoadMap: leaf %i of %s has bad cluster %i", i, tr_world.name, out->cluster);
        int first = ReadInt(e + 32), count = ReadInt(e + 36);
        if (!RunInside(first, count, tr_world.numMarkSurfaces))
            LoadError("LoadMap: leaf %i of %s has bad surfaces (%i from %i)", i, tr_world.name, count, first);
        out->firstMarkSurface = tr_world.markSurfaces + first;
        out->numMarkSurfaces = count;
        // Ends up as the highest cluster number plus one. It serves as the cluster count until a
        // visibility lump replaces it.
        if (out->cluster + 1 > clusters) clusters = out->cluster + 1;
    }
    tr_world.numClusters = clusters;
    // Runs last, when the child pointers have been range-checked and the contents of leaves and
    // nodes are set.
    LinkNodeParents();
}

// Entry 0 is the world itself, whose bounds later size the light grid. Each entry is a box and a
// run of surfaces.
void ReadModelLump(void) {
    lump_view_t l = Lump(7, 40);
    tr_world.numBModels = l.count;
    tr_world.bmodels = (brush_model_t *)LevelAlloc((long long)l.count * sizeof(brush_model_t));
    for (int i = 0; i < l.count; i++) {
        const byte *e = l.data + (size_t)i * 40;
        brush_model_t *out = &tr_world.bmodels[i];
        memcpy(out->bounds, e, 24);
        int first = ReadInt(e + 24), count = ReadInt(e + 28);
        if (!RunInside(first, count, tr_world.numSurfaces))
            LoadError("LoadMap: model %i of %s has bad surfaces (%i from %i)", i, tr_world.name, count, first);
        out->firstSurface = tr_world.surfaces + first;
        out->numSurfaces = count;
        render_model_t *model = R_AllocModel();
        // Running out of model slots is not fatal. The bmodels entry is filled in already; it just
        // gets no named model.
        if (!model) {
            ri.Printf(PRINT_WARNING, "WARNING: no room for brush model *%d of %s\n", i, tr_world.name);
            continue;
        }
        model->type = MOD_BRUSH;
        model->bmodel = out;
        Com_sprintf(model->name, sizeof(model->name), "*%d", i);
    }
}

// Reads a cluster count and a row size, then the rows. Comes after the node lumps because it
// compares with the cluster count taken from the leaves.
void ReadVisibilityLump(void) {
    lump_view_t l = Lump(16, 1);
    int clusters = tr_world.numClusters, rowBytes = 0;
    const byte *rows = nullptr;
    if (l.length > 0) {
        if (l.length < 8) LoadError("LoadMap: visibility of %s is truncated", tr_world.name);
        int n = ReadInt(l.data), bytes = ReadInt(l.data + 4);
        // A row must have a bit for each cluster, so 100 clusters need at least 13 bytes. n is
        // limited first, which keeps n + 7 from overflowing.
        if (n < 0 || n > MAX_MAP_CLUSTERS || bytes < (n + 7) / 8 || (long long)n * bytes > l.length - 8)
            LoadError("LoadMap: visibility of %s has bad sizes (%i clusters of %i bytes)", tr_world.name, n, bytes);
        clusters = n;
        rowBytes = bytes;
        rows = l.data + 8;
    }
    // The no-visibility row covers every cluster a leaf or the visibility names.
    int rowClusters = clusters > tr_world.numClusters ? clusters : tr_world.numClusters;
    // Rounds up to whole groups of 64 clusters: 100 becomes 128, which is 16 bytes.
    int novisBytes = ((rowClusters + 63) & ~63) / 8;
    if (novisBytes < rowBytes) novisBytes = rowBytes;
    tr_world.novis = (byte *)LevelAlloc(novisBytes + 8);
    memset(tr_world.novis, 0xFF, novisBytes + 8);
    // With no rows, vis stays null and R_ClusterVisRow hands out the no-visibility row instead.
    if (!rows) return;
    tr_world.numClusters = clusters;
    tr_world.clusterBytes = rowBytes;
    // Rows handed in replace those of the file, but the count and row size still come from the
    // lump, so they must have the same layout.
    if (externalVis) {
        tr_world.vis = externalVis;
    } else {
        byte *copy = (byte *)LevelAlloc((long long)clusters * rowBytes + 1);
        memcpy(copy, rows, (size_t)clusters * rowBytes);
        tr_world.vis = copy;
    }
}

// Keeps the entity text and scans its first entity for keys the renderer uses. The default cell
// size is set first, so it stands when no valid gridsize key turns up.
void ReadEntityLump(void) {
    VectorSet(tr_world.lightGridSize, 64, 64, 128);
    lump_view_t l = Lump(0, 1);
    // One byte extra for a terminator, because the lump need not end in one.
    tr_world.entityString = (char *)LevelAlloc(l.length + 1);
    memcpy(tr_world.entityString, l.data, l.length);
    tr_world.entityString[l.length] = 0;
    tr_world.entityParsePoint = tr_world.entityString;

    // A separate cursor: entityParsePoint stays at the start, ready for RE_GetEntityToken.
    const char *p = tr_world.entityString;
    const char *token = Com_ParseToken(&p, 1);
    if (!*token || *token != '{') return;
    for (;;) {
        char key[1024], value[1024];
        token = Com_ParseToken(&p, 1);
        if (!*token || *token == '}') break;
        K_strncpyz(key, token, sizeof(key));
        token = Com_ParseToken(&p, 1);
        if (!*token || *token == '}') break;
        K_strncpyz(value, token, sizeof(value));

        int vertexRemap = !strncmp(key, "vertexremapshader", 17);
        if (vertexRemap || !strncmp(key, "remapshader", 11)) {
            char *semi = strchr(value, ';');
            if (!semi) {
                ri.Printf(PRINT_WARNING,
                          vertexRemap ? "WARNING: no semi colon in vertexshaderremap '%s'\n"
                                      : "WARNING: no semi colon in shaderremap '%s'\n",
                          value);
                break;
            }
            *semi = 0;
            // The value has the form old;new and was split at the semicolon. A vertexremapshader
            // key takes effect only when vertex lighting is on.
            if (!vertexRemap || r_vertexLight->integer) R_RemapShader(value, semi + 1, "0");
            continue;
        }
        if (!K_stricmp(key, "gridsize")) {
            float size[3];
            // A cell size of zero or less would make no grid of any size.
            if (sscanf(value, "%f %f %f", &size[0], &size[1], &size[2]) == 3 && size[0] >= 1 && size[1] >= 1 &&
                size[2] >= 1 && size[0] < 1e6f && size[1] < 1e6f && size[2] < 1e6f)
                VectorCopy(size, tr_world.lightGridSize);
            else
                ri.Printf(PRINT_WARNING, "WARNING: bad gridsize '%s'\n", value);
        }
    }
}

// Derives the grid's origin and cell counts from the world's bounds and the cell size, then
// accepts the lump only if its length fits. ReadEntityLump and ReadModelLump must have run.
void ReadLightGridLump(void) {
    lump_view_t l = Lump(15, 1);
    for (int k = 0; k < 3; k++) tr_world.lightGridInverseSize[k] = 1.0f / tr_world.lightGridSize[k];
    if (tr_world.numBModels < 1) return;   // nothing to size the grid by
    const brush_model_t &world = tr_world.bmodels[0];
    long long cells = 1;
    for (int k = 0; k < 3; k++) {
        float size = tr_world.lightGridSize[k];
        // Grid points are multiples of the cell size inside the bounds. For a size of 64 and
        // bounds from -100 to 200, the origin is -64, the top 192 and the count 256 / 64 + 1 = 5.
        tr_world.lightGridOrigin[k] = size * ceilf(world.bounds[0][k] / size);
        float top = size * floorf(world.bounds[1][k] / size);
        double count = (double)(top - tr_world.lightGridOrigin[k]) / size + 1;
        // Written as a negated test so that a NaN from damaged bounds also becomes 0. The upper
        // limit keeps the product of three counts, times 8, within 64 bits.
        if (!(count >= 1 && count < 0x100000)) count = 0;
        tr_world.lightGridBounds[k] = (int)count;
        cells *= tr_world.lightGridBounds[k];
    }
    if (cells == 0 || cells * 8 != l.length) {
        ri.Printf(PRINT_WARNING, "WARNING: light grid mismatch\n");
        // Zero bounds go with the data pointer that was never set, so no cell count is left that
        // lacks data behind it.
        memset(tr_world.lightGridBounds, 0, sizeof(tr_world.lightGridBounds));
        return;
    }
    tr_world.lightGridData = (byte *)LevelAlloc(l.length);
    memcpy(tr_world.lightGridData, l.data, l.length);
    // A cell is 8 bytes: two colours of 3 bytes, both brightened, and 2 last bytes left alone. The
    // helper writes four bytes, hence the detour through out, from which just three are copied
    // back.
    for (long long i = 0; i < cells; i++) {
        byte *cell = tr_world.lightGridData + i * 8;
        byte out[4];
        R_ShiftMapLightBytes(cell, out);
        memcpy(cell, out, 3);
        R_ShiftMapLightBytes(cell + 3, out);
        memcpy(cell + 3, out, 3);
    }
}

}   // namespace

// ---------------------------------------------------------------- shared helpers

void R_SetPlaneKind(render_plane_t *p) {
    // signbits has bit k set for a negative component k. type is the axis for a normal along a
    // positive axis and 3 otherwise: (0, 0, 1) gives type 2, while (0, 0, -1) gives type 3 with
    // signbits 4.
    p->signbits = 0;
    for (int k = 0; k < 3; k++)
        if (p->normal[k] < 0) p->signbits |= (byte)(1 << k);
    p->type = 3;
    for (int k = 0; k < 3; k++)
        if (p->normal[k] == 1.0f && p->normal[(k + 1) % 3] == 0 && p->normal[(k + 2) % 3] == 0) p->type = (byte)k;
}

void R_ShiftMapLightBytes(const byte in[4], byte out[4]) {
    // The brightening the map asks for, less what the display setup already supplies.
    int shift = r_mapOverBrightBits->integer - tr_images.overbrightBits;
    int r = in[0], g = in[1], b = in[2];
    // A shift below zero darkens instead of shifting by a negative amount.
    if (shift >= 0) {
        if (shift > 8) shift = 8;
        r <<= shift;
        g <<= shift;
        b <<= shift;
    } else {
        int s = -shift > 8 ? 8 : -shift;
        r >>= s;
        g >>= s;
        b >>= s;
    }
    // The OR exceeds 255 exactly when one of the three does. Scaling by the largest keeps the hue
    // where clamping would shift it: (100, 50, 20) shifted by 2 is (400, 200, 80) and becomes
    // (255, 127, 51).
    if ((r | g | b) > 255) {
        int max = r > g ? r : g;
        if (b > max) max = b;
        r = r * 255 / max;
        g = g * 255 / max;
        b = b * 255 / max;
    }
    out[0] = (byte)r;
    out[1] = (byte)g;
    out[2] = (byte)b;
    out[3] = in[3];
}

void R_ColorFromHsv(float h, float s, float v, float out[3]) {
    // Five sections, not the usual six, so hue 1 ends at magenta and does not wrap round to red.
    // The ends of a 0 to 1 scale thus stay distinct.
    h *= 5;
    int i = (int)floorf(h);
    float f = h - (float)i;
    float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
    case 0: VectorSet(out, v, t, p); break;
    case 1: VectorSet(out, q, v, p); break;
    case 2: VectorSet(out, p, v, t); break;
    case 3: VectorSet(out, p, q, v); break;
    case 4: VectorSet(out, t, p, v); break;
    default: VectorSet(out, v, p, q); break;
    }
}

render_shader_t *ShaderForShaderNum(int shaderNum, int lightmapNum) {
    if (shaderNum < 0 || shaderNum >= tr_world.numShaders) LoadError("ShaderForShaderNum: bad num %i", shaderNum);
    // Settings override the requested lightmap, and the order counts: r_fullbright comes last and
    // wins over vertex lighting.
    if (r_vertexLight->integer || glConfig.hardwareType == GLHW_PERMEDIA2) lightmapNum = LIGHTMAP_BY_VERTEX;
    if (r_fullbright->integer) lightmapNum = LIGHTMAP_WHITEIMAGE;
    render_shader_t *shader = R_FindOrCreateShader(tr_world.shaders[shaderNum].name, lightmapNum, 1);
    // A shader that could not be set up properly is replaced by the common default one.
    return shader->defaulted ? tr_defaultShader : shader;
}

// ---------------------------------------------------------------- exports

void R_LoadWorldFromImage(const char *name, const byte *data, int length) {
    // Unpublished first, so that tr_currentWorld does not point at a half-filled struct. The
    // clearing also drops pointers into the previous level's memory and supplies the zeros that
    // later steps rely on.
    tr_currentWorld = nullptr;
    memset(&tr_world, 0, sizeof(tr_world));
    K_strncpyz(tr_world.name, name, sizeof(tr_world.name));
    Com_RemoveExtension(Com_FileNamePart(name), tr_world.baseName, sizeof(tr_world.baseName));
    ls.data = data;
    ls.length = length;
    ls.gridsInZone = 0;

    // An image too short to hold a version reads as version 0 and fails the next test.
    int version = length >= 8 ? ReadInt(data + 4) : 0;
    if (version != 46) LoadError("RE_LoadWorldMap: %s has wrong version number (%i should be %i)", name, version, 46);
    // The directory has 17 entries of 8 bytes after the first 8, 144 bytes in all. Lump reads it
    // without further checks.
    if (length < 8 + 17 * 8) LoadError("RE_LoadWorldMap: %s is too short for its header", name);

    // The order is fixed by the cross-references: planes before fogs and nodes, shaders and fogs
    // before surfaces, surfaces before leaf lists and models, nodes before visibility, entity keys
    // and models before the light grid.
    ReadShaderLump();
    ReadLightmapLump();
    ReadPlaneLump();
    ReadFogLump();
    tr_worldFogs = tr_world.fogs;
    tr_numWorldFogs = tr_world.numFogs;
    ReadSurfaceLump();
    ReadMarkSurfaceLump();
    ReadNodeLumps();
    ReadModelLump();
    ReadVisibilityLump();
    // Good for one load only; the next map must not pick up these rows.
    externalVis = nullptr;
    ReadEntityLump();
    ReadLightGridLump();
    tr_currentWorld = &tr_world;
}

void RE_LoadWorldMap(const char *name) {
    if (tr_worldLoaded) R_Error(ERROR_DROP, "ERROR: attempted to redundantly load world map\n");
    // The vector's length is 1.05, so normalizing gives about (0.43, 0.29, 0.86).
    VectorSet(tr_sunDirection, 0.45f, 0.3f, 0.9f);
    VectorNormalize(tr_sunDirection);
    tr_worldLoaded = 1;

    void *buffer = nullptr;
    int length = ri.FS_ReadFile(name, &buffer);
    if (length < 0 || !buffer) R_Error(ERROR_DROP, "RE_LoadWorldMap: %s not found", name);
    // Registered here so that LoadError can free the file if the load is abandoned.
    ls.fileBuffer = buffer;
    R_LoadWorldFromImage(name, (const byte *)buffer, length);
    // Forgotten before it is freed, so a later LoadError cannot free it a second time.
    ls.fileBuffer = nullptr;
    ri.FS_FreeFile(buffer);
}

const char *R_WorldBaseName(void) { return tr_currentWorld ? tr_world.baseName : nullptr; }

// Just stores the pointer. It takes effect in the next load, and the caller keeps ownership of the
// rows.
void RE_SetWorldVisibility(const byte *visibility) { externalVis = visibility; }

// Hands out the entity text one token per call. At the end it returns 0 and rewinds, so the
// following call starts over from the first token.
int RE_GetEntityToken(char *buffer, int size) {
    if (size > 0) buffer[0] = 0;
    if (!tr_currentWorld || !tr_world.entityParsePoint) return 0;
    const char *token = Com_ParseNext(&tr_world.entityParsePoint);
    if (size > 0) K_strncpyz(buffer, token, size);
    if (!tr_world.entityParsePoint || !*token) {
        tr_world.entityParsePoint = tr_world.entityString;
        return 0;
    }
    return 1;
}
