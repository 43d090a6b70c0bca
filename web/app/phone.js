// Owns the phone's page as it starts: the pairing link, the unpaired screen or the deck, staying
// current, the screen wake lock and the service worker. The editor is loaded on the first edit.
import {MSG_UNPAIRED, S, SECURE, showScreen, whenUnauthorized} from './core.js';
import {buildCommandBar, runCommand} from './command.js';
import {loadState, setDeckParts, startPolling} from './deck.js';
import {applyWake, openMenu} from './menu.js';
import {forgetDevice, showPairing, showUnpaired} from './pairing.js';
import {closeAllSheets} from './sheets.js';

function pairTokenInAddress() {
  const m = /[#&]pair=([^&]+)/.exec(location.hash);
  return m ? decodeURIComponent(m[1]) : '';
}

whenUnauthorized(() => forgetDevice(MSG_UNPAIRED));
setDeckParts({
  mount: showScreen,
  bar: buildCommandBar,
  runCommand,
  openMenu,
  loadEditor: () => import('./editor.js'),
});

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
