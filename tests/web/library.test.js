// The Apps & games tab: importing this Mac's apps, every source in turn, the LaunchBox folder,
// browsing and searching the library, testing an item on the Mac and adding it to the deck.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser } = require('./lib/browser');
const { testDeck } = require('./lib/deck');
const { openSettings, config } = require('./lib/admin');
const { shoot, noSeriousViolations } = require('./lib/screens');

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

// Application bundles in the user's own Applications folder of the simulated Mac.
function makeApps(home, names) {
  for (const name of names) {
    const contents = path.join(home, 'Applications', `${name}.app`, 'Contents');
    fs.mkdirSync(contents, { recursive: true });
    fs.writeFileSync(
      path.join(contents, 'Info.plist'),
      '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>' +
        `<key>CFBundleName</key><string>${name}</string></dict></plist>\n`,
    );
  }
}

const card = (page, name) => page.getByRole('region', { name, exact: true });

test('importing Mac apps, then every source in turn, each card saying how it went', async () => {
  program = await Program.start({ profiles: testDeck() });
  makeApps(program.home, ['Sketchpad', 'Tune Player']);
  browser = await launchBrowser(program);
  const { page, sent } = await openSettings(browser, program, { tab: 'library' });
  await expect(page.getByRole('heading', { name: 'Apps & games' })).toBeVisible();
  await expect(page.getByText('Nothing here yet — import above.')).toBeVisible();

  const mac = card(page, 'Mac apps');
  await expect(mac.getByText('0 items')).toBeVisible();
  await expect(mac.getByRole('button', { name: 'Import' })).toHaveClass(/primary/);
  await mac.getByRole('button', { name: 'Import' }).click();
  await expect(page.locator('#toast')).toHaveText('Imported 2 items');
  await expect(card(page, 'Mac apps').getByText('2 items')).toBeVisible();
  await expect(card(page, 'Mac apps').getByRole('button', { name: 'Re-import' })).toBeVisible();
  expect(sent.filter((r) => r.path === '/api/admin/import').map((r) => r.body)).toEqual([
    { sources: ['startmenu'] },
  ]);

  // A failing source toasts its own message.
  await card(page, 'Steam').getByRole('button', { name: 'Import' }).click();
  await expect(page.locator('#toast')).toHaveText('Steam isn’t installed on this computer');
  await expect(page.locator('#toast')).toHaveClass(/error/);

  // Import all: one request per source, in order, and every card keeps its own outcome.
  sent.length = 0;
  await page.getByRole('button', { name: 'Import all' }).click();
  await expect(page.getByRole('button', { name: 'Import all' })).toBeEnabled();
  expect(sent.filter((r) => r.path === '/api/admin/import').map((r) => r.body.sources)).toEqual([
    ['startmenu'],
    ['steam'],
    ['epic'],
    ['openemu'],
  ]);
  const outcomes = [
    ['Mac apps', 'Imported 2 items'],
    ['Steam', 'Steam isn’t installed on this computer'],
    ['Epic Games', 'Epic Games Launcher isn’t installed on this computer'],
    ['OpenEmu', /OpenEmu isn’t installed/],
  ];
  for (const [name, text] of outcomes) {
    await expect(card(page, name).getByRole('status')).toHaveText(text);
  }
  expect(program.log()).toMatch(/imported 2 items from startmenu/);
});

