// Tesselation of each surface kind into the batch: room and overflow, faces, triangle
// soups, scene polygons (a module's count refused below three), MD3 meshes with frame
// blending and normal decoding, grids with their level of detail and passes, and the
// entity shapes (sprites, beams, rails, lightning, the axis marker).
#include "gl_recorder.h"
#include "shading_harness.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

// Fixture that opens a batch on the default shader before each test, so that a test can tesselate
// one surface and read the result straight from tess. Surfaces append to the batch. A test that
// wants its vertices to start at 0 again therefore clears the two counts or calls RB_BeginSurface
// itself.
class Surfaces : public ShadingTest {
protected:
    void SetUp() override {
        ShadingTest::SetUp();
        StartFake();
        Begin();
    }
    // Puts the back end into a known state: world entity, data block 0, and view and entity
    // orientations at the origin with identity axes. The memsets come before AxisSetIdentity
    // because they would wipe the axes. The zero view origin matters to the grid test, where a
    // point at (100, 0, 0) has to be 100 units away.
    void Begin() {
        backEnd.currentEntity = &frontEnd.worldEntity;
        backEnd.dataBlockIndex = 0;
        memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
        AxisSetIdentity(backEnd.viewParms.orientation.axis);
        memset(&backEnd.orientation, 0, sizeof(backEnd.orientation));
        AxisSetIdentity(backEnd.orientation.axis);
        RB_BeginSurface(tr_defaultShader, 0);
    }
    // Reads the surface kind through the pointer and uses it as the index into the table of
    // surface functions. This works because the kind is the first member of the surface structs
    // used here. It is also why the entity shape tests can pass a bare surface_kind_t. The kind
    // must be a valid index, as it is not checked here.
    void Tess(void *surface) { rb_surfaceTable[*(surface_kind_t *)surface](surface); }
    render_entity_t entity_{};
    // Clears entity_ and makes it the current entity. Origins, radius, frames and rotation must be
    // set after this call, or the memset loses them. The tint bytes are 100, 101, 102 and 103, so
    // a channel read from the wrong place shows up in the vertex colours.
    void UseEntity(int reType) {
        memset(&entity_, 0, sizeof(entity_));
        entity_.e.reType = reType;
        AxisSetIdentity(entity_.e.axis);
        for (int k = 0; k < 4; k++) entity_.e.tintRGBA[k] = (byte)(100 + k);
        backEnd.currentEntity = &entity_;
    }
};

// A triangle soup whose values all follow from the vertex number, so a vertex found in the batch
// tells which one it was. The surface holds raw pointers into the two vectors. It is valid only
// while this object lives and the vectors keep their storage.
struct Soup {
    srf_trisoup_t surface{};
    std::vector<draw_vertex_t> verts;
    std::vector<int> indexes;
    // The index count is rounded down to whole triangles: 1000 vertices give 333 * 3 = 999
    // indexes, and 999 vertices give 999 as well.
    explicit Soup(int numVerts) : verts((size_t)numVerts), indexes((size_t)(numVerts / 3) * 3) {
        surface.surfaceKind = SK_TRISOUP;
        for (int i = 0; i < numVerts; i++) {
            VectorSet(verts[i].xyz, (float)i, 0, 0);
            VectorSet(verts[i].normal, 0, 1, 0);
            verts[i].st[0] = i * 0.5f;
            verts[i].lightmap[1] = i * 0.25f;
            verts[i].color[0] = (byte)i;
        }
        for (size_t i = 0; i < indexes.size(); i++) indexes[i] = (int)i;
        surface.numVerts = numVerts;
        surface.verts = verts.data();
        surface.numIndexes = (int)indexes.size();
        surface.indexes = indexes.data();
        // One light mask for each data block, with different bits, so the test can tell which
        // block backEnd.dataBlockIndex selected.
        surface.dlightBits[0] = 4;
        surface.dlightBits[1] = 8;
    }
};

