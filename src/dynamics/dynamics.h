// Rigid-body dynamics: one body or one pair at a time.
#ifndef TORVIK_SRC_DYNAMICS_DYNAMICS_H
#define TORVIK_SRC_DYNAMICS_DYNAMICS_H

#include "math/math.h"
#include "torvik.h"

namespace torvik {

// The broad-phase comparison shared by CheckCollisionByBoundingSphere and the
// collision pass: radiusB + radiusA >= distance, inclusive; any NaN fails.
inline bool spheresTouch(const Vec3& a, const Vec3& b, double radiusA, double radiusB) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    return radiusB + radiusA >= d;
}

// The matrix stored row-major at m times v.
inline Vec3 mulAt(const double* m, const Vec3& v) { return mul(loadM(m), v); }

// Friction direction for the relative velocity v at a contact with normal n:
// unit((v x n) x n), the negated sliding velocity, or (1, 0, 0) when that
// vector is exactly zero. Reversed takes every cross product the other way
// round, n x (n x v), which is the same vector.
template <bool Reversed>
inline Vec3 frictionDirection(const Vec3& v, const Vec3& n) {
    const Vec3 raw = Reversed ? cross(n, cross(n, v)) : cross(cross(v, n), n);
    return isExactZero(raw) ? Vec3{1.0, 0.0, 0.0} : unit(raw);
}

// The friction share: ratio while the coefficient mu bounds it, otherwise mu
// (also when ratio is NaN).
inline double boundedFrictionShare(double mu, double ratio) {
    if (mu >= ratio) return ratio;
    return mu;
}

}  // namespace torvik

#endif  // TORVIK_SRC_DYNAMICS_DYNAMICS_H
