// Sine and cosine of the library's own, correctly rounded to nearest for
// every finite double: the result is the double nearest to the exact value,
// so every platform gives the same bits whatever its C runtime does. ±0, ±inf
// and NaN give what IEEE 754 prescribes (sine(±0) = ±0, cosine(±0) = 1, NaN
// for ±inf and NaN).
//
// Each call first tries a quick evaluation (a double plus a correction, within
// 2^-70), then, when that cannot decide the rounding (about once in 10^4
// random arguments), a double-double one (within 2^-93), and when that cannot
// either (about once in 10^10, and for arguments within 2^-30 of a multiple of
// pi/2), a 224-bit fixed-point one that always decides. trig.cpp carries the
// error analysis of all three.
#ifndef TORVIK_SRC_MATH_TRIG_H
#define TORVIK_SRC_MATH_TRIG_H

namespace torvik {

double sine(double x);
double cosine(double x);

namespace trig {

// The stages on their own, for tests: 1 is the quick double evaluation, 2
// the double-double one, 3 the fixed-point one. Each returns true when its
// own error bound proves that *out is the correctly rounded result. Stages 1
// and 2 leave *out alone otherwise (and when the reduced argument is too
// close to 0 for them); stage 3 always stores the rounding of its value, and
// its bound has proved it for every double tried.
bool sineStage(int stage, double x, double* out);
bool cosineStage(int stage, double x, double* out);

// sin(i/512) and cos(i/512) as hi + lo pairs: {sin hi, sin lo, cos hi, cos lo}.
constexpr int kTableRows = 404;
extern const double kSinCosTable[kTableRows][4];

}  // namespace trig
}  // namespace torvik

#endif  // TORVIK_SRC_MATH_TRIG_H
