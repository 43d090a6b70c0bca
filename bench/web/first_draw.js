// How soon a weak phone shows its deck: the time from navigation to the first tile on screen, in
// Debian's Chromium with the CPU slowed down four times, over the default deck of a fresh
// configuration. Also the time until the page shell's body was parsed (what any page of this size
// costs in this browser, before the application runs), and the difference: the application's own
// part (its scripts, the state request and the first layout). Measured cold (a phone that never
// opened the page: nothing cached) and warm (one that opened it before, as the home-screen app
// opens: its service worker running, the modules cached), and with the script bytes the page
// loaded. Prints medians of several loads. Run by `make bench`:
//   EMBERSLATE_BINARY=build/emberslate node bench/web/first_draw.js
'use strict';

const path = require('node:path');
const { Program } = require(path.join(__dirname, '../../tests/web/lib/program'));
const { launchBrowser, pairedPhone } = require(path.join(__dirname, '../../tests/web/lib/browser'));

const RUNS = Number(process.env.RUNS || 7);

// Notes when the page's body appeared, and when its first tile was on screen (once the first
// frame drawn after it came is done), and says so on the console: the bench only listens until
// then, so that none of its own work in the page runs beside the page's.
function watchFirstTile() {
  let shell;
  new MutationObserver((_, observer) => {
    if (shell === undefined && document.getElementById('app')) shell = performance.now();
    if (document.querySelector('[data-button-id]')) {
      observer.disconnect();
      requestAnimationFrame(() =>
        setTimeout(() => console.log(`first tile ${performance.now()} ${shell}`), 0),
      );
    }
  }).observe(document, { childList: true, subtree: true });
}

// One load of the phone's page in `context` at a quarter of the CPU: [first tile, shell parsed,
// script bytes as sent, script bytes decoded, script files].
async function load(context, program) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
  const drawn = page.waitForEvent('console', (m) => m.text().startsWith('first tile '));
  await page.goto(program.phoneURL('/'), { waitUntil: 'commit' });
  const [firstTile, shell] = (await drawn).text().split(' ').slice(2).map(Number);
  const bytes = await page.evaluate(() => {
    const scripts = performance
      .getEntriesByType('resource')
      .filter((e) => new URL(e.name).pathname.endsWith('.js'));
    const sum = (key) => scripts.reduce((n, e) => n + e[key], 0);
    return [sum('encodedBodySize'), sum('decodedBodySize'), scripts.length];
  });
  const times = [firstTile, shell, ...bytes];
  await page.close();
  return times;
}

const median = (values) => {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)].toFixed(0);
};

function report(what, loads) {
  const [, , sent, decoded, files] = loads[0];
  console.log(
    `${what}, 4x CPU throttling, ${RUNS} loads, medians: first tile ` +
      `${median(loads.map((t) => t[0]))} ms after navigation; shell parsed ` +
      `${median(loads.map((t) => t[1]))} ms; the application's own part ` +
      `${median(loads.map((t) => t[0] - t[1]))} ms; scripts: ${files} files, ${decoded} bytes ` +
      `(${sent} as sent)`,
  );
}

async function main() {
  const program = await Program.start();
  const browser = await launchBrowser(program);
  try {
    const cold = [];
    for (let i = 0; i < RUNS; i++) {
      const context = await pairedPhone(browser, program);
      await context.addInitScript(watchFirstTile);
      cold.push(await load(context, program));
      await context.close();
    }
    report('cold', cold);

    // One phone: a first load installs the service worker, which then serves every load.
    const context = await pairedPhone(browser, program);
    await context.addInitScript(watchFirstTile);
    const first = await context.newPage();
    await first.goto(program.phoneURL('/'));
    await first.evaluate(async () => {
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) {
        await new Promise((resolve) =>
          navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }),
        );
      }
    });
    await first.close();
    const warm = [];
    for (let i = 0; i < RUNS; i++) warm.push(await load(context, program));
    report('warm (service worker)', warm);
    await context.close();
  } finally {
    await browser.close();
    await program.dispose();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
