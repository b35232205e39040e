// The line-plane and segment-quadrilateral crossings: which results write,
// when a line counts as parallel, and where the reported points lie.
#include "fuzz_input.h"

using namespace fuzz;

namespace {

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void lineToPlane(Input& in) {
    const Doubles a = in.values(3);
    // Reusing a gives a line whose direction is exactly zero for finite points, so the check below
    // expects 0.
    const Doubles b = in.flag() ? a : in.values(3);
    const Doubles p = in.values(3);
    Doubles n = in.values(3);
    if (in.pick(4) == 0) n.assign(3, 0.0);
    // The output starts with arbitrary values and a copy is kept, so that a write on a result of 0
    // shows up.
    const Doubles out0 = in.values(3);
    Doubles out = out0;
    const int r =
        GetCollisionPosFromLineToInfPlate(out.data(), a.data(), b.data(), p.data(), n.data());
    const double dir[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    // Parallel means a direction-normal product of exactly zero; NaN goes on.
    FUZZ_CHECK(r == (dot3(dir, n.data()) == 0.0 ? 0 : 1));
    if (r == 0) {
        FUZZ_CHECK(sameBits(out, out0));
    } else if (in.tame() && allFinite(out.data(), 3)) {
        const double off[3] = {out[0] - p[0], out[1] - p[1], out[2] - p[2]};
        // Rounding error grows with the coordinates and the normal's length, so the bound does
        // too. With a, out and p at the origin and a normal of length 2, scale is 2 and the bound
        // 2e-9; without the 1.0 it would be zero.
        const double scale =
            (norm3(a.data()) + norm3(out.data()) + norm3(p.data()) + 1.0) * norm3(n.data());
        FUZZ_CHECK(std::fabs(dot3(off, n.data())) <= 1e-9 * scale);  // on the plane
    }
}

void segmentToQuad(Input& in) {
    const Doubles s = in.values(3);
    const Doubles e = in.flag() ? s : in.values(3);
    const Doubles q = in.quad();
    // No copy is kept here: on 0 the call may leave a plane crossing in out, so the point is
    // examined only after a hit.
    Doubles out = in.values(3);
    const int r = GetCollisionPosFromSegmentTo4Poly(out.data(), s.data(), e.data(), &q[0], &q[3],
                                                    &q[6], &q[9]);
    FUZZ_CHECK(r == 0 || r == 1);
    if (r == 1 && in.tame()) {  // the hit lies on the segment
        const double len = std::sqrt((e[0] - s[0]) * (e[0] - s[0]) + (e[1] - s[1]) * (e[1] - s[1]) +
                                     (e[2] - s[2]) * (e[2] - s[2]));
        const double tol = 1e-9 * (norm3(s.data()) + norm3(e.data()) + 1.0);
        // The segment may run either way along an axis: from s = 4 to e = 1 the allowed range is 1
        // to 4, widened by tol.
        for (int k = 0; k < 3; ++k) {
            FUZZ_CHECK(out[k] >= std::fmin(s[k], e[k]) - tol);
            FUZZ_CHECK(out[k] <= std::fmax(s[k], e[k]) + tol);
        }
        const double ds =
            std::sqrt((out[0] - s[0]) * (out[0] - s[0]) + (out[1] - s[1]) * (out[1] - s[1]) +
                      (out[2] - s[2]) * (out[2] - s[2]));
        FUZZ_CHECK(ds <= len + tol);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    if (in.flag())
        lineToPlane(in);
    else
        segmentToQuad(in);
    return 0;
}
