// Library variables, the log file and tagged memory blocks.
#include "botlib/botlib_local.h"

#include "core/core.h"

#include <string.h>
#include <time.h>

// ---------------------------------------------------------------- library variables

static bot_library_variable_t *botlibvars;

// Builds the number digit by digit: "12.5" goes 1, 12, then the point sets fraction to 1 and the 5
// adds 5 * 0.1. Empty text gives 0.
float BotLibVar_TextValue(const char *text) {
    // Digits and at most one point; anything else (signs, exponents, blanks) gives 0.
    float value = 0;
    float fraction = 0;   // worth of the next fractional digit, 0 before the point
    for (const char *p = text; *p; p++) {
        if (*p == '.') {
            // A nonzero fraction means a point was already seen, so "1.2.3" gives 0 and not 1.2.
            if (fraction != 0) return 0;
            fraction = 1;
            continue;
        }
        if (*p < '0' || *p > '9') return 0;
        int digit = *p - '0';
        if (fraction == 0) {
            value = value * 10.0f + (float)digit;
        } else {
            fraction = fraction / 10.0f;
            value = value + (float)digit * fraction;
        }
    }
    return value;
}

// Names match without regard to case.
bot_library_variable_t *BotLibVar_Find(const char *name) {
    for (bot_library_variable_t *v = botlibvars; v; v = v->next) {
        if (!K_stricmp(v->name, name)) return v;
    }
    return nullptr;
}

static char *BotLibVar_CopyText(const char *text) {
    int length = (int)strlen(text);
    char *copy = (char *)BotMem_Alloc(length + 1);
    Com_CopyBytes(copy, text, length + 1);
    return copy;
}

// One block holds the node and its name, while the text has its own so that BotLibVar_Set can
// replace it without moving the node. No duplicate test is made here; callers look the name up
// first.
static bot_library_variable_t *BotLibVar_Create(const char *name, const char *text) {
    int nameLength = (int)strlen(name);
    bot_library_variable_t *v = (bot_library_variable_t *)BotMem_AllocCleared((int)sizeof(bot_library_variable_t) +
                                                                              nameLength + 1);
    v->name = (char *)(v + 1);
    Com_CopyBytes(v->name, name, nameLength + 1);
    v->string = BotLibVar_CopyText(text);
    v->value = BotLibVar_TextValue(v->string);
    v->modified = 1;
    v->next = botlibvars;
    botlibvars = v;
    return v;
}

// The default matters only for a missing variable, which is then created: if "maxclients" was set
// to "64" before, asking with "128" still gives 64.
bot_library_variable_t *BotLibVar_Get(const char *name, const char *defaultText) {
    bot_library_variable_t *v = BotLibVar_Find(name);
    return v ? v : BotLibVar_Create(name, defaultText);
}

float BotLibVar_Value(const char *name, const char *defaultText) { return BotLibVar_Get(name, defaultText)->value; }

// The pointer belongs to the variable and goes stale at the next BotLibVar_Set of that name or at
// BotLibVar_FreeAll.
const char *BotLibVar_StringDefault(const char *name, const char *defaultText) {
    return BotLibVar_Get(name, defaultText)->string;
}

// A missing variable yields a constant empty string and is not created.
const char *BotLibVar_String(const char *name) {
    bot_library_variable_t *v = BotLibVar_Find(name);
    return v ? v->string : "";
}

float BotLibVar_GetValue(const char *name) {
    bot_library_variable_t *v = BotLibVar_Find(name);
    return v ? v->value : 0;
}

// Marks the variable modified even when the new text equals the old. Null text counts as empty,
// which has the value 0.
void BotLibVar_Set(const char *name, const char *text) {
    if (!name) return;
    if (!text) text = "";
    bot_library_variable_t *v = BotLibVar_Find(name);
    if (!v) {
        BotLibVar_Create(name, text);
        return;
    }
    char *copy = BotLibVar_CopyText(text);   // copy first: text may be the old string
    BotMem_Free(v->string);
    v->string = copy;
    v->value = BotLibVar_TextValue(v->string);
    v->modified = 1;
}

int BotLibVar_Changed(const char *name) {
    bot_library_variable_t *v = BotLibVar_Find(name);
    return v ? v->modified : 0;
}

void BotLibVar_ClearChanged(const char *name) {
    bot_library_variable_t *v = BotLibVar_Find(name);
    if (v) v->modified = 0;
}

void BotLibVar_FreeAll(void) {
    while (botlibvars) {
        bot_library_variable_t *v = botlibvars;
        // The head moves on before the node is freed, as next lies inside it; the name goes with
        // the node.
        botlibvars = v->next;
        BotMem_Free(v->string);
        BotMem_Free(v);
    }
}

// ---------------------------------------------------------------- log file

static struct {
    FILE *file;
    char name[1024];
    // Counts stamped lines only; BotLog_Printf leaves it alone.
    int lines;
} botlog;

