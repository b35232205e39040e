// The host's side of a step, built on the library's exported operations only.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sphere_interval.hpp"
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

double len3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

template <class T>
void reserveOneMore(std::vector<T>& v, std::size_t per) {
    v.reserve(v.size() + per);
}

// Speed at which the body approaches the geometry at the mean contact point of
// the sums (positive when moving into it): -(vel + angVel x r) . unit(normalSum).
double approachSpeed(const double* pos, const double* vel, const double* angVel,
                     const double* posSum, const double* normalSum, int count) {
    const double r[3] = {posSum[0] / count - pos[0], posSum[1] / count - pos[1],
                         posSum[2] / count - pos[2]};
    const double vp[3] = {vel[0] + (angVel[1] * r[2] - angVel[2] * r[1]),
                          vel[1] + (angVel[2] * r[0] - angVel[0] * r[2]),
                          vel[2] + (angVel[0] * r[1] - angVel[1] * r[0])};
    const double l = len3(normalSum);
    if (!(l > 0.0)) return 0.0;
    return -(vp[0] * normalSum[0] + vp[1] * normalSum[1] + vp[2] * normalSum[2]) / l;
}

}  // namespace

Scene::Scene() : Scene(SceneSettings{}) {}

Scene::Scene(const SceneSettings& settings) { setSettings(settings); }

void Scene::setSettings(const SceneSettings& s) {
    const char* w = "setSettings";
    requireFinite(w, "gravity", s.gravity);
    requireFinite(w, "wind", s.wind);
    if (std::isnan(s.wakeImpulse)) fail(w, "wakeImpulse", "must not be NaN", s.wakeImpulse);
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
    for (int k8 = 0; k8 < 8; ++k8) {
        double v[3] = {local[3 * k8], local[3 * k8 + 1], local[3 * k8 + 2]};
        RotateVecByQ(v, q);
        world[3 * k8] = d.position.x + v[0];
        world[3 * k8 + 1] = d.position.y + v[1];
        world[3 * k8 + 2] = d.position.z + v[2];
    }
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
    const double* q = &a_.bodyQ[4 * i];
    const double* p = &a_.bodyPos[3 * i];
    const double* local = &a_.bodyLocalVerts[24 * i];
    double* world = &a_.bodyVerts[24 * i];
    for (int k = 0; k < 8; ++k) {
        double v[3] = {local[3 * k], local[3 * k + 1], local[3 * k + 2]};
        RotateVecByQ(v, q);
        world[3 * k] = p[0] + v[0];
        world[3 * k + 1] = p[1] + v[1];
        world[3 * k + 2] = p[2] + v[2];
    }
}

