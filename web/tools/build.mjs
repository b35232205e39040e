// Builds the package's module and playground with the wasm CMake preset,
// from the repository root whatever folder npm was started in
// (`npm --prefix web run build` from the root, `npm run build` in web/).
//   node tools/build.mjs            configure and build (quick when current)
//   node tools/build.mjs --if-stale build only when dist/torvik_wasm.js is
//                                   missing or older than a file it is made
//                                   of (npm pack: no emscripten needed when
//                                   the module is current)
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const root = path.resolve(web, '..');
const module = path.join(web, 'dist', 'torvik_wasm.js');

// The newest modification time among the files the module is built from.
function newest(entry) {
  const stat = fs.statSync(entry);
  if (!stat.isDirectory()) return stat.mtimeMs;
  let t = 0;
  for (const name of fs.readdirSync(entry)) t = Math.max(t, newest(path.join(entry, name)));
  return t;
}

const inputs = [
  'include',
  'src',
  'kit/include',
  'kit/src',
  'kit/CMakeLists.txt',
  'tests/support',
  'web/src',
  'web/CMakeLists.txt',
  'web/tools/embed-wasm.mjs',
  'CMakeLists.txt',
  'CMakePresets.json',
  'cmake',
]
  .map((p) => path.join(root, p))
  .filter(fs.existsSync);

if (
  process.argv.includes('--if-stale') &&
  fs.existsSync(module) &&
  fs.statSync(module).mtimeMs >= Math.max(...inputs.map(newest))
) {
  console.log(`${path.relative(root, module)} is current; not building`);
  process.exit(0);
}
const run = (...args) => execFileSync('cmake', args, { cwd: root, stdio: 'inherit' });
run('--preset', 'wasm');
run('--build', '--preset', 'wasm', '-j4');
