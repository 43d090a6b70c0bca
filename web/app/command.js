// Owns the command bar: typed search with its suggestions, sentences sent as commands (typed,
// spoken or from the media strip), voice input and the voice help sheet.
import {
  S,
  SECURE,
  el,
  iconNode,
  nextId,
  request,
  shownPages,
  shownProfile,
  vibrate,
} from './core.js';
import {perform} from './deck.js';
import {openSheet, setModal, toast} from './sheets.js';

const cmd = {}; // the bar's parts
let searchTimer = 0;
let searchSeq = 0;
let lastChoice = 0;
let blurTimer = 0;

export function buildCommandBar() {
  const listId = nextId('suggest');
  const title = el('div', {class: 'suggest-title', hidden: true});
  const list = el('ul', {
    id: listId,
    class: 'suggest-list',
    role: 'listbox',
    'aria-label': 'Suggestions',
  });
  const box = el('div', {class: 'suggest', hidden: true}, title, list);
  const input = el('input', {
    type: 'text',
    class: 'cmd-input',
    enterkeyhint: 'go',
    autocomplete: 'off',
    autocapitalize: 'off',
    spellcheck: 'false',
    'aria-label': 'Command',
    'aria-controls': listId,
    placeholder: 'Say or type: “open spotify”, “volume 30”…',
  });
  const mic = el(
    'button',
    {type: 'button', class: 'mic', 'aria-label': 'Voice', onclick: startVoice},
    micIcon(),
  );
  const form = el(
    'form',
    {class: 'cmdbar', role: 'search'},
    box,
    el('div', {class: 'cmd-row'}, input, mic),
  );
  Object.assign(cmd, {form, box, title, list, input, mic, entries: []});
  input.addEventListener('input', onType);
  input.addEventListener('focus', () => clearTimeout(blurTimer));
  // Leaving the field or the list puts the suggestions away, unless the focus went from one to
  // the other (a keyboard moving onto the rows).
  const leave = () => {
    clearTimeout(blurTimer);
    blurTimer = setTimeout(() => {
      const at = document.activeElement;
      if (at !== input && !box.contains(at)) hideSuggestions();
    }, 200);
  };
  input.addEventListener('blur', leave);
  list.addEventListener('focusout', leave);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const text = input.value.trim();
    if (!text) return;
    input.value = '';
    input.blur();
    runCommand(text);
  });
  // A row is chosen by a completed tap or click, never by the press: a press that becomes a
  // scroll of the list runs nothing (the browser sends no click after a scroll), and a list put
  // away on the press would leave the click of the finger's lift to the tile or media button then
  // under it. Keeping the field focused through the press keeps the list (and the phone's
  // keyboard) up until that click.
  const pick = (e) => {
    const row = e.target.closest('[data-entry]');
    if (!row) return;
    e.preventDefault();
    choose(cmd.entries[Number(row.dataset.entry)]);
  };
  list.addEventListener('mousedown', (e) => {
    if (e.target.closest('[data-entry]')) e.preventDefault();
  });
  list.addEventListener('click', pick);
  list.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') pick(e);
  });
  return form;
}

function micIcon() {
  const span = el('span', {class: 'mic-ico', 'aria-hidden': 'true'});
  span.innerHTML =
    '<svg viewBox="0 0 24 24" width="26" height="26" fill="none" ' +
    'stroke="currentColor" stroke-width="2" stroke-linecap="round"><rect x="9" y="3" ' +
    'width="6" height="11" rx="3" fill="currentColor"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 ' +
    '17.5V21M8.5 21h7"/></svg>'; // a constant of ours
  return span;
}

// Runs a sentence as a command for the shown profile (the bar's submit, voice, media strip); one
// not understood offers what it might have meant.
export async function runCommand(text) {
  clearTimeout(searchTimer);
  searchSeq++;
  hideSuggestions();
  const profile = shownProfile();
  // The shown page lets "next page" know where it starts from.
  const page = shownPages()[S.pageIndex];
  const r = await perform('/api/command', {
    text,
    profileId: profile ? profile.id : '',
    pageId: page ? page.id : '',
  });
  if (r && !r.pageId && r.ok !== true && Array.isArray(r.candidates) && r.candidates.length) {
    showSuggestions(r.candidates, 'Did you mean…');
  }
}

