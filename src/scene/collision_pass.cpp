// The second driver of a step: every pair of bodies once, in the order
// (0,1), (0,2), ..., (1,2), ...; touching pairs are resolved at once by an
// impulse or, when either body is marked for deferral, collected into both
// bodies' contact sums for the host.
#include <cmath>

#include "dynamics/dynamics.h"
#include "scene/scene.h"

using namespace torvik;

namespace {

// The sum of the two deferral flags, wrapping like two's-complement
// arithmetic (flags of -1 and +1 add to 0).
inline bool flagsAddToZero(int a, int b) {
    return static_cast<unsigned>(a) + static_cast<unsigned>(b) == 0u;
}

// Partners handled per block of the bound test.
constexpr int kBlock = 64;
constexpr double kBoundSlack = 1.0 + 0x1p-40;

// One pair, as the pass handles it: the state filter, the exact sphere test,
// then the contact and its impulse or deferral.
inline void pairStep(int i, int j, double wakeImpulse, int* bodyState, const double* bodyBoxSize,
                     const double* bodyRadius, const double* bodyRestitution,
                     const double* bodyFriction, int* bodyDeferCount, int* bodyContactCount,
                     const int* bodyDeferFlag, double* bodyContactPosSum, double* bodyNormalSum,
                     double* bodyPushSum, const double* bodyPos, const double* bodyMass,
                     double* bodyVel, const double* bodyInvInertia, double* bodyAngVel,
                     const double* bodyVerts) {
    // Two resting bodies never meet.
    if (bodyState[i] == -1 && bodyState[j] == -1) return;

    const double* posI = bodyPos + kVec3Stride * i;
    const double* posJ = bodyPos + kVec3Stride * j;
    if (!spheresTouch(load3(posI), load3(posJ), bodyRadius[i], bodyRadius[j])) return;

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
            return;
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

}  // namespace

TORVIK_API int TorvikCollisionCalculationOfObjObj(
    int bodyCount, double wakeImpulse, int* bodyState, const double* bodyBoxSize,
    const double* bodyRadius, const double* bodyRestitution, const double* bodyFriction,
    int* bodyDeferCount, int* bodyContactCount, const int* bodyDeferFlag,
    double* bodyContactPosSum, double* bodyNormalSum, double* bodyPushSum, const double* bodyPos,
    const double* bodyMass, double* bodyVel, const double* bodyInvInertia, double* bodyAngVel,
    const double* bodyVerts) {
    for (int i = 0; i + 1 < bodyCount; ++i) {
        const double* posI = bodyPos + kVec3Stride * i;
        const double xi = posI[0];
        const double radiusI = bodyRadius[i];
        for (int j0 = i + 1; j0 < bodyCount; j0 += kBlock) {
            const int count = bodyCount - j0 < kBlock ? bodyCount - j0 : kBlock;
            // A bound before the square root, on the x distance alone, for a
            // block of partners at a time in a loop the compiler can
            // vectorise. It passes every pair that the exact test accepts
            // (and more): the exact distance sqrt(d2) is computed from the
            // same dx, and with u = 2^-53 the computed d2 is at least
            // dx^2 (1 - u)^3 and its computed root at least |dx| (1 - 3u),
            // so R >= sqrt(d2) implies |dx| <= R (1 + 4u) <= R (1 + 2^-40).
            // A NaN dx or R fails both tests (NaN propagates into d2); an
            // infinite R passes both unless d2 is NaN. Positions and radii
            // are read, never written, by the pass, so a bound taken before
            // earlier pairs of the block are handled still holds.
            double near[kBlock];
            for (int k = 0; k < count; ++k) {
                const double dx = xi - bodyPos[kVec3Stride * (j0 + k)];
                const double r = bodyRadius[j0 + k] + radiusI;
                near[k] = std::fabs(dx) <= r * kBoundSlack + 0x1p-1000 ? 1.0 : 0.0;
            }
            // The partners that passed, in order, gathered without branches.
            int candidates[kBlock];
            int found = 0;
            for (int k = 0; k < count; ++k) {
                candidates[found] = k;
                found += static_cast<int>(near[k]);
            }
            for (int c = 0; c < found; ++c) {
                const int j = j0 + candidates[c];
                // The same bound on the squared distance, with the same d2
                // as the exact test: sqrt(d2) <= R implies d2 <= R^2 (1 + 3u),
                // which R * R * (1 + 2^-40) + 2^-1000 exceeds also when R * R
                // rounds or underflows; a NaN fails both.
                const double* posJ = bodyPos + kVec3Stride * j;
                const double dx = xi - posJ[0], dy = posI[1] - posJ[1], dz = posI[2] - posJ[2];
                const double d2 = dx * dx + dy * dy + dz * dz;
                const double r = bodyRadius[j] + radiusI;
                if (!(d2 <= r * r * kBoundSlack + 0x1p-1000)) continue;
                pairStep(i, j, wakeImpulse, bodyState, bodyBoxSize, bodyRadius, bodyRestitution,
                         bodyFriction, bodyDeferCount, bodyContactCount, bodyDeferFlag,
                         bodyContactPosSum, bodyNormalSum, bodyPushSum, bodyPos, bodyMass,
                         bodyVel, bodyInvInertia, bodyAngVel, bodyVerts);
            }
        }
    }
    return 1;
}
