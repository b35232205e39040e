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

}  // namespace torvik

#endif  // TORVIK_SRC_DYNAMICS_DYNAMICS_H
