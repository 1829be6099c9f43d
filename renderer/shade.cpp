// The batch and its drawing: RB_BeginSurface and RB_EndSurface around the surfaces of one
// shader, fog and light set gathered in `tess`, the stage iterators that draw it one pass
// per stage, the element-drawing variants with their strip builder, the dynamic-light and
// fog passes and the debug lines. Runs on the back end; every GL call goes through kgl and
// the state cache.
#include "renderer/shader_local.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// Turns gathered triangles into GL draws. RB_BeginSurface fixes a batch's shader, fog, time and
// iterator; vertices and indexes then collect in `tess` until RB_EndSurface checks the array ends,
// runs the iterator and empties the batch. An iterator sets culling and the vertex arrays, draws
// its stages through R_SubmitIndexes, and then adds the light pass and, last, the fog pass over
// the same positions. Generic stages and the fog pass reuse the `svars` arrays, so each refills
// them before drawing. Code that selects texture unit 1 must turn texturing off there and go back
// to unit 0, which the later passes expect.
tess_batch_t tess;
// Running totals of the strip builder, which only adds to them.
int rb_stripBegins, rb_stripVertexes;

namespace {

void LogIterator(const char *iterator) {
    if (!r_logFile->integer) return;
    char line[MAX_KPATH + 96];
    snprintf(line, sizeof(line), "--- %s( %s ) ---\n", iterator, tess.shader->name);
    GLimp_LogNote(line);
}

// The lock promises GL that the enabled arrays keep their contents until the unlock, so positions
// must be final by now. The function pointer is null where the extension is absent, and drawing
// then goes on unlocked.
void LockArrays(void) {
    if (!kglLockArraysEXT) return;
    kglLockArraysEXT(0, tess.numVertexes);
    GLimp_LogNote("glLockArraysEXT\n");
}

void UnlockArrays(void) {
    if (!kglUnlockArraysEXT) return;
    kglUnlockArraysEXT();
    GLimp_LogNote("glUnlockArraysEXT\n");
}

void ArrayElement(unsigned index) { kglArrayElement((GLint)index); }

void DiscreteElement(unsigned index) {
    kglColor4ubv(tess.svarsColors[index]);
    // With unit 1 selected, as DrawMultitextured leaves it for its draw, both units need a
    // coordinate. Colour and coordinates must come before the position, since glVertex emits the
    // vertex with the attributes current at that moment.
    if (glState.currenttmu) {
        kglMultiTexCoord2fARB(GL_TEXTURE0_ARB, tess.svarsTexcoords[0][index][0], tess.svarsTexcoords[0][index][1]);
        kglMultiTexCoord2fARB(GL_TEXTURE1_ARB, tess.svarsTexcoords[1][index][0], tess.svarsTexcoords[1][index][1]);
    } else {
        kglTexCoord2fv(tess.svarsTexcoords[0][index]);
    }
    kglVertex3fv(tess.xyz[index]);
}

// Joins neighbouring triangles into strips as long as each shares the right edge with the one
// before. The indexes 0 1 2, 2 1 3, 2 3 4 send vertices 0 1 2 3 4, five instead of nine. The
// callback decides how one vertex is sent.
void DrawStripElements(int numIndexes, const unsigned *indexes, void (*element)(unsigned)) {
    rb_stripBegins++;
    if (numIndexes < 3) return;
    kglBegin(GL_TRIANGLE_STRIP);
    element(indexes[0]);
    element(indexes[1]);
    element(indexes[2]);
    rb_stripVertexes += 3;
    unsigned last[3] = {indexes[0], indexes[1], indexes[2]};
    int even = 0;
    for (int i = 3; i + 2 < numIndexes; i += 3) {
        const unsigned *t = indexes + i;
        // GL reverses the winding of every second triangle in a strip, so the shared edge is
        // looked for in a different place on odd and even steps. A match in the wrong order would
        // turn the triangle's face round.
        int continues = even ? (t[0] == last[0] && t[1] == last[2]) : (t[0] == last[2] && t[1] == last[1]);
        if (continues) {
            element(t[2]);
            rb_stripVertexes++;
            even = !even;
        } else {
            kglEnd();
            kglBegin(GL_TRIANGLE_STRIP);
            rb_stripBegins++;
            element(t[0]);
            element(t[1]);
            element(t[2]);
            rb_stripVertexes += 3;
            // A fresh strip starts with normal winding again, so the parity starts over with it.
            even = 0;
        }
        last[0] = t[0];
        last[1] = t[1];
        last[2] = t[2];
    }
    kglEnd();
}

void DrawMultitextured(const render_stage_t *stage) {
    GL_State(stage->stateBits);
    // Inside a portal view the polygon mode is forced to fill, after GL_State has applied the
    // stage's own bits.
    if (backEnd.viewParms.portalDepth > 0) kglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    GL_SelectTexture(0);
    kglTexCoordPointer(2, GL_FLOAT, 0, tess.svarsTexcoords[0]);
    R_BindStageImage(&stage->bundle[0]);

    GL_SelectTexture(1);
    kglEnable(GL_TEXTURE_2D);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    int mode = tess.shader->multitextureEnv ? tess.shader->multitextureEnv : GL_MODULATE;
    // With r_lightmap set, unit 1 replaces the result of unit 0 instead of combining with it, so
    // its image shows alone.
    GL_TexEnv(r_lightmap->integer ? GL_REPLACE : mode);
    kglTexCoordPointer(2, GL_FLOAT, 0, tess.svarsTexcoords[1]);
    R_BindStageImage(&stage->bundle[1]);

    R_SubmitIndexes(tess.numIndexes, tess.indexes);

    // Acts on the selected unit, so it must come before the switch to unit 0. Left on, the second
    // image would also colour the passes that follow.
    kglDisable(GL_TEXTURE_2D);
    GL_SelectTexture(0);
}

int DlightPassWanted(int checkSurfaceFlags) {
    // Only shaders sorted at or before SS_OPAQUE take the light pass, and only when some surface
    // of the batch set a light bit.
    if (!tess.dlightBits || tess.shader->sort > SS_OPAQUE) return 0;
    if (checkSurfaceFlags && (tess.shader->surfaceFlags & (0x4 | 0x20000))) return 0;
    return 1;
}

// The upper bound and the pointer test keep the fog number inside the world's fog array; a shader
// with `fogPass` 0 takes no fog.
int FogPassWanted(void) {
    return tess.fogNum > 0 && tess.fogNum < tr_numWorldFogs && tr_worldFogs && tess.shader->fogPass;
}

void DrawTris(void) {
    GL_Bind(tr_images.whiteImage);
    kglColor3f(1, 1, 1);
    GL_State(GLSTATE_POLYMODE_LINE | GLSTATE_DEPTHMASK_TRUE);
    // Squeezes all depths to the nearest value, so the lines show through whatever stands in
    // front. The full range must be restored afterwards.
    kglDepthRange(0, 0);
    // With the colour array off, the white set by kglColor3f applies to each vertex.
    kglDisableClientState(GL_COLOR_ARRAY);
    kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    kglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    LockArrays();
    R_SubmitIndexes(tess.numIndexes, tess.indexes);
    UnlockArrays();
    kglDepthRange(0, 1);
}

void DrawNormals(void) {
    GL_Bind(tr_images.whiteImage);
    kglColor3f(1, 1, 1);
    kglDepthRange(0, 0);
    GL_State(GLSTATE_POLYMODE_LINE | GLSTATE_DEPTHMASK_TRUE);
    kglBegin(GL_LINES);
    for (int i = 0; i < tess.numVertexes; i++) {
        vec3_t end;
        kglVertex3fv(tess.xyz[i]);
        VectorMA(tess.xyz[i], 2, tess.normal[i], end);
        kglVertex3fv(end);
    }
    kglEnd();
    kglDepthRange(0, 1);
}

}   // namespace

