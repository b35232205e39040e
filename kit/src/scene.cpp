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
#include "narrow_phase.hpp"
#include "torvik.h"
#include "torvik/kit.hpp"

namespace torvik::kit {
namespace {

[[noreturn]] void fail(const char* where, const std::string& field, const char* rule,
                       double value) {
    std::ostringstream os;
    os << "torvik::kit::Scene::" << where << ": " << field << " " << rule << ", got "
       << std::setprecision(9) << value;
    throw std::invalid_argument(os.str());
}

void requirePositive(const char* where, const std::string& field, double v) {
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

template <class T>
void reserveOneMore(std::vector<T>& v, std::size_t per) {
    // Doubling: a scene built one box at a time copies each array a few
    // times, not once per box.
    if (v.capacity() < v.size() + per) v.reserve(std::max(v.size() + per, 2 * v.capacity()));
}


}  // namespace

Scene::Scene() : Scene(SceneSettings{}) {}

Scene::Scene(const SceneSettings& settings) { setSettings(settings); }

void Scene::setSettings(const SceneSettings& s) {
    const char* w = "setSettings";
    requireFinite(w, "gravity", s.gravity);
    requireFinite(w, "wind", s.wind);
    if (std::isnan(s.wakeImpulse)) fail(w, "wakeImpulse", "must not be NaN", s.wakeImpulse);
    if (s.threads < 0 || s.threads > 256) fail(w, "threads", "must be in 0 .. 256", s.threads);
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
    settings_ = s;
}

int Scene::addBox(const BoxDesc& d) {
    const char* w = "addBox";
    requirePositive(w, "size.x", d.size.x);
    requirePositive(w, "size.y", d.size.y);
    requirePositive(w, "size.z", d.size.z);
    const double a = d.size.x, b = d.size.y, c = d.size.z;
    double m = d.mass;
    if (m != 0.0) {
        requirePositive(w, "mass", m);
    } else {
        requirePositive(w, "density", d.density);
        m = d.density * a * b * c;
        requirePositive(w, "mass (density * volume)", m);
    }
    requireFinite(w, "position", d.position);
    requireFinite(w, "velocity", d.velocity);
    requireFinite(w, "angularVelocity", d.angularVelocity);
    requireNonNegative(w, "restitution", d.restitution);
    requireNonNegative(w, "friction", d.friction);
    requireNonNegative(w, "linearDrag", d.linearDrag);
    requireNonNegative(w, "quadDrag", d.quadDrag);
    requireNonNegative(w, "angularDrag", d.angularDrag);
    const Quat& o = d.orientation;
    requireFinite(w, "orientation.x", o.x);
    requireFinite(w, "orientation.y", o.y);
    requireFinite(w, "orientation.z", o.z);
    requireFinite(w, "orientation.w", o.w);
    const double qn = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z + o.w * o.w);
    if (!(qn > 0.0) || !std::isfinite(qn))
        fail(w, "orientation (norm)", "must be nonzero and finite", qn);
    const double q[4] = {o.x / qn, o.y / qn, o.z / qn, o.w / qn};

    // Solid box: I = m/12 * diag(b^2 + c^2, a^2 + c^2, a^2 + b^2).
    const double k = m / 12.0;
    const double inertia[9] = {k * (b * b + c * c), 0.0, 0.0, 0.0, k * (a * a + c * c), 0.0,
                               0.0, 0.0, k * (a * a + b * b)};
    double inv[9];
    if (GetInverseMatrix3x3(inv, inertia) != 1)
        fail(w, "inertia (determinant)", "must be nonzero", 0.0);
    for (double v : inv) requireFinite(w, "inverse inertia", v);

    const double ha = a / 2, hb = b / 2, hc = c / 2;
    const double local[24] = {-ha, -hb, -hc, -ha, hb, -hc, ha, hb, -hc, ha, -hb, -hc,
                              -ha, -hb, hc,  -ha, hb, hc,  ha, hb, hc,  ha, -hb, hc};
    double world[24];
    const double centre[3] = {d.position.x, d.position.y, d.position.z};
    detail::placeCorners(world, local, q, centre);
    const double radius = std::sqrt(a * a + b * b + c * c) / 2;

