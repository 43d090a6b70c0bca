// The phone in the hand: the deck with its pages, running buttons on the Mac, confirmations, the
// Mac pausing or forgetting the phone, going offline, staying current, the menu and profiles.
'use strict';

const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser, phoneContext, pairedPhone, requestsSeen } = require('./lib/browser');
const { testDeck } = require('./lib/deck');
const { shoot, noSeriousViolations } = require('./lib/screens');

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

async function openPhone({ fakeClock = false, ...options } = {}) {
  program = await Program.start({ profiles: testDeck(), ...options });
  browser = await launchBrowser(program);
  const context = await pairedPhone(browser, program);
  const page = await context.newPage();
  if (fakeClock) await page.clock.install();
  const posts = [];
  page.on('request', (r) => {
    if (r.method() !== 'GET')
      posts.push({ url: new URL(r.url()).pathname, body: r.postDataJSON() });
  });
  await page.goto(program.phoneURL('/'));
  await expect(page.locator('[data-button-id]').first()).toBeVisible();
  return { page, posts };
}

const chip = (page, name) => page.getByRole('button', { name, exact: true });
const tile = (page, id) => page.locator(`[data-button-id="${id}"]`);

async function waitForJournal(pattern) {
  await expect
    .poll(() => program.journal().some((l) => pattern.test(l)), { timeout: 10_000 })
    .toBe(true);
}

test('pages, chips, dots and running buttons on the Mac', async () => {
  const { page, posts } = await openPhone();
  const info = await (await fetch(program.landingURL('/api/landing'))).json();
  await expect(page.getByText(info.pcName).first()).toBeVisible();
  await expect(page.locator('#online')).toHaveText('Connected');

  // The profile chip, one chip per page, a dot per page; Home first.
  await expect(page.getByRole('button', { name: /Living room/ })).toBeVisible();
  for (const name of ['Home', 'Music', 'Games']) await expect(chip(page, name)).toBeVisible();
  await expect(chip(page, 'Home')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.locator('.dot')).toHaveCount(3);
  await expect(page.locator('.dot').nth(0)).toHaveAttribute('aria-current', 'true');
  await expect(tile(page, 'btn00000enter')).toHaveAccessibleName(/Enter/);

  // A chip scrolls to its page; the chips and dots follow.
  await chip(page, 'Music').click();
  await expect(chip(page, 'Music')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.locator('.dot').nth(1)).toHaveAttribute('aria-current', 'true');

  // Swiping the pager to the last page is followed too.
  await page.locator('[data-page-id="page000games"]').evaluate((el) => {
    el.parentElement.scrollTo({ left: el.offsetLeft, behavior: 'instant' });
  });
  await expect(chip(page, 'Games')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByText('No buttons yet. Tap ✏️ to add some.')).toBeVisible();

  // A page button switches pages on the phone alone.
  await chip(page, 'Home').click();
  await expect(chip(page, 'Home')).toHaveAttribute('aria-pressed', 'true');
  posts.length = 0;
  await tile(page, 'btn000000jump').click();
  await expect(chip(page, 'Games')).toHaveAttribute('aria-pressed', 'true');
  expect(posts).toEqual([]);

  // A button runs on the Mac: the simulated Mac presses Return.
  await chip(page, 'Home').click();
  await tile(page, 'btn00000enter').click();
  await waitForJournal(/^key 36 down/);
  expect(posts).toContainEqual({
    url: '/api/run',
    body: { buttonId: 'btn00000enter', confirm: false },
  });
  await expect(page.locator('#toast')).toBeVisible();
  const vibrations = await page.evaluate(() => window.__vibrations);
  expect(vibrations).toContainEqual([12]);
  expect(vibrations).toContainEqual([10, 40, 18]);

  // A button that asks first: Cancel sends nothing more, the confirm button sends confirm: true.
  posts.length = 0;
  await tile(page, 'btn000000lock').click();
  const ask = page.getByRole('dialog');
  await expect(ask).toBeVisible();
  await ask.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await requestsSeen(page);
  expect(posts).toEqual([{ url: '/api/run', body: { buttonId: 'btn000000lock', confirm: false } }]);
  // Locking is Control-Command-Q on the simulated Mac.
  expect(program.journal().join('\n')).not.toMatch(/^key 12 down/m);

  await tile(page, 'btn000000lock').click();
  await page
    .getByRole('dialog')
    .getByRole('button', { name: /Yes, do it|Lock/ })
    .last()
    .click();
  await expect.poll(() => posts.length).toBe(3);
  expect(posts[2]).toEqual({ url: '/api/run', body: { buttonId: 'btn000000lock', confirm: true } });
  await waitForJournal(/^key 12 down/);

  // The media strip runs its commands.
  const strip = page.getByLabel('Media controls');
  await expect(strip).toBeVisible();
  await strip.getByRole('button', { name: 'Next' }).click();
  await waitForJournal(/^media 17 down/);
  expect(posts.at(-1)).toEqual({
    url: '/api/command',
    body: { text: 'next', profileId: 'prof0000main', pageId: 'page0000home', confirm: false },
  });
});

