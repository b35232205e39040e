// The solver step's parts on their own: the thread pool (parallel loops and
// team runs cover their range exactly once, on any thread count; a barrier
// shows every thread what the others wrote before it) and the colouring of
// the contacts (contacts of one colour share no body; in list order the
// colours give a sequential pass's bits), and the static shapes' surfaces
// kept between steps (worked out again exactly when a shape changes).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "colour.hpp"
#include "narrow_phase.hpp"
#include "thread_pool.hpp"

using namespace torvik::kit;
using namespace torvik::kit::detail;

namespace {

constexpr int kThreadCounts[] = {2, 3, 8, 16};
constexpr std::size_t kSizes[] = {0, 1, 2, 3, 15, 16, 17, 63, 64, 65, 255, 1000, 4097};

TEST(KitThreadPool, ParallelLoopsCoverTheRangeExactlyOnce) {
    for (const int threads : kThreadCounts) {
        ThreadPool pool(threads);
        for (const std::size_t n : kSizes)
            for (const std::size_t grain : {std::size_t{1}, std::size_t{7}, std::size_t{1024}}) {
                std::vector<std::atomic<int>> hits(n);
                for (int round = 0; round < 3; ++round)
                    parallelFor(&pool, n, grain, [&](std::size_t b, std::size_t e) {
                        ASSERT_LE(b, e);
                        ASSERT_LE(e, n);
                        for (std::size_t i = b; i < e; ++i) hits[i].fetch_add(1);
                    });
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(hits[i].load(), 3) << "item " << i << " of " << n << ", grain "
                                                 << grain << ", " << threads << " threads";
            }
    }
}

TEST(KitThreadPool, SharesCoverTheRangeInOrder) {
    for (int threads = 1; threads <= 17; ++threads)
        for (const std::size_t n : kSizes) {
            std::size_t next = 0;
            for (int t = 0; t < threads; ++t) {
                std::size_t b, e;
                shareOf(n, t, threads, b, e);
                ASSERT_EQ(b, next) << n << " items, thread " << t << " of " << threads;
                ASSERT_LE(e - b, n / static_cast<std::size_t>(threads) + 1);
                next = e;
            }
            ASSERT_EQ(next, n);
        }
}

// The phases of a team run: in each, every part writes its share of a
// range, and the next phase checks the whole range, so a phase that began
// before the one before was done, or did not see what it wrote, fails the
// check; every part of every phase runs exactly once.
TEST(KitThreadPool, TeamPhasesRunInOrderAndEachPartOnce) {
    for (const int threads : kThreadCounts) {
        ThreadPool pool(threads);
        for (const std::size_t n : {std::size_t{5}, std::size_t{1000}}) {
            // Atomic only because a part reads the others' shares while they
            // write the phase's value.
            std::vector<std::atomic<int>> value(n);
            for (auto& v : value) v.store(-1, std::memory_order_relaxed);
            constexpr int kPhases = 300;
            // Phases of 1 to kMaxParts parts, the pool's own number among them.
            const auto partsOf = [&](int k) {
                return k % 3 == 0 ? pool.parts() : 1 + k % ThreadPool::kMaxParts;
            };
            constexpr int kSlots = ThreadPool::kMaxParts;
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(kPhases * kSlots));
            std::atomic<int> wrong{0};
            for (int round = 0; round < 3; ++round)
                runTeam(&pool, [&](TeamThread& t) {
                    for (int k = 0; k < kPhases; ++k)
                        phase(t, partsOf(k), [&](int part, int parts) {
                            if (parts != partsOf(k)) wrong.fetch_add(1);
                            runs[static_cast<std::size_t>(k * kSlots + part)].fetch_add(1);
                            const int before = round * kPhases + k - 1;
                            for (std::size_t i = 0; i < n; ++i) {
                                const int v = value[i].load(std::memory_order_relaxed);
                                if (v != before && v != before + 1) wrong.fetch_add(1);
                            }
                            std::size_t b, e;
                            shareOf(n, part, parts, b, e);
                            for (std::size_t i = b; i < e; ++i)
                                value[i].store(before + 1, std::memory_order_relaxed);
                        });
                });
            EXPECT_EQ(wrong.load(), 0) << threads << " threads, " << n << " items";
            for (std::size_t r = 0; r < runs.size(); ++r) {
                const int k = static_cast<int>(r) / kSlots, part = static_cast<int>(r) % kSlots;
                ASSERT_EQ(runs[r].load(), part < partsOf(k) ? 3 : 0)
                    << "phase " << k << ", part " << part << ", " << threads << " threads";
            }
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(value[i].load(), 3 * kPhases - 1);
        }
    }
}

