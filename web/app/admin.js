// Owns the settings page, opened on the Mac from the menu bar: a side bar of tabs and the tab
// drawn in place (the deck, the phones' own, framed in the Deck tab; pairing, devices, apps and
// games, settings, updates, logs, help), start-up and the expired card.
import {
  S,
  card,
  el,
  lazyLibraryIcons,
  load,
  logo,
  nextId,
  paintOnline,
  request,
  save,
  showScreen,
  shownProfile,
  toggleRow,
  vibrate,
  whenUnauthorized,
} from './core.js';
import {buildCommandBar, runCommand} from './command.js';
import {
  failed,
  loadState,
  openProfiles,
  perform,
  scrollToPage,
  setDeckParts,
  startPolling,
  toggleEdit,
} from './deck.js';
import * as editor from './editor.js';
import {cloneProfiles, colourFor, libraryItemAction, newId, saveLayout} from './layout.js';
import {askText, closeAllSheets, confirmSheet, toast} from './sheets.js';
import {SOURCES, THEMES} from './vocabulary.js';

const TABS = [
  [
    'deck',
    'Deck',
    '<rect x="4" y="4" width="7" height="7" rx="1.5"/>' +
      '<rect x="13" y="4" width="7" height="7" rx="1.5"/><rect x="4" y="13" width="7" height="7" ' +
      'rx="1.5"/><rect x="13" y="13" width="7" height="7" rx="1.5"/>',
  ],
  [
    'pair',
    'Pair a phone',
    '<rect x="4" y="4" width="6" height="6" rx="1"/>' +
      '<rect x="14" y="4" width="6" height="6" rx="1"/><rect x="4" y="14" width="6" height="6" ' +
      'rx="1"/><path d="M14 14h2v2M20 14v2M14 20h2M18 18h2v2"/>',
  ],
  ['devices', 'Devices', '<rect x="7" y="3" width="10" height="18" rx="2.5"/><path d="M11 18h2"/>'],
  [
    'library',
    'Apps & games',
    '<path d="M5 4h4v16H5zM10 4h4v16h-4z"/><path d="M15.6 5.2l3.4-.9 3.6 14.5-3.4.9z"/>',
  ],
  [
    'settings',
    'Settings',
    '<circle cx="12" cy="12" r="3.2"/><path d="M12 2.5v3M12 18.5v3' +
      'M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
  ],
  ['updates', 'Updates', '<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4v5h-5"/>'],
  ['logs', 'Logs', '<path d="M4 6h16M4 10h16M4 14h12M4 18h9"/>'],
  [
    'help',
    'Help',
    '<circle cx="12" cy="12" r="9"/><path d="M9.6 9.4a2.5 2.5 0 1 1 3.4 2.4' +
      'c-.7.3-1 .8-1 1.6v.4M12 16.8v.2"/>',
  ],
];

// The settings page's own parts; `gen` tells a tab's late answers from those of the tab now shown.
const adm = {
  tab: '',
  asked: '',
  gen: 0,
  shell: null,
  nav: null,
  area: null,
  deckRoot: null,
  deckFrame: null,
  editBtn: null,
  pairTimer: 0,
  axTimer: 0,
  searchTimer: 0,
  importing: {},
  launchBoxLoaded: null, // {root, n}: the games of the LaunchBox folder saved last
  // What the side bar last heard from the program: its revision (null before the first answer),
  // whether remote control is paused, whether the program is unreachable.
  rev: null,
  paused: false,
  offline: false,
  sideNote: null,
  // The Settings tab's controls by setting, for showing changes made elsewhere in place.
  shown: null,
  saving: 0, // settings saves on their way
};

function lineIcon(paths) {
  const span = el('span', {class: 'tab-ico', 'aria-hidden': 'true'});
  span.innerHTML =
    '<svg viewBox="0 0 24 24" width="22" height="22" fill="none" ' +
    'stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">' +
    paths +
    '</svg>'; // constants of ours
  return span;
}

function showAdminExpired() {
  S.state = null;
  stopTabWork();
  closeAllSheets();
  document.documentElement.classList.remove('admin');
  showScreen(
    card(
      'Open EmberSlate from the tray',
      el(
        'p',
        {class: 'lead'},
        'For security, this settings page only opens from the EmberSlate ' +
          'icon in your Windows taskbar tray or Mac menu bar (click it, then ',
        el('b', {text: 'Open settings'}),
        ').',
      ),
    ),
  );
}

// ---- The deck, framed in the Deck tab; kept aside (and rebuilt on the next state) otherwise.
function mountAdminDeck(root) {
  const dot = root.querySelector('#online');
  if (dot) dot.removeAttribute('id'); // the side bar's dot is the one the requests paint
  adm.deckRoot = root;
  // The state came after all, from the "Try again" of the first failure's card.
  if (adm.shell && !adm.shell.isConnected && !adm.tab) {
    showScreen(adm.shell);
    openFirstTab();
    return;
  }
  if (adm.deckFrame && adm.deckFrame.isConnected) placeDeck();
}

function placeDeck() {
  adm.deckFrame.replaceChildren(adm.deckRoot);
  scrollToPage(S.pageIndex, false);
}

// ---- Start-up.
function startAdmin() {
  document.documentElement.classList.add('admin');
  const key = /[#&]k=([^&]+)/.exec(location.hash);
  const tab = /[#&]tab=([^&]+)/.exec(location.hash);
  if (key) {
    S.adminKey = decodeURIComponent(key[1]);
    save('es_admin', S.adminKey);
  }
  if (location.hash) history.replaceState(null, '', location.pathname + location.search);
  if (!S.adminKey) {
    showAdminExpired();
    return;
  }
  adm.asked = tab ? decodeURIComponent(tab[1]) : '';
  buildShell();
  loadState(true).then(() => {
    // Without a state the failure card or the expired card is shown instead.
    if (S.state && !adm.tab) openFirstTab();
    watchProgram();
  });
  startPolling(8000);
  setInterval(() => {
    if (!document.hidden) watchProgram();
  }, 8000);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) watchProgram();
  });
}

// ---- Watching the program: paused or not, stopped and back, settings changed elsewhere (the
// menu bar, another open settings page). The deck's own polling reloads the state; this one is
// the side bar's and the open tab's.
let watching = null;
let watchAgain = false;
// Resolves once the program has been looked at since the call: a look already under way is
// followed by another, since it may have asked before what the caller changed.
async function watchProgram() {
  if (watching) {
    watchAgain = true;
    return watching;
  }
  watching = (async () => {
    do {
      watchAgain = false;
      await lookAtProgram();
    } while (watchAgain);
  })();
  try {
    await watching;
  } finally {
    watching = null;
  }
}