test('paused, forgotten and unreachable', async () => {
  const { page } = await openPhone();

  await program.changeSettings({ paused: true });
  await tile(page, 'btn00000enter').click();
  await expect(page.locator('#toast')).toContainText('EmberSlate is paused on the PC');
  expect(await page.evaluate(() => window.__vibrations)).toContainEqual([40, 60, 40]);
  await program.changeSettings({ paused: false });

  // The device removed on the Mac: the next request forgets the token.
  const removed = await program.admin('DELETE', `/api/admin/devices/${program.deviceId}`);
  expect(removed.status).toBe(200);
  await tile(page, 'btn00000enter').click();
  await expect(
    page.getByText(
      'This phone isn’t paired with the PC anymore. Scan a fresh QR code to reconnect.',
    ),
  ).toBeVisible();
  await expect(page.getByRole('heading', { name: 'Connect to your PC' })).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('es_token'))).toBeNull();
});

test('offline when the program stops, noticed as soon as the phone comes back', async () => {
  const { page } = await openPhone({ fakeClock: true });
  // The page's timers stand still from here on: no polling round can notice the stop.
  await page.clock.pauseAt(Date.now() + 1_000);
  await program.stop();
  await expect(page.locator('#online')).toHaveText('Connected');
  // The phone was put away and taken out again: the app asks at once.
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await expect(page.locator('#online')).toHaveText('Offline', { timeout: 1_500 });
  await tile(page, 'btn00000enter').click();
  await expect(page.locator('#online')).toHaveText('Offline');
  await expect(page.locator('#toast')).toContainText(
    'Can’t reach your PC — is EmberSlate running and is this phone on the same Wi-Fi?',
  );
});

test('staying current, but never under an open sheet', async () => {
  const { page } = await openPhone({ fakeClock: true });
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'midnight');
  await expect(page.locator('meta[name="theme-color"]')).toHaveAttribute('content', '#0a0c12');
  // The page's time moves only when the test moves it, a polling round (5 s) at a time.
  await page.clock.pauseAt(Date.now() + 1_000);
  const revs = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/rev') revs.push(r);
  });

  // A change on the Mac reaches the phone by itself.
  await program.changeSettings({ mediaStrip: false });
  await page.clock.runFor(5_000);
  await expect(page.getByLabel('Media controls')).toHaveCount(0);

  // While a sheet is open the phone does not even ask.
  await page.getByRole('button', { name: 'Menu' }).click();
  await expect(page.getByRole('dialog', { name: 'EmberSlate' })).toBeVisible();
  await program.changeSettings({ theme: 'ocean' });
  const asked = revs.length;
  await page.clock.runFor(15_000);
  await requestsSeen(page);
  expect(revs.length).toBe(asked);
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'midnight');
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog')).toHaveCount(0);
  // The next round takes the change, and the browser's bar the theme's colour.
  await page.clock.runFor(5_000);
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'ocean');
  await expect(page.locator('meta[name="theme-color"]')).toHaveAttribute('content', '#06131c');
});

