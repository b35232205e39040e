// Solving the contacts: sequential impulses over sub-steps with soft contacts.
//
// Reads the step's plan (sub-steps, h, 1/h, softness), the settings'
// iteration counts, maxPushSpeed, linearSlop and restitutionThreshold, the
// contact list's geometry and coefficients, the workspace's inverse masses
// and bodyInvInertia (world frame, of the pose the step began with, and of
// each sub-step's pose for a body that turns far: turnRows); through the
// integration of each sub-step (integrate.cpp) it also reads and writes what
// that does. Writes bodyVel, bodyAngVel, bodyPos, bodyQ, bodyInvInertia of
// bodies that turn far, the workspace's
// displacements, its rows, colours, body records and lane groups, and in
// each contact point the accumulated impulses (which the next step starts
// from), the effective masses, the closing speed and the largest normal
// impulse.
//
// A step of dt is cut into n sub-steps of h = dt / n. Each sub-step:
//   1. integrates gravity and drag into the velocities;
//   2. warm-starts: applies every point's accumulated impulse again;
//   3. solves each point: its closing speed stopped, friction within the
//      friction coefficient times the normal impulse, the normal impulse
//      never pulling (against what does not give way, every point's normal
//      first, then every point's friction); and an overlap pushed out from
//      the current separation as a soft constraint (a spring-damper of
//      contactHertz and contactDampingRatio, so that a deep overlap comes
//      out smoothly instead of in one kick), on push-out velocities of its
//      own;
//   4. moves the bodies with their velocities and push-out velocities, and
//      drops the latter: a push moves bodies but gives them no speed; a
//      body that has turned far since the step began takes the world
//      inertia of its new pose, and its contacts their rows through it;
//   5. relaxes: solves again without the push.
// In an island where the passes carry a load slowly (a heavy box on a light
// one, a tall column) the normal impulses are solved at once before 3 and
// before 5 (exact_normals.hpp), and the passes start from them.
// After the sub-steps, points that closed faster than the restitution
// threshold get the pair's restitution, over each manifold at once.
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
// The passes run over a layout of their own (solver_layout.hpp), built once
// per step: a record per body with what they read and write, gathered
// before the sub-steps, and the contacts two by two in colour order, each
// pair solved side by side in SIMD lanes (solver_lanes.hpp), with rows of
// only what the passes read; the impulses go back into the contact list
// once, after the sub-steps. The contact-by-contact passes over the contact
// list below (warmStartAll, solveAll) are their straightforward twin and
// give the same bits.
//
// The current separation of a point follows the bodies' motion since the
// step began (displacement d and rotation vector r of each body):
//   s = s0 + n . ((dA + rA' x armA) - (dB + rB' x armB)),
// so the geometry is found once per step.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "body_math.hpp"
#include "colour.hpp"
#include "exact_normals.hpp"
#include "integrate.hpp"
#include "lanes.hpp"
#include "narrow_phase.hpp"
#include "solver_lanes.hpp"
#include "solver_layout.hpp"
#include "stages.hpp"
#include "thread_pool.hpp"
#include "union_find.hpp"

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
    double* pushA;  // push-out velocity and spin of each body (6 doubles)
    double* pushB;
    double imA, imB;
};

