// The host kit: a scene of boxes held in the body arrays the two drivers take,
// static geometry (axis planes, axis plates, quadrilaterals) and one call that
// runs a whole simulation step through the library's exported operations.
//
//   torvik::kit::Scene scene;                    // gravity (0, -9.81, 0)
//   scene.addPlane(0.0, /*axis y*/ 1, /*free side*/ +1);
//   torvik::kit::BoxDesc crate;
//   crate.size = {0.6, 0.4, 0.5};                // edge lengths along x, y, z
//   crate.density = 500.0;                       // or crate.mass = 60.0
//   crate.position = {0.0, 2.0, 0.0};
//   const int id = scene.addBox(crate);
//   for (int s = 0; s < 240; ++s) scene.step(1.0 / 120);
//   double y = scene.position(id).y;             // 0.2: on the floor
//
// Every array of the scene is a contiguous std::vector in exactly the layout
// of the drivers' parameters (3 doubles per Vec3, 4 per quaternion, 9 per
// matrix, 24 per box), so a host can pass .data() to any operation itself.
//
// Errors: invalid input throws std::invalid_argument naming the field and
// the value; a failed call leaves the scene as it was.
#ifndef TORVIK_KIT_KIT_HPP
#define TORVIK_KIT_KIT_HPP

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "torvik/contact.hpp"
#include "torvik/sweep_prune.hpp"

namespace torvik::kit {

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

// x, y, z, w: vector part first; identity by default.
struct Quat {
    double x = 0.0, y = 0.0, z = 0.0, w = 1.0;
};

// One box. size = (a, b, c): a along the body's x axis (edge C0-C3), b along
// y (C0-C1), c along z (C0-C4). The mass is `mass` when it is nonzero, else
// density * a * b * c. The orientation is normalised on the way in.
//
// Valid values (anything else is refused with std::invalid_argument naming
// the field): sizes, mass or density positive and finite, with an inertia
// m (a^2 + b^2) / 12 whose cube and inverse stay finite; position finite;
// |velocity| at most 1e5 m/s and |angularVelocity| at most 1e5 rad/s;
// orientation of any finite nonzero norm; restitution from 0 to 1; friction
// and the three drags finite and >= 0. A drag too strong for the step is
// limited by the solver step to stopping the body in the medium within one
// sub-step; the drivers' step refuses it at step() (see Scene::step).
struct BoxDesc {
    Vec3 size{1.0, 1.0, 1.0};
    double mass = 0.0;
    double density = 1.0;
    Vec3 position{};
    Quat orientation{};
    Vec3 velocity{};
    Vec3 angularVelocity{};
    double restitution = 0.3;
    double friction = 0.5;
    double linearDrag = 0.0;   // k1
    double quadDrag = 0.0;     // k2
    double angularDrag = 0.0;  // k3, scales both for the rotation
    bool resting = false;      // start resting (state -1), velocities zero
};

enum class PairPass {
    Driver,         // TorvikCollisionCalculationOfObjObj
    SweepAndPrune,  // sweepAndPruneCollisionPass: the same bits, fewer pairs
    Auto,           // sweep-and-prune above SceneSettings::sweepAndPruneAbove bodies
};

enum class WorldResponse {
    Friction,   // SimulateCollisionToWorld2 per piece of geometry, pose kept
    PoseReset,  // SimulateCollisionToWorld: no friction, back to the saved pose + push
};

// How a box meets a quadrilateral: which corners count as behind it.
enum class QuadProbe {
    // GetCollisionPosFrom4PolyToBox2: corners that the quadrilateral separates
    // from the box's centre. Holds however deep a corner is pushed.
    FromCentre,
    // GetCollisionPosFrom4PolyToBox: each corner's path from the pose at the
    // start of the step (TORVIK_QUAD_PROBE_OFFSET in front of it) to now, which also catches a fast
    // corner that crossed a thin wall but loses corners pushed more than 0.1
    // behind the surface.
    FromLastPose,
};

// How Scene::step advances the scene.
enum class Stepper {
    // The default: contacts found once per step as manifolds of up to four
    // points with their depths, solved by sequential impulses over sub-steps
    // with soft contacts (accumulated, clamped, warm-started impulses),
    // sleeping by islands.
    Solver,
    // The library's own pipeline: TorvikPreCalculationOfBox, the pair pass
    // (one impulse per touching pair), the static queries and the world
    // responses, fixed separation pushes. Kept bit for bit.
    Drivers,
};

struct SceneSettings {
    Vec3 gravity{0.0, -9.81, 0.0};
    Vec3 wind{0.0, 0.0, 0.0};

    Stepper stepper = Stepper::Solver;

