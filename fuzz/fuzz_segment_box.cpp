// The two segment-box queries side by side on the same box and segment:
// nothing written on 0, the documented growth of every accumulator, the
// box's own normals, and the two queries agreeing with each other.
#include "fuzz_input.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Doubles verts, boxSize;
    in.box(verts, boxSize);
    Doubles seg(6);
    if (in.flag()) {
        seg = in.values(6);
    } else {  // end points near the box centre
        for (int k = 0; k < 3; ++k) {
            const double mid = (verts[k] + verts[18 + k]) * 0.5;
            seg[k] = mid + in.value();
            seg[3 + k] = mid + in.value();
        }
    }
    if (in.pick(8) == 0)
        for (int k = 0; k < 3; ++k) seg[3 + k] = seg[k];  // zero length
    const Doubles normal = in.values(3);
    const double pushScale = in.value();
    const bool zeroStart = in.flag();
    const Doubles pos0 = zeroStart ? Doubles(3, 0.0) : in.values(3);
    const Doubles nrm0 = zeroStart ? Doubles(3, 0.0) : in.values(3);
    const Doubles push0 = zeroStart ? Doubles(3, 0.0) : in.values(3);
    const int count0 = zeroStart ? 0 : in.count();

    // Caller's normal: one or two crossings, the push once.
    Doubles pos = pos0, nrm = nrm0, push = push0;
    int count = count0;
    const int r1 =
        GetCollisionPosFromSegmentToBox(verts.data(), seg.data(), normal.data(), pushScale,
                                        pos.data(), nrm.data(), push.data(), &count);
    FUZZ_CHECK(r1 == 0 || r1 == 1);
    if (r1 == 0) {
        FUZZ_CHECK(sameBits(pos, pos0) && sameBits(nrm, nrm0) && sameBits(push, push0) &&
                   count == count0);
    } else {
        const int hits = count - count0;
        FUZZ_CHECK(hits == 1 || hits == 2);
        for (int k = 0; k < 3; ++k) {
            double n = nrm0[k] + normal[k];
            if (hits == 2) n += normal[k];
            FUZZ_CHECK(sameValue(nrm[k], n));
            FUZZ_CHECK(sameValue(push[k], push0[k] + pushScale * normal[k]));
        }
    }

    // Box's normal: exactly one contact.
    Doubles pos2 = pos0, nrm2 = nrm0, push2 = push0;
    int count2 = count0;
    const int r2 =
        GetCollisionPosFromSegmentToBox2(verts.data(), seg.data(), nullptr, pushScale, pos2.data(),
                                         nrm2.data(), push2.data(), &count2);
    FUZZ_CHECK(r2 == r1);  // both search the same faces in the same order
    if (r2 == 0) {
        FUZZ_CHECK(sameBits(pos2, pos0) && sameBits(nrm2, nrm0) && sameBits(push2, push0) &&
                   count2 == count0);
        return 0;
    }
    FUZZ_CHECK(count2 == count0 + 1);
    if (zeroStart) {  // one crossing: the same point; two: their middle
        const int hits = count - count0;
        for (int k = 0; k < 3; ++k)
            FUZZ_CHECK(sameValue(pos2[k], hits == 1 ? pos[k] : pos[k] * 0.5));
    }

    // The normal taken off normalSum is an inward face normal, or, when two
    // faces were crossed, possibly the diagonal of two adjacent faces.
    double face[6][3];
    for (int f = 0; f < 6; ++f) faceNormal(face[f], verts.data(), f);
    bool matched = false;
    for (int f = 0; f < 6 && !matched; ++f) {
        bool ok = true;
        for (int k = 0; k < 3; ++k)
            ok = ok && sameValue(nrm2[k], nrm0[k] - face[f][k]) &&
                 sameValue(push2[k], push0[k] - pushScale * face[f][k]);
        matched = ok;
    }
    if (count - count0 == 2) {
        static const int kEdge[9][2] = {{1, 2}, {0, 3}, {2, 3}, {0, 4}, {1, 4},
                                        {3, 4}, {0, 5}, {1, 5}, {2, 5}};
        for (int e = 0; e < 9 && !matched; ++e) {
            for (int order = 0; order < 2 && !matched; ++order) {
                const double* na = face[kEdge[e][order]];
                const double* nb = face[kEdge[e][1 - order]];
                bool ok = true;
                for (int k = 0; k < 3; ++k) {
                    const double ma = na[k] / 1.4142, mb = nb[k] / 1.4142;
                    ok = ok && sameValue(nrm2[k], nrm0[k] - ma - mb) &&
                         sameValue(push2[k], push0[k] - pushScale * ma - pushScale * mb);
                }
                matched = ok;
            }
        }
    }
    FUZZ_CHECK(matched);
    return 0;
}
