// Two doubles handled as one value: an SSE2 register on x86 (the baseline of
// x86-64), a plain pair of doubles on every other target.
//
// Each lane is computed with exactly the IEEE operation its scalar form uses
// (add, subtract, multiply, divide and square root are correctly rounded,
// comparisons are ordered, so a NaN fails every one of them, and fabs clears
// the sign bit); nothing is fused, so both forms give the same bits. Code
// written with these types runs two boxes, two corners or two edges in one
// instruction and still equals its scalar original.
#ifndef TORVIK_SRC_BOX_LANES_H
#define TORVIK_SRC_BOX_LANES_H

#include <cmath>

// TORVIK_LANES_SCALAR selects the plain pairs on x86 too (to check that both
// forms give the same bits).
#if !defined(TORVIK_LANES_SCALAR) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define TORVIK_LANES_SSE2 1
#else
#define TORVIK_LANES_SSE2 0
#endif

namespace torvik {

#if TORVIK_LANES_SSE2

struct D2 {
    __m128d v;
};
struct M2 {
    __m128d v;
};

inline D2 d2(double lo, double hi) { return D2{_mm_set_pd(hi, lo)}; }
inline D2 splat(double x) { return D2{_mm_set1_pd(x)}; }
inline D2 load2(const double* p) { return D2{_mm_loadu_pd(p)}; }
inline void store2(double* p, D2 a) { _mm_storeu_pd(p, a.v); }
inline double lo(D2 a) { return _mm_cvtsd_f64(a.v); }
inline double hi(D2 a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }
inline D2 swapLanes(D2 a) { return D2{_mm_shuffle_pd(a.v, a.v, 1)}; }
inline D2 operator+(D2 a, D2 b) { return D2{_mm_add_pd(a.v, b.v)}; }
inline D2 operator-(D2 a, D2 b) { return D2{_mm_sub_pd(a.v, b.v)}; }
inline D2 operator*(D2 a, D2 b) { return D2{_mm_mul_pd(a.v, b.v)}; }
inline D2 operator/(D2 a, D2 b) { return D2{_mm_div_pd(a.v, b.v)}; }
inline D2 operator-(D2 a) { return D2{_mm_xor_pd(a.v, _mm_set1_pd(-0.0))}; }
inline D2 abs2(D2 a) { return D2{_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
inline D2 sqrt2(D2 a) { return D2{_mm_sqrt_pd(a.v)}; }
inline M2 operator<(D2 a, D2 b) { return M2{_mm_cmplt_pd(a.v, b.v)}; }
inline M2 operator<=(D2 a, D2 b) { return M2{_mm_cmple_pd(a.v, b.v)}; }
inline M2 operator>(D2 a, D2 b) { return M2{_mm_cmplt_pd(b.v, a.v)}; }
inline M2 operator>=(D2 a, D2 b) { return M2{_mm_cmple_pd(b.v, a.v)}; }
inline M2 operator&(M2 a, M2 b) { return M2{_mm_and_pd(a.v, b.v)}; }
inline M2 operator|(M2 a, M2 b) { return M2{_mm_or_pd(a.v, b.v)}; }
// Bit 0 for the low lane, bit 1 for the high lane.
inline unsigned bits(M2 m) { return static_cast<unsigned>(_mm_movemask_pd(m.v)); }

#else

struct D2 {
    double l, h;
};
struct M2 {
    bool l, h;
};

inline D2 d2(double lo, double hi) { return D2{lo, hi}; }
inline D2 splat(double x) { return D2{x, x}; }
inline D2 load2(const double* p) { return D2{p[0], p[1]}; }
inline void store2(double* p, D2 a) {
    p[0] = a.l;
    p[1] = a.h;
}
inline double lo(D2 a) { return a.l; }
inline double hi(D2 a) { return a.h; }
inline D2 swapLanes(D2 a) { return D2{a.h, a.l}; }
inline D2 operator+(D2 a, D2 b) { return D2{a.l + b.l, a.h + b.h}; }
inline D2 operator-(D2 a, D2 b) { return D2{a.l - b.l, a.h - b.h}; }
inline D2 operator*(D2 a, D2 b) { return D2{a.l * b.l, a.h * b.h}; }
inline D2 operator/(D2 a, D2 b) { return D2{a.l / b.l, a.h / b.h}; }
inline D2 operator-(D2 a) { return D2{-a.l, -a.h}; }
inline D2 abs2(D2 a) { return D2{std::fabs(a.l), std::fabs(a.h)}; }
inline D2 sqrt2(D2 a) { return D2{std::sqrt(a.l), std::sqrt(a.h)}; }
inline M2 operator<(D2 a, D2 b) { return M2{a.l < b.l, a.h < b.h}; }
inline M2 operator<=(D2 a, D2 b) { return M2{a.l <= b.l, a.h <= b.h}; }
inline M2 operator>(D2 a, D2 b) { return M2{a.l > b.l, a.h > b.h}; }
inline M2 operator>=(D2 a, D2 b) { return M2{a.l >= b.l, a.h >= b.h}; }
inline M2 operator&(M2 a, M2 b) { return M2{a.l && b.l, a.h && b.h}; }
inline M2 operator|(M2 a, M2 b) { return M2{a.l || b.l, a.h || b.h}; }
inline unsigned bits(M2 m) { return (m.l ? 1u : 0u) | (m.h ? 2u : 0u); }

#endif

// The dot product of two vectors held as lanes, in the order of dot(): x,
// then y, then z.
inline D2 dot2(D2 ax, D2 ay, D2 az, D2 bx, D2 by, D2 bz) { return ax * bx + ay * by + az * bz; }

}  // namespace torvik

#endif  // TORVIK_SRC_BOX_LANES_H
