// Contact manifolds between two boxes and between a box and static geometry.
#ifndef TORVIK_KIT_NARROW_PHASE_HPP
#define TORVIK_KIT_NARROW_PHASE_HPP

#include <cmath>
#include <cstdint>
#include <vector>

#include "torvik/contact.hpp"
#include "torvik/kit.hpp"

namespace torvik::kit::detail {

// A box as the narrow phase sees it: centre, rotation (row-major; column k is
// the box's k-th axis in world coordinates) and half edge lengths.
struct BoxShape {
    double centre[3];
    double rot[9];
    double half[3];
    // Its turn over the step at the spin it starts with: angular velocity
    // times dt (zero for a pose alone).
    double turn[3] = {0, 0, 0};
};

// How far the point p of the box moves along n in the step by turning at
// its starting spin (null: static geometry, which does not move). Only the
// turn counts: a box that travels far in a step is the continuous sweep's,
// and a point predicted from its straight travel stops boxes that would
// have passed by an edge.
inline double travelAlong(const BoxShape* s, const double* p, const double* n) {
    if (s == nullptr) return 0.0;
    const double r[3] = {p[0] - s->centre[0], p[1] - s->centre[1], p[2] - s->centre[2]};
    const double* t = s->turn;
    return n[0] * (t[1] * r[2] - t[2] * r[1]) + n[1] * (t[2] * r[0] - t[0] * r[2]) +
           n[2] * (t[0] * r[1] - t[1] * r[0]);
}

// How far any point of the box may move in the step by turning.
inline double turnReach(const BoxShape& s) {
    const double* t = s.turn;
    const double* h = s.half;
    return std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]) *
           std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
}

// How far the manifolds of a pair (or a box and static geometry) look: the
// settings' gap, and beyond the pair's gap by what the boxes' corners turn
// in the step (`turning`) where that is more than the gap itself. A box
// that turns less keeps the manifolds of its pose alone: the gap covers it.
inline double reachOf(double settingsMargin, double margin, double turning) {
    return std::fmax(settingsMargin, turning > margin ? margin + turning : margin);
}

// Whether a point of separation sep along n (from `from` toward `to`, the
// two boxes or null for static geometry) is within margin now, or within
// reach now and within margin after the boxes' turn in the step: a small
// box's gap is smaller than the settings' (scaledMargin), but one that
// spins or tips brings corners into contact from further than that, and
// those are the ones that must stop it.
inline bool nearInStep(double sep, double margin, double reach, const double* p, const double* n,
                       const BoxShape* to, const BoxShape* from) {
    if (sep <= margin) return true;
    if (!(sep <= reach)) return false;  // NaN too
    return sep + travelAlong(to, p, n) - travelAlong(from, p, n) <= margin;
}

// The least separation another axis must show to be taken over an axis that
// separates two shapes by `sep`: clearly more, by a share of the size of
// `sep` and by tol. The preference keeps the choice from flickering between
// nearly equal axes from one step to the next. It holds on both sides of
// contact: 95% of an overlap, 105% of a gap. (Were the gap also scaled by
// 0.95, a box landing flat would meet the floor first by an edge pair whose
// axis is a hair off the normal, one point at a corner, and leave spinning.)
inline double clearlyBeyond(double sep, double tol) {
    return (sep < 0.0 ? 0.95 * sep : 1.05 * sep) + tol;
}

// The shape of body i of the arrays.
void shapeOf(const BodyArrays& a, int i, BoxShape& s);

// A contact point before the manifold is reduced to four.
struct PointCandidate {
    double pos[3];
    double separation;
    std::uint32_t feature;
    bool ahead = false;  // beyond the gap now, within it after the step's turn
};

// A polygon corner while clipping, with the features that made it.
struct ClipPoint {
    double p[3];
    std::uint32_t id;
};

// Sutherland-Hodgman: the part of the polygon where n.p <= offset (at most
// count + 1 corners). A new corner is named by the plane and the id of its
// edge's start.
int clipPolygon(const ClipPoint* in, int count, const double* n, double offset, std::uint32_t plane,
                ClipPoint* out);

// The face of the box most opposed to `toward` as a polygon of its four
// corners (ids 0 to 3) in poly; returns 2 * axis + (1 on the negative side).
std::uint32_t incidentFace(const BoxShape& box, const double (*axes)[3], const double* toward,
                           ClipPoint* poly);

// Clips the polygon (count corners in poly, room for 8) to the four side
// planes of the box face across axis `axis` (axes[k]: the box's k-th axis);
// returns how many corners are left in poly.
int clipToFaceSides(const double (*axes)[3], const double* centre, const double* half, int axis,
                    ClipPoint* poly, int count, ClipPoint* scratch);

// The corners within margin of the plane n.p = offset (or behind it), or
// within reach and coming within margin in the step (nearInStep: the
// polygon's box `to`, the face's box `from`, null for static geometry), as
// candidates at the middle of their gap, named faceId | corner id; returns
// how many.
int pointsNearFace(const ClipPoint* poly, int count, const double* n, double offset, double margin,
                   double reach, std::uint32_t faceId, PointCandidate* cand, const BoxShape* to,
                   const BoxShape* from);

