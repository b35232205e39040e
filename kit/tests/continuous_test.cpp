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

// The poses of a board b and a box x at one end of a step.
struct Poses {
    Vec3 board, box;
    Quat turn;  // the board's
};

Poses posesOf(const Scene& s, BodyId b, BodyId x) {
    return Poses{s.position(b), s.position(x), s.orientation(b)};
}

// Where the box's centre lies in the board's frame at fraction t of a step
// from poses p0 to p1, as the step moves bodies between its ends: centres
// straight, orientations interpolated and normalised (q1 taken on q0's side).
Vec3 seenAlong(const Poses& p0, const Poses& p1, double t) {
    const Quat& a = p0.turn;
    Quat b = p1.turn;
    if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0) b = Quat{-b.x, -b.y, -b.z, -b.w};
    Quat q{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z),
           a.w + t * (b.w - a.w)};
    const double l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    q = Quat{q.x / l, q.y / l, q.z / l, q.w / l};
    auto along = [t](double u, double v) { return u + t * (v - u); };
    const Vec3 d{along(p0.box.x, p1.box.x) - along(p0.board.x, p1.board.x),
                 along(p0.box.y, p1.box.y) - along(p0.board.y, p1.board.y),
                 along(p0.box.z, p1.box.z) - along(p0.board.z, p1.board.z)};
    return toLocal(q, d);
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

// 0.2 m boxes thrown at 300 m/s (dt 1/60: 5 m a step) at a free
// 1 x 1 x 0.02 m board, no gravity, 50 throws per case: the board tilted up
// to 50 degrees and turning up to 10 or 40 rad/s about an axis in its plane
// (up to 0.67 rad a step), so that it turns out of the box's straight path
// within the step in which the box crosses it; a light box (8 g) on a 2 kg
// board, a heavy one (8 kg) on a light board (0.2 kg) and the two of 2 kg.
// The box's centre never crosses the board's plane inside the board, nor
// comes inside the board: read in the board's frame at 256 points of each
// step, along the motion the step makes between its ends (a struck light
// board turns up to 3 rad in a step, and its ends alone cannot tell a box
// that went round the board from one that went through it).
TEST(KitContinuous, FastBoxDoesNotPassATurningBoard) {
    struct Masses {
        double box, board;
        const char* name;
    };
    for (const Masses masses :
         {Masses{0.008, 2.0, "8 g on 2 kg"}, Masses{8.0, 0.2, "8 kg on 0.2 kg"},
          Masses{2.0, 2.0, "2 kg on 2 kg"}})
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
                board.mass = masses.board;
                // Facing the throw (its thin axis along x), tilted.
                const Quat face = aboutAxis(0, 1, 0, 1.5707963267948966);
                const Quat tilt =
                    aboutAxis(0, draw(g, -1, 1), draw(g, -1, 1), draw(g, -0.87, 0.87));
                board.orientation =
                    Quat{tilt.w * face.x + tilt.x * face.w + tilt.y * face.z - tilt.z * face.y,
                         tilt.w * face.y - tilt.x * face.z + tilt.y * face.w + tilt.z * face.x,
                         tilt.w * face.z + tilt.x * face.y - tilt.y * face.x + tilt.z * face.w,
                         tilt.w * face.w - tilt.x * face.x - tilt.y * face.y - tilt.z * face.z};
                const double spin = draw(g, 0.0, turning), around = draw(g, 0.0, 6.283185307179586);
                board.angularVelocity = {0.0, spin * std::cos(around), spin * std::sin(around)};
                BoxDesc box;
                box.size = {0.2, 0.2, 0.2};
                box.mass = masses.box;
                box.position = {draw(g, -9.0, -6.0), draw(g, -0.2, 0.2), draw(g, -0.2, 0.2)};
                box.orientation = aboutAxis(draw(g, -1, 1), draw(g, -1, 1), 1.0, draw(g, 0.0, 3.0));
                box.velocity = {300.0, 0.0, 0.0};
                const BodyId b = s.addBox(board);
                const BodyId x = s.addBox(box);
                bool through = false;
                for (int k = 0; k < 8 && !through; ++k) {
                    const Poses start = posesOf(s, b, x);
                    s.step(1.0 / 60);
                    ASSERT_TRUE(s.allFinite());
                    const Poses end = posesOf(s, b, x);
                    Vec3 before = seenAlong(start, end, 0.0);
                    for (int m = 1; m <= 256 && !through; ++m) {
                        const Vec3 now = seenAlong(start, end, m / 256.0);
                        const bool over = std::fabs(now.x) < 0.5 && std::fabs(now.y) < 0.5;
                        through = over && std::fabs(now.z) < 0.01;
                        if ((before.z < 0.0) != (now.z < 0.0)) {
                            // Where the centre crossed the board's plane.
                            const double f = before.z / (before.z - now.z);
                            const double u = before.x + f * (now.x - before.x);
                            const double v = before.y + f * (now.y - before.y);
                            through = through || (std::fabs(u) < 0.5 && std::fabs(v) < 0.5);
                        }
                        before = now;
                    }
                }
                if (through) {
                    ++passed;
                    which += " " + std::to_string(throwAt);
                }
            }
            EXPECT_EQ(passed, 0) << masses.name << ", turning up to " << turning
                                 << " rad/s, throws that passed the board:" << which;
        }
}
