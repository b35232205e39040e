// Ray casts and box overlaps: the exact tests of query_shapes.hpp, with the
// bodies found through a bounding-volume tree over their world boxes.
//
// The tree is built by the first query after the scene changed (Scene's
// version_, bumped by every step and every body or shape added) and kept
// until the next change. It is built under the cache's lock and published
// by storing the version it was built for (release); a query that reads
// that version (acquire) and finds it current reads the finished tree
// without a lock. Queries thus run on any number of threads at once, as long
// as nothing changes the scene while they do.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

#include "body_math.hpp"
#include "narrow_phase.hpp"
#include "query_shapes.hpp"
#include "thread_pool.hpp"

namespace torvik::kit {
namespace detail {
namespace {

// Answers ray casts and box overlaps in two stages: a tree of widened world boxes narrows the
// bodies down, and an exact test per body or static shape decides. A query first checks its input
// into a Ray or QueryBox, then calls prepareQueries, which rebuilds the tree when version_ has
// moved on, and then walks the nodes with a fixed local stack. Static geometry is not in the tree
// and is scanned one shape at a time after the bodies. The layer mask is applied before the exact
// test, and body ids are looked up from indices just before returning.
[[noreturn]] void refuse(const char* where, const std::string& what) {
    throw std::invalid_argument(std::string("torvik::kit::Scene::") + where + ": " + what);
}

std::string text(const Vec3& v) {
    std::ostringstream os;
    os << std::setprecision(9) << "(" << v.x << ", " << v.y << ", " << v.z << ")";
    return os.str();
}

// Plain minimum and maximum of ordinary numbers (std::fmin and std::fmax are
// calls of the C library here).
inline double lesser(double a, double b) { return b < a ? b : a; }
// With a NaN in b the comparison is false and a comes back, here and in lesser. A running bound
// passed first thus outlives a NaN, which is why bodyBounds tracks finiteness in a flag of its
// own.
inline double greater(double a, double b) { return a < b ? b : a; }

bool finite3(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The bounds of a body in the tree: its world box widened by far more than
// the rounding of the exact tests, so that the tree never drops a body the
// exact test hits.
void widen(double* lo, double* hi) {
    for (int k = 0; k < 3; ++k) {
        // Taken from both bounds before either moves. A side from 999 to 1001 gives e = 1e-9 *
        // (1001 + 2), about 1e-6; the added 1e-300 keeps e positive for a side of zero length at
        // the origin.
        const double e =
            1e-9 * (greater(std::fabs(lo[k]), std::fabs(hi[k])) + (hi[k] - lo[k])) + 1e-300;
        lo[k] -= e;
        hi[k] += e;
    }
}

}  // namespace

Ray makeRay(const char* where, const Vec3& origin, const Vec3& direction, double maxDistance) {
    if (!finite3(origin)) refuse(where, "origin " + text(origin) + " must be finite");
    if (!finite3(direction)) refuse(where, "direction " + text(direction) + " must be finite");
    // The negated comparison refuses NaN as well as negative values, while infinity passes.
    if (!(maxDistance >= 0.0)) refuse(where, "maxDistance must be >= 0 (it may be infinite)");
    const double d[3] = {direction.x, direction.y, direction.z};
    const double big = std::fmax(std::fabs(d[0]), std::fmax(std::fabs(d[1]), std::fabs(d[2])));
    if (!(big > 0.0)) refuse(where, "direction must not be zero");
    // Scaled by its largest component first, so that its length neither
    // under- nor overflows.
    const double s[3] = {d[0] / big, d[1] / big, d[2] / big};
    const double l = len3(s);
    Ray r;
    r.o[0] = origin.x;
    r.o[1] = origin.y;
    r.o[2] = origin.z;
    for (int k = 0; k < 3; ++k) {
        // For direction (0, 3e200, 4e200), big is 4e200, s is (0, 0.75, 1), l is 1.25 and d
        // becomes (0, 0.6, 0.8). Squaring the raw components would have overflowed.
        r.d[k] = s[k] / l;
        // A zero component gives an infinite reciprocal. Impl::enter branches on d == 0 before
        // using it, because 0 times infinity is NaN.
        r.inv[k] = 1.0 / r.d[k];
    }
    r.maxDistance = maxDistance;
    return r;
}

bool bodyBounds(const BodyArrays& a, int i, double* lo, double* hi) {
    const double* v = &a.bodyVerts[24 * static_cast<std::size_t>(i)];
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
        lo[k] = hi[k] = v[k];
        finite = finite && std::isfinite(v[k]);
    }
    for (int c = 1; c < 8; ++c)
        for (int k = 0; k < 3; ++k) {
            const double x = v[3 * c + k];
            finite = finite && std::isfinite(x);
            lo[k] = lesser(lo[k], x);
            hi[k] = greater(hi[k], x);
        }
    // rayBody reads the pose as well as the box size, so a body with finite corners but a NaN in
    // its position or quaternion must be left out too.
    const double* p = &a.bodyPos[3 * static_cast<std::size_t>(i)];
    const double* q = &a.bodyQ[4 * static_cast<std::size_t>(i)];
    for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(p[k]) && std::isfinite(q[k]);
    return finite && std::isfinite(q[3]);
}

bool rayBody(const BodyArrays& a, int i, const Ray& ray, RayHit& out) {
    double lo[3], hi[3];
    // The box itself is not used here. The call repeats the finiteness check for callers that come
    // without the tree, so they skip the same bodies.
    if (!bodyBounds(a, i, lo, hi)) return false;
    const std::size_t ui = static_cast<std::size_t>(i);
    double r[9];
    quatToMatrix(r, &a.bodyQ[4 * ui]);
    const double* c = &a.bodyPos[3 * ui];
    const double w[3] = {ray.o[0] - c[0], ray.o[1] - c[1], ray.o[2] - c[2]};
    // enter is the latest entry into a slab and leave the earliest exit. Starting enter at minus
    // infinity lets it stay negative when the origin is already inside.
    double enter = -INFINITY, leave = INFINITY;
    int enterAxis = -1;
    double enterSign = 0.0;
    for (int k = 0; k < 3; ++k) {
        // The ray in the box's frame: R^T (o - c) and R^T d.
        const double ok = r[k] * w[0] + r[3 + k] * w[1] + r[6 + k] * w[2];
        const double dk = r[k] * ray.d[0] + r[3 + k] * ray.d[1] + r[6 + k] * ray.d[2];
        const double h = 0.5 * a.bodyBoxSize[3 * ui + static_cast<std::size_t>(k)];
        // A ray parallel to this pair of faces is either outside them for good or not limited by
        // them. Dividing would give 0 / 0 for an origin exactly on a face.
        if (dk == 0.0) {
            if (ok < -h || ok > h) return false;
            continue;
        }
        const double t1 = (-h - ok) / dk, t2 = (h - ok) / dk;
        const double nearT = lesser(t1, t2), farT = greater(t1, t2);
        // Strictly greater, so when the ray enters through an edge or corner, the lowest tied axis
        // supplies the normal.
        if (nearT > enter) {
            enter = nearT;
            enterAxis = k;
            // A ray moving toward +k enters through the -k face. With h = 1, ok = -5 and dk = 1,
            // the slab is entered at 4 and left at 6, with normal -k.
            enterSign = dk > 0.0 ? -1.0 : 1.0;
        }
        leave = lesser(leave, farT);
    }
    // The slabs must share an interval that is not wholly behind the origin. Equality passes, so a
    // ray grazing an edge is a hit.
    if (!(enter <= leave) || leave < 0.0) return false;
    // out is written from here on although the distance check below can still return false, so a
    // caller may read it only after true.
    out.body = i;
    out.shape = -1;
    // The origin is inside. The limit need not be tested, since makeRay ensures maxDistance is at
    // least 0. An origin exactly on the entry face has enter == 0 and takes the other branch,
    // which reports that face's normal.
    if (enter < 0.0 || enterAxis < 0) {
        out.distance = 0.0;
        out.normal = Vec3{-ray.d[0], -ray.d[1], -ray.d[2]};
    } else {
        if (!(enter <= ray.maxDistance)) return false;
        out.distance = enter;
        // Column enterAxis of r is that box axis in world coordinates.
        out.normal = Vec3{enterSign * r[enterAxis], enterSign * r[3 + enterAxis],
                          enterSign * r[6 + enterAxis]};
    }
    const double t = out.distance;
    out.point = Vec3{ray.o[0] + t * ray.d[0], ray.o[1] + t * ray.d[1], ray.o[2] + t * ray.d[2]};
    return true;
}

bool rayStatic(const StaticShape& s, int shape, const Ray& ray, RayHit& out) {
    out.body = -1;
    out.shape = shape;
    if (s.kind == ShapeKind::Plane) {
        const int ax = s.axis;
        const double side = s.side;
        // Height above the plane on its open side. For a floor with coord 0, axis 1 and side +1,
        // an origin at y = 2 and a direction with y = -0.5 give height 2 and t = (0 - 2) / -0.5 =
        // 4.
        const double height = side * (ray.o[ax] - s.coord);
        if (height < 0.0) {  // behind the plane: inside the solid
            out.distance = 0.0;
            out.normal = Vec3{-ray.d[0], -ray.d[1], -ray.d[2]};
            out.point = Vec3{ray.o[0], ray.o[1], ray.o[2]};
            return true;
        }
        // A ray that runs parallel to the plane or away from it cannot reach it from the open
        // side.
        if (!(side * ray.d[ax] < 0.0)) return false;
        const double t = (s.coord - ray.o[ax]) / ray.d[ax];
        if (!(t >= 0.0 && t <= ray.maxDistance)) return false;
        out.distance = t;
        out.normal = Vec3{ax == 0 ? side : 0.0, ax == 1 ? side : 0.0, ax == 2 ? side : 0.0};
        out.point = Vec3{ray.o[0] + t * ray.d[0], ray.o[1] + t * ray.d[1], ray.o[2] + t * ray.d[2]};
        return true;
    }
    // Plates and quadrilaterals: both faces, the normal toward the ray.
    double c[12];
    packCorners(c, s);
    // The diagonals P2 - P0 and P3 - P1 give the face normal. The shape's stored normal is not
    // read, so the result does not depend on its length or direction.
    const double d1[3] = {c[6] - c[0], c[7] - c[1], c[8] - c[2]};
    const double d2[3] = {c[9] - c[3], c[10] - c[4], c[11] - c[5]};
    double n[3];
    cross3(n, d1, d2);
    const double nl = len3(n);
    if (!(nl > 0.0) || !std::isfinite(nl)) return false;
    for (double& x : n) x /= nl;
    const double den = dot3(n, ray.d);
    // A ray parallel to the face misses, even when it lies within the face's plane; the division
    // below needs a nonzero den.
    if (den == 0.0) return false;
    const double w[3] = {c[0] - ray.o[0], c[1] - ray.o[1], c[2] - ray.o[2]};
    const double t = dot3(n, w) / den;
    if (!(t >= 0.0 && t <= ray.maxDistance)) return false;
    const double p[3] = {ray.o[0] + t * ray.d[0], ray.o[1] + t * ray.d[1], ray.o[2] + t * ray.d[2]};
    // The hit point is inside when it lies on the same side of the four edges. Zero counts for
    // neither side, so a point on an edge is a hit, and looking for mixed signs makes the winding
    // irrelevant.
    int positive = 0, negative = 0;
    for (int k = 0; k < 4; ++k) {
        const double* a = c + 3 * k;
        const double* b = c + 3 * ((k + 1) % 4);
        const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
        double x[3];
        cross3(x, e, v);
        const double side = dot3(x, n);
        positive += side > 0.0;
        negative += side < 0.0;
    }
    if (positive > 0 && negative > 0) return false;
    const double f = den < 0.0 ? 1.0 : -1.0;
    out.distance = t;
    out.normal = Vec3{f * n[0], f * n[1], f * n[2]};
    out.point = Vec3{p[0], p[1], p[2]};
    return true;
}

QueryBox makeQueryBox(const char* where, const Vec3& centre, const Vec3& size, const Quat& o) {
    if (!finite3(centre)) refuse(where, "center " + text(centre) + " must be finite");
    if (!(size.x > 0.0 && size.y > 0.0 && size.z > 0.0) || !finite3(size))
        refuse(where, "size " + text(size) + " must be positive and finite");
    const double q0[4] = {o.x, o.y, o.z, o.w};
    double big = 0.0;
    bool finite = true;
    for (const double x : q0) {
        finite = finite && std::isfinite(x);
        // std::fmax drops a NaN operand, so big alone would not reveal one; the finite flag does.
        big = std::fmax(big, std::fabs(x));
    }
    if (!finite || !(big > 0.0))
        refuse(where, "orientation must be finite and not all zero (x, y, z, w)");
    // After the scaling the largest component is 1 in size, so qn lies between 1 and 2. Without
    // it, a quaternion such as (0, 0, 0, 1e-200) would have a squared norm that underflows to 0.
    double q[4] = {q0[0] / big, q0[1] / big, q0[2] / big, q0[3] / big};
    const double qn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& x : q) x /= qn;
    QueryBox b;
    b.centre[0] = centre.x;
    b.centre[1] = centre.y;
    b.centre[2] = centre.z;
    b.half[0] = 0.5 * size.x;
    b.half[1] = 0.5 * size.y;
    b.half[2] = 0.5 * size.z;
    quatToMatrix(b.rot, q);
    for (int c = 0; c < 8; ++c) {
        // Bits 0, 1 and 2 of c choose the sign along x, y and z: c = 5 is (+, -, +). This is not
        // the corner order addBox uses for bodies, so corners of the two kinds must not be matched
        // by index.
        const double s[3] = {(c & 1) ? b.half[0] : -b.half[0], (c & 2) ? b.half[1] : -b.half[1],
                             (c & 4) ? b.half[2] : -b.half[2]};
        for (int k = 0; k < 3; ++k)
            b.corners[3 * c + k] = b.centre[k] + b.rot[3 * k] * s[0] + b.rot[3 * k + 1] * s[1] +
                                   b.rot[3 * k + 2] * s[2];
    }
    return b;
}

bool boxTouchesBody(const QueryBox& q, const BodyArrays& a, int i) {
    double lo[3], hi[3];
    if (!bodyBounds(a, i, lo, hi)) return false;
    BoxShape qs, bs;
    for (int k = 0; k < 3; ++k) {
        qs.centre[k] = q.centre[k];
        qs.half[k] = q.half[k];
    }
    for (int k = 0; k < 9; ++k) qs.rot[k] = q.rot[k];
    shapeOf(a, i, bs);
    // A separation of exactly 0 is contact and counts as touching.
    return boxSeparation(qs, bs) <= 0.0;
}

bool boxTouchesStatic(const QueryBox& q, const StaticShape& s) {
    if (s.kind == ShapeKind::Plane) {
        // The plane bounds a solid half-space, and a box reaches into it exactly when one of its
        // corners does. A box wholly behind the plane therefore touches as well.
        for (int c = 0; c < 8; ++c)
            if (s.side * (q.corners[3 * c + s.axis] - s.coord) <= 0.0) return true;
        return false;
    }
    double c[12];
    packCorners(c, s);
    const double d1[3] = {c[6] - c[0], c[7] - c[1], c[8] - c[2]};
    const double d2[3] = {c[9] - c[3], c[10] - c[4], c[11] - c[5]};
    // Separating axes: the face's normal, the box's axes and the box's axes
    // crossed with the four edges.
    double axes[16][3];
    // One face normal plus, for three box axes, the axis itself and four crossed edges: 1 + 3 * 5
    // = 16, which fills the array exactly. Adding an axis needs a larger array.
    int count = 0;
    cross3(axes[count++], d1, d2);
    for (int k = 0; k < 3; ++k) {
        const double ax[3] = {q.rot[k], q.rot[3 + k], q.rot[6 + k]};
        for (int j = 0; j < 3; ++j) axes[count][j] = ax[j];
        ++count;
        for (int e = 0; e < 4; ++e) {
            const double* p = c + 3 * e;
            const double* r = c + 3 * ((e + 1) % 4);
            const double edge[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
            cross3(axes[count++], ax, edge);
        }
    }
    for (int k = 0; k < count; ++k) {
        const double* l = axes[k];
        // An edge parallel to a box axis gives a cross product near zero, which has no usable
        // direction. The remaining axes decide. The axes need no unit length, as both intervals
        // below are projected on the same vector.
        if (!(dot3(l, l) > 1e-24 * (1.0 + dot3(l, l)))) continue;  // parallel edge
        double qlo = INFINITY, qhi = -INFINITY;
        for (int e = 0; e < 4; ++e) {
            const double x = dot3(l, c + 3 * e);
            qlo = std::fmin(qlo, x);
            qhi = std::fmax(qhi, x);
        }
        const double mid = dot3(l, q.centre);
        // Half the length of the box's projection on l, so the box covers mid - reach to mid +
        // reach.
        double reach = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double ax[3] = {q.rot[j], q.rot[3 + j], q.rot[6 + j]};
            reach += q.half[j] * std::fabs(dot3(l, ax));
        }
        // One axis with a gap proves the shapes apart. The comparisons are strict, so intervals
        // that meet at a point count as touching.
        if (qhi < mid - reach || mid + reach < qlo) return false;
    }
    return true;
}

// The lock the tree is built under: a mutex, or, where the standard library
// has no threads (and so no other thread could be waiting), a flag.
#if TORVIK_KIT_THREADS
using BuildLock = std::mutex;
#else
class BuildLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};
#endif

