// The settings page on the Mac: opening it from the menu bar, its first tab, the Settings tab
// saving what the user changed and keeping what changed elsewhere, the side bar's pause and the
// program stopping and coming back.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser } = require('./lib/browser');
const { testDeck } = require('./lib/deck');
const { openSettings, tabButton, answeredOnce, config } = require('./lib/admin');

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

async function start(options = {}) {
  program = await Program.start(options);
  browser = await launchBrowser(program);
}

test('the key and tab in the address open that tab, are kept, and leave the address', async () => {
  await start({ profiles: testDeck() });
  const { page } = await openSettings(browser, program, { tab: 'devices' });
  await expect(page.getByRole('heading', { name: 'Paired devices' })).toBeVisible();
  await expect(tabButton(page, 'Devices')).toHaveAttribute('aria-current', 'page');
  await expect(page.locator('[aria-current="page"]')).toHaveCount(1);
  expect(new URL(page.url()).hash).toBe('');
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem('es_admin')))).toBe(
    program.adminKey,
  );
  // A phone that never came back has no times yet: dashes, not the zero time.
  await expect(page.getByRole('listitem').filter({ hasText: 'Test phone' })).toContainText(
    'Last seen — · — · paired —',
  );

  // The stored key keeps working without the fragment; the side bar lists every tab in order.
  await page.reload();
  await expect(page.getByRole('heading', { name: 'Your deck' })).toBeVisible();
  const names = await page
    .getByRole('navigation', { name: 'Settings sections' })
    .getByRole('button')
    .allTextContents();
  expect(names).toEqual([
    'Deck',
    'Pair a phone',
    'Devices',
    'Apps & games',
    'Settings',
    'Updates',
    'Logs',
    'Help',
  ]);
  await expect(page.locator('#online')).toHaveText('Running');
  // The framed deck runs a tapped button on the Mac, as a phone does.
  await page.locator('.deck-frame [data-button-id="btn00000enter"]').click();
  await expect.poll(() => program.journal().some((l) => l.startsWith('key 36 down'))).toBe(true);
});

test('without a key, or with a wrong one, the page says to open it from the tray', async () => {
  await start();
  const context = await browser.newContext();
  const page = await context.newPage();
  const open = page.getByRole('heading', { name: 'Open EmberSlate from the tray' });
  for (const address of [program.adminURL('/'), program.adminURL('/#k=not-the-key&tab=settings')]) {
    await page.goto(address);
    await expect(open).toBeVisible();
    await expect(
      page.getByText(/For security, this settings page only opens from the EmberSlate icon/),
    ).toBeVisible();
    await expect(page.locator('b', { hasText: 'Open settings' })).toBeVisible();
    await expect(page.getByRole('navigation')).toHaveCount(0);
  }
});

test('a first start with an empty library opens the pair tab and starts pairing by itself', async () => {
  await start({ unpaired: true });
  const { page, sent } = await openSettings(browser, program);
  await expect(tabButton(page, 'Pair a phone')).toHaveAttribute('aria-current', 'page');
  await expect(
    page.getByText(
      'EmberSlate can’t find a home-network address on this PC. Connect to Wi-Fi or Ethernet and try again.',
    ),
  ).toBeVisible();
  expect(sent.filter((r) => r.path === '/api/admin/pair/start')).toHaveLength(1);
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem('es_seen_welcome')))).toBe(true);
  expect(program.log()).toMatch(/pairing window opened \(0 addresses\)/);

  // "Try again" asks once more; the welcome is over, so the next opening shows the deck.
  await page.getByRole('button', { name: 'Try again' }).click();
  await expect.poll(() => sent.filter((r) => r.path === '/api/admin/pair/start').length).toBe(2);
  await page.reload();
  await expect(tabButton(page, 'Deck')).toHaveAttribute('aria-current', 'page');
});

