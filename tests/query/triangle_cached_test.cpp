// The cached segment-triangle test against GetCollisionPosFromSegmentTo3Poly,
// bit for bit: the same result and, whenever the plain test writes its
// output, the same point; a parallel segment leaves both outputs untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "query/query.h"
#include "query/triangle_cached.h"

namespace {

using torvik::Vec3;

// Runs the plain and the cached segment-triangle test on the same input and requires equal return
// values and bit-identical output points. The cached form takes the segment direction, its squared
// length and the unit normal from the caller, and expectSame derives these for each case.
// Hand-made cases cover the boundaries and random ones cover many scales. Comparing bytes tells 0
// from -0 and lets a NaN match a NaN with the same bits, which == would not.
bool sameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSame(const Vec3& s0, const Vec3& s1, const Vec3& v0, const Vec3& v1, const Vec3& v2,
                const std::string& what) {
    // Both outputs start from the same unlikely point, so a write by only one of the two tests
    // shows up as a difference.
    const Vec3 untouched{-7.0, 11.0, -13.0};
    Vec3 plain = untouched, cached = untouched;
    const int want = torvik::GetCollisionPosFromSegmentTo3Poly(&plain, s0, s1, v0, v1, v2);
    // The direction must run from s0 to s1 without normalising, and dd must be its squared length,
    // as the cached test relies on both.
    const Vec3 dir = s1 - s0;
    const double dd = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
    const int got = torvik::segmentHitsTriangleCached(&cached, s0, dir, dd, v0, v1, v2,
                                                      torvik::triangleUnitNormal(v0, v1, v2));
    // A fatal assertion leaves only this helper; the caller goes on with its next case.
    ASSERT_EQ(got, want) << what;
    ASSERT_TRUE(sameBits(cached, plain)) << what << ": " << cached.x << " vs " << plain.x;
}

TEST(SegmentTriangleCached, ConstructedCases) {
    const Vec3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Vec3 s0, s1;
        const char* what;
    };
    // The triangle is (0,0,0), (1,0,0), (0,1,0), so its hypotenuse is x + y = 1: 0.5 + 0.5 lies on
    // it and 0.6 + 0.6 beyond it. In the case ending at z = -1e-300, the direction -1e-300 - 1
    // rounds to -1, the same as for an end exactly on the plane.
    const Case cases[] = {
        {{0.25, 0.25, 1}, {0.25, 0.25, -1}, "through the interior"},
        {{0.25, 0.25, 1}, {0.25, 0.25, 0}, "ending on the triangle"},
        {{0.25, 0.25, 0}, {0.25, 0.25, 1}, "starting on the triangle"},
        {{0.2, 0.2, 1}, {0.2, 0.2, 2}, "above it: the plane crossing is still written"},
        {{0.5, 0.5, 1}, {0.5, 0.5, -1}, "through the hypotenuse"},
        {{0.6, 0.6, 1}, {0.6, 0.6, -1}, "beyond the hypotenuse"},
        {{0, 0, 1}, {0, 0, -1}, "through a vertex"},
        {{0.3, 0.3, 1}, {0.4, 0.2, 1}, "parallel to the plane"},
        {{0.3, 0.3, 0}, {0.3, 0.3, 0}, "of zero length"},
        {{0.3, 0.3, 1}, {0.3, 0.3, -1e-300}, "ending a hair beyond the plane"},
        {{nan, 0.3, 1}, {0.3, 0.3, -1}, "with a NaN"},
    };
    for (const Case& c : cases) expectSame(c.s0, c.s1, o, x, y, c.what);
    // Collinear or coincident vertices give a zero cross product and so no usable normal; both
    // tests must still agree.
    expectSame({0.2, 0.2, 1}, {0.2, 0.2, -1}, o, x, Vec3{2, 0, 0}, "degenerate triangle");
    expectSame({0.2, 0.2, 1}, {0.2, 0.2, -1}, o, o, y, "coincident vertices");
}

TEST(SegmentTriangleCached, RandomSegmentsNearRandomTriangles) {
    // The fixed seed repeats the same sequence on each run, so the case number in a failure
    // message is enough to find it again.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const auto point = [&](double s) { return Vec3{s * u(rng), s * u(rng), s * u(rng)}; };
    for (int i = 0; i < 40000; ++i) {
        // Scales run from 2^-30 to 2^30, so a tolerance that is absolute in one test and relative
        // in the other would show.
        const double s = std::ldexp(1.0, static_cast<int>(rng() % 61) - 30);
        const Vec3 v0 = point(s), v1 = point(s), v2 = point(s);
        Vec3 s0 = point(s), s1 = point(s);
        if (i % 4 == 0) s1 = Vec3{s1.x, s1.y, s0.z};  // nearly or exactly parallel to z = const
        if (i % 8 == 1) s1 = v1;                      // ending on a vertex
        expectSame(s0, s1, v0, v1, v2, "random case " + std::to_string(i));
    }
}

}  // namespace
