// Contact between two boxes: corners inside the other box and edges crossing
// its surface, condensed into one point, one unit normal and a fixed push.
//
// AddCollisionPosFromBoxToBox produces exactly the values of the plain
// algorithm -- 16 point-in-box tests, B's 12 edges searched against A's faces
// then A's 12 against B's, the nearest-face normals -- but evaluates each value
// once and skips work whose outcome is known in advance:
//
//  1. Each box's edge vectors at C0 (C3 - C0, C1 - C0, C4 - C0) and their
//     squared lengths are formed once; the point-in-box projections of all 16
//     corners are formed once, with the operations of CheckVertInBox. The
//     inside decision is the conjunction of its six comparisons, so testing
//     them in another order gives the same answer.
//  2. A triangle's unit normal is computed once per call, when first needed,
//     with the operations of the segment-triangle test; later tests reuse the
//     identical value.
//  3. The segment-triangle test is the conjunction of the inside test and the
//     range test, both free of side effects once the plane crossing has been
//     stored; the cheaper range test runs first, and |dir| < |r| is decided as
//     rr > dd && sqrt(dd) < sqrt(rr): sqrt is correctly rounded and therefore
//     monotonic, so rr <= dd implies sqrt(rr) <= sqrt(dd), and a NaN fails
//     both forms.
//  4. For "regular" boxes (below), conservative decisions with a margin far
//     above every rounding error: a separating-axis test that returns "no
//     contact" for boxes clearly apart; per edge, skipping the faces of the
//     other box it cannot reach; and per reachable face, deciding from the
//     edge's crossing with the face plane that a triangle is clearly missed or
//     clearly hit. A clearly hit triangle still gets its crossing point from
//     the exact operations (normal, t, segStart + t * dir); only the inside
//     and range tests, whose outcome is known, are not evaluated.
//
// The normal of the opposite face is the negation of a computed one:
// fl(a - b) = -fl(b - a) for a != b and fl(-x / L) = -fl(x / L) in
// round-to-nearest, so unit(C0 - C4) has the components of -(C4 - C0)/L
// except where C0 - C4 has a zero component, which keeps its own sign
// (+-0 / L = +-0 for a finite positive L).
//
// Why the decisions of 4 cannot change a result. Let u = 2^-53 and let M be
// the larger of the two boxes' bounds |C0| + |e0| + |e1| + |e2| (1-norms; for
// a regular box at least the magnitude of every corner coordinate, up to the
// residuals below). A pair is regular when M <= 2^200 (so C0 and the e_k are
// finite) and both boxes are: edge vectors e_k at C0 with squared lengths
// ll_k >= 2^-400, min ll >= 2^-24 max ll (edge ratio at most 4096),
// |e_i . e_j| <= 2^-34 |e_i||e_j| (checked squared), and C2, C5, C6, C7
// within 2^-34 M of C1 + e0, C4 + e1, C5 + e0, C4 + e0 per coordinate (which
// also makes them finite). Then every corner lies within 2^-32 M of the
// parallelepiped P spanned by the e_k at C0, each face within 2^-31 M of the
// plane of P's face, and all magnitudes stay far from overflow and underflow,
// so every rounding error below is relative. The margin is mu = 2^-24 M.
//  - If the segment-triangle test returns 1, its stored point X lies within
//    eps <= 2^-34 M of the segment and of the triangle: the range test only
//    accepts X = s + t dir with t in [-2^-50, 1 + 2^-50], up to the rounding
//    of s + t dir (< 4u M); X is off the plane by at most 4u |dir| plus that
//    rounding; each comparison of the inside test is off by less than 64u M
//    as a distance across its edge, enlarged at a corner by at most 2^13 by
//    the smallest angle (>= 2^-12) of a triangle of a regular box.
//  - The point-in-box test of a regular box with boxSize_k^2 <= ll_k (1 +
//    2^-32) accepts only points within 2^-30 M of its P.
//  Both are below mu / 2^5. Hence:
//  - Separated pairs. When both boxes are regular with such edge lengths and
//    the parallelepipeds are more than mu apart along an axis (computed
//    projections are off by less than 64u M per unit of axis length), no
//    corner passes the other box's point-in-box test and no edge can hit a
//    triangle of the other box (that would put a point within 2 eps of both),
//    so the plain algorithm ends with total = 0 and returns 0 having written
//    nothing: returning 0 at once is the same result.
//  - Faces an edge cannot reach. From the exact corner projections t_k
//    (error < 8u M |e_k|): an edge whose ends both have t_k < -mu |e_k|, or
//    both t_k > ll_k + mu |e_k|, stays more than mu / 2 away from the box; a
//    face on the plane t_k = 0 (faces 1, 4, 32 for k = 2, 0, 1) is reachable
//    only when an end has t_k <= mu |e_k|, one on t_k = ll_k (faces 2, 16, 8)
//    only when an end has t_k >= ll_k - mu |e_k|, because t_k is linear along
//    the segment. A face that cannot be hit contributes nothing to the face
//    search, so skipping it leaves the first and second crossings unchanged.
//  - Clear misses and hits. When the ends lie more than mu from a face plane
//    on opposite sides and the edge crosses it steeply (sin of the angle >=
//    2^-4), the crossing of the edge with either triangle's own plane is
//    within 2^-27 M of the crossing C with the plane of P's face, computed
//    here by linear interpolation of the t_k (error far below mu). If C lies
//    outside the face rectangle by more than mu, both triangles miss. If C
//    lies inside the rectangle by more than mu and more than 2 mu from its
//    diagonal on the first triangle's side, the range test passes (each end
//    is more than mu from the plane) and the inside test passes (the point is
//    more than mu / 2 inside the triangle), so the first triangle hits; on the
//    second triangle's side the first triangle's inside test fails and the
//    second triangle hits. Otherwise the exact test decides. A missed
//    triangle's plane crossing is never read by the contact (the face search
//    overwrites it with the hit that ends it, or finds no hit).
//  - NaN and infinities. A NaN or infinite coordinate anywhere makes M or a
//    residual fail its bound (NaN propagates through the sums, and a NaN fails
//    every comparison), so such a pair takes no decision of 4: every test runs
//    exactly as in the plain algorithm. NaN edge lengths fail the boxSize
//    bound, and NaNs fail every other bound in the same way.
#include <cmath>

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