TEST_F(Surfaces, SoupsFillTheBatchAndOneTooLargeIsAnError) {
    Soup small(6);
    tess.numVertexes = 10;   // what the batch held before
    tess.numIndexes = 12;
    Tess(&small.surface);
    EXPECT_EQ(tess.numVertexes, 16);
    EXPECT_EQ(tess.numIndexes, 18);
    // Indexes are rebased on the 10 vertices already in the batch, so the soup's 0 to 5 become 10
    // to 15. Vertex 13 below is the soup's vertex 3: x 3, s 3 * 0.5 = 1.5, lightmap t 3 * 0.25 =
    // 0.75.
    EXPECT_EQ(tess.indexes[12], 10u);
    EXPECT_EQ(tess.indexes[17], 15u);
    EXPECT_FLOAT_EQ(tess.xyz[13][0], 3);
    EXPECT_FLOAT_EQ(tess.normal[13][1], 1);
    EXPECT_FLOAT_EQ(tess.texCoords[13][0][0], 1.5f);
    EXPECT_FLOAT_EQ(tess.texCoords[13][1][1], 0.75f);
    EXPECT_EQ(tess.vertexColors[13][0], 3);
    EXPECT_EQ(tess.vertexDlightBits[13], 4);
    EXPECT_EQ(tess.dlightBits, 4);
    // Block 1 carries mask 8. The batch gathers the masks of its surfaces, so 4 | 8 gives 12.
    backEnd.dataBlockIndex = 1;
    Tess(&small.surface);
    EXPECT_EQ(tess.dlightBits, 12);

    // 999 vertices fit once the batch has been drawn; 1000 never do
    Soup fits(999), large(1000);
    GLRecorder gl;
    // The batch holds 10 + 6 + 6 = 22 vertices here, and 22 + 999 is over the limit of 1000. The
    // old content is drawn first and the soup starts a new batch.
    Tess(&fits.surface);
    EXPECT_EQ(gl.Count("DrawElements"), 1);   // the earlier surfaces
    EXPECT_EQ(tess.numVertexes, 999);
    EXPECT_EQ(tess.dlightBits, 8);   // the new batch is lit by the soup's lights
    EXPECT_EQ(tess.vertexDlightBits[998], 8);
    // Drawing the batch cannot make room for this one, because the request alone reaches the
    // limit. A count equal to the limit is already refused, as the 1000 > 1000 in the message
    // shows.
    CoreTest_Result r = Catch([&] { Tess(&large.surface); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "RB_CheckOverflow: verts > MAX (1000 > 1000)");
    tess.numIndexes = tess.numVertexes = 0;
    // Called directly with few vertices, so the index limit is the one that is reached.
    CoreTest_Result i = Catch([] { RB_CheckOverflow(10, 6000); });
    EXPECT_STREQ(i.message, "RB_CheckOverflow: indices > MAX (6000 > 6000)");
}

TEST_F(Surfaces, FacesTakeThePlanesNormalAndTheirPackedPoints) {
    // A face is a header followed by its packed points and then its indexes. Here the struct's own
    // points[0] is the first point, more continues that array with two others, and ofsIndices is
    // the distance from the start of the face to the indexes. The order of these members must stay
    // as it is.
    struct {
        srf_face_t face;
        float more[2][8];
        int indexes[6];
    } f = {};
    f.face.surfaceKind = SK_PLANAR;
    VectorSet(f.face.plane.normal, 0, 0, 1);
    f.face.dlightBits[0] = 2;
    f.face.numPoints = 3;
    f.face.numIndices = 3;
    f.face.ofsIndices = (int)offsetof(decltype(f), indexes);
    for (int p = 0; p < 3; p++) {
        // A point is eight floats: position in 0 to 2, texture coordinates in 3 and 4, lightmap
        // coordinates in 5 and 6, and four colour bytes packed into the room of float 7. Point 1
        // holds 10 to 16, which gives z 12, t 14 and lightmap s 15 in the checks below.
        float *pt = p == 0 ? f.face.points[0] : f.more[p - 1];
        for (int k = 0; k < 7; k++) pt[k] = (float)(p * 10 + k);
        const byte colour[4] = {(byte)p, 20, 30, 40};
        memcpy(&pt[7], colour, 4);
    }
    f.indexes[0] = 2, f.indexes[1] = 0, f.indexes[2] = 1;
    // With five vertices in front, the face's indexes 2, 0, 1 must come out as 7, 5, 6. The index
    // count is still 0, so they start at tess.indexes[0].
    tess.numVertexes = 5;
    Tess(&f.face);
    EXPECT_EQ(tess.numVertexes, 8);
    EXPECT_EQ(tess.indexes[0], 7u);
    EXPECT_EQ(tess.indexes[1], 5u);
    EXPECT_FLOAT_EQ(tess.xyz[6][2], 12);
    EXPECT_FLOAT_EQ(tess.texCoords[6][0][1], 14);
    EXPECT_FLOAT_EQ(tess.texCoords[6][1][0], 15);
    // The points carry no normal of their own, so the last vertex must have the plane's.
    EXPECT_FLOAT_EQ(tess.normal[7][2], 1);
    EXPECT_EQ(tess.vertexColors[7][0], 2);
    EXPECT_EQ(tess.vertexColors[7][3], 40);
    EXPECT_EQ(tess.vertexDlightBits[5], 2);
    EXPECT_EQ(tess.dlightBits, 2);
}

TEST_F(Surfaces, ScenePolygonsAreFansAndFewerThanThreeCornersAreRefused) {
    poly_vertex_t verts[5];
    for (int i = 0; i < 5; i++) {
        VectorSet(verts[i].xyz, (float)i, 1, 2);
        verts[i].st[0] = (float)i;
        verts[i].st[1] = -(float)i;
        for (int k = 0; k < 4; k++) verts[i].rgba[k] = (byte)(i * 4 + k);
    }
    scene_poly_t poly = {SK_SCENEPOLY, 1, 0, 5, verts};
    Tess(&poly);
    // Five corners make 5 - 2 = 3 triangles that share corner 0, hence nine indexes.
    EXPECT_EQ(tess.numVertexes, 5);
    ASSERT_EQ(tess.numIndexes, 9);
    const unsigned fan[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    for (int i = 0; i < 9; i++) EXPECT_EQ(tess.indexes[i], fan[i]);
    EXPECT_FLOAT_EQ(tess.texCoords[3][0][1], -3);
    EXPECT_EQ(tess.vertexColors[4][3], 19);
    // Refusing must leave both totals alone. Two corners would add vertices without a triangle,
    // and for 0 and -7 the triangle count of corners - 2 would be negative.
    for (int count : {2, 0, -7}) {
        poly.numVerts = count;
        Tess(&poly);
        EXPECT_EQ(tess.numVertexes, 5) << count;
        EXPECT_EQ(tess.numIndexes, 9) << count;
    }
}

// An MD3 surface image: header, one triangle, texture coordinates and two frames.
struct Md3 {
    std::vector<uint8_t> bytes;
    md3_surface_t *surface() { return (md3_surface_t *)bytes.data(); }
    Md3() {
        const int verts = 3, frames = 2;
        // Offsets from the start of the surface: 12 bytes for the triangle's three indexes, 3 * 8
        // bytes of texture coordinates, then 8 bytes for each vertex of each frame, 48 in all. The
        // image is 84 bytes longer than its header.
        size_t tri = sizeof(md3_surface_t), st = tri + 12, xyz = st + verts * 8, end = xyz + verts * frames * 8;
        // Must come before surface() is used, since the vector has no storage until then.
        bytes.assign(end, 0);
        md3_surface_t *s = surface();
        s->ident = SK_MESH;
        s->numFrames = frames;
        s->numVerts = verts;
        s->numTriangles = 1;
        s->ofsTriangles = (int)tri;
        s->ofsSt = (int)st;
        s->ofsXyzNormals = (int)xyz;
        s->ofsEnd = (int)end;
        int triangle[3] = {0, 2, 1};
        memcpy(&bytes[tri], triangle, 12);
        for (int v = 0; v < verts; v++) {
            float coords[2] = {v * 0.5f, 1 - v * 0.5f};
            memcpy(&bytes[st + v * 8], coords, 8);
            for (int f = 0; f < frames; f++) {
                // Positions are stored in 64ths of a unit. For vertex 1 in frame 1, x is 64 * 2 *
                // 2 = 256 and reads back as 4, while y is -32 and reads back as -0.5.
                md3_xyz_normal_t x;
                x.xyz[0] = (short)(64 * (v + 1) * (f + 1));
                x.xyz[1] = (short)(-32 * v);
                x.xyz[2] = (short)(16 * f);
                // The low byte is the latitude and the high byte the longitude, in 256ths of a
                // turn. Frame 0 has latitude 64, a quarter turn, which decodes to (1, 0, 0). Frame
                // 1 has latitude 0, which decodes to (0, 0, 1). Being perpendicular, they make a
                // wrong blend easy to see.
                x.normal = f == 0 ? (unsigned short)(64 | 0 << 8) : (unsigned short)(0 | 64 << 8);
                memcpy(&bytes[xyz + (f * verts + v) * 8], &x, 8);
            }
        }
    }
};

// Works out the expected normal with plain trigonometry in double precision, so the renderer's
// table lookup is checked against something that does not use the table.
void DecodedNormal(unsigned short n, double *out) {
    double lat = (n & 255) * 2 * M_PI / 256, lng = (n >> 8) * 2 * M_PI / 256;
    out[0] = cos(lng) * sin(lat);
    out[1] = sin(lng) * sin(lat);
    out[2] = cos(lat);
}

TEST_F(Surfaces, MeshesBlendTheirFramesAndDecodeTheirNormals) {
    Md3 md3;
    UseEntity(RT_MODEL);
    struct Row {
        int frame, prevFrame;
        float fraction;
        double backLerp;
    } rows[] = {{1, 1, 0.7f, 0}, {1, 0, 0.25f, 0.25}, {0, 1, 0.5f, 0.5}, {7, -3, 0.5f, 0.5}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.frame << " " << r.prevFrame);
        RB_BeginSurface(tr_defaultShader, 0);
        entity_.e.frame = r.frame;
        entity_.e.prevFrame = r.prevFrame;
        entity_.e.prevFraction = r.fraction;
        Tess(md3.surface());
        ASSERT_EQ(tess.numVertexes, 3);
        ASSERT_EQ(tess.numIndexes, 3);
        EXPECT_EQ(tess.indexes[1], 2u);
        // frames a module names that the surface lacks are its first
        int frame = r.frame < 2 ? r.frame : 0, prev = r.prevFrame >= 0 && r.prevFrame < 2 ? r.prevFrame : 0;
        for (int v = 0; v < 3; v++) {
            double newX = (v + 1) * (frame + 1), oldX = (v + 1) * (prev + 1);
            EXPECT_NEAR(tess.xyz[v][0], newX * (1 - r.backLerp) + oldX * r.backLerp, 1e-5);
            EXPECT_NEAR(tess.xyz[v][1], -0.5 * v, 1e-5);
            double nn[3], no[3], n[3], len = 0;
            DecodedNormal(frame == 0 ? 64 : 64 << 8, nn);
            DecodedNormal(prev == 0 ? 64 : 64 << 8, no);
            // The blend of two unit normals is shorter than one, so the expected value is divided
            // by its length. At one half, (0.5, 0, 0.5) becomes about (0.707, 0, 0.707).
            for (int k = 0; k < 3; k++) {
                n[k] = nn[k] * (1 - r.backLerp) + no[k] * r.backLerp;
                len += n[k] * n[k];
            }
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(tess.normal[v][k], n[k] / sqrt(len), 5e-3) << k;   // the table steps 360/1023 degrees
            EXPECT_FLOAT_EQ(tess.texCoords[v][0][0], v * 0.5f);
        }
    }
}

// A curve grid with one LOD error for all its rows and columns. The vertices follow the header in
// the same block, row after row, and their y and z are the column and row number, so a kept vertex
// names its place. The error pointers lead into this object's vectors, which must outlive the
// surface's use.
struct Grid {
    std::vector<uint8_t> bytes;
    std::vector<float> widthErrors, heightErrors;
    srf_grid_t *grid() { return (srf_grid_t *)bytes.data(); }
    Grid(int width, int height, float error) : widthErrors((size_t)width, error), heightErrors((size_t)height, error) {
        bytes.assign(sizeof(srf_grid_t) + sizeof(draw_vertex_t) * (size_t)(width * height), 0);
        srf_grid_t *g = grid();
        g->surfaceKind = SK_PATCH;
        g->width = width;
        g->height = height;
        g->widthLodError = widthErrors.data();
        g->heightLodError = heightErrors.data();
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++) VectorSet(g->verts[r * width + c].xyz, 100, (float)c, (float)r);
    }
};

