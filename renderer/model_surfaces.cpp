// What of an MD3 or MD4 entity a view draws: frame checks, level of detail, culling by the
// frame bounds, lighting, fog, each surface's shader (entity shader, skin or the file's own)
// and shadow surfaces; and the back end's tesselation of skeletal surfaces.
//
// Entities come from the client-side modules: frames, skin numbers and handles are checked
// here against the model before anything is indexed by them.
#include "renderer/scene_local.h"

#include <math.h>
#include <string.h>

namespace {

// Does no range check: frame must already be from 0 to numFrames - 1 of this very level.
md3_frame_t *Md3Frame(md3_header_t *h, int frame) { return (md3_frame_t *)((byte *)h + h->ofsFrames) + frame; }

// Tries the cheap spheres first and the box only if they do not settle it. Returns one of the
// CULL_ values and counts the outcome of each test. A scaled entity skips the spheres, because the
// stored radius is that of the unscaled model.
int CullMeshModel(md3_header_t *h, const render_entity_t *ent, int frame, int prevFrame) {
    md3_frame_t *newFrame = Md3Frame(h, frame), *oldFrame = Md3Frame(h, prevFrame);
    frontend_counters_t &pc = frontEnd.pc;
    if (!ent->e.axisScaled) {
        if (newFrame == oldFrame) {
            switch (R_CullLocalSphere(newFrame->localOrigin, newFrame->radius)) {
            case CULL_OUT: pc.cullMd3Out++; return CULL_OUT;
            case CULL_IN: pc.cullMd3In++; return CULL_IN;
            default: pc.cullMd3Clip++; break;
            }
        } else {
            int a = R_CullLocalSphere(newFrame->localOrigin, newFrame->radius);
            int b = R_CullLocalSphere(oldFrame->localOrigin, oldFrame->radius);
            // Two different frames settle the matter only if both spheres agree on out or in. If
            // they differ, or both cross the edge, the box decides.
            if (a == b) {
                if (a == CULL_OUT) {
                    pc.cullMd3Out++;
                    return CULL_OUT;
                }
                if (a == CULL_IN) {
                    pc.cullMd3In++;
                    return CULL_IN;
                }
                pc.cullMd3Clip++;
            }
        }
    }
    // The box encloses both frames, and a blended vertex lies between its two positions, so it
    // stays inside. Minimums of -8 and -12 give -12.
    vec3_t bounds[2];
    for (int k = 0; k < 3; k++) {
        bounds[0][k] = fminf(newFrame->bounds[0][k], oldFrame->bounds[0][k]);
        bounds[1][k] = fmaxf(newFrame->bounds[1][k], oldFrame->bounds[1][k]);
    }
    int result = R_CullLocalBounds(bounds);
    if (result == CULL_IN)
        pc.cullMd3BoxIn++;
    else if (result == CULL_CLIP)
        pc.cullMd3BoxClip++;
    else
        pc.cullMd3BoxOut++;
    return result;
}

// Returns the first fog volume touched by the box around the frame's sphere, or 0 for none, which
// is why the search starts at 1.
int MeshFogVolume(md3_header_t *h, const render_entity_t *ent, int frame) {
    if (frontEnd.refdef.sceneFlags & SCENEF_NO_WORLD_MODEL) return 0;
    if (!tr_currentWorld) return 0;
    md3_frame_t *f = Md3Frame(h, frame);
    vec3_t centre;
    VectorAdd(ent->e.origin, f->localOrigin, centre);
    for (int i = 1; i < tr_world.numFogs; i++) {
        const render_fog_t &fog = tr_world.fogs[i];
        int k;
        for (k = 0; k < 3; k++) {
            // One separating axis is enough to rule a volume out, and merely touching counts as
            // apart: centre 100 with radius 20 against an upper bound of 80 is outside. Reaching k
            // == 3 means that no axis separates them.
            if (centre[k] - f->radius >= fog.bounds[1][k]) break;
            if (centre[k] + f->radius <= fog.bounds[0][k]) break;
        }
        if (k == 3) return i;
    }
    return 0;
}

render_shader_t *SurfaceShader(const render_entity_t *ent, const md3_surface_t *surf) {
    // The entity's own shader comes before the skin, and the skin before the shaders named in the
    // file.
    if (ent->e.shaderOverride) return R_GetShaderByHandle(ent->e.shaderOverride);
    // Handles outside the table give skin 0, which stands for none.
    render_skin_t *skin = ent->e.skinOverride > 0 ? R_SkinForHandle(ent->e.skinOverride) : nullptr;
    if (skin && skin != R_SkinForHandle(0)) {
        render_shader_t *shader = nullptr;
        for (int j = 0; j < skin->numSurfaces && j < MAX_SKIN_SURFACES; j++)
            if (skin->surfaces[j] && !strcmp(skin->surfaces[j]->name, surf->name)) {
                shader = skin->surfaces[j]->shader;
                break;
            }
        // A skin that does not name the surface gives the default shader; it does not fall back to
        // the file's own.
        if (!shader || shader == tr_defaultShader) {
            ri.Printf(PRINT_DEVELOPER, "WARNING: no shader for surface %s in skin %s\n", surf->name, skin->name);
            return tr_defaultShader;
        }
        if (shader->defaulted)
            ri.Printf(PRINT_DEVELOPER, "WARNING: shader %s in skin %s not found\n", shader->name, skin->name);
        return shader;
    }
    if (surf->numShaders > 0) {
        // skinIndex comes from a module: a negative one must not index before the table.
        int n = ent->e.skinIndex % surf->numShaders;
        // In C++ the remainder takes the sign of the dividend: with 3 shaders, -1 stays -1 and
        // becomes 2 here, while 7 already gave 1.
        if (n < 0) n += surf->numShaders;
        const auto *shaders = (const md3_shader_t *)((const byte *)surf + surf->ofsShaders);
        return R_GetShaderByHandle(shaders[n].shaderIndex);
    }
    return tr_defaultShader;
}

}   // namespace

