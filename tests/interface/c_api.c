/* The C interface as a C11 host uses it: plain double arrays, no casts. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "torvik.h"

static int failures = 0;

#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

static int near(double a, double b) { return fabs(a - b) <= 1e-12 * (1.0 + fabs(b)); }

static void quaternions(void) {
    double rot[3] = {0.0, 0.0, 3.141592653589793};
    double q[4];
    double v[3] = {1.0, 0.0, 0.0};
    double quarter[4] = {0.0, 0.0, 0.70710678118654752, 0.70710678118654752};
    double tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    double n[3];

    CHECK(GetQFromVec(q, rot) == 1);
    CHECK(near(q[2], 1.0) && fabs(q[3]) < 1e-15);
    CHECK(QMultQ(q, q, quarter) == 1);
    CHECK(RotateVecByQ(v, quarter) == 1);
    CHECK(near(v[1], 1.0) && fabs(v[0]) < 1e-15);
    CHECK(GetNormalVecBy3Vert(n, tri) == 1 && n[2] == 1.0);
    CHECK(GetNormalVecBy3VertL(n, tri) == 1 && n[2] == -1.0);
}

static void matrices(void) {
    double m[9] = {2, 0, 0, 0, 4, 0, 0, 0, 0.5};
    double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    double out[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    CHECK(GetInverseMatrix3x3(m, m) == 1);
    CHECK(m[0] == 0.5 && m[4] == 0.25 && m[8] == 2.0);
    CHECK(GetInverseMatrix3x3(out, singular) == 0 && out[0] == 7.0);
}

static void bodies(void) {
    double a[3] = {0, 0, 0}, b[3] = {2, 0, 0};
    double pos[3] = {1, 1, 1}, q[4] = {0, 0, 0, 0};
    double prevQ[4] = {0, 0, 0, 1}, push[3] = {0.5, 0, 0};
    double vel[3] = {0, 0, 0}, angVel[3] = {0, 0, 2};
    double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double gravity[3] = {0, -10, 0}, wind[3] = {0, 0, 0};

    CHECK(CheckCollisionByBoundingSphere(a, b, 1.0, 1.0) == 1);
    CHECK(CheckCollisionByBoundingSphere(a, b, 1.0, 0.999) == 0);
    CHECK(SeparateObj(pos, q, pos, prevQ, push) == 1);
    CHECK(pos[0] == 1.5 && q[3] == 1.0);
    CHECK(SimulateNaturalForce(vel, angVel, 1.0, identity, gravity, wind, 0.0, 0.0, 0.0, 0.1, 0) == 1);
    CHECK(vel[1] == -1.0 && angVel[2] == 2.0);
}

static void scene(void) {
    /* One 1 x 1 x 1 box, turning about z. */
    int state[1] = {0}, deferCount[1] = {3}, deferFlag[1] = {0}, contactCount[1] = {9};
    double contactPos[3] = {1, 1, 1}, normals[3] = {1, 1, 1}, pushes[3] = {1, 1, 1};
    double linearDrag[1] = {0}, quadDrag[1] = {0}, angularDrag[1] = {0};
    double pos[3] = {0, 5, 0}, mass[1] = {1}, vel[3] = {1, 0, 0}, q[4] = {0, 0, 0, 1};
    double invInertia[9] = {6, 0, 0, 0, 6, 0, 0, 0, 6}, angVel[3] = {0, 0, 1};
    double prevPos[3], prevQ[4], verts[24];
    double local[24] = {-0.5, -0.5, -0.5, -0.5, 0.5, -0.5, 0.5, 0.5, -0.5, 0.5, -0.5, -0.5,
                        -0.5, -0.5, 0.5,  -0.5, 0.5, 0.5,  0.5, 0.5, 0.5,  0.5, -0.5, 0.5};
    double gravity[3] = {0, -9.8, 0}, wind[3] = {0, 0, 0};

    CHECK(TorvikPreCalculationOfBox(0.5, gravity, wind, 1, state, deferCount, deferFlag,
                                    contactCount, contactPos, normals, pushes, linearDrag,
                                    quadDrag, angularDrag, pos, mass, vel, q, invInertia, angVel,
                                    prevPos, prevQ, local, verts) == 1);
    CHECK(pos[0] == 0.5 && prevPos[1] == 5.0);
    CHECK(deferFlag[0] == 3 && deferCount[0] == 0 && contactCount[0] == 0);
    CHECK(vel[1] == 0.0); /* a deferred body feels no gravity this step */
    CHECK(near(q[2], sin(0.25)) && near(q[3], cos(0.25)));
    memset(pushes, 0, sizeof pushes);
}

int main(void) {
    quaternions();
    matrices();
    bodies();
    scene();
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("C interface: all checks passed");
    return 0;
}