    // Reserve first: once every array has room, the appends below cannot fail,
    // so an exception leaves the scene's contents untouched.
    reserveOneMore(a_.bodyState, 1);
    reserveOneMore(a_.bodyDeferCount, 1);
    reserveOneMore(a_.bodyDeferFlag, 1);
    reserveOneMore(a_.bodyContactCount, 1);
    reserveOneMore(a_.bodyContactPosSum, 3);
    reserveOneMore(a_.bodyNormalSum, 3);
    reserveOneMore(a_.bodyPushSum, 3);
    reserveOneMore(a_.bodyLinearDrag, 1);
    reserveOneMore(a_.bodyQuadDrag, 1);
    reserveOneMore(a_.bodyAngularDrag, 1);
    reserveOneMore(a_.bodyPos, 3);
    reserveOneMore(a_.bodyMass, 1);
    reserveOneMore(a_.bodyVel, 3);
    reserveOneMore(a_.bodyQ, 4);
    reserveOneMore(a_.bodyInvInertia, 9);
    reserveOneMore(a_.bodyAngVel, 3);
    reserveOneMore(a_.bodyPrevPos, 3);
    reserveOneMore(a_.bodyPrevQ, 4);
    reserveOneMore(a_.bodyLocalVerts, 24);
    reserveOneMore(a_.bodyVerts, 24);
    reserveOneMore(a_.bodyBoxSize, 3);
    reserveOneMore(a_.bodyRadius, 1);
    reserveOneMore(a_.bodyRestitution, 1);
    reserveOneMore(a_.bodyFriction, 1);
    reserveOneMore(inertia_, 9);
    reserveOneMore(invInertiaLocal_, 9);
    reserveOneMore(stillTime_, 1);
    reserveOneMore(stillPos_, 3);
    reserveOneMore(stillQ_, 4);
    reserveOneMore(push_, 3);

