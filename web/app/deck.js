// Owns the main screen and the state it draws: loading and polling the state, the header, the
// page chips, the pager of tiles with its dots and media strip, running a button and showing what
// came of it, the profiles sheet, and switching edit mode (whose editor is loaded when edit mode
// first starts, so a phone that never edits never downloads it).
import {
  IS_ADMIN,
  MSG_OFFLINE,
  REDUCED_MOTION,
  S,
  card,
  el,
  iconNode,
  logo,
  paintOnline,
  request,
  save,
  showScreen,
  shownPages,
  shownProfile,
  vibrate,
} from './core.js';
import {confirmSheet, openSheet, sheetOpen, toast} from './sheets.js';
import {ACTION_TYPES, MEDIA_KEYS, SYSTEM_ACTIONS, THEMES} from './vocabulary.js';

// What the role adds to the deck: where the main screen goes, the bar under it, the sentences
// the media strip runs through it, the menu (phones only), the editor's module and what a failed
// first load shows instead of the main screen (the request error given).
const parts = {
  mount: showScreen,
  bar: () => null,
  runCommand: () => {},
  openMenu: null,
  loadEditor: null,
  startFailed: (err) => showCantReach(err.message),
};
export function setDeckParts(p) {
  Object.assign(parts, p);
}

const main = {}; // the main screen's parts, built once per screen and refreshed in place

function buildMain() {
  const online = el('span', {id: 'online', role: 'status'});
  paintOnline(online);
  const pcName = el('h1', {class: 'pc-name'});
  const edit = el('button', {
    type: 'button',
    class: 'icon-btn',
    'aria-label': 'Edit',
    'aria-pressed': 'false',
    text: '✏️',
    onclick: toggleEdit,
  });
  const header = el(
    'header',
    {class: 'top'},
    logo(false),
    el('div', {class: 'who'}, pcName, online),
    edit,
    parts.openMenu
      ? el('button', {
          type: 'button',
          class: 'icon-btn',
          'aria-label': 'Menu',
          'aria-haspopup': 'dialog',
          text: '☰',
          onclick: parts.openMenu,
        })
      : null,
  );
  const chips = el('nav', {class: 'chips', 'aria-label': 'Pages'});
  const pager = el('div', {class: 'pager'});
  const dots = el('div', {class: 'dots', 'aria-hidden': 'true'});
  const media = el('div', {class: 'media-slot'});
  const bar = parts.bar();
  Object.assign(main, {header, pcName, edit, chips, pager, dots, media, bar, pages: []});
  pager.addEventListener('scroll', onPagerScroll, {passive: true});
  if (pagerSize) {
    // Only the deck on the screen is watched: an earlier one, gone, is let go.
    pagerSize.disconnect();
    pagerSize.observe(pager);
  }
  watchDrag(pager);
  if (editor) editor.attach(pager);
  main.root = el(
    'div',
    {class: 'main'},
    header,
    chips,
    el('main', {class: 'deck'}, pager, dots, media),
    bar,
  );
  main.root.addEventListener('click', onMainClick);
  return main.root;
}

// Every tap on the chips, the tiles and the media strip, heard here.
function onMainClick(e) {
  const target = e.target.closest('button');
  if (!target || !main.root.contains(target)) return;
  if (target.dataset.buttonId) {
    tapTile(target);
  } else if (target.classList.contains('add-tile')) {
    const i = shownPages().findIndex((p) => p.id === target.closest('.page').dataset.pageId);
    if (i >= 0) editor.newButton(i);
  } else if (target.dataset.pageIndex) {
    goToPage(Number(target.dataset.pageIndex), true);
  } else if (target.classList.contains('profile')) {
    openProfiles();
  } else if (target.dataset.command) {
    vibrate('tap');
    parts.runCommand(target.dataset.command);
  } else if (target.dataset.edit === 'page') {
    editor.openPageSettings();
  } else if (target.dataset.edit === 'add-page') {
    editor.addPage();
  }
}

