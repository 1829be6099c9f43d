// Scene assembly: the entities, polygons and dynamic lights the client-side modules add to
// a scene, kept in the current back-end data block, and RE_RenderScene, which turns a
// scene view into the scene parameters and the first view of the view pipeline.
//
// Everything here is handed in by modules: counts are bounded before anything is copied.
#include "renderer/scene_local.h"

#include <string.h>

// Removes nothing: the start marks move up to the current counts, so what was added before is left
// out of the next scene but keeps its slots. With 10 entities stored, the next scene begins at
// entity 10.
void RE_ResetScene(void) {
    frontEnd.firstSceneEntity = frontEnd.numEntities;
    frontEnd.firstSceneDlight = frontEnd.numDlights;
    frontEnd.firstScenePoly = frontEnd.numPolys;
}

void RE_AddRefEntityToScene(const scene_entity_t *entity) {
    if (!frontEnd.registered) return;
    // A full list drops the entity silently, and before its type is checked.
    if (frontEnd.numEntities >= MAX_SCENE_ENTITIES) return;
    if (entity->reType < 0 || entity->reType >= RT_MAX_TYPE)
        R_Error(ERROR_DROP, "RE_AddRefEntityToScene: bad reType %i", entity->reType);
    render_entity_t *ent = &backEndData[frontEnd.dataBlockIndex]->entities[frontEnd.numEntities++];
    ent->e = *entity;
    // Assigning e does not touch this flag, so a value left in the slot has to be cleared by hand.
    ent->lightingCalculated = 0;
}

static void R_AddSceneLight(const vec3_t origin, float intensity, float r, float g, float b, int additive) {
    if (!frontEnd.registered) return;
    // Written as a negated comparison so that a NaN intensity is turned away along with zero and
    // negative ones.
    if (frontEnd.numDlights >= MAX_DLIGHTS || !(intensity > 0)) return;
    if (glConfig.hardwareType == GLHW_RIVA128 || glConfig.hardwareType == GLHW_PERMEDIA2) return;
    dynamic_light_t *dl = &backEndData[frontEnd.dataBlockIndex]->dlights[frontEnd.numDlights++];
    VectorCopy(origin, dl->origin);
    VectorSet(dl->color, r, g, b);
    dl->radius = intensity;
    dl->additive = additive;
}

void RE_AddDynamicLight(const vec3_t origin, float intensity, float r, float g, float b) {
    R_AddSceneLight(origin, intensity, r, g, b, 0);
}

void RE_AddAdditiveDynamicLight(const vec3_t origin, float intensity, float r, float g, float b) {
    R_AddSceneLight(origin, intensity, r, g, b, 1);
}

