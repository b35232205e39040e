// Handles and removal: a stale handle is refused, never taken for another
// body; removing a body moves the last one into its place under the same
// handle, wakes what rested on it and keeps the contacts of the others.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "torvik/kit.hpp"

namespace torvik::kit {
namespace {

constexpr double kDt = 1.0 / 60.0;

BoxDesc cube(double x, double y, double z) {
    BoxDesc b;
    b.mass = 1.0;
    b.position = {x, y, z};
    return b;
}

void expectRefused(const std::function<void()>& f, const std::string& part) {
    try {
        f();
        ADD_FAILURE() << "accepted; expected a refusal containing: " << part;
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
}

TEST(Handles, StaleHandleIsRefusedAndTheMovedBodyKeepsItsHandle) {
    Scene s;
    const BodyId a = s.addBox(cube(0, 5, 0));
    const BodyId b = s.addBox(cube(3, 5, 0));
    const BodyId c = s.addBox(cube(6, 5, 0));
    EXPECT_TRUE(a.valid() && b.valid() && c.valid());
    EXPECT_NE(a, b);
    EXPECT_FALSE(BodyId{}.valid());
    s.removeBody(a);
    EXPECT_FALSE(s.contains(a));
    EXPECT_EQ(s.indexOf(a), -1);
    EXPECT_EQ(s.bodyCount(), 2);
    // c, the last body, took a's place and kept its handle and its values.
    EXPECT_EQ(s.indexOf(c), 0);
    EXPECT_EQ(s.idOf(0), c);
    EXPECT_EQ(s.position(c).x, 6.0);
    EXPECT_EQ(s.position(b).x, 3.0);
    // A new body may reuse a's slot, never its generation.
    const BodyId d = s.addBox(cube(9, 5, 0));
    EXPECT_EQ(d.index, a.index);
    EXPECT_NE(d.generation, a.generation);
    EXPECT_EQ(s.position(d).x, 9.0);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { s.position(a); }, [&] { s.setVelocity(a, Vec3{}); }, [&] { s.removeBody(a); },
             [&] { s.isResting(BodyId{}); },
             [&] {
                 s.velocity(BodyId{77, 0});
             }})
        expectRefused(call, "is not in the scene");
    expectRefused([&] { s.idOf(3); }, "idOf: index is not a body index, got 3");
    EXPECT_EQ(s.bodyCount(), 3);
    // Every array stays dense: the drivers can take .data() of each.
    EXPECT_EQ(s.bodyPos().size(), 9u);
    EXPECT_EQ(s.bodyLocalVerts().size(), 72u);
    s.removeBody(b);
    s.removeBody(c);
    s.removeBody(d);
    EXPECT_EQ(s.bodyCount(), 0);
    s.step(kDt);
}

// A stack of four asleep on the floor; removing its bottom box wakes the
// three above, which fall one box down and stand again.
TEST(Handles, RemovingUnderASleepingStackWakesItAndItFalls) {
    Scene s;
    s.addPlane(0.0, 1, 1);
    std::vector<BodyId> stack;
    for (int k = 0; k < 4; ++k) stack.push_back(s.addBox(cube(0, 0.5 + k, 0)));
    for (int k = 0; k < 300 && s.restingCount() < 4; ++k) s.step(kDt);
    ASSERT_EQ(s.restingCount(), 4);
    s.removeBody(stack[0]);
    for (int k = 1; k < 4; ++k) EXPECT_FALSE(s.isResting(stack[k])) << k;
    for (int k = 0; k < 240; ++k) s.step(kDt);
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(s.position(stack[k]).y, k - 0.5, 0.02) << k;
}

// Bodies added and removed far away, every step: the stack's contacts and
// warm starts stay as they were, bit for bit the same as in a scene that
// never had the others.
TEST(Handles, ChurnKeepsTheContactsOfOthers) {
    SceneSettings st;
    st.sleeping = false;
    Scene plain(st), churned(st);
    for (Scene* s : {&plain, &churned}) {
        s->addPlane(0.0, 1, 1);
        for (int k = 0; k < 5; ++k) s->addBox(cube(0.1 * k, 0.5 + k, 0));
    }
    std::vector<BodyId> others;
    for (int step = 0; step < 300; ++step) {
        others.push_back(churned.addBox(cube(50.0 + 2.0 * (step % 7), 0.5, 0)));
        if (step % 3 == 2) {
            churned.removeBody(others[others.size() / 2]);
            others.erase(others.begin() + static_cast<std::ptrdiff_t>(others.size() / 2));
        }
        plain.step(kDt);
        churned.step(kDt);
    }
    for (int i = 0; i < 5; ++i) {
        const Vec3 p = plain.position(plain.idOf(i)), q = churned.position(churned.idOf(i));
        EXPECT_EQ(p.x, q.x) << i;
        EXPECT_EQ(p.y, q.y) << i;
        EXPECT_EQ(p.z, q.z) << i;
    }
    // Removing a body before the stack moves a churned box to the front: the
    // stack still stands. The churned boxes, made inside each other at seven
    // places, are still being pushed apart; the stack is measured alone.
    churned.removeBody(churned.idOf(0));
    for (int k = 0; k < 120; ++k) churned.step(kDt);
    EXPECT_TRUE(churned.allFinite());
    Scene stack = churned;
    for (int i = stack.bodyCount() - 1; i >= 0; --i)
        if (stack.position(stack.idOf(i)).x > 20.0) stack.removeBody(stack.idOf(i));
    ASSERT_EQ(stack.bodyCount(), 4);
    EXPECT_LT(stack.deepestOverlap(), 0.01);
    EXPECT_LT(churned.deepestOverlap(), 0.05);
}

// The drivers' step keeps scratch per body between steps too (its sweep
// order): removing and adding between its steps keeps it working.
TEST(Handles, RemovalBetweenDriversSteps) {
    SceneSettings st;
    st.stepper = Stepper::Drivers;
    st.sweepAndPruneAbove = 4;
    Scene s(st);
    s.addPlane(0.0, 1, 1);
    std::vector<BodyId> ids;
    for (int i = 0; i < 20; ++i)
        ids.push_back(s.addBox(cube(1.2 * (i % 5), 0.5 + 1.1 * (i / 5), 0)));
    for (int k = 0; k < 30; ++k) s.step(kDt);
    for (int i : {3, 17, 0, 9, 19}) s.removeBody(ids[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 3; ++i) s.addBox(cube(1.2 * i, 6.0, 0));
    for (int k = 0; k < 60; ++k) s.step(kDt);
    EXPECT_EQ(s.bodyCount(), 18);
    EXPECT_TRUE(s.allFinite());
    for (int i = 0; i < s.bodyCount(); ++i) EXPECT_GT(s.position(s.idOf(i)).y, 0.0) << i;
}

}  // namespace
}  // namespace torvik::kit
