// Zone memory: two rings of blocks (main and small) with guard words, next-fit
// allocation from a rover and immediate merging of free neighbours.
#include "core/zone_local.h"

#include <stdlib.h>
#include <string.h>

// Hands out and takes back memory from two preallocated zones, and fills and copies raw bytes.
// Z_SetupZone turns each zone into one free block; Z_TagMalloc carves blocks from it, and Z_Free
// checks a block, then joins it with free neighbours. The tag in a block's header tells whether it
// is free and which zone it belongs to. Each zone must be initialized before its first allocation,
// or Z_TagMalloc raises a fatal error. Between calls no two free blocks are adjacent, which the
// search relies on and Z_CheckHeap verifies for the main zone.
zone_t *z_mainZone;
zone_t *z_smallZone;

cvar_record_t *com_zoneMegs;

#define ZONE_TRAILER 4
#define ZONE_MIN_SPLIT 64

// The shared constant strings: "" and the ten digits. Never freed, never allocated.
struct static_string_block_t {
    // The same header as a zone block, so Z_Free can step back from the text and find a valid id
    // and the static tag.
    zone_block_t header;
    char text[4];
};
#if defined(__i386__)
static_assert(sizeof(static_string_block_t) == 24, "static string block is 24 bytes");
#endif

#define STATIC_BLOCK(s) \
    { {(int)sizeof(static_string_block_t), TAG_STATIC, nullptr, nullptr, ZONEID}, s }
static static_string_block_t z_emptyString = STATIC_BLOCK("");
static static_string_block_t z_digitStrings[10] = {
    STATIC_BLOCK("0"), STATIC_BLOCK("1"), STATIC_BLOCK("2"), STATIC_BLOCK("3"), STATIC_BLOCK("4"),
    STATIC_BLOCK("5"), STATIC_BLOCK("6"), STATIC_BLOCK("7"), STATIC_BLOCK("8"), STATIC_BLOCK("9"),
};

void Z_SetupZone(zone_t *zone, int size) {
    zone->size = size;
    zone->used = 0;
    zone->blocklist.size = 0;
    zone->blocklist.tag = TAG_GENERAL;   // never merged, never handed out
    zone->blocklist.id = 0;
    zone_block_t *block = (zone_block_t *)((byte *)zone + sizeof(zone_t));
    // The list head closes the ring. Its non-zero tag makes the search pass over it and keeps
    // Z_Free from merging across the ends of the zone.
    zone->blocklist.next = zone->blocklist.prev = block;
    block->prev = block->next = &zone->blocklist;
    block->tag = TAG_FREE;
    block->id = ZONEID;
    block->size = size - (int)sizeof(zone_t);
    zone->rover = block;
}

void Z_InitSmallZone(void) {
    z_smallZone = (zone_t *)calloc(SMALL_ZONE_BYTES, 1);
    if (!z_smallZone) Com_RaiseError(ERROR_FATAL, "Small zone data failed to allocate %1.1f megs", 0.5);
    Z_SetupZone(z_smallZone, SMALL_ZONE_BYTES);
}

void Z_InitMainZone(void) {
    com_zoneMegs = Cvar_Get("com_zoneMegs", "16", CVAR_LATCH | CVAR_ARCHIVE);
    // Settings below 20 all give 16 megabytes: 19 becomes 16, while 24 stays 24.
    int megs = com_zoneMegs->integer < 20 ? 16 : com_zoneMegs->integer;
    z_mainZone = (zone_t *)calloc((size_t)megs * 1024 * 1024, 1);
    if (!z_mainZone) Com_RaiseError(ERROR_FATAL, "Zone data failed to allocate %i megs", megs);
    Z_SetupZone(z_mainZone, megs * 1024 * 1024);
}

