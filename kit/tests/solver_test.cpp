// The solver step against what a box scene must do: stacks and pyramids
// stand, a box holds on a gentle slope and slides down a steep one as the
// closed form says, energy never grows without work put in, islands sleep
// and wake as a whole. 60 Hz, friction 0.5, restitution 0, unit cubes of 1 kg.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "torvik/kit.hpp"

namespace torvik::kit {
namespace {

constexpr double kDt = 1.0 / 60.0;
constexpr double kPi = 3.14159265358979323846;

BoxDesc cube(double x, double y, double z) {
    BoxDesc b;
    b.mass = 1.0;
    b.friction = 0.5;
    b.restitution = 0.0;
    b.position = {x, y, z};
    return b;
}

Scene awakeScene() {
    SceneSettings s;
    s.sleeping = false;
    return Scene(s);
}

double distance(const Vec3& a, const Vec3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// Angle (degrees) between the body's y axis and the world's.
double tiltDegrees(const Quat& q) {
    const double c = 1.0 - 2.0 * (q.x * q.x + q.z * q.z);
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180.0 / kPi;
}

struct Standing {
    double worstMove = 0.0;   // largest distance from the start
    double worstDrift = 0.0;  // largest sideways distance
    double worstTilt = 0.0;
};

Standing runAndMeasure(Scene& s, int steps) {
    std::vector<Vec3> start;
    for (int i = 0; i < s.bodyCount(); ++i) start.push_back(s.position(s.idOf(i)));
    for (int k = 0; k < steps; ++k) s.step(kDt);
    Standing r;
    for (int i = 0; i < s.bodyCount(); ++i) {
        const Vec3 p = s.position(s.idOf(i));
        r.worstMove = std::fmax(r.worstMove, distance(p, start[i]));
        r.worstDrift = std::fmax(r.worstDrift, std::hypot(p.x - start[i].x, p.z - start[i].z));
        r.worstTilt = std::fmax(r.worstTilt, tiltDegrees(s.orientation(s.idOf(i))));
    }
    return r;
}

TEST(Solver, StackOfTenStandsForTenSeconds) {
    Scene s = awakeScene();
    s.addPlane(0.0, 1, 1);
    for (int i = 0; i < 10; ++i) s.addBox(cube(0.0, 0.5 + i, 0.0));
    const Standing r = runAndMeasure(s, 600);
    EXPECT_NEAR(s.position(s.idOf(9)).y, 9.5, 0.05);
    EXPECT_LT(r.worstDrift, 0.05);
    EXPECT_LT(r.worstTilt, 2.0);
    EXPECT_TRUE(s.allFinite());
}

TEST(Solver, PyramidOfTenRowsStands) {
    Scene s = awakeScene();
    s.addPlane(0.0, 1, 1);
    for (int row = 0; row < 10; ++row)
        for (int c = 0; c < 10 - row; ++c)
            s.addBox(cube((c - (9 - row) / 2.0) * 1.05, 0.5 + row, 0.0));
    const Standing r = runAndMeasure(s, 600);
    EXPECT_LT(r.worstMove, 0.1);
    EXPECT_LT(s.deepestOverlap(), 0.005);
}

// A cube on a quadrilateral slope of angle a through the origin, rising
// along +x; returns how far it travelled along the slope in `seconds`.
double slopeTravel(double degrees, double seconds) {
    const double a = degrees * kPi / 180.0, c = std::cos(a), sn = std::sin(a);
    Scene s = awakeScene();
    const double L = 20.0, W = 3.0;
    s.addQuad({Vec3{-L * c, -L * sn, -W}, Vec3{-L * c, -L * sn, W}, Vec3{L * c, L * sn, W},
               Vec3{L * c, L * sn, -W}},
              Vec3{-sn, c, 0.0});
    BoxDesc b = cube(-sn * 0.5, c * 0.5, 0.0);
    b.orientation = Quat{0.0, 0.0, std::sin(a / 2), std::cos(a / 2)};
    const BodyId id = s.addBox(b);
    const Vec3 start = s.position(id);
    const int steps = static_cast<int>(std::lround(seconds / kDt));
    for (int k = 0; k < steps; ++k) s.step(kDt);
    const Vec3 p = s.position(id);
    // The centre stays half an edge above the surface.
    EXPECT_NEAR(-sn * p.x + c * p.y, 0.5, 0.01) << degrees << " degrees";
    return distance(p, start);
}

TEST(Solver, CubeHoldsOnAGentleSlopeAndSlidesDownASteepOne) {
    EXPECT_LT(slopeTravel(15.0, 10.0), 0.01);
    // g (sin a - mu cos a) t^2 / 2 at 40 degrees, mu 0.5, over 2 s: 5.10 m.
    const double a = 40.0 * kPi / 180.0;
    const double analytic = 0.5 * 9.81 * (std::sin(a) - 0.5 * std::cos(a)) * 4.0;
    EXPECT_NEAR(slopeTravel(40.0, 2.0), analytic, 0.05 * analytic);
}

// Kinetic (the scene's read-out, world-frame inertia) plus potential energy.
double totalEnergy(const Scene& s) {
    double e = s.kineticEnergy();
    const BodyArrays& a = s.arrays();
    for (int i = 0; i < s.bodyCount(); ++i) e += a.bodyMass[i] * 9.81 * a.bodyPos[3 * i + 1];
    return e;
}

TEST(Solver, EnergyNeverGrowsInAPileWithoutRestitution) {
    Scene s = awakeScene();
    s.addPlane(0.0, 1, 1);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 60; ++i) {
        // 2.2 apart: no box starts inside another (the longest diagonal is 2.08).
        BoxDesc b = cube((i % 4) * 2.2 - 3.3, 1.2 + (i / 16) * 2.2, ((i / 4) % 4) * 2.2 - 3.3);
        b.size = {0.6 + 0.6 * u(rng), 0.6 + 0.6 * u(rng), 0.6 + 0.6 * u(rng)};
        b.mass = 0.0;
        b.density = 1.0;
        const double h = 1.5 * u(rng);
        b.orientation = Quat{std::sin(h) * 0.6, std::sin(h) * 0.8, 0.0, std::cos(h)};
        b.angularVelocity = {u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5};
        s.addBox(b);
    }
    double before = totalEnergy(s);
    const double scale = before;
    for (int k = 0; k < 600; ++k) {
        s.step(kDt);
        const double now = totalEnergy(s);
        // Pushing an overlap out lifts a box by at most the overlap; allow
        // that much potential energy per step and nothing more.
        ASSERT_LE(now, before + 1e-3 * scale) << "step " << k;
        before = now;
    }
    EXPECT_LT(s.kineticEnergy(), 1e-3 * s.bodyCount());
}

TEST(Solver, FastBoxStopsAtAFloorQuadAtTheDemoSpeeds) {
    // The demo's boxes land at up to about 12 m/s, 0.1 m per step of 1/120 s.
    for (double speed : {6.0, 12.0}) {
        Scene s = awakeScene();
        s.addQuad({Vec3{-10, 0, -10}, Vec3{-10, 0, 10}, Vec3{10, 0, 10}, Vec3{10, 0, -10}},
                  Vec3{0, 1, 0});
        BoxDesc b = cube(0.0, 2.0, 0.0);
        b.size = {0.3, 0.3, 0.3};
        b.velocity = {0.0, -speed, 0.0};
        const BodyId id = s.addBox(b);
        for (int k = 0; k < 120; ++k) s.step(1.0 / 120.0);
        // On the floor: on a face (0.15) or, still tipping, an edge (0.21).
        EXPECT_GT(s.position(id).y, 0.14) << speed << " m/s";
        EXPECT_LT(s.position(id).y, 0.22) << speed << " m/s";
    }
}

TEST(Solver, AStackFallsAsleepAndWakesAsAWhole) {
    Scene s;  // sleeping on
    s.addPlane(0.0, 1, 1);
    for (int i = 0; i < 4; ++i) s.addBox(cube(0.0, 0.5 + i, 0.0));
    int firstAsleep = -1;
    for (int k = 0; k < 300 && firstAsleep < 0; ++k) {
        s.step(kDt);
        if (s.restingCount() > 0) firstAsleep = k;
    }
    ASSERT_GE(firstAsleep, 0);
    EXPECT_EQ(s.restingCount(), 4);  // the whole island in the same step
    // A box dropped on top wakes every box of the stack at once.
    const BodyId top = s.addBox(cube(0.0, 4.6, 0.0));
    bool touched = false;
    for (int k = 0; k < 60 && !touched; ++k) {
        s.step(kDt);
        for (const Contact& c : s.contacts())
            touched |= c.bodyB == s.indexOf(top) || c.bodyA == s.indexOf(top);
        if (!touched) {
            EXPECT_EQ(s.restingCount(), 4);
        }
    }
    ASSERT_TRUE(touched);
    EXPECT_EQ(s.restingCount(), 0);
    for (int k = 0; k < 300; ++k) s.step(kDt);
    EXPECT_EQ(s.restingCount(), 5);
    EXPECT_NEAR(s.position(top).y, 4.5, 0.05);
}

TEST(Solver, ProfileCountsWhatTheStepDid) {
    Scene s = awakeScene();
    s.addPlane(0.0, 1, 1);
    s.addBox(cube(0.0, 0.5, 0.0));
    s.addBox(cube(0.0, 1.5, 0.0));
    s.addBox(cube(5.0, 0.5, 0.0));
    const StepProfile p = s.step(kDt);
    EXPECT_EQ(p.bodiesMoved, 3);
    EXPECT_EQ(p.candidatePairs, 1);
    EXPECT_EQ(p.contacts, 3);  // the pair and the two boxes on the floor
    EXPECT_EQ(p.contactPoints, 12);
    EXPECT_EQ(p.iterations, 10);  // five sub-steps, each a solve and a relax
    EXPECT_GE(p.totalTime, p.contactTime + p.solveTime);
    EXPECT_EQ(static_cast<int>(s.contacts().size()), 3);
}

TEST(Solver, DriversStepStillAvailable) {
    SceneSettings st;
    st.stepper = Stepper::Drivers;
    Scene s(st);
    s.addPlane(0.0, 1, 1);
    s.addBox(cube(0.0, 0.5, 0.0));
    const StepProfile p = s.step(kDt);
    EXPECT_EQ(p.contacts, 0);
    EXPECT_TRUE(s.contacts().empty());
}

}  // namespace
}  // namespace torvik::kit