// ---------------------------------------------------------------- elements and images

void R_SubmitIndexes(int numIndexes, const unsigned *indexes) {
    int primitives = r_primitives->integer;
    // Value 0 picks the path: indexed triangles where arrays can be locked, else strips of array
    // elements. Values other than 0 to 3 draw nothing, stage passes included.
    if (primitives == 0) primitives = kglLockArraysEXT ? 2 : 1;
    if (primitives == 2)
        kglDrawElements(GL_TRIANGLES, numIndexes, GL_UNSIGNED_INT, indexes);
    else if (primitives == 1)
        DrawStripElements(numIndexes, indexes, ArrayElement);
    else if (primitives == 3)
        DrawStripElements(numIndexes, indexes, DiscreteElement);
}

void R_BindStageImage(const stage_texture_set_t *bundle) {
    if (bundle->isVideoMap) {
        ri.CIN_RunCinematic(bundle->videoMapHandle);
        ri.CIN_UploadCinematic(bundle->videoMapHandle);
        return;
    }
    if (bundle->numImageAnimations <= 1) {
        GL_Bind(bundle->images[0]);
        return;
    }
    // Whole cycles are taken off first (exactly, so the frame is the same), or after some 58
    // hours at speed 10 the step count would pass the int range and the animation stop.
    float steps = tess.shaderTime * bundle->imageAnimationSpeed;
    if (steps > 0) steps = fmodf(steps, (float)bundle->numImageAnimations);
    // Fixed point with 10 fraction bits; the shift drops the fraction. With 4 images at speed 10,
    // time 0.75 gives 7.5 steps, 3.5 after the whole cycle is removed, then 3584 >> 10 = 3.
    int index = RB_RoundFloat(steps * 1024) >> 10;
    // A shader time below zero, from an offset later than the scene time, shows the first image.
    if (index < 0) index = 0;
    // Rounding can lift a step just under the count up to it: 3.9999 of 4 becomes 4096, so index
    // 4, which the remainder takes back to 0.
    GL_Bind(bundle->images[index % bundle->numImageAnimations]);
}

