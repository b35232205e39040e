// A pair pass for large scenes: the same contacts as
// TorvikCollisionCalculationOfObjObj, bit for bit, with candidate pairs found
// by sweep-and-prune over the bounding spheres instead of visiting all
// N*(N-1)/2 pairs.
#ifndef TORVIK_KIT_SWEEP_PRUNE_HPP
#define TORVIK_KIT_SWEEP_PRUNE_HPP

#include <cstdint>
#include <vector>

namespace torvik::kit {

// Scratch reused across steps; it grows only when the scene grows (more
// bodies, or more pairs of touching spheres than ever before).
struct SweepPruneWorkspace {
    // One interval per ordinary body along the sweep axis, sorted by the
    // body's column across the two other axes, then by its low end.
    struct Interval {
        std::uint64_t column;
        double lo;
        double hi;
        int body;
    };
    std::vector<Interval> intervals;
    // The low and high ends of the sorted intervals, in the same order, and
    // the bodies' positions and radii (x, y, z, r) in that order.
    std::vector<double> lo, hi, spheres;
    // Every body, ordinary ones in the sorted order of the last call first;
    // the next call starts from it, so that a scene that moved little is
    // nearly sorted already.
    std::vector<int> order;
    // Bodies whose position or radius is not an ordinary finite number; they
    // are tested exactly against every other body.
    std::vector<int> special;
    // Pairs whose spheres touch, as (i << 32) | j with i < j.
    std::vector<std::uint64_t> pairs;
    // Scratch of their ordering: where each body's pairs start, and the pairs
    // placed by body.
    std::vector<std::uint32_t> firstPair;
    std::vector<std::uint64_t> sortedPairs;
};

// Takes the arguments of TorvikCollisionCalculationOfObjObj in the same order,
// makes the same library calls (AddCollisionPosFromBoxToBox,
// SimulateCollisionToObj) in the same pair order i < j, and leaves every
// array exactly as that driver would. Returns 1.
int sweepAndPruneCollisionPass(SweepPruneWorkspace& ws, int bodyCount, double wakeImpulse,
                               int* bodyState, const double* bodyBoxSize, const double* bodyRadius,
                               const double* bodyRestitution, const double* bodyFriction,
                               int* bodyDeferCount, int* bodyContactCount, const int* bodyDeferFlag,
                               double* bodyContactPosSum, double* bodyNormalSum,
                               double* bodyPushSum, const double* bodyPos, const double* bodyMass,
                               double* bodyVel, const double* bodyInvInertia, double* bodyAngVel,
                               const double* bodyVerts);

}  // namespace torvik::kit

#endif  // TORVIK_KIT_SWEEP_PRUNE_HPP
