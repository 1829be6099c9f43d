// Portal and mirror views: a surface of the portal sort class is a window into a second
// view, either its own plane's reflection (a mirror) or what a camera elsewhere sees (a
// portal), placed by a portal-surface scene entity near it. The nested view is rendered
// before the view holding it, so the back end draws it first.
#include "renderer/scene_local.h"

#include <math.h>
#include <string.h>

// World units. R_SurfaceIsMirror applies it to the distance from the surface's plane,
// R_PortalOrientations to a straight distance between two points, compared squared (64 * 64 =
// 4096).
#define PORTAL_ENTITY_RANGE 64

namespace {

// Fills only the normal and dist of the plane. When PlaneFromTriangle reports failure, the plane x
// = 0 stands in, so callers always get a usable normal.
void PlaneFromPoints(const float *a, const float *b, const float *c, render_plane_t *plane) {
    vec4_t p;
    if (!PlaneFromTriangle(p, a, b, c)) {
        VectorSet(plane->normal, 1, 0, 0);
        plane->dist = 0;
        return;
    }
    VectorCopy(p, plane->normal);
    plane->dist = p[3];
}

// Rolls the frame about its own forward axis. Only the side axis is rotated; the third is rebuilt
// by the cross product, which keeps the three perpendicular.
void RotateAroundForward(tag_orientation_t *frame, float degrees) {
    vec3_t rotated;
    VectorRotateAroundAxis(rotated, frame->axis[0], frame->axis[1], degrees);
    VectorCopy(rotated, frame->axis[1]);
    CrossProduct(frame->axis[0], frame->axis[1], frame->axis[2]);
}

// Builds side and up from axis[0], which must already be set; whatever axis[1] and axis[2] held is
// lost. Forward (1,0,0) gives side (0,1,0) and up (0,0,1); the vertical forward (0,0,1) gives side
// (0,1,0) and up (-1,0,0).
void UprightFrame(tag_orientation_t *frame) {
    R_HorizontalSideVector(frame->axis[0], frame->axis[1]);
    CrossProduct(frame->axis[0], frame->axis[1], frame->axis[2]);
    if (frame->axis[2][2] < 0) {
        VectorNegate(frame->axis[1], frame->axis[1]);
        VectorNegate(frame->axis[2], frame->axis[2]);
    }
}

}   // namespace

// Switches on the kind stored as the record's first word. A null surface, another kind or one with
// too few points ends in the fallback plane x = 0, so there is no failure to test for.
void R_SurfacePlane(const surface_kind_t *surface, render_plane_t *plane) {
    if (surface) {
        switch (*surface) {
        case SK_PLANAR: *plane = ((const srf_face_t *)surface)->plane; return;
        case SK_TRISOUP: {
            const auto *soup = (const srf_trisoup_t *)surface;
            if (soup->numIndexes >= 3) {
                PlaneFromPoints(soup->verts[soup->indexes[0]].xyz, soup->verts[soup->indexes[1]].xyz,
                                soup->verts[soup->indexes[2]].xyz, plane);
                return;
            }
            break;
        }
        case SK_SCENEPOLY: {
            const auto *poly = (const scene_poly_t *)surface;
            if (poly->numVerts >= 3) {
                PlaneFromPoints(poly->verts[0].xyz, poly->verts[1].xyz, poly->verts[2].xyz, plane);
                return;
            }
            break;
        }
        // A mesh's triangle is read from the tess batch, not from its record, so the answer
        // depends on what the batch holds at the time of the call.
        case SK_MESH:
            if (tess.numIndexes >= 3) {
                PlaneFromPoints(tess.xyz[tess.indexes[0]], tess.xyz[tess.indexes[1]], tess.xyz[tess.indexes[2]], plane);
                return;
            }
            break;
        default: break;
        }
    }
    VectorSet(plane->normal, 1, 0, 0);
    plane->dist = 0;
}

