// The Updates tab against a stand-in download site: up to date, a failed check, and a newer
// release that this copy (not in an application bundle) can only send to the download page.
'use strict';

const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser } = require('./lib/browser');
const { ReleaseServer } = require('./lib/release');
const { openSettings, tabButton } = require('./lib/admin');
const { shoot, noSeriousViolations } = require('./lib/screens');

let program;
let browser;
let site;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  if (site) await site.dispose();
  browser = program = site = undefined;
});

const line = (page, label) => page.locator('.kv').filter({ hasText: label }).locator('span').nth(1);

test('checking for updates: up to date, an unreachable site, then a newer release', async () => {
  site = await ReleaseServer.start();
  program = await Program.start({ env: site.env() });
  browser = await launchBrowser(program);
  const version = (await program.admin('GET', '/api/admin/update')).body.current;
  site.publish({ version, date: '2024-05-01', notes: 'Nothing new.' });

  const { page } = await openSettings(browser, program, { tab: 'updates' });
  await expect(page.getByRole('heading', { name: 'Updates' })).toBeVisible();
  await expect(line(page, 'Installed')).toHaveText(version);
  await expect(line(page, 'Latest')).toHaveText('—');
  await expect(line(page, 'Last checked')).toHaveText('never');

  const check = page.getByRole('button', { name: 'Check now' });
  await check.click();
  await expect(page.getByText('You’re up to date.')).toBeVisible();
  await expect(line(page, 'Latest')).toHaveText(`${version} (2024-05-01)`);
  await expect(line(page, 'Last checked')).not.toHaveText('never');
  expect(site.requests).toBe(1);

  // The site cannot be reached: said in words, not in libcurl's.
  site.down = true;
  await page.getByRole('button', { name: 'Check now' }).click();
  await expect(page.locator('.update-body .warn')).toHaveText(
    'EmberSlate couldn’t reach its web site — check the internet connection',
  );
  await noSeriousViolations(page, 'unreachable update site');
  await shoot(page, 'settings-updates-unreachable');
  expect(site.requests).toBe(2);

  // A newer release: its notes, and the download page, since this copy cannot replace itself.
  site.down = false;
  site.publish({ version: '99.1.0', date: '2031-02-03', notes: 'Faster pairing.\nA new theme.' });
  await page.getByRole('button', { name: 'Check now' }).click();
  await expect(page.getByText('EmberSlate 99.1.0 is available.')).toBeVisible();
  await expect(page.locator('.update-body .warn')).toHaveCount(0);
  await expect(page.getByText('You’re up to date.')).toHaveCount(0);
  await expect(page.getByText('Faster pairing.')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Download & install' })).toHaveCount(0);
  await page.getByRole('button', { name: 'Open download page' }).click();
  await expect.poll(() => program.journal()).toContain('open https://emberslate.app/download');

  // The deck tab offers the update too, and leads here.
  await tabButton(page, 'Deck').click();
  await page.reload();
  await page.getByRole('button', { name: 'Update to 99.1.0' }).click();
  await expect(tabButton(page, 'Updates')).toHaveAttribute('aria-current', 'page');
});

test('the Settings tab says how often updates are checked', async () => {
  program = await Program.start();
  browser = await launchBrowser(program);
  const { page } = await openSettings(browser, program, { tab: 'settings' });
  await expect(
    page.getByText(
      'Every six hours EmberSlate asks emberslate.app for the latest version. Nothing else is ' +
        'ever sent.',
    ),
  ).toBeVisible();
});
