// Models: MD3 registration with its levels of detail, "modellist", tags, bounds, surface
// names; MD4 loading and the back end's weighted vertices; and damaged files of both
// kinds, which must end in a drop error naming the fault.
#include "scene_harness.h"

#include "filesystem/filesystem.h"

#include <functional>

namespace {

using modelwriter::BoxModel;
using modelwriter::Md3Model;
using modelwriter::Md4Model;
using modelwriter::WriteMd3;
using modelwriter::WriteMd4;

// Shared fixtures for the tests below. Both builders return a sound model with easily traced
// numbers, so a test changes just the field it is about and writes the result through the model
// writer.
class Models : public SceneTest {
protected:
    void WriteMd3File(const std::string &name, const Md3Model &m) { WriteGameFile(name, WriteMd3(m)); }
    // One tag per frame, at x = 10 * frame. The axis rows have lengths 2, 3 and frame + 1, none
    // normalised for every frame, so a reader that copies them unchanged fails the unit length
    // checks. The mixed case name and its "_1" give the loader something to fold and strip.
    static Md3Model Tagged(int frames) {
        Md3Model m = BoxModel("Body_1", "models/box", {-8, -8, -8}, {8, 8, 8}, frames, {4, 0, 0});
        for (int f = 0; f < frames; f++) {
            modelwriter::Md3Tag t;
            t.name = "tag_head";
            t.origin = {10.0f * f, 0, 0};
            t.axis = {modelwriter::V3{2, 0, 0}, modelwriter::V3{0, 3, 0}, modelwriter::V3{0, 0, (float)(f + 1)}};
            m.frames[f].tags.push_back(t);
        }
        return m;
    }
    // Two bones over two frames: bone 0 moves from x 10 to x 20, while bone 1 stays at z 100. The
    // three vertices carry half their weight on each bone, so the expected positions can be worked
    // out by hand.
    static Md4Model Skeletal() {
        Md4Model m;
        m.name = "skel";
        m.numBones = 2;
        for (int f = 0; f < 2; f++) {
            modelwriter::Md4Frame fr;
            fr.maxs = {8, 8, 8};
            fr.radius = 14;
            fr.bones = {modelwriter::Bone({10.0f + 10 * f, 0, 0}), modelwriter::Bone({0, 0, 100})};
            m.frames.push_back(fr);
        }
        modelwriter::Md4Surface s;
        s.name = "Skin";
        s.shader = "models/skel";
        for (int v = 0; v < 3; v++) {
            modelwriter::Md4Vertex vert;
            vert.st = {(float)v, 0};
            // Both weights use the same offset, (v, 2, 3), which is relative to the bone. Any
            // difference between the two halves of the blend therefore comes from the bones alone.
            vert.weights.push_back({0, 0.5f, {1.0f * v, 2, 3}});
            vert.weights.push_back({1, 0.5f, {1.0f * v, 2, 3}});
            s.verts.push_back(vert);
        }
        s.triangles.push_back({0, 1, 2});
        m.lods.push_back({s});
        return m;
    }
};

TEST_F(Models, LevelsOfDetailAreReadCoarsestFirstAndListed) {
    Md3Model base = Tagged(2);
    WriteMd3File("models/three.md3", base);
    WriteMd3File("models/three_1.md3", BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8}));
    WriteMd3File("models/three_2.md3", BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8}));
    WriteMd3File("models/one.md3", base);
    WriteMd3File("models/gap.md3", base);
    WriteMd3File("models/gap_2.md3", BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8}));
    WriteMd3File("models/refused.md3", base);
    // Differs from the accepted coarse models in its version number alone, so its written size
    // also serves as the size of the one-frame levels in the listing further down.
    Md3Model old = BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8});
    old.version = 14;
    WriteMd3File("models/refused_2.md3", old);
    StartFake();

    int three = re->RegisterModel("models/three.md3");
    ASSERT_GT(three, 0);
    // The count covers the base file and the "_1" and "_2" files beside it.
    EXPECT_EQ(R_ModelForHandle(three)->numLods, 3);
    EXPECT_EQ(re->RegisterModel("models/three.md3"), three);
    EXPECT_EQ(re->RegisterModel("models/Three.md3"), 0);   // another name, no such file

    int one = re->RegisterModel("models/one.md3");
    EXPECT_EQ(R_ModelForHandle(one)->numLods, 1);

    // a missing middle level takes the coarser one, so no level is empty
    int gap = re->RegisterModel("models/gap.md3");
    render_model_t *g = R_ModelForHandle(gap);
    ASSERT_EQ(g->numLods, 3);
    // With no gap_1.md3, levels 1 and 2 share one pointer. Code that walks the levels may thus
    // meet the same data twice and must not treat each level as separate memory.
    EXPECT_EQ(g->md3[1], g->md3[2]);
    EXPECT_NE(g->md3[0], g->md3[1]);

    // a refused coarse level stops the registration before the base file is read
    rt_prints.clear();
    EXPECT_EQ(re->RegisterModel("models/refused.md3"), 0);
    // The version 14 is that of refused_2.md3, yet the message carries the registered name. The
    // base file is version 15, so this text also shows which file was read first.
    EXPECT_TRUE(Printed("R_LoadMD3: models/refused.md3 has wrong version (14 should be 15)\n"));
    EXPECT_EQ(re->RegisterModel("models/refused.md3"), 0);   // and is not tried again

    rt_prints.clear();
    Command("modellist");
    // The listing adds up the bytes of the files read. A shared level counts once: gap.md3 fills
    // three levels but shows (2) and size + small, where three.md3 shows (3) and size + 2 * small.
    int size = (int)WriteMd3(base).size(), small = (int)WriteMd3(old).size();
    char line[256];
    snprintf(line, sizeof(line), "%8i : (3) models/three.md3\n", size + 2 * small);
    EXPECT_TRUE(Printed(line)) << AllPrints();
    snprintf(line, sizeof(line), "%8i : (1) models/one.md3\n", size);
    EXPECT_TRUE(Printed(line));
    snprintf(line, sizeof(line), "%8i : (2) models/gap.md3\n", size + small);
    EXPECT_TRUE(Printed(line));
    EXPECT_TRUE(Printed(" : Total models\n"));
}

