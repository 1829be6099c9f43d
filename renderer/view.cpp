// The view pipeline: for each view (a scene's main view and every portal or mirror view in
// it) the viewer's orientation, the frustum and the projection; the world's, the scene
// polygons' and the entities' draw surfaces, keyed and sorted; the portal views they hold;
// and the one draw-surfaces command of the view.
#include "renderer/scene_local.h"

#include <limits.h>
#include <math.h>
#include <string.h>

// Set by R_AddEntitySurfaces for each model entity before the function for its model type is
// called.
render_model_t *tr_currentModel;

namespace {

// One record shared by all entity shapes. It holds only the kind; the entity number in the sort
// key tells which entity is meant.
surface_kind_t entitySurface = SK_ENTSHAPE;

// Turns viewer axes (x forward, y left, z up) into OpenGL eye axes (x right, y up, looking along
// -z). With points as row vectors, forward (1, 0, 0) becomes (0, 0, -1).
const float flipMatrix[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// Keeps the number, its shifted form and the pointer in step. R_AddDrawSurface puts the shifted
// form into keys as it is, so changing the number alone would file surfaces under the wrong
// entity.
void SetCurrentEntity(int num) {
    frontEnd.currentEntityNum = num;
    frontEnd.shiftedEntityNum = num << QSORT_ENTITYNUM_SHIFT;
    frontEnd.currentEntity = num == ENTITYNUM_WORLD ? &frontEnd.worldEntity : &frontEnd.refdef.entities[num];
}

// Looks up the sort value of the shader behind a key; the key itself holds only the shader's
// 14-bit place in the sorted list.
float ShaderSortOf(unsigned key) { return R_SortedShader((int)((key >> QSORT_SHADERNUM_SHIFT) & 0x3FFF))->sort; }

// The origin that stands for the entity named in a key: the world has no scene entity.
const float *KeyEntityOrigin(unsigned key) {
    int n = (int)((key >> QSORT_ENTITYNUM_SHIFT) & 0x3FF);
    if (n < frontEnd.refdef.numEntities) return frontEnd.refdef.entities[n].e.origin;
    return frontEnd.worldEntity.e.origin;
}

void CheckPortalSort(unsigned key) {
    render_shader_t *shader = R_SortedShader((int)((key >> QSORT_SHADERNUM_SHIFT) & 0x3FFF));
    if (shader->sort == SS_BAD) R_Error(ERROR_DROP, "Shader '%s'with sort == SS_BAD", shader->name);
}

// Sorts the short runs that R_SortDrawSurfs leaves. Both ends are inclusive, and equal keys may
// change their order.
void SelectionSort(draw_surface_t *s, int lo, int hi) {
    for (int i = lo; i < hi; i++) {
        int min = i;
        for (int j = i + 1; j <= hi; j++)
            if (s[j].sort < s[min].sort) min = j;
        if (min != i) {
            draw_surface_t t = s[i];
            s[i] = s[min];
            s[min] = t;
        }
    }
}

}   // namespace

// ---------------------------------------------------------------- transforms

void R_MultiplyMatrix4(const float *a, const float *b, float *out) {
    // Points are row vectors here, so the product applies a first and then b. `out` must be
    // neither input, since it is written while both are still being read.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                             a[i * 4 + 3] * b[3 * 4 + j];
}

// Leaves out the fourth component, so it suits matrices that rotate, scale and move but not
// projections. `out` must not be `p`, which is read again for each component.
void R_MatrixTransformPoint(const vec3_t p, const float *m, vec3_t out) {
    for (int i = 0; i < 3; i++) out[i] = p[0] * m[i] + p[1] * m[4 + i] + p[2] * m[8 + i] + m[12 + i];
}

// Works with frontEnd.orientation, so the orientation of the entity in hand must be set first.
// Scaled axes scale the result too.
void R_ModelPointToWorld(const vec3_t local, vec3_t world) {
    const orientation_t &o = frontEnd.orientation;
    for (int k = 0; k < 3; k++)
        world[k] = o.origin[k] + local[0] * o.axis[0][k] + local[1] * o.axis[1][k] + local[2] * o.axis[2][k];
}

void R_ModelVectorToWorld(const vec3_t local, vec3_t world) {
    const orientation_t &o = frontEnd.orientation;
    for (int k = 0; k < 3; k++) world[k] = local[0] * o.axis[0][k] + local[1] * o.axis[1][k] + local[2] * o.axis[2][k];
}

// Undoes R_ModelVectorToWorld only while the axes are perpendicular and of unit length, since it
// takes dot products and does not divide by any scale.
void R_WorldVectorToModel(const vec3_t world, vec3_t local) {
    const orientation_t &o = frontEnd.orientation;
    for (int k = 0; k < 3; k++) local[k] = DotProduct(world, o.axis[k]);
}

void R_ModelToClip(const vec3_t point, const float *modelMatrix, const float *projectionMatrix, vec4_t eye,
                   vec4_t clip) {
    for (int i = 0; i < 4; i++)
        eye[i] = point[0] * modelMatrix[i] + point[1] * modelMatrix[4 + i] + point[2] * modelMatrix[8 + i] +
                 modelMatrix[12 + i];
    for (int i = 0; i < 4; i++)
        clip[i] = eye[0] * projectionMatrix[i] + eye[1] * projectionMatrix[4 + i] + eye[2] * projectionMatrix[8 + i] +
                  eye[3] * projectionMatrix[12 + i];
}

// Needs a non-zero clip[3]. Depth goes from -1..1 to 0..1, and x and y are rounded to whole pixels
// counted from the viewport's corner: 0.5 in a viewport 640 wide gives 480. The fourth components
// are not written.
void R_ClipToWindow(const vec4_t clip, const view_parms_t *view, vec4_t normalized, vec4_t window) {
    normalized[0] = clip[0] / clip[3];
    normalized[1] = clip[1] / clip[3];
    normalized[2] = (clip[2] + clip[3]) / (2 * clip[3]);
    window[0] = floorf(0.5f * (1.0f + normalized[0]) * (float)view->viewportWidth + 0.5f);
    window[1] = floorf(0.5f * (1.0f + normalized[1]) * (float)view->viewportHeight + 0.5f);
    window[2] = normalized[2];
}

// The sum is made in double because int overflows once the points are about 46341 units apart.
// Such distances, and NaN through the negated test, give INT_MAX.
int R_SquaredDistanceInt(const vec3_t a, const vec3_t b) {
    vec3_t d;
    VectorSubtract(a, b, d);
    double squared = (double)d[0] * d[0] + (double)d[1] * d[1] + (double)d[2] * d[2];
    if (!(squared < (double)INT_MAX)) return INT_MAX;
    return (int)squared;
}

// ---------------------------------------------------------------- orientation, frustum, projection

void R_EntityOrientation(const render_entity_t *ent, const view_parms_t *view, orientation_t *out) {
    // Entity shapes other than models are given in world space, so they take the view's world
    // orientation, which R_ViewerOrientation must have stored by now.
    if (ent->e.reType != RT_MODEL) {
        *out = view->world;
        return;
    }
    VectorCopy(ent->e.origin, out->origin);
    for (int i = 0; i < 3; i++) VectorCopy(ent->e.axis[i], out->axis[i]);
    float m[16];
    // The axes form the first three rows and the origin the fourth, so the product below goes from
    // model space to world space and then to eye space.
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) m[i * 4 + j] = out->axis[i][j];
        m[i * 4 + 3] = 0;
    }
    for (int j = 0; j < 3; j++) m[12 + j] = out->origin[j];
    m[15] = 1;
    R_MultiplyMatrix4(m, view->world.modelMatrix, out->modelMatrix);

    vec3_t delta;
    VectorSubtract(view->orientation.origin, out->origin, delta);
    float axisLength = 1;
    // Only the first axis is measured, which takes all three to be scaled alike. A zero length
    // gives the factor 0 instead of a division by zero.
    if (ent->e.axisScaled) {
        float len = VectorMagnitude(out->axis[0]);
        axisLength = len ? 1.0f / len : 0;
    }
    for (int i = 0; i < 3; i++) out->viewOrigin[i] = DotProduct(delta, out->axis[i]) * axisLength;
}

