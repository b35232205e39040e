// Records a run of a scene and writes it as one self-contained HTML page
// that plays it in 3-D.
#ifndef TORVIK_DEMO_REPLAY_HPP
#define TORVIK_DEMO_REPLAY_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "torvik/kit.hpp"

namespace torvik::demo {

struct ReplayInfo {
    std::int64_t steps = 0;
    double dt = 0.0;
    double duration = 0.0;  // simulated seconds from the first frame to the last
    std::uint32_t seed = 0;
};

class ReplayRecorder {
public:
    // Frames are taken every frameDt of simulated time (at least every
    // step), and the last one at the end of the run, which may be closer.
    ReplayRecorder(const kit::Scene& scene, double frameDt);
    void record(const kit::Scene& scene);
    int frames() const { return static_cast<int>(resting_.size()); }
    double frameDt() const { return frameDt_; }

    // True when the page can show 3-D (three.js was embedded at build time).
    static bool available();
    // The complete page; throws std::runtime_error when unavailable.
    std::string html(const ReplayInfo& info) const;

private:
    std::vector<double> sizes_;
    std::vector<kit::StaticShape> statics_;
    std::vector<double> poses_;  // 7 per body per frame: position, quaternion
    std::vector<int> resting_;   // per frame
    double frameDt_;
    int bodies_;
};

// The live playground page (the scene running in the browser through the
// WebAssembly package), when the wasm build had written it before this build.
bool playgroundAvailable();
std::string playgroundPage();  // throws std::runtime_error when unavailable

}  // namespace torvik::demo

#endif  // TORVIK_DEMO_REPLAY_HPP
