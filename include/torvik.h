/*
 * torvik — rigid-body physics for solid rectangular boxes in 3-D.
 *
 * A flat C interface of 25 operations. The host owns every value: it passes
 * pointers to its own arrays of doubles and ints and receives every result
 * through them. The library keeps no state, never allocates, reads no files
 * and every call is reentrant.
 *
 * Shapes of the pointer parameters (all doubles, consecutive):
 *   Vec3      = 3 doubles  x, y, z
 *   Quat      = 4 doubles  x, y, z, w   (vector part first, w is last;
 *                          identity = 0, 0, 0, 1; rotation by angle a about
 *                          unit axis u = u*sin(a/2), cos(a/2))
 *   Matrix3x3 = 9 doubles  row-major: row r, column c at index 3*r + c;
 *                          multiplies a column vector from the left
 *   BoxVerts  = 24 doubles the corners C0..C7 of a box, 8 consecutive Vec3
 *
 * Box numbering (corners C0..C7, faces 1, 2, 4, 8, 16, 32):
 *
 *            C7 +-----------+ C6        face  1: C0 C1 C2 C3  normal C0-C4
 *              /|          /|           face  2: C4 C5 C6 C7  normal C4-C0
 *             / |         / |           face  4: C0 C1 C5 C4  normal C0-C3
 *         C4 +-----------+ C5           face  8: C1 C2 C6 C5  normal C1-C0
 *            |  |        |  |           face 16: C2 C3 C7 C6  normal C3-C0
 *            |  +--------|--+ C2        face 32: C3 C0 C4 C7  normal C0-C1
 *            | / C3      | /
 *            |/          |/             boxSize = (|C3-C0|, |C1-C0|, |C4-C0|)
 *         C0 +-----------+ C1
 *
 * Contact normals point toward the body a response treats as its own; a
 * normal that is exactly zero is replaced by (1, 0, 0). Accumulators
 * (position, normal and push sums, counts) are only ever added to: the host
 * zeroes them. Every operation returns an int; operations that cannot fail
 * return 1, queries return 1 for a hit and 0 for none, and on a result of 0
 * nothing is written unless stated otherwise.
 */
#ifndef TORVIK_TORVIK_H
#define TORVIK_TORVIK_H

#if defined(_WIN32)
#if defined(TORVIK_BUILDING)
#define TORVIK_EXPORT __declspec(dllexport)
#elif defined(TORVIK_STATIC)
#define TORVIK_EXPORT
#else
#define TORVIK_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define TORVIK_EXPORT __attribute__((visibility("default")))
#else
#define TORVIK_EXPORT
#endif

#ifdef __cplusplus
#define TORVIK_API extern "C" TORVIK_EXPORT
#else
#define TORVIK_API TORVIK_EXPORT
#endif

/* ---- Fixed constants ---------------------------------------------------- */

/* The fixed numbers of the operations below, in the host's units where they
 * have one. Each is written as the decimal the operations compute with, so
 * a host that repeats a computation of the library gets the same bits. */

/** Separation push of a box-box contact: AddCollisionPosFromBoxToBox and the
 *  collision pass add +-TORVIK_PAIR_PUSH * n (length units) per contact. */
#define TORVIK_PAIR_PUSH 0.2
/** Push of GetCollisionPosFromParaPlateToBox: pushSum += TORVIK_PLATE_PUSH *
 *  plateNormal per corner in contact. */
#define TORVIK_PLATE_PUSH 0.1
/** Start of the probe segments of GetCollisionPosFrom4PolyToBox: each probe
 *  starts TORVIK_QUAD_PROBE_OFFSET * quadNormal in front of its corner of
 *  fromVerts. */
#define TORVIK_QUAD_PROBE_OFFSET 0.1
/** How far GetCollisionPosFromInfParaPlateToBox pushes beyond the plane:
 *  pushSum[axis] += deepest + TORVIK_PLANE_MARGIN * side (length units). */
#define TORVIK_PLANE_MARGIN 0.01
/** Divisor of the sum of two unit face normals in the edge normal of
 *  GetCollisionPosFromSegmentToBox2: this four-digit decimal, not the square
 *  root of 2. */
#define TORVIK_EDGE_NORMAL_DIVISOR 1.4142
/** Added to the impulse value of SimulateCollisionToWorld and
 *  SimulateCollisionToObj: j = (1+e)(v.n)/Dn + TORVIK_IMPULSE_OFFSET. */
