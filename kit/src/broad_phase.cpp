// The broad phase's sorting and the ordering of its pairs (the sweep itself,
// which calls the caller's pair test, is in broad_phase.hpp).
#include "broad_phase.hpp"

#include <algorithm>
#include <cmath>

namespace torvik::kit::detail {
namespace {

using Entry = BroadPhaseWorkspace::Entry;

// Room for n elements, grown by at least half each time, so that a list
// that keeps reaching new lengths allocates only now and then.
template <class T>
void reserveFor(std::vector<T>& v, std::size_t n) {
    if (v.capacity() < n) v.reserve(std::max(n, v.capacity() + v.capacity() / 2));
}

inline bool before(const Entry& x, const Entry& y) {
    return x.column < y.column ||
           (x.column == y.column && (x.lo < y.lo || (x.lo == y.lo && x.body < y.body)));
}

}  // namespace

double sortBodies(BroadPhaseWorkspace& w, const BroadPhaseInput& in) {
    const int n = in.count;
    const std::size_t un = static_cast<std::size_t>(n);
    const double* pos = in.centre;
    const double* radius = in.radius;
    const double half = 0.5 * in.margin;

    // The special bodies, and the extent and largest radius of the others.
    // Bodies outside the subset are marked 3, as if already placed.
    const std::vector<int>* const subset = in.subset;
    const std::size_t listed = subset != nullptr ? subset->size() : un;
    const auto body = [subset](std::size_t k) {
        return subset != nullptr ? (*subset)[k] : static_cast<int>(k);
    };
    // A subset's marks are reset where the last call set them (its entries
    // and special bodies, every other mark being 3 already), so that a call
    // on a few bodies near the awake ones costs as few.
    if (subset != nullptr) {
        const bool kept = w.mark.size() == un;
        w.mark.resize(un, 3);
        if (kept) {
            for (const Entry& x : w.entries)
                if (static_cast<std::size_t>(x.body) < un)
                    w.mark[static_cast<std::size_t>(x.body)] = 3;
            for (const int i : w.special) w.mark[static_cast<std::size_t>(i)] = 3;
        } else {
            std::fill(w.mark.begin(), w.mark.end(), 3);
        }
        for (std::size_t k = 0; k < listed; ++k) w.mark[static_cast<std::size_t>(body(k))] = 0;
    } else {
        w.mark.assign(un, 0);
    }
    w.special.clear();
    double mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0}, maxRadius = 0.0;
    bool any = false;
    for (std::size_t at = 0; at < listed; ++at) {
        const int i = body(at);
        const double* p = pos + 3 * i;
        if (!ordinary(p, radius[i])) {
            w.special.push_back(i);
            w.mark[static_cast<std::size_t>(i)] = 2;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            if (!any || p[k] < mins[k]) mins[k] = p[k];
            if (!any || p[k] > maxs[k]) maxs[k] = p[k];
        }
        const double r = std::fabs(radius[i]);
        if (r > maxRadius) maxRadius = r;
        any = true;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (maxs[k] - mins[k] > maxs[axis] - mins[axis]) axis = k;
    const int across[2] = {(axis + 1) % 3, (axis + 2) % 3};

    // Columns of width cw across the two other axes, kept from the last call
    // while it is wide enough and not much wider, from origins a column
    // below the lowest bodies on a grid of cw (within 2^52 columns of zero),
    // so that the columns of bodies
    // that stay put do not change as others move (and the last order still
    // nearly holds). Two bodies the test passes are at most
    // |r_i| + |r_j| + margin <= 2 (maxRadius + margin/2) apart along each
    // axis, up to a relative 2^-40, and cw exceeds that by at least a factor
    // 1 + 2^-20. The column index is the rounded quotient (p - origin) / cw,
    // at most 2^20 + 2 (cw is widened for wide scenes), so the quotients of
    // two such bodies differ by less than (1 + 2^-40) / (1 + 2^-20) + 2^-30
    // < 1: their columns are equal or adjacent.
    double need = 2.0 * (maxRadius + half) * (1.0 + 0x1p-20) + 0x1p-1000;
    for (const int k : across) need = std::max(need, (maxs[k] - mins[k]) * 0x1p-20);
    if (!(w.columnWidth >= need && w.columnWidth <= 1.5 * need)) {
        // 1.125 need, rounded up to a 64th of its power of two (exact).
        int exponent = 0;
        std::frexp(1.125 * need, &exponent);
        const double step = std::ldexp(1.0, exponent - 6);
        w.columnWidth = std::ceil(1.125 * need / step) * step;
    }
    const double cw = w.columnWidth;
    double origin[3] = {0, 0, 0};
    for (const int k : across)
        origin[k] = std::fabs(mins[k]) < 0x1p52 * cw ? (std::floor(mins[k] / cw) - 1.0) * cw
                                                     : mins[k];  // no grid so far out

    // Along the sweep axis each body's interval is that of its sphere grown
    // by half the margin, widened by interval() so that two bodies whose
    // intervals do not overlap provably fail the test.
    std::vector<Entry>& e = w.entries;
    for (const Entry& x : e)
        if (x.body >= n) {
            e.clear();  // another scene: no order to keep
            break;
        }
    std::size_t count = 0;
    double maxWidth = 0.0, maxAbs = 0.0;
    const auto fill = [&](Entry& x, int i) {
        const double* p = pos + 3 * i;
        x.body = i;
        interval(p[axis], std::fabs(radius[i]) + half, x.lo, x.hi);
        const auto cy = static_cast<std::uint64_t>((p[across[0]] - origin[across[0]]) / cw);
        const auto cz = static_cast<std::uint64_t>((p[across[1]] - origin[across[1]]) / cw);
        x.column = (cy << 32) | (cz + 1);  // +1: the column to the left is never negative
        maxWidth = std::max(maxWidth, x.hi - x.lo);
        maxAbs = std::max({maxAbs, std::fabs(x.lo), std::fabs(x.hi)});
    };
    // The entries in the last call's order first (the order never changes a
    // result, only the cost of the sort), then the bodies new to them.
    for (const Entry& x : e) {
        const int i = x.body;
        if (w.mark[static_cast<std::size_t>(i)] != 0) continue;
        w.mark[static_cast<std::size_t>(i)] = 1;
        fill(e[count++], i);
    }
    e.resize(count);
    for (std::size_t k = 0; k < listed; ++k) {
        const int i = body(k);
        if (w.mark[static_cast<std::size_t>(i)] != 0) continue;
        w.mark[static_cast<std::size_t>(i)] = 1;
        e.emplace_back();
        fill(e.back(), i);
        ++count;
    }
    // Insertion sort for a nearly sorted order, a full sort when it is not.
    std::size_t moves = 0;
    const std::size_t moveLimit = 8 * count + 64;
    for (std::size_t k = 1; k < count && moves <= moveLimit; ++k) {
        const Entry x = e[k];
        std::size_t h = k;
        for (; h > 0 && before(x, e[h - 1]); --h) e[h] = e[h - 1];
        e[h] = x;
        moves += k - h;
    }
    if (moves > moveLimit) std::sort(e.begin(), e.end(), before);
    w.los.resize(count);
    w.his.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        w.los[k] = e[k].lo;
        w.his[k] = e[k].hi;
    }
    if (in.copySpheres) {
        w.spheres.resize(4 * count);
        for (std::size_t k = 0; k < count; ++k) {
            const int i = e[k].body;
            for (int d = 0; d < 3; ++d) w.spheres[4 * k + d] = pos[3 * i + d];
            w.spheres[4 * k + 3] = radius[i];
        }
    }
    // An interval of width at most maxWidth (1 + u) that overlaps lo starts
    // above lo - reach: twice the widest interval plus 2^-30 of the largest
    // end is far above the rounding of lo - reach (u = 2^-53).
    return 2.0 * maxWidth + 0x1p-30 * maxAbs;
}

