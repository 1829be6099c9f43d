// World map writer.
#include "map_writer.h"

#include <stdio.h>
#include <string.h>
#include <algorithm>

namespace mapwriter {

namespace {

// Collects brushes, surfaces and shaders in memory and lays them out as a map file: a header, then
// numbered lumps. The builder's Add calls append to map_ and, for whatever the tree must hold,
// record bounds in brushBounds_ or surfaceBounds_. World content has to be added before the first
// BeginModel, since everything after it belongs to submodels. Build works on a copy of map_, sorts
// the world's items into nodes and leafs and appends the models; WriteMap then turns that result
// into bytes for SaveFile.
template <typename T>
void AppendLump(std::vector<uint8_t> &out, int n, const T *data, size_t count) {
    while (out.size() & 3) out.push_back(0);
    // Taken after the padding, so the lump starts on a multiple of 4. The length is in bytes and
    // leaves padding out: a 10-byte lump is recorded as 10, and the next call adds 2 zeros before
    // its own data.
    int32_t ofs = (int32_t)out.size(), len = (int32_t)(count * sizeof(T));
    memcpy(&out[LumpHeaderOffset(n)], &ofs, 4);
    memcpy(&out[LumpHeaderOffset(n) + 4], &len, 4);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
    out.insert(out.end(), p, p + len);
}

template <typename T>
void AppendLump(std::vector<uint8_t> &out, int n, const std::vector<T> &v) {
    AppendLump(out, n, v.data(), v.size());
}

}   // namespace

// The zeroed header must exist first, because each AppendLump call writes its offset and length
// back into it. The lump number picks the header slot, so it has to match the kind of data. An
// empty lump still gets an offset, with length 0.
std::vector<uint8_t> WriteMap(const MapData &map) {
    std::vector<uint8_t> out(kHeaderSize, 0);
    memcpy(&out[0], &map.ident, 4);
    memcpy(&out[4], &map.version, 4);
    AppendLump(out, 0, map.entities.data(), map.entities.size());
    AppendLump(out, 1, map.shaders);
    AppendLump(out, 2, map.planes);
    AppendLump(out, 3, map.nodes);
    AppendLump(out, 4, map.leafs);
    AppendLump(out, 5, map.leafSurfaces);
    AppendLump(out, 6, map.leafBrushes);
    AppendLump(out, 7, map.models);
    AppendLump(out, 8, map.brushes);
    AppendLump(out, 9, map.brushSides);
    AppendLump(out, 10, map.drawVerts);
    AppendLump(out, 11, map.drawIndexes);
    AppendLump(out, 12, map.fogs);
    AppendLump(out, 13, map.surfaces);
    AppendLump(out, 14, map.lightmaps);
    AppendLump(out, 15, map.lightGrid);
    AppendLump(out, 16, map.visibility);
    return out;
}

// False if the file can't be opened, written in full or closed. A failed write can leave a partial
// file behind.
bool SaveFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty vector's data may be null, which fwrite must not get.
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first so that the file is closed even after a short write; it can also report
    // an error in flushing buffered data.
    return fclose(f) == 0 && ok;
}

// Packs one bit per cluster pair behind an 8-byte head of cluster count and row size. With 10
// clusters a row takes 2 bytes and the lump 28; cluster 1 seeing cluster 9 sets bit 1 of byte 8 +
// 2 + 1 = 11. Clusters without an entry in rows see nothing, and surplus rows are ignored.
std::vector<uint8_t> MakeVisibility(int numClusters, const std::vector<std::vector<int>> &rows) {
    int rowBytes = (numClusters + 7) / 8;
    std::vector<uint8_t> lump(8 + (size_t)rowBytes * numClusters, 0);
    memcpy(&lump[0], &numClusters, 4);
    memcpy(&lump[4], &rowBytes, 4);
    for (int m = 0; m < numClusters && m < (int)rows.size(); m++)
        for (int k : rows[m]) lump[8 + (size_t)m * rowBytes + k / 8] |= (uint8_t)(1 << (k % 8));
    return lump;
}

// ---------------------------------------------------------------- builder

MapBuilder::MapBuilder() {}

// Adds a new entry even for a name already present. A name too long for the field is cut, and the
// zeroed struct keeps the bytes after the name defined.
int MapBuilder::AddShader(const char *name, int surfaceFlags, int contents) {
    Shader s;
    memset(&s, 0, sizeof(s));
    snprintf(s.name, sizeof(s.name), "%s", name);
    s.surfaceFlags = surfaceFlags;
    s.contentFlags = contents;
    map_.shaders.push_back(s);
    return (int)map_.shaders.size() - 1;
}

