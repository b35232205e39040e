// Placeholder until the sweep-and-prune pass lands: the library's own driver.
#include "torvik/sweep_prune.hpp"

#include "torvik.h"

namespace torvik::kit {

int sweepAndPruneCollisionPass(SweepPruneWorkspace& /*ws*/, int bodyCount, double wakeImpulse,
                               int* bodyState, const double* bodyBoxSize,
                               const double* bodyRadius, const double* bodyRestitution,
                               const double* bodyFriction, int* bodyDeferCount,
                               int* bodyContactCount, const int* bodyDeferFlag,
                               double* bodyContactPosSum, double* bodyNormalSum,
                               double* bodyPushSum, const double* bodyPos,
                               const double* bodyMass, double* bodyVel,
                               const double* bodyInvInertia, double* bodyAngVel,
                               const double* bodyVerts) {
    return TorvikCollisionCalculationOfObjObj(
        bodyCount, wakeImpulse, bodyState, bodyBoxSize, bodyRadius, bodyRestitution,
        bodyFriction, bodyDeferCount, bodyContactCount, bodyDeferFlag, bodyContactPosSum,
        bodyNormalSum, bodyPushSum, bodyPos, bodyMass, bodyVel, bodyInvInertia, bodyAngVel,
        bodyVerts);
}

}  // namespace torvik::kit
