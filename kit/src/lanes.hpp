// Two doubles side by side, for the solver's passes: SSE2 on x86, NEON on
// aarch64, SIMD128 on WebAssembly, two plain doubles elsewhere. Only
// correctly rounded operations (+, -, *, /, sqrt), exact comparisons and
// selects: each lane gives exactly the bits of the same expression on
// doubles, on every target (there is no fused multiply-add here, and
// -ffp-contract=off keeps the compilers from making one).
//
// The same code is written once for a Lane and for a double: the overloads
// below (select, lesser, greater, ...) exist for both, so a template over
// the number type runs either as two lanes or as the one-lane twin.
#ifndef TORVIK_KIT_LANES_HPP
#define TORVIK_KIT_LANES_HPP

#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define TORVIK_KIT_LANES_SSE2 1
#include <emmintrin.h>
#elif defined(__aarch64__) || defined(_M_ARM64)
#define TORVIK_KIT_LANES_NEON 1
#include <arm_neon.h>
#elif defined(__wasm_simd128__)
#define TORVIK_KIT_LANES_WASM 1
#include <wasm_simd128.h>
#endif

namespace torvik::kit::detail {

constexpr int kLanes = 2;

#if defined(TORVIK_KIT_LANES_SSE2)

struct Lane {
    __m128d v;
};
struct LaneMask {
    __m128d m;
};
inline Lane loadLane(const double* p) { return {_mm_loadu_pd(p)}; }
inline void storeLane(double* p, Lane x) { _mm_storeu_pd(p, x.v); }
inline Lane lanes(double a, double b) { return {_mm_set_pd(b, a)}; }
inline Lane splat(double a) { return {_mm_set1_pd(a)}; }
inline Lane operator+(Lane a, Lane b) { return {_mm_add_pd(a.v, b.v)}; }
inline Lane operator-(Lane a, Lane b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Lane operator*(Lane a, Lane b) { return {_mm_mul_pd(a.v, b.v)}; }
inline Lane operator/(Lane a, Lane b) { return {_mm_div_pd(a.v, b.v)}; }
inline Lane operator-(Lane a) { return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))}; }
inline Lane squareRoot(Lane a) { return {_mm_sqrt_pd(a.v)}; }
inline LaneMask less(Lane a, Lane b) { return {_mm_cmplt_pd(a.v, b.v)}; }
inline LaneMask greater(Lane a, Lane b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
inline LaneMask both(LaneMask a, LaneMask b) { return {_mm_and_pd(a.m, b.m)}; }
inline LaneMask butNot(LaneMask a, LaneMask b) { return {_mm_andnot_pd(b.m, a.m)}; }
inline Lane select(LaneMask m, Lane a, Lane b) {
    return {_mm_or_pd(_mm_and_pd(m.m, a.v), _mm_andnot_pd(m.m, b.v))};
}
inline bool any(LaneMask m) { return _mm_movemask_pd(m.m) != 0; }
inline bool every(LaneMask m) { return _mm_movemask_pd(m.m) == 3; }
inline double laneOf(Lane x, int j) {
    return _mm_cvtsd_f64(j == 0 ? x.v : _mm_unpackhi_pd(x.v, x.v));
}
inline LaneMask loadMask(const std::uint64_t* p) {
    return {_mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))};
}

#elif defined(TORVIK_KIT_LANES_NEON)