// Sets the orientation for world geometry, with identity axes at the origin, and stores it in
// vp.world, from which R_EntityOrientation builds the entities' matrices.
void R_ViewerOrientation(void) {
    view_parms_t &vp = frontEnd.viewParms;
    orientation_t &o = frontEnd.orientation;
    memset(&o, 0, sizeof(o));
    AxisSetIdentity(o.axis);
    VectorCopy(vp.orientation.origin, o.viewOrigin);
    const float *origin = vp.orientation.origin;
    float viewer[16];
    for (int r = 0; r < 3; r++) {
        const float *axis = vp.orientation.axis[r];
        viewer[r] = axis[0];
        viewer[4 + r] = axis[1];
        viewer[8 + r] = axis[2];
        // Moves the viewer to the origin. For a viewer at (100, 0, 0) looking along +x, the point
        // (110, 0, 0) comes out 10 forward, and the flip makes that z = -10.
        viewer[12 + r] = -DotProduct(origin, axis);
    }
    viewer[3] = viewer[7] = viewer[11] = 0;
    viewer[15] = 1;
    R_MultiplyMatrix4(viewer, flipMatrix, o.modelMatrix);
    vp.world = o;
}

void R_BuildFrustum(void) {
    view_parms_t &vp = frontEnd.viewParms;
    // Half the field of view, in radians. The four planes pass through the eye with their normals
    // pointing inward: right, left, bottom and top. There is no near or far plane, so the cull
    // tests do not judge by depth.
    float xa = vp.fovX / 180.0f * (float)M_PI * 0.5f, ya = vp.fovY / 180.0f * (float)M_PI * 0.5f;
    float xs = sinf(xa), xc = cosf(xa), ys = sinf(ya), yc = cosf(ya);
    const vec3_t *axis = vp.orientation.axis;
    for (int k = 0; k < 3; k++) {
        vp.frustum[0].normal[k] = axis[0][k] * xs + axis[1][k] * xc;
        vp.frustum[1].normal[k] = axis[0][k] * xs - axis[1][k] * xc;
        vp.frustum[2].normal[k] = axis[0][k] * ys + axis[2][k] * yc;
        vp.frustum[3].normal[k] = axis[0][k] * ys - axis[2][k] * yc;
    }
    for (int i = 0; i < 4; i++) {
        render_plane_t &p = vp.frustum[i];
        p.type = 3;
        p.dist = DotProduct(vp.orientation.origin, p.normal);
        p.signbits = 0;
        // One bit for each negative component: a normal with negative x and z gets 1 + 4 = 5.
        for (int k = 0; k < 3; k++)
            if (p.normal[k] < 0) p.signbits |= (byte)(1 << k);
    }
}