// Keeps at most four of the candidates, spread to span the largest area
// (the deepest first), and writes them into the manifold's points with lever
// arms from centreA and centreB (centreB null: static geometry). Points
// within the gap come first: points ahead only fill what is left, spread
// as far from the others as they lie, so that a face at rest keeps its
// four points.
void keepPoints(Contact& out, const PointCandidate* cand, int count, const double* centreA,
                const double* centreB);

// The contact gap and the face tolerance for a box whose smallest edge is
// `edge`: the settings' values, but at most half the edge for the gap and a
// hundredth of it for the slop, so that a small box is not held by points
// of its far side nor rests deep in what it lies on. Points within the
// settings' gap that come within the small one in the step count too
// (nearInStep).
inline double scaledMargin(double margin, double edge) { return std::fmin(margin, 0.5 * edge); }
inline double scaledSlop(double slop, double edge) { return std::fmin(slop, 0.01 * edge); }
inline double smallestEdge(const BoxShape& s) {
    return 2.0 * std::fmin(s.half[0], std::fmin(s.half[1], s.half[2]));
}

// Box A against box B: a manifold whose normal points from B toward A, when
// they overlap or come within margin of each other. Returns the number of
// points (0: apart). linearSlop sets how much a face is preferred over an
// edge pair of nearly equal overlap.
int collideBoxes(const BoxShape& a, const BoxShape& b, double margin, double linearSlop,
                 Contact& out);

// Whether the quadrilateral q (4 corners, 12 doubles) lies in the plane of
// the unit normal n and is convex.
bool isConvexPlanar(const double* q, const double* n);

// Box A against a flat convex quadrilateral q with unit normal n (either
// sign): a manifold whose normal points from the quadrilateral toward the
// box. Points within reach (at least margin) count when the box's turn
// brings them within margin (nearInStep).
int collideQuad(const BoxShape& box, const double* q, const double* n, double margin,
                double linearSlop, Contact& out, double reach = 0.0);

// What collideQuad works out of the quadrilateral alone, the same for every
// box: its edges (corner m + 1 less corner m, 3 doubles each) and their
// lengths, and the span of its corners along n. The same values in the same
// arithmetic, so that a shape that keeps them (StaticSurface) needs no twin.
struct QuadFixed {
    double edge[12];
    double edgeLength[4];
    double lo, hi;
};
void quadFixedOf(const double* q, const double* n, QuadFixed& f);
int collideQuad(const BoxShape& box, const double* q, const double* n, const QuadFixed& f,
                double margin, double linearSlop, Contact& out, double reach);

// The largest separation of the two boxes along the 15 axes: positive when
// they are apart, minus the overlap along the axis of least overlap when not.
double boxSeparation(const BoxShape& a, const BoxShape& b);

// What a plate or quadrilateral is for every box, found once for the shape
// (prepareStatics): the values collideStatic used to work out per box, the
// same arithmetic in the same order, so that no twin is kept. Unused for a
// plane.
struct StaticSurface {
    bool usable = false;      // the normal is finite and not zero (else it meets nothing)
    bool convex = false;      // flat and convex (isConvexPlanar)
    double n[3] = {0, 0, 0};  // unit normal, on the free side for a plate
    double q[12] = {};        // the corners, packed (packCorners)
    // Bounding sphere of a convex one: the mean of the corners and the
    // farthest corner's distance from it.
    double centre[3] = {0, 0, 0};
    double radius = 0.0;
    QuadFixed fixed{};  // of a convex one
};

// The surfaces of the shapes into out, one per shape, worked out again only
// for the shapes that differ (bit for bit) from `seen`, which then holds
// their copy.
void prepareStatics(const std::vector<StaticShape>& statics, std::vector<StaticShape>& seen,
                    std::vector<StaticSurface>& out);

// What a box's manifolds against static geometry look as far as, the same
// against every shape, so found once per box: its gap (scaledMargin), how far
// its corners may come within it in the step (reachOf) and its face
// tolerance (scaledSlop), from the settings' margin and slop.
struct StaticReach {
    double margin, reach, slop;
};
inline StaticReach staticReachOf(const BoxShape& box, double margin, double slop) {
    const double edge = smallestEdge(box);
    const double m = scaledMargin(margin, edge);
    return {m, reachOf(margin, m, turnReach(box)), scaledSlop(slop, edge)};
}

// A box (its world corners, its shape, bounding radius and reach) against
// one piece of static geometry and its surface (prepareStatics); the normal
// points from the geometry toward the box. Returns the number of points.
int collideStatic(const double* corners, const BoxShape& box, double radius, const StaticShape& s,
                  const StaticSurface& surface, const StaticReach& r, Contact& out);

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_NARROW_PHASE_HPP
