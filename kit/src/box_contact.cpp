// Box-box manifolds for the solver: the separating-axis test over the 15
// axes (three face normals of each box and the nine cross products of their
// edge directions), then either a face clipped against a face (up to eight
// points, kept to four) or the closest points of two edges (one point).
//
// The library's own box-box contact condenses a pair into one mean point and
// a normal, without a depth, and only once the boxes overlap. A resting box
// needs several points with their depths to stand, and a contact made before
// the boxes touch to stop an approach without a bounce, so the solver builds
// its manifolds here.
//
//          reference face (of the box whose face axis wins)
//        +-----------------+          the incident face of the other box is
//        |    x       x    |  <-      clipped against the four side planes
//   -----+--x-----------x--+-----     of the reference face; points within
//        |                 |          `margin` of it are kept, at the middle
//                                     of the gap between the two faces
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

}  // namespace

int clipPolygon(const ClipPoint* in, int count, const double* n, double offset, std::uint32_t plane,
                ClipPoint* out) {
    int m = 0;
    for (int k = 0; k < count; ++k) {
        const ClipPoint& p0 = in[k];
        const ClipPoint& p1 = in[(k + 1) % count];
        const double d0 = dot3(n, p0.p) - offset;
        const double d1 = dot3(n, p1.p) - offset;
        if (d0 <= 0.0) out[m++] = p0;
        if ((d0 <= 0.0) != (d1 <= 0.0)) {
            const double t = d0 / (d0 - d1);
            ClipPoint& q = out[m++];
            for (int c = 0; c < 3; ++c) q.p[c] = p0.p[c] + t * (p1.p[c] - p0.p[c]);
            // The crossing is named by the clip plane and the edge's start.
            q.id = ((plane + 1) << 4) | (p0.id & 0xF);
        }
    }
    return m;
}

std::uint32_t incidentFace(const BoxShape& box, const double (*axes)[3], const double* toward,
                           ClipPoint* poly) {
    int k = 0;
    double kd = dot3(axes[0], toward);
    for (int m = 1; m < 3; ++m) {
        const double dm = dot3(axes[m], toward);
        if (std::fabs(dm) > std::fabs(kd)) k = m, kd = dm;
    }
    const double sInc = kd > 0.0 ? -1.0 : 1.0;
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    double fc[3], u[3], v[3];
    for (int c = 0; c < 3; ++c) {
        fc[c] = box.centre[c] + sInc * box.half[k] * axes[k][c];
        u[c] = box.half[k1] * axes[k1][c];
        v[c] = box.half[k2] * axes[k2][c];
    }
    const double su[4] = {1, -1, -1, 1}, sv[4] = {1, 1, -1, -1};
    for (int m = 0; m < 4; ++m) {
        for (int c = 0; c < 3; ++c) poly[m].p[c] = fc[c] + su[m] * u[c] + sv[m] * v[c];
        poly[m].id = static_cast<std::uint32_t>(m);
    }
    return static_cast<std::uint32_t>(2 * k + (sInc < 0.0));
}

int clipToFaceSides(const double (*axes)[3], const double* centre, const double* half, int axis,
                    ClipPoint* poly, int count, ClipPoint* scratch) {
    std::uint32_t plane = 0;
    for (int side : {(axis + 1) % 3, (axis + 2) % 3}) {
        const double* ax = axes[side];
        const double middle = dot3(ax, centre);
        const double neg[3] = {-ax[0], -ax[1], -ax[2]};
        count = clipPolygon(poly, count, ax, middle + half[side], plane++, scratch);
        if (count == 0) return 0;
        count = clipPolygon(scratch, count, neg, -middle + half[side], plane++, poly);
        if (count == 0) return 0;
    }
    return count;
}

int pointsNearFace(const ClipPoint* poly, int count, const double* n, double offset, double margin,
                   double reach, std::uint32_t faceId, PointCandidate* cand, const BoxShape* to,
                   const BoxShape* from) {
    int kept = 0;
    for (int m = 0; m < count; ++m) {
        const double sep = dot3(n, poly[m].p) - offset;
        if (!nearInStep(sep, margin, reach, poly[m].p, n, to, from)) continue;
        PointCandidate& pc = cand[kept++];
        for (int c = 0; c < 3; ++c) pc.pos[c] = poly[m].p[c] - 0.5 * sep * n[c];
        pc.separation = sep;
        pc.feature = faceId | poly[m].id;
        pc.ahead = sep > margin;
    }
    return kept;
}

