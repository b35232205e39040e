// The scene's bodies by handle: the handle table, removal, the host's actions
// on bodies (poses, forces, impulses, kinematic targets) and what a step
// reports of them (contact and sleep events).
//
// Handles: a table of slots, each with a generation and the index of its
// body (-1 while free). Removal retires the handle (its generation goes up),
// so a stale handle is refused; the last body moves into the hole of every
// per-body array and its slot is told its new index.
//
// The contacts of the last step (the warm start) and its touching pairs name
// bodies by index. Each body remembers its index at the end of the last step
// (origin_); after removals the lists are renamed once, at the next step or
// when a removal needs them, and pairs of removed bodies dropped.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "body_math.hpp"
#include "body_state.hpp"
#include "checks.hpp"
#include "stages.hpp"
#include "torvik/kit.hpp"

namespace torvik::kit {
namespace {

constexpr std::uint8_t kKinematic = static_cast<std::uint8_t>(Motion::Kinematic);
constexpr std::uint32_t kShapeBit = 0x80000000u;

std::string idText(BodyId id) {
    return "body (index " + std::to_string(id.index) + ", generation " +
           std::to_string(id.generation) + ")";
}

const double* vec(const Vec3& v, double* out) {
    out[0] = v.x, out[1] = v.y, out[2] = v.z;
    return out;
}

template <class T>
void roomForOneMore(std::vector<T>& v) {
    if (v.size() == v.capacity()) v.reserve(2 * v.size() + 8);
}

}  // namespace

bool Scene::contains(BodyId id) const {
    return id.index < slots_.size() && slots_[id.index].generation == id.generation &&
           slots_[id.index].body >= 0;
}

int Scene::indexOf(BodyId id) const { return contains(id) ? slots_[id.index].body : -1; }

BodyId Scene::idOf(int index) const {
    if (index < 0 || index >= bodyCount())
        detail::refuseCall("idOf", "index is not a body index, got " + std::to_string(index));
    const std::uint32_t slot = handle_[static_cast<std::size_t>(index)];
    return BodyId{slot, slots_[slot].generation};
}

int Scene::bodyIndex(BodyId id, const char* where) const {
    if (!contains(id))
        detail::refuseCall(where, idText(id) + " is not in the scene (removed, or never of it)");
    return slots_[id.index].body;
}

int Scene::dynamicIndex(BodyId id, const char* where) const {
    const int i = bodyIndex(id, where);
    if (!isDynamicIndex(i))
        detail::refuseCall(where,
                           idText(id) + " is " +
                               (motion_[static_cast<std::size_t>(i)] == kKinematic ? "kinematic"
                                                                                   : "static") +
                               ": only dynamic boxes take it");
    return i;
}

// Wakes body i and every body that fell asleep with it, between steps.
void Scene::wakeBody(int i) {
    if (!isDynamicIndex(i)) return;
    work_.get().scanAll = true;  // the next step looks at every body
    std::vector<int>& ring = work_.get().sleepRing;
    std::vector<double>& slow = work_.get().slowTime;
    const auto wakeOne = [&](int j) {
        if (a_.bodyState[static_cast<std::size_t>(j)] != detail::kResting || !isDynamicIndex(j))
            return;
        a_.bodyState[static_cast<std::size_t>(j)] = 0;
        if (static_cast<std::size_t>(j) < slow.size()) slow[static_cast<std::size_t>(j)] = 0.0;
        restartStill(j);
    };
    if (static_cast<std::size_t>(i) >= ring.size()) {
        wakeOne(i);
        return;
    }
    int j = i;
    do {
        const int next = ring[static_cast<std::size_t>(j)];
        ring[static_cast<std::size_t>(j)] = j;
        wakeOne(j);
        j = next;
    } while (j != i);
}

// Wakes the islands of the bodies that touched body i in the last step (or
// rest on it): for kinematic and static boxes, which belong to no island.
void Scene::wakeTouching(int i) {
    settleContacts();
    const std::uint32_t u = static_cast<std::uint32_t>(i);
    for (const std::uint64_t key : touchingPairs_) {
        const std::uint32_t hi = static_cast<std::uint32_t>(key >> 32);
        const std::uint32_t lo = static_cast<std::uint32_t>(key);
        if ((lo & kShapeBit) != 0u) continue;
        if (hi == u) wakeBody(static_cast<int>(lo));
        if (lo == u) wakeBody(static_cast<int>(hi));
    }
}

void Scene::settleContacts() {
    if (!renamed_) return;
    renamed_ = false;
    const int n = bodyCount();
    const std::size_t old = static_cast<std::size_t>(lastCount_);
    std::vector<int> to(old, -1);
    for (int i = 0; i < n; ++i) {
        const int o = origin_[static_cast<std::size_t>(i)];
        if (o >= 0 && static_cast<std::size_t>(o) < old) to[static_cast<std::size_t>(o)] = i;
        origin_[static_cast<std::size_t>(i)] = i;
    }
    lastCount_ = n;
    const auto rename = [&](int b) {
        return b >= 0 && static_cast<std::size_t>(b) < old ? to[static_cast<std::size_t>(b)] : -1;
    };
    // The warm start: a contact whose bodies changed order is dropped (its
    // points' features name the two bodies in order).
    std::size_t kept = 0;
    for (std::size_t c = 0; c < contacts_.size(); ++c) {
        Contact k = contacts_[c];
        k.bodyA = rename(k.bodyA);
        if (k.bodyA < 0) continue;
        if (k.bodyB >= 0) {
            k.bodyB = rename(k.bodyB);
            if (k.bodyB < 0 || k.bodyB < k.bodyA) continue;
        }
        contacts_[kept++] = k;
    }
    contacts_.resize(kept);
    std::sort(contacts_.begin(), contacts_.end(),
              [](const Contact& x, const Contact& y) { return x.key() < y.key(); });
    kept = 0;
    for (std::size_t p = 0; p < touchingPairs_.size(); ++p) {
        const std::uint64_t key = touchingPairs_[p];
        const int a = rename(static_cast<int>(key >> 32));
        std::uint32_t lo = static_cast<std::uint32_t>(key);
        if (a < 0) continue;
        std::uint32_t hi = static_cast<std::uint32_t>(a);
        if ((lo & kShapeBit) == 0u) {
            const int b = rename(static_cast<int>(lo));
            if (b < 0) continue;
            lo = static_cast<std::uint32_t>(b);
            if (lo < hi) std::swap(lo, hi);
        }
        touchingPairs_[kept++] = (static_cast<std::uint64_t>(hi) << 32) | lo;
    }
    touchingPairs_.resize(kept);
    std::sort(touchingPairs_.begin(), touchingPairs_.end());
    work_.get().touchesValid = false;
}

void Scene::removeBody(BodyId id) {
    const int h = bodyIndex(id, "removeBody");
    const int last = bodyCount() - 1;
    roomForOneMore(freeSlots_);
    if (isDynamicIndex(h)) {
        wakeBody(h);
    } else {
        wakeTouching(h);
    }
    const std::size_t uh = static_cast<std::size_t>(h), ul = static_cast<std::size_t>(last);
    // The sleep ring and slow time of the last body move with it.
    std::vector<int>& ring = work_.get().sleepRing;
    std::vector<double>& slow = work_.get().slowTime;
    if (ul < ring.size()) {
        if (h != last) {
            if (ring[ul] != last) {
                int p = ring[ul];
                while (ring[static_cast<std::size_t>(p)] != last)
                    p = ring[static_cast<std::size_t>(p)];
                ring[static_cast<std::size_t>(p)] = h;
                ring[uh] = ring[ul];
            } else {
                ring[uh] = h;
            }
        }
        ring.resize(ul);
    } else if (uh < ring.size()) {
        ring[uh] = h;
    }
    if (ul < slow.size()) {
        slow[uh] = slow[ul];
        slow.resize(ul);
    } else if (uh < slow.size()) {
        slow[uh] = 0.0;
    }
    const std::uint32_t slotH = handle_[uh], slotL = handle_[ul];
    moveLastInto(uh);
    slots_[slotL].body = h;
    HandleSlot& s = slots_[slotH];
    s.body = -1;
    // A slot whose generation would wrap is retired.
    if (++s.generation != 0xFFFFFFFFu) freeSlots_.push_back(slotH);
    // Kinematic targets: the removed body's go, the moved body's follow it.
    std::size_t kept = 0;
    for (std::size_t t = 0; t < targets_.size(); ++t) {
        KinematicTarget k = targets_[t];
        if (k.body == h) continue;
        if (k.body == last) k.body = h;
        targets_[kept++] = k;
    }
    targets_.resize(kept);
    renamed_ = true;
    ++version_;
}

void Scene::setPose(BodyId id, const Vec3& position, const Quat& orientation) {
    const char* w = "setPose";
    const int i = bodyIndex(id, w);
    detail::checkFinite(w, "position", position);
    double q[4];
    detail::checkOrientation(w, orientation, q);
    if (isDynamicIndex(i)) {
        wakeBody(i);
    } else {
        wakeTouching(i);                                // what rested on it where it was
        a_.bodyState[static_cast<std::size_t>(i)] = 0;  // wakes what it meets where it goes
        work_.get().scanAll = true;
    }
    const double p[3] = {position.x, position.y, position.z};
    for (int k = 0; k < 3; ++k) a_.bodyPos[3 * i + k] = a_.bodyPrevPos[3 * i + k] = p[k];
    for (int k = 0; k < 4; ++k) a_.bodyQ[4 * i + k] = a_.bodyPrevQ[4 * i + k] = q[k];
    rebuildCorners(i);
    if (settings_.rotateInertia || settings_.stepper == Stepper::Solver) turnInertia(i);
    restartStill(i);
    ++version_;
}

void Scene::applyImpulse(BodyId id, const Vec3& impulse, const Vec3& worldPoint) {
    const char* w = "applyImpulse";
    const int i = dynamicIndex(id, w);
    detail::checkFinite(w, "impulse", impulse);
    detail::checkFinite(w, "worldPoint", worldPoint);
    double J[3], P[3], arm[3], L[3], invI[9], dw[3];
    vec(impulse, J);
    vec(worldPoint, P);
    const double* x = &a_.bodyPos[3 * i];
    for (int k = 0; k < 3; ++k) arm[k] = P[k] - x[k];
    detail::cross3(L, arm, J);
    detail::turnMatrix(invI, &invInertiaLocal_[9 * i], &a_.bodyQ[4 * i]);
    detail::mulMat3(dw, invI, L);
    const double m = a_.bodyMass[i];
    const double* v = &a_.bodyVel[3 * i];
    const double* o = &a_.bodyAngVel[3 * i];
    const Vec3 nv{v[0] + J[0] / m, v[1] + J[1] / m, v[2] + J[2] / m};
    const Vec3 no{o[0] + dw[0], o[1] + dw[1], o[2] + dw[2]};
    detail::checkVelocity(w, "velocity after the impulse", nv);
    detail::checkSpin(w, "angularVelocity after the impulse", no);
    wakeBody(i);
    a_.bodyVel[3 * i] = nv.x, a_.bodyVel[3 * i + 1] = nv.y, a_.bodyVel[3 * i + 2] = nv.z;
    a_.bodyAngVel[3 * i] = no.x, a_.bodyAngVel[3 * i + 1] = no.y, a_.bodyAngVel[3 * i + 2] = no.z;
}

// The force and torque held on body i, summed, may give at most the speeds
// a body may have within a second (the longest step).
void Scene::checkHeld(const char* w, int i, const Vec3& force, const Vec3& torque) const {
    const double m = a_.bodyMass[i];
    const Vec3 acc{force.x / m, force.y / m, force.z / m};
    detail::checkVelocity(w, "force per mass, summed over the held forces (m/s^2),", acc);
    double invI[9], t[3], alpha[3];
    detail::turnMatrix(invI, &invInertiaLocal_[9 * i], &a_.bodyQ[4 * i]);
    detail::mulMat3(alpha, invI, vec(torque, t));
    detail::checkSpin(w, "torque per moment, summed over the held torques (rad/s^2),",
                      Vec3{alpha[0], alpha[1], alpha[2]});
}

void Scene::applyForce(BodyId id, const Vec3& force, const Vec3& worldPoint) {
    const char* w = "applyForce";
    const int i = dynamicIndex(id, w);
    detail::checkFinite(w, "force", force);
    detail::checkFinite(w, "worldPoint", worldPoint);
    double F[3], P[3], arm[3], T[3];
    vec(force, F);
    vec(worldPoint, P);
    const double* x = &a_.bodyPos[3 * i];
    for (int k = 0; k < 3; ++k) arm[k] = P[k] - x[k];
    detail::cross3(T, arm, F);
    double* f = &force_[3 * static_cast<std::size_t>(i)];
    double* t = &torque_[3 * static_cast<std::size_t>(i)];
    const Vec3 nf{f[0] + F[0], f[1] + F[1], f[2] + F[2]};
    const Vec3 nt{t[0] + T[0], t[1] + T[1], t[2] + T[2]};
    checkHeld(w, i, nf, nt);
    wakeBody(i);
    f[0] = nf.x, f[1] = nf.y, f[2] = nf.z;
    t[0] = nt.x, t[1] = nt.y, t[2] = nt.z;
    anyForce_ = true;
}

void Scene::applyTorque(BodyId id, const Vec3& torque) {
    const char* w = "applyTorque";
    const int i = dynamicIndex(id, w);
    detail::checkFinite(w, "torque", torque);
    double* t = &torque_[3 * static_cast<std::size_t>(i)];
    const Vec3 nt{t[0] + torque.x, t[1] + torque.y, t[2] + torque.z};
    const double* f = &force_[3 * static_cast<std::size_t>(i)];
    checkHeld(w, i, Vec3{f[0], f[1], f[2]}, nt);
    wakeBody(i);
    t[0] = nt.x, t[1] = nt.y, t[2] = nt.z;
    anyForce_ = true;
}

void Scene::moveKinematic(BodyId id, const Vec3& position, const Quat& orientation, double dt) {
    const char* w = "moveKinematic";
    const int i = bodyIndex(id, w);
    if (motion_[static_cast<std::size_t>(i)] != kKinematic)
        detail::refuseCall(w, idText(id) + " is not kinematic");
    detail::checkFinite(w, "position", position);
    double q[4];
    detail::checkOrientation(w, orientation, q);
    detail::checkFinite(w, "dt", dt);
    if (!(dt > 0.0) || dt > detail::kMaxStep)
        detail::refuseCall(w, "dt must be positive and at most 1 s, got " + std::to_string(dt));
    const double* x = &a_.bodyPos[3 * i];
    const Vec3 v{(position.x - x[0]) / dt, (position.y - x[1]) / dt, (position.z - x[2]) / dt};
    // The turn from the current orientation to q: d = q conj(q0), on the
    // short way round, as an angle about an axis.
    const double* o = &a_.bodyQ[4 * i];
    double d[4] = {q[3] * -o[0] + q[0] * o[3] + (q[1] * -o[2] - q[2] * -o[1]),
                   q[3] * -o[1] + q[1] * o[3] + (q[2] * -o[0] - q[0] * -o[2]),
                   q[3] * -o[2] + q[2] * o[3] + (q[0] * -o[1] - q[1] * -o[0]),
                   q[3] * o[3] - (q[0] * -o[0] + q[1] * -o[1] + q[2] * -o[2])};
    if (d[3] < 0.0)
        for (double& c : d) c = -c;
    const double s = detail::len3(d);
    Vec3 spin{};
    if (s > 0.0) {
        const double angle = 2.0 * std::atan2(s, d[3]);
        spin = Vec3{d[0] / s * angle / dt, d[1] / s * angle / dt, d[2] / s * angle / dt};
    }
    detail::checkVelocity(w, "velocity to reach the position", v);
    detail::checkSpin(w, "angularVelocity to reach the orientation", spin);
    roomForOneMore(targets_);
    work_.get().scanAll = true;  // a resting kinematic box set moving
    KinematicTarget t{i, {position.x, position.y, position.z}, {q[0], q[1], q[2], q[3]}};
    auto same = std::find_if(targets_.begin(), targets_.end(),
                             [i](const KinematicTarget& k) { return k.body == i; });
    if (same != targets_.end()) {
        *same = t;
    } else {
        targets_.push_back(t);
    }
    a_.bodyVel[3 * i] = v.x, a_.bodyVel[3 * i + 1] = v.y, a_.bodyVel[3 * i + 2] = v.z;
    a_.bodyAngVel[3 * i] = spin.x, a_.bodyAngVel[3 * i + 1] = spin.y,
                      a_.bodyAngVel[3 * i + 2] = spin.z;
}

void Scene::bindKinds(detail::BodyKinds& k) const {
    if (anyKinematic_) k.motion = motion_.data();
    if (anyKinematic_ || anyFilter_) {
        k.sensor = sensor_.data();
        k.layer = layer_.data();
        k.mask = mask_.data();
    }
    if (anyForce_) {
        k.force = force_.data();
        k.torque = torque_.data();
    }
}

void Scene::beginStep(double dt) {
    const int n = bodyCount();
    const bool drivers = settings_.stepper == Stepper::Drivers;
    if (drivers && (anyKinematic_ || anyFilter_))
        detail::refuseCall("step",
                           "kinematic and static boxes, filters and sensors need "
                           "Stepper::Solver");
    settleContacts();
    if (anyForce_ && drivers) {
        // The drivers' step takes the held forces as one impulse over the step.
        for (int i = 0; i < n; ++i) {
            const double* f = &force_[3 * static_cast<std::size_t>(i)];
            const double* t = &torque_[3 * static_cast<std::size_t>(i)];
            double invI[9], dw[3];
            detail::turnMatrix(invI, &invInertiaLocal_[9 * i], &a_.bodyQ[4 * i]);
            detail::mulMat3(dw, invI, t);
            for (int k = 0; k < 3; ++k) {
                a_.bodyVel[3 * i + k] += f[k] * dt / a_.bodyMass[i];
                a_.bodyAngVel[3 * i + k] += dw[k] * dt;
            }
        }
    }
    // Unless the host changed something since the last solver step, only
    // the bodies awake in it can have changed state since: the kinematic
    // boxes are as that step left them, and only those bodies' states are
    // taken again.
    detail::SolverWorkspace& w = work_.get();
    const std::size_t un = static_cast<std::size_t>(n);
    if (!drivers && !w.scanAll && w.readiedVersion == version_ && stateBefore_.size() == un) {
        for (const int i : w.awake)
            stateBefore_[static_cast<std::size_t>(i)] = a_.bodyState[static_cast<std::size_t>(i)];
        return;
    }
    if (anyKinematic_) {
        // A kinematic box the host set moving is awake for the step.
        for (int i = 0; i < n; ++i) {
            if (motion_[static_cast<std::size_t>(i)] != kKinematic) continue;
            const double* v = &a_.bodyVel[3 * i];
            const double* o = &a_.bodyAngVel[3 * i];
            if (v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0 || o[0] != 0.0 || o[1] != 0.0 ||
                o[2] != 0.0)
                a_.bodyState[static_cast<std::size_t>(i)] = 0;
        }
    }
    stateBefore_.assign(a_.bodyState.begin(), a_.bodyState.end());
}

void Scene::endStep() {
    const int n = bodyCount();
    for (const KinematicTarget& t : targets_) {
        const int i = t.body;
        for (int k = 0; k < 3; ++k) {
            a_.bodyPos[3 * i + k] = t.position[k];
            a_.bodyVel[3 * i + k] = a_.bodyAngVel[3 * i + k] = 0.0;
        }
        for (int k = 0; k < 4; ++k) a_.bodyQ[4 * i + k] = t.orientation[k];
        rebuildCorners(i);
    }
    targets_.clear();
    // After a solver step, the bodies whose state may have changed in it are
    // its awake ones (ascending): every body awake when it began, and every
    // body it woke.
    const bool solver = settings_.stepper == Stepper::Solver;
    const std::vector<int>& awake = work_.get().awake;
    const std::size_t changed = solver ? awake.size() : static_cast<std::size_t>(n);
    const auto body = [&](std::size_t k) { return solver ? awake[k] : static_cast<int>(k); };
    if (anyKinematic_) {
        // Kinematic boxes at rest and static boxes are asleep between steps.
        for (std::size_t k = 0; k < changed; ++k) {
            const int i = body(k);
            if (isDynamicIndex(i)) continue;
            const double* v = &a_.bodyVel[3 * i];
            const double* o = &a_.bodyAngVel[3 * i];
            if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0 && o[0] == 0.0 && o[1] == 0.0 &&
                o[2] == 0.0)
                a_.bodyState[static_cast<std::size_t>(i)] = detail::kResting;
        }
    }
    if (anyForce_) {
        std::fill(force_.begin(), force_.end(), 0.0);
        std::fill(torque_.begin(), torque_.end(), 0.0);
        anyForce_ = false;
    }
    sleepEvents_.clear();
    // Room for an event of every body looked at, so that a step in which
    // more bodies fall asleep than ever before (a large island, late in a
    // settling pile) allocates nothing.
    sleepEvents_.reserve(changed);
    // Whether a body awake when the step began is in a touching pair.
    const detail::SolverWorkspace& w = work_.get();
    const bool counted = w.touchesValid && w.touches.size() == static_cast<std::size_t>(n);
    bool awakeTouching = !counted;
    for (std::size_t k = 0; k < changed; ++k) {
        const int i = body(k);
        const bool before = stateBefore_[static_cast<std::size_t>(i)] == detail::kResting;
        const bool now = a_.bodyState[static_cast<std::size_t>(i)] == detail::kResting;
        if (!before && counted)
            awakeTouching = awakeTouching || w.touches[static_cast<std::size_t>(i)] > 0;
        if (before == now || !isDynamicIndex(i)) continue;
        sleepEvents_.push_back(
            SleepEvent{now ? SleepEvent::Kind::FellAsleep : SleepEvent::Kind::Woke, idOf(i)});
    }
    // Only a pair with a body awake when the step began can end, and only a
    // contact can begin one: without either, every touching pair is carried
    // as it was (a step that looked at every body finds that the plain way).
    if (!solver || w.lookedAtAll || awakeTouching || !contacts_.empty()) {
        recordContactEvents();
    } else {
        contactEvents_.clear();
    }
    lastCount_ = n;
}

