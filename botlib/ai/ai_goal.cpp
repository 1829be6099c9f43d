// Goal AI: the item configuration, the level's items (placed at map load, dropped ones as
// they come to rest), map locations and camp spots, and per bot a goal state with a goal
// stack, goals to avoid for a while and item weights that choose the next item to fetch.
#include "botlib/ai/ai_local.h"
#include "botlib/aas/aas_route.h"
#include "botlib/script/script.h"

#include "core/core.h"

#include <string.h>

#define MAX_GOALSTACK 8   // entries 1..7 are used
// Slots per bot for goals being avoided. A slot whose time has passed can be reused, so 256 limits
// the goals avoided at one moment, not over a whole level.
#define MAX_AVOIDGOALS 256
#define AVOID_DEFAULT_TIME 30
#define AVOID_MINIMUM_TIME 10
#define AVOID_DROPPED_TIME 10
#define DROPPED_LIFETIME 30
#define ITEM_LINK_DISTANCE 30
#define ENTITYTYPE_ITEM 2
#define MAX_ENTITY_VALUE 128

// These bits come from map entity keys. The three game type bits are tested by
// BotGoal_GameTypeAllows. IFL_NOTBOT is tested separately where goals are handed out, so such an
// item is still tracked and linked to its entity.
#define IFL_NOTFREE 1
#define IFL_NOTTEAM 2
#define IFL_NOTSINGLE 4
#define IFL_NOTBOT 8
#define IFL_ROAM 0x10

// One item kind from the item configuration. The script reader writes into it through byte
// offsets, so a field that moves or changes type must be changed in iteminfo_fields too.
struct iteminfo_t {
    char classname[32];
    char name[MAX_STRINGFIELD];
    char model[MAX_STRINGFIELD];
    int modelindex;
    int type;
    int index;
    float respawntime;
    vec3_t mins;
    vec3_t maxs;
    int number;
};
// With the model index at 192 after a 32 byte classname, the two string fields take 80 bytes each:
// 32 + 80 + 80 = 192. Four 4 byte fields then put mins at 208, and two vectors of 12 bytes put
// number at 232.
static_assert(sizeof(iteminfo_t) == 236, "iteminfo layout");
static_assert(offsetof(iteminfo_t, modelindex) == 192, "iteminfo layout");
static_assert(offsetof(iteminfo_t, mins) == 208, "iteminfo layout");
static_assert(offsetof(iteminfo_t, number) == 232, "iteminfo layout");

#define ITEMINFO_OFS(x) (int)offsetof(iteminfo_t, x)

