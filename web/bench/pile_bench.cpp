// Times the host kit's step on a pile of boxes dropped onto a floor: built
// natively and for node from this one file (bench/wasm_vs_native.sh), so that
// both time the same pile and the same step.
//   pile_bench [boxes = 400] [steps = 300] [repetitions = 5] [solver | drivers] [threads = 0]
// threads as SceneSettings::threads (0: the machine's; WebAssembly builds
// always step on the calling thread).
// Prints one line per repetition: "pile <boxes> <steps> <ms per step>".
// The pile: columns on a square grid 1.8 apart, four layers, edges 0.8 ..
// 1.2, each box turned at random, stepped at 1/60 s with sleeping off, as in
// the engines' pile benchmark.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "torvik.h"
#include "torvik/kit.hpp"

namespace {

double unit(std::mt19937& g) { return (g() >> 5) * (1.0 / 134217728.0); }

torvik::kit::Scene pile(int n, torvik::kit::Stepper stepper, int threads) {
    torvik::kit::SceneSettings settings;
    settings.sleeping = false;
    settings.threads = threads;
    settings.stepper = stepper;
    torvik::kit::Scene scene(settings);
    scene.addPlane(0.0, 1, +1);
    std::mt19937 g(0x9113u + static_cast<unsigned>(n));
    int columns = 1;
    while (columns * columns * 4 < n) ++columns;
    for (int k = 0; k < n; ++k) {
        const int layer = k / (columns * columns), cell = k % (columns * columns);
        torvik::kit::BoxDesc d;
        d.size = {0.8 + 0.4 * unit(g), 0.8 + 0.4 * unit(g), 0.8 + 0.4 * unit(g)};
        d.position = {1.8 * (cell % columns), 1.0 + 1.8 * layer, 1.8 * (cell / columns)};
        const double rot[3] = {6 * unit(g) - 3, 6 * unit(g) - 3, 6 * unit(g) - 3};
        double q[4];
        GetQFromVec(q, rot);
        d.orientation = {q[0], q[1], q[2], q[3]};
        d.restitution = 0.2;
        d.friction = 0.5;
        scene.addBox(d);
    }
    return scene;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 400;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 300;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 5;
    const auto stepper = argc > 4 && std::strcmp(argv[4], "drivers") == 0
                             ? torvik::kit::Stepper::Drivers
                             : torvik::kit::Stepper::Solver;
    const int threads = argc > 5 ? std::atoi(argv[5]) : 0;
    // One untimed run first: a wasm engine compiles hot code again, better,
    // while it runs, which a short timed run would otherwise partly miss.
    {
        torvik::kit::Scene warm = pile(n, stepper, threads);
        for (int s = 0; s < steps; ++s) (void)warm.step(1.0 / 60.0);
    }
    for (int r = 0; r < reps; ++r) {
        torvik::kit::Scene scene = pile(n, stepper, threads);
        const auto t0 = std::chrono::steady_clock::now();
        for (int s = 0; s < steps; ++s) (void)scene.step(1.0 / 60.0);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        std::printf("pile %d %d %.4f (energy %.6g)\n", n, steps, ms / steps, scene.kineticEnergy());
    }
    return 0;
}
