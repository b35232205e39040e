// The contact list: the one piece of data the stages of the kit's solver step
// pass along. Found once per step from the poses at its start, solved, then
// kept as the warm start of the next step.
#ifndef TORVIK_KIT_CONTACT_HPP
#define TORVIK_KIT_CONTACT_HPP

#include <cstdint>
#include <vector>

namespace torvik::kit {

// One point of a manifold. Lever arms and separation are those of the pose at
// the start of the step; the solver tracks the separation through the step
// from the bodies' motion.
struct ContactPoint {
    double rA[3] = {0, 0, 0};  // contact point - centre of body A (world axes)
    double rB[3] = {0, 0, 0};  // contact point - centre of body B (zero for static geometry)
    double separation = 0.0;   // signed gap along the normal; negative when overlapping
    // Accumulated impulses of one sub-step: along the normal (>= 0, never
    // pulling) and along the two tangents (within friction x normal).
    double normalImpulse = 0.0;
    double tangentImpulse[2] = {0, 0};
    // The largest normal impulse of the step (0: the point never pushed).
    double maxNormalImpulse = 0.0;
    // Solver scratch: effective masses and the closing speed before the step.
    double normalMass = 0.0;
    double tangentMass[2] = {0, 0};
    double relativeVelocity = 0.0;
    // Which features of the two shapes made the point; equal ids in two
    // consecutive steps mean the same point (warm starting).
    std::uint32_t feature = 0;
};

// Up to four points between two bodies, or between a body and one piece of
// static geometry, sharing one normal.
struct Contact {
    static constexpr int kMaxPoints = 4;
    int bodyA = -1;
    int bodyB = -1;                // -1: static geometry
    int shape = -1;                // index into Scene::statics() when bodyB is -1
    double normal[3] = {1, 0, 0};  // unit, from B toward A: A leaves B along +normal
    double tangent[2][3] = {{0, 1, 0}, {0, 0, 1}};
    double friction = 0.0;     // pair coefficient: the mean of the two bodies'
    double restitution = 0.0;  // pair coefficient: the mean of the two bodies'
    int pointCount = 0;
    ContactPoint points[kMaxPoints];

    // Sort key: pairs of bodies first in (A, B) order, then each body's
    // static contacts in shape order.
    std::uint64_t key() const {
        const std::uint32_t hi = static_cast<std::uint32_t>(bodyA);
        const std::uint32_t lo = bodyB >= 0 ? static_cast<std::uint32_t>(bodyB)
                                            : 0x80000000u | static_cast<std::uint32_t>(shape);
        return (static_cast<std::uint64_t>(hi) << 32) | lo;
    }
};

using ContactList = std::vector<Contact>;

// What one step did, stage by stage (times in seconds of wall clock).
struct StepProfile {
    int bodiesMoved = 0;     // bodies integrated (not resting)
    int candidatePairs = 0;  // pairs whose bounding spheres come within the contact margin
    int contacts = 0;        // manifolds, body-body and body-static
    int contactPoints = 0;
    int iterations = 0;    // velocity passes over the contact list
    int bodiesAsleep = 0;  // resting after the step
    double prepareTime = 0.0;
    double contactTime = 0.0;  // broad and narrow phase
    double solveTime = 0.0;    // sub-steps: integrate, warm start, solve, relax
    double continuousTime = 0.0;
    double finishTime = 0.0;  // corners and inertia
    double sleepTime = 0.0;
    double totalTime = 0.0;
};

// Solver scratch of one contact point: for the normal and the two tangents
// (d = n, t1, t2), the lever arms crossed with d and their images under the
// inverse inertia, so that a point's velocity along d and the effect of an
// impulse along d are a few products each.
struct PointRows {
    double axA[3][3], axB[3][3];  // rA x d, rB x d
    double wA[3][3], wB[3][3];    // invInertiaA (rA x d), invInertiaB (rB x d)
    // Change of the sliding speed along each tangent per unit of normal
    // impulse (the normal impulse turns the bodies).
    double coupling[2];
    // Overlap left in resting contact, and the overlap beyond it pushed out
    // through the velocity: the settings' values, smaller for small boxes.
    double slop, restDepth;
};

// The solver step's scratch and per-body state, kept by the scene between
// steps so that a step allocates nothing once the scene stops growing.
struct SolverWorkspace {
    // Per body.
    std::vector<double> invMass;  // 0 for a body that does not move this step
    std::vector<double> moved;    // 3 per body: displacement since the step began
    std::vector<double> turned;   // 3 per body: rotation vector since the step began
    // 6 per body: the push-out velocity and spin of the current sub-step,
    // which move the body but are not kept (zero between sub-steps).
    std::vector<double> pushVel;
    // Per body: kinetic energy when the solve began; per island root: its
    // energy gain, kinetic energy, momentum and mass (scratch).
    std::vector<double> startEnergy;
    std::vector<double> islandEnergy;
    std::vector<double> slowTime;  // time spent slower than the sleep speed
    std::vector<int> sleepRing;    // next body of the island it fell asleep with
    std::vector<int> island;       // union-find parent (scratch)
    std::vector<int> held;         // per body: a contact pushed it this step (scratch)
    std::vector<PointRows> rows;   // one per contact point
    // Per contact: its first row (rows go in colour order); the colours the solver goes through
    // (see solver.cpp): each contact's colour, the contacts colour by colour and where each colour
    // begins; per body, the colours its contacts took.
    std::vector<std::uint32_t> firstRow;
    std::vector<std::uint8_t> colourOf;
    std::vector<std::uint32_t> colourOrder, colourStart, colourFill;
    std::vector<std::uint64_t> colourMask;
    // Per-body scratch of other stages (sleeping keeps its island minima here).
    std::vector<int> order;
    std::vector<double> lo;
    // Broad phase: each body's interval along the sweep axis and its column
    // across the two others, sorted by column and then by the low end (kept
    // between steps: a scene that moved little is nearly sorted).
    struct SweepEntry {
        std::uint64_t column;
        double lo, hi;
        int body;
    };
    std::vector<SweepEntry> sweep;
    // The candidate pairs (i << 32 | j, i < j) in (i, j) order, where body
    // i's begin (n + 1 entries), and the pairs each part of the sweep found.
    std::vector<std::uint64_t> pairs;
    std::vector<std::uint32_t> firstPair;
    std::vector<std::vector<std::uint64_t>> foundPairs;
    // Narrow phase: whether each candidate pair touches (for waking), and
    // the manifolds of one block of bodies, one slot per pair and per
    // (body, static shape), before they join the contact list in key order.
    std::vector<unsigned char> touching;
    std::vector<Contact> slots;
    std::vector<std::uint32_t> firstSlot;
    std::vector<std::uint32_t> found;  // per body: manifolds found, then where they go
};

}  // namespace torvik::kit

#endif  // TORVIK_KIT_CONTACT_HPP
