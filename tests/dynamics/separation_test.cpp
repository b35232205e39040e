// The bounding-sphere test and the reset to a saved pose.
#include <gtest/gtest.h>

#include <cmath>

#include "torvik.h"

namespace {

// Checks the sphere overlap test against a table, then the reset that writes a saved position plus
// a push, and a saved rotation, over the current pose. Touching counts as overlap, and the reset
// must also work when its output position shares storage with an input.
struct SphereCase {
    const char* name;
    double a[3], b[3];
    double ra, rb;
    int touching;
};

// The limit is inclusive: distance 5 against 2 + 3 touches. NaN fails the comparison and gives 0.
// Squaring 1e300 overflows to infinity, which an infinite radius still reaches. Radii count
// through their sum, so 3 and -2 act as 1.
const SphereCase kSpheres[] = {
    {"just touching", {0, 0, 0}, {2, 0, 0}, 1, 1, 1},
    {"just apart", {0, 0, 0}, {2, 0, 0}, 1, 0.999, 0},
    {"coincident points", {1, 2, 3}, {1, 2, 3}, 0, 0, 1},
    {"diagonal 3-4-0", {0, 0, 0}, {3, 4, 0}, 2, 3, 1},
    {"nan coordinate", {NAN, 0, 0}, {0, 0, 0}, 5, 5, 0},
    {"nan radius", {0, 0, 0}, {0, 0, 0}, NAN, 1, 0},
    {"infinite radius", {0, 0, 0}, {1e300, 1e300, 0}, INFINITY, 0, 1},
    {"negative radii", {0, 0, 0}, {1, 0, 0}, 3, -2, 1},
};

TEST(CheckCollisionByBoundingSphere, Cases) {
    for (const SphereCase& c : kSpheres) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckCollisionByBoundingSphere(c.a, c.b, c.ra, c.rb), c.touching);
        // Swapping the bodies must not matter, including which side holds the NaN.
        EXPECT_EQ(CheckCollisionByBoundingSphere(c.b, c.a, c.rb, c.ra), c.touching);
    }
}

TEST(SeparateObj, RestoresThePoseMovedByThePush) {
    // The starting pose differs from the saved one in every component, so a leftover value would
    // be noticed.
    double pos[3] = {9, 9, 9}, q[4] = {1, 2, 3, 4};
    const double prevPos[3] = {1, 2, 3}, prevQ[4] = {0, 0.6, 0, 0.8};
    const double zero[3] = {0, 0, 0}, push[3] = {0.5, -0.25, 2};
    EXPECT_EQ(SeparateObj(pos, q, prevPos, prevQ, zero), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pos[i], prevPos[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], prevQ[i]);
    SeparateObj(pos, q, prevPos, prevQ, push);
    EXPECT_EQ(pos[0], 1.5);
    EXPECT_EQ(pos[1], 1.75);
    EXPECT_EQ(pos[2], 5.0);
}

TEST(SeparateObj, PositionMayAliasEitherInput) {
    const double prevQ[4] = {0, 0, 0, 1};
    double a[3] = {1, 2, 3}, q[4];
    const double push[3] = {0.5, 0.5, 0.5};
    SeparateObj(a, q, a, prevQ, push);  // pos = prevPos
    EXPECT_EQ(a[0], 1.5);
    EXPECT_EQ(a[2], 3.5);

    double b[3] = {0.25, 0.25, 0.25};
    const double prevPos[3] = {1, 2, 3};
    // Copying prevPos into pos before reading the push would destroy it here and give 1 + 1 = 2
    // instead of 1.25.
    SeparateObj(b, q, prevPos, prevQ, b);  // pos = pushSum
    EXPECT_EQ(b[0], 1.25);
    EXPECT_EQ(b[2], 3.25);
    EXPECT_EQ(q[3], 1.0);
}

}  // namespace
