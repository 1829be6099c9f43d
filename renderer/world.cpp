// World traversal: the leaves visible from the view's cluster through the visibility rows
// and the scene's area mask, the walk of the node tree against the frustum, the surface
// culls, which dynamic lights touch each surface, and brush models through the same tests.
#include "renderer/scene_local.h"

#include "collision/collision.h"

#include <string.h>

namespace {

// One bit per light: 3 lights give 7. A shift by 32 is undefined in C++, so counts from 32 up are
// answered with every bit set.
int DlightMask(int count) { return count >= 32 ? -1 : (int)((1u << count) - 1); }

// Clears the bit of a light farther from the face's plane than its radius, on either side. The
// face's outline is not tested, so a light far to the side but near the plane keeps its bit.
int DlightFaceTest(int bits, srf_face_t *face) {
    const scene_parms_t &rd = frontEnd.refdef;
    for (int i = 0; i < rd.numDlights && i < MAX_DLIGHTS; i++) {
        if (!(bits & (1 << i))) continue;
        const dynamic_light_t &dl = rd.dlights[i];
        float d = DotProduct(dl.origin, face->plane.normal) - face->plane.dist;
        if (d < -dl.radius || d > dl.radius) bits &= ~(1 << i);
    }
    if (!bits) frontEnd.pc.dlightSurfacesCulled++;
    face->dlightBits[frontEnd.dataBlockIndex] = bits;
    return bits;
}

// Treats each light as a box around its origin. One separated axis is enough to drop it: a light
// at x 100 with radius 50 spans 50 to 150 and misses a mesh that ends at x 40.
int DlightGridTest(int bits, srf_grid_t *grid) {
    const scene_parms_t &rd = frontEnd.refdef;
    for (int i = 0; i < rd.numDlights && i < MAX_DLIGHTS; i++) {
        if (!(bits & (1 << i))) continue;
        const dynamic_light_t &dl = rd.dlights[i];
        for (int k = 0; k < 3; k++)
            if (dl.origin[k] - dl.radius > grid->meshBounds[1][k] ||
                dl.origin[k] + dl.radius < grid->meshBounds[0][k]) {
                bits &= ~(1 << i);
                break;
            }
    }
    if (!bits) frontEnd.pc.dlightSurfacesCulled++;
    grid->dlightBits[frontEnd.dataBlockIndex] = bits;
    return bits;
}

int DlightSurfaceTest(surface_ref_t *surf, int bits) {
    int result = 0;
    switch (*surf->data) {
    case SK_PLANAR: result = DlightFaceTest(bits, (srf_face_t *)surf->data); break;
    case SK_PATCH: result = DlightGridTest(bits, (srf_grid_t *)surf->data); break;
    // Soups take the incoming bits untested, so they keep what the node walk or the entity passed
    // down.
    case SK_TRISOUP:
        result = bits;
        ((srf_trisoup_t *)surf->data)->dlightBits[frontEnd.dataBlockIndex] = bits;
        break;
    default: result = 0; break;
    }
    if (result) frontEnd.pc.dlightSurfaces++;
    return result;
}

int CullTriangleSurface(srf_trisoup_t *soup) { return R_CullLocalBounds(soup->bounds) == CULL_OUT; }

// Nonzero means the surface is dropped. Kinds without a test here are kept.
int CullWorldSurface(surface_kind_t *data, render_shader_t *shader) {
    if (r_nocull->integer) return 0;
    switch (*data) {
    case SK_PATCH: return R_CullGridSurface((srf_grid_t *)data);
    case SK_TRISOUP: return CullTriangleSurface((srf_trisoup_t *)data);
    case SK_PLANAR: {
        if (shader->cullType == CT_TWO_SIDED || !r_facePlaneCull->integer) return 0;
        const srf_face_t *face = (const srf_face_t *)data;
        float d = DotProduct(frontEnd.orientation.viewOrigin, face->plane.normal);
        // The 8 units are slack against dropping faces seen almost edge on. With a plane distance
        // of 100, a front-sided face goes once the view origin projects below 92, a back-sided one
        // above 108.
        if (shader->cullType == CT_BACK_SIDED) return d > face->plane.dist + 8;
        return d < face->plane.dist - 8;
    }
    default: return 0;
    }
}

// Classifies a box against a plane: 1 wholly in front, 2 wholly behind, 3 across.
int BoxOnPlane(const vec3_t mins, const vec3_t maxs, const render_plane_t *p) {
    // farCorner is the corner furthest along the normal and nearCorner the least far, so two dot
    // products settle the whole box. Both tests pass when the plane cuts it, giving 3.
    vec3_t nearCorner, farCorner;
    for (int k = 0; k < 3; k++) {
        if (p->normal[k] >= 0) {
            nearCorner[k] = mins[k];
            farCorner[k] = maxs[k];
        } else {
            nearCorner[k] = maxs[k];
            farCorner[k] = mins[k];
        }
    }
    int sides = 0;
    if (DotProduct(farCorner, p->normal) >= p->dist) sides |= 1;
    if (DotProduct(nearCorner, p->normal) < p->dist) sides |= 2;
    return sides;
}

// Recurses into the front child and loops on the back child, so stack depth grows with front steps
// only. planeBits and dlightBits narrow on the way down.
void WalkWorldNode(world_node_t *node, int planeBits, int dlightBits) {
    for (;;) {
        if (node->visframe != frontEnd.visCount) return;
        if (!r_nocull->integer) {
            for (int i = 0; i < 4; i++) {
                if (!(planeBits & (1 << i))) continue;
                int r = BoxOnPlane(node->mins, node->maxs, &frontEnd.viewParms.frustum[i]);
                if (r == 2) return;
                // A box wholly in front of a plane contains its children, so that plane need not
                // be tested again below this node.
                if (r == 1) planeBits &= ~(1 << i);
            }
        }
        if (node->contents != -1) break;

        int frontBits = 0, backBits = 0;
        const scene_parms_t &rd = frontEnd.refdef;
        for (int i = 0; i < rd.numDlights && i < MAX_DLIGHTS; i++) {
            if (!(dlightBits & (1 << i))) continue;
            const dynamic_light_t &dl = rd.dlights[i];
            float d = DotProduct(dl.origin, node->plane->normal) - node->plane->dist;
            // A light whose sphere crosses the plane goes to both sides: at distance 20 with
            // radius 50 both conditions hold, at distance 60 just the front one.
            if (d > -dl.radius) frontBits |= 1 << i;
            if (d < dl.radius) backBits |= 1 << i;
        }
        WalkWorldNode(node->children[0], planeBits, frontBits);
        node = node->children[1];
        dlightBits = backBits;
    }

    frontEnd.pc.leafs++;
    view_parms_t &vp = frontEnd.viewParms;
    for (int k = 0; k < 3; k++) {
        if (node->mins[k] < vp.visBounds[0][k]) vp.visBounds[0][k] = node->mins[k];
        if (node->maxs[k] > vp.visBounds[1][k]) vp.visBounds[1][k] = node->maxs[k];
    }
    for (int i = 0; i < node->numMarkSurfaces; i++) R_AddWorldSurface(node->firstMarkSurface[i], dlightBits);
}

}   // namespace

