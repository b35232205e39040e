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
// finishBodies reads bodyPos, bodyQ, bodyLocalVerts and the body-frame
// inverse inertia and writes bodyVerts and bodyInvInertia of moving bodies.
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
    w.invMass.resize(un);
    w.moved.resize(3 * un);
    w.turned.resize(3 * un);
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
    for (int i = 0; i < n; ++i) {
        if (a.bodyState[i] != kResting) {
            if (w.sleepRing[static_cast<std::size_t>(i)] != i) wakeIsland(c, i);
            continue;
        }
        const double* v = &a.bodyVel[3 * i];
        const double* o = &a.bodyAngVel[3 * i];
        if (v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0 || o[0] != 0.0 || o[1] != 0.0 || o[2] != 0.0)
            wakeIsland(c, i);
    }
    w.awake.clear();
    for (int i = 0; i < n; ++i)
        if (a.bodyState[i] != kResting) w.awake.push_back(i);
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

// Torque-free rotation of a body whose inertia is not a multiple of the
// identity turns its spin (Euler's equations: I dw/dt = -w x I w). Kept
// constant instead, the spin of a long box changes its energy as the body
// turns; taken explicitly, the term grows the energy at high spin. One
// Newton step of the implicit form in body axes, I (w' - w) + h w' x I w' = 0,
// stays stable at any spin and loses, rather than gains, energy (where the
// step overshoots, the spin is scaled back to the energy it had).
void gyroscopic(double* omega, const double* q, const double* inertiaLocal, double h) {
    const double I[3] = {inertiaLocal[0], inertiaLocal[4], inertiaLocal[8]};
    if (I[0] == I[1] && I[1] == I[2]) return;
    double r[9];
    quatToMatrix(r, q);
    // Body-axis spin: R^T w.
    const double wb[3] = {r[0] * omega[0] + r[3] * omega[1] + r[6] * omega[2],
                          r[1] * omega[0] + r[4] * omega[1] + r[7] * omega[2],
                          r[2] * omega[0] + r[5] * omega[1] + r[8] * omega[2]};
    const double Iw[3] = {I[0] * wb[0], I[1] * wb[1], I[2] * wb[2]};
    double f[3];
    cross3(f, wb, Iw);
    for (double& x : f) x *= h;
    // J = I + h (skew(w) I - skew(I w)).
    const double J[9] = {
        I[0], h * (-wb[2] * I[1] + Iw[2]), h * (wb[1] * I[2] - Iw[1]),  h * (wb[2] * I[0] - Iw[2]),
        I[1], h * (-wb[0] * I[2] + Iw[0]), h * (-wb[1] * I[0] + Iw[1]), h * (wb[0] * I[1] - Iw[0]),
        I[2]};
    double Jinv[9];
    if (GetInverseMatrix3x3(Jinv, J) != 1) return;
    double dw[3];
    mulMat3(dw, Jinv, f);
    double wn[3] = {wb[0] - dw[0], wb[1] - dw[1], wb[2] - dw[2]};
    if (!std::isfinite(wn[0]) || !std::isfinite(wn[1]) || !std::isfinite(wn[2])) return;
    // One Newton step is an approximation: at a turn of a radian or more
    // per sub-step it can overshoot. The energy of the spin may only fall.
    const double before = wb[0] * Iw[0] + wb[1] * Iw[1] + wb[2] * Iw[2];
    const double after = I[0] * wn[0] * wn[0] + I[1] * wn[1] * wn[1] + I[2] * wn[2] * wn[2];
    if (after > before) {
        const double scale = std::sqrt(before / after);
        for (double& x : wn) x *= scale;
    }
    mulMat3(omega, r, wn);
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
        gyroscopic(&a.bodyAngVel[3 * i], &a.bodyQ[4 * i], &c.inertia[9 * i], h);
        if (c.kinds.force != nullptr) heldForce(c, i, h);
    }
}

void integratePositions(StageContext& c, double h, std::size_t from, std::size_t to) {
    BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    for (std::size_t at = from; at < to; ++at) {
        const int i = w.awake[at];
        if (w.invMass[i] == 0.0 && !movesKinematic(c, i)) continue;
        const double* v = &a.bodyVel[3 * i];
        const double* o = &a.bodyAngVel[3 * i];
        double* p = &a.bodyPos[3 * i];
        double* q = &a.bodyQ[4 * i];
        for (int k = 0; k < 3; ++k) {
            const double dx = v[k] * h;
            p[k] += dx;
            w.moved[3 * i + k] += dx;
            w.turned[3 * i + k] += o[k] * h;
        }
        // q += h/2 (omega, 0) q, then back to unit length.
        const double hh = 0.5 * h;
        const double wx = o[0] * hh, wy = o[1] * hh, wz = o[2] * hh;
        const double x = q[0], y = q[1], z = q[2], s = q[3];
        double nq[4] = {x + (s * wx + (wy * z - wz * y)), y + (s * wy + (wz * x - wx * z)),
                        z + (s * wz + (wx * y - wy * x)), s - (wx * x + wy * y + wz * z)};
        const double len = quatNorm(nq);
        for (int k = 0; k < 4; ++k) q[k] = nq[k] / len;
    }
}

void finishBodies(StageContext& c) {
    BodyArrays& a = c.a;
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
