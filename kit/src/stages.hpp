// The stages of the solver step. Each takes the scene's arrays through one
// context and the contact list; each file's opening comment names what it
// reads and writes.
#ifndef TORVIK_KIT_STAGES_HPP
#define TORVIK_KIT_STAGES_HPP

#include <vector>

#include "torvik/contact.hpp"
#include "torvik/kit.hpp"

namespace torvik::kit::detail {

class ThreadPool;

struct StageContext {
    const SceneSettings& settings;
    BodyArrays& a;
    const std::vector<StaticShape>& statics;
    SolverWorkspace& work;
    const std::vector<double>& inertia;          // body-frame tensors, 9 per body
    const std::vector<double>& invInertiaLocal;  // their inverses
    double dt;
    ThreadPool* pool;  // null: everything on the calling thread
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

// The sub-steps. Returns the number of velocity passes over the contacts.
int solveContacts(StageContext& c, ContactList& contacts);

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
