// A segment against the faces of a box.
#include <gtest/gtest.h>

#include "box/box.h"
#include "box/box_fixture.h"
#include "torvik.h"

namespace {

using namespace boxtest;
using torvik::GetCollisionPosFromSegmentToBox0;

struct SearchCase {
    const char* what;
    Vec3 start, end;
    int hit, plates;
    Vec3 pos;  // only checked on a hit
};

// On the example box (x in [-1, 1], y in [-2, 2], z in [-3, 3]); lengths and
// offsets keep every crossing exact.
const SearchCase kSearch[] = {
    {"through faces 1 and 2", {0.5, 0.5, -5}, {0.5, 0.5, 11}, 1, 3, {0.5, 0.5, 0}},
    {"ending inside through face 16", {2, 0.5, 0.5}, {0, 0.5, 0.5}, 1, 16, {1, 0.5, 0.5}},
    {"starting inside through face 16", {0, 0.5, 0.5}, {2, 0.5, 0.5}, 1, 16, {1, 0.5, 0.5}},
    {"ending on face 1", {0.5, 0.5, -5}, {0.5, 0.5, -3}, 1, 1, {0.5, 0.5, -3}},
    {"through faces 16 and 32", {2, 0, 0}, {-2, -4, 0}, 1, 48, {0.5, -1.5, 0}},
    {"through the edge C1-C2 of faces 1 and 8", {0, 3, -4}, {0, 1, -2}, 1, 9, {0, 2, -3}},
    // A chord across faces 4 and 8 near their shared edge C1-C5. (Exactly
    // through that edge face 8 is hit in its second triangle, whose frame on
    // the diagonal rounds the edge point out.)
    {"across faces 4 and 8", {-2, 0, 0.5}, {2, 4, 0.5}, 1, 12, {-0.5, 1.5, 0.5}},
    {"through the corner C0: faces 1 and 4 of 1, 4, 32",
     {-2, -3, -4},
     {0, -1, -2},
     1,
     5,
     {-1, -2, -3}},
    {"inside", {0, 0, 0}, {0.5, 0.5, 0.5}, 0, 0, {}},
    {"outside, parallel to faces 1 and 2", {5, 0, 0}, {5, 1, 0}, 0, 0, {}},
    {"zero length inside", {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, 0, 0, {}},
    {"zero length on face 1", {0.5, 0.5, -3}, {0.5, 0.5, -3}, 0, 0, {}},
    {"short of the box", {0.5, 0.5, -9}, {0.5, 0.5, -5}, 0, 0, {}},
};

TEST(SegmentBoxSearch, FacesEdgesCornersAndMisses) {
    const BoxVerts box = exampleBox();
    for (const SearchCase& c : kSearch) {
        SCOPED_TRACE(c.what);
        Vec3 pos{7, 7, 7};
        int plates = 99;
        EXPECT_EQ(GetCollisionPosFromSegmentToBox0(&pos, &plates, box, c.start, c.end), c.hit);
        EXPECT_EQ(plates, c.plates);
        if (c.hit == 1) expectVec(pos, c.pos);
    }
}

TEST(SegmentBoxSearch, TurnedAndMovedBox) {
    const Vec3 off{10, 20, 30};
    const BoxVerts box = turnAndMove(exampleBox(), off);
    // Along x the turned box spans y of the example box: x in [8, 12]. The
    // segment runs along -x, entering through face 8 and leaving through 32.
    Vec3 pos{7, 7, 7};
    int plates = 0;
    EXPECT_EQ(GetCollisionPosFromSegmentToBox0(&pos, &plates, box, Vec3{14, 20.5, 30.5},
                                               Vec3{6, 20.5, 30.5}),
              1);
    EXPECT_EQ(plates, 40);
    expectVec(pos, Vec3{10, 20.5, 30.5});
}

// The exported queries take flat arrays.
void flatten(const BoxVerts& box, double* out) { torvik::storeBox(out, box); }

TEST(SegmentToBox, TwoCrossingsAddTwoContactsAndOnePush) {
    double box[24];
    flatten(exampleBox(), box);
    const double seg[6] = {0.5, 0.5, -5, 0.5, 0.5, 11};
    const double normal[3] = {0.25, -0.5, 1};
    Sums s;
    EXPECT_EQ(GetCollisionPosFromSegmentToBox(box, seg, normal, 2.0, s.pos, s.normal, s.push,
                                              &s.count),
              1);
    EXPECT_EQ(s.count, 12);
    expectVec(s.pos, Vec3{1 + 0.5 + 0.5, 2 + 0.5 + 0.5, 3 + -3.0 + 3.0});
    expectVec(s.normal, Vec3{4 + 0.25 + 0.25, 5 - 0.5 - 0.5, 6 + 1.0 + 1.0});
    expectVec(s.push, Vec3{7 + 0.5, 8 - 1.0, 9 + 2.0});
}

TEST(SegmentToBox, OneCrossingAndMiss) {
    double box[24];
    flatten(exampleBox(), box);
    const double normal[3] = {1, 0, 0};
    const double into16[6] = {2, 0.5, 0.5, 0, 0.5, 0.5};
    Sums s;
    EXPECT_EQ(GetCollisionPosFromSegmentToBox(box, into16, normal, 0.5, s.pos, s.normal, s.push,
                                              &s.count),
              1);
    EXPECT_EQ(s.count, 11);
    expectVec(s.pos, Vec3{2, 2.5, 3.5});
    expectVec(s.normal, Vec3{5, 5, 6});
    expectVec(s.push, Vec3{7.5, 8, 9});
    Sums none;
    const double inside[6] = {0, 0, 0, 0.5, 0.5, 0.5};
    EXPECT_EQ(GetCollisionPosFromSegmentToBox(box, inside, normal, 0.5, none.pos, none.normal,
                                              none.push, &none.count),
              0);
    none.expectUntouched();
}

TEST(SegmentToBox2, InwardNormalOfTheCrossing) {
    double box[24];
    flatten(exampleBox(), box);
    const double unused[3] = {NAN, NAN, NAN};
    const double r = 1.4142;
    struct Case {
        const char* what;
        SearchCase seg;
        Vec3 normal;  // what normalSum grows by
    };
    const Case cases[] = {
        {"single face 16", kSearch[1], {-1, 0, 0}},
        // Opposite faces: the nearest face to the middle (0.5, 0.5, 0) is 16.
        {"faces 1 and 2", kSearch[0], {-1, 0, 0}},
        // 48 is adjacent but takes the nearest face: 16 and 32 tie, 16 wins.
        {"faces 16 and 32", kSearch[4], {-1, 0, 0}},
        // 5 likewise: at C0 faces 1, 4 and 32 tie, face 1 wins.
        {"corner C0", kSearch[7], {0, 0, 1}},
        // Edge crossings: -(N(a)/1.4142) - N(b)/1.4142, face a the lower number.
        {"edge of faces 1 and 8",
         kSearch[5],
         {0 - 0 / r - 0 / r, 0 - 0 / r - 1 / r, 0 + 1 / r - 0 / r}},
        {"faces 4 and 8", kSearch[6], {0 + 1 / r - 0 / r, 0 - 0 / r - 1 / r, 0 - 0 / r - 0 / r}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double seg[6] = {c.seg.start.x, c.seg.start.y, c.seg.start.z,
                               c.seg.end.x,   c.seg.end.y,   c.seg.end.z};
        double pos[3] = {0, 0, 0}, normal[3] = {0, 0, 0}, push[3] = {0, 0, 0};
        int count = 0;
        EXPECT_EQ(
            GetCollisionPosFromSegmentToBox2(box, seg, unused, 3.0, pos, normal, push, &count), 1);
        EXPECT_EQ(count, 1);
        expectVec(pos, c.seg.pos);
        expectVec(normal, c.normal);
    }
}

TEST(SegmentToBox2, PushIsScaledNormalAndMissWritesNothing) {
    double box[24];
    flatten(exampleBox(), box);
    const double seg[6] = {-2, 0, 0.5, 2, 4, 0.5};  // across faces 4 and 8
    Sums s;
    EXPECT_EQ(GetCollisionPosFromSegmentToBox2(box, seg, nullptr, 3.0, s.pos, s.normal, s.push,
                                               &s.count),
              1);
    const double m = 1 / 1.4142;
    expectVec(s.push, Vec3{7 - 3.0 * -m - 3.0 * 0.0, 8 - 3.0 * 0.0 - 3.0 * m, 9 - 0.0 - 0.0});
    expectVec(s.pos, Vec3{1 - 0.5, 2 + 1.5, 3 + 0.5});
    EXPECT_EQ(s.count, 11);
    Sums none;
    const double inside[6] = {0, 0, 0, 0.5, 0.5, 0.5};
    EXPECT_EQ(GetCollisionPosFromSegmentToBox2(box, inside, nullptr, 3.0, none.pos, none.normal,
                                               none.push, &none.count),
              0);
    none.expectUntouched();
}

}  // namespace
