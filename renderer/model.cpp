// The model table: brush models of the world, MD3 triangle meshes with up to three levels
// of detail and MD4 skeletal models; registration by name, tags, bounds and "modellist".
//
// Model files are outside input (they come in downloaded archives) and their images are
// used in place by the front end and the back end, so a file is checked whole before it
// is kept: every count, offset and chained surface lies inside the size the header states,
// which itself lies inside the file read; triangle indexes name vertices of their surface,
// weights name bones of the model, and offsets keep the records 4-byte aligned. A damaged
// file is a drop error that says what is wrong.
#include "renderer/scene_local.h"

#include <string.h>

namespace {

// Handles index this table directly. Slot 0 holds the MOD_BAD model put there by R_StartModels;
// slots 1 to numModels - 1 are filled in order, and nothing here takes a single model out again.
render_model_t *models[MAX_MODELS];
int numModels;

// Hands back the literal it is given. The text does not point into the file's buffer, so
// RefuseDamaged can still print it after freeing that buffer.
const char *Fault(const char *what) { return what; }

// Copies the four bytes out instead of casting the pointer, so p may have any alignment. The
// caller must already know that those bytes lie inside the data.
int Read(const byte *p) {
    int v;
    memcpy(&v, p, 4);
    return v;
}

// [ofs, ofs + count x size) inside [lo, hi) and 4-byte aligned.
int Inside(long long lo, long long hi, long long ofs, long long count, long long size) {
    // A count of zero still needs an aligned offset inside the range, so even an empty part cannot
    // point elsewhere. With lo 0 and hi 100, one 12-byte record at 88 ends at 100 and passes; at
    // 92 it ends at 104 and fails.
    if (count < 0 || (ofs & 3)) return 0;
    return ofs >= lo && ofs + count * size <= hi;
}

// Names are stored in 64 bytes: always end them inside.
void TerminateName(char *name) { name[MAX_KPATH - 1] = 0; }

// Set only when a surface goes over a limit, so the value is above zero and doubles as a flag:
// RefuseDamaged picks its message by whichever of the two is not zero.
int md3Verts, md3Triangles;   // the surface that broke a limit

}   // namespace

// ---------------------------------------------------------------- file checks