// Two members are absent here because the script body does not set them: classname is the quoted
// string before the body, and number is the position in the file. The entry with a null name ends
// the table.
static const StructField iteminfo_fields[] = {
    {"name", ITEMINFO_OFS(name), FT_STRING, 0, 0, 0, nullptr},
    {"model", ITEMINFO_OFS(model), FT_STRING, 0, 0, 0, nullptr},
    {"modelindex", ITEMINFO_OFS(modelindex), FT_INT, 0, 0, 0, nullptr},
    {"type", ITEMINFO_OFS(type), FT_INT, 0, 0, 0, nullptr},
    {"index", ITEMINFO_OFS(index), FT_INT, 0, 0, 0, nullptr},
    {"respawntime", ITEMINFO_OFS(respawntime), FT_FLOAT, 0, 0, 0, nullptr},
    {"mins", ITEMINFO_OFS(mins), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr},
    {"maxs", ITEMINFO_OFS(maxs), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};

static const StructDef iteminfo_struct = {(int)sizeof(iteminfo_t), iteminfo_fields};

// Header of a single block: iteminfo points at the array that directly follows it, so the two are
// allocated and given up together.
struct itemconfig_t {
    int numiteminfo;
    iteminfo_t *iteminfo;
};

// An item instance in the level. It sits either on the free list, chained through next alone, or
// on the levelitems list, chained both ways.
struct levelitem_t {
    // Identifies the item outside this list. Goals and avoid slots keep this number instead of a
    // pointer, because a record can be returned and reused while they still refer to it.
    int number;
    int iteminfo;
    int flags;
    float weight;
    vec3_t origin;
    // Area a bot travels to for the item, or 0 when none was found. It is computed from origin
    // together with goalorigin, so the three must change together.
    int goalareanum;
    vec3_t goalorigin;
    // 0 until a resting entity is linked. Until then the item is not offered as a goal by
    // BotGoal_ChooseItem, unless it is a roam item.
    int entitynum;
    float timeout;   // 0 for placed items
    levelitem_t *prev, *next;
};

struct maplocation_t {
    vec3_t origin;
    int areanum;
    char name[128];
    maplocation_t *next;
};

struct campspot_t {
    vec3_t origin;
    int areanum;
    char name[128];
    float range;
    float weight;
    float wait;
    float random;
    campspot_t *next;
};

struct BotGoalState {
    BotWeightConfig *itemweightconfig;
    // Maps an index in itemconfig->iteminfo to a weight index in itemweightconfig, with a negative
    // value for no weight. It is valid just for the pair of configurations it was built from.
    int *itemweightindex;
    int client;
    // Last usable area of the bot, kept as the starting point for item choice when its current
    // position gives none.
    int lastreachabilityarea;
    bot_goal_record_t goalstack[MAX_GOALSTACK];
    int goalstacktop;
    // Runs parallel to avoidgoaltimes: slot i holds a goal number and the absolute time at which
    // avoiding it ends, not a duration.
    int avoidgoals[MAX_AVOIDGOALS];
    float avoidgoaltimes[MAX_AVOIDGOALS];
};

// Handles run from 1 to BOTAI_MAX_HANDLES, which is why there is one extra entry. Handle 0 means
// failure.
static BotGoalState *botgoalstates[BOTAI_MAX_HANDLES + 1];
static itemconfig_t *itemconfig;
static levelitem_t *levelitemheap;
static levelitem_t *freelevelitems;
static levelitem_t *levelitems;
// Highest number given to a placed item. Dropped items are numbered above it, so it must stay
// fixed between map loads.
static int numlevelitems;
static maplocation_t *maplocations;
static campspot_t *campspots;
static int g_gametype;

// ---------------------------------------------------------------- item configuration

static itemconfig_t *BotGoal_ParseItemFile(const char *filename) {
    // Library variable texts never convert to negative values.
    int max_iteminfo = (int)BotLibVar_Value("max_iteminfo", "256");
    PrecompSource *source = BotAI_LoadSource(filename);
    if (!source) {
        botimport.BotImport_Print(PRT_ERROR, "counldn't load %s\n", filename);
        return nullptr;
    }
    // The table is sized for the limit before parsing, since the number of definitions is not
    // known yet. The default of 256 entries takes 256 * 236 = 60416 bytes plus the header.
    itemconfig_t *ic = (itemconfig_t *)BotMem_HunkAllocCleared((int)sizeof(itemconfig_t) +
                                                               max_iteminfo * (int)sizeof(iteminfo_t));
    ic->iteminfo = (iteminfo_t *)(ic + 1);
    PrecompToken token;
    int failed = 0;
    // Each round reads one definition: the word iteminfo, a quoted classname, then the field
    // block. A single bad definition rejects the whole file, not just that entry.
    while (!failed && Precomp_ReadToken(source, &token)) {
        if (strcmp(token.string, "iteminfo")) {
            Precomp_SourceError(source, "unknown definition %s\n", token.string);
            failed = 1;
            break;
        }
        // Tested before the slot is addressed, so a file with exactly max_iteminfo definitions
        // loads and the next one fails.
        if (ic->numiteminfo >= max_iteminfo) {
            Precomp_SourceError(source, "more than %d item info defined\n", max_iteminfo);
            failed = 1;
            break;
        }
        iteminfo_t *ii = &ic->iteminfo[ic->numiteminfo];
        Com_FillBytes(ii, 0, sizeof(*ii));
        if (!Precomp_ExpectTokenType(source, TT_STRING, 0, &token)) {
            failed = 1;
            break;
        }
        // The string token still carries its quotes. They must go, because classname is later
        // compared with the plain text of the map entities.
        Script_StripDoubleQuotes(token.string);
        K_strncpyz(ii->classname, token.string, sizeof(ii->classname));
        if (!Struct_ReadFromScript(source, &iteminfo_struct, ii)) {
            failed = 1;
            break;
        }
        // Counted after the body has been read, so numiteminfo covers complete entries, and number
        // equals the entry's array index.
        ii->number = ic->numiteminfo++;
    }
    Precomp_FreeSource(source);
    if (failed) return nullptr;   // the block stays on the hunk until the level ends
    if (!ic->numiteminfo) botimport.BotImport_Print(PRT_WARNING, "no item info loaded\n");
    botimport.BotImport_Print(PRT_MESSAGE, "loaded %s\n", filename);
    return ic;
}

// ---------------------------------------------------------------- level items

static void BotGoal_ResetItemPool(void) {
    // Freeing the block invalidates each record on both lists, so the list heads are reset with
    // it.
    BotMem_Free(levelitemheap);
    int count = (int)BotLibVar_Value("max_levelitems", "256");
    levelitemheap = nullptr;
    freelevelitems = nullptr;
    levelitems = nullptr;
    if (count <= 0) return;
    levelitemheap = (levelitem_t *)BotMem_AllocCleared(count * (int)sizeof(levelitem_t));
    // The loop stops one short: the last record keeps the null next from the cleared allocation,
    // and that ends the free list.
    for (int i = 0; i < count - 1; i++) levelitemheap[i].next = &levelitemheap[i + 1];
    freelevelitems = levelitemheap;
}

static levelitem_t *BotGoal_TakeItemRecord(void) {
    levelitem_t *li = freelevelitems;
    if (!li) {
        botimport.BotImport_Print(PRT_FATAL, "out of level items\n");
        return nullptr;
    }
    // The link has to be read before the record is cleared, or the rest of the free list would be
    // lost.
    freelevelitems = li->next;
    Com_FillBytes(li, 0, sizeof(*li));
    return li;
}

static void BotGoal_ReturnItemRecord(levelitem_t *li) {
    li->next = freelevelitems;
    li->prev = nullptr;
    freelevelitems = li;
}

// Inserts at the head, so walks over levelitems meet the newest record first.
static void BotGoal_LinkLevelItem(levelitem_t *li) {
    li->prev = nullptr;
    li->next = levelitems;
    if (levelitems) levelitems->prev = li;
    levelitems = li;
}

// Leaves the record's own links as they were. A caller that is walking the list must have saved
// next beforehand, since returning the record to the pool overwrites it.
static void BotGoal_UnlinkLevelItem(levelitem_t *li) {
    if (li->prev) {
        li->prev->next = li->next;
    } else {
        levelitems = li->next;
    }
    if (li->next) li->next->prev = li->prev;
}

// Game type 2 checks the single player bit, 0 and 1 the free for all bit, and 3 or higher the team
// bit. An item marked notteam is thus refused in type 3 but allowed in type 1.
static int BotGoal_GameTypeAllows(const levelitem_t *li) {
    if (g_gametype == 2 && (li->flags & IFL_NOTSINGLE)) return 0;
    if (g_gametype < 2 && (li->flags & IFL_NOTFREE)) return 0;
    if (g_gametype >= 3 && (li->flags & IFL_NOTTEAM)) return 0;
    return 1;
}

static void BotGoal_FreePlaces(void) {
    while (maplocations) {
        maplocation_t *next = maplocations->next;
        BotMem_Free(maplocations);
        maplocations = next;
    }
    while (campspots) {
        campspot_t *next = campspots->next;
        BotMem_Free(campspots);
        campspots = next;
    }
}

// Rebuilds both place lists from the map entities. The old lists are freed first, so a second map
// load does not mix places of two maps.
static void BotGoal_CollectPlaces(void) {
    BotGoal_FreePlaces();
    int numlocations = 0, numcampspots = 0;
    char classname[MAX_ENTITY_VALUE];
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        if (!AAS_MapEntityValue(ent, "classname", classname, sizeof(classname))) continue;
        if (!strcmp(classname, "target_location")) {
            maplocation_t *ml = (maplocation_t *)BotMem_AllocCleared((int)sizeof(maplocation_t));
            AAS_MapEntityVector(ent, "origin", ml->origin);
            AAS_MapEntityValue(ent, "message", ml->name, sizeof(ml->name));
            ml->areanum = AAS_PointAreaNum(ml->origin);
            ml->next = maplocations;
            maplocations = ml;
            numlocations++;
        } else if (!strcmp(classname, "info_camp")) {
            campspot_t *cs = (campspot_t *)BotMem_AllocCleared((int)sizeof(campspot_t));
            AAS_MapEntityVector(ent, "origin", cs->origin);
            AAS_MapEntityValue(ent, "message", cs->name, sizeof(cs->name));
            AAS_MapEntityFloat(ent, "range", &cs->range);
            AAS_MapEntityFloat(ent, "weight", &cs->weight);
            AAS_MapEntityFloat(ent, "wait", &cs->wait);
            AAS_MapEntityFloat(ent, "random", &cs->random);
            cs->areanum = AAS_PointAreaNum(cs->origin);
            // A camp spot without an area is dropped, as a bot could not be sent there. A map
            // location is kept even with area 0.
            if (!cs->areanum) {
                botimport.BotImport_Print(PRT_MESSAGE, "camp spot at %1.1f %1.1f %1.1f in solid\n", cs->origin[0],
                                          cs->origin[1], cs->origin[2]);
                BotMem_Free(cs);
                continue;
            }
            cs->next = campspots;
            campspots = cs;
            numcampspots++;
        }
    }
    if (botlibglobals.developer) {
        botimport.BotImport_Print(PRT_MESSAGE, "%d map locations\n", numlocations);
        botimport.BotImport_Print(PRT_MESSAGE, "%d camp spots\n", numcampspots);
    }
}

