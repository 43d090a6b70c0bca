// Owns the phone's page as it starts: the pairing link, the unpaired screen or the deck, what a
// start that cannot load the deck shows until it can, staying current, the screen wake lock and
// the service worker. The editor is loaded on the first edit.
import {
  MSG_UNPAIRED,
  S,
  SECURE,
  card,
  el,
  load,
  save,
  showScreen,
  whenUnauthorized,
} from './core.js';
import {buildCommandBar, runCommand} from './command.js';
import {loadState, setDeckParts, startPolling} from './deck.js';
import {applyWake, openMenu} from './menu.js';
import {forgetDevice, showPairAgain, showPairing, showUnpaired} from './pairing.js';
import {closeAllSheets} from './sheets.js';

const POLL_MS = 5000;

// The theme comes with the state: a start that cannot load it shows its card in the theme this
// phone last showed, not in the default one.
const root = document.documentElement;
const lastTheme = load('es_theme', '');
// A name the style sheet does not know leaves its defaults (the midnight theme) in place.
if (typeof lastTheme === 'string' && /^[a-z]+$/.test(lastTheme)) {
  root.setAttribute('data-theme', lastTheme);
  const meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute('content', getComputedStyle(root).getPropertyValue('--bg').trim());
}
new MutationObserver(() => save('es_theme', root.getAttribute('data-theme'))).observe(root, {
  attributes: true,
  attributeFilter: ['data-theme'],
});

function inAddress(key) {
  const m = new RegExp(`[#&]${key}=([^&]+)`).exec(location.hash);
  return m ? decodeURIComponent(m[1]) : '';
}
const pairTokenInAddress = () => inAddress('pair');

// ---- A start that cannot load the deck: the computer paused, or out of reach. The card says
// which, and the first load is tried again every few seconds and whenever the phone is taken out
// again, so the deck comes up by itself once the computer answers.
const waiting = {kind: '', timer: 0, trying: false};

function stopWaiting() {
  waiting.kind = '';
  clearTimeout(waiting.timer);
}

function startCard(kind, message) {
  const retry = el('button', {
    type: 'button',
    class: 'btn primary wide',
    text: 'Try again',
    onclick: tryStart,
  });
  if (kind === 'paused') {
    return card(
      'Paused',
      el('p', {class: 'lead', text: message}),
      el('p', {
        class: 'note',
        text:
          'This phone stays paired. It carries on by itself as soon as remote control is ' +
          'resumed on the PC.',
      }),
      retry,
    );
  }
  return card('Can’t reach your PC', el('p', {class: 'lead', text: message}), retry);
}

function startFailed(err) {
  const kind = err.status === 423 ? 'paused' : 'offline';
  // The same card stays put, so a retry that fails again moves nothing under the user's finger.
  if (kind !== waiting.kind) showScreen(startCard(kind, err.message));
  waiting.kind = kind;
  clearTimeout(waiting.timer);
  waiting.timer = setTimeout(() => {
    if (!document.hidden) tryStart();
  }, POLL_MS);
}

async function tryStart() {
  if (!waiting.kind || waiting.trying || !S.token) return;
  waiting.trying = true;
  try {
    await loadState(true);
  } finally {
    waiting.trying = false;
  }
}

document.addEventListener('visibilitychange', () => {
  if (!document.hidden) tryStart();
});

whenUnauthorized(() => {
  stopWaiting();
  forgetDevice(MSG_UNPAIRED);
});
setDeckParts({
  mount: (main) => {
    stopWaiting();
    showScreen(main);
  },
  bar: buildCommandBar,
  runCommand,
  openMenu,
  loadEditor: () => import('./editor.js'),
  startFailed,
});

const pairToken = pairTokenInAddress();
// The one-time code a page over plain http hands to this secure one leaves the address at once, so
// it is neither kept in the history entry nor shown again by a reload.
const handed = inAddress('handoff');
if (handed) history.replaceState(null, '', location.pathname + location.search);
if (pairToken) showPairing(pairToken);
else if (handed && !S.token) showPairAgain(handed);
else if (!S.token) showUnpaired();
else loadState(true);
// A pairing link opened while the app is already open only changes the fragment.
addEventListener('hashchange', () => {
  const t = pairTokenInAddress();
  if (t) {
    stopWaiting();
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
startPolling(POLL_MS);
