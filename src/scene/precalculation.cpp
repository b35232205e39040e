// The first driver of a step: integrate every moving body, rebuild its world
// corners, apply natural force, and clear the per-step contact sums.
#include "scene/scene.h"

using namespace torvik;

TORVIK_API int TorvikPreCalculationOfBox(double dt, const double* gravity, const double* mediumVel,
                                         int bodyCount, const int* bodyState, int* bodyDeferCount,
                                         int* bodyDeferFlag, int* bodyContactCount,
                                         double* bodyContactPosSum, double* bodyNormalSum,
                                         double* bodyPushSum, const double* bodyLinearDrag,
                                         const double* bodyQuadDrag, const double* bodyAngularDrag,
                                         double* bodyPos, const double* bodyMass, double* bodyVel,
                                         double* bodyQ, const double* bodyInvInertia,
                                         double* bodyAngVel, double* bodyPrevPos, double* bodyPrevQ,
                                         const double* bodyLocalVerts, double* bodyVerts) {
    for (int i = 0; i < bodyCount; ++i) {
        double* pos = bodyPos + kVec3Stride * i;
        double* vel = bodyVel + kVec3Stride * i;
        double* angVel = bodyAngVel + kVec3Stride * i;
        if (bodyState[i] != -1) {
            // Save the pose, then move with the velocity of the last step.
            const Vec3 p0 = load3(pos);
            const Quat q0 = loadQ(bodyQ + kQuatStride * i);
            store3(bodyPrevPos + kVec3Stride * i, p0);
            storeQ(bodyPrevQ + kQuatStride * i, q0);
            const Vec3 v = load3(vel);
            const Vec3 p = Vec3{p0.x + dt * v.x, p0.y + dt * v.y, p0.z + dt * v.z};
            store3(pos, p);

            // Turn by dt*angVel from the left, in world coordinates; no
            // renormalisation.
            const Quat dq = quatFromRotVec(dt * load3(angVel));
            const Quat q = mulQ(dq, q0);
            storeQ(bodyQ + kQuatStride * i, q);

            const double* local = bodyLocalVerts + kBoxStride * i;
            double* verts = bodyVerts + kBoxStride * i;
            for (int k = 0; k < 8; ++k) {
                const Vec3 off = rotate(load3(local + 3 * k), q);
                store3(verts + 3 * k, Vec3{p.x + off.x, p.y + off.y, p.z + off.z});
            }

            // A body with deferred contacts feels no natural force this step.
            SimulateNaturalForce(vel, angVel, bodyMass[i], bodyInvInertia + kMatrixStride * i,
                                 gravity, mediumVel, bodyLinearDrag[i], bodyQuadDrag[i],
                                 bodyAngularDrag[i], dt, bodyDeferCount[i]);
        } else {
            store3(vel, Vec3{0.0, 0.0, 0.0});
            store3(angVel, Vec3{0.0, 0.0, 0.0});
        }

        store3(bodyContactPosSum + kVec3Stride * i, Vec3{0.0, 0.0, 0.0});
        store3(bodyNormalSum + kVec3Stride * i, Vec3{0.0, 0.0, 0.0});
        store3(bodyPushSum + kVec3Stride * i, Vec3{0.0, 0.0, 0.0});
        bodyContactCount[i] = 0;
        bodyDeferFlag[i] = bodyDeferCount[i];
        bodyDeferCount[i] = 0;
    }
    return 1;
}
