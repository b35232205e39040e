// Acting on the scene and asking it: handles, motion kinds, forces,
// events, queries, filters and snapshots, through the package.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadTorvik, BODY_ARRAYS, BodyId, Scene } from '../index.js';

const torvik = await loadTorvik();
const DT = 1 / 120;

// Every body array's bytes, to compare two scenes bit for bit.
function bits(scene) {
  return BODY_ARRAYS.map((a) => {
    const v = scene.array(a.name);
    return Buffer.from(v.buffer, v.byteOffset, v.byteLength).toString('hex');
  });
}

// Rollback: a scene saved, stepped on, loaded from the bytes and stepped on
// the same way gives the same bits, with every host feature in play (a
// kinematic box moved each step, a force held each step, an impulse, a
// sensor, a filtered box), and the loaded scene knows the saved handles.
test('save, step, load, step: the same bits, events and handles', () => {
  const scene = torvik.makeDemoScene({ boxes: 60, seed: 4 });
  const pusher = scene.addBox({ motion: 'kinematic', size: [1, 0.3, 1], position: [0, 0.4, 0] });
  const sensor = scene.addBox({
    sensor: true,
    motion: 'static',
    size: [2, 1, 2],
    position: [0, 0.5, 0],
  });
  const ghost = scene.addBox({ layer: 2, mask: 2, position: [0.3, 3, 0.2] });
  scene.removeBody(scene.idOf(7)); // a hole in the handle table, too
  for (let s = 0; s < 90; ++s) scene.step(DT);
  const target = scene.idOf(3);
  const bytes = scene.save();
  assert.ok(bytes instanceof Uint8Array && bytes.length > 60 * 100, `${bytes.length} bytes`);

  const run = (sc) => {
    const events = [];
    sc.applyImpulse(
      target,
      [0, 4, 0],
      [0.1, 0, 0].map((d, k) => d + sc.position(target)[k]),
    );
    for (let s = 0; s < 90; ++s) {
      sc.moveKinematic(pusher, [Math.sin(s / 20), 0.4, 0], [0, 0, 0, 1], DT);
      sc.applyForce(target, [0, 30, 5]);
      sc.step(DT);
      for (const e of sc.contactEvents())
        events.push([
          e.kind,
          String(e.a),
          String(e.b),
          e.shape,
          e.sensor,
          e.normalImpulse,
          e.approachSpeed,
        ]);
    }
    return {
      bits: bits(sc),
      events,
      steps: sc.stepCount,
      time: sc.time,
      ghost: sc.position(ghost),
    };
  };
  const loaded = Scene.load(bytes);
  assert.deepEqual(loaded.save(), bytes, 'loading and saving again gives the same bytes');
  assert.ok(loaded.contains(pusher) && loaded.contains(sensor) && loaded.indexOf(target) === 3);
  assert.equal(loaded.motion(pusher), 'kinematic');
  const a = run(scene),
    b = run(loaded);
  assert.deepEqual(b, a);
  assert.ok(
    a.events.some((e) => e[4]),
    'the sensor reported an overlap',
  );
  assert.equal(a.steps, 180);
  scene.dispose();
  loaded.dispose();
});

