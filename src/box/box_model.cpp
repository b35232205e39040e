// Face normals, the nearest face and the point-in-box test.
#include "box/box.h"

namespace torvik {

int GetNormalVecFromBoxByPlateNo(Vec3* outNormal, int plateNo, const BoxVerts& boxVerts) {
    int f = 0;
    while (f < kFaceCount && kFacePlate[f] != plateNo) ++f;
    if (f == kFaceCount) return 0;  // 0, negative, a sum of faces, ...
    *outNormal = faceNormal(boxVerts, f);
    return 1;
}

int GetNormalVecFromBoxByCloseVert(Vec3* outNormal, const BoxVerts& boxVerts, const Vec3& point) {
    // dist is positive when the point is on the inner side of the face plane.
    const Vec3 n0 = faceNormal(boxVerts, 0);
    double best = dot(boxVerts.c[kFaceRefCorner[0]] - point, n0);
    *outNormal = n0;
    for (int f = 1; f < kFaceCount; ++f) {
        const Vec3 n = faceNormal(boxVerts, f);
        const double dist = dot(boxVerts.c[kFaceRefCorner[f]] - point, n);
        if (dist < best) {  // strictly: ties and NaN keep the earlier face
            *outNormal = n;
            best = dist;
        }
    }
    return 1;
}

int CheckVertInBox(const Vec3& point, const BoxVerts& boxVerts, const Vec3& boxSize) {
    const Vec3& c0 = boxVerts.c[0];
    const Vec3 d = point - c0;
    // Each bound is inclusive and written so that a NaN projection fails it.
    const double tx = dot(d, boxVerts.c[3] - c0);
    if (!(tx >= 0.0)) return 0;
    if (!(tx <= boxSize.x * boxSize.x)) return 0;
    const double ty = dot(d, boxVerts.c[1] - c0);
    if (!(ty >= 0.0)) return 0;
    if (!(ty <= boxSize.y * boxSize.y)) return 0;
    const double tz = dot(d, boxVerts.c[4] - c0);
    if (!(tz >= 0.0)) return 0;
    if (!(tz <= boxSize.z * boxSize.z)) return 0;
    return 1;
}

}  // namespace torvik