int MapBuilder::AddPlane(float nx, float ny, float nz, float dist) {
    map_.planes.push_back(Plane{{nx, ny, nz}, dist});
    return (int)map_.planes.size() - 1;
}

int MapBuilder::AddBoxBrush(const Vec3 &mins, const Vec3 &maxs, int shader) { return AddBrush(mins, maxs, {}, shader); }

// The inside spans -half to half in x and y, and 0 to height in z. Floor and ceiling cover the
// outer square, the x walls run its full length and the y walls fit between them, so the slabs
// meet without overlapping. With half 256 the outer edge is at 272.
void MapBuilder::AddClosedRoom(float half, float height, int shader) {
    const float t = 16, o = half + t;
    AddBoxBrush({-o, -o, -t}, {o, o, 0}, shader);                 // floor
    AddBoxBrush({-o, -o, height}, {o, o, height + t}, shader);    // ceiling
    AddBoxBrush({-o, -o, 0}, {-half, o, height}, shader);         // -x
    AddBoxBrush({half, -o, 0}, {o, o, height}, shader);           // +x
    AddBoxBrush({-half, -o, 0}, {half, -half, height}, shader);   // -y
    AddBoxBrush({-half, half, 0}, {half, o, height}, shader);     // +y
}

// Six box sides come first, in the order -x, +x, -y, +y, -z, +z, then one side for each extra
// plane. Normals point outward, so the low side at x = -32 becomes normal -1 with distance 32.
// Extra planes can only cut the box down, which is why mins and maxs still serve as the bounds.
int MapBuilder::AddBrush(const Vec3 &mins, const Vec3 &maxs, const std::vector<Plane> &extraPlanes, int shader) {
    Brush b;
    b.firstSide = (int)map_.brushSides.size();
    b.numSides = 6 + (int)extraPlanes.size();
    b.shader = shader;
    for (int axis = 0; axis < 3; axis++) {
        float n[3] = {0, 0, 0};
        n[axis] = -1;
        map_.brushSides.push_back({AddPlane(n[0], n[1], n[2], -mins[axis]), shader});
        n[axis] = 1;
        map_.brushSides.push_back({AddPlane(n[0], n[1], n[2], maxs[axis]), shader});
    }
    for (const Plane &p : extraPlanes)
        map_.brushSides.push_back({AddPlane(p.normal[0], p.normal[1], p.normal[2], p.dist), shader});
    map_.brushes.push_back(b);
    brushBounds_.push_back({mins, maxs, false, (int)map_.brushes.size() - 1});
    return (int)map_.brushes.size() - 1;
}

// Stores positions only; the other vertex fields stay zero. The points must number width times
// height, as the vertex count comes from the list and the grid size from the arguments.
int MapBuilder::AddPatch(int width, int height, const std::vector<Vec3> &points, int shader) {
    Surface s;
    memset(&s, 0, sizeof(s));
    s.shader = shader;
    s.type = kSurfacePatch;
    s.firstVert = (int)map_.drawVerts.size();
    s.numVerts = (int)points.size();
    s.patchWidth = width;
    s.patchHeight = height;
    Vec3 mins{1e30f, 1e30f, 1e30f}, maxs{-1e30f, -1e30f, -1e30f};
    for (const Vec3 &p : points) {
        DrawVert v;
        memset(&v, 0, sizeof(v));
        v.xyz[0] = p.x;
        v.xyz[1] = p.y;
        v.xyz[2] = p.z;
        map_.drawVerts.push_back(v);
        mins = {std::min(mins.x, p.x), std::min(mins.y, p.y), std::min(mins.z, p.z)};
        maxs = {std::max(maxs.x, p.x), std::max(maxs.y, p.y), std::max(maxs.z, p.z)};
    }
    // The renderer reads a patch's bounds from its lightmap vectors.
    s.lightmapNum = -1;
    s.fog = -1;
    for (int k = 0; k < 3; k++) {
        s.lightmapVecs[0][k] = mins[k];
        s.lightmapVecs[1][k] = maxs[k];
    }
    map_.surfaces.push_back(s);
    surfaceBounds_.push_back({mins, maxs, true, (int)map_.surfaces.size() - 1});
    return (int)map_.surfaces.size() - 1;
}

