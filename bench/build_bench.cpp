// Building a scene: N boxes added to an empty host-kit scene, as a host does
// before its first step. Each array grows geometrically, so N adds copy
// O(N) values in all; with Scene::reserve(N) first they copy none. Items are
// the boxes added.
//
// Changing a running scene: of 2N boxes on a floor, stepped once (so every
// box has a contact and a place in the sleep bookkeeping), N removed in a
// random order and N added again; the counters give each batch's seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "torvik/kit.hpp"

namespace {

void addBoxes(benchmark::State& state, bool reserveFirst) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        torvik::kit::Scene scene;
        if (reserveFirst) scene.reserve(n);
        torvik::kit::BoxDesc box;
        for (int i = 0; i < n; ++i) {
            box.position = {1.1 * (i % 100), 1.1 * (i / 10000), 1.1 * ((i / 100) % 100)};
            scene.addBox(box);
        }
        benchmark::DoNotOptimize(scene.bodyCount());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_KitAddBoxes(benchmark::State& state) { addBoxes(state, false); }
void BM_KitAddBoxesReserved(benchmark::State& state) { addBoxes(state, true); }

void BM_KitRemoveThenAddBoxes(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int n = static_cast<int>(state.range(0));
    double removeSeconds = 0.0, addSeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        torvik::kit::SceneSettings settings;
        settings.threads = 1;
        torvik::kit::Scene scene(settings);
        scene.addPlane(0.0, 1, 1);
        torvik::kit::BoxDesc box;
        std::vector<torvik::kit::BodyId> ids;
        for (int i = 0; i < 2 * n; ++i) {
            box.position = {1.5 * (i % 400), 0.5, 1.5 * (i / 400)};
            ids.push_back(scene.addBox(box));
        }
        scene.step(1.0 / 60);
        std::mt19937 random(7);
        std::shuffle(ids.begin(), ids.end(), random);
        state.ResumeTiming();
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < n; ++i) scene.removeBody(ids[static_cast<std::size_t>(i)]);
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < n; ++i) {
            box.position = {1.5 * (i % 400), 2.5, 1.5 * (i / 400)};
            scene.addBox(box);
        }
        const Clock::time_point t2 = Clock::now();
        removeSeconds += std::chrono::duration<double>(t1 - t0).count();
        addSeconds += std::chrono::duration<double>(t2 - t1).count();
        benchmark::DoNotOptimize(scene.bodyCount());
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["remove_s"] = removeSeconds / runs;
    state.counters["add_s"] = addSeconds / runs;
    state.SetItemsProcessed(state.iterations() * 2 * n);
}

}  // namespace

BENCHMARK(BM_KitRemoveThenAddBoxes)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KitAddBoxes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitAddBoxesReserved)->Arg(100000)->Unit(benchmark::kMillisecond);
