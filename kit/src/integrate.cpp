// Integration of the solver step.
//
// prepareBodies reads bodyState, bodyVel, bodyAngVel, bodyMass, bodyPos,
// bodyQ and the body-frame inverse inertia; writes bodyState (woken bodies),
// bodyPrevPos, bodyPrevQ, bodyInvInertia (world frame) and the workspace's
// inverse masses and step displacements (and the slow times and sleep rings
// of the islands it wakes).
// integrateVelocities reads gravity and wind, the workspace's inverse masses
// (which bodies move), bodyMass, bodyInvInertia, bodyQ, the body-frame
// inertia and the drag arrays, and writes bodyVel and bodyAngVel of moving
// bodies (gravity and drag through the library's SimulateNaturalForce).
// integratePositions reads bodyVel and bodyAngVel and writes bodyPos, bodyQ
// and the workspace's displacements of moving bodies.
// finishBodies reads bodyPos, bodyQ, bodyLocalVerts, the body-frame inverse
// inertia and the contact list and writes bodyVerts and bodyInvInertia of
// moving bodies, and the workspace's push-out velocities of the contacts'
// bodies (cleared).
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "body_math.hpp"
#include "body_state.hpp"
#include "integrate.hpp"
#include "stages.hpp"
#include "thread_pool.hpp"
#include "torvik.h"