// Releases the lock on leaving the scope, also when build throws for want of memory. It cannot be
// copied, since a copy would unlock a second time.
class Held {
public:
    explicit Held(BuildLock& l) : l_(l) { l_.lock(); }
    ~Held() { l_.unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    BuildLock& l_;
};

// The tree: nodes in one array, children after their parent, leaves of up
// to kLeaf bodies.
struct QueryCache::Impl {
    struct Node {
        double lo[3], hi[3];
        int first, count;  // count > 0: a leaf of items [first, first + count)
        int left, right;
    };
    BuildLock lock;
    std::atomic<std::uint64_t> builtFor{0};  // version + 1 of the tree below; 0: none
    std::vector<Node> nodes;
    // Body indices, reordered by split so that the bodies below a node lie next to each other.
    // Bodies that failed bodyBounds are absent.
    std::vector<int> items;
    std::vector<double> lo, hi;  // widened world boxes, 3 per body
    std::vector<double> centre;  // their centres

    static constexpr int kLeaf = 4;

    void build(const BodyArrays& a) {
        const int n = static_cast<int>(a.bodyMass.size());
        lo.assign(3 * static_cast<std::size_t>(n), 0.0);
        hi.assign(3 * static_cast<std::size_t>(n), 0.0);
        centre.assign(3 * static_cast<std::size_t>(n), 0.0);
        items.clear();
        nodes.clear();
        for (int i = 0; i < n; ++i) {
            double* l = &lo[3 * static_cast<std::size_t>(i)];
            double* h = &hi[3 * static_cast<std::size_t>(i)];
            // The body keeps its place in lo, hi and centre, which are addressed by body index,
            // but gets no item, so no walk reaches it.
            if (!bodyBounds(a, i, l, h)) continue;
            widen(l, h);
            items.push_back(i);
            // Halving before adding keeps the sum of two very large bounds from overflowing.
            for (int k = 0; k < 3; ++k)
                centre[3 * static_cast<std::size_t>(i) + k] = 0.5 * l[k] + 0.5 * h[k];
        }
        // With no items, nodes stays empty. The queries test for that before they touch node 0.
        if (!items.empty()) split(0, static_cast<int>(items.size()));
    }

