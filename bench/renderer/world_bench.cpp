// A 3-D view of a world on real GL (Mesa under a private Xvfb), through the renderer and
// beside the same GL work issued directly.
//
// The world is the map writer's: about 10,000 triangles in 53 shaders, as levels have them:
// 40 lightmapped two-stage walls (texture times lightmap, which the renderer draws as one
// multitextured pass), 5 alpha-tested two-stage grates (the lightmap over them where their
// texture passed), 5 additive glows, 2 vertex-lit triangle soups and a curved surface (a
// lightmapped patch), over four lightmaps. One view sees all of it.
//
// The direct side draws the triangles the renderer drew: the batches of one frame of the
// view, taken from the renderer's batch at its end instead of drawing it (so cut where the
// renderer's batch size ends them, the curved surface's rows as its level of detail chose
// them), kept in vertex arrays of the benchmark's own and drawn with the same textures,
// passes and states by GL calls issued straight through the GL pointers, each state change
// once. What is timed is a frame: the renderer's front end (culling, sorting), its back end
// (tesselation, the stage work, its state cache) and GL's work, against GL's work alone.
// Both draw into the front buffer and wait for GL with glFinish; their frames are compared
// pixel for pixel after every round.
//   BENCH_FRAMES=<prefix>   keeps both frames as PPM files when they differ
//   BENCH_ONLY=renderer|direct   runs that side's frames alone (for a profiler)
// Goal: renderer / direct at most 1.3, in the process's processor time (its wall time beside).
#include "renderer/scene_local.h"
#include "renderer/shader_local.h"

#include "bench/bench_timing.h"
#include "image_writer.h"
#include "map_writer.h"
#include "tests/renderer/renderer_imports.h"
#include "tests/support/core_harness.h"
#include "tests/support/filesystem_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using mapwriter::DrawVert;
using mapwriter::MakeVert;
using mapwriter::Vec3;

const int WALL_SHADERS = 40, WALLS_PER_SHADER = 50;
const int GRATE_SHADERS = 5, GRATES_PER_SHADER = 100;
const int GLOW_SHADERS = 5, GLOWS_PER_SHADER = 100;
const int SOUP_SHADERS = 2, SOUPS_PER_SHADER = 5, SOUP_COLUMNS = 10, SOUP_ROWS = 16;
const int LIGHTMAPS = 4;

render_exports_t *re;
scene_view_t view;

// ---------------------------------------------------------------- the world

imagewriter::Image Texture(int n, bool holes) {
    imagewriter::Image image(128, 128);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            uint8_t *p = image.at(x, y);
            int cell = ((x >> 3) ^ (y >> 3)) & 1;
            p[0] = (uint8_t)(60 + (n * 37) % 180 + cell * 15);
            p[1] = (uint8_t)(40 + (n * 91 + x) % 200);
            p[2] = (uint8_t)(30 + (n * 53 + y) % 210);
            p[3] = holes ? (((x >> 4) + (y >> 4)) & 1 ? 255 : 40) : 255;
        }
    return image;
}

// A quad facing the eye (which looks along +x from the origin) at depth x, from (y0, z0)
// to (y1, z1); clockwise as seen from the front.
std::vector<DrawVert> Panel(float x, float y0, float z0, float y1, float z1, float lightmapS, float lightmapT) {
    const Vec3 normal = {-1, 0, 0};
    float ls = lightmapS, lt = lightmapT, step = 1.0f / 8;
    return {MakeVert({x, y0, z0}, 0, 1, normal, nullptr, ls, lt), MakeVert({x, y1, z0}, 1, 1, normal, nullptr, ls + step, lt),
            MakeVert({x, y1, z1}, 1, 0, normal, nullptr, ls + step, lt + step),
            MakeVert({x, y0, z1}, 0, 0, normal, nullptr, ls, lt + step)};
}

