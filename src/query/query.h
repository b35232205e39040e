// Primitive intersection queries: a point over a triangle and a segment
// through a triangle. Every box query of the library runs its triangle tests
// through GetCollisionPosFromSegmentTo3Poly.
#ifndef TORVIK_SRC_QUERY_QUERY_H
#define TORVIK_SRC_QUERY_QUERY_H

#include "math/math.h"

namespace torvik {

// 1 when the orthogonal projection of point onto the plane of the triangle
// (triV0, triV1, triV2) lies inside the triangle or on its border, else 0.
// The height above the plane is ignored. A degenerate triangle gives 0.
int GetCollisionPosFromPointTo3Poly2(const Vec3& point, const Vec3& triV0, const Vec3& triV1,
                                     const Vec3& triV2);

// 1 when the segment segStart-segEnd meets the triangle (end points and
// borders included), else 0. Unless the segment is parallel to the plane of
// the triangle (or has zero length), *outPos receives the crossing of the
// segment's line with that plane before anything is tested, so it holds that
// point on a 0 result too; a parallel segment leaves *outPos untouched.
int GetCollisionPosFromSegmentTo3Poly(Vec3* outPos, const Vec3& segStart, const Vec3& segEnd,
                                      const Vec3& triV0, const Vec3& triV1, const Vec3& triV2);

}  // namespace torvik

#endif  // TORVIK_SRC_QUERY_QUERY_H
