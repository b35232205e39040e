// Finding the contacts of a solver step, from the poses at its start.
//
// Reads bodyPos, bodyQ, bodyBoxSize, bodyRadius, bodyVerts, bodyState,
// bodyFriction, bodyRestitution and the static shapes; writes the contact
// list (manifolds in key order, warm-started from the last step's by pair
// and feature) and wakes the islands of resting bodies that an awake body
// touches (bodyState, through wakeIsland).
//
// The broad phase sorts the bounding spheres, grown by the speculative
// distance, into columns across two axes and sweeps each column and its
// neighbours along the third (the axis over which the bodies spread most),
// so that its cost grows with the number of bodies and not with the length
// of the scene along one axis. Candidate pairs are then sorted by (i, j):
// their order never depends on the sweep or on the threads.
//
// Every manifold depends on the poses alone, so the parts of the sweep, the
// pair tests and the manifolds run on the scene's threads, each into its own
// slots; the slots then join the list in key order on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "body_math.hpp"
#include "body_state.hpp"
#include "narrow_phase.hpp"
#include "stages.hpp"
#include "thread_pool.hpp"

namespace torvik::kit::detail {
namespace {

using Entry = SolverWorkspace::SweepEntry;

// Bodies per chunk of the parallel loops over bodies, and manifold slots per
// block: a block's manifolds are found in parallel, then appended in order.
constexpr std::size_t kBodyGrain = 16;
constexpr std::size_t kBlockSlots = 8192;

inline std::uint64_t pairKey(int i, int j) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32) |
           static_cast<std::uint32_t>(j);
}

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

// The candidates of the sorted entries [from, to): the later entries of the
// same column whose intervals overlap, and the overlapping entries of the
// four columns ahead (right, and the three of the next row), so that each
// pair of equal or adjacent columns is looked at once. The sphere test
// decides each.
void sweepPart(const BodyArrays& a, const std::vector<Entry>& e, std::size_t from, std::size_t to,
               double margin, double reach, std::vector<std::uint64_t>& out) {
    const std::size_t m = e.size();
    constexpr std::uint64_t kAhead[4] = {1u, (1ull << 32) - 1u, 1ull << 32, (1ull << 32) + 1u};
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
    for (std::size_t s = from; s < to; ++s) {
        const Entry& x = e[s];
        const int i = x.body;
        const bool restI = a.bodyState[i] == kResting;
        const double* pi = &a.bodyPos[3 * i];
        const double ri = a.bodyRadius[i];
        const auto candidate = [&](const Entry& y) {
            const int j = y.body;
            if (restI && a.bodyState[j] == kResting) return;
            const double* pj = &a.bodyPos[3 * j];
            const double dx = pi[0] - pj[0], dy = pi[1] - pj[1], dz = pi[2] - pj[2];
            const double r = ri + a.bodyRadius[j] + margin;
            if (dx * dx + dy * dy + dz * dz > r * r) return;
            out.push_back(i < j ? pairKey(i, j) : pairKey(j, i));
        };
        for (std::size_t t = s + 1; t < m && e[t].column == x.column && e[t].lo <= x.hi; ++t)
            candidate(e[t]);
        const double lowest = x.lo - reach;
        for (int o = 0; o < 4; ++o) {
            const std::uint64_t target = x.column + kAhead[o];
            std::size_t q = next[o];
            while (q < m && (e[q].column < target || (e[q].column == target && e[q].lo < lowest)))
                ++q;
            next[o] = q;
            for (; q < m && e[q].column == target && e[q].lo <= x.hi; ++q)
                if (e[q].hi >= x.lo) candidate(e[q]);
        }
    }
}

