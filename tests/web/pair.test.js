// Pairing a phone from the settings page: the code, the PIN and the addresses; a phone that pairs,
// is renamed and removed; a code that runs out; and the log afterwards, free of secrets.
'use strict';

const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser, phoneContext, pairedPhone } = require('./lib/browser');
const { testDeck } = require('./lib/deck');
const { openSettings, tabButton, config } = require('./lib/admin');

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

const INTERFACES = { EMBERSLATE_MACSIM_INTERFACES: 'en0=192.168.77.20/24,utun3=10.8.0.2/24' };

async function showCode(page) {
  await page.getByRole('button', { name: 'Show pairing QR code' }).click();
  await expect(page.locator('.pin-big')).toHaveText(/^\d{6}$/);
  return {
    pin: await page.locator('.pin-big').textContent(),
    link: await page.locator('.pair-url').textContent(),
    qr: await page.getByRole('img', { name: 'Pairing QR code' }).getAttribute('src'),
  };
}

test('a phone pairs with the shown code, is renamed, and once removed is locked out', async () => {
  program = await Program.start({ profiles: testDeck(), env: INTERFACES });
  browser = await launchBrowser(program);
  const { page } = await openSettings(browser, program, { tab: 'pair' });
  const first = await showCode(page);
  expect(first.link).toMatch(
    new RegExp(`^http://192\\.168\\.77\\.20:${program.httpPort}/p/[A-Za-z0-9_-]+$`),
  );
  expect(first.qr).toMatch(/^data:image\/png;base64,/);
  await expect(
    page.getByText(/^Expires in \d+:\d\d\. Can’t scan\? Open .* on the phone\.$/),
  ).toBeVisible();

  // Two addresses: the other one changes the code's picture and link, not the PIN.
  const select = page.getByRole('combobox', { name: 'Network address' });
  expect(await select.locator('option').allTextContents()).toEqual([
    '192.168.77.20 — en0',
    '10.8.0.2 — utun3 (virtual adapter)',
  ]);
  await select.selectOption({ label: '10.8.0.2 — utun3 (virtual adapter)' });
  await expect(page.locator('.pair-url')).toHaveText(new RegExp('^http://10\\.8\\.0\\.2:'));
  expect(await page.getByRole('img', { name: 'Pairing QR code' }).getAttribute('src')).not.toBe(
    first.qr,
  );
  await expect(page.locator('.pin-big')).toHaveText(first.pin);
  const token = first.link.split('/p/')[1];
  expect(await page.locator('.pair-url').textContent()).toContain(`/p/${token}`);

  // The phone opens the link (the phone listener answers on loopback) and types the PIN.
  const phone = await (await phoneContext(browser)).newPage();
  await phone.goto(program.phoneURL(`/#pair=${token}`));
  await phone.getByLabel('PIN').pressSequentially(first.pin);
  await phone.getByLabel('Name this phone').fill('Kitchen phone');
  await phone.getByRole('button', { name: 'Pair' }).click();
  await expect(phone.locator('[data-button-id]').first()).toBeVisible();

  // The settings page notices by itself.
  await expect(
    page.getByText('is paired! Tap buttons on your phone, or say “open Spotify”.'),
  ).toBeVisible();
  await expect(page.locator('.paired b')).toHaveText('Kitchen phone');
  await expect(page.getByRole('button', { name: 'Pair another phone' })).toBeVisible();

  await tabButton(page, 'Devices').click();
  const row = page.getByRole('listitem').filter({ hasText: 'Kitchen phone' });
  await expect(row).toContainText(/Last seen .+ · 127\.0\.0\.1 · paired .+/);
  await expect(row).not.toContainText('—');

  // Rename through the prompt; a cancelled prompt changes nothing.
  await row.getByRole('button', { name: 'Rename' }).click();
  const prompt = page.getByRole('dialog', { name: 'Device name' });
  await prompt.getByRole('textbox', { name: 'Device name' }).fill('Not this');
  await prompt.getByRole('button', { name: 'Cancel' }).click();
  await expect(prompt).toHaveCount(0);
  await row.getByRole('button', { name: 'Rename' }).click();
  await expect(prompt.getByRole('textbox', { name: 'Device name' })).toHaveValue('Kitchen phone');
  await prompt.getByRole('textbox', { name: 'Device name' }).fill('Hall phone');
  await prompt.getByRole('button', { name: 'OK' }).click();
  const renamed = page.getByRole('listitem').filter({ hasText: 'Hall phone' });
  await expect(renamed).toBeVisible();
  expect(
    config(program)
      .devices.map((d) => d.name)
      .sort(),
  ).toEqual(['Hall phone', 'Test phone']);

  await renamed.getByRole('button', { name: 'Remove' }).click();
  const ask = page.getByRole('dialog', { name: 'Remove this phone? It stops working right away.' });
  await ask.getByRole('button', { name: 'Remove' }).click();
  await expect(renamed).toHaveCount(0);
  await expect(page.getByRole('listitem').filter({ hasText: 'Test phone' })).toBeVisible();
  expect(config(program).devices.map((d) => d.name)).toEqual(['Test phone']);

  await phone.reload();
  await expect(phone.getByRole('heading', { name: 'Connect to your PC' })).toBeVisible();

  // With the last phone gone the tab says so and leads back to pairing.
  await page
    .getByRole('listitem')
    .filter({ hasText: 'Test phone' })
    .getByRole('button', { name: 'Remove' })
    .click();
  await ask.getByRole('button', { name: 'Remove' }).click();
  await expect(page.getByText('No phones paired yet.')).toBeVisible();
  expect(config(program).devices).toEqual([]);
  await page.getByRole('link', { name: 'Pair one now' }).click();
  await expect(page.getByRole('heading', { name: 'Pair a phone' })).toBeVisible();
});

