// The four plate and quadrilateral queries: nothing written on 0 (also for an
// axis outside 0..2), counts that grow by the corners in contact, normals and
// pushes that grow by exactly the documented amounts, and, for the axis
// plane, nothing changed off the axis.
#include "fuzz_input.h"

using namespace fuzz;

namespace {

// The running totals that a query adds to: three values each for position, normal and push, plus
// the corner count. Each test keeps one copy from before the call and passes the other to the
// query, so the two can be compared afterwards.
struct Sums {
    Doubles pos, nrm, push;
    int count;
};

// Starts from input-driven totals instead of zeros, so a query that overwrites where it should add
// is noticed. Braces evaluate left to right, which fixes the order in which the input is consumed.
Sums startSums(Input& in) {
    Sums s{in.sums(3), in.sums(3), in.sums(3), in.count()};
    return s;
}

bool same(const Sums& a, const Sums& b) {
    return sameBits(a.pos, b.pos) && sameBits(a.nrm, b.nrm) && sameBits(a.push, b.push) &&
           a.count == b.count;
}

// Four picks in seven give 1 or -1. The rest try other multipliers: with side 0 and finite values,
// 0 >= 0 holds for each corner, so all eight count as hits and the normal stays unchanged.
int sideValue(Input& in) {
    static const int kSides[] = {1, -1, 1, -1, 0, 2, -7};
    return kSides[in.pick(7)];
}
// Six picks in nine are valid axes; -1, 3 and 1 << 30 must make the query return 0.
int axisValue(Input& in) {
    static const int kAxes[] = {0, 1, 2, 0, 1, 2, -1, 3, 1 << 30};
    return kAxes[in.pick(9)];
}

// Recomputes the expected totals corner by corner and compares them with the query's. Past the r
// == 0 return the axis is known to be 0..2, so indexing with it is in range.
void infPlane(Input& in, const Doubles& verts) {
    const double coord = in.value();
    const int side = sideValue(in), axis = axisValue(in);
    const Sums s0 = startSums(in);
    Sums s = s0;
    const int r =
        GetCollisionPosFromInfParaPlateToBox(verts.data(), coord, side, axis, s.pos.data(),
                                             s.nrm.data(), s.push.data(), &s.count);
    if (axis < 0 || axis > 2) FUZZ_CHECK(r == 0);
    if (r == 0) {
        FUZZ_CHECK(same(s, s0));
        if (axis >= 0 && axis <= 2)
            for (int m = 0; m < 8; ++m) FUZZ_CHECK(!(side * coord >= side * verts[3 * m + axis]));
        return;
    }
    FUZZ_CHECK(r == 1);
    int hits = 0;
    double posExpect[3] = {s0.pos[0], s0.pos[1], s0.pos[2]};
    double nrmExpect = s0.nrm[axis];
    // With side 1, coord 2 and a lone hit at 1.5, depth is 0.5 and the push 0.51; with side -1 and
    // a hit at 2.5 they are -0.5 and -0.51.
    double deepest = 0.0;  // signed, toward the free side
    for (int m = 0; m < 8; ++m) {
        if (side * coord >= side * verts[3 * m + axis]) {
            const double depth = coord - verts[3 * m + axis];
            if (side * depth >= side * deepest) deepest = depth;
            ++hits;
            for (int k = 0; k < 3; ++k) posExpect[k] += verts[3 * m + k];
            nrmExpect += side;
        }
    }
    FUZZ_CHECK(s.count == s0.count + hits);
    for (int k = 0; k < 3; ++k) {
        FUZZ_CHECK(sameValue(s.pos[k], posExpect[k]));
        if (k != axis) {  // off the axis nothing moves, not even a bit
            FUZZ_CHECK(std::memcmp(&s.nrm[k], &s0.nrm[k], sizeof(double)) == 0);
            FUZZ_CHECK(std::memcmp(&s.push[k], &s0.push[k], sizeof(double)) == 0);
        }
    }
    FUZZ_CHECK(sameValue(s.nrm[axis], nrmExpect));
    FUZZ_CHECK(sameValue(s.push[axis], s0.push[axis] + (deepest + 0.01 * side)));
    if (in.tame() && (side == 1 || side == -1)) {
        // The push carries the box 0.01 beyond the plane, to its free side.
        const double push = s.push[axis] - s0.push[axis];
        // Subtracting the starting push loses digits to rounding, hence a tolerance that grows
        // with the push.
        FUZZ_CHECK(side * push >= 0.01 - 1e-9 * (std::fabs(push) + 1.0));
    }
}

void axisPlate(Input& in, const Doubles& verts) {
    const int side = sideValue(in), axis = axisValue(in);
    Doubles plate(12);
    // An axis outside 0..2 must take this branch, as the layout below uses it to index the plate's
    // twelve values.
    if (in.flag() || axis < 0 || axis > 2) {
        plate = in.values(12);
    } else {  // the documented layout: P0 low i and j, P1 high i, P2 high both, P3 high j
        const int i = axis == 0 ? 1 : 0, j = axis == 2 ? 1 : 2;
        // The absolute value keeps the high edge from falling below the low one: 2 and -3 give the
        // span 2 to 5.
        const double i0 = in.value(), i1 = i0 + std::fabs(in.value());
        const double j0 = in.value(), j1 = j0 + std::fabs(in.value());
        const double ii[4] = {i0, i1, i1, i0}, jj[4] = {j0, j0, j1, j1};
        for (int p = 0; p < 4; ++p) {
            plate[3 * p + i] = ii[p];
            plate[3 * p + j] = jj[p];
            plate[3 * p + axis] = in.flag() ? plate[axis] : in.value();
        }
    }
    const Doubles normal = in.values(3);
    const Sums s0 = startSums(in);
    Sums s = s0;
    const int r =
        GetCollisionPosFromParaPlateToBox(verts.data(), plate.data(), normal.data(), side, axis,
                                          s.pos.data(), s.nrm.data(), s.push.data(), &s.count);
    if (axis < 0 || axis > 2) FUZZ_CHECK(r == 0);
    if (r == 0) {
        FUZZ_CHECK(same(s, s0));
        return;
    }
    FUZZ_CHECK(r == 1);
    // Which corners touch is not recomputed here; the count's growth says how many contributions
    // to replay.
    const int hits = s.count - s0.count;
    FUZZ_CHECK(hits >= 1 && hits <= 8);
    for (int k = 0; k < 3; ++k) {
        double n = s0.nrm[k], p = s0.push[k];
        // Added one at a time because rounding differs from a single product: eight additions of
        // 0.1 to 0 give 0.7999999999999999, not 0.8.
        for (int h = 0; h < hits; ++h) {
            n += normal[k];
            p += 0.1 * normal[k];
        }
        FUZZ_CHECK(sameValue(s.nrm[k], n));
        FUZZ_CHECK(sameValue(s.push[k], p));
    }
}

// Covers both quadrilateral queries: one takes a single from point, the other a from position for
// each corner, either equal to verts or with each coordinate shifted separately.
void quad(Input& in, const Doubles& verts, bool fromOnePoint) {
    const Doubles q = in.quad();
    const Doubles normal = in.values(3);
    Doubles from;
    if (fromOnePoint) {
        from = in.values(3);
    } else if (in.flag()) {
        from = verts;
    } else {
        from = verts;
        for (double& x : from) x += in.value();
    }
    // From zero totals the final push is the query's own contribution, so its sign can be compared
    // with the normal's below.
    const bool zeroStart = in.flag();
    const Sums s0 =
        zeroStart ? Sums{Doubles(3, 0.0), Doubles(3, 0.0), Doubles(3, 0.0), 0} : startSums(in);
    Sums s = s0;
    const int r =
        fromOnePoint
            ? GetCollisionPosFrom4PolyToBox2(verts.data(), from.data(), q.data(), normal.data(),
                                             s.pos.data(), s.nrm.data(), s.push.data(), &s.count)
            : GetCollisionPosFrom4PolyToBox(verts.data(), from.data(), q.data(), normal.data(),
                                            s.pos.data(), s.nrm.data(), s.push.data(), &s.count);
    FUZZ_CHECK(r >= 0 && r <= 8);
    FUZZ_CHECK(s.count == s0.count + r);  // the result is the number of corners added
    if (r == 0) {
        FUZZ_CHECK(same(s, s0));
        return;
    }
    for (int k = 0; k < 3; ++k) {
        double n = s0.nrm[k];
        for (int h = 0; h < r; ++h) n += normal[k];
        FUZZ_CHECK(sameValue(s.nrm[k], n));
        // The push is the deepest depth (never below 0) times the normal.
        if (zeroStart) FUZZ_CHECK(!(s.push[k] * normal[k] < 0.0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // The query is picked before the box is read; swapping these reads would change what an
    // existing input replays.
    const int which = in.pick(4);
    Doubles verts, boxSize;
    in.box(verts, boxSize);
    switch (which) {
        case 0: infPlane(in, verts); break;
        case 1: axisPlate(in, verts); break;
        case 2: quad(in, verts, false); break;
        default: quad(in, verts, true); break;
    }
    return 0;
}
