// Boxes for the box tests: the standard corner layout with exactly
// representable coordinates, and exact 90-degree turns of it.
#ifndef TORVIK_TESTS_BOX_BOX_FIXTURE_H
#define TORVIK_TESTS_BOX_BOX_FIXTURE_H

#include <gtest/gtest.h>

#include "math/math.h"

namespace boxtest {

using torvik::BoxVerts;
using torvik::Vec3;

// Edge lengths a (C0->C3, x), b (C0->C1, y), c (C0->C4, z), centred at centre:
// C0 = (-a/2, -b/2, -c/2), C1 = (-a/2, +b/2, -c/2), C2 = (+a/2, +b/2, -c/2),
// C3 = (+a/2, -b/2, -c/2), C4..C7 = C0..C3 with +c/2.
inline BoxVerts makeBox(double a, double b, double c, const Vec3& centre = Vec3{0, 0, 0}) {
    const double x[4] = {-a / 2, -a / 2, a / 2, a / 2};
    const double y[4] = {-b / 2, b / 2, b / 2, -b / 2};
    BoxVerts box;
    for (int k = 0; k < 8; ++k) {
        const double z = k < 4 ? -c / 2 : c / 2;
        box.c[k] = Vec3{centre.x + x[k % 4], centre.y + y[k % 4], centre.z + z};
    }
    return box;
}

// The box turned by 90 degrees about z ((x, y, z) -> (-y, x, z)) and then
// moved by offset: exact in floating point.
inline BoxVerts turnAndMove(const BoxVerts& box, const Vec3& offset) {
    BoxVerts out;
    for (int k = 0; k < 8; ++k) {
        const Vec3& p = box.c[k];
        out.c[k] = Vec3{-p.y + offset.x, p.x + offset.y, p.z + offset.z};
    }
    return out;
}

// The example box of edge lengths 2, 4, 6 at the origin.
inline BoxVerts exampleBox() { return makeBox(2, 4, 6); }

inline void expectVec(const Vec3& got, const Vec3& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
}

inline void expectVec(const double* got, const Vec3& want) {
    EXPECT_EQ(got[0], want.x);
    EXPECT_EQ(got[1], want.y);
    EXPECT_EQ(got[2], want.z);
}

// Contact accumulators as the host keeps them, with non-zero starting values
// so that "added to" and "untouched" can be told apart.
struct Sums {
    double pos[3] = {1, 2, 3};
    double normal[3] = {4, 5, 6};
    double push[3] = {7, 8, 9};
    int count = 10;

    void expectUntouched() const {
        expectVec(pos, Vec3{1, 2, 3});
        expectVec(normal, Vec3{4, 5, 6});
        expectVec(push, Vec3{7, 8, 9});
        EXPECT_EQ(count, 10);
    }
};

}  // namespace boxtest

#endif  // TORVIK_TESTS_BOX_BOX_FIXTURE_H
