// The phone role's own parts: loading the state, start-up, polling, the menu and profile sheets.

async function loadState(first) {
  let st;
  try {
    st = await request('GET', '/api/state');
  } catch (err) {
    if (err.status === 401) return; // the request function already changed the screen
    if (first) showCantReach(err.message);
    else toast(err.message, 'error');
    return;
  }
  applyState(st);
}

function applyState(st) {
  S.state = st;
  const theme = THEME_BG[st.theme] ? st.theme : 'midnight';
  document.documentElement.setAttribute('data-theme', theme);
  const meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute('content', THEME_BG[theme]);
  const profile = shownProfile();
  if (profile && profile.id !== S.profileId) S.profileId = profile.id;
  drawMain();
}

// Where the main screen goes: on a phone it is the whole page; the settings page frames it.
function mountMain(root) {
  if (IS_ADMIN) mountAdminDeck(root);
  else showScreen(root);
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

// ---- Staying current: ask for the revision, fetch the state only when it moved on.
let checking = false;
async function checkRev() {
  if (checking || !S.state || S.editing || sheets.length || S.dragging) return;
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

function startPolling(ms) {
  setInterval(() => {
    if (!document.hidden) checkRev();
  }, ms);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && !S.editing) checkRev();
  });
}

// ---- Keeping the screen on while the deck is open, when the browser can.
const WAKE_SUPPORTED = 'wakeLock' in navigator;
let wakeLock = null;
async function applyWake() {
  if (!WAKE_SUPPORTED) return;
  if (S.wake && !document.hidden) {
    if (wakeLock) return;
    try {
      wakeLock = await navigator.wakeLock.request('screen');
      wakeLock.addEventListener('release', () => {
        wakeLock = null;
      });
    } catch {
      /* refused, e.g. battery saver */
    }
  } else if (!S.wake && wakeLock) {
    const lock = wakeLock;
    wakeLock = null;
    lock.release().catch(() => {});
  }
}

// ---- Sheets of the phone.
function toggleRow(label, note, checked, onChange, disabled) {
  const id = nextId('tg');
  const noteId = id + '-note';
  const box = el('input', {
    type: 'checkbox',
    id,
    class: 'switch',
    checked,
    disabled: Boolean(disabled),
    'aria-describedby': noteId,
    onchange: (e) => onChange(e.target.checked),
  });
  return el(
    'div',
    {class: 'row'},
    el(
      'div',
      {class: 'row-text'},
      el('label', {for: id, text: label}),
      el('span', {id: noteId, class: 'muted small', text: note}),
    ),
    box,
  );
}

const EXAMPLES = [
  'open Spotify',
  'volume 30',
  'mute',
  'next song',
  'pause',
  'type hello',
  'press enter',
  'search for pizza near me',
  'lofi on YouTube',
  'go to page Games',
  'lock the PC',
  'play Rocket League',
  'surprise me',
  'resume last game',
];

function openMenu() {
  openSheet('EmberSlate', (panel, sheet) => {
    const st = S.state || {};
    panel.append(
      toggleRow('Vibrate on tap', 'Haptic feedback (Android)', S.haptics, (on) => {
        S.haptics = on;
        save('es_haptics', on);
        if (on) vibrate('tap');
      }),
      toggleRow(
        'Keep screen awake',
        WAKE_SUPPORTED
          ? 'The screen stays on while EmberSlate is open'
          : 'This browser can’t keep the screen awake',
        WAKE_SUPPORTED && S.wake,
        (on) => {
          S.wake = on;
          save('es_wake', on);
          applyWake();
        },
        !WAKE_SUPPORTED,
      ),
      el(
        'div',
        {class: 'row'},
        el(
          'div',
          {class: 'row-text'},
          el('h3', {text: 'Voice'}),
          el('span', {class: 'muted small', text: voiceStatus()}),
        ),
        el('button', {type: 'button', class: 'btn small', text: 'Help', onclick: openVoiceHelp}),
      ),
      el(
        'section',
        {class: 'block'},
        el('h3', {text: 'Add to home screen'}),
        el('p', {
          class: 'muted small',
          text:
            'iPhone: Share → Add to Home Screen. Android: ⋮ → ' +
            'Add to Home screen / Install app.',
        }),
      ),
      el(
        'section',
        {class: 'block'},
        el('h3', {text: 'Things to say'}),
        el('ul', {class: 'examples'}, ...EXAMPLES.map((t) => el('li', {text: t}))),
      ),
      el(
        'section',
        {class: 'block'},
        el('h3', {text: 'This phone'}),
        el(
          'p',
          {class: 'muted small'},
          'Paired as ',
          el('b', {text: st.deviceName || 'Phone'}),
          ' with ',
          el('b', {text: st.pcName || ''}),
          '.',
        ),
        el('p', {class: 'muted small', text: 'EmberSlate ' + (st.version || '')}),
      ),
      el(
        'div',
        {class: 'row-buttons'},
        el('button', {
          type: 'button',
          class: 'btn danger',
          text: 'Unpair this phone',
          onclick: () => unpair(sheet),
        }),
        el('button', {
          type: 'button',
          class: 'btn',
          text: 'Reload',
          onclick: () => location.reload(),
        }),
      ),
    );
  });
}

async function unpair(menu) {
  const yes = await confirmSheet(
    'Unpair this phone? You’ll need to scan the QR code again.',
    'Unpair',
  );
  if (!yes) return;
  menu.close();
  try {
    await request('POST', '/api/device/forget');
  } catch {
    /* forgotten here either way */
  }
  if (S.token) forgetDevice(MSG_UNPAIRED);
}

function pairTokenInAddress() {
  const m = /[#&]pair=([^&]+)/.exec(location.hash);
  return m ? decodeURIComponent(m[1]) : '';
}

function startPhone() {
  const pairToken = pairTokenInAddress();
  if (pairToken) showPairing(pairToken);
  else if (!S.token) showUnpaired();
  else loadState(true);
  // A pairing link opened while the app is already open only changes the fragment.
  addEventListener('hashchange', () => {
    const t = pairTokenInAddress();
    if (t) {
      closeAllSheets();
      showPairing(t);
    }
  });
  if ('serviceWorker' in navigator && SECURE) {
    addEventListener('load', () => {
      navigator.serviceWorker.register('/sw.js').catch(() => {});
    });
  }
  applyWake();
  document.addEventListener('visibilitychange', applyWake);
  startPolling(5000);
}
