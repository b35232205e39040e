// Quaternions, triangle normals and the 3x3 inverse: aliasing, the exact
// zero guards and the shape of the results.
#include "fuzz_input.h"

using namespace fuzz;

namespace {

void quatFromVec(Input& in) {
    const Doubles rot = in.values(3);
    Doubles q = in.values(4);
    FUZZ_CHECK(GetQFromVec(q.data(), rot.data()) == 1);
    const double th = std::sqrt(rot[0] * rot[0] + rot[1] * rot[1] + rot[2] * rot[2]);
    if (th == 0.0) {
        FUZZ_CHECK(q[0] == 0.0 && q[1] == 0.0 && q[2] == 0.0 && q[3] == 1.0);
    } else if (in.tame()) {
        const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
        FUZZ_CHECK(near(n2, 1.0, 1e-12));
    }
}

void quatProduct(Input& in) {
    const Doubles qa = in.values(4);
    const Doubles qb = in.flag() ? qa : in.values(4);
    Doubles ref(4, 0.0);
    FUZZ_CHECK(QMultQ(ref.data(), qa.data(), qb.data()) == 1);

    Doubles a = qa;  // into the first factor
    FUZZ_CHECK(QMultQ(a.data(), a.data(), qb.data()) == 1);
    FUZZ_CHECK(identical(a, ref));
    Doubles b = qb;  // into the second factor
    FUZZ_CHECK(QMultQ(b.data(), qa.data(), b.data()) == 1);
    FUZZ_CHECK(identical(b, ref));

    Doubles sq(4, 0.0), self = qa;  // all three the same
    FUZZ_CHECK(QMultQ(sq.data(), qa.data(), qa.data()) == 1);
    FUZZ_CHECK(QMultQ(self.data(), self.data(), self.data()) == 1);
    FUZZ_CHECK(identical(self, sq));

    if (in.tame()) {  // |qa qb| = |qa| |qb|
        const double na = std::sqrt(qa[0] * qa[0] + qa[1] * qa[1] + qa[2] * qa[2] + qa[3] * qa[3]);
        const double nb = std::sqrt(qb[0] * qb[0] + qb[1] * qb[1] + qb[2] * qb[2] + qb[3] * qb[3]);
        const double nr =
            std::sqrt(ref[0] * ref[0] + ref[1] * ref[1] + ref[2] * ref[2] + ref[3] * ref[3]);
        FUZZ_CHECK(near(nr, na * nb, 1e-12 * (na * nb) + 1e-300));
    }
}

void rotateVec(Input& in) {
    const Doubles v0 = in.values(3);
    const Doubles q = in.values(4);
    Doubles v = v0;
    FUZZ_CHECK(RotateVecByQ(v.data(), q.data()) == 1);
    if (in.tame()) {  // a quaternion of norm s scales by s^2
        const double s2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
        const double expect = s2 * norm3(v0.data());
        FUZZ_CHECK(near(norm3(v.data()), expect, 1e-11 * expect + 1e-300));
    }
}

void triangleNormals(Input& in) {
    const Doubles verts = in.values(9);
    Doubles n = in.values(3), nl = in.values(3);
    FUZZ_CHECK(GetNormalVecBy3Vert(n.data(), verts.data()) == 1);
    FUZZ_CHECK(GetNormalVecBy3VertL(nl.data(), verts.data()) == 1);
    // The clockwise normal is the counter-clockwise one negated, exactly.
    for (int k = 0; k < 3; ++k) FUZZ_CHECK(sameValue(nl[k], -n[k]));
    if (in.tame() && allFinite(n.data(), 3) && (n[0] != 0.0 || n[1] != 0.0 || n[2] != 0.0)) {
        const double e1[3] = {verts[3] - verts[0], verts[4] - verts[1], verts[5] - verts[2]};
        const double e2[3] = {verts[6] - verts[0], verts[7] - verts[1], verts[8] - verts[2]};
        const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        // Well away from degenerate, whichever corner the cross product is
        // taken at (the longest edge squared bounds its rounding): unit length
        // and along e1 x e2.
        const double e3[3] = {verts[6] - verts[3], verts[7] - verts[4], verts[8] - verts[5]};
        const double longest = std::fmax(norm3(e1), std::fmax(norm3(e2), norm3(e3)));
        if (norm3(c) > 1e-6 * longest * longest) {
            FUZZ_CHECK(near(norm3(n.data()), 1.0, 1e-12));
            const double along = (n[0] * c[0] + n[1] * c[1] + n[2] * c[2]) / norm3(c);
            FUZZ_CHECK(near(along, 1.0, 1e-6));
        }
    }
}

void inverse(Input& in) {
    Doubles m = in.values(9);
    if (in.flag()) {  // a singular matrix: one row a multiple of another
        const int r = in.pick(3), s = (r + 1 + in.pick(2)) % 3;
        const double k = in.value();
        for (int c = 0; c < 3; ++c) m[3 * s + c] = k * m[3 * r + c];
    }
    const Doubles out0 = in.values(9);
    Doubles out = out0;
    const int r = GetInverseMatrix3x3(out.data(), m.data());
    const double d = m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] -
                     m[2] * m[4] * m[6] - m[1] * m[3] * m[8] - m[0] * m[5] * m[7];
    FUZZ_CHECK(r == (d == 0.0 ? 0 : 1));  // only an exactly zero determinant fails
    if (r == 0) FUZZ_CHECK(sameBits(out, out0));

    Doubles self = m;  // in place
    FUZZ_CHECK(GetInverseMatrix3x3(self.data(), self.data()) == r);
    FUZZ_CHECK(identical(self, r == 1 ? out : m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    switch (in.pick(5)) {
        case 0: quatFromVec(in); break;
        case 1: quatProduct(in); break;
        case 2: rotateVec(in); break;
        case 3: triangleNormals(in); break;
        default: inverse(in); break;
    }
    return 0;
}
