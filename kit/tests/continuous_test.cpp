// The continuous sweep: its lookup of the few fast bodies' partners against
// a brute force, and fast boxes against thin boxes that turn while they
// cross them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "broad_phase.hpp"
#include "thread_pool.hpp"
#include "torvik/kit.hpp"

using namespace torvik::kit;

namespace {

Quat aboutAxis(double x, double y, double z, double angle) {
    const double l = std::sqrt(x * x + y * y + z * z);
    const double s = std::sin(angle / 2) / l;
    return Quat{x * s, y * s, z * s, std::cos(angle / 2)};
}

// v in the frame of orientation q (q^-1 v q).
Vec3 toLocal(const Quat& q, const Vec3& v) {
    // t = 2 (-q.xyz x v); v + w t + (-q.xyz) x t
    const double qx = -q.x, qy = -q.y, qz = -q.z;
    const double tx = 2 * (qy * v.z - qz * v.y), ty = 2 * (qz * v.x - qx * v.z),
                 tz = 2 * (qx * v.y - qy * v.x);
    return Vec3{v.x + q.w * tx + (qy * tz - qz * ty), v.y + q.w * ty + (qz * tx - qx * tz),
                v.z + q.w * tz + (qx * ty - qy * tx)};
}

// Where body x lies in the frame of body b.
Vec3 seenFrom(const Scene& s, BodyId b, BodyId x) {
    const Vec3 p = s.position(x), o = s.position(b);
    return toLocal(s.orientation(b), Vec3{p.x - o.x, p.y - o.y, p.z - o.z});
}

// A uniform draw in [lo, hi) from the generator's raw output (the standard
// distributions differ between libraries).
double draw(std::mt19937& g, double lo, double hi) { return lo + (hi - lo) * (g() / 4294967296.0); }

}  // namespace

// The pairs of spheres with at least one body of a list, from the lookup of
// the listed bodies, equal those of every pair i < j tested in turn, and those
// of the whole sweep with the same test: scenes of spread and crowded
// bodies, lists of one body to all of them, special bodies (NaN, infinite,
// huge) among them, on the calling thread and on four threads.
TEST(KitContinuous, LookUpOfListedBodiesGivesThePairsOfATestOfEveryPair) {
    using namespace torvik::kit::detail;
    std::mt19937 g(7u);
    ThreadPool four(4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    int found = 0;
    for (int scene = 0; scene < 24; ++scene) {
        const int n = 1 + static_cast<int>(g() % 600);
        const double spread = scene % 3 == 0 ? 3.0 : 30.0;
        std::vector<double> centre(3 * static_cast<std::size_t>(n)), radius(n);
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) centre[3 * i + k] = draw(g, -spread, spread);
            radius[i] = draw(g, 0.05, scene % 4 == 1 ? 3.0 : 0.6);
        }
        if (n > 10) {
            centre[3] = nan;
            radius[5] = inf;
            centre[3 * 7 + 2] = 1e300;
            radius[9] = -radius[9];
        }
        std::vector<int> of;
        std::vector<char> listed(n, 0);
        const unsigned every = 1 + scene % 6;
        for (int i = 0; i < n; ++i)
            if (g() % every == 0 || (scene == 5 && i == n / 2)) of.push_back(i), listed[i] = 1;
        const auto test = [&](int i, int j) {
            if (!listed[i] && !listed[j]) return false;
            const double* a = &centre[3 * i];
            const double* b = &centre[3 * j];
            const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
            const double r = radius[i] + radius[j];
            return dx * dx + dy * dy + dz * dz <= r * r;
        };
        std::vector<std::uint64_t> everyPair;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (ordinary(&centre[3 * i], radius[i]) && ordinary(&centre[3 * j], radius[j]) &&
                    test(i, j))
                    everyPair.push_back(pairKey(i, j));
        BroadPhaseInput in;
        in.count = n;
        in.centre = centre.data();
        in.radius = radius.data();
        for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &four}) {
            BroadPhaseWorkspace looked, swept;
            findPairsOf(looked, in, of, test, pool);
            findPairs(swept, in, test, pool);
            EXPECT_EQ(looked.pairs, everyPair) << "scene " << scene;
            EXPECT_EQ(swept.pairs, everyPair) << "scene " << scene;
            // Again, from the workspace's kept order.
            findPairsOf(looked, in, of, test, pool);
            EXPECT_EQ(looked.pairs, everyPair) << "scene " << scene << ", again";
        }
        found += static_cast<int>(everyPair.size());
    }
    EXPECT_GT(found, 1000);
}

