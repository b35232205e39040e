// One body's contact sums against static geometry resolved by one impulse.
//
// The world is a partner of infinite mass at rest. The sums are reduced to
// one mean contact point and one unit normal (pointing from the obstacle
// toward the body, normalised in the caller's vector). The first form is
// frictionless and ends with the body put back to its saved pose plus the
// push; the second applies restitution and bounded friction; the L form is
// the second with every cross product reversed.
#include "dynamics/dynamics.h"

using namespace torvik;

namespace {

// Lever arm from the body's reference point to the mean contact point.
inline Vec3 meanLeverArm(const double* contactPosSum, int contactCount, const double* pos) {
    const double c = static_cast<double>(contactCount);
    return Vec3{contactPosSum[0] / c - pos[0], contactPosSum[1] / c - pos[1],
                contactPosSum[2] / c - pos[2]};
}

// Normalises the normal sum in place (an exactly zero sum gets x = 1.0) and
// returns the stored vector.
inline Vec3 unitNormalInPlace(double* normalSum) {
    if (normalSum[0] == 0.0 && normalSum[1] == 0.0 && normalSum[2] == 0.0) {
        normalSum[0] = 1.0;
    } else {
        const double len = length(load3(normalSum));
        normalSum[0] = normalSum[0] / len;
        normalSum[1] = normalSum[1] / len;
        normalSum[2] = normalSum[2] / len;
    }
    return load3(normalSum);
}

template <bool Reversed>
int collideWorldWithFriction(const double* pos, double mass, double* vel, const double* invInertia,
                             double* angVel, double restitution, double friction,
                             const double* contactPosSum, double* contactNormalSum,
                             int contactCount, double* impulseOut) {
    if (contactCount == 0) return 0;

    const Vec3 r = meanLeverArm(contactPosSum, contactCount, pos);
    const Vec3 n = unitNormalInPlace(contactNormalSum);

    const Vec3 w = load3(angVel);
    const Vec3 vP = load3(vel) + (Reversed ? cross(r, w) : cross(w, r));

    const Vec3 t = frictionDirection<Reversed>(vP, n);

    auto effective = [&](const Vec3& x) {
        const Vec3 kx = Reversed ? cross(r, mulAt(invInertia, cross(x, r)))
                                 : cross(mulAt(invInertia, cross(r, x)), r);
        return dot(x, kx) + 1.0 / mass;
    };
    const double dn = effective(n);
    const double dt = effective(t);

    const double j = ((1.0 + restitution) * dot(vP, n)) / dn + TORVIK_IMPULSE_OFFSET;
    *impulseOut = j;

    const double ratio = std::fabs((dot(vP, t) / dt) / j);
    const double k = boundedFrictionShare(friction, ratio);
    const double s = k / (1.0 + restitution);

    const Vec3 d = Vec3{n.x + s * t.x, n.y + s * t.y, n.z + s * t.z};
    const double len = length(d);
    const Vec3 g = mulAt(invInertia, Reversed ? cross(d, r) : cross(r, d));

    for (int i = 0; i < 3; ++i) {
        vel[i] = vel[i] - ((d[i] * j) / mass) / len;
        angVel[i] = angVel[i] - (j * g[i]) / len;
    }
    return 1;
}

}  // namespace

TORVIK_API int SimulateCollisionToWorld(double* pos, double mass, double* vel, double* q,
                                        const void* reserved, const double* invInertia,
                                        double* angVel, double restitution, const double* prevPos,
                                        const double* prevQ, const double* contactPosSum,
                                        double* contactNormalSum, const double* pushSum,
                                        int contactCount, double* impulseOut) {
    (void)reserved;
    if (contactCount == 0) return 0;

    const Vec3 r = meanLeverArm(contactPosSum, contactCount, pos);
    const Vec3 n = unitNormalInPlace(contactNormalSum);
    const Vec3 vP = load3(vel) + cross(load3(angVel), r);

    const Vec3 a = mulAt(invInertia, cross(r, n));
    const double dn = dot(n, cross(a, r)) + 1.0 / mass;
    const double j = (-(1.0 + restitution) * dot(vP, n)) / dn;
    *impulseOut = j;

    // Velocities, then the pose: the saved position plus the push.
    for (int i = 0; i < 3; ++i) {
        vel[i] = vel[i] + (j * n[i]) / mass;
        angVel[i] = angVel[i] + j * a[i];
        pos[i] = prevPos[i] + pushSum[i];
    }
    for (int i = 0; i < 4; ++i) q[i] = prevQ[i];
    return 1;
}

TORVIK_API int SimulateCollisionToWorld2(const double* pos, double mass, double* vel,
                                         const double* q, const void* reserved,
                                         const double* invInertia, double* angVel,
                                         double restitution, double friction, const double* prevPos,
                                         const double* prevQ, const double* contactPosSum,
                                         double* contactNormalSum, const double* pushSum,
                                         int contactCount, double* impulseOut) {
    // The pose parameters keep the list parallel to the frictionless form;
    // none of them is read.
    (void)q, (void)reserved, (void)prevPos, (void)prevQ, (void)pushSum;
    return collideWorldWithFriction<false>(pos, mass, vel, invInertia, angVel, restitution,
                                           friction, contactPosSum, contactNormalSum, contactCount,
                                           impulseOut);
}

TORVIK_API int SimulateCollisionToWorldL2(
    const double* pos, double mass, double* vel, const double* q, const void* reserved,
    const double* invInertia, double* angVel, double restitution, double friction,
    const double* prevPos, const double* prevQ, const double* contactPosSum,
    double* contactNormalSum, const double* pushSum, int contactCount, double* impulseOut) {
    (void)q, (void)reserved, (void)prevPos, (void)prevQ, (void)pushSum;
    return collideWorldWithFriction<true>(pos, mass, vel, invInertia, angVel, restitution, friction,
                                          contactPosSum, contactNormalSum, contactCount,
                                          impulseOut);
}
