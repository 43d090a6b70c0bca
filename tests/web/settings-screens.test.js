// Pictures of the settings page: every tab at desktop and phone size, the pairing box, the
// keyboard-permission banner, the prompt and the confirmation, each checked for accessibility.
// Also the banner's own journey on a Mac that has not granted the permission.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser, PHONE } = require('./lib/browser');
const { testDeck } = require('./lib/deck');
const { shoot, noSeriousViolations } = require('./lib/screens');
const { DESKTOP, openSettings, tabButton, answeredOnce } = require('./lib/admin');

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

const ENV = {
  EMBERSLATE_MACSIM_INTERFACES: 'en0=192.168.77.20/24,utun3=10.8.0.2/24',
  EMBERSLATE_MACSIM_AX: '0',
};
const BANNER = '⌨️ Allow keyboard control on this Mac';

// Each tab: its button, and a text that shows it is drawn.
const TABS = [
  ['deck', 'Deck', 'Your deck'],
  ['pair', 'Pair a phone', 'Tips'],
  ['devices', 'Devices', 'Paired devices'],
  ['library', 'Apps & games', 'Browse'],
  ['settings', 'Settings', 'Network'],
  ['updates', 'Updates', 'Installed'],
  ['logs', 'Logs', 'Refresh'],
  ['help', 'Help', 'Troubleshooting'],
];
const slug = (name) => name.toLowerCase().replace(/[^a-z]+/g, '-');
const SIZES = [
  ['desktop', DESKTOP],
  ['phone', { ...PHONE, locale: 'en-US' }],
];

test.describe('settings page pictures', { tag: '@screens' }, () => {
  test('every tab, the pairing box, the banner and the sheets, at both sizes', async () => {
    program = await Program.start({ profiles: testDeck(), env: ENV });
    const app = path.join(program.home, 'Applications', 'Sketchpad.app', 'Contents');
    fs.mkdirSync(app, { recursive: true });
    await program.admin('POST', '/api/admin/import', { sources: ['startmenu'] });
    browser = await launchBrowser(program);
    for (const [size, context] of SIZES) {
      const { page } = await openSettings(browser, program, { tab: 'deck', context });
      await expect(page.getByRole('heading', { name: BANNER })).toBeVisible();
      for (const [, name, shown] of TABS) {
        await tabButton(page, name).click();
        await expect(page.getByText(shown, { exact: true }).first()).toBeVisible();
        if (name === 'Apps & games') await expect(page.getByText('Sketchpad')).toBeVisible();
        if (name === 'Logs') await expect(page.locator('.log-box')).toBeVisible();
        await noSeriousViolations(page, `${name} tab, ${size}`);
        await shoot(page, `settings-${slug(name)}-${size}`, { fullPage: true });
      }

      await tabButton(page, 'Pair a phone').click();
      await page.getByRole('button', { name: 'Show pairing QR code' }).click();
      await expect(page.getByRole('img', { name: 'Pairing QR code' })).toBeVisible();
      await noSeriousViolations(page, `pairing box, ${size}`);
      await shoot(page, `settings-pairing-box-${size}`);

      await tabButton(page, 'Devices').click();
      await page.getByRole('button', { name: 'Rename' }).click();
      await expect(page.getByRole('dialog', { name: 'Device name' })).toBeVisible();
      await noSeriousViolations(page, `rename prompt, ${size}`);
      await shoot(page, `settings-rename-prompt-${size}`);
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Remove' }).click();
      await expect(page.getByRole('dialog', { name: /Remove this phone/ })).toBeVisible();
      await noSeriousViolations(page, `remove confirmation, ${size}`);
      await shoot(page, `settings-remove-confirm-${size}`);
      await page.keyboard.press('Escape');
      await page.context().close();
    }
  });

  test('the pages in the light theme', async () => {
    program = await Program.start({ profiles: testDeck(), env: ENV, settings: { theme: 'light' } });
    browser = await launchBrowser(program);
    const { page } = await openSettings(browser, program, { tab: 'settings' });
    for (const [, name, shown] of TABS) {
      await tabButton(page, name).click();
      await expect(page.getByText(shown, { exact: true }).first()).toBeVisible();
      await noSeriousViolations(page, `${name} tab, light`);
      await shoot(page, `settings-${slug(name)}-light-desktop`, { fullPage: true });
    }
    await tabButton(page, 'Settings').click();
    await expect(page.getByRole('heading', { name: BANNER })).toBeVisible();
  });

  // The side bar's notes where they sit worst: beside the tabs on a desktop, above the wrapped
  // tabs at 800 pixels and on a phone, in the dark and the light theme.
  test('the side bar: paused, then EmberSlate not running', async () => {
    const sizes = [
      ['desktop', DESKTOP],
      ['narrow', { ...DESKTOP, viewport: { width: 800, height: 800 } }],
      ['phone', { ...PHONE, locale: 'en-US' }],
    ];
    for (const theme of ['midnight', 'light']) {
      program = await Program.start({ profiles: testDeck(), env: ENV, settings: { theme } });
      browser = await launchBrowser(program);
      await program.changeSettings({ paused: true });
      const pages = [];
      for (const [size, context] of sizes) {
        const { page } = await openSettings(browser, program, { tab: 'settings', context });
        await expect(page.getByRole('button', { name: 'Resume' })).toBeVisible();
        await expect(page.getByRole('checkbox', { name: 'Pause remote control' })).toBeChecked();
        await noSeriousViolations(page, `paused side bar, ${size}, ${theme}`);
        await shoot(page, `settings-paused-${size}-${theme}`);
        pages.push([size, page]);
      }
      await program.stop();
      for (const [size, page] of pages) {
        await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
        await expect(page.getByText('EmberSlate isn’t running')).toBeVisible();
        await noSeriousViolations(page, `stopped program, ${size}, ${theme}`);
        await shoot(page, `settings-stopped-${size}-${theme}`);
      }
      await browser.close();
      await program.dispose();
      browser = program = undefined;
    }
  });
});

