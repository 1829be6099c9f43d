// World map writer.
#include "map_writer.h"

#include <stdio.h>
#include <string.h>
#include <algorithm>

namespace mapwriter {

namespace {

template <typename T>
void AppendLump(std::vector<uint8_t> &out, int n, const T *data, size_t count) {
    while (out.size() & 3)
        out.push_back(0);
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

}  // namespace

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

bool SaveFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::vector<uint8_t> MakeVisibility(int numClusters, const std::vector<std::vector<int>> &rows) {
    int rowBytes = (numClusters + 7) / 8;
    std::vector<uint8_t> lump(8 + (size_t)rowBytes * numClusters, 0);
    memcpy(&lump[0], &numClusters, 4);
    memcpy(&lump[4], &rowBytes, 4);
    for (int m = 0; m < numClusters && m < (int)rows.size(); m++)
        for (int k : rows[m])
            lump[8 + (size_t)m * rowBytes + k / 8] |= (uint8_t)(1 << (k % 8));
    return lump;
}

// ---------------------------------------------------------------- builder

MapBuilder::MapBuilder() {}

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

int MapBuilder::AddBoxBrush(const Vec3 &mins, const Vec3 &maxs, int shader) {
    return AddBrush(mins, maxs, {}, shader);
}

void MapBuilder::AddClosedRoom(float half, float height, int shader) {
    const float t = 16, o = half + t;
    AddBoxBrush({-o, -o, -t}, {o, o, 0}, shader);                 // floor
    AddBoxBrush({-o, -o, height}, {o, o, height + t}, shader);    // ceiling
    AddBoxBrush({-o, -o, 0}, {-half, o, height}, shader);         // -x
    AddBoxBrush({half, -o, 0}, {o, o, height}, shader);           // +x
    AddBoxBrush({-half, -o, 0}, {half, -half, height}, shader);   // -y
    AddBoxBrush({-half, half, 0}, {half, o, height}, shader);     // +y
}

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
    map_.surfaces.push_back(s);
    surfaceBounds_.push_back({mins, maxs, true, (int)map_.surfaces.size() - 1});
    return (int)map_.surfaces.size() - 1;
}

int MapBuilder::AddPlanarSurface(int shader) {
    Surface s;
    memset(&s, 0, sizeof(s));
    s.shader = shader;
    s.type = kSurfacePlanar;
    map_.surfaces.push_back(s);
    return (int)map_.surfaces.size() - 1;
}

void MapBuilder::BeginModel() {
    if (worldBrushes_ < 0) {
        worldBrushes_ = (int)map_.brushes.size();
        worldSurfaces_ = (int)map_.surfaces.size();
    }
    modelFirstBrush_.push_back((int)map_.brushes.size());
    modelFirstSurface_.push_back((int)map_.surfaces.size());
}

namespace {

struct TreeBuilder {
    MapData *map;
    const MapBuilder::Classifier *classify;
    int maxPerLeaf;

    int MakeLeaf(const std::vector<MapBuilder::Item> &items, const Vec3 &mins, const Vec3 &maxs) {
        Leaf l;
        memset(&l, 0, sizeof(l));
        l.cluster = 0;
        l.area = 0;
        if (*classify)
            (*classify)(mins, maxs, &l.cluster, &l.area);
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
        if (!forceSplit && ((int)items.size() <= maxPerLeaf || depth > 40))
            return MakeLeaf(items, mins, maxs);
        int axis = 0;
        float best = -1;
        for (int i = 0; i < 3; i++)
            if (maxs[i] - mins[i] > best) {
                best = maxs[i] - mins[i];
                axis = i;
            }
        std::vector<float> centres;
        for (const auto &it : items)
            centres.push_back(0.5f * (it.mins[axis] + it.maxs[axis]));
        float split;
        if (centres.empty()) {
            split = 0.5f * (mins[axis] + maxs[axis]);
        } else {
            std::nth_element(centres.begin(), centres.begin() + centres.size() / 2, centres.end());
            split = centres[centres.size() / 2];
        }
        split = (float)(int)split;
        if (split <= mins[axis] || split >= maxs[axis])
            split = (float)(int)(0.5f * (mins[axis] + maxs[axis]));
        std::vector<MapBuilder::Item> front, back;
        for (const auto &it : items) {
            if (it.maxs[axis] >= split)
                front.push_back(it);
            if (it.mins[axis] <= split)
                back.push_back(it);
        }
        if (!forceSplit && front.size() == items.size() && back.size() == items.size())
            return MakeLeaf(items, mins, maxs);

        int nodeNum = (int)map->nodes.size();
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
        int c0 = Build(front, frontMins, maxs, depth + 1, false);
        int c1 = Build(back, mins, backMaxs, depth + 1, false);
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

Model MakeModel(const Vec3 &mins, const Vec3 &maxs, int firstSurface, int numSurfaces, int firstBrush,
                int numBrushes) {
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

}  // namespace

MapData MapBuilder::Build() const {
    MapData map = map_;
    if (map.shaders.empty()) {
        Shader s;
        memset(&s, 0, sizeof(s));
        snprintf(s.name, sizeof(s.name), "textures/common/solid");
        s.contentFlags = 1;
        map.shaders.push_back(s);
    }
    int worldBrushes = worldBrushes_ < 0 ? (int)map.brushes.size() : worldBrushes_;
    int worldSurfaces = worldSurfaces_ < 0 ? (int)map.surfaces.size() : worldSurfaces_;

    std::vector<Item> world;
    for (const auto &it : brushBounds_)
        if (it.index < worldBrushes)
            world.push_back(it);
    for (const auto &it : surfaceBounds_)
        if (it.index < worldSurfaces)
            world.push_back(it);
    Vec3 mins, maxs;
    ItemBounds(world, mins, maxs);
    Vec3 treeMins{mins.x - 64, mins.y - 64, mins.z - 64}, treeMaxs{maxs.x + 64, maxs.y + 64, maxs.z + 64};

    TreeBuilder tb{&map, &classify_, maxPerLeaf_};
    tb.Build(world, treeMins, treeMaxs, 0, true);

    map.models.push_back(MakeModel(mins, maxs, 0, worldSurfaces, 0, worldBrushes));
    for (size_t m = 0; m < modelFirstBrush_.size(); m++) {
        int fb = modelFirstBrush_[m], fs = modelFirstSurface_[m];
        int eb = m + 1 < modelFirstBrush_.size() ? modelFirstBrush_[m + 1] : (int)map.brushes.size();
        int es = m + 1 < modelFirstSurface_.size() ? modelFirstSurface_[m + 1] : (int)map.surfaces.size();
        std::vector<Item> items;
        for (const auto &it : brushBounds_)
            if (it.index >= fb && it.index < eb)
                items.push_back(it);
        for (const auto &it : surfaceBounds_)
            if (it.index >= fs && it.index < es)
                items.push_back(it);
        Vec3 mmins, mmaxs;
        ItemBounds(items, mmins, mmaxs);
        map.models.push_back(MakeModel(mmins, mmaxs, fs, es - fs, fb, eb - fb));
    }
    return map;
}

}  // namespace mapwriter
