// The host kit's default step on small random scenes: 1 to 12 boxes of
// aspect ratio up to 20:1 and masses from 0.1 to 10 kg, spinning up to
// 1000 rad/s (at most half a radian per step, corners at most 10 m/s),
// moving up to 17 m/s (10 m/s along each axis), above a floor that is a
// plane, a plate or a quadrilateral, with optional quadrilateral walls (too
// tall to fly over) and a ramp; dt from 1/240 to 1/30 s. Every step must
// leave:
//   - every value finite;
//   - every box above the floor: its centre never below it (corners may dip
//     into it for a few steps, as contacts push them out);
//   - the total energy (kinetic with the world-frame inertia, plus potential
//     above the floor) no more than kStepGrowth of the scene's energy scale
//     above the energy one step before, and never more than kRunGrowth of it
//     above the energy at the start: no work is put in (no wind, drag only
//     takes energy). Restitution is drawn from 0 to 0.5: a box spinning at
//     hundreds of rad/s that bounces with restitution near 1 is not covered
//     (its bounce is aimed with the lever arms of the step's start). Per step, a deep overlap
//     pushed out and a long box wedged on an edge trade a little energy; over the run, no such
//     trade may add up.
// The boxes start apart, so nothing is pushed out of an overlap at the
// first step.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "torvik/kit.hpp"

namespace kit = torvik::kit;

