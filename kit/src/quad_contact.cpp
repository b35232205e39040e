// A box against a flat convex quadrilateral (a plate, a floor, a wall, a ramp
// or a rail), for the solver: the separating-axis test over the
// quadrilateral's normal, the box's three face normals and the twelve cross
// products of the box's edge directions with the quadrilateral's edges; then
// the box's face clipped to the quadrilateral, the quadrilateral clipped to
// the box's face, or the closest points of a box edge and a quadrilateral
// edge. The quadrilateral has no thickness and no preferred side: a box meets
// it from whichever side it is on, at its face, its edges and its corners.
#include <cmath>

#include "body_math.hpp"
#include "narrow_phase.hpp"

namespace torvik::kit::detail {
namespace {

inline void axisOf(const double* rot, int k, double* out) {
    out[0] = rot[k];
    out[1] = rot[3 + k];
    out[2] = rot[6 + k];
}

// The smallest and largest of the quadrilateral's corners along L.
void spanOf(const double* q, const double* L, double& lo, double& hi) {
    for (int m = 0; m < 4; ++m) {
        const double x = dot3(q + 3 * m, L);
        lo = std::fmin(lo, x);
        hi = std::fmax(hi, x);
    }
}

// Separation along L of a box whose centre projects to c with radius r and a
// quadrilateral whose corners project to [lo, hi].
double separationFromSpan(double c, double r, double lo, double hi, bool& boxAbove) {
    const double above = (c - r) - hi;  // box beyond the quadrilateral along +L
    const double below = lo - (c + r);
    boxAbove = above >= below;
    return boxAbove ? above : below;
}

// How far the box reaches along the unit axis L either side of its centre.
double boxRadiusAlong(const BoxShape& box, const double (*a)[3], const double* L) {
    return box.half[0] * std::fabs(dot3(a[0], L)) + box.half[1] * std::fabs(dot3(a[1], L)) +
           box.half[2] * std::fabs(dot3(a[2], L));
}

// Separation of box and quadrilateral along the unit axis L, and whether the
// box lies on its + side.
double separationAlong(const BoxShape& box, const double (*a)[3], const double* q, const double* L,
                       bool& boxAbove) {
    const double c = dot3(box.centre, L);
    const double r = boxRadiusAlong(box, a, L);
    double lo = INFINITY, hi = -INFINITY;
    spanOf(q, L, lo, hi);
    return separationFromSpan(c, r, lo, hi, boxAbove);
}

// Closest points of the segments p0 + s d0 (s in [0, 1]) and p1 + t d1.
void closestOnSegments(const double* p0, const double* d0, const double* p1, const double* d1,
                       double* c0, double* c1) {
    const double r[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
    const double a = dot3(d0, d0), e = dot3(d1, d1), f = dot3(d1, r);
    const double c = dot3(d0, r), b = dot3(d0, d1);
    const double denom = a * e - b * b;
    double s = denom > 1e-12 * a * e ? (b * f - c * e) / denom : 0.0;
    s = std::fmin(1.0, std::fmax(0.0, s));
    double t = (b * s + f) / e;
    if (t < 0.0) {
        t = 0.0;
        s = std::fmin(1.0, std::fmax(0.0, -c / a));
    } else if (t > 1.0) {
        t = 1.0;
        s = std::fmin(1.0, std::fmax(0.0, (b - c) / a));
    }
    for (int k = 0; k < 3; ++k) {
        c0[k] = p0[k] + s * d0[k];
        c1[k] = p1[k] + t * d1[k];
    }
}

}  // namespace

bool isConvexPlanar(const double* q, const double* n) {
    double scale = 0.0;
    for (int m = 1; m < 4; ++m) {
        const double e[3] = {q[3 * m] - q[0], q[3 * m + 1] - q[1], q[3 * m + 2] - q[2]};
        scale = std::fmax(scale, len3(e));
        if (std::fabs(dot3(e, n)) > 1e-9 * scale) return false;  // bent
    }
    if (!(scale > 0.0)) return false;
    double sign = 0.0;
    for (int m = 0; m < 4; ++m) {
        const double* p0 = q + 3 * m;
        const double* p1 = q + 3 * ((m + 1) % 4);
        const double* p2 = q + 3 * ((m + 2) % 4);
        const double e0[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double e1[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
        double x[3];
        cross3(x, e0, e1);
        const double turn = dot3(x, n);
        if (!(std::fabs(turn) > 1e-12 * scale * scale)) return false;  // a straight corner
        if (sign == 0.0) sign = turn;
        if ((turn > 0.0) != (sign > 0.0)) return false;
    }
    return true;
}

void quadFixedOf(const double* q, const double* n, QuadFixed& f) {
    for (int m = 0; m < 4; ++m) {
        const double* p0 = q + 3 * m;
        const double* p1 = q + 3 * ((m + 1) % 4);
        double* e = f.edge + 3 * m;
        for (int c = 0; c < 3; ++c) e[c] = p1[c] - p0[c];
        f.edgeLength[m] = len3(e);
    }
    f.lo = INFINITY;
    f.hi = -INFINITY;
    spanOf(q, n, f.lo, f.hi);
}

int collideQuad(const BoxShape& box, const double* q, const double* nIn, double margin,
                double linearSlop, Contact& out, double reachIn) {
    QuadFixed f;
    quadFixedOf(q, nIn, f);
    return collideQuad(box, q, nIn, f, margin, linearSlop, out, reachIn);
}

int collideQuad(const BoxShape& box, const double* q, const double* nIn, const QuadFixed& f,
                double margin, double linearSlop, Contact& out, double reachIn) {
    double a[3][3];
    for (int k = 0; k < 3; ++k) axisOf(box.rot, k, a[k]);

    const double far = std::fmax(margin, reachIn);
    // The quadrilateral's face.
    bool above = true;
    double n[3] = {nIn[0], nIn[1], nIn[2]};
    const double faceQ =
        separationFromSpan(dot3(box.centre, n), boxRadiusAlong(box, a, n), f.lo, f.hi, above);
    if (faceQ > far) return 0;
    if (!above)
        for (double& x : n) x = -x;  // n now points from the quadrilateral toward the box

    // The box's faces.
    double faceB = -INFINITY, dirB[3] = {0, 0, 0};
    int axisB = 0;
    for (int k = 0; k < 3; ++k) {
        bool up = true;
        const double s = separationAlong(box, a, q, a[k], up);
        if (s > far) return 0;
        if (s > faceB) {
            faceB = s, axisB = k;
            for (int c = 0; c < 3; ++c) dirB[c] = up ? a[k][c] : -a[k][c];
        }
    }
    // Box edges against quadrilateral edges.
    double edge = -INFINITY, dirE[3] = {0, 0, 0};
    int edgeK = -1, edgeM = -1;
    for (int k = 0; k < 3; ++k) {
        for (int m = 0; m < 4; ++m) {
            const double* e = f.edge + 3 * m;
            double L[3];
            cross3(L, a[k], e);
            const double l = len3(L);
            if (!(l > 1e-6 * f.edgeLength[m])) continue;  // parallel
            for (double& x : L) x /= l;
            bool up = true;
            const double s = separationAlong(box, a, q, L, up);
            if (s > far) return 0;
            if (s > edge) {
                edge = s, edgeK = k, edgeM = m;
                for (int c = 0; c < 3; ++c) dirE[c] = up ? L[c] : -L[c];
            }
        }
    }

    const double absTol = 0.5 * linearSlop;
    const bool useBox = faceB > clearlyBeyond(faceQ, absTol);
    const double face = useBox ? faceB : faceQ;

    if (edgeK >= 0 && edge > clearlyBeyond(face, absTol)) {
        // The box edge along a[edgeK] nearest the quadrilateral, against
        // quadrilateral edge edgeM.
        double p[3] = {box.centre[0], box.centre[1], box.centre[2]};
        for (int j = 0; j < 3; ++j) {
            if (j == edgeK) continue;
            const double s = dot3(a[j], dirE) > 0.0 ? -box.half[j] : box.half[j];
            for (int c = 0; c < 3; ++c) p[c] += s * a[j][c];
        }
        double start[3], along[3];
        for (int c = 0; c < 3; ++c) {
            start[c] = p[c] - box.half[edgeK] * a[edgeK][c];
            along[c] = 2.0 * box.half[edgeK] * a[edgeK][c];
        }
        // Of the quadrilateral's edges along this axis (a parallelogram has
        // two), the one farthest toward the box.
        int best = edgeM;
        double support = -INFINITY;
        const double* b0 = q + 3 * edgeM;
        const double* b1 = q + 3 * ((edgeM + 1) % 4);
        const double be[3] = {b1[0] - b0[0], b1[1] - b0[1], b1[2] - b0[2]};
        for (int m = 0; m < 4; ++m) {
            const double* p0 = q + 3 * m;
            const double* p1 = q + 3 * ((m + 1) % 4);
            const double em[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            double x[3];
            cross3(x, em, be);
            if (len3(x) > 1e-9 * len3(em) * len3(be)) continue;  // another direction
            const double reach = std::fmin(dot3(p0, dirE), dot3(p1, dirE));
            if (reach > support) support = reach, best = m;
        }
        const double* q0 = q + 3 * best;
        const double* q1 = q + 3 * ((best + 1) % 4);
        const double e[3] = {q1[0] - q0[0], q1[1] - q0[1], q1[2] - q0[2]};
        double onBox[3], onQuad[3];
        closestOnSegments(start, along, q0, e, onBox, onQuad);
        const double gap[3] = {onBox[0] - onQuad[0], onBox[1] - onQuad[1], onBox[2] - onQuad[2]};
        const double sep = dot3(gap, dirE);
        PointCandidate pc;
        for (int c = 0; c < 3; ++c) pc.pos[c] = 0.5 * (onBox[c] + onQuad[c]);
        if (!nearInStep(sep, margin, far, pc.pos, dirE, &box, nullptr)) return 0;
        for (int c = 0; c < 3; ++c) out.normal[c] = dirE[c];
        pc.separation = sep;
        pc.feature = 0x10000u | static_cast<std::uint32_t>(4 * edgeK + best);
        keepPoints(out, &pc, 1, box.centre, nullptr);
        return out.pointCount;
    }

    ClipPoint poly[8], next[8];
    PointCandidate cand[8];
    int kept = 0;
    if (!useBox) {
        // The box's face most opposed to n, clipped to the quadrilateral.
        const std::uint32_t incFace = incidentFace(box, a, n, poly);
        // Winding of the corners about n, for the outward side of each edge.
        const double e1[3] = {q[3] - q[0], q[4] - q[1], q[5] - q[2]};
        const double e2[3] = {q[6] - q[0], q[7] - q[1], q[8] - q[2]};
        double w[3];
        cross3(w, e1, e2);
        const double wind = dot3(w, n) >= 0.0 ? 1.0 : -1.0;
        int count = 4;
        ClipPoint* from = poly;
        ClipPoint* to = next;
        for (int m = 0; m < 4; ++m) {
            const double* p0 = q + 3 * m;
            const double* p1 = q + 3 * ((m + 1) % 4);
            const double e[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            double outward[3];
            cross3(outward, e, n);
            for (double& x : outward) x *= wind;
            count = clipPolygon(from, count, outward, dot3(outward, p0),
                                static_cast<std::uint32_t>(m), to);
            if (count == 0) return 0;
            ClipPoint* t = from;
            from = to;
            to = t;
        }
        const std::uint32_t faceId = incFace << 8;
        kept = pointsNearFace(from, count, n, dot3(n, q), margin, far, faceId, cand, &box, nullptr);
        if (kept == 0) return 0;
        for (int c = 0; c < 3; ++c) out.normal[c] = n[c];
    } else {
        // The quadrilateral clipped to the box's face that faces it.
        const int k = axisB;
        const double nRef[3] = {-dirB[0], -dirB[1], -dirB[2]};  // box face toward the quad
        for (int m = 0; m < 4; ++m) {
            for (int c = 0; c < 3; ++c) poly[m].p[c] = q[3 * m + c];
            poly[m].id = static_cast<std::uint32_t>(m);
        }
        const int count = clipToFaceSides(a, box.centre, box.half, k, poly, 4, next);
        if (count == 0) return 0;
        const double refOffset = dot3(nRef, box.centre) + box.half[k];
        const double sign = dot3(nRef, a[k]) > 0.0 ? 1.0 : -1.0;
        const std::uint32_t faceId =
            0x8000u | (static_cast<std::uint32_t>(2 * k + (sign < 0.0)) << 12);
        kept =
            pointsNearFace(poly, count, nRef, refOffset, margin, far, faceId, cand, nullptr, &box);
        if (kept == 0) return 0;
        for (int c = 0; c < 3; ++c) out.normal[c] = dirB[c];
    }
    keepPoints(out, cand, kept, box.centre, nullptr);
    return out.pointCount;
}

}  // namespace torvik::kit::detail
