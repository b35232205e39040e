// The impulse responses of one body against static geometry, through the
// exported operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "torvik.h"

namespace {

// One body and its contact sums; defaults: unit mass, identity inverse
// inertia, at rest at the origin.
struct Body {
    double pos[3] = {0, 0, 0};
    double mass = 1;
    double vel[3] = {0, 0, 0};
    double q[4] = {0.5, 0.5, 0.5, 0.5};
    double inv[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double ang[3] = {0, 0, 0};
    double rest = 0, fric = 0;
    double prevPos[3] = {0, 0, 0};
    double prevQ[4] = {0, 0, 0, 1};
    double posSum[3] = {0, 0, 0};
    double normalSum[3] = {0, 1, 0};
    double pushSum[3] = {0, 0, 0};
    int count = 1;
    double impulse = 12345.0;

    int frictionless() {
        return SimulateCollisionToWorld(pos, mass, vel, q, nullptr, inv, ang, rest, prevPos, prevQ,
                                        posSum, normalSum, pushSum, count, &impulse);
    }
    // The friction forms never read the pose arguments: they get null.
    int withFriction(bool mirrored = false) {
        auto fn = mirrored ? &SimulateCollisionToWorldL2 : &SimulateCollisionToWorld2;
        return fn(pos, mass, vel, nullptr, nullptr, inv, ang, rest, fric, nullptr, nullptr, posSum,
                  normalSum, nullptr, count, &impulse);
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

// Every field of the two records holds the same bits.
bool sameBits(const Body& a, const Body& b) {
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return same(a.pos, b.pos) && same(a.mass, b.mass) && same(a.vel, b.vel) && same(a.q, b.q) &&
           same(a.inv, b.inv) && same(a.ang, b.ang) && same(a.rest, b.rest) &&
           same(a.fric, b.fric) && same(a.prevPos, b.prevPos) && same(a.prevQ, b.prevQ) &&
           same(a.posSum, b.posSum) && same(a.normalSum, b.normalSum) &&
           same(a.pushSum, b.pushSum) && a.count == b.count && same(a.impulse, b.impulse);
}

// A body of mass 2 falling onto two contacts one unit below it.
Body falling() {
    Body b;
    b.mass = 2;
    b.vel[1] = -1;
    b.rest = 0.5;
    b.posSum[1] = -2;
    b.normalSum[1] = 2;
    b.count = 2;
    b.pushSum[1] = 0.1;
    b.prevPos[0] = b.prevPos[1] = b.prevPos[2] = 1;
    return b;
}

TEST(SimulateCollisionToWorld, BounceThenResetToTheSavedPosePlusPush) {
    Body b = falling();
    EXPECT_EQ(b.frictionless(), 1);
    EXPECT_EQ(b.impulse, 3.0);
    expectVec(b.vel, 0, 0.5, 0);
    expectVec(b.ang, 0, 0, 0);
    expectVec(b.pos, 1, 1.0 + 0.1, 1);
    EXPECT_EQ(b.q[0], 0.0);
    EXPECT_EQ(b.q[1], 0.0);
    EXPECT_EQ(b.q[2], 0.0);
    EXPECT_EQ(b.q[3], 1.0);
    expectVec(b.normalSum, 0, 1, 0);
}

TEST(SimulateCollisionToWorld2, SameBounceWithTheOffsetAndNoPoseChange) {
    Body b = falling();
    EXPECT_EQ(b.withFriction(), 1);
    EXPECT_EQ(b.impulse, -3.0 + 1e-06);
    expectVec(b.vel, 0, -1.0 - (-3.0 + 1e-06) / 2.0, 0);
    expectVec(b.ang, 0, 0, 0);
    expectVec(b.pos, 0, 0, 0);
    expectVec(b.normalSum, 0, 1, 0);
}

TEST(SimulateCollisionToWorld, SlidingBodyOneUnitAboveTheContact) {
    auto sliding = [] {
        Body b;
        b.pos[1] = 1;
        b.vel[0] = 1;
        b.vel[1] = -1;
        b.fric = 0.5;
        return b;
    };
    // Frictionless: the normal velocity is stopped, nothing else changes.
    Body plain = sliding();
    plain.frictionless();
    EXPECT_EQ(plain.impulse, 1.0);
    expectVec(plain.vel, 1, 0, 0);
    expectVec(plain.ang, 0, 0, 0);

    // With friction the impulse is tilted against the sliding (t = -x,
    // Dn = 1, Dt = 2, k = 0.5); the L form turns the angular change around.
    const double r5 = std::sqrt(5.0);
    for (bool mirrored : {false, true}) {
        Body b = sliding();
        b.withFriction(mirrored);
        EXPECT_EQ(b.impulse, -1.0 + 1e-06);
        expectVec(b.vel, 1 - 1 / r5, 2 / r5 - 1, 0, 1e-5);
        expectVec(b.ang, 0, 0, (mirrored ? 1 : -1) / r5, 1e-5);
        expectVec(b.pos, 0, 1, 0);
    }
}

TEST(SimulateCollisionToWorld, ZeroNormalSumBecomesXKeepingNegativeZeros) {
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        Body b;
        b.vel[0] = 1;
        b.vel[1] = -1;
        b.posSum[1] = -1;
        b.normalSum[0] = 0.0;
        b.normalSum[1] = -0.0;
        b.normalSum[2] = -0.0;
        if (form == 0)
            b.frictionless();
        else
            b.withFriction(form == 2);
        EXPECT_EQ(b.normalSum[0], 1.0);
        EXPECT_TRUE(std::signbit(b.normalSum[1]));
        EXPECT_TRUE(std::signbit(b.normalSum[2]));
        if (form == 0) {
            // r = (0, -1, 0), n = x: Dn = 2, j = -0.5.
            EXPECT_EQ(b.impulse, -0.5);
            expectVec(b.vel, 0.5, -1, 0);
            expectVec(b.ang, 0, 0, -0.5);
        }
    }
}

TEST(SimulateCollisionToWorld, CountZeroWritesNothingOtherCountsAreUsed) {
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        Body b = falling();
        b.count = 0;
        const Body before = b;
        EXPECT_EQ(form == 0 ? b.frictionless() : b.withFriction(form == 2), 0);
        EXPECT_TRUE(sameBits(b, before));

        // Only 0 is tested: a negative count divides the sum by it, so -2
        // puts the mean contact point one unit above instead of below.
        Body neg = falling();
        neg.count = -2;
        EXPECT_EQ(form == 0 ? neg.frictionless() : neg.withFriction(form == 2), 1);
        EXPECT_NE(neg.impulse, 12345.0);
        expectVec(neg.normalSum, 0, 1, 0);
    }
}

TEST(SimulateCollisionToWorld2, NanFrictionRatioSelectsTheCoefficient) {
    // Dn = 1 and vP.n = -1e-06 make j exactly 0; with no sliding the ratio
    // is 0/0, and choosing the coefficient keeps the velocities as they were.
    for (bool mirrored : {false, true}) {
        Body b;
        b.posSum[1] = -1;
        b.vel[1] = -1e-06;
        b.fric = 0.5;
        b.withFriction(mirrored);
        EXPECT_EQ(b.impulse, 0.0);
        expectVec(b.vel, 0, -1e-06, 0);
        expectVec(b.ang, 0, 0, 0);
    }
}

// Random bodies with several contacts, arbitrary poses and a symmetric
// positive-definite inverse inertia.
Body randomBody(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-2, 2), m(0.2, 5), c(0, 1);
    Body b;
    for (int i = 0; i < 3; ++i) {
        b.pos[i] = u(rng);
        b.vel[i] = u(rng);
        b.ang[i] = u(rng);
        b.posSum[i] = 3 * u(rng);
        b.normalSum[i] = u(rng);
    }
    double a[9];
    for (double& x : a) x = u(rng);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            double s = r == k ? 0.5 : 0.0;
            for (int l = 0; l < 3; ++l) s += a[3 * r + l] * a[3 * k + l];
            b.inv[3 * r + k] = s;
        }
    b.mass = m(rng);
    b.rest = c(rng);
    b.fric = c(rng);
    b.count = 3;
    return b;
}

