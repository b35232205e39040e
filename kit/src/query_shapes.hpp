// The exact tests behind the scene's queries, one body or one piece of
// static geometry at a time. query.cpp finds the candidates through its tree;
// the tests' brute-force twin (kit/tests/query_reference.hpp) calls the same
// functions for every body, so both give the same bits.
#ifndef TORVIK_KIT_QUERY_SHAPES_HPP
#define TORVIK_KIT_QUERY_SHAPES_HPP

#include <cstdint>
#include <vector>

#include "torvik/kit.hpp"

namespace torvik::kit::detail {

// The layer a body or a piece of static geometry is on (static geometry is
// on layer 1).
inline std::uint32_t bodyLayer(const std::vector<std::uint32_t>& layers, int i) {
    return layers[static_cast<std::size_t>(i)];
}
inline std::uint32_t staticLayer(const StaticShape&) { return 1u; }

// A checked ray: unit direction d, its reciprocals (infinite along an axis d
// does not move on) and the longest distance.
struct Ray {
    double o[3], d[3], inv[3];
    double maxDistance;
};

// Throws std::invalid_argument (naming `where`) unless the origin is finite,
// the direction finite and nonzero and maxDistance >= 0.
Ray makeRay(const char* where, const Vec3& origin, const Vec3& direction, double maxDistance);

// The world box of body i from its corners (lo, hi); false when one of them
// is not finite (such a body is never found).
bool bodyBounds(const BodyArrays& a, int i, double* lo, double* hi);

// Body i along the ray: the slab test in the box's own frame. A ray from
// inside the box hits it at distance 0 with the normal -d.
bool rayBody(const BodyArrays& a, int i, const Ray& ray, RayHit& out);
bool rayStatic(const StaticShape& s, int shape, const Ray& ray, RayHit& out);

// Nearest first; at equal distance bodies before static geometry, each by
// index.
inline bool hitBefore(const RayHit& x, const RayHit& y) {
    if (x.distance != y.distance) return x.distance < y.distance;
    if ((x.body >= 0) != (y.body >= 0)) return x.body >= 0;
    return x.body >= 0 ? x.body < y.body : x.shape < y.shape;
}

// A query box: centre, rotation (column k its k-th axis), half sizes, and
// its 8 corners.
struct QueryBox {
    double centre[3], rot[9], half[3];
    double corners[24];
};
QueryBox makeQueryBox(const char* where, const Vec3& centre, const Vec3& size, const Quat& q);

// Overlapping or touching (separating-axis tests).
bool boxTouchesBody(const QueryBox& q, const BodyArrays& a, int i);
bool boxTouchesStatic(const QueryBox& q, const StaticShape& s);

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_QUERY_SHAPES_HPP
