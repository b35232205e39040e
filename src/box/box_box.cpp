// Contact between two boxes: corners inside the other box and edges crossing
// its surface, condensed into one point, one unit normal and a fixed push.
//
// The contact point is the mean of A's corners inside B, B's corners inside A
// (both in corner order) and one point per crossing edge (B's edges against
// A, then A's against B, in edge order). The normal points from B toward A:
// B's outward normal of the face nearest to the point when only A's corners
// are inside, A's inward one when only B's are, otherwise the normalised
// difference of the two (exactly (1, 0, 0) when it is zero).
//
// Each value is evaluated once, with the operations of the plain algorithm,
// and work whose outcome is known is skipped: the early decisions and their
// proof are in contact_margin.h, the edge search in contact_edges.h, the
// cached triangle test in query/triangle_cached.h, the nearest-face normal
// from the edge vectors in nearest_face.h.
#include <cmath>

#include "box/box.h"
#include "box/contact_edges.h"
#include "box/contact_margin.h"
#include "box/nearest_face.h"
#include "torvik.h"

namespace torvik {

namespace {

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

// The corners marked in `inside` (bit m for corner m), added into *sum in
// corner order.
int addInside(Vec3* sum, const BoxVerts& corners, unsigned inside) {
    int found = 0;
    for (; inside != 0u; inside &= inside - 1u) {
        const int m = contact::lowestBit(inside);
        sum->x += corners.c[m].x;
        sum->y += corners.c[m].y;
        sum->z += corners.c[m].z;
        found += 1;
    }
    return found;
}

inline Vec3 nearestFace(const contact::Frame& f, bool haveLengths, const Vec3& point) {
    return nearestFaceNormal(*f.box, f.e, f.ll, haveLengths ? f.len : nullptr, point);
}

}  // namespace

}  // namespace torvik

using namespace torvik;

TORVIK_API int AddCollisionPosFromBoxToBox(const double* boxVertsA, const double* boxVertsB,
                                           const double* boxSizeA, const double* boxSizeB,
                                           double* contactPosSumA, double* contactPosSumB,
                                           double* contactNormalSumA, double* contactNormalSumB,
                                           double* pushSumA, double* pushSumB, int* contactCountA,
                                           int* contactCountB) {
    using namespace torvik::contact;
    const Vec3 sizeA = load3(boxSizeA);
    const Vec3 sizeB = load3(boxSizeB);
    PairFrames pf;
    makeFrames(boxVertsA, boxVertsB, sizeA, sizeB, pf);
    Frame& fa = pf.a;
    Frame& fb = pf.b;
    const bool decisions = pf.decisions;
    bool deep = false;
    if (pf.separable &&
        (apartAlongCentres(fa, fb, fa.mu, &deep) || (!deep && apartAlongEdges(fa, fb, fa.mu))))
        return 0;
    const BoxVerts a = loadBox(boxVertsA);
    const BoxVerts b = loadBox(boxVertsB);
    fa.box = &a;
    fb.box = &b;
    CornerProjections pa, pb;  // A's corners in B's frame, B's in A's
    project(a, fb, sizeB, decisions, pa);
    project(b, fa, sizeA, decisions, pb);
    // A corner inside the other box is a contact; only without one can the
    // boxes still be apart along a cross product of edges.
    if (pf.separable && (apartAcrossFaces(pa) || apartAcrossFaces(pb) ||
                         ((pa.inside | pb.inside) == 0u && apartAlongCrossings(fa, fb, fa.mu))))
        return 0;

    Vec3 sum{0.0, 0.0, 0.0};
    const int countA = addInside(&sum, a, pa.inside);
    const int countB = addInside(&sum, b, pb.inside);
    int total = countA + countB;
    TriangleCache ta, tb;
    ta.box = &a;
    tb.box = &b;
    ta.ready = tb.ready = 0u;
    total += addCrossings(&sum, b, fa, ta, pb, decisions);  // B's edges against A
    total += addCrossings(&sum, a, fb, tb, pa, decisions);  // A's edges against B
    if (total == 0) return 0;
    const double dTotal = static_cast<double>(total);
    const Vec3 p{sum.x / dTotal, sum.y / dTotal, sum.z / dTotal};

    Vec3 n{1.0, 0.0, 0.0};
    if (countA > 0 && countB == 0) {  // only A's corners in B: B's outward normal
        n = nearestFace(fb, decisions, p);
    } else if (countB > 0 && countA == 0) {  // only B's corners in A: A's inward normal
        n = -nearestFace(fa, decisions, p);
    } else {
        const Vec3 nB = nearestFace(fb, decisions, p);
        const Vec3 nA = nearestFace(fa, decisions, p);
        const Vec3 d = nB - nA;
        if (d.x != 0.0 || d.y != 0.0 || d.z != 0.0) n = d / length(d);  // NaN lands here
    }
    // The outputs are written in this order; the two counts may be one int.
    addTo(contactNormalSumA, n);
    subtractFrom(contactNormalSumB, n);
    addTo(pushSumA, TORVIK_PAIR_PUSH * n);
    subtractFrom(pushSumB, TORVIK_PAIR_PUSH * n);
    addTo(contactPosSumA, p);
    *contactCountA += 1;
    *contactCountB += 1;
    addTo(contactPosSumB, p);
    return 1;
}
