// The library's table of the game's entities: placement, bounds and links into areas,
// updated once per frame per entity by the game module.
#include "botlib/aas/aas_local.h"

#include "core/core.h"

#include <math.h>
#include <string.h>

// Keeps the last known state of each entity and the links that tell which areas its box touches.
// AAS_MarkEntitiesStale clears the valid flags, AAS_UpdateEntity sets them again for entities that
// are reported, and AAS_UnlinkStaleEntities then takes the rest out of the areas, so the three
// belong in that order. Linking is redone only when an update changes the placement or bounds. The
// remaining functions read the table, and those taking an entity number mostly return zeros for
// one out of range.
#define ENTITY_NEVER_LINKED 1022

static int AAS_EntityInRange(int entnum) { return entnum >= 0 && entnum < aasworld.maxentities; }

static int AAS_VectorsDiffer(const vec3_t a, const vec3_t b) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }

// Copies the reported state into the entity's record and relinks it only if its world box may have
// changed. Areas therefore keep valid links for entities that stand still.
int AAS_UpdateEntity(int entnum, const bot_entity_update_t *state) {
    if (!aasworld.loaded) {
        botimport.BotImport_Print(PRT_MESSAGE, "AAS_UpdateEntity: not loaded\n");
        return BLERR_NOAASFILE;
    }
    aas_entity_t *ent = &aasworld.entities[entnum];
    // A null state takes the entity out of the areas but leaves the rest of its record, including
    // the valid flag, as it was.
    if (!state) {
        AAS_ReleaseAreaLinks(ent->areas);
        ent->areas = nullptr;
        ent->leaves = nullptr;
        return BLERR_NOERROR;
    }
    // Must come before lastupdate is overwritten below, or the interval would be zero.
    ent->i.updateinterval = AAS_CurrentTime() - ent->i.lastupdate;
    ent->i.type = state->type;
    ent->i.flags = state->flags;
    ent->i.lastupdate = AAS_CurrentTime();
    // Saves the origin of the previous update before the new one is stored further down. For an
    // entity that has not moved, both end up equal.
    VectorCopy(ent->i.origin, ent->i.prevorigin);
    VectorCopy(state->old_origin, ent->i.old_origin);
    ent->i.solid = state->solid;
    ent->i.groundent = state->groundent;
    ent->i.modelindex = state->modelindex;
    Com_CopyBytes(ent->i.extra, state->extra, sizeof(ent->i.extra));
    ent->i.number = entnum;
    ent->i.valid = 1;

    // Between the first and second start frame after set-up every entity is linked.
    int relink = aasworld.numframes == 1;
    if (ent->i.solid == BOT_SOLID_BSP) {
        // The bounds of a brush model depend on its rotation, so turning it in place is enough to
        // require new links.
        if (AAS_VectorsDiffer(state->angles, ent->i.angles)) {
            VectorCopy(state->angles, ent->i.angles);
            relink = 1;
        }
        AAS_BSPModelBounds(ent->i.modelindex, ent->i.angles, ent->i.mins, ent->i.maxs, nullptr);
    } else if (ent->i.solid == BOT_SOLID_BBOX) {
        if (AAS_VectorsDiffer(state->mins, ent->i.mins) || AAS_VectorsDiffer(state->maxs, ent->i.maxs)) {
            VectorCopy(state->mins, ent->i.mins);
            VectorCopy(state->maxs, ent->i.maxs);
            relink = 1;
        }
        // A bounding box does not turn with the entity, so new angles are stored without asking
        // for a relink. For other solid types neither the bounds nor the angles are updated.
        VectorCopy(state->angles, ent->i.angles);
    }
    if (AAS_VectorsDiffer(state->origin, ent->i.origin)) {
        VectorCopy(state->origin, ent->i.origin);
        relink = 1;
    }
    if (!relink) return BLERR_NOERROR;
    // This entity's record is kept up to date, but it never enters the area links.
    if (entnum == ENTITY_NEVER_LINKED) return BLERR_NOERROR;

    // The old links have to go before the pointer is replaced, or they would stay in the areas
    // with nothing left to release them.
    AAS_ReleaseAreaLinks(ent->areas);
    vec3_t absmins, absmaxs;
    VectorAdd(ent->i.origin, ent->i.mins, absmins);
    VectorAdd(ent->i.origin, ent->i.maxs, absmaxs);
    ent->areas = AAS_LinkPresenceBox(absmins, absmaxs, entnum, PRESENCE_NORMAL);
    ent->leaves = nullptr;
    return BLERR_NOERROR;
}

// On failure the output is zeroed, so the caller reads a blank entity rather than leftover memory.
void AAS_EntityInfo(int entnum, aas_entity_data_t *info) {
    if (!aasworld.initialized) {
        botimport.BotImport_Print(PRT_FATAL, "AAS_EntityInfo: aasworld not initialized\n");
        Com_FillBytes(info, 0, sizeof(*info));
        return;
    }
    if (!AAS_EntityInRange(entnum)) {
        botimport.BotImport_Print(PRT_FATAL, "AAS_EntityInfo: entnum %d out of range\n", entnum);
        Com_FillBytes(info, 0, sizeof(*info));
        return;
    }
    Com_CopyBytes(info, &aasworld.entities[entnum].i, sizeof(*info));
}

