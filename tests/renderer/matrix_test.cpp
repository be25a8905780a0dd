/*
 * Tests the matrix and quaternion helpers: products and inverses, splitting a matrix into scale,
 * skew, orientation, translation and perspective and composing it back, interpolation of those
 * parts and of raw elements, splitting a projection, exact predicates and estimates, the sine and
 * arccosine approximations, and a fixed random sequence. The element checks read translation from
 * row 3, so in every product the left factor is applied first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "prism/matrix.h"

namespace {

using namespace Prism;

// Element-wise comparison over all 16 entries, naming the index that fails.
void expectNear(const Matrix4 &a, const Matrix4 &b, float tolerance) {
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
    }
}

TEST(Matrix, ProductAppliesTheLeftFactorFirst) {
    const Matrix4 scale = scaleMatrix({2.0f, 3.0f, 4.0f, 0.0f});
    const Matrix4 move = translationMatrix({1.0f, 1.0f, 1.0f, 0.0f});
    // Row 3 holds the translation: in scale * move it stays 1 because the move comes last, while
    // in move * scale the scale doubles it to 2.
    const Matrix4 both = scale * move;
    // The point (1, 1, 1) is scaled and then moved.
    EXPECT_EQ(both(3, 0), 1.0f);
    EXPECT_EQ(both(0, 0), 2.0f);
    EXPECT_EQ((move * scale)(3, 0), 2.0f);
    expectNear(both * inverseMatrix(both), Matrix4::identity(), 1e-6f);
}

TEST(Matrix, DecomposesTheIdentityAndAMirror) {
    TransformDecomposition identity(Matrix4::identity());
    EXPECT_TRUE(identity.valid);
    EXPECT_FALSE(identity.flipped);
    EXPECT_EQ(identity.orientation.w, 1.0f);
    EXPECT_EQ(identity.orientation.x, 0.0f);
    EXPECT_EQ(identity.scale.x, 1.0f);
    EXPECT_EQ(identity.scale.z, 1.0f);
    EXPECT_EQ(identity.skew.x, 0.0f);
    EXPECT_EQ(identity.translation.y, 0.0f);
    EXPECT_EQ(identity.perspective.w, 1.0f);

    // Negating x alone flips handedness; it decomposes as scale -1 on every axis times a half turn
    // about x, the quaternion with x = 1 and w = 0.
    Matrix4 mirror = Matrix4::identity();
    mirror(0, 0) = -1.0f;
    TransformDecomposition mirrored(mirror);
    EXPECT_TRUE(mirrored.valid);
    EXPECT_TRUE(mirrored.flipped);
    EXPECT_EQ(mirrored.scale.x, -1.0f);
    EXPECT_EQ(mirrored.scale.y, -1.0f);
    EXPECT_EQ(mirrored.scale.z, -1.0f);
    EXPECT_FLOAT_EQ(mirrored.orientation.x, 1.0f);
    EXPECT_FLOAT_EQ(mirrored.orientation.w, 0.0f);

    // A zero (3, 3) element, and the all-zero matrix, cannot be decomposed.
    Matrix4 noW = Matrix4::identity();
    noW(3, 3) = 0.0f;
    EXPECT_FALSE(TransformDecomposition(noW).valid);
    EXPECT_FALSE(TransformDecomposition(Matrix4()).valid);
}

TEST(Matrix, ComposeUndoesDecomposeForAnAffineTransform) {
    const Matrix4 m = scaleMatrix({2.0f, 0.5f, 3.0f, 0.0f}) * Matrix4::rotationAboutAxisA(0.7f) *
                      Matrix4::rotationAboutAxisB(-0.3f) * translationMatrix({5.0f, -2.0f, 9.0f, 0.0f});
    TransformDecomposition d(m);
    ASSERT_TRUE(d.valid);
    // Scale, two rotations and a translation survive the round trip within 1e-5 per element.
    expectNear(composeTransform(d.scale, d.skew, d.orientation, d.translation, d.perspective), m, 1e-5f);
}

TEST(Matrix, InterpolationTakesTheFlaggedParts) {
    TransformDecomposition from(translationMatrix({0.0f, 0.0f, 0.0f, 0.0f}) * Matrix4::identity());
    TransformDecomposition to(Matrix4::rotationAboutAxisA(1.0f) * translationMatrix({10.0f, 0.0f, 0.0f, 0.0f}));
    to.flipped = 1;
    // With the first five flags off, the result takes the target's translation and orientation
    // even at 0.5, and flipped comes out false although the target's is set.
    const TransformDecomposition none = interpolateDecompositions(from, to, 0.5f, false, false, false, false, false, true);
    EXPECT_EQ(none.translation.x, 10.0f);
    EXPECT_EQ(none.orientation.y, to.orientation.y);
    EXPECT_TRUE(none.valid);
    EXPECT_FALSE(none.flipped);

    // At t = 0 with the flags on, the start's parts come back: no translation and the identity
    // orientation.
    const TransformDecomposition start = interpolateDecompositions(from, to, 0.0f, true, true, true, true, true, true);
    EXPECT_EQ(start.translation.x, 0.0f);
    EXPECT_NEAR(start.orientation.w, 1.0f, 1e-6f);
    EXPECT_NEAR(start.orientation.y, 0.0f, 1e-6f);

    // With only the first two flags on, translation goes halfway, 0 to 10 giving 5, and
    // orientation is blended.
    const TransformDecomposition half = interpolateDecompositions(from, to, 0.5f, true, true, false, false, false, true);
    EXPECT_EQ(half.translation.x, 5.0f);
    // The blend moves sin(theta / 2) / sin(theta) of the way (theta = 0.5 between the two
    // quaternions of a one-radian turn) and normalises: near, not on, the half turn.
    const float amount = std::sin(0.25f) / std::sin(0.5f);
    // amount ≈ 0.516 gives y ≈ 0.247 and w ≈ 0.937, normalised to about 0.255 and 0.967, close to
    // the half turn's sin(0.25) ≈ 0.247 and cos(0.25) ≈ 0.969; absolute values because q and -q
    // are the same rotation.
    const float y = amount * std::sin(0.5f), w = 1.0f + amount * (std::cos(0.5f) - 1.0f);
    EXPECT_NEAR(std::fabs(half.orientation.y), y / std::sqrt(y * y + w * w), 1e-4f);
    EXPECT_NEAR(std::fabs(half.orientation.w), w / std::sqrt(y * y + w * w), 1e-4f);
}

TEST(Matrix, BlendOfEqualQuaternionsIsTheQuaternion) {
    const Quaternion q{0.0f, 0.6f, 0.0f, 0.8f};
    // Equal inputs must come back exactly, not only nearly.
    const Quaternion blended = quaternionBlend(q, q, 0.25f);
    EXPECT_EQ(blended.y, q.y);
    EXPECT_EQ(blended.w, q.w);
    EXPECT_NEAR(approxSin(1.5707964f), 1.0f, 1e-4f);
}

TEST(Matrix, ApproximationsFollowTheLibrary) {
    // Inputs such as -7 and 9 lie beyond ±2π, so the 2e-4 bound also covers arguments outside one
    // period.
    for (float v : {-7.0f, -3.0f, -1.0f, 0.0f, 0.5f, 2.0f, 3.1f, 9.0f}) {
        EXPECT_NEAR(approxSin(v), std::sin(v), 2e-4f) << v;
    }
    const Vector4 acos = approxAcos({-1.0f, -0.5f, 0.25f, 1.0f});
    EXPECT_NEAR(acos.x, std::acos(-1.0f), 1e-5f);
    EXPECT_NEAR(acos.y, std::acos(-0.5f), 1e-5f);
    EXPECT_NEAR(acos.z, std::acos(0.25f), 1e-5f);
    EXPECT_NEAR(acos.w, 0.0f, 1e-6f);
    // 1.5 is outside the arccosine's domain and must give NaN, as std::acos does.
    EXPECT_TRUE(std::isnan(approxAcos({1.5f, 0.0f, 0.0f, 0.0f}).x));
}

TEST(Matrix, ElementBlends) {
    const Matrix4 a = translationMatrix({2.0f, 4.0f, 6.0f, 0.0f});
    Matrix4 b = scaleMatrix({3.0f, 3.0f, 3.0f, 0.0f});
    b(0, 3) = 1.0f;
    // With every part flag off the second matrix comes back unchanged.
    EXPECT_EQ(lerpMatrixParts(a, b, false, false, false, 0.5f), b);
    const Matrix4 moved = lerpMatrixParts(a, b, true, false, false, 0.5f);
    Matrix4 expected = b;
    // The translation flag blends row 3's first three elements: halfway between (2, 4, 6) and zero
    // is (1, 2, 3).
    expected(3, 0) = 1.0f;
    expected(3, 1) = 2.0f;
    expected(3, 2) = 3.0f;
    EXPECT_EQ(moved, expected);
    // A full element blend takes 1 and 3 to 2; the third flag blends the (0, 3) element, 0 and 1
    // giving 0.5.
    EXPECT_EQ(lerpMatrix(a, b, 0.5f)(0, 0), 2.0f);
    EXPECT_EQ(lerpMatrixParts(a, b, false, false, true, 0.5f)(0, 3), 0.5f);
}

TEST(Matrix, ProjectionSplitsIntoRigidViewAndPerspective) {
    Matrix4 projection;
    projection(0, 0) = 1.5f;
    projection(1, 1) = 2.0f;
    projection(2, 2) = -1.01f;
    projection(2, 3) = -1.0f;
    projection(3, 2) = -2.0f;
    const Matrix4 view = Matrix4::rotationAboutAxisA(0.4f) * translationMatrix({1.0f, 2.0f, -3.0f, 0.0f});
    Matrix4 splitView, splitProjection;
    // The split must multiply back to the input, and the projection keeps the original diagonal
    // and the -1 in (2, 3).
    decomposeProjection(view * projection, splitView, splitProjection);
    expectNear(splitView * splitProjection, view * projection, 1e-5f);
    EXPECT_NEAR(splitProjection(0, 0), 1.5f, 1e-6f);
    EXPECT_NEAR(splitProjection(1, 1), 2.0f, 1e-6f);
    EXPECT_EQ(splitProjection(2, 3), -1.0f);

    // A matrix that cannot be split (no perspective column) falls back to (identity, m).
    decomposeProjection(Matrix4(), splitView, splitProjection);
    EXPECT_EQ(splitView, Matrix4::identity());
    EXPECT_EQ(splitProjection, Matrix4());
}

TEST(Matrix, ExactTestsAndEstimates) {
    Matrix4 m = Matrix4::identity();
    EXPECT_TRUE(isAffineMatrix(m));
    m(3, 3) = 2.0f;
    EXPECT_FALSE(isAffineMatrix(m));
    EXPECT_TRUE(matrixHasNonUnitW(m));
    m = Matrix4::identity();
    // The identity test compares exactly: -0.0 equals 0.0, but 1e-30 already differs.
    m(0, 1) = -0.0f;
    EXPECT_TRUE(isIdentityMatrix(m));
    m(0, 1) = 1e-30f;
    EXPECT_FALSE(isIdentityMatrix(m));
    m(2, 2) = NAN;
    EXPECT_TRUE(matrixHasNaN(m));
    // The L1 distance from identity to zero sums four ones.
    EXPECT_EQ(matrixDistanceL1(Matrix4::identity(), Matrix4()), 4.0f);
    EXPECT_EQ(trace3(Matrix4::identity()), 3.0f);
    // 1e-8 is below float precision at 1, so that sum is 1.0f itself; 1e-6, about eight float
    // steps above 1, is already too far.
    EXPECT_TRUE(nearlyEqual(1.0f, 1.0f + 1e-8f));
    EXPECT_FALSE(nearlyEqual(1.0f, 1.0f + 1e-6f));

    Matrix4 p;
    p(1, 1) = 1.0f;
    p(2, 3) = -1.0f;
    // A (1, 1) element of 1 gives π/2, matching 2 * atan(1 / 1).
    EXPECT_FLOAT_EQ(estimateFieldOfView(p), 1.5707964f);
    Matrix4 behind;
    behind(2, 2) = 1.0f;
    behind(3, 2) = -1.0f;
    EXPECT_EQ(estimateNearPlane(behind), 1e-5f);

    float u = 0, v = 0;
    // The point (0.25, 0.5) in the triangle (0,0), (1,0), (0,1) has weight 0.25 on the second
    // vertex and 0.5 on the third.
    barycentricCoordinates({0.25f, 0.5f, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, u, v);
    EXPECT_FLOAT_EQ(u, 0.25f);
    EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST(Matrix, RandomGeneratorSequence) {
    RandomGenerator random;
    // A default-constructed generator gives a fixed sequence; the state word after one draw is
    // pinned too, so any change to the step fails here.
    EXPECT_FLOAT_EQ(random.nextFloat(), 0.43340105f);
    EXPECT_EQ(random.state, 0x3C6EF35Fu);
    EXPECT_FLOAT_EQ(random.nextFloat(), 0.3131286f);
}

} // namespace