    auto put3 = [](std::vector<double>& v, double x, double y, double z) {
        v.push_back(x);
        v.push_back(y);
        v.push_back(z);
    };
    a_.bodyState.push_back(d.resting ? -1 : 0);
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
    if (d.resting) {
        put3(a_.bodyVel, 0, 0, 0);
        put3(a_.bodyAngVel, 0, 0, 0);
    } else {
        put3(a_.bodyVel, d.velocity.x, d.velocity.y, d.velocity.z);
    }
    a_.bodyQ.insert(a_.bodyQ.end(), q, q + 4);
    a_.bodyInvInertia.insert(a_.bodyInvInertia.end(), inv, inv + 9);
    if (!d.resting) put3(a_.bodyAngVel, d.angularVelocity.x, d.angularVelocity.y,
                         d.angularVelocity.z);
    put3(a_.bodyPrevPos, d.position.x, d.position.y, d.position.z);
    a_.bodyPrevQ.insert(a_.bodyPrevQ.end(), q, q + 4);
    a_.bodyLocalVerts.insert(a_.bodyLocalVerts.end(), local, local + 24);
    a_.bodyVerts.insert(a_.bodyVerts.end(), world, world + 24);
    put3(a_.bodyBoxSize, a, b, c);
    a_.bodyRadius.push_back(radius);
    a_.bodyRestitution.push_back(d.restitution);
    a_.bodyFriction.push_back(d.friction);
    inertia_.insert(inertia_.end(), inertia, inertia + 9);
    invInertiaLocal_.insert(invInertiaLocal_.end(), inv, inv + 9);
    if (settings_.rotateInertia) turnInertia(bodyCount() - 1);
    stillTime_.push_back(0.0);
    put3(stillPos_, d.position.x, d.position.y, d.position.z);
    stillQ_.insert(stillQ_.end(), q, q + 4);
    put3(push_, 0, 0, 0);
    return bodyCount() - 1;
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
    s.normal = Vec3{axis == 0 ? double(side) : 0.0, axis == 1 ? double(side) : 0.0,
                    axis == 2 ? double(side) : 0.0};
    statics_.push_back(s);
    return static_cast<int>(statics_.size()) - 1;
}

int Scene::addPlate(const std::array<Vec3, 4>& corners, const Vec3& normal, int side,
                    int axis) {
    const char* w = "addPlate";
    for (int k = 0; k < 4; ++k) requireFinite(w, "corners[" + std::to_string(k) + "]", corners[k]);
    requireFinite(w, "normal", normal);
    requireSide(w, side);
    requireAxis(w, axis);
    StaticShape s;
    s.kind = ShapeKind::Plate;
    s.corners = corners;
    s.normal = normal;
    s.side = side;
    s.axis = axis;
    statics_.push_back(s);
    return static_cast<int>(statics_.size()) - 1;
}

int Scene::addQuad(const std::array<Vec3, 4>& corners, const Vec3& normal) {
    const char* w = "addQuad";
    for (int k = 0; k < 4; ++k) requireFinite(w, "corners[" + std::to_string(k) + "]", corners[k]);
    requireFinite(w, "normal", normal);
    const double n[3] = {normal.x, normal.y, normal.z};
    const double l = len3(n);
    if (!(l > 0.0) || !std::isfinite(l)) fail(w, "normal (length)", "must be nonzero", l);
    StaticShape s;
    s.kind = ShapeKind::Quad;
    s.corners = corners;
    s.normal = Vec3{n[0] / l, n[1] / l, n[2] / l};
    statics_.push_back(s);
    return static_cast<int>(statics_.size()) - 1;
}

int Scene::addQuad(const std::array<Vec3, 4>& corners) {
    for (int k = 0; k < 4; ++k)
        requireFinite("addQuad", "corners[" + std::to_string(k) + "]", corners[k]);
    const double tri[9] = {corners[0].x, corners[0].y, corners[0].z, corners[1].x, corners[1].y,
                           corners[1].z, corners[2].x, corners[2].y, corners[2].z};
    double n[3];
    GetNormalVecBy3Vert(n, tri);
    return addQuad(corners, Vec3{n[0], n[1], n[2]});
}

void Scene::checkBody(int body, const char* what) const {
    if (body < 0 || body >= bodyCount()) fail(what, "body", "is not a body index", body);
}

Vec3 Scene::position(int i) const {
    checkBody(i, "position");
    return Vec3{a_.bodyPos[3 * i], a_.bodyPos[3 * i + 1], a_.bodyPos[3 * i + 2]};
}
Quat Scene::orientation(int i) const {
    checkBody(i, "orientation");
    return Quat{a_.bodyQ[4 * i], a_.bodyQ[4 * i + 1], a_.bodyQ[4 * i + 2], a_.bodyQ[4 * i + 3]};
}
Vec3 Scene::velocity(int i) const {
    checkBody(i, "velocity");
    return Vec3{a_.bodyVel[3 * i], a_.bodyVel[3 * i + 1], a_.bodyVel[3 * i + 2]};
}
Vec3 Scene::angularVelocity(int i) const {
    checkBody(i, "angularVelocity");
    return Vec3{a_.bodyAngVel[3 * i], a_.bodyAngVel[3 * i + 1], a_.bodyAngVel[3 * i + 2]};
}
bool Scene::isResting(int i) const {
    checkBody(i, "isResting");
    return a_.bodyState[i] == -1;
}

void Scene::setVelocity(int i, const Vec3& v) {
    checkBody(i, "setVelocity");
    requireFinite("setVelocity", "velocity", v);
    a_.bodyVel[3 * i] = v.x;
    a_.bodyVel[3 * i + 1] = v.y;
    a_.bodyVel[3 * i + 2] = v.z;
}
void Scene::setAngularVelocity(int i, const Vec3& v) {
    checkBody(i, "setAngularVelocity");
    requireFinite("setAngularVelocity", "angularVelocity", v);
    a_.bodyAngVel[3 * i] = v.x;
    a_.bodyAngVel[3 * i + 1] = v.y;
    a_.bodyAngVel[3 * i + 2] = v.z;
}
void Scene::setResting(int i, bool resting) {
    checkBody(i, "setResting");
    a_.bodyState[i] = resting ? -1 : 0;
    if (resting) {
        for (int k = 0; k < 3; ++k) a_.bodyVel[3 * i + k] = a_.bodyAngVel[3 * i + k] = 0.0;
    }
    restartStill(i);
}
void Scene::setDeferCount(int i, int count) {
    checkBody(i, "setDeferCount");
    if (count < 0) fail("setDeferCount", "count", "must be >= 0", count);
    a_.bodyDeferCount[i] = count;
}

void Scene::rebuildCorners(int i) {
    detail::placeCorners(&a_.bodyVerts[24 * i], &a_.bodyLocalVerts[24 * i], &a_.bodyQ[4 * i],
                         &a_.bodyPos[3 * i]);
}

// bodyInvInertia = R L R^T for the body-frame inverse L and the rotation R of
// the body's unit orientation.
void Scene::turnInertia(int i) {
    detail::turnMatrix(&a_.bodyInvInertia[9 * i], &invInertiaLocal_[9 * i], &a_.bodyQ[4 * i]);
}

double Scene::kineticEnergy() const {
    double e = 0.0;
    for (int i = 0; i < bodyCount(); ++i) {
        const double* v = &a_.bodyVel[3 * i];
        const double* w = &a_.bodyAngVel[3 * i];
        const double* I = &inertia_[9 * i];
        const double Iw[3] = {I[0] * w[0] + I[1] * w[1] + I[2] * w[2],
                              I[3] * w[0] + I[4] * w[1] + I[5] * w[2],
                              I[6] * w[0] + I[7] * w[1] + I[8] * w[2]};
        e += 0.5 * a_.bodyMass[i] * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
             0.5 * (w[0] * Iw[0] + w[1] * Iw[1] + w[2] * Iw[2]);
    }
    return e;
}

int Scene::restingCount() const {
    int c = 0;
    for (int s : a_.bodyState) c += (s == -1);
    return c;
}

bool Scene::allFinite() const {
    for (const std::vector<double>* v :
         {&a_.bodyPos, &a_.bodyVel, &a_.bodyQ, &a_.bodyAngVel, &a_.bodyVerts}) {
        for (double x : *v)
            if (!std::isfinite(x)) return false;
    }
    return true;
}

double Scene::deepestOverlap() const {
    double deepest = 0.0;
    const int n = bodyCount();
    detail::BoxShape si, sj;
    for (int i = 0; i < n; ++i) {
        detail::shapeOf(a_, i, si);
        const double* pi = &a_.bodyPos[3 * i];
        for (int j = i + 1; j < n; ++j) {
            const double* pj = &a_.bodyPos[3 * j];
            const double d[3] = {pi[0] - pj[0], pi[1] - pj[1], pi[2] - pj[2]};
            const double reach = a_.bodyRadius[i] + a_.bodyRadius[j];
            if (detail::dot3(d, d) > reach * reach) continue;
            detail::shapeOf(a_, j, sj);
            const double overlap = -detail::boxSeparation(si, sj);
            if (overlap > deepest) deepest = overlap;
        }
    }
    return deepest;
}

double Scene::deepestPenetration() const {
    double deepest = 0.0;
    for (int i = 0; i < bodyCount(); ++i) {
        const double* verts = &a_.bodyVerts[24 * i];
        const double* centre = &a_.bodyPos[3 * i];
        for (const StaticShape& s : statics_) {
            if (s.kind == ShapeKind::Plane) {
                for (int k = 0; k < 8; ++k) {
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
            if (!(nl > 0.0)) continue;
            for (int k = 0; k < 8; ++k) {
                const double* c = verts + 3 * k;
                double hit[3];
                if (!GetCollisionPosFromSegmentTo4Poly(hit, centre, c, quad, quad + 3, quad + 6,
                                                       quad + 9))
                    continue;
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
