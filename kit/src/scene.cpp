// The scene: building it, the host's own changes and the read-outs. The
// steps are in step.cpp (the solver) and drivers_step.cpp (the drivers).
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "body_math.hpp"
#include "body_state.hpp"
#include "narrow_phase.hpp"
#include "torvik.h"
#include "torvik/kit.hpp"
#include "workspace.hpp"

namespace torvik::kit {
namespace {

// Fills and edits the scene: bodies kept as parallel arrays with a fixed number of values per
// body, and a list of static shapes. The adding calls check their input and derive what they need
// first, then append, so a refusal throws std::invalid_argument with the contents unchanged.
// forEachBodyArray lists the per-body arrays in one place, so that growing, moving and shrinking
// keep body i at the same index in each. Adding a body or shape bumps version_, which outdates the
// query tree, while changes that may disturb resting bodies wake them or set scanAll for the next
// step. Read-outs and setters turn a BodyId into the current index first.
[[noreturn]] void fail(const char* where, const std::string& field, const char* rule,
                       double value) {
    std::ostringstream os;
    os << "torvik::kit::Scene::" << where << ": " << field << " " << rule << ", got "
       << std::setprecision(9) << value;
    throw std::invalid_argument(os.str());
}

void requirePositive(const char* where, const std::string& field, double v) {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused as well. The other range checks here follow the same pattern.
    if (!(v > 0.0) || !std::isfinite(v)) fail(where, field, "must be positive and finite", v);
}

void requireNonNegative(const char* where, const std::string& field, double v) {
    if (!(v >= 0.0) || !std::isfinite(v)) fail(where, field, "must be finite and >= 0", v);
}

void requireFinite(const char* where, const std::string& field, double v) {
    if (!std::isfinite(v)) fail(where, field, "must be finite", v);
}

void requireFinite(const char* where, const std::string& field, const Vec3& v) {
    requireFinite(where, field + ".x", v.x);
    requireFinite(where, field + ".y", v.y);
    requireFinite(where, field + ".z", v.z);
}

void requireAxis(const char* where, int axis) {
    if (axis < 0 || axis > 2) fail(where, "axis", "must be 0, 1 or 2", axis);
}

void requireSide(const char* where, int side) {
    if (side != 1 && side != -1) fail(where, "side", "must be +1 or -1", side);
}

using detail::len3;

// The unit quaternion of o, of any finite nonzero norm. An ordinary one
// divides as it is; one whose square would under- or overflow (1e-200,
// 1e200) is first scaled by its largest component.
void unitOrientation(const char* w, const Quat& o, double* q) {
    requireFinite(w, "orientation.x", o.x);
    requireFinite(w, "orientation.y", o.y);
    requireFinite(w, "orientation.z", o.z);
    requireFinite(w, "orientation.w", o.w);
    q[0] = o.x, q[1] = o.y, q[2] = o.z, q[3] = o.w;
    double qn = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z + o.w * o.w);
    // For (0, 0, 0, 1e200) the square overflows and qn is infinite, so the components are divided
    // by 1e200 first and the result is (0, 0, 0, 1). At 1e-200 the square underflows to 0 and the
    // same path applies.
    if (!(qn > 1e-150 && qn < 1e150)) {
        const double big = std::max(std::max(std::fabs(o.x), std::fabs(o.y)),
                                    std::max(std::fabs(o.z), std::fabs(o.w)));
        // A zero quaternion has norm 0, fails the ordinary range and is refused here, before any
        // division by zero.
        if (!(big > 0.0)) fail(w, "orientation", "must not be all zero (x, y, z, w)", 0.0);
        for (int k = 0; k < 4; ++k) q[k] /= big;
        qn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    }
    for (int k = 0; k < 4; ++k) q[k] /= qn;
}

// Room for one more body of `per` values, growing the capacity
// geometrically: n adds copy each array O(n) times in all, not O(n^2).
template <class T>
void reserveOneMore(std::vector<T>& v, std::size_t per) {
    if (v.size() + per <= v.capacity()) return;
    // For an array of 24 values per body the capacity goes 24, 48, 96. The first term of the
    // maximum matters for an empty array, whose doubled capacity would still be 0.
    v.reserve(std::max(v.size() + per, 2 * v.capacity()));
}

std::string num(double v) {
    std::ostringstream os;
    os << std::setprecision(9) << v;
    return os.str();
}

[[noreturn]] void refuse(const char* where, const std::string& what) {
    throw std::invalid_argument(std::string("torvik::kit::Scene::") + where + ": " + what);
}

// Speeds a body may be given (m/s and rad/s): far beyond any simulated
// motion, and small enough that squares and step products stay finite.
constexpr double kMaxSpeed = 1e5;
constexpr double kMaxSpin = 1e5;
// Gravity (m/s^2): a step of at most a second gives at most kMaxSpeed.
constexpr double kMaxAcceleration = 1e5;
// Bodies a scene holds: the contacts' keys and colours count them in 32 bits,
// and each takes about 1.5 kB in the arrays.
constexpr int kMaxBodies = 1 << 24;

void requireSpeed(const char* where, const std::string& field, const Vec3& v, double limit,
                  const char* unit) {
    requireFinite(where, field, v);
    // The largest component is tested before squaring: a value such as 1e200 is refused here, so
    // the length below is computed from components within the limit and cannot overflow.
    const double big = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
    if (big > limit) {
        refuse(where, field + " (" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) +
                          ") is too fast: above " + num(limit) + " " + unit);
    }
    const double s = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Components can pass one by one while the length does not: (9e4, 9e4, 0) has length about
    // 1.27e5, above a limit of 1e5.
    if (!(s <= limit))
        refuse(where, field + " (" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) +
                          ") is too fast: above " + num(limit) + " " + unit);
}

