// The back end: runs render command lists with GL, keeping a cache of the GL state so
// that no redundant GL call is issued. It runs on the thread that holds the GL context
// (the back-end thread while r_smp is on), so it reports through R_Printf and R_Error.
// Draw_StretchRaw and RB_DrawAllImages run on the front end after it has waited for the
// back end.
#include "renderer/renderer_local.h"

#include <string.h>

void R_UnpackSortKey(unsigned sort, int *entityNum, render_shader_t **shader, int *fogNum, int *dlightMap);
void RB_ShadowFinish(void);
void RB_RenderFlares(void);

// Filled by the front end while the overdraw measurement is on: the swap reads the stencil
// buffer into it (the back-end thread may not take temporary memory).
byte *rb_overdrawBuffer;
// Size of the buffer in bytes. The swap leaves the measurement out when this is less than one byte
// per window pixel.
int rb_overdrawBufferSize;

// ---------------------------------------------------------------- the GL state cache

void GL_Bind(render_image_t *image) {
    // Binds to the currently selected unit only, and the cache keeps one texture number per unit
    // for that reason. A null image is replaced by the default image, so drawing goes on after the
    // warning.
    int texnum;
    if (!image) {
        R_Printf(PRINT_WARNING, "GL_Bind: NULL image\n");
        image = tr_images.defaultImage;
    }
    texnum = image->textureNumber;
    // With r_nobind on, the dynamic light texture stands in for the requested one, but the frame
    // stamp below still goes to the requested image.
    if (r_nobind->integer && tr_images.dlightImage) texnum = tr_images.dlightImage->textureNumber;
    // Stamped on every bind: a texture still bound from the last frame is used in this one too.
    image->frameUsed = frontEnd.frameCount;
    if (glState.currenttextures[glState.currenttmu] != texnum) {
        glState.currenttextures[glState.currenttmu] = texnum;
        kglBindTexture(GL_TEXTURE_2D, (GLuint)texnum);
    }
}

// GL keeps two selections, one for texture state and one for client arrays. Both are switched
// together so that the single cached unit number holds for either. Only units 0 and 1 are
// accepted.
void GL_SelectTexture(int unit) {
    if (glState.currenttmu == unit) return;
    if (unit == 0) {
        kglActiveTextureARB(GL_TEXTURE0_ARB);
        GLimp_LogNote("glActiveTextureARB( GL_TEXTURE0_ARB )\n");
        kglClientActiveTextureARB(GL_TEXTURE0_ARB);
        GLimp_LogNote("glClientActiveTextureARB( GL_TEXTURE0_ARB )\n");
    } else if (unit == 1) {
        kglActiveTextureARB(GL_TEXTURE1_ARB);
        GLimp_LogNote("glActiveTextureARB( GL_TEXTURE1_ARB )\n");
        kglClientActiveTextureARB(GL_TEXTURE1_ARB);
        GLimp_LogNote("glClientActiveTextureARB( GL_TEXTURE1_ARB )\n");
    } else {
        R_Error(ERROR_DROP, "GL_SelectTexture: unit = %i", unit);
    }
    glState.currenttmu = unit;
}

// Unit 1 is handled first, so when both textures change, unit 0 ends up selected. If only unit 1
// changes, unit 1 stays selected, and if neither does, the selection is untouched; callers must
// not rely on a particular unit afterwards. Unlike GL_Bind, this accepts no null image.
void GL_BindTwoUnits(render_image_t *image0, render_image_t *image1) {
    int texnum0 = image0->textureNumber, texnum1 = image1->textureNumber;
    if (r_nobind->integer && tr_images.dlightImage) texnum0 = texnum1 = tr_images.dlightImage->textureNumber;
    image0->frameUsed = image1->frameUsed = frontEnd.frameCount;
    if (glState.currenttextures[1] != texnum1) {
        GL_SelectTexture(1);
        glState.currenttextures[1] = texnum1;
        kglBindTexture(GL_TEXTURE_2D, (GLuint)texnum1);
    }
    if (glState.currenttextures[0] != texnum0) {
        GL_SelectTexture(0);
        glState.currenttextures[0] = texnum0;
        kglBindTexture(GL_TEXTURE_2D, (GLuint)texnum0);
    }
}