TEST_F(Models, RegistrationRefusesBadNamesAndUnknownFiles) {
    // Eight bytes are enough to be read as an identifier, and this one belongs to neither model
    // format. The file exists, so the failure is told apart from the absent file below.
    WriteGameFile("models/junk.md3", {'J', 'U', 'N', 'K', 0, 0, 0, 0});
    StartFake();
    EXPECT_EQ(re->RegisterModel(""), 0);
    EXPECT_TRUE(Printed("RE_RegisterModel: NULL name\n"));
    // 64 characters are already too many, before any terminating null is counted.
    EXPECT_EQ(re->RegisterModel(std::string(64, 'a').c_str()), 0);
    EXPECT_TRUE(Printed("Model name exceeds MAX_KPATH\n"));
    EXPECT_EQ(re->RegisterModel("models/junk.md3"), 0);
    EXPECT_TRUE(Printed("RE_RegisterModel: unknown fileid for models/junk.md3\n"));
    EXPECT_EQ(re->RegisterModel("models/absent.md3"), 0);
    // handles from modules that name no model give model 0
    EXPECT_EQ(R_ModelForHandle(-5)->type, MOD_BAD);
    // The result is dereferenced at once, so a handle outside the table, on either side, has to
    // lead to a real entry of type MOD_BAD and not to a null pointer.
    EXPECT_EQ(R_ModelForHandle(100000)->type, MOD_BAD);
}

