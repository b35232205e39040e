// Sleeping bodies cost nothing: the step's loops and its broad phase see only
// the awake bodies and what is near them. Checked against a brute force (the
// broad phase's pairs near the awake bodies are those of a test of every
// pair) and against a scene that never took the shortcut (one loaded from a
// snapshot readies every body afresh, and must step to the same bits as the
// scene it was saved from, whatever the host did to the resting bodies).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "broad_phase.hpp"
#include "torvik/kit.hpp"

using namespace torvik::kit;
using namespace torvik::kit::detail;

namespace {

struct Bodies {
    std::vector<double> centre, radius;
    std::vector<int> awake;
    std::vector<bool> isAwake;
};

// n spheres packed in a box of side `side` around `offset`, radii 0 .. 1;
// awake: which bodies are awake, by index.
Bodies spheres(int n, double side, double offset, std::uint64_t seed,
               bool (*awake)(int i, int n, const double* p)) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Bodies b;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) b.centre.push_back(offset + side * u(rng));
        b.radius.push_back(i % 17 == 0 ? 0.0 : u(rng));
    }
    for (int i = 0; i < n; ++i) {
        const bool a = awake(i, n, &b.centre[3 * static_cast<std::size_t>(i)]);
        b.isAwake.push_back(a);
        if (a) b.awake.push_back(i);
    }
    return b;
}

TEST(KitSleepers, PairsNearTheAwakeBodiesAreThoseOfEveryPair) {
    struct Case {
        const char* name;
        double side, offset;
        bool (*awake)(int, int, const double*);
        bool special;  // one body with a non-finite centre, awake
    };
    const Case cases[] = {
        {"none awake", 12.0, 0.0, [](int, int, const double*) { return false; }, false},
        {"one awake", 12.0, 0.0, [](int i, int, const double*) { return i == 7; }, false},
        {"a corner awake", 12.0, 0.0, [](int, int, const double* p) { return p[0] < 2.0; }, false},
        {"a tenth, scattered", 12.0, 0.0, [](int i, int, const double*) { return i % 10 == 3; },
         false},
        {"all awake", 12.0, 0.0, [](int, int, const double*) { return true; }, false},
        {"far out, a corner awake", 12.0, 3.0e6,
         [](int, int, const double* p) { return p[1] < 3.0e6 + 1.5; }, false},
        {"a special body awake", 12.0, 0.0, [](int i, int, const double*) { return i == 4; }, true},
    };
    // Kept from case to case: each call follows one on other bodies.
    BroadPhaseWorkspace carried;
    for (const Case& cs : cases) {
        for (const double margin : {0.0, 0.05, 1.5}) {
            Bodies b = spheres(600, cs.side, cs.offset, 0x5ee9, cs.awake);
            if (cs.special) b.centre[3 * 4] = std::nan("");
            const int n = static_cast<int>(b.radius.size());
            const double* pos = b.centre.data();
            const double* radius = b.radius.data();
            const auto ordinaryBody = [&](int i) { return ordinary(pos + 3 * i, radius[i]); };
            const auto near = [&](int i, int j) {
                if (!b.isAwake[static_cast<std::size_t>(i)] &&
                    !b.isAwake[static_cast<std::size_t>(j)])
                    return false;
                const double* pi = pos + 3 * i;
                const double* pj = pos + 3 * j;
                const double dx = pi[0] - pj[0], dy = pi[1] - pj[1], dz = pi[2] - pj[2];
                const double r = radius[i] + radius[j] + margin;
                return !(dx * dx + dy * dy + dz * dz > r * r);
            };
            std::vector<std::uint64_t> brute;
            for (int i = 0; i < n; ++i)
                for (int j = i + 1; j < n; ++j)
                    if (ordinaryBody(i) && ordinaryBody(j) && near(i, j))
                        brute.push_back(pairKey(i, j));

            BroadPhaseInput in;
            in.count = n;
            in.centre = pos;
            in.radius = radius;
            in.margin = margin;
            std::vector<int> subset;
            bodiesNear(in, b.awake, subset);
            if (b.awake.empty() || (cs.special && b.awake.size() == 1)) {
                EXPECT_TRUE(subset.empty()) << cs.name;
            }
            BroadPhaseWorkspace whole, part;
            findPairs(whole, in, near, nullptr);
            in.subset = &subset;
            findPairs(part, in, near, nullptr);
            const std::string what = std::string(cs.name) + ", margin " + std::to_string(margin);
            EXPECT_EQ(whole.pairs, brute) << what;
            EXPECT_EQ(part.pairs, brute) << what;
            EXPECT_EQ(part.firstPair, whole.firstPair) << what;
            // Kept between calls: a second call with the same subset (a
            // nearly sorted order) and one over every body agree too.
            findPairs(part, in, near, nullptr);
            EXPECT_EQ(part.pairs, brute) << what;
            EXPECT_EQ(part.firstPair, whole.firstPair) << what;
            findPairs(carried, in, near, nullptr);
            EXPECT_EQ(carried.pairs, brute) << what << ", after other bodies";
            EXPECT_EQ(carried.firstPair, whole.firstPair) << what << ", after other bodies";
            in.subset = nullptr;
            findPairs(part, in, near, nullptr);
            EXPECT_EQ(part.pairs, brute) << what;
            EXPECT_EQ(part.firstPair, whole.firstPair) << what;
            // And a subset again after every body.
            in.subset = &subset;
            findPairs(part, in, near, nullptr);
            EXPECT_EQ(part.pairs, brute) << what << ", after every body";
            EXPECT_EQ(part.firstPair, whole.firstPair) << what << ", after every body";
        }
    }
}

