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
        if (AddCollisionPosFromBoxToBox(vertsI, vertsJ, sizeI, sizeJ, contactPos, contactPos2,
                                        contactNormal, contactNormal2, pushI, pushJ, &counter,
                                        &counter) == 0)
            return;
        SimulateCollisionToObj(posI, posJ, bodyMass[i], bodyMass[j], bodyVel + kVec3Stride * i,
                               bodyVel + kVec3Stride * j, bodyInvInertia + kMatrixStride * i,
                               bodyInvInertia + kMatrixStride * j, bodyAngVel + kVec3Stride * i,
                               bodyAngVel + kVec3Stride * j, bodyRestitution[i], bodyRestitution[j],
                               bodyFriction[i], bodyFriction[j], contactPos, contactNormal,
                               &impulse);
        // The signed value is compared; a NaN never wakes a body.
        if (impulse >= wakeImpulse) {
            if (bodyState[i] == -1) bodyState[i] = 0;
            if (bodyState[j] == -1) bodyState[j] = 0;
        }
    } else {
        if (AddCollisionPosFromBoxToBox(
                vertsI, vertsJ, sizeI, sizeJ, bodyContactPosSum + kVec3Stride * i,
                bodyContactPosSum + kVec3Stride * j, bodyNormalSum + kVec3Stride * i,
                bodyNormalSum + kVec3Stride * j, pushI, pushJ, &counter, &counter) != 0) {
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
    int* bodyDeferCount, int* bodyContactCount, const int* bodyDeferFlag, double* bodyContactPosSum,
    double* bodyNormalSum, double* bodyPushSum, const double* bodyPos, const double* bodyMass,
    double* bodyVel, const double* bodyInvInertia, double* bodyAngVel, const double* bodyVerts) {
    if (bodyCount < 2) return 1;  // no pair: nothing is read
    // The largest radius (NaN radii left out; -inf when there is none).
    double maxRadius = -HUGE_VAL;
    for (int k = 0; k < bodyCount; ++k)
        if (bodyRadius[k] > maxRadius) maxRadius = bodyRadius[k];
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
        const auto passesBound = [&](int j) {
            const double* posJ = bodyPos + kVec3Stride * j;
            const double dx = xi - posJ[0], dy = yi - posJ[1], dz = zi - posJ[2];
            const double d2 = dx * dx + dy * dy + dz * dz;
            const double r = bodyRadius[j] + radiusI;
            return d2 <= r * r * kBoundSlack + 0x1p-1000;
        };
        int j = i + 1;
#if defined(__SSE2__)
        // Before that bound, a coarser one for all partners of i at once:
        // dx * dx + dy * dy, the exact test's first partial sum of d2 bit for
        // bit, against the bound of Ri = maxRadius + radiusI. A pair the exact
        // test accepts has R >= 0 (R >= sqrt(d2) >= 0; R = -0 only when both
        // radii are -0, and then Ri = maxRadius >= -0 as well) and Ri >= R
        // (maxRadius >= bodyRadius[j], and rounding is monotonic), so Ri^2's
        // bound is at least R^2's, and d2 only adds dz * dz >= 0 to the
        // partial sum, which cannot make it smaller: the partial sum passes.
        // A NaN radiusI makes the coarse bound NaN, which fails every pair as
        // the exact test does; a NaN or infinite coordinate makes the partial
        // sum NaN (failing) or infinite (passing only an infinite bound, and
        // then the bound above and the exact test decide). Partners that pass
        // go on to the bound above, then to the exact test, in order.
        const double ri = maxRadius + radiusI;
        const __m128d coarse = _mm_set1_pd(ri * ri * kBoundSlack + 0x1p-1000);
        const __m128d xy = _mm_set_pd(yi, xi);
        // Two partners at a time: (x0, y0) and (x1, y1) are loaded as pairs.
        const auto nearMask = [&](int k) {
            const double* p = bodyPos + kVec3Stride * k;
            const __m128d a = _mm_sub_pd(xy, _mm_loadu_pd(p));                // xi-x0 yi-y0
            const __m128d b = _mm_sub_pd(xy, _mm_loadu_pd(p + kVec3Stride));  // xi-x1 yi-y1
            const __m128d dx = _mm_unpacklo_pd(a, b);
            const __m128d dy = _mm_unpackhi_pd(a, b);
            const __m128d d2 = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
            return _mm_movemask_pd(_mm_cmple_pd(d2, coarse));
        };
        for (; j + 3 < bodyCount; j += 4) {
            const int near = nearMask(j) | (nearMask(j + 2) << 2);
            if (near != 0) {
                for (int k = 0; k < 4; ++k)
                    if ((near >> k & 1) && passesBound(j + k)) handle(j + k);
            }
        }
#endif
        for (; j < bodyCount; ++j)
            if (passesBound(j)) handle(j);
    }
    return 1;
}