// A null color gives opaque white.
DrawVert MakeVert(const Vec3 &p, float s, float t, const Vec3 &normal, const uint8_t color[4], float ls, float lt) {
    DrawVert v;
    memset(&v, 0, sizeof(v));
    for (int k = 0; k < 3; k++) {
        v.xyz[k] = p[k];
        v.normal[k] = normal[k];
    }
    v.st[0] = s;
    v.st[1] = t;
    v.lightmap[0] = ls;
    v.lightmap[1] = lt;
    for (int k = 0; k < 4; k++) v.color[k] = color ? color[k] : 255;
    return v;
}

void AppendLightGridCell(std::vector<uint8_t> &grid, uint8_t ar, uint8_t ag, uint8_t ab, uint8_t dr, uint8_t dg,
                         uint8_t db, uint8_t longitude, uint8_t latitude) {
    uint8_t cell[8] = {ar, ag, ab, dr, dg, db, longitude, latitude};
    grid.insert(grid.end(), cell, cell + 8);
}

// Appends one full page of a single colour, 128 x 128 x 3 = 49152 bytes.
void AppendLightmap(std::vector<uint8_t> &lightmaps, uint8_t r, uint8_t g, uint8_t b) {
    for (int i = 0; i < 128 * 128; i++) {
        lightmaps.push_back(r);
        lightmaps.push_back(g);
        lightmaps.push_back(b);
    }
}

// Shared by the face, patch and triangle calls. Indexes are stored as given, counted from the
// surface's own first vertex, so they need no shift when other surfaces come before. The bounds go
// both into the lightmap vectors and into surfaceBounds_, from which Build places the surface in
// leafs.
int MapBuilder::AddDrawnSurface(int type, const std::vector<DrawVert> &verts, const std::vector<int32_t> &indexes,
                                int shader, int lightmap, int fog) {
    Surface s;
    memset(&s, 0, sizeof(s));
    s.shader = shader;
    s.fog = fog;
    s.type = type;
    s.firstVert = (int)map_.drawVerts.size();
    s.numVerts = (int)verts.size();
    s.firstIndex = (int)map_.drawIndexes.size();
    s.numIndexes = (int)indexes.size();
    s.lightmapNum = lightmap;
    Vec3 mins{1e30f, 1e30f, 1e30f}, maxs{-1e30f, -1e30f, -1e30f};
    for (const DrawVert &v : verts) {
        map_.drawVerts.push_back(v);
        mins = {std::min(mins.x, v.xyz[0]), std::min(mins.y, v.xyz[1]), std::min(mins.z, v.xyz[2])};
        maxs = {std::max(maxs.x, v.xyz[0]), std::max(maxs.y, v.xyz[1]), std::max(maxs.z, v.xyz[2])};
    }
    map_.drawIndexes.insert(map_.drawIndexes.end(), indexes.begin(), indexes.end());
    for (int k = 0; k < 3; k++) {
        s.lightmapVecs[0][k] = mins[k];
        s.lightmapVecs[1][k] = maxs[k];
    }
    map_.surfaces.push_back(s);
    surfaceBounds_.push_back({mins, maxs, true, (int)map_.surfaces.size() - 1});
    return (int)map_.surfaces.size() - 1;
}

// Cuts a convex polygon into a fan around vertex 0: four vertices give 0 1 2 and 0 2 3. The
// caller's winding carries over to the triangles, and fewer than three vertices give no indexes.
int MapBuilder::AddFace(const std::vector<DrawVert> &verts, const Vec3 &normal, int shader, int lightmap, int fog) {
    std::vector<int32_t> indexes;
    for (int i = 1; i + 1 < (int)verts.size(); i++) {
        indexes.push_back(0);
        indexes.push_back(i);
        indexes.push_back(i + 1);
    }
    int n = AddDrawnSurface(kSurfacePlanar, verts, indexes, shader, lightmap, fog);
    Surface &s = map_.surfaces[n];
    for (int k = 0; k < 3; k++) {
        s.lightmapVecs[2][k] = normal[k];
        s.lightmapOrigin[k] = verts.empty() ? 0 : verts[0].xyz[k];
    }
    return n;
}

int MapBuilder::AddPatchVerts(int width, int height, const std::vector<DrawVert> &verts, int shader, int lightmap,
                              int fog) {
    int n = AddDrawnSurface(kSurfacePatch, verts, {}, shader, lightmap, fog);
    map_.surfaces[n].patchWidth = width;
    map_.surfaces[n].patchHeight = height;
    return n;
}