TEST_F(Surfaces, GridsKeepTheRowsTheirToleranceAllowsAndFillPassesThatRepeatTheLastRow) {
    Set("r_lodCurveError", "0");
    Grid coarse(65, 65, 1);   // tolerance 0: only the edges stay
    // An error of 1 is over the tolerance, so the inner rows and columns go and the four corners
    // remain. Vertex 1 is the last column of the first row, vertex 2 the first column of the last
    // row.
    Tess(coarse.grid());
    EXPECT_EQ(tess.numVertexes, 4);
    EXPECT_EQ(tess.numIndexes, 6);
    EXPECT_FLOAT_EQ(tess.xyz[1][1], 64);
    EXPECT_FLOAT_EQ(tess.xyz[2][2], 64);
    const unsigned cell[6] = {0, 2, 1, 1, 2, 3};
    for (int i = 0; i < 6; i++) EXPECT_EQ(tess.indexes[i], cell[i]);

    // every row and column of a fine grid, in passes of the batch's room
    RB_BeginSurface(tr_defaultShader, 0);
    Set("r_lodCurveError", "250");
    Grid fine(65, 65, 0);
    GLRecorder gl;
    Tess(fine.grid());
    // Draws the last pass, which is still in the batch and would otherwise be absent from the sum.
    RB_EndSurface();
    int drawn = 0;
    // The recorded line gives the primitive type, 4 for triangles, and then the index count, which
    // is what atoi picks up.
    for (const std::string &line : gl.Starting("DrawElements")) drawn += atoi(line.c_str() + strlen("DrawElements 4 "));
    EXPECT_EQ(drawn, 64 * 64 * 6);
    // The grid has 65 * 65 = 4225 vertices and a batch takes fewer than 1000, so four passes
    // cannot hold it.
    EXPECT_GE(gl.Count("DrawElements"), 5);

    // a tolerance from the distance: errors below it drop their rows
    RB_BeginSurface(tr_defaultShader, 0);
    Grid mixed(5, 3, 0);
    mixed.widthErrors[1] = 1;   // within the tolerance of 250 / 100: kept
    mixed.widthErrors[2] = 3;   // beyond it: dropped
    mixed.heightErrors[1] = 2;
    VectorSet(mixed.grid()->lodOrigin, 100, 0, 0);
    mixed.grid()->lodRadius = 0;
    EXPECT_FLOAT_EQ(RB_GridLodTolerance(mixed.grid()->lodOrigin, 0), 2.5f);
    Tess(mixed.grid());
    // Column errors 0, 1, 3, 0, 0 against 2.5 keep four columns, and row errors 0, 2, 0 keep all
    // three rows.
    EXPECT_EQ(tess.numVertexes, 4 * 3);
    // A negative setting counts as 0 instead of giving a negative tolerance.
    Set("r_lodCurveError", "-1");
    EXPECT_FLOAT_EQ(RB_GridLodTolerance(mixed.grid()->lodOrigin, 0), 0);
}

