// The companion's own map entities: the six race targets, read from the map's entity
// text after the main module has spawned its own from it.
#include "companion/companion_local.h"

#include <stdlib.h>
#include <string.h>

namespace {

enum field_kind { F_TEXT, F_VECTOR, F_INT, F_FLOAT, F_ANGLE, F_IGNORE };

// offset counts bytes from the start of the entity. kind decides how the value is parsed and
// written, so it must agree with the field's real type.
struct spawn_key_t {
    const char *key;
    size_t offset;
    field_kind kind;
};

// Keys match without regard to case. "angles" and "angle" write the same vector, so the one that
// comes later in a block wins.
const spawn_key_t spawnKeys[] = {
    {"classname", offsetof(game_entity_t, classname), F_TEXT},
    {"origin", offsetof(game_entity_t, s) + offsetof(entity_state_t, origin), F_VECTOR},
    {"model", offsetof(game_entity_t, model), F_TEXT},
    {"model2", offsetof(game_entity_t, model2), F_TEXT},
    {"spawnflags", offsetof(game_entity_t, spawnflags), F_INT},
    {"speed", offsetof(game_entity_t, speed), F_FLOAT},
    {"target", offsetof(game_entity_t, target), F_TEXT},
    {"targetname", offsetof(game_entity_t, targetname), F_TEXT},
    {"message", offsetof(game_entity_t, message), F_TEXT},
    {"team", offsetof(game_entity_t, team), F_TEXT},
    {"wait", offsetof(game_entity_t, wait), F_FLOAT},
    {"random", offsetof(game_entity_t, random), F_FLOAT},
    {"count", offsetof(game_entity_t, count), F_INT},
    {"health", offsetof(game_entity_t, health), F_INT},
    {"light", 0, F_IGNORE},
    {"dmg", offsetof(game_entity_t, damage), F_INT},
    {"angles", offsetof(game_entity_t, s) + offsetof(entity_state_t, angles), F_VECTOR},
    {"angle", offsetof(game_entity_t, s) + offsetof(entity_state_t, angles), F_ANGLE},
    {"targetShaderName", offsetof(game_entity_t, targetShaderName), F_TEXT},
    {"targetShaderNewName", offsetof(game_entity_t, targetShaderNewName), F_TEXT},
};

struct race_class_t {
    const char *classname;
    entity_use_t use;
};

// Maps each class name handled here to the function that runs when the entity is used.
const race_class_t raceClasses[] = {
    {"target_startTimer", RaceStartUse},      {"target_stopTimer", RaceStopUse},
    {"target_checkpoint", RaceCheckpointUse}, {"target_removePortal", RemovePortalsUse},
    {"target_gravity", GravityOffUse},        {"target_kill2", KillZoneUse},
};

// Three floats separated by blanks; missing components are 0.
void ParseVector(const char *text, float *v) {
    v[0] = v[1] = v[2] = 0;
    char *end = nullptr;
    const char *p = text;
    for (int i = 0; i < 3; i++) {
        float f = strtof(p, &end);
        // strtof leaves end at p when it finds no number, which ends the loop: "10 20" gives 10,
        // 20, 0.
        if (end == p) break;
        v[i] = f;
        p = end;
    }
}

}   // namespace

