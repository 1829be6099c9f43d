// Flares: screen-aligned glows at the window position of a point source, kept from frame to
// frame in a pool of 128 so that their fade in and out continues, tested against the depth
// buffer after a view's surfaces and drawn in window coordinates. Back end only.
#include "renderer/shader_local.h"

#include <string.h>

#define MAX_FLARES 128

namespace {

// A source keeps one record per scene and per portal state, so the same light seen directly and
// through a portal fades separately in each.
struct flare_t {
    flare_t *next;
    // The frame of the latest RB_FlareAdd. A record whose number falls more than one frame behind
    // is recycled by RB_FlaresDrawAll.
    int addedFrame;
    int inPortal;
    int frameSceneNum;
    // Used here only as an identity: the pointer is compared, never followed.
    const void *surface;
    int fogNum;
    int fadeTime;
    int visible;
    float drawIntensity;
    int windowX, windowY;
    float eyeZ;
    vec3_t color;
};

flare_t r_flareStructs[MAX_FLARES];
// Each record is on exactly one of these two lists, linked through next. Both are empty until
// R_FlaresReset has run, and RB_FlareAdd then drops what it is given.
flare_t *r_activeFlares, *r_inactiveFlares;

int InPortal(void) { return backEnd.viewParms.portalDepth > 0; }

int OfThisView(const flare_t *f) {
    return f->frameSceneNum == backEnd.viewParms.frameSceneNum && f->inPortal == InPortal();
}

// Takes the address of the link, so the list head and inner records unlink alike. Afterwards *link
// already names the following record, and the caller must not advance.
void Release(flare_t **link) {
    flare_t *f = *link;
    *link = f->next;
    f->next = r_inactiveFlares;
    r_inactiveFlares = f;
}

void FlareVisibilityTest(flare_t *f) {
    backEnd.pc.flareTests++;
    glState.finishCalled = 0;
    float depth = 1;
    kglReadPixels(f->windowX, f->windowY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    const float *p = backEnd.viewParms.projectionMatrix;
    // Inverts the projection to get eye-space z from the stored depth. With p[10] = -2, p[11] = -1
    // and p[14] = -3, depth 0 gives -1 and depth 1 gives -3.
    float screenZ = p[14] / ((2 * depth - 1) * p[11] - p[10]);
    // The source may lie up to 24 units behind the drawn surface. At eyeZ -110 with the surface at
    // -100 it is visible; at -130 it is hidden.
    int visible = (-f->eyeZ - -screenZ) < 24;
    int now = backEnd.refdef.time;
    if (visible != f->visible) {
        f->visible = visible;
        // One millisecond back, so a flare that has just appeared gets a small intensity above
        // zero when r_flareFade is positive. At exactly zero RB_FlaresDrawAll would release it at
        // once.
        f->fadeTime = now - 1;
    }
    // A linear ramp: with r_flareFade at 5, 100 ms after the change gives 0.5, rising if visible
    // and falling if hidden.
    float fade = (float)(now - f->fadeTime) / 1000.0f * r_flareFade->value;
    if (!visible) fade = 1.0f - fade;
    f->drawIntensity = fade < 0 ? 0 : fade > 1 ? 1 : fade;
}

void FlareDraw(const flare_t *f) {
    backEnd.pc.flareRenders++;
    byte color[4];
    for (int k = 0; k < 3; k++) {
        float c = f->color[k] * f->drawIntensity * tr_images.identityLight * 255;
        // Clamped before the cast, since a float outside the byte range has no defined conversion.
        // Negative values occur when the source faces away from the viewer.
        color[k] = (byte)(!(c > 0) ? 0 : c >= 255 ? 255 : (int)c);
    }
    color[3] = 255;
    // Half the side of the quad in pixels. Width 640, r_flareSize 40 and eyeZ -80 give 40 + 64 =
    // 104, so near flares grow.
    float size = (float)backEnd.viewParms.viewportWidth * (r_flareSize->value / 640.0f + 8 / -f->eyeZ);

    RB_BeginSurface(tr_flareShader, f->fogNum);
    const float corner[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    const float st[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; i++) {
        tess.xyz[i][0] = (float)f->windowX + corner[i][0] * size;
        tess.xyz[i][1] = (float)f->windowY + corner[i][1] * size;
        tess.xyz[i][2] = 0;
        tess.texCoords[i][0][0] = st[i][0];
        tess.texCoords[i][0][1] = st[i][1];
        memcpy(tess.vertexColors[i], color, 4);
    }
    static const unsigned quad[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++) tess.indexes[i] = quad[i];
    tess.numVertexes = 4;
    tess.numIndexes = 6;
    RB_EndSurface();
}

}   // namespace

void R_FlaresReset(void) {
    memset(r_flareStructs, 0, sizeof(r_flareStructs));
    r_activeFlares = nullptr;
    r_inactiveFlares = nullptr;
    for (int i = 0; i < MAX_FLARES; i++) {
        r_flareStructs[i].next = r_inactiveFlares;
        r_inactiveFlares = &r_flareStructs[i];
    }
}

void RB_FlareAdd(const void *source, int fogNum, const vec3_t point, const vec3_t color, const vec3_t normal) {
    backEnd.pc.flareAdds++;
    vec4_t eye, clip, normalized, window;
    R_ModelToClip(point, backEnd.orientation.modelMatrix, backEnd.viewParms.projectionMatrix, eye, clip);
    // No point with w of zero or less can pass both strict tests, so points behind the eye are
    // gone before the conversion to window coordinates.
    for (int i = 0; i < 3; i++)
        if (!(clip[i] < clip[3] && clip[i] > -clip[3])) return;
    R_ClipToWindow(clip, &backEnd.viewParms, normalized, window);
    if (window[0] < 0 || window[0] >= (float)backEnd.viewParms.viewportWidth || window[1] < 0 ||
        window[1] >= (float)backEnd.viewParms.viewportHeight)
        return;

    flare_t *f;
    for (f = r_activeFlares; f; f = f->next)
        if (f->surface == source && OfThisView(f)) break;
    if (!f) {
        if (!r_inactiveFlares) return;
        f = r_inactiveFlares;
        r_inactiveFlares = f->next;
        f->next = r_activeFlares;
        r_activeFlares = f;
        f->surface = source;
        f->frameSceneNum = backEnd.viewParms.frameSceneNum;
        f->inPortal = InPortal();
        f->addedFrame = -1;
    }
    // A source not added in the previous frame starts as hidden for two seconds. With r_flareFade
    // at 0.5 or more that is fully faded out, so it fades in from nothing.
    if (f->addedFrame != backEnd.viewParms.frameCount - 1) {
        f->visible = 0;
        f->fadeTime = backEnd.refdef.time - 2000;
    }
    f->addedFrame = backEnd.viewParms.frameCount;
    f->fogNum = fogNum;
    VectorCopy(color, f->color);
    // Dims the flare by the cosine between its normal and the direction to the viewer: 60 degrees
    // off gives half. Dynamic lights pass null and look the same from all sides.
    if (normal) {
        vec3_t local;
        VectorSubtract(backEnd.viewParms.orientation.origin, point, local);
        float inv = K_InvSqrt(DotProduct(local, local));
        VectorScale(local, inv, local);
        float d = DotProduct(local, normal);
        VectorScale(f->color, d, f->color);
    }
    // Made absolute because glReadPixels and the projection in RB_FlaresDrawAll both count from
    // the window's corner, not the viewport's.
    f->windowX = backEnd.viewParms.viewportX + (int)window[0];
    f->windowY = backEnd.viewParms.viewportY + (int)window[1];
    f->eyeZ = eye[2];
}

void RB_FlaresForDlights(void) {
    if (!r_flares->integer) return;
    for (int l = 0; l < backEnd.refdef.numDlights; l++) {
        const dynamic_light_t *dl = &backEnd.refdef.dlights[l];
        int fogNum = 0;
        // Fog 0 stands for no fog, so the search starts at 1. The first volume that holds the
        // light wins.
        for (int j = 1; j < tr_numWorldFogs && tr_worldFogs; j++) {
            const render_fog_t &fog = tr_worldFogs[j];
            int k;
            for (k = 0; k < 3; k++)
                if (dl->origin[k] < fog.bounds[0][k] || dl->origin[k] > fog.bounds[1][k]) break;
            if (k == 3) {
                fogNum = j;
                break;
            }
        }
        RB_FlareAdd(dl, fogNum, dl->origin, dl->color, nullptr);
    }
}

void RB_FlaresDrawAll(void) {
    if (!r_flares->integer) return;
    int draw = 0;
    flare_t **link = &r_activeFlares;
    // All depth reads finish in this pass before any flare is drawn. Flares of other views stay
    // listed but untested.
    while (*link) {
        flare_t *f = *link;
        if (f->addedFrame < backEnd.viewParms.frameCount - 1) {
            Release(link);
            continue;
        }
        f->drawIntensity = 0;
        if (OfThisView(f)) {
            FlareVisibilityTest(f);
            if (f->drawIntensity)
                draw = 1;
            else {
                Release(link);
                continue;
            }
        }
        link = &f->next;
    }
    if (!draw) return;

    // The quads are in window coordinates, where the portal's clip plane would cut them wrongly.
    // It is still off on return.
    if (InPortal()) kglDisable(GL_CLIP_PLANE0);
    // Expects the modelview matrix to be current on entry. The pops below run in the opposite
    // order and leave it current again.
    kglPushMatrix();
    kglLoadIdentity();
    kglMatrixMode(GL_PROJECTION);
    kglPushMatrix();
    kglLoadIdentity();
    const view_parms_t &v = backEnd.viewParms;
    kglOrtho(v.viewportX, v.viewportX + v.viewportWidth, v.viewportY, v.viewportY + v.viewportHeight, -99999, 99999);
    for (flare_t *f = r_activeFlares; f; f = f->next)
        if (OfThisView(f) && f->drawIntensity) FlareDraw(f);
    kglPopMatrix();
    kglMatrixMode(GL_MODELVIEW);
    kglPopMatrix();
}
