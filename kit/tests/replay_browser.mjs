// Opens a replay page in headless Chromium and checks that it draws: the
// canvas is not blank, the frame counter the page exposes advances, and the
// page asks nothing of the network. Saves a screenshot.
//   node replay_browser.mjs <page.html> <screenshot.png> <demo-dir> [at]
// with at the point of the run to show, 0..1 (default 0.85).
// Exits 77 (skipped) when no browser or no playwright-core is installed.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const SKIP = 77;
const [pagePath, shotPath, demoDir, atArg] = process.argv.slice(2);
const at = atArg === undefined ? 0.85 : Number(atArg);
if (!pagePath || !shotPath || !demoDir) {
  console.error('usage: node replay_browser.mjs <page.html> <screenshot.png> <demo-dir>');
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

  await page.goto(pathToFileURL(path.resolve(pagePath)).href);
  await page.waitForFunction(() => window.torvikError || window.torvikFrames > 3, null,
                             { timeout: 90000 });
  const error = await page.evaluate(() => window.torvikError || null);
  if (error) throw new Error(`the page reports: ${error}`);

  const f1 = await page.evaluate(() => window.torvikFrames);
  await page.waitForTimeout(1500);
  const f2 = await page.evaluate(() => window.torvikFrames);
  if (!(f2 > f1)) throw new Error(`frame counter did not advance (${f1} -> ${f2})`);

  // Pause late in the run for the picture, then measure what the canvas holds.
  await page.evaluate((at) => {
    const slider = document.getElementById('slider');
    document.getElementById('orbit').checked = false;
    if (document.getElementById('play').textContent === 'Pause') document.getElementById('play').click();
    slider.value = String(Math.round(Number(slider.max) * at));
    slider.dispatchEvent(new Event('input'));
  }, at);
  const f3 = await page.evaluate(() => window.torvikFrames);
  await page.waitForFunction((f) => window.torvikFrames > f + 3, f3, { timeout: 30000 });
  const stats = await page.evaluate(() => {
    const src = document.getElementById('view');
    const c = document.createElement('canvas');
    c.width = 320; c.height = 180;
    const g = c.getContext('2d');
    g.drawImage(src, 0, 0, c.width, c.height);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    const bg = [px[0], px[1], px[2]];
    let differ = 0;
    const colours = new Set();
    for (let i = 0; i < px.length; i += 4) {
      if (Math.abs(px[i] - bg[0]) + Math.abs(px[i + 1] - bg[1]) + Math.abs(px[i + 2] - bg[2]) > 30) differ++;
      colours.add((px[i] >> 3) << 10 | (px[i + 1] >> 3) << 5 | (px[i + 2] >> 3));
    }
    return { share: differ / (px.length / 4), colours: colours.size };
  });
  fs.mkdirSync(path.dirname(path.resolve(shotPath)), { recursive: true });
  await page.screenshot({ path: shotPath });
  console.log(`frames ${f1} -> ${f2}; canvas: ${(stats.share * 100).toFixed(1)}% drawn, ` +
              `${stats.colours} colours; screenshot ${shotPath}`);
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
console.log('PASS: the replay page draws');
