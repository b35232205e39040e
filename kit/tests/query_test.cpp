// Ray casts and box overlaps: the tree gives exactly what scanning every
// body gives (query_reference.hpp) on random scenes, still and stepped; hand
// cases pin the geometry; the tree follows the scene through steps and
// additions; many threads may query at once; bad input is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "query_reference.hpp"
#include "torvik/kit.hpp"

using namespace torvik::kit;

namespace {

bool same(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }
bool same(const Vec3& x, const Vec3& y) {
    return same(x.x, y.x) && same(x.y, y.y) && same(x.z, y.z);
}

::testing::AssertionResult sameHit(const RayHit& x, const RayHit& y) {
    if (x.body == y.body && x.shape == y.shape && same(x.distance, y.distance) &&
        same(x.point, y.point) && same(x.normal, y.normal))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "body " << x.body << "/" << y.body << ", shape " << x.shape << "/" << y.shape
           << ", distance " << x.distance << "/" << y.distance;
}

Scene randomScene(int boxes, std::uint64_t seed, double spread) {
    Scene s;
    s.addPlane(-spread, 1, +1);
    s.addQuad({Vec3{-spread, 0, -spread}, Vec3{-spread, 0, spread}, Vec3{0, spread, spread},
               Vec3{0, spread, -spread}});
    s.addPlate({Vec3{spread, -spread, -spread}, Vec3{spread, spread, -spread},
                Vec3{spread, spread, spread}, Vec3{spread, -spread, spread}},
               Vec3{-1, 0, 0}, -1, 0);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < boxes; ++i) {
        BoxDesc d;
        d.size = {0.1 + std::fabs(u(rng)), 0.1 + std::fabs(u(rng)), 0.1 + std::fabs(u(rng))};
        d.position = {spread * u(rng), spread * u(rng), spread * u(rng)};
        if (i % 3 != 0) d.orientation = {u(rng), u(rng), u(rng), u(rng) + 1.5};
        s.addBox(d);
    }
    return s;
}

// Directions with some components exactly zero (rays along an axis or in
// an axis plane), some random.
Vec3 randomDirection(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec3 d{u(rng), u(rng), u(rng)};
    switch (rng() % 5) {
        case 0:
            d = Vec3{0.0, 0.0, 0.0};
            (rng() % 2 ? d.x : rng() % 2 ? d.y : d.z) = u(rng) < 0 ? -1 : 1;
            break;
        case 1: d.y = 0.0; break;
        default: break;
    }
    if (d.x == 0.0 && d.y == 0.0 && d.z == 0.0) d.x = 1.0;
    return d;
}

void compareWithScan(const Scene& s, std::uint64_t seed, double spread, int rays, int boxes) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int hits = 0;
    for (int r = 0; r < rays; ++r) {
        const Vec3 o{1.5 * spread * u(rng), 1.5 * spread * u(rng), 1.5 * spread * u(rng)};
        const Vec3 d = randomDirection(rng);
        const double maxD = r % 4 == 0 ? INFINITY : 3.0 * spread * (u(rng) + 1.0);
        const std::optional<RayHit> fast = s.rayCast(o, d, maxD);
        const std::optional<RayHit> plain = reference::rayCast(s, o, d, maxD);
        ASSERT_EQ(fast.has_value(), plain.has_value()) << "ray " << r;
        if (fast) {
            ASSERT_TRUE(sameHit(*fast, *plain)) << "ray " << r;
            hits += fast->body >= 0;
        }
        const std::vector<RayHit> all = s.rayCastAll(o, d, maxD);
        const std::vector<RayHit> allPlain = reference::rayCastAll(s, o, d, maxD);
        ASSERT_EQ(all.size(), allPlain.size()) << "ray " << r;
        for (std::size_t k = 0; k < all.size(); ++k) ASSERT_TRUE(sameHit(all[k], allPlain[k]));
    }
    if (s.bodyCount() > 10) {
        EXPECT_GT(hits, rays / 20);  // the rays do meet bodies
    }
    for (int b = 0; b < boxes; ++b) {
        const Vec3 c{spread * u(rng), spread * u(rng), spread * u(rng)};
        const Vec3 size{0.05 + std::fabs(u(rng)) * spread / 4, 0.05 + std::fabs(u(rng)),
                        0.05 + std::fabs(u(rng))};
        const Quat q{u(rng), u(rng), u(rng), u(rng)};
        const std::vector<OverlapHit> fast = s.overlapBox(c, size, q);
        const std::vector<OverlapHit> plain = reference::overlapBox(s, c, size, q);
        ASSERT_EQ(fast.size(), plain.size()) << "box " << b;
        for (std::size_t k = 0; k < fast.size(); ++k) {
            EXPECT_EQ(fast[k].body, plain[k].body);
            EXPECT_EQ(fast[k].shape, plain[k].shape);
        }
    }
}

}  // namespace