int R_CullGridSurface(const srf_grid_t *grid) {
    if (r_nocurves->integer) return 1;
    // World grids are already in world space; those of another entity need the test that applies
    // the entity's orientation.
    int sphere = frontEnd.currentEntityNum != ENTITYNUM_WORLD ? R_CullLocalSphere(grid->localOrigin, grid->meshRadius)
                                                              : R_CullSphere(grid->localOrigin, grid->meshRadius);
    frontend_counters_t &pc = frontEnd.pc;
    if (sphere == CULL_OUT) {
        pc.cullPatchOut++;
        return 1;
    }
    if (sphere == CULL_IN) {
        pc.cullPatchIn++;
        return 0;
    }
    // The sphere straddles the frustum, so the tighter box gets a second try.
    pc.cullPatchClip++;
    vec3_t bounds[2];
    VectorCopy(grid->meshBounds[0], bounds[0]);
    VectorCopy(grid->meshBounds[1], bounds[1]);
    int box = R_CullLocalBounds(bounds);
    if (box == CULL_OUT) {
        pc.cullPatchBoxOut++;
        return 1;
    }
    if (box == CULL_IN)
        pc.cullPatchBoxIn++;
    else
        pc.cullPatchBoxClip++;
    return 0;
}

void R_AddWorldSurface(surface_ref_t *surf, int dlightBits) {
    if (surf->viewCount == frontEnd.viewCount) return;
    // A surface can be listed by several leaves. Stamping it before the cull means that a rejected
    // surface is not tested again in this view either.
    surf->viewCount = frontEnd.viewCount;
    if (!surf->data || CullWorldSurface(surf->data, surf->shader)) return;
    int flag = 0;
    if (dlightBits) flag = DlightSurfaceTest(surf, dlightBits) ? 1 : 0;
    R_AddDrawSurface(surf->data, surf->shader, surf->fogIndex, flag);
}

void R_AddBrushModelSurfaces(render_entity_t *ent) {
    brush_model_t *bmodel = tr_currentModel->bmodel;
    if (!bmodel || R_CullLocalBounds(bmodel->bounds) == CULL_OUT) return;
    R_DlightBrushModel(bmodel);
    for (int i = 0; i < bmodel->numSurfaces; i++) R_AddWorldSurface(bmodel->firstSurface + i, ent->needDlights);
}