test('a ray cast finds the box, the floor and everything along it; an overlap box too', () => {
  const scene = torvik.createScene();
  scene.addPlane(0, 1, +1);
  const low = scene.addBox({ position: [0, 0.5, 0], resting: true });
  const high = scene.addBox({ size: [0.5, 0.5, 0.5], position: [0, 3, 0], resting: true });
  const near = (got, want, what) =>
    assert.ok(
      got.every((v, k) => Math.abs(v - want[k]) < 1e-12),
      `${what}: ${got}, not ${want}`,
    );

  const hit = scene.rayCast([0.2, 2, 0.1], [0, -3, 0]);
  assert.equal(hit.body, low, 'the handle of the box below');
  assert.deepEqual([hit.index, hit.shape], [0, -1]);
  near(hit.point, [0.2, 1, 0.1], 'point');
  near(hit.normal, [0, 1, 0], 'normal');
  assert.ok(Math.abs(hit.distance - 1) < 1e-12);
  const floor = scene.rayCast([5, 2, 0], [0, -1, 0]);
  assert.deepEqual([floor.body, floor.index, floor.shape, floor.distance], [null, -1, 0, 2]);
  assert.equal(scene.rayCast([5, 2, 0], [0, -1, 0], 1.5), null, 'beyond maxDistance');
  assert.equal(scene.rayCast([0.2, 2, 0.1], [0, -1, 0], Infinity, 0), null, 'mask 0 finds nothing');
  // A box on layer 4 in front of the low one: found by masks with bit 4.
  const tagged = scene.addBox({
    size: [0.2, 0.2, 0.2],
    position: [0.2, 1.5, 0.1],
    layer: 4,
    resting: true,
  });
  assert.equal(scene.rayCast([0.2, 2, 0.1], [0, -1, 0], Infinity, 4).body, tagged);
  assert.equal(scene.rayCast([0.2, 2, 0.1], [0, -1, 0], Infinity, 1).body, low);
  assert.equal(scene.rayCast([0.2, 2, 0.1], [0, -1, 0], Infinity, 2), null, 'nothing on layer 2');
  scene.removeBody(tagged);

  const all = scene.rayCastAll([0, 10, 0], [0, -1, 0]);
  assert.deepEqual(
    all.map((h) => [h.body, h.shape]),
    [
      [high, -1],
      [low, -1],
      [null, 0],
    ],
  );
  near(
    all.map((h) => h.distance),
    [6.75, 9, 10],
    'distances',
  );

  const over = scene.overlapBox([0, 1.1, 0], [0.5, 0.5, 0.5]);
  assert.deepEqual(
    over.map((h) => [h.body, h.index, h.shape]),
    [[low, 0, -1]],
  );
  assert.deepEqual(
    scene.overlapBox([3, 0.1, 0], [1, 1, 1], [0, 0, 0, 1]).map((h) => h.shape),
    [0],
  );
  // The hit names the body by handle: after a removal its index has moved.
  scene.removeBody(low);
  const moved = scene.rayCast([0, 10, 0], [0, -1, 0]);
  assert.deepEqual([moved.body, moved.index], [high, 0]);
  scene.dispose();
});

// A kinematic platform goes 2 m along x in 2 s: the box on it rides along by
// friction, and the box pushes nothing back into the platform.
test('a kinematic platform carries a box', () => {
  const scene = torvik.createScene();
  const platform = scene.addBox({ motion: 'kinematic', size: [4, 0.2, 4], position: [0, 1, 0] });
  const box = scene.addBox({ size: [0.5, 0.5, 0.5], position: [0, 1.35, 0], friction: 0.8 });
  assert.equal(scene.motion(platform), 'kinematic');
  for (let s = 1; s <= 240; ++s) {
    scene.moveKinematic(platform, [s * DT, 1, 0], [0, 0, 0, 1], DT);
    scene.step(DT);
  }
  const [px, py, pz] = scene.position(platform);
  assert.ok(Math.abs(px - 2) < 1e-12 && py === 1 && pz === 0, `platform at ${[px, py, pz]}`);
  const [bx, by, bz] = scene.position(box);
  const [vx, vy] = scene.velocity(box);
  assert.ok(bx > 1.8 && bx <= 2.0001, `the box rode to x ${bx}`);
  assert.ok(
    Math.abs(by - 1.35) < 0.01 && Math.abs(bz) < 0.01,
    `and stayed on top: y ${by}, z ${bz}`,
  );
  assert.ok(Math.abs(vx - 1) < 1e-3 && Math.abs(vy) < 1e-3, `at the platform's speed: ${vx}`);
  scene.dispose();
});

// A box of 2 kg dropped 2 m onto the floor: one Begin against the floor at
// about sqrt(2 g h), with an impulse of the order of m v (the soft contact
// spreads the stop over sub-steps, and the sum takes each point's largest
// impulse of one sub-step); the bounce ends it; it
// falls asleep; an impulse lifts it off again, and the parting is an End.
test('an impact is a Begin event with its speed and impulse; rest and parting are events too', () => {
  const scene = torvik.createScene();
  scene.addPlane(0, 1, +1);
  const box = scene.addBox({ mass: 2, position: [0, 2.5, 0] });
  const log = [];
  for (let s = 0; s < 400; ++s) {
    scene.step(DT);
    for (const e of scene.contactEvents()) log.push({ step: s, ...e });
    for (const e of scene.sleepEvents()) log.push({ step: s, ...e });
  }
  const first = log[0];
  const v = Math.sqrt(2 * 9.81 * 2);
  assert.equal(first.kind, 'begin');
  assert.ok(first.a === box && first.b === null && first.shape === 0 && !first.sensor);
  assert.ok(
    Math.abs(first.approachSpeed - v) < 0.1 * v,
    `approach ${first.approachSpeed}, not about ${v}`,
  );
  assert.ok(
    first.normalImpulse > (2 * v) / 2 && first.normalImpulse < 2 * v * 1.3,
    `impulse ${first.normalImpulse}`,
  );
  assert.equal(log[1].kind, 'end', 'the bounce');
  assert.equal(log.at(-1).kind, 'fellAsleep');
  assert.equal(log.at(-1).body, box);
  const later = log.filter((e) => e.kind === 'begin').slice(1);
  assert.ok(
    later.length > 0 && later.every((e) => e.approachSpeed < first.approachSpeed / 2),
    'slower bounces after',
  );

  scene.applyImpulse(box, [0, 10, 0]);
  assert.deepEqual(scene.velocity(box), [0, 5, 0], 'at once');
  assert.ok(!scene.isResting(box), 'and awake');
  // It touched the floor at the start of the first step: the End comes with
  // the second.
  const parting = [];
  for (let s = 0; s < 3; ++s) {
    scene.step(DT);
    parting.push(scene.contactEvents().map((e) => [e.kind, e.a, e.b]));
  }
  assert.deepEqual(parting, [[], [['end', box, null]], []]);
  scene.dispose();
});

