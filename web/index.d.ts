// Types of torvik's JavaScript interface (index.js).

/** [x, y, z] (a Float64Array of 3 is taken too; its length is checked when called). */
export type Vec3 = readonly [number, number, number] | Float64Array;
/** [x, y, z, w]: vector part first. */
export type Quat = readonly [number, number, number, number] | Float64Array;

export interface BoxDesc {
  /** Edge lengths along the body's x, y, z axes. Default [1, 1, 1]. */
  size?: Vec3;
  /** Mass when nonzero, else density * volume. Default 0. */
  mass?: number;
  /** Default 1. */
  density?: number;
  position?: Vec3;
  /** Normalised on the way in. Default [0, 0, 0, 1]. */
  orientation?: Quat;
  velocity?: Vec3;
  angularVelocity?: Vec3;
  /** Default 0.3. */
  restitution?: number;
  /** Default 0.5. */
  friction?: number;
  linearDrag?: number;
  quadDrag?: number;
  angularDrag?: number;
  /** Start resting, velocities zero. */
  resting?: boolean;
  /**
   * 'dynamic' (default): moved by gravity, contacts, forces and the host.
   * 'kinematic': moved only by the host (setVelocity, setAngularVelocity,
   * moveKinematic), pushes dynamic boxes and carries them by friction, is
   * never pushed back. 'static': never moves.
   */
  motion?: Motion;
  /** 32-bit filter: two boxes meet when each one's layer shares a bit with the other's mask. Default 1. */
  layer?: number;
  /** Default 0xffffffff (meets every layer). */
  mask?: number;
  /** Reports its overlaps as contact events (sensor: true) and pushes nothing. Default false. */
  sensor?: boolean;
}

export type Motion = 'dynamic' | 'kinematic' | 'static';

/**
 * A body's handle: a slot of its scene's handle table and the slot's
 * generation. It names the body until the body is removed; a stale handle is
 * refused (RangeError naming it), never mistaken for a later body. A scene
 * hands out one object per body, so === works within a scene; equals()
 * compares the numbers, which also holds for a scene loaded from a snapshot
 * of it. new BodyId(slot, generation) makes one from the two numbers.
 */
export class BodyId {
  constructor(slot: number, generation: number);
  readonly slot: number;
  readonly generation: number;
  equals(other: BodyId | null | undefined): boolean;
  /** "BodyId(slot, generation)" */
  toString(): string;
}

/** A change of touching in the last step, between two boxes or a box and static geometry. */
export interface ContactEvent {
  kind: 'begin' | 'end';
  a: BodyId;
  /** null for static geometry: then shape is its index in statics(). */
  b: BodyId | null;
  /** Index in statics(), or -1. */
  shape: number;
  /** One of the two is a sensor (no impulses). */
  sensor: boolean;
  /** 'begin': the sum over the pair's points of the largest normal impulse each gave (N s); 'end': 0. */
  normalImpulse: number;
  /** 'begin': the fastest closing speed of a point at the step's start (m/s); 'end': 0. */
  approachSpeed: number;
}

/** A body that fell asleep (came to rest) or woke in the last step. */
export interface SleepEvent {
  kind: 'fellAsleep' | 'woke';
  body: BodyId;
}

/** What a ray met: a body (shape -1) or a piece of static geometry (body null, index -1). */
export interface RayHit {
  body: BodyId | null;
  /** The body's index in the body arrays at the time of the query, or -1. */
  index: number;
  /** Index in statics(), or -1. */
  shape: number;
  point: [number, number, number];
  /** Unit outward normal of the surface at point (against the ray for a ray that starts inside). */
  normal: [number, number, number];
  /** Along the unit direction. */
  distance: number;
}

/** A body (shape -1) or a piece of static geometry (body null, index -1) that a query box meets. */
export interface OverlapHit {
  body: BodyId | null;
  index: number;
  shape: number;
}