void AAS_EntityOrigin(int entnum, vec3_t origin) {
    if (!AAS_EntityInRange(entnum)) {
        botimport.BotImport_Print(PRT_FATAL, "AAS_EntityOrigin: entnum %d out of range\n", entnum);
        VectorClear(origin);
        return;
    }
    VectorCopy(aasworld.entities[entnum].i.origin, origin);
}

int AAS_EntityModelindex(int entnum) {
    if (!AAS_EntityInRange(entnum)) {
        botimport.BotImport_Print(PRT_FATAL, "AAS_EntityModelindex: entnum %d out of range\n", entnum);
        return 0;
    }
    return aasworld.entities[entnum].i.modelindex;
}

int AAS_EntityType(int entnum) {
    if (!aasworld.initialized) return 0;
    if (!AAS_EntityInRange(entnum)) {
        botimport.BotImport_Print(PRT_FATAL, "AAS_EntityType: entnum %d out of range\n", entnum);
        return 0;
    }
    return aasworld.entities[entnum].i.type;
}

int AAS_EntityModelNum(int entnum) {
    if (!aasworld.initialized) return 0;
    if (!AAS_EntityInRange(entnum)) {
        botimport.BotImport_Print(PRT_FATAL, "AAS_EntityModelNum: entnum %d out of range\n", entnum);
        return 0;
    }
    return aasworld.entities[entnum].i.modelindex;
}

// On failure the two vectors are not written, so a caller that needs defined values must set them
// beforehand.
void AAS_EntitySize(int entnum, vec3_t mins, vec3_t maxs) {
    if (!aasworld.initialized) return;
    if (!AAS_EntityInRange(entnum)) {
        botimport.BotImport_Print(PRT_FATAL, "AAS_EntitySize: entnum %d out of range\n", entnum);
        return;
    }
    VectorCopy(aasworld.entities[entnum].i.mins, mins);
    VectorCopy(aasworld.entities[entnum].i.maxs, maxs);
}

// Returns 1 and the origin of the lowest numbered match. When it returns 0 the origin is left
// untouched.
int AAS_MoverOrigin(int modelnum, vec3_t origin) {
    for (int i = 0; i < aasworld.maxentities; i++) {
        const aas_entity_t *ent = &aasworld.entities[i];
        if (ent->i.type == 4 && ent->i.modelindex == modelnum) {
            VectorCopy(ent->i.origin, origin);
            return 1;
        }
    }
    return 0;
}

int AAS_EntityPlacement(int entnum, vec3_t origin, vec3_t angles, vec3_t absmins, vec3_t absmaxs, int *solid) {
    const aas_entity_t *ent = &aasworld.entities[entnum];
    VectorCopy(ent->i.origin, origin);
    VectorCopy(ent->i.angles, angles);
    VectorAdd(ent->i.origin, ent->i.mins, absmins);
    VectorAdd(ent->i.origin, ent->i.maxs, absmaxs);
    *solid = ent->i.solid;
    // The result is one less than the stored index, so an entity with model index 0 gives -1.
    return ent->i.modelindex - 1;
}

// Only entities within a square column around the origin are candidates; among them the smallest
// 3D distance wins, and a tie goes to the lower number. The result is 0 when nothing matches.
int AAS_ClosestEntityWithModel(const vec3_t origin, int modelindex) {
    float bestdist = 99999;
    int bestent = 0;
    for (int i = 0; i < aasworld.maxentities; i++) {
        const aas_entity_t *ent = &aasworld.entities[i];
        if (ent->i.modelindex != modelindex) continue;
        vec3_t dir;
        VectorSubtract(ent->i.origin, origin, dir);
        // The cast drops the fraction, so an offset of 39.9 still passes and 40 does not. Height
        // is not limited here but does count in the distance.
        if (abs((int)dir[0]) < 40 && abs((int)dir[1]) < 40) {
            float dist = VectorMagnitude(dir);
            if (dist < bestdist) {
                bestdist = dist;
                bestent = i;
            }
        }
    }
    return bestent;
}

int AAS_EntityPickedArea(int entnum) { return AAS_PickLinkedArea(aasworld.entities[entnum].areas); }

// Start with a negative number and pass each result back in. With entities 3 and 7 valid, -1 gives
// 3, 3 gives 7 and 7 gives 0, which means there are no more.
int AAS_NextValidEntity(int entnum) {
    if (!aasworld.loaded) return 0;
    if (entnum < 0) entnum = -1;
    for (int i = entnum + 1; i < aasworld.maxentities; i++) {
        if (aasworld.entities[i].i.valid) return i;
    }
    return 0;
}

void AAS_MarkEntitiesStale(void) {
    for (int i = 0; i < aasworld.maxentities; i++) {
        aasworld.entities[i].i.valid = 0;
        aasworld.entities[i].i.number = i;
    }
}

// Entities still marked stale were not updated since AAS_MarkEntitiesStale, so they must no longer
// be found through the areas.
void AAS_UnlinkStaleEntities(void) {
    for (int i = 0; i < aasworld.maxentities; i++) {
        aas_entity_t *ent = &aasworld.entities[i];
        if (!ent->i.valid) {
            AAS_ReleaseAreaLinks(ent->areas);
            ent->areas = nullptr;
            ent->leaves = nullptr;
        }
    }
}

// Drops the pointers without releasing the links, unlike AAS_UnlinkStaleEntities, so it suits only
// links that no longer need releasing.
void AAS_ClearEntityLinkFields(void) {
    for (int i = 0; i < aasworld.maxentities; i++) {
        aasworld.entities[i].areas = nullptr;
        aasworld.entities[i].leaves = nullptr;
    }
}
