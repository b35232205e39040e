// The package's scene against what a falling box must do, what a stack must
// do, and what bad input must do; body arrays and removing bodies.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadTorvik, BODY_ARRAYS, OPERATIONS } from '../index.js';

const torvik = await loadTorvik();
const DT = 1 / 120;

test('a falling box follows the closed form of each step', () => {
  // The solver step moves with the velocity at the end of each of its
  // sub-steps of h = dt / k: after m = k n of them v = g m h and
  // y = y0 + g h^2 m (m + 1) / 2. The drivers' step moves with the velocity
  // at the start of the step: y = y0 + g dt^2 n (n - 1) / 2. Either is
  // within g t dt / 2 of y0 + g t^2 / 2.
  const n = 240,
    t = n * DT,
    g = -9.81;
  const cases = [
    ['solver', (m, h) => 20 + (g * h * h * m * (m + 1)) / 2, 4],
    ['solver', (m, h) => 20 + (g * h * h * m * (m + 1)) / 2, 7],
    ['drivers', (m, h) => 20 + (g * h * h * m * (m - 1)) / 2, 1],
  ];
  for (const [stepper, closedForm, k] of cases) {
    const scene = torvik.createScene({
      gravity: [0, g, 0],
      stepper,
      substeps: stepper === 'solver' ? k : 0,
    });
    const box = scene.addBox({ size: [0.5, 1, 2], position: [1, 20, -2], velocity: [0.5, 0, 0] });
    for (let s = 0; s < n; ++s) scene.step(DT);
    const [x, y, z] = scene.position(box);
    const [vx, vy, vz] = scene.velocity(box);
    assert.ok(Math.abs(vy - g * t) < 1e-12, `${stepper}: vy ${vy}`);
    assert.ok(Math.abs(y - closedForm(k * n, DT / k)) < 1e-11, `${stepper}: y ${y}`);
    assert.ok(Math.abs(y - (20 + (g * t * t) / 2)) <= Math.abs((g * t * DT) / 2) + 1e-11);
    assert.ok(Math.abs(x - (1 + 0.5 * t)) < 1e-12 && z === -2 && vx === 0.5 && vz === 0, stepper);
    assert.deepEqual(scene.orientation(box), [0, 0, 0, 1]);
    assert.ok(Math.abs(scene.time - t) < 1e-12);
    assert.equal(scene.stepCount, n);
    scene.dispose();
  }
});

// Five unit boxes stacked on the floor stay stacked: each within 5 cm of
// its place sideways and 2 cm in height after 4 s, and all come to rest.
test('a stack of five boxes stands', () => {
  const scene = torvik.createScene();
  scene.addPlane(0, 1, +1);
  const boxes = [0, 1, 2, 3, 4].map((i) =>
    scene.addBox({ position: [0, 0.5 + i, 0], restitution: 0.1 }),
  );
  for (let s = 0; s < 480; ++s) scene.step(DT);
  for (let i = 0; i < 5; ++i) {
    const [x, y, z] = scene.position(boxes[i]);
    assert.ok(Math.hypot(x, z) < 0.05, `box ${i} moved ${Math.hypot(x, z).toFixed(3)} m sideways`);
    assert.ok(Math.abs(y - (0.5 + i)) < 0.02, `box ${i} at height ${y.toFixed(3)}`);
  }
  assert.equal(scene.restingCount, 5);
  assert.ok(scene.lastStep.bodiesAsleep === 5 && scene.lastStep.totalTime >= 0);
  scene.dispose();
});

test('the solver step reports its contacts', () => {
  const scene = torvik.createScene({ sleeping: false });
  scene.addPlane(0, 1, +1);
  scene.addBox({ position: [0, 0.5, 0] });
  scene.addBox({ position: [0, 1.5, 0] });
  scene.step(DT);
  const p = scene.lastStep;
  assert.equal(p.contacts, 2, 'floor-box and box-box');
  assert.ok(p.contactPoints >= 8, `${p.contactPoints} points`);
  assert.equal(p.bodiesMoved, 2);
  scene.dispose();
});