constexpr double kMaxCoordinate = 0x1p200;
constexpr double kMinSquaredEdge = 0x1p-400;
constexpr double kAspect = 0x1p-24;
constexpr double kResidual = 0x1p-34;
constexpr double kOrthogonal2 = 0x1p-68;
constexpr double kSizeSlack = 0x1p-32;
constexpr double kMargin = 0x1p-24;
constexpr double kSteep2 = 0x1p-8;
constexpr double kShallow = 0.25;

// A box with its edge vectors at C0 as the point-in-box test forms them, their
// squared lengths as length() forms them, and (for a regular box) the margins.
struct Frame {
    const BoxVerts* box;
    Vec3 e[3];  // C3 - C0, C1 - C0, C4 - C0
    double ll[3];
    double o[3];  // e0 . e1, e1 . e2, e2 . e0 (for a regular box)
    bool regular;
    bool marginsReady;
    double len[3];     // sqrt(ll)
    double m[3];       // mu * len: the margin in projection units
    double mu;         // the pair's margin
};

inline void makeFrame(const BoxVerts& b, Frame& f) {
    const Vec3& c0 = b.c[0];
    f.box = &b;
    f.e[0] = b.c[3] - c0;
    f.e[1] = b.c[1] - c0;
    f.e[2] = b.c[4] - c0;
    for (int k = 0; k < 3; ++k)
        f.ll[k] = f.e[k].x * f.e[k].x + f.e[k].y * f.e[k].y + f.e[k].z * f.e[k].z;
    f.regular = false;
    f.marginsReady = false;
}

// |C0| + |e0| + |e1| + |e2| in the 1-norm: for a regular box, a bound on the
// magnitude of every corner coordinate (up to the residuals). NaN or infinite
// when C0 or an edge vector is.
inline double boxBound(const BoxVerts& b, const Frame& f) {
    const auto l1 = [](const Vec3& v) { return std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z); };
    return (l1(b.c[0]) + l1(f.e[0])) + (l1(f.e[1]) + l1(f.e[2]));
}

