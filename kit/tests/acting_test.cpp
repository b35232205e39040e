// Acting on bodies: kinematic and static boxes, forces, torques, impulses and
// poses, against what mechanics says; bad values refused with the scene left
// as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "torvik/kit.hpp"

namespace torvik::kit {
namespace {

constexpr double kDt = 1.0 / 60.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

BoxDesc cube(double x, double y, double z, Motion motion = Motion::Dynamic) {
    BoxDesc b;
    b.mass = 1.0;
    b.position = {x, y, z};
    b.motion = motion;
    return b;
}

Scene weightless() {
    SceneSettings st;
    st.gravity = {0, 0, 0};
    return Scene(st);
}

// A box on a kinematic platform that starts moving at 2 m/s: friction (mean
// 0.5) takes the box along at up to 0.5 g, so it catches up after 0.41 s,
// having slid 0.41 m behind; the platform never feels the box.
TEST(Kinematic, PlatformCarriesABoxByFrictionAndIsNotPushed) {
    Scene s;
    BoxDesc plate = cube(0, 0, 0, Motion::Kinematic);
    plate.size = {6.0, 0.2, 6.0};
    const BodyId platform = s.addBox(plate);
    const BodyId box = s.addBox(cube(-2.0, 0.6, 0));
    for (int k = 0; k < 60; ++k) s.step(kDt);
    EXPECT_NEAR(s.position(box).y, 0.6, 0.01);
    EXPECT_EQ(s.position(platform).y, 0.0);  // the box's weight moved nothing
    s.setVelocity(platform, Vec3{2.0, 0.0, 0.0});
    for (int k = 0; k < 60; ++k) s.step(kDt);
    EXPECT_NEAR(s.position(platform).x, 2.0, 1e-9);
    EXPECT_EQ(s.position(platform).y, 0.0);
    EXPECT_EQ(s.velocity(platform).x, 2.0);
    EXPECT_EQ(s.velocity(platform).y, 0.0);
    EXPECT_NEAR(s.velocity(box).x, 2.0, 0.05);
    EXPECT_NEAR(s.position(box).x, -2.0 + 2.0 - 0.41, 0.1);
    EXPECT_NEAR(s.position(box).y, 0.6, 0.01);
}

// A platform sent to poses step by step: it ends each step exactly there,
// turning too, and a wall of it pushes a box without being slowed.
TEST(Kinematic, TargetPosesAreReachedAndPush) {
    Scene s;
    s.addPlane(0.0, 1, 1);
    BoxDesc wall = cube(-1.0, 0.5, 0, Motion::Kinematic);
    wall.size = {0.2, 1.0, 2.0};
    const BodyId w = s.addBox(wall);
    const BodyId box = s.addBox(cube(0.0, 0.5, 0));
    for (int k = 1; k <= 120; ++k) {
        const Vec3 p{-1.0 + 0.02 * k, 0.5, 0.0};
        s.moveKinematic(w, p, Quat{}, kDt);
        s.step(kDt);
        ASSERT_EQ(s.position(w).x, p.x) << k;
    }
    // Pushed ahead of the wall (it moved 2.4 m at 1.2 m/s): touching its face.
    EXPECT_GT(s.position(box).x, s.position(w).x + 0.55);
    EXPECT_LT(s.position(box).x, s.position(w).x + 0.7);
    EXPECT_EQ(s.velocity(w).x, 0.0);  // after a target step the host moves it again, or it stops
    const double half = std::sqrt(0.5);
    s.moveKinematic(w, s.position(w), Quat{0, half, 0, half}, kDt);  // 90 degrees about y
    s.step(kDt);
    EXPECT_EQ(s.orientation(w).y, half);
    EXPECT_EQ(s.orientation(w).w, half);
}

// A turntable spinning at 1 rad/s carries a box 1 m out around with it (the
// needed 1 m/s^2 inward is well within friction), turning it as well.
TEST(Kinematic, TurntableCarriesABoxAround) {
    Scene s;
    BoxDesc table = cube(0, 0, 0, Motion::Kinematic);
    table.size = {4.0, 0.2, 4.0};
    const BodyId t = s.addBox(table);
    BoxDesc small = cube(1.0, 0.35, 0);
    small.size = {0.5, 0.5, 0.5};
    const BodyId b = s.addBox(small);
    for (int k = 0; k < 30; ++k) s.step(kDt);
    s.setAngularVelocity(t, Vec3{0, 1, 0});
    for (int k = 0; k < 90; ++k) s.step(kDt);  // 1.5 rad
    const Vec3 p = s.position(b);
    EXPECT_NEAR(std::hypot(p.x, p.z), 1.0, 0.05);
    EXPECT_NEAR(std::atan2(-p.z, p.x), 1.5, 0.15);  // about +y: x toward -z
    EXPECT_NEAR(s.angularVelocity(b).y, 1.0, 0.1);
    EXPECT_EQ(s.position(t).x, 0.0);
    EXPECT_EQ(s.angularVelocity(t).y, 1.0);
}

// Static boxes as a floor: a stack stands and sleeps on them, and they are
// never integrated (their values keep every bit).
TEST(Static, StackSleepsOnStaticBoxes) {
    Scene s;
    BoxDesc slab = cube(0, -0.5, 0, Motion::Static);
    slab.size = {10.0, 1.0, 10.0};
    const BodyId floor = s.addBox(slab);
    std::vector<BodyId> stack;
    for (int k = 0; k < 3; ++k) stack.push_back(s.addBox(cube(0, 0.5 + k, 0)));
    for (int k = 0; k < 300; ++k) s.step(kDt);
    EXPECT_EQ(s.restingCount(), 3);
    EXPECT_NEAR(s.position(stack[2]).y, 2.5, 0.02);
    EXPECT_EQ(s.position(floor).y, -0.5);
    EXPECT_EQ(s.orientation(floor).w, 1.0);
    // Removing the floor wakes the stack, which falls.
    s.removeBody(floor);
    for (int k = 0; k < 30; ++k) s.step(kDt);
    EXPECT_LT(s.position(stack[0]).y, 0.0);
}

TEST(Acting, ForceTorqueAndImpulseFollowNewton) {
    // A cube of 1 kg, edge 1: moment 1/6 about every axis.
    Scene s = weightless();
    const BodyId b = s.addBox(cube(0, 0, 0));
    // A force of 3 N along z applied 1 m out along x: v = F dt / m and a
    // torque (1, 0, 0) x (0, 0, 3) = (0, -3, 0).
    s.applyForce(b, Vec3{0, 0, 3}, Vec3{1, 0, 0});
    s.step(kDt);
    EXPECT_NEAR(s.velocity(b).z, 3.0 * kDt, 1e-12);
    EXPECT_NEAR(s.angularVelocity(b).y, -3.0 * kDt * 6.0, 1e-9);
    // Held for one step only.
    const Vec3 v = s.velocity(b);
    s.step(kDt);
    EXPECT_EQ(s.velocity(b).z, v.z);
    Scene t = weightless();
    const BodyId c = t.addBox(cube(0, 0, 0));
    t.applyTorque(c, Vec3{0.5, 0, 0});
    t.applyTorque(c, Vec3{0.5, 0, 0});  // they add up
    t.step(kDt);
    EXPECT_NEAR(t.angularVelocity(c).x, 1.0 * kDt * 6.0, 1e-12);
    EXPECT_EQ(t.velocity(c).x, 0.0);
    // An impulse acts at once: v = J / m, w = I^-1 (r x J).
    t.applyImpulse(c, Vec3{0, 2, 0}, Vec3{0, 0, 0.5});
    EXPECT_EQ(t.velocity(c).y, 2.0);
    EXPECT_NEAR(t.angularVelocity(c).x, 1.0 * kDt * 6.0 - 0.5 * 2.0 * 6.0, 1e-12);
}

// A force equal to the weight, held every step, holds a box in the air.
TEST(Acting, ForceAgainstGravityFloats) {
    Scene s;
    const BodyId b = s.addBox(cube(0, 3, 0));
    for (int k = 0; k < 120; ++k) {
        s.applyForce(b, Vec3{0, 9.81, 0}, s.position(b));
        s.step(kDt);
    }
    EXPECT_NEAR(s.position(b).y, 3.0, 1e-9);
}

TEST(Acting, EachCallWakesTheIsland) {
    const std::vector<std::function<void(Scene&, BodyId)>> calls = {
        [](Scene& s, BodyId b) {
            s.applyForce(b, Vec3{1, 0, 0}, s.position(b));
        },
        [](Scene& s, BodyId b) {
            s.applyTorque(b, Vec3{0, 1, 0});
        },
        [](Scene& s, BodyId b) {
            s.applyImpulse(b, Vec3{0.1, 0, 0}, s.position(b));
        },
        [](Scene& s, BodyId b) { s.setPose(b, s.position(b), s.orientation(b)); },
    };
    for (std::size_t c = 0; c < calls.size(); ++c) {
        Scene s;
        s.addPlane(0.0, 1, 1);
        const BodyId low = s.addBox(cube(0, 0.5, 0));
        const BodyId high = s.addBox(cube(0, 1.5, 0));
        for (int k = 0; k < 300 && s.restingCount() < 2; ++k) s.step(kDt);
        ASSERT_EQ(s.restingCount(), 2);
        calls[c](s, low);
        EXPECT_FALSE(s.isResting(low)) << c;
        EXPECT_FALSE(s.isResting(high)) << c;
    }
}

// Every refused call names itself and the field, and changes nothing: the
// scene then steps bit for bit as its twin that never had the calls.
TEST(Acting, BadValuesAreRefusedAndChangeNothing) {
    const auto build = [](Scene& s, BodyId& dyn, BodyId& kin, BodyId& fixed) {
        s.addPlane(0.0, 1, 1);
        dyn = s.addBox(cube(0, 0.5, 0));
        kin = s.addBox(cube(3, 0.5, 0, Motion::Kinematic));
        fixed = s.addBox(cube(-3, 0.5, 0, Motion::Static));
    };
    Scene s, twin;
    BodyId d, k, f, d2, k2, f2;
    build(s, d, k, f);
    build(twin, d2, k2, f2);
    s.applyForce(d, Vec3{1, 0, 0}, s.position(d));
    twin.applyForce(d2, Vec3{1, 0, 0}, twin.position(d2));
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const std::vector<Case> cases = {
        {[&] {
             s.applyForce(d, Vec3{kNaN, 0, 0}, Vec3{});
         },
         "applyForce: force.x must be finite"},
        {[&] {
             s.applyForce(d, Vec3{}, Vec3{0, kInf, 0});
         },
         "applyForce: worldPoint.y must be finite"},
        {[&] {
             s.applyForce(d, Vec3{1e6, 0, 0}, Vec3{});
         },
         "applyForce: force per mass, summed over the held forces (m/s^2), (1000001, 0, 0) is too "
         "fast"},
        {[&] {
             s.applyForce(d, Vec3{0, 0, 1e4}, Vec3{1e3, 0, 0});
         },
         "torque per moment"},
        {[&] {
             s.applyTorque(d, Vec3{0, 0, kNaN});
         },
         "applyTorque: torque.z must be finite"},
        {[&] {
             s.applyImpulse(d, Vec3{0, 1e9, 0}, Vec3{});
         },
         "applyImpulse: velocity after the impulse (0, 1e+09, 0) is too fast"},
        {[&] {
             s.applyImpulse(d, Vec3{0, 1, 0}, Vec3{1e9, 0, 0});
         },
         "applyImpulse: angularVelocity after the impulse"},
        {[&] {
             s.applyForce(f, Vec3{1, 0, 0}, Vec3{});
         },
         "is static: only dynamic boxes take it"},
        {[&] {
             s.applyImpulse(k, Vec3{1, 0, 0}, Vec3{});
         },
         "is kinematic: only dynamic boxes take it"},
        {[&] {
             s.setPose(d, Vec3{kNaN, 0, 0}, Quat{});
         },
         "setPose: position.x must be finite"},
        {[&] {
             s.setPose(d, Vec3{}, Quat{0, 0, 0, 0});
         },
         "setPose: orientation must not be all zero"},
        {[&] { s.moveKinematic(d, Vec3{}, Quat{}, kDt); },
         "moveKinematic: body (index 0, generation 0) is not kinematic"},
        {[&] { s.moveKinematic(k, Vec3{}, Quat{}, 0.0); }, "moveKinematic: dt must be positive"},
        {[&] {
             s.moveKinematic(k, Vec3{1e9, 0, 0}, Quat{}, kDt);
         },
         "velocity to reach the position"},
        {[&] {
             s.setVelocity(f, Vec3{1, 0, 0});
         },
         "setVelocity: a static box does not move"},
        {[&] { s.setResting(k, true); }, "setResting: body (index 1, generation 0) is kinematic"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    BoxDesc bad = cube(0, 0, 0, Motion::Static);
    bad.velocity = {1, 0, 0};
    EXPECT_THROW(s.addBox(bad), std::invalid_argument);
    for (int step = 0; step < 30; ++step) {
        s.step(kDt);
        twin.step(kDt);
    }
    EXPECT_EQ(s.bodyCount(), twin.bodyCount());
    EXPECT_EQ(s.bodyPos(), twin.bodyPos());
    EXPECT_EQ(s.bodyVel(), twin.bodyVel());
    EXPECT_EQ(s.bodyAngVel(), twin.bodyAngVel());
}

// Every feature at once in a scene large enough for the threads: the same
// bits and the same events on 1, 3 and 8 threads.
TEST(Acting, FeaturesGiveTheSameBitsOnAnyThreadCount) {
    const auto run = [](int threads) {
        SceneSettings st;
        st.threads = threads;
        st.threadsFromBodies = 100;
        st.parallelSolveAbove = 256;
        Scene s(st);
        BoxDesc slab = cube(0, -0.5, 0, Motion::Static);
        slab.size = {40.0, 1.0, 40.0};
        s.addBox(slab);
        BoxDesc wall = cube(-12.0, 1.0, 0, Motion::Kinematic);
        wall.size = {0.5, 2.0, 24.0};
        const BodyId pusher = s.addBox(wall);
        BoxDesc zone = cube(5.0, 1.0, 0, Motion::Static);
        zone.size = {4.0, 2.0, 4.0};
        zone.sensor = true;
        s.addBox(zone);
        std::vector<BodyId> boxes;
        for (int i = 0; i < 1200; ++i) {
            BoxDesc b = cube(-10.0 + 1.05 * (i % 20), 0.5 + 1.05 * (i / 400),
                             -10.0 + 1.05 * ((i / 20) % 20));
            b.layer = (i % 5 == 0) ? 2u : 1u;
            b.mask = (i % 7 == 0) ? ~2u : 0xFFFFFFFFu;
            boxes.push_back(s.addBox(b));
        }
        std::vector<ContactEvent> events;
        for (int k = 0; k < 40; ++k) {
            s.moveKinematic(pusher, Vec3{-12.0 + 0.05 * k, 1.0, 0.0}, Quat{}, kDt);
            s.applyForce(boxes[static_cast<std::size_t>(k)], Vec3{0, 30, 5}, Vec3{0, 0, 0});
            s.applyTorque(boxes[static_cast<std::size_t>(k + 1)], Vec3{1, 0, 0});
            if (k % 10 == 5) s.removeBody(boxes[static_cast<std::size_t>(600 + k)]);
            s.step(kDt);
            events.insert(events.end(), s.contactEvents().begin(), s.contactEvents().end());
        }
        return std::make_pair(s.bodyPos(), events);
    };
    const auto one = run(1);
    EXPECT_GT(one.second.size(), 100u);
    for (int threads : {3, 8}) {
        const auto other = run(threads);
        EXPECT_EQ(one.first, other.first) << threads << " threads";
        ASSERT_EQ(one.second.size(), other.second.size()) << threads << " threads";
        for (std::size_t e = 0; e < one.second.size(); ++e) {
            EXPECT_EQ(one.second[e].a, other.second[e].a);
            EXPECT_EQ(one.second[e].b, other.second[e].b);
            EXPECT_EQ(one.second[e].normalImpulse, other.second[e].normalImpulse);
        }
    }
}

}  // namespace
}  // namespace torvik::kit
