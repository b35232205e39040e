// The contact list: the one piece of data the stages of the kit's solver step
// pass along. Found once per step from the poses at its start, solved, then
// kept as the warm start of the next step.
#ifndef TORVIK_KIT_CONTACT_HPP
#define TORVIK_KIT_CONTACT_HPP

#include <cstdint>
#include <vector>

#include "torvik/sweep_prune.hpp"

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
    // kSensor: a sensor overlap, which pushes nothing; kMovingB: body B is a
    // kinematic box that moves in this step (infinite mass, own velocity).
    static constexpr std::uint8_t kSensor = 1, kMovingB = 2;
    std::uint8_t flags = 0;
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

}  // namespace torvik::kit

#endif  // TORVIK_KIT_CONTACT_HPP
