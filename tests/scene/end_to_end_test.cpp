// Whole simulation steps driven the way a host drives them: the
// pre-calculation pass, the body-body pass, then the host's own floor
// contacts, world responses and separation along the pushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "torvik.h"
#include "torvik/support.hpp"

namespace {

// A host's scene of unit cubes above the floor y = 0, with the arrays of
// the two drivers.
struct World : torvik::support::BodyArrays {
    double dt = 1.0 / 60;
    double gravity[3] = {0, -9.8, 0};
    double wind[3] = {0, 0, 0};
    double wakeImpulse = -0.5;
    bool floor = true;

    explicit World(int count) : BodyArrays(count) {
        linearDrag.assign(n, 0.01);
        angularDrag.assign(n, 1);
        mass.assign(n, 1);
        restitution.assign(n, 0.3);
        friction.assign(n, 0.5);
        const double edges[3] = {1, 1, 1}, origin[3] = {0, 0, 0}, identity[4] = {0, 0, 0, 1};
        for (int i = 0; i < n; ++i) {
            torvik::support::setBox(*this, i, edges, origin, identity);
            for (int a = 0; a < 3; ++a) invInertia[9 * i + 4 * a] = 6;  // m = 1, edge 1
        }
    }
    void place(int i, double x, double y, double z) {
        pos[3 * i] = x;
        pos[3 * i + 1] = y;
        pos[3 * i + 2] = z;
    }

    void step() {
        torvik::support::preCalculation(*this, dt, gravity, wind);
        torvik::support::collisionPass(*this, wakeImpulse);
        for (int i = 0; i < n; ++i) {
            double* p = &pos[3 * i];
            double* o = &q[4 * i];
            // Separate the boxes that the pair pass found touching.
            SeparateObj(p, o, p, o, &pushSum[3 * i]);
            if (!floor) continue;
            double posSum[3] = {0, 0, 0}, nSum[3] = {0, 0, 0}, push[3] = {0, 0, 0};
            int count = 0;
            if (GetCollisionPosFromInfParaPlateToBox(&verts[24 * i], 0.0, 1, 1, posSum, nSum, push,
                                                     &count) == 0)
                continue;
            double impulse = 0;
            SimulateCollisionToWorld2(p, mass[i], &vel[3 * i], o, nullptr, &invInertia[9 * i],
                                      &angVel[3 * i], restitution[i], friction[i], &prevPos[3 * i],
                                      &prevQ[4 * i], posSum, nSum, push, count, &impulse);
            SeparateObj(p, o, p, o, push);  // out of the floor along its push
        }
    }
    double lowestCorner(int i) const {
        double y = verts[24 * i + 1];
        for (int k = 1; k < 8; ++k) y = std::min(y, verts[24 * i + 3 * k + 1]);
        return y;
    }
    double speed(int i) const {
        return std::sqrt(vel[3 * i] * vel[3 * i] + vel[3 * i + 1] * vel[3 * i + 1] +
                         vel[3 * i + 2] * vel[3 * i + 2]);
    }
};

double tiltOf(const World& w, int i) {
    // The angle between the body's y axis and the world's: 2 asin of the
    // x, z part of the orientation for a turn about a horizontal axis.
    const double* o = &w.q[4 * i];
    return 2 * std::asin(std::sqrt(o[0] * o[0] + o[2] * o[2]));
}

TEST(Simulation, DroppedBoxComesToRestOnTheFloor) {
    // Dropped flat, and dropped turned about z with no spin: after a few
    // bounces the box sits on the floor and stays there, its lowest corner
    // within the fixed pushes (0.01 beyond the floor per contact) of y = 0,
    // nearly flat and without drifting.
    struct Case {
        double turn, restitution;
    };
    for (const Case& c : {Case{0.0, 0.3}, Case{0.3, 0.3}, Case{0.3, 0.0}}) {
        SCOPED_TRACE(c.turn);
        SCOPED_TRACE(c.restitution);
        World w(1);
        w.place(0, 0.2, 2, -0.1);
        w.restitution[0] = c.restitution;
        const double turn[3] = {0, 0, c.turn};
        GetQFromVec(&w.q[0], turn);
        double lowest = 1e9, highest = -1e9, maxTilt = 0, x0 = 0, z0 = 0;
        for (int s = 0; s < 360; ++s) {
            w.step();
            ASSERT_GT(w.lowestCorner(0), -0.1) << "through the floor at step " << s;
            if (s == 300) {
                x0 = w.pos[0];
                z0 = w.pos[2];
            }
            if (s >= 300) {  // the sixth second
                lowest = std::min(lowest, w.lowestCorner(0));
                highest = std::max(highest, w.lowestCorner(0));
                maxTilt = std::max(maxTilt, tiltOf(w, 0));
            }
        }
        EXPECT_GT(lowest, -0.03);
        EXPECT_LT(highest, 0.04);
        EXPECT_LT(maxTilt, 0.1);
        EXPECT_NEAR(w.pos[0], x0, 0.01);
        EXPECT_NEAR(w.pos[2], z0, 0.01);
    }
}

TEST(Simulation, FrictionSlowsASlidingBox) {
    // A box set down on the floor sliding along x at 3 per second, for one
    // second, with and without friction.
    auto slide = [](double friction) {
        World w(1);
        w.place(0, 0, 0.5, 0);
        w.vel[0] = 3;
        w.friction[0] = friction;
        for (int s = 0; s < 60; ++s) {
            w.step();
            EXPECT_GT(w.lowestCorner(0), -0.05);
            EXPECT_LT(w.lowestCorner(0), 0.05);
        }
        return w;
    };
    const World free = slide(0.0), rough = slide(0.5);
    EXPECT_GT(free.vel[0], 2.9);  // only the light drag
    EXPECT_LT(rough.vel[0], 0.5 * free.vel[0]);
    EXPECT_GT(rough.vel[0], -0.05);  // slowed, not thrown back
    EXPECT_LT(rough.pos[0], free.pos[0] - 0.5);
}

TEST(Simulation, BoxesThrownAtEachOtherBounceApart) {
    // No gravity, no floor: two equal boxes meet slightly off centre.
    World w(2);
    w.floor = false;
    w.gravity[1] = 0;
    w.place(0, -1.5, 0, 0);
    w.place(1, 1.5, 0.2, 0.1);
    w.vel[0] = 2;
    w.vel[3] = -2;
    double closest = 1e9;
    for (int s = 0; s < 120; ++s) {
        w.step();
        closest = std::min(closest, w.pos[3] - w.pos[0]);
        // Equal and opposite impulses, equal drag: the momentum stays zero.
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(w.vel[a] + w.vel[3 + a], 0.0, 1e-12);
    }
    EXPECT_LT(closest, 1.3);    // they met (edge 1, plus the pushes)
    EXPECT_LT(w.vel[0], -0.2);  // and fly apart
    EXPECT_GT(w.vel[3], 0.2);
    EXPECT_GT(w.pos[3] - w.pos[0], 2.0);
    EXPECT_EQ(w.contactCount[0], 0);  // nothing was deferred
}

}  // namespace
