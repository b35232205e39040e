// Turns fuzzer bytes into the arguments of the exported operations, and the
// checks the targets share. Every argument lives in a heap block of exactly
// its documented size, so AddressSanitizer stops any read or write beyond it.
#ifndef TORVIK_FUZZ_FUZZ_INPUT_H
#define TORVIK_FUZZ_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "torvik.h"

namespace fuzz {

using Doubles = std::vector<double>;

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}
#define FUZZ_CHECK(cond)                                      \
    do {                                                      \
        if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond); \
    } while (0)

// Bit-identical blocks.
inline bool sameBits(const Doubles& a, const Doubles& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
// Two results of a computation bit for bit, any NaN matching any NaN: the
// sign and payload of a NaN follow operand order, which the compiler may
// swap in a commutative product.
inline bool identical(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}
inline bool identical(const Doubles& a, const Doubles& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!identical(a[i], b[i])) return false;
    return true;
}
// The same number: equal, or both NaN (signed zeros compare equal).
inline bool sameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
inline bool sameValues(const double* a, const double* b, int n) {
    for (int i = 0; i < n; ++i)
        if (!sameValue(a[i], b[i])) return false;
    return true;
}
inline bool allFinite(const double* a, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(a[i])) return false;
    return true;
}
inline double norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
inline bool near(double a, double b, double tol) { return std::fabs(a - b) <= tol; }

// A byte reader that hands out the kinds of numbers the operations must
// survive: exact grid values (for ties and boundary hits), ordinary decimals,
// repeats and neighbours of the last value (coincidences), signed zeros, NaN,
// infinities, the largest and smallest doubles, and raw bit patterns. An input
// stays "tame" while every number drawn is finite and of moderate size; the
// targets check approximate (geometric) invariants only on tame inputs and
// exact ones always.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int pick(int n) { return byte() % n; }
    bool flag() { return (byte() & 1) != 0; }
    bool tame() const { return tame_; }

    double value() {
        double v = 0.0;
        switch (byte() % 16) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
                v = static_cast<std::int8_t>(byte()) / 4.0;  // -32 .. 31.75 in quarters
                break;
            case 6:
            case 7:
            case 8: {
                const int lo = byte(), hi = byte();
                v = static_cast<std::int16_t>(lo | hi << 8) / 1000.0;
                break;
            }
            case 9: {
                static const double kSpecial[] = {0.0,
                                                  -0.0,
                                                  std::numeric_limits<double>::quiet_NaN(),
                                                  -std::numeric_limits<double>::quiet_NaN(),
                                                  std::numeric_limits<double>::infinity(),
                                                  -std::numeric_limits<double>::infinity(),
                                                  std::numeric_limits<double>::max(),
                                                  -std::numeric_limits<double>::max(),
                                                  std::numeric_limits<double>::min(),
                                                  std::numeric_limits<double>::denorm_min(),
                                                  -std::numeric_limits<double>::denorm_min(),
                                                  1e300,
                                                  -1e300,
                                                  1e-300,
                                                  1e-12,
                                                  1.0,
                                                  -1.0,
                                                  0.5,
                                                  1e154,
                                                  1e-160};
                v = kSpecial[byte() % (sizeof kSpecial / sizeof kSpecial[0])];
                break;
            }
            case 10: {
                std::uint64_t bits = 0;
                for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(byte()) << (8 * k);
                std::memcpy(&v, &bits, sizeof v);
                break;
            }
            case 11:
            case 12: v = last_; break;
            case 13: v = std::nextafter(last_, flag() ? 1e308 : -1e308); break;
            case 14: v = -last_; break;
            default: {
                const int mant = static_cast<std::int8_t>(byte());
                v = std::ldexp(static_cast<double>(mant), byte() % 128 - 64);
                break;
            }
        }
        const double a = std::fabs(v);
        if (!(v == 0.0 || (a >= 1e-6 && a <= 1e6))) tame_ = false;
        last_ = v;
        return v;
    }

    Doubles values(int n) {
        Doubles r(static_cast<std::size_t>(n));
        for (double& x : r) x = value();
        return r;
    }

    // Four corners of a quadrilateral (12 numbers): arbitrary, or a flat
    // parallelogram o, o + u, o + u + v, o + v, so that hits are common.
    Doubles quad() {
        if (flag()) return values(12);
        const Doubles o = values(3), u = values(3), v = values(3);
        Doubles q(12);
        for (int k = 0; k < 3; ++k) {
            q[k] = o[k];
            q[3 + k] = o[k] + u[k];
            q[6 + k] = o[k] + u[k] + v[k];
            q[9 + k] = o[k] + v[k];
        }
        return q;
    }

    // Accumulator start values: zero, or arbitrary.
    Doubles sums(int n) { return flag() ? values(n) : Doubles(static_cast<std::size_t>(n), 0.0); }
    // Count start values, kept far from overflow (the host zeroes counts).
    int count() {
        static const int kCounts[] = {0, 0, 1, 7, -3, 1000};
        return kCounts[byte() % 6];
    }

    // A box: mostly true boxes (axis-aligned with exact corners, or turned),
    // sometimes flat or collapsed, sometimes 24 arbitrary numbers. verts gets
    // C0..C7, size the edge lengths (|C3-C0|, |C1-C0|, |C4-C0|). Returns
    // whether it is a true box: volume, corners in the documented layout
    // (within rounding) and the sizes of its edges.
    bool box(Doubles& verts, Doubles& size, const double* near = nullptr) {
        verts.assign(24, 0.0);
        size.assign(3, 0.0);
        const int mode = pick(8);
        if (mode == 6) {
            verts = values(24);
            size = values(3);
            return false;
        }
        double c[3];
        for (int k = 0; k < 3; ++k) c[k] = (near ? near[k] : 0.0) + value();
        double h[3];
        for (double& x : h) x = std::fabs(value()) + (flag() ? 0.5 : 0.0);
        if (mode == 7) {  // flat or collapsed
            const int mask = byte();
            for (int k = 0; k < 3; ++k)
                if (mask & (1 << k)) h[k] = 0.0;
        }
        double q[4] = {0.0, 0.0, 0.0, 1.0};
        if (mode < 4) {
            const double r[3] = {value(), value(), value()};
            GetQFromVec(q, r);
        }
        static const int kSign[8][3] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                                        {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},  {1, -1, 1}};
        for (int m = 0; m < 8; ++m) {
            double o[3] = {kSign[m][0] * h[0], kSign[m][1] * h[1], kSign[m][2] * h[2]};
            RotateVecByQ(o, q);
            for (int k = 0; k < 3; ++k) verts[3 * m + k] = c[k] + o[k];
        }
        for (int k = 0; k < 3; ++k) size[k] = 2.0 * h[k];
        if (byte() % 16 == 0) {  // sizes that disagree with the corners
            size = values(3);
            return false;
        }
        return h[0] > 0.0 && h[1] > 0.0 && h[2] > 0.0;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    double last_ = 0.0;
    bool tame_ = true;
};

// Outward unit normal of a box face, face index 0..5 for faces 1, 2, 4, 8, 16,
// 32: unit(C[from] - C[to]), each component divided by the length.
inline void faceNormal(double* n, const double* v, int f) {
    static const int kFrom[6] = {0, 4, 0, 1, 3, 0};
    static const int kTo[6] = {4, 0, 3, 0, 0, 1};
    const double* a = v + 3 * kFrom[f];
    const double* b = v + 3 * kTo[f];
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) n[k] = d[k] / len;
}

}  // namespace fuzz

#endif  // TORVIK_FUZZ_FUZZ_INPUT_H