    int split(int begin, int end) {
        // The node's place is taken before the recursion, so the root is node 0. Its values are
        // built in nd and stored by index at the end, because the nested calls grow nodes and may
        // move its storage.
        const int at = static_cast<int>(nodes.size());
        nodes.emplace_back();
        Node nd;
        double clo[3] = {INFINITY, INFINITY, INFINITY}, chi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (int k = 0; k < 3; ++k) {
            nd.lo[k] = INFINITY;
            nd.hi[k] = -INFINITY;
        }
        for (int m = begin; m < end; ++m) {
            const std::size_t i = static_cast<std::size_t>(items[static_cast<std::size_t>(m)]);
            for (int k = 0; k < 3; ++k) {
                nd.lo[k] = lesser(nd.lo[k], lo[3 * i + k]);
                nd.hi[k] = greater(nd.hi[k], hi[3 * i + k]);
                const double mid = centre[3 * i + k];
                clo[k] = lesser(clo[k], mid);
                chi[k] = greater(chi[k], mid);
            }
        }
        if (end - begin <= kLeaf) {
            nd.first = begin;
            nd.count = end - begin;
            nd.left = nd.right = -1;
            nodes[static_cast<std::size_t>(at)] = nd;
            return at;
        }
        int axis = 0;
        // Splits along the axis where the box centres spread widest; a tie keeps the lower axis.
        for (int k = 1; k < 3; ++k)
            if (chi[k] - clo[k] > chi[axis] - clo[axis]) axis = k;
        // Halving by count rather than by position keeps the depth logarithmic even if the centres
        // coincide. Five items become leaves of 2 and 3.
        const int mid = begin + (end - begin) / 2;
        const double* c = centre.data() + axis;
        // The body index breaks ties, so the order is strict and total, and which bodies land in
        // which half depends on their centres and indices alone.
        std::nth_element(items.begin() + begin, items.begin() + mid, items.begin() + end,
                         [c](int x, int y) {
                             const double kx = c[3 * x], ky = c[3 * y];
                             return kx < ky || (kx == ky && x < y);
                         });
        nd.first = 0;
        nd.count = 0;
        nd.left = split(begin, mid);
        nd.right = split(mid, end);
        nodes[static_cast<std::size_t>(at)] = nd;
        return at;
    }

