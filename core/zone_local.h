// Zone layout, shared by the zone, the hunk's meminfo report and the tests.
#pragma once

#ifndef BROMAK_INSIDE_CORE
#error "core/zone_local.h is private to core/"
#endif

#include "core/core.h"

struct zone_block_t {
    int size;             // whole block: header, caller bytes, rounding, trailer
    int tag;              // zone_tag, 0 when free
    zone_block_t *next;   // ring neighbours in address order
    zone_block_t *prev;
    int id;   // ZONEID in every valid block
};

struct zone_t {
    int size;                 // whole zone including this header
    int used;                 // bytes of blocks in use
    zone_block_t blocklist;   // fixed head of the ring: size 0, tag 1, id 0
    zone_block_t *rover;
};

#if defined(__i386__)
static_assert(sizeof(zone_block_t) == 20, "zone block header is five 32-bit words");
static_assert(sizeof(zone_t) == 32, "zone header is eight 32-bit words");
#endif

#define SMALL_ZONE_BYTES 524288

extern zone_t *z_mainZone;
extern zone_t *z_smallZone;

// Sets up a zone over memory the caller owns (tests use this for private zones).
void Z_SetupZone(zone_t *zone, int size);
