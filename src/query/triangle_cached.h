// The segment-triangle test for a caller that tests many segments against
// the same triangles and often knows the outcome in advance.
//
// Must equal GetCollisionPosFromSegmentTo3Poly (triangle.cpp) bit for bit: the
// same result and, whenever that function writes *outPos, the same point;
// tests/query/triangle_cached_test.cpp checks this directly on random and
// constructed segments and triangles, tests/box/identity_test.cpp through
// the box-box contact. Why it is the same:
//  - The unit normal is computed once per triangle, with the operations of
//    the plain test (unit(cross(v1 - v0, v2 - v0))); later tests reuse the
//    identical value.
//  - planeCrossing is the plain test's first half verbatim: the parallel
//    check, t and the stored point.
//  - The plain test's answer is the conjunction of the inside test and the
//    range test, both free of side effects once the point has been stored;
//    the cheaper range test runs first, and |dir| < |r| is decided as
//    rr > dd && sqrt(dd) < sqrt(rr): sqrt is correctly rounded and therefore
//    monotonic, so rr <= dd implies sqrt(rr) <= sqrt(dd); a NaN fails both
//    forms. dd is dir . dir summed as length() sums it.
//  - The inside test is GetCollisionPosFromPointTo3Poly2's arithmetic with
//    its four comparisons in another order (again a conjunction).
#ifndef TORVIK_SRC_QUERY_TRIANGLE_CACHED_H
#define TORVIK_SRC_QUERY_TRIANGLE_CACHED_H

#include <cmath>

#include "math/math.h"

namespace torvik {

// The unit normal of the triangle (v0, v1, v2) as the segment-triangle test
// forms it.
inline Vec3 triangleUnitNormal(const Vec3& v0, const Vec3& v1, const Vec3& v2) {
    return unit(cross(v1 - v0, v2 - v0));
}

// The first half of the segment-triangle test: 0 (and nothing written) when
// the segment s0 + t * dir is parallel to the plane through v0 with unit
// normal n; otherwise *outPos = the crossing of its line with the plane.
inline int planeCrossing(Vec3* outPos, const Vec3& s0, const Vec3& dir, const Vec3& v0,
                         const Vec3& n) {
    const double denom = dot(n, dir);
    if (denom == 0.0) return 0;
    const double t = dot(v0 - s0, n) / denom;
    *outPos = s0 + t * dir;
    return 1;
}

// GetCollisionPosFromSegmentTo3Poly(outPos, s0, s0 + dir, v0, v1, v2) with n
// its unit normal (triangleUnitNormal) and dd = dir.x^2 + dir.y^2 + dir.z^2.
// dir must be the segment's end minus its start as stored.
inline int segmentHitsTriangleCached(Vec3* outPos, const Vec3& s0, const Vec3& dir, double dd,
                                     const Vec3& v0, const Vec3& v1, const Vec3& v2,
                                     const Vec3& n) {
    if (planeCrossing(outPos, s0, dir, v0, n) == 0) return 0;
    const Vec3 x = *outPos;
    const Vec3 r = x - s0;
    if (dot(r, dir) < 0.0) return 0;
    const double rr = r.x * r.x + r.y * r.y + r.z * r.z;
    if (rr > dd && std::sqrt(dd) < std::sqrt(rr)) return 0;
    // The inside test, as GetCollisionPosFromPointTo3Poly2 evaluates it.
    const Vec3 a = v1 - v0;
    const Vec3 b = v2 - v0;
    const Vec3 p = x - v0;
    const double lenA = length(a);
    const Vec3 e1 = a / lenA;
    const double d = dot(e1, b);
    const Vec3 h = b - d * e1;
    const double lenH = length(h);
    const Vec3 e2 = h / lenH;
    const double w = dot(e2, p);
    if (!(w >= 0.0)) return 0;
    const double v = w / lenH;
    const Vec3 q = p - (d * v) * e1;
    const double qe1 = dot(q, e1);
    if (!(qe1 >= 0.0)) return 0;
    const double s = v + qe1 / lenA;
    if (!(s >= 0.0)) return 0;
    if (!(s <= 1.0)) return 0;
    return 1;
}

}  // namespace torvik

#endif  // TORVIK_SRC_QUERY_TRIANGLE_CACHED_H