std::string ShaderScript(void) {
    std::string text;
    for (int i = 0; i < WALL_SHADERS; i++)
        text += "textures/bench/wall" + std::to_string(i) +
                "\n{\n{\nmap $lightmap\nrgbGen identity\n}\n{\nmap textures/bench/wall" + std::to_string(i) +
                ".tga\nblendFunc GL_DST_COLOR GL_ZERO\nrgbGen identity\n}\n}\n";
    text += "textures/bench/curve\n{\n{\nmap $lightmap\nrgbGen identity\n}\n{\nmap textures/bench/curve.tga\n"
            "blendFunc GL_DST_COLOR GL_ZERO\nrgbGen identity\n}\n}\n";
    for (int i = 0; i < GRATE_SHADERS; i++)
        text += "textures/bench/grate" + std::to_string(i) + "\n{\ncull none\n{\nmap textures/bench/grate" +
                std::to_string(i) +
                ".tga\nalphaFunc GE128\ndepthWrite\nrgbGen identity\n}\n{\nmap $lightmap\nblendFunc GL_DST_COLOR "
                "GL_ZERO\ndepthFunc equal\nrgbGen identity\n}\n}\n";
    for (int i = 0; i < GLOW_SHADERS; i++)
        text += "textures/bench/glow" + std::to_string(i) + "\n{\n{\nmap textures/bench/glow" + std::to_string(i) +
                ".tga\nblendFunc add\nrgbGen identity\n}\n}\n";
    for (int i = 0; i < SOUP_SHADERS; i++)
        text += "models/bench/soup" + std::to_string(i) + "\n{\n{\nmap models/bench/soup" + std::to_string(i) +
                ".tga\nrgbGen vertex\n}\n}\n";
    return text;
}

