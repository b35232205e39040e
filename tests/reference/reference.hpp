// Straightforward versions of the box-box contact and the body-body pair pass,
// written directly from their algorithms with no shortcut of any kind: every
// face normal, triangle frame and length is recomputed where it is used, all
// 24 edge searches and all 16 corner tests run for every pair, and all
// N*(N-1)/2 pairs are visited. The optimised library code is checked against
// these bit for bit.
//
// Header-only so that any test binary can include it; everything is inline in
// namespace torvik::reference.
#ifndef TORVIK_TESTS_REFERENCE_REFERENCE_HPP
#define TORVIK_TESTS_REFERENCE_REFERENCE_HPP

#include <cmath>
#include <cstdint>
#include <vector>

#include "torvik.h"

namespace torvik::reference {

// Finds one contact (point, normal and push) for two boxes given by their corners, and applies
// that contact to pairs of bodies. Corners of one box inside the other and edges crossing faces go
// into one running sum, whose average is the contact point; the faces nearest that point then give
// the normal. The pair pass either hands the contact to the impulse response at once or adds it to
// per-body sums. Nothing is kept between calls. As results are compared bit for bit, the order of
// operations and of additions must stay: an algebraically equal rewrite can round differently.
struct V3 {
    double x, y, z;
};

inline V3 ld(const double* p) { return V3{p[0], p[1], p[2]}; }
inline V3 sub(const V3& a, const V3& b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 add(const V3& a, const V3& b) { return V3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 scale(double s, const V3& v) { return V3{s * v.x, s * v.y, s * v.z}; }
// Divides each component; multiplying by 1 / s would round twice and could change the last bit.
inline V3 divide(const V3& v, double s) { return V3{v.x / s, v.y / s, v.z / s}; }
inline double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(const V3& a, const V3& b) {
    return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double len(const V3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// ---- segments against triangles ----

// The projection of point onto the triangle's plane lies inside or on it.
inline int pointIn3Poly2(const V3& point, const V3& v0, const V3& v1, const V3& v2) {
    const V3 a = sub(v1, v0);
    const V3 b = sub(v2, v0);
    const V3 p = sub(point, v0);
    // Splits p into weights along the two edges. With v0 = (0,0,0), v1 = (4,0,0), v2 = (2,2,0) and
    // point (3,1,0): la = 4, d = 2, lh = 2, w = 1, so v = 0.5; taking d * v = 1 off along e1
    // leaves qe = 2, and s = 0.5 + 2/4 = 1, which is on the edge v1-v2 and accepted.
    const double la = len(a);
    const V3 e1 = divide(a, la);
    const double d = dot(e1, b);
    const V3 h = sub(b, scale(d, e1));
    const double lh = len(h);
    const V3 e2 = divide(h, lh);
    const double w = dot(e2, p);
    const double v = w / lh;
    const V3 q = sub(p, scale(d * v, e1));
    const double qe = dot(q, e1);
    const double s = v + qe / la;
    // The comparisons are negated so that NaN is rejected. A triangle with la or lh equal to zero
    // divides 0 by 0 above and therefore ends here as outside.
    if (!(qe >= 0.0)) return 0;
    if (!(w >= 0.0)) return 0;
    if (!(s >= 0.0)) return 0;
    if (!(s <= 1.0)) return 0;
    return 1;
}

// Intersects the line through s0 and s1 with the triangle's plane, then checks the triangle, then
// the segment's extent. From (0.25,0.25,1) to (0.25,0.25,-1) against the plane z = 0, denom = -2
// and t = -1 / -2 = 0.5. Once the parallel test is passed, outPos is written even when the result
// is 0, so callers must not keep a good value there.
inline int segmentTo3Poly(V3* outPos, const V3& s0, const V3& s1, const V3& v0, const V3& v1,
                          const V3& v2) {
    const V3 c = cross(sub(v1, v0), sub(v2, v0));
    const V3 n = divide(c, len(c));
    const V3 dir = sub(s1, s0);
    const double denom = dot(n, dir);
    // Covers both a parallel segment and one of zero length; outPos stays untouched.
    if (denom == 0.0) return 0;
    const double t = dot(sub(v0, s0), n) / denom;
    *outPos = add(s0, scale(t, dir));
    if (pointIn3Poly2(*outPos, v0, v1, v2) == 0) return 0;
    const V3 r = sub(*outPos, s0);
    // A negative product puts the crossing behind s0, and the length test below puts it past s1.
    // Crossings exactly at either end count as hits.
    if (dot(r, dir) < 0.0) return 0;
    if (len(dir) < len(r)) return 0;
    return 1;
}

// ---- box model ----

// Triangles of the six faces, in the order 1, 2, 4, 8, 16, 32, two per face.
constexpr int kFaceTri[6][2][3] = {
    {{0, 1, 2}, {0, 2, 3}}, {{4, 5, 6}, {4, 6, 7}}, {{0, 1, 5}, {0, 5, 4}},
    {{1, 2, 6}, {1, 6, 5}}, {{2, 3, 7}, {2, 7, 6}}, {{3, 0, 4}, {3, 4, 7}},
};
// Outward normal of each face as unit(C[from] - C[to]), and its reference corner.
constexpr int kNormalFrom[6] = {0, 4, 0, 1, 3, 0};
// Each from-to pair is a box edge leading from the opposite face to this one, hence perpendicular
// to it. Face 2 has corners 0, 1, 5, 4, and its normal runs from corner 3 to corner 0.
constexpr int kNormalTo[6] = {4, 0, 3, 0, 0, 1};
constexpr int kRefCorner[6] = {0, 4, 0, 1, 3, 0};
// The twelve edges in search order.
constexpr int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Corners 0 to 3 go round one face and 4 to 7 round the opposite one, with k joined to k + 4. From
// corner 0, the x, y and z edges lead to corners 3, 1 and 4. The tables above and the containment
// test depend on this order.
struct Box {
    V3 c[8];
};
inline Box ldBox(const double* p) {
    Box b;
    for (int k = 0; k < 8; ++k) b.c[k] = ld(p + 3 * k);
    return b;
}

// Accepts exactly one face bit: plateNo 8 selects index 3, the direction from corner 0 to corner
// 1. Any other value returns 0 and leaves out unchanged.
inline int normalByPlateNo(V3* out, int plateNo, const Box& b) {
    int f = -1;
    for (int k = 0; k < 6; ++k)
        if (plateNo == (1 << k)) f = k;
    if (f < 0) return 0;
    const V3 d = sub(b.c[kNormalFrom[f]], b.c[kNormalTo[f]]);
    const double l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    *out = V3{d.x / l, d.y / l, d.z / l};
    return 1;
}

inline int normalByCloseVert(V3* out, const Box& b, const V3& point) {
    double best = 0.0;
    for (int f = 0; f < 6; ++f) {
        V3 n{0.0, 0.0, 0.0};
        normalByPlateNo(&n, 1 << f, b);
        // Signed distance from the point to the face plane, positive on the inner side. The
        // smallest wins: in a cube of side 2 centred on the origin, (0.9,0,0) is 0.1 from the +x
        // face and at least 1 from the others. For a point outside, the most negative distance
        // wins; on a tie the earlier face stays.
        const double dist = dot(sub(b.c[kRefCorner[f]], point), n);
        if (f == 0 || dist < best) {
            *out = n;
            best = dist;
        }
    }
    return 1;
}

// Each projection is left multiplied by the edge length, so its upper limit is the size squared:
// with size.x = 2, a point 1.5 along the edge gives 3, within 0 to 4. The border counts as inside.
// The sizes must match the corners' real edge lengths.
inline int checkVertInBox(const V3& point, const Box& b, const V3& size) {
    const V3 d = sub(point, b.c[0]);
    // A NaN projection fails.
    double t = dot(d, sub(b.c[3], b.c[0]));
    if (!(t >= 0.0)) return 0;
    if (!(t <= size.x * size.x)) return 0;
    t = dot(d, sub(b.c[1], b.c[0]));
    if (!(t >= 0.0)) return 0;
    if (!(t <= size.y * size.y)) return 0;
    t = dot(d, sub(b.c[4], b.c[0]));
    if (!(t >= 0.0)) return 0;
    if (!(t <= size.z * size.z)) return 0;
    return 1;
}

// ---- segment against box ----

inline int faceHit(V3* out, const Box& b, int f, const V3& s0, const V3& s1) {
    // The two triangles share a diagonal; returning on the first hit counts a crossing there once
    // for the face.
    for (int t = 0; t < 2; ++t) {
        const int* tri = kFaceTri[f][t];
        if (segmentTo3Poly(out, s0, s1, b.c[tri[0]], b.c[tri[1]], b.c[tri[2]])) return 1;
    }
    return 0;
}

inline int segmentToBox0(V3* outPos, int* outPlates, const Box& b, const V3& s0, const V3& s1) {
    *outPlates = 0;
    int first = -1;
    // Has to stop at the first hit, since testing another face could overwrite outPos even on a
    // miss.
    for (int f = 0; f < 6 && first < 0; ++f)
        if (faceHit(outPos, b, f, s0, s1)) first = f;
    if (first < 0) return 0;
    *outPlates += 1 << first;
    // Later faces write here, so a miss cannot spoil the first crossing in outPos.
    V3 scratch{0.0, 0.0, 0.0};
    for (int f = first + 1; f < 6; ++f) {
        if (faceHit(&scratch, b, f, s0, s1)) {
            *outPos = V3{(scratch.x + outPos->x) * 0.5, (scratch.y + outPos->y) * 0.5,
                         (scratch.z + outPos->z) * 0.5};
            *outPlates += 1 << f;
            // At most two faces count. A segment entering at x = -1 and leaving at x = 1 yields
            // the midpoint x = 0, and hits on faces 0 and 2 give plates 1 + 4 = 5.
            break;
        }
    }
    return 1;
}

// ---- box against box ----

inline int boxLineToBox2(V3* posSum, int* count, const Box& a, const Box& b) {
    // Edges of b against a come first, then edges of a against b; swapping the loops changes the
    // order of additions to posSum and so its rounding.
    int n = 0;
    for (int e = 0; e < 12; ++e) {
        V3 p;
        int plates = 0;
        if (segmentToBox0(&p, &plates, a, b.c[kEdge[e][0]], b.c[kEdge[e][1]])) {
            *posSum = add(*posSum, p);
            ++n;
        }
    }
    for (int e = 0; e < 12; ++e) {
        V3 p;
        int plates = 0;
        if (segmentToBox0(&p, &plates, b, a.c[kEdge[e][0]], a.c[kEdge[e][1]])) {
            *posSum = add(*posSum, p);
            ++n;
        }
    }
    *count += n;
    return n;
}

// Same parameters and effects as AddCollisionPosFromBoxToBox.
inline int addCollisionPosFromBoxToBox(const double* boxVertsA, const double* boxVertsB,
                                       const double* boxSizeA, const double* boxSizeB,
                                       double* posSumA, double* posSumB, double* normalSumA,
                                       double* normalSumB, double* pushSumA, double* pushSumB,
                                       int* countA, int* countB) {
    const Box a = ldBox(boxVertsA);
    const Box b = ldBox(boxVertsB);
    const V3 sizeA = ld(boxSizeA);
    const V3 sizeB = ld(boxSizeB);
    V3 sum{0.0, 0.0, 0.0};
    int nA = 0;
    for (int k = 0; k < 8; ++k)
        if (checkVertInBox(a.c[k], b, sizeB)) {
            sum = add(sum, a.c[k]);
            ++nA;
        }
    int nB = 0;
    for (int k = 0; k < 8; ++k)
        if (checkVertInBox(b.c[k], a, sizeA)) {
            sum = add(sum, b.c[k]);
            ++nB;
        }
    // The edge pass adds to this same sum and count, so corners and crossings weigh equally in the
    // average.
    int total = nA + nB;
    boxLineToBox2(&sum, &total, a, b);
    // Returns before any output is touched, which also keeps the division below from being by
    // zero.
    if (total == 0) return 0;
    const V3 p = V3{sum.x / total, sum.y / total, sum.z / total};
    V3 n{0.0, 0.0, 0.0};
    if (nA > 0 && nB == 0) {
        normalByCloseVert(&n, b, p);
    } else if (nB > 0 && nA == 0) {
        normalByCloseVert(&n, a, p);
        // The normal is the direction that pushes A away from B. A's own outward face normal
        // points toward B here, hence the sign change.
        n = V3{-n.x, -n.y, -n.z};
    } else {
        V3 nb{0.0, 0.0, 0.0};
        V3 na{0.0, 0.0, 0.0};
        normalByCloseVert(&nb, b, p);
        normalByCloseVert(&na, a, p);
        const V3 d = sub(nb, na);
        // Reached when both boxes have corners inside the other, or neither has. Opposite normals
        // reinforce each other: (1,0,0) - (-1,0,0) = (2,0,0), normalised to (1,0,0). Equal ones
        // cancel, and normalising would give NaN, so a fixed axis is used.
        if (d.x != 0.0 || d.y != 0.0 || d.z != 0.0) {
            const double l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            n = V3{d.x / l, d.y / l, d.z / l};
        } else {
            n = V3{1.0, 0.0, 0.0};
        }
    }
    normalSumA[0] += n.x;
    normalSumA[1] += n.y;
    normalSumA[2] += n.z;
    normalSumB[0] -= n.x;
    normalSumB[1] -= n.y;
    normalSumB[2] -= n.z;
    // The push has a fixed length of 0.2, whatever the depth of the overlap.
    pushSumA[0] += 0.2 * n.x;
    pushSumA[1] += 0.2 * n.y;
    pushSumA[2] += 0.2 * n.z;
    pushSumB[0] -= 0.2 * n.x;
    pushSumB[1] -= 0.2 * n.y;
    pushSumB[2] -= 0.2 * n.z;
    // Outputs are added to, not set, and may share storage: contact_portable.cpp passes the same
    // arrays for position and push, so this order of updates affects the bits. Passing one counter
    // for both bodies raises it by 2.
    posSumA[0] += p.x;
    posSumA[1] += p.y;
    posSumA[2] += p.z;
    *countA += 1;
    *countB += 1;
    posSumB[0] += p.x;
    posSumB[1] += p.y;
    posSumB[2] += p.z;
    return 1;
}

// ---- the pair pass ----

// Signature of the box-box contact, so that the pass can run on the reference
// contact or on the library's.
using BoxBoxFn = int (*)(const double*, const double*, const double*, const double*, double*,
                         double*, double*, double*, double*, double*, int*, int*);

// Same parameters and effects as TorvikCollisionCalculationOfObjObj; the
// impulse response is the library's.
inline int collisionPass(int bodyCount, double wakeImpulse, int* bodyState,
                         const double* bodyBoxSize, const double* bodyRadius,
                         const double* bodyRestitution, const double* bodyFriction,
                         int* bodyDeferCount, int* bodyContactCount, const int* bodyDeferFlag,
                         double* bodyContactPosSum, double* bodyNormalSum, double* bodyPushSum,
                         const double* bodyPos, const double* bodyMass, double* bodyVel,
                         const double* bodyInvInertia, double* bodyAngVel, const double* bodyVerts,
                         BoxBoxFn boxBox = &addCollisionPosFromBoxToBox) {
    // Pair order matters: velocities and states changed by one pair are read by the pairs after
    // it.
    for (int i = 0; i < bodyCount - 1; ++i) {
        for (int j = i + 1; j < bodyCount; ++j) {
            if (bodyState[i] == -1 && bodyState[j] == -1) continue;
            const V3 d = sub(ld(bodyPos + 3 * i), ld(bodyPos + 3 * j));
            // Bounding spheres that just touch still go on to the box test; a NaN distance skips
            // the pair.
            if (!(bodyRadius[j] + bodyRadius[i] >= len(d))) continue;
            double pos[3] = {0.0, 0.0, 0.0};
            double pos2[3] = {0.0, 0.0, 0.0};
            double normal[3] = {0.0, 0.0, 0.0};
            double normal2[3] = {0.0, 0.0, 0.0};
            int counter = 0;
            // One flagged body is enough to defer the pair for both: 0 + 1 takes the other branch.
            if (bodyDeferFlag[i] + bodyDeferFlag[j] == 0) {
                // Position and normal go to fresh locals, so the response sees this contact alone,
                // while the push still accumulates in the per-body sums.
                if (boxBox(bodyVerts + 24 * i, bodyVerts + 24 * j, bodyBoxSize + 3 * i,
                           bodyBoxSize + 3 * j, pos, pos2, normal, normal2, bodyPushSum + 3 * i,
                           bodyPushSum + 3 * j, &counter, &counter) == 0)
                    continue;
                double impulse = 0.0;
                SimulateCollisionToObj(bodyPos + 3 * i, bodyPos + 3 * j, bodyMass[i], bodyMass[j],
                                       bodyVel + 3 * i, bodyVel + 3 * j, bodyInvInertia + 9 * i,
                                       bodyInvInertia + 9 * j, bodyAngVel + 3 * i,
                                       bodyAngVel + 3 * j, bodyRestitution[i], bodyRestitution[j],
                                       bodyFriction[i], bodyFriction[j], pos, normal, &impulse);
                // A body set to 0 here is no longer skipped in later pairs of this same pass, even
                // against one still at -1.
                if (impulse >= wakeImpulse) {
                    if (bodyState[i] == -1) bodyState[i] = 0;
                    if (bodyState[j] == -1) bodyState[j] = 0;
                }
            } else {
                if (boxBox(bodyVerts + 24 * i, bodyVerts + 24 * j, bodyBoxSize + 3 * i,
                           bodyBoxSize + 3 * j, bodyContactPosSum + 3 * i,
                           bodyContactPosSum + 3 * j, bodyNormalSum + 3 * i, bodyNormalSum + 3 * j,
                           bodyPushSum + 3 * i, bodyPushSum + 3 * j, &counter, &counter) != 0) {
                    // Counted once per touching pair; counter is only scratch, as it rises by 2.
                    // This branch changes neither velocities nor states.
                    bodyDeferCount[i] += 1;
                    bodyDeferCount[j] += 1;
                    bodyContactCount[i] += 1;
                    bodyContactCount[j] += 1;
                }
            }
        }
    }
    return 1;
}

// ---- broad phase ----

// Every pair i < j of n bodies that test passes, as (i << 32) | j in (i, j)
// order: all N*(N-1)/2 pairs are visited.
template <class Test>
std::vector<std::uint64_t> allPairs(int n, const Test& test) {
    // Pair (1, 2) becomes 4294967298, that is 2^32 + 2. The values come out ascending and without
    // duplicates; n below 2 gives an empty list.
    std::vector<std::uint64_t> pairs;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (test(i, j))
                pairs.push_back((static_cast<std::uint64_t>(i) << 32) |
                                static_cast<std::uint64_t>(j));
    return pairs;
}

}  // namespace torvik::reference

#endif  // TORVIK_TESTS_REFERENCE_REFERENCE_HPP
