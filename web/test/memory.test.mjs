// Body arrays while scenes grow wasm memory, in a process of its own (node
// runs each test file apart), so that the module starts with its first few
// MB and every scene here makes it grow.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadTorvik } from '../index.js';

const torvik = await loadTorvik();
const DT = 1 / 120;

// The scene's own positions, read from wasm memory now.
const inMemory = (scene) =>
  Array.from(torvik.f64(torvik._rt.x.tvk_array(scene._h, 10), 3 * scene.bodyCount));

// The pour of the demo with 400 and 2,000 boxes, and a second scene made
// beside them, take wasm memory from a few MB to tens of MB: arrays
// taken after the last body was added show every step, and an array of a
// scene holds while other scenes are made and step.
test('body arrays hold across steps while scenes grow wasm memory', () => {
  const bytes = torvik.memory.buffer.byteLength;
  const scenes = [400, 2000].map((boxes) => torvik.makeDemoScene({ boxes }));
  const views = scenes.map((scene) => scene.positions());
  const states = scenes.map((scene) => scene.states());
  const heights = views.map((pos) => pos[1]);
  for (let s = 0; s < 120; ++s) for (const scene of scenes) scene.step(DT);
  assert.ok(torvik.memory.buffer.byteLength > bytes, `memory grew from ${bytes} bytes`);
  scenes.forEach((scene, k) => {
    const pos = views[k];
    assert.equal(pos.length, 3 * scene.bodyCount, 'the array holds');
    assert.ok(pos[1] < heights[k] - 0.5, 'the view shows the steps');
    assert.deepEqual(Array.from(pos), inMemory(scene));
    assert.equal(states[k].length, scene.bodyCount);
  });
  // A view taken again after another scene was made.
  const third = torvik.makeDemoScene({ boxes: 600, seed: 3 });
  const again = scenes[0].positions(),
    mine = third.positions();
  for (let s = 0; s < 60; ++s) {
    scenes[0].step(DT);
    third.step(DT);
  }
  assert.equal(again.length, 3 * 400);
  assert.equal(mine.length, 3 * 600);
  assert.deepEqual(Array.from(mine), inMemory(third));
  assert.deepEqual(Array.from(again), inMemory(scenes[0]));
  assert.ok(again[1] !== 0 && mine[1] !== 0);
  for (const scene of [...scenes, third]) scene.dispose();
});
