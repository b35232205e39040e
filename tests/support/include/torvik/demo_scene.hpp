// The demo's scene: boxes of mixed sizes poured onto a ramp that slides them
// into a walled pit. The same config always builds the same scene, bit for
// bit, on every platform. Built through the host kit into the
// torvik_demo_scene library (tests/support), which the demo, the kit's tests
// and the reliability checks link; it is not part of the installed kit.
#ifndef TORVIK_SUPPORT_DEMO_SCENE_HPP
#define TORVIK_SUPPORT_DEMO_SCENE_HPP

#include <cstdint>

#include "torvik/kit.hpp"

namespace torvik::kit {

struct DemoConfig {
    int boxes = 100;
    std::uint32_t seed = 1;
};

// The walled pit the boxes are poured into: its floor at y = 0, its walls
// wallHeight high around x, z in [-half, half]. It grows with the number of
// boxes (the ramp moves with its +x wall), so that it holds them all.
struct DemoPit {
    double half;
    double wallHeight;
};
DemoPit demoPit(int boxes);

// Throws std::invalid_argument for a negative box count.
Scene makeDemoScene(const DemoConfig& config);

}  // namespace torvik::kit

#endif  // TORVIK_SUPPORT_DEMO_SCENE_HPP