async function lookAtProgram() {
  if (!adm.shell || !adm.shell.isConnected) return;
  let r;
  try {
    r = await request('GET', '/api/rev');
  } catch (err) {
    if (err.status === 0) paintSide(true, adm.paused);
    return;
  }
  const back = adm.offline;
  const moved = adm.rev !== null && r.rev !== adm.rev;
  adm.rev = r.rev;
  paintSide(false, r.paused === true);
  if (back) {
    // What was shown may be stale in every way: the deck, the tab, the pairing window.
    await loadState(false);
    if (adm.tab && !S.editing) redrawTab();
  } else if (moved && adm.tab === 'settings') {
    await showStoredSettings();
  }
}

// The side bar's note: the program stopped, or remote control paused with a way to resume.
function paintSide(offline, paused) {
  if (offline === adm.offline && paused === adm.paused && adm.sideNote.childNodes.length) return;
  adm.offline = offline;
  adm.paused = paused;
  if (offline) {
    adm.sideNote.replaceChildren(
      el(
        'div',
        {class: 'side-card off'},
        el('b', {text: 'EmberSlate isn’t running'}),
        el('span', {
          class: 'small',
          text: 'Start it again on this computer — this page picks up by itself.',
        }),
      ),
    );
  } else if (paused) {
    const resume = admButton(
      'Resume',
      () =>
        busy(resume, 'Resuming…', async () => {
          try {
            await request('PUT', '/api/admin/settings', {paused: false});
          } catch (err) {
            failed(err);
            return;
          }
          await watchProgram();
          loadState(false);
        }),
      'btn small primary',
    );
    adm.sideNote.replaceChildren(
      el(
        'div',
        {class: 'side-card paused'},
        el('b', {text: '⏸ Remote control is paused'}),
        el('span', {class: 'small', text: 'Phones stay paired but can’t run anything.'}),
        resume,
      ),
    );
  } else {
    adm.sideNote.replaceChildren();
  }
}

// The asked tab; else the pairing tab for a welcome (nothing imported, never opened), else the deck.
function openFirstTab() {
  const counts = S.state.libraryCounts || {};
  let first = TABS.some(([id]) => id === adm.asked) ? adm.asked : '';
  if (!first) {
    first = !Object.keys(counts).length && !load('es_seen_welcome', false) ? 'pair' : 'deck';
  }
  save('es_seen_welcome', true);
  openTab(first);
}

function buildShell() {
  const dot = el('span', {id: 'online', role: 'status'});
  adm.sideNote = el('div', {class: 'side-note', 'aria-live': 'polite'});
  paintOnline(dot);
  adm.nav = el(
    'nav',
    {class: 'tabs', 'aria-label': 'Settings sections'},
    ...TABS.map(([id, title, icon]) =>
      el(
        'button',
        {type: 'button', class: 'tab', 'data-tab': id},
        lineIcon(icon),
        el('span', {text: title}),
      ),
    ),
  );
  adm.nav.addEventListener('click', (e) => {
    const tab = e.target.closest('[data-tab]');
    if (tab) openTab(tab.dataset.tab);
  });
  const side = el(
    'aside',
    {class: 'side'},
    el(
      'div',
      {class: 'brand'},
      logo(false),
      el('div', {class: 'brand-text'}, el('span', {class: 'brand-name', text: 'EmberSlate'}), dot),
    ),
    adm.sideNote,
    adm.nav,
  );
  adm.area = el('main', {class: 'area'});
  adm.shell = el('div', {class: 'admin-shell'}, side, adm.area);
  showScreen(adm.shell);
}

// Timers that belong to one tab: the pairing countdown, the permission check, a pending search.
function stopTabWork() {
  clearInterval(adm.pairTimer);
  clearInterval(adm.axTimer);
  clearTimeout(adm.searchTimer);
  adm.pairTimer = adm.axTimer = adm.searchTimer = 0;
}

const TAB_DRAW = {
  deck: drawDeckTab,
  pair: drawPairTab,
  devices: drawDevicesTab,
  library: drawLibraryTab,
  settings: drawSettingsTab,
  updates: drawUpdatesTab,
  logs: drawLogsTab,
  help: drawHelpTab,
};