namespace {

// Energy may rise by these fractions of the scene's energy scale: in one
// step, and over the whole run. The scale is the initial total energy plus
// m g times the smallest edge per box (what a resting box's contacts trade
// back and forth).
constexpr double kStepGrowth = 0.02;
constexpr double kRunGrowth = 0.05;

[[noreturn]] void broken(const char* what, int step, int body, double a, double b) {
    std::fprintf(stderr, "invariant broken: %s at step %d, body %d: %.17g vs %.17g\n", what, step,
                 body, a, b);
    std::abort();
}

// A number in [lo, hi] from one byte.
double range(fuzz::Input& in, double lo, double hi) { return lo + (hi - lo) * in.byte() / 255.0; }

// A number in [lo, hi] spread evenly over its logarithm.
double logRange(fuzz::Input& in, double lo, double hi) {
    return lo * std::pow(hi / lo, in.byte() / 255.0);
}

// Kinetic energy (the scene's own read-out, with the world-frame inertia)
// plus potential energy above the floor.
double energy(const kit::Scene& s, double floorY) {
    const kit::BodyArrays& a = s.arrays();
    const double g = -s.settings().gravity.y;
    double e = s.kineticEnergy();
    for (int i = 0; i < s.bodyCount(); ++i)
        e += a.bodyMass[i] * g * (a.bodyPos[3 * i + 1] - floorY);
    return e;
}

kit::Quat randomTurn(fuzz::Input& in) {
    kit::Quat q{range(in, -1, 1), range(in, -1, 1), range(in, -1, 1), range(in, -1, 1)};
    if (q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0) q.w = 1;
    return q;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    static const double kSteps[] = {1.0 / 240, 1.0 / 120, 1.0 / 60, 1.0 / 30};
    const double dt = kSteps[in.pick(4)];
    kit::SceneSettings st;
    st.sleeping = in.flag();
    kit::Scene scene(st);

    const double floorY = 0.0;
    const double f = 1000.0;  // wider than any box travels
    switch (in.pick(3)) {
        case 0: scene.addPlane(floorY, 1, 1); break;
        case 1:
            scene.addPlate({kit::Vec3{-f, floorY, -f}, kit::Vec3{f, floorY, -f},
                            kit::Vec3{f, floorY, f}, kit::Vec3{-f, floorY, f}},
                           kit::Vec3{0, 1, 0}, 1, 1);
            break;
        default:
            scene.addQuad({kit::Vec3{-f, floorY, -f}, kit::Vec3{-f, floorY, f},
                           kit::Vec3{f, floorY, f}, kit::Vec3{f, floorY, -f}},
                          kit::Vec3{0, 1, 0});
            break;
    }
    if (in.flag()) {
        // Walls of a pit, normals inward: wider than the longest box (a box
        // wedged across a pit narrower than itself is not covered) and
        // taller than any box flies (nor is a long box struck on a wall's
        // top edge).
        const double p = 12.0, h = 100.0;
        scene.addQuad({kit::Vec3{-p, 0, -p}, kit::Vec3{-p, h, -p}, kit::Vec3{-p, h, p},
                       kit::Vec3{-p, 0, p}},
                      kit::Vec3{1, 0, 0});
        scene.addQuad({kit::Vec3{p, 0, -p}, kit::Vec3{p, 0, p}, kit::Vec3{p, h, p},
                       kit::Vec3{p, h, -p}},
                      kit::Vec3{-1, 0, 0});
        scene.addQuad({kit::Vec3{-p, 0, -p}, kit::Vec3{p, 0, -p}, kit::Vec3{p, h, -p},
                       kit::Vec3{-p, h, -p}},
                      kit::Vec3{0, 0, 1});
    }
    if (in.flag()) {
        // A ramp from (-3, 3) down to (3, 0.5), 4 m wide.
        scene.addQuad({kit::Vec3{-3, 3, -2}, kit::Vec3{-3, 3, 2}, kit::Vec3{3, 0.5, 2},
                       kit::Vec3{3, 0.5, -2}});
    }

    // Boxes stacked apart in a column: each starts a little above the
    // bounding sphere of the one below (and above the ramp).
    const int n = 1 + in.pick(12);
    double y = 3.2;
    std::vector<double> smallest;
    for (int i = 0; i < n; ++i) {
        kit::BoxDesc b;
        const double base = logRange(in, 0.1, 1.0);
        const double stretch = logRange(in, 1.0, 20.0);
        b.size = {base, base, base};
        switch (in.pick(4)) {
            case 0: b.size.x *= stretch; break;
            case 1: b.size.y *= stretch; break;
            case 2: b.size.z *= stretch; break;
            default:
                b.size.x *= std::sqrt(stretch);
                b.size.z /= std::sqrt(stretch);
                break;
        }
        b.mass = logRange(in, 0.1, 10.0);  // masses over 1:100
        const double radius =
            0.5 * std::sqrt(b.size.x * b.size.x + b.size.y * b.size.y + b.size.z * b.size.z);
        y += radius + 0.05;
        b.position = {range(in, -2, 2), y, range(in, -2, 2)};
        y += radius;
        b.orientation = randomTurn(in);
        b.velocity = {range(in, -10, 10), range(in, -10, 10), range(in, -10, 10)};
        // Spin up to 1000 rad/s, at most half a radian per step and 10 m/s
        // at the corners: contacts are found at the start of a step, with
        // its lever arms; a box that turns further within one step, or whose
        // corners sweep faster, is not covered.
        const double spinCap = std::min(1000.0, std::min(0.5 / dt, 10.0 / radius));
        const double spin = in.flag() ? logRange(in, 0.1, std::max(0.1, spinCap)) : 0.0;
        kit::Vec3 axis{range(in, -1, 1), range(in, -1, 1), range(in, -1, 1)};
        const double al = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        if (al > 0.0)
            b.angularVelocity = {spin * axis.x / al, spin * axis.y / al, spin * axis.z / al};
        b.restitution = range(in, 0, 0.5);
        b.friction = range(in, 0, 1);
        if (in.pick(4) == 0) {
            b.linearDrag = logRange(in, 1e-3, 1e4);
            b.quadDrag = in.flag() ? logRange(in, 1e-3, 1e3) : 0.0;
            b.angularDrag = in.flag() ? logRange(in, 1e-3, 1e2) : 0.0;
        }
        scene.addBox(b);
        smallest.push_back(std::min(b.size.x, std::min(b.size.y, b.size.z)));
    }

    // TORVIK_FUZZ_VERBOSE=1 prints the scene and the energy of each step
    // (for replaying one input).
    static const bool verbose = std::getenv("TORVIK_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        std::fprintf(stderr, "dt %g, sleeping %d, %zu shapes\n", dt, int(st.sleeping),
                     scene.statics().size());
        const kit::BodyArrays& a = scene.arrays();
        for (int i = 0; i < n; ++i)
            std::fprintf(stderr,
                         "box %d: size %g %g %g mass %g pos %g %g %g vel %g %g %g spin %g %g %g "
                         "e %g mu %g drag %g %g %g\n",
                         i, a.bodyBoxSize[3 * i], a.bodyBoxSize[3 * i + 1],
                         a.bodyBoxSize[3 * i + 2], a.bodyMass[i], a.bodyPos[3 * i],
                         a.bodyPos[3 * i + 1], a.bodyPos[3 * i + 2], a.bodyVel[3 * i],
                         a.bodyVel[3 * i + 1], a.bodyVel[3 * i + 2], a.bodyAngVel[3 * i],
                         a.bodyAngVel[3 * i + 1], a.bodyAngVel[3 * i + 2], a.bodyRestitution[i],
                         a.bodyFriction[i], a.bodyLinearDrag[i], a.bodyQuadDrag[i],
                         a.bodyAngularDrag[i]);
    }
    const double g = -st.gravity.y;
    double scale = energy(scene, floorY);
    for (int i = 0; i < n; ++i) scale += scene.bodyMass()[i] * g * smallest[i];
    const int steps = 30 + in.pick(4) * 40;
    const double initial = energy(scene, floorY);
    double before = initial;
    for (int s = 0; s < steps; ++s) {
        scene.step(dt);
        if (!scene.allFinite()) broken("a value is not finite", s, -1, 0, 0);
        const kit::BodyArrays& a = scene.arrays();
        for (int i = 0; i < n; ++i) {
            const double cy = a.bodyPos[3 * i + 1];
            if (cy < floorY) broken("a box's centre is below the floor", s, i, cy, floorY);
        }
        const double now = energy(scene, floorY);
        if (verbose) {
            std::fprintf(stderr, "step %d: energy %.9g (%+.3g), contacts %zu:", s, now,
                         now - before, scene.contacts().size());
            for (const kit::Contact& k : scene.contacts())
                std::fprintf(stderr, " %d-%d/%d", k.bodyA, k.bodyB, k.shape);
            std::fprintf(stderr, "\n");
            for (int i = 0; i < n; ++i)
                std::fprintf(
                    stderr, "  box %d: pos %.6g %.6g %.6g vel %.6g %.6g %.6g spin %.6g %.6g %.6g\n",
                    i, a.bodyPos[3 * i], a.bodyPos[3 * i + 1], a.bodyPos[3 * i + 2],
                    a.bodyVel[3 * i], a.bodyVel[3 * i + 1], a.bodyVel[3 * i + 2],
                    a.bodyAngVel[3 * i], a.bodyAngVel[3 * i + 1], a.bodyAngVel[3 * i + 2]);
        }
        if (now > before + kStepGrowth * scale)
            broken("the energy grew in a step", s, -1, now, before);
        if (now > initial + kRunGrowth * scale)
            broken("the energy grew over the run", s, -1, now, initial);
        before = now;
    }
    return 0;
}