// Turns d a quarter turn about the vertical axis and drops its height: (3,4,0) becomes
// (-0.8,0.6,0). A vertical d has no horizontal part to turn, hence the fixed answer. The two
// arguments must be different vectors, since out is written before d is last read.
void R_HorizontalSideVector(const vec3_t d, vec3_t out) {
    out[2] = 0;
    if (d[0] == 0 && d[1] == 0) {
        VectorSet(out, 0, 1, 0);
        return;
    }
    out[0] = -d[1];
    out[1] = d[0];
    VectorNormalize(out);
}

int R_SurfaceIsMirror(draw_surface_t *drawSurf) {
    render_plane_t plane;
    R_SurfacePlane(drawSurf->surface, &plane);
    const scene_parms_t &rd = frontEnd.refdef;
    for (int i = 0; i < rd.numEntities; i++) {
        const scene_entity_t &e = rd.entities[i].e;
        if (e.reType != RT_PORTALSURFACE) continue;
        float d = DotProduct(e.origin, plane.normal) - plane.dist;
        // This is the distance to the endless plane, not to the surface's outline, and the first
        // entity in range decides, whereas R_PortalOrientations takes the nearest.
        if (d > PORTAL_ENTITY_RANGE || d < -PORTAL_ENTITY_RANGE) continue;
        // An exact comparison: the slightest difference between the two positions makes the
        // surface a camera portal.
        return e.prevOrigin[0] == e.origin[0] && e.prevOrigin[1] == e.origin[1] && e.prevOrigin[2] == e.origin[2];
    }
    return 0;
}

// Returns 0 when no portal entity is near enough; pvsOrigin, mirror and camera are then left
// unwritten.
int R_PortalOrientations(draw_surface_t *drawSurf, int entityNum, tag_orientation_t *surface, tag_orientation_t *camera,
                         vec3_t pvsOrigin, int *mirror) {
    render_plane_t plane;
    R_SurfacePlane(drawSurf->surface, &plane);
    VectorCopy(plane.normal, surface->axis[0]);
    UprightFrame(surface);

    const scene_parms_t &rd = frontEnd.refdef;
    const float *here = frontEnd.currentEntity ? frontEnd.currentEntity->e.origin : frontEnd.worldEntity.e.origin;
    const scene_entity_t *portal = nullptr;
    float best = 0;
    for (int i = 0; i < rd.numEntities; i++) {
        const scene_entity_t &e = rd.entities[i].e;
        if (e.reType != RT_PORTALSURFACE) continue;
        vec3_t d;
        VectorSubtract(e.origin, here, d);
        float dist = DotProduct(d, d);
        if (dist > PORTAL_ENTITY_RANGE * PORTAL_ENTITY_RANGE) continue;
        if (!portal || dist < best) {
            portal = &e;
            best = dist;
        }
    }
    if (!portal) return 0;
    VectorCopy(portal->prevOrigin, pvsOrigin);

    if (portal->prevOrigin[0] == portal->origin[0] && portal->prevOrigin[1] == portal->origin[1] &&
        portal->prevOrigin[2] == portal->origin[2]) {
        // For a mirror both frames share an origin on the plane and differ only in the sign of the
        // forward axis, which makes the mapping a reflection. With normal (1,0,0) and dist 10, an
        // eye at (15,2,3) has local coordinates (5,2,3) and lands at (5,2,3) in the world.
        VectorScale(plane.normal, plane.dist, surface->origin);
        VectorCopy(surface->origin, camera->origin);
        VectorNegate(surface->axis[0], camera->axis[0]);
        VectorCopy(surface->axis[1], camera->axis[1]);
        VectorCopy(surface->axis[2], camera->axis[2]);
        *mirror = 1;
        return 1;
    }

    // Drops the entity's position onto the plane: with normal (1,0,0) and dist 10, an entity at
    // (13,5,0) has d = 3 and gives the origin (10,5,0).
    float d = DotProduct(portal->origin, plane.normal) - plane.dist;
    VectorMA(portal->origin, -d, plane.normal, surface->origin);
    VectorCopy(portal->prevOrigin, camera->origin);
    for (int i = 0; i < 3; i++) VectorCopy(portal->axis[i], camera->axis[i]);
    // Discards the entity's own side and up axes, so only its forward direction counts; roll comes
    // from the fields read below.
    UprightFrame(camera);
    VectorNegate(camera->axis[0], camera->axis[0]);
    VectorNegate(camera->axis[1], camera->axis[1]);
    // Negating side and up together is a half turn about the forward axis.
    if (*drawSurf->surface == SK_TRISOUP) {
        VectorNegate(camera->axis[1], camera->axis[1]);
        VectorNegate(camera->axis[2], camera->axis[2]);
    }
    if (portal->prevFrame) {
        // With a frame value the camera spins steadily: frame 30 at time 2500 gives 75 degrees.
        // Without one it swings 4 degrees either way around skinIndex, about once every 2.1
        // seconds.
        float degrees = portal->frame ? (float)rd.time / 1000.0f * (float)portal->frame
                                      : (float)portal->skinIndex + 4 * sinf((float)rd.time * 0.003f);
        RotateAroundForward(camera, degrees);
    } else if (portal->skinIndex) {
        RotateAroundForward(camera, (float)portal->skinIndex);
    }
    *mirror = 0;
    return 1;
}