namespace torvik::kit::detail {

namespace {

[[noreturn]] void refuse(const std::string& what) {
    throw std::invalid_argument("torvik::kit::Scene::step: " + what);
}

std::string num(double v) {
    std::ostringstream os;
    os << std::setprecision(9) << v;
    return os.str();
}

}  // namespace

void checkStep(const SceneSettings& st, const BodyArrays& a, const std::vector<double>& inertia,
               double dt) {
    if (!(dt > 0.0) || !std::isfinite(dt)) refuse("dt must be positive and finite, got " + num(dt));
    if (dt > kMaxStep) refuse("dt " + num(dt) + " is too long: at most " + num(kMaxStep) + " s");
    if (st.stepper != Stepper::Drivers) return;
    // The drivers integrate drag and rolling resistance explicitly over the
    // whole step: v' = v (1 - c dt). Beyond c dt = 2 each step grows the
    // motion it should damp, so such a step is refused (the solver step
    // instead limits the drag to what each sub-step can take).
    const int n = static_cast<int>(a.bodyMass.size());
    for (int i = 0; i < n; ++i) {
        if (a.bodyState[i] == kResting) continue;
        const double m = a.bodyMass[i];
        const double k1 = a.bodyLinearDrag[i];
        if (k1 * dt / m > 2.0)
            refuse("linearDrag " + num(k1) + " of body " + std::to_string(i) +
                   " is too strong for dt " + num(dt) +
                   ": the drivers' step needs at most 2 * mass / dt = " + num(2.0 * m / dt));
        const double* I = &inertia[9 * i];
        const double smallest = std::fmin(I[0], std::fmin(I[4], I[8]));
        const double mean = (I[0] + I[4] + I[8]) / 3.0;
        const double d = st.contactSpinDamping;
        if (d * dt * mean / smallest > 2.0)
            refuse("contactSpinDamping " + num(d) + " is too strong for dt " + num(dt) +
                   " and body " + std::to_string(i) + ": the drivers' step needs at most " +
                   num(2.0 * smallest / (mean * dt)) + " for it");
    }
}

// M = R L R^T for the rotation R of the unit quaternion q.
void worldInverseInertia(double* m, const double* l, const double* q) {
    double r[9];
    quatToMatrix(r, q);
    double rl[9];  // R L
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rl[3 * i + j] = r[3 * i] * l[j] + r[3 * i + 1] * l[3 + j] + r[3 * i + 2] * l[6 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] =
                rl[3 * i] * r[3 * j] + rl[3 * i + 1] * r[3 * j + 1] + rl[3 * i + 2] * r[3 * j + 2];
}

void readyBody(StageContext& c, int i) {
    BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    for (int k = 0; k < 3; ++k) {
        a.bodyPrevPos[3 * i + k] = a.bodyPos[3 * i + k];
        w.moved[3 * i + k] = 0.0;
        w.turned[3 * i + k] = 0.0;
    }
    for (int k = 0; k < 4; ++k) a.bodyPrevQ[4 * i + k] = a.bodyQ[4 * i + k];
    if (a.bodyState[i] == kResting || !isDynamic(c, i)) {
        w.invMass[i] = 0.0;
        return;
    }
    w.invMass[i] = 1.0 / a.bodyMass[i];
    worldInverseInertia(&a.bodyInvInertia[9 * i], &c.invInertiaLocal[9 * i], &a.bodyQ[4 * i]);
}

int prepareBodies(StageContext& c) {
    BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    const int n = static_cast<int>(a.bodyMass.size());
    const std::size_t un = static_cast<std::size_t>(n);
    // Every body is looked at after a host change (readied is then 0) or a
    // solve that moved a resting body; otherwise only last step's awake
    // bodies can have changed since.
    const bool everyBody = w.scanAll || w.readied != un;
    w.scanAll = false;
    w.lookedAtAll = everyBody;
    w.invMass.resize(un);
    w.moved.resize(3 * un);
    w.turned.resize(3 * un);
    // The push-out velocities are zero between steps (finishBodies clears
    // what the solve left on bodies it does not integrate).
    if (everyBody) {
        w.pushVel.assign(6 * un, 0.0);
    } else {
        w.pushVel.resize(6 * un, 0.0);
    }
    if (w.slowTime.size() != un) w.slowTime.resize(un, 0.0);
    if (w.sleepRing.size() != un) {
        const std::size_t old = w.sleepRing.size();
        w.sleepRing.resize(un);
        for (std::size_t i = old; i < un; ++i) w.sleepRing[i] = static_cast<int>(i);
    }
    // A resting body the host set moving wakes with its island, and so do
    // the bodies that fell asleep with a body the host set moving.
    w.awake.swap(w.wasAwake);
    w.awake.clear();
    if (everyBody) {
        for (int i = 0; i < n; ++i) {
            if (a.bodyState[i] != kResting) {
                if (w.sleepRing[static_cast<std::size_t>(i)] != i) wakeIsland(c, i);
                continue;
            }
            const double* v = &a.bodyVel[3 * i];
            const double* o = &a.bodyAngVel[3 * i];
            if (v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0 || o[0] != 0.0 || o[1] != 0.0 ||
                o[2] != 0.0)
                wakeIsland(c, i);
        }
        w.awake.clear();
        w.resting = 0;
        for (int i = 0; i < n; ++i) {
            if (a.bodyState[i] != kResting) {
                w.awake.push_back(i);
            } else {
                w.resting += isDynamic(c, i);
            }
        }
    } else {
        // The bodies still awake of last step's (ascending), then the
        // islands of those the host woke alone, appended by wakeIsland.
        for (const int i : w.wasAwake)
            if (i < n && a.bodyState[i] != kResting) w.awake.push_back(i);
        const std::size_t stillAwake = w.awake.size();
        for (std::size_t k = 0; k < stillAwake; ++k) {
            const int i = w.awake[k];
            if (w.sleepRing[static_cast<std::size_t>(i)] != i) wakeIsland(c, i);
        }
        if (w.awake.size() > stillAwake) std::sort(w.awake.begin(), w.awake.end());
    }
    // Readied: the awake bodies, the bodies awake in the last step (some
    // fell asleep or were put to rest since, or the host moved another body
    // into their index) and the bodies new to the workspace; every other
    // body rests and was readied as resting before.
    for (const int i : w.wasAwake)
        if (i < n) readyBody(c, i);
    for (int i = static_cast<int>(w.readied); i < n; ++i) readyBody(c, i);
    w.readied = un;
    parallelFor(c.pool, w.awake.size(), grain::kBodies, [&c](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) readyBody(c, c.work.awake[k]);
    });
    return static_cast<int>(w.awake.size());
}

void wakeIsland(StageContext& c, int i) {
    SolverWorkspace& w = c.work;
    int j = i;
    do {
        const int next = w.sleepRing[static_cast<std::size_t>(j)];
        w.sleepRing[static_cast<std::size_t>(j)] = j;
        if (c.a.bodyState[j] == kResting && isDynamic(c, j)) {
            c.a.bodyState[j] = 0;
            --w.resting;
            w.slowTime[static_cast<std::size_t>(j)] = 0.0;
            readyBody(c, j);
            w.awake.push_back(j);
        }
        j = next;
    } while (j != i);
}

