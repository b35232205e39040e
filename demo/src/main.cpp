// torvik-demo: pours boxes down a ramp into a walled pit, prints a summary
// and writes the run as a replay page that plays in any browser.
#if defined(_WIN32)
#include <io.h>
#define TORVIK_STDERR_IS_TTY() (_isatty(_fileno(stderr)) != 0)
#else
#include <unistd.h>
#define TORVIK_STDERR_IS_TTY() (isatty(STDERR_FILENO) == 1)
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "replay.hpp"
#include "torvik/demo_scene.hpp"
#include "torvik/kit.hpp"

namespace {

struct Options {
    int boxes = 100;
    double seconds = 8.0;
    double dt = 1.0 / 120.0;
    std::uint32_t seed = 1;
    std::string out = "torvik-replay.html";
    bool replay = true;
    std::string playground;  // write the live playground here instead of running
};

const char* kUsage =
    "usage: torvik-demo [options]\n"
    "Pours boxes of mixed sizes down a ramp into a walled pit and writes the run\n"
    "as a self-contained HTML page that plays it in 3-D.\n"
    "\n"
    "  --boxes N      number of boxes, 1 to 20000 (default 100); the pit grows with it\n"
    "  --seconds S    simulated time in seconds (default 8)\n"
    "  --dt D         time step in seconds, at most 1/30 (default 1/120)\n"
    "  --seed N       seed of the scene's random sizes and poses (default 1)\n"
    "  --out FILE     replay page to write (default torvik-replay.html)\n"
    "                 (a value that starts with '-' is taken only as --out=-FILE)\n"
    "  --no-replay    do not write a replay page\n"
    "  --playground FILE  write the live playground page (the simulation running\n"
    "                 in the browser) to FILE instead of running the demo\n"
    "  --help         show this help\n";

// A run of more steps than this is refused at once (at the default 100
// boxes it would take minutes).
constexpr double kMaxSteps = 1e6;

// The longest step the demo takes. The default pour (seed 1, 8 s) ends at
// rest with box overlaps under 1 cm up to dt 1/20 s; at 1/10 s boxes overlap
// by 9 cm and the run ends with 1.5 times the energy it started with (1.4
// at 1/2 s). 1/30 s keeps a margin below where that begins.
constexpr double kMaxDt = 1.0 / 30.0;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// strtod and strtoll skip leading white space; a value must not have any.
bool startsWithSpace(const std::string& text) {
    return !text.empty() && std::isspace(static_cast<unsigned char>(text[0])) != 0;
}

double parseDouble(const std::string& name, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || startsWithSpace(text) || *end != '\0' || !std::isfinite(v) || !(v > 0.0))
        throw UsageError(name + " needs a positive number, got '" + text + "'");
    return v;
}

long long parseInt(const std::string& name, const std::string& text, long long lo, long long hi) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || startsWithSpace(text) || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw UsageError(name + " needs a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", got '" + text + "'");
    return v;
}

// Returns false when the program should stop at once (after --help).
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        bool hasValue = false;
        const std::size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // A value that looks like an option is a forgotten value, not a
        // file named "--no-replay": refused (--out=-file takes such a name).
        auto next = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            const std::string v = argv[++i];
            if (v.size() > 1 && v[0] == '-')
                throw UsageError(arg + " needs a value, got the option '" + v + "' (write " + arg +
                                 "=" + v + " if that is the value)");
            return v;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return false;
        } else if (arg == "--boxes") {
            o.boxes = static_cast<int>(parseInt(arg, next(), 1, 20000));
        } else if (arg == "--seconds") {
            o.seconds = parseDouble(arg, next());
        } else if (arg == "--dt") {
            o.dt = parseDouble(arg, next());
        } else if (arg == "--seed") {
            o.seed = static_cast<std::uint32_t>(parseInt(arg, next(), 0, 4294967295LL));
        } else if (arg == "--out") {
            o.out = next();
            if (o.out.empty()) throw UsageError("--out needs a file name");
        } else if (arg == "--playground") {
            o.playground = next();
            if (o.playground.empty()) throw UsageError("--playground needs a file name");
        } else if (arg == "--no-replay" && !hasValue) {
            o.replay = false;
        } else {
            throw UsageError("unknown option '" + std::string(argv[i]) + "'");
        }
    }
    if (o.dt > kMaxDt) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--dt %g is longer than the scene can take stably; at most %.6g (1/30)", o.dt,
                      kMaxDt);
        throw UsageError(text);
    }
    if (o.dt > o.seconds) throw UsageError("--dt must not be longer than --seconds");
    const double steps = std::round(o.seconds / o.dt);
    if (steps > kMaxSteps) {
        char text[160];
        std::snprintf(text, sizeof text, "--seconds %g / --dt %g gives %.0f steps, more than %.0f",
                      o.seconds, o.dt, steps, kMaxSteps);
        throw UsageError(text);
    }
    return true;
}

