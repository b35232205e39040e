// Sweep-and-prune pair pass.
//
// The library's driver visits every pair i < j, skips pairs of two resting
// bodies, keeps a pair when radius[j] + radius[i] >= |pos[i] - pos[j]| and
// then runs the box-box contact and, on the immediate path, the impulse. Here
// the pairs that can pass that sphere test are found by sorting bodies along
// one axis; the exact sphere test then decides each candidate, and the kept
// pairs are processed in the driver's (i, j) order with the driver's per-pair
// steps, through the library's exported functions. Positions and radii are not
// changed by the pass, so a pair's sphere test gives the same answer whenever
// it is evaluated; the state filter, which impulses can change (waking), is
// evaluated when the pair is processed, as in the driver.
#include "torvik/sweep_prune.hpp"

#include <algorithm>
#include <cmath>

#include "torvik.h"

namespace torvik::kit {
namespace {

// The driver's sphere test, operation for operation.
inline bool spheresTouch(const double* pos, const double* radius, int i, int j) {
    const double* a = pos + 3 * i;
    const double* b = pos + 3 * j;
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return radius[j] + radius[i] >= std::sqrt(dx * dx + dy * dy + dz * dz);
}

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

inline std::uint64_t pairKey(int i, int j) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32) |
           static_cast<std::uint32_t>(j);
}

}  // namespace