// Draws (or redraws) everything that comes from the state, in one pass.
function drawMain() {
  const first = !main.pager || !main.pager.isConnected;
  let root = null;
  if (first) root = buildMain();
  const st = S.state;
  main.pcName.textContent = st.pcName || '';
  main.edit.setAttribute('aria-pressed', String(S.editing));
  drawDeck();
  if (root) {
    parts.mount(root);
    fitPages();
  }
  // A new pager is at its first page already. Asking where it is would have the browser lay out
  // the whole page there and then, in the middle of the first draw.
  if (!first || S.pageIndex > 0) scrollToPage(S.pageIndex, false);
}

export function drawDeck() {
  const pages = shownPages();
  S.pageIndex = Math.max(0, Math.min(S.pageIndex, pages.length - 1));
  main.root.classList.toggle('editing', S.editing);
  drawChips(pages);
  main.pages = pages.map((page) =>
    el('section', {class: 'page', 'data-page-id': page.id, 'aria-label': page.name || 'Page'}),
  );
  main.pager.replaceChildren(...main.pages);
  fillNear();
  drawDots(pages.length);
  drawMedia();
}

function drawChips(pages) {
  const profile = shownProfile();
  const kids = [
    el(
      'button',
      {type: 'button', class: 'chip profile', 'aria-haspopup': 'dialog'},
      el('span', {'aria-hidden': 'true', text: '👤 '}),
      profile ? profile.name : '',
      el('span', {'aria-hidden': 'true', text: ' ▾'}),
    ),
  ];
  pages.forEach((page, i) => {
    kids.push(
      el('button', {
        type: 'button',
        class: 'chip page-chip',
        'data-page-index': String(i),
        'aria-pressed': String(i === S.pageIndex),
        text: page.name || 'Page',
      }),
    );
  });
  if (S.editing) {
    kids.push(
      el('button', {
        type: 'button',
        class: 'chip edit-chip',
        'data-edit': 'page',
        'aria-haspopup': 'dialog',
        text: '⚙︎ Page',
      }),
      el('button', {
        type: 'button',
        class: 'chip edit-chip',
        'data-edit': 'add-page',
        text: '＋ Page',
      }),
    );
  }
  main.chips.replaceChildren(...kids);
}

function markCurrent() {
  main.chips.querySelectorAll('.page-chip').forEach((c, i) => {
    c.setAttribute('aria-pressed', String(i === S.pageIndex));
    if (i === S.pageIndex) showChip(c);
  });
  main.dots.querySelectorAll('.dot').forEach((d, i) => {
    if (i === S.pageIndex) d.setAttribute('aria-current', 'true');
    else d.removeAttribute('aria-current');
  });
}

// The current page's chip is brought into the row sideways only: scrollIntoView would scroll the
// document too, moving the deck up or down under a finger that swiped sideways.
function showChip(chip) {
  const row = main.chips;
  const box = row.getBoundingClientRect();
  const at = chip.getBoundingClientRect();
  // Clear of the row's padding, which keeps clear of a notch.
  const style = getComputedStyle(row);
  const left = box.left + parseFloat(style.paddingLeft);
  const right = box.right - parseFloat(style.paddingRight);
  if (at.left < left) row.scrollLeft -= left - at.left;
  else if (at.right > right) row.scrollLeft += at.right - right;
}

function drawDots(n) {
  const dots = [];
  if (n > 1) {
    for (let i = 0; i < n; i++) {
      dots.push(el('span', {class: 'dot', 'aria-current': i === S.pageIndex ? 'true' : null}));
    }
  }
  main.dots.replaceChildren(...dots);
}

// Only the shown page and its neighbours get their tiles; the rest stay empty placeholders of the
// same width until they come near, which keeps a large deck's first draw short.
function fillNear() {
  const pages = shownPages();
  for (let i = S.pageIndex - 1; i <= S.pageIndex + 1; i++) {
    const node = main.pages[i];
    if (!node || node.dataset.filled) continue;
    node.dataset.filled = '1';
    node.append(pageGrid(pages[i]));
    fitPage(node);
  }
}

