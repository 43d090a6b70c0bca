// A phone scans the pairing QR code: the landing page over plain http walks it to the secure
// link, and the pairing screen turns the PIN into a paired phone.
'use strict';

const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser, phoneContext } = require('./lib/browser');

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

async function landingInfo() {
  const r = await fetch(program.landingURL('/api/landing'));
  return r.json();
}

test('a trusted phone goes from the QR link to the pairing screen and pairs', async () => {
  program = await Program.start();
  browser = await launchBrowser(program);
  const started = await program.admin('POST', '/api/admin/pair/start');
  expect(started.status).toBe(200);
  const { token, pin } = started.body;

  const page = await (await phoneContext(browser)).newPage();
  await page.goto(program.landingURL(`/p/${token}`));
  // The certificate is trusted: the landing page moves on to the secure link by itself.
  await page.waitForURL(program.phoneURL(`/#pair=${token}`));
  await expect(page.getByRole('heading', { name: 'Pair this phone' })).toBeVisible();
  await expect(
    page.getByText('Enter the 6-digit PIN shown next to the QR code on your PC.'),
  ).toBeVisible();

  const pinField = page.getByLabel(/PIN/);
  const nameField = page.getByLabel('Name this phone');
  await expect(nameField).toHaveValue('Pixel 7');
  await pinField.pressSequentially('12ab3x4567');
  await expect(pinField).toHaveValue('123456');
  // With six digits in, the focus moves on to the button.
  await expect(page.getByRole('button', { name: 'Pair' })).toBeFocused();

  // A wrong PIN keeps the screen, says why and selects the PIN for retyping.
  const wrong = pin === '000000' ? '111111' : '000000';
  await pinField.fill(wrong);
  await page.getByRole('button', { name: 'Pair' }).click();
  await expect(page.locator('#toast')).toContainText('wrong PIN');
  await expect(page.getByRole('heading', { name: 'Pair this phone' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Pair' })).toBeEnabled();
  const selected = await pinField.evaluate((el) =>
    el.value.slice(el.selectionStart, el.selectionEnd),
  );
  expect(selected).toBe(wrong);
  expect(await page.evaluate(() => localStorage.getItem('es_token'))).toBeNull();

  await pinField.fill(pin);
  await nameField.fill('Kitchen phone');
  await page.getByRole('button', { name: 'Pair' }).click();
  await expect(page.locator('#toast')).toContainText(
    'Paired! Add EmberSlate to your home screen for one-tap access.',
  );
  // The fragment is gone, so a reload does not show the pairing screen again.
  expect(page.url()).toBe(program.phoneURL('/'));
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('es_token')));
  expect(stored).toMatch(/^\S{20,}$/);
  await expect(page.locator('#online')).toHaveText('Connected');
  expect(await page.evaluate(() => window.__vibrations)).toContainEqual([10, 40, 18]);

  const devices = await program.admin('GET', '/api/admin/devices');
  expect(JSON.stringify(devices.body)).toContain('Kitchen phone');
  await page.reload();
  await expect(page.getByRole('heading', { name: 'Pair this phone' })).toHaveCount(0);
  await expect(page.locator('[data-button-id]').first()).toBeVisible();
});

test('a used or unknown pairing code shows the unpaired screen with the reason', async () => {
  program = await Program.start();
  browser = await launchBrowser(program);
  const page = await (await phoneContext(browser)).newPage();
  await page.goto(program.phoneURL('/#pair=notARealPairingToken0123'));
  await page.getByLabel(/PIN/).fill('123456');
  await page.getByRole('button', { name: 'Pair' }).click();
  await expect(page.getByRole('heading', { name: 'Connect to your PC' })).toBeVisible();
  await expect(page.getByText(/pairing code expired or already used/).first()).toBeVisible();
  await expect(page.getByText('Pair a phone', { exact: true })).toBeVisible();
  expect(await page.evaluate(() => window.__vibrations)).toContainEqual([40, 60, 40]);
});

test('an untrusted phone is shown how to trust the certificate', async () => {
  program = await Program.start();
  browser = await launchBrowser(program, { trust: false });
  const info = await landingInfo();
  const token = 'abcdefghijklmnopqrstuvwx';
  const page = await (await phoneContext(browser)).newPage();
  await page.goto(program.landingURL(`/p/${token}`));
  await expect(page.getByRole('heading', { name: `Connect to ${info.pcName}` })).toBeVisible();
  await expect(page.getByText('Recommended — trust EmberSlate once (1 minute)')).toBeVisible();
  // An Android phone gets the Android steps and "Advanced → Proceed".
  await expect(page.getByText(/CA certificate/).first()).toBeVisible();
  await expect(page.getByText(/Advanced → Proceed/)).toBeVisible();
  const download = page.getByRole('link', { name: 'Download certificate' });
  await expect(download).toHaveAttribute('href', '/ca.crt');
  await expect(page.getByRole('link', { name: 'Continue' })).toHaveAttribute(
    'href',
    `https://${info.host}:${info.httpsPort}/#pair=${token}`,
  );
  await expect(page.getByText(info.fingerprint)).toBeVisible();
  // Plain-http control is off: no such link.
  await expect(
    page.getByRole('link', { name: 'use EmberSlate without voice over plain http' }),
  ).toHaveCount(0);
  expect(page.url()).toBe(program.landingURL(`/p/${token}`));

  // A path too short for a token carries none; with plain-http control on, that link is offered.
  await program.changeSettings({ allowHttpControl: true });
  await page.goto(program.landingURL('/p/abc'));
  await expect(page.getByRole('link', { name: 'Continue' })).toHaveAttribute(
    'href',
    `https://${info.host}:${info.httpsPort}/`,
  );
  await expect(
    page.getByRole('link', { name: 'use EmberSlate without voice over plain http' }),
  ).toHaveAttribute('href', /\/$/);
});

test('the landing page says so when EmberSlate cannot be reached', async () => {
  program = await Program.start();
  browser = await launchBrowser(program);
  const page = await (await phoneContext(browser)).newPage();
  await page.route('**/api/landing', (route) => route.abort());
  await page.goto(program.landingURL('/p/abc'));
  await expect(page.getByRole('heading', { name: 'Can’t reach EmberSlate' })).toBeVisible();
  await expect(
    page.getByText(
      'Make sure EmberSlate is running on your PC and this phone is on the same Wi-Fi.',
    ),
  ).toBeVisible();
});
