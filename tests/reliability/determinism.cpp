// The demo's scene stepped 2,000 times: the hash of every body array must be
// the one recorded here, on every compiler, optimisation level and platform.
// Run with --print to print the hash only. A deliberate change to what the
// library or the kit computes changes it: record the new value here after
// checking that every build of .ci/checks/20-determinism.sh agrees on it.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "scene_hash.hpp"

namespace {
constexpr std::uint64_t kGolden = 0xda7be0f7d799a86bull;
constexpr int kSteps = 2000;
}  // namespace

int main(int argc, char** argv) {
    const torvik::kit::Scene scene = torvik::reliability::steppedDemoScene(kSteps);
    const std::uint64_t hash = torvik::reliability::hashBodyArrays(scene.arrays());
    if (argc > 1 && std::strcmp(argv[1], "--print") == 0) {
        std::printf("%016" PRIx64 "\n", hash);
        return 0;
    }
    std::printf("demo scene, %d bodies, %d steps: hash %016" PRIx64 " (expected %016" PRIx64 ")%s\n",
                scene.bodyCount(), kSteps, hash, kGolden, hash == kGolden ? "" : " MISMATCH");
    return hash == kGolden ? 0 : 1;
}