int MapBuilder::AddTriangleSoup(const std::vector<DrawVert> &verts, const std::vector<int32_t> &indexes, int shader,
                                int fog) {
    return AddDrawnSurface(kSurfaceTriangleSoup, verts, indexes, shader, -1, fog);
}

// Reuses the lightmap fields: origin for the position, vector 0 for the colour and vector 2 for
// the normal. No bounds are recorded, so Build puts a flare in no leaf, though its model's surface
// range still counts it.
int MapBuilder::AddFlare(const Vec3 &origin, const Vec3 &color, const Vec3 &normal, int shader) {
    Surface s;
    memset(&s, 0, sizeof(s));
    s.shader = shader;
    s.fog = -1;
    s.type = kSurfaceFlare;
    s.lightmapNum = -1;
    for (int k = 0; k < 3; k++) {
        s.lightmapOrigin[k] = origin[k];
        s.lightmapVecs[0][k] = color[k];
        s.lightmapVecs[2][k] = normal[k];
    }
    map_.surfaces.push_back(s);
    return (int)map_.surfaces.size() - 1;
}

// Sides run -x, +x, -y, +y, -z, +z, so of six shaders the fifth is the floor's and the last the
// ceiling's. A list of one serves all sides; otherwise there must be six. Texture coordinates
// repeat every 64 units from the low corner.
void MapBuilder::AddBoxFaces(const Vec3 &mins, const Vec3 &maxs, const std::vector<int> &shaders, int lightmap) {
    for (int side = 0; side < 6; side++) {
        // The two other axes follow in cyclic order (x takes y and z, y takes z and x), which
        // keeps the corner winding consistent from axis to axis.
        int axis = side / 2, u = (axis + 1) % 3, v = (axis + 2) % 3;
        bool high = side & 1;
        float at = high ? maxs[axis] : mins[axis];
        float n[3] = {0, 0, 0};
        n[axis] = high ? -1.0f : 1.0f;   // inward
        float corners[4][2] = {{mins[u], mins[v]}, {maxs[u], mins[v]}, {maxs[u], maxs[v]}, {mins[u], maxs[v]}};
        std::vector<DrawVert> verts;
        for (int c = 0; c < 4; c++) {
            int ci = high ? c : 3 - c;   // clockwise seen from inside, where the normal points
            float p[3];
            p[axis] = at;
            p[u] = corners[ci][0];
            p[v] = corners[ci][1];
            verts.push_back(
                MakeVert({p[0], p[1], p[2]}, (p[u] - mins[u]) / 64, (p[v] - mins[v]) / 64, {n[0], n[1], n[2]}));
        }
        int shader = shaders.size() == 1 ? shaders[0] : shaders[side];
        AddFace(verts, {n[0], n[1], n[2]}, shader, lightmap);
    }
}

// Fogs are kept as raw bytes, so the index is the byte count divided by the struct size, less one.
int MapBuilder::AddFog(const char *shader, int brush, int visibleSide) {
    Fog f;
    memset(&f, 0, sizeof(f));
    snprintf(f.shader, sizeof(f.shader), "%s", shader);
    f.brush = brush;
    f.visibleSide = visibleSide;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&f);
    map_.fogs.insert(map_.fogs.end(), p, p + sizeof(f));
    return (int)(map_.fogs.size() / sizeof(Fog)) - 1;
}

int MapBuilder::AddPlanarSurface(int shader) {
    Surface s;
    memset(&s, 0, sizeof(s));
    s.shader = shader;
    s.type = kSurfacePlanar;
    map_.surfaces.push_back(s);
    return (int)map_.surfaces.size() - 1;
}

// The first call freezes the world's brush and surface counts. Each call only notes where its
// model starts; the model ends where the next one starts, or at the end of the arrays, so a
// model's parts must be added together.
void MapBuilder::BeginModel() {
    if (worldBrushes_ < 0) {
        worldBrushes_ = (int)map_.brushes.size();
        worldSurfaces_ = (int)map_.surfaces.size();
    }
    modelFirstBrush_.push_back((int)map_.brushes.size());
    modelFirstSurface_.push_back((int)map_.surfaces.size());
}

namespace {

// Splits the world recursively and appends nodes, leafs and split planes to the map being built.
// Split planes go after those of the brushes, so plane numbers in brush sides stay valid.
struct TreeBuilder {
    MapData *map;
    const MapBuilder::Classifier *classify;
    int maxPerLeaf;

