// Filtering, sensors and the events of a step: which pairs meet, what a
// sensor reports and pushes (nothing), when touching begins and ends, and
// which bodies fell asleep or woke.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "torvik/kit.hpp"

namespace torvik::kit {
namespace {

constexpr double kDt = 1.0 / 60.0;

BoxDesc cube(double x, double y, double z) {
    BoxDesc b;
    b.mass = 1.0;
    b.restitution = 0.0;
    b.position = {x, y, z};
    return b;
}

// Box B dropped onto box A, which stands on the floor: B lands on A when the
// two meet, else falls into it onto the floor.
TEST(Filtering, EachLayerInTheOthersMask) {
    struct Case {
        std::uint32_t layerA, maskA, layerB, maskB;
        bool meet;
    };
    const Case cases[] = {
        {1, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, true},  // the defaults
        {2, 0xFFFFFFFFu, 1, ~2u, false},         // A's layer not in B's mask
        {1, ~4u, 4, 0xFFFFFFFFu, false},         // B's layer not in A's mask
        {1 | 4, 4, 4, 1, true},                  // each finds a bit in the other
        {8, 8, 8, 8, true},
        {8, 0, 8, 8, false},  // a mask of 0 meets nothing
    };
    for (const Case& c : cases) {
        Scene s;
        s.addPlane(0.0, 1, 1);
        BoxDesc a = cube(0, 0.5, 0), b = cube(0, 2.0, 0);
        a.layer = c.layerA, a.mask = c.maskA, b.layer = c.layerB, b.mask = c.maskB;
        s.addBox(a);
        const BodyId top = s.addBox(b);
        for (int k = 0; k < 120; ++k) s.step(kDt);
        EXPECT_EQ(s.position(top).y > 1.2, c.meet) << c.layerA << "/" << c.maskA << " " << c.layerB
                                                   << "/" << c.maskB << ": y " << s.position(top).y;
    }
}

// A box falls through a static sensor onto the floor: the sensor reports the
// overlap beginning and ending, and the fall is bit for bit the fall without
// it.
TEST(Sensors, ReportBeginAndEndAndPushNothing) {
    Scene with, without;
    BoxDesc trigger = cube(0, 2.0, 0);
    trigger.motion = Motion::Static;
    trigger.sensor = true;
    trigger.size = {2.0, 1.0, 2.0};
    const BodyId sensor = with.addBox(trigger);
    BodyId box, twin;
    for (Scene* s : {&with, &without}) s->addPlane(0.0, 1, 1);
    box = with.addBox(cube(0.2, 4.0, 0.1));
    twin = without.addBox(cube(0.2, 4.0, 0.1));
    int begins = 0, ends = 0, inside = 0;
    bool wasInside = false;
    for (int k = 0; k < 120; ++k) {
        with.step(kDt);
        without.step(kDt);
        for (const ContactEvent& e : with.contactEvents()) {
            if (e.shape >= 0) continue;  // the floor
            EXPECT_TRUE(e.sensor);
            EXPECT_EQ(e.a, sensor);
            EXPECT_EQ(e.b, box);
            EXPECT_EQ(e.normalImpulse, 0.0);
            if (e.kind == ContactEvent::Kind::Begin) {
                ++begins;
                wasInside = true;
            } else {
                ++ends;
                wasInside = false;
            }
        }
        inside += wasInside;
        const Vec3 p = with.position(box), q = without.position(twin);
        ASSERT_EQ(p.x, q.x) << k;
        ASSERT_EQ(p.y, q.y) << k;
        ASSERT_EQ(p.z, q.z) << k;
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_GT(inside, 3);
}

// A box dropped 1.5 m onto the floor: one Begin at about sqrt(2 g h), none
// while it rests and sleeps (FellAsleep then); an impulse up wakes it (Woke)
// and it leaves the floor (End).
TEST(ContactEvents, DropRestSleepAndLift) {
    Scene s;
    s.addPlane(0.0, 1, 1);
    const BodyId box = s.addBox(cube(0, 2.0, 0));
    std::vector<ContactEvent> all;
    bool asleep = false;
    for (int k = 0; k < 400 && !asleep; ++k) {
        s.step(kDt);
        all.insert(all.end(), s.contactEvents().begin(), s.contactEvents().end());
        for (const SleepEvent& e : s.sleepEvents()) {
            EXPECT_EQ(e.body, box);
            EXPECT_EQ(e.kind, SleepEvent::Kind::FellAsleep);
            asleep = true;
        }
    }
    ASSERT_TRUE(asleep);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, ContactEvent::Kind::Begin);
    EXPECT_EQ(all[0].a, box);
    EXPECT_FALSE(all[0].b.valid());
    EXPECT_EQ(all[0].shape, 0);
    EXPECT_FALSE(all[0].sensor);
    EXPECT_NEAR(all[0].approachSpeed, std::sqrt(2 * 9.81 * 1.5), 0.3);
    EXPECT_GT(all[0].normalImpulse, 2.0);  // about m v: the fall stopped in the step
    for (int k = 0; k < 60; ++k) {
        s.step(kDt);
        EXPECT_TRUE(s.contactEvents().empty()) << k;  // asleep, still touching
    }
    s.applyImpulse(box, Vec3{0, 6, 0}, s.position(box));
    all.clear();
    for (int k = 0; k < 10; ++k) {
        s.step(kDt);
        EXPECT_EQ(s.sleepEvents().size(), 0u);  // woken by the host before the step
        all.insert(all.end(), s.contactEvents().begin(), s.contactEvents().end());
    }
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, ContactEvent::Kind::End);
    EXPECT_EQ(all[0].shape, 0);
}

// Two boxes: the one dropped onto the other begins touching it once; a
// sleeping stack the step wakes reports Woke for each of its bodies.
TEST(ContactEvents, BoxOnBoxAndWakingAStack) {
    Scene s;
    s.addPlane(0.0, 1, 1);
    const BodyId low = s.addBox(cube(0, 0.5, 0));
    const BodyId high = s.addBox(cube(0, 1.5, 0));
    for (int k = 0; k < 400 && s.restingCount() < 2; ++k) s.step(kDt);
    ASSERT_EQ(s.restingCount(), 2);
    const BodyId dropped = s.addBox(cube(0, 3.0, 0));
    int begins = 0, woke = 0;
    for (int k = 0; k < 60; ++k) {
        s.step(kDt);
        for (const ContactEvent& e : s.contactEvents()) {
            EXPECT_EQ(e.kind, ContactEvent::Kind::Begin);
            EXPECT_EQ(e.a, high);
            EXPECT_EQ(e.b, dropped);
            ++begins;
        }
        for (const SleepEvent& e : s.sleepEvents())
            if (e.kind == SleepEvent::Kind::Woke) {
                EXPECT_TRUE(e.body == low || e.body == high);
                ++woke;
            }
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(woke, 2);
}

}  // namespace
}  // namespace torvik::kit
