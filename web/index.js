// torvik for JavaScript: the library and its host kit compiled to
// WebAssembly. One module, loaded from bytes carried in dist/torvik_wasm.js,
// so it runs the same in node, in a bundle and in a page opened from disk.
//
//   import { loadTorvik } from 'torvik';
//   const torvik = await loadTorvik();
//   const scene = torvik.createScene();            // gravity (0, -9.81, 0)
//   scene.addPlane(0, 1, +1);                      // the floor y = 0
//   const box = scene.addBox({ size: [1, 1, 1], position: [0, 3, 0] });
//   for (let s = 0; s < 240; ++s) scene.step(1 / 120);
//   scene.position(box);                           // [0, 0.5, 0]
//   scene.positions();                             // Float64Array, kept up to date
//
// Bodies are named by BodyId handles (addBox returns one), which hold until
// the body is removed; a stale one is refused. A body's index in the body
// arrays (indexOf) changes when another body is removed: the last body
// moves into the hole.
//
// Body arrays: positions(), orientations() and array(name) give arrays that
// the scene keeps up to date: each step and each change refreshes every
// array it has handed out (a copy of that array, O(bodies)). They live in
// JavaScript's memory, not in wasm memory, so that they hold whatever the
// module allocates (wasm memory grows in a step of a large scene, or when
// another scene is made, and growing detaches every view of it). An array
// holds until the next call that changes the number of bodies (addBox,
// removeBody, clearBodies); take it again after such a call (taking one is
// cheap). They are read-only: writing into one changes nothing in the
// scene and is overwritten by the next step. Invalid input throws: a
// TypeError for a value of the wrong kind or an unknown option key, a
// RangeError with the kit's message, which names the field, for a value out
// of range (NaN, infinite, negative size, ...) and for a handle of a body
// that is not in the scene. A failed call leaves the scene as it was.
import { wasmBase64 } from './dist/torvik_wasm.js';

// The kit's body arrays in declaration order; the first four hold ints.
export const BODY_ARRAYS = Object.freeze(
  [
    ['bodyState', 1],
    ['bodyDeferCount', 1],
    ['bodyDeferFlag', 1],
    ['bodyContactCount', 1],
    ['bodyContactPosSum', 3],
    ['bodyNormalSum', 3],
    ['bodyPushSum', 3],
    ['bodyLinearDrag', 1],
    ['bodyQuadDrag', 1],
    ['bodyAngularDrag', 1],
    ['bodyPos', 3],
    ['bodyMass', 1],
    ['bodyVel', 3],
    ['bodyQ', 4],
    ['bodyInvInertia', 9],
    ['bodyAngVel', 3],
    ['bodyPrevPos', 3],
    ['bodyPrevQ', 4],
    ['bodyLocalVerts', 24],
    ['bodyVerts', 24],
    ['bodyBoxSize', 3],
    ['bodyRadius', 1],
    ['bodyRestitution', 1],
    ['bodyFriction', 1],
  ].map(([name, per], index) => Object.freeze({ name, per, index, ints: index < 4 })),
);

// The 25 operations of torvik.h, exported by the module under these names.
export const OPERATIONS = Object.freeze([
  'GetQFromVec',
  'QMultQ',
  'RotateVecByQ',
  'GetNormalVecBy3Vert',
  'GetNormalVecBy3VertL',
  'GetInverseMatrix3x3',
  'GetCollisionPosFromLineToInfPlate',
  'GetCollisionPosFromSegmentTo4Poly',
  'GetCollisionPosFromSegmentToBox',
  'GetCollisionPosFromSegmentToBox2',
  'GetCollisionPosFromInfParaPlateToBox',
  'GetCollisionPosFromParaPlateToBox',
  'GetCollisionPosFrom4PolyToBox',
  'GetCollisionPosFrom4PolyToBox2',
  'AddCollisionPosFromBoxToBox',
  'SimulateNaturalForce',
  'SimulateCollisionToWorld',
  'SimulateCollisionToWorld2',
  'SimulateCollisionToWorldL2',
  'SimulateCollisionToObj',
  'SimulateCollisionToObjL',
  'CheckCollisionByBoundingSphere',
  'SeparateObj',
  'TorvikPreCalculationOfBox',
  'TorvikCollisionCalculationOfObjObj',
]);

