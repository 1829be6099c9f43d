// SEAM FOR THE SCENE HALF: what the foundation needs of the world, model, skin, font and
// scene code, to be replaced by it. It gives:
// - RE_StartRegistration as the model registry starts a registration cycle, with an empty
//   model registry (every registration answers 0, the failure handle);
// - RE_LoadWorldMap up to the header check (the map is found and has version 46; its name
//   is kept for level shots), loading no lumps;
// - the scene lists (entities, lights, polygons) with their limits, and RE_RenderScene
//   queueing its view with no surfaces, so that the back end clears the view (a
//   hyperspace view turns grey) though nothing of the world is drawn;
// - the sort-key unpacking, the entity orientation, the point transforms of flares and the
//   skeletal-surface slot the back end calls.
#include "renderer/shader_local.h"

#include <math.h>
#include <string.h>

namespace {

// Keeps the scene entry points callable while nothing of a world or model is drawn: registrations
// and queries answer zero, and a scene becomes an empty view. RE_StartRegistration must come
// first, as it clears the map record and sets the `registered` flag that the add and render
// functions test. Entities, lights and polygons then go into the data block picked by
// `frontEnd.dataBlockIndex`, with counters in `frontEnd` giving the next free slot. The map record
// is shared by the load, the base-name query and RE_RenderScene, which refuses a world view while
// no map is loaded.
struct {
    int loaded;
    char name[MAX_KPATH];
    char baseName[MAX_KPATH];
} tr_world;

}  // namespace

// ---------------------------------------------------------------- registration cycle

void R_StartModels(void) {}

void R_ModelListCmd(void) {
    ri.Printf(PRINT_ALL, "%8i : Total models\n", 0);
}

void RE_StartRegistration(gl_config_t *config) {
    R_Init();
    *config = glConfig;
    R_WaitForBackEnd();
    frontEnd.viewCluster = -1;
    // Clearing `loaded` lets the next RE_LoadWorldMap pass its check; with the old record kept, a
    // second map would end in the redundant-load error.
    memset(&tr_world, 0, sizeof(tr_world));
    RE_ResetScene();
    R_FlaresReset();
    // Set after the resets; while it is 0, adding to a scene and rendering one return without
    // doing anything.
    frontEnd.registered = 1;
    RE_DrawStretchPic(0, 0, 0, 0, 0, 0, 1, 1, 0);
}

int RE_RegisterModel(const char *name) { return 0; }

int RE_LerpTag(tag_orientation_t *tag, int model, int fromFrame, int toFrame, float fraction, const char *tagName) {
    // The memset zeroes the axis as well, so the identity must be written after it. A caller that
    // ignores the 0 result still gets an unrotated tag at the origin.
    memset(tag, 0, sizeof(*tag));
    AxisSetIdentity(tag->axis);
    return 0;
}

// Both vectors are written, so the caller gets a box of no size at the origin instead of whatever
// its variables held.
void RE_ModelBounds(int model, vec3_t mins, vec3_t maxs) {
    VectorClear(mins);
    VectorClear(maxs);
}

// ---------------------------------------------------------------- world

void RE_LoadWorldMap(const char *name) {
    if (tr_world.loaded) R_Error(ERROR_DROP, "ERROR: attempted to redundantly load world map\n");
    void *buffer;
    int length = ri.FS_ReadFile(name, &buffer);
    if (length < 0 || !buffer) R_Error(ERROR_DROP, "RE_LoadWorldMap: %s not found", name);
    int version = 0;
    // The version is the second int of the file, bytes 4 to 7. A file shorter than 8 bytes leaves
    // it 0, which the check below turns away.
    if (length >= 8) memcpy(&version, (const byte *)buffer + 4, 4);
    // Freed before the version is judged, so that the drop error leaves no file buffer behind.
    ri.FS_FreeFile(buffer);
    if (version != 46) R_Error(ERROR_DROP, "RE_LoadWorldMap: %s has wrong version number (%i should be %i)", name, version, 46);
    // Set only after both checks, so a failed load does not count as a loaded map.
    tr_world.loaded = 1;
    K_strncpyz(tr_world.name, name, sizeof(tr_world.name));
    // Directory and extension go: maps/arena.bsp gives arena, from which the level shot gets its
    // file name.
    Com_RemoveExtension(Com_FileNamePart(name), tr_world.baseName, sizeof(tr_world.baseName));
}

// Null tells R_WriteLevelShot that there is no map to name the picture after.
const char *R_WorldBaseName(void) { return tr_world.loaded ? tr_world.baseName : nullptr; }