// ---------------------------------------------------------------- the batch

void RB_BeginSurface(render_shader_t *shader, int fogNum) {
    // Done before anything is read from the shader, so stages, pass count, iterator and time
    // offset all come from the replacement.
    if (shader->remappedShader) shader = shader->remappedShader;
    tess.numIndexes = 0;
    tess.numVertexes = 0;
    tess.dlightBits = 0;
    tess.fogNum = fogNum;
    tess.shader = shader;
    tess.xstages = shader->stages;
    tess.numPasses = shader->numUnfoggedPasses;
    tess.currentStageIteratorFunc = shader->optimalStageIteratorFunc;
    // Reads `tess.shader`, so it must follow the assignment above.
    RB_SetShaderTime();
}

// The batch's time from the back end's scene time: the same for a new batch and for an
// entity change inside one, so that a clamp holds for both.
void RB_SetShaderTime(void) {
    tess.shaderTime = backEnd.floatTime - tess.shader->timeOffset;
    // A `clampTime` of 0 means no clamp. With an offset of 10 and a clamp of 2, scene time 13
    // gives 3, held at 2.
    if (tess.shader->clampTime && tess.shaderTime >= tess.shader->clampTime) tess.shaderTime = tess.shader->clampTime;
}

void RB_EndSurface(void) {
    if (!tess.numIndexes) return;
    // The last index slot and the last vertex slot are sentinels that must stay zero; another
    // value there means that the batch ran to the end of the array.
    if (tess.indexes[SHADER_MAX_INDEXES - 1] != 0) R_Error(ERROR_DROP, "RB_EndSurface() - SHADER_MAX_INDEXES hit");
    if (tess.xyz[SHADER_MAX_VERTEXES - 1][0] != 0) R_Error(ERROR_DROP, "RB_EndSurface() - SHADER_MAX_VERTEXES hit");

    // A drawn or dropped batch is emptied, so that a later end (a swap, the next view) does
    // not draw it a second time.
    if (tess.shader == tr_shadowShader) {
        RB_ShadowVolumeFromBatch();
        tess.numIndexes = 0;
        return;
    }
    // A nonzero r_debugSort hides batches that sort above it: at 3, a shader with sort 4 is
    // dropped and one with sort 3 is drawn.
    if (r_debugSort->integer && (float)r_debugSort->integer < tess.shader->sort) {
        tess.numIndexes = 0;
        return;
    }

    // One batch is one shader drawn; the draw surfaces are counted by the view's list.
    backEnd.pc.shaders++;
    backEnd.pc.vertexes += tess.numVertexes;
    backEnd.pc.indexes += tess.numIndexes;
    // Counts what the stages are expected to send: 300 indexes in 2 passes add 600. The light pass
    // adds its own indexes itself.
    backEnd.pc.totalIndexes += tess.numIndexes * tess.numPasses;

    if (tess.currentStageIteratorFunc) tess.currentStageIteratorFunc();
    // The debug lines come after the iterator, so they overlie the finished surface and use the
    // positions its deforms left in `tess`.
    if (r_showtris->integer) DrawTris();
    if (r_shownormals->integer) DrawNormals();

    tess.numIndexes = 0;
    GLimp_LogNote("----------\n");
}

