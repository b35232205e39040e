// Fast boxes stay on the near side, spinning boxes gain no energy, and the
// kinetic energy read-out uses the world-frame inertia.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "torvik/kit.hpp"

using namespace torvik::kit;

namespace {

Quat aboutAxis(double x, double y, double z, double angle) {
    const double l = std::sqrt(x * x + y * y + z * z);
    const double s = std::sin(angle / 2) / l;
    return Quat{x * s, y * s, z * s, std::cos(angle / 2)};
}

// Kinetic energy with the world-frame inertia plus potential energy above y = 0.
double totalEnergy(const Scene& s) {
    double e = s.kineticEnergy();
    for (int i = 0; i < s.bodyCount(); ++i)
        e += s.bodyMass()[i] * -s.settings().gravity.y * s.position(s.idOf(i)).y;
    return e;
}

}  // namespace

// A 1 m box thrown at 120 to 400 m/s (dt 1/60) at each kind of static
// geometry, the 0.1 m wall made of two quadrilaterals back to back.
TEST(KitRobustness, FastBoxesDoNotPassStaticGeometry) {
    const double f = 50.0;
    const std::array<Vec3, 4> floorQuad{Vec3{-f, 0, -f}, Vec3{-f, 0, f}, Vec3{f, 0, f},
                                        Vec3{f, 0, -f}};
    const std::array<Vec3, 4> floorPlate{Vec3{-f, 0, -f}, Vec3{f, 0, -f}, Vec3{f, 0, f},
                                         Vec3{-f, 0, f}};
    const std::array<Vec3, 4> wallNear{Vec3{5, -f, -f}, Vec3{5, f, -f}, Vec3{5, f, f},
                                       Vec3{5, -f, f}};
    const std::array<Vec3, 4> wallFar{Vec3{5.1, -f, -f}, Vec3{5.1, -f, f}, Vec3{5.1, f, f},
                                      Vec3{5.1, f, -f}};
    for (double speed : {120.0, 200.0, 400.0}) {
        for (int kind = 0; kind < 5; ++kind) {
            SceneSettings st;
            if (kind >= 3) st.gravity = Vec3{0, 0, 0};
            Scene s(st);
            BoxDesc b;
            b.orientation = aboutAxis(1, 2, 3, 0.4);
            if (kind < 3) {
                b.position = {0, 3, 0};
                b.velocity = {0, -speed, 0};
            } else {
                b.velocity = {speed, 0, 0};
            }
            if (kind == 0) s.addPlane(0.0, 1, 1);
            if (kind == 1) s.addPlate(floorPlate, Vec3{0, 1, 0}, 1, 1);
            if (kind == 2) s.addQuad(floorQuad, Vec3{0, 1, 0});
            if (kind >= 3) s.addQuad(wallNear, Vec3{-1, 0, 0});
            if (kind == 4) s.addQuad(wallFar, Vec3{1, 0, 0});
            s.addBox(b);
            for (int k = 0; k < 120; ++k) {
                s.step(1.0 / 60);
                const Vec3 p = s.position(s.idOf(0));
                if (kind < 3)
                    ASSERT_GT(p.y, 0.0) << "kind " << kind << " at " << speed << " m/s, step " << k;
                else
                    ASSERT_LT(p.x, 5.0) << "kind " << kind << " at " << speed << " m/s, step " << k;
            }
        }
    }
}

