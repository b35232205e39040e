// Integration of the solver step.
//
// prepareBodies reads bodyState, bodyVel, bodyAngVel, bodyMass, bodyPos,
// bodyQ and the body-frame inverse inertia; writes bodyState (woken bodies),
// bodyPrevPos, bodyPrevQ, bodyInvInertia (world frame) and the workspace's
// inverse masses and step displacements.
// integrateVelocities reads bodyMass, bodyInvInertia and the drag arrays and
// writes bodyVel and bodyAngVel of moving bodies (gravity and drag through
// the library's SimulateNaturalForce).
// integratePositions reads bodyVel and bodyAngVel and writes bodyPos, bodyQ
// and the workspace's displacements of moving bodies.
// finishBodies writes bodyVerts and bodyInvInertia of moving bodies.
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "body_math.hpp"
#include "integrate.hpp"
#include "stages.hpp"
#include "thread_pool.hpp"
#include "torvik.h"

namespace torvik::kit::detail {

// Bodies per chunk of the per-body loops, which run on the scene's threads:
// each body's values depend on that body alone.
constexpr std::size_t kBodyGrain = 64;

void checkStep(double dt) {
    if (!(dt > 0.0) || !std::isfinite(dt)) {
        std::ostringstream os;
        os << "torvik::kit::Scene::step: dt must be positive and finite, got "
           << std::setprecision(9) << dt;
        throw std::invalid_argument(os.str());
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
            m[3 * i + j] = rl[3 * i] * r[3 * j] + rl[3 * i + 1] * r[3 * j + 1] +
                           rl[3 * i + 2] * r[3 * j + 2];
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
    if (a.bodyState[i] == -1) {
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
    for (int i = 0; i < n; ++i) {
        if (a.bodyState[i] != -1) {
            if (w.sleepRing[static_cast<std::size_t>(i)] != i) wakeIsland(c, i);
            continue;
        }
        const double* v = &a.bodyVel[3 * i];
        const double* o = &a.bodyAngVel[3 * i];
        if (v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0 || o[0] != 0.0 || o[1] != 0.0 ||
            o[2] != 0.0)
            wakeIsland(c, i);
    }
    parallelFor(c.pool, un, kBodyGrain, [&c](std::size_t from, std::size_t to) {
        for (int i = static_cast<int>(from); i < static_cast<int>(to); ++i) readyBody(c, i);
    });
    int moving = 0;
    for (int i = 0; i < n; ++i) moving += a.bodyState[i] != -1;
    return moving;
}

void wakeIsland(StageContext& c, int i) {
    SolverWorkspace& w = c.work;
    int j = i;
    do {
        const int next = w.sleepRing[static_cast<std::size_t>(j)];
        w.sleepRing[static_cast<std::size_t>(j)] = j;
        if (c.a.bodyState[j] == -1) {
            c.a.bodyState[j] = 0;
            w.slowTime[static_cast<std::size_t>(j)] = 0.0;
            readyBody(c, j);
        }
        j = next;
    } while (j != i);
}

void integrateVelocities(StageContext& c, double h) {
    BodyArrays& a = c.a;
    const double gravity[3] = {c.settings.gravity.x, c.settings.gravity.y, c.settings.gravity.z};
    const double wind[3] = {c.settings.wind.x, c.settings.wind.y, c.settings.wind.z};
    const int n = static_cast<int>(a.bodyMass.size());
    parallelFor(c.pool, static_cast<std::size_t>(n), kBodyGrain, [&](std::size_t from, std::size_t to) {
    for (int i = static_cast<int>(from); i < static_cast<int>(to); ++i) {
        if (c.work.invMass[i] == 0.0) continue;
        SimulateNaturalForce(&a.bodyVel[3 * i], &a.bodyAngVel[3 * i], a.bodyMass[i],
                             &a.bodyInvInertia[9 * i], gravity, wind, a.bodyLinearDrag[i],
                             a.bodyQuadDrag[i], a.bodyAngularDrag[i], h, 0);
    }
    });
}

void integratePositions(StageContext& c, double h) {
    BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    const int n = static_cast<int>(a.bodyMass.size());
    parallelFor(c.pool, static_cast<std::size_t>(n), kBodyGrain, [&](std::size_t from, std::size_t to) {
    for (int i = static_cast<int>(from); i < static_cast<int>(to); ++i) {
        if (w.invMass[i] == 0.0) continue;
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
    });
}

void finishBodies(StageContext& c) {
    BodyArrays& a = c.a;
    const int n = static_cast<int>(a.bodyMass.size());
    parallelFor(c.pool, static_cast<std::size_t>(n), kBodyGrain, [&](std::size_t from, std::size_t to) {
    for (int i = static_cast<int>(from); i < static_cast<int>(to); ++i) {
        if (c.work.invMass[i] == 0.0) continue;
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
        worldInverseInertia(&a.bodyInvInertia[9 * i], &c.invInertiaLocal[9 * i], q);
    }
    });
}

}  // namespace torvik::kit::detail
