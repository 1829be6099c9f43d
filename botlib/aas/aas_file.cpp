// Area-awareness file reader and writer. The file is outside input (it can come from an
// archive): every lump and every index in it is validated before the world uses it.
#include "botlib/aas/aas_local.h"

#include "core/core.h"

#include <stdlib.h>
#include <string.h>

// Moves the area world between its file and the global aasworld. Loading empties the old world,
// checks the header against the current map, reads the lumps in order of file position, validates
// each reference between them and only then sets the loaded flag. A failure on the way empties the
// world again, so no half-read data is left behind. Writing puts out a provisional header and the
// lumps, then writes the header again with the final offsets. Both directions, and the freeing, go
// through one table that ties each lump to its count and array.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the file's byte order is the host's");

// Loading and writing use the same call, one to recover the header and the other to hide it, so
// the routine has to undo itself when applied twice.
void AAS_ScrambleHeader(unsigned char *data, int count) { AAS_ScrambleHeaderBytes(data, count); }

void AAS_FixByteOrder(void) {
    // Little-endian file on a little-endian host: nothing to convert.
}

// Points at the count and the array pointer of one lump inside aasworld, so that loops can treat
// all lumps alike whatever their record type.
struct aas_lump_binding_t {
    int *count;
    void **data;
};

// Freeing, loading and writing walk all AAS_LUMPS entries of an uninitialised local array, so a
// new lump needs a binding here or they would follow stray pointers.
static void AAS_LumpBindings(aas_lump_binding_t *b) {
    b[AASLUMP_BBOXES] = {&aasworld.numbboxes, (void **)&aasworld.bboxes};
    b[AASLUMP_VERTEXES] = {&aasworld.numvertexes, (void **)&aasworld.vertexes};
    b[AASLUMP_PLANES] = {&aasworld.numplanes, (void **)&aasworld.planes};
    b[AASLUMP_EDGES] = {&aasworld.numedges, (void **)&aasworld.edges};
    b[AASLUMP_EDGEINDEX] = {&aasworld.edgeindexsize, (void **)&aasworld.edgeindex};
    b[AASLUMP_FACES] = {&aasworld.numfaces, (void **)&aasworld.faces};
    b[AASLUMP_FACEINDEX] = {&aasworld.faceindexsize, (void **)&aasworld.faceindex};
    b[AASLUMP_AREAS] = {&aasworld.numareas, (void **)&aasworld.areas};
    b[AASLUMP_AREASETTINGS] = {&aasworld.numareasettings, (void **)&aasworld.areasettings};
    b[AASLUMP_REACHABILITY] = {&aasworld.reachabilitysize, (void **)&aasworld.reachability};
    b[AASLUMP_NODES] = {&aasworld.numnodes, (void **)&aasworld.nodes};
    b[AASLUMP_PORTALS] = {&aasworld.numportals, (void **)&aasworld.portals};
    b[AASLUMP_PORTALINDEX] = {&aasworld.portalindexsize, (void **)&aasworld.portalindex};
    b[AASLUMP_CLUSTERS] = {&aasworld.numclusters, (void **)&aasworld.clusters};
}

void AAS_FreeFileData(void) {
    aas_lump_binding_t b[AAS_LUMPS];
    AAS_LumpBindings(b);
    for (int i = 0; i < AAS_LUMPS; i++) {
        BotMem_Free(*b[i].data);   // hunk blocks: only the pointers and counts are reset
        *b[i].data = nullptr;
        *b[i].count = 0;
    }
    // Clearing the flag makes functions that test it, such as AAS_UpdateEntity, refuse to work on
    // the emptied world.
    aasworld.loaded = 0;
    aasworld.initialized = 0;
    aasworld.savefile = 0;
}

// ---------------------------------------------------------------- validation

// Index i into a lump of count records; element 0 always exists.
static int AAS_InLump(long long i, int count) { return i >= 0 && i < (count > 0 ? count : 1); }

// The end may equal the count, so an empty range just past the last record passes. The sum is made
// in 64 bits: first 2147483647 with num 1 gives 2147483648 and is refused, where an int would
// overflow. An empty lump counts as one record, because the loader allocates that one.
static int AAS_RangeInLump(long long first, long long num, int count) {
    return first >= 0 && num >= 0 && first + num <= (count > 0 ? count : 1);
}

