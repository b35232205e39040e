// The box-box contact: bit for bit the straightforward version of the tests;
// nothing written on 0; on 1 one contact, the same point for both bodies, +n
// and -n, +0.2n and -0.2n, counts up by one each (by two in a shared counter);
// the point inside both boxes; and the contact seen from the other box (A and
// B swapped) with the opposite normal.
#include "fuzz_input.h"
#include "reference/reference.hpp"

using namespace fuzz;

namespace {

struct Out {
    Doubles posA, posB, nrmA, nrmB, pushA, pushB;
    int countA = 0, countB = 0;
};

int contact(const Doubles& va, const Doubles& vb, const Doubles& sa, const Doubles& sb, Out& o,
            bool sharedCount) {
    return AddCollisionPosFromBoxToBox(va.data(), vb.data(), sa.data(), sb.data(), o.posA.data(),
                                       o.posB.data(), o.nrmA.data(), o.nrmB.data(), o.pushA.data(),
                                       o.pushB.data(), &o.countA,
                                       sharedCount ? &o.countA : &o.countB);
}

Out zeroOut() {
    Out o;
    o.posA = o.posB = o.nrmA = o.nrmB = o.pushA = o.pushB = Doubles(3, 0.0);
    return o;
}

// Outward normal of the face of box v nearest to p (faces in the order 1, 2,
// 4, ..., a tie keeps the earlier one), and by how much it beats the runner-up.
double nearestFace(const Doubles& v, const double* p, double* normal) {
    static const int kRef[6] = {0, 4, 0, 1, 3, 0};
    double best = INFINITY, second = INFINITY;
    for (int f = 0; f < 6; ++f) {
        double n[3];
        faceNormal(n, v.data(), f);
        const double* r = &v[3 * kRef[f]];
        const double d = (r[0] - p[0]) * n[0] + (r[1] - p[1]) * n[1] + (r[2] - p[2]) * n[2];
        if (f == 0 || d < best) {
            second = best;
            best = d;
            for (int k = 0; k < 3; ++k) normal[k] = n[k];
        } else if (d < second) {
            second = d;
        }
    }
    return second - best;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Doubles va, sa, vb, sb;
    const bool boxA = in.box(va, sa);
    bool boxB = boxA;
    if (in.pick(8) == 0) {  // the same box twice
        vb = va;
        sb = sa;
    } else {
        const double centreA[3] = {(va[0] + va[18]) * 0.5, (va[1] + va[19]) * 0.5,
                                   (va[2] + va[20]) * 0.5};
        boxB = in.box(vb, sb, centreA);
    }
    // Geometric checks need ordinary numbers in the boxes only.
    const bool tame = in.tame() && allFinite(va.data(), 24) && allFinite(vb.data(), 24);
    const bool sharedCount = in.pick(4) == 0;

    // Arbitrary accumulators: 0 writes nothing, 1 adds the documented amounts.
    Out o0;
    o0.posA = in.sums(3);
    o0.posB = in.flag() ? o0.posA : in.sums(3);
    o0.nrmA = in.sums(3);
    o0.nrmB = in.sums(3);
    o0.pushA = in.sums(3);
    o0.pushB = in.sums(3);
    o0.countA = in.count();
    o0.countB = in.count();
    Out o = o0;
    const int r = contact(va, vb, sa, sb, o, sharedCount);
    FUZZ_CHECK(r == 0 || r == 1);
    if (r == 0) {
        FUZZ_CHECK(sameBits(o.posA, o0.posA) && sameBits(o.posB, o0.posB) &&
                   sameBits(o.nrmA, o0.nrmA) && sameBits(o.nrmB, o0.nrmB) &&
                   sameBits(o.pushA, o0.pushA) && sameBits(o.pushB, o0.pushB) &&
                   o.countA == o0.countA && o.countB == o0.countB);
    } else if (sharedCount) {
        FUZZ_CHECK(o.countA == o0.countA + 2 && o.countB == o0.countB);
    } else {
        FUZZ_CHECK(o.countA == o0.countA + 1 && o.countB == o0.countB + 1);
    }
    if (r == 1 && sameBits(o0.posA, o0.posB)) FUZZ_CHECK(identical(o.posA, o.posB));

    // Bit for bit the straightforward version, whatever the input (a NaN
    // matching any NaN: its sign and payload follow operand order).
    Out s = o0;
    const int rs = torvik::reference::addCollisionPosFromBoxToBox(
        va.data(), vb.data(), sa.data(), sb.data(), s.posA.data(), s.posB.data(), s.nrmA.data(),
        s.nrmB.data(), s.pushA.data(), s.pushB.data(), &s.countA,
        sharedCount ? &s.countA : &s.countB);
    FUZZ_CHECK(rs == r && identical(s.posA, o.posA) && identical(s.posB, o.posB) &&
               identical(s.nrmA, o.nrmA) && identical(s.nrmB, o.nrmB) &&
               identical(s.pushA, o.pushA) && identical(s.pushB, o.pushB) && s.countA == o.countA &&
               s.countB == o.countB);

    // From zero: the point p and normal n themselves.
    Out z = zeroOut();
    FUZZ_CHECK(contact(va, vb, sa, sb, z, false) == r);
    if (r == 0) return 0;
    const double* p = z.posA.data();
    const double* n = z.nrmA.data();
    FUZZ_CHECK(identical(z.posA, z.posB));
    for (int k = 0; k < 3; ++k) {
        FUZZ_CHECK(sameValue(z.nrmB[k], -n[k]));
        FUZZ_CHECK(sameValue(z.pushA[k], 0.2 * n[k]));
        FUZZ_CHECK(sameValue(z.pushB[k], -(0.2 * n[k])));
        FUZZ_CHECK(sameValue(o.nrmA[k], o0.nrmA[k] + n[k]));
        FUZZ_CHECK(sameValue(o.nrmB[k], o0.nrmB[k] - n[k]));
        FUZZ_CHECK(sameValue(o.pushA[k], o0.pushA[k] + 0.2 * n[k]));
        FUZZ_CHECK(sameValue(o.pushB[k], o0.pushB[k] - 0.2 * n[k]));
        FUZZ_CHECK(sameValue(o.posA[k], o0.posA[k] + p[k]));
        FUZZ_CHECK(sameValue(o.posB[k], o0.posB[k] + p[k]));
    }

    if (tame && boxA && boxB && allFinite(n, 3)) {
        FUZZ_CHECK(near(norm3(n), 1.0, 1e-9));
        // The mean of points on or inside both boxes lies within both.
        for (const Doubles* v : {&va, &vb}) {
            double lo[3] = {INFINITY, INFINITY, INFINITY},
                   hi[3] = {-INFINITY, -INFINITY, -INFINITY};
            double scale = 1.0;
            for (int m = 0; m < 8; ++m)
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::fmin(lo[k], (*v)[3 * m + k]);
                    hi[k] = std::fmax(hi[k], (*v)[3 * m + k]);
                    scale = std::fmax(scale, std::fabs((*v)[3 * m + k]));
                }
            for (int k = 0; k < 3; ++k) {
                FUZZ_CHECK(p[k] >= lo[k] - 1e-9 * scale);
                FUZZ_CHECK(p[k] <= hi[k] + 1e-9 * scale);
            }
        }
    }

