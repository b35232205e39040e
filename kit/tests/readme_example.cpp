// Host kit: a crate dropped onto a platform, which then sways and carries it
// along; a ray cast finds the crate, and a snapshot rewinds the run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "torvik/kit.hpp"

using namespace torvik::kit;

int main() {
    Scene scene;                                 // gravity (0, -9.81, 0)
    scene.addPlane(0.0, /*axis y*/ 1, /*free side*/ +1);
    BoxDesc deck;                                // moved by the host alone
    deck.size = {3.0, 0.2, 3.0};                 // edge lengths along x, y, z
    deck.position = {0.0, 1.0, 0.0};
    deck.motion = Motion::Kinematic;
    const BodyId platform = scene.addBox(deck);
    BoxDesc crate;
    crate.size = {0.6, 0.4, 0.5};
    crate.density = 500.0;                       // or crate.mass = 60.0
    crate.position = {0.0, 2.5, 0.0};
    const BodyId id = scene.addBox(crate);
    const double dt = 1.0 / 120;
    std::vector<std::uint8_t> saved;             // a snapshot to rewind to
    for (int s = 1; s <= 480; ++s) {
        // From 1 s on the platform sways 2 m and back; friction carries the crate.
        const double t = s > 120 ? (s - 120) * dt : 0.0;
        scene.moveKinematic(platform, {1.0 - std::cos(t), 1.0, 0.0}, {}, dt);
        scene.step(dt);
        for (const ContactEvent& e : scene.contactEvents())
            if (e.kind == ContactEvent::Kind::Begin && e.approachSpeed > 1.0)
                std::printf("t = %.2f s: impact at %.1f m/s\n", scene.time(), e.approachSpeed);
        if (s == 240) saved = scene.save();
    }
    // What is straight below a point above the crate?
    const Vec3 above{scene.position(id).x, 5.0, scene.position(id).z};
    if (const auto hit = scene.rayCast(above, {0.0, -1.0, 0.0}, 10.0))
        std::printf("the ray meets %s at y = %.2f\n", hit->id == id ? "the crate" : "something else",
                    hit->point.y);
    // Back to 2 s and on again: the same run, to the last bit.
    const Vec3 end = scene.position(id);
    Scene rewound = Scene::load(saved.data(), saved.size());
    for (int s = 241; s <= 480; ++s) {
        const double t = (s - 120) * dt;
        rewound.moveKinematic(platform, {1.0 - std::cos(t), 1.0, 0.0}, {}, dt);
        rewound.step(dt);
    }
    const Vec3 again = rewound.position(id);
    std::printf("rewound from 2 s: %s\n",
                again.x == end.x && again.y == end.y && again.z == end.z ? "the same" : "differs");
    const double off = scene.position(id).x - scene.position(platform).x;
    std::printf("crate %.2f m from the platform's centre, on it: %s\n", off,
                std::fabs(off) < 0.1 && scene.position(id).y > 1.2 ? "yes" : "no");
}
