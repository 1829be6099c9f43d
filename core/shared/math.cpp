// Vector, angle, plane, bounds and matrix functions, the pseudo-random generator
// and the table of 162 unit directions that direction bytes index.
#include "core/shared/shared.h"

#include <math.h>

// Client-side modules decode direction bytes with their own copy: keep the order.
const vec3_t k_directionTable[162] = {
    {-0.525731f, 0.000000f, 0.850651f},   {-0.442863f, 0.238856f, 0.864188f},   {-0.295242f, 0.000000f, 0.955423f},
    {-0.309017f, 0.500000f, 0.809017f},   {-0.162460f, 0.262866f, 0.951056f},   {0.000000f, 0.000000f, 1.000000f},
    {0.000000f, 0.850651f, 0.525731f},    {-0.147621f, 0.716567f, 0.681718f},   {0.147621f, 0.716567f, 0.681718f},
    {0.000000f, 0.525731f, 0.850651f},    {0.309017f, 0.500000f, 0.809017f},    {0.525731f, 0.000000f, 0.850651f},
    {0.295242f, 0.000000f, 0.955423f},    {0.442863f, 0.238856f, 0.864188f},    {0.162460f, 0.262866f, 0.951056f},
    {-0.681718f, 0.147621f, 0.716567f},   {-0.809017f, 0.309017f, 0.500000f},   {-0.587785f, 0.425325f, 0.688191f},
    {-0.850651f, 0.525731f, 0.000000f},   {-0.864188f, 0.442863f, 0.238856f},   {-0.716567f, 0.681718f, 0.147621f},
    {-0.688191f, 0.587785f, 0.425325f},   {-0.500000f, 0.809017f, 0.309017f},   {-0.238856f, 0.864188f, 0.442863f},
    {-0.425325f, 0.688191f, 0.587785f},   {-0.716567f, 0.681718f, -0.147621f},  {-0.500000f, 0.809017f, -0.309017f},
    {-0.525731f, 0.850651f, 0.000000f},   {0.000000f, 0.850651f, -0.525731f},   {-0.238856f, 0.864188f, -0.442863f},
    {0.000000f, 0.955423f, -0.295242f},   {-0.262866f, 0.951056f, -0.162460f},  {0.000000f, 1.000000f, 0.000000f},
    {0.000000f, 0.955423f, 0.295242f},    {-0.262866f, 0.951056f, 0.162460f},   {0.238856f, 0.864188f, 0.442863f},
    {0.262866f, 0.951056f, 0.162460f},    {0.500000f, 0.809017f, 0.309017f},    {0.238856f, 0.864188f, -0.442863f},
    {0.262866f, 0.951056f, -0.162460f},   {0.500000f, 0.809017f, -0.309017f},   {0.850651f, 0.525731f, 0.000000f},
    {0.716567f, 0.681718f, 0.147621f},    {0.716567f, 0.681718f, -0.147621f},   {0.525731f, 0.850651f, 0.000000f},
    {0.425325f, 0.688191f, 0.587785f},    {0.864188f, 0.442863f, 0.238856f},    {0.688191f, 0.587785f, 0.425325f},
    {0.809017f, 0.309017f, 0.500000f},    {0.681718f, 0.147621f, 0.716567f},    {0.587785f, 0.425325f, 0.688191f},
    {0.955423f, 0.295242f, 0.000000f},    {1.000000f, 0.000000f, 0.000000f},    {0.951056f, 0.162460f, 0.262866f},
    {0.850651f, -0.525731f, 0.000000f},   {0.955423f, -0.295242f, 0.000000f},   {0.864188f, -0.442863f, 0.238856f},
    {0.951056f, -0.162460f, 0.262866f},   {0.809017f, -0.309017f, 0.500000f},   {0.681718f, -0.147621f, 0.716567f},
    {0.850651f, 0.000000f, 0.525731f},    {0.864188f, 0.442863f, -0.238856f},   {0.809017f, 0.309017f, -0.500000f},
    {0.951056f, 0.162460f, -0.262866f},   {0.525731f, 0.000000f, -0.850651f},   {0.681718f, 0.147621f, -0.716567f},
    {0.681718f, -0.147621f, -0.716567f},  {0.850651f, 0.000000f, -0.525731f},   {0.809017f, -0.309017f, -0.500000f},
    {0.864188f, -0.442863f, -0.238856f},  {0.951056f, -0.162460f, -0.262866f},  {0.147621f, 0.716567f, -0.681718f},
    {0.309017f, 0.500000f, -0.809017f},   {0.425325f, 0.688191f, -0.587785f},   {0.442863f, 0.238856f, -0.864188f},
    {0.587785f, 0.425325f, -0.688191f},   {0.688191f, 0.587785f, -0.425325f},   {-0.147621f, 0.716567f, -0.681718f},
    {-0.309017f, 0.500000f, -0.809017f},  {0.000000f, 0.525731f, -0.850651f},   {-0.525731f, 0.000000f, -0.850651f},
    {-0.442863f, 0.238856f, -0.864188f},  {-0.295242f, 0.000000f, -0.955423f},  {-0.162460f, 0.262866f, -0.951056f},
    {0.000000f, 0.000000f, -1.000000f},   {0.295242f, 0.000000f, -0.955423f},   {0.162460f, 0.262866f, -0.951056f},
    {-0.442863f, -0.238856f, -0.864188f}, {-0.309017f, -0.500000f, -0.809017f}, {-0.162460f, -0.262866f, -0.951056f},
    {0.000000f, -0.850651f, -0.525731f},  {-0.147621f, -0.716567f, -0.681718f}, {0.147621f, -0.716567f, -0.681718f},
    {0.000000f, -0.525731f, -0.850651f},  {0.309017f, -0.500000f, -0.809017f},  {0.442863f, -0.238856f, -0.864188f},
    {0.162460f, -0.262866f, -0.951056f},  {0.238856f, -0.864188f, -0.442863f},  {0.500000f, -0.809017f, -0.309017f},
    {0.425325f, -0.688191f, -0.587785f},  {0.716567f, -0.681718f, -0.147621f},  {0.688191f, -0.587785f, -0.425325f},
    {0.587785f, -0.425325f, -0.688191f},  {0.000000f, -0.955423f, -0.295242f},  {0.000000f, -1.000000f, 0.000000f},
    {0.262866f, -0.951056f, -0.162460f},  {0.000000f, -0.850651f, 0.525731f},   {0.000000f, -0.955423f, 0.295242f},
    {0.238856f, -0.864188f, 0.442863f},   {0.262866f, -0.951056f, 0.162460f},   {0.500000f, -0.809017f, 0.309017f},
    {0.716567f, -0.681718f, 0.147621f},   {0.525731f, -0.850651f, 0.000000f},   {-0.238856f, -0.864188f, -0.442863f},
    {-0.500000f, -0.809017f, -0.309017f}, {-0.262866f, -0.951056f, -0.162460f}, {-0.850651f, -0.525731f, 0.000000f},
    {-0.716567f, -0.681718f, -0.147621f}, {-0.716567f, -0.681718f, 0.147621f},  {-0.525731f, -0.850651f, 0.000000f},
    {-0.500000f, -0.809017f, 0.309017f},  {-0.238856f, -0.864188f, 0.442863f},  {-0.262866f, -0.951056f, 0.162460f},
    {-0.864188f, -0.442863f, 0.238856f},  {-0.809017f, -0.309017f, 0.500000f},  {-0.688191f, -0.587785f, 0.425325f},
    {-0.681718f, -0.147621f, 0.716567f},  {-0.442863f, -0.238856f, 0.864188f},  {-0.587785f, -0.425325f, 0.688191f},
    {-0.309017f, -0.500000f, 0.809017f},  {-0.147621f, -0.716567f, 0.681718f},  {-0.425325f, -0.688191f, 0.587785f},
    {-0.162460f, -0.262866f, 0.951056f},  {0.442863f, -0.238856f, 0.864188f},   {0.162460f, -0.262866f, 0.951056f},
    {0.309017f, -0.500000f, 0.809017f},   {0.147621f, -0.716567f, 0.681718f},   {0.000000f, -0.525731f, 0.850651f},
    {0.425325f, -0.688191f, 0.587785f},   {0.587785f, -0.425325f, 0.688191f},   {0.688191f, -0.587785f, 0.425325f},
    {-0.955423f, 0.295242f, 0.000000f},   {-0.951056f, 0.162460f, 0.262866f},   {-1.000000f, 0.000000f, 0.000000f},
    {-0.850651f, 0.000000f, 0.525731f},   {-0.955423f, -0.295242f, 0.000000f},  {-0.951056f, -0.162460f, 0.262866f},
    {-0.864188f, 0.442863f, -0.238856f},  {-0.951056f, 0.162460f, -0.262866f},  {-0.809017f, 0.309017f, -0.500000f},
    {-0.864188f, -0.442863f, -0.238856f}, {-0.951056f, -0.162460f, -0.262866f}, {-0.809017f, -0.309017f, -0.500000f},
    {-0.681718f, 0.147621f, -0.716567f},  {-0.681718f, -0.147621f, -0.716567f}, {-0.850651f, 0.000000f, -0.525731f},
    {-0.688191f, 0.587785f, -0.425325f},  {-0.587785f, 0.425325f, -0.688191f},  {-0.425325f, 0.688191f, -0.587785f},
    {-0.425325f, -0.688191f, -0.587785f}, {-0.587785f, -0.425325f, -0.688191f}, {-0.688191f, -0.587785f, -0.425325f},
};

