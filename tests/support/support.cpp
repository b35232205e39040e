// The shared fixtures: body arrays, boxes, the random scene, the driver calls.
#include "torvik/support.hpp"

#include <cmath>

#include "torvik.h"

namespace torvik::support {

// n records only count, while the arrays are sized for count + spare bodies. The driver calls pass
// n on, so the spare elements lie past what they are told about, yet firstDifference still
// compares them.
BodyArrays::BodyArrays(int count, int spare, double fill, int intFill) : n(count) {
    const auto m = static_cast<std::size_t>(count + spare);
    for (std::vector<int>* v : {&state, &deferCount, &deferFlag, &contactCount})
        v->assign(m, intFill);
    // Each array is paired with its number of doubles per body, and its length is that number
    // times m. With count = 2 and spare = 1, m is 3, so q gets 12 elements and invInertia 27. An
    // array left out of this table would stay empty, and setBox or a driver would then index past
    // its end.
    const struct {
        std::vector<double>* v;
        std::size_t per;
    } arrays[] = {{&contactPosSum, 3}, {&normalSum, 3},   {&pushSum, 3},     {&linearDrag, 1},
                  {&quadDrag, 1},      {&angularDrag, 1}, {&pos, 3},         {&mass, 1},
                  {&vel, 3},           {&q, 4},           {&invInertia, 9},  {&angVel, 3},
                  {&prevPos, 3},       {&prevQ, 4},       {&localVerts, 24}, {&verts, 24},
                  {&size, 3},          {&radius, 1},      {&restitution, 1}, {&friction, 1}};
    for (const auto& a : arrays) a.v->assign(a.per * m, fill);
}

namespace {

bool sameDoubles(const std::vector<double>& a, const std::vector<double>& b, bool nansMatch) {
    // The exact comparison works on bytes, so 0.0 and -0.0 count as different.
    if (!nansMatch) return sameBits(a, b);
    if (a.size() != b.size()) return false;
    // Bits are compared first, so ordinary values must still agree exactly; only a pair in which
    // both elements are NaN is let through with different bits.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 &&
            !(std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    return true;
}

}  // namespace

const char* firstDifference(const BodyArrays& a, const BodyArrays& b, bool nansMatch) {
    // Needed besides the array comparisons: 3 bodies with 1 spare and 4 bodies with none have
    // arrays of equal length.
    if (a.n != b.n) return "n";
    const struct {
        const char* name;
        const std::vector<int>& x;
        const std::vector<int>& y;
    } ints[] = {{"state", a.state, b.state},
                {"deferCount", a.deferCount, b.deferCount},
                {"deferFlag", a.deferFlag, b.deferFlag},
                {"contactCount", a.contactCount, b.contactCount}};
    // The tables hold references, so no array is copied, and the returned name is a string literal
    // that outlives them. A new field needs a row here as well, or a difference in it goes
    // unreported.
    for (const auto& c : ints)
        if (!sameBits(c.x, c.y)) return c.name;
    const struct {
        const char* name;
        const std::vector<double>& x;
        const std::vector<double>& y;
    } doubles[] = {{"contactPosSum", a.contactPosSum, b.contactPosSum},
                   {"normalSum", a.normalSum, b.normalSum},
                   {"pushSum", a.pushSum, b.pushSum},
                   {"linearDrag", a.linearDrag, b.linearDrag},
                   {"quadDrag", a.quadDrag, b.quadDrag},
                   {"angularDrag", a.angularDrag, b.angularDrag},
                   {"pos", a.pos, b.pos},
                   {"mass", a.mass, b.mass},
                   {"vel", a.vel, b.vel},
                   {"q", a.q, b.q},
                   {"invInertia", a.invInertia, b.invInertia},
                   {"angVel", a.angVel, b.angVel},
                   {"prevPos", a.prevPos, b.prevPos},
                   {"prevQ", a.prevQ, b.prevQ},
                   {"localVerts", a.localVerts, b.localVerts},
                   {"verts", a.verts, b.verts},
                   {"size", a.size, b.size},
                   {"radius", a.radius, b.radius},
                   {"restitution", a.restitution, b.restitution},
                   {"friction", a.friction, b.friction}};
    for (const auto& c : doubles)
        if (!sameDoubles(c.x, c.y, nansMatch)) return c.name;
    return nullptr;
}

void localCorners(const double size[3], double outCorners[24]) {
    const double sx[4] = {-1, -1, 1, 1};
    const double sy[4] = {-1, 1, 1, -1};
    // k % 4 picks the corner within a face and k < 4 picks the face. For size (2, 4, 6), k = 5
    // takes entry 1 of both sign tables and the upper face, giving (-1, 2, 3).
    for (int k = 0; k < 8; ++k) {
        outCorners[3 * k + 0] = sx[k % 4] * size[0] / 2.0;
        outCorners[3 * k + 1] = sy[k % 4] * size[1] / 2.0;
        outCorners[3 * k + 2] = (k < 4 ? -1.0 : 1.0) * size[2] / 2.0;
    }
}

void worldCorners(const double local[24], const double pos[3], const double q[4],
                  double outCorners[24]) {
    for (int k = 0; k < 8; ++k) {
        // The rotation works in place on this copy, so the local corners stay unturned.
        double off[3] = {local[3 * k], local[3 * k + 1], local[3 * k + 2]};
        RotateVecByQ(off, q);
        for (int a = 0; a < 3; ++a) outCorners[3 * k + a] = pos[a] + off[a];
    }
}

double boundingRadius(const double size[3]) {
    // Edges (2, 3, 6) give sqrt(49) / 2 = 3.5. The sphere of this radius around the centre holds
    // the box at any orientation, so the radius does not depend on q.
    return std::sqrt(size[0] * size[0] + size[1] * size[1] + size[2] * size[2]) / 2.0;
}

void setBox(BodyArrays& b, int i, const double size[3], const double pos[3], const double q[4]) {
    // The local corners must be written before worldCorners reads them through this pointer. Body
    // i must already have its elements, as nothing here grows an array.
    double* local = &b.localVerts[24 * i];
    localCorners(size, local);
    worldCorners(local, pos, q, &b.verts[24 * i]);
    for (int a = 0; a < 3; ++a) {
        b.size[3 * i + a] = size[a];
        b.pos[3 * i + a] = b.prevPos[3 * i + a] = pos[a];
    }
    // q is stored as given, without normalising it.
    for (int a = 0; a < 4; ++a) b.q[4 * i + a] = b.prevQ[4 * i + a] = q[a];
    b.radius[i] = boundingRadius(size);
}

void randomUnitQuat(std::mt19937_64& rng, double outQ[4]) {
    // The joint density of four independent normal draws depends only on their length, so no
    // direction is favoured.
    std::normal_distribution<double> g(0.0, 1.0);
    double l = 0.0;
    // A draw of almost zero length is thrown away, as dividing by it would magnify rounding or
    // give NaN.
    do {
        for (int k = 0; k < 4; ++k) outQ[k] = g(rng);
        l = std::sqrt(outQ[0] * outQ[0] + outQ[1] * outQ[1] + outQ[2] * outQ[2] +
                      outQ[3] * outQ[3]);
    } while (l < 1e-3);
    for (int k = 0; k < 4; ++k) outQ[k] /= l;
}

BodyArrays randomScene(int n, double density, std::uint64_t seed) {
    // One generator feeds every value below, so adding, removing or reordering a draw changes
    // everything drawn after it for the same seed.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, 1.0);
    // The cube's volume is n / density: 1000 bodies at density 1 give a side of 10. density must
    // be above zero.
    const double side = std::cbrt(n / density);
    // Whatever the loop does not write, such as the drags, sums and counters, keeps the
    // constructor's zeros.
    BodyArrays s(n);
    for (int i = 0; i < n; ++i) {
        double e[3], q[4], c[3];
        for (double& x : e) x = 0.5 + u(rng);
        // Starting at zero makes the loop run at least once. g lives for the whole scene and a
        // normal_distribution may carry a value over between calls, so using randomUnitQuat, which
        // makes its own, could change the scene a seed gives.
        double l = 0.0;
        while (l < 1e-3) {
            for (double& x : q) x = g(rng);
            l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        }
        for (double& x : q) x /= l;
        // Only the centres are kept within [0, side); boxes may reach outside the cube and overlap
        // each other.
        for (double& x : c) x = side * u(rng);
        setBox(s, i, e, c, q);
        for (int a = 0; a < 3; ++a) {
            s.vel[3 * i + a] = g(rng);
            s.angVel[3 * i + a] = g(rng);
        }
        s.mass[i] = 0.5 + u(rng);
        // a % 4 == 0 holds for 0, 4 and 8, the diagonal of the 3 x 3 matrix. The values are drawn
        // freely, not derived from the box's mass or edges.
        for (int a = 0; a < 9; ++a) s.invInertia[9 * i + a] = a % 4 == 0 ? 1.0 + u(rng) : 0.0;
        s.restitution[i] = u(rng);
        s.friction[i] = u(rng);
        s.state[i] = u(rng) < 0.3 ? -1 : 0;
        s.deferFlag[i] = u(rng) < 0.1 ? 1 : 0;
    }
    return s;
}

int preCalculation(BodyArrays& b, double dt, const double* gravity, const double* mediumVel) {
    return preCalculation(b, dt, gravity, mediumVel, b.n);
}

int preCalculation(BodyArrays& b, double dt, const double* gravity, const double* mediumVel,
                   int count) {
    // count is passed unchecked and b.n stays as it is, so the arrays must hold at least count
    // bodies. Arguments match by position alone: two swapped arrays of the same element type would
    // still compile.
    return TorvikPreCalculationOfBox(dt, gravity, mediumVel, count, b.state.data(),
                                     b.deferCount.data(), b.deferFlag.data(), b.contactCount.data(),
                                     b.contactPosSum.data(), b.normalSum.data(), b.pushSum.data(),
                                     b.linearDrag.data(), b.quadDrag.data(), b.angularDrag.data(),
                                     b.pos.data(), b.mass.data(), b.vel.data(), b.q.data(),
                                     b.invInertia.data(), b.angVel.data(), b.prevPos.data(),
                                     b.prevQ.data(), b.localVerts.data(), b.verts.data());
}

int collisionPass(BodyArrays& b, double wakeImpulse) {
    // The integer arrays come in another order than in preCalculation: contactCount stands before
    // deferFlag here, after it there.
    return TorvikCollisionCalculationOfObjObj(
        b.n, wakeImpulse, b.state.data(), b.size.data(), b.radius.data(), b.restitution.data(),
        b.friction.data(), b.deferCount.data(), b.contactCount.data(), b.deferFlag.data(),
        b.contactPosSum.data(), b.normalSum.data(), b.pushSum.data(), b.pos.data(), b.mass.data(),
        b.vel.data(), b.invInertia.data(), b.angVel.data(), b.verts.data());
}

}  // namespace torvik::support