function openTab(id) {
  // Edit mode belongs to the deck, and holds back the checks for changes made elsewhere.
  if (S.editing && id !== 'deck') toggleEdit();
  adm.tab = id;
  for (const b of adm.nav.querySelectorAll('.tab')) {
    if (b.dataset.tab === id) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  redrawTab();
}

// Draws the shown tab again from nothing, with a new token its late answers must still match.
function redrawTab() {
  stopTabWork();
  const gen = ++adm.gen;
  adm.deckFrame = null;
  adm.shown = null;
  adm.area.replaceChildren();
  adm.area.scrollTop = 0;
  TAB_DRAW[adm.tab](adm.area, gen);
}
const isCurrent = (gen) => gen === adm.gen;

function tabHead(title, lead) {
  return [el('h1', {text: title}), el('p', {class: 'lead muted'}, ...[].concat(lead))];
}
function admPanel(title, ...kids) {
  return el('section', {class: 'panel'}, title ? el('h2', {text: title}) : null, ...kids);
}
function admButton(text, onclick, cls = 'btn') {
  return el('button', {type: 'button', class: cls, text, onclick});
}
// Runs `work` with the button disabled and relabelled; the label comes back afterwards.
async function busy(btn, label, work) {
  const before = btn.textContent;
  btn.disabled = true;
  btn.textContent = label;
  try {
    return await work();
  } finally {
    btn.disabled = false;
    btn.textContent = before;
  }
}
function openTarget(target) {
  request('POST', '/api/admin/open', {target}).catch((err) => toast(err.message, 'error'));
}
// A time of the program's as this browser writes times; "—" for none (the zero time included).
function localTime(t, none = '—') {
  if (!t || String(t).startsWith('0001')) return none;
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? none : d.toLocaleString();
}

// ---- Deck tab.
function drawDeckTab(area) {
  const st = S.state || {};
  adm.editBtn = admButton(
    S.editing ? '✓ Done editing' : '✏️ Edit',
    async () => {
      await toggleEdit();
      adm.editBtn.textContent = S.editing ? '✓ Done editing' : '✏️ Edit';
      adm.editBtn.setAttribute('aria-pressed', String(S.editing));
    },
    'btn primary',
  );
  adm.editBtn.setAttribute('aria-pressed', String(S.editing));
  const row = el(
    'div',
    {class: 'tab-row'},
    adm.editBtn,
    admButton('👤 Profiles', openProfiles),
    st.updateVersion ? admButton('Update to ' + st.updateVersion, () => openTab('updates')) : null,
  );
  const banner = el('div', {class: 'banner-slot'});
  adm.deckFrame = el('div', {class: 'deck-frame'});
  area.append(
    banner,
    ...tabHead(
      'Your deck',
      'This is exactly what your phone shows. Click ✏️ ' +
        'Edit to add buttons, drag to reorder, and test buttons right here.',
    ),
    row,
    adm.deckFrame,
  );
  if (adm.deckRoot) placeDeck();
  accessibilityBanner(banner);
}

// Whether the page serves the Mac (or the simulated Mac): its texts name the Mac; another
// platform's say "this computer".
function onMac() {
  return !S.state || S.state.os === 'darwin';
}

// ---- Accessibility banner (Deck and Settings tabs, on a Mac).
const AX_OK = 'Keyboard control is on';
const AX_STILL =
  'macOS still says no — turn EmberSlate on in the list (you may need to quit ' +
  'and reopen EmberSlate once)';

async function axMissing() {
  try {
    const p = await request('GET', '/api/admin/permissions');
    return p.accessibilityKnown === true && p.accessibility === false;
  } catch {
    return null; // unknown: nothing is shown
  }
}

async function accessibilityBanner(slot) {
  if (!S.state) return;
  if (S.state.os !== 'darwin') {
    capabilityBanner(slot);
    return;
  }
  const gen = adm.gen;
  if ((await axMissing()) !== true || !isCurrent(gen)) return;
  let done = false; // the button and the 3-second check may both hear the grant
  const granted = () => {
    if (done) return;
    done = true;
    clearInterval(adm.axTimer);
    slot.replaceChildren();
    toast(AX_OK, 'ok');
  };
  slot.replaceChildren(
    el(
      'section',
      {class: 'panel warn-panel', role: 'region', 'aria-label': 'Keyboard control'},
      el('h2', {text: '⌨️ Allow keyboard control on this Mac'}),
      el('p', {
        text:
          'Hotkeys, typing, media keys and lock need macOS’s Accessibility permission. ' +
          'Apps, websites, volume, sleep and games work without it.',
      }),
      el(
        'ol',
        {class: 'steps'},
        el('li', {text: 'Open the settings with the button below.'}),
        el('li', {
          text:
            'In System Settings → Privacy & Security → Accessibility, turn on ' +
            'EmberSlate. If it is missing, add it with + from Applications.',
        }),
        el('li', {text: 'Come back here — this box disappears by itself.'}),
      ),
      el(
        'div',
        {class: 'tab-row'},
        admButton(
          'Open Accessibility settings',
          () => {
            request('POST', '/api/admin/permissions/open', {which: 'accessibility'}).catch((err) =>
              toast(err.message, 'error'),
            );
          },
          'btn primary',
        ),
        admButton('I’ve done it', async () => {
          const missing = await axMissing();
          if (!isCurrent(gen)) return;
          if (missing === false) granted();
          else toast(AX_STILL, 'error');
        }),
      ),
    ),
  );
  let asking = false;
  adm.axTimer = setInterval(async () => {
    if (asking) return;
    asking = true;
    try {
      if ((await axMissing()) === false && isCurrent(gen)) granted();
    } finally {
      asking = false;
    }
  }, 3000);
}

// ---- Capability banner (Deck and Settings tabs, on a computer other than the Mac): what the
// Accessibility banner is on a Mac, from the platform's own report.
const CAPABILITY_LABELS = {
  launch: 'Apps, files and links',
  media: 'Media keys',
  volume: 'Volume',
  power: 'Lock, sleep and power',
  keys: 'Hotkeys',
  typing: 'Typing',
  'login item': 'Open at login',
  icons: 'Icons',
};

async function capabilities() {
  try {
    const p = await request('GET', '/api/admin/permissions');
    return Array.isArray(p.capabilities) ? p.capabilities : null;
  } catch {
    return null; // unknown: nothing is shown
  }
}

// "Hotkeys — unavailable because …. Fix: …" or "Hotkeys — XTest".
function capabilityText(c) {
  const label = CAPABILITY_LABELS[c.name] || c.name;
  if (!c.unavailable) return `${label} — ${c.backend}`;
  let text = `${label} — unavailable because ${c.unavailable}`;
  if (c.fix) text += `. Fix: ${c.fix}`;
  return text;
}

async function capabilityBanner(slot) {
  const gen = adm.gen;
  const report = await capabilities();
  if (!report || !isCurrent(gen)) return;
  const missing = report.filter((c) => (c.name === 'keys' || c.name === 'typing') && c.unavailable);
  if (missing.length === 0) return;
  slot.replaceChildren(
    el(
      'section',
      {class: 'panel warn-panel', role: 'region', 'aria-label': 'Keyboard control'},
      el('h2', {text: '⌨️ Keyboard control is unavailable on this computer'}),
      el('p', {
        text:
          'Hotkeys and typing can’t be sent right now. ' +
          'Apps, websites and games work without them.',
      }),
      el('ul', {class: 'steps'}, ...missing.map((c) => el('li', {text: capabilityText(c)}))),
    ),
  );
}

// ---- Pair tab.
const PAIR_TIPS = [
  'Phone and Mac must be on the same home network (Wi-Fi or Ethernet on the same router).',
  'The first time, macOS asks whether EmberSlate may find devices on your local network: ' +
    'answer Allow (or later in System Settings → Privacy & Security → Local Network).',
  'If the firewall asks, allow incoming connections for EmberSlate.',
  'EmberSlate never listens on the internet.',
  '🔐 Each QR code works once, for 10 minutes, and needs the PIN shown here — someone who only ' +
    'photographs the code can’t pair.',
];
// The tips of a computer other than the Mac: no macOS prompt to answer.
const PAIR_TIPS_OTHER = [
  'Phone and computer must be on the same home network (Wi-Fi or Ethernet on the same router).',
  ...PAIR_TIPS.slice(2),
];

// The pairing panel before a window is open, and after one is cancelled.
function showPairButton(box) {
  box.replaceChildren(
    admButton('Show pairing QR code', () => openPairWindow(box, adm.gen), 'btn primary'),
  );
}

function drawPairTab(area, gen) {
  const box = el('div', {class: 'pair-box'});
  showPairButton(box);
  area.append(
    ...tabHead(
      'Pair a phone',
      'Scan the QR code with your phone’s camera, then type the PIN. No app to install.',
    ),
    admPanel('', box),
    admPanel(
      'Tips',
      el(
        'ul',
        {class: 'tips'},
        ...(onMac() ? PAIR_TIPS : PAIR_TIPS_OTHER).map((t) => el('li', {text: t})),
      ),
    ),
  );
  request('GET', '/api/admin/devices').then(
    (r) => {
      if (isCurrent(gen) && !(r.devices || []).length && !adm.pairTimer) openPairWindow(box, gen);
    },
    () => {},
  );
}

const twoDigits = (n) => String(n).padStart(2, '0');
function countdownText(ms) {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return Math.floor(s / 60) + ':' + twoDigits(s % 60);
}

// Only the latest opening draws: the automatic one and a click (or a double click) may overlap.
let pairSeq = 0;
async function openPairWindow(box, gen) {
  clearInterval(adm.pairTimer);
  adm.pairTimer = 0;
  const seq = ++pairSeq;
  let w;
  try {
    w = await request('POST', '/api/admin/pair/start');
  } catch (err) {
    if (seq === pairSeq) toast(err.message, 'error');
    return;
  }
  if (!isCurrent(gen) || seq !== pairSeq) return;
  const urls = Array.isArray(w.urls) ? w.urls : [];
  if (!urls.length) {
    box.replaceChildren(
      el('p', {
        class: 'warn',
        role: 'alert',
        text:
          'EmberSlate can’t find a home-network ' +
          'address on this PC. Connect to Wi-Fi or Ethernet and try again.',
      }),
      admButton('Try again', () => openPairWindow(box, gen), 'btn primary'),
    );
    return;
  }
  const qr = el('img', {class: 'qr', alt: 'Pairing QR code', width: '276', height: '276'});
  const link = el('code', {class: 'pair-url'});
  const show = (u) => {
    qr.src = u.qr;
    link.textContent = u.url;
  };
  show(urls[0]);
  const left = el('b', {class: 'count'});
  const expires = Date.parse(w.expires);
  let picker = null;
  if (urls.length > 1) {
    const id = nextId('addr');
    const select = el(
      'select',
      {id, class: 'field'},
      ...urls.map((u, i) =>
        el('option', {
          value: String(i),
          text: u.ip + ' — ' + u.interface + (u.virtual ? ' (virtual adapter)' : ''),
        }),
      ),
    );
    select.addEventListener('change', () => show(urls[Number(select.value)]));
    picker = el('div', {class: 'addr'}, el('label', {for: id, text: 'Network address'}), select);
  }
  box.replaceChildren(
    el(
      'div',
      {class: 'pairing'},
      el('div', {class: 'qr-wrap'}, qr),
      el(
        'div',
        {class: 'pair-info'},
        el('div', {class: 'pin-label', text: 'PIN'}),
        el('div', {class: 'pin-big', text: w.pin}),
        el('p', {}, 'Expires in ', left, '. Can’t scan? Open ', link, ' on the phone.'),
        picker,
        el(
          'div',
          {class: 'tab-row'},
          admButton('New code', () => openPairWindow(box, gen), 'btn primary'),
          admButton('Cancel', async () => {
            // Closed, and it stays closed: redrawing the tab would open a new window by itself
            // when no phone is paired yet.
            clearInterval(adm.pairTimer);
            adm.pairTimer = 0;
            ++pairSeq;
            await request('POST', '/api/admin/pair/cancel').catch(() => {});
            if (isCurrent(gen)) showPairButton(box);
          }),
        ),
      ),
    ),
  );
  const known = Number(w.devices) || 0;
  let asking = false;
  let me = 0; // this window's interval: whatever replaced or stopped it, it stops itself
  const stop = () => {
    clearInterval(me);
    if (adm.pairTimer === me) adm.pairTimer = 0;
  };
  const tick = async () => {
    if (adm.pairTimer !== me) {
      clearInterval(me);
      return;
    }
    const ms = expires - Date.now();
    left.textContent = countdownText(ms);
    if (ms <= 0) {
      stop();
      box.replaceChildren(
        el('p', {class: 'lead', text: 'The code expired.'}),
        admButton('New code', () => openPairWindow(box, gen), 'btn primary'),
      );
      return;
    }
    if (Date.now() % 2000 >= 1000 || asking) return;
    asking = true;
    try {
      const r = await request('GET', '/api/admin/devices');
      const devices = r.devices || [];
      if (me === adm.pairTimer && isCurrent(gen) && devices.length > known) {
        stop();
        box.replaceChildren(
          el(
            'p',
            {class: 'paired', role: 'status'},
            '🎉 ',
            el('b', {text: devices[devices.length - 1].name}),
            ' is paired! Tap buttons on your phone, or say “open Spotify”.',
          ),
          admButton('Pair another phone', () => openPairWindow(box, gen), 'btn primary'),
        );
      }
    } catch {
      /* asked again in two seconds */
    } finally {
      asking = false;
    }
  };
  me = setInterval(tick, 1000);
  adm.pairTimer = me;
  tick();
}

// ---- Devices tab.
async function drawDevicesTab(area, gen) {
  area.append(
    ...tabHead(
      'Paired devices',
      'Every phone gets its own key. Remove a phone and it’s locked out immediately.',
    ),
  );
  let r;
  try {
    r = await request('GET', '/api/admin/devices');
  } catch (err) {
    failed(err);
    return;
  }
  if (!isCurrent(gen)) return;
  const devices = r.devices || [];
  if (!devices.length) {
    area.append(
      admPanel(
        '',
        el('p', {text: 'No phones paired yet.'}),
        el('a', {
          href: '#',
          text: 'Pair one now',
          onclick: (e) => {
            e.preventDefault();
            openTab('pair');
          },
        }),
      ),
    );
    return;
  }
  const list = el(
    'ul',
    {class: 'list'},
    ...devices.map((d, i) =>
      el(
        'li',
        {class: 'row', 'data-device': String(i)},
        el('span', {class: 'dev-ico', 'aria-hidden': 'true', text: '📱'}),
        el(
          'div',
          {class: 'row-text'},
          el('span', {class: 'name', text: d.name}),
          el('span', {
            class: 'muted small',
            text:
              'Last seen ' +
              localTime(d.lastSeen) +
              ' · ' +
              (d.lastIP || '—') +
              ' · paired ' +
              localTime(d.created),
          }),
        ),
        el(
          'div',
          {class: 'row-actions'},
          el('button', {type: 'button', class: 'btn small', text: 'Rename', 'data-act': 'rename'}),
          el('button', {
            type: 'button',
            class: 'btn small danger',
            text: 'Remove',
            'data-act': 'remove',
          }),
        ),
      ),
    ),
  );
  list.addEventListener('click', (e) => {
    const button = e.target.closest('[data-act]');
    if (!button) return;
    const d = devices[Number(button.closest('[data-device]').dataset.device)];
    if (button.dataset.act === 'rename') renameDevice(d);
    else removeDevice(d);
  });
  area.append(admPanel('', list));
}

async function renameDevice(d) {
  const answer = await askText('Device name', d.name, 40);
  const name = answer === null ? '' : answer.trim();
  if (!name) return;
  try {
    await request('PATCH', '/api/admin/devices/' + encodeURIComponent(d.id), {name});
  } catch (err) {
    failed(err);
  }
  if (adm.tab === 'devices') redrawTab();
}

async function removeDevice(d) {
  if (!(await confirmSheet('Remove this phone? It stops working right away.', 'Remove'))) return;
  try {
    await request('DELETE', '/api/admin/devices/' + encodeURIComponent(d.id));
  } catch (err) {
    failed(err);
  }
  if (adm.tab === 'devices') redrawTab();
}

// ---- Apps & games tab.
const itemsText = (n) => n + (n === 1 ? ' item' : ' items');

async function loadAdminSettings(gen) {
  try {
    const r = await request('GET', '/api/admin/settings');
    return isCurrent(gen) ? r : null;
  } catch (err) {
    failed(err);
    return null;
  }
}

async function drawLibraryTab(area, gen) {
  area.append(
    ...tabHead(
      'Apps & games',
      'Import what’s installed so you can search, voice-launch and add buttons in one tap.',
    ),
  );
  const info = await loadAdminSettings(gen);
  if (!info) return;
  const sources = sourcesOf(info);
  const counts = info.libraryCounts || {};
  const cards = el('div', {class: 'sources'});
  const statuses = {};
  const importButtons = [];
  for (const {name: id, emoji, label: name, description: about} of sources) {
    const n = Number(counts[id]) || 0;
    const status = el('p', {class: 'source-status small', role: 'status'});
    const last = adm.importing[id];
    if (last) {
      status.textContent = last.text;
      status.classList.toggle('bad', last.bad);
    }
    statuses[id] = status;
    const btn = admButton(
      n ? 'Re-import' : 'Import',
      () => importOne(id, btn),
      n ? 'btn small' : 'btn small primary',
    );
    importButtons.push(btn);
    cards.append(
      el(
        'section',
        {class: 'panel source', 'aria-label': name},
        el(
          'div',
          {class: 'source-head'},
          el('span', {class: 'source-ico', 'aria-hidden': 'true', text: emoji}),
          el(
            'div',
            {class: 'row-text'},
            el('h2', {text: name}),
            el('span', {class: 'muted small', text: about}),
          ),
        ),
        el('div', {class: 'source-foot'}, el('span', {class: 'count', text: itemsText(n)}), btn),
        status,
      ),
    );
  }
  const all = admButton(
    'Import all',
    () => importAll(all, sources, importButtons, statuses),
    'btn primary',
  );
  area.append(
    el('div', {class: 'tab-row'}, all),
    cards,
    ...(info.launchBox === false ? [] : [launchBoxPanel(info)]),
    browsePanel(sources),
  );
}

// What the library rows show for a source: its card's name ("Mac apps", not "startmenu").
function sourceLabel(sources, id) {
  const s = sources.find((x) => x.name === id);
  return s ? s.label : id;
}

// The import sources of this computer: the Mac's are the page's own; another platform's answer
// names its own (the Linux desktop has no OpenEmu).
function sourcesOf(info) {
  return Array.isArray(info.sources) ? info.sources : SOURCES;
}

async function importSource(id) {
  const r = await request('POST', '/api/admin/import', {sources: [id]});
  const result = (r.results || {})[id] || {};
  if (result.error) throw new Error(result.error);
  return Number(result.count) || 0;
}

async function importOne(id, btn) {
  const gen = adm.gen;
  await busy(btn, 'Importing…', async () => {
    try {
      const n = await importSource(id);
      toast('Imported ' + itemsText(n), 'ok');
    } catch (err) {
      toast(err.message, 'error');
    }
  });
  delete adm.importing[id];
  if (isCurrent(gen)) redrawTab();
}

// One request per source, one after another, each card saying where it stands.
async function importAll(all, sources, buttons, statuses) {
  const gen = adm.gen;
  const mark = (id, text, bad = false) => {
    adm.importing[id] = {text, bad};
    statuses[id].textContent = text;
    statuses[id].classList.toggle('bad', bad);
  };
  for (const {name: id} of sources) mark(id, 'Waiting…');
  for (const b of buttons) b.disabled = true;
  let total = 0;
  let failures = 0;
  await busy(all, 'Importing…', async () => {
    for (const {name: id, label} of sources) {
      mark(id, 'Importing…');
      all.textContent = 'Importing ' + label + '…';
      try {
        const n = await importSource(id);
        total += n;
        mark(id, 'Imported ' + itemsText(n));
      } catch (err) {
        failures++;
        mark(id, err.message, true);
      }
    }
  });
  if (failures)
    toast(
      'Imported ' +
        itemsText(total) +
        '; ' +
        failures +
        ' of ' +
        sources.length +
        ' sources failed',
      'error',
    );
  else toast('Imported ' + itemsText(total), 'ok');
  if (isCurrent(gen)) redrawTab();
}

const gamesText = (n) => n + (n === 1 ? ' game' : ' games');

// LaunchBox games are started from deck buttons, not imported: the folder is all there is to set.
function launchBoxPanel(info) {
  const root = (info.settings || {}).launchBoxRoot || '';
  const loaded = adm.launchBoxLoaded;
  const id = nextId('lb');
  const field = el('input', {
    id,
    type: 'text',
    class: 'field mono',
    autocomplete: 'off',
    spellcheck: 'false',
    placeholder: '/Users/you/LaunchBox',
    value: (info.settings || {}).launchBoxRoot || '',
  });
  const detect = admButton(
    'Detect',
    () =>
      busy(detect, 'Detecting…', async () => {
        try {
          const r = await request('POST', '/api/admin/launchbox/detect');
          if (r.root) field.value = r.root;
          else toast('No LaunchBox folder found in your home folder', 'error');
        } catch (err) {
          toast(err.message, 'error');
        }
      }),
    'btn small',
  );
  const store = admButton(
    'Save',
    () => saveSetting(info, 'launchBoxRoot', field.value.trim()),
    'btn small primary',
  );
  return el(
    'section',
    {class: 'panel source', 'aria-label': 'LaunchBox'},
    el(
      'div',
      {class: 'source-head'},
      el('span', {class: 'source-ico', 'aria-hidden': 'true', text: '🧰'}),
      el(
        'div',
        {class: 'row-text'},
        el('h2', {text: 'LaunchBox'}),
        el('span', {
          class: 'muted small',
          text: 'Start your LaunchBox games from deck buttons — choose the folder LaunchBox is in',
        }),
      ),
    ),
    el('label', {for: id, class: 'field-label', text: 'LaunchBox folder'}),
    el('div', {class: 'field-row'}, field, detect, store),
    el('p', {
      class: 'source-status small',
      role: 'status',
      text:
        loaded && root && loaded.root === root
          ? 'Loaded ' + gamesText(loaded.n) + ' from this folder.'
          : '',
    }),
  );
}

function browsePanel(sources) {
  const id = nextId('q');
  const field = el('input', {
    id,
    type: 'search',
    class: 'field',
    autocomplete: 'off',
    placeholder: 'Search apps and games',
  });
  const list = el('ul', {class: 'list browse'});
  const icons = lazyLibraryIcons();
  let items = [];
  let seq = 0;
  const reload = async () => {
    const mine = ++seq;
    const gen = adm.gen;
    let r;
    try {
      r = await request('GET', '/api/library?q=' + encodeURIComponent(field.value.trim()));
    } catch (err) {
      failed(err);
      return;
    }
    if (mine !== seq || !isCurrent(gen)) return;
    icons.forget();
    items = (r.items || []).slice(0, 200);
    if (!items.length) {
      list.replaceChildren(el('li', {class: 'muted', text: 'Nothing here yet — import above.'}));
      return;
    }
    list.replaceChildren(...items.map((item, i) => libraryRow(item, i, icons, sources)));
  };
  list.addEventListener('click', (e) => {
    const button = e.target.closest('[data-act]');
    if (!button) return;
    const item = items[Number(button.closest('[data-item]').dataset.item)];
    if (button.dataset.act === 'add') {
      addToDeck(item);
    } else {
      vibrate('tap');
      perform('/api/library/run', {id: item.id});
    }
  });
  field.addEventListener('input', () => {
    clearTimeout(adm.searchTimer);
    adm.searchTimer = setTimeout(reload, 150);
  });
  reload();
  return admPanel(
    'Browse',
    el('label', {for: id, class: 'field-label', text: 'Search'}),
    field,
    list,
  );
}

function libraryRow(item, i, icons, sources) {
  return el(
    'li',
    {class: 'row', 'data-item': String(i)},
    icons.icon(item),
    el(
      'div',
      {class: 'row-text'},
      el('span', {class: 'name', text: item.name}),
      el('span', {
        class: 'muted small',
        text: item.platform || (item.source ? sourceLabel(sources, item.source) : ''),
      }),
    ),
    el(
      'div',
      {class: 'row-actions'},
      el('button', {type: 'button', class: 'btn small', text: 'Test', 'data-act': 'test'}),
      el('button', {
        type: 'button',
        class: 'btn small primary',
        text: 'Add to deck',
        'data-act': 'add',
      }),
    ),
  );
}

async function addToDeck(item) {
  let action;
  try {
    action = await libraryItemAction(item.id);
  } catch (err) {
    failed(err);
    return;
  }
  if (!action) return;
  const profiles = cloneProfiles();
  const shown = shownProfile();
  const profile = (shown && profiles.find((p) => p.id === shown.id)) || profiles[0];
  const pages = profile && Array.isArray(profile.pages) ? profile.pages : [];
  const page =
    profile && shown && profile.id === shown.id ? pages[S.pageIndex] || pages[0] : pages[0];
  if (!page) {
    toast('Add a page to your deck first', 'error');
    return;
  }
  if (!Array.isArray(page.buttons)) page.buttons = [];
  const name = String(item.name || '');
  page.buttons.push({
    id: newId(),
    label: Array.from(name).slice(0, 40).join(''),
    icon: item.hasIcon ? item.id : item.kind === 'game' ? '🎮' : '🚀',
    color: colourFor(page),
    action,
  });
  await saveLayout(profiles, 'Added “' + name + '” to ' + (page.name || 'Page'));
}

// ---- Settings tab.
const themeEmoji = (name) => (THEMES.find((t) => t.name === name) || {emoji: '🎨'}).emoji;

// Sends only the changed key: the program sets it on the settings as they are then, so what was
// changed elsewhere meanwhile (the menu's pause, another open settings page) stays as it is. The
// shown settings take the value at once; a refusal redraws the tab from what the program stored.
// Gives the answer, or null when refused.
async function saveSetting(info, key, value) {
  const gen = adm.gen;
  info.settings[key] = value;
  let r;
  adm.saving++;
  try {
    r = await request('PUT', '/api/admin/settings', {[key]: value});
    if (r.ok === false && r.error) throw new Error(r.error);
  } catch (err) {
    if (err.status === 401) return null;
    toast(err.message, 'error');
    if (isCurrent(gen)) redrawTab();
    return null;
  } finally {
    adm.saving--;
  }
  // The side bar shows a pause or resume made here too.
  watchProgram();
  if (r.warning) toast(r.warning, 'error');
  else toast('Saved', 'ok');
  // A newly chosen LaunchBox folder comes with its games counted; the card tells it.
  if (key === 'launchBoxRoot') {
    adm.launchBoxLoaded =
      typeof r.launchBoxGames === 'number' ? {root: value, n: r.launchBoxGames} : null;
  }
  await loadState(false);
  if ((key === 'theme' || key === 'launchBoxRoot') && isCurrent(gen)) redrawTab();
  return r;
}

// The Settings tab shows what the program stored now: each control that differs takes the stored
// value, except a field the user is typing in.
async function showStoredSettings() {
  const shown = adm.shown;
  // A save on its way would be shown undone; its end looks again.
  if (!shown || !isCurrent(shown.gen) || adm.saving) return;
  let r;
  try {
    r = await request('GET', '/api/admin/settings');
  } catch {
    return; // the side bar tells
  }
  if (adm.shown !== shown || !isCurrent(shown.gen) || adm.saving) return;
  const stored = r.settings || {};
  for (const [key, show] of Object.entries(shown.controls)) {
    if (stored[key] === shown.info.settings[key]) continue;
    if (show(stored[key]) === false) continue;
    shown.info.settings[key] = stored[key];
  }
}

function settingSwitch(info, key, label, note, warning) {
  const row = toggleRow(label, note, Boolean(info.settings[key]), (on) =>
    saveSetting(info, key, on),
  );
  if (warning) {
    row.querySelector('.row-text').append(el('span', {class: 'warn-text small', text: warning}));
  }
  const box = row.querySelector('input');
  shownControl(key, (v) => {
    box.checked = Boolean(v);
  });
  return row;
}

function shownControl(key, show) {
  if (adm.shown) adm.shown.controls[key] = show;
}

function settingField(info, key, label, attrs) {
  const id = nextId('set');
  const isNumber = attrs.type === 'number';
  const field = el(
    'input',
    Object.assign(
      {id, class: 'field', autocomplete: 'off', value: String(info.settings[key] ?? '')},
      attrs,
    ),
  );
  field.addEventListener('change', () => {
    const value = isNumber ? Number(field.value) : field.value.trim();
    saveSetting(info, key, value);
  });
  shownControl(key, (v) => {
    // Typing not yet saved wins; the stored value shows once the field is left alone.
    if (document.activeElement === field && field.value !== String(info.settings[key] ?? '')) {
      return false;
    }
    field.value = String(v ?? '');
    return true;
  });
  return el('div', {class: 'setting-field'}, el('label', {for: id, text: label}), field);
}

function keyValue(label, value) {
  return el(
    'div',
    {class: 'kv'},
    el('span', {class: 'muted', text: label}),
    el('code', {class: 'mono', text: value}),
  );
}

async function drawSettingsTab(area, gen) {
  const banner = el('div', {class: 'banner-slot'});
  area.append(banner, ...tabHead('Settings', 'Changes apply immediately.'));
  accessibilityBanner(banner);
  const info = await loadAdminSettings(gen);
  if (!info) return;
  info.settings = info.settings || {};
  adm.shown = {gen, info, controls: {}};
  const themes = Array.isArray(info.themes) ? info.themes : [];
  const look = el(
    'div',
    {class: 'themes'},
    ...themes.map((t) =>
      el(
        'button',
        {
          type: 'button',
          class: 'btn theme',
          'aria-pressed': String(t === info.settings.theme),
          onclick: () => saveSetting(info, 'theme', t),
        },
        el('span', {'aria-hidden': 'true', text: themeEmoji(t)}),
        t.charAt(0).toUpperCase() + t.slice(1),
      ),
    ),
  );
  shownControl('theme', (v) => {
    look.querySelectorAll('.theme').forEach((b, i) => {
      b.setAttribute('aria-pressed', String(themes[i] === v));
    });
  });
  area.append(
    admPanel(
      'General',
      settingField(info, 'pcName', 'PC name shown on phones', {
        type: 'text',
        maxlength: '40',
        placeholder: 'Living room PC',
      }),
      settingSwitch(
        info,
        'autoStart',
        'Open at login',
        'Start EmberSlate quietly in the menu bar when you log in.',
      ),
      settingSwitch(
        info,
        'paused',
        'Pause remote control',
        'Phones stay paired but can’t run anything until you turn this off.',
      ),
      settingSwitch(
        info,
        'mediaStrip',
        'Media controls strip on phones',
        'Previous / play / next / volume row under the buttons.',
      ),
      settingSwitch(
        info,
        'updateCheck',
        'Check for updates',
        'Every six hours EmberSlate asks emberslate.app for the latest version. Nothing ' +
          'else is ever sent.',
      ),
    ),
    admPanel('Look', look),
    admPanel(
      'Phones',
      settingSwitch(
        info,
        'allowPhoneEdit',
        'Allow editing from phones',
        'Paired phones can add, change and reorder buttons.',
      ),
      settingSwitch(
        info,
        'allowPhoneScripts',
        'Allow phones to create commands & programs',
        'Lets phones set up Command, Program and File buttons.',
        'Only turn on if every paired phone is yours — these can run anything on this PC.',
      ),
      settingSwitch(
        info,
        'allowHttpControl',
        'Allow control over plain http',
        'For browsers that refuse the local certificate. Voice needs https and ' +
          'won’t work over http.',
        'Traffic on your home network is not encrypted in this mode.',
      ),
    ),
    admPanel(
      'Network',
      el(
        'div',
        {class: 'ports'},
        settingField(info, 'httpsPort', 'Phone port (https)', {
          type: 'number',
          min: '1024',
          max: '65535',
        }),
        settingField(info, 'httpPort', 'Setup port (http)', {
          type: 'number',
          min: '1024',
          max: '65535',
        }),
        settingField(info, 'adminPort', 'Settings port (this page)', {
          type: 'number',
          min: '1024',
          max: '65535',
        }),
      ),
      el('p', {
        class: 'muted small',
        text:
          'EmberSlate only listens on this PC’s private ' +
          'home-network addresses and answers only private addresses. It is never reachable ' +
          'from the internet unless you forward these ports on your router — don’t.',
      }),
      keyValue('Certificate fingerprint', info.fingerprint || ''),
      keyValue('Data folder', info.dataDir || ''),
      info.logDir ? keyValue('Logs', info.logDir) : null,
      el(
        'div',
        {class: 'tab-row'},
        admButton('Open data folder', () => openTarget('data')),
        admButton('Open logs folder', () => openTarget('logs')),
      ),
    ),
    el('p', {class: 'muted small version', text: 'EmberSlate ' + (info.version || '')}),
  );
}

// ---- Updates tab.
function drawUpdatesTab(area, gen) {
  area.append(
    ...tabHead('Updates', 'Updates are signed by EmberSlate and checked before installing.'),
  );
  const body = el('div', {class: 'update-body'});
  area.append(body);
  request('GET', '/api/admin/update').then((u) => {
    if (isCurrent(gen)) drawUpdate(body, u, gen);
  }, failed);
}

function drawUpdate(body, u, gen) {
  const latest = u.latest ? u.latest + (u.date ? ' (' + u.date + ')' : '') : '—';
  const check = admButton(
    'Check now',
    () =>
      busy(check, 'Checking…', async () => {
        let next;
        try {
          next = await request('POST', '/api/admin/update/check');
        } catch (err) {
          failed(err);
          return;
        }
        if (isCurrent(gen)) drawUpdate(body, next, gen);
      }),
    'btn',
  );
  let act = null;
  if (u.available && u.canInstall) {
    act = admButton(
      'Download & install',
      () =>
        busy(act, 'Downloading…', async () => {
          try {
            const r = await request('POST', '/api/admin/update/install');
            toast(r.message || 'Installing…', 'ok');
          } catch (err) {
            toast(err.message, 'error');
          }
        }),
      'btn primary',
    );
  } else if (u.available) {
    act = admButton('Open download page', () => openTarget('download'), 'btn primary');
  }
  body.replaceChildren(
    admPanel(
      '',
      el(
        'div',
        {class: 'kv'},
        el('span', {class: 'muted', text: 'Installed'}),
        el('span', {text: u.current || ''}),
      ),
      el(
        'div',
        {class: 'kv'},
        el('span', {class: 'muted', text: 'Latest'}),
        el('span', {text: latest}),
      ),
      el(
        'div',
        {class: 'kv'},
        el('span', {class: 'muted', text: 'Last checked'}),
        el('span', {text: localTime(u.checkedAt, 'never')}),
      ),
      u.error ? el('p', {class: 'warn', role: 'alert', text: u.error}) : null,
      u.available
        ? el(
            'div',
            {class: 'update-news'},
            el('p', {}, el('b', {text: 'EmberSlate ' + u.latest + ' is available.'})),
            u.notes ? el('p', {class: 'notes', text: u.notes}) : null,
          )
        : u.latest
          ? el('p', {class: 'good-text', text: 'You’re up to date.'})
          : null,
      el('div', {class: 'tab-row'}, check, act),
    ),
  );
}

// ---- Logs tab.
async function drawLogsTab(area, gen) {
  // The folder the program really writes to, which the settings answer names.
  const [info, logs] = await Promise.allSettled([
    request('GET', '/api/admin/settings'),
    request('GET', '/api/admin/logs'),
  ]);
  if (!isCurrent(gen)) return;
  const folder = (info.status === 'fulfilled' && info.value.logDir) || '~/Library/Logs/EmberSlate';
  area.append(
    ...tabHead(
      'Logs',
      'Kept on this computer only (' + folder + '). Tokens, PINs and keys are never written.',
    ),
    el(
      'div',
      {class: 'tab-row'},
      admButton('Refresh', () => redrawTab()),
      admButton('Open folder', () => openTarget('logs')),
    ),
  );
  if (logs.status === 'rejected') {
    failed(logs.reason);
    return;
  }
  const r = logs.value;
  const lines = Array.isArray(r.lines) ? r.lines : [];
  if (!lines.length) {
    area.append(el('p', {class: 'muted', text: 'No log lines yet.'}));
    return;
  }
  const box = el('pre', {
    class: 'log-box',
    tabindex: '0',
    'aria-label': 'Log lines',
    text: lines.join(''),
  });
  area.append(box);
  box.scrollTop = box.scrollHeight;
}

// ---- Help tab.
const HELP = [
  [
    'Voice & the secure connection',
    [
      'Phone browsers only allow the microphone on https pages. A home address can’t get a ' +
        'public certificate, so EmberSlate makes its own the first time it starts — and phones ' +
        'warn about it once.',
      'Quick way: on the warning, tap Advanced → Proceed (Android Chrome) or Show Details → visit ' +
        'this website (iPhone Safari). Some phones ask again after a restart.',
      'Once and done: install EmberSlate’s certificate. On the pairing page tap Install ' +
        'certificate, or open http://<PC address>:8764/ca.crt (8764 is the default setup port).',
      'iPhone: Settings → General → VPN & Device Management → EmberSlate Local CA → Install, then ' +
        'Settings → General → About → Certificate Trust Settings → turn it on.',
      'Android: Settings → Security → Encryption & credentials → Install a certificate → CA ' +
        'certificate → choose the downloaded file.',
      'The certificate only covers home-network addresses (192.168.x.x, 10.x.x.x, 172.16–31.x.x ' +
        'and .local names), so it can’t impersonate real websites; its private key never leaves ' +
        'this Mac.',
      'The typing box and the keyboard’s own dictation always work, with or without it.',
    ],
  ],
  [
    'Voice command examples',
    [
      'Apps & sites: “open Spotify”, “launch Discord”, “open youtube.com”',
      'Volume & media: “volume 30”, “turn it up”, “mute”, “pause”, “next song”',
      'Keys & typing: “press enter”, “press alt f4”, “type see you at 8”',
      'Web: “search for pizza near me”, “lofi beats on YouTube”',
      'Deck: “go to page Games”, or a button’s name',
      'Games: “play Rocket League”, “play Sonic on Genesis”, “surprise me”, “resume last game”',
      'Mac: “lock the Mac”, “screen off”, “shut down” (always asks first)',
    ],
  ],
  [
    'Troubleshooting',
    [
      'A phone can’t connect: it must be on the same Wi-Fi. Guest networks and access-point ' +
        'isolation keep devices apart. On macOS 15 and later, Privacy & Security → Local Network ' +
        'must have EmberSlate turned on; with the firewall on, EmberSlate must be allowed.',
      'Hotkeys, typing or media keys do nothing: turn EmberSlate on under Privacy & Security → ' +
        'Accessibility. After an update macOS may need it switched off and on again.',
      'Shut down or restart asks for permission: the first time, macOS asks whether EmberSlate ' +
        'may control “loginwindow” — answer OK. You can change it under Privacy & Security → ' +
        'Automation.',
      'Command buttons run zsh (or bash, or AppleScript). The key names cmd and option work, and ' +
        'win means ⌘.',
    ],
  ],
];

// The Help of a computer other than the Mac: "this computer" where the Mac is named, without the
// answers about macOS's own settings.
function helpOther() {
  const [voice, examples, trouble] = HELP;
  return [
    [voice[0], voice[1].map((t) => t.replace('this Mac.', 'this computer.'))],
    [
      examples[0],
      examples[1].map((t) =>
        t.startsWith('Mac: ')
          ? 'Computer: “lock the computer”, “screen off”, “shut down” (always asks first)'
          : t,
      ),
    ],
    [
      trouble[0],
      [
        'A phone can’t connect: it must be on the same Wi-Fi. Guest networks and access-point ' +
          'isolation keep devices apart. With a firewall on, EmberSlate must be allowed.',
        'Hotkeys, typing or media keys do nothing: see what EmberSlate can do on this computer, ' +
          'above.',
      ],
    ],
  ];
}

function drawHelpTab(area, gen) {
  const report = el('div', {class: 'capability-slot'});
  area.append(
    ...tabHead('Help', [
      'Quick answers. More on ',
      el('a', {
        href: 'https://emberslate.app/help',
        target: '_blank',
        rel: 'noopener',
        text: 'emberslate.app/help',
      }),
      '.',
    ]),
    report,
    ...(onMac() ? HELP : helpOther()).map(([title, items]) =>
      admPanel(title, el('ul', {class: 'help-list'}, ...items.map((t) => el('li', {text: t})))),
    ),
  );
  if (!onMac()) capabilityReport(report, gen);
}

// The platform's report, one line per capability: what does it, or why it can't and the fix.
async function capabilityReport(slot, gen) {
  const report = await capabilities();
  if (!report || !isCurrent(gen)) return;
  slot.replaceChildren(
    admPanel(
      'What EmberSlate can do on this computer',
      el(
        'ul',
        {class: 'help-list capability-list'},
        ...report.map((c) =>
          el('li', {class: c.unavailable ? 'unavailable' : null, text: capabilityText(c)}),
        ),
      ),
    ),
  );
}

whenUnauthorized(showAdminExpired);
setDeckParts({
  mount: mountAdminDeck,
  bar: buildCommandBar,
  runCommand,
  openMenu: null,
  loadEditor: async () => editor,
});
startAdmin();