    // The leaf's items become one unbroken run in each of the two index lists. Cluster and area
    // are 0 unless a classifier sets them from the leaf's box. The result is negative to tell
    // leafs from nodes: leaf 0 is -1, leaf 2 is -3.
    int MakeLeaf(const std::vector<MapBuilder::Item> &items, const Vec3 &mins, const Vec3 &maxs) {
        Leaf l;
        memset(&l, 0, sizeof(l));
        l.cluster = 0;
        l.area = 0;
        if (*classify) (*classify)(mins, maxs, &l.cluster, &l.area);
        for (int i = 0; i < 3; i++) {
            l.mins[i] = (int32_t)mins[i];
            l.maxs[i] = (int32_t)maxs[i];
        }
        l.firstLeafBrush = (int)map->leafBrushes.size();
        l.firstLeafSurface = (int)map->leafSurfaces.size();
        for (const auto &it : items) {
            if (it.patch)
                map->leafSurfaces.push_back(it.index);
            else
                map->leafBrushes.push_back(it.index);
        }
        l.numLeafBrushes = (int)map->leafBrushes.size() - l.firstLeafBrush;
        l.numLeafSurfaces = (int)map->leafSurfaces.size() - l.firstLeafSurface;
        map->leafs.push_back(l);
        return -1 - ((int)map->leafs.size() - 1);
    }

    // Returns a child value: a node number, or -1 - leaf number.
    int Build(const std::vector<MapBuilder::Item> &items, const Vec3 &mins, const Vec3 &maxs, int depth,
              bool forceSplit) {
        // The root is forced to split so that the tree has at least one node. An empty world gives
        // node 0 with leafs -1 and -2 as children. The depth limit ends the recursion for items
        // that stay crowded.
        if (!forceSplit && ((int)items.size() <= maxPerLeaf || depth > 40)) return MakeLeaf(items, mins, maxs);
        int axis = 0;
        float best = -1;
        for (int i = 0; i < 3; i++)
            if (maxs[i] - mins[i] > best) {
                best = maxs[i] - mins[i];
                axis = i;
            }
        std::vector<float> centres;
        for (const auto &it : items) centres.push_back(0.5f * (it.mins[axis] + it.maxs[axis]));
        float split;
        if (centres.empty()) {
            split = 0.5f * (mins[axis] + maxs[axis]);
        } else {
            // The median centre shares the items out evenly; for an even count it is the upper
            // one, so centres 0, 50, 100, 300 give 100.
            std::nth_element(centres.begin(), centres.begin() + centres.size() / 2, centres.end());
            split = centres[centres.size() / 2];
        }
        // Node and leaf boxes are stored as integers, so a whole-number split keeps them exact at
        // the plane. A split on or outside the box's edge would leave one side without extent,
        // hence the fallback to the middle.
        split = (float)(int)split;
        if (split <= mins[axis] || split >= maxs[axis]) split = (float)(int)(0.5f * (mins[axis] + maxs[axis]));
        std::vector<MapBuilder::Item> front, back;
        for (const auto &it : items) {
            // An item that crosses or just touches the plane goes to both sides, so several leafs
            // may list it.
            if (it.maxs[axis] >= split) front.push_back(it);
            if (it.mins[axis] <= split) back.push_back(it);
        }
        // The plane separates nothing here, and splitting on would only repeat the same list in
        // both children.
        if (!forceSplit && front.size() == items.size() && back.size() == items.size())
            return MakeLeaf(items, mins, maxs);

        int nodeNum = (int)map->nodes.size();
        // The slot is taken before the children are built, so the root comes first in the list.
        map->nodes.push_back(Node{});
        float n[3] = {0, 0, 0};
        n[axis] = 1;
        map->planes.push_back(Plane{{n[0], n[1], n[2]}, split});
        int planeNum = (int)map->planes.size() - 1;
        Vec3 frontMins = mins, backMaxs = maxs;
        float *fm = axis == 0 ? &frontMins.x : axis == 1 ? &frontMins.y : &frontMins.z;
        float *bm = axis == 0 ? &backMaxs.x : axis == 1 ? &backMaxs.y : &backMaxs.z;
        *fm = split;
        *bm = split;
        // Child 0 is the side of higher coordinates, where the plane's normal points.
        int c0 = Build(front, frontMins, maxs, depth + 1, false);
        int c1 = Build(back, mins, backMaxs, depth + 1, false);
        // Looked up only now, because building the children can grow the node list and move its
        // elements.
        Node &node = map->nodes[nodeNum];
        node.plane = planeNum;
        node.children[0] = c0;
        node.children[1] = c1;
        for (int i = 0; i < 3; i++) {
            node.mins[i] = (int32_t)mins[i];
            node.maxs[i] = (int32_t)maxs[i];
        }
        return nodeNum;
    }
};

// Without items it gives a cube from -64 to 64, rather than the inverted start values.
void ItemBounds(const std::vector<MapBuilder::Item> &items, Vec3 &mins, Vec3 &maxs) {
    if (items.empty()) {
        mins = {-64, -64, -64};
        maxs = {64, 64, 64};
        return;
    }
    mins = {1e30f, 1e30f, 1e30f};
    maxs = {-1e30f, -1e30f, -1e30f};
    for (const auto &it : items) {
        mins = {std::min(mins.x, it.mins.x), std::min(mins.y, it.mins.y), std::min(mins.z, it.mins.z)};
        maxs = {std::max(maxs.x, it.maxs.x), std::max(maxs.y, it.maxs.y), std::max(maxs.z, it.maxs.z)};
    }
}

Model MakeModel(const Vec3 &mins, const Vec3 &maxs, int firstSurface, int numSurfaces, int firstBrush, int numBrushes) {
    Model m;
    m.mins[0] = mins.x;
    m.mins[1] = mins.y;
    m.mins[2] = mins.z;
    m.maxs[0] = maxs.x;
    m.maxs[1] = maxs.y;
    m.maxs[2] = maxs.z;
    m.firstSurface = firstSurface;
    m.numSurfaces = numSurfaces;
    m.firstBrush = firstBrush;
    m.numBrushes = numBrushes;
    return m;
}

}   // namespace

