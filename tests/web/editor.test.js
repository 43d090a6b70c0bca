// Editing the deck from a phone and from the settings page: building a deck from nothing and
// running what was built on the Mac, reordering by dragging, two devices editing the same
// revision, a phone without the script permission, the small rules of the editor, and pictures.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('@playwright/test');
const { Program } = require('./lib/program');
const { launchBrowser, pairedPhone, touchscreen } = require('./lib/browser');
const { testDeck } = require('./lib/deck');
const { shoot, noSeriousViolations } = require('./lib/screens');

let program;
let browser;

test.afterEach(async () => {
  if (browser) await browser.close();
  if (program) await program.dispose();
  browser = program = undefined;
});

// Wiggling tiles never hold still long enough for a click, so the tests' browsers ask for
// reduced motion (which also stops the wiggle); one check looks at the wiggle itself.
const DESKTOP = {
  viewport: { width: 1280, height: 800 },
  locale: 'en-US',
  reducedMotion: 'reduce',
};

async function start(options = {}) {
  program = await Program.start({
    ...options,
    settings: { allowPhoneEdit: true, ...(options.settings || {}) },
  });
  browser = await launchBrowser(program);
}

async function openPhone(options = { reducedMotion: 'reduce' }) {
  const context = await pairedPhone(browser, program, options);
  const page = await context.newPage();
  await page.goto(program.phoneURL('/'));
  await expect(page.getByRole('button', { name: 'Edit' })).toBeVisible();
  return page;
}

async function openSettingsPage() {
  const page = await (await browser.newContext(DESKTOP)).newPage();
  await page.goto(program.adminURL(`/#k=${program.adminKey}&tab=deck`));
  await expect(button(page, '✏️ Edit')).toBeVisible();
  return page;
}

// An application in the Mac's home folder, imported into the library.
async function importApp(name) {
  const bundle = path.join(program.home, 'Applications', `${name}.app`, 'Contents');
  fs.mkdirSync(bundle, { recursive: true });
  fs.writeFileSync(path.join(bundle, 'Info.plist'), '<plist version="1.0"><dict/></plist>');
  const r = await program.admin('POST', '/api/admin/import', { sources: ['startmenu'] });
  expect(r.status).toBe(200);
  expect(r.body.results.startmenu.count).toBeGreaterThan(0);
}

const readConfig = () =>
  JSON.parse(fs.readFileSync(path.join(program.data, 'config.json'), 'utf8'));
const rev = async () => (await program.admin('GET', '/api/rev')).body.rev;
const dialog = (page, name) => page.getByRole('dialog', { name, exact: true });
const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const tile = (page, id) => page.locator(`[data-button-id="${id}"]`);
// The page the chips say is shown.
async function shownPage(page) {
  const i = await page
    .locator('.page-chip')
    .evaluateAll((chips) => chips.findIndex((c) => c.getAttribute('aria-pressed') === 'true'));
  return page.locator('.page').nth(i);
}

async function expectToast(page, text) {
  await expect(page.locator('#toast')).toHaveText(text);
}

// Opens the profiles sheet from the profile chip once any sheet before it has gone.
async function profilesSheet(page) {
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await page.locator('.chip.profile').click();
  return dialog(page, 'Profiles');
}

// Opens the shown page's settings once any sheet before it has gone.
async function pageSettings(page) {
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await button(page, '⚙︎ Page').click();
  return dialog(page, 'Page settings');
}

// The settings page has its own edit button above the deck, which names what it will do.
const onSettingsPage = (page) => new URL(page.url()).port === String(program.adminPort);

async function startEditing(page) {
  if (onSettingsPage(page)) {
    await button(page, '✏️ Edit').click();
    await expect(button(page, '✓ Done editing')).toHaveAttribute('aria-pressed', 'true');
    return;
  }
  const edit = button(page, 'Edit');
  await edit.click();
  await expect(edit).toHaveAttribute('aria-pressed', 'true');
}

async function stopEditing(page) {
  if (onSettingsPage(page)) {
    await button(page, '✓ Done editing').click();
    await expect(button(page, '✏️ Edit')).toHaveAttribute('aria-pressed', 'false');
    return;
  }
  const edit = button(page, 'Edit');
  await edit.click();
  await expect(edit).toHaveAttribute('aria-pressed', 'false');
}

// Opens the editor for a new button on the shown page and leaves the library picker by its way
// out; gives the editor.
async function newButton(page) {
  await (await shownPage(page)).getByRole('button', { name: 'Add button' }).click();
  const picker = dialog(page, 'Choose an app or game');
  await button(picker, 'Something else (website, key, media…)').click();
  const editor = dialog(page, 'New button');
  await expect(editor).toBeVisible();
  return editor;
}

async function chooseType(editor, name) {
  const types = editor.getByRole('group', { name: 'Does what?' });
  await types.getByRole('button', { name }).click();
  await expect(types.getByRole('button', { name })).toHaveAttribute('aria-pressed', 'true');
}

async function saveEditor(page, editor, message) {
  await button(editor, 'Save').click();
  await expectToast(page, message);
  await expect(editor).toHaveCount(0);
}

async function answerPrompt(page, question, text) {
  const ask = dialog(page, question);
  if (text !== undefined) await ask.getByRole('textbox').fill(text);
  await button(ask, 'OK').click();
}

async function waitForJournal(pattern) {
  await expect
    .poll(() => program.journal().filter((l) => pattern.test(l)).length, { timeout: 10_000 })
    .toBeGreaterThan(0);
}