test('with a phone paired already, the welcome pair tab waits for the button', async () => {
  await start();
  const { page, sent } = await openSettings(browser, program);
  await expect(tabButton(page, 'Pair a phone')).toHaveAttribute('aria-current', 'page');
  await expect(page.getByRole('heading', { name: 'Tips' })).toBeVisible();
  // The devices answer that decides it has come and gone once the tab is drawn.
  await answeredOnce(page, '/api/admin/devices');
  await expect(page.getByRole('button', { name: 'Show pairing QR code' })).toBeVisible();
  expect(sent.filter((r) => r.path === '/api/admin/pair/start')).toEqual([]);

  await page.getByRole('button', { name: 'Show pairing QR code' }).click();
  await expect(page.getByRole('button', { name: 'Try again' })).toBeVisible();
  expect(sent.filter((r) => r.path === '/api/admin/pair/start')).toHaveLength(1);
});

const SWITCHES = [
  ['Pause remote control', 'paused'],
  ['Allow editing from phones', 'allowPhoneEdit'],
  ['Media controls strip on phones', 'mediaStrip'],
];

test('the Settings tab saves what was changed: theme, switches, name and ports', async () => {
  await start();
  const { page, sent } = await openSettings(browser, program, { tab: 'settings' });
  await expect(page.getByRole('heading', { name: 'Settings', exact: true })).toBeVisible();
  const before = (await program.admin('GET', '/api/admin/settings')).body.settings;
  const puts = () => sent.filter((r) => r.method === 'PUT' && r.path === '/api/admin/settings');

  // A theme: the page takes it on, the file has it, only the theme was sent.
  await page.getByRole('button', { name: 'Sunset' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'sunset');
  await expect(page.getByRole('button', { name: 'Sunset' })).toHaveAttribute(
    'aria-pressed',
    'true',
  );
  expect(config(program).settings.theme).toBe('sunset');
  expect(puts()[0].body).toEqual({ theme: 'sunset' });
  const stored = async () => (await program.admin('GET', '/api/admin/settings')).body.settings;
  expect(await stored()).toEqual({ ...before, theme: 'sunset' });

  for (const [label, key] of SWITCHES) {
    const box = page.getByRole('checkbox', { name: label });
    const was = await box.isChecked();
    const sentBefore = puts().length;
    await box.click();
    await expect(page.locator('#toast')).toHaveText('Saved');
    await expect.poll(() => config(program).settings[key]).toBe(!was);
    expect(puts()[sentBefore].body, label).toEqual({ [key]: !was });
  }

  const name = page.getByRole('textbox', { name: 'PC name shown on phones' });
  await name.fill('  Den Mac  ');
  await name.press('Enter');
  await name.blur();
  await expect.poll(() => config(program).settings.pcName).toBe('Den Mac');
  expect((await program.admin('GET', '/api/state')).body.pcName).toBe('Den Mac');

  // A second change made while the first is still on its way keeps the first: the name typed
  // and then, at once, a switch. The first is held until the second is sent, and the program
  // hears them in the order they were made.
  let secondSent;
  const second = new Promise((resolve) => (secondSent = resolve));
  let firstAnswered;
  const first = new Promise((resolve) => (firstAnswered = resolve));
  let held = 0;
  await page.route('**/api/admin/settings', async (route) => {
    if (route.request().method() !== 'PUT') return route.continue();
    if (++held === 1) {
      await second;
      const response = await route.fetch();
      firstAnswered();
      return route.fulfill({ response });
    }
    secondSent();
    await first;
    return route.continue();
  });
  const wasPaused = config(program).settings.paused;
  const sentBefore = puts().length;
  await name.fill('Study Mac');
  await name.blur();
  await page.getByRole('checkbox', { name: 'Pause remote control' }).click();
  await expect.poll(() => puts().length).toBe(sentBefore + 2);
  await expect.poll(() => config(program).settings.paused).toBe(!wasPaused);
  expect(config(program).settings.pcName).toBe('Study Mac');
});

// Port changes: accepted, accepted with the program's warning, and refused.
const PORTS = [
  { label: 'Setup port (http)', key: 'httpPort', value: 'free', warning: null },
  {
    label: 'Settings port (this page)',
    key: 'adminPort',
    value: 'free',
    warning: 'the settings-page port changes after EmberSlate restarts',
  },
  {
    label: 'Phone port (https)',
    key: 'httpsPort',
    value: 80,
    refusal: 'ports must be three different numbers between 1024 and 65535',
  },
];

test('port changes are saved, warned about or refused and redrawn', async () => {
  await start();
  const { freePort } = require('./lib/program');
  const { page } = await openSettings(browser, program, { tab: 'settings' });
  for (const c of PORTS) {
    const field = page.getByRole('spinbutton', { name: c.label });
    const stored = config(program).settings[c.key];
    await expect(field).toHaveValue(String(stored));
    const value = c.value === 'free' ? await freePort() : c.value;
    await field.fill(String(value));
    await field.press('Tab');
    const toast = page.locator('#toast');
    if (c.refusal) {
      await expect(toast).toHaveText(c.refusal);
      await expect(toast).toHaveClass(/error/);
      await expect(page.getByRole('spinbutton', { name: c.label })).toHaveValue(String(stored));
      expect(config(program).settings[c.key]).toBe(stored);
    } else {
      await expect(toast).toHaveText(c.warning || 'Saved');
      await expect(toast).toHaveClass(c.warning ? /error/ : /ok/);
      await expect.poll(() => config(program).settings[c.key]).toBe(value);
    }
  }
});

// Nudges the page as a user coming back to its browser tab does: it looks at the program at once
// instead of at its next round.
const lookAgain = (page) =>
  page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));

