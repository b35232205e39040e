// A segment against the faces of a box: the face crossing search and the two
// exported queries that turn crossings into contact sums.
#include "box/box.h"
#include "torvik.h"

namespace torvik {

int GetCollisionPosFromSegmentToBox0(Vec3* outPos, int* outPlates, const BoxVerts& boxVerts,
                                     const Vec3& segStart, const Vec3& segEnd) {
    *outPlates = 0;
    const int first = firstFaceHit(outPos, boxVerts, 0, segStart, segEnd);
    if (first == kFaceCount) return 0;
    *outPlates += kFacePlate[first];
    Vec3 scratch{0.0, 0.0, 0.0};
    const int second = firstFaceHit(&scratch, boxVerts, first + 1, segStart, segEnd);
    if (second < kFaceCount) {
        outPos->x = (scratch.x + outPos->x) * 0.5;
        outPos->y = (scratch.y + outPos->y) * 0.5;
        outPos->z = (scratch.z + outPos->z) * 0.5;
        *outPlates += kFacePlate[second];
    }
    return 1;
}

}  // namespace torvik

using namespace torvik;

namespace {

// The plate sets that count as crossing the edge between two adjacent faces.
// The adjacent sums 5, 10 and 48 are deliberately not among them: those take
// the nearest-face normal like a single face.
bool isEdgeCrossing(int plates) {
    switch (plates) {
        case 6:
        case 9:
        case 12:
        case 17:
        case 18:
        case 24:
        case 33:
        case 34:
        case 36: return true;
        default: return false;
    }
}

void subtractNormal(double* normalSum, double* pushSum, double pushScale, const Vec3& n) {
    normalSum[0] -= n.x;
    normalSum[1] -= n.y;
    normalSum[2] -= n.z;
    pushSum[0] -= pushScale * n.x;
    pushSum[1] -= pushScale * n.y;
    pushSum[2] -= pushScale * n.z;
}

}  // namespace

TORVIK_API int GetCollisionPosFromSegmentToBox(const double* boxVerts, const double* segment,
                                               const double* contactNormal, double pushScale,
                                               double* posSum, double* normalSum, double* pushSum,
                                               int* count) {
    const BoxVerts box = loadBox(boxVerts);
    const Vec3 s = load3(segment), e = load3(segment + 3);
    Vec3 point{0.0, 0.0, 0.0};
    const int first = firstFaceHit(&point, box, 0, s, e);
    if (first == kFaceCount) return 0;
    // The push is added once per call, with the first crossing.
    for (int k = 0; k < 3; ++k) {
        pushSum[k] += pushScale * contactNormal[k];
        posSum[k] += point[k];
        normalSum[k] += contactNormal[k];
    }
    *count += 1;
    if (firstFaceHit(&point, box, first + 1, s, e) < kFaceCount) {
        for (int k = 0; k < 3; ++k) posSum[k] += point[k];
        for (int k = 0; k < 3; ++k) normalSum[k] += contactNormal[k];
        *count += 1;
    }
    return 1;
}

TORVIK_API int GetCollisionPosFromSegmentToBox2(const double* boxVerts, const double* segment,
                                                const double* /*contactNormal*/, double pushScale,
                                                double* posSum, double* normalSum, double* pushSum,
                                                int* count) {
    const BoxVerts box = loadBox(boxVerts);
    const Vec3 s = load3(segment), e = load3(segment + 3);
    Vec3 point{0.0, 0.0, 0.0};
    int plates = 0;
    if (GetCollisionPosFromSegmentToBox0(&point, &plates, box, s, e) == 0) return 0;
    *count += 1;
    for (int k = 0; k < 3; ++k) posSum[k] += point[k];
    if (isEdgeCrossing(plates)) {
        // The inward diagonal: both faces of the edge, lower face number first.
        for (int f = 0; f < kFaceCount; ++f) {
            if ((plates & kFacePlate[f]) == 0) continue;
            Vec3 n{0.0, 0.0, 0.0};
            GetNormalVecFromBoxByPlateNo(&n, kFacePlate[f], box);
            subtractNormal(normalSum, pushSum, pushScale, n / TORVIK_EDGE_NORMAL_DIVISOR);
        }
    } else {
        Vec3 n{0.0, 0.0, 0.0};
        GetNormalVecFromBoxByCloseVert(&n, box, point);
        subtractNormal(normalSum, pushSum, pushScale, n);
    }
    return 1;
}
