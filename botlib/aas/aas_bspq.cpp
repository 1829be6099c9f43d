// The library's window onto the engine's world (traces, contents, visibility, brush-model
// bounds) and its parsed copy of the map's entity text.
#include "botlib/aas/aas_local.h"
#include "botlib/script/script.h"

#include "core/core.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Passes world queries on to the engine through botimport and answers key lookups from the map's
// entity text. AAS_LoadMapEntities clears bspworld, copies the engine's string into hunk memory
// and has it parsed into one list of key and value pairs per entity; the typed getters go through
// AAS_MapEntityValue to search those lists. Entity 0 is kept unused so that 0 can mean none, which
// leaves 2047 usable slots. Before loading, numentities is 0 and lookups fail.
#define MAX_BSPENTITIES 2048

struct bsp_epair_t {
    char *key;
    char *value;
    bsp_epair_t *next;
};

static struct {
    int loaded;
    int entdatasize;
    char *dentdata;
    // Counts the unused slot 0 as well, so valid entities run from 1 to numentities - 1.
    int numentities;
    bsp_epair_t *entities[MAX_BSPENTITIES];
} bspworld;

// ---------------------------------------------------------------- engine forwards

bot_trace_result_t *AAS_BoxTrace(bot_trace_result_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                                 const vec3_t end, int passent, int contentmask) {
    botimport.BotImport_Trace(trace, start, mins, maxs, end, passent, contentmask);
    return trace;
}

int AAS_PointContentsAt(const vec3_t point) { return botimport.BotImport_PointContents(point); }

int AAS_PointsVisible(const vec3_t p1, const vec3_t p2) { return botimport.BotImport_InPVS(p1, p2); }

void AAS_BSPModelBounds(int modelnum, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin) {
    botimport.BotImport_ModelBounds(modelnum, angles, mins, maxs, origin);
}

// The trace passed in must already hold a result, since its fraction is the one to beat. It is
// replaced, and 1 returned, only when the entity is hit strictly earlier.
int AAS_TraceAgainstEntity(int entnum, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                           int contentmask, bot_trace_result_t *trace) {
    bot_trace_result_t enttrace;
    Com_FillBytes(&enttrace, 0, sizeof(enttrace));
    botimport.BotImport_EntityTrace(&enttrace, start, mins, maxs, end, entnum, contentmask);
    if (enttrace.fraction < trace->fraction) {
        Com_CopyBytes(trace, &enttrace, sizeof(enttrace));
        return 1;
    }
    return 0;
}

void *AAS_LinkEntityToBSP(const vec3_t absmins, const vec3_t absmaxs, int entnum) { return nullptr; }

void AAS_UnlinkEntityFromBSP(void *leaves) {}

int AAS_PointsAudible(const vec3_t p1, const vec3_t p2) { return 1; }

int AAS_EntitiesInBox(const vec3_t mins, const vec3_t maxs, int *list, int maxcount) { return 0; }

// ---------------------------------------------------------------- map entities

int AAS_NextMapEntity(int ent) {
    // Start with 0 and stop when 0 comes back: with numentities at 4 the calls give 1, 2, 3, then
    // 0. A negative number also gives 0.
    if (ent >= 0 && ent + 1 < bspworld.numentities && ent + 1 >= 1) return ent + 1;
    return 0;
}

int AAS_MapEntityNumberValid(int ent) {
    if (ent <= 0 || ent >= bspworld.numentities) {
        botimport.BotImport_Print(PRT_MESSAGE, "bsp entity out of range\n");
        return 0;
    }
    return 1;
}

// Keys are compared with case. Pairs are put at the head of the list while parsing, so if an
// entity repeats a key, the last one in the text is found.
static const char *AAS_FindMapEntityValue(int ent, const char *key) {
    if (!AAS_MapEntityNumberValid(ent)) return nullptr;
    for (bsp_epair_t *ep = bspworld.entities[ent]; ep; ep = ep->next) {
        if (!strcmp(ep->key, key)) return ep->value;
    }
    return nullptr;
}

int AAS_MapEntityValue(int ent, const char *key, char *value, int size) {
    // Emptied before the search, so a missing key leaves an empty string rather than old contents.
    if (value && size > 0) value[0] = 0;   // a size of 0 or less writes nothing
    const char *found = AAS_FindMapEntityValue(ent, key);
    if (!found) return 0;
    BotLib_CopyText(value, found, size);
    return 1;
}