// Projects a point radius above the view axis at the depth of point and returns its height in clip
// space, from 0 to 1, where 1 reaches the edge of the view. With m[5] = 1, m[11] = -1 and the
// other terms 0, radius 32 at depth 128 gives 32 / 128 = 0.25. A point level with or behind the
// viewer gives 0.
float R_ScreenRadius(float radius, const vec3_t point) {
    const view_parms_t &vp = frontEnd.viewParms;
    vec3_t delta;
    VectorSubtract(point, vp.orientation.origin, delta);
    float d = DotProduct(delta, vp.orientation.axis[0]);
    if (d <= 0) return 0;
    const float *m = vp.projectionMatrix;
    float r = fabsf(radius);
    float y = m[5] * r + m[9] * -d + m[13];
    float w = m[7] * r + m[11] * -d + m[15];
    if (w == 0) return 1;
    float result = y / w;
    return result > 1 ? 1 : result;
}

// Level 0 is the finest. ent->e.frame indexes the frames of level 0 unchecked, so R_AddMD3Surfaces
// has to correct it before this call.
int R_ChooseMeshLod(const render_entity_t *ent, const render_model_t *model) {
    if (model->numLods < 2) return 0;
    md3_frame_t *frame = Md3Frame(model->md3[0], ent->e.frame);
    float radius = BoundsRadius(frame->bounds[0], frame->bounds[1]);
    float projected = R_ScreenRadius(radius, ent->e.origin);
    float f = 0;
    // The smaller the model on screen, the coarser the level. With scale 5 and three levels, a
    // size of 0.05 gives f = 0.75 and 2.25, so level 2; a size of 0.1 gives 1.5, so level 1. A
    // size of 0 leaves f at 0 and picks the finest.
    if (projected != 0) {
        float scale = r_lodscale->value > 20 ? 20 : r_lodscale->value;
        f = 1.0f - projected * scale;
    }
    float levels = f * (float)model->numLods;
    int lod = levels >= (float)model->numLods ? model->numLods - 1 : levels <= 0 ? 0 : (int)levels;
    if (lod < 0) lod = 0;
    if (lod >= model->numLods) lod = model->numLods - 1;
    // The bias is added to a level already in range and can push it out on either side, so the
    // range is enforced once more.
    lod += r_lodbias->integer;
    if (lod >= model->numLods) lod = model->numLods - 1;
    if (lod < 0) lod = 0;
    return lod;
}