inline bool within(const Vec3& r, double lim) {
    return std::fabs(r.x) <= lim && std::fabs(r.y) <= lim && std::fabs(r.z) <= lim;
}

// In-plane axes of each face's crossing test: the face's first triangle is
// where g >= 0, with g = a_P - a_Q (kind 0) or 1 - a_P - a_Q (kind 1) in the
// fractional coordinates a = t / ll.
struct FaceAxes {
    int k;      // axis across the face
    bool high;  // the face lies on t_k = ll_k (else on t_k = 0)
    int p, q;
    int kind;
};
constexpr FaceAxes kFaceAxes[kFaceCount] = {
    {2, false, 1, 0, 0},  // face 1: first triangle C0 C1 C2 where y >= x
    {2, true, 1, 0, 0},   // face 2: C4 C5 C6 where y >= x
    {0, false, 1, 2, 0},  // face 4: C0 C1 C5 where y >= z
    {1, true, 0, 2, 0},   // face 8: C1 C2 C6 where x >= z
    {0, true, 1, 2, 1},   // face 16: C2 C3 C7 where y + z <= 1
    {1, false, 0, 2, 1},  // face 32: C3 C0 C4 where x + z <= 1
};

// The regularity conditions; m is the pair's M, known to be finite and at
// most kMaxCoordinate.
inline void checkRegular(Frame& f, double m) {
    const BoxVerts& b = *f.box;
    const double lo01 = f.ll[0] < f.ll[1] ? f.ll[0] : f.ll[1];
    const double hi01 = f.ll[0] < f.ll[1] ? f.ll[1] : f.ll[0];
    const double lo = lo01 < f.ll[2] ? lo01 : f.ll[2];
    const double hi = hi01 < f.ll[2] ? f.ll[2] : hi01;
    if (!(lo >= kMinSquaredEdge) || !(lo >= kAspect * hi)) return;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double d = dot(f.e[i], f.e[j]);
        if (!(d * d <= kOrthogonal2 * f.ll[i] * f.ll[j])) return;
        f.o[i] = d;
    }
    // The four corners off the edges at C0, against the parallelepiped's: a
    // NaN or an infinity fails too.
    const double lim = kResidual * m;
    if (!(within(b.c[2] - b.c[1] - f.e[0], lim) && within(b.c[5] - b.c[4] - f.e[1], lim) &&
          within(b.c[6] - b.c[5] - f.e[0], lim) && within(b.c[7] - b.c[4] - f.e[0], lim)))
        return;
    f.mu = kMargin * m;
    f.regular = true;
}

// The margins of a regular box in projection units; needed only past the
// first separation test.
inline void makeMargins(Frame& f) {
    for (int k = 0; k < 3; ++k) {
        f.len[k] = std::sqrt(f.ll[k]);
        f.m[k] = f.mu * f.len[k];
    }
    f.marginsReady = true;
}

inline bool sizeWithinEdges(const Vec3& size, const Frame& f) {
    return size.x * size.x <= f.ll[0] * (1.0 + kSizeSlack) &&
           size.y * size.y <= f.ll[1] * (1.0 + kSizeSlack) &&
           size.z * size.z <= f.ll[2] * (1.0 + kSizeSlack);
}

// Separation of the two parallelepipeds along the line of their centres by
// more than mu (squared form, no square root).
inline bool apartAlongCentres(const Frame& fa, const Frame& fb, double mu) {
    const Vec3 ca = fa.box->c[0] + 0.5 * (fa.e[0] + fa.e[1] + fa.e[2]);
    const Vec3 cb = fb.box->c[0] + 0.5 * (fb.e[0] + fb.e[1] + fb.e[2]);
    const Vec3 d = cb - ca;
    const double dd = dot(d, d);
    const double ra = 0.5 * (std::fabs(dot(fa.e[0], d)) + std::fabs(dot(fa.e[1], d)) +
                             std::fabs(dot(fa.e[2], d)));
    const double rb = 0.5 * (std::fabs(dot(fb.e[0], d)) + std::fabs(dot(fb.e[1], d)) +
                             std::fabs(dot(fb.e[2], d)));
    const double gap = dd - ra - rb;
    return gap > 0.0 && gap * gap > mu * mu * dd;
}

