// The kit's broad phase against the test of every pair i < j
// (tests/reference): the same pairs in the same order for the pair tests the
// kit gives it (the library's square-root sphere test, the solver's squared
// test with a margin, the same with a filter by index), on one thread and on
// four, with the workspace reused across scenes that move a little, are
// shuffled or change size; on random scenes dense and sparse, spheres that
// touch exactly, a scene wide enough to widen the columns, bodies all at one
// point, and bodies with NaN, infinite, huge or negative positions and radii.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "broad_phase.hpp"
#include "reference/reference.hpp"
#include "thread_pool.hpp"
#include "torvik.h"
#include "torvik/support.hpp"

namespace {

using torvik::kit::BroadPhaseWorkspace;
using torvik::kit::detail::BroadPhaseInput;
using torvik::kit::detail::findPairs;
using torvik::kit::detail::ordinary;
using torvik::kit::detail::ThreadPool;

struct Spheres {
    std::vector<double> pos, radius;
    int n() const { return static_cast<int>(radius.size()); }
};

Spheres fromScene(const torvik::support::BodyArrays& s) { return Spheres{s.pos, s.radius}; }

// Checks every kind of pair test on s with both workspaces (kept by the
// caller, so that the order of the last call is reused) and returns the
// number of pairs the first test found.
std::size_t expectSamePairs(const Spheres& s, BroadPhaseWorkspace& serial,
                            BroadPhaseWorkspace& threaded, ThreadPool& pool,
                            const std::string& what) {
    const double* pos = s.pos.data();
    const double* radius = s.radius.data();
    const auto library = [=](int i, int j) {
        return CheckCollisionByBoundingSphere(pos + 3 * i, pos + 3 * j, radius[i], radius[j]) != 0;
    };
    const auto squared = [=](double margin) {
        return [=](int i, int j) {
            const double dx = pos[3 * i] - pos[3 * j], dy = pos[3 * i + 1] - pos[3 * j + 1],
                         dz = pos[3 * i + 2] - pos[3 * j + 2];
            const double r = radius[i] + radius[j] + margin;
            return !(dx * dx + dy * dy + dz * dz > r * r);
        };
    };
    const auto near = squared(0.25);
    const auto filtered = [=](int i, int j) { return ((i ^ j) & 3) != 0 && near(i, j); };
    const auto held = [=](int i) { return ordinary(pos + 3 * i, radius[i]); };
    std::size_t found = 0;
    const auto check = [&](const auto& test, double margin, bool specials, const char* name) {
        BroadPhaseInput in;
        in.count = s.n();
        in.centre = pos;
        in.radius = radius;
        in.margin = margin;
        in.specialsMeetAll = specials;
        // Without the special bodies the reference leaves them out.
        const auto expected = torvik::reference::allPairs(s.n(), [&](int i, int j) {
            return (specials || (held(i) && held(j))) && test(i, j);
        });
        findPairs(serial, in, test, nullptr);
        EXPECT_EQ(serial.pairs, expected) << what << ", " << name << ", one thread";
        findPairs(threaded, in, test, &pool);
        EXPECT_EQ(threaded.pairs, expected) << what << ", " << name << ", four threads";
        // Where each body's pairs begin.
        ASSERT_EQ(serial.firstPair.size(), static_cast<std::size_t>(s.n()) + 1) << what;
        for (int i = 0; i < s.n(); ++i)
            for (std::uint32_t p = serial.firstPair[static_cast<std::size_t>(i)];
                 p < serial.firstPair[static_cast<std::size_t>(i) + 1]; ++p)
                EXPECT_EQ(static_cast<int>(serial.pairs[p] >> 32), i) << what << ", " << name;
        if (found == 0) found = expected.size();
    };
    check(library, 0.0, true, "library test");
    check(squared(0.0), 0.0, false, "squared test");
    check(near, 0.25, false, "squared test, margin 0.25");
    check(near, 0.25, true, "squared test, margin 0.25, special bodies");
    check(filtered, 0.25, false, "filtered test");
    // The library test on the sweep's copies of the spheres: the same pairs
    // as on the bodies' own arrays.
    BroadPhaseInput in;
    in.count = s.n();
    in.centre = pos;
    in.radius = radius;
    in.specialsMeetAll = true;
    const auto onCopies = [](const double* a, const double* b, int, int) {
        return CheckCollisionByBoundingSphere(a, b, a[3], b[3]) != 0;
    };
    const auto expected = torvik::reference::allPairs(s.n(), library);
    findPairs(serial, in, onCopies, nullptr);
    EXPECT_EQ(serial.pairs, expected) << what << ", library test on copies, one thread";
    findPairs(threaded, in, onCopies, &pool);
    EXPECT_EQ(threaded.pairs, expected) << what << ", library test on copies, four threads";
    return found;
}

TEST(BroadPhaseIdentity, RandomScenesMovedShuffledAndResized) {
    ThreadPool pool(4);
    BroadPhaseWorkspace serial, threaded;
    std::size_t found = 0;
    int seed = 0;
    for (const int n : {0, 1, 2, 9, 70, 400, 1500})
        for (const double density : {0.02, 0.4, 2.0}) {
            Spheres s = fromScene(torvik::support::randomScene(n, density, 500 + seed++));
            const std::string what =
                "n " + std::to_string(n) + " density " + std::to_string(density);
            found += expectSamePairs(s, serial, threaded, pool, what);
            // Moved a little (the last order nearly holds), then far.
            std::mt19937_64 rng(seed);
            std::uniform_real_distribution<double> small(-0.05, 0.05), large(-20.0, 20.0);
            for (double& x : s.pos) x += small(rng);
            found += expectSamePairs(s, serial, threaded, pool, what + ", moved");
            for (double& x : s.pos) x += large(rng);
            found += expectSamePairs(s, serial, threaded, pool, what + ", scattered");
        }
    EXPECT_GT(found, 5000u);
}

TEST(BroadPhaseIdentity, ExactlyTouchingCoincidentAndWide) {
    ThreadPool pool(4);
    BroadPhaseWorkspace serial, threaded;
    // Radii and offsets exactly representable: radius sum == distance, and
    // one ulp farther, along each axis in turn.
    for (int axis = 0; axis < 3; ++axis) {
        Spheres s;
        double at = 0.0;
        for (int i = 0; i < 60; ++i) {
            const double r = 0.25 * (1 + i % 4);
            if (i > 0) at += s.radius.back() + r;
            double p[3] = {0.0, 0.0, 0.0};
            p[axis] = i % 5 == 4 ? std::nextafter(at, 1e9) : at;
            s.pos.insert(s.pos.end(), p, p + 3);
            s.radius.push_back(r);
        }
        EXPECT_GT(expectSamePairs(s, serial, threaded, pool, "touching " + std::to_string(axis)),
                  30u);
    }
    // Every body at one point.
    Spheres same{std::vector<double>(3 * 50, 1.5), std::vector<double>(50, 0.5)};
    EXPECT_EQ(expectSamePairs(same, serial, threaded, pool, "one point"), 50u * 49u / 2u);
    // A scene so wide across two axes that the columns are widened, with
    // clusters of touching bodies.
    Spheres wide;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> cluster(-4e7, 4e7), near(-1.0, 1.0);
    for (int c = 0; c < 40; ++c) {
        const double centre[3] = {cluster(rng), cluster(rng), cluster(rng)};
        for (int k = 0; k < 8; ++k) {
            for (const double x : centre) wide.pos.push_back(x + near(rng));
            wide.radius.push_back(0.6);
        }
    }
    EXPECT_GT(expectSamePairs(wide, serial, threaded, pool, "wide"), 40u);
}

TEST(BroadPhaseIdentity, NonFiniteHugeAndNegativeValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    ThreadPool pool(4);
    BroadPhaseWorkspace serial, threaded;
    for (int variant = 0; variant < 16; ++variant) {
        Spheres s = fromScene(torvik::support::randomScene(120, 0.5, 900 + variant));
        std::mt19937_64 rng(variant);
        for (int k = 0; k < 12; ++k) {
            const std::size_t i = rng() % static_cast<std::size_t>(s.n());
            switch ((variant + k) % 9) {
                case 0: s.pos[3 * i + rng() % 3] = nan; break;
                case 1: s.pos[3 * i + rng() % 3] = rng() % 2 ? inf : -inf; break;
                case 2: s.radius[i] = nan; break;
                case 3: s.radius[i] = inf; break;  // touches every finite body
                case 4: s.radius[i] = -s.radius[i]; break;
                case 5: s.pos[3 * i + rng() % 3] = 1e300; break;
                case 6: s.radius[i] = 1e300; break;
                case 7: s.pos[3 * i + rng() % 3] = 0x1p500; break;  // the largest ordinary value
                default: s.radius[i] = -inf; break;
            }
        }
        expectSamePairs(s, serial, threaded, pool, "variant " + std::to_string(variant));
    }
}

}  // namespace
