// The outward normal of the face nearest to a point, from a box's three edge
// vectors at C0 when the caller already has them.
//
// Must equal GetNormalVecFromBoxByCloseVert (box_model.cpp) bit for bit;
// tests/box/nearest_face_test.cpp checks this directly,
// tests/box/identity_test.cpp through the box-box contact. Why it is the
// same:
//  - e = (C3 - C0, C1 - C0, C4 - C0) and ll = their squared lengths summed as
//    length() sums them, so sqrt(ll) is the length of each, and e / sqrt(ll)
//    are the normals of faces 16, 8 and 2 exactly as faceNormal forms them.
//  - The normals of the opposite faces 4, 32 and 1 are unit(C0 - C3),
//    unit(C0 - C1), unit(C0 - C4). In round-to-nearest fl(a - b) = -fl(b - a)
//    for a != b, and the length of a negated vector is the same, so each
//    component is the negation of the computed one, except where C0 - Ck has
//    a zero component, which keeps its own sign (+-0 / L = +-0 for a finite
//    positive L). That needs 0 < ll < infinity; otherwise the plain function
//    runs.
//  - The distances and the choice (strictly smaller wins, faces in the order
//    1, 2, 4, 8, 16, 32) are the plain function's.
#ifndef TORVIK_SRC_BOX_NEAREST_FACE_H
#define TORVIK_SRC_BOX_NEAREST_FACE_H

#include <cmath>

#include "box/box.h"

namespace torvik {

// len, when not null, holds sqrt(ll[k]) as already computed by the caller.
inline Vec3 nearestFaceNormal(const BoxVerts& b, const Vec3 e[3], const double ll[3],
                              const double* len, const Vec3& point) {
    constexpr double kMaxFinite = 0x1.fffffffffffffp1023;
    if (!(ll[0] > 0.0 && ll[1] > 0.0 && ll[2] > 0.0 && ll[0] <= kMaxFinite && ll[1] <= kMaxFinite &&
          ll[2] <= kMaxFinite)) {
        Vec3 n{0.0, 0.0, 0.0};
        GetNormalVecFromBoxByCloseVert(&n, b, point);
        return n;
    }
    const double l0 = len != nullptr ? len[0] : std::sqrt(ll[0]);
    const double l1 = len != nullptr ? len[1] : std::sqrt(ll[1]);
    const double l2 = len != nullptr ? len[2] : std::sqrt(ll[2]);
    const Vec3 n16 = e[0] / l0;  // unit(C3 - C0)
    const Vec3 n8 = e[1] / l1;   // unit(C1 - C0)
    const Vec3 n2 = e[2] / l2;   // unit(C4 - C0)
    const auto opposite = [](const Vec3& d, const Vec3& n) {
        return Vec3{d.x == 0.0 ? d.x : -n.x, d.y == 0.0 ? d.y : -n.y, d.z == 0.0 ? d.z : -n.z};
    };
    const Vec3 n1 = opposite(b.c[0] - b.c[4], n2);   // unit(C0 - C4)
    const Vec3 n4 = opposite(b.c[0] - b.c[3], n16);  // unit(C0 - C3)
    const Vec3 n32 = opposite(b.c[0] - b.c[1], n8);  // unit(C0 - C1)
    const Vec3* normals[kFaceCount] = {&n1, &n2, &n4, &n8, &n16, &n32};
    int nearest = 0;
    double best = dot(b.c[kFaceRefCorner[0]] - point, n1);
    for (int g = 1; g < kFaceCount; ++g) {
        const double dist = dot(b.c[kFaceRefCorner[g]] - point, *normals[g]);
        // Strictly: ties and NaN keep the earlier face.
        const bool nearer = dist < best;
        nearest = nearer ? g : nearest;
        best = nearer ? dist : best;
    }
    return *normals[nearest];
}

}  // namespace torvik

#endif  // TORVIK_SRC_BOX_NEAREST_FACE_H
