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
//   const torvik::kit::BodyId id = scene.addBox(crate);
//   for (int s = 0; s < 240; ++s) scene.step(1.0 / 120);
//   double y = scene.position(id).y;             // 0.2: on the floor
//
// Bodies are named by BodyId handles, which stay valid until the body is
// removed. Its dense index (indexOf) names its place in the arrays below and
// changes when another body is removed: the last body moves into the hole.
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
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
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

// A body's handle: a slot of the scene's handle table and the generation of
// that slot. Removing the body retires the handle; a later body may reuse the
// slot, never the generation, so a stale handle is refused, never mistaken
// for another body.
struct BodyId {
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::uint32_t index = kNone;
    std::uint32_t generation = 0;
    // Names a body of some scene (Scene::contains tells whether of this one).
    bool valid() const { return index != kNone; }
    friend bool operator==(const BodyId& x, const BodyId& y) {
        return x.index == y.index && x.generation == y.generation;
    }
    friend bool operator!=(const BodyId& x, const BodyId& y) { return !(x == y); }
};

// How a box moves (the solver step; the drivers' step takes dynamic boxes
// only).
//   Dynamic:   moved by gravity, contacts, forces and the host.
//   Kinematic: moved only by the host (setVelocity, setAngularVelocity,
//              moveKinematic); infinite mass: it pushes dynamic boxes and
//              carries them by friction and is never pushed back. It meets
//              no static geometry, static box or other kinematic box.
//   Static:    never moves; a full box as static geometry. It is neither
//              integrated nor part of sleeping, and costs only its place in
//              the broad phase while nothing touches it.
enum class Motion : std::uint8_t { Dynamic, Kinematic, Static };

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
    Motion motion = Motion::Dynamic;
    // Filtering: two boxes meet when each one's layer shares a bit with the
    // other's mask. Static geometry (planes, plates, quadrilaterals) meets
    // every box.
    std::uint32_t layer = 1;
    std::uint32_t mask = 0xFFFFFFFFu;
    // A sensor reports its overlaps as contact events (ContactEvent::sensor)
    // and pushes nothing, nor is pushed.
    bool sensor = false;
};

// A change of touching between two boxes, or a box and a piece of static
// geometry, found by comparing the pairs that touched in one step with those
// of the step before (the solver step). Touching begins when the pair's
// contact pushed in the step or the two overlapped at its start (a sensor:
// overlapped), and ends when they part by more than the speculative
// distance. Pairs of bodies that rest all through a step keep touching. A
// removed body's pairs end without an event.
struct ContactEvent {
    enum class Kind : std::uint8_t { Begin, End };
    Kind kind = Kind::Begin;
    BodyId a;
    BodyId b;             // not valid() for static geometry: then shape is set
    int shape = -1;       // index into Scene::statics(), or -1
    bool sensor = false;  // one of the two is a sensor (no impulses)
    // Begin: over the pair's points, the sum of the largest normal impulse
    // each gave at once in the step (N s: about the mass times the speed
    // stopped, for an impact), and the fastest closing speed of a point at
    // the step's start (m/s, >= 0). End: both 0.
    double normalImpulse = 0.0;
    double approachSpeed = 0.0;
};

// A body that fell asleep (became resting) or woke in the last step.
struct SleepEvent {
    enum class Kind : std::uint8_t { FellAsleep, Woke };
    Kind kind = Kind::FellAsleep;
    BodyId body;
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
    // The contacts are solved on the threads colour by colour (contacts of
    // one colour share no body). From this many contacts on, the colours
    // are made for the threads (fewer and larger). Below, they keep the
    // impulses in list order, which holds tall stacks and pyramids best (a
    // 20-row pyramid in colour order wants 8 sub-steps). 0: always in colour
    // order. Either way the bits depend on the scene alone, never on the
    // number of threads.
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
    // sub-step rate, where the soft step stays stable. Against static
    // geometry or a box that does not move, a contact is stiffer still where
    // that is needed to hold its body's own weight within the slop (small
    // boxes, coarse steps).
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
struct BodyKinds;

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

// The scene's query tree (query.cpp), built on the first query after a
// change. A copy starts without one; a move takes it along.
class QueryCache {
public:
    QueryCache();
    QueryCache(const QueryCache&);
    QueryCache& operator=(const QueryCache&);
    QueryCache(QueryCache&& o) noexcept : impl_(o.impl_) { o.impl_ = nullptr; }
    QueryCache& operator=(QueryCache&& o) noexcept;
    ~QueryCache();
    struct Impl;
    Impl* impl_ = nullptr;
};

// The solver step's scratch and per-body state (kit/src/workspace.hpp),
// held by pointer so that it stays out of this header. A copy of a scene
// copies it; a move takes it along (a scene moved from makes a new one).
struct SolverWorkspace;
class Workspace {
public:
    Workspace();
    Workspace(const Workspace& o);
    Workspace& operator=(const Workspace& o);
    Workspace(Workspace&& o) noexcept;
    Workspace& operator=(Workspace&& o) noexcept;
    ~Workspace();
    // A scene moved from makes a new, empty one here.
    SolverWorkspace& get();
    const SolverWorkspace& get() const;

private:
    mutable SolverWorkspace* p_ = nullptr;
};
}  // namespace detail

