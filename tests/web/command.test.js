// Typing and speaking to the Mac: the command bar's search and suggestions, typed commands, and
// voice with the browser's speech recognition (a stand-in the test drives).
'use strict';

const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser, pairedPhone, requestsSeen, touchscreen } = require('./lib/browser');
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
  // The shown page goes along, for "next page".
  expect(calls.filter((c) => c.path === '/api/command').at(-1).body).toEqual({
    text: 'volume 40',
    profileId: 'prof0000main',
    pageId: 'page0000home',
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
  // The link names the secure address and hands it a one-time code for this phone's token; the
  // token itself is in no address.
  const link = help.getByRole('link', { name: /https:/ });
  await expect(link).toHaveText(`https://127.0.0.1:${program.httpsPort}/`);
  await expect(link).toHaveAttribute(
    'href',
    new RegExp(`^https://127\\.0\\.0\\.1:${program.httpsPort}/#handoff=[A-Za-z0-9_-]{22,}$`),
  );
  const href = await link.getAttribute('href');
  expect(href).not.toContain(program.phoneToken);
  expect(page.url()).not.toContain(program.phoneToken);
  // The code stands for this phone: the secure page trades it for the token, once.
  const claim = () =>
    fetch(program.landingURL('/api/handoff/claim'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code: href.split('#handoff=')[1] }),
    });
  const first = await claim();
  expect(first.status).toBe(200);
  expect(await first.json()).toEqual({ token: program.phoneToken });
  expect((await claim()).status).toBe(410);
  // The menu tells the same.
  await help.getByRole('button', { name: 'Got it' }).click();
  await page.getByRole('button', { name: 'Menu' }).click();
  await expect(page.getByRole('dialog', { name: 'EmberSlate' })).toContainText(
    'Needs the secure https link',
  );
});

// ---- Choosing a suggestion with a finger. The Home page fills the screen with tiles down to the
// media strip above the command bar, so a suggestion list lies over both; every tile opens a web
// address of its own on the simulated Mac, so whatever runs is seen.
function crowdedDeck() {
  const button = (id, label, target) => ({
    id,
    label,
    icon: '🔘',
    color: '#7c5cff',
    action: { type: 'url', target },
  });
  const tiles = Array.from({ length: 9 }, (_, i) =>
    button(
      `btntile${String(i).padStart(5, '0')}`,
      `Tile ${i + 1}`,
      `https://tile${i + 1}.example/`,
    ),
  );
  const lamps = Array.from({ length: 7 }, (_, i) =>
    button(
      `btnlamp${String(i).padStart(5, '0')}`,
      `Lamp ${i + 1}`,
      `https://lamp${i + 1}.example/`,
    ),
  );
  return [
    {
      id: 'prof0000main',
      name: 'Living room',
      pages: [
        { id: 'page0000home', name: 'Home', columns: 3, buttons: tiles },
        { id: 'page0000lamp', name: 'Lamps', columns: 3, buttons: lamps },
      ],
    },
  ];
}

async function openCrowdedPhone(contextOptions = {}) {
  program = await Program.start({ profiles: crowdedDeck() });
  browser = await launchBrowser(program);
  const page = await (await pairedPhone(browser, program, contextOptions)).newPage();
  const posts = [];
  page.on('request', (r) => {
    if (r.method() === 'POST')
      posts.push({ path: new URL(r.url()).pathname, body: r.postDataJSON() });
  });
  await page.goto(program.phoneURL('/'));
  await expect(page.locator('[data-button-id]').first()).toBeVisible();
  return { page, posts, touch: await touchscreen(page) };
}

// Types `q` and waits for its suggestions; gives each row (`count` of them, when given) with the points of it under which a
// tile or a media button lies once the list is gone.
async function suggestionsFor(page, q, count) {
  await field(page).fill(q);
  await expect(page.getByRole('option').first()).toBeVisible();
  if (count) await expect(page.getByRole('option')).toHaveCount(count);
  return page.evaluate(() => {
    const box = document.querySelector('.suggest');
    const rows = [...box.querySelectorAll('[data-entry]')].map((row) => {
      const r = row.getBoundingClientRect();
      return {
        name: row.querySelector('.name').textContent,
        points: [0.15, 0.3, 0.5, 0.7, 0.85].map((f) => ({
          x: Math.round(r.left + r.width * f),
          y: Math.round(r.top + r.height / 2),
        })),
      };
    });
    const list = box.querySelector('[role="listbox"]');
    const kept = [...list.children];
    box.hidden = true;
    for (const row of rows) {
      row.beneath = row.points
        .map((p) => {
          const hit = document.elementFromPoint(p.x, p.y);
          const what = hit && hit.closest('[data-button-id], .media-btn');
          if (!what) return null;
          return {
            ...p,
            kind: what.classList.contains('media-btn') ? 'media' : 'tile',
            name: what.getAttribute('aria-label'),
          };
        })
        .filter(Boolean);
    }
    box.hidden = false;
    list.replaceChildren(...kept);
    return rows;
  });
}