test('building a deck from nothing on a phone, then running it on the Mac', async () => {
  await start();
  await importApp('Orbit Player');
  const page = await openPhone();
  await startEditing(page);
  await expect(page.getByLabel('Media controls')).toHaveCount(0);

  // A new profile, shown at once, with its one page.
  await page.locator('.chip.profile').click();
  await button(dialog(page, 'Profiles'), '＋ New profile').click();
  const ask = dialog(page, 'Name the new profile (e.g. Arcade, Streaming, Work)');
  await expect(ask.getByRole('textbox')).toHaveValue('Arcade');
  await button(ask, 'OK').click();
  await expectToast(page, 'Profile created');
  await expect(page.getByRole('button', { name: /Arcade/ })).toBeVisible();
  await expect(button(page, 'Home')).toHaveAttribute('aria-pressed', 'true');

  // A second page, shown at once.
  await button(page, '＋ Page').click();
  await expectToast(page, 'Page added');
  await expect(button(page, 'Page 2')).toHaveAttribute('aria-pressed', 'true');

  // An app from the library: the picker opens with the new button.
  await (await shownPage(page)).getByRole('button', { name: 'Add button' }).click();
  const picker = dialog(page, 'Choose an app or game');
  await expect(button(picker, 'Apps')).toHaveAttribute('aria-pressed', 'true');
  await picker.getByRole('searchbox').fill('orbit');
  // The row names its source as the settings page's card does, not by its id.
  await expect(picker.getByRole('button', { name: /Orbit Player/ })).toContainText('Mac apps');
  await picker.getByRole('button', { name: /Orbit Player/ }).click();
  let editor = dialog(page, 'New button');
  await expect(editor.getByLabel('Label')).toHaveValue('Orbit Player');
  await expect(editor.getByText('From your PC’s apps & games')).toBeVisible();
  await saveEditor(page, editor, 'Button added');

  // A website from a preset, a key from a preset.
  editor = await newButton(page);
  await chooseType(editor, 'Website');
  await button(editor, 'YouTube').click();
  await expect(editor.getByLabel('Web address or app link')).toHaveValue('https://www.youtube.com');
  await saveEditor(page, editor, 'Button added');
  editor = await newButton(page);
  await chooseType(editor, 'Key / hotkey');
  await button(editor, 'cmd+tab').click();
  await expect(editor.getByLabel('Keys (e.g. ctrl+shift+esc, alt+f4, enter)')).toHaveValue(
    'cmd+tab',
  );
  await saveEditor(page, editor, 'Button added');

  // A macro: the four steps it starts with, a wait added and moved up before the last step.
  editor = await newButton(page);
  await chooseType(editor, 'Macro');
  await expect(editor.locator('.step')).toHaveCount(4);
  await button(editor, '＋ Wait 500 ms').click();
  await button(editor, 'Move step 5 up').click();
  await expect(editor.getByLabel('Step 4 value')).toHaveValue('500');
  // A step turned into "Open app" takes the chosen library item's action.
  await editor.getByLabel('Step 3 type').selectOption('Open app');
  await dialog(page, 'Choose an app or game')
    .getByRole('button', { name: /Orbit Player/ })
    .click();
  await expect(editor.locator('.step').nth(2)).toContainText('Orbit Player.app');
  await editor.getByLabel('Label').fill('Notes');
  await saveEditor(page, editor, 'Button added');

  const profile = readConfig().profiles.find((p) => p.name === 'Arcade');
  expect(profile.pages.map((p) => [p.name, p.columns])).toEqual([
    ['Home', 3],
    ['Page 2', 3],
  ]);
  const built = profile.pages[1].buttons;
  expect(built.map((b) => b.label)).toEqual(['Orbit Player', 'YouTube', 'cmd+tab', 'Notes']);
  expect(built.every((b) => /^[0-9a-f]{12}$/.test(b.id))).toBe(true);
  expect(built[0].action).toMatchObject({ type: 'launch' });
  expect(built[0].action.target).toMatch(/Orbit Player\.app$/);
  expect(built[0].icon).toMatch(/^(lib:|🚀)/);
  expect(built[1]).toMatchObject({
    icon: '📺',
    action: { type: 'url', target: 'https://www.youtube.com' },
  });
  expect(built[2].action).toEqual({ type: 'keys', target: 'cmd+tab' });
  expect(built[3].action.steps).toEqual([
    { type: 'keys', target: 'cmd+space' },
    { type: 'delay', value: 400 },
    { type: 'launch', target: built[0].action.target },
    { type: 'delay', value: 500 },
    { type: 'keys', target: 'enter' },
  ]);
  // New buttons take the colours in turn.
  expect(built.map((b) => b.color)).toEqual(['#7c5cff', '#3d8bfd', '#22d3c5', '#2fd27a']);

  // Out of edit mode, each button runs on the Mac.
  await stopEditing(page);
  await expect(page.getByLabel('Media controls')).toBeVisible();
  const runs = [
    ['Orbit Player', /^open .*Orbit Player\.app/],
    ['YouTube', /^open https:\/\/www\.youtube\.com$/],
    ['cmd+tab', /^key 48 down/],
    ['Notes', /^key 36 down/],
  ];
  for (const [label, line] of runs) {
    await page.locator('.tile[data-button-id]').filter({ hasText: label }).click();
    await waitForJournal(line);
  }
});

test('the settings page edits the same deck', async () => {
  await start({ profiles: testDeck() });
  const page = await openSettingsPage();
  await startEditing(page);
  const editor = await newButton(page);
  await chooseType(editor, 'Media key');
  await button(editor, 'Next').click();
  await expect(editor.getByLabel('Label')).toHaveValue('Next');
  // A script type is offered on the settings page.
  await expect(
    editor.getByRole('group', { name: 'Does what?' }).getByRole('button', { name: /Command/ }),
  ).toBeVisible();
  // A double click saves once: a second save of the same revision would come back as a conflict.
  let puts = 0;
  page.on('request', (r) => {
    if (r.method() === 'PUT') puts++;
  });
  await button(editor, 'Save').dblclick();
  await expectToast(page, 'Button added');
  await expect(editor).toHaveCount(0);
  expect(puts).toBe(1);
  const home = readConfig().profiles[0].pages[0].buttons;
  expect(home.filter((b) => b.label === 'Next')).toHaveLength(1);
  expect(home.at(-1)).toMatchObject({
    label: 'Next',
    icon: '⏭️',
    action: { type: 'media', target: 'next' },
  });

  // Leaving the Deck tab ends edit mode: the deck is seen again as it is, and kept current.
  const tabs = page.getByRole('navigation', { name: 'Settings sections' });
  await button(tabs, 'Devices').click();
  await button(tabs, 'Deck').click();
  await expect(button(page, '✏️ Edit')).toHaveAttribute('aria-pressed', 'false');
  await expect(page.locator('.add-tile')).toHaveCount(0);
});

