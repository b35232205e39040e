// The host kit's default step on small random scenes: 1 to 12 boxes of
// aspect ratio up to 20:1, edges from 1 cm, masses from 0.01 to 10 kg (so
// ratios to 1:1000), restitution 0 to 1, spinning up to 1000 rad/s (at most
// half a radian per step, corners at most 10 m/s), moving up to 17 m/s (10
// m/s along each axis), above a floor that is a plane, a plate or a
// quadrilateral, with optional quadrilateral walls (too tall to fly over)
// and a ramp; gravity from 0.05 to 20 m/s^2, possibly turned to another
// direction and strength during the run; dt from 1/240 to 1/30 s. The boxes
// start apart in a column, or made overlapping at one place. Every step must
// leave:
//   - every value finite;
//   - every box above the floor: its centre never below it (corners may dip
//     into it for a few steps, as contacts push them out);
//   - the total energy (kinetic with the world-frame inertia, plus the
//     potential of gravity) no more than kStepGrowth of the scene's energy
//     scale above the energy one step before, and never more than kRunGrowth
//     of it above the energy at the start: no work is put in (no wind, drag
//     only takes energy; a change of gravity starts the count again). Boxes
//     made overlapping may in addition be lifted out of each other: by at
//     most the push-out speed per step, their radius over the run;
//   - no loss in free flight: a box without drag that could touch nothing
//     in a step (its bounding sphere, grown by its travel and the contact
//     gap, reaching neither the floor nor another box; no walls or ramp;
//     turning at most half a radian) keeps its angular momentum to 1e-6.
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
// step, and over the whole run. The scale is the initial kinetic energy plus
// the potential above the floor plus m g times the smallest edge per box
// (what a resting box's contacts trade back and forth).
constexpr double kStepGrowth = 0.001;
constexpr double kRunGrowth = 0.01;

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
// plus the potential energy of gravity, from the floor's height.
double energy(const kit::Scene& s, double floorY) {
    const kit::BodyArrays& a = s.arrays();
    const kit::Vec3 g = s.settings().gravity;
    double e = s.kineticEnergy();
    for (int i = 0; i < s.bodyCount(); ++i)
        e -= a.bodyMass[i] * (g.x * a.bodyPos[3 * i] + g.y * (a.bodyPos[3 * i + 1] - floorY) +
                              g.z * a.bodyPos[3 * i + 2]);
    return e;
}

// |L| of body i: R I R^T w through the body-frame moments.
double angularMomentum(const kit::Scene& s, int i) {
    const kit::BodyArrays& a = s.arrays();
    const double* q = &a.bodyQ[4 * i];
    const double* w = &a.bodyAngVel[3 * i];
    const double x = q[0], y = q[1], z = q[2], c = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * c),     2 * (x * z + y * c),
                         2 * (x * y + z * c),     1 - 2 * (x * x + z * z), 2 * (y * z - x * c),
                         2 * (x * z - y * c),     2 * (y * z + x * c),     1 - 2 * (x * x + y * y)};
    const double* I = &s.bodyInertia()[9 * static_cast<std::size_t>(i)];
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double wb = r[k] * w[0] + r[3 + k] * w[1] + r[6 + k] * w[2];
        sum += I[4 * k] * wb * I[4 * k] * wb;
    }
    return std::sqrt(sum);
}

