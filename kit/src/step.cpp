// Scene::step: the solver step as its table of contents. Each stage is a
// function of its own file; the contact list is the data they pass along.
//
//   prepare     integrate.cpp       wake, inverse masses and world inertia
//   contacts    contacts.cpp        candidate pairs, manifolds, warm start
//   solve       solver.cpp          sub-steps: velocities, contacts, positions
//   continuous  continuous.cpp      fast bodies swept against what they pass
//   finish      integrate.cpp       corners and inertia of the new poses
//   sleep       sleep.cpp           islands of still bodies fall asleep
//
// What the stages share is derived here once: the sub-step h, 1/h and the
// softness of the contacts (StepPlan), and the threads. Which stage runs on
// how many threads:
//
//   fewer bodies than threadsFromBodies    every stage on the calling thread
//   otherwise, prepare, contacts, finish   parallel loops on the scene's
//     and the solver's rows                threads (grains in stages.hpp)
//   the solver's sub-steps                 one team run on the scene's
//                                          threads from kSolveTeamFrom
//                                          contacts on: fixed shares of each
//                                          colour, a barrier between colours
//   continuous, sleep                      the calling thread
//
// None of that changes the bits: the colours the solver goes through depend
// on the number of contacts alone (parallelSolveAbove).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "stages.hpp"
#include "thread_pool.hpp"
#include "torvik/kit.hpp"

namespace torvik::kit {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.14159265358979323846;

// The solver's sub-steps go to the threads from this many contacts on.
constexpr std::size_t kSolveTeamFrom = 256;

detail::Softness makeSoft(double hertz, double zeta, double h) {
    if (hertz == 0.0) return detail::Softness{};
    const double omega = 2.0 * kPi * hertz;
    const double a1 = 2.0 * zeta + h * omega;
    const double a2 = h * omega * a1;
    // a2 / (1 + a2) written so that a damping ratio near the largest double
    // (a2 infinite) gives a stiff contact, not 0 times infinity.
    return detail::Softness{omega / a1, 1.0 / (1.0 + 1.0 / a2), 1.0 / (1.0 + a2)};
}

detail::StepPlan planStep(const SceneSettings& st, double dt) {
    detail::StepPlan plan;
    plan.substeps = std::max(1, st.substeps);
    plan.h = dt / plan.substeps;
    plan.invH = 1.0 / plan.h;
    // Stiffer against static geometry, which does not give way; neither
    // beyond a quarter of the sub-step rate, where the soft step stays stable.
    const double cap = 0.25 / plan.h;
    plan.soft = makeSoft(std::min(st.contactHertz, cap), st.contactDampingRatio, plan.h);
    plan.staticSoft =
        makeSoft(std::min(2.0 * st.contactHertz, cap), st.contactDampingRatio, plan.h);
    return plan;
}

detail::SolvePlan planSolve(const SceneSettings& st, std::size_t contacts,
                            detail::ThreadPool* pool) {
    detail::SolvePlan plan;
    // A count of contacts, not of threads: the bits never depend on the threads.
    plan.greedyColours =
        static_cast<long long>(contacts) >= static_cast<long long>(st.parallelSolveAbove);
    plan.team = contacts >= kSolveTeamFrom ? pool : nullptr;
    return plan;
}

double since(Clock::time_point& t) {
    const Clock::time_point now = Clock::now();
    const double s = std::chrono::duration<double>(now - t).count();
    t = now;
    return s;
}

}  // namespace

StepProfile Scene::step(double dt) {
    detail::checkStep(settings_, a_, inertia_, dt);
    const Clock::time_point start = Clock::now();
    beginStep(dt);  // bodies.cpp: the host's changes since the last step
    StepProfile p = settings_.stepper == Stepper::Drivers ? stepDrivers(dt) : stepSolver(dt);
    endStep();  // bodies.cpp: events, forces cleared
    p.totalTime = std::chrono::duration<double>(Clock::now() - start).count();
    ++steps_;
    ++version_;
    time_ += dt;
    return p;
}

StepProfile Scene::stepSolver(double dt) {
    StepProfile p;
    // A small scene steps on the calling thread: waking the threads would
    // cost more than they save.
    const bool threaded = bodyCount() >= settings_.threadsFromBodies;
    detail::ThreadPool* const pool =
        threaded ? workers_.get(detail::threadCount(settings_.threads)) : nullptr;
    const detail::StepPlan plan = planStep(settings_, dt);
    detail::StageContext c{settings_,        a_, statics_, work_.get(), inertia_,
                           invInertiaLocal_, dt, pool,     plan};
    bindKinds(c.kinds);
    if (c.work.readiedVersion != version_) c.work.readied = 0;
    c.work.readiedVersion = version_ + 1;  // step() bumps it once done
    Clock::time_point t = Clock::now();
    p.bodiesMoved = detail::prepareBodies(c);
    p.prepareTime = since(t);
    contacts_.swap(previousContacts_);
    p.candidatePairs = detail::findContacts(c, previousContacts_, contacts_);
    p.contactTime = since(t);
    p.iterations =
        detail::solveContacts(c, planSolve(settings_, contacts_.size(), pool), contacts_);
    p.solveTime = since(t);
    detail::sweepFastBodies(c, contacts_);
    p.continuousTime = since(t);
    detail::finishBodies(c, contacts_);
    p.finishTime = since(t);
    p.bodiesAsleep = detail::updateSleep(c, contacts_);
    p.sleepTime = since(t);
    p.contacts = static_cast<int>(contacts_.size());
    for (const Contact& k : contacts_) p.contactPoints += k.pointCount;
    return p;
}

}  // namespace torvik::kit
