/*
 * Supplies the 4x4 float matrix maths behind transform handling: products, inverses through the
 * adjugate, splitting a transform into perspective, translation, scale, skew and a rotation
 * quaternion, rebuilding a matrix from those parts, and interpolating matrices or their
 * decompositions. decomposeTransform and composeTransform share one layout, with translation in
 * row 3 and perspective in column 3. interpolateDecompositions blends two decompositions part by
 * part. For rotation it uses quaternionBlend, which relies on the approximate sine and arccosine
 * defined here. Smaller helpers split projections, test matrices, compute barycentric weights and
 * step a seeded random generator.
 */
#include "prism/matrix.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Prism {

namespace {

constexpr float Epsilon = 1.1920929e-7f; // 2^-23
constexpr float Pi = 3.14159265358979f;

// The comparison is strict, so a magnitude of exactly Epsilon is not zero. The threshold is
// absolute, so a small but meaningful value such as 1e-8 also counts as zero.
bool isZero(float value) { return std::fabs(value) < Epsilon; }

// Ignores w, so points and directions with any w give the same result; dot4 includes w for
// quaternions.
float dot3(const Vector4 &a, const Vector4 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float dot4(const Vector4 &a, const Vector4 &b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
float length3(const Vector4 &v) { return std::sqrt(dot3(v, v)); }

// The usual a × b on xyz, with w set to 0 so the result is a direction.
Vector4 cross3(const Vector4 &a, const Vector4 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

Vector4 lerp4(const Vector4 &a, const Vector4 &b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

// Cofactors of the whole matrix and its determinant; the inverse is the adjugate over it.
float cofactors(const Matrix4 &matrix, float out[16]) {
    // out receives the adjugate. out[0], out[4], out[8] and out[12] are the signed minors of m[0]
    // to m[3], so the returned value is the determinant expanded along those four elements, and
    // the same array serves as the inverse's numerators.
    const float *m = matrix.m;
    out[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    out[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    out[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    out[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    out[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    out[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    out[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    out[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    out[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    out[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    out[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    out[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    out[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    out[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    out[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    out[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    return m[0] * out[0] + m[1] * out[4] + m[2] * out[8] + m[3] * out[12];
}

// Computes all sixteen adjugate values only to reuse their expansion, then throws them away.
float determinant(const Matrix4 &m) {
    float unused[16];
    return cofactors(m, unused);
}

} // namespace

// Built once on first call as a function-local static, then shared by reference; the callers shown
// here copy it into a local before editing.
const Matrix4 &Matrix4::identity() {
    static const Matrix4 value = [] {
        Matrix4 m;
        m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
        return m;
    }();
    return value;
}

// Writes the cosine and sine pattern into (0,0), (0,2), (2,0) and (2,2), leaving index 1 and row
// and column 3 as identity; the angle is in radians, as std::cos takes it.
Matrix4 Matrix4::rotationAboutAxisA(float angle) {
    Matrix4 m = identity();
    m(0, 0) = std::cos(angle);
    m(0, 2) = std::sin(angle);
    m(2, 0) = -std::sin(angle);
    m(2, 2) = std::cos(angle);
    return m;
}

// The same pattern in the (1,1), (1,2), (2,1), (2,2) block, with the sine signs placed the other
// way round from rotationAboutAxisA; index 0 stays identity.
Matrix4 Matrix4::rotationAboutAxisB(float angle) {
    Matrix4 m = identity();
    m(1, 1) = std::cos(angle);
    m(1, 2) = -std::sin(angle);
    m(2, 1) = std::sin(angle);
    m(2, 2) = std::cos(angle);
    return m;
}

// w is forced to 0, so scaleToLength and combineVectors (which also zero w) work on pure xyz rows;
// row 3 and column 3 are not read.
void Matrix4::upper3x3Rows(const Matrix4 &matrix, Vector4 rows[3]) {
    for (int r = 0; r < 3; r++) {
        rows[r] = {matrix(r, 0), matrix(r, 1), matrix(r, 2), 0.0f};
    }
}

Matrix4 operator*(const Matrix4 &a, const Matrix4 &b) {
    // Each result row is a sum of b's rows scaled by broadcast elements, four lanes at a time.
    Matrix4 out;
    for (int i = 0; i < 4; i++) {
        for (int c = 0; c < 4; c++) {
            // Element (i, c) is the dot product of a's row i with b's column c, where rows lie
            // four floats apart. For example, translationMatrix(t) * translationMatrix(u) gives
            // row 3 = t + u.
            out.m[i * 4 + c] = a.m[i * 4 + 0] * b.m[c] + a.m[i * 4 + 1] * b.m[4 + c] + a.m[i * 4 + 2] * b.m[8 + c] +
                               a.m[i * 4 + 3] * b.m[12 + c];
        }
    }
    return out;
}

// A zero determinant makes the reciprocal infinite, so the result fills with infinities and NaNs;
// decomposeTransform tests persp's determinant with isZero before calling this.
Matrix4 inverseMatrix(const Matrix4 &m) {
    Matrix4 out;
    const float det = cofactors(m, out.m);
    const float reciprocal = 1.0f / det;
    for (float &value : out.m) {
        value *= reciprocal;
    }
    return out;
}

// valid and flipped are stored as 1 or 0. On failure the other members are not written, because
// decomposeTransform assigns its outputs only after every check passes.
TransformDecomposition::TransformDecomposition(const Matrix4 &matrix) {
    bool isFlipped = false;
    valid = decomposeTransform(matrix, orientation, scale, skew, translation, perspective, isFlipped) ? 1 : 0;
    flipped = isFlipped ? 1 : 0;
}

bool decomposeTransform(const Matrix4 &matrix, Quaternion &orientation, Vector4 &scale, Vector4 &skew,
                        Vector4 &translation, Vector4 &perspective, bool &flipped) {
    // A zero (3,3) element cannot be divided out, so the decomposition fails and leaves every
    // output untouched.
    if (isZero(matrix(3, 3))) {
        return false;
    }
    Matrix4 local = matrix;
    const float w = matrix(3, 3);
    // Dividing every element by w makes (3,3) equal 1; for example, w = 2 also halves the
    // translation row.
    for (float &value : local.m) {
        value /= w;
    }
    Matrix4 persp = local;
    // persp keeps the matrix but resets its perspective column to (0,0,0,1), so its determinant
    // equals that of the upper 3x3 block.
    persp(0, 3) = persp(1, 3) = persp(2, 3) = 0.0f;
    persp(3, 3) = 1.0f;
    // A non-zero determinant means the three upper rows are independent, so every length divided
    // by in the row steps below is non-zero.
    if (isZero(determinant(persp))) {
        return false;
    }

    Vector4 outPerspective{0.0f, 0.0f, 0.0f, 1.0f};
    // A perspective is solved for only when the column is non-zero: outPerspective becomes
    // inverse(persp) times that column, and the column is then reset so later steps see an affine
    // matrix. Otherwise the default (0,0,0,1) stands.
    if (!isZero(local(0, 3)) || !isZero(local(1, 3)) || !isZero(local(2, 3))) {
        const float rhs[4] = {local(0, 3), local(1, 3), local(2, 3), local(3, 3)};
        const Matrix4 inverse = inverseMatrix(persp);
        for (int i = 0; i < 4; i++) {
            outPerspective[i] = inverse(i, 0) * rhs[0] + inverse(i, 1) * rhs[1] + inverse(i, 2) * rhs[2] +
                                inverse(i, 3) * rhs[3];
        }
        local(0, 3) = local(1, 3) = local(2, 3) = 0.0f;
        local(3, 3) = 1.0f;
    }

    // Translation comes from row 3 once perspective has been removed; its w is 0.
    Vector4 outTranslation{local(3, 0), local(3, 1), local(3, 2), 0.0f};
    Vector4 rows[3];
    Matrix4::upper3x3Rows(local, rows);
    Vector4 outScale, outSkew;

    // Gram-Schmidt on the rows: each row's length is a scale, and its projection onto the earlier
    // normalised rows, removed before measuring, is a shear. For example, rows (2,0,0), (1,3,0),
    // (0,0,4) give scale (2,3,4), skew.z = 1/3, and skew.x = skew.y = 0.
    outScale.x = length3(rows[0]);
    rows[0] = scaleToLength(rows[0], 1.0f);
    outSkew.z = dot3(rows[0], rows[1]);
    rows[1] = combineVectors(rows[1], rows[0], 1.0f, -outSkew.z);
    outScale.y = length3(rows[1]);
    rows[1] = scaleToLength(rows[1], 1.0f);
    // Each shear is divided by the later row's scale, so it is stored relative to that scale
    // rather than as a raw projection.
    outSkew.z /= outScale.y;
    outSkew.y = dot3(rows[0], rows[2]);
    rows[2] = combineVectors(rows[2], rows[0], 1.0f, -outSkew.y);
    outSkew.x = dot3(rows[1], rows[2]);
    rows[2] = combineVectors(rows[2], rows[1], 1.0f, -outSkew.x);
    outScale.z = length3(rows[2]);
    rows[2] = scaleToLength(rows[2], 1.0f);
    outSkew.y /= outScale.z;
    outSkew.x /= outScale.z;

    // A negative triple product of the orthonormal rows means a reflection. Negating every scale
    // and row turns it into a proper rotation before the quaternion step, and flipped records that
    // this happened.
    const bool isFlipped = dot3(rows[0], cross3(rows[1], rows[2])) < 0.0f;
    if (isFlipped) {
        outScale = {-outScale.x, -outScale.y, -outScale.z, 0.0f};
        for (Vector4 &row : rows) {
            row = {-row.x, -row.y, -row.z, 0.0f};
        }
    }

    Quaternion q;
    // With a positive trace, trace + 1 exceeds 1, so root is at least 1. For example, identity
    // rows give trace 3, root 2, w = 1 and x = y = z = 0.
    const float trace = rows[0][0] + rows[1][1] + rows[2][2];
    if (trace > 0.0f) {
        float root = std::sqrt(trace + 1.0f);
        q.w = root * 0.5f;
        root = 0.5f / root;
        q.x = root * (rows[1][2] - rows[2][1]);
        q.y = root * (rows[2][0] - rows[0][2]);
        q.z = root * (rows[0][1] - rows[1][0]);
    } else {
        // Otherwise the largest diagonal element i is used. With trace <= 0 and rows[i][i] >=
        // trace / 3, the argument 2*rows[i][i] - trace + 1 is at least 1, so the division by root
        // never uses a tiny value. next cycles 0→1→2→0 to give j and k.
        static constexpr int next[3] = {1, 2, 0};
        int i = 0;
        if (rows[1][1] > rows[0][0]) {
            i = 1;
        }
        if (rows[2][2] > rows[i][i]) {
            i = 2;
        }
        const int j = next[i];
        const int k = next[j];
        float root = std::sqrt(rows[i][i] - rows[j][j] - rows[k][k] + 1.0f);
        q[i] = root * 0.5f;
        root = 0.5f / root;
        q[j] = root * (rows[i][j] + rows[j][i]);
        q[k] = root * (rows[i][k] + rows[k][i]);
        q.w = root * (rows[j][k] - rows[k][j]);
    }

    // Every output is assigned only here, after all the early returns.
    orientation = q;
    scale = outScale;
    skew = outSkew;
    translation = outTranslation;
    perspective = outPerspective;
    flipped = isFlipped;
    return true;
}

Matrix4 composeTransform(const Vector4 &scale, const Vector4 &skew, const Quaternion &orientation,
                         const Vector4 &translation, const Vector4 &perspective) {
    // Multiplies left to right: scale, then the shears in z, y, x order, then rotation,
    // translation and perspective. A shear is skipped when its skew is exactly zero.
    Matrix4 m = scaleMatrix(scale);
    if (skew.z != 0.0f) {
        Matrix4 k = Matrix4::identity();
        k(1, 0) = skew.z;
        m = m * k;
    }
    if (skew.y != 0.0f) {
        Matrix4 k = Matrix4::identity();
        k(2, 0) = skew.y;
        m = m * k;
    }
    if (skew.x != 0.0f) {
        Matrix4 k = Matrix4::identity();
        k(2, 1) = skew.x;
        m = m * k;
    }
    // The rotation block assumes a unit quaternion; other lengths do not give a pure rotation. The
    // quaternion (0,0,0,1) gives the identity block.
    const float x = orientation.x, y = orientation.y, z = orientation.z, w = orientation.w;
    Matrix4 r = Matrix4::identity();
    r(0, 0) = 1.0f - 2.0f * (y * y + z * z);
    r(0, 1) = 2.0f * (x * y + w * z);
    r(0, 2) = 2.0f * (x * z - w * y);
    r(1, 0) = 2.0f * (x * y - w * z);
    r(1, 1) = 1.0f - 2.0f * (x * x + z * z);
    r(1, 2) = 2.0f * (y * z + w * x);
    r(2, 0) = 2.0f * (x * z + w * y);
    r(2, 1) = 2.0f * (y * z - w * x);
    r(2, 2) = 1.0f - 2.0f * (x * x + y * y);
    m = m * r * translationMatrix(translation);
    // Perspective goes into column 3, where decomposeTransform read it from; (0,0,0,1) leaves the
    // product unchanged.
    Matrix4 q = Matrix4::identity();
    q(0, 3) = perspective.x;
    q(1, 3) = perspective.y;
    q(2, 3) = perspective.z;
    q(3, 3) = perspective.w;
    return m * q;
}

TransformDecomposition interpolateDecompositions(const TransformDecomposition &from, const TransformDecomposition &to,
                                                 float t, bool translation, bool rotation, bool scale, bool skew,
                                                 bool perspective, bool useSlerp) {
    // Starting from `to` means every part whose flag is false takes the target's value outright.
    TransformDecomposition out = to;
    // Only xyz are blended; w is kept from `from`.
    auto blendXyz = [t](const Vector4 &a, const Vector4 &b) {
        return Vector4{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w};
    };
    if (translation) {
        out.translation = blendXyz(from.translation, to.translation);
    }
    if (scale) {
        out.scale = blendXyz(from.scale, to.scale);
    }
    if (skew) {
        out.skew = blendXyz(from.skew, to.skew);
    }
    if (perspective) {
        out.perspective = lerp4(from.perspective, to.perspective, t);
    }
    if (rotation) {
        Quaternion target = to.orientation;
        // q and -q are the same rotation, so flipping the target when the dot is not positive
        // makes the blend take the shorter arc.
        if (dot4(from.orientation, target) <= 0.0f) {
            target = {-target.x, -target.y, -target.z, -target.w};
        }
        // quaternionBlend is given 1 - t, while lerp4 takes t directly. Neither keeps unit length,
        // hence the division by length. After the flip the dot is non-negative, so for t in [0, 1]
        // the blend of two unit quaternions never reaches zero length.
        Quaternion q = useSlerp ? quaternionBlend(from.orientation, target, 1.0f - t) : lerp4(from.orientation, target, t);
        const float length = std::sqrt(dot4(q, q));
        out.orientation = {q.x / length, q.y / length, q.z / length, q.w / length};
    }
    // The result is treated as a fresh decomposition: flipped is cleared and valid is set whatever
    // the inputs held.
    out.flipped = 0;
    out.valid = 1;
    return out;
}

// Approximate sine with range reduction. For example, v = 4 reduces to -2.283, folds to -0.858,
// and returns about -0.757, which is sin 4.
float approxSin(float v) {
    constexpr float TwoPi = 2.0f * Pi;
    const float turns = v / TwoPi;
    const float whole = std::trunc(turns);
    // n is the whole turns plus one more when the leftover fraction is about half a turn or more,
    // so v ends up within about half a turn of zero.
    const float n = whole + std::trunc(1.9999999f * (turns - whole));
    v -= TwoPi * n;
    // sin(π - v) = sin v folds v into [-π/2, π/2], the range where the odd polynomial below is
    // used.
    if (v < -Pi * 0.5f) {
        v = -Pi - v;
    } else if (v > Pi * 0.5f) {
        v = Pi - v;
    }
    const float v2 = v * v;
    return v * (1.0f + v2 * (-0.16665578f + v2 * (0.0083109383f + v2 * -0.00018447748f)));
}

// Works per lane, and inputs outside [-1, 1] give NaN. The polynomial in |x| times sqrt(1 - |x|)
// approximates acos of the magnitude, e.g. 0 gives 1.5707964 and 1 gives 0. Negative inputs use
// acos(-x) = π - acos(x).
Vector4 approxAcos(const Vector4 &x) {
    Vector4 out;
    for (int i = 0; i < 4; i++) {
        const float a = std::fabs(x[i]);
        if (a > 1.0f) {
            out[i] = NAN;
            continue;
        }
        const float r =
            (((((-0.0043601324f * a + 0.019467467f) * a - 0.045130268f) * a + 0.087973088f) * a - 0.21453293f) * a +
             1.5707964f) *
            std::sqrt(1.0f - a);
        out[i] = x[i] < 0.0f ? Pi - r : r;
    }
    return out;
}

Quaternion quaternionBlend(const Quaternion &from, const Quaternion &to, float oneMinusT) {
    // Clamping keeps approxAcos inside its domain, so theta is never NaN.
    const float d = std::clamp(dot4(from, to), -1.0f, 1.0f);
    const float theta = approxAcos({d, d, d, d}).x;
    const float sinTheta = approxSin(theta);
    // amount = sin(tθ) / sin θ with t = 1 - oneMinusT; when sin θ is exactly 0, plain t is used
    // instead. For example, θ = π/2 and t = 0.5 give amount sin(π/4) ≈ 0.707, which then drives a
    // straight lerp.
    const float amount = sinTheta == 0.0f ? 1.0f - oneMinusT : approxSin((1.0f - oneMinusT) * theta) / sinTheta;
    return lerp4(from, to, amount);
}

// Blends element by element with no renormalisation; t outside [0, 1] extrapolates.
Matrix4 lerpMatrix(const Matrix4 &a, const Matrix4 &b, float t) {
    Matrix4 out;
    for (int i = 0; i < 16; i++) {
        out.m[i] = a.m[i] + (b.m[i] - a.m[i]) * t;
    }
    return out;
}

Matrix4 lerpMatrixParts(const Matrix4 &a, const Matrix4 &b, bool translation, bool rotation, bool perspective,
                        float t) {
    // Parts left out keep b's values. Rows 0-2 of columns 0-2 blend only with rotation, row 3 of
    // columns 0-2 only with translation, and column 3 of every row only with perspective.
    Matrix4 out = b;
    auto blend = [&](int r, int c) { out(r, c) = a(r, c) + (b(r, c) - a(r, c)) * t; };
    for (int r = 0; r < 4; r++) {
        if ((r < 3 && rotation) || (r == 3 && translation)) {
            blend(r, 0);
            blend(r, 1);
            blend(r, 2);
        }
        if (perspective) {
            blend(r, 3);
        }
    }
    return out;
}

void decomposeProjection(const Matrix4 &m, Matrix4 &view, Matrix4 &projection) {
    // Splits m so that v * p gives it back. v's columns 0 and 1 are m's first two columns divided
    // by their xyz lengths sx and sy, which become p's diagonal. v's column 2 is m's column 3
    // negated, and p(2,3) = -1 restores it. p(2,2) and p(3,2) are solved from rows 0 and 3 of m's
    // column 2.
    Matrix4 v = Matrix4::identity();
    Matrix4 p = Matrix4::identity();
    p(2, 3) = -1.0f;
    p(3, 3) = 0.0f;
    for (int r = 0; r < 4; r++) {
        v(r, 2) = -m(r, 3);
    }
    p(2, 2) = m(0, 2) / -m(0, 3);
    p(3, 2) = m(3, 2) - p(2, 2) * v(3, 2);
    const float sx = std::sqrt(m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0) + m(2, 0) * m(2, 0));
    const float sy = std::sqrt(m(0, 1) * m(0, 1) + m(1, 1) * m(1, 1) + m(2, 1) * m(2, 1));
    p(0, 0) = sx;
    p(1, 1) = sy;
    for (int r = 0; r < 4; r++) {
        v(r, 0) = m(r, 0) / sx;
        v(r, 1) = m(r, 1) / sy;
    }
    // A NaN anywhere, such as 0/0 when m(0,2) and m(0,3) are both zero, makes the function fall
    // back to an identity view with m itself as the projection; only NaN is tested.
    if (matrixHasNaN(v) || matrixHasNaN(p)) {
        view = Matrix4::identity();
        projection = m;
        return;
    }
    view = v;
    projection = p;
}

bool isAffineMatrix(const Matrix4 &m) {
    // The comparisons are exact, so column 3 must be (0,0,0,1) exactly, though -0.0 still equals
    // 0.
    return m(0, 3) == 0.0f && m(1, 3) == 0.0f && m(2, 3) == 0.0f && m(3, 3) == 1.0f;
}

// Needs an exact element match; any rounding error makes it false.
bool isIdentityMatrix(const Matrix4 &m) {
    const Matrix4 &identity = Matrix4::identity();
    for (int i = 0; i < 16; i++) {
        if (m.m[i] != identity.m[i]) {
            return false;
        }
    }
    return true;
}

bool matrixHasNonUnitW(const Matrix4 &m) {
    // True only when w is neither within 1e-6 of 0 nor within 1e-6 of 1. So w = 2 or w = -1 gives
    // true, while w = 0 or w = 1 gives false.
    return std::fabs(m(3, 3)) >= 1e-6f && std::fabs(1.0f - m(3, 3)) >= 1e-6f;
}

bool matrixHasNaN(const Matrix4 &m) {
    return std::any_of(std::begin(m.m), std::end(m.m), [](float value) { return std::isnan(value); });
}

// Sums the absolute element differences; a NaN in either input makes the sum NaN.
float matrixDistanceL1(const Matrix4 &a, const Matrix4 &b) {
    float sum = 0.0f;
    for (int i = 0; i < 16; i++) {
        sum += std::fabs(a.m[i] - b.m[i]);
    }
    return sum;
}

// Translation goes in row 3, the same place decomposeTransform reads it from.
Matrix4 translationMatrix(const Vector4 &t) {
    Matrix4 m = Matrix4::identity();
    m(3, 0) = t.x;
    m(3, 1) = t.y;
    m(3, 2) = t.z;
    return m;
}

Matrix4 scaleMatrix(const Vector4 &s) {
    Matrix4 m = Matrix4::identity();
    m(0, 0) = s.x;
    m(1, 1) = s.y;
    m(2, 2) = s.z;
    return m;
}

// Divides w as well; a zero-length row gives infinities or NaN.
void normalizeRows3(Vector4 rows[3]) {
    for (int r = 0; r < 3; r++) {
        const float length = length3(rows[r]);
        rows[r] = {rows[r].x / length, rows[r].y / length, rows[r].z / length, rows[r].w / length};
    }
}

float trace3(const Matrix4 &m) { return m(0, 0) + m(1, 1) + m(2, 2); }

// Uses an absolute tolerance like isZero, not one scaled by the magnitudes.
bool nearlyEqual(float a, float b) { return std::fabs(a - b) < Epsilon; }

// Returns a*u + b*v on xyz with w set to 0; decomposeTransform uses it to subtract a row's
// projection.
Vector4 combineVectors(const Vector4 &u, const Vector4 &v, float a, float b) {
    return {a * u.x + b * v.x, a * u.y + b * v.y, a * u.z + b * v.z, 0.0f};
}

// A zero-length input divides by zero and gives non-finite components; decomposeTransform's
// determinant check keeps its rows away from that case.
Vector4 scaleToLength(const Vector4 &v, float length) {
    const float factor = length / length3(v);
    return {v.x * factor, v.y * factor, v.z * factor, 0.0f};
}

// The ratio is clamped to at least 1e-5 (1e-4 for the far plane below) to keep it positive. A NaN
// ratio passes through, because std::max returns its first argument when the comparison fails.
float estimateNearPlane(const Matrix4 &p) { return std::max((p(3, 2) + p(3, 3)) / (p(2, 2) + p(2, 3)), 1e-5f); }

float estimateFarPlane(const Matrix4 &p) { return std::max((p(3, 2) - p(3, 3)) / (p(2, 2) - p(2, 3)), 1e-4f); }

// For example, p(2,3) = -1 and p(1,1) = 1 give 2*atan(1) = π/2; the result is clamped to at least
// 0.01.
float estimateFieldOfView(const Matrix4 &p) { return std::max(2.0f * std::atan(-p(2, 3) / p(1, 1)), 0.01f); }

// Solves a = b + u*(c - b) + v*(d - b) in x and y only. For example, b = (0,0), c = (1,0), d =
// (0,1) and a = (0.25, 0.5) give u = 0.25 and v = 0.5. If b, c and d are collinear, the
// denominator is 0.
void barycentricCoordinates(const Vector4 &a, const Vector4 &b, const Vector4 &c, const Vector4 &d, float &u,
                            float &v) {
    const float v0x = c.x - b.x, v0y = c.y - b.y;
    const float v1x = d.x - b.x, v1y = d.y - b.y;
    const float v2x = a.x - b.x, v2y = a.y - b.y;
    const float d00 = v0x * v0x + v0y * v0y;
    const float d01 = v0x * v1x + v0y * v1y;
    const float d11 = v1x * v1x + v1y * v1y;
    const float d20 = v2x * v0x + v2y * v0y;
    const float d21 = v2x * v1x + v2y * v1y;
    const float denominator = d00 * d11 - d01 * d01;
    u = (d11 * d20 - d01 * d21) / denominator;
    v = (d00 * d21 - d01 * d20) / denominator;
}

float RandomGenerator::nextFloat() {
    // A linear congruential step in unsigned arithmetic, which wraps on overflow.
    state = state * 1664525u + 1013904223u;
    // The low 24 bits divided by 2^24 give a value in [0, 1) in steps of 2^-24, and every such
    // value is exactly representable in a float.
    return float(state & 0xFFFFFF) * (1.0f / 16777216.0f);
}

} // namespace Prism
