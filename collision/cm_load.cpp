// World map loading: header and lump checks, conversion into the clip map.
#include <string.h>
#include "collision/cm_local.h"
#include "filesystem/filesystem.h"

// Turns a world map image in memory into the global clip map that the collision queries read. Both
// public entry points first go through CM_BeginLoad, which either reuses the current map or clears
// it, and then through CM_LoadImage, which checks the header and every lump's extent before the
// lump loaders run. The loaders read the lumps through the shared img and write arrays into cm,
// and later ones rely on counts and records left by earlier ones, so their order matters. Bad data
// raises a drop error, after which CM_AbandonLoad clears whatever was half built.
clip_map_t cm;
cvar_record_t *cm_noAreas;
cvar_record_t *cm_noCurves;
cvar_record_t *cm_playerCurveClip;

// Kept outside cm so that CM_ResetMap does not wipe it; a reused map hands this value back without
// reading the file again.
static int cm_lastChecksum;

namespace {

// View of the image being loaded. The bytes belong to the caller, so base is set only while
// CM_LoadImage runs, and ofs and len are usable once its lump check has passed.
struct map_image_t {
    const byte *base;
    int length;
    int ofs[HEADER_LUMPS];
    int len[HEADER_LUMPS];
};

map_image_t img;

// A lump may start at any byte offset, so the value is copied out instead of being read through an
// int pointer, which could be misaligned. The bytes are taken in the machine's own order.
int ReadInt(const byte *p) {
    int v;
    memcpy(&v, p, 4);
    return v;
}

float ReadFloat(const byte *p) {
    float v;
    memcpy(&v, p, 4);
    return v;
}

// Does no checking itself: it relies on CM_LoadImage having shown that each offset plus length
// lies inside the image.
const byte *LumpData(int lump) { return img.base + img.ofs[lump]; }

// Record count of a lump whose length must be a multiple of the record size.
int LumpCount(int lump, int recordSize, const char *funnyMessage) {
    // A leaf lump of 96 bytes with 48-byte records gives 2; one of 100 bytes leaves a remainder of
    // 4 and is refused instead of being cut short.
    if (img.len[lump] % recordSize) Com_RaiseError(ERROR_DROP, "%s", funnyMessage);
    return img.len[lump] / recordSize;
}

// Allocates an array for the clip map. The product is formed in 64 bits so that a large count
// cannot wrap to a small size, and more than 1 GiB is refused before the cast to int. An empty
// array still asks for one byte.
void *HunkArray(int64_t count, int size) {
    int64_t bytes = count * size;
    if (count < 0 || bytes > 0x40000000)
        Com_RaiseError(ERROR_DROP, "CM_LoadMap: %s needs too much memory", cm.name[0] ? cm.name : "map");
    return Hunk_Alloc((int)(bytes ? bytes : 1), HUNK_PREF_HIGH);
}

// Checks that a run of records fits its target array. The sum is 64-bit, so first 2147483647 with
// count 1 is caught and does not wrap negative. An empty run may start exactly at the limit.
void CheckRange(int64_t first, int64_t count, int64_t limit, const char *what) {
    if (first < 0 || count < 0 || first + count > limit)
        Com_RaiseError(ERROR_DROP, "CM_LoadMap: bad %s range %lld+%lld (limit %lld)", what, (long long)first,
                       (long long)count, (long long)limit);
}

const char *kFunny = "MOD_LoadBmodel: funny lump size";

void CMod_LoadShaders() {
    int count = LumpCount(LUMP_SHADERS, sizeof(clip_shader_t), "CMod_LoadShaders: funny lump size");
    // At least one shader must exist because the temporary box brush uses shader number 0.
    if (count < 1) Com_RaiseError(ERROR_DROP, "Map with no shaders");
    cm.shaders = (clip_shader_t *)HunkArray(count, sizeof(clip_shader_t));
    cm.numShaders = count;
    // The records need no conversion, since clip_shader_t has the same 72-byte layout as the file.
    memcpy(cm.shaders, LumpData(LUMP_SHADERS), count * sizeof(clip_shader_t));
}

// Also derives the cluster and area counts, which the file does not state directly, and sizes the
// area arrays from them. The brush and surface runs are only stored here; CMod_CheckLeafReferences
// tests them once the target counts are known.
void CMod_LoadLeafs() {
    int count = LumpCount(LUMP_LEAFS, 48, kFunny);
    if (count < 1) Com_RaiseError(ERROR_DROP, "Map with no leafs");
    cm.leafs = (clip_leaf_t *)HunkArray(count + BOX_LEAFS, sizeof(clip_leaf_t));
    cm.numLeafs = count;
    const byte *in = LumpData(LUMP_LEAFS);
    for (int i = 0; i < count; i++, in += 48) {
        clip_leaf_t *out = &cm.leafs[i];
        out->cluster = ReadInt(in + 0);
        out->area = ReadInt(in + 4);
        // Bytes 8 to 31 of the record are skipped because clip_leaf_t has no place for them.
        out->firstLeafSurface = ReadInt(in + 32);
        out->numLeafSurfaces = ReadInt(in + 36);
        out->firstLeafBrush = ReadInt(in + 40);
        out->numLeafBrushes = ReadInt(in + 44);
        // Clusters index visibility rows and areas index the portal matrix and the area masks.
        if (out->cluster < -1 || out->cluster >= 65536)
            Com_RaiseError(ERROR_DROP, "CMod_LoadLeafs: bad cluster %i in leaf %i", out->cluster, i);
        // Area -1 is allowed and marks a leaf that belongs to no area. The upper limit also bounds
        // the portal matrix below to 256 * 256 ints, or 262144 bytes.
        if (out->area < -1 || out->area >= MAX_MAP_AREAS)
            Com_RaiseError(ERROR_DROP, "CMod_LoadLeafs: area %i in leaf %i exceeds %i areas", out->area, i,
                           MAX_MAP_AREAS);
        // The counts become the highest number seen plus one: clusters 0, 5 and -1 give 6. A value
        // of -1 never raises them.
        if (out->cluster >= cm.numClusters) cm.numClusters = out->cluster + 1;
        if (out->area >= cm.numAreas) cm.numAreas = out->area + 1;
    }
    cm.areas = (clip_area_t *)HunkArray(cm.numAreas, sizeof(clip_area_t));
    // One row and one column per area; entry [a * numAreas + b] counts the open portals between a
    // and b.
    cm.areaPortals = (int *)HunkArray((int64_t)cm.numAreas * cm.numAreas, sizeof(int));
}

void CMod_LoadLeafBrushes() {
    int count = LumpCount(LUMP_LEAFBRUSHES, 4, kFunny);
    // The extra slot after the map's entries is for the temporary box brush. CMod_LoadSubmodels
    // later replaces this array with a longer one that keeps the slot.
    cm.leafbrushes = (int *)HunkArray(count + BOX_BRUSHES, sizeof(int));
    cm.numLeafBrushes = count;
    memcpy(cm.leafbrushes, LumpData(LUMP_LEAFBRUSHES), count * 4);
}

void CMod_LoadLeafSurfaces() {
    int count = LumpCount(LUMP_LEAFSURFACES, 4, kFunny);
    cm.leafsurfaces = (int *)HunkArray(count, sizeof(int));
    cm.numLeafSurfaces = count;
    memcpy(cm.leafsurfaces, LumpData(LUMP_LEAFSURFACES), count * 4);
}

void CMod_LoadPlanes() {
    int count = LumpCount(LUMP_PLANES, 16, kFunny);
    if (count < 1) Com_RaiseError(ERROR_DROP, "Map with no planes");
    // The spare planes at the end, not included in numPlanes, are filled by CM_BuildBoxHull.
    cm.planes = (clip_plane_t *)HunkArray(count + BOX_PLANES, sizeof(clip_plane_t));
    cm.numPlanes = count;
    const byte *in = LumpData(LUMP_PLANES);
    for (int i = 0; i < count; i++, in += 16) {
        clip_plane_t *out = &cm.planes[i];
        int bits = 0;
        for (int j = 0; j < 3; j++) {
            out->normal[j] = ReadFloat(in + 4 * j);
            // Bit j is set when component j is negative, so normal (0.6, -0.8, 0) gives 2.
            if (out->normal[j] < 0) bits |= 1 << j;
        }
        out->dist = ReadFloat(in + 12);
        // Only an exact +1 component makes a plane axial, because queries then use the point's
        // coordinate minus dist without a dot product. A normal of (-1, 0, 0) would get the wrong
        // sign that way, so it stays non-axial.
        if (out->normal[0] == 1.0f)
            out->type = PLANE_X;
        else if (out->normal[1] == 1.0f)
            out->type = PLANE_Y;
        else if (out->normal[2] == 1.0f)
            out->type = PLANE_Z;
        else
            out->type = PLANE_NON_AXIAL;
        out->signbits = (byte)bits;
    }
}

// Needs the planes and shaders loaded first: each side keeps a pointer into cm.planes, and its
// shader number is checked against cm.numShaders.
void CMod_LoadBrushSides() {
    int count = LumpCount(LUMP_BRUSHSIDES, 8, kFunny);
    cm.brushsides = (clip_brush_side_t *)HunkArray(count + BOX_SIDES, sizeof(clip_brush_side_t));
    cm.numBrushSides = count;
    const byte *in = LumpData(LUMP_BRUSHSIDES);
    for (int i = 0; i < count; i++, in += 8) {
        clip_brush_side_t *out = &cm.brushsides[i];
        int planeNum = ReadInt(in);
        if (planeNum < 0 || planeNum >= cm.numPlanes)
            Com_RaiseError(ERROR_DROP, "CMod_LoadBrushSides: bad planeNum: %i", planeNum);
        out->plane = &cm.planes[planeNum];
        out->shaderNum = ReadInt(in + 4);
        if (out->shaderNum < 0 || out->shaderNum >= cm.numShaders)
            Com_RaiseError(ERROR_DROP, "CMod_LoadBrushSides: bad shaderNum: %i", out->shaderNum);
        // Copied into the side so that users of a side need not go through the shader table.
        out->surfaceFlags = cm.shaders[out->shaderNum].surfaceFlags;
    }
}

void CMod_LoadBrushes() {
    int count = LumpCount(LUMP_BRUSHES, 12, kFunny);
    cm.brushes = (clip_brush_t *)HunkArray(count + BOX_BRUSHES, sizeof(clip_brush_t));
    cm.numBrushes = count;
    const byte *in = LumpData(LUMP_BRUSHES);
    for (int i = 0; i < count; i++, in += 12) {
        clip_brush_t *out = &cm.brushes[i];
        int firstSide = ReadInt(in);
        out->numsides = ReadInt(in + 4);
        // The limit is the map's own side count, so no map brush can reach the six spare sides of
        // the temporary box.
        CheckRange(firstSide, out->numsides, cm.numBrushSides, "brush side");
        // Bounds come from the first six sides; a brush without sides is never tested.
        if (out->numsides > 0 && out->numsides < 6)
            Com_RaiseError(ERROR_DROP, "CMod_LoadBrushes: brush %i has %i sides", i, out->numsides);
        out->sides = &cm.brushsides[firstSide];
        out->shaderNum = ReadInt(in + 8);
        if (out->shaderNum < 0 || out->shaderNum >= cm.numShaders)
            Com_RaiseError(ERROR_DROP, "CMod_LoadBrushes: bad shaderNum: %i", out->shaderNum);
        out->contents = cm.shaders[out->shaderNum].contentFlags;
        if (out->numsides) {
            for (int j = 0; j < 3; j++) {
                // The first six sides are taken in the order -x, +x, -y, +y, -z, +z. The lower
                // side's normal points down the axis, so its distance is negated: dist 64 on the
                // -x side means x >= -64, and the lower bound is -64.
                out->bounds[0][j] = -out->sides[j * 2].plane->dist;
                out->bounds[1][j] = out->sides[j * 2 + 1].plane->dist;
            }
        }
    }
}

// Gives the surface count before CMod_LoadPatches has set cm.numSurfaces. The leaf and model
// checks need it earlier than that.
int SurfaceCount() { return img.len[LUMP_SURFACES] / 104; }

// Gives each inline model a leaf of its own, so that queries can treat it like a single leaf of
// the world. The leaf brush and leaf surface arrays are rebuilt with room for these runs, so both
// must already be loaded, as must the brushes.
void CMod_LoadSubmodels() {
    int count = LumpCount(LUMP_MODELS, 40, "CMod_LoadSubmodels: funny lump size");
    if (count < 1) Com_RaiseError(ERROR_DROP, "Map with no models");
    if (count > MAX_SUBMODELS) Com_RaiseError(ERROR_DROP, "MAX_SUBMODELS exceeded");
    cm.cmodels = (clip_model_t *)HunkArray(count, sizeof(clip_model_t));
    cm.numSubModels = count;

    // Each model but the world gets its own brush and surface runs, stored after the map's
    // leaf entries (and after the temporary box's leaf brush slot).
    const byte *in = LumpData(LUMP_MODELS);
    // Summed in 64 bits because several models may name the same large range; HunkArray then
    // refuses a total that is too big.
    int64_t extraBrushes = 0, extraSurfaces = 0;
    int numSurfaces = SurfaceCount();
    // The first pass checks every range and adds up the sizes, so the second can write without
    // further bounds tests.
    for (int i = 0; i < count; i++) {
        const byte *m = in + 40 * i;
        CheckRange(ReadInt(m + 24), ReadInt(m + 28), numSurfaces, "model surface");
        CheckRange(ReadInt(m + 32), ReadInt(m + 36), cm.numBrushes, "model brush");
        // Model 0 is the world, which is queried through the node tree and needs no run of its
        // own.
        if (i) {
            extraSurfaces += ReadInt(m + 28);
            extraBrushes += ReadInt(m + 36);
        }
    }
    int *brushes = (int *)HunkArray(cm.numLeafBrushes + BOX_BRUSHES + extraBrushes, sizeof(int));
    memcpy(brushes, cm.leafbrushes, cm.numLeafBrushes * 4);
    cm.leafbrushes = brushes;
    int *surfaces = (int *)HunkArray(cm.numLeafSurfaces + extraSurfaces, sizeof(int));
    memcpy(surfaces, cm.leafsurfaces, cm.numLeafSurfaces * 4);
    cm.leafsurfaces = surfaces;

    // With 100 leaf brushes, slot 100 stays free for the box. A first model with 3 brushes gets
    // 101 to 103, and a second with 2 gets 104 and 105. numLeafBrushes itself stays at 100, since
    // CM_BuildBoxHull finds the box slot by it.
    int nextBrush = cm.numLeafBrushes + BOX_BRUSHES;
    int nextSurface = cm.numLeafSurfaces;
    for (int i = 0; i < count; i++, in += 40) {
        clip_model_t *out = &cm.cmodels[i];
        for (int j = 0; j < 3; j++) {
            // The stored bounds are one unit larger than the file's on every side.
            out->mins[j] = ReadFloat(in + 4 * j) - 1;
            out->maxs[j] = ReadFloat(in + 12 + 4 * j) + 1;
        }
        if (i == 0) continue;
        int firstSurface = ReadInt(in + 24), numSurf = ReadInt(in + 28);
        int firstBrush = ReadInt(in + 32), numBr = ReadInt(in + 36);
        out->leaf.firstLeafBrush = nextBrush;
        out->leaf.numLeafBrushes = numBr;
        // A model's brushes are consecutive in the file, so the run is simply firstBrush,
        // firstBrush + 1 and so on.
        for (int j = 0; j < numBr; j++) brushes[nextBrush++] = firstBrush + j;
        out->leaf.firstLeafSurface = nextSurface;
        out->leaf.numLeafSurfaces = numSurf;
        for (int j = 0; j < numSurf; j++) surfaces[nextSurface++] = firstSurface + j;
    }
}

// Needs planes and leafs loaded first, as each node refers to both. The checks here let the tree
// walks in the queries run without bounds tests or a guard against cycles.
void CMod_LoadNodes() {
    int count = LumpCount(LUMP_NODES, 36, kFunny);
    if (count < 1) Com_RaiseError(ERROR_DROP, "Map has no nodes");
    cm.nodes = (clip_node_t *)HunkArray(count, sizeof(clip_node_t));
    cm.numNodes = count;
    const byte *in = LumpData(LUMP_NODES);
    for (int i = 0; i < count; i++, in += 36) {
        clip_node_t *out = &cm.nodes[i];
        int planeNum = ReadInt(in);
        if (planeNum < 0 || planeNum >= cm.numPlanes)
            Com_RaiseError(ERROR_DROP, "CMod_LoadNodes: bad planeNum %i in node %i", planeNum, i);
        out->plane = &cm.planes[planeNum];
        for (int j = 0; j < 2; j++) {
            // Leaf n is stored as -1 - n, so child -6 names leaf 5. The lowest int maps to
            // 2147483647, so this form cannot overflow.
            int child = ReadInt(in + 4 + 4 * j);
            // Children come after their parent, so every walk ends; leafs must exist.
            if (child >= 0 ? (child <= i || child >= count) : (-1 - child >= cm.numLeafs))
                Com_RaiseError(ERROR_DROP, "CMod_LoadNodes: bad child %i in node %i", child, i);
            out->children[j] = child;
        }
    }
    // The walks recurse along the tree; bound the depth so that no file exhausts the stack.
    int *depth = (int *)Hunk_AllocateTempMemory(count * sizeof(int));
    memset(depth, 0, count * sizeof(int));
    int deepest = 0;
    // One forward pass is enough: children have higher numbers than their parents, so depth[i] is
    // final when node i is reached. A node with several parents keeps the greatest depth.
    for (int i = 0; i < count; i++) {
        if (depth[i] > deepest) deepest = depth[i];
        for (int j = 0; j < 2; j++) {
            int child = cm.nodes[i].children[j];
            if (child >= 0 && depth[child] < depth[i] + 1) depth[child] = depth[i] + 1;
        }
    }
    // Released before the depth test, so that the error below does not leave the block allocated.
    Hunk_FreeTempMemory(depth);
    if (deepest > 1024) Com_RaiseError(ERROR_DROP, "CMod_LoadNodes: node tree deeper than 1024");
}

void CMod_LoadEntityString() {
    int length = img.len[LUMP_ENTITIES];
    // One byte is added for the terminator, as the lump need not end in a zero. An empty lump
    // becomes an empty string.
    cm.entityString = (char *)HunkArray((int64_t)length + 1, 1);
    cm.numEntityChars = length;
    memcpy(cm.entityString, LumpData(LUMP_ENTITIES), length);
    cm.entityString[length] = 0;
}

// Must follow CMod_LoadLeafs, whose cluster count sizes the default row and is checked against the
// lump.
void CMod_LoadVisibility() {
    int length = img.len[LUMP_VISIBILITY];
    if (!length) {
        // Without visibility data a single row with all bits set serves every cluster. The size is
        // the cluster count rounded up to a multiple of 32, in bytes, which is more than one bit
        // per cluster needs: 33 clusters get 64 bytes.
        cm.clusterBytes = (cm.numClusters + 31) & ~31;
        cm.visibility = (byte *)HunkArray(cm.clusterBytes, 1);
        memset(cm.visibility, 0xff, cm.clusterBytes);
        return;
    }
    if (length < 8) Com_RaiseError(ERROR_DROP, "CMod_LoadVisibility: lump of %i bytes holds no header", length);
    const byte *in = LumpData(LUMP_VISIBILITY);
    // For example, 100 clusters need rows of at least 13 bytes, since 12 bytes hold only 96 bits.
    int numClusters = ReadInt(in), rowBytes = ReadInt(in + 4);
    // Every row must hold one bit per cluster and every row must lie inside the lump.
    if (numClusters < 1 || rowBytes < 1 || (int64_t)rowBytes * 8 < numClusters ||
        (int64_t)numClusters * rowBytes > length - 8)
        Com_RaiseError(ERROR_DROP, "CMod_LoadVisibility: %i rows of %i bytes do not fit a lump of %i bytes",
                       numClusters, rowBytes, length);
    if (cm.numClusters > numClusters)
        Com_RaiseError(ERROR_DROP, "CMod_LoadVisibility: leafs use %i clusters, visibility has %i", cm.numClusters,
                       numClusters);
    cm.vised = 1;
    // The lump may describe more clusters than the leafs use, so its count replaces the one
    // derived from them.
    cm.numClusters = numClusters;
    cm.clusterBytes = rowBytes;
    cm.visibility = (byte *)HunkArray(length - 8, 1);
    memcpy(cm.visibility, in + 8, length - 8);
}

void CMod_LoadPatches() {
    int numSurfaces = LumpCount(LUMP_SURFACES, 104, kFunny);
    int numVerts = LumpCount(LUMP_DRAWVERTS, 44, kFunny);
    cm.numSurfaces = numSurfaces;
    // Indexed by surface number, so that leaf surface entries can be used directly. Only patch
    // surfaces are given a record below.
    cm.surfaces = (clip_patch_t **)HunkArray(numSurfaces, sizeof(clip_patch_t *));
    const byte *in = LumpData(LUMP_SURFACES);
    const byte *verts = LumpData(LUMP_DRAWVERTS);
    // Static because 1024 points take 12 KB; each patch overwrites the points of the one before.
    static vec3_t points[MAX_PATCH_VERTS];
    for (int i = 0; i < numSurfaces; i++, in += 104) {
        if (ReadInt(in + 8) != MST_PATCH) continue;
        clip_patch_t *patch = (clip_patch_t *)Hunk_Alloc(sizeof(*patch), HUNK_PREF_HIGH);
        cm.surfaces[i] = patch;
        int width = ReadInt(in + 96), height = ReadInt(in + 100);
        // Two negative sizes would multiply to a positive count, such as -3 * -3 = 9, which is why
        // the signs are tested separately below before any vertex is read.
        int64_t c = (int64_t)width * height;
        if (c > MAX_PATCH_VERTS) Com_RaiseError(ERROR_DROP, "ParseMesh: MAX_PATCH_VERTS");
        if (width < 0 || height < 0) c = 0;   // the facet builder rejects the sizes
        int firstVert = ReadInt(in + 12);
        CheckRange(firstVert, c, numVerts, "patch vertex");
        for (int j = 0; j < c; j++) {
            const byte *v = verts + 44 * (firstVert + j);
            for (int k = 0; k < 3; k++) points[j][k] = ReadFloat(v + 4 * k);
        }
        int shaderNum = ReadInt(in);
        if (shaderNum < 0 || shaderNum >= cm.numShaders)
            Com_RaiseError(ERROR_DROP, "ParseMesh: bad shaderNum: %i", shaderNum);
        patch->contents = cm.shaders[shaderNum].contentFlags;
        patch->surfaceFlags = cm.shaders[shaderNum].surfaceFlags;
        patch->pc = CM_GeneratePatchFacets(width, height, points);
    }
}

// Indexes that one lump holds into another, checked once every count is known.
void CMod_CheckLeafReferences() {
    // The runs are tested against the map's own counts, so no leaf can reach the box slot or the
    // model runs added later.
    for (int i = 0; i < cm.numLeafs; i++) {
        const clip_leaf_t *l = &cm.leafs[i];
        CheckRange(l->firstLeafBrush, l->numLeafBrushes, cm.numLeafBrushes, "leaf brush");
        CheckRange(l->firstLeafSurface, l->numLeafSurfaces, cm.numLeafSurfaces, "leaf surface");
    }
    // Goes over the whole lump, including entries that no leaf uses, because queries index
    // cm.brushes with these values unchecked.
    for (int i = 0; i < cm.numLeafBrushes; i++)
        if (cm.leafbrushes[i] < 0 || cm.leafbrushes[i] >= cm.numBrushes)
            Com_RaiseError(ERROR_DROP, "CM_LoadMap: bad brush number %i in leaf brush %i", cm.leafbrushes[i], i);
    int numSurfaces = SurfaceCount();
    for (int i = 0; i < cm.numLeafSurfaces; i++)
        if (cm.leafsurfaces[i] < 0 || cm.leafsurfaces[i] >= numSurfaces)
            Com_RaiseError(ERROR_DROP, "CM_LoadMap: bad surface number %i in leaf surface %i", cm.leafsurfaces[i], i);
}

void CM_RegisterVariables() {
    cm_noAreas = Cvar_Get("cm_noAreas", "0", CVAR_CHEAT);
    cm_noCurves = Cvar_Get("cm_noCurves", "0", CVAR_CHEAT);
    cm_playerCurveClip = Cvar_Get("cm_playerCurveClip", "1", CVAR_ARCHIVE | CVAR_CHEAT);
}

// The start of every load: checks the name, registers the variables, and reuses the map
// already loaded when a client load names it (returning 1 with its checksum); otherwise
// clears the clip map and returns 0.
int CM_BeginLoad(const char *name, int clientload, int *checksum) {
    if (!name || !name[0]) Com_RaiseError(ERROR_DROP, "CM_LoadMap: NULL name");
    // Done before the reuse test, so the variables exist even when no file is read.
    CM_RegisterVariables();
    Com_DeveloperPrint("CM_LoadMap( %s, %i )\n", name, clientload);
    // After a reset cm.name is empty and can never equal the non-empty name asked for. A load with
    // clientload zero skips the reuse and reads the map again.
    if (!strcmp(cm.name, name) && clientload) {
        *checksum = cm_lastChecksum;
        return 1;
    }
    // The old map is dropped before the new file is read, so a missing file leaves no map at all.
    CM_ResetMap();
    return 0;
}

// A load cut short by an error leaves the clip map half built: nodes without patches,
// no box hull. Nothing may trace through that, so it is cleared as if never loaded.
// The file buffer is left alone: the drop error may have cleared the hunk before this runs.
int cm_loadInProgress;

// Hook for the error reset. Outside a load it does nothing, so an unrelated error leaves a
// complete map in place.
void CM_AbandonLoad() {
    if (!cm_loadInProgress) return;
    cm_loadInProgress = 0;
    img.base = nullptr;
    CM_ResetMap();
}

// The image is only read and nothing in cm points into it afterwards, so the caller may release it
// once this returns.
void CM_LoadImage(const char *name, const void *image, int length, int clientload, int *checksum) {
    static int hooked;
    // The hook is added once for the whole run, however many maps are loaded.
    if (!hooked) {
        hooked = 1;
        Com_AddErrorResetHook(CM_AbandonLoad);
    }
    // Set before the first check that can raise an error, so that CM_AbandonLoad sees every
    // failure from here on.
    cm_loadInProgress = 1;
    *checksum = cm_lastChecksum = (int)Com_MD4Checksum(image, length);
    // Comes before any header read, since the version and the lump table lie within these bytes.
    if (length < BSP_HEADER_SIZE)
        Com_RaiseError(ERROR_DROP, "CM_LoadMap: %s is shorter than its header (%i bytes)", name, length);
    img.base = (const byte *)image;
    img.length = length;
    int version = ReadInt(img.base + 4);
    if (version != BSP_VERSION)
        Com_RaiseError(ERROR_DROP, "CM_LoadMap: %s has wrong version number (%i should be %i)", name, version,
                       BSP_VERSION);
    // Each table entry is an offset and a length, starting at byte 8: lump 3 has them at bytes 32
    // and 36. All lumps are checked, including those this loader never reads.
    for (int i = 0; i < HEADER_LUMPS; i++) {
        img.ofs[i] = ReadInt(img.base + 8 + 8 * i);
        img.len[i] = ReadInt(img.base + 12 + 8 * i);
        if (img.ofs[i] < 0 || img.len[i] < 0 || (int64_t)img.ofs[i] + img.len[i] > length)
            Com_RaiseError(ERROR_DROP, "CM_LoadMap: %s has lump %i outside the file (offset %i, length %i)", name, i,
                           img.ofs[i], img.len[i]);
    }
    // Shaders and planes precede the brush sides, sides precede brushes, brushes precede the
    // reference check and the submodels, and leafs precede nodes and visibility. Moving a loader
    // ahead of what it needs would make it compare against counts that are still zero.
    CMod_LoadShaders();
    CMod_LoadLeafs();
    CMod_LoadLeafBrushes();
    CMod_LoadLeafSurfaces();
    CMod_LoadPlanes();
    CMod_LoadBrushSides();
    CMod_LoadBrushes();
    CMod_CheckLeafReferences();
    CMod_LoadSubmodels();
    CMod_LoadNodes();
    CMod_LoadEntityString();
    CMod_LoadVisibility();
    CMod_LoadPatches();
    img.base = nullptr;

    // Needs the final arrays, because it writes into the spare slots behind the map's planes,
    // sides, brushes and leaf brushes.
    CM_BuildBoxHull();
    // Gives every area a flood number, so that area queries work before any portal changes.
    CM_AreaFloodAll();
    cm_loadInProgress = 0;
    // Recorded only at the end, so a failed load cannot be reused. A client load leaves the name
    // empty, so only a map loaded with clientload zero can be picked up by a later client load.
    if (!clientload) K_strncpyz(cm.name, name, sizeof(cm.name));
}

}   // namespace