struct Lane {
    float64x2_t v;
};
struct LaneMask {
    uint64x2_t m;
};
inline Lane loadLane(const double* p) { return {vld1q_f64(p)}; }
inline void storeLane(double* p, Lane x) { vst1q_f64(p, x.v); }
inline Lane lanes(double a, double b) { return {vsetq_lane_f64(b, vdupq_n_f64(a), 1)}; }
inline Lane splat(double a) { return {vdupq_n_f64(a)}; }
inline Lane operator+(Lane a, Lane b) { return {vaddq_f64(a.v, b.v)}; }
inline Lane operator-(Lane a, Lane b) { return {vsubq_f64(a.v, b.v)}; }
inline Lane operator*(Lane a, Lane b) { return {vmulq_f64(a.v, b.v)}; }
inline Lane operator/(Lane a, Lane b) { return {vdivq_f64(a.v, b.v)}; }
inline Lane operator-(Lane a) { return {vnegq_f64(a.v)}; }
inline Lane squareRoot(Lane a) { return {vsqrtq_f64(a.v)}; }
inline LaneMask less(Lane a, Lane b) { return {vcltq_f64(a.v, b.v)}; }
inline LaneMask greater(Lane a, Lane b) { return {vcgtq_f64(a.v, b.v)}; }
inline LaneMask both(LaneMask a, LaneMask b) { return {vandq_u64(a.m, b.m)}; }
inline LaneMask butNot(LaneMask a, LaneMask b) { return {vbicq_u64(a.m, b.m)}; }
inline Lane select(LaneMask m, Lane a, Lane b) { return {vbslq_f64(m.m, a.v, b.v)}; }
inline bool any(LaneMask m) { return (vgetq_lane_u64(m.m, 0) | vgetq_lane_u64(m.m, 1)) != 0; }
inline bool every(LaneMask m) { return (vgetq_lane_u64(m.m, 0) & vgetq_lane_u64(m.m, 1)) != 0; }
inline double laneOf(Lane x, int j) {
    return j == 0 ? vgetq_lane_f64(x.v, 0) : vgetq_lane_f64(x.v, 1);
}
inline LaneMask loadMask(const std::uint64_t* p) {
    return {vld1q_u64(reinterpret_cast<const uint64_t*>(p))};
}

#elif defined(TORVIK_KIT_LANES_WASM)

struct Lane {
    v128_t v;
};
struct LaneMask {
    v128_t m;
};
inline Lane loadLane(const double* p) { return {wasm_v128_load(p)}; }
inline void storeLane(double* p, Lane x) { wasm_v128_store(p, x.v); }
inline Lane lanes(double a, double b) { return {wasm_f64x2_make(a, b)}; }
inline Lane splat(double a) { return {wasm_f64x2_splat(a)}; }
inline Lane operator+(Lane a, Lane b) { return {wasm_f64x2_add(a.v, b.v)}; }
inline Lane operator-(Lane a, Lane b) { return {wasm_f64x2_sub(a.v, b.v)}; }
inline Lane operator*(Lane a, Lane b) { return {wasm_f64x2_mul(a.v, b.v)}; }
inline Lane operator/(Lane a, Lane b) { return {wasm_f64x2_div(a.v, b.v)}; }
inline Lane operator-(Lane a) { return {wasm_f64x2_neg(a.v)}; }
inline Lane squareRoot(Lane a) { return {wasm_f64x2_sqrt(a.v)}; }
inline LaneMask less(Lane a, Lane b) { return {wasm_f64x2_lt(a.v, b.v)}; }
inline LaneMask greater(Lane a, Lane b) { return {wasm_f64x2_gt(a.v, b.v)}; }
inline LaneMask both(LaneMask a, LaneMask b) { return {wasm_v128_and(a.m, b.m)}; }
inline LaneMask butNot(LaneMask a, LaneMask b) { return {wasm_v128_andnot(a.m, b.m)}; }
inline Lane select(LaneMask m, Lane a, Lane b) { return {wasm_v128_bitselect(a.v, b.v, m.m)}; }
inline bool any(LaneMask m) { return wasm_v128_any_true(m.m); }
inline bool every(LaneMask m) { return wasm_i64x2_all_true(m.m); }
inline double laneOf(Lane x, int j) {
    return j == 0 ? wasm_f64x2_extract_lane(x.v, 0) : wasm_f64x2_extract_lane(x.v, 1);
}
inline LaneMask loadMask(const std::uint64_t* p) { return {wasm_v128_load(p)}; }

#else

