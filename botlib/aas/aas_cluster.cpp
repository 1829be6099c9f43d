// Area clustering: portal areas (marked by the map compiler or found here as narrow
// passages) split the world into clusters grown through the reachabilities; a portal that
// would join a third cluster or lacks a side loses its mark and the build starts over.
//
// The flood over reachabilities keeps its own stack (a cluster can hold tens of thousands
// of areas), visiting areas in the order a depth-first recursion would, since the order
// decides which cluster becomes a portal's front and the order of a cluster's portals.
#include "botlib/aas/aas_route.h"

#include "core/core.h"

#include <string.h>

// Builds the clusters and portals in repeated attempts. AAS_BuildClusters marks candidate portal
// areas, then each attempt makes a portal of every marked area, floods clusters between them and
// checks that each portal got two sides; a failure that removed a mark leads to another attempt
// from empty counts. An area's cluster field carries the state: 0 is unassigned, a positive number
// is its cluster, and a negative one is minus its portal number. Clusters and portals are numbered
// from 1. The flood stack and the candidate record exist only while the build needs them.
#define AAS_MAX_PORTALS 65536
// Each cluster a portal belongs to takes one entry, so a portal with both sides uses two.
#define AAS_MAX_PORTALINDEXSIZE 65536
#define AAS_MAX_CLUSTERS 65536
#define MAX_PORTALAREAS 1024

// Gives the masked bit, not 1, so callers that count must turn it into 1 or 0.
static int AAS_IsPortal(int areanum) { return aasworld.areasettings[areanum].contents & AREACONTENTS_CLUSTERPORTAL; }

void AAS_ResetAreaClusters(void) {
    for (int i = 1; i < aasworld.numareas; i++) {
        aasworld.areasettings[i].cluster = 0;
        aasworld.areasettings[i].clusterareanum = 0;
    }
}

// The build removes marks as it rejects portals; this second bit remembers them so that a later
// build can begin with the full set again.
void AAS_SavePortalMarks(void) {
    for (int i = 1; i < aasworld.numareas; i++) {
        if (AAS_IsPortal(i)) aasworld.areasettings[i].contents |= AREACONTENTS_WASPORTAL;
    }
}

void AAS_RestorePortalMarks(void) {
    for (int i = 1; i < aasworld.numareas; i++) {
        if (aasworld.areasettings[i].contents & AREACONTENTS_WASPORTAL)
            aasworld.areasettings[i].contents |= AREACONTENTS_CLUSTERPORTAL;
    }
}

void AAS_ClearAllPortalFlags(void) {
    for (int i = 1; i < aasworld.numareas; i++) aasworld.areasettings[i].contents &= ~AREACONTENTS_CLUSTERPORTAL;
}

// Portal areas hold negative numbers, so clearing a positive cluster number leaves them alone.
void AAS_ClearClusterFromAreas(int cluster) {
    for (int i = 1; i < aasworld.numareas; i++) {
        if (aasworld.areasettings[i].cluster == cluster) aasworld.areasettings[i].cluster = 0;
    }
}

void AAS_ClearClusterFromPortals(int cluster) {
    for (int i = 1; i < aasworld.numportals; i++) {
        if (aasworld.portals[i].frontcluster == cluster) aasworld.portals[i].frontcluster = 0;
        if (aasworld.portals[i].backcluster == cluster) aasworld.portals[i].backcluster = 0;
    }
}

// Gives the cluster's portals the numbers after those already handed out: with numareas at 10, two
// portals get 10 and 11. Slot 0 of clusterareanum belongs to the front cluster and slot 1 to the
// back, as a portal has its own number in each.
void AAS_NumberPortalSides(int cluster) {
    aas_cluster_t &c = aasworld.clusters[cluster];
    for (int i = 0; i < c.numportals; i++) {
        aas_portal_t &p = aasworld.portals[aasworld.portalindex[c.firstportal + i]];
        p.clusterareanum[p.frontcluster == cluster ? 0 : 1] = c.numareas++;
    }
}

