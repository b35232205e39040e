// The nearest-face normal from a box's edge vectors against
// GetNormalVecFromBoxByCloseVert, bit for bit: axis-aligned boxes (normals
// with zero components of either sign), turned boxes, points inside, outside
// and on ties, and boxes whose squared edge lengths are not ordinary numbers
// (the plain function then runs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "box/box.h"
#include "box/nearest_face.h"
#include "box_fixture.h"
#include "torvik.h"

namespace {

using torvik::BoxVerts;
using torvik::Vec3;

void expectSame(const BoxVerts& b, const Vec3& point, const std::string& what) {
    Vec3 plain{0, 0, 0};
    torvik::GetNormalVecFromBoxByCloseVert(&plain, b, point);
    const Vec3 e[3] = {b.c[3] - b.c[0], b.c[1] - b.c[0], b.c[4] - b.c[0]};
    double ll[3], len[3];
    for (int k = 0; k < 3; ++k) {
        ll[k] = e[k].x * e[k].x + e[k].y * e[k].y + e[k].z * e[k].z;
        len[k] = std::sqrt(ll[k]);
    }
    const Vec3 withLengths = torvik::nearestFaceNormal(b, e, ll, len, point);
    const Vec3 without = torvik::nearestFaceNormal(b, e, ll, nullptr, point);
    ASSERT_EQ(std::memcmp(&withLengths, &plain, sizeof plain), 0) << what;
    ASSERT_EQ(std::memcmp(&without, &plain, sizeof plain), 0) << what;
}

TEST(NearestFaceNormal, AxisAlignedBoxesAndTies) {
    const BoxVerts b = boxtest::makeBox(2, 4, 6);
    const Vec3 points[] = {{0, 0, 0},    {0.5, 0.5, 0.5}, {-1, 0, 0},  {0, 2, 3},
                           {1, -2, -3},  {5, 0, 0},       {0, -9, 0},  {0, 0, 9},
                           {-0.0, 0, 0}, {1, 2, 0},       {-1, -2, 0}, {0.25, 1.75, -2.75}};
    for (const Vec3& p : points) expectSame(b, p, "axis-aligned");
    // Turned by exact quarter turns: the normals' zero components take both
    // signs.
    for (int t = 0; t < 4; ++t) {
        BoxVerts r = b;
        for (Vec3& c : r.c) {
            const double x = c.x, y = c.y;
            c.x = t & 1 ? -y : x;
            c.y = t & 1 ? x : y;
            if (t & 2) c.z = -c.z;
        }
        for (const Vec3& p : points) expectSame(r, p, "quarter turn " + std::to_string(t));
    }
}

TEST(NearestFaceNormal, TurnedBoxesAndOddInput) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 4000; ++i) {
        const double s = std::ldexp(1.0, static_cast<int>(rng() % 41) - 20);
        BoxVerts b = boxtest::makeBox(s * (1.5 + u(rng)), s * (1.5 + u(rng)), s * (1.5 + u(rng)),
                                      Vec3{s * u(rng), s * u(rng), s * u(rng)});
        const double q[4] = {u(rng), u(rng), u(rng), u(rng)};
        for (Vec3& c : b.c) {
            double v[3] = {c.x, c.y, c.z};
            RotateVecByQ(v, q);
            c = Vec3{v[0], v[1], v[2]};
        }
        Vec3 p{2 * s * u(rng), 2 * s * u(rng), 2 * s * u(rng)};
        switch (i % 8) {
            case 0: p.y = nan; break;        // a NaN point: no distance wins
            case 1: b.c[4] = b.c[0]; break;  // a zero edge: the plain path
            case 2: b.c[3].x = inf; break;   // an infinite edge
            case 3: p = b.c[6]; break;       // a corner
            default: break;
        }
        expectSame(b, p, "case " + std::to_string(i));
    }
}

}  // namespace
