// Finding the contacts of a solver step, from the poses at its start.
//
// Reads bodyPos, bodyQ, bodyBoxSize, bodyRadius, bodyVerts, bodyState,
// bodyFriction, bodyRestitution and the static shapes; writes the contact
// list (manifolds in key order, warm-started from the last step's by pair
// and feature) and wakes the islands of resting bodies that an awake body
// touches (bodyState, through wakeIsland).
//
// The candidate pairs come from the kit's broad phase (broad_phase.hpp): the
// bounding spheres within the speculative distance of each other, less the
// pairs of two resting bodies, in (i, j) order, which never depends on the
// sweep or on the threads. A body that is not ordinary (a non-finite or huge
// centre or radius) touches nothing.
//
// Every manifold depends on the poses alone, so the parts of the sweep, the
// pair tests and the manifolds run on the scene's threads, each into its own
// slots; the slots then join the list in key order on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "body_math.hpp"
#include "body_state.hpp"
#include "broad_phase.hpp"
#include "narrow_phase.hpp"
#include "stages.hpp"
#include "thread_pool.hpp"

namespace torvik::kit::detail {
namespace {

// Bodies per chunk of the parallel loops over bodies, and manifold slots per
// block: a block's manifolds are found in parallel, then appended in order.
constexpr std::size_t kBodyGrain = 16;
constexpr std::size_t kBlockSlots = 8192;

// The largest turn over a step (radians) that the manifolds look ahead by.
constexpr double kLargestTurn = 0.5;

// Room for n elements, grown by at least half each time, so that a list
// that keeps reaching new lengths allocates only now and then.
template <class T>
void reserveFor(std::vector<T>& v, std::size_t n) {
    if (v.capacity() < n) v.reserve(std::max(n, v.capacity() + v.capacity() / 2));
}

// The candidate pairs into c.work.broad: spheres within margin of each
// other, not both resting. Only the bodies near an awake one are sorted and
// swept, so that a scene asleep but for a corner sweeps that corner.
void candidatePairs(StageContext& c, double margin) {
    const BodyArrays& a = c.a;
    const int n = static_cast<int>(a.bodyMass.size());
    const double* const pos = a.bodyPos.data();
    const double* const radius = a.bodyRadius.data();
    const int* const state = a.bodyState.data();
    const auto near = [=](int i, int j) {
        if (state[i] == kResting && state[j] == kResting) return false;
        const double* pi = pos + 3 * i;
        const double* pj = pos + 3 * j;
        const double dx = pi[0] - pj[0], dy = pi[1] - pj[1], dz = pi[2] - pj[2];
        const double r = radius[i] + radius[j] + margin;
        return !(dx * dx + dy * dy + dz * dz > r * r);
    };
    BroadPhaseInput in;
    in.count = n;
    in.centre = pos;
    in.radius = radius;
    in.margin = std::fabs(margin);
    if (c.work.awake.size() < static_cast<std::size_t>(n)) {
        bodiesNear(in, c.work.awake, c.work.nearAwake);
        in.subset = &c.work.nearAwake;
    }
    findPairs(c.work.broad, in, near, c.pool);
}

// Body i's shape at the start of the step, with its turn over the step.
void movingShapeOf(const StageContext& c, int i, BoxShape& s) {
    shapeOf(c.a, i, s);
    for (int k = 0; k < 3; ++k) s.turn[k] = c.dt * c.a.bodyAngVel[3 * i + k];
    // The turn predicts where corners go as if it were small (sin t ~ t):
    // beyond half a radian that overshoots, by t - sin t, and a rod
    // spinning at hundreds of rad/s would look for contacts metres away.
    const double t = len3(s.turn);
    if (t > kLargestTurn)
        for (double& x : s.turn) x *= kLargestTurn / t;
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

// An awake body that touches a resting one wakes its island; the woken
// bodies may touch further resting ones, so repeat until none wakes.
// Whether a pair touches depends on the poses alone: found first for the
// pairs of one awake and one resting body, in parallel.
void wakeTouched(StageContext& c, double margin) {
    BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    const std::vector<std::uint64_t>& pairs = w.broad.pairs;
    const int n = static_cast<int>(a.bodyMass.size());
    reserveFor(w.touching, pairs.size());
    w.touching.assign(pairs.size(), 0);
    bool anyResting = false;
    for (int i = 0; i < n && !anyResting; ++i) anyResting = a.bodyState[i] == kResting;
    if (!anyResting) return;
    // One awake, one resting and dynamic, and meeting in a contact.
    const auto mixed = [&c, &a](std::uint64_t key) {
        const int i = firstOf(key), j = secondOf(key);
        if ((a.bodyState[i] == kResting) == (a.bodyState[j] == kResting)) return false;
        return pairMeets(c, i, j) == 1 && isDynamic(c, a.bodyState[i] == kResting ? i : j);
    };
    parallelFor(c.pool, pairs.size(), 64, [&](std::size_t from, std::size_t to) {
        Contact k;
        BoxShape si, sj;
        for (std::size_t p = from; p < to; ++p) {
            if (!mixed(pairs[p])) continue;
            movingShapeOf(c, firstOf(pairs[p]), si);
            movingShapeOf(c, secondOf(pairs[p]), sj);
            w.touching[p] = collideBoxes(si, sj, margin, c.settings.linearSlop, k) != 0;
        }
    });
    for (bool woke = true; woke;) {
        woke = false;
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            if (!mixed(pairs[p]) || !w.touching[p]) continue;
            const int i = firstOf(pairs[p]);
            wakeIsland(c, a.bodyState[i] == kResting ? i : secondOf(pairs[p]));
            woke = true;
        }
    }
}

// The last step's manifolds, read in key order from a starting key on; each
// new manifold gets its tangents and the impulses of its match.
class WarmStarter {
public:
    WarmStarter(const ContactList& previous, std::uint64_t firstKey) : previous_(previous) {
        old_ = static_cast<std::size_t>(
            std::lower_bound(previous.begin(), previous.end(), firstKey,
                             [](const Contact& k, std::uint64_t key) { return k.key() < key; }) -
            previous.begin());
    }
    void finish(Contact& m) {
        const std::uint64_t key = m.key();
        while (old_ < previous_.size() && previous_[old_].key() < key) ++old_;
        tangentsOf(m);
        if (old_ < previous_.size() && previous_[old_].key() == key) warmStart(m, previous_[old_]);
    }

private:
    const ContactList& previous_;
    std::size_t old_ = 0;
};

// Body i's manifolds into its slots, in key order: its pairs (i, j), then
// its static ones (none for a resting body). Returns how many touch.
std::uint32_t bodyManifolds(StageContext& c, int i, Contact* slots, WarmStarter& warm) {
    const BodyArrays& a = c.a;
    const SceneSettings& st = c.settings;
    const double margin = st.speculativeDistance;
    const std::vector<std::uint64_t>& pairs = c.work.broad.pairs;
    const std::uint32_t* const firstPair = c.work.broad.firstPair.data();
    const bool restI = a.bodyState[i] == kResting;
    Contact* out = slots;
    BoxShape si, sj;
    movingShapeOf(c, i, si);
    for (std::uint32_t p = firstPair[i]; p < firstPair[i + 1]; ++p, ++out) {
        Contact& k = *out;
        const int j = secondOf(pairs[p]);
        k.pointCount = 0;
        if (restI && a.bodyState[j] == kResting) continue;
        const int meets = pairMeets(c, i, j);
        if (meets == 0) continue;
        movingShapeOf(c, j, sj);
        if (collideBoxes(si, sj, margin, st.linearSlop, k) == 0) {
            k.pointCount = 0;
            continue;
        }
        k.bodyA = i;
        k.bodyB = j;
        k.shape = -1;
        k.friction = (a.bodyFriction[i] + a.bodyFriction[j]) * 0.5;
        k.restitution = (a.bodyRestitution[i] + a.bodyRestitution[j]) * 0.5;
        k.flags = static_cast<std::uint8_t>((meets == 2 ? Contact::kSensor : 0) |
                                            (movesKinematic(c, j) ? Contact::kMovingB : 0));
        warm.finish(k);
    }
    const double* corners = &a.bodyVerts[24 * i];
    const std::size_t shapes = meetsStatics(c, i) ? c.statics.size() : 0;
    const StaticReach reach =
        shapes > 0 ? staticReachOf(si, margin, st.linearSlop) : StaticReach{0.0, 0.0, 0.0};
    for (std::size_t s = 0; s < shapes; ++s, ++out) {
        Contact& k = *out;
        if (collideStatic(corners, si, a.bodyRadius[i], c.statics[s], c.work.staticSurfaces[s],
                          reach, k) == 0) {
            k.pointCount = 0;
            continue;
        }
        k.bodyA = i;
        k.bodyB = -1;
        k.shape = static_cast<int>(s);
        k.friction = a.bodyFriction[i];
        k.restitution = a.bodyRestitution[i];
        k.flags = isSensor(c, i) ? Contact::kSensor : 0;
        warm.finish(k);
    }
    std::uint32_t touching = 0;
    for (Contact* k = slots; k != out; ++k) touching += k->pointCount > 0;
    return touching;
}

// The bodies with manifolds to find, into c.work.active, ascending: those
// with candidate pairs and the awake ones that meet static geometry.
void activeBodies(StageContext& c) {
    SolverWorkspace& w = c.work;
    w.active.clear();
    const bool statics = !c.statics.empty();
    const auto add = [&w](int i) {
        if (w.active.empty() || w.active.back() < i) w.active.push_back(i);
    };
    std::size_t k = 0;  // into w.awake, ascending: merged with the pairs' first bodies
    for (const std::uint64_t key : w.broad.pairs) {
        const int i = firstOf(key);
        for (; k < w.awake.size() && w.awake[k] < i; ++k)
            if (statics && meetsStatics(c, w.awake[k])) add(w.awake[k]);
        add(i);
    }
    for (; k < w.awake.size(); ++k)
        if (statics && meetsStatics(c, w.awake[k])) add(w.awake[k]);
}

// The end of the block of active bodies that starts at blockBegin (places
// in c.work.active): as many bodies as fit in kBlockSlots slots (at least
// one), each given its first slot.
std::size_t planBlock(StageContext& c, std::size_t blockBegin) {
    SolverWorkspace& w = c.work;
    const std::size_t un = w.active.size();
    const std::uint32_t* const firstPair = w.broad.firstPair.data();
    const std::size_t shapes = c.statics.size();
    std::size_t slot = 0, blockEnd = blockBegin;
    for (; blockEnd < un; ++blockEnd) {
        const int i = w.active[blockEnd];
        const std::size_t ui = static_cast<std::size_t>(i);
        const std::size_t need =
            firstPair[ui + 1] - firstPair[ui] + (meetsStatics(c, i) ? shapes : 0);
        if (slot + need > kBlockSlots && blockEnd > blockBegin) break;
        w.firstSlot[blockEnd] = static_cast<std::uint32_t>(slot);
        slot += need;
        if (slot > w.slots.size()) w.slots.resize(slot);
    }
    w.firstSlot[blockEnd] = static_cast<std::uint32_t>(slot);
    return blockEnd;
}

// The touching manifolds of the block's slots appended to the list after
// its first `listed`; returns how many.
std::size_t appendBlock(StageContext& c, std::size_t blockBegin, std::size_t blockEnd,
                        std::size_t listed, ContactList& contacts) {
    SolverWorkspace& w = c.work;
    // Where each body's manifolds go in the list, then there they go.
    std::size_t blockCount = 0;
    for (std::size_t ui = blockBegin; ui < blockEnd; ++ui) {
        const std::uint32_t k = w.found[ui];
        w.found[ui] = static_cast<std::uint32_t>(blockCount);
        blockCount += k;
    }
    if (blockCount == 0) return 0;
    if (contacts.size() < listed + blockCount) contacts.resize(listed + blockCount);
    Contact* const base = contacts.data() + listed;
    parallelFor(c.pool, blockEnd - blockBegin, 4 * kBodyGrain,
                [&, blockBegin](std::size_t from, std::size_t to) {
                    for (std::size_t ui = blockBegin + from; ui < blockBegin + to; ++ui) {
                        Contact* dst = base + w.found[ui];
                        for (std::uint32_t s = w.firstSlot[ui]; s < w.firstSlot[ui + 1]; ++s)
                            if (w.slots[s].pointCount > 0) *dst++ = w.slots[s];
                    }
                });
    return blockCount;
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
    SolverWorkspace& w = c.work;
    candidatePairs(c, c.settings.speculativeDistance);
    wakeTouched(c, c.settings.speculativeDistance);
    // The bodies wakeTouched woke were appended: every later loop over the
    // awake bodies goes in index order.
    std::sort(w.awake.begin(), w.awake.end());

    // Manifolds in key order: body i's pairs (i, j), then i's static ones.
    // Bodies go in blocks of at most kBlockSlots slots (one per pair and one
    // per static shape of an awake body); each block's manifolds are found
    // in parallel, warm-started from the last step's list, then appended.
    // The list keeps its length between steps (its manifolds are trivially
    // copyable), so that growing it back writes only what is new. The slots
    // grow to what the largest block needs, so that a small scene holds
    // only a few.
    // Only the active bodies have manifolds (slots) to find.
    activeBodies(c);
    prepareStatics(c.statics, w.staticsSeen, w.staticSurfaces);
    const std::size_t active = w.active.size();
    std::size_t listed = 0;
    w.firstSlot.resize(active + 1);
    w.found.resize(active + 1);
    for (std::size_t blockBegin = 0; blockBegin < active;) {
        const std::size_t blockEnd = planBlock(c, blockBegin);
        parallelFor(c.pool, blockEnd - blockBegin, kBodyGrain,
                    [&, blockBegin](std::size_t from, std::size_t to) {
                        const int first = w.active[blockBegin + from];
                        WarmStarter warm(previous, static_cast<std::uint64_t>(first) << 32);
                        for (std::size_t ui = blockBegin + from; ui < blockBegin + to; ++ui)
                            w.found[ui] = bodyManifolds(c, w.active[ui],
                                                        w.slots.data() + w.firstSlot[ui], warm);
                    });
        listed += appendBlock(c, blockBegin, blockEnd, listed, contacts);
        blockBegin = blockEnd;
    }
    contacts.resize(listed);
    return static_cast<int>(w.broad.pairs.size());
}

}  // namespace torvik::kit::detail
