// Opens a replay page in headless Chromium and checks that it draws: the
// canvas is not blank, the frame counter the page exposes advances, and the
// page asks nothing of the network. Saves a screenshot.
//   node replay_browser.mjs <page.html> <screenshot.png> <demo-dir> [at]
// with at the point of the run to show, 0..1 (default 0.85).
// Exits 77 (skipped) when no browser or no playwright-core is installed.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { canvasStats, inChromium } from '../../demo/replay/headless.mjs';

const [pagePath, shotPath, demoDir, atArg] = process.argv.slice(2);
const at = atArg === undefined ? 0.85 : Number(atArg);
if (!pagePath || !shotPath || !demoDir) {
  console.error('usage: node replay_browser.mjs <page.html> <screenshot.png> <demo-dir>');
  process.exit(2);
}

await inChromium(
  demoDir,
  async ({ page }) => {
    await page.goto(pathToFileURL(path.resolve(pagePath)).href);
    await page.waitForFunction(() => window.torvikError || window.torvikFrames > 3, null, {
      timeout: 90000,
    });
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
      if (document.getElementById('play').textContent === 'Pause')
        document.getElementById('play').click();
      slider.value = String(Math.round(Number(slider.max) * at));
      slider.dispatchEvent(new Event('input'));
    }, at);
    const f3 = await page.evaluate(() => window.torvikFrames);
    await page.waitForFunction((f) => window.torvikFrames > f + 3, f3, { timeout: 30000 });
    const stats = await canvasStats(page);
    fs.mkdirSync(path.dirname(path.resolve(shotPath)), { recursive: true });
    await page.screenshot({ path: shotPath });
    console.log(
      `frames ${f1} -> ${f2}; canvas: ${(stats.share * 100).toFixed(1)}% drawn, ` +
        `${stats.colours} colours; screenshot ${shotPath}`,
    );
    if (stats.share < 0.05 || stats.colours < 50) throw new Error('the canvas is blank');
  },
  'the replay page draws',
);