// Takes the point's coordinates along the surface's axes and lays them out along the camera's,
// from the camera's origin.
void R_MirrorPointThroughPortal(const vec3_t in, const tag_orientation_t *surface, const tag_orientation_t *camera,
                                vec3_t out) {
    vec3_t local;
    VectorSubtract(in, surface->origin, local);
    VectorCopy(camera->origin, out);
    for (int i = 0; i < 3; i++) VectorMA(out, DotProduct(local, surface->axis[i]), camera->axis[i], out);
}

void R_MirrorVectorThroughPortal(const vec3_t in, const tag_orientation_t *surface, const tag_orientation_t *camera,
                                 vec3_t out) {
    // Directions ignore both origins. Because out is cleared before in is read, the two must not
    // be the same vector.
    VectorClear(out);
    for (int i = 0; i < 3; i++) VectorMA(out, DotProduct(in, surface->axis[i]), camera->axis[i], out);
}

// Returns 1 when the nested view can be skipped: the surface is outside the view, faces away, or
// is a portal beyond its shader's range. It tessellates the surface into the shared batch to find
// out.
int R_PortalSurfaceOffscreen(draw_surface_t *drawSurf) {
    // The batch and backEnd belong to the back-end thread while it runs, so the test is skipped
    // and the surface counts as visible.
    if (glConfig.smpActive) return 0;
    R_ViewerOrientation();
    int entityNum, fogNum, dlighted;
    render_shader_t *shader;
    R_UnpackSortKey(drawSurf->sort, &entityNum, &shader, &fogNum, &dlighted);
    RB_BeginSurface(shader, fogNum);

    render_entity_t *oldBackEntity = backEnd.currentEntity;
    int isMesh = *drawSurf->surface == SK_MESH && entityNum < frontEnd.refdef.numEntities;
    if (isMesh) {
        frontEnd.currentEntityNum = entityNum;
        frontEnd.currentEntity = &frontEnd.refdef.entities[entityNum];
        backEnd.currentEntity = frontEnd.currentEntity;
    }
    rb_surfaceTable[*drawSurf->surface](drawSurf->surface);
    backEnd.currentEntity = oldBackEntity;

    if (isMesh) {
        const scene_entity_t &e = frontEnd.currentEntity->e;
        // Mesh vertices are moved from model to world space, because the eye and the portal
        // entities are in world space. The first vertex's normal serves for all, which treats the
        // mesh as flat.
        vec3_t normal;
        for (int k = 0; k < 3; k++)
            normal[k] = tess.normal[0][0] * e.axis[0][k] + tess.normal[0][1] * e.axis[1][k] +
                        tess.normal[0][2] * e.axis[2][k];
        for (int i = 0; i < tess.numVertexes; i++) {
            vec3_t p;
            for (int k = 0; k < 3; k++)
                p[k] = e.origin[k] + tess.xyz[i][0] * e.axis[0][k] + tess.xyz[i][1] * e.axis[1][k] +
                       tess.xyz[i][2] * e.axis[2][k];
            VectorCopy(p, tess.xyz[i]);
            VectorCopy(normal, tess.normal[i]);
        }
    } else if (*drawSurf->surface == SK_PLANAR) {
        // Faces carry no normal per vertex: the face's plane is every vertex's.
        const srf_face_t *face = (const srf_face_t *)drawSurf->surface;
        for (int i = 0; i < tess.numVertexes; i++) VectorCopy(face->plane.normal, tess.normal[i]);
    }

    int result = 0;
    // Each vertex gets two bits per axis, one for each side of the clip volume. The AND stays
    // non-zero only if all vertices are outside the same side; codes 1 and 2 give 0, as such a
    // surface may span the view. With no vertices the mask stays all ones, hence the count test
    // below.
    unsigned andBits = 0xFFFFFFFF;
    for (int i = 0; i < tess.numVertexes; i++) {
        vec4_t eye, clip;
        R_ModelToClip(tess.xyz[i], frontEnd.orientation.modelMatrix, frontEnd.viewParms.projectionMatrix, eye, clip);
        unsigned code = 0;
        for (int k = 0; k < 3; k++) {
            if (clip[k] >= clip[3])
                code |= 1u << (k * 2);
            else if (clip[k] <= -clip[3])
                code |= 2u << (k * 2);
        }
        andBits &= code;
    }
    if (tess.numVertexes && andBits) result = 1;

    if (!result) {
        float shortest = 100000000;
        int facing = 0;
        for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
            const float *p = tess.xyz[tess.indexes[i]];
            vec3_t d;
            VectorSubtract(p, frontEnd.viewParms.orientation.origin, d);
            float len = DotProduct(d, d);
            if (len < shortest) shortest = len;
            // d runs from the eye to the triangle's first corner, so a negative product means the
            // triangle faces the viewer.
            if (DotProduct(d, tess.normal[tess.indexes[i]]) < 0) facing++;
        }
        if (!facing)
            result = 1;
        else if (R_SurfaceIsMirror(drawSurf))
            result = 0;
        else
            result = shortest > tess.shader->portalRange * tess.shader->portalRange;
    }
    tess.numIndexes = 0;
    tess.numVertexes = 0;
    return result;
}

