// The route cache file "maps/<map>.rcd": every routing cache built so far, dumped as its
// memory blocks behind a 32-byte header, and read back for the same area data (same
// counts and CRC-16s of the area and cluster lumps). The file comes through the search
// path, so every block read is checked against the world before any is used; a damaged
// file is ignored as a whole with a warning.
#include "botlib/aas/aas_route_local.h"

#include "core/core.h"

#include <string.h>

#define RCID 0x46435256   // "VRCF"
#define RCVERSION 2

// Written and read as raw memory at the start of the file. The two CRCs are 16-bit values widened
// to int, and the two counts at the end tell the reader how many blocks follow: portal caches
// first, then area caches.
struct routecacheheader_t {
    int ident;
    int version;
    int numareas;
    int numclusters;
    int areacrc;
    int clustercrc;
    int numportalcache;
    int numareacache;
};
static_assert(sizeof(routecacheheader_t) == 32, "routecacheheader_t layout");

// ---------------------------------------------------------------- CRC-16/CCITT-FALSE

static unsigned short crctable[256];
// 0 until the first byte is summed, so callers need no setup call.
static int crctableready;

// Entry i is the remainder of i as the top byte, shifted out bit by bit with the polynomial
// 0x1021. For i = 1, 0x0100 becomes 0x8000 after seven shifts, and the eighth drops the top bit
// and leaves 0x1021.
static void Crc16_MakeTable(void) {
    for (int i = 0; i < 256; i++) {
        unsigned short c = (unsigned short)(i << 8);
        for (int b = 0; b < 8; b++) c = (unsigned short)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        crctable[i] = c;
    }
    crctableready = 1;
}

void Crc16_Start(unsigned short *crc) { *crc = 0xFFFF; }

// The high byte of the running sum XOR the new byte picks the table entry, so the index stays
// within 0 to 255. From the start value 0xFFFF, a byte 0xFF picks entry 0, which is 0, and leaves
// 0xFF00.
void Crc16_AddByte(unsigned short *crc, unsigned char byte) {
    if (!crctableready) Crc16_MakeTable();
    *crc = (unsigned short)((*crc << 8) ^ crctable[(*crc >> 8) ^ byte]);
}

unsigned short Crc16_Result(unsigned short crc) { return crc; }

// Only the running sum carries over, so a block fed in several pieces gives the same result as one
// fed whole. A length of 0 leaves the sum unchanged.
void Crc16_AddBlock(unsigned short *crc, const void *data, int length) {
    const unsigned char *p = (const unsigned char *)data;
    for (int i = 0; i < length; i++) Crc16_AddByte(crc, p[i]);
}

unsigned short Crc16_OfBlock(const void *data, int length) {
    unsigned short crc;
    Crc16_Start(&crc);
    Crc16_AddBlock(&crc, data, length);
    return Crc16_Result(crc);
}

// ---------------------------------------------------------------- writing

static void AAS_RouteCachePath(char *path, int size) {
    char mapname[MAX_KPATH];
    K_strncpyz(mapname, aasworld.mapname, sizeof(mapname));
    Com_sprintf(path, size, "maps/%s.rcd", mapname);
}

// Fills in what ties a dump to the loaded world and leaves both cache counts at 0: the writer
// counts up from there, and the reader compares only the four world fields.
static void AAS_RouteCacheHeaderOfWorld(routecacheheader_t *h) {
    Com_FillBytes(h, 0, sizeof(*h));
    h->ident = RCID;
    h->version = RCVERSION;
    h->numareas = aasworld.numareas;
    h->numclusters = aasworld.numclusters;
    h->areacrc = Crc16_OfBlock(aasworld.areas, aasworld.numareas * (int)sizeof(aas_area_t));
    h->clustercrc = Crc16_OfBlock(aasworld.clusters, aasworld.numclusters * (int)sizeof(aas_cluster_t));
}