// The far distance is that of the farthest corner of the visible bounds, so those must be complete
// before this runs. Scenes without a world use a fixed 2048.
void R_ComputeFarClip(void) {
    view_parms_t &vp = frontEnd.viewParms;
    if (frontEnd.refdef.sceneFlags & SCENEF_NO_WORLD_MODEL) {
        vp.zFar = 2048;
        return;
    }
    float farthest = 0;
    // The three low bits of i choose the lower or upper bound on each axis, which gives all eight
    // corners. Squared distances are compared, so a single root at the end is enough.
    for (int i = 0; i < 8; i++) {
        vec3_t corner;
        corner[0] = (i & 1) ? vp.visBounds[0][0] : vp.visBounds[1][0];
        corner[1] = (i & 2) ? vp.visBounds[0][1] : vp.visBounds[1][1];
        corner[2] = (i & 4) ? vp.visBounds[0][2] : vp.visBounds[1][2];
        vec3_t d;
        VectorSubtract(corner, vp.orientation.origin, d);
        float dist = DotProduct(d, d);
        if (dist > farthest) farthest = dist;
    }
    vp.zFar = sqrtf(farthest);
    // Nothing of the world walked (r_drawworld 0, or no leaf seen): a projection still needs depth.
    if (!(vp.zFar > r_znear->value * 2) || !(vp.zFar < 1e30f)) vp.zFar = 2048;
}