TEST_F(Surfaces, SpritesFaceTheViewerAndRotate) {
    UseEntity(RT_SPRITE);
    entity_.e.radius = 8;
    VectorSet(entity_.e.origin, 50, 0, 0);
    static surface_kind_t shape = SK_ENTSHAPE;
    Tess(&shape);
    ASSERT_EQ(tess.numVertexes, 4);
    EXPECT_FLOAT_EQ(tess.xyz[0][1], 8);   // origin + left + up
    EXPECT_FLOAT_EQ(tess.xyz[0][2], 8);
    EXPECT_FLOAT_EQ(tess.xyz[1][1], -8);
    EXPECT_EQ(tess.vertexColors[0][2], 102);

    entity_.e.rotation = 90;
    tess.numVertexes = tess.numIndexes = 0;
    Tess(&shape);
    // left = -up x r, up = left x r: the first corner (left + up) is (y 8, z -8)
    EXPECT_NEAR(tess.xyz[0][1], 8, 1e-4);
    EXPECT_NEAR(tess.xyz[0][2], -8, 1e-4);
    EXPECT_NEAR(tess.xyz[1][1], 8, 1e-4);   // origin - left + up
    EXPECT_NEAR(tess.xyz[1][2], 8, 1e-4);
    // In a mirror view the left vector is negated, so the first corner moves from y 8 to y -8.
    backEnd.viewParms.isMirror = 1;
    entity_.e.rotation = 0;
    tess.numVertexes = tess.numIndexes = 0;
    Tess(&shape);
    EXPECT_FLOAT_EQ(tess.xyz[0][1], -8);
}

