// The two drivers and the sweep-and-prune pair pass called on a scene's body
// arrays: their 19 and 24 pointers spelled out once.
#ifndef TORVIK_KIT_DRIVER_CALLS_HPP
#define TORVIK_KIT_DRIVER_CALLS_HPP

#include "torvik.h"
#include "torvik/kit.hpp"
#include "torvik/sweep_prune.hpp"

namespace torvik::kit::detail {

// Passes a scene's arrays to the step's passes as raw pointers and hands back each pass's int
// result unchanged. The body count comes from bodyMass alone, so every other array must already be
// sized to match: for 2 bodies, 6 doubles in bodyPos and 48 in bodyVerts. A step runs this pass
// first, then one of the two pair passes on the same arrays.
inline int preCalculation(BodyArrays& a, double dt, const double* gravity, const double* wind) {
    return TorvikPreCalculationOfBox(
        dt, gravity, wind, static_cast<int>(a.bodyMass.size()), a.bodyState.data(),
        a.bodyDeferCount.data(), a.bodyDeferFlag.data(), a.bodyContactCount.data(),
        a.bodyContactPosSum.data(), a.bodyNormalSum.data(), a.bodyPushSum.data(),
        a.bodyLinearDrag.data(), a.bodyQuadDrag.data(), a.bodyAngularDrag.data(), a.bodyPos.data(),
        a.bodyMass.data(), a.bodyVel.data(), a.bodyQ.data(), a.bodyInvInertia.data(),
        a.bodyAngVel.data(), a.bodyPrevPos.data(), a.bodyPrevQ.data(), a.bodyLocalVerts.data(),
        a.bodyVerts.data());
}

// The contact count comes before the defer flag here but after it in the pre-calculation;
// arguments match by position, so the compiler cannot catch a swap between pointers of one type.
inline int collisionPass(BodyArrays& a, double wakeImpulse) {
    return TorvikCollisionCalculationOfObjObj(
        static_cast<int>(a.bodyMass.size()), wakeImpulse, a.bodyState.data(), a.bodyBoxSize.data(),
        a.bodyRadius.data(), a.bodyRestitution.data(), a.bodyFriction.data(),
        a.bodyDeferCount.data(), a.bodyContactCount.data(), a.bodyDeferFlag.data(),
        a.bodyContactPosSum.data(), a.bodyNormalSum.data(), a.bodyPushSum.data(), a.bodyPos.data(),
        a.bodyMass.data(), a.bodyVel.data(), a.bodyInvInertia.data(), a.bodyAngVel.data(),
        a.bodyVerts.data());
}

// Takes the same arrays in the same order as collisionPass, so a step can choose either by body
// count. The sleeping test later reuses the broad phase scratch in ws, so nothing there should be
// expected to last.
inline int sweepCollisionPass(SweepPruneWorkspace& ws, BodyArrays& a, double wakeImpulse) {
    return sweepAndPruneCollisionPass(
        ws, static_cast<int>(a.bodyMass.size()), wakeImpulse, a.bodyState.data(),
        a.bodyBoxSize.data(), a.bodyRadius.data(), a.bodyRestitution.data(), a.bodyFriction.data(),
        a.bodyDeferCount.data(), a.bodyContactCount.data(), a.bodyDeferFlag.data(),
        a.bodyContactPosSum.data(), a.bodyNormalSum.data(), a.bodyPushSum.data(), a.bodyPos.data(),
        a.bodyMass.data(), a.bodyVel.data(), a.bodyInvInertia.data(), a.bodyAngVel.data(),
        a.bodyVerts.data());
}

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_DRIVER_CALLS_HPP