    // Threads of the solver step: 0 is one per core (at most 16), 1 runs it
    // on the calling thread alone. Any count gives the same result, bit for
    // bit. The scene starts its worker threads on its first step and keeps
    // them; the drivers' step always runs on the calling thread.
    int threads = 0;
    // Scenes of fewer bodies step on the calling thread (waking the threads
    // costs more than they save there).
    int threadsFromBodies = 1000;
    // From this many contacts on, the contacts are also solved on the
    // threads, colour by colour (contacts of one colour share no body), in
    // an order made for that: a pile of 10,000 boxes steps about three times
    // faster on 8 threads. Below, the impulses go in list order, which holds
    // tall stacks and pyramids best (a 20-row pyramid in colour order wants
    // 8 sub-steps). 0: always in colour order. Either way the bits depend on
    // the scene alone, never on the number of threads.
    int parallelSolveAbove = 2048;

    // Sleeping, in both steps: still bodies become resting (state -1) and
    // are no longer integrated until something wakes them. How stillness is
    // told differs: see sleepSpeed (solver) and sleepDistance (drivers).
    bool sleeping = true;
    double sleepTime = 0.3;

    // ---- the solver step (Stepper::Solver) ----
    // Ranges: substeps 1 to 1000, velocityIterations 1 to 1000,
    // relaxIterations 0 to 1000, every length, speed, rate and time below
    // finite and >= 0, gravity at most 1e5 m/s^2 and wind at most 1e5 m/s,
    // each enum one of its declared values.
    // Each step is cut into this many sub-steps; each sub-step integrates,
    // warm-starts, solves the contacts with a push-out bias and relaxes them
    // without it (so the push adds no energy).
    int substeps = 5;
    int velocityIterations = 1;  // solves with bias per sub-step
    int relaxIterations = 1;     // solves without bias per sub-step
    // Contact stiffness (Hz) and damping ratio of the soft contact; against
    // static geometry twice as stiff; either capped at a quarter of the
    // sub-step rate, where the soft step stays stable.
    double contactHertz = 60.0;
    double contactDampingRatio = 5.0;
    // Fastest speed at which overlap is pushed out (length per second).
    double maxPushSpeed = 3.0;
    // Overlap left in resting contact, and the gap within which contacts are
    // made before the boxes touch (they then only stop an approach).
    double linearSlop = 0.0005;
    double speculativeDistance = 0.02;
    // Contacts closing faster than this bounce with the pair's restitution.
    double restitutionThreshold = 1.0;
    // An island of touching bodies falls asleep when each of its bodies has
    // moved slower than sleepSpeed (at its centre and, spinning, at its
    // bounding radius) for sleepTime seconds; it wakes as a whole.
    double sleepSpeed = 0.05;

    // ---- the drivers' step (Stepper::Drivers) ----
    // Passed to the pair pass: a resting body wakes when the signed impulse
    // value of one of its contacts is >= this. The value is negative for
    // bodies that approach each other, so -infinity wakes on every contact;
    // the default (+infinity) leaves waking to wakeSpeed below.
    double wakeImpulse = std::numeric_limits<double>::infinity();

    // The drivers apply bodyInvInertia as it is, in world axes. With this on
    // the kit turns it with the body after every step (R I^-1 R^T for the
    // orientation R); off, it stays the body-frame inverse addBox computed.
    bool rotateInertia = true;

    PairPass pairPass = PairPass::Auto;
    int sweepAndPruneAbove = 64;
    WorldResponse worldResponse = WorldResponse::Friction;
    QuadProbe quadProbe = QuadProbe::FromCentre;

    // Contacts slower than this along the normal bounce with restitution 0,
    // so boxes come to rest instead of chattering.
    double restingContactSpeed = 0.5;

    // Separation: each body is moved by pairPushScale times the pushes of its
    // body-body contacts (the pair pass adds a fixed TORVIK_PAIR_PUSH along the normal per
    // contact, whatever the overlap) and by worldPushScale times its depth
    // behind static geometry: for quadrilaterals the query's push (the
    // deepest corner), for planes the query's push less all but planeMargin
    // of the TORVIK_PLANE_MARGIN it adds, for plates the depth of the mean
    // contact point (the plate query's own push is a fixed TORVIK_PLATE_PUSH
    // per corner).
    double pairPushScale = 0.01;
    double worldPushScale = 1.0;
    double planeMargin = 0.0;

    // Rolling resistance: a body in contact loses spin at about this rate
    // (1/s). Stable while contactSpinDamping * dt <= 2 * (smallest moment) /
    // (mean moment) of every body: a long box allows much less than a cube. A contact is answered
    // at one mean point, which cannot brake a box spinning about the contact normal or rocking on
    // an edge.
    double contactSpinDamping = 3.0;