const char *R_CheckMD3(const byte *data, int length) {
    // Cleared on each check, or a limit broken by an earlier file would choose the message for
    // this one.
    md3Verts = md3Triangles = 0;
    if (length < (int)sizeof(md3_header_t)) return Fault("the header is truncated");
    md3_header_t h;
    memcpy(&h, data, sizeof(h));
    // From here on the header's own size is the bound, not the file's length. The loader copies
    // just ofsEnd bytes, so a part that lay after it would be missing from the copy.
    if (h.ofsEnd < (int)sizeof(h) || h.ofsEnd > length) return Fault("its size lies outside the file");
    long long end = h.ofsEnd;
    // Nothing after this point has been checked when it returns here, so the loader must test
    // numFrames again and refuse the file before it follows an offset.
    if (h.numFrames < 1) return nullptr;   // refused with its own warning
    if (!Inside(sizeof(h), end, h.ofsFrames, h.numFrames, sizeof(md3_frame_t))) return Fault("bad frames");
    // Tags are stored for each frame, so their number is frames times tags; it is multiplied in 64
    // bits because two large ints would overflow.
    if (h.numTags < 0 || !Inside(sizeof(h), end, h.ofsTags, (long long)h.numFrames * h.numTags, sizeof(md3_tag_t)))
        return Fault("bad tags");
    if (h.numSurfaces < 0 || h.numSurfaces > 0x10000) return Fault("bad surface count");
    long long at = h.ofsSurfaces;
    for (int s = 0; s < h.numSurfaces; s++) {
        if (!Inside(sizeof(h), end, at, 1, sizeof(md3_surface_t))) return Fault("a surface lies outside the file");
        md3_surface_t surf;
        memcpy(&surf, data + at, sizeof(surf));
        // Both limits are tested before the counts are used: they keep numTriangles * 3 within an
        // int below, and they keep a surface within the batch limits of SHADER_MAX_VERTEXES and
        // SHADER_MAX_INDEXES.
        if (surf.numVerts > SHADER_MAX_VERTEXES) {
            md3Verts = surf.numVerts;
            return Fault("verts");
        }
        if (surf.numTriangles > SHADER_MAX_INDEXES / 3) {
            md3Triangles = surf.numTriangles;
            return Fault("triangles");
        }
        long long send = surf.ofsEnd;
        // A surface at least as long as its own header moves the walk forward each time, so a zero
        // or negative size cannot make the chain stand still or run backwards.
        if (send < (long long)sizeof(surf) || at + send > end) return Fault("a surface's size lies outside the file");
        long long lo = sizeof(surf);
        if (surf.numFrames < 1 || surf.numVerts < 0 || surf.numTriangles < 0 || surf.numShaders < 0)
            return Fault("a surface has bad counts");
        // These offsets count from the start of the surface, so they are held between its header
        // and its own end, not the file's. A triangle is three ints, 12 bytes, and a texture
        // coordinate two floats, 8 bytes. Vertices are stored once for each frame of the surface.
        if (!Inside(lo, send, surf.ofsTriangles, surf.numTriangles, 12) ||
            !Inside(lo, send, surf.ofsShaders, surf.numShaders, sizeof(md3_shader_t)) ||
            !Inside(lo, send, surf.ofsSt, surf.numVerts, 8) ||
            !Inside(lo, send, surf.ofsXyzNormals, (long long)surf.numVerts * surf.numFrames, sizeof(md3_xyz_normal_t)))
            return Fault("a surface's parts lie outside it");
        // Indexes are local to the surface: with 24 vertices, 0 to 23 are valid. The range of the
        // index array was checked above, so Read stays inside it.
        for (int i = 0; i < surf.numTriangles * 3; i++) {
            int v = Read(data + at + surf.ofsTriangles + i * 4);
            if (v < 0 || v >= surf.numVerts) return Fault("a triangle names a vertex the surface does not have");
        }
        at += send;
    }
    return nullptr;
}

// RB_TessSkeletal blends bones into a static array of 128 entries and does not test the count, so
// this cap must not grow beyond that array.
#define MD4_MAX_BONES 128