const BY_NAME = new Map(BODY_ARRAYS.map((a) => [a.name, a]));
const STEPPERS = { solver: 0, drivers: 1 };
const PROFILE = [
  'bodiesMoved',
  'candidatePairs',
  'contacts',
  'contactPoints',
  'iterations',
  'bodiesAsleep',
  'prepareTime',
  'contactTime',
  'solveTime',
  'continuousTime',
  'finishTime',
  'sleepTime',
  'totalTime',
];

function stepper(name) {
  if (!(name in STEPPERS))
    throw new RangeError(`stepper must be 'solver' or 'drivers', got ${name}`);
  return STEPPERS[name];
}
const SCRATCH_DOUBLES = 64;

function decodeBase64(text) {
  if (typeof atob === 'function') return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  return new Uint8Array(Buffer.from(text, 'base64'));
}

function number(field, v) {
  if (typeof v !== 'number') throw new TypeError(`${field} must be a number, got ${typeof v}`);
  return v;
}

function vector(field, v, n) {
  if (v == null || typeof v.length !== 'number' || v.length !== n)
    throw new TypeError(`${field} must be an array of ${n} numbers`);
  for (let k = 0; k < n; ++k) number(`${field}[${k}]`, v[k]);
  return v;
}

// Refuses keys that a description or options object does not have (a
// misspelt `positon` would otherwise be ignored).
function known(field, object, keys) {
  if (object == null || typeof object !== 'object')
    throw new TypeError(
      `${field} must be an object, got ${object === null ? 'null' : typeof object}`,
    );
  for (const key of Object.keys(object))
    if (!keys.includes(key))
      throw new TypeError(`${field}: unknown key '${key}' (known: ${keys.join(', ')})`);
  return object;
}

const BOX_KEYS = [
  'size',
  'mass',
  'density',
  'position',
  'orientation',
  'velocity',
  'angularVelocity',
  'restitution',
  'friction',
  'linearDrag',
  'quadDrag',
  'angularDrag',
  'resting',
  'motion',
  'layer',
  'mask',
  'sensor',
];
const SCENE_KEYS = ['gravity', 'wind', 'sleeping', 'stepper', 'substeps'];
const DEMO_KEYS = ['boxes', 'seed', 'stepper'];

function integer(field, v) {
  number(field, v);
  if (!Number.isInteger(v)) throw new RangeError(`${field} must be a whole number, got ${v}`);
  return v;
}

class Runtime {
  constructor(instance) {
    this.x = instance.exports;
    this.scratch = this.x.malloc(8 * SCRATCH_DOUBLES);
    this.decoder = new TextDecoder();
  }

  get buffer() {
    return this.x.memory.buffer;
  }

  f64(ptr, n) {
    return new Float64Array(this.buffer, ptr, n);
  }

  i32(ptr, n) {
    return new Int32Array(this.buffer, ptr, n);
  }

  string(ptr) {
    const bytes = new Uint8Array(this.buffer);
    let end = ptr;
    while (bytes[end]) ++end;
    return this.decoder.decode(bytes.subarray(ptr, end));
  }

  // Writes numbers into the scratch area: put(offset, values...).
  put(at, values) {
    this.f64(this.scratch, SCRATCH_DOUBLES).set(values, at);
    return this.scratch + 8 * at;
  }
}

/**
 * A body's handle: a slot of its scene's handle table and the slot's
 * generation (the kit's BodyId). It names the body until the body is
 * removed; a later body may take the slot, never the generation, so a stale
 * handle is refused, never mistaken for another body. A scene hands out one
 * object per body (addBox, idOf, events and hits give the same one, so ===
 * works); equals() compares the numbers, which also holds between a scene
 * and one loaded from its snapshot, and a handle made from the two numbers
 * (new BodyId(slot, generation), e.g. sent over a network) is taken too.
 */
export class BodyId {
  constructor(slot, generation) {
    this.slot = uint32('BodyId: slot', slot);
    this.generation = uint32('BodyId: generation', generation);
    Object.freeze(this);
  }

  equals(other) {
    return other != null && other.slot === this.slot && other.generation === this.generation;
  }

  toString() {
    return `BodyId(${this.slot}, ${this.generation})`;
  }
}

function uint32(field, v) {
  integer(field, v);
  if (v < 0 || v > 0xffffffff)
    throw new RangeError(`${field} must be from 0 to 2^32 - 1, got ${v}`);
  return v;
}

