// Bot library internals shared by its parts: the engine's services, library variables,
// the log file and tagged memory. Nothing outside botlib/ includes this.
//
// The library reaches the engine only through `botimport` (and the core's byte fill and
// copy, the shared math and string library, and Com_RaiseError for one fatal case).
#pragma once
#ifndef BROMAK_INSIDE_BOTLIB
#error "botlib/botlib_local.h is private to botlib/"
#endif

#include "botlib/botlib.h"

#include <stdio.h>

extern bot_import_table_t botimport;

// Library-global state of the interface.
struct botlib_globals_t {
    int setup;
    int maxentities;
    int maxclients;
    int developer;
};
extern botlib_globals_t botlibglobals;

// ---------------------------------------------------------------- library variables

struct bot_library_variable_t {
    char *name;     // stored in the node's own block, right after it
    char *string;   // a zone block of its own
    int modified;
    float value;
    bot_library_variable_t *next;
};

float BotLibVar_TextValue(const char *text);
bot_library_variable_t *BotLibVar_Find(const char *name);
bot_library_variable_t *BotLibVar_Get(const char *name, const char *defaultText);
float BotLibVar_Value(const char *name, const char *defaultText);
const char *BotLibVar_StringDefault(const char *name, const char *defaultText);
const char *BotLibVar_String(const char *name);
float BotLibVar_GetValue(const char *name);
void BotLibVar_Set(const char *name, const char *text);
int BotLibVar_Changed(const char *name);
void BotLibVar_ClearChanged(const char *name);
void BotLibVar_FreeAll(void);

// ---------------------------------------------------------------- log file "botlib.log"

void BotLog_Open(const char *filename);
void BotLog_Close(void);
void BotLog_Shutdown(void);
void BotLog_Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void BotLog_PrintfStamped(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
FILE *BotLog_File(void);
void BotLog_Flush(void);

// ---------------------------------------------------------------- memory

#define BOTMEM_ZONE_TAG 0x12345678u
#define BOTMEM_HUNK_TAG 0x87654321u

void *BotMem_Alloc(int size);
void *BotMem_AllocCleared(int size);
void *BotMem_HunkAlloc(int size);
void *BotMem_HunkAllocCleared(int size);
void BotMem_Free(void *block);
int BotMem_AvailableMemory(void);
void BotMem_PrintUsage(void);
void BotMem_DumpBlocks(void);

// Milliseconds of processor time; tests may replace the source.
extern int (*botlib_clockSource)(void);
int BotLib_ClockMsec(void);

// Prints the client-number message and returns 0 for a number outside 0 to max clients - 1.
int BotLibValidClientNumber(int clientnum, const char *funcname);

// Copies at most size - 1 characters and terminates; a size below 1 writes nothing.
void BotLib_CopyText(char *dest, const char *src, int size);