// A random contact list over `bodies` bodies: each body touches a few
// others and some static shapes, in key order like the step's list.
ContactList randomContacts(std::mt19937_64& rng, int bodies, int perBody) {
    ContactList list;
    std::uniform_int_distribution<int> other(0, bodies - 1);
    std::uniform_int_distribution<int> shape(0, 3);
    for (int i = 0; i < bodies; ++i) {
        std::vector<int> js;
        for (int k = 0; k < perBody; ++k) js.push_back(other(rng));
        std::sort(js.begin(), js.end());
        js.erase(std::unique(js.begin(), js.end()), js.end());
        for (const int j : js) {
            if (j <= i) continue;
            Contact k;
            k.bodyA = i;
            k.bodyB = j;
            list.push_back(k);
        }
        if (shape(rng) == 0) {
            Contact k;
            k.bodyA = i;
            k.shape = 0;
            list.push_back(k);
        }
    }
    return list;
}

// The impulses of a pass, stood in for by an operation that does not
// commute with itself: the order of the contacts at a body shows in its bits.
void visit(std::vector<double>& v, const Contact& k, std::size_t index) {
    const double x = static_cast<double>(index % 97) * 0.37 + 1.0;
    double& a = v[static_cast<std::size_t>(k.bodyA)];
    if (k.bodyB < 0) {
        a = a * 1.0001 + x;
        return;
    }
    double& b = v[static_cast<std::size_t>(k.bodyB)];
    const double sa = a;
    a = a * 1.0003 + b * 0.7 + x;
    b = b * 0.9998 - sa * 0.3 + x;
}

TEST(KitColour, ColoursShareNoBodyAndHoldEveryContactOnce) {
    std::mt19937_64 rng(17);
    for (const bool greedy : {false, true})
        for (const int perBody : {1, 3, 8}) {
            const int bodies = 300;
            const ContactList list = randomContacts(rng, bodies, perBody);
            SolverWorkspace w;
            colour(static_cast<std::size_t>(bodies), w, list, greedy);
            ASSERT_EQ(w.colourStart.front(), 0u);
            ASSERT_EQ(w.colourStart[kColours + 1], list.size());
            std::vector<int> seen(list.size(), 0);
            for (int col = 0; col < kColours; ++col) {
                std::vector<char> used(static_cast<std::size_t>(bodies), 0);
                for (std::uint32_t s = w.colourStart[col]; s < w.colourStart[col + 1]; ++s) {
                    const Contact& k = list[w.colourOrder[s]];
                    ++seen[w.colourOrder[s]];
                    ASSERT_EQ(w.colourOf[w.colourOrder[s]], col);
                    ASSERT_FALSE(used[static_cast<std::size_t>(k.bodyA)]) << "colour " << col;
                    used[static_cast<std::size_t>(k.bodyA)] = 1;
                    if (k.bodyB < 0) continue;
                    ASSERT_FALSE(used[static_cast<std::size_t>(k.bodyB)]) << "colour " << col;
                    used[static_cast<std::size_t>(k.bodyB)] = 1;
                }
            }
            for (std::uint32_t s = w.colourStart[kColours]; s < w.colourStart[kColours + 1]; ++s)
                ++seen[w.colourOrder[s]];
            for (const int n : seen) ASSERT_EQ(n, 1);
        }
}

// The masks are cleared for the contacts' bodies only: a workspace that
// coloured another list before (other bodies, more of them) colours a list
// as a fresh one does.
TEST(KitColour, AReusedWorkspaceColoursAsAFreshOne) {
    std::mt19937_64 rng(29);
    for (const bool greedy : {false, true}) {
        SolverWorkspace reused;
        for (const int perBody : {6, 1, 3}) {
            const int bodies = perBody == 1 ? 500 : 200;
            const ContactList list = randomContacts(rng, bodies, perBody);
            SolverWorkspace fresh;
            colour(static_cast<std::size_t>(bodies), fresh, list, greedy);
            colour(static_cast<std::size_t>(bodies), reused, list, greedy);
            EXPECT_EQ(reused.colourOf, fresh.colourOf) << perBody << " contacts per body";
            EXPECT_EQ(reused.colourOrder, fresh.colourOrder);
            EXPECT_EQ(reused.colourStart, fresh.colourStart);
        }
    }
}

TEST(KitColour, ListOrderColoursGiveTheBitsOfASequentialPass) {
    std::mt19937_64 rng(23);
    for (const int perBody : {1, 2, 4, 6}) {
        const int bodies = 400;
        const ContactList list = randomContacts(rng, bodies, perBody);
        SolverWorkspace w;
        colour(static_cast<std::size_t>(bodies), w, list, false);
        std::vector<double> sequential(static_cast<std::size_t>(bodies), 1.0);
        for (std::size_t c = 0; c < list.size(); ++c) visit(sequential, list[c], c);
        std::vector<double> coloured(static_cast<std::size_t>(bodies), 1.0);
        for (const std::uint32_t c : w.colourOrder) visit(coloured, list[c], c);
        ASSERT_EQ(
            std::memcmp(sequential.data(), coloured.data(), sizeof(double) * sequential.size()), 0)
            << perBody << " contacts per body";
    }
}