test('a code that runs out says so and offers a new one', async () => {
  program = await Program.start({ env: INTERFACES });
  browser = await launchBrowser(program);
  const { page, sent } = await openSettings(browser, program, { tab: 'pair', clock: true });
  const { pin } = await showCode(page);
  await expect(page.locator('.count')).toHaveText(/^(10:00|9:5\d)$/);
  await page.clock.fastForward('04:00');
  await expect(page.locator('.count')).toHaveText(/^(6:00|5:5\d)$/);
  await page.clock.fastForward('06:01');
  await expect(page.getByText('The code expired.')).toBeVisible();
  await expect(page.getByRole('img', { name: 'Pairing QR code' })).toHaveCount(0);

  // The page's clock comes back to the program's, whose new code runs from now.
  await page.clock.setSystemTime(new Date());
  await page.getByRole('button', { name: 'New code' }).click();
  await expect(page.locator('.pin-big')).toHaveText(/^\d{6}$/);
  expect(sent.filter((r) => r.path === '/api/admin/pair/start')).toHaveLength(2);
  expect(await page.locator('.pin-big').textContent()).not.toBe(pin);

  // Leaving the tab stops the countdown and its asking for devices.
  let devicesAsked = 0;
  page.on('requestfinished', (r) => {
    if (new URL(r.url()).pathname === '/api/admin/devices') devicesAsked++;
  });
  const asked = () => devicesAsked;
  await page.clock.runFor('00:04');
  await expect.poll(asked).toBeGreaterThan(1);
  await tabButton(page, 'Help').click();
  await expect(page.getByRole('heading', { name: 'Troubleshooting' })).toBeVisible();
  const before = asked();
  await page.clock.runFor('00:10');
  // A request made after any the countdown would have made.
  await tabButton(page, 'Logs').click();
  await expect(page.locator('.log-box')).toBeVisible();
  expect(asked()).toBe(before);
  await tabButton(page, 'Pair a phone').click();

  // Cancel closes the window on the program too.
  await page.getByRole('button', { name: 'Show pairing QR code' }).click();
  await page.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByRole('button', { name: 'Show pairing QR code' })).toBeVisible();
  expect((await program.admin('GET', '/api/admin/devices')).body.pairing).toBe(false);
});

