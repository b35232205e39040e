// The demo's scene stepped 2,000 times, with the solver step and with the
// drivers' step: the hash of every body array must be the one recorded here,
// on every compiler, optimisation level and platform. Run with --print to
// print the hashes only. A deliberate change to what the
// library or the kit computes changes it: record the new value here after
// checking that every build of .ci/checks/20-determinism.sh agrees on it.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "scene_hash.hpp"

namespace {
constexpr int kSteps = 2000;

struct Case {
    const char* name;
    torvik::kit::Stepper stepper;
    std::uint64_t golden;
};
constexpr Case kCases[] = {
    {"solver step", torvik::kit::Stepper::Solver, 0x740f1211addb7b8full},
    {"drivers' step", torvik::kit::Stepper::Drivers, 0x39c5948c5bf0c148ull},
};
}  // namespace

int main(int argc, char** argv) {
    const bool printOnly = argc > 1 && std::strcmp(argv[1], "--print") == 0;
    int status = 0;
    for (const Case& c : kCases) {
        const torvik::kit::Scene scene = torvik::reliability::steppedDemoScene(kSteps, c.stepper);
        const std::uint64_t hash = torvik::reliability::hashBodyArrays(scene.arrays());
        if (printOnly) {
            std::printf("%016" PRIx64 "\n", hash);
            continue;
        }
        std::printf("demo scene, %s, %d bodies, %d steps: hash %016" PRIx64 " (expected %016" PRIx64
                    ")%s\n",
                    c.name, scene.bodyCount(), kSteps, hash, c.golden,
                    hash == c.golden ? "" : " MISMATCH");
        if (hash != c.golden) status = 1;
    }
    return status;
}
