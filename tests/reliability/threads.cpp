// The demo's scene stepped in 8 threads at once, each on its own arrays: every
// thread ends with the bits of the same scene stepped alone. The number of
// steps is the first argument (default 2,000).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "scene_hash.hpp"

int main(int argc, char** argv) {
    constexpr int kThreads = 8;
    const int steps = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::uint64_t serial =
        torvik::reliability::hashBodyArrays(torvik::reliability::steppedDemoScene(steps).arrays());

    std::vector<std::uint64_t> hashes(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&hashes, t, steps] {
            hashes[t] = torvik::reliability::hashBodyArrays(
                torvik::reliability::steppedDemoScene(steps).arrays());
        });
    for (std::thread& th : threads) th.join();

    int mismatches = 0;
    for (int t = 0; t < kThreads; ++t) {
        if (hashes[t] != serial) {
            std::printf("thread %d: hash %016" PRIx64 ", stepped alone %016" PRIx64 "\n", t,
                        hashes[t], serial);
            ++mismatches;
        }
    }
    std::printf(
        "%d threads x %d steps of the demo scene: %d of %d match the serial hash %016" PRIx64 "\n",
        kThreads, steps, kThreads - mismatches, kThreads, serial);
    return mismatches == 0 ? 0 : 1;
}
