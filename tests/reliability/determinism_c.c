/* Scenes built by hand through the C interface alone, each hashed at the end
 * (64-bit FNV-1a over the bytes of every body array) and compared with the
 * value recorded here: the same bits on every compiler, optimisation level
 * and platform.
 *
 * The pit: eight boxes of different sizes dropped into a walled pit with a
 * ramp, a table plate and a pole, stepped 2,000 times. It runs twice: once
 * with turning boxes, and once with boxes that cannot turn (zero inverse
 * inertia, orientations with exact components), in which no sine or cosine
 * is ever taken: when only the turning scenes differ on a platform, look at
 * the sine and cosine first.
 *
 * The pile: 48 turning boxes of seeded sizes, orientations and spins dropped
 * in three layers into the same pit, stepped 400 times. Every moving body
 * turns in every step, so every pre-calculation pass takes 48 sines and
 * cosines of arguments spread over many exponents.
 *
 * Exit status: 0 when every hash matches, 2 when only the scene without
 * turning does, 1 otherwise. Run with --print to print the three hashes
 * only; a deliberate change to what the library computes changes them. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "torvik.h"

#define GOLDEN_TURNING 0x62879cbbe739e91cull
#define GOLDEN_FIXED 0xc73ac9e932fc0f7aull
#define GOLDEN_PILE 0x9a4be39281d21dc9ull

enum { N = 8, STEPS = 2000, PILE = 48, PILE_STEPS = 400, MAX_BODIES = PILE };

static int bodies; /* in the scene being stepped */

static uint64_t hash = 0xcbf29ce484222325ull;
/* Each value's bytes least significant first, so that big-endian targets
 * hash the same bytes as little-endian ones. */
static void hashValues(const void* p, size_t count, size_t size) {
    const unsigned char* b = (const unsigned char*)p;
    const unsigned one = 1;
    const int little = *(const unsigned char*)&one == 1;
    size_t i, k;
    for (i = 0; i < count; ++i) {
        for (k = 0; k < size; ++k) {
            hash ^= b[i * size + (little ? k : size - 1 - k)];
            hash *= 0x100000001b3ull;
        }
    }
}

/* Body arrays, of which the first `bodies` elements are in use. */
#define M MAX_BODIES
static int state[M], deferCount[M], deferFlag[M], contactCount[M];
static double posSum[3 * M], nrmSum[3 * M], pushSum[3 * M];
static double k1[M], k2[M], k3[M];
static double pos[3 * M], mass[M], vel[3 * M], q[4 * M], inv[9 * M], angVel[3 * M];
static double prevPos[3 * M], prevQ[4 * M], local[24 * M], verts[24 * M];
static double size[3 * M], radius[M], restitution[M], friction[M];
#undef M

static const double kHalfWidth = 12.0;

/* Corners, size, bounding radius and mass of an a x b x c box of unit
 * density; its inertia tensor into `inertia`. */
static void makeBox(int i, double a, double b, double c, double* inertia) {
    static const int sign[8][3] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                                   {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},  {1, -1, 1}};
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
    memset(inertia, 0, 9 * sizeof(double));
    inertia[0] = mass[i] * (b * b + c * c) / 12;
    inertia[4] = mass[i] * (a * a + c * c) / 12;
    inertia[8] = mass[i] * (a * a + b * b) / 12;
}

static void makeBody(int i, int turning) {
    const double a = 1.0 + 0.25 * (i % 3), b = 1.0 + 0.5 * (i % 2), c = 2.0 - 0.25 * (i % 4);
    const double rot[3] = {0.3 * i, 0.7, -0.2 * i};
    double inertia[9];
    makeBox(i, a, b, c, inertia);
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
        SimulateCollisionToWorld2(pos + 3 * i, mass[i], vel + 3 * i, NULL, NULL, inv + 9 * i,
                                  angVel + 3 * i, restitution[i], friction[i], NULL, NULL, p, n,
                                  NULL, count, &impulse);
    else
        SimulateCollisionToWorld(pos + 3 * i, mass[i], vel + 3 * i, q + 4 * i, NULL, inv + 9 * i,
                                 angVel + 3 * i, restitution[i], pos + 3 * i, q + 4 * i, p, n, push,
                                 count, &impulse);
    if (i % 2 == 0) {
        for (k = 0; k < 3; ++k) push[k] *= 0.5;
        SeparateObj(pos + 3 * i, q + 4 * i, pos + 3 * i, q + 4 * i, push);
    }
}

static void step(double dt) {
    static const double gravity[3] = {0, -9.8, 0}, wind[3] = {0.1, 0, 0};
    int i;
    TorvikPreCalculationOfBox(dt, gravity, wind, bodies, state, deferCount, deferFlag, contactCount,
                              posSum, nrmSum, pushSum, k1, k2, k3, pos, mass, vel, q, inv, angVel,
                              prevPos, prevQ, local, verts);
    TorvikCollisionCalculationOfObjObj(bodies, -1e9, state, size, radius, restitution, friction,
                                       deferCount, contactCount, deferFlag, posSum, nrmSum, pushSum,
                                       pos, mass, vel, inv, angVel, verts);
    for (i = 0; i < bodies; ++i) {
        double half[3];
        int k;
        for (k = 0; k < 3; ++k) half[k] = 0.25 * pushSum[3 * i + k];
        SeparateObj(pos + 3 * i, q + 4 * i, pos + 3 * i, q + 4 * i, half);
        worldContacts(i);
    }
}