// Called before the candidate search, so it counts just the marks that were already in the data or
// restored.
static int AAS_ReportForcedPortals(void) {
    int n = 0;
    for (int i = 1; i < aasworld.numareas; i++) {
        if (!AAS_IsPortal(i)) continue;
        BotLog_Printf("area %d is a forced portal area\r\n", i);
        n++;
    }
    return n;
}

// ---------------------------------------------------------------- growing clusters

static int AAS_AttachPortalToCluster(int areanum, int cluster) {
    // Returns 0 only when the portal would join a third cluster, which ends the attempt.
    int portalnum;
    for (portalnum = 1; portalnum < aasworld.numportals; portalnum++) {
        if (aasworld.portals[portalnum].areanum == areanum) break;
    }
    if (portalnum >= aasworld.numportals) {
        AAS_ReportError("no portal of area %d", areanum);
        return 1;
    }
    aas_portal_t &p = aasworld.portals[portalnum];
    // A flood can reach the same portal by several ways; it must be entered in the cluster's list
    // only once.
    if (p.frontcluster == cluster || p.backcluster == cluster) return 1;
    // The first cluster to touch the portal becomes its front and the second its back: reached
    // from cluster 3 and later from 5, it has front 3 and back 5.
    if (!p.frontcluster) {
        p.frontcluster = cluster;
    } else if (!p.backcluster) {
        p.backcluster = cluster;
    } else {
        // Losing the mark is what makes the next attempt differ from this one; there the area is
        // flooded like an ordinary one.
        aasworld.areasettings[areanum].contents &= ~AREACONTENTS_CLUSTERPORTAL;
        BotLog_Printf("portal area %d is seperating more than two clusters\r\n", areanum);
        return 0;
    }
    if (aasworld.portalindexsize < AAS_MAX_PORTALINDEXSIZE) {
        aas_cluster_t &c = aasworld.clusters[cluster];
        aasworld.areasettings[areanum].cluster = -portalnum;
        // Only the newest cluster gains portals, so firstportal + numportals is the end of the
        // used part of the index and each cluster's entries stay in one run. The two counts must
        // be raised together.
        aasworld.portalindex[c.firstportal + c.numportals] = portalnum;
        aasworld.portalindexsize++;
        c.numportals++;
    } else {
        AAS_ReportError("AAS_MAX_PORTALINDEXSIZE");
    }
    return 1;
}

struct aas_floodframe_t {
    int areanum;
    int next;   // the next reachability of the area to follow
};
// Allocated by AAS_BuildClusters, so AAS_FloodClusterAreas_r can run only during a build.
static aas_floodframe_t *floodstack;

// Steps 1 to 3 of entering an area; 2 when the area joins and its reachabilities follow.
static int AAS_EnterClusterArea(int areanum, int cluster) {
    // A result of 0 stops the whole flood. A result of 1 means there is nothing to follow: the
    // area is already in this cluster, or it is a portal, where the flood ends.
    if (areanum <= 0 || areanum >= aasworld.numareas) {
        AAS_ReportError("AAS_FloodClusterAreas_r: areanum out of range");
        return 0;
    }
    aas_areasettings_t &s = aasworld.areasettings[areanum];
    // Only positive numbers are settled here. A portal attached to an earlier cluster holds a
    // negative one and must go on to the portal test, so that this cluster can become its other
    // side.
    if (s.cluster > 0) {
        if (s.cluster == cluster) return 1;
        AAS_ReportError("cluster %d touched cluster %d at area %d\r\n", cluster, s.cluster, areanum);
        return 0;
    }
    if (AAS_IsPortal(areanum)) return AAS_AttachPortalToCluster(areanum, cluster);
    s.cluster = cluster;
    // A provisional number; AAS_NumberClusterAreaSlots hands out the final ones once the cluster
    // is complete.
    s.clusterareanum = aasworld.clusters[cluster].numareas++;
    return 2;
}

