// A pile of N boxes dropped onto a floor and stepped 300 times at 1/60 s:
// the host kit's whole step, ODE (dWorldQuickStep, hash space) and Bullet
// (btDiscreteDynamicsWorld, dbvt broad phase), all in double precision.
// Building the scene is not timed; items are the 300 steps.
//
// The kit runs on one thread beside the single-threaded peers, and, as extra
// lines, on 8 threads. With TORVIK_BENCH_SCALE set (bench/scale.sh), piles of
// 10,000 and 100,000 boxes are registered too; each kit run then also
// reports the heap allocations of its last 100 steps, and every run the
// process's peak resident memory (meaningful with one benchmark per process),
// and settled piles of 20,000 and 100,000 boxes are stepped awake and asleep.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <BulletDynamics/btBulletDynamicsCommon.h>
#include "common.hpp"
#include "peers.hpp"

#ifdef TORVIK_BENCH_HAVE_KIT
#include "torvik/kit.hpp"
#endif

#include "torvik/count_new.hpp"  // every operator new of the program, counted

namespace {

// Peak resident memory of the process so far, in MB (VmHWM).
double peakMegabytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024.0;
}

constexpr int kSteps = 300;
constexpr double kDt = 1.0 / 60.0;
constexpr double kGravity = -9.81;  // along y; the floor is the plane y = 0
constexpr double kFriction = 0.5;
constexpr double kRestitution = 0.2;

// The same pile for every engine: columns on a square grid, four layers, each
// box turned at random, edges 0.8 .. 1.2.
std::vector<bench::Box> pile(int n) {
    std::mt19937_64 rng(0x9113 + n);
    int columns = 1;
    while (columns * columns * 4 < n) ++columns;
    std::vector<bench::Box> boxes;
    for (int k = 0; k < n; ++k) {
        const int layer = k / (columns * columns);
        const int cell = k % (columns * columns);
        const double c[3] = {1.8 * (cell % columns), 1.0 + 1.8 * layer, 1.8 * (cell / columns)};
        boxes.push_back(bench::randomBox(rng, c, 0.8, 1.2));
    }
    return boxes;
}

// ---- ODE ----

struct OdeWorld {
    dWorldID world;
    dSpaceID space;
    dJointGroupID contacts;
    std::vector<dBodyID> bodies;

    explicit OdeWorld(const std::vector<bench::Box>& boxes) {
        bench::odeInit();
        world = dWorldCreate();
        dWorldSetGravity(world, 0.0, kGravity, 0.0);
        space = dHashSpaceCreate(nullptr);
        contacts = dJointGroupCreate(0);
        dCreatePlane(space, 0.0, 1.0, 0.0, 0.0);
        for (const bench::Box& b : boxes) {
            dBodyID body = dBodyCreate(world);
            dMass m;
            dMassSetBox(&m, 1.0, b.size[0], b.size[1], b.size[2]);
            dBodySetMass(body, &m);
            dBodySetPosition(body, b.centre[0], b.centre[1], b.centre[2]);
            const dQuaternion q = {b.q[3], b.q[0], b.q[1], b.q[2]};
            dBodySetQuaternion(body, q);
            dGeomID g = dCreateBox(space, b.size[0], b.size[1], b.size[2]);
            dGeomSetBody(g, body);
            bodies.push_back(body);
        }
    }
    ~OdeWorld() {
        dJointGroupDestroy(contacts);
        dSpaceDestroy(space);
        dWorldDestroy(world);
    }

    static void nearCallback(void* data, dGeomID a, dGeomID b) {
        OdeWorld* w = static_cast<OdeWorld*>(data);
        dContact c[bench::kOdeMaxContacts];
        const int n = dCollide(a, b, bench::kOdeMaxContacts, &c[0].geom, sizeof(dContact));
        for (int k = 0; k < n; ++k) {
            c[k].surface.mode = dContactBounce;
            c[k].surface.mu = kFriction;
            c[k].surface.bounce = kRestitution;
            c[k].surface.bounce_vel = 0.1;
            dJointID j = dJointCreateContact(w->world, w->contacts, &c[k]);
            dJointAttach(j, dGeomGetBody(a), dGeomGetBody(b));
        }
    }

