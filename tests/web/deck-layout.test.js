// The deck on every screen: tiles at every column count a page can have, on narrow and wide
// phones, a phone on its side and a desktop; what each tile is called for a screen reader; and the
// contrast of the controls around the deck in every theme.
'use strict';

const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser, pairedPhone, touchscreen } = require('./lib/browser');
const { COLUMNS, columnsDeck } = require('./lib/deck');
const { noSeriousViolations } = require('./lib/screens');
const AxeBuilder = require('@axe-core/playwright').default;

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

const THEMES = ['midnight', 'oled', 'arcade', 'ocean', 'sunset', 'light'];

const button = (id, label, icon, action) => ({ id, label, icon, color: '#3d8bfd', action });

// `insets`: the screen's safe-area insets, as a phone with a notch or rounded corners has them.
async function openDeck(viewport, { settings = {}, insets } = {}) {
  program = await Program.start({ profiles: columnsDeck(), settings });
  browser = await launchBrowser(program);
  const page = await (await pairedPhone(browser, program, { viewport })).newPage();
  if (insets) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setSafeAreaInsetsOverride', { insets });
  }
  await page.goto(program.phoneURL('/'));
  await expect(page.locator('[data-button-id]').first()).toBeVisible();
  return page;
}

const chip = (page, name) => page.getByRole('button', { name, exact: true });

async function showColumns(page, cols) {
  await chip(page, `${cols} per row`).click();
  await expect(chip(page, `${cols} per row`)).toHaveAttribute('aria-pressed', 'true');
  // At rest: the pager has snapped to the page.
  await expect
    .poll(() =>
      page.evaluate((id) => {
        const p = document.querySelector(`[data-page-id="${id}"]`);
        return Math.abs(
          p.getBoundingClientRect().left - p.parentElement.getBoundingClientRect().left,
        );
      }, `page0000col${cols}`),
    )
    .toBeLessThan(1);
}

// Everything wrong with the shown page's tiles, in words (an empty list when all is well).
function tileFaults(pageId) {
  const faults = [];
  const page = document.querySelector(`[data-page-id="${pageId}"]`);
  const bar = document.querySelector('.cmdbar').getBoundingClientRect();
  const pageBox = page.getBoundingClientRect();
  // What can be seen of the deck: above the command bar and inside the page's own box.
  const seenBottom = Math.min(bar.top, pageBox.bottom, window.innerHeight);
  const inside = (r, box) =>
    r.left >= box.left - 0.5 &&
    r.right <= box.right + 0.5 &&
    r.top >= box.top - 0.5 &&
    r.bottom <= box.bottom + 0.5;
  // The boxes of each word of a text, one list per word.
  const wordBoxes = (node) => {
    const out = [];
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      for (const m of t.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(t, m.index);
        range.setEnd(t, m.index + m[0].length);
        out.push({
          word: m[0],
          rects: [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0),
        });
      }
    }
    return out;
  };
  let wholeRows = 0;
  for (const tile of page.querySelectorAll('[data-button-id]')) {
    const id = tile.dataset.buttonId;
    const box = tile.getBoundingClientRect();
    if (box.top < seenBottom - 0.5 && box.bottom > seenBottom + 0.5) {
      faults.push(`${id}: cut by the bottom of the deck (${box.top}–${box.bottom}, ${seenBottom})`);
    }
    if (box.bottom <= seenBottom + 0.5) wholeRows++;
    const label = tile.querySelector('.label');
    if (label && label.textContent.trim()) {
      const lb = label.getBoundingClientRect();
      const size = parseFloat(getComputedStyle(label).fontSize);
      if (lb.height < 8 || lb.width < 8 || size < 8) {
        faults.push(`${id}: label not shown (${lb.width}×${lb.height}, ${size}px)`);
      }
      const lines = new Set();
      for (const { word, rects } of wordBoxes(label)) {
        const tops = new Set(rects.map((r) => Math.round(r.top)));
        if (tops.size > 1) faults.push(`${id}: “${word}” split over ${tops.size} lines`);
        // Words past the second line are hidden by the label's box; the others are lines shown.
        for (const r of rects) if (r.top < lb.bottom - 1) lines.add(Math.round(r.top));
      }
      if (lines.size > 2) faults.push(`${id}: label on ${lines.size} lines`);
      if (!inside(lb, box)) faults.push(`${id}: label outside its tile`);
    }
    const icon = tile.querySelector('.ico');
    if (icon && /^[A-Za-z0-9+]+$/.test(icon.textContent)) {
      for (const { word, rects } of wordBoxes(icon)) {
        for (const r of rects) {
          if (!inside(r, box)) faults.push(`${id}: text icon “${word}” outside its tile`);
        }
      }
    }
    if (icon && label) {
      const ib = icon.getBoundingClientRect();
      if (ib.bottom > label.getBoundingClientRect().top + 1) {
        faults.push(`${id}: icon over the label`);
      }
    }
  }
  if (!wholeRows) faults.push('no whole tile in view');
  return faults;
}