#define TORVIK_IMPULSE_OFFSET 0.000001

/* ---- Quaternions and normals ------------------------------------------ */

/** Quaternion from a rotation vector (direction = axis, length = angle in
 *  radians). outQ: Quat, out. rotVec: Vec3, in. A vector of exactly zero
 *  length gives the identity. Returns 1. */
TORVIK_API int GetQFromVec(double* outQ, const double* rotVec);

/** Hamilton product outQ = qa*qb (rotates by qb first, then qa). outQ: Quat,
 *  out, may be qa or qb. qa, qb: Quat, in. Returns 1. */
TORVIK_API int QMultQ(double* outQ, const double* qa, const double* qb);

/** Rotates vec in place by q: the vector part of q*(vec,0)*conj(q). vec:
 *  Vec3, in/out. q: Quat, in, not normalised (norm s scales by s^2).
 *  Returns 1. */
TORVIK_API int RotateVecByQ(double* vec, const double* q);

/** Unit normal (P1-P0)x(P2-P0) of the triangle P0, P1, P2 (counter-clockwise
 *  seen from the side it points to). outNormal: Vec3, out, must not overlap
 *  verts. verts: 3 consecutive Vec3 (9 doubles), in. Returns 1. */
TORVIK_API int GetNormalVecBy3Vert(double* outNormal, const double* verts);

/** The opposite unit normal of GetNormalVecBy3Vert (clockwise winding).
 *  Same parameters. Returns 1. */
TORVIK_API int GetNormalVecBy3VertL(double* outNormal, const double* verts);

/* ---- Matrices ----------------------------------------------------------- */

/** Inverse of a 3x3 matrix (adjugate over the determinant). outMat:
 *  Matrix3x3, out, may be mat. mat: Matrix3x3, in. Returns 1, or 0 when the
 *  determinant is exactly 0 (outMat untouched). */
TORVIK_API int GetInverseMatrix3x3(double* outMat, const double* mat);

/* ---- Primitive queries -------------------------------------------------- */

/** Crossing of the unbounded line through lineA, lineB with the plane through
 *  planePoint with normal planeNormal (any length, either sign). outPos:
 *  Vec3, out. Others: Vec3, in. Returns 1, or 0 when the line is parallel to
 *  the plane (or lineA = lineB, or the normal is zero): outPos untouched. */
TORVIK_API int GetCollisionPosFromLineToInfPlate(double* outPos, const double* lineA,
                                                 const double* lineB, const double* planePoint,
                                                 const double* planeNormal);

/** Crossing of the segment segStart-segEnd with the quadrilateral
 *  quadV0..quadV3, tested as triangles (V0,V1,V2) then (V0,V2,V3). outPos:
 *  Vec3, out: the crossing; on 0 it may hold the plane crossing of the last
 *  triangle tested. Others: Vec3, in. Returns 1 on a hit (end points and
 *  borders included), else 0. */
TORVIK_API int GetCollisionPosFromSegmentTo4Poly(double* outPos, const double* segStart,
                                                 const double* segEnd, const double* quadV0,
                                                 const double* quadV1, const double* quadV2,
                                                 const double* quadV3);

/* ---- Segment against box ------------------------------------------------ */

/** Adds every crossing (one or two) of a segment with the faces of a box as a
 *  contact with the caller's normal. boxVerts: BoxVerts, in. segment: 2
 *  consecutive Vec3 (start, end), in. contactNormal: Vec3, in. pushScale:
 *  factor for pushSum. posSum, normalSum, pushSum: Vec3, in/out. count: in/out.
 *  Per crossing: posSum += point, normalSum += contactNormal, count += 1;
 *  once per call: pushSum += pushScale*contactNormal. Returns 1 when a face is
 *  crossed, else 0 and nothing written. */
TORVIK_API int GetCollisionPosFromSegmentToBox(const double* boxVerts, const double* segment,
                                               const double* contactNormal, double pushScale,
                                               double* posSum, double* normalSum, double* pushSum,
                                               int* count);

/** Adds one contact where a segment crosses a box (the crossing, or the middle
 *  of two), with the box's inward normal: of the nearest face, or the
 *  diagonal -(N(a)+N(b))/1.4142 of the two faces of a crossed edge.
 *  contactNormal is not read. Other parameters as
 *  GetCollisionPosFromSegmentToBox; pushSum += pushScale*normal. Returns 1 on
 *  a crossing, else 0 and nothing written. */