// ---------------------------------------------------------------- iterators

void RB_StageIteratorGeneric(void) {
    render_shader_t *shader = tess.shader;
    // Deforms may move vertices, so they run before the positions are handed to GL and locked.
    RB_ApplyDeforms();
    LogIterator("RB_StageIteratorGeneric");

    GL_SetCulling(shader->cullType);
    if (shader->polygonOffset) {
        kglEnable(GL_POLYGON_OFFSET_FILL);
        kglPolygonOffset(r_offsetFactor->value, r_offsetUnits->value);
    }

    if (tess.numPasses > 1 || shader->multitextureEnv) {
        // Several passes each need their own colours and coordinates, so those arrays stay off
        // until the lock is taken. The lock then covers the positions alone, which all passes
        // share.
        tess.arraysSetOnce = 0;
        kglDisableClientState(GL_COLOR_ARRAY);
        kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    } else {
        tess.arraysSetOnce = 1;
        kglEnableClientState(GL_COLOR_ARRAY);
        kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.svarsColors);
        kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
        kglTexCoordPointer(2, GL_FLOAT, 0, tess.svarsTexcoords[0]);
    }

    kglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    LockArrays();
    if (!tess.arraysSetOnce) {
        kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
        kglEnableClientState(GL_COLOR_ARRAY);
    }

    // Stages fill the table from the front, so the first null entry ends the drawing.
    for (int s = 0; s < MAX_SHADER_STAGES; s++) {
        const render_stage_t *stage = tess.xstages[s];
        if (!stage) break;
        RB_StageColors(stage);
        RB_StageTexCoords(stage);
        if (!tess.arraysSetOnce) kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.svarsColors);
        if (stage->bundle[1].images[0]) {
            DrawMultitextured(stage);
        } else {
            if (!tess.arraysSetOnce) kglTexCoordPointer(2, GL_FLOAT, 0, tess.svarsTexcoords[0]);
            R_BindStageImage(&stage->bundle[0]);
            GL_State(stage->stateBits);
            R_SubmitIndexes(tess.numIndexes, tess.indexes);
        }
        // In the lightmap view, later stages would paint over the lightmap just drawn, so the loop
        // stops there.
        if (r_lightmap->integer && (stage->bundle[0].isLightmap || stage->bundle[1].isLightmap)) break;
    }

    // Lights go on before fog, so that the fog also veils the light they add.
    if (DlightPassWanted(1)) RB_DlightTexturePass();
    if (FogPassWanted()) RB_FogOverlayPass();

    UnlockArrays();
    if (shader->polygonOffset) kglDisable(GL_POLYGON_OFFSET_FILL);
}

