// Owns the phone's menu sheet: vibration and keeping the screen awake, the voice status, what to
// say, this phone, and unpairing.
import {MSG_UNPAIRED, S, el, request, save, toggleRow, vibrate} from './core.js';
import {openVoiceHelp, voiceStatus} from './command.js';
import {forgetDevice} from './pairing.js';
import {confirmSheet, openSheet} from './sheets.js';

// ---- Keeping the screen on while the deck is open, when the browser can.
const WAKE_SUPPORTED = 'wakeLock' in navigator;
let wakeLock = null;
export async function applyWake() {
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

export function openMenu() {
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
          text: 'iPhone: Share → Add to Home Screen. Android: ⋮ → Add to Home screen / Install app.',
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