TEST(Queries, TreeGivesTheBitsOfTheScan) {
    struct Case {
        int boxes;
        double spread;
        int steps;
    } cases[] = {{0, 5, 0}, {1, 1, 0}, {7, 2, 0}, {300, 6, 0}, {300, 6, 40}, {3000, 20, 0}};
    std::uint64_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.boxes) + " boxes, " + std::to_string(c.steps) + " steps");
        Scene s = randomScene(c.boxes, ++seed, c.spread);
        for (int k = 0; k < c.steps; ++k) s.step(1.0 / 60);
        compareWithScan(s, seed, c.spread, c.boxes >= 3000 ? 400 : 1500, 200);
    }
}

// Hand cases: a unit cube at the origin, the same cube turned 45 degrees
// about y at x = 10, a floor at y = -2 and a quadrilateral wall at z = 5.
TEST(Queries, HandCases) {
    Scene s;
    BoxDesc cube;
    s.addBox(cube);
    cube.position = {10, 0, 0};
    cube.orientation = {0, std::sin(M_PI / 8), 0, std::cos(M_PI / 8)};
    s.addBox(cube);
    s.addPlane(-2.0, 1, +1);
    s.addQuad({Vec3{-1, -1, 5}, Vec3{1, -1, 5}, Vec3{1, 1, 5}, Vec3{-1, 1, 5}}, Vec3{0, 0, -1});
    const double h = std::sqrt(0.5);
    struct Case {
        Vec3 origin, direction;
        double maxDistance;
        int body, shape;
        double distance;
        Vec3 normal;
    } cases[] = {
        {{-5, 0, 0}, {2, 0, 0}, INFINITY, 0, -1, 4.5, {-1, 0, 0}},
        {{0, 0.2, 0}, {0, 0, 1}, INFINITY, 0, -1, 0.0, {0, 0, -1}},  // from inside
        {{0, 3, 0.1}, {0, -1, 0}, INFINITY, 0, -1, 2.5, {0, 1, 0}},
        {{-5, 0, 0}, {1, 0, 0}, 4.0, -1, -1, 0, {}},  // too short
        {{8, 0, 0.1}, {1, 0, 0}, INFINITY, 1, -1, 2.1 - h, {-h, 0, h}},
        {{3, 5, 0}, {0, -1, 0}, INFINITY, -1, 0, 7.0, {0, 1, 0}},
        {{0, 0, 3}, {0, 0, 1}, INFINITY, -1, 1, 2.0, {0, 0, -1}},
        {{0, 0, 8}, {0, 0, -1}, INFINITY, -1, 1, 3.0, {0, 0, 1}},   // the back face
        {{0, 1.5, 3}, {0, 0, 1}, INFINITY, -1, -1, 0, {}},          // beside the wall
        {{0, -3, 0}, {1, 0, 0}, INFINITY, -1, 0, 0.0, {-1, 0, 0}},  // under the floor
    };
    for (const Case& c : cases) {
        const std::optional<RayHit> hit = s.rayCast(c.origin, c.direction, c.maxDistance);
        SCOPED_TRACE("ray from (" + std::to_string(c.origin.x) + ", " + std::to_string(c.origin.y) +
                     ", " + std::to_string(c.origin.z) + ")");
        if (c.body < 0 && c.shape < 0) {
            EXPECT_FALSE(hit.has_value());
            continue;
        }
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->body, c.body);
        EXPECT_EQ(hit->shape, c.shape);
        EXPECT_NEAR(hit->distance, c.distance, 1e-12);
        EXPECT_NEAR(hit->normal.x, c.normal.x, 1e-12);
        EXPECT_NEAR(hit->normal.y, c.normal.y, 1e-12);
        EXPECT_NEAR(hit->normal.z, c.normal.z, 1e-12);
        const double l = std::hypot(c.direction.x, c.direction.y, c.direction.z);
        EXPECT_NEAR(hit->point.x, c.origin.x + c.distance * c.direction.x / l, 1e-12);
    }
    EXPECT_FALSE(s.rayCast({-5, 0, 0}, {1, 0, 0}, INFINITY, 0u).has_value());  // mask
    // Along x from the far left: cube 0, cube 1 (twice its half diagonal
    // on), nothing else.
    const std::vector<RayHit> all = s.rayCastAll({-5, 0, 0}, {1, 0, 0}, INFINITY);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].body, 0);
    EXPECT_EQ(all[1].body, 1);
    EXPECT_NEAR(all[1].distance, 15.0 - h, 1e-12);

    // A box reaching from one cube towards the other touches the first only;
    // a flat one under the floor touches the floor; one through the wall, the
    // wall and the cube it also reaches.
    using Hits = std::vector<std::pair<int, int>>;
    auto overlaps = [&s](const Vec3& c, const Vec3& size, const Quat& q) {
        Hits out;
        for (const OverlapHit& o : s.overlapBox(c, size, q)) out.push_back({o.body, o.shape});
        return out;
    };
    EXPECT_EQ(overlaps({3, 0, 0}, {5, 0.5, 0.5}, {}), (Hits{{0, -1}}));
    // Inside the turned cube's world box, outside the cube.
    EXPECT_EQ(overlaps({9.4, 0, 0.5}, {0.1, 0.1, 0.1}, {}), (Hits{}));
    EXPECT_EQ(overlaps({9.35, 0, 0}, {0.1, 0.1, 0.1}, {}), (Hits{{1, -1}}));
    EXPECT_EQ(overlaps({0, -2.5, 0}, {1, 0.5, 1}, {}), (Hits{{-1, 0}}));
    EXPECT_EQ(overlaps({0, 0, 3}, {0.5, 0.5, 5}, {}), (Hits{{0, -1}, {-1, 1}}));
    EXPECT_EQ(overlaps({0, 0, 3}, {0.5, 0.5, 5}, {0, 0, 0.3, 1}), (Hits{{0, -1}, {-1, 1}}));
}

