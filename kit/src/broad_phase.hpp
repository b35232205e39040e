// The broad phase of both steps and of the continuous sweep: the pairs of
// bodies whose bounding spheres, grown by a margin, may touch, each decided
// by a pair test the caller gives, in (i, j) order.
//
// The bodies are sorted once per call into columns across two axes and swept
// along the third (the axis over which they spread most), so that the cost
// grows with the number of bodies and the pairs found, not with the length
// of the scene along one axis. The pairs come out sorted by (i, j): their
// order never depends on the sweep, the columns or the threads, and a body
// is handed to the test with every body it may touch, so the pairs are
// exactly those of a test of every pair i < j (tests/reference has that
// twin).
//
// The one rule for the bodies the columns hold: ordinary ones (every centre
// coordinate and the radius finite and of magnitude at most 2^500,
// sphere_interval.hpp). The others are special: tested against every body
// when the caller asks for it (the drivers' pass, whose library test gives
// them pairs), else they have none.
//
// The test's contract: test(i, j), i < j, passes only bodies whose centres
// lie at most |r_i| + |r_j| + margin apart, up to a relative 2^-40 of
// rounding. Both sphere tests of the kit (the library's square-root test and
// the solver's squared one) and anything stricter (a filter by state, layer
// or speed added to them) keep it.
#ifndef TORVIK_KIT_BROAD_PHASE_HPP
#define TORVIK_KIT_BROAD_PHASE_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sphere_interval.hpp"
#include "thread_pool.hpp"
#include "torvik/sweep_prune.hpp"

namespace torvik::kit::detail {

struct BroadPhaseInput {
    int count = 0;
    const double* centre = nullptr;  // 3 per body
    const double* radius = nullptr;  // 1 per body
    double margin = 0.0;             // >= 0, at most 2^500
    bool specialsMeetAll = false;    // test special bodies against every body
    // The bodies sorted and swept, ascending; null: all of them. The pairs
    // are those among these bodies (the caller vouches that no other body
    // is in a pair the test passes).
    const std::vector<int>* subset = nullptr;
    // Set by findPairs for a test on copies (below).
    bool copySpheres = false;
};

// A pair test is called as test(i, j) with the bodies' indices, or, where it
// takes them, as test(a, b, i, j) with copies of the two spheres (a: body
// i's centre and radius, 4 values; b: body j's), laid out in the sweep's
// order, so that a sparse scene reads them one after the other.
template <class Test>
constexpr bool kTestsCopies =
    std::is_invocable_v<const Test&, const double*, const double*, int, int>;

inline std::uint64_t pairKey(int i, int j) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32) |
           static_cast<std::uint32_t>(j);
}
inline int firstOf(std::uint64_t key) { return static_cast<int>(key >> 32); }
inline int secondOf(std::uint64_t key) { return static_cast<int>(key & 0xFFFFFFFFu); }

// The bodies of in that may be in a pair with one of `awake` that the test
// passes, ascending, into out (a subset for findPairs): the ordinary bodies
// whose centres lie in the box of the ordinary awake centres grown by the
// largest reach of such a pair. Empty when no awake body is ordinary.
void bodiesNear(const BroadPhaseInput& in, const std::vector<int>& awake, std::vector<int>& out);

// The sorted entries and the special bodies of in; returns how far back along
// the sweep axis an overlapping interval of a neighbouring column can start.
double sortBodies(BroadPhaseWorkspace& w, const BroadPhaseInput& in);

// How many parts the sweep is cut into on pool (one without).
std::size_t sweepParts(std::size_t entries, const ThreadPool* pool);

// The found lists (parts + 1 of them: the last holds the special bodies'
// pairs) into w.pairs in (i, j) order and w.firstPair.
void orderPairs(BroadPhaseWorkspace& w, int count, std::size_t lists, ThreadPool* pool);

// Each body's partners in w.pairs, on both sides, into w.partnerStart and
// w.partners (each body's in ascending order).
void neighbours(BroadPhaseWorkspace& w, int count);

#if defined(__GNUC__)
#define TORVIK_BROAD_INLINE __attribute__((always_inline)) inline
#else
#define TORVIK_BROAD_INLINE inline
#endif

// Every entry of [from, to) whose interval overlaps [lo, hi] handed to
// candidate, two at a time without a branch per entry where SSE2 is there
// (inlined: it is the inner loop of a sparse scene's sweep).
template <class Candidate>
TORVIK_BROAD_INLINE void overlapping(const BroadPhaseWorkspace& w, double lo, double hi,
                                     std::size_t from, std::size_t to, const Candidate& candidate) {
    const double* const los = w.los.data();
    const double* const his = w.his.data();
    std::size_t b = from;
#if defined(__SSE2__)
    const __m128d vlo = _mm_set1_pd(lo), vhi = _mm_set1_pd(hi);
    for (; b + 2 <= to; b += 2) {
        const __m128d hit = _mm_and_pd(_mm_cmple_pd(_mm_loadu_pd(los + b), vhi),
                                       _mm_cmpge_pd(_mm_loadu_pd(his + b), vlo));
        const int mask = _mm_movemask_pd(hit);
        if ((mask & 1) != 0) candidate(b);
        if ((mask & 2) != 0) candidate(b + 1);
    }
#endif
    for (; b < to; ++b)
        if ((los[b] <= hi) & (his[b] >= lo)) candidate(b);
}

