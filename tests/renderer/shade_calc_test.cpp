// The per-vertex calculations over a batch filled by hand, each checked against its own
// formula written out here: waves and their rounded table places, the seeded noise, the
// deforms, the colour and alpha generators, fog fading, the coordinate generators and
// every texture-coordinate modifier.
#include "shading_harness.h"

#include <math.h>
#include <string.h>

namespace {

// The function tables from their definitions, in double precision.
double RefTable(int func, int i) {
    // The sine is spread over 1023 steps and the sawtooths over 1024, so the sine is back at 0 at
    // place 1023 and its peak lies just before place 256. A function without a table gives 0.
    switch (func) {
    case WF_SIN: return sin(2 * M_PI * i / 1023.0);
    case WF_SQUARE: return i < 512 ? 1 : -1;
    // Four straight pieces: up to 1 at place 256, down through 0 at 512 to -1 at 768, then up
    // towards 0. Place 307 gives 1 - 51/256, about 0.80.
    case WF_TRIANGLE:
        if (i < 256) return i / 256.0;
        if (i < 512) return 1 - (i - 256) / 256.0;
        if (i < 768) return -(i - 512) / 256.0;
        return -(1 - (i - 768) / 256.0);
    case WF_SAWTOOTH: return i / 1024.0;
    case WF_INVERSE_SAWTOOTH: return 1 - i / 1024.0;
    }
    return 0;
}

// The place of a value of table steps: rounded half to even, or cut toward zero.
int RefRounded(double steps) { return (int)((long long)nearbyint(steps) & 1023); }
// Truncation and rounding differ between places: 1.5 steps is place 1 here and 2 when rounded. The
// mask wraps negative steps too, so -1 becomes 1023, and the 64-bit step count leaves room for
// very long times.
int RefTruncated(double steps) { return (int)((long long)trunc(steps) & 1023); }

// The noise from its definition: the generator seeded with 1001, then interpolation.
struct RefNoise {
    double table[256];
    int perm[256];
    // The two tables are filled in turn from one stream of numbers, a value and then a permutation
    // entry. Filling them in separate loops would change nearly the whole noise.
    RefNoise() {
        uint32_t state = 1001;
        auto next = [&] {
            state = state * 214013u + 2531011u;
            // Bits 16 to 30 of the state make a number from 0 to 32767. The first state is
            // 216758024, which gives 3307 and so a first table value of about -0.798.
            return (int)((state >> 16) & 0x7FFF);
        };
        for (int i = 0; i < 256; i++) {
            table[i] = next() / 32767.0 * 2 - 1;
            perm[i] = (int)(next() / 32767.0 * 255) & 255;
        }
    }
    // The four coordinates are hashed from the inside out, t first and x last, and the final
    // permutation entry picks the value. The masks bring negative and large coordinates into the
    // 256 entries.
    double At(int x, int y, int z, int t) const {
        return table[perm[(x + perm[(y + perm[(z + perm[t & 255]) & 255]) & 255]) & 255]];
    }
    double Sample(double x, double y, double z, double t) const {
        // Floor keeps the fractions between 0 and 1 for negative input as well: -3.3 lies in cell
        // -4 with fraction 0.7, where a cast would give -3 and a negative weight.
        int ix = (int)floor(x), iy = (int)floor(y), iz = (int)floor(z), it = (int)floor(t);
        double fx = x - ix, fy = y - iy, fz = z - iz, ft = t - it;
        auto wrap = [](int v) { return v & 255; };
        double slice[2];
        for (int s = 0; s < 2; s++) {
            double sum = 0;
            for (int c = 0; c < 8; c++) {
                // The bits of c choose the corner: bit 0 is x, bit 1 is y and bit 2 is z, so c = 5
                // is the upper x, lower y, upper z corner.
                int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
                // The eight weights add up to 1, so the result stays within the range of the
                // table. At a whole-numbered point one corner has the full weight and the result
                // is that corner's value.
                double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
                sum += w * At(wrap(ix + dx), wrap(iy + dy), wrap(iz + dz), wrap(it + s));
            }
            slice[s] = sum;
        }
        // Each slice is the cube at one whole time, and the fraction of t blends the two.
        return slice[0] * (1 - ft) + slice[1] * ft;
    }
};

// The calculations work on globals (tess, backEnd, tr_images), so a test fills the batch with
// Vertex or Quad, describes the work in shader_, stage_ or entity_, calls one RB_ function and
// reads the result back from tess.
class ShadeCalc : public ShadingTest {
protected:
    void SetUp() override {
        ShadingTest::SetUp();
        // The renderer has to be started first: the clearing below then replaces whatever start-up
        // left in the globals.
        StartFake();
        memset(&shader_, 0, sizeof(shader_));
        // The error and warning texts checked in the tests carry this name.
        K_strncpyz(shader_.name, "test/calc", sizeof(shader_.name));
        // The distance at which the portal alpha reaches 255.
        shader_.portalRange = 256;
        memset(&stage_, 0, sizeof(stage_));
        tess.shader = &shader_;
        tess.shaderTime = 0;
        tess.numVertexes = tess.numIndexes = 0;
        tess.fogNum = 0;
        memset(&entity_, 0, sizeof(entity_));
        AxisSetIdentity(entity_.e.axis);
        // The world is the default entity. Tests that need a tint, a light or an origin of their
        // own switch to entity_.
        backEnd.currentEntity = &frontEnd.worldEntity;
        memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
        memset(&backEnd.orientation, 0, sizeof(backEnd.orientation));
        AxisSetIdentity(backEnd.viewParms.orientation.axis);
        AxisSetIdentity(backEnd.orientation.axis);
        // Steps of 5 walk the diagonal of the 4x4 matrix: elements 0, 5, 10 and 15.
        for (int i = 0; i < 16; i += 5) backEnd.orientation.modelMatrix[i] = 1;
        memset(&backEnd.refdef, 0, sizeof(backEnd.refdef));
    }
    // The values are made to tell sources apart: the second coordinate pair is scaled by 0.5 and
    // 0.25, and the colour bytes differ by vertex and channel, 40 to 43 for vertex 0 and 80 to 83
    // for vertex 1.
    void Vertex(float x, float y, float z, float s = 0, float t = 0) {
        int n = tess.numVertexes++;
        VectorSet(tess.xyz[n], x, y, z);
        VectorSet(tess.normal[n], 0, 0, 1);
        tess.texCoords[n][0][0] = s;
        tess.texCoords[n][0][1] = t;
        tess.texCoords[n][1][0] = s * 0.5f;
        tess.texCoords[n][1][1] = t * 0.25f;
        for (int k = 0; k < 4; k++) tess.vertexColors[n][k] = (byte)(40 * (n + 1) + k);
    }
    // The square lies in the y-z plane, and size is half its side. The two triangles share the
    // diagonal from corner 1 to corner 3, the index pattern the rebuilt sprites are compared with
    // as well.
    void Quad(float x, float y, float z, float size) {
        int n = tess.numVertexes;
        Vertex(x, y - size, z + size, 0, 0);
        Vertex(x, y + size, z + size, 1, 0);
        Vertex(x, y + size, z - size, 1, 1);
        Vertex(x, y - size, z - size, 0, 1);
        const int quad[6] = {0, 1, 3, 3, 1, 2};
        for (int i = 0; i < 6; i++) tess.indexes[tess.numIndexes++] = (unsigned)(n + quad[i]);
    }
    // Adds to the list and sets just the type. The other fields stay zero from SetUp, and a test
    // that loops must reset numDeforms first.
    void Deform(int type) { shader_.deforms[shader_.numDeforms++].deformation = type; }
    render_shader_t shader_;
    render_stage_t stage_;
    render_entity_t entity_;
    RefNoise noise_;
};

TEST_F(ShadeCalc, RoundingTakesTheNearestWholeNumberAndTiesToEven) {
    struct Row {
        float in;
        int out;
    } rows[] = {{0.5f, 0},  {1.5f, 2}, {2.5f, 2},   {-0.5f, 0},          {-1.5f, -2},
                {0.49f, 0}, {3.7f, 4}, {-3.7f, -4}, {1e10f, 0x7FFFFFFF}, {-1e10f, (int)0x80000000},
                {NAN, 0}};
    // The last three rows fix results that a plain C++ cast leaves undefined: values too large for
    // an int stop at its limits, and NaN gives 0.
    for (const Row &r : rows) EXPECT_EQ(RB_RoundFloat(r.in), r.out) << r.in;
}

TEST_F(ShadeCalc, WavesReadTheirTableAtTheRoundedPlace) {
    struct Row {
        int func;
        float base, amplitude, phase, frequency, time;
    } rows[] = {
        {WF_SIN, 0, 1, 0.25f, 0, 0},   // place 256
        {WF_SIN, 1, 2, 0.1f, 0.5f, 3.3f},
        {WF_SIN, 0, 1, 0.5f / 1024, 0, 0},   // half a step: rounds to 0
        {WF_SIN, 0, 1, 1.5f / 1024, 0, 0},   // one and a half: rounds to 2
        {WF_SQUARE, 0.5f, 0.25f, 0, 1, 0.75f},
        {WF_TRIANGLE, 0, 1, 0.3f, 2, 0.01f},
        {WF_SAWTOOTH, 0, 1, 0, 1, 0.5f},
        {WF_INVERSE_SAWTOOTH, 0, 1, 0, 3, 0.2f},
        {WF_SIN, 0, 1, 0, -1, 0.3f},   // backwards in time
        {WF_SIN, 0, 1, 0, 1, 1e9f},    // after a very long time: still a place of the table
        {WF_SAWTOOTH, 0, 1, 0, 1e6f, 1e6f},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.func << " " << r.phase << " " << r.frequency << " " << r.time);
        wave_spec_t w = {r.func, r.base, r.amplitude, r.phase, r.frequency};
        tess.shaderTime = r.time;
        // Phase plus time times frequency is a number of cycles, and one cycle is 1024 places. In
        // the second row 0.1 + 3.3 * 0.5 = 1.75 cycles is 1792 steps, which wraps to place 768.
        // The sine there is about -1, so the wave is 1 - 2 = -1 and the clamped one 0.
        double steps = ((double)r.phase + (double)r.time * r.frequency) * 1024;
        double expected = RefTable(r.func, RefRounded(steps)) * r.amplitude + r.base;
        EXPECT_NEAR(RB_WaveValue(&w), expected, 1e-5);
        double clamped = expected < 0 ? 0 : expected > 1 ? 1 : expected;
        EXPECT_NEAR(RB_WaveValueClamped(&w), clamped, 1e-5);
    }
    wave_spec_t w = {WF_SIN, 0, 1, 0.25f, 0};
    // A quarter cycle is exactly place 256, so the table entry must come back unchanged, without a
    // tolerance.
    EXPECT_EQ(RB_WaveValue(&w), r_sinTable[256]);

