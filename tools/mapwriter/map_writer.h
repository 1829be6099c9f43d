// Writes world map files of version 46 from in-memory records, and builds them from
// brushes, patches and an automatically split node tree.
#pragma once

#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

namespace mapwriter {

// File records as they are stored (little-endian, fixed sizes).
struct Shader {
    char name[64];
    int32_t surfaceFlags;
    int32_t contentFlags;
};
struct Plane {
    float normal[3];
    float dist;
};
struct Node {
    int32_t plane;
    int32_t children[2];
    int32_t mins[3];
    int32_t maxs[3];
};
struct Leaf {
    int32_t cluster, area;
    int32_t mins[3], maxs[3];
    int32_t firstLeafSurface, numLeafSurfaces;
    int32_t firstLeafBrush, numLeafBrushes;
};
struct Model {
    float mins[3], maxs[3];
    int32_t firstSurface, numSurfaces, firstBrush, numBrushes;
};
struct Brush {
    int32_t firstSide, numSides, shader;
};
struct BrushSide {
    int32_t plane, shader;
};
struct DrawVert {
    float xyz[3];
    float st[2];
    float lightmap[2];
    float normal[3];
    uint8_t color[4];
};
struct Surface {
    int32_t shader, fog, type, firstVert, numVerts, firstIndex, numIndexes;
    int32_t lightmapNum, lightmapX, lightmapY, lightmapWidth, lightmapHeight;
    float lightmapOrigin[3], lightmapVecs[3][3];
    int32_t patchWidth, patchHeight;
};
static_assert(sizeof(Shader) == 72 && sizeof(Plane) == 16 && sizeof(Node) == 36 && sizeof(Leaf) == 48, "records");
static_assert(sizeof(Model) == 40 && sizeof(Brush) == 12 && sizeof(BrushSide) == 8, "records");
static_assert(sizeof(DrawVert) == 44 && sizeof(Surface) == 104, "records");

enum {
    kLumpCount = 17,
    kHeaderSize = 144,
    kSurfacePlanar = 1,
    kSurfacePatch = 2,
    kSurfaceTriangleSoup = 3,
    kSurfaceFlare = 4,
    kLightmapBytes = 128 * 128 * 3,
};

// A fog entry: its shader, the brush it fills and which of the brush's sides shows (-1 none).
struct Fog {
    char shader[64];
    int32_t brush;
    int32_t visibleSide;
};
static_assert(sizeof(Fog) == 72, "records");

// Every lump of a map; the writer stores them in this form without checking anything, so
// tests can write malformed files too.
struct MapData {
    int32_t ident = 0x50534256;   // any four bytes
    int32_t version = 46;
    std::string entities;
    std::vector<Shader> shaders;
    std::vector<Plane> planes;
    std::vector<Node> nodes;
    std::vector<Leaf> leafs;
    std::vector<int32_t> leafSurfaces;
    std::vector<int32_t> leafBrushes;
    std::vector<Model> models;
    std::vector<Brush> brushes;
    std::vector<BrushSide> brushSides;
    std::vector<DrawVert> drawVerts;
    std::vector<int32_t> drawIndexes;
    std::vector<Surface> surfaces;
    std::vector<uint8_t> visibility;   // empty, or header words and rows as stored
    std::vector<uint8_t> fogs, lightmaps, lightGrid;
};

std::vector<uint8_t> WriteMap(const MapData &map);
// Offset of the header entry of lump n (its file offset; its length follows at +4).
inline int LumpHeaderOffset(int n) { return 8 + 8 * n; }
bool SaveFile(const std::string &path, const std::vector<uint8_t> &bytes);

// Visibility lump from rows of bits: rows[m] lists the clusters visible from m.
std::vector<uint8_t> MakeVisibility(int numClusters, const std::vector<std::vector<int>> &rows);

// ---------------------------------------------------------------- builder

struct Vec3 {
    float x, y, z;
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

// A draw vertex at p with texture coordinates, lightmap coordinates, normal and colour.
DrawVert MakeVert(const Vec3 &p, float s = 0, float t = 0, const Vec3 &normal = {0, 0, 1},
                  const uint8_t color[4] = nullptr, float ls = 0.5f, float lt = 0.5f);
// A light grid cell: ambient and directed colour and the direction's two angle bytes.
void AppendLightGridCell(std::vector<uint8_t> &grid, uint8_t ar, uint8_t ag, uint8_t ab, uint8_t dr, uint8_t dg,
                         uint8_t db, uint8_t longitude, uint8_t latitude);
// A lightmap of 128 x 128 texels of one colour.
void AppendLightmap(std::vector<uint8_t> &lightmaps, uint8_t r, uint8_t g, uint8_t b);

// Builds a map from world brushes and patches (split into leafs by an axial tree), then
// inline models, each with its own brushes and patches.
class MapBuilder {
public:
    MapBuilder();
    int AddShader(const char *name, int surfaceFlags, int contents);
    int AddPlane(float nx, float ny, float nz, float dist);
    // An axial box brush: sides -x, +x, -y, +y, -z, +z.
    int AddBoxBrush(const Vec3 &mins, const Vec3 &maxs, int shader);
    // Six 16-unit walls closing the room from (-half, -half, 0) to (half, half, height).
    void AddClosedRoom(float half, float height, int shader);
    // A convex brush: its axial bounds followed by further planes (normal, dist) that cut it.
    int AddBrush(const Vec3 &mins, const Vec3 &maxs, const std::vector<Plane> &extraPlanes, int shader);
    // A patch surface of width x height control points, listed row by row.
    int AddPatch(int width, int height, const std::vector<Vec3> &points, int shader);
    // A surface of another type (not collided).
    int AddPlanarSurface(int shader);

