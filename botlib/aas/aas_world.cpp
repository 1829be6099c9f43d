// The area-awareness world: set-up with the library, loading for a map, the initialisation
// that completes over the following frames, the per-frame start and shutdown.
#include "botlib/aas/aas_route.h"

#include "core/core.h"

#include <string.h>

// Keeps the one global world that the other area code reads, and moves it through its states. A
// load leaves the world unready; each frame then calls AAS_WorldContinueInit until the
// reachability step has no work left, and clustering, an optional write of the file and routing
// follow in that same frame. The stages are called through a table and skipped where a slot is
// null. Index texts and entity storage live in the same global and are released at shutdown.
aas_world_t aasworld;
// Filled by position, so the order must match the fields of aas_stages_t.
aas_stages_t aasstages = {
    AAS_SetupReachability, AAS_ComputeReachabilityStep, AAS_BuildClusters,     AAS_OptimizeData,
    AAS_SetupRouting,      AAS_FreeRoutingData,         AAS_PrintRoutingStats, AAS_WriteRouteCacheFile,
    AAS_SetupAltRouting,   AAS_FreeAltRouting,
};

// Null before set-up and after shutdown, which AAS_WorldStartFrame checks before reading it.
static bot_library_variable_t *saveroutingcache;

void AAS_ReportError(const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    // Longer messages are cut to fit the buffer. The finished text is printed through "%s", so a
    // percent sign in it is not read as a format again.
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    botimport.BotImport_Print(PRT_FATAL, "%s", text);
}

// Game paths only, the file system's rule: map names come from the game module.
int AAS_NameIsSafe(const char *name) { return name && strstr(name, "..") == nullptr && strstr(name, "::") == nullptr; }

int AAS_IsInitialized(void) { return aasworld.initialized; }

int AAS_WorldLoaded(void) { return aasworld.loaded; }

float AAS_CurrentTime(void) { return aasworld.time; }

// The result lies on the endless line and may fall beyond either point, as d is not limited. For
// the point (3,4,0) and a line from (0,0,0) to (10,0,0), d is 3 and the result (3,0,0).
void AAS_ProjectPointOnLine(const vec3_t point, const vec3_t linep1, const vec3_t linep2, vec3_t proj) {
    vec3_t pvec, vec;
    VectorSubtract(point, linep1, pvec);
    VectorSubtract(linep2, linep1, vec);
    VectorNormalize(vec);
    float d = DotProduct(pvec, vec);
    VectorMA(linep1, d, vec, proj);
}

// ---------------------------------------------------------------- index texts

static void AAS_FreeIndexTexts(void) {
    for (int i = 0; i < MAX_INDEXTEXTS; i++) {
        BotMem_Free(aasworld.indextexts[i]);
        // Cleared slots matter to AAS_SetIndexTexts, which skips missing texts and leaves their
        // slots as they are.
        aasworld.indextexts[i] = nullptr;
    }
    aasworld.indexessetup = 0;
}

// Replaces the whole set with private copies, so the caller keeps its own texts. Entries beyond
// MAX_INDEXTEXTS are ignored.
void AAS_SetIndexTexts(int count, const char *const *texts) {
    AAS_FreeIndexTexts();
    for (int i = 0; i < count && i < MAX_INDEXTEXTS; i++) {
        if (!texts[i]) continue;
        int length = (int)strlen(texts[i]);
        aasworld.indextexts[i] = (char *)BotMem_Alloc(length + 1);
        Com_CopyBytes(aasworld.indextexts[i], texts[i], length + 1);
    }
    aasworld.indexessetup = 1;
}

// Models take up a stretch of the shared text table starting at MODELINDEX_FIRST. Failures return
// an empty string, so the result is never null.
const char *AAS_ModelFromIndex(int index) {
    if (!aasworld.indexessetup) {
        botimport.BotImport_Print(PRT_ERROR, "%s: index %d not setup\n", "ModelFromIndex", index);
        return "";
    }
    if (index < 0 || index >= MAX_MODELINDEXES) {
        botimport.BotImport_Print(PRT_ERROR, "%s: index %d out of range\n", "ModelFromIndex", index);
        return "";
    }
    const char *text = aasworld.indextexts[MODELINDEX_FIRST + index];
    if (!text) {
        // An empty index 0 is passed over without a message; any other unused index is reported.
        if (index) botimport.BotImport_Print(PRT_ERROR, "%s: reference to unused index %d\n", "ModelFromIndex", index);
        return "";
    }
    return text;
}

// The reverse of AAS_ModelFromIndex, ignoring case. 0 also stands for "not found", so it cannot be
// told from a match in slot 0.
int AAS_IndexFromModel(const char *modelname) {
    if (!aasworld.indexessetup) {
        botimport.BotImport_Print(PRT_ERROR, "%s: index not setup \"%s\"\n", "IndexFromModel", modelname);
        return 0;
    }
    for (int i = 0; i < MAX_MODELINDEXES; i++) {
        const char *text = aasworld.indextexts[MODELINDEX_FIRST + i];
        if (text && !K_stricmp(text, modelname)) return i;
    }
    return 0;
}

// ---------------------------------------------------------------- lifecycle