// Separation of the two parallelepipeds along one of the six edge directions
// by more than mu: the projection radius of a parallelepiped on L is
// sum |e_k . L| / 2.
inline bool apartAlongEdges(const Frame& fa, const Frame& fb, double mu) {
    const Vec3 ca = fa.box->c[0] + 0.5 * (fa.e[0] + fa.e[1] + fa.e[2]);
    const Vec3 cb = fb.box->c[0] + 0.5 * (fb.e[0] + fb.e[1] + fb.e[2]);
    const Vec3 d = cb - ca;
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = std::fabs(dot(fa.e[i], fb.e[j]));
    const double oa[3] = {std::fabs(fa.o[0]), std::fabs(fa.o[1]), std::fabs(fa.o[2])};
    const double ob[3] = {std::fabs(fb.o[0]), std::fabs(fb.o[1]), std::fabs(fb.o[2])};
    bool shallow = false;  // some edge direction overlaps by under kShallow
    for (int i = 0; i < 3; ++i) {
        // Along A's edge i; o[i] pairs edges i, i+1 and o[(i+2)%3] edges i+2, i.
        const double own = 0.5 * (fa.ll[i] + oa[i] + oa[(i + 2) % 3]);
        const double other = 0.5 * (r[i][0] + r[i][1] + r[i][2]);
        const double gap = std::fabs(dot(d, fa.e[i])) - own - other;
        if (gap > 0.0 && gap * gap > mu * mu * fa.ll[i]) return true;
        shallow |= gap > -kShallow * (own + other);
    }
    for (int j = 0; j < 3; ++j) {
        const double own = 0.5 * (fb.ll[j] + ob[j] + ob[(j + 2) % 3]);
        const double other = 0.5 * (r[0][j] + r[1][j] + r[2][j]);
        const double gap = std::fabs(dot(d, fb.e[j])) - own - other;
        if (gap > 0.0 && gap * gap > mu * mu * fb.ll[j]) return true;
        shallow |= gap > -kShallow * (own + other);
    }
    // Along the nine cross products L = e_i x f_j of an edge of A and an edge
    // of B. L is whatever the rounded cross product gives: separation along
    // any direction is separation. The computed projections onto L are off by
    // less than 64u M |L| (each dot product by at most 3u |x| |L| with |x| <=
    // 2M, the centres and the three subtractions by a few u M |L|), far below
    // mu |L|, so gap^2 > mu^2 L.L means the parallelepipeds are more than mu
    // (1 - 2^-40) apart along L, the condition of "separated pairs". The test
    // is taken only when mu >= 2^-200 and L.L >= 2^-600, so that mu^2 L.L is
    // a normal number (an underflowing gap^2 then fails it, as it should);
    // |L| <= 2^402, so no product overflows except possibly gap^2, and a gap^2
    // that overflows is a true gap^2 above every finite mu^2 L.L. A zero or
    // NaN L fails the bound and is skipped.
    // Only worth trying when the projections on some edge direction overlap
    // by less than a quarter of their radii (pairs apart along a cross product
    // come close to that); leaving an early-out untried never changes a
    // result, the exact path follows.
    if (!shallow || !(mu >= 0x1p-200)) return false;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const Vec3 l = cross(fa.e[i], fb.e[j]);
            const double ll = dot(l, l);
            if (!(ll >= 0x1p-600)) continue;
            const double ra = std::fabs(dot(fa.e[0], l)) + std::fabs(dot(fa.e[1], l)) +
                              std::fabs(dot(fa.e[2], l));
            const double rb = std::fabs(dot(fb.e[0], l)) + std::fabs(dot(fb.e[1], l)) +
                              std::fabs(dot(fb.e[2], l));
            const double gap = std::fabs(dot(d, l)) - 0.5 * (ra + rb);
            if (gap > 0.0 && gap * gap > mu * mu * ll) return true;
        }
    }
    return false;
}

// Per-call cache of triangle normals, computed from the three corners as the
// segment-triangle test computes them. (The inside test's frame is needed so
// rarely that it is formed where it is used.)
struct TriangleCache {
    const BoxVerts* box;
    unsigned ready;
    Vec3 n[12];  // face f, triangle s at 2f + s
};

