// The second driver of a step: every pair of bodies once, in the order
// (0,1), (0,2), ..., (1,2), ...; touching pairs are resolved at once by an
// impulse or, when either body is marked for deferral, collected into both
// bodies' contact sums for the host.
#include "dynamics/dynamics.h"
#include "scene/scene.h"

using namespace torvik;

namespace {

// The sum of the two deferral flags, wrapping like two's-complement
// arithmetic (flags of -1 and +1 add to 0).
inline bool flagsAddToZero(int a, int b) {
    return static_cast<unsigned>(a) + static_cast<unsigned>(b) == 0u;
}

}  // namespace

TORVIK_API int TorvikCollisionCalculationOfObjObj(
    int bodyCount, double wakeImpulse, int* bodyState, const double* bodyBoxSize,
    const double* bodyRadius, const double* bodyRestitution, const double* bodyFriction,
    int* bodyDeferCount, int* bodyContactCount, const int* bodyDeferFlag,
    double* bodyContactPosSum, double* bodyNormalSum, double* bodyPushSum, const double* bodyPos,
    const double* bodyMass, double* bodyVel, const double* bodyInvInertia, double* bodyAngVel,
    const double* bodyVerts) {
    for (int i = 0; i + 1 < bodyCount; ++i) {
        for (int j = i + 1; j < bodyCount; ++j) {
            // Two resting bodies never meet.
            if (bodyState[i] == -1 && bodyState[j] == -1) continue;

            const double* posI = bodyPos + kVec3Stride * i;
            const double* posJ = bodyPos + kVec3Stride * j;
            if (!spheresTouch(load3(posI), load3(posJ), bodyRadius[i], bodyRadius[j])) continue;

            // Scratch of this pair: the contact point and normal of the
            // immediate path (the second position and normal are written but
            // never read), the counter, and the impulse value.
            double contactPos[3] = {0.0, 0.0, 0.0};
            double contactPos2[3] = {0.0, 0.0, 0.0};
            double contactNormal[3] = {0.0, 0.0, 0.0};
            double contactNormal2[3] = {0.0, 0.0, 0.0};
            int counter = 0;
            double impulse = 0.0;

            const double* vertsI = bodyVerts + kBoxStride * i;
            const double* vertsJ = bodyVerts + kBoxStride * j;
            const double* sizeI = bodyBoxSize + kVec3Stride * i;
            const double* sizeJ = bodyBoxSize + kVec3Stride * j;
            double* pushI = bodyPushSum + kVec3Stride * i;
            double* pushJ = bodyPushSum + kVec3Stride * j;

            if (flagsAddToZero(bodyDeferFlag[i], bodyDeferFlag[j])) {
                if (AddCollisionPosFromBoxToBox(vertsI, vertsJ, sizeI, sizeJ, contactPos,
                                                contactPos2, contactNormal, contactNormal2, pushI,
                                                pushJ, &counter, &counter) == 0)
                    continue;
                SimulateCollisionToObj(posI, posJ, bodyMass[i], bodyMass[j],
                                       bodyVel + kVec3Stride * i, bodyVel + kVec3Stride * j,
                                       bodyInvInertia + kMatrixStride * i,
                                       bodyInvInertia + kMatrixStride * j,
                                       bodyAngVel + kVec3Stride * i, bodyAngVel + kVec3Stride * j,
                                       bodyRestitution[i], bodyRestitution[j], bodyFriction[i],
                                       bodyFriction[j], contactPos, contactNormal, &impulse);
                // The signed value is compared; a NaN never wakes a body.
                if (impulse >= wakeImpulse) {
                    if (bodyState[i] == -1) bodyState[i] = 0;
                    if (bodyState[j] == -1) bodyState[j] = 0;
                }
            } else {
                if (AddCollisionPosFromBoxToBox(
                        vertsI, vertsJ, sizeI, sizeJ, bodyContactPosSum + kVec3Stride * i,
                        bodyContactPosSum + kVec3Stride * j, bodyNormalSum + kVec3Stride * i,
                        bodyNormalSum + kVec3Stride * j, pushI, pushJ, &counter,
                        &counter) != 0) {
                    bodyDeferCount[i] += 1;
                    bodyDeferCount[j] += 1;
                    bodyContactCount[i] += 1;
                    bodyContactCount[j] += 1;
                }
            }
        }
    }
    return 1;
}
