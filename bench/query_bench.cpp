// Ray casts and snapshots of the host kit.
//
// raycast_10000: 10,000 boxes of random size (0.2 to 1.2) and orientation on
// a 22 x 22 x 21 lattice of spacing 1.5 (about a third of all space filled),
// 2,000 rays from random points of a sphere of radius 40 around it towards
// random points inside it, nearest hit within 100: Scene::rayCast (its tree
// built once before, as after one step) against Bullet's
// btCollisionWorld::rayTest with its dynamic-tree broad phase and
// ClosestRayResultCallback on the same boxes. Items: rays. Also the tree's
// build alone (items: boxes) and 1,000,000 rays spread over 1 to 8
// std::threads querying one scene (items: rays, wall clock).
//
// snapshot_10000: Scene::save and Scene::load of 10,000 boxes resting in a
// 100 x 100 layer on a floor, each touching its neighbours, after 10 steps
// (every array, the contacts as warm start), argument 1; argument 0 the
// lattice above (no contacts). Items: boxes; the counter bytes_per_body is
// the snapshot's size over the body count.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "peers.hpp"
#include "torvik/kit.hpp"

namespace {

namespace kit = torvik::kit;

struct Lattice {
    std::vector<bench::Box> boxes;
    std::vector<kit::Vec3> from, to;
};

const Lattice& lattice() {
    static const Lattice l = [] {
        Lattice out;
        std::mt19937_64 rng(2027);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int i = 0; i < 10000; ++i) {
            bench::Box b;
            b.centre[0] = 1.5 * (i % 22) - 16.0;
            b.centre[1] = 1.5 * ((i / 22) % 22) - 16.0;
            b.centre[2] = 1.5 * (i / 484) - 16.0;
            for (double& s : b.size) s = 0.2 + u(rng);
            bench::randomUnitQuat(rng, b.q);
            bench::finishBox(b);
            out.boxes.push_back(b);
        }
        for (int r = 0; r < 1000000; ++r) {
            double d[3];
            double l2 = 0.0;
            do {
                l2 = 0.0;
                for (double& x : d) {
                    x = 2.0 * u(rng) - 1.0;
                    l2 += x * x;
                }
            } while (l2 > 1.0 || l2 < 1e-6);
            const double s = 40.0 / std::sqrt(l2);
            out.from.push_back(kit::Vec3{s * d[0], s * d[1], s * d[2]});
            out.to.push_back(
                kit::Vec3{32.0 * u(rng) - 16.0, 32.0 * u(rng) - 16.0, 32.0 * u(rng) - 16.0});
        }
        return out;
    }();
    return l;
}

kit::Scene latticeScene() {
    kit::Scene s;
    s.reserve(10000);
    for (const bench::Box& b : lattice().boxes) {
        kit::BoxDesc d;
        d.size = {b.size[0], b.size[1], b.size[2]};
        d.position = {b.centre[0], b.centre[1], b.centre[2]};
        d.orientation = {b.q[0], b.q[1], b.q[2], b.q[3]};
        s.addBox(d);
    }
    return s;
}

kit::Vec3 towards(int r) {
    const Lattice& l = lattice();
    return kit::Vec3{l.to[r].x - l.from[r].x, l.to[r].y - l.from[r].y, l.to[r].z - l.from[r].z};
}

constexpr int kRays = 2000;
constexpr double kReach = 100.0;

void kitRayCast(benchmark::State& state) {
    const kit::Scene s = latticeScene();
    s.prepareQueries();
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (int r = 0; r < kRays; ++r)
            hits += s.rayCast(lattice().from[r], towards(r), kReach).has_value();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["items"] = kRays;
    state.counters["hit_fraction"] = static_cast<double>(hits) / kRays;
}

