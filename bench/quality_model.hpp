// The quality benchmark's scenes and measures, independent of any engine.
//
// A scene is a list of boxes (size, mass, pose, velocities, surface values,
// drag) and a list of static pieces (planes across an axis, rectangles with a
// free side). Every engine is built from the same list; every engine's final
// state is read back into BodyState (centre, body-to-world rotation matrix,
// velocities) and measured by the same code below.
#ifndef TORVIK_BENCH_QUALITY_MODEL_HPP
#define TORVIK_BENCH_QUALITY_MODEL_HPP

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quality {

constexpr double kDt = 1.0 / 60.0;
constexpr int kSteps = 600;        // 10 s
constexpr int kHalfSteps = 300;    // 5 s
constexpr double kGravity = 9.81;  // along -y
constexpr double kFriction = 0.5;
constexpr double kPi = 3.14159265358979323846;

struct V3 {
    double x = 0.0, y = 0.0, z = 0.0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(V3 a) { return std::sqrt(dot(a, a)); }

struct QBox {
    V3 size{1.0, 1.0, 1.0};  // edge lengths along the body axes
    double mass = 1.0;
    V3 pos{};
    double q[4] = {0.0, 0.0, 0.0, 1.0};  // x, y, z, w
    V3 vel{}, angVel{};
    double friction = kFriction;
    double restitution = 0.0;
    double linearDrag = 0.0, quadDrag = 0.0, angularDrag = 0.0;
};

// Plane: the plane across `axis` at `coord`, free toward `side`. Rect: a
// rectangle Q0..Q3 (cyclic) with the unit normal toward its free side.
struct QStatic {
    enum Kind { Plane, Rect } kind = Plane;
    int axis = 1, side = 1;
    double coord = 0.0;
    V3 corners[4];
    V3 normal{};
};

enum class Kind { Stack, Pyramid, Slope, Pile, Pour, FreeFlight, Bounce, Slide, HeavyOnLight };

struct QScene {
    std::string name;
    Kind kind = Kind::Stack;
    std::vector<QBox> boxes;
    std::vector<QStatic> statics;
    int top = -1;           // stacks and pyramids: the box at the top
    double slopeDeg = 0.0;  // slopes: the surface through the origin
    V3 slopeNormal{}, slopeDown{};
    int demoBoxes = 0;  // the demo's pour: its box count (the kit builds it itself)
};

// Body-to-world rotation (row major) of a unit quaternion (x, y, z, w).
inline void quatToMatrix(const double q[4], double r[9]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y - z * w);
    r[2] = 2 * (x * z + y * w);
    r[3] = 2 * (x * y + z * w);
    r[4] = 1 - 2 * (x * x + z * z);
    r[5] = 2 * (y * z - x * w);
    r[6] = 2 * (x * z - y * w);
    r[7] = 2 * (y * z + x * w);
    r[8] = 1 - 2 * (x * x + y * y);
}

// Unit quaternion of a rotation by `angle` about the unit `axis`.
inline void axisAngle(V3 axis, double angle, double q[4]) {
    const double s = std::sin(angle / 2);
    q[0] = axis.x * s;
    q[1] = axis.y * s;
    q[2] = axis.z * s;
    q[3] = std::cos(angle / 2);
}

// ---- scenes ----

inline QStatic floorPlane() { return QStatic{}; }

inline QBox unitCube(V3 p) {
    QBox b;
    b.pos = p;
    return b;
}

// n unit cubes, each resting on the one below, the lowest on the floor.
inline QScene stack(int n) {
    QScene s;
    s.name = "stack_" + std::to_string(n);
    s.kind = Kind::Stack;
    s.statics.push_back(floorPlane());
    for (int k = 0; k < n; ++k) s.boxes.push_back(unitCube({0.0, 0.5 + k, 0.0}));
    s.top = n - 1;
    return s;
}

// A column of `levels` unit cubes on the floor, each `ratio` times heavier
// than the one below it (1, 10, 100, 1000 kg for 4 levels of 10).
inline QScene column(int levels, double ratio) {
    QScene s = stack(levels);
    s.name = "column_" + std::to_string(levels);
    double m = 1.0;
    for (QBox& b : s.boxes) {
        b.mass = m;
        m *= ratio;
    }
    return s;
}

// A 1000 kg unit cube resting on a light box that lies on the floor: a plate
// 1 x 0.05 x 1 of 0.01 kg, or a unit cube of 1 kg. The heavy cube is last.
inline QScene heavyOnLight(bool plate) {
    QScene s;
    s.name = plate ? "heavy_on_plate" : "heavy_on_cube";
    s.kind = Kind::HeavyOnLight;
    s.statics.push_back(floorPlane());
    QBox light = unitCube({0.0, 0.5, 0.0});
    if (plate) {
        light.size = {1.0, 0.05, 1.0};
        light.mass = 0.01;
        light.pos = {0.0, 0.025, 0.0};
    }
    s.boxes.push_back(light);
    QBox heavy = unitCube({0.0, light.pos.y + 0.5 * light.size.y + 0.5, 0.0});
    heavy.mass = 1000.0;
    s.boxes.push_back(heavy);
    s.top = 1;
    return s;
}

// A wall of unit cubes in the x-y plane: `rows` on the floor, 1.05 apart,
// each row above resting on the gaps of the one below; the apex is last.
inline QScene pyramid(int rows) {
    QScene s;
    s.name = "pyramid_" + std::to_string(rows);
    s.kind = Kind::Pyramid;
    s.statics.push_back(floorPlane());
    for (int r = 0; r < rows; ++r) {
        const int n = rows - r;
        for (int i = 0; i < n; ++i)
            s.boxes.push_back(unitCube({(i - (n - 1) / 2.0) * 1.05, 0.5 + r, 0.0}));
    }
    s.top = static_cast<int>(s.boxes.size()) - 1;
    return s;
}

// A unit cube at rest on a surface inclined by `deg` about z, rising toward
// +x. The surface runs 150 down the slope from the cube and 5 up, 10 wide:
// long enough for 10 s of sliding at 40 degrees (127 along the slope).
inline QScene slope(double deg) {
    QScene s;
    s.name = "slope_" + std::to_string(static_cast<int>(deg));
    s.kind = Kind::Slope;
    s.slopeDeg = deg;
    const double t = deg * kPi / 180.0;
    const V3 up{std::cos(t), std::sin(t), 0.0};  // up the slope
    const V3 n{-std::sin(t), std::cos(t), 0.0};
    const V3 side{0.0, 0.0, 1.0};
    s.slopeNormal = n;
    s.slopeDown = -1.0 * up;
    QStatic r;
    r.kind = QStatic::Rect;
    const double lo = -150.0, hi = 5.0, w = 5.0;
    // Counter-clockwise seen from the free side.
    r.corners[0] = lo * up + (-w) * side;
    r.corners[1] = lo * up + w * side;
    r.corners[2] = hi * up + w * side;
    r.corners[3] = hi * up + (-w) * side;
    r.normal = n;
    s.statics.push_back(r);
    QBox b = unitCube(0.5 * n);
    axisAngle({0.0, 0.0, 1.0}, t, b.q);
    s.boxes.push_back(b);
    return s;
}

// A long box spinning about an axis near none of its own, thrown up high
// enough never to land: over 10 s it must keep |L| and its spin energy.
inline QScene freeFlight() {
    QScene s;
    s.name = "free_flight";
    s.kind = Kind::FreeFlight;
    QBox b = unitCube({0.0, 1000.0, 0.0});
    b.size = {0.3, 0.6, 1.2};
    b.mass = 2.0;
    b.angVel = {2.0, 5.0, 1.0};
    s.boxes.push_back(b);
    return s;
}

// A cube let go flat 1 m above the floor with restitution 0.5: it must
// bounce straight up, without sliding or turning.
inline QScene straightBounce() {
    QScene s;
    s.name = "straight_bounce";
    s.kind = Kind::Bounce;
    s.statics.push_back(floorPlane());
    QBox b = unitCube({0.0, 1.5, 0.0});
    b.restitution = 0.5;
    s.boxes.push_back(b);
    return s;
}

// A cube on the floor sent sliding at 5 m/s: it stops after v^2 / (2 mu g).
inline QScene slide() {
    QScene s;
    s.name = "slide_5";
    s.kind = Kind::Slide;
    s.statics.push_back(floorPlane());
    QBox b = unitCube({0.0, 0.5, 0.0});
    b.vel = {5.0, 0.0, 0.0};
    s.boxes.push_back(b);
    return s;
}

// 53-bit uniform numbers in [0, 1) from std::mt19937, mapped by hand so that
// every standard library gives the same boxes.
class Random {
public:
    explicit Random(std::uint32_t seed) : gen_(seed) {}
    double unit() {
        const double hi = static_cast<double>(gen_() >> 5);
        const double lo = static_cast<double>(gen_() >> 6);
        return (hi * 67108864.0 + lo) / 9007199254740992.0;
    }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

private:
    std::mt19937 gen_;
};

// n boxes with edges 0.8..1.2, each turned at random (uniform over
// rotations), density 1, in columns 2.2 apart on a square grid, four layers
// 2.2 apart from 1.1 up: no two boxes and no box and the floor touch at the
// start (the largest bounding radius is 1.04). `seed` 0 is the benchmark's
// pile; others give other piles of the same kind.
inline QScene pile(int n, std::uint32_t seed = 0) {
    QScene s;
    s.name = "pile_" + std::to_string(n);
    s.kind = Kind::Pile;
    s.statics.push_back(floorPlane());
    Random rnd(0x9113u + static_cast<std::uint32_t>(n) + 7919u * seed);
    int columns = 1;
    while (columns * columns * 4 < n) ++columns;
    const double mid = (columns - 1) / 2.0;
    for (int k = 0; k < n; ++k) {
        const int layer = k / (columns * columns), cell = k % (columns * columns);
        QBox b;
        b.size = {rnd.range(0.8, 1.2), rnd.range(0.8, 1.2), rnd.range(0.8, 1.2)};
        b.mass = b.size.x * b.size.y * b.size.z;
        b.pos = {2.2 * (cell % columns - mid), 1.1 + 2.2 * layer, 2.2 * (cell / columns - mid)};
        const double u1 = rnd.unit(), u2 = rnd.unit(), u3 = rnd.unit();
        b.q[0] = std::sqrt(1 - u1) * std::sin(2 * kPi * u2);
        b.q[1] = std::sqrt(1 - u1) * std::cos(2 * kPi * u2);
        b.q[2] = std::sqrt(u1) * std::sin(2 * kPi * u3);
        b.q[3] = std::sqrt(u1) * std::cos(2 * kPi * u3);
        s.boxes.push_back(b);
    }
    return s;
}

// ---- measures ----

struct BodyState {
    V3 p;
    double r[9];  // body to world, row major
    V3 v, w;
};

inline V3 column(const double r[9], int k) { return {r[k], r[3 + k], r[6 + k]}; }

// Kinetic energy with the inertia turned into world axes:
// 0.5 m v^2 + 0.5 w^T R I R^T w, I the body-frame tensor (9 values).
inline double kineticEnergy(const BodyState& s, double mass, const double inertia[9]) {
    const double wl[3] = {dot(column(s.r, 0), s.w), dot(column(s.r, 1), s.w),
                          dot(column(s.r, 2), s.w)};
    double rot = 0.0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) rot += wl[a] * inertia[3 * a + b] * wl[b];
    return 0.5 * mass * dot(s.v, s.v) + 0.5 * rot;
}