TEST_F(Surfaces, RailsAndLightningAreStripsAndRingsOfQuads) {
    static surface_kind_t shape = SK_ENTSHAPE;
    UseEntity(RT_RAIL_RINGS);
    VectorSet(entity_.e.prevOrigin, 0, 0, 0);
    VectorSet(entity_.e.origin, 100, 0, 0);
    Set("r_railSegmentLength", "32");
    Tess(&shape);
    // 3 segments, reduced to 2 quads, starting one segment ahead
    ASSERT_EQ(tess.numVertexes, 8);
    EXPECT_EQ(tess.numIndexes, 12);
    EXPECT_NEAR(tess.xyz[0][0], 32, 1e-4);
    EXPECT_NEAR(tess.xyz[4][0], 64, 1e-4);
    EXPECT_EQ(tess.vertexColors[0][0], 100);
    // The ring is opaque whatever the tint says: the entity's own alpha is 103.
    EXPECT_EQ(tess.vertexColors[0][3], 255);
    const unsigned quad[6] = {0, 1, 3, 3, 1, 2};
    for (int i = 0; i < 6; i++) EXPECT_EQ(tess.indexes[i], quad[i]);

    // a segment length of 0 or less cannot divide by zero or run without end
    for (const char *length : {"0", "-5", "0.0001"}) {
        tess.numVertexes = tess.numIndexes = 0;
        Set("r_railSegmentLength", length);
        Tess(&shape);
        EXPECT_EQ(tess.numVertexes % 4, 0) << length;
        EXPECT_GT(tess.numVertexes, 0);
    }
    Set("r_railSegmentLength", "32");

    UseEntity(RT_RAIL_CORE);
    // The rail runs sideways past the viewer at the origin, so it has a width direction on the
    // screen. It is 100 units long, and s grows by 1 for every 256 units.
    VectorSet(entity_.e.prevOrigin, 100, 10, 0);
    VectorSet(entity_.e.origin, 100, -90, 0);
    tess.numVertexes = tess.numIndexes = 0;
    Tess(&shape);
    ASSERT_EQ(tess.numVertexes, 4);
    EXPECT_EQ(tess.vertexColors[0][0], 25);   // a quarter of the tint at the start's upper edge
    EXPECT_EQ(tess.vertexColors[1][0], 100);
    EXPECT_FLOAT_EQ(tess.texCoords[2][0][0], 100.0f / 256);
    EXPECT_EQ(tess.vertexColors[2][3], 255);

    UseEntity(RT_LIGHTNING);
    VectorSet(entity_.e.origin, 100, 10, 0);
    VectorSet(entity_.e.prevOrigin, 100, -90, 0);
    tess.numVertexes = tess.numIndexes = 0;
    Tess(&shape);
    // Four quads of four vertices and six indexes each. Unlike the rail core, the bolt's two ends
    // are given here with origin first.
    EXPECT_EQ(tess.numVertexes, 16);
    EXPECT_EQ(tess.numIndexes, 24);
}

