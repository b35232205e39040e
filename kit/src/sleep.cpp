// Sleeping by islands.
//
// Reads bodyVel, bodyAngVel, bodyRadius and the contact list; writes
// bodyState, bodyVel and bodyAngVel of the bodies that fall asleep and the
// workspace's slow times and sleep rings.
//
// Bodies joined by contacts form an island (static geometry joins nothing).
// Each body counts how long it has moved slower than the sleep speed, at its
// centre and at its bounding radius, while a contact pushed it; when every body of an island has
// been slow for the sleep time, the island falls asleep as a whole: its bodies become resting with
// zero velocities, linked in a ring, so that whatever wakes one of them (a contact with an awake
// body, a velocity the host sets) wakes them all.
#include <cmath>

#include "body_math.hpp"
#include "body_state.hpp"
#include "stages.hpp"
#include "union_find.hpp"

namespace torvik::kit::detail {

int updateSleep(StageContext& c, const ContactList& contacts) {
    BodyArrays& a = c.a;
    SolverWorkspace& w = c.work;
    const SceneSettings& st = c.settings;
    const int n = static_cast<int>(a.bodyMass.size());
    // Resting means resting against something: a body counts as slow only
    // while one of its contacts pushes it (a box let go in weak gravity, or
    // at the top of its flight, is slow but not at rest).
    std::vector<int>& held = w.held;
    held.resize(static_cast<std::size_t>(n));
    for (const int i : w.awake) held[static_cast<std::size_t>(i)] = 0;
    for (const Contact& k : contacts) {
        bool pushes = false;
        for (int q = 0; q < k.pointCount; ++q) pushes = pushes || k.points[q].normalImpulse > 0.0;
        if (!pushes) continue;
        held[static_cast<std::size_t>(k.bodyA)] = 1;
        if (k.bodyB >= 0) held[static_cast<std::size_t>(k.bodyB)] = 1;
    }
    // Only awake bodies change (w.awake, ascending); contacts join awake
    // bodies alone (findContacts woke what an awake body touches).
    for (const int i : w.awake) {
        if (a.bodyState[i] == kResting || !isDynamic(c, i)) continue;
        const double v = len3(&a.bodyVel[3 * i]);
        const double o = len3(&a.bodyAngVel[3 * i]) * a.bodyRadius[i];
        double& t = w.slowTime[static_cast<std::size_t>(i)];
        const bool slow =
            v < st.sleepSpeed && o < st.sleepSpeed && held[static_cast<std::size_t>(i)];
        t = slow ? t + c.dt : 0.0;
    }
    if (st.sleeping) {
        std::vector<int>& parent = w.island;
        parent.resize(static_cast<std::size_t>(n));
        for (const int i : w.awake) parent[static_cast<std::size_t>(i)] = i;
        for (const Contact& k : contacts) {
            // Static geometry, boxes of infinite mass and sensors join nothing.
            if (k.bodyB < 0 || (k.flags & Contact::kSensor) != 0) continue;
            if (!isDynamic(c, k.bodyA) || !isDynamic(c, k.bodyB)) continue;
            const int ra = rootOf(parent, k.bodyA), rb = rootOf(parent, k.bodyB);
            if (ra != rb) parent[static_cast<std::size_t>(ra < rb ? rb : ra)] = ra < rb ? ra : rb;
        }
        // Per root: the shortest slow time of its island (in the workspace's
        // order scratch, reused), then the islands slow for long enough
        // fall asleep, each linked into one ring through its root.
        std::vector<double>& slowest = w.islandSlowest;
        slowest.resize(static_cast<std::size_t>(n));
        for (const int i : w.awake) slowest[static_cast<std::size_t>(i)] = INFINITY;
        for (const int i : w.awake) {
            if (a.bodyState[i] == kResting || !isDynamic(c, i)) continue;
            const int r = rootOf(parent, i);
            double& m = slowest[static_cast<std::size_t>(r)];
            m = std::fmin(m, w.slowTime[static_cast<std::size_t>(i)]);
        }
        for (const int i : w.awake) {
            if (a.bodyState[i] == kResting || !isDynamic(c, i)) continue;
            const int r = rootOf(parent, i);
            if (!(slowest[static_cast<std::size_t>(r)] >= st.sleepTime)) continue;
            a.bodyState[i] = kResting;
            ++w.resting;
            for (int k = 0; k < 3; ++k) a.bodyVel[3 * i + k] = a.bodyAngVel[3 * i + k] = 0.0;
            w.slowTime[static_cast<std::size_t>(i)] = 0.0;
            // Into the root's ring, just after the root.
            if (i != r) {
                w.sleepRing[static_cast<std::size_t>(i)] = w.sleepRing[static_cast<std::size_t>(r)];
                w.sleepRing[static_cast<std::size_t>(r)] = i;
            }
        }
    }
    // Counted since prepareBodies: its look at the bodies, each wake, each
    // body that fell asleep.
    return w.resting;
}

}  // namespace torvik::kit::detail