    // Noise is refused along with the unknown numbers because it has no table.
    for (int func : {0, (int)WF_NOISE, 7}) {
        wave_spec_t bad = {func, 0, 1, 0, 1};
        CoreTest_Result r = Catch([&] { RB_WaveValue(&bad); });
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_EQ(std::string(r.message),
                  "TableForFunc called with invalid function '" + std::to_string(func) + "' in shader 'test/calc'\n");
    }
}

TEST_F(ShadeCalc, NoiseIsTheSeededValueNoiseInterpolatedInFourDimensions) {
    // The points cover whole numbers, where no blending takes place, as well as fractions,
    // negative coordinates and coordinates beyond the 256 entries.
    const float points[][4] = {{0, 0, 0, 0},        {1, 2, 3, 4},          {0.5f, 0.25f, 0.75f, 0.5f},
                               {-3.3f, 7.1f, 0, 2}, {300.5f, -1, 5, 0.9f}, {12.25f, 3.5f, -8.75f, 100.125f}};
    for (const auto &p : points) {
        SCOPED_TRACE(testing::Message() << p[0] << " " << p[1] << " " << p[2] << " " << p[3]);
        EXPECT_NEAR(R_NoiseSample4(p[0], p[1], p[2], p[3]), noise_.Sample(p[0], p[1], p[2], p[3]), 1e-5);
    }
    EXPECT_FLOAT_EQ(R_NoiseSample4(0, 0, 0, 0), (float)noise_.At(0, 0, 0, 0));
    // out of any int's range: a value, never undefined
    float far = R_NoiseSample4(3e9f, -1e20f, INFINITY, NAN);
    // A NaN fails both comparisons, so this also demands a real number.
    EXPECT_TRUE(far >= -1 && far <= 1);
}

