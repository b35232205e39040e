// The box-box contact against the straightforward reference version, bit for
// bit, on many random and constructed pairs: overlapping, touching, grazing,
// apart, degenerate, non-rectangular, huge, tiny, NaN and infinite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reference/reference.hpp"
#include "torvik.h"

namespace {

struct Pair {
    double a[24], b[24], sizeA[3], sizeB[3];
};

struct Outputs {
    double posA[3], posB[3], normalA[3], normalB[3], pushA[3], pushB[3];
    int countA, countB;
    int result;
};

// Runs one implementation twice: with separate counters and with one shared
// counter (the two count pointers may alias), from nonzero accumulators.
template <typename Fn>
void run(Fn fn, const Pair& p, Outputs out[2]) {
    for (int shared = 0; shared < 2; ++shared) {
        Outputs& o = out[shared];
        for (int k = 0; k < 3; ++k) {
            o.posA[k] = 0.25 * (k + 1);
            o.posB[k] = -0.5 * k;
            o.normalA[k] = 1.0 / 3.0;
            o.normalB[k] = -2.0;
            o.pushA[k] = 0.1 * k;
            o.pushB[k] = 3.0;
        }
        o.countA = 2;
        o.countB = 5;
        o.result = fn(p.a, p.b, p.sizeA, p.sizeB, o.posA, o.posB, o.normalA, o.normalB, o.pushA,
                      o.pushB, &o.countA, shared ? &o.countA : &o.countB);
    }
}

bool sameBits(const Outputs& x, const Outputs& y) {
    return x.result == y.result && x.countA == y.countA && x.countB == y.countB &&
           std::memcmp(x.posA, y.posA, sizeof x.posA) == 0 &&
           std::memcmp(x.posB, y.posB, sizeof x.posB) == 0 &&
           std::memcmp(x.normalA, y.normalA, sizeof x.normalA) == 0 &&
           std::memcmp(x.normalB, y.normalB, sizeof x.normalB) == 0 &&
           std::memcmp(x.pushA, y.pushA, sizeof x.pushA) == 0 &&
           std::memcmp(x.pushB, y.pushB, sizeof x.pushB) == 0;
}

// ---- inputs ----

// Corners of a box with edge lengths s, orientation q (unit or not) and
// centre c, in the corner order of the library; size receives s.
void makeBox(const double s[3], const double q[4], const double c[3], double verts[24],
             double size[3]) {
    const double sx[4] = {-1, -1, 1, 1};
    const double sy[4] = {-1, 1, 1, -1};
    for (int k = 0; k < 8; ++k) {
        double off[3] = {sx[k % 4] * s[0] / 2.0, sy[k % 4] * s[1] / 2.0,
                         (k < 4 ? -1.0 : 1.0) * s[2] / 2.0};
        RotateVecByQ(off, q);
        for (int i = 0; i < 3; ++i) verts[3 * k + i] = c[i] + off[i];
    }
    for (int i = 0; i < 3; ++i) size[i] = s[i];
}

class Gen {
public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {}
    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    void unitQuat(double q[4]) {
        std::normal_distribution<double> n(0.0, 1.0);
        double l = 0.0;
        while (l < 1e-3) {
            for (int k = 0; k < 4; ++k) q[k] = n(rng_);
            l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        }
        for (int k = 0; k < 4; ++k) q[k] /= l;
    }
    // Quarter turns only: axis-aligned boxes with exact corners.
    void axisQuat(double q[4]) {
        static const double h = std::sqrt(0.5);
        const double table[6][4] = {{0, 0, 0, 1}, {h, 0, 0, h}, {0, h, 0, h},
                                    {0, 0, h, h}, {1, 0, 0, 0}, {0, 1, 0, 0}};
        for (int k = 0; k < 4; ++k) q[k] = table[pick(6)][k];
    }
    // A random box near the origin, its partner at a random offset scaled to
    // the sum of the bounding radii.
    Pair randomPair(double lo, double hi, double scale, double offset, bool axisAligned) {
        Pair p;
        double sa[3], sb[3], qa[4], qb[4], ca[3], cb[3], dir[3];
        for (int k = 0; k < 3; ++k) {
            sa[k] = scale * uniform(0.2, 2.0);
            sb[k] = scale * uniform(0.2, 2.0);
        }
        if (axisAligned) {
            for (int k = 0; k < 3; ++k) {
                sa[k] = scale * (1 + pick(4));
                sb[k] = scale * (1 + pick(4));
            }
            axisQuat(qa);
            axisQuat(qb);
        } else {
            unitQuat(qa);
            unitQuat(qb);
        }
        const double ra = std::sqrt(sa[0] * sa[0] + sa[1] * sa[1] + sa[2] * sa[2]) / 2.0;
        const double rb = std::sqrt(sb[0] * sb[0] + sb[1] * sb[1] + sb[2] * sb[2]) / 2.0;
        double l = 0.0;
        std::normal_distribution<double> n(0.0, 1.0);
        while (l < 1e-3) {
            for (double& d : dir) d = n(rng_);
            l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        }
        const double dist = uniform(lo, hi) * (ra + rb);
        for (int k = 0; k < 3; ++k) {
            ca[k] = offset;
            cb[k] = offset + dir[k] / l * dist;
            if (axisAligned)
                cb[k] = offset + scale * 0.5 * std::round(2.0 * dir[k] / l * dist / scale);
        }
        makeBox(sa, qa, ca, p.a, p.sizeA);
        makeBox(sb, qb, cb, p.b, p.sizeB);
        return p;
    }

private:
    std::mt19937_64 rng_;
};

void expectSame(const Pair& p, const std::string& what, int* contacts) {
    Outputs fast[2], ref[2];
    run(AddCollisionPosFromBoxToBox, p, fast);
    run(torvik::reference::addCollisionPosFromBoxToBox, p, ref);
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(sameBits(fast[k], ref[k]))
            << what << (k ? " (shared counter)" : "") << ": result " << fast[k].result << " vs "
            << ref[k].result << ", normal " << fast[k].normalA[0] << " " << ref[k].normalA[0];
    }
    if (contacts != nullptr && ref[0].result) ++*contacts;
}