export interface SceneSettings {
  /** Default [0, -9.81, 0]. */
  gravity?: Vec3;
  /** Default [0, 0, 0]. */
  wind?: Vec3;
  /** Bodies that stay still come to rest. Default true. */
  sleeping?: boolean;
  /**
   * 'solver' (default): contact manifolds solved by sequential impulses over
   * sub-steps; 'drivers': the library's own per-step drivers.
   */
  stepper?: Stepper;
  /** The solver's sub-steps per step, 1 .. 1000; 0 (default) keeps the kit's. */
  substeps?: number;
}

export type Stepper = 'solver' | 'drivers';

/** What one step did; the drivers' step counts no contacts. */
export interface StepProfile {
  bodiesMoved: number;
  candidatePairs: number;
  /** Manifolds, body-body and body-static. */
  contacts: number;
  contactPoints: number;
  iterations: number;
  bodiesAsleep: number;
  /** Seconds per stage. */
  prepareTime: number;
  contactTime: number;
  solveTime: number;
  continuousTime: number;
  finishTime: number;
  sleepTime: number;
  totalTime: number;
}

export interface DemoConfig {
  /** Default 100. */
  boxes?: number;
  /** Seed of the sizes and poses, 0 .. 2^32 - 1. Default 1. */
  seed?: number;
  /** Default 'solver'. */
  stepper?: Stepper;
}

export type StaticShape =
  | { kind: 'plane'; axis: 0 | 1 | 2; side: 1 | -1; coord: number }
  | {
      kind: 'plate' | 'quad';
      axis: number;
      side: number;
      /** Four points, as addPlate and addQuad take them. */
      corners: [
        [number, number, number],
        [number, number, number],
        [number, number, number],
        [number, number, number],
      ];
      normal: [number, number, number];
    };

export type BodyArrayName =
  | 'bodyState'
  | 'bodyDeferCount'
  | 'bodyDeferFlag'
  | 'bodyContactCount'
  | 'bodyContactPosSum'
  | 'bodyNormalSum'
  | 'bodyPushSum'
  | 'bodyLinearDrag'
  | 'bodyQuadDrag'
  | 'bodyAngularDrag'
  | 'bodyPos'
  | 'bodyMass'
  | 'bodyVel'
  | 'bodyQ'
  | 'bodyInvInertia'
  | 'bodyAngVel'
  | 'bodyPrevPos'
  | 'bodyPrevQ'
  | 'bodyLocalVerts'
  | 'bodyVerts'
  | 'bodyBoxSize'
  | 'bodyRadius'
  | 'bodyRestitution'
  | 'bodyFriction';

export interface BodyArrayInfo {
  readonly name: BodyArrayName;
  /** Values per body. */
  readonly per: number;
  /** Place in the kit's BodyArrays. */
  readonly index: number;
  /** Int32Array (true) or Float64Array (false). */
  readonly ints: boolean;
}

/** The kit's body arrays in declaration order. */
export const BODY_ARRAYS: readonly BodyArrayInfo[];

export type OperationName =
  | 'GetQFromVec'
  | 'QMultQ'
  | 'RotateVecByQ'
  | 'GetNormalVecBy3Vert'
  | 'GetNormalVecBy3VertL'
  | 'GetInverseMatrix3x3'
  | 'GetCollisionPosFromLineToInfPlate'
  | 'GetCollisionPosFromSegmentTo4Poly'
  | 'GetCollisionPosFromSegmentToBox'
  | 'GetCollisionPosFromSegmentToBox2'
  | 'GetCollisionPosFromInfParaPlateToBox'
  | 'GetCollisionPosFromParaPlateToBox'
  | 'GetCollisionPosFrom4PolyToBox'
  | 'GetCollisionPosFrom4PolyToBox2'
  | 'AddCollisionPosFromBoxToBox'
  | 'SimulateNaturalForce'
  | 'SimulateCollisionToWorld'
  | 'SimulateCollisionToWorld2'
  | 'SimulateCollisionToWorldL2'
  | 'SimulateCollisionToObj'
  | 'SimulateCollisionToObjL'
  | 'CheckCollisionByBoundingSphere'
  | 'SeparateObj'
  | 'TorvikPreCalculationOfBox'
  | 'TorvikCollisionCalculationOfObjObj';