void requireUnitRange(const char* where, const std::string& field, double v) {
    if (!(v >= 0.0 && v <= 1.0)) fail(where, field, "must be from 0 to 1", v);
}

// The four corners must span an area: not all on one line or point. The
// cross product of the diagonals is twice the area of a planar
// quadrilateral; it is compared with the square of its longest side.
void requireArea(const char* where, const std::array<Vec3, 4>& c) {
    // Differences from P0, scaled by the largest of them, so that corners
    // far apart (1e150) or close together (1e-150) neither over- nor
    // underflow in the products.
    double e[4][3];
    double big = 0.0;
    for (int k = 0; k < 4; ++k) {
        e[k][0] = c[k].x - c[0].x;
        e[k][1] = c[k].y - c[0].y;
        e[k][2] = c[k].z - c[0].z;
        for (double x : e[k]) big = std::max(big, std::fabs(x));
    }
    // Coinciding corners leave big at 0, and a difference that overflows leaves it infinite. Both
    // skip the scaling and are refused by the last test.
    if (std::isfinite(big) && big > 0.0)
        for (auto& v : e)
            for (double& x : v) x /= big;
    const double d1[3] = {e[2][0], e[2][1], e[2][2]};
    const double d2[3] = {e[3][0] - e[1][0], e[3][1] - e[1][1], e[3][2] - e[1][2]};
    double x[3];
    detail::cross3(x, d1, d2);
    double longest = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double* a = e[k];
        const double* b = e[(k + 1) % 4];
        const double side[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        // Squared length, so that it has the same unit as the cross product it is compared with.
        longest = std::max(longest, detail::dot3(side, side));
    }
    const double area = detail::len3(x);
    // A unit square gives area 2 against longest 1 and passes. A strip of 1 by 1e-13 gives 2e-13,
    // below 1e-12, and is refused. The ratio makes the test independent of the shape's size.
    if (!(area > 1e-12 * longest) || !std::isfinite(area))
        refuse(where, "corners span no area (they lie on one line or coincide)");
}

// A change of the world wakes the resting bodies it affects: those whose
// bounding sphere, grown by the contact gap, reaches new static geometry
// (the next step wakes the rest of each one's island).
void wakeNear(BodyArrays& a, const std::vector<std::uint8_t>& motion, const StaticShape& s,
              double gap) {
    const int n = static_cast<int>(a.bodyMass.size());
    double lo[3], hi[3];
    if (s.kind == ShapeKind::Plane) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = -INFINITY;
            hi[k] = INFINITY;
        }
        // A plane becomes a box of zero thickness along its own axis and unbounded along the other
        // two, so the loop below handles planes and four-cornered shapes alike.
        lo[s.axis] = hi[s.axis] = s.coord;
    } else {
        for (int k = 0; k < 3; ++k) {
            lo[k] = INFINITY;
            hi[k] = -INFINITY;
        }
        for (const Vec3& c : s.corners) {
            const double p[3] = {c.x, c.y, c.z};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::fmin(lo[k], p[k]);
                hi[k] = std::fmax(hi[k], p[k]);
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        // Bodies with a nonzero motion value are passed over: addBox gives kinematic and static
        // boxes the state kResting, and they must keep it.
        if (a.bodyState[i] != detail::kResting || motion[static_cast<std::size_t>(i)] != 0)
            continue;
        // With radius 0.5 and gap 0.02 over a floor at 0, a resting body is woken if its centre is
        // within 0.52 of the floor.
        const double reach = a.bodyRadius[i] + gap;
        bool near = true;
        for (int k = 0; k < 3; ++k) {
            const double x = a.bodyPos[3 * i + k];
            // Compares against the shape's axis-aligned box grown by reach, which is a little
            // generous near its corners. Waking a body too many is harmless to the result, as it
            // can fall asleep again.
            near = near && x >= lo[k] - reach && x <= hi[k] + reach;
        }
        if (near) a.bodyState[i] = 0;
    }
}

}  // namespace

namespace detail {
// These wrappers give other source files the checks of the unnamed namespace above, so that the
// limits and the wording of refusals stay the same throughout.
[[noreturn]] void refuseCall(const char* where, const std::string& what) { refuse(where, what); }
void checkFinite(const char* where, const std::string& field, const Vec3& v) {
    requireFinite(where, field, v);
}
void checkFinite(const char* where, const std::string& field, double v) {
    requireFinite(where, field, v);
}
void checkVelocity(const char* where, const std::string& field, const Vec3& v) {
    requireSpeed(where, field, v, kMaxSpeed, "m/s");
}
void checkSpin(const char* where, const std::string& field, const Vec3& w) {
    requireSpeed(where, field, w, kMaxSpin, "rad/s");
}
void checkOrientation(const char* where, const Quat& o, double* q) { unitOrientation(where, o, q); }
}  // namespace detail

Scene::Scene() : Scene(SceneSettings{}) {}

// Goes through setSettings so that the settings given at construction meet the same checks. There
// are no bodies yet, so its waking loop does nothing.
Scene::Scene(const SceneSettings& settings) { setSettings(settings); }

