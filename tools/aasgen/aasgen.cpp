// Area-awareness file generator: node tree, areas, faces, edges and the optional lumps from
// axis-aligned boxes.
#include "aasgen.h"

#include <string.h>
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "botlib/aas/aas_file_format.h"
#include "botlib/botlib.h"

namespace aasgen {

// Turns a world of boxes into the bytes of an AAS file, and builds a collision map for the same
// world. Build cuts the padded bounds into a tree whose open leaves become areas, derives faces
// and edges from the sides of those areas, adds reachabilities, settings and clusters, then writes
// the lumps and finally the header. World bounds and solids are in origin space, where the player
// is a single point, and MakeCollisionMap converts them back to real walls. Areas, faces, edges
// and portals are numbered from 1, because the sign of such a number carries meaning and 0 means
// none.
const float kPlayerMins[3] = {-15, -15, -24};
// Both corners are relative to the player's origin, which sits off centre in height: 24 units
// above the feet and 32 below the top.
const float kPlayerMaxs[3] = {15, 15, 32};

// Shrinks a room to the places the player's origin can reach. A room from 0 to 128 in height gives
// 24 to 96: the feet reach 24 below the origin and the head 32 above it. A room smaller than the
// player comes out with mins above maxs; nothing here checks that.
Box OriginSpaceOfRoom(const Box &room) {
    Box b;
    for (int i = 0; i < 3; i++) {
        b.mins[i] = room.mins[i] - kPlayerMins[i];
        b.maxs[i] = room.maxs[i] - kPlayerMaxs[i];
    }
    return b;
}

// Grows a solid to the places where the origin would put the player inside it, so the corners swap
// roles: the player's top meets the solid's underside. A block from 0 to 64 in height becomes -32
// to 88.
Box OriginSpaceOfSolid(const Box &solid) {
    Box b;
    for (int i = 0; i < 3; i++) {
        b.mins[i] = solid.mins[i] - kPlayerMaxs[i];
        b.maxs[i] = solid.maxs[i] - kPlayerMins[i];
    }
    return b;
}

// Exact inverse of OriginSpaceOfSolid: -32 to 88 in height returns to 0 to 64. A box no larger
// than the player on some axis yields an empty or inverted result, which the caller has to filter
// out.
Box WorldSolidOf(const Box &originSolid) {
    Box b;
    for (int i = 0; i < 3; i++) {
        b.mins[i] = originSolid.mins[i] + kPlayerMaxs[i];
        b.maxs[i] = originSolid.maxs[i] + kPlayerMins[i];
    }
    return b;
}

namespace {

// Boxes that merely touch do not intersect. Split depends on this: after a cut, a box that ends on
// the cutting plane is dropped from the far side.
bool Intersects(const Box &a, const Box &b) {
    for (int i = 0; i < 3; i++) {
        if (a.maxs[i] <= b.mins[i] || a.mins[i] >= b.maxs[i]) return false;
    }
    return true;
}

// Shared borders count as contained, so a region cut exactly along a solid's sides is recognised
// as filled by it.
bool Contains(const Box &outer, const Box &inner) {
    for (int i = 0; i < 3; i++) {
        if (inner.mins[i] < outer.mins[i] || inner.maxs[i] > outer.maxs[i]) return false;
    }
    return true;
}

// Borders are inclusive on both ends, so a point on a common wall belongs to both boxes and the
// caller's search order decides which one wins.
bool ContainsPoint(const Box &b, const float p[3]) {
    for (int i = 0; i < 3; i++) {
        if (p[i] < b.mins[i] || p[i] > b.maxs[i]) return false;
    }
    return true;
}

// Working state of the tree build. Planes are shared through planeIndex, while areas and areaZone
// grow together and must stay the same length. It keeps a reference to the world, which must
// outlive it.
struct Builder {
    const World &world;
    std::vector<aas_plane_t> planes;
    std::map<std::pair<int, float>, int> planeIndex;
    std::vector<aas_node_t> nodes;
    std::vector<Area> areas;
    std::vector<int> areaZone;   // zone index per area, -1 none

    explicit Builder(const World &w) : world(w) {
        // Dummies take up the first slots, so real nodes and areas start at 1 and the first real
        // plane pair is 2 and 3. Without them a child code of 0 could not stand for solid alone.
        planes.resize(2);   // the dummy pair
        memset(planes.data(), 0, 2 * sizeof(aas_plane_t));
        nodes.resize(1);
        memset(nodes.data(), 0, sizeof(aas_node_t));
        areas.resize(1);
        memset(&areas[0], 0, sizeof(Area));
        areaZone.push_back(-1);
    }

