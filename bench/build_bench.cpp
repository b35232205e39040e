// Building a scene: N boxes added to an empty host-kit scene, as a host does
// before its first step. Each array grows geometrically, so N adds copy
// O(N) values in all; with Scene::reserve(N) first they copy none. Items are
// the boxes added.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK(BM_KitAddBoxes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitAddBoxesReserved)->Arg(100000)->Unit(benchmark::kMillisecond);