test('a pause from the menu bar stays through changes in an open Settings tab, and the side bar resumes', async () => {
  await start();
  const { page, sent } = await openSettings(browser, program, { tab: 'settings' });
  const pause = page.getByRole('checkbox', { name: 'Pause remote control' });
  await expect(pause).not.toBeChecked();
  const side = page.locator('.side');
  await expect(side.getByText('⏸ Remote control is paused')).toHaveCount(0);

  // The menu bar's "Pause remote control", while the tab is open.
  await program.changeSettings({ paused: true });
  await page.getByRole('checkbox', { name: 'Media controls strip on phones' }).click();
  await expect(page.locator('#toast')).toHaveText('Saved');
  expect(config(program).settings).toMatchObject({ paused: true, mediaStrip: false });
  expect(sent.filter((r) => r.method === 'PUT').pop().body).toEqual({ mediaStrip: false });

  // The page shows the pause: in the side bar, and on the tab's own switch.
  await lookAgain(page);
  await expect(side.getByText('⏸ Remote control is paused')).toBeVisible();
  await expect(pause).toBeChecked();
  await expect(
    page.getByRole('checkbox', { name: 'Media controls strip on phones' }),
  ).not.toBeChecked();

  // Resuming from the side bar.
  await side.getByRole('button', { name: 'Resume' }).click();
  await expect(side.getByText('⏸ Remote control is paused')).toHaveCount(0);
  expect(config(program).settings).toMatchObject({ paused: false, mediaStrip: false });
  await expect(pause).not.toBeChecked();
});

test('two open Settings tabs keep each other’s changes and show them', async () => {
  await start();
  const a = (await openSettings(browser, program, { tab: 'settings' })).page;
  const b = (await openSettings(browser, program, { tab: 'settings' })).page;
  const name = (page) => page.getByRole('textbox', { name: 'PC name shown on phones' });
  const theme = (page, t) => page.getByRole('button', { name: t });
  await expect(name(a)).toHaveValue('');
  await expect(name(b)).toHaveValue('');

  await theme(a, 'Sunset').click();
  await expect(a.locator('#toast')).toHaveText('Saved');
  await name(b).fill('Den Mac');
  await name(b).blur();
  await expect(b.locator('#toast')).toHaveText('Saved');
  const edit = (page) => page.getByRole('checkbox', { name: 'Allow editing from phones' });
  const editWas = await edit(b).isChecked();
  await edit(b).click();
  await expect.poll(() => config(program).settings.allowPhoneEdit).toBe(!editWas);
  await a.getByRole('checkbox', { name: 'Media controls strip on phones' }).click();
  await expect.poll(() => config(program).settings.mediaStrip).toBe(false);
  expect(config(program).settings).toMatchObject({
    theme: 'sunset',
    pcName: 'Den Mac',
    allowPhoneEdit: !editWas,
    mediaStrip: false,
  });

  // Each tab shows what the other changed, without a reload.
  await lookAgain(a);
  await lookAgain(b);
  await expect(name(a)).toHaveValue('Den Mac');
  await expect(edit(a)).toBeChecked({ checked: !editWas });
  await expect(theme(b, 'Sunset')).toHaveAttribute('aria-pressed', 'true');
  await expect(theme(b, 'Midnight')).toHaveAttribute('aria-pressed', 'false');
  await expect(
    b.getByRole('checkbox', { name: 'Media controls strip on phones' }),
  ).not.toBeChecked();
  await expect(b.locator('html')).toHaveAttribute('data-theme', 'sunset');

  // A name being typed is left alone until it is saved; the rest shows what changed.
  await name(a).fill('Study');
  await program.changeSettings({ pcName: 'Attic', mediaStrip: true });
  await lookAgain(a);
  await expect(a.getByRole('checkbox', { name: 'Media controls strip on phones' })).toBeChecked();
  await expect(name(a)).toHaveValue('Study');
  await name(a).blur();
  await expect.poll(() => config(program).settings.pcName).toBe('Study');
});

