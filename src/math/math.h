// Small value types of the library and the arithmetic every subsystem shares.
//
// Every helper below spells out its order of operations, because results are
// fixed to the bit: dot products add x, then y, then z; lengths are
// sqrt(x*x + y*y + z*z); unit() divides each component by the length (it
// never multiplies by a reciprocal). Callers that need another order write
// the arithmetic out where they use it.
#ifndef TORVIK_SRC_MATH_MATH_H
#define TORVIK_SRC_MATH_MATH_H

#include <cmath>

#include "math/trig.h"

namespace torvik {

struct Vec3 {
    double x, y, z;

    double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
};

struct Quat {
    double x, y, z, w;
};

// Row-major: m[3*r + c] is row r, column c.
struct Matrix3x3 {
    double m[9];
};

// Corners C0 ... C7 of a box.
struct BoxVerts {
    Vec3 c[8];
};

// ---- loading from and storing to the host's flat arrays ----

inline Vec3 load3(const double* p) { return Vec3{p[0], p[1], p[2]}; }
inline void store3(double* p, const Vec3& v) {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}
inline Quat loadQ(const double* p) { return Quat{p[0], p[1], p[2], p[3]}; }
inline void storeQ(double* p, const Quat& q) {
    p[0] = q.x;
    p[1] = q.y;
    p[2] = q.z;
    p[3] = q.w;
}
inline Matrix3x3 loadM(const double* p) {
    Matrix3x3 r;
    for (int i = 0; i < 9; ++i) r.m[i] = p[i];
    return r;
}
inline void storeM(double* p, const Matrix3x3& a) {
    for (int i = 0; i < 9; ++i) p[i] = a.m[i];
}
inline BoxVerts loadBox(const double* p) {
    BoxVerts b;
    for (int k = 0; k < 8; ++k) b.c[k] = load3(p + 3 * k);
    return b;
}
inline void storeBox(double* p, const BoxVerts& b) {
    for (int k = 0; k < 8; ++k) store3(p + 3 * k, b.c[k]);
}

// ---- componentwise arithmetic ----

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
    return Vec3{a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
    return Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator-(const Vec3& a) { return Vec3{-a.x, -a.y, -a.z}; }
// s * v: each component s * v[i].
inline Vec3 operator*(double s, const Vec3& v) { return Vec3{s * v.x, s * v.y, s * v.z}; }
// v / s: each component v[i] / s.
inline Vec3 operator/(const Vec3& v, double s) { return Vec3{v.x / s, v.y / s, v.z / s}; }

inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// a x b = (a.y*b.z - a.z*b.y, a.z*b.x - a.x*b.z, a.x*b.y - a.y*b.x).
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// sqrt(x*x + y*y + z*z).
inline double length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// v divided component by component by its length.
inline Vec3 unit(const Vec3& v) { return v / length(v); }

inline bool isExactZero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// M * v, row by row: M[r][0]*v.x + M[r][1]*v.y + M[r][2]*v.z.
inline Vec3 mul(const Matrix3x3& a, const Vec3& v) {
    const double* m = a.m;
    return Vec3{m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

// Hamilton product a*b (rotates by b first, then by a).
inline Quat mulQ(const Quat& a, const Quat& b) {
    return Quat{a.w * b.x + b.w * a.x + a.y * b.z - a.z * b.y,
                a.w * b.y + b.w * a.y + a.z * b.x - a.x * b.z,
                a.w * b.z + b.w * a.z + a.x * b.y - a.y * b.x,
                a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Vector part of q*(v,0)*conj(q); q is not normalised.
inline Vec3 rotate(const Vec3& v, const Quat& q) {
    const double tx = q.w * v.x + q.y * v.z - q.z * v.y;
    const double ty = q.w * v.y + q.z * v.x - q.x * v.z;
    const double tz = q.w * v.z + q.x * v.y - q.y * v.x;
    const double tw = -(q.x * v.x + q.y * v.y + q.z * v.z);
    return Vec3{q.w * tx - tw * q.x - ty * q.z + tz * q.y,
                q.w * ty - tw * q.y - tz * q.x + tx * q.z,
                q.w * tz - tw * q.z - tx * q.y + ty * q.x};
}

// Quaternion of the rotation vector v (axis = direction, angle = length).
inline Quat quatFromRotVec(const Vec3& v) {
    const double theta = length(v);
    if (theta == 0.0) return Quat{0.0, 0.0, 0.0, 1.0};  // cos(0)
    // A NaN length lands here too. The library's own correctly rounded sine
    // and cosine give the same bits on every platform.
    const double s = sine(theta / 2.0) / theta;
    return Quat{v.x * s, v.y * s, v.z * s, cosine(theta / 2.0)};
}

}  // namespace torvik

#endif  // TORVIK_SRC_MATH_MATH_H