function onType() {
  clearTimeout(searchTimer);
  const q = cmd.input.value.trim();
  const seq = ++searchSeq;
  if (!q) {
    hideSuggestions();
    return;
  }
  searchTimer = setTimeout(async () => {
    const profile = shownProfile();
    const params = new URLSearchParams({q, profileId: profile ? profile.id : ''});
    let answer;
    try {
      answer = await request('GET', '/api/search?' + params);
    } catch {
      return; // the online dot tells the story
    }
    if (seq !== searchSeq) return; // an older answer overtaken by newer typing
    showSuggestions(answer.results || [], '');
  }, 140);
}

function hideSuggestions() {
  if (!cmd.box) return;
  cmd.box.hidden = true;
  cmd.list.replaceChildren();
}

function entryIcon(entry) {
  const kindFallback = entry.kind === 'game' ? '🎮' : entry.kind === 'button' ? '🔘' : '🚀';
  if (entry.icon && !String(entry.icon).startsWith('lib:')) {
    return iconNode(entry.icon, kindFallback);
  }
  if (entry.hasIcon && String(entry.id).startsWith('lib:')) {
    return iconNode(entry.id, kindFallback);
  }
  return iconNode('', kindFallback);
}

function kindText(entry) {
  if (entry.kind === 'button') return 'Button';
  if (entry.kind === 'game') return entry.platform || 'Game';
  return 'App';
}

function showSuggestions(entries, titleText) {
  cmd.entries = entries.slice(0, 7);
  if (!cmd.entries.length) {
    hideSuggestions();
    return;
  }
  const rows = cmd.entries.map((entry, i) =>
    el(
      'li',
      {
        role: 'option',
        tabindex: '0',
        'aria-selected': 'false',
        class: 'suggest-row',
        'data-entry': String(i),
      },
      entryIcon(entry),
      el('span', {class: 'name', text: entry.name || ''}),
      el('span', {class: 'kind', text: kindText(entry)}),
    ),
  );
  cmd.title.textContent = titleText;
  cmd.title.hidden = !titleText;
  cmd.list.replaceChildren(...rows);
  cmd.box.hidden = false;
}

function choose(entry) {
  const now = Date.now();
  if (now - lastChoice < 400) return; // a double tap chooses once
  lastChoice = now;
  clearTimeout(searchTimer);
  searchSeq++;
  cmd.input.value = '';
  hideSuggestions();
  vibrate('tap');
  const id = String(entry.id || '');
  if (id.startsWith('btn:')) perform('/api/run', {buttonId: id.slice(4)});
  else perform('/api/library/run', {id});
}

// A tap outside the bar puts away suggestions shown without the field in focus ("Did you mean…").
document.addEventListener('pointerdown', (e) => {
  if (cmd.form && !cmd.form.contains(e.target) && document.activeElement !== cmd.input) {
    hideSuggestions();
  }
});

// ---- Voice.
const Recognition = window.SpeechRecognition || window.webkitSpeechRecognition;
function voiceReady() {
  return Boolean(Recognition) && SECURE;
}

function startVoice() {
  if (!voiceReady()) {
    openVoiceHelp();
    return;
  }
  let rec;
  try {
    rec = new Recognition();
  } catch {
    openVoiceHelp();
    return;
  }
  rec.lang = navigator.language || 'en-US';
  rec.interimResults = true;
  rec.maxAlternatives = 1;
  rec.continuous = false;
  let cancelled = false;
  let finalText = '';
  let overlay = null;
  const close = () => {
    if (!overlay) return;
    overlay.remove();
    overlay = null;
    setModal(false);
    cmd.mic.classList.remove('listening');
  };
  const cancel = () => {
    cancelled = true;
    try {
      rec.abort();
    } catch {
      close();
    }
  };
  const heard = el('p', {class: 'heard', 'aria-live': 'polite'});
  const titleId = nextId('voice');
  overlay = el(
    'div',
    {class: 'voice', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId},
    el('div', {class: 'orb', 'aria-hidden': 'true'}),
    el('h2', {id: titleId, text: 'Listening…'}),
    el('p', {
      class: 'hint',
      text: 'Try “open Spotify”, “volume 30”, “next song”, “launch Rocket League”',
    }),
    heard,
    el('button', {type: 'button', class: 'btn', text: 'Cancel', onclick: cancel}),
  );
  rec.onresult = (ev) => {
    let all = '';
    let fin = '';
    for (let i = 0; i < ev.results.length; i++) {
      all += ev.results[i][0].transcript;
      if (ev.results[i].isFinal) fin = all;
    }
    finalText = fin;
    heard.textContent = '“' + all.trim() + '”';
  };
  rec.onerror = (ev) => {
    if (ev.error === 'not-allowed' || ev.error === 'service-not-allowed') {
      cancelled = true;
      toast('Microphone access was blocked — allow it in your browser settings', 'error');
    } else if (ev.error === 'no-speech') {
      toast('Didn’t hear anything', 'error');
    } else if (ev.error === 'network') {
      toast('Voice recognition needs an internet connection on the phone', 'error');
    }
  };
  rec.onend = () => {
    close();
    const text = finalText.trim();
    if (!cancelled && text) runCommand(text);
  };
  overlay.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    cancel();
  });
  document.body.append(overlay);
  setModal(true);
  cmd.mic.classList.add('listening');
  try {
    rec.start();
  } catch {
    close();
    openVoiceHelp();
    return;
  }
  if (overlay) overlay.querySelector('button').focus({preventScroll: true});
}

