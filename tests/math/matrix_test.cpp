// The 3x3 inverse.
#include <gtest/gtest.h>

#include <cmath>

#include "torvik.h"

namespace {

// Checks the 3x3 inverse against known results, singular and NaN input, in-place use and the
// product with the original matrix. Matrices are nine doubles in row order. A table of cases
// drives the first test, and the others each cover one rule of the call.
struct InverseCase {
    const char* name;
    double in[9];
    int result;
    double out[9];
};

// The inputs are chosen so that the inverses are exact in binary. For the second, the determinant
// is -24 + 40 - 15 = 1, so the inverse is the integer adjugate and needs no rounding.
const InverseCase kCases[] = {
    {"diagonal", {2, 0, 0, 0, 4, 0, 0, 0, 0.5}, 1, {0.5, 0, 0, 0, 0.25, 0, 0, 0, 2}},
    {"unit determinant", {1, 2, 3, 0, 1, 4, 5, 6, 0}, 1, {-24, 18, 5, 20, -15, -4, -5, 4, 1}},
    {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
};

TEST(GetInverseMatrix3x3, KnownInverses) {
    for (const InverseCase& c : kCases) {
        SCOPED_TRACE(c.name);
        double out[9];
        EXPECT_EQ(GetInverseMatrix3x3(out, c.in), c.result);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], c.out[i]) << "element " << i;  // -0 == 0
    }
}

// Covers dependent rows (row two is twice row one) and the all-zero matrix; the sevens reveal any
// partial write.
TEST(GetInverseMatrix3x3, SingularLeavesOutputUntouched) {
    const double rowsDependent[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    const double zero[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const double* m : {rowsDependent, zero}) {
        double out[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(GetInverseMatrix3x3(out, m), 0);
        for (double v : out) EXPECT_EQ(v, 7.0);
    }
}

// NaN compares unequal to zero, so the input does not count as singular: the call reports success
// and NaN spreads into the output.
TEST(GetInverseMatrix3x3, NanDeterminantIsNotSingular) {
    const double m[9] = {NAN, 0, 0, 0, 1, 0, 0, 0, 1};
    double out[9] = {};
    EXPECT_EQ(GetInverseMatrix3x3(out, m), 1);
    EXPECT_TRUE(std::isnan(out[0]));
}

// Each output element depends on several inputs, so writing results before all of them are read
// would spoil this case.
TEST(GetInverseMatrix3x3, InPlace) {
    double m[9] = {1, 2, 3, 0, 1, 4, 5, 6, 0};
    EXPECT_EQ(GetInverseMatrix3x3(m, m), 1);
    const double expected[9] = {-24, 18, 5, 20, -15, -4, -5, 4, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], expected[i]);
}

// The determinant is 263, so the inverse elements are not exact in binary and the product is
// compared with a tolerance.
TEST(GetInverseMatrix3x3, TimesOriginalIsIdentity) {
    const double m[9] = {4, -2, 1, 3, 6, -4, 2, 1, 8};
    double inv[9];
    // Stops here on failure, because inv would otherwise be read uninitialised below.
    ASSERT_EQ(GetInverseMatrix3x3(inv, m), 1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += m[3 * r + k] * inv[3 * k + c];
            EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-15);
        }
}

}  // namespace
