// Gravity, drag against the medium and rotational drag: one explicit Euler
// step on the velocities.
#include "dynamics/dynamics.h"

using namespace torvik;

TORVIK_API int SimulateNaturalForce(double* vel, double* angVel, double mass,
                                    const double* invInertia, const double* gravity,
                                    const double* mediumVel, double linearDrag, double quadDrag,
                                    double angularDrag, double dt, int skip) {
    if (skip != 0) return 1;

    // Gravity first; drag then acts on the velocity that already includes it.
    const Vec3 g = load3(gravity);
    Vec3 v = load3(vel);
    v = Vec3{v.x + g.x * dt, v.y + g.y * dt, v.z + g.z * dt};

    // The body's own speed, not its speed relative to the medium.
    const double s = length(v);
    const Vec3 medium = load3(mediumVel);
    for (int i = 0; i < 3; ++i) {
        const double r = v[i] - medium[i];
        const double f = -linearDrag * r - quadDrag * s * r;
        v[i] = v[i] + dt * f / mass;
    }
    store3(vel, v);

    // Rotational drag: both coefficients scaled by k3, turned into an angular
    // acceleration by the (world-frame) inverse inertia.
    Vec3 w = load3(angVel);
    const double omega = length(w);
    Vec3 torque;
    for (int i = 0; i < 3; ++i)
        torque[i] = -angularDrag * linearDrag * w[i] - angularDrag * quadDrag * omega * w[i];
    const Vec3 a = mul(loadM(invInertia), torque);
    w = Vec3{w.x + dt * a.x, w.y + dt * a.y, w.z + dt * a.z};
    store3(angVel, w);
    return 1;
}
