// The point-over-triangle test and the segment-triangle crossing.
#include <gtest/gtest.h>

#include <cmath>

#include "query/query.h"

namespace {

using torvik::GetCollisionPosFromPointTo3Poly2;
using torvik::GetCollisionPosFromSegmentTo3Poly;
using torvik::Vec3;

const Vec3 kV0{0, 0, 0}, kV1{1, 0, 0}, kV2{0, 1, 0};

void expectVec(const Vec3& got, const Vec3& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
}

TEST(PointOverTriangle, InsideOutsideAndBorder) {
    struct Case {
        Vec3 point;
        int inside;
    };
    const Case cases[] = {
        {{0.25, 0.25, 5}, 1},   // the height above the plane is ignored
        {{0.25, 0.25, -5}, 1},  // and below it
        {{0.5, 0.5, 0}, 1},     // on the hypotenuse
        {{0.6, 0.6, 0}, 0},     // beyond the hypotenuse
        {{-0.01, 0.5, 0}, 0},   // beyond the edge V0-V2
        {{0.5, -0.01, 0}, 0},   // beyond the edge V0-V1
        {{0.5, 0, 0}, 1},       // on the edge V0-V1
        {{0, 0.5, 0}, 1},       // on the edge V0-V2
        {{0, 0, 0}, 1},         // each vertex
        {{1, 0, 0}, 1},        {{0, 1, 0}, 1}, {{-1, -1, 0}, 0}, {{NAN, 0.25, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y << ", " << c.point.z);
        EXPECT_EQ(GetCollisionPosFromPointTo3Poly2(c.point, kV0, kV1, kV2), c.inside);
        // The winding does not matter.
        EXPECT_EQ(GetCollisionPosFromPointTo3Poly2(c.point, kV0, kV2, kV1), c.inside);
    }
}

TEST(PointOverTriangle, DegenerateTriangleIsNeverInside) {
    const Vec3 a{0, 0, 0}, b{1, 1, 0}, c{2, 2, 0};
    EXPECT_EQ(GetCollisionPosFromPointTo3Poly2(Vec3{1, 1, 0}, a, b, c), 0);
    EXPECT_EQ(GetCollisionPosFromPointTo3Poly2(Vec3{0, 0, 0}, a, a, c), 0);
    Vec3 out{7, 7, 7};
    EXPECT_EQ(GetCollisionPosFromSegmentTo3Poly(&out, Vec3{1, 1, 1}, Vec3{1, 1, -1}, a, b, c), 0);
}

TEST(SegmentTriangle, CrossingsAndMisses) {
    struct Case {
        Vec3 start, end;
        int hit;
        Vec3 pos;  // the plane crossing, written whatever the result
    };
    const Case cases[] = {
        {{0.25, 0.25, 1}, {0.25, 0.25, -1}, 1, {0.25, 0.25, 0}},
        {{0.25, 0.25, -1}, {0.25, 0.25, 1}, 1, {0.25, 0.25, 0}},   // reversed
        {{0.25, 0.25, 1}, {0.25, 0.25, 0}, 1, {0.25, 0.25, 0}},    // ends on the triangle
        {{0.25, 0.25, 0}, {0.25, 0.25, 2}, 1, {0.25, 0.25, 0}},    // starts on it
        {{0.2, 0.2, 1}, {0.2, 0.2, 2}, 0, {0.2, 0.2, 0}},          // line crosses, segment not
        {{0.25, 0.25, -2}, {0.25, 0.25, -1}, 0, {0.25, 0.25, 0}},  // the other side
        {{0.75, 0.75, 1}, {0.75, 0.75, -1}, 0, {0.75, 0.75, 0}},   // plane, not triangle
        {{0, 0, 1}, {1, 0, -1}, 1, {0.5, 0, 0}},                   // slanted, on an edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start.x << ", " << c.start.y << ", " << c.start.z);
        Vec3 out{7, 7, 7};
        EXPECT_EQ(GetCollisionPosFromSegmentTo3Poly(&out, c.start, c.end, kV0, kV1, kV2), c.hit);
        expectVec(out, c.pos);
    }
}

TEST(SegmentTriangle, ParallelOrZeroLengthWritesNothing) {
    const Vec3 sentinel{7, 8, 9};
    const Vec3 ends[][2] = {
        {{0.25, 0.25, 0}, {0.5, 0.25, 0}},   // in the plane
        {{0.25, 0.25, 1}, {0.5, 0.5, 1}},    // above it
        {{0.25, 0.25, 0}, {0.25, 0.25, 0}},  // zero length, on the triangle
    };
    for (const auto& e : ends) {
        Vec3 out = sentinel;
        EXPECT_EQ(GetCollisionPosFromSegmentTo3Poly(&out, e[0], e[1], kV0, kV1, kV2), 0);
        expectVec(out, sentinel);
    }
}

}  // namespace