/** The 25 operations of torvik.h. */
export const OPERATIONS: readonly OperationName[];

/** A byte address in wasm memory (see Torvik.malloc). */
export type Ptr = number;

/**
 * The 25 operations of torvik.h as the module exports them, with the
 * parameter names of torvik.h: pointers are byte addresses in wasm memory,
 * doubles and ints are numbers. Each returns the operation's int result.
 */
export interface Operations {
  GetQFromVec(outQ: Ptr, rotVec: Ptr): number;
  QMultQ(outQ: Ptr, qa: Ptr, qb: Ptr): number;
  RotateVecByQ(vec: Ptr, q: Ptr): number;
  GetNormalVecBy3Vert(outNormal: Ptr, verts: Ptr): number;
  GetNormalVecBy3VertL(outNormal: Ptr, verts: Ptr): number;
  GetInverseMatrix3x3(outMat: Ptr, mat: Ptr): number;
  GetCollisionPosFromLineToInfPlate(
    outPos: Ptr,
    lineA: Ptr,
    lineB: Ptr,
    planePoint: Ptr,
    planeNormal: Ptr,
  ): number;
  GetCollisionPosFromSegmentTo4Poly(
    outPos: Ptr,
    segStart: Ptr,
    segEnd: Ptr,
    quadV0: Ptr,
    quadV1: Ptr,
    quadV2: Ptr,
    quadV3: Ptr,
  ): number;
  GetCollisionPosFromSegmentToBox(
    boxVerts: Ptr,
    segment: Ptr,
    contactNormal: Ptr,
    pushScale: number,
    posSum: Ptr,
    normalSum: Ptr,
    pushSum: Ptr,
    count: Ptr,
  ): number;
  GetCollisionPosFromSegmentToBox2(
    boxVerts: Ptr,
    segment: Ptr,
    contactNormal: Ptr,
    pushScale: number,
    posSum: Ptr,
    normalSum: Ptr,
    pushSum: Ptr,
    count: Ptr,
  ): number;
  GetCollisionPosFromInfParaPlateToBox(
    boxVerts: Ptr,
    planeCoord: number,
    side: number,
    axis: number,
    posSum: Ptr,
    normalSum: Ptr,
    pushSum: Ptr,
    count: Ptr,
  ): number;
  GetCollisionPosFromParaPlateToBox(
    boxVerts: Ptr,
    plate: Ptr,
    plateNormal: Ptr,
    side: number,
    axis: number,
    posSum: Ptr,
    normalSum: Ptr,
    pushSum: Ptr,
    count: Ptr,
  ): number;
  GetCollisionPosFrom4PolyToBox(
    boxVerts: Ptr,
    fromVerts: Ptr,
    quad: Ptr,
    quadNormal: Ptr,
    posSum: Ptr,
    normalSum: Ptr,
    pushSum: Ptr,
    count: Ptr,
  ): number;
  GetCollisionPosFrom4PolyToBox2(
    boxVerts: Ptr,
    fromPoint: Ptr,
    quad: Ptr,
    quadNormal: Ptr,
    posSum: Ptr,
    normalSum: Ptr,
    pushSum: Ptr,
    count: Ptr,
  ): number;
  AddCollisionPosFromBoxToBox(
    boxVertsA: Ptr,
    boxVertsB: Ptr,
    boxSizeA: Ptr,
    boxSizeB: Ptr,
    contactPosSumA: Ptr,
    contactPosSumB: Ptr,
    contactNormalSumA: Ptr,
    contactNormalSumB: Ptr,
    pushSumA: Ptr,
    pushSumB: Ptr,
    contactCountA: Ptr,
    contactCountB: Ptr,
  ): number;
  SimulateNaturalForce(
    vel: Ptr,
    angVel: Ptr,
    mass: number,
    invInertia: Ptr,
    gravity: Ptr,
    mediumVel: Ptr,
    linearDrag: number,
    quadDrag: number,
    angularDrag: number,
    dt: number,
    skip: number,
  ): number;
  SimulateCollisionToWorld(
    pos: Ptr,
    mass: number,
    vel: Ptr,
    q: Ptr,
    reserved: Ptr,
    invInertia: Ptr,
    angVel: Ptr,
    restitution: number,
    prevPos: Ptr,
    prevQ: Ptr,
    contactPosSum: Ptr,
    contactNormalSum: Ptr,
    pushSum: Ptr,
    contactCount: number,
    impulseOut: Ptr,
  ): number;
  SimulateCollisionToWorld2(
    pos: Ptr,
    mass: number,
    vel: Ptr,
    q: Ptr,
    reserved: Ptr,
    invInertia: Ptr,
    angVel: Ptr,
    restitution: number,
    friction: number,
    prevPos: Ptr,
    prevQ: Ptr,
    contactPosSum: Ptr,
    contactNormalSum: Ptr,
    pushSum: Ptr,
    contactCount: number,
    impulseOut: Ptr,
  ): number;
  SimulateCollisionToWorldL2(
    pos: Ptr,
    mass: number,
    vel: Ptr,
    q: Ptr,
    reserved: Ptr,
    invInertia: Ptr,
    angVel: Ptr,
    restitution: number,
    friction: number,
    prevPos: Ptr,
    prevQ: Ptr,
    contactPosSum: Ptr,
    contactNormalSum: Ptr,
    pushSum: Ptr,
    contactCount: number,
    impulseOut: Ptr,
  ): number;
  SimulateCollisionToObj(
    posA: Ptr,
    posB: Ptr,
    massA: number,
    massB: number,
    velA: Ptr,
    velB: Ptr,
    invInertiaA: Ptr,
    invInertiaB: Ptr,
    angVelA: Ptr,
    angVelB: Ptr,
    restitutionA: number,
    restitutionB: number,
    frictionA: number,
    frictionB: number,
    contactPos: Ptr,
    contactNormal: Ptr,
    impulseOut: Ptr,
  ): number;
  SimulateCollisionToObjL(
    posA: Ptr,
    posB: Ptr,
    massA: number,
    massB: number,
    velA: Ptr,
    velB: Ptr,
    invInertiaA: Ptr,
    invInertiaB: Ptr,
    angVelA: Ptr,
    angVelB: Ptr,
    restitutionA: number,
    restitutionB: number,
    frictionA: number,
    frictionB: number,
    contactPos: Ptr,
    contactNormal: Ptr,
    impulseOut: Ptr,
  ): number;
  CheckCollisionByBoundingSphere(
    centreA: Ptr,
    centreB: Ptr,
    radiusA: number,
    radiusB: number,
  ): number;
  SeparateObj(pos: Ptr, q: Ptr, prevPos: Ptr, prevQ: Ptr, pushSum: Ptr): number;
  TorvikPreCalculationOfBox(
    dt: number,
    gravity: Ptr,
    mediumVel: Ptr,
    bodyCount: number,
    bodyState: Ptr,
    bodyDeferCount: Ptr,
    bodyDeferFlag: Ptr,
    bodyContactCount: Ptr,
    bodyContactPosSum: Ptr,
    bodyNormalSum: Ptr,
    bodyPushSum: Ptr,
    bodyLinearDrag: Ptr,
    bodyQuadDrag: Ptr,
    bodyAngularDrag: Ptr,
    bodyPos: Ptr,
    bodyMass: Ptr,
    bodyVel: Ptr,
    bodyQ: Ptr,
    bodyInvInertia: Ptr,
    bodyAngVel: Ptr,
    bodyPrevPos: Ptr,
    bodyPrevQ: Ptr,
    bodyLocalVerts: Ptr,
    bodyVerts: Ptr,
  ): number;
  TorvikCollisionCalculationOfObjObj(
    bodyCount: number,
    wakeImpulse: number,
    bodyState: Ptr,
    bodyBoxSize: Ptr,
    bodyRadius: Ptr,
    bodyRestitution: Ptr,
    bodyFriction: Ptr,
    bodyDeferCount: Ptr,
    bodyContactCount: Ptr,
    bodyDeferFlag: Ptr,
    bodyContactPosSum: Ptr,
    bodyNormalSum: Ptr,
    bodyPushSum: Ptr,
    bodyPos: Ptr,
    bodyMass: Ptr,
    bodyVel: Ptr,
    bodyInvInertia: Ptr,
    bodyAngVel: Ptr,
    bodyVerts: Ptr,
  ): number;
}

