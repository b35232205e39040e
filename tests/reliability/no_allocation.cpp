// Counts heap allocations made while every exported operation runs, through
// the shared library, on inputs that take their hit paths, and while a whole
// scene step runs. The test binary replaces the C allocator and operator
// new/delete, so calls from inside the library land here too. Expected: 0.
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "torvik.h"

extern "C" {
// The C library's own entry points under their internal names. The replacements below forward to
// them, because calling malloc from inside the replaced malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
// Gate for the counter: the replacements are in force for the whole process, so work done before
// or after the measured window passes through uncounted. Both variables are plain, so an exact
// count needs the measured work to stay on one thread.
bool counting = false;
long calls = 0;  // allocator entries while counting
void note() {
    if (counting) ++calls;
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
    note();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    note();
    return __libc_realloc(p, n);
}
// Releases count as well as allocations, and so does free of a null pointer.
void free(void* p) {
    note();
    __libc_free(p);
}
void* memalign(std::size_t align, std::size_t n) {
    note();
    return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    note();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    note();
    *out = __libc_memalign(align, n);
    // posix_memalign reports failure through its return value, so a null result has to become a
    // nonzero code here.
    return *out ? 0 : 12;
}
}

// Goes straight to __libc_malloc instead of the replaced malloc, so one new counts once. A size of
// 0 is raised to 1 because operator new must return a non-null pointer, and running out of memory
// aborts instead of throwing.
void* operator new(std::size_t n) {
    note();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    std::abort();
}
// The array forms only delegate and leave note() to the scalar form; a second note() here would
// count one allocation twice.
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow form hands a null pointer back to the caller where the plain form aborts.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) {
    note();
    if (void* p = __libc_memalign(static_cast<std::size_t>(a), n ? n : 1)) return p;
    std::abort();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
// Every other delete form ends here. Blocks from __libc_memalign may be released with __libc_free
// too, so size and alignment can be ignored.
void operator delete(void* p) noexcept {
    note();
    __libc_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

namespace {

int failures = 0;
// Prints only on failure, so a passing run does no output inside the counted window.
void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "unexpected result: %s\n", what);
        ++failures;
    }
}
#define EXPECT(cond) expect((cond), #cond)

// A 2 x 2 x 2 cube centred at c, corners in the documented order.
void cube(double* v, double cx, double cy, double cz) {
    // Corners 0 to 3 go round the face at z = -1 and corners 4 to 7 repeat that order at z = +1.
    // For the centre (1.5, 0.25, 0.5), corner 0 is (0.5, -0.75, -0.5).
    static const int kSign[8][3] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                                    {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},  {1, -1, 1}};
    for (int m = 0; m < 8; ++m) {
        v[3 * m] = cx + kSign[m][0];
        v[3 * m + 1] = cy + kSign[m][1];
        v[3 * m + 2] = cz + kSign[m][2];
    }
}