void Scene::setSettings(const SceneSettings& s) {
    // The checks come before settings_ is assigned, so a refused call leaves the old settings in
    // force.
    const char* w = "setSettings";
    requireSpeed(w, "gravity", s.gravity, kMaxAcceleration, "m/s^2");
    requireSpeed(w, "wind", s.wind, kMaxSpeed, "m/s");
    // The cast to unsigned turns a negative value into a very large one, so one comparison covers
    // both ends. It relies on the named enumerator being the highest; the three checks below work
    // the same way.
    if (static_cast<unsigned>(s.stepper) > static_cast<unsigned>(Stepper::Drivers))
        fail(w, "stepper", "must be Stepper::Solver or Stepper::Drivers",
             static_cast<int>(s.stepper));
    if (static_cast<unsigned>(s.pairPass) > static_cast<unsigned>(PairPass::Auto))
        fail(w, "pairPass", "must be PairPass::Driver, SweepAndPrune or Auto",
             static_cast<int>(s.pairPass));
    if (static_cast<unsigned>(s.worldResponse) > static_cast<unsigned>(WorldResponse::PoseReset))
        fail(w, "worldResponse", "must be WorldResponse::Friction or PoseReset",
             static_cast<int>(s.worldResponse));
    if (static_cast<unsigned>(s.quadProbe) > static_cast<unsigned>(QuadProbe::FromLastPose))
        fail(w, "quadProbe", "must be QuadProbe::FromCentre or FromLastPose",
             static_cast<int>(s.quadProbe));
    // Negative and infinite values pass; NaN alone is refused, because comparisons with it would
    // be false either way.
    if (std::isnan(s.wakeImpulse)) fail(w, "wakeImpulse", "must not be NaN", s.wakeImpulse);
    if (s.threads < 0 || s.threads > 256) fail(w, "threads", "must be in 0 .. 256", s.threads);
    if (s.threadsFromBodies < 0) fail(w, "threadsFromBodies", "must be >= 0", s.threadsFromBodies);
    if (s.parallelSolveAbove < 0)
        fail(w, "parallelSolveAbove", "must be >= 0", s.parallelSolveAbove);
    if (s.sweepAndPruneAbove < 0)
        fail(w, "sweepAndPruneAbove", "must be >= 0", s.sweepAndPruneAbove);
    requireNonNegative(w, "restingContactSpeed", s.restingContactSpeed);
    requireNonNegative(w, "pairPushScale", s.pairPushScale);
    requireNonNegative(w, "worldPushScale", s.worldPushScale);
    requireNonNegative(w, "planeMargin", s.planeMargin);
    requireNonNegative(w, "contactSpinDamping", s.contactSpinDamping);
    requireNonNegative(w, "sleepDistance", s.sleepDistance);
    requireNonNegative(w, "sleepAngle", s.sleepAngle);
    requireNonNegative(w, "sleepOverlap", s.sleepOverlap);
    requireNonNegative(w, "sleepTime", s.sleepTime);
    requireNonNegative(w, "wakeSpeed", s.wakeSpeed);
    if (s.substeps < 1 || s.substeps > 1000)
        fail(w, "substeps", "must be from 1 to 1000", s.substeps);
    // Without a solve with push-out, nothing holds a box up.
    if (s.velocityIterations < 1 || s.velocityIterations > 1000)
        fail(w, "velocityIterations", "must be from 1 to 1000", s.velocityIterations);
    if (s.relaxIterations < 0 || s.relaxIterations > 1000)
        fail(w, "relaxIterations", "must be from 0 to 1000", s.relaxIterations);
    requireNonNegative(w, "contactHertz", s.contactHertz);
    requireNonNegative(w, "contactDampingRatio", s.contactDampingRatio);
    requireNonNegative(w, "maxPushSpeed", s.maxPushSpeed);
    requireNonNegative(w, "linearSlop", s.linearSlop);
    requireNonNegative(w, "speculativeDistance", s.speculativeDistance);
    requireNonNegative(w, "restitutionThreshold", s.restitutionThreshold);
    requireNonNegative(w, "sleepSpeed", s.sleepSpeed);
    // Other gravity or wind moves every resting body: each wakes (with its
    // island, on the next step) and falls asleep again if it stays at rest.
    const bool pulled = s.gravity.x != settings_.gravity.x || s.gravity.y != settings_.gravity.y ||
                        s.gravity.z != settings_.gravity.z || s.wind.x != settings_.wind.x ||
                        s.wind.y != settings_.wind.y || s.wind.z != settings_.wind.z;
    // Assigned after pulled is computed, since that compares the new gravity and wind with the old
    // ones.
    settings_ = s;
    work_.get().scanAll = true;
    if (pulled)
        for (std::size_t i = 0; i < a_.bodyState.size(); ++i)
            if (a_.bodyState[i] == detail::kResting && motion_[i] == 0) a_.bodyState[i] = 0;
}

// f(array, values per body) for every per-body array of the scene.
template <class F>
void Scene::forEachBodyArray(F&& f) {
    // An array that holds values per body must be listed here with its width and also be appended
    // to in addBox. If it is missing here, moveLastInto leaves it out of step with the others and
    // reserve does not cover it.
    f(a_.bodyState, 1);
    f(a_.bodyDeferCount, 1);
    f(a_.bodyDeferFlag, 1);
    f(a_.bodyContactCount, 1);
    f(a_.bodyContactPosSum, 3);
    f(a_.bodyNormalSum, 3);
    f(a_.bodyPushSum, 3);
    f(a_.bodyLinearDrag, 1);
    f(a_.bodyQuadDrag, 1);
    f(a_.bodyAngularDrag, 1);
    f(a_.bodyPos, 3);
    f(a_.bodyMass, 1);
    f(a_.bodyVel, 3);
    f(a_.bodyQ, 4);
    f(a_.bodyInvInertia, 9);
    f(a_.bodyAngVel, 3);
    f(a_.bodyPrevPos, 3);
    f(a_.bodyPrevQ, 4);
    f(a_.bodyLocalVerts, 24);
    f(a_.bodyVerts, 24);
    f(a_.bodyBoxSize, 3);
    f(a_.bodyRadius, 1);
    f(a_.bodyRestitution, 1);
    f(a_.bodyFriction, 1);
    f(inertia_, 9);
    f(invInertiaLocal_, 9);
    f(stillTime_, 1);
    f(stillPos_, 3);
    f(stillQ_, 4);
    f(push_, 3);
    f(handle_, 1);
    f(motion_, 1);
    f(layer_, 1);
    f(mask_, 1);
    f(sensor_, 1);
    f(force_, 3);
    f(torque_, 3);
    f(origin_, 1);
}

