// The two scene drivers on small scenes, against the same step composed from
// the exported single-body and pair operations in the documented order: bit
// for bit. Also: a count of 0 or less (1 or less for the pair pass) touches
// no array at all (null pointers), resting bodies keep their pose, and the
// per-step sums are cleared.
#include "fuzz_input.h"
#include "torvik/support.hpp"

using namespace fuzz;

namespace {

using Scene = torvik::support::BodyArrays;

Scene makeScene(Input& in, int n) {
    Scene s;
    s.n = n;
    const std::size_t un = static_cast<std::size_t>(n);
    // Only -1 means resting; 1 and 5 check that other nonzero states move just as 0 does.
    static const int kStates[] = {0, 0, 0, -1, 1, 5};
    // Both signs are present because the pair pass tests the sum of two flags: 1 and -1 cancel and
    // take the immediate path.
    static const int kDefer[] = {0, 0, 0, 1, -1, 2};
    for (int i = 0; i < n; ++i) {
        s.state.push_back(kStates[in.pick(6)]);
        s.deferCount.push_back(kDefer[in.pick(6)]);
        s.deferFlag.push_back(kDefer[in.pick(6)]);
        s.contactCount.push_back(in.count());
    }
    // Replaces a whole array with per values for each body, so a fill of 24 with three bodies
    // leaves 72 values.
    auto fill = [&](Doubles& v, int per) { v = in.values(per * n); };
    fill(s.contactPosSum, 3);
    fill(s.normalSum, 3);
    fill(s.pushSum, 3);
    // The drags need n elements even when the flag below is off, since both versions of the step
    // read them for moving bodies.
    s.linearDrag.assign(un, 0.0);
    s.quadDrag.assign(un, 0.0);
    s.angularDrag.assign(un, 0.0);
    if (in.flag()) {
        fill(s.linearDrag, 1);
        fill(s.quadDrag, 1);
        fill(s.angularDrag, 1);
    }
    // The loop below appends, so these arrays must start empty for body i's values to sit at i
    // times their width.
    s.pos.clear();
    s.mass.clear();
    s.q.clear();
    s.localVerts.clear();
    s.size.clear();
    s.radius.clear();
    for (int i = 0; i < n; ++i) {
        const double spread = 2.0 * i;  // neighbours overlap often, not always
        for (int k = 0; k < 3; ++k) s.pos.push_back((k == 1 ? spread : 0.0) + in.value() * 0.125);
        // The operations require a positive mass, so the sign is dropped and zero becomes 1.
        const double m = std::fabs(in.value());
        s.mass.push_back(m == 0.0 ? 1.0 : m);
        // A drawn quaternion is not normalised, so rotation may also scale the corners; the other
        // branch is the identity, with w last.
        if (in.flag()) {
            const Doubles qq = in.values(4);
            s.q.insert(s.q.end(), qq.begin(), qq.end());
        } else {
            const double qq[4] = {0.0, 0.0, 0.0, 1.0};
            s.q.insert(s.q.end(), qq, qq + 4);
        }
        Doubles v, sz;
        in.box(v, sz);
        double r = 0.0;  // the bounding radius of the local corners
        for (int m2 = 0; m2 < 8; ++m2) r = std::fmax(r, norm3(&v[3 * m2]));
        s.localVerts.insert(s.localVerts.end(), v.begin(), v.end());
        s.size.insert(s.size.end(), sz.begin(), sz.end());
        // Now and then the radius is arbitrary, so the sphere test also meets values that do not
        // enclose the box.
        s.radius.push_back(in.pick(8) == 0 ? in.value() : r);
    }
    fill(s.vel, 3);
    fill(s.angVel, 3);
    s.invInertia.clear();
    for (int i = 0; i < n; ++i) {
        // An equal diagonal is the same in every orientation, so this world-frame matrix needs no
        // turning with the body's pose.
        const double d = std::fabs(in.value());
        const double m[9] = {d, 0, 0, 0, d, 0, 0, 0, d};
        s.invInertia.insert(s.invInertia.end(), m, m + 9);
    }
    // The saved pose and world corners start out unrelated to the current pose. The first half
    // must overwrite them for moving bodies and leave them alone for resting ones.
    fill(s.prevPos, 3);
    fill(s.prevQ, 4);
    fill(s.verts, 24);
    fill(s.restitution, 1);
    fill(s.friction, 1);
    return s;
}

void preCalc(Scene& s, double dt, const Doubles& g, const Doubles& medium) {
    FUZZ_CHECK(torvik::support::preCalculation(s, dt, g.data(), medium.data()) == 1);
}

void pairPass(Scene& s, double wake) { FUZZ_CHECK(torvik::support::collisionPass(s, wake) == 1); }

// The first half of a step, body by body, from the exported operations.
void composedPreCalc(Scene& s, double dt, const Doubles& g, const Doubles& medium) {
    // Bodies do not affect one another in this half, but the order of steps within one body
    // decides the resulting bits.
    for (int i = 0; i < s.n; ++i) {
        double* pos = &s.pos[3 * i];
        double* vel = &s.vel[3 * i];
        double* w = &s.angVel[3 * i];
        double* q = &s.q[4 * i];
        if (s.state[i] != -1) {
            // The pose is saved before it is advanced, so that a later separation can go back to
            // where the step began.
            for (int k = 0; k < 3; ++k) s.prevPos[3 * i + k] = pos[k];
            for (int k = 0; k < 4; ++k) s.prevQ[4 * i + k] = q[k];
            // The move uses the velocity from before gravity and drag. With dt = 0.5 and a
            // velocity of 2 the body moves by 1, and the force applied below shows in the position
            // only a step later.
            for (int k = 0; k < 3; ++k) pos[k] = pos[k] + dt * vel[k];
            const double rot[3] = {dt * w[0], dt * w[1], dt * w[2]};
            double dq[4];
            GetQFromVec(dq, rot);
            // dq stands on the left, so the new turn is applied after the existing orientation;
            // the product may be written over q.
            QMultQ(q, dq, q);
            for (int m = 0; m < 8; ++m) {
                // RotateVecByQ works in place, so each corner is copied first and the local
                // corners stay unrotated for the next step.
                double o[3] = {s.localVerts[24 * i + 3 * m], s.localVerts[24 * i + 3 * m + 1],
                               s.localVerts[24 * i + 3 * m + 2]};
                RotateVecByQ(o, q);
                for (int k = 0; k < 3; ++k) s.verts[24 * i + 3 * m + k] = pos[k] + o[k];
            }
            // The last argument skips gravity and drag when it is nonzero, so this call must come
            // before deferCount is cleared below.
            SimulateNaturalForce(vel, w, s.mass[i], &s.invInertia[9 * i], g.data(), medium.data(),
                                 s.linearDrag[i], s.quadDrag[i], s.angularDrag[i], dt,
                                 s.deferCount[i]);
        } else {
            for (int k = 0; k < 3; ++k) vel[k] = w[k] = 0.0;
        }
        for (int k = 0; k < 3; ++k)
            s.contactPosSum[3 * i + k] = s.normalSum[3 * i + k] = s.pushSum[3 * i + k] = 0.0;
        s.contactCount[i] = 0;
        // The count from the last pair pass becomes this step's flag before it is reset: a count
        // of 2 leaves flag 2 and count 0. Swapping the two lines would lose every deferral.
        s.deferFlag[i] = s.deferCount[i];
        s.deferCount[i] = 0;
    }
}

// The second half: every pair i < j, from the exported operations.
void composedPairPass(Scene& s, double wake) {
    // Three bodies give the pairs (0,1), (0,2), (1,2). The order matters, because an impulse
    // changes velocities and states that later pairs read.
    for (int i = 0; i + 1 < s.n; ++i) {
        for (int j = i + 1; j < s.n; ++j) {
            // States are read afresh for each pair: if body 0 wakes body 1, the pair (1,2) is
            // tested even though body 2 still rests.
            if (s.state[i] == -1 && s.state[j] == -1) continue;
            if (!CheckCollisionByBoundingSphere(&s.pos[3 * i], &s.pos[3 * j], s.radius[i],
                                                s.radius[j]))
                continue;
            // The box test adds to its outputs, so zeroed locals end up holding just this pair's
            // point and normal. The bodies' contact sums stay untouched on the immediate path,
            // while the push still goes to pushSum.
            double p[3] = {0, 0, 0}, p2[3] = {0, 0, 0}, nn[3] = {0, 0, 0}, n2[3] = {0, 0, 0};
            int c = 0;
            if (s.deferFlag[i] + s.deferFlag[j] == 0) {
                if (!AddCollisionPosFromBoxToBox(&s.verts[24 * i], &s.verts[24 * j], &s.size[3 * i],
                                                 &s.size[3 * j], p, p2, nn, n2, &s.pushSum[3 * i],
                                                 &s.pushSum[3 * j], &c, &c))
                    continue;
                double impulse = 0.0;
                SimulateCollisionToObj(&s.pos[3 * i], &s.pos[3 * j], s.mass[i], s.mass[j],
                                       &s.vel[3 * i], &s.vel[3 * j], &s.invInertia[9 * i],
                                       &s.invInertia[9 * j], &s.angVel[3 * i], &s.angVel[3 * j],
                                       s.restitution[i], s.restitution[j], s.friction[i],
                                       s.friction[j], p, nn, &impulse);
                // The comparison is signed, and the impulse is negative for approaching bodies: -3
                // wakes a resting body when wake is -5 but not when it is -1.
                if (impulse >= wake) {
                    if (s.state[i] == -1) s.state[i] = 0;
                    if (s.state[j] == -1) s.state[j] = 0;
                }
            } else if (AddCollisionPosFromBoxToBox(
                           &s.verts[24 * i], &s.verts[24 * j], &s.size[3 * i], &s.size[3 * j],
                           &s.contactPosSum[3 * i], &s.contactPosSum[3 * j], &s.normalSum[3 * i],
                           &s.normalSum[3 * j], &s.pushSum[3 * i], &s.pushSum[3 * j], &c, &c)) {
                // A deferred contact changes no velocity and wakes nobody. Its count becomes the
                // flag in the next first half, where it also suppresses gravity and drag for that
                // body.
                ++s.deferCount[i];
                ++s.deferCount[j];
                ++s.contactCount[i];
                ++s.contactCount[j];
            }
        }
    }
}

// Whether two scenes hold the same bits, any NaN matching any NaN; names the
// first array that differs.
bool same(const Scene& a, const Scene& b) {
    const char* differs = torvik::support::firstDifference(a, b, /*nansMatch=*/true);
    if (differs) std::fprintf(stderr, "scenes differ in %s\n", differs);
    return differs == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const double dt = in.value(), wake = in.value();
    const Doubles g = in.values(3), medium = in.values(3);
    static const int kCounts[] = {1, 2, 3, 4, 2, 3, 0, -1};
    // The null-pointer pair call below gets at most 1, so a count of 3 is passed as 1 while 0 and
    // -1 go through unchanged.
    const int n = kCounts[in.pick(8)];

    // Nothing to do: not a single array is touched.
    FUZZ_CHECK(TorvikCollisionCalculationOfObjObj(n > 1 ? 1 : n, wake, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr) == 1);
    if (n <= 0) {
        FUZZ_CHECK(TorvikPreCalculationOfBox(dt, nullptr, nullptr, n, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr) == 1);
        // No scene can be built from these counts: converted to an unsigned size, -1 would become
        // a huge array length.
        return 0;
    }

    const Scene s0 = makeScene(in, n);
    // The driver and the composed step each work on their own copy, and s0 stays unchanged for the
    // resting-body checks.
    Scene s = s0, model = s0;
    preCalc(s, dt, g, medium);
    composedPreCalc(model, dt, g, medium);
    // Comparing between the halves pins a difference to the first one, before the pair pass can
    // spread it.
    FUZZ_CHECK(same(s, model));
    for (int i = 0; i < n; ++i) {
        if (s0.state[i] == -1) {  // a resting body keeps its pose and corners
            FUZZ_CHECK(std::memcmp(&s.pos[3 * i], &s0.pos[3 * i], 3 * sizeof(double)) == 0);
            FUZZ_CHECK(std::memcmp(&s.q[4 * i], &s0.q[4 * i], 4 * sizeof(double)) == 0);
            FUZZ_CHECK(std::memcmp(&s.verts[24 * i], &s0.verts[24 * i], 24 * sizeof(double)) == 0);
        }
    }

    // Deferral flags as the host may set them, then the pair pass.
    if (in.flag())
        for (int i = 0; i < n; ++i)
            s.deferFlag[i] = model.deferFlag[i] = static_cast<int>(in.pick(3)) - 1;
    // Taken after the flags are set and before the pair pass, so the checks below see only what
    // that pass changed.
    const Scene before = s;
    pairPass(s, wake);
    composedPairPass(model, wake);
    FUZZ_CHECK(same(s, model));
    for (int i = 0; i < n; ++i) {
        // The one permitted change of state is waking from -1 to 0; a state such as 5 must survive
        // the pass.
        FUZZ_CHECK(s.state[i] == before.state[i] || (before.state[i] == -1 && s.state[i] == 0));
        // Deferred contacts raise both counts together and immediate ones raise neither, so the
        // two increases must match for each body.
        FUZZ_CHECK(s.contactCount[i] - before.contactCount[i] ==
                   s.deferCount[i] - before.deferCount[i]);
    }
    return 0;
}
