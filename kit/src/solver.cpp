// Solving the contacts: sequential impulses over sub-steps with soft contacts.
//
// Reads the contact list, bodyMass (through the workspace's inverse masses),
// bodyInvInertia (world frame, fixed over the step); writes bodyVel,
// bodyAngVel, bodyPos, bodyQ (through the integration of each sub-step), the
// workspace's step displacements and each point's accumulated impulses, which
// the next step starts from.
//
// A step of dt is cut into n sub-steps of h = dt / n. Each sub-step:
//   1. integrates gravity and drag into the velocities;
//   2. warm-starts: applies every point's accumulated impulse again;
//   3. solves each point with a push-out bias from its current separation,
//      as a soft constraint (a spring-damper of contactHertz and
//      contactDampingRatio, so that a deep overlap comes out smoothly instead
//      of in one kick), friction within the friction coefficient times the
//      normal impulse, the normal impulse never pulling;
//   4. moves the bodies with those velocities;
//   5. relaxes: solves again without the bias, so the velocity that pushed
//      the overlap out is taken back and the push adds no energy.
// After the sub-steps, points that closed faster than the restitution
// threshold get the pair's restitution.
//
// The current separation of a point follows the bodies' motion since the
// step began (displacement d and rotation vector r of each body):
//   s = s0 + n . ((dA + rA' x armA) - (dB + rB' x armB)),
// so the geometry is found once per step.
#include <algorithm>
#include <cmath>

#include "body_math.hpp"
#include "integrate.hpp"
#include "stages.hpp"

