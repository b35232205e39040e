// Opens the playground in headless Chromium and checks that it runs: the
// canvas is drawn, the frame and step counters the page exposes advance, a
// click throws a box (one body more), pause and single step hold and move
// the scene, another scene can be chosen, and the page asks nothing of the
// network. Saves a screenshot.
//   node playground.mjs <playground.html> <screenshot.png> <demo-dir>
// demo-dir holds playwright-core (npm ci in demo/). Exits 77 (skipped) when
// no browser or no playwright-core is installed.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const SKIP = 77;
const [pagePath, shotPath, demoDir] = process.argv.slice(2);
if (!pagePath || !shotPath || !demoDir) {
  console.error('usage: node playground.mjs <playground.html> <screenshot.png> <demo-dir>');
  process.exit(2);
}

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch { /* next */ }
    }
  }
  return null;
}

const browserPath = findOnPath(['chromium', 'chromium-browser']);
if (!browserPath) {
  console.log('SKIP: no chromium on PATH; scripts/deps.sh test installs it');
  process.exit(SKIP);
}
let chromium;
try {
  chromium = createRequire(path.join(path.resolve(demoDir), 'package.json'))('playwright-core').chromium;
} catch {
  console.log(`SKIP: playwright-core is not installed; run npm ci in ${demoDir}`);
  process.exit(SKIP);
}

const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync',
              '--enable-unsafe-swiftshader', '--use-angle=swiftshader'];
if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'torvik-chromium-'));
let context;
let failed = null;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: browserPath, headless: true, args, viewport: { width: 1280, height: 720 },
  });
  const page = context.pages()[0] || await context.newPage();
  const outside = [];
  page.on('request', (r) => {
    const u = r.url();
    if (!/^(file|blob|data):/.test(u)) outside.push(u);
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const read = () => page.evaluate(() => ({
    frames: window.torvikFrames, steps: window.torvikSteps, bodies: window.torvikBodies,
    contacts: window.torvikContacts,
    scene: window.torvikScene, error: window.torvikError || null,
  }));
  const until = (fn, arg, what) => page.waitForFunction(fn, arg, { timeout: 60000 })
    .catch(() => { throw new Error(`timed out waiting until ${what}`); });

  await page.goto(pathToFileURL(path.resolve(pagePath)).href);
  await until(() => window.torvikError || window.torvikFrames > 3, null, 'the page draws');
  const a = await read();
  if (a.error) throw new Error(`the page reports: ${a.error}`);
  if (a.scene !== 'pour' || a.bodies !== 100) throw new Error(`starts with ${a.scene}, ${a.bodies} bodies`);

  // It runs: frames and steps advance.
  await page.waitForTimeout(1500);
  const b = await read();
  if (!(b.frames > a.frames)) throw new Error(`frame counter did not advance (${a.frames} -> ${b.frames})`);
  if (!(b.steps > a.steps)) throw new Error(`step counter did not advance (${a.steps} -> ${b.steps})`);
  if (!(b.contacts > 0)) throw new Error('the pour reports no contacts');

  // A click throws a box; a drag orbits and throws nothing.
  await page.mouse.move(700, 330);
  await page.mouse.down();
  await page.mouse.move(780, 320, { steps: 5 });
  await page.mouse.up();
  await page.mouse.click(640, 400);
  await until((n) => window.torvikBodies === n + 1, b.bodies, 'a click adds a box');
  const c = await read();
  await page.waitForTimeout(300);
  if ((await read()).bodies !== c.bodies) throw new Error('the drag threw a box too');

  // Pause holds the scene, Step moves it by one tick of two steps.
  await page.click('#play');
  const d = await read();
  await page.waitForTimeout(400);
  const e = await read();
  if (e.steps !== d.steps) throw new Error(`paused, the steps went on (${d.steps} -> ${e.steps})`);
  await page.click('#step');
  await until((n) => window.torvikSteps === n + 2, e.steps, 'Step moves two steps');
  await page.click('#play');

  // Another scene, and Reset.
  await page.selectOption('#scene', 'wall');
  await until(() => window.torvikScene === 'wall' && window.torvikBodies === 60, null, 'the wall of 60 bricks is built');
  const f = await read();
  await until((n) => window.torvikSteps > n + 60, f.steps, 'the wall scene runs');
  const before = (await read()).steps;
  await page.click('#reset');
  await until((n) => window.torvikSteps < n / 2, before, 'Reset starts the scene again');

  // Back to the pour for the picture: some seconds in, with a few boxes thrown.
  await page.selectOption('#scene', 'pour');
  await until(() => window.torvikScene === 'pour' && window.torvikSteps > 300, null, 'the pour has run 2.5 s');
  for (const [x, y] of [[600, 380], [660, 360], [700, 400]]) {
    await page.mouse.click(x, y);
    await page.waitForTimeout(150);
  }
  await until(() => window.torvikSteps > 480, null, 'the pour has run 4 s');
  const stats = await page.evaluate(() => {
    const src = document.getElementById('view');
    const cv = document.createElement('canvas');
    cv.width = 320; cv.height = 180;
    const g = cv.getContext('2d');
    g.drawImage(src, 0, 0, cv.width, cv.height);
    const px = g.getImageData(0, 0, cv.width, cv.height).data;
    const bg = [px[0], px[1], px[2]];
    let differ = 0;
    const colours = new Set();
    for (let i = 0; i < px.length; i += 4) {
      if (Math.abs(px[i] - bg[0]) + Math.abs(px[i + 1] - bg[1]) + Math.abs(px[i + 2] - bg[2]) > 30) differ++;
      colours.add((px[i] >> 3) << 10 | (px[i + 1] >> 3) << 5 | (px[i + 2] >> 3));
    }
    return { share: differ / (px.length / 4), colours: colours.size };
  });
  const g = await read();
  const stepMs = await page.evaluate(() => document.getElementById('stepMs').textContent);
  fs.mkdirSync(path.dirname(path.resolve(shotPath)), { recursive: true });
  await page.screenshot({ path: shotPath });
  console.log(`frames ${a.frames} -> ${g.frames}; pour: ${g.steps} steps, ${g.bodies} bodies, ${g.contacts} contacts, ` +
              `step ${stepMs} ms; canvas: ${(stats.share * 100).toFixed(1)}% drawn, ` +
              `${stats.colours} colours; screenshot ${shotPath}`);
  if (g.bodies !== 103) throw new Error(`three clicks on the pour gave ${g.bodies - 100} boxes`);
  if (stats.share < 0.05 || stats.colours < 50) throw new Error('the canvas is blank');
  if (outside.length) throw new Error(`the page asked the network for ${outside.join(', ')}`);
  if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
} catch (e) {
  failed = e;
} finally {
  if (context) await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
if (failed) {
  console.error(`FAIL: ${failed.message || failed}`);
  process.exit(1);
}
console.log('PASS: the playground runs');
