// Hunk memory: one large area used as a stack from both ends, permanent data from
// one end and temporary blocks from the other, with a mark for server restarts.
#include "core/zone_local.h"
#include "core/core_local.h"

#include <stdlib.h>
#include <string.h>

// A live temporary block carries the first value in its header, and Hunk_FreeTempMemory swaps it
// for the second. A block freed out of order can thus be recognised later, and a second free of a
// block whose header is still intact fails the magic test.
#define HUNK_MAGIC 0x89537892
#define HUNK_FREE_MAGIC 0x89537893

// Byte counts measured inward from one end of the area, so the high end's values are distances
// down from the top. temp includes permanent: with 64 permanent bytes and a 20-byte temporary
// block, permanent is 64 and temp is 84. With no temporary blocks the two are equal.
struct hunk_end_t {
    int mark;
    int permanent;
    int temp;
    // Largest temp reached since the last Hunk_Clear; freeing, discarding and resetting to the
    // mark leave it alone.
    int tempHighwater;
};

struct hunk_temp_header_t {
    unsigned magic;
    // Whole block in bytes, this header and the padding included, so adding it to a block's offset
    // gives the next header on the low end.
    int size;
};
static_assert(sizeof(hunk_temp_header_t) == 8, "temporary block header is 8 bytes");

static hunk_end_t hunk_low, hunk_high;
// These point at hunk_low and hunk_high, one each, and trade places only in Hunk_SwapEnds.
// Permanent data grows at one while temporary blocks stack on top of whatever permanent data the
// other already holds.
static hunk_end_t *hunk_permanent, *hunk_temp;
static byte *hunk_area;
// hunk_area is what calloc returned; hunk_base is the first 32-byte boundary in it, and offsets
// count from there. A null hunk_base also means the hunk is not up, which sends temporary requests
// to the zone.
static byte *hunk_base;
static int hunk_total;
// Temporary blocks freed out of order whose space is not yet given back.
static int hunk_strandedFrees;

cvar_record_t *com_hunkMegs;

int Hunk_IsInitialized(void) { return hunk_base != nullptr; }

// Drops the bookkeeping only; nothing is freed here. Afterwards Hunk_IsInitialized gives 0 until
// Hunk_Init runs again.
void Hunk_Forget(void) {
    memset(&hunk_low, 0, sizeof(hunk_low));
    memset(&hunk_high, 0, sizeof(hunk_high));
    hunk_permanent = hunk_temp = nullptr;
    hunk_area = hunk_base = nullptr;
    hunk_total = 0;
    hunk_strandedFrees = 0;
}

static void Hunk_SwapEnds(void) {
    // Swapping with temporary blocks outstanding would make later frees look for them at the wrong
    // end.
    if (hunk_temp->temp != hunk_temp->permanent) return;
    // Compares the room above permanent data that temporary blocks once reached. Permanent data
    // moves to the end with more of it, reusing memory already touched. With 5000 against 1000 on
    // the temporary end and 0 against 0 on the other, 4000 > 0 swaps; equal values do not.
    if (hunk_temp->tempHighwater - hunk_temp->permanent > hunk_permanent->tempHighwater - hunk_permanent->permanent) {
        hunk_end_t *swap = hunk_temp;
        hunk_temp = hunk_permanent;
        hunk_permanent = swap;
    }
}

// Empties both ends without touching the bytes, since Hunk_Alloc zeroes each block it hands out.
// The shutdown calls come first, while the counters still describe the old contents. Every earlier
// hunk pointer is stale afterwards.
void Hunk_Clear(void) {
    com_layers.client.CL_ShutdownCGame();
    com_layers.client.CL_ShutdownUI();
    com_layers.server.SV_ShutdownGameModules();
    com_layers.client.CIN_StopAll();
    memset(&hunk_low, 0, sizeof(hunk_low));
    memset(&hunk_high, 0, sizeof(hunk_high));
    hunk_permanent = &hunk_low;
    hunk_temp = &hunk_high;
    hunk_strandedFrees = 0;
    Com_ConsolePrint("Hunk_Clear: reset the hunk ok\n");
    com_layers.vm.VM_ClearAll();
}