// bodyInvInertia = R L R^T for the body-frame inverse L and the rotation R of
// the body's unit orientation, built column by column: R (L (R^T e_k)).
void Scene::turnInertia(int i) {
    const double* q = &a_.bodyQ[4 * i];
    const double qn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double u[4] = {q[0] / qn, q[1] / qn, q[2] / qn, q[3] / qn};
    const double uc[4] = {-u[0], -u[1], -u[2], u[3]};
    const double* L = &invInertiaLocal_[9 * i];
    double* M = &a_.bodyInvInertia[9 * i];
    for (int k = 0; k < 3; ++k) {
        double e[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
        RotateVecByQ(e, uc);
        double c[3] = {L[0] * e[0] + L[1] * e[1] + L[2] * e[2],
                       L[3] * e[0] + L[4] * e[1] + L[5] * e[2],
                       L[6] * e[0] + L[7] * e[1] + L[8] * e[2]};
        RotateVecByQ(c, u);
        M[k] = c[0];
        M[3 + k] = c[1];
        M[6 + k] = c[2];
    }
}

// Contacts of body i with every piece of static geometry; returns whether
// there were any.
bool Scene::collideWithWorld(int i, double* push) {
    double* pos = &a_.bodyPos[3 * i];
    double* vel = &a_.bodyVel[3 * i];
    double* angVel = &a_.bodyAngVel[3 * i];
    double* q = &a_.bodyQ[4 * i];
    const double* invI = &a_.bodyInvInertia[9 * i];
    const double* verts = &a_.bodyVerts[24 * i];
    const double* prevPos = &a_.bodyPrevPos[3 * i];
    const double* prevQ = &a_.bodyPrevQ[4 * i];
    const double mass = a_.bodyMass[i];
    const double e = a_.bodyRestitution[i];
    const double mu = a_.bodyFriction[i];
    const bool reset = settings_.worldResponse == WorldResponse::PoseReset;

    double from[24];
    bool haveFrom = false;
    auto fromVerts = [&]() -> const double* {
        if (!haveFrom) {
            const double* local = &a_.bodyLocalVerts[24 * i];
            for (int k = 0; k < 8; ++k) {
                double v[3] = {local[3 * k], local[3 * k + 1], local[3 * k + 2]};
                RotateVecByQ(v, prevQ);
                from[3 * k] = prevPos[0] + v[0];
                from[3 * k + 1] = prevPos[1] + v[1];
                from[3 * k + 2] = prevPos[2] + v[2];
            }
            haveFrom = true;
        }
        return from;
    };
    auto restitutionFor = [&](const double* posSum, const double* normalSum, int count) {
        const double approach = approachSpeed(pos, vel, angVel, posSum, normalSum, count);
        return approach > settings_.restingContactSpeed ? e : 0.0;
    };

    // Friction answers each piece of geometry on its own, so a box in a
    // corner meets both walls; PoseReset gathers everything into one answer.
    double allPos[3] = {0, 0, 0}, allNormal[3] = {0, 0, 0}, allPush[3] = {0, 0, 0};
    int allCount = 0;
    for (const StaticShape& s : statics_) {
        double posSum[3] = {0, 0, 0}, normalSum[3] = {0, 0, 0}, pushSum[3] = {0, 0, 0};
        int count = 0;
        const double scale = settings_.worldPushScale;
        const double quad[12] = {s.corners[0].x, s.corners[0].y, s.corners[0].z,
                                 s.corners[1].x, s.corners[1].y, s.corners[1].z,
                                 s.corners[2].x, s.corners[2].y, s.corners[2].z,
                                 s.corners[3].x, s.corners[3].y, s.corners[3].z};
        const double n[3] = {s.normal.x, s.normal.y, s.normal.z};
        switch (s.kind) {
            case ShapeKind::Plane:
                // The push carries the box 0.01 beyond the plane; keep
                // planeMargin of that.
                if (GetCollisionPosFromInfParaPlateToBox(verts, s.coord, s.side, s.axis, posSum,
                                                         normalSum, pushSum, &count))
                    pushSum[s.axis] += (settings_.planeMargin - 0.01) * s.side;
                break;
            case ShapeKind::Plate:
                // The plate pushes a fixed 0.1 per corner; push instead by
                // how far the mean contact point lies behind the plate,
                // along the plate's normal.
                if (GetCollisionPosFromParaPlateToBox(verts, quad, n, s.side, s.axis, posSum,
                                                      normalSum, pushSum, &count)) {
                    const double nl = len3(n);
                    double depth = 0.0;
                    if (nl > 0.0) {
                        depth = ((quad[0] - posSum[0] / count) * n[0] +
                                 (quad[1] - posSum[1] / count) * n[1] +
                                 (quad[2] - posSum[2] / count) * n[2]) /
                                nl;
                    }
                    if (!(depth > 0.0)) depth = 0.0;
                    for (int k = 0; k < 3; ++k) pushSum[k] = depth * (n[k] / nl);
                }
                break;
            case ShapeKind::Quad:
                if (settings_.quadProbe == QuadProbe::FromCentre)
                    GetCollisionPosFrom4PolyToBox2(verts, pos, quad, n, posSum, normalSum,
                                                   pushSum, &count);
                else
                    GetCollisionPosFrom4PolyToBox(verts, fromVerts(), quad, n, posSum,
                                                  normalSum, pushSum, &count);
                break;
        }
        if (count == 0) continue;
        if (reset) {
            for (int k = 0; k < 3; ++k) {
                allPos[k] += posSum[k];
                allNormal[k] += normalSum[k];
                allPush[k] += scale * pushSum[k];
            }
            allCount += count;
            continue;
        }
        double j = 0.0;
        SimulateCollisionToWorld2(pos, mass, vel, q, nullptr, invI, angVel,
                                  restitutionFor(posSum, normalSum, count), mu, prevPos, prevQ,
                                  posSum, normalSum, pushSum, count, &j);
        for (int k = 0; k < 3; ++k) push[k] += scale * pushSum[k];
        allCount += count;
    }
    if (reset && allCount > 0) {
        // Back to the pose at the start of the step, moved by every push.
        for (int k = 0; k < 3; ++k) allPush[k] += push[k];
        double j = 0.0;
        SimulateCollisionToWorld(pos, mass, vel, q, nullptr, invI, angVel,
                                 restitutionFor(allPos, allNormal, allCount), prevPos, prevQ,
                                 allPos, allNormal, allPush, allCount, &j);
        for (int k = 0; k < 3; ++k) push[k] = 0.0;  // applied
    }
    return allCount > 0;
}

void Scene::step(double dt) {
    requirePositive("step", "dt", dt);
    const int n = bodyCount();
    const SceneSettings& st = settings_;
    const double gravity[3] = {st.gravity.x, st.gravity.y, st.gravity.z};
    const double wind[3] = {st.wind.x, st.wind.y, st.wind.z};

    // Which bodies the pre-calculation integrates.
    moved_.assign(a_.bodyState.begin(), a_.bodyState.end());
    for (int& m : moved_) m = (m != -1);

    TorvikPreCalculationOfBox(dt, gravity, wind, n, a_.bodyState.data(), a_.bodyDeferCount.data(),
                              a_.bodyDeferFlag.data(), a_.bodyContactCount.data(),
                              a_.bodyContactPosSum.data(), a_.bodyNormalSum.data(),
                              a_.bodyPushSum.data(), a_.bodyLinearDrag.data(),
                              a_.bodyQuadDrag.data(), a_.bodyAngularDrag.data(),
                              a_.bodyPos.data(), a_.bodyMass.data(), a_.bodyVel.data(),
                              a_.bodyQ.data(), a_.bodyInvInertia.data(), a_.bodyAngVel.data(),
                              a_.bodyPrevPos.data(), a_.bodyPrevQ.data(),
                              a_.bodyLocalVerts.data(), a_.bodyVerts.data());

    const bool sweep = st.pairPass == PairPass::SweepAndPrune ||
                       (st.pairPass == PairPass::Auto && n > st.sweepAndPruneAbove);
    if (sweep) {
        sweepAndPruneCollisionPass(
            sweep_, n, st.wakeImpulse, a_.bodyState.data(), a_.bodyBoxSize.data(),
            a_.bodyRadius.data(), a_.bodyRestitution.data(), a_.bodyFriction.data(),
            a_.bodyDeferCount.data(), a_.bodyContactCount.data(), a_.bodyDeferFlag.data(),
            a_.bodyContactPosSum.data(), a_.bodyNormalSum.data(), a_.bodyPushSum.data(),
            a_.bodyPos.data(), a_.bodyMass.data(), a_.bodyVel.data(), a_.bodyInvInertia.data(),
            a_.bodyAngVel.data(), a_.bodyVerts.data());
    } else {
        TorvikCollisionCalculationOfObjObj(
            n, st.wakeImpulse, a_.bodyState.data(), a_.bodyBoxSize.data(), a_.bodyRadius.data(),
            a_.bodyRestitution.data(), a_.bodyFriction.data(), a_.bodyDeferCount.data(),
            a_.bodyContactCount.data(), a_.bodyDeferFlag.data(), a_.bodyContactPosSum.data(),
            a_.bodyNormalSum.data(), a_.bodyPushSum.data(), a_.bodyPos.data(),
            a_.bodyMass.data(), a_.bodyVel.data(), a_.bodyInvInertia.data(),
            a_.bodyAngVel.data(), a_.bodyVerts.data());
    }

    push_.assign(3 * static_cast<std::size_t>(n), 0.0);
    touched_.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        const double* ps = &a_.bodyPushSum[3 * i];
        if (ps[0] != 0.0 || ps[1] != 0.0 || ps[2] != 0.0) touched_[i] = 1;
        if (!moved_[i]) continue;
        for (int k = 0; k < 3; ++k) push_[3 * i + k] = st.pairPushScale * ps[k];

        // Deferred contacts: the partners stand in for static geometry.
        const int deferred = a_.bodyContactCount[i];
        if (deferred > 0) {
            double* pos = &a_.bodyPos[3 * i];
            double* vel = &a_.bodyVel[3 * i];
            double* angVel = &a_.bodyAngVel[3 * i];
            const double approach =
                approachSpeed(pos, vel, angVel, &a_.bodyContactPosSum[3 * i],
                              &a_.bodyNormalSum[3 * i], deferred);
            const double eff = approach > st.restingContactSpeed ? a_.bodyRestitution[i] : 0.0;
            double j = 0.0;
            if (st.worldResponse == WorldResponse::PoseReset) {
                SimulateCollisionToWorld(pos, a_.bodyMass[i], vel, &a_.bodyQ[4 * i], nullptr,
                                         &a_.bodyInvInertia[9 * i], angVel, eff,
                                         &a_.bodyPrevPos[3 * i], &a_.bodyPrevQ[4 * i],
                                         &a_.bodyContactPosSum[3 * i], &a_.bodyNormalSum[3 * i],
                                         &push_[3 * i], deferred, &j);
                for (int k = 0; k < 3; ++k) push_[3 * i + k] = 0.0;
            } else {
                SimulateCollisionToWorld2(pos, a_.bodyMass[i], vel, &a_.bodyQ[4 * i], nullptr,
                                          &a_.bodyInvInertia[9 * i], angVel, eff,
                                          a_.bodyFriction[i], &a_.bodyPrevPos[3 * i],
                                          &a_.bodyPrevQ[4 * i], &a_.bodyContactPosSum[3 * i],
                                          &a_.bodyNormalSum[3 * i], &a_.bodyPushSum[3 * i],
                                          deferred, &j);
            }
            touched_[i] = 1;
        }

        if (collideWithWorld(i, &push_[3 * i])) touched_[i] = 1;

        // Rolling resistance: a body touching something loses spin at about
        // contactSpinDamping per second, through the rotational drag of the
        // natural force (no gravity, the medium moving with the body).
        if (touched_[i] && st.contactSpinDamping > 0.0) {
            const double* I = &inertia_[9 * i];
            const double k1 = st.contactSpinDamping * ((I[0] + I[4] + I[8]) / 3.0);
            double* vel = &a_.bodyVel[3 * i];
            const double zero[3] = {0.0, 0.0, 0.0};
            const double medium[3] = {vel[0], vel[1], vel[2]};
            SimulateNaturalForce(vel, &a_.bodyAngVel[3 * i], a_.bodyMass[i],
                                 &a_.bodyInvInertia[9 * i], zero, medium, k1, 0.0, 1.0, dt, 0);
        }

        // Separation: from the pose now, along the pushes.
        double* push = &push_[3 * i];
        if (push[0] != 0.0 || push[1] != 0.0 || push[2] != 0.0) {
            double* pos = &a_.bodyPos[3 * i];
            double* q = &a_.bodyQ[4 * i];
            SeparateObj(pos, q, pos, q, push);
        }
        // The pre-calculation does not renormalise the orientation; the kit
        // keeps it a unit quaternion so the corners keep their distances.
        double* q = &a_.bodyQ[4 * i];
        const double qn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        if (qn > 0.0 && qn != 1.0) {
            for (int k = 0; k < 4; ++k) q[k] /= qn;
        }
        rebuildCorners(i);
        if (st.rotateInertia) turnInertia(i);
    }

    // Sleeping and waking.
    if (st.sleeping) {
        // maySleep(i) asks every other body whether its sphere touches i's;
        // here only the bodies whose intervals along x overlap i's are asked,
        // which are all the bodies that can pass that exact test (above), and
        // each is asked the same questions in the same state. maySleep's
        // answer is "no body j blocks i", a conjunction of questions that
        // have no effect, so asking them for fewer j (all that can block) and
        // in another order gives the same answer. Positions and radii do not
        // change in this loop, so the intervals, built when first needed
        // (the sweep pass's interval scratch is reused; it is rebuilt at its
        // next use), stay valid; states and velocities are read when asked,
        // as maySleep reads them. With a body that is not ordinary, maySleep
        // itself is used.
        int sleepIndex = 0;  // 0: not built yet, 1: built, -1: use maySleep
        double reach = 0.0;
        std::vector<SweepPruneWorkspace::Interval>& iv = sweep_.intervals;
        const auto buildIndex = [&]() {
            iv.resize(static_cast<std::size_t>(n));
            double maxWidth = 0.0, maxAbs = 0.0;
            for (int j = 0; j < n; ++j) {
                const double* p = &a_.bodyPos[3 * j];
                if (!detail::ordinary(p, a_.bodyRadius[j])) return -1;
                SweepPruneWorkspace::Interval& v = iv[static_cast<std::size_t>(j)];
                detail::interval(p[0], a_.bodyRadius[j], v.lo, v.hi);
                v.body = j;
                v.column = 0;
                if (v.hi - v.lo > maxWidth) maxWidth = v.hi - v.lo;
                if (std::fabs(v.lo) > maxAbs) maxAbs = std::fabs(v.lo);
                if (std::fabs(v.hi) > maxAbs) maxAbs = std::fabs(v.hi);
            }
            std::sort(iv.begin(), iv.end(),
                      [](const SweepPruneWorkspace::Interval& x,
                         const SweepPruneWorkspace::Interval& y) { return x.lo < y.lo; });
            // An interval whose low end lies below lo - reach ends below lo:
            // its width is at most maxWidth (1 + u), and reach is twice the
            // widest interval plus 2^-30 of the largest end, far above the
            // rounding of lo - reach (u = 2^-53). Every width is positive.
            reach = 2.0 * maxWidth + 0x1p-30 * maxAbs;
            return 1;
        };
        const auto maySleepNow = [&](int i) -> bool {
            if (sleepIndex == 0) sleepIndex = buildIndex();
            if (sleepIndex < 0) return maySleep(i);
            const double* ci = &a_.bodyPos[3 * i];
            const bool overlapMatters = stillTime_[i] < 3.0 * st.sleepTime;
            double lo = 0.0, hi = 0.0;
            detail::interval(ci[0], a_.bodyRadius[i], lo, hi);
            const double from = lo - reach;
            auto it = std::lower_bound(iv.begin(), iv.end(), from,
                                       [](const SweepPruneWorkspace::Interval& x, double v) {
                                           return x.lo < v;
                                       });
            for (; it != iv.end() && it->lo <= hi; ++it) {
                const int j = it->body;
                if (j == i || it->hi < lo) continue;
                // The body of maySleep's loop, unchanged.
                if (!CheckCollisionByBoundingSphere(ci, &a_.bodyPos[3 * j], a_.bodyRadius[i],
                                                    a_.bodyRadius[j]))
                    continue;
                if (a_.bodyState[j] != -1 && len3(&a_.bodyVel[3 * j]) > st.wakeSpeed)
                    return false;
                if (overlapMatters &&
                    (cornerDepth(i, j) > st.sleepOverlap || cornerDepth(j, i) > st.sleepOverlap))
                    return false;
            }
            return true;
        };
        for (int i = 0; i < n; ++i) {
            double* vel = &a_.bodyVel[3 * i];
            double* angVel = &a_.bodyAngVel[3 * i];
            if (!moved_[i]) {
                if (a_.bodyState[i] != -1) {  // woken in the pair pass
                    restartStill(i);
                } else if (len3(vel) > st.wakeSpeed ||
                           len3(angVel) * a_.bodyRadius[i] > st.wakeSpeed) {
                    a_.bodyState[i] = 0;  // a hit that sets it moving
                    restartStill(i);
                } else {
                    for (int k = 0; k < 3; ++k) vel[k] = angVel[k] = 0.0;
                }
                continue;
            }
            if (a_.bodyState[i] == -1) continue;
            if (!touched_[i] || !stillSince(i)) {
                restartStill(i);
                continue;
            }
            stillTime_[i] += dt;
            if (stillTime_[i] >= st.sleepTime && maySleepNow(i)) {
                a_.bodyState[i] = -1;
                for (int k = 0; k < 3; ++k) vel[k] = angVel[k] = 0.0;
                restartStill(i);
            }
        }
    }
    ++steps_;
    time_ += dt;
}