void bulletRayTest(benchmark::State& state) {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &config);
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    for (const bench::Box& b : lattice().boxes) {
        shapes.push_back(std::make_unique<btBoxShape>(
            btVector3(b.size[0] / 2.0, b.size[1] / 2.0, b.size[2] / 2.0)));
        shapes.back()->setMargin(0.0);
        objects.push_back(std::make_unique<btCollisionObject>());
        objects.back()->setCollisionShape(shapes.back().get());
        objects.back()->setWorldTransform(bench::btPose(b));
        world.addCollisionObject(objects.back().get());
    }
    world.updateAabbs();
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (int r = 0; r < kRays; ++r) {
            const kit::Vec3& o = lattice().from[r];
            const kit::Vec3 d = towards(r);
            const double l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            const btVector3 a(o.x, o.y, o.z);
            const btVector3 e(o.x + kReach * d.x / l, o.y + kReach * d.y / l,
                              o.z + kReach * d.z / l);
            btCollisionWorld::ClosestRayResultCallback cb(a, e);
            world.rayTest(a, e, cb);
            hits += cb.hasHit();
        }
        benchmark::DoNotOptimize(hits);
    }
    for (auto& o : objects) world.removeCollisionObject(o.get());
    state.counters["items"] = kRays;
    state.counters["hit_fraction"] = static_cast<double>(hits) / kRays;
}

void kitTreeBuild(benchmark::State& state) {
    const kit::Scene s = latticeScene();
    kit::Scene fresh = s;
    for (auto _ : state) {
        state.PauseTiming();
        fresh = s;  // a copy starts without a tree
        state.ResumeTiming();
        fresh.prepareQueries();
    }
    state.counters["items"] = 10000;
}

void kitRaysOverThreads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const kit::Scene s = latticeScene();
    s.prepareQueries();
    const int rays = static_cast<int>(lattice().from.size());
    for (auto _ : state) {
        std::vector<std::thread> pool;
        std::vector<int> hits(static_cast<std::size_t>(threads), 0);
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                int h = 0;
                for (int r = rays * t / threads; r < rays * (t + 1) / threads; ++r)
                    h += s.rayCast(lattice().from[r], towards(r), kReach).has_value();
                hits[static_cast<std::size_t>(t)] = h;
            });
        for (std::thread& t : pool) t.join();
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["items"] = rays;
}

kit::Scene restingLayer() {
    kit::Scene s;
    s.reserve(10000);
    s.addPlane(0.0, 1, +1);
    kit::BoxDesc d;
    for (int i = 0; i < 10000; ++i) {
        d.position = {1.0 * (i % 100), 0.5, 1.0 * (i / 100)};
        s.addBox(d);
    }
    for (int k = 0; k < 10; ++k) s.step(1.0 / 60);
    return s;
}

// Arg 1: the resting layer; 0: the lattice of ray casts (no contacts).
kit::Scene snapshotScene(benchmark::State& state) {
    return state.range(0) == 1 ? restingLayer() : latticeScene();
}

void kitSave(benchmark::State& state) {
    const kit::Scene s = snapshotScene(state);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> b = s.save();
        bytes = b.size();
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["items"] = s.bodyCount();
    state.counters["bytes_per_body"] = static_cast<double>(bytes) / s.bodyCount();
    state.counters["contacts"] = static_cast<double>(s.contacts().size());
}

void kitLoad(benchmark::State& state) {
    const kit::Scene s = snapshotScene(state);
    const std::vector<std::uint8_t> b = s.save();
    for (auto _ : state) {
        const kit::Scene back = kit::Scene::load(b.data(), b.size());
        benchmark::DoNotOptimize(back.bodyCount());
    }
    state.counters["items"] = s.bodyCount();
    state.counters["bytes_per_body"] = static_cast<double>(b.size()) / s.bodyCount();
}

}  // namespace

BENCHMARK(kitRayCast)->Name("raycast_10000/torvik")->Unit(benchmark::kMillisecond);
BENCHMARK(bulletRayTest)->Name("raycast_10000/bullet")->Unit(benchmark::kMillisecond);
BENCHMARK(kitTreeBuild)->Name("querytree_10000/torvik")->Unit(benchmark::kMillisecond);
BENCHMARK(kitRaysOverThreads)
    ->Name("raycast_1M/torvik_threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(kitSave)
    ->Name("snapshot_10000/torvik_save")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(kitLoad)
    ->Name("snapshot_10000/torvik_load")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