void keepPoints(Contact& out, const PointCandidate* cand, int count, const double* centreA,
                const double* centreB) {
    int pick[Contact::kMaxPoints];
    int kept = 0;
    // The points within the gap, and how many lie ahead.
    int near[8];
    int nearCount = 0;
    for (int k = 0; k < count; ++k)
        if (!cand[k].ahead) near[nearCount++] = k;
    if (count <= Contact::kMaxPoints) {
        for (int k = 0; k < count; ++k) pick[kept++] = k;
    } else if (nearCount < Contact::kMaxPoints) {
        // All the points within the gap, then those ahead that lie farthest
        // from the ones kept.
        for (int k = 0; k < nearCount; ++k) pick[kept++] = near[k];
        while (kept < Contact::kMaxPoints) {
            int best = -1;
            double bestD = -1.0;
            for (int k = 0; k < count; ++k) {
                if (!cand[k].ahead) continue;
                bool taken = false;
                double d = INFINITY;
                for (int m = 0; m < kept; ++m) {
                    taken = taken || pick[m] == k;
                    const double* a = cand[pick[m]].pos;
                    const double e[3] = {cand[k].pos[0] - a[0], cand[k].pos[1] - a[1],
                                         cand[k].pos[2] - a[2]};
                    d = std::fmin(d, dot3(e, e));
                }
                if (!taken && d > bestD) bestD = d, best = k;
            }
            if (best < 0) break;
            pick[kept++] = best;
        }
    } else {
        // 1: the deepest; 2: the farthest from it; 3 and 4: the farthest on
        // either side of the line through 1 and 2, measured about the normal.
        int p1 = near[0];
        for (int j = 1; j < nearCount; ++j)
            if (cand[near[j]].separation < cand[p1].separation) p1 = near[j];
        int p2 = -1;
        double best = -1.0;
        for (int j = 0; j < nearCount; ++j) {
            const int k = near[j];
            if (k == p1) continue;
            const double d[3] = {cand[k].pos[0] - cand[p1].pos[0], cand[k].pos[1] - cand[p1].pos[1],
                                 cand[k].pos[2] - cand[p1].pos[2]};
            const double dd = dot3(d, d);
            if (dd > best) best = dd, p2 = k;
        }
        const double e[3] = {cand[p2].pos[0] - cand[p1].pos[0], cand[p2].pos[1] - cand[p1].pos[1],
                             cand[p2].pos[2] - cand[p1].pos[2]};
        int p3 = -1, p4 = -1;
        double hi = 0.0, lo = 0.0;
        for (int j = 0; j < nearCount; ++j) {
            const int k = near[j];
            if (k == p1 || k == p2) continue;
            const double d[3] = {cand[k].pos[0] - cand[p1].pos[0], cand[k].pos[1] - cand[p1].pos[1],
                                 cand[k].pos[2] - cand[p1].pos[2]};
            double c[3];
            cross3(c, e, d);
            const double s = dot3(c, out.normal);
            if (s > hi) hi = s, p3 = k;
            if (s < lo) lo = s, p4 = k;
        }
        pick[kept++] = p1;
        pick[kept++] = p2;
        if (p3 >= 0) pick[kept++] = p3;
        if (p4 >= 0) pick[kept++] = p4;
    }
    out.pointCount = kept;
    for (int k = 0; k < kept; ++k) {
        const PointCandidate& c = cand[pick[k]];
        ContactPoint& p = out.points[k];
        p = ContactPoint{};
        for (int i = 0; i < 3; ++i) {
            p.rA[i] = c.pos[i] - centreA[i];
            p.rB[i] = centreB ? c.pos[i] - centreB[i] : 0.0;
        }
        p.separation = c.separation;
        p.feature = c.feature;
    }
}