// Drag, as SimulateNaturalForce integrates it, takes (k1 + k2 |v|) h / m of
// the velocity relative to the medium per sub-step; above 1 that would turn
// the motion around and, above 2, grow it. The coefficients are scaled down
// so that at most the whole relative velocity is taken: a drag the sub-step
// cannot resolve stops the body in the medium within the sub-step. The spin
// is treated alike with the largest inverse moment of inertia.
struct Drag {
    double linear, quad, angular;
};

Drag stableDrag(const BodyArrays& a, const double* invLocal, int i, const double* gravity,
                double h) {
    Drag d{a.bodyLinearDrag[i], a.bodyQuadDrag[i], a.bodyAngularDrag[i]};
    if (d.linear == 0.0 && d.quad == 0.0) return d;
    const double* v = &a.bodyVel[3 * i];
    const double vg[3] = {v[0] + gravity[0] * h, v[1] + gravity[1] * h, v[2] + gravity[2] * h};
    const double take = (d.linear + d.quad * len3(vg)) * h / a.bodyMass[i];
    if (take > 1.0) {
        d.linear /= take;
        d.quad /= take;
    }
    if (d.angular > 0.0) {
        const double maxInv = std::fmax(invLocal[0], std::fmax(invLocal[4], invLocal[8]));
        const double spin =
            d.angular * (d.linear + d.quad * len3(&a.bodyAngVel[3 * i])) * h * maxInv;
        if (spin > 1.0) d.angular /= spin;
    }
    return d;
}

// The force and torque the host holds on body i over the step, for one
// sub-step of h.
void heldForce(StageContext& c, int i, double h) {
    const double* f = &c.kinds.force[3 * i];
    const double* t = &c.kinds.torque[3 * i];
    if (f[0] == 0.0 && f[1] == 0.0 && f[2] == 0.0 && t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0)
        return;
    double* v = &c.a.bodyVel[3 * i];
    const double s = h / c.a.bodyMass[i];
    for (int k = 0; k < 3; ++k) v[k] += f[k] * s;
    double dw[3];
    mulMat3(dw, &c.a.bodyInvInertia[9 * i], t);
    double* w = &c.a.bodyAngVel[3 * i];
    for (int k = 0; k < 3; ++k) w[k] += dw[k] * h;
}

void integrateVelocities(StageContext& c, double h, std::size_t from, std::size_t to) {
    BodyArrays& a = c.a;
    const double gravity[3] = {c.settings.gravity.x, c.settings.gravity.y, c.settings.gravity.z};
    const double wind[3] = {c.settings.wind.x, c.settings.wind.y, c.settings.wind.z};
    for (std::size_t at = from; at < to; ++at) {
        const int i = c.work.awake[at];
        if (c.work.invMass[i] == 0.0) continue;
        const double* invLocal = &c.invInertiaLocal[9 * i];
        const Drag d = stableDrag(a, invLocal, i, gravity, h);
        SimulateNaturalForce(&a.bodyVel[3 * i], &a.bodyAngVel[3 * i], a.bodyMass[i],
                             &a.bodyInvInertia[9 * i], gravity, wind, d.linear, d.quad, d.angular,
                             h, 0);
        if (c.kinds.force != nullptr) heldForce(c, i, h);
    }
}

namespace {

// q turned by the rotation vector w h: q += h/2 (w, 0) q, back to unit length.
void turnQuat(double* out, const double* q, const double* w, double h) {
    const double hh = 0.5 * h;
    const double wx = w[0] * hh, wy = w[1] * hh, wz = w[2] * hh;
    const double x = q[0], y = q[1], z = q[2], s = q[3];
    const double nq[4] = {x + (s * wx + (wy * z - wz * y)), y + (s * wy + (wz * x - wx * z)),
                          z + (s * wz + (wx * y - wy * x)), s - (wx * x + wy * y + wz * z)};
    const double len = quatNorm(nq);
    for (int k = 0; k < 4; ++k) out[k] = nq[k] / len;
}

// The rotation matrix of the pose q (quatToMatrix's entries), each stored
// on its own through a volatile array: grouped, the entries 2 (x y -+ z w)
// are where gcc's vectoriser at -march=native fuses one product into the
// sum and difference of the other (fmaddsub) in spite of -ffp-contract=off,
// and the bits would differ from every other build.
void poseMatrix(double* r, const double* q) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    volatile double m[9];
    m[0] = 1.0 - 2.0 * (y * y + z * z);
    m[1] = 2.0 * (x * y - z * w);
    m[2] = 2.0 * (x * z + y * w);
    m[3] = 2.0 * (x * y + z * w);
    m[4] = 1.0 - 2.0 * (x * x + z * z);
    m[5] = 2.0 * (y * z - x * w);
    m[6] = 2.0 * (x * z - y * w);
    m[7] = 2.0 * (y * z + x * w);
    m[8] = 1.0 - 2.0 * (x * x + y * y);
    for (int k = 0; k < 9; ++k) r[k] = m[k];
}