test('profiles, the menu and unpairing', async () => {
  const { page } = await openPhone({ settings: { allowPhoneEdit: false } });

  // Editing is off for phones.
  await page.getByRole('button', { name: 'Edit' }).click();
  await expect(page.locator('#toast')).toContainText(
    'Editing from phones is off — change it in EmberSlate on the PC',
  );

  // Choosing a profile changes what this phone shows, and only here.
  await page.getByRole('button', { name: /Living room/ }).click();
  const profiles = page.getByRole('dialog', { name: 'Profiles' });
  await expect(profiles).toBeVisible();
  await expect(profiles.getByText('3 pages')).toBeVisible();
  await expect(profiles.getByText('1 page', { exact: true })).toBeVisible();
  await profiles.getByRole('button', { name: 'Use' }).last().click();
  await expect(chip(page, 'Desk')).toBeVisible();
  expect(JSON.parse(await page.evaluate(() => localStorage.getItem('es_profile')))).toBe(
    'prof000work0',
  );
  const state = await program.admin('GET', '/api/state');
  expect(state.body.activeProfile).toBe('prof0000main');
  await page.reload();
  await expect(chip(page, 'Desk')).toBeVisible();

  // The menu: vibration off, screen kept awake, this phone's name, then unpairing.
  await page.getByRole('button', { name: 'Menu' }).click();
  const menu = page.getByRole('dialog', { name: 'EmberSlate' });
  await expect(menu.getByText('Test phone')).toBeVisible();
  await menu.getByRole('checkbox', { name: /Vibrate on tap/ }).uncheck();
  expect(JSON.parse(await page.evaluate(() => localStorage.getItem('es_haptics')))).toBe(false);
  await menu.getByRole('checkbox', { name: /Keep screen awake/ }).check();
  expect(JSON.parse(await page.evaluate(() => localStorage.getItem('es_wake')))).toBe(true);
  await menu.getByRole('button', { name: 'Unpair this phone' }).click();
  const ask = page.getByRole('dialog', {
    name: 'Unpair this phone? You’ll need to scan the QR code again.',
  });
  await ask.getByRole('button', { name: 'Unpair' }).click();
  await expect(page.getByRole('heading', { name: 'Connect to your PC' })).toBeVisible();
  const devices = await program.admin('GET', '/api/admin/devices');
  expect(JSON.stringify(devices.body)).not.toContain(program.deviceId);
  await page.evaluate(() => (window.__vibrations = []));
  expect(await page.evaluate(() => localStorage.getItem('es_token'))).toBeNull();
});

test('the service worker is registered on the secure phone page only', async () => {
  const { page } = await openPhone();
  const scope = await page.evaluate(async () => (await navigator.serviceWorker.ready).scope);
  expect(scope).toBe(program.phoneURL('/'));

  // The phone loaded its own modules, not the settings page's nor the editor's, and the worker
  // keeps every one of them for the times the PC is off.
  const modules = await page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .map((e) => new URL(e.name).pathname)
      .filter((p) => p.startsWith('/app/')),
  );
  expect(modules).toContain('/app/phone.js');
  for (const other of ['admin.js', 'editor.js', 'button-editor.js', 'layout.js']) {
    expect(modules).not.toContain(`/app/${other}`);
  }
  const kept = await page.evaluate(
    (paths) => Promise.all(paths.map(async (p) => Boolean(await caches.match(p)))),
    modules,
  );
  expect(kept).toEqual(modules.map(() => true));

  const settings = await browser.newContext();
  await settings.addInitScript(() => {
    const register = ServiceWorkerContainer.prototype.register;
    ServiceWorkerContainer.prototype.register = function (...args) {
      window.__registered = true;
      return register.apply(this, args);
    };
  });
  const admin = await settings.newPage();
  await admin.goto(program.adminURL(`/#k=${program.adminKey}&tab=deck`));
  await expect(admin.locator('[data-button-id]').first()).toBeVisible();
  // Loaded, and a turn of the event loop after its load handlers ran.
  await admin.waitForFunction(() => document.readyState === 'complete');
  await admin.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  expect(await admin.evaluate(() => window.__registered)).toBeUndefined();
  expect(
    await admin.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length),
  ).toBe(0);
});