    // Distance at which the ray enters node k's box, or +infinity.
    double enter(int k, const Ray& r) const {
        const Node& nd = nodes[static_cast<std::size_t>(k)];
        // Starting from [0, maxDistance] makes an origin inside the node return 0 and a node
        // beyond the limit return infinity.
        double t0 = 0.0, t1 = r.maxDistance;
        for (int j = 0; j < 3; ++j) {
            if (r.d[j] == 0.0) {
                if (r.o[j] < nd.lo[j] || r.o[j] > nd.hi[j]) return INFINITY;
                continue;
            }
            double a = (nd.lo[j] - r.o[j]) * r.inv[j];
            double b = (nd.hi[j] - r.o[j]) * r.inv[j];
            if (a > b) std::swap(a, b);
            t0 = greater(t0, a);
            t1 = lesser(t1, b);
            if (t0 > t1) return INFINITY;
        }
        return t0;
    }

    bool overlaps(int k, const double* qlo, const double* qhi) const {
        const Node& nd = nodes[static_cast<std::size_t>(k)];
        for (int j = 0; j < 3; ++j)
            if (nd.hi[j] < qlo[j] || qhi[j] < nd.lo[j]) return false;
        return true;
    }
};

}  // namespace detail

detail::QueryCache::QueryCache() : impl_(new Impl) {}
// A copy starts with an empty cache and builds its own tree at its first query, so two scenes do
// not share one.
detail::QueryCache::QueryCache(const QueryCache&) : impl_(new Impl) {}
detail::QueryCache& detail::QueryCache::operator=(const QueryCache& o) {
    if (this != &o) {
        // Allocated before the old cache is deleted, so a failing new leaves this object intact.
        // The old tree must go: builtFor holds just a version number and could match a scene with
        // other bodies.
        Impl* fresh = new Impl;
        delete impl_;
        impl_ = fresh;
    }
    return *this;
}
detail::QueryCache& detail::QueryCache::operator=(QueryCache&& o) noexcept {
    if (this != &o) {
        delete impl_;
        impl_ = o.impl_;
        // The source is left with null, which prepareQueries reports as a moved-from scene.
        o.impl_ = nullptr;
    }
    return *this;
}
detail::QueryCache::~QueryCache() { delete impl_; }