int AAS_MapEntityVector(int ent, const char *key, vec3_t v) {
    char buf[128];
    VectorClear(v);
    if (!AAS_MapEntityValue(ent, key, buf, sizeof(buf))) return 0;
    // Numbers missing from the text stay 0: "10 20" gives 10, 20, 0 and still returns 1, because
    // the result only says that the key exists.
    double v1 = 0, v2 = 0, v3 = 0;
    sscanf(buf, "%lf %lf %lf", &v1, &v2, &v3);
    v[0] = (float)v1;
    v[1] = (float)v2;
    v[2] = (float)v3;
    return 1;
}

int AAS_MapEntityFloat(int ent, const char *key, float *value) {
    char buf[128];
    *value = 0;
    if (!AAS_MapEntityValue(ent, key, buf, sizeof(buf))) return 0;
    *value = (float)atof(buf);
    return 1;
}

int AAS_MapEntityInt(int ent, const char *key, int *value) {
    char buf[128];
    *value = 0;
    // A found value that is not a number yields 0 with a result of 1; "12.7" yields 12.
    if (!AAS_MapEntityValue(ent, key, buf, sizeof(buf))) return 0;
    *value = atoi(buf);
    return 1;
}

static char *AAS_HunkCopyText(const char *text) {
    int length = (int)strlen(text);
    char *copy = (char *)BotMem_HunkAlloc(length + 1);
    Com_CopyBytes(copy, text, length + 1);
    return copy;
}

// Used when the text is malformed: entities read before the error are dropped too, and a
// numentities of 0 makes later lookups fail.
static void AAS_DropMapEntityPairs(void) {
    for (int i = 0; i < MAX_BSPENTITIES; i++) bspworld.entities[i] = nullptr;   // hunk memory
    bspworld.numentities = 0;
}

// Expects a run of entities, each an opening brace, quoted key and value pairs, and a closing
// brace. Every way out of the loop reaches Script_Free at the end.
static void AAS_ReadMapEntityText(void) {
    LexScript *script = Script_LoadMemory(bspworld.dentdata, bspworld.entdatasize, "entdata");
    Script_SetFlags(script, SCFL_NOSTRINGWHITESPACES | SCFL_NOSTRINGESCAPECHARS);
    PrecompToken token;
    bspworld.numentities = 1;
    while (Script_ReadToken(script, &token)) {
        if (strcmp(token.string, "{")) {
            Script_Error(script, "invalid %s\n", token.string);
            AAS_DropMapEntityPairs();
            break;
        }
        // Running out of slots keeps the entities already read, unlike a syntax error, which drops
        // them.
        if (bspworld.numentities >= MAX_BSPENTITIES) {
            botimport.BotImport_Print(PRT_MESSAGE, "too many entities in BSP file\n");
            break;
        }
        // The slot is counted before its pairs are read. Its list starts empty because loading
        // cleared bspworld.
        int ent = bspworld.numentities++;
        int closed = 0, failed = 0;
        while (Script_ReadToken(script, &token)) {
            if (!strcmp(token.string, "}")) {
                closed = 1;
                break;
            }
            if (token.type != TT_STRING) {
                Script_Error(script, "invalid %s\n", token.string);
                failed = 1;
                break;
            }
            bsp_epair_t *ep = (bsp_epair_t *)BotMem_HunkAllocCleared((int)sizeof(bsp_epair_t));
            // The quotes go before the copy, so that lookups can compare with a bare key.
            Script_StripDoubleQuotes(token.string);
            ep->key = AAS_HunkCopyText(token.string);
            if (!Script_ExpectTokenType(script, TT_STRING, 0, &token)) {
                failed = 1;
                break;
            }
            Script_StripDoubleQuotes(token.string);
            ep->value = AAS_HunkCopyText(token.string);
            ep->next = bspworld.entities[ent];
            bspworld.entities[ent] = ep;
        }
        // The text ended inside an entity.
        if (!failed && !closed) {
            Script_Error(script, "missing }\n");
            failed = 1;
        }
        if (failed) {
            AAS_DropMapEntityPairs();
            break;
        }
    }
    Script_Free(script);
}

void AAS_FreeMapEntities(void) {
    Com_FillBytes(&bspworld, 0, sizeof(bspworld));   // pairs and text are hunk memory
}

int AAS_LoadMapEntities(void) {
    AAS_FreeMapEntities();
    const char *text = botimport.BotImport_EntityString();
    // No string is treated as an empty one: the copy is one byte long and parsing finds no
    // entities.
    if (!text) text = "";
    bspworld.entdatasize = (int)strlen(text) + 1;
    bspworld.dentdata = (char *)BotMem_HunkAlloc(bspworld.entdatasize);
    Com_CopyBytes(bspworld.dentdata, text, bspworld.entdatasize);
    AAS_ReadMapEntityText();
    bspworld.loaded = 1;
    return 0;
}