// The tree is rebuilt after a step and after an addition: a falling box
// is found where it now is.
TEST(Queries, FollowTheScene) {
    Scene s;
    s.addPlane(0.0, 1, +1);
    BoxDesc d;
    d.position = {0, 5, 0};
    s.addBox(d);
    const std::optional<RayHit> before = s.rayCast({0, 10, 0}, {0, -1, 0}, INFINITY);
    ASSERT_TRUE(before && before->body == 0);
    EXPECT_EQ(before->distance, 4.5);
    for (int k = 0; k < 60; ++k) s.step(1.0 / 60);
    const std::optional<RayHit> after = s.rayCast({0, 10, 0}, {0, -1, 0}, INFINITY);
    ASSERT_TRUE(after && after->body == 0);
    EXPECT_GT(after->distance, 4.5 + 1.0);
    d.position = {0, 8, 0};
    s.addBox(d);
    const std::optional<RayHit> added = s.rayCast({0, 10, 0}, {0, -1, 0}, INFINITY);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->body, 1);
    EXPECT_EQ(s.overlapBox({0, 8, 0}, {0.1, 0.1, 0.1}, {}).size(), 1u);
    // A copy builds its own tree and answers the same.
    const Scene copy = s;
    EXPECT_TRUE(sameHit(*copy.rayCast({0, 10, 0}, {0, -1, 0}, INFINITY), *added));
}