TEST(BoxBoxIdentity, RandomPairsFromOverlappingToApart) {
    Gen g(1);
    int contacts = 0;
    for (int i = 0; i < 20000; ++i) {
        const Pair p = g.randomPair(0.0, 1.1, 1.0, 0.0, false);
        expectSame(p, "random pair " + std::to_string(i), &contacts);
    }
    // Both outcomes must be well represented.
    EXPECT_GT(contacts, 4000);
    EXPECT_LT(contacts, 16000);
}

TEST(BoxBoxIdentity, AxisAlignedPairsWithExactTouching) {
    // Integer sizes and half-integer centres: faces, edges and corners meet
    // exactly, every inclusive bound and every tie is exercised.
    Gen g(2);
    int contacts = 0;
    for (int i = 0; i < 20000; ++i) {
        const Pair p = g.randomPair(0.0, 1.0, 1.0, 0.0, true);
        expectSame(p, "axis-aligned pair " + std::to_string(i), &contacts);
    }
    EXPECT_GT(contacts, 2000);
}

TEST(BoxBoxIdentity, ScalesAndOffsets) {
    Gen g(3);
    const double scales[] = {1e-150, 1e-9, 1e-3, 1e3, 1e9, 1e150};
    const double offsets[] = {0.0, 1e6, -1e12, 1e200};
    for (const double s : scales)
        for (const double o : offsets)
            for (int i = 0; i < 300; ++i)
                expectSame(g.randomPair(0.0, 1.1, s, o * s, g.pick(2) == 0),
                           "scale " + std::to_string(s) + " offset " + std::to_string(o), nullptr);
}