void AAS_WriteRouteCacheFile(void) {
    if (!aasrouting.setup) return;
    routecacheheader_t h;
    AAS_RouteCacheHeaderOfWorld(&h);
    // The header goes out before the blocks, so the lists are walked once to count and again to
    // write. Both walks must visit the same lists, and portal caches must stay first, because the
    // reader tells the kinds apart by position alone.
    for (int i = 0; i < aasworld.numareas; i++) {
        for (aas_routingcache_t *c = aasrouting.portalcache[i]; c; c = c->next) h.numportalcache++;
    }
    for (int c = 0; c < aasworld.numclusters; c++) {
        for (int i = 0; i < aasworld.clusters[c].numareas; i++) {
            for (aas_routingcache_t *a = aasrouting.clusterareacache[c][i]; a; a = a->next) h.numareacache++;
        }
    }
    char path[MAX_KPATH];
    AAS_RouteCachePath(path, sizeof(path));
    file_handle_t fp = 0;
    // A refused name leaves fp at 0 and so ends in the same error as a failed open.
    if (AAS_NameIsSafe(path)) botimport.BotImport_FileOpen(path, &fp, 1);
    if (!fp) {
        AAS_ReportError("Unable to open file: %s\n", path);
        return;
    }
    // One short write clears ok for good. The remaining blocks are still attempted, and the
    // failure is reported once, after the file is closed.
    int ok = botimport.BotImport_FileWrite(&h, (int)sizeof(h), fp) == (int)sizeof(h);
    int total = 0;
    for (int i = 0; i < aasworld.numareas; i++) {
        for (aas_routingcache_t *c = aasrouting.portalcache[i]; c; c = c->next) {
            ok &= botimport.BotImport_FileWrite(c, c->size, fp) == c->size;
            total += c->size;
        }
    }
    for (int c = 0; c < aasworld.numclusters; c++) {
        for (int i = 0; i < aasworld.clusters[c].numareas; i++) {
            for (aas_routingcache_t *a = aasrouting.clusterareacache[c][i]; a; a = a->next) {
                ok &= botimport.BotImport_FileWrite(a, a->size, fp) == a->size;
                total += a->size;
            }
        }
    }
    botimport.BotImport_FileClose(fp);
    if (!ok) {
        botimport.BotImport_Print(PRT_ERROR, "couldn't write %s\n", path);
        return;
    }
    botimport.BotImport_Print(PRT_MESSAGE, "\nroute cache written to %s\n", path);
    botimport.BotImport_Print(PRT_MESSAGE, "written %d bytes of routing cache\n", total);
}

// ---------------------------------------------------------------- reading

// Whether a block read from the file fits this world: its kind, size, cluster and goal,
// and every first-reachability offset that a query would follow.
static const char *AAS_CacheBlockFault(const aas_routingcache_t *c, int kind) {
    // Returns null when the block fits, otherwise the reason for the warning. It needs the
    // reachabilities pointer already set and a size already found to be 64 plus a multiple of 3.
    if (c->type != kind) return "cache of the wrong kind";
    int n = (c->size - ROUTINGCACHE_HEADER) / 3;
    // Must come before the goal is used as an index into areasettings on the next line.
    if (c->areanum <= 0 || c->areanum >= aasworld.numareas) return "goal area out of range";
    int goalcluster = aasworld.areasettings[c->areanum].cluster;
    if (kind == ROUTINGCACHE_PORTAL) {
        if (n != aasworld.numportals) return "portal cache size";
        if (c->cluster <= 0 || c->cluster >= aasworld.numclusters) return "cluster out of range";
        for (int i = 0; i < n; i++) {
            if (c->reachabilities[i]) return "portal cache with reachabilities";
        }
        return nullptr;
    }
    if (c->cluster <= 0 || c->cluster >= aasworld.numclusters) return "cluster out of range";
    // A negative cluster is a negated portal number: -3 means portals[3]. A portal area borders
    // two clusters, so a cache for either side is accepted.
    if (goalcluster < 0) {
        const aas_portal_t &p = aasworld.portals[-goalcluster];
        if (p.frontcluster != c->cluster && p.backcluster != c->cluster) return "goal outside the cluster";
    } else if (goalcluster != c->cluster) {
        return "goal outside the cluster";
    }
    const aas_cluster_t &cluster = aasworld.clusters[c->cluster];
    if (n != cluster.numreachabilityareas) return "area cache size";
    // The goal's index picks the cache's slot within its cluster, so it is bounded by numareas,
    // whereas the entries are bounded by numreachabilityareas.
    if (AAS_AreaIndexInCluster(c->cluster, c->areanum) >= cluster.numareas) return "goal outside the cluster";
    // Starts at 1 because 0 is not a valid area number.
    for (int i = 1; i < aasworld.numareas; i++) {
        int ac = aasworld.areasettings[i].cluster;
        int inside = ac == c->cluster;
        if (ac < 0)
            inside = aasworld.portals[-ac].frontcluster == c->cluster ||
                     aasworld.portals[-ac].backcluster == c->cluster;
        if (!inside) continue;
        int index = AAS_AreaIndexInCluster(c->cluster, i);
        // Areas past the last entry have nothing stored, and a time of 0 means unreachable, so
        // neither has an offset to check.
        if (index >= n || !c->traveltimes[index]) continue;
        // Offsets count from the area's first reachability: an area with 4 of them accepts 0 to 3.
        if (c->reachabilities[index] >= aasworld.areasettings[i].numreachableareas) return "reachability out of range";
    }
    return nullptr;
}