TEST_F(ShadeCalc, WaveNormalBulgeAndMoveDeformsMoveTheVertices) {
    tess.shaderTime = 1.25f;
    // Bulge takes its time from here, in milliseconds, and the other deforms from shaderTime. The
    // two times differ, so a mix-up shows.
    backEnd.refdef.time = 2500;
    struct Case {
        vertex_deform_t deform;
        // The reference gets the state from before the deform and writes the expected position.
        // The expected normal is filled in beforehand with the old one, so a reference that leaves
        // it alone demands an unchanged normal.
        std::function<void(const float *before, const float *normal, float s, float *expect, float *expectNormal)> ref;
    };
    vertex_deform_t wave0{}, wave{}, normal{}, bulge{}, move{};
    wave0.deformation = 1;
    // Without spread or frequency the scale is the same for the whole batch: place 128 of the sine
    // gives about 0.708 * 2 + 1 = 2.42.
    wave0.deformationWave = {WF_SIN, 1, 2, 0.125f, 0};
    wave.deformation = 1;
    wave.deformationWave = {WF_TRIANGLE, 0.5f, 3, 0.25f, 0.5f};
    wave.deformationSpread = 0.01f;
    normal.deformation = 2;
    normal.deformationWave.amplitude = 0.5f;
    normal.deformationWave.frequency = 2;
    bulge.deformation = 3;
    bulge.bulgeWidth = 2;
    bulge.bulgeHeight = 4;
    bulge.bulgeSpeed = 3;
    move.deformation = 4;
    VectorSet(move.moveVector, 1, -2, 3);
    move.deformationWave = {WF_SAWTOOTH, 0, 2, 0, 1};
    float t = tess.shaderTime;
    Case cases[] = {
        {wave0,
         [&](const float *v, const float *n, float, float *e, float *) {
             double scale = RefTable(WF_SIN, RefRounded(0.125 * 1024)) * 2 + 1;
             for (int k = 0; k < 3; k++) e[k] = (float)(v[k] + n[k] * scale);
         }},
        {wave,
         [&](const float *v, const float *n, float, float *e, float *) {
             // The spread shifts the wave by position. For the first vertex 60 * 0.01 = 0.6, and
             // 0.6 + 0.25 + 1.25 * 0.5 = 1.475 cycles is place 486. The triangle there is about
             // 0.10, so the vertex moves 0.80 along its normal.
             double off = (v[0] + v[1] + v[2]) * 0.01;
             double scale = RefTable(WF_TRIANGLE, RefRounded((off + 0.25 + t * 0.5) * 1024)) * 3 + 0.5;
             for (int k = 0; k < 3; k++) e[k] = (float)(v[k] + n[k] * scale);
         }},
        {normal,
         [&](const float *v, const float *n, float, float *e, float *en) {
             // The noise is read at the position times 0.98. Offsets of 100 and 200 in x give the
             // y and z parts of the normal samples of their own.
             double p[3] = {v[0] * 0.98, v[1] * 0.98, v[2] * 0.98}, time = t * 2.0;
             double m[3] = {n[0] + 0.5 * noise_.Sample(p[0], p[1], p[2], time),
                            n[1] + 0.5 * noise_.Sample(p[0] + 100, p[1], p[2], time),
                            n[2] + 0.5 * noise_.Sample(p[0] + 200, p[1], p[2], time)};
             // The bent normal is brought back to length 1, while the position stays as it was.
             double len = sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
             for (int k = 0; k < 3; k++) {
                 e[k] = v[k];
                 en[k] = (float)(m[k] / len);
             }
         }},
        {bulge,
         [&](const float *v, const float *n, float s, float *e, float *) {
             // This is an angle in radians, and 162.97466 is 1024 / (2 * pi), which turns it into
             // table places. For the first vertex 0.3 * 2 + 7.5 = 8.1 gives 1320 steps, place 296,
             // and a move of about 0.97 * 4 = 3.88.
             double now = 3 * 2500 * 0.001;
             double scale = RefTable(WF_SIN, RefTruncated((s * 2 + now) * 162.97466)) * 4;
             for (int k = 0; k < 3; k++) e[k] = (float)(v[k] + n[k] * scale);
         }},
        {move,
         [&](const float *v, const float *, float, float *e, float *) {
             // 1.25 cycles is place 256, where the sawtooth is 0.25. The scale is then 0.5, and
             // each vertex moves by (0.5, -1, 1.5) whatever its normal.
             double scale = RefTable(WF_SAWTOOTH, RefRounded(t * 1024.0)) * 2;
             const double mv[3] = {1, -2, 3};
             for (int k = 0; k < 3; k++) e[k] = (float)(v[k] + mv[k] * scale);
         }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.deform.deformation);
        shader_.numDeforms = 1;
        shader_.deforms[0] = c.deform;
        // Each deform works in place, so the batch is built anew for each case.
        tess.numVertexes = tess.numIndexes = 0;
        Vertex(10, 20, 30, 0.3f, 0.1f);
        Vertex(-5, 7.5f, 100, 0.9f, 0.5f);
        Vertex(123.25f, -64, 8, 0.05f, 1);
        VectorSet(tess.normal[1], 0.6f, 0, 0.8f);
        float before[3][3], normals[3][3], s[3];
        for (int i = 0; i < 3; i++) {
            // Copied before the call, because the reference needs the undeformed values.
            VectorCopy(tess.xyz[i], before[i]);
            VectorCopy(tess.normal[i], normals[i]);
            s[i] = tess.texCoords[i][0][0];
        }
        RB_ApplyDeforms();
        for (int i = 0; i < 3; i++) {
            float e[3], en[3];
            VectorCopy(normals[i], en);
            c.ref(before[i], normals[i], s[i], e, en);
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(tess.xyz[i][k], e[k], 1e-3) << i << " " << k;
                EXPECT_NEAR(tess.normal[i][k], en[k], 2e-3) << i << " " << k;
            }
        }
    }
    // a noise wave anywhere but a colour is refused
    shader_.deforms[0] = move;
    // The move deform reads its wave through the same tables as the others, so noise raises the
    // error here although the noise colour wave further down is valid.
    shader_.deforms[0].deformationWave.func = WF_NOISE;
    CoreTest_Result r = Catch([] { RB_ApplyDeforms(); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "TableForFunc called with invalid function '6' in shader 'test/calc'\n");
}