/**
 * A scene of boxes and static geometry. Bodies are named by BodyId handles;
 * a body's index in the body arrays (indexOf) changes when another body is
 * removed (the last body moves into the hole). Arrays returned by
 * positions(), orientations(), array() and the like live in JavaScript
 * memory and are refreshed by every step and change, whatever wasm memory
 * does; they hold until the next addBox, removeBody or clearBodies (take
 * them again afterwards) and are read-only. Invalid input, unknown option
 * keys among it, throws TypeError (wrong kind of value, a number where a
 * BodyId belongs) or RangeError (the kit's message, naming the field; a
 * handle of a body not in the scene), and the scene stays as it was.
 */
export class Scene {
  private constructor();
  /**
   * A new scene from the bytes of save() (of any target): it steps on to the
   * same bits as the saved scene would have, and the saved scene's handles
   * name the same bodies in it. A truncated, damaged or foreign buffer is
   * refused with a RangeError. Needs the module loaded (loadTorvik()).
   */
  static load(bytes: Uint8Array | ArrayBuffer): Scene;
  /** Returns the new body's handle. */
  addBox(desc?: BoxDesc): BodyId;
  /** Infinite plane across axis (0 x, 1 y, 2 z) at coord; side (+1 or -1) is free space. */
  addPlane(coord: number, axis: 0 | 1 | 2, side: 1 | -1): number;
  /** Plate across axis: P0 smaller i and j, P1 larger i, P2 opposite P0, P3 larger j. */
  addPlate(
    corners: readonly [Vec3, Vec3, Vec3, Vec3],
    normal: Vec3,
    side: 1 | -1,
    axis: 0 | 1 | 2,
  ): number;
  /** Quadrilateral; without a normal it follows the winding (counter-clockwise seen from the free side). */
  addQuad(corners: readonly [Vec3, Vec3, Vec3, Vec3], normal?: Vec3): number;
  /** One step of dt seconds (dt > 0). */
  step(dt: number): void;
  /** What the last step did. */
  readonly lastStep: StepProfile;

