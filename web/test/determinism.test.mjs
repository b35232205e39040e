// The same scene hashes as the native build. The recorded values are read
// from the native determinism programs (tests/reliability/), which check
// them on every native build. The library turns boxes with its own sine and
// cosine, so no scene depends on the C runtime's (emscripten's is musl's,
// which rounds some arguments differently from glibc's).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { loadTorvik, BODY_ARRAYS } from '../index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const reliability = path.join(root, 'tests/reliability');

// A value recorded in one of the programs: after `name` (a constant's name,
// or a case's quoted name) the first 64-bit hexadecimal literal.
function recorded(file, name) {
  const text = fs.readFileSync(path.join(reliability, file), 'utf8');
  const at = text.indexOf(name);
  const m = at < 0 ? null : text.slice(at).match(/0x([0-9a-f]{16})ull/);
  assert.ok(m, `${file} records ${name}`);
  return m[1];
}

// 64-bit FNV-1a over the bytes of every body array, in declaration order
// (tests/reliability/scene_hash.hpp).
function hashBodyArrays(scene) {
  let h = 0xcbf29ce484222325n;
  const mask = (1n << 64n) - 1n;
  for (const a of BODY_ARRAYS) {
    const v = scene.array(a.name);
    const bytes = new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
    for (let i = 0; i < bytes.length; ++i) h = ((h ^ BigInt(bytes[i])) * 0x100000001b3n) & mask;
  }
  return h.toString(16).padStart(16, '0');
}

// The C program, built for node by the wasm build, prints both hashes.
function cHashes() {
  const program = path.join(root, 'web/dist/tools/determinism_c.cjs');
  assert.ok(fs.existsSync(program), `${program} is built by the wasm preset`);
  const out = execFileSync(process.execPath, [program, '--print'], { encoding: 'utf8' }).trim();
  const [turning, fixed] = out.split(/\s+/);
  return { turning, fixed };
}

const torvik = await loadTorvik();
const c = cHashes();

test('hand-built C scene, boxes that cannot turn: the native hash', () => {
  assert.equal(c.fixed, recorded('determinism_c.c', 'GOLDEN_FIXED'));
});

test('hand-built C scene, turning boxes: the native hash', () => {
  assert.equal(c.turning, recorded('determinism_c.c', 'GOLDEN_TURNING'));
});

// The demo scene stepped 2,000 times with each step, as determinism.cpp
// does (which prints the solver's hash, then the drivers').
const STEPPERS = [
  ['solver', '"solver step"'],
  ['drivers', '"drivers\' step"'],
];
const demoHashes = {};
function demoHash(stepper) {
  if (!demoHashes[stepper]) {
    const scene = torvik.makeDemoScene({ stepper });
    for (let s = 0; s < 2000; ++s) scene.step(1 / 120);
    demoHashes[stepper] = hashBodyArrays(scene);
    scene.dispose();
  }
  return demoHashes[stepper];
}

for (const [stepper, name] of STEPPERS) {
  test(`the kit's demo scene, ${stepper} step, after 2,000 steps: the native hash`, () => {
    assert.equal(demoHash(stepper), recorded('determinism.cpp', name));
  });
}

test('the package steps the demo scene to the bits of the C++ program built for wasm', () => {
  // tests/reliability/determinism.cpp through the kit in C++, and the same
  // scene through this package and a hash written here: the same values, so
  // the package adds nothing to what it steps and hashes as the native
  // program does.
  const program = path.join(root, 'web/dist/tools/determinism.cjs');
  const native = execFileSync(process.execPath, [program, '--print'], { encoding: 'utf8' })
    .trim()
    .split(/\s+/);
  assert.deepEqual(
    STEPPERS.map(([stepper]) => demoHash(stepper)),
    native,
  );
});
