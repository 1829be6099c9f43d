/*
 * Works out travel times between areas of the loaded world by plain shortest-path searches, run
 * backwards from the goal. TravelTime first looks for a route inside one cluster and, failing
 * that, chains portal times outwards from the goal's cluster; both steps rest on ClusterTimes,
 * which keeps its results. Throughout, 0 means no route, so a goal's own time is 1. The tables are
 * filled from aasworld on construction, so the world must be loaded first, and later changes to
 * its areas do not reach times already kept.
 */
#include "route_reference.h"

#include <algorithm>
#include <functional>
#include <queue>

#include "botlib/aas/aas_route.h"

// Turns the per-area lists round, since the searches need the reachabilities that lead into an
// area and the area each starts from. An area with first reachability 5 and a count of 2 owns
// numbers 5 and 6. Area 0 is passed over.
RouteReference::RouteReference() {
    reversed_.assign(aasworld.numareas, {});
    reachFrom_.assign(aasworld.reachabilitysize, 0);
    for (int a = 1; a < aasworld.numareas; a++) {
        const aas_areasettings_t &s = aasworld.areasettings[a];
        for (int i = 0; i < s.numreachableareas; i++) {
            int r = s.firstreachablearea + i;
            reachFrom_[r] = a;
            reversed_[aasworld.reachability[r].areanum].push_back(r);
        }
    }
}

// A negative cluster is a negated portal number: -2 means portals[2], whose area counts as part of
// both its front and back cluster.
bool RouteReference::InCluster(int area, int cluster) const {
    int c = aasworld.areasettings[area].cluster;
    if (c >= 0) return c == cluster;
    const aas_portal_t &p = aasworld.portals[-c];
    return p.frontcluster == cluster || p.backcluster == cluster;
}

bool RouteReference::Usable(int reach, int travelflags) const {
    const aas_reachability_t &r = aasworld.reachability[reach];
    if (!(AAS_TravelTypeFlag(r.traveltype) & travelflags)) return false;
    if (aasworld.areasettings[r.areanum].areaflags & AREA_DISABLED) return false;
    // Refuses when the area entered asks for a flag the caller lacks: mask 6 with flags 2 leaves
    // 4. Only the destination is tested, so a route may still start in a disabled area.
    return !(AAS_AreaTravelFlagMask(r.areanum) & ~travelflags);
}

// Gives, by area number, the time from each area to the target without leaving the cluster. The
// reference points into memo_, so callers finish with it before they call again.
const std::vector<int> &RouteReference::ClusterTimes(int cluster, int target, int travelflags) {
    Key key{cluster, target, travelflags};
    for (auto &m : memo_) {
        if (!(m.first < key) && !(key < m.first)) return m.second;
    }
    std::vector<int> dist(aasworld.numareas, 0);
    // Areas without reachabilities take no part in a cluster's routing, as goals neither.
    if (aasworld.areasettings[target].numreachableareas > 0) {
        using Item = std::pair<int, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
        dist[target] = 1;
        queue.push({1, target});
        while (!queue.empty()) {
            auto [d, a] = queue.top();
            queue.pop();
            // An area is queued again when a shorter time turns up; the older, longer entry is
            // dropped here.
            if (d != dist[a]) continue;
            for (int r : reversed_[a]) {
                int from = reachFrom_[r];
                if (!Usable(r, travelflags) || !InCluster(from, cluster)) continue;
                if (!aasworld.areasettings[from].numreachableareas) continue;
                // Each area passed through costs 1 extra, the target none: a reachability of 10
                // into the target gives 1 + 10 = 11, and one of 20 into that area gives 11 + 20 +
                // 1 = 32.
                int t = d + aasworld.reachability[r].traveltime + (a == target ? 0 : 1);
                if (!dist[from] || t < dist[from]) {
                    dist[from] = t;
                    queue.push({t, from});
                }
            }
        }
    }
    memo_.push_back({key, std::move(dist)});
    return memo_.back().second;
}