inline void triangleCorners(const TriangleCache& c, int k, const Vec3** v) {
    const int* fc = kFaceCorner[k >> 1];
    v[0] = &c.box->c[fc[0]];
    v[1] = &c.box->c[(k & 1) ? fc[2] : fc[1]];
    v[2] = &c.box->c[(k & 1) ? fc[3] : fc[2]];
}

inline const Vec3& triangleNormal(TriangleCache& c, int k) {
    if ((c.ready >> k & 1u) == 0u) {
        const Vec3* v[3];
        triangleCorners(c, k, v);
        c.n[k] = unit(cross(*v[1] - *v[0], *v[2] - *v[0]));
        c.ready |= 1u << k;
    }
    return c.n[k];
}

// The plane crossing of the segment-triangle test; 0 when it writes nothing.
inline int planeCrossing(Vec3* outPos, const Vec3& s0, const Vec3& dir, const Vec3& v0,
                         const Vec3& n) {
    const double denom = dot(n, dir);
    if (denom == 0.0) return 0;
    const double tt = dot(v0 - s0, n) / denom;
    *outPos = s0 + tt * dir;
    return 1;
}

// GetCollisionPosFromSegmentTo3Poly on triangle k of the cache; dd is
// dir . dir as length(dir) forms it.
inline int segmentHitsTriangle(Vec3* outPos, const Vec3& s0, const Vec3& dir, double dd,
                               TriangleCache& c, int k) {
    const Vec3* v[3];
    triangleCorners(c, k, v);
    if (planeCrossing(outPos, s0, dir, *v[0], triangleNormal(c, k)) == 0) return 0;
    const Vec3 x = *outPos;
    const Vec3 r = x - s0;
    if (dot(r, dir) < 0.0) return 0;
    const double rr = r.x * r.x + r.y * r.y + r.z * r.z;
    if (rr > dd && std::sqrt(dd) < std::sqrt(rr)) return 0;
    // The inside test, as GetCollisionPosFromPointTo3Poly2 evaluates it.
    const Vec3 a = *v[1] - *v[0];
    const Vec3 b = *v[2] - *v[0];
    const Vec3 p = x - *v[0];
    const double lenA = length(a);
    const Vec3 e1 = a / lenA;
    const double d = dot(e1, b);
    const Vec3 h = b - d * e1;
    const double lenH = length(h);
    const Vec3 e2 = h / lenH;
    const double w = dot(e2, p);
    if (!(w >= 0.0)) return 0;
    const double vv = w / lenH;
    const Vec3 q = p - (d * vv) * e1;
    const double qe1 = dot(q, e1);
    if (!(qe1 >= 0.0)) return 0;
    const double s = vv + qe1 / lenA;
    if (!(s >= 0.0)) return 0;
    if (!(s <= 1.0)) return 0;
    return 1;
}

enum Decision { kMiss, kFirst, kSecond, kUnknown };

// The decision of "clear misses and hits" for face g of a regular box, from
// the edge ends' projections tp, tq.
inline Decision decide(const Frame& y, int g, const double* tp, const double* tq, double dd) {
    const FaceAxes& fa = kFaceAxes[g];
    const int k = fa.k;
    const double c = fa.high ? y.ll[k] : 0.0;
    const double dp = tp[k] - c, dq = tq[k] - c;
    const double m = y.m[k];
    if (!(((dp > m) & (dq < -m)) | ((dp < -m) & (dq > m)))) return kUnknown;
    const double dk = dp - dq;
    if (!(dk * dk >= kSteep2 * dd * y.ll[k])) return kUnknown;
    // The crossing is at lambda = dp / dk along the edge; its projections
    // multiplied by |dk| > 0 are xP, xQ, and every bound below is multiplied
    // by |dk| as well, so no division is needed. The products' rounding is
    // relative 2^-51 of terms of size at most 5 M |e| |dk|, far below the
    // margins mu |e| |dk|.
    const double adk = std::fabs(dk);
    const double sdp = dk > 0.0 ? dp : -dp;
    const double xP = tp[fa.p] * adk + sdp * (tq[fa.p] - tp[fa.p]);
    const double xQ = tp[fa.q] * adk + sdp * (tq[fa.q] - tp[fa.q]);
    const double llP = y.ll[fa.p], llQ = y.ll[fa.q];
    const double mP = y.m[fa.p] * adk, mQ = y.m[fa.q] * adk;
    const double hP = llP * adk, hQ = llQ * adk;
    if ((xP < -mP) | (xP > hP + mP) | (xQ < -mQ) | (xQ > hQ + mQ)) return kMiss;
    if (!((xP >= mP) & (xP <= hP - mP) & (xQ >= mQ) & (xQ <= hQ - mQ))) return kUnknown;
    // In fractions a = t / ll, the first triangle is where aP - aQ >= 0 (or
    // 1 - aP - aQ >= 0); the side must exceed 2 mu / min(len). Compared
    // multiplied by llP * llQ * |dk| * min(len) > 0.
    const double minLen = y.len[fa.p] < y.len[fa.q] ? y.len[fa.p] : y.len[fa.q];
    const double side = fa.kind == 0 ? xP * llQ - xQ * llP : llP * hQ - xP * llQ - xQ * llP;
    const double bound = 2.0 * y.mu * llP * llQ * adk;
    if (side * minLen > bound) return kFirst;
    if (side * minLen < -bound) return kSecond;
    return kUnknown;
}