// On the phone, where the deck has the screen's height between the bars, no row is cut by the
// bottom of the deck: the rows that would show, the last in part, become that many whole rows of
// smaller tiles (a phone on its side shows a whole row rather than the top of a giant one); when
// that would shrink the tiles by more than 30 %, the deck shows fewer whole rows of full-size
// tiles instead, and the rest scroll in. A page whose rows all fit keeps the tiles its width gives.
function fitPage(page) {
  const grid = page.querySelector('.grid');
  page.style.removeProperty('max-height');
  if (grid) grid.style.removeProperty('--fit');
  // Only the phone's deck fills the screen (the settings page frames its own), and asking for
  // sizes lays the page out: the settings page is spared that.
  if (!grid || !main.root.parentElement || main.root.parentElement.id !== 'app') return;
  const room = main.pager.clientHeight;
  if (!room) return;
  const style = getComputedStyle(page);
  const top = parseFloat(style.paddingTop);
  const high = room - top - parseFloat(style.paddingBottom);
  const wide = page.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const gap = parseFloat(getComputedStyle(grid).rowGap) || 0;
  const cols = Number(grid.dataset.cols) || 3;
  const rows = Math.ceil(grid.children.length / cols);
  const side = Math.min(180, (Math.min(760, wide) - (cols - 1) * gap) / cols);
  if (rows * side + (rows - 1) * gap <= high + 0.5) return;
  // The page's bottom padding scrolls with its rows: the next row must begin past the page's end.
  const seen = (room - top) / (side + gap); // rows in view, the last one in part
  const shown = Math.max(1, Math.ceil(seen - 0.01));
  let fit = Math.floor(Math.min((room - top) / shown - gap, high) * 10) / 10;
  let whole = shown;
  if (fit >= side * 0.7 || seen < 1) {
    fit = Math.max(24, fit);
    grid.style.setProperty('--fit', fit + 'px');
  } else {
    fit = side;
    whole = Math.floor(seen);
  }
  // The page ends where the next row would begin (the shadows of the rows shown are not cut off).
  const end = Math.floor(top + whole * (fit + gap)) - 1;
  if (end < room) page.style.maxHeight = end + 'px';
}

function fitPages() {
  if (main.pages) main.pages.forEach((page) => page.dataset.filled && fitPage(page));
}

function pageGrid(page) {
  const buttons = Array.isArray(page.buttons) ? page.buttons : [];
  if (!buttons.length && !S.editing) {
    return el('p', {class: 'empty', text: 'No buttons yet. Tap ✏️ to add some.'});
  }
  const cols = Math.max(2, Math.min(8, Number(page.columns) || 3));
  const grid = el('div', {class: 'grid', 'data-cols': String(cols), style: `--cols:${cols}`});
  for (const b of buttons) grid.append(tile(b));
  // The dashed tile at the end of each page while editing.
  if (S.editing) {
    grid.append(
      el(
        'button',
        {type: 'button', class: 'tile add-tile', 'aria-label': 'Add button'},
        el('span', {class: 'ico', 'aria-hidden': 'true', text: '+'}),
      ),
    );
  }
  return grid;
}

// Emoji (pictographs, flags, keycaps) are pictures, which a screen reader would read by their
// Unicode names; anything else in an icon ("F11", "⌘C") is text the user reads on the tile.
const PICTURE = /\p{Extended_Pictographic}|\p{Regional_Indicator}|\u20e3|\ufe0f/u;
function isTextIcon(icon) {
  return typeof icon === 'string' && icon !== '' && !icon.startsWith('lib:') && !PICTURE.test(icon);
}

// What a tile without a label does, in the words the computer's own descriptions use: its name
// for a screen reader.
function describe(action) {
  const a = action || {};
  const target = typeof a.target === 'string' ? a.target : '';
  const row = (list) => list.find((x) => x.name === target) || {};
  switch (a.type) {
    case 'media':
      return row(MEDIA_KEYS).description || 'Media key';
    case 'system':
      return row(SYSTEM_ACTIONS).label || 'PC power';
    case 'keys':
      return target ? 'Press ' + target : 'Key / hotkey';
    case 'volume':
      return `Volume ${Number(a.value) || 0}%`;
    case 'url':
      return target ? 'Open ' + target : 'Website';
    case 'page': {
      const page = shownPages().find((p) => p.id === target);
      return 'Go to ' + (page ? page.name || 'Page' : 'page');
    }
    case 'launch':
    case 'open':
      if (target) return 'Open ' + target.split(/[\\/]/).filter(Boolean).pop();
      break;
    case 'launchbox':
      return 'Game';
  }
  const type = ACTION_TYPES.find((t) => t.name === a.type);
  return (type && type.label) || 'Button';
}