  readonly bodyCount: number;
  /** Dynamic boxes at rest. */
  readonly restingCount: number;
  readonly staticCount: number;
  readonly kineticEnergy: number;
  readonly stepCount: number;
  readonly time: number;
  /** Deepest a box corner lies behind static geometry. */
  readonly deepestPenetration: number;
  readonly allFinite: boolean;

  /** Whether the handle names a body of this scene. */
  contains(body: BodyId): boolean;
  /** The body's index in the body arrays, -1 once removed. */
  indexOf(body: BodyId): number;
  /** The handle of the body at an index (0 .. bodyCount - 1). */
  idOf(index: number): BodyId;

  array(name: 'bodyState' | 'bodyDeferCount' | 'bodyDeferFlag' | 'bodyContactCount'): Int32Array;
  array(name: BodyArrayName): Float64Array;
  /** x, y, z per body. */
  positions(): Float64Array;
  /** x, y, z, w per body. */
  orientations(): Float64Array;
  velocities(): Float64Array;
  angularVelocities(): Float64Array;
  /** Edge lengths per body. */
  sizes(): Float64Array;
  /** -1 for a resting body. */
  states(): Int32Array;

  position(body: BodyId): [number, number, number];
  orientation(body: BodyId): [number, number, number, number];
  velocity(body: BodyId): [number, number, number];
  angularVelocity(body: BodyId): [number, number, number];
  /** Static boxes, and kinematic ones standing still between steps, count as resting. */
  isResting(body: BodyId): boolean;
  motion(body: BodyId): Motion;