// verts holds numPolys polygons back to back, each of numVerts vertices. They are stored one at a
// time, so those copied before a limit is reached stay in the scene: with room for 10 vertices,
// three polygons of 4 leave two stored and the third refused.
void RE_AddPolyToScene(int hShader, int numVerts, const poly_vertex_t *verts, int numPolys) {
    if (!frontEnd.registered) return;
    if (!hShader) {
        ri.Printf(PRINT_WARNING, "WARNING: RE_AddPolyToScene: NULL poly shader\n");
        return;
    }
    // A negative count would pass the limit test and become a huge copy.
    if (numVerts < 0 || numPolys < 0 || !verts) return;
    BackEndData *data = backEndData[frontEnd.dataBlockIndex];
    for (int j = 0; j < numPolys; j++) {
        // Compared as room left: a huge count would wrap the sum below the limit.
        if (numVerts > max_polyverts - frontEnd.numPolyVerts || frontEnd.numPolys >= max_polys) {
            ri.Printf(PRINT_DEVELOPER, "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
            return;
        }
        // The slot is only claimed when the counters advance at the end of the loop body.
        scene_poly_t *poly = &data->polys[frontEnd.numPolys];
        poly->surfaceKind = SK_SCENEPOLY;
        poly->hShader = hShader;
        poly->numVerts = numVerts;
        poly->verts = &data->polyVerts[frontEnd.numPolyVerts];
        // The casts make the products size_t rather than int, which large counts could overflow.
        // With 4 vertices per polygon, polygon 2 starts at verts[8].
        memcpy(poly->verts, &verts[(size_t)numVerts * j], (size_t)numVerts * sizeof(poly_vertex_t));
        if (glConfig.hardwareType == GLHW_RAGEPRO && numVerts > 0) memset(poly->verts[0].rgba, 255, 4);

        // Index 0 means that no fog volume was met; the search below therefore starts at 1 and
        // needs numFogs above 1.
        int fogIndex = 0;
        if (tr_currentWorld && tr_world.numFogs > 1 && numVerts > 0) {
            vec3_t bounds[2];
            // Both corners start at vertex 0, so the box is valid before the remaining vertices
            // widen it.
            VectorCopy(poly->verts[0].xyz, bounds[0]);
            VectorCopy(poly->verts[0].xyz, bounds[1]);
            for (int i = 1; i < numVerts; i++) BoundsAddPoint(poly->verts[i].xyz, bounds[0], bounds[1]);
            for (int f = 1; f < tr_world.numFogs; f++) {
                const render_fog_t &fog = tr_world.fogs[f];
                // The boxes overlap when they do so on all three axes, and touching counts: 0 to
                // 10 against 10 to 20 passes. The first match, that is the lowest index, wins.
                if (bounds[1][0] >= fog.bounds[0][0] && bounds[1][1] >= fog.bounds[0][1] &&
                    bounds[1][2] >= fog.bounds[0][2] && bounds[0][0] <= fog.bounds[1][0] &&
                    bounds[0][1] <= fog.bounds[1][1] && bounds[0][2] <= fog.bounds[1][2]) {
                    fogIndex = f;
                    break;
                }
            }
        }
        poly->fogIndex = fogIndex;
        frontEnd.numPolys++;
        frontEnd.numPolyVerts += numVerts;
    }
}

// Reads the polygon list from frontEnd.refdef, so RE_RenderScene must have filled that first. The
// polygons belong to no entity of their own, so the world is made current, in all three fields,
// before any surface is added.
void R_AddScenePolys(void) {
    frontEnd.currentEntityNum = ENTITYNUM_WORLD;
    frontEnd.shiftedEntityNum = ENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT;
    frontEnd.currentEntity = &frontEnd.worldEntity;
    const scene_parms_t &rd = frontEnd.refdef;
    for (int i = 0; i < rd.numPolys; i++) {
        scene_poly_t *poly = &rd.polys[i];
        R_AddDrawSurface(&poly->surfaceKind, R_GetShaderByHandle(poly->hShader), poly->fogIndex, 0);
    }
}

void RE_RenderScene(const scene_view_t *view) {
    if (!frontEnd.registered) return;
    GLimp_LogNote("====== RE_RenderScene =====\n");
    // Leaving here does not move the start marks, so what was added stays pending for the next
    // scene unless RE_ResetScene is called.
    if (r_norefresh->integer) return;
    int start = ri.Milliseconds();
    if (!tr_currentWorld && !(view->sceneFlags & SCENEF_NO_WORLD_MODEL))
        R_Error(ERROR_DROP, "R_RenderScene: NULL worldmodel");

    scene_parms_t &rd = frontEnd.refdef;
    memcpy(rd.text, view->text, sizeof(rd.text));
    rd.x = view->x;
    rd.y = view->y;
    rd.width = view->width;
    rd.height = view->height;
    rd.fovX = view->fieldOfViewX;
    rd.fovY = view->fieldOfViewY;
    VectorCopy(view->eyeOrigin, rd.viewOrigin);
    for (int i = 0; i < 3; i++) VectorCopy(view->eyeAxis[i], rd.viewAxis[i]);
    rd.time = view->time;
    rd.sceneFlags = view->sceneFlags;

    if (!(view->sceneFlags & SCENEF_NO_WORLD_MODEL)) {
        // Compared before the copy, which would otherwise make both sides equal. A view without a
        // world leaves the stored mask alone, so the next world view is compared with the last
        // world view's mask.
        rd.areaMaskModified = memcmp(rd.areaMask, view->areaBits, sizeof(rd.areaMask)) != 0;
        memcpy(rd.areaMask, view->areaBits, sizeof(rd.areaMask));
    } else {
        rd.areaMaskModified = 0;
    }
    // Milliseconds to seconds: 2500 becomes 2.5.
    rd.floatTime = rd.time * 0.001f;

    BackEndData *data = backEndData[frontEnd.dataBlockIndex];
    // Draw surfaces keep the base of the array and start counting at the scene's first index,
    // whereas the lists below get a pointer to their first item and a count from zero.
    rd.numDrawSurfs = frontEnd.firstSceneDrawSurf;
    rd.drawSurfs = data->drawSurfs;
    // With 12 entities stored and a start mark of 10, the scene has 2, beginning at entities[10].
    rd.numEntities = frontEnd.numEntities - frontEnd.firstSceneEntity;
    rd.entities = &data->entities[frontEnd.firstSceneEntity];
    rd.numDlights = frontEnd.numDlights - frontEnd.firstSceneDlight;
    rd.dlights = &data->dlights[frontEnd.firstSceneDlight];
    rd.numPolys = frontEnd.numPolys - frontEnd.firstScenePoly;
    rd.polys = &data->polys[frontEnd.firstScenePoly];
    if (!r_dynamiclight->integer || r_vertexLight->integer == 1 || glConfig.hardwareType == GLHW_PERMEDIA2)
        rd.numDlights = 0;

    frontEnd.frameSceneNum++;
    frontEnd.sceneCount++;

    view_parms_t parms;
    memset(&parms, 0, sizeof(parms));
    parms.viewportX = rd.x;
    // The view measures y from the top of the window, the viewport from the bottom. In a window
    // 480 high, y 20 and height 100 give 480 - 120 = 360.
    parms.viewportY = glConfig.windowHeight - (rd.y + rd.height);
    parms.viewportWidth = rd.width;
    parms.viewportHeight = rd.height;
    parms.fovX = rd.fovX;
    parms.fovY = rd.fovY;
    VectorCopy(rd.viewOrigin, parms.orientation.origin);
    for (int i = 0; i < 3; i++) VectorCopy(rd.viewAxis[i], parms.orientation.axis[i]);
    VectorCopy(rd.viewOrigin, parms.pvsOrigin);
    R_RenderViewParms(&parms, 1);

    // Done after the view has been rendered, so that another scene in the same data block starts
    // behind this one's items instead of drawing them again.
    frontEnd.firstSceneDrawSurf = frontEnd.numDrawSurfs;
    frontEnd.firstSceneEntity = frontEnd.numEntities;
    frontEnd.firstSceneDlight = frontEnd.numDlights;
    frontEnd.firstScenePoly = frontEnd.numPolys;
    // Added up rather than assigned, so several scenes share one total.
    frontEnd.frontEndMsec += ri.Milliseconds() - start;
}