test('forces, torques, impulses and poses act on dynamic boxes', () => {
  const scene = torvik.createScene({ sleeping: false });
  const hover = scene.addBox({ mass: 1, position: [0, 5, 0] });
  const spun = scene.addBox({ mass: 12, position: [5, 5, 0], angularDrag: 0 }); // moment 2 about each axis
  const pushed = scene.addBox({ mass: 2, position: [-5, 5, 0] });
  const vel = scene.velocities();
  for (let s = 0; s < 60; ++s) {
    scene.applyForce(hover, [0, 9.81, 0]); // holds it against gravity
    scene.applyTorque(spun, [0, 0, 4]); // 2 rad/s^2 about z
    scene.applyForce(spun, [0, 12 * 9.81, 0], [5, 5, 0]);
    scene.step(DT);
  }
  assert.ok(
    Math.abs(vel[1]) < 1e-12 && Math.abs(scene.position(hover)[1] - 5) < 1e-12,
    `hover: vy ${vel[1]}`,
  );
  const w = scene.angularVelocity(spun);
  assert.ok(Math.abs(w[2] - 1) < 1e-9 && Math.abs(w[0]) < 1e-12, `spin ${w}`);
  // Off the centre a force turns the box too.
  scene.applyForce(pushed, [0, 0, 10], [-5, 5.5, 0]);
  scene.step(DT);
  assert.ok(
    scene.angularVelocity(pushed)[0] > 0.1,
    'a force above the centre along z turns it about x',
  );
  scene.setPose(pushed, [1, 2, 3], [0, 1, 0, 1]);
  assert.deepEqual(scene.position(pushed), [1, 2, 3]);
  assert.ok(Math.abs(scene.orientation(pushed)[1] - Math.SQRT1_2) < 1e-15, 'normalised');
  scene.dispose();
});

// Two boxes on layers that do not meet pass through each other onto the
// floor; a static box holds a box up; a sensor reports the box that falls
// through it and pushes it not at all.
test('layers, masks, static boxes and sensors', () => {
  const scene = torvik.createScene();
  scene.addPlane(0, 1, +1);
  const under = scene.addBox({ position: [0, 0.5, 0], layer: 1, mask: 1 });
  const through = scene.addBox({ position: [0, 3, 0], layer: 2, mask: 2 });
  const shelf = scene.addBox({ motion: 'static', size: [2, 0.2, 2], position: [4, 1, 0] });
  const onShelf = scene.addBox({ position: [4, 2, 0] });
  const gate = scene.addBox({
    motion: 'static',
    sensor: true,
    size: [2, 0.5, 2],
    position: [-4, 1.5, 0],
  });
  const falling = scene.addBox({ size: [0.5, 0.5, 0.5], position: [-4, 3, 0] });
  const sensed = [];
  for (let s = 0; s < 300; ++s) {
    scene.step(DT);
    for (const e of scene.contactEvents()) if (e.sensor) sensed.push([e.kind, [e.a, e.b]]);
  }
  assert.ok(
    Math.abs(scene.position(through)[1] - 0.5) < 0.01,
    `through at ${scene.position(through)[1]}`,
  );
  assert.ok(Math.abs(scene.position(under)[1] - 0.5) < 0.01);
  assert.deepEqual(scene.position(shelf), [4, 1, 0], 'a static box never moves');
  assert.ok(
    Math.abs(scene.position(onShelf)[1] - 1.6) < 0.01,
    `on the shelf at ${scene.position(onShelf)[1]}`,
  );
  assert.ok(Math.abs(scene.position(falling)[1] - 0.25) < 0.01, 'the sensor pushed nothing');
  const pair = (p) => p.includes(gate) && p.includes(falling);
  assert.deepEqual(
    sensed.map(([kind, p]) => [kind, pair(p)]),
    [
      ['begin', true],
      ['end', true],
    ],
  );
  assert.equal(scene.motion(shelf), 'static');
  assert.ok(scene.isResting(shelf));
  scene.dispose();
});