// The sum of squares is formed in float, so the root of a very small vector can underflow to 0 and
// that of a huge one can become infinite.
float VectorMagnitude(const vec3_t v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Scales v in place and returns the length it had before: (3, 0, 4) becomes (0.6, 0, 0.8) and 5 is
// returned. A zero vector is left as it is and gives 0, which PlaneFromTriangle uses to detect a
// degenerate triangle and VectorMakeNormals to detect a failed projection.
float VectorNormalize(vec3_t v) {
    float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length) {
        float ilength = 1.0f / length;
        v[0] *= ilength;
        v[1] *= ilength;
        v[2] *= ilength;
    }
    return length;
}

// The length is taken before dst is written, so src and dst may be the same vector.
float VectorNormalizeTo(const vec3_t src, vec3_t dst) {
    float length = sqrtf(src[0] * src[0] + src[1] * src[1] + src[2] * src[2]);
    if (length) {
        float ilength = 1.0f / length;
        dst[0] = src[0] * ilength;
        dst[1] = src[1] * ilength;
        dst[2] = src[2] * ilength;
    } else {
        // dst may hold nothing yet, so a zero-length source must still store a defined result.
        VectorClear(dst);
    }
    return length;
}

// Approximates 1/sqrt(x) for positive x. Shifting the float's bits right halves its exponent, and
// subtracting from the constant negates it, which gives a rough first guess; one Newton step then
// refines it. For x = 4 the guess is about 0.4831 and the result about 0.4992, against an exact
// 0.5.
float K_InvSqrt(float x) {
    float y = Com_BitsFloat(0x5f3759df - (Com_FloatBits(x) >> 1));
    return y * (1.5f - 0.5f * x * y * y);
}

