// The scene half's readers of outside input on arbitrary bytes: the first byte picks the
// file (its value modulo 2), the rest is its bytes:
//   0  a world map, loaded in its render form from the image, then asked for light at
//      points, visibility between them, decal fragments, inline model bounds and every
//      entity token;
//   1  a model file (MD3 or MD4 by its ident) registered by name, then its bounds, tags and
//      every surface of every level tesselated at the first and last frames.
// GL is a set of functions that do nothing; the hunk goes back to its mark after every
// input. Drop errors are an answer; a crash, a sanitizer report or a check below failing is
// a finding.
#include "renderer/scene_local.h"
#include "renderer/shader_local.h"
#include "renderer_fuzz.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

using rendererfuzz::RemoveGameFile;
using rendererfuzz::WriteGameFile;

void CheckFragments(int n, int maxPoints, int maxFragments, const mark_fragment_t *fragments) {
    if (n < 0 || n > maxFragments) abort();
    for (int i = 0; i < n; i++)
        if (fragments[i].pointStart < 0 || fragments[i].pointCount < 3 ||
            fragments[i].pointStart + fragments[i].pointCount > maxPoints)
            abort();
}

void World(const uint8_t *data, size_t size) {
    tr_worldLoaded = 1;
    R_LoadWorldFromImage("maps/fuzz.bsp", data, (int)size);
    if (!tr_currentWorld) return;
    // points across the world's bounds (the first inline model is the world itself)
    render_model_t *world = R_ModelForHandle(1);
    vec3_t lo = {-512, -512, -512}, hi = {512, 512, 512};
    if (world->type == MOD_BRUSH && world->bmodel) {
        VectorCopy(world->bmodel->bounds[0], lo);
        VectorCopy(world->bmodel->bounds[1], hi);
    }
    vec3_t points[5];
    for (int i = 0; i < 5; i++)
        for (int k = 0; k < 3; k++) points[i][k] = lo[k] + (hi[k] - lo[k]) * (float)(i + k % 2) / 5.0f;
    for (int i = 0; i < 5; i++) {
        vec3_t ambient, directed, direction;
        if (RE_LightForPoint(points[i], ambient, directed, direction) && !(DotProduct(direction, direction) < 1.01f))
            abort();
        RE_InPVS(points[i], points[(i + 2) % 5]);
    }
    static vec3_t markPoints[64];
    static mark_fragment_t fragments[16];
    vec3_t square[4], projection = {0, 0, -(hi[2] - lo[2]) - 1};
    for (int c = 0; c < 4; c++) {
        VectorCopy(points[2], square[c]);
        square[c][0] += c & 1 ? 64 : -64;
        square[c][1] += c & 2 ? 64 : -64;
    }
    CheckFragments(RE_MarkFragments(4, square, projection, 64, markPoints, 16, fragments), 64, 16, fragments);
    CheckFragments(RE_MarkFragments(4, square, projection, 5, markPoints, 2, fragments), 5, 2, fragments);
    for (int h = 1; h < MAX_MODELS; h++) {
        render_model_t *m = R_ModelForHandle(h);
        if (m == R_ModelForHandle(0)) break;
        vec3_t mins, maxs;
        RE_ModelBounds(h, mins, maxs);
    }
    char token[MAX_TOKEN_CHARS];
    for (int n = 0; n < 100000 && RE_GetEntityToken(token, sizeof(token)); n++)
        if (strnlen(token, sizeof(token)) == sizeof(token)) abort();
}

void TesselateAt(void *surface, int frame, int prevFrame) {
    static render_entity_t entity;
    memset(&entity, 0, sizeof(entity));
    entity.e.frame = frame;
    entity.e.prevFrame = prevFrame;
    entity.e.prevFraction = 0.5f;
    AxisSetIdentity(entity.e.axis);
    backEnd.currentEntity = &entity;
    RB_BeginSurface(tr_defaultShader, 0);
    rb_surfaceTable[*(surface_kind_t *)surface](surface);
    if (tess.numVertexes > SHADER_MAX_VERTEXES || tess.numIndexes > SHADER_MAX_INDEXES) abort();
    for (int i = 0; i < tess.numIndexes; i++)
        if (tess.indexes[i] >= (unsigned)tess.numVertexes) abort();
    tess.numVertexes = tess.numIndexes = 0;
    backEnd.currentEntity = nullptr;
}

void Model(const uint8_t *data, size_t size) {
    WriteGameFile("models/fuzz.md3", data, size);
    int h = RE_RegisterModel("models/fuzz.md3");
    R_ModelListCmd();
    if (!h) return;
    render_model_t *m = R_ModelForHandle(h);
    vec3_t mins, maxs;
    RE_ModelBounds(h, mins, maxs);
    if (m->type == MOD_MESH) {
        for (int lod = 0; lod < m->numLods; lod++) {
            md3_header_t *md3 = m->md3[lod];
            if (!md3) abort();
            auto *tags = (md3_tag_t *)((byte *)md3 + md3->ofsTags);
            tag_orientation_t tag;
            if (md3->numTags > 0) RE_LerpTag(&tag, h, 0, md3->numFrames, 0.5f, tags[0].name);
            RE_LerpTag(&tag, h, -1, 1 << 20, 0.5f, "tag_none");
            auto *surf = (md3_surface_t *)((byte *)md3 + md3->ofsSurfaces);
            for (int s = 0; s < md3->numSurfaces; s++) {
                TesselateAt(surf, md3->numFrames - 1, 0);
                TesselateAt(surf, 1 << 20, -5);
                surf = (md3_surface_t *)((byte *)surf + surf->ofsEnd);
            }
        }
    } else if (m->type == MOD_MD4) {
        md4_header_t *md4 = m->md4;
        auto *lod = (md4_lod_t *)((byte *)md4 + md4->ofsLODs);
        for (int l = 0; l < md4->numLODs; l++) {
            auto *surf = (md4_surface_t *)((byte *)lod + lod->ofsSurfaces);
            for (int s = 0; s < lod->numSurfaces; s++) {
                TesselateAt(surf, md4->numFrames - 1, 0);
                TesselateAt(surf, 1 << 20, -5);
                surf = (md4_surface_t *)((byte *)surf + surf->ofsEnd);
            }
            lod = (md4_lod_t *)((byte *)lod + lod->ofsEnd);
        }
    }
    RemoveGameFile("models/fuzz.md3");
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    rendererfuzz::StartRenderer({"models"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Hunk_ResetToMark();
    Fuzz_Run([] {
        R_InitShaderSystem();
        R_StartSkins();
        R_StartModels();
    });
    if (data[0] % 2 == 0)
        Fuzz_Run([&] { World(data + 1, size - 1); });
    else
        Fuzz_Run([&] { Model(data + 1, size - 1); });
    rt_prints.clear();
    return 0;
}
