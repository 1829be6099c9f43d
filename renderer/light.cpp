// Entity lighting: an ambient colour, a directed colour and a direction per entity and
// frame, sampled from the world's light grid and raised by the scene's dynamic lights;
// dynamic lights moved into model space; RE_LightForPoint.
#include "renderer/scene_local.h"

#include <math.h>
#include <string.h>

// Works out how lights reach the entities and brush models of a scene. R_DlightsToLocal overwrites
// the transformed position in the shared light array, so the result holds only until the next call
// with another orientation; R_DlightBrushModel calls it just before its box tests.
// R_ComputeEntityLighting takes a base from R_SampleLightGrid or from fixed values, adds the
// dynamic lights and turns the direction into the entity's axes. RE_LightForPoint runs the same
// sampler on a temporary entity. The sampler does not check for a loaded grid, so both callers do.
void R_DlightsToLocal(const dynamic_light_t *dlights, int numDlights, const orientation_t *orientation) {
    auto *lights = const_cast<dynamic_light_t *>(dlights);
    for (int i = 0; i < numDlights && i < MAX_DLIGHTS; i++) {
        vec3_t d;
        VectorSubtract(lights[i].origin, orientation->origin, d);
        for (int k = 0; k < 3; k++) lights[i].transformed[k] = DotProduct(d, orientation->axis[k]);
    }
}

// Bit i of the mask stands for light i. frontEnd.orientation has to be the model's own by now,
// because the bounds are compared with the transformed light positions.
void R_DlightBrushModel(brush_model_t *bmodel) {
    scene_parms_t &rd = frontEnd.refdef;
    R_DlightsToLocal(rd.dlights, rd.numDlights, &frontEnd.orientation);
    int mask = 0;
    for (int i = 0; i < rd.numDlights && i < MAX_DLIGHTS; i++) {
        const dynamic_light_t &dl = rd.dlights[i];
        int k;
        // The light must be within its radius of the box on all three axes: with a top bound of
        // 100, a light at 130 with radius 20 is 30 away and fails. Near a corner the test can pass
        // although the sphere misses the box.
        for (k = 0; k < 3; k++)
            if (dl.transformed[k] - bmodel->bounds[1][k] > dl.radius ||
                bmodel->bounds[0][k] - dl.transformed[k] > dl.radius)
                break;
        if (k == 3) mask |= 1 << i;
    }
    frontEnd.currentEntity->needDlights = mask != 0;
    for (int i = 0; i < bmodel->numSurfaces; i++) {
        surface_kind_t *d = bmodel->firstSurface[i].data;
        if (!d) continue;
        // The slot of the current data block is written even when the mask is 0, which clears bits
        // left from an earlier use.
        if (*d == SK_PLANAR)
            ((srf_face_t *)d)->dlightBits[frontEnd.dataBlockIndex] = mask;
        else if (*d == SK_PATCH)
            ((srf_grid_t *)d)->dlightBits[frontEnd.dataBlockIndex] = mask;
        else if (*d == SK_TRISOUP)
            ((srf_trisoup_t *)d)->dlightBits[frontEnd.dataBlockIndex] = mask;
    }
}

void R_SampleLightGrid(render_entity_t *ent) {
    const render_world_t &w = tr_world;
    vec3_t point;
    if (ent->e.drawFlags & ENTF_LIGHT_POINT)
        VectorCopy(ent->e.lightPoint, point);
    else
        VectorCopy(ent->e.origin, point);
    VectorSubtract(point, w.lightGridOrigin, point);

    int pos[3];
    float frac[3];
    for (int k = 0; k < 3; k++) {
        // The position in cells: with an inverse size of 1/64, an offset of 160 gives 2.5, so cell
        // 2 and fraction 0.5.
        float v = point[k] * w.lightGridInverseSize[k];
        float f = floorf(v);
        frac[k] = v - f;
        // Far-off points are clamped before the conversion, which would overflow.
        if (!(f >= 0))
            pos[k] = 0;
        else if (f > (float)(w.lightGridBounds[k] - 1))
            pos[k] = w.lightGridBounds[k] - 1;
        else
            pos[k] = (int)f;
        // A NaN fails the comparison with itself; without this it would spread through the weights
        // into every sum.
        if (!(frac[k] == frac[k])) frac[k] = 0;
    }
    VectorClear(ent->ambientLight);
    VectorClear(ent->directedLight);
    vec3_t direction = {0, 0, 0};
    // Byte strides for 8-byte cells with x running fastest: bounds of 10 by 20 give 8, 80 and
    // 1600.
    int step[3] = {8, 8 * w.lightGridBounds[0], 8 * w.lightGridBounds[0] * w.lightGridBounds[1]};

    float total = 0;
    // Each bit of corner picks the lower or upper cell on one axis, and the eight weights add up
    // to 1. Fractions 0.5, 0.25 and 0 give corner 3 the weight 0.5 * 0.25 * 1 = 0.125.
    for (int corner = 0; corner < 8; corner++) {
        float weight = 1;
        size_t at = 0;
        for (int k = 0; k < 3; k++) {
            int p = pos[k];
            if (corner & (1 << k)) {
                weight *= frac[k];
                // The cell past the last one is the last one: the grid ends there.
                if (p + 1 < w.lightGridBounds[k]) p++;
            } else {
                weight *= 1 - frac[k];
            }
            at += (size_t)p * step[k];
        }
        const byte *data = w.lightGridData + at;
        // A cell without ambient light is left out of both the sums and the total, so it does not
        // darken its neighbours.
        if (data[0] + data[1] + data[2] == 0) continue;
        total += weight;
        for (int k = 0; k < 3; k++) {
            ent->ambientLight[k] += weight * data[k];
            ent->directedLight[k] += weight * data[3 + k];
        }
        // The direction is stored as two byte angles. Adding 256 reads the sine table a quarter
        // turn ahead, which gives the cosine; a first angle of 0 yields (0, 0, 1).
        int a = data[6] * 4, b = data[7] * 4;
        vec3_t normal = {r_sinTable[(b + 256) & FUNCTABLE_MASK] * r_sinTable[a], r_sinTable[b] * r_sinTable[a],
                         r_sinTable[(a + 256) & FUNCTABLE_MASK]};
        VectorMA(direction, weight, normal, direction);
    }
    // Makes up for skipped cells: a total of 0.5 with a sum of 60 becomes 120. The direction needs
    // no such step because it is normalized below.
    if (total > 0 && total < 0.99f) {
        VectorScale(ent->ambientLight, 1.0f / total, ent->ambientLight);
        VectorScale(ent->directedLight, 1.0f / total, ent->directedLight);
    }
    VectorScale(ent->ambientLight, r_ambientScale->value, ent->ambientLight);
    VectorScale(ent->directedLight, r_directedScale->value, ent->directedLight);
    VectorNormalizeTo(direction, ent->lightDir);
}