std::vector<uint8_t> BuildWorld(const TempDir &dir) {
    mapwriter::MapBuilder b;
    auto write = [&](const std::string &name, const imagewriter::Image &image) {
        dir.write("basevz/" + name, imagewriter::AsString(imagewriter::WriteTga(image)));
    };
    int n = 0;
    // The walls fill the view, 50 columns by 40 rows at depths between 600 and 680.
    for (int row = 0; row < WALL_SHADERS; row++) {
        std::string name = "textures/bench/wall" + std::to_string(row);
        write(name + ".tga", Texture(n++, false));
        int shader = b.AddShader(name.c_str(), 0, 1);
        for (int column = 0; column < WALLS_PER_SHADER; column++) {
            float x = 600 + 8.0f * ((row * 7 + column * 3) % 11);
            float y0 = 560 - 22.4f * (column + 1) + 2, z0 = -420 + 21.0f * row + 2;
            b.AddFace(Panel(x, y0, z0, y0 + 18.4f, z0 + 17, (column % 7) / 8.0f, (row % 7) / 8.0f), {-1, 0, 0}, shader,
                      (row + column) % LIGHTMAPS);
        }
    }
    // Alpha-tested grates nearer the eye, 25 by 20 at depths 400 to 440, four rows a shader.
    for (int s = 0; s < GRATE_SHADERS; s++) {
        std::string name = "textures/bench/grate" + std::to_string(s);
        write(name + ".tga", Texture(n++, true));
        int shader = b.AddShader(name.c_str(), 0, 1);
        for (int i = 0; i < GRATES_PER_SHADER; i++) {
            int row = s * 4 + i / 25, column = i % 25;
            float x = 400 + 4.0f * ((row + column * 5) % 11);
            float y0 = 350 - 28.0f * (column + 1) + 2, z0 = -260 + 26.0f * row + 2;
            b.AddFace(Panel(x, y0, z0, y0 + 24, z0 + 22, (column % 7) / 8.0f, (row % 7) / 8.0f), {-1, 0, 0}, shader,
                      (row + column) % LIGHTMAPS);
        }
    }
    // Additive glows nearer still, 25 by 20 at depths 250 to 270.
    for (int s = 0; s < GLOW_SHADERS; s++) {
        std::string name = "textures/bench/glow" + std::to_string(s);
        write(name + ".tga", Texture(n++, false));
        int shader = b.AddShader(name.c_str(), 0, 1);
        for (int i = 0; i < GLOWS_PER_SHADER; i++) {
            int row = s * 4 + i / 25, column = i % 25;
            float x = 250 + 2.0f * ((row * 3 + column) % 11);
            float y0 = 200 - 16.0f * (column + 1) + 2, z0 = -150 + 15.0f * row + 2;
            b.AddFace(Panel(x, y0, z0, y0 + 12, z0 + 11, 0, 0), {-1, 0, 0}, shader);
        }
    }
    // Vertex-lit soups between the grates and the walls: rippled sheets of 300 triangles.
    for (int s = 0; s < SOUP_SHADERS; s++) {
        std::string name = "models/bench/soup" + std::to_string(s);
        write(name + ".tga", Texture(n++, false));
        int shader = b.AddShader(name.c_str(), 0, 0);
        for (int k = 0; k < SOUPS_PER_SHADER; k++) {
            int slot = s * SOUPS_PER_SHADER + k;
            float x = 500 + 6.0f * slot, y0 = 450 - 90.0f * slot, z0 = slot & 1 ? 150 : -330;
            std::vector<DrawVert> verts;
            std::vector<int32_t> indexes;
            for (int r = 0; r <= SOUP_ROWS; r++)
                for (int c = 0; c <= SOUP_COLUMNS; c++) {
                    uint8_t colour[4] = {(uint8_t)(120 + 10 * c), (uint8_t)(100 + 8 * r), (uint8_t)(90 + 20 * k), 255};
                    verts.push_back(MakeVert({x + 6 * sinf(0.7f * c + r), y0 - 8.0f * c, z0 + 10.0f * r},
                                             c / (float)SOUP_COLUMNS, r / (float)SOUP_ROWS, {-1, 0, 0}, colour));
                }
            for (int r = 0; r < SOUP_ROWS; r++)
                for (int c = 0; c < SOUP_COLUMNS; c++) {
                    int p = r * (SOUP_COLUMNS + 1) + c, w = SOUP_COLUMNS + 1;
                    for (int q : {p, p + 1, p + w + 1, p, p + w + 1, p + w}) indexes.push_back(q);
                }
            b.AddTriangleSoup(verts, indexes, shader);
        }
    }
    // The curved surface: a rippled patch of 9 x 9 control points behind the glows.
    {
        write("textures/bench/curve.tga", Texture(n++, false));
        int shader = b.AddShader("textures/bench/curve", 0, 1);
        std::vector<DrawVert> points;
        for (int r = 0; r < 9; r++)
            for (int c = 0; c < 9; c++) {
                float bulge = (c + r) & 1 ? 40.0f : -40.0f;
                points.push_back(MakeVert({340 + bulge, 140 - 35.0f * c, -140 + 35.0f * r}, c / 8.0f, r / 8.0f,
                                          {-1, 0, 0}, nullptr, 0.05f + c / 9.0f, 0.05f + r / 9.0f));
            }
        b.AddPatchVerts(9, 9, points, shader, 1);
    }
    std::vector<uint8_t> lightmaps;
    for (int i = 0; i < LIGHTMAPS; i++)
        mapwriter::AppendLightmap(lightmaps, (uint8_t)(40 + 20 * i), (uint8_t)(60 - 10 * i), (uint8_t)(50 + 5 * i));
    b.SetLightmaps(lightmaps);
    b.SetMaxPerLeaf(64);
    dir.write("basevz/scripts/bench.shader", ShaderScript());
    return mapwriter::WriteMap(b.Build());
}

// ---------------------------------------------------------------- the two sides