// Comes after the world's surfaces have been added, because the far distance depends on them. The
// matrix is laid out column by column, as OpenGL expects.
void R_BuildProjection(void) {
    R_ComputeFarClip();
    view_parms_t &vp = frontEnd.viewParms;
    float zNear = r_znear->value, zFar = vp.zFar;
    // Dividing by 360 instead of 180 turns the full angle in degrees into half of it in radians.
    float ymax = zNear * tanf(frontEnd.refdef.fovY * (float)M_PI / 360.0f), ymin = -ymax;
    float xmax = zNear * tanf(frontEnd.refdef.fovX * (float)M_PI / 360.0f), xmin = -xmax;
    float width = xmax - xmin, height = ymax - ymin, depth = zFar - zNear;
    float *m = vp.projectionMatrix;
    memset(m, 0, 16 * sizeof(float));
    m[0] = 2 * zNear / width;
    m[8] = (xmax + xmin) / width;
    m[5] = 2 * zNear / height;
    m[9] = (ymax + ymin) / height;
    // These two terms map the near plane to -1 and the far plane to 1. With 4 and 2048 they are
    // about -1.0039 and -8.0157: at z = -4 that gives -4, which divided by w = 4 is -1.
    m[10] = -(zFar + zNear) / depth;
    m[14] = -2 * zFar * zNear / depth;
    m[11] = -1;
}

// ---------------------------------------------------------------- culling

int R_CullLocalBounds(vec3_t bounds[2]) {
    // CULL_CLIP makes callers treat the box as partly visible, so the setting turns culling off.
    // Otherwise the box must be in the space of frontEnd.orientation.
    if (r_nocull->integer) return CULL_CLIP;
    vec3_t corners[8];
    for (int i = 0; i < 8; i++) {
        vec3_t v = {bounds[i & 1][0], bounds[(i >> 1) & 1][1], bounds[(i >> 2) & 1][2]};
        R_ModelPointToWorld(v, corners[i]);
    }
    int anyBack = 0;
    for (int p = 0; p < 4; p++) {
        const render_plane_t &f = frontEnd.viewParms.frustum[p];
        int front = 0, back = 0;
        for (int i = 0; i < 8; i++) {
            if (DotProduct(corners[i], f.normal) > f.dist)
                front = 1;
            else
                back = 1;
            if (front && back) break;
        }
        // All eight corners behind one plane prove the box out of view. A box beside the frustum
        // that no single plane excludes is still reported as CULL_CLIP, which costs drawing time
        // but loses nothing.
        if (!front) return CULL_OUT;
        anyBack |= back;
    }
    return anyBack ? CULL_CLIP : CULL_IN;
}

int R_CullSphere(const vec3_t point, float radius) {
    if (r_nocull->integer) return CULL_CLIP;
    int clipped = 0;
    for (int i = 0; i < 4; i++) {
        const render_plane_t &f = frontEnd.viewParms.frustum[i];
        // The signed distance from the plane, positive inside. For radius 10, -12 is out, anything
        // from -10 to 10 is clipped, and 12 is wholly inside this plane.
        float d = DotProduct(point, f.normal) - f.dist;
        if (d < -radius) return CULL_OUT;
        if (d <= radius) clipped = 1;
    }
    return clipped ? CULL_CLIP : CULL_IN;
}

// Only the centre is transformed. The radius is used as given, so for scaled axes it must already
// be in world units.
int R_CullLocalSphere(const vec3_t point, float radius) {
    vec3_t world;
    R_ModelPointToWorld(point, world);
    return R_CullSphere(world, radius);
}

// ---------------------------------------------------------------- draw surfaces