const lampRun = (name) => ({
  path: '/api/run',
  body: {
    buttonId: `btnlamp${String(Number(name.split(' ')[1]) - 1).padStart(5, '0')}`,
    confirm: false,
  },
});

test('a tapped suggestion runs alone, never with the tile or media button under it', async () => {
  const { page, posts, touch } = await openCrowdedPhone();
  const cases = [
    { under: 'tile', hold: 0 },
    { under: 'tile', hold: 30 },
    { under: 'tile', hold: 100 },
    { under: 'media', hold: 0 },
    { under: 'media', hold: 30 },
    { under: 'media', hold: 100 },
  ];
  for (const { under, hold } of cases) {
    const what = `a ${hold} ms tap over a ${under}`;
    // A fresh page each time: two choices within 400 ms count as one.
    await page.reload();
    await expect(page.locator('[data-button-id]').first()).toBeVisible();
    const rows = await suggestionsFor(page, 'lamp', 7);
    const row = rows.find((r) => r.beneath.some((b) => b.kind === under));
    expect(row, `${what}: no suggestion lies over a ${under}`).toBeTruthy();
    const point = row.beneath.find((b) => b.kind === under);
    const journalBefore = program.journal().length;
    posts.length = 0;

    await touch('touchStart', point.x, point.y);
    // The finger stays down this long: part of the gesture, not a wait for an answer.
    if (hold) await page.waitForTimeout(hold);
    await touch('touchEnd');

    const target = `https://lamp${row.name.split(' ')[1]}.example/`;
    await waitForJournal(new RegExp(`^open ${target.replaceAll('.', '\\.')}`));
    await requestsSeen(page);
    expect(posts, what).toEqual([lampRun(row.name)]);
    expect(program.journal().slice(journalBefore), what).toEqual([`open ${target}`]);
    await expect(page.getByRole('listbox'), what).toBeHidden();
    await expect(field(page), what).toHaveValue('');
  }
});

test('a suggestion still runs by a mouse click or the keyboard, once', async () => {
  const { page, posts } = await openCrowdedPhone({ hasTouch: false, isMobile: false });
  // The page's timers are the test's to move on: the list outlives a long press or a slow key.
  await page.clock.install();
  const ways = {
    mouse: async (option) => {
      const box = await option.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.clock.runFor(1_000);
      await requestsSeen(page);
      expect(posts, 'a press alone runs nothing').toEqual([]);
      await expect(option).toBeVisible();
      await page.mouse.up();
    },
    keyboard: async (option) => {
      await option.focus();
      await page.clock.runFor(1_000);
      await expect(option).toBeVisible();
      await page.keyboard.press('Enter');
    },
  };
  for (const [way, choose] of Object.entries(ways)) {
    await page.reload();
    await expect(page.locator('[data-button-id]').first()).toBeVisible();
    await suggestionsFor(page, 'lamp 3');
    posts.length = 0;
    await choose(page.getByRole('option', { name: /Lamp 3/ }));
    await waitForJournal(/^open https:\/\/lamp3\.example\//);
    await requestsSeen(page);
    expect(posts, way).toEqual([lampRun('Lamp 3')]);
    await expect(page.getByRole('listbox'), way).toBeHidden();
  }
});

test('a finger dragged over a long suggestion list scrolls it and runs nothing', async () => {
  // A short screen (a phone held sideways, or with its keyboard up): seven rows do not fit.
  const { page, posts, touch } = await openCrowdedPhone({ viewport: { width: 412, height: 560 } });
  const rows = await suggestionsFor(page, 'lamp', 7);
  const list = page.getByRole('listbox');
  const scrolled = () => list.evaluate((l) => l.scrollTop);
  expect(await list.evaluate((l) => l.scrollHeight > l.clientHeight)).toBe(true);
  const start = rows[1].points[2];
  posts.length = 0;
  await touch('touchStart', start.x, start.y);
  for (let step = 1; step <= 8; step++) await touch('touchMove', start.x, start.y - step * 15);
  await touch('touchEnd');
  await expect.poll(scrolled).toBeGreaterThan(0);
  await requestsSeen(page);
  expect(posts).toEqual([]);
  await expect(list).toBeVisible();
  expect(program.journal().filter((l) => l.startsWith('open '))).toEqual([]);
});
