// Simulation quality side by side: the same scenes on ODE, Bullet and the
// host kit, 60 Hz for 10 s with sleeping off, measured from each engine's
// poses and velocities by the same code (quality_model.hpp).
//
//   quality_bench [--scenes a,b,...] [--engines ode,bullet,torvik] [--csv FILE]
//                 [--check-overlap] [--ode-seed N] [--pile-seed N] [--list]
//
// Prints one line per scene and engine; --csv writes them as CSV (with a
// header line). --check-overlap also compares the overlap measure with ODE's
// own box-box test on every engine's final poses; --ode-seed seeds the row
// shuffling of ODE's solver (1 by default), --pile-seed picks another pile
// of the same kind (0, the default, is the benchmark's). A plain program, not a
// timing benchmark: the time per step is the mean wall time of the steps
// alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common.hpp"
#include "quality_engines.hpp"
#include "quality_model.hpp"

namespace {

using namespace quality;

// Runs the requested scenes on the requested engines, measures the motion and compares the figures
// with fixed limits. main resolves scene names to factories, run steps one engine through one
// scene and fills a record of this type, and judge then writes pass or FAIL with the failed
// figures. judgeSpeed compares step times, so it has to wait until all engines have done the
// scene. After that the rows go to stdout and, if asked for, to the CSV file.
struct Row {
    std::string scene, engine;
    int boxes = 0;
    double topError = 0, drift = 0, tiltDeg = 0;
    int moved = 0;
    Overlaps overlap;
    double meanHeight = 0, keStart = 0, ke5 = 0, keEnd = 0, msPerStep = 0;
    // Slopes: travel down the slope after 2 s and 10 s, and the largest
    // distance of the centre from 0.5 above the surface over the run.
    double travel2 = 0, travel10 = 0, heightDev = 0;
    // The pour: boxes that left the demo's geometry (centre below -1) and the
    // kinetic energy at the end of the others.
    int lost = 0;
    double keEndKept = 0;
    double speedRatio = 0;  // piles, the kit: its time per step / the faster peer's
    // The laws: free flight, the largest change of |L| and of the spin energy
    // (relative) and the highest spin energy over the start; the bounce, the
    // largest sideways speed and spin; the slide, its distance and the
    // closed form's.
    double lawL = 0, lawE = 0, lawRise = 0, sideSpeed = 0, sideSpin = 0, slid = 0, slideWant = 0;
    std::string target, detail, speed;
};

// World angular momentum R I R^T w of a body (body-frame inertia).
V3 angularMomentum(const BodyState& s, const double inertia[9]) {
    // R^T w: projecting the world spin on the columns of R, which are the body's axes in world
    // space, gives it in the body frame, where the inertia is constant.
    const double wl[3] = {dot(column(s.r, 0), s.w), dot(column(s.r, 1), s.w),
                          dot(column(s.r, 2), s.w)};
    double l[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) l[a] += inertia[3 * a + b] * wl[b];
    return l[0] * column(s.r, 0) + l[1] * column(s.r, 1) + l[2] * column(s.r, 2);
}

// Kinetic energy of the rotation alone. The velocity is zeroed in a copy, so the translational
// part vanishes and the mass of 1.0 passed along has no effect.
double spinEnergy(const BodyState& s, const double inertia[9]) {
    BodyState still = s;
    still.v = {0, 0, 0};
    return kineticEnergy(still, 1.0, inertia);
}

// Sum over the bodies. The three arrays must be in the same body order, with nine inertia values
// per body, so body 2 uses inertia[18] to inertia[26].
double energy(const std::vector<BodyState>& s, const std::vector<double>& mass,
              const std::vector<double>& inertia) {
    double e = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) e += kineticEnergy(s[i], mass[i], &inertia[9 * i]);
    return e;
}

// Both seeds are read when a scene or engine is built, not when the tables of scenes are set up,
// so main may set them while parsing its arguments.
unsigned long gOdeSeed = 1;
std::uint32_t gPileSeed = 0;

// Builds a fresh engine for one run. An unknown name throws only when its turn comes: with the
// engines ode,foo the ODE run of the first scene is completed, but rows are printed per scene, so
// none appear.
std::unique_ptr<Engine> makeEngine(const std::string& name, const QScene& s) {
    if (name == "ode") return std::make_unique<OdeEngine>(s, gOdeSeed);
    if (name == "bullet") return std::make_unique<BulletEngine>(s);
    if (name == "torvik") return std::make_unique<KitEngine>(s);
    throw std::invalid_argument("unknown engine " + name);
}