// Normal velocity of the body at its mean contact point (in the normal
// currently held in normalSum).
double normalSpeed(const Body& b) {
    double r[3], v = 0;
    for (int i = 0; i < 3; ++i) r[i] = b.posSum[i] / b.count - b.pos[i];
    const double w[3] = {b.ang[1] * r[2] - b.ang[2] * r[1], b.ang[2] * r[0] - b.ang[0] * r[2],
                         b.ang[0] * r[1] - b.ang[1] * r[0]};
    for (int i = 0; i < 3; ++i) v += (b.vel[i] + w[i]) * b.normalSum[i];
    return v;
}

TEST(SimulateCollisionToWorld, FrictionlessImpulsesRestoreRestitution) {
    // Against the immovable world the normal velocity at the contact leaves
    // as -e times its value; the friction form's offset moves it by 1e-06 Dn.
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        for (int form = 0; form < 2; ++form) {
            Body b = randomBody(rng);
            b.fric = 0;
            const double l =
                std::sqrt(b.normalSum[0] * b.normalSum[0] + b.normalSum[1] * b.normalSum[1] +
                          b.normalSum[2] * b.normalSum[2]);
            double unitN[3];
            for (int i = 0; i < 3; ++i) unitN[i] = b.normalSum[i] / l;
            Body probe = b;
            std::memcpy(probe.normalSum, unitN, sizeof unitN);
            const double v0 = normalSpeed(probe);
            if (form == 0) {
                b.frictionless();
                // Measured at the lever arm of the call, before the pose reset.
                Body after = probe;
                std::memcpy(after.vel, b.vel, sizeof b.vel);
                std::memcpy(after.ang, b.ang, sizeof b.ang);
                EXPECT_NEAR(normalSpeed(after), -b.rest * v0, 1e-9 * (1 + std::fabs(v0)));
                // Linear impulse along n of size j, positive into the body.
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(b.mass * (b.vel[i] - probe.vel[i]), b.impulse * unitN[i], 1e-9);
            } else {
                b.withFriction();
                const double dn = ((1 + b.rest) * v0) / (b.impulse - 1e-06);
                EXPECT_GT(dn, 0.0);
                EXPECT_NEAR(normalSpeed(b), -b.rest * v0 - 1e-06 * dn, 1e-9 * (1 + std::fabs(v0)));
            }
            for (int i = 0; i < 3; ++i) EXPECT_EQ(b.normalSum[i], unitN[i]);
        }
    }
}

