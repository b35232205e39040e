// The library's correctly rounded sine and cosine against glibc's, on
// arguments below 2^20 (where the Cody-Waite reduction serves them): the
// half angles GetQFromVec sees in a step (up to 0.05), the turn [-pi, pi],
// and magnitudes from 2^-10 to 2^20. Each group runs engine "torvik" and
// engine "glibc" on the same 4096 arguments.
//
// trig_agreement/torvik does no timing of interest: it counts, over ten
// million arguments of each kind, the arguments on which glibc's result
// differs from the correctly rounded one, and shows the counts as counters
// (they are printed, not checked: glibc does not promise correct rounding).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "math/trig.h"

namespace {

enum class Kind { kHalfAngle, kTurn, kUpTo2To20 };

constexpr double kPi = 3.141592653589793;

double draw(Kind kind, std::mt19937_64& rng) {
    switch (kind) {
        case Kind::kHalfAngle: return std::uniform_real_distribution<double>(0.0, 0.05)(rng);
        case Kind::kTurn: return std::uniform_real_distribution<double>(-kPi, kPi)(rng);
        case Kind::kUpTo2To20: break;
    }
    const int e = -10 + static_cast<int>(rng() % 30);
    const double x = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, e);
    return (rng() & 1) ? -x : x;
}

std::vector<double> makeSet(Kind kind) {
    std::vector<double> v(4096);
    std::mt19937_64 rng(0x5100 + static_cast<int>(kind));
    for (double& x : v) x = draw(kind, rng);
    return v;
}

const std::vector<double>& arguments(Kind kind) {
    static const std::vector<double> sets[3] = {makeSet(Kind::kHalfAngle), makeSet(Kind::kTurn),
                                                makeSet(Kind::kUpTo2To20)};
    return sets[static_cast<int>(kind)];
}

// Both engines are called through a pointer, so neither is inlined.
void run(benchmark::State& state, double (*f)(double), Kind kind) {
    const std::vector<double>& xs = arguments(kind);
    std::vector<double> out(xs.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < xs.size(); ++i) out[i] = f(xs[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["items"] = static_cast<double>(xs.size());
}

double glibcSin(double x) { return std::sin(x); }
double glibcCos(double x) { return std::cos(x); }

void agreement(benchmark::State& state) {
    constexpr int kPerKind = 10000000;
    std::int64_t sinDiffer = 0, cosDiffer = 0;
    for (auto _ : state) {
        sinDiffer = cosDiffer = 0;
        for (const Kind kind : {Kind::kHalfAngle, Kind::kTurn, Kind::kUpTo2To20}) {
            std::mt19937_64 rng(0x5200 + static_cast<int>(kind));
            for (int i = 0; i < kPerKind; ++i) {
                const double x = draw(kind, rng);
                sinDiffer += torvik::sine(x) != std::sin(x);
                cosDiffer += torvik::cosine(x) != std::cos(x);
            }
        }
    }
    state.counters["args"] = 3.0 * kPerKind;
    state.counters["sin_differ"] = static_cast<double>(sinDiffer);
    state.counters["cos_differ"] = static_cast<double>(cosDiffer);
}

BENCHMARK_CAPTURE(run, half_angle, &torvik::sine, Kind::kHalfAngle)->Name("sin_half_angle/torvik");
BENCHMARK_CAPTURE(run, half_angle, &glibcSin, Kind::kHalfAngle)->Name("sin_half_angle/glibc");
BENCHMARK_CAPTURE(run, half_angle, &torvik::cosine, Kind::kHalfAngle)
    ->Name("cos_half_angle/torvik");
BENCHMARK_CAPTURE(run, half_angle, &glibcCos, Kind::kHalfAngle)->Name("cos_half_angle/glibc");
BENCHMARK_CAPTURE(run, turn, &torvik::sine, Kind::kTurn)->Name("sin_turn/torvik");
BENCHMARK_CAPTURE(run, turn, &glibcSin, Kind::kTurn)->Name("sin_turn/glibc");
BENCHMARK_CAPTURE(run, turn, &torvik::cosine, Kind::kTurn)->Name("cos_turn/torvik");
BENCHMARK_CAPTURE(run, turn, &glibcCos, Kind::kTurn)->Name("cos_turn/glibc");
BENCHMARK_CAPTURE(run, up_to_2p20, &torvik::sine, Kind::kUpTo2To20)->Name("sin_up_to_2p20/torvik");
BENCHMARK_CAPTURE(run, up_to_2p20, &glibcSin, Kind::kUpTo2To20)->Name("sin_up_to_2p20/glibc");
BENCHMARK_CAPTURE(run, up_to_2p20, &torvik::cosine, Kind::kUpTo2To20)
    ->Name("cos_up_to_2p20/torvik");
BENCHMARK_CAPTURE(run, up_to_2p20, &glibcCos, Kind::kUpTo2To20)->Name("cos_up_to_2p20/glibc");
BENCHMARK(agreement)->Name("trig_agreement/torvik")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