namespace torvik::kit::detail {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Softness {
    double biasRate = 0.0;
    double massScale = 1.0;
    double impulseScale = 0.0;
};

Softness makeSoft(double hertz, double zeta, double h) {
    if (hertz == 0.0) return Softness{};
    const double omega = 2.0 * kPi * hertz;
    const double a1 = 2.0 * zeta + h * omega;
    const double a2 = h * omega * a1;
    const double a3 = 1.0 / (1.0 + a2);
    return Softness{omega / a1, a2 * a3, a3};
}

// Velocity of body i at lever arm r: v + w x r (zero for static geometry).
inline void pointVelocity(const BodyArrays& a, int i, const double* r, double* out) {
    if (i < 0) {
        out[0] = out[1] = out[2] = 0.0;
        return;
    }
    const double* v = &a.bodyVel[3 * i];
    const double* w = &a.bodyAngVel[3 * i];
    out[0] = v[0] + (w[1] * r[2] - w[2] * r[1]);
    out[1] = v[1] + (w[2] * r[0] - w[0] * r[2]);
    out[2] = v[2] + (w[0] * r[1] - w[1] * r[0]);
}

// Applies impulse p (world) at lever arm r to body i, with the given sign.
inline void applyImpulse(BodyArrays& a, const SolverWorkspace& w, int i, const double* r,
                         const double* p, double sign) {
    if (i < 0) return;
    const double im = w.invMass[static_cast<std::size_t>(i)];
    if (im == 0.0) return;
    double* v = &a.bodyVel[3 * i];
    double* o = &a.bodyAngVel[3 * i];
    const double* I = &a.bodyInvInertia[9 * i];
    double t[3];
    cross3(t, r, p);
    double dw[3];
    mulMat3(dw, I, t);
    for (int k = 0; k < 3; ++k) {
        v[k] += sign * im * p[k];
        o[k] += sign * dw[k];
    }
}

// 1 / (mA^-1 + mB^-1 + (IA^-1 (rA x d)) x rA . d + ...) along direction d.
double effectiveMass(const BodyArrays& a, const SolverWorkspace& w, const Contact& k,
                     const ContactPoint& p, const double* d) {
    double sum = 0.0;
    const int bodies[2] = {k.bodyA, k.bodyB};
    const double* arms[2] = {p.rA, p.rB};
    for (int s = 0; s < 2; ++s) {
        const int i = bodies[s];
        if (i < 0) continue;
        const double im = w.invMass[static_cast<std::size_t>(i)];
        if (im == 0.0) continue;
        double rd[3], irm[3], c[3];
        cross3(rd, arms[s], d);
        mulMat3(irm, &a.bodyInvInertia[9 * i], rd);
        cross3(c, irm, arms[s]);
        sum += im + dot3(c, d);
    }
    return sum > 0.0 ? 1.0 / sum : 0.0;
}

void prepare(const BodyArrays& a, const SolverWorkspace& w, ContactList& contacts) {
    for (Contact& k : contacts) {
        for (int q = 0; q < k.pointCount; ++q) {
            ContactPoint& p = k.points[q];
            p.normalMass = effectiveMass(a, w, k, p, k.normal);
            p.tangentMass[0] = effectiveMass(a, w, k, p, k.tangent[0]);
            p.tangentMass[1] = effectiveMass(a, w, k, p, k.tangent[1]);
            p.maxNormalImpulse = 0.0;
            double vA[3], vB[3];
            pointVelocity(a, k.bodyA, p.rA, vA);
            pointVelocity(a, k.bodyB, p.rB, vB);
            const double dv[3] = {vA[0] - vB[0], vA[1] - vB[1], vA[2] - vB[2]};
            p.relativeVelocity = dot3(dv, k.normal);
        }
    }
}

void warmStartAll(BodyArrays& a, const SolverWorkspace& w, const ContactList& contacts) {
    for (const Contact& k : contacts) {
        for (int q = 0; q < k.pointCount; ++q) {
            const ContactPoint& p = k.points[q];
            double P[3];
            for (int c = 0; c < 3; ++c)
                P[c] = p.normalImpulse * k.normal[c] + p.tangentImpulse[0] * k.tangent[0][c] +
                       p.tangentImpulse[1] * k.tangent[1][c];
            applyImpulse(a, w, k.bodyA, p.rA, P, 1.0);
            applyImpulse(a, w, k.bodyB, p.rB, P, -1.0);
        }
    }
}

// Separation of point p now, from the bodies' motion since the step began.
double currentSeparation(const SolverWorkspace& w, const Contact& k, const ContactPoint& p) {
    double s = p.separation;
    const int bodies[2] = {k.bodyA, k.bodyB};
    const double* arms[2] = {p.rA, p.rB};
    const double signs[2] = {1.0, -1.0};
    for (int b = 0; b < 2; ++b) {
        const int i = bodies[b];
        if (i < 0) continue;
        const double* d = &w.moved[3 * static_cast<std::size_t>(i)];
        const double* r = &w.turned[3 * static_cast<std::size_t>(i)];
        double rc[3];
        cross3(rc, r, arms[b]);
        s += signs[b] * (k.normal[0] * (d[0] + rc[0]) + k.normal[1] * (d[1] + rc[1]) +
                         k.normal[2] * (d[2] + rc[2]));
    }
    return s;
}

struct SolveParams {
    Softness soft;        // body-body contacts
    Softness staticSoft;  // contacts with static geometry
    double invH;
    double maxPush;
    double slop;
    bool useBias;
};

void solveAll(BodyArrays& a, const SolverWorkspace& w, ContactList& contacts,
              const SolveParams& sp) {
    for (Contact& k : contacts) {
        const Softness& soft = k.bodyB < 0 ? sp.staticSoft : sp.soft;
        double totalNormal = 0.0;
        for (int q = 0; q < k.pointCount; ++q) {
            ContactPoint& p = k.points[q];
            const double s = currentSeparation(w, k, p);
            double bias = 0.0, massScale = 1.0, impulseScale = 0.0;
            if (s > 0.0) {
                bias = s * sp.invH;  // not touching yet: only stop the approach
            } else if (sp.useBias) {
                bias = std::max(soft.biasRate * std::min(0.0, s + sp.slop), -sp.maxPush);
                massScale = soft.massScale;
                impulseScale = soft.impulseScale;
            }
            double vA[3], vB[3];
            pointVelocity(a, k.bodyA, p.rA, vA);
            pointVelocity(a, k.bodyB, p.rB, vB);
            const double dv[3] = {vA[0] - vB[0], vA[1] - vB[1], vA[2] - vB[2]};
            const double vn = dot3(dv, k.normal);
            const double impulse =
                -p.normalMass * massScale * (vn + bias) - impulseScale * p.normalImpulse;
            const double total = std::max(p.normalImpulse + impulse, 0.0);
            const double applied = total - p.normalImpulse;
            p.normalImpulse = total;
            p.maxNormalImpulse = std::max(p.maxNormalImpulse, applied);
            totalNormal += total;
            const double P[3] = {applied * k.normal[0], applied * k.normal[1],
                                 applied * k.normal[2]};
            applyImpulse(a, w, k.bodyA, p.rA, P, 1.0);
            applyImpulse(a, w, k.bodyB, p.rB, P, -1.0);
        }
        // Friction, each point within friction x its normal impulse.
        for (int q = 0; q < k.pointCount; ++q) {
            ContactPoint& p = k.points[q];
            const double limit = k.friction * p.normalImpulse;
            double vA[3], vB[3];
            pointVelocity(a, k.bodyA, p.rA, vA);
            pointVelocity(a, k.bodyB, p.rB, vB);
            const double dv[3] = {vA[0] - vB[0], vA[1] - vB[1], vA[2] - vB[2]};
            double want[2];
            for (int t = 0; t < 2; ++t)
                want[t] = p.tangentImpulse[t] - p.tangentMass[t] * dot3(dv, k.tangent[t]);
            const double len = std::sqrt(want[0] * want[0] + want[1] * want[1]);
            if (len > limit) {
                const double scale = len > 0.0 ? limit / len : 0.0;
                want[0] *= scale;
                want[1] *= scale;
            }
            const double d0 = want[0] - p.tangentImpulse[0];
            const double d1 = want[1] - p.tangentImpulse[1];
            p.tangentImpulse[0] = want[0];
            p.tangentImpulse[1] = want[1];
            const double P[3] = {d0 * k.tangent[0][0] + d1 * k.tangent[1][0],
                                 d0 * k.tangent[0][1] + d1 * k.tangent[1][1],
                                 d0 * k.tangent[0][2] + d1 * k.tangent[1][2]};
            applyImpulse(a, w, k.bodyA, p.rA, P, 1.0);
            applyImpulse(a, w, k.bodyB, p.rB, P, -1.0);
        }
        (void)totalNormal;
    }
}

void restitution(BodyArrays& a, const SolverWorkspace& w, ContactList& contacts,
                 double threshold) {
    for (Contact& k : contacts) {
        if (k.restitution == 0.0) continue;
        for (int q = 0; q < k.pointCount; ++q) {
            ContactPoint& p = k.points[q];
            if (p.relativeVelocity > -threshold || p.maxNormalImpulse == 0.0) continue;
            double vA[3], vB[3];
            pointVelocity(a, k.bodyA, p.rA, vA);
            pointVelocity(a, k.bodyB, p.rB, vB);
            const double dv[3] = {vA[0] - vB[0], vA[1] - vB[1], vA[2] - vB[2]};
            const double vn = dot3(dv, k.normal);
            const double impulse = -p.normalMass * (vn + k.restitution * p.relativeVelocity);
            const double total = std::max(p.normalImpulse + impulse, 0.0);
            const double applied = total - p.normalImpulse;
            p.normalImpulse = total;
            const double P[3] = {applied * k.normal[0], applied * k.normal[1],
                                 applied * k.normal[2]};
            applyImpulse(a, w, k.bodyA, p.rA, P, 1.0);
            applyImpulse(a, w, k.bodyB, p.rB, P, -1.0);
        }
    }
}

}  // namespace