// Gravity of strength 0.05 to 20 m/s^2, downward or (turned) within 60
// degrees of it.
kit::Vec3 randomGravity(fuzz::Input& in, bool turned) {
    const double g = logRange(in, 0.05, 20.0);
    if (!turned) return {0.0, -g, 0.0};
    const double sx = range(in, -1, 1), sz = range(in, -1, 1);
    const double l = std::sqrt(1.0 + sx * sx + sz * sz);
    return {g * sx / l, -g / l, g * sz / l};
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
    st.gravity = randomGravity(in, false);
    kit::Scene scene(st);

    const double floorY = 0.0;
    const double f = 1000.0;  // wider than any box travels
    const int floorKind = in.pick(3);
    switch (floorKind) {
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
    bool walls = false;
    if (in.flag()) {
        walls = true;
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
        walls = true;
        // A ramp from (-3, 3) down to (3, 0.5), 4 m wide.
        scene.addQuad({kit::Vec3{-3, 3, -2}, kit::Vec3{-3, 3, 2}, kit::Vec3{3, 0.5, 2},
                       kit::Vec3{3, 0.5, -2}});
    }

    // Boxes stacked apart in a column: each starts a little above the
    // bounding sphere of the one below (and above the ramp); or made
    // overlapping, all within a metre of one place.
    const int n = 1 + in.pick(12);
    const bool overlapping = in.pick(4) == 0;
    double y = 3.2;
    double lift = 0.0;  // overlapping: m g r summed
    std::vector<double> smallest;
    for (int i = 0; i < n; ++i) {
        kit::BoxDesc b;
        const double base = logRange(in, 0.01, 1.0);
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
        b.mass = logRange(in, 0.01, 10.0);  // masses over 1:1000
        const double radius =
            0.5 * std::sqrt(b.size.x * b.size.x + b.size.y * b.size.y + b.size.z * b.size.z);
        if (overlapping) {
            b.position = {range(in, -0.5, 0.5), 3.2 + radius + range(in, 0, 1),
                          range(in, -0.5, 0.5)};
            lift += b.mass * std::sqrt(st.gravity.y * st.gravity.y) * radius;
        } else {
            y += radius + 0.05;
            b.position = {range(in, -2, 2), y, range(in, -2, 2)};
            y += radius;
        }
        b.orientation = randomTurn(in);
        // A box below 10 cm moves slower in proportion: what it travels in a
        // step, in edges, stays in the range of the larger ones (a small box
        // crossing many of its edges per step is the continuous sweep's).
        const double pace = std::min(1.0, base / 0.1);
        b.velocity = {pace * range(in, -10, 10), pace * range(in, -10, 10),
                      pace * range(in, -10, 10)};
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
        b.restitution = range(in, 0, 1);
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
        static const char* const kFloors[] = {"plane", "plate", "quadrilateral"};
        std::fprintf(stderr, "dt %g, sleeping %d, %s floor, %zu shapes\n", dt, int(st.sleeping),
                     kFloors[floorKind], scene.statics().size());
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
    // Gravity changes at this step (never, for a step count past the run).
    const int turnAt = in.flag() ? in.pick(steps) : steps;
    const kit::Vec3 turnedGravity = randomGravity(in, true);
    double initial = energy(scene, floorY);
    double before = initial;
    double allowRun = kRunGrowth * scale + lift;
    std::vector<double> spinBefore(static_cast<std::size_t>(n));
    std::vector<double> reach(static_cast<std::size_t>(n));
    std::vector<char> free(static_cast<std::size_t>(n));
    for (int s = 0; s < steps; ++s) {
        if (s == turnAt) {
            kit::SceneSettings turned = scene.settings();
            turned.gravity = turnedGravity;
            scene.setSettings(turned);
            // Other gravity is work put in: the count starts again, with the
            // scale of the new gravity.
            initial = before = energy(scene, floorY);
            const double gl =
                std::sqrt(turnedGravity.x * turnedGravity.x + turnedGravity.y * turnedGravity.y +
                          turnedGravity.z * turnedGravity.z);
            scale = std::max(scale, initial);
            for (int i = 0; i < n; ++i) scale += scene.bodyMass()[i] * gl * smallest[i];
            allowRun = kRunGrowth * scale + lift * gl / g;
        }
        // Bodies in free flight over the step: their bounding spheres, grown
        // by what they travel in the step and the contact gap, reach neither
        // the floor nor another body (walls and ramps: none).
        const kit::BodyArrays& b0 = scene.arrays();
        for (int i = 0; i < n; ++i) {
            const std::size_t ui = static_cast<std::size_t>(i);
            spinBefore[ui] = angularMomentum(scene, i);
            const double* v = &b0.bodyVel[3 * i];
            reach[ui] = b0.bodyRadius[i] + dt * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
                        2.0 * scene.settings().speculativeDistance;
        }
        for (int i = 0; i < n; ++i) {
            const std::size_t ui = static_cast<std::size_t>(i);
            // ... and turning at most half a radian in the step (the range
            // the start covers).
            const double* w = &b0.bodyAngVel[3 * i];
            const double turn = dt * std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            free[ui] = !walls && turn <= 0.5 && b0.bodyPos[3 * i + 1] - floorY > reach[ui];
            for (int j = 0; j < n && free[ui]; ++j) {
                if (j == i) continue;
                const double d[3] = {b0.bodyPos[3 * i] - b0.bodyPos[3 * j],
                                     b0.bodyPos[3 * i + 1] - b0.bodyPos[3 * j + 1],
                                     b0.bodyPos[3 * i + 2] - b0.bodyPos[3 * j + 2]};
                free[ui] = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) >
                           reach[ui] + reach[static_cast<std::size_t>(j)];
            }
        }
        scene.step(dt);
        const kit::BodyArrays& a = scene.arrays();
        const double now = energy(scene, floorY);
        if (verbose) {
            std::fprintf(stderr, "step %d: energy %.9g (%+.3g), contacts %zu:", s, now,
                         now - before, scene.contacts().size());
            for (const kit::Contact& k : scene.contacts())
                std::fprintf(stderr, " %d-%d/%d", k.bodyA, k.bodyB, k.shape);
            std::fprintf(stderr, "\n");
            // Each manifold: its normal and the separation of its points at
            // the start of the step.
            for (const kit::Contact& k : scene.contacts()) {
                std::fprintf(stderr, "    %d-%d/%d n %.3g %.3g %.3g:", k.bodyA, k.bodyB, k.shape,
                             k.normal[0], k.normal[1], k.normal[2]);
                for (int p = 0; p < k.pointCount; ++p)
                    std::fprintf(stderr, " %.3g", k.points[p].separation);
                std::fprintf(stderr, "\n");
            }
            for (int i = 0; i < n; ++i)
                std::fprintf(stderr,
                             "  box %d: pos %.6g %.6g %.6g vel %.6g %.6g %.6g spin %.6g %.6g %.6g "
                             "q %.4f %.4f %.4f %.4f\n",
                             i, a.bodyPos[3 * i], a.bodyPos[3 * i + 1], a.bodyPos[3 * i + 2],
                             a.bodyVel[3 * i], a.bodyVel[3 * i + 1], a.bodyVel[3 * i + 2],
                             a.bodyAngVel[3 * i], a.bodyAngVel[3 * i + 1], a.bodyAngVel[3 * i + 2],
                             a.bodyQ[4 * i], a.bodyQ[4 * i + 1], a.bodyQ[4 * i + 2],
                             a.bodyQ[4 * i + 3]);
        }
        if (!scene.allFinite()) broken("a value is not finite", s, -1, 0, 0);
        for (int i = 0; i < n; ++i) {
            const double cy = a.bodyPos[3 * i + 1];
            if (cy < floorY) broken("a box's centre is below the floor", s, i, cy, floorY);
        }
        for (int i = 0; i < n; ++i) {
            if (!free[static_cast<std::size_t>(i)] || a.bodyAngularDrag[i] != 0.0 ||
                a.bodyLinearDrag[i] != 0.0 || a.bodyQuadDrag[i] != 0.0 || a.bodyState[i] == -1)
                continue;
            const double l0 = spinBefore[static_cast<std::size_t>(i)];
            const double l1 = angularMomentum(scene, i);
            if (std::fabs(l1 - l0) > 1e-6 * l0 + 1e-300)
                broken("a box in free flight lost or gained angular momentum", s, i, l1, l0);
        }
        const double allowStep =
            kStepGrowth * scale + (overlapping ? lift * scene.settings().maxPushSpeed * dt : 0.0);
        if (now > before + allowStep) broken("the energy grew in a step", s, -1, now, before);
        if (now > initial + allowRun) broken("the energy grew over the run", s, -1, now, initial);
        before = now;
    }
    return 0;
}
