/* The C interface as a C11 host uses it: plain double arrays, no casts. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "torvik.h"

/* Calls the library's exported functions on small cases whose results can be worked out by hand
   and compares return codes and output arrays. Each group of checks builds its own local arrays,
   so the groups can run in any order. The state they share is the failure counter, which CHECK
   raises and main turns into the exit status. Several calls pass one array as both input and
   output, or one counter for two bodies, so the cases also pin down which arguments may alias. */
static int failures = 0;

/* A failed check is printed and counted but does not stop the run, so one run reports each failure
   it reaches. The do/while wrapper makes the macro a single statement that needs its semicolon,
   even under an if without braces. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* The bound is relative for large b and absolute near zero: for b = 1 it is 2e-12, for b = 0 it is
   1e-12. A NaN in either argument makes the comparison false, so it counts as a failure. */
static int near(double a, double b) { return fabs(a - b) <= 1e-12 * (1.0 + fabs(b)); }

static void quaternions(void) {
    double rot[3] = {0.0, 0.0, 3.141592653589793};
    double q[4];
    double v[3] = {1.0, 0.0, 0.0};
    double quarter[4] = {0.0, 0.0, 0.70710678118654752, 0.70710678118654752};
    double tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    double n[3];

    /* A rotation vector of length pi about z has half angle pi/2, so q is (0, 0, sin, cos) = (0,
       0, 1, about 0). The cosine of the rounded pi/2 is not exactly zero, hence the small bound. */
    CHECK(GetQFromVec(q, rot) == 1);
    CHECK(near(q[2], 1.0) && fabs(q[3]) < 1e-15);
    /* The output is also the left factor, so the product must not read elements it has already
       overwritten. */
    CHECK(QMultQ(q, q, quarter) == 1);
    CHECK(RotateVecByQ(v, quarter) == 1);
    CHECK(near(v[1], 1.0) && fabs(v[0]) < 1e-15);
    /* The edges (1,0,0) and (0,1,0) have the cross product (0,0,1); the L variant gives the
       opposite sign for the same winding. */
    CHECK(GetNormalVecBy3Vert(n, tri) == 1 && n[2] == 1.0);
    CHECK(GetNormalVecBy3VertL(n, tri) == 1 && n[2] == -1.0);
}