// A pair the test passes lies at most |r_i| + |r_j| + margin apart along
// each axis, up to a relative 2^-40 of rounding; the box is grown by that
// bound times 1 + 2^-20 and by 2^-30 of its largest coordinate, far above
// the rounding of its ends.
void bodiesNear(const BroadPhaseInput& in, const std::vector<int>& awake, std::vector<int>& out) {
    const double* const pos = in.centre;
    const double* const radius = in.radius;
    out.clear();
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, awakeRadius = 0.0;
    bool any = false;
    for (const int i : awake) {
        const double* p = pos + 3 * i;
        if (!ordinary(p, radius[i])) continue;  // in no pair
        for (int k = 0; k < 3; ++k) {
            if (!any || p[k] < lo[k]) lo[k] = p[k];
            if (!any || p[k] > hi[k]) hi[k] = p[k];
        }
        awakeRadius = std::fmax(awakeRadius, std::fabs(radius[i]));
        any = true;
    }
    if (!any) return;
    double maxRadius = 0.0;
    for (int i = 0; i < in.count; ++i)
        if (ordinary(pos + 3 * i, radius[i]))
            maxRadius = std::fmax(maxRadius, std::fabs(radius[i]));
    double extent = 0.0;
    for (int k = 0; k < 3; ++k)
        extent = std::fmax(extent, std::fmax(std::fabs(lo[k]), std::fabs(hi[k])));
    const double grow =
        (awakeRadius + maxRadius + in.margin) * (1.0 + 0x1p-20) + 0x1p-30 * extent + 0x1p-1000;
    for (int k = 0; k < 3; ++k) {
        lo[k] -= grow;
        hi[k] += grow;
    }
    for (int i = 0; i < in.count; ++i) {
        const double* p = pos + 3 * i;
        if (p[0] >= lo[0] && p[0] <= hi[0] && p[1] >= lo[1] && p[1] <= hi[1] && p[2] >= lo[2] &&
            p[2] <= hi[2] && ordinary(p, radius[i]))
            out.push_back(i);
    }
}

