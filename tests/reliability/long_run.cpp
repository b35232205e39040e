// The demo's scene over 20,000 steps (about 2.8 minutes of its time): every
// array stays finite, no box sinks through the floor, leaves the floor's
// extent, passes through a wall of the pit or has a corner deeper than 0.25
// behind any static geometry, and the kinetic energy never
// exceeds what the boxes started with plus the work gravity can do on them
// (each falling from its start height to the floor).
#include <cmath>
#include <cstdio>
#include <vector>

#include "scene_hash.hpp"

namespace {

constexpr int kSteps = 20000;
constexpr double kFloorHalf = 14.0;  // the floor spans x, z in [-14, 14] at y = 0
constexpr double kPitHalf = 3.0;     // the pit's walls at x, z = +-3 ...
constexpr double kWallHeight = 1.2;  // ... up to y = 1.2
constexpr double kSlack = 0.25;      // how deep a corner may sink into geometry

int failures = 0;
void fail(int step, int body, const char* what, double value) {
    if (++failures <= 10) std::printf("step %d, body %d: %s (%g)\n", step, body, what, value);
}

bool finite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

bool inPit(const std::vector<double>& pos, int i) {
    return std::fabs(pos[3 * i]) < kPitHalf && std::fabs(pos[3 * i + 2]) < kPitHalf;
}

}  // namespace

int main() {
    torvik::kit::Scene scene = torvik::kit::makeDemoScene(torvik::kit::DemoConfig{});
    const torvik::kit::BodyArrays& a = scene.arrays();
    const int n = scene.bodyCount();
    const double g = std::fabs(scene.settings().gravity.y);
    double bound = scene.kineticEnergy();
    const double start = bound;
    for (int i = 0; i < n; ++i) bound += a.bodyMass[i] * g * a.bodyPos[3 * i + 1];

    std::vector<int> wasInPit(n);
    for (int i = 0; i < n; ++i) wasInPit[i] = inPit(a.bodyPos, i);
    double highestEnergy = start, deepest = 0.0, lowestCorner = 1e300;
    for (int s = 1; s <= kSteps; ++s) {
        scene.step(1.0 / 120.0);
        for (const std::vector<double>* v :
             {&a.bodyContactPosSum, &a.bodyNormalSum, &a.bodyPushSum, &a.bodyPos, &a.bodyVel,
              &a.bodyQ, &a.bodyInvInertia, &a.bodyAngVel, &a.bodyPrevPos, &a.bodyPrevQ,
              &a.bodyVerts})
            if (!finite(*v)) fail(s, -1, "a value that is not finite", 0.0);
        for (int i = 0; i < n; ++i) {
            for (int m = 0; m < 8; ++m) {
                const double* c = &a.bodyVerts[24 * i + 3 * m];
                lowestCorner = std::fmin(lowestCorner, c[1]);
                if (c[1] < -kSlack) fail(s, i, "a corner below the floor", c[1]);
                if (std::fabs(c[0]) > kFloorHalf + kSlack || std::fabs(c[2]) > kFloorHalf + kSlack)
                    fail(s, i, "a corner beyond the floor",
                         std::fmax(std::fabs(c[0]), std::fabs(c[2])));
            }
            const int now = inPit(a.bodyPos, i);
            if (now != wasInPit[i] && a.bodyPos[3 * i + 1] < kWallHeight - 0.1)
                fail(s, i, "passed through a wall of the pit at height", a.bodyPos[3 * i + 1]);
            wasInPit[i] = now;
        }
        const double e = scene.kineticEnergy();
        highestEnergy = std::fmax(highestEnergy, e);
        if (!(e <= bound)) fail(s, -1, "kinetic energy above its bound", e);
        const double depth = scene.deepestPenetration();
        deepest = std::fmax(deepest, depth);
        if (!(depth <= kSlack)) fail(s, -1, "a corner deep behind static geometry", depth);
    }
    int inside = 0;
    for (int i = 0; i < n; ++i) inside += inPit(a.bodyPos, i);
    std::printf(
        "demo scene, %d bodies, %d steps: kinetic energy at most %.4g (start %.4g, bound %.4g); "
        "lowest corner %.4f; deepest behind geometry %.4f; %d boxes in the pit, %d resting\n",
        n, kSteps, highestEnergy, start, bound, lowestCorner, deepest, inside,
        scene.restingCount());
    return failures == 0 ? 0 : 1;
}