// Clearing the top bit removes the IEEE sign without a branch, so -0 becomes +0 as well.
float K_AbsFloat(float f) { return Com_BitsFloat(Com_FloatBits(f) & 0x7fffffff); }

// Advances the caller's seed and returns a value from 0 up to but not including 1. The same
// starting seed repeats the same sequence: seed 0 becomes 1 and gives 1/65536, then becomes 69070
// and gives 3534/65536, about 0.054. The step is done unsigned because signed overflow is
// undefined in C++.
float K_RandomFloat(int *seed) {
    *seed = (int)((uint32_t)*seed * 69069u + 1u);
    // Just the low 16 bits are used, so there are 65536 possible results, and dividing by 65536
    // rather than 65535 keeps 1.0 out.
    return (float)(*seed & 0xffff) / 65536.0f;
}

// Saturates instead of wrapping: 200 gives 127, where a plain cast would give -56.
signed char ClampToSignedByte(int i) {
    if (i < -128) return -128;
    if (i > 127) return 127;
    return (signed char)i;
}

// Packs red into the lowest byte and alpha into the highest. The cast truncates, so 0.5 becomes
// 127 and 1.0 becomes 255. Components are expected in 0..1, since the mask keeps just the low 8
// bits and does not clamp.
uint32_t ColorToPackedRGBA(float r, float g, float b, float a) {
    uint32_t ir = (uint32_t)(int)(r * 255) & 0xff;
    uint32_t ig = (uint32_t)(int)(g * 255) & 0xff;
    uint32_t ib = (uint32_t)(int)(b * 255) & 0xff;
    uint32_t ia = (uint32_t)(int)(a * 255) & 0xff;
    return ir | (ig << 8) | (ib << 16) | (ia << 24);
}

