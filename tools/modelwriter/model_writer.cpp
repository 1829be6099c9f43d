// Model file writer.
#include "model_writer.h"

#include <math.h>
#include <string.h>

namespace modelwriter {

namespace {

// Turns in-memory models into two binary layouts by appending to one growing byte buffer, and
// builds a box mesh that can be fed to the first of them. Both writers work the same way: they
// append a header with zeros where offsets belong, remember those positions, and overwrite each
// zero with the distance reached once its section begins or ends. The order of the append calls
// therefore is the file layout, and moving or adding one shifts everything behind it. Offsets in
// the file header count from the start of the file, those inside a surface or detail level from
// the start of that block. Triangle and bone indexes are written as given, without range checks.
struct Out {
    std::vector<uint8_t> bytes;
    size_t size() const { return bytes.size(); }
    void Int(int32_t v) { Raw(&v, 4); }
    void Float(float v) { Raw(&v, 4); }
    void Short(int16_t v) { Raw(&v, 2); }
    void UShort(uint16_t v) { Raw(&v, 2); }
    void V(const V3 &v) {
        for (float f : v) Float(f);
    }
    // Fills exactly n bytes: a longer string is cut to n - 1 and the rest stays zero, so the field
    // always ends in a zero byte. n must be at least 1.
    void Name(const std::string &s, size_t n) {
        std::vector<uint8_t> b(n, 0);
        memcpy(b.data(), s.data(), s.size() < n - 1 ? s.size() : n - 1);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    // Values go out in the host's byte order and without padding between fields.
    void Raw(const void *p, size_t n) {
        const uint8_t *q = (const uint8_t *)p;
        bytes.insert(bytes.end(), q, q + n);
    }
    // Overwrites four bytes that were already appended; it never grows the buffer.
    void PutInt(size_t at, int32_t v) { memcpy(&bytes[at], &v, 4); }
};

}   // namespace

uint16_t PackNormal(const V3 &n) {
    // latitude a: z = cos(a); longitude b: x = cos(b) sin(a), y = sin(b) sin(a); 256 steps a turn
    double a = acos(n[2] > 1 ? 1 : n[2] < -1 ? -1 : n[2]);
    double b = atan2(n[1], n[0]);
    // The mask wraps negative angles into a byte: for (0, -1, 0) the longitude is -64, stored as
    // 192, and the latitude is 64, giving 0xC040.
    int lat = (int)lround(a * 128 / M_PI) & 255, lng = (int)lround(b * 128 / M_PI) & 255;
    return (uint16_t)(lat | (lng << 8));
}

std::vector<uint8_t> WriteMd3(const Md3Model &m) {
    Out o;
    // The first frame sets the tag count for the whole file, while the tags of every frame are
    // written below, so a frame with a different number would make the count disagree with the
    // records.
    int numTags = m.frames.empty() ? 0 : (int)m.frames[0].tags.size();
    o.Raw("KDP3", 4);
    o.Int(m.version);
    o.Name(m.name, 64);
    o.Int(0);
    o.Int((int32_t)m.frames.size());
    o.Int(numTags);
    o.Int((int32_t)m.surfaces.size());
    o.Int(0);
    size_t ofsFields = o.size();
    // Filled in later, in this order: frames, tags, surfaces, end of file.
    for (int i = 0; i < 4; i++) o.Int(0);

    o.PutInt(ofsFields, (int32_t)o.size());
    for (const Md3Frame &f : m.frames) {
        o.V(f.mins);
        o.V(f.maxs);
        o.V(f.localOrigin);
        o.Float(f.radius);
        o.Name(f.name, 16);
    }
    o.PutInt(ofsFields + 4, (int32_t)o.size());
    for (const Md3Frame &f : m.frames)
        for (const Md3Tag &t : f.tags) {
            o.Name(t.name, 64);
            o.V(t.origin);
            for (const V3 &a : t.axis) o.V(a);
        }
    o.PutInt(ofsFields + 8, (int32_t)o.size());
    for (const Md3Surface &s : m.surfaces) {
        size_t start = o.size();
        // The texture coordinates set the vertex count; each frame's positions must hold at least
        // that many entries, as they are indexed unchecked.
        int numVerts = (int)s.st.size();
        o.Raw("KDP3", 4);
        o.Name(s.name, 64);
        o.Int(0);
        o.Int((int32_t)s.positions.size());
        o.Int((int32_t)s.shaders.size());
        o.Int(numVerts);
        o.Int((int32_t)s.triangles.size());
        size_t ofs = o.size();
        for (int i = 0; i < 5; i++) o.Int(0);
        // The header is complete here, so this first offset is always 108.
        o.PutInt(ofs, (int32_t)(o.size() - start));
        for (const auto &t : s.triangles)
            for (int32_t v : t) o.Int(v);
        o.PutInt(ofs + 4, (int32_t)(o.size() - start));
        for (const std::string &sh : s.shaders) {
            o.Name(sh, 64);
            o.Int(0);
        }
        o.PutInt(ofs + 8, (int32_t)(o.size() - start));
        for (const auto &st : s.st) {
            o.Float(st[0]);
            o.Float(st[1]);
        }
        o.PutInt(ofs + 12, (int32_t)(o.size() - start));
        for (size_t f = 0; f < s.positions.size(); f++)
            for (int v = 0; v < numVerts; v++) {
                // Coordinates are stored in steps of 1/64: 10.3 becomes 659, which reads back as
                // 10.296875. Sixteen bits hold about -512 to 511.98.
                for (int k = 0; k < 3; k++) o.Short((int16_t)lround(s.positions[f][v][k] * 64));
                // A missing normal becomes straight up, which packs to 0.
                V3 n = f < s.normals.size() && v < (int)s.normals[f].size() ? s.normals[f][v] : V3{0, 0, 1};
                o.UShort(PackNormal(n));
            }
        // The surface's total length, which leads a reader to the next surface.
        o.PutInt(ofs + 16, (int32_t)(o.size() - start));
    }
    o.PutInt(ofsFields + 12, (int32_t)o.size());
    return o.bytes;
}

Md3Model BoxModel(const std::string &surfaceName, const std::string &shader, const V3 &mins, const V3 &maxs, int frames,
                  const V3 &step) {
    Md3Model m;
    m.name = "box";
    Md3Surface s;
    s.name = surfaceName;
    s.shaders.push_back(shader);
    // Height plays no part in the coordinates, so the top and bottom faces span the full texture
    // while the side faces vary in one direction only.
    for (int c = 0; c < 8; c++) s.st.push_back({(float)(c & 1), (float)((c >> 1) & 1)});
    // corners: bit 0 x, bit 1 y, bit 2 z; faces wound clockwise seen from outside
    static const int faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (const auto &f : faces) {
        // The table lists corners counter-clockwise from outside; swapping the last two of each
        // triangle makes them clockwise. The first face gives (0, 6, 4) and (0, 2, 6).
        s.triangles.push_back({f[0], f[2], f[1]});
        s.triangles.push_back({f[0], f[3], f[2]});
    }
    for (int fr = 0; fr < frames; fr++) {
        std::vector<V3> pos, nor;
        // The shift is computed from the frame number on all three axes, so frame 0 is the unmoved
        // box.
        V3 lo{mins[0] + step[0] * fr, mins[1] + step[1] * fr, mins[2] + step[2] * fr};
        V3 hi{maxs[0] + step[0] * fr, maxs[1] + step[1] * fr, maxs[2] + step[2] * fr};
        for (int c = 0; c < 8; c++) {
            V3 p{(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
            V3 centre{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
            V3 n{p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
            float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // A box of zero size keeps a zero normal instead of dividing by zero.
            if (len > 0) n = {n[0] / len, n[1] / len, n[2] / len};
            pos.push_back(p);
            nor.push_back(n);
        }
        s.positions.push_back(pos);
        s.normals.push_back(nor);
        Md3Frame f;
        f.mins = lo;
        f.maxs = hi;
        f.localOrigin = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        V3 d{hi[0] - f.localOrigin[0], hi[1] - f.localOrigin[1], hi[2] - f.localOrigin[2]};
        // Half the diagonal, measured from the local origin: half sizes 3, 4 and 12 give 13.
        f.radius = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        f.name = "frame" + std::to_string(fr);
        m.frames.push_back(f);
    }
    m.surfaces.push_back(s);
    return m;
}

// Rows of four floats, so the translation sits at indexes 3, 7 and 11.
std::array<float, 12> Bone(const V3 &t) { return {1, 0, 0, t[0], 0, 1, 0, t[1], 0, 0, 1, t[2]}; }

std::vector<uint8_t> WriteMd4(const Md4Model &m) {
    Out o;
    o.Raw("KDP4", 4);
    o.Int(m.version);
    o.Name(m.name, 64);
    o.Int((int32_t)m.frames.size());
    o.Int(m.numBones);
    o.Int(0);
    size_t ofsFrames = o.size();
    o.Int(0);
    o.Int((int32_t)m.lods.size());
    size_t ofsLods = o.size();
    o.Int(0);
    size_t ofsEnd = o.size();
    o.Int(0);

    o.PutInt(ofsFrames, (int32_t)o.size());
    for (const Md4Frame &f : m.frames) {
        o.V(f.mins);
        o.V(f.maxs);
        o.V(f.localOrigin);
        o.Float(f.radius);
        // Writes exactly numBones bones per frame, dropping extras and padding with identity (ones
        // at 0, 5 and 10). All frames thus have equal size, 40 + 48 * numBones bytes.
        for (int b = 0; b < m.numBones; b++)
            for (int k = 0; k < 12; k++) o.Float(b < (int)f.bones.size() ? f.bones[b][k] : (k % 5 == 0 ? 1.0f : 0.0f));
    }
    o.PutInt(ofsLods, (int32_t)o.size());
    for (const auto &lod : m.lods) {
        size_t lodStart = o.size();
        o.Int((int32_t)lod.size());
        // The surfaces start right behind this header of three ints.
        o.Int(12);
        o.Int(0);
        for (const Md4Surface &s : lod) {
            size_t start = o.size();
            o.Raw("KDP4", 4);
            o.Name(s.name, 64);
            o.Name(s.shader, 64);
            o.Int(0);
            // Negative distance back to the file header: a surface starting at byte 248 stores
            // -248.
            o.Int(-(int32_t)start);
            o.Int((int32_t)s.verts.size());
            size_t ofsVerts = o.size();
            o.Int(0);
            o.Int((int32_t)s.triangles.size());
            size_t ofsTris = o.size();
            o.Int(0);
            o.Int(0);
            o.Int(0);
            size_t ofsSurfEnd = o.size();
            o.Int(0);
            o.PutInt(ofsVerts, (int32_t)(o.size() - start));
            for (const Md4Vertex &v : s.verts) {
                o.V(v.normal);
                o.Float(v.st[0]);
                o.Float(v.st[1]);
                // Vertices vary in size, 24 bytes plus 20 per weight, so a reader needs this count
                // to find the next one.
                o.Int((int32_t)v.weights.size());
                for (const Md4Weight &w : v.weights) {
                    o.Int(w.bone);
                    o.Float(w.weight);
                    o.V(w.offset);
                }
            }
            o.PutInt(ofsTris, (int32_t)(o.size() - start));
            for (const auto &t : s.triangles)
                for (int32_t v : t) o.Int(v);
            o.PutInt(ofsSurfEnd, (int32_t)(o.size() - start));
        }
        // Patches the third int of the header with the level's length, which leads to the next
        // level.
        o.PutInt(lodStart + 8, (int32_t)(o.size() - lodStart));
    }
    o.PutInt(ofsEnd, (int32_t)o.size());
    return o.bytes;
}

}   // namespace modelwriter