void R_AddMD3Surfaces(render_entity_t *ent) {
    render_model_t *model = tr_currentModel;
    // Such an entity is not drawn in the view itself, only through portals, yet its projected
    // shadow may still be queued below.
    int personal = (ent->e.drawFlags & ENTF_PORTAL_ONLY) && frontEnd.viewParms.portalDepth == 0;
    int numFrames = model->md3[0]->numFrames;
    // Wraps in place: frame 23 of 10 becomes 3. A negative frame stays negative after the
    // remainder and is caught by the test that follows.
    if (ent->e.drawFlags & ENTF_FRAME_MODULO) {
        ent->e.frame %= numFrames;
        ent->e.prevFrame %= numFrames;
    }
    if (ent->e.frame < 0 || ent->e.frame >= numFrames || ent->e.prevFrame < 0 || ent->e.prevFrame >= numFrames) {
        ri.Printf(PRINT_DEVELOPER, "R_AddMD3Surfaces: no such frame %d to %d for '%s'\n", ent->e.prevFrame,
                  ent->e.frame, model->name);
        // If either frame is bad both are reset, and in the entity itself, because the level
        // choice below reads the frame from there.
        ent->e.frame = 0;
        ent->e.prevFrame = 0;
    }
    int lod = R_ChooseMeshLod(ent, model);
    md3_header_t *h = model->md3[lod];
    // A coarser level may have fewer frames than the finest: its first frame stands in.
    int frame = ent->e.frame < h->numFrames ? ent->e.frame : 0;
    int prevFrame = ent->e.prevFrame < h->numFrames ? ent->e.prevFrame : 0;

    if (CullMeshModel(h, ent, frame, prevFrame) == CULL_OUT) return;
    // An entity hidden from this view needs lighting only in the shadow modes above 1, the ones
    // that queue shadow surfaces below.
    if (!personal || cg_shadows->integer > 1) R_ComputeEntityLighting(&frontEnd.refdef, ent);
    int fog = MeshFogVolume(h, ent, frame);

    auto *surf = (md3_surface_t *)((byte *)h + h->ofsSurfaces);
    for (int i = 0; i < h->numSurfaces; i++) {
        render_shader_t *shader = SurfaceShader(ent, surf);
        // A shadow is the same surface queued again with a shadow shader, for opaque shaders
        // outside fog only. Mode 2 leaves out entities hidden from this view; mode 3 does not, but
        // asks for the entity's shadow plane flag.
        if (!personal && cg_shadows->integer == 2 && fog == 0 &&
            !(ent->e.drawFlags & (ENTF_NO_SHADOW | ENTF_NEAR_DEPTH)) && shader->sort == SS_OPAQUE && tr_shadowShader)
            R_AddDrawSurface((surface_kind_t *)surf, tr_shadowShader, 0, 0);
        if (cg_shadows->integer == 3 && fog == 0 && (ent->e.drawFlags & ENTF_SHADOW_PLANE) &&
            shader->sort == SS_OPAQUE && tr_projectionShadowShader)
            R_AddDrawSurface((surface_kind_t *)surf, tr_projectionShadowShader, 0, 0);
        if (!personal) R_AddDrawSurface((surface_kind_t *)surf, shader, fog, 0);
        surf = (md3_surface_t *)((byte *)surf + surf->ofsEnd);
    }
}

void R_AddSkeletalSurfaces(render_entity_t *ent) {
    md4_header_t *h = tr_currentModel->md4;
    // Lit as mesh entities are: a lightingDiffuse stage must not read what the entity slot's
    // previous occupant left there.
    R_ComputeEntityLighting(&frontEnd.refdef, ent);
    // Only the first level is used, and its surfaces are queued without culling, fog, shadows or
    // skins.
    auto *lod = (md4_lod_t *)((byte *)h + h->ofsLODs);
    auto *surf = (md4_surface_t *)((byte *)lod + lod->ofsSurfaces);
    for (int i = 0; i < lod->numSurfaces; i++) {
        R_AddDrawSurface((surface_kind_t *)surf, R_GetShaderByHandle(surf->shaderIndex), 0, 0);
        surf = (md4_surface_t *)((byte *)surf + surf->ofsEnd);
    }
}

