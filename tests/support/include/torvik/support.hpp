// What the tests, benchmarks and fuzzers share: the body arrays of the two
// drivers in one type, boxes from edge lengths and a pose, a random scene,
// and the driver calls over the arrays.
//
// Only torvik.h is used: whoever links this library also links an
// implementation of the 25 operations (the shared library, the object
// library of the unit tests or the fuzzers' instrumented build).
#ifndef TORVIK_SUPPORT_SUPPORT_HPP
#define TORVIK_SUPPORT_SUPPORT_HPP

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace torvik::support {

// The parallel arrays that TorvikPreCalculationOfBox and
// TorvikCollisionCalculationOfObjObj take, one element per body, named as
// their parameters without the `body` prefix (`size` is bodyBoxSize). The
// drivers see n bodies; the arrays may hold more elements than that, such
// as canaries past the end that no call may touch.
struct BodyArrays {
    int n = 0;
    std::vector<int> state, deferCount, deferFlag, contactCount;
    std::vector<double> contactPosSum, normalSum, pushSum;  // 3 per body
    std::vector<double> linearDrag, quadDrag, angularDrag;
    std::vector<double> pos, mass, vel, q, invInertia, angVel, prevPos, prevQ, localVerts, verts;
    std::vector<double> size, radius, restitution, friction;

    BodyArrays() = default;
    // Arrays of n + spare elements for n bodies, every double `fill` and
    // every int `intFill`.
    explicit BodyArrays(int count, int spare = 0, double fill = 0.0, int intFill = 0);
};

// The same bits in both arrays (NaNs included).
template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The name of the first array (in declaration order) that differs between
// a and b, bit for bit, or nullptr when all are the same. With nansMatch a
// NaN matches any NaN: the sign and payload of a NaN follow operand order,
// which the compiler may swap in a commutative operation.
const char* firstDifference(const BodyArrays& a, const BodyArrays& b, bool nansMatch = false);

// Body-frame corners of a box of edge lengths size = (a, b, c) in the
// library's order: C0..C3 at z = -c/2 going (-,-), (-,+), (+,+), (+,-) in
// (x, y); C4..C7 the same at z = +c/2.
void localCorners(const double size[3], double outCorners[24]);
// World corners: each local corner turned by q (RotateVecByQ) plus pos.
void worldCorners(const double local[24], const double pos[3], const double q[4],
                  double outCorners[24]);
// Half the diagonal: sqrt(a^2 + b^2 + c^2) / 2.
double boundingRadius(const double size[3]);

// Body i becomes a box of the given edge lengths and pose: size, local and
// world corners, bounding radius, position and orientation, and the saved
// pose (prevPos, prevQ) equal to it. Nothing else is written.
void setBox(BodyArrays& b, int i, const double size[3], const double pos[3], const double q[4]);

// A unit quaternion of uniformly random direction, from four normal draws.
void randomUnitQuat(std::mt19937_64& rng, double outQ[4]);

// n boxes of edges 0.5..1.5, turned at random, scattered in a cube holding
// `density` bodies per unit volume, with random velocities, masses, inverse
// inertias, restitution and friction; about 30 % resting, 10 % with the
// deferral flag set. The same seed gives the same scene with the same
// standard library, whose distributions of <random> differ from another's:
// such scenes feed comparisons between two computations, never recorded
// hashes.
BodyArrays randomScene(int n, double density, std::uint64_t seed);

// The drivers over the arrays, for b.n bodies or for `count`.
int preCalculation(BodyArrays& b, double dt, const double* gravity, const double* mediumVel);
int preCalculation(BodyArrays& b, double dt, const double* gravity, const double* mediumVel,
                   int count);
int collisionPass(BodyArrays& b, double wakeImpulse);

}  // namespace torvik::support

#endif  // TORVIK_SUPPORT_SUPPORT_HPP
