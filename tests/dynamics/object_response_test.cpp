// The impulse response between two bodies, through the exported operations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "torvik.h"

namespace {

using ObjFn = decltype(&SimulateCollisionToObj);

// Two bodies and one contact; defaults: unit masses and identity inverse
// inertia, A at (0, 1, 0) above B at (0, -1, 0), touching at the origin with
// the normal +y from B toward A, B and both angular velocities at rest.
struct Pair {
    double posA[3] = {0, 1, 0}, posB[3] = {0, -1, 0};
    double massA = 1, massB = 1;
    double velA[3] = {0, 0, 0}, velB[3] = {0, 0, 0};
    double invA[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, invB[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double angA[3] = {0, 0, 0}, angB[3] = {0, 0, 0};
    double restA = 0, restB = 0, fricA = 0, fricB = 0;
    double contact[3] = {0, 0, 0};
    double normal[3] = {0, 1, 0};
    double impulse = 12345.0;

    int run(ObjFn fn = SimulateCollisionToObj) {
        return fn(posA, posB, massA, massB, velA, velB, invA, invB, angA, angB, restA, restB, fricA,
                  fricB, contact, normal, &impulse);
    }
};

void expectVec(const double* v, double x, double y, double z, double tol = 0.0) {
    if (tol == 0.0) {
        EXPECT_EQ(v[0], x);
        EXPECT_EQ(v[1], y);
        EXPECT_EQ(v[2], z);
    } else {
        EXPECT_NEAR(v[0], x, tol);
        EXPECT_NEAR(v[1], y, tol);
        EXPECT_NEAR(v[2], z, tol);
    }
}

TEST(SimulateCollisionToObj, HeadOnAndSeparatingWithRestitution) {
    // Frictionless and along the line of centres: the impulse is exactly the
    // normal one, (1 + e)(vRel.n)/Dn + 1e-06 with Dn = 2.
    for (double vy : {-1.0, 1.0}) {
        SCOPED_TRACE(vy);
        Pair p;
        p.restA = p.restB = 0.5;
        p.velA[1] = vy;
        EXPECT_EQ(p.run(), 1);
        const double j = 0.75 * vy + 1e-06;
        EXPECT_EQ(p.impulse, j);
        expectVec(p.velA, 0, vy - j, 0);
        expectVec(p.velB, 0, 0 + j, 0);
        expectVec(p.angA, 0, 0, 0);
        expectVec(p.angB, 0, 0, 0);
        expectVec(p.normal, 0, 1, 0);
    }
}

TEST(SimulateCollisionToObj, SlidingContactTiltsTheImpulseBothForms) {
    // t = (-1, 0, 0), Dn = 2, Dt = 4, j = -0.5 + 1e-06, k = mu = 0.5, so the
    // impulse direction is (-0.5, 1, 0)/|.|; the L form turns the angular
    // changes around and leaves everything else.
    const double r5 = std::sqrt(5.0);
    for (ObjFn fn : {&SimulateCollisionToObj, &SimulateCollisionToObjL}) {
        const double sign = fn == &SimulateCollisionToObj ? -1.0 : 1.0;
        Pair p;
        p.fricA = p.fricB = 0.5;
        p.velA[0] = 1;
        p.velA[1] = -1;
        p.run(fn);
        EXPECT_EQ(p.impulse, -0.5 + 1e-06);
        expectVec(p.velA, 1 - 1 / (2 * r5), 1 / r5 - 1, 0, 1e-5);
        expectVec(p.velB, 1 / (2 * r5), -1 / r5, 0, 1e-5);
        expectVec(p.angA, 0, 0, sign / (2 * r5), 1e-5);
        expectVec(p.angB, 0, 0, sign / (2 * r5), 1e-5);
    }
}

TEST(SimulateCollisionToObj, FrictionShareIsBoundedByTheMeanCoefficient) {
    // Above the ratio every coefficient gives the same impulse (k = ratio);
    // below it the coefficient itself is used.
    auto slide = [](double fa, double fb) {
        Pair p;
        p.fricA = fa;
        p.fricB = fb;
        p.velA[0] = 1;
        p.velA[1] = -1;
        p.run();
        return p;
    };
    const Pair big = slide(5, 5), huge = slide(1e9, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(big.velA[i], huge.velA[i]);
        EXPECT_EQ(big.angB[i], huge.angB[i]);
    }
    // The mean, not one body's value: (0 + 1)/2 = 0.5 as in the sliding case.
    const Pair mixed = slide(0, 1), half = slide(0.5, 0.5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mixed.velA[i], half.velA[i]);
    EXPECT_NE(big.velA[0], half.velA[0]);
    EXPECT_NEAR(big.velA[0], half.velA[0], 1e-2);
}

TEST(SimulateCollisionToObj, ZeroNormalBecomesXKeepingNegativeZeros) {
    for (ObjFn fn : {&SimulateCollisionToObj, &SimulateCollisionToObjL}) {
        Pair p;
        p.restA = p.restB = 0.5;
        p.velA[1] = -1;
        p.normal[0] = 0.0;
        p.normal[1] = -0.0;
        p.normal[2] = -0.0;
        p.run(fn);
        EXPECT_EQ(p.normal[0], 1.0);
        EXPECT_TRUE(std::signbit(p.normal[1]));
        EXPECT_TRUE(std::signbit(p.normal[2]));
        // vRel.n = 0: only the offset remains.
        EXPECT_EQ(p.impulse, 1e-06);
        EXPECT_NEAR(p.velA[1], -1, 1e-5);
        EXPECT_NEAR(p.velB[1], 0, 1e-5);
    }
    // A non-unit normal is used as it is and not written.
    Pair p;
    p.normal[1] = 2;
    p.velA[1] = -1;
    p.run();
    expectVec(p.normal, 0, 2, 0);
    EXPECT_EQ(p.impulse, -2.0 / 2.0 + 1e-06);  // vRel.n = -2, K(n) = 0 + w = 2
}

TEST(SimulateCollisionToObj, NanFrictionRatioSelectsTheCoefficient) {
    // Dn = 1 and vRel.n = -1e-06 make j exactly 0; with no sliding the ratio
    // is 0/0. Choosing the coefficient keeps every output finite, and a zero
    // impulse leaves the velocities exactly as they were.
    for (ObjFn fn : {&SimulateCollisionToObj, &SimulateCollisionToObjL}) {
        Pair p;
        p.massA = p.massB = 2;
        p.fricA = p.fricB = 0.5;
        p.velA[1] = -1e-06;
        p.run(fn);
        EXPECT_EQ(p.impulse, 0.0);
        expectVec(p.velA, 0, -1e-06, 0);
        expectVec(p.velB, 0, 0, 0);
        expectVec(p.angA, 0, 0, 0);
        expectVec(p.angB, 0, 0, 0);
    }
}

TEST(SimulateCollisionToObj, ZeroMassGivesIeeeResults) {
    Pair p;
    p.massB = 0;
    p.velA[1] = -1;
    EXPECT_EQ(p.run(), 1);
    // w = inf, so j is only the offset and B's change is inf*0 or inf.
    EXPECT_EQ(p.impulse, 1e-06);
    EXPECT_TRUE(std::isinf(p.velB[1]));
}

// Random pairs: positive masses, symmetric positive-definite inverse
// inertia, arbitrary poses, velocities, coefficients and a unit normal.
struct RandomPair : Pair {
    explicit RandomPair(std::mt19937_64& rng) {
        std::uniform_real_distribution<double> u(-2, 2), m(0.2, 5), c(0, 1);
        auto fill = [&](double* v) {
            for (int i = 0; i < 3; ++i) v[i] = u(rng);
        };
        auto inertia = [&](double* out) {
            double a[9];
            for (double& x : a) x = u(rng);
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) {
                    double s = r == k ? 0.5 : 0.0;
                    for (int l = 0; l < 3; ++l) s += a[3 * r + l] * a[3 * k + l];
                    out[3 * r + k] = s;
                }
        };
        fill(posA);
        fill(posB);
        fill(velA);
        fill(velB);
        fill(angA);
        fill(angB);
        fill(contact);
        fill(normal);
        const double l =
            std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        for (double& x : normal) x /= l;
        inertia(invA);
        inertia(invB);
        massA = m(rng);
        massB = m(rng);
        restA = c(rng);
        restB = c(rng);
        fricA = c(rng);
        fricB = c(rng);
    }
};

void applyMatrix(const double* m, const double* v, double* out) {
    for (int r = 0; r < 3; ++r)
        out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}
void crossInto(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

TEST(SimulateCollisionToObj, OneImpulseOfSizeJActsOnBothBodies) {
    // Equal and opposite impulses P of length |j| at the contact point: linear
    // momentum is conserved, and each angular change is its inverse inertia
    // times (lever arm x its own impulse).
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        const RandomPair before(rng);
        RandomPair p = before;
        p.run();
        double pA[3], pB[3];
        for (int i = 0; i < 3; ++i) {
            pA[i] = p.massA * (p.velA[i] - before.velA[i]);
            pB[i] = p.massB * (p.velB[i] - before.velB[i]);
            EXPECT_NEAR(pA[i] + pB[i], 0.0, 1e-12 * (1 + std::fabs(pA[i])));
        }
        EXPECT_NEAR(std::sqrt(pB[0] * pB[0] + pB[1] * pB[1] + pB[2] * pB[2]), std::fabs(p.impulse),
                    1e-12 * (1 + std::fabs(p.impulse)));
        double rA[3], rB[3], mA[3], mB[3], wA[3], wB[3];
        for (int i = 0; i < 3; ++i) {
            rA[i] = p.contact[i] - p.posA[i];
            rB[i] = p.contact[i] - p.posB[i];
        }
        crossInto(rA, pA, mA);
        crossInto(rB, pB, mB);
        applyMatrix(p.invA, mA, wA);
        applyMatrix(p.invB, mB, wB);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(p.angA[i] - before.angA[i], wA[i], 1e-9 * (1 + std::fabs(wA[i])));
            EXPECT_NEAR(p.angB[i] - before.angB[i], wB[i], 1e-9 * (1 + std::fabs(wB[i])));
        }
    }
}

TEST(SimulateCollisionToObj, FrictionlessImpulseRestoresRestitution) {
    // With no friction the normal part of the contact velocity is reversed
    // and scaled by the mean restitution; the 1e-06 offset moves it by
    // 1e-06 * Dn.
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        RandomPair p(rng);
        p.fricA = p.fricB = 0;
        auto normalSpeed = [](const Pair& s) {
            double rA[3], rB[3], cA[3], cB[3], v = 0;
            for (int i = 0; i < 3; ++i) {
                rA[i] = s.contact[i] - s.posA[i];
                rB[i] = s.contact[i] - s.posB[i];
            }
            crossInto(s.angA, rA, cA);
            crossInto(s.angB, rB, cB);
            for (int i = 0; i < 3; ++i) v += (s.velA[i] + cA[i] - s.velB[i] - cB[i]) * s.normal[i];
            return v;
        };
        const double e = (p.restA + p.restB) * 0.5;
        const double v0 = normalSpeed(p);
        p.run();
        // Dn from the reported value j = (1 + e) v0 / Dn + 1e-06.
        const double dn = ((1 + e) * v0) / (p.impulse - 1e-06);
        EXPECT_GT(dn, 0.0);
        EXPECT_NEAR(normalSpeed(p), -e * v0 - 1e-06 * dn, 1e-9 * (1 + std::fabs(v0)));
    }
}

TEST(SimulateCollisionToObjL, MirrorsTheBaseFormOnAngularVelocities) {
    // Negated angular velocities through the L form: the same impulse and
    // linear velocities, bit for bit, and exactly negated angular results.
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE(trial);
        RandomPair base(rng);
        RandomPair mirror = base;
        for (int i = 0; i < 3; ++i) {
            mirror.angA[i] = -base.angA[i];
            mirror.angB[i] = -base.angB[i];
        }
        base.run(SimulateCollisionToObj);
        mirror.run(SimulateCollisionToObjL);
        EXPECT_EQ(mirror.impulse, base.impulse);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(mirror.velA[i], base.velA[i]);
            EXPECT_EQ(mirror.velB[i], base.velB[i]);
            EXPECT_EQ(mirror.angA[i], -base.angA[i]);
            EXPECT_EQ(mirror.angB[i], -base.angB[i]);
        }
    }
}

}  // namespace