    // Sleeping: a moving body that has touched something and, for sleepTime
    // seconds, stayed within sleepDistance of one position and sleepAngle
    // (radians, as the chord 2 sin(a/2) of the turn a) of one orientation
    // becomes resting, unless a body faster than wakeSpeed overlaps its
    // bounding sphere or (for its first 3 sleepTime of stillness) a corner of
    // it or of a neighbour lies more than sleepOverlap inside the other.
    // Contacts leave small velocities behind every step, so the pose, not the
    // velocity, tells stillness. A resting body wakes when a contact gives it
    // more than wakeSpeed, at its centre or, spinning, at its bounding radius.
    double sleepDistance = 0.05;
    double sleepAngle = 0.2;
    double sleepOverlap = 0.05;
    double wakeSpeed = 0.6;
};

enum class ShapeKind { Plane, Plate, Quad };

// A piece of static geometry. Plane: coord, axis, side. Plate: corners P0..P3
// across axis, normal, side. Quad: corners Q0..Q3 in cyclic order and the
// unit normal toward the free side.
struct StaticShape {
    ShapeKind kind = ShapeKind::Plane;
    int axis = 1;
    int side = 1;
    double coord = 0.0;
    std::array<Vec3, 4> corners{};
    Vec3 normal{};
};

// The body arrays, named and laid out as the drivers' parameters.
struct BodyArrays {
    std::vector<int> bodyState, bodyDeferCount, bodyDeferFlag, bodyContactCount;
    std::vector<double> bodyContactPosSum, bodyNormalSum, bodyPushSum;
    std::vector<double> bodyLinearDrag, bodyQuadDrag, bodyAngularDrag;
    std::vector<double> bodyPos, bodyMass, bodyVel, bodyQ, bodyInvInertia, bodyAngVel;
    std::vector<double> bodyPrevPos, bodyPrevQ, bodyLocalVerts, bodyVerts;
    std::vector<double> bodyBoxSize, bodyRadius, bodyRestitution, bodyFriction;
};

namespace detail {
class ThreadPool;

// The worker threads of a scene, started on first use. A copy of a scene
// starts without any (it starts its own when it first steps); a move takes
// them along.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) noexcept {}
    WorkerThreads& operator=(const WorkerThreads&) noexcept { return *this; }
    WorkerThreads(WorkerThreads&& o) noexcept : pool_(o.pool_) { o.pool_ = nullptr; }
    WorkerThreads& operator=(WorkerThreads&& o) noexcept;
    ~WorkerThreads();
    // A pool of `threads` threads (made or remade here), or null for one.
    ThreadPool* get(int threads);

private:
    ThreadPool* pool_ = nullptr;
};
}  // namespace detail

class Scene {
public:
    Scene();
    explicit Scene(const SceneSettings& settings);

    // ---- building ----
    // Room for this many bodies (0 to 16777216) in every array, so that adding
    // them copies nothing (adding grows the arrays geometrically anyway: n
    // adds cost O(n)). An allocation that fails throws std::bad_alloc and
    // leaves the scene holding what it held.
    void reserve(int bodies);
    int addBox(const BoxDesc& desc);  // returns the body index
    // Infinite plane across axis (0 = x, 1 = y, 2 = z) at coord; side (+1 or
    // -1) is where the free space lies.
    int addPlane(double coord, int axis, int side);
    // Plate across axis: P0 smaller i and j, P1 larger i, P2 opposite P0, P3
    // larger j ((i, j) the two other axes in order); normal recorded as given
    // (nonzero and finite). Plates and quadrilaterals need corners that span
    // an area (not all on one line).
    int addPlate(const std::array<Vec3, 4>& corners, const Vec3& normal, int side, int axis);
    // Quadrilateral with the normal toward its free side (normalised here).
    int addQuad(const std::array<Vec3, 4>& corners, const Vec3& normal);
    // Quadrilateral whose normal follows its winding: counter-clockwise seen
    // from the free side.
    int addQuad(const std::array<Vec3, 4>& corners);

    const SceneSettings& settings() const { return settings_; }
    void setSettings(const SceneSettings& settings);

    // ---- stepping ----
    // One step of dt, 0 < dt <= 1 s; returns what each stage did and how
    // long it took. The drivers' step integrates drag and rolling resistance
    // explicitly over the whole step, and refuses a step in which they
    // would grow the motion instead of damping it: linearDrag * dt / mass
    // above 2, or contactSpinDamping * dt above 2 * (smallest moment) /
    // (mean moment) of a body. A refused step changes nothing.
    StepProfile step(double dt);

    // ---- read-outs ----
    int bodyCount() const { return static_cast<int>(a_.bodyMass.size()); }
    std::int64_t stepCount() const { return steps_; }
    double time() const { return time_; }
    double kineticEnergy() const;
    int restingCount() const;
    // Deepest any box corner lies behind a piece of static geometry (0 for
    // none); box-box overlaps are not measured.
    double deepestPenetration() const;
    // Deepest overlap of two boxes (the smallest of the 15 separating-axis
    // overlaps, over all pairs; 0 for none).
    double deepestOverlap() const;
    // Bodies whose state is valid: every value finite.
    bool allFinite() const;
    // The contacts of the last solver step (empty after a drivers' step).
    const ContactList& contacts() const { return contacts_; }

