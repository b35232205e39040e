// Solving the contacts: sequential impulses over sub-steps with soft contacts.
//
// Reads the step's plan (sub-steps, h, 1/h, softness), the settings'
// iteration counts, maxPushSpeed, linearSlop and restitutionThreshold, the
// contact list's geometry and coefficients, the workspace's inverse masses
// and bodyInvInertia (world frame, fixed over the step); through the
// integration of each sub-step (integrate.cpp) it also reads and writes what
// that does. Writes bodyVel, bodyAngVel, bodyPos, bodyQ, the workspace's
// displacements, its rows and colours, and in each contact point the
// accumulated impulses (which the next step starts from), the effective
// masses, the closing speed and the largest normal impulse.
//
// A step of dt is cut into n sub-steps of h = dt / n. Each sub-step:
//   1. integrates gravity and drag into the velocities;
//   2. warm-starts: applies every point's accumulated impulse again;
//   3. solves each point with a push-out bias from its current separation,
//      as a soft constraint (a spring-damper of contactHertz and
//      contactDampingRatio, so that a deep overlap comes out smoothly instead
//      of in one kick), friction within the friction coefficient times the
//      normal impulse, the normal impulse never pulling;
//   4. moves the bodies with those velocities;
//   5. relaxes: solves again without the bias, so the velocity that pushed
//      the overlap out is taken back and the push adds no energy.
// After the sub-steps, points that closed faster than the restitution
// threshold get the pair's restitution.
//
// The contacts are solved colour by colour: the contacts of one colour share
// no body. By default each contact takes, in list order, the lowest colour
// above every colour its bodies' earlier contacts have, so two contacts that
// share a body are solved in list order; contacts that share none touch
// different velocities and commute exactly, so the impulses come out as
// from one pass in list order, bit for bit. For a parallel solve (from
// SceneSettings::parallelSolveAbove contacts on) each contact
// takes the first free colour instead, which gives fewer, larger colours to
// share out among the scene's threads, and another order (tall stacks then
// want more sub-steps). Past the last colour a contact takes the first free
// one, and with none free goes into a last group, solved in list order on
// one thread. The colours depend on the contact list and that setting
// alone, so every thread count (1 too) gives the same bits.
//
// On threads, the sub-steps are one team run (thread_pool.hpp): each colour,
// each integration, is a phase, cut into one part per thread, and a phase
// begins once every part of the one before is done. Either colour order is
// solved so; the list order just has more, smaller colours.
//
// The current separation of a point follows the bodies' motion since the
// step began (displacement d and rotation vector r of each body):
//   s = s0 + n . ((dA + rA' x armA) - (dB + rB' x armB)),
// so the geometry is found once per step.
#include <algorithm>
#include <cmath>

#include "body_math.hpp"
#include "colour.hpp"
#include "integrate.hpp"
#include "stages.hpp"
#include "thread_pool.hpp"