    // Swapped: the same evidence, summed in another order. When the point
    // comes out bit-identical the normal flips exactly, except for the (1, 0, 0)
    // of two cancelling face normals, which is the same both ways. When
    // rounding moves the point, the normal flips within rounding unless a
    // near-tie between two faces lets a different face win.
    Out w = zeroOut();
    FUZZ_CHECK(contact(vb, va, sb, sa, w, false) == 1);
    const double* pw = w.posA.data();
    const double* nw = w.nrmA.data();
    if (sameValues(pw, p, 3)) {
        const bool fallback = n[0] == 1.0 && n[1] == 0.0 && n[2] == 0.0 && nw[0] == 1.0 &&
                              nw[1] == 0.0 && nw[2] == 0.0;
        if (!fallback)
            for (int k = 0; k < 3; ++k) FUZZ_CHECK(sameValue(nw[k], -n[k]));
    } else if (tame && allFinite(p, 3) && allFinite(n, 3)) {
        double scale = 1.0;
        for (int k = 0; k < 3; ++k) scale = std::fmax(scale, std::fabs(p[k]));
        for (int k = 0; k < 3; ++k) FUZZ_CHECK(near(pw[k], p[k], 1e-9 * scale));
        // Only where no near-tie lets another face win, and the two face
        // normals of the combined rule are far from cancelling.
        double nA[3], nB[3];
        const double margin = 1e-6 * scale;
        const bool clear = nearestFace(va, p, nA) > margin && nearestFace(vb, p, nB) > margin;
        const double d[3] = {nB[0] - nA[0], nB[1] - nA[1], nB[2] - nA[2]};
        if (clear && norm3(d) > 1e-3)
            for (int k = 0; k < 3; ++k) FUZZ_CHECK(near(nw[k], -n[k], 1e-6));
    }
    return 0;
}