// Face g against the segment, as segmentHitsFace: its first triangle, and
// only if that misses its second.
inline int faceHit(Vec3* outPos, const Vec3& s0, const Vec3& dir, double dd, TriangleCache& c,
                   int g, Decision d) {
    if (d == kFirst || d == kSecond) {
        const int k = d == kFirst ? 2 * g : 2 * g + 1;
        const Vec3* v[3];
        triangleCorners(c, k, v);
        if (planeCrossing(outPos, s0, dir, *v[0], triangleNormal(c, k)) == 1) return 1;
    }
    if (segmentHitsTriangle(outPos, s0, dir, dd, c, 2 * g) == 1) return 1;
    return segmentHitsTriangle(outPos, s0, dir, dd, c, 2 * g + 1);
}

// GetCollisionPosFromSegmentToBox0 of one edge against a box, over the faces
// in `faces` (bit g for face index g; the others cannot be hit). For a regular
// box y, tp and tq are the ends' projections; otherwise y is null.
inline int faceSearch(Vec3* outPos, const Vec3& s0, const Vec3& s1, TriangleCache& c,
                      unsigned faces, const Frame* y, const double* tp, const double* tq) {
    const Vec3 dir = s1 - s0;
    const double dd = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
    int g = 0;
    for (; g < kFaceCount; ++g) {
        if ((faces >> g & 1u) == 0u) continue;
        const Decision d = y != nullptr ? decide(*y, g, tp, tq, dd) : kUnknown;
        if (d != kMiss && faceHit(outPos, s0, dir, dd, c, g, d) == 1) break;
    }
    if (g == kFaceCount) return 0;
    Vec3 scratch{0.0, 0.0, 0.0};
    for (int h = g + 1; h < kFaceCount; ++h) {
        if ((faces >> h & 1u) == 0u) continue;
        const Decision d = y != nullptr ? decide(*y, h, tp, tq, dd) : kUnknown;
        if (d != kMiss && faceHit(&scratch, s0, dir, dd, c, h, d) == 1) {
            outPos->x = (scratch.x + outPos->x) * 0.5;
            outPos->y = (scratch.y + outPos->y) * 0.5;
            outPos->z = (scratch.z + outPos->z) * 0.5;
            break;
        }
    }
    return 1;
}

// Corners of one box in the edge frame of the other, as CheckVertInBox
// projects them: t[m][k] for corner m along edge k.
struct CornerProjections {
    double t[8][3];
};

inline void project(const BoxVerts& corners, const Frame& f, CornerProjections& p) {
    const Vec3& c0 = f.box->c[0];
    for (int m = 0; m < 8; ++m) {
        const Vec3 d = corners.c[m] - c0;
        p.t[m][0] = dot(d, f.e[0]);
        p.t[m][1] = dot(d, f.e[1]);
        p.t[m][2] = dot(d, f.e[2]);
    }
}

