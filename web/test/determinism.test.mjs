// The same scene hashes as the native build. The recorded values are read
// from the native determinism programs (tests/reliability/), which check
// them on every native build.
//
// Turning boxes take sines and cosines from the C runtime: emscripten's
// libm (musl's) rounds some of them differently from glibc's, so scenes
// with turning boxes give other bits here than the recorded ones, which are
// marked todo until the library has its own sine and cosine. Two checks
// show that nothing else differs: the C program's second scene, in which
// nothing turns, gives the recorded bits; and native builds of both programs
// that take musl's sine and cosine (web/CMakeLists.txt, built by
// .ci/checks/70-web.sh into build/web-native, or the folder in
// TORVIK_MUSL_NATIVE) give the wasm build's bits in every scene.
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
const muslNative = process.env.TORVIK_MUSL_NATIVE || path.join(root, 'build/web-native/web');
const muslPrograms = ['torvik_web_determinism_c_musl', 'torvik_web_determinism_musl']
  .map((p) => path.join(muslNative, p));
const haveMusl = muslPrograms.every((p) => fs.existsSync(p));

test('hand-built C scene, boxes that cannot turn: the native hash', () => {
  assert.equal(c.fixed, recorded('determinism_c.c', 'GOLDEN_FIXED'));
});

test('hand-built C scene, turning boxes: the native hash',
     { todo: "needs the library's own sine and cosine (musl's round differently from glibc's)" }, () => {
  assert.equal(c.turning, recorded('determinism_c.c', 'GOLDEN_TURNING'));
});

// The demo scene stepped 2,000 times with each step, as determinism.cpp
// does (which prints the solver's hash, then the drivers').
const STEPPERS = [['solver', '"solver step"'], ['drivers', '"drivers\' step"']];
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
  test(`the kit's demo scene, ${stepper} step, after 2,000 steps: the native hash`,
       { todo: "needs the library's own sine and cosine (musl's round differently from glibc's)" }, () => {
    assert.equal(demoHash(stepper), recorded('determinism.cpp', name));
  });
}

test('the package steps the demo scene to the bits of the C++ program built for wasm', () => {
  // tests/reliability/determinism.cpp through the kit in C++, and the same
  // scene through this package and a hash written here: the same values, so
  // the package adds nothing to what it steps and hashes as the native
  // program does.
  const program = path.join(root, 'web/dist/tools/determinism.cjs');
  const native = execFileSync(process.execPath, [program, '--print'], { encoding: 'utf8' }).trim().split(/\s+/);
  assert.deepEqual(STEPPERS.map(([stepper]) => demoHash(stepper)), native);
});

test('with the same sine and cosine, the native build gives the bits of every scene',
     { skip: !haveMusl && `no native build with musl's sine and cosine in ${muslNative} (see .ci/checks/70-web.sh)` }, () => {
  const [cProgram, kitProgram] = muslPrograms;
  const native = execFileSync(cProgram, ['--print'], { encoding: 'utf8' }).trim().split(/\s+/);
  assert.deepEqual(native, [c.turning, c.fixed], 'hand-built C scene: turning, then fixed');
  const kit = execFileSync(kitProgram, ['--print'], { encoding: 'utf8' }).trim().split(/\s+/);
  assert.deepEqual(STEPPERS.map(([stepper]) => demoHash(stepper)), kit, "the kit's demo scene: solver, drivers");
});