void Scene::restartStill(int i) {
    stillTime_[i] = 0.0;
    for (int k = 0; k < 3; ++k) stillPos_[3 * i + k] = a_.bodyPos[3 * i + k];
    for (int k = 0; k < 4; ++k) stillQ_[4 * i + k] = a_.bodyQ[4 * i + k];
}

// Whether body i is still within the sleep distance and angle of the pose
// where its still time began.
bool Scene::stillSince(int i) const {
    const double* p = &a_.bodyPos[3 * i];
    const double* p0 = &stillPos_[3 * i];
    const double d[3] = {p[0] - p0[0], p[1] - p0[1], p[2] - p0[2]};
    if (!(len3(d) <= settings_.sleepDistance)) return false;
    const double* q = &a_.bodyQ[4 * i];
    const double* q0 = &stillQ_[4 * i];
    const double qq = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double qq0 =
        std::sqrt(q0[0] * q0[0] + q0[1] * q0[1] + q0[2] * q0[2] + q0[3] * q0[3]);
    // For unit quaternions |q . q0| = cos(a/2) of the angle a between them;
    // 2 sin(a/2), close to a, needs only a square root (the same bits on
    // every platform).
    const double c = (q[0] * q0[0] + q[1] * q0[1] + q[2] * q0[2] + q[3] * q0[3]) / (qq * qq0);
    const double s2 = 1.0 - c * c;
    const double chord = 2.0 * std::sqrt(s2 > 0.0 ? s2 : 0.0);
    return chord <= settings_.sleepAngle;
}