int sweepAndPruneCollisionPass(SweepPruneWorkspace& ws, int bodyCount, double wakeImpulse,
                               int* bodyState, const double* bodyBoxSize,
                               const double* bodyRadius, const double* bodyRestitution,
                               const double* bodyFriction, int* bodyDeferCount,
                               int* bodyContactCount, const int* bodyDeferFlag,
                               double* bodyContactPosSum, double* bodyNormalSum,
                               double* bodyPushSum, const double* bodyPos,
                               const double* bodyMass, double* bodyVel,
                               const double* bodyInvInertia, double* bodyAngVel,
                               const double* bodyVerts) {
    if (bodyCount < 2) return 1;

    // Sweep along the axis over which the ordinary bodies spread most; the
    // choice only affects how many candidates there are, never the result.
    ws.special.clear();
    double mins[3] = {0.0, 0.0, 0.0}, maxs[3] = {0.0, 0.0, 0.0};
    bool any = false;
    for (int i = 0; i < bodyCount; ++i) {
        const double* p = bodyPos + 3 * i;
        if (!ordinary(p, bodyRadius[i])) {
            ws.special.push_back(i);
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            if (!any || p[k] < mins[k]) mins[k] = p[k];
            if (!any || p[k] > maxs[k]) maxs[k] = p[k];
        }
        any = true;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (maxs[k] - mins[k] > maxs[axis] - mins[axis]) axis = k;

    const std::size_t ordinaryCount =
        static_cast<std::size_t>(bodyCount) - ws.special.size();
    ws.intervals.resize(ordinaryCount);
    std::size_t n = 0;
    std::size_t s = 0;
    for (int i = 0; i < bodyCount; ++i) {
        if (s < ws.special.size() && ws.special[s] == i) {
            ++s;
            continue;
        }
        SweepPruneWorkspace::Interval& iv = ws.intervals[n++];
        interval(bodyPos[3 * i + axis], bodyRadius[i], iv.lo, iv.hi);
        iv.body = i;
    }
    std::sort(ws.intervals.begin(), ws.intervals.end(),
              [](const SweepPruneWorkspace::Interval& a, const SweepPruneWorkspace::Interval& b) {
                  return a.lo < b.lo;
              });

    // Candidates: overlapping intervals (each pair found once, from the one
    // that comes first in the sorted order), decided by the exact test.
    ws.pairs.clear();
    const SweepPruneWorkspace::Interval* iv = ws.intervals.data();
    for (std::size_t a = 0; a < ordinaryCount; ++a) {
        const double hi = iv[a].hi;
        const int ia = iv[a].body;
        for (std::size_t b = a + 1; b < ordinaryCount && iv[b].lo <= hi; ++b) {
            const int ib = iv[b].body;
            const int i = ia < ib ? ia : ib;
            const int j = ia < ib ? ib : ia;
            if (spheresTouch(bodyPos, bodyRadius, i, j)) ws.pairs.push_back(pairKey(i, j));
        }
    }
    // Special bodies: the exact test against every ordinary body and every
    // later special body, so that each pair is tested once.
    const std::size_t specialCount = ws.special.size();
    for (std::size_t k = 0; k < specialCount; ++k) {
        const int sp = ws.special[k];
        std::size_t skip = 0;
        for (int o = 0; o < bodyCount; ++o) {
            if (skip < specialCount && ws.special[skip] == o) {
                ++skip;
                continue;
            }
            const int i = sp < o ? sp : o;
            const int j = sp < o ? o : sp;
            if (spheresTouch(bodyPos, bodyRadius, i, j)) ws.pairs.push_back(pairKey(i, j));
        }
        for (std::size_t k2 = k + 1; k2 < specialCount; ++k2) {
            const int j = ws.special[k2];  // sp < j: the list is ascending
            if (spheresTouch(bodyPos, bodyRadius, sp, j)) ws.pairs.push_back(pairKey(sp, j));
        }
    }
    std::sort(ws.pairs.begin(), ws.pairs.end());

    // The driver's steps for every kept pair, in (i, j) order.
    for (const std::uint64_t key : ws.pairs) {
        const int i = static_cast<int>(key >> 32);
        const int j = static_cast<int>(key & 0xffffffffu);
        if (bodyState[i] == -1 && bodyState[j] == -1) continue;

        double pos[3] = {0.0, 0.0, 0.0};
        double pos2[3] = {0.0, 0.0, 0.0};
        double normal[3] = {0.0, 0.0, 0.0};
        double normal2[3] = {0.0, 0.0, 0.0};
        int counter = 0;
        // The flags are added as ints; the sum is formed with wrap-around so
        // that no value of the flags is undefined behaviour.
        const unsigned flagSum =
            static_cast<unsigned>(bodyDeferFlag[i]) + static_cast<unsigned>(bodyDeferFlag[j]);
        if (flagSum == 0u) {
            if (AddCollisionPosFromBoxToBox(bodyVerts + 24 * i, bodyVerts + 24 * j,
                                            bodyBoxSize + 3 * i, bodyBoxSize + 3 * j, pos, pos2,
                                            normal, normal2, bodyPushSum + 3 * i,
                                            bodyPushSum + 3 * j, &counter, &counter) == 0)
                continue;
            double impulse = 0.0;
            SimulateCollisionToObj(bodyPos + 3 * i, bodyPos + 3 * j, bodyMass[i], bodyMass[j],
                                   bodyVel + 3 * i, bodyVel + 3 * j, bodyInvInertia + 9 * i,
                                   bodyInvInertia + 9 * j, bodyAngVel + 3 * i, bodyAngVel + 3 * j,
                                   bodyRestitution[i], bodyRestitution[j], bodyFriction[i],
                                   bodyFriction[j], pos, normal, &impulse);
            if (impulse >= wakeImpulse) {
                if (bodyState[i] == -1) bodyState[i] = 0;
                if (bodyState[j] == -1) bodyState[j] = 0;
            }
        } else if (AddCollisionPosFromBoxToBox(bodyVerts + 24 * i, bodyVerts + 24 * j,
                                               bodyBoxSize + 3 * i, bodyBoxSize + 3 * j,
                                               bodyContactPosSum + 3 * i,
                                               bodyContactPosSum + 3 * j, bodyNormalSum + 3 * i,
                                               bodyNormalSum + 3 * j, bodyPushSum + 3 * i,
                                               bodyPushSum + 3 * j, &counter, &counter) != 0) {
            bodyDeferCount[i] += 1;
            bodyDeferCount[j] += 1;
            bodyContactCount[i] += 1;
            bodyContactCount[j] += 1;
        }
    }
    return 1;
}

}  // namespace torvik::kit