test('dragging tiles into a new order, and moving a button to another page', async () => {
  await start({ profiles: testDeck() });
  // Tiles wiggle while editing, every second one half a cycle later, but not for a reader who
  // asked for less motion.
  const motion = async (p) =>
    p
      .locator('[data-page-id="page0000home"] .tile[data-button-id]')
      .evaluateAll((ts) =>
        ts.map((t) => [getComputedStyle(t).animationName, getComputedStyle(t).animationDelay]),
      );
  const lively = await openPhone({});
  await startEditing(lively);
  const swings = await motion(lively);
  expect(swings.map(([name]) => name)).toEqual(['wiggle', 'wiggle', 'wiggle', 'wiggle']);
  expect(swings[0][1]).not.toBe(swings[1][1]);
  expect(swings[0][1]).toBe(swings[2][1]);
  await lively.close();

  const page = await openPhone();
  await startEditing(page);
  expect((await motion(page)).map(([name]) => name)).toEqual(['none', 'none', 'none', 'none']);
  const puts = [];
  page.on('request', (r) => {
    if (r.method() === 'PUT') puts.push(r.postDataJSON());
  });

  const drag = async (fromId, toId) => {
    const from = await tile(page, fromId).boundingBox();
    const to = await tile(page, toId).boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await expect(tile(page, fromId)).toHaveClass(/dragged/);
    await expect(page.locator('.drag-ghost')).toHaveCount(1);
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
    await page.mouse.up();
    await expect(page.locator('.drag-ghost')).toHaveCount(0);
  };
  const homeOrder = () => readConfig().profiles[0].pages[0].buttons.map((b) => b.id);

  // The first tile dropped on the third goes after it, saved once.
  const before = await rev();
  await drag('btn00000enter', 'btn000000lock');
  await expectToast(page, 'Order saved');
  expect(homeOrder()).toEqual(['btn000000jump', 'btn000000lock', 'btn00000enter', 'btn00spotify']);
  expect(await rev()).toBe(before + 1);
  expect(puts).toHaveLength(1);
  // The click that ends the drag does not open the editor.
  await expect(page.getByRole('dialog')).toHaveCount(0);

  // A tile dropped on its own place saves nothing.
  await drag('btn00spotify', 'btn00spotify');
  // A tap opens the editor again once the drop's own click has passed.
  const editor = dialog(page, 'Edit button');
  await expect(async () => {
    await tile(page, 'btn00spotify').click();
    await expect(editor).toBeVisible({ timeout: 500 });
  }).toPass();
  expect(puts).toHaveLength(1);
  expect(await rev()).toBe(before + 1);

  // The editor's "Page" selector moves the button to the end of another page.
  await editor.getByLabel('Page', { exact: true }).selectOption({ label: 'Music' });
  await saveEditor(page, editor, 'Saved');
  const pages = readConfig().profiles[0].pages;
  expect(pages[0].buttons.map((b) => b.id)).not.toContain('btn00spotify');
  expect(pages[1].buttons.map((b) => b.id)).toEqual(['btn00000next', 'btn00spotify']);
});

test('a save refused because the deck changed elsewhere keeps the draft', async () => {
  await start({ profiles: testDeck() });
  const page = await openPhone();
  await startEditing(page);
  const conflict = 'the layout changed on another device — reloaded, please redo your edit';
  const pages = () => readConfig().profiles[0].pages;
  const home = () => pages()[0].buttons;
  // The deck changed by another device after the phone loaded it.
  const elsewhere = async (edit) => {
    const st = (await program.admin('GET', '/api/state')).body;
    edit(st.profiles[0].pages);
    const r = await program.admin('PUT', '/api/layout', {
      baseRev: st.rev,
      activeProfile: st.activeProfile,
      profiles: st.profiles,
    });
    expect(r.status).toBe(200);
  };

  // While the button is still there, the draft is made again on the fresh deck and saved.
  for (const [change, edit] of [
    [
      'a page added',
      (list) => list.push({ id: 'page00000new', name: 'New', columns: 3, buttons: [] }),
    ],
    ['another button renamed', (list) => (list[0].buttons[3].label = 'Tunes')],
    ['this button renamed', (list) => (list[0].buttons[0].label = 'Go')],
  ]) {
    await tile(page, 'btn00000enter').click();
    const editor = dialog(page, 'Edit button');
    await editor.getByLabel('Label').fill(`Return after ${change}`);
    await elsewhere(edit);
    await saveEditor(page, editor, 'Saved');
    expect(home()[0].label).toBe(`Return after ${change}`);
  }
  expect(pages().map((p) => p.name)).toEqual(['Home', 'Music', 'Games', 'New']);
  expect(home()[3].label).toBe('Tunes');
  await expect(button(page, 'New')).toBeVisible();

  // A new button goes onto its page of the fresh deck.
  const created = await newButton(page);
  await chooseType(created, 'Type text');
  await created.getByLabel('Text to type into the active window').fill('hello');
  await created.getByLabel('Label').fill('Hi');
  await elsewhere((list) => list[1].buttons.push({ ...list[1].buttons[0], id: 'btn000000new' }));
  await saveEditor(page, created, 'Button added');
  expect(home().at(-1)).toMatchObject({ label: 'Hi', action: { type: 'text', target: 'hello' } });
  expect(pages()[1].buttons.map((b) => b.id)).toEqual(['btn00000next', 'btn000000new']);

  // The button deleted elsewhere: the sheet stays open with the draft, and says why; a second
  // "Save" puts the button back.
  await tile(page, 'btn000000lock').click();
  const editor = dialog(page, 'Edit button');
  await editor.getByLabel('Label').fill('Lock it');
  await elsewhere((list) => list[0].buttons.splice(2, 1));
  await button(editor, 'Save').click();
  await expectToast(page, conflict);
  await expect(editor.getByLabel('Label')).toHaveValue('Lock it');
  await expect(tile(page, 'btn000000lock')).toHaveCount(0);
  expect(home().map((b) => b.id)).not.toContain('btn000000lock');
  await saveEditor(page, editor, 'Saved');
  expect(home().at(-1)).toMatchObject({ id: 'btn000000lock', label: 'Lock it' });
});