// Index entries carry a direction in their sign. The lowest int has no positive counterpart, so
// widening comes first and the range check can then refuse 2147483648.
static long long AAS_Magnitude(int i) { return i < 0 ? -(long long)i : i; }

// A node tree walked from node 1 must end in leaves: a child pointing back up would loop.
static int AAS_NodeTreeIsAcyclic(void) {
    unsigned char *state = (unsigned char *)BotMem_AllocCleared(aasworld.numnodes);   // 1 on the path, 2 done
    // Each node is expanded once and pushes at most two children, so with the root there are never
    // more than 2 * numnodes + 1 entries.
    int *stack = (int *)BotMem_Alloc((aasworld.numnodes * 2 + 2) * (int)sizeof(int));
    int top = 0, ok = 1;
    stack[top++] = 1;
    while (top > 0 && ok) {
        int node = stack[top - 1];
        // Node 0 is never pushed, so a negative entry cannot be mistaken for a node. It comes to
        // the top when everything below that node in the tree has been handled.
        if (node < 0) {   // finishing marker
            state[-node] = 2;
            top--;
            continue;
        }
        // Two parents can push the same child before it is visited; the second copy is just
        // dropped. Shared subtrees are therefore accepted and only loops are refused.
        if (state[node] == 2) {
            top--;
            continue;
        }
        state[node] = 1;
        // The node's own entry becomes its finishing marker, with the children pushed above it. It
        // stays in state 1 until they are done.
        stack[top - 1] = -node;
        for (int side = 0; side < 2; side++) {
            int child = aasworld.nodes[node].children[side];
            // Zero and negative children are leaves, where the walk ends.
            if (child <= 0) continue;
            // The child is an ancestor of this node. If node 1 leads to 2 and 2 leads back to 1,
            // state[1] is still 1 while node 2 is expanded.
            if (state[child] == 1) {
                ok = 0;
                break;
            }
            if (state[child] == 0) stack[top++] = child;
        }
    }
    BotMem_Free(stack);
    BotMem_Free(state);
    return ok;
}