// Progress of a long run on a terminal: steps, simulated time and the rate,
// on one line of stderr, rewritten a few times a second from the first
// second on. Nothing is written when stderr is not a terminal (a pipe, a
// file, the tests).
class Progress {
public:
    Progress(long long total, double dt)
        : total_(total),
          dt_(dt),
          on_(TORVIK_STDERR_IS_TTY()),
          start_(Clock::now()),
          next_(start_ + std::chrono::seconds(1)) {}
    void update(long long done) {
        if (!on_) return;
        const Clock::time_point now = Clock::now();
        if (now < next_) return;
        next_ = now + std::chrono::milliseconds(250);
        shown_ = true;
        const double wall = std::chrono::duration<double>(now - start_).count();
        const double rate = done / wall;
        std::fprintf(stderr,
                     "\r\033[K  step %lld of %lld (%3.0f%%), %.2f s of %.2f s simulated, "
                     "%.0f steps/s, about %.0f s to go",
                     done, total_, 100.0 * done / total_, done * dt_, total_ * dt_, rate,
                     (total_ - done) / rate);
        std::fflush(stderr);
    }
    void finish() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    long long total_;
    double dt_;
    bool on_;
    bool shown_ = false;
    Clock::time_point start_, next_;
};

int writePlayground(const Options& o) {
    const std::string page = torvik::demo::playgroundPage();
    std::ofstream f(o.playground, std::ios::binary);
    f.write(page.data(), static_cast<std::streamsize>(page.size()));
    f.close();
    if (!f) throw std::runtime_error("cannot write " + o.playground);
    std::printf("torvik playground: %s (%.1f MB); open it in a browser\n", o.playground.c_str(),
                page.size() / 1048576.0);
    return 0;
}

