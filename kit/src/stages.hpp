// The stages of the solver step. Each takes the scene's arrays through one
// context and the contact list; each file's opening comment names what it
// reads and writes.
#ifndef TORVIK_KIT_STAGES_HPP
#define TORVIK_KIT_STAGES_HPP

#include <cstddef>
#include <vector>

#include "torvik/contact.hpp"
#include "torvik/kit.hpp"
#include "workspace.hpp"

namespace torvik::kit::detail {

class ThreadPool;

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
};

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

// Unit orientations, world corners and world-frame inverse inertia.
void finishBodies(StageContext& c);

// Islands of touching bodies that stayed slow fall asleep together. Returns
// the number of resting bodies.
int updateSleep(StageContext& c, const ContactList& contacts);

// Wakes body i and every body that fell asleep with it.
void wakeIsland(StageContext& c, int i);

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_STAGES_HPP