test('browsing, searching, testing an item and adding it to the deck', async () => {
  program = await Program.start({ profiles: testDeck() });
  makeApps(program.home, ['Sketchpad', 'Tune Player', 'Mail Desk']);
  const imported = await program.admin('POST', '/api/admin/import', { sources: ['startmenu'] });
  expect(imported.body.results.startmenu.count).toBe(3);
  browser = await launchBrowser(program);
  const { page } = await openSettings(browser, program, { tab: 'library' });
  const browse = page.getByRole('list').filter({ hasText: 'Sketchpad' });
  await expect(browse.getByRole('listitem')).toHaveCount(3);

  const search = page.getByRole('searchbox', { name: 'Search' });
  await search.fill('tune');
  await expect(page.getByRole('listitem').filter({ hasText: 'Sketchpad' })).toHaveCount(0);
  const row = page.getByRole('listitem').filter({ hasText: 'Tune Player' });
  await expect(row).toHaveCount(1);
  // The source by the name its card has, not by its id.
  await expect(row.getByText('Mac apps', { exact: true })).toBeVisible();
  await expect(row.getByText('startmenu')).toHaveCount(0);

  await row.getByRole('button', { name: 'Test' }).click();
  await expect
    .poll(() =>
      program.journal().some((l) => l.startsWith('open ') && l.includes('Tune Player.app')),
    )
    .toBe(true);

  await row.getByRole('button', { name: 'Add to deck' }).click();
  await expect(page.locator('#toast')).toHaveText('Added “Tune Player” to Home');
  const home = config(program).profiles[0].pages[0];
  const added = home.buttons[home.buttons.length - 1];
  expect(added).toMatchObject({
    label: 'Tune Player',
    action: { type: 'launch', target: path.join(program.home, 'Applications', 'Tune Player.app') },
  });
  expect(added.id).toMatch(/^[0-9a-f]{12}$/);
  expect(testDeck()[0].pages[0].buttons.map((b) => b.id)).not.toContain(added.id);

  await search.fill('nothing like this');
  await expect(page.getByText('Nothing here yet — import above.')).toBeVisible();
});

test('the LaunchBox folder is found, refused when it is not one, and saved with its games counted', async () => {
  program = await Program.start();
  browser = await launchBrowser(program);
  const { page, sent } = await openSettings(browser, program, { tab: 'library' });
  const lb = card(page, 'LaunchBox');
  const field = lb.getByRole('textbox', { name: 'LaunchBox folder' });

  // Not there yet: nothing found, and a folder without LaunchBox's data is refused.
  await lb.getByRole('button', { name: 'Detect' }).click();
  await expect(page.locator('#toast')).toHaveClass(/error/);
  await expect(field).toHaveValue('');
  await field.fill(program.home);
  await lb.getByRole('button', { name: 'Save' }).click();
  await expect(page.locator('#toast')).toHaveText(/doesn't contain LaunchBox/);
  await expect(card(page, 'LaunchBox').getByRole('textbox')).toHaveValue('');
  expect(config(program).settings.launchBoxRoot).toBeUndefined();

  const root = path.join(program.home, 'LaunchBox');
  fs.mkdirSync(path.join(root, 'Data', 'Platforms'), { recursive: true });
  const game = (id, title) => `<Game><ID>${id}</ID><Title>${title}</Title></Game>`;
  fs.writeFileSync(
    path.join(root, 'Data', 'Platforms', 'Sega Genesis.xml'),
    '<?xml version="1.0" standalone="yes"?>\n<LaunchBox>' +
      game('g1', 'Sonic the Hedgehog') +
      game('g2', 'Streets of Rage') +
      '</LaunchBox>',
  );
  // The card promises only what it does.
  await expect(card(page, 'LaunchBox')).toContainText(
    'Start your LaunchBox games from deck buttons — choose the folder LaunchBox is in',
  );
  await expect(card(page, 'LaunchBox').getByText(/^Loaded /)).toHaveCount(0);
  await card(page, 'LaunchBox').getByRole('button', { name: 'Detect' }).click();
  await expect(card(page, 'LaunchBox').getByRole('textbox')).toHaveValue(root);
  await card(page, 'LaunchBox').getByRole('button', { name: 'Save' }).click();
  await expect(page.locator('#toast')).toHaveText('Saved');
  expect(config(program).settings.launchBoxRoot).toBe(root);
  await expect(card(page, 'LaunchBox').getByRole('status')).toHaveText(
    'Loaded 2 games from this folder.',
  );
  await expect(card(page, 'LaunchBox').getByRole('textbox')).toHaveValue(root);
  await noSeriousViolations(page, 'LaunchBox folder saved');
  await shoot(page, 'settings-launchbox-saved', { fullPage: true });
  // Only the folder was sent.
  expect(sent.filter((r) => r.method === 'PUT').pop().body).toEqual({ launchBoxRoot: root });
});
