// SEAM FOR THE SHADING HALF: the smallest shader registry and batch drawing that 2-D
// pictures need, to be replaced whole by the shader, shading-pipeline and tesselation
// code. It gives:
// - a shader table with the built-in "<default>" and "<stencil shadow>" shaders, and
//   shaders made from an image of the requested name (one image stage per picture, set up
//   by lightmap index as image shaders are; no scripts are read, no remapping chains);
// - RB_BeginSurface / RB_EndSurface drawing each active stage with its image, state bits
//   and the colour and alpha generators a picture uses, as triangles from tess;
// - RB_CheckOverflow, the value noise tables, and empty shadow and flare passes.
// Shaders are kept in creation order (their sorted index is their index).
#include "renderer/renderer_local.h"

#include <string.h>

// Shaders live in one array, indexed by handle, and are also linked into hash chains by name
// without extension; a lookup that misses loads an image and builds the stages for it. Drawing
// runs through the shared batch tess: RB_BeginSurface resets it for a shader, the caller appends
// vertexes and indexes after asking RB_CheckOverflow for room, and RB_EndSurface draws the stages
// and empties it. R_InitShaderSystem has to run before any lookup, since it makes the default
// shader that the fallbacks return, and it reads tr_images.defaultImage, so the images come first.
tess_batch_t tess;
// Made first, so its index is 0. A failed registration also returns 0, and a caller that draws
// with that handle gets this shader.
render_shader_t *tr_defaultShader;

