// Box against static geometry for the solver. Against a plane every corner
// within `margin` of it (or behind it) makes a point, kept to four. A plate or
// quadrilateral (flat and convex, as floors, walls, ramps and rails are) meets
// the box in quad_contact.cpp: its face, its edges and its corners all count,
// on either side. A quadrilateral that is bent or not convex takes the
// corners whose foot on it lies inside it, facing the side of the box's
// centre.
//
// The library's plane, plate and quadrilateral queries add the corners they
// find into sums (one mean point, a fixed or deepest push); the solver needs
// each corner with its own depth, and the corners just in front of the
// surface too, so the corners are tested here, as those queries test them.
//
// Plates and quadrilaterals never change once added: their normal, packed
// corners, convexity and bounding sphere are worked out once per shape
// (prepareStatics, when the scene's shapes differ from those last seen),
// with the arithmetic the per-box path used, so that a far box costs one
// distance test and the bits stay those of working them out per box.
#include <cmath>
#include <cstring>
#include <vector>

#include "body_math.hpp"
#include "narrow_phase.hpp"

namespace torvik::kit::detail {
namespace {

// Free-side unit normal and a point of the surface of a plate or
// quadrilateral; false for a degenerate one.
bool surfaceOf(const StaticShape& s, double* n) {
    if (s.kind == ShapeKind::Quad) {
        n[0] = s.normal.x;
        n[1] = s.normal.y;
        n[2] = s.normal.z;
    } else {
        // A plate: the normal of its corners, on the side given by side.
        double e1[3] = {s.corners[1].x - s.corners[0].x, s.corners[1].y - s.corners[0].y,
                        s.corners[1].z - s.corners[0].z};
        double e2[3] = {s.corners[3].x - s.corners[0].x, s.corners[3].y - s.corners[0].y,
                        s.corners[3].z - s.corners[0].z};
        // Scaled first, so that corners far apart (1e150) do not overflow.
        double big = 0.0;
        for (int k = 0; k < 3; ++k)
            big = std::fmax(big, std::fmax(std::fabs(e1[k]), std::fabs(e2[k])));
        if (big > 0.0 && std::isfinite(big))
            for (int k = 0; k < 3; ++k) {
                e1[k] /= big;
                e2[k] /= big;
            }
        cross3(n, e1, e2);
        if (n[s.axis] * s.side < 0.0)
            for (int k = 0; k < 3; ++k) n[k] = -n[k];
    }
    const double l = len3(n);
    if (!(l > 0.0) || !std::isfinite(l)) return false;
    for (int k = 0; k < 3; ++k) n[k] /= l;
    return true;
}

// Bitwise, so that a NaN corner counts as unchanged and -0 as changed.
bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

bool sameShape(const StaticShape& x, const StaticShape& y) {
    if (x.kind != y.kind || x.axis != y.axis || x.side != y.side || !sameBits(x.coord, y.coord))
        return false;
    for (int k = 0; k < 4; ++k)
        if (!sameBits(x.corners[k].x, y.corners[k].x) ||
            !sameBits(x.corners[k].y, y.corners[k].y) || !sameBits(x.corners[k].z, y.corners[k].z))
            return false;
    return sameBits(x.normal.x, y.normal.x) && sameBits(x.normal.y, y.normal.y) &&
           sameBits(x.normal.z, y.normal.z);
}

void prepareSurface(const StaticShape& s, StaticSurface& out) {
    out = StaticSurface{};
    if (s.kind == ShapeKind::Plane) return;
    out.usable = surfaceOf(s, out.n);
    if (!out.usable) return;
    double* q = out.q;
    packCorners(q, s);
    out.convex = isConvexPlanar(q, out.n);
    if (!out.convex) return;
    for (int k = 0; k < 3; ++k) out.centre[k] = 0.25 * (q[k] + q[3 + k] + q[6 + k] + q[9 + k]);
    double qr = 0.0;
    for (int m = 0; m < 4; ++m) {
        const double e[3] = {q[3 * m] - out.centre[0], q[3 * m + 1] - out.centre[1],
                             q[3 * m + 2] - out.centre[2]};
        qr = std::fmax(qr, len3(e));
    }
    out.radius = qr;
    quadFixedOf(q, out.n, out.fixed);
}

}  // namespace

void prepareStatics(const std::vector<StaticShape>& statics, std::vector<StaticShape>& seen,
                    std::vector<StaticSurface>& out) {
    const std::size_t n = statics.size();
    if (seen.size() > n) seen.resize(n);
    out.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (k < seen.size() && sameShape(seen[k], statics[k])) continue;
        prepareSurface(statics[k], out[k]);
        if (k < seen.size())
            seen[k] = statics[k];
        else
            seen.push_back(statics[k]);
    }
}

