// Every screen a phone shows, checked by axe-core for accessibility (no serious or critical
// violations) and photographed for review. `make screenshots` runs every test tagged @screens
// and keeps the pictures in build/screenshots/; under `make test` they go to the test's output
// folder.
'use strict';

const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser, phoneContext, pairedPhone } = require('./lib/browser');
const { columnsDeck, testDeck } = require('./lib/deck');
const { shoot, noSeriousViolations } = require('./lib/screens');

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

test.describe('phone screens', { tag: '@screens' }, () => {
  test('landing, pairing and unpaired screens', async () => {
    program = await Program.start();
    browser = await launchBrowser(program, { trust: false });
    const phone = await (await phoneContext(browser)).newPage();

    await phone.goto(program.landingURL('/p/abcdefghijklmnopqrstuvwx'));
    await expect(phone.getByText('Recommended — trust EmberSlate once (1 minute)')).toBeVisible();
    await noSeriousViolations(phone, 'landing page');
    await shoot(phone, 'landing-phone');

    const desktop = await (
      await browser.newContext({ viewport: { width: 1280, height: 860 } })
    ).newPage();
    await desktop.goto(program.landingURL('/p/abcdefghijklmnopqrstuvwx'));
    await expect(desktop.getByText('Recommended — trust EmberSlate once (1 minute)')).toBeVisible();
    await shoot(desktop, 'landing-desktop');

    const secure = await (await phoneContext(browser, { ignoreHTTPSErrors: true })).newPage();
    await secure.goto(program.phoneURL('/#pair=abcdefghijklmnopqrstuvwx'));
    await expect(secure.getByRole('heading', { name: 'Pair this phone' })).toBeVisible();
    await noSeriousViolations(secure, 'pairing screen');
    await shoot(secure, 'pairing');

    await secure.goto(program.phoneURL('/'));
    await expect(secure.getByRole('heading', { name: 'Connect to your PC' })).toBeVisible();
    await noSeriousViolations(secure, 'unpaired screen');
    await shoot(secure, 'unpaired');
  });

  for (const theme of ['midnight', 'light']) {
    test(`the main screen and its sheets in the ${theme} theme`, async () => {
      program = await Program.start({ profiles: testDeck(), settings: { theme } });
      browser = await launchBrowser(program);
      const page = await (await pairedPhone(browser, program)).newPage();
      await page.goto(program.phoneURL('/'));
      await expect(page.locator('[data-button-id]').first()).toBeVisible();
      await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
      await noSeriousViolations(page, `main screen, ${theme}`);
      await shoot(page, `main-${theme}`);

      await page.getByRole('button', { name: 'Menu' }).click();
      await expect(page.getByRole('dialog', { name: 'EmberSlate' })).toBeVisible();
      await noSeriousViolations(page, `phone menu, ${theme}`);
      await shoot(page, `menu-${theme}`);
      await page.keyboard.press('Escape');
      await expect(page.getByRole('dialog')).toHaveCount(0);

      if (theme !== 'midnight') return;
      await page.getByRole('button', { name: /Living room/ }).click();
      await expect(page.getByRole('dialog', { name: 'Profiles' })).toBeVisible();
      await shoot(page, 'profiles');
      await page.keyboard.press('Escape');
      await expect(page.getByRole('dialog')).toHaveCount(0);

      await page.getByPlaceholder('Say or type: “open spotify”, “volume 30”…').fill('spo');
      await expect(page.getByRole('option').first()).toBeVisible();
      await shoot(page, 'suggestions');
      await page.getByPlaceholder('Say or type: “open spotify”, “volume 30”…').fill('');

      await page.getByRole('button', { name: 'Voice' }).click();
      await expect(page.getByRole('dialog', { name: 'Listening…' })).toBeVisible();
      await page.evaluate(() => window.__speech.current.emit([['open spotify', false]]));
      await shoot(page, 'voice');
      await page
        .getByRole('dialog', { name: 'Listening…' })
        .getByRole('button', { name: 'Cancel' })
        .click();

      await page.locator('[data-button-id="btn000000lock"]').click();
      await expect(page.getByRole('dialog')).toBeVisible();
      await shoot(page, 'confirm');
    });
  }

  const DESKTOP = {
    viewport: { width: 1280, height: 860 },
    isMobile: false,
    hasTouch: false,
    deviceScaleFactor: 1,
  };

  // The outline of the focused element against the page's background, as WCAG's contrast ratio.
  function focusContrast() {
    const rgb = (c) => (c.match(/[\d.]+/g) || []).slice(0, 3).map(Number);
    const lum = ([r, g, b]) => {
      const f = (v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const el = document.activeElement;
    const style = getComputedStyle(el);
    if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) < 2) return 0;
    const a = lum(rgb(style.outlineColor));
    const b = lum(rgb(getComputedStyle(document.body).backgroundColor));
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  }

  test('every theme: contrast, and a visible keyboard focus', async () => {
    program = await Program.start({ profiles: testDeck() });
    browser = await launchBrowser(program);
    const page = await (await pairedPhone(browser, program)).newPage();
    for (const theme of ['midnight', 'oled', 'arcade', 'ocean', 'sunset', 'light']) {
      await program.changeSettings({ theme });
      await page.goto(program.phoneURL('/'));
      await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
      await expect(page.locator('[data-button-id]').first()).toBeVisible();
      await noSeriousViolations(page, `main screen, ${theme}`);
      // Tab to the first tile, as a keyboard user would.
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press('Tab');
        if (await page.evaluate(() => document.activeElement.hasAttribute('data-button-id'))) break;
      }
      expect(await page.evaluate(() => document.activeElement.dataset.buttonId)).toBe(
        'btn00000enter',
      );
      expect(await page.evaluate(focusContrast), `focus outline, ${theme}`).toBeGreaterThanOrEqual(
        3,
      );
      await shoot(page, `focus-${theme}`);
    }
  });

  // The deck's layouts: a phone at 2, 4, 6 and 8 per row, the phone on its side, a desktop.
  for (const theme of ['midnight', 'light']) {
    test(`the deck at every size in the ${theme} theme`, async () => {
      program = await Program.start({ profiles: columnsDeck(), settings: { theme } });
      browser = await launchBrowser(program);
      const shots = [
        { viewport: { width: 412, height: 915 }, columns: [2, 4, 6, 8], name: 'phone' },
        { viewport: { width: 915, height: 412 }, columns: [3, 6], name: 'landscape' },
        { ...DESKTOP, columns: [3, 8], name: 'desktop' },
      ];
      for (const { columns, name, ...options } of shots) {
        const page = await (await pairedPhone(browser, program, options)).newPage();
        await page.goto(program.phoneURL('/'));
        await expect(page.locator('[data-button-id]').first()).toBeVisible();
        for (const cols of columns) {
          const chip = page.getByRole('button', { name: `${cols} per row`, exact: true });
          await chip.click();
          await expect(chip).toHaveAttribute('aria-pressed', 'true');
          // At rest: the pager has snapped to the page.
          await expect
            .poll(() =>
              page
                .locator(`[data-page-id="page0000col${cols}"]`)
                .evaluate((p) =>
                  Math.abs(
                    p.getBoundingClientRect().left - p.parentElement.getBoundingClientRect().left,
                  ),
                ),
            )
            .toBeLessThan(1);
          await shoot(page, `deck-${name}-${cols}-${theme}`);
        }
        await page.close();
      }
    });
  }

  test('the pages at desktop size', async () => {
    program = await Program.start({ profiles: testDeck() });
    browser = await launchBrowser(program);

    const phone = await (await pairedPhone(browser, program, DESKTOP)).newPage();
    await phone.goto(program.phoneURL('/'));
    await expect(phone.locator('[data-button-id]').first()).toBeVisible();
    await shoot(phone, 'main-desktop');
    await phone.getByRole('button', { name: 'Menu' }).click();
    await expect(phone.getByRole('dialog', { name: 'EmberSlate' })).toBeVisible();
    await shoot(phone, 'menu-desktop');

    const fresh = await (await browser.newContext(DESKTOP)).newPage();
    await fresh.goto(program.phoneURL('/#pair=abcdefghijklmnopqrstuvwx'));
    await expect(fresh.getByRole('heading', { name: 'Pair this phone' })).toBeVisible();
    await shoot(fresh, 'pairing-desktop');
    await fresh.goto(program.phoneURL('/'));
    await expect(fresh.getByRole('heading', { name: 'Connect to your PC' })).toBeVisible();
    await shoot(fresh, 'unpaired-desktop');

    const settings = await (await browser.newContext(DESKTOP)).newPage();
    await settings.goto(program.adminURL(`/#k=${program.adminKey}&tab=deck`));
    await expect(settings.locator('[data-button-id]').first()).toBeVisible();
    await noSeriousViolations(settings, 'settings page deck');
    await shoot(settings, 'settings-deck-desktop');
  });
});
