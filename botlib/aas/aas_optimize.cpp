// Data optimisation before the library writes a file it completed itself: only ladder
// faces (which the movement AI climbs) and their edges and vertexes stay, renumbered
// densely; reachabilities follow the new numbers except those whose face and edge fields
// carry mover data.
#include "botlib/aas/aas_route.h"

#include "core/core.h"

#include <stdlib.h>

// Rebuilds the world's geometry arrays around the faces that the keep test accepts, then swaps
// them in. The struct gathers the new arrays with their fill counts, and three maps from old
// number to new. Areas pull in faces, faces pull in edges and edges pull in vertexes, so whatever
// no kept face reaches is left behind. The maps must live until the reachabilities are renumbered,
// and the old arrays until the last copy is made.
struct aas_optimized_world_t {
    int numvertexes;
    aas_vertex_t *vertexes;
    int numedges;
    aas_edge_t *edges;
    int edgeindexsize;
    aas_edgeindex_t *edgeindex;
    int numfaces;
    aas_face_t *faces;
    int faceindexsize;
    aas_faceindex_t *faceindex;
    int numareas;
    aas_area_t *areas;
    int *vertexoptimizeindex;
    int *edgeoptimizeindex;
    int *faceoptimizeindex;
};

static int AAS_FaceIsKept(const aas_face_t &face) { return face.faceflags & FACE_LADDER; }

// Returns the new number with the sign of the old one, since the sign gives the direction in which
// the edge is walked. An edge shared by two faces is copied on the first call and looked up
// afterwards.
static int AAS_CompactEdge(aas_optimized_world_t &o, int signededge) {
    int edgenum = abs(signededge);
    int sign = signededge < 0 ? -1 : 1;
    if (o.edgeoptimizeindex[edgenum]) return sign * o.edgeoptimizeindex[edgenum];
    aas_edge_t &edge = o.edges[o.numedges];
    for (int i = 0; i < 2; i++) {
        int v = aasworld.edges[edgenum].v[i];
        if (!o.vertexoptimizeindex[v]) {
            VectorCopy(aasworld.vertexes[v], o.vertexes[o.numvertexes]);
            o.vertexoptimizeindex[v] = ++o.numvertexes;   // stored plus one: 0 is "not copied"
        }
        // Vertexes count from 0, unlike edges and faces: the first one copied goes to slot 0, its
        // map entry becomes 1 and the edge stores 0.
        edge.v[i] = o.vertexoptimizeindex[v] - 1;
    }
    o.edgeoptimizeindex[edgenum] = o.numedges;
    return sign * o.numedges++;
}

// A result of 0 tells the caller to leave the face out of the area's list. A face listed by two
// areas is copied once; the second listing reuses its number with its own sign.
static int AAS_CompactFace(aas_optimized_world_t &o, int signedface) {
    int facenum = abs(signedface);
    int sign = signedface < 0 ? -1 : 1;
    const aas_face_t &old = aasworld.faces[facenum];
    if (!AAS_FaceIsKept(old)) return 0;
    if (o.faceoptimizeindex[facenum]) return sign * o.faceoptimizeindex[facenum];
    aas_face_t &face = o.faces[o.numfaces];
    face = old;
    face.numedges = 0;
    // This face's edge list begins where the previous one ended, so the offset must be taken
    // before the loop appends anything.
    face.firstedge = o.edgeindexsize;
    for (int i = 0; i < old.numedges; i++) {
        int e = AAS_CompactEdge(o, aasworld.edgeindex[old.firstedge + i]);
        if (e) {
            o.edgeindex[o.edgeindexsize++] = e;
            face.numedges++;
        }
    }
    o.faceoptimizeindex[facenum] = o.numfaces;
    return sign * o.numfaces++;
}