int RouteReference::TravelTime(int area, int goal, int travelflags) {
    if (area == goal) return 1;
    const aas_areasettings_t &as = aasworld.areasettings[area], &gs = aasworld.areasettings[goal];
    // A start or goal marked do-not-enter permits such areas for the whole route, not just at that
    // end.
    if (as.contents & AREACONTENTS_DONOTENTER || gs.contents & AREACONTENTS_DONOTENTER) travelflags |= TFL_DONOTENTER;
    int cluster = as.cluster, goalcluster = gs.cluster;
    // A portal at either end takes the other end's cluster if it borders it, so that the direct
    // search can serve. Between two portals both numbers stay negative, and the test for cluster >
    // 0 skips that search.
    if (cluster < 0) {
        const aas_portal_t &p = aasworld.portals[-cluster];
        if (p.frontcluster == goalcluster || p.backcluster == goalcluster) cluster = goalcluster;
    }
    if (goalcluster < 0) {
        const aas_portal_t &p = aasworld.portals[-goalcluster];
        if (p.frontcluster == cluster || p.backcluster == cluster) goalcluster = cluster;
    }
    if (cluster == goalcluster && cluster > 0) {
        int t = ClusterTimes(cluster, goal, travelflags)[area];
        // A route within the cluster is taken even if one through other clusters would be shorter;
        // only when there is none does the portal search run.
        if (t) return t;
    }
    if (gs.cluster < 0) goalcluster = aasworld.portals[-gs.cluster].frontcluster;
    if (goalcluster <= 0 || cluster == 0) return 0;

    // Portal times: from the goal's cluster outwards, each portal explored on the side
    // away from the one it was reached by.
    int numportals = aasworld.numportals;
    // entry holds the best time found from a portal to the goal, side the cluster to explore from
    // it next, and maxtime the cost of passing through its area.
    std::vector<int> entry(numportals, 0), side(numportals, 0);
    std::vector<int> maxtime(numportals, 0);
    for (int p = 1; p < numportals; p++) {
        int a = aasworld.portals[p].areanum;
        maxtime[p] = reversed_[a].empty() || !aasworld.areasettings[a].numreachableareas ? 0 : 1;
    }
    using Item = std::pair<int, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    auto expand = [&](int fromcluster, int target, int base) {
        const aas_cluster_t &c = aasworld.clusters[fromcluster];
        const std::vector<int> &times = ClusterTimes(fromcluster, target, travelflags);
        for (int i = 0; i < c.numportals; i++) {
            int q = aasworld.portalindex[c.firstportal + i];
            const aas_portal_t &portal = aasworld.portals[q];
            if (portal.areanum == target) continue;
            int d = times[portal.areanum];
            if (!d) continue;
            int t = d + base;
            if (!entry[q] || t < entry[q]) {
                entry[q] = t;
                side[q] = portal.frontcluster == fromcluster ? portal.backcluster : portal.frontcluster;
                queue.push({t, q});
            }
        }
    };
    expand(goalcluster, goal, 1);
    if (gs.cluster < 0) {
        // A goal portal: its own time is the start's, and it leads into both its clusters.
        const aas_portal_t &p = aasworld.portals[-gs.cluster];
        expand(p.frontcluster == goalcluster ? p.backcluster : p.frontcluster, goal, 1);
        // Set after both its clusters have been expanded and not queued, since nothing is left to
        // explore from it.
        entry[-gs.cluster] = 1;
    }
    std::vector<bool> done(numportals, false);
    while (!queue.empty()) {
        auto [t, q] = queue.top();
        queue.pop();
        if (done[q] || t != entry[q]) continue;
        done[q] = true;
        if (side[q] > 0) expand(side[q], aasworld.portals[q].areanum, t + maxtime[q]);
    }
    // A start that is still a portal here borders no cluster of the goal, and its own entry time
    // is the answer.
    if (cluster < 0) return entry[-cluster];
    const aas_cluster_t &c = aasworld.clusters[cluster];
    int best = 0;
    for (int i = 0; i < c.numportals; i++) {
        int p = aasworld.portalindex[c.firstportal + i];
        if (!entry[p]) continue;
        int d = ClusterTimes(cluster, aasworld.portals[p].areanum, travelflags)[area];
        if (!d) continue;
        // With 21 to the portal, 1 to pass it and 12 from there to the goal, the total is 34; the
        // least over the cluster's portals wins.
        int t = d + maxtime[p] + entry[p];
        if (!best || t < best) best = t;
    }
    return best;
}