TEST_F(ShadeCalc, AutospriteRebuildsQuadsFacingTheViewer) {
    // the view looks along +x: left is +y, up is +z
    Deform(6);
    Quad(0, 0, 0, 4);   // a quad facing the viewer already
    // Overwriting the square shows that the sprite depends just on the centre and on the distance
    // to the first vertex, not on the shape.
    for (int i = 0; i < 4; i++) VectorSet(tess.xyz[i], (float)i, (float)(i * 2), 1);   // any four points
    Vertex(50, 0, 0);
    Vertex(51, 0, 0);   // six vertices: one quad from the first four
    // With three more indexes there are 9, no multiple of 6, so the index warning is due as well
    // as the vertex one.
    for (unsigned i : {4u, 5u, 0u}) tess.indexes[tess.numIndexes++] = i;
    float mid[3] = {1.5f, 3, 1};
    // The first vertex (0, 0, 1) lies 3.354 from the centre (1.5, 3, 1). Times 0.707 this is
    // 2.371, half the side of the new square.
    float radius = sqrtf(1.5f * 1.5f + 3 * 3) * 0.707f;
    byte first[4];
    memcpy(first, tess.vertexColors[0], 4);
    RB_ApplyDeforms();
    EXPECT_EQ(PrintLevel("Autosprite shader test/calc had odd vertex count"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("Autosprite shader test/calc had odd index count"), PRINT_WARNING);
    // Both warnings let the work go on: the four vertices that make a whole quad are rebuilt and
    // the other two dropped.
    ASSERT_EQ(tess.numVertexes, 4);
    ASSERT_EQ(tess.numIndexes, 6);
    // Signs along y and z: with left as +y and up as +z, the corners start at the upper left and
    // go round by the upper right.
    const float corner[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int v = 0; v < 4; v++) {
        EXPECT_NEAR(tess.xyz[v][0], mid[0], 1e-4);
        EXPECT_NEAR(tess.xyz[v][1], mid[1] + corner[v][0] * radius, 1e-4);
        EXPECT_NEAR(tess.xyz[v][2], mid[2] + corner[v][1] * radius, 1e-4);
        // The whole quad takes the colour of its first vertex, although the four had different
        // ones.
        EXPECT_EQ(memcmp(tess.vertexColors[v], first, 4), 0);
        EXPECT_FLOAT_EQ(tess.normal[v][0], -1);   // minus the view's forward axis
    }
    const unsigned quad[6] = {0, 1, 3, 3, 1, 2};
    for (int i = 0; i < 6; i++) EXPECT_EQ(tess.indexes[i], quad[i]);

    // an entity's scaled axes shrink the quad back to the radius
    backEnd.currentEntity = &entity_;
    entity_.e.axisScaled = 1;
    // An axis of length 2 doubles what is drawn later, so the radius must be halved here to come
    // out right on the screen.
    VectorSet(entity_.e.axis[0], 2, 0, 0);
    backEnd.viewParms.isMirror = 1;
    tess.numVertexes = tess.numIndexes = 0;
    Quad(0, 0, 0, 4);
    RB_ApplyDeforms();
    // The first corner is 4 * sqrt(2) from the centre. Times 0.707 this is about 4, and divided by
    // the axis length about 2.
    float r = 4 * sqrtf(2) * 0.707f / 2;
    EXPECT_NEAR(tess.xyz[0][1], -r, 1e-4);   // the mirror turns left round
    EXPECT_NEAR(tess.xyz[0][2], r, 1e-4);
}

TEST_F(ShadeCalc, Autosprite2TurnsAQuadAboutItsLongAxis) {
    Deform(7);
    // a long quad along z, lying in the x-z plane (edge-on to a viewer looking along +x)
    Vertex(-1, 0, 10);
    Vertex(1, 0, 10);
    Vertex(1, 0, -10);
    Vertex(-1, 0, -10);
    const int quad[6] = {0, 1, 3, 3, 1, 2};
    for (int i = 0; i < 6; i++) tess.indexes[tess.numIndexes++] = (unsigned)quad[i];
    RB_ApplyDeforms();
    // now it spans y: the short edges (0,1) and (2,3) lie along minor = major x forward
    // with major = (0, 0, -20): minor = (0, -1, 0) (normalised)
    struct Row {
        int v;
        float y;
    } rows[] = {{0, 1}, {1, -1}, {2, -1}, {3, 1}};   // (2, 3) is not an edge in the index order
    // The middle of each short edge stays at (0, 0, 10) or (0, 0, -10). Its ends move out from
    // there by half the edge's length, 1, so x becomes 0 and y becomes 1 or -1.
    for (const Row &r : rows) {
        EXPECT_NEAR(tess.xyz[r.v][0], 0, 1e-5) << r.v;
        EXPECT_NEAR(tess.xyz[r.v][1], r.y, 1e-5) << r.v;
    }
    EXPECT_NEAR(tess.xyz[0][2], 10, 1e-5);
    EXPECT_EQ(tess.numVertexes, 4);
}

TEST_F(ShadeCalc, TextDeformWritesOneQuadPerCharacterFromTheViewsString) {
    Deform(8 + 2);
    // a surface 8 high, facing -x
    Quad(0, 0, 0, 4);
    for (int i = 0; i < 4; i++) VectorSet(tess.normal[i], -1, 0, 0);
    char text[SCENE_TEXT_CHARS];
    memset(text, 'Q', sizeof(text));   // no terminator: 32 characters at most are read
    text[1] = ' ';
    text[2] = (char)0xC1;   // a code above 127 is a place in the font's lower half
    // This string is number 2, the part of the deform type above 8.
    memcpy(backEnd.refdef.text[2], text, sizeof(text));
    // The next string holds visible characters, so reading on past the end of string 2 would add
    // quads and break the counts below.
    memset(backEnd.refdef.text[3], 'Z', sizeof(text));
    RB_ApplyDeforms();
    // 32 characters less the one blank.
    EXPECT_EQ(tess.numVertexes, 31 * 4);
    EXPECT_EQ(tess.numIndexes, 31 * 6);
    // width = normal x (0, 0, -1) = (0, -1, 0) scaled by 4 x -0.75: (0, 3, 0)
    float width = 3;
    // The text is centred, so it starts 31 half-widths to the side: 3 * 31 = 93. The first corner
    // is then at 96.
    float originY = 0 + width * (SCENE_TEXT_CHARS - 1);
    // the first quad: 'Q' (81) at row 5, column 1
    EXPECT_NEAR(tess.xyz[0][1], originY + width, 1e-4);
    EXPECT_NEAR(tess.xyz[0][2], 4, 1e-4);
    // The font is a grid of 16 by 16 cells, each 0.0625 wide. 81 is 5 * 16 + 1.
    EXPECT_FLOAT_EQ(tess.texCoords[0][0][0], 1 * 0.0625f);
    EXPECT_FLOAT_EQ(tess.texCoords[0][0][1], 5 * 0.0625f);
    // the blank made no quad but moved the origin on: the second quad is the third character
    EXPECT_NEAR(tess.xyz[4][1], originY - 2 * 2 * width + width, 1e-4);
    EXPECT_FLOAT_EQ(tess.texCoords[4][0][0], (0xC1 & 15) * 0.0625f);
    // 0xC1 is row 12, column 1. The code has to be taken as unsigned, since a negative char would
    // give no valid row.
    EXPECT_FLOAT_EQ(tess.texCoords[4][0][1], (0xC1 >> 4) * 0.0625f);
    for (int i = 0; i < 4; i++) EXPECT_EQ(tess.vertexColors[i][0], 255);
}

TEST_F(ShadeCalc, ColourGeneratorsFillTheStageColours) {
    for (int v = 0; v < 3; v++) Vertex((float)v, 0, 0);
    backEnd.currentEntity = &entity_;
    const byte tint[4] = {10, 20, 30, 40};
    memcpy(entity_.e.tintRGBA, tint, 4);
    stage_.constantColor[0] = 1;
    stage_.constantColor[1] = 2;
    stage_.constantColor[2] = 3;
    stage_.constantColor[3] = 4;
    // The batch picks its fog by index with fogNum = 1, so entry 0 stays empty and would show if
    // it were used by mistake.
    render_fog_t fogs[2] = {};
    fogs[1].colorRGBA[0] = 9;
    fogs[1].colorRGBA[3] = 99;
    tr_worldFogs = fogs;
    tr_numWorldFogs = 2;

    // At 1.0 the scaled and unscaled generators would give the same bytes; 0.5 separates them.
    for (float identityLight : {1.0f, 0.5f}) {
        tr_images.identityLight = identityLight;
        tr_images.identityLightByte = (int)(255 * identityLight);
        struct Row {
            int rgbGen;
            std::function<void(int v, byte *expect)> ref;
        } rows[] = {
            {CGEN_IDENTITY, [](int, byte *e) { memset(e, 255, 4); }},
            {CGEN_IDENTITY_LIGHTING, [&](int, byte *e) { memset(e, (int)(255 * identityLight), 4); }},
            {CGEN_BAD, [&](int, byte *e) { memset(e, (int)(255 * identityLight), 4); }},
            {CGEN_ENTITY, [&](int, byte *e) { memcpy(e, tint, 4); }},
            {CGEN_ONE_MINUS_ENTITY,
             [&](int, byte *e) {
                 for (int k = 0; k < 4; k++) e[k] = (byte)(255 - tint[k]);
             }},
            {CGEN_EXACT_VERTEX, [](int v, byte *e) { memcpy(e, tess.vertexColors[v], 4); }},
            {CGEN_VERTEX,
             [&](int v, byte *e) {
                 // The light scales the colours but not the alpha: at 0.5 vertex 0 goes from red
                 // 40 to 20 and keeps alpha 43.
                 for (int k = 0; k < 3; k++) e[k] = (byte)(int)(tess.vertexColors[v][k] * identityLight);
                 e[3] = tess.vertexColors[v][3];
             }},
            {CGEN_ONE_MINUS_VERTEX,
             [&](int v, byte *e) {
                 // The inversion comes before the scaling and the result is cut, not rounded: (255
                 // - 40) * 0.5 = 107.5 gives 107.
                 for (int k = 0; k < 3; k++) e[k] = (byte)(int)((255 - tess.vertexColors[v][k]) * identityLight);
                 e[3] = 0x77;   // not written
             }},
            {CGEN_FOG, [&](int, byte *e) { memcpy(e, fogs[1].colorRGBA, 4); }},
            {CGEN_CONST, [&](int, byte *e) { memcpy(e, stage_.constantColor, 4); }},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << r.rgbGen << " at " << identityLight);
            stage_.rgbGen = r.rgbGen;
            // Leaves the alpha as the colour generator wrote it, so all four bytes can be checked
            // against that generator.
            stage_.alphaGen = AGEN_SKIP;
            tess.fogNum = 1;
            // A known fill makes a byte that was not written visible.
            memset(tess.svarsColors, 0x77, sizeof(tess.svarsColors));
            RB_StageColors(&stage_);
            for (int v = 0; v < 3; v++) {
                byte e[4];
                r.ref(v, e);
                for (int k = 0; k < 4; k++) EXPECT_EQ(tess.svarsColors[v][k], e[k]) << v << " " << k;
            }
        }
    }
    // without an entity the entity's colours write nothing
    backEnd.currentEntity = nullptr;
    stage_.rgbGen = CGEN_ENTITY;
    memset(tess.svarsColors, 0x77, sizeof(tess.svarsColors));
    RB_StageColors(&stage_);
    EXPECT_EQ(tess.svarsColors[0][0], 0x77);
}