static void matrices(void) {
    double m[9] = {2, 0, 0, 0, 4, 0, 0, 0, 0.5};
    double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    double out[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    /* Inverts in place. The diagonal holds powers of two, so the reciprocals 0.5, 0.25 and 2 are
       exact and can be compared with ==. */
    CHECK(GetInverseMatrix3x3(m, m) == 1);
    CHECK(m[0] == 0.5 && m[4] == 0.25 && m[8] == 2.0);
    /* Row two is twice row one, so there is no inverse; the call returns 0 and the sevens must
       survive. */
    CHECK(GetInverseMatrix3x3(out, singular) == 0 && out[0] == 7.0);
}

static void bodies(void) {
    double a[3] = {0, 0, 0}, b[3] = {2, 0, 0};
    double pos[3] = {1, 1, 1}, q[4] = {0, 0, 0, 0};
    double prevQ[4] = {0, 0, 0, 1}, push[3] = {0.5, 0, 0};
    double vel[3] = {0, 0, 0}, angVel[3] = {0, 0, 2};
    double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double gravity[3] = {0, -10, 0}, wind[3] = {0, 0, 0};

    /* The centres are 2 apart and the radii sum to 2, so spheres that just touch count as
       colliding. With 0.999 the sum is 1.999 and the result is 0. */
    CHECK(CheckCollisionByBoundingSphere(a, b, 1.0, 1.0) == 1);
    CHECK(CheckCollisionByBoundingSphere(a, b, 1.0, 0.999) == 0);
    /* Starts again from the earlier pose and adds the push: 1 + 0.5 = 1.5 in x, and q takes the
       value of prevQ. Position is output and earlier position at once. */
    CHECK(SeparateObj(pos, q, pos, prevQ, push) == 1);
    CHECK(pos[0] == 1.5 && q[3] == 1.0);
    /* With zero drag, gravity alone acts: -10 * 0.1 = -1 in y, while the spin of 2 about z stays
       as it was. */
    CHECK(SimulateNaturalForce(vel, angVel, 1.0, identity, gravity, wind, 0.0, 0.0, 0.0, 0.1, 0) ==
          1);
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

    /* A step of 0.5 moves x from 0 to 0 + 1 * 0.5, after the old pose has been saved in prevPos
       and prevQ. */
    CHECK(TorvikPreCalculationOfBox(0.5, gravity, wind, 1, state, deferCount, deferFlag,
                                    contactCount, contactPos, normals, pushes, linearDrag, quadDrag,
                                    angularDrag, pos, mass, vel, q, invInertia, angVel, prevPos,
                                    prevQ, local, verts) == 1);
    CHECK(pos[0] == 0.5 && prevPos[1] == 5.0);
    /* The count of 3 gathered before the step moves into the flag, and both counters restart from
       zero; the 9 shows that a stale contact count is cleared. */
    CHECK(deferFlag[0] == 3 && deferCount[0] == 0 && contactCount[0] == 0);
    CHECK(vel[1] == 0.0); /* a deferred body feels no gravity this step */
    /* Turning at 1 for 0.5 gives an angle of 0.5, and the quaternion holds the sine and cosine of
       half of it, 0.25. */
    CHECK(near(q[2], sin(0.25)) && near(q[3], cos(0.25)));
    memset(pushes, 0, sizeof pushes);
}

/* A 2 x 2 x 2 box centred at the origin, corners in the library's order. */
static const double kCube[24] = {-1, -1, -1, -1, 1, -1, 1, 1, -1, 1, -1, -1,
                                 -1, -1, 1,  -1, 1, 1,  1, 1, 1,  1, -1, 1};

static void queries(void) {
    double out[3] = {7, 7, 7};
    double a[3] = {0, 0, 1}, b[3] = {0, 0, 2}, p[3] = {5, 5, 0}, n[3] = {0, 0, 3};
    double s0[3] = {0.75, 0.25, 1}, s1[3] = {0.75, 0.25, -1};
    double q0[3] = {0, 0, 0}, q1[3] = {1, 0, 0}, q2[3] = {1, 1, 0}, q3[3] = {0, 1, 0};
    double segment[6] = {0, 0, -3, 0, 0, 3}, up[3] = {0, 0, 1};
    double posSum[3] = {0, 0, 0}, normalSum[3] = {0, 0, 0}, pushSum[3] = {0, 0, 0};
    double quad[12] = {-2, -2, 0.5, 2, -2, 0.5, 2, 2, 0.5, -2, 2, 0.5};
    double plate[12] = {-2, -2, 0.5, 2, -2, 0.5, 2, 2, 0.5, -2, 2, 0.5};
    double centre[3] = {0, 0, 0};
    int count = 0;

    /* The crossing at z = 0 lies outside the stretch from a to b (z = 1 to 2), so the line counts
       as infinite. The normal has length 3 and need not be a unit vector. */
    CHECK(GetCollisionPosFromLineToInfPlate(out, a, b, p, n) == 1 && out[2] == 0.0);
    CHECK(GetCollisionPosFromSegmentTo4Poly(out, s0, s1, q0, q1, q2, q3) == 1 && out[0] == 0.75);
    /* The segment runs along z through the cube and crosses the faces z = -1 and z = 1, giving two
       contacts. The normals add up to 2, but the push stays at 0.5 instead of doubling. */
    CHECK(GetCollisionPosFromSegmentToBox(kCube, segment, up, 0.5, posSum, normalSum, pushSum,
                                          &count) == 1);
    CHECK(count == 2 && normalSum[2] == 2.0 && pushSum[2] == 0.5);
    /* Adds to the same sums and counter without resetting them, so one more contact takes count
       from 2 to 3. */
    CHECK(GetCollisionPosFromSegmentToBox2(kCube, segment, up, 1.0, posSum, normalSum, pushSum,
                                           &count) == 1 &&
          count == 3);
    count = 0;
    CHECK(GetCollisionPosFromInfParaPlateToBox(kCube, -0.5, 1, 2, posSum, normalSum, pushSum,
                                               &count) == 1 &&
          count == 4);
    /* Only the last selector differs from the call above, 3 in place of 2. That is a miss, so
       count must stay at 4. */
    CHECK(GetCollisionPosFromInfParaPlateToBox(kCube, -0.5, 1, 3, posSum, normalSum, pushSum,
                                               &count) == 0 &&
          count == 4);
    CHECK(GetCollisionPosFromParaPlateToBox(kCube, plate, up, 1, 2, posSum, normalSum, pushSum,
                                            &count) == 1 &&
          count == 8);
    /* The return value here is the number of contacts added, not just a hit flag: 4, which takes
       count from 8 to 12. The quadrilateral spans -2 to 2 and so covers the whole cross-section of
       the cube at z = 0.5. */
    CHECK(GetCollisionPosFrom4PolyToBox2(kCube, centre, quad, up, posSum, normalSum, pushSum,
                                         &count) == 4 &&
          count == 12);
    CHECK(GetCollisionPosFrom4PolyToBox(kCube, kCube, quad, up, posSum, normalSum, pushSum,
                                        &count) == 0 &&
          count == 12);
}

static void contact(void) {
    double moved[24];
    double sizes[3] = {2, 2, 2};
    double posA[3] = {0, 0, 0}, posB[3] = {0, 0, 0}, nA[3] = {0, 0, 0}, nB[3] = {0, 0, 0};
    double pushA[3] = {0, 0, 0}, pushB[3] = {0, 0, 0};
    int count = 0, i;
    /* Every third element is an x coordinate, so this shifts the cube by 1.5 along x. It then
       spans 0.5 to 2.5 and overlaps the cube at the origin by 0.5. */
    for (i = 0; i < 24; ++i) moved[i] = kCube[i] + (i % 3 == 0 ? 1.5 : 0.0);
    /* Both bodies share one counter, so a single contact raises it twice, to 2. The two normals
       and the two pushes must mirror each other. */
    CHECK(AddCollisionPosFromBoxToBox(moved, kCube, sizes, sizes, posA, posB, nA, nB, pushA, pushB,
                                      &count, &count) == 1);
    CHECK(count == 2 && nA[0] == -nB[0] && pushA[0] == -pushB[0] && posA[1] == posB[1]);
}

static void responses(void) {
    double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double posA[3] = {0, 1, 0}, posB[3] = {0, -1, 0}, velA[3] = {0, -1, 0}, velB[3] = {0, 0, 0};
    double wA[3] = {0, 0, 0}, wB[3] = {0, 0, 0}, at[3] = {0, 0, 0}, n[3] = {0, 1, 0};
    double j = 0;
    double pos[3] = {0, 0, 0}, vel[3] = {0, -1, 0}, q[4] = {1, 1, 1, 1}, w[3] = {0, 0, 0};
    double prevPos[3] = {1, 1, 1}, prevQ[4] = {0, 0, 0, 1}, sum[3] = {0, -2, 0};
    double normals[3] = {0, 2, 0}, push[3] = {0, 0.1, 0};

    /* A falls on B at speed 1 with restitution 0.5 and unit masses: 1.5 / (1 + 1) = 0.75, reported
       as -0.75. A's velocity becomes about -1 + 0.75 = -0.25. The contact lies on the line between
       the centres, so no spin arises. */
    CHECK(SimulateCollisionToObj(posA, posB, 1, 1, velA, velB, identity, identity, wA, wB, 0.5, 0.5,
                                 0, 0, at, n, &j) == 1);
    CHECK(fabs(j + 0.75) < 1e-5 && velA[1] > -0.5);
    /* Runs on the velocities left by the call above, where the bodies already move apart, so only
       the return value is checked. */
    CHECK(SimulateCollisionToObjL(posA, posB, 1, 1, velA, velB, identity, identity, wA, wB, 0.5,
                                  0.5, 0, 0, at, n, &j) == 1);
    /* Two contacts sum to (0, -2, 0), a mean point straight below the body. The impulse is 2 * 1.5
       * 1 = 3, so the velocity becomes -1 + 3 / 2 = 0.5. The pose goes back to the earlier one
       plus the push, 1 + 0.1 in y, and the summed normal is scaled to length 1 in place. */
    CHECK(SimulateCollisionToWorld(pos, 2, vel, q, NULL, identity, w, 0.5, prevPos, prevQ, sum,
                                   normals, push, 2, &j) == 1);
    CHECK(j == 3.0 && vel[1] == 0.5 && pos[1] == 1.1 && q[0] == 0.0 && normals[1] == 1.0);
    /* With a contact count of zero there is nothing to resolve: the call returns 0 and j keeps the
       3.0 from before. */
    CHECK(SimulateCollisionToWorld2(pos, 2, vel, q, NULL, identity, w, 0.5, 0.2, prevPos, prevQ,
                                    sum, normals, push, 0, &j) == 0 &&
          j == 3.0);
    CHECK(SimulateCollisionToWorldL2(pos, 2, vel, q, NULL, identity, w, 0.5, 0.2, prevPos, prevQ,
                                     sum, normals, push, 1, &j) == 1);
}

static void pass(void) {
    /* Two unit cubes overlapping along x, approaching each other. */
    int state[2] = {0, 0}, deferCount[2] = {0, 0}, contactCount[2] = {0, 0}, flags[2] = {0, 0};
    double sizes[6] = {2, 2, 2, 2, 2, 2}, radius[2] = {1.8, 1.8}, e[2] = {0.5, 0.5};
    double mu[2] = {0, 0}, sums[6] = {0}, normals[6] = {0}, pushes[6] = {0};
    double pos[6] = {1.5, 0, 0, 0, 0, 0}, mass[2] = {1, 1}, vel[6] = {-1, 0, 0, 1, 0, 0};
    double inertia[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    double w[6] = {0}, verts[48];
    int i;
    /* Vertices are in world space and must agree with pos: body 0 sits at x = 1.5, and body 1
       starts at element 24. */
    for (i = 0; i < 24; ++i) {
        verts[i] = kCube[i] + (i % 3 == 0 ? 1.5 : 0.0);
        verts[24 + i] = kCube[i];
    }
    CHECK(TorvikCollisionCalculationOfObjObj(2, 1e9, state, sizes, radius, e, mu, deferCount,
                                             contactCount, flags, sums, normals, pushes, pos, mass,
                                             vel, inertia, w, verts) == 1);
    /* Both bodies must lose approach speed and be pushed apart, body 0 towards +x and body 1
       towards -x. Index 3 is the x component of body 1. */
    CHECK(vel[0] > -1.0 && vel[3] < 1.0 && pushes[0] > 0.0 && pushes[3] < 0.0);
}

int main(void) {
    quaternions();
    queries();
    contact();
    responses();
    pass();
    matrices();
    bodies();
    scene();
    /* A nonzero exit status is what tells the test runner that a check failed. */
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("C interface: all checks passed");
    return 0;
}
