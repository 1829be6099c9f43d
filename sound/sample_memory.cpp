// The sample pool: com_soundMegs x 1536 chunks in one block with a free list, and paging of
// the least recently used sound when it runs dry.
#include "sound/snd_local.h"

#include <stdlib.h>
#include <string.h>

int16_t *s_decodeScratch;
sfx_t *s_decodedSound;
int s_decodedChunk;

namespace {

sound_chunk_t *pool;
int poolChunks;
sound_chunk_t *freeList;
int freeBytes;
int totalHandedOut;

}   // namespace

int S_PoolChunks(void) { return poolChunks; }

// Called when registration starts with no sound registered, so no record holds a chunk:
// the pool starts over with every chunk free, in the block of the last start when the
// size is the same.
void SND_SetupMemory(void) {
    cvar_record_t *megs = Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_LATCH);
    int64_t chunks = (int64_t)(megs->integer < 1 ? 1 : megs->integer) * 1536;
    int64_t bytes = chunks * (int64_t)sizeof(sound_chunk_t);
    if (pool && chunks != poolChunks) {
        free(pool);
        pool = nullptr;
        poolChunks = 0;
    }
    if (!pool && (bytes > 0x7FFFFFFF || !(pool = (sound_chunk_t *)malloc((size_t)bytes))))
        Com_RaiseError(ERROR_FATAL, "SND_SetupMemory: could not allocate %i MB of sound memory", megs->integer);
    if (!s_decodeScratch) s_decodeScratch = (int16_t *)malloc(8192);
    if (!s_decodeScratch) Com_RaiseError(ERROR_FATAL, "SND_SetupMemory: could not allocate 8192 bytes");
    poolChunks = (int)chunks;
    freeBytes = (int)bytes;
    totalHandedOut = 0;
    // In address order: each links the one before, the first links none, the head is the last.
    for (int i = 0; i < poolChunks; i++) pool[i].next = i ? &pool[i - 1] : nullptr;
    freeList = &pool[poolChunks - 1];
    s_decodedSound = nullptr;
    Com_ConsolePrint("Sound memory manager started\n");
}

sound_chunk_t *S_AllocChunk(void) {
    while (!freeList) {
        if (!S_FreeOldestSound()) return nullptr;
    }
    sound_chunk_t *chunk = freeList;
    freeList = chunk->next;
    freeBytes -= (int)sizeof(sound_chunk_t);
    totalHandedOut += (int)sizeof(sound_chunk_t);
    // Samples past a sound's end read as silence, never as another sound's leftovers.
    Com_FillBytes(chunk, 0, sizeof(*chunk));
    return chunk;
}

void S_FreeChunk(sound_chunk_t *chunk) {
    freeBytes += (int)sizeof(sound_chunk_t);
    chunk->next = freeList;
    freeList = chunk;
}

void S_FreeSoundChunks(sfx_t *sfx) {
    sound_chunk_t *chunk = sfx->chunks;
    while (chunk) {
        sound_chunk_t *next = chunk->next;
        S_FreeChunk(chunk);
        chunk = next;
    }
    sfx->chunks = nullptr;
    if (s_decodedSound == sfx) s_decodedSound = nullptr;
}

// Only sounds that hold chunks can give room; one that plays is stopped first, so that no
// channel paints from chunks handed to another sound.
int S_FreeOldestSound(void) {
    int now = Com_CurrentMsec();
    int oldest = now;
    sfx_t *victim = nullptr;
    for (int i = 1; i < s_numSfx; i++) {
        sfx_t *sfx = &s_knownSfx[i];
        if (sfx->loaded && sfx->chunks && sfx->lastUsed < oldest) {
            oldest = sfx->lastUsed;
            victim = sfx;
        }
    }
    if (!victim) {
        if (s_numSfx < 1 || !s_knownSfx[0].loaded || !s_knownSfx[0].chunks) return 0;
        victim = &s_knownSfx[0];
    }
    Com_DeveloperPrint("S_FreeOldestSound: freeing sound %s\n", victim->name);
    S_StopChannelsOf(victim);
    S_FreeSoundChunks(victim);
    victim->loaded = 0;
    return 1;
}

void S_DisplayFreeMemory(void) {
    Com_ConsolePrint("%d bytes free sound buffer memory, %d total used\n", freeBytes, totalHandedOut);
}
