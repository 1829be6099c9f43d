// Shadows of model entities: stencil shadow volumes extruded from a batch away from the
// entity's light and darkened after the view, and the flattening of a batch onto the
// entity's shadow plane for projected shadows. Back end only.
#include "renderer/shader_local.h"

#include <string.h>

// A batch's vertexes are copied away from the light, its triangles' directed edges are noted with
// whether they face the light, and walls are drawn into the stencil buffer where lit surface ends.
// RB_ShadowDarken then multiplies down the pixels whose stencil count is not zero, so it has to
// follow all the volumes of the view. Flattening is a separate path that moves tess.xyz in place
// before the batch is drawn.
#define MAX_EDGE_DEFS 32

namespace {

// A directed edge; its start vertex is the row of edgeDefs that holds it. facing is 1 when its
// triangle faces the light.
struct edge_def_t {
    int i2;
    int facing;
};

edge_def_t edgeDefs[SHADER_MAX_VERTEXES][MAX_EDGE_DEFS];
int numEdgeDefs[SHADER_MAX_VERTEXES];
int facing[SHADER_MAX_INDEXES / 3];

// Edges beyond the 32nd leaving one vertex are dropped.
void AddEdgeDef(int i1, int i2, int isFacing) {
    int c = numEdgeDefs[i1];
    if (c == MAX_EDGE_DEFS) return;
    edgeDefs[i1][c].i2 = i2;
    edgeDefs[i1][c].facing = isFacing;
    numEdgeDefs[i1]++;
}

// An edge gets a wall when its triangle is lit and no lit triangle holds the reverse edge. Lit
// triangles 0,1,2 and 2,1,3 record 1-2 and 2-1, so no wall stands between them; if the second is
// unlit, the first draws one. Edges match by index, so vertexes that merely share a position do
// not join.
void ShadowVolumeEdges(void) {
    int n = tess.numVertexes;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < numEdgeDefs[i]; j++) {
            if (!edgeDefs[i][j].facing) continue;
            int i2 = edgeDefs[i][j].i2;
            int hit[2] = {0, 0};
            for (int k = 0; k < numEdgeDefs[i2]; k++)
                if (edgeDefs[i2][k].i2 == i) hit[edgeDefs[i2][k].facing]++;
            if (hit[1]) continue;
            kglBegin(GL_TRIANGLE_STRIP);
            kglVertex3fv(tess.xyz[i]);
            kglVertex3fv(tess.xyz[i + n]);
            kglVertex3fv(tess.xyz[i2]);
            kglVertex3fv(tess.xyz[i2 + n]);
            kglEnd();
        }
    }
}

}   // namespace

void RB_ShadowVolumeFromBatch(void) {
    int n = tess.numVertexes;
    // The extruded copies fill slots n to 2n - 1, so a batch of half the maximum or more casts no
    // shadow.
    if (n >= SHADER_MAX_VERTEXES / 2) return;
    if (glConfig.pixelStencilBits < 4) return;
    const render_entity_t *ent = backEnd.currentEntity ? backEnd.currentEntity : &frontEnd.worldEntity;
    const float *lightDir = ent->lightDir;

    // lightDir points towards the light, hence the negative distance. tess.numVertexes is left
    // alone, so the copies are not part of the batch.
    for (int i = 0; i < n; i++) VectorMA(tess.xyz[i], -512, lightDir, tess.xyz[i + n]);

    memset(numEdgeDefs, 0, sizeof(int) * (size_t)n);
    int numTris = tess.numIndexes / 3;
    for (int t = 0; t < numTris; t++) {
        int i1 = (int)tess.indexes[t * 3], i2 = (int)tess.indexes[t * 3 + 1], i3 = (int)tess.indexes[t * 3 + 2];
        if (i1 >= n || i2 >= n || i3 >= n) continue;
        vec3_t d1, d2, normal;
        VectorSubtract(tess.xyz[i2], tess.xyz[i1], d1);
        VectorSubtract(tess.xyz[i3], tess.xyz[i1], d2);
        CrossProduct(d1, d2, normal);
        facing[t] = DotProduct(normal, lightDir) > 0;
        AddEdgeDef(i1, i2, facing[t]);
        AddEdgeDef(i2, i3, facing[t]);
        AddEdgeDef(i3, i1, facing[t]);
    }

    GL_Bind(tr_images.whiteImage);
    kglEnable(GL_CULL_FACE);
    GL_State(GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ZERO);
    kglColor3f(0.2f, 0.2f, 0.2f);
    kglColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    kglEnable(GL_STENCIL_TEST);
    kglStencilFunc(GL_ALWAYS, 1, 255);

    // A mirror view reverses the winding, so the culled sides swap.
    GLenum first = backEnd.viewParms.isMirror ? GL_FRONT : GL_BACK;
    GLenum second = backEnd.viewParms.isMirror ? GL_BACK : GL_FRONT;
    kglCullFace(first);
    // Incrementing comes first because GL_DECR stops at 0. A pixel crossed by one wall of each
    // kind goes 0, 1, 0; in the other order it would stay at 0, then end at 1 and be darkened.
    kglStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    ShadowVolumeEdges();
    kglCullFace(second);
    kglStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
    ShadowVolumeEdges();

    kglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // culling was changed behind the state cache
    glState.faceCulling = -1;
}