test('bad input throws an error naming the field, and leaves the scene as it was', () => {
  const scene = torvik.createScene();
  scene.addPlane(0, 1, +1);
  const box = scene.addBox({ position: [0, 2, 0] });
  const cases = [
    [() => scene.addBox({ size: [1, NaN, 1] }), RangeError, /size\.y/],
    [() => scene.addBox({ size: [1, -1, 1] }), RangeError, /size\.y/],
    [() => scene.addBox({ mass: -2 }), RangeError, /mass/],
    [() => scene.addBox({ position: [0, Infinity, 0] }), RangeError, /position/],
    [() => scene.addBox({ orientation: [0, 0, 0, 0] }), RangeError, /orientation/],
    [() => scene.addBox({ friction: -0.1 }), RangeError, /friction/],
    [() => scene.addBox({ velocity: [1, 2] }), TypeError, /velocity/],
    [() => scene.addBox({ restitution: '0.3' }), TypeError, /restitution/],
    [() => scene.addPlane(0, 3, 1), RangeError, /axis/],
    [() => scene.addPlane(0, 1, 0), RangeError, /side/],
    [
      () =>
        scene.addQuad([
          [0, 0, 0],
          [1, 0, 0],
          [1, 0, 1],
        ]),
      TypeError,
      /corners/,
    ],
    [
      () =>
        scene.addQuad([
          [0, 0, 0],
          [1, 0, 0],
          [1, NaN, 1],
          [0, 0, 1],
        ]),
      RangeError,
      /corners\[2\]/,
    ],
    [() => scene.step(0), RangeError, /dt/],
    [() => scene.step(NaN), RangeError, /dt/],
    [() => scene.setVelocity(box, [NaN, 0, 0]), RangeError, /velocity/],
    [() => scene.setAngularVelocity(box, [0, 0, Infinity]), RangeError, /angularVelocity/],
    [
      () => scene.setVelocity(0, [0, 0, 0]),
      TypeError,
      /setVelocity: body must be a BodyId.*the number 0/,
    ],
    [() => scene.removeBody(-1), TypeError, /removeBody: body must be a BodyId/],
    [() => torvik.createScene({ gravity: [0, NaN, 0] }), RangeError, /gravity/],
    [() => torvik.makeDemoScene({ boxes: -1 }), RangeError, /boxes/],
    [() => torvik.createScene({ stepper: 'fast' }), RangeError, /stepper/],
    [() => torvik.createScene({ substeps: 2.5 }), RangeError, /substeps/],
    [() => scene.addBox({ positon: [0, 1, 0] }), TypeError, /unknown key 'positon'/],
    [() => scene.addBox(null), TypeError, /addBox/],
    [() => torvik.createScene({ gravty: [0, -1, 0] }), TypeError, /unknown key 'gravty'/],
    [() => torvik.makeDemoScene({ box: 10 }), TypeError, /unknown key 'box'/],
  ];
  const before = Array.from(scene.positions());
  for (const [call, type, field] of cases) {
    assert.throws(call, (e) => e instanceof type && field.test(e.message), String(call));
  }
  assert.equal(scene.bodyCount, 1);
  assert.equal(scene.staticCount, 1);
  assert.deepEqual(Array.from(scene.positions()), before);
  scene.step(DT);
  assert.ok(scene.allFinite);
  scene.dispose();
});

test('body arrays are kept up to date by steps and changes', () => {
  const scene = torvik.createScene();
  const first = scene.addBox({ position: [0, 5, 0] });
  const second = scene.addBox({ position: [3, 5, 0], orientation: [0, 0, 1, 1] });
  const pos = scene.positions(),
    vel = scene.velocities();
  assert.notEqual(pos.buffer, torvik.memory.buffer, 'not a view of wasm memory');
  assert.equal(pos.length, 6);
  scene.step(DT);
  scene.step(DT);
  assert.ok(pos[1] < 5, 'the array shows the steps');
  assert.equal(scene.positions(), pos, 'the same array while the body count stays');
  scene.setVelocity(second, [1, 2, 3]);
  assert.deepEqual(Array.from(vel.subarray(3)), [1, 2, 3], 'and the changes');
  const q = scene.orientations();
  assert.ok(Math.abs(q[6] - Math.SQRT1_2) < 1e-15 && Math.abs(q[7] - Math.SQRT1_2) < 1e-15);
  for (const a of BODY_ARRAYS) assert.equal(scene.array(a.name).length, a.per * 2, a.name);
  assert.equal(scene.array('bodyState').constructor, Int32Array);
  // Taken again after the number of bodies changed.
  scene.addBox({ position: [6, 5, 0] });
  const again = scene.positions();
  assert.notEqual(again, pos);
  assert.deepEqual([again.length, again[6], again[7]], [9, 6, 5]);
  // The last body moves into the removed one's place.
  scene.removeBody(first);
  assert.deepEqual(Array.from(scene.positions()), [
    ...again.subarray(6, 9),
    ...again.subarray(3, 6),
  ]);
  scene.dispose();
});