// Being const and working on a copy, it can be called again after more parts are added without
// doubling nodes or models.
MapData MapBuilder::Build() const {
    MapData map = map_;
    if (map.shaders.empty()) {
        Shader s;
        memset(&s, 0, sizeof(s));
        snprintf(s.name, sizeof(s.name), "textures/common/solid");
        s.contentFlags = 1;
        map.shaders.push_back(s);
    }
    // Still negative when BeginModel was never called: then everything is world.
    int worldBrushes = worldBrushes_ < 0 ? (int)map.brushes.size() : worldBrushes_;
    int worldSurfaces = worldSurfaces_ < 0 ? (int)map.surfaces.size() : worldSurfaces_;

    std::vector<Item> world;
    for (const auto &it : brushBounds_)
        if (it.index < worldBrushes) world.push_back(it);
    for (const auto &it : surfaceBounds_)
        if (it.index < worldSurfaces) world.push_back(it);
    Vec3 mins, maxs;
    ItemBounds(world, mins, maxs);
    // The margin keeps the world's outer faces off the edge of the tree; the world model below
    // keeps the tight bounds.
    Vec3 treeMins{mins.x - 64, mins.y - 64, mins.z - 64}, treeMaxs{maxs.x + 64, maxs.y + 64, maxs.z + 64};

    TreeBuilder tb{&map, &classify_, maxPerLeaf_};
    tb.Build(world, treeMins, treeMaxs, 0, true);

    // The world has to be model 0, so that the first BeginModel becomes model 1. Submodel parts
    // are reached through these ranges, not through the tree.
    map.models.push_back(MakeModel(mins, maxs, 0, worldSurfaces, 0, worldBrushes));
    for (size_t m = 0; m < modelFirstBrush_.size(); m++) {
        int fb = modelFirstBrush_[m], fs = modelFirstSurface_[m];
        // With seven world brushes and one more in a single submodel, fb is 7 and eb is 8, giving
        // a count of 1.
        int eb = m + 1 < modelFirstBrush_.size() ? modelFirstBrush_[m + 1] : (int)map.brushes.size();
        int es = m + 1 < modelFirstSurface_.size() ? modelFirstSurface_[m + 1] : (int)map.surfaces.size();
        std::vector<Item> items;
        for (const auto &it : brushBounds_)
            if (it.index >= fb && it.index < eb) items.push_back(it);
        for (const auto &it : surfaceBounds_)
            if (it.index >= fs && it.index < es) items.push_back(it);
        Vec3 mmins, mmaxs;
        ItemBounds(items, mmins, mmaxs);
        map.models.push_back(MakeModel(mmins, mmaxs, fs, es - fs, fb, eb - fb));
    }
    return map;
}

}   // namespace mapwriter