// Text measured once at 1 pixel, so a style rule can size it to whatever width its tile has.
let ruler = null;
let family = '';
function emWidth(text, weight) {
  if (!ruler) {
    ruler = document.createElement('canvas').getContext('2d');
    family = getComputedStyle(document.body).fontFamily;
  }
  ruler.font = `${weight} 100px ${family}`;
  return ruler.measureText(text).width / 100;
}

// A label's words each stay whole on one line: the words wrap between them, never inside one, and
// a word too long for the tile even at the smallest size ends in an ellipsis.
function labelNode(text) {
  const node = el('span', {class: 'label'});
  let widest = 0;
  for (const word of text.split(/\s+/).filter(Boolean)) {
    if (node.childNodes.length) node.append(' ');
    node.append(el('span', {class: 'word', text: word}));
    widest = Math.max(widest, emWidth(word, 600));
  }
  if (widest) node.style.setProperty('--word', widest.toFixed(3));
  return node;
}

// A tile as the deck shows it; the button editor's preview is one too.
export function tile(b) {
  const action = b.action || {};
  const label = (b.label || '').trim();
  const textIcon = isTextIcon(b.icon);
  const node = el('button', {
    type: 'button',
    class: 'tile' + (label ? '' : ' no-label') + (textIcon ? ' text-icon' : ''),
    'data-button-id': b.id,
    // A label or a text icon names the tile by what it shows; a lone picture by what it does.
    'aria-label': label || textIcon ? null : describe(action),
  });
  if (b.color) node.style.setProperty('--c', b.color);
  const fallback = action.type === 'launchbox' ? '🎮' : '🚀';
  const icon = iconNode(b.icon || '▫️', fallback, (w, h) => {
    if (Math.abs(w - h) > 8) node.classList.add('art');
  });
  if (textIcon) {
    icon.removeAttribute('aria-hidden');
    icon.style.setProperty('--text', emWidth(b.icon, 700).toFixed(3));
  }
  node.append(icon);
  if (label) node.append(labelNode(label));
  return node;
}

function tapTile(node) {
  if (S.dragging) return;
  const id = node.dataset.buttonId;
  const b = shownPages()
    .flatMap((p) => p.buttons || [])
    .find((x) => x.id === id);
  if (!b) return;
  if (S.editing) {
    editor.editTile(b);
    return;
  }
  vibrate('tap');
  const action = b.action || {};
  if (action.type === 'page') {
    const i = shownPages().findIndex((p) => p.id === action.target);
    if (i >= 0) goToPage(i, true);
    return;
  }
  perform('/api/run', {buttonId: b.id}, node);
}

function fire(node) {
  if (!node) return;
  node.classList.remove('fired');
  void node.offsetWidth; // restart the ring animation
  node.classList.add('fired');
}

// ---- Paging.
export function scrollToPage(i, smooth) {
  const pager = main.pager;
  if (!pager) return;
  const left = i * pager.clientWidth;
  if (Math.abs(pager.scrollLeft - left) < 2) return;
  pager.scrollTo({left, behavior: smooth && !REDUCED_MOTION.matches ? 'smooth' : 'auto'});
}

export function goToPage(i, smooth) {
  const n = shownPages().length;
  if (i < 0 || i >= n) return;
  S.pageIndex = i;
  fillNear();
  markCurrent();
  scrollToPage(i, smooth);
}

let settleTimer = 0;
function onPagerScroll() {
  clearTimeout(settleTimer);
  settleTimer = setTimeout(() => {
    const pager = main.pager;
    const w = pager.clientWidth;
    if (!w) return;
    const i = Math.max(0, Math.min(Math.round(pager.scrollLeft / w), main.pages.length - 1));
    if (i === S.pageIndex) return;
    S.pageIndex = i;
    vibrate('tap');
    fillNear();
    markCurrent();
  }, 60);
}