// The peers' bodies must start where the scene puts them: a check that the
// three engines read the same quaternion convention.
void checkStart(const QScene& s, const std::vector<BodyState>& start, const std::string& engine) {
    if (s.kind == Kind::Pour && engine == "torvik") return;
    double worst = 0.0;
    for (std::size_t i = 0; i < start.size(); ++i) {
        double r[9];
        const double* q = s.boxes[i].q;
        // Normalised because the scene's quaternion may not have unit length. Comparing matrices
        // also avoids the sign question, as q and -q give the same rotation.
        const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        const double u[4] = {q[0] / l, q[1] / l, q[2] / l, q[3] / l};
        quatToMatrix(u, r);
        for (int k = 0; k < 9; ++k) worst = std::max(worst, std::fabs(r[k] - start[i].r[k]));
        worst = std::max(worst, norm(start[i].p - s.boxes[i].pos));
    }
    if (worst > 1e-6)
        std::fprintf(stderr, "warning: %s starts %s off the scene's poses by %g\n", engine.c_str(),
                     s.name.c_str(), worst);
}

bool gCheckOverlap = false;
constexpr int kTwoSeconds = 120;  // steps

// Fills a Row with raw figures; judge and judgeSpeed set the verdicts later. Peaks and mid-run
// readings are gathered inside the loop, the rest comes from the first and last states.
Row run(const QScene& s, const std::string& engineName) {
    std::unique_ptr<Engine> e = makeEngine(engineName, s);
    std::vector<double> mass, inertia;
    e->massProperties(mass, inertia);
    std::vector<BodyState> start, now;
    e->read(start);
    checkStart(s, start, engineName);

    Row row;
    row.scene = s.name;
    row.engine = engineName;
    row.boxes = static_cast<int>(start.size());
    row.keStart = energy(start, mass, inertia);

    double seconds = 0.0;
    for (int k = 1; k <= kSteps; ++k) {
        // Only step() lies between the two clock readings, so reading poses back and measuring do
        // not count towards msPerStep.
        const auto t0 = std::chrono::steady_clock::now();
        e->step();
        const auto t1 = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(t1 - t0).count();
        if (s.kind == Kind::Slope) {
            e->read(now);
            // The dot product is the height above the slope as long as the surface passes through
            // the origin and slopeNormal has unit length. A height of 0.48 gives h = -0.02 and a
            // heightDev of at least 0.02: sinking and lifting count alike.
            const double h = dot(now[0].p, s.slopeNormal) - 0.5;
            row.heightDev = std::max(row.heightDev, std::fabs(h));
            if (k == kTwoSeconds) row.travel2 = dot(now[0].p - start[0].p, s.slopeDown);
        }
        if (k == kHalfSteps) {
            e->read(now);
            row.ke5 = energy(now, mass, inertia);
        }
        // These two scenes are measured on body 0 alone, and after every step, because a peak
        // between the start and the end would not show in the last state.
        if (s.kind == Kind::FreeFlight || s.kind == Kind::Bounce) {
            e->read(now);
            const BodyState& b = now[0];
            if (s.kind == Kind::FreeFlight) {
                const double L0 = norm(angularMomentum(start[0], &inertia[0]));
                const double E0 = spinEnergy(start[0], &inertia[0]);
                const double E = spinEnergy(b, &inertia[0]);
                row.lawL =
                    std::max(row.lawL, std::fabs(norm(angularMomentum(b, &inertia[0])) / L0 - 1.0));
                row.lawE = std::max(row.lawE, std::fabs(E / E0 - 1.0));
                // Signed, unlike lawE, and starting from 0, so it records gains only. With E / E0
                // = 0.995 lawE becomes 0.005 and lawRise stays 0; with 1.005 both become 0.005.
                row.lawRise = std::max(row.lawRise, E / E0 - 1.0);
            } else {
                row.sideSpeed = std::max(row.sideSpeed, std::sqrt(b.v.x * b.v.x + b.v.z * b.v.z));
                row.sideSpin = std::max(row.sideSpin, norm(b.w));
            }
        }
    }
    row.msPerStep = 1e3 * seconds / kSteps;
    e->read(now);
    row.keEnd = energy(now, mass, inertia);

    // Body i of every engine is taken to be s.boxes[i]. The sizes for the overlap measure come
    // from the scene, not from the engine, so an engine must keep the scene's body order in
    // read().
    std::vector<V3> size;
    double heights = 0.0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        size.push_back(s.boxes[i].size);
        // drift takes the horizontal part of the displacement and moved the full length, so a box
        // that drops straight down by 0.2 counts as moved with a drift of 0.
        const V3 d = now[i].p - start[i].p;
        row.drift = std::max(row.drift, std::sqrt(d.x * d.x + d.z * d.z));
        row.tiltDeg = std::max(row.tiltDeg, rotationAngleDeg(start[i].r, now[i].r));
        if (norm(d) > 0.1) ++row.moved;
        heights += now[i].p.y;
        if (s.kind == Kind::Pour && now[i].p.y < -1.0)
            ++row.lost;
        else
            row.keEndKept += kineticEnergy(now[i], mass[i], &inertia[9 * i]);
    }
    row.meanHeight = heights / static_cast<double>(now.size());
    if (s.top >= 0) row.topError = now[s.top].p.y - start[s.top].p.y;
    if (s.kind == Kind::Slope) row.travel10 = dot(now[0].p - start[0].p, s.slopeDown);
    if (s.kind == Kind::Slide) {
        const V3 v0 = s.boxes[0].vel;
        row.slid = now[0].p.x - start[0].p.x;
        // Stopping distance under constant friction, from v^2 = 2 mu g d. With v = 5, mu = 0.5 and
        // g = 9.81, for instance, d = 25 / 9.81, about 2.55.
        row.slideWant = dot(v0, v0) / (2.0 * kFriction * kGravity);
    }
    row.overlap = boxOverlaps(now, size);
    if (gCheckOverlap) {
        const OverlapCheck c = checkOverlaps(now, size);
        std::printf(
            "%-11s %-7s overlap check: %d pairs overlap, dCollide finds %d; largest "
            "difference from its deepest point %.2g\n",
            s.name.c_str(), engineName.c_str(), c.pairs, c.odePairs, c.largestDifference);
    }
    return row;
}