static const iteminfo_t *BotGoal_InfoOf(const levelitem_t *li) { return &itemconfig->iteminfo[li->iteminfo]; }

// Builds the item list for a new map. Places, pool and count are reset before the early return, so
// items of the previous map are gone even when no configuration or no world is loaded.
void BotGoal_InitLevelItems(void) {
    BotGoal_CollectPlaces();
    BotGoal_ResetItemPool();
    numlevelitems = 0;
    if (!itemconfig || !AAS_WorldLoaded()) return;
    for (int i = 0; i < itemconfig->numiteminfo; i++) {
        // Worth a log line because BotGoal_UpdateEntityItems ignores entities with model index 0,
        // so an item of this kind can never be linked to one.
        if (!itemconfig->iteminfo[i].modelindex) {
            BotLog_PrintfStamped("item %s has modelindex 0", itemconfig->iteminfo[i].classname);
        }
    }
    char classname[MAX_ENTITY_VALUE];
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        if (!AAS_MapEntityValue(ent, "classname", classname, sizeof(classname))) continue;
        int i;
        for (i = 0; i < itemconfig->numiteminfo; i++) {
            if (!strcmp(classname, itemconfig->iteminfo[i].classname)) break;
        }
        if (i >= itemconfig->numiteminfo) {
            BotLog_Printf("entity %s unknown item\r\n", classname);
            continue;
        }
        const iteminfo_t *ii = &itemconfig->iteminfo[i];
        vec3_t origin;
        if (!AAS_MapEntityVector(ent, "origin", origin)) {
            botimport.BotImport_Print(PRT_ERROR, "item %s without origin\n", classname);
            continue;
        }
        int spawnflags = 0;
        AAS_MapEntityInt(ent, "spawnflags", &spawnflags);
        int jumppadarea = 0;
        // Bit 1 marks an item that stays where the map put it, not dropped to the floor. Outside
        // water its box is traced 32 units down: if something is hit, the normal area search below
        // applies. If the way is free, the item hangs in the air and is kept just when a jump pad
        // reaches it.
        if (spawnflags & 1) {
            if (!(AAS_PointContentsAt(origin) & BOTAI_CONTENTS_WATER)) {
                vec3_t end = {origin[0], origin[1], origin[2] - 32};
                bot_trace_result_t trace;
                AAS_BoxTrace(&trace, origin, ii->mins, ii->maxs, end, -1, BOTAI_MASK_SOLID);
                if (trace.fraction >= 1) {
                    jumppadarea = AAS_BestJumpPadAreaReaching(origin, ii->mins, ii->maxs);
                    BotLog_Printf("item %s reachable from jumppad area %d\r\n", ii->classname, jumppadarea);
                    if (!jumppadarea) continue;
                }
            }
        }
        levelitem_t *li = BotGoal_TakeItemRecord();
        // The pool is empty, so the remaining map entities would fail as well. The items placed so
        // far stay usable.
        if (!li) break;
        // Counting starts at 1, so number 0 never names an item and cannot be confused with a
        // cleared goal or avoid slot.
        li->number = ++numlevelitems;
        li->iteminfo = i;
        int value;
        if (AAS_MapEntityInt(ent, "notfree", &value) && value) li->flags |= IFL_NOTFREE;
        if (AAS_MapEntityInt(ent, "notteam", &value) && value) li->flags |= IFL_NOTTEAM;
        if (AAS_MapEntityInt(ent, "notsingle", &value) && value) li->flags |= IFL_NOTSINGLE;
        if (AAS_MapEntityInt(ent, "notbot", &value) && value) li->flags |= IFL_NOTBOT;
        if (!strcmp(classname, "item_botroam")) {
            li->flags |= IFL_ROAM;
            // Factor that BotGoal_ChooseItem multiplies into the weight of roam items. Other items
            // do not use it.
            AAS_MapEntityFloat(ent, "weight", &li->weight);
        }
        if (!(spawnflags & 1) && !AAS_DropPointToFloor(origin, ii->mins, ii->maxs)) {
            botimport.BotImport_Print(PRT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin[0],
                                      origin[1], origin[2]);
        }
        VectorCopy(origin, li->origin);
        if (jumppadarea) {
            li->goalareanum = jumppadarea;
            VectorCopy(origin, li->goalorigin);
        } else {
            // An unreachable item still goes on the list with area 0. Its entity can then be
            // linked to it, while item choice passes over it.
            li->goalareanum = AAS_BestReachableArea(origin, ii->mins, ii->maxs, li->goalorigin);
            if (!li->goalareanum) {
                botimport.BotImport_Print(PRT_MESSAGE, "%s not reachable for bots at (%1.1f %1.1f %1.1f)\n", classname,
                                          origin[0], origin[1], origin[2]);
            }
        }
        BotGoal_LinkLevelItem(li);
    }
    botimport.BotImport_Print(PRT_MESSAGE, "found %d level items\n", numlevelitems);
}

