// Scene::step: the solver step as its table of contents. Each stage is a
// function of its own file; the contact list is the data they pass along.
//
//   prepare     integrate.cpp       wake, inverse masses and world inertia
//   contacts    contacts.cpp        candidate pairs, manifolds, warm start
//   solve       solver.cpp          sub-steps: velocities, contacts, positions
//   continuous  continuous.cpp      fast bodies swept against what they pass
//   finish      integrate.cpp       corners and inertia of the new poses
//   sleep       sleep.cpp           islands of still bodies fall asleep
#include <chrono>
#include <cmath>
#include <string>

#include "stages.hpp"
#include "thread_pool.hpp"
#include "torvik/kit.hpp"

namespace torvik::kit {

namespace {

using Clock = std::chrono::steady_clock;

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
    detail::StageContext c{
        settings_, a_,
        statics_,  work_,
        inertia_,  invInertiaLocal_,
        dt,        threaded ? workers_.get(detail::threadCount(settings_.threads)) : nullptr};
    bindKinds(c.kinds);
    Clock::time_point t = Clock::now();
    p.bodiesMoved = detail::prepareBodies(c);
    p.prepareTime = since(t);
    contacts_.swap(previousContacts_);
    p.candidatePairs = detail::findContacts(c, previousContacts_, contacts_);
    p.contactTime = since(t);
    p.iterations = detail::solveContacts(c, contacts_);
    p.solveTime = since(t);
    detail::sweepFastBodies(c, contacts_);
    p.continuousTime = since(t);
    detail::finishBodies(c);
    p.finishTime = since(t);
    p.bodiesAsleep = detail::updateSleep(c, contacts_);
    p.sleepTime = since(t);
    p.contacts = static_cast<int>(contacts_.size());
    for (const Contact& k : contacts_) p.contactPoints += k.pointCount;
    return p;
}

}  // namespace torvik::kit