void RE_SetWorldVisibility(const byte *visibility) {}

// The empty token is written only when the buffer has room for its terminator.
int RE_GetEntityToken(char *buffer, int size) {
    if (size > 0) buffer[0] = 0;
    return 0;
}

int RE_InPVS(const vec3_t p1, const vec3_t p2) { return 0; }

int RE_LightForPoint(vec3_t point, vec3_t ambient, vec3_t directed, vec3_t direction) { return 0; }

// The buffers are left unwritten, so a caller must go by the returned count of 0.
int RE_MarkFragments(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints,
                     vec3_t *pointBuffer, int maxFragments, mark_fragment_t *fragmentBuffer) {
    return 0;
}

// ---------------------------------------------------------------- scenes

void RE_ResetScene(void) {
    // The lists are not emptied; the scene's start moves to their end. With 10 entities added so
    // far, the next scene begins at index 10 and the earlier ones stay in place.
    frontEnd.firstSceneEntity = frontEnd.numEntities;
    frontEnd.firstSceneDlight = frontEnd.numDlights;
    frontEnd.firstScenePoly = frontEnd.numPolys;
}

void RE_AddRefEntityToScene(const scene_entity_t *entity) {
    if (!frontEnd.registered) return;
    if (frontEnd.numEntities >= MAX_SCENE_ENTITIES) return;
    // Tested before a slot is taken, so a bad type leaves the entity count as it was.
    if (entity->reType < 0 || entity->reType >= RT_MAX_TYPE)
        R_Error(ERROR_DROP, "RE_AddRefEntityToScene: bad reType %i", entity->reType);
    render_entity_t *ent = &backEndData[frontEnd.dataBlockIndex]->entities[frontEnd.numEntities++];
    ent->e = *entity;
    // The copy above fills only the `e` part; this flag lies outside it and could still hold the
    // value of the slot's previous user.
    ent->lightingCalculated = 0;
}

static void AddSceneLight(const vec3_t origin, float intensity, float r, float g, float b, int additive) {
    if (!frontEnd.registered) return;
    // Intensity becomes the radius, which the light pass divides by, so zero or less takes no
    // slot. Lights beyond MAX_DLIGHTS are dropped silently.
    if (frontEnd.numDlights >= MAX_DLIGHTS || intensity <= 0) return;
    if (glConfig.hardwareType == GLHW_RIVA128 || glConfig.hardwareType == GLHW_PERMEDIA2) return;
    dynamic_light_t *dl = &backEndData[frontEnd.dataBlockIndex]->dlights[frontEnd.numDlights++];
    VectorCopy(origin, dl->origin);
    VectorSet(dl->color, r, g, b);
    dl->radius = intensity;
    dl->additive = additive;
}

void RE_AddDynamicLight(const vec3_t origin, float intensity, float r, float g, float b) {
    AddSceneLight(origin, intensity, r, g, b, 0);
}

void RE_AddAdditiveDynamicLight(const vec3_t origin, float intensity, float r, float g, float b) {
    AddSceneLight(origin, intensity, r, g, b, 1);
}