// A frame through the renderer, waited for: with a 3-D view and r_finish 0 the renderer's
// swap does not wait for GL, and what is timed is the whole frame, GL's part included.
void RendererFrame(void) {
    re->BeginFrame(0);
    re->RenderScene(&view);
    re->FinishFrame(nullptr, nullptr);
    kglFinish();
}

// A batch of the direct side: one shader's triangles as the renderer's batch size cuts
// them, in arrays laid out as the renderer's batch lays them out.
struct Batch {
    render_shader_t *shader;
    std::vector<float> xyz;        // 4 floats a vertex
    std::vector<float> st;         // texture, then lightmap coordinates: 4 floats a vertex
    std::vector<uint8_t> colours;  // the vertex colours
    std::vector<unsigned> indexes;
};
std::vector<Batch> batches;
std::vector<uint8_t> white;   // colours of 255

// What one pass of a shader takes from the arrays and GL.
struct Pass {
    GLuint texture[2];   // the second 0 when the pass has one texture
    int coordinates[2];  // 0 the texture's, 1 the lightmap's
    unsigned stateBits;
    bool vertexColours;
};
std::vector<Pass> PassesOf(const render_shader_t *shader) {
    if (shader->numDeforms || shader->polygonOffset) bench::Fail("%s: deforms", shader->name);
    std::vector<Pass> passes;
    for (int s = 0; s < MAX_SHADER_STAGES && shader->stages[s]; s++) {
        const render_stage_t *stage = shader->stages[s];
        Pass p{};
        for (int u = 0; u < 2; u++) {
            const stage_texture_set_t &bundle = stage->bundle[u];
            if (!bundle.images[0]) continue;
            if (bundle.numImageAnimations > 1 || bundle.numTexMods || bundle.isVideoMap)
                bench::Fail("%s: animated", shader->name);
            if (bundle.tcGen != TCGEN_TEXTURE && bundle.tcGen != TCGEN_LIGHTMAP) bench::Fail("%s: tcGen", shader->name);
            p.texture[u] = (GLuint)bundle.images[0]->textureNumber;
            p.coordinates[u] = bundle.tcGen == TCGEN_LIGHTMAP;
        }
        // the second texture modulates the first (the frame sets that once)
        if (shader->multitextureEnv && shader->multitextureEnv != GL_MODULATE)
            bench::Fail("%s: texture environment", shader->name);
        p.stateBits = stage->stateBits;
        if (stage->rgbGen == CGEN_VERTEX || stage->rgbGen == CGEN_EXACT_VERTEX)
            p.vertexColours = true;
        else if (stage->rgbGen != CGEN_IDENTITY || (stage->alphaGen != AGEN_IDENTITY && stage->alphaGen != AGEN_SKIP))
            bench::Fail("%s: colours", shader->name);
        passes.push_back(p);
    }
    return passes;
}

// Takes a batch as the renderer ends it (in place of the shader's stage iterator).
void CaptureBatch(void) {
    Batch b{tess.shader, {}, {}, {}, {}};
    for (int k = 0; k < tess.numVertexes; k++) {
        b.xyz.insert(b.xyz.end(), tess.xyz[k], tess.xyz[k] + 4);
        b.st.insert(b.st.end(), &tess.texCoords[k][0][0], &tess.texCoords[k][0][0] + 4);
        b.colours.insert(b.colours.end(), tess.vertexColors[k], tess.vertexColors[k] + 4);
    }
    b.indexes.assign(tess.indexes, tess.indexes + tess.numIndexes);
    batches.push_back(b);
}

