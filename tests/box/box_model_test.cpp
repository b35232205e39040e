// Face normals, the nearest face and the point-in-box test.
#include <gtest/gtest.h>

#include <cmath>

#include "box/box.h"
#include "box/box_fixture.h"

namespace {

using namespace boxtest;
using torvik::CheckVertInBox;
using torvik::GetNormalVecFromBoxByCloseVert;
using torvik::GetNormalVecFromBoxByPlateNo;

struct FaceCase {
    int plate;
    Vec3 normal;        // on the example box
    Vec3 turnedNormal;  // on the turned copy
};
const FaceCase kFaces[] = {
    {1, {0, 0, -1}, {0, 0, -1}}, {2, {0, 0, 1}, {0, 0, 1}},  {4, {-1, 0, 0}, {0, -1, 0}},
    {8, {0, 1, 0}, {-1, 0, 0}},  {16, {1, 0, 0}, {0, 1, 0}}, {32, {0, -1, 0}, {1, 0, 0}},
};

TEST(BoxNormalByPlate, SixFacesOnTheExampleAndTurnedBox) {
    const BoxVerts box = exampleBox();
    const BoxVerts turned = turnAndMove(box, Vec3{10, 20, 30});
    for (const FaceCase& c : kFaces) {
        SCOPED_TRACE(c.plate);
        Vec3 n{7, 7, 7};
        EXPECT_EQ(GetNormalVecFromBoxByPlateNo(&n, c.plate, box), 1);
        expectVec(n, c.normal);
        EXPECT_EQ(GetNormalVecFromBoxByPlateNo(&n, c.plate, turned), 1);
        expectVec(n, c.turnedNormal);
    }
}

TEST(BoxNormalByPlate, OtherNumbersWriteNothing) {
    const BoxVerts box = exampleBox();
    for (int plate : {0, -1, 3, 5, 6, 12, 63, 64}) {
        SCOPED_TRACE(plate);
        Vec3 n{7, 8, 9};
        EXPECT_EQ(GetNormalVecFromBoxByPlateNo(&n, plate, box), 0);
        expectVec(n, Vec3{7, 8, 9});
    }
}

TEST(BoxNormalByCloseVert, NearestFaceWithTiesToTheEarlierFace) {
    const BoxVerts box = exampleBox();
    struct Case {
        Vec3 point;
        Vec3 normal;
    };
    const Case cases[] = {
        {{-1, 2, 0}, {-1, 0, 0}},     // middle of edge C1-C5: faces 4 and 8 tie, 4 wins
        {{0.5, 0, 0}, {1, 0, 0}},     // nearest to face 16
        {{0, -1.75, 2}, {0, -1, 0}},  // nearest to face 32
        {{0, 0, 2.5}, {0, 0, 1}},     // nearest to face 2
        {{0, 9, 0}, {0, 1, 0}},       // outside: farthest beyond face 8
        {{-1, -2, -3}, {0, 0, -1}},   // the corner C0: faces 1, 4, 32 tie
        {{NAN, 0, 0}, {0, 0, -1}},    // NaN distances never replace face 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y << ", " << c.point.z);
        Vec3 n{7, 7, 7};
        EXPECT_EQ(GetNormalVecFromBoxByCloseVert(&n, box, c.point), 1);
        expectVec(n, c.normal);
    }
    // The centre of a cube is equally near to all six faces.
    Vec3 n{7, 7, 7};
    GetNormalVecFromBoxByCloseVert(&n, makeBox(2, 2, 2, Vec3{1, 1, 1}), Vec3{1, 1, 1});
    expectVec(n, Vec3{0, 0, -1});
}

TEST(VertInBox, CornersCentreAndSurfaceAreInside) {
    const BoxVerts box = exampleBox();
    const Vec3 size{2, 4, 6};
    const BoxVerts turned = turnAndMove(box, Vec3{10, 20, 30});
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(CheckVertInBox(box.c[k], box, size), 1);
        EXPECT_EQ(CheckVertInBox(turned.c[k], turned, size), 1);
    }
    EXPECT_EQ(CheckVertInBox(Vec3{0, 0, 0}, box, size), 1);
    EXPECT_EQ(CheckVertInBox(Vec3{10, 20, 30}, turned, size), 1);
    EXPECT_EQ(CheckVertInBox(Vec3{0, 2, 1}, box, size), 1);  // on face 8
}

TEST(VertInBox, JustBeyondEachFaceIsOutside) {
    const BoxVerts box = exampleBox();
    const Vec3 size{2, 4, 6};
    const double e = 1.0 / 1024;
    const Vec3 beyond[] = {{0, 0, -3 - e}, {0, 0, 3 + e}, {-1 - e, 0, 0},
                           {1 + e, 0, 0},  {0, 2 + e, 0}, {0, -2 - e, 0}};
    for (const Vec3& p : beyond) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y << ", " << p.z);
        EXPECT_EQ(CheckVertInBox(p, box, size), 0);
    }
}

TEST(VertInBox, NanFailsTheTest) {
    const BoxVerts box = exampleBox();
    const Vec3 size{2, 4, 6};
    EXPECT_EQ(CheckVertInBox(Vec3{NAN, 0, 0}, box, size), 0);
    EXPECT_EQ(CheckVertInBox(Vec3{0, 0, NAN}, box, size), 0);
    EXPECT_EQ(CheckVertInBox(Vec3{0, 0, 0}, box, Vec3{2, NAN, 6}), 0);
    BoxVerts bad = box;
    bad.c[4].z = NAN;  // only the projection on C4 - C0 is NaN
    EXPECT_EQ(CheckVertInBox(Vec3{0, 0, 0}, bad, size), 0);
}

TEST(VertInBox, SmallerSizeMeasuresFromC0) {
    const BoxVerts box = exampleBox();
    const Vec3 half{1, 2, 3};  // the eighth of the box at C0
    EXPECT_EQ(CheckVertInBox(Vec3{-0.5, -1.5, -2.5}, box, half), 1);
    EXPECT_EQ(CheckVertInBox(Vec3{0.5, 1.5, 2.5}, box, half), 0);
    // Projections are squared lengths: t = d . (C3 - C0) = 2 * 0.5 <= 1 * 1.
    EXPECT_EQ(CheckVertInBox(Vec3{-0.5, -2, -3}, box, half), 1);
    EXPECT_EQ(CheckVertInBox(Vec3{-0.25, -2, -3}, box, half), 0);
}

}  // namespace
