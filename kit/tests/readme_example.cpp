// Host kit: a crate dropped onto a floor, stepped for two seconds.
#include <cstdio>

#include "torvik/kit.hpp"

int main() {
    torvik::kit::Scene scene;                    // gravity (0, -9.81, 0)
    scene.addPlane(0.0, /*axis y*/ 1, /*free side*/ +1);
    torvik::kit::BoxDesc crate;
    crate.size = {0.6, 0.4, 0.5};                // edge lengths along x, y, z
    crate.density = 500.0;                       // or crate.mass = 60.0
    crate.position = {0.0, 2.0, 0.0};
    crate.angularVelocity = {0.0, 1.0, 0.0};
    const torvik::kit::BodyId id = scene.addBox(crate);
    for (int s = 0; s < 240; ++s) scene.step(1.0 / 120);
    std::printf("y = %.3f, at rest: %s\n", scene.position(id).y,
                scene.isResting(id) ? "yes" : "no");
}