// ---- queries and snapshots (query.cpp, snapshot.cpp) ----
// What a ray met first (or, for rayCastAll, each thing it met). body is the
// body index and shape -1, or body -1 and shape the index into
// Scene::statics(). normal is the unit outward normal of the surface at
// point; a ray that starts inside a box (or behind a plane) hits it at
// distance 0 with the normal against the direction.
struct RayHit {
    int body = -1;  // index of the body hit, or -1
    BodyId id;      // its handle (not valid() for static geometry)
    int shape = -1;
    Vec3 point{};
    Vec3 normal{};
    double distance = 0.0;  // along the unit direction
};

// A body (shape -1) or a piece of static geometry (body -1) that a query box
// overlaps or touches.
struct OverlapHit {
    int body = -1;
    int shape = -1;
    BodyId id;  // the body's handle (not valid() for static geometry)
};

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
    BodyId addBox(const BoxDesc& desc);
    // Removes the body in O(1): the last body moves into its place in every
    // array (its index changes, its handle does not). Every island the body
    // touched wakes; the contacts and warm starts of the others are kept (a
    // contact of the moved body whose pair order turns round starts cold).
    void removeBody(BodyId body);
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
    int restingCount() const;  // dynamic boxes resting
    // Deepest any dynamic box's corner lies behind a piece of static geometry
    // (0 for none); box-box overlaps are not measured.
    double deepestPenetration() const;
    // Deepest overlap of two boxes (the smallest of the 15 separating-axis
    // overlaps, over all pairs that meet in contacts; 0 for none).
    double deepestOverlap() const;
    // Bodies whose state is valid: every value finite.
    bool allFinite() const;
    // The contacts of the last solver step (empty after a drivers' step).
    // After a removeBody, until the next step, they may still name the
    // body indices of the end of that step.
    const ContactList& contacts() const { return contacts_; }

    // The touching pairs that began and ended in the last step (in the
    // order of the contact list; see ContactEvent), and the bodies that fell
    // asleep or woke in it (in index order).
    const std::vector<ContactEvent>& contactEvents() const { return contactEvents_; }
    const std::vector<SleepEvent>& sleepEvents() const { return sleepEvents_; }

    // ---- handles ----
    // A body given by a handle that is not in the scene (removed, never made,
    // or of another scene's slot) is refused with std::invalid_argument.
    bool contains(BodyId body) const;
    int indexOf(BodyId body) const;  // its index in the arrays, -1 if not in the scene
    BodyId idOf(int index) const;    // the handle of the body at index (0 .. bodyCount() - 1)

    Vec3 position(BodyId body) const;
    Quat orientation(BodyId body) const;
    Vec3 velocity(BodyId body) const;
    Vec3 angularVelocity(BodyId body) const;
    // Static boxes, and kinematic boxes between steps in which they stand
    // still, count as resting.
    bool isResting(BodyId body) const;
    Motion motion(BodyId body) const;

    // ---- a host's own changes ----
    // Each wakes the body's island; values are checked as addBox checks them,
    // and a refused call changes nothing. Static boxes refuse to move.
    void setVelocity(BodyId body, const Vec3& v);
    void setAngularVelocity(BodyId body, const Vec3& w);
    void setResting(BodyId body, bool resting);
    // Places the body (orientation of any finite nonzero norm); its speeds
    // are kept. A static box may be placed too.
    void setPose(BodyId body, const Vec3& position, const Quat& orientation);
    // A force at a world point and a torque, held over the next step (they
    // add up until it, and are cleared after it). Dynamic boxes only, as for
    // applyImpulse: kinematic and static boxes refuse them.
    void applyForce(BodyId body, const Vec3& force, const Vec3& worldPoint);
    void applyTorque(BodyId body, const Vec3& torque);
    // An impulse at a world point, now: the velocities change at once.
    void applyImpulse(BodyId body, const Vec3& impulse, const Vec3& worldPoint);
    // A kinematic box reaches this pose at the end of the next step of dt
    // (the velocities that take it there are set; after that step they are
    // zero again unless the host moves it on).
    void moveKinematic(BodyId body, const Vec3& position, const Quat& orientation, double dt);
    // Makes the body's next contacts take the deferred path (the kit then
    // resolves them through the world response).
    void setDeferCount(BodyId body, int count);
    // The body's friction (finite, >= 0) and restitution (0 to 1), used from
    // the next step on.
    void setFriction(BodyId body, double friction);
    void setRestitution(BodyId body, double restitution);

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
    // Each body's collision layer (BoxDesc::layer), by index.
    const std::vector<std::uint32_t>& bodyLayers() const { return layer_; }

    // ---- queries ----
    // A body is found when its layer (BoxDesc::layer) is in `mask`; static
    // geometry is on layer 1. Bodies are found through a bounding-
    // volume tree over their world boxes, built by the first query after a
    // change of the scene and kept until the next one; static geometry is
    // tested piece by piece. Queries change nothing and may run on many
    // threads at once, as long as nothing changes the scene meanwhile (the
    // first of them builds the tree under a lock). direction: finite,
    // nonzero, any length (normalised here); maxDistance >= 0 (may be
    // infinite). Ties in distance go to the lower body index, bodies before
    // static geometry.
    std::optional<RayHit> rayCast(const Vec3& origin, const Vec3& direction, double maxDistance,
                                  std::uint32_t mask = ~0u) const;
    // Every body and piece of geometry along the ray within maxDistance,
    // nearest first (ties as above).
    std::vector<RayHit> rayCastAll(const Vec3& origin, const Vec3& direction, double maxDistance,
                                   std::uint32_t mask = ~0u) const;
    // Bodies (ascending), then static geometry (ascending), that a box of
    // edge lengths `size` at `center` turned by `orientation` overlaps or
    // touches.
    std::vector<OverlapHit> overlapBox(const Vec3& center, const Vec3& size,
                                       const Quat& orientation, std::uint32_t mask = ~0u) const;
    // Builds the query tree now (queries do it themselves when needed).
    void prepareQueries() const;

    // ---- snapshots ----
    // Everything the next steps depend on, as bytes that load on any target
    // (little-endian throughout, versioned, with a checksum): loading and
    // stepping gives the bits the saved scene would have given, on any
    // number of threads. load refuses a truncated, damaged, foreign or
    // newer buffer with std::invalid_argument saying what is wrong.
    std::vector<std::uint8_t> save() const;
    static Scene load(const std::uint8_t* data, std::size_t size);

