// The bot library's entry: the import and export tables, set-up and shutdown, library
// variables through the table, the start frame, map loading and entity updates.
#include "botlib/botlib_local.h"
#include "botlib/aas/aas_route.h"
#include "botlib/ai/ai_local.h"
#include "botlib/script/script.h"

#include "core/core.h"

#include <string.h>

// Gives the engine a table of library functions in return for the table of services it supplies,
// and runs the library's life cycle behind it. BotLib_GetAPI must come first, since messages go
// out through botimport, which it fills. BotLib_Setup then starts the parts one after another and
// raises botlibglobals.setup only when the last has succeeded. Shutdown, start frame, map loading
// and entity updates test that flag and refuse to run without it. The variable calls do not test
// it, so the engine can set the client and entity limits before setup reads them.
bot_import_table_t botimport;
botlib_globals_t botlibglobals;
static bot_export_table_t be_botlib_export;
static int botlibUnusedWord;   // the further word of library state that setup clears

// Called first by the entry points that need a finished setup; funcname goes into the message to
// show which call came too early.
static int BotLibSetupCheck(const char *funcname) {
    if (!botlibglobals.setup) {
        botimport.BotImport_Print(PRT_ERROR, "%s: bot library used before being setup\n", funcname);
        return 0;
    }
    return 1;
}

// Valid numbers run from 0 to maxentities - 1: with the default of 1024, entity 1023 passes and
// 1024 fails. Until setup first reads the limit it is 0, and no number passes.
static int BotLibValidEntityNumber(int entnum, const char *funcname) {
    if (entnum < 0 || entnum >= botlibglobals.maxentities) {
        botimport.BotImport_Print(PRT_ERROR, "%s: invalid entity number %d, [0, %d]\n", funcname, entnum,
                                  botlibglobals.maxentities - 1);
        return 0;
    }
    return 1;
}

int BotLibValidClientNumber(int clientnum, const char *funcname) {
    if (clientnum < 0 || clientnum >= botlibglobals.maxclients) {
        botimport.BotImport_Print(PRT_ERROR, "%s: invalid client number %d, [0, %d]\n", funcname, clientnum,
                                  botlibglobals.maxclients - 1);
        return 0;
    }
    return 1;
}

// Set while the parts of a setup may hold anything, also when that setup failed or was cut
// short by an error (a hunk allocation during a level): the next setup releases them first.
static int botlibPartsUp;

// Runs at shutdown and also at the start of a repeated setup. It may then meet parts that a failed
// setup never reached, so each part's shutdown has to cope with that.
static void BotLib_ShutdownParts(void) {
    BotChat_Shutdown();
    BotMove_Shutdown();
    BotGoal_Shutdown();
    BotWeapon_Shutdown();
    BotWeight_Shutdown();
    BotChar_Shutdown();
    AAS_WorldShutdown();
    BotAction_Shutdown();
    botlibPartsUp = 0;
}

static int BotLib_Setup(void) {
    // A second setup runs every step again over released parts: a loaded world must not
    // outlive the flag that lets shutdown free it (its lumps live on the level's hunk).
    if (botlibglobals.setup || botlibPartsUp) BotLib_ShutdownParts();
    // Read without a default: an unset bot_developer counts as 0 and is not created, unlike the
    // two limits below.
    botlibglobals.developer = (int)BotLibVar_GetValue("bot_developer");
    botlibglobals.setup = 0;
    botlibglobals.maxentities = 0;
    botlibglobals.maxclients = 0;
    botlibUnusedWord = 0;
    // Opens a file only if the library variable "log" is nonzero, so that variable has to be set
    // before setup.
    BotLog_Open("botlib.log");
    botimport.BotImport_Print(PRT_MESSAGE, "------- BotLib Initialization -------\n");
    botlibglobals.maxclients = (int)BotLibVar_Value("maxclients", "128");
    botlibglobals.maxentities = (int)BotLibVar_Value("maxentities", "1024");
    // Raised before the first part starts, so that an early return below still leaves a mark for
    // the next setup.
    botlibPartsUp = 1;
    int errnum = AAS_WorldSetup();
    if (errnum != BLERR_NOERROR) return errnum;
    errnum = BotAction_Setup();
    if (errnum != BLERR_NOERROR) return errnum;
    errnum = BotWeapon_Setup();
    if (errnum != BLERR_NOERROR) return errnum;
    errnum = BotGoal_Setup();
    if (errnum != BLERR_NOERROR) return errnum;
    errnum = BotChat_Setup();
    if (errnum != BLERR_NOERROR) return errnum;
    errnum = BotMove_Setup();
    if (errnum != BLERR_NOERROR) return errnum;
    // Reached only when all six parts succeeded; after an early return the flag stays 0.
    botlibglobals.setup = 1;
    return BLERR_NOERROR;
}

static int BotLibShutdown(void) {
    if (!BotLibSetupCheck("BotLibShutdown")) return BLERR_LIBRARYNOTSETUP;
    // The parts go first, while the variables and the log still exist for them.
    BotLib_ShutdownParts();
    // The limits go too, so a later setup falls back to the defaults unless the engine sets them
    // again.
    BotLibVar_FreeAll();
    Precomp_RemoveAllGlobalDefines();
    BotLog_Shutdown();
    botlibglobals.setup = 0;
    Precomp_CheckOpenSources();
    return BLERR_NOERROR;
}

