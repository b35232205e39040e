// Correctly rounded sine and cosine.
//
// Both functions reduce x to x = k*pi/2 + r with |r| <= pi/4 and take sin or
// cos of r according to k mod 4:
//
//     k mod 4       0        1        2        3
//     sin x       sin r    cos r   -sin r   -cos r
//     cos x       cos r   -sin r   -cos r    sin r
//
// Fast stages. For |x| < 2^20 the reduction is Cody-Waite with pi/2 split
// into doubles; above, it is the fixed-point Payne-Hanek reduction of the
// accurate stage. Then r = a + t with a = i/512 from a table of sin a and
// cos a, |t| <= 2^-10, and
//     sin(a + t) = sin a + cos a * (sin t) - sin a * (1 - cos t)
//     cos(a + t) = cos a - sin a * (sin t) - cos a * (1 - cos t)
// with short series for sin t and 1 - cos t. Stage 1 (quickSinCos) forms the
// leading product exactly and the rest in double: y = hi + lo within 2^-70
// |y|. Stage 2 (ddSinCos) works in double-double throughout: within 2^-93
// |y|. After each, the rounding test (decide) passes hi on only when no
// midpoint between two doubles lies within 2^-68 |y| (stage 1) or 2^-90 |y|
// (stage 2) of hi + lo; the margins of 4 and 8 over the proven bounds cost
// nothing measurable. Stage 1 leaves about one argument in 10^4 to stage 2,
// stage 2 about one in 10^10 to stage 3, and both leave reduced arguments
// within 2^-20 resp. 2^-30 of 0 to the next stage.
//
// Stage 3, accurate (fixed point). Numbers in [0, 2) are 256-bit integers in
// units of 2^-224 (eight 32-bit limbs). x * 2/pi is formed, within 2^-234,
// from the 53-bit significand of x and 320 bits of a table of 2/pi, from
// which k mod 4 and the fraction follow; r = fraction * pi/2; sin r and cos r
// are their Taylor series summed term by term, each term the previous one
// times r^2 divided by a small integer. The total error stays below 128
// units (2^-217) and the result is at least 2^-62 (the reduced argument of a
// double is never closer to 0 than about 2^-61 unless k = 0; for k = 0, r =
// x is at least 2^-27 here), so the relative error is below 2^-155: roundFix
// decides every argument whose exact result lies farther than about 2^-100
// ulp from a midpoint between doubles. The published worst-case searches
// for sine and cosine in double precision report nothing nearly that close
// (their hardest cases lie some 2^-60 to 2^-70 ulp from a midpoint), and
// roundFix reports whether it decided, which the tests check on every
// argument they try.
//
// No operation here depends on the rounding of anything but IEEE addition,
// subtraction and multiplication of doubles and on integer arithmetic; the
// exact products use Veltkamp splitting, so no fused multiply-add is needed.
#include "math/trig.h"

#include <cstdint>
#include <cstring>