    void step() {
        dSpaceCollide(space, this, &nearCallback);
        dWorldQuickStep(world, kDt);
        dJointGroupEmpty(contacts);
    }
};

void odePile(benchmark::State& state) {
    const std::vector<bench::Box> boxes = pile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<OdeWorld>(boxes);
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s) w->step();
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = kSteps;
    state.counters["peak_MB"] = peakMegabytes();
}

// ---- Bullet ----

struct BulletWorld {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btStaticPlaneShape floorShape{btVector3(0, 1, 0), 0};
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;

    explicit BulletWorld(const std::vector<bench::Box>& boxes) {
        world.setGravity(btVector3(0, kGravity, 0));
        add(&floorShape, btTransform::getIdentity(), 0.0);
        for (const bench::Box& b : boxes) {
            shapes.push_back(std::make_unique<btBoxShape>(
                btVector3(b.size[0] / 2.0, b.size[1] / 2.0, b.size[2] / 2.0)));
            add(shapes.back().get(), bench::btPose(b), b.size[0] * b.size[1] * b.size[2]);
        }
    }
    void add(btCollisionShape* shape, const btTransform& pose, double mass) {
        btVector3 inertia(0, 0, 0);
        if (mass > 0.0) shape->calculateLocalInertia(mass, inertia);
        motions.push_back(std::make_unique<btDefaultMotionState>(pose));
        btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), shape, inertia);
        info.m_friction = kFriction;
        info.m_restitution = kRestitution;
        bodies.push_back(std::make_unique<btRigidBody>(info));
        // No sleeping: every engine integrates every body in every step.
        bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(bodies.back().get());
    }
    ~BulletWorld() {
        for (auto& b : bodies) world.removeRigidBody(b.get());
    }
    void step() { world.stepSimulation(kDt, 1, kDt); }
};

void bulletPile(benchmark::State& state) {
    const std::vector<bench::Box> boxes = pile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<BulletWorld>(boxes);
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s) w->step();
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = kSteps;
    state.counters["peak_MB"] = peakMegabytes();
}

#ifdef TORVIK_BENCH_HAVE_KIT
// ---- the host kit ----

std::unique_ptr<torvik::kit::Scene> kitPileScene(const std::vector<bench::Box>& boxes,
                                                 bool sleeping, int threads) {
    torvik::kit::SceneSettings settings;
    settings.gravity = {0.0, kGravity, 0.0};
    settings.sleeping = sleeping;
    settings.threads = threads;
    auto scene = std::make_unique<torvik::kit::Scene>(settings);
    scene->addPlane(0.0, 1, +1);
    for (const bench::Box& b : boxes) {
        torvik::kit::BoxDesc d;
        d.size = {b.size[0], b.size[1], b.size[2]};
        d.density = 1.0;
        d.position = {b.centre[0], b.centre[1], b.centre[2]};
        d.orientation = {b.q[0], b.q[1], b.q[2], b.q[3]};
        d.restitution = kRestitution;
        d.friction = kFriction;
        scene->addBox(d);
    }
    return scene;
}

void kitPile(benchmark::State& state, bool sleeping, int threads) {
    const std::vector<bench::Box> boxes = pile(static_cast<int>(state.range(0)));
    long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = kitPileScene(boxes, sleeping, threads);
        state.ResumeTiming();
        long before = 0;
        for (int s = 0; s < kSteps; ++s) {
            if (s == kSteps - 100)
                before = torvik::support::allocations.load(std::memory_order_relaxed);
            scene->step(kDt);
        }
        allocations = torvik::support::allocations.load(std::memory_order_relaxed) - before;
        state.PauseTiming();
        benchmark::DoNotOptimize(scene->kineticEnergy());
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = kSteps;
    state.counters["allocs_last100"] = static_cast<double>(allocations);
    state.counters["peak_MB"] = peakMegabytes();
}

// The pile settled with sleeping on, once per size (not timed): stepped
// until every box rests, at most kSettleSteps steps; the boxes still awake
// then are put to rest, so that the asleep rows time a pile wholly asleep.
constexpr int kSettleSteps = 2000;