inline void boxInertia(const QBox& b, double out[9]) {
    const double k = b.mass / 12.0, x = b.size.x, y = b.size.y, z = b.size.z;
    std::fill(out, out + 9, 0.0);
    out[0] = k * (y * y + z * z);
    out[4] = k * (x * x + z * z);
    out[8] = k * (x * x + y * y);
}

// Overlap of two boxes: the smallest overlap of their projections along the
// 15 separating-axis candidates (3 face normals each, 9 edge crossings).
// 0 when some axis separates them or they only touch.
inline double boxOverlap(const BodyState& a, V3 ha, const BodyState& b, V3 hb) {
    const V3 d = b.p - a.p;
    const V3 ea[3] = {column(a.r, 0), column(a.r, 1), column(a.r, 2)};
    const V3 eb[3] = {column(b.r, 0), column(b.r, 1), column(b.r, 2)};
    const double ra[3] = {ha.x, ha.y, ha.z}, rb[3] = {hb.x, hb.y, hb.z};
    double best = 1e300;
    auto test = [&](V3 l) {
        const double len = norm(l);
        if (len < 1e-9) return true;  // parallel edges: the face axes decide
        l = (1.0 / len) * l;
        double reach = 0.0;
        for (int k = 0; k < 3; ++k)
            reach += ra[k] * std::fabs(dot(ea[k], l)) + rb[k] * std::fabs(dot(eb[k], l));
        const double o = reach - std::fabs(dot(d, l));
        if (o <= 0.0) return false;
        best = std::min(best, o);
        return true;
    };
    for (int k = 0; k < 3; ++k)
        if (!test(ea[k]) || !test(eb[k])) return 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!test(cross(ea[i], eb[j]))) return 0.0;
    return best;
}

