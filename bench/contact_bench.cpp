// Box-box contact per pair: torvik's AddCollisionPosFromBoxToBox, the
// straightforward reference version of it, ODE's dCollide on two box geoms and
// Bullet's btBoxBoxDetector, on the same pairs.
//
// Two pair sets of kPairs pairs each: "overlap" (the boxes intersect, every
// engine reports contact) and "apart" (the bounding spheres touch but the
// boxes do not, no engine reports contact).
#include <benchmark/benchmark.h>

#include <memory>

#include "common.hpp"
#include "peers.hpp"
#include "reference/reference.hpp"
#include "torvik.h"

namespace {

// Builds two fixed sets of box pairs by rejection sampling and times four box-box contact routines
// on them. makeSet keeps a random pair only when the reference code, ODE and Bullet agree on it.
// pairSet builds the sets once and lends them to each benchmark ahead of its timed loop. One
// iteration walks a whole set, and the counter "items" turns its time into time per pair.
constexpr int kPairs = 1000;

// Entry k of pairs belongs to entries 2k and 2k + 1 of ode and bt, so the three vectors must grow
// together: pair 3 is ode[6] against ode[7].
struct PairSet {
    std::vector<bench::BoxPair> pairs;
    std::vector<std::unique_ptr<bench::OdeBox>> ode;  // a, b, a, b, ...
    std::vector<std::unique_ptr<bench::BtBox>> bt;
};

// Only the return value matters here: the sums go to a scratch array that is zeroed on each call
// and then dropped.
int referenceContact(const bench::BoxPair& p) {
    double s[12] = {0};
    int c = 0;
    return torvik::reference::addCollisionPosFromBoxToBox(p.a.verts, p.b.verts, p.a.size, p.b.size,
                                                          s, s + 3, s + 6, s + 9, s, s + 3, &c, &c);
}

PairSet makeSet(bool overlap) {
    std::mt19937_64 rng(overlap ? 0x5eed0001 : 0x5eed0002);
    PairSet set;
    while (static_cast<int>(set.pairs.size()) < kPairs) {
        // Distances are fractions of the sum of the radii: with radii 0.8 and 0.7, an overlap
        // candidate lies 0.3 to 1.2 from its partner, an apart candidate 0.825 to 1.5.
        const bench::BoxPair p = overlap ? bench::randomTouchingSpheres(rng, 0.2, 0.8)
                                         : bench::randomTouchingSpheres(rng, 0.55, 1.0);
        auto oa = std::make_unique<bench::OdeBox>(p.a);
        auto ob = std::make_unique<bench::OdeBox>(p.b);
        auto ba = std::make_unique<bench::BtBox>(p.a);
        auto bb = std::make_unique<bench::BtBox>(p.b);
        const bool t = referenceContact(p) != 0;
        const bool o = bench::odeContacts(oa->g, ob->g) > 0;
        const bool b = bench::bulletContacts(*ba, *bb) > 0;
        // A disputed pair enters neither set: if Bullet alone reports no contact, the overlap test
        // fails for want of one vote and the apart test because of two.
        if (overlap ? !(t && o && b) : (t || o || b)) continue;
        set.pairs.push_back(p);
        set.ode.push_back(std::move(oa));
        set.ode.push_back(std::move(ob));
        set.bt.push_back(std::move(ba));
        set.bt.push_back(std::move(bb));
    }
    return set;
}

PairSet& pairSet(bool overlap) {
    // The order must match the index below: 0 is apart, 1 is overlap. The first call builds both
    // sets, whichever is asked for.
    static PairSet sets[2] = {makeSet(false), makeSet(true)};
    return sets[overlap ? 1 : 0];
}

void torvikContact(benchmark::State& state, bool overlap) {
    const PairSet& set = pairSet(overlap);
    double sums[12] = {0};
    int count = 0;
    for (auto _ : state) {
        for (const bench::BoxPair& p : set.pairs) {
            AddCollisionPosFromBoxToBox(p.a.verts, p.b.verts, p.a.size, p.b.size, sums, sums + 3,
                                        sums + 6, sums + 9, sums, sums + 3, &count, &count);
        }
        benchmark::DoNotOptimize(sums);
    }
    state.counters["items"] = kPairs;
}

void referenceContactBench(benchmark::State& state, bool overlap) {
    const PairSet& set = pairSet(overlap);
    double sums[12] = {0};
    int count = 0;
    for (auto _ : state) {
        for (const bench::BoxPair& p : set.pairs) {
            torvik::reference::addCollisionPosFromBoxToBox(p.a.verts, p.b.verts, p.a.size, p.b.size,
                                                           sums, sums + 3, sums + 6, sums + 9, sums,
                                                           sums + 3, &count, &count);
        }
        benchmark::DoNotOptimize(sums);
    }
    state.counters["items"] = kPairs;
}

void odeContact(benchmark::State& state, bool overlap) {
    PairSet& set = pairSet(overlap);
    dContactGeom c[bench::kOdeMaxContacts];
    int total = 0;
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k)
            total += dCollide(set.ode[2 * k]->g, set.ode[2 * k + 1]->g, bench::kOdeMaxContacts, c,
                              sizeof(dContactGeom));
        benchmark::DoNotOptimize(c);
    }
    benchmark::DoNotOptimize(total);
    state.counters["items"] = kPairs;
}

void bulletContact(benchmark::State& state, bool overlap) {
    PairSet& set = pairSet(overlap);
    int total = 0;
    for (auto _ : state) {
        // Each call also sets up a detector and copies both poses, so that work is part of
        // Bullet's time.
        for (int k = 0; k < kPairs; ++k)
            total += bench::bulletContacts(*set.bt[2 * k], *set.bt[2 * k + 1]);
    }
    benchmark::DoNotOptimize(total);
    state.counters["items"] = kPairs;
}

// Name replaces the default "torvikContact/overlap", which the collector would split into group
// "torvikContact" and engine "overlap", leaving no two engines in one group to compare.
BENCHMARK_CAPTURE(torvikContact, overlap, true)->Name("contact_overlap/torvik");
BENCHMARK_CAPTURE(odeContact, overlap, true)->Name("contact_overlap/ode");
BENCHMARK_CAPTURE(bulletContact, overlap, true)->Name("contact_overlap/bullet");
BENCHMARK_CAPTURE(referenceContactBench, overlap, true)->Name("contact_overlap/straight");
BENCHMARK_CAPTURE(torvikContact, apart, false)->Name("contact_apart/torvik");
BENCHMARK_CAPTURE(odeContact, apart, false)->Name("contact_apart/ode");
BENCHMARK_CAPTURE(bulletContact, apart, false)->Name("contact_apart/bullet");
BENCHMARK_CAPTURE(referenceContactBench, apart, false)->Name("contact_apart/straight");

}  // namespace
