// The settings page as the tests open it: a desktop-sized context on the settings address with the
// admin key in the fragment, as the menu bar opens it, and the requests the page sends.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { expect } = require('@playwright/test');

const DESKTOP = { viewport: { width: 1280, height: 800 }, locale: 'en-US' };

// Opens the settings page of `program` in a new context of `browser`; `tab` is the fragment's tab
// ('' for none). Gives the page and the list of non-GET requests it made (path and body).
async function openSettings(
  browser,
  program,
  { tab = '', context: options = DESKTOP, clock } = {},
) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const sent = [];
  page.on('request', (r) => {
    if (r.method() !== 'GET' && new URL(r.url()).port === String(program.adminPort)) {
      sent.push({ method: r.method(), path: new URL(r.url()).pathname, body: r.postDataJSON() });
    }
  });
  await page.goto(program.adminURL(`/#k=${program.adminKey}${tab ? `&tab=${tab}` : ''}`));
  await expect(page.getByRole('navigation', { name: 'Settings sections' })).toBeVisible();
  return { page, sent };
}

const tabButton = (page, name) =>
  page
    .getByRole('navigation', { name: 'Settings sections' })
    .getByRole('button', { name, exact: true });

// Waits until the page has had exactly one answer from `endpoint` ('/api/admin/devices'): the tab
// that asked for it is drawn from it, and nothing asked twice.
async function answeredOnce(page, endpoint) {
  await expect
    .poll(() =>
      page.evaluate(
        (suffix) =>
          performance.getEntriesByType('resource').filter((e) => e.name.endsWith(suffix)).length,
        endpoint,
      ),
    )
    .toBe(1);
}

// The configuration file as the program last wrote it.
function config(program) {
  return JSON.parse(fs.readFileSync(path.join(program.data, 'config.json'), 'utf8'));
}

module.exports = { DESKTOP, openSettings, tabButton, answeredOnce, config };