// The batches of one frame of the view, as the renderer's back end cut them (where its
// batch size ends them, the curved surface's rows as its level of detail chose them), each
// taken from the batch at its end instead of being drawn.
void TakeTheViewsTriangles(void) {
    std::vector<void (*)(void)> iterators;
    for (int i = 0; i < R_NumShaders(); i++) {
        iterators.push_back(R_GetShaderByHandle(i)->optimalStageIteratorFunc);
        R_GetShaderByHandle(i)->optimalStageIteratorFunc = CaptureBatch;
    }
    re->BeginFrame(0);
    int first = frontEnd.numDrawSurfs;
    re->RenderScene(&view);
    int surfaces = frontEnd.numDrawSurfs - first;
    re->FinishFrame(nullptr, nullptr);
    R_WaitForBackEnd();
    for (int i = 0; i < R_NumShaders(); i++) R_GetShaderByHandle(i)->optimalStageIteratorFunc = iterators[i];

    size_t triangles = 0;
    std::vector<render_shader_t *> shaders;
    for (const Batch &b : batches) {
        triangles += b.indexes.size() / 3;
        if (std::find(shaders.begin(), shaders.end(), b.shader) == shaders.end()) shaders.push_back(b.shader);
    }
    white.assign((size_t)SHADER_MAX_VERTEXES * 4, 255);
    std::vector<std::string> names;
    for (render_shader_t *shader : shaders)
        if (std::find(names.begin(), names.end(), shader->name) == names.end()) names.push_back(shader->name);
    printf("view: %d surfaces, %zu triangles, %zu shaders (%zu with their lightmaps), %zu batches\n", surfaces,
           triangles, names.size(), shaders.size(), batches.size());
    if (triangles < 9500 || names.size() < 50) bench::Fail("the view is smaller than it should be");
}

// The direct side's record of the state GL is in, so that it issues each change once.
struct DirectState {
    unsigned bits;
    int cull;   // -1 none, else the GL face
    GLuint bound[2];
    int secondUnit;    // texturing on unit 1
    bool secondArray;  // its texture coordinate array
};
DirectState direct;

