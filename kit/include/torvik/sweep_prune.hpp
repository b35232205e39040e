// A pair pass for large scenes: the same contacts as
// TorvikCollisionCalculationOfObjObj, bit for bit, with candidate pairs found
// by sweep-and-prune over the bounding spheres instead of visiting all
// N*(N-1)/2 pairs.
#ifndef TORVIK_KIT_SWEEP_PRUNE_HPP
#define TORVIK_KIT_SWEEP_PRUNE_HPP

#include <cstdint>
#include <vector>

namespace torvik::kit {

// The broad phase's scratch, kept between steps; it grows only when the
// scene grows (more bodies, or more candidate pairs than ever before). What
// the fields hold is the broad phase's own business (kit/src/broad_phase.hpp):
// only `pairs` and `firstPair` are read after a call.
struct BroadPhaseWorkspace {
    // One interval per ordinary body along the sweep axis and its column
    // across the two others, sorted by column, then by the low end, then by
    // body (kept: a scene that moved little is nearly sorted at the next call).
    struct Entry {
        std::uint64_t column;
        double lo, hi;
        int body;
    };
    std::vector<Entry> entries;
    std::vector<double> los, his;  // the entries' ends apart, in the same order
    std::vector<double> spheres;   // for a test on copies: centre, radius per entry
    double columnWidth = 0.0;      // the columns' width at the last call
    // Bodies that are not ordinary (non-finite or huge centre or radius), in
    // ascending order, and a mark per body (scratch).
    std::vector<int> special;
    std::vector<unsigned char> mark;
    // The pairs each part of the sweep found, and scratch of their ordering.
    std::vector<std::vector<std::uint64_t>> found;
    std::vector<std::uint32_t> placed;
    // The pairs the test passed, (i << 32) | j with i < j, in (i, j) order,
    // and where body i's pairs begin (n + 1 entries).
    std::vector<std::uint64_t> pairs;
    std::vector<std::uint32_t> firstPair;
    // Each body's partners on both sides (from neighbours()): body i's are
    // partners[partnerStart[i] .. partnerStart[i + 1]).
    std::vector<std::uint32_t> partnerStart;
    std::vector<int> partners;
    // Scratch of a caller (the continuous sweep's swept spheres, centres 3
    // per body and radii, and what it finds per body and per partner).
    std::vector<double> centres, radii, values, partnerValues;
    std::vector<int> slot, items;
    std::vector<unsigned char> flags;
};

// Scratch of the sweep-and-prune pass, reused across steps.
struct SweepPruneWorkspace {
    BroadPhaseWorkspace broad;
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