// A pile of boxes on a floor, stepped until it sleeps.
Scene sleepingPile(int threads) {
    SceneSettings s;
    s.gravity = {0.0, -9.81, 0.0};
    s.threads = threads;
    s.threadsFromBodies = 1;
    Scene scene(s);
    scene.addPlane(0.0, 1, +1);
    std::mt19937_64 rng(0xbed);
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    for (int k = 0; k < 150; ++k) {
        BoxDesc d;
        d.size = {0.9 + u(rng), 0.9 + u(rng), 0.9 + u(rng)};
        d.position = {1.4 * (k % 6), 0.6 + 1.2 * (k / 36), 1.4 * ((k / 6) % 6)};
        scene.addBox(d);
    }
    for (int step = 0; step < 2000 && scene.restingCount() < scene.bodyCount(); ++step)
        scene.step(1.0 / 60.0);
    return scene;
}

// The scene and its copy through a snapshot (whose step readies every body
// afresh), given the same changes by the host and stepped alike, stay equal.
template <class Change>
void expectSameAsLoaded(Scene& scene, const std::string& what, const Change& change) {
    const std::vector<std::uint8_t> saved = scene.save();
    Scene loaded = Scene::load(saved.data(), saved.size());
    change(scene);
    change(loaded);
    for (int step = 0; step < 40; ++step) {
        scene.step(1.0 / 60.0);
        loaded.step(1.0 / 60.0);
    }
    EXPECT_TRUE(scene.save() == loaded.save()) << what;
}

TEST(KitSleepers, HostChangesToRestingBodiesStepAsInAFreshScene) {
    for (const int threads : {1, 4}) {
        Scene scene = sleepingPile(threads);
        ASSERT_EQ(scene.restingCount(), scene.bodyCount()) << "the pile fell asleep";
        const std::string t = std::to_string(threads) + " threads: ";
        expectSameAsLoaded(scene, t + "asleep", [](Scene&) {});
        expectSameAsLoaded(scene, t + "a box dropped onto it", [](Scene& s) {
            BoxDesc drop;
            drop.position = {3.5, 8.0, 3.5};
            drop.velocity = {0.0, -4.0, 0.0};
            s.addBox(drop);
        });
        // Bodies awake in the last step put to rest, a resting body removed
        // (the last body moves into its place), one woken.
        expectSameAsLoaded(scene, t + "bodies put to rest, removed and woken", [](Scene& s) {
            for (int i = 0; i < s.bodyCount(); i += 3)
                if (!s.isResting(s.idOf(i))) s.setResting(s.idOf(i), true);
            s.removeBody(s.idOf(5));
            s.setVelocity(s.idOf(20), {0.5, 0.0, 0.0});
        });
        expectSameAsLoaded(scene, t + "the last box removed and one added", [](Scene& s) {
            s.removeBody(s.idOf(s.bodyCount() - 1));
            BoxDesc added;
            added.position = {-3.0, 0.5, -3.0};
            s.addBox(added);
        });
    }
}

