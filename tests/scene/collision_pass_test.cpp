// The body-body collision pass over the host's body arrays.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "torvik.h"
#include "torvik/support.hpp"

namespace {

constexpr double kCanary = 777.25;
constexpr int kIntCanary = 4242;

// The body arrays of a scene of n boxes, each with one extra element past the
// end that holds canaries and must survive every call. Boxes keep the
// identity orientation, so their world corners are their centre plus the
// corner offsets.
struct Scene : torvik::support::BodyArrays {
    explicit Scene(int count) : BodyArrays(count, 1, kCanary, kIntCanary) {}

    // A cube of edge 2 centred at (x, y, z), moving, with zeroed sums.
    void cube(int i, double x, double y, double z) {
        const double c[3] = {x, y, z}, edges[3] = {2, 2, 2}, identity[4] = {0, 0, 0, 1};
        torvik::support::setBox(*this, i, edges, c, identity);
        for (int a = 0; a < 3; ++a) {
            vel[3 * i + a] = angVel[3 * i + a] = 0;
            contactPosSum[3 * i + a] = normalSum[3 * i + a] = pushSum[3 * i + a] = 0;
        }
        for (int a = 0; a < 9; ++a) invInertia[9 * i + a] = a % 4 == 0 ? 1.5 : 0.0;
        state[i] = deferCount[i] = contactCount[i] = deferFlag[i] = 0;
        mass[i] = 1 + i;
        restitution[i] = 0.5;
        friction[i] = 0.25;
        linearDrag[i] = quadDrag[i] = angularDrag[i] = 0;
    }
    void setVel(int i, double x, double y, double z, double wx = 0, double wy = 0, double wz = 0) {
        const double v[6] = {x, y, z, wx, wy, wz};
        for (int a = 0; a < 3; ++a) {
            vel[3 * i + a] = v[a];
            angVel[3 * i + a] = v[3 + a];
        }
    }
    double* at3(std::vector<double>& v, int i) { return v.data() + 3 * i; }

    int collide(double wakeImpulse = 1e300) {
        return torvik::support::collisionPass(*this, wakeImpulse);
    }
    void preCalc(double dt) {
        const double zero[3] = {0, 0, 0};
        torvik::support::preCalculation(*this, dt, zero, zero);
    }