TORVIK_API int GetCollisionPosFromSegmentToBox2(const double* boxVerts, const double* segment,
                                                const double* contactNormal, double pushScale,
                                                double* posSum, double* normalSum, double* pushSum,
                                                int* count);

/* ---- Plates and quadrilaterals against box ------------------------------ */

/** Corners of a box on or behind the plane perpendicular to axis (0 = x,
 *  1 = y, 2 = z) at planeCoord, whose free side is side (+1 or -1). boxVerts:
 *  BoxVerts, in. Per corner in contact: posSum += corner, normalSum[axis] +=
 *  side, count += 1; once: pushSum[axis] += deepest + 0.01*side. Returns 1 on
 *  contact, else 0 and nothing written (also for an axis outside 0..2). */
TORVIK_API int GetCollisionPosFromInfParaPlateToBox(const double* boxVerts, double planeCoord,
                                                    int side, int axis, double* posSum,
                                                    double* normalSum, double* pushSum, int* count);

/** Corners of a box whose projection along axis falls inside the plate and
 *  that lie on or behind it. plate: 4 consecutive Vec3 (P0 smaller i and j,
 *  P1 larger i, P2 opposite P0, P3 larger j), in. plateNormal: Vec3, in.
 *  side: +1 or -1, axis: 0..2. Per corner in contact: posSum += corner,
 *  normalSum += plateNormal, pushSum += 0.1*plateNormal, count += 1. Returns
 *  1 on contact, else 0 and nothing written (also for an axis outside 0..2). */
TORVIK_API int GetCollisionPosFromParaPlateToBox(const double* boxVerts, const double* plate,
                                                 const double* plateNormal, int side, int axis,
                                                 double* posSum, double* normalSum, double* pushSum,
                                                 int* count);

/** Corners of a box whose probe segment, from fromVerts[m] + 0.1*quadNormal to
 *  corner m, crosses the quadrilateral quad. boxVerts, fromVerts: BoxVerts,
 *  in. quad: 4 consecutive Vec3, in. quadNormal: unit Vec3 toward the free
 *  side, in. Per corner: posSum += crossing, normalSum += quadNormal,
 *  count += 1; once: pushSum += deepest*quadNormal. Returns the number of
 *  corners in contact (0..8); 0 means nothing was written. */
TORVIK_API int GetCollisionPosFrom4PolyToBox(const double* boxVerts, const double* fromVerts,
                                             const double* quad, const double* quadNormal,
                                             double* posSum, double* normalSum, double* pushSum,
                                             int* count);

/** As GetCollisionPosFrom4PolyToBox with every probe starting at the one
 *  point fromPoint (Vec3, in), with no offset. Returns the number of corners
 *  in contact (0..8). */
TORVIK_API int GetCollisionPosFrom4PolyToBox2(const double* boxVerts, const double* fromPoint,
                                              const double* quad, const double* quadNormal,
                                              double* posSum, double* normalSum, double* pushSum,
                                              int* count);

/* ---- Box against box ---------------------------------------------------- */

/** Contact of box A with box B: one mean contact point p, one unit normal n
 *  from B toward A and the push 0.2*n. boxVertsA, boxVertsB: BoxVerts, in.
 *  boxSizeA, boxSizeB: Vec3 edge lengths, in. In/out, added to once each:
 *  contactPosSumA += p, contactPosSumB += p, contactNormalSumA += n,
 *  contactNormalSumB -= n, pushSumA += 0.2*n, pushSumB -= 0.2*n (Vec3);
 *  contactCountA += 1, contactCountB += 1 (may be the same int). Returns 1 on
 *  contact, else 0 and nothing written. */
TORVIK_API int AddCollisionPosFromBoxToBox(const double* boxVertsA, const double* boxVertsB,
                                           const double* boxSizeA, const double* boxSizeB,
                                           double* contactPosSumA, double* contactPosSumB,
                                           double* contactNormalSumA, double* contactNormalSumB,
                                           double* pushSumA, double* pushSumB, int* contactCountA,
                                           int* contactCountB);

/* ---- Natural force ------------------------------------------------------ */

