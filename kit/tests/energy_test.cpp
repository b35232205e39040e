// The solver step and the laws it must keep: a torque-free body keeps its
// angular momentum and energy; no step adds energy without work put in
// (restitution up to 1, unequal masses, boxes made overlapping); boxes from
// 1 mm to 10 m come to rest on a floor, not deep in it; spinning rods and
// boards thrown at a floor rise no higher than they started; sleep means at rest
// against something, and a change of the world wakes what it affects;
// settings at the edge of their ranges still give a working step.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "torvik/kit.hpp"

namespace torvik::kit {
namespace {

// Body i's spin in its own frame (R^T w) into wb; returns its body-frame
// inertia (9 values, diagonal).
const double* bodyFrameSpin(const Scene& s, int i, double* wb) {
    const Quat q = s.orientation(s.idOf(i));
    const Vec3 w = s.angularVelocity(s.idOf(i));
    const double x = q.x, y = q.y, z = q.z, c = q.w;
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * c),     2 * (x * z + y * c),
                         2 * (x * y + z * c),     1 - 2 * (x * x + z * z), 2 * (y * z - x * c),
                         2 * (x * z - y * c),     2 * (y * z + x * c),     1 - 2 * (x * x + y * y)};
    for (int k = 0; k < 3; ++k) wb[k] = r[k] * w.x + r[3 + k] * w.y + r[6 + k] * w.z;
    return &s.bodyInertia()[9 * static_cast<std::size_t>(i)];
}

// |L| of body i: R I R^T w through the body-frame moments.
double angularMomentum(const Scene& s, int i) {
    double wb[3];
    const double* I = bodyFrameSpin(s, i, wb);
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) sum += I[4 * k] * wb[k] * I[4 * k] * wb[k];
    return std::sqrt(sum);
}

// Kinetic plus potential energy, the potential from the origin.
double totalEnergy(const Scene& s) {
    const Vec3 g = s.settings().gravity;
    double e = s.kineticEnergy();
    for (int i = 0; i < s.bodyCount(); ++i) {
        const Vec3 p = s.position(s.idOf(i));
        e -= s.bodyMass()[static_cast<std::size_t>(i)] * (g.x * p.x + g.y * p.y + g.z * p.z);
    }
    return e;
}

