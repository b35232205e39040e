// Contact between two boxes.
#include <gtest/gtest.h>

#include <cmath>

#include "box/box.h"
#include "box/box_fixture.h"
#include "torvik.h"

namespace {

using namespace boxtest;

// The eight outputs of one box-box call, with distinct starting values.
struct PairSums {
    double posA[3] = {1, 2, 3}, posB[3] = {4, 5, 6};
    double normalA[3] = {7, 8, 9}, normalB[3] = {10, 11, 12};
    double pushA[3] = {13, 14, 15}, pushB[3] = {16, 17, 18};
    int countA = 19, countB = 20;
};

int contact(const BoxVerts& a, const BoxVerts& b, const Vec3& sizeA, const Vec3& sizeB,
            PairSums* s) {
    double va[24], vb[24];
    torvik::storeBox(va, a);
    torvik::storeBox(vb, b);
    const double sa[3] = {sizeA.x, sizeA.y, sizeA.z}, sb[3] = {sizeB.x, sizeB.y, sizeB.z};
    return AddCollisionPosFromBoxToBox(va, vb, sa, sb, s->posA, s->posB, s->normalA, s->normalB,
                                       s->pushA, s->pushB, &s->countA, &s->countB);
}

// Checks what one contact with point p and normal n added to the sums.
void expectContact(const PairSums& s, const Vec3& p, const Vec3& n) {
    expectVec(s.posA, Vec3{1 + p.x, 2 + p.y, 3 + p.z});
    expectVec(s.posB, Vec3{4 + p.x, 5 + p.y, 6 + p.z});
    expectVec(s.normalA, Vec3{7 + n.x, 8 + n.y, 9 + n.z});
    expectVec(s.normalB, Vec3{10 - n.x, 11 - n.y, 12 - n.z});
    expectVec(s.pushA, Vec3{13 + 0.2 * n.x, 14 + 0.2 * n.y, 15 + 0.2 * n.z});
    expectVec(s.pushB, Vec3{16 - 0.2 * n.x, 17 - 0.2 * n.y, 18 - 0.2 * n.z});
    EXPECT_EQ(s.countA, 20);
    EXPECT_EQ(s.countB, 21);
}

// The point p back from the sums of a call that started from PairSums.
Vec3 pointOf(const PairSums& s) { return Vec3{s.posA[0] - 1, s.posA[1] - 2, s.posA[2] - 3}; }

// A unit cube turned so that its corner C6 points straight down, with C6 at
// `tip`.
BoxVerts cornerDown(const Vec3& tip) {
    const BoxVerts cube = makeBox(1, 1, 1);
    const Vec3 diag = torvik::unit(cube.c[6] - cube.c[0]);
    const Vec3 down{0, -1, 0};
    const Vec3 axis = torvik::unit(torvik::cross(diag, down));
    const double angle = std::acos(torvik::dot(diag, down));
    const double sh = std::sin(angle / 2);
    const torvik::Quat q{axis.x * sh, axis.y * sh, axis.z * sh, std::cos(angle / 2)};
    const Vec3 c6 = torvik::rotate(cube.c[6], q);
    BoxVerts out;
    for (int k = 0; k < 8; ++k) out.c[k] = torvik::rotate(cube.c[k], q) - c6 + tip;
    return out;
}

// A slab 8 x 2 x 8 whose top face (face 8, normal +y) is y = 1.
const BoxVerts kSlab = makeBox(8, 2, 8);
const Vec3 kSlabSize{8, 2, 8}, kCubeSize{1, 1, 1};

TEST(BoxBox, CornerIntoFaceTakesTheFaceNormal) {
    const BoxVerts cube = cornerDown(Vec3{0.125, 0.9, 0.25});
    ASSERT_LT(cube.c[6].y, cube.c[2].y);
    // One corner inside, the three edges at it crossing the slab's top.
    EXPECT_EQ(torvik::CheckVertInBox(cube.c[6], kSlab, kSlabSize), 1);
    Vec3 edges{0, 0, 0};
    int crossed = 0;
    EXPECT_EQ(torvik::GetCollisionPosFromBoxLineToBox2(&edges, &crossed, cube, kSlab), 3);
    PairSums s;
    EXPECT_EQ(contact(cube, kSlab, kCubeSize, kSlabSize, &s), 1);
    // The mean of the corner and the crossings of its three edges with y = 1.
    Vec3 want = cube.c[6];
    for (int k : {2, 5, 7}) {
        const Vec3& c = cube.c[k];
        const double t = (1 - cube.c[6].y) / (c.y - cube.c[6].y);
        want = want + (cube.c[6] + t * (c - cube.c[6]));
    }
    want = want / 4;
    const Vec3 p = pointOf(s);
    EXPECT_NEAR(p.x, want.x, 1e-12);
    EXPECT_NEAR(p.y, want.y, 1e-12);
    EXPECT_NEAR(p.z, want.z, 1e-12);
    expectContact(s, p, Vec3{0, 1, 0});

    // The roles exchanged: the same point, the inward normal of the first
    // box's face, so the normal still points from the second box to the first.
    PairSums r;
    EXPECT_EQ(contact(kSlab, cube, kSlabSize, kCubeSize, &r), 1);
    expectContact(r, p, Vec3{0, -1, 0});
}

TEST(BoxBox, PlusSignCrossingUsesEdgesOnly) {
    // Long along x and along z; the second is thinner in y, so only its four
    // long edges cross the first box (through its faces 1 and 2).
    const BoxVerts a = makeBox(8, 1, 1);
    const BoxVerts b = makeBox(1, 0.5, 8);
    Vec3 sum{0.5, 0.5, 0.5};
    int count = 3;
    EXPECT_EQ(torvik::GetCollisionPosFromBoxLineToBox2(&sum, &count, a, b), 4);
    EXPECT_EQ(count, 7);
    expectVec(sum, Vec3{0.5, 0.5, 0.5});  // the four middles cancel
    PairSums s;
    EXPECT_EQ(contact(a, b, Vec3{8, 1, 1}, Vec3{1, 0.5, 8}, &s), 1);
    // Nearest faces to the centre: +y of b (0.25 away), -z of a (face 1,
    // 0.5 away); n = unit((0, 1, 0) - (0, 0, -1)).
    const double r = 1 / std::sqrt(2.0);
    expectContact(s, Vec3{0, 0, 0}, Vec3{0 / std::sqrt(2.0), r, r});
}

TEST(BoxBox, IdenticalBoxesGiveXAndOneSharedCountGrowsByTwo) {
    const BoxVerts box = turnAndMove(exampleBox(), Vec3{0.5, -0.25, 2});
    PairSums s;
    double va[24];
    torvik::storeBox(va, box);
    const double size[3] = {2, 4, 6};
    int shared = 5;
    EXPECT_EQ(AddCollisionPosFromBoxToBox(va, va, size, size, s.posA, s.posB, s.normalA, s.normalB,
                                          s.pushA, s.pushB, &shared, &shared),
              1);
    EXPECT_EQ(shared, 7);
    expectVec(s.normalA, Vec3{7 + 1.0, 8, 9});
    expectVec(s.normalB, Vec3{10 - 1.0, 11, 12});
    expectVec(s.pushA, Vec3{13 + 0.2, 14, 15});
    expectVec(s.pushB, Vec3{16 - 0.2, 17, 18});
}

TEST(BoxBox, BoxesApartWriteNothing) {
    const BoxVerts a = exampleBox();
    for (const Vec3& off : {Vec3{2.5, 0, 0}, Vec3{0, 0, 6.5}, Vec3{30, 30, 30}}) {
        SCOPED_TRACE(testing::Message() << off.x << ", " << off.y << ", " << off.z);
        PairSums s;
        EXPECT_EQ(contact(a, makeBox(2, 4, 6, off), Vec3{2, 4, 6}, Vec3{2, 4, 6}, &s), 0);
        expectVec(s.posA, Vec3{1, 2, 3});
        expectVec(s.posB, Vec3{4, 5, 6});
        expectVec(s.normalA, Vec3{7, 8, 9});
        expectVec(s.normalB, Vec3{10, 11, 12});
        expectVec(s.pushA, Vec3{13, 14, 15});
        expectVec(s.pushB, Vec3{16, 17, 18});
        EXPECT_EQ(s.countA, 19);
        EXPECT_EQ(s.countB, 20);
    }
}

TEST(BoxBox, DegenerateAndNanBoxesDoNotFail) {
    // A box collapsed to a point inside the other: every corner of each box
    // passes the other's inside test, and the collapsed box's normals are NaN.
    BoxVerts point;
    for (Vec3& c : point.c) c = Vec3{0.5, 0.5, 0.5};
    PairSums s;
    EXPECT_EQ(contact(exampleBox(), point, Vec3{2, 4, 6}, Vec3{0, 0, 0}, &s), 1);
    EXPECT_TRUE(std::isnan(s.normalA[0]));
    EXPECT_EQ(s.countA, 20);
    BoxVerts bad = exampleBox();
    bad.c[6].x = NAN;
    PairSums t;
    contact(bad, makeBox(2, 4, 6, Vec3{1, 1, 1}), Vec3{2, 4, 6}, Vec3{2, 4, 6}, &t);
    EXPECT_GE(t.countA, 19);
}

}  // namespace