test('a phone without the script permission', async () => {
  const deck = testDeck();
  deck[0].pages[0].buttons.push({
    id: 'btn0000000cmd',
    label: 'Backup',
    icon: '⚙️',
    color: '#9aa4bd',
    action: { type: 'command', target: 'echo backup', shell: 'zsh', hidden: true },
  });
  await start({ profiles: deck, settings: { allowPhoneScripts: false } });
  const page = await openPhone();
  await startEditing(page);

  // The Command button opens with its own type not offered, its shell shown as zsh's entry.
  await tile(page, 'btn0000000cmd').click();
  const editor = dialog(page, 'Edit button');
  const types = editor.getByRole('group', { name: 'Does what?' });
  await expect(types.getByRole('button')).toHaveCount(9);
  for (const name of ['Program', 'File / folder', 'Command']) {
    await expect(types.getByRole('button', { name })).toHaveCount(0);
  }
  await expect(types.locator('[aria-pressed="true"]')).toHaveCount(0);
  await expect(editor.getByLabel('Shell')).toHaveValue('cmd');
  await expect(editor.getByLabel('Command', { exact: true })).toHaveValue('echo backup');
  await expect(editor.getByRole('checkbox', { name: /Run hidden/ })).toBeChecked();
  await expect(
    editor.getByText('Commands run as you on this computer. Only add commands you understand.'),
  ).toBeVisible();

  // Saved unchanged, it is accepted.
  await saveEditor(page, editor, 'Saved');
  const stored = () => readConfig().profiles[0].pages[0].buttons.at(-1);
  expect(stored().action).toEqual({
    type: 'command',
    target: 'echo backup',
    shell: 'zsh',
    hidden: true,
  });

  // Changed, it is refused, and the editor stays open with what was typed.
  const refusal =
    '“Backup”: commands, files and custom programs can only be set up on the PC ' +
    '(or allow it in EmberSlate settings)';
  await tile(page, 'btn0000000cmd').click();
  await editor.getByLabel('Command', { exact: true }).fill('rm -rf ~/Movies');
  await button(editor, 'Save').click();
  await expectToast(page, refusal);
  await expect(editor.getByLabel('Command', { exact: true })).toHaveValue('rm -rf ~/Movies');
  expect(stored().action.target).toBe('echo backup');

  // A crafted request for a new command button is refused the same way.
  const answer = await page.evaluate(async () => {
    const st = await (
      await fetch('/api/state', {
        headers: { Authorization: 'Bearer ' + JSON.parse(localStorage.getItem('es_token')) },
      })
    ).json();
    st.profiles[0].pages[0].buttons.push({
      id: 'c0ffeec0ffee',
      label: 'Sneaky',
      icon: '⚙️',
      color: '#9aa4bd',
      action: { type: 'command', target: 'whoami', shell: 'bash' },
    });
    const r = await fetch('/api/layout', {
      method: 'PUT',
      headers: {
        Authorization: 'Bearer ' + JSON.parse(localStorage.getItem('es_token')),
        'Content-Type': 'application/json',
      },
      body: JSON.stringify({
        baseRev: st.rev,
        activeProfile: st.activeProfile,
        profiles: st.profiles,
      }),
    });
    return { status: r.status, body: await r.json() };
  });
  expect(answer.status).toBe(403);
  expect(answer.body.error).toBe(refusal.replace('Backup', 'Sneaky'));
});

