// The solver's passes in lanes, over their own layout, against the
// straightforward contact-by-contact passes over the contact list: the same
// bits after every stretch of steps, on one thread and on several, in both
// colour orders, with every kind of body and contact the layout sets apart
// (static geometry, resting and static boxes in a pair, a moving kinematic
// box, sensors, held forces, bounces, and a body with more contacts than
// there are colours, whose last contacts go in the last group).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scene_compare.hpp"
#include "solver_lanes.hpp"
#include "torvik/kit.hpp"

using namespace torvik::kit;

namespace {

// The first array or contact (by name) in which the two scenes differ, or "".
std::string firstDifference(const Scene& x, const Scene& y) {
    const std::string arrays = test::firstArrayDifference(x, y);
    if (!arrays.empty()) return arrays;
    return test::firstContactDifference(x, y, /*geometry*/ true);
}

struct Random {
    std::uint32_t r = 12345;
    double next() {
        r = r * 1664525u + 1013904223u;
        return (r >> 8) * (1.0 / 16777216.0);
    }
};

// Layers of boxes turned at random over a floor plane and a tilted
// quadrilateral.
Scene pile(int n) {
    Scene s;
    s.addPlane(0.0, 1, +1);
    s.addQuad({Vec3{-2, 0.5, -2}, Vec3{-2, 0.5, 30}, Vec3{4, 1.5, 30}, Vec3{4, 1.5, -2}});
    Random r;
    int columns = 1;
    while (columns * columns * 4 < n) ++columns;
    for (int k = 0; k < n; ++k) {
        const int layer = k / (columns * columns), cell = k % (columns * columns);
        BoxDesc d;
        d.size = {0.8 + 0.4 * r.next(), 0.8 + 0.4 * r.next(), 0.8 + 0.4 * r.next()};
        d.position = {1.3 * (cell % columns), 2.0 + 1.3 * layer, 1.3 * (cell / columns)};
        d.orientation = {r.next() - 0.5, r.next() - 0.5, r.next() - 0.5, 1.0};
        d.restitution = 0.2;
        s.addBox(d);
    }
    return s;
}

// A wide static box carrying a hundred small boxes (more contacts on one
// body than colours), a resting box among them, a sensor, a kinematic box
// sweeping through, a bouncy box dropped fast, and a box held by a force.
Scene mixed() {
    Scene s;
    s.addPlane(0.0, 1, +1);
    BoxDesc slab;
    slab.motion = Motion::Static;
    slab.size = {12.0, 0.5, 12.0};
    slab.position = {0.0, 0.25, 0.0};
    s.addBox(slab);
    Random r;
    for (int k = 0; k < 100; ++k) {
        BoxDesc d;
        d.size = {0.5 + 0.2 * r.next(), 0.5 + 0.2 * r.next(), 0.5 + 0.2 * r.next()};
        d.position = {-5.0 + (k % 10), 0.9 + 0.2 * r.next(), -5.0 + (k / 10)};
        d.orientation = {0.1 * (r.next() - 0.5), r.next() - 0.5, 0.1 * (r.next() - 0.5), 1.0};
        d.resting = k == 44;
        d.sensor = k == 55;
        d.restitution = k % 7 == 0 ? 0.9 : 0.1;
        s.addBox(d);
    }
    BoxDesc sweeper;
    sweeper.motion = Motion::Kinematic;
    sweeper.size = {0.6, 0.6, 3.0};
    sweeper.position = {-7.0, 0.9, 0.0};
    sweeper.velocity = {1.5, 0.0, 0.0};
    sweeper.angularVelocity = {0.0, 0.7, 0.0};
    s.addBox(sweeper);
    BoxDesc bouncer;
    bouncer.size = {0.7, 0.7, 0.7};
    bouncer.position = {2.5, 4.0, 2.5};
    bouncer.velocity = {0.0, -8.0, 0.0};
    bouncer.restitution = 1.0;
    s.addBox(bouncer);
    return s;
}

// Boxes against what does not give way, where the normals are solved before
// the friction and landing contacts get their extra passes: cubes of a few
// millimetres (whose soft contacts are stiffened) and larger ones dropped
// flat and tilted onto the floor, and boxes large and small landing on a
// resting box and on kinematic boxes, still and rising (each added before
// and after what it lands on, so that either body of the contact is the one
// that gives way).
Scene landings() {
    Scene s;
    s.addPlane(0.0, 1, +1);
    Random r;
    const auto box = [&](double size, Vec3 at, bool tilt) {
        BoxDesc d;
        d.size = {size, size, size};
        d.density = 1000.0;
        d.position = at;
        if (tilt) d.orientation = {r.next() - 0.5, r.next() - 0.5, r.next() - 0.5, 1.0};
        d.friction = 0.3 + 0.5 * r.next();
        return d;
    };
    const double sizes[4] = {0.002, 0.8, 0.005, 0.3};
    for (int k = 0; k < 8; ++k) {
        const double size = sizes[k % 4];
        s.addBox(box(size, Vec3{-6.0 + 1.5 * k, 0.6 * size + 0.05 * (k % 3), -3.0}, k >= 4));
    }
    for (int k = 0; k < 6; ++k) {
        const double x = -6.0 + 2.5 * k;
        BoxDesc base = box(1.0, Vec3{x, 0.5, 2.0}, false);
        base.resting = k < 2;
        if (k >= 2) base.motion = Motion::Kinematic;
        if (k >= 4) base.velocity = {0.0, 0.3, 0.0};
        const double size = (k / 2 + k) % 2 == 0 ? 0.4 : 0.004;
        const BoxDesc rider = box(size, Vec3{x + 0.1, 1.0 + 0.6 * size + 0.1, 2.0}, k % 2 == 1);
        if (k % 2 == 0) {
            s.addBox(base);
            s.addBox(rider);
        } else {
            s.addBox(rider);
            s.addBox(base);
        }
    }
    return s;
}

// Thin rods and boards spinning at tens of rad/s dropped onto the floor,
// onto a resting box and onto each other: they turn far within a step, so
// their world inertia and their contacts' rows are found again at every
// sub-step (against what does not give way and between two moving bodies).
Scene spinningRods() {
    Scene s;
    s.addPlane(0.0, 1, +1);
    BoxDesc base;
    base.size = {1.0, 0.3, 1.0};
    base.position = {4.0, 0.15, 0.0};
    base.resting = true;
    s.addBox(base);
    Random r;
    for (int k = 0; k < 12; ++k) {
        BoxDesc d;
        d.size = k % 3 == 2 ? Vec3{0.15, 0.004, 0.08} : Vec3{0.2 + 0.01 * k, 0.012, 0.012};
        d.mass = 0.02 + 0.01 * k;
        const double x = k < 6 ? 0.3 * k : 4.0 + 0.05 * (k - 6);
        d.position = {x, 0.1 + 0.06 * (k % 6), 0.05 * (k % 2)};
        d.orientation = {r.next() - 0.5, r.next() - 0.5, r.next() - 0.5, 1.0};
        d.velocity = {0.0, -2.0 - 0.5 * (k % 4), 0.0};
        d.angularVelocity = {60.0 * (r.next() - 0.5), 80.0 * (r.next() - 0.5),
                             60.0 * (r.next() - 0.5)};
        d.restitution = 0.1 * (k % 3);
        d.friction = 0.2 + 0.1 * (k % 5);
        s.addBox(d);
    }
    return s;
}

// Islands whose normals are solved at once: columns heavier toward the top,
// a heavy cube on a plate and on a light cube, and tall stacks, side by side
// (several islands to share among threads), one column struck from the side.
Scene stiffIslands() {
    Scene s;
    s.addPlane(0.0, 1, +1);
    const auto column = [&](double x, int levels, double ratio, double lowestHeight) {
        double y = 0.0, mass = 1.0;
        for (int k = 0; k < levels; ++k) {
            BoxDesc d;
            const double height = k == 0 ? lowestHeight : 1.0;
            d.size = {1.0, height, 1.0};
            d.mass = mass;
            d.position = {x, y + 0.5 * height, 0.0};
            d.orientation = {0.0, 0.02 * k, 0.0, 1.0};
            s.addBox(d);
            y += height;
            mass *= ratio;
        }
    };
    column(0.0, 4, 10.0, 1.0);
    column(3.0, 2, 1000.0, 0.05);
    column(6.0, 2, 1000.0, 1.0);
    column(9.0, 12, 1.0, 1.0);
    column(12.0, 6, 3.0, 1.0);
    column(15.0, 25, 1.0, 1.0);
    return s;
}

// Steps `start` with the contact-by-contact passes and with the lanes, on
// 1 and `threads` threads, comparing them after each stretch of steps;
// before each, `poke` changes every copy alike.
template <class Poke>
void expectLanesMatchThePlainPasses(const Scene& start, int threads, int stretches, int steps,
                                    Poke poke) {
    Scene plain = start, lanes = start;
    for (Scene* s : {&plain, &lanes}) {
        SceneSettings st = s->settings();
        st.threads = s == &plain ? 1 : threads;
        st.threadsFromBodies = 0;
        s->setSettings(st);
    }
    for (int k = 0; k < stretches; ++k) {
        poke(plain, k);
        poke(lanes, k);
        detail::plainSolverPasses = true;
        for (int i = 0; i < steps; ++i) plain.step(1.0 / 60);
        detail::plainSolverPasses = false;
        for (int i = 0; i < steps; ++i) lanes.step(1.0 / 60);
        ASSERT_EQ(firstDifference(plain, lanes), "")
            << threads << " threads, after " << (k + 1) * steps << " steps";
    }
    EXPECT_TRUE(lanes.allFinite());
}

const int kThreads[] = {1, 4};

TEST(KitSolverLanes, PileMatchesThePlainPasses) {
    for (const bool greedy : {false, true})
        for (const int threads : kThreads) {
            SCOPED_TRACE(greedy ? "colours for threads" : "colours in list order");
            Scene start = pile(300);
            SceneSettings st = start.settings();
            if (greedy) st.parallelSolveAbove = 0;
            start.setSettings(st);
            // A fast box strikes the pile after it has settled in part.
            expectLanesMatchThePlainPasses(start, threads, 4, 40, [](Scene& s, int stretch) {
                if (stretch != 3) return;
                BoxDesc d;
                d.position = {5.0, 9.0, 5.0};
                d.velocity = {0.0, -12.0, 0.0};
                d.size = {1.5, 1.5, 1.5};
                s.addBox(d);
            });
        }
}

TEST(KitSolverLanes, EveryKindOfContactMatchesThePlainPasses) {
    for (const int threads : kThreads) {
        const Scene start = mixed();
        const int held = start.bodyCount() - 1;  // the bouncer, then held up
        expectLanesMatchThePlainPasses(start, threads, 6, 20, [held](Scene& s, int stretch) {
            if (stretch >= 3) s.applyForce(s.idOf(held), Vec3{0.0, 30.0, 5.0}, Vec3{2.5, 1.0, 2.5});
            if (stretch == 4) s.setVelocity(s.idOf(45), Vec3{0.0, 1.0, 0.0});  // the resting box
        });
    }
}

TEST(KitSolverLanes, LandingsOnWhatDoesNotGiveWayMatchThePlainPasses) {
    for (const int threads : kThreads)
        expectLanesMatchThePlainPasses(landings(), threads, 4, 30, [](Scene& s, int stretch) {
            if (stretch == 2)
                s.setVelocity(s.idOf(9), Vec3{0.0, -3.0, 0.0});  // onto the resting box
        });
}

TEST(KitSolverLanes, RodsTurningFarInAStepMatchThePlainPasses) {
    for (const int threads : kThreads)
        expectLanesMatchThePlainPasses(spinningRods(), threads, 4, 15, [](Scene&, int) {});
}

TEST(KitSolverLanes, IslandsSolvedAtOnceMatchThePlainPasses) {
    for (const int threads : kThreads)
        expectLanesMatchThePlainPasses(stiffIslands(), threads, 4, 30, [](Scene& s, int stretch) {
            if (stretch == 2) s.setVelocity(s.idOf(3), Vec3{0.5, 0.0, 0.2});
        });
}

}  // namespace