  /** Each change wakes the body's island; static boxes refuse to move. */
  setVelocity(body: BodyId, v: Vec3): void;
  setAngularVelocity(body: BodyId, w: Vec3): void;
  setResting(body: BodyId, resting: boolean): void;
  /** Places the body (speeds kept); a static box may be placed too. */
  setPose(body: BodyId, position: Vec3, orientation: Quat): void;
  /** A kinematic box reaches this pose at the end of the next step of dt. */
  moveKinematic(body: BodyId, position: Vec3, orientation: Quat, dt: number): void;
  /** A force (N) at a world point (default: the centre), held over the next step. Dynamic boxes only. */
  applyForce(body: BodyId, force: Vec3, worldPoint?: Vec3): void;
  /** A torque (N m), held over the next step. Dynamic boxes only. */
  applyTorque(body: BodyId, torque: Vec3): void;
  /** An impulse (N s) at a world point (default: the centre), now. Dynamic boxes only. */
  applyImpulse(body: BodyId, impulse: Vec3, worldPoint?: Vec3): void;
  /**
   * Removes a body in O(1): the last body moves into its index (its handle
   * stays). Every island it touched wakes, so what it held up falls.
   */
  removeBody(body: BodyId): void;
  /** Removes every body; geometry, settings, step count and time stay. */
  clearBodies(): void;
  statics(): StaticShape[];

  /** Touching pairs that began and ended in the last step. */
  contactEvents(): ContactEvent[];
  /** Bodies that fell asleep or woke in the last step. */
  sleepEvents(): SleepEvent[];

  /**
   * The first body or static shape along the ray (direction of any nonzero
   * length) within maxDistance (default: no limit), or null. mask: 32 bits.
   */
  rayCast(origin: Vec3, direction: Vec3, maxDistance?: number, mask?: number): RayHit | null;
  /** Everything along the ray within maxDistance, nearest first. */
  rayCastAll(origin: Vec3, direction: Vec3, maxDistance?: number, mask?: number): RayHit[];
  /** Bodies (by index), then static shapes, that a box of edge lengths size at center overlaps or touches. */
  overlapBox(center: Vec3, size: Vec3, orientation?: Quat, mask?: number): OverlapHit[];

  /** Everything the next steps depend on, as bytes for Scene.load (little-endian, versioned, checksummed). */
  save(): Uint8Array;
  /** Frees the scene; it cannot be used afterwards. */
  dispose(): void;
}

export class Torvik {
  private constructor();
  /** The 25 operations, on addresses in wasm memory. */
  readonly ops: Readonly<Operations>;
  /** The module's memory; views of it (f64, i32) are detached when it grows. */
  readonly memory: WebAssembly.Memory;
  /** Allocates bytes in wasm memory; returns the address. */
  malloc(bytes: number): number;
  free(ptr: number): void;
  /** A Float64Array of n doubles at ptr. */
  f64(ptr: number, n: number): Float64Array;
  /** An Int32Array of n ints at ptr. */
  i32(ptr: number, n: number): Int32Array;
  createScene(settings?: SceneSettings): Scene;
  /** The demo's pour: a walled pit, a railed ramp and boxes of mixed sizes. */
  makeDemoScene(config?: DemoConfig): Scene;
}

/** Loads the module once; later calls give the same instance. */
export function loadTorvik(): Promise<Torvik>;
export default loadTorvik;