// Moves an item and recomputes its goal area and goal point, so that bots are not sent to the old
// place.
static void BotGoal_PlaceItem(levelitem_t *li, const vec3_t origin) {
    const iteminfo_t *ii = BotGoal_InfoOf(li);
    VectorCopy(origin, li->origin);
    li->goalareanum = AAS_BestReachableArea(origin, ii->mins, ii->maxs, li->goalorigin);
}

// Brings the item list in line with the world. Expired dropped items go first. Then each resting
// item entity either matches its linked record, is linked to a placed item close by, or gets a new
// record as a dropped item.
void BotGoal_UpdateEntityItems(void) {
    float now = AAS_CurrentTime();
    for (levelitem_t *li = levelitems; li;) {
        levelitem_t *next = li->next;
        // A dropped item that still lies there after its record expires is found again by the
        // entity loop below, which gives it a new record and a new lifetime in the same call.
        if (li->timeout && li->timeout < now) {
            BotGoal_UnlinkLevelItem(li);
            BotGoal_ReturnItemRecord(li);
        }
        li = next;
    }
    if (!itemconfig || !aasworld.initialized) return;
    aas_entity_data_t info;
    for (int ent = AAS_NextValidEntity(0); ent; ent = AAS_NextValidEntity(ent)) {
        AAS_EntityInfo(ent, &info);
        if (info.type != ENTITYTYPE_ITEM || !info.modelindex) continue;
        if (!BotAI_VectorEqual(info.origin, info.prevorigin)) continue;   // still moving
        levelitem_t *li;
        for (li = levelitems; li; li = li->next) {
            if (li->entitynum == ent) break;
        }
        if (li) {
            // Same entity and same model means a known item. It keeps its number and timeout, and
            // the area search is repeated just when it has moved.
            if (BotGoal_InfoOf(li)->modelindex == info.modelindex) {
                if (!BotAI_VectorEqual(info.origin, li->origin)) BotGoal_PlaceItem(li, info.origin);
                continue;
            }
            // Another item took the entity: forget the old one.
            BotGoal_UnlinkLevelItem(li);
            BotGoal_ReturnItemRecord(li);
        }
        // Looks for a placed item still waiting for its entity. Dropped records cannot match, as
        // they get their entity on creation. The distance must be below 30 units, so an entity
        // exactly 30 away counts as a separate item.
        for (li = levelitems; li; li = li->next) {
            if (li->entitynum || !BotGoal_GameTypeAllows(li)) continue;
            if (BotGoal_InfoOf(li)->modelindex != info.modelindex) continue;
            vec3_t delta;
            VectorSubtract(li->origin, info.origin, delta);
            if (VectorMagnitude(delta) < ITEM_LINK_DISTANCE) break;
        }
        if (li) {
            li->entitynum = ent;
            if (!BotAI_VectorEqual(info.origin, li->origin)) BotGoal_PlaceItem(li, info.origin);
            continue;
        }
        int i;
        for (i = 0; i < itemconfig->numiteminfo; i++) {
            if (itemconfig->iteminfo[i].modelindex == info.modelindex) break;
        }
        if (i >= itemconfig->numiteminfo) continue;
        li = BotGoal_TakeItemRecord();
        if (!li) continue;
        // Unique because placed items stop at numlevelitems and each entity has one record at
        // most. With 40 placed items, entity 75 gives 115. The same entity gets the same number
        // again later, so a running avoid time still applies to it.
        li->number = numlevelitems + ent;
        li->entitynum = ent;
        li->iteminfo = i;
        BotGoal_PlaceItem(li, info.origin);
        // An item lying in a jump pad area is not offered to bots. The record is not linked yet,
        // so handing it back to the pool is enough; linking must stay after this test.
        if (AAS_AreaIsJumpPad(li->goalareanum)) {
            BotGoal_ReturnItemRecord(li);
            continue;
        }
        li->timeout = now + DROPPED_LIFETIME;
        BotGoal_LinkLevelItem(li);
    }
}