void Scene::recordContactEvents() {
    contactEvents_.clear();
    std::vector<std::uint64_t>& now = touchingScratch_;
    now.clear();
    detail::SolverWorkspace& w = work_.get();
    if (settings_.stepper == Stepper::Drivers) {
        touchingPairs_.clear();
        w.touchesValid = false;
        return;
    }
    // Each pair that begins or ends counts in its bodies' touches (a pair
    // with static geometry in its body's alone); without a valid count they
    // are counted afresh below.
    const bool counted =
        w.touchesValid && w.touches.size() == static_cast<std::size_t>(bodyCount());
    const auto count = [&w](std::uint64_t key, int by) {
        w.touches[static_cast<std::size_t>(key >> 32)] += by;
        const std::uint32_t lo = static_cast<std::uint32_t>(key);
        if ((lo & kShapeBit) == 0u) w.touches[lo] += by;
    };
    const std::vector<std::uint64_t>& old = touchingPairs_;
    const auto rested = [this](std::uint32_t b) { return stateBefore_[b] == detail::kResting; };
    // A pair of bodies that both rested when the step began was not looked
    // at (the broad phase passes over such pairs, even when the step wakes
    // them): it still touches.
    const auto carried = [&](std::uint64_t key) {
        const std::uint32_t lo = static_cast<std::uint32_t>(key);
        if (!rested(static_cast<std::uint32_t>(key >> 32))) return false;
        return (lo & kShapeBit) != 0u || rested(lo);
    };
    const auto ended = [&](std::uint64_t key) {
        if (counted) count(key, -1);
        ContactEvent e;
        e.kind = ContactEvent::Kind::End;
        e.a = idOf(static_cast<int>(key >> 32));
        const std::uint32_t lo = static_cast<std::uint32_t>(key);
        if ((lo & kShapeBit) != 0u) {
            e.shape = static_cast<int>(lo & ~kShapeBit);
        } else {
            e.b = idOf(static_cast<int>(lo));
        }
        const std::uint8_t* sensor = sensor_.data();
        e.sensor = sensor[key >> 32] != 0 || (e.shape < 0 && sensor[lo] != 0);
        contactEvents_.push_back(e);
    };
    // Touching begins when a manifold pushes or overlaps, and lasts while the
    // pair keeps a manifold (within the speculative distance), so that a
    // resting pair does not flicker.
    std::size_t o = 0;
    for (const Contact& k : contacts_) {
        const std::uint64_t key = k.key();
        for (; o < old.size() && old[o] < key; ++o) {
            if (carried(old[o])) {
                now.push_back(old[o]);
            } else {
                ended(old[o]);
            }
        }
        if (o < old.size() && old[o] == key) {
            now.push_back(key);
            ++o;
            continue;
        }
        bool touches = false;
        for (int p = 0; p < k.pointCount && !touches; ++p)
            touches = k.points[p].maxNormalImpulse > 0.0 || k.points[p].separation <= 0.0;
        if (!touches) continue;
        now.push_back(key);
        if (counted) count(key, +1);
        ContactEvent e;
        e.kind = ContactEvent::Kind::Begin;
        e.a = idOf(k.bodyA);
        if (k.bodyB >= 0) {
            e.b = idOf(k.bodyB);
        } else {
            e.shape = k.shape;
        }
        e.sensor = (k.flags & Contact::kSensor) != 0;
        double impulse = 0.0, approach = 0.0;
        for (int p = 0; p < k.pointCount; ++p) {
            impulse += k.points[p].maxNormalImpulse;
            approach = std::max(approach, -k.points[p].relativeVelocity);
        }
        e.normalImpulse = impulse;
        e.approachSpeed = approach;
        contactEvents_.push_back(e);
    }
    for (; o < old.size(); ++o) {
        if (carried(old[o])) {
            now.push_back(old[o]);
        } else {
            ended(old[o]);
        }
    }
    touchingPairs_.swap(now);
    if (!counted) {
        w.touches.assign(static_cast<std::size_t>(bodyCount()), 0);
        for (const std::uint64_t key : touchingPairs_) count(key, +1);
        w.touchesValid = true;
    }
}

}  // namespace torvik::kit