test('a large deck draws the pages near the one shown, not all of them', async () => {
  const pages = Array.from({ length: 20 }, (_, p) => ({
    id: `bigpage${String(p).padStart(5, '0')}`,
    name: `P${p + 1}`,
    columns: 5,
    buttons: Array.from({ length: 30 }, (_, b) => ({
      id: `big${String(p).padStart(3, '0')}btn${String(b).padStart(3, '0')}`,
      label: `Key ${p + 1}.${b + 1}`,
      icon: '🔘',
      action: { type: 'keys', target: 'enter' },
    })),
  }));
  const { page } = await openPhone({ profiles: [{ id: 'bigprofile01', name: 'Big', pages }] });
  await expect(page.locator('[data-page-id]')).toHaveCount(20);
  const drawn = await page.locator('[data-button-id]').count();
  expect(drawn).toBeGreaterThanOrEqual(30);
  expect(drawn).toBeLessThanOrEqual(90);

  // Far pages are drawn when they come near.
  await chip(page, 'P12').click();
  await expect(chip(page, 'P12')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.locator('[data-button-id="big011btn029"]')).toBeVisible();
  await page.locator('[data-button-id="big011btn000"]').click();
  await waitForJournal(/^key 36 down/);
});

test('sheets close by the backdrop or a swipe down, and a missing library picture falls back', async () => {
  const deck = testDeck();
  deck[0].pages[0].buttons.push({
    id: 'btn00libicon',
    label: 'Old game',
    icon: 'lib:steam:nosuchgame',
    color: '#22d3c5',
    action: { type: 'url', target: 'https://example.com' },
  });
  const { page } = await openPhone({ profiles: deck });
  // The picture cannot be had: the app's fallback stands in its place.
  await expect(page.locator('[data-button-id="btn00libicon"]')).toContainText('🚀');
  await expect(page.locator('[data-button-id="btn00libicon"] img')).toHaveCount(0);

  const menu = () => page.getByRole('dialog', { name: 'EmberSlate' });
  await page.getByRole('button', { name: 'Menu' }).click();
  await expect(menu()).toBeVisible();
  await page.mouse.click(20, 20); // the dimmed backdrop above the sheet
  await expect(page.getByRole('dialog')).toHaveCount(0);

  // A short pull leaves the sheet where it is; one of more than 110 pixels closes it.
  const swipe = (distance) =>
    menu().evaluate((panel, dy) => {
      const touch = (y) => new Touch({ identifier: 1, target: panel, clientX: 100, clientY: y });
      const send = (type, y) =>
        panel.dispatchEvent(
          new TouchEvent(type, {
            bubbles: true,
            touches: type === 'touchend' ? [] : [touch(y)],
            changedTouches: [touch(y)],
          }),
        );
      send('touchstart', 300);
      send('touchmove', 300 + dy);
      send('touchend', 300 + dy);
    }, distance);
  await page.getByRole('button', { name: 'Menu' }).click();
  await expect(menu()).toBeVisible();
  // The sheet hears the whole swipe at once: what it does about it is done by now.
  await swipe(60);
  await expect(menu()).toBeVisible();
  await expect(menu()).toHaveCSS('transform', 'none');
  await swipe(150);
  await expect(page.getByRole('dialog')).toHaveCount(0);
});