double speed(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

BoxDesc box(Vec3 size, double mass, Vec3 at, double restitution = 0.0, double friction = 0.5) {
    BoxDesc b;
    b.size = size;
    b.mass = mass;
    b.position = at;
    b.restitution = restitution;
    b.friction = friction;
    return b;
}

TEST(Energy, FreeFlightKeepsAngularMomentumAndEnergy) {
    struct Case {
        const char* name;
        Vec3 size, spin;
    };
    const Case cases[] = {
        {"long box", {0.3, 0.6, 1.2}, {2, 5, 1}},
        {"near the middle axis", {1.0, 0.5, 0.1}, {0.05, 6, 0.05}},
        {"thin plate, fast", {1.0, 0.02, 0.6}, {20, 3, 11}},
        {"rod", {0.05, 0.05, 2.0}, {7, 0.5, 9}},
    };
    for (const Case& c : cases) {
        SceneSettings st;
        st.gravity = {0, 0, 0};
        Scene s(st);
        BoxDesc d = box(c.size, 2.0, {0, 0, 0});
        d.angularVelocity = c.spin;
        s.addBox(d);
        const double L0 = angularMomentum(s, 0), E0 = s.kineticEnergy();
        double worstL = 0.0, highest = E0, lowest = E0;
        for (int k = 0; k < 600; ++k) {
            s.step(1.0 / 60);
            worstL = std::fmax(worstL, std::fabs(angularMomentum(s, 0) / L0 - 1.0));
            highest = std::fmax(highest, s.kineticEnergy());
            lowest = std::fmin(lowest, s.kineticEnergy());
        }
        EXPECT_LT(worstL, 1e-3) << c.name;
        EXPECT_LE(highest, E0 * (1.0 + 1e-12)) << c.name;
        EXPECT_GT(lowest, 0.99 * E0) << c.name;
    }
}

// Each scene: how to build it, and its energy scale (the growth of a step
// is measured against it).
struct EnergyCase {
    const char* name;
    std::function<void(Scene&)> build;
    Vec3 gravity;
    double dt;
    int steps;
};

TEST(Energy, NoStepAddsEnergy) {
    const Vec3 down{0, -9.81, 0}, none{0, 0, 0};
    auto headOn = [](double e, double mu) {
        return [e, mu](Scene& s) {
            BoxDesc a = box({0.5, 0.5, 0.5}, 125.0, {-1, 0.05, 0}, e, mu);
            a.velocity = {3, 0, 0};
            s.addBox(a);
            a.position = {1, -0.05, 0.03};
            a.velocity = {-3, 0, 0};
            s.addBox(a);
        };
    };
    // A small heavy cube thrown onto a light large one lying on a floor.
    auto heavyOnLight = [](double heavy, double light, double v) {
        return [=](Scene& s) {
            s.addPlane(0.0, 1, 1);
            s.addBox(box({1, 1, 1}, light, {0, 0.5, 0}));
            BoxDesc b = box({0.1, 0.1, 0.1}, heavy, {0.05, 1.2, 0.02});
            b.velocity = {0, -v, 0};
            s.addBox(b);
        };
    };
    const EnergyCase cases[] = {
        {"head-on, e = 1, no friction", headOn(1.0, 0.0), none, 1.0 / 60, 120},
        {"head-on, e = 1, friction 0.5", headOn(1.0, 0.5), none, 1.0 / 60, 120},
        {"head-on, e = 0.95", headOn(0.95, 0.5), none, 1.0 / 60, 120},
        {"cube bouncing on a plane, e = 1",
         [](Scene& s) {
             s.addPlane(0.0, 1, 1);
             s.addBox(box({0.5, 0.5, 0.5}, 1.0, {0, 2, 0}, 1.0));
         },
         down, 1.0 / 60, 600},
        {"2 kg on 0.1 kg at 17.7 m/s", heavyOnLight(2.0, 0.1, 17.7), down, 1.0 / 60, 120},
        {"10 kg on 0.1 kg at 10 m/s", heavyOnLight(10.0, 0.1, 10.0), down, 1.0 / 60, 120},
        {"1000 kg on 1 kg at 5 m/s", heavyOnLight(1000.0, 1.0, 5.0), down, 1.0 / 60, 120},
        {"1 kg on 1000 kg at 10 m/s", heavyOnLight(1.0, 1000.0, 10.0), down, 1.0 / 120, 240},
        {"60 cubes made at one point",
         [](Scene& s) {
             s.addPlane(0.0, 1, 1);
             for (int i = 0; i < 60; ++i)
                 s.addBox(box({0.5, 0.5, 0.5}, 1.0,
                              {0.001 * (i % 7), 2 + 0.001 * (i % 5), 0.001 * (i % 3)}, 0.3));
         },
         down, 1.0 / 60, 300},
    };
    for (const EnergyCase& c : cases) {
        SceneSettings st;
        st.gravity = c.gravity;
        Scene s(st);
        c.build(s);
        // The scale: the kinetic energy at the start plus the potential
        // energy above the floor.
        const double scale = totalEnergy(s);
        double worst = 0.0, fastest = 0.0;
        for (int k = 0; k < c.steps; ++k) {
            const double before = totalEnergy(s);
            s.step(c.dt);
            worst = std::fmax(worst, (totalEnergy(s) - before) / scale);
            for (int i = 0; i < s.bodyCount(); ++i)
                fastest = std::fmax(fastest, speed(s.velocity(s.idOf(i))));
        }
        EXPECT_LT(worst, 1e-3) << c.name;
        EXPECT_TRUE(s.allFinite()) << c.name;
        if (std::string(c.name).find("one point") != std::string::npos) {
            EXPECT_LT(fastest, 7.0) << c.name << ": thrown apart";
        }
    }
}

// Thin and small boxes landing at dt 1/30: they tumble, spin up to tens of
// rad/s and turn far within a step; each must stay on the floor (plane,
// plate or quadrilateral; the last two are solid from both sides, so a box
// whose centre crosses one is pushed on through), and no step may add
// energy.
TEST(Energy, TumblingThinAndSmallBoxesStayOnTheFloor) {
    enum Floor { kPlane, kPlate, kQuad };
    struct Case {
        const char* name;
        Floor floor;
        Vec3 size;
        double mass, restitution, friction;
        Quat turn;
        Vec3 velocity, spin;
        double height;  // of the centre at the start
    };
    const double gravity = 20.0, dt = 1.0 / 30;
    const Quat tilted{0.0611, 0.6776, -0.2790, 0.6776};
    const Vec3 board{0.0872, 0.0195, 0.00436}, plank{4.47, 1.0, 0.224}, rod{0.2, 0.01, 0.01};
    const Vec3 landing{-0.99, -11, -1.95}, still{0, 0, 0};
    const Case cases[] = {
        {"4 mm board at 11 m/s onto a plate", kPlate, board, 10.0, 0.0, 0.0, tilted, landing, still,
         0.054},
        {"4 mm board at 11 m/s onto a quad", kQuad, board, 10.0, 0.0, 0.0, tilted, landing, still,
         0.054},
        {"4 mm board at 11 m/s onto a plane", kPlane, board, 10.0, 0.0, 0.0, tilted, landing, still,
         0.054},
        // A long plank turning at a few rad/s sweeps its ends through more
        // than the contact gap in a step.
        {"4.5 m plank, e = 1, onto a plate", kPlate, plank, 0.03, 1.0, 1.0,
         Quat{0.2061, -0.4389, -0.6184, 0.6184}, Vec3{-10, -10, -8.4}, still, 2.75},
        {"4.5 m plank, e = 1, spinning onto a plane", kPlane, plank, 10.0, 1.0, 1.0,
         Quat{-0.3250, 0.5241, 0.5990, 0.5108}, Vec3{-10, -10, 6.2}, Vec3{2.5, 2.5, 2.5}, 2.75},
        {"4.5 m plank, e = 0.93, spinning onto a plate", kPlate, plank, 10.0, 0.93, 0.1,
         Quat{-0.6024, -0.5855, 0.1235, -0.5282}, Vec3{0, -9, 0}, Vec3{-1.2, 4.2, -0.3}, 2.75},
        // A light rod spinning fast about its long axis turns far more than
        // half a radian in a step: looking ahead by all of that, its
        // manifolds took points a metre away.
        {"20 cm rod of 10 g at 300 rad/s, e = 1, onto a plane", kPlane, rod, 0.01, 1.0, 0.5,
         Quat{0.2, 0.4, 0.1, 0.9}, Vec3{0.5, -8, 0.3}, Vec3{300, 0, 5}, 0.2},
    };
    for (const Case& c : cases) {
        SceneSettings st;
        st.gravity = {0, -gravity, 0};
        Scene s(st);
        const double f = 1000.0;
        switch (c.floor) {
            case kPlane: s.addPlane(0.0, 1, 1); break;
            case kPlate:
                s.addPlate({Vec3{-f, 0, -f}, Vec3{f, 0, -f}, Vec3{f, 0, f}, Vec3{-f, 0, f}},
                           Vec3{0, 1, 0}, 1, 1);
                break;
            case kQuad:
                s.addQuad({Vec3{-f, 0, -f}, Vec3{-f, 0, f}, Vec3{f, 0, f}, Vec3{f, 0, -f}},
                          Vec3{0, 1, 0});
                break;
        }
        BoxDesc b = box(c.size, c.mass, {0, c.height, 0}, c.restitution, c.friction);
        b.orientation = c.turn;
        b.velocity = c.velocity;
        b.angularVelocity = c.spin;
        s.addBox(b);
        const double scale = totalEnergy(s);
        double lowest = INFINITY, worst = -INFINITY;
        for (int k = 0; k < static_cast<int>(3.0 / dt); ++k) {
            const double before = totalEnergy(s);
            s.step(dt);
            worst = std::fmax(worst, (totalEnergy(s) - before) / scale);
            lowest = std::fmin(lowest, s.position(s.idOf(0)).y);
        }
        EXPECT_GT(lowest, 0.0) << c.name << ": through the floor";
        EXPECT_LT(worst, 1e-3) << c.name;
        EXPECT_TRUE(s.allFinite()) << c.name;
    }
}

// Rotational energy 1/2 wb.I wb of body i, wb its body-frame spin.
double spinEnergy(const Scene& s, int i) {
    double wb[3];
    const double* I = bodyFrameSpin(s, i, wb);
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) sum += 0.5 * I[4 * k] * wb[k] * wb[k];
    return sum;
}

