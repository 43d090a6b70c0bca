// Typing and speaking to the Mac: the command bar's search and suggestions, typed commands, and
// voice with the browser's speech recognition (a stand-in the test drives).
'use strict';

const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser, pairedPhone, requestsSeen } = require('./lib/browser');
const { testDeck } = require('./lib/deck');

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

async function openPhone({ url, settings, ...contextOptions } = {}) {
  program = await Program.start({ profiles: testDeck(), settings });
  browser = await launchBrowser(program);
  const page = await (await pairedPhone(browser, program, contextOptions)).newPage();
  const calls = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/') && u.pathname !== '/api/rev') {
      calls.push({ method: r.method(), path: u.pathname, query: u.search, body: r.postDataJSON() });
    }
  });
  await page.goto(url ? url(program) : program.phoneURL('/'));
  await expect(page.locator('[data-button-id]').first()).toBeVisible();
  return { page, calls };
}

const field = (page) => page.getByPlaceholder('Say or type: “open spotify”, “volume 30”…');

async function waitForJournal(pattern) {
  await expect
    .poll(() => program.journal().some((l) => pattern.test(l)), { timeout: 10_000 })
    .toBe(true);
}

test('search as you type, suggestions and typed commands', async () => {
  const { page, calls } = await openPhone();
  const searches = () => calls.filter((c) => c.path === '/api/search');

  // Quick typing asks once, after the typing stops.
  await field(page).pressSequentially('spot', { delay: 20 });
  const list = page.getByRole('listbox');
  await expect(list.getByRole('option', { name: /Spotify/ })).toBeVisible();
  expect(searches().length).toBe(1);
  expect(searches()[0].query).toContain('q=spot');
  expect(searches()[0].query).toContain('profileId=prof0000main');
  await expect(list.getByRole('option', { name: /Spotify/ })).toContainText('Button');

  // Choosing a suggestion twice at once runs it once.
  await list.getByRole('option', { name: /Spotify/ }).evaluate((el) => {
    el.click();
    el.click();
  });
  await waitForJournal(/^open spotify:/);
  await requestsSeen(page);
  expect(calls.filter((c) => c.path === '/api/run')).toEqual([
    {
      method: 'POST',
      path: '/api/run',
      query: '',
      body: { buttonId: 'btn00spotify', confirm: false },
    },
  ]);
  await expect(field(page)).toHaveValue('');
  await expect(page.getByRole('listbox')).toBeHidden();

  // An older answer that arrives late is dropped: the answer to "ne" is held back until the one
  // to "next" is shown.
  const asking = (q) => (r) => new URL(r.url()).searchParams.get('q') === q;
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/api/search?*', async (route) => {
    if (asking('ne')(route.request())) {
      await held;
      await route.fulfill({
        json: { results: [{ id: 'btn:late', name: 'Late answer', kind: 'button' }] },
      });
      return;
    }
    await route.continue();
  });
  const askedEarly = page.waitForRequest(asking('ne'));
  await field(page).fill('ne');
  await askedEarly;
  await field(page).pressSequentially('xt');
  await expect(page.getByRole('option', { name: /Next/ }).first()).toBeVisible();
  release();
  // The page has the late answer in full, and a turn of its event loop to act on it.
  await expect
    .poll(() =>
      page.evaluate(() =>
        performance.getEntriesByType('resource').some((e) => e.name.includes('q=ne&')),
      ),
    )
    .toBe(true);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await expect(page.getByRole('option', { name: /Late answer/ })).toHaveCount(0);
  await expect(page.getByRole('option', { name: /Next/ }).first()).toBeVisible();
  await page.unroute('**/api/search?*');

  // Emptying the field hides the suggestions.
  await field(page).fill('');
  await expect(page.getByRole('listbox')).toBeHidden();

  // Enter runs the sentence on the Mac.
  await field(page).fill('volume 40');
  await field(page).press('Enter');
  await waitForJournal(/set volume output volume 40/);
  expect(calls.filter((c) => c.path === '/api/command').at(-1).body).toEqual({
    text: 'volume 40',
    profileId: 'prof0000main',
    confirm: false,
  });
  await expect(field(page)).toHaveValue('');
  await expect(field(page)).not.toBeFocused();
});

test('a sentence that is not understood says so', async () => {
  const { page } = await openPhone();
  await field(page).fill('xyzzy plugh');
  await field(page).press('Enter');
  await expect(page.locator('#toast')).toContainText('Didn’t catch');
  expect(await page.evaluate(() => window.__vibrations)).toContainEqual([40, 60, 40]);
});