void GL_SetCulling(int cullType) {
    // The cache remembers the requested type, not whether the view was mirrored when it was
    // applied. RB_BeginView therefore invalidates it, so that the same type is worked out afresh
    // for the new view.
    if (glState.faceCulling == cullType) return;
    glState.faceCulling = cullType;
    if (cullType == CT_TWO_SIDED) {
        kglDisable(GL_CULL_FACE);
        return;
    }
    kglEnable(GL_CULL_FACE);
    int backSided = cullType == CT_BACK_SIDED;
    // A mirror reverses the winding of what is seen through it, so the culled side is swapped. A
    // front-sided surface culls GL_FRONT in a normal view and GL_BACK in a mirrored one.
    if (backEnd.viewParms.isMirror) backSided = !backSided;
    // One-sided surfaces are wound clockwise as seen from their front, so GL's front faces
    // (counter-clockwise) are the ones culled.
    kglCullFace(backSided ? GL_BACK : GL_FRONT);
}

// The environment mode belongs to the selected texture unit, so GL_SelectTexture has to come
// first. The mode is checked before it enters the cache.
void GL_TexEnv(int mode) {
    if (mode == glState.texEnv[glState.currenttmu]) return;
    switch (mode) {
    case GL_MODULATE:
    case GL_REPLACE:
    case GL_DECAL:
    case GL_ADD: break;
    default: R_Error(ERROR_DROP, "GL_TexEnv: invalid env '%d' passed\n", mode);
    }
    glState.texEnv[glState.currenttmu] = mode;
    kglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)mode);
}

