// Sweep-and-prune pair pass.
//
// The library's driver visits every pair i < j, skips pairs of two resting
// bodies, keeps a pair when radius[j] + radius[i] >= |pos[i] - pos[j]| and
// then runs the box-box contact and, on the immediate path, the impulse. Here
// the pairs that pass that sphere test come from the kit's broad phase
// (broad_phase.hpp), special bodies tested against every body, and are
// processed in the driver's (i, j) order with the driver's per-pair steps,
// through the library's exported functions. Positions and radii are not
// changed by the pass, so a pair's sphere test gives the same answer whenever
// it is evaluated; the state filter, which impulses can change (waking), is
// evaluated when the pair is processed, as in the driver.
#include "torvik/sweep_prune.hpp"
#include "body_state.hpp"

#include <cmath>

#include "broad_phase.hpp"
#include "torvik.h"

namespace torvik::kit {
namespace {

// The driver's sphere test, operation for operation, on copies of the
// spheres of bodies i < j (centre and radius each).
inline bool spheresTouch(const double* a, const double* b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return b[3] + a[3] >= std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

int sweepAndPruneCollisionPass(SweepPruneWorkspace& ws, int bodyCount, double wakeImpulse,
                               int* bodyState, const double* bodyBoxSize, const double* bodyRadius,
                               const double* bodyRestitution, const double* bodyFriction,
                               int* bodyDeferCount, int* bodyContactCount, const int* bodyDeferFlag,
                               double* bodyContactPosSum, double* bodyNormalSum,
                               double* bodyPushSum, const double* bodyPos, const double* bodyMass,
                               double* bodyVel, const double* bodyInvInertia, double* bodyAngVel,
                               const double* bodyVerts) {
    if (bodyCount < 2) return 1;
    detail::BroadPhaseInput in;
    in.count = bodyCount;
    in.centre = bodyPos;
    in.radius = bodyRadius;
    in.specialsMeetAll = true;
    detail::findPairs(
        ws.broad, in, [](const double* a, const double* b, int, int) { return spheresTouch(a, b); },
        nullptr);

    // The driver's steps for every kept pair, in (i, j) order.
    for (const std::uint64_t key : ws.broad.pairs) {
        const int i = static_cast<int>(key >> 32);
        const int j = static_cast<int>(key & 0xffffffffu);
        if (bodyState[i] == detail::kResting && bodyState[j] == detail::kResting) continue;

        double pos[3] = {0.0, 0.0, 0.0};
        double pos2[3] = {0.0, 0.0, 0.0};
        double normal[3] = {0.0, 0.0, 0.0};
        double normal2[3] = {0.0, 0.0, 0.0};
        int counter = 0;
        // The flags are added as ints; the sum is formed with wrap-around so
        // that no value of the flags is undefined behaviour.
        const unsigned flagSum =
            static_cast<unsigned>(bodyDeferFlag[i]) + static_cast<unsigned>(bodyDeferFlag[j]);
        if (flagSum == 0u) {
            if (AddCollisionPosFromBoxToBox(bodyVerts + 24 * i, bodyVerts + 24 * j,
                                            bodyBoxSize + 3 * i, bodyBoxSize + 3 * j, pos, pos2,
                                            normal, normal2, bodyPushSum + 3 * i,
                                            bodyPushSum + 3 * j, &counter, &counter) == 0)
                continue;
            double impulse = 0.0;
            SimulateCollisionToObj(bodyPos + 3 * i, bodyPos + 3 * j, bodyMass[i], bodyMass[j],
                                   bodyVel + 3 * i, bodyVel + 3 * j, bodyInvInertia + 9 * i,
                                   bodyInvInertia + 9 * j, bodyAngVel + 3 * i, bodyAngVel + 3 * j,
                                   bodyRestitution[i], bodyRestitution[j], bodyFriction[i],
                                   bodyFriction[j], pos, normal, &impulse);
            if (impulse >= wakeImpulse) {
                if (bodyState[i] == detail::kResting) bodyState[i] = 0;
                if (bodyState[j] == detail::kResting) bodyState[j] = 0;
            }
        } else if (AddCollisionPosFromBoxToBox(
                       bodyVerts + 24 * i, bodyVerts + 24 * j, bodyBoxSize + 3 * i,
                       bodyBoxSize + 3 * j, bodyContactPosSum + 3 * i, bodyContactPosSum + 3 * j,
                       bodyNormalSum + 3 * i, bodyNormalSum + 3 * j, bodyPushSum + 3 * i,
                       bodyPushSum + 3 * j, &counter, &counter) != 0) {
            bodyDeferCount[i] += 1;
            bodyDeferCount[j] += 1;
            bodyContactCount[i] += 1;
            bodyContactCount[j] += 1;
        }
    }
    return 1;
}

}  // namespace torvik::kit
