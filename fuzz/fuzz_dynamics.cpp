// Natural force, the world and body-body responses, the sphere test and the
// pose reset: parameters documented as unread are passed as null pointers;
// results of 0 write nothing; the mirrored (L) forms equal the base forms
// with the angular velocities negated; the pair response is antisymmetric
// in its two bodies; aliased arguments give the results of copies.
#include "fuzz_input.h"
#include "torvik/support.hpp"

using namespace fuzz;

namespace {

bool zero3(const Doubles& v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; }

Doubles negated(const Doubles& v) {
    Doubles r = v;
    for (double& x : r) x = -x;
    return r;
}

Doubles matrix(Input& in) {
    switch (in.pick(3)) {
        case 0: return Doubles{1, 0, 0, 0, 1, 0, 0, 0, 1};
        case 1: {
            const double a = std::fabs(in.value()), b = std::fabs(in.value()),
                         c = std::fabs(in.value());
            return Doubles{a, 0, 0, 0, b, 0, 0, 0, c};
        }
        default: return in.values(9);
    }
}

// Masses are positive (also infinite or subnormal), never 0 or NaN.
double positive(Input& in) {
    const double m = std::fabs(in.value());
    return m > 0.0 ? m : 1.0;
}

void naturalForce(Input& in) {
    const Doubles v0 = in.values(3), w0 = in.values(3);
    const double mass = positive(in);
    const Doubles inv = matrix(in), g = in.values(3), medium = in.values(3);
    const double k1 = in.value(), k2 = in.value(), k3 = in.value(), dt = in.value();
    static const int kSkip[] = {0, 0, 1, -1, 7};
    const int skip = kSkip[in.pick(5)];
    Doubles v = v0, w = w0;
    if (skip != 0) {  // nothing read but the flag, nothing written
        FUZZ_CHECK(SimulateNaturalForce(v.data(), w.data(), mass, nullptr, nullptr, nullptr, k1, k2,
                                        k3, dt, skip) == 1);
        FUZZ_CHECK(sameBits(v, v0) && sameBits(w, w0));
        return;
    }
    FUZZ_CHECK(SimulateNaturalForce(v.data(), w.data(), mass, inv.data(), g.data(), medium.data(),
                                    k1, k2, k3, dt, 0) == 1);
    // Without drag the velocity changes by exactly gravity * dt.
    Doubles vf = v0, wf = w0;
    FUZZ_CHECK(SimulateNaturalForce(vf.data(), wf.data(), mass, inv.data(), g.data(), medium.data(),
                                    0.0, 0.0, 0.0, dt, 0) == 1);
    // (Zero coefficients give zero drag only while speeds, the wind and dt
    // are finite: 0 * inf is NaN.)
    const Doubles vg = {v0[0] + g[0] * dt, v0[1] + g[1] * dt, v0[2] + g[2] * dt};
    if (allFinite(vg.data(), 3) && std::isfinite(norm3(vg.data())) && allFinite(medium.data(), 3) &&
        std::isfinite(dt))
        FUZZ_CHECK(sameValues(vf.data(), vg.data(), 3));
    if (allFinite(w0.data(), 3) && std::isfinite(norm3(w0.data())) && allFinite(inv.data(), 9) &&
        std::isfinite(dt))
        for (int k = 0; k < 3; ++k) FUZZ_CHECK(wf[k] == w0[k]);
}

// The shared inputs of the three world responses: the arrays of one body,
// its contact count in contactCount.
using World = torvik::support::BodyArrays;

World world(Input& in) {
    World w(1);
    w.pos = in.values(3);
    w.mass[0] = positive(in);
    w.vel = in.values(3);
    w.q = in.values(4);
    w.invInertia = matrix(in);
    w.angVel = in.values(3);
    w.restitution[0] = in.value();
    w.friction[0] = in.value();
    w.prevPos = in.values(3);
    w.prevQ = in.values(4);
    w.contactPosSum = in.values(3);
    w.normalSum = in.pick(4) == 0 ? Doubles{in.flag() ? -0.0 : 0.0, 0.0, -0.0} : in.values(3);
    w.pushSum = in.values(3);
    static const int kCounts[] = {0, 1, 1, 2, 3, 8, -2};
    w.contactCount[0] = kCounts[in.pick(7)];
    return w;
}

void normalised(const Doubles& before, const Doubles& after, bool tame) {
    if (zero3(before)) {  // only x is written: 1.0; y and z keep their zeros
        FUZZ_CHECK(after[0] == 1.0);
        FUZZ_CHECK(std::memcmp(&after[1], &before[1], 2 * sizeof(double)) == 0);
    } else if (tame) {
        FUZZ_CHECK(near(norm3(after.data()), 1.0, 1e-12));
    }
}

void worldFrictionless(Input& in) {
    const World w0 = world(in);
    World w = w0;
    double j0 = in.value(), j = j0;
    const int r =
        SimulateCollisionToWorld(w.pos.data(), w.mass[0], w.vel.data(), w.q.data(), nullptr,
                                 w.invInertia.data(), w.angVel.data(), w.restitution[0],
                                 w.prevPos.data(), w.prevQ.data(), w.contactPosSum.data(),
                                 w.normalSum.data(), w.pushSum.data(), w.contactCount[0], &j);
    if (w0.contactCount[0] == 0) {
        FUZZ_CHECK(r == 0);
        FUZZ_CHECK(sameBits(w.pos, w0.pos) && sameBits(w.vel, w0.vel) && sameBits(w.q, w0.q) &&
                   sameBits(w.angVel, w0.angVel) && sameBits(w.normalSum, w0.normalSum));
        FUZZ_CHECK(std::memcmp(&j, &j0, sizeof j) == 0);
        return;
    }
    FUZZ_CHECK(r == 1);
    for (int k = 0; k < 3; ++k) FUZZ_CHECK(sameValue(w.pos[k], w0.prevPos[k] + w0.pushSum[k]));
    FUZZ_CHECK(sameBits(w.q, w0.prevQ));
    normalised(w0.normalSum, w.normalSum, in.tame());
}

void worldFriction(Input& in) {
    const World w0 = world(in);
    // q, reserved, prevPos, prevQ and pushSum are never read: null pointers.
    World a = w0;
    double ja = in.value();
    const double jStart = ja;
    const int ra =
        SimulateCollisionToWorld2(a.pos.data(), a.mass[0], a.vel.data(), nullptr, nullptr,
                                  a.invInertia.data(), a.angVel.data(), a.restitution[0],
                                  a.friction[0], nullptr, nullptr, a.contactPosSum.data(),
                                  a.normalSum.data(), nullptr, a.contactCount[0], &ja);
    World b = w0;
    b.angVel = negated(w0.angVel);
    double jb = jStart;
    const int rb =
        SimulateCollisionToWorldL2(b.pos.data(), b.mass[0], b.vel.data(), nullptr, nullptr,
                                   b.invInertia.data(), b.angVel.data(), b.restitution[0],
                                   b.friction[0], nullptr, nullptr, b.contactPosSum.data(),
                                   b.normalSum.data(), nullptr, b.contactCount[0], &jb);
    FUZZ_CHECK(ra == rb && ra == (w0.contactCount[0] == 0 ? 0 : 1));
    FUZZ_CHECK(sameBits(a.pos, w0.pos));
    if (ra == 0) {
        FUZZ_CHECK(sameBits(a.vel, w0.vel) && sameBits(a.angVel, w0.angVel) &&
                   sameBits(a.normalSum, w0.normalSum));
        FUZZ_CHECK(std::memcmp(&ja, &jStart, sizeof ja) == 0);
        FUZZ_CHECK(sameBits(b.vel, w0.vel) && sameBits(b.normalSum, w0.normalSum));
        FUZZ_CHECK(std::memcmp(&jb, &jStart, sizeof jb) == 0);
        return;
    }
    normalised(w0.normalSum, a.normalSum, in.tame());
    // The mirrored form with mirrored angular velocities: the same impulse,
    // the same linear velocity, the angular velocity mirrored, bit for bit.
    FUZZ_CHECK(sameValue(ja, jb));
    FUZZ_CHECK(sameValues(a.vel.data(), b.vel.data(), 3));
    FUZZ_CHECK(sameValues(a.normalSum.data(), b.normalSum.data(), 3));
    for (int k = 0; k < 3; ++k) FUZZ_CHECK(sameValue(b.angVel[k], -a.angVel[k]));
}

Doubles cross(const Doubles& a, const Doubles& b) {
    return Doubles{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Doubles sub(const Doubles& a, const Doubles& b) {
    return Doubles{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Doubles add(const Doubles& a, const Doubles& b) {
    return Doubles{a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// (vRel x n) x n, the friction direction before it is made a unit vector.
Doubles frictionDirection(const Doubles& posA, const Doubles& posB, const Doubles& velA,
                          const Doubles& velB, const Doubles& angA, const Doubles& angB,
                          const Doubles& cp, const Doubles& n) {
    const Doubles uA = add(velA, cross(angA, sub(cp, posA)));
    const Doubles uB = add(velB, cross(angB, sub(cp, posB)));
    return cross(cross(sub(uA, uB), n), n);
}

void pair(Input& in) {
    const Doubles posA = in.values(3), posB = in.values(3);
    const double massA = positive(in), massB = positive(in);
    const Doubles velA0 = in.values(3), velB0 = in.values(3);
    const Doubles invA = matrix(in), invB = matrix(in);
    const Doubles angA0 = in.values(3), angB0 = in.values(3);
    const double eA = in.value(), eB = in.value(), muA = in.value(), muB = in.value();
    const Doubles cp = in.values(3);
    const Doubles n0 = in.pick(4) == 0 ? Doubles{0.0, -0.0, 0.0} : in.values(3);

    Doubles velA = velA0, velB = velB0, angA = angA0, angB = angB0, n = n0;
    double j = 0.0;
    FUZZ_CHECK(SimulateCollisionToObj(posA.data(), posB.data(), massA, massB, velA.data(),
                                      velB.data(), invA.data(), invB.data(), angA.data(),
                                      angB.data(), eA, eB, muA, muB, cp.data(), n.data(), &j) == 1);
    if (zero3(n0)) {
        FUZZ_CHECK(n[0] == 1.0 && std::memcmp(&n[1], &n0[1], 2 * sizeof(double)) == 0);
    } else {
        FUZZ_CHECK(sameBits(n, n0));  // a nonzero normal is only read
    }

    // Mirrored form, mirrored angular velocities.
    Doubles lvA = velA0, lvB = velB0, laA = negated(angA0), laB = negated(angB0), ln = n0;
    double lj = 0.0;
    FUZZ_CHECK(SimulateCollisionToObjL(posA.data(), posB.data(), massA, massB, lvA.data(),
                                       lvB.data(), invA.data(), invB.data(), laA.data(), laB.data(),
                                       eA, eB, muA, muB, cp.data(), ln.data(), &lj) == 1);
    FUZZ_CHECK(sameValue(lj, j) && sameBits(ln, n));
    for (int k = 0; k < 3; ++k) {
        FUZZ_CHECK(sameValue(lvA[k], velA[k]) && sameValue(lvB[k], velB[k]));
        FUZZ_CHECK(sameValue(laA[k], -angA[k]) && sameValue(laB[k], -angB[k]));
    }

    // The pair seen from B, with the normal reversed: the same impulse value
    // and the same changes, bit for bit. Not where the friction direction
    // falls back to (1, 0, 0), which does not turn with the normal.
    if (!zero3(n0) && !zero3(frictionDirection(posA, posB, velA0, velB0, angA0, angB0, cp, n0))) {
        Doubles sA = velA0, sB = velB0, saA = angA0, saB = angB0, sn = negated(n0);
        double sj = 0.0;
        FUZZ_CHECK(SimulateCollisionToObj(posB.data(), posA.data(), massB, massA, sB.data(),
                                          sA.data(), invB.data(), invA.data(), saB.data(),
                                          saA.data(), eB, eA, muB, muA, cp.data(), sn.data(),
                                          &sj) == 1);
        FUZZ_CHECK(sameValue(sj, j));
        FUZZ_CHECK(sameValues(sA.data(), velA.data(), 3) && sameValues(sB.data(), velB.data(), 3));
        FUZZ_CHECK(sameValues(saA.data(), angA.data(), 3) &&
                   sameValues(saB.data(), angB.data(), 3));
    }

    if (in.tame() && allFinite(velA.data(), 3) && allFinite(velB.data(), 3)) {
        // Momentum: what A loses B gains.
        for (int k = 0; k < 3; ++k) {
            const double dA = massA * (velA[k] - velA0[k]), dB = massB * (velB[k] - velB0[k]);
            const double scale = massA * std::fabs(velA0[k]) + massB * std::fabs(velB0[k]) +
                                 std::fabs(dA) + std::fabs(dB) + 1e-300;
            FUZZ_CHECK(std::fabs(dA + dB) <= 1e-9 * scale);
        }
    }
}

void sphereAndSeparation(Input& in) {
    const Doubles a = in.values(3), b = in.flag() ? a : in.values(3);
    const double ra = in.value(), rb = in.value();
    const int r = CheckCollisionByBoundingSphere(a.data(), b.data(), ra, rb);
    FUZZ_CHECK(r == 0 || r == 1);
    FUZZ_CHECK(CheckCollisionByBoundingSphere(b.data(), a.data(), rb, ra) == r);  // symmetric
    bool nan = std::isnan(ra) || std::isnan(rb);
    for (int k = 0; k < 3; ++k) nan = nan || std::isnan(a[k]) || std::isnan(b[k]);
    if (nan) FUZZ_CHECK(r == 0);

    const Doubles prevPos = in.values(3), prevQ = in.values(4), push = in.values(3);
    Doubles pos = in.values(3), q = in.values(4);
    FUZZ_CHECK(SeparateObj(pos.data(), q.data(), prevPos.data(), prevQ.data(), push.data()) == 1);
    for (int k = 0; k < 3; ++k) FUZZ_CHECK(sameValue(pos[k], push[k] + prevPos[k]));
    FUZZ_CHECK(sameBits(q, prevQ));
    // In place on the saved position, on the push, and on both at once.
    Doubles p1 = prevPos, q1(4);
    FUZZ_CHECK(SeparateObj(p1.data(), q1.data(), p1.data(), prevQ.data(), push.data()) == 1);
    FUZZ_CHECK(identical(p1, pos) && sameBits(q1, prevQ));
    Doubles p2 = push, q2(4);
    FUZZ_CHECK(SeparateObj(p2.data(), q2.data(), prevPos.data(), prevQ.data(), p2.data()) == 1);
    FUZZ_CHECK(identical(p2, pos));
    Doubles p3 = prevPos, q3 = prevQ, both(3);
    for (int k = 0; k < 3; ++k) both[k] = prevPos[k] + prevPos[k];
    FUZZ_CHECK(SeparateObj(p3.data(), q3.data(), p3.data(), q3.data(), p3.data()) == 1);
    FUZZ_CHECK(identical(p3, both) && sameBits(q3, prevQ));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    switch (in.pick(5)) {
        case 0: naturalForce(in); break;
        case 1: worldFrictionless(in); break;
        case 2: worldFriction(in); break;
        case 3: pair(in); break;
        default: sphereAndSeparation(in); break;
    }
    return 0;
}