#undef TORVIK_BROAD_INLINE

// The pairs of the sorted entries [from, to) with the later entries of the
// same column whose intervals overlap theirs and with the overlapping
// entries of the four columns ahead (right, and the three of the next row),
// so that each pair of equal or adjacent columns is looked at once.
//
// The rest of an entry's column and the column to its right are one run of
// the sorted order, and so are the three columns of the next row: where both
// runs are short (a sparse scene), every interval in them is compared;
// elsewhere the intervals are scanned from the low end on. Both find the
// same entries.
template <class Test>
void sweepPart(const BroadPhaseWorkspace& w, std::size_t from, std::size_t to, double reach,
               const Test& test, std::vector<std::uint64_t>& out) {
    using Entry = BroadPhaseWorkspace::Entry;
    const std::vector<Entry>& e = w.entries;
    const double* const los = w.los.data();
    const double* const his = w.his.data();
    const std::size_t m = e.size();
    if (from >= to) return;
    constexpr std::uint64_t kAhead[4] = {1u, (1ull << 32) - 1u, 1ull << 32, (1ull << 32) + 1u};
    constexpr std::size_t kShortRun = 48;
    const auto columnThenLo = [](const Entry& x, const Entry& y) {
        return x.column < y.column || (x.column == y.column && x.lo < y.lo);
    };
    // In a column ahead, intervals starting before lo - reach cannot reach
    // lo; these targets only grow along the sorted order.
    std::size_t next[4];
    for (int o = 0; o < 4; ++o) {
        const Entry key{e[from].column + kAhead[o], e[from].lo - reach, 0.0, -1};
        next[o] = static_cast<std::size_t>(std::lower_bound(e.begin(), e.end(), key, columnThenLo) -
                                           e.begin());
    }
    // The runs of the current column: its rest and the column to its right
    // end at rightEnd; the next row's three columns are [rowBegin, rowEnd).
    std::uint64_t runColumn = ~0ull;  // no column: indices are below 2^53
    std::size_t rightEnd = from, rowBegin = from, rowEnd = from;
    for (std::size_t s = from; s < to; ++s) {
        const Entry& x = e[s];
        const auto candidate = [&](std::size_t t) {
            const bool first = x.body < e[t].body;
            const int i = first ? x.body : e[t].body, j = first ? e[t].body : x.body;
            if constexpr (kTestsCopies<Test>) {
                const double* const sx = w.spheres.data() + 4 * s;
                const double* const st = w.spheres.data() + 4 * t;
                if (test(first ? sx : st, first ? st : sx, i, j)) out.push_back(pairKey(i, j));
            } else {
                if (test(i, j)) out.push_back(pairKey(i, j));
            }
        };
        if (x.column != runColumn) {
            runColumn = x.column;
            while (rightEnd < m && e[rightEnd].column <= x.column + kAhead[0]) ++rightEnd;
            while (rowBegin < m && e[rowBegin].column < x.column + kAhead[1]) ++rowBegin;
            if (rowEnd < rowBegin) rowEnd = rowBegin;
            while (rowEnd < m && e[rowEnd].column <= x.column + kAhead[3]) ++rowEnd;
        }
        const double lo = los[s], hi = his[s];
        if (rightEnd - s <= kShortRun && rowEnd - rowBegin <= kShortRun) {
            overlapping(w, lo, hi, s + 1, rightEnd, candidate);
            overlapping(w, lo, hi, rowBegin, rowEnd, candidate);
            continue;
        }
        for (std::size_t t = s + 1; t < m && e[t].column == x.column && los[t] <= hi; ++t)
            candidate(t);
        const double lowest = lo - reach;
        for (int o = 0; o < 4; ++o) {
            const std::uint64_t target = x.column + kAhead[o];
            std::size_t q = next[o];
            while (q < m && (e[q].column < target || (e[q].column == target && los[q] < lowest)))
                ++q;
            next[o] = q;
            for (; q < m && e[q].column == target && los[q] <= hi; ++q)
                if (his[q] >= lo) candidate(q);
        }
    }
}