// What a step reports, as text, so that two steps compare in one line: the
// resting count, the sleep events and the contact events.
std::string reported(const Scene& s, const StepProfile& p) {
    std::string r = "resting " + std::to_string(p.bodiesAsleep) + ", sleep";
    for (const SleepEvent& e : s.sleepEvents())
        r += " " + std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.body.index);
    r += ", contacts";
    for (const ContactEvent& e : s.contactEvents()) {
        char impulse[64];
        std::snprintf(impulse, sizeof impulse, "%a/%a", e.normalImpulse, e.approachSpeed);
        r += " " + std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.a.index) +
             "-" + std::to_string(e.b.index) + "/" + std::to_string(e.shape) +
             (e.sensor ? "s" : "") + "/" + impulse;
    }
    return r;
}

// Between host changes, a step looks only at the bodies awake in the last
// one (its resting count, its sleep and contact events, the states it
// takes). The twin is told before every step to look at every body (new,
// equal settings count as a host change): the reports, the resting counts
// and the whole scene stay equal while islands wake, a kinematic box moves
// on at the speed it was given, and everything falls asleep again.
TEST(KitSleepers, StepsBetweenHostChangesMatchStepsThatLookAtEveryBody) {
    for (const int threads : {1, 4}) {
        Scene scene = sleepingPile(threads);
        ASSERT_EQ(scene.restingCount(), scene.bodyCount()) << "the pile fell asleep";
        BoxDesc drop;
        drop.position = {3.5, 6.0, 3.5};
        drop.velocity = {0.0, -6.0, 0.0};
        scene.addBox(drop);
        BoxDesc sweeper;
        sweeper.motion = Motion::Kinematic;
        sweeper.size = {0.5, 3.0, 0.5};
        sweeper.position = {-1.5, 1.0, 2.0};
        const BodyId kinematic = scene.addBox(sweeper);
        scene.setVelocity(kinematic, {0.5, 0.0, 0.0});
        BoxDesc sensor;
        sensor.sensor = true;
        sensor.motion = Motion::Kinematic;
        sensor.size = {2.0, 2.0, 2.0};
        sensor.position = {6.0, 1.0, 6.0};
        scene.addBox(sensor);
        Scene twin = scene;
        const std::string t = std::to_string(threads) + " threads, step ";
        bool landed = false, leftTheFloor = false;
        for (int step = 0; step < 1500; ++step) {
            if (step == 40) {
                scene.setVelocity(kinematic, {0.0, 0.0, 0.0});
                twin.setVelocity(kinematic, {0.0, 0.0, 0.0});
            }
            if (step == 500) {
                // Thrown up over the sleeping pile: awake, touching nothing
                // and in no contact for a while, then it lands on the pile.
                BoxDesc thrown;
                thrown.position = {2.0, 6.0, 2.0};
                thrown.velocity = {0.3, 5.0, 0.2};
                scene.addBox(thrown);
                twin.addBox(thrown);
                // Dropped beside it: bounces off the floor while the other
                // is in flight (a touching pair ends with no contact left).
                BoxDesc bouncy;
                bouncy.position = {-4.0, 3.0, -4.0};
                bouncy.restitution = 0.9;
                scene.addBox(bouncy);
                twin.addBox(bouncy);
            }
            twin.setSettings(twin.settings());
            const StepProfile p = scene.step(1.0 / 60.0);
            const StepProfile q = twin.step(1.0 / 60.0);
            ASSERT_EQ(reported(scene, p), reported(twin, q)) << t << step;
            if (step > 520 && !scene.contactEvents().empty()) landed = true;
            for (const ContactEvent& e : scene.contactEvents())
                leftTheFloor =
                    leftTheFloor || (e.kind == ContactEvent::Kind::End && scene.contacts().empty());
            ASSERT_EQ(p.bodiesAsleep, scene.restingCount()) << t << step;
            if (step % 100 == 0) {
                ASSERT_TRUE(scene.save() == twin.save()) << t << step;
            }
        }
        EXPECT_TRUE(scene.save() == twin.save()) << t << "end";
        EXPECT_EQ(scene.restingCount(), scene.bodyCount() - 2) << "asleep again";
        EXPECT_TRUE(leftTheFloor) << "a touching pair ended in a step without contacts";
        EXPECT_TRUE(landed) << "the thrown box came to touch the pile";
    }
}

}  // namespace
