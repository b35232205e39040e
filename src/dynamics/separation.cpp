// The bounding-sphere test and the reset to a saved pose.
#include "dynamics/dynamics.h"

using namespace torvik;

TORVIK_API int CheckCollisionByBoundingSphere(const double* centreA, const double* centreB,
                                              double radiusA, double radiusB) {
    return spheresTouch(load3(centreA), load3(centreB), radiusA, radiusB) ? 1 : 0;
}

TORVIK_API int SeparateObj(double* pos, double* q, const double* prevPos, const double* prevQ,
                           const double* pushSum) {
    // Component by component, each written after its inputs are read: pos may
    // be prevPos or pushSum.
    for (int i = 0; i < 3; ++i) pos[i] = pushSum[i] + prevPos[i];
    for (int i = 0; i < 4; ++i) q[i] = prevQ[i];
    return 1;
}