function kindOf(v) {
  if (v === null) return 'null';
  if (typeof v === 'object') return 'an object without numbers slot and generation';
  return typeof v === 'number' ? `the number ${v}` : typeof v;
}

function flag(field, v) {
  if (typeof v !== 'boolean')
    throw new TypeError(`${field} must be true or false, got ${typeof v}`);
  return v;
}

const MOTIONS = ['dynamic', 'kinematic', 'static'];
const CONTACT_EVENT = 9,
  SLEEP_EVENT = 3,
  RAY_HIT = 11,
  OVERLAP_HIT = 4;

// The kit's message in the package's terms: without the C++ class, and a
// body as its BodyId.
function message(text) {
  return text
    .replace(/torvik::kit::Scene::/g, '')
    .replace(/body \(index (\d+), generation (\d+)\)/g, 'body BodyId($1, $2)');
}

let runtime = null; // of the loaded module, for Scene.load

/** A scene of boxes and static geometry, stepped by the kit. */
export class Scene {
  constructor(runtime, handle) {
    this._rt = runtime;
    this._h = handle;
    this._views = new Map();
    this._ids = new Map(); // slot -> the BodyId object of its newest generation
  }

  _check(result) {
    if (result < 0) throw new RangeError(message(this._rt.string(this._rt.x.tvk_error(this._h))));
    return result;
  }

  _live() {
    if (!this._h) throw new Error('the scene has been disposed');
    return this._rt.x;
  }

  // The one handle object of (slot, generation) (numbers as wasm gives them).
  _id(slot, generation) {
    const s = slot >>> 0,
      g = generation >>> 0;
    const known = this._ids.get(s);
    if (known && known.generation === g) return known;
    const id = new BodyId(s, g);
    if (!known || known.generation < g) this._ids.set(s, id);
    return id;
  }

  // The index of the body a handle names, refused in the caller's terms when
  // it is no handle or names no body of the scene.
  _index(where, body) {
    const x = this._live();
    if (
      body == null ||
      typeof body !== 'object' ||
      typeof body.slot !== 'number' ||
      typeof body.generation !== 'number'
    )
      throw new TypeError(
        `${where}: body must be a BodyId (from addBox or idOf), got ${kindOf(body)}`,
      );
    const i =
      Number.isInteger(body.slot) &&
      Number.isInteger(body.generation) &&
      body.slot >= 0 &&
      body.slot <= 0xffffffff &&
      body.generation >= 0 &&
      body.generation <= 0xffffffff
        ? x.tvk_index_of(this._h, body.slot, body.generation)
        : -1;
    if (i < 0)
      throw new RangeError(
        `${where}: body BodyId(${body.slot}, ${body.generation}) is not in the scene ` +
          '(removed, or never of it)',
      );
    return i;
  }

  /**
   * Adds a box; returns its handle. motion: 'dynamic' (default), 'kinematic'
   * (moved only by the host: setVelocity, moveKinematic) or 'static'; layer
   * and mask: 32-bit filters (two boxes meet when each one's layer shares a
   * bit with the other's mask); sensor: reports overlaps as contact events
   * and pushes nothing.
   */
  addBox(desc = {}) {
    const x = this._live();
    known('addBox', desc, BOX_KEYS);
    const d = {
      size: [1, 1, 1],
      mass: 0,
      density: 1,
      position: [0, 0, 0],
      orientation: [0, 0, 0, 1],
      velocity: [0, 0, 0],
      angularVelocity: [0, 0, 0],
      restitution: 0.3,
      friction: 0.5,
      linearDrag: 0,
      quadDrag: 0,
      angularDrag: 0,
      resting: false,
      motion: 'dynamic',
      layer: 1,
      mask: 0xffffffff,
      sensor: false,
      ...desc,
    };
    const motion = MOTIONS.indexOf(d.motion);
    if (motion < 0)
      throw new RangeError(
        `addBox: motion must be 'dynamic', 'kinematic' or 'static', got ${d.motion}`,
      );
    const values = [
      ...vector('size', d.size, 3),
      number('mass', d.mass),
      number('density', d.density),
      ...vector('position', d.position, 3),
      ...vector('orientation', d.orientation, 4),
      ...vector('velocity', d.velocity, 3),
      ...vector('angularVelocity', d.angularVelocity, 3),
      number('restitution', d.restitution),
      number('friction', d.friction),
      number('linearDrag', d.linearDrag),
      number('quadDrag', d.quadDrag),
      number('angularDrag', d.angularDrag),
      d.resting ? 1 : 0,
      motion,
      uint32('addBox: layer', d.layer),
      uint32('addBox: mask', d.mask),
      flag('addBox: sensor', d.sensor) ? 1 : 0,
    ];
    const out = this._rt.put(32, [0, 0]);
    this._check(x.tvk_add_box(this._h, this._rt.put(0, values), out));
    const v = this._rt.f64(out, 2);
    const id = this._id(v[0], v[1]);
    this._changed();
    return id;
  }