// Must run after any work that measures areas by their faces: an area without ladder faces ends up
// with numfaces 0, so its volume and ground surface then come out as 0.
void AAS_OptimizeData(void) {
    aas_optimized_world_t o;
    o.vertexes = (aas_vertex_t *)BotMem_AllocCleared((aasworld.numvertexes + 1) * (int)sizeof(aas_vertex_t));
    o.numvertexes = 0;
    o.edges = (aas_edge_t *)BotMem_AllocCleared((aasworld.numedges + 1) * (int)sizeof(aas_edge_t));
    // Slot 0 stays zeroed and numbering starts at 1, because 0 cannot carry a sign and stands for
    // "none" in the maps and index lists.
    o.numedges = 1;
    o.edgeindex = (aas_edgeindex_t *)BotMem_AllocCleared((aasworld.edgeindexsize + 1) * (int)sizeof(aas_edgeindex_t));
    o.edgeindexsize = 0;
    o.faces = (aas_face_t *)BotMem_AllocCleared((aasworld.numfaces + 1) * (int)sizeof(aas_face_t));
    o.numfaces = 1;
    o.faceindex = (aas_faceindex_t *)BotMem_AllocCleared((aasworld.faceindexsize + 1) * (int)sizeof(aas_faceindex_t));
    o.faceindexsize = 0;
    o.areas = (aas_area_t *)BotMem_AllocCleared((aasworld.numareas + 1) * (int)sizeof(aas_area_t));
    o.numareas = aasworld.numareas;
    o.vertexoptimizeindex = (int *)BotMem_AllocCleared((aasworld.numvertexes + 1) * (int)sizeof(int));
    o.edgeoptimizeindex = (int *)BotMem_AllocCleared((aasworld.numedges + 1) * (int)sizeof(int));
    o.faceoptimizeindex = (int *)BotMem_AllocCleared((aasworld.numfaces + 1) * (int)sizeof(int));
    for (int a = 1; a < aasworld.numareas; a++) {
        const aas_area_t &old = aasworld.areas[a];
        aas_area_t &area = o.areas[a];
        area = old;
        area.numfaces = 0;
        area.firstface = o.faceindexsize;
        for (int i = 0; i < old.numfaces; i++) {
            int f = AAS_CompactFace(o, aasworld.faceindex[old.firstface + i]);
            if (f) {
                o.faceindex[o.faceindexsize++] = f;
                area.numfaces++;
            }
        }
    }
    for (int i = 0; i < aasworld.reachabilitysize; i++) {
        aas_reachability_t &r = aasworld.reachability[i];
        int type = r.traveltype & TRAVELTYPE_MASK;
        if (type == TRAVEL_ELEVATOR || type == TRAVEL_JUMPPAD || type == TRAVEL_FUNCBOB) continue;
        // A number beyond the old array, or one whose face was dropped, becomes 0. If face 37 was
        // renumbered to 5, a link holding -37 ends up with -5.
        int face = abs(r.facenum) < aasworld.numfaces ? o.faceoptimizeindex[abs(r.facenum)] : 0;
        int edge = abs(r.edgenum) < aasworld.numedges ? o.edgeoptimizeindex[abs(r.edgenum)] : 0;
        r.facenum = r.facenum < 0 ? -face : face;
        r.edgenum = r.edgenum < 0 ? -edge : edge;
    }
    BotMem_Free(aasworld.vertexes);
    BotMem_Free(aasworld.edges);
    BotMem_Free(aasworld.edgeindex);
    BotMem_Free(aasworld.faces);
    BotMem_Free(aasworld.faceindex);
    BotMem_Free(aasworld.areas);
    aasworld.vertexes = o.vertexes;
    aasworld.numvertexes = o.numvertexes;
    aasworld.edges = o.edges;
    aasworld.numedges = o.numedges;
    aasworld.edgeindex = o.edgeindex;
    aasworld.edgeindexsize = o.edgeindexsize;
    aasworld.faces = o.faces;
    aasworld.numfaces = o.numfaces;
    aasworld.faceindex = o.faceindex;
    aasworld.faceindexsize = o.faceindexsize;
    aasworld.areas = o.areas;
    aasworld.numareas = o.numareas;
    BotMem_Free(o.vertexoptimizeindex);
    BotMem_Free(o.edgeoptimizeindex);
    BotMem_Free(o.faceoptimizeindex);
    botimport.BotImport_Print(PRT_MESSAGE, "AAS data optimized.\n");
}