// 0.2 m boxes of density 1 thrown at 300 m/s (dt 1/60: 5 m a step) at a
// free 1 x 1 x 0.02 m board of 2 kg, no gravity, 50 throws per case: the
// board tilted up to 50 degrees and turning up to 10 or 40 rad/s about an
// axis in its plane (up to 0.67 rad a step), so that it turns out of the
// box's straight path within the step in which the box crosses it. The
// box's centre never crosses the board's plane inside the board (read in
// the board's frame at the ends of each step).
TEST(KitContinuous, FastBoxDoesNotPassATurningBoard) {
    for (const double turning : {0.0, 10.0, 40.0}) {
        std::mt19937 g(20261225u);
        int passed = 0;
        std::string which;
        for (int throwAt = 0; throwAt < 50; ++throwAt) {
            SceneSettings st;
            st.gravity = Vec3{0, 0, 0};
            Scene s(st);
            BoxDesc board;
            board.size = {1.0, 1.0, 0.02};
            board.mass = 2.0;
            // Facing the throw (its thin axis along x), tilted.
            const Quat face = aboutAxis(0, 1, 0, 1.5707963267948966);
            const Quat tilt = aboutAxis(0, draw(g, -1, 1), draw(g, -1, 1), draw(g, -0.87, 0.87));
            board.orientation =
                Quat{tilt.w * face.x + tilt.x * face.w + tilt.y * face.z - tilt.z * face.y,
                     tilt.w * face.y - tilt.x * face.z + tilt.y * face.w + tilt.z * face.x,
                     tilt.w * face.z + tilt.x * face.y - tilt.y * face.x + tilt.z * face.w,
                     tilt.w * face.w - tilt.x * face.x - tilt.y * face.y - tilt.z * face.z};
            const double spin = draw(g, 0.0, turning), around = draw(g, 0.0, 6.283185307179586);
            board.angularVelocity = {0.0, spin * std::cos(around), spin * std::sin(around)};
            BoxDesc box;
            box.size = {0.2, 0.2, 0.2};
            box.position = {draw(g, -9.0, -6.0), draw(g, -0.2, 0.2), draw(g, -0.2, 0.2)};
            box.orientation = aboutAxis(draw(g, -1, 1), draw(g, -1, 1), 1.0, draw(g, 0.0, 3.0));
            box.velocity = {300.0, 0.0, 0.0};
            const BodyId b = s.addBox(board);
            const BodyId x = s.addBox(box);
            Vec3 before = seenFrom(s, b, x);
            bool through = false;
            for (int k = 0; k < 8 && !through; ++k) {
                s.step(1.0 / 60);
                ASSERT_TRUE(s.allFinite());
                const Vec3 now = seenFrom(s, b, x);
                if ((before.z < 0.0) != (now.z < 0.0)) {
                    // Where the centre crossed the board's plane.
                    const double f = before.z / (before.z - now.z);
                    const double u = before.x + f * (now.x - before.x);
                    const double v = before.y + f * (now.y - before.y);
                    through = std::fabs(u) < 0.5 && std::fabs(v) < 0.5;
                }
                before = now;
            }
            if (through) {
                ++passed;
                which += " " + std::to_string(throwAt);
            }
        }
        EXPECT_EQ(passed, 0) << "turning up to " << turning
                             << " rad/s, throws that passed the board:" << which;
    }
}
