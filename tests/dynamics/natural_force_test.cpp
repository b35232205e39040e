// Gravity and drag on one body.
#include <gtest/gtest.h>

#include <cmath>

#include "torvik.h"

namespace {

// Runs SimulateNaturalForce for single steps and compares the velocities it updates in place with
// hand-worked results. Together the cases pin the order of the step: gravity first, then drag on
// the velocity relative to the medium, scaled by k1 plus k2 times the body's own speed. Rotation
// is damped separately through k3 and the inverse inertia matrix. A nonzero last argument turns
// the step off.
const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const double kStill[3] = {0, 0, 0};

struct ForceCase {
    const char* name;
    double vel[3], angVel[3];
    double mass;
    double gravity[3], medium[3];
    double k1, k2, k3, dt;
    double velOut[3], angVelOut[3];
};

// Cases whose arithmetic is exact in binary, so the bits are known.
const ForceCase kCases[] = {
    {"gravity only",
     {1, 2, 3},
     {0.5, 0, 0},
     2,
     {0, -8, 0},
     {0, 0, 0},
     0,
     0,
     0,
     0.25,
     {1, 0, 3},
     {0.5, 0, 0}},
    {"wind pushes a body at rest",
     {0, 0, 0},
     {0, 0, 0},
     2,
     {0, 0, 0},
     {4, 0, 0},
     1,
     3,
     0,
     0.5,
     {1, 0, 0},
     {0, 0, 0}},
    {"moving with the medium",
     {4, 0, 0},
     {0, 0, 0},
     1,
     {0, 0, 0},
     {4, 0, 0},
     7,
     9,
     0,
     0.5,
     {4, 0, 0},
     {0, 0, 0}},
    {"rotational drag",
     {0, 0, 0},
     {0, 0, 2},
     1,
     {0, 0, 0},
     {0, 0, 0},
     1,
     0,
     0.5,
     0.125,
     {0, 0, 0},
     {0, 0, 1.875}},
};

TEST(SimulateNaturalForce, ExactCases) {
    for (const ForceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The call overwrites both velocities, so each const case is copied first.
        double vel[3] = {c.vel[0], c.vel[1], c.vel[2]};
        double angVel[3] = {c.angVel[0], c.angVel[1], c.angVel[2]};
        EXPECT_EQ(SimulateNaturalForce(vel, angVel, c.mass, kIdentity, c.gravity, c.medium, c.k1,
                                       c.k2, c.k3, c.dt, 0),
                  1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(vel[i], c.velOut[i]);
            EXPECT_EQ(angVel[i], c.angVelOut[i]);
        }
    }
}

TEST(SimulateNaturalForce, QuadraticDragUsesTheOwnSpeed) {
    // k2 = 0.5, mass 1, dt 0.1, velocity (2, 0, 0): 2 + 0.1 * (-0.5 * 2 * 2) = 1.8.
    double vel[3] = {2, 0, 0}, angVel[3] = {0, 0, 0};
    SimulateNaturalForce(vel, angVel, 1, kIdentity, kStill, kStill, 0, 0.5, 0, 0.1, 0);
    // Since 0.1 is inexact in binary, the expected value repeats the operations to round alike;
    // the next check ties it to the readable 1.8.
    EXPECT_EQ(vel[0], 2 + 0.1 * (-0.5 * 2 * 2) / 1);
    EXPECT_NEAR(vel[0], 1.8, 1e-15);

    // The speed is taken after gravity: s = |(3, 4, 0)| = 5, not |(3, 0, 0)|.
    double v2[3] = {3, 0, 0};
    const double g[3] = {0, 4, 0};
    SimulateNaturalForce(v2, angVel, 1, kIdentity, g, kStill, 0, 0.5, 0, 1, 0);
    EXPECT_EQ(v2[0], 3 - 0.5 * 5 * 3);
    EXPECT_EQ(v2[1], 4 - 0.5 * 5 * 4);
}

TEST(SimulateNaturalForce, AngularAccelerationUsesTheFullMatrix) {
    // Row-major: the torque on z reaches x through m[2].
    const double m[9] = {1, 0, 2, 0, 1, 0, 0, 0, 1};
    double vel[3] = {0, 0, 0}, angVel[3] = {0, 0, 2};
    SimulateNaturalForce(vel, angVel, 1, m, kStill, kStill, 1, 0, 1, 0.5, 0);
    // A transposed matrix would leave x at 0, so this entry fixes the storage order.
    EXPECT_EQ(angVel[0], -2.0);  // 0 + 0.5 * (2 * -2)
    EXPECT_EQ(angVel[2], 1.0);
}

TEST(SimulateNaturalForce, SkipLeavesEverythingAlone) {
    const double g[3] = {0, -9.8, 0};
    double vel[3] = {1, 2, 3}, angVel[3] = {4, 5, 6};
    // The velocities carry over between passes, so a change made by an earlier skip value would
    // still show. The result stays 1 even when nothing is simulated.
    for (int skip : {1, -1, 7}) {
        EXPECT_EQ(SimulateNaturalForce(vel, angVel, 1, kIdentity, g, kStill, 1, 1, 1, 0.1, skip),
                  1);
        EXPECT_EQ(vel[1], 2.0);
        EXPECT_EQ(angVel[2], 6.0);
    }
}

TEST(SimulateNaturalForce, ZeroMassGivesIeeeResults) {
    // Drag on x is -1, and -1 / 0 gives minus infinity; no guard replaces the division.
    double vel[3] = {1, 0, 0}, angVel[3] = {0, 0, 0};
    SimulateNaturalForce(vel, angVel, 0, kIdentity, kStill, kStill, 1, 0, 0, 0.1, 0);
    EXPECT_EQ(vel[0], -INFINITY);
}

}  // namespace
