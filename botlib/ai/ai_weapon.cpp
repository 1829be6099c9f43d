// Weapon AI: the weapon and projectile descriptions of the weapon configuration, and per
// bot a weapon weight configuration that chooses the best weapon for an inventory.
#include "botlib/ai/ai_local.h"
#include "botlib/script/script.h"

#include "core/core.h"

#include <string.h>

// Parses the weapon configuration into one table shared by all bots, and keeps per handle a weight
// configuration that scores those weapons. BotWeapon_Setup fills the table, joining each defined
// weapon with its projectile by name. BotWeapon_LoadWeights then looks up every weapon's name
// among the weights and stores the positions, so BotWeapon_ChooseBest can evaluate by index
// without comparing strings. The table must therefore exist before weights are loaded, and the
// stored positions fit only the table they were built from.
#define WEAPON_OFS(x) (int)offsetof(weaponinfo, x)
#define PROJECTILE_OFS(x) (int)offsetof(projectileinfo, x)

// Each row ties a keyword of a weaponinfo definition to a member's offset and type; the vector
// rows add an element count of 3. The members valid and proj have no row, because
// BotWeapon_ParseConfigFile fills them itself after reading. The row with a null name closes the
// table.
static const StructField weaponinfo_fields[] = {
    {"number", WEAPON_OFS(number), FT_INT, 0, 0, 0, nullptr},
    {"name", WEAPON_OFS(name), FT_STRING, 0, 0, 0, nullptr},
    {"level", WEAPON_OFS(level), FT_INT, 0, 0, 0, nullptr},
    {"model", WEAPON_OFS(model), FT_STRING, 0, 0, 0, nullptr},
    {"weaponindex", WEAPON_OFS(weaponindex), FT_INT, 0, 0, 0, nullptr},
    {"flags", WEAPON_OFS(flags), FT_INT, 0, 0, 0, nullptr},
    {"projectile", WEAPON_OFS(projectile), FT_STRING, 0, 0, 0, nullptr},
    {"numprojectiles", WEAPON_OFS(numprojectiles), FT_INT, 0, 0, 0, nullptr},
    {"hspread", WEAPON_OFS(hspread), FT_FLOAT, 0, 0, 0, nullptr},
    {"vspread", WEAPON_OFS(vspread), FT_FLOAT, 0, 0, 0, nullptr},
    {"speed", WEAPON_OFS(speed), FT_FLOAT, 0, 0, 0, nullptr},
    {"acceleration", WEAPON_OFS(acceleration), FT_FLOAT, 0, 0, 0, nullptr},
    {"recoil", WEAPON_OFS(recoil), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr},
    {"offset", WEAPON_OFS(offset), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr},
    {"angleoffset", WEAPON_OFS(angleoffset), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr},
    {"extrazvelocity", WEAPON_OFS(extrazvelocity), FT_FLOAT, 0, 0, 0, nullptr},
    {"ammoamount", WEAPON_OFS(ammoamount), FT_INT, 0, 0, 0, nullptr},
    {"ammoindex", WEAPON_OFS(ammoindex), FT_INT, 0, 0, 0, nullptr},
    {"activate", WEAPON_OFS(activate), FT_FLOAT, 0, 0, 0, nullptr},
    {"reload", WEAPON_OFS(reload), FT_FLOAT, 0, 0, 0, nullptr},
    {"spinup", WEAPON_OFS(spinup), FT_FLOAT, 0, 0, 0, nullptr},
    {"spindown", WEAPON_OFS(spindown), FT_FLOAT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};

// The name row matters beyond the projectile itself: it is the text that a weapon's projectile
// field has to match exactly.
static const StructField projectileinfo_fields[] = {
    {"name", PROJECTILE_OFS(name), FT_STRING, 0, 0, 0, nullptr},
    {"model", PROJECTILE_OFS(model), FT_STRING, 0, 0, 0, nullptr},
    {"flags", PROJECTILE_OFS(flags), FT_INT, 0, 0, 0, nullptr},
    {"gravity", PROJECTILE_OFS(gravity), FT_FLOAT, 0, 0, 0, nullptr},
    {"damage", PROJECTILE_OFS(damage), FT_INT, 0, 0, 0, nullptr},
    {"radius", PROJECTILE_OFS(radius), FT_FLOAT, 0, 0, 0, nullptr},
    {"visdamage", PROJECTILE_OFS(visdamage), FT_INT, 0, 0, 0, nullptr},
    {"damagetype", PROJECTILE_OFS(damagetype), FT_INT, 0, 0, 0, nullptr},
    {"healthinc", PROJECTILE_OFS(healthinc), FT_INT, 0, 0, 0, nullptr},
    {"push", PROJECTILE_OFS(push), FT_FLOAT, 0, 0, 0, nullptr},
    {"detonation", PROJECTILE_OFS(detonation), FT_FLOAT, 0, 0, 0, nullptr},
    {"bounce", PROJECTILE_OFS(bounce), FT_FLOAT, 0, 0, 0, nullptr},
    {"bouncefric", PROJECTILE_OFS(bouncefric), FT_FLOAT, 0, 0, 0, nullptr},
    {"bouncestop", PROJECTILE_OFS(bouncestop), FT_FLOAT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};

// The size and field table travel together, so the struct passed to Struct_ReadFromScript must be
// of the type this definition was built from.
static const StructDef weaponinfo_struct = {(int)sizeof(weaponinfo), weaponinfo_fields};
static const StructDef projectileinfo_struct = {(int)sizeof(projectileinfo), projectileinfo_fields};

struct weaponconfig_t {
    int numweapons;   // slots, max_weaponinfo
    int numprojectiles;
    projectileinfo *projectiles;
    // Points into the same allocation as the header, as projectiles does, so neither array is
    // released on its own.
    weaponinfo *weapons;   // indexed by weapon number
};

struct BotWeaponState {
    BotWeightConfig *weaponweightconfig;
    // Holds the position in weaponweightconfig of the weight named like the weapon, or -1 if there
    // is none. Owned by this state and null until a load has fully succeeded.
    int *weaponweightindex;   // per weapon slot
};

// Null before a successful setup and after shutdown; the functions that read the table test for
// that.
static weaponconfig_t *weaponconfig;
// The extra element lets handles from 1 to BOTAI_MAX_HANDLES index the array directly.
static BotWeaponState *botweaponstates[BOTAI_MAX_HANDLES + 1];

static BotWeaponState *BotWeapon_ResolveHandle(int handle) {
    return BotAI_ResolveHandle(botweaponstates, handle, "move state handle %d out of range\n",
                               "invalid move state %d\n");
}

// Works in two passes: the first reads all definitions, the second checks each weapon and joins it
// with its projectile. Returns null on any error, so a caller never gets a half-checked table.
static weaponconfig_t *BotWeapon_ParseConfigFile(const char *filename) {
    // Library variable texts never convert to negative values, so both limits are at least 0.
    int maxweaponinfo = (int)BotLibVar_Value("max_weaponinfo", "32");
    int maxprojectileinfo = (int)BotLibVar_Value("max_projectileinfo", "32");
    PrecompSource *source = BotAI_LoadSource(filename);
    if (!source) {
        botimport.BotImport_Print(PRT_ERROR, "counldn't load %s\n", filename);
        return nullptr;
    }
    // One block holds the header, then all weapon slots, then all projectile slots. With both
    // limits at 32 that is the header plus 32 weaponinfo and 32 projectileinfo records, whether or
    // not the file uses them.
    int size = (int)sizeof(weaponconfig_t) + maxweaponinfo * (int)sizeof(weaponinfo) +
               maxprojectileinfo * (int)sizeof(projectileinfo);
    weaponconfig_t *wc = (weaponconfig_t *)BotMem_HunkAllocCleared(size);
    // The expression wc + 1 is the first byte after the header; the projectiles start right behind
    // the last weapon slot. Both offsets must agree with the size computed above.
    wc->weapons = (weaponinfo *)(wc + 1);
    wc->projectiles = (projectileinfo *)(wc->weapons + maxweaponinfo);
    // This counts slots, not definitions, so loops over the table have to test valid to skip the
    // gaps.
    wc->numweapons = maxweaponinfo;
    wc->numprojectiles = 0;

    PrecompToken token;
    int failed = 0;
    while (!failed && Precomp_ReadToken(source, &token)) {
        if (!strcmp(token.string, "weaponinfo")) {
            // Read into a local first, because the slot it belongs in is known only once its
            // number has been parsed.
            weaponinfo weapon;
            // Fields that the definition does not set stay zero, which lets the second pass
            // recognise a missing name or projectile by its empty string.
            Com_FillBytes(&weapon, 0, sizeof(weapon));
            if (!Struct_ReadFromScript(source, &weaponinfo_struct, &weapon)) {
                failed = 1;
                break;
            }
            // The number becomes an array index, so it is checked before the copy. With a limit of
            // 32, numbers 0 to 31 pass.
            if (weapon.number < 0 || weapon.number >= maxweaponinfo) {
                botimport.BotImport_Print(PRT_ERROR, "weapon info number %d out of range in %s\n", weapon.number,
                                          filename);
                failed = 1;
                break;
            }
            // A second definition with the same number replaces the earlier one completely.
            Com_CopyBytes(&wc->weapons[weapon.number], &weapon, sizeof(weapon));
            // Set after the copy, which would otherwise overwrite it with the zero from the
            // cleared local.
            wc->weapons[weapon.number].valid = 1;
        } else if (!strcmp(token.string, "projectileinfo")) {
            if (wc->numprojectiles >= maxprojectileinfo) {
                botimport.BotImport_Print(PRT_ERROR, "more than %d projectiles defined in %s\n", maxprojectileinfo,
                                          filename);
                failed = 1;
                break;
            }
            // Projectiles are stored in file order, so the next free slot is known beforehand and
            // can be read into directly.
            projectileinfo *proj = &wc->projectiles[wc->numprojectiles];
            Com_FillBytes(proj, 0, sizeof(*proj));
            if (!Struct_ReadFromScript(source, &projectileinfo_struct, proj)) {
                failed = 1;
                break;
            }
            // Counted only after a successful read, so the count covers complete records alone.
            wc->numprojectiles++;
        } else {
            botimport.BotImport_Print(PRT_ERROR, "unknown definition %s in %s\n", token.string, filename);
            failed = 1;
        }
    }
    Precomp_FreeSource(source);
    if (failed) return nullptr;   // the block stays on the hunk until the level ends

    // Joining waits until the whole file is read, so a weapon may stand before the projectile it
    // names.
    for (int i = 0; i < wc->numweapons; i++) {
        weaponinfo *w = &wc->weapons[i];
        if (!w->valid) continue;
        if (!w->name[0]) {
            botimport.BotImport_Print(PRT_ERROR, "weapon %d has no name in %s\n", i, filename);
            return nullptr;
        }
        if (!w->projectile[0]) {
            botimport.BotImport_Print(PRT_ERROR, "weapon %s has no projectile in %s\n", w->name, filename);
            return nullptr;
        }
        int j;
        // The first projectile with a matching name wins. Its record is copied into the weapon, so
        // a copy of one weaponinfo carries the projectile data with it.
        for (j = 0; j < wc->numprojectiles; j++) {
            if (!strcmp(wc->projectiles[j].name, w->projectile)) {
                Com_CopyBytes(&w->proj, &wc->projectiles[j], sizeof(projectileinfo));
                break;
            }
        }
        // The counter reaches the projectile count only if no name matched; this also covers a
        // file without projectiles.
        if (j == wc->numprojectiles) {
            botimport.BotImport_Print(PRT_ERROR, "weapon %s uses undefined projectile in %s\n", w->name, filename);
            return nullptr;
        }
    }
    if (!wc->numweapons) botimport.BotImport_Print(PRT_WARNING, "no weapon info loaded\n");
    botimport.BotImport_Print(PRT_MESSAGE, "loaded %s\n", filename);
    return wc;
}

// A failed load leaves weaponconfig null, and BotWeapon_ChooseBest then answers 0 for every bot.
int BotWeapon_Setup(void) {
    const char *filename = BotLibVar_StringDefault("weaponconfig", "weapons.c");
    weaponconfig = BotWeapon_ParseConfigFile(filename);
    if (!weaponconfig) {
        botimport.BotImport_Print(PRT_FATAL, "couldn't load the weapon config\n");
        return BLERR_CANNOTLOADWEAPONCONFIG;
    }
    return BLERR_NOERROR;
}

// The weights go through BotWeight_ReleaseConfig because they may be shared through the cache,
// while the index array belongs to this state alone. Both pointers are cleared so that the state
// reads as having no weights.
static void BotWeapon_ReleaseWeights(BotWeaponState *ws) {
    BotWeight_ReleaseConfig(ws->weaponweightconfig);
    ws->weaponweightconfig = nullptr;
    BotMem_Free(ws->weaponweightindex);
    ws->weaponweightindex = nullptr;
}

// Frees the states first, starting at handle 1, and then drops the shared table.
void BotWeapon_Shutdown(void) {
    for (int h = 1; h <= BOTAI_MAX_HANDLES; h++) {
        if (botweaponstates[h]) BotWeapon_FreeState(h);
    }
    BotMem_Free(weaponconfig);   // a hunk block: nothing to return
    weaponconfig = nullptr;
}

int BotWeapon_AllocState(void) { return BotAI_AllocHandle(botweaponstates); }

// The weights are released before the state, since the state holds the only pointers to them here.
// Clearing the slot last keeps BotWeapon_Shutdown from freeing the handle again.
void BotWeapon_FreeState(int handle) {
    BotWeaponState *ws = BotWeapon_ResolveHandle(handle);
    if (!ws) return;
    BotWeapon_ReleaseWeights(ws);
    BotMem_Free(ws);
    botweaponstates[handle] = nullptr;
}

// The resolved state is not touched, so loaded weights and their index map survive a reset.
void BotWeapon_ResetState(int handle) { BotWeapon_ResolveHandle(handle); }

// Does the name comparisons once per load instead of at every choice. The extra element keeps the
// allocation from being empty when there are no weapon slots. The caller owns the array.
static int *BotWeapon_MapWeights(const BotWeightConfig *wwc, const weaponconfig_t *wc) {
    int *index = (int *)BotMem_AllocCleared((wc->numweapons + 1) * (int)sizeof(int));
    for (int i = 0; i < wc->numweapons; i++) index[i] = BotWeight_IndexOfName(wwc, wc->weapons[i].name);
    return index;
}

int BotWeapon_LoadWeights(int handle, const char *filename) {
    BotWeaponState *ws = BotWeapon_ResolveHandle(handle);
    if (!ws) return BLERR_CANNOTLOADWEAPONWEIGHTS;
    // The old weights go before the new file is tried, so after a failed load the bot has none and
    // BotWeapon_ChooseBest returns 0 for it.
    BotWeapon_ReleaseWeights(ws);
    ws->weaponweightconfig = BotWeight_LoadConfig(filename);
    if (!ws->weaponweightconfig) {
        botimport.BotImport_Print(PRT_FATAL, "couldn't load weapon config %s\n", filename ? filename : "");
        return BLERR_CANNOTLOADWEAPONWEIGHTS;
    }
    // The weights stay loaded here but without an index map, which BotWeapon_ChooseBest treats as
    // not ready.
    if (!weaponconfig) return BLERR_CANNOTLOADWEAPONCONFIG;
    ws->weaponweightindex = BotWeapon_MapWeights(ws->weaponweightconfig, weaponconfig);
    return BLERR_NOERROR;
}

// Number 0 is refused although the table has such a slot, because 0 is what BotWeapon_ChooseBest
// returns for no weapon. With 32 slots, 1 to 31 pass.
static int BotWeapon_NumberInRange(int weapon) {
    if (!weaponconfig || weapon <= 0 || weapon >= weaponconfig->numweapons) {
        botimport.BotImport_Print(PRT_ERROR, "weapon number out of range\n");
        return 0;
    }
    return 1;
}

// If a check fails, info keeps its previous content. A number in range without a definition yields
// a zeroed record, so callers can tell by its valid member.
void BotWeapon_GetInfo(int handle, int weapon, weaponinfo *info) {
    if (!BotWeapon_NumberInRange(weapon)) return;
    if (!BotWeapon_ResolveHandle(handle)) return;
    if (info) Com_CopyBytes(info, &weaponconfig->weapons[weapon], sizeof(weaponinfo));
}

// Returns the number of the valid weapon with the highest weight for this inventory, or 0 if none
// scores above zero or something needed is not loaded.
int BotWeapon_ChooseBest(int handle, const int *inventory) {
    BotWeaponState *ws = BotWeapon_ResolveHandle(handle);
    if (!ws || !weaponconfig || !ws->weaponweightconfig || !ws->weaponweightindex || !inventory) return 0;
    // Starting at zero with a strict comparison means a weight of 0 or less never wins and ties go
    // to the lower number. Weights 0, 40, 70 and 70 for weapons 1 to 4 choose weapon 3.
    float bestweight = 0;
    int best = 0;
    for (int i = 0; i < weaponconfig->numweapons; i++) {
        if (!weaponconfig->weapons[i].valid) continue;
        int index = ws->weaponweightindex[i];
        // A weapon whose name has no weight in this bot's file cannot be chosen.
        if (index < 0) continue;
        float weight = BotWeight_Eval(inventory, ws->weaponweightconfig, index);
        if (weight > bestweight) {
            bestweight = weight;
            best = i;
        }
    }
    return best;
}