// out = R v and out = R^T v for a rotation matrix R.
void toWorld(double* out, const double* r, const double* v) { mulMat3(out, r, v); }

void toBody(double* out, const double* r, const double* v) {
    out[0] = r[0] * v[0] + r[3] * v[1] + r[6] * v[2];
    out[1] = r[1] * v[0] + r[4] * v[1] + r[7] * v[2];
    out[2] = r[2] * v[0] + r[5] * v[1] + r[8] * v[2];
}

// out = R diag(d) R^T v for a rotation matrix R.
void turnDiagonal(double* out, const double* r, const double* d, const double* v) {
    double b[3];
    toBody(b, r, v);
    for (int k = 0; k < 3; ++k) b[k] *= d[k];
    toWorld(out, r, b);
}

// The spin w = R I^-1 R^T L of a pose q whose energy w . L exceeds `before`
// (the midpoint rule's error at a fast turn): L turned in body axes, along
// the sphere of its length, toward less energy (the gradient of the energy,
// I^-1 L, less its part along L) until the energy is `before` again. The
// length of L stays exact; its direction moves by as little as that takes.
void keepSpinEnergy(double* w, const double* L, const double* r, const double* inverse,
                    double before) {
    double lb[3];
    toBody(lb, r, L);
    const double length2 = dot3(lb, lb);
    for (int round = 0; round < 3; ++round) {
        const double wb[3] = {inverse[0] * lb[0], inverse[1] * lb[1], inverse[2] * lb[2]};
        const double excess = dot3(wb, lb) - before;
        if (!(excess > 0.0)) break;
        const double along = dot3(wb, lb) / length2;
        const double g[3] = {wb[0] - along * lb[0], wb[1] - along * lb[1], wb[2] - along * lb[2]};
        const double slope = 2.0 * dot3(g, wb);
        if (!(slope > 0.0)) break;
        const double step = excess / slope;
        for (int k = 0; k < 3; ++k) lb[k] -= step * g[k];
        const double fix = std::sqrt(length2 / dot3(lb, lb));
        for (double& x : lb) x *= fix;
    }
    const double wb[3] = {inverse[0] * lb[0], inverse[1] * lb[1], inverse[2] * lb[2]};
    toWorld(w, r, wb);
    // What the turn of L along its sphere could not take: the spin scaled.
    double lw[3];
    toWorld(lw, r, lb);
    const double now = dot3(w, lw);
    if (now > before) {
        const double scale = std::sqrt(before / now);
        for (int k = 0; k < 3; ++k) w[k] *= scale;
    }
}

}  // namespace