// A finger that moved more than a few pixels was a swipe, not a tap on the tile under it.
function watchDrag(pager) {
  let x = 0;
  let y = 0;
  pager.addEventListener(
    'pointerdown',
    (e) => {
      x = e.clientX;
      y = e.clientY;
      S.dragging = false;
    },
    {passive: true},
  );
  pager.addEventListener(
    'pointermove',
    (e) => {
      if (e.buttons || e.pointerType === 'touch') {
        if (Math.abs(e.clientX - x) > 10 || Math.abs(e.clientY - y) > 10) S.dragging = true;
      }
    },
    {passive: true},
  );
  const end = () =>
    setTimeout(() => {
      S.dragging = false;
    }, 0);
  pager.addEventListener('pointerup', end, {passive: true});
  pager.addEventListener('pointercancel', end, {passive: true});
}

addEventListener('resize', () => {
  if (main.pager && main.pager.isConnected) scrollToPage(S.pageIndex, false);
});
// The room for the deck changes with the screen's size and with what the bars around it hold.
const pagerSize = typeof ResizeObserver === 'function' ? new ResizeObserver(fitPages) : null;

// ---- Media strip: each button runs a sentence, as if typed.
const MEDIA = [
  ['Previous', '⏮', 'previous'],
  ['Play or pause', '⏯', 'play'],
  ['Next', '⏭', 'next'],
  ['Volume down', '🔉', 'volume down'],
  ['Mute', '🔇', 'mute'],
  ['Volume up', '🔊', 'volume up'],
];
function drawMedia() {
  if (!S.state.mediaStrip || S.editing) {
    main.media.replaceChildren();
    return;
  }
  const strip = el('div', {class: 'media', role: 'group', 'aria-label': 'Media controls'});
  for (const [name, icon, text] of MEDIA) {
    strip.append(
      el('button', {
        type: 'button',
        class: 'media-btn',
        'aria-label': name,
        'data-command': text,
        text: icon,
      }),
    );
  }
  main.media.replaceChildren(strip);
}

// ---- Running things. Gives the answer when there was one to show.
export async function perform(path, body, node) {
  let result;
  try {
    result = await request('POST', path, Object.assign({}, body, {confirm: false}));
  } catch (err) {
    if (err.needsConfirm !== true) return failed(err);
    const yes = await confirmSheet(err.message || 'Are you sure?');
    if (!yes) return undefined;
    try {
      result = await request('POST', path, Object.assign({}, body, {confirm: true}));
    } catch (err2) {
      return failed(err2);
    }
  }
  outcome(result, node);
  return result;
}

function outcome(r, node) {
  if (r.pageId) {
    const i = shownPages().findIndex((p) => p.id === r.pageId);
    if (i >= 0) goToPage(i, true);
    vibrate('tap');
    if (r.message) toast(r.message, 'ok');
    return;
  }
  if (r.ok === true) {
    vibrate('success');
    fire(node);
    toast(r.message || 'Done', 'ok');
    return;
  }
  vibrate('error');
  toast(r.error || 'Didn’t catch that', 'error');
}

export function failed(err) {
  vibrate('error');
  if (err.status === 423) toast('EmberSlate is paused on the PC', 'error');
  else if (err.status !== 401) toast(err.message || 'Something went wrong', 'error');
}

// ---- The state.
export async function loadState(first) {
  let st;
  try {
    st = await request('GET', '/api/state');
  } catch (err) {
    if (err.status === 401) return; // the request function already changed the screen
    if (first) parts.startFailed(err);
    else toast(err.message, 'error');
    return;
  }
  applyState(st);
}

function applyState(st) {
  S.state = st;
  const theme = THEMES.some((t) => t.name === st.theme) ? st.theme : 'midnight';
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  // The theme's colours live in the style sheet; the browser's bar takes its background.
  const meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute('content', getComputedStyle(root).getPropertyValue('--bg').trim());
  const profile = shownProfile();
  if (profile && profile.id !== S.profileId) S.profileId = profile.id;
  drawMain();
}