    Vec3 position(int body) const;
    Quat orientation(int body) const;
    Vec3 velocity(int body) const;
    Vec3 angularVelocity(int body) const;
    bool isResting(int body) const;

    // ---- a host's own changes ----
    void setVelocity(int body, const Vec3& v);
    void setAngularVelocity(int body, const Vec3& w);
    void setResting(int body, bool resting);
    // Makes the body's next contacts take the deferred path (the kit then
    // resolves them through the world response).
    void setDeferCount(int body, int count);

    // ---- the arrays ----
    const BodyArrays& arrays() const { return a_; }
    const std::vector<int>& bodyState() const { return a_.bodyState; }
    const std::vector<int>& bodyDeferCount() const { return a_.bodyDeferCount; }
    const std::vector<int>& bodyDeferFlag() const { return a_.bodyDeferFlag; }
    const std::vector<int>& bodyContactCount() const { return a_.bodyContactCount; }
    const std::vector<double>& bodyContactPosSum() const { return a_.bodyContactPosSum; }
    const std::vector<double>& bodyNormalSum() const { return a_.bodyNormalSum; }
    const std::vector<double>& bodyPushSum() const { return a_.bodyPushSum; }
    const std::vector<double>& bodyLinearDrag() const { return a_.bodyLinearDrag; }
    const std::vector<double>& bodyQuadDrag() const { return a_.bodyQuadDrag; }
    const std::vector<double>& bodyAngularDrag() const { return a_.bodyAngularDrag; }
    const std::vector<double>& bodyPos() const { return a_.bodyPos; }
    const std::vector<double>& bodyMass() const { return a_.bodyMass; }
    const std::vector<double>& bodyVel() const { return a_.bodyVel; }
    const std::vector<double>& bodyQ() const { return a_.bodyQ; }
    const std::vector<double>& bodyInvInertia() const { return a_.bodyInvInertia; }
    const std::vector<double>& bodyAngVel() const { return a_.bodyAngVel; }
    const std::vector<double>& bodyPrevPos() const { return a_.bodyPrevPos; }
    const std::vector<double>& bodyPrevQ() const { return a_.bodyPrevQ; }
    const std::vector<double>& bodyLocalVerts() const { return a_.bodyLocalVerts; }
    const std::vector<double>& bodyVerts() const { return a_.bodyVerts; }
    const std::vector<double>& bodyBoxSize() const { return a_.bodyBoxSize; }
    const std::vector<double>& bodyRadius() const { return a_.bodyRadius; }
    const std::vector<double>& bodyRestitution() const { return a_.bodyRestitution; }
    const std::vector<double>& bodyFriction() const { return a_.bodyFriction; }
    // The body-frame inertia tensor addBox computed and its inverse (9 per
    // body).
    const std::vector<double>& bodyInertia() const { return inertia_; }
    const std::vector<double>& bodyInvInertiaLocal() const { return invInertiaLocal_; }

    const std::vector<StaticShape>& statics() const { return statics_; }

private:
    StepProfile stepDrivers(double dt);
    StepProfile stepSolver(double dt);
    void checkBody(int body, const char* what) const;
    bool collideWithWorld(int i, double* push);
    void rebuildCorners(int i);
    void turnInertia(int i);
    template <class F>
    void forEachBodyArray(F&& f);
    bool maySleep(int i) const;
    double cornerDepth(int a, int b) const;
    bool stillSince(int i) const;
    void restartStill(int i);

    SceneSettings settings_;
    BodyArrays a_;
    std::vector<double> inertia_;
    std::vector<double> invInertiaLocal_;
    std::vector<double> stillTime_;
    std::vector<double> stillPos_;  // pose at the start of the still time
    std::vector<double> stillQ_;
    std::vector<StaticShape> statics_;
    std::vector<double> push_;  // scratch: separation per body
    std::vector<int> moved_;    // scratch: integrated in this step
    std::vector<int> touched_;  // scratch: had a contact in this step
    SweepPruneWorkspace sweep_;
    // The solver step's state: the contacts of the last step (warm start),
    // its scratch, and per body the time spent slow and the ring of bodies
    // that fell asleep together.
    ContactList contacts_;
    ContactList previousContacts_;
    SolverWorkspace work_;
    detail::WorkerThreads workers_;
    std::int64_t steps_ = 0;
    double time_ = 0.0;
};

}  // namespace torvik::kit

#endif  // TORVIK_KIT_KIT_HPP