// A body with more contacts than there are colours: the contacts past the
// last colour go into the last group, still after the body's earlier ones.
TEST(KitColour, ContactsPastTheLastColourGoLastInListOrder) {
    const int bodies = 101;
    ContactList list;
    for (int j = 1; j < bodies; ++j) {
        Contact k;
        k.bodyA = 0;
        k.bodyB = j;
        list.push_back(k);
    }
    for (const bool greedy : {false, true}) {
        SolverWorkspace w;
        colour(static_cast<std::size_t>(bodies), w, list, greedy);
        EXPECT_EQ(w.colourStart[kColours + 1] - w.colourStart[kColours], 100u - kColours);
        std::vector<double> sequential(static_cast<std::size_t>(bodies), 1.0);
        for (std::size_t c = 0; c < list.size(); ++c) visit(sequential, list[c], c);
        std::vector<double> coloured(static_cast<std::size_t>(bodies), 1.0);
        for (const std::uint32_t c : w.colourOrder) visit(coloured, list[c], c);
        EXPECT_EQ(std::memcmp(sequential.data(), coloured.data(), sizeof(double) * bodies), 0);
    }
}

StaticShape quadOf(const std::array<Vec3, 4>& c, ShapeKind kind = ShapeKind::Quad) {
    StaticShape s;
    s.kind = kind;
    s.corners = c;
    s.normal = {0, 1, 0};
    return s;
}

bool sameSurface(const StaticSurface& x, const StaticSurface& y) {
    return x.usable == y.usable && x.convex == y.convex && std::memcmp(x.n, y.n, sizeof x.n) == 0 &&
           std::memcmp(x.q, y.q, sizeof x.q) == 0 &&
           std::memcmp(x.centre, y.centre, sizeof x.centre) == 0 &&
           std::memcmp(&x.radius, &y.radius, sizeof x.radius) == 0 &&
           std::memcmp(&x.fixed, &y.fixed, sizeof x.fixed) == 0;
}

// The surfaces kept between steps are those of the shapes now: a shape
// changed in place (a snapshot loaded into the scene), one added and the
// list cut short each give what a fresh workspace works out.
TEST(KitStatics, KeptSurfacesAreThoseOfTheShapesNow) {
    const StaticShape floor =
        quadOf({Vec3{-2, 0, -2}, Vec3{-2, 0, 2}, Vec3{2, 0, 2}, Vec3{2, 0, -2}});
    const StaticShape bent =
        quadOf({Vec3{-1, 0, -1}, Vec3{-1, 0, 1}, Vec3{1, 0.5, 1}, Vec3{1, 0, -1}});
    const StaticShape dart = quadOf({Vec3{0, 0, 0}, Vec3{-1, 0, 2}, Vec3{0, 0, 1}, Vec3{1, 0, 2}});
    const StaticShape flat =
        quadOf({Vec3{0, 1, 0}, Vec3{0, 1, 0}, Vec3{0, 1, 0}, Vec3{0, 1, 0}}, ShapeKind::Plate);
    StaticShape plane;
    StaticShape raised = floor;
    raised.corners[2].y = 0.0;
    raised.corners[2].x = 3.0;  // still flat and convex, another bounding sphere
    const struct {
        std::vector<StaticShape> shapes;
        std::vector<int> convex;  // -1: meets nothing
    } rounds[] = {
        {{floor, bent, plane}, {1, 0, 0}},
        {{raised, bent, plane, dart}, {1, 0, 0, 0}},
        {{raised, flat}, {1, -1}},
        {{}, {}},
        {{floor}, {1}},
    };
    std::vector<StaticShape> seen;
    std::vector<StaticSurface> kept;
    for (const auto& r : rounds) {
        prepareStatics(r.shapes, seen, kept);
        std::vector<StaticShape> freshSeen;
        std::vector<StaticSurface> fresh;
        prepareStatics(r.shapes, freshSeen, fresh);
        ASSERT_EQ(kept.size(), r.shapes.size());
        for (std::size_t k = 0; k < r.shapes.size(); ++k) {
            EXPECT_TRUE(sameSurface(kept[k], fresh[k])) << k;
            if (r.shapes[k].kind == ShapeKind::Plane) continue;
            EXPECT_EQ(kept[k].usable, r.convex[k] >= 0) << k;
            EXPECT_EQ(kept[k].convex, r.convex[k] == 1) << k;
        }
    }
    EXPECT_EQ(kept[0].radius, std::sqrt(8.0));
}

}  // namespace