BodyId Scene::addBox(const BoxDesc& d) {
    const char* w = "addBox";
    requirePositive(w, "size.x", d.size.x);
    requirePositive(w, "size.y", d.size.y);
    requirePositive(w, "size.z", d.size.z);
    const double a = d.size.x, b = d.size.y, c = d.size.z;
    // A nonzero mass takes precedence, and 0 means that it is derived from the density. A negative
    // mass is not 0, so it reaches requirePositive and is refused.
    double m = d.mass;
    const char* massField = d.mass != 0.0 ? "mass" : "density";
    const double massValue = d.mass != 0.0 ? d.mass : d.density;
    if (m != 0.0) {
        requirePositive(w, "mass", m);
    } else {
        requirePositive(w, "density", d.density);
        // Density 500 and size (1, 0.5, 2) give 500 kg. With extreme input the product can become
        // infinite or underflow to 0 although each factor is positive and finite, so both outcomes
        // are tested.
        m = d.density * a * b * c;
        if (!std::isfinite(m))
            refuse(w, "density " + num(d.density) + " is too large for size (" + num(a) + ", " +
                          num(b) + ", " + num(c) + "): the mass overflows");
        if (!(m > 0.0))
            refuse(w, "density " + num(d.density) + " is too small for size (" + num(a) + ", " +
                          num(b) + ", " + num(c) + "): the mass is 0");
    }
    requireFinite(w, "position", d.position);
    requireSpeed(w, "velocity", d.velocity, kMaxSpeed, "m/s");
    requireSpeed(w, "angularVelocity", d.angularVelocity, kMaxSpin, "rad/s");
    requireUnitRange(w, "restitution", d.restitution);
    requireNonNegative(w, "friction", d.friction);
    requireNonNegative(w, "linearDrag", d.linearDrag);
    requireNonNegative(w, "quadDrag", d.quadDrag);
    requireNonNegative(w, "angularDrag", d.angularDrag);
    double q[4];
    unitOrientation(w, d.orientation, q);
    if (d.motion != Motion::Dynamic && d.motion != Motion::Kinematic && d.motion != Motion::Static)
        fail(w, "motion", "must be Dynamic, Kinematic or Static", static_cast<int>(d.motion));
    const bool dynamic = d.motion == Motion::Dynamic;
    // Checked even when the box is added as resting, where the velocities would be dropped anyway.
    if (d.motion == Motion::Static) {
        const Vec3& v = d.velocity;
        const Vec3& o = d.angularVelocity;
        if (v.x != 0.0 || v.y != 0.0 || v.z != 0.0 || o.x != 0.0 || o.y != 0.0 || o.z != 0.0)
            refuse(w, "velocity and angularVelocity of a static box must be zero");
    }

    // Solid box: I = m/12 * diag(b^2 + c^2, a^2 + c^2, a^2 + b^2).
    const double k = m / 12.0;
    // For mass 12 and size (1, 2, 3), k is 1 and the moments are 4 + 9 = 13, 1 + 9 = 10 and 1 + 4
    // = 5.
    const double inertia[9] = {k * (b * b + c * c), 0.0, 0.0, 0.0,
                               k * (a * a + c * c), 0.0, 0.0, 0.0,
                               k * (a * a + b * b)};
    // (Written only for a refusal: formatting costs more than the rest of addBox.)
    const auto sizeText = [&] { return "size (" + num(a) + ", " + num(b) + ", " + num(c) + ")"; };
    // Steps through the diagonal entries 0, 4 and 8. The determinant is the product of the three
    // moments and cannot exceed the cube of the largest, so finite cubes mean a finite
    // determinant.
    for (int e = 0; e < 9; e += 4)
        if (!std::isfinite(inertia[e]) || !std::isfinite(inertia[e] * inertia[e] * inertia[e]))
            refuse(w, std::string(massField) + " " + num(massValue) + " with " + sizeText() +
                          " is too large: the inertia overflows");
    // The library's inverse; where its determinant underflows (a light small
    // box whose moments are fine), moment by moment.
    double inv[9];
    bool invertible = GetInverseMatrix3x3(inv, inertia) == 1;
    for (double v : inv) invertible = invertible && std::isfinite(v);
    // Moments near 1e-110 have a product that underflows to 0, yet their reciprocals near 1e110
    // are ordinary numbers. The matrix is diagonal, so these reciprocals form the exact inverse.
    if (!invertible) {
        invertible = true;
        for (int e = 0; e < 9; ++e) inv[e] = 0.0;
        for (int e = 0; e < 9; e += 4) {
            inv[e] = 1.0 / inertia[e];
            invertible = invertible && std::isfinite(inv[e]);
        }
    }
    // Moments that underflowed to 0 or have an infinite reciprocal end here. The check also
    // applies to kinematic and static boxes, since it comes before their inverse is cleared.
    if (!invertible || !(inertia[0] > 0.0 && inertia[4] > 0.0 && inertia[8] > 0.0))
        refuse(w, std::string(massField) + " " + num(massValue) + " with " + sizeText() +
                      " is too small: the inverse inertia overflows");

    const double ha = a / 2, hb = b / 2, hc = c / 2;
    // Four corners around the -z face, then the same four at +z, so corners k and k + 4 differ in
    // z alone. The world corners keep this order.
    const double local[24] = {-ha, -hb, -hc, -ha, hb, -hc, ha, hb, -hc, ha, -hb, -hc,
                              -ha, -hb, hc,  -ha, hb, hc,  ha, hb, hc,  ha, -hb, hc};
    double world[24];
    const double centre[3] = {d.position.x, d.position.y, d.position.z};
    detail::placeCorners(world, local, q, centre);
    // Half the space diagonal, so the sphere around the centre contains the box at any
    // orientation: size (2, 3, 6) gives 7 / 2 = 3.5.
    const double radius = std::sqrt(a * a + b * b + c * c) / 2;

    // Reserve first: once every array has room, the appends below cannot fail,
    // so an exception leaves the scene's contents untouched.
    forEachBodyArray([](auto& v, std::size_t per) { reserveOneMore(v, per); });
    // slots_ is not a per-body array and is missing from forEachBodyArray, so its room is reserved
    // apart. Reusing a free slot needs none.
    if (freeSlots_.empty()) reserveOneMore(slots_, 1);
    // A kinematic or static box has infinite mass: no inverse inertia.
    if (!dynamic) std::fill(inv, inv + 9, 0.0);

    auto put3 = [](std::vector<double>& v, double x, double y, double z) {
        v.push_back(x);
        v.push_back(y);
        v.push_back(z);
    };
    // A state of 0 means awake. For a kinematic or static box this value is overwritten further
    // down.
    a_.bodyState.push_back(d.resting ? detail::kResting : 0);
    a_.bodyDeferCount.push_back(0);
    a_.bodyDeferFlag.push_back(0);
    a_.bodyContactCount.push_back(0);
    put3(a_.bodyContactPosSum, 0, 0, 0);
    put3(a_.bodyNormalSum, 0, 0, 0);
    put3(a_.bodyPushSum, 0, 0, 0);
    a_.bodyLinearDrag.push_back(d.linearDrag);
    a_.bodyQuadDrag.push_back(d.quadDrag);
    a_.bodyAngularDrag.push_back(d.angularDrag);
    put3(a_.bodyPos, d.position.x, d.position.y, d.position.z);
    a_.bodyMass.push_back(m);
    // A resting box starts with zero velocities whatever the description says, in line with
    // setResting.
    if (d.resting) {
        put3(a_.bodyVel, 0, 0, 0);
        put3(a_.bodyAngVel, 0, 0, 0);
    } else {
        put3(a_.bodyVel, d.velocity.x, d.velocity.y, d.velocity.z);
    }
    a_.bodyQ.insert(a_.bodyQ.end(), q, q + 4);
    // Starts as the body-frame inverse and stays so unless rotateInertia is set, in which case
    // turnInertia replaces it below.
    a_.bodyInvInertia.insert(a_.bodyInvInertia.end(), inv, inv + 9);
    if (!d.resting)
        put3(a_.bodyAngVel, d.angularVelocity.x, d.angularVelocity.y, d.angularVelocity.z);
    put3(a_.bodyPrevPos, d.position.x, d.position.y, d.position.z);
    a_.bodyPrevQ.insert(a_.bodyPrevQ.end(), q, q + 4);
    a_.bodyLocalVerts.insert(a_.bodyLocalVerts.end(), local, local + 24);
    a_.bodyVerts.insert(a_.bodyVerts.end(), world, world + 24);
    put3(a_.bodyBoxSize, a, b, c);
    a_.bodyRadius.push_back(radius);
    a_.bodyRestitution.push_back(d.restitution);
    a_.bodyFriction.push_back(d.friction);
    // The true inertia is kept even for a box that is not dynamic, because kineticEnergy reads it;
    // the inverses alone are cleared.
    inertia_.insert(inertia_.end(), inertia, inertia + 9);
    // Also zero for a box that is not dynamic, so turning it into world axes later gives zero
    // again.
    invInertiaLocal_.insert(invInertiaLocal_.end(), inv, inv + 9);
    // Reads the new body's quaternion and local inverse, so it must follow their appends.
    if (settings_.rotateInertia) turnInertia(bodyCount() - 1);
    stillTime_.push_back(0.0);
    put3(stillPos_, d.position.x, d.position.y, d.position.z);
    stillQ_.insert(stillQ_.end(), q, q + 4);
    put3(push_, 0, 0, 0);
    const int index = bodyCount() - 1;
    std::uint32_t slot;
    // A freed slot is used again before slots_ grows. The id handed out carries the slot's
    // generation, which tells successive users of one slot apart.
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    // The slot points to the body's index, and handle_ points back from the index to the slot. An
    // id can thus stay valid while the body's index changes, as long as both are kept in step.
    slots_[slot].body = index;
    handle_.push_back(slot);
    motion_.push_back(static_cast<std::uint8_t>(d.motion));
    layer_.push_back(d.layer);
    mask_.push_back(d.mask);
    sensor_.push_back(d.sensor ? 1 : 0);
    put3(force_, 0, 0, 0);
    put3(torque_, 0, 0, 0);
    origin_.push_back(renamed_ ? -1 : index);
    // The flag covers static boxes too. Such boxes are given kResting whatever d.resting says; a
    // kinematic one keeps the velocity it was given.
    if (!dynamic) {
        anyKinematic_ = true;
        a_.bodyState[static_cast<std::size_t>(index)] = detail::kResting;
    }
    // Set as soon as one body departs from the default filtering. Until then, and while
    // anyKinematic_ is false, deepestOverlap skips its filter tests per pair.
    if (d.sensor || d.layer != 1 || d.mask != 0xFFFFFFFFu) anyFilter_ = true;
    // Makes the next query rebuild its tree, which would otherwise lack the new body.
    ++version_;
    return BodyId{slot, slots_[slot].generation};
}