// What of the main screen lies in the left or right inset: tiles, the header's buttons, the shown
// page's chip, the media strip and the command bar each stay clear of them.
function insetFaults([left, right]) {
  const faults = [];
  const edge = window.innerWidth - right;
  const parts = [
    ...document.querySelectorAll('[data-button-id]'),
    ...document.querySelectorAll('.top > *, .media-btn, .cmd-input, .mic'),
    document.querySelector('.page-chip[aria-pressed="true"]'),
  ];
  for (const node of parts) {
    const r = node.getBoundingClientRect();
    // Tiles of pages to either side of the shown one are off the screen, not in an inset.
    if (r.right <= 0 || r.left >= window.innerWidth) continue;
    if (r.left < left - 0.5 || r.right > edge + 0.5) {
      faults.push(
        `${node.className || node.tagName} at ${r.left}–${r.right}, not in ${left}–${edge}`,
      );
    }
  }
  return faults;
}

// A finger moving across the middle of the deck by (dx, dy) times its size, as touch events, one
// move a frame as a real finger's come.
async function swipe(page, dx, dy) {
  const box = await page.locator('.pager').boundingBox();
  const top = Math.max(box.y, 0);
  const bottom = Math.min(box.y + box.height, page.viewportSize().height);
  const from = { x: box.x + box.width * (dx < 0 ? 0.8 : 0.5), y: (top + bottom) / 2 };
  if (dy < 0) from.y = top + (bottom - top) * 0.85;
  const to = { x: from.x + box.width * dx, y: from.y + (bottom - top) * dy };
  const finger = await touchscreen(page);
  const touch = (type, { x, y }) => finger(type, x, y);
  await touch('touchStart', from);
  for (let i = 1; i <= 20; i++) {
    const at = { x: from.x + ((to.x - from.x) * i) / 20, y: from.y + ((to.y - from.y) * i) / 20 };
    await touch('touchMove', at);
    await page.evaluate(() => new Promise(requestAnimationFrame));
  }
  await touch('touchEnd', to);
}

const SCREENS = [
  { name: 'a narrow phone', viewport: { width: 360, height: 780 } },
  { name: 'a wide phone', viewport: { width: 412, height: 915 } },
  { name: 'a phone on its side', viewport: { width: 915, height: 412 } },
  {
    name: 'a small phone on its side, notch and all',
    viewport: { width: 740, height: 360 },
    insets: { left: 44, right: 44, top: 0, bottom: 21 },
  },
];

for (const screen of SCREENS) {
  test(`every column count on ${screen.name}: whole words, two lines, whole rows`, async () => {
    const page = await openDeck(screen.viewport, { insets: screen.insets });
    for (const cols of COLUMNS) {
      await showColumns(page, cols);
      expect(await page.evaluate(tileFaults, `page0000col${cols}`), `${cols} per row`).toEqual([]);
      if (screen.insets) {
        const { left, right } = screen.insets;
        expect(await page.evaluate(insetFaults, [left, right]), `${cols} per row`).toEqual([]);
      }
    }
  });
}

test('swiping pages never moves the document up or down', async () => {
  // Pages with more rows than the screen holds: two per row on a phone, three on its side.
  for (const { viewport, cols } of [
    { viewport: { width: 412, height: 915 }, cols: 2 },
    { viewport: { width: 915, height: 412 }, cols: 3 },
  ]) {
    const page = await openDeck(viewport);
    await showColumns(page, cols);
    // The deck scrolled down, as a finger reading the lower rows would.
    await swipe(page, 0, -0.6);
    await expect
      .poll(() =>
        page.evaluate(
          (id) => window.scrollY + document.querySelector(`[data-page-id="${id}"]`).scrollTop,
          `page0000col${cols}`,
        ),
      )
      .toBeGreaterThan(0);
    const before = await page.evaluate(() => ({
      scrollY: window.scrollY,
      pagerTop: document.querySelector('.pager').getBoundingClientRect().top,
    }));
    // A finger swiping sideways drifts up or down a little.
    await swipe(page, -0.6, 0.1);
    await expect(chip(page, `${cols + 1} per row`)).toHaveAttribute('aria-pressed', 'true');
    const after = await page.evaluate(() => ({
      scrollY: window.scrollY,
      pagerTop: document.querySelector('.pager').getBoundingClientRect().top,
    }));
    expect(after, `swiping from ${cols} per row`).toEqual(before);
    await browser.close();
    await program.dispose();
    browser = program = undefined;
  }
});