// Links a level item to a resting entity of its model within 30 units; nothing calls it.
void BotGoal_AttachRestingEntity(int ent) {
    if (!itemconfig || !aasworld.initialized) return;
    aas_entity_data_t info;
    AAS_EntityInfo(ent, &info);
    for (levelitem_t *li = levelitems; li; li = li->next) {
        if (li->entitynum || BotGoal_InfoOf(li)->modelindex != info.modelindex) continue;
        vec3_t delta;
        VectorSubtract(li->origin, info.origin, delta);
        if (VectorMagnitude(delta) < ITEM_LINK_DISTANCE) {
            li->entitynum = ent;
            return;
        }
    }
}

// ---------------------------------------------------------------- goal states

static BotGoalState *BotGoal_ResolveHandle(int handle) {
    return BotAI_ResolveHandle(botgoalstates, handle, "goal state handle %d out of range\n", "invalid goal state %d\n");
}

// The client number is stored because item choice needs it to find the area the bot stands in.
// Returns 0 when the client is invalid or no handle is available.
int BotGoal_AllocState(int client) {
    if (!BotLibValidClientNumber(client, "BotGoal_AllocState")) return 0;
    int h = BotAI_AllocHandle(botgoalstates);
    if (h) botgoalstates[h]->client = client;
    return h;
}

// The index table refers to positions in the weight configuration, so both go together. Clearing
// the pointers makes item choice refuse until weights are loaded again.
static void BotGoal_ReleaseWeights(BotGoalState *gs) {
    BotWeight_ReleaseConfig(gs->itemweightconfig);
    gs->itemweightconfig = nullptr;
    BotMem_Free(gs->itemweightindex);
    gs->itemweightindex = nullptr;
}

void BotGoal_FreeState(int handle) {
    BotGoalState *gs = BotAI_ResolveHandle(botgoalstates, handle, "goal state handle %d out of range\n",
                                           "invalid goal state handle %d\n");
    if (!gs) return;
    // The weights hang off the state, so they have to be released before the state itself.
    BotGoal_ReleaseWeights(gs);
    BotMem_Free(gs);
    botgoalstates[handle] = nullptr;
}

// An avoid time of 0 lies in the past once the clock runs, which makes each slot free.
void BotGoal_ResetAvoidGoals(int handle) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs) return;
    Com_FillBytes(gs->avoidgoals, 0, sizeof(gs->avoidgoals));
    Com_FillBytes(gs->avoidgoaltimes, 0, sizeof(gs->avoidgoaltimes));
}

// Clears the goal stack and the avoid slots. The client, the loaded weights and the last
// reachability area survive.
void BotGoal_ResetState(int handle) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs) return;
    Com_FillBytes(gs->goalstack, 0, sizeof(gs->goalstack));
    gs->goalstacktop = 0;
    BotGoal_ResetAvoidGoals(handle);
}

int BotGoal_LoadItemWeights(int handle, const char *filename) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs) return BLERR_CANNOTLOADITEMWEIGHTS;
    // The old weights go before the new file is read, so after a failed load the bot has none and
    // chooses no items.
    BotGoal_ReleaseWeights(gs);
    gs->itemweightconfig = BotWeight_LoadConfig(filename);
    if (!gs->itemweightconfig) {
        botimport.BotImport_Print(PRT_FATAL, "couldn't load weights\n");
        return BLERR_CANNOTLOADITEMWEIGHTS;
    }
    if (!itemconfig) return BLERR_CANNOTLOADITEMWEIGHTS;
    // The index table needs the item configuration, so BotGoal_Setup must have run before. The
    // extra entry keeps the request above zero bytes when no item info is defined.
    gs->itemweightindex = (int *)BotMem_AllocCleared((itemconfig->numiteminfo + 1) * (int)sizeof(int));
    for (int i = 0; i < itemconfig->numiteminfo; i++) {
        gs->itemweightindex[i] = BotWeight_IndexOfName(gs->itemweightconfig, itemconfig->iteminfo[i].classname);
        if (gs->itemweightindex[i] < 0) {
            BotLog_Printf("item info %d \"%s\" has no fuzzy weight\r\n", i, itemconfig->iteminfo[i].classname);
        }
    }
    return BLERR_NOERROR;
}

void BotGoal_FreeItemWeights(int handle) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (gs) BotGoal_ReleaseWeights(gs);
}

void BotGoal_InterbreedWeights(int parent1, int parent2, int child) {
    BotGoalState *p1 = BotGoal_ResolveHandle(parent1);
    BotGoalState *p2 = BotGoal_ResolveHandle(parent2);
    BotGoalState *c = BotGoal_ResolveHandle(child);
    if (!p1 || !p2 || !c) return;
    BotWeight_CrossConfigs(p1->itemweightconfig, p2->itemweightconfig, c->itemweightconfig);
}

void BotGoal_MutateWeights(int handle, float range) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (gs) BotWeight_MutateConfig(gs->itemweightconfig);
}

void BotGoal_SaveWeights(int handle, const char *filename) { BotGoal_ResolveHandle(handle); }