// Rods and thin boards thrown down at 8 m/s, spinning at 20 to 70 rad/s,
// at a floor (plane, plate, quadrilateral), at dt 1/30 and 1/60: the
// continuous sweep moves them back to a pose of the step, and must not
// turn their spin onto an axis of small moment (rods left their landing at
// 1,000 rad/s about the long axis, and the contacts after made that a leap
// of metres, some with energy added). After the landing neither the spin
// energy nor the total may exceed the start's kinetic energy plus the work
// of gravity; as the spin holds less energy than the climb back to the
// start would take and restitution is low, no box rises above its start;
// and no centre goes below the floor.
TEST(Energy, SpinningRodsAndBoardsThrownAtAFloorRiseNoHigher) {
    enum Floor { kPlane, kPlate, kQuad };
    struct Case {
        const char* name;
        Vec3 size;
        double mass, restitution, friction;
        Quat turn;
        Vec3 sideways;  // of the throw, beside the 8 m/s down
        Vec3 spin;
    };
    const Case cases[] = {
        {"20 cm rod, 1 cm thick",
         {0.199, 0.011, 0.011},
         0.059,
         0.03,
         0.58,
         Quat{0.663, -0.083, -0.255, 0.699},
         {-0.548, 0, -0.182},
         {-21.29, -65.32, -2.68}},
        {"26 cm rod, 1 cm thick",
         {0.265, 0.010, 0.010},
         0.070,
         0.02,
         0.888,
         Quat{-0.349, 0.232, -0.856, -0.303},
         {-0.194, 0, -0.628},
         {-37.44, 35.17, 6.85}},
        {"29 cm rod, 2 cm thick",
         {0.287, 0.020, 0.020},
         0.079,
         0.14,
         0.982,
         Quat{0.873, -0.194, -0.372, -0.248},
         {-0.784, 0, 0.838},
         {-21.98, -37.66, 19.32}},
        {"21 cm rod of 12 g, 1.4 cm thick",
         {0.211, 0.014, 0.014},
         0.012,
         0.14,
         0.039,
         Quat{0.021, -0.698, -0.565, -0.440},
         {0.023, 0, -0.766},
         {-38.03, -48.40, -20.65}},
        {"20 cm rod, 1.4 cm thick",
         {0.198, 0.014, 0.014},
         0.081,
         0.2,
         0.295,
         Quat{-0.627, 0.139, 0.765, -0.055},
         {-0.613, 0, 0.271},
         {-0.41, -22.07, 65.67}},
        {"24 cm rod, 1 cm thick",
         {0.239, 0.010, 0.010},
         0.052,
         0.2,
         0.902,
         Quat{-0.259, 0.651, 0.685, -0.200},
         {0.902, 0, 0.900},
         {-27.24, 46.09, -20.59}},
        // Spinning fast enough to turn about a radian in a step after the
        // landing: through the inertia of the pose the step began with, the
        // contacts' impulses made thousands of rad/s of it within the step
        // (the first leapt 10 m, adding twice its energy).
        {"29 cm rod of 80 g at 150 rad/s",
         {0.2936, 0.0102, 0.0102},
         0.0799,
         0.0815,
         0.867,
         Quat{0.2085, 0.6272, 0.6034, 0.4461},
         {-0.4488, 0, -0.0276},
         {71.619, -102.938, 77.318}},
        {"28 cm rod of 38 g at 145 rad/s",
         {0.2773, 0.0131, 0.0131},
         0.0376,
         0.0176,
         0.5582,
         Quat{0.1314, 0.0279, 0.7109, 0.6904},
         {-0.3579, 0, 0.1054},
         {-64.739, 123.451, -37.535}},
        {"20 by 10 cm board, 5 mm thick",
         {0.2, 0.005, 0.1},
         0.05,
         0.1,
         0.5,
         Quat{0.3, 0.2, -0.1, 0.93},
         {0.5, 0, 0.3},
         {30, 0, 20}},
        // Landing flat and spinning at 35 rad/s: its centre crossed the
        // floor, and the sweep moved it back only as far as it was no
        // deeper than it started (it started deep), with the centre behind
        // a quadrilateral, which pushed it on through.
        {"10 by 10 cm board, 4 mm thick",
         {0.0988, 0.0039, 0.1050},
         0.057,
         0.0896,
         0.099,
         Quat{-0.4954, -0.4244, 0.7553, -0.0627},
         {-0.2049, 0, -0.2666},
         {-11.264, 34.686, 2.874}},
        {"15 by 8 cm board, 2 mm thick",
         {0.15, 0.002, 0.08},
         0.02,
         0.0,
         0.8,
         Quat{-0.5, 0.1, 0.4, 0.75},
         {-0.3, 0, 0.6},
         {10, 40, -30}},
    };
    const double height = 2.0, gravity = 9.81;
    for (const Floor floor : {kPlane, kPlate, kQuad})
        for (const double dt : {1.0 / 30, 1.0 / 60})
            for (const Case& c : cases) {
                const char* floors[] = {"a plane", "a plate", "a quad"};
                const std::string name = std::string(c.name) + " onto " + floors[floor] +
                                         " at dt 1/" + std::to_string(std::lround(1 / dt));
                SceneSettings st;
                st.gravity = {0, -gravity, 0};
                Scene s(st);
                const double f = 100.0;
                switch (floor) {
                    case kPlane: s.addPlane(0.0, 1, 1); break;
                    case kPlate:
                        s.addPlate({Vec3{-f, 0, -f}, Vec3{f, 0, -f}, Vec3{f, 0, f}, Vec3{-f, 0, f}},
                                   Vec3{0, 1, 0}, 1, 1);
                        break;
                    case kQuad:
                        s.addQuad({Vec3{-f, 0, -f}, Vec3{-f, 0, f}, Vec3{f, 0, f}, Vec3{f, 0, -f}},
                                  Vec3{0, 1, 0});
                        break;
                }
                BoxDesc b = box(c.size, c.mass, {0, height, 0}, c.restitution, c.friction);
                const Quat& t = c.turn;
                const double l = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z + t.w * t.w);
                b.orientation = Quat{t.x / l, t.y / l, t.z / l, t.w / l};
                b.velocity = {c.sideways.x, -8.0, c.sideways.z};
                b.angularVelocity = c.spin;
                s.addBox(b);
                const double start = s.kineticEnergy();
                double worstSpin = -INFINITY, worstTotal = -INFINITY, highest = -INFINITY;
                double lowest = INFINITY;
                for (int k = 0; k < static_cast<int>(2.0 / dt); ++k) {
                    s.step(dt);
                    const double y = s.position(s.idOf(0)).y;
                    lowest = std::fmin(lowest, y);
                    const double allowed = start + c.mass * gravity * (height - y);
                    worstSpin = std::fmax(worstSpin, (spinEnergy(s, 0) - allowed) / start);
                    worstTotal = std::fmax(worstTotal, (s.kineticEnergy() - allowed) / start);
                    highest = std::fmax(highest, y);
                }
                EXPECT_LT(worstSpin, 1e-3) << name;
                EXPECT_LT(worstTotal, 1e-3) << name;
                EXPECT_LT(highest, height) << name;
                EXPECT_GT(lowest, 0.0) << name << ": through the floor";
                EXPECT_TRUE(s.allFinite()) << name;
            }
}