const char *R_CheckMD4(const byte *data, int length) {
    md3Verts = md3Triangles = 0;
    if (length < (int)sizeof(md4_header_t)) return Fault("the header is truncated");
    md4_header_t h;
    memcpy(&h, data, sizeof(h));
    if (h.ofsEnd < (int)sizeof(h) || h.ofsEnd > length) return Fault("its size lies outside the file");
    long long end = h.ofsEnd;
    if (h.numFrames < 1) return nullptr;
    if (h.numBones < 0 || h.numBones > MD4_MAX_BONES) return Fault("bad bone count");
    // Frames have no fixed size: the bones follow the frame's header directly, numBones of them.
    // RB_TessSkeletal computes the same size to step from frame to frame, and the two must agree.
    long long frameSize = (long long)offsetof(md4_frame_t, bones) + (long long)h.numBones * sizeof(md4_bone_t);
    if (!Inside(sizeof(h), end, h.ofsFrames, h.numFrames, frameSize)) return Fault("bad frames");
    if (h.numLODs < 1 || h.numLODs > 64) return Fault("bad level-of-detail count");
    // Offsets nest here: a level is found from the file's start, its surfaces from the level, and
    // a surface's parts from the surface. lodAt and at are kept as offsets from the file's start,
    // so one pair of bounds serves for both.
    long long lodAt = h.ofsLODs;
    for (int l = 0; l < h.numLODs; l++) {
        if (!Inside(sizeof(h), end, lodAt, 1, sizeof(md4_lod_t)))
            return Fault("a level of detail lies outside the file");
        md4_lod_t lod;
        memcpy(&lod, data + lodAt, sizeof(lod));
        if (lod.numSurfaces < 0 || lod.numSurfaces > 0x10000) return Fault("bad surface count");
        long long at = lodAt + lod.ofsSurfaces;
        for (int s = 0; s < lod.numSurfaces; s++) {
            if (!Inside(sizeof(h), end, at, 1, sizeof(md4_surface_t))) return Fault("a surface lies outside the file");
            md4_surface_t surf;
            memcpy(&surf, data + at, sizeof(surf));
            if (surf.numVerts > SHADER_MAX_VERTEXES) {
                md3Verts = surf.numVerts;
                return Fault("verts");
            }
            if (surf.numTriangles > SHADER_MAX_INDEXES / 3) {
                md3Triangles = surf.numTriangles;
                return Fault("triangles");
            }
            long long send = surf.ofsEnd;
            if (send < (long long)sizeof(surf) || at + send > end)
                return Fault("a surface's size lies outside the file");
            // The back end is given only the surface and finds the header by adding ofsHeader to
            // its address. For a surface 200 bytes into the file that field must therefore be
            // exactly -200.
            if (surf.ofsHeader != -at) return Fault("a surface does not lead back to its header");
            if (surf.numVerts < 0 || surf.numTriangles < 0) return Fault("a surface has bad counts");
            long long lo = sizeof(surf);
            if (!Inside(lo, send, surf.ofsTriangles, surf.numTriangles, 12)) return Fault("bad triangles");
            for (int i = 0; i < surf.numTriangles * 3; i++) {
                int v = Read(data + at + surf.ofsTriangles + i * 4);
                if (v < 0 || v >= surf.numVerts) return Fault("a triangle names a vertex the surface does not have");
            }
            // Vertices vary in size with their number of weights, so they cannot be checked as one
            // array. The fixed part is checked first, because numWeights has to be read from it
            // before the length of the rest is known.
            long long v = surf.ofsVerts;
            for (int i = 0; i < surf.numVerts; i++) {
                if (!Inside(lo, send, v, 1, offsetof(md4_vertex_t, weights)))
                    return Fault("a vertex lies outside its surface");
                int numWeights = Read(data + at + v + offsetof(md4_vertex_t, numWeights));
                if (numWeights < 0 || numWeights > MD4_MAX_BONES ||
                    !Inside(lo, send, v + offsetof(md4_vertex_t, weights), numWeights, sizeof(md4_weight_t)))
                    return Fault("a vertex has bad weights");
                for (int w = 0; w < numWeights; w++) {
                    // The bone index is the first int of a weight. It later picks a matrix without
                    // another test, so it must be below the model's own bone count, not just below
                    // the cap.
                    int bone = Read(data + at + v + offsetof(md4_vertex_t, weights) + w * sizeof(md4_weight_t));
                    if (bone < 0 || bone >= h.numBones) return Fault("a weight names a bone the model does not have");
                }
                v += offsetof(md4_vertex_t, weights) + (long long)numWeights * sizeof(md4_weight_t);
            }
            at += send;
        }
        lodAt += lod.ofsEnd;
        // The last level may hold any ofsEnd, since nothing is read after it. For the others a
        // step shorter than the level's header would overlap it or go backwards.
        if (lod.ofsEnd < (int)sizeof(md4_lod_t) && l + 1 < h.numLODs) return Fault("levels of detail do not advance");
    }
    return nullptr;
}