private:
    template <class S, class V>
    static void visitSnapshot(S& scene, V& visit);
    // Bumped by every change of poses, bodies or static geometry; the query
    // tree is rebuilt when it differs from the one it was built for. A new
    // call that moves, adds or removes anything must bump it too.
    std::uint64_t version_ = 0;
    detail::QueryCache queries_;

    StepProfile stepDrivers(double dt);
    StepProfile stepSolver(double dt);
    int bodyIndex(BodyId body, const char* where) const;  // or throws
    int dynamicIndex(BodyId body, const char* where) const;
    void wakeBody(int i);
    void wakeTouching(int i);
    void settleContacts();
    void beginStep(double dt);
    void endStep();
    void recordContactEvents();
    void bindKinds(detail::BodyKinds& kinds) const;
    // The last body's values into index hole of every per-body array, which
    // then lose their last body.
    void moveLastInto(std::size_t hole);
    void checkHeld(const char* where, int i, const Vec3& force, const Vec3& torque) const;
    bool isDynamicIndex(int i) const { return motion_[static_cast<std::size_t>(i)] == 0; }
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
    // Per body: its handle slot, motion kind (Motion), filter, sensor flag,
    // the force and torque held over the next step, and its index at the end
    // of the last step (-1 for bodies added since a removal).
    std::vector<std::uint32_t> handle_;
    std::vector<std::uint8_t> motion_;
    std::vector<std::uint32_t> layer_, mask_;
    std::vector<std::uint8_t> sensor_;
    std::vector<double> force_, torque_;
    std::vector<int> origin_;
    // The handle table: per slot its generation and its body's index (-1
    // while free), and the free slots.
    struct HandleSlot {
        std::uint32_t generation = 0;
        int body = -1;
    };
    std::vector<HandleSlot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    // Removals since the last step: its contacts and touching pairs name the
    // indices of then (renamed at the next step, or when needed).
    bool renamed_ = false;
    int lastCount_ = 0;
    bool anyForce_ = false;
    bool anyKinematic_ = false;
    bool anyFilter_ = false;
    // Kinematic boxes sent to a pose over the next step.
    struct KinematicTarget {
        int body;
        double position[3];
        double orientation[4];
    };
    std::vector<KinematicTarget> targets_;
    // The pairs touching after the last step (Contact::key order), the
    // events of the last step, and the states at its start.
    std::vector<std::uint64_t> touchingPairs_;
    std::vector<std::uint64_t> touchingScratch_;
    std::vector<ContactEvent> contactEvents_;
    std::vector<SleepEvent> sleepEvents_;
    std::vector<int> stateBefore_;
    std::vector<int> moved_;    // scratch: integrated in this step
    std::vector<int> touched_;  // scratch: had a contact in this step
    SweepPruneWorkspace sweep_;
    // The solver step's state: the contacts of the last step (warm start),
    // its scratch, and per body the time spent slow and the ring of bodies
    // that fell asleep together.
    ContactList contacts_;
    ContactList previousContacts_;
    detail::Workspace work_;
    detail::WorkerThreads workers_;
    std::int64_t steps_ = 0;
    double time_ = 0.0;
};

}  // namespace torvik::kit

#endif  // TORVIK_KIT_KIT_HPP
