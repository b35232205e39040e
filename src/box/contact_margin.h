// Early decisions of the box-box contact, each taken with a margin far above
// every rounding error, so that the contact is the same to the bit as the
// plain algorithm (16 point-in-box tests, 24 face crossing searches, the
// nearest-face normals) while skipping work whose outcome is known:
//
//  - a separating-axis test that answers "no contact" for boxes clearly
//    apart: the line of the centres, the six edge directions, the nine cross
//    products of an edge of A with an edge of B, and the face planes against
//    the exact corner projections;
//  - per edge, skipping the faces of the other box that it cannot reach;
//  - per reachable face, deciding from the edge's crossing with the face
//    plane that a triangle is clearly missed or clearly hit. A clearly hit
//    triangle still gets its crossing point from the exact operations
//    (normal, t, segStart + t * dir); only the inside and range tests, whose
//    outcome is known, are not evaluated.
//
// Everything here is taken only for a "regular" pair (below); any other pair,
// NaN and infinities included, runs every test as the plain algorithm does.
// The frames of both boxes are formed side by side in two lanes (box A low,
// box B high) and the corner projections two corners at a time (lanes.h):
// each lane rounds as the scalar operation, so the edge vectors, squared
// lengths and projections that the exact tests reuse are the plain ones.
//
// Why none of these decisions can change a result. Let u = 2^-53 and let M be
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
//  - Face planes against the exact corners. The corner projections t_k of
//    one box in the other's frame are the point-in-box test's own (error
//    < 8u M |e_k|). When every corner of A has t_k < -mu |e_k| (or every one
//    t_k > ll_k + mu |e_k|) for an edge k of B, the corners of A, and with
//    them A's parallelepiped up to 2^-32 M, lie more than mu (1 - 2^-7) from
//    B's parallelepiped along e_k: a separated pair as above.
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
//    every comparison), so such a pair takes none of these decisions: every
//    test runs exactly as in the plain algorithm. NaN edge lengths fail the
//    boxSize bound, and NaNs fail every other bound in the same way.
//  - Leaving an early-out untried never changes a result, since the exact
//    path follows; which ones are tried, and in what order, is a matter of
//    cost only: the centre line first, the six edge directions unless the
//    centre line shows a deep overlap, the face planes on the corner
//    projections (which the contact needs anyway), and the nine cross
//    products only when no corner lies inside the other box (such a corner
//    is a contact).
#ifndef TORVIK_SRC_BOX_CONTACT_MARGIN_H
#define TORVIK_SRC_BOX_CONTACT_MARGIN_H

#include <cmath>

#include "box/box.h"
#include "box/lanes.h"

