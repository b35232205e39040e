// A pile of N boxes dropped onto a floor and stepped 300 times at 1/60 s:
// the host kit's whole step, ODE (dWorldQuickStep, hash space) and Bullet
// (btDiscreteDynamicsWorld, dbvt broad phase), all in double precision.
// Building the scene is not timed; items are the 300 steps.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common.hpp"
#include "peers.hpp"
#include <BulletDynamics/btBulletDynamicsCommon.h>

#ifdef TORVIK_BENCH_HAVE_KIT
#include "torvik/kit.hpp"
#endif

namespace {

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
        btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), shape,
                                                      inertia);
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
}

#ifdef TORVIK_BENCH_HAVE_KIT
// ---- the host kit ----

std::unique_ptr<torvik::kit::Scene> kitPileScene(const std::vector<bench::Box>& boxes,
                                                 bool sleeping) {
    torvik::kit::SceneSettings settings;
    settings.gravity = {0.0, kGravity, 0.0};
    settings.sleeping = sleeping;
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

void kitPile(benchmark::State& state, bool sleeping) {
    const std::vector<bench::Box> boxes = pile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = kitPileScene(boxes, sleeping);
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s) scene->step(kDt);
        state.PauseTiming();
        benchmark::DoNotOptimize(scene->kineticEnergy());
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = kSteps;
}
#endif

int registerAll() {
    for (const int n : {100, 400, 1600}) {
        const std::string group = "pile_" + std::to_string(n);
#ifdef TORVIK_BENCH_HAVE_KIT
        // Like the peers, every body integrated in every step; and, as an
        // extra line, with the kit's sleeping on (its default).
        benchmark::RegisterBenchmark((group + "/torvik").c_str(), kitPile, false)
            ->Arg(n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((group + "/torvik_sleeping").c_str(), kitPile, true)
            ->Arg(n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((group + "/ode").c_str(), odePile)
            ->Arg(n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((group + "/bullet").c_str(), bulletPile)
            ->Arg(n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int registered = registerAll();

}  // namespace
