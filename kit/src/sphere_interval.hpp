// Sphere intervals along one axis, shared by the sweep-and-prune pass and the
// kit's sleeping test: two ordinary bodies whose intervals do not overlap
// provably fail the library's bounding-sphere test.
#ifndef TORVIK_KIT_SRC_SPHERE_INTERVAL_HPP
#define TORVIK_KIT_SRC_SPHERE_INTERVAL_HPP

#include <cmath>

namespace torvik::kit::detail {

// Bodies with every coordinate and the radius finite and of magnitude at most
// 2^500 are swept; the others (NaN, infinities, huge values) are special.
constexpr double kOrdinaryLimit = 0x1p500;

inline bool ordinary(const double* p, double r) {
    // A NaN fails every comparison and so makes the body special.
    return std::fabs(p[0]) <= kOrdinaryLimit && std::fabs(p[1]) <= kOrdinaryLimit &&
           std::fabs(p[2]) <= kOrdinaryLimit && std::fabs(r) <= kOrdinaryLimit;
}

// Interval of an ordinary body along the sweep axis: centre c, half-width
// |radius| widened by m = 2^-30 * (|c| + |radius|) + 2^-460.
//
// Why a pair dropped by the sweep fails the exact test. Let u = 2^-53 and take
// two ordinary bodies a, b with computed lo_b > hi_a. Each of hi = (c + r) + m
// and lo = (c - r) - m is two roundings, off by at most 3u(|c| + r) plus an
// absolute 2^-1074 per rounding; m itself is at least 2^-30(1 - 2u)(|c| + r)
// + 2^-460(1 - u). Hence, with r = |radius|, the true centre distance along
// the axis is |dx| > r_a + r_b + 2^-31(r_a + r_b) + 2^-460. In the exact test
// no value overflows (|dx| <= 2^502) and dx^2 > 2^-920 does not underflow, so
// each of the two subtractions, three squares and two additions of
// nonnegative terms and the square root loses at most a factor (1 - u): the
// computed distance is at least |dx|(1 - 3u), with the other two axes only
// adding. The computed radius sum is at most (r_a + r_b)(1 + u) (negative
// radii only make it smaller). Since (1 + 2^-31)(1 - 3u) > 1 + u, the sum is
// below the distance and the pair fails, as it does in the driver.
inline void interval(double c, double radius, double& lo, double& hi) {
    const double r = std::fabs(radius);
    const double m = 0x1p-30 * (std::fabs(c) + r) + 0x1p-460;
    lo = (c - r) - m;
    hi = (c + r) + m;
}

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_SRC_SPHERE_INTERVAL_HPP