void Scene::moveLastInto(std::size_t hole) {
    // Needs at least one body: with none, the subtraction would wrap around.
    const std::size_t last = a_.bodyMass.size() - 1;
    // With five bodies and hole 1, the values of body 4 are copied over those of body 1 and the
    // arrays shrink to four bodies. If the hole is the last body, shrinking is enough. slots_ is
    // not touched here, so the moved body's slot has to be updated by the caller.
    forEachBodyArray([hole, last](auto& v, std::size_t per) {
        if (hole != last)
            std::copy(v.begin() + static_cast<std::ptrdiff_t>(last * per),
                      v.begin() + static_cast<std::ptrdiff_t>((last + 1) * per),
                      v.begin() + static_cast<std::ptrdiff_t>(hole * per));
        v.resize(last * per);
    });
}

void Scene::reserve(int bodies) {
    if (bodies < 0 || bodies > kMaxBodies)
        fail("reserve", "bodies", "must be from 0 to 16777216", bodies);
    const std::size_t n = static_cast<std::size_t>(bodies);
    // All or nothing: an allocation that fails gives back what the others
    // took, so the scene holds what it held.
    std::vector<std::size_t> before;
    before.reserve(32);
    // Capacities are noted in the order forEachBodyArray visits the arrays; the recovery below
    // counts k in the same order to pair them up again.
    forEachBodyArray([&before](auto& v, std::size_t) { before.push_back(v.capacity()); });
    try {
        // A smaller request than the present capacity changes nothing, as vector::reserve does not
        // shrink.
        forEachBodyArray([n](auto& v, std::size_t per) { v.reserve(n * per); });
    } catch (...) {
        std::size_t k = 0;
        forEachBodyArray([&before, &k](auto& v, std::size_t) {
            // Just the arrays that had already grown are rebuilt. The smaller vector reserves the
            // old capacity before it takes the values, and the swap releases the larger block.
            if (v.capacity() > before[k]) {
                std::remove_reference_t<decltype(v)> smaller;
                smaller.reserve(before[k]);
                smaller.assign(v.begin(), v.end());
                v.swap(smaller);
            }
            ++k;
        });
        throw;
    }
}

