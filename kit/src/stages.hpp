// The stages of the solver step. Each takes the scene's arrays through one
// context and the contact list; each file's opening comment names what it
// reads and writes.
#ifndef TORVIK_KIT_STAGES_HPP
#define TORVIK_KIT_STAGES_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "body_state.hpp"
#include "torvik/contact.hpp"
#include "torvik/kit.hpp"
#include "workspace.hpp"

namespace torvik::kit::detail {

class ThreadPool;

// What sets bodies apart, per body (the scene's arrays; a null array when
// no body of the scene has that feature, so that a scene without them takes
// the plain paths).
struct BodyKinds {
    const std::uint8_t* motion = nullptr;  // Motion; null: every body dynamic
    // Filter and sensors; null (all three) when every pair of bodies meets:
    // every body dynamic, no filter and no sensor.
    const std::uint8_t* sensor = nullptr;  // 1 for a sensor
    const std::uint32_t* layer = nullptr;
    const std::uint32_t* mask = nullptr;
    const double* force = nullptr;  // 3 per body, held over the step; null: none
    const double* torque = nullptr;
};

// Items per chunk of the stages' parallel loops (parallelFor), in one place.
// A loop shorter than its grain runs on the calling thread.
namespace grain {
constexpr std::size_t kBodies = 1024;  // per-body loops: prepare, finish
constexpr std::size_t kContacts = 32;  // the solver's rows, per contact
}  // namespace grain

// A soft contact as a spring-damper over one sub-step (see solver.cpp).
struct Softness {
    double biasRate = 0.0;
    double massScale = 1.0;
    double impulseScale = 0.0;
};

// What the step derives once from the settings and dt (step.cpp); the
// stages read it and none writes it.
struct StepPlan {
    int substeps = 1;
    double h = 0.0;       // dt / substeps
    double invH = 0.0;    // 1 / h
    Softness soft;        // body-body contacts
    Softness staticSoft;  // contacts with static geometry
};

// How the solver runs, decided by step.cpp once the contacts are known.
struct SolvePlan {
    // Colours made for threads (fewer, larger) rather than those that keep
    // list order; from SceneSettings::parallelSolveAbove contacts on, a
    // count of contacts, so that the bits never depend on the threads.
    bool greedyColours = false;
    // The sub-steps run as one team run on these threads; null: on the
    // calling thread. Either way the same bits.
    ThreadPool* team = nullptr;
};

// The scene as the stages see it. The references are the scene's; dt and
// pool are fixed for the step.
struct StageContext {
    const SceneSettings& settings;
    BodyArrays& a;
    const std::vector<StaticShape>& statics;
    SolverWorkspace& work;
    const std::vector<double>& inertia;          // body-frame tensors, 9 per body
    const std::vector<double>& invInertiaLocal;  // their inverses
    const double dt;
    // The threads of the stages' parallel loops; null: everything on the
    // calling thread.
    ThreadPool* const pool;
    const StepPlan& plan;
    BodyKinds kinds{};
};

// A dynamic body (gravity, contacts and forces move it).
inline bool isDynamic(const StageContext& c, int i) {
    return c.kinds.motion == nullptr || c.kinds.motion[i] == 0;
}

// A kinematic body that moves in this step (awake: the host gave it a speed
// or a pose). It is integrated with its own velocities only.
inline bool movesKinematic(const StageContext& c, int i) {
    return c.kinds.motion != nullptr && c.kinds.motion[i] == 1 && c.a.bodyState[i] != kResting;
}

// Whether bodies i and j meet: 0 not at all (filtered out, or both of
// infinite mass), 1 in a contact, 2 as a sensor overlap.
inline int pairMeets(const StageContext& c, int i, int j) {
    const BodyKinds& k = c.kinds;
    if (k.layer == nullptr) return 1;
    if ((k.layer[i] & k.mask[j]) == 0u || (k.layer[j] & k.mask[i]) == 0u) return 0;
    const bool sensor = k.sensor[i] != 0 || k.sensor[j] != 0;
    if (!sensor && !isDynamic(c, i) && !isDynamic(c, j)) return 0;
    return sensor ? 2 : 1;
}

inline bool isSensor(const StageContext& c, int i) {
    return c.kinds.sensor != nullptr && c.kinds.sensor[i] != 0;
}

// Whether body i, awake, meets static geometry: dynamic boxes and sensors.
inline bool meetsStatics(const StageContext& c, int i) {
    if (c.a.bodyState[i] == kResting) return false;
    return isDynamic(c, i) || isSensor(c, i);
}

// The longest step Scene::step takes (seconds).
constexpr double kMaxStep = 1.0;

// Throws std::invalid_argument unless dt is positive, finite and at most
// kMaxStep, and, for the drivers' step, unless its explicit drag and rolling
// resistance stay stable at dt. Nothing is changed.
void checkStep(const SceneSettings& settings, const BodyArrays& a,
               const std::vector<double>& inertia, double dt);

// Wakes bodies the host set moving, sizes the workspace, saves the poses the
// step starts from and sets each moving body's inverse mass and world-frame
// inverse inertia. Returns the number of moving bodies.
int prepareBodies(StageContext& c);

// Candidate pairs from the broad phase, their manifolds and the manifolds
// against static geometry, in key order, warm-started from `previous`.
// Returns the number of candidate pairs.
int findContacts(StageContext& c, const ContactList& previous, ContactList& contacts);

// The sub-steps, on the threads of solve.team (none: the calling thread),
// in the colour order it names. Returns the number of velocity passes over
// the contacts.
int solveContacts(StageContext& c, const SolvePlan& solve, ContactList& contacts);

// Bodies that moved far in this step, checked against what they passed.
void sweepFastBodies(StageContext& c, const ContactList& contacts);

// Unit orientations, world corners and world-frame inverse inertia; the
// push-out velocities the solve left on the contacts' bodies cleared.
void finishBodies(StageContext& c, const ContactList& contacts);

// Islands of touching bodies that stayed slow fall asleep together. Returns
// the number of resting bodies.
int updateSleep(StageContext& c, const ContactList& contacts);

// Wakes body i and every body that fell asleep with it.
void wakeIsland(StageContext& c, int i);

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_STAGES_HPP