// ---------------------------------------------------------------- names, stack and avoid goals

static const levelitem_t *BotGoal_ItemByNumber(int number) {
    for (const levelitem_t *li = levelitems; li; li = li->next) {
        if (li->number == number) return li;
    }
    return nullptr;
}

// A usable buffer is filled in either case: an unknown number, such as the 0 in a map location
// goal, gives an empty name.
void BotGoal_Name(int number, char *name, int size) {
    if (!name || size < 1) return;
    const levelitem_t *li = itemconfig ? BotGoal_ItemByNumber(number) : nullptr;
    BotLib_CopyText(name, li ? BotGoal_InfoOf(li)->name : "", size);
}

void BotGoal_DumpStack(int handle) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs) return;
    char name[32];
    for (int i = 1; i <= gs->goalstacktop; i++) {
        BotGoal_Name(gs->goalstack[i].number, name, sizeof(name));
        BotLog_PrintfStamped("%d: %s", i, name);
    }
}

void BotGoal_Push(int handle, const bot_goal_record_t *goal) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs || !goal) return;
    // Entry 0 stays unused and the top index can reach 7. A push at top 6 fills the last entry;
    // the next one is refused, and the stack is left unchanged and written to the log.
    if (gs->goalstacktop >= MAX_GOALSTACK - 1) {
        botimport.BotImport_Print(PRT_ERROR, "goal heap overflow\n");
        BotGoal_DumpStack(handle);
        return;
    }
    gs->goalstacktop++;
    // The goal is copied, so the caller's record may be a local variable.
    Com_CopyBytes(&gs->goalstack[gs->goalstacktop], goal, sizeof(bot_goal_record_t));
}

void BotGoal_Pop(int handle) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (gs && gs->goalstacktop > 0) gs->goalstacktop--;
}

void BotGoal_EmptyStack(int handle) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (gs) gs->goalstacktop = 0;
}

// With a null goal this just tells whether the stack holds anything. The caller's record is left
// untouched when it is empty.
int BotGoal_Top(int handle, bot_goal_record_t *goal) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs || gs->goalstacktop <= 0) return 0;
    if (goal) Com_CopyBytes(goal, &gs->goalstack[gs->goalstacktop], sizeof(bot_goal_record_t));
    return 1;
}

int BotGoal_Second(int handle, bot_goal_record_t *goal) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs || gs->goalstacktop <= 1) return 0;
    if (goal) Com_CopyBytes(goal, &gs->goalstack[gs->goalstacktop - 1], sizeof(bot_goal_record_t));
    return 1;
}

// Restarts the slot that already holds the number, even an expired one, so a goal does not take up
// two slots. The new end time may also be earlier than the old one.
static void BotGoal_AvoidFor(BotGoalState *gs, int number, float seconds) {
    float now = AAS_CurrentTime();
    for (int i = 0; i < MAX_AVOIDGOALS; i++) {
        if (gs->avoidgoals[i] == number) {
            gs->avoidgoaltimes[i] = now + seconds;
            return;
        }
    }
    // Takes the first slot whose time has passed. If all 256 are still running, the request is
    // dropped silently.
    for (int i = 0; i < MAX_AVOIDGOALS; i++) {
        if (gs->avoidgoaltimes[i] < now) {
            gs->avoidgoals[i] = number;
            gs->avoidgoaltimes[i] = now + seconds;
            return;
        }
    }
}

// Seconds left until the goal may be chosen again, or 0 when it is not being avoided.
static float BotGoal_AvoidLeft(const BotGoalState *gs, int number) {
    float now = AAS_CurrentTime();
    for (int i = 0; i < MAX_AVOIDGOALS; i++) {
        if (gs->avoidgoals[i] == number && gs->avoidgoaltimes[i] >= now) return gs->avoidgoaltimes[i] - now;
    }
    return 0;
}

void BotGoal_RemoveAvoidGoal(int handle, int number) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs) return;
    float now = AAS_CurrentTime();
    for (int i = 0; i < MAX_AVOIDGOALS; i++) {
        if (gs->avoidgoals[i] == number && gs->avoidgoaltimes[i] >= now) {
            // Ending the time is enough. The number may stay, since readers check the time along
            // with it.
            gs->avoidgoaltimes[i] = 0;
            return;
        }
    }
}

float BotGoal_AvoidTime(int handle, int number) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    return gs ? BotGoal_AvoidLeft(gs, number) : 0;
}

// Turns the respawn time into an avoid time. 0 means not given and becomes 30, 5 is raised to 10,
// and 35 stays 35.
static float BotGoal_RespawnAvoidTime(const levelitem_t *li) {
    float t = BotGoal_InfoOf(li)->respawntime;
    if (!t) t = AVOID_DEFAULT_TIME;
    if (t < AVOID_MINIMUM_TIME) t = AVOID_MINIMUM_TIME;
    return t;
}

void BotGoal_SetAvoidTime(int handle, int number, float avoidtime) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs) return;
    // A negative time asks for the item's own default, which needs the item to be on the list.
    // Zero or more is used as given, for any goal number.
    if (avoidtime < 0) {
        const levelitem_t *li = itemconfig ? BotGoal_ItemByNumber(number) : nullptr;
        if (!li) return;
        avoidtime = BotGoal_RespawnAvoidTime(li);
    }
    BotGoal_AvoidFor(gs, number, avoidtime);
}

void BotGoal_DumpAvoidGoals(int handle) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs) return;
    float now = AAS_CurrentTime();
    char name[32];
    for (int i = 0; i < MAX_AVOIDGOALS; i++) {
        if (gs->avoidgoaltimes[i] >= now) {
            BotGoal_Name(gs->avoidgoals[i], name, sizeof(name));
            BotLog_PrintfStamped("avoid goal %s, number %d for %f seconds", name, gs->avoidgoals[i],
                                 gs->avoidgoaltimes[i] - now);
        }
    }
}