TEST(Energy, CubesOfEverySizeComeToRestOnAFloor) {
    for (const double edge : {0.002, 0.005, 0.01, 0.05, 0.2, 1.0, 10.0}) {
        for (const double dt : {1.0 / 60, 1.0 / 120}) {
            SceneSettings st;
            st.sleeping = false;
            Scene s(st);
            s.addPlane(0.0, 1, 1);
            BoxDesc d;
            d.size = {edge, edge, edge};
            d.density = 1000.0;
            d.position = {0, 0.55 * edge, 0};
            s.addBox(d);
            for (int k = 0; k < static_cast<int>(5.0 / dt); ++k) s.step(dt);
            const double motion =
                speed(s.velocity(s.idOf(0))) + 0.5 * edge * speed(s.angularVelocity(s.idOf(0)));
            EXPECT_LT(motion, 0.01 * std::fmin(1.0, 10.0 * edge)) << edge << " m at dt " << dt;
            EXPECT_LE(s.deepestPenetration(), 0.05 * edge) << edge << " m at dt " << dt;
        }
    }
}

TEST(Energy, SleepMeansAtRestAgainstSomething) {
    // Let go at rest in weak gravity, or thrown up: slow for a while, but
    // not resting on anything.
    for (const double g : {0.05, 0.1, 0.15}) {
        SceneSettings st;
        st.gravity = {0, -g, 0};
        Scene s(st);
        s.addPlane(0.0, 1, 1);
        s.addBox(box({1, 1, 1}, 1.0, {0, 1.0, 0}));
        for (int k = 0; k < 60; ++k) s.step(1.0 / 60);
        EXPECT_FALSE(s.isResting(s.idOf(0))) << "asleep in mid-air in gravity " << g;
    }
    Scene thrown;
    thrown.addPlane(0.0, 1, 1);
    BoxDesc up = box({1, 1, 1}, 1.0, {0, 0.5, 0});
    up.velocity = {0, 3, 0};
    thrown.addBox(up);
    for (int k = 0; k < 50; ++k) {
        thrown.step(1.0 / 60);
        if (thrown.position(thrown.idOf(0)).y > 0.6) {
            EXPECT_FALSE(thrown.isResting(thrown.idOf(0))) << "asleep in flight";
        }
    }
}