int collideStatic(const double* corners, const BoxShape& box, double radius, const StaticShape& s,
                  const StaticSurface& surface, const StaticReach& r, Contact& out) {
    const double margin = r.margin;
    // Corners within the settings' gap may come within it in the step.
    const double reach = r.reach;
    const double* centre = box.centre;
    if (s.kind != ShapeKind::Plane) {
        if (!surface.usable) return 0;
        if (surface.convex) {
            // Far away: the bounding spheres of the box and the quadrilateral.
            const double* qc = surface.centre;
            const double d[3] = {centre[0] - qc[0], centre[1] - qc[1], centre[2] - qc[2]};
            const double far = radius + surface.radius + reach;
            if (dot3(d, d) > far * far) return 0;
            return collideQuad(box, surface.q, surface.n, surface.fixed, margin, r.slop, out,
                               reach);
        }
    }
    PointCandidate cand[8];
    int count = 0;
    double n[3] = {0, 0, 0};
    if (s.kind == ShapeKind::Plane) {
        n[s.axis] = s.side;
        if (s.side * (centre[s.axis] - s.coord) > radius + reach) return 0;
        for (int k = 0; k < 8; ++k) {
            const double sep = s.side * (corners[3 * k + s.axis] - s.coord);
            if (!nearInStep(sep, margin, reach, corners + 3 * k, n, &box, nullptr)) continue;
            PointCandidate& p = cand[count++];
            for (int c = 0; c < 3; ++c) p.pos[c] = corners[3 * k + c] - 0.5 * sep * n[c];
            p.separation = sep;
            p.feature = static_cast<std::uint32_t>(k);
            p.ahead = sep > margin;
        }
    } else {
        // Bent or not convex.
        const double* q = surface.q;
        for (int k = 0; k < 3; ++k) n[k] = surface.n[k];
        // Two-sided: a box behind the surface meets its back face.
        const double toCentre[3] = {centre[0] - q[0], centre[1] - q[1], centre[2] - q[2]};
        if (dot3(n, toCentre) < 0.0)
            for (double& x : n) x = -x;
        // Winding of the corners seen from the free side.
        const double e1[3] = {q[3] - q[0], q[4] - q[1], q[5] - q[2]};
        const double e2[3] = {q[6] - q[0], q[7] - q[1], q[8] - q[2]};
        double w[3];
        cross3(w, e1, e2);
        const double wind = dot3(w, n) >= 0.0 ? 1.0 : -1.0;
        for (int k = 0; k < 8; ++k) {
            const double* c = corners + 3 * k;
            const double rel[3] = {c[0] - q[0], c[1] - q[1], c[2] - q[2]};
            const double sep = dot3(n, rel);
            if (!nearInStep(sep, margin, reach, c, n, &box, nullptr)) continue;
            bool inside = true;
            for (int e = 0; e < 4 && inside; ++e) {
                const double* p0 = q + 3 * e;
                const double* p1 = q + 3 * ((e + 1) % 4);
                const double ed[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
                const double to[3] = {c[0] - p0[0], c[1] - p0[1], c[2] - p0[2]};
                double x[3];
                cross3(x, ed, to);
                inside = wind * dot3(x, n) >= 0.0;
            }
            if (!inside) continue;
            PointCandidate& p = cand[count++];
            for (int m = 0; m < 3; ++m) p.pos[m] = c[m] - 0.5 * sep * n[m];
            p.separation = sep;
            p.feature = static_cast<std::uint32_t>(k);
            p.ahead = sep > margin;
        }
    }
    if (count == 0) return 0;
    for (int c = 0; c < 3; ++c) out.normal[c] = n[c];
    keepPoints(out, cand, count, centre, nullptr);
    return out.pointCount;
}

}  // namespace torvik::kit::detail