TEST(SimulateCollisionToWorldL2, MirrorsTheBaseFormOnAngularVelocities) {
    std::mt19937_64 rng(9);
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE(trial);
        Body base = randomBody(rng);
        Body mirror = base;
        for (double& w : mirror.ang) w = -w;
        base.withFriction(false);
        mirror.withFriction(true);
        EXPECT_EQ(mirror.impulse, base.impulse);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(mirror.vel[i], base.vel[i]);
            EXPECT_EQ(mirror.ang[i], -base.ang[i]);
            EXPECT_EQ(mirror.normalSum[i], base.normalSum[i]);
        }
    }
}

TEST(SimulateCollisionToWorld2, MatchesThePairResponseWithAnImmovablePartner) {
    // The world as a second body of infinite mass, zero inverse inertia and
    // no velocity: the same impulse value and the same velocities.
    std::mt19937_64 rng(13);
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE(trial);
        Body b = randomBody(rng);
        b.count = 1;
        const double l =
            std::sqrt(b.normalSum[0] * b.normalSum[0] + b.normalSum[1] * b.normalSum[1] +
                      b.normalSum[2] * b.normalSum[2]);
        double n[3], velA[3], angA[3], velB[3] = {0, 0, 0}, angB[3] = {0, 0, 0}, j = 0;
        for (int i = 0; i < 3; ++i) {
            n[i] = b.normalSum[i] / l;
            velA[i] = b.vel[i];
            angA[i] = b.ang[i];
        }
        const double zero[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        SimulateCollisionToObj(b.pos, b.pos, b.mass, INFINITY, velA, velB, b.inv, zero, angA, angB,
                               b.rest, b.rest, b.fric, b.fric, b.posSum, n, &j);
        b.withFriction();
        EXPECT_EQ(b.impulse, j);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(b.vel[i], velA[i]);
            EXPECT_EQ(b.ang[i], angA[i]);
        }
    }
}

}  // namespace