// The name a screen reader gives each tile contains what the tile shows in words, and a tile with
// nothing but a picture is named by what it does.
test('every tile has a name, and it contains the tile’s text', async () => {
  const cases = [
    { icon: '↩️', label: 'Enter', action: { type: 'keys', target: 'enter' }, name: 'Enter' },
    { icon: 'F11', label: 'Fullscreen', action: { type: 'keys', target: 'f11' }, name: /F11/ },
    { icon: 'F5', label: '', action: { type: 'keys', target: 'f5' }, name: 'F5' },
    { icon: '🔒', label: '', action: { type: 'system', target: 'lock' }, name: 'Lock' },
    { icon: '⏭️', label: '', action: { type: 'media', target: 'next' }, name: 'Next track' },
    { icon: '✂️', label: '', action: { type: 'keys', target: 'cmd+x' }, name: 'Press cmd+x' },
    { icon: '', label: '', action: { type: 'url', target: 'spotify:' }, name: 'Open spotify:' },
    {
      icon: '🎮',
      label: '',
      action: { type: 'page', target: 'page0000game' },
      name: 'Go to Games',
    },
  ];
  const profiles = [
    {
      id: 'prof0000name',
      name: 'Names',
      pages: [
        {
          id: 'page0000name',
          name: 'Home',
          columns: 4,
          buttons: cases.map((c, i) => button(`btn0000name${i}`, c.label, c.icon, c.action)),
        },
        { id: 'page0000game', name: 'Games', columns: 3, buttons: [] },
      ],
    },
  ];
  program = await Program.start({ profiles });
  browser = await launchBrowser(program);
  const page = await (await pairedPhone(browser, program)).newPage();
  await page.goto(program.phoneURL('/'));
  await expect(page.locator('[data-button-id]').first()).toBeVisible();
  for (const [i, c] of cases.entries()) {
    const tile = page.locator(`[data-button-id="btn0000name${i}"]`);
    await expect(tile, `${c.icon} ${c.label}`).toHaveAccessibleName(c.name);
    // Each word the tile shows in letters is in that name, in the order shown.
    const name = /^- button "(.*)"/.exec(await tile.ariaSnapshot())[1];
    const shown = await tile.evaluate((node) => node.innerText.replace(/\s+/g, ' ').trim());
    expect(name, `${c.icon} ${c.label}`).toContain(
      shown.replace(/\p{Extended_Pictographic}\ufe0f?/gu, '').trim(),
    );
  }
  // The rule that a visible text is part of the name is one axe runs only when asked.
  const result = await new AxeBuilder({ page })
    .include('.deck')
    .options({ rules: { 'label-content-name-mismatch': { enabled: true } } })
    .analyze();
  expect(result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target)}`)).toEqual([]);
});

// WCAG's contrast ratio of two colours, each as the browser writes it ("rgb(…)" or "color(srgb …)").
function contrastOf() {
  const rgb = (c) => {
    const probe = document.createElement('canvas').getContext('2d');
    probe.fillStyle = c;
    probe.fillRect(0, 0, 1, 1);
    return [...probe.getImageData(0, 0, 1, 1).data].slice(0, 3);
  };
  const lum = (c) => {
    const [r, g, b] = rgb(c).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  window.__contrast = (a, b) => {
    const [x, y] = [lum(a), lum(b)];
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };
}

test('every theme: the deck passes axe, and the controls around it show at 3:1', async () => {
  program = await Program.start({ profiles: columnsDeck() });
  browser = await launchBrowser(program);
  const page = await (await pairedPhone(browser, program)).newPage();
  for (const theme of THEMES) {
    await program.changeSettings({ theme });
    await page.goto(program.phoneURL('/'));
    await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
    await expect(page.locator('[data-button-id]').first()).toBeVisible();
    await noSeriousViolations(page, `deck, ${theme}`);
    await page.evaluate(contrastOf);

    // The microphone's glyph on both ends of its gradient; the command field's edge on the bar.
    const around = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const glyph = getComputedStyle(document.querySelector('.mic')).color;
      const field = getComputedStyle(document.querySelector('.cmd-input')).borderTopColor;
      const bar = getComputedStyle(document.querySelector('.cmdbar')).backgroundColor;
      return {
        micOnAccent: window.__contrast(glyph, root.getPropertyValue('--accent')),
        micOnAccent2: window.__contrast(glyph, root.getPropertyValue('--accent2')),
        fieldEdge: window.__contrast(field, bar),
      };
    });
    for (const [what, ratio] of Object.entries(around)) {
      expect(ratio, `${what}, ${theme}`).toBeGreaterThanOrEqual(3);
    }

    // A switch that is off, in the menu: its track on the sheet, its knob on its track.
    await page.getByRole('button', { name: 'Menu' }).click();
    const sheet = page.getByRole('dialog', { name: 'EmberSlate' });
    await expect(sheet).toBeVisible();
    const off = sheet.locator('.switch:not(:disabled)').first();
    await off.uncheck();
    const switchOff = await off.evaluate((s) => {
      const track = getComputedStyle(s).backgroundColor;
      const knob = getComputedStyle(s, '::after').backgroundColor;
      const sheetBg = getComputedStyle(s.closest('.sheet')).backgroundColor;
      return {
        track: window.__contrast(track, sheetBg),
        knob: window.__contrast(knob, track),
      };
    });
    expect(switchOff.track, `off switch on its sheet, ${theme}`).toBeGreaterThanOrEqual(3);
    expect(switchOff.knob, `off switch's knob, ${theme}`).toBeGreaterThanOrEqual(3);
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
  }
});
