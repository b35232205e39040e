// The body-body collision pass over whole scenes: the library's driver, which
// visits every pair, against the host kit's sweep-and-prune pass, which gives
// the same result; and the pre-calculation pass per body.
//
// Items are the N*(N-1)/2 pairs of the scene for both passes, so the ratio of
// their times per item is the ratio of their times per pass.
#include <benchmark/benchmark.h>

#include <string>

#include "common.hpp"
#include "torvik.h"
#include "torvik/sweep_prune.hpp"

namespace {

// Times two collision passes on equal random scenes, and the pre-calculation pass on its own
// scene. registerAll runs during static initialisation and registers each scene size and density
// once per pass; passBench then builds the scene, untimed, and calls runDriver or runSweep on it.
// The scene's arrays are not reset between iterations, so each call starts from what the one
// before left in them.
void runDriver(bench::Scene& s) {
    TorvikCollisionCalculationOfObjObj(s.n, 1.0, s.state.data(), s.size.data(), s.radius.data(),
                                       s.restitution.data(), s.friction.data(), s.deferCount.data(),
                                       s.contactCount.data(), s.deferFlag.data(),
                                       s.contactPosSum.data(), s.normalSum.data(), s.pushSum.data(),
                                       s.pos.data(), s.mass.data(), s.vel.data(),
                                       s.invInertia.data(), s.angVel.data(), s.verts.data());
}

void runSweep(torvik::kit::SweepPruneWorkspace& ws, bench::Scene& s) {
    torvik::kit::sweepAndPruneCollisionPass(
        ws, s.n, 1.0, s.state.data(), s.size.data(), s.radius.data(), s.restitution.data(),
        s.friction.data(), s.deferCount.data(), s.contactCount.data(), s.deferFlag.data(),
        s.contactPosSum.data(), s.normalSum.data(), s.pushSum.data(), s.pos.data(), s.mass.data(),
        s.vel.data(), s.invInertia.data(), s.angVel.data(), s.verts.data());
}

// The seed depends on n alone, so both passes start from the same scene at a given size and
// density. The scene is a cube whose side follows from the density: 100 boxes at 0.5 per unit
// volume give cbrt(200), about 5.85.
void passBench(benchmark::State& state, bool sweep, double density) {
    const int n = static_cast<int>(state.range(0));
    bench::Scene s = bench::randomScene(n, density, 0xabc0 + n);
    // Lives outside the loop, so the sweep keeps one workspace for all iterations instead of
    // starting with a new one each time.
    torvik::kit::SweepPruneWorkspace ws;
    for (auto _ : state) {
        if (sweep)
            runSweep(ws, s);
        else
            runDriver(s);
        benchmark::DoNotOptimize(s.vel.data());
    }
    // 100 boxes make 4950 pairs. Starting with 0.5 keeps the whole product in floating point.
    state.counters["items"] = 0.5 * n * (n - 1.0);
}

void precalcBench(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    bench::Scene s = bench::randomScene(n, bench::kSparseDensity, 0x77);
    std::vector<double> local(24 * n), prevPos(3 * n), prevQ(4 * n), drag(n, 0.01);
    for (int i = 0; i < n; ++i) bench::localCorners(&s.size[3 * i], &local[24 * i]);
    // randomScene leaves the angular velocities at zero; a nonzero value gives the pass boxes that
    // turn.
    for (double& w : s.angVel) w = 0.5;
    const double gravity[3] = {0.0, -9.8, 0.0};
    const double medium[3] = {0.0, 0.0, 0.0};
    for (auto _ : state) {
        TorvikPreCalculationOfBox(1.0 / 60.0, gravity, medium, n, s.state.data(),
                                  s.deferCount.data(), s.deferFlag.data(), s.contactCount.data(),
                                  s.contactPosSum.data(), s.normalSum.data(), s.pushSum.data(),
                                  drag.data(), drag.data(), drag.data(), s.pos.data(),
                                  s.mass.data(), s.vel.data(), s.q.data(), s.invInertia.data(),
                                  s.angVel.data(), prevPos.data(), prevQ.data(), local.data(),
                                  s.verts.data());
        benchmark::DoNotOptimize(s.verts.data());
    }
    // Counted per body, not per pair, so this figure can't be compared with those of the collision
    // passes.
    state.counters["items"] = n;
}

int registerAll() {
    for (const int n : {100, 400, 1600, 10000}) {
        for (const bool dense : {false, true}) {
            const double density = dense ? bench::kDenseDensity : bench::kSparseDensity;
            const std::string group =
                std::string(dense ? "pass_dense_" : "pass_sparse_") + std::to_string(n);
            // Arg adds the size to the name, giving for example "pass_dense_100/torvik/100". The
            // collector cuts the engine at the second slash, so it still reads "torvik"; the size
            // is in the group name too, which keeps the sizes in separate groups.
            benchmark::RegisterBenchmark((group + "/torvik").c_str(), passBench, false, density)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((group + "/sweep").c_str(), passBench, true, density)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("precalc_per_body/torvik", precalcBench)->Arg(1600);
    return 0;
}

// Initialising this constant is what triggers the registration, before main runs the benchmarks.
const int registered = registerAll();

}  // namespace