// A body whose inertia is not a multiple of the identity turns its spin as
// it rotates (Euler's equations). Over a sub-step the angular momentum
// L = R I R^T w stays what the contacts left it: the body turns with the
// spin of the midpoint pose (Euler's equations over half the sub-step) and
// leaves with the spin that L gives in the new pose. So a torque-free body keeps L exactly,
// direction and length; the energy w . L / 2 follows the midpoint rule (bounded, no drift), and
// where it would rise within a sub-step, L is turned in body axes back to
// the energy it had, keeping its length.
void integratePositions(StageContext& c, double h, std::size_t from, std::size_t to) {
    BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    for (std::size_t at = from; at < to; ++at) {
        const int i = w.awake[at];
        // A kinematic body moves with the velocities the host gave it.
        const bool dynamic = w.invMass[i] != 0.0;
        if (!dynamic && !movesKinematic(c, i)) continue;
        const double* v = &a.bodyVel[3 * i];
        double* o = &a.bodyAngVel[3 * i];
        double* p = &a.bodyPos[3 * i];
        double* q = &a.bodyQ[4 * i];
        const double* I = &c.inertia[9 * i];
        const double* J = &c.invInertiaLocal[9 * i];
        const double moment[3] = {I[0], I[4], I[8]};
        const double inverse[3] = {J[0], J[4], J[8]};
        const bool turns = dynamic && !(moment[0] == moment[1] && moment[1] == moment[2]);
        double spin[3] = {o[0], o[1], o[2]};
        double L[3] = {0.0, 0.0, 0.0};
        if (turns) {
            // In body axes: L_b = I R^T w, and over half the sub-step
            // dL_b/dt = L_b x w_b gives the midpoint spin, turned to
            // world axes by the midpoint pose R (1 + h/2 [w_b]x).
            double r[9];
            poseMatrix(r, q);
            double wb[3];
            toBody(wb, r, o);
            const double lb[3] = {moment[0] * wb[0], moment[1] * wb[1], moment[2] * wb[2]};
            toWorld(L, r, lb);
            double turn[3];
            cross3(turn, lb, wb);
            const double hh = 0.5 * h;
            const double wm[3] = {inverse[0] * (lb[0] + hh * turn[0]),
                                  inverse[1] * (lb[1] + hh * turn[1]),
                                  inverse[2] * (lb[2] + hh * turn[2])};
            double lean[3];
            cross3(lean, wb, wm);
            const double wmid[3] = {wm[0] + hh * lean[0], wm[1] + hh * lean[1],
                                    wm[2] + hh * lean[2]};
            toWorld(spin, r, wmid);
        }
        // The push-out moves the body too, and is then dropped.
        double* pv = &w.pushVel[6 * static_cast<std::size_t>(i)];
        for (int k = 0; k < 3; ++k) {
            const double dx = (v[k] + pv[k]) * h;
            p[k] += dx;
            w.moved[3 * i + k] += dx;
            spin[k] += pv[3 + k];
            w.turned[3 * i + k] += spin[k] * h;
        }
        for (int k = 0; k < 6; ++k) pv[k] = 0.0;
        double nq[4];
        turnQuat(nq, q, spin, h);
        for (int k = 0; k < 4; ++k) q[k] = nq[k];
        if (!turns) continue;
        double r[9];
        poseMatrix(r, q);
        double after[3];
        turnDiagonal(after, r, inverse, L);
        const double before = dot3(o, L);
        if (dot3(after, L) > before) keepSpinEnergy(after, L, r, inverse, before);
        for (int k = 0; k < 3; ++k) o[k] = after[k];
    }
}

// The solve pushes out bodies it does not integrate too (a contact's
// partner of infinite mass, or resting): their push-out velocities are
// cleared here, so that all are zero between steps. A resting body the
// solve set moving (only a non-finite impulse can) makes the next step look
// at every body, as a host's change would.
void clearContactPush(StageContext& c, const ContactList& contacts) {
    SolverWorkspace& w = c.work;
    const auto clear = [&](int i) {
        double* pv = &w.pushVel[6 * static_cast<std::size_t>(i)];
        for (int k = 0; k < 6; ++k) pv[k] = 0.0;
        if (c.a.bodyState[i] != kResting) return;
        const double* v = &c.a.bodyVel[3 * i];
        const double* o = &c.a.bodyAngVel[3 * i];
        if (v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0 || o[0] != 0.0 || o[1] != 0.0 || o[2] != 0.0)
            w.scanAll = true;
    };
    for (const Contact& k : contacts) {
        clear(k.bodyA);
        if (k.bodyB >= 0) clear(k.bodyB);
    }
}

void finishBodies(StageContext& c, const ContactList& contacts) {
    BodyArrays& a = c.a;
    clearContactPush(c, contacts);
    parallelFor(c.pool, c.work.awake.size(), grain::kBodies, [&](std::size_t from, std::size_t to) {
        for (std::size_t n = from; n < to; ++n) {
            const int i = c.work.awake[n];
            if (c.work.invMass[i] == 0.0 && !movesKinematic(c, i)) continue;
            const double* q = &a.bodyQ[4 * i];
            double r[9];
            quatToMatrix(r, q);
            const double* p = &a.bodyPos[3 * i];
            const double* local = &a.bodyLocalVerts[24 * i];
            double* world = &a.bodyVerts[24 * i];
            for (int k = 0; k < 8; ++k) {
                const double* l = local + 3 * k;
                double v[3];
                mulMat3(v, r, l);
                world[3 * k] = p[0] + v[0];
                world[3 * k + 1] = p[1] + v[1];
                world[3 * k + 2] = p[2] + v[2];
            }
            if (c.work.invMass[i] == 0.0) continue;  // kinematic: no inertia
            worldInverseInertia(&a.bodyInvInertia[9 * i], &c.invInertiaLocal[9 * i], q);
        }
    });
}

}  // namespace torvik::kit::detail