namespace {

// Raises the drop error of a damaged model file (the limit texts are the MD3 loader's for both).
// The file's buffer is given back first: the error jumps past the caller's free, and a buffer
// kept would hold its temporary memory and the file system's count of loaded files.
void RefuseDamaged(const char *fault, const char *name, const void *file) {
    // Only the file buffer goes back here. name belongs to the caller and fault is a literal, so
    // both can still be printed below.
    ri.FS_FreeFile((void *)file);
    if (md3Verts)
        R_Error(ERROR_DROP, "R_LoadMD3: %s has more than %i verts on a surface (%i)", name, SHADER_MAX_VERTEXES,
                md3Verts);
    if (md3Triangles)
        R_Error(ERROR_DROP, "R_LoadMD3: %s has more than %i triangles on a surface (%i)", name, SHADER_MAX_INDEXES / 3,
                md3Triangles);
    R_Error(ERROR_DROP, "R_LoadModel: %s is damaged: %s", name, fault);
}

// A shader that fell back to the default is stored as index 0, so surfaces whose shader was not
// found all share one handle.
int SurfaceShaderIndex(const char *name) {
    render_shader_t *shader = R_FindOrCreateShader(name, LIGHTMAP_NONE, 1);
    return shader->defaulted ? 0 : shader->index;
}

// Drops an underscore and the single character after it from the end, so "h_head_1" becomes
// "h_head" and the surfaces of all detail levels answer to one name in a skin. The character need
// not be a digit. A name of two characters or fewer is kept, as "_1" would otherwise become empty.
void LowerSurfaceName(char *name) {
    TerminateName(name);
    K_strlwr(name);
    int len = (int)strlen(name);
    if (len > 2 && name[len - 2] == '_') name[len - 2] = 0;
}

}   // namespace

// ---------------------------------------------------------------- loaders

int R_LoadMD3(render_model_t *model, int lod, const void *buffer, int length, const char *name) {
    // Loads one detail level into model->md3[lod]. Returning 0 leaves the buffer to the caller,
    // which frees it; only the path through RefuseDamaged frees it here, because that one does not
    // return.
    const byte *data = (const byte *)buffer;
    // The version is the second int of the file. A file shorter than 8 bytes counts as version 0
    // and is refused without reading past its end.
    int version = length >= 8 ? Read(data + 4) : 0;
    if (version != 15) {
        ri.Printf(PRINT_WARNING, "R_LoadMD3: %s has wrong version (%i should be %i)\n", name, version, 15);
        return 0;
    }
    const char *fault = R_CheckMD3(data, length);
    if (fault) RefuseDamaged(fault, name, buffer);
    md3_header_t h;
    memcpy(&h, data, sizeof(h));
    if (h.numFrames < 1) {
        ri.Printf(PRINT_WARNING, "R_LoadMD3: %s has no frames\n", name);
        return 0;
    }
    model->type = MOD_MESH;
    // Each level adds its size, so the sum covers the whole model. R_AllocModel does not set this
    // field, nor the md3 pointers tested later, so both rely on the hunk giving out cleared
    // memory.
    model->dataSize += h.ofsEnd;
    // The copy is made only after the check, and everything below patches the copy, never the
    // file's buffer. Bytes after ofsEnd are dropped.
    auto *copy = (md3_header_t *)ri.Hunk_Alloc(h.ofsEnd, HUNK_PREF_LOW);
    memcpy(copy, data, h.ofsEnd);
    model->md3[lod] = copy;
    TerminateName(copy->name);

    auto *tags = (md3_tag_t *)((byte *)copy + copy->ofsTags);
    for (int i = 0; i < copy->numFrames * copy->numTags; i++) TerminateName(tags[i].name);
    auto *surf = (md3_surface_t *)((byte *)copy + copy->ofsSurfaces);
    for (int s = 0; s < copy->numSurfaces; s++) {
        // The surface is later queued through a surface_kind_t pointer, so the file's own ident is
        // replaced by the kind that tells the back end how to draw it.
        surf->ident = SK_MESH;
        LowerSurfaceName(surf->name);
        auto *shaders = (md3_shader_t *)((byte *)surf + surf->ofsShaders);
        for (int j = 0; j < surf->numShaders; j++) {
            TerminateName(shaders[j].name);
            // Overwrites whatever index the file carried; SurfaceShader passes this value on as a
            // shader handle.
            shaders[j].shaderIndex = SurfaceShaderIndex(shaders[j].name);
        }
        surf = (md3_surface_t *)((byte *)surf + surf->ofsEnd);
    }
    return 1;
}

