// The deck editor: saving edited layouts, new ids and colours, library items' actions.

const COLOURS = [
  '#7c5cff',
  '#3d8bfd',
  '#22d3c5',
  '#2fd27a',
  '#b4e33d',
  '#ffd23f',
  '#ffb020',
  '#ff7a3d',
  '#ff5470',
  '#e50914',
  '#ff4fd8',
  '#9aa4bd',
];

// 12 lower-case hexadecimal digits from 6 random bytes: ids of buttons, pages and profiles.
function newId() {
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// A new button on `page` takes the colour at the page's button count, wrapping after 12.
function colourFor(page) {
  const n = page && Array.isArray(page.buttons) ? page.buttons.length : 0;
  return COLOURS[n % COLOURS.length];
}

// Edits never touch the held state: they work on a copy of its profiles, which is sent whole.
function cloneProfiles() {
  return structuredClone((S.state && S.state.profiles) || []);
}

// A library item's full action, asked once per item for the life of the page.
const itemActions = new Map();
function libraryItemAction(id) {
  if (!itemActions.has(id)) {
    const p = request('GET', '/api/library/item?id=' + encodeURIComponent(id)).then(
      (r) => r.action || null,
    );
    p.catch(() => itemActions.delete(id));
    itemActions.set(id, p);
  }
  return itemActions.get(id);
}

// Sends the edited profile list; resolves whether it was saved. One save at a time: a second
// one (a double click) would carry the same revision and be refused as coming from another device.
let layoutSaving = false;
async function saveLayout(profiles, message = 'Saved') {
  const st = S.state;
  if (!st || layoutSaving) return false;
  layoutSaving = true;
  try {
    return await sendLayout(st, profiles, message);
  } finally {
    layoutSaving = false;
  }
}

async function sendLayout(st, profiles, message) {
  let r;
  try {
    r = await request('PUT', '/api/layout', {
      baseRev: st.rev,
      activeProfile: st.activeProfile,
      profiles,
    });
  } catch (err) {
    if (err.status === 409) {
      // The edit was made on a layout that is gone: it is dropped, with the sheets it was made in.
      vibrate('error');
      toast(err.message, 'error');
      closeAllSheets();
      await loadState(false);
    } else {
      failed(err);
    }
    return false;
  }
  if (typeof r.rev === 'number') st.rev = r.rev;
  vibrate('success');
  toast(message, 'ok');
  await loadState(false);
  return true;
}

// The shown profile inside an edited copy of the profiles.
function profileIn(profiles) {
  const shown = shownProfile();
  return shown ? profiles.find((p) => p.id === shown.id) : null;
}

// ---- Edit mode.
function toggleEdit() {
  if (!S.state) return;
  if (!S.editing && !S.state.canEdit) {
    vibrate('error');
    toast('Editing from phones is off — change it in EmberSlate on the PC', 'error');
    return;
  }
  S.editing = !S.editing;
  if (!main.pager) return;
  main.edit.setAttribute('aria-pressed', String(S.editing));
  drawDeck();
  scrollToPage(S.pageIndex, false);
  if (!S.editing) checkRev();
}

// The dashed tile at the end of each page while editing.
function addTile(page) {
  return el(
    'button',
    {
      type: 'button',
      class: 'tile add-tile',
      'aria-label': 'Add button',
      onclick: () => {
        const i = shownPages().findIndex((p) => p.id === page.id);
        if (i >= 0) openEditor(i, -1);
      },
    },
    el('span', {class: 'ico', 'aria-hidden': 'true', text: '+'}),
  );
}

// The chips only edit mode has.
function editChips() {
  return [
    el('button', {
      type: 'button',
      class: 'chip edit-chip',
      'aria-haspopup': 'dialog',
      text: '⚙︎ Page',
      onclick: openPageSettings,
    }),
    el('button', {type: 'button', class: 'chip edit-chip', text: '＋ Page', onclick: addPage}),
  ];
}

// A tile tapped while editing opens its button in the editor.
function editTile(b) {
  if (Date.now() < dragQuietUntil) return;
  const pages = shownPages();
  for (let pi = 0; pi < pages.length; pi++) {
    const bi = (pages[pi].buttons || []).findIndex((x) => x.id === b.id);
    if (bi >= 0) {
      openEditor(pi, bi);
      return;
    }
  }
}

// ---- Reordering by dragging a tile (a long press starts it).
let dragQuietUntil = 0;
function watchReorder(pager) {
  let press = null; // {tile, grid, timer, x, y, id, started, ghost, dx, dy, order}
  const cancel = () => {
    if (press) clearTimeout(press.timer);
    press = null;
  };
  const noScroll = (e) => {
    if (press && press.started) e.preventDefault();
  };
  pager.addEventListener('touchmove', noScroll, {passive: false});
  pager.addEventListener('contextmenu', (e) => {
    if (S.editing) e.preventDefault();
  });
  pager.addEventListener('pointerdown', (e) => {
    if (!S.editing || !e.isPrimary || e.button !== 0) return;
    const node = e.target.closest('.tile[data-button-id]');
    if (!node) return;
    cancel();
    const grid = node.parentElement;
    press = {
      tile: node,
      grid,
      x: e.clientX,
      y: e.clientY,
      started: false,
      pointer: e.pointerId,
      order: [...grid.querySelectorAll('.tile[data-button-id]')].map((t) => t.dataset.buttonId),
    };
    press.timer = setTimeout(
      () => beginDrag(e.clientX, e.clientY),
      e.pointerType === 'mouse' ? 180 : 320,
    );
  });
  const beginDrag = (x, y) => {
    if (!press) return;
    press.started = true;
    S.dragging = true;
    vibrate('long');
    const box = press.tile.getBoundingClientRect();
    press.dx = x - box.left;
    press.dy = y - box.top;
    const ghost = press.tile.cloneNode(true);
    ghost.removeAttribute('data-button-id');
    ghost.classList.add('drag-ghost');
    ghost.setAttribute('aria-hidden', 'true');
    ghost.style.width = box.width + 'px';
    ghost.style.height = box.height + 'px';
    ghost.style.setProperty('--cols', press.grid.style.getPropertyValue('--cols'));
    press.ghost = ghost;
    document.body.append(ghost);
    moveGhost(x, y);
    press.tile.classList.add('dragged');
    pager.classList.add('no-scroll');
    try {
      pager.setPointerCapture(press.pointer);
    } catch {
      /* already gone */
    }
  };
  const moveGhost = (x, y) => {
    press.ghost.style.transform = `translate(${x - press.dx}px, ${y - press.dy}px)`;
  };
  pager.addEventListener('pointermove', (e) => {
    if (!press || e.pointerId !== press.pointer) return;
    if (!press.started) {
      if (Math.hypot(e.clientX - press.x, e.clientY - press.y) > 10) cancel();
      return;
    }
    moveGhost(e.clientX, e.clientY);
    const under = document.elementFromPoint(e.clientX, e.clientY);
    const over = under && under.closest('.tile[data-button-id]');
    if (!over || over === press.tile || over.parentElement !== press.grid) return;
    const kids = [...press.grid.children];
    if (kids.indexOf(over) > kids.indexOf(press.tile)) over.after(press.tile);
    else over.before(press.tile);
    vibrate('tap');
  });
  const finish = (e) => {
    if (!press || e.pointerId !== press.pointer) return;
    const p = press;
    cancel();
    if (!p.started) return;
    p.ghost.remove();
    p.tile.classList.remove('dragged');
    pager.classList.remove('no-scroll');
    dragQuietUntil = Date.now() + 50;
    setTimeout(() => {
      S.dragging = false;
    }, 50);
    const order = [...p.grid.querySelectorAll('.tile[data-button-id]')].map(
      (t) => t.dataset.buttonId,
    );
    if (order.join() === p.order.join()) return;
    const pageId = p.grid.closest('.page').dataset.pageId;
    const profiles = cloneProfiles();
    const profile = profileIn(profiles);
    const page = profile && profile.pages.find((x) => x.id === pageId);
    if (!page) return;
    const byId = new Map(page.buttons.map((b) => [b.id, b]));
    page.buttons = order.map((id) => byId.get(id)).filter(Boolean);
    // Refused, the tiles go back to the order the program holds.
    saveLayout(profiles, 'Order saved').then((saved) => {
      if (!saved) drawDeck();
    });
  };
  pager.addEventListener('pointerup', finish);
  pager.addEventListener('pointercancel', finish);
}

// ---- Pages.
function addPage() {
  const profiles = cloneProfiles();
  const profile = profileIn(profiles);
  if (!profile) return;
  profile.pages.push({
    id: newId(),
    name: 'Page ' + (profile.pages.length + 1),
    columns: 3,
    buttons: [],
  });
  const added = profile.pages.length - 1;
  saveLayout(profiles, 'Page added').then((saved) => {
    if (saved) goToPage(added, true);
  });
}

function openPageSettings() {
  const pages = shownPages();
  const index = S.pageIndex;
  const page = pages[index];
  if (!page) return;
  openSheet('Page settings', (panel, sheet) => {
    const nameId = nextId('pg');
    const colsId = nextId('pg');
    const name = el('input', {
      type: 'text',
      id: nameId,
      class: 'field',
      maxLength: 24,
      value: page.name || '',
    });
    const cols = el(
      'select',
      {id: colsId, class: 'field'},
      ...[2, 3, 4, 5, 6].map((n) =>
        el('option', {
          value: String(n),
          text: String(n),
          selected: n === (Number(page.columns) || 3),
        }),
      ),
    );
    panel.append(
      el(
        'div',
        {class: 'form'},
        el('label', {for: nameId, text: 'Page name'}),
        name,
        el('label', {for: colsId, text: 'Buttons per row'}),
        cols,
      ),
    );
    const change = async (edit, message, after) => {
      const profiles = cloneProfiles();
      const profile = profileIn(profiles);
      if (!profile || !profile.pages[index]) return;
      if (edit(profile.pages, profile) === false) return;
      if (after !== undefined) S.pageIndex = after;
      sheet.close();
      await saveLayout(profiles, message);
    };
    if (pages.length > 1) {
      const move = (to) =>
        change(
          (list) => {
            if (to < 0 || to >= list.length) return false;
            [list[index], list[to]] = [list[to], list[index]];
            return true;
          },
          'Moved',
          to,
        );
      panel.append(
        el(
          'div',
          {class: 'row-buttons'},
          el('button', {
            type: 'button',
            class: 'btn',
            text: '◀ Move left',
            disabled: index === 0,
            onclick: () => move(index - 1),
          }),
          el('button', {
            type: 'button',
            class: 'btn',
            text: 'Move right ▶',
            disabled: index === pages.length - 1,
            onclick: () => move(index + 1),
          }),
        ),
      );
      panel.append(
        el(
          'div',
          {class: 'row-buttons'},
          el('button', {
            type: 'button',
            class: 'btn danger',
            text: 'Delete page',
            onclick: async () => {
              const n = (page.buttons || []).length;
              const yes = await confirmSheet(
                'Delete “' + (page.name || 'Page') + '” and its ' + n + ' buttons?',
                'Delete',
              );
              if (yes) {
                change(
                  (list) => {
                    list.splice(index, 1);
                  },
                  'Page deleted',
                  Math.max(0, index - 1),
                );
              }
            },
          }),
        ),
      );
    }
    panel.append(
      el(
        'div',
        {class: 'row-buttons'},
        el('button', {type: 'button', class: 'btn', text: 'Cancel', onclick: () => sheet.close()}),
        el('button', {
          type: 'button',
          class: 'btn primary',
          text: 'Save',
          onclick: () =>
            change((list) => {
              list[index].name = name.value.trim().slice(0, 24) || 'Page';
              list[index].columns = Number(cols.value);
            }, 'Saved'),
        }),
      ),
    );
  });
}

// ---- Profiles.
function openProfiles() {
  const st = S.state;
  if (!st) return;
  openSheet('Profiles', (panel, sheet) => {
    const shown = shownProfile();
    const list = el('ul', {class: 'list'});
    const many = (st.profiles || []).length > 1;
    for (const p of st.profiles || []) {
      const n = Array.isArray(p.pages) ? p.pages.length : 0;
      const row = el(
        'li',
        {class: 'row'},
        el(
          'div',
          {class: 'row-text'},
          el('span', {class: 'name', text: (shown && p.id === shown.id ? '✅ ' : '') + p.name}),
          el('span', {class: 'muted small', text: n + (n === 1 ? ' page' : ' pages')}),
        ),
        el('button', {
          type: 'button',
          class: 'btn small',
          text: 'Use',
          'aria-label': 'Use ' + p.name,
          onclick: () => {
            S.profileId = p.id;
            save('es_profile', p.id);
            S.pageIndex = 0;
            sheet.close();
            drawDeck();
            scrollToPage(0, false);
          },
        }),
      );
      if (S.editing) {
        row.append(
          el('button', {
            type: 'button',
            class: 'btn small',
            text: 'Rename',
            'aria-label': 'Rename ' + p.name,
            onclick: () => {
              sheet.close();
              renameProfile(p.id);
            },
          }),
        );
        if (many) {
          row.append(
            el('button', {
              type: 'button',
              class: 'btn small danger',
              text: '✕',
              'aria-label': 'Delete ' + p.name,
              onclick: () => {
                sheet.close();
                deleteProfile(p.id);
              },
            }),
          );
        }
      }
      list.append(row);
    }
    panel.append(list);
    // A new profile is offered to whoever may edit, in edit mode or not.
    if (IS_ADMIN || st.canEdit) {
      panel.append(
        el('button', {
          type: 'button',
          class: 'btn wide',
          text: '＋ New profile',
          onclick: () => {
            sheet.close();
            newProfile();
          },
        }),
      );
    }
  });
}

async function renameProfile(id) {
  const current = (S.state.profiles || []).find((p) => p.id === id);
  if (!current) return;
  const name = await askText('Profile name', current.name, 24);
  if (name === null || !name.trim()) return;
  const profiles = cloneProfiles();
  const p = profiles.find((x) => x.id === id);
  if (!p) return;
  p.name = name.trim().slice(0, 24);
  saveLayout(profiles, 'Renamed');
}

async function deleteProfile(id) {
  const yes = await confirmSheet('Delete this profile and all its pages?', 'Delete');
  if (!yes) return;
  const profiles = cloneProfiles().filter((p) => p.id !== id);
  if (!profiles.length) return;
  if (S.profileId === id) S.pageIndex = 0;
  saveLayout(profiles, 'Profile deleted');
}

async function newProfile() {
  const name = await askText('Name the new profile (e.g. Arcade, Streaming, Work)', 'Arcade', 24);
  if (name === null || !name.trim()) return;
  const profiles = cloneProfiles();
  const profile = {
    id: newId(),
    name: name.trim().slice(0, 24),
    pages: [{id: newId(), name: 'Home', columns: 3, buttons: []}],
  };
  profiles.push(profile);
  S.profileId = profile.id;
  save('es_profile', profile.id);
  S.pageIndex = 0;
  saveLayout(profiles, 'Profile created');
}

// ---- What buttons can do, as the editor offers it.
const EDITOR_TYPES = [
  ['app', 'App / game', '🚀', false],
  ['url', 'Website', '🌐', false],
  ['media', 'Media key', '⏯️', false],
  ['volume', 'Set volume', '🔊', false],
  ['keys', 'Key / hotkey', '⌨️', false],
  ['text', 'Type text', '📝', false],
  ['system', 'PC power', '🔒', false],
  ['macro', 'Macro', '🧩', false],
  ['page', 'Go to page', '📄', false],
  ['launch', 'Program', '🖥️', true],
  ['open', 'File / folder', '📁', true],
  ['command', 'Command', '⚙️', true],
];

function defaultAction(type) {
  switch (type) {
    case 'media':
      return {type, target: 'playpause'};
    case 'volume':
      return {type, value: 30};
    case 'keys':
      return {type, target: 'enter'};
    case 'system':
      return {type, target: 'lock'};
    case 'macro':
      return {
        type,
        steps: [
          {type: 'keys', target: 'win+r'},
          {type: 'delay', value: 400},
          {type: 'text', target: 'notepad'},
          {type: 'keys', target: 'enter'},
        ],
      };
    case 'command':
      return {type, target: '', shell: 'cmd', hidden: true};
    case 'app':
      return {type: 'none'};
    default:
      return {type, target: ''};
  }
}

function canScripts() {
  return Boolean(S.state && S.state.canScripts);
}

function editorTypeOf(b) {
  const a = b.action || {};
  const t = a.type;
  const lib = typeof b.icon === 'string' && b.icon.startsWith('lib:');
  if (t === 'launchbox' || (lib && (t === 'launch' || t === 'url'))) return 'app';
  if (t === 'launch' && !canScripts()) return 'app';
  return !t || t === 'none' ? 'app' : t;
}

const MEDIA_KEYS = [
  ['playpause', '⏯️', 'Play/Pause'],
  ['prev', '⏮️', 'Previous'],
  ['next', '⏭️', 'Next'],
  ['stop', '⏹️', 'Stop'],
  ['voldown', '🔉', 'Vol −'],
  ['volup', '🔊', 'Vol +'],
  ['mute', '🔇', 'Mute'],
];
const POWER_ACTIONS = [
  ['lock', '🔒', 'Lock'],
  ['sleep', '💤', 'Sleep'],
  ['monitoroff', '🌙', 'Screen off'],
  ['signout', '🚪', 'Sign out'],
  ['restart', '🔄', 'Restart'],
  ['shutdown', '⏻', 'Shut down'],
];
const KEY_PRESETS = [
  'enter',
  'esc',
  'space',
  'tab',
  'f11',
  'alt+tab',
  'alt+f4',
  'win+d',
  'ctrl+c',
  'ctrl+v',
  'ctrl+z',
  'win+shift+s',
  'ctrl+shift+esc',
  'win+tab',
  'win+l',
];
const WEBSITES = [
  ['YouTube', '📺', 'https://www.youtube.com'],
  ['Netflix', '🎬', 'https://www.netflix.com'],
  ['Spotify app', '🎧', 'spotify:'],
  ['Twitch', '🟣', 'https://www.twitch.tv'],
  ['Disney+', '✨', 'https://www.disneyplus.com'],
  ['Prime Video', '📦', 'https://www.primevideo.com'],
  ['Plex', '🍿', 'https://app.plex.tv'],
  ['Steam Big Picture', '🎮', 'steam://open/bigpicture'],
];
const STEP_TYPES = [
  ['keys', 'Press keys'],
  ['text', 'Type text'],
  ['delay', 'Wait (ms)'],
  ['media', 'Media key'],
  ['volume', 'Set volume'],
  ['url', 'Open URL'],
  ['app', 'Open app'],
  ['system', 'Lock PC'],
];
const SHELLS = [
  ['cmd', 'zsh (Terminal)'],
  ['bash', 'bash'],
  ['applescript', 'AppleScript'],
  ['powershell', 'PowerShell (pwsh)'],
];

const lastPart = (path) =>
  String(path || '')
    .replace(/[\\/]+$/, '')
    .split(/[\\/]/)
    .pop();

// A labelled field: the label above the control.
function fieldRow(labelText, control, note) {
  const id = control.id || nextId('f');
  control.id = id;
  return el(
    'div',
    {class: 'field-row'},
    el('label', {for: id, text: labelText}),
    control,
    note ? el('p', {class: 'muted small', text: note}) : null,
  );
}

// A group of buttons of which one is chosen (aria-pressed).
function choiceGroup(name, items, current, onPick, cls = 'choices') {
  const group = el('div', {class: cls, role: 'group', 'aria-label': name});
  for (const [value, emoji, label] of items) {
    group.append(
      el(
        'button',
        {
          type: 'button',
          class: 'choice',
          'aria-pressed': String(value === current),
          onclick: () => onPick(value, emoji, label),
        },
        emoji ? el('span', {'aria-hidden': 'true', text: emoji + ' '}) : null,
        label,
      ),
    );
  }
  return group;
}

// ---- The button editor.
function openEditor(pageIndex, buttonIndex) {
  const pages = shownPages();
  const page = pages[pageIndex];
  if (!page) return;
  const isNew = buttonIndex < 0;
  const stored = isNew ? null : (page.buttons || [])[buttonIndex];
  if (!isNew && !stored) return;
  const draft = isNew
    ? {id: newId(), label: '', icon: '⭐', color: colourFor(page), action: {type: 'none'}}
    : structuredClone(stored);
  if (!draft.action) draft.action = {type: 'none'};
  let kind = isNew ? 'app' : editorTypeOf(draft);
  let chosenName = ''; // the library item's name, once one is chosen here
  let libIcon = typeof draft.icon === 'string' && draft.icon.startsWith('lib:') ? draft.icon : '';
  let target = pageIndex;
  const parts = {};

  openSheet(isNew ? 'New button' : 'Edit button', (panel, sheet) => {
    panel.classList.add('editor');
    parts.preview = el('div', {class: 'preview-wrap', 'aria-hidden': 'true'});
    parts.types = el('div', {class: 'block'});
    parts.fields = el('div', {class: 'block fields'});
    const labelId = nextId('ed');
    parts.label = el('input', {
      type: 'text',
      id: labelId,
      class: 'field',
      maxLength: 40,
      placeholder: 'Name on the button',
      value: draft.label || '',
      oninput: () => {
        draft.label = parts.label.value;
        drawPreview();
      },
    });
    const phrasesId = nextId('ed');
    parts.phrases = el('input', {
      type: 'text',
      id: phrasesId,
      class: 'field',
      maxLength: 200,
      placeholder: 'e.g. lights out, movie time',
      value: (draft.phrases || []).join(', '),
    });
    parts.iconSearch = el('input', {
      type: 'search',
      class: 'field',
      placeholder: 'Search icons (e.g. music, game, lock)',
      'aria-label': 'Search icons (e.g. music, game, lock)',
      oninput: drawIcons,
    });
    const pasteId = nextId('ed');
    parts.paste = el('input', {
      type: 'text',
      id: pasteId,
      class: 'field paste',
      maxLength: 8,
      oninput: () => {
        const v = parts.paste.value.trim();
        if (!v) return;
        draft.icon = v;
        drawPreview();
        drawIcons();
      },
    });
    parts.icons = el('div', {class: 'icon-grid'});
    parts.swatches = el('div', {class: 'swatches', role: 'group', 'aria-label': 'Colour'});
    parts.confirmRow = toggleRow(
      'Ask before running',
      'Shows a confirmation on the phone first.',
      Boolean(draft.action.confirm),
      (on) => {
        if (on) draft.action.confirm = true;
        else delete draft.action.confirm;
      },
    );
    parts.confirm = parts.confirmRow.querySelector('input');
    panel.append(
      parts.preview,
      parts.types,
      parts.fields,
      el(
        'div',
        {class: 'block'},
        el('label', {for: labelId, class: 'field-title', text: 'Label'}),
        parts.label,
      ),
      el(
        'div',
        {class: 'block'},
        el(
          'label',
          {for: phrasesId, class: 'field-title'},
          'Voice phrases',
          el('span', {
            class: 'muted small',
            text: ' — extra things you can say to run it, comma-separated',
          }),
        ),
        parts.phrases,
      ),
      el(
        'div',
        {class: 'block'},
        el('h3', {text: 'Icon'}),
        parts.iconSearch,
        el('label', {for: pasteId, class: 'field-title small', text: 'Or paste any emoji'}),
        parts.paste,
        parts.icons,
      ),
      el('div', {class: 'block'}, el('h3', {text: 'Colour'}), parts.swatches),
      parts.confirmRow,
    );
    if (pages.length > 1) {
      const pageSel = el(
        'select',
        {
          class: 'field',
          onchange: (e) => {
            target = Number(e.target.value);
          },
        },
        ...pages.map((p, i) =>
          el('option', {value: String(i), text: p.name || 'Page', selected: i === pageIndex}),
        ),
      );
      panel.append(el('div', {class: 'block'}, fieldRow('Page', pageSel)));
    }
    const buttons = el('div', {class: 'row-buttons'});
    if (!isNew) {
      buttons.append(
        el('button', {
          type: 'button',
          class: 'btn danger',
          'aria-label': 'Delete',
          text: '🗑️',
          onclick: () => removeButton(sheet),
        }),
        el('button', {
          type: 'button',
          class: 'btn',
          text: 'Duplicate',
          onclick: () => duplicateButton(sheet),
        }),
      );
    }
    buttons.append(
      el('button', {
        type: 'button',
        class: 'btn primary',
        text: 'Save',
        onclick: () => saveButton(sheet),
      }),
    );
    panel.append(buttons);
    drawAll();
  });
  if (isNew) pickLibrary(chooseItem, true);

  function drawAll() {
    drawPreview();
    drawTypes();
    drawFields();
    drawIcons();
    drawSwatches();
  }

  function drawPreview() {
    const t = el(
      'div',
      {class: 'tile preview'},
      iconNode(draft.icon || '▫️', '🚀'),
      el('span', {class: 'label', text: draft.label || ''}),
    );
    t.style.setProperty('--c', draft.color || COLOURS[0]);
    parts.preview.replaceChildren(t);
  }

  function drawTypes() {
    const offered = EDITOR_TYPES.filter(([, , , scripts]) => !scripts || canScripts());
    parts.types.replaceChildren(
      el('h3', {text: 'Does what?'}),
      choiceGroup(
        'Does what?',
        offered.map(([v, label, emoji]) => [v, emoji, label]),
        kind,
        (v) => {
          kind = v;
          draft.action = Object.assign(
            defaultAction(v),
            draft.action.confirm ? {confirm: true} : {},
          );
          chosenName = '';
          drawTypes();
          drawFields();
          if (v === 'app') pickLibrary(chooseItem, false);
        },
        'choices types',
      ),
    );
  }

  function setLabelIfEmpty(text, alsoWhen) {
    const cur = parts.label.value.trim();
    if (!cur || (alsoWhen && alsoWhen(cur))) {
      parts.label.value = text.slice(0, 40);
      draft.label = parts.label.value;
    }
  }

  function setIcon(icon) {
    draft.icon = icon;
    drawPreview();
    drawIcons();
  }

  function chooseItem(entry, action) {
    const confirm = draft.action.confirm;
    draft.action = structuredClone(action);
    if (confirm) draft.action.confirm = true;
    kind = 'app';
    chosenName = entry.name || '';
    if (entry.hasIcon) {
      libIcon = 'lib:' + String(entry.id).replace(/^lib:/, '');
      draft.icon = libIcon;
    } else {
      draft.icon = entry.kind === 'game' ? '🎮' : '🚀';
    }
    setLabelIfEmpty(chosenName);
    drawAll();
  }

  function textInput(labelText, key, props = {}) {
    const input = el(
      'input',
      Object.assign({type: 'text', class: 'field', value: draft.action[key] || ''}, props),
    );
    input.addEventListener('input', () => {
      draft.action[key] = input.value;
    });
    return fieldRow(labelText, input);
  }

  function drawFields() {
    const a = draft.action;
    const f = [];
    switch (kind) {
      case 'app': {
        const name = chosenName || lastPart(a.target) || 'Nothing chosen';
        f.push(
          el(
            'div',
            {class: 'row app-row'},
            iconNode(libIcon && draft.icon === libIcon ? libIcon : draft.icon, '🚀'),
            el(
              'div',
              {class: 'row-text'},
              el('span', {class: 'name', text: name}),
              el('span', {class: 'muted small', text: 'From your PC’s apps & games'}),
            ),
            el('button', {
              type: 'button',
              class: 'btn small',
              text: 'Choose…',
              onclick: () => pickLibrary(chooseItem, false),
            }),
          ),
        );
        break;
      }
      case 'url':
        f.push(
          textInput('Web address or app link', 'target', {
            type: 'url',
            placeholder: 'https://…',
            inputMode: 'url',
          }),
        );
        f.push(
          choiceGroup(
            'Websites',
            WEBSITES.map(([n, e, u]) => [u, e, n]),
            a.target,
            (u, e, n) => {
              a.target = u;
              setLabelIfEmpty(n);
              draft.icon = e;
              drawPreview();
              drawFields();
              drawIcons();
            },
          ),
        );
        break;
      case 'media':
        f.push(
          choiceGroup('Media key', MEDIA_KEYS, a.target, (v, e, label) => {
            a.target = v;
            setLabelIfEmpty(label, (cur) => MEDIA_KEYS.some(([, , l]) => l === cur));
            setIcon(e);
            drawFields();
          }),
        );
        break;
      case 'volume': {
        if (typeof a.value !== 'number') a.value = 30;
        const shown = el('b', {text: a.value + '%'});
        const id = nextId('ed');
        f.push(
          el(
            'div',
            {class: 'field-row'},
            el('label', {for: id}, 'Volume: ', shown),
            el('input', {
              type: 'range',
              id,
              min: '0',
              max: '100',
              step: '2',
              value: String(a.value),
              class: 'slider',
              oninput: (e) => {
                a.value = Number(e.target.value);
                shown.textContent = a.value + '%';
              },
            }),
          ),
        );
        break;
      }
      case 'keys':
        f.push(
          textInput('Keys (e.g. ctrl+shift+esc, alt+f4, enter)', 'target', {
            autocapitalize: 'off',
            spellcheck: 'false',
          }),
        );
        f.push(
          choiceGroup(
            'Key presets',
            KEY_PRESETS.map((k) => [k, '', k]),
            a.target,
            (k) => {
              a.target = k;
              setLabelIfEmpty(k);
              drawPreview();
              drawFields();
            },
          ),
        );
        break;
      case 'text': {
        const area = el('textarea', {class: 'field', rows: 3, maxLength: 2000});
        area.value = a.target || '';
        area.addEventListener('input', () => {
          a.target = area.value;
        });
        f.push(fieldRow('Text to type into the active window', area));
        break;
      }
      case 'system':
        f.push(
          choiceGroup('PC power', POWER_ACTIONS, a.target, (v, e, label) => {
            a.target = v;
            setLabelIfEmpty(label);
            setIcon(e);
            drawFields();
          }),
        );
        f.push(
          el('p', {
            class: 'muted small',
            text: 'Sleep, sign out, restart and shut down always ask for confirmation.',
          }),
        );
        break;
      case 'page': {
        const list = shownPages();
        if (!a.target && list.length) a.target = list[0].id;
        const sel = el(
          'select',
          {
            class: 'field',
            onchange: (e) => {
              a.target = e.target.value;
            },
          },
          ...list.map((p) =>
            el('option', {value: p.id, text: p.name || 'Page', selected: p.id === a.target}),
          ),
        );
        f.push(fieldRow('Jump to', sel));
        break;
      }
      case 'launch':
        f.push(
          textInput('App (path, name or bundle id)', 'target', {
            placeholder: '/Applications/Spotify.app',
          }),
        );
        f.push(textInput('Arguments (optional)', 'args'));
        f.push(textInput('Start in folder (optional)', 'dir'));
        break;
      case 'open':
        f.push(textInput('File or folder path', 'target', {placeholder: '~/Movies'}));
        break;
      case 'command': {
        const stored = a.shell === 'zsh' ? 'cmd' : a.shell || 'cmd';
        const sel = el(
          'select',
          {
            class: 'field',
            onchange: (e) => {
              a.shell = e.target.value;
            },
          },
          ...SHELLS.map(([v, label]) =>
            el('option', {value: v, text: label, selected: v === stored}),
          ),
        );
        const area = el('textarea', {
          class: 'field mono',
          rows: 3,
          placeholder: 'shortcuts run "Movie night"',
          spellcheck: 'false',
          autocapitalize: 'off',
        });
        area.value = a.target || '';
        area.addEventListener('input', () => {
          a.target = area.value;
        });
        f.push(
          fieldRow('Shell', sel),
          fieldRow('Command', area),
          toggleRow('Run hidden', 'No console window.', Boolean(a.hidden), (on) => {
            if (on) a.hidden = true;
            else delete a.hidden;
          }),
          el('p', {
            class: 'warn small',
            text: 'Commands run as you on this computer. ' + 'Only add commands you understand.',
          }),
        );
        break;
      }
      case 'macro':
        f.push(macroEditor(a));
        break;
      default:
        break;
    }
    parts.fields.replaceChildren(...f);
    parts.confirm.checked = Boolean(a.confirm);
  }

  function drawIcons() {
    const q = parts.iconSearch.value.trim().toLowerCase();
    const cells = [];
    const cell = (icon, name, node) =>
      el(
        'button',
        {
          type: 'button',
          class: 'icon-cell',
          'aria-label': name,
          'aria-pressed': String(draft.icon === icon),
          onclick: () => setIcon(icon),
        },
        node,
      );
    if (libIcon)
      cells.push(cell(libIcon, chosenName || 'Library picture', iconNode(libIcon, '🚀')));
    const seen = new Set();
    for (const [category, list] of ICON_CATALOGUE) {
      const inCategory = category.toLowerCase().includes(q);
      for (const [emoji, words] of list) {
        if (seen.has(emoji) || !(inCategory || words.includes(q))) continue;
        seen.add(emoji);
        cells.push(cell(emoji, words, el('span', {'aria-hidden': 'true', text: emoji})));
      }
    }
    if (!cells.length) {
      parts.icons.replaceChildren(
        el('p', {class: 'muted small', text: 'No match — paste your own emoji.'}),
      );
    } else {
      parts.icons.replaceChildren(...cells);
    }
  }

  function drawSwatches() {
    parts.swatches.replaceChildren(
      ...COLOURS.map((c) =>
        el('button', {
          type: 'button',
          class: 'swatch',
          'aria-label': c,
          'aria-pressed': String(draft.color === c),
          style: `--sw:${c}`,
          onclick: () => {
            draft.color = c;
            drawPreview();
            drawSwatches();
          },
        }),
      ),
    );
  }

  // Puts the draft into a fresh copy of the profiles and saves it.
  async function saveButton(sheet) {
    draft.label = parts.label.value.trim().slice(0, 40);
    const a = draft.action;
    if (kind === 'app' && (!a.type || a.type === 'none')) {
      vibrate('error');
      toast('Choose an app or game first', 'error');
      return;
    }
    if (!draft.label && chosenName) draft.label = chosenName.slice(0, 40);
    if (a.type === 'url') {
      a.target = String(a.target || '').trim();
      if (a.target && !/^[a-z][a-z0-9+.-]*:/i.test(a.target)) a.target = 'https://' + a.target;
    }
    if (a.type === 'launch') {
      a.target = String(a.target || '').trim();
      if (a.dir !== undefined) a.dir = String(a.dir).trim();
    }
    const phrases = parts.phrases.value
      .split(',')
      .map((s) => s.trim())
      .filter(Boolean)
      .slice(0, 5);
    if (phrases.length) draft.phrases = phrases;
    else delete draft.phrases;
    const profiles = cloneProfiles();
    const profile = profileIn(profiles);
    if (!profile) return;
    const from = profile.pages[pageIndex];
    const to = profile.pages[target];
    if (!from || !to) return;
    const button = structuredClone(draft);
    if (isNew) {
      to.buttons = to.buttons || [];
      to.buttons.push(button);
    } else {
      const at = from.buttons.findIndex((b) => b.id === draft.id);
      if (at < 0) return;
      if (to === from) {
        from.buttons[at] = button;
      } else {
        from.buttons.splice(at, 1);
        to.buttons = to.buttons || [];
        to.buttons.push(button);
      }
    }
    if (await saveLayout(profiles, isNew ? 'Button added' : 'Saved')) sheet.close();
  }

  async function duplicateButton(sheet) {
    const profiles = cloneProfiles();
    const profile = profileIn(profiles);
    const list = profile && profile.pages[pageIndex] && profile.pages[pageIndex].buttons;
    const at = list ? list.findIndex((b) => b.id === stored.id) : -1;
    if (at < 0) return;
    list.splice(at + 1, 0, Object.assign(structuredClone(list[at]), {id: newId()}));
    if (await saveLayout(profiles, 'Duplicated')) sheet.close();
  }

  async function removeButton(sheet) {
    const yes = await confirmSheet('Delete “' + (stored.label || 'this button') + '”?', 'Delete');
    if (!yes) return;
    const profiles = cloneProfiles();
    const profile = profileIn(profiles);
    const list = profile && profile.pages[pageIndex] && profile.pages[pageIndex].buttons;
    const at = list ? list.findIndex((b) => b.id === stored.id) : -1;
    if (at < 0) return;
    list.splice(at, 1);
    if (await saveLayout(profiles, 'Deleted')) sheet.close();
  }
}

// ---- Macro steps.
function stepKind(step) {
  return step.type === 'launch' || step.type === 'launchbox' ? 'app' : step.type;
}

function defaultStep(type) {
  const targets = {keys: 'enter', text: '', media: 'playpause', url: 'https://', system: 'lock'};
  const values = {delay: 500, volume: 30};
  const step = {type, target: targets[type] || ''};
  if (values[type]) step.value = values[type];
  return step;
}

function macroEditor(action) {
  if (!Array.isArray(action.steps)) action.steps = [];
  const steps = action.steps;
  const box = el('div', {class: 'macro'});
  const draw = () => {
    const list = el('ol', {class: 'steps-list'});
    steps.forEach((step, i) => {
      const n = i + 1;
      const current = stepKind(step);
      const known = STEP_TYPES.some(([v]) => v === current);
      const sel = el(
        'select',
        {
          class: 'field',
          'aria-label': `Step ${n} type`,
          onchange: (e) => {
            const type = e.target.value;
            if (type === 'app') {
              pickLibrary(
                (entry, act) => {
                  steps[i] = structuredClone(act);
                  draw();
                },
                false,
                draw,
              );
              return;
            }
            steps[i] = defaultStep(type);
            draw();
          },
        },
        known ? null : el('option', {value: current, text: current, selected: true}),
        ...STEP_TYPES.map(([v, label]) =>
          el('option', {value: v, text: label, selected: v === current}),
        ),
      );
      let value;
      if (current === 'delay' || current === 'volume') {
        const max = current === 'delay' ? 30000 : 100;
        value = el('input', {
          type: 'number',
          class: 'field',
          min: '0',
          max: String(max),
          value: String(step.value || 0),
          'aria-label': `Step ${n} value`,
          onchange: (e) => {
            const v = Math.round(Number(e.target.value) || 0);
            step.value = Math.max(0, Math.min(max, v));
            e.target.value = String(step.value);
          },
        });
      } else if (current === 'app') {
        value = el('span', {class: 'step-text', text: lastPart(step.target)});
      } else if (current === 'system') {
        value = el('span', {class: 'step-text', text: 'Lock the PC'});
      } else {
        value = el('input', {
          type: 'text',
          class: 'field',
          value: step.target || '',
          'aria-label': `Step ${n} value`,
          placeholder: current === 'media' ? 'playpause, next, mute…' : null,
          oninput: (e) => {
            step.target = e.target.value;
          },
        });
      }
      list.append(
        el(
          'li',
          {class: 'step'},
          sel,
          value,
          el('button', {
            type: 'button',
            class: 'btn small',
            text: '↑',
            'aria-label': `Move step ${n} up`,
            disabled: i === 0,
            onclick: () => {
              [steps[i - 1], steps[i]] = [steps[i], steps[i - 1]];
              draw();
            },
          }),
          el('button', {
            type: 'button',
            class: 'btn small',
            text: '✕',
            'aria-label': `Remove step ${n}`,
            onclick: () => {
              steps.splice(i, 1);
              draw();
            },
          }),
        ),
      );
    });
    box.replaceChildren(
      el('h3', {text: 'Steps run top to bottom'}),
      list,
      el(
        'div',
        {class: 'row-buttons'},
        el('button', {
          type: 'button',
          class: 'btn small',
          text: '＋ Add step',
          onclick: () => {
            steps.push({type: 'keys', target: 'enter'});
            draw();
          },
        }),
        el('button', {
          type: 'button',
          class: 'btn small',
          text: '＋ Wait 500 ms',
          onclick: () => {
            steps.push({type: 'delay', value: 500});
            draw();
          },
        }),
      ),
    );
  };
  draw();
  return box;
}

// ---- Library picker. `wayOut` adds a button that leaves without choosing; `onCancel` hears
// the picker closing without a choice.
function pickLibrary(onChosen, wayOut, onCancel) {
  let kind = 'app';
  let loads = 0;
  let timer = 0;
  let chose = false;
  const icons = lazyLibraryIcons();
  openSheet(
    'Choose an app or game',
    (panel, sheet) => {
      panel.classList.add('picker');
      const list = el('ul', {class: 'list lib-list', 'aria-live': 'polite'});
      const search = el('input', {
        type: 'search',
        class: 'field',
        'aria-label': 'Search apps and games',
        placeholder: 'Search…',
        oninput: () => {
          clearTimeout(timer);
          timer = setTimeout(load, 150);
        },
      });
      const chips = el('div', {class: 'chips lib-chips', role: 'group', 'aria-label': 'Kind'});
      const drawChipsOf = () =>
        chips.replaceChildren(
          ...[
            ['app', 'Apps'],
            ['game', 'Games'],
          ].map(([k, label]) =>
            el('button', {
              type: 'button',
              class: 'chip',
              text: label,
              'aria-pressed': String(k === kind),
              onclick: () => {
                kind = k;
                drawChipsOf();
                load();
              },
            }),
          ),
        );
      drawChipsOf();
      const message = (text) => list.replaceChildren(el('li', {class: 'muted lib-note', text}));
      const choose = async (entry) => {
        let action;
        try {
          action = await libraryItemAction(entry.id);
        } catch {
          action = null;
        }
        if (!action) {
          vibrate('error');
          toast('Couldn’t load that item', 'error');
          return;
        }
        chose = true;
        sheet.close();
        onChosen(entry, action);
      };
      async function load() {
        const mine = ++loads;
        const q = search.value.trim();
        let r;
        try {
          r = await request(
            'GET',
            '/api/library?kind=' +
              encodeURIComponent(kind) +
              (q ? '&q=' + encodeURIComponent(q) : ''),
          );
        } catch (err) {
          if (mine === loads) message(err.message || 'Something went wrong');
          return;
        }
        if (mine !== loads) return;
        const items = Array.isArray(r.items) ? r.items.slice(0, 300) : [];
        if (!items.length) {
          const total = Object.values(r.counts || {}).reduce((s, n) => s + (Number(n) || 0), 0);
          message(
            total > 0
              ? 'No matches.'
              : 'Nothing imported yet. On the PC open EmberSlate → Library → Import.',
          );
          return;
        }
        icons.forget();
        list.replaceChildren(
          ...items.map((it) =>
            el(
              'li',
              {},
              el(
                'button',
                {type: 'button', class: 'lib-row', onclick: () => choose(it)},
                icons.icon(it),
                el('span', {class: 'name', text: it.name}),
                el('span', {class: 'kind muted small', text: it.platform || it.source || ''}),
              ),
            ),
          ),
        );
      }
      panel.append(chips, search, list);
      if (wayOut) {
        panel.append(
          el('button', {
            type: 'button',
            class: 'btn wide',
            text: 'Something else (website, key, media…)',
            onclick: () => sheet.close(),
          }),
        );
      }
      load();
    },
    () => {
      clearTimeout(timer);
      loads++;
      icons.forget();
      if (!chose && onCancel) onCancel();
    },
  );
}

// Emoji offered as button icons, by category, each with the words a search finds it by.
const ICON_CATALOGUE = [
  [
    'Media',
    [
      ['⏯️', 'play pause'],
      ['⏮️', 'previous back'],
      ['⏭️', 'next skip'],
      ['⏹️', 'stop'],
      ['🔊', 'volume loud'],
      ['🔉', 'volume down'],
      ['🔈', 'volume speaker'],
      ['🔇', 'mute silent'],
      ['🎵', 'music note'],
      ['🎶', 'music notes'],
      ['🎧', 'headphones spotify'],
      ['📺', 'tv youtube'],
      ['🎬', 'movie netflix'],
      ['🍿', 'popcorn plex'],
      ['📻', 'radio'],
      ['🎙️', 'microphone podcast'],
      ['🎤', 'mic karaoke'],
      ['📽️', 'projector film'],
      ['🎞️', 'film frames'],
      ['📀', 'dvd disc'],
      ['🔁', 'repeat loop'],
      ['🔀', 'shuffle random'],
    ],
  ],
  [
    'Games',
    [
      ['🎮', 'controller gamepad'],
      ['🕹️', 'joystick arcade'],
      ['👾', 'alien invader retro'],
      ['🏎️', 'racing car'],
      ['⚽', 'soccer football'],
      ['🏀', 'basketball'],
      ['🏈', 'american football'],
      ['🎯', 'target darts'],
      ['🎲', 'dice board'],
      ['♟️', 'chess pawn'],
      ['🃏', 'cards joker'],
      ['🏆', 'trophy win'],
      ['🥊', 'boxing fight'],
      ['🗡️', 'sword dagger rpg'],
      ['🛡️', 'shield defence'],
      ['🧙', 'wizard magic'],
      ['🐉', 'dragon fantasy'],
      ['🚀', 'rocket launch space'],
      ['👻', 'ghost pacman'],
      ['🍄', 'mushroom mario'],
      ['⭐', 'star favourite'],
      ['💎', 'gem diamond'],
      ['🧩', 'puzzle piece'],
      ['🏁', 'finish flag race'],
    ],
  ],
  [
    'Apps',
    [
      ['🌐', 'web browser internet'],
      ['🔍', 'search find'],
      ['💬', 'chat message'],
      ['📧', 'email mail'],
      ['📅', 'calendar date'],
      ['📷', 'camera photo'],
      ['🖼️', 'picture image'],
      ['📝', 'notes memo'],
      ['📄', 'page document'],
      ['📁', 'folder'],
      ['📂', 'open folder'],
      ['🗂️', 'files dividers'],
      ['🧮', 'calculator abacus'],
      ['🗺️', 'map'],
      ['🛒', 'shopping cart'],
      ['💰', 'money bag'],
      ['📊', 'chart stats'],
      ['📈', 'chart growth'],
      ['☁️', 'cloud'],
      ['🔗', 'link chain'],
      ['📦', 'package box prime'],
      ['🧰', 'toolbox tools'],
      ['🔧', 'wrench settings'],
      ['⚙️', 'gear settings'],
      ['🖌️', 'paint brush'],
      ['✏️', 'pencil edit'],
      ['🐦', 'bird twitter'],
      ['📱', 'phone mobile'],
      ['💻', 'laptop computer'],
      ['🖥️', 'desktop computer'],
      ['⌨️', 'keyboard keys'],
      ['🖱️', 'mouse click'],
      ['🖨️', 'printer print'],
    ],
  ],
  [
    'System',
    [
      ['🔒', 'lock'],
      ['🔓', 'unlock open'],
      ['💤', 'sleep'],
      ['⏻', 'power shut down'],
      ['🔌', 'plug power'],
      ['🔄', 'restart refresh'],
      ['🚪', 'sign out door'],
      ['🌙', 'moon screen off'],
      ['☀️', 'sun brightness'],
      ['💡', 'light bulb idea'],
      ['🔋', 'battery'],
      ['📶', 'signal wifi'],
      ['🛰️', 'satellite network'],
      ['🧹', 'broom clean'],
      ['🗑️', 'trash bin delete'],
      ['📸', 'screenshot camera'],
      ['🪟', 'window'],
      ['🔍', 'zoom magnifier'],
      ['⛶', 'fullscreen'],
      ['↩️', 'enter return'],
      ['⎋', 'escape esc'],
      ['⌫', 'backspace delete'],
      ['⬆️', 'up arrow'],
      ['⬇️', 'down arrow'],
      ['⬅️', 'left arrow'],
      ['➡️', 'right arrow'],
      ['⏏️', 'eject'],
    ],
  ],
  [
    'Fun',
    [
      ['😀', 'smile happy'],
      ['😂', 'laugh joy'],
      ['😎', 'cool sunglasses'],
      ['🤩', 'star struck wow'],
      ['🥳', 'party celebrate'],
      ['😴', 'sleepy tired'],
      ['🤖', 'robot bot'],
      ['👽', 'alien'],
      ['💀', 'skull'],
      ['🔥', 'fire hot'],
      ['⚡', 'lightning zap'],
      ['✨', 'sparkles disney'],
      ['🎉', 'party popper'],
      ['❤️', 'heart love'],
      ['💜', 'purple heart twitch'],
      ['💚', 'green heart'],
      ['👍', 'thumbs up like'],
      ['👋', 'wave hello'],
      ['🙌', 'hands hooray'],
      ['👀', 'eyes look'],
      ['🍕', 'pizza food'],
      ['🍺', 'beer drink'],
      ['☕', 'coffee'],
      ['🐶', 'dog'],
      ['🐱', 'cat'],
      ['🌈', 'rainbow'],
      ['🌊', 'wave ocean'],
      ['🌴', 'palm tree holiday'],
    ],
  ],
  [
    'Symbols',
    [
      ['🔴', 'red circle record'],
      ['🟠', 'orange circle'],
      ['🟡', 'yellow circle'],
      ['🟢', 'green circle go'],
      ['🔵', 'blue circle'],
      ['🟣', 'purple circle twitch'],
      ['⚫', 'black circle'],
      ['⚪', 'white circle'],
      ['✅', 'check done yes'],
      ['❌', 'cross no cancel'],
      ['⚠️', 'warning'],
      ['❓', 'question'],
      ['❗', 'exclamation alert'],
      ['➕', 'plus add'],
      ['➖', 'minus'],
      ['🔟', 'ten number'],
      ['1️⃣', 'one number'],
      ['2️⃣', 'two number'],
      ['3️⃣', 'three number'],
      ['4️⃣', 'four number'],
      ['5️⃣', 'five number'],
      ['🅰️', 'letter a'],
      ['🅱️', 'letter b'],
      ['🆗', 'ok okay'],
      ['🆕', 'new'],
      ['🔝', 'top'],
      ['🏠', 'home house'],
      ['📌', 'pin'],
      ['🔖', 'bookmark tag'],
    ],
  ],
];
