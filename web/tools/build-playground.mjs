// Writes the playground: web/playground/page.html with the shared look and
// renderer of the replay page (demo/replay/), the package (index.js), its
// module (dist/torvik_wasm.js), three.js and the page's app inside it.
//   node build-playground.mjs <out.html> <torvik_wasm.js> <three.js build folder>
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [outPath, wasmModule, threeDir] = process.argv.slice(2);
if (!outPath || !wasmModule || !threeDir) {
  console.error(
    'usage: node build-playground.mjs <out.html> <torvik_wasm.js> <three.js build folder>',
  );
  process.exit(2);
}
const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const demo = path.resolve(web, '../demo/replay');
const read = (p) => fs.readFileSync(p, 'utf8');

// Marker, then text; the big texts go last, so no marker is looked for in them.
const parts = [
  ['<!--TORVIK:STYLE-->', read(path.join(demo, 'look.css'))],
  ['<!--TORVIK:APP-->', read(path.join(web, 'playground/app.js'))],
  ['<!--TORVIK:RENDERER-->', read(path.join(demo, 'renderer.js'))],
  ['<!--TORVIK:PACKAGE-->', read(path.join(web, 'index.js'))],
  ['<!--TORVIK:WASM-->', read(wasmModule)],
  ['<!--TORVIK:THREE_MODULE-->', read(path.join(threeDir, 'three.module.js'))],
  ['<!--TORVIK:THREE_CORE-->', read(path.join(threeDir, 'three.core.js'))],
];
let page = read(path.join(web, 'playground/page.html'));
for (const [marker, text] of parts) {
  const at = page.indexOf(marker);
  if (at < 0) throw new Error(`playground page lacks ${marker}`);
  // Inside a <script> element a "</script" would end it early.
  if (marker !== '<!--TORVIK:STYLE-->' && /<\/script/i.test(text))
    throw new Error(`${marker} text holds "</script"`);
  page = page.slice(0, at) + text + page.slice(at + marker.length);
}
fs.mkdirSync(path.dirname(path.resolve(outPath)), { recursive: true });
fs.writeFileSync(outPath, page);
console.log(`${outPath}: ${(page.length / 1048576).toFixed(1)} MB`);
