// Opens the playground in headless Chromium and checks that it runs: the
// canvas is drawn, the frame and step counters the page exposes advance, a
// click throws a box (one body more), pause and single step hold and move
// the scene, another scene can be chosen, and the page asks nothing of the
// network. Saves a screenshot.
//   node playground.mjs <playground.html> <screenshot.png> <demo-dir>
// demo-dir holds playwright-core (npm ci in demo/). Exits 77 (skipped) when
// no browser or no playwright-core is installed.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { canvasStats, inChromium } from '../../demo/replay/headless.mjs';

const [pagePath, shotPath, demoDir] = process.argv.slice(2);
if (!pagePath || !shotPath || !demoDir) {
  console.error('usage: node playground.mjs <playground.html> <screenshot.png> <demo-dir>');
  process.exit(2);
}

await inChromium(demoDir, async ({ page }) => {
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
  const stats = await canvasStats(page);
  const g = await read();
  const stepMs = await page.evaluate(() => document.getElementById('stepMs').textContent);
  fs.mkdirSync(path.dirname(path.resolve(shotPath)), { recursive: true });
  await page.screenshot({ path: shotPath });
  console.log(`frames ${a.frames} -> ${g.frames}; pour: ${g.steps} steps, ${g.bodies} bodies, ${g.contacts} contacts, ` +
              `step ${stepMs} ms; canvas: ${(stats.share * 100).toFixed(1)}% drawn, ` +
              `${stats.colours} colours; screenshot ${shotPath}`);
  if (g.bodies !== 103) throw new Error(`three clicks on the pour gave ${g.bodies - 100} boxes`);
  if (stats.share < 0.05 || stats.colours < 50) throw new Error('the canvas is blank');
}, 'the playground runs');
