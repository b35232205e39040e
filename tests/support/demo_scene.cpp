// The demo scene. Random numbers come from std::mt19937, whose sequence the
// C++ standard fixes, mapped to [0, 1) here rather than through the standard
// distributions, whose output differs between standard libraries.
#include "torvik/demo_scene.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "torvik.h"

namespace torvik::kit {
namespace {

class Random {
public:
    explicit Random(std::uint32_t seed) : gen_(seed) {}
    // 53 random bits in [0, 1).
    double unit() {
        const double hi = static_cast<double>(gen_() >> 5);  // 27 bits
        const double lo = static_cast<double>(gen_() >> 6);  // 26 bits
        return (hi * 67108864.0 + lo) / 9007199254740992.0;
    }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

private:
    std::mt19937 gen_;
};

constexpr double kPitHalf = 3.0;  // up to 100 boxes the pit spans x, z in [-3, 3]
constexpr double kWallHeight = 1.5;
constexpr double kFloorHalf = 10.0;  // the floor around it, for up to 200 boxes

// Larger pours splash farther: the floor grows with the square root of the
// number of boxes beyond 200 (twice as wide from 201 on), so that what
// splashes over the walls and slides away stays on it.
double floorHalf(int boxes) {
    return boxes <= 200 ? kFloorHalf : 2.0 * kFloorHalf * std::sqrt(boxes / 200.0);
}
constexpr double kRampLowX = 2.4, kRampLowY = 1.5;
constexpr double kRampHighX = 9.0, kRampHighY = 5.3;
constexpr double kRampHalfWidth = 1.45;
constexpr double kRailHeight = 1.5;

double rampY(double x) {
    return kRampLowY + (x - kRampLowX) * ((kRampHighY - kRampLowY) / (kRampHighX - kRampLowX));
}

// The ramp stands at the pit's +x wall, its low end 0.3 above the wall's
// top (the ramp's coordinates below are for a wall 1.2 high around x, z in
// [-3, 3]).
struct Offset {
    double x, y;
};
Offset rampOffset(const DemoPit& pit) { return Offset{pit.half - kPitHalf, pit.wallHeight - 1.2}; }

void addGeometry(Scene& s, int boxes) {
    const DemoPit pit = demoPit(boxes);
    const double f = floorHalf(boxes), p = pit.half, h = pit.wallHeight;
    // Floor (counter-clockwise seen from above).
    s.addQuad({Vec3{-f, 0, -f}, Vec3{-f, 0, f}, Vec3{f, 0, f}, Vec3{f, 0, -f}}, Vec3{0, 1, 0});
    // The pit's four walls, normals toward the inside.
    s.addQuad({Vec3{-p, 0, -p}, Vec3{-p, h, -p}, Vec3{-p, h, p}, Vec3{-p, 0, p}}, Vec3{1, 0, 0});
    s.addQuad({Vec3{p, 0, -p}, Vec3{p, 0, p}, Vec3{p, h, p}, Vec3{p, h, -p}}, Vec3{-1, 0, 0});
    s.addQuad({Vec3{-p, 0, -p}, Vec3{p, 0, -p}, Vec3{p, h, -p}, Vec3{-p, h, -p}}, Vec3{0, 0, 1});
    s.addQuad({Vec3{-p, 0, p}, Vec3{-p, h, p}, Vec3{p, h, p}, Vec3{p, 0, p}}, Vec3{0, 0, -1});
    // The ramp, rising toward +x, and its two side rails and back stop.
    const Offset o = rampOffset(pit);
    const double w = kRampHalfWidth, x0 = kRampLowX + o.x, y0 = kRampLowY + o.y,
                 x1 = kRampHighX + o.x, y1 = kRampHighY + o.y, r = kRailHeight;
    const double dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
    s.addQuad({Vec3{x0, y0, -w}, Vec3{x0, y0, w}, Vec3{x1, y1, w}, Vec3{x1, y1, -w}},
              Vec3{-dy / len, dx / len, 0});
    s.addQuad({Vec3{x0, y0, -w}, Vec3{x1, y1, -w}, Vec3{x1, y1 + r, -w}, Vec3{x0, y0 + r, -w}},
              Vec3{0, 0, 1});
    s.addQuad({Vec3{x0, y0, w}, Vec3{x0, y0 + r, w}, Vec3{x1, y1 + r, w}, Vec3{x1, y1, w}},
              Vec3{0, 0, -1});
    s.addQuad({Vec3{x1, y1, -w}, Vec3{x1, y1, w}, Vec3{x1, y1 + 2 * r, w},
               Vec3{x1, y1 + 2 * r, -w}},
              Vec3{-1, 0, 0});
}

BoxDesc randomBox(Random& rnd) {
    BoxDesc b;
    const double kind = rnd.unit();
    if (kind < 0.6) {  // crates
        b.size = Vec3{rnd.range(0.3, 0.6), rnd.range(0.3, 0.6), rnd.range(0.3, 0.6)};
    } else if (kind < 0.85) {  // planks
        b.size = Vec3{rnd.range(0.7, 0.9), rnd.range(0.15, 0.25), rnd.range(0.3, 0.45)};
    } else {  // small blocks
        b.size = Vec3{rnd.range(0.2, 0.3), rnd.range(0.2, 0.3), rnd.range(0.2, 0.3)};
    }
    b.density = rnd.range(300.0, 900.0);
    b.restitution = rnd.range(0.15, 0.35);
    b.friction = rnd.range(0.3, 0.5);
    // A little air: linear drag of 5 % of the speed per second, and as much
    // rotational drag, which also stops the spin about a contact normal
    // that a single mean contact point cannot brake.
    const double mass = b.density * b.size.x * b.size.y * b.size.z;
    b.linearDrag = 0.05 * mass;
    b.quadDrag = 0.0;
    b.angularDrag = 1.0;
    const double rot[3] = {rnd.range(-3.0, 3.0), rnd.range(-3.0, 3.0), rnd.range(-3.0, 3.0)};
    double q[4];
    GetQFromVec(q, rot);
    b.orientation = Quat{q[0], q[1], q[2], q[3]};
    b.angularVelocity = Vec3{rnd.range(-2.0, 2.0), rnd.range(-2.0, 2.0), rnd.range(-2.0, 2.0)};
    return b;
}

}  // namespace

DemoPit demoPit(int boxes) {
    // The pit's volume grows with the number of boxes (its edges with the
    // cube root), so that it holds them below the top of its walls with room
    // to spare: about 0.07 m^3 of box each, 0.43 m^3 of pit.
    const double scale = boxes <= 100 ? 1.0 : std::cbrt(boxes / 100.0);
    return DemoPit{kPitHalf * scale, kWallHeight * scale};
}

Scene makeDemoScene(const DemoConfig& config) {
    if (config.boxes < 0)
        throw std::invalid_argument("torvik::kit::makeDemoScene: boxes must be >= 0, got " +
                                    std::to_string(config.boxes));
    Scene scene;
    addGeometry(scene, config.boxes);
    Random rnd(config.seed);
    // Up to 108 boxes in a column over the upper ramp (4 x 3 per layer, one
    // metre apart), the rest in layers over the pit, one metre apart (4 x 5
    // in the default pit), from 1.5 m above its walls, a metre from the walls
    // and two from the +x wall, where the ramp ends: boxes that fell onto
    // the ramp's end or a wall's top could bounce out.
    constexpr int kRampBoxes = 108;
    const DemoPit pit = demoPit(config.boxes);
    const Offset o = rampOffset(pit);
    const int rowX = std::max(1, static_cast<int>(2.0 * pit.half) - 2);
    const int rowZ = std::max(1, static_cast<int>(2.0 * pit.half) - 1);
    const double firstX = 1.0 - pit.half, firstZ = -0.5 * (rowZ - 1);
    for (int i = 0; i < config.boxes; ++i) {
        BoxDesc b = randomBox(rnd);
        const double jx = rnd.range(-0.05, 0.05), jz = rnd.range(-0.05, 0.05);
        if (i < kRampBoxes) {
            const int layer = i / 12, cell = i % 12;
            const double x = 5.0 + (cell % 4) + jx;
            const double z = -1.0 + (cell / 4) + jz;
            b.position = Vec3{x + o.x, rampY(x) + o.y + 1.0 + layer, z};
            b.velocity = Vec3{-0.5, 0.0, 0.0};
        } else {
            const int k = i - kRampBoxes, layer = k / (rowX * rowZ), cell = k % (rowX * rowZ);
            b.position = Vec3{firstX + (cell % rowX) + jx, pit.wallHeight + 1.5 + layer,
                              firstZ + (cell / rowX) + jz};
        }
        scene.addBox(b);
    }
    return scene;
}

}  // namespace torvik::kit
