// The two scene drivers on small scenes, against the same step composed from
// the exported single-body and pair operations in the documented order: bit
// for bit. Also: a count of 0 or less (1 or less for the pair pass) touches
// no array at all (null pointers), resting bodies keep their pose, and the
// per-step sums are cleared.
#include "fuzz_input.h"

using namespace fuzz;

namespace {

struct Scene {
    int n = 0;
    std::vector<int> state, deferCount, deferFlag, contactCount;
    Doubles posSum, nrmSum, pushSum, k1, k2, k3, pos, mass, vel, q, inv, angVel, prevPos, prevQ, local,
        verts, size, radius, restitution, friction;
};

Scene makeScene(Input& in, int n) {
    Scene s;
    s.n = n;
    const std::size_t un = static_cast<std::size_t>(n);
    static const int kStates[] = {0, 0, 0, -1, 1, 5};
    static const int kDefer[] = {0, 0, 0, 1, -1, 2};
    for (int i = 0; i < n; ++i) {
        s.state.push_back(kStates[in.pick(6)]);
        s.deferCount.push_back(kDefer[in.pick(6)]);
        s.deferFlag.push_back(kDefer[in.pick(6)]);
        s.contactCount.push_back(in.count());
    }
    auto fill = [&](Doubles& v, int per) { v = in.values(per * n); };
    fill(s.posSum, 3);
    fill(s.nrmSum, 3);
    fill(s.pushSum, 3);
    s.k1.assign(un, 0.0);
    s.k2.assign(un, 0.0);
    s.k3.assign(un, 0.0);
    if (in.flag()) {
        fill(s.k1, 1);
        fill(s.k2, 1);
        fill(s.k3, 1);
    }
    s.pos.clear();
    s.mass.clear();
    s.q.clear();
    s.local.clear();
    s.size.clear();
    s.radius.clear();
    for (int i = 0; i < n; ++i) {
        const double spread = 2.0 * i;  // neighbours overlap often, not always
        for (int k = 0; k < 3; ++k) s.pos.push_back((k == 1 ? spread : 0.0) + in.value() * 0.125);
        const double m = std::fabs(in.value());
        s.mass.push_back(m == 0.0 ? 1.0 : m);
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
        s.local.insert(s.local.end(), v.begin(), v.end());
        s.size.insert(s.size.end(), sz.begin(), sz.end());
        s.radius.push_back(in.pick(8) == 0 ? in.value() : r);
    }
    fill(s.vel, 3);
    fill(s.angVel, 3);
    s.inv.clear();
    for (int i = 0; i < n; ++i) {
        const double d = std::fabs(in.value());
        const double m[9] = {d, 0, 0, 0, d, 0, 0, 0, d};
        s.inv.insert(s.inv.end(), m, m + 9);
    }
    fill(s.prevPos, 3);
    fill(s.prevQ, 4);
    fill(s.verts, 24);
    fill(s.restitution, 1);
    fill(s.friction, 1);
    return s;
}

void preCalc(Scene& s, double dt, const Doubles& g, const Doubles& medium) {
    FUZZ_CHECK(TorvikPreCalculationOfBox(dt, g.data(), medium.data(), s.n, s.state.data(), s.deferCount.data(),
                                         s.deferFlag.data(), s.contactCount.data(), s.posSum.data(),
                                         s.nrmSum.data(), s.pushSum.data(), s.k1.data(), s.k2.data(),
                                         s.k3.data(), s.pos.data(), s.mass.data(), s.vel.data(), s.q.data(),
                                         s.inv.data(), s.angVel.data(), s.prevPos.data(), s.prevQ.data(),
                                         s.local.data(), s.verts.data()) == 1);
}

void pairPass(Scene& s, double wake) {
    FUZZ_CHECK(TorvikCollisionCalculationOfObjObj(s.n, wake, s.state.data(), s.size.data(), s.radius.data(),
                                                  s.restitution.data(), s.friction.data(), s.deferCount.data(),
                                                  s.contactCount.data(), s.deferFlag.data(), s.posSum.data(),
                                                  s.nrmSum.data(), s.pushSum.data(), s.pos.data(),
                                                  s.mass.data(), s.vel.data(), s.inv.data(), s.angVel.data(),
                                                  s.verts.data()) == 1);
}

// The first half of a step, body by body, from the exported operations.
void composedPreCalc(Scene& s, double dt, const Doubles& g, const Doubles& medium) {
    for (int i = 0; i < s.n; ++i) {
        double* pos = &s.pos[3 * i];
        double* vel = &s.vel[3 * i];
        double* w = &s.angVel[3 * i];
        double* q = &s.q[4 * i];
        if (s.state[i] != -1) {
            for (int k = 0; k < 3; ++k) s.prevPos[3 * i + k] = pos[k];
            for (int k = 0; k < 4; ++k) s.prevQ[4 * i + k] = q[k];
            for (int k = 0; k < 3; ++k) pos[k] = pos[k] + dt * vel[k];
            const double rot[3] = {dt * w[0], dt * w[1], dt * w[2]};
            double dq[4];
            GetQFromVec(dq, rot);
            QMultQ(q, dq, q);
            for (int m = 0; m < 8; ++m) {
                double o[3] = {s.local[24 * i + 3 * m], s.local[24 * i + 3 * m + 1], s.local[24 * i + 3 * m + 2]};
                RotateVecByQ(o, q);
                for (int k = 0; k < 3; ++k) s.verts[24 * i + 3 * m + k] = pos[k] + o[k];
            }
            SimulateNaturalForce(vel, w, s.mass[i], &s.inv[9 * i], g.data(), medium.data(), s.k1[i], s.k2[i],
                                 s.k3[i], dt, s.deferCount[i]);
        } else {
            for (int k = 0; k < 3; ++k) vel[k] = w[k] = 0.0;
        }
        for (int k = 0; k < 3; ++k) s.posSum[3 * i + k] = s.nrmSum[3 * i + k] = s.pushSum[3 * i + k] = 0.0;
        s.contactCount[i] = 0;
        s.deferFlag[i] = s.deferCount[i];
        s.deferCount[i] = 0;
    }
}

// The second half: every pair i < j, from the exported operations.
void composedPairPass(Scene& s, double wake) {
    for (int i = 0; i + 1 < s.n; ++i) {
        for (int j = i + 1; j < s.n; ++j) {
            if (s.state[i] == -1 && s.state[j] == -1) continue;
            if (!CheckCollisionByBoundingSphere(&s.pos[3 * i], &s.pos[3 * j], s.radius[i], s.radius[j])) continue;
            double p[3] = {0, 0, 0}, p2[3] = {0, 0, 0}, nn[3] = {0, 0, 0}, n2[3] = {0, 0, 0};
            int c = 0;
            if (s.deferFlag[i] + s.deferFlag[j] == 0) {
                if (!AddCollisionPosFromBoxToBox(&s.verts[24 * i], &s.verts[24 * j], &s.size[3 * i],
                                                 &s.size[3 * j], p, p2, nn, n2, &s.pushSum[3 * i],
                                                 &s.pushSum[3 * j], &c, &c))
                    continue;
                double impulse = 0.0;
                SimulateCollisionToObj(&s.pos[3 * i], &s.pos[3 * j], s.mass[i], s.mass[j], &s.vel[3 * i],
                                       &s.vel[3 * j], &s.inv[9 * i], &s.inv[9 * j], &s.angVel[3 * i],
                                       &s.angVel[3 * j], s.restitution[i], s.restitution[j], s.friction[i],
                                       s.friction[j], p, nn, &impulse);
                if (impulse >= wake) {
                    if (s.state[i] == -1) s.state[i] = 0;
                    if (s.state[j] == -1) s.state[j] = 0;
                }
            } else if (AddCollisionPosFromBoxToBox(&s.verts[24 * i], &s.verts[24 * j], &s.size[3 * i],
                                                   &s.size[3 * j], &s.posSum[3 * i], &s.posSum[3 * j],
                                                   &s.nrmSum[3 * i], &s.nrmSum[3 * j], &s.pushSum[3 * i],
                                                   &s.pushSum[3 * j], &c, &c)) {
                ++s.deferCount[i];
                ++s.deferCount[j];
                ++s.contactCount[i];
                ++s.contactCount[j];
            }
        }
    }
}

// Whether two scenes hold the same bits; names the first array that differs.
bool same(const Scene& a, const Scene& b) {
    const char* differs = nullptr;
    if (a.state != b.state) differs = "state";
    else if (a.deferCount != b.deferCount) differs = "deferCount";
    else if (a.deferFlag != b.deferFlag) differs = "deferFlag";
    else if (a.contactCount != b.contactCount) differs = "contactCount";
    else if (!identical(a.posSum, b.posSum)) differs = "contactPosSum";
    else if (!identical(a.nrmSum, b.nrmSum)) differs = "normalSum";
    else if (!identical(a.pushSum, b.pushSum)) differs = "pushSum";
    else if (!identical(a.pos, b.pos)) differs = "pos";
    else if (!identical(a.vel, b.vel)) differs = "vel";
    else if (!identical(a.q, b.q)) differs = "q";
    else if (!identical(a.angVel, b.angVel)) differs = "angVel";
    else if (!identical(a.prevPos, b.prevPos)) differs = "prevPos";
    else if (!identical(a.prevQ, b.prevQ)) differs = "prevQ";
    else if (!identical(a.verts, b.verts)) differs = "verts";
    if (differs) std::fprintf(stderr, "scenes differ in %s\n", differs);
    return differs == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const double dt = in.value(), wake = in.value();
    const Doubles g = in.values(3), medium = in.values(3);
    static const int kCounts[] = {1, 2, 3, 4, 2, 3, 0, -1};
    const int n = kCounts[in.pick(8)];

    // Nothing to do: not a single array is touched.
    FUZZ_CHECK(TorvikCollisionCalculationOfObjObj(n > 1 ? 1 : n, wake, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr) == 1);
    if (n <= 0) {
        FUZZ_CHECK(TorvikPreCalculationOfBox(dt, nullptr, nullptr, n, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr) == 1);
        return 0;
    }

    const Scene s0 = makeScene(in, n);
    Scene s = s0, model = s0;
    preCalc(s, dt, g, medium);
    composedPreCalc(model, dt, g, medium);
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
        for (int i = 0; i < n; ++i) s.deferFlag[i] = model.deferFlag[i] = static_cast<int>(in.pick(3)) - 1;
    const Scene before = s;
    pairPass(s, wake);
    composedPairPass(model, wake);
    FUZZ_CHECK(same(s, model));
    for (int i = 0; i < n; ++i) {
        FUZZ_CHECK(s.state[i] == before.state[i] || (before.state[i] == -1 && s.state[i] == 0));
        FUZZ_CHECK(s.contactCount[i] - before.contactCount[i] == s.deferCount[i] - before.deferCount[i]);
    }
    return 0;
}