  /** Infinite plane across axis (0 x, 1 y, 2 z) at coord; side +1 or -1 is free. */
  addPlane(coord, axis, side) {
    const x = this._live();
    return this._check(
      x.tvk_add_plane(
        this._h,
        number('coord', coord),
        integer('axis', axis),
        integer('side', side),
      ),
    );
  }

  /** Plate across axis: corners [P0, P1, P2, P3], each [x, y, z]. */
  addPlate(corners, normal, side, axis) {
    const x = this._live();
    const c = this._rt.put(0, this._corners(corners));
    const n = this._rt.put(12, vector('normal', normal, 3));
    return this._check(
      x.tvk_add_plate(this._h, c, n, integer('side', side), integer('axis', axis)),
    );
  }

  /** Quadrilateral; without a normal, it follows the winding (counter-clockwise from the free side). */
  addQuad(corners, normal) {
    const x = this._live();
    const c = this._rt.put(0, this._corners(corners));
    const n = normal === undefined ? 0 : this._rt.put(12, vector('normal', normal, 3));
    return this._check(x.tvk_add_quad(this._h, c, n));
  }

  _corners(corners) {
    if (corners == null || corners.length !== 4) throw new TypeError('corners must be 4 points');
    return corners.flatMap((p, k) => vector(`corners[${k}]`, p, 3));
  }

  /** One step of dt seconds. */
  step(dt) {
    const x = this._live();
    this._check(x.tvk_step(this._h, number('dt', dt)));
    this._changed();
  }

  /**
   * What the last step did: counts (bodies moved, candidate pairs, contacts,
   * contact points, iterations, bodies asleep) and seconds per stage.
   */
  get lastStep() {
    const x = this._live();
    const ptr = this._rt.put(0, []);
    x.tvk_step_profile(this._h, ptr);
    const v = this._rt.f64(ptr, PROFILE.length);
    return Object.fromEntries(PROFILE.map((name, k) => [name, v[k]]));
  }

  get bodyCount() {
    return this._live().tvk_body_count(this._h);
  }
  get restingCount() {
    return this._live().tvk_resting_count(this._h);
  }
  get staticCount() {
    return this._live().tvk_static_count(this._h);
  }
  get kineticEnergy() {
    return this._live().tvk_kinetic_energy(this._h);
  }
  get stepCount() {
    return this._live().tvk_step_count(this._h);
  }
  get time() {
    return this._live().tvk_time(this._h);
  }
  get deepestPenetration() {
    return this._live().tvk_deepest_penetration(this._h);
  }
  get allFinite() {
    return this._live().tvk_all_finite(this._h) === 1;
  }

  // ---- handles ----

  /** Whether the handle names a body of this scene. */
  contains(body) {
    try {
      this._index('contains', body);
      return true;
    } catch (e) {
      if (e instanceof RangeError) return false;
      throw e;
    }
  }

  /** The body's index in the body arrays (it changes when another body is removed), or -1. */
  indexOf(body) {
    try {
      return this._index('indexOf', body);
    } catch (e) {
      if (e instanceof RangeError) return -1;
      throw e;
    }
  }

  /** The handle of the body at an index of the body arrays. */
  idOf(index) {
    const x = this._live();
    integer('idOf: index', index);
    const out = this._rt.put(0, [0, 0]);
    if (x.tvk_id_of(this._h, index, out) < 0)
      throw new RangeError(
        `idOf: index is not a body index (0 to ${x.tvk_body_count(this._h) - 1}), got ${index}`,
      );
    const v = this._rt.f64(out, 2);
    return this._id(v[0], v[1]);
  }

