// What the browser checks of the replay page and the playground share:
// finding Chromium and playwright-core (or skipping), a headless page that
// records every request outside the file and every page error, and how much
// of the canvas is drawn.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

export const SKIP = 77;

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {
        /* next */
      }
    }
  }
  return null;
}

// Runs check({ page, outside, errors }) in a fresh headless Chromium with a
// 1280 x 720 page; demoDir holds playwright-core (npm ci in demo/). Exits 77
// (skipped) without a browser or playwright-core, 1 when check throws, the
// page asks the network for anything or reports an error; prints `pass`.
export async function inChromium(demoDir, check, pass) {
  const browserPath = findOnPath(['chromium', 'chromium-browser']);
  if (!browserPath) {
    console.log('SKIP: no chromium on PATH; scripts/deps.sh test installs it');
    process.exit(SKIP);
  }
  let chromium;
  try {
    chromium = createRequire(path.join(path.resolve(demoDir), 'package.json'))(
      'playwright-core',
    ).chromium;
  } catch {
    console.log(`SKIP: playwright-core is not installed; run npm ci in ${demoDir}`);
    process.exit(SKIP);
  }
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--enable-unsafe-swiftshader',
    '--use-angle=swiftshader',
  ];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'torvik-chromium-'));
  let context;
  let failed = null;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: browserPath,
      headless: true,
      args,
      viewport: { width: 1280, height: 720 },
    });
    const page = context.pages()[0] || (await context.newPage());
    const outside = [];
    page.on('request', (r) => {
      const u = r.url();
      if (!/^(file|blob|data):/.test(u)) outside.push(u);
    });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await check({ page, outside, errors });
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
  console.log(`PASS: ${pass}`);
}

// The share of the canvas #view that differs from its corner's colour, and
// how many colours it holds (at 320 x 180).
export function canvasStats(page) {
  return page.evaluate(() => {
    const src = document.getElementById('view');
    const c = document.createElement('canvas');
    c.width = 320;
    c.height = 180;
    const g = c.getContext('2d');
    g.drawImage(src, 0, 0, c.width, c.height);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    const bg = [px[0], px[1], px[2]];
    let differ = 0;
    const colours = new Set();
    for (let i = 0; i < px.length; i += 4) {
      if (Math.abs(px[i] - bg[0]) + Math.abs(px[i + 1] - bg[1]) + Math.abs(px[i + 2] - bg[2]) > 30)
        differ++;
      colours.add(((px[i] >> 3) << 10) | ((px[i + 1] >> 3) << 5) | (px[i + 2] >> 3));
    }
    return { share: differ / (px.length / 4), colours: colours.size };
  });
}
