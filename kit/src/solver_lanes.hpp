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
        const auto out = [&](int l) {
            SolverBody& b = rec[ids[l]];
            for (int c = 0; c < 3; ++c) b.v[c] = laneOf(in.v[c], l), b.w[c] = laneOf(in.w[c], l);
            for (int c = 0; c < 6; ++c) b.push[c] = laneOf(in.push[c], l);
        };
        if ((lanesOut & 1u) != 0) out(0);
        if ((lanesOut & 2u) != 0) out(1);
    }
}

// What a lane group's points share: the contact's directions and
// coefficients, and the two bodies' motion since the step began. kTwo:
// body B moves in some lane of the group (where it does not, B is record 0
// and its terms add exact zeros); otherwise nothing of B is read.
template <class T>
struct ContactView {
    T n[3], t[2][3];
    T friction, imA, imB;
    T biasRate, massScale, impulseScale;
    T dn;                          // n . (dA - dB)
    T tA[3], tB[3];                // rotation vectors
    typename MaskOf<T>::Type two;  // body B moves
};

template <class T, bool kTwo>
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
    k.two = loadMaskAt<T>(g.two, j);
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
    if (kTwo) {
        k.dn = k.n[0] * (dA[0] - dB[0]) + k.n[1] * (dA[1] - dB[1]) + k.n[2] * (dA[2] - dB[2]);
    } else {
        k.dn = k.n[0] * dA[0] + k.n[1] * dA[1] + k.n[2] * dA[2];
    }
}

// m ? a : b for the lanes of a point slot: a alone when every lane has the
// point (kAll).
template <bool kAll, class M, class T>
inline T pick(M m, T a, T b) {
    if constexpr (kAll) {
        return a;
    } else {
        return select(m, a, b);
    }
}