// Returns 0 if the flood had to stop. The areas it already took keep the cluster number then, and
// the reset at the start of the next attempt clears them.
int AAS_FloodClusterAreas_r(int areanum, int cluster) {
    int entered = AAS_EnterClusterArea(areanum, cluster);
    if (entered != 2) return entered;
    // An area is on the stack at most once (it has the cluster from then on).
    int depth = 0;
    floodstack[depth++] = {areanum, 0};
    while (depth) {
        aas_floodframe_t &f = floodstack[depth - 1];
        const aas_areasettings_t &s = aasworld.areasettings[f.areanum];
        if (f.next >= s.numreachableareas) {
            depth--;
            continue;
        }
        // next moves on before the destination is pushed, so the area resumes with its following
        // reachability.
        int dest = aasworld.reachability[s.firstreachablearea + f.next++].areanum;
        if (!dest) continue;
        entered = AAS_EnterClusterArea(dest, cluster);
        if (!entered) return 0;
        if (entered == 2) floodstack[depth++] = {dest, 0};
    }
    return 1;
}

// The flood follows reachabilities outwards only, so an area that leads into the cluster but
// cannot be reached from it is missed. This finds such areas and floods from them into the same
// cluster.
static int AAS_AbsorbReachingAreas(int cluster) {
    for (int i = 1; i < aasworld.numareas; i++) {
        const aas_areasettings_t &s = aasworld.areasettings[i];
        if (s.cluster || AAS_IsPortal(i)) continue;
        for (int r = 0; r < s.numreachableareas; r++) {
            int dest = aasworld.reachability[s.firstreachablearea + r].areanum;
            if (AAS_IsPortal(dest) || aasworld.areasettings[dest].cluster != cluster) continue;
            if (!AAS_FloodClusterAreas_r(i, cluster)) return 0;
            // The newly added areas may be the destination of areas already passed. The loop's
            // increment makes this 1, and the restarts come to an end because each one follows an
            // area gaining its cluster.
            i = 0;   // the scan starts over
            break;
        }
    }
    return 1;
}

// Renumbers the cluster so that members with reachabilities come first and the others after them;
// within each pass ordinary areas precede portals. With three such areas, one such portal and two
// areas without, the numbers are 0 to 3 and then 4 to 5, numreachabilityareas is 4 and numareas 6.
static void AAS_NumberClusterAreaSlots(int cluster) {
    aas_cluster_t &c = aasworld.clusters[cluster];
    // Drops the count made by the flood, which would otherwise be added to.
    c.numareas = 0;
    c.numreachabilityareas = 0;
    for (int pass = 0; pass < 2; pass++) {
        int withreach = pass == 0;
        for (int i = 1; i < aasworld.numareas; i++) {
            aas_areasettings_t &s = aasworld.areasettings[i];
            if (s.cluster != cluster || (s.numreachableareas > 0) != withreach) continue;
            s.clusterareanum = c.numareas++;
            if (withreach) c.numreachabilityareas++;
        }
        for (int i = 0; i < c.numportals; i++) {
            aas_portal_t &p = aasworld.portals[aasworld.portalindex[c.firstportal + i]];
            if ((aasworld.areasettings[p.areanum].numreachableareas > 0) != withreach) continue;
            p.clusterareanum[p.frontcluster == cluster ? 0 : 1] = c.numareas++;
            if (withreach) c.numreachabilityareas++;
        }
    }
}

static int AAS_GrowClusters(void) {
    AAS_ResetAreaClusters();
    for (int i = 1; i < aasworld.numareas; i++) {
        const aas_areasettings_t &s = aasworld.areasettings[i];
        // An area without reachabilities does not start a cluster. It can only join one by being
        // reached, and otherwise keeps cluster 0.
        if (s.cluster || !s.numreachableareas || AAS_IsPortal(i)) continue;
        if (aasworld.numclusters >= AAS_MAX_CLUSTERS) {
            AAS_ReportError("AAS_MAX_CLUSTERS");
            return 0;
        }
        // numclusters is raised only when the cluster is finished, so after a failure a number
        // equal to or above it marks unfinished work.
        int k = aasworld.numclusters;
        aas_cluster_t &c = aasworld.clusters[k];
        c.numareas = 0;
        c.numreachabilityareas = 0;
        c.numportals = 0;
        // Taken before the flood, as the flood appends portals from here on.
        c.firstportal = aasworld.portalindexsize;
        if (!AAS_FloodClusterAreas_r(i, k)) return 0;
        if (!AAS_AbsorbReachingAreas(k)) return 0;
        AAS_NumberClusterAreaSlots(k);
        aasworld.numclusters++;
    }
    return 1;
}