void R_AddDrawSurface(surface_kind_t *surface, render_shader_t *shader, int fogNum, int dlightFlag) {
    // Surfaces beyond the limit are dropped without a message. The array is shared by all views
    // that add to the same data block, portal views included.
    if (frontEnd.numDrawSurfs >= MAX_DRAWSURFS) return;
    // Fog numbers were bounded by the loaders; one outside the key's five bits is none.
    if (fogNum < 0 || fogNum > 31) fogNum = 0;
    draw_surface_t *ds = &backEndData[frontEnd.dataBlockIndex]->drawSurfs[frontEnd.numDrawSurfs++];
    // Packs 14 bits of shader, 10 of entity, 5 of fog and 2 of light flag, so that comparing one
    // number orders the surfaces. R_UnpackSortKey and the portal scan take the key apart again and
    // must change with it.
    ds->sort = ((unsigned)(shader->sortedIndex & 0x3FFF) << QSORT_SHADERNUM_SHIFT) |
               (unsigned)frontEnd.shiftedEntityNum | ((unsigned)fogNum << QSORT_FOGNUM_SHIFT) |
               (unsigned)(dlightFlag & 3);
    ds->surface = surface;
}

void R_UnpackSortKey(unsigned sort, int *entityNum, render_shader_t **shader, int *fogNum, int *dlightMap) {
    *shader = R_SortedShader((int)((sort >> QSORT_SHADERNUM_SHIFT) & 0x3FFF));
    *entityNum = (int)((sort >> QSORT_ENTITYNUM_SHIFT) & 0x3FF);
    *fogNum = (int)((sort >> QSORT_FOGNUM_SHIFT) & 0x1F);
    *dlightMap = (int)(sort & 3);
}

// Quicksort with the middle element as pivot and an explicit stack; the larger part is
// pushed and the smaller one sorted next, so 30 entries always suffice.
void R_SortDrawSurfs(draw_surface_t *s, int count) {
    // Both bounds are inclusive, so a count of 0 gives hi = -1 and falls through every loop.
    int stackLo[30], stackHi[30], top = 0;
    int lo = 0, hi = count - 1;
    for (;;) {
        while (hi - lo + 1 > 8) {
            unsigned pivot = s[lo + (hi - lo) / 2].sort;
            int i = lo, j = hi;
            // Both scans stop at keys equal to the pivot, so they cannot run off the ends although
            // they test no bounds. Afterwards the elements between j and i, if there are any,
            // equal the pivot and are in their final place.
            while (i <= j) {
                while (s[i].sort < pivot) i++;
                while (s[j].sort > pivot) j--;
                if (i <= j) {
                    draw_surface_t t = s[i];
                    s[i] = s[j];
                    s[j] = t;
                    i++;
                    j--;
                }
            }
            // [lo, j] and [i, hi]
            if (j - lo < hi - i) {
                // Parts of a single element are already sorted and are not pushed. Splitting 0..99
                // into 0..29 and 30..99 pushes the latter and goes on with hi = 29.
                if (i < hi) {
                    stackLo[top] = i;
                    stackHi[top] = hi;
                    top++;
                }
                hi = j;
            } else {
                if (lo < j) {
                    stackLo[top] = lo;
                    stackHi[top] = j;
                    top++;
                }
                lo = i;
            }
        }
        if (lo < hi) SelectionSort(s, lo, hi);
        if (top == 0) break;
        top--;
        lo = stackLo[top];
        hi = stackHi[top];
    }
}