// Returns the name of the first lump holding a bad value, or null.
static const char *AAS_InvalidLump(void) {
    aas_world_t &w = aasworld;
    for (int i = 0; i < w.numedges; i++) {
        if (!AAS_InLump(w.edges[i].v[0], w.numvertexes) || !AAS_InLump(w.edges[i].v[1], w.numvertexes)) return "edge";
    }
    for (int i = 0; i < w.edgeindexsize; i++) {
        if (!AAS_InLump(AAS_Magnitude(w.edgeindex[i]), w.numedges)) return "edge index";
    }
    for (int i = 0; i < w.numfaces; i++) {
        const aas_face_t &f = w.faces[i];
        // Planes are stored in opposite pairs whose numbers differ in the lowest bit, such as 6
        // and 7, so the partner must be inside the lump too.
        if (!AAS_InLump(f.planenum, w.numplanes) || !AAS_InLump(f.planenum ^ 1, w.numplanes)) return "face";
        if (!AAS_RangeInLump(f.firstedge, f.numedges, w.edgeindexsize)) return "face";
        if (!AAS_InLump(f.frontarea, w.numareas) || !AAS_InLump(f.backarea, w.numareas)) return "face";
    }
    for (int i = 0; i < w.faceindexsize; i++) {
        if (!AAS_InLump(AAS_Magnitude(w.faceindex[i]), w.numfaces)) return "face index";
    }
    // Settings are looked up by area number, so there must be at least one record for each area.
    if (w.numareasettings < w.numareas) return "area settings";
    for (int i = 0; i < w.numareas; i++) {
        if (!AAS_RangeInLump(w.areas[i].firstface, w.areas[i].numfaces, w.faceindexsize)) return "area";
    }
    for (int i = 0; i < w.numareasettings; i++) {
        const aas_areasettings_t &s = w.areasettings[i];
        if (!AAS_RangeInLump(s.firstreachablearea, s.numreachableareas, w.reachabilitysize)) return "area settings";
        // A positive value is a cluster number, a negative one is a negated portal number, and 0
        // is neither and needs no check.
        if (s.cluster > 0) {
            if (!AAS_InLump(s.cluster, w.numclusters)) return "area settings";
            // The cluster number has just been checked, which makes it possible to read that
            // cluster's size here.
            if (s.clusterareanum < 0 || s.clusterareanum >= w.clusters[s.cluster].numareas) return "area settings";
        } else if (s.cluster < 0 && !AAS_InLump(AAS_Magnitude(s.cluster), w.numportals)) {
            return "area settings";
        }
    }
    for (int i = 0; i < w.reachabilitysize; i++) {
        const aas_reachability_t &r = w.reachability[i];
        if (!AAS_InLump(r.areanum, w.numareas)) return "reachability";
        // Movers and jump pads keep model numbers, heights, positions and speeds there.
        int type = r.traveltype & TRAVELTYPE_MASK;
        if (type != TRAVEL_ELEVATOR && type != TRAVEL_FUNCBOB && type != TRAVEL_JUMPPAD) {
            // For the other travel types these are real face and edge numbers, possibly negated,
            // so the magnitude is checked.
            if (!AAS_InLump(AAS_Magnitude(r.facenum), w.numfaces)) return "reachability";
            if (!AAS_InLump(AAS_Magnitude(r.edgenum), w.numedges)) return "reachability";
        }
    }
    if (w.numnodes < 2) return "node";   // node 1 is the root
    for (int i = 0; i < w.numnodes; i++) {
        const aas_node_t &n = w.nodes[i];
        if (!AAS_InLump(n.planenum, w.numplanes)) return "node";
        for (int side = 0; side < 2; side++) {
            int child = n.children[side];
            if (child > 0 && child >= w.numnodes) return "node";
            // A negative child is a leaf holding a negated area number; 0 is a leaf without an
            // area.
            if (child < 0 && !AAS_InLump(AAS_Magnitude(child), w.numareas)) return "node";
        }
    }
    // The walk follows children and starts at node 1 without range checks, so it has to come after
    // the loop above and the test for two nodes.
    if (!AAS_NodeTreeIsAcyclic()) return "node";
    for (int i = 0; i < w.numportals; i++) {
        const aas_portal_t &p = w.portals[i];
        if (!AAS_InLump(p.areanum, w.numareas)) return "portal";
        if (!AAS_InLump(p.frontcluster, w.numclusters) || !AAS_InLump(p.backcluster, w.numclusters)) return "portal";
        // Only negative numbers are refused here. The upper limit depends on the cluster records,
        // which are checked later, so it is tested in the last loop.
        if (p.clusterareanum[0] < 0 || p.clusterareanum[1] < 0) return "portal";
    }
    for (int i = 0; i < w.portalindexsize; i++) {
        if (!AAS_InLump(w.portalindex[i], w.numportals)) return "portal index";
    }
    for (int i = 0; i < w.numclusters; i++) {
        const aas_cluster_t &c = w.clusters[i];
        if (!AAS_RangeInLump(c.firstportal, c.numportals, w.portalindexsize)) return "cluster";
        if (c.numareas < 0 || c.numreachabilityareas < 0 || c.numreachabilityareas > c.numareas) return "cluster";
        // Routing keeps a slot per area of a cluster: no cluster holds more than the world.
        if (c.numareas > w.numareas + w.numportals) return "cluster";
    }
    // A portal's number on each side indexes that cluster's slots.
    for (int i = 0; i < w.numportals; i++) {
        const aas_portal_t &p = w.portals[i];
        for (int side = 0; side < 2; side++) {
            int c = side ? p.backcluster : p.frontcluster;
            // Both cluster numbers passed the range check in the first portal loop. Cluster 0 is
            // skipped, as it stands for no cluster.
            if (c > 0 && p.clusterareanum[side] >= w.clusters[c].numareas) return "portal";
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- reading

// Reads forward to a file position without seeking: a seek inside an archive rewinds and
// re-reads, and far seeks there are fatal for the engine.
static int AAS_SkipTo(file_handle_t fp, int *position, int target) {
    // Bytes are read and thrown away in pieces: skipping 10000 bytes takes reads of 4096, 4096 and
    // 1808. A target behind the position returns success without moving, so the caller has to rule
    // that out first.
    unsigned char scratch[4096];
    while (*position < target) {
        int chunk = target - *position < (int)sizeof(scratch) ? target - *position : (int)sizeof(scratch);
        if (botimport.BotImport_FileRead(scratch, chunk, fp) != chunk) return 0;
        *position += chunk;
    }
    return 1;
}

// For failures once lumps may have been stored: it drops what was read, closes the file and hands
// the code back, so the caller can return it directly.
static int AAS_LoadFailed(file_handle_t fp, int code) {
    AAS_FreeFileData();
    botimport.BotImport_FileClose(fp);
    return code;
}

int AAS_LoadFile(const char *filename) {
    botimport.BotImport_Print(PRT_MESSAGE, "trying to load %s\n", filename);
    AAS_FreeFileData();

    file_handle_t fp = 0;
    // A refused name leaves fp at 0 and takes the same path as a file that cannot be opened.
    int filelength = AAS_NameIsSafe(filename) ? botimport.BotImport_FileOpen(filename, &fp, 0) : 0;
    if (!fp) {
        AAS_ReportError("can't open %s\n", filename);
        return BLERR_CANNOTOPENAASFILE;
    }
    aas_header_t header;
    Com_FillBytes(&header, 0, sizeof(header));
    int position = botimport.BotImport_FileRead(&header, (int)sizeof(header), fp);
    // The identifier and version are tested before unscrambling, so they must lie outside the
    // scrambled bytes.
    if (position != (int)sizeof(header) || header.ident != AASID) {
        AAS_ReportError("%s is not an AAS file\n", filename);
        botimport.BotImport_FileClose(fp);
        return BLERR_WRONGAASFILEID;
    }
    // Only the current version has a scrambled header; the older one is used as read. This must be
    // done before the checksum and lump directory are looked at.
    if (header.version == AASVERSION) {
        AAS_ScrambleHeader((unsigned char *)&header + AAS_SCRAMBLED_OFFSET, AAS_SCRAMBLED_BYTES);
    } else if (header.version != AASVERSION_OLD) {
        AAS_ReportError("aas file %s is version %i, not %i\n", filename, header.version, AASVERSION);
        botimport.BotImport_FileClose(fp);
        return BLERR_WRONGAASFILEVERSION;
    }
    // Area data fits just one build of a map, so the file's checksum must equal that of the
    // running map. The value is also kept for AAS_WriteFile.
    aasworld.bspchecksum = atoi(BotLibVar_String("sv_mapChecksum"));
    if (aasworld.bspchecksum != header.bspchecksum) {
        AAS_ReportError("aas file %s is out of date\n", filename);
        botimport.BotImport_FileClose(fp);
        return BLERR_WRONGAASFILEVERSION;
    }

    // Lengths must be whole, non-negative and inside the file; the lumps are then read in
    // file order, so a file whose directory is out of order still loads without a seek.
    int order[AAS_LUMPS];
    int expected = (int)sizeof(header);
    for (int i = 0; i < AAS_LUMPS; i++) {
        const aas_lump_t &l = header.lumps[i];
        order[i] = i;
        // An empty lump is never read, so where its offset points does not matter.
        if (l.filelen == 0) continue;
        // The end is computed in 64 bits, because two large ints could overflow and appear to lie
        // inside the file.
        if (l.filelen < 0 || l.fileofs < (int)sizeof(header) || (long long)l.fileofs + l.filelen > filelength) {
            AAS_ReportError("aas file %s has a bad lump %d\n", filename, i);
            return AAS_LoadFailed(fp, BLERR_CANNOTREADAASLUMP);
        }
        // A gap or a different order only brings a warning, since the sort and AAS_SkipTo cope
        // with both.
        if (l.fileofs != expected) botimport.BotImport_Print(PRT_WARNING, "AAS file not sequentially read\n");
        expected = l.fileofs + l.filelen;
    }
    // Insertion sort of lump numbers by file offset. With offsets 300, 100 and 200, the order
    // becomes 1, 2, 0. Empty lumps may land anywhere, as nothing is read for them.
    for (int i = 1; i < AAS_LUMPS; i++) {
        for (int j = i; j > 0 && header.lumps[order[j]].fileofs < header.lumps[order[j - 1]].fileofs; j--) {
            int t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    }

    aas_lump_binding_t b[AAS_LUMPS];
    AAS_LumpBindings(b);
    for (int k = 0; k < AAS_LUMPS; k++) {
        int i = order[k];
        const aas_lump_t &l = header.lumps[i];
        int recordsize = aas_lumpRecordSizes[i];
        int count = (int)((unsigned int)l.filelen / (unsigned int)recordsize);
        if (count == 0) {
            // Element 0 of an empty lump can still be read.
            *b[i].data = BotMem_HunkAllocCleared(recordsize + 1);
            *b[i].count = 0;
            continue;
        }
        // Reading only goes forward, so a lump that starts before the current position cannot be
        // reached. After sorting, this happens when two lumps share bytes.
        if (l.fileofs < position) {   // overlaps what was read already
            AAS_ReportError("aas file %s has a bad lump %d\n", filename, i);
            return AAS_LoadFailed(fp, BLERR_CANNOTREADAASLUMP);
        }
        void *data = BotMem_HunkAllocCleared(l.filelen + 1);
        if (!AAS_SkipTo(fp, &position, l.fileofs) || botimport.BotImport_FileRead(data, l.filelen, fp) != l.filelen) {
            AAS_ReportError("can't read aas lump %d of %s\n", i, filename);
            return AAS_LoadFailed(fp, BLERR_CANNOTREADAASLUMP);
        }
        // The position must follow each byte read, or the next skip would land in the wrong place.
        position += l.filelen;
        *b[i].data = data;
        *b[i].count = count;
    }
    AAS_FixByteOrder();
    // Lumps refer to each other, so the check has to wait until all of them are in memory.
    const char *bad = AAS_InvalidLump();
    if (bad) {
        AAS_ReportError("aas file %s has a bad %s lump\n", filename, bad);
        return AAS_LoadFailed(fp, BLERR_CANNOTREADAASLUMP);
    }
    // Set last, so code that tests the flag never sees a world that has not been validated.
    aasworld.loaded = 1;
    botimport.BotImport_FileClose(fp);
    return BLERR_NOERROR;
}

// ---------------------------------------------------------------- writing

static int AAS_WriteBytes(file_handle_t fp, const void *data, int length) {
    return botimport.BotImport_FileWrite(data, length, fp) == length;
}

int AAS_WriteFile(const char *filename) {
    botimport.BotImport_Print(PRT_MESSAGE, "writing %s\n", filename);
    AAS_FixByteOrder();
    aas_header_t header;
    Com_FillBytes(&header, 0, sizeof(header));
    header.ident = AASID;
    header.version = AASVERSION;
    header.bspchecksum = aasworld.bspchecksum;

    file_handle_t fp = 0;
    if (AAS_NameIsSafe(filename)) botimport.BotImport_FileOpen(filename, &fp, 1);
    if (!fp) {
        botimport.BotImport_Print(PRT_ERROR, "error opening %s\n", filename);
        return 0;
    }
    // Every write is checked: a full disk must not end in "written succesfully".
    int ok = AAS_WriteBytes(fp, &header, (int)sizeof(header));
    int position = (int)sizeof(header);
    aas_lump_binding_t b[AAS_LUMPS];
    AAS_LumpBindings(b);
    for (int i = 0; ok && i < AAS_LUMPS; i++) {
        int length = *b[i].count * aas_lumpRecordSizes[i];
        // Lumps follow one another without gaps. After a header of H bytes, lengths of 120, 0 and
        // 40 give offsets H, H + 120 and H + 120.
        header.lumps[i].fileofs = position;
        header.lumps[i].filelen = length;
        if (length > 0) ok = AAS_WriteBytes(fp, *b[i].data, length);
        position += length;
    }
    if (ok) ok = botimport.BotImport_FileSeek(fp, 0, 2) == 0;
    if (ok) {
        // Scrambling changes the header in place, so it comes after the last directory entry is
        // filled in and just before the final write.
        AAS_ScrambleHeader((unsigned char *)&header + AAS_SCRAMBLED_OFFSET, AAS_SCRAMBLED_BYTES);
        ok = AAS_WriteBytes(fp, &header, (int)sizeof(header));
    }
    botimport.BotImport_FileClose(fp);
    if (!ok) botimport.BotImport_Print(PRT_ERROR, "error writing %s\n", filename);
    return ok;
}