  /**
   * A body array by name (see BODY_ARRAYS), kept up to date by every step
   * and change until the number of bodies changes.
   */
  array(name) {
    const x = this._live();
    const a = BY_NAME.get(name);
    if (!a) throw new RangeError(`array: no body array named ${name}`);
    const n = a.per * x.tvk_body_count(this._h);
    let view = this._views.get(a.index);
    if (!view || view.length !== n) {
      view = a.ints ? new Int32Array(n) : new Float64Array(n);
      this._copy(a, view);
      this._views.set(a.index, view);
    }
    return view;
  }

  // Copies the scene's body array a into view, through a view of wasm
  // memory taken now (the array may have moved, the memory grown).
  _copy(a, view) {
    const ptr = this._rt.x.tvk_array(this._h, a.index);
    view.set(a.ints ? this._rt.i32(ptr, view.length) : this._rt.f64(ptr, view.length));
  }

  // After a step or a change: refreshes the arrays handed out, and forgets
  // those whose length the number of bodies changed.
  _changed() {
    const n = this._rt.x.tvk_body_count(this._h);
    for (const [index, view] of this._views) {
      const a = BODY_ARRAYS[index];
      if (view.length === a.per * n) this._copy(a, view);
      else this._views.delete(index);
    }
  }

  /** x, y, z per body. */
  positions() {
    return this.array('bodyPos');
  }
  /** x, y, z, w per body. */
  orientations() {
    return this.array('bodyQ');
  }
  velocities() {
    return this.array('bodyVel');
  }
  angularVelocities() {
    return this.array('bodyAngVel');
  }
  /** Edge lengths along the body axes x, y, z per body. */
  sizes() {
    return this.array('bodyBoxSize');
  }
  /** -1 for a resting body, else 0 or the pass's marks. */
  states() {
    return this.array('bodyState');
  }

  _of(where, name, per, body) {
    const i = this._index(where, body);
    return Array.from(this.array(name).subarray(per * i, per * i + per));
  }

  position(body) {
    return this._of('position', 'bodyPos', 3, body);
  }
  orientation(body) {
    return this._of('orientation', 'bodyQ', 4, body);
  }
  velocity(body) {
    return this._of('velocity', 'bodyVel', 3, body);
  }
  angularVelocity(body) {
    return this._of('angularVelocity', 'bodyAngVel', 3, body);
  }
  /** Static boxes, and kinematic ones standing still between steps, count as resting. */
  isResting(body) {
    return this.states()[this._index('isResting', body)] === -1;
  }
  /** 'dynamic', 'kinematic' or 'static'. */
  motion(body) {
    this._index('motion', body);
    return MOTIONS[this._rt.x.tvk_motion(this._h, body.slot, body.generation)];
  }

  // ---- changes: each wakes the body's island; a refused one changes nothing ----

  // Runs the scene function f on the body with the vectors of `values` in
  // scratch memory, then refreshes the arrays.
  _act(where, body, values, f) {
    this._index(where, body);
    const ptr = this._rt.put(0, values);
    this._check(f(this._rt.x, ptr));
    this._changed();
  }

  setVelocity(body, v) {
    this._act('setVelocity', body, vector('velocity', v, 3), (x, p) =>
      x.tvk_set_velocity(this._h, body.slot, body.generation, p),
    );
  }

  setAngularVelocity(body, w) {
    this._act('setAngularVelocity', body, vector('angularVelocity', w, 3), (x, p) =>
      x.tvk_set_angular_velocity(this._h, body.slot, body.generation, p),
    );
  }

  setResting(body, resting) {
    this._act('setResting', body, [], (x) =>
      x.tvk_set_resting(this._h, body.slot, body.generation, resting ? 1 : 0),
    );
  }

  /** Places the body; its speeds are kept. A static box may be placed too. */
  setPose(body, position, orientation) {
    this._act(
      'setPose',
      body,
      [...vector('position', position, 3), ...vector('orientation', orientation, 4)],
      (x, p) => x.tvk_set_pose(this._h, body.slot, body.generation, p),
    );
  }