int R_LoadMD4(render_model_t *model, const void *buffer, int length, const char *name) {
    // One file carries all its levels, so unlike the MD3 loader this takes no level number. The
    // buffer is handled by the same rule: the caller frees it unless the file is damaged.
    const byte *data = (const byte *)buffer;
    int version = length >= 8 ? Read(data + 4) : 0;
    if (version != 1) {
        ri.Printf(PRINT_WARNING, "R_LoadMD4: %s has wrong version (%i should be %i)\n", name, version, 1);
        return 0;
    }
    const char *fault = R_CheckMD4(data, length);
    if (fault) RefuseDamaged(fault, name, buffer);
    md4_header_t h;
    memcpy(&h, data, sizeof(h));
    if (h.numFrames < 1) {
        ri.Printf(PRINT_WARNING, "R_LoadMD4: %s has no frames\n", name);
        return 0;
    }
    model->type = MOD_MD4;
    model->dataSize += h.ofsEnd;
    auto *copy = (md4_header_t *)ri.Hunk_Alloc(h.ofsEnd, HUNK_PREF_LOW);
    memcpy(copy, data, h.ofsEnd);
    model->md4 = copy;
    TerminateName(copy->name);

    auto *lod = (md4_lod_t *)((byte *)copy + copy->ofsLODs);
    for (int l = 0; l < copy->numLODs; l++) {
        // Follows the same chain as R_CheckMD4, with offsets relative to the level and then to the
        // surface. The check is what allows these steps to go without tests.
        auto *surf = (md4_surface_t *)((byte *)lod + lod->ofsSurfaces);
        for (int s = 0; s < lod->numSurfaces; s++) {
            surf->ident = SK_SKELETAL;
            TerminateName(surf->name);
            K_strlwr(surf->name);
            TerminateName(surf->shader);
            surf->shaderIndex = SurfaceShaderIndex(surf->shader);
            surf = (md4_surface_t *)((byte *)surf + surf->ofsEnd);
        }
        lod = (md4_lod_t *)((byte *)lod + lod->ofsEnd);
    }
    return 1;
}

// ---------------------------------------------------------------- the table

void R_StartModels(void) {
    // Must run before any registration: R_ModelForHandle answers bad handles with slot 0, which
    // exists only once the allocation below has been made. With the count just set to zero, that
    // allocation cannot find the table full.
    numModels = 0;
    memset(models, 0, sizeof(models));
    render_model_t *model = R_AllocModel();
    model->type = MOD_BAD;
    // A new registration cycle has no world yet.
    tr_worldLoaded = 0;
    tr_currentWorld = nullptr;
    memset(&tr_world, 0, sizeof(tr_world));
}

// The slot is taken at once, even if loading then fails, and index equals the handle given to
// callers. Returns null when the table is full.
render_model_t *R_AllocModel(void) {
    if (numModels == MAX_MODELS) return nullptr;
    auto *model = (render_model_t *)ri.Hunk_Alloc(sizeof(render_model_t), HUNK_PREF_LOW);
    model->index = numModels;
    models[numModels++] = model;
    return model;
}

// Handle 0, negative handles and those not yet given out all yield the MOD_BAD model, so callers
// test the type and need no null check.
render_model_t *R_ModelForHandle(int handle) {
    if (handle < 1 || handle >= numModels) return models[0];
    return models[handle];
}