// A stack at rest loses its second box, by handle: the boxes above fall onto
// the one below instead of staying asleep in mid-air, a box apart from the
// stack sleeps on, untouched, and the last body moves into the hole, which
// the arrays taken after the removal show.
test('removing a body under a sleeping stack wakes what it held up, and only that', () => {
  const scene = torvik.createScene();
  scene.addPlane(0, 1, +1);
  const stack = [0, 1, 2, 3].map((i) =>
    scene.addBox({ position: [0, 0.5 + i, 0], restitution: 0.1 }),
  );
  const apart = scene.addBox({ position: [10, 0.5, 0], restitution: 0.1 });
  for (let s = 0; s < 480; ++s) scene.step(DT);
  assert.equal(scene.restingCount, 5, 'all asleep');
  const before = scene.positions();
  const apartAt = scene.position(apart);
  assert.equal(scene.indexOf(apart), 4);

  scene.removeBody(stack[1]);
  assert.equal(scene.bodyCount, 4);
  assert.ok(!scene.contains(stack[1]) && scene.indexOf(stack[1]) === -1);
  assert.equal(scene.indexOf(apart), 1, 'the last body took the hole');
  assert.deepEqual(scene.position(apart), apartAt);
  const pos = scene.positions();
  assert.notEqual(pos, before, 'an array is taken again after the count changed');
  assert.equal(pos.length, 12);
  assert.deepEqual(Array.from(pos.subarray(3, 6)), apartAt);
  assert.deepEqual(
    [...stack.filter((_, k) => k !== 1), apart].map((b) => scene.isResting(b)),
    [false, false, false, true],
    'the stack woke, the box apart did not',
  );
  assert.throws(
    () => scene.setVelocity(stack[1], [0, 1, 0]),
    (e) =>
      e instanceof RangeError &&
      /setVelocity: body BodyId\(1, 0\) is not in the scene/.test(e.message),
  );

  for (let s = 0; s < 480; ++s) scene.step(DT);
  [0, 2, 3].forEach((k, level) => {
    const y = pos[3 * scene.indexOf(stack[k]) + 1];
    assert.ok(
      Math.abs(y - (0.5 + level)) < 0.05,
      `box ${k} at ${y.toFixed(3)}, not ${0.5 + level}`,
    );
  });
  assert.deepEqual(scene.position(apart), apartAt, 'asleep all along');
  assert.equal(scene.restingCount, 4, 'and the stack falls asleep again');

  // A new body may take the slot, never the handle.
  const next = scene.addBox({ position: [-10, 0.5, 0] });
  assert.ok(!next.equals(stack[1]) && !scene.contains(stack[1]) && scene.contains(next));
  assert.equal(scene.idOf(scene.indexOf(next)), next, 'one handle object per body');
  scene.dispose();
});

test('removing a body keeps the others as they were, and the geometry', () => {
  const scene = torvik.createScene();
  scene.addPlane(0, 1, +1);
  scene.addQuad(
    [
      [-5, 0, -5],
      [-5, 3, -5],
      [-5, 3, 5],
      [-5, 0, 5],
    ],
    [1, 0, 0],
  );
  const boxes = [0, 1, 2, 3].map((i) =>
    scene.addBox({ position: [3 * i, 1 + i, 0], velocity: [0, 0, i], mass: 1 + i }),
  );
  for (let s = 0; s < 30; ++s) scene.step(DT);
  const state = (b) => [
    scene.position(b),
    scene.velocity(b),
    scene.array('bodyMass')[scene.indexOf(b)],
  ];
  const kept = [0, 2, 3].map((k) => state(boxes[k]));
  const statics = scene.statics();
  assert.deepEqual(
    statics[1].corners,
    [
      [-5, 0, -5],
      [-5, 3, -5],
      [-5, 3, 5],
      [-5, 0, 5],
    ],
    'four points, as addQuad took them',
  );
  scene.removeBody(boxes[1]);
  assert.equal(scene.bodyCount, 3);
  assert.deepEqual(
    [0, 2, 3].map((k) => state(boxes[k])),
    kept,
  );
  assert.deepEqual(scene.statics(), statics);
  assert.equal(scene.stepCount, 30);
  scene.step(DT);
  assert.equal(scene.stepCount, 31);
  scene.clearBodies();
  assert.equal(scene.bodyCount, 0);
  assert.equal(scene.staticCount, 2);
  assert.ok(!scene.contains(boxes[0]));
  assert.equal(scene.stepCount, 31);
  scene.dispose();
  assert.throws(() => scene.step(DT), /disposed/);
});

test('the 25 operations are exported under their names', () => {
  assert.equal(OPERATIONS.length, 25);
  for (const name of OPERATIONS) assert.equal(typeof torvik.ops[name], 'function', name);
  // A quarter turn about z from its rotation vector, through memory.
  const p = torvik.malloc(8 * 7);
  const mem = torvik.f64(p, 7);
  mem.set([0, 0, Math.PI / 2], 4);
  assert.equal(torvik.ops.GetQFromVec(p, p + 32), 1);
  assert.ok(Math.abs(mem[2] - Math.SQRT1_2) < 1e-15 && Math.abs(mem[3] - Math.SQRT1_2) < 1e-15);
  torvik.free(p);
});

test('the demo scene pours its boxes into the pit', () => {
  const scene = torvik.makeDemoScene({ boxes: 30, seed: 2 });
  assert.equal(scene.bodyCount, 30);
  assert.equal(scene.staticCount, 9);
  for (let s = 0; s < 600; ++s) scene.step(DT);
  assert.ok(scene.allFinite);
  const p = scene.positions();
  for (let i = 0; i < 30; ++i)
    assert.ok(p[3 * i + 1] > -0.5 && p[3 * i + 1] < 3, `box ${i} at y ${p[3 * i + 1]}`);
  scene.dispose();
});