    // Drawn surfaces with their vertices, placed in the leaves their bounds touch. A face is
    // a convex polygon (its vertices in order, fanned into triangles) with its plane normal.
    int AddFace(const std::vector<DrawVert> &verts, const Vec3 &normal, int shader, int lightmap = -1, int fog = -1);
    // A patch of width x height control points with every vertex field.
    int AddPatchVerts(int width, int height, const std::vector<DrawVert> &verts, int shader, int lightmap = -1,
                      int fog = -1);
    int AddTriangleSoup(const std::vector<DrawVert> &verts, const std::vector<int32_t> &indexes, int shader,
                        int fog = -1);
    int AddFlare(const Vec3 &origin, const Vec3 &color, const Vec3 &normal, int shader);
    // The six inside walls of a box as faces facing inward, in the order -x, +x, -y, +y, -z,
    // +z, each with its own shader from the list (one shader for all when it holds one).
    void AddBoxFaces(const Vec3 &mins, const Vec3 &maxs, const std::vector<int> &shaders, int lightmap = -1);
    // A fog volume filling the brush; returns its fog number for surfaces.
    int AddFog(const char *shader, int brush, int visibleSide);
    void SetLightmaps(std::vector<uint8_t> lump) { map_.lightmaps = std::move(lump); }
    void SetLightGrid(std::vector<uint8_t> lump) { map_.lightGrid = std::move(lump); }

    // Brushes and surfaces added after this belong to a new inline model.
    void BeginModel();

    // Splits the world into leafs holding at most maxPerLeaf brushes and patches; classify
    // gives each leaf's cluster and area from its bounds (default: cluster 0, area 0).
    using Classifier = std::function<void(const Vec3 &mins, const Vec3 &maxs, int *cluster, int *area)>;
    void SetClassifier(Classifier c) { classify_ = std::move(c); }
    void SetMaxPerLeaf(int n) { maxPerLeaf_ = n; }
    void SetEntities(const std::string &text) { map_.entities = text; }
    void SetVisibility(std::vector<uint8_t> lump) { map_.visibility = std::move(lump); }

    // Builds the tree and the models; the result can be edited before writing.
    MapData Build() const;

    // patch: a surface (listed in the leaves' surfaces), else a brush.
    struct Item {
        Vec3 mins, maxs;
        bool patch;
        int index;
    };

private:
    int AddDrawnSurface(int type, const std::vector<DrawVert> &verts, const std::vector<int32_t> &indexes, int shader,
                        int lightmap, int fog);
    MapData map_;
    int worldBrushes_ = -1, worldSurfaces_ = -1;
    std::vector<int> modelFirstBrush_, modelFirstSurface_;
    std::vector<Item> brushBounds_, surfaceBounds_;
    Classifier classify_;
    int maxPerLeaf_ = 4;
};

}   // namespace mapwriter