TEST(BoxBoxIdentity, DegenerateAndIrregularBoxes) {
    Gen g(4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 6000; ++i) {
        Pair p = g.randomPair(0.0, 1.0, 1.0, 0.0, g.pick(2) == 0);
        double* box = g.pick(2) ? p.a : p.b;
        switch (i % 12) {
            case 0:  // a flat box: one edge of zero length
                for (int k = 0; k < 4; ++k)
                    for (int c = 0; c < 3; ++c) box[3 * (k + 4) + c] = box[3 * k + c];
                break;
            case 1:  // every corner at one point
                for (int k = 1; k < 8; ++k)
                    for (int c = 0; c < 3; ++c) box[3 * k + c] = box[c];
                break;
            case 2:  // one corner moved: not a box any more
                box[3 * g.pick(8) + g.pick(3)] += g.uniform(-0.5, 0.5);
                break;
            case 3:  // eight random points
                for (int k = 0; k < 24; ++k) box[k] = g.uniform(-1.0, 1.0);
                break;
            case 4:  // a NaN coordinate
                box[g.pick(24)] = nan;
                break;
            case 5:  // an infinite coordinate
                box[g.pick(24)] = g.pick(2) ? inf : -inf;
                break;
            case 6:  // sizes larger than the edges
                for (double& s : p.sizeA) s *= 1.5;
                break;
            case 7:  // negative, zero and NaN sizes
                p.sizeB[g.pick(3)] = g.pick(3) == 0 ? nan : (g.pick(2) ? 0.0 : -1.0);
                break;
            case 8:  // identical boxes
                std::memcpy(p.b, p.a, sizeof p.a);
                std::memcpy(p.sizeB, p.sizeA, sizeof p.sizeA);
                break;
            case 9:  // a very long thin box crossing the other
                for (int k = 4; k < 8; ++k)
                    for (int c = 0; c < 3; ++c)
                        box[3 * k + c] =
                            box[3 * (k - 4) + c] + 1e5 * (box[3 * k + c] - box[3 * (k - 4) + c]);
                break;
            case 10:  // signed zeros
                for (int k = 0; k < 24; ++k)
                    if (box[k] == 0.0 || g.pick(4) == 0) box[k] = g.pick(2) ? 0.0 : -0.0;
                break;
            default:  // a box scaled by a non-unit orientation
                for (int k = 0; k < 24; ++k) box[k] *= 1.0 + 1e-7 * g.pick(3);
                break;
        }
        expectSame(p, "degenerate case " + std::to_string(i), nullptr);
    }
}

// Pairs at the edge of contact, where the early decisions come closest to
// their margins: B is moved from A along a random direction to the distance
// where the reference's answer changes (found by bisection), then placed a
// relative 2^-k of that distance nearer or farther, for k from 8 to 52 --
// below, at and above the margin of the decisions (2^-24 of the
// coordinates). Face-to-face, edge-to-edge, corner-to-face and
// axis-aligned contacts all occur; so do boxes far from the origin.
TEST(BoxBoxIdentity, PairsAtTheEdgeOfContact) {
    Gen g(5);
    int contacts = 0;
    const auto placed = [](const Pair& base, const double dir[3], double dist) {
        Pair p = base;
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 3; ++c) p.b[3 * k + c] = base.b[3 * k + c] + dir[c] * dist;
        return p;
    };
    const auto touching = [](const Pair& p) {
        double s[12] = {0};
        int c = 0;
        return torvik::reference::addCollisionPosFromBoxToBox(p.a, p.b, p.sizeA, p.sizeB, s, s + 3,
                                                              s + 6, s + 9, s, s + 3, &c, &c) != 0;
    };
    for (int i = 0; i < 400; ++i) {
        const bool axisAligned = i % 4 == 0;
        const double offset = i % 8 == 1 ? 1e6 : 0.0;
        Pair base = g.randomPair(0.0, 0.0, 1.0, offset, axisAligned);
        double dir[3];
        if (axisAligned) {  // along an axis: faces meet exactly
            dir[0] = dir[1] = dir[2] = 0.0;
            dir[g.pick(3)] = g.pick(2) ? 1.0 : -1.0;
        } else {
            double q[4];
            g.unitQuat(q);
            for (int c = 0; c < 3; ++c) dir[c] = q[c];
        }
        double in = 0.0, out = 8.0;  // touching at in, apart at out
        if (touching(placed(base, dir, out))) continue;
        for (int step = 0; step < 80 && out - in > 0.0; ++step) {
            const double mid = 0.5 * (in + out);
            if (mid == in || mid == out) break;
            (touching(placed(base, dir, mid)) ? in : out) = mid;
        }
        expectSame(placed(base, dir, in), "edge of contact " + std::to_string(i), &contacts);
        expectSame(placed(base, dir, out), "edge of contact " + std::to_string(i), nullptr);
        for (int k = 8; k <= 52; k += 4)
            for (const double sign : {-1.0, 1.0})
                expectSame(placed(base, dir, in * (1.0 + sign * std::ldexp(1.0, -k))),
                           "edge of contact " + std::to_string(i) + ", 2^-" + std::to_string(k),
                           &contacts);
    }
    EXPECT_GT(contacts, 2000);
}

}  // namespace