float Com_ClampedArcCos(float x) {
    // Rounding can push a cosine built from dot products just past +-1, where
    // acos has no value; clamp the input so such callers get 0 or pi.
    if (x < -1.0f)
        x = -1.0f;
    else if (x > 1.0f)
        x = 1.0f;
    float angle = acosf(x);
    if (angle > K_PI_F) return K_PI_F;
    if (angle < -K_PI_F) return K_PI_F;
    return angle;
}

// Returns the index of the table direction with the largest dot product against dir. dir need not
// be of unit length, because a positive scale changes every dot product alike and leaves the
// winner the same.
int DirectionToByte(const vec3_t dir) {
    // A null direction shares index 0 with a zero vector, whose dot products never exceed the
    // starting bestDot.
    if (!dir) return 0;
    int best = 0;
    float bestDot = 0;
    for (int i = 0; i < 162; i++) {
        float d = DotProduct(dir, k_directionTable[i]);
        // The strict comparison keeps the lowest index when two directions tie, so the result
        // depends on the table order.
        if (d > bestDot) {
            bestDot = d;
            best = i;
        }
    }
    return best;
}

static inline float RadToDeg(float r) { return r * 180.0f / K_PI_F; }

// Turns a direction into pitch, yaw and roll in degrees, with yaw brought into 0..360 and pitch
// stored negated, so looking up is negative. (1, 0, 1) gives pitch -45; (1, 0, -1) first gives
// -45, wraps to 315 and is stored as -315, the same angle as 45. Roll cannot be derived from a
// direction and is 0.
void VectorToAngles(const vec3_t value, vec3_t angles) {
    float yaw, pitch;
    // A vertical vector has no heading, so yaw is fixed at 0. A zero vector also lands here and,
    // failing the > 0 test, is treated as pointing straight down.
    if (value[1] == 0 && value[0] == 0) {
        yaw = 0;
        pitch = value[2] > 0 ? 90 : 270;
    } else {
        if (value[0])
            yaw = RadToDeg(atan2f(value[1], value[0]));
        else
            yaw = value[1] > 0 ? 90 : 270;
        if (yaw < 0) yaw += 360;

        float forward = sqrtf(value[0] * value[0] + value[1] * value[1]);
        pitch = RadToDeg(atan2f(value[2], forward));
        if (pitch < 0) pitch += 360;
    }
    angles[0] = -pitch;
    angles[1] = yaw;
    angles[2] = 0;
}