void BotLog_Open(const char *filename) {
    // Returns silently when logging is off; the lookup also creates "log" as "0" if it is missing.
    if (!BotLibVar_Value("log", "0")) return;
    if (!filename || !filename[0]) {
        botimport.BotImport_Print(PRT_MESSAGE, "openlog <filename>\n");
        return;
    }
    if (botlog.file) {
        botimport.BotImport_Print(PRT_ERROR, "log file %s is already opened\n", botlog.name);
        return;
    }
    // Binary mode leaves line ends as written, so the stamped lines supply their own "\r\n". An
    // existing file of that name is emptied.
    botlog.file = fopen(filename, "wb");
    if (!botlog.file) {
        botimport.BotImport_Print(PRT_ERROR, "can't open the log file %s\n", filename);
        return;
    }
    K_strncpyz(botlog.name, filename, sizeof(botlog.name));
    botimport.BotImport_Print(PRT_MESSAGE, "Opened log %s\n", botlog.name);
}

void BotLog_Close(void) {
    if (!botlog.file) return;
    if (fclose(botlog.file)) {
        botimport.BotImport_Print(PRT_ERROR, "can't close log file %s\n", botlog.name);
        return;
    }
    botlog.file = nullptr;
    botimport.BotImport_Print(PRT_MESSAGE, "Closed log %s\n", botlog.name);
}

void BotLog_Shutdown(void) {
    if (botlog.file) BotLog_Close();
}

void BotLog_Printf(const char *fmt, ...) {
    if (!botlog.file) return;
    va_list args;
    va_start(args, fmt);
    vfprintf(botlog.file, fmt, args);
    va_end(args);
    // Flushed on each call so that the text has left the program's buffer should it stop abruptly.
    fflush(botlog.file);
}

static int botlogTime;   // no operation sets it: every stamp reads 00:00:00:00

void BotLog_PrintfStamped(const char *fmt, ...) {
    if (!botlog.file) return;
    // The count is printed before it is raised, so the first stamped line carries 0.
    fprintf(botlog.file, "%d   %02d:%02d:%02d:%02d   ", botlog.lines, (botlogTime / 3600000) % 100,
            (botlogTime / 60000) % 60, (botlogTime / 1000) % 60, (botlogTime / 10) % 100);
    va_list args;
    va_start(args, fmt);
    vfprintf(botlog.file, fmt, args);
    va_end(args);
    fprintf(botlog.file, "\r\n");
    botlog.lines++;
    fflush(botlog.file);
}

FILE *BotLog_File(void) { return botlog.file; }

void BotLog_Flush(void) {
    if (botlog.file) fflush(botlog.file);
}

// ---------------------------------------------------------------- memory

void *BotMem_Alloc(int size) {
    // Four bytes for the tag go ahead of the caller's data: a request for 20 bytes asks the engine
    // for 24 and returns the address 4 bytes in.
    unsigned int *block = (unsigned int *)botimport.BotImport_GetMemory(size + 4);
    if (!block) return nullptr;
    block[0] = BOTMEM_ZONE_TAG;
    return block + 1;
}

void *BotMem_AllocCleared(int size) {
    void *block = BotMem_Alloc(size);
    // Clears only the caller's bytes; without its tag the block would be ignored by BotMem_Free.
    if (block) Com_FillBytes(block, 0, size);
    return block;
}

void *BotMem_HunkAlloc(int size) {
    unsigned int *block = (unsigned int *)botimport.BotImport_HunkAlloc(size + 4);
    if (!block) return nullptr;
    // This tag makes BotMem_Free pass over the block, so freeing hunk memory through it does
    // nothing.
    block[0] = BOTMEM_HUNK_TAG;
    return block + 1;
}

void *BotMem_HunkAllocCleared(int size) {
    void *block = BotMem_HunkAlloc(size);
    if (block) Com_FillBytes(block, 0, size);
    return block;
}

// Reads the word ahead of the block, so the pointer must be exactly one that the allocators above
// returned.
void BotMem_Free(void *block) {
    if (!block) return;
    unsigned int *tag = (unsigned int *)block - 1;
    if (*tag == BOTMEM_ZONE_TAG) botimport.BotImport_FreeMemory(tag);
}

int BotMem_AvailableMemory(void) { return botimport.BotImport_AvailableMemory(); }

void BotMem_PrintUsage(void) {}
void BotMem_DumpBlocks(void) {}

// ---------------------------------------------------------------- clock and text

static int BotLib_ProcessClock(void) { return (int)((long long)clock() * 1000 / CLOCKS_PER_SEC); }

// Called without a null test, so a replacement must be a real function that returns milliseconds.
int (*botlib_clockSource)(void) = BotLib_ProcessClock;

int BotLib_ClockMsec(void) { return botlib_clockSource(); }

void BotLib_CopyText(char *dest, const char *src, int size) {
    if (!dest || size < 1) return;
    // Null source counts as empty. With size 4, "abcdef" is stored as "abc" and the terminator.
    K_strncpyz(dest, src ? src : "", size);
}