void candidatePairs(StageContext& c, double margin) {
    const BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    const int n = static_cast<int>(a.bodyMass.size());
    const std::size_t un = static_cast<std::size_t>(n);
    w.pairs.clear();
    w.firstPair.assign(un + 1, 0u);
    if (n < 2) return;

    // The extent of the bodies with finite centres and radii (a body with a
    // non-finite value touches nothing) and the largest radius.
    const auto usable = [&a](int i) {
        const double* p = &a.bodyPos[3 * i];
        return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
               std::isfinite(a.bodyRadius[i]) && std::fabs(p[0]) < 1e150 &&
               std::fabs(p[1]) < 1e150 && std::fabs(p[2]) < 1e150 &&
               std::fabs(a.bodyRadius[i]) < 1e150;
    };
    double mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0}, maxRadius = 0.0;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        if (!usable(i)) continue;
        const double* p = &a.bodyPos[3 * i];
        for (int k = 0; k < 3; ++k) {
            if (!any || p[k] < mins[k]) mins[k] = p[k];
            if (!any || p[k] > maxs[k]) maxs[k] = p[k];
        }
        maxRadius = std::max(maxRadius, std::fabs(a.bodyRadius[i]));
        any = true;
    }
    if (!any) return;
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (maxs[k] - mins[k] > maxs[axis] - mins[axis]) axis = k;
    const int across[2] = {(axis + 1) % 3, (axis + 2) % 3};
    // Columns of width cw across the two other axes. Two spheres that pass
    // the test below are at most ri + rj + margin <= 2 maxRadius + margin
    // apart along each axis (up to a few roundings), and cw exceeds that by a
    // factor 1 + 2^-20, so the quotients (p - min) / cw of the two differ by
    // less than one: their columns are equal or adjacent. Column indices stay
    // below 2^20 (cw is widened for wide scenes).
    const double m = std::fabs(margin);
    double cw = (2.0 * maxRadius + m) * (1.0 + 0x1p-20) + 0x1p-1000;
    for (const int k : across)
        if ((maxs[k] - mins[k]) / cw > 0x1p20) cw = (maxs[k] - mins[k]) * 0x1p-20;

    // The entries in the last step's order when it holds the same bodies
    // (the order never changes a result, only the cost of the sort).
    std::vector<Entry>& e = w.sweep;
    bool reuse = true;
    for (const Entry& x : e)
        if (x.body >= n) reuse = false;
    if (!reuse) e.clear();
    std::size_t count = 0;
    double maxWidth = 0.0, maxAbs = 0.0;
    const auto fill = [&](Entry& x, int i) {
        const double* p = &a.bodyPos[3 * i];
        x.body = i;
        x.lo = p[axis] - a.bodyRadius[i] - margin;
        x.hi = p[axis] + a.bodyRadius[i];
        const auto cy = static_cast<std::uint64_t>((p[across[0]] - mins[across[0]]) / cw);
        const auto cz = static_cast<std::uint64_t>((p[across[1]] - mins[across[1]]) / cw);
        x.column = (cy << 32) | (cz + 1);  // +1: the column to the left is never negative
        maxWidth = std::max(maxWidth, x.hi - x.lo);
        maxAbs = std::max({maxAbs, std::fabs(x.lo), std::fabs(x.hi)});
    };
    // Keep the order of the bodies already there, then add the others.
    w.inSweep.assign(un, 0);
    for (const Entry& x : e) {
        const int i = x.body;
        if (!usable(i) || w.inSweep[static_cast<std::size_t>(i)]) continue;
        w.inSweep[static_cast<std::size_t>(i)] = 1;
        fill(e[count++], i);
    }
    e.resize(count);
    for (int i = 0; i < n; ++i) {
        if (w.inSweep[static_cast<std::size_t>(i)] || !usable(i)) continue;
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

    // The sweep in parts, each into its own list. Reach: twice the widest
    // interval plus 2^-30 of the largest end, far above the rounding of
    // lo - reach.
    const double reach = 2.0 * maxWidth + 0x1p-30 * maxAbs;
    const std::size_t parts =
        c.pool == nullptr ? 1
                          : std::min<std::size_t>(count / 256 + 1,
                                                  8 * static_cast<std::size_t>(c.pool->threads()));
    if (w.foundPairs.size() < parts) w.foundPairs.resize(parts);
    parallelFor(c.pool, parts, 1, [&](std::size_t from, std::size_t to) {
        for (std::size_t p = from; p < to; ++p) {
            std::vector<std::uint64_t>& out = w.foundPairs[p];
            out.clear();
            sweepPart(a, e, count * p / parts, count * (p + 1) / parts, margin, reach, out);
        }
    });

    // Into (i, j) order: placed by i (counted first), then each body's few
    // partners sorted.
    std::uint32_t* const first = w.firstPair.data();
    std::size_t total = 0;
    for (std::size_t p = 0; p < parts; ++p) {
        total += w.foundPairs[p].size();
        for (const std::uint64_t key : w.foundPairs[p]) ++first[(key >> 32) + 1u];
    }
    for (std::size_t i = 0; i < un; ++i) first[i + 1] += first[i];
    reserveFor(w.pairs, total);
    w.pairs.resize(total);
    {
        std::vector<std::uint32_t>& placed = w.pairFill;
        placed.assign(first, first + un);
        for (std::size_t p = 0; p < parts; ++p)
            for (const std::uint64_t key : w.foundPairs[p]) w.pairs[placed[key >> 32]++] = key;
    }
    parallelFor(c.pool, un, 256, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            std::sort(w.pairs.begin() + first[i], w.pairs.begin() + first[i + 1]);
    });
}