void RB_StageIteratorVertexLitTexturedUnfogged(void) {
    render_shader_t *shader = tess.shader;
    // Colours are worked out once for the only pass and before the lock, since the colour array is
    // among those locked here.
    RB_LightingDiffuseColors(tess.svarsColors);
    LogIterator("RB_StageIteratorVertexLitTexturedUnfogged");
    GL_SetCulling(shader->cullType);

    kglEnableClientState(GL_COLOR_ARRAY);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.svarsColors);
    // Each vertex holds two coordinate pairs, 16 bytes in all. The stride skips the second pair,
    // which the lightmapped iterator gives to unit 1.
    kglTexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][0]);
    kglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    LockArrays();

    R_BindStageImage(&tess.xstages[0]->bundle[0]);
    GL_State(tess.xstages[0]->stateBits);
    R_SubmitIndexes(tess.numIndexes, tess.indexes);

    if (DlightPassWanted(0)) RB_DlightTexturePass();
    if (FogPassWanted()) RB_FogOverlayPass();
    UnlockArrays();
}

void RB_StageIteratorLightmappedMultitexture(void) {
    render_shader_t *shader = tess.shader;
    LogIterator("RB_StageIteratorLightmappedMultitexture");
    GL_SetCulling(shader->cullType);
    GL_State(GLSTATE_DEPTHMASK_TRUE);
    kglVertexPointer(3, GL_FLOAT, 16, tess.xyz);

    kglEnableClientState(GL_COLOR_ARRAY);
    // The colour array points at a constant block, so no colours are computed for this batch; the
    // lightmap on unit 1 supplies the lighting.
    kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.constantColor255);

    GL_SelectTexture(0);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    R_BindStageImage(&tess.xstages[0]->bundle[0]);
    kglTexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][0]);

    GL_SelectTexture(1);
    kglEnable(GL_TEXTURE_2D);
    GL_TexEnv(r_lightmap->integer ? GL_REPLACE : GL_MODULATE);
    R_BindStageImage(&tess.xstages[0]->bundle[1]);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    kglTexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][1]);

    LockArrays();
    R_SubmitIndexes(tess.numIndexes, tess.indexes);
    // Unit 1 is shut down before the light and fog passes, which draw with one texture and would
    // otherwise still be modulated by the lightmap.
    kglDisable(GL_TEXTURE_2D);
    kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    GL_SelectTexture(0);

    if (DlightPassWanted(0)) RB_DlightTexturePass();
    if (FogPassWanted()) RB_FogOverlayPass();
    UnlockArrays();
}

// ---------------------------------------------------------------- extra passes