namespace {

// The separating-axis test: the largest separation along the face axes of
// A, of B and along the edge pairs; false as soon as one exceeds margin.
struct AxisTest {
    double a[3][3], b[3][3];  // the axes of A and B
    double d[3];              // centre of B - centre of A
    double C[3][3], dA[3], dB[3];
    double faceA = -INFINITY, faceB = -INFINITY, edge = -INFINITY;
    int axisA = 0, axisB = 0, edgeI = -1, edgeJ = -1;
};

bool testAxes(const BoxShape& A, const BoxShape& B, double margin, AxisTest& t) {
    for (int k = 0; k < 3; ++k) {
        axisOf(A.rot, k, t.a[k]);
        axisOf(B.rot, k, t.b[k]);
    }
    for (int k = 0; k < 3; ++k) t.d[k] = B.centre[k] - A.centre[k];
    double absC[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t.C[i][j] = dot3(t.a[i], t.b[j]);
            absC[i][j] = std::fabs(t.C[i][j]) + 1e-9;
        }
        t.dA[i] = dot3(t.d, t.a[i]);
        t.dB[i] = dot3(t.d, t.b[i]);
    }
    const double* hA = A.half;
    const double* hB = B.half;
    for (int i = 0; i < 3; ++i) {
        const double s = std::fabs(t.dA[i]) -
                         (hA[i] + hB[0] * absC[i][0] + hB[1] * absC[i][1] + hB[2] * absC[i][2]);
        if (s > margin) return false;
        if (s > t.faceA) t.faceA = s, t.axisA = i;
    }
    for (int j = 0; j < 3; ++j) {
        const double s = std::fabs(t.dB[j]) -
                         (hB[j] + hA[0] * absC[0][j] + hA[1] * absC[1][j] + hA[2] * absC[2][j]);
        if (s > margin) return false;
        if (s > t.faceB) t.faceB = s, t.axisB = j;
    }
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const double len = std::sqrt(t.C[i1][j] * t.C[i1][j] + t.C[i2][j] * t.C[i2][j]);
            if (len < 1e-6) continue;  // parallel edges: the face axes decide
            const double dist = t.dA[i2] * t.C[i1][j] - t.dA[i1] * t.C[i2][j];
            const double rA = hA[i1] * absC[i2][j] + hA[i2] * absC[i1][j];
            const double rB = hB[j1] * absC[i][j2] + hB[j2] * absC[i][j1];
            const double s = (std::fabs(dist) - (rA + rB)) / len;
            if (s > margin) return false;
            if (s > t.edge) t.edge = s, t.edgeI = i, t.edgeJ = j;
        }
    }
    return true;
}

}  // namespace

double boxSeparation(const BoxShape& a, const BoxShape& b) {
    AxisTest t;
    testAxes(a, b, INFINITY, t);
    return std::fmax(t.edge, std::fmax(t.faceA, t.faceB));
}