// A tangent basis of the unit normal n.
void tangentsOf(Contact& k) {
    const double* n = k.normal;
    double* t1 = k.tangent[0];
    if (std::fabs(n[0]) >= 0.57735) {
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1]);
        t1[0] = n[1] / l;
        t1[1] = -n[0] / l;
        t1[2] = 0.0;
    } else {
        const double l = std::sqrt(n[1] * n[1] + n[2] * n[2]);
        t1[0] = 0.0;
        t1[1] = n[2] / l;
        t1[2] = -n[1] / l;
    }
    cross3(k.tangent[1], n, t1);
}

// The impulses of the matching points of the last step's manifold.
void warmStart(Contact& k, const Contact& old) {
    for (int p = 0; p < k.pointCount; ++p) {
        ContactPoint& np = k.points[p];
        for (int q = 0; q < old.pointCount; ++q) {
            const ContactPoint& op = old.points[q];
            if (op.feature != np.feature) continue;
            np.normalImpulse = op.normalImpulse;
            np.tangentImpulse[0] = op.tangentImpulse[0];
            np.tangentImpulse[1] = op.tangentImpulse[1];
            break;
        }
    }
}

}  // namespace

void shapeOf(const BodyArrays& a, int i, BoxShape& s) {
    for (int k = 0; k < 3; ++k) {
        s.centre[k] = a.bodyPos[3 * i + k];
        s.half[k] = 0.5 * a.bodyBoxSize[3 * i + k];
    }
    quatToMatrix(s.rot, &a.bodyQ[4 * i]);
}