namespace torvik::kit::detail {
namespace {

// The two bodies of a contact as the solver loops see them: velocity and
// angular velocity of each (a zero scratch body for static geometry) and
// the inverse masses.
struct Pair {
    double* vA;
    double* wA;
    double* vB;
    double* wB;
    double imA, imB;
};

inline Pair pairOf(BodyArrays& a, const SolverWorkspace& w, const Contact& k, double* scratch) {
    Pair p;
    p.vA = &a.bodyVel[3 * k.bodyA];
    p.wA = &a.bodyAngVel[3 * k.bodyA];
    p.imA = w.invMass[static_cast<std::size_t>(k.bodyA)];
    if (k.bodyB >= 0) {
        p.vB = &a.bodyVel[3 * k.bodyB];
        p.wB = &a.bodyAngVel[3 * k.bodyB];
        p.imB = w.invMass[static_cast<std::size_t>(k.bodyB)];
    } else {
        p.vB = scratch;
        p.wB = scratch + 3;
        p.imB = 0.0;
    }
    return p;
}

// Relative velocity of A with respect to B at the point, along row r.
inline double velocityAlong(const Pair& b, const PointRows& rw, int r, const double* d) {
    return (b.vA[0] - b.vB[0]) * d[0] + (b.vA[1] - b.vB[1]) * d[1] + (b.vA[2] - b.vB[2]) * d[2] +
           dot3(b.wA, rw.axA[r]) - dot3(b.wB, rw.axB[r]);
}

// An impulse lambda along row r: +lambda d to A, -lambda d to B.
inline void push(Pair& b, const PointRows& rw, int r, const double* d, double lambda) {
    const double la = lambda * b.imA, lb = lambda * b.imB;
    for (int c = 0; c < 3; ++c) {
        b.vA[c] += la * d[c];
        b.wA[c] += lambda * rw.wA[r][c];
        b.vB[c] -= lb * d[c];
        b.wB[c] -= lambda * rw.wB[r][c];
    }
}

// A colour of fewer contacts than this per part of a phase is solved as one
// part, on one thread, together with the small colours that follow it: a
// phase costs more than such a colour. Which thread solves a contact never
// changes its bits.
constexpr std::size_t kShareFrom = 8;

// A large colour is cut into up to three parts per thread, of at least
// kPartFrom contacts each: a thread descheduled inside a part then holds up
// less of the colour, and the others take the parts it has not begun.
constexpr std::size_t kPartFrom = 64;

int partsOf(const TeamThread& t, std::size_t contacts) {
    if (t.pool == nullptr) return 1;
    const int threads = t.pool->parts();
    const int most = std::min(3 * threads, ThreadPool::kMaxParts);
    return std::clamp(static_cast<int>(std::min<std::size_t>(contacts / kPartFrom, 64)), threads,
                      std::max(threads, most));
}

// f(contact index) for every contact, colour by colour, each colour a phase
// of the team run: each part of it a fixed share of the colour. Small
// colours in a row and the last group are one phase of one part, in order.
template <class F>
void byColour(const SolverWorkspace& w, TeamThread& t, F&& f) {
    const std::uint32_t* order = w.colourOrder.data();
    const std::size_t small =
        t.pool == nullptr ? 0 : kShareFrom * static_cast<std::size_t>(t.pool->parts());
    std::size_t runBegin = 0, runEnd = 0;  // small colours not yet solved
    const auto flush = [&] {
        if (runBegin == runEnd) return;
        phase(t, [&](int part, int) {
            if (part == 0)
                for (std::size_t s = runBegin; s < runEnd; ++s) f(order[s]);
        });
        runBegin = runEnd;
    };
    for (int col = 0; col <= kColours; ++col) {
        const std::size_t begin = w.colourStart[static_cast<std::size_t>(col)];
        const std::size_t end = w.colourStart[static_cast<std::size_t>(col) + 1];
        if (begin == end) continue;
        if (col == kColours || end - begin < small) {
            if (runBegin == runEnd) runBegin = begin;
            runEnd = end;
            continue;
        }
        flush();
        runBegin = runEnd = end;
        phase(t, partsOf(t, end - begin), [&](int part, int parts) {
            std::size_t from, to;
            shareOf(end - begin, part, parts, from, to);
            for (std::size_t s = begin + from; s < begin + to; ++s) f(order[s]);
        });
    }
    flush();
}

void prepare(BodyArrays& a, SolverWorkspace& w, ContactList& contacts, ThreadPool* pool) {
    // Rows in colour order, so that each pass reads them front to back.
    w.firstRow.resize(contacts.size());
    std::size_t points = 0;
    for (const std::uint32_t c : w.colourOrder) {
        w.firstRow[c] = static_cast<std::uint32_t>(points);
        points += static_cast<std::size_t>(contacts[c].pointCount);
    }
    w.rows.resize(points);
    parallelFor(pool, contacts.size(), grain::kContacts, [&](std::size_t from, std::size_t to) {
        double scratch[6] = {0, 0, 0, 0, 0, 0};
        for (std::size_t ci = from; ci < to; ++ci) {
            Contact& k = contacts[ci];
            std::size_t row = w.firstRow[ci];
            const Pair b = pairOf(a, w, k, scratch);
            const double* IA = &a.bodyInvInertia[9 * k.bodyA];
            const double* IB = k.bodyB >= 0 ? &a.bodyInvInertia[9 * k.bodyB] : nullptr;
            const double* dirs[3] = {k.normal, k.tangent[0], k.tangent[1]};
            for (int q = 0; q < k.pointCount; ++q, ++row) {
                ContactPoint& p = k.points[q];
                PointRows& rw = w.rows[row];
                double mass[3];
                for (int r = 0; r < 3; ++r) {
                    const double* d = dirs[r];
                    cross3(rw.axA[r], p.rA, d);
                    mulMat3(rw.wA[r], IA, rw.axA[r]);
                    double sum = b.imA + dot3(rw.wA[r], rw.axA[r]);
                    if (IB && (b.imB != 0.0 || (k.flags & Contact::kMovingB) != 0)) {
                        cross3(rw.axB[r], p.rB, d);
                        mulMat3(rw.wB[r], IB, rw.axB[r]);
                        sum += b.imB + dot3(rw.wB[r], rw.axB[r]);
                    } else {
                        for (int c = 0; c < 3; ++c) rw.axB[r][c] = rw.wB[r][c] = 0.0;
                    }
                    mass[r] = sum > 0.0 && (k.flags & Contact::kSensor) == 0 ? 1.0 / sum : 0.0;
                }
                for (int t = 0; t < 2; ++t)
                    rw.coupling[t] = dot3(rw.wA[0], rw.axA[1 + t]) + dot3(rw.wB[0], rw.axB[1 + t]);
                p.normalMass = mass[0];
                p.tangentMass[0] = mass[1];
                p.tangentMass[1] = mass[2];
                p.maxNormalImpulse = 0.0;
                p.relativeVelocity = velocityAlong(b, rw, 0, k.normal);
            }
        }
    });
}

// Impulses lambda[r] along the three rows at once. kTwo: body B moves
// (otherwise it is static geometry, or resting, and nothing of it is touched).
template <bool kTwo>
inline void pushRows(Pair& b, const PointRows& rw, const Contact& k, const double* lambda) {
    for (int c = 0; c < 3; ++c) {
        const double P =
            lambda[0] * k.normal[c] + lambda[1] * k.tangent[0][c] + lambda[2] * k.tangent[1][c];
        b.vA[c] += b.imA * P;
        b.wA[c] += lambda[0] * rw.wA[0][c] + lambda[1] * rw.wA[1][c] + lambda[2] * rw.wA[2][c];
        if (kTwo) {
            b.vB[c] -= b.imB * P;
            b.wB[c] -= lambda[0] * rw.wB[0][c] + lambda[1] * rw.wB[1][c] + lambda[2] * rw.wB[2][c];
        }
    }
}

// Whether the solver sees body B move: it responds, or it is a moving kinematic box.
inline bool twoBodies(const Pair& b, const Contact& k) {
    return b.imB != 0.0 || (k.flags & Contact::kMovingB) != 0;
}

inline void pushAll(Pair& b, const PointRows& rw, const Contact& k, const double* lambda) {
    if (twoBodies(b, k)) {
        pushRows<true>(b, rw, k, lambda);
    } else {
        pushRows<false>(b, rw, k, lambda);
    }
}

void warmStartAll(BodyArrays& a, const SolverWorkspace& w, const ContactList& contacts,
                  TeamThread& t) {
    byColour(w, t, [&](std::uint32_t c) {
        double scratch[6] = {0, 0, 0, 0, 0, 0};
        const Contact& k = contacts[c];
        std::size_t row = w.firstRow[c];
        Pair b = pairOf(a, w, k, scratch);
        for (int q = 0; q < k.pointCount; ++q, ++row) {
            const ContactPoint& p = k.points[q];
            const double lambda[3] = {p.normalImpulse, p.tangentImpulse[0], p.tangentImpulse[1]};
            pushAll(b, w.rows[row], k, lambda);
        }
    });
}

struct SolveParams {
    Softness soft;        // body-body contacts
    Softness staticSoft;  // contacts with static geometry
    double invH;
    double maxPush;
    double slop;
    bool useBias;
};

// Each point in turn: its normal impulse from its separation and closing
// speed, then its friction from the sliding speed that normal impulse
// leaves (through the rows' coupling), both applied at once.
template <bool kTwo>
void solveContact(Pair& b, Contact& k, const PointRows* rows, const SolverWorkspace& w,
                  const SolveParams& sp) {
    const Softness& soft = kTwo ? sp.soft : sp.staticSoft;
    const double* dA = &w.moved[3 * static_cast<std::size_t>(k.bodyA)];
    const double* tA = &w.turned[3 * static_cast<std::size_t>(k.bodyA)];
    double dn = dot3(k.normal, dA);
    const double* tB = nullptr;
    if (kTwo) {
        const double* dB = &w.moved[3 * static_cast<std::size_t>(k.bodyB)];
        tB = &w.turned[3 * static_cast<std::size_t>(k.bodyB)];
        dn = k.normal[0] * (dA[0] - dB[0]) + k.normal[1] * (dA[1] - dB[1]) +
             k.normal[2] * (dA[2] - dB[2]);
    }
    for (int q = 0; q < k.pointCount; ++q) {
        ContactPoint& p = k.points[q];
        const PointRows& rw = rows[q];
        // The separation now: (t x r) . n = t . (r x n).
        double s = p.separation + dn + dot3(tA, rw.axA[0]);
        if (kTwo) s -= dot3(tB, rw.axB[0]);
        double bias = 0.0, massScale = 1.0, impulseScale = 0.0;
        if (s > 0.0) {
            bias = s * sp.invH;  // not touching yet: only stop the approach
        } else if (sp.useBias) {
            bias = std::max(soft.biasRate * std::min(0.0, s + sp.slop), -sp.maxPush);
            massScale = soft.massScale;
            impulseScale = soft.impulseScale;
        }
        double dv[3] = {b.vA[0], b.vA[1], b.vA[2]};
        if (kTwo)
            for (int c = 0; c < 3; ++c) dv[c] -= b.vB[c];
        double vn = dot3(dv, k.normal) + dot3(b.wA, rw.axA[0]);
        double vt[2];
        for (int t = 0; t < 2; ++t) vt[t] = dot3(dv, k.tangent[t]) + dot3(b.wA, rw.axA[1 + t]);
        if (kTwo) {
            vn -= dot3(b.wB, rw.axB[0]);
            for (int t = 0; t < 2; ++t) vt[t] -= dot3(b.wB, rw.axB[1 + t]);
        }
        const double impulse =
            -p.normalMass * massScale * (vn + bias) - impulseScale * p.normalImpulse;
        const double total = std::max(p.normalImpulse + impulse, 0.0);
        const double applied = total - p.normalImpulse;
        p.normalImpulse = total;
        p.maxNormalImpulse = std::max(p.maxNormalImpulse, applied);
        // Friction within friction x the normal impulse, as a disc.
        const double limit = k.friction * total;
        double want[2];
        for (int t = 0; t < 2; ++t)
            want[t] = p.tangentImpulse[t] - p.tangentMass[t] * (vt[t] + applied * rw.coupling[t]);
        const double len2 = want[0] * want[0] + want[1] * want[1];
        if (len2 > limit * limit) {
            const double scale = limit / std::sqrt(len2);
            want[0] *= scale;
            want[1] *= scale;
        }
        const double lambda[3] = {applied, want[0] - p.tangentImpulse[0],
                                  want[1] - p.tangentImpulse[1]};
        p.tangentImpulse[0] = want[0];
        p.tangentImpulse[1] = want[1];
        pushRows<kTwo>(b, rw, k, lambda);
    }
}

void solveAll(BodyArrays& a, const SolverWorkspace& w, ContactList& contacts, const SolveParams& sp,
              TeamThread& t) {
    byColour(w, t, [&](std::uint32_t c) {
        double scratch[6] = {0, 0, 0, 0, 0, 0};
        Contact& k = contacts[c];
        const std::size_t row = w.firstRow[c];
        Pair b = pairOf(a, w, k, scratch);
        if (twoBodies(b, k)) {
            solveContact<true>(b, k, &w.rows[row], w, sp);
        } else {
            solveContact<false>(b, k, &w.rows[row], w, sp);
        }
    });
}

void restitution(BodyArrays& a, const SolverWorkspace& w, ContactList& contacts, double threshold,
                 TeamThread& t) {
    byColour(w, t, [&](std::uint32_t c) {
        double scratch[6] = {0, 0, 0, 0, 0, 0};
        Contact& k = contacts[c];
        const std::size_t base = w.firstRow[c];
        if (k.restitution == 0.0) return;
        Pair b = pairOf(a, w, k, scratch);
        for (int q = 0; q < k.pointCount; ++q) {
            ContactPoint& p = k.points[q];
            if (p.relativeVelocity > -threshold || p.maxNormalImpulse == 0.0) continue;
            const PointRows& rw = w.rows[base + static_cast<std::size_t>(q)];
            const double vn = velocityAlong(b, rw, 0, k.normal);
            const double impulse = -p.normalMass * (vn + k.restitution * p.relativeVelocity);
            const double total = std::max(p.normalImpulse + impulse, 0.0);
            const double applied = total - p.normalImpulse;
            p.normalImpulse = total;
            push(b, rw, 0, k.normal, applied);
        }
    });
}

}  // namespace

int solveContacts(StageContext& c, const SolvePlan& solve, ContactList& contacts) {
    const SceneSettings& st = c.settings;
    const StepPlan& plan = c.plan;
    SolveParams sp;
    sp.soft = plan.soft;
    sp.staticSoft = plan.staticSoft;
    sp.invH = plan.invH;
    sp.maxPush = st.maxPushSpeed;
    sp.slop = st.linearSlop;
    sp.useBias = true;
    SolveParams relax = sp;
    relax.useBias = false;
    colour(c.a.bodyMass.size(), c.work, contacts, solve.greedyColours);
    prepare(c.a, c.work, contacts, c.pool);
    // Every sub-step in one team run: each thread integrates a fixed share
    // of the awake bodies and solves a fixed share of each colour; the
    // threads meet after each colour and after each integration.
    const std::size_t bodies = c.work.awake.size();
    const auto integrate = [&](TeamThread& t,
                               void (*f)(StageContext&, double, std::size_t, std::size_t)) {
        phase(t, [&](int part, int parts) {
            std::size_t from, to;
            shareOf(bodies, part, parts, from, to);
            f(c, plan.h, from, to);
        });
    };
    runTeam(solve.team, [&](TeamThread& t) {
        for (int s = 0; s < plan.substeps; ++s) {
            integrate(t, integrateVelocities);
            warmStartAll(c.a, c.work, contacts, t);
            for (int it = 0; it < st.velocityIterations; ++it)
                solveAll(c.a, c.work, contacts, sp, t);
            integrate(t, integratePositions);
            for (int it = 0; it < st.relaxIterations; ++it)
                solveAll(c.a, c.work, contacts, relax, t);
        }
        restitution(c.a, c.work, contacts, st.restitutionThreshold, t);
    });
    return plan.substeps * (st.velocityIterations + st.relaxIterations);
}

}  // namespace torvik::kit::detail
