// The bot AI's internals: elementary actions, fuzzy weights, characters, movement, goals,
// weapons and chat, and what these parts call on each other.
//
// Conventions every part keeps:
// - Per-bot states live in tables of BOTAI_MAX_HANDLES entries, handles 1..64 (0 none);
//   every entry that takes a handle resolves it first and does nothing on failure.
// - Numbers that index a table and come from a module or a data file (client numbers,
//   handles, weapon numbers, inventory indices, match variables) are checked before use.
// - Random choices go through botai_random15 (tests install a fixed sequence); a value
//   of exactly 1.0 is possible and no table is ever indexed with the count.
// - Texts copied into fixed fields are cut at the field's size; a cut name is never taken
//   as a cache hit for another name.
#pragma once
#ifndef BROMAK_INSIDE_BOTLIB
#error "botlib/ai/ai_local.h is private to botlib/ai/"
#endif

#include "botlib/aas/aas_local.h"

#define BOTAI_MAX_HANDLES 64
#define BOTAI_MAX_PATH 64   // file and chat names kept by the AI, terminator included

// Engine content bits the AI tests in traces and at points.
#define BOTAI_CONTENTS_SOLID 0x1
#define BOTAI_CONTENTS_LAVA 0x8
#define BOTAI_CONTENTS_SLIME 0x10
#define BOTAI_CONTENTS_WATER 0x20
#define BOTAI_CONTENTS_PLAYERCLIP 0x10000
#define BOTAI_CONTENTS_BODY 0x2000000
#define BOTAI_MASK_SOLID (BOTAI_CONTENTS_SOLID | BOTAI_CONTENTS_PLAYERCLIP)

// A state table's entry for handle, or null after printing (fatal) rangeformat or
// emptyformat with the handle.
template <typename State>
State *BotAI_ResolveHandle(State *const *table, int handle, const char *rangeformat, const char *emptyformat) {
    if (handle <= 0 || handle > BOTAI_MAX_HANDLES) {
        botimport.BotImport_Print(PRT_FATAL, rangeformat, handle);
        return nullptr;
    }
    if (!table[handle]) {
        botimport.BotImport_Print(PRT_FATAL, emptyformat, handle);
        return nullptr;
    }
    return table[handle];
}

// A cleared state in the first free entry; its handle, 0 when the table is full.
template <typename State>
int BotAI_AllocHandle(State **table) {
    for (int h = 1; h <= BOTAI_MAX_HANDLES; h++) {
        if (!table[h]) {
            table[h] = (State *)BotMem_AllocCleared((int)sizeof(State));
            return h;
        }
    }
    return 0;
}