namespace torvik {
namespace contact {

constexpr double kMaxCoordinate = 0x1p200;
constexpr double kMinSquaredEdge = 0x1p-400;
constexpr double kAspect = 0x1p-24;
constexpr double kResidual = 0x1p-34;
constexpr double kOrthogonal2 = 0x1p-68;
constexpr double kSizeSlack = 0x1p-32;
constexpr double kMargin = 0x1p-24;
constexpr double kSteep2 = 0x1p-8;

// A box with its edge vectors at C0 as the point-in-box test forms them, their
// squared lengths as length() forms them, and (for a regular box) the margins.
struct Frame {
    const BoxVerts* box;  // set once the corners are loaded
    Vec3 c0;
    Vec3 centre;  // C0 + (e0 + e1 + e2) / 2, the parallelepiped's centre
    Vec3 e[3];    // C3 - C0, C1 - C0, C4 - C0
    double ll[3];
    double o[3];    // e0 . e1, e1 . e2, e2 . e0 (for a regular box)
    double mu;      // the pair's margin
    double len[3];  // sqrt(ll)
    double m[3];    // mu * len: the margin in projection units
};

// What the pair allows: decisions (both boxes regular) and, in addition,
// separation tests (both boxSize vectors within their edge lengths).
struct PairFrames {
    Frame a, b;
    bool decisions;
    bool separable;
};

namespace lanes {

inline D2 corner(const double* a, const double* b, int m, int i) {
    return d2(a[3 * m + i], b[3 * m + i]);
}
// |x| + |y| + |z|, summed in that order.
inline D2 l1(const D2 v[3]) { return abs2(v[0]) + abs2(v[1]) + abs2(v[2]); }
inline M2 within(D2 x, D2 y, D2 z, D2 lim) {
    return (abs2(x) <= lim) & (abs2(y) <= lim) & (abs2(z) <= lim);
}
inline void store(Frame& fa, Frame& fb, double Frame::*field, D2 v) {
    fa.*field = lo(v);
    fb.*field = hi(v);
}

}  // namespace lanes

// Both frames, the regularity conditions and the margins, A in the low lane
// and B in the high lane, straight from the host's corner arrays a and b. m
// below is the pair's M.
inline void makeFrames(const double* a, const double* b, const Vec3& sizeA, const Vec3& sizeB,
                       PairFrames& pf) {
    using lanes::corner;
    Frame& fa = pf.a;
    Frame& fb = pf.b;
    constexpr int kTo[3] = {3, 1, 4};
    D2 c0[3], e[3][3], ll[3];
    for (int i = 0; i < 3; ++i) {
        c0[i] = corner(a, b, 0, i);
        fa.c0[i] = lo(c0[i]);
        fb.c0[i] = hi(c0[i]);
    }
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
            e[k][i] = corner(a, b, kTo[k], i) - c0[i];
            fa.e[k][i] = lo(e[k][i]);
            fb.e[k][i] = hi(e[k][i]);
        }
        ll[k] = e[k][0] * e[k][0] + e[k][1] * e[k][1] + e[k][2] * e[k][2];
        fa.ll[k] = lo(ll[k]);
        fb.ll[k] = hi(ll[k]);
    }
    for (int i = 0; i < 3; ++i) {
        const D2 centre = c0[i] + splat(0.5) * (e[0][i] + e[1][i] + e[2][i]);
        fa.centre[i] = lo(centre);
        fb.centre[i] = hi(centre);
    }
    pf.decisions = false;
    pf.separable = false;
    // |C0| + |e0| + |e1| + |e2| in the 1-norm: for a regular box, a bound on
    // the magnitude of every corner coordinate (up to the residuals). NaN or
    // infinite when C0 or an edge vector is.
    const D2 bound = (lanes::l1(c0) + lanes::l1(e[0])) + (lanes::l1(e[1]) + lanes::l1(e[2]));
    if (bits(bound <= splat(kMaxCoordinate)) != 3u) return;
    const double m = lo(bound) > hi(bound) ? lo(bound) : hi(bound);
    // Squared edge lengths of at least 2^-400 and within a factor 2^24 of
    // each other; nearly orthogonal edges; the four corners off the edges at
    // C0 close to the parallelepiped's (a NaN or an infinity fails too).
    const D2 minSq = splat(kMinSquaredEdge), aspect = splat(kAspect);
    M2 ok = (ll[0] >= minSq) & (ll[1] >= minSq) & (ll[2] >= minSq);
    ok = ok & (ll[0] >= aspect * ll[1]) & (ll[0] >= aspect * ll[2]) & (ll[1] >= aspect * ll[0]) &
         (ll[1] >= aspect * ll[2]) & (ll[2] >= aspect * ll[0]) & (ll[2] >= aspect * ll[1]);
    D2 o[3];
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        o[i] = dot2(e[i][0], e[i][1], e[i][2], e[j][0], e[j][1], e[j][2]);
        ok = ok & (o[i] * o[i] <= splat(kOrthogonal2) * ll[i] * ll[j]);
        fa.o[i] = lo(o[i]);
        fb.o[i] = hi(o[i]);
    }
    const D2 lim = splat(kResidual * m);
    D2 r[3];
    for (int i = 0; i < 3; ++i) r[i] = corner(a, b, 2, i) - corner(a, b, 1, i) - e[0][i];
    ok = ok & lanes::within(r[0], r[1], r[2], lim);
    for (int i = 0; i < 3; ++i) r[i] = corner(a, b, 5, i) - corner(a, b, 4, i) - e[1][i];
    ok = ok & lanes::within(r[0], r[1], r[2], lim);
    for (int i = 0; i < 3; ++i) r[i] = corner(a, b, 6, i) - corner(a, b, 5, i) - e[0][i];
    ok = ok & lanes::within(r[0], r[1], r[2], lim);
    for (int i = 0; i < 3; ++i) r[i] = corner(a, b, 7, i) - corner(a, b, 4, i) - e[0][i];
    ok = ok & lanes::within(r[0], r[1], r[2], lim);
    if (bits(ok) != 3u) return;
    pf.decisions = true;
    const double mu = kMargin * m;
    fa.mu = fb.mu = mu;
    for (int k = 0; k < 3; ++k) {
        const D2 len = sqrt2(ll[k]);
        const D2 mk = splat(mu) * len;
        fa.len[k] = lo(len);
        fb.len[k] = hi(len);
        fa.m[k] = lo(mk);
        fb.m[k] = hi(mk);
    }
    const D2 slack = splat(1.0 + kSizeSlack);
    const D2 s[3] = {d2(sizeA.x, sizeB.x), d2(sizeA.y, sizeB.y), d2(sizeA.z, sizeB.z)};
    const M2 sizes = (s[0] * s[0] <= ll[0] * slack) & (s[1] * s[1] <= ll[1] * slack) &
                     (s[2] * s[2] <= ll[2] * slack);
    pf.separable = bits(sizes) == 3u;
}