TEST_F(ShadeCalc, WaveColoursAreGreyLevelsAndNoiseColoursUseTheNoise) {
    Vertex(0, 0, 0);
    tr_images.identityLight = 0.5f;
    tess.shaderTime = 0.4f;
    struct Row {
        wave_spec_t wave;
    } rows[] = {{{WF_SIN, 0.5f, 1, 0.1f, 1}},
                {{WF_SQUARE, 0, 4, 0, 1}},
                {{WF_NOISE, 0.5f, 0.5f, 0.25f, 3}},
                {{WF_SAWTOOTH, -1, 1, 0, 1}}};
    // The rows reach both ends of the range: the square wave gives 4 * 0.5 = 2, clamped to 255,
    // and the sawtooth -1 + 0.4, clamped to 0.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.wave.func);
        stage_.rgbGen = CGEN_WAVEFORM;
        stage_.rgbWave = r.wave;
        stage_.alphaGen = AGEN_SKIP;
        RB_StageColors(&stage_);
        double v;
        // Noise differs from the table waves in two ways: the phase is added to the time before
        // the frequency multiplies both, here (0.4 + 0.25) * 3 = 1.95, and the result is not
        // scaled by identityLight.
        if (r.wave.func == WF_NOISE)
            v = r.wave.base + noise_.Sample(0, 0, 0, (0.4 + r.wave.phase) * r.wave.frequency) * r.wave.amplitude;
        else
            v = (RefTable(r.wave.func, RefRounded((r.wave.phase + 0.4 * r.wave.frequency) * 1024)) * r.wave.amplitude +
                 r.wave.base) *
                0.5;
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        int g = (int)nearbyint(v * 255);
        EXPECT_NEAR(tess.svarsColors[0][0], g, 1);
        EXPECT_EQ(tess.svarsColors[0][1], tess.svarsColors[0][0]);
        EXPECT_EQ(tess.svarsColors[0][3], 255);
    }
}

TEST_F(ShadeCalc, DiffuseLightingFollowsTheEntitysLight) {
    backEnd.currentEntity = &entity_;
    VectorSet(entity_.lightDir, 0, 0, 1);
    VectorSet(entity_.ambientLight, 20, 40, 60);
    const byte ambient[4] = {20, 40, 60, 255};
    // The same ambient light is held as floats and as packed bytes. The packed form is the
    // expected result for a normal turned away from the light.
    memcpy(entity_.ambientLightRGBA, ambient, 4);
    VectorSet(entity_.directedLight, 100, 200, 300);
    const float normals[][3] = {{0, 0, 1}, {0, 0.6f, 0.8f}, {0, 0, -1}, {1, 0, 0}, {0, 0.8f, 0.6f}};
    for (const auto &n : normals) {
        tess.numVertexes = 0;
        Vertex(0, 0, 0);
        VectorCopy(n, tess.normal[0]);
        stage_.rgbGen = CGEN_LIGHTING_DIFFUSE;
        stage_.alphaGen = AGEN_SKIP;
        RB_StageColors(&stage_);
        // The light comes along +z, so the dot product is just the normal's z.
        double d = n[2];
        for (int k = 0; k < 3; k++) {
            // With the normal (0, 0.6, 0.8) red is 20 + 80 = 100, green 40 + 160 = 200, and blue
            // 60 + 240 = 300, which is held at 255. At d = 0 the ambient colour is already used
            // alone.
            int expect = d <= 0
                             ? ambient[k]
                             : (int)std::min(255.0, nearbyint(entity_.ambientLight[k] + d * entity_.directedLight[k]));
            EXPECT_EQ(tess.svarsColors[0][k], expect) << d << " " << k;
        }
        EXPECT_EQ(tess.svarsColors[0][3], 255);
    }
}

