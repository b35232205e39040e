// The drivers' step: the library's own pipeline, kept bit for bit. The
// pre-calculation pass integrates every moving body; the pair pass (the
// driver's, or the sweep-and-prune pass with the same bits) answers each
// touching pair with one impulse; then, body by body, deferred contacts and
// static geometry through the world responses, rolling resistance, the
// separation pushes and the kit's sleeping test.
#include <algorithm>
#include <cmath>
#include <vector>

#include "body_math.hpp"
#include "body_state.hpp"
#include "broad_phase.hpp"
#include "driver_calls.hpp"
#include "torvik.h"
#include "torvik/kit.hpp"

namespace torvik::kit {
namespace {
// Speed at which the body approaches the geometry at the mean contact point of
// the sums (positive when moving into it): -(vel + angVel x r) . unit(normalSum).
double approachSpeed(const double* pos, const double* vel, const double* angVel,
                     const double* posSum, const double* normalSum, int count) {
    const double r[3] = {posSum[0] / count - pos[0], posSum[1] / count - pos[1],
                         posSum[2] / count - pos[2]};
    const double vp[3] = {vel[0] + (angVel[1] * r[2] - angVel[2] * r[1]),
                          vel[1] + (angVel[2] * r[0] - angVel[0] * r[2]),
                          vel[2] + (angVel[0] * r[1] - angVel[1] * r[0])};
    const double l = detail::len3(normalSum);
    if (!(l > 0.0)) return 0.0;
    return -(vp[0] * normalSum[0] + vp[1] * normalSum[1] + vp[2] * normalSum[2]) / l;
}

}  // namespace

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
            detail::placeCorners(from, &a_.bodyLocalVerts[24 * i], prevQ, prevPos);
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
        double quad[12];
        detail::packCorners(quad, s);
        const double n[3] = {s.normal.x, s.normal.y, s.normal.z};
        switch (s.kind) {
            case ShapeKind::Plane:
                // The push carries the box TORVIK_PLANE_MARGIN beyond the
                // plane; keep planeMargin of that.
                if (GetCollisionPosFromInfParaPlateToBox(verts, s.coord, s.side, s.axis, posSum,
                                                         normalSum, pushSum, &count))
                    pushSum[s.axis] += (settings_.planeMargin - TORVIK_PLANE_MARGIN) * s.side;
                break;
            case ShapeKind::Plate:
                // The plate pushes a fixed TORVIK_PLATE_PUSH per corner; push instead by
                // how far the mean contact point lies behind the plate,
                // along the plate's normal.
                if (GetCollisionPosFromParaPlateToBox(verts, quad, n, s.side, s.axis, posSum,
                                                      normalSum, pushSum, &count)) {
                    const double nl = detail::len3(n);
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
                    GetCollisionPosFrom4PolyToBox2(verts, pos, quad, n, posSum, normalSum, pushSum,
                                                   &count);
                else
                    GetCollisionPosFrom4PolyToBox(verts, fromVerts(), quad, n, posSum, normalSum,
                                                  pushSum, &count);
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

StepProfile Scene::stepDrivers(double dt) {
    const int n = bodyCount();
    const SceneSettings& st = settings_;
    const double gravity[3] = {st.gravity.x, st.gravity.y, st.gravity.z};
    const double wind[3] = {st.wind.x, st.wind.y, st.wind.z};

    // Which bodies the pre-calculation integrates.
    moved_.assign(a_.bodyState.begin(), a_.bodyState.end());
    for (int& m : moved_) m = (m != detail::kResting);

    detail::preCalculation(a_, dt, gravity, wind);

    const bool sweep = st.pairPass == PairPass::SweepAndPrune ||
                       (st.pairPass == PairPass::Auto && n > st.sweepAndPruneAbove);
    if (sweep) {
        detail::sweepCollisionPass(sweep_, a_, st.wakeImpulse);
    } else {
        detail::collisionPass(a_, st.wakeImpulse);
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
            const double approach = approachSpeed(pos, vel, angVel, &a_.bodyContactPosSum[3 * i],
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
        const double qn = detail::quatNorm(q);
        if (qn > 0.0 && qn != 1.0) {
            for (int k = 0; k < 4; ++k) q[k] /= qn;
        }
        rebuildCorners(i);
        if (st.rotateInertia) turnInertia(i);
    }

    // Sleeping and waking.
    if (st.sleeping) {
        // maySleep(i) asks every other body whether its sphere touches i's;
        // here only the partners the broad phase gives for the library's own
        // sphere test are asked, which are all the bodies that pass it, and
        // each is asked the same questions in the same state. maySleep's
        // answer is "no body j blocks i", a conjunction of questions that
        // have no effect, so asking them for fewer j (all that can block)
        // gives the same answer. Positions and radii do not change in this
        // loop, so the partners, found when first needed (in the pair pass's
        // broad phase scratch, which is rebuilt at its next use), stay
        // valid; states and velocities are read when asked, as maySleep
        // reads them.
        bool partnersFound = false;
        BroadPhaseWorkspace& broad = sweep_.broad;
        const auto findPartners = [&]() {
            detail::BroadPhaseInput in;
            in.count = n;
            in.centre = a_.bodyPos.data();
            in.radius = a_.bodyRadius.data();
            in.specialsMeetAll = true;
            const double* pos = a_.bodyPos.data();
            const double* radius = a_.bodyRadius.data();
            detail::findPairs(
                broad, in,
                [pos, radius](int i, int j) {
                    return CheckCollisionByBoundingSphere(pos + 3 * i, pos + 3 * j, radius[i],
                                                          radius[j]) != 0;
                },
                nullptr);
            detail::neighbours(broad, n);
            partnersFound = true;
        };
        const auto maySleepNow = [&](int i) -> bool {
            if (!partnersFound) findPartners();
            const double* ci = &a_.bodyPos[3 * i];
            const bool overlapMatters = stillTime_[i] < 3.0 * st.sleepTime;
            for (std::uint32_t p = broad.partnerStart[static_cast<std::size_t>(i)];
                 p < broad.partnerStart[static_cast<std::size_t>(i) + 1]; ++p) {
                const int j = broad.partners[p];
                // The body of maySleep's loop, unchanged.
                if (!CheckCollisionByBoundingSphere(ci, &a_.bodyPos[3 * j], a_.bodyRadius[i],
                                                    a_.bodyRadius[j]))
                    continue;
                if (a_.bodyState[j] != detail::kResting &&
                    detail::len3(&a_.bodyVel[3 * j]) > st.wakeSpeed)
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
                if (a_.bodyState[i] != detail::kResting) {  // woken in the pair pass
                    restartStill(i);
                } else if (detail::len3(vel) > st.wakeSpeed ||
                           detail::len3(angVel) * a_.bodyRadius[i] > st.wakeSpeed) {
                    a_.bodyState[i] = 0;  // a hit that sets it moving
                    restartStill(i);
                } else {
                    for (int k = 0; k < 3; ++k) vel[k] = angVel[k] = 0.0;
                }
                continue;
            }
            if (a_.bodyState[i] == detail::kResting) continue;
            if (!touched_[i] || !stillSince(i)) {
                restartStill(i);
                continue;
            }
            stillTime_[i] += dt;
            if (stillTime_[i] >= st.sleepTime && maySleepNow(i)) {
                a_.bodyState[i] = detail::kResting;
                for (int k = 0; k < 3; ++k) vel[k] = angVel[k] = 0.0;
                restartStill(i);
            }
        }
    }
    StepProfile profile;
    for (int i = 0; i < n; ++i) profile.bodiesMoved += moved_[i];
    profile.bodiesAsleep = restingCount();
    return profile;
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
    if (!(detail::len3(d) <= settings_.sleepDistance)) return false;
    const double* q = &a_.bodyQ[4 * i];
    const double* q0 = &stillQ_[4 * i];
    const double qq = detail::quatNorm(q);
    const double qq0 = detail::quatNorm(q0);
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
    const double qn = detail::quatNorm(qb);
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
        if (a_.bodyState[j] != detail::kResting &&
            detail::len3(&a_.bodyVel[3 * j]) > settings_.wakeSpeed)
            return false;
        if (overlapMatters && (cornerDepth(i, j) > settings_.sleepOverlap ||
                               cornerDepth(j, i) > settings_.sleepOverlap))
            return false;
    }
    return true;
}

}  // namespace torvik::kit