// The pile of pile_bench.cpp (columns 1.8 apart, four layers from 1.0 up,
// boxes that may start inside each other), restitution 0: for comparison with
// figures measured on that layout. Not in the default run.
QScene pileBenchLayout(int n) {
    // Seeded from n alone, so --pile-seed has no effect on this layout.
    std::mt19937_64 rng(0x9113 + n);
    // Smallest square grid that holds n boxes in four layers: n = 400 gives 10 columns a side, n =
    // 1600 gives 20.
    int columns = 1;
    while (columns * columns * 4 < n) ++columns;
    QScene s;
    s.name = "pile_bench_layout_" + std::to_string(n);
    s.kind = Kind::Pile;
    s.statics.push_back(floorPlane());
    for (int k = 0; k < n; ++k) {
        // Fills a layer cell by cell before starting the next. For n = 400, box 237 is in layer 2,
        // cell 37, which is column 7 of row 3, so its centre is (12.6, 4.6, 5.4).
        const int layer = k / (columns * columns), cell = k % (columns * columns);
        const double c[3] = {1.8 * (cell % columns), 1.0 + 1.8 * layer, 1.8 * (cell / columns)};
        const bench::Box b = bench::randomBox(rng, c, 0.8, 1.2);
        QBox q;
        q.size = {b.size[0], b.size[1], b.size[2]};
        q.mass = b.size[0] * b.size[1] * b.size[2];
        q.pos = {c[0], c[1], c[2]};
        for (int i = 0; i < 4; ++i) q.q[i] = b.q[i];
        s.boxes.push_back(q);
    }
    return s;
}