// Eight threads query one freshly stepped scene at once (the first queries
// race to build the tree): every answer is the one a lone thread gets.
TEST(Queries, ManyThreadsAtOnce) {
    Scene s = randomScene(2000, 3, 15);
    s.step(1.0 / 60);
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Vec3> origins, directions;
    for (int r = 0; r < 4000; ++r) {
        origins.push_back(Vec3{20 * u(rng), 20 * u(rng), 20 * u(rng)});
        directions.push_back(randomDirection(rng));
    }
    std::vector<std::optional<RayHit>> got[8];
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t r = 0; r < origins.size(); ++r)
                got[t].push_back(s.rayCast(origins[r], directions[r], INFINITY));
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t r = 0; r < origins.size(); ++r) {
        const std::optional<RayHit> plain =
            reference::rayCast(s, origins[r], directions[r], INFINITY);
        for (int t = 0; t < 8; ++t) {
            ASSERT_EQ(got[t][r].has_value(), plain.has_value());
            if (plain) {
                ASSERT_TRUE(sameHit(*got[t][r], *plain));
            }
        }
    }
}

TEST(Queries, RefuseBadInput) {
    Scene s;
    s.addBox(BoxDesc{});
    const double nan = std::nan("");
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("(nothing thrown)");
    };
    EXPECT_NE(message([&] {
                  s.rayCast({0, 0, 0}, {0, 0, 0}, 1.0);
              }).find("rayCast: direction must not be zero"),
              std::string::npos);
    EXPECT_NE(message([&] {
                  s.rayCast({nan, 0, 0}, {1, 0, 0}, 1.0);
              }).find("origin"),
              std::string::npos);
    EXPECT_NE(message([&] {
                  s.rayCastAll({0, 0, 0}, {1, INFINITY, 0}, 1.0);
              }).find("rayCastAll: direction"),
              std::string::npos);
    EXPECT_NE(message([&] {
                  s.rayCast({0, 0, 0}, {1, 0, 0}, -1.0);
              }).find("maxDistance"),
              std::string::npos);
    EXPECT_NE(message([&] {
                  s.rayCast({0, 0, 0}, {1, 0, 0}, nan);
              }).find("maxDistance"),
              std::string::npos);
    EXPECT_NE(message([&] {
                  s.overlapBox({0, 0, 0}, {1, 0, 1}, {});
              }).find("overlapBox: size"),
              std::string::npos);
    EXPECT_NE(message([&] {
                  s.overlapBox({0, 0, 0}, {1, 1, 1}, {0, 0, 0, 0});
              }).find("orientation"),
              std::string::npos);
    EXPECT_NE(message([&] {
                  s.overlapBox({nan, 0, 0}, {1, 1, 1}, {});
              }).find("center"),
              std::string::npos);
    // A tiny and a huge direction are the same ray.
    EXPECT_TRUE(sameHit(*s.rayCast({-5, 0, 0}, {1e-300, 0, 0}, INFINITY),
                        *s.rayCast({-5, 0, 0}, {1e300, 0, 0}, INFINITY)));
}

// Layers and handles: a ray or a query box finds a body only when its layer
// is in the mask, and names it by the handle addBox gave, also after the body
// moved to another index by a removal.
TEST(Queries, MaskByLayerAndNameBodiesByHandle) {
    Scene s;
    BoxDesc d;
    d.position = {0.0, 0.0, 0.0};
    const BodyId first = s.addBox(d);
    d.layer = 4;
    d.position = {3.0, 0.0, 0.0};
    const BodyId far = s.addBox(d);
    s.removeBody(first);  // far moves to index 0
    const Vec3 origin{-5.0, 0.0, 0.0}, along{1.0, 0.0, 0.0};
    const auto hit = s.rayCast(origin, along, 100.0);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->id, far);
    EXPECT_EQ(hit->body, 0);
    EXPECT_FALSE(s.rayCast(origin, along, 100.0, ~4u).has_value());
    EXPECT_TRUE(s.rayCast(origin, along, 100.0, 4u).has_value());
    const auto over = s.overlapBox(Vec3{3.0, 0.0, 0.0}, Vec3{0.5, 0.5, 0.5}, Quat{}, 4u);
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].id, far);
    EXPECT_TRUE(s.overlapBox(Vec3{3.0, 0.0, 0.0}, Vec3{0.5, 0.5, 0.5}, Quat{}, 1u).empty());
}