test('the Logs tab shows what happened, and never a key, token or PIN', async () => {
  program = await Program.start({ profiles: testDeck(), env: INTERFACES });
  browser = await launchBrowser(program);
  const phone = await (await pairedPhone(browser, program)).newPage();
  await phone.goto(program.phoneURL('/'));
  await phone.locator('[data-button-id="btn00000enter"]').click();
  await expect.poll(() => program.journal().some((l) => l.startsWith('key 36 down'))).toBe(true);

  const { page } = await openSettings(browser, program, { tab: 'pair' });
  const { pin, link } = await showCode(page);
  const token = link.split('/p/')[1];
  const newcomer = await (await phoneContext(browser)).newPage();
  await newcomer.goto(program.phoneURL(`/#pair=${token}`));
  await newcomer.getByLabel('PIN').pressSequentially(pin);
  await newcomer.getByRole('button', { name: 'Pair' }).click();
  await expect(newcomer.locator('[data-button-id]').first()).toBeVisible();
  const newToken = JSON.parse(await newcomer.evaluate(() => localStorage.getItem('es_token')));

  await tabButton(page, 'Logs').click();
  const box = page.locator('.log-box');
  await expect(box).toContainText('run button "Enter" by Test phone');
  await expect(box).toContainText('pairing window opened (2 addresses)');
  await expect(box).toContainText(/paired new device "Android phone|paired new device "Pixel/);
  const text = await page.locator('body').innerText();
  for (const secret of [program.adminKey, program.phoneToken, newToken, token]) {
    expect(text).not.toContain(secret);
  }
  expect(text).not.toMatch(new RegExp(`\\b${pin}\\b`));

  // Refresh draws it again with lines written since.
  await newcomer.locator('[data-button-id="btn00000enter"]').click();
  await page.getByRole('button', { name: 'Refresh' }).click();
  await expect(page.locator('.log-box')).toContainText(
    /run button "Enter" by (Android phone|Pixel)/,
  );
  await page.getByRole('button', { name: 'Open folder' }).click();
  await expect.poll(() => program.journal().some((l) => /^open .*logs/i.test(l))).toBe(true);
});

// A phone paired over plain http only: its token is in the plain page's storage, not in the
// secure page's, and the plain page is no secure context (as on a home network).
async function pairedOverHttp() {
  const context = await phoneContext(browser, { speech: false });
  await context.addInitScript(
    ([origin, token]) => {
      if (location.origin !== origin) return;
      Object.defineProperty(window, 'isSecureContext', { configurable: true, value: false });
      if (!sessionStorage.getItem('__seeded')) {
        localStorage.setItem('es_token', JSON.stringify(token));
        sessionStorage.setItem('__seeded', '1');
      }
    },
    [new URL(program.landingURL()).origin, program.phoneToken],
  );
  return context.newPage();
}

// Every address the page's main frame went to, from now on.
function navigations(page) {
  const urls = [];
  page.on('framenavigated', (frame) => {
    if (frame === page.mainFrame()) urls.push(frame.url());
  });
  return urls;
}