// Analytic travel of a box released at rest on a slope of `deg` with
// friction kFriction: 0.5 g (sin t - mu cos t) T^2, or 0 where it holds.
double analyticTravel(double deg, double seconds) {
    const double t = deg * kPi / 180.0;
    // Gravity along the slope less the friction limit. A value of 0 or below means friction can
    // hold the box, hence no travel. With mu = 0.5 and g = 9.81, for example, 40 degrees gives a =
    // 2.55 and a travel of 5.10 after 2 s.
    const double a = kGravity * (std::sin(t) - kFriction * std::cos(t));
    return a > 0.0 ? 0.5 * a * seconds * seconds : 0.0;
}

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The targets set for the kit, applied to every engine's figures. A failed
// criterion is listed with its figure.
void judge(const QScene& s, Row& r) {
    std::vector<std::string> failed;
    auto need = [&](bool ok, const std::string& what) {
        if (!ok) failed.push_back(what);
    };
    switch (s.kind) {
        case Kind::Stack:
            need(std::fabs(r.topError) < 0.05, "top " + fmt("%.3f", r.topError));
            need(r.drift < 0.05, "drift " + fmt("%.3f", r.drift));
            need(r.tiltDeg < 2.0, "tilt " + fmt("%.1f", r.tiltDeg));
            break;
        case Kind::Pyramid: need(r.moved == 0, "moved " + std::to_string(r.moved)); break;
        case Kind::HeavyOnLight:
            need(std::fabs(r.topError) < 0.01, "heavy cube " + fmt("%+.3f", r.topError));
            need(r.overlap.deepest < 0.01, "overlap " + fmt("%.4f", r.overlap.deepest));
            break;
        case Kind::FreeFlight:
            need(r.lawL <= 1e-3, "angular momentum off by " + fmt("%.3g", r.lawL));
            // Losing up to 1 % of the spin energy is accepted, gaining is not: a ratio of 0.995
            // passes, while 1.005 is within 1 % but fails on lawRise.
            need(r.lawE <= 0.01 && r.lawRise <= 1e-9, "spin energy off by " + fmt("%.3g", r.lawE) +
                                                          ", above the start by " +
                                                          fmt("%.3g", r.lawRise));
            break;
        case Kind::Bounce:
            need(r.sideSpeed <= 0.01 && r.sideSpin <= 0.1, "sideways " + fmt("%.3g", r.sideSpeed) +
                                                               " m/s, spin " +
                                                               fmt("%.3g", r.sideSpin) + " rad/s");
            break;
        case Kind::Slide:
            need(std::fabs(r.slid - r.slideWant) <= 0.05 * r.slideWant,
                 "slid " + fmt("%.3f", r.slid) + " vs " + fmt("%.3f", r.slideWant));
            break;
        case Kind::Slope:
            // A tangent below mu is the condition for friction to hold a box at rest, so the box
            // must stay put over the 10 s. On steeper slopes the travel after 2 s is compared with
            // the closed form, to within 5 %.
            if (std::tan(s.slopeDeg * kPi / 180.0) < kFriction) {
                need(std::fabs(r.travel10) < 0.01, "travel " + fmt("%.3f", r.travel10));
            } else {
                const double want = analyticTravel(s.slopeDeg, 2.0);
                need(std::fabs(r.travel2 - want) <= 0.05 * want,
                     "travel(2 s) " + fmt("%.2f", r.travel2) + " vs " + fmt("%.2f", want));
            }
            need(r.heightDev <= 0.01, "centre off " + fmt("%.3f", r.heightDev));
            break;
        case Kind::Pile:
            need(r.overlap.deepest <= 0.005, "overlap " + fmt("%.5f", r.overlap.deepest));
            // The limit grows with the number of boxes: 1600 boxes may hold 1.6 in total. The text
            // gives the energy per box, to be read against 0.001.
            need(r.keEnd <= 0.001 * r.boxes, "KE " + fmt("%.3g", r.keEnd / r.boxes) + "/box");
            break;
        case Kind::Pour:
            // The verdict uses the energy of all boxes, including those that fell off; the share
            // of the remaining boxes appears only in the text.
            need(r.keEnd < 0.01 * r.keStart, "KE end/start " + fmt("%.3g", r.keEnd / r.keStart) +
                                                 " (" + std::to_string(r.lost) +
                                                 " boxes fell off the geometry, the others " +
                                                 fmt("%.3g", r.keEndKept / r.keStart) + ")");
            break;
    }
    r.target = failed.empty() ? "pass" : "FAIL";
    for (std::size_t k = 0; k < failed.size(); ++k) r.detail += (k ? "; " : "") + failed[k];
}