test('voice: what is heard is shown and run, and each failure is explained', async () => {
  const { page, calls } = await openPhone();
  const mic = page.getByRole('button', { name: 'Voice' });
  const speech = (fn, arg) =>
    page.evaluate(([f, a]) => window.__speech.current[f](...a), [fn, arg]);

  await mic.click();
  const overlay = page.getByRole('dialog', { name: 'Listening…' });
  await expect(overlay).toBeVisible();
  await expect(
    overlay.getByText('Try “open Spotify”, “volume 30”, “next song”, “launch Rocket League”'),
  ).toBeVisible();
  const rec = await page.evaluate(() => ({
    lang: window.__speech.current.lang,
    interim: window.__speech.current.interimResults,
    alternatives: window.__speech.current.maxAlternatives,
    continuous: window.__speech.current.continuous,
  }));
  expect(rec).toEqual({ lang: 'en-US', interim: true, alternatives: 1, continuous: false });
  await speech('emit', [[['volume', false]]]);
  await expect(overlay).toContainText('“volume”');
  await speech('emit', [[['volume 30', true]]]);
  await expect(overlay).toContainText('“volume 30”');
  await speech('end', []);
  await expect(overlay).toBeHidden();
  await waitForJournal(/set volume output volume 30/);
  expect(calls.filter((c) => c.path === '/api/command').at(-1).body.text).toBe('volume 30');

  // Cancelled: nothing runs.
  const commands = calls.filter((c) => c.path === '/api/command').length;
  await mic.click();
  await speech('emit', [[['mute', true]]]);
  await page
    .getByRole('dialog', { name: 'Listening…' })
    .getByRole('button', { name: 'Cancel' })
    .click();
  await expect(page.getByRole('dialog', { name: 'Listening…' })).toBeHidden();
  await requestsSeen(page);
  expect(calls.filter((c) => c.path === '/api/command').length).toBe(commands);

  const errors = [
    ['not-allowed', 'Microphone access was blocked — allow it in your browser settings'],
    ['service-not-allowed', 'Microphone access was blocked — allow it in your browser settings'],
    ['no-speech', 'Didn’t hear anything'],
    ['network', 'Voice recognition needs an internet connection on the phone'],
  ];
  for (const [error, text] of errors) {
    await mic.click();
    await expect(page.getByRole('dialog', { name: 'Listening…' })).toBeVisible();
    await speech('fail', [error]);
    await speech('end', []);
    await expect(page.locator('#toast')).toContainText(text);
    await expect(page.getByRole('dialog', { name: 'Listening…' })).toBeHidden();
  }
  expect(calls.filter((c) => c.path === '/api/command').length).toBe(commands);

  // Recognition that cannot start opens the help sheet.
  await page.evaluate(() => (window.__speech.failStart = true));
  await mic.click();
  const help = page.getByRole('dialog', { name: '🎙️ Voice commands' });
  await expect(help).toBeVisible();
  await help.getByRole('button', { name: 'Got it' }).click();
  await expect(help).toBeHidden();
  await expect(field(page)).toBeFocused();
});

test('without speech recognition the microphone explains where voice works', async () => {
  const { page } = await openPhone({ speech: false });
  await page.getByRole('button', { name: 'Voice' }).click();
  const help = page.getByRole('dialog', { name: '🎙️ Voice commands' });
  await expect(help).toBeVisible();
  await expect(help).toContainText('Chrome on Android');
  await expect(help).toContainText('Safari on iPhone');
});

test('over plain http the microphone points to the secure link', async () => {
  const { page } = await openPhone({
    settings: { allowHttpControl: true },
    insecure: true,
    url: (p) => p.landingURL('/'),
  });
  await page.getByRole('button', { name: 'Voice' }).click();
  const help = page.getByRole('dialog', { name: '🎙️ Voice commands' });
  await expect(help).toBeVisible();
  await expect(help.getByRole('link', { name: /https:/ })).toHaveAttribute(
    'href',
    `https://127.0.0.1:${program.httpsPort}/`,
  );
  // The menu tells the same.
  await help.getByRole('button', { name: 'Got it' }).click();
  await page.getByRole('button', { name: 'Menu' }).click();
  await expect(page.getByRole('dialog', { name: 'EmberSlate' })).toContainText(
    'Needs the secure https link',
  );
});