// ---------------------------------------------------------------- item choice

static void BotGoal_FromLevelItem(const levelitem_t *li, bot_goal_record_t *goal) {
    const iteminfo_t *ii = BotGoal_InfoOf(li);
    VectorCopy(li->goalorigin, goal->origin);
    goal->areanum = li->goalareanum;
    VectorCopy(ii->mins, goal->mins);
    VectorCopy(ii->maxs, goal->maxs);
    goal->entitynum = li->entitynum;
    goal->number = li->number;
    goal->flags = GFL_ITEM;
    if (li->timeout) goal->flags |= GFL_DROPPED;
    goal->iteminfo = li->iteminfo;
}

// Shared by both item choices. It scores each item as weight divided by travel time, pushes the
// best one on the goal stack and starts avoiding it. Returns 0 with the stack unchanged when
// nothing qualifies.
static int BotGoal_ChooseItem(int handle, const vec3_t origin, const int *inventory, int travelflags, int nearby,
                              const bot_goal_record_t *ltg, float maxtime) {
    BotGoalState *gs = BotGoal_ResolveHandle(handle);
    if (!gs || !origin || !inventory || !gs->itemweightconfig || !gs->itemweightindex || !itemconfig) return 0;
    int areanum = BotMove_ReachabilityArea(origin, gs->client);
    // When the current position gives no area with reachabilities, the last good one serves as the
    // start. A bot that never had one gets no item.
    if (!areanum || !AAS_AreaReachability(areanum)) areanum = gs->lastreachabilityarea;
    gs->lastreachabilityarea = areanum;
    if (!areanum) return 0;
    int ltgtime = 99999;
    if (nearby && ltg) ltgtime = AAS_GoalAreaTravelTime(areanum, origin, ltg->areanum, travelflags);
    float droppedweight = BotLibVar_Value("droppedweight", "1000");
    float bestweight = 0;
    const levelitem_t *best = nullptr;
    for (const levelitem_t *li = levelitems; li; li = li->next) {
        if (!BotGoal_GameTypeAllows(li) || (li->flags & IFL_NOTBOT)) continue;
        if (!li->goalareanum) continue;
        // Without a linked entity the item is not known to be in the world, so there is nothing to
        // fetch. Roam items are mere places to visit and need none.
        if (!li->entitynum && !(li->flags & IFL_ROAM)) continue;
        int weightnum = gs->itemweightindex[li->iteminfo];
        if (weightnum < 0) continue;
        float weight = BotWeight_EvalRandom(inventory, gs->itemweightconfig, weightnum);
        // Added before the zero test, so a dropped item passes even when the bot's own weight for
        // it is 0. With the default of 1000, a weight of 100 becomes 1100, eleven times that of an
        // equal placed item.
        if (li->timeout) weight += droppedweight;
        if (li->flags & IFL_ROAM) weight *= li->weight;
        if (weight <= 0) continue;
        int t = AAS_GoalAreaTravelTime(areanum, origin, li->goalareanum, travelflags);
        if (t <= 0) continue;
        if (nearby && !(t < maxtime)) continue;
        // An avoided item is allowed again if its time will run out on the way. At travel time
        // 1000, 9 seconds are subtracted: with 12 left the item is skipped, with 8 left it
        // qualifies. The factor is slightly below the 0.01 used next, so the bot arrives a little
        // after the time ends.
        if (BotGoal_AvoidLeft(gs, li->number) - t * 0.009f > 0) continue;
        // Weight 200 at travel time 500 scores 200 / 5 = 40, while weight 100 at 200 scores 100 /
        // 2 = 50, so the nearer item wins.
        weight /= (float)t * 0.01f;
        if (weight > bestweight) {
            // A detour must not leave the bot further from its long term goal than it is now. If
            // that goal is 800 away, an item 900 from it is refused and one 700 from it is
            // accepted. Dropped items are exempt. Testing after the score comparison saves route
            // queries, and a refused item leaves bestweight alone.
            if (nearby && !li->timeout && ltg &&
                AAS_GoalAreaTravelTime(li->goalareanum, li->goalorigin, ltg->areanum, travelflags) > ltgtime) {
                continue;
            }
            bestweight = weight;
            best = li;
        }
    }
    if (!best) return 0;
    bot_goal_record_t goal;
    Com_FillBytes(&goal, 0, sizeof(goal));
    BotGoal_FromLevelItem(best, &goal);
    if (best->flags & IFL_ROAM) goal.flags |= GFL_ROAM;
    // Avoiding starts when the item is chosen, not when it is picked up, so the next call for this
    // bot turns to another item.
    BotGoal_AvoidFor(gs, best->number, best->timeout ? AVOID_DROPPED_TIME : BotGoal_RespawnAvoidTime(best));
    BotGoal_Push(handle, &goal);
    return 1;
}

int BotGoal_ChooseLevelItem(int handle, const vec3_t origin, const int *inventory, int travelflags) {
    return BotGoal_ChooseItem(handle, origin, inventory, travelflags, 0, nullptr, 0);
}

// Considers items with a travel time strictly below maxtime. Without a long term goal the detour
// test is left out.
int BotGoal_ChooseNearbyItem(int handle, const vec3_t origin, const int *inventory, int travelflags,
                             const bot_goal_record_t *ltg, float maxtime) {
    return BotGoal_ChooseItem(handle, origin, inventory, travelflags, 1, ltg, maxtime);
}

