// Quaternions and triangle normals.
#include "math/math.h"
#include "torvik.h"

using namespace torvik;

TORVIK_API int GetQFromVec(double* outQ, const double* rotVec) {
    storeQ(outQ, quatFromRotVec(load3(rotVec)));
    return 1;
}

TORVIK_API int QMultQ(double* outQ, const double* qa, const double* qb) {
    // Both inputs are loaded before anything is written: outQ may be qa or qb.
    const Quat a = loadQ(qa);
    const Quat b = loadQ(qb);
    storeQ(outQ, mulQ(a, b));
    return 1;
}

TORVIK_API int RotateVecByQ(double* vec, const double* q) {
    store3(vec, rotate(load3(vec), loadQ(q)));
    return 1;
}

namespace {

// The unnormalised components are stored first and then divided in place, so
// the output must not overlap a vertex.
void storeNormalised(double* outNormal, const Vec3& n) {
    store3(outNormal, n);
    const Vec3 stored = load3(outNormal);
    store3(outNormal, unit(stored));
}

}  // namespace

TORVIK_API int GetNormalVecBy3Vert(double* outNormal, const double* verts) {
    const Vec3 p0 = load3(verts), p1 = load3(verts + 3), p2 = load3(verts + 6);
    storeNormalised(outNormal, cross(p2 - p1, p0 - p1));
    return 1;
}

TORVIK_API int GetNormalVecBy3VertL(double* outNormal, const double* verts) {
    const Vec3 p0 = load3(verts), p1 = load3(verts + 3), p2 = load3(verts + 6);
    storeNormalised(outNormal, cross(p0 - p1, p2 - p1));
    return 1;
}