// scratch: 12 zeros.
inline Pair pairOf(BodyArrays& a, SolverWorkspace& w, const Contact& k, double* scratch) {
    Pair p;
    p.vA = &a.bodyVel[3 * k.bodyA];
    p.wA = &a.bodyAngVel[3 * k.bodyA];
    p.pushA = &w.pushVel[6 * static_cast<std::size_t>(k.bodyA)];
    p.imA = w.invMass[static_cast<std::size_t>(k.bodyA)];
    if (k.bodyB >= 0) {
        p.vB = &a.bodyVel[3 * k.bodyB];
        p.wB = &a.bodyAngVel[3 * k.bodyB];
        p.pushB = &w.pushVel[6 * static_cast<std::size_t>(k.bodyB)];
        p.imB = w.invMass[static_cast<std::size_t>(k.bodyB)];
    } else {
        p.vB = scratch;
        p.wB = scratch + 3;
        p.pushB = scratch + 6;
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
// less of the colour, and the others take the parts it has not begun. The
// parts come in whole rounds, one part per thread each: ten parts on eight
// threads would leave two threads a second part while six wait.
constexpr std::size_t kPartFrom = 64;

int partsOf(const TeamThread& t, std::size_t contacts) {
    if (t.pool == nullptr) return 1;
    const int threads = t.pool->parts();
    const std::size_t perRound = kPartFrom * static_cast<std::size_t>(threads);
    const int rounds = std::clamp(static_cast<int>(std::min<std::size_t>(contacts / perRound, 3)),
                                  1, std::max(1, ThreadPool::kMaxParts / threads));
    return rounds * threads;
}

// f(s) for every item s of the colours' ranges [start[col], start[col + 1])
// (contacts, or lane groups of perItem contacts), colour by colour, each
// colour a phase of the team run: each part of it a fixed share of the
// colour. Small colours in a row and the last group are one phase of one
// part, in order.
template <class F>
void byColourRanges(const std::uint32_t* start, std::size_t perItem, TeamThread& t, F&& f) {
    const std::size_t small =
        t.pool == nullptr ? 0 : kShareFrom * static_cast<std::size_t>(t.pool->parts());
    std::size_t runBegin = 0, runEnd = 0;  // small colours not yet solved
    const auto flush = [&] {
        if (runBegin == runEnd) return;
        phase(t, [&](int part, int) {
            if (part == 0)
                for (std::size_t s = runBegin; s < runEnd; ++s) f(s);
        });
        runBegin = runEnd;
    };
    for (int col = 0; col <= kColours; ++col) {
        const std::size_t begin = start[col];
        const std::size_t end = start[col + 1];
        if (begin == end) continue;
        if (col == kColours || (end - begin) * perItem < small) {
            if (runBegin == runEnd) runBegin = begin;
            runEnd = end;
            continue;
        }
        flush();
        runBegin = runEnd = end;
        phase(t, partsOf(t, (end - begin) * perItem), [&](int part, int parts) {
            std::size_t from, to;
            shareOf(end - begin, part, parts, from, to);
            for (std::size_t s = begin + from; s < begin + to; ++s) f(s);
        });
    }
    flush();
}

// f(contact index) for every contact, colour by colour.
template <class F>
void byColour(const SolverWorkspace& w, TeamThread& t, F&& f) {
    const std::uint32_t* order = w.colourOrder.data();
    byColourRanges(w.colourStart.data(), 1, t, [&](std::size_t s) { f(order[s]); });
}

// The normal row alone, and the two tangent rows alone, of pushRows.
template <bool kTwo>
inline void pushNormal(Pair& b, const PointRows& rw, const Contact& k, double lambda) {
    for (int c = 0; c < 3; ++c) {
        const double P = lambda * k.normal[c];
        b.vA[c] += b.imA * P;
        b.wA[c] += lambda * rw.wA[0][c];
        if (kTwo) {
            b.vB[c] -= b.imB * P;
            b.wB[c] -= lambda * rw.wB[0][c];
        }
    }
}

template <bool kTwo>
inline void pushTangents(Pair& b, const PointRows& rw, const Contact& k, const double* lambda) {
    for (int c = 0; c < 3; ++c) {
        const double P = lambda[0] * k.tangent[0][c] + lambda[1] * k.tangent[1][c];
        b.vA[c] += b.imA * P;
        b.wA[c] += lambda[0] * rw.wA[1][c] + lambda[1] * rw.wA[2][c];
        if (kTwo) {
            b.vB[c] -= b.imB * P;
            b.wB[c] -= lambda[0] * rw.wB[1][c] + lambda[1] * rw.wB[2][c];
        }
    }
}

// Whether the solver sees body B move: it responds, or it is a moving kinematic box.
inline bool twoBodies(const Pair& b, const Contact& k) {
    return b.imB != 0.0 || (k.flags & Contact::kMovingB) != 0;
}

// The soft step holds a resting load at a depth below the slop: with the
// point's effective mass m and the impulse P it carries per sub-step, the
// spring settles where m a2 biasRate depth = P (a2 = 1 / impulseScale - 1).
// The spring stays as the step's softness makes it, except that against
// what does not give way (static geometry, a box that does not respond) it
// is stiffened until the body's own weight (P at most m g h) sinks the point
// no deeper than its slop: the softness is the same for every size of box,
// the slop shrinks with the box, and a small box would otherwise rest deep
// in the floor. The load is the point's impulse from the step before, never
// more than that weight, so that a heavy box pressing a light one into the
// floor stiffens nothing beyond the light one's own.
inline void softScales(PointRows& rw, const Softness& soft, bool toStatic, double pointMass,
                       double carried, double weight) {
    rw.massScale = soft.massScale;
    rw.impulseScale = soft.impulseScale;
    if (!toStatic || soft.impulseScale == 0.0 || soft.biasRate == 0.0 || pointMass == 0.0 ||
        !(carried > 0.0) || !(weight > 0.0) || !(rw.slop > 0.0))
        return;
    const double a2 = 1.0 / soft.impulseScale - 1.0;
    const double need = std::fmin(carried, weight) / (pointMass * soft.biasRate * rw.slop);
    if (!(need > a2) || !std::isfinite(need)) return;
    rw.massScale = need / (1.0 + need);
    rw.impulseScale = 1.0 / (1.0 + need);
}

// The rows of contact k's points through the bodies' world inverse inertia
// as it is now (their axes from the arms found at the start of the step),
// and in each point its effective masses.
void inertiaRows(BodyArrays& a, SolverWorkspace& w, Contact& k, PointRows* rows) {
    double scratch[12] = {};
    const Pair b = pairOf(a, w, k, scratch);
    const double* IA = &a.bodyInvInertia[9 * k.bodyA];
    const double* IB = k.bodyB >= 0 ? &a.bodyInvInertia[9 * k.bodyB] : nullptr;
    const double* dirs[3] = {k.normal, k.tangent[0], k.tangent[1]};
    for (int q = 0; q < k.pointCount; ++q) {
        ContactPoint& p = k.points[q];
        PointRows& rw = rows[q];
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
    }
}

// The rows of contact k's points (rows[q] for point q), with their softness
// (softScales), and in each point its effective masses and closing speed;
// its largest normal impulse set to 0. gravityH: |gravity| h, the speed gravity gives in one
// sub-step. stiff: the contact is in an island whose normals are solved at
// once (exact_normals.hpp), and the passes solve it as a stiff contact too.
void prepareContact(BodyArrays& a, SolverWorkspace& w, Contact& k, double linearSlop,
                    double restDepthIn, const StepPlan& plan, double gravityH, bool stiff,
                    PointRows* rows) {
    double scratch[12] = {};
    const Pair b = pairOf(a, w, k, scratch);
    const double* sizeA = &a.bodyBoxSize[3 * k.bodyA];
    double edge = std::fmin(sizeA[0], std::fmin(sizeA[1], sizeA[2]));
    if (k.bodyB >= 0) {
        const double* sizeB = &a.bodyBoxSize[3 * k.bodyB];
        edge = std::fmin(edge, std::fmin(sizeB[0], std::fmin(sizeB[1], sizeB[2])));
    }
    const double slop = scaledSlop(linearSlop, edge);
    const double restDepth = std::fmin(restDepthIn, 0.05 * edge);
    double lightest = 0.0;
    if (stiff) {
        lightest = b.imA != 0.0 ? a.bodyMass[k.bodyA] : a.bodyMass[k.bodyB];
        if (b.imA != 0.0 && b.imB != 0.0) lightest = std::fmin(lightest, a.bodyMass[k.bodyB]);
    }
    inertiaRows(a, w, k, rows);
    for (int q = 0; q < k.pointCount; ++q) {
        ContactPoint& p = k.points[q];
        PointRows& rw = rows[q];
        p.maxNormalImpulse = 0.0;
        p.relativeVelocity = velocityAlong(b, rw, 0, k.normal);
        rw.slop = slop;
        rw.restDepth = restDepth;
        // Against something that does not give way: static geometry,
        // or a box that does not respond (static, kinematic, resting).
        const bool toStatic = b.imA == 0.0 || b.imB == 0.0;
        const int held = b.imA != 0.0 ? k.bodyA : k.bodyB;
        softScales(rw, twoBodies(b, k) ? plan.soft : plan.staticSoft, toStatic, p.normalMass,
                   p.normalImpulse, held >= 0 ? a.bodyMass[held] * gravityH : 0.0);
        rw.biasScale = 1.0;
        if (stiff) {
            // Stiff, the point carries its load at any depth; its spring
            // lifts that load no faster than the soft contact would lift its
            // lightest box's own share alone (P at most m g h over the
            // points), so that an overlap under a heavy box comes out
            // without lifting it by more than the light box's weight would.
            const double own = lightest * gravityH / k.pointCount;
            rw.biasScale = rw.massScale * (p.normalImpulse > own ? own / p.normalImpulse : 1.0);
            rw.massScale = 1.0;
            rw.impulseScale = 0.0;
        }
    }
}

// |gravity| h of the step.
double gravityHOf(const StageContext& c) {
    const Vec3& g = c.settings.gravity;
    return std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) * c.plan.h;
}

void prepare(BodyArrays& a, SolverWorkspace& w, ContactList& contacts, double linearSlop,
             double restDepthIn, const StepPlan& plan, double gravityH, ThreadPool* pool) {
    // Rows in colour order, so that each pass reads them front to back.
    w.firstRow.resize(contacts.size());
    std::size_t points = 0;
    for (const std::uint32_t c : w.colourOrder) {
        w.firstRow[c] = static_cast<std::uint32_t>(points);
        points += static_cast<std::size_t>(contacts[c].pointCount);
    }
    w.rows.resize(points);
    parallelFor(pool, contacts.size(), grain::kContacts, [&](std::size_t from, std::size_t to) {
        for (std::size_t ci = from; ci < to; ++ci) {
            const bool exact = inExactIsland(w, ci);
            PointRows* rows = &w.rows[w.firstRow[ci]];
            prepareContact(a, w, contacts[ci], linearSlop, restDepthIn, plan, gravityH, exact,
                           rows);
            if (exact) setExactRows(w, contacts[ci], ci, rows, plan);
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

inline void pushAll(Pair& b, const PointRows& rw, const Contact& k, const double* lambda) {
    if (twoBodies(b, k)) {
        pushRows<true>(b, rw, k, lambda);
    } else {
        pushRows<false>(b, rw, k, lambda);
    }
}

void warmStartAll(BodyArrays& a, SolverWorkspace& w, const ContactList& contacts, TeamThread& t) {
    byColour(w, t, [&](std::uint32_t c) {
        double scratch[12] = {};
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
    bool useBias;
};

// A contact against what does not give way whose points closed faster than
// this at the step's start (m/s) is landing: its normals are solved in this
// many passes before its friction, so that they come out as all at once,
// whatever the order of the points. A resting contact needs one.
constexpr double kLandingSpeed = 0.1;
constexpr int kLandingPasses = 3;

// Each point in turn: its normal impulse from its closing speed, then its
// friction from the sliding speed that normal impulse leaves (through the
// rows' coupling), both applied at once. Against what does not give way
// (static geometry, a static, kinematic or resting box) every point's normal
// impulse comes first, then every point's friction from the sliding speeds
// all of them leave, and a landing contact's normals get kLandingPasses
// passes first: a face landing flat then bounces straight, whatever the
// order of its points (one pass in point order, each point with its
// friction, leaves the first point pushed hardest, and its friction answers
// a turn the later points' normals take back). An overlap is pushed out apart from
// that: with a bias from the current separation, as a soft constraint, on
// the sub-step's push-out velocities alone, which move the bodies but are
// dropped after the sub-step. So a push never becomes motion: a light box
// squeezed between a heavy one and the floor, or boxes made overlapping,
// come apart without being thrown.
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
    // Against something that does not give way, the normals first.
    const bool split = !kTwo || b.imA == 0.0 || b.imB == 0.0;
    double biasOf[Contact::kMaxPoints], massOf[Contact::kMaxPoints], leakOf[Contact::kMaxPoints];
    bool landing = false;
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
            // Within the resting depth the push is a spring on the velocity
            // (the relax takes it back); beyond, the rest of the overlap
            // goes out through the push-out velocities.
            const double depth = s + rw.slop;
            const double rest = std::max(depth, -rw.restDepth);
            bias = rw.biasScale * std::max(soft.biasRate * std::min(0.0, rest), -sp.maxPush);
            massScale = rw.massScale;
            impulseScale = rw.impulseScale;
            if (depth < -rw.restDepth) {
                const double target = std::max(soft.biasRate * (depth + rw.restDepth), -sp.maxPush);
                double pn = dot3(b.pushA, k.normal) + dot3(b.pushA + 3, rw.axA[0]);
                if (kTwo) pn -= dot3(b.pushB, k.normal) + dot3(b.pushB + 3, rw.axB[0]);
                const double lambda = std::max(-p.normalMass * soft.massScale * (pn + target), 0.0);
                const double la = lambda * b.imA, lb = lambda * b.imB;
                for (int c = 0; c < 3; ++c) {
                    b.pushA[c] += la * k.normal[c];
                    b.pushA[3 + c] += lambda * rw.wA[0][c];
                    if (kTwo) {
                        b.pushB[c] -= lb * k.normal[c];
                        b.pushB[3 + c] -= lambda * rw.wB[0][c];
                    }
                }
            }
        }
        double dv[3] = {b.vA[0], b.vA[1], b.vA[2]};
        if (kTwo)
            for (int c = 0; c < 3; ++c) dv[c] -= b.vB[c];
        double vn = dot3(dv, k.normal) + dot3(b.wA, rw.axA[0]);
        if (kTwo) vn -= dot3(b.wB, rw.axB[0]);
        const double impulse =
            -p.normalMass * massScale * (vn + bias) - impulseScale * p.normalImpulse;
        const double total = std::max(p.normalImpulse + impulse, 0.0);
        const double applied = total - p.normalImpulse;
        p.normalImpulse = total;
        p.maxNormalImpulse = std::max(p.maxNormalImpulse, applied);
        if (split) {  // friction once every normal is solved, below
            pushNormal<kTwo>(b, rw, k, applied);
            biasOf[q] = bias;
            massOf[q] = massScale;
            leakOf[q] = impulseScale;
            landing = landing || p.relativeVelocity < -kLandingSpeed;
            continue;
        }
        double vt[2];
        for (int t = 0; t < 2; ++t) vt[t] = dot3(dv, k.tangent[t]) + dot3(b.wA, rw.axA[1 + t]);
        if (kTwo)
            for (int t = 0; t < 2; ++t) vt[t] -= dot3(b.wB, rw.axB[1 + t]);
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
    if (!split) return;
    for (int pass = 1; landing && pass < kLandingPasses; ++pass) {
        for (int q = 0; q < k.pointCount; ++q) {
            ContactPoint& p = k.points[q];
            const PointRows& rw = rows[q];
            double dv[3] = {b.vA[0], b.vA[1], b.vA[2]};
            if (kTwo)
                for (int c = 0; c < 3; ++c) dv[c] -= b.vB[c];
            double vn = dot3(dv, k.normal) + dot3(b.wA, rw.axA[0]);
            if (kTwo) vn -= dot3(b.wB, rw.axB[0]);
            const double impulse =
                -p.normalMass * massOf[q] * (vn + biasOf[q]) - leakOf[q] * p.normalImpulse;
            const double total = std::max(p.normalImpulse + impulse, 0.0);
            const double applied = total - p.normalImpulse;
            p.normalImpulse = total;
            p.maxNormalImpulse = std::max(p.maxNormalImpulse, applied);
            pushNormal<kTwo>(b, rw, k, applied);
        }
    }
    for (int q = 0; q < k.pointCount; ++q) {
        ContactPoint& p = k.points[q];
        const PointRows& rw = rows[q];
        double dv[3] = {b.vA[0], b.vA[1], b.vA[2]};
        if (kTwo)
            for (int c = 0; c < 3; ++c) dv[c] -= b.vB[c];
        double vt[2];
        for (int t = 0; t < 2; ++t) vt[t] = dot3(dv, k.tangent[t]) + dot3(b.wA, rw.axA[1 + t]);
        if (kTwo)
            for (int t = 0; t < 2; ++t) vt[t] -= dot3(b.wB, rw.axB[1 + t]);
        const double limit = k.friction * p.normalImpulse;
        double want[2];
        for (int t = 0; t < 2; ++t) want[t] = p.tangentImpulse[t] - p.tangentMass[t] * vt[t];
        const double len2 = want[0] * want[0] + want[1] * want[1];
        if (len2 > limit * limit) {
            const double scale = limit / std::sqrt(len2);
            want[0] *= scale;
            want[1] *= scale;
        }
        const double lambda[2] = {want[0] - p.tangentImpulse[0], want[1] - p.tangentImpulse[1]};
        p.tangentImpulse[0] = want[0];
        p.tangentImpulse[1] = want[1];
        pushTangents<kTwo>(b, rw, k, lambda);
    }
}

void solveAll(BodyArrays& a, SolverWorkspace& w, ContactList& contacts, const SolveParams& sp,
              TeamThread& t) {
    byColour(w, t, [&](std::uint32_t c) {
        double scratch[12] = {};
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

// Passes over a manifold's points in the restitution solve: enough for the
// up to four points of a face to agree whatever their order.
constexpr int kRestitutionPasses = 12;

// Restitution over a whole manifold at once: each bouncing point's normal
// velocity is taken to -e times its closing speed at the start of the step,
// never pulling, in repeated passes until the
// points agree. One pass in point order would leave the last point right
// and the first ones pushed too hard (a flat face landing tips and spins);
// the repeated passes reach the simultaneous answer, the same in any order.
// rowOf(q): the rows of point q (its normal row is all that is read).
template <class Rows>
void restituteContact(Pair& b, Contact& k, Rows&& rowOf, double threshold) {
    bool bounces[Contact::kMaxPoints] = {};
    // Impulse added per point; at least minus what the solve left there.
    double given[Contact::kMaxPoints] = {};
    double least[Contact::kMaxPoints] = {};
    bool any = false;
    for (int q = 0; q < k.pointCount; ++q) {
        const ContactPoint& p = k.points[q];
        bounces[q] = !(p.relativeVelocity > -threshold || p.maxNormalImpulse == 0.0);
        least[q] = -p.normalImpulse;
        any = any || bounces[q];
    }
    if (!any) return;
    for (int pass = 0; pass < kRestitutionPasses; ++pass) {
        for (int q = 0; q < k.pointCount; ++q) {
            if (!bounces[q]) continue;
            ContactPoint& p = k.points[q];
            const PointRows& rw = rowOf(q);
            const double vn = velocityAlong(b, rw, 0, k.normal);
            const double impulse = -p.normalMass * (vn + k.restitution * p.relativeVelocity);
            const double total = std::max(given[q] + impulse, least[q]);
            const double applied = total - given[q];
            given[q] = total;
            p.normalImpulse += applied;
            push(b, rw, 0, k.normal, applied);
        }
    }
}

void restitution(BodyArrays& a, SolverWorkspace& w, ContactList& contacts, double threshold,
                 TeamThread& t) {
    byColour(w, t, [&](std::uint32_t c) {
        double scratch[12] = {};
        Contact& k = contacts[c];
        const std::size_t base = w.firstRow[c];
        if (k.restitution == 0.0) return;
        Pair b = pairOf(a, w, k, scratch);
        restituteContact(
            b, k,
            [&](int q) -> const PointRows& { return w.rows[base + static_cast<std::size_t>(q)]; },
            threshold);
    });
}

// Kinetic energy of body i: m v^2 / 2 and w . I w / 2 (I through the
// body-frame moments).
double kineticEnergyOf(const BodyArrays& a, const std::vector<double>& inertia, int i) {
    const double* v = &a.bodyVel[3 * i];
    const double* o = &a.bodyAngVel[3 * i];
    double r[9];
    quatToMatrix(r, &a.bodyQ[4 * i]);
    const double* I = &inertia[9 * static_cast<std::size_t>(i)];
    double spin = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double wb = r[k] * o[0] + r[3 + k] * o[1] + r[6 + k] * o[2];
        spin += I[4 * k] * wb * wb;
    }
    return 0.5 * (a.bodyMass[i] * dot3(v, v) + spin);
}

void saveEnergy(const StageContext& c) {
    const int n = static_cast<int>(c.a.bodyMass.size());
    c.work.startEnergy.resize(static_cast<std::size_t>(n));
    for (const int i : c.work.awake)
        c.work.startEnergy[static_cast<std::size_t>(i)] =
            c.work.invMass[static_cast<std::size_t>(i)] == 0.0 ? 0.0
                                                               : kineticEnergyOf(c.a, c.inertia, i);
}

// No energy from nowhere. Over the solve, an island of touching bodies
// (static geometry joins nothing) may only lose energy, kinetic plus the
// potential of gravity. Where the sequential impulses did not settle (a
// light body squeezed between a heavy one and the floor takes the heavy
// one's impulses back and forth) the island would gain: its motion relative
// to its centre of mass is scaled back to the energy it started with, and
// its common motion too where that is not enough. Islands with drag in a
// wind take work from it and are left alone.
void keepEnergy(StageContext& c, const ContactList& contacts) {
    BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    const int n = static_cast<int>(a.bodyMass.size());
    const std::size_t un = static_cast<std::size_t>(n);
    const double g[3] = {c.settings.gravity.x, c.settings.gravity.y, c.settings.gravity.z};
    const bool wind =
        c.settings.wind.x != 0.0 || c.settings.wind.y != 0.0 || c.settings.wind.z != 0.0;
    std::vector<int>& parent = w.island;
    // Per root: gain, kinetic energy, momentum (3), mass, whether work is
    // put in (drag in a wind, a moving kinematic box, a held force) and
    // whether it touched anything (a body in free flight is the
    // integrator's). Only awake bodies and those their contacts name take
    // part: a sleeping scene costs nothing here.
    std::vector<double>& sum = w.islandEnergy;
    parent.resize(un);
    sum.resize(8 * un);
    const auto reset = [&](int i) {
        const std::size_t u = static_cast<std::size_t>(i);
        parent[u] = i;
        for (std::size_t k = 0; k < 8; ++k) sum[8 * u + k] = 0.0;
    };
    for (const int i : w.awake) reset(i);
    for (const Contact& k : contacts) {
        reset(k.bodyA);
        if (k.bodyB >= 0) reset(k.bodyB);
    }
    for (const Contact& k : contacts) {
        if (k.bodyB < 0 || k.pointCount == 0) continue;
        if (w.invMass[static_cast<std::size_t>(k.bodyA)] == 0.0 ||
            w.invMass[static_cast<std::size_t>(k.bodyB)] == 0.0)
            continue;
        const int ra = rootOf(parent, k.bodyA), rb = rootOf(parent, k.bodyB);
        if (ra != rb) parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
    }
    for (const Contact& k : contacts)
        if (k.pointCount > 0) sum[8 * static_cast<std::size_t>(rootOf(parent, k.bodyA)) + 7] = 1.0;
    // Work put in: a kinematic box that moves pushes and carries what it
    // touches, and a force the host holds pushes its body. Such islands are
    // left alone (their gain is not from nowhere).
    const auto driven = [&](int i) {
        sum[8 * static_cast<std::size_t>(rootOf(parent, i)) + 6] = 1.0;
    };
    for (const Contact& k : contacts) {
        if (k.bodyB < 0 || k.pointCount == 0 || (k.flags & Contact::kSensor) != 0) continue;
        if (movesKinematic(c, k.bodyA) && w.invMass[static_cast<std::size_t>(k.bodyB)] != 0.0)
            driven(k.bodyB);
        if (movesKinematic(c, k.bodyB) && w.invMass[static_cast<std::size_t>(k.bodyA)] != 0.0)
            driven(k.bodyA);
    }
    if (c.kinds.force != nullptr)
        for (const int i : w.awake) {
            const double* f = &c.kinds.force[3 * i];
            const double* t = &c.kinds.torque[3 * i];
            if (f[0] != 0.0 || f[1] != 0.0 || f[2] != 0.0 || t[0] != 0.0 || t[1] != 0.0 ||
                t[2] != 0.0)
                driven(i);
        }
    for (const int i : w.awake) {
        if (w.invMass[static_cast<std::size_t>(i)] == 0.0) continue;
        double* e = &sum[8 * static_cast<std::size_t>(rootOf(parent, i))];
        const double m = a.bodyMass[i];
        const double* x = &a.bodyPos[3 * i];
        const double* x0 = &a.bodyPrevPos[3 * i];
        const double ke = kineticEnergyOf(a, c.inertia, i);
        const double fall = g[0] * (x[0] - x0[0]) + g[1] * (x[1] - x0[1]) + g[2] * (x[2] - x0[2]);
        e[0] += ke - w.startEnergy[static_cast<std::size_t>(i)] - m * fall;
        e[1] += ke;
        for (int k = 0; k < 3; ++k) e[2 + k] += m * a.bodyVel[3 * i + k];
        e[5] += m;
        if (wind && (a.bodyLinearDrag[i] != 0.0 || a.bodyQuadDrag[i] != 0.0)) e[6] = 1.0;
    }
    for (const int i : w.awake) {
        if (w.invMass[static_cast<std::size_t>(i)] == 0.0) continue;
        const double* e = &sum[8 * static_cast<std::size_t>(rootOf(parent, i))];
        const double gain = e[0], ke = e[1];
        if (!(gain > 1e-9 * ke) || e[6] != 0.0 || e[7] == 0.0) continue;
        const double vc[3] = {e[2] / e[5], e[3] / e[5], e[4] / e[5]};
        const double common = 0.5 * e[5] * dot3(vc, vc);
        const double relative = std::max(ke - common, 0.0);
        double fRel = 0.0, fCommon = 1.0;
        if (relative > gain) {
            fRel = std::sqrt((relative - gain) / relative);
        } else if (common > 0.0) {
            fCommon = std::sqrt(std::max(common - (gain - relative), 0.0) / common);
        }
        if (!std::isfinite(fRel) || !std::isfinite(fCommon)) continue;
        double* v = &a.bodyVel[3 * i];
        double* o = &a.bodyAngVel[3 * i];
        for (int k = 0; k < 3; ++k) {
            v[k] = fCommon * vc[k] + fRel * (v[k] - vc[k]);
            o[k] *= fRel;
        }
    }
}

// ---- The passes over their own layout (solver_layout.hpp, solver_lanes.hpp) ----

// The motion in record r from the scene's arrays and the workspace, and back
// (what the sub-steps' integration reads and writes).
void loadMotion(SolverBody& r, const BodyArrays& a, const SolverWorkspace& w) {
    const std::size_t u = static_cast<std::size_t>(r.body);
    std::memcpy(r.v, &a.bodyVel[3 * u], sizeof r.v);
    std::memcpy(r.w, &a.bodyAngVel[3 * u], sizeof r.w);
    std::memcpy(r.push, &w.pushVel[6 * u], sizeof r.push);
    std::memcpy(r.moved, &w.moved[3 * u], sizeof r.moved);
    std::memcpy(r.turned, &w.turned[3 * u], sizeof r.turned);
}

void storeMotion(const SolverBody& r, BodyArrays& a, SolverWorkspace& w) {
    const std::size_t u = static_cast<std::size_t>(r.body);
    std::memcpy(&a.bodyVel[3 * u], r.v, sizeof r.v);
    std::memcpy(&a.bodyAngVel[3 * u], r.w, sizeof r.w);
    std::memcpy(&w.pushVel[6 * u], r.push, sizeof r.push);
}

// Body i's record.
void loadRecord(SolverBody& r, const BodyArrays& a, const SolverWorkspace& w, int i) {
    r.body = i;
    r.invMass = w.invMass[static_cast<std::size_t>(i)];
    r.moves = r.invMass != 0.0 ? 1u : 0u;
    loadMotion(r, a, w);
}

// The records: 0 static geometry, then the awake bodies, then the other
// bodies the contacts name. Only the entries of recordOf that this step
// reads are set, so that it costs the awake bodies and the contacts alone.
void buildRecords(BodyArrays& a, SolverWorkspace& w, const ContactList& contacts) {
    w.recordOf.resize(a.bodyMass.size());
    for (const Contact& k : contacts) {
        w.recordOf[static_cast<std::size_t>(k.bodyA)] = kSolvedNone;
        if (k.bodyB >= 0) w.recordOf[static_cast<std::size_t>(k.bodyB)] = kSolvedNone;
    }
    w.records.resize(1 + w.awake.size());
    w.records[0] = SolverBody{};
    w.records[0].body = -1;
    for (std::size_t at = 0; at < w.awake.size(); ++at) {
        w.recordOf[static_cast<std::size_t>(w.awake[at])] = static_cast<std::uint32_t>(1 + at);
        loadRecord(w.records[1 + at], a, w, w.awake[at]);
    }
    const auto named = [&](int i) {
        std::uint32_t& r = w.recordOf[static_cast<std::size_t>(i)];
        if (r != kSolvedNone) return;
        r = static_cast<std::uint32_t>(w.records.size());
        w.records.emplace_back();
        loadRecord(w.records.back(), a, w, i);
    };
    for (const Contact& k : contacts) {
        named(k.bodyA);
        if (k.bodyB >= 0) named(k.bodyB);
    }
}

// Whether the passes see body B of contact k move: it responds, or it is a
// kinematic box moving in this step.
bool movesB(const SolverWorkspace& w, const Contact& k) {
    return k.bodyB >= 0 && (w.records[w.recordOf[static_cast<std::size_t>(k.bodyB)]].moves != 0u ||
                            (k.flags & Contact::kMovingB) != 0);
}

// Whether contact k is solved normals first: one of its bodies does not
// respond (solveContact's split path).
bool splits(const SolverWorkspace& w, const Contact& k) {
    return w.invMass[static_cast<std::size_t>(k.bodyA)] == 0.0 || k.bodyB < 0 ||
           w.invMass[static_cast<std::size_t>(k.bodyB)] == 0.0;
}

// Contacts alike side by side: within a run of a colour's order (any order
// of a colour gives the same bits) those whose body B moves first, so that lane groups against
// static geometry or a resting box skip B's terms; of those, the ones where
// both bodies respond first, so that few lane groups hold one contact
// solved normals first and one not; and within each part the
// contacts of more points first, so that a lane group's two contacts have
// nearly as many points (a point slot only one lane has costs as much as a
// full one).
void pairUp(SolverWorkspace& w, const ContactList& contacts, std::size_t begin, std::size_t end) {
    using It = std::vector<std::uint32_t>::iterator;
    const It first = w.colourOrder.begin() + static_cast<std::ptrdiff_t>(begin);
    const It last = w.colourOrder.begin() + static_cast<std::ptrdiff_t>(end);
    const It mid =
        std::partition(first, last, [&](std::uint32_t ci) { return movesB(w, contacts[ci]); });
    const It midSplit =
        std::partition(first, mid, [&](std::uint32_t ci) { return !splits(w, contacts[ci]); });
    const It parts[4] = {first, midSplit, mid, last};
    for (int part = 0; part < 3; ++part) {
        It from = parts[part];
        const It to = parts[part + 1];
        for (int most = Contact::kMaxPoints; most > 1 && from != to; --most)
            from = std::partition(from, to, [&](std::uint32_t ci) {
                return contacts[ci].pointCount >= most;
            });
    }
}

// The runs of a colour's order that pairUp sorts on their own: short enough
// to keep the list order (by first body) at that scale, so that a thread's
// share of each colour names about the bodies of its share of the
// integration, colour after colour, and their records stay in its cache;
// long enough to find contacts alike.
constexpr std::size_t kPairUpRun = 64;

// Lane l of group g: contact k (null: none) with its rows.
void fillLane(ContactLanes& g, PointLanes* blocks, int l, const Contact* k, const PointRows* rows,
              const SolverWorkspace& w, const StepPlan& plan) {
    const std::size_t j = static_cast<std::size_t>(l);
    std::uint32_t a = 0, realB = 0;
    bool two = false;
    if (k != nullptr) {
        a = w.recordOf[static_cast<std::size_t>(k->bodyA)];
        if (k->bodyB >= 0) realB = w.recordOf[static_cast<std::size_t>(k->bodyB)];
        two = movesB(w, *k);
    }
    g.bodyA[j] = a;
    g.bodyB[j] = two ? realB : 0;
    g.realB[j] = realB;
    g.two[j] = two ? ~std::uint64_t{0} : 0u;
    g.points[j] = static_cast<std::uint8_t>(k != nullptr ? k->pointCount : 0);
    const Softness& soft = two ? plan.soft : plan.staticSoft;
    for (int c = 0; c < 3; ++c) {
        g.normal[c][j] = k != nullptr ? k->normal[c] : 0.0;
        g.tangent[0][c][j] = k != nullptr ? k->tangent[0][c] : 0.0;
        g.tangent[1][c][j] = k != nullptr ? k->tangent[1][c] : 0.0;
    }
    g.friction[j] = k != nullptr ? k->friction : 0.0;
    g.imA[j] = w.records[a].invMass;
    g.imB[j] = w.records[realB].invMass;
    g.biasRate[j] = k != nullptr ? soft.biasRate : 0.0;
    g.massScale[j] = k != nullptr ? soft.massScale : 0.0;
    g.impulseScale[j] = k != nullptr ? soft.impulseScale : 0.0;
    const bool split = k != nullptr && splits(w, *k);
    bool landing = false;
    for (int q = 0; split && q < k->pointCount; ++q)
        landing = landing || k->points[q].relativeVelocity < -kLandingSpeed;
    g.split[j] = split ? 1u : 0u;
    g.landing[j] = landing ? ~std::uint64_t{0} : 0u;
    for (int q = 0; q < g.slots; ++q) {
        PointLanes& p = blocks[q];
        const bool on = k != nullptr && q < k->pointCount;
        const PointRows zero{};
        const PointRows& rw = on ? rows[q] : zero;
        const ContactPoint none{};
        const ContactPoint& cp = on ? k->points[q] : none;
        for (int d = 0; d < 3; ++d)
            for (int c = 0; c < 3; ++c) {
                p.axA[d][c][j] = rw.axA[d][c];
                p.axB[d][c][j] = rw.axB[d][c];
                p.wA[d][c][j] = rw.wA[d][c];
                p.wB[d][c][j] = rw.wB[d][c];
            }
        for (int t = 0; t < 2; ++t) {
            p.coupling[t][j] = rw.coupling[t];
            p.tangentMass[t][j] = cp.tangentMass[t];
            p.tangentImpulse[t][j] = cp.tangentImpulse[t];
        }
        p.separation[j] = cp.separation;
        p.slop[j] = rw.slop;
        p.restDepth[j] = rw.restDepth;
        p.massScale[j] = rw.massScale;
        p.impulseScale[j] = rw.impulseScale;
        p.biasScale[j] = rw.biasScale;
        p.normalMass[j] = cp.normalMass;
        p.normalImpulse[j] = cp.normalImpulse;
        p.maxNormalImpulse[j] = cp.maxNormalImpulse;
        p.active[j] = on ? ~std::uint64_t{0} : 0u;
    }
}

// The lane groups in colour order: two contacts of a colour side by side
// (one in the last group, whose contacts share bodies and go in list
// order), and their rows. Also writes each contact point's effective masses
// and closing speed, as prepare does.
void buildLanes(StageContext& c, ContactList& contacts) {
    SolverWorkspace& w = c.work;
    // Where each colour's groups begin: a colour of n contacts has n / 2
    // groups, rounded up (the last group n, one contact each).
    w.groupStart.assign(kColours + 2, 0u);
    for (int col = 0; col <= kColours; ++col) {
        const std::size_t n = w.colourStart[static_cast<std::size_t>(col) + 1] -
                              w.colourStart[static_cast<std::size_t>(col)];
        w.groupStart[static_cast<std::size_t>(col) + 1] =
            w.groupStart[static_cast<std::size_t>(col)] +
            static_cast<std::uint32_t>(col == kColours ? n : (n + kLanes - 1) / kLanes);
    }
    w.groups.resize(w.groupStart[kColours + 1]);
    // The colours on their own (each writes only its range of the order and
    // its groups), then the point blocks in group order.
    parallelFor(c.pool, kColours + 1, 1, [&](std::size_t fromCol, std::size_t toCol) {
        for (std::size_t col = fromCol; col < toCol; ++col) {
            const std::size_t begin = w.colourStart[col];
            const std::size_t end = w.colourStart[col + 1];
            const std::size_t width = col == kColours ? 1 : kLanes;
            if (col < kColours)
                for (std::size_t b = begin; b < end; b += kPairUpRun)
                    pairUp(w, contacts, b, std::min(end, b + kPairUpRun));
            std::size_t gi = w.groupStart[col];
            for (std::size_t s = begin; s < end; s += width) {
                ContactLanes& g = w.groups[gi++];
                g = ContactLanes{};
                g.lanes = static_cast<std::uint8_t>(std::min(width, end - s));
                g.contact[0] = w.colourOrder[s];
                g.contact[1] = g.lanes == 2 ? w.colourOrder[s + 1] : kSolvedNone;
                int slots = contacts[g.contact[0]].pointCount;
                if (g.lanes == 2) slots = std::max(slots, contacts[g.contact[1]].pointCount);
                g.slots = static_cast<std::uint8_t>(slots);
            }
        }
    });
    std::size_t blocks = 0;
    for (ContactLanes& g : w.groups) {
        g.firstPoint = static_cast<std::uint32_t>(blocks);
        blocks += g.slots;
    }
    w.pointLanes.resize(blocks);
    const double linearSlop = c.settings.linearSlop, restDepth = c.settings.speculativeDistance;
    const double gravityH = gravityHOf(c);
    parallelFor(c.pool, w.groups.size(), grain::kContacts / kLanes,
                [&](std::size_t from, std::size_t to) {
                    for (std::size_t gi = from; gi < to; ++gi) {
                        ContactLanes& g = w.groups[gi];
                        for (int l = 0; l < kLanes; ++l) {
                            Contact* k =
                                g.contact[l] == kSolvedNone ? nullptr : &contacts[g.contact[l]];
                            PointRows rows[Contact::kMaxPoints];
                            const bool exact = k != nullptr && inExactIsland(w, g.contact[l]);
                            if (k != nullptr)
                                prepareContact(c.a, w, *k, linearSlop, restDepth, c.plan, gravityH,
                                               exact, rows);
                            if (exact) setExactRows(w, *k, g.contact[l], rows, c.plan);
                            fillLane(g, &w.pointLanes[g.firstPoint], l, k, rows, w, c.plan);
                        }
                    }
                });
}

// The records of the lanes of group g that are there (A) and move (B).
template <class T>
unsigned lanesOf(const ContactLanes& g, int j, bool forB) {
    if constexpr (std::is_same_v<T, double>) {
        return !forB || g.two[j] != 0u ? 1u : 0u;
    } else {
        unsigned m = 0;
        for (int l = 0; l < g.lanes; ++l)
            if (!forB || g.two[l] != 0u) m |= 1u << l;
        return m;
    }
}

template <class T, bool kTwo>
void warmStartGroup(SolverWorkspace& w, const ContactLanes& g, int j) {
    SolverBody* rec = w.records.data();
    ContactView<T> k;
    viewContact<T, kTwo>(k, g, rec, j);
    BodyLanes<T> A, B;
    gatherBodies(A, rec, g.bodyA, j);
    if (kTwo) gatherBodies(B, rec, g.bodyB, j);
    for (int q = 0; q < g.slots; ++q) {
        const PointLanes& p = w.pointLanes[g.firstPoint + q];
        forActive<T>(p, j, [&](auto all, auto on) {
            warmStartPoint<T, kTwo, decltype(all)::value>(A, B, k, p, j, on);
        });
    }
    scatterBodies(A, rec, g.bodyA, j, lanesOf<T>(g, j, false));
    if (kTwo) scatterBodies(B, rec, g.bodyB, j, lanesOf<T>(g, j, true));
}

// kSplit: against what does not give way, every point's normal, the
// landing passes, then every point's friction (solveContact's split path).
template <class T, bool kTwo, bool kSplit>
void solveGroup(SolverWorkspace& w, const ContactLanes& g, int j, const PassParams& sp) {
    SolverBody* rec = w.records.data();
    ContactView<T> k;
    viewContact<T, kTwo>(k, g, rec, j);
    BodyLanes<T> A, B;
    gatherBodies(A, rec, g.bodyA, j);
    if (kTwo) gatherBodies(B, rec, g.bodyB, j);
    PointLanes* points = &w.pointLanes[g.firstPoint];
    if constexpr (!kSplit) {
        for (int q = 0; q < g.slots; ++q) {
            PointLanes& p = points[q];
            forActive<T>(p, j, [&](auto all, auto on) {
                solvePoint<T, kTwo, decltype(all)::value>(A, B, k, p, j, sp, on);
            });
        }
    } else {
        T bias[Contact::kMaxPoints] = {}, massScale[Contact::kMaxPoints] = {},
          impulseScale[Contact::kMaxPoints] = {};
        for (int q = 0; q < g.slots; ++q) {
            PointLanes& p = points[q];
            forActive<T>(p, j, [&](auto all, auto on) {
                splitNormalPoint<T, kTwo, decltype(all)::value>(A, B, k, p, j, sp, on, bias[q],
                                                                massScale[q], impulseScale[q]);
            });
        }
        const auto landing = loadMaskAt<T>(g.landing, j);
        for (int pass = 1; any(landing) && pass < kLandingPasses; ++pass)
            for (int q = 0; q < g.slots; ++q) {
                PointLanes& p = points[q];
                forActive<T>(p, j, [&](auto, auto on) {
                    landingPoint<T, kTwo>(A, B, k, p, j, bias[q], massScale[q], impulseScale[q],
                                          both(on, landing));
                });
            }
        for (int q = 0; q < g.slots; ++q) {
            PointLanes& p = points[q];
            forActive<T>(p, j, [&](auto all, auto on) {
                splitFrictionPoint<T, kTwo, decltype(all)::value>(A, B, k, p, j, on);
            });
        }
    }
    scatterBodies(A, rec, g.bodyA, j, lanesOf<T>(g, j, false));
    if (kTwo) scatterBodies(B, rec, g.bodyB, j, lanesOf<T>(g, j, true));
}

// f(number, kTwo, kSplit, j) for group g: two contacts in lanes (j = 0), or
// one alone as its one-lane twin (lane j); with B's terms where B moves in
// either lane. A group of one contact solved normals first and one not is
// solved as two one-lane twins.
template <class F>
void byKind(const ContactLanes& g, F&& f) {
    const auto kinds = [&](auto number, bool two, bool split, int j) {
        if (two) {
            if (split) {
                f(number, std::true_type{}, std::true_type{}, j);
            } else {
                f(number, std::true_type{}, std::false_type{}, j);
            }
        } else if (split) {
            f(number, std::false_type{}, std::true_type{}, j);
        } else {
            f(number, std::false_type{}, std::false_type{}, j);
        }
    };
    if (g.lanes != kLanes || g.split[0] != g.split[1]) {
        for (int j = 0; j < g.lanes; ++j) kinds(0.0, g.two[j] != 0u, g.split[j] != 0u, j);
        return;
    }
    kinds(Lane{}, g.two[0] != 0u || g.two[1] != 0u, g.split[0] != 0u, 0);
}

void warmStartLanes(SolverWorkspace& w, TeamThread& t) {
    byColourRanges(w.groupStart.data(), kLanes, t, [&](std::size_t gi) {
        const ContactLanes& g = w.groups[gi];
        byKind(g, [&](auto number, auto two, auto, int j) {
            warmStartGroup<decltype(number), decltype(two)::value>(w, g, j);
        });
    });
}

void solveLanes(SolverWorkspace& w, const PassParams& sp, TeamThread& t) {
    byColourRanges(w.groupStart.data(), kLanes, t, [&](std::size_t gi) {
        const ContactLanes& g = w.groups[gi];
        byKind(g, [&](auto number, auto two, auto split, int j) {
            solveGroup<decltype(number), decltype(two)::value, decltype(split)::value>(w, g, j, sp);
        });
    });
}

// The impulses back into the contact list, and restitution over the
// records.
void finishLanes(SolverWorkspace& w, ContactList& contacts, double threshold, TeamThread& t) {
    byColourRanges(w.groupStart.data(), kLanes, t, [&](std::size_t gi) {
        const ContactLanes& g = w.groups[gi];
        for (int l = 0; l < g.lanes; ++l) {
            const std::size_t j = static_cast<std::size_t>(l);
            Contact& k = contacts[g.contact[j]];
            for (int q = 0; q < k.pointCount; ++q) {
                const PointLanes& p = w.pointLanes[g.firstPoint + static_cast<std::size_t>(q)];
                ContactPoint& cp = k.points[q];
                cp.normalImpulse = p.normalImpulse[j];
                cp.tangentImpulse[0] = p.tangentImpulse[0][j];
                cp.tangentImpulse[1] = p.tangentImpulse[1][j];
                cp.maxNormalImpulse = p.maxNormalImpulse[j];
            }
            if (k.restitution == 0.0) continue;
            SolverBody& A = w.records[g.bodyA[j]];
            SolverBody* B = k.bodyB >= 0 ? &w.records[g.realB[j]] : nullptr;
            double scratch[12] = {};
            Pair b{A.v,
                   A.w,
                   B ? B->v : scratch,
                   B ? B->w : scratch + 3,
                   A.push,
                   B ? B->push : scratch + 6,
                   A.invMass,
                   B ? B->invMass : 0.0};
            PointRows row{};
            restituteContact(
                b, k,
                [&](int q) -> const PointRows& {
                    const PointLanes& p = w.pointLanes[g.firstPoint + static_cast<std::size_t>(q)];
                    for (int c = 0; c < 3; ++c) {
                        row.axA[0][c] = p.axA[0][c][j];
                        row.axB[0][c] = p.axB[0][c][j];
                        row.wA[0][c] = p.wA[0][c][j];
                        row.wB[0][c] = p.wB[0][c][j];
                    }
                    return row;
                },
                threshold);
        }
    });
}

// A body whose moments of inertia differ turns its world inertia as it
// turns. The contacts' rows are found through the world inverse inertia of
// the start of the step; a body that has turned since then by an angle a
// with a (largest moment - smallest) more than kFarTurn times its smallest
// moment (a 2:1:1 box by 0.67 radians, a rod 20 times as long as thick by
// 0.005; a rod tumbling or spinning after a landing turns radians in a
// step) gets its world inverse inertia, and its contacts their rows, again
// at its pose of each sub-step. Through the inertia of a pose it had left,
// an impulse turned a thin rod about what had been its long axis, of a tiny
// moment, and was now an axis of a large one: the spin, and the energy,
// grew many times over within a step.
constexpr double kFarTurn = 1.0;

bool turnedFar(const StageContext& c, int i) {
    if (i < 0 || c.work.invMass[static_cast<std::size_t>(i)] == 0.0) return false;
    const double* I = &c.inertia[9 * static_cast<std::size_t>(i)];
    const double most = std::fmax(I[0], std::fmax(I[4], I[8]));
    const double least = std::fmin(I[0], std::fmin(I[4], I[8]));
    if (!(most > least)) return false;
    const double* r = &c.work.turned[3 * static_cast<std::size_t>(i)];
    const double spread = (most - least) / (kFarTurn * least);
    return (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) * (spread * spread) > 1.0;
}

bool turnsFar(const StageContext& c, const Contact& k) {
    return turnedFar(c, k.bodyA) || turnedFar(c, k.bodyB);
}

// The world inverse inertia of the awake bodies [from, to) that turned far,
// at their pose now; whether there was one.
bool turnInertia(StageContext& c, std::size_t from, std::size_t to) {
    bool any = false;
    for (std::size_t at = from; at < to; ++at) {
        const int i = c.work.awake[at];
        if (turnedFar(c, i)) {
            worldInverseInertia(&c.a.bodyInvInertia[9 * static_cast<std::size_t>(i)],
                                &c.invInertiaLocal[9 * static_cast<std::size_t>(i)],
                                &c.a.bodyQ[4 * static_cast<std::size_t>(i)]);
            any = true;
        }
    }
    return any;
}

// Sub-step s's entries of farTurnParts (sized for the step's sub-steps).
inline std::uint8_t* farTurnsOf(SolverWorkspace& w, int s) {
    return &w.farTurnParts[static_cast<std::size_t>(s) * ThreadPool::kMaxParts];
}

// After a sub-step's integration: the inertia of the bodies that turned far,
// then, if there were any, the rows of their contacts (rowsOf(part, parts):
// a fixed share of the contacts), each a phase of the team run. Each
// contact's rows depend on that contact alone, so the shares never change
// the bits. far: this sub-step's entries of farTurnParts, one per part of
// the first phase, which says whether it found such a body; every thread
// reads them all after that phase, so all skip the second alike (a thread
// may run on into later phases before another has read them, hence entries
// of their own for each sub-step).
template <class Rows>
void turnRows(StageContext& c, TeamThread& t, std::uint8_t* far, Rows&& rowsOf) {
    const std::size_t bodies = c.work.awake.size();
    phase(t, [&](int part, int parts) {
        std::size_t from, to;
        shareOf(bodies, part, parts, from, to);
        far[part] = turnInertia(c, from, to) ? 1 : 0;
    });
    const int parts = t.pool == nullptr ? 1 : std::clamp(t.pool->parts(), 1, ThreadPool::kMaxParts);
    bool any = false;
    for (int p = 0; p < parts; ++p) any = any || far[p] != 0;
    if (any) phase(t, [&](int part, int n) { rowsOf(part, n); });
}

// The islands solved at once bound to the records and lane groups: each
// row to its lane's impulses, each body to its record.
void bindExactToLanes(SolverWorkspace& w) {
    if (w.exactIslands.empty()) return;
    for (const ContactLanes& g : w.groups)
        for (int l = 0; l < g.lanes; ++l) {
            const std::size_t j = static_cast<std::size_t>(l);
            if (!inExactIsland(w, g.contact[j])) continue;
            ExactRow* rows = &w.exactRows[w.exactFirstRow[g.contact[j]]];
            for (int q = 0; q < g.points[j]; ++q) {
                PointLanes& p = w.pointLanes[g.firstPoint + static_cast<std::size_t>(q)];
                rows[q].impulse = &p.normalImpulse[j];
                rows[q].maxImpulse = &p.maxNormalImpulse[j];
            }
        }
    for (ExactBody& b : w.exactBodies) {
        SolverBody& r = w.records[w.recordOf[static_cast<std::size_t>(b.body)]];
        b.v = r.v;
        b.w = r.w;
        b.moved = r.moved;
        b.turned = r.turned;
    }
    buildExactMatrices(w);
}

// The same over the contact list and the scene's arrays.
void bindExactToContacts(BodyArrays& a, SolverWorkspace& w, ContactList& contacts) {
    if (w.exactIslands.empty()) return;
    for (std::size_t ci = 0; ci < contacts.size(); ++ci) {
        if (!inExactIsland(w, ci)) continue;
        ExactRow* rows = &w.exactRows[w.exactFirstRow[ci]];
        for (int q = 0; q < contacts[ci].pointCount; ++q) {
            rows[q].impulse = &contacts[ci].points[q].normalImpulse;
            rows[q].maxImpulse = &contacts[ci].points[q].maxNormalImpulse;
        }
    }
    for (ExactBody& b : w.exactBodies) {
        const std::size_t u = static_cast<std::size_t>(b.body);
        b.v = &a.bodyVel[3 * u];
        b.w = &a.bodyAngVel[3 * u];
        b.moved = &w.moved[3 * u];
        b.turned = &w.turned[3 * u];
    }
    buildExactMatrices(w);
}

// The islands solved at once, before the passes: a phase, each part a fixed
// share of the islands (they share no body).
void exactPhase(SolverWorkspace& w, TeamThread& t, double invH, double maxPush, bool useBias) {
    const std::size_t n = w.exactIslands.size();
    if (n == 0) return;
    phase(t, [&](int part, int parts) {
        std::size_t from, to;
        shareOf(n, part, parts, from, to);
        solveExactIslands(w, invH, maxPush, useBias, from, to);
    });
}

// The sub-steps over the records and lane groups: each integration phase
// writes a thread's share of the records back to the scene's arrays,
// integrates it there and reads it again.
void subStepsInLanes(StageContext& c, const SolvePlan& solve, ContactList& contacts) {
    const SceneSettings& st = c.settings;
    const StepPlan& plan = c.plan;
    SolverWorkspace& w = c.work;
    buildRecords(c.a, w, contacts);
    buildLanes(c, contacts);
    bindExactToLanes(w);
    saveEnergy(c);
    const PassParams sp{plan.invH, st.maxPushSpeed, true};
    const PassParams relax{plan.invH, st.maxPushSpeed, false};
    const std::size_t bodies = w.awake.size();
    const auto integrate = [&](TeamThread& t, bool writeFirst,
                               void (*f)(StageContext&, double, std::size_t, std::size_t)) {
        phase(t, [&](int part, int parts) {
            std::size_t from, to;
            shareOf(bodies, part, parts, from, to);
            if (writeFirst)
                for (std::size_t at = from; at < to; ++at) storeMotion(w.records[1 + at], c.a, w);
            f(c, plan.h, from, to);
            for (std::size_t at = from; at < to; ++at) loadMotion(w.records[1 + at], c.a, w);
        });
    };
    runTeam(solve.team, [&](TeamThread& t) {
        for (int s = 0; s < plan.substeps; ++s) {
            integrate(t, s > 0, integrateVelocities);
            warmStartLanes(w, t);
            exactPhase(w, t, plan.invH, st.maxPushSpeed, true);
            for (int it = 0; it < st.velocityIterations; ++it) solveLanes(w, sp, t);
            integrate(t, true, integratePositions);
            turnRows(c, t, farTurnsOf(w, s), [&](int part, int parts) {
                std::size_t from, to;
                shareOf(w.groups.size(), part, parts, from, to);
                for (std::size_t gi = from; gi < to; ++gi) {
                    const ContactLanes& g = w.groups[gi];
                    for (int l = 0; l < g.lanes; ++l) {
                        const std::size_t j = static_cast<std::size_t>(l);
                        Contact& k = contacts[g.contact[j]];
                        if (!turnsFar(c, k)) continue;
                        PointRows rows[Contact::kMaxPoints];
                        inertiaRows(c.a, w, k, rows);
                        for (int q = 0; q < k.pointCount; ++q) {
                            PointLanes& p =
                                w.pointLanes[g.firstPoint + static_cast<std::size_t>(q)];
                            const PointRows& rw = rows[q];
                            for (int d = 0; d < 3; ++d)
                                for (int e = 0; e < 3; ++e) {
                                    p.wA[d][e][j] = rw.wA[d][e];
                                    p.wB[d][e][j] = rw.wB[d][e];
                                }
                            for (int e = 0; e < 2; ++e) {
                                p.coupling[e][j] = rw.coupling[e];
                                p.tangentMass[e][j] = k.points[q].tangentMass[e];
                            }
                            p.normalMass[j] = k.points[q].normalMass;
                        }
                    }
                }
            });
            if (st.relaxIterations > 0) exactPhase(w, t, plan.invH, st.maxPushSpeed, false);
            for (int it = 0; it < st.relaxIterations; ++it) solveLanes(w, relax, t);
        }
        finishLanes(w, contacts, st.restitutionThreshold, t);
        phase(t, [&](int part, int parts) {
            std::size_t from, to;
            shareOf(bodies, part, parts, from, to);
            for (std::size_t at = from; at < to; ++at) storeMotion(w.records[1 + at], c.a, w);
            if (part == 0)
                for (std::size_t r = 1 + bodies; r < w.records.size(); ++r)
                    storeMotion(w.records[r], c.a, w);
        });
    });
}

// The contact-by-contact passes over the contact list and the scene's
// arrays: the straightforward twin of subStepsInLanes.
void subStepsContactByContact(StageContext& c, const SolvePlan& solve, ContactList& contacts) {
    const SceneSettings& st = c.settings;
    const StepPlan& plan = c.plan;
    SolveParams sp;
    sp.soft = plan.soft;
    sp.staticSoft = plan.staticSoft;
    sp.invH = plan.invH;
    sp.maxPush = st.maxPushSpeed;
    sp.useBias = true;
    SolveParams relax = sp;
    relax.useBias = false;
    prepare(c.a, c.work, contacts, st.linearSlop, st.speculativeDistance, plan, gravityHOf(c),
            c.pool);
    bindExactToContacts(c.a, c.work, contacts);
    saveEnergy(c);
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
            exactPhase(c.work, t, plan.invH, st.maxPushSpeed, true);
            for (int it = 0; it < st.velocityIterations; ++it)
                solveAll(c.a, c.work, contacts, sp, t);
            integrate(t, integratePositions);
            turnRows(c, t, farTurnsOf(c.work, s), [&](int part, int parts) {
                std::size_t from, to;
                shareOf(contacts.size(), part, parts, from, to);
                for (std::size_t ci = from; ci < to; ++ci)
                    if (turnsFar(c, contacts[ci]))
                        inertiaRows(c.a, c.work, contacts[ci], &c.work.rows[c.work.firstRow[ci]]);
            });
            if (st.relaxIterations > 0) exactPhase(c.work, t, plan.invH, st.maxPushSpeed, false);
            for (int it = 0; it < st.relaxIterations; ++it)
                solveAll(c.a, c.work, contacts, relax, t);
        }
        restitution(c.a, c.work, contacts, st.restitutionThreshold, t);
    });
}

}  // namespace

std::atomic<bool> plainSolverPasses{false};

int solveContacts(StageContext& c, const SolvePlan& solve, ContactList& contacts) {
    const SceneSettings& st = c.settings;
    findExactIslands(c, contacts);
    colour(c.a.bodyMass.size(), c.work, contacts, solve.greedyColours);
    c.work.farTurnParts.resize(static_cast<std::size_t>(c.plan.substeps) * ThreadPool::kMaxParts);
    if (plainSolverPasses.load(std::memory_order_relaxed)) {
        subStepsContactByContact(c, solve, contacts);
    } else {
        subStepsInLanes(c, solve, contacts);
    }
    keepEnergy(c, contacts);
    return c.plan.substeps * (st.velocityIterations + st.relaxIterations);
}

}  // namespace torvik::kit::detail