// Piles: the kit's time per step against the faster peer's, at most 1.0x
// (N = 100, 400) and 0.7x (N = 1600).
void judgeSpeed(const QScene& s, std::vector<Row>& rows) {
    if (s.kind != Kind::Pile) return;
    // 0 stands for no peer seen yet. With ODE at 2.0 ms, Bullet at 1.5 and the kit at 1.2, peer
    // ends at 1.5 and the ratio is 0.8: a pass for 400 boxes, a FAIL for 1600.
    double peer = 0.0;
    Row* kit = nullptr;
    for (Row& r : rows) {
        if (r.engine == "torvik")
            kit = &r;
        else if (peer == 0.0 || r.msPerStep < peer)
            peer = r.msPerStep;
    }
    // Without the kit or without a peer there is nothing to compare, and speed stays empty. The
    // speed verdict does not affect target and shows up in the CSV only.
    if (!kit || peer == 0.0) return;
    kit->speedRatio = kit->msPerStep / peer;
    const double limit = s.boxes.size() >= 1600 ? 0.7 : 1.0;
    kit->speed = kit->speedRatio <= limit ? "pass" : "FAIL";
}

// Column names in the order in which csv() writes the values; a new column must go at the same
// place in both.
const char* kHeader =
    "scene,engine,boxes,top_error,drift,tilt_deg,moved,deepest_overlap,mean_overlap,"
    "overlap_pairs,mean_height,ke_start,ke_5s,ke_end,ms_per_step,travel_2s,travel_10s,"
    "height_dev,lost,ke_end_kept,speed_vs_faster_peer,speed_target,target,target_detail,"
    "law_l,law_e,law_rise,side_speed,side_spin,slid,slide_want";

// One CSV line without the line break. detail is put in quotes because judge's texts can contain
// commas; they contain no quotes that would need escaping.
std::string csv(const Row& r) {
    std::ostringstream o;
    o.precision(6);
    o << r.scene << ',' << r.engine << ',' << r.boxes << ',' << r.topError << ',' << r.drift << ','
      << r.tiltDeg << ',' << r.moved << ',' << r.overlap.deepest << ',' << r.overlap.mean << ','
      << r.overlap.pairs << ',' << r.meanHeight << ',' << r.keStart << ',' << r.ke5 << ','
      << r.keEnd << ',' << r.msPerStep << ',' << r.travel2 << ',' << r.travel10 << ','
      << r.heightDev << ',' << r.lost << ',' << r.keEndKept << ',' << r.speedRatio << ',' << r.speed
      << ',' << r.target << ",\"" << r.detail << "\"," << r.lawL << ',' << r.lawE << ','
      << r.lawRise << ',' << r.sideSpeed << ',' << r.sideSpin << ',' << r.slid << ','
      << r.slideWant;
    return o.str();
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, ','))
        if (!cur.empty()) out.push_back(cur);
    return out;
}

// Names paired with factories, so a scene is built only when its turn comes and --list builds
// none. The order here is the order of the default run.
const std::vector<std::pair<std::string, std::function<QScene()>>>& allScenes() {
    static const std::vector<std::pair<std::string, std::function<QScene()>>> scenes = {
        {"stack_5", [] { return stack(5); }},
        {"stack_10", [] { return stack(10); }},
        {"stack_20", [] { return stack(20); }},
        {"stack_30", [] { return stack(30); }},
        {"column_4", [] { return column(4, 10.0); }},
        {"heavy_on_plate", [] { return heavyOnLight(true); }},
        {"heavy_on_cube", [] { return heavyOnLight(false); }},
        {"pyramid_10", [] { return pyramid(10); }},
        {"pyramid_20", [] { return pyramid(20); }},
        {"slope_15", [] { return slope(15.0); }},
        {"slope_40", [] { return slope(40.0); }},
        {"slope_25", [] { return slope(25.0); }},
        {"slope_28", [] { return slope(28.0); }},
        {"free_flight", [] { return freeFlight(); }},
        {"straight_bounce", [] { return straightBounce(); }},
        {"slide_5", [] { return slide(); }},
        {"pile_100", [] { return pile(100, gPileSeed); }},
        {"pile_400", [] { return pile(400, gPileSeed); }},
        {"pile_1600", [] { return pile(1600, gPileSeed); }},
        {"pour_1600", [] { return pour(1600); }},
        {"pour_3000", [] { return pour(3000); }},
    };
    return scenes;
}