// Returns 1 only if a nested view was rendered. The current view is copied first, since rendering
// the nested one replaces frontEnd.viewParms, and is put back afterwards.
int R_RenderPortalView(draw_surface_t *drawSurf, int entityNum, int flag) {
    const view_parms_t old = frontEnd.viewParms;
    // Views at depth 0, 1 and 2 may open another; with flag set, only the outermost may.
    if (old.portalDepth >= 3 || (flag && old.portalDepth != 0)) {
        ri.Printf(PRINT_DEVELOPER, "WARNING: recursive mirror/portal found\n");
        return 0;
    }
    if (r_noportals->integer || r_fastsky->integer == 1) return 0;
    if (R_PortalSurfaceOffscreen(drawSurf)) return 0;

    // Starting from a copy carries over the viewport and field of view; only the fields that
    // differ are replaced below.
    view_parms_t next = old;
    next.portalDepth = old.portalDepth + 1;
    tag_orientation_t surface, camera;
    if (!R_PortalOrientations(drawSurf, entityNum, &surface, &camera, next.pvsOrigin, &next.isMirror)) return 0;

    R_MirrorPointThroughPortal(old.orientation.origin, &surface, &camera, next.orientation.origin);
    // The plane passes through the camera's origin, facing against its forward axis. For a mirror
    // this is the surface's own plane again, as that axis is the negated normal.
    VectorNegate(camera.axis[0], next.portalPlane.normal);
    next.portalPlane.dist = DotProduct(camera.origin, next.portalPlane.normal);
    for (int i = 0; i < 3; i++)
        R_MirrorVectorThroughPortal(old.orientation.axis[i], &surface, &camera, next.orientation.axis[i]);

    R_RenderViewParms(&next, flag ? 0 : -1);
    frontEnd.viewParms = old;
    return 1;
}
