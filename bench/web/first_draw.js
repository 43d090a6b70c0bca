// How soon a weak phone shows its deck: the time from navigation to the first tile on screen, in
// Debian's Chromium with the CPU slowed down four times, over the default deck of a fresh
// configuration. Prints the median of several loads. Run by `make bench`:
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
      times.push(await page.evaluate(() => window.__firstTile));
      await context.close();
    }
  } finally {
    await browser.close();
    await program.dispose();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(
    `first tile drawn (4x CPU throttling, ${RUNS} loads): median ${median.toFixed(0)} ms, ` +
      `min ${times[0].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms`,
  );
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