// The corners that pass CheckVertInBox, added into *sum in corner order.
inline int addInside(Vec3* sum, const BoxVerts& corners, const CornerProjections& p,
                     const Vec3& size) {
    int found = 0;
    const double bx = size.x * size.x, by = size.y * size.y, bz = size.z * size.z;
    for (int m = 0; m < 8; ++m) {
        const double* t = p.t[m];
        // All six comparisons, without branches; a NaN fails them.
        const bool in = (t[0] >= 0.0) & (t[0] <= bx) & (t[1] >= 0.0) & (t[1] <= by) &
                        (t[2] >= 0.0) & (t[2] <= bz);
        if (in) {
            sum->x += corners.c[m].x;
            sum->y += corners.c[m].y;
            sum->z += corners.c[m].z;
            found += 1;
        }
    }
    return found;
}

// Per corner, against a regular box: bits 0..5 mark the outer sides of the
// slabs the corner lies beyond by more than mu; bits 8..13 the faces (by face
// index) whose plane it is near enough to, or beyond, for a hit.
inline void slabCodes(const CornerProjections& p, const Frame& f, unsigned code[8]) {
    constexpr int kLowFace[3] = {2, 5, 0};   // faces on t_k = 0
    constexpr int kHighFace[3] = {4, 3, 1};  // faces on t_k = ll_k
    for (int m = 0; m < 8; ++m) {
        unsigned c = 0;
        for (int k = 0; k < 3; ++k) {
            const double t = p.t[m][k];
            c |= static_cast<unsigned>(t < -f.m[k]) << (2 * k);
            c |= static_cast<unsigned>(t > f.ll[k] + f.m[k]) << (2 * k + 1);
            c |= static_cast<unsigned>(t <= f.m[k]) << (8 + kLowFace[k]);
            c |= static_cast<unsigned>(t >= f.ll[k] - f.m[k]) << (8 + kHighFace[k]);
        }
        code[m] = c;
    }
}

// The twelve edges of `edges` against the box of `y`, one point per crossing
// edge. For a regular box, p holds the edge ends' projections and code their
// slab codes.
inline int addCrossings(Vec3* sum, const BoxVerts& edges, const Frame& y, TriangleCache& c,
                        const CornerProjections& p, const unsigned* code) {
    int crossed = 0;
    for (int e = 0; e < kEdgeCount; ++e) {
        const int from = kEdgeFrom[e], to = kEdgeTo[e];
        unsigned faces = 0x3fu;
        if (code != nullptr) {
            if ((code[from] & code[to] & 0x3fu) != 0u) continue;
            faces = ((code[from] | code[to]) >> 8) & 0x3fu;
            if (faces == 0u) continue;
        }
        Vec3 point{0.0, 0.0, 0.0};
        if (faceSearch(&point, edges.c[from], edges.c[to], c, faces,
                       code != nullptr ? &y : nullptr, p.t[from], p.t[to]) == 1) {
            sum->x += point.x;
            sum->y += point.y;
            sum->z += point.z;
            crossed += 1;
        }
    }
    return crossed;
}

