// Continuous collision for fast bodies.
//
// Reads bodyPrevPos, bodyPrevQ (the pose the step started from), bodyPos,
// bodyQ (the pose the solver reached), bodyLocalVerts, bodyBoxSize,
// bodyRadius, the body-frame inertia and the static shapes; writes bodyPos,
// bodyQ, bodyVel and bodyAngVel of bodies that would have passed into or
// through something.
//
// Contacts are found at the start of a step within the speculative distance,
// so a body that moves further than that in one step can reach, or pass,
// geometry that had no contact with it. Only bodies whose corners travel
// more than a quarter of their smallest edge in the step are swept (a pile
// has none or a few). Poses along the step are interpolated from the start
// pose to the end pose (centre straight, orientation normalised-linear).
//
// Against a plane, plate or quadrilateral the body hits when its centre
// crosses it (GetCollisionPosFromSegmentTo4Poly on the centre's path) or it
// ends deeper in it than a quarter of its smallest edge beyond where it
// started; a flat convex quadrilateral's depth is that of its manifold
// (face, edges and corners). Against another box (both moving) it hits
// when either centre crosses the other box on its path relative to it
// (GetCollisionPosFromSegmentToBox, straight in the frame of the end of the
// step), or comes well inside it on its true path seen from the other's
// turning frame (followed by conservative steps), or they end that deep in
// each other. A pair that touched at the start is the contacts' to answer,
// unless a centre comes well inside the other box on the way (a board that
// turns faster than the contacts of one step can follow).
//
// On a hit the body is moved back, by bisection between the start and a pose
// found deeper (against a box, the first of the step found so), to a pose
// at which it is no deeper than it started (by the linear slop, for boxes)
// and, if its centre crossed the surface, with the centre still on the free
// side: the next step finds the contact there. Against static geometry the
// approach along the normal is dropped (the hit is inelastic); against a box
// the next step's speculative point stops it, or bounces it with the pair's
// restitution; a pair met on a turning path (or touching) is also joined:
// both take the one rigid motion of their momenta, which never has more
// energy, so that it no longer moves into itself. The rest of the
// step's motion is given up, as a bullet sweep does, and with it the speed
// gravity gave over that rest; the spin keeps its body-frame angular
// velocity, and so its energy. A body that went deep by turning more than by travelling (a box
// tumbling along a floor, a long box swinging into a wall) would stand still
// step after step if moved back: it is lifted out along the surface's normal
// instead, its velocity into the surface dropped and the potential energy
// of the lift taken from its speed, and what the speed cannot pay from its
// spin. A move back to a pose higher up is paid for the same way.
#include <algorithm>
#include <cmath>
#include <vector>

#include "body_math.hpp"
#include "broad_phase.hpp"
#include "narrow_phase.hpp"
#include "stages.hpp"
#include "thread_pool.hpp"
#include "torvik.h"