static int BotLib_SetVariable(const char *name, const char *value) {
    BotLibVar_Set(name, value);
    return BLERR_NOERROR;
}

// An unknown name yields empty text and still returns BLERR_NOERROR, so the caller cannot tell it
// from a variable set to empty text.
static int BotLib_GetVariable(const char *name, char *value, int size) {
    BotLib_CopyText(value, BotLibVar_String(name), size);   // a size below 1 writes nothing
    return BLERR_NOERROR;
}

static int BotStartFrame(float time) {
    if (!BotLibSetupCheck("BotStartFrame")) return BLERR_LIBRARYNOTSETUP;
    return AAS_WorldStartFrame(time);
}

static int BotLoadMap(const char *mapname) {
    if (!BotLibSetupCheck("BotLoadMap")) return BLERR_LIBRARYNOTSETUP;
    botimport.BotImport_Print(PRT_MESSAGE, "------------ Map Loading ------------\n");
    int errnum = AAS_WorldLoadMap(mapname);
    if (errnum != BLERR_NOERROR) return errnum;
    // Items and movers are prepared only after the world has loaded; a failed load returns before
    // both.
    BotGoal_InitLevelItems();
    BotMove_BuildMoverTable();
    botimport.BotImport_Print(PRT_MESSAGE, "-------------------------------------\n");
    return BLERR_NOERROR;
}

static int BotUpdateEntity(int ent, const bot_entity_update_t *state) {
    if (!BotLibSetupCheck("BotUpdateEntity")) return BLERR_LIBRARYNOTSETUP;
    if (!BotLibValidEntityNumber(ent, "BotUpdateEntity")) return BLERR_INVALIDENTITYNUMBER;
    return AAS_UpdateEntity(ent, state);
}

static int BotLib_Test(int parm0, char *parm1, vec3_t parm2, vec3_t parm3) { return 0; }

static void BotLib_FillAASPart(bot_export_table_t *e) {
    e->AAS_EntityInfo = AAS_EntityInfo;
    e->AAS_IsInitialized = AAS_IsInitialized;
    e->AAS_PresenceTypeBoundingBox = AAS_PresenceTypeBoundingBox;
    e->AAS_CurrentTime = AAS_CurrentTime;
    e->AAS_PointAreaNum = AAS_PointAreaNum;
    e->AAS_ReachabilityAreaIndex = AAS_ReachabilityAreaIndex;
    e->AAS_TraceAreas = AAS_TraceAreas;
    e->AAS_AreasInBox = AAS_AreasInBox;
    e->AAS_AreaInfo = AAS_AreaInfo;
    e->AAS_PointContentsAt = AAS_PointContentsAt;
    e->AAS_NextMapEntity = AAS_NextMapEntity;
    e->AAS_MapEntityValue = AAS_MapEntityValue;
    e->AAS_MapEntityVector = AAS_MapEntityVector;
    e->AAS_MapEntityFloat = AAS_MapEntityFloat;
    e->AAS_MapEntityInt = AAS_MapEntityInt;
    e->AAS_AreaReachability = AAS_AreaReachability;
    e->AAS_GoalAreaTravelTime = AAS_GoalAreaTravelTime;
    e->AAS_EnableRoutingArea = AAS_EnableRoutingArea;
    e->AAS_RoutePrediction = AAS_RoutePrediction;
    e->AAS_AltRouteGoals = AAS_AltRouteGoals;
    e->AAS_IsSwimming = AAS_IsSwimming;
    e->AAS_PredictEntityMovement = AAS_PredictEntityMovement;
}

static void BotLib_FillTopLevelPart(bot_export_table_t *e) {
    e->BotLib_Setup = BotLib_Setup;
    e->BotLibShutdown = BotLibShutdown;
    e->BotLib_SetVariable = BotLib_SetVariable;
    e->BotLib_GetVariable = BotLib_GetVariable;
    e->Precomp_AddGlobalDefine = Precomp_AddGlobalDefine;
    e->Precomp_LoadSourceHandle = Precomp_LoadSourceHandle;
    e->Precomp_FreeSourceHandle = Precomp_FreeSourceHandle;
    e->Precomp_ReadTokenHandle = Precomp_ReadTokenHandle;
    e->Precomp_SourceFileAndLine = Precomp_SourceFileAndLine;
    e->BotStartFrame = BotStartFrame;
    e->BotLoadMap = BotLoadMap;
    e->BotUpdateEntity = BotUpdateEntity;
    e->BotLib_Test = BotLib_Test;
}

bot_export_table_t *BotLib_GetAPI(int apiVersion, const bot_import_table_t *import) {
    // Copied before the version test, because a mismatch is itself reported through botimport.
    Com_CopyBytes(&botimport, import, sizeof(botimport));
    // Cleared so that an entry no filler sets is null and not left from an earlier call. The table
    // is one static object, so each successful call returns the same address.
    Com_FillBytes(&be_botlib_export, 0, sizeof(be_botlib_export));
    if (apiVersion != BOTLIB_API_VERSION) {
        botimport.BotImport_Print(PRT_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n", BOTLIB_API_VERSION,
                                  apiVersion);
        return nullptr;
    }
    BotLib_FillAASPart(&be_botlib_export);
    BotAI_FillActionPart(&be_botlib_export);
    BotAI_FillAIPart(&be_botlib_export);
    BotLib_FillTopLevelPart(&be_botlib_export);
    return &be_botlib_export;
}
