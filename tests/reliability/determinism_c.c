/* A scene built by hand through the C interface alone: eight boxes of
 * different sizes dropped into a walled pit with a ramp, a table plate and a
 * pole, stepped 2,000 times. Every body array is hashed at the end (64-bit
 * FNV-1a over its bytes) and compared with the value recorded here: the same
 * bits on every compiler, optimisation level and platform.
 *
 * The scene runs twice: once with turning boxes, and once with boxes that
 * cannot turn (zero inverse inertia, orientations with exact components), in
 * which no sine or cosine is ever taken. The second shows that everything
 * but the C runtime's sine and cosine gives the same bits on a platform
 * whose runtime rounds those differently.
 *
 * Exit status: 0 when both hashes match, 2 when only the scene without
 * turning does, 1 otherwise. Run with --print to print the two hashes only;
 * a deliberate change to what the library computes changes them. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "torvik.h"

#define GOLDEN_TURNING 0x62879cbbe739e91cull
#define GOLDEN_FIXED 0xc73ac9e932fc0f7aull

enum { N = 8, STEPS = 2000 };

static uint64_t hash = 0xcbf29ce484222325ull;
static void hashBytes(const void* p, size_t n) {
    const unsigned char* b = (const unsigned char*)p;
    size_t i;
    for (i = 0; i < n; ++i) {
        hash ^= b[i];
        hash *= 0x100000001b3ull;
    }
}

/* Body arrays. */
static int state[N], deferCount[N], deferFlag[N], contactCount[N];
static double posSum[3 * N], nrmSum[3 * N], pushSum[3 * N];
static double k1[N], k2[N], k3[N];
static double pos[3 * N], mass[N], vel[3 * N], q[4 * N], inv[9 * N], angVel[3 * N];
static double prevPos[3 * N], prevQ[4 * N], local[24 * N], verts[24 * N];
static double size[3 * N], radius[N], restitution[N], friction[N];

static const double kHalfWidth = 12.0;

static void makeBody(int i, int turning) {
    static const int sign[8][3] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                                   {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},  {1, -1, 1}};
    const double a = 1.0 + 0.25 * (i % 3), b = 1.0 + 0.5 * (i % 2), c = 2.0 - 0.25 * (i % 4);
    const double rot[3] = {0.3 * i, 0.7, -0.2 * i};
    double inertia[9] = {0};
    int m;
    for (m = 0; m < 8; ++m) {
        local[24 * i + 3 * m] = sign[m][0] * a / 2;
        local[24 * i + 3 * m + 1] = sign[m][1] * b / 2;
        local[24 * i + 3 * m + 2] = sign[m][2] * c / 2;
    }
    size[3 * i] = a;
    size[3 * i + 1] = b;
    size[3 * i + 2] = c;
    radius[i] = 0.5 * 1.01 * (a + b + c); /* at least the half diagonal */
    mass[i] = a * b * c;
    inertia[0] = mass[i] * (b * b + c * c) / 12;
    inertia[4] = mass[i] * (a * a + c * c) / 12;
    inertia[8] = mass[i] * (a * a + b * b) / 12;
    if (turning) {
        GetInverseMatrix3x3(inv + 9 * i, inertia);
        GetQFromVec(q + 4 * i, rot);
    } else {
        static const double exact[4][4] = {
            {0, 0, 0, 1}, {0, 0, 0.6, 0.8}, {0.8, 0, 0, 0.6}, {0, 0.28, 0, 0.96}};
        memset(inv + 9 * i, 0, 9 * sizeof(double));
        memcpy(q + 4 * i, exact[i % 4], sizeof exact[0]);
    }
    pos[3 * i] = -7.0 + 2.0 * i;
    pos[3 * i + 1] = 3.0 + 1.5 * i;
    pos[3 * i + 2] = (i % 2 ? 1.0 : -1.0) * 0.25 * i;
    vel[3 * i] = 0.5 - 0.125 * i;
    vel[3 * i + 2] = 0.25 * (i % 3);
    angVel[3 * i] = 0.5;
    angVel[3 * i + 1] = -0.25 * i;
    k1[i] = 0.05;
    k2[i] = 0.01;
    k3[i] = 0.5;
    restitution[i] = 0.2 + 0.05 * i;
    friction[i] = 0.4;
    state[i] = 0;
}