int BotGoal_Touching(const vec3_t origin, const bot_goal_record_t *goal) {
    if (!origin || !goal) return 0;
    vec3_t boxmins, boxmaxs;
    AAS_PresenceTypeBoundingBox(PRESENCE_NORMAL, boxmins, boxmaxs);
    for (int i = 0; i < 3; i++) {
        // The goal box is widened by the bot's box, so a point test replaces a box overlap test.
        // With a goal at 100 spanning -8 to 8 and a bot box from -15 to 15, origins from 77 to 123
        // touch on that axis, both ends included.
        if (origin[i] < goal->origin[i] + goal->mins[i] - boxmaxs[i]) return 0;
        if (origin[i] > goal->origin[i] + goal->maxs[i] - boxmins[i]) return 0;
    }
    return 1;
}

// Tells a bot that a trip is pointless: the line from the eye to the middle of the item is free,
// yet its entity has had no update for over half a second. Goals without an entity give 0.
int BotGoal_ItemInViewButAbsent(int viewer, const vec3_t eye, const vec3_t viewangles, const bot_goal_record_t *goal) {
    if (!eye || !goal || !(goal->flags & GFL_ITEM)) return 0;
    vec3_t middle;
    for (int i = 0; i < 3; i++) middle[i] = goal->origin[i] + (goal->mins[i] + goal->maxs[i]) * 0.5f;
    bot_trace_result_t trace;
    vec3_t zero = {0, 0, 0};
    AAS_BoxTrace(&trace, eye, zero, zero, middle, viewer, BOTAI_CONTENTS_SOLID);
    if (trace.fraction >= 1 && goal->entitynum > 0) {
        // The entity number comes from the caller's goal, so it is checked against the world's
        // limit before it is used for a lookup.
        if (goal->entitynum >= aasworld.maxentities) return 0;
        aas_entity_data_t info;
        AAS_EntityInfo(goal->entitynum, &info);
        if (info.lastupdate < AAS_CurrentTime() - 0.5f) return 1;
    }
    return 0;
}

// Walks the items with a given configured name, not classname. Start with a negative index and
// pass each returned number back in until -1 comes. If the item last returned has left the list in
// between, the walk ends early with -1.
int BotGoal_LevelItem(int index, const char *name, bot_goal_record_t *goal) {
    if (!itemconfig || !name) return -1;
    const levelitem_t *li = levelitems;
    if (index >= 0) {
        li = BotGoal_ItemByNumber(index);
        if (!li) return -1;
        li = li->next;
    }
    for (; li; li = li->next) {
        if (!BotGoal_GameTypeAllows(li) || (li->flags & IFL_NOTBOT)) continue;
        if (K_stricmp(BotGoal_InfoOf(li)->name, name)) continue;
        if (goal) BotGoal_FromLevelItem(li, goal);
        return li->number;
    }
    return -1;
}

// Builds a goal for a fixed place with a box of 16 units per side. Clearing the record leaves
// flags, number and entity at 0, so it is not taken for an item goal.
static void BotGoal_PlaceGoal(const vec3_t origin, int areanum, bot_goal_record_t *goal) {
    Com_FillBytes(goal, 0, sizeof(*goal));
    VectorCopy(origin, goal->origin);
    goal->areanum = areanum;
    VectorSet(goal->mins, -8, -8, -8);
    VectorSet(goal->maxs, 8, 8, 8);
}

int BotGoal_MapLocation(const char *name, bot_goal_record_t *goal) {
    if (!name) return 0;
    // Names compare without regard to case. The list was built by inserting at the head, so of two
    // locations with the same name the later one in the map is found.
    for (const maplocation_t *ml = maplocations; ml; ml = ml->next) {
        if (K_stricmp(ml->name, name)) continue;
        if (goal) BotGoal_PlaceGoal(ml->origin, ml->areanum, goal);
        return 1;
    }
    return 0;
}

// Start with 0 and pass each result back in until 0 comes. With three spots the calls 0, 1, 2
// return 1, 2, 3, and the call with 3 returns 0.
int BotGoal_NextCampSpot(int num, bot_goal_record_t *goal) {
    if (num < 0) num = 0;
    int i = 0;
    for (const campspot_t *cs = campspots; cs; cs = cs->next, i++) {
        if (i < num) continue;
        if (goal) BotGoal_PlaceGoal(cs->origin, cs->areanum, goal);
        return num + 1;
    }
    return 0;
}

// ---------------------------------------------------------------- lifecycle

int BotGoal_Setup(void) {
    g_gametype = (int)BotLibVar_Value("g_gametype", "0");
    itemconfig = BotGoal_ParseItemFile(BotLibVar_StringDefault("itemconfig", "items.c"));
    if (!itemconfig) {
        botimport.BotImport_Print(PRT_FATAL, "couldn't load item config\n");
        return BLERR_CANNOTLOADITEMCONFIG;
    }
    return BLERR_NOERROR;
}

void BotGoal_Shutdown(void) {
    BotMem_Free(itemconfig);   // a hunk block: nothing to return
    itemconfig = nullptr;
    BotMem_Free(levelitemheap);
    levelitemheap = nullptr;
    freelevelitems = nullptr;
    levelitems = nullptr;
    numlevelitems = 0;
    BotGoal_FreePlaces();
    for (int h = 1; h <= BOTAI_MAX_HANDLES; h++) {
        // BotGoal_FreeState clears the slot itself. Empty slots are skipped here, so no invalid
        // handle is passed to it.
        if (botgoalstates[h]) BotGoal_FreeState(h);
    }
}