// The memory is not cleared and may still hold the fill pattern of Z_Free; Z_Malloc is the variant
// that zeroes it. Failure never returns null but raises a fatal error.
void *Z_TagMalloc(int size, int tag) {
    if (tag == TAG_FREE) Com_RaiseError(ERROR_FATAL, "Z_TagMalloc: tried to use a 0 tag");
    zone_t *zone = tag == TAG_SMALL ? z_smallZone : z_mainZone;
    const char *zoneName = tag == TAG_SMALL ? "small" : "main";
    if (!zone) Com_RaiseError(ERROR_FATAL, "Z_Malloc: the %s zone does not exist", zoneName);

    // A size that cannot be a block (negative, or wrapping past the zone) is
    // exhaustion, not a license to corrupt the ring.
    int blockSize;
    if (size < 0 || size > zone->size) {
        Com_RaiseError(ERROR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", size, zoneName);
    }
    // The header goes before the caller's bytes and the guard word after them, rounded up to 4.
    // With a 20-byte header, a request for 10 bytes takes 10 + 20 + 4 = 34, so 36.
    blockSize = size + (int)sizeof(zone_block_t) + ZONE_TRAILER;
    blockSize = (blockSize + 3) & ~3;

    zone_block_t *base, *rover, *start;
    base = rover = zone->rover;
    start = base->prev;
    do {
        // Back at start, the whole ring has been tried. A fitting free block at start itself is
        // still accepted, because the loop condition judges base before this test runs again.
        if (rover == start) {
            Com_RaiseError(ERROR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", blockSize,
                           zoneName);
        }
        // Here base is the candidate and rover looks ahead. A used block moves both past it; at a
        // free one only rover advances, and the loop condition decides on base. If base is too
        // small, the block after it is in use, so the next round skips both.
        if (rover->tag) {
            base = rover = rover->next;
        } else {
            rover = rover->next;
        }
    } while (base->tag || base->size < blockSize);

    int extra = base->size - blockSize;
    // A remainder of 64 bytes or less stays with the caller's block rather than becoming a tiny
    // free one. From a free block of 200, a need of 136 takes all 200, while a need of 132 splits
    // off 68.
    if (extra > ZONE_MIN_SPLIT) {
        zone_block_t *split = (zone_block_t *)((byte *)base + blockSize);
        split->size = extra;
        split->tag = TAG_FREE;
        split->prev = base;
        split->id = ZONEID;
        // Must be read before base->next is redirected to the split below, or the rest of the ring
        // is lost.
        split->next = base->next;
        split->next->prev = split;
        base->next = split;
        base->size = blockSize;
    }
    base->tag = tag;
    zone->rover = base->next;
    // Counts the full block with header, guard word and any slack; Z_Free subtracts the same size.
    zone->used += base->size;
    base->id = ZONEID;
    *(int *)((byte *)base + base->size - ZONE_TRAILER) = ZONEID;
    return (void *)(base + 1);
}

void *Z_Malloc(int size) {
    void *p = Z_TagMalloc(size, TAG_GENERAL);
    memset(p, 0, size);
    return p;
}

void *Z_SmallMalloc(int size) { return Z_TagMalloc(size, TAG_SMALL); }

// Copies text into the small zone, except for "" and single digits, which return shared storage:
// "7" gives entry 7. Callers must therefore not write to the result, but may pass it to Z_Free in
// either case.
char *Z_StringCopy(const char *text) {
    if (!text[0]) return z_emptyString.text;
    if (!text[1] && text[0] >= '0' && text[0] <= '9') return z_digitStrings[text[0] - '0'].text;
    int len = (int)strlen(text);
    char *copy = (char *)Z_SmallMalloc(len + 1);
    memcpy(copy, text, len + 1);
    return copy;
}

void Z_Free(void *ptr) {
    if (!ptr) Com_RaiseError(ERROR_DROP, "Z_Free: NULL pointer");
    zone_block_t *block = (zone_block_t *)ptr - 1;
    if (block->id != ZONEID) Com_RaiseError(ERROR_FATAL, "Z_Free: freed a pointer without ZONEID");
    if (block->tag == TAG_FREE) Com_RaiseError(ERROR_FATAL, "Z_Free: freed a freed pointer");
    // Has to come before the guard check, since static blocks have no guard word.
    if (block->tag == TAG_STATIC) return;
    if (*(int *)((byte *)block + block->size - ZONE_TRAILER) != ZONEID) {
        Com_RaiseError(ERROR_FATAL, "Z_Free: memory block wrote past end");
    }
    // The zone is chosen and the size subtracted while the tag and size are still those of the
    // allocation; the steps below change both.
    zone_t *zone = block->tag == TAG_SMALL ? z_smallZone : z_mainZone;
    zone->used -= block->size;
    // Overwrites the contents and the guard word, so a stale pointer reads 0xaa bytes. The header
    // survives, which lets a second free of the same pointer be recognized until the space is
    // reused.
    memset(ptr, 0xaa, block->size - sizeof(zone_block_t));
    block->tag = TAG_FREE;

    zone_block_t *other = block->prev;
    // The previous block absorbs this one, and block then names the merged whole, so the next step
    // can extend it again. Free neighbours of 100 and 200 around a block of 60 end up as one block
    // of 360.
    if (!other->tag) {
        other->size += block->size;
        other->next = block->next;
        other->next->prev = other;
        if (block == zone->rover) zone->rover = other;
        block = other;
    }
    zone->rover = block;

    other = block->next;
    if (!other->tag) {
        block->size += other->size;
        block->next = other->next;
        block->next->prev = block;
        if (other == zone->rover) zone->rover = block;
    }
}

// A total over all free blocks, so a single request of this size can still fail. Gives 0 before
// the zone exists.
int Z_FreeMainZoneBytes(void) { return z_mainZone ? z_mainZone->size - z_mainZone->used : 0; }

void Z_CheckHeap(void) {
    if (!z_mainZone) return;
    for (zone_block_t *block = z_mainZone->blocklist.next;; block = block->next) {
        // The last block links back to the list head in the zone header, not to the memory behind
        // it, so the adjacency test cannot apply to it.
        if (block->next == &z_mainZone->blocklist) break;
        if ((byte *)block + block->size != (byte *)block->next) {
            Com_RaiseError(ERROR_FATAL, "Z_CheckHeap: block size does not touch the next block\n");
        }
        if (block->next->prev != block) {
            Com_RaiseError(ERROR_FATAL, "Z_CheckHeap: next block doesn't have proper back link\n");
        }
        if (!block->tag && !block->next->tag) {
            Com_RaiseError(ERROR_FATAL, "Z_CheckHeap: two consecutive free blocks\n");
        }
    }
}

void Com_TouchMemory(void) {
    Z_CheckHeap();
    int start = com_layers.platform.Sys_ElapsedMsec();
    // Volatile keeps the compiler from dropping the reads, whose sum is never used.
    volatile int sum = 0;
    if (z_mainZone) {
        for (zone_block_t *block = z_mainZone->blocklist.next; block != &z_mainZone->blocklist; block = block->next) {
            if (block->tag) {
                int *words = (int *)(block + 1);
                int count = (block->size - (int)sizeof(zone_block_t)) / 4;
                // Reads one word in every 64, thus every 256 bytes, which is enough to bring each
                // page of the used blocks into memory.
                for (int i = 0; i < count; i += 64) sum = sum + words[i];
            }
        }
    }
    int end = com_layers.platform.Sys_ElapsedMsec();
    Com_ConsolePrint("Com_TouchMemory: %i msec\n", end - start);
}

// ---------------------------------------------------------------- byte routines

void Com_FillWords(uint32_t *dest, uint32_t value, int count) {
    while (count >= 8) {
        dest[0] = value;
        dest[1] = value;
        dest[2] = value;
        dest[3] = value;
        dest[4] = value;
        dest[5] = value;
        dest[6] = value;
        dest[7] = value;
        dest += 8;
        count -= 8;
    }
    while (count >= 4) {
        dest[0] = value;
        dest[1] = value;
        dest[2] = value;
        dest[3] = value;
        dest += 4;
        count -= 4;
    }
    while (count > 0) {
        *dest++ = value;
        count--;
    }
}

void Com_FillBytes(void *dest, int value, int count) {
    byte b = (byte)value;
    if (count <= 0) return;
    // Repeats the byte in all four positions: 0xab becomes 0xabababab.
    uint32_t word = b * 0x01010101u;
    byte *p = (byte *)dest;
    if (count > 7) {
        // Whole words through memcpy keep unaligned destinations well-defined.
        int words = count / 4;
        if (((uintptr_t)p & 3) == 0) {
            Com_FillWords((uint32_t *)p, word, words);
        } else {
            for (int i = 0; i < words; i++) memcpy(p + i * 4, &word, 4);
        }
        p += words * 4;
        count -= words * 4;
    }
    while (count-- > 0) *p++ = b;
}

// The ranges must not overlap, as memcpy requires. A zero or negative count does nothing.
void Com_CopyBytes(void *dest, const void *src, int count) {
    if (count <= 0) return;
    const byte *s = (const byte *)src;
    // Warm the cache over the first 4096 bytes that are copied, never beyond the
    // source: it may end right at the end of a mapped page.
    int prefetch = count < 4096 ? count : 4096;
    for (int i = 0; i < prefetch; i += 32) __builtin_prefetch(s + i);
    memcpy(dest, src, count);
}