namespace torvik::kit::detail {
namespace {

constexpr int kBisections = 24;

struct Motion {
    double p0[3], q0[4];  // start of the step
    double p1[3], q1[4];  // end of the step (q1 on q0's side of the sphere)
};

// The pose at fraction t: centres interpolated, orientations by normalised
// interpolation.
void poseAt(const Motion& m, double t, double* p, double* q) {
    for (int k = 0; k < 3; ++k) p[k] = m.p0[k] + t * (m.p1[k] - m.p0[k]);
    for (int k = 0; k < 4; ++k) q[k] = m.q0[k] + t * (m.q1[k] - m.q0[k]);
    const double l = quatNorm(q);
    for (int k = 0; k < 4; ++k) q[k] /= l;
}

void cornersAt(const BodyArrays& a, int i, const double* p, const double* q, double* out) {
    double r[9];
    quatToMatrix(r, q);
    const double* local = &a.bodyLocalVerts[24 * i];
    for (int k = 0; k < 8; ++k) {
        double v[3];
        mulMat3(v, r, local + 3 * k);
        for (int c = 0; c < 3; ++c) out[3 * k + c] = p[c] + v[c];
    }
}

void shapeAt(const BodyArrays& a, int i, const double* p, const double* q, BoxShape& s) {
    for (int k = 0; k < 3; ++k) {
        s.centre[k] = p[k];
        s.half[k] = 0.5 * a.bodyBoxSize[3 * i + k];
    }
    quatToMatrix(s.rot, q);
}

// A static shape as a plane with its free side toward the body's start:
// unit normal n and a point o on it, the quadrilateral's corners (none for a
// plane) and the winding sign for the inside test.
struct Surface {
    double n[3];
    double o[3];
    double quad[12];
    bool bounded;
    bool flipped;  // n turned toward the body's side
    double wind;
};

// The surface of shape s, its normal as the shape gives it; false when the
// quadrilateral spans no plane.
bool surfaceOf(const StaticShape& s, Surface& f) {
    f.bounded = s.kind != ShapeKind::Plane;
    f.flipped = false;
    if (!f.bounded) {
        f.n[0] = f.n[1] = f.n[2] = 0.0;
        f.n[s.axis] = s.side;
        f.o[0] = f.o[1] = f.o[2] = 0.0;
        f.o[s.axis] = s.coord;
        f.wind = 1.0;
    } else {
        packCorners(f.quad, s);
        const double* q = f.quad;
        const double e1[3] = {q[6] - q[0], q[7] - q[1], q[8] - q[2]};
        const double e2[3] = {q[9] - q[3], q[10] - q[4], q[11] - q[5]};
        cross3(f.n, e1, e2);  // the diagonals' cross product: the quadrilateral's plane
        const double l = len3(f.n);
        if (!(l > 0.0) || !std::isfinite(l)) return false;
        for (double& x : f.n) x /= l;
        for (int k = 0; k < 3; ++k) f.o[k] = 0.25 * (q[k] + q[3 + k] + q[6 + k] + q[9 + k]);
        // The winding of the corners seen along n.
        const double a1[3] = {q[3] - q[0], q[4] - q[1], q[5] - q[2]};
        const double a2[3] = {q[6] - q[0], q[7] - q[1], q[8] - q[2]};
        double w[3];
        cross3(w, a1, a2);
        f.wind = dot3(w, f.n) >= 0.0 ? 1.0 : -1.0;
    }
    return true;
}

// Both sides of a quadrilateral are solid: f turned to face the side start
// lies on.
void faceToward(Surface& f, const double* start) {
    const double rel[3] = {start[0] - f.o[0], start[1] - f.o[1], start[2] - f.o[2]};
    if (f.bounded && dot3(rel, f.n) < 0.0) {
        for (double& x : f.n) x = -x;
        f.wind = -f.wind;
        f.flipped = true;
    }
}

bool surfaceFacing(const StaticShape& s, const double* start, Surface& f) {
    if (!surfaceOf(s, f)) return false;
    faceToward(f, start);
    return true;
}

double signedDistance(const Surface& f, const double* c) {
    const double rel[3] = {c[0] - f.o[0], c[1] - f.o[1], c[2] - f.o[2]};
    return dot3(rel, f.n);
}

// Whether the foot of point c on the surface lies within the quadrilateral.
bool over(const Surface& f, const double* c) {
    if (!f.bounded) return true;
    for (int e = 0; e < 4; ++e) {
        const double* p0 = f.quad + 3 * e;
        const double* p1 = f.quad + 3 * ((e + 1) % 4);
        const double ed[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double to[3] = {c[0] - p0[0], c[1] - p0[1], c[2] - p0[2]};
        double x[3];
        cross3(x, ed, to);
        if (f.wind * dot3(x, f.n) < 0.0) return false;
    }
    return true;
}

// How deep the box at corners lies behind the surface (0 when clear).
double depthBehind(const Surface& f, const double* corners) {
    double deepest = 0.0;
    for (int k = 0; k < 8; ++k) {
        const double* c = corners + 3 * k;
        const double d = -signedDistance(f, c);
        if (d > deepest && over(f, c)) deepest = d;
    }
    return deepest;
}

// Whether segment a-b crosses the surface.
bool crosses(const Surface& f, const double* a, const double* b) {
    const double sa = signedDistance(f, a), sb = signedDistance(f, b);
    if (!(sa >= 0.0 && sb < 0.0)) return false;
    if (!f.bounded) return true;
    double hit[3];
    return GetCollisionPosFromSegmentTo4Poly(hit, a, b, f.quad, f.quad + 3, f.quad + 6,
                                             f.quad + 9) != 0;
}

// The largest t in [0, bad] at which clear(t) holds, given clear(0) and not
// clear(bad).
template <class Clear>
double lastClear(double bad, const Clear& clear) {
    double good = 0.0;
    for (int it = 0; it < kBisections; ++it) {
        const double mid = 0.5 * (good + bad);
        if (clear(mid))
            good = mid;
        else
            bad = mid;
    }
    return good;
}

// The fraction of the step body i may travel before it meets static shape s
// (1: it never does).
// (surface: the shape's, from surfaceOf; null when it spans no plane).
double staticLimit(const BodyArrays& a, int i, const Motion& m, const Surface* surface,
                   const unsigned char* convex, double deep, double slop, double* lift,
                   double* normal) {
    if (surface == nullptr) return 1.0;
    Surface f = *surface;
    faceToward(f, m.p0);
    for (int e = 0; e < 3; ++e) normal[e] = f.n[e];
    // The sweep stops a body arriving from the free side: the centre must
    // start there. A box that starts a little behind the surface (its
    // contacts of this step had no grip, as for a box spinning fast) may
    // not go deeper than that.
    if (!(signedDistance(f, m.p0) > 0.0)) return 1.0;
    // Clear of the surface's plane all along: nothing to meet.
    const double r = a.bodyRadius[i];
    if (signedDistance(f, m.p1) > r) return 1.0;
    // How deep the box lies in the shape at fraction t: behind a plane; in a
    // flat convex quadrilateral as the contacts see it (its face, edges and
    // corners); behind any other quadrilateral where its corners lie over it.
    const bool solid = f.bounded && convex[f.flipped ? 1 : 0] != 0;
    double corners[24], p[3], q[4];
    BoxShape box;
    Contact manifold;
    auto depthAt = [&](double t) {
        poseAt(m, t, p, q);
        if (solid) {
            shapeAt(a, i, p, q, box);
            double deepest = 0.0;
            const int n = collideQuad(box, f.quad, f.n, 0.0, slop, manifold);
            for (int e = 0; e < n; ++e)
                deepest = std::fmax(deepest, -manifold.points[e].separation);
            return deepest;
        }
        cornersAt(a, i, p, q, corners);
        return depthBehind(f, corners);
    };
    const double start = std::fmax(slop, depthAt(0.0));
    // A hit: the centre crossed the surface, or the box ends deeper in it
    // than the contacts of the next step push out smoothly. Corners that
    // only dip a little (a box tumbling or sliding along the surface) are
    // left to those contacts.
    const bool through = crosses(f, m.p0, m.p1);
    const double end = depthAt(1.0);
    const double approach = signedDistance(f, m.p0) - signedDistance(f, m.p1);
    if (!through && approach <= std::fmax(deep, 0.5 * (end - start))) {
        // Deep by turning more than by travel (a box tumbling fast along the
        // surface, a long box swinging into a wall): moved back, it would
        // stand still step after step. It is lifted out to that depth
        // instead.
        if (end > deep)
            for (int e = 0; e < 3; ++e) lift[e] += (end - deep) * f.n[e];
        return 1.0;
    }
    // A box already deep in the shape is the contacts' to push out; the
    // sweep only keeps its centre from passing.
    if (!through && (start > deep || !(end > start + deep))) return 1.0;
    // Where the centre passes, the pose must also keep it on the free side:
    // a box that started deep (a rod landing on an end, tipping over fast)
    // is no deeper than that lying flat with its centre behind the surface.
    auto clear = [&](double t) {
        if (depthAt(t) > start) return false;
        return !through || signedDistance(f, p) > 0.0;
    };
    if (end <= start) {
        // Through a thin wall: some pose on the way is not clear; the centre
        // crossing marks where to look.
        const double s0 = signedDistance(f, m.p0), s1 = signedDistance(f, m.p1);
        const double first = s0 / (s0 - s1);
        double bad = -1.0;
        for (double t = first; t <= 1.0 && bad < 0.0; t += 0.0625)
            if (!clear(t)) bad = t;
        for (double t = first; t >= 0.0 && bad < 0.0; t -= 0.0625)
            if (!clear(t)) bad = t;
        if (bad <= 0.0) return 1.0;
        return lastClear(bad, clear);
    }
    return lastClear(1.0, clear);
}

// The motion of body i over the step, from the saved pose to the current one.
void motionOf(const BodyArrays& a, int i, Motion& m) {
    const double* q0 = &a.bodyPrevQ[4 * i];
    const double* q1 = &a.bodyQ[4 * i];
    const double side =
        q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3] < 0.0 ? -1.0 : 1.0;
    for (int k = 0; k < 3; ++k) m.p0[k] = a.bodyPrevPos[3 * i + k], m.p1[k] = a.bodyPos[3 * i + k];
    for (int k = 0; k < 4; ++k) m.q0[k] = q0[k], m.q1[k] = side * q1[k];
}

// Whether segment from-to crosses the box with corners verts.
bool segmentMeetsBox(const double* verts, const double* from, const double* to) {
    const double segment[6] = {from[0], from[1], from[2], to[0], to[1], to[2]};
    double posSum[3] = {0, 0, 0}, normalSum[3] = {0, 0, 0}, pushSum[3] = {0, 0, 0};
    const double up[3] = {0, 1, 0};
    int count = 0;
    return GetCollisionPosFromSegmentToBox(verts, segment, up, 0.0, posSum, normalSum, pushSum,
                                           &count) != 0;
}

// How fast the frame of motion m turns, per unit of the step's fraction
// (radians): orientations are interpolated normalised-linearly, which turns
// at most 4 tan(a / 2), at the middle of the step, where cos a = q0.q1 (q1 on
// q0's side).
double turnRate(const Motion& m) {
    double c = 0.0;
    for (int k = 0; k < 4; ++k) c += m.q0[k] * m.q1[k];
    c = std::fmin(1.0, std::fmax(0.0, c));
    // tan(a / 2) = sin a / (1 + cos a): square roots alone, which round the
    // same on every target; widened for the roundings of c near 1.
    return (4.0 * std::sqrt(std::fmax(0.0, 1.0 - c * c)) / (1.0 + c) + 0x1p-24) * (1.0 + 0x1p-20);
}

// The most conservative steps centreEnters takes; a path that keeps grazing
// the box for longer is taken as clear.
constexpr int kAdvances = 64;

// The first fraction of the step at which the centre of motion mc comes
// within tol of the box of motion mj (half extents half), or -1 if it never
// does: the centre's path seen from the box's turning frame, followed by
// conservative steps (its distance from the box over a bound of its speed in
// that frame, so that no step passes the box).
double centreEnters(const Motion& mc, const Motion& mj, const double* half, double tol) {
    double D[3], r0[3], r1[3];
    for (int k = 0; k < 3; ++k) {
        D[k] = (mc.p1[k] - mc.p0[k]) - (mj.p1[k] - mj.p0[k]);
        r0[k] = mc.p0[k] - mj.p0[k];
        r1[k] = mc.p1[k] - mj.p1[k];
    }
    // The centres' distance is linear in the step's fraction: largest at an end.
    const double bound = (len3(D) + turnRate(mj) * std::fmax(len3(r0), len3(r1))) * (1.0 + 0x1p-20);
    if (!(bound > 0.0) || !std::isfinite(bound)) return -1.0;
    double t = 0.0, p[3], q[4], r[9];
    for (int it = 0; it < kAdvances && t <= 1.0; ++it) {
        poseAt(mj, t, p, q);
        quatToMatrix(r, q);
        double gap = 0.0;
        for (int k = 0; k < 3; ++k) {
            double x = 0.0;  // along the box's axis k (column k of r)
            for (int e = 0; e < 3; ++e)
                x += r[3 * e + k] * (mc.p0[e] + t * (mc.p1[e] - mc.p0[e]) - p[e]);
            const double out = std::fabs(x) - half[k];
            if (out > 0.0) gap += out * out;
        }
        gap = std::sqrt(gap);
        if (gap <= tol) return t;
        t += gap / bound;
    }
    return -1.0;
}

// The first fraction of the step at which the centre of box i or of box j
// comes within half the smallest half extent of the other's box (where the
// boxes overlap by at least as much), the two moving and turning as they do
// over the step; -1 if neither does.
double centresMeet(const BodyArrays& a, int i, const Motion& m, int j, const Motion& mj) {
    const double* si = &a.bodyBoxSize[3 * i];
    const double* sj = &a.bodyBoxSize[3 * j];
    const double hi[3] = {0.5 * si[0], 0.5 * si[1], 0.5 * si[2]};
    const double hj[3] = {0.5 * sj[0], 0.5 * sj[1], 0.5 * sj[2]};
    const double first = centreEnters(m, mj, hj, 0.5 * std::fmin(hi[0], std::fmin(hi[1], hi[2])));
    const double second = centreEnters(mj, m, hi, 0.5 * std::fmin(hj[0], std::fmin(hj[1], hj[2])));
    if (first < 0.0) return second;
    return second < 0.0 ? first : std::fmin(first, second);
}

// A partner's answer: the fraction of the step the body may keep, or
// kTouching (the pair touched at the start of the step and the contacts
// answer it: 1), or kMet plus that fraction (the boxes met on the way in a
// way the contacts cannot answer: the pair is also joined, see join()).
constexpr double kTouching = 2.0;
constexpr double kMet = 4.0;

// The fraction of the step body i (motion m) may travel before it meets
// box j, both moving over the step (mj: scratch for j's motion).
double boxLimit(const BodyArrays& a, int i, const Motion& m, const double* c1, int j, Motion& mj,
                double deep, double slop) {
    // In j's frame at the end of the step, i moves by D, its motion less j's.
    const double* pj0 = &a.bodyPrevPos[3 * j];
    const double* pj1 = &a.bodyPos[3 * j];
    double D[3], from[3];
    for (int k = 0; k < 3; ++k) {
        D[k] = (m.p1[k] - m.p0[k]) - (pj1[k] - pj0[k]);
        from[k] = m.p1[k] - D[k];
    }
    // Reach: j's bounding sphere against the swept sphere of i.
    const double rel[3] = {pj1[0] - from[0], pj1[1] - from[1], pj1[2] - from[2]};
    const double dd = dot3(D, D);
    double t = dd > 0.0 ? dot3(rel, D) / dd : 0.0;
    t = std::fmin(1.0, std::fmax(0.0, t));
    const double gap[3] = {rel[0] - t * D[0], rel[1] - t * D[1], rel[2] - t * D[2]};
    const double reach = a.bodyRadius[i] + a.bodyRadius[j];
    if (dot3(gap, gap) > reach * reach) return 1.0;
    motionOf(a, j, mj);
    BoxShape mine, other;
    double p[3], q[4];
    auto separation = [&](double s) {
        poseAt(m, s, p, q);
        shapeAt(a, i, p, q, mine);
        poseAt(mj, s, p, q);
        shapeAt(a, j, p, q, other);
        return boxSeparation(mine, other);
    };
    // Touching already: the contacts' to answer, unless a centre passes into
    // the other box (a board the contacts set spinning faster than a step
    // can follow): then the pair goes back to where it was no deeper than
    // at the start (by the slop) and is joined.
    const double start = separation(0.0);
    if (start < slop) {
        const double met = centresMeet(a, i, m, j, mj);
        if (!(met > 0.0)) return kTouching;
        return kMet + lastClear(met, [&](double s) { return separation(s) >= start - slop; });
    }
    if (!(separation(1.0) < -deep)) {
        // Not deep at the end: passed through? The centre of either, on its
        // path relative to the other.
        double jVerts[24];
        cornersAt(a, j, mj.p1, &a.bodyQ[4 * j], jVerts);
        double jFrom[3];
        for (int k = 0; k < 3; ++k) jFrom[k] = mj.p1[k] + D[k];
        if (!segmentMeetsBox(jVerts, from, m.p1) && !segmentMeetsBox(c1, jFrom, mj.p1)) {
            // Those paths are straight in the frames of the end of the step;
            // a box that turned on the way may have been met all the same.
            const double met = centresMeet(a, i, m, j, mj);
            if (!(met > 0.0)) return 1.0;
            return kMet + lastClear(met, [&](double s) { return separation(s) >= slop; });
        }
    }
    // Deep at the end, or a centre's path crosses the other box: moved back
    // to before the first time they meet, found at 32 points along the step
    // and where a centre comes well inside the other box. A board that
    // turns may be passed by the box and met again before the end, so the
    // separation need not fall once along the step, and the bisection looks
    // for its fall before the first point known not clear.
    auto clear = [&](double s) { return separation(s) >= slop; };
    double bad = -1.0;
    for (double s = 0.03125; s <= 1.0 && bad < 0.0; s += 0.03125)
        if (!clear(s)) bad = s;
    const double met = centresMeet(a, i, m, j, mj);
    if (met > 0.0 && (bad < 0.0 || met < bad)) bad = met;
    if (bad < 0.0) return 1.0;
    return lastClear(bad, clear);
}

// Rotational energy 1/2 w.(R I R^T) w and angular momentum R I R^T w of the
// body-frame inertia I (diagonal) at orientation q.
double spinOf(const double* inertia, const double* q, const double* w, double* momentum) {
    double r[9];
    quatToMatrix(r, q);
    double wb[3];
    for (int k = 0; k < 3; ++k) wb[k] = r[k] * w[0] + r[3 + k] * w[1] + r[6 + k] * w[2];
    const double lb[3] = {inertia[0] * wb[0], inertia[4] * wb[1], inertia[8] * wb[2]};
    if (momentum != nullptr) mulMat3(momentum, r, lb);
    return 0.5 * dot3(wb, lb);
}

// Takes `owed` (energy per unit mass) from body i's spin, as far as its spin
// energy goes: what a move up costs that its linear speed cannot pay. A rod
// spinning fast after a landing has most of its energy there, and a lift
// paid from its speed alone would add the rest.
void paySpin(StageContext& c, int i, double owed) {
    if (!(owed > 0.0)) return;
    double* w = &c.a.bodyAngVel[3 * i];
    const double spin = spinOf(&c.inertia[9 * i], &c.a.bodyQ[4 * i], w, nullptr);
    const double cost = owed * c.a.bodyMass[i];
    const double scale = spin > cost ? std::sqrt((spin - cost) / spin) : 0.0;
    for (int k = 0; k < 3; ++k) w[k] *= scale;
}

// Moves body i back to pose (p, q), the fraction t of the step, with no more
// energy than it has at the end of the step: the velocity loses the gravity
// of the part given up and, for static geometry of unit normal `normal`
// (zero for a box), its approach along that normal; the spin keeps its
// body-frame angular velocity (turned back with the body) and so its energy,
// less what a pose higher up costs beyond what the speed pays.
void rewind(StageContext& c, int i, const double* p, const double* q, double t,
            const double* normal) {
    BodyArrays& a = c.a;
    const double* inertia = &c.inertia[9 * i];
    const double* g = &c.settings.gravity.x;
    double* v = &a.bodyVel[3 * i];
    double* w = &a.bodyAngVel[3 * i];
    double* pos = &a.bodyPos[3 * i];
    // Linear: kinetic plus potential energy (per unit mass) may not grow.
    const double before = 0.5 * dot3(v, v) - dot3(g, pos);
    const double lost = (1.0 - t) * c.dt;
    for (int k = 0; k < 3; ++k) v[k] -= lost * g[k];
    const double allowed = before + dot3(g, p);
    const double kinetic = 0.5 * dot3(v, v);
    if (kinetic > allowed) {
        const double scale = allowed > 0.0 ? std::sqrt(allowed / kinetic) : 0.0;
        for (int k = 0; k < 3; ++k) v[k] *= scale;
    }
    const double owed = -allowed;  // what the speed could not pay, from the spin below
    // Against static geometry the approach along its normal ends there: the
    // body would otherwise be moved back again each step while the contacts
    // work at it, and stand still in the air.
    const double into = dot3(v, normal);
    if (into < 0.0)
        for (int k = 0; k < 3; ++k) v[k] -= into * normal[k];
    // Spin: the body-frame angular velocity wb = R1^T w1 is kept and turned
    // back with the body (w = R wb), so the spin energy 1/2 wb.I wb and the
    // rate of spin are those of the end of the step (a rounding above that
    // is scaled off): nothing is added, and a spinning box keeps spinning.
    // The pose moved to is interpolated, not one the body passed in free
    // flight, so the end's angular momentum seen from there can lie along
    // any body axis; kept instead (w = R I^-1 R^T L1), it fell for a thin
    // rod on the long axis, of a tiny moment, and at the same energy the rod
    // left at ten times its spin, which the next steps' contacts turned into
    // a leap. Keeping the world angular velocity would lose most of a rod's
    // end-over-end spin where its long axis leans toward that axis. For a
    // body turning about a principal axis, as in free flight, all three are
    // the same spin.
    const double spinEnergy = spinOf(inertia, &a.bodyQ[4 * i], w, nullptr);
    if (spinEnergy > 0.0) {
        double r1[9], r[9];
        quatToMatrix(r1, &a.bodyQ[4 * i]);
        quatToMatrix(r, q);
        double wb[3];
        for (int k = 0; k < 3; ++k) wb[k] = r1[k] * w[0] + r1[3 + k] * w[1] + r1[6 + k] * w[2];
        mulMat3(w, r, wb);
        const double now = spinOf(inertia, q, w, nullptr);
        if (now > spinEnergy) {
            const double scale = std::sqrt(spinEnergy / now);
            for (int k = 0; k < 3; ++k) w[k] *= scale;
        }
    }
    for (int k = 0; k < 3; ++k) pos[k] = p[k];
    for (int k = 0; k < 4; ++k) a.bodyQ[4 * i + k] = q[k];
    paySpin(c, i, owed);
}

// Joins bodies i and j, which met on the way in a way the contacts of one
// step cannot answer: both take the one rigid motion with their linear and
// angular momentum (about their common centre of mass). Of all motions with
// those momenta it has the least kinetic energy, so joining adds none (nor
// is it applied if rounding would); the pair no longer moves into itself.
void join(StageContext& c, int i, int j) {
    BodyArrays& a = c.a;
    const int body[2] = {i, j};
    const double mass[2] = {a.bodyMass[i], a.bodyMass[j]};
    const double total = mass[0] + mass[1];
    if (!(mass[0] > 0.0) || !(mass[1] > 0.0) || !std::isfinite(total)) return;
    double centre[3], common[3];
    for (int k = 0; k < 3; ++k) {
        centre[k] = (mass[0] * a.bodyPos[3 * i + k] + mass[1] * a.bodyPos[3 * j + k]) / total;
        common[k] = (mass[0] * a.bodyVel[3 * i + k] + mass[1] * a.bodyVel[3 * j + k]) / total;
    }
    double momentum[3] = {0, 0, 0}, inertia[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, world[2][9];
    double d[2][3], before = 0.0;
    for (int b = 0; b < 2; ++b) {
        const int x = body[b];
        double r[9];
        quatToMatrix(r, &a.bodyQ[4 * x]);
        const double* local = &c.inertia[9 * x];
        for (int e = 0; e < 3; ++e)  // R I R^T
            for (int f = 0; f < 3; ++f) {
                double sum = 0.0;
                for (int g = 0; g < 3; ++g)
                    for (int h = 0; h < 3; ++h)
                        sum += r[3 * e + g] * local[3 * g + h] * r[3 * f + h];
                world[b][3 * e + f] = sum;
            }
        const double* v = &a.bodyVel[3 * x];
        const double* w = &a.bodyAngVel[3 * x];
        for (int k = 0; k < 3; ++k) d[b][k] = a.bodyPos[3 * x + k] - centre[k];
        double spin[3], orbit[3];
        mulMat3(spin, world[b], w);
        cross3(orbit, d[b], v);
        const double dd = dot3(d[b], d[b]);
        for (int e = 0; e < 3; ++e) {
            momentum[e] += spin[e] + mass[b] * orbit[e];
            for (int f = 0; f < 3; ++f)
                inertia[3 * e + f] +=
                    world[b][3 * e + f] + mass[b] * ((e == f ? dd : 0.0) - d[b][e] * d[b][f]);
        }
        before += mass[b] * dot3(v, v) + dot3(w, spin);
    }
    // w = inertia^-1 momentum, by Cramer's rule.
    const double* I = inertia;
    const double c0[3] = {I[4] * I[8] - I[5] * I[7], I[5] * I[6] - I[3] * I[8],
                          I[3] * I[7] - I[4] * I[6]};
    const double det = I[0] * c0[0] + I[1] * c0[1] + I[2] * c0[2];
    if (!(det > 0.0) || !std::isfinite(det)) return;
    const double inv[9] = {
        c0[0] / det, (I[2] * I[7] - I[1] * I[8]) / det, (I[1] * I[5] - I[2] * I[4]) / det,
        c0[1] / det, (I[0] * I[8] - I[2] * I[6]) / det, (I[2] * I[3] - I[0] * I[5]) / det,
        c0[2] / det, (I[1] * I[6] - I[0] * I[7]) / det, (I[0] * I[4] - I[1] * I[3]) / det};
    double w[3], v[2][3], after = 0.0;
    mulMat3(w, inv, momentum);
    for (int b = 0; b < 2; ++b) {
        double turn[3], spin[3];
        cross3(turn, w, d[b]);
        for (int k = 0; k < 3; ++k) v[b][k] = common[k] + turn[k];
        mulMat3(spin, world[b], w);
        after += mass[b] * dot3(v[b], v[b]) + dot3(w, spin);
    }
    if (!(after <= before)) return;
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k < 3; ++k) {
            a.bodyVel[3 * body[b] + k] = v[b][k];
            a.bodyAngVel[3 * body[b] + k] = w[k];
        }
}

// Moves body i by lift, out of static geometry, with no more energy than
// before: its velocity into the surface is dropped and the potential energy
// the lift adds is taken from its speed, then from its spin.
void liftOut(StageContext& c, int i, const double* lift) {
    BodyArrays& a = c.a;
    const double* g = &c.settings.gravity.x;
    double* v = &a.bodyVel[3 * i];
    double* pos = &a.bodyPos[3 * i];
    const double l = len3(lift);
    const double n[3] = {lift[0] / l, lift[1] / l, lift[2] / l};
    const double into = dot3(v, n);
    if (into < 0.0)
        for (int k = 0; k < 3; ++k) v[k] -= into * n[k];
    const double gained = -dot3(g, lift);  // per unit mass
    const double kinetic = 0.5 * dot3(v, v);
    if (gained > 0.0) {
        const double scale = kinetic > gained ? std::sqrt((kinetic - gained) / kinetic) : 0.0;
        for (int k = 0; k < 3; ++k) v[k] *= scale;
        paySpin(c, i, gained - kinetic);
    }
    for (int k = 0; k < 3; ++k) pos[k] += lift[k];
}

bool isFast(const BodyArrays& a, const SolverWorkspace& w, int i) {
    if (w.invMass[static_cast<std::size_t>(i)] == 0.0) return false;
    const double* size = &a.bodyBoxSize[3 * i];
    const double smallest = std::fmin(size[0], std::fmin(size[1], size[2]));
    const double travel = len3(&w.moved[3 * static_cast<std::size_t>(i)]) +
                          len3(&w.turned[3 * static_cast<std::size_t>(i)]) * a.bodyRadius[i];
    return travel > 0.25 * smallest;
}

// What the sweep finds for fast body i against the static shapes: the
// fraction of the step it may keep, the normal of the shape that limits it
// and the lift out of shapes it went deep in by turning.
struct StaticAnswer {
    double limit;
    double normal[3];
    double lift[3];
};

// (surfaces: those of the static shapes, or null to find each here.)
StaticAnswer staticAnswer(const StageContext& c, const Surface* surfaces, int i, const Motion& m,
                          double deep, double slop) {
    StaticAnswer r{1.0, {0, 0, 0}, {0, 0, 0}};
    double facing[3] = {0, 0, 0};
    for (std::size_t k = 0; k < c.statics.size(); ++k) {
        Surface own;
        const Surface* f = surfaces != nullptr ? &surfaces[k] : &own;
        if (surfaces == nullptr && !surfaceOf(c.statics[k], own)) f = nullptr;
        if (f != nullptr && !std::isfinite(f->n[0])) f = nullptr;  // marked: no plane
        const double l =
            staticLimit(c.a, i, m, f, &c.work.swept.flags[2 * k], deep, slop, r.lift, facing);
        if (l < r.limit)
            r.limit = l, r.normal[0] = facing[0], r.normal[1] = facing[1], r.normal[2] = facing[2];
    }
    return r;
}

double deepFor(const BodyArrays& a, int i, double slop) {
    const double* size = &a.bodyBoxSize[3 * i];
    const double smallest = std::fmin(size[0], std::fmin(size[1], size[2]));
    return std::fmax(0.25 * smallest, 2.0 * slop);
}

// Per fast body: its answer against the static shapes (7 values: limit,
// normal, lift) and whether the sweep moved it (1 value).
constexpr std::size_t kValues = 8;

// Fast bodies per part of the parallel loops over them, and the fewest fast
// bodies for which the sweep uses the threads at all (below, waking them for
// each of its loops would cost more than they save).
constexpr std::size_t kFastGrain = 16;
constexpr std::size_t kThreadedFrom = 256;

// Fast bodies are looked up among the others when there are at most one in
// this many bodies (below, sweeping every body costs less).
constexpr std::size_t kLookUpFrom = 4;

// The sphere that holds body i all along its motion over the step, also
// after a lift of length `lift`, widened a little beyond the roundings of
// boxLimit's reach test: centre at the middle of the centre's path.
void sweptSphere(const BodyArrays& a, int i, double lift, double* centre, double& radius) {
    const double* p0 = &a.bodyPrevPos[3 * i];
    const double* p1 = &a.bodyPos[3 * i];
    const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    double scale = 0.0;
    for (int k = 0; k < 3; ++k) {
        centre[k] = p0[k] + 0.5 * d[k];
        scale = std::fmax(scale, std::fmax(std::fabs(p0[k]), std::fabs(p1[k])));
    }
    radius = (a.bodyRadius[i] + 0.5 * len3(d) + lift) * (1.0 + 0x1p-20) + 0x1p-40 * scale;
}

}  // namespace

// Fast bodies are swept in four passes, the first and third on the threads:
// each fast body against the static shapes (its own motion alone); the
// broad phase over every body's swept sphere (grown by its lift), keeping
// pairs with a fast body (a few fast bodies are looked up among the
// others instead); each fast body against its partners at their
// poses of the step; then, body by body in index order, the limits
// combined and the body moved back. A body moved back or lifted changes
// the answer of the bodies after it that it partners: those pairs are
// answered again at its new pose, so the result is that of answering
// every body in turn.
void sweepFastBodies(StageContext& c, const ContactList&) {
    BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    BroadPhaseWorkspace& b = w.swept;
    const int n = static_cast<int>(a.bodyMass.size());
    const std::size_t un = static_cast<std::size_t>(n);
    const double slop = c.settings.linearSlop;
    b.slot.assign(un, -1);
    b.items.clear();
    for (const int i : w.awake)  // ascending; a resting body did not move
        if (isFast(a, w, i) && !isSensor(c, i)) {
            b.slot[static_cast<std::size_t>(i)] = static_cast<int>(b.items.size());
            b.items.push_back(i);
        }
    const std::size_t fast = b.items.size();
    if (fast == 0) return;
    ThreadPool* const pool = fast >= kThreadedFrom ? c.pool : nullptr;

    // Whether each quadrilateral is flat and convex, seen from either side.
    b.flags.assign(2 * c.statics.size(), 0);
    for (std::size_t k = 0; k < c.statics.size(); ++k) {
        Surface f;
        const StaticShape& s = c.statics[k];
        if (s.kind == ShapeKind::Plane) continue;
        double far[3];  // a point on the side the normal points to
        packCorners(f.quad, s);
        if (!surfaceFacing(s, f.quad, f)) continue;
        for (int e = 0; e < 3; ++e) far[e] = f.o[e] + (f.flipped ? -f.n[e] : f.n[e]);
        if (!surfaceFacing(s, far, f) || f.flipped) continue;
        b.flags[2 * k] = isConvexPlanar(f.quad, f.n) ? 1 : 0;
        for (double& x : f.n) x = -x;
        b.flags[2 * k + 1] = isConvexPlanar(f.quad, f.n) ? 1 : 0;
    }

    // Against the static shapes.
    b.values.assign(kValues * fast, 0.0);
    parallelFor(pool, fast, kFastGrain, [&](std::size_t from, std::size_t to) {
        // The shapes' surfaces once per part of the loop, where there is room.
        constexpr std::size_t kLocalShapes = 32;
        Surface local[kLocalShapes];
        const bool room = c.statics.size() <= kLocalShapes;
        for (std::size_t k = 0; room && k < c.statics.size(); ++k)
            if (!surfaceOf(c.statics[k], local[k])) local[k].n[0] = std::nan("");
        Motion m;
        for (std::size_t f = from; f < to; ++f) {
            const int i = b.items[f];
            motionOf(a, i, m);
            const StaticAnswer r =
                staticAnswer(c, room ? local : nullptr, i, m, deepFor(a, i, slop), slop);
            double* v = &b.values[kValues * f];
            v[0] = r.limit;
            for (int k = 0; k < 3; ++k) v[1 + k] = r.normal[k], v[4 + k] = r.lift[k];
        }
    });

    // The partners: bodies whose swept spheres meet a fast body's.
    b.centres.resize(3 * un);
    b.radii.resize(un);
    parallelFor(pool, un, 1024, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const int f = b.slot[i];
            const double lift =
                f < 0 ? 0.0 : len3(&b.values[kValues * static_cast<std::size_t>(f) + 4]);
            sweptSphere(a, static_cast<int>(i), lift, &b.centres[3 * i], b.radii[i]);
        }
    });
    BroadPhaseInput in;
    in.count = n;
    in.centre = b.centres.data();
    in.radius = b.radii.data();
    const double* centres = b.centres.data();
    const double* radii = b.radii.data();
    const int* slot = b.slot.data();
    const auto test = [=, &c](int i, int j) {
        if (slot[i] < 0 && slot[j] < 0) return false;
        if (pairMeets(c, i, j) != 1) return false;
        const double* pi = centres + 3 * i;
        const double* pj = centres + 3 * j;
        const double dx = pi[0] - pj[0], dy = pi[1] - pj[1], dz = pi[2] - pj[2];
        const double r = radii[i] + radii[j];
        return dx * dx + dy * dy + dz * dz <= r * r;
    };
    // A few fast bodies in a large scene (a pile, or the end of a pour) are
    // looked up among the others; many are swept with them (the same pairs).
    if (kLookUpFrom * fast <= un)
        findPairsOf(b, in, b.items, test, pool);
    else
        findPairs(b, in, test, pool);
    neighbours(b, n);

    // Each fast body against its partners at the poses the step reached.
    b.partnerValues.assign(b.partners.size(), 1.0);
    parallelFor(pool, fast, kFastGrain, [&](std::size_t from, std::size_t to) {
        Motion m, mj;
        double c1[24];
        for (std::size_t f = from; f < to; ++f) {
            const int i = b.items[f];
            const double deep = deepFor(a, i, slop);
            motionOf(a, i, m);
            cornersAt(a, i, m.p1, &a.bodyQ[4 * i], c1);
            const std::size_t ui = static_cast<std::size_t>(i);
            for (std::uint32_t p = b.partnerStart[ui]; p < b.partnerStart[ui + 1]; ++p)
                b.partnerValues[p] = boxLimit(a, i, m, c1, b.partners[p], mj, deep, slop);
        }
    });

    // In index order: the limits combined, pairs with a body moved before
    // answered again, and the body moved.
    std::vector<std::uint64_t>& joined = w.sweptJoined;
    joined.clear();
    Motion m, mj;
    double c1[24];
    for (std::size_t f = 0; f < fast; ++f) {
        const int i = b.items[f];
        const std::size_t ui = static_cast<std::size_t>(i);
        double* v = &b.values[kValues * f];
        double limit = v[0];
        const double* normal = v + 1;
        const double* lift = v + 4;
        bool againstBox = false;
        bool haveMotion = false;
        int metWith = -1;  // the partner met on the way that limits i
        for (std::uint32_t p = b.partnerStart[ui]; p < b.partnerStart[ui + 1]; ++p) {
            const int j = b.partners[p];
            double l = b.partnerValues[p];
            const int fj = slot[j];
            if (fj >= 0 && b.values[kValues * static_cast<std::size_t>(fj) + 7] != 0.0 &&
                l != kTouching) {
                if (!haveMotion) {
                    motionOf(a, i, m);
                    cornersAt(a, i, m.p1, &a.bodyQ[4 * i], c1);
                    haveMotion = true;
                }
                l = boxLimit(a, i, m, c1, j, mj, deepFor(a, i, slop), slop);
            }
            const bool met = l >= kMet;
            if (met) l -= kMet;
            // The static shapes' limit wins ties.
            if (l < limit) limit = l, againstBox = true, metWith = met ? j : -1;
        }
        if (limit >= 1.0) {
            if (lift[0] != 0.0 || lift[1] != 0.0 || lift[2] != 0.0) {
                liftOut(c, i, lift);
                v[7] = 1.0;
            }
            continue;
        }
        const double none[3] = {0, 0, 0};
        motionOf(a, i, m);
        double p[3], q[4];
        poseAt(m, limit, p, q);
        rewind(c, i, p, q, limit, againstBox ? none : normal);
        v[7] = 1.0;
        if (metWith >= 0) joined.push_back(pairKey(std::min(i, metWith), std::max(i, metWith)));
    }
    // The pairs met on the way, joined in (i, j) order.
    std::sort(joined.begin(), joined.end());
    joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
    for (const std::uint64_t key : joined) {
        const int i = firstOf(key), j = secondOf(key);
        if (w.invMass[static_cast<std::size_t>(i)] > 0.0 &&
            w.invMass[static_cast<std::size_t>(j)] > 0.0)
            join(c, i, j);
    }
}

}  // namespace torvik::kit::detail