template <class T>
inline T dotLanes(const T* a, const T* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Row d of a point slot, lane j: the lever arm crossed with d and its image
// under the inverse inertia, for each body.
template <class T>
struct Row {
    T axA[3], axB[3], wA[3], wB[3];
};

template <class T, bool kTwo>
inline Row<T> rowOf(const PointLanes& p, int d, int j) {
    Row<T> r;
    for (int c = 0; c < 3; ++c) {
        r.axA[c] = loadAt<T>(p.axA[d][c], j);
        r.wA[c] = loadAt<T>(p.wA[d][c], j);
        if (kTwo) {
            r.axB[c] = loadAt<T>(p.axB[d][c], j);
            r.wB[c] = loadAt<T>(p.wB[d][c], j);
        }
    }
    return r;
}

// Impulses l[r] along the three rows at once, in the lanes of `on` (B's
// share also only where it moves).
template <class T, bool kTwo, bool kAll, class M>
inline void pushLanes(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k,
                      const PointLanes& p, int j, const T* l, M on) {
    const Row<T> r0 = rowOf<T, kTwo>(p, 0, j), r1 = rowOf<T, kTwo>(p, 1, j),
                 r2 = rowOf<T, kTwo>(p, 2, j);
    for (int c = 0; c < 3; ++c) {
        const T P = l[0] * k.n[c] + l[1] * k.t[0][c] + l[2] * k.t[1][c];
        A.v[c] = pick<kAll>(on, A.v[c] + k.imA * P, A.v[c]);
        A.w[c] =
            pick<kAll>(on, A.w[c] + (l[0] * r0.wA[c] + l[1] * r1.wA[c] + l[2] * r2.wA[c]), A.w[c]);
        if (kTwo) {
            const M onB = both(on, k.two);
            B.v[c] = select(onB, B.v[c] - k.imB * P, B.v[c]);
            B.w[c] =
                select(onB, B.w[c] - (l[0] * r0.wB[c] + l[1] * r1.wB[c] + l[2] * r2.wB[c]), B.w[c]);
        }
    }
}

// Warm start of one point slot: its accumulated impulses applied again.
template <class T, bool kTwo, bool kAll>
inline void warmStartPoint(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k,
                           const PointLanes& p, int j, typename MaskOf<T>::Type on) {
    const T l[3] = {loadAt<T>(p.normalImpulse, j), loadAt<T>(p.tangentImpulse[0], j),
                    loadAt<T>(p.tangentImpulse[1], j)};
    pushLanes<T, kTwo, kAll>(A, B, k, p, j, l, on);
}

// The sub-step's constants of a pass.
struct PassParams {
    double invH;
    double maxPush;
    bool useBias;
};

// The normal row alone, and the two tangent rows alone, of pushLanes
// (pushNormal and pushTangents in solver.cpp), in the lanes of `on`.
template <class T, bool kTwo, bool kAll, class M>
inline void pushNormalLanes(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k,
                            const Row<T>& r0, T l, M on) {
    for (int c = 0; c < 3; ++c) {
        const T P = l * k.n[c];
        A.v[c] = pick<kAll>(on, A.v[c] + k.imA * P, A.v[c]);
        A.w[c] = pick<kAll>(on, A.w[c] + l * r0.wA[c], A.w[c]);
        if (kTwo) {
            const M onB = both(on, k.two);
            B.v[c] = select(onB, B.v[c] - k.imB * P, B.v[c]);
            B.w[c] = select(onB, B.w[c] - l * r0.wB[c], B.w[c]);
        }
    }
}

template <class T, bool kTwo, bool kAll, class M>
inline void pushTangentLanes(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k,
                             const PointLanes& p, int j, const T* l, M on) {
    const Row<T> r1 = rowOf<T, kTwo>(p, 1, j), r2 = rowOf<T, kTwo>(p, 2, j);
    for (int c = 0; c < 3; ++c) {
        const T P = l[0] * k.t[0][c] + l[1] * k.t[1][c];
        A.v[c] = pick<kAll>(on, A.v[c] + k.imA * P, A.v[c]);
        A.w[c] = pick<kAll>(on, A.w[c] + (l[0] * r1.wA[c] + l[1] * r2.wA[c]), A.w[c]);
        if (kTwo) {
            const M onB = both(on, k.two);
            B.v[c] = select(onB, B.v[c] - k.imB * P, B.v[c]);
            B.w[c] = select(onB, B.w[c] - (l[0] * r1.wB[c] + l[1] * r2.wB[c]), B.w[c]);
        }
    }
}

// The bias and soft scales of a point slot's normal from its separation
// now; with sp.useBias, an overlap beyond the resting depth is pushed out
// on the push-out velocities (in the lanes of `on`).
template <class T, bool kTwo>
inline void biasOfPoint(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k,
                        const PointLanes& p, int j, const Row<T>& rn, const PassParams& sp,
                        typename MaskOf<T>::Type on, T& outBias, T& outMassScale,
                        T& outImpulseScale) {
    using M = typename MaskOf<T>::Type;
    const T zero = broadcast<T>(0.0);
    const T nm = loadAt<T>(p.normalMass, j);
    // The separation now: (t x r) . n = t . (r x n).
    T s = loadAt<T>(p.separation, j) + k.dn + dotLanes(k.tA, rn.axA);
    if (kTwo) s = s - dotLanes(k.tB, rn.axB);
    const M apart = greater(s, zero);
    T bias = select(apart, s * broadcast<T>(sp.invH), zero);
    T massScale = broadcast<T>(1.0), impulseScale = zero;
    if (sp.useBias) {
        // Within the resting depth the push is a spring on the velocity
        // (the relax takes it back); beyond, the rest of the overlap goes
        // out through the push-out velocities.
        const T restDepth = loadAt<T>(p.restDepth, j);
        const T depth = s + loadAt<T>(p.slop, j);
        const T rest = largest(depth, -restDepth);
        bias = select(apart, bias,
                      loadAt<T>(p.biasScale, j) *
                          largest(k.biasRate * smallest(zero, rest), broadcast<T>(-sp.maxPush)));
        massScale = select(apart, massScale, loadAt<T>(p.massScale, j));
        impulseScale = select(apart, impulseScale, loadAt<T>(p.impulseScale, j));
        const M deep = butNot(both(on, less(depth, -restDepth)), apart);
        if (any(deep)) {
            const T target = largest(k.biasRate * (depth + restDepth), broadcast<T>(-sp.maxPush));
            T pn = dotLanes(A.push, k.n) + dotLanes(A.push + 3, rn.axA);
            if (kTwo) pn = pn - (dotLanes(B.push, k.n) + dotLanes(B.push + 3, rn.axB));
            const T lambda = largest(-nm * k.massScale * (pn + target), zero);
            const T la = lambda * k.imA, lb = lambda * k.imB;
            for (int c = 0; c < 3; ++c) {
                A.push[c] = select(deep, A.push[c] + la * k.n[c], A.push[c]);
                A.push[3 + c] = select(deep, A.push[3 + c] + lambda * rn.wA[c], A.push[3 + c]);
                if (kTwo) {
                    const M deepB = both(deep, k.two);
                    B.push[c] = select(deepB, B.push[c] - lb * k.n[c], B.push[c]);
                    B.push[3 + c] = select(deepB, B.push[3 + c] - lambda * rn.wB[c], B.push[3 + c]);
                }
            }
        }
    }
    outBias = bias;
    outMassScale = massScale;
    outImpulseScale = impulseScale;
}

// A point slot's normal impulse from the closing speed the bodies have now,
// never pulling: the total and the largest applied stored in the lanes of
// `on`. Returns the impulse applied; outTotal: the total.
template <class T, bool kTwo, bool kAll>
inline T normalOfPoint(const BodyLanes<T>& A, const BodyLanes<T>& B, const ContactView<T>& k,
                       PointLanes& p, int j, const Row<T>& rn, T bias, T massScale, T impulseScale,
                       typename MaskOf<T>::Type on, T& outTotal) {
    T dv[3] = {A.v[0], A.v[1], A.v[2]};
    if (kTwo)
        for (int c = 0; c < 3; ++c) dv[c] = dv[c] - B.v[c];
    T vn = dotLanes(dv, k.n) + dotLanes(A.w, rn.axA);
    if (kTwo) vn = vn - dotLanes(B.w, rn.axB);
    const T nm = loadAt<T>(p.normalMass, j);
    const T normalImpulse = loadAt<T>(p.normalImpulse, j);
    const T impulse = -nm * massScale * (vn + bias) - impulseScale * normalImpulse;
    const T total = largest(normalImpulse + impulse, broadcast<T>(0.0));
    const T applied = total - normalImpulse;
    storeAt(p.normalImpulse, j, pick<kAll>(on, total, normalImpulse));
    const T most = loadAt<T>(p.maxNormalImpulse, j);
    storeAt(p.maxNormalImpulse, j, pick<kAll>(on, largest(most, applied), most));
    outTotal = total;
    return applied;
}

// The sliding speeds of a point slot along its two tangents.
template <class T, bool kTwo>
inline void slidingOfPoint(const BodyLanes<T>& A, const BodyLanes<T>& B, const ContactView<T>& k,
                           const PointLanes& p, int j, T* outVt) {
    T dv[3] = {A.v[0], A.v[1], A.v[2]};
    if (kTwo)
        for (int c = 0; c < 3; ++c) dv[c] = dv[c] - B.v[c];
    for (int t = 0; t < 2; ++t) {
        const Row<T> rt = rowOf<T, kTwo>(p, 1 + t, j);
        outVt[t] = dotLanes(dv, k.t[t]) + dotLanes(A.w, rt.axA);
        if (kTwo) outVt[t] = outVt[t] - dotLanes(B.w, rt.axB);
    }
}

// Friction within friction x the normal impulse, as a disc: want scaled
// back onto the disc of radius limit where it lies outside (lanes of `on`).
template <class T>
inline void ontoDisc(T* want, T limit, typename MaskOf<T>::Type on) {
    const T len2 = want[0] * want[0] + want[1] * want[1];
    const auto clamp = both(on, greater(len2, limit * limit));
    if (any(clamp)) {
        const T scale = limit / squareRoot(len2);
        want[0] = select(clamp, want[0] * scale, want[0]);
        want[1] = select(clamp, want[1] * scale, want[1]);
    }
}

// One point slot solved: solveContact's body for point q where both bodies
// respond, lane by lane: the normal, then the friction from the sliding
// speed that normal leaves, both applied at once.
template <class T, bool kTwo, bool kAll>
inline void solvePoint(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k, PointLanes& p,
                       int j, const PassParams& sp, typename MaskOf<T>::Type on) {
    const Row<T> rn = rowOf<T, kTwo>(p, 0, j);  // the normal's row
    T bias, massScale, impulseScale, total;
    biasOfPoint<T, kTwo>(A, B, k, p, j, rn, sp, on, bias, massScale, impulseScale);
    T vt[2];
    slidingOfPoint<T, kTwo>(A, B, k, p, j, vt);
    const T applied =
        normalOfPoint<T, kTwo, kAll>(A, B, k, p, j, rn, bias, massScale, impulseScale, on, total);
    const T limit = k.friction * total;
    T tangentImpulse[2], want[2];
    for (int t = 0; t < 2; ++t) {
        tangentImpulse[t] = loadAt<T>(p.tangentImpulse[t], j);
        want[t] = tangentImpulse[t] -
                  loadAt<T>(p.tangentMass[t], j) * (vt[t] + applied * loadAt<T>(p.coupling[t], j));
    }
    ontoDisc(want, limit, on);
    const T lambda[3] = {applied, want[0] - tangentImpulse[0], want[1] - tangentImpulse[1]};
    for (int t = 0; t < 2; ++t)
        storeAt(p.tangentImpulse[t], j, pick<kAll>(on, want[t], tangentImpulse[t]));
    pushLanes<T, kTwo, kAll>(A, B, k, p, j, lambda, on);
}

// Against what does not give way (solveContact's split path), in three
// steps over the point slots. First each point's normal alone, applied at
// once; outBias, outMassScale and outImpulseScale keep what it was solved
// with for the landing passes.
template <class T, bool kTwo, bool kAll>
inline void splitNormalPoint(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k,
                             PointLanes& p, int j, const PassParams& sp,
                             typename MaskOf<T>::Type on, T& outBias, T& outMassScale,
                             T& outImpulseScale) {
    const Row<T> rn = rowOf<T, kTwo>(p, 0, j);
    biasOfPoint<T, kTwo>(A, B, k, p, j, rn, sp, on, outBias, outMassScale, outImpulseScale);
    T total;
    const T applied = normalOfPoint<T, kTwo, kAll>(A, B, k, p, j, rn, outBias, outMassScale,
                                                   outImpulseScale, on, total);
    pushNormalLanes<T, kTwo, kAll>(A, B, k, rn, applied, on);
}

// Then, in a landing contact, the normal again from the speeds the other
// points' normals leave, with the same bias and scales (no push-out), in
// the lanes of `on`.
template <class T, bool kTwo>
inline void landingPoint(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k, PointLanes& p,
                         int j, T bias, T massScale, T impulseScale, typename MaskOf<T>::Type on) {
    const Row<T> rn = rowOf<T, kTwo>(p, 0, j);
    T total;
    const T applied =
        normalOfPoint<T, kTwo, false>(A, B, k, p, j, rn, bias, massScale, impulseScale, on, total);
    pushNormalLanes<T, kTwo, false>(A, B, k, rn, applied, on);
}

// Last, each point's friction from the sliding speed every normal leaves,
// within friction x its normal impulse, the tangent rows alone applied.
template <class T, bool kTwo, bool kAll>
inline void splitFrictionPoint(BodyLanes<T>& A, BodyLanes<T>& B, const ContactView<T>& k,
                               PointLanes& p, int j, typename MaskOf<T>::Type on) {
    T vt[2];
    slidingOfPoint<T, kTwo>(A, B, k, p, j, vt);
    const T limit = k.friction * loadAt<T>(p.normalImpulse, j);
    T tangentImpulse[2], want[2];
    for (int t = 0; t < 2; ++t) {
        tangentImpulse[t] = loadAt<T>(p.tangentImpulse[t], j);
        want[t] = tangentImpulse[t] - loadAt<T>(p.tangentMass[t], j) * vt[t];
    }
    ontoDisc(want, limit, on);
    const T lambda[2] = {want[0] - tangentImpulse[0], want[1] - tangentImpulse[1]};
    for (int t = 0; t < 2; ++t)
        storeAt(p.tangentImpulse[t], j, pick<kAll>(on, want[t], tangentImpulse[t]));
    pushTangentLanes<T, kTwo, kAll>(A, B, k, p, j, lambda, on);
}

// f(std::bool_constant<kAll>, on) for point slot p of lane j, unless no
// lane has the point.
template <class T, class F>
inline void forActive(const PointLanes& p, int j, F&& f) {
    const auto on = loadMaskAt<T>(p.active, j);
    if (every(on)) {
        f(std::true_type{}, on);
    } else if (any(on)) {
        f(std::false_type{}, on);
    }
}

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_SOLVER_LANES_HPP
