// The exported segment-quadrilateral and line-plane crossings.
#include <gtest/gtest.h>

#include "torvik.h"

namespace {

const double kQ0[3] = {0, 0, 0}, kQ1[3] = {1, 0, 0}, kQ2[3] = {1, 1, 0}, kQ3[3] = {0, 1, 0};

void expect3(const double* got, double x, double y, double z) {
    EXPECT_EQ(got[0], x);
    EXPECT_EQ(got[1], y);
    EXPECT_EQ(got[2], z);
}

TEST(SegmentQuad, EachTriangleAndTheDiagonal) {
    struct Case {
        double x, y;
        int hit;
    };
    const Case cases[] = {
        {0.75, 0.25, 1},  // first triangle (V0, V1, V2)
        {0.25, 0.75, 1},  // second triangle (V0, V2, V3)
        {0.5, 0.5, 1},    // on the diagonal
        {1, 1, 1},        // a corner
        {1.5, 0.5, 0},    // beside the quadrilateral: the plane crossing is left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        const double s[3] = {c.x, c.y, 1}, e[3] = {c.x, c.y, -1};
        double out[3] = {7, 7, 7};
        EXPECT_EQ(GetCollisionPosFromSegmentTo4Poly(out, s, e, kQ0, kQ1, kQ2, kQ3), c.hit);
        expect3(out, c.x, c.y, 0);
    }
}

TEST(SegmentQuad, MissLeavesTheLastPlaneCrossing) {
    // A bent quadrilateral: the second triangle rises to z = 1 at V3, so its
    // plane crossing differs from the first one's.
    const double v3[3] = {0, 1, 1};
    const double s[3] = {2, 0.5, 1}, e[3] = {2, 0.5, -1};
    double out[3] = {7, 7, 7};
    EXPECT_EQ(GetCollisionPosFromSegmentTo4Poly(out, s, e, kQ0, kQ1, kQ2, v3), 0);
    // Plane of (V0, V2, V3): z = y - x.
    expect3(out, 2, 0.5, -1.5);
}

TEST(SegmentQuad, ParallelSegmentWritesNothing) {
    const double s[3] = {0.25, 0.25, 1}, e[3] = {0.75, 0.5, 1};
    double out[3] = {7, 8, 9};
    EXPECT_EQ(GetCollisionPosFromSegmentTo4Poly(out, s, e, kQ0, kQ1, kQ2, kQ3), 0);
    expect3(out, 7, 8, 9);
}

TEST(LinePlane, CrossingAnywhereOnTheLine) {
    const double point[3] = {5, 5, 0}, normal[3] = {0, 0, 3};
    const double a[3] = {0, 0, 1}, b[3] = {0, 0, 2};
    double out[3] = {7, 7, 7};
    EXPECT_EQ(GetCollisionPosFromLineToInfPlate(out, a, b, point, normal), 1);
    expect3(out, 0, 0, 0);
    // Slanted, with a negative normal: beyond lineB.
    const double c[3] = {1, 2, -4}, d[3] = {2, 2, -2}, down[3] = {0, 0, -0.5};
    EXPECT_EQ(GetCollisionPosFromLineToInfPlate(out, c, d, point, down), 1);
    expect3(out, 3, 2, 0);
}

TEST(LinePlane, ParallelLineEqualPointsOrZeroNormalWriteNothing) {
    const double point[3] = {5, 5, 0}, normal[3] = {0, 0, 3}, zero[3] = {0, 0, 0};
    const double a[3] = {0, 0, 1}, b[3] = {1, 2, 1};
    double out[3] = {7, 8, 9};
    EXPECT_EQ(GetCollisionPosFromLineToInfPlate(out, a, b, point, normal), 0);
    EXPECT_EQ(GetCollisionPosFromLineToInfPlate(out, a, a, point, normal), 0);
    const double c[3] = {0, 0, 2};
    EXPECT_EQ(GetCollisionPosFromLineToInfPlate(out, a, c, point, zero), 0);
    expect3(out, 7, 8, 9);
}

}  // namespace