    // The pair of planes on an axis at a coordinate: +axis first, its reverse second.
    int Plane(int axis, float dist) {
        // The coordinate is matched exactly, with no tolerance. That works because area sides are
        // copies of the cut coordinates, never recomputed values.
        auto key = std::make_pair(axis, dist);
        auto it = planeIndex.find(key);
        if (it != planeIndex.end()) return it->second;
        aas_plane_t p{}, q{};
        p.normal[axis] = 1;
        p.dist = dist;
        p.type = axis;
        // The reverse plane describes the same surface with normal and distance both negated. It
        // directly follows the first, so callers reach it as the returned number plus 1.
        q.normal[axis] = -1;
        q.dist = -dist;
        q.type = axis;
        int n = (int)planes.size();
        planes.push_back(p);
        planes.push_back(q);
        planeIndex[key] = n;
        return n;
    }

    // Testing the centre is enough for a finished leaf: Split has cut along the sides of every
    // zone that reaches into it, so the leaf lies wholly inside or outside each zone. Where zones
    // overlap, the last in the list wins. Returns -1 when none matches.
    int ZoneOf(const Box &b) const {
        float c[3];
        for (int i = 0; i < 3; i++) c[i] = (b.mins[i] + b.maxs[i]) * 0.5f;
        int zone = -1;
        for (int z = 0; z < (int)world.zones.size(); z++) {
            if (ContainsPoint(world.zones[z].box, c)) zone = z;
        }
        return zone;
    }

    // Appends an open leaf as a new area with its zone's properties, or the defaults when it has
    // no zone. The returned number is at least 1, so its negation is a valid leaf code.
    int MakeArea(const Box &region) {
        Area a;
        a.box = region;
        int zone = ZoneOf(region);
        a.presencetype = zone >= 0 ? world.zones[zone].presencetype : 6;
        a.contents = zone >= 0 ? world.zones[zone].contents : 0;
        a.areaflags = zone >= 0 ? world.zones[zone].areaflags : 0;
        areas.push_back(a);
        areaZone.push_back(zone);
        return (int)areas.size() - 1;
    }