// Separation of the two parallelepipeds along the line of their centres by
// more than mu (squared form, no square root). Leaving an early-out untried
// never changes a result: the exact path follows.
// *deep is set when the projections on that line overlap by more than half
// their radii: then no other axis is likely to separate the boxes.
inline bool apartAlongCentres(const Frame& fa, const Frame& fb, double mu, bool* deep) {
    const Vec3 d = fb.centre - fa.centre;
    const double dd = dot(d, d);
    const double ra = 0.5 * (std::fabs(dot(fa.e[0], d)) + std::fabs(dot(fa.e[1], d)) +
                             std::fabs(dot(fa.e[2], d)));
    const double rb = 0.5 * (std::fabs(dot(fb.e[0], d)) + std::fabs(dot(fb.e[1], d)) +
                             std::fabs(dot(fb.e[2], d)));
    const double gap = dd - ra - rb;
    *deep = gap < -0.5 * (ra + rb);
    return gap > 0.0 && gap * gap > mu * mu * dd;
}

// Separation of the two parallelepipeds along one of the six edge directions
// by more than mu: the projection radius of a parallelepiped on L is
// sum |e_k . L| / 2.
inline bool apartAlongEdges(const Frame& fa, const Frame& fb, double mu) {
    const Vec3 d = fb.centre - fa.centre;
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = std::fabs(dot(fa.e[i], fb.e[j]));
    const double oa[3] = {std::fabs(fa.o[0]), std::fabs(fa.o[1]), std::fabs(fa.o[2])};
    const double ob[3] = {std::fabs(fb.o[0]), std::fabs(fb.o[1]), std::fabs(fb.o[2])};
    for (int i = 0; i < 3; ++i) {
        // Along A's edge i; o[i] pairs edges i, i+1 and o[(i+2)%3] edges i+2, i.
        const double own = 0.5 * (fa.ll[i] + oa[i] + oa[(i + 2) % 3]);
        const double other = 0.5 * (r[i][0] + r[i][1] + r[i][2]);
        const double gap = std::fabs(dot(d, fa.e[i])) - own - other;
        if (gap > 0.0 && gap * gap > mu * mu * fa.ll[i]) return true;
    }
    for (int j = 0; j < 3; ++j) {
        const double own = 0.5 * (fb.ll[j] + ob[j] + ob[(j + 2) % 3]);
        const double other = 0.5 * (r[0][j] + r[1][j] + r[2][j]);
        const double gap = std::fabs(dot(d, fb.e[j])) - own - other;
        if (gap > 0.0 && gap * gap > mu * mu * fb.ll[j]) return true;
    }
    return false;
}