void CM_LoadMap(const char *name, int clientload, int *checksum) {
    if (CM_BeginLoad(name, clientload, checksum)) return;
    void *buffer = nullptr;
    int length = FS_ReadFile(name, &buffer);
    if (!buffer) Com_RaiseError(ERROR_DROP, "Couldn't load %s", name);
    CM_LoadImage(name, buffer, length, clientload, checksum);
    // By now every lump has been copied or converted, so the clip map outlives the file buffer.
    FS_FreeFile(buffer);
}

// Same path as CM_LoadMap for an image the caller already holds; the caller keeps ownership. A
// length of zero passes the test here and is refused by the header check.
void CM_LoadMapFromImage(const char *name, const void *image, int length, int clientload, int *checksum) {
    if (CM_BeginLoad(name, clientload, checksum)) return;
    if (!image || length < 0) Com_RaiseError(ERROR_DROP, "Couldn't load %s", name);
    CM_LoadImage(name, image, length, clientload, checksum);
}

// Clears the pointers without freeing the arrays. The zero node count that remains is what the
// queries test to see that no map is loaded.
void CM_ResetMap(void) {
    memset(&cm, 0, sizeof(cm));
    CM_ClearPatchDebug();
}

// Null while no map is loaded.
const char *CM_EntityText(void) { return cm.entityString; }