    // Returns a child code: a node number, minus an area number, or 0 for solid.
    int Split(const Box &region, const std::vector<const Box *> &boxes) {
        // The padding around the world lies outside the bounds and becomes solid here, which
        // closes the tree on all sides.
        if (!Intersects(region, world.bounds)) return 0;
        // Children receive just the boxes that reach into this region, so the candidate list
        // shrinks on the way down.
        std::vector<const Box *> inside;
        for (const Box *b : boxes) {
            if (Intersects(*b, region)) inside.push_back(b);
        }
        for (const Box *b : inside) {
            // The list mixes solids and zones, and the address range tells them apart. The
            // pointers must therefore point into world.solids itself; copies of the boxes would be
            // taken for zones. A zone that contains the region does not make it solid.
            if (b >= world.solids.data() && b < world.solids.data() + world.solids.size() && Contains(*b, region))
                return 0;
        }
        // Split where the most candidates lie, at their median, to keep the tree shallow.
        int bestAxis = -1;
        // Distinct coordinates, in ascending order, at which the chosen axis can be cut.
        std::vector<float> best;
        for (int axis = 0; axis < 3; axis++) {
            std::set<float> coords;
            auto add = [&](float c) {
                // Only coordinates strictly inside count. A cut on the region's own border would
                // give an empty child and the recursion would not end; this way each cut removes
                // one candidate for good.
                if (c > region.mins[axis] && c < region.maxs[axis]) coords.insert(c);
            };
            add(world.bounds.mins[axis]);
            add(world.bounds.maxs[axis]);
            for (const Box *b : inside) {
                add(b->mins[axis]);
                add(b->maxs[axis]);
            }
            // The strict comparison lets the lower axis win a tie, which keeps the numbering of
            // nodes and areas reproducible.
            if (coords.size() > best.size()) {
                best.assign(coords.begin(), coords.end());
                bestAxis = axis;
            }
        }
        // No side passes through this region, so any box reaching into it covers it completely.
        // Solids were ruled out above, so the leaf is open space.
        if (bestAxis < 0) return -MakeArea(region);
        // With an even count this takes the upper of the two middle values: 0 and 128 give 128,
        // while 0, 64 and 128 give 64.
        float c = best[best.size() / 2];
        int planenum = Plane(bestAxis, c);
        int nodenum = (int)nodes.size();
        // The node is reserved before its children are built, so the root becomes node 1 and
        // parents have lower numbers than their children.
        nodes.push_back(aas_node_t{planenum, {0, 0}});
        Box front = region, back = region;
        front.mins[bestAxis] = c;
        back.maxs[bestAxis] = c;
        // The front child is the side with coordinates above the plane, matching the positive
        // plane number stored in the node. Its code goes to children[0].
        int f = Split(front, inside);
        int b = Split(back, inside);
        // Stored by index after both calls, since the recursion appends to nodes and may move
        // them; a reference held across it would dangle.
        nodes[nodenum].children[0] = f;
        nodes[nodenum].children[1] = b;
        return nodenum;
    }
};

// Appends the records as raw memory, so T must be a plain struct laid out as on disk. The offset
// is taken before the bytes are added, and the header changes only in memory. An empty list still
// gets a valid offset, with length 0.
template <class T>
void AppendLump(std::vector<uint8_t> &file, aas_header_t &header, int lump, const std::vector<T> &records) {
    header.lumps[lump].fileofs = (int)file.size();
    header.lumps[lump].filelen = (int)(records.size() * sizeof(T));
    const uint8_t *p = (const uint8_t *)records.data();
    file.insert(file.end(), p, p + records.size() * sizeof(T));
}

}   // namespace

// Returns the lowest-numbered area that contains the point, borders included, or 0 when the point
// is in solid or outside. Slot 0 is the dummy and is skipped.
int Result::AreaAt(const float p[3]) const {
    for (int i = 1; i < (int)areas.size(); i++) {
        if (ContainsPoint(areas[i].box, p)) return i;
    }
    return 0;
}

// Builds everything in dependency order: tree, faces, reachabilities, area settings, clusters,
// file. Throws std::runtime_error if the world yields no tree, a reachability end lies in no area,
// or a portal does not touch exactly two clusters.
Result Build(const World &world) {
    Builder b(world);
    std::vector<const Box *> boxes;
    for (const Box &s : world.solids) boxes.push_back(&s);
    // Zones join the solids as cutting boxes, so area borders follow zone borders even in open
    // space.
    for (const Zone &z : world.zones) boxes.push_back(&z.box);
    Box region = world.bounds;
    for (int i = 0; i < 3; i++) {
        // Padding puts the bounds strictly inside the region, and only then does Split accept them
        // as cuts. Bounds of 0 to 128 start from a region of -16 to 144.
        region.mins[i] -= 16;
        region.maxs[i] += 16;
    }
    int root = b.Split(region, boxes);
    // A root of 0 means everything was solid, for instance one solid covering the padded region. A
    // negative root would be a lone area with no node above it.
    if (root <= 0) throw std::runtime_error("aasgen: the world has no split");

    // Faces: every plane that area sides lie on is cut into cells by all sides on it.
    struct Side {
        int area;
        bool positive;   // the area lies on the + side of the plane
    };
    std::map<std::pair<int, float>, std::vector<Side>> sidesOnPlane;
    for (int a = 1; a < (int)b.areas.size(); a++) {
        for (int axis = 0; axis < 3; axis++) {
            // The area lies above its lower side and below its upper side. Neighbours meet under
            // the same key, since both took the coordinate from the same cut.
            sidesOnPlane[{axis, b.areas[a].box.mins[axis]}].push_back({a, true});
            sidesOnPlane[{axis, b.areas[a].box.maxs[axis]}].push_back({a, false});
        }
    }
    std::vector<aas_face_t> faces(1, aas_face_t{});
    std::vector<std::vector<int>> areaFaces(b.areas.size());
    // Three floats per vertex; the first three are the dummy. A real corner at 0, 0, 0 still gets
    // its own number, as the dummy is not in vertexIndex.
    std::vector<float> vertexes(3, 0.0f);
    std::map<std::tuple<float, float, float>, int> vertexIndex;
    std::vector<aas_edge_t> edges(1, aas_edge_t{});
    std::map<std::pair<int, int>, int> edgeIndex;
    std::vector<int> edgeList;
    auto vertex = [&](const float p[3]) {
        auto key = std::make_tuple(p[0], p[1], p[2]);
        auto it = vertexIndex.find(key);
        if (it != vertexIndex.end()) return it->second;
        int n = (int)vertexes.size() / 3;
        vertexes.insert(vertexes.end(), p, p + 3);
        vertexIndex[key] = n;
        return n;
    };
    // Neighbouring faces share an edge, stored once with the lower vertex first. The sign gives
    // the walking direction: going from vertex 5 to 2 uses the edge stored as 2, 5 and returns its
    // negated number.
    auto edge = [&](int v1, int v2) {
        auto key = std::make_pair(std::min(v1, v2), std::max(v1, v2));
        auto it = edgeIndex.find(key);
        int n;
        if (it == edgeIndex.end()) {
            n = (int)edges.size();
            edges.push_back(aas_edge_t{{key.first, key.second}});
            edgeIndex[key] = n;
        } else {
            n = it->second;
        }
        return v1 == edges[n].v[0] ? n : -n;
    };
    for (auto &entry : sidesOnPlane) {
        int axis = entry.first.first;
        float dist = entry.first.second;
        int ua = (axis + 1) % 3, va = (axis + 2) % 3;   // ua x va = +axis
        std::set<float> us, vs;
        for (const Side &s : entry.second) {
            const Box &box = b.areas[s.area].box;
            us.insert(box.mins[ua]);
            us.insert(box.maxs[ua]);
            vs.insert(box.mins[va]);
            vs.insert(box.maxs[va]);
        }
        std::vector<float> u(us.begin(), us.end()), v(vs.begin(), vs.end());
        int nu = (int)u.size() - 1, nv = (int)v.size() - 1;
        // Area number per cell for either side of the plane, 0 where there is none. Areas never
        // overlap, so no cell is written twice for the same side.
        std::vector<int> pos(nu * nv, 0), neg(nu * nv, 0);
        for (const Side &s : entry.second) {
            const Box &box = b.areas[s.area].box;
            // The searches hit exactly, because these same values were put into the sets above.
            int u0 = (int)(std::lower_bound(u.begin(), u.end(), box.mins[ua]) - u.begin());
            int u1 = (int)(std::lower_bound(u.begin(), u.end(), box.maxs[ua]) - u.begin());
            int v0 = (int)(std::lower_bound(v.begin(), v.end(), box.mins[va]) - v.begin());
            int v1 = (int)(std::lower_bound(v.begin(), v.end(), box.maxs[va]) - v.begin());
            for (int i = u0; i < u1; i++) {
                for (int j = v0; j < v1; j++) (s.positive ? pos : neg)[i * nv + j] = s.area;
            }
        }
        // Finds the pair the tree already made for this cut; area sides come from split planes.
        int planePair = b.Plane(axis, dist);
        for (int i = 0; i < nu; i++) {
            for (int j = 0; j < nv; j++) {
                int p = pos[i * nv + j], n = neg[i * nv + j];
                // The grid spans all areas on the plane, even distant ones, so cells between them
                // can be empty on both sides.
                if (!p && !n) continue;
                aas_face_t face{};
                bool normalPositive = p != 0;   // normal into the front area
                // The normal points into the front area. With an area only on the negative side,
                // the reverse plane is used and that area becomes the front, so frontarea is never
                // 0.
                face.planenum = normalPositive ? planePair : planePair + 1;
                face.frontarea = p ? p : n;
                face.backarea = p ? n : 0;
                // An area on one side only means solid or the world's border on the other, so this
                // is a wall, floor or ceiling.
                if (!p || !n) {
                    face.faceflags |= FACE_SOLID;
                    if (axis == 2 && p) face.faceflags |= FACE_GROUND;   // a floor under the area
                    int area = face.frontarea;
                    int zone = b.areaZone[area];
                    // Numbers the six sides of an area: twice the axis, plus 0 for its lower side
                    // or 1 for its upper side. A ladderSide of 3 therefore marks the wall at the
                    // zone's upper y. Openings between areas never get the ladder flag.
                    int side = 2 * axis + (p ? 0 : 1);
                    if (zone >= 0 && world.zones[zone].ladderSide == side) face.faceflags |= FACE_LADDER;
                }
                // Corners clockwise as seen from the side the face's normal points to.
                float c[4][2] = {{u[i], v[j]}, {u[i], v[j + 1]}, {u[i + 1], v[j + 1]}, {u[i + 1], v[j]}};
                if (!normalPositive) {
                    // Swapping the second and fourth corners reverses the winding while the first
                    // corner stays, which matches the flipped normal.
                    std::swap(c[1][0], c[3][0]);
                    std::swap(c[1][1], c[3][1]);
                }
                int corner[4];
                for (int k = 0; k < 4; k++) {
                    float pt[3];
                    pt[axis] = dist;
                    pt[ua] = c[k][0];
                    pt[va] = c[k][1];
                    corner[k] = vertex(pt);
                }
                // Counts within edgeList, which has no dummy entry; the offset is raised by one
                // when the lumps are written.
                face.firstedge = (int)edgeList.size();
                face.numedges = 4;
                for (int k = 0; k < 4; k++) edgeList.push_back(edge(corner[k], corner[(k + 1) % 4]));
                int facenum = (int)faces.size();
                faces.push_back(face);
                areaFaces[face.frontarea].push_back(facenum);
                // A negative face number tells the area that it sees the face from behind. This
                // relies on face 0 being a dummy.
                if (face.backarea) areaFaces[face.backarea].push_back(-facenum);
            }
        }
    }

    // Reachabilities, grouped by their start area.
    std::vector<std::vector<aas_reachability_t>> reachOf(b.areas.size());
    Result result;
    result.areas = b.areas;
    // Only the from and to points select areas; start and end are copied unchecked. Grouping by
    // start area allows each area to refer to its records by a first index and a count.
    for (const Reach &r : world.reachabilities) {
        int from = result.AreaAt(r.from), to = result.AreaAt(r.to);
        if (!from || !to) throw std::runtime_error("aasgen: reachability outside the areas");
        aas_reachability_t rec{};
        rec.areanum = to;
        rec.traveltype = r.traveltype;
        rec.traveltime = (unsigned short)r.traveltime;
        memcpy(rec.start, r.start, sizeof(rec.start));
        memcpy(rec.end, r.end, sizeof(rec.end));
        reachOf[from].push_back(rec);
    }

    std::vector<aas_area_t> areaRecords(1, aas_area_t{});
    std::vector<aas_areasettings_t> settings(1, aas_areasettings_t{});
    std::vector<int> faceIndex;
    std::vector<aas_reachability_t> reach(1, aas_reachability_t{});
    for (int a = 1; a < (int)b.areas.size(); a++) {
        // A reference into the result, so the flags derived below also reach the caller and not
        // just the file.
        Area &area = result.areas[a];
        aas_area_t rec{};
        rec.areanum = a;
        rec.firstface = (int)faceIndex.size();
        rec.numfaces = (int)areaFaces[a].size();
        faceIndex.insert(faceIndex.end(), areaFaces[a].begin(), areaFaces[a].end());
        for (int i = 0; i < 3; i++) {
            rec.mins[i] = area.box.mins[i];
            rec.maxs[i] = area.box.maxs[i];
            rec.center[i] = (area.box.mins[i] + area.box.maxs[i]) * 0.5f;
        }
        areaRecords.push_back(rec);
        // Ground and ladder flags come from the finished faces and are added to those the zone
        // gave. Wall faces appear here with positive numbers only, as they have no back area.
        for (int f : areaFaces[a]) {
            int flags = faces[f < 0 ? -f : f].faceflags;
            if (flags & FACE_GROUND) area.areaflags |= AREA_GROUNDED;
            if (flags & FACE_LADDER) area.areaflags |= AREA_LADDER;
        }
        if (area.contents & (AREACONTENTS_WATER | AREACONTENTS_LAVA | AREACONTENTS_SLIME))
            area.areaflags |= AREA_LIQUID;
        aas_areasettings_t s{};
        s.contents = area.contents;
        s.areaflags = area.areaflags;
        s.presencetype = area.presencetype;
        // The list begins with a dummy, so the first real record is number 1.
        s.firstreachablearea = (int)reach.size();
        s.numreachableareas = (int)reachOf[a].size();
        reach.insert(reach.end(), reachOf[a].begin(), reachOf[a].end());
        settings.push_back(s);
    }

    std::vector<aas_portal_t> portals(1, aas_portal_t{});
    std::vector<int> portalIndex;
    std::vector<aas_cluster_t> clusters(1, aas_cluster_t{});
    if (world.clusters) {
        // Cluster ids in use, in ascending order. Portal areas are left out because they belong to
        // two clusters, and areas without a zone count as id 1.
        std::set<int> ids;
        for (int a = 1; a < (int)b.areas.size(); a++) {
            int z = b.areaZone[a];
            if (!(z >= 0 && world.zones[z].portal)) ids.insert(z >= 0 ? world.zones[z].cluster : 1);
        }
        std::map<int, int> clusterOf;
        for (int id : ids) clusterOf[id] = (int)clusterOf.size() + 1;
        int numclusters = (int)clusterOf.size();
        std::vector<std::vector<int>> members(numclusters + 1);
        std::vector<std::vector<int>> clusterPortals(numclusters + 1);
        // Portals keep 0 here, which lets the neighbour search below pass over portals that touch
        // other portals.
        std::vector<int> areaCluster(b.areas.size(), 0);
        for (int a = 1; a < (int)b.areas.size(); a++) {
            int z = b.areaZone[a];
            if (z >= 0 && world.zones[z].portal) continue;
            areaCluster[a] = clusterOf[z >= 0 ? world.zones[z].cluster : 1];
            members[areaCluster[a]].push_back(a);
        }
        for (int a = 1; a < (int)b.areas.size(); a++) {
            int z = b.areaZone[a];
            if (!(z >= 0 && world.zones[z].portal)) continue;
            // A set, because a portal can share several faces with the same cluster.
            std::set<int> touching;
            for (int f : areaFaces[a]) {
                const aas_face_t &face = faces[f < 0 ? -f : f];
                int other = face.frontarea == a ? face.backarea : face.frontarea;
                if (other && areaCluster[other]) touching.insert(areaCluster[other]);
            }
            if (touching.size() != 2) throw std::runtime_error("aasgen: a portal must join two clusters");
            aas_portal_t p{};
            p.areanum = a;
            // The set is sorted, so the front cluster is the one with the lower number.
            p.frontcluster = *touching.begin();
            p.backcluster = *touching.rbegin();
            int portalnum = (int)portals.size();
            portals.push_back(p);
            // A negative cluster marks the area as a portal and names its portal record. The
            // numbering loop below relies on that sign.
            settings[a].cluster = -portalnum;
            members[p.frontcluster].push_back(a);
            members[p.backcluster].push_back(a);
            clusterPortals[p.frontcluster].push_back(portalnum);
            clusterPortals[p.backcluster].push_back(portalnum);
        }
        for (int c = 1; c <= numclusters; c++) {
            // Areas with reachabilities are numbered first within their cluster.
            std::stable_sort(members[c].begin(), members[c].end(), [&](int x, int y) {
                // Compares yes or no, not the counts, and the stable sort keeps the existing order
                // among equals.
                return (settings[x].numreachableareas > 0) > (settings[y].numreachableareas > 0);
            });
            aas_cluster_t rec{};
            rec.numareas = (int)members[c].size();
            for (int i = 0; i < rec.numareas; i++) {
                int a = members[c][i];
                if (settings[a].numreachableareas > 0) rec.numreachabilityareas++;
                // Ordinary areas still hold 0 or their own cluster here, so a negative value
                // identifies a portal.
                if (settings[a].cluster < 0) {
                    aas_portal_t &p = portals[-settings[a].cluster];
                    // A portal area has a separate number in each of its two clusters, front
                    // first. Its settings record holds just the front one.
                    p.clusterareanum[p.frontcluster == c ? 0 : 1] = i;
                    if (p.frontcluster == c) settings[a].clusterareanum = i;
                } else {
                    settings[a].cluster = c;
                    settings[a].clusterareanum = i;
                }
            }
            rec.firstportal = (int)portalIndex.size();
            rec.numportals = (int)clusterPortals[c].size();
            portalIndex.insert(portalIndex.end(), clusterPortals[c].begin(), clusterPortals[c].end());
            clusters.push_back(rec);
        }
    }

    aas_header_t header{};
    header.ident = AASID;
    header.version = world.version;
    header.bspchecksum = world.checksum;
    // Reserves room for the header, so lump offsets count from the start of the file. The real
    // header replaces these zeros at the end.
    std::vector<uint8_t> file(sizeof(header), 0);
    std::vector<aas_bbox_t> bboxes(1, aas_bbox_t{});
    AppendLump(file, header, AASLUMP_BBOXES, bboxes);
    AppendLump(file, header, AASLUMP_VERTEXES, vertexes);
    AppendLump(file, header, AASLUMP_PLANES, b.planes);
    AppendLump(file, header, AASLUMP_EDGES, edges);
    std::vector<int> edgeLump(1, 0);
    edgeLump.insert(edgeLump.end(), edgeList.begin(), edgeList.end());
    for (aas_face_t &f : faces) {
        // The written edge index has one dummy in front, so the offsets move up by one. This must
        // happen before the faces are appended; the dummy face has no edges and keeps 0.
        if (f.numedges) f.firstedge += 1;   // past the dummy entry
    }
    AppendLump(file, header, AASLUMP_EDGEINDEX, edgeLump);
    AppendLump(file, header, AASLUMP_FACES, faces);
    std::vector<int> faceLump(1, 0);
    faceLump.insert(faceLump.end(), faceIndex.begin(), faceIndex.end());
    for (aas_area_t &a : areaRecords) {
        if (a.numfaces) a.firstface += 1;
    }
    AppendLump(file, header, AASLUMP_FACEINDEX, faceLump);
    AppendLump(file, header, AASLUMP_AREAS, areaRecords);
    AppendLump(file, header, AASLUMP_AREASETTINGS, settings);
    // Without reachabilities the dummy goes too, leaving an empty lump and a reported count of 0.
    if (world.reachabilities.empty()) reach.clear();
    AppendLump(file, header, AASLUMP_REACHABILITY, reach);
    AppendLump(file, header, AASLUMP_NODES, b.nodes);
    if (!world.clusters) {
        portals.clear();
        clusters.clear();
    }
    AppendLump(file, header, AASLUMP_PORTALS, portals);
    AppendLump(file, header, AASLUMP_PORTALINDEX, portalIndex);
    AppendLump(file, header, AASLUMP_CLUSTERS, clusters);
    // Scrambling comes after all lump offsets are set, and only for this version. The header
    // fields must not be read or changed after it.
    if (header.version == AASVERSION) {
        AAS_ScrambleHeaderBytes((unsigned char *)&header + AAS_SCRAMBLED_OFFSET, AAS_SCRAMBLED_BYTES);
    }
    memcpy(file.data(), &header, sizeof(header));

    result.file = std::move(file);
    // These counts include the dummy entries, and numplanes counts both planes of a pair.
    result.numnodes = (int)b.nodes.size();
    result.numfaces = (int)faces.size();
    result.numplanes = (int)b.planes.size();
    result.numreachabilities = (int)reach.size();
    return result;
}

// Builds an open grid with one zone per cell and random links between neighbours. The same
// arguments give the same world. With a band above 1, portal columns separate the clusters; with 0
// or less there is a single cluster. A band of 1 on several columns puts no ordinary column on the
// left of the first portal, so Build would throw.
World MakeGrid(int cols, int rows, int band, unsigned int seed, float cell) {
    World w;
    w.bounds = Box{{0, 0, 0}, {cols * cell, rows * cell, 128}};
    w.clusters = true;
    unsigned int state = seed * 2654435761u + 1;
    auto next = [&]() {
        state = state * 1103515245u + 12345u;
        // Drops the low 8 bits, which repeat quickly in this kind of generator. The order of the
        // draws is part of the result, so an extra call changes all later links.
        return (state >> 8) & 0xFFFFFF;
    };
    // The cell's centre lies away from all borders, so AreaAt finds exactly one area for it.
    auto centre = [&](int c, int r, float *p) {
        p[0] = (c + 0.5f) * cell;
        p[1] = (r + 0.5f) * cell;
        p[2] = 16;
    };
    // The last column of a band is a portal, except at the grid's edge, where there is no second
    // cluster to join. Twelve columns in bands of 4 give portals at 3 and 7, with clusters 1, 2
    // and 3 between and after them.
    auto isportal = [&](int c) { return band > 0 && c % band == band - 1 && c != cols - 1; };
    for (int c = 0; c < cols; c++) {
        for (int r = 0; r < rows; r++) {
            Zone z;
            z.box = Box{{c * cell, r * cell, 0}, {(c + 1) * cell, (r + 1) * cell, 128}};
            z.portal = isportal(c);
            z.cluster = z.portal ? 0 : 1 + (band > 0 ? c / band : 0);
            w.zones.push_back(z);
        }
    }
    const int dc[4] = {1, -1, 0, 0}, dr[4] = {0, 0, 1, -1};
    for (int c = 0; c < cols; c++) {
        for (int r = 0; r < rows; r++) {
            auto link = [&](int nc, int nr) {
                Reach reach;
                centre(c, r, reach.from);
                centre(nc, nr, reach.to);
                memcpy(reach.start, reach.from, sizeof(reach.start));
                memcpy(reach.end, reach.to, sizeof(reach.end));
                unsigned int kind = next() % 100;
                // Out of 100 draws, 80 values walk, 15 jump and 5 rocket jump. The time that
                // follows is 1 to 300.
                reach.traveltype = kind < 80 ? TRAVEL_WALK : kind < 95 ? TRAVEL_JUMP : TRAVEL_ROCKETJUMP;
                reach.traveltime = 1 + (int)(next() % 300);
                w.reachabilities.push_back(reach);
            };
            int made = 0, firstc = -1, firstr = -1;
            for (int d = 0; d < 4; d++) {
                int nc = c + dc[d], nr = r + dr[d];
                if (nc < 0 || nr < 0 || nc >= cols || nr >= rows) continue;
                // Remembers the first neighbour inside the grid, before the random skip, as a
                // fallback.
                if (firstc < 0) {
                    firstc = nc;
                    firstr = nr;
                }
                if (next() % 100 < 15) continue;
                link(nc, nr);
                made++;
            }
            // If all neighbours were skipped, one link is added anyway, so a cell with a neighbour
            // has a way out. A grid of one cell gets no links.
            if (!made && firstc >= 0) link(firstc, firstr);
        }
    }
    return w;
}

// Builds real geometry whose origin space matches the world passed to Build, so both describe the
// same places. Model boxes and water zones are used as given, without conversion.
mapwriter::MapData MakeCollisionMap(const World &world, const std::string &entities,
                                    const std::function<void(mapwriter::MapBuilder &)> &decorate) {
    mapwriter::MapBuilder builder;
    int solid = builder.AddShader("textures/solid", 0, 1);
    int water = builder.AddShader("textures/water", 0, 32);
    Box room;
    for (int i = 0; i < 3; i++) {
        // Undoes OriginSpaceOfRoom: bounds of 24 to 96 in height give a room from 0 to 128.
        room.mins[i] = world.bounds.mins[i] + kPlayerMins[i];
        room.maxs[i] = world.bounds.maxs[i] + kPlayerMaxs[i];
    }
    using mapwriter::Vec3;
    const float t = 16;
    const Box &r = room;
    // Six slabs close the room without overlapping. The two x walls cover the corners, the y walls
    // fit between them, and the floor and ceiling fill what remains.
    builder.AddBoxBrush(Vec3{r.mins[0] - t, r.mins[1] - t, r.mins[2] - t},
                        Vec3{r.mins[0], r.maxs[1] + t, r.maxs[2] + t}, solid);
    builder.AddBoxBrush(Vec3{r.maxs[0], r.mins[1] - t, r.mins[2] - t},
                        Vec3{r.maxs[0] + t, r.maxs[1] + t, r.maxs[2] + t}, solid);
    builder.AddBoxBrush(Vec3{r.mins[0], r.mins[1] - t, r.mins[2] - t}, Vec3{r.maxs[0], r.mins[1], r.maxs[2] + t},
                        solid);
    builder.AddBoxBrush(Vec3{r.mins[0], r.maxs[1], r.mins[2] - t}, Vec3{r.maxs[0], r.maxs[1] + t, r.maxs[2] + t},
                        solid);
    builder.AddBoxBrush(Vec3{r.mins[0], r.mins[1], r.mins[2] - t}, Vec3{r.maxs[0], r.maxs[1], r.mins[2]}, solid);
    builder.AddBoxBrush(Vec3{r.mins[0], r.mins[1], r.maxs[2]}, Vec3{r.maxs[0], r.maxs[1], r.maxs[2] + t}, solid);
    for (const Box &s : world.solids) {
        Box w = WorldSolidOf(s);
        // A solid no larger than the player has nothing left after the conversion, for example one
        // 30 units wide in x, so it gets no brush.
        if (w.mins[0] >= w.maxs[0] || w.mins[1] >= w.maxs[1] || w.mins[2] >= w.maxs[2]) continue;
        builder.AddBoxBrush(Vec3{w.mins[0], w.mins[1], w.mins[2]}, Vec3{w.maxs[0], w.maxs[1], w.maxs[2]}, solid);
    }
    // Water zones are water where the origin is: the swimming test looks just below it.
    for (const Zone &z : world.zones) {
        if (!(z.contents & AREACONTENTS_WATER)) continue;
        builder.AddBoxBrush(Vec3{z.box.mins[0], z.box.mins[1], z.box.mins[2]},
                            Vec3{z.box.maxs[0], z.box.maxs[1], z.box.maxs[2]}, water);
    }
    // Runs after the world's own brushes and before the first model is begun here. An empty
    // function is allowed.
    if (decorate) decorate(builder);
    int modelShader = builder.AddShader(world.modelContents == 0x40000000 ? "textures/trigger" : "textures/mover", 0,
                                        world.modelContents);
    for (const Box &m : world.models) {
        // One model per box, in the order of world.models.
        builder.BeginModel();
        builder.AddBoxBrush(Vec3{m.mins[0], m.mins[1], m.mins[2]}, Vec3{m.maxs[0], m.maxs[1], m.maxs[2]}, modelShader);
    }
    builder.SetEntities(entities);
    return builder.Build();
}

}   // namespace aasgen
