// The settings page of a computer other than the Mac: the platform's capability report on the Help
// tab, the keyboard banner drawn from it, and "this computer" (or "Applications") where the Mac's
// page names the Mac.
// The program here is the simulated Mac, so the answers of another platform are put in place of
// its own on their way to the page; the Mac's own page is checked unchanged beside them.
'use strict';

const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser } = require('./lib/browser');
const { testDeck } = require('./lib/deck');
const { noSeriousViolations } = require('./lib/screens');
const { openSettings, tabButton } = require('./lib/admin');

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

const REPORT = [
  { name: 'launch', backend: 'GIO', unavailable: '', fix: '' },
  { name: 'media', backend: 'MPRIS', unavailable: '', fix: '' },
  { name: 'volume', backend: 'PulseAudio', unavailable: '', fix: '' },
  { name: 'power', backend: 'logind', unavailable: '', fix: '' },
  {
    name: 'keys',
    backend: 'XTest',
    unavailable: 'the session is Wayland, which lets no program press keys',
    fix: 'choose an X11 session when you log in',
  },
  { name: 'typing', backend: 'XTest', unavailable: 'the session is Wayland', fix: '' },
  { name: 'login item', backend: 'autostart entry', unavailable: '', fix: '' },
  { name: 'icons', backend: 'icon theme', unavailable: '', fix: '' },
];

// Opens the settings page with the program's state and permission answers rewritten as a Linux
// desktop's with `report`.
async function openAsLinux(tab, report = REPORT) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.route('**/api/state', async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    await route.fulfill({ response, json: { ...body, os: 'linux' } });
  });
  await context.route('**/api/admin/permissions', (route) =>
    route.fulfill({
      json: {
        accessibility: report.every((c) => !c.unavailable),
        accessibilityKnown: true,
        appBundle: false,
        capabilities: report,
        os: 'linux',
      },
    }),
  );
  const page = await context.newPage();
  await page.goto(program.adminURL(`/#k=${program.adminKey}&tab=${tab}`));
  await expect(page.getByRole('navigation', { name: 'Settings sections' })).toBeVisible();
  return page;
}

test('the Help tab lists what this computer can do, and the Mac’s Help does not', async () => {
  program = await Program.start({ profiles: testDeck() });
  browser = await launchBrowser(program);

  const page = await openAsLinux('help');
  const panel = page.locator('section').filter({
    has: page.getByRole('heading', { name: 'What EmberSlate can do on this computer' }),
  });
  await expect(panel.getByRole('listitem')).toHaveText([
    'Apps, files and links — GIO',
    'Media keys — MPRIS',
    'Volume — PulseAudio',
    'Lock, sleep and power — logind',
    'Hotkeys — unavailable because the session is Wayland, which lets no program press keys. ' +
      'Fix: choose an X11 session when you log in',
    'Typing — unavailable because the session is Wayland',
    'Open at login — autostart entry',
    'Icons — icon theme',
  ]);
  // The Help names this computer, not the Mac, and leaves out macOS's own settings.
  const texts = await page.locator('.help-list:not(.capability-list) li').allTextContents();
  expect(texts.length).toBeGreaterThan(10);
  expect(texts.filter((t) => /\bMac\b|macOS/.test(t))).toEqual([]);
  expect(texts).toContain(
    'The certificate only covers home-network addresses (192.168.x.x, 10.x.x.x, 172.16–31.x.x ' +
      'and .local names), so it can’t impersonate real websites; its private key never leaves ' +
      'this computer.',
  );
  await expect(page.getByText('Computer: “lock the computer”, “screen off”')).toBeVisible();
  await noSeriousViolations(page);

  const mac = await openSettings(browser, program, { tab: 'help' });
  await expect(mac.page.getByRole('heading', { name: 'Troubleshooting' })).toBeVisible();
  await expect(
    mac.page.getByRole('heading', { name: 'What EmberSlate can do on this computer' }),
  ).toHaveCount(0);
  await expect(mac.page.getByText('Mac: “lock the Mac”, “screen off”')).toBeVisible();
});

test('the Deck tab warns when keys or typing are unavailable, and not otherwise', async () => {
  program = await Program.start({ profiles: testDeck() });
  browser = await launchBrowser(program);

  const page = await openAsLinux('deck');
  const banner = page.getByRole('region', { name: 'Keyboard control' });
  await expect(
    banner.getByRole('heading', { name: '⌨️ Keyboard control is unavailable on this computer' }),
  ).toBeVisible();
  await expect(banner.getByRole('listitem')).toHaveText([
    'Hotkeys — unavailable because the session is Wayland, which lets no program press keys. ' +
      'Fix: choose an X11 session when you log in',
    'Typing — unavailable because the session is Wayland',
  ]);
  // The Mac's banner and its buttons are not this computer's.
  await expect(banner.getByRole('button')).toHaveCount(0);
  await noSeriousViolations(page);

  // The Pair tab's tips name this computer and no macOS prompt.
  await tabButton(page, 'Pair a phone').click();
  const tips = page.locator('ul.tips li');
  await expect(tips.first()).toHaveText(
    'Phone and computer must be on the same home network (Wi-Fi or Ethernet on the same router).',
  );
  await expect(page.locator('ul.tips')).not.toContainText('macOS');

  // The applications are this computer's, not "Mac apps".
  await tabButton(page, 'Apps & games').click();
  await expect(page.getByRole('region', { name: 'Applications' })).toBeVisible();
  await expect(page.getByRole('region', { name: 'Mac apps' })).toHaveCount(0);

  // Everything available: no banner.
  const fine = await openAsLinux(
    'deck',
    REPORT.map((c) => ({ ...c, unavailable: '', fix: '' })),
  );
  await expect(fine.locator('.deck-frame [data-button-id]').first()).toBeVisible();
  await expect
    .poll(() =>
      fine.evaluate(
        () =>
          performance
            .getEntriesByType('resource')
            .filter((e) => e.name.endsWith('/api/admin/permissions')).length,
      ),
    )
    .toBe(1);
  await expect(fine.getByRole('region', { name: 'Keyboard control' })).toHaveCount(0);
});
