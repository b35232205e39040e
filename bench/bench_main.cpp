// Benchmark driver: Google Benchmark with a reporter that also keeps every
// repetition, writes them as CSV and prints, per group, the median time per
// item of each engine and the ratios torvik/ODE and torvik/Bullet.
//
// Benchmarks are named "<group>/<engine>" and set the counter "items" to the
// number of items (pairs, bodies, steps) one iteration handles. Run with
// --benchmark_repetitions=R --benchmark_enable_random_interleaving=true so
// that the engines of a group alternate and the machine's drift cancels.
// Extra flag: --csv=<file> writes one line per repetition.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Sample {
    std::string group, engine;
    double nsPerItem;
    double items;
};

class Collector : public benchmark::ConsoleReporter {
public:
    std::vector<Sample> samples;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string name = r.benchmark_name();
            const std::string::size_type slash = name.find('/');
            const std::string::size_type tail = name.find('/', slash + 1);
            Sample s;
            s.group = name.substr(0, slash);
            s.engine = name.substr(slash + 1, tail == std::string::npos ? std::string::npos
                                                                        : tail - slash - 1);
            const auto it = r.counters.find("items");
            s.items = it == r.counters.end() ? 1.0 : static_cast<double>(it->second);
            const double perIter =
                r.GetAdjustedRealTime() * (1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit));
            s.nsPerItem = perIter / s.items;
            samples.push_back(s);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    std::string csv;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--csv=", 6) == 0)
            csv = argv[i] + 6;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    // group -> engine -> samples, in first-seen order of the groups.
    std::vector<std::string> groups;
    std::map<std::string, std::map<std::string, std::vector<double>>> table;
    for (const Sample& s : collector.samples) {
        if (table.find(s.group) == table.end()) groups.push_back(s.group);
        table[s.group][s.engine].push_back(s.nsPerItem);
    }
    std::printf("\n%-28s %-10s %14s %12s %12s\n", "group", "engine", "ns/item", "torvik/ODE",
                "torvik/Bullet");
    for (const std::string& g : groups) {
        auto& e = table[g];
        const double tv = e.count("torvik") ? median(e["torvik"]) : 0.0;
        const double od = e.count("ode") ? median(e["ode"]) : 0.0;
        const double bt = e.count("bullet") ? median(e["bullet"]) : 0.0;
        for (auto& [engine, v] : e) {
            std::printf("%-28s %-10s %14.2f", g.c_str(), engine.c_str(), median(v));
            if (engine == "torvik" && od > 0.0)
                std::printf(" %12.3f", tv / od);
            else
                std::printf(" %12s", "");
            if (engine == "torvik" && bt > 0.0) std::printf(" %12.3f", tv / bt);
            std::printf("\n");
        }
    }
    if (!csv.empty()) {
        FILE* f = std::fopen(csv.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", csv.c_str());
            return 1;
        }
        std::fprintf(f, "group,engine,repetition,ns_per_item,items\n");
        std::map<std::string, int> rep;
        for (const Sample& s : collector.samples) {
            const int k = rep[s.group + "/" + s.engine]++;
            std::fprintf(f, "%s,%s,%d,%.3f,%.0f\n", s.group.c_str(), s.engine.c_str(), k,
                         s.nsPerItem, s.items);
        }
        std::fclose(f);
    }
    return 0;
}
