// The solver's per-point math over its own layout (solver_layout.hpp), once,
// as a template over the number type: T = Lane solves the two contacts of a
// lane group side by side, T = double one lane of it (j) alone. Each
// expression is the one of the contact-by-contact passes in solver.cpp
// (warmStartAll, solveContact), in the same order, so every lane gives their
// bits. Where they branch, both sides are computed and the lane takes its
// own (select); where a side writes, it writes only in the lanes that take
// it. Body B is record 0 (all zero) unless it moves, and a product with it
// or a difference with it is then exact: s - 0 = s, v - 0 = v.
#ifndef TORVIK_KIT_SOLVER_LANES_HPP
#define TORVIK_KIT_SOLVER_LANES_HPP

#include <atomic>
#include <type_traits>

#include "lanes.hpp"
#include "solver_layout.hpp"
#include "stages.hpp"

namespace torvik::kit::detail {

// Tests only: true makes the solver take its contact-by-contact passes over
// the contact list (solver.cpp) instead of the lanes. Both give the same bits.
extern std::atomic<bool> plainSolverPasses;

// The velocities of one body per lane, as a contact group's points change them.
template <class T>
struct BodyLanes {
    T v[3], w[3], push[6];
};

// Records ids[0], ids[1] (T = Lane) or ids[j] (T = double).
template <class T>
inline void gatherBodies(BodyLanes<T>& out, const SolverBody* rec, const std::uint32_t* ids,
                         int j) {
    if constexpr (std::is_same_v<T, double>) {
        const SolverBody& b = rec[ids[j]];
        for (int c = 0; c < 3; ++c) out.v[c] = b.v[c], out.w[c] = b.w[c];
        for (int c = 0; c < 6; ++c) out.push[c] = b.push[c];
    } else {
        const SolverBody& b0 = rec[ids[0]];
        const SolverBody& b1 = rec[ids[1]];
        for (int c = 0; c < 3; ++c) {
            out.v[c] = lanes(b0.v[c], b1.v[c]);
            out.w[c] = lanes(b0.w[c], b1.w[c]);
        }
        for (int c = 0; c < 6; ++c) out.push[c] = lanes(b0.push[c], b1.push[c]);
    }
}

// Back into the records of the lanes whose bit of `lanesOut` is set.
template <class T>
inline void scatterBodies(const BodyLanes<T>& in, SolverBody* rec, const std::uint32_t* ids, int j,
                          unsigned lanesOut) {
    if constexpr (std::is_same_v<T, double>) {
        if ((lanesOut & 1u) == 0) return;
        SolverBody& b = rec[ids[j]];
        for (int c = 0; c < 3; ++c) b.v[c] = in.v[c], b.w[c] = in.w[c];
        for (int c = 0; c < 6; ++c) b.push[c] = in.push[c];
    } else {
        for (int l = 0; l < kLanes; ++l) {
            if ((lanesOut & (1u << l)) == 0) continue;
            SolverBody& b = rec[ids[l]];
            for (int c = 0; c < 3; ++c) b.v[c] = laneOf(in.v[c], l), b.w[c] = laneOf(in.w[c], l);
            for (int c = 0; c < 6; ++c) b.push[c] = laneOf(in.push[c], l);
        }
    }
}

// What a lane group's points share: the contact's directions and
// coefficients, and the two bodies' motion since the step began.
template <class T>
struct ContactView {
    T n[3], t[2][3];
    T friction, imA, imB;
    T biasRate, massScale, impulseScale;
    T dn;                          // n . (dA - dB)
    T tA[3], tB[3];                // rotation vectors
    typename MaskOf<T>::Type two;  // body B moves
};

template <class T>
inline void viewContact(ContactView<T>& k, const ContactLanes& g, const SolverBody* rec, int j) {
    for (int c = 0; c < 3; ++c) {
        k.n[c] = loadAt<T>(g.normal[c], j);
        k.t[0][c] = loadAt<T>(g.tangent[0][c], j);
        k.t[1][c] = loadAt<T>(g.tangent[1][c], j);
    }
    k.friction = loadAt<T>(g.friction, j);
    k.imA = loadAt<T>(g.imA, j);
    k.imB = loadAt<T>(g.imB, j);
    k.biasRate = loadAt<T>(g.biasRate, j);
    k.massScale = loadAt<T>(g.massScale, j);
    k.impulseScale = loadAt<T>(g.impulseScale, j);
    T dA[3], dB[3];
    if constexpr (std::is_same_v<T, double>) {
        const SolverBody& a = rec[g.bodyA[j]];
        const SolverBody& b = rec[g.bodyB[j]];
        for (int c = 0; c < 3; ++c) {
            dA[c] = a.moved[c], dB[c] = b.moved[c];
            k.tA[c] = a.turned[c], k.tB[c] = b.turned[c];
        }
    } else {
        const SolverBody& a0 = rec[g.bodyA[0]];
        const SolverBody& a1 = rec[g.bodyA[1]];
        const SolverBody& b0 = rec[g.bodyB[0]];
        const SolverBody& b1 = rec[g.bodyB[1]];
        for (int c = 0; c < 3; ++c) {
            dA[c] = lanes(a0.moved[c], a1.moved[c]);
            dB[c] = lanes(b0.moved[c], b1.moved[c]);
            k.tA[c] = lanes(a0.turned[c], a1.turned[c]);
            k.tB[c] = lanes(b0.turned[c], b1.turned[c]);
        }
    }
    k.two = loadMaskAt<T>(g.two, j);
    k.dn = k.n[0] * (dA[0] - dB[0]) + k.n[1] * (dA[1] - dB[1]) + k.n[2] * (dA[2] - dB[2]);
}

template <class T>
inline T dotLanes(const T* a, const T* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// x = m ? y : x, three at a time.
template <class T, class M>
inline void keep3(M m, T* x, const T* y) {
    for (int c = 0; c < 3; ++c) x[c] = select(m, y[c], x[c]);
}

// The rows of a point slot, lane j.
template <class T>
struct RowView {
    T axA[3][3], axB[3][3], wA[3][3], wB[3][3];
};

template <class T>
inline void viewRows(RowView<T>& r, const PointLanes& p, int j) {
    for (int d = 0; d < 3; ++d)
        for (int c = 0; c < 3; ++c) {
            r.axA[d][c] = loadAt<T>(p.axA[d][c], j);
            r.axB[d][c] = loadAt<T>(p.axB[d][c], j);
            r.wA[d][c] = loadAt<T>(p.wA[d][c], j);
            r.wB[d][c] = loadAt<T>(p.wB[d][c], j);
        }
}

// Impulses l[r] along the three rows at once, in the lanes of `on` (B's
// share also only where it moves).
template <class T, class M>
inline void pushLanes(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k,
                      const RowView<T>& rw, const T* l, M on) {
    const M onB = both(on, k.two);
    for (int c = 0; c < 3; ++c) {
        const T P = l[0] * k.n[c] + l[1] * k.t[0][c] + l[2] * k.t[1][c];
        A.v[c] = select(on, A.v[c] + k.imA * P, A.v[c]);
        A.w[c] = select(on, A.w[c] + (l[0] * rw.wA[0][c] + l[1] * rw.wA[1][c] + l[2] * rw.wA[2][c]),
                        A.w[c]);
        B.v[c] = select(onB, B.v[c] - k.imB * P, B.v[c]);
        B.w[c] =
            select(onB, B.w[c] - (l[0] * rw.wB[0][c] + l[1] * rw.wB[1][c] + l[2] * rw.wB[2][c]),
                   B.w[c]);
    }
}

// Warm start of one point slot: its accumulated impulses applied again.
template <class T>
inline void warmStartPoint(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k,
                           const PointLanes& p, int j) {
    const auto on = loadMaskAt<T>(p.active, j);
    if (!any(on)) return;
    RowView<T> rw;
    viewRows(rw, p, j);
    const T l[3] = {loadAt<T>(p.normalImpulse, j), loadAt<T>(p.tangentImpulse[0], j),
                    loadAt<T>(p.tangentImpulse[1], j)};
    pushLanes(A, B, k, rw, l, on);
}

// The sub-step's constants of a pass.
struct PassParams {
    double invH;
    double maxPush;
    bool useBias;
};

// One point slot solved: solveContact's body for point q, lane by lane.
template <class T>
inline void solvePoint(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k, PointLanes& p,
                       int j, const PassParams& sp) {
    using M = typename MaskOf<T>::Type;
    const M on = loadMaskAt<T>(p.active, j);
    if (!any(on)) return;
    RowView<T> rw;
    viewRows(rw, p, j);
    const T zero = broadcast<T>(0.0);
    const T nm = loadAt<T>(p.normalMass, j);
    const T slop = loadAt<T>(p.slop, j), restDepth = loadAt<T>(p.restDepth, j);
    // The separation now: (t x r) . n = t . (r x n).
    const T s =
        loadAt<T>(p.separation, j) + k.dn + dotLanes(k.tA, rw.axA[0]) - dotLanes(k.tB, rw.axB[0]);
    const M apart = greater(s, zero);
    T bias = select(apart, s * broadcast<T>(sp.invH), zero);
    T massScale = broadcast<T>(1.0), impulseScale = zero;
    if (sp.useBias) {
        // Within the resting depth the push is a spring on the velocity
        // (the relax takes it back); beyond, the rest of the overlap goes
        // out through the push-out velocities.
        const T depth = s + slop;
        const T rest = largest(depth, -restDepth);
        bias = select(apart, bias,
                      largest(k.biasRate * smallest(zero, rest), broadcast<T>(-sp.maxPush)));
        massScale = select(apart, massScale, k.massScale);
        impulseScale = select(apart, impulseScale, k.impulseScale);
        const M deep = butNot(both(on, less(depth, -restDepth)), apart);
        if (any(deep)) {
            const T target = largest(k.biasRate * (depth + restDepth), broadcast<T>(-sp.maxPush));
            const T pn = (dotLanes(A.push, k.n) + dotLanes(A.push + 3, rw.axA[0])) -
                         (dotLanes(B.push, k.n) + dotLanes(B.push + 3, rw.axB[0]));
            const T lambda = largest(-nm * k.massScale * (pn + target), zero);
            const T la = lambda * k.imA, lb = lambda * k.imB;
            const M deepB = both(deep, k.two);
            for (int c = 0; c < 3; ++c) {
                A.push[c] = select(deep, A.push[c] + la * k.n[c], A.push[c]);
                A.push[3 + c] = select(deep, A.push[3 + c] + lambda * rw.wA[0][c], A.push[3 + c]);
                B.push[c] = select(deepB, B.push[c] - lb * k.n[c], B.push[c]);
                B.push[3 + c] = select(deepB, B.push[3 + c] - lambda * rw.wB[0][c], B.push[3 + c]);
            }
        }
    }
    T dv[3];
    for (int c = 0; c < 3; ++c) dv[c] = A.v[c] - B.v[c];
    const T vn = dotLanes(dv, k.n) + dotLanes(A.w, rw.axA[0]) - dotLanes(B.w, rw.axB[0]);
    T vt[2];
    for (int t = 0; t < 2; ++t)
        vt[t] = dotLanes(dv, k.t[t]) + dotLanes(A.w, rw.axA[1 + t]) - dotLanes(B.w, rw.axB[1 + t]);
    const T normalImpulse = loadAt<T>(p.normalImpulse, j);
    const T impulse = -nm * massScale * (vn + bias) - impulseScale * normalImpulse;
    const T total = largest(normalImpulse + impulse, zero);
    const T applied = total - normalImpulse;
    storeAt(p.normalImpulse, j, select(on, total, normalImpulse));
    const T most = loadAt<T>(p.maxNormalImpulse, j);
    storeAt(p.maxNormalImpulse, j, select(on, largest(most, applied), most));
    // Friction within friction x the normal impulse, as a disc.
    const T limit = k.friction * total;
    T tangentImpulse[2], want[2];
    for (int t = 0; t < 2; ++t) {
        tangentImpulse[t] = loadAt<T>(p.tangentImpulse[t], j);
        want[t] = tangentImpulse[t] -
                  loadAt<T>(p.tangentMass[t], j) * (vt[t] + applied * loadAt<T>(p.coupling[t], j));
    }
    const T len2 = want[0] * want[0] + want[1] * want[1];
    const M clamp = greater(len2, limit * limit);
    if (any(clamp)) {
        const T scale = limit / squareRoot(len2);
        want[0] = select(clamp, want[0] * scale, want[0]);
        want[1] = select(clamp, want[1] * scale, want[1]);
    }
    const T lambda[3] = {applied, want[0] - tangentImpulse[0], want[1] - tangentImpulse[1]};
    for (int t = 0; t < 2; ++t)
        storeAt(p.tangentImpulse[t], j, select(on, want[t], tangentImpulse[t]));
    pushLanes(A, B, k, rw, lambda, on);
}

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_SOLVER_LANES_HPP
