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
#include "body_state.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sphere_interval.hpp"
#include "torvik.h"

namespace torvik::kit {
namespace {

using detail::interval;
using detail::ordinary;

// The driver's sphere test, operation for operation.
inline bool spheresTouch(const double* pos, const double* radius, int i, int j) {
    const double* a = pos + 3 * i;
    const double* b = pos + 3 * j;
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return radius[j] + radius[i] >= std::sqrt(dx * dx + dy * dy + dz * dz);
}

inline std::uint64_t pairKey(int i, int j) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32) |
           static_cast<std::uint32_t>(j);
}

}  // namespace

int sweepAndPruneCollisionPass(SweepPruneWorkspace& ws, int bodyCount, double wakeImpulse,
                               int* bodyState, const double* bodyBoxSize, const double* bodyRadius,
                               const double* bodyRestitution, const double* bodyFriction,
                               int* bodyDeferCount, int* bodyContactCount, const int* bodyDeferFlag,
                               double* bodyContactPosSum, double* bodyNormalSum,
                               double* bodyPushSum, const double* bodyPos, const double* bodyMass,
                               double* bodyVel, const double* bodyInvInertia, double* bodyAngVel,
                               const double* bodyVerts) {
    if (bodyCount < 2) return 1;

    // Sweep along the axis over which the ordinary bodies spread most, in
    // columns across the other two; the choice only affects how many
    // candidates there are, never the result.
    ws.special.clear();
    double mins[3] = {0.0, 0.0, 0.0}, maxs[3] = {0.0, 0.0, 0.0};
    double maxRadius = 0.0;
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
        const double r = std::fabs(bodyRadius[i]);
        if (r > maxRadius) maxRadius = r;
        any = true;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (maxs[k] - mins[k] > maxs[axis] - mins[axis]) axis = k;
    const int across[2] = {(axis + 1) % 3, (axis + 2) % 3};

    // Columns of width w across the two other axes. Two bodies whose spheres
    // touch are at most |r_i| + |r_j| <= 2 maxRadius apart along each axis
    // (up to a factor 1 + 4u, u = 2^-53, from the exact test's rounding), and
    // w exceeds that by a factor 1 + 2^-21. The column index is the rounded
    // quotient (p - min) / w, at most 2^20 (w is widened for wide scenes), so
    // the quotients of two such bodies differ by less than
    // 1 / (1 + 2^-21) + 2^-31 < 1: their columns are equal or adjacent.
    double w = 2.0 * maxRadius * (1.0 + 0x1p-20) + 0x1p-1000;
    for (const int k : across)
        if ((maxs[k] - mins[k]) / w > 0x1p20) w = (maxs[k] - mins[k]) * 0x1p-20;

    const std::size_t ordinaryCount = static_cast<std::size_t>(bodyCount) - ws.special.size();
    // Visit the bodies in the last call's order when it is a permutation of
    // this scene's bodies (the order never changes a result, only the cost of
    // the sort).
    if (ws.order.size() != static_cast<std::size_t>(bodyCount)) {
        ws.order.resize(static_cast<std::size_t>(bodyCount));
        for (int i = 0; i < bodyCount; ++i) ws.order[static_cast<std::size_t>(i)] = i;
    }
    ws.intervals.resize(ordinaryCount);
    std::size_t n = 0;
    double maxWidth = 0.0, maxAbs = 0.0;
    for (const int i : ws.order) {
        const double* p = bodyPos + 3 * i;
        if (!ordinary(p, bodyRadius[i])) continue;
        SweepPruneWorkspace::Interval& iv = ws.intervals[n++];
        interval(p[axis], bodyRadius[i], iv.lo, iv.hi);
        iv.body = i;
        const auto cy = static_cast<std::uint64_t>((p[across[0]] - mins[across[0]]) / w);
        const auto cz = static_cast<std::uint64_t>((p[across[1]] - mins[across[1]]) / w);
        iv.column = (cy << 32) | (cz + 1);  // +1: the column to the left is never negative
        if (iv.hi - iv.lo > maxWidth) maxWidth = iv.hi - iv.lo;
        if (std::fabs(iv.lo) > maxAbs) maxAbs = std::fabs(iv.lo);
        if (std::fabs(iv.hi) > maxAbs) maxAbs = std::fabs(iv.hi);
    }
    const auto before = [](const SweepPruneWorkspace::Interval& a,
                           const SweepPruneWorkspace::Interval& b) {
        return a.column < b.column || (a.column == b.column && a.lo < b.lo);
    };
    // Insertion sort for a nearly sorted order, a full sort when it is not.
    std::size_t moves = 0;
    const std::size_t moveLimit = 8 * ordinaryCount + 64;
    for (std::size_t k = 1; k < ordinaryCount && moves <= moveLimit; ++k) {
        const SweepPruneWorkspace::Interval x = ws.intervals[k];
        std::size_t h = k;
        for (; h > 0 && before(x, ws.intervals[h - 1]); --h) ws.intervals[h] = ws.intervals[h - 1];
        ws.intervals[h] = x;
        moves += k - h;
    }
    if (moves > moveLimit) std::sort(ws.intervals.begin(), ws.intervals.end(), before);
    for (std::size_t k = 0; k < ordinaryCount; ++k) ws.order[k] = ws.intervals[k].body;
    for (std::size_t k = 0; k < ws.special.size(); ++k) ws.order[ordinaryCount + k] = ws.special[k];

    // Candidates: overlapping intervals in the same column (each pair found
    // from the one that comes first) and in the four columns ahead (right,
    // and the three in the next row), so that every pair of equal or
    // adjacent columns is looked at once; the exact test decides each.
    ws.pairs.clear();
    const SweepPruneWorkspace::Interval* iv = ws.intervals.data();
    // The ends once more, in the sorted order and apart, for the scans below,
    // and each body's position and radius (copies) in the same order.
    ws.lo.resize(ordinaryCount);
    ws.hi.resize(ordinaryCount);
    ws.spheres.resize(4 * ordinaryCount);
    double* const los = ws.lo.data();
    double* const his = ws.hi.data();
    double* const spheres = ws.spheres.data();
    for (std::size_t k = 0; k < ordinaryCount; ++k) {
        los[k] = iv[k].lo;
        his[k] = iv[k].hi;
        const int i = iv[k].body;
        spheres[4 * k] = bodyPos[3 * i];
        spheres[4 * k + 1] = bodyPos[3 * i + 1];
        spheres[4 * k + 2] = bodyPos[3 * i + 2];
        spheres[4 * k + 3] = bodyRadius[i];
    }
    // In a column ahead, intervals starting before lo - reach cannot reach lo:
    // reach is twice the widest interval plus 2^-30 of the largest end, far
    // above the rounding of lo - reach.
    const double reach = 2.0 * maxWidth + 0x1p-30 * maxAbs;
    constexpr std::uint64_t kAhead[4] = {1u, (1ull << 32) - 1u, 1ull << 32, (1ull << 32) + 1u};
    std::size_t next[4] = {0, 0, 0, 0};
    // The driver's sphere test on the copies of the bodies in sorted places
    // sa and sb, with the lower body index as i.
    const auto candidate = [&](std::size_t sa, std::size_t sb) {
        const bool aFirst = iv[sa].body < iv[sb].body;
        const std::size_t si = aFirst ? sa : sb, sj = aFirst ? sb : sa;
        const double* a = spheres + 4 * si;
        const double* b = spheres + 4 * sj;
        const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        if (b[3] + a[3] >= std::sqrt(dx * dx + dy * dy + dz * dz))
            ws.pairs.push_back(pairKey(iv[si].body, iv[sj].body));
    };
    // Every interval of [from, to) that overlaps [lo, hi], without a branch
    // per interval.
    const auto overlapping = [&](std::size_t body, double lo, double hi, std::size_t from,
                                 std::size_t to) {
        std::size_t b = from;
#if defined(__SSE2__)
        const __m128d vlo = _mm_set1_pd(lo), vhi = _mm_set1_pd(hi);
        for (; b + 2 <= to; b += 2) {
            const __m128d hit = _mm_and_pd(_mm_cmple_pd(_mm_loadu_pd(los + b), vhi),
                                           _mm_cmpge_pd(_mm_loadu_pd(his + b), vlo));
            const int mask = _mm_movemask_pd(hit);
            if (mask != 0) {
                if (mask & 1) candidate(body, b);
                if (mask & 2) candidate(body, b + 1);
            }
        }
#endif
        for (; b < to; ++b)
            if ((los[b] <= hi) & (his[b] >= lo)) candidate(body, b);
    };
    // The rest of a body's column and the column to its right are one run of
    // the sorted order, and so are the three columns of the next row: where
    // both runs are short, every interval in them is compared; elsewhere the
    // intervals are scanned from the low end on.
    constexpr std::size_t kShortRun = 48;
    std::uint64_t runColumn = ~0ull;  // no column: indices are below 2^53
    std::size_t rightEnd = 0, rowBegin = 0, rowEnd = 0;
    for (std::size_t a = 0; a < ordinaryCount; ++a) {
        const std::uint64_t column = iv[a].column;
        const double lo = los[a], hi = his[a];
        if (column != runColumn) {
            runColumn = column;
            while (rightEnd < ordinaryCount && iv[rightEnd].column <= column + 1u) ++rightEnd;
            while (rowBegin < ordinaryCount && iv[rowBegin].column < column + kAhead[1]) ++rowBegin;
            if (rowEnd < rowBegin) rowEnd = rowBegin;
            while (rowEnd < ordinaryCount && iv[rowEnd].column <= column + kAhead[3]) ++rowEnd;
        }
        if (rightEnd - a <= kShortRun && rowEnd - rowBegin <= kShortRun) {
            overlapping(a, lo, hi, a + 1, rightEnd);
            overlapping(a, lo, hi, rowBegin, rowEnd);
            continue;
        }
        for (std::size_t b = a + 1; b < ordinaryCount && iv[b].column == column && los[b] <= hi;
             ++b)
            candidate(a, b);
        const double from = lo - reach;
        for (int o = 0; o < 4; ++o) {
            const std::uint64_t target = column + kAhead[o];
            std::size_t q = next[o];
            while (q < ordinaryCount &&
                   (iv[q].column < target || (iv[q].column == target && los[q] < from)))
                ++q;
            next[o] = q;
            for (; q < ordinaryCount && iv[q].column == target && los[q] <= hi; ++q)
                if (his[q] >= lo) candidate(a, q);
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
    // Into (i, j) order: placed by i (counted first), then an insertion sort,
    // which only has to order each body's few partners.
    {
        const std::size_t pairCount = ws.pairs.size();
        ws.firstPair.assign(static_cast<std::size_t>(bodyCount) + 1u, 0u);
        std::uint32_t* const first = ws.firstPair.data();
        for (const std::uint64_t key : ws.pairs) ++first[(key >> 32) + 1u];
        for (int i = 0; i < bodyCount; ++i) first[i + 1] += first[i];
        ws.sortedPairs.resize(pairCount);
        std::uint64_t* const sorted = ws.sortedPairs.data();
        for (const std::uint64_t key : ws.pairs) sorted[first[key >> 32]++] = key;
        for (std::size_t k = 1; k < pairCount; ++k) {
            const std::uint64_t x = sorted[k];
            std::size_t h = k;
            for (; h > 0 && x < sorted[h - 1]; --h) sorted[h] = sorted[h - 1];
            sorted[h] = x;
        }
        ws.pairs.swap(ws.sortedPairs);
    }

    // The driver's steps for every kept pair, in (i, j) order.
    for (const std::uint64_t key : ws.pairs) {
        const int i = static_cast<int>(key >> 32);
        const int j = static_cast<int>(key & 0xffffffffu);
        if (bodyState[i] == detail::kResting && bodyState[j] == detail::kResting) continue;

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
                if (bodyState[i] == detail::kResting) bodyState[i] = 0;
                if (bodyState[j] == detail::kResting) bodyState[j] = 0;
            }
        } else if (AddCollisionPosFromBoxToBox(
                       bodyVerts + 24 * i, bodyVerts + 24 * j, bodyBoxSize + 3 * i,
                       bodyBoxSize + 3 * j, bodyContactPosSum + 3 * i, bodyContactPosSum + 3 * j,
                       bodyNormalSum + 3 * i, bodyNormalSum + 3 * j, bodyPushSum + 3 * i,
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