void R_SortAndSubmitDrawSurfs(draw_surface_t *surfaces, int count, int sortMode) {
    // An empty view still queues its command, with no surfaces.
    if (count < 1) {
        R_QueueDrawSurfs(surfaces, 0);
        return;
    }
    if (count > MAX_DRAWSURFS) count = MAX_DRAWSURFS;
    R_SortDrawSurfs(surfaces, count);

    int rendered = 0;
    // Mode 1 renders at most two portals, the nearest ones. Mode 0 and the others render every
    // portal surface and differ only in the last argument. Portal views come before this view's
    // own command is queued.
    if (sortMode == 1) {
        if (ShaderSortOf(surfaces[0].sort) == SS_PORTAL) {
            const float *here = frontEnd.currentEntity ? frontEnd.currentEntity->e.origin
                                                       : frontEnd.worldEntity.e.origin;
            // The runner-up is kept while the nearest is sought. Squared distances of 50, 20 and
            // 30 make 50 the nearest, then 20 with 50 second, then 30 second. On a tie the earlier
            // surface stays ahead.
            int nearest = -1, second = -1, nearestDist = INT_MAX, secondDist = INT_MAX;
            for (int i = 0; i < count; i++) {
                if (i > 0 && ShaderSortOf(surfaces[i].sort) > SS_PORTAL) break;
                CheckPortalSort(surfaces[i].sort);
                int d = R_SquaredDistanceInt(KeyEntityOrigin(surfaces[i].sort), here);
                if (nearest < 0 || d < nearestDist) {
                    second = nearest;
                    secondDist = nearestDist;
                    nearest = i;
                    nearestDist = d;
                } else if (second < 0 || d < secondDist) {
                    second = i;
                    secondDist = d;
                }
            }
            // The farther portal is rendered first and the nearest last. With a single portal
            // `second` is still -1 and this step is skipped.
            if (second >= 0) {
                draw_surface_t *ds = &surfaces[second];
                rendered |= R_RenderPortalView(ds, (int)((ds->sort >> QSORT_ENTITYNUM_SHIFT) & 0x3FF), 1);
            }
            draw_surface_t *ds = &surfaces[nearest];
            rendered |= R_RenderPortalView(ds, (int)((ds->sort >> QSORT_ENTITYNUM_SHIFT) & 0x3FF), 0);
        }
    } else {
        for (int i = 0; i < count; i++) {
            // The surfaces are sorted by shader, so the first one past the portals ends the
            // search.
            if (ShaderSortOf(surfaces[i].sort) > SS_PORTAL) break;
            CheckPortalSort(surfaces[i].sort);
            draw_surface_t *ds = &surfaces[i];
            rendered |= R_RenderPortalView(ds, (int)((ds->sort >> QSORT_ENTITYNUM_SHIFT) & 0x3FF), sortMode == 0);
        }
    }
    // With r_portalOnly set, a view that rendered a portal does not queue its own surfaces.
    if (rendered && r_portalOnly->integer) return;
    R_QueueDrawSurfs(surfaces, count);
}

// ---------------------------------------------------------------- entities

int R_EntityFogNum(const render_entity_t *ent) {
    // Fog number 0 means none, so the volumes start at 1. The entity's origin and radius are
    // tested as a box, and the first volume that it overlaps on all three axes wins; merely
    // touching does not count. With bounds 0 to 100, an origin of 110 and radius 10 is outside.
    if ((frontEnd.refdef.sceneFlags & SCENEF_NO_WORLD_MODEL) || !tr_currentWorld) return 0;
    for (int i = 1; i < tr_world.numFogs; i++) {
        const render_fog_t &fog = tr_world.fogs[i];
        int k;
        for (k = 0; k < 3; k++) {
            if (ent->e.origin[k] - ent->e.radius >= fog.bounds[1][k]) break;
            if (ent->e.origin[k] + ent->e.radius <= fog.bounds[0][k]) break;
        }
        if (k == 3) return i;
    }
    return 0;
}

