/*
 * Checks the shared vector, angle, plane, bounds and scalar routines in three ways: fixed cases
 * worked out by hand, geometric properties that must hold for random input, and exact bit patterns
 * against reference formulas written out here. The helpers in the anonymous namespace carry the
 * tests: Bits exposes a float's representation, ExpectVec compares three components, and
 * RandomDirections supplies repeatable unit vectors. Tests named for bit exactness recompute a
 * result with single-precision steps in a set order, so even a mathematically equal rearrangement
 * of the tested code can fail them. No test depends on state left by another.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>

#include "tests/shared/test_stubs.h"

namespace {

// Comparing representations is stricter than comparing values: 0.0f and -0.0f become different,
// and a NaN can be matched against itself. Copying with memcpy avoids the undefined behaviour of
// reading a float through an integer pointer.
uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof(b));
    return b;
}

float Length(const vec3_t v) { return sqrtf(DotProduct(v, v)); }

// A tolerance of 0 demands equal values, though 0 and -0 still pass. Only the first three
// components are read, so a vec4_t plane can be passed to check its normal.
void ExpectVec(const vec3_t v, float x, float y, float z, float tol = 1e-6f) {
    EXPECT_NEAR(v[0], x, tol);
    EXPECT_NEAR(v[1], y, tol);
    EXPECT_NEAR(v[2], z, tol);
}

// Uniformly spread unit vectors.
struct RandomDirections {
    // The fixed seed restarts the same sequence in each new instance, so a failure at a given loop
    // index can be reproduced.
    std::mt19937 rng{12345};
    std::uniform_real_distribution<float> dist{-1.0f, 1.0f};
    void Next(vec3_t v) {
        // Points are drawn in a cube and kept only inside the unit ball, since the cube's corners
        // would otherwise crowd the diagonals. Lengths below 0.1 (squared 0.01) are drawn again so
        // that normalising never works on a near-zero vector.
        do {
            VectorSet(v, dist(rng), dist(rng), dist(rng));
        } while (DotProduct(v, v) < 0.01f || DotProduct(v, v) > 1.0f);
        VectorNormalize(v);
    }
};

TEST(DirectionTable, HoldsDistinctUnitVectorsClosedUnderNegation) {
    for (int i = 0; i < 162; i++) {
        EXPECT_NEAR(Length(k_directionTable[i]), 1.0f, 1e-6f) << i;
        // Each entry meets itself in the inner loop, so one equal entry means no duplicates, and
        // one negation means its opposite is present exactly once. Zero components cause no
        // trouble because 0 == -0.
        int negations = 0, equals = 0;
        for (int j = 0; j < 162; j++) {
            const float *a = k_directionTable[i], *b = k_directionTable[j];
            if (a[0] == -b[0] && a[1] == -b[1] && a[2] == -b[2]) negations++;
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) equals++;
        }
        EXPECT_EQ(negations, 1) << i;
        EXPECT_EQ(equals, 1) << i;
    }
}

// The length of the input must not matter: (0, 0, 25) gives index 5 just like (0, 0, 1). The zero
// vector and a null pointer both give index 0.
TEST(DirectionToByte, MapsDirectionsToTableIndices) {
    struct Case {
        vec3_t v;
        int index;
    } cases[] = {
        {{0, 0, 1}, 5},  {{0, 0, -1}, 84},  {{1, 0, 0}, 52}, {{-1, 0, 0}, 143},
        {{0, 1, 0}, 32}, {{0, -1, 0}, 104}, {{0, 0, 0}, 0},  {{0, 0, 25}, 5},
    };
    for (const auto &c : cases) EXPECT_EQ(DirectionToByte(c.v), c.index) << c.v[0] << " " << c.v[1] << " " << c.v[2];
    EXPECT_EQ(DirectionToByte(nullptr), 0);

    // Every entry encodes to itself: decoding a byte and encoding it again is stable.
    for (int i = 0; i < 162; i++) EXPECT_EQ(DirectionToByte(k_directionTable[i]), i);
}

// The unsigned form yields pitch from 0 down towards -360 and yaw from 0 up to 360; the signed
// form keeps pitch within 90 and yaw within 180 of zero. For (1, 0, -1) the pitches are -315 and
// 45, the same angle a full turn apart. The zero vector is treated like straight down.
TEST(VectorToAngles, FollowsUnsignedAndSignedRanges) {
    struct Case {
        vec3_t v;
        float pitch, yaw, signedPitch, signedYaw;
    } cases[] = {
        {{0, 0, 1}, -90, 0, -90, 0},  {{0, 0, -1}, -270, 0, 90, 0}, {{0, 0, 0}, -270, 0, 90, 0},
        {{0, -1, 0}, 0, 270, 0, -90}, {{0, 1, 0}, 0, 90, 0, 90},    {{-1, 0, 0}, 0, 180, 0, 180},
        {{1, 1, 0}, 0, 45, 0, 45},    {{1, -1, 0}, 0, 315, 0, -45}, {{1, 0, 1}, -45, 0, -45, 0},
        {{1, 0, -1}, -315, 0, 45, 0},
    };
    for (const auto &c : cases) {
        vec3_t a, s;
        VectorToAngles(c.v, a);
        VectorToAnglesSigned(c.v, s);
        SCOPED_TRACE(::testing::Message() << c.v[0] << " " << c.v[1] << " " << c.v[2]);
        ExpectVec(a, c.pitch, c.yaw, 0, 1e-4f);
        ExpectVec(s, c.signedPitch, c.signedYaw, 0, 1e-4f);
    }
}

// The convention fixed here is x forward, y left and z up, so at zero angles the right vector is
// (0, -1, 0).
TEST(AnglesToVectors, GivesRightHandedOrthonormalAxes) {
    vec3_t f, r, u;
    const vec3_t zero = {0, 0, 0};
    AnglesToVectors(zero, f, r, u);
    ExpectVec(f, 1, 0, 0);
    ExpectVec(r, 0, -1, 0);
    ExpectVec(u, 0, 0, 1);

    const vec3_t yaw90 = {0, 90, 0}, pitch90 = {90, 0, 0};
    // Outputs the caller doesn't want may be passed as null.
    AnglesToVectors(yaw90, f, nullptr, nullptr);
    ExpectVec(f, 0, 1, 0);
    AnglesToVectors(pitch90, f, nullptr, nullptr);   // positive pitch looks down
    ExpectVec(f, 0, 0, -1);

    // Angles back from VectorToAngles give the direction again.
    RandomDirections dirs;
    for (int i = 0; i < 200; i++) {
        vec3_t d, angles, cross;
        dirs.Next(d);
        VectorToAngles(d, angles);
        // Roll turns right and up about the forward axis, so any value must leave f equal to d.
        // The values vary with i: at i = 100 this gives 700 % 360 = 340.
        angles[2] = (float)(i * 7 % 360);
        AnglesToVectors(angles, f, r, u);
        ExpectVec(f, d[0], d[1], d[2], 1e-4f);
        EXPECT_NEAR(Length(r), 1, 1e-5f);
        EXPECT_NEAR(Length(u), 1, 1e-5f);
        EXPECT_NEAR(DotProduct(f, r), 0, 1e-5f);
        EXPECT_NEAR(DotProduct(f, u), 0, 1e-5f);
        EXPECT_NEAR(DotProduct(r, u), 0, 1e-5f);
        // Unit length and zero dot products would also hold for a mirrored set of axes. Forward
        // cross up equal to right settles the handedness: (1, 0, 0) x (0, 0, 1) = (0, -1, 0).
        CrossProduct(f, u, cross);
        ExpectVec(cross, r[0], r[1], r[2], 1e-5f);
    }
}

// Angles go on the wire and into files: the degree conversions must use the
// single-precision constants in the established order, or the last bits change.
float Degrees(float radians) { return radians * 180.0f / 3.1415927f; }

TEST(Angles, ConversionsUseTheSinglePrecisionConstantsBitForBit) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int sensitive = 0;
    for (int i = 0; i < 3000; i++) {
        vec3_t v = {u(rng), u(rng), u(rng)};
        // A vertical vector has no yaw to compute, and the fixed cases for VectorToAngles cover
        // it.
        if (v[0] == 0 && v[1] == 0) continue;
        float yaw = Degrees(atan2f(v[1], v[0]));
        if (yaw < 0) yaw += 360;
        float pitch = Degrees(atan2f(v[2], sqrtf(v[0] * v[0] + v[1] * v[1])));
        // The wrap comes before the sign change below. A vector 45 degrees below the horizon gives
        // -45, then 315, and is finally expected as -315.
        if (pitch < 0) pitch += 360;
        vec3_t angles;
        VectorToAngles(v, angles);
        SCOPED_TRACE(::testing::Message() << v[0] << " " << v[1] << " " << v[2]);
        EXPECT_EQ(Bits(angles[0]), Bits(-pitch));
        EXPECT_EQ(Bits(angles[1]), Bits(yaw));
        // Counts the samples where computing in double precision and rounding once at the end
        // gives another float. Without such samples the bit comparisons above could not tell the
        // two methods apart.
        if ((float)(atan2(v[1], v[0]) * 180 / M_PI) != Degrees(atan2f(v[1], v[0]))) sensitive++;

        const vec3_t a = {u(rng) * 360, u(rng) * 360, u(rng) * 360};
        // Sines and cosines are taken once per angle in single precision, with the degree factor
        // multiplied in first; a double factor or a double sine could change the last bit.
        const float sp = sinf(a[0] * 0.017453292f), cp = cosf(a[0] * 0.017453292f);
        const float sy = sinf(a[1] * 0.017453292f), cy = cosf(a[1] * 0.017453292f);
        const float sr = sinf(a[2] * 0.017453292f), cr = cosf(a[2] * 0.017453292f);
        const vec3_t f = {cp * cy, cp * sy, -sp};
        // The products and sums run left to right. Regrouping them, for instance by factoring out
        // sr, rounds at other points and can break the bit comparison.
        const vec3_t r = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
        const vec3_t up = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
        vec3_t gf, gr, gu;
        AnglesToVectors(a, gf, gr, gu);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(Bits(gf[k]), Bits(f[k])) << "forward " << k;
            EXPECT_EQ(Bits(gr[k]), Bits(r[k])) << "right " << k;
            EXPECT_EQ(Bits(gu[k]), Bits(up[k])) << "up " << k;
        }
    }
    EXPECT_GT(sensitive, 100);   // a double-precision pi would have been caught
}

// The patterns pin the approximation itself, not the true root: for 1.0 the expected result is
// about 0.9983. The results for 4.0 and 0.25 are exactly half and twice that, differing only in
// the exponent.
TEST(ScalarMath, InvSqrtIsOneNewtonStepFromTheMagicGuess) {
    // Bit patterns of the single-precision computation (SSE, no excess precision).
    struct Case {
        float x;
        uint32_t bits;
    } cases[] = {
        {1.0f, 0x3f7f910f},   {4.0f, 0x3eff910f},  {0.25f, 0x3fff910f},      {2.0f, 0x3f34f95e},
        {100.0f, 0x3dcc7b79}, {1e-6f, 0x4479cd78}, {12345.678f, 0x3c13559a},
    };
    for (const auto &c : cases) EXPECT_EQ(Bits(K_InvSqrt(c.x)), c.bits) << c.x;
}

// Negative zero must become positive zero, which a test such as "if negative, negate" would miss
// because -0 is not less than 0. For a NaN the remaining bits must survive.
TEST(ScalarMath, AbsFloatClearsOnlyTheSignBit) {
    EXPECT_EQ(Bits(K_AbsFloat(-0.0f)), 0u);
    EXPECT_EQ(K_AbsFloat(-3.5f), 3.5f);
    EXPECT_EQ(K_AbsFloat(2.25f), 2.25f);
    EXPECT_EQ(Bits(K_AbsFloat(-INFINITY)), Bits(INFINITY));
    float nan = -NAN;
    EXPECT_EQ(Bits(K_AbsFloat(nan)), Bits(nan) & 0x7fffffffu);
}

// The expected values follow seed = seed * 69069 + 1 in 32 bits, with the low 16 bits divided by
// 65536 as the result. From seed 1 this gives 69070, whose low 16 bits are 3534. The next product
// exceeds 32 bits and wraps to 475628535. Results therefore lie from 0 up to but not including 1.
TEST(ScalarMath, RandomFloatAdvancesTheSeedWithWrapAround) {
    int seed = 0;
    EXPECT_EQ(K_RandomFloat(&seed), 1.0f / 65536);
    EXPECT_EQ(seed, 1);
    EXPECT_EQ(K_RandomFloat(&seed), 3534.0f / 65536);
    EXPECT_EQ(seed, 69070);
    EXPECT_EQ(K_RandomFloat(&seed), 33783.0f / 65536);
    EXPECT_EQ(seed, 475628535);

    seed = -1;
    EXPECT_EQ(K_RandomFloat(&seed), 62004.0f / 65536);
    EXPECT_EQ(seed, -69068);
}

TEST(ScalarMath, ClampToSignedByte) {
    const int in[] = {-100000, -129, -128, -1, 0, 127, 128, 100000};
    const int out[] = {-128, -128, -128, -1, 0, 127, 127, 127};
    for (int i = 0; i < 8; i++) EXPECT_EQ(ClampToSignedByte(in[i]), out[i]) << in[i];
}

TEST(ScalarMath, ColorToPackedRGBAPutsRedInTheLowByte) {
    EXPECT_EQ(ColorToPackedRGBA(1, 0, 0, 1), 0xff0000ffu);
    EXPECT_EQ(ColorToPackedRGBA(0, 1, 0, 0), 0x0000ff00u);
    EXPECT_EQ(ColorToPackedRGBA(0.5f, 0.25f, 0.999f, 0), 127u | (63u << 8) | (254u << 16));
}

TEST(ScalarMath, ClampedArcCosClampsInputsJustOutsideTheDomain) {
    EXPECT_EQ(Com_ClampedArcCos(1.0f), 0.0f);
    EXPECT_EQ(Com_ClampedArcCos(-1.0f), acosf(-1.0f));
    EXPECT_NEAR(Com_ClampedArcCos(0.5f), 1.0471976f, 1e-6f);
    // A cosine from rounded dot products can land just past +-1.
    EXPECT_EQ(Com_ClampedArcCos(1.0000001f), 0.0f);
    // The expected value comes from acosf itself, so clamping must hand exactly -1 to the same
    // function rather than return a separate constant for pi.
    EXPECT_EQ(Com_ClampedArcCos(-1.0000001f), acosf(-1.0f));
    EXPECT_EQ(Com_ClampedArcCos(5.0f), 0.0f);
    // An unclamped -2 would make acosf return NaN, and a NaN would also fail the comparison with
    // pi that follows.
    EXPECT_FALSE(isnan(Com_ClampedArcCos(-2.0f)));
    EXPECT_LE(Com_ClampedArcCos(-2.0f), K_PI_F);
}

TEST(VectorMath, NormalizeKeepsZeroVectorsAndReturnsLength) {
    vec3_t v = {0, 0, 0};
    // A zero vector has no direction, so it stays as it is and the returned length 0 tells the
    // caller; dividing by the length would fill it with NaN.
    EXPECT_EQ(VectorNormalize(v), 0.0f);
    ExpectVec(v, 0, 0, 0, 0);

    VectorSet(v, 3, 4, 0);
    EXPECT_EQ(VectorNormalize(v), 5.0f);
    ExpectVec(v, 0.6f, 0.8f, 0);

    // The sevens in dst show that zeros are really written for a zero source, not merely left in
    // place.
    vec3_t src = {0, 0, 0}, dst = {7, 7, 7};
    EXPECT_EQ(VectorNormalizeTo(src, dst), 0.0f);
    ExpectVec(dst, 0, 0, 0, 0);
    VectorSet(src, 0, -2, 0);
    EXPECT_EQ(VectorNormalizeTo(src, dst), 2.0f);
    ExpectVec(dst, 0, -1, 0, 0);
    ExpectVec(src, 0, -2, 0, 0);

    const vec3_t m = {2, 3, 6};
    EXPECT_EQ(VectorMagnitude(m), 7.0f);
}

TEST(VectorMath, MatricesAndAxes) {
    const float a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const float b[3][3] = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}};
    // Entry (0, 0) is 1*9 + 2*6 + 3*3 = 30. All the numbers are small integers that a float holds
    // exactly, so equality is a fair test.
    const float expected[3][3] = {{30, 24, 18}, {84, 69, 54}, {138, 114, 90}};
    float out[3][3];
    Matrix3Multiply(a, b, out);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(out[i][j], expected[i][j]) << i << "," << j;

    vec3_t axis[3], copy[3];
    AxisSetIdentity(axis);
    AxisCopy(axis, copy);
    const vec3_t p = {1, 2, 3};
    vec3_t r;
    VectorRotateByAxis(p, copy, r);
    ExpectVec(r, 1, 2, 3, 0);

    // A yaw of 90 degrees as rows forward, left, up.
    const vec3_t yaw[3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    VectorRotateByAxis(p, yaw, r);
    // Each output component is the dot product of p with one row, which expresses p in the axes'
    // own frame: row 0 picks y = 2, row 1 gives -x = -1 and row 2 keeps z = 3. Using columns
    // instead would give (-2, 1, 3).
    ExpectVec(r, 2, -1, 3, 0);
}

TEST(VectorMath, ProjectionAndPerpendicular) {
    // The result lies in the plane through the origin whatever the normal's length.
    const vec3_t point = {1, 2, 3}, normal = {0, 0, 2}, slanted = {1, 1, 0};
    vec3_t out;
    VectorProjectOnPlane(out, point, normal);
    ExpectVec(out, 1, 2, 0);
    VectorProjectOnPlane(out, point, slanted);
    // The dot product is 3 and the normal's squared length 2, so 1.5 times (1, 1, 0) is taken from
    // (1, 2, 3).
    ExpectVec(out, -0.5f, 0.5f, 3);

    RandomDirections dirs;
    vec3_t d;
    for (int i = 0; i < 300; i++) {
        // The first six rounds use the axis directions, where two components are zero and tie for
        // smallest: i = 4 gives (0, -1, 0). Random directions would practically never hit these.
        if (i < 6) {
            VectorClear(d);
            d[i % 3] = (i < 3) ? 1.0f : -1.0f;
        } else {
            dirs.Next(d);
        }
        VectorPerpendicular(out, d);
        EXPECT_NEAR(Length(out), 1, 1e-5f);
        EXPECT_NEAR(DotProduct(out, d), 0, 1e-5f);
    }
}

// The projection as the established single-precision steps order it.
void ReferenceProjectOnPlane(vec3_t out, const vec3_t point, const vec3_t normal) {
    // The factor k enters both d and scaled, so callers pass normalised vectors, for which k is 1
    // or within rounding of it.
    const float k = 1.0f / DotProduct(normal, normal);
    const float d = DotProduct(normal, point) * k;
    const vec3_t scaled = {normal[0] * k, normal[1] * k, normal[2] * k};
    for (int i = 0; i < 3; i++) out[i] = point[i] - d * scaled[i];
}

TEST(VectorMath, ProjectionOnUnitNormalsIsBitExact) {
    // Most normalised vectors have a squared length that rounds away from 1, where
    // subtracting d times the bare normal would differ in the last bits.
    RandomDirections dirs;
    int roundedAway = 0;
    // The first 162 rounds take the normals of the direction table, the remaining 2000 random
    // ones.
    for (int i = 0; i < 2000 + 162; i++) {
        vec3_t n, p, out, expected;
        if (i < 162)
            VectorCopy(k_directionTable[i], n);
        else
            dirs.Next(n);
        if (DotProduct(n, n) != 1.0f) roundedAway++;
        VectorSet(p, (float)(i % 7) - 3.25f, 1.0f / (float)(i + 1), 2.5f);
        VectorProjectOnPlane(out, p, n);
        ReferenceProjectOnPlane(expected, p, n);
        SCOPED_TRACE(i);
        EXPECT_EQ(Bits(out[0]), Bits(expected[0]));
        EXPECT_EQ(Bits(out[1]), Bits(expected[1]));
        EXPECT_EQ(Bits(out[2]), Bits(expected[2]));

        // So is the perpendicular built on it.
        vec3_t perp, axis = {0, 0, 0};
        // The expected perpendicular starts from the coordinate axis along which n is smallest in
        // magnitude, the one farthest from parallel to n. The strict comparison lets the first of
        // equal components win: n = (1, 0, 0) picks y, not z. Changing the tie rule would change
        // the resulting vector.
        int pos = 0;
        float limit = 1.0f;
        for (int j = 0; j < 3; j++) {
            if (fabsf(n[j]) < limit) {
                pos = j;
                limit = fabsf(n[j]);
            }
        }
        axis[pos] = 1.0f;
        ReferenceProjectOnPlane(expected, axis, n);
        // Projecting shortens the axis vector whenever n has some component along it, so it has to
        // be brought back to unit length.
        VectorNormalize(expected);
        VectorPerpendicular(perp, n);
        EXPECT_EQ(Bits(perp[0]), Bits(expected[0]));
        EXPECT_EQ(Bits(perp[1]), Bits(expected[1]));
        EXPECT_EQ(Bits(perp[2]), Bits(expected[2]));
    }
    EXPECT_GT(roundedAway, 100);   // the fixture does reach the case that matters
}

// The arguments are output, axis, point and degrees. Seen from the tip of the axis, a positive
// angle turns x towards y.
TEST(VectorMath, RotateAroundAxisTurnsCounterClockwise) {
    const vec3_t z = {0, 0, 1}, x = {1, 0, 0};
    vec3_t out;
    VectorRotateAroundAxis(out, z, x, 90);
    ExpectVec(out, 0, 1, 0);
    VectorRotateAroundAxis(out, z, x, 180);
    ExpectVec(out, -1, 0, 0);

    // Length, the component along the axis and the turned angle are kept.
    RandomDirections dirs;
    for (int i = 0; i < 100; i++) {
        vec3_t axis, p, q;
        dirs.Next(axis);
        dirs.Next(p);
        // A length of 3 instead of 1 would expose a rotation that normalises its result.
        VectorScale(p, 3.0f, p);
        float degrees = (float)(i * 37 % 360);
        VectorRotateAroundAxis(q, axis, p, degrees);
        EXPECT_NEAR(Length(q), 3.0f, 1e-4f);
        EXPECT_NEAR(DotProduct(q, axis), DotProduct(p, axis), 1e-4f);
        vec3_t pp, qp;
        // Taking out the part along the axis leaves the components that actually turn, and the
        // angle between them is the rotation. Its cosine can't tell 37 degrees from 323, so the
        // direction of turning rests on the fixed cases above.
        VectorMA(p, -DotProduct(p, axis), axis, pp);
        VectorMA(q, -DotProduct(q, axis), axis, qp);
        float lp = Length(pp);
        // A point almost on the axis leaves too short a remainder for a meaningful angle.
        if (lp > 0.1f) {
            float c = DotProduct(pp, qp) / (lp * Length(qp));
            EXPECT_NEAR(c, cosf(degrees * K_PI_F / 180), 1e-3f);
        }
    }
}

// The length of f is not checked, because callers pass it already normalised. The trace prints f
// so that a failure names the direction.
void ExpectOrthonormal(const vec3_t f, const vec3_t r, const vec3_t u) {
    SCOPED_TRACE(::testing::Message() << "forward " << f[0] << " " << f[1] << " " << f[2]);
    EXPECT_NEAR(Length(r), 1, 1e-4f);
    EXPECT_NEAR(Length(u), 1, 1e-4f);
    EXPECT_NEAR(DotProduct(r, f), 0, 1e-4f);
    EXPECT_NEAR(DotProduct(u, f), 0, 1e-4f);
    EXPECT_NEAR(DotProduct(r, u), 0, 1e-4f);
}

TEST(VectorMath, MakeNormalsGivesPerpendicularUnitVectorsForEveryForward) {
    vec3_t r, u;
    const vec3_t x = {1, 0, 0};
    VectorMakeNormals(x, r, u);
    // For (1, 0, 0) the start vector is (0, -1, 0), already perpendicular, so it becomes right
    // unchanged; right cross forward then gives up.
    ExpectVec(r, 0, -1, 0);
    ExpectVec(u, 0, 0, 1);

    // The start vector (z, -x, y) is parallel to these, and nearly so close by.
    const float k = 1.0f / sqrtf(3.0f);
    // With f = (k, k, -k) the start vector is (-k, -k, k), exactly -f, so removing its part along
    // f leaves nothing to normalise. The nudged entries leave a tiny remainder dominated by
    // rounding.
    vec3_t hard[] = {
        {k, k, -k}, {-k, -k, k}, {0, 0, 1},          {0, 0, -1},         {0, 1, 0},
        {0, -1, 0}, {-1, 0, 0},  {k + 1e-4f, k, -k}, {k, k - 1e-3f, -k}, {-k, -k, k + 1e-5f},
    };
    for (auto &f : hard) {
        // The nudged entries are slightly off unit length, so each is normalised in place before
        // use.
        VectorNormalize(f);
        VectorMakeNormals(f, r, u);
        ExpectOrthonormal(f, r, u);
    }

    RandomDirections dirs;
    for (int i = 0; i < 500; i++) {
        vec3_t f;
        dirs.Next(f);
        VectorMakeNormals(f, r, u);
        ExpectOrthonormal(f, r, u);
    }
}

TEST(VectorMath, MakeNormalsFallsBackOnlyWhereTheStartVectorFails) {
    // Away from the parallel case the established steps are kept bit for bit.
    RandomDirections dirs;
    for (int i = 0; i < 1000; i++) {
        vec3_t f, r, u, er, eu;
        dirs.Next(f);
        // The reference takes the start vector, subtracts its part along f, normalises the rest as
        // right and crosses it with f for up.
        VectorSet(er, f[2], -f[0], f[1]);
        const float d = DotProduct(er, f);
        for (int k = 0; k < 3; k++) er[k] = er[k] - d * f[k];
        // VectorNormalize returns the length from before scaling. A short remainder means the
        // start vector was nearly parallel to f, where the tested function may take another route,
        // so those directions are not compared.
        if (VectorNormalize(er) < 0.05f) continue;
        CrossProduct(er, f, eu);
        VectorMakeNormals(f, r, u);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(Bits(r[k]), Bits(er[k])) << i << " right " << k;
            EXPECT_EQ(Bits(u[k]), Bits(eu[k])) << i << " up " << k;
        }
    }
}

TEST(Planes, FromTriangleWindsAndRejectsDegenerateTriangles) {
    vec4_t plane;
    const vec3_t a = {0, 0, 5}, b = {1, 0, 5}, c = {0, 1, 5};
    // Seen from above, a, b, c run counter-clockwise, yet the normal points down: it is (c - a) x
    // (b - a), so the front is the side from which the points run clockwise. The distance is the
    // dot product of the normal with a corner, here -5. ASSERT is used because the plane is worth
    // checking only after success.
    ASSERT_EQ(PlaneFromTriangle(plane, a, b, c), 1);
    ExpectVec(plane, 0, 0, -1);
    EXPECT_EQ(plane[3], -5.0f);

    // Three points on one line, or one point repeated, span no area and so have no normal; the
    // function reports 0.
    const vec3_t d = {2, 0, 5};
    EXPECT_EQ(PlaneFromTriangle(plane, a, b, d), 0);
    EXPECT_EQ(PlaneFromTriangle(plane, a, a, a), 0);
}

// Component k sets bit k when it is less than zero: (-1, 2, -3) gives 1 + 4 = 5. Negative zero is
// not less than zero and leaves its bit clear.
TEST(Planes, SignBits) {
    struct Case {
        vec3_t n;
        int bits;
    } cases[] = {
        {{1, 1, 1}, 0},    {{-1, 0, 0}, 1},    {{0, -1, 0}, 2},  {{0, 0, -1}, 4},
        {{-1, -1, -1}, 7}, {{-0.0f, 0, 0}, 0}, {{-1, 2, -3}, 5},
    };
    for (const auto &c : cases) {
        clip_plane_t p = {};
        VectorCopy(c.n, p.normal);
        PlaneComputeSignBits(&p);
        EXPECT_EQ(p.signbits, c.bits) << c.n[0] << " " << c.n[1] << " " << c.n[2];
    }
}

TEST(Planes, BoxPlaneSide) {
    clip_plane_t p = {};
    VectorSet(p.normal, 0, 0, 1);
    p.dist = 0;
    // The sign bits derive from the normal, so they must be computed after it is set and again
    // whenever it changes.
    PlaneComputeSignBits(&p);
    const vec3_t crossMin = {-1, -1, -1}, crossMax = {1, 1, 1};
    const vec3_t touchFrontMin = {-1, -1, 0}, touchFrontMax = {1, 1, 1};
    const vec3_t behindMin = {-1, -1, -2}, behindMax = {1, 1, -1};
    // The result is a mask: 1 for in front, 2 for behind, 3 for crossing. A box that only touches
    // the plane from the front counts as 1, not 3.
    EXPECT_EQ(BoxPlaneSide(crossMin, crossMax, &p), 3);
    EXPECT_EQ(BoxPlaneSide(touchFrontMin, touchFrontMax, &p), 1);
    EXPECT_EQ(BoxPlaneSide(behindMin, behindMax, &p), 2);

    // Against all eight corners, for every sign combination.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-10, 10);
    for (int i = 0; i < 2000; i++) {
        clip_plane_t q = {};
        VectorSet(q.normal, u(rng), u(rng), u(rng));
        VectorNormalize(q.normal);
        // Halving keeps the plane within 5 units of the origin while the box coordinates reach 10.
        q.dist = u(rng) * 0.5f;
        PlaneComputeSignBits(&q);
        vec3_t mins, maxs;
        for (int k = 0; k < 3; k++) {
            float a = u(rng), b = u(rng);
            mins[k] = a < b ? a : b;
            maxs[k] = a < b ? b : a;
        }
        int expected = 0;
        // The three bits of corner choose the maximum or minimum on x, y and z: corner 5 takes the
        // maximum on x and z and the minimum on y. A corner exactly on the plane counts as in
        // front.
        for (int corner = 0; corner < 8; corner++) {
            vec3_t c = {(corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1],
                        (corner & 4) ? maxs[2] : mins[2]};
            float d = DotProduct(q.normal, c);
            if (d >= q.dist) expected |= 1;
            if (d < q.dist) expected |= 2;
        }
        ASSERT_EQ(BoxPlaneSide(mins, maxs, &q), expected) << "signbits " << (int)q.signbits;
    }
}

TEST(Bounds, ClearAddAndRadius) {
    vec3_t mins, maxs;
    // Cleared bounds are inside out, so the first point added becomes both minimum and maximum.
    // Points beyond 99999 in magnitude would not behave that way.
    BoundsClear(mins, maxs);
    ExpectVec(mins, 99999, 99999, 99999, 0);
    ExpectVec(maxs, -99999, -99999, -99999, 0);

    const vec3_t p1 = {1, -1, 2}, p2 = {-3, 4, -2};
    BoundsAddPoint(p1, mins, maxs);
    ExpectVec(mins, 1, -1, 2, 0);
    ExpectVec(maxs, 1, -1, 2, 0);
    BoundsAddPoint(p2, mins, maxs);
    ExpectVec(mins, -3, -1, -2, 0);
    ExpectVec(maxs, 1, 4, 2, 0);

    // The radius reaches the farthest corner from the origin, using the larger magnitude on each
    // axis: 3 from -3 and 1, 4 from -1 and 4, and 2 from -2 and 2.
    EXPECT_FLOAT_EQ(BoundsRadius(mins, maxs), sqrtf(9 + 16 + 4));
}

}   // namespace