world_node_t *R_PointInLeaf(const vec3_t p) {
    if (!tr_currentWorld) R_Error(ERROR_DROP, "R_PointInLeaf: bad model");
    world_node_t *node = tr_world.nodes;
    while (node->contents == -1) {
        // A point exactly on the plane goes to the back child.
        float d = DotProduct(p, node->plane->normal) - node->plane->dist;
        node = d > 0 ? node->children[0] : node->children[1];
    }
    return node;
}

const byte *R_ClusterVisRow(int cluster) {
    // Falls back to the all-ones row, so a missing table or an unusable cluster shows everything
    // instead of reading outside the rows.
    if (!tr_world.vis || cluster < 0 || cluster >= tr_world.numClusters) return tr_world.novis;
    return tr_world.vis + (size_t)cluster * tr_world.clusterBytes;
}

void R_MarkVisibleLeaves(void) {
    if (r_lockpvs->integer) return;
    world_node_t *leaf = R_PointInLeaf(frontEnd.viewParms.pvsOrigin);
    int cluster = leaf->cluster;
    // The marks from the last run stay valid while the cluster, the area mask and r_showcluster
    // are unchanged.
    if (frontEnd.viewCluster == cluster && !frontEnd.refdef.areaMaskModified && !r_showcluster->modified) return;
    if (r_showcluster->modified || r_showcluster->integer) {
        r_showcluster->modified = 0;
        if (r_showcluster->integer) ri.Printf(PRINT_ALL, "cluster:%i  area:%i\n", cluster, leaf->area);
    }
    // Raising the count makes all older marks stale at once, with no pass to clear them.
    frontEnd.visCount++;
    frontEnd.viewCluster = cluster;

    if (r_novis->integer || cluster == -1) {
        for (int i = 0; i < tr_world.numNodes; i++)
            if (tr_world.nodes[i].contents != 1) tr_world.nodes[i].visframe = frontEnd.visCount;
        return;
    }
    const byte *row = R_ClusterVisRow(cluster);
    const byte *areaMask = frontEnd.refdef.areaMask;
    for (int i = 0; i < tr_world.numNodes; i++) {
        world_node_t *n = &tr_world.nodes[i];
        int c = n->cluster;
        if (n->contents == -1 || c < 0 || c >= tr_world.numClusters) continue;
        // Cluster 10 is bit 2 of byte 1.
        if (!(row[c >> 3] & (1 << (c & 7)))) continue;
        // A set bit in the area mask hides the area, the reverse of the visibility row.
        if (n->area >= 0 && (areaMask[n->area >> 3] & (1 << (n->area & 7)))) continue;
        // Marks the leaf and its ancestors, since the walk stops at an unmarked node. An ancestor
        // already marked has its own ancestors marked too, so the climb ends there.
        for (world_node_t *p = n; p && p->visframe != frontEnd.visCount; p = p->parent) p->visframe = frontEnd.visCount;
    }
}

void R_AddWorldSurfaces(void) {
    if (!r_drawworld->integer) return;
    if ((frontEnd.refdef.sceneFlags & SCENEF_NO_WORLD_MODEL) || !tr_currentWorld) return;
    // Set before the walk because R_CullGridSurface chooses its sphere test by this number.
    frontEnd.currentEntityNum = ENTITYNUM_WORLD;
    frontEnd.shiftedEntityNum = ENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT;
    frontEnd.currentEntity = &frontEnd.worldEntity;
    R_MarkVisibleLeaves();
    BoundsClear(frontEnd.viewParms.visBounds[0], frontEnd.viewParms.visBounds[1]);
    if (frontEnd.refdef.numDlights > MAX_DLIGHTS) frontEnd.refdef.numDlights = MAX_DLIGHTS;
    // The leaves must be marked and visBounds cleared by now. 15 starts with all four frustum
    // planes active.
    WalkWorldNode(tr_world.nodes, 15, DlightMask(frontEnd.refdef.numDlights));
}

int RE_InPVS(const vec3_t p1, const vec3_t p2) {
    world_node_t *leaf = R_PointInLeaf(p1);
    // Leaves come from the render tree but the row from the collision model, so this works without
    // the renderer's own visibility table.
    const byte *row = CM_ClusterVisibility(leaf->cluster);
    int k = R_PointInLeaf(p2)->cluster;
    // The row is the collision model's: its cluster count bounds it.
    if (k < 0 || k >= CM_ClusterCount() || !row) return 0;
    return (row[k >> 3] & (1 << (k & 7))) != 0;
}