  /**
   * A kinematic box reaches this pose at the end of the next step of dt (the
   * velocities that take it there are set; after that step they are zero
   * again unless it is moved on).
   */
  moveKinematic(body, position, orientation, dt) {
    const values = [...vector('position', position, 3), ...vector('orientation', orientation, 4)];
    number('dt', dt);
    this._act('moveKinematic', body, values, (x, p) =>
      x.tvk_move_kinematic(this._h, body.slot, body.generation, p, dt),
    );
  }

  // [...v, ...point], the point the body's centre when not given.
  _atPoint(where, body, field, v, point) {
    const at =
      point === undefined ? this._of(where, 'bodyPos', 3, body) : vector('worldPoint', point, 3);
    return [...vector(field, v, 3), ...at];
  }

  /**
   * A force (N) at a world point (default: the body's centre), held over the
   * next step: forces add up until it and are cleared after it. Dynamic
   * boxes only.
   */
  applyForce(body, force, worldPoint) {
    this._act(
      'applyForce',
      body,
      this._atPoint('applyForce', body, 'force', force, worldPoint),
      (x, p) => x.tvk_apply_force(this._h, body.slot, body.generation, p),
    );
  }

  /** A torque (N m) held over the next step, as applyForce. */
  applyTorque(body, torque) {
    this._act('applyTorque', body, vector('torque', torque, 3), (x, p) =>
      x.tvk_apply_torque(this._h, body.slot, body.generation, p),
    );
  }

  /** An impulse (N s) at a world point (default: the centre), now: the velocities change at once. */
  applyImpulse(body, impulse, worldPoint) {
    this._act(
      'applyImpulse',
      body,
      this._atPoint('applyImpulse', body, 'impulse', impulse, worldPoint),
      (x, p) => x.tvk_apply_impulse(this._h, body.slot, body.generation, p),
    );
  }

  /**
   * Removes a body in O(1): the last body moves into its index (its handle
   * stays), so the number of bodies changes: take the arrays again. Every
   * island the body touched wakes, so what it held up falls.
   */
  removeBody(body) {
    this._act('removeBody', body, [], (x) =>
      x.tvk_remove_body(this._h, body.slot, body.generation),
    );
  }

  /** Removes every body; geometry, settings, step count and time stay. */
  clearBodies() {
    const x = this._live();
    this._check(x.tvk_clear_bodies(this._h));
    this._changed();
  }

  // ---- events of the last step ----

  // The list of n doubles the last listing call wrote, copied out.
  _list(n) {
    return Array.from(this._rt.f64(this._rt.x.tvk_out(this._h), n));
  }

  _maybeId(slot, generation) {
    return slot < 0 ? null : this._id(slot, generation);
  }

  /**
   * The touching pairs that began and ended in the last step: kind 'begin'
   * or 'end', bodies a and b (b null for static geometry, then shape is its
   * index in statics(), else -1), sensor (one of them is a sensor), and for
   * 'begin' the normal impulse (N s) and approach speed (m/s).
   */
  contactEvents() {
    const x = this._live();
    const v = this._list(x.tvk_contact_events(this._h));
    const out = [];
    for (let k = 0; k < v.length; k += CONTACT_EVENT) {
      out.push({
        kind: v[k] === 0 ? 'begin' : 'end',
        a: this._maybeId(v[k + 1], v[k + 2]),
        b: this._maybeId(v[k + 3], v[k + 4]),
        shape: v[k + 5],
        sensor: v[k + 6] === 1,
        normalImpulse: v[k + 7],
        approachSpeed: v[k + 8],
      });
    }
    return out;
  }

  /** The bodies that fell asleep ('fellAsleep') or woke ('woke') in the last step. */
  sleepEvents() {
    const x = this._live();
    const v = this._list(x.tvk_sleep_events(this._h));
    const out = [];
    for (let k = 0; k < v.length; k += SLEEP_EVENT)
      out.push({ kind: v[k] === 0 ? 'fellAsleep' : 'woke', body: this._id(v[k + 1], v[k + 2]) });
    return out;
  }

  // ---- queries ----