/* The static world: floor, four walls, a ramp, a table and a pole. */
static void worldContacts(int i) {
    static const double ramp[12] = {-12, 0, -12, -12, 0, 12, -6, 3, 12, -6, 3, -12};
    static const double table[12] = {2, 2, -3, 8, 2, -3, 8, 2, 3, 2, 2, 3};
    static const double tableUp[3] = {0, 1, 0};
    static const double pole[6] = {6, 0, 6, 6, 8, 6};
    static const double poleNormal[3] = {0, 0, 0};
    double rampNormal[3], rampTri[9];
    double p[3] = {0, 0, 0}, n[3] = {0, 0, 0}, push[3] = {0, 0, 0}, impulse;
    const double* v = verts + 24 * i;
    int count = 0, k;
    memcpy(rampTri, ramp, sizeof rampTri);
    GetNormalVecBy3Vert(rampNormal, rampTri);

    GetCollisionPosFromInfParaPlateToBox(v, 0.0, 1, 1, p, n, push, &count);
    GetCollisionPosFromInfParaPlateToBox(v, -kHalfWidth, 1, 0, p, n, push, &count);
    GetCollisionPosFromInfParaPlateToBox(v, kHalfWidth, -1, 0, p, n, push, &count);
    GetCollisionPosFromInfParaPlateToBox(v, -kHalfWidth, 1, 2, p, n, push, &count);
    GetCollisionPosFromInfParaPlateToBox(v, kHalfWidth, -1, 2, p, n, push, &count);
    GetCollisionPosFrom4PolyToBox(v, v, ramp, rampNormal, p, n, push, &count);
    GetCollisionPosFromParaPlateToBox(v, table, tableUp, 1, 1, p, n, push, &count);
    GetCollisionPosFromSegmentToBox2(v, pole, poleNormal, 0.05, p, n, push, &count);
    if (count == 0) return;
    if (i % 2 == 0)
        SimulateCollisionToWorld2(pos + 3 * i, mass[i], vel + 3 * i, NULL, NULL, inv + 9 * i, angVel + 3 * i,
                                  restitution[i], friction[i], NULL, NULL, p, n, NULL, count, &impulse);
    else
        SimulateCollisionToWorld(pos + 3 * i, mass[i], vel + 3 * i, q + 4 * i, NULL, inv + 9 * i,
                                 angVel + 3 * i, restitution[i], pos + 3 * i, q + 4 * i, p, n, push, count,
                                 &impulse);
    if (i % 2 == 0) {
        for (k = 0; k < 3; ++k) push[k] *= 0.5;
        SeparateObj(pos + 3 * i, q + 4 * i, pos + 3 * i, q + 4 * i, push);
    }
}

static void step(double dt) {
    static const double gravity[3] = {0, -9.8, 0}, wind[3] = {0.1, 0, 0};
    int i;
    TorvikPreCalculationOfBox(dt, gravity, wind, N, state, deferCount, deferFlag, contactCount, posSum, nrmSum,
                              pushSum, k1, k2, k3, pos, mass, vel, q, inv, angVel, prevPos, prevQ, local,
                              verts);
    TorvikCollisionCalculationOfObjObj(N, -1e9, state, size, radius, restitution, friction, deferCount,
                                       contactCount, deferFlag, posSum, nrmSum, pushSum, pos, mass, vel, inv,
                                       angVel, verts);
    for (i = 0; i < N; ++i) {
        double half[3];
        int k;
        for (k = 0; k < 3; ++k) half[k] = 0.25 * pushSum[3 * i + k];
        SeparateObj(pos + 3 * i, q + 4 * i, pos + 3 * i, q + 4 * i, half);
        worldContacts(i);
    }
}

static uint64_t run(int turning) {
    int i;
    memset(deferCount, 0, sizeof deferCount);
    memset(deferFlag, 0, sizeof deferFlag);
    memset(vel, 0, sizeof vel);
    memset(angVel, 0, sizeof angVel);
    for (i = 0; i < N; ++i) makeBody(i, turning);
    if (!turning) memset(angVel, 0, sizeof angVel);
    for (i = 0; i < STEPS; ++i) step(1.0 / 120.0);

    hash = 0xcbf29ce484222325ull;
    hashBytes(state, sizeof state);
    hashBytes(deferCount, sizeof deferCount);
    hashBytes(deferFlag, sizeof deferFlag);
    hashBytes(contactCount, sizeof contactCount);
    hashBytes(posSum, sizeof posSum);
    hashBytes(nrmSum, sizeof nrmSum);
    hashBytes(pushSum, sizeof pushSum);
    hashBytes(pos, sizeof pos);
    hashBytes(vel, sizeof vel);
    hashBytes(q, sizeof q);
    hashBytes(angVel, sizeof angVel);
    hashBytes(prevPos, sizeof prevPos);
    hashBytes(prevQ, sizeof prevQ);
    hashBytes(verts, sizeof verts);
    return hash;
}

static int report(const char* name, uint64_t actual, uint64_t expected) {
    printf("hand-built C scene, %s, %d bodies, %d steps: hash %016llx (expected %016llx)%s\n", name, N,
           STEPS, (unsigned long long)actual, (unsigned long long)expected,
           actual == expected ? "" : " MISMATCH");
    return actual == expected;
}

int main(int argc, char** argv) {
    const uint64_t turning = run(1);
    const uint64_t fixed = run(0);
    int okTurning, okFixed;
    if (argc > 1 && strcmp(argv[1], "--print") == 0) {
        printf("%016llx %016llx\n", (unsigned long long)turning, (unsigned long long)fixed);
        return 0;
    }
    okTurning = report("turning boxes", turning, GOLDEN_TURNING);
    okFixed = report("boxes that cannot turn", fixed, GOLDEN_FIXED);
    return okTurning && okFixed ? 0 : (okFixed ? 2 : 1);
}