test('the editor’s rules: addresses, phrases, colours, pages and profiles', async () => {
  const deck = testDeck();
  const full = (n) =>
    Array.from({ length: n }, (_, i) => ({
      id: `fill${String(i).padStart(8, '0')}`,
      label: `B${i}`,
      icon: '⭐',
      color: '#7c5cff',
      action: { type: 'keys', target: 'enter' },
    }));
  deck[0].pages[2].buttons = full(12);
  await start({ profiles: deck });
  const page = await openPhone();
  await startEditing(page);
  const home = () => readConfig().profiles[0].pages[0].buttons;

  // An app button needs an item; with an empty library the picker says how to fill it.
  await (await shownPage(page)).getByRole('button', { name: 'Add button' }).click();
  const picker = dialog(page, 'Choose an app or game');
  await expect(
    picker.getByText('Nothing imported yet. On the PC open EmberSlate → Library → Import.'),
  ).toBeVisible();
  await button(picker, 'Something else (website, key, media…)').click();
  const appEditor = dialog(page, 'New button');
  await button(appEditor, 'Save').click();
  await expectToast(page, 'Choose an app or game first');
  await expect(appEditor).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog')).toHaveCount(0);

  // Web addresses: a bare host gets https://, one with a scheme is kept.
  for (const [typed, saved] of [
    ['example.org/watch', 'https://example.org/watch'],
    ['mailto:me@example.org', 'mailto:me@example.org'],
    ['  steam://open/bigpicture ', 'steam://open/bigpicture'],
  ]) {
    const editor = await newButton(page);
    await chooseType(editor, 'Website');
    await editor.getByLabel('Web address or app link').fill(typed);
    await editor.getByLabel('Label').fill('Site');
    await saveEditor(page, editor, 'Button added');
    expect(home().at(-1).action).toEqual({ type: 'url', target: saved });
  }

  // Voice phrases: split, trimmed, empty parts dropped, at most five; cleared removes them.
  for (const [typed, saved] of [
    ['a, b, , c', ['a', 'b', 'c']],
    ['one,two,three,four,five,six', ['one', 'two', 'three', 'four', 'five']],
    ['', undefined],
  ]) {
    await tile(page, 'btn00000enter').click();
    const editor = dialog(page, 'Edit button');
    await editor.getByLabel(/^Voice phrases/).fill(typed);
    await saveEditor(page, editor, 'Saved');
    expect(home()[0].phrases).toEqual(saved);
  }

  // Duplicate puts a copy with its own id right after the button; Delete asks first.
  const ids = home().map((b) => b.id);
  await tile(page, 'btn00000enter').click();
  await button(dialog(page, 'Edit button'), 'Duplicate').click();
  await expectToast(page, 'Duplicated');
  const copy = home()[1];
  expect(copy.id).toMatch(/^[0-9a-f]{12}$/);
  expect({ ...copy, id: 'btn00000enter' }).toEqual(home()[0]);
  expect(home().map((b) => b.id)).toEqual([ids[0], copy.id, ...ids.slice(1)]);
  await tile(page, copy.id).click();
  await dialog(page, 'Edit button')
    .getByRole('button', { name: /Delete/ })
    .click();
  await button(dialog(page, 'Delete “Enter”?'), 'Delete').click();
  await expectToast(page, 'Deleted');
  expect(home().map((b) => b.id)).toEqual(ids);

  // A new button's colour follows the number already on its page, wrapping after twelve.
  for (const [pageName, colour] of [
    ['Music', '#3d8bfd'],
    ['Games', '#7c5cff'],
  ]) {
    await button(page, pageName).click();
    await expect(button(page, pageName)).toHaveAttribute('aria-pressed', 'true');
    const editor = await newButton(page);
    await expect(
      editor.getByRole('group', { name: 'Colour' }).locator('[aria-pressed="true"]'),
    ).toHaveAccessibleName(colour);
    await chooseType(editor, 'Type text');
    await editor.getByLabel('Text to type into the active window').fill('hello');
    await editor.getByLabel('Label').fill('Hi');
    await saveEditor(page, editor, 'Button added');
    const saved = readConfig()
      .profiles[0].pages.find((p) => p.name === pageName)
      .buttons.at(-1);
    expect(saved).toMatchObject({ color: colour, action: { type: 'text', target: 'hello' } });
  }

  // Page settings: renamed with a column count, moved left, deleted after a question.
  await button(page, 'Music').click();
  let settings = await pageSettings(page);
  await settings.getByLabel('Page name').fill('  Tunes  ');
  await settings.getByLabel('Buttons per row').selectOption('5');
  await button(settings, 'Save').click();
  await expectToast(page, 'Saved');
  const pageNames = () => readConfig().profiles[0].pages.map((p) => `${p.name}/${p.columns}`);
  await expect.poll(pageNames).toEqual(['Home/3', 'Tunes/5', 'Games/3']);
  await button(await pageSettings(page), '◀ Move left').click();
  await expectToast(page, 'Moved');
  await expect.poll(pageNames).toEqual(['Tunes/5', 'Home/3', 'Games/3']);
  await expect(button(page, 'Tunes')).toHaveAttribute('aria-pressed', 'true');
  settings = await pageSettings(page);
  await expect(button(settings, '◀ Move left')).toBeDisabled();
  await button(settings, 'Delete page').click();
  await button(dialog(page, 'Delete “Tunes” and its 2 buttons?'), 'Delete').click();
  await expectToast(page, 'Page deleted');
  await expect.poll(pageNames).toEqual(['Home/3', 'Games/3']);

  // Profiles: "Use" changes only this browser; rename and delete in edit mode.
  const revBefore = await rev();
  let profiles = await profilesSheet(page);
  await expect(profiles.getByText('✅ Living room')).toBeVisible();
  await button(profiles, 'Use Work').click();
  await expect(button(page, 'Desk')).toBeVisible();
  expect(JSON.parse(await page.evaluate(() => localStorage.getItem('es_profile')))).toBe(
    'prof000work0',
  );
  expect(await rev()).toBe(revBefore);
  expect(readConfig().activeProfile).toBe('prof0000main');

  await button(await profilesSheet(page), 'Rename Work').click();
  await answerPrompt(page, 'Profile name', 'An office name longer than the limit');
  await expectToast(page, 'Renamed');
  expect(readConfig().profiles[1].name).toBe('An office name longer th');
  // An empty name changes nothing.
  await button(await profilesSheet(page), 'Rename An office name longer th').click();
  await answerPrompt(page, 'Profile name', '   ');
  expect(await rev()).toBe(revBefore + 1);

  profiles = await profilesSheet(page);
  await button(profiles, 'Delete An office name longer th').click();
  await button(dialog(page, 'Delete this profile and all its pages?'), 'Delete').click();
  await expectToast(page, 'Profile deleted');
  expect(readConfig().profiles.map((p) => p.name)).toEqual(['Living room']);
  await expect(page.locator('.chip.profile')).toHaveText(/Living room/);
  // With one profile left there is nothing to delete.
  await expect((await profilesSheet(page)).getByRole('button', { name: /^Delete / })).toHaveCount(
    0,
  );
});

test('text limits count characters as the program does, cut between graphemes and say so', async () => {
  await start({ profiles: testDeck() });
  const page = await openPhone();
  await startEditing(page);
  const cutNote = (n) => `Cut to ${n} characters — that’s the most this field can hold.`;
  const family = '👨‍👩‍👧‍👦'; // seven characters, one grapheme
  const TEXT = 'Text to type into the active window';
  for (const [field, typed, kept, cutAt] of [
    ['Label', '😀'.repeat(40), '😀'.repeat(40), 0],
    ['Label', 'A'.repeat(33) + family, 'A'.repeat(33) + family, 0],
    ['Label', 'A'.repeat(35) + family, 'A'.repeat(35), 40],
    ['Label', 'e\u0301'.repeat(25), 'e\u0301'.repeat(20), 40],
    [TEXT, 'é'.repeat(1500), 'é'.repeat(1500), 0],
    [TEXT, 'x'.repeat(10_000), 'x'.repeat(2000), 2000],
  ]) {
    await tile(page, 'btn00000enter').click();
    const editor = dialog(page, 'Edit button');
    if (field === TEXT) await chooseType(editor, 'Type text');
    const input = editor.getByLabel(field, { exact: true });
    await input.fill(typed);
    await expect(input).toHaveValue(kept);
    if (cutAt) await expect(editor.getByText(cutNote(cutAt))).toBeVisible();
    else await expect(editor.getByText(/^Cut to/)).toHaveCount(0);
    await saveEditor(page, editor, 'Saved');
    const stored = readConfig().profiles[0].pages[0].buttons[0];
    expect(field === TEXT ? stored.action.target : stored.label).toBe(kept);
  }

  // Names of pages and profiles are cut the same way.
  let settings = await pageSettings(page);
  await settings.getByLabel('Page name').fill('P'.repeat(20) + family);
  await expect(settings.getByLabel('Page name')).toHaveValue('P'.repeat(20));
  await expect(settings.getByText(cutNote(24))).toBeVisible();
  await page.keyboard.press('Escape');
  await button(await profilesSheet(page), 'Rename Living room').click();
  const ask = dialog(page, 'Profile name');
  await ask.getByRole('textbox').fill('🎮'.repeat(30));
  await expect(ask.getByRole('textbox')).toHaveValue('🎮'.repeat(24));
  await expect(ask.getByText(cutNote(24))).toBeVisible();
  await button(ask, 'OK').click();
  await expectToast(page, 'Renamed');
  expect(readConfig().profiles[0].name).toBe('🎮'.repeat(24));
});

