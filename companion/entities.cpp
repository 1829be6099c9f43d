// Small routines on the main module's entities: searches, targets, shader remaps,
// configstring indexes, event entities, the kill box and a few angle helpers.
#include "companion/companion_local.h"

#include <math.h>
#include <string.h>

namespace {

// Each name holds at most 63 characters and a terminator; K_strncpyz cuts longer ones.
struct shader_remap_t {
    char oldShader[64];
    char newShader[64];
    float timeOffset;
};

#define MAX_SHADER_REMAPS 128
shader_remap_t g_remaps[MAX_SHADER_REMAPS];
int g_remapCount;
char g_remapText[4096];

// Gives null for an unset text as well as for an unknown field, and G_FindByField passes over
// both.
const char *FieldOf(const game_entity_t *e, entity_text_field field) {
    switch (field) {
    case FIELD_CLASSNAME: return e->classname;
    case FIELD_TARGETNAME: return e->targetname;
    case FIELD_TARGET: return e->target;
    }
    return nullptr;
}

}   // namespace

// The search starts after the given entity, or at slot 0 for null, so passing back the last result
// walks through all matches. Case is ignored, and null marks the end.
game_entity_t *G_FindByField(game_entity_t *from, entity_text_field field, const char *text) {
    int i = from ? G_EntityNumber(from) + 1 : 0;
    for (; i < g_level->num_entities; i++) {
        game_entity_t *e = &g_entities[i];
        if (!e->inuse) continue;
        const char *s = FieldOf(e, field);
        if (s && !K_stricmp(s, text)) return e;
    }
    return nullptr;
}

// Chooses at random among the first 32 matches; later ones are not considered. A null name or no
// match prints a message and gives null, so callers must be ready for that.
game_entity_t *G_PickTarget(const char *name) {
    if (!name) {
        G_ConsolePrint("G_PickTarget called with NULL targetname\n");
        return nullptr;
    }
    game_entity_t *choices[32];
    int count = 0;
    game_entity_t *e = nullptr;
    while (count < 32 && (e = G_FindByField(e, FIELD_TARGETNAME, name)) != nullptr) choices[count++] = e;
    if (!count) {
        G_ConsolePrint("G_PickTarget: target %s not found\n", name);
        return nullptr;
    }
    return choices[G_Random() % count];
}

void G_FireTargets(game_entity_t *ent, game_entity_t *activator) {
    if (!ent) return;
    if (ent->targetShaderName && ent->targetShaderNewName) {
        // The offset is the level time in seconds: 12500 becomes 12.5. The remap is done before
        // the test for a target, so an entity without one can still change shaders.
        G_AddShaderRemap(ent->targetShaderName, ent->targetShaderNewName, g_level->time * 0.001f);
        trap_SetConfigstring(CS_SHADERSTATE, G_ShaderRemapText());
    }
    if (!ent->target) return;
    game_entity_t *t = nullptr;
    // Continuing from t needs just its slot number, so the walk goes on even if the callback
    // released t.
    while ((t = G_FindByField(t, FIELD_TARGETNAME, ent->target)) != nullptr) {
        if (t == ent) {
            G_ConsolePrint("WARNING: Entity used itself.\n");
        } else if (t->use) {
            t->use(t, ent, activator);
        }
        // A use callback may release ent itself, and the loop condition reads ent->target again,
        // so the walk has to stop here.
        if (!ent->inuse) {
            G_ConsolePrint("entity was removed while using targets\n");
            return;
        }
    }
}