void Scene::prepareQueries() const {
    detail::QueryCache::Impl* c = queries_.impl_;
    if (c == nullptr) throw std::logic_error("torvik::kit::Scene: query on a moved-from scene");
    // Adding 1 keeps 0 free for "no tree", so a new scene at version 0 is not mistaken for one
    // already built.
    const std::uint64_t want = version_ + 1;
    if (c->builtFor.load(std::memory_order_acquire) == want) return;
    detail::Held guard(c->lock);
    // Another thread may have built the tree while this one waited. The lock already orders the
    // two, so a relaxed read is enough.
    if (c->builtFor.load(std::memory_order_relaxed) == want) return;
    // Marks the tree as absent while it is rebuilt. If build throws, the half-filled arrays are
    // not taken for a finished tree.
    c->builtFor.store(0, std::memory_order_relaxed);
    c->build(a_);
    c->builtFor.store(want, std::memory_order_release);
}

std::optional<RayHit> Scene::rayCast(const Vec3& origin, const Vec3& direction, double maxDistance,
                                     std::uint32_t mask) const {
    const detail::Ray ray = detail::makeRay("rayCast", origin, direction, maxDistance);
    prepareQueries();
    const detail::QueryCache::Impl& t = *queries_.impl_;
    RayHit best;
    bool found = false;
    if (!t.nodes.empty()) {
        struct Entry {
            int node;
            double t;
        };
        // A walk leaves at most one waiting sibling per level. The halving keeps an int's range of
        // bodies under 31 levels, so 128 entries are enough.
        Entry stack[128];
        int top = 0;
        const double t0 = t.enter(0, ray);
        if (t0 <= ray.maxDistance) stack[top++] = {0, t0};
        while (top > 0) {
            const Entry e = stack[--top];
            // A node's entry distance is a lower bound for the hits inside it. Equal distances are
            // still visited, because a body with a lower index would win the tie in hitBefore.
            if (found && e.t > best.distance) continue;
            const auto& nd = t.nodes[static_cast<std::size_t>(e.node)];
            if (nd.count > 0) {
                for (int m = nd.first; m < nd.first + nd.count; ++m) {
                    const int i = t.items[static_cast<std::size_t>(m)];
                    if ((detail::bodyLayer(layer_, i) & mask) == 0) continue;
                    RayHit h;
                    if (!detail::rayBody(a_, i, ray, h)) continue;
                    if (!found || detail::hitBefore(h, best)) {
                        best = h;
                        found = true;
                    }
                }
                continue;
            }
            const double tl = t.enter(nd.left, ray), tr = t.enter(nd.right, ray);
            // The nearer child on top.
            if (tl <= tr) {
                if (tr != INFINITY) stack[top++] = {nd.right, tr};
                if (tl != INFINITY) stack[top++] = {nd.left, tl};
            } else {
                if (tl != INFINITY) stack[top++] = {nd.left, tl};
                // Here tr < tl, so tr is finite and needs no check.
                stack[top++] = {nd.right, tr};
            }
        }
    }
    for (std::size_t k = 0; k < statics_.size(); ++k) {
        if ((detail::staticLayer(statics_[k]) & mask) == 0) continue;
        RayHit h;
        if (!detail::rayStatic(statics_[k], static_cast<int>(k), ray, h)) continue;
        if (!found || detail::hitBefore(h, best)) {
            best = h;
            found = true;
        }
    }
    if (!found) return std::nullopt;
    if (best.body >= 0) best.id = idOf(best.body);
    return best;
}