static void Hunk_MemInfo_f(void) {
    int zoneBytes = 0, zoneBlocks = 0, botlibBytes = 0, rendererBytes = 0;
    int verbose = Cmd_ArgCount() > 1;
    if (z_mainZone) {
        // The end test sits inside the body because the last block's next is the list head, which
        // must not go through the neighbour checks. Tag 0 marks a free block.
        for (zone_block_t *block = z_mainZone->blocklist.next;; block = block->next) {
            if (verbose) Com_ConsolePrint("block:%p    size:%7i    tag:%3i\n", (void *)block, block->size, block->tag);
            if (block->tag) {
                zoneBytes += block->size;
                zoneBlocks++;
                if (block->tag == TAG_BOTLIB)
                    botlibBytes += block->size;
                else if (block->tag == TAG_RENDERER)
                    rendererBytes += block->size;
            }
            if (block->next == &z_mainZone->blocklist) break;
            if ((byte *)block + block->size != (byte *)block->next) {
                Com_ConsolePrint("ERROR: block size does not touch the next block\n");
            }
            if (block->next->prev != block) Com_ConsolePrint("ERROR: next block doesn't have proper back link\n");
            if (!block->tag && !block->next->tag) Com_ConsolePrint("ERROR: two consecutive free blocks\n");
        }
    }
    int smallBytes = 0;
    if (z_smallZone) {
        for (zone_block_t *block = z_smallZone->blocklist.next; block != &z_smallZone->blocklist; block = block->next) {
            if (block->tag) smallBytes += block->size;
        }
    }

    Com_ConsolePrint("%8i bytes total hunk\n", hunk_total);
    Com_ConsolePrint("%8i bytes total zone\n", z_mainZone ? z_mainZone->size : 0);
    Com_ConsolePrint("\n");
    Com_ConsolePrint("%8i low mark\n", hunk_low.mark);
    Com_ConsolePrint("%8i low permanent\n", hunk_low.permanent);
    if (hunk_low.temp != hunk_low.permanent) Com_ConsolePrint("%8i low temp\n", hunk_low.temp);
    Com_ConsolePrint("%8i low tempHighwater\n", hunk_low.tempHighwater);
    Com_ConsolePrint("\n");
    Com_ConsolePrint("%8i high mark\n", hunk_high.mark);
    Com_ConsolePrint("%8i high permanent\n", hunk_high.permanent);
    if (hunk_high.temp != hunk_high.permanent) Com_ConsolePrint("%8i high temp\n", hunk_high.temp);
    Com_ConsolePrint("%8i high tempHighwater\n", hunk_high.tempHighwater);
    Com_ConsolePrint("\n");
    Com_ConsolePrint("%8i total hunk in use\n", hunk_low.permanent + hunk_high.permanent);
    int unused = 0;
    // Permanent data may have grown past the old high water, so each end is tested first. Low 5000
    // against 3000 adds 2000, while high 1000 against 4000 adds nothing rather than -3000.
    if (hunk_low.tempHighwater > hunk_low.permanent) unused += hunk_low.tempHighwater - hunk_low.permanent;
    if (hunk_high.tempHighwater > hunk_high.permanent) unused += hunk_high.tempHighwater - hunk_high.permanent;
    Com_ConsolePrint("%8i unused highwater\n", unused);
    Com_ConsolePrint("\n");
    Com_ConsolePrint("%8i bytes in %i zone blocks\n", zoneBytes, zoneBlocks);
    Com_ConsolePrint("        %8i bytes in dynamic botlib\n", botlibBytes);
    Com_ConsolePrint("        %8i bytes in dynamic renderer\n", rendererBytes);
    Com_ConsolePrint("        %8i bytes in dynamic other\n", zoneBytes - (botlibBytes + rendererBytes));
    Com_ConsolePrint("        %8i bytes in small Zone memory\n", smallBytes);
}

