// The point-over-triangle test and the segment-triangle crossing.
#include "query/query.h"

namespace torvik {

int GetCollisionPosFromPointTo3Poly2(const Vec3& point, const Vec3& triV0, const Vec3& triV1,
                                     const Vec3& triV2) {
    // An orthonormal frame (e1, e2) in the plane of the triangle, built on the
    // first edge; (u, v) are the coordinates of the projection in the form
    // triV0 + u*a + v*b.
    const Vec3 a = triV1 - triV0;
    const Vec3 b = triV2 - triV0;
    const Vec3 p = point - triV0;
    const double lenA = length(a);
    const Vec3 e1 = a / lenA;
    const double d = dot(e1, b);
    const Vec3 h = b - d * e1;  // the part of b perpendicular to the first edge
    const double lenH = length(h);
    const Vec3 e2 = h / lenH;
    const double w = dot(e2, p);
    const double v = w / lenH;
    const Vec3 q = p - (d * v) * e1;
    const double qe1 = dot(q, e1);
    const double s = v + qe1 / lenA;  // u + v
    // Each test is written so that a NaN fails it (degenerate triangles).
    if (!(qe1 >= 0.0)) return 0;
    if (!(w >= 0.0)) return 0;
    if (!(s >= 0.0)) return 0;
    if (!(s <= 1.0)) return 0;
    return 1;
}

int GetCollisionPosFromSegmentTo3Poly(Vec3* outPos, const Vec3& segStart, const Vec3& segEnd,
                                      const Vec3& triV0, const Vec3& triV1, const Vec3& triV2) {
    const Vec3 n = unit(cross(triV1 - triV0, triV2 - triV0));
    const Vec3 dir = segEnd - segStart;
    const double denom = dot(n, dir);
    if (denom == 0.0) return 0;  // parallel, or a zero-length segment
    const double t = dot(triV0 - segStart, n) / denom;
    *outPos = segStart + t * dir;
    // From here on the point is read back as stored.
    if (GetCollisionPosFromPointTo3Poly2(*outPos, triV0, triV1, triV2) == 0) return 0;
    const Vec3 r = *outPos - segStart;
    if (dot(r, dir) < 0.0) return 0;
    if (length(dir) < length(r)) return 0;
    return 1;
}

}  // namespace torvik