// A thin box (1.57 x 0.35 x 0.078 m, 10 kg) landing edge-first at 8 to 12
// m/s at dt 1/30 on a plane, a plate and a quadrilateral floor (both of
// whose sides are solid): it never ends below the floor.
TEST(KitRobustness, ThinBoxLandingOnAnEdgeStaysOnTheFloor) {
    const double f = 20.0;
    const std::array<Vec3, 4> plate{Vec3{-f, 0, -f}, Vec3{f, 0, -f}, Vec3{f, 0, f}, Vec3{-f, 0, f}};
    const std::array<Vec3, 4> quad{Vec3{-f, 0, -f}, Vec3{-f, 0, f}, Vec3{f, 0, f}, Vec3{f, 0, -f}};
    const Quat edges[] = {aboutAxis(1, 0, 0, 0.785), aboutAxis(0, 0, 1, 0.5),
                          aboutAxis(1, 0, 1, 1.0), aboutAxis(1, 2, 3, 0.7)};
    for (int kind = 0; kind < 3; ++kind)
        for (const Quat& q : edges)
            for (const double speed : {8.0, 10.0, 12.0}) {
                Scene s;
                if (kind == 0) s.addPlane(0.0, 1, 1);
                if (kind == 1) s.addPlate(plate, Vec3{0, 1, 0}, 1, 1);
                if (kind == 2) s.addQuad(quad, Vec3{0, 1, 0});
                BoxDesc b;
                b.size = {1.57, 0.35, 0.078};
                b.mass = 10.0;
                b.position = {0, 1.0, 0};
                b.orientation = q;
                b.velocity = {0, -speed, 0};
                b.angularVelocity = {1.0, 0.0, 2.0};
                s.addBox(b);
                for (int k = 0; k < 90; ++k) {
                    s.step(1.0 / 30);
                    ASSERT_GT(s.position(s.idOf(0)).y, 0.0)
                        << "floor " << kind << " at " << speed << " m/s, step " << k;
                }
            }
}

// A 0.2 m box at 100 m/s at a 1 m box, and the 1 m box at 100 m/s past a
// resting 0.2 m box in its way.
TEST(KitRobustness, FastBoxesDoNotPassBoxes) {
    SceneSettings st;
    st.gravity = Vec3{0, 0, 0};
    for (int moving = 0; moving < 2; ++moving) {
        Scene s(st);
        BoxDesc big, small;
        small.size = {0.2, 0.2, 0.2};
        big.position = {moving == 0 ? 0.0 : -5.0, 0, 0};
        small.position = {moving == 0 ? -5.0 : 0.0, 0.1, 0.05};
        (moving == 0 ? small : big).velocity = {100, 0, 0};
        s.addBox(big);
        s.addBox(small);
        for (int k = 0; k < 60; ++k) {
            s.step(1.0 / 60);
            if (moving == 0)
                ASSERT_LT(s.position(s.idOf(1)).x, s.position(s.idOf(0)).x) << "step " << k;
            else
                ASSERT_LT(s.position(s.idOf(0)).x, s.position(s.idOf(1)).x) << "step " << k;
        }
    }
}

// Spinning boxes on a floor: long boxes tilted every which way, and a cube
// at 10^4 rad/s. The energy never rises above what the scene started with.
TEST(KitRobustness, SpinningBoxesGainNoEnergy) {
    struct Case {
        Vec3 size;
        Quat turn;
        Vec3 spin;
        double y;
    };
    const Case cases[] = {
        {{0.1, 0.1, 2.0}, aboutAxis(1, 1, 0, 0.3), {0, 0, 0}, 2.0},
        {{0.1, 0.1, 2.0}, aboutAxis(1, 0.2, 0.7, 0.9), {3, 40, 1}, 2.0},
        {{0.2, 1.0, 4.0}, aboutAxis(0.3, 1, 0.1, 1.2), {20, -5, 8}, 3.0},
        {{1.0, 1.0, 1.0}, Quat{}, {1e4, 0, 0}, 0.5},
        {{1.0, 1.0, 1.0}, Quat{}, {0, 1e4, 0}, 0.5},
    };
    for (const Case& c : cases) {
        Scene s;
        s.addPlane(0.0, 1, 1);
        BoxDesc b;
        b.size = c.size;
        b.mass = 20.0;
        b.orientation = c.turn;
        b.position = {0, c.y, 0};
        b.angularVelocity = c.spin;
        s.addBox(b);
        const double start = totalEnergy(s);
        for (int k = 0; k < 600; ++k) {
            s.step(1.0 / 120);
            ASSERT_TRUE(s.allFinite());
            ASSERT_LE(totalEnergy(s), start * 1.001 + 1e-9) << "size " << c.size.z << " step " << k;
            ASSERT_GT(s.position(s.idOf(0)).y, 0.0);
        }
    }
}