export function voiceStatus() {
  if (!SECURE) return 'Needs the secure https link';
  return Recognition
    ? 'Ready — tap the mic button'
    : 'This browser has no speech recognition — use keyboard dictation';
}

// A handoff code lives two minutes on the computer; one older than this is not followed.
const HANDOFF_FRESH_MS = 90 * 1000;

// Makes `link` to the secure address `url` carry a one-time handoff code: one is asked for at once,
// and a tap that finds none fresh (the first still coming, refused, used or old) waits for a new
// one before it goes. A code that cannot be had leaves the bare address.
function handOver(link, url) {
  let fresh = null; // {href, at} of the code the link carries, until it is followed
  const fetchCode = async () => {
    try {
      const {code} = await request('POST', '/api/handoff');
      const href = url + '#handoff=' + encodeURIComponent(code);
      link.href = href;
      fresh = {href, at: Date.now()};
    } catch {
      link.href = url;
      fresh = null;
    }
  };
  const first = fetchCode();
  link.addEventListener('click', async (e) => {
    if (fresh && Date.now() - fresh.at < HANDOFF_FRESH_MS) {
      // The code is spent by this visit: coming back to this page asks for another.
      fresh = null;
      return;
    }
    e.preventDefault();
    await first;
    if (!fresh || Date.now() - fresh.at >= HANDOFF_FRESH_MS) await fetchCode();
    const to = fresh ? fresh.href : url;
    fresh = null;
    location.assign(to);
  });
}

export function openVoiceHelp() {
  openSheet('🎙️ Voice commands', (panel, sheet) => {
    if (!SECURE) {
      const port = S.state && S.state.httpsPort;
      const url = `https://${location.hostname}${port ? ':' + port : ''}/`;
      const link = el('a', {href: url, text: url});
      // The secure link is another site to the browser, where this phone is not paired: the link
      // hands it a one-time code for this page's token, in the fragment, which never leaves the
      // phone. The token itself never goes into an address, where the history would keep it.
      if (S.token) handOver(link, url);
      panel.append(
        el(
          'p',
          {class: 'warn'},
          'Phone browsers allow the microphone only on a secure (https) ' +
            'page, and EmberSlate was opened over plain http.',
        ),
        el('p', null, 'Open the secure link: ', link),
        el(
          'p',
          {class: 'muted'},
          'Your browser warns once about EmberSlate’s own local ' +
            'certificate. You can pass by it (Advanced → Proceed) or install the certificate ' +
            `once (see the Help page on the ${S.state && S.state.os !== 'darwin' ? 'computer' : 'Mac'}).`,
        ),
      );
    } else if (!Recognition) {
      panel.append(
        el(
          'p',
          {class: 'warn'},
          'This browser offers no speech recognition. ' +
            'Chrome on Android and Safari on iPhone (iOS 14.5 and later) do.',
        ),
      );
    }
    panel.append(
      el(
        'p',
        {class: 'muted'},
        'Keyboard dictation into the text field works everywhere: tap ' +
          'the field and use the microphone key of your keyboard.',
      ),
      el('button', {
        type: 'button',
        class: 'btn primary wide',
        text: 'Got it',
        onclick: () => {
          sheet.close();
          if (cmd.input && cmd.input.isConnected) cmd.input.focus();
        },
      }),
    );
  });
}