void everyOperation() {
    double q[4], q2[4] = {0, 0, 0.6, 0.8}, v[3] = {1, 2, 3};
    const double rot[3] = {0.1, 0.2, 0.3};
    const double tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    double n[3];
    EXPECT(GetQFromVec(q, rot) == 1);
    // The destination is also an operand, which exercises the call in place; the matrix inverse
    // below does the same with m.
    EXPECT(QMultQ(q, q, q2) == 1);
    EXPECT(RotateVecByQ(v, q) == 1);
    EXPECT(GetNormalVecBy3Vert(n, tri) == 1);
    EXPECT(GetNormalVecBy3VertL(n, tri) == 1);
    // The determinant is 2 * (3 * 4) = 24, so an inverse exists.
    double m[9] = {2, 1, 0, 0, 3, 0, 1, 0, 4};
    EXPECT(GetInverseMatrix3x3(m, m) == 1);

    // The segment from a to b crosses z = 0 at (0.25, 0.25, 0), which lies inside the unit square
    // sq, so both the plane and the polygon are hit.
    const double a[3] = {0.25, 0.25, 1}, b[3] = {0.25, 0.25, -1};
    const double planePoint[3] = {0, 0, 0}, up[3] = {0, 0, 1};
    const double sq[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    double out[3];
    EXPECT(GetCollisionPosFromLineToInfPlate(out, a, b, planePoint, up) == 1);
    EXPECT(GetCollisionPosFromSegmentTo4Poly(out, a, b, sq, sq + 3, sq + 6, sq + 9) == 1);

    double box[24], other[24];
    cube(box, 0, 0, 0);
    // This cube spans x from 0.5 to 2.5 and the first one ends at x = 1, so they overlap by 0.5
    // along x.
    cube(other, 1.5, 0.25, 0.5);
    const double seg[6] = {-3, 0.5, 0.25, 3, 0.5, 0.25};
    // Shared by the box calls below without a reset in between. Only the return values are
    // checked, and push later serves as input to the world collision calls and SeparateObj.
    double pos[3] = {0, 0, 0}, nrm[3] = {0, 0, 0}, push[3] = {0, 0, 0};
    int count = 0;
    EXPECT(GetCollisionPosFromSegmentToBox(box, seg, up, 0.5, pos, nrm, push, &count) == 1);
    EXPECT(GetCollisionPosFromSegmentToBox2(box, seg, up, 0.5, pos, nrm, push, &count) == 1);
    EXPECT(GetCollisionPosFromInfParaPlateToBox(box, -0.5, 1, 2, pos, nrm, push, &count) == 1);
    const double plate[12] = {-2, -2, -0.5, 2, -2, -0.5, 2, 2, -0.5, -2, 2, -0.5};
    EXPECT(GetCollisionPosFromParaPlateToBox(box, plate, up, 1, 2, pos, nrm, push, &count) == 1);
    // The four box corners at z = -1 lie 0.05 behind this quad, and 0.5 behind quad2 below; both
    // calls are expected to return 4.
    const double quad[12] = {-2, -2, -0.95, 2, -2, -0.95, 2, 2, -0.95, -2, 2, -0.95};
    EXPECT(GetCollisionPosFrom4PolyToBox(box, box, quad, up, pos, nrm, push, &count) == 4);
    const double centre[3] = {0, 0, 0};
    const double quad2[12] = {-2, -2, -0.5, 2, -2, -0.5, 2, 2, -0.5, -2, 2, -0.5};
    EXPECT(GetCollisionPosFrom4PolyToBox2(box, centre, quad2, up, pos, nrm, push, &count) == 4);
    const double size[3] = {2, 2, 2};
    double pA[3] = {0, 0, 0}, pB[3] = {0, 0, 0}, nA[3] = {0, 0, 0}, nB[3] = {0, 0, 0};
    double sA[3] = {0, 0, 0}, sB[3] = {0, 0, 0};
    int cA = 0, cB = 0;
    EXPECT(AddCollisionPosFromBoxToBox(box, other, size, size, pA, pB, nA, nB, sA, sB, &cA, &cB) ==
           1);

    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double gravity[3] = {0, -9.8, 0}, wind[3] = {1, 0, 0};
    // vel and w are passed on from call to call, so each simulation starts from what the previous
    // one left in them.
    double vel[3] = {1, -1, 0}, w[3] = {0, 0.5, 0};
    EXPECT(SimulateNaturalForce(vel, w, 2.0, identity, gravity, wind, 0.1, 0.01, 0.5, 0.01, 0) ==
           1);
    double bodyPos[3] = {0, 1, 0}, bodyQ[4] = {0, 0, 0, 1}, impulse = 0;
    const double prevPos[3] = {0, 1.1, 0}, prevQ[4] = {0, 0, 0, 1};
    const double contactPos[3] = {0, -2, 0};
    double normalSum[3] = {0, 2, 0};
    EXPECT(SimulateCollisionToWorld(bodyPos, 2.0, vel, bodyQ, nullptr, identity, w, 0.5, prevPos,
                                    prevQ, contactPos, normalSum, push, 2, &impulse) == 1);
    double normalSum2[3] = {0, 1, 0};
    EXPECT(SimulateCollisionToWorld2(bodyPos, 2.0, vel, bodyQ, nullptr, identity, w, 0.5, 0.3,
                                     prevPos, prevQ, contactPos, normalSum2, push, 1,
                                     &impulse) == 1);
    EXPECT(SimulateCollisionToWorldL2(bodyPos, 2.0, vel, bodyQ, nullptr, identity, w, 0.5, 0.3,
                                      prevPos, prevQ, contactPos, normalSum2, push, 1,
                                      &impulse) == 1);
    // A sits above B and moves down at 1 with the contact midway, so the bodies approach along the
    // normal.
    const double posA[3] = {0, 1, 0}, posB[3] = {0, -1, 0}, cp[3] = {0, 0, 0};
    double velA[3] = {1, -1, 0}, velB[3] = {0, 0, 0}, wA[3] = {0, 0, 0}, wB[3] = {0, 0, 0};
    double cn[3] = {0, 1, 0};
    EXPECT(SimulateCollisionToObj(posA, posB, 1, 1, velA, velB, identity, identity, wA, wB, 0.5,
                                  0.5, 0.5, 0.5, cp, cn, &impulse) == 1);
    EXPECT(SimulateCollisionToObjL(posA, posB, 1, 1, velA, velB, identity, identity, wA, wB, 0.5,
                                   0.5, 0.5, 0.5, cp, cn, &impulse) == 1);
    // Centres 2 apart with radii 1 + 1 touch exactly, and touching is expected to count as a hit.
    EXPECT(CheckCollisionByBoundingSphere(posA, posB, 1.0, 1.0) == 1);
    EXPECT(SeparateObj(bodyPos, bodyQ, prevPos, prevQ, push) == 1);
}

// Three cubes: one resting on the floor, one falling onto it, one beside it
// marked for deferral; two steps, so both pair paths and the wake run.
void sceneSteps() {
    enum { N = 3 };
    // State -1 marks body 0 as resting. The defer count of 1 on body 2 becomes its defer flag
    // during pre-calculation, which sends its pairs down the deferred path.
    int state[N] = {-1, 0, 0}, deferCount[N] = {0, 0, 1}, deferFlag[N] = {0, 0, 0}, contactCount[N];
    double posSum[3 * N], nrmSum[3 * N], pushSum[3 * N];
    const double k1[N] = {0.1, 0.1, 0.1}, k2[N] = {0.01, 0.01, 0.01}, k3[N] = {1, 1, 1};
    // Body 1 has its underside at y = 1.9, 0.1 below the top of body 0, and body 2 overlaps body 0
    // by 0.1 along x, so both pairs touch from the start.
    double pos[3 * N] = {0, 1, 0, 0.3, 2.9, 0.2, 1.9, 1, 0};
    const double mass[N] = {1, 2, 1};
    double vel[3 * N] = {0, 0, 0, 0, -3, 0, -0.5, 0, 0};
    double q[4 * N] = {0, 0, 0, 1, 0, 0.0998, 0, 0.995, 0, 0, 0, 1};
    double inv[9 * N];
    double angVel[3 * N] = {0, 0, 0, 0.1, 0.2, 0.3, 0, 0, 0};
    double prevPos[3 * N], prevQ[4 * N], local[24 * N], verts[24 * N];
    const double size[3 * N] = {2, 2, 2, 2, 2, 2, 2, 2, 2};
    // Just above the square root of 3, the distance from a cube's centre to its corners, so the
    // spheres enclose the boxes.
    const double radius[N] = {1.7321, 1.7321, 1.7321};
    const double restitution[N] = {0.3, 0.3, 0.3}, friction[N] = {0.5, 0.5, 0.5};
    const double gravity[3] = {0, -9.8, 0}, wind[3] = {0, 0, 0};
    for (int i = 0; i < N; ++i) {
        cube(local + 24 * i, 0, 0, 0);
        for (int k = 0; k < 9; ++k) inv[9 * i + k] = k % 4 == 0 ? 1.5 : 0.0;
    }
    // Fills the world corners of body 0 only; it is unrotated, so adding its centre is enough. The
    // other bodies' corners are left to the pre-calculation.
    for (int k = 0; k < 24; ++k) verts[k] = local[k] + pos[k % 3];
    for (int step = 0; step < 2; ++step) {
        // Has to come before the collision pass, which reads the sums, counts and corners that are
        // still unset when the loop begins.
        EXPECT(TorvikPreCalculationOfBox(0.05, gravity, wind, N, state, deferCount, deferFlag,
                                         contactCount, posSum, nrmSum, pushSum, k1, k2, k3, pos,
                                         mass, vel, q, inv, angVel, prevPos, prevQ, local,
                                         verts) == 1);
        // Approaching bodies give a negative impulse value, and a resting body wakes when that
        // value is not below the threshold. At -1000 the landing of body 1 is enough to wake body
        // 0.
        EXPECT(TorvikCollisionCalculationOfObjObj(
                   N, -1000.0, state, size, radius, restitution, friction, deferCount, contactCount,
                   deferFlag, posSum, nrmSum, pushSum, pos, mass, vel, inv, angVel, verts) == 1);
    }
    EXPECT(contactCount[2] > 0);  // the deferred path ran
    EXPECT(state[0] == 0);        // the resting body was woken
}

}  // namespace

int main() {
    // The counter itself works: an allocation in the window is seen, also
    // one made inside another shared library (strdup in the C library).
    void* (*volatile allocate)(std::size_t) = std::malloc;
    // Calling through volatile pointers keeps the compiler from dropping an allocation that is
    // freed at once.
    char* (*volatile duplicate)(const char*) = strdup;
    counting = true;
    std::free(allocate(16));
    std::free(duplicate("torvik"));
    counting = false;
    // Two allocations and two releases make 4. Without this check, a counter that never fires
    // would report 0 and look like a pass.
    if (calls != 4) {
        std::fprintf(stderr, "the allocation counter is not in effect (%ld calls seen)\n", calls);
        return 1;
    }

    calls = 0;
    counting = true;
    everyOperation();
    sceneSteps();
    // Switched off before printing, since standard output may allocate its buffer on first use.
    counting = false;
    std::printf("heap allocator calls during all 25 operations and two scene steps: %ld\n", calls);
    // Zero calls alone is not enough: an operation that missed its hit path could also finish
    // without allocating, so the expected results must hold too.
    return calls == 0 && failures == 0 ? 0 : 1;
}