int Scene::addPlane(double coord, int axis, int side) {
    const char* w = "addPlane";
    requireFinite(w, "coord", coord);
    requireAxis(w, axis);
    requireSide(w, side);
    StaticShape s;
    s.kind = ShapeKind::Plane;
    s.coord = coord;
    s.axis = axis;
    s.side = side;
    // A unit vector along the axis, pointing to the open side, so side -1 on axis 1 gives (0, -1,
    // 0).
    s.normal = Vec3{axis == 0 ? double(side) : 0.0, axis == 1 ? double(side) : 0.0,
                    axis == 2 ? double(side) : 0.0};
    statics_.push_back(s);
    ++version_;
    wakeNear(a_, motion_, s, settings_.speculativeDistance);
    // The shape's position in statics_, which is also the number a RayHit or OverlapHit reports as
    // shape.
    return static_cast<int>(statics_.size()) - 1;
}

int Scene::addPlate(const std::array<Vec3, 4>& corners, const Vec3& normal, int side, int axis) {
    const char* w = "addPlate";
    for (int k = 0; k < 4; ++k) requireFinite(w, "corners[" + std::to_string(k) + "]", corners[k]);
    requireFinite(w, "normal", normal);
    // A zero normal would leave the plate without a facing, and deepestPenetration divides by this
    // length.
    const double nl = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    if (!(nl > 0.0) || !std::isfinite(nl))
        refuse(w, "normal (" + num(normal.x) + ", " + num(normal.y) + ", " + num(normal.z) +
                      ") must have a nonzero finite length");
    requireSide(w, side);
    requireAxis(w, axis);
    // Comes after the corners were found finite, so its refusal is about their arrangement and not
    // about a NaN.
    requireArea(w, corners);
    StaticShape s;
    s.kind = ShapeKind::Plate;
    s.corners = corners;
    // Stored with the length it was given, unlike the quadrilateral's. Code that reads it must
    // divide by its length where a distance is meant, as deepestPenetration does.
    s.normal = normal;
    s.side = side;
    s.axis = axis;
    statics_.push_back(s);
    ++version_;
    // Called after the shape is stored. A body resting nearby would otherwise sleep on without
    // meeting the new plate.
    wakeNear(a_, motion_, s, settings_.speculativeDistance);
    return static_cast<int>(statics_.size()) - 1;
}

int Scene::addQuad(const std::array<Vec3, 4>& corners, const Vec3& normal) {
    const char* w = "addQuad";
    for (int k = 0; k < 4; ++k) requireFinite(w, "corners[" + std::to_string(k) + "]", corners[k]);
    requireFinite(w, "normal", normal);
    const double n[3] = {normal.x, normal.y, normal.z};
    const double l = len3(n);
    if (!(l > 0.0) || !std::isfinite(l))
        refuse(w, "normal (" + num(normal.x) + ", " + num(normal.y) + ", " + num(normal.z) +
                      ") must have a nonzero finite length");
    requireArea(w, corners);
    StaticShape s;
    s.kind = ShapeKind::Quad;
    s.corners = corners;
    // Normalised here, so the stored normal has unit length up to rounding whatever length the
    // host passed.
    s.normal = Vec3{n[0] / l, n[1] / l, n[2] / l};
    statics_.push_back(s);
    ++version_;
    wakeNear(a_, motion_, s, settings_.speculativeDistance);
    return static_cast<int>(statics_.size()) - 1;
}

int Scene::addQuad(const std::array<Vec3, 4>& corners) {
    // Checked before the normal is derived, so that bad input is reported by the name of its
    // corner and not as a bad normal that the host did not pass.
    for (int k = 0; k < 4; ++k)
        requireFinite("addQuad", "corners[" + std::to_string(k) + "]", corners[k]);
    requireArea("addQuad", corners);
    // The normal comes from the first three corners, so their order decides which way the face
    // points. The other overload then repeats the checks, normalises and stores the shape.
    const double tri[9] = {corners[0].x, corners[0].y, corners[0].z, corners[1].x, corners[1].y,
                           corners[1].z, corners[2].x, corners[2].y, corners[2].z};
    double n[3];
    GetNormalVecBy3Vert(n, tri);
    return addQuad(corners, Vec3{n[0], n[1], n[2]});
}