test('page settings keep a column count they do not offer, and a name typed before a move', async () => {
  const deck = testDeck();
  deck[0].pages[1].columns = 8;
  deck[0].pages[2].columns = 7;
  await start({ profiles: deck });
  const page = await openPhone();
  await startEditing(page);
  // Read until it holds: the same toast twice in a row is still up from the first change when
  // the second is waited for.
  const pageNames = () => readConfig().profiles[0].pages.map((p) => `${p.name}/${p.columns}`);

  for (const [shown, columns, renamed] of [
    ['Music', '8', 'Tunes'],
    ['Games', '7', 'Play'],
  ]) {
    await button(page, shown).click();
    const settings = await pageSettings(page);
    await expect(settings.getByLabel('Buttons per row')).toHaveValue(columns);
    await settings.getByLabel('Page name').fill(renamed);
    await button(settings, 'Save').click();
    await expectToast(page, 'Saved');
  }
  await expect.poll(pageNames).toEqual(['Home/3', 'Tunes/8', 'Play/7']);

  // A name and a count changed, then "Move": the page moves with them.
  await button(page, 'Tunes').click();
  let settings = await pageSettings(page);
  await settings.getByLabel('Page name').fill('Songs');
  await settings.getByLabel('Buttons per row').selectOption('4');
  await button(settings, 'Move right ▶').click();
  await expectToast(page, 'Moved');
  await expect.poll(pageNames).toEqual(['Home/3', 'Play/7', 'Songs/4']);
  await expect(button(page, 'Songs')).toHaveAttribute('aria-pressed', 'true');
  // Moved without a change, a page keeps its name and count.
  await button(await pageSettings(page), '◀ Move left').click();
  await expectToast(page, 'Moved');
  await expect.poll(pageNames).toEqual(['Home/3', 'Songs/4', 'Play/7']);

  // The question about deleting counts the page's buttons in words.
  for (const [shown, question] of [
    ['Songs', 'Delete “Songs” and its 1 button?'],
    ['Play', 'Delete “Play” and its 0 buttons?'],
  ]) {
    await button(page, shown).click();
    await expect(button(page, shown)).toHaveAttribute('aria-pressed', 'true');
    settings = await pageSettings(page);
    await button(settings, 'Delete page').click();
    await button(dialog(page, question), 'Delete').click();
    await expectToast(page, 'Page deleted');
  }
  await expect.poll(pageNames).toEqual(['Home/3']);
});

for (const [size, open] of [
  ['a desktop', openSettingsPage],
  ['a phone', openPhone],
]) {
  test(`the button sheet on ${size}: Save in view, a way to close, nothing lost unasked`, async () => {
    await start({ profiles: testDeck() });
    const page = await open();
    await startEditing(page);
    const stored = () => readConfig().profiles[0].pages[0].buttons[0];
    const before = stored();

    await tile(page, 'btn00000enter').click();
    const editor = dialog(page, 'Edit button');
    const save = button(editor, 'Save');
    await expect(save).toBeInViewport();
    // The preview shows the label as the deck does: whole and readable, not cut to an ellipsis.
    const shownLabel = await editor.locator('.tile.preview .word').evaluate((w) => ({
      size: parseFloat(getComputedStyle(w).fontSize),
      cut: w.scrollWidth > w.clientWidth,
    }));
    expect(shownLabel).toEqual({ size: expect.any(Number), cut: false });
    expect(shownLabel.size).toBeGreaterThanOrEqual(11);
    // Scrolled halfway down a sheet taller than the screen, Save is still in sight.
    expect(
      await editor.evaluate((sheet) => {
        sheet.scrollTo(0, sheet.scrollHeight / 2);
        return sheet.scrollTop;
      }),
    ).toBeGreaterThan(0);
    await expect(save).toBeInViewport();
    // Delete is there, quieter than Save.
    const background = (locator) => locator.evaluate((b) => getComputedStyle(b).backgroundColor);
    expect(await background(button(editor, 'Delete'))).toBe('rgba(0, 0, 0, 0)');
    expect(await background(save)).not.toBe('rgba(0, 0, 0, 0)');

    // Unchanged, a click outside or the close button closes at once.
    await page.mouse.click(5, 5);
    await expect(editor).toHaveCount(0);
    await tile(page, 'btn00000enter').click();
    await button(editor, 'Close').click();
    await expect(editor).toHaveCount(0);

    // Changed, both ask first; kept editing, the change is still there.
    for (const leave of [
      () => page.mouse.click(5, 5),
      () => button(editor, 'Close').click(),
      () => page.keyboard.press('Escape'),
    ]) {
      await tile(page, 'btn00000enter').click();
      await editor.getByLabel('Label').fill('Return');
      await leave();
      const ask = dialog(page, 'Discard your changes?');
      await button(ask, 'Cancel').click();
      await expect(ask).toHaveCount(0);
      await expect(editor.getByLabel('Label')).toHaveValue('Return');
      await leave();
      await button(dialog(page, 'Discard your changes?'), 'Discard').click();
      await expect(page.getByRole('dialog')).toHaveCount(0);
      expect(stored()).toEqual(before);
    }
  });
}