// Each special body tested against every ordinary body and every later
// special one, so that each pair is tested once.
template <class Test>
void specialPairs(const BroadPhaseWorkspace& w, const BroadPhaseInput& in, const Test& test,
                  std::vector<std::uint64_t>& out) {
    const int count = in.count;
    const std::size_t specials = w.special.size();
    for (std::size_t k = 0; k < specials; ++k) {
        const int sp = w.special[k];
        for (int o = 0; o < count; ++o) {
            if (w.mark[static_cast<std::size_t>(o)] == 2 && o <= sp) continue;
            const int i = std::min(sp, o), j = std::max(sp, o);
            bool meets;
            if constexpr (kTestsCopies<Test>) {
                const double a[4] = {in.centre[3 * i], in.centre[3 * i + 1], in.centre[3 * i + 2],
                                     in.radius[i]};
                const double b[4] = {in.centre[3 * j], in.centre[3 * j + 1], in.centre[3 * j + 2],
                                     in.radius[j]};
                meets = test(a, b, i, j);
            } else {
                meets = test(i, j);
            }
            if (meets) out.push_back(pairKey(i, j));
        }
    }
}

// The pairs of in that pass test, into w.pairs in (i, j) order (i < j), with
// w.firstPair[i] where body i's begin. The sweep runs in parts on pool (null:
// the calling thread); test must then be safe to call from several threads.
template <class Test>
void findPairs(BroadPhaseWorkspace& w, const BroadPhaseInput& in, const Test& test,
               ThreadPool* pool) {
    BroadPhaseInput input = in;
    input.copySpheres = kTestsCopies<Test>;
    const double reach = sortBodies(w, input);
    const std::size_t count = w.entries.size();
    const std::size_t parts = sweepParts(count, pool);
    if (w.found.size() < parts + 1) w.found.resize(parts + 1);
    parallelFor(pool, parts, 1, [&](std::size_t from, std::size_t to) {
        for (std::size_t p = from; p < to; ++p) {
            std::vector<std::uint64_t>& out = w.found[p];
            out.clear();
            sweepPart(w, count * p / parts, count * (p + 1) / parts, reach, test, out);
        }
    });
    w.found[parts].clear();
    if (in.specialsMeetAll) specialPairs(w, in, test, w.found[parts]);
    orderPairs(w, in.count, parts + 1, pool);
}

// The pairs that test passes with at least one body of `of` (ascending; no
// special body meets any here, as without specialsMeetAll), into w.pairs in
// (i, j) order: exactly those of findPairs with a test that also asks for
// one body of `of`. Each body of `of` is looked up in its own column and the
// eight around it, so that the cost grows with those bodies and their
// neighbours rather than with every pair of neighbours in the scene.
template <class Test>
void findPairsOf(BroadPhaseWorkspace& w, const BroadPhaseInput& in, const std::vector<int>& of,
                 const Test& test, ThreadPool* pool) {
    using Entry = BroadPhaseWorkspace::Entry;
    const double reach = sortBodies(w, in);
    const std::vector<Entry>& e = w.entries;
    // Where each body's entry is, and (bit 4 of its mark) whether it is of `of`.
    w.placed.assign(static_cast<std::size_t>(in.count), 0xFFFFFFFFu);
    for (std::size_t k = 0; k < e.size(); ++k)
        w.placed[static_cast<std::size_t>(e[k].body)] = static_cast<std::uint32_t>(k);
    for (const int i : of) w.mark[static_cast<std::size_t>(i)] |= 4u;
    const std::size_t parts = std::min(sweepParts(e.size(), pool), of.size() / 16 + 1);
    if (w.found.size() < parts + 1) w.found.resize(parts + 1);
    const auto columnThenLo = [](const Entry& x, const Entry& y) {
        return x.column < y.column || (x.column == y.column && x.lo < y.lo);
    };
    constexpr std::uint64_t kRow = 1ull << 32;
    parallelFor(pool, parts, 1, [&](std::size_t from, std::size_t to) {
        for (std::size_t p = from; p < to; ++p) {
            std::vector<std::uint64_t>& out = w.found[p];
            out.clear();
            for (std::size_t k = of.size() * p / parts; k < of.size() * (p + 1) / parts; ++k) {
                const int body = of[k];
                const std::uint32_t at = w.placed[static_cast<std::size_t>(body)];
                if (at == 0xFFFFFFFFu) continue;  // special, or not sorted
                const Entry& x = e[at];
                for (const std::uint64_t row : {x.column - kRow, x.column, x.column + kRow})
                    for (const std::uint64_t column : {row - 1u, row, row + 1u}) {
                        const Entry key{column, x.lo - reach, 0.0, -1};
                        auto q = std::lower_bound(e.begin(), e.end(), key, columnThenLo);
                        for (; q != e.end() && q->column == column && q->lo <= x.hi; ++q) {
                            const int o = q->body;
                            // A pair of two bodies of `of` is taken from the lower one.
                            if (q->hi < x.lo || o == body ||
                                ((w.mark[static_cast<std::size_t>(o)] & 4u) != 0 && o < body))
                                continue;
                            const int i = std::min(body, o), j = std::max(body, o);
                            if (test(i, j)) out.push_back(pairKey(i, j));
                        }
                    }
            }
        }
    });
    w.found[parts].clear();
    orderPairs(w, in.count, parts + 1, pool);
}

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_BROAD_PHASE_HPP
