// The box model: corner order, face numbers, face normals, edges, and the
// internal box operations built on them.
//
//            C7 +-----------+ C6        face  1: C0 C1 C2 C3  normal C0-C4
//              /|          /|           face  2: C4 C5 C6 C7  normal C4-C0
//             / |         / |           face  4: C0 C1 C5 C4  normal C0-C3
//         C4 +-----------+ C5           face  8: C1 C2 C6 C5  normal C1-C0
//            |  |        |  |           face 16: C2 C3 C7 C6  normal C3-C0
//            |  +--------|--+ C2        face 32: C3 C0 C4 C7  normal C0-C1
//            | / C3      | /
//            |/          |/             boxSize = (|C3-C0|, |C1-C0|, |C4-C0|)
//         C0 +-----------+ C1
//
// A box is known only by its eight corners. C0..C3 go around one face,
// C4..C7 around the opposite one, and Ck is joined to Ck+4. The three edges
// at C0 (to C3, C1 and C4) give every normal and the inside test. Faces carry
// single-bit numbers, so a set of faces is the sum of its numbers; faces are
// always visited in the order 1, 2, 4, 8, 16, 32. A face with corners
// (a, b, c, d) is tested as the triangles (a, b, c) and (a, c, d).
#ifndef TORVIK_SRC_BOX_BOX_H
#define TORVIK_SRC_BOX_BOX_H

#include "math/math.h"
#include "query/query.h"

namespace torvik {

constexpr int kFaceCount = 6;
constexpr int kEdgeCount = 12;

// Face number of face index f (0..5).
constexpr int kFacePlate[kFaceCount] = {1, 2, 4, 8, 16, 32};
// Corners of each face in cyclic order.
constexpr int kFaceCorner[kFaceCount][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                            {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
// Outward normal of each face: unit(C[from] - C[to]).
constexpr int kFaceNormalFrom[kFaceCount] = {0, 4, 0, 1, 3, 0};
constexpr int kFaceNormalTo[kFaceCount] = {4, 0, 3, 0, 0, 1};
// A corner that lies on each face.
constexpr int kFaceRefCorner[kFaceCount] = {0, 4, 0, 1, 3, 0};
// Edges from the first corner to the second: the four around face 1, the four
// around face 2, then the four joining them.
constexpr int kEdgeFrom[kEdgeCount] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3};
constexpr int kEdgeTo[kEdgeCount] = {1, 2, 3, 0, 5, 6, 7, 4, 4, 5, 6, 7};

// Outward unit normal of face index f.
inline Vec3 faceNormal(const BoxVerts& box, int f) {
    return unit(box.c[kFaceNormalFrom[f]] - box.c[kFaceNormalTo[f]]);
}

// Segment against face index f: its first triangle, and only if that misses
// its second. *outPos as the triangle test leaves it.
inline int segmentHitsFace(Vec3* outPos, const BoxVerts& box, int f, const Vec3& segStart,
                           const Vec3& segEnd) {
    const Vec3& a = box.c[kFaceCorner[f][0]];
    const Vec3& b = box.c[kFaceCorner[f][1]];
    const Vec3& c = box.c[kFaceCorner[f][2]];
    const Vec3& d = box.c[kFaceCorner[f][3]];
    if (GetCollisionPosFromSegmentTo3Poly(outPos, segStart, segEnd, a, b, c) == 1) return 1;
    return GetCollisionPosFromSegmentTo3Poly(outPos, segStart, segEnd, a, c, d);
}

// First face index at or after `from` that the segment hits, or kFaceCount.
inline int firstFaceHit(Vec3* outPos, const BoxVerts& box, int from, const Vec3& segStart,
                        const Vec3& segEnd) {
    int f = from;
    while (f < kFaceCount && segmentHitsFace(outPos, box, f, segStart, segEnd) == 0) ++f;
    return f;
}

// Outward unit normal of the face numbered plateNo (1, 2, 4, 8, 16 or 32).
// Any other number returns 0 and leaves *outNormal as it was.
int GetNormalVecFromBoxByPlateNo(Vec3* outNormal, int plateNo, const BoxVerts& boxVerts);

// Outward normal of the face nearest to point: the face with the smallest
// signed distance (reference corner - point) . normal, faces in the order 1,
// 2, 4, ...; a tie keeps the earlier face, a NaN distance never wins. For a
// point outside, the face whose plane it lies farthest beyond. Returns 1.
int GetNormalVecFromBoxByCloseVert(Vec3* outNormal, const BoxVerts& boxVerts, const Vec3& point);

// 1 when point lies inside the box or on its surface, measured from C0 along
// the edges to C3, C1 and C4 against boxSize.x, .y, .z; a NaN gives 0.
int CheckVertInBox(const Vec3& point, const BoxVerts& boxVerts, const Vec3& boxSize);

// Where the segment crosses the faces of the box: the first face hit in the
// face order, and the first hit after it. *outPos gets the crossing, or the
// middle of the two; *outPlates the sum of the face numbers (0 when none).
// Returns 1 when a face is crossed. On 0, *outPos may hold plane crossings of
// the triangle tests.
int GetCollisionPosFromSegmentToBox0(Vec3* outPos, int* outPlates, const BoxVerts& boxVerts,
                                     const Vec3& segStart, const Vec3& segEnd);

// Adds one point per edge of either box that crosses the other box (B's
// twelve edges against A first, then A's against B) into *posSum and the
// number of such edges into *count; returns that number (0..24).
int GetCollisionPosFromBoxLineToBox2(Vec3* posSum, int* count, const BoxVerts& boxVertsA,
                                     const BoxVerts& boxVertsB);

}  // namespace torvik

#endif  // TORVIK_SRC_BOX_BOX_H