// A known old name, compared without case, has its entry overwritten, so a shader has one remap at
// a time. This still works when the table is full; a new name is then ignored.
void G_AddShaderRemap(const char *oldShader, const char *newShader, float timeOffset) {
    for (int i = 0; i < g_remapCount; i++) {
        if (K_stricmp(oldShader, g_remaps[i].oldShader)) continue;
        K_strncpyz(g_remaps[i].newShader, newShader, sizeof(g_remaps[i].newShader));
        g_remaps[i].timeOffset = timeOffset;
        return;
    }
    if (g_remapCount >= MAX_SHADER_REMAPS) return;
    shader_remap_t *r = &g_remaps[g_remapCount++];
    K_strncpyz(r->oldShader, oldShader, sizeof(r->oldShader));
    K_strncpyz(r->newShader, newShader, sizeof(r->newShader));
    r->timeOffset = timeOffset;
}

// Rebuilds the whole list in one shared buffer, so the returned text lasts until the next call. A
// remap of a to b at 12.5 seconds adds "a=b:12.50@".
const char *G_ShaderRemapText(void) {
    g_remapText[0] = 0;
    for (int i = 0; i < g_remapCount; i++) {
        // Room for two 63-character names, so the '@' that ends a piece is never cut.
        char piece[256];
        Com_sprintf(piece, sizeof(piece), "%s=%s:%5.2f@", g_remaps[i].oldShader, g_remaps[i].newShader,
                    g_remaps[i].timeOffset);
        K_strcat(g_remapText, sizeof(g_remapText), piece);
    }
    return g_remapText;
}

// Index 0 means no name, so slots are used from 1 up. The first empty string ends the search,
// which relies on the slots being filled without gaps: with 1 and 2 taken, a new name gets 3.
// Unlike the entity search, case matters here.
int G_FindConfigstringIndex(const char *name, int first, int count, int create) {
    if (!name || !name[0]) return 0;
    char s[MAX_STRING_CHARS];
    int i;
    for (i = 1; i < count; i++) {
        trap_GetConfigstring(first + i, s, sizeof(s));
        if (!s[0]) break;
        if (!strcmp(s, name)) return i;
    }
    if (!create) return 0;
    // Reached with i equal to count when each slot holds some other name, so there is no room to
    // store this one.
    if (i == count) G_RaiseError("G_FindConfigstringIndex: overflow");
    trap_SetConfigstring(first + i, name);
    return i;
}

int G_ModelConfigIndex(const char *name) { return G_FindConfigstringIndex(name, CS_MODELS, MAX_MODELS, 1); }
int G_SoundConfigIndex(const char *name) { return G_FindConfigstringIndex(name, CS_SOUNDS, MAX_SOUNDS, 1); }

// Sets the trajectory base and the current origin together, so the position sent out and the one
// used by the module agree.
void G_PlaceStill(game_entity_t *ent, const vec3_t origin) {
    VectorCopy(origin, ent->s.pos.trBase);
    ent->s.pos.trType = TR_STATIONARY;
    ent->s.pos.trTime = 0;
    ent->s.pos.trDuration = 0;
    VectorClear(ent->s.pos.trDelta);
    VectorCopy(origin, ent->r.currentOrigin);
}

// The event number is carried in the entity type itself. The module frame releases the entity once
// more than 300 milliseconds have passed. Callers fill in parameters on the returned entity
// afterwards.
game_entity_t *G_SpawnEventEntity(const vec3_t origin, int event) {
    game_entity_t *e = G_Spawn();
    e->s.eType = ET_EVENTS + event;
    e->classname = (char *)"tempEntity";
    e->eventTime = g_level->time;
    e->freeAfterEvent = 1;
    vec3_t snapped;
    // The cast cuts toward zero, so 10.9 becomes 10 and -10.9 becomes -10.
    for (int i = 0; i < 3; i++) snapped[i] = (float)(int)origin[i];
    G_PlaceStill(e, snapped);
    trap_LinkEntity(e);
    return e;
}

void G_SoundEvent(game_entity_t *ent, int channel, int soundIndex) {
    // A separate entity carries the sound, so an event already pending on ent is not overwritten.
    game_entity_t *te = G_SpawnEventEntity(ent->r.currentOrigin, EV_GENERAL_SOUND);
    te->s.eventParm = soundIndex;
}