test('a key combination the program would refuse is told next to its field, in words', async () => {
  await start({ profiles: testDeck() });
  const page = await openSettingsPage();
  await startEditing(page);
  const stored = () => readConfig().profiles[0].pages[0].buttons[0].action;
  await tile(page, 'btn00000enter').click();
  const editor = dialog(page, 'Edit button');
  const keys = editor.getByLabel('Keys (e.g. ctrl+shift+esc, alt+f4, enter)');
  for (const [typed, message] of [
    ['shfit+a', '“shfit” isn’t a key — did you mean “shift”?'],
    ['ctrl+entr', '“entr” isn’t a key — did you mean “enter”?'],
    ['cmd+qqqqq', '“qqqqq” isn’t a key.'],
    ['a+ctrl', '“a” can only come last — before it go ctrl, shift, alt or cmd.'],
    ['  ', 'Type a key, for example enter or cmd+c.'],
  ]) {
    await keys.fill(typed);
    await button(editor, 'Save').click();
    await expect(keys).toHaveAccessibleDescription(message);
    await expect(keys).toHaveAttribute('aria-invalid', 'true');
    await expect(keys).toBeFocused();
    expect(stored()).toEqual({ type: 'keys', target: 'enter' });
  }
  // What the program reads the same way is taken as it is.
  for (const [i, typed] of ['ctrl shift f four', 'cmd+page up', 'option+cmd+esc'].entries()) {
    if (i) await tile(page, 'btn00000enter').click();
    await keys.fill(typed);
    await expect(keys).not.toHaveAttribute('aria-invalid');
    await saveEditor(page, editor, 'Saved');
    expect(stored()).toEqual({ type: 'keys', target: typed });
  }

  // A voice phrase longer than the program takes is told the same way.
  await tile(page, 'btn00000enter').click();
  const phrases = editor.getByLabel(/^Voice phrases/);
  await phrases.fill(`ok, ${'é'.repeat(41)}`);
  await button(editor, 'Save').click();
  await expect(phrases).toHaveAccessibleDescription(
    `“${'é'.repeat(41)}” is too long for a voice phrase — at most 40 characters each.`,
  );
  await phrases.fill(`ok, ${'é'.repeat(40)}`);
  await saveEditor(page, editor, 'Saved');
  expect(readConfig().profiles[0].pages[0].buttons[0].phrases).toEqual(['ok', 'é'.repeat(40)]);

  // A preset stays chosen only while the field holds it.
  await tile(page, 'btn00000enter').click();
  const presets = editor.getByRole('group', { name: 'Key presets' });
  await button(presets, 'cmd+c').click();
  await expect(button(presets, 'cmd+c')).toHaveAttribute('aria-pressed', 'true');
  await keys.fill('cmd+x');
  await expect(presets.locator('[aria-pressed="true"]')).toHaveCount(0);
  await keys.fill('cmd+v');
  await expect(button(presets, 'cmd+v')).toHaveAttribute('aria-pressed', 'true');
});

test('reordering without dragging: “Move earlier” and “Move later” in the button sheet', async () => {
  await start({ profiles: testDeck() });
  const page = await openPhone();
  await startEditing(page);
  const order = () => readConfig().profiles[0].pages[0].buttons.map((b) => b.id.slice(-5));
  expect(order()).toEqual(['enter', '0jump', '0lock', 'otify']);

  // Pressed from the keyboard, a move keeps the focus where it was, or on the other button once
  // the first reached an end; the place is told; Save stores it.
  for (const [id, presses, place, saved] of [
    [
      'btn000000lock',
      ['◀ Move earlier', '◀ Move earlier'],
      'Place 1 of 4',
      ['0lock', 'enter', '0jump', 'otify'],
    ],
    [
      'btn00000enter',
      ['Move later ▶', 'Move later ▶'],
      'Place 4 of 4',
      ['0lock', '0jump', 'otify', 'enter'],
    ],
    [
      'btn00spotify',
      ['Move later ▶', '◀ Move earlier'],
      'Place 3 of 4',
      ['0lock', '0jump', 'otify', 'enter'],
    ],
  ]) {
    await tile(page, id).click();
    const editor = dialog(page, 'Edit button');
    await button(editor, presses[0]).focus();
    for (const name of presses) {
      await expect(button(editor, name)).toBeFocused();
      await page.keyboard.press('Enter');
    }
    await expect(editor.getByRole('status').filter({ hasText: /^Place/ })).toHaveText(place);
    await expect(page.locator(':focus')).not.toBeDisabled();
    await saveEditor(page, editor, 'Saved');
    await expect.poll(order).toEqual(saved);
  }
  // At an end the way out is disabled; sent to another page, the button goes last there.
  await tile(page, 'btn000000lock').click();
  const editor = dialog(page, 'Edit button');
  await expect(button(editor, '◀ Move earlier')).toBeDisabled();
  await editor.locator('select[data-field="page"]').selectOption('Music');
  await expect(button(editor, 'Move later ▶')).toBeDisabled();
  await expect(editor.getByText('Goes last on the page chosen above.')).toBeVisible();
});

test('dragging a tile near the edge of a phone’s screen scrolls the deck', async () => {
  const deck = testDeck();
  deck[0].pages[0].buttons = Array.from({ length: 36 }, (_, i) => ({
    id: `tile${String(i).padStart(8, '0')}`,
    label: `T${i}`,
    icon: '⭐',
    color: '#7c5cff',
    action: { type: 'keys', target: 'enter' },
  }));
  await start({ profiles: deck });
  const page = await openPhone();
  await startEditing(page);
  const first = tile(page, 'tile00000000');
  const box = await first.boundingBox();
  const x = box.x + box.width / 2;
  const finger = await touchscreen(page);
  const touch = (type, y) => finger(type, x, y);
  await touch('touchStart', box.y + box.height / 2);
  await expect(first).toHaveClass(/dragged/);
  const height = await page.evaluate(() => window.innerHeight);
  // Held a few pixels above the bottom edge, the deck scrolls to its end on its own: the page of
  // tiles where it scrolls by itself (a phone), else the document.
  for (const y of [box.y + box.height, height / 2, height - 6]) await touch('touchMove', y);
  await expect
    .poll(() =>
      first.evaluate((node) => {
        let box = document.scrollingElement;
        for (let n = node.parentElement; n && n !== document.body; n = n.parentElement) {
          const { overflowY } = getComputedStyle(n);
          if ((overflowY === 'auto' || overflowY === 'scroll') && n.scrollHeight > n.clientHeight) {
            box = n;
            break;
          }
        }
        return (
          box.scrollHeight > box.clientHeight &&
          box.scrollTop + box.clientHeight >= box.scrollHeight - 1
        );
      }),
    )
    .toBe(true);
  await touch('touchMove', height - 8);
  await touch('touchEnd');
  await expectToast(page, 'Order saved');
  const ids = readConfig().profiles[0].pages[0].buttons.map((b) => b.id);
  expect(ids.indexOf('tile00000000')).toBeGreaterThan(24);
  expect(ids).toHaveLength(36);
});