static void resetScene(int n) {
    bodies = n;
    memset(deferCount, 0, sizeof deferCount);
    memset(deferFlag, 0, sizeof deferFlag);
    memset(vel, 0, sizeof vel);
    memset(angVel, 0, sizeof angVel);
}

static uint64_t hashScene(void) {
    const size_t n = (size_t)bodies;
    hash = 0xcbf29ce484222325ull;
    hashValues(state, n, sizeof state[0]);
    hashValues(deferCount, n, sizeof deferCount[0]);
    hashValues(deferFlag, n, sizeof deferFlag[0]);
    hashValues(contactCount, n, sizeof contactCount[0]);
    hashValues(posSum, 3 * n, sizeof posSum[0]);
    hashValues(nrmSum, 3 * n, sizeof nrmSum[0]);
    hashValues(pushSum, 3 * n, sizeof pushSum[0]);
    hashValues(pos, 3 * n, sizeof pos[0]);
    hashValues(vel, 3 * n, sizeof vel[0]);
    hashValues(q, 4 * n, sizeof q[0]);
    hashValues(angVel, 3 * n, sizeof angVel[0]);
    hashValues(prevPos, 3 * n, sizeof prevPos[0]);
    hashValues(prevQ, 4 * n, sizeof prevQ[0]);
    hashValues(verts, 24 * n, sizeof verts[0]);
    return hash;
}

/* The pit with its eight boxes, turning or not. */
static uint64_t runPit(int turning) {
    int i;
    resetScene(N);
    for (i = 0; i < N; ++i) makeBody(i, turning);
    if (!turning) memset(angVel, 0, sizeof angVel);
    for (i = 0; i < STEPS; ++i) step(1.0 / 120.0);
    return hashScene();
}

/* Uniform in [lo, hi) from a 64-bit linear congruential generator: the top
 * 53 bits as a double are exact, so the sequence is the same everywhere. */
static uint64_t seed;
static double uniform(double lo, double hi) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return lo + (hi - lo) * ((double)(seed >> 11) * (1.0 / 9007199254740992.0));
}

/* The pile: 4 x 4 boxes a layer, 3.5 apart (more than the largest bounding
 * diameter), three layers, each box drifting toward the middle and spinning
 * about a seeded axis. */
static uint64_t runPile(void) {
    int i, k;
    resetScene(PILE);
    seed = 20261224;
    for (i = 0; i < PILE; ++i) {
        const int column = i % 4, row = (i / 4) % 4, layer = i / 16;
        double edge[3], inertia[9], rot[3];
        for (k = 0; k < 3; ++k)
            edge[k] = uniform(0.6, 1.8); /* one draw a statement: a fixed order */
        makeBox(i, edge[0], edge[1], edge[2], inertia);
        GetInverseMatrix3x3(inv + 9 * i, inertia);
        for (k = 0; k < 3; ++k) rot[k] = uniform(-3.2, 3.2);
        GetQFromVec(q + 4 * i, rot);
        pos[3 * i] = -5.25 + 3.5 * column + uniform(-0.3, 0.3);
        pos[3 * i + 1] = 2.0 + 3.5 * layer + uniform(0.0, 0.3);
        pos[3 * i + 2] = -5.25 + 3.5 * row + uniform(-0.3, 0.3);
        vel[3 * i] = -0.4 * pos[3 * i];
        vel[3 * i + 1] = uniform(-1.0, 0.0);
        vel[3 * i + 2] = -0.4 * pos[3 * i + 2];
        for (k = 0; k < 3; ++k) angVel[3 * i + k] = uniform(-4.0, 4.0);
        k1[i] = 0.05;
        k2[i] = 0.01;
        k3[i] = 0.5;
        restitution[i] = uniform(0.1, 0.5);
        friction[i] = uniform(0.2, 0.6);
        state[i] = 0;
    }
    for (i = 0; i < PILE_STEPS; ++i) step(1.0 / 120.0);
    return hashScene();
}

static int report(const char* name, int bodyCount, int steps, uint64_t actual, uint64_t expected) {
    printf("hand-built C scene, %s, %d bodies, %d steps: hash %016llx (expected %016llx)%s\n", name,
           bodyCount, steps, (unsigned long long)actual, (unsigned long long)expected,
           actual == expected ? "" : " MISMATCH");
    return actual == expected;
}

int main(int argc, char** argv) {
    const uint64_t turning = runPit(1);
    const uint64_t fixed = runPit(0);
    const uint64_t pile = runPile();
    int okTurning, okFixed, okPile;
    if (argc > 1 && strcmp(argv[1], "--print") == 0) {
        printf("%016llx %016llx %016llx\n", (unsigned long long)turning, (unsigned long long)fixed,
               (unsigned long long)pile);
        return 0;
    }
    okTurning = report("turning boxes", N, STEPS, turning, GOLDEN_TURNING);
    okFixed = report("boxes that cannot turn", N, STEPS, fixed, GOLDEN_FIXED);
    okPile = report("pile of turning boxes", PILE, PILE_STEPS, pile, GOLDEN_PILE);
    return okTurning && okFixed && okPile ? 0 : (okFixed ? 2 : 1);
}
