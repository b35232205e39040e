// The pre-calculation pass over the body arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "torvik.h"
#include "torvik/support.hpp"

namespace {

// Body arrays for n bodies, filled with a recognisable pattern, and a canary
// element past the end of each array.
struct Bodies : torvik::support::BodyArrays {
    explicit Bodies(int count) : BodyArrays(count, 1) {
        const int m = n + 1;
        deferFlag.assign(m, 5);
        contactCount.assign(m, 5);
        contactPosSum.assign(3 * m, 5);
        normalSum.assign(3 * m, 5);
        pushSum.assign(3 * m, 5);
        mass.assign(m, 1);
        prevPos.assign(3 * m, 5);
        prevQ.assign(4 * m, 5);
        verts.assign(24 * m, 5);
        const double box[3] = {2, 4, 6};
        for (int i = 0; i < m; ++i) {
            q[4 * i + 3] = 1;
            for (int k = 0; k < 3; ++k) invInertia[9 * i + 4 * k] = 1;
            // Corners of a 2 x 4 x 6 box in the library's corner order.
            torvik::support::localCorners(box, &localVerts[24 * i]);
        }
    }

    int run(double dt, const double* gravity, const double* wind, int count) {
        return torvik::support::preCalculation(*this, dt, gravity, wind, count);
    }
    int run(double dt, const double* gravity) {
        const double still[3] = {0, 0, 0};
        return run(dt, gravity, still, n);
    }
};

const double kGravity[3] = {0, -8, 0};

TEST(TorvikPreCalculationOfBox, MovesWithTheVelocityBeforeGravity) {
    Bodies b(1);
    b.pos = {1, 2, 3, 0, 0, 0};
    b.vel = {0.5, 0, 0, 0, 0, 0};
    EXPECT_EQ(b.run(0.25, kGravity), 1);
    EXPECT_EQ(b.prevPos[0], 1.0);
    EXPECT_EQ(b.pos[0], 1.125);
    EXPECT_EQ(b.pos[1], 2.0);  // gravity reaches the position only next step
    EXPECT_EQ(b.vel[1], -2.0);
    // Zero angular velocity: the orientation stays exactly, corners are the
    // local corners moved by the new position.
    EXPECT_EQ(b.q[3], 1.0);
    EXPECT_EQ(b.verts[0], 0.125);
    EXPECT_EQ(b.verts[1], 0.0);
    EXPECT_EQ(b.verts[2], 0.0);
    EXPECT_EQ(b.verts[21], 2.125);  // C7 = (+1, -2, +3) + pos
}

TEST(TorvikPreCalculationOfBox, TurnsByTheAngularVelocityFromTheLeft) {
    Bodies b(1);
    const double w = 0.8, dt = 0.5;
    b.angVel = {0, 0, w, 0, 0, 0};
    const double none[3] = {0, 0, 0};
    b.run(dt, none);
    EXPECT_EQ(b.q[0], 0.0);
    EXPECT_NEAR(b.q[2], std::sin(w * dt / 2), 1e-16);
    EXPECT_EQ(b.q[3], std::cos(w * dt / 2));

    // A second step composes in world coordinates: dq * q, checked through
    // the exported product.
    double q1[4] = {b.q[0], b.q[1], b.q[2], b.q[3]};
    b.angVel = {0.3, 0, 0, 0, 0, 0};
    b.run(dt, none);
    double dq[4];
    const double rot[3] = {dt * 0.3, 0, 0};
    GetQFromVec(dq, rot);
    double expected[4];
    QMultQ(expected, dq, q1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.q[i], expected[i]);
    // Corners: the local corner rotated by the new orientation plus the position.
    double c0[3] = {-1, -2, -3};
    RotateVecByQ(c0, expected);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.verts[i], b.pos[i] + c0[i]);
}

TEST(TorvikPreCalculationOfBox, DoesNotRenormaliseTheOrientation) {
    Bodies b(1);
    b.q = {0, 0, 0, 2, 0, 0, 0, 1};
    const double none[3] = {0, 0, 0};
    b.run(0.1, none);
    EXPECT_EQ(b.q[3], 2.0);
    EXPECT_EQ(b.verts[0], -4.0);  // scaled by the squared norm
}

TEST(TorvikPreCalculationOfBox, RestingBodyIsHeldStill) {
    Bodies b(1);
    b.state[0] = -1;
    b.pos = {1, 1, 1, 0, 0, 0};
    b.vel = {3, 3, 3, 0, 0, 0};
    b.angVel = {1, 1, 1, 0, 0, 0};
    b.deferCount[0] = 2;
    b.run(0.5, kGravity);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.vel[i], 0.0);
        EXPECT_EQ(b.angVel[i], 0.0);
        EXPECT_EQ(b.pos[i], 1.0);
        EXPECT_EQ(b.prevPos[i], 5.0);  // saved pose untouched
        EXPECT_EQ(b.contactPosSum[i], 0.0);
        EXPECT_EQ(b.pushSum[i], 0.0);
    }
    EXPECT_EQ(b.verts[0], 5.0);  // world corners untouched
    EXPECT_EQ(b.deferFlag[0], 2);
    EXPECT_EQ(b.deferCount[0], 0);
    EXPECT_EQ(b.contactCount[0], 0);
}

TEST(TorvikPreCalculationOfBox, DeferralCountSkipsNaturalForceAndMovesIntoTheFlag) {
    Bodies b(2);
    b.deferCount = {3, 0, 0};
    b.vel = {1, 0, 0, 1, 0, 0, 0, 0, 0};
    b.run(0.5, kGravity);
    EXPECT_EQ(b.pos[0], 0.5);  // still integrated
    EXPECT_EQ(b.vel[1], 0.0);  // no gravity for the deferred body
    EXPECT_EQ(b.vel[4], -4.0);
    EXPECT_EQ(b.deferFlag[0], 3);
    EXPECT_EQ(b.deferFlag[1], 0);
    EXPECT_EQ(b.deferCount[0], 0);
}

TEST(TorvikPreCalculationOfBox, ClearsSumsOfEveryBodyAndNothingBeyond) {
    Bodies b(3);
    b.state[1] = -1;
    b.run(0.1, kGravity);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.contactCount[i], 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(b.contactPosSum[3 * i + k], 0.0);
            EXPECT_EQ(b.normalSum[3 * i + k], 0.0);
            EXPECT_EQ(b.pushSum[3 * i + k], 0.0);
        }
    }
    // The canary element after the last body.
    EXPECT_EQ(b.contactCount[3], 5);
    EXPECT_EQ(b.deferFlag[3], 5);
    EXPECT_EQ(b.verts[24 * 3], 5.0);
    EXPECT_EQ(b.prevPos[9], 5.0);
}

TEST(TorvikPreCalculationOfBox, NoBodiesWritesNothing) {
    for (int count : {0, -1, -100}) {
        Bodies b(1);
        const Bodies before = b;
        const double still[3] = {0, 0, 0};
        EXPECT_EQ(b.run(0.1, kGravity, still, count), 1);
        EXPECT_EQ(b.deferFlag, before.deferFlag);
        EXPECT_EQ(b.contactPosSum, before.contactPosSum);
        EXPECT_EQ(b.verts, before.verts);
        EXPECT_EQ(b.vel, before.vel);
    }
}

}  // namespace