// GetNormalVecFromBoxByCloseVert with the six normals formed from the three
// edge vectors (the negation rule above); needs 0 < ll_k < infinity.
inline Vec3 nearestFaceNormal(const Frame& f, const Vec3& point) {
    const BoxVerts& b = *f.box;
    constexpr double kMaxFinite = 0x1.fffffffffffffp1023;
    if (!(f.ll[0] > 0.0 && f.ll[1] > 0.0 && f.ll[2] > 0.0 && f.ll[0] <= kMaxFinite &&
          f.ll[1] <= kMaxFinite && f.ll[2] <= kMaxFinite)) {
        Vec3 n{0.0, 0.0, 0.0};
        GetNormalVecFromBoxByCloseVert(&n, b, point);
        return n;
    }
    // sqrt(ll) is length(C3 - C0), ... bit for bit.
    const double l0 = f.marginsReady ? f.len[0] : std::sqrt(f.ll[0]);
    const double l1 = f.marginsReady ? f.len[1] : std::sqrt(f.ll[1]);
    const double l2 = f.marginsReady ? f.len[2] : std::sqrt(f.ll[2]);
    const Vec3 n16 = f.e[0] / l0;  // unit(C3 - C0)
    const Vec3 n8 = f.e[1] / l1;   // unit(C1 - C0)
    const Vec3 n2 = f.e[2] / l2;   // unit(C4 - C0)
    const auto opposite = [](const Vec3& d, const Vec3& n) {
        return Vec3{d.x == 0.0 ? d.x : -n.x, d.y == 0.0 ? d.y : -n.y, d.z == 0.0 ? d.z : -n.z};
    };
    const Vec3 n1 = opposite(b.c[0] - b.c[4], n2);   // unit(C0 - C4)
    const Vec3 n4 = opposite(b.c[0] - b.c[3], n16);  // unit(C0 - C3)
    const Vec3 n32 = opposite(b.c[0] - b.c[1], n8);  // unit(C0 - C1)
    const Vec3* normals[kFaceCount] = {&n1, &n2, &n4, &n8, &n16, &n32};
    Vec3 out = n1;
    double best = dot(b.c[kFaceRefCorner[0]] - point, n1);
    for (int g = 1; g < kFaceCount; ++g) {
        const double dist = dot(b.c[kFaceRefCorner[g]] - point, *normals[g]);
        if (dist < best) {  // strictly: ties and NaN keep the earlier face
            out = *normals[g];
            best = dist;
        }
    }
    return out;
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
    const Vec3 sizeA = load3(boxSizeA);
    const Vec3 sizeB = load3(boxSizeB);
    Frame fa, fb;
    makeFrame(a, fa);
    makeFrame(b, fb);
    // Decisions with a margin only for a regular pair (a NaN fails every
    // comparison).
    const double ma = boxBound(a, fa), mb = boxBound(b, fb);
    if ((ma <= kMaxCoordinate) & (mb <= kMaxCoordinate)) {
        const double m = ma > mb ? ma : mb;
        checkRegular(fa, m);
        if (fa.regular) checkRegular(fb, m);
    }
    const bool decisions = fa.regular && fb.regular;
    const bool separable = decisions && sizeWithinEdges(sizeA, fa) && sizeWithinEdges(sizeB, fb);
    if (separable && (apartAlongCentres(fa, fb, fa.mu) || apartAlongEdges(fa, fb, fa.mu)))
        return 0;
    if (decisions) {
        makeMargins(fa);
        makeMargins(fb);
    }
    CornerProjections pa, pb;  // A's corners in B's frame, B's in A's
    project(a, fb, pa);
    project(b, fa, pb);
    unsigned codeA[8] = {0}, codeB[8] = {0};
    if (decisions) {
        slabCodes(pa, fb, codeA);
        slabCodes(pb, fa, codeB);
    }
    if (separable) {
        unsigned allA = 0x3fu, allB = 0x3fu;
        for (int k = 0; k < 8; ++k) {
            allA &= codeA[k];
            allB &= codeB[k];
        }
        if ((allA | allB) != 0u) return 0;  // apart across a face plane of B or of A
    }

    Vec3 sum{0.0, 0.0, 0.0};
    const int countA = addInside(&sum, a, pa, sizeB);
    const int countB = addInside(&sum, b, pb, sizeA);
    int total = countA + countB;
    TriangleCache ta, tb;
    ta.box = &a;
    tb.box = &b;
    ta.ready = tb.ready = 0u;
    total += addCrossings(&sum, b, fa, ta, pb, decisions ? codeB : nullptr);  // B's edges against A
    total += addCrossings(&sum, a, fb, tb, pa, decisions ? codeA : nullptr);  // A's edges against B
    if (total == 0) return 0;
    const double dTotal = static_cast<double>(total);
    const Vec3 p{sum.x / dTotal, sum.y / dTotal, sum.z / dTotal};

    Vec3 n{1.0, 0.0, 0.0};
    if (countA > 0 && countB == 0) {  // only A's corners in B: B's outward normal
        n = nearestFaceNormal(fb, p);
    } else if (countB > 0 && countA == 0) {  // only B's corners in A: A's inward normal
        n = -nearestFaceNormal(fa, p);
    } else {
        const Vec3 nB = nearestFaceNormal(fb, p);
        const Vec3 nA = nearestFaceNormal(fa, p);
        const Vec3 d = nB - nA;
        if (d.x != 0.0 || d.y != 0.0 || d.z != 0.0) n = d / length(d);  // NaN lands here
    }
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
