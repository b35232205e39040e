// One contact between two bodies resolved by a single impulse with
// restitution and bounded friction.
//
// The two exported forms differ only in the operand order of every cross
// product: the L form serves hosts whose angular velocities turn the other
// way. Everything else (constants, tests, order of the writes) is shared.
#include "dynamics/dynamics.h"

using namespace torvik;

namespace {

template <bool Reversed>
int collideBodies(const double* posA, const double* posB, double massA, double massB, double* velA,
                  double* velB, const double* invInertiaA, const double* invInertiaB,
                  double* angVelA, double* angVelB, double restitutionA, double restitutionB,
                  double frictionA, double frictionB, const double* contactPos,
                  double* contactNormal, double* impulseOut) {
    // A normal of exactly zero becomes (1, 0, 0) in the caller's memory; only
    // its x component is written, and n is read back from there.
    if (contactNormal[0] == 0.0 && contactNormal[1] == 0.0 && contactNormal[2] == 0.0)
        contactNormal[0] = 1.0;
    const Vec3 n = load3(contactNormal);

    const Vec3 p = load3(contactPos);
    const Vec3 rA = p - load3(posA);
    const Vec3 rB = p - load3(posB);

    // All four velocities are read before any of them changes.
    const Vec3 vA = load3(velA);
    const Vec3 vB = load3(velB);
    const Vec3 wA = load3(angVelA);
    const Vec3 wB = load3(angVelB);
    const Vec3 uA = vA + (Reversed ? cross(rA, wA) : cross(wA, rA));
    const Vec3 uB = vB + (Reversed ? cross(rB, wB) : cross(wB, rB));
    const Vec3 vRel = uA - uB;

    // Friction direction: the negated sliding velocity, or x when there is none.
    const Vec3 t = frictionDirection<Reversed>(vRel, n);

    const double e = (restitutionA + restitutionB) * 0.5;
    const double mu = (frictionA + frictionB) * 0.5;
    const double w = 1.0 / massB + 1.0 / massA;

    // Inverse effective mass of the pair along the direction x.
    auto effective = [&](const Vec3& x) {
        const Vec3 kA = Reversed ? cross(rA, mulAt(invInertiaA, cross(x, rA)))
                                 : cross(mulAt(invInertiaA, cross(rA, x)), rA);
        const Vec3 kB = Reversed ? cross(rB, mulAt(invInertiaB, cross(x, rB)))
                                 : cross(mulAt(invInertiaB, cross(rB, x)), rB);
        return dot(x, kA + kB) + w;
    };
    const double dn = effective(n);
    const double dt = effective(t);

    const double j = ((1.0 + e) * dot(vRel, n)) / dn + TORVIK_IMPULSE_OFFSET;
    *impulseOut = j;

    // The friction share is bounded by mu; a NaN ratio selects mu.
    const double ratio = std::fabs((dot(vRel, t) / dt) / j);
    const double k = boundedFrictionShare(mu, ratio);
    const double s = k / (1.0 + e);

    const Vec3 d = Vec3{n.x + s * t.x, n.y + s * t.y, n.z + s * t.z};
    const double len = length(d);
    const Vec3 gA = mulAt(invInertiaA, Reversed ? cross(d, rA) : cross(rA, d));
    const Vec3 gB = mulAt(invInertiaB, Reversed ? cross(d, rB) : cross(rB, d));

    // -P to A and +P to B, P = j*d/len; x first, then y, then z.
    for (int i = 0; i < 3; ++i) {
        velA[i] = velA[i] - ((d[i] * j) / massA) / len;
        velB[i] = velB[i] + ((d[i] * j) / massB) / len;
        angVelA[i] = angVelA[i] - (j * gA[i]) / len;
        angVelB[i] = angVelB[i] + (j * gB[i]) / len;
    }
    return 1;
}

}  // namespace

TORVIK_API int SimulateCollisionToObj(const double* posA, const double* posB, double massA,
                                      double massB, double* velA, double* velB,
                                      const double* invInertiaA, const double* invInertiaB,
                                      double* angVelA, double* angVelB, double restitutionA,
                                      double restitutionB, double frictionA, double frictionB,
                                      const double* contactPos, double* contactNormal,
                                      double* impulseOut) {
    return collideBodies<false>(posA, posB, massA, massB, velA, velB, invInertiaA, invInertiaB,
                                angVelA, angVelB, restitutionA, restitutionB, frictionA, frictionB,
                                contactPos, contactNormal, impulseOut);
}

TORVIK_API int SimulateCollisionToObjL(const double* posA, const double* posB, double massA,
                                       double massB, double* velA, double* velB,
                                       const double* invInertiaA, const double* invInertiaB,
                                       double* angVelA, double* angVelB, double restitutionA,
                                       double restitutionB, double frictionA, double frictionB,
                                       const double* contactPos, double* contactNormal,
                                       double* impulseOut) {
    return collideBodies<true>(posA, posB, massA, massB, velA, velB, invInertiaA, invInertiaB,
                               angVelA, angVelB, restitutionA, restitutionB, frictionA, frictionB,
                               contactPos, contactNormal, impulseOut);
}