// Deepest that a corner of body a lies inside box b, measured from b's
// nearest face (0 when none is inside).
double Scene::cornerDepth(int a, int b) const {
    const double* pb = &a_.bodyPos[3 * b];
    const double* qb = &a_.bodyQ[4 * b];
    const double* size = &a_.bodyBoxSize[3 * b];
    const double qn = std::sqrt(qb[0] * qb[0] + qb[1] * qb[1] + qb[2] * qb[2] + qb[3] * qb[3]);
    const double back[4] = {-qb[0] / qn, -qb[1] / qn, -qb[2] / qn, qb[3] / qn};
    const double* corners = &a_.bodyVerts[24 * a];
    double deepest = 0.0;
    for (int k = 0; k < 8; ++k) {
        double v[3] = {corners[3 * k] - pb[0], corners[3 * k + 1] - pb[1],
                       corners[3 * k + 2] - pb[2]};
        RotateVecByQ(v, back);  // into b's frame
        double d = size[0] / 2 - std::fabs(v[0]);
        d = std::min(d, size[1] / 2 - std::fabs(v[1]));
        d = std::min(d, size[2] / 2 - std::fabs(v[2]));
        if (d > deepest) deepest = d;
    }
    return deepest;
}

// Whether body i may fall asleep now: no body faster than the wake speed
// overlaps its bounding sphere (it would sleep on something still sliding,
// or just before a hit; spin is left out, boxes in a pile rock in place),
// and, for its first three sleep times of stillness, it does not overlap a
// neighbour deeper than sleepOverlap (a sleeping pair would keep that overlap
// for good).
bool Scene::maySleep(int i) const {
    const int n = bodyCount();
    const double* ci = &a_.bodyPos[3 * i];
    // An overlap that three sleep times of stillness have not undone is
    // stuck; it no longer keeps the body awake.
    const bool overlapMatters = stillTime_[i] < 3.0 * settings_.sleepTime;
    for (int j = 0; j < n; ++j) {
        if (j == i) continue;
        if (!CheckCollisionByBoundingSphere(ci, &a_.bodyPos[3 * j], a_.bodyRadius[i],
                                            a_.bodyRadius[j]))
            continue;
        if (a_.bodyState[j] != -1 && len3(&a_.bodyVel[3 * j]) > settings_.wakeSpeed)
            return false;
        if (overlapMatters &&
            (cornerDepth(i, j) > settings_.sleepOverlap ||
             cornerDepth(j, i) > settings_.sleepOverlap))
            return false;
    }
    return true;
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
            const double quad[12] = {s.corners[0].x, s.corners[0].y, s.corners[0].z,
                                     s.corners[1].x, s.corners[1].y, s.corners[1].z,
                                     s.corners[2].x, s.corners[2].y, s.corners[2].z,
                                     s.corners[3].x, s.corners[3].y, s.corners[3].z};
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