const std::vector<std::pair<std::string, std::function<QScene()>>>& extraScenes() {
    static const std::vector<std::pair<std::string, std::function<QScene()>>> scenes = {
        {"pile_bench_layout_400", [] { return pileBenchLayout(400); }},
        {"pile_bench_layout_1600", [] { return pileBenchLayout(1600); }},
    };
    return scenes;
}

}  // namespace

// Exit status: 2 for bad usage, 1 if the CSV file cannot be opened or a scene or engine throws
// while running, 0 at the normal end. A FAIL verdict does not change it.
int main(int argc, char** argv) {
    std::vector<std::string> sceneNames, engines = {"ode", "bullet", "torvik"};
    std::string csvPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasNext = i + 1 < argc;
        if (a == "--scenes" && hasNext)
            sceneNames = split(argv[++i]);
        else if (a == "--engines" && hasNext)
            engines = split(argv[++i]);
        else if (a == "--csv" && hasNext)
            csvPath = argv[++i];
        else if (a == "--ode-seed" && hasNext)
            gOdeSeed = std::stoul(argv[++i]);
        else if (a == "--pile-seed" && hasNext)
            gPileSeed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (a == "--check-overlap")
            gCheckOverlap = true;
        else if (a == "--list") {
            for (const auto& s : allScenes()) std::printf("%s\n", s.first.c_str());
            for (const auto& s : extraScenes())
                std::printf("%s (not in the default run)\n", s.first.c_str());
            return 0;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--scenes a,b,...] [--engines ode,bullet,torvik] "
                         "[--csv FILE] [--check-overlap] [--ode-seed N] [--pile-seed N] [--list]\n",
                         argv[0]);
            return 2;
        }
    }
    if (sceneNames.empty())
        for (const auto& s : allScenes()) sceneNames.push_back(s.first);

    std::FILE* out = nullptr;
    if (!csvPath.empty()) {
        // Opened before the first scene, so an unusable path ends the program at once and not
        // after a long run.
        out = std::fopen(csvPath.c_str(), "w");
        if (!out) {
            std::perror(csvPath.c_str());
            return 1;
        }
        std::fprintf(out, "%s\n", kHeader);
    }
    try {
        for (const std::string& name : sceneNames) {
            auto named = [&](const auto& s) { return s.first == name; };
            auto it = std::find_if(allScenes().begin(), allScenes().end(), named);
            if (it == allScenes().end()) {
                it = std::find_if(extraScenes().begin(), extraScenes().end(), named);
                if (it == extraScenes().end()) throw std::invalid_argument("unknown scene " + name);
            }
            // One scene object serves all engines. OdeEngine and BulletEngine keep a reference to
            // it, so it must outlive them; run destroys its engine before returning.
            const QScene scene = it->second();
            std::vector<Row> rows;
            for (const std::string& engine : engines) {
                rows.push_back(run(scene, engine));
                judge(scene, rows.back());
            }
            judgeSpeed(scene, rows);
            for (const Row& r : rows) {
                std::printf(
                    "%-11s %-7s top %+8.4f drift %8.3f tilt %6.1f moved %5d "
                    "overlap %.4f/%.4f h %.3f KE %.4g/%.4g/%.4g %.3f ms %s %s\n",
                    r.scene.c_str(), r.engine.c_str(), r.topError, r.drift, r.tiltDeg, r.moved,
                    r.overlap.deepest, r.overlap.mean, r.meanHeight, r.keStart, r.ke5, r.keEnd,
                    r.msPerStep, r.target.c_str(), r.detail.c_str());
                if (scene.kind == Kind::Slope)
                    std::printf(
                        "%-11s %-7s travel %.4f in 2 s (analytic %.4f), %.3f in 10 s "
                        "(analytic %.3f), centre off the surface by up to %.4f\n",
                        r.scene.c_str(), r.engine.c_str(), r.travel2,
                        analyticTravel(scene.slopeDeg, 2.0), r.travel10,
                        analyticTravel(scene.slopeDeg, 10.0), r.heightDev);
                if (out) std::fprintf(out, "%s\n", csv(r).c_str());
            }
            // Flushed after each scene, so the rows of finished scenes are already written out if
            // a later one throws or the run is interrupted.
            std::fflush(stdout);
            if (out) std::fflush(out);
        }
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "quality_bench: %s\n", ex.what());
        if (out) std::fclose(out);
        return 1;
    }
    if (out) std::fclose(out);
    return 0;
}