// The index is looked up anew on each call and should not be kept by the host's side, because
// moveLastInto can give a body another one. The read-outs below work alike.
Vec3 Scene::position(BodyId id) const {
    const int i = bodyIndex(id, "position");
    return Vec3{a_.bodyPos[3 * i], a_.bodyPos[3 * i + 1], a_.bodyPos[3 * i + 2]};
}
Quat Scene::orientation(BodyId id) const {
    const int i = bodyIndex(id, "orientation");
    return Quat{a_.bodyQ[4 * i], a_.bodyQ[4 * i + 1], a_.bodyQ[4 * i + 2], a_.bodyQ[4 * i + 3]};
}
Vec3 Scene::velocity(BodyId id) const {
    const int i = bodyIndex(id, "velocity");
    return Vec3{a_.bodyVel[3 * i], a_.bodyVel[3 * i + 1], a_.bodyVel[3 * i + 2]};
}
Vec3 Scene::angularVelocity(BodyId id) const {
    const int i = bodyIndex(id, "angularVelocity");
    return Vec3{a_.bodyAngVel[3 * i], a_.bodyAngVel[3 * i + 1], a_.bodyAngVel[3 * i + 2]};
}
// Also true for a kinematic or static box in the state addBox gives it, whereas restingCount
// leaves those out.
bool Scene::isResting(BodyId id) const {
    const int i = bodyIndex(id, "isResting");
    return a_.bodyState[i] == detail::kResting;
}
Motion Scene::motion(BodyId id) const {
    return static_cast<Motion>(motion_[static_cast<std::size_t>(bodyIndex(id, "motion"))]);
}

void Scene::setVelocity(BodyId id, const Vec3& v) {
    const int i = bodyIndex(id, "setVelocity");
    if (motion_[static_cast<std::size_t>(i)] == static_cast<std::uint8_t>(Motion::Static))
        refuse("setVelocity", "a static box does not move");
    // Checked before the first write, so a refused velocity leaves the old one whole.
    requireSpeed("setVelocity", "velocity", v, kMaxSpeed, "m/s");
    work_.get().scanAll = true;  // the next step looks at every body
    a_.bodyVel[3 * i] = v.x;
    a_.bodyVel[3 * i + 1] = v.y;
    a_.bodyVel[3 * i + 2] = v.z;
}
void Scene::setAngularVelocity(BodyId id, const Vec3& v) {
    const int i = bodyIndex(id, "setAngularVelocity");
    if (motion_[static_cast<std::size_t>(i)] == static_cast<std::uint8_t>(Motion::Static))
        refuse("setAngularVelocity", "a static box does not move");
    requireSpeed("setAngularVelocity", "angularVelocity", v, kMaxSpin, "rad/s");
    work_.get().scanAll = true;  // the next step looks at every body
    a_.bodyAngVel[3 * i] = v.x;
    a_.bodyAngVel[3 * i + 1] = v.y;
    a_.bodyAngVel[3 * i + 2] = v.z;
}
// Putting a body to rest also clears its velocities; waking it leaves them as they are. In both
// directions restartStill is called last, after state and velocities are settled.
void Scene::setResting(BodyId id, bool resting) {
    const int i = dynamicIndex(id, "setResting");
    a_.bodyState[i] = resting ? detail::kResting : 0;
    work_.get().scanAll = true;
    if (resting) {
        for (int k = 0; k < 3; ++k) a_.bodyVel[3 * i + k] = a_.bodyAngVel[3 * i + k] = 0.0;
    }
    restartStill(i);
}
void Scene::setDeferCount(BodyId id, int count) {
    const int i = bodyIndex(id, "setDeferCount");
    if (count < 0) fail("setDeferCount", "count", "must be >= 0", count);
    a_.bodyDeferCount[i] = count;
}
void Scene::setFriction(BodyId id, double friction) {
    const int i = bodyIndex(id, "setFriction");
    requireNonNegative("setFriction", "friction", friction);
    a_.bodyFriction[i] = friction;
}
void Scene::setRestitution(BodyId id, double restitution) {
    const int i = bodyIndex(id, "setRestitution");
    requireUnitRange("setRestitution", "restitution", restitution);
    a_.bodyRestitution[i] = restitution;
}

void Scene::rebuildCorners(int i) {
    // World corners are derived from the pose. After a change to bodyPos or bodyQ this must run,
    // or the bounds and overlap tests go on using the old corners.
    detail::placeCorners(&a_.bodyVerts[24 * i], &a_.bodyLocalVerts[24 * i], &a_.bodyQ[4 * i],
                         &a_.bodyPos[3 * i]);
}

// bodyInvInertia = R L R^T for the body-frame inverse L and the rotation R of
// the body's unit orientation.
void Scene::turnInertia(int i) {
    // Starts from the stored body-frame inverse and not from the current world matrix, so rounding
    // does not build up over repeated turns.
    detail::turnMatrix(&a_.bodyInvInertia[9 * i], &invInertiaLocal_[9 * i], &a_.bodyQ[4 * i]);
}