TEST_F(Models, TagsInterpolateWithNormalisedAxesAndFramesAreBounded) {
    WriteMd3File("models/t.md3", Tagged(3));
    StartFake();
    int h = re->RegisterModel("models/t.md3");
    tag_orientation_t tag;
    struct Case {
        int from, to;
        float fraction, x, z3;   // origin x, axis row 2's z before normalising
        int found;
    };
    // Halfway between frames 0 and 1 the origin is (0 + 10) / 2 = 5 and the third row is (1 + 2) /
    // 2 = 1.5 long before normalising. Frame 9 of a three-frame model is held to frame 2, which
    // gives 20.
    const Case cases[] = {
        {0, 0, 0, 0, 1, 1},
        {0, 1, 0.5f, 5, 1.5f, 1},
        {2, 9, 1, 20, 3, 1},   // past the last frame: the last frame
        {-4, 0, 0, 0, 1, 1},   // before the first: the first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(re->LerpTag(&tag, h, c.from, c.to, c.fraction, "tag_head"), c.found);
        EXPECT_FLOAT_EQ(tag.origin[0], c.x);
        EXPECT_FLOAT_EQ(tag.axis[0][0], 1);   // rows normalised
        EXPECT_FLOAT_EQ(tag.axis[1][1], 1);
        EXPECT_FLOAT_EQ(tag.axis[2][2], 1);
    }
    // An unknown tag name and a handle without a model both return 0. For the unknown tag the
    // output is still usable: the test expects a unit axis entry and an origin at 0.
    EXPECT_EQ(re->LerpTag(&tag, h, 0, 0, 0, "tag_none"), 0);
    EXPECT_FLOAT_EQ(tag.axis[1][1], 1);
    EXPECT_FLOAT_EQ(tag.origin[0], 0);
    EXPECT_EQ(re->LerpTag(&tag, 999, 0, 0, 0, "tag_head"), 0);

    vec3_t mins, maxs;
    re->ModelBounds(h, mins, maxs);
    EXPECT_FLOAT_EQ(mins[0], -8);
    EXPECT_FLOAT_EQ(maxs[2], 8);

    // surface names are lower case without their level suffix
    const md3_header_t *m = R_ModelForHandle(h)->md3[0];
    // ofsSurfaces counts bytes from the start of the header, hence the cast to byte before adding.
    const auto *surf = (const md3_surface_t *)((const byte *)m + m->ofsSurfaces);
    // The file says "Body_1"; the loader changes the name in the loaded data itself.
    EXPECT_STREQ(surf->name, "body");
    // After loading, ident holds the renderer's surface type, which tells the back end how to draw
    // the surface.
    EXPECT_EQ(surf->ident, SK_MESH);
}