TEST(Energy, AChangeOfTheWorldWakesWhatItAffects) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
        std::function<bool(const Scene&)> moved;
    };
    const Case cases[] = {
        {"gravity turned upward",
         [](Scene& s) {
             SceneSettings st = s.settings();
             st.gravity = {0, 9.81, 0};
             s.setSettings(st);
         },
         [](const Scene& s) { return s.position(s.idOf(0)).y > 1.0; }},
        {"gravity turned sideways",
         [](Scene& s) {
             SceneSettings st = s.settings();
             st.gravity = {9.81, -1.0, 0};
             s.setSettings(st);
         },
         [](const Scene& s) { return s.position(s.idOf(0)).x > 0.1; }},
        {"a plane added through it", [](Scene& s) { s.addPlane(0.3, 1, 1); },
         [](const Scene& s) { return s.position(s.idOf(0)).y > 0.75; }},
    };
    for (const Case& c : cases) {
        Scene s;
        s.addPlane(0.0, 1, 1);
        s.addBox(box({1, 1, 1}, 1.0, {0, 0.5, 0}));
        for (int k = 0; k < 120 && !s.isResting(s.idOf(0)); ++k) s.step(1.0 / 60);
        ASSERT_TRUE(s.isResting(s.idOf(0))) << c.name;
        c.change(s);
        for (int k = 0; k < 60; ++k) s.step(1.0 / 60);
        EXPECT_TRUE(c.moved(s)) << c.name << ": y " << s.position(s.idOf(0)).y;
    }
}