/** One explicit Euler step of gravity, linear and quadratic drag against the
 *  medium, and rotational drag. vel, angVel: Vec3, in/out. mass: > 0.
 *  invInertia: Matrix3x3, in (world frame). gravity: Vec3 acceleration, in.
 *  mediumVel: Vec3 wind, in. linearDrag k1, quadDrag k2, angularDrag k3
 *  (scales both for rotation). dt: time step. skip: nonzero means nothing is
 *  read or written. Returns 1. */
TORVIK_API int SimulateNaturalForce(double* vel, double* angVel, double mass,
                                    const double* invInertia, const double* gravity,
                                    const double* mediumVel, double linearDrag, double quadDrag,
                                    double angularDrag, double dt, int skip);

/* ---- World response ----------------------------------------------------- */

/** Frictionless impulse of one body against static geometry, then the pose
 *  reset pos = prevPos + pushSum, q = prevQ. pos: Vec3, in/out. vel, angVel:
 *  Vec3, in/out. q: Quat, out. reserved: never read. invInertia: Matrix3x3.
 *  prevPos: Vec3, prevQ: Quat, contactPosSum: Vec3, pushSum: Vec3, in.
 *  contactNormalSum: Vec3, in/out, normalised in place (an exactly zero sum
 *  becomes 1, 0, 0). impulseOut: out, j = -(1+e)(vP.n)/Dn, positive for a body
 *  moving into the obstacle. Returns 0 when contactCount is 0 (nothing
 *  written), else 1. */
TORVIK_API int SimulateCollisionToWorld(double* pos, double mass, double* vel, double* q,
                                        const void* reserved, const double* invInertia,
                                        double* angVel, double restitution, const double* prevPos,
                                        const double* prevQ, const double* contactPosSum,
                                        double* contactNormalSum, const double* pushSum,
                                        int contactCount, double* impulseOut);

/** Impulse with restitution and bounded friction of one body against static
 *  geometry; the pose is not changed. pos: Vec3, in. q, reserved, prevPos,
 *  prevQ, pushSum: never read. contactNormalSum: Vec3, in/out, normalised in
 *  place. impulseOut: out, j = (1+e)(vP.n)/Dn + 1e-06, negative for a body
 *  moving into the obstacle. Other parameters as SimulateCollisionToWorld.
 *  Returns 0 when contactCount is 0 (nothing written), else 1. */
TORVIK_API int SimulateCollisionToWorld2(const double* pos, double mass, double* vel,
                                         const double* q, const void* reserved,
                                         const double* invInertia, double* angVel,
                                         double restitution, double friction, const double* prevPos,
                                         const double* prevQ, const double* contactPosSum,
                                         double* contactNormalSum, const double* pushSum,
                                         int contactCount, double* impulseOut);

/** SimulateCollisionToWorld2 with every cross product reversed (angular
 *  velocities of the opposite rotation sense). Same parameters and result. */
TORVIK_API int SimulateCollisionToWorldL2(
    const double* pos, double mass, double* vel, const double* q, const void* reserved,
    const double* invInertia, double* angVel, double restitution, double friction,
    const double* prevPos, const double* prevQ, const double* contactPosSum,
    double* contactNormalSum, const double* pushSum, int contactCount, double* impulseOut);

/* ---- Body-body response ------------------------------------------------- */

/** One impulse between bodies A and B at contactPos along the unit normal n
 *  from B toward A, with the mean restitution and bounded mean friction.
 *  posA, posB: Vec3, in. velA, velB, angVelA, angVelB: Vec3, in/out.
 *  invInertiaA, invInertiaB: Matrix3x3, in. contactPos: Vec3, in.
 *  contactNormal: Vec3, in; an exactly zero normal gets x = 1.0 written.
 *  impulseOut: out, j = (1+e)(vRel.n)/Dn + 1e-06, negative when the bodies
 *  approach. Returns 1. */
TORVIK_API int SimulateCollisionToObj(const double* posA, const double* posB, double massA,
                                      double massB, double* velA, double* velB,
                                      const double* invInertiaA, const double* invInertiaB,
                                      double* angVelA, double* angVelB, double restitutionA,
                                      double restitutionB, double frictionA, double frictionB,
                                      const double* contactPos, double* contactNormal,
                                      double* impulseOut);

/** SimulateCollisionToObj with every cross product reversed (angular
 *  velocities of the opposite rotation sense). Same parameters and result. */