test("bad input to the new calls is refused in the caller's terms and changes nothing", () => {
  const scene = torvik.createScene();
  scene.addPlane(0, 1, +1);
  const box = scene.addBox({ position: [0, 2, 0] });
  const kin = scene.addBox({ motion: 'kinematic', position: [3, 2, 0] });
  const wall = scene.addBox({ motion: 'static', position: [-3, 2, 0] });
  const gone = scene.addBox({ position: [6, 2, 0] });
  scene.removeBody(gone);
  scene.step(DT);
  const bytes = scene.save();
  const damaged = bytes.slice();
  damaged[damaged.length - 9] ^= 1;
  const cases = [
    [() => scene.addBox({ motion: 'flying' }), RangeError, /addBox: motion must be 'dynamic'/],
    [() => scene.addBox({ layer: -1 }), RangeError, /layer/],
    [() => scene.addBox({ mask: 1.5 }), RangeError, /mask/],
    [() => scene.addBox({ mask: 2 ** 32 }), RangeError, /mask/],
    [() => scene.addBox({ sensor: 1 }), TypeError, /sensor/],
    [() => scene.addBox({ kinematic: true }), TypeError, /unknown key 'kinematic'/],
    [() => scene.applyForce(box, [NaN, 0, 0]), RangeError, /applyForce: force/],
    [() => scene.applyForce(box, [1, 0, 0], [0, Infinity, 0]), RangeError, /worldPoint/],
    [
      () => scene.applyForce(kin, [1, 0, 0]),
      RangeError,
      /applyForce: body BodyId\(1, 0\) is kinematic/,
    ],
    [() => scene.applyTorque(wall, [1, 0, 0]), RangeError, /static/],
    [
      () => scene.applyImpulse(gone, [1, 0, 0]),
      RangeError,
      /applyImpulse: body BodyId\(3, 0\) is not in the scene/,
    ],
    [() => scene.applyImpulse(box, [1, 0]), TypeError, /impulse/],
    [() => scene.setPose(box, [0, 0, 0], [0, 0, 0, 0]), RangeError, /orientation/],
    [() => scene.setPose(box, [0, 0, 0]), TypeError, /orientation/],
    [() => scene.setVelocity(wall, [1, 0, 0]), RangeError, /static/],
    [() => scene.moveKinematic(box, [0, 0, 0], [0, 0, 0, 1], DT), RangeError, /not kinematic/],
    [() => scene.moveKinematic(kin, [0, 0, 0], [0, 0, 0, 1], 0), RangeError, /dt/],
    [() => scene.removeBody(gone), RangeError, /removeBody: body BodyId\(3, 0\)/],
    [() => scene.removeBody({ slot: 0 }), TypeError, /BodyId/],
    [() => scene.position(new BodyId(0, 1)), RangeError, /BodyId\(0, 1\)/],
    [() => scene.idOf(3), RangeError, /idOf: index/],
    [() => scene.rayCast([0, 0, 0], [0, 0, 0]), RangeError, /direction/],
    [() => scene.rayCast([0, 0, 0], [0, 1, 0], -1), RangeError, /maxDistance/],
    [() => scene.rayCastAll([0, 0, 0], [0, 1, 0], 5, -1), RangeError, /rayCastAll: mask/],
    [() => scene.overlapBox([0, 0, 0], [1, -1, 1]), RangeError, /size/],
    [() => Scene.load(new Uint8Array([1, 2, 3])), RangeError, /load: not a torvik scene snapshot/],
    [() => Scene.load(bytes.subarray(0, bytes.length - 20)), RangeError, /load: /],
    [() => Scene.load(damaged), RangeError, /load: checksum mismatch/],
    [() => Scene.load('bytes'), TypeError, /Uint8Array/],
    [() => new BodyId(-1, 0), RangeError, /slot/],
  ];
  for (const [call, type, text] of cases) {
    assert.throws(call, (e) => e instanceof type && text.test(e.message), String(call));
  }
  assert.deepEqual(scene.save(), bytes, 'the scene is as it was, to the byte');
  assert.deepEqual(
    [scene.contains(gone), scene.indexOf(gone), scene.contains(new BodyId(0, 0))],
    [false, -1, true],
  );
  assert.equal(scene.indexOf(new BodyId(0, 0)), 0, 'a handle made from its numbers is taken');
  scene.dispose();
});
