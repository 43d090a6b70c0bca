// Pictures and accessibility checks shared by the browser tests. Every picture goes to
// EMBERSLATE_SCREENSHOTS (set by `make screenshots`, which runs the tests titled "@screens"), else
// to the test's output folder.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { expect } = require('@playwright/test');
const AxeBuilder = require('@axe-core/playwright').default;

const SHOTS =
  process.env.EMBERSLATE_SCREENSHOTS ||
  path.join(process.env.EMBERSLATE_WEB_OUT || path.join(__dirname, '..', '.out'), 'screenshots');

// `fullPage`: the whole scrolled page rather than the screen's worth (the settings page's tabs).
async function shoot(page, name, { fullPage = false } = {}) {
  fs.mkdirSync(SHOTS, { recursive: true });
  // The screen at rest: animations that end are taken at their end (a sheet sliding up is up, one
  // sliding away is gone), endless ones (a wiggle, a pulse) at their start.
  await page.screenshot({
    path: path.join(SHOTS, `${name}.png`),
    fullPage,
    animations: 'disabled',
  });
}

// Colours are judged at rest: halfway through a sheet's fade-in its button sits on a blend of the
// page and the backdrop, and axe would measure that blend.
async function settled(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

async function noSeriousViolations(page, what) {
  await settled(page);
  const result = await new AxeBuilder({ page }).analyze();
  const bad = result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
  expect(bad, what).toEqual([]);
}

module.exports = { SHOTS, shoot, noSeriousViolations };