TEST_F(Models, DamagedModelFilesEndInADropErrorThatNamesTheFault) {
    // Overwrites one 32-bit field at a byte offset. memcpy works at any alignment, but the four
    // bytes must lie inside the buffer, as nothing here checks it.
    auto put = [](std::vector<uint8_t> &b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); };
    // The first surface follows the header and one 56-byte frame. Another frame or a tag in the
    // box model would move it and spoil the offsets based on it.
    const size_t surf = modelwriter::kMd3HeaderSize + 56 * 1;   // one frame, no tags
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *expected;
    };
    // Each entry damages one thing, so the message can be tied to one check. The limits are passed
    // by one: 1001 vertices against 1000, 2001 triangles against 2000. The triangle cases
    // overwrite the first index, right after the 108-byte surface header, and 110 is no multiple
    // of 4, so that part is unaligned.
    const Case md3Cases[] = {
        {"size past the file", [&](auto &b) { put(b, 104, (int32_t)b.size() + 4); }, "its size lies outside the file"},
        {"frames past the end", [&](auto &b) { put(b, 76, 100000); }, "bad frames"},
        {"negative tags", [&](auto &b) { put(b, 80, -1); }, "bad tags"},
        {"surface chain past the end", [&](auto &b) { put(b, 84, 2); }, "a surface lies outside the file"},
        {"vertices per surface", [&](auto &b) { put(b, surf + 80, 1001); },
         "R_LoadMD3: models/d.md3 has more than 1000 verts on a surface (1001)"},
        {"triangles per surface", [&](auto &b) { put(b, surf + 84, 2001); },
         "R_LoadMD3: models/d.md3 has more than 2000 triangles on a surface (2001)"},
        {"triangle vertex", [&](auto &b) { put(b, surf + 108, 8); }, "names a vertex the surface does not have"},
        {"negative triangle vertex", [&](auto &b) { put(b, surf + 108, -1); }, "names a vertex"},
        {"vertex frames past the surface", [&](auto &b) { put(b, surf + 72, 50); }, "parts lie outside it"},
        {"unaligned part", [&](auto &b) { put(b, surf + 96, 110); }, "parts lie outside it"},
        {"header cut", [&](auto &b) { b.resize(60); }, "the header is truncated"},
    };
    StartFake();
    for (const Case &c : md3Cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = WriteMd3(BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8}));
        c.damage(bytes);
        WriteGameFile("models/d.md3", bytes);
        Restart(0);   // a fresh model table, so the name is read again
        CoreTest_Result r = Catch([&] { re->RegisterModel("models/d.md3"); });
        // Stops the test here if nothing was raised, because the code and message below have
        // meaning only for a caught error.
        ASSERT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_NE(std::string(r.message).find(c.expected), std::string::npos) << r.message;
        // The error leaves the loader without returning to its caller, so the file buffer has to
        // be released before the error is raised.
        EXPECT_EQ(FS_LoadStackDepth(), 0) << "the damaged file is still held";
    }

    std::vector<uint8_t> sound = WriteMd4(Skeletal());
    md4_header_t h;
    // Copied out to learn where the writer put the levels of detail, instead of fixing that offset
    // here.
    memcpy(&h, sound.data(), sizeof(h));
    // The first surface comes after the 12-byte level header.
    const size_t s4 = h.ofsLODs + 12;
    // The surface header takes 168 bytes, so s4 + 168 is the first vertex, with its weight count
    // 20 bytes in and its first weight's bone at 24. Bone 2 fails because the model has bones 0
    // and 1. The last four bytes of the file are the final triangle index, and 3 is one past the
    // vertices 0 to 2.
    const Case md4Cases[] = {
        {"bones", [&](auto &b) { put(b, 76, 129); }, "bad bone count"},
        {"frames past the end", [&](auto &b) { put(b, 72, 1000); }, "bad frames"},
        {"no levels of detail", [&](auto &b) { put(b, 88, 0); }, "bad level-of-detail count"},
        {"surface header link", [&](auto &b) { put(b, s4 + 136, 0); }, "does not lead back to its header"},
        {"weight bone", [&](auto &b) { put(b, s4 + 168 + 24, 2); }, "names a bone the model does not have"},
        {"weight count", [&](auto &b) { put(b, s4 + 168 + 20, 1000); }, "bad weights"},
        {"triangle vertex", [&](auto &b) { put(b, b.size() - 4, 3); }, "names a vertex"},
        {"vertices per surface", [&](auto &b) { put(b, s4 + 140, 1001); }, "has more than 1000 verts on a surface"},
    };
    for (const Case &c : md4Cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy, so faults don't add up.
        std::vector<uint8_t> bytes = sound;
        c.damage(bytes);
        WriteGameFile("models/d.md4", bytes);
        Restart(0);
        CoreTest_Result r = Catch([&] { re->RegisterModel("models/d.md4"); });
        ASSERT_TRUE(r.raised);
        EXPECT_NE(std::string(r.message).find(c.expected), std::string::npos) << r.message;
        EXPECT_EQ(FS_LoadStackDepth(), 0) << "the damaged file is still held";
    }

    // wrong versions and missing frames are refused with a warning, without a drop
    Md3Model noFrames = BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8});
    noFrames.frames.clear();
    noFrames.surfaces.clear();
    WriteMd3File("models/empty.md3", noFrames);
    Md4Model old = Skeletal();
    old.version = 2;
    WriteGameFile("models/old.md4", WriteMd4(old));
    // Empties the model table once both files are in place; the calls below then expect a plain 0.
    Restart(0);
    EXPECT_EQ(re->RegisterModel("models/empty.md3"), 0);
    EXPECT_TRUE(Printed("R_LoadMD3: models/empty.md3 has no frames\n"));
    EXPECT_EQ(re->RegisterModel("models/old.md4"), 0);
    EXPECT_TRUE(Printed("R_LoadMD4: models/old.md4 has wrong version (2 should be 1)\n"));
}