void R_AddEntitySurfaces(void) {
    if (!r_drawentities->integer) return;
    const scene_parms_t &rd = frontEnd.refdef;
    for (int i = 0; i < rd.numEntities; i++) {
        SetCurrentEntity(i);
        render_entity_t *ent = frontEnd.currentEntity;
        ent->needDlights = 0;
        int depth = frontEnd.viewParms.portalDepth;
        if ((ent->e.drawFlags & ENTF_NOT_IN_PORTAL) && depth) continue;
        // Set for an entity meant for portal views only while the main view is being built. Entity
        // shapes and the bad-model marker are then left out.
        int personal = (ent->e.drawFlags & ENTF_PORTAL_ONLY) && depth == 0;

        switch (ent->e.reType) {
        case RT_PORTALSURFACE: break;
        case RT_SPRITE:
        case RT_BEAM:
        case RT_RAIL_CORE:
        case RT_RAIL_RINGS:
        case RT_LIGHTNING:
            if (personal) break;
            R_AddDrawSurface(&entitySurface, R_GetShaderByHandle(ent->e.shaderOverride), R_EntityFogNum(ent), 0);
            break;
        case RT_MODEL:
            // The local-space cull functions read frontEnd.orientation, so it must be this
            // entity's before any model function runs.
            R_EntityOrientation(ent, &frontEnd.viewParms, &frontEnd.orientation);
            tr_currentModel = R_ModelForHandle(ent->e.model);
            switch (tr_currentModel->type) {
            case MOD_BAD:
                if (personal) break;
                // A model that failed to load becomes an entity shape. Its type is still RT_MODEL,
                // so RB_TessEntity falls to its default and draws the axis marker.
                R_AddDrawSurface(&entitySurface, tr_defaultShader, 0, 0);
                break;
            case MOD_BRUSH: R_AddBrushModelSurfaces(ent); break;
            case MOD_MESH: R_AddMD3Surfaces(ent); break;
            case MOD_MD4: R_AddSkeletalSurfaces(ent); break;
            default: R_Error(ERROR_DROP, "R_AddEntitySurfaces: Bad modeltype");
            }
            break;
        default: R_Error(ERROR_DROP, "R_AddEntitySurfaces: Bad reType");
        }
    }
}

// ---------------------------------------------------------------- one view

void R_DrawDebugPolygon(int colour, int numPoints, float *points) {
    GL_State(GLSTATE_DEPTHMASK_TRUE | GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE);
    // The three low bits of the colour are red, green and blue: 5 gives red and blue.
    kglColor3f((float)(colour & 1), (float)((colour & 2) >> 1), (float)((colour & 4) >> 2));
    kglBegin(GL_POLYGON);
    for (int i = 0; i < numPoints; i++) kglVertex3fv(points + i * 3);
    kglEnd();
    GL_State(GLSTATE_DEPTHMASK_TRUE | GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE | GLSTATE_POLYMODE_LINE);
    // A depth range of 0 to 0 puts the white outline in front of everything, so hidden polygons
    // still show their edges. The normal range is restored afterwards.
    kglDepthRange(0, 0);
    kglColor3f(1, 1, 1);
    kglBegin(GL_POLYGON);
    for (int i = 0; i < numPoints; i++) kglVertex3fv(points + i * 3);
    kglEnd();
    kglDepthRange(0, 1);
}

void R_RenderViewParms(const view_parms_t *parms, int sortMode) {
    if (parms->viewportWidth <= 0 || parms->viewportHeight <= 0) return;
    frontEnd.viewCount++;
    frontEnd.viewParms = *parms;
    frontEnd.viewParms.frameSceneNum = frontEnd.frameSceneNum;
    frontEnd.viewParms.frameCount = frontEnd.frameCount;
    // Portal views re-enter this function and append to the same array, so each view remembers
    // where its own surfaces start. If the outer view added 300 from 0, a portal view inside it
    // begins at 300.
    int firstDrawSurf = frontEnd.numDrawSurfs;

    R_ViewerOrientation();
    R_BuildFrustum();
    R_AddWorldSurfaces();
    R_AddScenePolys();
    R_BuildProjection();
    R_AddEntitySurfaces();

    draw_surface_t *surfaces = backEndData[frontEnd.dataBlockIndex]->drawSurfs;
    R_SortAndSubmitDrawSurfs(surfaces + firstDrawSurf, frontEnd.numDrawSurfs - firstDrawSurf, sortMode);

    if (r_debugSurface->integer && ri.CM_DrawDebugSurface) {
        // The debug drawing calls OpenGL from this thread, so the back end must have finished
        // first.
        R_WaitForBackEnd();
        GL_Bind(tr_images.whiteImage);
        GL_SetCulling(CT_FRONT_SIDED);
        ri.CM_DrawDebugSurface(R_DrawDebugPolygon);
    }
}
