// The library's sine and cosine against their contract: the double nearest
// to the exact value, for every finite argument, through the public functions
// and through each of the three stages on its own (a stage that claims a
// result must give the right one; the last stage must always claim).
//
// Fixed tables carry their expected results, so they run everywhere. Where
// MPFR is installed it is the independent reference for the tables, for
// arguments next to multiples of pi/2 and pi/4 and for a million random
// arguments across the exponent range (TORVIK_TRIG_ARGS sets another count,
// e.g. TORVIK_TRIG_ARGS=100000000 for a long run); without MPFR those tests
// skip themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "math/trig.h"

#ifdef TORVIK_HAVE_MPFR
#include <mpfr.h>
#endif

namespace {

enum Fn { kSin, kCos };

const char* name(Fn f) { return f == kSin ? "sin" : "cos"; }

double eval(Fn f, double x) { return f == kSin ? torvik::sine(x) : torvik::cosine(x); }

bool stage(Fn f, int s, double x, double* out) {
    return f == kSin ? torvik::trig::sineStage(s, x, out) : torvik::trig::cosineStage(s, x, out);
}

std::uint64_t bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Equal to the bit, the sign of zero included; any NaN matches any NaN.
bool same(double a, double b) { return std::isnan(a) ? std::isnan(b) : bits(a) == bits(b); }

// Checks the public function and every stage at x against the expected
// result; returns the number of the first stage that claimed it, or 0 after
// a failure.
int expectCorrect(Fn f, double x, double want) {
    const double got = eval(f, x);
    bool ok = same(got, want);
    EXPECT_TRUE(ok) << name(f) << "(" << std::hexfloat << x << ") = " << got << ", want " << want;
    int first = 0;
    for (int s = 1; s <= 3; ++s) {
        double y = 0;
        const bool claimed = stage(f, s, x, &y);
        if (s == 3 && !claimed) {
            ADD_FAILURE() << "stage 3 undecided: " << name(f) << "(" << std::hexfloat << x << ")";
            ok = false;
        }
        if (claimed) {
            if (first == 0) first = s;
            if (!same(y, want)) {
                ADD_FAILURE() << "stage " << s << ": " << name(f) << "(" << std::hexfloat << x
                              << ") = " << y << ", want " << want;
                ok = false;
            }
        }
    }
    return ok ? first : 0;
}

struct Case {
    Fn f;
    double x, want;
};

// IEEE cases, the edges of the tiny-argument shortcut (below 2^-27 sin x
// rounds to x and cos x to 1; at 2^-26, cos x rounds to 1 - 2^-53), the
// doubles nearest to pi/4, pi/2 and pi, the ends of the Cody-Waite range and
// the largest double.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
const Case kEdges[] = {
    {kSin, 0.0, 0.0},
    {kSin, -0.0, -0.0},
    {kCos, 0.0, 1.0},
    {kCos, -0.0, 1.0},
    {kSin, kInf, kNan},
    {kSin, -kInf, kNan},
    {kCos, kInf, kNan},
    {kCos, -kInf, kNan},
    {kSin, kNan, kNan},
    {kCos, kNan, kNan},
    {kSin, 0x1p-1074, 0x1p-1074},
    {kSin, -0x1p-1074, -0x1p-1074},
    {kCos, 0x1p-1074, 1.0},
    {kSin, 0x1p-1022, 0x1p-1022},
    {kSin, 0x1.fffffffffffffp-28, 0x1.fffffffffffffp-28},
    {kCos, 0x1.fffffffffffffp-28, 1.0},
    {kSin, 0x1p-27, 0x1p-27},
    {kCos, 0x1p-27, 1.0},
    {kSin, 0x1p-26, 0x1p-26},
    {kCos, 0x1p-26, 0x1.fffffffffffffp-1},
    {kSin, 0x1.921fb54442d18p-1, 0x1.6a09e667f3bccp-1},
    {kCos, 0x1.921fb54442d18p-1, 0x1.6a09e667f3bcdp-1},
    {kSin, 0x1.921fb54442d18p+0, 1.0},
    {kCos, 0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54},
    {kSin, 0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},
    {kCos, 0x1.921fb54442d18p+1, -1.0},
    {kSin, 0x1.fffffffffffffp+19, 0x1.526ccb2de52a8p-2},
    {kCos, 0x1.fffffffffffffp+19, 0x1.e33ada9352c61p-1},
    {kSin, 0x1p+20, 0x1.526ccb2fc8656p-2},
    {kCos, 0x1p+20, 0x1.e33ada92fe2aep-1},
    {kSin, 0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8},
    {kCos, 0x1.fffffffffffffp+1023, -0x1.fffe62ecfab75p-1},
};

// Hard to round: the exact value lies within 2^-52 ulp or closer to a
// midpoint between two doubles (the comment gives -log2 of that distance in
// ulps), so no evaluation to less than about 2^-105 relative can round them.
// The published worst-case tables for sine and cosine in double precision
// (V. Lefevre and J.-M. Muller, "Worst cases for correct rounding of the
// elementary functions in double precision", ARITH 15, 2001, and the tables
// after it) were not at hand where these tests were written; the cases below
// are the hardest found by the same kind of search over the arguments below
// 2^-15, where sin x = x - g(x) and cos x = 1 - h(x) with g and h slowly
// varying: for every half-integer level of g(x)/ulp(x) (resp. h(x)/2^-53) the
// crossing is solved and the doubles next to it are scored with MPFR. Last,
// the double nearest to a multiple of pi/2 (6381956970095103 * 2^797,
// within 2^-60.9 of it: J.-M. Muller, "Elementary Functions", the argument
// reduction chapter), the hardest case for the reduction.
const Case kHard[] = {
    {kSin, 0x1.55a1feaa926f1p-16, 0x1.55a1feaa2d082p-16},  // 54
    {kSin, 0x1.ba2d809acd0a5p-17, 0x1.ba2d809a9612dp-17},  // 53
    {kSin, 0x1.803af6f1aa7edp-17, 0x1.803af6f1866e3p-17},  // 53
    {kSin, 0x1.3aba41b17b6edp-17, 0x1.3aba41b1679cdp-17},  // 53
    {kSin, 0x1.a3bd1baf5d8d9p-16, 0x1.a3bd1baea17d2p-16},  // 53
    {kSin, 0x1.c47fb71e1a10fp-21, 0x1.c47fb71e19d61p-21},  // 53
    {kSin, 0x1.a743d020a537cp-20, 0x1.a743d020a476ep-20},  // 53
    {kSin, 0x1.9b43069b24652p-19, 0x1.9b43069b21a19p-19},  // 53
    {kCos, 0x1.37b1311fb4936p-22, 0x1.ffffffffffe85p-1},   // 54
    {kCos, 0x1.5e5c1cd6c4e6fp-22, 0x1.ffffffffffe21p-1},   // 54
    {kCos, 0x1.26851b567579fp-19, 0x1.fffffffffab4bp-1},   // 54
    {kCos, 0x1.7ac17fe99c6d1p-21, 0x1.ffffffffff73fp-1},   // 53
    {kCos, 0x1.fe37aca5d1efcp-17, 0x1.ffffffff01c78p-1},   // 53
    {kCos, 0x1.012b5104d296ep-20, 0x1.fffffffffefdbp-1},   // 52
    {kCos, 0x1.2c2fc595456a7p-25, 0x1.ffffffffffffbp-1},   // 52
    {kCos, 0x1.fdfefefebe3dbp-24, 0x1.fffffffffffc1p-1},   // 52
};
constexpr double kReductionWorst = 0x1.6ac5b262ca1ffp+849;  // 6381956970095103 * 2^797

TEST(Trig, EdgesAndIeeeCases) {
    for (const Case& c : kEdges) expectCorrect(c.f, c.x, c.want);
}

TEST(Trig, HardToRoundCasesReachTheLastStage) {
    for (const Case& c : kHard) {
        // Beyond what the fast stages' bounds can decide: they must decline.
        EXPECT_EQ(expectCorrect(c.f, c.x, c.want), 3) << name(c.f) << std::hexfloat << c.x;
        expectCorrect(c.f, -c.x, c.f == kSin ? -c.want : c.want);
    }
    expectCorrect(kSin, kReductionWorst, 1.0);
    expectCorrect(kCos, kReductionWorst, -0x1.14ae72e6ba22fp-61);
    expectCorrect(kSin, -kReductionWorst, -1.0);
    expectCorrect(kCos, -kReductionWorst, -0x1.14ae72e6ba22fp-61);
}

#ifdef TORVIK_HAVE_MPFR

// MPFR with the exponent range of doubles, so results round as doubles do,
// subnormals included.
class Mpfr {
public:
    Mpfr() {
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        mpfr_inits2(53, x_, y_, static_cast<mpfr_ptr>(nullptr));
        mpfr_inits2(400, wx_, wy_, static_cast<mpfr_ptr>(nullptr));
    }
    ~Mpfr() { mpfr_clears(x_, y_, wx_, wy_, static_cast<mpfr_ptr>(nullptr)); }
    Mpfr(const Mpfr&) = delete;
    Mpfr& operator=(const Mpfr&) = delete;