namespace {

render_shader_t *tr_shaders[MAX_SHADERS];
int tr_numShaders;
// Chain heads. New shaders are pushed at the front, so the newest of several matches is found
// first.
render_shader_t *tr_shaderHash[SHADER_HASH_SIZE];

float r_noiseTable[256];
int r_noisePerm[256];

// The upper bits are folded into the lower ones before masking. The size must be a power of two,
// because size - 1 is the mask; the mask also turns a negative sum into a valid slot.
int ShaderNameHash(const char *name, int size) {
    int hash = R_NameSum(name);
    hash = hash ^ (hash >> 10) ^ (hash >> 20);
    return hash & (size - 1);
}

// With a full table this returns the shared default shader, not null, so a caller must test for
// that before adding stages. Fields not set here, such as the numUnfoggedPasses that AddStage
// reads, are expected to arrive zeroed from the hunk.
render_shader_t *NewShader(const char *name, int lightmapIndex, float sort) {
    if (tr_numShaders == MAX_SHADERS) {
        ri.Printf(PRINT_WARNING, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
        return tr_defaultShader;
    }
    auto *shader = (render_shader_t *)ri.Hunk_Alloc(sizeof(render_shader_t), HUNK_PREF_LOW);
    K_strncpyz(shader->name, name, sizeof(shader->name));
    shader->lightmapIndex = lightmapIndex;
    shader->index = shader->sortedIndex = tr_numShaders;
    shader->sort = sort;
    shader->needsNormal = 1;
    shader->cloudHeight = 512;
    tr_shaders[tr_numShaders++] = shader;
    int hash = ShaderNameHash(name, SHADER_HASH_SIZE);
    shader->next = tr_shaderHash[hash];
    tr_shaderHash[hash] = shader;
    return shader;
}

// Appends at slot numUnfoggedPasses. The slots must stay filled without gaps, since RB_EndSurface
// stops at the first null one.
render_stage_t *AddStage(render_shader_t *shader, render_image_t *image, int rgbGen, int alphaGen, unsigned stateBits) {
    int n = shader->numUnfoggedPasses;
    auto *stage = (render_stage_t *)ri.Hunk_Alloc(sizeof(render_stage_t), HUNK_PREF_LOW);
    stage->active = 1;
    stage->bundle[0].images[0] = image;
    stage->bundle[0].tcGen = TCGEN_TEXTURE;
    stage->rgbGen = rgbGen;
    stage->alphaGen = alphaGen;
    stage->stateBits = stateBits;
    shader->stages[n] = stage;
    shader->numUnfoggedPasses = n + 1;
    return stage;
}

}  // namespace

void R_NoiseSetup(void) {
    // The fixed seed gives the same tables on every run. Unsigned arithmetic lets the state wrap
    // without undefined behaviour.
    unsigned state = 1001;
    auto next = [&state]() {
        state = state * 214013u + 2531011u;
        return (int)((state >> 16) & 0x7FFF);
    };
    for (int i = 0; i < 256; i++) {
        // Maps 0..32767 onto -1..1. The table below holds values 0..255 drawn independently, so
        // some may repeat.
        r_noiseTable[i] = next() / 32767.0f * 2 - 1;
        r_noisePerm[i] = (int)(next() / 32767.0f * 255) & 255;
    }
}

void R_InitShaderSystem(void) {
    ri.Printf(PRINT_ALL, "Initializing Shaders\n");
    memset(tr_shaders, 0, sizeof(tr_shaders));
    memset(tr_shaderHash, 0, sizeof(tr_shaderHash));
    tr_numShaders = 0;
    tr_defaultShader = nullptr;
    tr_defaultShader = NewShader("<default>", LIGHTMAP_NONE, SS_OPAQUE);
    AddStage(tr_defaultShader, tr_images.defaultImage, CGEN_IDENTITY, AGEN_IDENTITY, GLSTATE_DEPTHMASK_TRUE);
    render_shader_t *shadow = NewShader("<stencil shadow>", LIGHTMAP_NONE, SS_STENCIL_SHADOW);
    // The stage record is shared, not copied: a change to the default shader's stage shows in this
    // shader too.
    shadow->stages[0] = tr_defaultShader->stages[0];
    shadow->numUnfoggedPasses = 1;
}

// The match uses the stripped name and the lightmap index, so one image can have several shaders.
// mipRawImage is not compared: the first registration of a name decides its mipmaps and wrapping.
// A defaulted entry matches any lightmap index, so a missing image is not looked for again.
render_shader_t *R_FindOrCreateShader(const char *name, int lightmapIndex, int mipRawImage) {
    if (!name || !name[0]) return tr_defaultShader;
    char stripped[MAX_KPATH];
    Com_RemoveExtension(name, stripped, sizeof(stripped));
    for (render_shader_t *s = tr_shaderHash[ShaderNameHash(stripped, SHADER_HASH_SIZE)]; s; s = s->next)
        if (!K_stricmp(s->name, stripped) && (s->lightmapIndex == lightmapIndex || s->defaulted)) return s;

    // With a second render thread, the back end must be idle before images are loaded and the
    // tables change.
    if (glConfig.smpActive) R_WaitForBackEnd();

    char fileName[MAX_KPATH];
    // The file name keeps an extension given by the caller; only a name without one gets ".tga".
    K_strncpyz(fileName, name, sizeof(fileName));
    Com_AddDefaultExtension(fileName, sizeof(fileName), ".tga");
    render_image_t *image =
        R_FindImageFile(fileName, mipRawImage, mipRawImage, mipRawImage ? GL_REPEAT : GL_CLAMP);
    if (!image) {
        Com_DeveloperPrint("Couldn't find image for shader %s\n", name);
        // The failure is recorded as a shader without stages, which answers later lookups from the
        // hash chain and makes RegisterShader return 0.
        render_shader_t *shader = NewShader(stripped, lightmapIndex, SS_OPAQUE);
        shader->defaulted = 1;
        return shader;
    }

    render_shader_t *shader = NewShader(stripped, lightmapIndex, SS_OPAQUE);
    // The table was full. Going on would append stages to the default shader that everything falls
    // back to.
    if (shader == tr_defaultShader) return shader;
    switch (lightmapIndex) {
        case LIGHTMAP_NONE:
            AddStage(shader, image, CGEN_LIGHTING_DIFFUSE, AGEN_IDENTITY, GLSTATE_DEPTHMASK_TRUE);
            break;
        case LIGHTMAP_BY_VERTEX:
            // AGEN_SKIP leaves the alpha bytes unwritten, and this stage sets no blend bits that
            // would use them.
            AddStage(shader, image, CGEN_EXACT_VERTEX, AGEN_SKIP, GLSTATE_DEPTHMASK_TRUE);
            break;
        case LIGHTMAP_2D:
            // Pictures ignore depth and blend by alpha, so they cover one another in the order
            // they are drawn.
            AddStage(shader, image, CGEN_VERTEX, AGEN_VERTEX,
                     GLSTATE_DEPTHTEST_DISABLE | GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA);
            shader->sort = SS_BLEND0;
            break;
        default:
            // Two passes: a flat base colour, then the image multiplied into it. With an
            // identityLightByte of 128, a texel of 200 ends near 200 * 128 / 255 = 100.
            AddStage(shader, tr_images.whiteImage, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY, GLSTATE_DEPTHMASK_TRUE);
            AddStage(shader, image, CGEN_IDENTITY, AGEN_IDENTITY, GLSTATE_SRCBLEND_DST_COLOR | GLSTATE_DSTBLEND_ZERO);
            break;
    }
    return shader;
}

static int RegisterShader(const char *name, int mipmaps) {
    // The name must not be null here. A length of MAX_KPATH is refused too, because the name
    // buffers need a byte for the terminator.
    if (strlen(name) >= MAX_KPATH) {
        Com_ConsolePrint("Shader name exceeds MAX_KPATH\n");
        return 0;
    }
    render_shader_t *shader = R_FindOrCreateShader(name, LIGHTMAP_2D, mipmaps);
    return shader->defaulted ? 0 : shader->index;
}

int RE_RegisterShader(const char *name) { return RegisterShader(name, 1); }
int RE_RegisterShaderNoMipmaps(const char *name) { return RegisterShader(name, 0); }

render_shader_t *R_GetShaderByHandle(int hShader) {
    if (hShader < 0 || hShader >= tr_numShaders) {
        ri.Printf(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", hShader);
        return tr_defaultShader;
    }
    return tr_shaders[hShader];
}

// The sorted table is the creation order here.
render_shader_t *R_SortedShader(int sortedIndex) {
    if (sortedIndex < 0 || sortedIndex >= tr_numShaders) return tr_defaultShader;
    return tr_shaders[sortedIndex];
}

void R_RemapShader(const char *oldShader, const char *newShader, const char *timeOffset) {
    ri.Printf(PRINT_WARNING, "WARNING: R_RemapShader: shader %s not found\n", oldShader ? oldShader : "");
}

void R_ShaderListCmd(void) {
    ri.Printf(PRINT_ALL, "-----------------------\n");
    for (int i = 0; i < tr_numShaders; i++) {
        const render_shader_t *s = tr_shaders[i];
        ri.Printf(PRINT_ALL, "%i %s        %s", s->numUnfoggedPasses, s->lightmapIndex >= 0 ? "L " : "  ",
                  s->explicitlyDefined ? "E " : "  ");
        ri.Printf(PRINT_ALL, s->defaulted ? "    : %s (DEFAULTED)\n" : "    : %s\n", s->name);
    }
    ri.Printf(PRINT_ALL, "%i total shaders\n", tr_numShaders);
    ri.Printf(PRINT_ALL, "------------------\n");
}

// ---------------------------------------------------------------- batches

void RB_BeginSurface(render_shader_t *shader, int fogNum) {
    // Only one remapping step is followed. From here on the replacement supplies the stages, the
    // time offset and the clamp.
    if (shader->remappedShader) shader = shader->remappedShader;
    // Only the counts are reset; the arrays keep their old contents until the caller overwrites
    // them.
    tess.numIndexes = 0;
    tess.numVertexes = 0;
    tess.dlightBits = 0;
    tess.fogNum = fogNum;
    tess.shader = shader;
    tess.xstages = shader->stages;
    tess.numPasses = shader->numUnfoggedPasses;
    tess.currentStageIteratorFunc = shader->optimalStageIteratorFunc;
    tess.shaderTime = backEnd.floatTime - shader->timeOffset;
    // A clampTime of 0 means no limit. At time 12.5 with offset 10 and clamp 2, the shader time is
    // 2.5 and is cut to 2.
    if (shader->clampTime && tess.shaderTime >= shader->clampTime) tess.shaderTime = shader->clampTime;
}

// Rewrites svarsColors for the whole batch, once per stage. Under AGEN_SKIP the alpha stays as an
// earlier stage or batch left it.
static void StageColors(const render_stage_t *stage) {
    for (int i = 0; i < tess.numVertexes; i++) {
        byte *out = tess.svarsColors[i];
        const byte *vertex = tess.vertexColors[i];
        switch (stage->rgbGen) {
            case CGEN_VERTEX:
            case CGEN_EXACT_VERTEX:
                out[0] = vertex[0];
                out[1] = vertex[1];
                out[2] = vertex[2];
                break;
            case CGEN_IDENTITY_LIGHTING:
                out[0] = out[1] = out[2] = (byte)tr_images.identityLightByte;
                break;
            case CGEN_CONST:
                memcpy(out, stage->constantColor, 3);
                break;
            // Other generators, CGEN_IDENTITY among them, give white, which leaves the texture's
            // own colours unchanged.
            default:
                out[0] = out[1] = out[2] = 255;
                break;
        }
        switch (stage->alphaGen) {
            case AGEN_VERTEX:
                out[3] = vertex[3];
                break;
            case AGEN_CONST:
                out[3] = stage->constantColor[3];
                break;
            case AGEN_SKIP:
                break;
            default:
                out[3] = 255;
                break;
        }
    }
}

void RB_EndSurface(void) {
    if (!tess.numIndexes) return;
    // The last slot of each array is a sentinel that must stay zero. RB_CheckOverflow keeps the
    // counts below the maximum, so a nonzero value here means a caller wrote without asking for
    // room.
    if (tess.indexes[SHADER_MAX_INDEXES - 1] != 0)
        R_Error(ERROR_DROP, "RB_EndSurface() - SHADER_MAX_INDEXES hit");
    if (tess.xyz[SHADER_MAX_VERTEXES - 1][0] != 0)
        R_Error(ERROR_DROP, "RB_EndSurface() - SHADER_MAX_VERTEXES hit");

    backEnd.pc.surfaces++;
    backEnd.pc.vertexes += tess.numVertexes;
    backEnd.pc.indexes += tess.numIndexes;
    // Counted per pass: 6 indexes in a 2-pass shader add 12.
    backEnd.pc.totalIndexes += tess.numIndexes * tess.numPasses;

    GL_SetCulling(tess.shader->cullType);
    kglEnableClientState(GL_COLOR_ARRAY);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // A stride of 16 bytes means four floats per vertex, of which three are read. The texture
    // coordinates below use the same stride for two pairs, the second being the lightmap pair.
    kglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    for (int s = 0; s < MAX_SHADER_STAGES && tess.xstages[s]; s++) {
        const render_stage_t *stage = tess.xstages[s];
        if (!stage->active) break;
        // The colours must be ready before the draw call, which reads client memory at once; that
        // is why the same array can be refilled for the next stage.
        StageColors(stage);
        kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.svarsColors);
        kglTexCoordPointer(2, GL_FLOAT, 16, stage->bundle[0].tcGen == TCGEN_LIGHTMAP ? tess.texCoords[0][1]
                                                                                    : tess.texCoords[0][0]);
        GL_Bind(stage->bundle[0].images[0]);
        GL_State(stage->stateBits);
        kglDrawElements(GL_TRIANGLES, tess.numIndexes, GL_UNSIGNED_INT, tess.indexes);
    }
    // Clearing the index count makes a second RB_EndSurface return at its first test. The vertex
    // count stays until the next RB_BeginSurface.
    tess.numIndexes = 0;
    GLimp_LogNote("----------\n");
}

// May draw the batch and start a new one with the same shader and fog, so callers must read
// tess.numVertexes after this call, not before. With a limit of 1000 and 990 vertexes held, 9 more
// fit and 10 more flush.
void RB_CheckOverflow(int verts, int indexes) {
    if (tess.numVertexes + verts < SHADER_MAX_VERTEXES && tess.numIndexes + indexes < SHADER_MAX_INDEXES) return;
    RB_EndSurface();
    // Such a request would not fit even into an empty batch.
    if (verts >= SHADER_MAX_VERTEXES)
        R_Error(ERROR_DROP, "RB_CheckOverflow: verts > MAX (%d > %d)", verts, SHADER_MAX_VERTEXES);
    if (indexes >= SHADER_MAX_INDEXES)
        R_Error(ERROR_DROP, "RB_CheckOverflow: indices > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
    RB_BeginSurface(tess.shader, tess.fogNum);
}

void RB_ShadowFinish(void) {}
void RB_RenderFlares(void) {}

// Surfaces come from the scene half; until it exists there are none to draw.
static void RB_TessNothing(void *) {}
// Indexed by surface kind. Every slot needs an entry, since one left out would be a null function
// pointer.
void (*rb_surfaceTable[SK_NUM_KINDS])(void *surface) = {
    RB_TessNothing, RB_TessNothing, RB_TessNothing, RB_TessNothing, RB_TessNothing, RB_TessNothing,
    RB_TessNothing, RB_TessNothing, RB_TessNothing, RB_TessNothing, RB_TessNothing,
};