TEST_F(ShadeCalc, AlphaGeneratorsFillTheStageAlphas) {
    for (int v = 0; v < 3; v++) Vertex(100.0f * v, 50, 10);
    VectorSet(tess.normal[1], 0.6f, 0, 0.8f);
    backEnd.currentEntity = &entity_;
    entity_.e.tintRGBA[3] = 77;
    VectorSet(entity_.e.origin, 10, 0, 0);
    VectorSet(backEnd.orientation.viewOrigin, 500, -300, 200);
    VectorSet(backEnd.viewParms.orientation.origin, 40, 30, 0);
    stage_.constantColor[3] = 33;
    tr_images.identityLight = 1;
    tess.shaderTime = 0.3f;
    stage_.alphaWave = {WF_TRIANGLE, 0.2f, 1, 0, 1};

    // Mirrors the direction to a fixed light point about the normal and compares it with the
    // direction to the viewer. The fourth power narrows the highlight.
    auto specular = [&](int v) {
        const double light[3] = {-960, 1980, 96};
        double L[3], len = 0;
        for (int k = 0; k < 3; k++) {
            L[k] = light[k] - tess.xyz[v][k];
            len += L[k] * L[k];
        }
        for (double &c : L) c /= sqrt(len);
        const float *n = tess.normal[v];
        double d = n[0] * L[0] + n[1] * L[1] + n[2] * L[2];
        double R[3], V[3], vl = 0, rv = 0;
        for (int k = 0; k < 3; k++) {
            R[k] = n[k] * 2 * d - L[k];
            V[k] = backEnd.orientation.viewOrigin[k] - tess.xyz[v][k];
            vl += V[k] * V[k];
            rv += R[k] * V[k];
        }
        // R needs no division because reflecting a unit vector about a unit normal keeps its
        // length.
        double l = rv / sqrt(vl);
        // Without this an even power would turn a reflection away from the viewer into a
        // highlight.
        if (l < 0) return 0;
        return (int)std::min(255.0, pow(l, 4) * 255);
    };
    auto portal = [&](int v) {
        double len = 0;
        for (int k = 0; k < 3; k++) {
            // The camera position is taken relative to the entity, (30, 30, 0) here. Vertex 0 is
            // sqrt(30 * 30 + 20 * 20 + 10 * 10) = 37.4 away, and 37.4 / 256 * 255 gives 37.
            double c = tess.xyz[v][k] - (backEnd.viewParms.orientation.origin[k] - entity_.e.origin[k]);
            len += c * c;
        }
        double l = sqrt(len) / 256;
        return l > 1 ? 255 : (int)(l * 255);
    };
    struct Row {
        int alphaGen, rgbGen;
        std::function<int(int v)> ref;   // -1: left as the colour wrote it
    } rows[] = {
        {AGEN_IDENTITY, CGEN_CONST, [](int) { return 255; }},
        {AGEN_IDENTITY, CGEN_IDENTITY, [](int) { return 255; }},
        {AGEN_IDENTITY, CGEN_VERTEX, [](int v) { return (int)tess.vertexColors[v][3]; }},
        {AGEN_SKIP, CGEN_CONST, [&](int) { return 4; }},
        {AGEN_ENTITY, CGEN_CONST, [](int) { return 77; }},
        {AGEN_ONE_MINUS_ENTITY, CGEN_CONST, [](int) { return 255 - 77; }},
        {AGEN_VERTEX, CGEN_CONST, [](int v) { return (int)tess.vertexColors[v][3]; }},
        {AGEN_ONE_MINUS_VERTEX, CGEN_CONST, [](int v) { return 255 - tess.vertexColors[v][3]; }},
        {AGEN_WAVEFORM, CGEN_CONST,
         [](int) {
             // 0.3 cycles is place 307, about 0.80. With the base of 0.2 the sum is just above 1,
             // so the clamp decides and the alpha is 255.
             double w = RefTable(WF_TRIANGLE, RefRounded(0.3 * 1024)) + 0.2;
             return (int)(std::min(1.0, w) * 255);
         }},
        {AGEN_CONST, CGEN_IDENTITY, [](int) { return 33; }},
        {AGEN_CONST, CGEN_CONST, [](int) { return 4; }},
        {AGEN_LIGHTING_SPECULAR, CGEN_CONST, specular},
        {AGEN_PORTAL, CGEN_CONST, portal},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.alphaGen << " over " << r.rgbGen);
        stage_.alphaGen = r.alphaGen;
        stage_.rgbGen = r.rgbGen;
        stage_.constantColor[0] = stage_.constantColor[1] = stage_.constantColor[2] = 1;
        // A constant colour writes its own alpha as well, so that alpha is 4 here and 33
        // elsewhere. The expected value then tells which path wrote the byte.
        if (r.rgbGen == CGEN_CONST)
            stage_.constantColor[3] = 4;
        else
            stage_.constantColor[3] = 33;
        RB_StageColors(&stage_);
        // the fast inverse square root is within 0.2%, a little more after the fourth power
        int tolerance = r.alphaGen == AGEN_LIGHTING_SPECULAR ? 4 : 1;
        for (int v = 0; v < 3; v++) EXPECT_NEAR(tess.svarsColors[v][3], r.ref(v), tolerance) << v;
    }
}

TEST_F(ShadeCalc, FogFadesTheChosenChannelsByTheFogDensity) {
    render_fog_t fogs[2] = {};
    fogs[1].tcScale = 1.0f / 256;
    fogs[1].hasSurface = 1;
    VectorSet(fogs[1].surface, 0, 0, -1);   // the fog lies below z = 0
    fogs[1].surface[3] = 0;
    tr_worldFogs = fogs;
    tr_numWorldFogs = 2;
    tess.fogNum = 1;
    // the eye above the fog looks along +x, down the eye-space z row of the matrix
    VectorSet(backEnd.viewParms.orientation.origin, 0, 0, 64);
    VectorSet(backEnd.orientation.viewOrigin, 0, 0, 64);
    // In the column-major matrix elements 2 and 10 are the x and z entries of the row that gives
    // eye-space z.
    backEnd.orientation.modelMatrix[2] = -1;   // eye z = -x
    backEnd.orientation.modelMatrix[10] = 0;
    Vertex(100, 0, -50);
    Vertex(300, 0, -10);
    Vertex(20, 0, 30);   // above the fog

    // independent fog coordinates
    double eyeT = -64;   // (0,0,-1) . (0,0,64) - 0
    auto coords = [&](int v, double *s, double *t) {
        *s = tess.xyz[v][0] / 256.0 + 1.0 / 512;
        // The depth below the surface. Vertex 0 is 50 deep, so t is 1/32 + 30/32 * 50 / (50 + 64),
        // about 0.44. Less than 1 unit deep, or above the surface, counts as no fog and stays at
        // 1/32.
        double tt = -tess.xyz[v][2];
        *t = tt < 1 ? 1.0 / 32 : 1.0 / 32 + 30.0 / 32 * tt / (tt - eyeT);
    };
    float st[SHADER_MAX_VERTEXES][2];
    RB_FogCoordinates(st);
    for (int v = 0; v < 3; v++) {
        double s, t;
        coords(v, &s, &t);
        EXPECT_NEAR(st[v][0], s, 1e-5);
        EXPECT_NEAR(st[v][1], t, 1e-5);
    }

    for (int adjust : {1, 2, 3}) {
        SCOPED_TRACE(adjust);
        stage_.rgbGen = CGEN_CONST;
        stage_.alphaGen = AGEN_SKIP;
        memset(stage_.constantColor, 200, 4);
        stage_.adjustColorsForFog = adjust;
        RB_StageColors(&stage_);
        for (int v = 0; v < 3; v++) {
            double s, t;
            coords(v, &s, &t);
            // The density comes from the renderer's own function, since the coordinates were
            // checked separately above. What is tested here is which channels are multiplied by
            // it.
            double f = 1 - R_FogDensityAt((float)s, (float)t);
            int faded = (int)(200 * f);
            for (int k = 0; k < 4; k++) {
                // Value 1 fades the colours, 3 the alpha, and 2 all four.
                bool fades = adjust == 2 || (adjust == 1 && k < 3) || (adjust == 3 && k == 3);
                EXPECT_NEAR(tess.svarsColors[v][k], fades ? faded : 200, 1) << v << " " << k;
            }
        }
    }
    // the vertex above the fog is untouched, the deep far one faded
    EXPECT_EQ(tess.svarsColors[2][3], 200);
    // The stage colours are those of the last pass, adjust 3, so the fading shows in the alpha.
    EXPECT_LT(tess.svarsColors[1][3], 200);

    // inside a fog without a visible surface every vertex is deep in it
    fogs[1].hasSurface = 0;
    RB_FogCoordinates(st);
    for (int v = 0; v < 3; v++) EXPECT_FLOAT_EQ(st[v][1], 31.0f / 32);
}