TEST_F(Surfaces, BeamsAxisMarkersListsAndBadSurfacesDrawAtOnce) {
    static surface_kind_t shape = SK_ENTSHAPE;
    GLRecorder gl;
    UseEntity(RT_BEAM);
    VectorSet(entity_.e.prevOrigin, 0, 0, 100);
    Tess(&shape);
    // The beam is drawn directly as a triangle strip (type 5) instead of through the batch. Its 14
    // vertices are seven pairs, which bound six side faces, and the blend of ONE and ONE adds it
    // to the picture.
    EXPECT_EQ(gl.Count("Begin 5"), 1);
    EXPECT_EQ(gl.Count("Vertex3fv"), 14);
    EXPECT_NE(gl.Find("BlendFunc 0x1 0x1"), -1);
    EXPECT_NE(gl.Find("Color3f 1 0 0"), -1);
    gl.Clear();
    VectorClear(entity_.e.prevOrigin);   // no length: nothing
    Tess(&shape);
    EXPECT_EQ(gl.Count("Begin"), 0);

    // Neither kind has a shape of its own on this path, so both get the axis marker: lines (type
    // 1) of width 3 drawn at once, with the width set back to 1 and the batch left empty.
    for (int kind : {RT_MODEL, RT_PORTALSURFACE}) {
        gl.Clear();
        UseEntity(kind);
        Tess(&shape);
        EXPECT_EQ(gl.Starting("LineWidth"), (std::vector<std::string>{"LineWidth 3", "LineWidth 1"}));
        EXPECT_EQ(gl.Count("Begin 1"), 1);
        EXPECT_NE(gl.Find("Vertex3f 0 0 16"), -1);
        EXPECT_EQ(tess.numVertexes, 0);
    }
    gl.Clear();
    srf_display_list_t list = {SK_GLLIST, 42};
    Tess(&list);
    // The whole call record is compared, so a display list must cause no other GL call.
    EXPECT_EQ(gl.calls, std::vector<std::string>{"CallList 42"});
    surface_kind_t bad = SK_INVALID, empty = SK_EMPTY, flare = SK_FLAREPOINT;
    // An invalid kind prints a message and goes on without raising an error. The empty and flare
    // kinds add nothing to the batch.
    Tess(&bad);
    EXPECT_EQ(PrintLevel("Bad surface tesselated.\n"), PRINT_ALL);
    Tess(&empty);
    Tess(&flare);
    EXPECT_EQ(tess.numVertexes, 0);
}

}   // namespace