void G_AddEvent(game_entity_t *ent, int event, int parameter) {
    if (!event) {
        G_ConsolePrint("G_AddEvent: zero event added for entity %i\n", ent->s.number);
        return;
    }
    if (ent->client) {
        player_state_t *ps = &ent->client->ps;
        // The two bits above the event byte count up on each call, so a repeated event still
        // differs from the last: 0x105 followed by event 5 gives 0x205. After 0x300 they wrap to
        // 0.
        ps->externalEvent = event | (((ps->externalEvent & ~0xFF) + 0x100) & 0x300);
        ps->externalEventParm = parameter;
        ps->moduleWord = g_level->time;
    } else {
        ent->s.event = event | (((ent->s.event & ~0xFF) + 0x100) & 0x300);
        ent->s.eventParm = parameter;
    }
    // The module frame measures from this time when it clears old events, for clients and other
    // entities alike.
    ent->eventTime = g_level->time;
}

void G_QueueEntityPlayerEvent(game_entity_t *ent, int event, int parameter) {
    if (ent->client) BG_QueuePlayerEvent(event, parameter, &ent->client->ps);
}

void G_Telefrag(game_entity_t *ent) {
    const float *origin = ent->client ? ent->client->ps.origin : ent->r.currentOrigin;
    vec3_t mins, maxs;
    VectorAdd(origin, ent->r.mins, mins);
    VectorAdd(origin, ent->r.maxs, maxs);
    int list[MAX_GENTITIES];
    int n = trap_EntitiesInBox(mins, maxs, list, MAX_GENTITIES);
    for (int i = 0; i < n; i++) {
        // The unsigned cast rejects negative numbers and those past the array in one test.
        if ((unsigned)list[i] >= MAX_GENTITIES) continue;
        game_entity_t *hit = &g_entities[list[i]];
        // The arriving player never kills itself where it still stands linked.
        if (!hit->client || hit == ent) continue;
        G_InflictDamage(hit, ent, ent, nullptr, origin, 100000, DAMAGE_NO_PROTECTION, MOD_TELEFRAG);
    }
}

void G_ReleaseHook(game_entity_t *hook) {
    if (hook->parent && hook->parent->client) {
        // The owner's pointer is cleared before the release, so it does not go on pointing at a
        // freed slot.
        hook->parent->client->hook = nullptr;
        hook->parent->client->ps.pm_flags &= ~0x800;
    }
    G_ReleaseEntity(hook);
}

// Gives 1 just for a living, damageable client of another side hit by a client. A hit on oneself,
// a team mate, a corpse or a plain entity gives 0.
int G_CountsAsHit(game_entity_t *target, game_entity_t *attacker) {
    if (!target->takedamage || target == attacker) return 0;
    if (!target->client || !attacker || !attacker->client) return 0;
    if (target->health <= 0) return 0;
    return !G_SameTeam(target, attacker);
}

// With pitch and roll 0, a yaw of exactly -1 means straight up and -2 straight down; other angles
// are converted normally.
void G_DirectionFromAngles(const vec3_t angles, vec3_t direction) {
    if (angles[0] == 0 && angles[1] == -1 && angles[2] == 0) {
        VectorSet(direction, 0, 0, 1);
    } else if (angles[0] == 0 && angles[1] == -2 && angles[2] == 0) {
        VectorSet(direction, 0, 0, -1);
    } else {
        AnglesToVectors(angles, direction, nullptr, nullptr);
    }
}

// The result lies from 0 to 360 degrees and height is ignored. A vector of (-1,-1) gives -135 from
// atan2f, which becomes 225; one with no horizontal part gives 0.
float G_YawOfVector(const vec3_t v) {
    if (v[0] == 0 && v[1] == 0) return 0;
    if (v[0] == 0) return v[1] > 0 ? 90.0f : 270.0f;
    float yaw = atan2f(v[1], v[0]) * 180.0f / (float)M_PI;
    if (yaw < 0) yaw += 360.0f;
    return yaw;
}