inline int BotAI_VectorEqual(const vec3_t a, const vec3_t b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// ---------------------------------------------------------------- random source

// A 15-bit pseudo-random integer, 0..32767.
extern int (*botai_random15)(void);
float BotAI_Random(void);    // random15 / 32767, in [0, 1]
float BotAI_CRandom(void);   // 2 * (random - 0.5), in [-1, 1]
// floor(random * count), never count itself; count must be above 0.
int BotAI_RandomIndex(int count);

// Copies a name into a field of BOTAI_MAX_PATH bytes; 1 when it fitted whole.
int BotAI_CopyName(char *field, const char *name);

// Loads a script of the bot data folder through the precompiler.
struct PrecompSource;
PrecompSource *BotAI_LoadSource(const char *filename);

// ---------------------------------------------------------------- elementary actions

int BotAction_Setup(void);
void BotAction_Shutdown(void);

void BotActionCommand(int client, const char *command);
void BotActionSay(int client, const char *text);
void BotActionSayTeam(int client, const char *text);
void BotActionTell(int client, int target, const char *text);
void BotActionUse(int client, const char *item);
void BotActionDrop(int client, const char *item);
void BotActionUseInventory(int client, const char *item);
void BotActionDropInventory(int client, const char *item);
void BotActionAddFlags(int client, int flags);
void BotActionFlag20000(int client);
void BotActionFlag10000(int client);
void BotActionAttack(int client);
void BotActionFlag0002(int client);
void BotActionFlag0008(int client);
void BotActionFlag0020(int client);
void BotActionFlag0100(int client);
void BotActionFlag0200(int client);
void BotActionFlag0800(int client);
void BotActionFlag1000(int client);
void BotActionFlag2000(int client);
void BotActionCrouch(int client);
void BotActionWalk(int client);
void BotActionSelectWeapon(int client, int weapon);
void BotActionJump(int client);
void BotActionToggle8000(int client);
void BotActionMove(int client, const vec3_t dir, float speed);
void BotActionView(int client, const vec3_t viewangles);
void BotActionEndInput(int client, float thinktime);
void BotActionGetInput(int client, float thinktime, bot_input_record_t *input);
void BotActionResetInput(int client);

// ---------------------------------------------------------------- fuzzy weights

#define MAX_WEIGHTS 128
#define MAX_WEIGHT_FILES 128
#define WT_PLAIN 0
#define WT_BALANCE 1
#define WEIGHT_DEFAULT_CASE 999999
// Inventories handed in by game modules hold this many entries; weight files may not test others.
#define BOT_MAX_INVENTORY 256
// Deepest nesting of switches a weight file may have (the reader and the evaluation recurse).
#define MAX_WEIGHT_NESTING 32

struct FuzzySeparator {
    int index;   // inventory entry tested, 0..BOT_MAX_INVENTORY - 1
    int value;   // case value; WEIGHT_DEFAULT_CASE for the default
    int type;    // WT_PLAIN or WT_BALANCE
    float weight;
    float minweight;
    float maxweight;
    FuzzySeparator *child;
    FuzzySeparator *next;
};

struct BotWeight {
    char *name;
    FuzzySeparator *firstseparator;
};

struct BotWeightConfig {
    int numweights;
    BotWeight weights[MAX_WEIGHTS];
    char filename[BOTAI_MAX_PATH];
};

BotWeightConfig *BotWeight_LoadConfig(const char *filename);
void BotWeight_ReleaseConfig(BotWeightConfig *config);
void BotWeight_DeleteConfig(BotWeightConfig *config);
void BotWeight_DeleteTree(FuzzySeparator *fs);
int BotWeight_IndexOfName(const BotWeightConfig *config, const char *name);
float BotWeight_Eval(const int *inventory, const BotWeightConfig *config, int weightnum);
float BotWeight_EvalRandom(const int *inventory, const BotWeightConfig *config, int weightnum);
void BotWeight_MutateConfig(BotWeightConfig *config);
void BotWeight_ScaleNamed(BotWeightConfig *config, const char *name, float scale);
void BotWeight_ScaleRanges(BotWeightConfig *config, float scale);
void BotWeight_CrossConfigs(BotWeightConfig *parent1, BotWeightConfig *parent2, BotWeightConfig *child);
void BotWeight_Shutdown(void);
int BotGenetic_PickByRanking(int numranks, const float *ranks);
int GeneticParentsAndChildSelection(int numranks, const float *ranks, int *parent1, int *parent2, int *child);

// ---------------------------------------------------------------- characters

int BotChar_Load(const char *charfile, float skill);
void BotChar_Free(int handle);
float BotChar_Float(int handle, int index);
float BotChar_BoundedFloat(int handle, int index, float min, float max);
int BotChar_Integer(int handle, int index);
int BotChar_BoundedInteger(int handle, int index, int min, int max);
void BotChar_String(int handle, int index, char *buf, int size);
void BotChar_Shutdown(void);

// ---------------------------------------------------------------- weapons

int BotWeapon_Setup(void);
void BotWeapon_Shutdown(void);
int BotWeapon_AllocState(void);
void BotWeapon_FreeState(int handle);
void BotWeapon_ResetState(int handle);
int BotWeapon_LoadWeights(int handle, const char *filename);
void BotWeapon_GetInfo(int handle, int weapon, weaponinfo *info);
int BotWeapon_ChooseBest(int handle, const int *inventory);

// ---------------------------------------------------------------- chat

int BotChat_Setup(void);
void BotChat_Shutdown(void);

// Text operations; texts live in buffers of `size` bytes, which the operations never pass.
int BotChat_StringContains(const char *text, const char *part, int casesensitive);
void BotChat_CollapseWhiteSpace(char *text);
void BotChat_StripTildes(char *text);
const char *BotChat_FindWord(const char *text, const char *word, int casesensitive);
void BotChat_SwapWords(char *text, int size, const char *word, const char *replacement);

int BotChat_AllocState(void);
void BotChat_FreeState(int handle);
void BotChat_FreeAllStates(void);
void BotChat_QueueConsoleMessage(int handle, int type, const char *message);
void BotChat_RemoveConsoleMessage(int handle, int msghandle);
int BotChat_NextConsoleMessage(int handle, bot_console_line_t *cm);
int BotChat_ConsoleMessageCount(int handle);
void BotChat_SetGender(int handle, int gender);
void BotChat_SetName(int handle, const char *name, int client);
int BotChat_Length(int handle);
void BotChat_Enter(int handle, int client, int sendto);
void BotChat_GetMessage(int handle, char *buf, int size);

int BotChat_BuildMessagePool(void);
void BotChat_FreeMessagePool(void);

// Vocabulary (synonyms, random strings, match templates).
#define MAX_MESSAGE_SIZE 256   // chat texts and messages, terminator included
#define CHAT_ESCAPE 0x01
#define CHAT_ESCAPE_VARIABLE 'v'
#define CHAT_ESCAPE_RANDOM 'r'

#define MT_VARIABLE 1   // match piece types
#define MT_STRING 2

struct bot_match_string_t {
    char *string;
    bot_match_string_t *next;
};

struct bot_match_piece_t {
    int type;
    bot_match_string_t *firststring;
    int variable;
    bot_match_piece_t *next;
};

struct bot_match_template_t {
    int context;
    int type;
    int subtype;
    bot_match_piece_t *first;
    bot_match_template_t *next;
};

int BotChat_LoadVocabulary(void);
void BotChat_FreeVocabulary(void);
void BotChat_ReplaceSynonyms(char *text, int context);
void BotChat_ReplaceSynonymsIn(char *text, int size, int context);
int BotChat_FindMatch(const char *text, bot_chat_match_t *match, int context);
void BotMatchVariable(const bot_chat_match_t *match, int variable, char *buf, int size);

struct PrecompSource;
bot_match_piece_t *BotChat_ParsePieces(PrecompSource *source, const char *endtoken);
void BotChat_DeletePieces(bot_match_piece_t *pieces);
int BotChat_ParseMessage(PrecompSource *source, char *message, int size);
const char *BotChat_DrawRandomText(const char *name);
int BotChat_RandomListExists(const char *name);
int BotChat_PiecesMatch(const bot_match_piece_t *pieces, bot_chat_match_t *match);
void BotChat_PickSynonymsByWeight(char *text, int size, int context);
void BotChat_NormaliseReplyWords(char *text, int size, int context);

// Reports random string references without a list (developer checks); `reported` holds
// the names already reported, one per BOTAI_MAX_PATH bytes, `count` of them.
struct bot_reported_names_t {
    char names[64][BOTAI_MAX_PATH];
    int count;
};
void BotCheckChatMessageIntegrety(const char *message, bot_reported_names_t *reported);

// Initial and reply chats.
int BotChat_LoadFile(int handle, const char *chatfile, const char *chatname);
int BotChat_InitialChatCount(int handle, const char *type);
void BotChat_Initial(int handle, const char *type, int mcontext, const char *var0, const char *var1, const char *var2,
                     const char *var3, const char *var4, const char *var5, const char *var6, const char *var7);
int BotChat_Reply(int handle, const char *message, int mcontext, int vcontext, const char *var0, const char *var1,
                  const char *var2, const char *var3, const char *var4, const char *var5, const char *var6,
                  const char *var7);
int BotChat_LoadReplyChats(void);
void BotChat_UnlockReplies(void);
void BotChat_FreeReplyChats(void);
void BotChat_FreeChatCache(void);

// What the chat state offers the reply and initial chats.
struct bot_initial_chat_t;
struct BotChatState {
    int gender;
    int client;
    char name[32];
    char chatmessage[MAX_MESSAGE_SIZE];
    int handle;
    bot_console_line_t *firstmessage;
    bot_console_line_t *lastmessage;
    int numconsolemessages;
    bot_initial_chat_t *chat;
};
BotChatState *BotChat_ResolveHandle(int handle);
void BotChat_ReleaseChat(bot_initial_chat_t *chat);   // frees it unless the cache shares it

// ---------------------------------------------------------------- goals

int BotGoal_Setup(void);
void BotGoal_Shutdown(void);
void BotGoal_InitLevelItems(void);
void BotGoal_UpdateEntityItems(void);
int BotGoal_AllocState(int client);
void BotGoal_FreeState(int handle);
void BotGoal_ResetState(int handle);
void BotGoal_ResetAvoidGoals(int handle);
void BotGoal_RemoveAvoidGoal(int handle, int number);
void BotGoal_Push(int handle, const bot_goal_record_t *goal);
void BotGoal_Pop(int handle);
void BotGoal_EmptyStack(int handle);
void BotGoal_DumpAvoidGoals(int handle);
void BotGoal_DumpStack(int handle);
void BotGoal_Name(int number, char *name, int size);
int BotGoal_Top(int handle, bot_goal_record_t *goal);
int BotGoal_Second(int handle, bot_goal_record_t *goal);
int BotGoal_ChooseLevelItem(int handle, const vec3_t origin, const int *inventory, int travelflags);
int BotGoal_ChooseNearbyItem(int handle, const vec3_t origin, const int *inventory, int travelflags,
                             const bot_goal_record_t *ltg, float maxtime);
int BotGoal_Touching(const vec3_t origin, const bot_goal_record_t *goal);
int BotGoal_ItemInViewButAbsent(int viewer, const vec3_t eye, const vec3_t viewangles, const bot_goal_record_t *goal);
int BotGoal_LevelItem(int index, const char *name, bot_goal_record_t *goal);
int BotGoal_NextCampSpot(int num, bot_goal_record_t *goal);
int BotGoal_MapLocation(const char *name, bot_goal_record_t *goal);
float BotGoal_AvoidTime(int handle, int number);
void BotGoal_SetAvoidTime(int handle, int number, float avoidtime);
int BotGoal_LoadItemWeights(int handle, const char *filename);
void BotGoal_FreeItemWeights(int handle);
void BotGoal_InterbreedWeights(int parent1, int parent2, int child);
void BotGoal_SaveWeights(int handle, const char *filename);
void BotGoal_MutateWeights(int handle, float range);

// ---------------------------------------------------------------- movement

int BotMove_Setup(void);
void BotMove_Shutdown(void);
void BotMove_BuildMoverTable(void);
int BotMove_ReachabilityArea(const vec3_t origin, int client);
int BotMove_AllocState(void);
void BotMove_FreeState(int handle);
void BotMove_InitState(int handle, const bot_move_setup_t *setup);
void BotMove_ResetState(int handle);
void BotMove_ResetAvoidReach(int handle);
void BotMove_ResetLastAvoidReach(int handle);
void BotMove_AddAvoidSpot(int handle, const vec3_t origin, float radius, int type);
void BotMove_ToGoal(bot_move_outcome_t *result, int handle, const bot_goal_record_t *goal, int travelflags);
int BotMove_InDirection(int handle, const vec3_t dir, float speed, int type);
int BotMove_ViewTarget(int handle, const bot_goal_record_t *goal, int travelflags, float lookahead, vec3_t target);
int BotMove_PredictVisiblePosition(const vec3_t origin, int areanum, const bot_goal_record_t *goal, int travelflags,
                                   vec3_t target);

// ---------------------------------------------------------------- the export table

void BotAI_FillActionPart(bot_export_table_t *e);
void BotAI_FillAIPart(bot_export_table_t *e);