void RB_DlightTexturePass(void) {
    // Static because of their size, so the pass must not run on two threads at once.
    static float texCoords[SHADER_MAX_VERTEXES][2];
    static byte colors[SHADER_MAX_VERTEXES][4];
    static byte clipBits[SHADER_MAX_VERTEXES];
    static unsigned hitIndexes[SHADER_MAX_INDEXES];

    for (int l = 0; l < backEnd.refdef.numDlights && l < MAX_DLIGHTS; l++) {
        // Bit l stands for light l of the view's list; lights that touched no surface of the batch
        // are skipped.
        if (!((unsigned)tess.dlightBits & (1u << l))) continue;
        const dynamic_light_t *dl = &backEnd.refdef.dlights[l];
        float radius = dl->radius;
        // Written so that a NaN radius fails as well as zero or less, before the division below.
        if (!(radius > 0)) continue;
        float scale = 1.0f / radius;
        vec3_t color;
        VectorScale(dl->color, 255.0f, color);

        for (int i = 0; i < tess.numVertexes; i++) {
            backEnd.pc.dlightVertexes++;
            vec3_t d;
            VectorSubtract(dl->transformed, tess.xyz[i], d);
            // The light image is projected along z, with its centre on the light. For radius 200,
            // an offset of 0 gives 0.5 and an offset of 100 gives 1, so the image spans half a
            // radius to each side.
            texCoords[i][0] = d[0] * scale + 0.5f;
            texCoords[i][1] = d[1] * scale + 0.5f;
            int clip = 0;
            if (texCoords[i][0] < 0)
                clip |= 1;
            else if (texCoords[i][0] > 1)
                clip |= 2;
            if (texCoords[i][1] < 0)
                clip |= 4;
            else if (texCoords[i][1] > 1)
                clip |= 8;
            float strength;
            if (d[2] > radius) {
                clip |= 16;
                strength = 0;
            } else if (d[2] < -radius) {
                clip |= 32;
                strength = 0;
            } else {
                float z = fabsf(d[2]);
                // Full strength up to half the radius in z, then a straight fall to zero at the
                // radius: for radius 200, z 100 gives 1, z 150 gives 0.5 and z 200 gives 0.
                strength = z < radius * 0.5f ? 1.0f : 2.0f * (radius - z) * scale;
            }
            clipBits[i] = (byte)clip;
            // A light brighter than 1 from a module must not wrap round in a byte.
            for (int k = 0; k < 3; k++) {
                int c = RB_RoundFloat(color[k] * strength);
                colors[i][k] = (byte)(c < 0 ? 0 : c > 255 ? 255 : c);
            }
            colors[i][3] = 255;
        }

        int numIndexes = 0;
        for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
            unsigned a = tess.indexes[i], b = tess.indexes[i + 1], c = tess.indexes[i + 2];
            // A triangle is dropped only if its three corners lie beyond the same side. Bits 1, 1
            // and 5 share bit 1 and are skipped; bits 1, 2 and 0 share none, as such a triangle
            // may cross the light.
            if (clipBits[a] & clipBits[b] & clipBits[c]) continue;
            hitIndexes[numIndexes++] = a;
            hitIndexes[numIndexes++] = b;
            hitIndexes[numIndexes++] = c;
        }
        if (!numIndexes) continue;

        kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
        kglTexCoordPointer(2, GL_FLOAT, 0, texCoords);
        kglEnableClientState(GL_COLOR_ARRAY);
        kglColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
        GL_Bind(tr_images.dlightImage);
        // An additive light adds its colour as it is. The other kind is first multiplied by the
        // colour already in the frame, so it brightens a surface in proportion and leaves black
        // black. The equal depth test keeps both to pixels of the surface just drawn.
        if (dl->additive)
            GL_State(GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE | GLSTATE_DEPTHFUNC_EQUAL);
        else
            GL_State(GLSTATE_SRCBLEND_DST_COLOR | GLSTATE_DSTBLEND_ONE | GLSTATE_DEPTHFUNC_EQUAL);
        R_SubmitIndexes(numIndexes, hitIndexes);
        backEnd.pc.totalIndexes += numIndexes;
        backEnd.pc.dlightIndexes += numIndexes;
    }
}

void RB_FogOverlayPass(void) {
    // Repeats the range test of FogPassWanted, so that a direct call with fog 0 or an unknown
    // number draws nothing.
    if (tess.fogNum <= 0 || tess.fogNum >= tr_numWorldFogs || !tr_worldFogs) return;
    const render_fog_t *fog = &tr_worldFogs[tess.fogNum];
    kglEnableClientState(GL_COLOR_ARRAY);
    kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.svarsColors);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    kglTexCoordPointer(2, GL_FLOAT, 0, tess.svarsTexcoords[0]);
    // Each vertex gets the same fog colour; the density comes from the fog image, looked up by the
    // coordinates computed next.
    for (int i = 0; i < tess.numVertexes; i++) memcpy(tess.svarsColors[i], fog->colorRGBA, 4);
    RB_FogCoordinates(tess.svarsTexcoords[0]);
    GL_Bind(tr_images.fogImage);
    unsigned state = GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA;
    // Fog pass 1 touches only pixels whose depth equals that of the drawn surface; other values
    // keep the default depth test.
    if (tess.shader->fogPass == 1) state |= GLSTATE_DEPTHFUNC_EQUAL;
    GL_State(state);
    R_SubmitIndexes(tess.numIndexes, tess.indexes);
}

// The back end's end-of-view passes.
void RB_ShadowFinish(void) { RB_ShadowDarken(); }
void RB_RenderFlares(void) { RB_FlaresDrawAll(); }
