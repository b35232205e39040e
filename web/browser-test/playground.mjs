// Opens the playground in headless Chromium and checks that it runs: the
// canvas is drawn, the frame and step counters the page exposes advance, a
// click throws a box (one body more), pause and single step hold and move
// the scene, another scene can be chosen, a drag that starts on a box pulls
// that box along, Save and Rewind bring a scene back to the step and the
// poses it was saved at, a kinematic deck carries crates, impacts flash,
// and the page asks nothing of the network. Saves a screenshot.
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

await inChromium(
  demoDir,
  async ({ page }) => {
    const read = () =>
      page.evaluate(() => ({
        frames: window.torvikFrames,
        steps: window.torvikSteps,
        bodies: window.torvikBodies,
        contacts: window.torvikContacts,
        impacts: window.torvikImpacts,
        grabbed: window.torvikGrabbed,
        saved: window.torvikSaved,
        scene: window.torvikScene,
        error: window.torvikError || null,
      }));
    const until = (fn, arg, what) =>
      page.waitForFunction(fn, arg, { timeout: 60000 }).catch(() => {
        throw new Error(`timed out waiting until ${what}`);
      });

    await page.goto(pathToFileURL(path.resolve(pagePath)).href);
    await until(() => window.torvikError || window.torvikFrames > 3, null, 'the page draws');
    const a = await read();
    if (a.error) throw new Error(`the page reports: ${a.error}`);
    if (a.scene !== 'pour' || a.bodies !== 100)
      throw new Error(`starts with ${a.scene}, ${a.bodies} bodies`);

    // It runs: frames and steps advance.
    await page.waitForTimeout(1500);
    const b = await read();
    if (!(b.frames > a.frames))
      throw new Error(`frame counter did not advance (${a.frames} -> ${b.frames})`);
    if (!(b.steps > a.steps))
      throw new Error(`step counter did not advance (${a.steps} -> ${b.steps})`);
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
    if (e.steps !== d.steps)
      throw new Error(`paused, the steps went on (${d.steps} -> ${e.steps})`);
    await page.click('#step');
    await until((n) => window.torvikSteps === n + 2, e.steps, 'Step moves two steps');
    await page.click('#play');

    // Another scene, and Reset.
    await page.selectOption('#scene', 'wall');
    await until(
      () => window.torvikScene === 'wall' && window.torvikBodies === 60,
      null,
      'the wall of 60 bricks is built',
    );
    const f = await read();
    await until((n) => window.torvikSteps > n + 60, f.steps, 'the wall scene runs');
    const before = (await read()).steps;
    await page.click('#reset');
    await until((n) => window.torvikSteps < n / 2, before, 'Reset starts the scene again');

    // The stack: a drag that starts on the top crate pulls it along (the
    // pointer's ray finds it through the scene's rayCast).
    await page.selectOption('#scene', 'stack');
    await until(
      () => window.torvikScene === 'stack' && window.torvikSteps > 120,
      null,
      'the stack has run 1 s',
    );
    const top = 9;
    const [sx, sy] = await page.evaluate((i) => window.torvikScreenOf(i), top);
    const from = await page.evaluate((i) => window.torvikPositionOf(i), top);
    await page.mouse.move(sx, sy);
    await page.mouse.down();
    await page.mouse.move(sx + 140, sy - 40, { steps: 10 });
    await page.waitForTimeout(1000);
    const held = await read();
    const to = await page.evaluate((i) => window.torvikPositionOf(i), top);
    await page.mouse.up();
    const pulled = Math.hypot(to[0] - from[0], to[2] - from[2]);
    if (held.grabbed !== top) throw new Error(`a drag from the top crate held box ${held.grabbed}`);
    if (!(pulled > 0.4)) throw new Error(`the held crate moved ${pulled.toFixed(2)} m sideways`);
    if (held.bodies !== 10) throw new Error('the drag threw a box');
    await until(() => window.torvikGrabbed === -1, null, 'letting go frees the crate');

    // Save, run on, Rewind: the step count and the poses of the save.
    await page.click('#play');
    await page.click('#save');
    const kept = await read();
    const keptPose = await page.evaluate(() => window.torvikPositionOf(9));
    if (kept.saved !== kept.steps)
      throw new Error(`saved at ${kept.saved}, the scene is at ${kept.steps}`);
    await page.click('#play');
    await until((n) => window.torvikSteps > n + 60, kept.steps, 'the stack runs on after the save');
    await page.click('#play');
    await page.click('#rewind');
    const back = await read();
    const backPose = await page.evaluate(() => window.torvikPositionOf(9));
    if (back.steps !== kept.steps)
      throw new Error(`rewound to step ${back.steps}, not ${kept.steps}`);
    if (backPose.some((v, k) => v !== keptPose[k]))
      throw new Error(`rewound to ${backPose}, not ${keptPose}`);
    await page.click('#play');
    await until((n) => window.torvikSteps > n + 10, back.steps, 'the rewound scene runs');

    // The platform: the page moves the kinematic deck before every step, and
    // the four crates ride on it (its top is at 0.95 m at its lowest).
    await page.selectOption('#scene', 'platform');
    await until(
      () => window.torvikScene === 'platform' && window.torvikSteps > 240,
      null,
      'the platform has run 2 s',
    );
    const deck = await page.evaluate(() => [0, 2, 3, 4, 5].map((i) => window.torvikPositionOf(i)));
    if (!(Math.abs(deck[0][0]) > 0.5)) throw new Error(`the deck is still at x ${deck[0][0]}`);
    if (!deck.slice(1).every((p) => p[1] > 0.9))
      throw new Error(`a crate fell off the deck: ${JSON.stringify(deck)}`);

    // Back to the pour for the picture: some seconds in, with a few boxes thrown.
    await page.selectOption('#scene', 'pour');
    await until(
      () => window.torvikScene === 'pour' && window.torvikSteps > 300,
      null,
      'the pour has run 2.5 s',
    );
    for (const [x, y] of [
      [600, 380],
      [660, 360],
      [700, 400],
    ]) {
      await page.mouse.click(x, y);
      await page.waitForTimeout(150);
    }
    await until(() => window.torvikSteps > 480, null, 'the pour has run 4 s');
    // For the picture, a box of the pile held up on the pointer's cord.
    const spot = await page.evaluate(() => {
      for (let i = window.torvikBodies - 1; i >= 0; --i) {
        const [x, y] = window.torvikScreenOf(i);
        if (window.torvikPickAt(x, y) === i && window.torvikPositionOf(i)[1] < 2) return [x, y];
      }
      return null;
    });
    if (!spot) throw new Error('no box of the pour can be picked where it is drawn');
    await page.mouse.move(spot[0], spot[1]);
    await page.mouse.down();
    await page.mouse.move(spot[0] - 30, spot[1] - 110, { steps: 8 });
    await page.waitForTimeout(700);
    if ((await read()).grabbed < 0) throw new Error('a press on a box of the pour held nothing');
    const stats = await canvasStats(page);
    const g = await read();
    const stepMs = await page.evaluate(() => document.getElementById('stepMs').textContent);
    fs.mkdirSync(path.dirname(path.resolve(shotPath)), { recursive: true });
    await page.screenshot({ path: shotPath });
    await page.mouse.up();
    console.log(
      `frames ${a.frames} -> ${g.frames}; pour: ${g.steps} steps, ${g.bodies} bodies, ${g.contacts} contacts, ` +
        `${g.impacts} impacts, step ${stepMs} ms; stack: crate pulled ${pulled.toFixed(2)} m, rewound to step ${back.steps}; canvas: ${(stats.share * 100).toFixed(1)}% drawn, ` +
        `${stats.colours} colours; screenshot ${shotPath}`,
    );
    if (g.bodies !== 103) throw new Error(`three clicks on the pour gave ${g.bodies - 100} boxes`);
    if (!(g.impacts > 0)) throw new Error('no impact flashed in the pour');
    if (stats.share < 0.05 || stats.colours < 50) throw new Error('the canvas is blank');
  },
  'the playground runs',
);
