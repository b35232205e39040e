// The edge part of the box-box contact: each edge of one box searched against
// the faces of the other as GetCollisionPosFromSegmentToBox0 searches them
// (first face hit in the order 1, 2, 4, ..., then the first hit after it),
// with each triangle's unit normal formed once per call and, for a regular
// pair, the faces an edge cannot reach skipped and clear outcomes taken from
// the margin decisions of contact_margin.h.
#ifndef TORVIK_SRC_BOX_CONTACT_EDGES_H
#define TORVIK_SRC_BOX_CONTACT_EDGES_H

#include "box/box.h"
#include "box/contact_margin.h"
#include "box/lanes.h"
#include "query/triangle_cached.h"

namespace torvik {
namespace contact {

// The twelve triangles of one box (face f, triangle s at 2f + s) with their
// unit normals, each formed when first needed.
struct TriangleCache {
    const BoxVerts* box;
    unsigned ready;
    Vec3 n[12];
};

inline void triangleCorners(const TriangleCache& c, int k, const Vec3** v) {
    const int* fc = kFaceCorner[k >> 1];
    v[0] = &c.box->c[fc[0]];
    v[1] = &c.box->c[(k & 1) ? fc[2] : fc[1]];
    v[2] = &c.box->c[(k & 1) ? fc[3] : fc[2]];
}

// The unit normals of both triangles of a face are formed together, one per
// lane, with the operations of triangleUnitNormal.
inline const Vec3& triangleNormal(TriangleCache& c, int k) {
    if ((c.ready >> k & 1u) == 0u) {
        const int g = k >> 1;
        const int* fc = kFaceCorner[g];
        const Vec3& v0 = c.box->c[fc[0]];
        const Vec3& v1 = c.box->c[fc[1]];
        const Vec3& v2 = c.box->c[fc[2]];
        const Vec3& v3 = c.box->c[fc[3]];
        // Lane low: (v0, v1, v2); lane high: (v0, v2, v3).
        const D2 ax = d2(v1.x, v2.x) - splat(v0.x), ay = d2(v1.y, v2.y) - splat(v0.y),
                 az = d2(v1.z, v2.z) - splat(v0.z);
        const D2 bx = d2(v2.x, v3.x) - splat(v0.x), by = d2(v2.y, v3.y) - splat(v0.y),
                 bz = d2(v2.z, v3.z) - splat(v0.z);
        const D2 nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        const D2 len = sqrt2(nx * nx + ny * ny + nz * nz);
        const D2 ux = nx / len, uy = ny / len, uz = nz / len;
        c.n[2 * g] = Vec3{lo(ux), lo(uy), lo(uz)};
        c.n[2 * g + 1] = Vec3{hi(ux), hi(uy), hi(uz)};
        c.ready |= 3u << (2 * g);
    }
    return c.n[k];
}

inline int segmentHitsTriangle(Vec3* outPos, const Vec3& s0, const Vec3& dir, double dd,
                               TriangleCache& c, int k) {
    const Vec3* v[3];
    triangleCorners(c, k, v);
    return segmentHitsTriangleCached(outPos, s0, dir, dd, *v[0], *v[1], *v[2],
                                     triangleNormal(c, k));
}

// Index of the lowest set bit of a nonzero mask.
inline int lowestBit(unsigned m) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz(m);
#else
    int e = 0;
    while ((m >> e & 1u) == 0u) ++e;
    return e;
#endif
}

// Face g against the segment, as segmentHitsFace: its first triangle, and
// only if that misses its second. A decided hit needs only the crossing
// point.
inline int faceHit(Vec3* outPos, const Vec3& s0, const Vec3& dir, double dd, TriangleCache& c,
                   int g, Decision d) {
    if (d == kFirst || d == kSecond) {
        const int k = d == kFirst ? 2 * g : 2 * g + 1;
        const Vec3* v[3];
        triangleCorners(c, k, v);
        if (planeCrossing(outPos, s0, dir, *v[0], triangleNormal(c, k)) == 1) return 1;
    }
    if (segmentHitsTriangle(outPos, s0, dir, dd, c, 2 * g) == 1) return 1;
    return segmentHitsTriangle(outPos, s0, dir, dd, c, 2 * g + 1);
}

// GetCollisionPosFromSegmentToBox0 of the edge from corner i to corner j
// against the cache's box, over the faces in `faces` (bit g for face index
// g; the others cannot be hit). For a regular pair y is the box's frame and
// pr the projections of the edge's box; otherwise y is null.
inline int faceSearch(Vec3* outPos, const Vec3& s0, const Vec3& s1, TriangleCache& c,
                      unsigned faces, const Frame* y, const CornerProjections& pr, int i, int j) {
    const Vec3 dir = s1 - s0;
    const double dd = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
    unsigned left = faces;
    for (; left != 0u; left &= left - 1u) {
        const int g = lowestBit(left);
        const Decision d = y != nullptr ? decide(*y, g, pr, i, j, dd) : kUnknown;
        if (d != kMiss && faceHit(outPos, s0, dir, dd, c, g, d) == 1) break;
    }
    if (left == 0u) return 0;
    Vec3 scratch{0.0, 0.0, 0.0};
    for (left &= left - 1u; left != 0u; left &= left - 1u) {
        const int h = lowestBit(left);
        const Decision d = y != nullptr ? decide(*y, h, pr, i, j, dd) : kUnknown;
        if (d != kMiss && faceHit(&scratch, s0, dir, dd, c, h, d) == 1) {
            outPos->x = (scratch.x + outPos->x) * 0.5;
            outPos->y = (scratch.y + outPos->y) * 0.5;
            outPos->z = (scratch.z + outPos->z) * 0.5;
            break;
        }
    }
    return 1;
}

// The twelve edges of `edges` against the box of y, one point per crossing
// edge, added into *sum in edge order. For a regular pair pr holds the edges'
// box projected into y's frame with its masks; otherwise every face is
// searched.
inline int addCrossings(Vec3* sum, const BoxVerts& edges, const Frame& y, TriangleCache& c,
                        const CornerProjections& pr, bool decisions) {
    unsigned reach[kFaceCount];
    unsigned candidates = 0xfffu;
    if (decisions) candidates = reachableFaces(pr, reach);
    int crossed = 0;
    for (; candidates != 0u; candidates &= candidates - 1u) {
        const int e = lowestBit(candidates);
        unsigned faces = 0x3fu;
        if (decisions) {
            faces = 0u;
            for (int g = 0; g < kFaceCount; ++g) faces |= (reach[g] >> e & 1u) << g;
        }
        const int i = kEdgeFrom[e], j = kEdgeTo[e];
        Vec3 point{0.0, 0.0, 0.0};
        if (faceSearch(&point, edges.c[i], edges.c[j], c, faces, decisions ? &y : nullptr, pr, i,
                       j) == 1) {
            sum->x += point.x;
            sum->y += point.y;
            sum->z += point.z;
            crossed += 1;
        }
    }
    return crossed;
}

}  // namespace contact
}  // namespace torvik

#endif  // TORVIK_SRC_BOX_CONTACT_EDGES_H