static void R_PrintEntityLight(const render_entity_t *ent) {
    if (!(ent->e.drawFlags & ENTF_NOT_IN_PORTAL)) return;
    auto level = [](const vec3_t v) {
        int l = (int)v[0];
        if (v[1] > l)
            l = (int)v[1];
        else if (v[2] > l)
            l = (int)v[2];
        return l;
    };
    ri.Printf(PRINT_ALL, "amb:%i  dir:%i\n", level(ent->ambientLight), level(ent->directedLight));
}

// The flag limits the work to one run per entity until it is cleared elsewhere.
void R_ComputeEntityLighting(const scene_parms_t *scene, render_entity_t *ent) {
    if (ent->lightingCalculated) return;
    ent->lightingCalculated = 1;
    vec3_t point;
    if (ent->e.drawFlags & ENTF_LIGHT_POINT)
        VectorCopy(ent->e.lightPoint, point);
    else
        VectorCopy(ent->e.origin, point);

    float identity = tr_images.identityLight;
    if ((scene->sceneFlags & SCENEF_NO_WORLD_MODEL) || !tr_currentWorld || !tr_world.lightGridData) {
        for (int k = 0; k < 3; k++) ent->ambientLight[k] = ent->directedLight[k] = identity * 150;
        VectorCopy(tr_sunDirection, ent->lightDir);
    } else {
        R_SampleLightGrid(ent);
    }
    for (int k = 0; k < 3; k++) ent->ambientLight[k] += identity * 32;

    vec3_t lightDir;
    // Scaling by the directed strength lets the base direction compete with the dynamic lights in
    // proportion to its brightness.
    VectorScale(ent->lightDir, VectorMagnitude(ent->directedLight), lightDir);
    for (int i = 0; i < scene->numDlights && i < MAX_DLIGHTS; i++) {
        const dynamic_light_t &dl = scene->dlights[i];
        vec3_t dir;
        VectorSubtract(dl.origin, point, dir);
        float d = VectorNormalize(dir);
        // Inverse square falloff: radius 200 gives a power of 640000, so 4 at distance 400.
        // Holding the distance at 16 or more caps it at 2500 and avoids a division by zero.
        float power = 16 * dl.radius * dl.radius;
        if (d < 16) d = 16;
        float weight = power / (d * d);
        VectorMA(ent->directedLight, weight, dl.color, ent->directedLight);
        VectorMA(lightDir, weight, dir, lightDir);
    }
    // Ambient is limited before the byte conversion below; the directed light may stay above this
    // limit.
    for (int k = 0; k < 3; k++)
        if (ent->ambientLight[k] > tr_images.identityLightByte)
            ent->ambientLight[k] = (float)tr_images.identityLightByte;
    if (r_debuglight->integer) R_PrintEntityLight(ent);
    for (int k = 0; k < 3; k++) ent->ambientLightRGBA[k] = (byte)(int)ent->ambientLight[k];
    ent->ambientLightRGBA[3] = 255;
    VectorNormalize(lightDir);
    // This replaces the world-space direction with one in the entity's axes, so the base direction
    // must have been read before this point.
    for (int k = 0; k < 3; k++) ent->lightDir[k] = DotProduct(lightDir, ent->e.axis[k]);
}

// Returns 0 and leaves the outputs untouched without a grid. The zeroed entity has no flags set,
// so the sampler uses its origin; the direction stays in world space and dynamic lights are not
// included.
int RE_LightForPoint(vec3_t point, vec3_t ambient, vec3_t directed, vec3_t direction) {
    if (!tr_currentWorld || !tr_world.lightGridData) return 0;
    render_entity_t ent;
    memset(&ent, 0, sizeof(ent));
    VectorCopy(point, ent.e.origin);
    R_SampleLightGrid(&ent);
    VectorCopy(ent.ambientLight, ambient);
    VectorCopy(ent.directedLight, directed);
    VectorCopy(ent.lightDir, direction);
    return 1;
}
