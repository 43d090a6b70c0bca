// The settings page of a computer other than the Mac: the platform's capability report on the Help
// tab, the keyboard banner drawn from it, and "this computer" (or "Applications") where the Mac's
// page names the Mac.
// The program runs on the Linux desktop in a Wayland session whose buses and sound server are not
// there, so its report is real: keys and typing wait for the next update, and what needs a bus or
// a sound server says so. The Mac's own page (the simulated Mac) is checked unchanged beside it.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser } = require('./lib/browser');
const { testDeck } = require('./lib/deck');
const { shoot, noSeriousViolations } = require('./lib/screens');
const { DESKTOP, openSettings, tabButton, answeredOnce } = require('./lib/admin');
const { PHONE } = require('./lib/browser');

let program;
let mac;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  if (mac) await mac.dispose();
  browser = program = mac = undefined;
});

// A Wayland session on GNOME whose session bus, system bus and sound server cannot be reached.
const WAYLAND = {
  EMBERSLATE_PLATFORM: 'linux',
  XDG_SESSION_TYPE: 'wayland',
  WAYLAND_DISPLAY: 'wayland-emberslate-test',
  XDG_CURRENT_DESKTOP: 'GNOME',
  DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/emberslate-test/session-bus',
  DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/emberslate-test/system-bus',
  PULSE_SERVER: 'unix:/nonexistent/emberslate-test/sound',
};

const WAYLAND_KEYS =
  'unavailable because keyboard input on Wayland comes with the next update. ' +
  'Fix: sign in with an X11 session to use it now';

// The desktop's applications: a data folder of the test's own with one menu entry and one hidden.
function desktopData() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'emberslate-xdg-'));
  fs.mkdirSync(path.join(dir, 'applications'));
  fs.writeFileSync(
    path.join(dir, 'applications', 'ember-notes.desktop'),
    '[Desktop Entry]\nType=Application\nName=Ember Notes\nExec=/bin/true\n',
  );
  fs.writeFileSync(
    path.join(dir, 'applications', 'ember-helper.desktop'),
    '[Desktop Entry]\nType=Application\nName=Ember Helper\nExec=/bin/true\nNoDisplay=true\n',
  );
  return dir;
}

async function startOnLinux(settings = {}) {
  const data = desktopData();
  program = await Program.start({
    settings,
    profiles: testDeck(),
    env: { ...WAYLAND, XDG_DATA_DIRS: data, XDG_DATA_HOME: path.join(data, 'home') },
  });
  browser = await launchBrowser(program);
}

// The settings page of the program on `tab`; `report`, when given, stands in for the program's
// own capability report.
async function openAsLinux(tab, report) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (report) {
    await context.route('**/api/admin/permissions', async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      await route.fulfill({ response, json: { ...body, capabilities: report } });
    });
  }
  const page = await context.newPage();
  await page.goto(program.adminURL(`/#k=${program.adminKey}&tab=${tab}`));
  await expect(page.getByRole('navigation', { name: 'Settings sections' })).toBeVisible();
  return page;
}

test('the Help tab lists what this computer can do, and the Mac’s Help does not', async () => {
  await startOnLinux();

  const page = await openAsLinux('help');
  const panel = page.locator('section').filter({
    has: page.getByRole('heading', { name: 'What EmberSlate can do on this computer' }),
  });
  await expect(panel.getByRole('listitem')).toHaveText([
    'Apps, files and links — GIO (desktop entries and default applications)',
    /^Media keys — unavailable because the session bus is not reachable: .+\. Fix: start EmberSlate from within your desktop session$/,
    /^Volume — unavailable because can’t reach the sound server: .+\. Fix: start the sound server \(PulseAudio, or PipeWire with pipewire-pulse\)$/,
    /^Lock, sleep and power — unavailable because the system bus is not reachable: .+\. Fix: run EmberSlate in a desktop session that logind manages$/,
    `Hotkeys — ${WAYLAND_KEYS}`,
    `Typing — ${WAYLAND_KEYS}`,
    'Open at login — XDG autostart',
    'Icons — the icon theme',
  ]);
  await expect(panel.getByRole('listitem').nth(4)).toHaveClass(/unavailable/);
  await expect(panel.getByRole('listitem').nth(6)).not.toHaveClass(/unavailable/);
  // The Help names this computer, not the Mac, and leaves out macOS's own settings.
  const texts = await page.locator('.help-list:not(.capability-list) li').allTextContents();
  expect(texts.length).toBeGreaterThan(10);
  expect(texts.filter((t) => /\bMac\b|macOS/.test(t))).toEqual([]);
  expect(texts).toContain(
    'The certificate only covers home-network addresses (192.168.x.x, 10.x.x.x, 172.16–31.x.x ' +
      'and .local names), so it can’t impersonate real websites; its private key never leaves ' +
      'this computer.',
  );
  await expect(page.getByText('Computer: “lock the computer”, “screen off”')).toBeVisible();
  await noSeriousViolations(page);

  mac = await Program.start({ profiles: testDeck() });
  const onMac = await openSettings(browser, mac, { tab: 'help' });
  await expect(onMac.page.getByRole('heading', { name: 'Troubleshooting' })).toBeVisible();
  await expect(
    onMac.page.getByRole('heading', { name: 'What EmberSlate can do on this computer' }),
  ).toHaveCount(0);
  await expect(onMac.page.getByText('Mac: “lock the Mac”, “screen off”')).toBeVisible();
});

