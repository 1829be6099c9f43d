// Writes MD3 (triangle mesh, "KDP3" version 15) and MD4 (skeletal, "KDP4" version 1) model
// files from in-memory records. Counts and offsets are computed from the records; the
// result can be edited afterwards, so tests can write damaged files too.
#pragma once

#include <stdint.h>
#include <array>
#include <string>
#include <vector>

namespace modelwriter {

using V3 = std::array<float, 3>;

struct Md3Tag {
    std::string name;
    V3 origin{0, 0, 0};
    std::array<V3, 3> axis{V3{1, 0, 0}, V3{0, 1, 0}, V3{0, 0, 1}};
};

struct Md3Frame {
    V3 mins{0, 0, 0}, maxs{0, 0, 0}, localOrigin{0, 0, 0};
    float radius = 0;
    std::string name;
    std::vector<Md3Tag> tags;   // the same count in every frame
};

struct Md3Surface {
    std::string name;
    std::vector<std::string> shaders;
    std::vector<std::array<int32_t, 3>> triangles;
    std::vector<std::array<float, 2>> st;     // one per vertex
    std::vector<std::vector<V3>> positions;   // per frame, one per vertex
    std::vector<std::vector<V3>> normals;     // per frame, one per vertex (unit vectors)
};

struct Md3Model {
    std::string name;
    std::vector<Md3Frame> frames;
    std::vector<Md3Surface> surfaces;
    int32_t version = 15;
};

std::vector<uint8_t> WriteMd3(const Md3Model &model);
// The packed normal of an MD3 vertex (low byte latitude, high byte longitude).
uint16_t PackNormal(const V3 &n);

// A box mesh with one surface of 8 corners and 12 triangles, in frames that move it by
// step along x each frame; frame bounds and radius are filled in.
Md3Model BoxModel(const std::string &surfaceName, const std::string &shader, const V3 &mins, const V3 &maxs,
                  int frames = 1, const V3 &step = {0, 0, 0});

// Byte offsets of the first surface's header in a written MD3, and of fields in it.
enum { kMd3HeaderSize = 108, kMd3SurfaceHeaderSize = 108 };

struct Md4Weight {
    int32_t bone;
    float weight;
    V3 offset;
};

struct Md4Vertex {
    V3 normal{0, 0, 1};
    std::array<float, 2> st{0, 0};
    std::vector<Md4Weight> weights;
};

struct Md4Surface {
    std::string name, shader;
    std::vector<Md4Vertex> verts;
    std::vector<std::array<int32_t, 3>> triangles;
};

struct Md4Frame {
    V3 mins{0, 0, 0}, maxs{0, 0, 0}, localOrigin{0, 0, 0};
    float radius = 0;
    std::vector<std::array<float, 12>> bones;   // 3 x 4 rows of rotation and translation
};

struct Md4Model {
    std::string name;
    int32_t numBones = 0;
    std::vector<Md4Frame> frames;
    std::vector<std::vector<Md4Surface>> lods;
    int32_t version = 1;
};

std::vector<uint8_t> WriteMd4(const Md4Model &model);
// An identity bone moved by t.
std::array<float, 12> Bone(const V3 &t);

}   // namespace modelwriter