    double operator()(Fn f, double x) {
        mpfr_set_d(x_, x, MPFR_RNDN);
        const int t = f == kSin ? mpfr_sin(y_, x_, MPFR_RNDN) : mpfr_cos(y_, x_, MPFR_RNDN);
        mpfr_subnormalize(y_, t, MPFR_RNDN);
        return mpfr_get_d(y_, MPFR_RNDN);
    }

    // -log2 of the distance, in ulps, from the exact value to the nearest
    // midpoint between doubles.
    double hardness(Fn f, double x) {
        mpfr_set_d(wx_, x, MPFR_RNDN);
        if (f == kSin)
            mpfr_sin(wy_, wx_, MPFR_RNDN);
        else
            mpfr_cos(wy_, wx_, MPFR_RNDN);
        mpfr_abs(wy_, wy_, MPFR_RNDN);
        mpfr_mul_2si(wy_, wy_, 53 - mpfr_get_exp(wy_), MPFR_RNDN);  // significand in [2^52, 2^53)
        mpfr_frac(wy_, wy_, MPFR_RNDN);
        mpfr_sub_d(wy_, wy_, 0.5, MPFR_RNDN);
        return -std::log2(std::fabs(mpfr_get_d(wy_, MPFR_RNDN)));
    }

    // The double nearest to k * pi / m.
    double multipleOfPi(double k, int m) {
        mpfr_const_pi(wy_, MPFR_RNDN);
        mpfr_mul_d(wy_, wy_, k, MPFR_RNDN);
        mpfr_div_si(wy_, wy_, m, MPFR_RNDN);
        return mpfr_get_d(wy_, MPFR_RNDN);
    }

private:
    mpfr_t x_, y_, wx_, wy_;
};

TEST(TrigMpfr, TablesAgreeWithMpfr) {
    Mpfr ref;
    for (const Case& c : kEdges) EXPECT_TRUE(same(ref(c.f, c.x), c.want)) << std::hexfloat << c.x;
    for (const Case& c : kHard) {
        EXPECT_TRUE(same(ref(c.f, c.x), c.want)) << std::hexfloat << c.x;
        EXPECT_GE(ref.hardness(c.f, c.x), 52.0) << std::hexfloat << c.x;
    }
    EXPECT_TRUE(same(ref(kCos, kReductionWorst), -0x1.14ae72e6ba22fp-61));
}

// The doubles nearest to k pi/2 and k pi/4 and their neighbours, for small,
// moderate (up to the end of the Cody-Waite range) and huge k: the reduced
// argument is then as small as it gets, the case the fast stages hand on;
// and, below 2^20, offsets of 2^-31, 2^-25 and 2^-19 from k pi/2, on either
// side of where stages 1 and 2 start to decline.
TEST(TrigMpfr, NextToMultiplesOfQuarterPi) {
    Mpfr ref;
    std::mt19937_64 rng(0x7119);
    std::vector<double> ks;
    for (int k = 1; k <= 64; ++k) ks.push_back(k);
    auto draw = [&rng](int e) { return std::ldexp(1.0 + (rng() >> 11) * 0x1p-53, e); };
    for (int i = 0; i < 300; ++i) ks.push_back(std::floor(draw(6 + static_cast<int>(rng() % 15))));
    for (int e = 21; e <= 1020; e += 37) ks.push_back(draw(e));
    for (const double k : ks)
        for (const int m : {2, 4}) {
            double x = ref.multipleOfPi(k, m);
            for (int j = 0; j < 2; ++j) x = std::nextafter(x, 0.0);
            for (int j = 0; j < 5; ++j, x = std::nextafter(x, kInf))
                for (const Fn f : {kSin, kCos}) expectCorrect(f, x, ref(f, x));
            if (m != 2 || k >= 0x1p19) continue;
            for (const double d : {0x1p-31, 0x1p-25, 0x1p-19, 0x1.8p-20, 0x1.8p-30})
                for (const double y : {x + d, x - d})
                    for (const Fn f : {kSin, kCos}) expectCorrect(f, y, ref(f, y));
        }
}

std::int64_t argCount(std::int64_t defaultCount) {
    if (const char* s = std::getenv("TORVIK_TRIG_ARGS")) return std::atoll(s);
    return defaultCount;
}

// Random doubles with exponents uniform in [emin, emax] and a random sign,
// share / 4 of TORVIK_TRIG_ARGS (default one million; a tenth of that in
// builds without optimisation), each through sine and cosine.
void randomAgainstMpfr(int emin, int emax, int share, std::uint64_t seed) {
#ifdef NDEBUG
    const std::int64_t total = argCount(1000000);
#else
    const std::int64_t total = argCount(100000);
#endif
    const std::int64_t n = total * share / 4;
    Mpfr ref;
    std::mt19937_64 rng(seed);
    std::int64_t wrong = 0, firstStage[4] = {0, 0, 0, 0};
    for (std::int64_t i = 0; i < n; ++i) {
        const int e = emin + static_cast<int>(rng() % static_cast<std::uint64_t>(emax - emin + 1));
        double x = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, e);
        if (rng() & 1) x = -x;
        for (const Fn f : {kSin, kCos}) {
            const int first = expectCorrect(f, x, ref(f, x));
            ++firstStage[first];
            if (first == 0 && ++wrong >= 20) return;
        }
    }
    std::printf(
        "  %lld arguments, exponents %d..%d: first decided by stage 1/2/3: "
        "%lld/%lld/%lld\n",
        static_cast<long long>(n), emin, emax, static_cast<long long>(firstStage[1]),
        static_cast<long long>(firstStage[2]), static_cast<long long>(firstStage[3]));
}

TEST(TrigMpfr, RandomSmallArguments) { randomAgainstMpfr(-27, -1, 1, 0x5111); }
TEST(TrigMpfr, RandomArgumentsUpTo2To20) { randomAgainstMpfr(0, 19, 2, 0x5112); }
TEST(TrigMpfr, RandomHugeArguments) { randomAgainstMpfr(20, 1023, 1, 0x5113); }

#else

TEST(TrigMpfr, SkippedWithoutMpfr) {
    GTEST_SKIP() << "MPFR was not found when this build was configured (Debian: libmpfr-dev): "
                    "sine and cosine are checked only against their fixed tables";
}

#endif

}  // namespace