std::size_t sweepParts(std::size_t entries, const ThreadPool* pool) {
    if (pool == nullptr) return 1;
    return std::min<std::size_t>(entries / 256 + 1, 8 * static_cast<std::size_t>(pool->threads()));
}

void orderPairs(BroadPhaseWorkspace& w, int count, std::size_t lists, ThreadPool* pool) {
    const std::size_t un = static_cast<std::size_t>(count);
    std::size_t found = 0;
    for (std::size_t p = 0; p < lists; ++p) found += w.found[p].size();
    // No pairs now nor at the last call of the same count: firstPair holds
    // zeros already (a scene asleep finds none, step after step).
    if (found == 0 && w.pairs.empty() && w.firstPair.size() == un + 1) return;
    if (found < un / 8) {
        // Few pairs for many bodies (a scene mostly asleep): sorted whole,
        // and firstPair written in one pass, run by run.
        reserveFor(w.pairs, found);
        w.pairs.clear();
        for (std::size_t p = 0; p < lists; ++p)
            w.pairs.insert(w.pairs.end(), w.found[p].begin(), w.found[p].end());
        std::sort(w.pairs.begin(), w.pairs.end());
        w.firstPair.resize(un + 1);
        std::uint32_t* const first = w.firstPair.data();
        std::size_t b = 0;
        for (std::size_t p = 0; p < found; ++p)
            for (const std::size_t i = w.pairs[p] >> 32; b <= i; ++b)
                first[b] = static_cast<std::uint32_t>(p);
        for (; b <= un; ++b) first[b] = static_cast<std::uint32_t>(found);
        return;
    }
    // Placed by i (counted first), then each body's few partners sorted.
    w.firstPair.assign(un + 1, 0u);
    std::uint32_t* const first = w.firstPair.data();
    std::size_t total = 0;
    for (std::size_t p = 0; p < lists; ++p) {
        total += w.found[p].size();
        for (const std::uint64_t key : w.found[p]) ++first[(key >> 32) + 1u];
    }
    for (std::size_t i = 0; i < un; ++i) first[i + 1] += first[i];
    reserveFor(w.pairs, total);
    w.pairs.resize(total);
    w.placed.assign(first, first + un);
    for (std::size_t p = 0; p < lists; ++p)
        for (const std::uint64_t key : w.found[p]) w.pairs[w.placed[key >> 32]++] = key;
    if (total == 0) return;  // no pairs: no threads to wake
    parallelFor(pool, un, 256, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            std::sort(w.pairs.begin() + first[i], w.pairs.begin() + first[i + 1]);
    });
}

void neighbours(BroadPhaseWorkspace& w, int count) {
    const std::size_t un = static_cast<std::size_t>(count);
    w.partnerStart.assign(un + 1, 0u);
    std::uint32_t* const start = w.partnerStart.data();
    for (const std::uint64_t key : w.pairs) {
        ++start[static_cast<std::size_t>(firstOf(key)) + 1];
        ++start[static_cast<std::size_t>(secondOf(key)) + 1];
    }
    for (std::size_t i = 0; i < un; ++i) start[i + 1] += start[i];
    reserveFor(w.partners, 2 * w.pairs.size());
    w.partners.resize(2 * w.pairs.size());
    w.placed.assign(start, start + un);
    // Pairs go in (i, j) order, so each body receives its lower partners
    // (as j) in ascending order before its higher ones (as i).
    for (const std::uint64_t key : w.pairs) {
        const int i = firstOf(key), j = secondOf(key);
        w.partners[w.placed[static_cast<std::size_t>(j)]++] = i;
    }
    for (const std::uint64_t key : w.pairs) {
        const int i = firstOf(key), j = secondOf(key);
        w.partners[w.placed[static_cast<std::size_t>(i)]++] = j;
    }
}

}  // namespace torvik::kit::detail