int solveContacts(StageContext& c, ContactList& contacts) {
    const SceneSettings& st = c.settings;
    const int substeps = std::max(1, st.substeps);
    const double h = c.dt / substeps;
    const double hertz = std::min(st.contactHertz, 0.25 / h);
    SolveParams sp;
    sp.soft = makeSoft(hertz, st.contactDampingRatio, h);
    sp.staticSoft = makeSoft(2.0 * hertz, st.contactDampingRatio, h);
    sp.invH = 1.0 / h;
    sp.maxPush = st.maxPushSpeed;
    sp.slop = st.linearSlop;
    prepare(c.a, c.work, contacts);
    int passes = 0;
    for (int s = 0; s < substeps; ++s) {
        integrateVelocities(c, h);
        warmStartAll(c.a, c.work, contacts);
        sp.useBias = true;
        for (int it = 0; it < st.velocityIterations; ++it, ++passes)
            solveAll(c.a, c.work, contacts, sp);
        integratePositions(c, h);
        sp.useBias = false;
        for (int it = 0; it < st.relaxIterations; ++it, ++passes)
            solveAll(c.a, c.work, contacts, sp);
    }
    restitution(c.a, c.work, contacts, st.restitutionThreshold);
    return passes;
}

}  // namespace torvik::kit::detail
