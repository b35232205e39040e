// Small vector and quaternion arithmetic the kit's stages share, written once.
// Everything here is plain IEEE arithmetic and square roots (no sine or
// cosine), so it gives the same bits on every platform.
#ifndef TORVIK_KIT_BODY_MATH_HPP
#define TORVIK_KIT_BODY_MATH_HPP

#include <cmath>

#include "torvik.h"
#include "torvik/kit.hpp"

namespace torvik::kit::detail {

inline double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline double len3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// out = a x b (out may not alias a or b).
inline void cross3(double* out, const double* a, const double* b) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// out = M v for a row-major 3x3 matrix.
inline void mulMat3(double* out, const double* m, const double* v) {
    out[0] = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
    out[1] = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
    out[2] = m[6] * v[0] + m[7] * v[1] + m[8] * v[2];
}

// |q| of a quaternion x, y, z, w.
inline double quatNorm(const double* q) {
    return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
}

// The rotation matrix (row-major) of a unit quaternion x, y, z, w: the
// matrix that RotateVecByQ applies. Column k is the body's k-th axis in world
// coordinates.
inline void quatToMatrix(double* r, const double* q) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    r[0] = 1.0 - 2.0 * (y * y + z * z);
    r[1] = 2.0 * (x * y - z * w);
    r[2] = 2.0 * (x * z + y * w);
    r[3] = 2.0 * (x * y + z * w);
    r[4] = 1.0 - 2.0 * (x * x + z * z);
    r[5] = 2.0 * (y * z - x * w);
    r[6] = 2.0 * (x * z - y * w);
    r[7] = 2.0 * (y * z + x * w);
    r[8] = 1.0 - 2.0 * (x * x + y * y);
}

// World corners: pos + q (local corner), through the exported RotateVecByQ.
inline void placeCorners(double* world, const double* local, const double* q, const double* pos) {
    for (int k = 0; k < 8; ++k) {
        double v[3] = {local[3 * k], local[3 * k + 1], local[3 * k + 2]};
        RotateVecByQ(v, q);
        world[3 * k] = pos[0] + v[0];
        world[3 * k + 1] = pos[1] + v[1];
        world[3 * k + 2] = pos[2] + v[2];
    }
}

// M = R L R^T for the body-frame matrix L and the rotation R of q (made unit
// here), built column by column as R (L (R^T e_k)) through RotateVecByQ.
inline void turnMatrix(double* m, const double* l, const double* q) {
    const double qn = quatNorm(q);
    const double u[4] = {q[0] / qn, q[1] / qn, q[2] / qn, q[3] / qn};
    const double uc[4] = {-u[0], -u[1], -u[2], u[3]};
    for (int k = 0; k < 3; ++k) {
        double e[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
        RotateVecByQ(e, uc);
        double c[3];
        mulMat3(c, l, e);
        RotateVecByQ(c, u);
        m[k] = c[0];
        m[3 + k] = c[1];
        m[6 + k] = c[2];
    }
}

// The four corners of a plate or quadrilateral as 12 consecutive doubles.
inline void packCorners(double* out, const StaticShape& s) {
    for (int k = 0; k < 4; ++k) {
        out[3 * k] = s.corners[k].x;
        out[3 * k + 1] = s.corners[k].y;
        out[3 * k + 2] = s.corners[k].z;
    }
}

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_BODY_MATH_HPP
