// What the AI parts share: the random source, name fields and loading data scripts.
#include "botlib/ai/ai_local.h"
#include "botlib/script/script.h"

#include <stdlib.h>
#include <string.h>

static int BotAI_LibraryRandom(void) { return rand() & 0x7FFF; }

int (*botai_random15)(void) = BotAI_LibraryRandom;

float BotAI_Random(void) { return (float)(botai_random15() & 0x7FFF) / 32767.0f; }

float BotAI_CRandom(void) { return 2.0f * (BotAI_Random() - 0.5f); }

int BotAI_RandomIndex(int count) {
    int index = (int)(BotAI_Random() * (float)count);
    // random is 1.0 one time in 32768: that picks the last entry, not one past it
    return index >= count ? count - 1 : index;
}

int BotAI_CopyName(char *field, const char *name) {
    if (!name) name = "";
    K_strncpyz(field, name, BOTAI_MAX_PATH);
    return strlen(name) < BOTAI_MAX_PATH;
}

PrecompSource *BotAI_LoadSource(const char *filename) {
    // The script path holds MAX_SCRIPT_PATH - 1 characters: a longer name would be cut
    // into the name of another file.
    if (!filename || (int)(strlen("botfiles/") + strlen(filename)) >= MAX_SCRIPT_PATH) return nullptr;
    Precomp_SetBaseFolder("botfiles");
    return Precomp_LoadSourceFile(filename);
}
