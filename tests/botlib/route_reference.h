// Travel times computed independently of the routing caches, for comparing with them: a
// Dijkstra over the loaded world's reachability graph inside each cluster, and one over
// the portals across clusters, with the costs routing defines (a goal starts at 1, each
// area passed adds its time inside it, a portal crossed adds its largest such time).
// Exact for worlds whose reachabilities start and end at area centres (aasgen::MakeGrid):
// there every time inside an area is 1, whichever way the area is crossed.
#pragma once

#include <vector>

class RouteReference {
public:
    // Reads the world as loaded now (areas, reachabilities, clusters, portals, disabled flags).
    RouteReference();
    // The travel time from an area (no origin) to a goal with these travel flags; 0: no route.
    int TravelTime(int area, int goal, int travelflags);

private:
    // Times towards target within a cluster, for every area (index = area number).
    const std::vector<int> &ClusterTimes(int cluster, int target, int travelflags);
    bool InCluster(int area, int cluster) const;
    bool Usable(int reach, int travelflags) const;
    std::vector<std::vector<int>> reversed_;   // per area: reachabilities ending there
    std::vector<int> reachFrom_;               // per reachability: the area it leaves
    struct Key {
        int cluster, target, flags;
        bool operator<(const Key &o) const {
            return cluster != o.cluster ? cluster < o.cluster
                   : target != o.target ? target < o.target
                                        : flags < o.flags;
        }
    };
    std::vector<std::pair<Key, std::vector<int>>> memo_;
};