const torvik::kit::Scene& settledPile(int n) {
    static std::vector<std::pair<int, std::unique_ptr<torvik::kit::Scene>>> settled;
    for (const auto& s : settled)
        if (s.first == n) return *s.second;
    auto scene = kitPileScene(pile(n), true, 8);
    int steps = 0;
    for (; steps < kSettleSteps && scene->restingCount() < scene->bodyCount(); ++steps)
        scene->step(kDt);
    const int resting = scene->restingCount();
    for (int i = 0; i < scene->bodyCount(); ++i) scene->setResting(scene->idOf(i), true);
    std::fprintf(stderr, "pile of %d: %d of them asleep after %d steps, the rest put to rest\n", n,
                 resting, steps);
    settled.emplace_back(n, std::move(scene));
    return *settled.back().second;
}

// The settled pile stepped asleep (every box resting, sleeping on) or awake
// (every box woken, sleeping off, so none falls asleep again): the same
// poses, the cost of a step with nothing to do beside one with everything.
// With `falling`, asleep but for one box falling far above the pile, which
// it does not reach in the steps: what a scene asleep but for a corner costs.
void kitSettled(benchmark::State& state, bool asleep, int threads, bool falling) {
    const int n = static_cast<int>(state.range(0));
    const int steps = asleep ? 300 : 20;
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<torvik::kit::Scene>(settledPile(n));
        torvik::kit::SceneSettings settings = scene->settings();
        settings.threads = threads;
        settings.sleeping = asleep;
        scene->setSettings(settings);
        if (!asleep)
            for (int i = 0; i < scene->bodyCount(); ++i) scene->setResting(scene->idOf(i), false);
        if (falling) {
            torvik::kit::BoxDesc d;
            d.position = {0.0, 1000.0, 0.0};
            scene->addBox(d);
        }
        state.ResumeTiming();
        for (int s = 0; s < steps; ++s) scene->step(kDt);
        state.PauseTiming();
        benchmark::DoNotOptimize(scene->kineticEnergy());
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = steps;
}
#endif

void add(const std::string& name, void (*fn)(benchmark::State&), int n) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Arg(n)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

#ifdef TORVIK_BENCH_HAVE_KIT
void addKit(const std::string& name, bool sleeping, int threads, int n) {
    benchmark::RegisterBenchmark(name.c_str(), kitPile, sleeping, threads)
        ->Arg(n)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

void addSettled(const std::string& name, bool asleep, int threads, int n, bool falling = false) {
    benchmark::RegisterBenchmark(name.c_str(), kitSettled, asleep, threads, falling)
        ->Arg(n)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}
#endif

int registerAll() {
    for (const int n : {100, 400, 1600}) {
        const std::string group = "pile_" + std::to_string(n);
#ifdef TORVIK_BENCH_HAVE_KIT
        // Like the peers, on one thread with every body integrated in every
        // step; and, as extra lines, with the kit's sleeping on (its
        // default), at 1,600 also both on 8 threads.
        addKit(group + "/torvik", false, 1, n);
        if (n == 1600) addKit(group + "/torvik_8threads", false, 8, n);
        addKit(group + "/torvik_sleeping", true, 1, n);
        if (n == 1600) addKit(group + "/torvik_sleeping_8threads", true, 8, n);
#endif
        add(group + "/ode", odePile, n);
        add(group + "/bullet", bulletPile, n);
    }
    if (std::getenv("TORVIK_BENCH_SCALE") != nullptr) {
#ifdef TORVIK_BENCH_HAVE_KIT
        for (const int n : {10000, 100000}) {
            const std::string group = "pile_" + std::to_string(n);
            addKit(group + "/torvik_sleeping", true, 1, n);
            addKit(group + "/torvik_sleeping_8threads", true, 8, n);
        }
        // Settled piles awake and asleep: a step of the pile asleep should
        // cost at most 2% of one of it awake.
        for (const int n : {20000, 100000})
            for (const int threads : {1, 8}) {
                const std::string group = "settled_" + std::to_string(n);
                const std::string t = threads == 1 ? "" : "_8threads";
                addSettled(group + "/torvik_awake" + t, false, threads, n);
                addSettled(group + "/torvik_asleep" + t, true, threads, n);
                addSettled(group + "/torvik_asleep_one_falling" + t, true, threads, n, true);
            }
#endif
        add("pile_10000/bullet", bulletPile, 10000);
        add("pile_100000/ode", odePile, 100000);
    }
    return 0;
}

const int registered = registerAll();

}  // namespace