  _rays(all, origin, direction, maxDistance, mask) {
    const x = this._live();
    const where = all ? 'rayCastAll' : 'rayCast';
    const ptr = this._rt.put(0, [
      ...vector('origin', origin, 3),
      ...vector('direction', direction, 3),
      number('maxDistance', maxDistance),
      uint32(`${where}: mask`, mask),
    ]);
    const v = this._list(this._check(x.tvk_ray_cast(this._h, ptr, all ? 1 : 0)));
    const out = [];
    for (let k = 0; k < v.length; k += RAY_HIT) {
      out.push({
        body: this._maybeId(v[k], v[k + 1]),
        index: v[k + 2],
        shape: v[k + 3],
        point: v.slice(k + 4, k + 7),
        normal: v.slice(k + 7, k + 10),
        distance: v[k + 10],
      });
    }
    return out;
  }

  /**
   * The first body or piece of static geometry along the ray within
   * maxDistance (default: no limit), or null. direction: any nonzero length.
   */
  rayCast(origin, direction, maxDistance = Infinity, mask = 0xffffffff) {
    return this._rays(false, origin, direction, maxDistance, mask)[0] || null;
  }

  /** Everything along the ray within maxDistance, nearest first. */
  rayCastAll(origin, direction, maxDistance = Infinity, mask = 0xffffffff) {
    return this._rays(true, origin, direction, maxDistance, mask);
  }

  /**
   * The bodies (by index), then the static geometry, that a box of edge
   * lengths size at center, turned by orientation, overlaps or touches.
   */
  overlapBox(center, size, orientation = [0, 0, 0, 1], mask = 0xffffffff) {
    const x = this._live();
    const ptr = this._rt.put(0, [
      ...vector('center', center, 3),
      ...vector('size', size, 3),
      ...vector('orientation', orientation, 4),
      uint32('overlapBox: mask', mask),
    ]);
    const v = this._list(this._check(x.tvk_overlap_box(this._h, ptr)));
    const out = [];
    for (let k = 0; k < v.length; k += OVERLAP_HIT)
      out.push({ body: this._maybeId(v[k], v[k + 1]), index: v[k + 2], shape: v[k + 3] });
    return out;
  }

  // ---- snapshots ----

  /**
   * Everything the next steps depend on, as bytes that load on any target
   * (Scene.load): a loaded scene steps to the same bits as this one would.
   */
  save() {
    const x = this._live();
    const n = this._check(x.tvk_save(this._h));
    return new Uint8Array(this._rt.buffer, x.tvk_bytes(this._h), n).slice();
  }

  /**
   * A new scene from the bytes of save() (of any target); the handles of
   * the saved scene name the same bodies in it. A truncated, damaged or
   * foreign snapshot is refused with a RangeError saying what is wrong.
   * Needs the module loaded (await loadTorvik() first).
   */
  static load(bytes) {
    if (!runtime)
      throw new Error('Scene.load: the module is not loaded yet (await loadTorvik() first)');
    if (!(bytes instanceof Uint8Array) && !(bytes instanceof ArrayBuffer))
      throw new TypeError(
        `Scene.load: bytes must be a Uint8Array, got ${bytes === null ? 'null' : typeof bytes}`,
      );
    const data = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
    const x = runtime.x;
    const ptr = x.malloc(Math.max(1, data.length));
    try {
      new Uint8Array(runtime.buffer, ptr, data.length).set(data);
      const handle = x.tvk_scene_load(ptr, data.length);
      if (!handle) throw new RangeError(message(runtime.string(x.tvk_error(0))));
      return new Scene(runtime, handle);
    } finally {
      x.free(ptr);
    }
  }

  /** The static geometry, as added (quadrilateral normals normalised). */
  statics() {
    const x = this._live();
    const out = [];
    for (let i = 0; i < x.tvk_static_count(this._h); ++i) {
      const ptr = this._rt.put(0, []);
      x.tvk_static_shape(this._h, i, ptr);
      const v = Array.from(this._rt.f64(ptr, 19));
      const kind = ['plane', 'plate', 'quad'][v[0]];
      if (kind === 'plane') out.push({ kind, axis: v[1], side: v[2], coord: v[3] });
      else {
        // Four points, as addPlate and addQuad take them.
        const corners = [0, 1, 2, 3].map((k) => v.slice(4 + 3 * k, 7 + 3 * k));
        out.push({ kind, axis: v[1], side: v[2], corners, normal: v.slice(16, 19) });
      }
    }
    return out;
  }

  /** Frees the scene's memory; the scene cannot be used afterwards. */
  dispose() {
    if (this._h) this._rt.x.tvk_scene_destroy(this._h);
    this._h = 0;
    this._views.clear();
    this._ids.clear();
  }
}