// Separation of the two parallelepipeds by more than mu along one of the
// nine cross products of an edge of A and an edge of B: the projection radius
// of a parallelepiped on L is sum |e_k . L| / 2.
inline bool apartAlongCrossings(const Frame& fa, const Frame& fb, double mu) {
    const Vec3 d = fb.centre - fa.centre;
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
    if (!(mu >= 0x1p-200)) return false;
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

// Corners of one box in the edge frame of the other, as CheckVertInBox
// projects them: t[k][m] for corner m along edge k. inside has bit m set for
// each corner that passes CheckVertInBox. For a regular pair the masks have
// bit m set when corner m lies beyond the low side of slab k by more than the
// margin (below), beyond its high side (above), near enough to or beyond the
// face plane t_k = 0 for a hit (nearLow), or to t_k = ll_k (nearHigh).
struct CornerProjections {
    double t[3][8];
    unsigned inside;
    unsigned below[3], above[3], nearLow[3], nearHigh[3];
};

inline void project(const BoxVerts& corners, const Frame& f, const Vec3& size, bool masks,
                    CornerProjections& p) {
    const Vec3& c0 = f.c0;
    const D2 bx = splat(size.x * size.x), by = splat(size.y * size.y), bz = splat(size.z * size.z);
    const D2 zero = splat(0.0);
    const D2 ox = splat(c0.x), oy = splat(c0.y), oz = splat(c0.z);
    D2 ex[3], ey[3], ez[3], lowIn[3], lowOut[3], highIn[3], highOut[3];
    for (int k = 0; k < 3; ++k) {
        ex[k] = splat(f.e[k].x);
        ey[k] = splat(f.e[k].y);
        ez[k] = splat(f.e[k].z);
        if (masks) {
            lowOut[k] = splat(-f.m[k]);
            lowIn[k] = splat(f.m[k]);
            highOut[k] = splat(f.ll[k] + f.m[k]);
            highIn[k] = splat(f.ll[k] - f.m[k]);
        }
    }
    unsigned inside = 0u;
    unsigned below[3] = {0u, 0u, 0u}, above[3] = {0u, 0u, 0u};
    unsigned nearLow[3] = {0u, 0u, 0u}, nearHigh[3] = {0u, 0u, 0u};
    for (int m = 0; m < 8; m += 2) {
        const D2 dx = d2(corners.c[m].x, corners.c[m + 1].x) - ox;
        const D2 dy = d2(corners.c[m].y, corners.c[m + 1].y) - oy;
        const D2 dz = d2(corners.c[m].z, corners.c[m + 1].z) - oz;
        D2 t[3];
        for (int k = 0; k < 3; ++k) {
            t[k] = dot2(dx, dy, dz, ex[k], ey[k], ez[k]);
            store2(&p.t[k][m], t[k]);
        }
        // All six comparisons; a NaN fails them.
        const M2 in = (t[0] >= zero) & (t[0] <= bx) & (t[1] >= zero) & (t[1] <= by) &
                      (t[2] >= zero) & (t[2] <= bz);
        inside |= bits(in) << m;
        if (!masks) continue;
        for (int k = 0; k < 3; ++k) {
            below[k] |= bits(t[k] < lowOut[k]) << m;
            above[k] |= bits(t[k] > highOut[k]) << m;
            nearLow[k] |= bits(t[k] <= lowIn[k]) << m;
            nearHigh[k] |= bits(t[k] >= highIn[k]) << m;
        }
    }
    p.inside = inside;
    for (int k = 0; k < 3; ++k) {
        p.below[k] = below[k];
        p.above[k] = above[k];
        p.nearLow[k] = nearLow[k];
        p.nearHigh[k] = nearHigh[k];
    }
}

// Apart across a face plane of the frame's box: every corner beyond one side.
inline bool apartAcrossFaces(const CornerProjections& p) {
    for (int k = 0; k < 3; ++k)
        if (p.below[k] == 0xffu || p.above[k] == 0xffu) return true;
    return false;
}

// Corner masks (bit m for corner m) turned into edge masks (bit e for edge e,
// edges in the box model's order): the edge's first corner, its second.
inline unsigned edgeFrom(unsigned m) { return (m & 0xffu) | ((m & 0x0fu) << 8); }
inline unsigned edgeTo(unsigned m) {
    return ((m >> 1) & 0x77u) | ((m << 3) & 0x88u) | ((m & 0xf0u) << 4);
}

// The faces of the frame's box that each edge of the projected box can
// reach: bit e of reach[g] for edge e and face index g. Returns the edges
// that can reach a face (bit e), leaving out those that stay beyond a slab
// side.
inline unsigned reachableFaces(const CornerProjections& p, unsigned reach[kFaceCount]) {
    constexpr int kLowFace[3] = {2, 5, 0};   // faces on t_k = 0
    constexpr int kHighFace[3] = {4, 3, 1};  // faces on t_k = ll_k
    unsigned away = 0u, any = 0u;
    for (int k = 0; k < 3; ++k) {
        away |= (edgeFrom(p.below[k]) & edgeTo(p.below[k])) |
                (edgeFrom(p.above[k]) & edgeTo(p.above[k]));
        reach[kLowFace[k]] = edgeFrom(p.nearLow[k]) | edgeTo(p.nearLow[k]);
        reach[kHighFace[k]] = edgeFrom(p.nearHigh[k]) | edgeTo(p.nearHigh[k]);
        any |= reach[kLowFace[k]] | reach[kHighFace[k]];
    }
    return any & ~away & 0xfffu;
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

// The faces' high and kind fields as numbers, so that the decision selects by
// multiplication instead of by branches: 0 or 1 times a finite value, and
// +-1 times a value, are exact.
constexpr double kFaceHigh[kFaceCount] = {0.0, 1.0, 0.0, 1.0, 1.0, 0.0};
constexpr double kFaceSign[kFaceCount] = {1.0, 1.0, 1.0, 1.0, -1.0, -1.0};
constexpr double kFaceOffset[kFaceCount] = {0.0, 0.0, 0.0, 0.0, 1.0, 1.0};
constexpr bool faceNumbersMatch(int g) {
    return kFaceHigh[g] == (kFaceAxes[g].high ? 1.0 : 0.0) &&
           kFaceSign[g] == (kFaceAxes[g].kind == 0 ? 1.0 : -1.0) &&
           kFaceOffset[g] == (kFaceAxes[g].kind == 0 ? 0.0 : 1.0);
}
static_assert(faceNumbersMatch(0) && faceNumbersMatch(1) && faceNumbersMatch(2) &&
                  faceNumbersMatch(3) && faceNumbersMatch(4) && faceNumbersMatch(5),
              "face tables");

enum Decision { kMiss, kFirst, kSecond, kUnknown };

// The decision of "clear misses and hits" for face g of a regular box, for
// the edge from corner i to corner j of the projected box. Every quantity is
// formed and every comparison made, and the answer is put together from the
// comparisons without branches: which case applies varies from edge to edge
// and cannot be predicted.
inline Decision decide(const Frame& y, int g, const CornerProjections& pr, int i, int j,
                       double dd) {
    const FaceAxes& fa = kFaceAxes[g];
    const int k = fa.k;
    const double c = kFaceHigh[g] * y.ll[k];
    const double dp = pr.t[k][i] - c, dq = pr.t[k][j] - c;
    const double m = y.m[k];
    const double dk = dp - dq;
    const bool crosses =
        (((dp > m) & (dq < -m)) | ((dp < -m) & (dq > m))) & (dk * dk >= kSteep2 * dd * y.ll[k]);
    // The crossing is at lambda = dp / dk along the edge; its projections
    // multiplied by |dk| > 0 are xP, xQ, and every bound below is multiplied
    // by |dk| as well, so no division is needed. The products' rounding is
    // relative 2^-51 of terms of size at most 5 M |e| |dk|, far below the
    // margins mu |e| |dk|. (Without a crossing the values are finite and
    // unused.)
    const double tpP = pr.t[fa.p][i], tqP = pr.t[fa.p][j];
    const double tpQ = pr.t[fa.q][i], tqQ = pr.t[fa.q][j];
    const double adk = std::fabs(dk);
    const double sdp = std::copysign(1.0, dk) * dp;  // dp * sign(dk); dk = 0 is unused
    const double xP = tpP * adk + sdp * (tqP - tpP);
    const double xQ = tpQ * adk + sdp * (tqQ - tpQ);
    const double llP = y.ll[fa.p], llQ = y.ll[fa.q];
    const double mP = y.m[fa.p] * adk, mQ = y.m[fa.q] * adk;
    const double hP = llP * adk, hQ = llQ * adk;
    const bool outside = (xP < -mP) | (xP > hP + mP) | (xQ < -mQ) | (xQ > hQ + mQ);
    const bool inside = (xP >= mP) & (xP <= hP - mP) & (xQ >= mQ) & (xQ <= hQ - mQ);
    // In fractions a = t / ll, the first triangle is where aP - aQ >= 0 (or
    // 1 - aP - aQ >= 0); the side must exceed 2 mu / min(len). Compared
    // multiplied by llP * llQ * |dk| * min(len) > 0. For faces of the second
    // kind the side is llP * hQ - xP * llQ - xQ * llP, here with its first
    // term added last: the same three terms, the same bound on their rounding.
    const double minLen = y.len[fa.p] < y.len[fa.q] ? y.len[fa.p] : y.len[fa.q];
    const double side = (kFaceSign[g] * (xP * llQ) - xQ * llP) + kFaceOffset[g] * (llP * hQ);
    const double bound = 2.0 * y.mu * llP * llQ * adk;
    const bool first = side * minLen > bound;
    const bool second = side * minLen < -bound;
    const int miss = crosses & outside;
    const int hitsFirst = crosses & !outside & inside & first;
    const int hitsSecond = crosses & !outside & inside & second;
    return static_cast<Decision>(kUnknown - 3 * miss - 2 * hitsFirst - hitsSecond);
}

}  // namespace contact
}  // namespace torvik

#endif  // TORVIK_SRC_BOX_CONTACT_MARGIN_H