void RB_ShadowDarken(void) {
    if (cg_shadows->integer != 2) return;
    if (glConfig.pixelStencilBits < 4) return;
    kglEnable(GL_STENCIL_TEST);
    kglStencilFunc(GL_NOTEQUAL, 0, 255);
    kglDisable(GL_CLIP_PLANE0);
    kglDisable(GL_CULL_FACE);
    glState.faceCulling = -1;
    GL_Bind(tr_images.whiteImage);
    // With no model transform the quad lies 10 units before the eye and reaches 100 units each
    // way, enough to cover the view.
    kglLoadIdentity();
    kglColor3f(0.6f, 0.6f, 0.6f);
    // Multiplies what is on screen: a value of 200 becomes 120. Overlapping volumes darken a pixel
    // only once, as the test asks only for a nonzero count.
    GL_State(GLSTATE_DEPTHMASK_TRUE | GLSTATE_SRCBLEND_DST_COLOR | GLSTATE_DSTBLEND_ZERO);
    kglBegin(GL_QUADS);
    kglVertex3f(-100, 100, -10);
    kglVertex3f(100, 100, -10);
    kglVertex3f(100, -100, -10);
    kglVertex3f(-100, -100, -10);
    kglEnd();
    kglColor4f(1, 1, 1, 1);
    kglDisable(GL_STENCIL_TEST);
}

void RB_FlattenOntoShadowPlane(void) {
    const render_entity_t *ent = backEnd.currentEntity ? backEnd.currentEntity : &frontEnd.worldEntity;
    const orientation_t &o = backEnd.orientation;
    // The world's up direction in the entity's own axes, the space of the batch's vertexes.
    vec3_t ground = {o.axis[0][2], o.axis[1][2], o.axis[2][2]};
    float groundDist = o.origin[2] - ent->e.shadowPlaneHeight;
    vec3_t light;
    VectorCopy(ent->lightDir, light);
    float d = DotProduct(light, ground);
    // a light near the ground's plane is steepened, so shadows never stretch without end
    if (d < 0.5f) {
        // With a unit ground vector this raises d to 0.5: at d = 0.1, 0.4 of the up direction is
        // added.
        VectorMA(light, 0.5f - d, ground, light);
        d = DotProduct(light, ground);
    }
    if (d == 0) return;
    // Now the light vector rises exactly 1 per unit, so moving a vertex back by h along it lowers
    // it by h, onto the plane.
    VectorScale(light, 1.0f / d, light);
    for (int i = 0; i < tess.numVertexes; i++) {
        float h = DotProduct(tess.xyz[i], ground) + groundDist;
        VectorMA(tess.xyz[i], -h, light, tess.xyz[i]);
    }
}