// 1/2 m v.v + 1/2 w.(R I R^T) w: the spin is turned into body axes (R^T w),
// where the inertia addBox computed applies.
double Scene::kineticEnergy() const {
    // Kinematic boxes are included with the mass they were given. A box of mass 2 moving at (3, 0,
    // 0) without spin adds 0.5 * 2 * 9 = 9.
    double e = 0.0;
    for (int i = 0; i < bodyCount(); ++i) {
        const double* v = &a_.bodyVel[3 * i];
        const double* w = &a_.bodyAngVel[3 * i];
        const double* I = &inertia_[9 * i];
        double r[9];
        detail::quatToMatrix(r, &a_.bodyQ[4 * i]);
        // r holds the body's axes in its columns, so taking entries 0, 3 and 6 together multiplies
        // by the transpose, which turns world into body axes.
        const double wb[3] = {r[0] * w[0] + r[3] * w[1] + r[6] * w[2],
                              r[1] * w[0] + r[4] * w[1] + r[7] * w[2],
                              r[2] * w[0] + r[5] * w[1] + r[8] * w[2]};
        double Iw[3];
        detail::mulMat3(Iw, I, wb);
        e += 0.5 * a_.bodyMass[i] * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
             0.5 * detail::dot3(wb, Iw);
    }
    return e;
}

int Scene::restingCount() const {
    int c = 0;
    // While no kinematic or static box has been added, kResting can be counted directly, without
    // asking for each body's motion.
    if (!anyKinematic_) {
        for (int s : a_.bodyState) c += (s == detail::kResting);
        return c;
    }
    for (int i = 0; i < bodyCount(); ++i)
        c += a_.bodyState[i] == detail::kResting && isDynamicIndex(i);
    return c;
}

bool Scene::allFinite() const {
    // Covers positions, velocities, orientations and world corners. A bad value in another array,
    // such as bodyInvInertia, is not noticed here.
    for (const std::vector<double>* v :
         {&a_.bodyPos, &a_.bodyVel, &a_.bodyQ, &a_.bodyAngVel, &a_.bodyVerts}) {
        for (double x : *v)
            if (!std::isfinite(x)) return false;
    }
    return true;
}

double Scene::deepestOverlap() const {
    // Starting at 0 means that separated or just touching boxes report 0 and not a negative depth.
    double deepest = 0.0;
    const int n = bodyCount();
    detail::BoxShape si, sj;
    for (int i = 0; i < n; ++i) {
        detail::shapeOf(a_, i, si);
        const double* pi = &a_.bodyPos[3 * i];
        // Starts above i, so a pair is visited once. The cost grows with the square of the body
        // count, as no tree is used.
        for (int j = i + 1; j < n; ++j) {
            const double* pj = &a_.bodyPos[3 * j];
            const double d[3] = {pi[0] - pj[0], pi[1] - pj[1], pi[2] - pj[2]};
            const double reach = a_.bodyRadius[i] + a_.bodyRadius[j];
            // Bounding spheres that do not meet rule the pair out before the costlier box test.
            // Comparing squares avoids the root.
            if (detail::dot3(d, d) > reach * reach) continue;
            if (anyKinematic_ || anyFilter_) {
                // Pairs that never meet in a contact may overlap.
                const std::size_t ui = static_cast<std::size_t>(i),
                                  uj = static_cast<std::size_t>(j);
                // Both bodies must accept each other. If one is on layer 2 and the other's mask is
                // 1, then 2 & 1 is 0 and the pair is skipped, whatever the first one's mask says.
                if ((layer_[ui] & mask_[uj]) == 0u || (layer_[uj] & mask_[ui]) == 0u) continue;
                if (sensor_[ui] != 0 || sensor_[uj] != 0) continue;
                if (!isDynamicIndex(i) && !isDynamicIndex(j)) continue;
            }
            detail::shapeOf(a_, j, sj);
            // boxSeparation is negative for overlapping boxes, so the sign is turned to get a
            // depth.
            const double overlap = -detail::boxSeparation(si, sj);
            if (overlap > deepest) deepest = overlap;
        }
    }
    return deepest;
}

double Scene::deepestPenetration() const {
    double deepest = 0.0;
    for (int i = 0; i < bodyCount(); ++i) {
        // Kinematic and static boxes and sensors meet no static geometry.
        if (!isDynamicIndex(i) || sensor_[static_cast<std::size_t>(i)] != 0) continue;
        const double* verts = &a_.bodyVerts[24 * i];
        const double* centre = &a_.bodyPos[3 * i];
        for (const StaticShape& s : statics_) {
            if (s.kind == ShapeKind::Plane) {
                for (int k = 0; k < 8; ++k) {
                    // Positive behind the plane: for a floor with coord 0 and side +1, a corner at
                    // y = -0.03 gives a depth of 0.03.
                    const double d = s.side * (s.coord - verts[3 * k + s.axis]);
                    if (d > deepest) deepest = d;
                }
                continue;
            }
            // Corners that the surface separates from the box's centre.
            double quad[12];
            detail::packCorners(quad, s);
            const double nl = std::sqrt(s.normal.x * s.normal.x + s.normal.y * s.normal.y +
                                        s.normal.z * s.normal.z);
            // Without a usable normal there is no direction to measure a depth along, so the shape
            // is passed over.
            if (!(nl > 0.0)) continue;
            for (int k = 0; k < 8; ++k) {
                const double* c = verts + 3 * k;
                double hit[3];
                // Tests the segment from the box's centre to the corner. If it does not cross the
                // surface within its four corners, that corner adds nothing.
                if (!GetCollisionPosFromSegmentTo4Poly(hit, centre, c, quad, quad + 3, quad + 6,
                                                       quad + 9))
                    continue;
                // The way from the corner back to the crossing, measured along the normal. With
                // the centre at y = 0.4, the corner straight below at -0.1, the surface at 0 and
                // an upward normal, the depth is 0.1. A normal facing away from the centre gives a
                // negative value, which the comparison below drops.
                const double d = ((hit[0] - c[0]) * s.normal.x + (hit[1] - c[1]) * s.normal.y +
                                  (hit[2] - c[2]) * s.normal.z) /
                                 nl;
                if (d > deepest) deepest = d;
            }
        }
    }
    return deepest;
}

}  // namespace torvik::kit
