// Shared inputs of the benchmarks: random boxes, box pairs and scenes, built
// from a fixed seed so that every engine sees the same geometry.
#ifndef TORVIK_BENCH_COMMON_HPP
#define TORVIK_BENCH_COMMON_HPP

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "torvik.h"
#include "torvik/support.hpp"

namespace bench {

// A box as the peers take it (centre, orientation, edge lengths) and as the
// library takes it (world corners C0..C7, edge lengths, bounding radius).
struct Box {
    double centre[3];
    double q[4];     // x, y, z, w
    double size[3];  // edge lengths along the body axes x, y, z
    double verts[24];
    double radius;
};

// Body-frame corners in the library's order: C0..C3 at z = -c/2 going
// (-,-), (-,+), (+,+), (+,-) in (x, y); C4..C7 the same at z = +c/2.
inline void localCorners(const double size[3], double out[24]) {
    const double sx[4] = {-1, -1, 1, 1};
    const double sy[4] = {-1, 1, 1, -1};
    for (int k = 0; k < 8; ++k) {
        out[3 * k + 0] = sx[k % 4] * size[0] / 2.0;
        out[3 * k + 1] = sy[k % 4] * size[1] / 2.0;
        out[3 * k + 2] = (k < 4 ? -1.0 : 1.0) * size[2] / 2.0;
    }
}

inline void finishBox(Box& b) {
    double local[24];
    localCorners(b.size, local);
    for (int k = 0; k < 8; ++k) {
        double off[3] = {local[3 * k], local[3 * k + 1], local[3 * k + 2]};
        RotateVecByQ(off, b.q);
        for (int c = 0; c < 3; ++c) b.verts[3 * k + c] = b.centre[c] + off[c];
    }
    b.radius =
        std::sqrt(b.size[0] * b.size[0] + b.size[1] * b.size[1] + b.size[2] * b.size[2]) / 2.0;
}

inline void randomUnitQuat(std::mt19937_64& rng, double q[4]) {
    std::normal_distribution<double> n(0.0, 1.0);
    double l = 0.0;
    do {
        for (int k = 0; k < 4; ++k) q[k] = n(rng);
        l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    } while (l < 1e-3);
    for (int k = 0; k < 4; ++k) q[k] /= l;
}

inline Box randomBox(std::mt19937_64& rng, const double centre[3], double minSize, double maxSize) {
    std::uniform_real_distribution<double> s(minSize, maxSize);
    Box b{};
    for (int c = 0; c < 3; ++c) b.centre[c] = centre[c];
    randomUnitQuat(rng, b.q);
    for (int c = 0; c < 3; ++c) b.size[c] = s(rng);
    finishBox(b);
    return b;
}

struct BoxPair {
    Box a, b;
};

// Random pairs whose bounding spheres touch: B's centre at a random direction
// from A's, at a distance of lo..hi times the sum of the radii.
inline BoxPair randomTouchingSpheres(std::mt19937_64& rng, double lo, double hi) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> n(0.0, 1.0);
    const double origin[3] = {0.0, 0.0, 0.0};
    BoxPair p;
    p.a = randomBox(rng, origin, 0.5, 1.5);
    double dir[3];
    double l = 0.0;
    do {
        for (double& d : dir) d = n(rng);
        l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    } while (l < 1e-3);
    const Box probe = randomBox(rng, origin, 0.5, 1.5);
    const double dist = (lo + (hi - lo) * u(rng)) * (p.a.radius + probe.radius);
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = dir[k] / l * dist;
    p.b = probe;
    for (int k = 0; k < 3; ++k) p.b.centre[k] = c[k];
    finishBox(p.b);
    return p;
}

// A scene of n unit-ish boxes scattered uniformly in a cube sized for the
// given number of bodies per unit volume, in the shared body arrays (only
// the pair pass's arrays are filled).
using Scene = torvik::support::BodyArrays;

inline Scene randomScene(int n, double density, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const double side = std::cbrt(n / density);
    std::uniform_real_distribution<double> u(0.0, side);
    Scene s;
    s.n = n;
    s.pos.resize(3 * n);
    s.q.resize(4 * n);
    s.vel.assign(3 * n, 0.0);
    s.angVel.assign(3 * n, 0.0);
    s.verts.resize(24 * n);
    s.size.resize(3 * n);
    s.radius.resize(n);
    s.mass.assign(n, 1.0);
    s.invInertia.assign(9 * n, 0.0);
    s.restitution.assign(n, 0.3);
    s.friction.assign(n, 0.5);
    s.contactPosSum.assign(3 * n, 0.0);
    s.normalSum.assign(3 * n, 0.0);
    s.pushSum.assign(3 * n, 0.0);
    s.state.assign(n, 0);
    s.deferCount.assign(n, 0);
    s.contactCount.assign(n, 0);
    s.deferFlag.assign(n, 0);
    std::normal_distribution<double> nv(0.0, 1.0);
    for (int i = 0; i < n; ++i) {
        double c[3] = {u(rng), u(rng), u(rng)};
        Box b = randomBox(rng, c, 0.6, 1.2);
        for (int k = 0; k < 3; ++k) {
            s.pos[3 * i + k] = b.centre[k];
            s.size[3 * i + k] = b.size[k];
            s.vel[3 * i + k] = nv(rng);
        }
        for (int k = 0; k < 4; ++k) s.q[4 * i + k] = b.q[k];
        for (int k = 0; k < 24; ++k) s.verts[24 * i + k] = b.verts[k];
        s.radius[i] = b.radius;
        // Inverse inertia of a solid box of unit mass (body frame used as is).
        const double x2 = b.size[0] * b.size[0], y2 = b.size[1] * b.size[1],
                     z2 = b.size[2] * b.size[2];
        s.invInertia[9 * i + 0] = 12.0 / (y2 + z2);
        s.invInertia[9 * i + 4] = 12.0 / (x2 + z2);
        s.invInertia[9 * i + 8] = 12.0 / (x2 + y2);
    }
    return s;
}

// Densities of the pass benchmarks, in bodies per unit volume, for boxes of
// edge 0.6..1.2: about 2 touching spheres per body (dense) and 0.1 (sparse).
constexpr double kDenseDensity = 0.5;
constexpr double kSparseDensity = 0.02;

}  // namespace bench

#endif  // TORVIK_BENCH_COMMON_HPP
