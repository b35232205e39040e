// The host kit's sweep-and-prune pair pass and the straightforward reference
// pass against the library's collision pass, bit for bit on every array, on
// random scenes: dense and sparse, resting and deferred bodies, spheres that
// touch exactly, and bodies with NaN, infinite, huge or negative positions
// and radii.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reference/reference.hpp"
#include "torvik/support.hpp"
#include "torvik/sweep_prune.hpp"

namespace {

using torvik::support::BodyArrays;
using torvik::support::randomScene;

void sweep(torvik::kit::SweepPruneWorkspace& ws, BodyArrays& s, double wake) {
    torvik::kit::sweepAndPruneCollisionPass(
        ws, s.n, wake, s.state.data(), s.size.data(), s.radius.data(), s.restitution.data(),
        s.friction.data(), s.deferCount.data(), s.contactCount.data(), s.deferFlag.data(),
        s.contactPosSum.data(), s.normalSum.data(), s.pushSum.data(), s.pos.data(), s.mass.data(),
        s.vel.data(), s.invInertia.data(), s.angVel.data(), s.verts.data());
}

void reference(BodyArrays& s, double wake) {
    torvik::reference::collisionPass(s.n, wake, s.state.data(), s.size.data(), s.radius.data(),
                                     s.restitution.data(), s.friction.data(), s.deferCount.data(),
                                     s.contactCount.data(), s.deferFlag.data(),
                                     s.contactPosSum.data(), s.normalSum.data(), s.pushSum.data(),
                                     s.pos.data(), s.mass.data(), s.vel.data(), s.invInertia.data(),
                                     s.angVel.data(), s.verts.data());
}

// Runs three passes of each implementation on copies of the scene (the
// workspace is reused) and requires identical arrays after each; returns the
// number of bodies with contacts, to show the scenes are not trivial.
int expectIdentical(const BodyArrays& start, double wake, torvik::kit::SweepPruneWorkspace& ws,
                    bool withReference, const std::string& what) {
    using torvik::support::firstDifference;
    BodyArrays d = start, sp = start, r = start;
    for (int pass = 0; pass < 3; ++pass) {
        torvik::support::collisionPass(d, wake);
        sweep(ws, sp, wake);
        const char* differs = firstDifference(d, sp);
        EXPECT_TRUE(differs == nullptr)
            << what << ": sweep-and-prune differs in " << differs << " after pass " << pass;
        if (withReference) {
            reference(r, wake);
            differs = firstDifference(d, r);
            EXPECT_TRUE(differs == nullptr)
                << what << ": reference differs in " << differs << " after pass " << pass;
        }
    }
    int touched = 0;
    for (int i = 0; i < d.n; ++i)
        touched +=
            d.pushSum[3 * i] != 0.0 || d.pushSum[3 * i + 1] != 0.0 || d.pushSum[3 * i + 2] != 0.0;
    return touched;
}

TEST(PairPassIdentity, RandomScenesDenseAndSparse) {
    torvik::kit::SweepPruneWorkspace ws;
    int touched = 0;
    int seed = 0;
    for (const int n : {2, 7, 60, 250, 900})
        for (const double density : {0.02, 0.3, 1.5})
            for (const double wake : {-0.5, std::numeric_limits<double>::infinity()}) {
                const BodyArrays s = randomScene(n, density, 100 + seed++);
                touched += expectIdentical(s, wake, ws, n <= 250,
                                           "n " + std::to_string(n) + " density " +
                                               std::to_string(density));
            }
    EXPECT_GT(touched, 1000);
}

TEST(PairPassIdentity, ExactlyTouchingSpheres) {
    // Radii and offsets exactly representable: radius sum == distance, and
    // one ulp farther.
    BodyArrays s = randomScene(40, 0.5, 7);
    for (int i = 0; i < s.n; ++i) {
        double p[3] = {i == 0 ? 0.0 : s.pos[3 * (i - 1)] + s.radius[i - 1] + 0.25 * (1 + i % 4),
                       0.0, 0.0};
        if (i % 5 == 4) p[0] = std::nextafter(p[0], 1e9);
        s.radius[i] = 0.25 * (1 + i % 4);
        // The box moves with its centre.
        for (int k = 0; k < 8; ++k)
            for (int a = 0; a < 3; ++a) s.verts[24 * i + 3 * k + a] += p[a] - s.pos[3 * i + a];
        for (int a = 0; a < 3; ++a) s.pos[3 * i + a] = p[a];
        s.state[i] = 0;
    }
    torvik::kit::SweepPruneWorkspace ws;
    EXPECT_GT(expectIdentical(s, -0.5, ws, true, "touching spheres"), 10);
}

TEST(PairPassIdentity, NonFiniteHugeAndNegativeValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    torvik::kit::SweepPruneWorkspace ws;
    for (int variant = 0; variant < 12; ++variant) {
        BodyArrays s = randomScene(80, 0.5, 300 + variant);
        std::mt19937_64 rng(variant);
        for (int k = 0; k < 12; ++k) {
            const int i = static_cast<int>(rng() % s.n);
            switch ((variant + k) % 8) {
                case 0: s.pos[3 * i + rng() % 3] = nan; break;
                case 1: s.pos[3 * i + rng() % 3] = rng() % 2 ? inf : -inf; break;
                case 2: s.radius[i] = nan; break;
                case 3: s.radius[i] = inf; break;  // touches every finite body
                case 4: s.radius[i] = -s.radius[i]; break;
                case 5: s.pos[3 * i + rng() % 3] = 1e300; break;
                case 6: s.radius[i] = 1e300; break;
                default: s.radius[i] = -inf; break;
            }
        }
        expectIdentical(s, -0.5, ws, true, "variant " + std::to_string(variant));
    }
}

}  // namespace