int RE_RegisterModel(const char *name) {
    if (!name || !name[0]) {
        ri.Printf(PRINT_ALL, "RE_RegisterModel: NULL name\n");
        return 0;
    }
    // Too long a name is refused instead of cut, since two long names could otherwise shrink to
    // the same entry.
    if (strlen(name) >= MAX_KPATH) {
        ri.Printf(PRINT_ALL, "Model name exceeds MAX_KPATH\n");
        return 0;
    }
    // A name that failed before keeps its slot and gives 0 here without trying the files again.
    // The comparison is exact, so a different case makes a second entry.
    for (int h = 1; h < numModels; h++)
        if (!strcmp(models[h]->name, name)) return models[h]->type == MOD_BAD ? 0 : h;

    render_model_t *model = R_AllocModel();
    if (!model) {
        ri.Printf(PRINT_WARNING, "RE_RegisterModel: R_AllocModel() failed for '%s'\n", name);
        return 0;
    }
    K_strncpyz(model->name, name, sizeof(model->name));
    R_WaitForBackEnd();
    model->numLods = 0;

    int loaded = 0;
    // Goes from the coarsest level to the finest. With three levels, "a/b.md3" is looked up as
    // "a/b_2.md3", then "a/b_1.md3", then under its own name.
    for (int lod = MD3_MAX_LODS - 1; lod >= 0; lod--) {
        char fileName[MAX_KPATH];
        K_strncpyz(fileName, name, sizeof(fileName));
        if (lod) {
            char *dot = strrchr(fileName, '.');
            if (dot) *dot = 0;
            char suffix[16];
            Com_sprintf(suffix, sizeof(suffix), "_%d.md3", lod);
            K_strcat(fileName, sizeof(fileName), suffix);
        }
        void *buffer = nullptr;
        int length = ri.FS_ReadFile(fileName, &buffer);
        // A missing level is no error; its slot stays null and is filled after the loop.
        if (length < 0 || !buffer) continue;

        int ok;
        if (length >= 4 && !memcmp(buffer, "KDP4", 4)) {
            ok = R_LoadMD4(model, buffer, length, name);
        } else if (length >= 4 && !memcmp(buffer, "KDP3", 4)) {
            ok = R_LoadMD3(model, lod, buffer, length, name);
        } else {
            // An unknown format fails the whole model, even if coarser levels were loaded before
            // it.
            ri.Printf(PRINT_WARNING, "RE_RegisterModel: unknown fileid for %s\n", name);
            ri.FS_FreeFile(buffer);
            model->type = MOD_BAD;
            return 0;
        }
        ri.FS_FreeFile(buffer);
        // A refused level ends the search. At level 0 it also discards the coarser levels already
        // counted; at any other level, those loaded before it must serve for the finer ones too.
        if (!ok) {
            if (lod == 0) loaded = 0;
            break;
        }
        loaded++;
    }
    if (!loaded) {
        model->type = MOD_BAD;
        return 0;
    }
    if (model->type == MOD_MESH) {
        // Levels are used 0 to numLods - 1: an empty one takes the nearest coarser level.
        int top = -1;
        for (int lod = MD3_MAX_LODS - 1; lod >= 0 && top < 0; lod--)
            if (model->md3[lod]) top = lod;
        if (top < 0) {
            model->type = MOD_BAD;
            return 0;
        }
        // If only levels 2 and 0 were found, level 1 points to the data of level 2. Going
        // downwards lets a gap of two levels fill from the same source.
        for (int lod = top - 1; lod >= 0; lod--)
            if (!model->md3[lod]) model->md3[lod] = model->md3[lod + 1];
        model->numLods = top + 1;
    } else if (model->type == MOD_MD4 && !model->md4) {
        model->type = MOD_BAD;
        return 0;
    }
    return model->index;
}