// A free long box spinning about a tilted axis: the implicit gyroscopic
// term only takes energy, never adds it, at any spin.
TEST(KitRobustness, FreeSpinNeverGainsEnergy) {
    SceneSettings st;
    st.gravity = Vec3{0, 0, 0};
    for (double spin : {1.0, 30.0, 1000.0}) {
        Scene s(st);
        BoxDesc b;
        b.size = {2.4, 1.0, 0.3};
        b.angularVelocity = {spin * 0.05, spin, spin * 0.1};
        s.addBox(b);
        double before = s.kineticEnergy();
        for (int k = 0; k < 500; ++k) {
            s.step(1.0 / 60);
            const double now = s.kineticEnergy();
            ASSERT_LE(now, before * (1 + 1e-12)) << spin << " rad/s, step " << k;
            before = now;
        }
    }
}

// 1 x 1 x 10, turned so that its long axis is world x, spinning about it at
// the speed that gives 1 J (I = m/12 (1 + 1) = 1/6 for 1 kg).
TEST(KitRobustness, KineticEnergyUsesTheWorldFrameInertia) {
    SceneSettings st;
    st.gravity = Vec3{0, 0, 0};
    Scene s(st);
    BoxDesc b;
    b.size = {1, 1, 10};
    b.mass = 1.0;
    b.orientation = aboutAxis(0, 1, 0, 3.14159265358979323846 / 2);
    b.angularVelocity = {std::sqrt(12.0), 0, 0};
    b.velocity = {2, 0, 0};  // + 2 J
    s.addBox(b);
    EXPECT_NEAR(s.kineticEnergy(), 3.0, 1e-12);
}

// Drag far beyond what a sub-step integrates is limited to stopping the
// body in the medium: no reversal, no growth.
TEST(KitRobustness, StrongDragStopsInsteadOfDiverging) {
    struct Case {
        double linear, quad, angular;
        Vec3 v, w;
    };
    const Case cases[] = {
        {1e6, 0, 0, {10, 0, 0}, {0, 0, 0}},
        {0, 1e4, 0, {50, 0, 0}, {0, 0, 0}},
        {10, 0, 1e5, {0, 0, 0}, {5, 3, 1}},
    };
    SceneSettings st;
    st.gravity = Vec3{0, 0, 0};
    for (const Case& c : cases) {
        Scene s(st);
        BoxDesc b;
        b.mass = 1.0;
        b.linearDrag = c.linear;
        b.quadDrag = c.quad;
        b.angularDrag = c.angular;
        b.velocity = c.v;
        b.angularVelocity = c.w;
        s.addBox(b);
        double before = s.kineticEnergy();
        for (int k = 0; k < 60; ++k) {
            s.step(1.0 / 60);
            ASSERT_TRUE(s.allFinite());
            ASSERT_LE(s.kineticEnergy(), before + 1e-12);
            ASSERT_GE(s.velocity(s.idOf(0)).x,
                      -1e-12 * c.v.x);  // stopped, not reversed (up to rounding)
            before = s.kineticEnergy();
        }
    }
}

// Adding boxes grows the arrays geometrically: the capacity doubles instead
// of growing by one box, and reserve() makes room for all of them at once.
TEST(KitRobustness, BuildingGrowsGeometrically) {
    Scene s;
    BoxDesc b;
    int reallocations = 0;
    const double* data = nullptr;
    for (int i = 0; i < 10000; ++i) {
        b.position = {1.1 * i, 0, 0};
        s.addBox(b);
        if (s.bodyPos().data() != data) ++reallocations, data = s.bodyPos().data();
    }
    EXPECT_LT(reallocations, 40);
    Scene r;
    r.reserve(5000);
    r.addBox(b);
    data = r.bodyVerts().data();
    for (int i = 1; i < 5000; ++i) r.addBox(b);
    EXPECT_EQ(r.bodyVerts().data(), data);
}
