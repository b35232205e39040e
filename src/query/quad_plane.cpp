// The exported segment-quadrilateral and line-plane crossings.
#include "math/math.h"
#include "query/query.h"
#include "torvik.h"

using namespace torvik;

TORVIK_API int GetCollisionPosFromSegmentTo4Poly(double* outPos, const double* segStart,
                                                 const double* segEnd, const double* quadV0,
                                                 const double* quadV1, const double* quadV2,
                                                 const double* quadV3) {
    const Vec3 s = load3(segStart), e = load3(segEnd);
    const Vec3 v0 = load3(quadV0), v1 = load3(quadV1), v2 = load3(quadV2), v3 = load3(quadV3);
    // The triangle tests write the point only when they cut the plane: start
    // from the caller's value so that an untouched output stays as it was.
    Vec3 pos = load3(outPos);
    // Split along the diagonal V0-V2; a point on the diagonal hits the first.
    int hit = GetCollisionPosFromSegmentTo3Poly(&pos, s, e, v0, v1, v2);
    if (hit == 0) hit = GetCollisionPosFromSegmentTo3Poly(&pos, s, e, v0, v2, v3);
    store3(outPos, pos);
    return hit;
}

TORVIK_API int GetCollisionPosFromLineToInfPlate(double* outPos, const double* lineA,
                                                 const double* lineB, const double* planePoint,
                                                 const double* planeNormal) {
    const Vec3 a = load3(lineA);
    const Vec3 dir = load3(lineB) - a;
    const Vec3 n = load3(planeNormal);
    const double denom = dot(dir, n);
    if (denom == 0.0) return 0;  // parallel, a = b, or a zero normal
    const double t = dot(n, load3(planePoint) - a) / denom;
    store3(outPos, a + t * dir);
    return 1;
}