void RE_AddPolyToScene(int hShader, int numVerts, const poly_vertex_t *verts, int numPolys) {
    if (!frontEnd.registered) return;
    if (!hShader) {
        ri.Printf(PRINT_WARNING, "WARNING: RE_AddPolyToScene: NULL poly shader\n");
        return;
    }
    // Counts come from modules: a negative one must not become a huge copy.
    if (numVerts < 0 || numPolys < 0) return;
    BackEndData *data = backEndData[frontEnd.dataBlockIndex];
    for (int j = 0; j < numPolys; j++) {
        // Tested for each polygon, so a call that runs out midway keeps what it has queued: with
        // room for 10 vertices, two quads go in and the third ends the call.
        if (frontEnd.numPolyVerts + numVerts > max_polyverts || frontEnd.numPolys >= max_polys) {
            ri.Printf(PRINT_DEVELOPER, "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
            return;
        }
        scene_poly_t *poly = &data->polys[frontEnd.numPolys++];
        poly->surfaceKind = SK_SCENEPOLY;
        poly->hShader = hShader;
        poly->numVerts = numVerts;
        // The vertices of all polygons share one array; each polygon points at its own run, and
        // the counter moves past that run at the end of the loop body.
        poly->verts = &data->polyVerts[frontEnd.numPolyVerts];
        memcpy(poly->verts, &verts[numVerts * j], (size_t)numVerts * sizeof(poly_vertex_t));
        // Fog 0 means none: the fog pass draws only for numbers above 0.
        poly->fogIndex = 0;
        frontEnd.numPolyVerts += numVerts;
    }
}

void RE_RenderScene(const scene_view_t *view) {
    if (!frontEnd.registered) return;
    if (r_norefresh->integer) return;
    if (!tr_world.loaded && !(view->sceneFlags & SCENEF_NO_WORLD_MODEL))
        R_Error(ERROR_DROP, "R_RenderScene: NULL worldmodel");
    int start = ri.Milliseconds();

    scene_parms_t &rd = frontEnd.refdef;
    memset(&rd, 0, sizeof(rd));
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
    rd.floatTime = view->time * 0.001f;
    memcpy(rd.areaMask, view->areaBits, sizeof(rd.areaMask));
    memcpy(rd.text, view->text, sizeof(rd.text));

    view_parms_t &vp = frontEnd.viewParms;
    memset(&vp, 0, sizeof(vp));
    vp.viewportX = view->x;
    // The view's y counts down from the top of the window, GL's up from the bottom. In a 480-line
    // window, y 40 and height 200 give 240.
    vp.viewportY = glConfig.windowHeight - (view->y + view->height);
    vp.viewportWidth = view->width;
    vp.viewportHeight = view->height;
    vp.fovX = view->fieldOfViewX;
    vp.fovY = view->fieldOfViewY;
    // Steps of 5 visit elements 0, 5, 10 and 15, the diagonal, which turns both zeroed 4x4
    // matrices into identities.
    for (int i = 0; i < 16; i += 5) vp.projectionMatrix[i] = vp.world.modelMatrix[i] = 1;

    frontEnd.frameSceneNum++;
    frontEnd.sceneCount++;
    // A view less than a pixel wide or high queues nothing, though the scene counters above have
    // moved on.
    if (vp.viewportWidth >= 1 && vp.viewportHeight >= 1) R_QueueDrawSurfs(nullptr, 0);
    frontEnd.frontEndMsec += ri.Milliseconds() - start;
}

// ---------------------------------------------------------------- what the back end calls

void R_UnpackSortKey(unsigned sort, int *entityNum, render_shader_t **shader, int *fogNum, int *dlightMap) {
    *shader = R_SortedShader((int)((sort >> QSORT_SHADERNUM_SHIFT) & 0x3FFF));
    *entityNum = (int)((sort >> QSORT_ENTITYNUM_SHIFT) & 0x3FF);
    *fogNum = (int)((sort >> QSORT_FOGNUM_SHIFT) & 0x1F);
    *dlightMap = (int)(sort & 3);
}

// Each entity gets the view's own world orientation, so its position and axes have no effect here.
void R_EntityOrientation(const render_entity_t *ent, const view_parms_t *view, orientation_t *out) {
    *out = view->world;
}

void R_DlightsToLocal(const dynamic_light_t *dlights, int numDlights, const orientation_t *orientation) {}

void RB_TessSkeletal(void *surface) {}

void R_ModelToClip(const vec3_t point, const float *modelMatrix, const float *projectionMatrix, vec4_t eye,
                   vec4_t clip) {
    // Matrices are stored by columns. The point counts as having w = 1, so the translation in
    // elements 12 to 14 is added whole.
    for (int i = 0; i < 4; i++)
        eye[i] = point[0] * modelMatrix[i] + point[1] * modelMatrix[4 + i] + point[2] * modelMatrix[8 + i] +
                 modelMatrix[12 + i];
    for (int i = 0; i < 4; i++)
        clip[i] = eye[0] * projectionMatrix[i] + eye[1] * projectionMatrix[4 + i] + eye[2] * projectionMatrix[8 + i] +
                  eye[3] * projectionMatrix[12 + i];
}

void R_ClipToWindow(const vec4_t clip, const view_parms_t *view, vec4_t normalized, vec4_t window) {
    normalized[0] = clip[0] / clip[3];
    normalized[1] = clip[1] / clip[3];
    // Depth is mapped to 0..1, while x and y stay in -1..1: z = -w gives 0 and z = w gives 1. The
    // divisor clip[3] must not be zero.
    normalized[2] = (clip[2] + clip[3]) / (2 * clip[3]);
    // Maps -1..1 to 0..width and rounds to the nearest pixel: 0 in a 640-wide view gives 320. The
    // result is relative to the viewport's corner, whose position is not added.
    window[0] = floorf(0.5f * (1.0f + normalized[0]) * (float)view->viewportWidth + 0.5f);
    window[1] = floorf(0.5f * (1.0f + normalized[1]) * (float)view->viewportHeight + 0.5f);
    window[2] = normalized[2];
}