std::vector<RayHit> Scene::rayCastAll(const Vec3& origin, const Vec3& direction, double maxDistance,
                                      std::uint32_t mask) const {
    const detail::Ray ray = detail::makeRay("rayCastAll", origin, direction, maxDistance);
    prepareQueries();
    const detail::QueryCache::Impl& t = *queries_.impl_;
    std::vector<RayHit> hits;
    if (!t.nodes.empty()) {
        int stack[128];
        int top = 0;
        // No pruning by distance here, since the farther hits are wanted too; enter still applies
        // maxDistance.
        if (t.enter(0, ray) != INFINITY) stack[top++] = 0;
        while (top > 0) {
            const auto& nd = t.nodes[static_cast<std::size_t>(stack[--top])];
            if (nd.count > 0) {
                for (int m = nd.first; m < nd.first + nd.count; ++m) {
                    const int i = t.items[static_cast<std::size_t>(m)];
                    if ((detail::bodyLayer(layer_, i) & mask) == 0) continue;
                    RayHit h;
                    if (detail::rayBody(a_, i, ray, h)) hits.push_back(h);
                }
                continue;
            }
            if (t.enter(nd.left, ray) != INFINITY) stack[top++] = nd.left;
            if (t.enter(nd.right, ray) != INFINITY) stack[top++] = nd.right;
        }
    }
    for (std::size_t k = 0; k < statics_.size(); ++k) {
        if ((detail::staticLayer(statics_[k]) & mask) == 0) continue;
        RayHit h;
        if (detail::rayStatic(statics_[k], static_cast<int>(k), ray, h)) hits.push_back(h);
    }
    // Bodies and shapes are each tested at most once, so hitBefore leaves no ties and the result
    // does not depend on the tree's shape.
    std::sort(hits.begin(), hits.end(), detail::hitBefore);
    for (RayHit& h : hits)
        if (h.body >= 0) h.id = idOf(h.body);
    return hits;
}

