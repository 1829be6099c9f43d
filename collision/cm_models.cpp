// Clip handles, the temporary box and capsule model, point, leaf, cluster and area queries
// and area portals.
#include <string.h>
#include "collision/cm_local.h"

// Answers point, box, visibility and area questions against the loaded clip map, and offers one
// temporary box or capsule as if it were a map model. CM_BuildBoxHull must run after each load to
// tie that box to the spare slots behind the map's arrays; CM_MakeTempBoxModel then only changes
// distances and bounds. Point and box queries walk the node tree from node 0 down to leafs. Area
// links come from flood numbers, which are recomputed after every portal change, so asking about
// them is a plain comparison.
clip_model_t box_model;
static clip_plane_t *box_planes;
static clip_brush_t *box_brush;

// ---------------------------------------------------------------- handles

clip_model_t *CM_ClipHandleToModel(clip_handle_t handle) {
    if (handle < 0) Com_RaiseError(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
    // Map models are matched first; the two special handles share one model, so there is only one
    // temporary shape at a time.
    if (handle < cm.numSubModels) return &cm.cmodels[handle];
    if (handle == BOX_MODEL_HANDLE || handle == CAPSULE_MODEL_HANDLE) return &box_model;
    if (handle < MAX_SUBMODELS)
        Com_RaiseError(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cm.numSubModels, handle,
                       MAX_SUBMODELS);
    Com_RaiseError(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
}

clip_handle_t CM_InlineModel(int index) {
    if (index < 0 || index >= cm.numSubModels) Com_RaiseError(ERROR_DROP, "CM_InlineModel: bad number");
    return index;
}

int CM_InlineModelCount(void) { return cm.numSubModels; }

int CM_LeafCluster(int leafnum) {
    if (leafnum < 0 || leafnum >= cm.numLeafs) Com_RaiseError(ERROR_DROP, "CM_LeafCluster: bad number");
    return cm.leafs[leafnum].cluster;
}

int CM_LeafArea(int leafnum) {
    if (leafnum < 0 || leafnum >= cm.numLeafs) Com_RaiseError(ERROR_DROP, "CM_LeafArea: bad number");
    return cm.leafs[leafnum].area;
}

// Sets up all that does not depend on the box size: the links between brush, sides and planes, and
// the normals. Distances are filled in for each temporary model.
void CM_BuildBoxHull(void) {
    box_planes = &cm.planes[cm.numPlanes];
    box_brush = &cm.brushes[cm.numBrushes];
    box_brush->numsides = 6;
    box_brush->sides = cm.brushsides + cm.numBrushSides;
    box_brush->contents = CONTENTS_BODY;
    box_brush->shaderNum = 0;

    box_model.leaf.cluster = 0;
    box_model.leaf.area = 0;
    box_model.leaf.numLeafBrushes = 1;
    box_model.leaf.firstLeafBrush = cm.numLeafBrushes;
    box_model.leaf.numLeafSurfaces = 0;
    box_model.leaf.firstLeafSurface = 0;
    // The slot just after the map's leaf brushes names the box brush, so box_model.leaf is a run
    // of one.
    cm.leafbrushes[cm.numLeafBrushes] = cm.numBrushes;

    for (int i = 0; i < 6; i++) {
        int axis = i >> 1;
        clip_brush_side_t *s = &cm.brushsides[cm.numBrushSides + i];
        // Picks planes 0, 3, 4, 7, 8 and 11, which alternate between a positive and a negative
        // normal. The box sides thus run +x, -x, +y and so on, the reverse of each pair in map
        // brushes, so the brush bounds must not be derived from them the way the loader does.
        s->plane = &cm.planes[cm.numPlanes + i * 2 + (i & 1)];
        s->surfaceFlags = 0;
        s->shaderNum = 0;

        clip_plane_t *p = &box_planes[i * 2];
        memset(p->normal, 0, sizeof(p->normal));
        p->type = (byte)axis;
        p->normal[axis] = 1;
        p->signbits = 0;

        p = &box_planes[i * 2 + 1];
        memset(p->normal, 0, sizeof(p->normal));
        // Types from 3 up keep point tests from using the axial shortcut, which would lose the
        // negative sign.
        p->type = (byte)(3 + axis);
        p->normal[axis] = -1;
        p->signbits = (byte)(1 << axis);
    }
}

// Shapes the box brush from the temporary model's own bounds, so that a query against the
// capsule handle does not test the box left over from an earlier call.
static void CM_BoxBrushFromTempBounds(void) {
    const float *mins = box_model.mins, *maxs = box_model.maxs;
    for (int a = 0; a < 3; a++) {
        // For x from -15 to 20 the four distances are 20, -20, -15 and 15. The sides use the first
        // and the last: x <= 20 and -x <= 15.
        box_planes[a * 4 + 0].dist = maxs[a];
        box_planes[a * 4 + 1].dist = -maxs[a];
        box_planes[a * 4 + 2].dist = mins[a];
        box_planes[a * 4 + 3].dist = -mins[a];
    }
    VectorCopy(mins, box_brush->bounds[0]);
    VectorCopy(maxs, box_brush->bounds[1]);
}

clip_handle_t CM_MakeTempBoxModel(const vec3_t mins, const vec3_t maxs, int capsule) {
    // Without a map the box planes and brush do not exist.
    if (!cm.numNodes || !box_planes || !box_brush) Com_RaiseError(ERROR_DROP, "CM_MakeTempBoxModel: no map loaded");
    VectorCopy(mins, box_model.mins);
    VectorCopy(maxs, box_model.maxs);
    // A capsule stores only its bounds here; CM_ContentsAtPoint shapes the brush from them when it
    // needs it.
    if (capsule) return CAPSULE_MODEL_HANDLE;
    CM_BoxBrushFromTempBounds();
    return BOX_MODEL_HANDLE;
}

void CM_ClipModelBounds(clip_handle_t model, vec3_t mins, vec3_t maxs) {
    clip_model_t *cmod = CM_ClipHandleToModel(model);
    VectorCopy(cmod->mins, mins);
    VectorCopy(cmod->maxs, maxs);
}

// ---------------------------------------------------------------- point and leaf queries

static int CM_PointLeafnum_r(const vec3_t p, int num) {
    // Ends because the loader accepts only children numbered above their parent. A point exactly
    // on a plane has d == 0 and goes to child 0.
    while (num >= 0) {
        const clip_node_t *node = cm.nodes + num;
        const clip_plane_t *plane = node->plane;
        float d = plane->type < 3 ? p[plane->type] - plane->dist : DotProduct(plane->normal, p) - plane->dist;
        num = d < 0 ? node->children[1] : node->children[0];
    }
    c_pointcontents++;
    return -1 - num;
}

int CM_LeafAtPoint(const vec3_t p) {
    // Leaf 0 is the answer without a map, so the result alone does not tell whether one is loaded.
    if (!cm.numNodes) return 0;
    return CM_PointLeafnum_r(p, 0);
}

void CM_StoreLeafs(leaf_list_t *ll, int nodenum) {
    int leafNum = -1 - nodenum;
    // Updated before the test for a full list, so it still follows the walk after the list
    // overflows.
    if (cm.leafs[leafNum].cluster != -1) ll->lastLeaf = leafNum;
    if (ll->count >= ll->maxcount) {
        ll->overflowed = 1;
        return;
    }
    ll->list[ll->count++] = leafNum;
}

void CM_BoxLeafnums_r(leaf_list_t *ll, int nodenum) {
    while (1) {
        if (nodenum < 0) {
            ll->storeLeafs(ll, nodenum);
            return;
        }
        const clip_node_t *node = &cm.nodes[nodenum];
        // 1 means the box lies wholly in front, 2 wholly behind; otherwise it touches both sides.
        int s = BoxPlaneSide(ll->bounds[0], ll->bounds[1], node->plane);
        if (s == 1)
            nodenum = node->children[0];
        else if (s == 2)
            nodenum = node->children[1];
        else {
            // Only the front side recurses while the back side continues the loop. The stack depth
            // therefore stays within the tree depth that the loader limits.
            CM_BoxLeafnums_r(ll, node->children[0]);
            nodenum = node->children[1];
        }
    }
}

int CM_LeavesInBox(const vec3_t mins, const vec3_t maxs, int *list, int listsize, int *lastLeaf) {
    cm.checkcount++;
    leaf_list_t ll;
    VectorCopy(mins, ll.bounds[0]);
    VectorCopy(maxs, ll.bounds[1]);
    ll.count = 0;
    ll.maxcount = listsize;
    ll.list = list;
    ll.storeLeafs = CM_StoreLeafs;
    ll.lastLeaf = 0;
    ll.overflowed = 0;
    if (cm.numNodes) CM_BoxLeafnums_r(&ll, 0);
    if (lastLeaf) *lastLeaf = ll.lastLeaf;
    return ll.count;
}

int CM_ContentsAtPoint(const vec3_t p, clip_handle_t model) {
    if (!cm.numNodes) return 0;
    const clip_leaf_t *leaf;
    // Handle 0 is the world and goes through the tree; other models have a single leaf to test.
    if (model) {
        clip_model_t *clipm = CM_ClipHandleToModel(model);
        if (clipm == &box_model && model == CAPSULE_MODEL_HANDLE) CM_BoxBrushFromTempBounds();
        leaf = &clipm->leaf;
    } else {
        leaf = &cm.leafs[CM_PointLeafnum_r(p, 0)];
    }
    int contents = 0;
    for (int k = 0; k < leaf->numLeafBrushes; k++) {
        const clip_brush_t *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
        int i;
        for (i = 0; i < b->numsides; i++) {
            const clip_plane_t *pl = b->sides[i].plane;
            // Only a point strictly outside a plane is rejected, so one on the surface counts as
            // inside: with an upper bound of 20, x = 20 is still in.
            if (DotProduct(p, pl->normal) > pl->dist) break;
        }
        // The loop ran to its end, so no side excluded the point. Overlapping brushes add up their
        // content bits.
        if (i == b->numsides) contents |= b->contents;
    }
    return contents;
}

int CM_ContentsAtOrientedPoint(const vec3_t p, clip_handle_t model, const vec3_t origin, const vec3_t angles) {
    vec3_t local;
    VectorSubtract(p, origin, local);
    // The temporary box stays aligned with the world axes, so its angles are ignored.
    if (model != BOX_MODEL_HANDLE && (angles[0] || angles[1] || angles[2])) {
        vec3_t forward, right, up, temp;
        AnglesToVectors(angles, forward, right, up);
        VectorCopy(local, temp);
        local[0] = DotProduct(temp, forward);
        // The local y axis points left, so the projection on right is negated.
        local[1] = -DotProduct(temp, right);
        local[2] = DotProduct(temp, up);
    }
    return CM_ContentsAtPoint(local, model);
}

// ---------------------------------------------------------------- visibility and areas

const byte *CM_ClusterVisibility(int cluster) {
    // Without visibility data the one shared row is returned for every cluster. A cluster out of
    // range also gets the start of the table, and the result is null while no map is loaded.
    if (cluster < 0 || cluster >= cm.numClusters || !cm.vised) return cm.visibility;
    return cm.visibility + cluster * cm.clusterBytes;
}

int CM_ClusterCount(void) { return cm.numClusters; }
int CM_AreaCount(void) { return cm.numAreas; }

static void CM_FloodArea_r(int areaNum, int floodnum) {
    clip_area_t *area = &cm.areas[areaNum];
    if (area->floodvalid == cm.floodvalid) {
        // Reached again through a loop of portals within the same flood, so there is nothing more
        // to do. A different number would mean that the portal matrix is not symmetric.
        if (area->floodnum == floodnum) return;
        Com_RaiseError(ERROR_DROP, "FloodArea_r: reflooded");
    }
    area->floodnum = floodnum;
    area->floodvalid = cm.floodvalid;
    const int *con = cm.areaPortals + areaNum * cm.numAreas;
    for (int i = 0; i < cm.numAreas; i++)
        if (con[i] > 0) CM_FloodArea_r(i, floodnum);
}

void CM_AreaFloodAll(void) {
    int floodnum = 0;
    // Makes every area's stored number out of date at once. With areas 0 and 1 linked and 2 alone,
    // the numbers become 1, 1 and 2.
    cm.floodvalid++;
    for (int i = 0; i < cm.numAreas; i++) {
        if (cm.areas[i].floodvalid == cm.floodvalid) continue;
        floodnum++;
        CM_FloodArea_r(i, floodnum);
    }
}

void CM_AdjustAreaPortalState(int area1, int area2, int open) {
    // Area -1 means no area, so such a portal links nothing and is ignored.
    if (area1 < 0 || area2 < 0) return;
    if (area1 >= cm.numAreas || area2 >= cm.numAreas)
        Com_RaiseError(ERROR_DROP, "CM_ChangeAreaPortalState: bad area number");
    if (open) {
        // A count, not a flag: with two open portals between the same areas, closing one keeps
        // them linked. Both directions change together, which the flood relies on.
        cm.areaPortals[area1 * cm.numAreas + area2]++;
        cm.areaPortals[area2 * cm.numAreas + area1]++;
    } else {
        cm.areaPortals[area1 * cm.numAreas + area2]--;
        cm.areaPortals[area2 * cm.numAreas + area1]--;
        if (cm.areaPortals[area2 * cm.numAreas + area1] < 0)
            Com_RaiseError(ERROR_DROP, "CM_AdjustAreaPortalState: negative reference count");
    }
    CM_AreaFloodAll();
}

int CM_AreasLinked(int area1, int area2) {
    // The variable is null until the first load has registered it.
    if (cm_noAreas && cm_noAreas->integer) return 1;
    if (area1 < 0 || area2 < 0) return 0;
    if (area1 >= cm.numAreas || area2 >= cm.numAreas) Com_RaiseError(ERROR_DROP, "area >= cm.numAreas");
    return cm.areas[area1].floodnum == cm.areas[area2].floodnum;
}

int CM_ConnectedAreaBits(byte *mask, int area) {
    int bytes = (cm.numAreas + 7) >> 3;
    if ((cm_noAreas && cm_noAreas->integer) || area == -1) {
        memset(mask, 0xff, bytes);
        return bytes;
    }
    if (area < 0 || area >= cm.numAreas) Com_RaiseError(ERROR_DROP, "CM_ConnectedAreaBits: bad area number %i", area);
    int floodnum = cm.areas[area].floodnum;
    // Bits are added without clearing the mask, so the caller must zero it first, or may call
    // again to merge several areas. Area 10 sets bit 2 of byte 1.
    for (int i = 0; i < cm.numAreas; i++)
        if (cm.areas[i].floodnum == floodnum) mask[i >> 3] |= 1 << (i & 7);
    return bytes;
}
