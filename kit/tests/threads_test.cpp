// The solver step on 1, 2, 3, 8 and 16 threads: every body array and every
// contact the same, bit for bit, after every stretch of steps. The scenes are
// big enough that every parallel loop splits into chunks (bodies, pairs,
// static shapes, colours of contacts), and they fall asleep and are woken,
// so the waking path runs too. Run under ThreadSanitizer in CI as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "torvik/demo_scene.hpp"
#include "torvik/kit.hpp"

using namespace torvik::kit;

#include "scene_compare.hpp"
#include "torvik/count_new.hpp"  // every operator new of the program, counted

namespace {

// The first array or contact (by name) in which the two scenes differ, or "".
std::string firstDifference(const Scene& x, const Scene& y) {
    const std::string arrays = torvik::kit::test::firstArrayDifference(x, y);
    if (!arrays.empty()) return arrays;
    return torvik::kit::test::firstContactDifference(x, y, /*geometry*/ true);
}

// Four layers of boxes turned at random over a floor plane and a tilted
// quadrilateral: pairs, planes, quadrilaterals and, once it settles, sleep.
Scene pile(int n) {
    Scene s;
    s.addPlane(0.0, 1, +1);
    s.addQuad({Vec3{-2, 0.5, -2}, Vec3{-2, 0.5, 30}, Vec3{4, 1.5, 30}, Vec3{4, 1.5, -2}});
    std::uint32_t r = 12345;
    const auto next = [&r] {
        r = r * 1664525u + 1013904223u;
        return (r >> 8) * (1.0 / 16777216.0);
    };
    int columns = 1;
    while (columns * columns * 4 < n) ++columns;
    for (int k = 0; k < n; ++k) {
        const int layer = k / (columns * columns), cell = k % (columns * columns);
        BoxDesc d;
        d.size = {0.8 + 0.4 * next(), 0.8 + 0.4 * next(), 0.8 + 0.4 * next()};
        d.position = {1.3 * (cell % columns), 2.0 + 1.3 * layer, 1.3 * (cell / columns)};
        d.orientation = {next() - 0.5, next() - 0.5, next() - 0.5, 1.0};
        d.restitution = 0.2;
        s.addBox(d);
    }
    return s;
}

// Steps copies of `start` on each thread count in stretches, comparing them
// with the single-threaded copy after each; between stretches `poke` may
// change all copies alike.
template <class Poke>
void expectSameOnEveryThreadCount(const Scene& start, int stretches, int steps, Poke poke) {
    const int counts[] = {1, 2, 3, 8, 16};
    std::vector<Scene> scenes;
    for (const int t : counts) {
        scenes.push_back(start);
        SceneSettings st = scenes.back().settings();
        st.threads = t;
        st.threadsFromBodies = 0;
        scenes.back().setSettings(st);
    }
    int resting = 0;
    for (int s = 0; s < stretches; ++s) {
        for (Scene& sc : scenes) {
            poke(sc, s);
            for (int k = 0; k < steps; ++k) sc.step(1.0 / 60);
        }
        resting = std::max(resting, scenes[0].restingCount());
        for (std::size_t t = 1; t < scenes.size(); ++t)
            ASSERT_EQ(firstDifference(scenes[0], scenes[t]), "")
                << counts[t] << " threads against 1, after " << (s + 1) * steps << " steps";
    }
    EXPECT_TRUE(scenes[0].allFinite());
    EXPECT_GT(resting, 0) << "nothing fell asleep: the waking path was not tried";
}

}  // namespace

TEST(KitThreads, PileHasTheSameBitsOnEveryThreadCount) {
    // 400 boxes; after 90 steps the pile is struck by a fast box, which wakes
    // what fell asleep.
    expectSameOnEveryThreadCount(pile(400), 4, 45, [](Scene& s, int stretch) {
        if (stretch != 3) return;
        BoxDesc d;
        d.position = {5.0, 9.0, 5.0};
        d.velocity = {0.0, -12.0, 0.0};
        d.size = {1.5, 1.5, 1.5};
        s.addBox(d);
    });
}

TEST(KitThreads, ParallelSolveHasTheSameBitsOnEveryThreadCount) {
    // The contacts solved on the threads too, colour by colour.
    Scene start = pile(400);
    SceneSettings st = start.settings();
    st.parallelSolveAbove = 0;
    start.setSettings(st);
    // Long enough that part of the pile falls asleep (after about 3 s).
    expectSameOnEveryThreadCount(start, 5, 45, [](Scene&, int) {});
}

TEST(KitThreads, DemoSceneHasTheSameBitsOnEveryThreadCount) {
    DemoConfig config;
    config.boxes = 300;
    expectSameOnEveryThreadCount(makeDemoScene(config), 6, 60, [](Scene& s, int stretch) {
        // The host sets one resting body moving: its island wakes.
        if (stretch != 4) return;
        for (int i = 0; i < s.bodyCount(); ++i)
            if (s.isResting(s.idOf(i))) {
                s.setVelocity(s.idOf(i), Vec3{0.0, 3.0, 0.0});
                break;
            }
    });
}

TEST(KitThreads, StepsAllocateNothingOnceTheSceneStopsGrowing) {
    // The pile's contact counts reach their highs while it falls; once it
    // lies (some of it asleep, the rest still settling), steps on 4 threads
    // allocate nothing.
    Scene s = pile(400);
    SceneSettings st = s.settings();
    st.threads = 4;
    st.threadsFromBodies = 0;
    s.setSettings(st);
    for (int k = 0; k < 400; ++k) s.step(1.0 / 60);
    const long before = torvik::support::allocations.load();
    int contacts = 0;
    for (int k = 0; k < 150; ++k) contacts = std::max(contacts, s.step(1.0 / 60).contacts);
    EXPECT_EQ(torvik::support::allocations.load() - before, 0);
    EXPECT_GT(contacts, 0);
}

TEST(KitThreads, ScenesCopyAndMoveWithTheirThreads) {
    Scene a = pile(200);
    SceneSettings st = a.settings();
    st.threads = 4;
    st.threadsFromBodies = 0;
    a.setSettings(st);
    for (int k = 0; k < 20; ++k) a.step(1.0 / 60);
    Scene copy = a;              // starts its own threads
    Scene moved = std::move(a);  // takes them along
    for (int k = 0; k < 20; ++k) {
        copy.step(1.0 / 60);
        moved.step(1.0 / 60);
    }
    EXPECT_EQ(firstDifference(copy, moved), "");
    st.threads = -1;
    EXPECT_THROW(copy.setSettings(st), std::invalid_argument);
}