TEST(Energy, SettingsAtTheEdgeOfTheirRangesStillStep) {
    struct Case {
        const char* name;
        std::function<void(SceneSettings&)> settings;
        std::function<void(Scene&)> build;
    };
    const std::array<Vec3, 4> wide = {Vec3{-1e150, 0, -1e150}, Vec3{1e150, 0, -1e150},
                                      Vec3{1e150, 0, 1e150}, Vec3{-1e150, 0, 1e150}};
    const Case cases[] = {
        {"contactDampingRatio 1.7e308", [](SceneSettings& st) { st.contactDampingRatio = 1.7e308; },
         [](Scene& s) { s.addPlane(0.0, 1, 1); }},
        {"relaxIterations 0", [](SceneSettings& st) { st.relaxIterations = 0; },
         [](Scene& s) { s.addPlane(0.0, 1, 1); }},
        {"a plate with corners 1e150 apart", [](SceneSettings&) {},
         [&wide](Scene& s) {
             s.addPlate(wide, Vec3{0, 1, 0}, 1, 1);
         }},
        {"a quad with corners 1e150 apart", [](SceneSettings&) {},
         [&wide](Scene& s) {
             s.addQuad(wide, Vec3{0, 1, 0});
         }},
    };
    for (const Case& c : cases) {
        SceneSettings st;
        c.settings(st);
        Scene s(st);
        c.build(s);
        s.addBox(box({1, 1, 1}, 1.0, {0, 0.6, 0}));
        BoxDesc light = box({1, 1, 1}, 1e-150, {3, 0.6, 0});
        s.addBox(light);
        for (int k = 0; k < 120; ++k) s.step(1.0 / 60);
        EXPECT_TRUE(s.allFinite()) << c.name;
        EXPECT_NEAR(s.position(s.idOf(0)).y, 0.5, 0.02) << c.name;
    }
}

}  // namespace
}  // namespace torvik::kit