// Frames outside the model are clamped, so frame 12 of 10 reads frame 9. Tags lie frame by frame:
// with 3 tags, those of frame 2 start at entry 6. The result points into the model's data and is
// null if the name is unknown.
md3_tag_t *R_FindModelTag(md3_header_t *model, int frame, const char *name) {
    if (frame >= model->numFrames) frame = model->numFrames - 1;
    if (frame < 0) frame = 0;
    auto *tag = (md3_tag_t *)((byte *)model + model->ofsTags) + (size_t)frame * model->numTags;
    for (int i = 0; i < model->numTags; i++, tag++)
        if (!strcmp(tag->name, name)) return tag;
    return nullptr;
}

int RE_LerpTag(tag_orientation_t *out, int handle, int fromFrame, int toFrame, float fraction, const char *tagName) {
    // Tags are read from level 0 whatever level is drawn. On failure out is still filled, with no
    // rotation and no offset, so a caller that ignores the result gets usable values.
    render_model_t *model = R_ModelForHandle(handle);
    md3_tag_t *start = nullptr, *end = nullptr;
    if (model->type == MOD_MESH && model->md3[0] && tagName) {
        start = R_FindModelTag(model->md3[0], fromFrame, tagName);
        end = R_FindModelTag(model->md3[0], toFrame, tagName);
    }
    if (!start || !end) {
        AxisSetIdentity(out->axis);
        VectorClear(out->origin);
        return 0;
    }
    // A fraction of 0 gives fromFrame and 1 gives toFrame; between origins 0 and 8, a fraction of
    // 0.25 gives 2.
    float back = 1 - fraction;
    for (int k = 0; k < 3; k++) {
        out->origin[k] = start->origin[k] * back + end->origin[k] * fraction;
        for (int r = 0; r < 3; r++) out->axis[r][k] = start->axis[r][k] * back + end->axis[r][k] * fraction;
    }
    // Blending shortens an axis: halfway between two perpendicular unit axes the length is about
    // 0.71. Each axis is scaled back to length 1 by itself; the three are not made perpendicular
    // again.
    for (int r = 0; r < 3; r++) VectorNormalize(out->axis[r]);
    return 1;
}

void RE_ModelBounds(int handle, vec3_t mins, vec3_t maxs) {
    render_model_t *model = R_ModelForHandle(handle);
    if (model->type == MOD_BRUSH && model->bmodel) {
        VectorCopy(model->bmodel->bounds[0], mins);
        VectorCopy(model->bmodel->bounds[1], maxs);
        return;
    }
    // A mesh answers with the bounds of its first frame, not of the whole animation. Skeletal and
    // bad models fall through to an empty box at the origin.
    if (model->type == MOD_MESH && model->md3[0]) {
        auto *frame = (md3_frame_t *)((byte *)model->md3[0] + model->md3[0]->ofsFrames);
        VectorCopy(frame->bounds[0], mins);
        VectorCopy(frame->bounds[1], maxs);
        return;
    }
    VectorClear(mins);
    VectorClear(maxs);
}

void R_ModelListCmd(void) {
    int total = 0;
    for (int i = 1; i < numModels; i++) {
        render_model_t *m = models[i];
        int lods = 1;
        // Levels filled in by RE_RegisterModel share a pointer with the next coarser one and are
        // not counted twice: with only levels 2 and 0 in files, this prints 2.
        if (m->md3[1] && m->md3[1] != m->md3[0]) lods++;
        if (m->md3[2] && m->md3[2] != m->md3[1]) lods++;
        ri.Printf(PRINT_ALL, "%8i : (%i) %s\n", m->dataSize, lods, m->name);
        total += m->dataSize;
    }
    ri.Printf(PRINT_ALL, "%8i : Total models\n", total);
}

void RE_StartRegistration(gl_config_t *config) {
    R_Init();
    *config = glConfig;
    R_WaitForBackEnd();
    frontEnd.viewCluster = -1;
    R_FlaresReset();
    RE_ResetScene();
    frontEnd.registered = 1;
    // A picture of zero width and height covers no pixels, so this call shows nothing by itself.
    RE_DrawStretchPic(0, 0, 0, 0, 0, 0, 1, 1, 0);
}