test('a start while the computer is paused or out of reach says which, and comes up by itself', async () => {
  const { page } = await openPhone({ fakeClock: true });
  // Started once, the page is kept by the service worker for the times the program is off.
  await page.waitForFunction(() => Boolean(navigator.serviceWorker.controller));
  // From here on the page's timers move only when the test moves them.
  await page.clock.pauseAt(Date.now() + 1_000);
  const header = page.locator('#online');

  // While the main screen is up, the header follows a pause and a resume at the next poll.
  await program.changeSettings({ paused: true });
  await page.clock.runFor(5_000);
  await expect(header).toHaveText('Paused');
  await program.changeSettings({ paused: false });
  await page.clock.runFor(5_000);
  await expect(header).toHaveText('Connected');

  const downs = {
    paused: {
      down: () => program.changeSettings({ paused: true }),
      up: () => program.changeSettings({ paused: false }),
      title: 'Paused',
      text: 'EmberSlate is paused on the PC',
    },
    offline: {
      down: () => program.stop(),
      // The same ports again, as the program finds them after a restart.
      up: async () => expect(await program.launch()).toBe(true),
      title: 'Can’t reach your PC',
      text: 'Can’t reach your PC — is EmberSlate running and is this phone on the same Wi-Fi?',
    },
  };
  const nudges = {
    'a few seconds later': () => page.clock.runFor(5_000),
    'when the phone is taken out again': () =>
      page.evaluate(() => document.dispatchEvent(new Event('visibilitychange'))),
  };
  for (const [state, { down, up, title, text }] of Object.entries(downs)) {
    for (const [when, nudge] of Object.entries(nudges)) {
      const what = `${state}, back ${when}`;
      await down();
      await page.reload();
      await expect(page.getByRole('heading', { level: 1 }), what).toHaveText(title);
      await expect(page.getByText(text, { exact: true }), what).toBeVisible();
      await expect(page.locator('[data-button-id]'), what).toHaveCount(0);

      // Back on the computer: nothing changes until the page tries again, which it does without
      // a tap.
      await up();
      await requestsSeen(page);
      await expect(page.getByRole('heading', { level: 1 }), what).toHaveText(title);
      await nudge();
      await expect(tile(page, 'btn00000enter'), what).toBeVisible();
      await expect(header, what).toHaveText('Connected');
    }
  }
});

test.describe('the phone as it starts', { tag: '@screens' }, () => {
  for (const theme of ['midnight', 'light']) {
    test(`the paused header, the start cards and pairing again, ${theme} theme`, async () => {
      program = await Program.start({ profiles: testDeck(), settings: { theme } });
      browser = await launchBrowser(program);
      const screens = { pixel: { width: 412, height: 915 }, iphone: { width: 390, height: 844 } };
      for (const [phone, viewport] of Object.entries(screens)) {
        const name = (screen) => `${screen}-${theme}-${phone}`;
        const page = await (await pairedPhone(browser, program, { viewport })).newPage();
        await page.goto(program.phoneURL('/'));
        await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
        await program.changeSettings({ paused: true });
        // The next poll finds the computer paused.
        await expect(page.locator('#online')).toHaveText('Paused');
        await noSeriousViolations(page, name('main screen paused'));
        await shoot(page, name('main-paused'));

        await page.reload();
        await expect(page.getByRole('heading', { name: 'Paused' })).toBeVisible();
        // In the theme the phone showed last, though the state with the theme cannot be had.
        await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
        await noSeriousViolations(page, name('paused card'));
        await shoot(page, name('start-paused'));
        await program.changeSettings({ paused: false });

        await page.route('**/api/state', (route) => route.abort());
        await page.reload();
        await expect(page.getByRole('heading', { name: 'Can’t reach your PC' })).toBeVisible();
        await noSeriousViolations(page, name('offline card'));
        await shoot(page, name('start-offline'));
        await page.context().close();

        const fresh = await (await phoneContext(browser, { viewport })).newPage();
        await fresh.goto(program.phoneURL('/#handoff=a-code-from-the-plain-page'));
        await expect(
          fresh.getByRole('heading', { name: 'Pair again on the secure link' }),
        ).toBeVisible();
        await noSeriousViolations(fresh, name('pair again card'));
        await shoot(fresh, name('pair-again'));
        await fresh.context().close();
      }
    });
  }
});
