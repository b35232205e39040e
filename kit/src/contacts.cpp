// Finding the contacts of a solver step, from the poses at its start.
//
// Reads bodyPos, bodyQ, bodyBoxSize, bodyRadius, bodyVerts, bodyState,
// bodyFriction, bodyRestitution and the static shapes; writes the contact
// list (manifolds in key order, warm-started from the last step's by pair
// and feature) and wakes the islands of resting bodies that an awake body
// touches (bodyState, through wakeIsland).
//
// The broad phase sweeps the bounding spheres, grown by the speculative
// distance, along the axis over which the bodies spread most; candidate
// pairs are then sorted by (i, j), so their order never depends on the sweep.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "body_math.hpp"
#include "narrow_phase.hpp"
#include "stages.hpp"

namespace torvik::kit::detail {
namespace {

inline std::uint64_t pairKey(int i, int j) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32) |
           static_cast<std::uint32_t>(j);
}

void candidatePairs(StageContext& c, double margin) {
    const BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    const int n = static_cast<int>(a.bodyMass.size());
    w.pairs.clear();
    if (n < 2) return;
    // The axis of widest spread.
    double mean[3] = {0, 0, 0}, sq[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            const double x = a.bodyPos[3 * i + k];
            mean[k] += x;
            sq[k] += x * x;
        }
    int axis = 0;
    double best = -1.0;
    for (int k = 0; k < 3; ++k) {
        const double var = sq[k] - mean[k] * mean[k] / n;
        if (var > best) best = var, axis = k;
    }
    w.order.resize(static_cast<std::size_t>(n));
    w.lo.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        w.order[static_cast<std::size_t>(i)] = i;
        w.lo[static_cast<std::size_t>(i)] = a.bodyPos[3 * i + axis] - a.bodyRadius[i] - margin;
    }
    const std::vector<double>& lo = w.lo;
    std::sort(w.order.begin(), w.order.end(), [&lo](int x, int y) {
        return lo[static_cast<std::size_t>(x)] < lo[static_cast<std::size_t>(y)] ||
               (lo[static_cast<std::size_t>(x)] == lo[static_cast<std::size_t>(y)] && x < y);
    });
    for (int s = 0; s < n; ++s) {
        const int i = w.order[static_cast<std::size_t>(s)];
        const double* pi = &a.bodyPos[3 * i];
        const double ri = a.bodyRadius[i];
        const double hi = pi[axis] + ri;
        const bool restI = a.bodyState[i] == -1;
        for (int t = s + 1; t < n; ++t) {
            const int j = w.order[static_cast<std::size_t>(t)];
            if (lo[static_cast<std::size_t>(j)] > hi) break;
            if (restI && a.bodyState[j] == -1) continue;
            const double* pj = &a.bodyPos[3 * j];
            const double dx = pi[0] - pj[0], dy = pi[1] - pj[1], dz = pi[2] - pj[2];
            const double reach = ri + a.bodyRadius[j] + margin;
            if (dx * dx + dy * dy + dz * dz > reach * reach) continue;
            w.pairs.push_back(i < j ? pairKey(i, j) : pairKey(j, i));
        }
    }
    std::sort(w.pairs.begin(), w.pairs.end());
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
    const double margin = st.speculativeDistance;
    contacts.clear();
    candidatePairs(c, margin);
    const std::vector<std::uint64_t>& pairs = w.pairs;

    Contact k;
    BoxShape si, sj;
    // An awake body that touches a resting one wakes its island; the woken
    // bodies may touch further resting ones, so repeat until none wakes.
    for (bool woke = true; woke;) {
        woke = false;
        for (std::uint64_t key : pairs) {
            const int i = static_cast<int>(key >> 32), j = static_cast<int>(key & 0xFFFFFFFFu);
            if ((a.bodyState[i] == -1) == (a.bodyState[j] == -1)) continue;
            shapeOf(a, i, si);
            shapeOf(a, j, sj);
            if (collideBoxes(si, sj, margin, st.linearSlop, k) == 0) continue;
            wakeIsland(c, a.bodyState[i] == -1 ? i : j);
            woke = true;
        }
    }

    // Manifolds in key order: body i's pairs (i, j), then i's static ones.
    std::size_t next = 0, old = 0;
    auto emit = [&](Contact& m) {
        const std::uint64_t key = m.key();
        while (old < previous.size() && previous[old].key() < key) ++old;
        tangentsOf(m);
        if (old < previous.size() && previous[old].key() == key) warmStart(m, previous[old]);
        contacts.push_back(m);
    };
    for (int i = 0; i < n; ++i) {
        const bool restI = a.bodyState[i] == -1;
        bool haveShape = false;
        for (; next < pairs.size() && static_cast<int>(pairs[next] >> 32) == i; ++next) {
            const int j = static_cast<int>(pairs[next] & 0xFFFFFFFFu);
            if (restI && a.bodyState[j] == -1) continue;
            if (!haveShape) shapeOf(a, i, si), haveShape = true;
            shapeOf(a, j, sj);
            if (collideBoxes(si, sj, margin, st.linearSlop, k) == 0) continue;
            k.bodyA = i;
            k.bodyB = j;
            k.shape = -1;
            k.friction = (a.bodyFriction[i] + a.bodyFriction[j]) * 0.5;
            k.restitution = (a.bodyRestitution[i] + a.bodyRestitution[j]) * 0.5;
            emit(k);
        }
        if (restI) continue;
        const double* corners = &a.bodyVerts[24 * i];
        if (!c.statics.empty() && !haveShape) shapeOf(a, i, si), haveShape = true;
        for (std::size_t s = 0; s < c.statics.size(); ++s) {
            if (collideStatic(corners, si, a.bodyRadius[i], c.statics[s], margin, st.linearSlop,
                              k) == 0)
                continue;
            k.bodyA = i;
            k.bodyB = -1;
            k.shape = static_cast<int>(s);
            k.friction = a.bodyFriction[i];
            k.restitution = a.bodyRestitution[i];
            emit(k);
        }
    }
    return static_cast<int>(pairs.size());
}

}  // namespace torvik::kit::detail