TEST_F(ShadeCalc, CoordinateGeneratorsAndModifiersFollowTheirFormulas) {
    Vertex(10, 20, 30, 0.25f, 0.5f);
    Vertex(-40, 5, 12, 1.5f, -0.25f);
    Vertex(300, -20, 7, 0.9f, 0.1f);
    VectorSet(tess.normal[1], 0, 0.6f, 0.8f);
    VectorSet(backEnd.orientation.viewOrigin, 200, 100, 50);
    tess.shaderTime = 2.75f;
    backEnd.currentEntity = &entity_;
    entity_.e.tintTexOffset[0] = 0.3f;
    entity_.e.tintTexOffset[1] = -1.7f;
    const double time = 2.75;

    // Reflects the view direction about the normal and maps its y and z from -1..1 to 0..1, with t
    // turned upside down. The reflected x is not used.
    auto env = [&](int v, double *out) {
        double V[3], len = 0;
        for (int k = 0; k < 3; k++) {
            V[k] = backEnd.orientation.viewOrigin[k] - tess.xyz[v][k];
            len += V[k] * V[k];
        }
        for (double &c : V) c /= sqrt(len);
        const float *n = tess.normal[v];
        double d = n[0] * V[0] + n[1] * V[1] + n[2] * V[2];
        out[0] = 0.5 + (n[1] * 2 * d - V[1]) * 0.5;
        out[1] = 0.5 - (n[2] * 2 * d - V[2]) * 0.5;
    };
    texcoord_mod_t mod{};
    struct Row {
        int tcGen;
        // 0 stands for no modifier: the list is then given length 0.
        int modType;
        std::function<void(texcoord_mod_t &)> setUp;
        std::function<void(int v, double *st)> ref;   // the pair after generator and modifier
    } rows[] = {
        {TCGEN_TEXTURE, 0, [](auto &) {},
         [](int v, double *st) {
             st[0] = tess.texCoords[v][0][0];
             st[1] = tess.texCoords[v][0][1];
         }},
        {TCGEN_LIGHTMAP, 0, [](auto &) {},
         [](int v, double *st) {
             st[0] = tess.texCoords[v][1][0];
             st[1] = tess.texCoords[v][1][1];
         }},
        {TCGEN_ENVIRONMENT, 0, [](auto &) {}, env},
        {TCGEN_VECTOR, 0, [](auto &) {},
         [](int v, double *st) {
             // Dot products of the position with the two vectors set in the loop below, (0.5, 0,
             // 1) and (0, -1, 0).
             st[0] = tess.xyz[v][0] * 0.5 + tess.xyz[v][2];
             st[1] = -tess.xyz[v][1];
         }},
        {TCGEN_TEXTURE, 1,
         [](texcoord_mod_t &m) {
             m.matrix[0][0] = 1;
             m.matrix[0][1] = 2;
             m.matrix[1][0] = 3;
             m.matrix[1][1] = 4;
             m.translate[0] = 5;
             m.translate[1] = 6;
         },
         [](int v, double *st) {
             double s = tess.texCoords[v][0][0], t = tess.texCoords[v][0][1];
             // The matrix is applied by columns: the new s uses [0][0] and [1][0]. Vertex 0 gives
             // 0.25 + 0.5 * 3 + 5 = 6.75, and the four different entries would expose a transposed
             // matrix.
             st[0] = s * 1 + t * 3 + 5;
             st[1] = s * 2 + t * 4 + 6;
         }},
        {TCGEN_TEXTURE, 2,
         [](texcoord_mod_t &m) {
             m.wave = {WF_SIN, 0, 0.125f, 0.3f, 0.5f};
         },
         [&](int v, double *st) {
             double now = 0.3 + time * 0.5;
             const float *p = tess.xyz[v];
             // The s shift follows x + z and the t shift y. With amplitude 0.125, one unit of
             // distance is one table place: vertex 0 has 40 + 1.675 * 1024 = 1755 steps, place
             // 731, and a shift of about -0.12.
             st[0] = tess.texCoords[v][0][0] +
                     RefTable(WF_SIN, RefTruncated(((p[0] + p[2]) / 128.0 * 0.125 + now) * 1024)) * 0.125;
             st[1] = tess.texCoords[v][0][1] +
                     RefTable(WF_SIN, RefTruncated((p[1] / 128.0 * 0.125 + now) * 1024)) * 0.125;
         }},
        {TCGEN_TEXTURE, 3,
         [](texcoord_mod_t &m) {
             m.scroll[0] = 0.5f;
             m.scroll[1] = -0.3f;
         },
         [&](int v, double *st) {
             // Just the fraction of the scroll is added, which keeps the coordinates small. Floor
             // also wraps backward scrolling into 0..1: -0.825 becomes 0.175.
             double a = 0.5 * time, b = -0.3 * time;
             st[0] = tess.texCoords[v][0][0] + (a - floor(a));
             st[1] = tess.texCoords[v][0][1] + (b - floor(b));
         }},
        {TCGEN_TEXTURE, 4,
         [](texcoord_mod_t &m) {
             m.scale[0] = 2;
             m.scale[1] = -3;
         },
         [](int v, double *st) {
             st[0] = tess.texCoords[v][0][0] * 2;
             st[1] = tess.texCoords[v][0][1] * -3;
         }},
        {TCGEN_TEXTURE, 5,
         [](texcoord_mod_t &m) {
             m.wave = {WF_SIN, 1, 0.5f, 0.1f, 1};
         },
         [&](int v, double *st) {
             // The wave is a size, so the coordinates are multiplied by its inverse, and the added
             // 0.5 - 0.5 * p keeps the centre in place. Here the wave is about 0.60 and p about
             // 1.68.
             double p = 1 / (RefTable(WF_SIN, RefRounded((0.1 + time) * 1024)) * 0.5 + 1);
             st[0] = tess.texCoords[v][0][0] * p + 0.5 - 0.5 * p;
             st[1] = tess.texCoords[v][0][1] * p + 0.5 - 0.5 * p;
         }},
        // a stretch by a wave of 0 takes every coordinate to the centre
        {TCGEN_TEXTURE, 5,
         [](texcoord_mod_t &m) {
             m.wave = {WF_SIN, 0, 0, 0, 1};
         },
         [](int, double *st) { st[0] = st[1] = 0.5; }},
        {TCGEN_TEXTURE, 6, [](texcoord_mod_t &m) { m.rotateSpeed = 37; },
         [&](int v, double *st) {
             // The speed is in degrees per second, and 2.8444445 is 1024 / 360. -37 * 2.75 =
             // -101.75 degrees is -289 steps, place 735.
             int a = RefTruncated(-37 * time * 2.8444445);
             // The cosine is the sine a quarter of the table further on, so the index has to be
             // wrapped again.
             double sn = RefTable(WF_SIN, a), cs = RefTable(WF_SIN, (a + 256) & 1023);
             double s = tess.texCoords[v][0][0], t = tess.texCoords[v][0][1];
             // The constant terms keep the centre fixed: s = t = 0.5 gives 0.5 at any angle.
             st[0] = s * cs + t * -sn + 0.5 - 0.5 * cs + 0.5 * sn;
             st[1] = s * sn + t * cs + 0.5 - 0.5 * sn - 0.5 * cs;
         }},
        {TCGEN_TEXTURE, 7, [](auto &) {},
         [&](int v, double *st) {
             // The entity's tintTexOffset serves as the scroll speed, and again just the fraction
             // is added: -4.675 becomes 0.325.
             double a = 0.3 * time, b = -1.7 * time;
             st[0] = tess.texCoords[v][0][0] + (a - floor(a));
             st[1] = tess.texCoords[v][0][1] + (b - floor(b));
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.tcGen << " / " << r.modType);
        // Clears the generator and modifier list of the row before. The one mod object is reused
        // and has to be cleared as well.
        memset(&stage_, 0, sizeof(stage_));
        stage_.bundle[0].tcGen = r.tcGen;
        VectorSet(stage_.bundle[0].tcGenVectors[0], 0.5f, 0, 1);
        VectorSet(stage_.bundle[0].tcGenVectors[1], 0, -1, 0);
        memset(&mod, 0, sizeof(mod));
        mod.type = r.modType;
        r.setUp(mod);
        stage_.bundle[0].texMods = &mod;
        stage_.bundle[0].numTexMods = r.modType ? 1 : 0;
        RB_StageTexCoords(&stage_);
        double tolerance = r.tcGen == TCGEN_ENVIRONMENT ? 2e-3 : 2e-4;   // the fast inverse square root
        for (int v = 0; v < 3; v++) {
            double st[2];
            r.ref(v, st);
            EXPECT_NEAR(tess.svarsTexcoords[0][v][0], st[0], tolerance) << v;
            EXPECT_NEAR(tess.svarsTexcoords[0][v][1], st[1], tolerance) << v;
        }
    }
}

TEST_F(ShadeCalc, AnUnsetGeneratorStopsTheStagesCoordinatesAndABadModifierIsAnError) {
    Vertex(0, 0, 0, 0.25f, 0.75f);
    memset(tess.svarsTexcoords, 0, sizeof(tess.svarsTexcoords));
    // A mark in bundle 1 shows whether the work went on after bundle 0 had stopped.
    tess.svarsTexcoords[1][0][0] = 42;
    stage_.bundle[0].tcGen = TCGEN_NONE;
    stage_.bundle[1].tcGen = TCGEN_TEXTURE;
    RB_StageTexCoords(&stage_);
    EXPECT_EQ(tess.svarsTexcoords[0][0][0], 0);
    EXPECT_EQ(tess.svarsTexcoords[1][0][0], 42);   // bundle 1 left alone too

    // both bundles of a collapsed stage are computed; a modifier of type 0 ends the list
    texcoord_mod_t mods[2] = {};
    mods[0].type = 0;
    // The list length counts this scale too, so just the type 0 before it keeps s from becoming
    // 25.
    mods[1].type = 4;
    mods[1].scale[0] = 100;
    stage_.bundle[0].tcGen = TCGEN_TEXTURE;
    stage_.bundle[0].texMods = mods;
    stage_.bundle[0].numTexMods = 2;
    stage_.bundle[1].tcGen = TCGEN_LIGHTMAP;
    RB_StageTexCoords(&stage_);
    EXPECT_FLOAT_EQ(tess.svarsTexcoords[0][0][0], 0.25f);
    // The second pair made by Vertex holds half of s, which shows that bundle 1 used its own
    // generator.
    EXPECT_FLOAT_EQ(tess.svarsTexcoords[1][0][0], 0.125f);

    mods[0].type = 9;
    CoreTest_Result r = Catch([&] { RB_StageTexCoords(&stage_); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "ERROR: unknown texmod '9' in shader 'test/calc'\n");
}

TEST_F(ShadeCalc, ProjectedShadowsFlattenOntoThePlaneWithASteepenedLight) {
    backEnd.currentEntity = &entity_;
    entity_.e.shadowPlaneHeight = -10;
    VectorSet(backEnd.orientation.origin, 0, 0, 30);
    struct Row {
        float light[3];
    } rows[] = {{{0, 0, 1}}, {{0.6f, 0, 0.8f}}, {{1, 0, 0.1f}}, {{0, -1, 0}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.light[0] << " " << r.light[2]);
        VectorCopy(r.light, entity_.lightDir);
        tess.numVertexes = 0;
        Vertex(5, 6, 7);
        Vertex(-20, 3, 0);
        // Deform adds to the list, so without this a later row would flatten the batch more than
        // once.
        shader_.numDeforms = 0;
        Deform(5);
        RB_ApplyDeforms();
        // ground is +z here, at 30 - (-10) = 40 below the entity's origin
        double light[3] = {r.light[0], r.light[1], r.light[2]};
        double d = light[2];
        // A light lower than 0.5 above the ground would throw a very long shadow, so it is raised
        // along the ground's normal. (1, 0, 0.1) becomes (1, 0, 0.5), and the level light (0, -1,
        // 0) no longer leads to a division by 0.
        if (d < 0.5) {
            light[2] += 0.5 - d;
            d = light[2];
        }
        // Scaled so that the part along the normal is 1: moving a vertex by its height times this
        // vector then ends exactly on the plane. For (2, 0, 1) the first vertex, 47 above the
        // plane, goes from x = 5 to -89.
        for (double &c : light) c /= d;
        // The start positions are written out again because the deform has overwritten the batch.
        const float before[2][3] = {{5, 6, 7}, {-20, 3, 0}};
        for (int v = 0; v < 2; v++) {
            double h = before[v][2] + 40;
            for (int k = 0; k < 3; k++) EXPECT_NEAR(tess.xyz[v][k], before[v][k] - light[k] * h, 1e-3);
            EXPECT_NEAR(tess.xyz[v][2], -40, 1e-3);   // on the plane
        }
    }
}

}   // namespace