// Copies a text into the pool and resolves backslash pairs. Backslash and n become a newline; a
// backslash before any other character gives one backslash, and that character is dropped.
char *G_CopySpawnText(const char *text) {
    // Enough in every case, since a pair shrinks to one character: a, backslash, n, b needs 4 of
    // the 5 bytes.
    int length = (int)strlen(text) + 1;
    char *copy = (char *)G_Alloc(length);
    char *out = copy;
    for (const char *p = text; *p; p++) {
        // A backslash at the very end stays: the zero after it is not swallowed.
        if (p[0] == '\\' && p[1]) {
            p++;
            *out++ = *p == 'n' ? '\n' : '\\';
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
    return copy;
}

// Stores a token in the level's shared buffer and returns its place there. The pointer holds only
// until the next G_ParseSpawnVars, which starts filling the buffer from the front again.
char *G_AddSpawnVarToken(const char *text) {
    int length = (int)strlen(text);
    // The 1 counts the closing zero, so a token may fill the buffer exactly.
    if (g_level->numSpawnVarChars + length + 1 > MAX_SPAWN_VAR_CHARS)
        G_RaiseError("G_AddSpawnVarToken: MAX_SPAWN_CHARS");
    char *dest = g_level->spawnVarChars + g_level->numSpawnVarChars;
    memcpy(dest, text, (size_t)length + 1);
    g_level->numSpawnVarChars += length + 1;
    return dest;
}

// Reads one brace-enclosed block into spawnVars as key and value pairs. Returns 1 for a block,
// even an empty one, and 0 when the text has ended; a malformed block raises an error.
int G_ParseSpawnVars(void) {
    char key[MAX_TOKEN_CHARS], value[MAX_TOKEN_CHARS];
    g_level->numSpawnVars = 0;
    g_level->numSpawnVarChars = 0;
    if (!trap_GetEntityToken(key, sizeof(key))) return 0;
    if (key[0] != '{') G_RaiseError("G_ParseSpawnVars: found %s when expecting {", key);
    for (;;) {
        if (!trap_GetEntityToken(key, sizeof(key))) G_RaiseError("G_ParseSpawnVars: EOF without closing brace");
        if (key[0] == '}') return 1;
        if (!trap_GetEntityToken(value, sizeof(value))) G_RaiseError("G_ParseSpawnVars: EOF without closing brace");
        if (value[0] == '}') G_RaiseError("G_ParseSpawnVars: closing brace without data");
        if (g_level->numSpawnVars == MAX_SPAWN_VARS) G_RaiseError("G_ParseSpawnVars: MAX_SPAWN_VARS");
        int n = g_level->numSpawnVars;
        g_level->spawnVars[n][0] = G_AddSpawnVarToken(key);
        g_level->spawnVars[n][1] = G_AddSpawnVarToken(value);
        // Raised only after both tokens are stored, so the count covers complete pairs.
        g_level->numSpawnVars = n + 1;
    }
}

// Writes one value into the entity field that its key names. A key not in the table is ignored.
void G_ApplySpawnKey(const char *key, const char *value, game_entity_t *ent) {
    for (const spawn_key_t &k : spawnKeys) {
        if (K_stricmp(k.key, key)) continue;
        unsigned char *field = (unsigned char *)ent + k.offset;
        switch (k.kind) {
        // Copied because the value lies in the shared token buffer, which the next block
        // overwrites.
        case F_TEXT: *(char **)field = G_CopySpawnText(value); break;
        case F_VECTOR: ParseVector(value, (float *)field); break;
        case F_INT: *(int *)field = atoi(value); break;
        case F_FLOAT: *(float *)field = strtof(value, nullptr); break;
        // A single number is a yaw: "90" gives the angles 0, 90, 0.
        case F_ANGLE: {
            float *v = (float *)field;
            v[0] = 0;
            v[1] = strtof(value, nullptr);
            v[2] = 0;
            break;
        }
        case F_IGNORE: break;
        }
        return;
    }
}

// The class is looked up before any text is copied: the pool is never reset, and the
// texts of the map's other blocks would only be released again.
void G_SpawnRaceTarget(void) {
    const char *classname = nullptr;
    // The search does not stop at a match, so the last classname in a block counts. The key
    // ignores case, but the class itself must match exactly.
    for (int i = 0; i < g_level->numSpawnVars; i++)
        if (!K_stricmp(g_level->spawnVars[i][0], "classname")) classname = g_level->spawnVars[i][1];
    const race_class_t *found = nullptr;
    for (const race_class_t &c : raceClasses)
        if (classname && !strcmp(classname, c.classname)) found = &c;
    game_entity_t *ent = G_Spawn();
    if (!found) {
        G_ReleaseEntity(ent);
        return;
    }
    for (int i = 0; i < g_level->numSpawnVars; i++)
        G_ApplySpawnKey(g_level->spawnVars[i][0], g_level->spawnVars[i][1], ent);
    // The origin is known only after all keys are applied; it is then copied to the trajectory
    // base and the current position so that all three agree.
    VectorCopy(ent->s.origin, ent->s.pos.trBase);
    VectorCopy(ent->s.origin, ent->r.currentOrigin);
    ent->use = found->use;
}

// Reads the entity text to its end, one block at a time, with spawning set meanwhile. The first
// block is required but creates no entity; each later one goes to G_SpawnRaceTarget.
void SpawnEntities(void) {
    g_level->spawning = 1;
    g_level->numSpawnVars = 0;
    if (!G_ParseSpawnVars()) G_RaiseError("SpawnEntities: no entities");
    while (G_ParseSpawnVars()) G_SpawnRaceTarget();
    g_level->spawning = 0;
}