void DirectBits(unsigned bits, bool force) {
    unsigned diff = force ? ~0u : bits ^ direct.bits;
    static const GLenum src[] = {GL_ZERO,          GL_ONE,           GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                 GL_SRC_ALPHA,     GL_ONE_MINUS_SRC_ALPHA,      GL_DST_ALPHA,
                                 GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE};
    static const GLenum dst[] = {GL_ZERO,      GL_ONE,          GL_SRC_COLOR,     GL_ONE_MINUS_SRC_COLOR,
                                 GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
    if (diff & GLSTATE_DEPTHFUNC_EQUAL) kglDepthFunc(bits & GLSTATE_DEPTHFUNC_EQUAL ? GL_EQUAL : GL_LEQUAL);
    if (diff & (GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS)) {
        if (bits & (GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS)) {
            kglEnable(GL_BLEND);
            kglBlendFunc(src[(bits & GLSTATE_SRCBLEND_BITS) - 1], dst[((bits & GLSTATE_DSTBLEND_BITS) >> 4) - 1]);
        } else {
            kglDisable(GL_BLEND);
        }
    }
    if (diff & GLSTATE_DEPTHMASK_TRUE) kglDepthMask(bits & GLSTATE_DEPTHMASK_TRUE ? GL_TRUE : GL_FALSE);
    if (diff & GLSTATE_POLYMODE_LINE) kglPolygonMode(GL_FRONT_AND_BACK, bits & GLSTATE_POLYMODE_LINE ? GL_LINE : GL_FILL);
    if (diff & GLSTATE_DEPTHTEST_DISABLE) {
        if (bits & GLSTATE_DEPTHTEST_DISABLE)
            kglDisable(GL_DEPTH_TEST);
        else
            kglEnable(GL_DEPTH_TEST);
    }
    if (diff & GLSTATE_ATEST_BITS) {
        switch (bits & GLSTATE_ATEST_BITS) {
        case GLSTATE_ATEST_GT_0: kglEnable(GL_ALPHA_TEST), kglAlphaFunc(GL_GREATER, 0.0f); break;
        case GLSTATE_ATEST_LT_80: kglEnable(GL_ALPHA_TEST), kglAlphaFunc(GL_LESS, 0.5f); break;
        case GLSTATE_ATEST_GE_80: kglEnable(GL_ALPHA_TEST), kglAlphaFunc(GL_GEQUAL, 0.5f); break;
        default: kglDisable(GL_ALPHA_TEST); break;
        }
    }
    direct.bits = bits;
}

void DirectBind(int unit, GLuint texture) {
    if (direct.bound[unit] == texture) return;
    kglActiveTextureARB(unit ? GL_TEXTURE1_ARB : GL_TEXTURE0_ARB);
    kglBindTexture(GL_TEXTURE_2D, texture);
    direct.bound[unit] = texture;
}

struct DirectShader {
    int cull;
    std::vector<Pass> passes;
};
std::vector<DirectShader> directShaders;   // by batch

void DirectFrame(void) {
    const view_parms_t &vp = backEnd.viewParms;
    kglDrawBuffer(GL_FRONT);
    kglViewport(vp.viewportX, vp.viewportY, vp.viewportWidth, vp.viewportHeight);
    kglScissor(vp.viewportX, vp.viewportY, vp.viewportWidth, vp.viewportHeight);
    kglMatrixMode(GL_PROJECTION);
    kglLoadMatrixf(vp.projectionMatrix);
    kglMatrixMode(GL_MODELVIEW);
    kglLoadMatrixf(vp.world.modelMatrix);
    kglDisable(GL_CLIP_PLANE0);
    direct.bound[0] = direct.bound[1] = 0;
    direct.cull = -2;
    direct.secondUnit = 0;
    DirectBits(GLSTATE_DEPTHMASK_TRUE, true);
    kglClear(GL_DEPTH_BUFFER_BIT);
    kglActiveTextureARB(GL_TEXTURE1_ARB);
    kglClientActiveTextureARB(GL_TEXTURE1_ARB);
    kglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    direct.secondArray = true;
    kglActiveTextureARB(GL_TEXTURE0_ARB);
    kglClientActiveTextureARB(GL_TEXTURE0_ARB);
    kglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    kglEnableClientState(GL_COLOR_ARRAY);

    for (size_t n = 0; n < batches.size(); n++) {
        const Batch &b = batches[n];
        const DirectShader &s = directShaders[n];
        if (s.cull != direct.cull) {
            if (s.cull < 0) {
                kglDisable(GL_CULL_FACE);
            } else {
                kglEnable(GL_CULL_FACE);
                kglCullFace((GLenum)s.cull);
            }
            direct.cull = s.cull;
        }
        kglVertexPointer(3, GL_FLOAT, 16, b.xyz.data());
        // the arrays of every pass enabled and pointed at before the lock
        bool two = false;
        for (const Pass &p : s.passes) two |= p.texture[1] != 0;
        if (two != direct.secondArray) {
            kglClientActiveTextureARB(GL_TEXTURE1_ARB);
            if (two)
                kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
            else
                kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
            kglClientActiveTextureARB(GL_TEXTURE0_ARB);
            direct.secondArray = two;
        }
        // the vertex range handed to GL once for all passes, as a program with the extension would
        if (kglLockArraysEXT) kglLockArraysEXT(0, (GLsizei)(b.xyz.size() / 4));
        for (const Pass &p : s.passes) {
            DirectBits(p.stateBits, false);
            kglColorPointer(4, GL_UNSIGNED_BYTE, 0, p.vertexColours ? b.colours.data() : white.data());
            DirectBind(0, p.texture[0]);
            kglTexCoordPointer(2, GL_FLOAT, 16, &b.st[p.coordinates[0] * 2]);
            if (p.texture[1]) {
                DirectBind(1, p.texture[1]);
                kglClientActiveTextureARB(GL_TEXTURE1_ARB);
                kglTexCoordPointer(2, GL_FLOAT, 16, &b.st[p.coordinates[1] * 2]);
                kglClientActiveTextureARB(GL_TEXTURE0_ARB);
                if (!direct.secondUnit) {
                    kglActiveTextureARB(GL_TEXTURE1_ARB);
                    kglEnable(GL_TEXTURE_2D);
                    kglActiveTextureARB(GL_TEXTURE0_ARB);
                    direct.secondUnit = 1;
                }
            } else if (direct.secondUnit) {
                kglActiveTextureARB(GL_TEXTURE1_ARB);
                kglDisable(GL_TEXTURE_2D);
                kglActiveTextureARB(GL_TEXTURE0_ARB);
                direct.secondUnit = 0;
            }
            kglDrawElements(GL_TRIANGLES, (GLsizei)b.indexes.size(), GL_UNSIGNED_INT, b.indexes.data());
        }
        if (kglUnlockArraysEXT) kglUnlockArraysEXT();
    }
    kglFinish();

    // GL back to what the renderer's state cache records.
    kglActiveTextureARB(GL_TEXTURE1_ARB);
    kglClientActiveTextureARB(GL_TEXTURE1_ARB);
    kglDisable(GL_TEXTURE_2D);
    kglBindTexture(GL_TEXTURE_2D, (GLuint)glState.currenttextures[1]);
    if (glState.texEnv[1]) kglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)glState.texEnv[1]);
    kglActiveTextureARB(GL_TEXTURE0_ARB);
    kglClientActiveTextureARB(GL_TEXTURE0_ARB);
    kglBindTexture(GL_TEXTURE_2D, (GLuint)glState.currenttextures[0]);
    if (glState.texEnv[0]) kglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)glState.texEnv[0]);
    if (glState.currenttmu) {
        kglActiveTextureARB(GL_TEXTURE1_ARB);
        kglClientActiveTextureARB(GL_TEXTURE1_ARB);
    }
    DirectBits(glState.glStateBits, true);
    glState.faceCulling = -1;   // unknown: the next view sets it
}