    // The immediate path for one pair, spelled out with the exported
    // operations: fresh zeroed scratch, the box contact, then the impulse.
    // Returns the impulse value, or NaN when the boxes do not touch.
    double resolveByHand(int i, int j) {
        double p[3] = {0, 0, 0}, p2[3] = {0, 0, 0}, nrm[3] = {0, 0, 0}, nrm2[3] = {0, 0, 0};
        int counter = 0;
        if (AddCollisionPosFromBoxToBox(&verts[24 * i], &verts[24 * j], at3(size, i), at3(size, j),
                                        p, p2, nrm, nrm2, at3(pushSum, i), at3(pushSum, j),
                                        &counter, &counter) == 0)
            return NAN;
        double impulse = 0;
        SimulateCollisionToObj(at3(pos, i), at3(pos, j), mass[i], mass[j], at3(vel, i), at3(vel, j),
                               &invInertia[9 * i], &invInertia[9 * j], at3(angVel, i),
                               at3(angVel, j), restitution[i], restitution[j], friction[i],
                               friction[j], p, nrm, &impulse);
        return impulse;
    }
};

using torvik::support::sameBits;

// Every array holds the same bits in both scenes (NaNs included).
void expectSame(const Scene& a, const Scene& b) {
    const char* differs = torvik::support::firstDifference(a, b);
    EXPECT_TRUE(differs == nullptr) << "the scenes differ in " << differs;
}
void expectFinite(const std::vector<double>& v) {
    for (double x : v) EXPECT_TRUE(std::isfinite(x));
}

TEST(TorvikCollisionCalculationOfObjObj, FewerThanTwoBodiesTouchNothing) {
    // Null arrays: nothing may be read or written.
    for (int n : {1, 0, -1, INT_MIN}) {
        EXPECT_EQ(TorvikCollisionCalculationOfObjObj(n, 0.0, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr),
                  1);
    }
    // Two coincident cubes in arrays of one: the second one lies past the end.
    Scene s(1);
    s.cube(0, 0, 0, 0);
    s.cube(1, 0, 0, 0);
    s.setVel(0, 1, 0, 0);
    const Scene before = s;
    EXPECT_EQ(s.collide(-1e300), 1);
    expectSame(s, before);
}

TEST(TorvikCollisionCalculationOfObjObj, TwoRestingBodiesAreSkipped) {
    Scene s(2);
    s.cube(0, 0, 0, 0);
    s.cube(1, 1, 0.5, 0.25);
    s.setVel(0, 1, 2, 3, 4, 5, 6);  // would change under an impulse
    s.state[0] = s.state[1] = -1;
    s.deferFlag[0] = 1;  // and would be collected on the deferred path
    const Scene before = s;
    s.collide(-1e300);
    expectSame(s, before);
}

TEST(TorvikCollisionCalculationOfObjObj, BroadPhaseIsInclusiveAndNanFails) {
    // Two cubes sharing the face x = 1: the boxes touch; only the spheres
    // decide whether the pair is examined.
    struct Case {
        double radius0, radius1;
        bool examined;
    };
    const double below = 1.0 - 1e-12;
    for (const Case& c : {Case{1.0, 1.0, true}, Case{1.5, 0.5, true}, Case{1.0, below, false},
                          Case{below, 1.0, false}, Case{NAN, 5.0, false}}) {
        SCOPED_TRACE(c.radius1);
        Scene s(2);
        s.cube(0, 0, 0, 0);
        s.cube(1, 2, 0, 0);
        s.setVel(0, 1, 0, 0);
        s.radius[0] = c.radius0;
        s.radius[1] = c.radius1;
        const Scene before = s;
        s.collide();
        if (c.examined) {
            EXPECT_NE(s.pushSum[0], 0.0);
            EXPECT_NE(s.vel[0], 1.0);
        } else {
            expectSame(s, before);
        }
    }
    // A NaN position skips the pair as well.
    Scene s(2);
    s.cube(0, 0, 0, 0);
    s.cube(1, 1, 0, 0);
    s.pos[4] = NAN;
    const Scene before = s;
    s.collide();
    expectSame(s, before);
}

// Two overlapping cubes: 0 moving toward 1 along +x.
Scene approachingPair() {
    Scene s(2);
    s.cube(0, 0, 0, 0);
    s.cube(1, 1.8, 0.3, -0.2);
    s.setVel(0, 2, 0.1, 0, 0.3, 0, -0.2);
    s.setVel(1, -0.5, 0, 0.2, 0, 0.1, 0);
    return s;
}

TEST(TorvikCollisionCalculationOfObjObj, ImmediatePathAppliesTheImpulseAndThePush) {
    // Flags of -1 and +1 add to 0 and take the immediate path as well.
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        Scene s = approachingPair();
        s.deferFlag[0] = -flag;
        s.deferFlag[1] = flag;
        Scene expected = s;
        const double j = expected.resolveByHand(0, 1);
        ASSERT_FALSE(std::isnan(j));
        EXPECT_LT(j, 0.0);  // approaching: negative with the normal from 1 toward 0
        s.collide();
        expectSame(s, expected);
        expectFinite(s.vel);
        // The push went into both bodies' sums; nothing was collected.
        EXPECT_LT(s.pushSum[0], 0.0);
        EXPECT_GT(s.pushSum[3], 0.0);
        EXPECT_EQ(s.contactCount[0], 0);
        EXPECT_EQ(s.deferCount[1], 0);
        EXPECT_EQ(s.normalSum[0], 0.0);
    }
}

TEST(TorvikCollisionCalculationOfObjObj, RestingBodyWakesAtTheThresholdOnly) {
    Scene probe = approachingPair();
    const double j = probe.resolveByHand(0, 1);
    struct Case {
        double wake;
        bool woken;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c :
         {Case{j, true}, Case{std::nextafter(j, inf), false}, Case{-inf, true}, Case{NAN, false}}) {
        SCOPED_TRACE(c.wake);
        Scene s = approachingPair();
        s.state[1] = -1;
        s.state[0] = 7;  // any other value is left alone
        s.collide(c.wake);
        EXPECT_EQ(s.state[1], c.woken ? 0 : -1);
        EXPECT_EQ(s.state[0], 7);
        // Woken or not, the resting body received the impulse.
        EXPECT_NE(s.vel[3], -0.5);
    }
}

