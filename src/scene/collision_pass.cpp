// The second driver of a step: every pair of bodies once, in the order
// (0,1), (0,2), ..., (1,2), ...; touching pairs are resolved at once by an
// impulse or, when either body is marked for deferral, collected into both
// bodies' contact sums for the host.
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dynamics/dynamics.h"
#include "scene/scene.h"

using namespace torvik;

namespace {

// The sum of the two deferral flags, wrapping like two's-complement
// arithmetic (flags of -1 and +1 add to 0).
inline bool flagsAddToZero(int a, int b) {
    return static_cast<unsigned>(a) + static_cast<unsigned>(b) == 0u;
}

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
        const double xi = posI[0], yi = posI[1], zi = posI[2];
        const double radiusI = bodyRadius[i];
        const auto handle = [&](int j) {
            pairStep(i, j, wakeImpulse, bodyState, bodyBoxSize, bodyRadius, bodyRestitution,
                     bodyFriction, bodyDeferCount, bodyContactCount, bodyDeferFlag,
                     bodyContactPosSum, bodyNormalSum, bodyPushSum, bodyPos, bodyMass, bodyVel,
                     bodyInvInertia, bodyAngVel, bodyVerts);
        };
        // A bound before the square root, with the exact test's own d2 and
        // radius sum R: sqrt(d2) <= R implies d2 <= R^2 (1 + 3u) (u = 2^-53,
        // sqrt correctly rounded), which R * R * (1 + 2^-40) + 2^-1000
        // exceeds also when R * R rounds or underflows. Every pair the exact
        // test accepts passes the bound; a NaN fails both; an infinite R
        // passes both unless d2 is NaN. Pairs that pass are handled in order.
        // Positions and radii are read, never written, by the pass.
        int j = i + 1;
#if defined(__SSE2__)
        // Two partners at a time; each lane forms d2 and the bound with the
        // same operations in the same order as the scalar code.
        const __m128d xi2 = _mm_set1_pd(xi), yi2 = _mm_set1_pd(yi), zi2 = _mm_set1_pd(zi);
        const __m128d ri2 = _mm_set1_pd(radiusI);
        const __m128d slack = _mm_set1_pd(kBoundSlack), tiny = _mm_set1_pd(0x1p-1000);
        const auto nearMask = [&](int k) {
            const double* p = bodyPos + kVec3Stride * k;
            const __m128d a = _mm_loadu_pd(p);      // x0 y0
            const __m128d b = _mm_loadu_pd(p + 2);  // z0 x1
            const __m128d c = _mm_loadu_pd(p + 4);  // y1 z1
            const __m128d dx = _mm_sub_pd(xi2, _mm_shuffle_pd(a, b, 2));
            const __m128d dy = _mm_sub_pd(yi2, _mm_shuffle_pd(a, c, 1));
            const __m128d dz = _mm_sub_pd(zi2, _mm_shuffle_pd(b, c, 2));
            const __m128d d2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)),
                                          _mm_mul_pd(dz, dz));
            const __m128d r = _mm_add_pd(_mm_loadu_pd(bodyRadius + k), ri2);
            const __m128d bound = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(r, r), slack), tiny);
            return _mm_movemask_pd(_mm_cmple_pd(d2, bound));
        };
        for (; j + 3 < bodyCount; j += 4) {
            const int near = nearMask(j) | (nearMask(j + 2) << 2);
            if (near != 0) {
                for (int k = 0; k < 4; ++k)
                    if (near >> k & 1) handle(j + k);
            }
        }
        for (; j + 1 < bodyCount; j += 2) {
            const int near = nearMask(j);
            if (near & 1) handle(j);
            if (near & 2) handle(j + 1);
        }
#endif
        for (; j < bodyCount; ++j) {
            const double* posJ = bodyPos + kVec3Stride * j;
            const double dx = xi - posJ[0], dy = yi - posJ[1], dz = zi - posJ[2];
            const double d2 = dx * dx + dy * dy + dz * dz;
            const double r = bodyRadius[j] + radiusI;
            if (d2 <= r * r * kBoundSlack + 0x1p-1000) handle(j);
        }
    }
    return 1;
}
