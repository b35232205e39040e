// The corners of a box against an axis plane, an axis plate and a general
// quadrilateral, added into contact sums.
#include "box/box.h"
#include "torvik.h"

using namespace torvik;

namespace {

// The two coordinates across axis a: (y, z), (x, z) or (x, y).
int acrossI(int axis) { return axis == 0 ? 1 : 0; }
int acrossJ(int axis) { return axis == 2 ? 1 : 2; }

void addVec(double* sum, const Vec3& v) {
    sum[0] += v.x;
    sum[1] += v.y;
    sum[2] += v.z;
}

// Whether corner c lies over the axis plate P0..P3 and on or behind it. The
// plate's edges P0-P1 and P3-P2 run along i, P0-P3 and P1-P2 along j.
bool cornerUnderPlate(const Vec3& c, const Vec3* p, double side, int a, int i, int j) {
    // Along the two i edges at the corner's i coordinate.
    const double tLo = (c[i] - p[0][i]) / (p[1][i] - p[0][i]);
    const double aLo = p[0][a] + (p[1][a] - p[0][a]) * tLo;
    const double jLo = tLo * (p[1][j] - p[0][j]) + p[0][j];
    const double tHi = (c[i] - p[3][i]) / (p[2][i] - p[3][i]);
    const double aHi = p[3][a] + (p[2][a] - p[3][a]) * tHi;
    const double jHi = tHi * (p[2][j] - p[3][j]) + p[3][j];
    // Along the two j edges at the corner's j coordinate.
    const double iLo = ((c[j] - p[0][j]) / (p[3][j] - p[0][j])) * (p[3][i] - p[0][i]) + p[0][i];
    const double iHi = p[1][i] + ((c[j] - p[1][j]) / (p[2][j] - p[1][j])) * (p[2][i] - p[1][i]);
    // The plate's a coordinate over the corner.
    const double surface = aLo + ((c[j] - jLo) / (jHi - jLo)) * (aHi - aLo);
    const bool insideJ = jLo <= c[j] ? c[j] <= jHi : c[j] > jHi;
    const bool insideI = iLo <= c[i] ? c[i] <= iHi : c[i] > iHi;
    const bool behind = side * surface >= side * c[a];
    return insideJ && insideI && behind;
}

// One probe of the quadrilateral queries: the segment from start to corner c
// against the triangles (Q0, Q1, Q2), then (Q0, Q2, Q3). On a hit the
// crossing is added and *deepest may grow.
int probeCorner(const Vec3& start, const Vec3& c, const Vec3* q, const double* quadNormal,
                double* deepest, double* posSum, double* normalSum, int* count) {
    Vec3 crossing{0.0, 0.0, 0.0};
    if (GetCollisionPosFromSegmentTo3Poly(&crossing, start, c, q[0], q[1], q[2]) == 0 &&
        GetCollisionPosFromSegmentTo3Poly(&crossing, start, c, q[0], q[2], q[3]) == 0)
        return 0;
    // How far the corner lies behind the quadrilateral.
    const double depth = dot(crossing - c, load3(quadNormal));
    if (depth >= *deepest) *deepest = depth;
    for (int k = 0; k < 3; ++k) {
        posSum[k] += crossing[k];
        normalSum[k] += quadNormal[k];
    }
    *count += 1;
    return 1;
}

void addPush(double* pushSum, double deepest, const double* quadNormal) {
    for (int k = 0; k < 3; ++k) pushSum[k] += deepest * quadNormal[k];
}

}  // namespace

TORVIK_API int GetCollisionPosFromInfParaPlateToBox(const double* boxVerts, double planeCoord,
                                                    int side, int axis, double* posSum,
                                                    double* normalSum, double* pushSum,
                                                    int* count) {
    if (axis < 0 || axis > 2) return 0;  // not a coordinate axis: no contact
    const BoxVerts box = loadBox(boxVerts);
    const double s = static_cast<double>(side);
    double deepest = 0.0;  // signed: positive toward side
    int hits = 0;
    for (int m = 0; m < 8; ++m) {
        const Vec3& c = box.c[m];
        if (!(s * planeCoord >= s * c[axis])) continue;  // a NaN is no contact
        const double depth = planeCoord - c[axis];
        if (s * depth >= s * deepest) deepest = depth;
        addVec(posSum, c);
        normalSum[axis] += s;
        hits += 1;
    }
    if (hits == 0) return 0;
    *count += hits;
    pushSum[axis] += deepest + TORVIK_PLANE_MARGIN * s;  // a margin beyond the plane
    return 1;
}

TORVIK_API int GetCollisionPosFromParaPlateToBox(const double* boxVerts, const double* plate,
                                                 const double* plateNormal, int side, int axis,
                                                 double* posSum, double* normalSum, double* pushSum,
                                                 int* count) {
    if (axis < 0 || axis > 2) return 0;  // not a coordinate axis: no contact
    const BoxVerts box = loadBox(boxVerts);
    const Vec3 p[4] = {load3(plate), load3(plate + 3), load3(plate + 6), load3(plate + 9)};
    const double s = static_cast<double>(side);
    const int i = acrossI(axis), j = acrossJ(axis);
    int hits = 0;
    for (int m = 0; m < 8; ++m) {
        const Vec3& c = box.c[m];
        if (!cornerUnderPlate(c, p, s, axis, i, j)) continue;
        addVec(posSum, c);
        for (int k = 0; k < 3; ++k) {
            normalSum[k] += plateNormal[k];
            pushSum[k] += TORVIK_PLATE_PUSH * plateNormal[k];  // a fixed push per corner
        }
        *count += 1;
        hits += 1;
    }
    return hits > 0 ? 1 : 0;
}

TORVIK_API int GetCollisionPosFrom4PolyToBox(const double* boxVerts, const double* fromVerts,
                                             const double* quad, const double* quadNormal,
                                             double* posSum, double* normalSum, double* pushSum,
                                             int* count) {
    const BoxVerts box = loadBox(boxVerts);
    const BoxVerts from = loadBox(fromVerts);
    const Vec3 q[4] = {load3(quad), load3(quad + 3), load3(quad + 6), load3(quad + 9)};
    double deepest = 0.0;
    int hits = 0;
    for (int m = 0; m < 8; ++m) {
        // Each probe starts a fixed distance in front of its start point.
        const Vec3 start{TORVIK_QUAD_PROBE_OFFSET * quadNormal[0] + from.c[m].x,
                         TORVIK_QUAD_PROBE_OFFSET * quadNormal[1] + from.c[m].y,
                         TORVIK_QUAD_PROBE_OFFSET * quadNormal[2] + from.c[m].z};
        hits += probeCorner(start, box.c[m], q, quadNormal, &deepest, posSum, normalSum, count);
    }
    if (hits == 0) return 0;
    addPush(pushSum, deepest, quadNormal);
    return hits;
}

TORVIK_API int GetCollisionPosFrom4PolyToBox2(const double* boxVerts, const double* fromPoint,
                                              const double* quad, const double* quadNormal,
                                              double* posSum, double* normalSum, double* pushSum,
                                              int* count) {
    const BoxVerts box = loadBox(boxVerts);
    const Vec3 start = load3(fromPoint);
    const Vec3 q[4] = {load3(quad), load3(quad + 3), load3(quad + 6), load3(quad + 9)};
    double deepest = 0.0;
    int hits = 0;
    for (int m = 0; m < 8; ++m)
        hits += probeCorner(start, box.c[m], q, quadNormal, &deepest, posSum, normalSum, count);
    if (hits == 0) return 0;
    addPush(pushSum, deepest, quadNormal);
    return hits;
}