TEST(TorvikCollisionCalculationOfObjObj, DeferredPathCollectsTheContact) {
    for (int body : {0, 1}) {
        SCOPED_TRACE(body);
        Scene s = approachingPair();
        s.state[1] = -1;
        s.deferFlag[body] = 2;
        Scene expected = s;
        // The contact goes straight into both bodies' sums.
        int counter = 0;
        ASSERT_EQ(AddCollisionPosFromBoxToBox(
                      &expected.verts[0], &expected.verts[24], &expected.size[0], &expected.size[3],
                      &expected.contactPosSum[0], &expected.contactPosSum[3],
                      &expected.normalSum[0], &expected.normalSum[3], &expected.pushSum[0],
                      &expected.pushSum[3], &counter, &counter),
                  1);
        expected.deferCount[0] = expected.deferCount[1] = 1;
        expected.contactCount[0] = expected.contactCount[1] = 1;
        s.collide(-1e300);  // no body is woken on this path
        expectSame(s, expected);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(s.contactPosSum[a], s.contactPosSum[3 + a]);
            EXPECT_EQ(s.normalSum[a], -s.normalSum[3 + a]);
            EXPECT_EQ(s.pushSum[a], 0.2 * s.normalSum[a]);
        }
        EXPECT_EQ(s.state[1], -1);
    }
}

TEST(TorvikCollisionCalculationOfObjObj, PairsAreResolvedInOrderWithFreshScratch) {
    // Three cubes in mutual contact: (0,1), (0,2), (1,2), each pair seeing
    // the velocities the one before left.
    auto three = [] {
        Scene s(3);
        s.cube(0, 0, 0, 0);
        s.cube(1, 1.5, 0.3, 0.2);
        s.cube(2, 0.7, 1.4, -0.3);
        s.setVel(0, 1, 0.5, 0, 0, 0, 0.4);
        s.setVel(1, -1, 0.2, 0.1, 0.2, 0, 0);
        s.setVel(2, 0.1, -1, 0, 0, -0.3, 0);
        return s;
    };
    Scene expected = three();
    for (auto [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}})
        ASSERT_FALSE(std::isnan(expected.resolveByHand(i, j)));
    Scene s = three();
    s.collide();
    expectSame(s, expected);
    expectFinite(s.vel);
    expectFinite(s.angVel);

    // Another order gives other velocities, so the order above is the one seen.
    Scene other = three();
    for (auto [i, j] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{0, 2}})
        other.resolveByHand(i, j);
    EXPECT_FALSE(sameBits(other.vel, s.vel));
}

TEST(TorvikCollisionCalculationOfObjObj, DeferralSpreadsToTouchingBodies) {
    // 0 touches 1, 1 touches 2, 0 and 2 are apart. A deferral started on 0
    // reaches 1 in the first pass and 2 in the second.
    Scene s(3);
    s.cube(0, 0, 0, 0);
    s.cube(1, 1.8, 0.2, 0.1);
    s.cube(2, 3.6, 0.4, 0.0);
    s.deferCount[0] = 1;

    s.preCalc(0.0);
    EXPECT_EQ(s.deferFlag[0], 1);
    s.collide();
    EXPECT_EQ(s.deferCount[0], 1);
    EXPECT_EQ(s.deferCount[1], 1);
    EXPECT_EQ(s.deferCount[2], 0);
    EXPECT_EQ(s.contactCount[2], 0);

    s.preCalc(0.0);
    const std::vector<double> vel = s.vel, angVel = s.angVel;
    s.collide();
    EXPECT_EQ(s.deferCount[0], 1);
    EXPECT_EQ(s.deferCount[1], 2);
    EXPECT_EQ(s.deferCount[2], 1);
    EXPECT_EQ(s.contactCount[1], 2);
    // Nothing was resolved in the second pass.
    EXPECT_TRUE(sameBits(s.vel, vel));
    EXPECT_TRUE(sameBits(s.angVel, angVel));
}

}  // namespace
