// Transforms as 4x4 float matrices: element (r, c) at index 4r + c, points are row vectors
// multiplied on the left (A * B applies A first), translation in row 3, quaternions (x, y, z, w).
// Products, inverses, the split of a transform into perspective, translation, scale, skew and
// rotation for blending between game frames, and the estimates the inspector shows.
#pragma once

#include <cstdint>

namespace Prism {

struct alignas(16) Vector4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    float &operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};
using Quaternion = Vector4;

struct alignas(16) Matrix4 {
    float m[16] = {};

    float &operator()(int row, int column) { return m[row * 4 + column]; }
    float operator()(int row, int column) const { return m[row * 4 + column]; }
    float *data() { return m; }
    const float *data() const { return m; }

    static const Matrix4 &identity();
    static Matrix4 zero() { return Matrix4(); }
    // About the y axis and about the x axis.
    static Matrix4 rotationAboutAxisA(float angle);
    static Matrix4 rotationAboutAxisB(float angle);
    // Rows 0 to 2 with their fourth lane 0.
    static void upper3x3Rows(const Matrix4 &matrix, Vector4 rows[3]);

    bool operator==(const Matrix4 &) const = default;
};

// a * b: row i of the result is sum over k of a(i, k) * row k of b.
Matrix4 operator*(const Matrix4 &a, const Matrix4 &b);
// Inverse from cofactors and the reciprocal of the determinant; a singular matrix gives
// infinities or NaNs, which callers accept.
Matrix4 inverseMatrix(const Matrix4 &m);

struct TransformDecomposition {
    Quaternion orientation;
    Vector4 scale;
    Vector4 skew;
    Vector4 translation;
    Vector4 perspective;
    uint8_t flipped = 0;
    uint8_t valid = 0;

    TransformDecomposition() = default;
    explicit TransformDecomposition(const Matrix4 &matrix);
};

bool decomposeTransform(const Matrix4 &matrix, Quaternion &orientation, Vector4 &scale, Vector4 &skew,
                        Vector4 &translation, Vector4 &perspective, bool &flipped);
Matrix4 composeTransform(const Vector4 &scale, const Vector4 &skew, const Quaternion &orientation,
                         const Vector4 &translation, const Vector4 &perspective);
TransformDecomposition interpolateDecompositions(const TransformDecomposition &from, const TransformDecomposition &to,
                                                 float t, bool translation, bool rotation, bool scale, bool skew,
                                                 bool perspective, bool useSlerp);
Quaternion quaternionBlend(const Quaternion &from, const Quaternion &to, float oneMinusT);
float approxSin(float v);
Vector4 approxAcos(const Vector4 &x);

Matrix4 lerpMatrix(const Matrix4 &a, const Matrix4 &b, float t);
Matrix4 lerpMatrixParts(const Matrix4 &a, const Matrix4 &b, bool translation, bool rotation, bool perspective,
                        float t);
// Splits a (rigid view) x (perspective projection) product; falls back to (identity, m) when a
// part would hold a NaN.
void decomposeProjection(const Matrix4 &m, Matrix4 &view, Matrix4 &projection);

bool isAffineMatrix(const Matrix4 &m);
bool isIdentityMatrix(const Matrix4 &m);
bool matrixHasNonUnitW(const Matrix4 &m);
bool matrixHasNaN(const Matrix4 &m);
float matrixDistanceL1(const Matrix4 &a, const Matrix4 &b);
Matrix4 translationMatrix(const Vector4 &t);
Matrix4 scaleMatrix(const Vector4 &s);
void normalizeRows3(Vector4 rows[3]);
float trace3(const Matrix4 &m);
bool nearlyEqual(float a, float b);
Vector4 combineVectors(const Vector4 &u, const Vector4 &v, float a, float b);
Vector4 scaleToLength(const Vector4 &v, float length);

float estimateNearPlane(const Matrix4 &projection);
float estimateFarPlane(const Matrix4 &projection);
float estimateFieldOfView(const Matrix4 &projection);
// Weights of c and d of point a in the triangle (b, c, d), from x and y.
void barycentricCoordinates(const Vector4 &a, const Vector4 &b, const Vector4 &c, const Vector4 &d, float &u,
                            float &v);

struct RandomGenerator {
    uint32_t state = 0;
    float nextFloat();
};

} // namespace Prism