// One block, or null when the file ends or the size is impossible.
static aas_routingcache_t *AAS_ReadCacheBlock(file_handle_t fp) {
    unsigned char head[12];
    // These 12 bytes end with the size field at offset 8, which has to be known before the block
    // can be allocated.
    if (botimport.BotImport_FileRead(head, 12, fp) != 12) return nullptr;
    int size;
    memcpy(&size, head + 8, 4);
    // The header (64 bytes) and whole entries of 3 bytes, no larger than a cache of this
    // world can be.
    int largest = aasworld.numportals;
    for (int c = 0; c < aasworld.numclusters; c++) {
        if (aasworld.clusters[c].numreachabilityareas > largest) largest = aasworld.clusters[c].numreachabilityareas;
    }
    // With 12 portals and a largest cluster of 40 reachability areas, the limit is 40 entries, or
    // 184 bytes. Checking first keeps a damaged size from driving the allocation or the read
    // below.
    if (size < ROUTINGCACHE_HEADER || (size - ROUTINGCACHE_HEADER) % 3 || (size - ROUTINGCACHE_HEADER) / 3 > largest)
        return nullptr;
    aas_routingcache_t *cache = (aas_routingcache_t *)BotMem_Alloc(size);
    Com_CopyBytes(cache, head, 12);
    if (botimport.BotImport_FileRead((unsigned char *)cache + 12, size - 12, fp) != size - 12) {
        BotMem_Free(cache);
        return nullptr;
    }
    int n = (size - ROUTINGCACHE_HEADER) / 3;
    // The pointer in the file is an address from the process that wrote it, so it is rebuilt from
    // the layout. With n = 10, the times take bytes 60 to 79, padding runs to 83, and the offsets
    // start at 84 and end with the 94-byte block.
    cache->reachabilities = (unsigned char *)cache + ROUTINGCACHE_HEADER + 2 * n;
    cache->prev = cache->next = nullptr;
    cache->time_prev = cache->time_next = nullptr;
    return cache;
}

// Returns 1 once the dump's caches are in use, and 0 if there is no file or it is refused. A
// missing file is an ordinary case and prints nothing.
int AAS_ReadRouteCacheFile(void) {
    char path[MAX_KPATH];
    AAS_RouteCachePath(path, sizeof(path));
    file_handle_t fp = 0;
    if (AAS_NameIsSafe(path)) botimport.BotImport_FileOpen(path, &fp, 0);
    if (!fp) return 0;
    routecacheheader_t h, world;
    if (botimport.BotImport_FileRead(&h, (int)sizeof(h), fp) != (int)sizeof(h)) {
        botimport.BotImport_FileClose(fp);
        botimport.BotImport_Print(PRT_WARNING, "%s is not a route cache dump\n", path);
        return 0;
    }
    if (h.ident != RCID) {
        AAS_ReportError("%s is not a route cache dump\n", path);
        botimport.BotImport_FileClose(fp);
        return 0;
    }
    if (h.version != RCVERSION) {
        AAS_ReportError("route cache dump has wrong version %d, should be %d", h.version, RCVERSION);
        botimport.BotImport_FileClose(fp);
        return 0;
    }
    // Both CRCs run over whole lumps, so they are computed only once the file has proved to be a
    // dump of the right version.
    AAS_RouteCacheHeaderOfWorld(&world);
    // A dump made for other area data is passed over without a message, as if there were no file.
    if (h.numareas != world.numareas || h.numclusters != world.numclusters || h.areacrc != world.areacrc ||
        h.clustercrc != world.clustercrc) {
        botimport.BotImport_FileClose(fp);
        return 0;
    }
    // Every block is read and checked before any joins the routing caches: a file refused
    // half-way leaves nothing behind.
    aas_routingcache_t *first = nullptr, *last = nullptr;
    const char *fault = nullptr;
    if (h.numportalcache < 0 || h.numareacache < 0) fault = "negative cache count";
    // The sum is taken in 64 bits because two large counts from the file could overflow an int. A
    // count larger than the file holds ends at the first short block.
    for (long long i = 0; !fault && i < (long long)h.numportalcache + h.numareacache; i++) {
        aas_routingcache_t *cache = AAS_ReadCacheBlock(fp);
        if (!cache) {
            fault = "short or impossible cache block";
            break;
        }
        cache->time_next = nullptr;
        // time_next serves as a temporary chain in file order. The block joins it before being
        // checked, so a faulty one is freed with the others below.
        if (last)
            last->time_next = cache;
        else
            first = cache;
        last = cache;
        fault = AAS_CacheBlockFault(cache, i < h.numportalcache ? ROUTINGCACHE_PORTAL : ROUTINGCACHE_AREA);
    }
    botimport.BotImport_FileClose(fp);
    if (fault) {
        botimport.BotImport_Print(PRT_WARNING, "route cache dump %s ignored: %s\n", path, fault);
        while (first) {
            aas_routingcache_t *next = first->time_next;
            BotMem_Free(first);
            first = next;
        }
        return 0;
    }
    // The file's links are meaningless: each cache gets fresh ones, the head of its slot's
    // list and the newest end of the least-recently-used list, and counts its bytes.
    while (first) {
        aas_routingcache_t *cache = first;
        // Taken before AAS_LinkCacheNewest puts time_next to its real use.
        first = cache->time_next;
        // The stored time belongs to the run that wrote the file, so the cache counts as used now.
        cache->time = AAS_CurrentTime();
        // Each push goes to the head, so two caches of one slot read as A, B end up listed as B,
        // A.
        AAS_PushCacheOnSlot(cache);
        AAS_LinkCacheNewest(cache);
        aasrouting.totalcachememory += cache->size;
    }
    return 1;
}