int findContacts(StageContext& c, const ContactList& previous, ContactList& contacts) {
    const SceneSettings& st = c.settings;
    BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    const int n = static_cast<int>(a.bodyMass.size());
    const std::size_t un = static_cast<std::size_t>(n);
    const double margin = st.speculativeDistance;
    candidatePairs(c, margin);
    const std::vector<std::uint64_t>& pairs = w.pairs;
    const std::uint32_t* const firstPair = w.firstPair.data();

    // An awake body that touches a resting one wakes its island; the woken
    // bodies may touch further resting ones, so repeat until none wakes.
    // Whether a pair touches depends on the poses alone: found first for the
    // pairs of one awake and one resting body, in parallel.
    reserveFor(w.touching, pairs.size());
    w.touching.assign(pairs.size(), 0);
    bool anyResting = false;
    for (int i = 0; i < n && !anyResting; ++i) anyResting = a.bodyState[i] == kResting;
    // One awake, one resting and dynamic, and meeting in a contact.
    const auto mayWake = [&c, &a](int i, int j) {
        if ((a.bodyState[i] == kResting) == (a.bodyState[j] == kResting)) return false;
        return pairMeets(c, i, j) == 1 && isDynamic(c, a.bodyState[i] == kResting ? i : j);
    };
    if (anyResting) {
        parallelFor(c.pool, pairs.size(), 64, [&](std::size_t from, std::size_t to) {
            Contact k;
            BoxShape si, sj;
            for (std::size_t p = from; p < to; ++p) {
                const int i = static_cast<int>(pairs[p] >> 32);
                const int j = static_cast<int>(pairs[p] & 0xFFFFFFFFu);
                if (!mayWake(i, j)) continue;
                shapeOf(a, i, si);
                shapeOf(a, j, sj);
                w.touching[p] = collideBoxes(si, sj, margin, st.linearSlop, k) != 0;
            }
        });
        for (bool woke = true; woke;) {
            woke = false;
            for (std::size_t p = 0; p < pairs.size(); ++p) {
                const int i = static_cast<int>(pairs[p] >> 32);
                const int j = static_cast<int>(pairs[p] & 0xFFFFFFFFu);
                if (!mayWake(i, j)) continue;
                if (!w.touching[p]) continue;
                wakeIsland(c, a.bodyState[i] == kResting ? i : j);
                woke = true;
            }
        }
    }

    // Manifolds in key order: body i's pairs (i, j), then i's static ones.
    // Bodies go in blocks of at most kBlockSlots slots (one per pair and one
    // per static shape of an awake body); each block's manifolds are found
    // in parallel, warm-started from the last step's list, then appended.
    // The list keeps its length between steps (its manifolds are trivially
    // copyable), so that growing it back writes only what is new. The slots
    // grow to what the largest block needs, so that a small scene holds
    // only a few.
    std::size_t listed = 0;
    const std::size_t shapes = c.statics.size();
    w.firstSlot.resize(un + 1);
    w.found.resize(un + 1);
    std::size_t blockBegin = 0;
    while (blockBegin < un) {
        std::size_t slot = 0, blockEnd = blockBegin;
        for (; blockEnd < un; ++blockEnd) {
            const std::size_t need = firstPair[blockEnd + 1] - firstPair[blockEnd] +
                                     (meetsStatics(c, static_cast<int>(blockEnd)) ? shapes : 0);
            if (slot + need > kBlockSlots && blockEnd > blockBegin) break;
            w.firstSlot[blockEnd] = static_cast<std::uint32_t>(slot);
            slot += need;
            if (slot > w.slots.size()) w.slots.resize(slot);
        }
        w.firstSlot[blockEnd] = static_cast<std::uint32_t>(slot);
        parallelFor(c.pool, blockEnd - blockBegin, kBodyGrain,
                    [&, blockBegin](std::size_t from, std::size_t to) {
                        BoxShape si, sj;
                        // The last step's manifolds, from the first key of this chunk on.
                        const std::uint64_t firstKey = static_cast<std::uint64_t>(blockBegin + from)
                                                       << 32;
                        std::size_t old = static_cast<std::size_t>(
                            std::lower_bound(previous.begin(), previous.end(), firstKey,
                                             [](const Contact& k, std::uint64_t key) {
                                                 return k.key() < key;
                                             }) -
                            previous.begin());
                        const auto finish = [&](Contact& m) {
                            const std::uint64_t key = m.key();
                            while (old < previous.size() && previous[old].key() < key) ++old;
                            tangentsOf(m);
                            if (old < previous.size() && previous[old].key() == key)
                                warmStart(m, previous[old]);
                        };
                        for (std::size_t ui = blockBegin + from; ui < blockBegin + to; ++ui) {
                            const int i = static_cast<int>(ui);
                            const bool restI = a.bodyState[i] == kResting;
                            Contact* const slots = w.slots.data() + w.firstSlot[ui];
                            Contact* out = slots;
                            shapeOf(a, i, si);
                            for (std::uint32_t p = firstPair[ui]; p < firstPair[ui + 1];
                                 ++p, ++out) {
                                Contact& k = *out;
                                const int j = static_cast<int>(pairs[p] & 0xFFFFFFFFu);
                                k.pointCount = 0;
                                if (restI && a.bodyState[j] == kResting) continue;
                                const int meets = pairMeets(c, i, j);
                                if (meets == 0) continue;
                                shapeOf(a, j, sj);
                                if (collideBoxes(si, sj, margin, st.linearSlop, k) == 0) {
                                    k.pointCount = 0;
                                    continue;
                                }
                                k.bodyA = i;
                                k.bodyB = j;
                                k.shape = -1;
                                k.friction = (a.bodyFriction[i] + a.bodyFriction[j]) * 0.5;
                                k.restitution = (a.bodyRestitution[i] + a.bodyRestitution[j]) * 0.5;
                                k.flags = static_cast<std::uint8_t>(
                                    (meets == 2 ? Contact::kSensor : 0) |
                                    (movesKinematic(c, j) ? Contact::kMovingB : 0));
                                finish(k);
                            }
                            const double* corners = &a.bodyVerts[24 * i];
                            const std::size_t statics = meetsStatics(c, i) ? shapes : 0;
                            for (std::size_t s = 0; s < statics; ++s, ++out) {
                                Contact& k = *out;
                                if (collideStatic(corners, si, a.bodyRadius[i], c.statics[s],
                                                  margin, st.linearSlop, k) == 0) {
                                    k.pointCount = 0;
                                    continue;
                                }
                                k.bodyA = i;
                                k.bodyB = -1;
                                k.shape = static_cast<int>(s);
                                k.friction = a.bodyFriction[i];
                                k.restitution = a.bodyRestitution[i];
                                k.flags = isSensor(c, i) ? Contact::kSensor : 0;
                                finish(k);
                            }
                            std::uint32_t touching = 0;
                            for (Contact* k = slots; k != out; ++k) touching += k->pointCount > 0;
                            w.found[ui] = touching;
                        }
                    });
        // Where each body's manifolds go in the list, then there they go.
        std::size_t blockCount = 0;
        for (std::size_t ui = blockBegin; ui < blockEnd; ++ui) {
            const std::uint32_t k = w.found[ui];
            w.found[ui] = static_cast<std::uint32_t>(blockCount);
            blockCount += k;
        }
        if (contacts.size() < listed + blockCount) contacts.resize(listed + blockCount);
        Contact* const base = blockCount > 0 ? contacts.data() + listed : nullptr;
        if (blockCount > 0)
            parallelFor(c.pool, blockEnd - blockBegin, 4 * kBodyGrain,
                        [&, blockBegin](std::size_t from, std::size_t to) {
                            for (std::size_t ui = blockBegin + from; ui < blockBegin + to; ++ui) {
                                Contact* dst = base + w.found[ui];
                                for (std::uint32_t s = w.firstSlot[ui]; s < w.firstSlot[ui + 1];
                                     ++s)
                                    if (w.slots[s].pointCount > 0) *dst++ = w.slots[s];
                            }
                        });
        listed += blockCount;
        blockBegin = blockEnd;
    }
    contacts.resize(listed);
    return static_cast<int>(pairs.size());
}

}  // namespace torvik::kit::detail