int AAS_WorldSetup(void) {
    aasworld.maxclients = (int)BotLibVar_Value("maxclients", "128");
    aasworld.maxentities = (int)BotLibVar_Value("maxentities", "1024");
    saveroutingcache = BotLibVar_Get("saveroutingcache", "0");
    // Frees the array of an earlier set-up before the pointer is replaced.
    BotMem_Free(aasworld.entities);
    // A negative maxentities counts as none.
    int count = aasworld.maxentities > 0 ? aasworld.maxentities : 0;
    aasworld.entities = (aas_entity_t *)BotMem_HunkAllocCleared(count * (int)sizeof(aas_entity_t));
    AAS_MarkEntitiesStale();
    aasworld.numframes = 0;
    return BLERR_NOERROR;
}

int AAS_WorldLoadMap(const char *mapname) {
    // No map name means nothing to load, which is not an error; the present world stays as it is.
    if (!mapname) return BLERR_NOERROR;
    // Cleared first so that AAS_WorldContinueInit runs its stages again for the new map.
    aasworld.initialized = 0;
    // The routing data was built for the old areas and has to go before the new file replaces
    // them.
    if (aasstages.FreeRoutingData) aasstages.FreeRoutingData();
    K_strncpyz(aasworld.mapname, mapname, sizeof(aasworld.mapname));
    // AAS_SetupLinkHeap below puts every link back on the free list, so entities must not keep
    // pointers to them.
    AAS_ClearEntityLinkFields();
    AAS_LoadMapEntities();

    char filename[MAX_KPATH];
    Com_sprintf(filename, sizeof(filename), "maps/%s.aas", mapname);
    int errnum = AAS_LoadFile(filename);
    // With loaded at 0, AAS_WorldContinueInit returns at once and the map runs without area data.
    if (errnum != BLERR_NOERROR) {
        aasworld.loaded = 0;
        return errnum;
    }
    botimport.BotImport_Print(PRT_MESSAGE, "loaded %s\n", filename);
    K_strncpyz(aasworld.filename, filename, sizeof(aasworld.filename));
    AAS_ReadPhysicsSettings();
    // Both follow the load, because the number of chain heads depends on the areas just read.
    AAS_SetupLinkHeap();
    AAS_SetupAreaLinks();
    if (aasstages.SetupReachability) aasstages.SetupReachability();
    if (aasstages.SetupAltRouting) aasstages.SetupAltRouting();
    return BLERR_NOERROR;
}

void AAS_WorldContinueInit(float time) {
    if (!aasworld.loaded || aasworld.initialized) return;
    // A nonzero result means reachability work is left; the next frame carries on from here.
    if (aasstages.ContinueReachability && aasstages.ContinueReachability()) return;
    if (aasstages.InitClustering) aasstages.InitClustering();
    // Written only now, when reachability and clusters are complete. Optimizing happens only on
    // the way to a write.
    if (aasworld.savefile || BotLibVar_GetValue("forcewrite")) {
        if (BotLibVar_Value("aasoptimize", "0") && aasstages.Optimize) aasstages.Optimize();
        if (AAS_WriteFile(aasworld.filename)) {
            botimport.BotImport_Print(PRT_MESSAGE, "%s written succesfully\n", aasworld.filename);
        } else {
            botimport.BotImport_Print(PRT_ERROR, "couldn't write %s\n", aasworld.filename);
        }
    }
    if (aasstages.InitRouting) aasstages.InitRouting();
    // Set last, so code that asks AAS_IsInitialized sees a yes only once routing has been set up.
    aasworld.initialized = 1;
    botimport.BotImport_Print(PRT_MESSAGE, "AAS initialized.\n");
}

int AAS_WorldStartFrame(float time) {
    aasworld.time = time;
    // Stale entities are unlinked before all are marked stale for the new frame. The other way
    // round, entities updated in the last frame would already be marked when the unlinking looks
    // at them.
    AAS_UnlinkStaleEntities();
    AAS_MarkEntitiesStale();
    AAS_WorldContinueInit(time);
    if (botlibglobals.developer) {
        // The debug variables work as one-shot requests: each is set back to "0" once served.
        if (BotLibVar_GetValue("showcacheupdates")) {
            if (aasstages.PrintRoutingStats) aasstages.PrintRoutingStats();
            BotLibVar_Set("showcacheupdates", "0");
        }
        if (BotLibVar_GetValue("showmemoryusage")) {
            BotMem_PrintUsage();
            BotLibVar_Set("showmemoryusage", "0");
        }
        if (BotLibVar_GetValue("memorydump")) {
            BotMem_DumpBlocks();
            BotLibVar_Set("memorydump", "0");
        }
    }
    // The cache can only be written once routing exists; until then the request waits.
    if (saveroutingcache && saveroutingcache->value && aasworld.initialized) {
        if (aasstages.WriteRouteCache) aasstages.WriteRouteCache();
        BotLibVar_Set("saveroutingcache", "0");
    }
    aasworld.numframes++;
    return BLERR_NOERROR;
}

void AAS_WorldShutdown(void) {
    if (aasstages.FreeAltRouting) aasstages.FreeAltRouting();
    AAS_FreeMapEntities();
    if (aasstages.FreeRoutingData) aasstages.FreeRoutingData();
    AAS_ShutdownReachability();
    AAS_FreeLinkHeap();
    AAS_FreeAreaLinks();
    AAS_FreeFileData();
    BotMem_Free(aasworld.entities);
    AAS_FreeIndexTexts();
    AAS_ClearShowState();   // the engine's line handles do not outlive the library
    // Wipes every remaining pointer, so all memory the world owns has to be freed above.
    Com_FillBytes(&aasworld, 0, sizeof(aasworld));
    saveroutingcache = nullptr;
    botimport.BotImport_Print(PRT_MESSAGE, "AAS shutdown.\n");
}