TEST_F(Models, SkeletalSurfacesBlendTheirBonesByWeightAndFrame) {
    WriteGameFile("models/s.md4", WriteMd4(Skeletal()));
    StartFake();
    int h = re->RegisterModel("models/s.md4");
    ASSERT_GT(h, 0);
    render_model_t *m = R_ModelForHandle(h);
    ASSERT_EQ(m->type, MOD_MD4);
    vec3_t mins, maxs;
    re->ModelBounds(h, mins, maxs);   // skeletal models give zeros
    EXPECT_FLOAT_EQ(maxs[0], 0);

    const md4_lod_t *lod = (const md4_lod_t *)((const byte *)m->md4 + m->md4->ofsLODs);
    // This offset counts from the level of detail, not from the file header as ofsLODs does.
    auto *surf = (md4_surface_t *)((byte *)lod + lod->ofsSurfaces);
    EXPECT_EQ(surf->ident, SK_SKELETAL);
    EXPECT_STREQ(surf->name, "skin");

    struct Case {
        int frame, prevFrame;
        float prevFraction, x;   // of vertex 1: offset 1, half on bone 0 (x 10 or 20), half on bone 1
    };
    // Frame 0 gives 0.5 * (1 + 10) + 0.5 * 1 = 6, and equal frames make the fraction irrelevant.
    // prevFraction is the share of the previous frame: at 0.25, bone 0 stands at 0.75 * 20 + 0.25
    // * 10 = 17.5, giving 9.75. Frames out of range fall back to frame 0, unlike MD3 tags, which
    // stop at the nearest end.
    const Case cases[] = {
        {0, 0, 0.7f, 0.5f * 11 + 0.5f * 1},
        {1, 1, 0, 0.5f * 21 + 0.5f * 1},
        {1, 0, 0.25f, 0.5f * (1 + 0.75f * 20 + 0.25f * 10) + 0.5f * 1},
        {7, -3, 0.5f, 0.5f * 11 + 0.5f * 1},   // frames the model lacks: its first
    };
    render_entity_t ent;
    memset(&ent, 0, sizeof(ent));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        ent.e.frame = c.frame;
        ent.e.prevFrame = c.prevFrame;
        ent.e.prevFraction = c.prevFraction;
        // RB_TessSkeletal is handed just the surface; the frames and the fraction reach it through
        // the current entity.
        backEnd.currentEntity = &ent;
        RB_BeginSurface(tr_defaultShader, 0);
        RB_TessSkeletal(surf);
        ASSERT_EQ(tess.numVertexes, 3);
        ASSERT_EQ(tess.numIndexes, 3);
        EXPECT_FLOAT_EQ(tess.xyz[1][0], c.x);
        // Bone 1 lifts its half by 100: 1.5 + 51.5 = 53 in every case, as z is the same in both
        // frames.
        EXPECT_FLOAT_EQ(tess.xyz[1][2], 0.5f * 3 + 0.5f * 103);
        EXPECT_FLOAT_EQ(tess.texCoords[2][0][0], 2);
        // Nothing here ends the surface, so the batch is emptied by hand and its vertices are not
        // left for a later draw.
        tess.numVertexes = tess.numIndexes = 0;
    }
    // ent is a local, and the renderer is still running when TearDown shuts it down, so the
    // pointer must not outlive this test.
    backEnd.currentEntity = nullptr;
}

}   // namespace
