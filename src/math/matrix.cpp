// 3x3 matrices: the inverse by the adjugate.
#include "math/math.h"
#include "torvik.h"

using namespace torvik;

TORVIK_API int GetInverseMatrix3x3(double* outMat, const double* mat) {
    const Matrix3x3 a = loadM(mat);  // read completely first: outMat may be mat
    const double* m = a.m;

    // The six-term rule; only an exact 0 counts as singular (NaN goes on).
    const double d = m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] -
                     m[2] * m[4] * m[6] - m[1] * m[3] * m[8] - m[0] * m[5] * m[7];
    if (d == 0.0) return 0;

    // Cofactors K[r][c].
    const double k00 = m[4] * m[8] - m[5] * m[7];
    const double k01 = -(m[3] * m[8] - m[5] * m[6]);
    const double k02 = m[3] * m[7] - m[4] * m[6];
    const double k10 = -(m[1] * m[8] - m[2] * m[7]);
    const double k11 = m[0] * m[8] - m[2] * m[6];
    const double k12 = -(m[0] * m[7] - m[1] * m[6]);
    const double k20 = m[1] * m[5] - m[2] * m[4];
    const double k21 = -(m[0] * m[5] - m[2] * m[3]);
    const double k22 = m[0] * m[4] - m[1] * m[3];

    // out[r][c] = K[c][r] / d.
    const Matrix3x3 inv{
        {k00 / d, k10 / d, k20 / d, k01 / d, k11 / d, k21 / d, k02 / d, k12 / d, k22 / d}};
    storeM(outMat, inv);
    return 1;
}