void Hunk_Init(void) {
    if (com_layers.filesystem.FS_LoadStackDepth() != 0) {
        Com_RaiseError(ERROR_FATAL, "Hunk initialization failed. File system load stack not zero");
    }
    com_hunkMegs = Cvar_Get("com_hunkMegs", "56", CVAR_LATCH | CVAR_ARCHIVE);
    // com_dedicated may still be null at this point, so the variable is then looked up by name.
    cvar_record_t *dedicated = com_dedicated ? com_dedicated : Cvar_Find("dedicated");
    int isDedicated = dedicated && dedicated->integer;
    int minimum = isDedicated ? 1 : 56;
    int megs = com_hunkMegs->integer;
    // Raises the size used, not the variable: a client set to 32 gets 56 megs, while a dedicated
    // server keeps 32.
    if (megs < minimum) {
        megs = minimum;
        if (isDedicated) {
            Com_ConsolePrint("Minimum com_hunkMegs for a dedicated server is %i, allocating %i megs.\n", minimum,
                             minimum);
        } else {
            Com_ConsolePrint("Minimum com_hunkMegs is %i, allocating %i megs.\n", minimum, minimum);
        }
    }
    if (megs > 1024) megs = 1024;   // keeps the byte count inside an int
    hunk_total = megs * 1024 * 1024;
    // The 31 spare bytes leave room for rounding the base up: an address ending in 0x10 moves 16
    // bytes to one ending in 0x20, and hunk_total bytes still fit behind it.
    hunk_area = (byte *)calloc((size_t)hunk_total + 31, 1);
    if (!hunk_area) Com_RaiseError(ERROR_FATAL, "Hunk data failed to allocate %i megs", megs);
    hunk_base = (byte *)(((uintptr_t)hunk_area + 31) & ~(uintptr_t)31);
    Hunk_Clear();
    Cmd_AddCommand("meminfo", Hunk_MemInfo_f);
}

// Returns zeroed, 32-byte aligned memory that has no free of its own; it lasts until Hunk_Clear or
// a reset to an earlier mark.
void *Hunk_Alloc(int size, int pref) {
    if (!hunk_base) Com_RaiseError(ERROR_FATAL, "Hunk_Alloc: Hunk memory system not initialized");
    if (size < 0 || size > hunk_total) Com_RaiseError(ERROR_DROP, "Hunk_Alloc failed on %i", size);

    // The preference is only a hint. Hunk_SwapEnds still refuses while temporary blocks exist or
    // when the other end has no larger high-water gap, so a block can come from the end not asked
    // for.
    if (pref == HUNK_PREF_EITHER || hunk_temp->temp != hunk_temp->permanent) {
        Hunk_SwapEnds();
    } else if ((pref == HUNK_PREF_LOW && hunk_permanent != &hunk_low) ||
               (pref == HUNK_PREF_HIGH && hunk_permanent != &hunk_high)) {
        Hunk_SwapEnds();
    }

    // Rounds up to 32, so 33 becomes 64. The base and hunk_total are multiples of 32 too, which
    // keeps blocks aligned from either end.
    size = (size + 31) & ~31;
    if (hunk_low.temp + hunk_high.temp + size > hunk_total) {
        Com_RaiseError(ERROR_DROP, "Hunk_Alloc failed on %i", size);
    }
    byte *block;
    if (hunk_permanent == &hunk_low) {
        block = hunk_base + hunk_permanent->permanent;
        hunk_permanent->permanent += size;
    } else {
        // The high end grows downward, so the count is raised first and the block then starts at
        // the new boundary.
        hunk_permanent->permanent += size;
        block = hunk_base + hunk_total - hunk_permanent->permanent;
    }
    // Keeps this end free of temporary blocks by definition, as Hunk_SwapEnds expects when it
    // tests for them.
    hunk_permanent->temp = hunk_permanent->permanent;
    memset(block, 0, size);
    return block;
}

// The contents are not cleared, and blocks are best freed in reverse order. Before the hunk exists
// the zone serves the request.
void *Hunk_AllocateTempMemory(int size) {
    if (!hunk_base) return Z_Malloc(size);
    if (size < 0 || size > hunk_total) Com_RaiseError(ERROR_DROP, "Hunk_AllocateTempMemory: failed on %i", size);
    Hunk_SwapEnds();

    // A request for 10 bytes takes 12 + 8 = 20, which keeps headers on 4-byte boundaries.
    int blockSize = ((size + 3) & ~3) + (int)sizeof(hunk_temp_header_t);
    if (hunk_temp->temp + hunk_permanent->permanent + blockSize > hunk_total) {
        Com_RaiseError(ERROR_DROP, "Hunk_AllocateTempMemory: failed on %i", blockSize);
    }
    hunk_temp_header_t *header;
    if (hunk_temp == &hunk_low) {
        header = (hunk_temp_header_t *)(hunk_base + hunk_temp->temp);
        hunk_temp->temp += blockSize;
    } else {
        hunk_temp->temp += blockSize;
        header = (hunk_temp_header_t *)(hunk_base + hunk_total - hunk_temp->temp);
    }
    if (hunk_temp->temp > hunk_temp->tempHighwater) hunk_temp->tempHighwater = hunk_temp->temp;
    header->magic = HUNK_MAGIC;
    header->size = blockSize;
    return header + 1;
}

