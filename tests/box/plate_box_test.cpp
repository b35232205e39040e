// The corners of a box against axis planes, axis plates and quadrilaterals.
#include <gtest/gtest.h>

#include <cmath>

#include "box/box_fixture.h"
#include "torvik.h"

namespace {

using namespace boxtest;

struct FlatBox {
    double v[24];
    explicit FlatBox(const BoxVerts& box) { torvik::storeBox(v, box); }
};

// The example box (2 x 4 x 6) with its centre at height y.
FlatBox boxAtHeight(double y) { return FlatBox(makeBox(2, 4, 6, Vec3{0, y, 0})); }

TEST(InfPlaneToBox, FloorAndCeiling) {
    struct Case {
        const char* what;
        double centreY, plane;
        int side;
        double normalY, pushY;  // what normalSum.y and pushSum.y grow by
    };
    const Case cases[] = {
        {"resting on the floor", 2, 0, 1, 4, 0 + 0.01},
        {"sunk 0.5 into the floor", 1.5, 0, 1, 4, 0.5 + 0.01},
        {"pushed 0.5 through the ceiling", 1.5, 3, -1, -4, -0.5 + 0.01 * -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FlatBox box = boxAtHeight(c.centreY);
        Sums s;
        EXPECT_EQ(GetCollisionPosFromInfParaPlateToBox(box.v, c.plane, c.side, 1, s.pos, s.normal,
                                                       s.push, &s.count),
                  1);
        EXPECT_EQ(s.count, 14);
        // Four corners at x = +-1, z = +-3: their x and z cancel.
        const double y = c.side > 0 ? c.centreY - 2 : c.centreY + 2;
        expectVec(s.pos, Vec3{1, 2 + y + y + y + y, 3});
        expectVec(s.normal, Vec3{4, 5 + c.normalY, 6});
        expectVec(s.push, Vec3{7, 8 + c.pushY, 9});
    }
}

TEST(InfPlaneToBox, FreeSideNanAndBadAxisWriteNothing) {
    const FlatBox box = boxAtHeight(2.5);
    for (int axis : {1, -1, 3}) {
        SCOPED_TRACE(axis);
        Sums s;
        EXPECT_EQ(GetCollisionPosFromInfParaPlateToBox(box.v, axis == 1 ? 0 : 100, 1, axis, s.pos,
                                                       s.normal, s.push, &s.count),
                  0);
        s.expectUntouched();
    }
    Sums s;
    EXPECT_EQ(GetCollisionPosFromInfParaPlateToBox(box.v, NAN, 1, 1, s.pos, s.normal, s.push,
                                                   &s.count),
              0);
    s.expectUntouched();
}

TEST(InfPlaneToBox, OtherAxesTouchOnlyTheirComponent) {
    // The plane x = -0.5 with its free side at -x: the corners at x = +1 lie
    // behind it, the deepest by -1.5.
    const FlatBox box = boxAtHeight(0);
    Sums s;
    EXPECT_EQ(GetCollisionPosFromInfParaPlateToBox(box.v, -0.5, -1, 0, s.pos, s.normal, s.push,
                                                   &s.count),
              1);
    EXPECT_EQ(s.count, 14);
    expectVec(s.pos, Vec3{1 + 4.0, 2, 3});
    expectVec(s.normal, Vec3{4 - 4.0, 5, 6});
    expectVec(s.push, Vec3{7 + (-1.5 + 0.01 * -1), 8, 9});
}

// A plate across y at height 0 over x in [-1, 1], z in [-3, 3]: P0 smaller x
// and z, P1 larger x, P2 opposite P0, P3 larger z.
const double kPlate[12] = {-1, 0, -3, 1, 0, -3, 1, 0, 3, -1, 0, 3};

TEST(PlateToBox, CornersOnTheOutlineCountJustOutsideDoNot) {
    const double n[3] = {0, 1, 0};
    // Lower corners at y = -0.5, exactly over the plate's outline.
    Sums s;
    EXPECT_EQ(GetCollisionPosFromParaPlateToBox(boxAtHeight(1.5).v, kPlate, n, 1, 1, s.pos,
                                                s.normal, s.push, &s.count),
              1);
    EXPECT_EQ(s.count, 14);
    expectVec(s.normal, Vec3{4, 5 + 1.0 + 1.0 + 1.0 + 1.0, 6});
    // Moved by 0.25 along x: two corners fall outside the outline, though
    // they lie behind the plate's plane.
    const FlatBox moved(makeBox(2, 4, 6, Vec3{0.25, 1.5, 0}));
    Sums t;
    EXPECT_EQ(GetCollisionPosFromParaPlateToBox(moved.v, kPlate, n, 1, 1, t.pos, t.normal, t.push,
                                                &t.count),
              1);
    EXPECT_EQ(t.count, 12);
    expectVec(t.pos, Vec3{1 - 0.75 - 0.75, 2 - 0.5 - 0.5, 3 - 3.0 + 3.0});
    // The same along z.
    const FlatBox movedZ(makeBox(2, 4, 6, Vec3{0, 1.5, -0.25}));
    Sums u;
    EXPECT_EQ(GetCollisionPosFromParaPlateToBox(movedZ.v, kPlate, n, 1, 1, u.pos, u.normal, u.push,
                                                &u.count),
              1);
    EXPECT_EQ(u.count, 12);
    expectVec(u.pos, Vec3{1 - 1.0 + 1.0, 2 - 0.5 - 0.5, 3 + 2.75 + 2.75});
}

TEST(PlateToBox, EveryCornerAddsItsOwnPush) {
    // P2 lowered to y = -1: the plate drops below the corner (1, -0.5, 3),
    // the other three lower corners stay behind it.
    const double plate[12] = {-1, 0, -3, 1, 0, -3, 1, -1, 3, -1, 0, 3};
    const double n[3] = {0.25, 0.75, -0.5};
    Sums s;
    EXPECT_EQ(GetCollisionPosFromParaPlateToBox(boxAtHeight(1.5).v, plate, n, 1, 1, s.pos, s.normal,
                                                s.push, &s.count),
              1);
    EXPECT_EQ(s.count, 13);
    expectVec(s.pos, Vec3{1 - 1.0 + 1.0 - 1.0, 2 - 0.5 - 0.5 - 0.5, 3 - 3.0 - 3.0 + 3.0});
    expectVec(s.normal, Vec3{4 + 0.25 + 0.25 + 0.25, 5 + 0.75 + 0.75 + 0.75, 6 - 0.5 - 0.5 - 0.5});
    expectVec(s.push, Vec3{7 + 0.1 * 0.25 + 0.1 * 0.25 + 0.1 * 0.25,
                           8 + 0.1 * 0.75 + 0.1 * 0.75 + 0.1 * 0.75,
                           9 + 0.1 * -0.5 + 0.1 * -0.5 + 0.1 * -0.5});
}

TEST(PlateToBox, AxesXAndZ) {
    const double n[3] = {1, 0, 0};
    // Across x at x = 0 over y in [-2, 2], z in [-3, 3] (i = y, j = z) with
    // the free side +x: the four corners at x = -1 count. Across z at z = 0
    // over x in [-1, 1], y in [-2, 2] (i = x, j = y) with the free side -z:
    // the four corners at z = 3 count.
    const double acrossX[12] = {0, -2, -3, 0, 2, -3, 0, 2, 3, 0, -2, 3};
    const double acrossZ[12] = {-1, -2, 0, 1, -2, 0, 1, 2, 0, -1, 2, 0};
    const FlatBox box = boxAtHeight(0);
    Sums x;
    EXPECT_EQ(GetCollisionPosFromParaPlateToBox(box.v, acrossX, n, 1, 0, x.pos, x.normal, x.push,
                                                &x.count),
              1);
    EXPECT_EQ(x.count, 14);
    expectVec(x.pos, Vec3{1 - 4.0, 2, 3});
    Sums z;
    EXPECT_EQ(GetCollisionPosFromParaPlateToBox(box.v, acrossZ, n, -1, 2, z.pos, z.normal, z.push,
                                                &z.count),
              1);
    EXPECT_EQ(z.count, 14);
    expectVec(z.pos, Vec3{1, 2, 3 + 12.0});
}

TEST(PlateToBox, NoContactAndBadAxisWriteNothing) {
    const double n[3] = {0, 1, 0};
    for (int axis : {1, -1, 3}) {
        SCOPED_TRACE(axis);
        Sums s;
        EXPECT_EQ(GetCollisionPosFromParaPlateToBox(boxAtHeight(axis == 1 ? 3 : 1.5).v, kPlate, n,
                                                    1, axis, s.pos, s.normal, s.push, &s.count),
                  0);
        s.expectUntouched();
    }
}

// The quadrilateral y = 0 over x, z in [-5, 5], free side +y.
const double kQuad[12] = {-5, 0, -5, 5, 0, -5, 5, 0, 5, -5, 0, 5};
const double kUp[3] = {0, 1, 0};

TEST(QuadToBox, ShortProbesFindCornersUpTo01Behind) {
    // Lower corners 0.05 behind the quadrilateral: found, depth 0.05.
    const FlatBox near(makeBox(2, 4, 6, Vec3{0, 2 - 0.05, 0}));
    double pos[3] = {0, 0, 0}, normal[3] = {0, 0, 0}, push[3] = {0, 0, 0};
    int count = 0;
    EXPECT_EQ(GetCollisionPosFrom4PolyToBox(near.v, near.v, kQuad, kUp, pos, normal, push, &count),
              4);
    EXPECT_EQ(count, 4);
    const double tol = 1e-15;
    EXPECT_NEAR(pos[0], 0, tol);
    EXPECT_NEAR(pos[1], 0, tol);  // the crossing points, not the corners
    EXPECT_NEAR(pos[2], 0, tol);
    expectVec(normal, Vec3{0, 4, 0});
    EXPECT_EQ(push[0], 0.0);
    EXPECT_NEAR(push[1], 0.05, tol);
    EXPECT_EQ(push[2], 0.0);
    // 0.2 behind: the probes of length 0.1 end before the quadrilateral.
    const FlatBox deep(makeBox(2, 4, 6, Vec3{0, 2 - 0.2, 0}));
    Sums s;
    EXPECT_EQ(GetCollisionPosFrom4PolyToBox(deep.v, deep.v, kQuad, kUp, s.pos, s.normal, s.push,
                                            &s.count),
              0);
    s.expectUntouched();
}

TEST(QuadToBox, SweptProbesCatchCornersThatPassedThrough) {
    // The box moved from resting 1 above the quadrilateral to 1 below it.
    const FlatBox from(makeBox(2, 4, 6, Vec3{0, 3, 0}));
    const FlatBox now(makeBox(2, 4, 6, Vec3{0, 1, 0}));
    Sums s;
    EXPECT_EQ(GetCollisionPosFrom4PolyToBox(now.v, from.v, kQuad, kUp, s.pos, s.normal, s.push,
                                            &s.count),
              4);
    EXPECT_EQ(s.count, 14);
    expectVec(s.pos, Vec3{1, 2, 3});  // four crossings at y = 0, x and z cancel
    expectVec(s.push, Vec3{7 + 1 * 0.0, 8 + 1 * 1.0, 9 + 1 * 0.0});
}

TEST(QuadToBox2, ProbesFromOnePointReportTheCrossings) {
    // The quadrilateral x = 0.5 over y in [-5, 5], z in [0, 5], free side -x.
    // From the centre, the probes to C6 (1, 2, 3) and C7 (1, -2, 3) cross it;
    // those to C2 and C3 pass below its edge z = 0.
    const double quad[12] = {0.5, -5, 0, 0.5, 5, 0, 0.5, 5, 5, 0.5, -5, 5};
    const double n[3] = {-1, 0, 0};
    const double centre[3] = {0, 0, 0};
    Sums s;
    EXPECT_EQ(GetCollisionPosFrom4PolyToBox2(boxAtHeight(0).v, centre, quad, n, s.pos, s.normal,
                                             s.push, &s.count),
              2);
    EXPECT_EQ(s.count, 12);
    expectVec(s.pos, Vec3{1 + 0.5 + 0.5, 2 + 1.0 - 1.0, 3 + 1.5 + 1.5});
    expectVec(s.normal, Vec3{4 - 1.0 - 1.0, 5, 6});
    expectVec(s.push, Vec3{7 + 0.5 * -1.0, 8 + 0.5 * 0.0, 9 + 0.5 * 0.0});
    // From far below, every probe passes below the edge z = 0.
    const double behind[3] = {0, 0, -10};
    Sums none;
    EXPECT_EQ(GetCollisionPosFrom4PolyToBox2(boxAtHeight(0).v, behind, quad, n, none.pos,
                                             none.normal, none.push, &none.count),
              0);
    none.expectUntouched();
}

// The example box turned about z by atan(4/3) with its centre at height 0.2:
// the corners C0, C4 lie about 1.8 below y = 0, C3, C7 about 0.2 below it.
BoxVerts tiltedBox() {
    BoxVerts box = makeBox(2, 4, 6);
    for (Vec3& c : box.c) c = Vec3{0.6 * c.x - 0.8 * c.y, 0.8 * c.x + 0.6 * c.y + 0.2, c.z};
    return box;
}

TEST(PlaneAndQuadToBox, PushFollowsTheDeepestCorner) {
    const BoxVerts tilted = tiltedBox();
    const FlatBox box(tilted);
    Sums s;
    EXPECT_EQ(
        GetCollisionPosFromInfParaPlateToBox(box.v, 0, 1, 1, s.pos, s.normal, s.push, &s.count), 1);
    EXPECT_EQ(s.count, 14);
    EXPECT_EQ(s.push[1], 8 + ((0 - tilted.c[0].y) + 0.01));
    // From the centre, the probes to the four lower corners cross y = 0.
    const double centre[3] = {0, 0.2, 0};
    Sums q;
    EXPECT_EQ(GetCollisionPosFrom4PolyToBox2(box.v, centre, kQuad, kUp, q.pos, q.normal, q.push,
                                             &q.count),
              4);
    EXPECT_NEAR(q.push[1], 8 + 1.8, 1e-12);
}

TEST(QuadToBox, ZeroNormalMakesEveryDepthZero) {
    const double zero[3] = {0, 0, 0};
    const double centre[3] = {0, 2, 0};
    const FlatBox box = boxAtHeight(1);  // lower corners 1 below y = 0
    double pos[3] = {0, 0, 0}, normal[3] = {0, 0, 0}, push[3] = {5, 5, 5};
    int count = 0;
    EXPECT_EQ(GetCollisionPosFrom4PolyToBox2(box.v, centre, kQuad, zero, pos, normal, push, &count),
              4);
    expectVec(push, Vec3{5, 5, 5});
    expectVec(normal, Vec3{0, 0, 0});
}

}  // namespace