int collideBoxes(const BoxShape& A, const BoxShape& B, double marginIn, double slopIn,
                 Contact& out) {
    const double smallest = std::fmin(smallestEdge(A), smallestEdge(B));
    const double margin = scaledMargin(marginIn, smallest);
    const double linearSlop = scaledSlop(slopIn, smallest);
    AxisTest at;
    const double reach = reachOf(marginIn, margin, turnReach(A) + turnReach(B));
    if (!testAxes(A, B, reach, at)) return 0;
    double(*a)[3] = at.a;
    double(*b)[3] = at.b;
    const double* d = at.d;
    const double* dA = at.dA;
    const double* dB = at.dB;
    const double* hA = A.half;
    const double* hB = B.half;
    const double faceA = at.faceA, faceB = at.faceB, edge = at.edge;
    const int axisA = at.axisA, axisB = at.axisB, edgeI = at.edgeI, edgeJ = at.edgeJ;

    const double absTol = 0.5 * linearSlop;
    const bool useB = faceB > clearlyBeyond(faceA, absTol);
    const double face = useB ? faceB : faceA;

    if (edgeI >= 0 && edge > clearlyBeyond(face, absTol)) {
        // Closest points of the two edges that support the axis.
        double L[3];
        cross3(L, a[edgeI], b[edgeJ]);
        const double ll = len3(L);
        for (double& x : L) x /= ll;
        if (dot3(L, d) < 0.0)
            for (double& x : L) x = -x;  // from A toward B
        double pA[3] = {A.centre[0], A.centre[1], A.centre[2]};
        double pB[3] = {B.centre[0], B.centre[1], B.centre[2]};
        for (int k = 0; k < 3; ++k) {
            if (k != edgeI) {
                const double s = dot3(a[k], L) > 0.0 ? hA[k] : -hA[k];
                for (int c = 0; c < 3; ++c) pA[c] += s * a[k][c];
            }
            if (k != edgeJ) {
                const double s = dot3(b[k], L) > 0.0 ? -hB[k] : hB[k];
                for (int c = 0; c < 3; ++c) pB[c] += s * b[k][c];
            }
        }
        const double* da = a[edgeI];
        const double* db = b[edgeJ];
        const double r[3] = {pA[0] - pB[0], pA[1] - pB[1], pA[2] - pB[2]};
        const double bb = dot3(da, db), c = dot3(da, r), f = dot3(db, r);
        const double denom = 1.0 - bb * bb;
        double s = denom > 1e-12 ? (bb * f - c) / denom : 0.0;
        s = std::fmax(-hA[edgeI], std::fmin(hA[edgeI], s));
        double t = bb * s + f;
        t = std::fmax(-hB[edgeJ], std::fmin(hB[edgeJ], t));
        double qA[3], qB[3];
        for (int k = 0; k < 3; ++k) {
            qA[k] = pA[k] + s * da[k];
            qB[k] = pB[k] + t * db[k];
        }
        const double gap[3] = {qB[0] - qA[0], qB[1] - qA[1], qB[2] - qA[2]};
        const double sep = dot3(gap, L);
        PointCandidate p;
        for (int k = 0; k < 3; ++k) p.pos[k] = 0.5 * (qA[k] + qB[k]);
        if (!nearInStep(sep, margin, reach, p.pos, L, &B, &A)) return 0;
        for (int k = 0; k < 3; ++k) out.normal[k] = -L[k];
        p.separation = sep;
        p.feature = 0x10000u | static_cast<std::uint32_t>(3 * edgeI + edgeJ);
        keepPoints(out, &p, 1, A.centre, B.centre);
        return out.pointCount;
    }

    // Face contact. ref is the box whose face is the reference, inc the other.
    const BoxShape& ref = useB ? B : A;
    const BoxShape& inc = useB ? A : B;
    const int i = useB ? axisB : axisA;
    double(*rAx)[3] = useB ? b : a;
    double(*iAx)[3] = useB ? a : b;
    // Toward the incident box: d points from A to B.
    const double toward = useB ? -dB[i] : dA[i];
    const double sign = toward >= 0.0 ? 1.0 : -1.0;
    const double nRef[3] = {sign * rAx[i][0], sign * rAx[i][1], sign * rAx[i][2]};

    // The incident face: the face of inc most opposed to nRef.
    ClipPoint poly[8], next[8];
    const std::uint32_t incFace = incidentFace(inc, iAx, nRef, poly);
    const int count = clipToFaceSides(rAx, ref.centre, ref.half, i, poly, 4, next);
    if (count == 0) return 0;

    const double refOffset = dot3(nRef, ref.centre) + ref.half[i];
    const std::uint32_t faceId = (useB ? 0x8000u : 0u) |
                                 (static_cast<std::uint32_t>(2 * i + (sign < 0.0)) << 12) |
                                 (incFace << 8);
    PointCandidate cand[8];
    const int kept =
        pointsNearFace(poly, count, nRef, refOffset, margin, reach, faceId, cand, &inc, &ref);
    if (kept == 0) return 0;
    // The normal points from B toward A.
    const double toA = useB ? 1.0 : -1.0;
    for (int c = 0; c < 3; ++c) out.normal[c] = toA * nRef[c];
    keepPoints(out, cand, kept, A.centre, B.centre);
    return out.pointCount;
}

}  // namespace torvik::kit::detail