// The Linux desktop in a Wayland session whose buses and sound server are not there.
const LINUX_DESKTOP = {
  EMBERSLATE_PLATFORM: 'linux',
  XDG_SESSION_TYPE: 'wayland',
  WAYLAND_DISPLAY: 'wayland-emberslate-test',
  XDG_CURRENT_DESKTOP: 'GNOME',
  DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/emberslate-test/session-bus',
  DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/emberslate-test/system-bus',
  PULSE_SERVER: 'unix:/nonexistent/emberslate-test/sound',
};

// The presets, the macro a new one starts with and a new deck's "Fullscreen" follow the keyboard
// of the computer: the Mac's (the simulated Mac too), or the PC habits the Linux desktop keeps.
for (const [where, env, keys, notKeys, macro, fullscreen] of [
  [
    'the Mac',
    {},
    ['ctrl+cmd+f', 'cmd+tab', 'cmd+q', 'cmd+c', 'cmd+v', 'cmd+z', 'cmd+shift+4', 'cmd+space'],
    ['f11', 'alt+f4', 'ctrl+c', 'win+r', 'win+l'],
    ['cmd+space', '400', 'TextEdit', 'enter'],
    'ctrl+cmd+f',
  ],
  [
    'the Linux desktop',
    LINUX_DESKTOP,
    ['f11', 'alt+tab', 'alt+f4', 'ctrl+c', 'ctrl+v', 'ctrl+z'],
    ['cmd+c', 'ctrl+cmd+f'],
    ['win+r', '400', 'notepad', 'enter'],
    'f11',
  ],
]) {
  test(`presets, the first macro and a new deck on ${where}`, async () => {
    await start({ env });
    const deck = readConfig().profiles[0].pages[0].buttons;
    expect(deck.find((b) => b.label === 'Fullscreen')).toMatchObject({
      icon: '🖥️',
      action: { type: 'keys', target: fullscreen },
    });
    const page = await openPhone();
    await startEditing(page);
    const editor = await newButton(page);
    await chooseType(editor, 'Key / hotkey');
    const presets = editor.getByRole('group', { name: 'Key presets' });
    for (const k of keys) await expect(button(presets, k)).toBeVisible();
    for (const k of notKeys) await expect(button(presets, k)).toHaveCount(0);
    await chooseType(editor, 'Macro');
    for (const [i, value] of macro.entries()) {
      await expect(editor.getByLabel(`Step ${i + 1} value`)).toHaveValue(value);
    }
    // Glyphs phones have no emoji for are not offered.
    await chooseType(editor, 'PC power');
    await expect(button(editor, 'Shut down')).toHaveText('🔌 Shut down');
    await editor.getByLabel('Search icons (e.g. music, game, lock)').fill('fullscreen');
    await expect(editor.locator('.icon-grid .icon-cell')).toHaveText(['🖥️']);
  });
}

test.describe('editor pictures', { tag: '@screens' }, () => {
  const withCommand = () => {
    const deck = testDeck();
    deck[0].pages[0].buttons.push(
      {
        id: 'btn0000000cmd',
        label: 'Backup',
        icon: '⚙️',
        color: '#9aa4bd',
        action: { type: 'command', target: 'echo backup', shell: 'bash', hidden: true },
      },
      {
        id: 'btn000macro0',
        label: 'Notes',
        icon: '🧩',
        color: '#ffd23f',
        action: {
          type: 'macro',
          steps: [
            { type: 'keys', target: 'cmd+space' },
            { type: 'delay', value: 400 },
            { type: 'text', target: 'notes' },
            { type: 'keys', target: 'enter' },
          ],
        },
      },
    );
    return deck;
  };

  async function screens(page, size) {
    const look = async (name, what) => {
      await shoot(page, `editor-${size}-${name}`);
      await noSeriousViolations(page, `${what} (${size})`);
    };
    await startEditing(page);
    await look('edit-mode', 'edit mode');

    await (await shownPage(page)).getByRole('button', { name: 'Add button' }).click();
    await expect(
      dialog(page, 'Choose an app or game').getByRole('button', { name: /Orbit Player/ }),
    ).toBeVisible();
    await look('library-picker', 'the library picker');
    await button(
      dialog(page, 'Choose an app or game'),
      'Something else (website, key, media…)',
    ).click();
    const editor = dialog(page, 'New button');
    await look('editor-app', 'the button editor for an app');
    for (const [type, name] of [
      ['Website', 'url'],
      ['Media key', 'media'],
    ]) {
      await chooseType(editor, type);
      await look(`editor-${name}`, `the button editor for ${name}`);
    }
    await editor.getByLabel('Search icons (e.g. music, game, lock)').fill('game');
    await editor.locator('.icon-grid').scrollIntoViewIfNeeded();
    await look('icon-grid', 'the icon grid');
    // Its type was changed, so leaving asks first.
    await page.keyboard.press('Escape');
    await button(dialog(page, 'Discard your changes?'), 'Discard').click();
    await expect(page.getByRole('dialog')).toHaveCount(0);

    for (const [id, name] of [
      ['btn000macro0', 'macro'],
      ['btn0000000cmd', 'command'],
    ]) {
      await tile(page, id).click();
      await expect(dialog(page, 'Edit button')).toBeVisible();
      await look(`editor-${name}`, `the button editor for ${name}`);
      await page.keyboard.press('Escape');
      await expect(page.getByRole('dialog')).toHaveCount(0);
    }

    await button(page, '⚙︎ Page').click();
    await look('page-settings', 'page settings');
    await page.keyboard.press('Escape');
    await profilesSheet(page);
    await look('profiles', 'the profiles sheet in edit mode');
    await page.keyboard.press('Escape');
  }

  // The phone in the dark default theme, the settings page in the light one.
  for (const [size, open, theme] of [
    ['phone', openPhone, 'midnight'],
    ['desktop', openSettingsPage, 'light'],
  ]) {
    test(`the editor at ${size} size`, async () => {
      test.setTimeout(240_000);
      await start({ profiles: withCommand(), settings: { allowPhoneScripts: true, theme } });
      await importApp('Orbit Player');
      await screens(await open(), size);
    });
  }
});