// Plain doubles, lane by lane.
struct Lane {
    double v[2];
};
struct LaneMask {
    bool m[2];
};
inline Lane loadLane(const double* p) { return {{p[0], p[1]}}; }
inline void storeLane(double* p, Lane x) { p[0] = x.v[0], p[1] = x.v[1]; }
inline Lane lanes(double a, double b) { return {{a, b}}; }
inline Lane splat(double a) { return {{a, a}}; }
inline Lane operator+(Lane a, Lane b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline Lane operator-(Lane a, Lane b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
inline Lane operator*(Lane a, Lane b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
inline Lane operator/(Lane a, Lane b) { return {{a.v[0] / b.v[0], a.v[1] / b.v[1]}}; }
inline Lane operator-(Lane a) { return {{-a.v[0], -a.v[1]}}; }
inline Lane squareRoot(Lane a) { return {{std::sqrt(a.v[0]), std::sqrt(a.v[1])}}; }
inline LaneMask less(Lane a, Lane b) { return {{a.v[0] < b.v[0], a.v[1] < b.v[1]}}; }
inline LaneMask greater(Lane a, Lane b) { return {{a.v[0] > b.v[0], a.v[1] > b.v[1]}}; }
inline LaneMask both(LaneMask a, LaneMask b) { return {{a.m[0] && b.m[0], a.m[1] && b.m[1]}}; }
inline LaneMask butNot(LaneMask a, LaneMask b) { return {{a.m[0] && !b.m[0], a.m[1] && !b.m[1]}}; }
inline Lane select(LaneMask m, Lane a, Lane b) {
    return {{m.m[0] ? a.v[0] : b.v[0], m.m[1] ? a.v[1] : b.v[1]}};
}
inline bool any(LaneMask m) { return m.m[0] || m.m[1]; }
inline bool every(LaneMask m) { return m.m[0] && m.m[1]; }
inline double laneOf(Lane x, int j) { return x.v[j]; }
inline LaneMask loadMask(const std::uint64_t* p) { return {{p[0] != 0u, p[1] != 0u}}; }

#endif

// The one-lane twins.
inline double squareRoot(double a) { return std::sqrt(a); }
inline bool less(double a, double b) { return a < b; }
inline bool greater(double a, double b) { return a > b; }
inline bool both(bool a, bool b) { return a && b; }
inline bool butNot(bool a, bool b) { return a && !b; }
inline double select(bool m, double a, double b) { return m ? a : b; }
inline bool any(bool m) { return m; }
inline bool every(bool m) { return m; }

// std::max and std::min as they are defined, (a < b) ? b : a and
// (b < a) ? b : a, which decides NaN and signed zeros (a hardware max
// instruction decides them otherwise).
template <class T>
inline T largest(T a, T b) {
    return select(less(a, b), b, a);
}
template <class T>
inline T smallest(T a, T b) {
    return select(less(b, a), b, a);
}

// The mask type of a number type: LaneMask for a Lane, bool for a double.
template <class T>
struct MaskOf {
    using Type = bool;
};
template <>
struct MaskOf<Lane> {
    using Type = LaneMask;
};

// A constant in every lane.
template <class T>
inline T broadcast(double a);
template <>
inline double broadcast<double>(double a) {
    return a;
}
template <>
inline Lane broadcast<Lane>(double a) {
    return splat(a);
}

// Reading and writing lane j of an array of kLanes doubles (every lane for
// a Lane, j is then 0).
template <class T>
inline T loadAt(const double* p, int j);
template <>
inline double loadAt<double>(const double* p, int j) {
    return p[j];
}
template <>
inline Lane loadAt<Lane>(const double* p, int) {
    return loadLane(p);
}
inline void storeAt(double* p, int j, double x) { p[j] = x; }
inline void storeAt(double* p, int, Lane x) { storeLane(p, x); }
template <class T>
inline typename MaskOf<T>::Type loadMaskAt(const std::uint64_t* p, int j);
template <>
inline bool loadMaskAt<double>(const std::uint64_t* p, int j) {
    return p[j] != 0u;
}
template <>
inline LaneMask loadMaskAt<Lane>(const std::uint64_t* p, int) {
    return loadMask(p);
}

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_LANES_HPP