// Takes the complete wanted state, not a change to it: a bit left out turns its feature back to
// the default. The exclusive or with the cached word leaves set only the bits that differ, and
// only those groups reach GL.
void GL_State(unsigned stateBits) {
    unsigned diff = stateBits ^ glState.glStateBits;
    if (!diff) return;

    if (diff & GLSTATE_DEPTHFUNC_EQUAL) kglDepthFunc(stateBits & GLSTATE_DEPTHFUNC_EQUAL ? GL_EQUAL : GL_LEQUAL);

    if (diff & (GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS)) {
        // No blend bits at all means blending off. Once one factor is given the other must be too,
        // because a zero field fails the range checks below.
        if (stateBits & (GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS)) {
            static const GLenum srcFactors[] = {GL_ZERO,
                                                GL_ONE,
                                                GL_DST_COLOR,
                                                GL_ONE_MINUS_DST_COLOR,
                                                GL_SRC_ALPHA,
                                                GL_ONE_MINUS_SRC_ALPHA,
                                                GL_DST_ALPHA,
                                                GL_ONE_MINUS_DST_ALPHA,
                                                GL_SRC_ALPHA_SATURATE};
            static const GLenum dstFactors[] = {GL_ZERO,      GL_ONE,
                                                GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                                GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                                GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
            // Each factor is a number in a four-bit field, counted from 1 so that 0 can mean none.
            // A source field of 2 picks srcFactors[1], GL_ONE; destination bits 0x20 shift down to
            // 2 and pick dstFactors[1], also GL_ONE, which gives additive blending.
            unsigned src = stateBits & GLSTATE_SRCBLEND_BITS;
            unsigned dst = (stateBits & GLSTATE_DSTBLEND_BITS) >> 4;
            // Four bits can hold up to 15, more than either table has entries, so both numbers are
            // checked before they are used as indexes.
            if (src < 1 || src > 9) R_Error(ERROR_DROP, "GL_State: invalid src blend state bits\n");
            if (dst < 1 || dst > 8) R_Error(ERROR_DROP, "GL_State: invalid dst blend state bits\n");
            kglEnable(GL_BLEND);
            kglBlendFunc(srcFactors[src - 1], dstFactors[dst - 1]);
        } else {
            kglDisable(GL_BLEND);
        }
    }

    if (diff & GLSTATE_DEPTHMASK_TRUE) kglDepthMask(stateBits & GLSTATE_DEPTHMASK_TRUE ? GL_TRUE : GL_FALSE);

    if (diff & GLSTATE_POLYMODE_LINE)
        kglPolygonMode(GL_FRONT_AND_BACK, stateBits & GLSTATE_POLYMODE_LINE ? GL_LINE : GL_FILL);

    // This bit has the opposite sense to the depth mask bit above: set means the feature is off. A
    // state word of 0 thus tests depth but does not write it.
    if (diff & GLSTATE_DEPTHTEST_DISABLE) {
        if (stateBits & GLSTATE_DEPTHTEST_DISABLE)
            kglDisable(GL_DEPTH_TEST);
        else
            kglEnable(GL_DEPTH_TEST);
    }

    if (diff & GLSTATE_ATEST_BITS) {
        switch (stateBits & GLSTATE_ATEST_BITS) {
        case 0: kglDisable(GL_ALPHA_TEST); break;
        case GLSTATE_ATEST_GT_0:
            kglEnable(GL_ALPHA_TEST);
            kglAlphaFunc(GL_GREATER, 0.0f);
            break;
        // The 0.5 threshold falls between the 8-bit alpha values 127 (0.498) and 128 (0.502), so
        // this test and GLSTATE_ATEST_GE_80 split the texels between them with no overlap.
        case GLSTATE_ATEST_LT_80:
            kglEnable(GL_ALPHA_TEST);
            kglAlphaFunc(GL_LESS, 0.5f);
            break;
        case GLSTATE_ATEST_GE_80:
            kglEnable(GL_ALPHA_TEST);
            kglAlphaFunc(GL_GEQUAL, 0.5f);
            break;
        }
    }

    // The cache is right only while these features are changed through this function. A direct GL
    // call elsewhere would make a later request look already satisfied.
    glState.glStateBits = stateBits;
}

// ---------------------------------------------------------------- 2-D

void RB_Enter2D(void) {
    // Tells the picture commands that the set-up is done; RB_BeginView and the buffer swap clear
    // it again.
    backEnd.projection2D = 1;
    kglViewport(0, 0, glConfig.windowWidth, glConfig.windowHeight);
    kglScissor(0, 0, glConfig.windowWidth, glConfig.windowHeight);
    kglMatrixMode(GL_PROJECTION);
    kglLoadIdentity();
    // One unit is one pixel, with the origin at the top left and y growing downwards, because the
    // bottom edge is given as the window height and the top as 0.
    kglOrtho(0, glConfig.windowWidth, glConfig.windowHeight, 0, 0, 1);
    kglMatrixMode(GL_MODELVIEW);
    kglLoadIdentity();

    // The depth mask bit is absent, so 2-D drawing neither tests nor writes depth.
    GL_State(GLSTATE_DEPTHTEST_DISABLE | GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA);

    // Culling is switched off behind the back of GL_SetCulling, whose cached type no longer
    // matches GL after this. RB_BeginView resets that cache before 3-D surfaces set their culling.
    kglDisable(GL_CULL_FACE);
    kglDisable(GL_CLIP_PLANE0);

    // 2-D shaders animate on the wall clock; a 3-D view replaces both times with those of its
    // scene.
    backEnd.sceneTime = ri.Milliseconds();
    backEnd.floatTime = backEnd.sceneTime * 0.001f;
}

static void RB_CmdStretchPic(const stretch_pic_command_t *cmd) {
    if (!backEnd.projection2D) RB_Enter2D();

    render_shader_t *shader = cmd->shader;
    // Consecutive pictures with the same shader gather in one batch. A different shader first
    // draws what is pending, then opens a new batch for the 2-D entity.
    if (shader != tess.shader) {
        if (tess.numIndexes) RB_EndSurface();
        backEnd.currentEntity = &backEnd.entity2D;
        RB_BeginSurface(shader, 0);
    }

    // Room for the whole quad is secured before the counts are read, so n and i are taken after
    // anything this call does to the batch.
    RB_CheckOverflow(4, 6);
    int n = tess.numVertexes;
    int i = tess.numIndexes;
    tess.numVertexes += 4;
    tess.numIndexes += 6;

    // The corners run clockwise on screen from the top left. With n = 0 the triangles are 3, 0, 2
    // and 2, 0, 1, which share the diagonal from corner 0 to corner 2.
    tess.indexes[i + 0] = (unsigned)(n + 3);
    tess.indexes[i + 1] = (unsigned)n;
    tess.indexes[i + 2] = (unsigned)(n + 2);
    tess.indexes[i + 3] = (unsigned)(n + 2);
    tess.indexes[i + 4] = (unsigned)n;
    tess.indexes[i + 5] = (unsigned)(n + 1);

    for (int v = 0; v < 4; v++) memcpy(tess.vertexColors[n + v], backEnd.color2D, 4);

    // The four arrays list the corners in one order: top left, top right, bottom right, bottom
    // left. The indexes above depend on it.
    const float xs[4] = {cmd->x, cmd->x + cmd->w, cmd->x + cmd->w, cmd->x};
    const float ys[4] = {cmd->y, cmd->y, cmd->y + cmd->h, cmd->y + cmd->h};
    const float ss[4] = {cmd->s1, cmd->s2, cmd->s2, cmd->s1};
    const float ts[4] = {cmd->t1, cmd->t1, cmd->t2, cmd->t2};
    for (int v = 0; v < 4; v++) {
        tess.xyz[n + v][0] = xs[v];
        tess.xyz[n + v][1] = ys[v];
        tess.xyz[n + v][2] = 0;
        tess.texCoords[n + v][0][0] = ss[v];
        tess.texCoords[n + v][0][1] = ts[v];
    }
}

// ---------------------------------------------------------------- 3-D views

static void RB_SetViewportAndScissor(void) {
    kglMatrixMode(GL_PROJECTION);
    kglLoadMatrixf(backEnd.viewParms.projectionMatrix);
    // The matrix mode is left on modelview, which the later kglLoadMatrixf calls of the view rely
    // on.
    kglMatrixMode(GL_MODELVIEW);
    kglViewport(backEnd.viewParms.viewportX, backEnd.viewParms.viewportY, backEnd.viewParms.viewportWidth,
                backEnd.viewParms.viewportHeight);
    // A GL clear is bounded by the scissor rectangle and not by the viewport, so this keeps the
    // clears of RB_BeginView inside the view's own part of the window.
    kglScissor(backEnd.viewParms.viewportX, backEnd.viewParms.viewportY, backEnd.viewParms.viewportWidth,
               backEnd.viewParms.viewportHeight);
}

static void RB_ClearHyperspace(void) {
    // The grey level climbs from black to white every 256 milliseconds and starts over. At time
    // 1000 the low byte is 232, giving a level of about 0.91.
    float g = (backEnd.refdef.time & 255) / 255.0f;
    kglClearColor(g, g, g, 1.0f);
    kglClear(GL_COLOR_BUFFER_BIT);
    backEnd.isHyperspace = 1;
}

void RB_BeginView(void) {
    // With r_finish at 1 the wait for GL happens at most once until the flag is cleared again.
    // With r_finish at 0 the flag is set without waiting, which also makes the buffer swap skip
    // its own kglFinish.
    if (r_finish->integer == 1 && !glState.finishCalled) {
        kglFinish();
        glState.finishCalled = 1;
    }
    if (r_finish->integer == 0) glState.finishCalled = 1;

    backEnd.projection2D = 0;
    RB_SetViewportAndScissor();

    // GL clears depth only while depth writes are enabled, and 2-D drawing turns them off, so this
    // has to come before the clear.
    GL_State(GLSTATE_DEPTHMASK_TRUE);

    GLbitfield clearBits = GL_DEPTH_BUFFER_BIT;
    // Both users of the stencil buffer, the overdraw count and this shadow mode, need it to start
    // from zero in the view.
    if (r_measureOverdraw->integer || cg_shadows->integer == 2) clearBits |= GL_STENCIL_BUFFER_BIT;
    if (r_fastsky->integer && !(backEnd.refdef.sceneFlags & SCENEF_NO_WORLD_MODEL)) {
        clearBits |= GL_COLOR_BUFFER_BIT;
        kglClearColor(0, 0, 0, 1);
    }
    kglClear(clearBits);

    if (backEnd.refdef.sceneFlags & SCENEF_HYPERSPACE) {
        RB_ClearHyperspace();
        return;
    }
    backEnd.isHyperspace = 0;
    // No cull type has this value, so the next GL_SetCulling call issues its GL calls. This is
    // needed after RB_Enter2D has disabled culling directly, and when a mirrored view follows a
    // plain one.
    glState.faceCulling = -1;
    backEnd.skyRenderedThisView = 0;

    if (backEnd.viewParms.portalDepth > 0) {
        // Turns forward, left and up axes into GL's eye axes: forward (x) becomes -z, left (y)
        // becomes -x and up (z) becomes y.
        static const float flipMatrix[16] = {
            // the axis flip, column-major
            0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1,
        };
        const orientation_t &o = backEnd.viewParms.orientation;
        const render_plane_t &p = backEnd.viewParms.portalPlane;
        GLdouble plane[4];
        // The portal plane is expressed in the viewer's axes: the normal's share along each axis,
        // then the viewer's signed distance from the plane. With normal (1, 0, 0), dist 100 and a
        // viewer at x = 150 the last term is 50. GL keeps points where the sum is not negative, so
        // the side the normal points to survives.
        plane[0] = DotProduct(o.axis[0], p.normal);
        plane[1] = DotProduct(o.axis[1], p.normal);
        plane[2] = DotProduct(o.axis[2], p.normal);
        plane[3] = DotProduct(p.normal, o.origin) - p.dist;
        // GL transforms a clip plane by the modelview matrix current at the time of the call, so
        // the axis flip must be loaded before kglClipPlane.
        kglLoadMatrixf(flipMatrix);
        kglClipPlane(GL_CLIP_PLANE0, plane);
        kglEnable(GL_CLIP_PLANE0);
    } else {
        kglDisable(GL_CLIP_PLANE0);
    }
}

void RB_DrawSurfaceList(draw_surface_t *drawSurfs, int numDrawSurfs) {
    // Entities can shift the clock, so the scene's time is kept here to be the base for each of
    // them and to be restored at the end.
    float originalTime = backEnd.floatTime;
    RB_BeginView();
    backEnd.pc.surfaces += numDrawSurfs;
    backEnd.currentEntity = &frontEnd.worldEntity;

    unsigned oldSort = (unsigned)-1;
    render_shader_t *oldShader = nullptr;
    int oldFogNum = -1, oldDlighted = -1, oldEntityNum = -1;
    int depthRange = 0, oldDepthRange = 0;

    for (int i = 0; i < numDrawSurfs; i++) {
        draw_surface_t *ds = &drawSurfs[i];
        // An equal key means the same shader, entity, fog and light flag as the surface before, so
        // the surface joins the open batch without unpacking. This is the reason the list profits
        // from being sorted.
        if (ds->sort == oldSort) {
            rb_surfaceTable[*ds->surface](ds->surface);
            continue;
        }
        oldSort = ds->sort;
        int entityNum, fogNum, dlighted;
        render_shader_t *shader;
        R_UnpackSortKey(ds->sort, &entityNum, &shader, &fogNum, &dlighted);

        // A new entity alone does not break the batch when its shader is marked entityMergable; a
        // change of shader, fog or light flag does.
        if (shader != oldShader || fogNum != oldFogNum || dlighted != oldDlighted ||
            (entityNum != oldEntityNum && !shader->entityMergable)) {
            // The old batch is drawn before the entity block below changes the matrix, the clock
            // and the depth range it was gathered under.
            if (oldShader) RB_EndSurface();
            RB_BeginSurface(shader, fogNum);
            oldShader = shader;
            oldFogNum = fogNum;
            oldDlighted = dlighted;
        }

        if (entityNum != oldEntityNum) {
            depthRange = 0;
            if (entityNum != ENTITYNUM_WORLD) {
                backEnd.currentEntity = &backEnd.refdef.entities[entityNum];
                // Taken from the saved scene time and not from the current value, so the shifts of
                // successive entities do not add up.
                backEnd.floatTime = originalTime - backEnd.currentEntity->e.timeShift;
                // RB_BeginSurface may already have run above with the previous entity's clock, so
                // the shader time is set again once floatTime is right.
                RB_SetShaderTime();
                R_EntityOrientation(backEnd.currentEntity, &backEnd.viewParms, &backEnd.orientation);
                if (backEnd.currentEntity->needDlights)
                    R_DlightsToLocal(backEnd.refdef.dlights, backEnd.refdef.numDlights, &backEnd.orientation);
                if (backEnd.currentEntity->e.drawFlags & ENTF_NEAR_DEPTH) depthRange = 1;
            } else {
                backEnd.currentEntity = &frontEnd.worldEntity;
                backEnd.floatTime = originalTime;
                backEnd.orientation = backEnd.viewParms.world;
                RB_SetShaderTime();
                // The lights were last transformed for some entity's axes, so they are brought
                // back into world space before world surfaces use them.
                R_DlightsToLocal(backEnd.refdef.dlights, backEnd.refdef.numDlights, &backEnd.orientation);
            }
            kglLoadMatrixf(backEnd.orientation.modelMatrix);
            if (oldDepthRange != depthRange) {
                // These entities are squeezed into the nearest 30 percent of the depth buffer: a
                // depth of 0.9 is stored as 0.27. They therefore stay in front of normal geometry
                // deeper than 0.3 while still sorting among themselves.
                kglDepthRange(0, depthRange ? 0.3 : 1.0);
                oldDepthRange = depthRange;
            }
            oldEntityNum = entityNum;
        }

        rb_surfaceTable[*ds->surface](ds->surface);
    }

    backEnd.floatTime = originalTime;
    if (oldShader) RB_EndSurface();
    // The last entity's matrix may still be loaded; the shadow and flare passes start from the
    // world matrix and the full depth range.
    kglLoadMatrixf(backEnd.viewParms.world.modelMatrix);
    if (depthRange) kglDepthRange(0, 1);

    RB_ShadowFinish();
    RB_RenderFlares();
}

// ---------------------------------------------------------------- swaps and whole lists

void RB_DrawAllImages(void) {
    if (!backEnd.projection2D) RB_Enter2D();
    kglClear(GL_COLOR_BUFFER_BIT);
    // Waiting here keeps earlier drawing out of the measured time, and the second wait after the
    // loop makes sure the images' own drawing is in it.
    kglFinish();
    int start = ri.Milliseconds();

    for (int i = 0; i < tr_images.numImages; i++) {
        render_image_t *image = tr_images.images[i];
        // The window is split into 20 columns and 15 rows. In a 640 by 480 window a cell is 32 by
        // 32, and image 47 goes to column 7, row 2, at (224, 64). Images from number 300 on fall
        // below the window.
        float w = (float)(glConfig.windowWidth / 20);
        float h = (float)(glConfig.windowHeight / 15);
        // Mode 2 shows relative sizes: a side of 512 texels fills its cell and one of 256 fills
        // half of it.
        if (r_showImages->integer == 2) {
            w *= image->uploadWidth / 512.0f;
            h *= image->uploadHeight / 512.0f;
        }
        float x = (float)(i % 20) * (float)(glConfig.windowWidth / 20);
        float y = (float)(i / 20) * (float)(glConfig.windowHeight / 15);
        GL_Bind(image);
        kglBegin(GL_QUADS);
        kglTexCoord2f(0, 0);
        kglVertex2f(x, y);
        kglTexCoord2f(1, 0);
        kglVertex2f(x + w, y);
        kglTexCoord2f(1, 1);
        kglVertex2f(x + w, y + h);
        kglTexCoord2f(0, 1);
        kglVertex2f(x, y + h);
        kglEnd();
    }

    kglFinish();
    R_Printf(PRINT_ALL, "%i msec to draw all images\n", ri.Milliseconds() - start);
}

static void RB_CmdSwapBuffers(void) {
    // Pictures still waiting in the batch belong to this frame and must be drawn before the
    // buffers change.
    if (tess.numIndexes) RB_EndSurface();
    if (r_showImages->integer) RB_DrawAllImages();

    if (r_measureOverdraw->integer) {
        int bytes = glConfig.windowWidth * glConfig.windowHeight;
        if (rb_overdrawBuffer && rb_overdrawBufferSize >= bytes) {
            long sum = 0;
            // GL pads rows to 4 bytes by default. At a width of 1366 each row would take 1368
            // bytes, more than the one byte per pixel the size check allows for.
            kglPixelStorei(GL_PACK_ALIGNMENT, 1);
            kglReadPixels(0, 0, glConfig.windowWidth, glConfig.windowHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
                          rb_overdrawBuffer);
            for (int i = 0; i < bytes; i++) sum += rb_overdrawBuffer[i];
            backEnd.pc.overdraw += (float)sum;
        }
    }

    if (!glState.finishCalled) kglFinish();
    GLimp_LogNote("***************** RB_SwapBuffers *****************\n\n\n");
    GLimp_EndFrame();
    // The next frame's first picture then sets up the 2-D projection again.
    backEnd.projection2D = 0;
}

void RB_RunCommandList(const void *list) {
    int start = ri.Milliseconds();
    // The list's own address tells which of the two data blocks it came from. Without r_smp, or
    // without a second block, the index is 0.
    backEnd.dataBlockIndex = (r_smp->integer && backEndData[1] && list != backEndData[0]->commands.cmds) ? 1 : 0;

    const byte *at = (const byte *)list;
    for (;;) {
        int id;
        // Every command begins with its number. Each case moves on by the size of its own
        // structure, so the writer must have laid the commands out with those same sizes.
        memcpy(&id, at, sizeof(id));
        switch (id) {
        case RC_SET_COLOR: {
            const auto *cmd = (const set_color_command_t *)at;
            // Components are expected from 0 to 1 and are cut, not rounded: 1.0 gives 255 and 0.5
            // gives 127.
            for (int i = 0; i < 4; i++) backEnd.color2D[i] = (byte)(cmd->color[i] * 255);
            at += sizeof(*cmd);
            continue;
        }
        case RC_STRETCH_PIC: {
            const auto *cmd = (const stretch_pic_command_t *)at;
            RB_CmdStretchPic(cmd);
            at += sizeof(*cmd);
            continue;
        }
        case RC_DRAW_SURFS: {
            const auto *cmd = (const draw_surfs_command_t *)at;
            // Pending 2-D pictures are drawn first, while their projection and clock still hold
            // and so that they stay beneath the view.
            if (tess.numIndexes) RB_EndSurface();
            backEnd.refdef = cmd->refdef;
            backEnd.viewParms = cmd->viewParms;
            // A 3-D view runs on its scene's clock (demos, pauses and time shifts of the
            // modules), not on the wall clock of the last 2-D drawing.
            backEnd.sceneTime = backEnd.refdef.time;
            backEnd.floatTime = backEnd.refdef.floatTime;
            RB_DrawSurfaceList(cmd->drawSurfs, cmd->numDrawSurfs);
            at += sizeof(*cmd);
            continue;
        }
        case RC_DRAW_BUFFER: {
            const auto *cmd = (const draw_buffer_command_t *)at;
            kglDrawBuffer((GLenum)cmd->buffer);
            if (r_clear->integer) {
                // The loud colour makes parts of the window that nothing draws over easy to spot.
                kglClearColor(1, 0, 0.5f, 1);
                kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            }
            at += sizeof(*cmd);
            continue;
        }
        case RC_SWAP_BUFFERS:
            RB_CmdSwapBuffers();
            at += sizeof(swap_buffers_command_t);
            continue;
        case RC_SCREENSHOT: {
            const auto *cmd = (const screenshot_command_t *)at;
            RB_CmdScreenshot(cmd);
            at += sizeof(*cmd);
            continue;
        }
        // A number not listed here ends the list: this leaves the switch, and the statement after
        // it leaves the loop.
        default: break;
        }
        break;
    }
    rb_listMsec = ri.Milliseconds() - start;
}

// ---------------------------------------------------------------- raw pictures

// The size limits keep cols x rows x 4 small enough to compute and to upload; whether the
// caller's buffer really holds that many bytes cannot be seen from here (the slot carries no
// length), so callers that take the buffer from a module check it against the module's memory.
static render_image_t *R_ScratchImageFor(const char *caller, int cols, int rows, const byte *data, int client) {
    // The slot number is checked before it indexes the array of scratch images.
    if (client < 0 || client >= NUM_SCRATCH_IMAGES) R_Error(ERROR_DROP, "%s: bad scratch image %i", caller, client);
    if (!data) R_Error(ERROR_DROP, "%s: NULL data", caller);
    // Falls back to the renderer's own limit when GL has reported no maximum texture size.
    int limit = glConfig.maxTextureSize > 0 ? glConfig.maxTextureSize : MAX_IMAGE_SIDE;
    if (cols < 1 || rows < 1 || cols > limit || rows > limit)
        R_Error(ERROR_DROP, "%s: bad size %i by %i", caller, cols, rows);
    return tr_images.scratchImages[client];
}

static void R_UploadScratch(render_image_t *image, int cols, int rows, const byte *data, int dirty) {
    GL_Bind(image);
    // A new size needs the texture's storage defined again, and that uploads the data whatever
    // dirty says. With the size unchanged, dirty data overwrites the existing storage; otherwise
    // the earlier picture is kept. The internal format has no alpha, so the fourth byte of each
    // pixel is ignored.
    if (cols != image->width || rows != image->height) {
        image->width = image->uploadWidth = cols;
        image->height = image->uploadHeight = rows;
        kglTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, cols, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    } else if (dirty) {
        kglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
    }
}

void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client, int dirty) {
    if (!frontEnd.registered) return;
    // This draws with GL at once instead of queueing a command, so the back end must be idle
    // before the calls begin.
    R_WaitForBackEnd();
    kglFinish();
    int start = r_speeds->integer ? ri.Milliseconds() : 0;

    // A power of two shares no bit with the number below it: 256 & 255 is 0, while 320 & 319 is
    // 256. Zero would pass that test, which is why the lower bound is checked as well.
    if ((cols & (cols - 1)) || (rows & (rows - 1)) || cols < 1 || rows < 1)
        R_Error(ERROR_DROP, "Draw_StretchRaw: size not a power of 2: %i by %i", cols, rows);
    render_image_t *image = R_ScratchImageFor("Draw_StretchRaw", cols, rows, data, client);
    R_UploadScratch(image, cols, rows, data, dirty);

    if (r_speeds->integer)
        ri.Printf(PRINT_ALL, "kglTexSubImage2D %i, %i: %i msec\n", cols, rows, ri.Milliseconds() - start);

    RB_Enter2D();
    kglColor3f(tr_images.identityLight, tr_images.identityLight, tr_images.identityLight);
    kglBegin(GL_QUADS);
    // The corners are inset by half a texel so that they sample texel centres and linear filtering
    // does not mix in what lies past the edge. With 256 columns s runs from 0.5/256 to 255.5/256.
    // The texture bound by the upload is still current here.
    kglTexCoord2f(0.5f / cols, 0.5f / rows);
    kglVertex2f((float)x, (float)y);
    kglTexCoord2f((cols - 0.5f) / cols, 0.5f / rows);
    kglVertex2f((float)(x + w), (float)y);
    kglTexCoord2f((cols - 0.5f) / cols, (rows - 0.5f) / rows);
    kglVertex2f((float)(x + w), (float)(y + h));
    kglTexCoord2f(0.5f / cols, (rows - 0.5f) / rows);
    kglVertex2f((float)x, (float)(y + h));
    kglEnd();
}

// Only refreshes the scratch texture, for a later draw to use. It neither waits for the back end
// nor requires power-of-two sides, unlike Draw_StretchRaw.
void RE_UploadCinematicFrame(int w, int h, int cols, int rows, const byte *data, int client, int dirty) {
    render_image_t *image = R_ScratchImageFor("RE_UploadCinematicFrame", cols, rows, data, client);
    R_UploadScratch(image, cols, rows, data, dirty);
}