/** The loaded module: scenes, and the 25 operations on wasm memory. */
export class Torvik {
  constructor(instance) {
    this._rt = new Runtime(instance);
    runtime = this._rt;
    const x = this._rt.x;
    /** The 25 operations under their names; they take addresses in wasm memory. */
    this.ops = Object.freeze(Object.fromEntries(OPERATIONS.map((name) => [name, x[name]])));
  }

  /** The module's memory; views of it are detached when it grows. */
  get memory() {
    return this._rt.x.memory;
  }
  /** Allocates bytes in wasm memory for the operations; returns the address. */
  malloc(bytes) {
    return this._rt.x.malloc(integer('bytes', bytes));
  }
  free(ptr) {
    this._rt.x.free(ptr);
  }
  f64(ptr, n) {
    return this._rt.f64(ptr, n);
  }
  i32(ptr, n) {
    return this._rt.i32(ptr, n);
  }

  _scene(handle) {
    if (!handle) throw new RangeError(message(this._rt.string(this._rt.x.tvk_error(0))));
    return new Scene(this._rt, handle);
  }

  /**
   * A new empty scene. stepper: 'solver' (the kit's default: contact
   * manifolds solved by sequential impulses over sub-steps) or 'drivers'
   * (the library's own per-step drivers); substeps: the solver's sub-steps
   * per step (0: the kit's default).
   */
  createScene(settings = {}) {
    known('createScene', settings, SCENE_KEYS);
    const {
      gravity = [0, -9.81, 0],
      wind = [0, 0, 0],
      sleeping = true,
      stepper: s = 'solver',
      substeps = 0,
    } = settings;
    const ptr = this._rt.put(0, [
      ...vector('gravity', gravity, 3),
      ...vector('wind', wind, 3),
      sleeping ? 1 : 0,
      stepper(s),
      number('substeps', substeps),
    ]);
    return this._scene(this._rt.x.tvk_scene_create(ptr));
  }

  /** The demo's pour: a walled pit, a railed ramp and `boxes` boxes of mixed sizes. */
  makeDemoScene(config = {}) {
    known('makeDemoScene', config, DEMO_KEYS);
    const { boxes = 100, seed = 1, stepper: s = 'solver' } = config;
    integer('boxes', boxes);
    integer('seed', seed);
    if (seed < 0 || seed > 0xffffffff)
      throw new RangeError(`seed must be from 0 to 2^32 - 1, got ${seed}`);
    return this._scene(this._rt.x.tvk_demo_scene_create(boxes, seed >>> 0, stepper(s)));
  }
}

let loading = null;

/** Loads the module (once; later calls give the same instance). */
export function loadTorvik() {
  if (!loading) {
    loading = (async () => {
      const bytes = decodeBase64(wasmBase64);
      // What the module asks of its host: an empty environment (the C++
      // runtime's locale looks at it), a clock (the kit times its steps) and
      // a way to stop. Any other system call it names answers "not
      // supported" (52, ENOSYS).
      let memory = null;
      const view = () => new DataView(memory.buffer);
      const system = {
        proc_exit(code) {
          throw new Error(`torvik: the module stopped (exit code ${code})`);
        },
        environ_sizes_get(countPtr, sizePtr) {
          view().setUint32(countPtr, 0, true);
          view().setUint32(sizePtr, 0, true);
          return 0;
        },
        environ_get() {
          return 0;
        },
        clock_time_get(id, precision, timePtr) {
          // 0: the wall clock; the others: a monotonic clock, in nanoseconds.
          const ns =
            id === 0 ? BigInt(Date.now()) * 1000000n : BigInt(Math.round(performance.now() * 1e6));
          view().setBigUint64(timePtr, ns, true);
          return 0;
        },
      };
      const module = await WebAssembly.compile(bytes);
      const imports = { env: { emscripten_notify_memory_growth() {} }, wasi_snapshot_preview1: {} };
      for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
        if (kind === 'function' && from === 'wasi_snapshot_preview1')
          imports[from][name] = system[name] || (() => 52);
      }
      const instance = await WebAssembly.instantiate(module, imports);
      memory = instance.exports.memory;
      instance.exports._initialize();
      return new Torvik(instance);
    })();
  }
  return loading;
}

export default loadTorvik;