namespace torvik {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u64 kSignBit = 0x8000000000000000ull;
constexpr u64 kMantissa = 0x000fffffffffffffull;

u64 toBits(double d) {
    u64 b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
double fromBits(u64 b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
// 2^n for a normal result (-1022 <= n <= 1023).
double pow2(int n) { return fromBits(static_cast<u64>(n + 1023) << 52); }

// (y + kRoundInt) - kRoundInt is the integer nearest to y for |y| < 2^51.
constexpr double kRoundInt = 0x1.8p52;

// ---- double-double arithmetic ----
//
// A pair {hi, lo} stands for hi + lo with |lo| <= ulp(hi)/2. twoSum,
// fastTwoSum and twoProd are exact. With |a.lo| <= 2^-53 |a.hi| and the same
// for b, mulDD is within 2^-102 |a*b| (dropped a.lo*b.lo and three roundings
// of terms below 2^-52 |a.hi*b.hi|) and addDD within 2^-104 (|a| + |b|).

struct DD {
    double hi, lo;
};

DD fastTwoSum(double a, double b) {  // |a| >= |b| or a == 0
    const double s = a + b;
    const double z = s - a;
    return DD{s, b - z};
}

DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return DD{s, (a - (s - bb)) + (b - bb)};
}

// Veltkamp: hi holds the upper 26 bits of a, lo the rest, both exact.
void split(double a, double& hi, double& lo) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

// Dekker: p + e = a * b exactly.
DD twoProd(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    return DD{p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DD mulDD(const DD& a, const DD& b) {
    const DD p = twoProd(a.hi, b.hi);
    return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

DD addDD(const DD& a, const DD& b) {
    DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    s = fastTwoSum(s.hi, s.lo + t.hi);
    return fastTwoSum(s.hi, s.lo + t.lo);
}

DD addD(const DD& a, double b) {
    const DD s = twoSum(a.hi, b);
    return fastTwoSum(s.hi, s.lo + a.lo);
}

DD negDD(const DD& a) { return DD{-a.hi, -a.lo}; }

// ---- fixed point: value = sum limb[n] 2^(32n - 224), limb 7 the integer part ----

constexpr int kLimbs = 8;
constexpr int kFracBits = 224;

struct Fix {
    u32 limb[kLimbs];
};

constexpr Fix kZero = {{0, 0, 0, 0, 0, 0, 0, 0}};
constexpr Fix kOne = {{0, 0, 0, 0, 0, 0, 0, 1}};
// pi/2 truncated to 224 fraction bits.
constexpr Fix kHalfPi = {{0x04177d4c, 0x14cf98e8, 0x52049c11, 0x01b839a2, 0x898cc517, 0x42d18469,
                          0x921fb544, 0x00000001}};

// 2/pi = 0.a2f9836e 4e441529 ... in hexadecimal: word j holds bits 32j + 1
// ... 32j + 32 after the point. 40 words cover the largest double (the
// reduction reads words up to (971 - 2)/32 + 9 = 39). From MPFR at 3000 bits.
constexpr u32 kTwoOverPi[40] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab, 0xdebbc561,
    0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484,
    0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b,
    0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08, 0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d};

// 64 bits of the little-endian integer w[0 .. n-1] starting at bit pos;
// bits outside the integer read as 0.
u64 bitsAt(const u32* w, int n, int pos) {
    const int first = pos >= 0 ? pos / 32 : -((31 - pos) / 32);
    const int off = pos - 32 * first;
    u32 l[3];
    for (int k = 0; k < 3; ++k) {
        const int i = first + k;
        l[k] = (i >= 0 && i < n) ? w[i] : 0;
    }
    u64 v = ((static_cast<u64>(l[1]) << 32) | l[0]) >> off;
    if (off != 0) v |= static_cast<u64>(l[2]) << (64 - off);
    return v;
}

bool isZero(const Fix& a) {
    for (u32 l : a.limb)
        if (l != 0) return false;
    return true;
}

bool less(const Fix& a, const Fix& b) {
    for (int n = kLimbs - 1; n >= 0; --n)
        if (a.limb[n] != b.limb[n]) return a.limb[n] < b.limb[n];
    return false;
}

Fix add(const Fix& a, const Fix& b) {
    Fix r;
    u64 carry = 0;
    for (int n = 0; n < kLimbs; ++n) {
        const u64 s = static_cast<u64>(a.limb[n]) + b.limb[n] + carry;
        r.limb[n] = static_cast<u32>(s);
        carry = s >> 32;
    }
    return r;
}

Fix sub(const Fix& a, const Fix& b) {  // a >= b
    Fix r;
    u64 borrow = 0;
    for (int n = 0; n < kLimbs; ++n) {
        const u64 d = static_cast<u64>(a.limb[n]) - b.limb[n] - borrow;
        r.limb[n] = static_cast<u32>(d);
        borrow = (d >> 32) & 1;
    }
    return r;
}

// a * b truncated to 224 fraction bits: at most one unit below the exact
// product. Operands below 2, so the product fits.
Fix mul(const Fix& a, const Fix& b) {
    u32 p[2 * kLimbs] = {};
    for (int i = 0; i < kLimbs; ++i) {
        u64 carry = 0;
        for (int j = 0; j < kLimbs; ++j) {
            const u64 t = static_cast<u64>(a.limb[i]) * b.limb[j] + p[i + j] + carry;
            p[i + j] = static_cast<u32>(t);
            carry = t >> 32;
        }
        p[i + kLimbs] = static_cast<u32>(carry);
    }
    Fix r;
    for (int n = 0; n < kLimbs; ++n) r.limb[n] = p[n + kLimbs - 1];
    return r;
}

// a / d truncated: at most one unit below the exact quotient.
Fix divSmall(const Fix& a, u32 d) {
    Fix r;
    u64 rem = 0;
    for (int n = kLimbs - 1; n >= 0; --n) {
        const u64 cur = (rem << 32) | a.limb[n];
        r.limb[n] = static_cast<u32>(cur / d);
        rem = cur % d;
    }
    return r;
}

// A double of magnitude at least 2^-27 and below 2, exactly.
Fix fromDouble(double ax) {
    const u64 b = toBits(ax);
    const u64 m = (b & kMantissa) | (1ull << 52);
    const int pos = static_cast<int>(b >> 52) - 1075 + kFracBits;  // bit of m's unit
    Fix r = kZero;
    for (int n = 0; n < kLimbs; ++n) {
        // bits 32n ... 32n+31 of m * 2^pos
        const int lo = 32 * n - pos;
        u64 v = 0;
        if (lo >= 0 && lo < 64)
            v = m >> lo;
        else if (lo < 0 && lo > -64)
            v = m << -lo;
        r.limb[n] = static_cast<u32>(v);
    }
    return r;
}

// The exponent of the leading bit of a, in bits from limb 0's unit; -1 for 0.
int topBit(const Fix& a) {
    for (int n = kLimbs - 1; n >= 0; --n)
        if (a.limb[n] != 0) {
            int b = 31;
            while (!((a.limb[n] >> b) & 1u)) --b;
            return 32 * n + b;
        }
    return -1;
}

struct Reduced {
    int q;     // k mod 4
    bool neg;  // r < 0
    Fix r;     // |r|, at most pi/4 and within 8 units
};

// Payne-Hanek for ax >= pi/4 (a normal double). ax = m 2^e with m < 2^53.
// Bit i of 2/pi (weight 2^-i) adds m 2^(e-i), a multiple of 4 for i <= e-2,
// so the product starts at the word holding bit max(e-1, 1) and takes ten
// words W: x * 2/pi = m W 2^-sh (mod 4) with sh = 32 (j0 + 10) - e >= 287.
// The bits of 2/pi after the ten words add less than m 2^-sh < 2^-234.
// Rounding k to nearest leaves |fraction| <= 1/2, known within one unit, and
// r = fraction * pi/2 is within 1.6 + 1 + 1 < 4 units (fraction error, pi/2
// truncated, product truncated); 8 is claimed.
Reduced reducePayneHanek(double ax) {
    const u64 b = toBits(ax);
    const u64 m = (b & kMantissa) | (1ull << 52);
    const int e = static_cast<int>(b >> 52) - 1075;
    const int i0 = e - 1 > 1 ? e - 1 : 1;
    const int j0 = (i0 - 1) / 32;
    u32 w[10];
    for (int n = 0; n < 10; ++n) w[n] = kTwoOverPi[j0 + 9 - n];

    u32 p[12] = {};
    const u32 mw[2] = {static_cast<u32>(m), static_cast<u32>(m >> 32)};
    for (int i = 0; i < 2; ++i) {
        u64 carry = 0;
        for (int j = 0; j < 10; ++j) {
            const u64 t = static_cast<u64>(mw[i]) * w[j] + p[i + j] + carry;
            p[i + j] = static_cast<u32>(t);
            carry = t >> 32;
        }
        p[i + 10] = static_cast<u32>(carry);
    }
    const int sh = 32 * (j0 + 10) - e;

    Reduced red;
    red.q = static_cast<int>(bitsAt(p, 12, sh) & 3);
    Fix f = kZero;
    for (int n = 0; n < kLimbs - 1; ++n)
        f.limb[n] = static_cast<u32>(bitsAt(p, 12, sh - kFracBits + 32 * n));
    red.neg = (f.limb[kLimbs - 2] >> 31) != 0;  // fraction >= 1/2: k rounds up
    if (red.neg) {
        red.q = (red.q + 1) & 3;
        f = sub(kOne, f);
    }
    red.r = mul(f, kHalfPi);
    return red;
}

// Series for |r| <= pi/4 + 2^-200. With the input within 8 units, r^2 is
// within 2 * 0.79 * 8 + 1 < 14 units; the first term (r * r^2 / 6 for sine,
// r^2 / 2 for cosine) carries at most 9 units, each later one at most 2 more
// than its predecessor's error times r^2/12, so at most 2.2; about 25 terms
// are taken before one truncates to 0, and the tail after it is below 2
// units. Sine: 8 + 9 + 25 * 2.2 + 2 < 80 units; cosine: 9 + 25 * 2.2 + 2
// < 70. kSeriesError claims 128.
constexpr u32 kSeriesError = 128;

Fix sinFix(const Fix& r) {
    const Fix r2 = mul(r, r);
    Fix term = r, plus = r, minus = kZero;
    for (u32 n = 1; n < 64; ++n) {
        term = divSmall(mul(term, r2), (2 * n) * (2 * n + 1));
        if (isZero(term)) break;
        if (n & 1)
            minus = add(minus, term);
        else
            plus = add(plus, term);
    }
    return sub(plus, minus);
}

Fix cosFix(const Fix& r) {
    const Fix r2 = mul(r, r);
    Fix term = kOne, plus = kOne, minus = kZero;
    for (u32 n = 1; n < 64; ++n) {
        term = divSmall(mul(term, r2), (2 * n - 1) * (2 * n));
        if (isZero(term)) break;
        if (n & 1)
            minus = add(minus, term);
        else
            plus = add(plus, term);
    }
    return sub(plus, minus);
}

// The double nearest to v, known within kSeriesError units. Round to nearest
// changes only at the midpoints between doubles, so the result is decided
// once v is farther than the error from the midpoint next to it.
double roundFix(const Fix& v, bool* decided) {
    const int top = topBit(v);
    *decided = top >= 0;
    if (top < 0) return 0.0;
    const int low = top - 52;  // bit of the last significand bit
    u64 mant = bitsAt(v.limb, kLimbs, low) & ((1ull << 53) - 1);
    Fix mid = kZero;  // v truncated to 53 bits, plus half a unit in the last place
    for (int n = 0; n < kLimbs; ++n) {
        const int from = 32 * n;
        if (from + 32 <= low) continue;
        u32 keep = v.limb[n];
        if (from < low) keep &= ~((1u << (low - from)) - 1u);
        mid.limb[n] = keep;
    }
    Fix halfUnit = kZero;
    halfUnit.limb[(low - 1) / 32] = 1u << ((low - 1) % 32);
    mid = add(mid, halfUnit);
    // |v - mid| > kSeriesError holds for every double (see the top of this
    // file); should it not, the nearer side of the computed value is taken.
    const bool up = !less(v, mid);
    const Fix gap = up ? sub(v, mid) : sub(mid, v);
    Fix bound = kZero;
    bound.limb[0] = kSeriesError;
    *decided = less(bound, gap);
    if (up) ++mant;
    return static_cast<double>(mant) * pow2(low - kFracBits);
}

// sin or cos of the reduced argument, in fixed point, rounded.
double accurateFrom(const Reduced& red, bool sineOfX, bool negX, bool* decided) {
    const bool useCos = sineOfX ? (red.q & 1) != 0 : (red.q & 1) == 0;
    const double y = roundFix(useCos ? cosFix(red.r) : sinFix(red.r), decided);
    bool neg = sineOfX ? (red.q & 2) != 0 : ((red.q + 1) & 2) != 0;
    if (!useCos && red.neg) neg = !neg;
    if (sineOfX && negX) neg = !neg;
    return neg ? -y : y;
}

constexpr double kQuarterPi = 0x1.921fb54442d18p-1;  // just below pi/4

double accurate(double x, bool sineOfX, bool* decided) {
    const double ax = x < 0 ? -x : x;
    Reduced red;
    if (ax < kQuarterPi) {
        red.q = 0;
        red.neg = false;
        red.r = fromDouble(ax);
    } else {
        red = reducePayneHanek(ax);
    }
    return accurateFrom(red, sineOfX, x < 0, decided);
}

// ---- the two fast stages ----

// Stage 1: sin r (or cos r) for r = rh + rl, |r| <= pi/4 + 2^-30, r known
// within 2^-80 |r|, and rl either 0, or at most 2^-53 |rh|, or at most 2^-48
// with |r| >= 2^-20; the result y = hi + lo is within 2^-70 |y|.
//
// t = th + tl = r - a with a = i/512, i the integer nearest to 512 rh (of
// either sign), th = rh - a exact (Sterbenz), tl = rl, |t| <= 2^-10 + 2^-48,
// z = th^2 <= 2^-20 (1 + 2^-37).
//     sin(a + t) = sin a + cos a * t + cos a * s - sin a * c
//     cos(a + t) = cos a - sin a * t - sin a * s - cos a * c
// s = sin t - t = th z (-1/6 + z/120 - z^2/5040) - z tl/2 and c = 1 - cos t
// = z (1/2 - z/24 + z^2/720) + th tl, in double. Leaving out t^9/9!, t^8/8!,
// th tl^2/2 and tl^2/2 costs below 2^-74 |t| resp. 2^-78. s is below 2^-22.6
// |t| + 2^-69 and within 2^-51 of itself, c below 2^-21 and within 2^-51.4:
// the terms cos a * s and sin a * c, with their own roundings, are within
// 2^-73.4 |t| + 2^-120 and 2^-72.4 |sin a| + 2^-74 cos a. The leading product
// of the table's hi part and th is exact (twoProd) and so is its sum with the
// table's hi part (fastTwoSum: |sin a| >= |cos a * th| for i != 0, sin a = 0
// for i = 0, cos a > |sin a * th|); products of low parts left out are below
// 2^-74 of the leading term; the other roundings are below 2^-100 |y| (tl
// times a table value: 2^-101, against |y| >= 2^-20.1 when tl is not below
// 2^-53 |rh|). With |t| <= 1.01 |y| and |sin a| <= 2 |y| (sine), |y| >= 0.7
// (cosine), and 2^-80 from r: 2^-71.4 + 2^-73.4 + 2^-73 + 2^-74 + 2^-80 <
// 2^-70.
DD quickSinCos(double rh, double rl, bool useCos) {
    const double idx = (rh * 512.0 + kRoundInt) - kRoundInt;
    const double th = rh - idx * 0x1p-9;
    const double tl = rl;
    const double z = th * th;
    const double s = th * z * (-1.0 / 6 + z * (1.0 / 120 - z * (1.0 / 5040))) - 0.5 * z * tl;
    const double c = z * (0.5 - z * (1.0 / 24 - z * (1.0 / 720))) + th * tl;
    // sin a takes the sign of i, cos a does not. Both cases as y = A + B t +
    // B s - A c: A = sin a, B = cos a for sine; A = cos a, B = -sin a for
    // cosine. Selected without a branch, since which one a call needs is as
    // good as random.
    const int i = static_cast<int>(idx);
    const double* row = trig::kSinCosTable[i < 0 ? -i : i];
    const u64 iSign = toBits(idx) & kSignBit;
    const double sa = fromBits(toBits(row[0]) ^ iSign), sl = fromBits(toBits(row[1]) ^ iSign);
    const double ca = row[2], cl = row[3];
    const u64 flip = useCos ? kSignBit : 0;
    const double ah = useCos ? ca : sa, al = useCos ? cl : sl;
    const double bh = fromBits(toBits(useCos ? sa : ca) ^ flip);
    const double bl = fromBits(toBits(useCos ? sl : cl) ^ flip);
    const DD p = twoProd(bh, th);
    const DD h = fastTwoSum(ah, p.hi);
    return fastTwoSum(h.hi, h.lo + (p.lo + (al + (bh * tl + bl * th + (bh * s - ah * c)))));
}

// Stage 2: sin r (or cos r) for 0 <= r = rh + rl <= pi/4 + 2^-30, r known
// within 2^-102 |r|, as y = hi + lo within 2^-93 |y|.
//
// t = r - i/512 as a double-double, |t| <= 2^-10, t^2 <= 2^-20.
// sin t = t + t^3 (-1/6 + v), v = t^2/120 - t^4/5040 + t^6/362880: v below
// 2^-26.9 in double within 2^-51 of itself, so within 2^-75.3 of 1/6, and the
// omitted t^8/9! is below 2^-102 of it; t^3/6 <= 2^-22.6 |t|, so sin t is
// within 2^-97.7 |t|. 1 - cos t = t^2/2 - w, w = t^4 (1/24 - t^2/720 +
// t^4/40320) below 2^-44.6 and within 2^-51 of itself: within 2^-95.5
// absolutely. The table is within 2^-106. In the final sums every term is at
// most 2 |y| (|y| >= sin a / 2 and |t| <= |y| for sine, |y| >= 0.7 for
// cosine), so the five products and sums add at most 8 * 2^-102 |y|.
// Total: 2^-102 (r) + 2^-94.5 (1 - cos t, times sin a <= 2|y|) + 2^-97.7
// + 2^-99 < 2^-93.
DD ddSinCos(double rh, double rl, bool useCos) {
    const double idx = (rh * 512.0 + kRoundInt) - kRoundInt;
    const double* row = trig::kSinCosTable[static_cast<int>(idx)];
    const DD t = twoSum(rh - idx * 0x1p-9, rl);
    DD t2 = twoProd(t.hi, t.hi);
    t2 = fastTwoSum(t2.hi, t2.lo + 2.0 * t.hi * t.lo);
    const double z = t2.hi;

    const double v = z * (1.0 / 120 - z * (1.0 / 5040 - z * (1.0 / 362880)));
    const DD sixth{0x1.5555555555555p-3, 0x1.5555555555555p-57};  // 1/6
    const DD sinT = addDD(t, mulDD(mulDD(t2, t), addD(negDD(sixth), v)));
    const double w = z * z * (1.0 / 24 - z * (1.0 / 720 - z * (1.0 / 40320)));
    const DD oneMinusCosT = addD(DD{0.5 * t2.hi, 0.5 * t2.lo}, -w);

    const DD sa{row[0], row[1]}, ca{row[2], row[3]};
    if (!useCos) return addDD(sa, addDD(mulDD(ca, sinT), negDD(mulDD(sa, oneMinusCosT))));
    return addDD(ca, negDD(addDD(mulDD(sa, sinT), mulDD(ca, oneMinusCosT))));
}

// Stores hi when every value within 2^-bound |y| of y = hi + lo (|hi| at
// least 2^-968) rounds to hi, that is when no midpoint between hi and a
// neighbour lies that close; otherwise returns false. margin = 2^(1-bound)
// (2^(1-bound) |hi| >= 2^-bound |y|).
bool decide(const DD& y, double margin, double* out) {
    const u64 b = toBits(y.hi) & ~kSignBit;
    const u64 lo = toBits(y.lo);
    const u64 ex = b >> 52;
    // Half an ulp of hi; a quarter when |hi| is a power of two and lo points
    // toward 0, as the doubles below a power of two are twice as dense. No
    // branches: the sign of lo is as good as random.
    const u64 denser = ((lo ^ toBits(y.hi)) >> 63) & static_cast<u64>((b & kMantissa) == 0);
    const double side = fromBits((ex - 53 - denser) << 52);
    const double gap = side - fromBits(lo & ~kSignBit);  // exact when small (Sterbenz)
    *out = y.hi;
    return ex >= 54 && gap > fromBits(b) * margin;
}

// Cody-Waite: pi/2 = P1 + P2 + P3 + P4 + (below 2^-175), P1 and P2 of 33
// bits so that k P1 and k P2 are exact for k < 2^20; P3 + P4 rounds to P3.
constexpr double kP1 = 0x1.921fb544p+0;
constexpr double kP2 = 0x1.0b4611a6p-34;
constexpr double kP3 = 0x1.3198a2e037073p-69;
constexpr double kP4 = 0x1.129024e088a67p-123;
constexpr double kTwoOverPiD = 0x1.45f306dc9c883p-1;

// k = round(x 2/pi) and x - k P1 - k P2 for ax < 2^20. x - k P1 is exact
// (Sterbenz: x lies within a factor of two of k P1 for k >= 1) and so is k
// P2; their difference is split exactly by twoSum.
struct CodyWaite {
    double k;
    DD s;
};
CodyWaite codyWaite(double ax) {
    const double k = (ax * kTwoOverPiD + kRoundInt) - kRoundInt;
    return CodyWaite{k, twoSum(ax - k * kP1, -(k * kP2))};
}

// Stage 1 reduction: r = s.hi + (s.lo - k P3), left unnormalised: |s.lo -
// k P3| <= 2^-48. The pi/2 tail beyond P3 (below 2^-122 times k), the
// rounding of k P3 and of the low sum add below 2^-100, within 2^-80 |r| for
// |r| >= 2^-20; smaller r (but for k = 0, when r = x exactly) is left to the
// later stages.
bool reduceQuick(double ax, int* q, double* rh, double* rl) {
    const CodyWaite cw = codyWaite(ax);
    *q = static_cast<int>(static_cast<std::int64_t>(cw.k) & 3);
    *rh = cw.s.hi;
    *rl = cw.s.lo - cw.k * kP3;
    return !(cw.s.hi < 0x1p-20 && cw.s.hi > -0x1p-20 && cw.k != 0);
}

// Stage 2 reduction: k P3 split exactly; the low parts add three roundings of
// terms below 2^-53 |r| and k times the pi/2 tail, below 2^-155. So for |r|
// >= 2^-30, r is within 2^-102 |r|; smaller r is left to the accurate stage.
bool reduceCodyWaite(double ax, int* q, double* rh, double* rl) {
    const CodyWaite cw = codyWaite(ax);
    const DD c = twoProd(cw.k, kP3);
    const DD s2 = twoSum(cw.s.hi, -c.hi);
    const DD r = fastTwoSum(s2.hi, ((cw.s.lo + s2.lo) - c.lo) - cw.k * kP4);
    if (r.hi < 0x1p-30 && r.hi > -0x1p-30 && cw.k != 0) return false;  // k = 0: r = x
    *q = static_cast<int>(static_cast<std::int64_t>(cw.k) & 3);
    *rh = r.hi;
    *rl = r.lo;
    return true;
}

// A reduced argument to hi + lo: its leading 106 bits, within 2^-105.
DD toDD(const Fix& r) {
    const int top = topBit(r);
    const double hi = static_cast<double>(bitsAt(r.limb, kLimbs, top - 52) & ((1ull << 53) - 1)) *
                      pow2(top - 52 - kFracBits);
    const double lo = static_cast<double>(bitsAt(r.limb, kLimbs, top - 105) & ((1ull << 53) - 1)) *
                      pow2(top - 105 - kFracBits);
    return fastTwoSum(hi, lo);
}

constexpr u64 kTinyBits = 0x3e40000000000000ull;  // 2^-27
constexpr u64 kInfBits = 0x7ff0000000000000ull;
constexpr double kCodyWaiteLimit = 0x1p20;

// One of the two fast stages (1 or 2) for finite |x| >= 2^-27: true when it
// decides the rounding. Above 2^20 both start from the Payne-Hanek reduction.
template <int kStage>
bool fastStage(double x, bool sineOfX, double* out) {
    const double ax = fromBits(toBits(x) & ~kSignBit);
    int q = 0;
    double rh = ax, rl = 0.0;
    if (ax < kQuarterPi) {
        // r = x, k = 0: nothing to reduce.
    } else if (ax < kCodyWaiteLimit) {
        if (!(kStage == 1 ? reduceQuick(ax, &q, &rh, &rl) : reduceCodyWaite(ax, &q, &rh, &rl)))
            return false;
    } else {
        const Reduced red = reducePayneHanek(ax);
        if (topBit(red.r) < kFracBits - 100) return false;  // |r| < 2^-100
        const DD r = toDD(red.r);
        q = red.q;
        rh = red.neg ? -r.hi : r.hi;
        rl = red.neg ? -r.lo : r.lo;
    }
    // The sign of x and k mod 4 only flip the sign of the result; stage 2
    // takes |r| and flips the sign of sin r itself, stage 1 takes r as it is.
    const bool useCos = sineOfX == ((q & 1) != 0);
    const u64 qSign = static_cast<u64>(sineOfX ? (q & 2) : ((q + 1) & 2)) << 62;
    const u64 xSign = sineOfX ? toBits(x) & kSignBit : 0;
    double y;
    bool done;
    u64 sign = qSign ^ xSign;
    if (kStage == 1) {
        done = decide(quickSinCos(rh, rl, useCos), 0x1p-67, &y);
    } else {
        const u64 rSign = toBits(rh) & kSignBit;
        rh = fromBits(toBits(rh) ^ rSign);
        rl = fromBits(toBits(rl) ^ rSign);
        if (!useCos) sign ^= rSign;
        done = decide(ddSinCos(rh, rl, useCos), 0x1p-89, &y);
    }
    if (done) *out = fromBits(toBits(y) ^ sign);
    return done;
}

double evaluate(double x, bool sineOfX) {
    double y;
    if (fastStage<1>(x, sineOfX, &y) || fastStage<2>(x, sineOfX, &y)) return y;
    bool decided;
    return accurate(x, sineOfX, &decided);
}

// Below 2^-27, |sin x - x| < |x|^3/6 is less than half the spacing of the
// doubles below |x|, and 1 - cos x < x^2/2 < 2^-55, less than half the
// spacing below 1; ±0 and subnormals included.
bool special(double x, bool sineOfX, double* out) {
    const u64 a = toBits(x) & ~kSignBit;
    if (a >= kInfBits)
        *out = x - x;
    else if (a < kTinyBits)
        *out = sineOfX ? x : 1.0;
    else
        return false;
    return true;
}

}  // namespace

double sine(double x) {
    double y;
    return special(x, true, &y) ? y : evaluate(x, true);
}

double cosine(double x) {
    double y;
    return special(x, false, &y) ? y : evaluate(x, false);
}

namespace trig {

bool sineStage(int stage, double x, double* out) {
    if (special(x, true, out)) return true;
    if (stage == 3) {
        bool decided;
        *out = accurate(x, true, &decided);
        return decided;
    }
    return stage == 1 ? fastStage<1>(x, true, out) : fastStage<2>(x, true, out);
}

bool cosineStage(int stage, double x, double* out) {
    if (special(x, false, out)) return true;
    if (stage == 3) {
        bool decided;
        *out = accurate(x, false, &decided);
        return decided;
    }
    return stage == 1 ? fastStage<1>(x, false, out) : fastStage<2>(x, false, out);
}

}  // namespace trig
}  // namespace torvik