int run(const Options& o) {
    if (!o.playground.empty()) return writePlayground(o);
    torvik::kit::DemoConfig config;
    config.boxes = o.boxes;
    config.seed = o.seed;
    torvik::kit::Scene scene = torvik::kit::makeDemoScene(config);
    if (o.replay && !torvik::demo::ReplayRecorder::available())
        throw std::runtime_error(
            "this build has no three.js for the replay page: run `npm ci` in demo/ (or "
            "scripts/deps.sh build) and rebuild, or pass --no-replay");

    const long long steps = std::llround(o.seconds / o.dt);
    // About 30 frames a second, fewer when the poses (20 bytes per box and
    // frame) would pass 8 MB: the page stays a few MB.
    long long every = std::max(1LL, std::llround((1.0 / 30.0) / o.dt));
    const double perFrame = 20.0 * std::max(1, scene.bodyCount());
    const long long maxFrames = std::max(2LL, static_cast<long long>(8e6 / perFrame));
    every = std::max(every, (steps + maxFrames - 1) / maxFrames);
    torvik::demo::ReplayRecorder recorder(scene, every * o.dt);
    if (o.replay) recorder.record(scene);

    // The replay page is written at the end: open it now, so that a path
    // that cannot be written fails before the run, with the system's reason.
    std::FILE* page = nullptr;
    if (o.replay) {
        page = std::fopen(o.out.c_str(), "wb");
        if (page == nullptr)
            throw std::runtime_error("cannot write " + o.out + ": " + std::strerror(errno));
    }
    struct Closer {
        std::FILE*& f;
        ~Closer() {
            if (f != nullptr) std::fclose(f);
        }
    } closer{page};

    const double energyStart = scene.kineticEnergy();
    Progress progress(steps, o.dt);
    const auto t0 = std::chrono::steady_clock::now();
    torvik::kit::StepProfile spent;  // the stage times summed over the run
    for (long long s = 1; s <= steps; ++s) {
        const torvik::kit::StepProfile p = scene.step(o.dt);
        spent.contactTime += p.contactTime;
        spent.solveTime += p.solveTime;
        spent.continuousTime += p.continuousTime;
        spent.totalTime += p.totalTime;
        // Every `every` steps, and the last step (the end of the run).
        if (o.replay && (s % every == 0 || s == steps)) recorder.record(scene);
        progress.update(s);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    progress.finish();

    std::printf("torvik demo: %d boxes poured down a ramp into a pit (seed %u)\n",
                scene.bodyCount(), o.seed);
    std::printf("  steps                %lld of %.4g ms, %.3g s simulated\n", steps, o.dt * 1000.0,
                steps * o.dt);
    std::printf("  wall time            %.3f s, %.0f steps/s\n", wall,
                wall > 0 ? steps / wall : 0.0);
    const double share = spent.totalTime > 0 ? 100.0 / spent.totalTime : 0.0;
    std::printf(
        "  step stages          contacts %.1f%%, solve %.1f%%, continuous %.1f%% (%.2f s)\n",
        share * spent.contactTime, share * spent.solveTime, share * spent.continuousTime,
        spent.continuousTime);
    std::printf("  bodies at rest       %d of %d\n", scene.restingCount(), scene.bodyCount());
    std::printf("  deepest penetration  %.4f m\n", scene.deepestPenetration());
    std::printf("  deepest overlap      %.4f m between two boxes\n", scene.deepestOverlap());
    std::printf("  kinetic energy       %.4g J at start, %.4g J at end\n", energyStart,
                scene.kineticEnergy());
    // A box is lost when its centre ends below the floor, or outside the
    // pit's walls and lower than their top (it left the pit or never reached
    // it: the ramp is higher).
    const torvik::kit::DemoPit pit = torvik::kit::demoPit(o.boxes);
    int below = 0, outside = 0;
    for (int i = 0; i < scene.bodyCount(); ++i) {
        const torvik::kit::Vec3 p = scene.position(scene.idOf(i));
        if (!(p.y >= 0.0))
            ++below;
        else if ((std::fabs(p.x) > pit.half || std::fabs(p.z) > pit.half) && p.y < pit.wallHeight)
            ++outside;
    }
    std::printf("  boxes lost           %d (%d below the floor, %d outside the pit)\n",
                below + outside, below, outside);
    if (below + outside > 0)
        std::printf("  warning: %d of %d boxes were lost\n", below + outside, scene.bodyCount());
    if (!scene.allFinite()) std::printf("  warning: the scene holds non-finite values\n");

    if (o.replay) {
        torvik::demo::ReplayInfo info;
        info.steps = steps;
        info.duration = steps * o.dt;
        info.dt = o.dt;
        info.seed = o.seed;
        const std::string html = recorder.html(info);
        const bool written = std::fwrite(html.data(), 1, html.size(), page) == html.size();
        int error = written ? 0 : errno;
        const bool closed = std::fclose(page) == 0;
        if (!closed && error == 0) error = errno;
        page = nullptr;
        if (!written || !closed)
            throw std::runtime_error("cannot write " + o.out + ": " + std::strerror(error));
        std::printf("  replay               %s (%.1f MB, %d frames)\n", o.out.c_str(),
                    html.size() / 1048576.0, recorder.frames());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        if (!parse(argc, argv, o)) return 0;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "torvik-demo: %s (see --help)\n", e.what());
        return 2;
    }
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "torvik-demo: %s\n", e.what());
        return 1;
    }
}