TORVIK_API int SimulateCollisionToObjL(const double* posA, const double* posB, double massA,
                                       double massB, double* velA, double* velB,
                                       const double* invInertiaA, const double* invInertiaB,
                                       double* angVelA, double* angVelB, double restitutionA,
                                       double restitutionB, double frictionA, double frictionB,
                                       const double* contactPos, double* contactNormal,
                                       double* impulseOut);

/* ---- Broad phase and separation ----------------------------------------- */

/** Bounding-sphere test. centreA, centreB: Vec3, in. Returns 1 when
 *  radiusB + radiusA >= |centreA - centreB| (touching counts), else 0 (also
 *  for any NaN). */
TORVIK_API int CheckCollisionByBoundingSphere(const double* centreA, const double* centreB,
                                              double radiusA, double radiusB);

/** Puts a body back to a saved pose moved by an offset: pos = pushSum +
 *  prevPos, q = prevQ. pos: Vec3, out, may be prevPos or pushSum. q: Quat,
 *  out. prevPos: Vec3, prevQ: Quat, pushSum: Vec3, in. Returns 1. */
TORVIK_API int SeparateObj(double* pos, double* q, const double* prevPos, const double* prevQ,
                           const double* pushSum);

/* ---- Scene drivers ------------------------------------------------------ */

/** First half of a step over bodyCount bodies (arrays of that many elements).
 *  Moving bodies (bodyState != -1): save the pose into bodyPrevPos/bodyPrevQ,
 *  pos += dt*vel, q = dq*q with dq from dt*angVel, rebuild bodyVerts from
 *  bodyLocalVerts, then gravity and drag unless bodyDeferCount is nonzero.
 *  Resting bodies: velocities set to zero. Every body: contact sums, counts
 *  and push sums zeroed; bodyDeferFlag = bodyDeferCount, then
 *  bodyDeferCount = 0. Shapes: gravity, mediumVel, bodyContactPosSum,
 *  bodyNormalSum, bodyPushSum, bodyPos, bodyVel, bodyAngVel, bodyPrevPos:
 *  Vec3; bodyQ, bodyPrevQ: Quat; bodyInvInertia: Matrix3x3; bodyLocalVerts,
 *  bodyVerts: BoxVerts; the rest one value per body. bodyCount <= 0 does
 *  nothing. Returns 1. */
TORVIK_API int TorvikPreCalculationOfBox(double dt, const double* gravity, const double* mediumVel,
                                         int bodyCount, const int* bodyState, int* bodyDeferCount,
                                         int* bodyDeferFlag, int* bodyContactCount,
                                         double* bodyContactPosSum, double* bodyNormalSum,
                                         double* bodyPushSum, const double* bodyLinearDrag,
                                         const double* bodyQuadDrag, const double* bodyAngularDrag,
                                         double* bodyPos, const double* bodyMass, double* bodyVel,
                                         double* bodyQ, const double* bodyInvInertia,
                                         double* bodyAngVel, double* bodyPrevPos, double* bodyPrevQ,
                                         const double* bodyLocalVerts, double* bodyVerts);

/** Second half of a step: every pair i < j, unless both rest, whose bounding
 *  spheres touch gets its box-box contact. When bodyDeferFlag[i] +
 *  bodyDeferFlag[j] is 0 the contact is resolved at once by an impulse and a
 *  resting body is woken (state -1 -> 0) when the impulse value is >=
 *  wakeImpulse; otherwise it is added into both bodies' bodyContactPosSum,
 *  bodyNormalSum (+n for i, -n for j), bodyContactCount and bodyDeferCount.
 *  Every contact adds +-0.2*n into bodyPushSum. Shapes as
 *  TorvikPreCalculationOfBox; bodyBoxSize: Vec3. bodyCount <= 1 does nothing.
 *  Returns 1. */
TORVIK_API int TorvikCollisionCalculationOfObjObj(
    int bodyCount, double wakeImpulse, int* bodyState, const double* bodyBoxSize,
    const double* bodyRadius, const double* bodyRestitution, const double* bodyFriction,
    int* bodyDeferCount, int* bodyContactCount, const int* bodyDeferFlag, double* bodyContactPosSum,
    double* bodyNormalSum, double* bodyPushSum, const double* bodyPos, const double* bodyMass,
    double* bodyVel, const double* bodyInvInertia, double* bodyAngVel, const double* bodyVerts);

#endif /* TORVIK_TORVIK_H */