test('the Deck tab warns when keys or typing are unavailable, and not otherwise', async () => {
  await startOnLinux();

  const page = await openAsLinux('deck');
  const banner = page.getByRole('region', { name: 'Keyboard control' });
  await expect(
    banner.getByRole('heading', { name: '⌨️ Keyboard control is unavailable on this computer' }),
  ).toBeVisible();
  await expect(banner.getByRole('listitem')).toHaveText([
    `Hotkeys — ${WAYLAND_KEYS}`,
    `Typing — ${WAYLAND_KEYS}`,
  ]);
  // The Mac's banner and its buttons are not this computer's.
  await expect(banner.getByRole('button')).toHaveCount(0);
  await noSeriousViolations(page);

  // The Pair tab's tips name this computer and no macOS prompt.
  await tabButton(page, 'Pair a phone').click();
  const tips = page.locator('ul.tips li');
  await expect(tips.first()).toHaveText(
    'Phone and computer must be on the same home network (Wi-Fi or Ethernet on the same router).',
  );
  await expect(page.locator('ul.tips')).not.toContainText('macOS');

  // The sources are this computer's: its menu's applications and Steam, no "Mac apps", OpenEmu,
  // Epic or LaunchBox; the applications import from the desktop's entries.
  await tabButton(page, 'Apps & games').click();
  await expect(page.locator('section.source h2')).toHaveText(['Applications', 'Steam']);
  const apps = page.getByRole('region', { name: 'Applications' });
  await apps.getByRole('button', { name: 'Import' }).click();
  await expect(apps.locator('.count')).toHaveText('1 item');
  await tabButton(page, 'Apps & games').click();
  await page.getByRole('searchbox').fill('ember');
  await expect(page.getByText('Ember Notes')).toBeVisible();
  await expect(page.getByText('Ember Helper')).toHaveCount(0);

  // Everything available (an X11 session's report): no banner.
  const everything = [
    'launch',
    'media',
    'volume',
    'power',
    'keys',
    'typing',
    'login item',
    'icons',
  ];
  const fine = await openAsLinux(
    'deck',
    everything.map((name) => ({ name, backend: 'XTest', unavailable: '', fix: '' })),
  );
  await expect(fine.locator('.deck-frame [data-button-id]').first()).toBeVisible();
  await answeredOnce(fine, '/api/admin/permissions');
  await expect(fine.getByRole('region', { name: 'Keyboard control' })).toHaveCount(0);
});

test.describe('pictures of the settings page on the Linux desktop', { tag: '@screens' }, () => {
  // The tabs that differ from the Mac's: the keyboard banner, the sources, the capability report.
  const TABS = [
    ['deck', 'Deck', 'Your deck'],
    ['apps-games', 'Apps & games', 'Browse'],
    ['help', 'Help', 'What EmberSlate can do on this computer'],
  ];
  const shootTabs = async (context, suffix) => {
    const { page } = await openSettings(browser, program, { tab: 'deck', context });
    await expect(page.getByRole('region', { name: 'Keyboard control' })).toBeVisible();
    for (const [slug, name, shown] of TABS) {
      await tabButton(page, name).click();
      await expect(page.getByText(shown, { exact: true }).first()).toBeVisible();
      await noSeriousViolations(page, `${name} tab, ${suffix}`);
      await shoot(page, `settings-linux-${slug}-${suffix}`, { fullPage: true });
    }
    await page.context().close();
  };

  test('the Deck, Apps & games and Help tabs at both sizes', async () => {
    await startOnLinux();
    await shootTabs(DESKTOP, 'desktop');
    await shootTabs({ ...PHONE, locale: 'en-US' }, 'phone');
  });

  test('the same tabs in the light theme', async () => {
    await startOnLinux({ theme: 'light' });
    await shootTabs(DESKTOP, 'light-desktop');
  });
});