test('Cancel closes a pairing window opened by itself and leaves the button', async () => {
  await start({
    unpaired: true,
    env: { EMBERSLATE_MACSIM_INTERFACES: 'en0=192.168.77.20/24' },
  });
  const { page, sent } = await openSettings(browser, program, { tab: 'pair', clock: true });
  const pairing = async () => (await program.admin('GET', '/api/admin/devices')).body.pairing;
  // No phone yet: the window opens by itself.
  await expect(page.locator('.pin-big')).toHaveText(/^\d{6}$/);
  expect(await pairing()).toBe(true);

  await page.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByRole('button', { name: 'Show pairing QR code' })).toBeVisible();
  await expect(page.locator('.pin-big')).toHaveCount(0);
  await expect.poll(pairing).toBe(false);
  // The page's own looks go on (the window's, the settings' every 8 s): none opens it again.
  await page.clock.runFor(10_000);
  await expect(page.locator('.pin-big')).toHaveCount(0);
  expect(await pairing()).toBe(false);
  expect(sent.filter((r) => r.path === '/api/admin/pair/start')).toHaveLength(1);

  // The button opens a new one.
  await page.getByRole('button', { name: 'Show pairing QR code' }).click();
  await expect(page.locator('.pin-big')).toHaveText(/^\d{6}$/);
  expect((await program.admin('GET', '/api/admin/devices')).body.pairing).toBe(true);
});

test('the page stays usable while the program is stopped and catches up when it is back', async () => {
  await start({ profiles: testDeck() });
  const { page } = await openSettings(browser, program, { tab: 'settings' });
  await expect(page.getByRole('checkbox', { name: 'Pause remote control' })).not.toBeChecked();
  const side = page.locator('.side');

  await program.stop();
  await lookAgain(page);
  await expect(side.getByText('EmberSlate isn’t running')).toBeVisible();
  await expect(page.locator('#online')).toHaveText('Offline');
  // A tab still opens; what it cannot get is told in words about this computer.
  await tabButton(page, 'Devices').click();
  await expect(page.getByRole('heading', { name: 'Paired devices' })).toBeVisible();
  await expect(page.locator('#toast')).toHaveText(
    'Can’t reach EmberSlate on this computer — is it still running?',
  );
  await expect(page.getByText('Test phone')).toHaveCount(0);

  // Back, paused meanwhile: the side bar and the open tab catch up by themselves.
  const settings = config(program).settings;
  fs.writeFileSync(
    path.join(program.data, 'config.json'),
    JSON.stringify({ ...config(program), settings: { ...settings, paused: true } }),
  );
  expect(await program.launch()).toBe(true);
  await lookAgain(page);
  await expect(side.getByText('EmberSlate isn’t running')).toHaveCount(0);
  await expect(page.locator('#online')).toHaveText('Running');
  await expect(side.getByText('⏸ Remote control is paused')).toBeVisible();
  await expect(page.getByText('Test phone')).toBeVisible();
});

test('the Logs tab names the folder the program writes to', async () => {
  await start();
  const { page } = await openSettings(browser, program, { tab: 'logs' });
  const { logDir } = (await program.admin('GET', '/api/admin/settings')).body;
  expect(logDir).toBe(path.join(program.data, 'logs'));
  await expect(page.getByRole('heading', { name: 'Logs' })).toBeVisible();
  await expect(
    page.getByText(
      `Kept on this computer only (${logDir}). Tokens, PINs and keys are never written.`,
    ),
  ).toBeVisible();
  await expect(page.locator('.log-box')).toContainText('listening: admin');
});