function showCantReach(message) {
  showScreen(
    card(
      'Can’t reach your PC',
      el('p', {class: 'lead', text: message}),
      el('button', {
        type: 'button',
        class: 'btn primary wide',
        text: 'Try again',
        onclick: () => loadState(true),
      }),
    ),
  );
}

// Staying current: ask for the revision, fetch the state only when it moved on.
let checking = false;
async function checkRev() {
  if (checking || !S.state || S.editing || sheetOpen() || S.dragging) return;
  checking = true;
  try {
    const r = await request('GET', '/api/rev');
    if (S.state && r.rev !== S.state.rev) await loadState(false);
  } catch {
    /* the online dot shows it */
  } finally {
    checking = false;
  }
}

export function startPolling(ms) {
  setInterval(() => {
    if (!document.hidden) checkRev();
  }, ms);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && !S.editing) checkRev();
  });
}

// ---- Edit mode.
let editor = null; // the editor's module, once loaded
let editorLoad = null;
let switching = false;

function loadEditor() {
  if (!editorLoad) {
    editorLoad = parts.loadEditor().then(
      (module) => {
        editor = module;
        if (main.pager) editor.attach(main.pager);
        return module;
      },
      () => {
        editorLoad = null;
        toast(MSG_OFFLINE, 'error');
        return null;
      },
    );
  }
  return editorLoad;
}

// Resolves once edit mode is switched (at once when it ends).
export async function toggleEdit() {
  if (!S.state || switching) return;
  if (!S.editing && !S.state.canEdit) {
    vibrate('error');
    toast('Editing from phones is off — change it in EmberSlate on the PC', 'error');
    return;
  }
  if (!S.editing && !editor) {
    switching = true;
    const loaded = await loadEditor();
    switching = false;
    if (!loaded || !S.state) return;
  }
  S.editing = !S.editing;
  if (!main.pager) return;
  main.edit.setAttribute('aria-pressed', String(S.editing));
  drawDeck();
  scrollToPage(S.pageIndex, false);
  if (!S.editing) checkRev();
}

// ---- Profiles: which one this browser shows; renamed, deleted and added by the editor.
export function openProfiles() {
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
        {class: 'row', 'data-profile': p.id},
        el(
          'div',
          {class: 'row-text'},
          el('span', {class: 'name', text: (shown && p.id === shown.id ? '✅ ' : '') + p.name}),
          el('span', {class: 'muted small', text: n + (n === 1 ? ' page' : ' pages')}),
        ),
        el('button', {
          type: 'button',
          class: 'btn small',
          'data-act': 'use',
          text: 'Use',
          'aria-label': 'Use ' + p.name,
        }),
      );
      if (S.editing) {
        row.append(
          el('button', {
            type: 'button',
            class: 'btn small',
            'data-act': 'rename',
            text: 'Rename',
            'aria-label': 'Rename ' + p.name,
          }),
        );
        if (many) {
          row.append(
            el('button', {
              type: 'button',
              class: 'btn small danger',
              'data-act': 'delete',
              text: '✕',
              'aria-label': 'Delete ' + p.name,
            }),
          );
        }
      }
      list.append(row);
    }
    list.addEventListener('click', (e) => {
      const button = e.target.closest('button[data-act]');
      if (!button) return;
      const id = button.closest('[data-profile]').dataset.profile;
      sheet.close();
      if (button.dataset.act === 'use') {
        S.profileId = id;
        save('es_profile', id);
        S.pageIndex = 0;
        drawDeck();
        scrollToPage(0, false);
      } else if (button.dataset.act === 'rename') {
        editor.renameProfile(id);
      } else {
        editor.deleteProfile(id);
      }
    });
    panel.append(list);
    // A new profile is offered to whoever may edit, in edit mode or not.
    if (IS_ADMIN || st.canEdit) {
      panel.append(
        el('button', {
          type: 'button',
          class: 'btn wide',
          text: '＋ New profile',
          onclick: async () => {
            sheet.close();
            if (await loadEditor()) editor.newProfile();
          },
        }),
      );
    }
  });
}
