// The edges of two boxes against each other's faces, one point per crossing
// edge: B's twelve edges against A first, then A's twelve against B, each
// through the face crossing search.
#include "box/box.h"

namespace torvik {

namespace {

int addEdgeCrossings(Vec3* posSum, const BoxVerts& box, const BoxVerts& edges) {
    int crossed = 0;
    for (int e = 0; e < kEdgeCount; ++e) {
        Vec3 point{0.0, 0.0, 0.0};
        int plates = 0;
        if (GetCollisionPosFromSegmentToBox0(&point, &plates, box, edges.c[kEdgeFrom[e]],
                                             edges.c[kEdgeTo[e]]) == 1) {
            posSum->x += point.x;
            posSum->y += point.y;
            posSum->z += point.z;
            crossed += 1;
        }
    }
    return crossed;
}

}  // namespace

int GetCollisionPosFromBoxLineToBox2(Vec3* posSum, int* count, const BoxVerts& boxVertsA,
                                     const BoxVerts& boxVertsB) {
    int crossed = addEdgeCrossings(posSum, boxVertsA, boxVertsB);  // B's edges against A
    crossed += addEdgeCrossings(posSum, boxVertsB, boxVertsA);     // A's edges against B
    *count += crossed;
    return crossed;
}

}  // namespace torvik