// Same conversion as VectorToAngles, but the angles stay centred on zero: yaw within -180..180 and
// pitch within -90..90. (1, 0, -1) gives pitch 45 here instead of -315, which suits callers that
// compare or clamp angles directly.
void VectorToAnglesSigned(const vec3_t value, vec3_t angles) {
    float yaw, pitch;
    if (value[1] == 0 && value[0] == 0) {
        yaw = 0;
        // The sign is flipped when stored, so straight up ends as pitch -90 and straight down, or
        // a zero vector, as 90.
        pitch = value[2] > 0 ? 90 : -90;
    } else {
        if (value[0])
            yaw = RadToDeg(atan2f(value[1], value[0]));
        else
            yaw = value[1] > 0 ? 90 : -90;
        if (yaw < -180) yaw += 360;
        if (yaw > 180) yaw -= 360;

        float forward = sqrtf(value[0] * value[0] + value[1] * value[1]);
        pitch = RadToDeg(atan2f(value[2], forward));
        if (pitch < -90) pitch += 180;
        if (pitch > 90) pitch -= 180;
    }
    angles[0] = -pitch;
    angles[1] = yaw;
    angles[2] = 0;
}

// Builds the three unit axes for pitch, yaw and roll in degrees; a caller passes null for an axis
// it does not want. Zero angles give forward (1, 0, 0), right (0, -1, 0) and up (0, 0, 1). The
// angles are all read before the first write.
void AnglesToVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up) {
    float angle = angles[1] * DEG2RAD_FACTOR;
    float sy = sinf(angle), cy = cosf(angle);
    angle = angles[0] * DEG2RAD_FACTOR;
    float sp = sinf(angle), cp = cosf(angle);
    angle = angles[2] * DEG2RAD_FACTOR;
    float sr = sinf(angle), cr = cosf(angle);

    if (forward) {
        forward[0] = cp * cy;
        forward[1] = cp * sy;
        // Positive pitch tilts forward downwards, which matches the negated pitch that
        // VectorToAngles stores.
        forward[2] = -sp;
    }
    if (right) {
        right[0] = -sr * sp * cy + cr * sy;
        right[1] = -sr * sp * sy - cr * cy;
        right[2] = -sr * cp;
    }
    if (up) {
        up[0] = cr * sp * cy + sr * sy;
        up[1] = cr * sp * sy - sr * cy;
        up[2] = cr * cp;
    }
}

void AxisSetIdentity(vec3_t axis[3]) {
    VectorSet(axis[0], 1, 0, 0);
    VectorSet(axis[1], 0, 1, 0);
    VectorSet(axis[2], 0, 0, 1);
}

void AxisCopy(const vec3_t in[3], vec3_t out[3]) {
    VectorCopy(in[0], out[0]);
    VectorCopy(in[1], out[1]);
    VectorCopy(in[2], out[2]);
}

// Computes a times b with row-major indices. Results go straight into out while the inputs are
// still being read, so out must not be a or b.
void Matrix3Multiply(const float a[3][3], const float b[3][3], float out[3][3]) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
}

// Each output component is the dot product with one axis row. With orthonormal rows this expresses
// in, given in the outer frame, in the frame of those axes.
void VectorRotateByAxis(const vec3_t in, const vec3_t axis[3], vec3_t out) {
    // Through a copy, so that out may be in.
    float r0 = DotProduct(in, axis[0]);
    float r1 = DotProduct(in, axis[1]);
    float r2 = DotProduct(in, axis[2]);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
}

// Removes from point its component along normal, leaving its projection on the plane through the
// origin. normal must not be zero, as its squared length is divided by. Point (1, 2, 3) with
// normal (0, 0, 2) gives k = 0.25 and d = 1.5, so z becomes 3 - 1.5 * 2 = 0.
void VectorProjectOnPlane(vec3_t out, const vec3_t point, const vec3_t normal) {
    float k = 1.0f / DotProduct(normal, normal);
    float d = DotProduct(normal, point) * k;
    if (k > 1.0f - 1e-5f && k < 1.0f + 1e-5f) {
        // Unit normals (within rounding) keep the established arithmetic bit for bit:
        // the normal is scaled by k before it is subtracted.
        out[0] = point[0] - d * (normal[0] * k);
        out[1] = point[1] - d * (normal[1] * k);
        out[2] = point[2] - d * (normal[2] * k);
    } else {
        // d already carries the 1/|n|^2; scaling the normal by it a second time would
        // leave a component along any normal that is not of unit length.
        out[0] = point[0] - d * normal[0];
        out[1] = point[1] - d * normal[1];
        out[2] = point[2] - d * normal[2];
    }
}

