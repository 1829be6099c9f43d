// Area-awareness file layout: a 124-byte header and 14 lumps of fixed records, little-endian.
// Shared by the library's reader and writer and by the generator in tools/aasgen.
#pragma once

#include <stddef.h>

#include "core/shared/shared.h"

#define AASID 0x53414156   // the bytes "VAAS"
#define AASVERSION_OLD 4
#define AASVERSION 5

#define AASLUMP_BBOXES 0
#define AASLUMP_VERTEXES 1
#define AASLUMP_PLANES 2
#define AASLUMP_EDGES 3
#define AASLUMP_EDGEINDEX 4
#define AASLUMP_FACES 5
#define AASLUMP_FACEINDEX 6
#define AASLUMP_AREAS 7
#define AASLUMP_AREASETTINGS 8
#define AASLUMP_REACHABILITY 9
#define AASLUMP_NODES 10
#define AASLUMP_PORTALS 11
#define AASLUMP_PORTALINDEX 12
#define AASLUMP_CLUSTERS 13
#define AAS_LUMPS 14

// The header bytes after the version (checksum and lump directory) are scrambled in version 5.
#define AAS_SCRAMBLED_OFFSET 8
#define AAS_SCRAMBLED_BYTES 116

struct aas_lump_t {
    int fileofs;
    int filelen;
};

struct aas_header_t {
    int ident;
    int version;
    int bspchecksum;
    aas_lump_t lumps[AAS_LUMPS];
};
static_assert(sizeof(aas_header_t) == 124, "aas_header_t layout");
static_assert(offsetof(aas_header_t, lumps) == 12, "aas_header_t layout");

struct aas_bbox_t {
    int words[8];   // read and written whole
};
static_assert(sizeof(aas_bbox_t) == 32, "aas_bbox_t layout");

typedef vec3_t aas_vertex_t;

struct aas_plane_t {
    vec3_t normal;
    float dist;
    int type;   // kept, not read
};
static_assert(sizeof(aas_plane_t) == 20, "aas_plane_t layout");

struct aas_edge_t {
    int v[2];
};
static_assert(sizeof(aas_edge_t) == 8, "aas_edge_t layout");

typedef int aas_edgeindex_t;   // negative: used from the second vertex to the first

struct aas_face_t {
    int planenum;
    int faceflags;
    int numedges;
    int firstedge;   // into the edge index
    int frontarea;
    int backarea;
};
static_assert(sizeof(aas_face_t) == 24, "aas_face_t layout");

typedef int aas_faceindex_t;   // negative: the area uses the face from its back side

struct aas_area_t {
    int areanum;
    int numfaces;
    int firstface;   // into the face index
    vec3_t mins;
    vec3_t maxs;
    vec3_t center;
};
static_assert(sizeof(aas_area_t) == 48, "aas_area_t layout");
static_assert(offsetof(aas_area_t, mins) == 12, "aas_area_t layout");
static_assert(offsetof(aas_area_t, center) == 36, "aas_area_t layout");

struct aas_areasettings_t {
    int contents;
    int areaflags;
    int presencetype;
    int cluster;   // negative: minus the portal number
    int clusterareanum;
    int numreachableareas;
    int firstreachablearea;
};
static_assert(sizeof(aas_areasettings_t) == 28, "aas_areasettings_t layout");

struct aas_reachability_t {
    int areanum;   // destination
    int facenum;   // movers: the model number
    int edgenum;
    vec3_t start;
    vec3_t end;
    int traveltype;   // low 24 bits the type, team bits above
    unsigned short traveltime;
    unsigned short pad;
};
static_assert(sizeof(aas_reachability_t) == 44, "aas_reachability_t layout");
static_assert(offsetof(aas_reachability_t, traveltype) == 36, "aas_reachability_t layout");
static_assert(offsetof(aas_reachability_t, traveltime) == 40, "aas_reachability_t layout");

struct aas_node_t {
    int planenum;
    int children[2];   // front, back: > 0 a node, < 0 minus an area, 0 solid
};
static_assert(sizeof(aas_node_t) == 12, "aas_node_t layout");

struct aas_portal_t {
    int areanum;
    int frontcluster;
    int backcluster;
    int clusterareanum[2];
};
static_assert(sizeof(aas_portal_t) == 20, "aas_portal_t layout");

typedef int aas_portalindex_t;

struct aas_cluster_t {
    int numareas;
    int numreachabilityareas;
    int numportals;
    int firstportal;   // into the portal index
};
static_assert(sizeof(aas_cluster_t) == 16, "aas_cluster_t layout");

// Record size of each lump, in lump order.
static const int aas_lumpRecordSizes[AAS_LUMPS] = {
    (int)sizeof(aas_bbox_t),         (int)sizeof(aas_vertex_t),    (int)sizeof(aas_plane_t),
    (int)sizeof(aas_edge_t),         (int)sizeof(aas_edgeindex_t), (int)sizeof(aas_face_t),
    (int)sizeof(aas_faceindex_t),    (int)sizeof(aas_area_t),      (int)sizeof(aas_areasettings_t),
    (int)sizeof(aas_reachability_t), (int)sizeof(aas_node_t),      (int)sizeof(aas_portal_t),
    (int)sizeof(aas_portalindex_t),  (int)sizeof(aas_cluster_t),
};

// The version-5 header scramble; applying it twice restores the bytes. Byte j after the
// version is combined with (j * 119) & 0xFF: the operation version-5 files made by other
// tools use, so that they read here and ours read there.
inline void AAS_ScrambleHeaderBytes(unsigned char *data, int count) {
    for (int j = 0; j < count; j++) data[j] ^= (unsigned char)((j * 119) & 0xFF);
}