// The most recent temporary block still holding space on the temporary end, or
// null when none does. On the high end it sits right at the end's current top; on
// the low end headers lead their blocks, so the chain is walked up from the
// permanent data.
static hunk_temp_header_t *Hunk_TopTempBlock(void) {
    if (hunk_temp->temp <= hunk_temp->permanent) return nullptr;
    if (hunk_temp == &hunk_high) return (hunk_temp_header_t *)(hunk_base + hunk_total - hunk_temp->temp);
    // With permanent at 64 and blocks of 20 and 28 bytes, temp is 112. The walk sees 64 + 20 = 84,
    // moves on, then 84 + 28 = 112 and returns the second header.
    int offset = hunk_temp->permanent;
    for (;;) {
        hunk_temp_header_t *header = (hunk_temp_header_t *)(hunk_base + offset);
        // A size below the header's own or past the used space means the chain cannot be followed;
        // stopping here also prevents an endless walk on a zero size.
        if (header->size < (int)sizeof(hunk_temp_header_t) || header->size > hunk_temp->temp - offset) return nullptr;
        if (offset + header->size == hunk_temp->temp) return header;
        offset += header->size;
    }
}

void Hunk_FreeTempMemory(void *block) {
    if (!hunk_base) {
        Z_Free(block);
        return;
    }
    hunk_temp_header_t *header = (hunk_temp_header_t *)block - 1;
    if (block && ((byte *)block < hunk_base || (byte *)block >= hunk_base + hunk_total) &&
        ((zone_block_t *)block - 1)->id == ZONEID) {
        // Taken from the zone before the hunk existed (a file read during start-up).
        Z_Free(block);
        return;
    }
    // The range tests come before the magic is read, so a pointer outside the area is rejected
    // without looking at its header.
    if ((byte *)header < hunk_base || (byte *)header >= hunk_base + hunk_total || header->magic != HUNK_MAGIC) {
        Com_RaiseError(ERROR_FATAL, "Hunk_FreeTempMemory: bad magic");
    }
    // Marked before the position is tested, because a block left stranded below is recognised by
    // this value later.
    header->magic = HUNK_FREE_MAGIC;
    int top;
    if (hunk_temp == &hunk_low) {
        top = (byte *)header == hunk_base + hunk_temp->temp - header->size;
    } else {
        top = (byte *)header == hunk_base + hunk_total - hunk_temp->temp;
    }
    if (!top) {
        // Out of order: the space comes back once the blocks above it are freed.
        Com_ConsolePrint("Hunk_FreeTempMemory: not the final block\n");
        hunk_strandedFrees++;
        return;
    }
    hunk_temp->temp -= header->size;
    // Then every block below that was already freed out of order and is now on
    // top, so those do not stay used until the next discard or clear.
    while (hunk_strandedFrees > 0) {
        header = Hunk_TopTempBlock();
        if (!header || header->magic != HUNK_FREE_MAGIC) break;
        hunk_temp->temp -= header->size;
        hunk_strandedFrees--;
    }
}

// Drops all temporary blocks at once, so pointers to them become stale. The stranded count goes
// with them, as it must wherever temp is set back.
void Hunk_DiscardTempMemory(void) {
    if (!hunk_base) return;
    hunk_temp->temp = hunk_temp->permanent;
    hunk_strandedFrees = 0;
}

void Hunk_StoreMark(void) {
    hunk_low.mark = hunk_low.permanent;
    hunk_high.mark = hunk_high.permanent;
}

// Permanent data allocated since Hunk_StoreMark is dropped along with all temporary blocks. If no
// mark was stored, both marks are 0 and the hunk empties.
void Hunk_ResetToMark(void) {
    hunk_low.permanent = hunk_low.temp = hunk_low.mark;
    hunk_high.permanent = hunk_high.temp = hunk_high.mark;
    hunk_strandedFrees = 0;
}

// A mark stored while no permanent data existed is 0 at both ends and reads as not set.
int Hunk_MarkIsSet(void) { return hunk_low.mark || hunk_high.mark; }

// Counts the gap between the two ends, with temporary blocks as used space.
int Hunk_FreeSpace(void) {
    int low = hunk_low.permanent > hunk_low.temp ? hunk_low.permanent : hunk_low.temp;
    int high = hunk_high.permanent > hunk_high.temp ? hunk_high.permanent : hunk_high.temp;
    return hunk_total - low - high;
}