void RB_TessSkeletal(void *surface) {
    auto *surf = (md4_surface_t *)surface;
    const render_entity_t *ent = backEnd.currentEntity;
    // ofsHeader is negative and leads back to the start of the model; R_CheckMD4 made sure of
    // that.
    auto *h = (md4_header_t *)((byte *)surf + surf->ofsHeader);
    // Frames come from a module and are not checked by the entity pass.
    int frameNum = ent ? ent->e.frame : 0, oldFrameNum = ent ? ent->e.prevFrame : 0;
    if (frameNum < 0 || frameNum >= h->numFrames) frameNum = 0;
    if (oldFrameNum < 0 || oldFrameNum >= h->numFrames) oldFrameNum = 0;
    // prevFraction is the share of the old frame. With equal frames or no entity it is 0, and the
    // blending below is skipped.
    float backLerp = (!ent || ent->e.prevFrame == ent->e.frame) ? 0 : ent->e.prevFraction;
    float frontLerp = 1 - backLerp;

    int frameSize = (int)offsetof(md4_frame_t, bones) + h->numBones * (int)sizeof(md4_bone_t);
    // Frames are found by byte offset, since their size depends on the number of bones.
    auto *frame = (md4_frame_t *)((byte *)h + h->ofsFrames + frameNum * frameSize);
    auto *oldFrame = (md4_frame_t *)((byte *)h + h->ofsFrames + oldFrameNum * frameSize);

    // Room for the whole surface is asked for first and base is read only afterwards, so it stays
    // right even if making room empties the batch.
    RB_CheckOverflow(surf->numVerts, surf->numTriangles * 3);
    const int *triangles = (const int *)((byte *)surf + surf->ofsTriangles);
    int base = tess.numVertexes;
    // Indexes in the file count from the surface's first vertex: with 100 vertices already in the
    // batch, index 5 becomes 105.
    for (int i = 0; i < surf->numTriangles * 3; i++)
        tess.indexes[tess.numIndexes + i] = (unsigned)(base + triangles[i]);
    tess.numIndexes += surf->numTriangles * 3;

    // Scratch space shared by all calls and filled anew for each blended surface; its size matches
    // the bone limit in R_CheckMD4.
    static md4_bone_t bones[128];
    const md4_bone_t *use = frame->bones;
    // Each matrix element is blended by itself, so 0.25 takes a quarter of the old frame and three
    // quarters of the new one.
    if (backLerp != 0) {
        for (int b = 0; b < h->numBones; b++)
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 4; c++)
                    bones[b].matrix[r][c] = frontLerp * frame->bones[b].matrix[r][c] +
                                            backLerp * oldFrame->bones[b].matrix[r][c];
        use = bones;
    }

    auto *v = (md4_vertex_t *)((byte *)surf + surf->ofsVerts);
    for (int i = 0; i < surf->numVerts; i++) {
        vec3_t pos = {0, 0, 0}, normal = {0, 0, 0};
        // Each weight has its own offset in its bone's space, and the results are summed: two
        // weights of 0.5 whose bones place the vertex at x 10 and 14 give 12. The normal leaves
        // out column 3, the translation, as a direction must not be moved.
        for (int w = 0; w < v->numWeights; w++) {
            const md4_weight_t &wt = v->weights[w];
            const md4_bone_t &bone = use[wt.boneIndex];
            for (int r = 0; r < 3; r++) {
                pos[r] += wt.boneWeight * (DotProduct(bone.matrix[r], wt.offset) + bone.matrix[r][3]);
                normal[r] += wt.boneWeight * DotProduct(bone.matrix[r], v->normal);
            }
        }
        VectorCopy(pos, tess.xyz[base + i]);
        VectorCopy(normal, tess.normal[base + i]);
        tess.texCoords[base + i][0][0] = v->texCoords[0];
        tess.texCoords[base + i][0][1] = v->texCoords[1];
        // The next vertex starts right after this one's last weight, so v cannot simply be
        // incremented.
        v = (md4_vertex_t *)&v->weights[v->numWeights];
    }
    // Advanced only now, since the indexes and the vertex writes above all count from the old
    // value in base.
    tess.numVertexes += surf->numVerts;
}