inline double rotationAngleDeg(const double r0[9], const double r1[9]) {
    // trace(R0^T R1) = sum of the elementwise products.
    double tr = 0.0;
    for (int k = 0; k < 9; ++k) tr += r0[k] * r1[k];
    const double c = std::max(-1.0, std::min(1.0, (tr - 1.0) / 2.0));
    return std::acos(c) * 180.0 / kPi;
}

struct Overlaps {
    double deepest = 0.0, mean = 0.0;
    int pairs = 0;  // pairs that overlap
};

inline Overlaps boxOverlaps(const std::vector<BodyState>& s, const std::vector<V3>& size) {
    const int n = static_cast<int>(s.size());
    std::vector<int> order(n);
    std::vector<double> radius(n);
    for (int i = 0; i < n; ++i) {
        order[i] = i;
        radius[i] = norm(size[i]) / 2.0;
    }
    double maxRadius = 0.0;
    for (double r : radius) maxRadius = std::max(maxRadius, r);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return s[a].p.x < s[b].p.x; });
    Overlaps o;
    double sum = 0.0;
    for (int ii = 0; ii < n; ++ii) {
        const int i = order[ii];
        for (int jj = ii + 1; jj < n; ++jj) {
            const int j = order[jj];
            if (s[j].p.x - s[i].p.x > radius[i] + maxRadius) break;
            const double reach = radius[i] + radius[j];
            const V3 d = s[j].p - s[i].p;
            if (dot(d, d) >= reach * reach) continue;
            const double depth = boxOverlap(s[i], 0.5 * size[i], s[j], 0.5 * size[j]);
            if (depth > 0.0) {
                ++o.pairs;
                sum += depth;
                o.deepest = std::max(o.deepest, depth);
            }
        }
    }
    if (o.pairs > 0) o.mean = sum / o.pairs;
    return o;
}

}  // namespace quality

#endif  // TORVIK_BENCH_QUALITY_MODEL_HPP