std::vector<uint8_t> FrontBuffer(void) {
    std::vector<uint8_t> pixels((size_t)glConfig.windowWidth * glConfig.windowHeight * 4);
    kglFinish();
    kglReadBuffer(GL_FRONT);
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglReadPixels(0, 0, glConfig.windowWidth, glConfig.windowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void CompareFrames(void) {
    kglClearColor(0, 0, 0, 1);
    kglDrawBuffer(GL_FRONT);
    kglClear(GL_COLOR_BUFFER_BIT);
    RendererFrame();
    std::vector<uint8_t> a = FrontBuffer();
    kglDrawBuffer(GL_FRONT);
    kglClear(GL_COLOR_BUFFER_BIT);
    DirectFrame();
    std::vector<uint8_t> b = FrontBuffer();
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        if (memcmp(&a[i], &b[i], 3)) {
            if (!differ) first = i / 4;
            differ++;
        }
    if (differ && getenv("BENCH_FRAMES")) {
        // BENCH_FRAMES=<prefix> keeps both frames (binary PPM, bottom row first) to look at
        for (int side = 0; side < 2; side++) {
            std::string path = std::string(getenv("BENCH_FRAMES")) + (side ? "-direct.ppm" : "-renderer.ppm");
            FILE *f = fopen(path.c_str(), "wb");
            if (!f) continue;
            fprintf(f, "P6 %d %d 255\n", glConfig.windowWidth, glConfig.windowHeight);
            const std::vector<uint8_t> &px = side ? b : a;
            for (size_t i = 0; i < px.size(); i += 4) fwrite(&px[i], 1, 3, f);
            fclose(f);
        }
    }
    if (differ)
        bench::Fail("the renderer's frame and the direct frame differ in %zu pixels (first at %zu, %zu)", differ,
                    first % glConfig.windowWidth, first / glConfig.windowWidth);
    size_t lit = 0;
    for (size_t i = 0; i < a.size(); i += 4) lit += a[i] | a[i + 1] | a[i + 2] ? 1 : 0;
    if (lit < a.size() / 4 / 2) bench::Fail("the frame is not filled (%zu pixels drawn)", lit);
}

}   // namespace

int main(int, char **) {
    XDisplay display;
    if (!XDisplay::Available() || !display.Start(1024, 768)) {
        printf("renderer_world_bench: no Xvfb, nothing measured\n");
        return 0;
    }
    TempDir dir;
    CoreTest_Init();
    CoreTest_InitHunk(128);
    CoreTest_StartFileSystem(dir.path().c_str());
    render_imports_t imports;
    RendererTest_FillImports(&imports);
    Cvar_ForceSet("r_fullscreen", "0");
    Cvar_ForceSet("r_mode", "3");
    Cvar_ForceSet("r_drawBuffer", "GL_FRONT");
    Cvar_ForceSet("r_ignorehwgamma", "1");
    std::vector<uint8_t> map = BuildWorld(dir);
    dir.write("basevz/maps/bench.bsp", std::string(map.begin(), map.end()));
    re = R_GetRendererAPI(REF_API_VERSION, &imports);
    gl_config_t config;
    re->StartRegistration(&config);
    printf("renderer_world_bench on %s (%s), %d x %d\n", config.rendererText, config.versionText, config.windowWidth,
           config.windowHeight);
    if (!kglActiveTextureARB) bench::Fail("no multitexture");
    re->LoadWorldMap("maps/bench.bsp");
    re->FinishRegistration();

    memset(&view, 0, sizeof(view));
    view.width = config.windowWidth;
    view.height = config.windowHeight;
    view.fieldOfViewX = 90;
    view.fieldOfViewY = (float)(atan(tan(45 * M_PI / 180) * view.height / view.width) * 2 * 180 / M_PI);
    VectorSet(view.eyeAxis[0], 1, 0, 0);
    VectorSet(view.eyeAxis[1], 0, 1, 0);
    VectorSet(view.eyeAxis[2], 0, 0, 1);
    view.time = 1000;

    TakeTheViewsTriangles();
    for (const Batch &b : batches) {
        DirectShader s;
        s.cull = b.shader->cullType == CT_TWO_SIDED ? -1 : (b.shader->cullType == CT_BACK_SIDED ? GL_BACK : GL_FRONT);
        s.passes = PassesOf(b.shader);
        directShaders.push_back(s);
    }
    CompareFrames();
    if (const char *only = getenv("BENCH_ONLY")) {
        // BENCH_ONLY=renderer|direct: that side's frames alone, for a profiler
        double t0 = bench::Now();
        for (int i = 0; i < 200; i++) strcmp(only, "direct") ? RendererFrame() : DirectFrame();
        printf("%s: %.3f ms a frame\n", only, (bench::Now() - t0) / 200 * 1e3);
        re->Shutdown(1);
        return 0;
    }

    bench::Options options;
    options.afterRound = CompareFrames;
    options.rounds = 21;
    // The process's processor time, the rasteriser's threads with it: on a busy machine the
    // wall time of a frame is mostly when those threads got their turn.
    options.clock = bench::ProcessSeconds;
    std::vector<bench::Side> sides = {{"through the renderer", RendererFrame}, {"GL calls issued directly", DirectFrame}};
    std::vector<bench::Times> t = bench::TimeInTurns(sides, options);
    bench::PrintTimes("3-D view of a world, processor time", sides, t, "frame", options);
    bench::Goal("renderer_3d_overhead_ratio", t[0].min / t[1].min, "<=", 1.3);
    options.clock = bench::Now;
    std::vector<bench::Times> wall = bench::TimeInTurns(sides, options);
    bench::PrintTimes("the same in wall time", sides, wall, "frame", options);
    bench::Info("renderer_3d_overhead_ratio_wall", wall[0].min / wall[1].min, "");

    re->Shutdown(1);
    return 0;
}