namespace torvik::kit {
namespace {

// Work put in is not energy from nowhere: a force the host holds slides a
// box along a floor as F - mu m g says, and a kinematic deck that speeds up
// carries a crate along with it.
TEST(Energy, WorkPutInIsKept) {
    {
        Scene s;
        s.addPlane(0.0, 1, +1);
        BoxDesc d;
        d.mass = 10.0;
        d.friction = 0.2;
        d.position = {0.0, 0.5, 0.0};
        const BodyId box = s.addBox(d);
        for (int k = 0; k < 60; ++k) s.step(1.0 / 60);  // settle
        for (int k = 0; k < 60; ++k) {
            s.applyForce(box, Vec3{50.0, 0.0, 0.0}, s.position(box));
            s.step(1.0 / 60);
        }
        // The floor's friction is the pair's mean of 0.2 and the plane's.
        const double mu = 0.2;
        const double expected = (50.0 / 10.0 - mu * 9.81) * 1.0;
        EXPECT_NEAR(s.velocity(box).x, expected, 0.1 * expected);
    }
    {
        Scene s;
        s.addPlane(0.0, 1, +1);
        BoxDesc deck;
        deck.motion = Motion::Kinematic;
        deck.size = {3.0, 0.2, 3.0};
        deck.position = {0.0, 1.0, 0.0};
        const BodyId platform = s.addBox(deck);
        BoxDesc crate;
        crate.size = {0.5, 0.5, 0.5};
        crate.friction = 0.8;
        crate.position = {0.0, 1.36, 0.0};
        const BodyId box = s.addBox(crate);
        const double dt = 1.0 / 60;
        double x = 0.0, v = 0.0;
        for (int k = 0; k < 120; ++k) {
            v += 2.0 * dt;  // 2 m/s^2, within what friction 0.8 can carry
            x += v * dt;
            s.moveKinematic(platform, Vec3{x, 1.0, 0.0}, Quat{}, dt);
            s.step(dt);
        }
        EXPECT_NEAR(s.position(box).x - s.position(platform).x, 0.0, 0.1);
        EXPECT_NEAR(s.velocity(box).x, v, 0.2);
    }
}

}  // namespace
}  // namespace torvik::kit