std::vector<OverlapHit> Scene::overlapBox(const Vec3& center, const Vec3& size,
                                          const Quat& orientation, std::uint32_t mask) const {
    const detail::QueryBox q = detail::makeQueryBox("overlapBox", center, size, orientation);
    prepareQueries();
    const detail::QueryCache::Impl& t = *queries_.impl_;
    double qlo[3], qhi[3];
    for (int k = 0; k < 3; ++k) {
        qlo[k] = qhi[k] = q.corners[k];
        for (int c = 1; c < 8; ++c) {
            qlo[k] = std::fmin(qlo[k], q.corners[3 * c + k]);
            qhi[k] = std::fmax(qhi[k], q.corners[3 * c + k]);
        }
    }
    // Both sides of the tree's comparison are widened, so a box that merely touches a body is not
    // lost to rounding before the exact test.
    detail::widen(qlo, qhi);
    std::vector<OverlapHit> out;
    if (!t.nodes.empty()) {
        int stack[128];
        int top = 0;
        if (t.overlaps(0, qlo, qhi)) stack[top++] = 0;
        while (top > 0) {
            const auto& nd = t.nodes[static_cast<std::size_t>(stack[--top])];
            if (nd.count > 0) {
                for (int m = nd.first; m < nd.first + nd.count; ++m) {
                    const int i = t.items[static_cast<std::size_t>(m)];
                    if ((detail::bodyLayer(layer_, i) & mask) == 0) continue;
                    if (detail::boxTouchesBody(q, a_, i))
                        out.push_back(OverlapHit{i, -1, BodyId{}});
                }
                continue;
            }
            if (t.overlaps(nd.left, qlo, qhi)) stack[top++] = nd.left;
            if (t.overlaps(nd.right, qlo, qhi)) stack[top++] = nd.right;
        }
    }
    // Sorted before the static shapes are appended. The result is bodies by index, then shapes by
    // index, as the loop below runs in that order.
    std::sort(out.begin(), out.end(),
              [](const OverlapHit& x, const OverlapHit& y) { return x.body < y.body; });
    for (std::size_t k = 0; k < statics_.size(); ++k) {
        if ((detail::staticLayer(statics_[k]) & mask) == 0) continue;
        if (detail::boxTouchesStatic(q, statics_[k]))
            out.push_back(OverlapHit{-1, static_cast<int>(k), BodyId{}});
    }
    for (OverlapHit& h : out)
        if (h.body >= 0) h.id = idOf(h.body);
    return out;
}

}  // namespace torvik::kit
