// Quaternions and triangle normals, through the exported operations.
#include <gtest/gtest.h>

#include <cmath>

#include "torvik.h"

namespace {

// Checks building a quaternion from a rotation vector, multiplying quaternions, rotating a vector
// and taking triangle normals. Quaternions are stored as x, y, z, w with the scalar last.
// Comparisons are exact where the arithmetic allows it and use a small tolerance where sines and
// cosines leave rounding errors.
constexpr double kPi = 3.14159265358979323846;

// A zero vector has no axis and dividing by its length would give NaN, so it must yield the
// identity. The nines show that all four elements are written.
TEST(GetQFromVec, ZeroVectorIsIdentity) {
    double q[4] = {9, 9, 9, 9};
    const double zero[3] = {0, 0, 0};
    EXPECT_EQ(GetQFromVec(q, zero), 1);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 1.0);
}

TEST(GetQFromVec, HalfTurnAboutZ) {
    double q[4];
    const double v[3] = {0, 0, kPi};
    GetQFromVec(q, v);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[1], 0.0);
    // The expected value repeats the operations in the order sine, divide by length, times
    // component; another order could differ in the last bit.
    EXPECT_EQ(q[2], std::sin(kPi / 2) / kPi * kPi);
    EXPECT_EQ(q[3], std::cos(kPi / 2));
    EXPECT_NEAR(q[3], 0.0, 1e-15);
}

// A NaN length must not pass for a zero length. The output starts as the identity, so a skipped
// write or the identity shortcut would fail here.
TEST(GetQFromVec, NanLengthTakesTheSineBranch) {
    double q[4] = {0, 0, 0, 1};
    const double v[3] = {NAN, 0, 0};
    GetQFromVec(q, v);
    EXPECT_TRUE(std::isnan(q[0]));
    EXPECT_TRUE(std::isnan(q[3]));
}

TEST(QMultQ, IdentityEitherSideAndNonCommutative) {
    const double id[4] = {0, 0, 0, 1};
    const double a[4] = {0.1, 0.2, 0.3, 0.9};
    const double b[4] = {-0.4, 0.5, 0.05, 0.7};
    double out[4];
    QMultQ(out, id, a);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], a[i]);
    QMultQ(out, a, id);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], a[i]);

    double ab[4], ba[4];
    QMultQ(ab, a, b);
    QMultQ(ba, b, a);
    EXPECT_NE(ab[0], ba[0]);
    EXPECT_EQ(ab[3], ba[3]);  // the scalar part is symmetric
}

TEST(QMultQ, HamiltonProductOfUnitAxes) {
    // i * j = k, j * i = -k.
    const double i[4] = {1, 0, 0, 0}, j[4] = {0, 1, 0, 0};
    double out[4];
    QMultQ(out, i, j);
    EXPECT_EQ(out[2], 1.0);
    QMultQ(out, j, i);
    EXPECT_EQ(out[2], -1.0);
}

// The output is the left factor in one call and the right factor in the other, so both inputs must
// be read before anything is written.
TEST(QMultQ, OutputMayAliasEitherInput) {
    const double a[4] = {0.1, 0.2, 0.3, 0.9};
    const double b[4] = {-0.4, 0.5, 0.05, 0.7};
    double expected[4];
    QMultQ(expected, a, b);

    double x[4] = {a[0], a[1], a[2], a[3]};
    QMultQ(x, x, b);
    double y[4] = {b[0], b[1], b[2], b[3]};
    QMultQ(y, a, y);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(x[k], expected[k]);
        EXPECT_EQ(y[k], expected[k]);
    }
}

// The quaternion is used as given, so the result scales with the square of its norm: norm 2 turns
// length 1 into 4. Callers that want a pure rotation must pass a unit quaternion.
TEST(RotateVecByQ, QuarterTurnAndNoNormalisation) {
    const double s = std::sin(kPi / 4), c = std::cos(kPi / 4);
    const double q[4] = {0, 0, s, c};
    double v[3] = {1, 0, 0};
    RotateVecByQ(v, q);
    EXPECT_NEAR(v[0], 0.0, 1e-15);
    EXPECT_NEAR(v[1], 1.0, 1e-15);
    EXPECT_EQ(v[2], 0.0);

    // A quaternion of norm 2 scales by 4.
    const double q2[4] = {0, 0, 2 * s, 2 * c};
    double w[3] = {1, 0, 0};
    RotateVecByQ(w, q2);
    EXPECT_NEAR(w[0], 0.0, 1e-14);
    EXPECT_NEAR(w[1], 4.0, 1e-14);
}

TEST(GetNormalVecBy3Vert, WindingSetsTheSign) {
    const double tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    double n[3];
    GetNormalVecBy3Vert(n, tri);
    EXPECT_EQ(n[0], 0.0);
    EXPECT_EQ(n[1], 0.0);
    EXPECT_EQ(n[2], 1.0);
    GetNormalVecBy3VertL(n, tri);
    EXPECT_EQ(n[2], -1.0);

    // Normalised: a large right triangle in the x-z plane.
    const double big[9] = {0, 0, 0, 0, 0, 4, 3, 0, 0};
    // The edges (0,0,4) and (3,0,0) have the cross product (0,12,0), and dividing by its length 12
    // gives exactly 1.
    GetNormalVecBy3Vert(n, big);
    EXPECT_EQ(n[1], 1.0);
}

}  // namespace
