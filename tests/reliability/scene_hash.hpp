// 64-bit FNV-1a over the bytes of every body array of a kit scene, in the
// order the arrays are declared.
#ifndef TORVIK_TESTS_RELIABILITY_SCENE_HASH_HPP
#define TORVIK_TESTS_RELIABILITY_SCENE_HASH_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "torvik/demo_scene.hpp"
#include "torvik/kit.hpp"

namespace torvik::reliability {

class Fnv1a {
public:
    void add(const void* data, std::size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h_ ^= p[i];
            h_ *= 0x100000001b3ull;
        }
    }
    // Each value's bytes least significant first, so that big-endian
    // targets hash the same bytes as little-endian ones.
    template <class T>
    void add(const std::vector<T>& v) {
        const std::uint16_t one = 1;
        const bool little = *reinterpret_cast<const unsigned char*>(&one) == 1;
        if (little) {
            add(v.data(), v.size() * sizeof(T));
            return;
        }
        for (const T& x : v) {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(&x);
            for (std::size_t k = sizeof(T); k-- > 0;) add(b + k, 1);
        }
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

inline std::uint64_t hashBodyArrays(const kit::BodyArrays& a) {
    Fnv1a h;
    h.add(a.bodyState);
    h.add(a.bodyDeferCount);
    h.add(a.bodyDeferFlag);
    h.add(a.bodyContactCount);
    h.add(a.bodyContactPosSum);
    h.add(a.bodyNormalSum);
    h.add(a.bodyPushSum);
    h.add(a.bodyLinearDrag);
    h.add(a.bodyQuadDrag);
    h.add(a.bodyAngularDrag);
    h.add(a.bodyPos);
    h.add(a.bodyMass);
    h.add(a.bodyVel);
    h.add(a.bodyQ);
    h.add(a.bodyInvInertia);
    h.add(a.bodyAngVel);
    h.add(a.bodyPrevPos);
    h.add(a.bodyPrevQ);
    h.add(a.bodyLocalVerts);
    h.add(a.bodyVerts);
    h.add(a.bodyBoxSize);
    h.add(a.bodyRadius);
    h.add(a.bodyRestitution);
    h.add(a.bodyFriction);
    return h.value();
}

// The demo's scene, stepped `steps` times at the demo's 1/120 s.
inline kit::Scene steppedDemoScene(int steps, kit::Stepper stepper = kit::Stepper::Solver) {
    kit::Scene scene = kit::makeDemoScene(kit::DemoConfig{});
    kit::SceneSettings settings = scene.settings();
    settings.stepper = stepper;
    scene.setSettings(settings);
    for (int s = 0; s < steps; ++s) scene.step(1.0 / 120.0);
    return scene;
}

}  // namespace torvik::reliability

#endif  // TORVIK_TESTS_RELIABILITY_SCENE_HASH_HPP