static void AAS_MakePortalsFromAreas(void) {
    for (int i = 1; i < aasworld.numareas; i++) {
        if (!AAS_IsPortal(i)) continue;
        if (aasworld.numportals >= AAS_MAX_PORTALS) {
            AAS_ReportError("AAS_MAX_PORTALS");
            return;
        }
        aas_portal_t &p = aasworld.portals[aasworld.numportals++];
        Com_FillBytes(&p, 0, sizeof(p));
        p.areanum = i;
    }
}

// Stops at the first portal lacking a side. Without the mark its area joins a cluster, which can
// change the sides of other portals, so the rest are judged in the next attempt.
static int AAS_CheckPortalSides(void) {
    for (int i = 1; i < aasworld.numportals; i++) {
        aas_portal_t &p = aasworld.portals[i];
        if (p.frontcluster && p.backcluster) continue;
        aasworld.areasettings[p.areanum].contents &= ~AREACONTENTS_CLUSTERPORTAL;
        // The front is filled first, so a portal without a front has no back either.
        BotLog_Printf(p.frontcluster ? "portal area %d has no back cluster\r\n"
                                     : "portal area %d has no front cluster\r\n",
                      p.areanum);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- portal candidates

static int AAS_OtherArea(const aas_face_t &face, int areanum) {
    return face.frontarea == areanum ? face.backarea : face.frontarea;
}

static int AAS_InList(const int *list, int count, int value) {
    for (int i = 0; i < count; i++) {
        if (list[i] == value) return 1;
    }
    return 0;
}

// Gathers the area and, through its open faces, neighbors with fewer presence bits. From presence
// 6 a neighbor with 4 is taken, while one with 6 or 1 is not. Each deeper call loses at least one
// bit, which bounds the recursion.
static int AAS_CollectLowerPresenceAreas_r(int *list, int count, int areanum) {
    if (count >= MAX_PORTALAREAS) {
        AAS_ReportError("MAX_PORTALAREAS");
        return count;
    }
    list[count++] = areanum;
    const aas_area_t &area = aasworld.areas[areanum];
    int presence = aasworld.areasettings[areanum].presencetype;
    for (int i = 0; i < area.numfaces; i++) {
        // The sign of a face index is dropped, as only the face itself matters here.
        int facenum = aasworld.faceindex[area.firstface + i];
        const aas_face_t &face = aasworld.faces[facenum < 0 ? -facenum : facenum];
        if (face.faceflags & FACE_SOLID) continue;
        int other = AAS_OtherArea(face, areanum);
        if (!other) continue;
        int op = aasworld.areasettings[other].presencetype;
        // A strict subset: lacks a bit this one has, has none this one lacks.
        if ((op & ~presence) || op == presence) continue;
        if (AAS_InList(list, count, other)) continue;
        if (count >= MAX_PORTALAREAS) {
            AAS_ReportError("MAX_PORTALAREAS");
            return count;
        }
        count = AAS_CollectLowerPresenceAreas_r(list, count, other);
    }
    return count;
}

// Floods over open faces but steps only onto areas in the list, so two listed areas joined only by
// way of an unlisted one do not count as connected. An empty list fails, so a candidate needs a
// neighbor on both sides.
static int AAS_AreaSetConnected(const int *areas, int count) {
    if (count <= 0) return 0;
    if (count == 1) return 1;
    // The arrays rely on count being at most MAX_PORTALAREAS, which AAS_AddUnique ensures for the
    // lists passed in. An area is pushed only when first reached, so the stack cannot outgrow
    // them.
    int reached[MAX_PORTALAREAS], stack[MAX_PORTALAREAS];
    Com_FillBytes(reached, 0, sizeof(int) * count);
    int depth = 0, numreached = 1;
    reached[0] = 1;
    stack[depth++] = areas[0];
    while (depth) {
        int a = stack[--depth];
        const aas_area_t &area = aasworld.areas[a];
        for (int i = 0; i < area.numfaces; i++) {
            int facenum = aasworld.faceindex[area.firstface + i];
            const aas_face_t &face = aasworld.faces[facenum < 0 ? -facenum : facenum];
            if (face.faceflags & FACE_SOLID) continue;
            int other = AAS_OtherArea(face, a);
            for (int j = 0; j < count; j++) {
                if (areas[j] != other || reached[j]) continue;
                reached[j] = 1;
                numreached++;
                stack[depth++] = other;
            }
        }
    }
    return numreached == count;
}

struct aas_candidate_t {
    int areas[MAX_PORTALAREAS];
    int numareas;
    int frontfaces[MAX_PORTALAREAS], numfrontfaces;
    int backfaces[MAX_PORTALAREAS], numbackfaces;
    int frontareas[MAX_PORTALAREAS], numfrontareas;
    int backareas[MAX_PORTALAREAS], numbackareas;
    // Open faces per area, at the same position as in areas.
    int frontcount[MAX_PORTALAREAS], backcount[MAX_PORTALAREAS];
};
// Must be set before AAS_TestPortalCandidate runs; AAS_FindPortalCandidates allocates one record
// and reuses it for each area.
static aas_candidate_t *candidate;

// Returns 0 only if the list is full; a value already present counts as success.
static int AAS_AddUnique(int *list, int *count, int value) {
    if (AAS_InList(list, *count, value)) return 1;
    if (*count >= MAX_PORTALAREAS) return 0;
    list[(*count)++] = value;
    return 1;
}

// Marks the group around an area as portals if it is a passage with two separate ends, and returns
// the number of areas marked. Its open outer faces must lie in exactly two planes, every area must
// touch both, the neighbors at each end must be connected among themselves, and no front face may
// share an edge with a back face.
int AAS_TestPortalCandidate(int areanum) {
    if (AAS_IsPortal(areanum) || !AAS_AreaIsGrounded(areanum)) return 0;
    aas_candidate_t &c = *candidate;
    c.numareas = AAS_CollectLowerPresenceAreas_r(c.areas, 0, areanum);
    c.numfrontfaces = c.numbackfaces = c.numfrontareas = c.numbackareas = 0;
    int frontplane = -1, backplane = -1;
    for (int g = 0; g < c.numareas; g++) {
        int a = c.areas[g];
        c.frontcount[g] = c.backcount[g] = 0;
        const aas_area_t &area = aasworld.areas[a];
        for (int i = 0; i < area.numfaces; i++) {
            int facenum = aasworld.faceindex[area.firstface + i];
            int absface = facenum < 0 ? -facenum : facenum;
            const aas_face_t &face = aasworld.faces[absface];
            if (face.faceflags & FACE_SOLID) continue;
            int other = AAS_OtherArea(face, a);
            // A face between two areas of the group is not part of its outside.
            if (AAS_InList(c.areas, c.numareas, other)) continue;
            // Two portals may not lie side by side, so a neighbor that is already marked rejects
            // the group.
            if (other && AAS_IsPortal(other)) return 0;
            // Clears the lowest bit so that the two planes of a pair compare equal: 6 and 7 both
            // give 6.
            int pair = face.planenum & ~1;
            if (frontplane < 0) frontplane = pair;
            if (pair == frontplane) {
                if (!AAS_AddUnique(c.frontfaces, &c.numfrontfaces, absface)) return 0;
                if (other && !AAS_AddUnique(c.frontareas, &c.numfrontareas, other)) return 0;
                c.frontcount[g]++;
            } else {
                if (backplane < 0) backplane = pair;
                // Faces in a third plane mean another way out.
                if (pair != backplane) return 0;
                if (!AAS_AddUnique(c.backfaces, &c.numbackfaces, absface)) return 0;
                if (other && !AAS_AddUnique(c.backareas, &c.numbackareas, other)) return 0;
                c.backcount[g]++;
            }
        }
    }
    for (int g = 0; g < c.numareas; g++) {
        // Each area has to reach from one end to the other; one touching a single end rejects the
        // group.
        if (!c.frontcount[g] || !c.backcount[g]) return 0;
    }
    if (!AAS_AreaSetConnected(c.frontareas, c.numfrontareas)) return 0;
    if (!AAS_AreaSetConnected(c.backareas, c.numbackareas)) return 0;
    for (int i = 0; i < c.numfrontfaces; i++) {
        const aas_face_t &ff = aasworld.faces[c.frontfaces[i]];
        for (int j = 0; j < c.numbackfaces; j++) {
            const aas_face_t &bf = aasworld.faces[c.backfaces[j]];
            for (int k = 0; k < ff.numedges; k++) {
                int e1 = aasworld.edgeindex[ff.firstedge + k];
                for (int l = 0; l < bf.numedges; l++) {
                    int e2 = aasworld.edgeindex[bf.firstedge + l];
                    // Edge signs give only the direction, so they are dropped. A common edge means
                    // that the two ends meet there instead of being apart.
                    if ((e1 < 0 ? -e1 : e1) == (e2 < 0 ? -e2 : e2)) return 0;
                }
            }
        }
    }
    // Marks are set only after every test has passed, so a rejected group leaves nothing behind.
    for (int g = 0; g < c.numareas; g++) {
        aasworld.areasettings[c.areas[g]].contents |= AREACONTENTS_CLUSTERPORTAL | AREACONTENTS_ROUTEPORTAL;
        BotLog_Printf("possible portal: %d\r\n", c.areas[g]);
    }
    return c.numareas;
}

static int AAS_FindPortalCandidates(void) {
    candidate = (aas_candidate_t *)BotMem_Alloc((int)sizeof(aas_candidate_t));
    int n = 0;
    // The order matters: marks set for a lower area number make later tests reject the marked
    // areas and groups touching them.
    for (int i = 1; i < aasworld.numareas; i++) n += AAS_TestPortalCandidate(i);
    BotMem_Free(candidate);
    candidate = nullptr;
    return n;
}

// ---------------------------------------------------------------- the build

static int AAS_CountPortalAreas(void) {
    int n = 0;
    for (int i = 1; i < aasworld.numareas; i++) n += AAS_IsPortal(i) ? 1 : 0;
    return n;
}

// Marks must be complete before the first attempt, because attempts only take marks away.
void AAS_BuildClusters(void) {
    if (!aasworld.loaded) return;
    // Existing clusters are kept unless one of the two variables asks for a rebuild; a count of 1
    // is just the unused entry 0.
    if (aasworld.numclusters > 1 && !BotLibVar_GetValue("forceclustering") && !BotLibVar_GetValue("forcereachability"))
        return;
    AAS_RestorePortalMarks();
    int forced = AAS_ReportForcedPortals();
    botimport.BotImport_Print(PRT_MESSAGE, "%6d forced portal areas\n", forced);
    AAS_ResetAreaClusters();
    int possible = AAS_FindPortalCandidates();
    botimport.BotImport_Print(PRT_MESSAGE, "\r%6d possible portal areas\n", possible);
    // Saved before the attempts begin, as they remove marks from CLUSTERPORTAL.
    AAS_SavePortalMarks();

    BotMem_Free(aasworld.portals);
    BotMem_Free(aasworld.portalindex);
    BotMem_Free(aasworld.clusters);
    // Sized for the maximum, so the attempts can fill the same arrays again without growing them.
    aasworld.portals = (aas_portal_t *)BotMem_AllocCleared(AAS_MAX_PORTALS * (int)sizeof(aas_portal_t));
    aasworld.portalindex = (aas_portalindex_t *)BotMem_AllocCleared(AAS_MAX_PORTALINDEXSIZE *
                                                                    (int)sizeof(aas_portalindex_t));
    aasworld.clusters = (aas_cluster_t *)BotMem_AllocCleared(AAS_MAX_CLUSTERS * (int)sizeof(aas_cluster_t));
    floodstack = (aas_floodframe_t *)BotMem_Alloc((aasworld.numareas + 1) * (int)sizeof(aas_floodframe_t));
    // The text is printed once; each attempt returns to the start of the line and overwrites only
    // the number.
    botimport.BotImport_Print(PRT_MESSAGE, "\r%6d removed portal areas", 0);
    for (int attempt = 0;; attempt++) {
        botimport.BotImport_Print(PRT_MESSAGE, "\r%6d", attempt);
        // Entry 0 of both arrays stays unused, since 0 stands for no portal and no cluster.
        aasworld.numportals = 1;
        aasworld.portalindexsize = 0;
        aasworld.numclusters = 1;
        // Counted before the attempt to tell afterwards whether it removed a mark. As marks only
        // decrease, the loop must end.
        int portalareas = AAS_CountPortalAreas();
        AAS_MakePortalsFromAreas();
        if (AAS_GrowClusters() && AAS_CheckPortalSides()) break;
        // Every retry has one portal fewer; an attempt that failed without dropping one
        // would fail the same way again.
        if (AAS_CountPortalAreas() >= portalareas) {
            AAS_ReportError("AAS_BuildClusters: clustering failed without a portal to remove\n");
            // Removes traces of a cluster that was never finished. With numclusters at 6, clusters
            // 1 to 5 are complete and areas or portal sides holding 6 go back to 0; the negative
            // numbers of portal areas are not touched.
            for (int i = 1; i < aasworld.numareas; i++) {
                int c = aasworld.areasettings[i].cluster;
                if (c >= aasworld.numclusters) aasworld.areasettings[i].cluster = 0;
            }
            for (int i = 1; i < aasworld.numportals; i++) {
                aas_portal_t &p = aasworld.portals[i];
                if (p.frontcluster >= aasworld.numclusters) p.frontcluster = 0;
                if (p.backcluster >= aasworld.numclusters) p.backcluster = 0;
            }
            break;
        }
    }
    BotMem_Free(floodstack);
    floodstack = nullptr;
    botimport.BotImport_Print(PRT_MESSAGE, "\n");
    aasworld.savefile = 1;
    for (int i = 1; i < aasworld.numportals; i++)
        BotLog_Printf("portal %d: area %d\r\n", i, aasworld.portals[i].areanum);
    botimport.BotImport_Print(PRT_MESSAGE, "%6d portals created\n", aasworld.numportals);
    botimport.BotImport_Print(PRT_MESSAGE, "%6d clusters created\n", aasworld.numclusters);
    for (int i = 1; i < aasworld.numclusters; i++) {
        botimport.BotImport_Print(PRT_MESSAGE, "cluster %d has %d reachability areas\n", i,
                                  aasworld.clusters[i].numreachabilityareas);
    }
    // Clusters with 10 and 20 reachability areas and numportals at 2 give squares 500 and total
    // 30, so usage is 3 * (500 + 2 * 30) = 1680. Entry 0 was allocated cleared and adds nothing.
    long long total = 0, squares = 0;
    for (int i = 0; i < aasworld.numclusters; i++) {
        long long r = aasworld.clusters[i].numreachabilityareas;
        total += r;
        squares += r * r;
    }
    // The product overflows 32 bits on large maps: summed wide, printed clamped.
    long long usage = 3 * (squares + (long long)aasworld.numportals * total);
    botimport.BotImport_Print(PRT_MESSAGE, "%6i total reachability areas\n", (int)total);
    botimport.BotImport_Print(PRT_MESSAGE, "%6i AAS memory/CPU usage (the lower the better)\n",
                              (int)(usage > 0x7FFFFFFF ? 0x7FFFFFFF : usage));
}
