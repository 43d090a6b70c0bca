// How soon a weak phone shows its deck: the time from navigation to the first tile on screen, in
// Debian's Chromium with the CPU slowed down four times, over the default deck of a fresh
// configuration. Also the time until the page shell's body was parsed (what any page of this size
// costs in this browser, before the application runs), and the difference: the application's own
// part (its script, the state request and the first layout). Prints medians of several loads.
// Run by `make bench`:
//   EMBERSLATE_BINARY=build/emberslate node bench/web/first_draw.js
'use strict';

const path = require('node:path');
const { Program } = require(path.join(__dirname, '../../tests/web/lib/program'));
const { launchBrowser, pairedPhone } = require(path.join(__dirname, '../../tests/web/lib/browser'));

const RUNS = Number(process.env.RUNS || 7);

async function main() {
  const program = await Program.start();
  const browser = await launchBrowser(program);
  const times = [];
  try {
    for (let i = 0; i < RUNS; i++) {
      const context = await pairedPhone(browser, program);
      await context.addInitScript(() => {
        new MutationObserver((_, observer) => {
          if (window.__shell === undefined && document.getElementById('app')) {
            window.__shell = performance.now();
          }
          if (document.querySelector('[data-button-id]')) {
            window.__firstTile = performance.now();
            observer.disconnect();
          }
        }).observe(document, { childList: true, subtree: true });
      });
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
      await page.goto(program.phoneURL('/'));
      await page.waitForFunction(() => window.__firstTile !== undefined);
      times.push(await page.evaluate(() => [window.__firstTile, window.__shell]));
      await context.close();
    }
  } finally {
    await browser.close();
    await program.dispose();
  }
  const median = (values) => {
    const sorted = values.slice().sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)].toFixed(0);
  };
  console.log(
    `4x CPU throttling, ${RUNS} loads, medians: first tile ${median(times.map((t) => t[0]))} ms ` +
      `after navigation; shell parsed ${median(times.map((t) => t[1]))} ms; ` +
      `the application's own part ${median(times.map((t) => t[0] - t[1]))} ms`,
  );
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