// The voice help's secure link on a phone paired over plain http, once it carries a handoff code.
async function secureLink(phone) {
  await phone.getByRole('button', { name: 'Voice' }).click();
  const help = phone.getByRole('dialog', { name: '🎙️ Voice commands' });
  const link = help.getByRole('link', { name: `https://127.0.0.1:${program.httpsPort}/` });
  await expect(link).toHaveAttribute('href', /#handoff=/);
  return link;
}

const EXPIRED = 'This link has expired — open it again from your phone’s voice help.';

test('a phone paired over plain http pairs again on the voice help’s secure link', async () => {
  program = await Program.start({ profiles: testDeck(), settings: { allowHttpControl: true } });
  browser = await launchBrowser(program);
  const phone = await pairedOverHttp();
  const visited = navigations(phone);
  await phone.goto(program.landingURL('/'));
  await expect(phone.locator('[data-button-id]').first()).toBeVisible();
  const link = await secureLink(phone);
  // The link carries a one-time code made for it, never the phone's token.
  const href = await link.getAttribute('href');
  const m = new RegExp(
    `^https://127\\.0\\.0\\.1:${program.httpsPort}/#handoff=([A-Za-z0-9_-]{22,})$`,
  ).exec(href);
  expect(m, href).not.toBeNull();
  const code = m[1];
  expect(code).not.toContain(program.phoneToken);
  await link.click();

  // The secure page says why it is not paired, with the code already out of the address.
  await expect(phone.getByRole('heading', { name: 'Pair again on the secure link' })).toBeVisible();
  await expect(phone.getByRole('main')).toContainText(
    'This phone was paired on the plain http link. Your phone’s browser keeps the secure ' +
      '(https) link apart, so this phone must pair again here — once.',
  );
  expect(phone.url()).toBe(program.phoneURL('/'));
  expect(await phone.evaluate(() => localStorage.getItem('es_token'))).toBeNull();

  await phone.getByRole('button', { name: 'Pair again here' }).click();
  await expect(phone.locator('[data-button-id]').first()).toBeVisible();
  await expect(phone.locator('#toast')).toContainText(
    'Paired! Add EmberSlate to your home screen for one-tap access.',
  );
  expect(JSON.parse(await phone.evaluate(() => localStorage.getItem('es_token')))).toBe(
    program.phoneToken,
  );
  // Still the one phone on the computer, and paired here for good.
  expect(config(program).devices.map((d) => d.name)).toEqual(['Test phone']);
  await phone.reload();
  await expect(phone.locator('[data-button-id]').first()).toBeVisible();
  await phone.getByRole('button', { name: 'Voice' }).click();
  await expect(phone.getByRole('dialog', { name: '🎙️ Voice commands' })).not.toContainText(
    'plain http',
  );

  // The browser went to the code's address, and never to one with the token in it.
  expect(visited).toContain(program.phoneURL(`/#handoff=${code}`));
  for (const url of visited) expect(url).not.toContain(program.phoneToken);
  // Nor did the log keep the token or the code.
  expect(program.log()).not.toContain(program.phoneToken);
  expect(program.log()).not.toContain(code);

  // The address as the history keeps it, opened again by another browser: the code is spent.
  const replay = await (await phoneContext(browser)).newPage();
  await replay.goto(program.phoneURL(`/#handoff=${code}`));
  await replay.getByRole('button', { name: 'Pair again here' }).click();
  await expect(replay.getByRole('heading', { name: 'Connect to your PC' })).toBeVisible();
  await expect(replay.locator('#toast')).toContainText(EXPIRED);
  expect(await replay.evaluate(() => localStorage.getItem('es_token'))).toBeNull();
});

test('a secure link whose code the computer does not honour leads to pairing afresh', async () => {
  const cases = [
    { name: 'unknown code', code: async () => 'no-such-code-0123456789' },
    {
      name: 'the phone removed since',
      code: async () => {
        const phone = await pairedOverHttp();
        await phone.goto(program.landingURL('/'));
        const href = await (await secureLink(phone)).getAttribute('href');
        await phone.context().close();
        const r = await program.admin(
          'DELETE',
          `/api/admin/devices/${config(program).devices[0].id}`,
        );
        expect(r.status).toBe(200);
        return href.split('#handoff=')[1];
      },
    },
  ];
  program = await Program.start({ profiles: testDeck(), settings: { allowHttpControl: true } });
  browser = await launchBrowser(program);
  for (const c of cases) {
    const code = await c.code();
    const phone = await (await phoneContext(browser)).newPage();
    await phone.goto(program.phoneURL(`/#handoff=${code}`));
    await phone.getByRole('button', { name: 'Pair again here' }).click();
    await expect(phone.getByRole('heading', { name: 'Connect to your PC' }), c.name).toBeVisible();
    await expect(phone.locator('#toast'), c.name).toContainText(EXPIRED);
    expect(await phone.evaluate(() => localStorage.getItem('es_token')), c.name).toBeNull();
    await phone.context().close();
  }
});