test('the keyboard-permission banner opens the Mac’s settings and says when it is still off', async () => {
  program = await Program.start({ profiles: testDeck(), env: ENV });
  browser = await launchBrowser(program);
  expect((await program.admin('GET', '/api/state')).body.os).toBe('darwin');
  const { page } = await openSettings(browser, program, { tab: 'deck' });
  const banner = page.getByRole('region', { name: 'Keyboard control' });
  await expect(banner.getByRole('heading', { name: BANNER })).toBeVisible();
  await banner.getByRole('button', { name: 'Open Accessibility settings' }).click();
  await expect
    .poll(() =>
      program.journal().some((l) => l.startsWith('open ') && l.includes('Privacy_Accessibility')),
    )
    .toBe(true);
  await banner.getByRole('button', { name: 'I’ve done it' }).click();
  await expect(page.locator('#toast')).toHaveText(
    'macOS still says no — turn EmberSlate on in the ' +
      'list (you may need to quit and reopen EmberSlate once)',
  );
  await expect(banner).toBeVisible();

  // The Settings tab shows it too; the other tabs do not.
  await tabButton(page, 'Settings').click();
  await expect(page.getByRole('heading', { name: BANNER })).toBeVisible();
  await tabButton(page, 'Devices').click();
  await expect(page.getByRole('heading', { name: 'Paired devices' })).toBeVisible();
  await expect(page.getByRole('heading', { name: BANNER })).toHaveCount(0);
});

test('with the permission granted there is no banner', async () => {
  program = await Program.start({ profiles: testDeck() });
  browser = await launchBrowser(program);
  const { page } = await openSettings(browser, program, { tab: 'deck' });
  await expect(page.locator('.deck-frame [data-button-id]').first()).toBeVisible();
  await answeredOnce(page, '/api/admin/permissions');
  await expect(page.getByRole('heading', { name: BANNER })).toHaveCount(0);
});
