// Contact between two boxes: corners inside the other box and edges crossing
// its surface, condensed into one point, one unit normal and a fixed push.
#include "box/box.h"
#include "torvik.h"

namespace torvik {

namespace {

// Edges of `edges` against box `box`: one point per crossing edge.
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

// Corners of `corners` inside box `box`, added into *sum; returns how many.
int addCornersInside(Vec3* sum, const BoxVerts& corners, const BoxVerts& box,
                     const Vec3& boxSize) {
    int found = 0;
    for (int m = 0; m < 8; ++m) {
        if (CheckVertInBox(corners.c[m], box, boxSize) == 1) {
            sum->x += corners.c[m].x;
            sum->y += corners.c[m].y;
            sum->z += corners.c[m].z;
            found += 1;
        }
    }
    return found;
}

// The unit normal from B toward A at the contact point p.
Vec3 contactNormal(const BoxVerts& a, const BoxVerts& b, const Vec3& p, int countA,
                   int countB) {
    Vec3 nB{0.0, 0.0, 0.0};
    Vec3 nA{0.0, 0.0, 0.0};
    if (countA > 0 && countB == 0) {  // only A's corners in B: B's outward normal
        GetNormalVecFromBoxByCloseVert(&nB, b, p);
        return nB;
    }
    if (countB > 0 && countA == 0) {  // only B's corners in A: A's inward normal
        GetNormalVecFromBoxByCloseVert(&nA, a, p);
        return -nA;
    }
    GetNormalVecFromBoxByCloseVert(&nB, b, p);
    GetNormalVecFromBoxByCloseVert(&nA, a, p);
    const Vec3 d = nB - nA;
    if (d.x != 0.0 || d.y != 0.0 || d.z != 0.0) return d / length(d);  // NaN lands here
    return Vec3{1.0, 0.0, 0.0};
}

void addTo(double* sum, const Vec3& v) {
    sum[0] += v.x;
    sum[1] += v.y;
    sum[2] += v.z;
}

void subtractFrom(double* sum, const Vec3& v) {
    sum[0] -= v.x;
    sum[1] -= v.y;
    sum[2] -= v.z;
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

using namespace torvik;

TORVIK_API int AddCollisionPosFromBoxToBox(const double* boxVertsA, const double* boxVertsB,
                                           const double* boxSizeA, const double* boxSizeB,
                                           double* contactPosSumA, double* contactPosSumB,
                                           double* contactNormalSumA, double* contactNormalSumB,
                                           double* pushSumA, double* pushSumB,
                                           int* contactCountA, int* contactCountB) {
    const BoxVerts a = loadBox(boxVertsA);
    const BoxVerts b = loadBox(boxVertsB);
    Vec3 sum{0.0, 0.0, 0.0};
    const int countA = addCornersInside(&sum, a, b, load3(boxSizeB));
    const int countB = addCornersInside(&sum, b, a, load3(boxSizeA));
    int total = countA + countB;
    GetCollisionPosFromBoxLineToBox2(&sum, &total, a, b);
    if (total == 0) return 0;
    const double dTotal = static_cast<double>(total);
    const Vec3 p{sum.x / dTotal, sum.y / dTotal, sum.z / dTotal};
    const Vec3 n = contactNormal(a, b, p, countA, countB);
    // The outputs are written in this order; the two counts may be one int.
    addTo(contactNormalSumA, n);
    subtractFrom(contactNormalSumB, n);
    addTo(pushSumA, 0.2 * n);
    subtractFrom(pushSumB, 0.2 * n);
    addTo(contactPosSumA, p);
    *contactCountA += 1;
    *contactCountB += 1;
    addTo(contactPosSumB, p);
    return 1;
}