// Returns a unit vector at right angles to src, which should itself be of unit length. It projects
// the coordinate axis on which src has its smallest component: (1, 0, 0) selects the y axis and
// gives (0, 1, 0).
void VectorPerpendicular(vec3_t out, const vec3_t src) {
    int pos = 0;
    float minelem = 1.0f;
    for (int i = 0; i < 3; i++) {
        // The smallest component of a unit vector is at most about 0.577, so the chosen axis is
        // far from parallel to src and its projection keeps a length of at least about 0.816 to
        // normalize.
        if (fabsf(src[i]) < minelem) {
            pos = i;
            minelem = fabsf(src[i]);
        }
    }
    vec3_t temp = {0, 0, 0};
    temp[pos] = 1.0f;
    VectorProjectOnPlane(out, temp, src);
    VectorNormalize(out);
}

// Rotates point about the line through the origin along dir, which must be of unit length. It
// changes to a basis whose third axis is dir, turns in the plane of the other two, and changes
// back. Turning (1, 0, 0) by 90 degrees about (0, 0, 1) gives (0, 1, 0).
void VectorRotateAroundAxis(vec3_t out, const vec3_t dir, const vec3_t point, float degrees) {
    vec3_t f, r, u;
    VectorCopy(dir, f);
    VectorPerpendicular(r, f);
    CrossProduct(r, f, u);

    float m[3][3], t[3][3];
    for (int i = 0; i < 3; i++) {
        // The basis vectors are the columns of m, so m maps basis coordinates to world
        // coordinates.
        m[i][0] = r[i];
        m[i][1] = u[i];
        m[i][2] = f[i];
    }
    for (int i = 0; i < 3; i++) {
        // The basis is orthonormal, so its transpose is its inverse and no general matrix
        // inversion is needed.
        for (int j = 0; j < 3; j++) t[i][j] = m[j][i];
    }

    float theta = degrees * K_PI_F / 180.0f;
    float z[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    z[0][0] = cosf(theta);
    z[0][1] = sinf(theta);
    z[1][0] = -sinf(theta);
    z[1][1] = cosf(theta);

    float tmp[3][3], rot[3][3];
    // The order matters: applied to a point, t acts first, then the turn z, then m.
    Matrix3Multiply(m, z, tmp);
    Matrix3Multiply(tmp, t, rot);

    vec3_t p;
    VectorCopy(point, p);   // out may be point
    for (int i = 0; i < 3; i++) out[i] = DotProduct(rot[i], p);
}

// Completes a unit forward into a right-handed set of perpendicular unit vectors, with up as right
// cross forward. Forward (1, 0, 0) gives right (0, -1, 0) and up (0, 0, 1), as AnglesToVectors
// does for zero angles. right must not be the same array as forward, which is still read after
// right is written.
void VectorMakeNormals(const vec3_t forward, vec3_t right, vec3_t up) {
    // The rotated-and-swapped start vector is parallel to forward for
    // +-(1, 1, -1)/sqrt(3) and nearly so around it; there it projects to
    // (almost) nothing, so take the best-conditioned perpendicular instead.
    right[0] = forward[2];
    right[1] = -forward[0];
    right[2] = forward[1];

    float d = DotProduct(right, forward);
    // Subtracting d times forward removes the whole parallel part just when forward has unit
    // length.
    VectorMA(right, -d, forward, right);
    // VectorNormalize returns the length from before scaling, so this one call both normalizes
    // right and tells whether too little was left to trust its direction.
    if (VectorNormalize(right) < 0.01f) VectorPerpendicular(right, forward);
    CrossProduct(right, forward, up);
}

// Stores a unit normal and, in plane[3], the distance for which dot(p, normal) equals it on the
// plane. The normal faces the side from which a, b, c run clockwise: (0,0,0), (0,1,0), (1,0,0)
// gives (0, 0, 1).
int PlaneFromTriangle(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c) {
    vec3_t d1, d2;
    VectorSubtract(b, a, d1);
    VectorSubtract(c, a, d2);
    CrossProduct(d2, d1, plane);
    // Points on one line, or coinciding points, span no plane; the caller gets 0 and plane[3] is
    // not written.
    if (VectorNormalize(plane) == 0) return 0;
    plane[3] = DotProduct(a, plane);
    return 1;
}

// Records which normal components are negative, bit 0 for x to bit 2 for z: (0.6, -0.8, 0) gives
// 2. BoxPlaneSide picks box corners from these bits, so run this again whenever the normal
// changes.
void PlaneComputeSignBits(clip_plane_t *plane) {
    int bits = 0;
    for (int i = 0; i < 3; i++) {
        if (plane->normal[i] < 0) bits |= 1 << i;
    }
    plane->signbits = (byte)bits;
}

// Returns 1 when the box is in front of the plane, 2 when behind, and 3 when it crosses.
// plane->signbits must match the normal. A box touching the plane from the front gives 1, but one
// touching it from behind gives 3, because the first test below includes equality.
int BoxPlaneSide(const vec3_t mins, const vec3_t maxs, const clip_plane_t *plane) {
    // Corner 1 is the one furthest along the normal, corner 2 the one furthest against it.
    // The sign bits index the corners directly: no branch on a plane's orientation.
    const float *n = plane->normal;
    const int bits = plane->signbits;
    const float *bound[2] = {mins, maxs};
    // Index 1 is maxs, so a clear sign bit sends corner 1 to the maximum and corner 2 to the
    // minimum. With signbits 2, corner 1 is (maxs x, mins y, maxs z).
    const float c1x = bound[~bits & 1][0], c2x = bound[bits & 1][0];
    const float c1y = bound[(~bits >> 1) & 1][1], c2y = bound[(bits >> 1) & 1][1];
    const float c1z = bound[(~bits >> 2) & 1][2], c2z = bound[(bits >> 2) & 1][2];
    const float d1 = n[0] * c1x + n[1] * c1y + n[2] * c1z;
    const float d2 = n[0] * c2x + n[1] * c2y + n[2] * c2z;

    int sides = 0;
    if (d1 >= plane->dist) sides = 1;
    if (d2 < plane->dist) sides |= 2;
    return sides;
}

// Starts with an inside-out box, so the first BoundsAddPoint replaces both ends. This relies on
// coordinates lying within -99999..99999.
void BoundsClear(vec3_t mins, vec3_t maxs) {
    mins[0] = mins[1] = mins[2] = 99999;
    maxs[0] = maxs[1] = maxs[2] = -99999;
}

void BoundsAddPoint(const vec3_t v, vec3_t mins, vec3_t maxs) {
    for (int i = 0; i < 3; i++) {
        if (v[i] < mins[i]) mins[i] = v[i];
        // Not an else: the first point after BoundsClear has to set both the minimum and the
        // maximum.
        if (v[i] > maxs[i]) maxs[i] = v[i];
    }
}

// Radius of a sphere around the origin, not around the box centre, that holds the whole box.
// Taking the larger magnitude on each axis finds the farthest corner: mins (-3, 0, 0) and maxs (1,
// 4, 0) give (3, 4, 0) and so 5.
float BoundsRadius(const vec3_t mins, const vec3_t maxs) {
    vec3_t corner;
    for (int i = 0; i < 3; i++) {
        float a = fabsf(mins[i]);
        float b = fabsf(maxs[i]);
        corner[i] = a > b ? a : b;
    }
    return VectorMagnitude(corner);
}
