// Owns the state every screen draws from and what every screen uses: the role, local storage,
// building elements, requests and the online dot, icons, haptics and the switch row.

export const IS_ADMIN =
  (document.querySelector('meta[name="emberslate-role"]') || {}).content === 'admin';

export const MSG_OFFLINE =
  'Can’t reach your PC — is EmberSlate running and is this phone on the same Wi-Fi?';
// The settings page runs on the computer itself: no phone and no Wi-Fi to blame.
const MSG_ADMIN_OFFLINE = 'Can’t reach EmberSlate on this computer — is it still running?';
export const MSG_UNPAIRED =
  'This phone isn’t paired with the PC anymore. Scan a fresh QR code to reconnect.';
export const REDUCED_MOTION = matchMedia('(prefers-reduced-motion: reduce)');
// The microphone and the offline cache are used only on pages served over https: a phone reaches
// the PC at a home-network address, where plain http is never a secure context.
export const SECURE = window.isSecureContext && location.protocol === 'https:';

// ---- Local storage: values are JSON; a failure reads as the default and writes as nothing.
export function load(key, fallback) {
  try {
    const raw = localStorage.getItem(key);
    return raw === null ? fallback : JSON.parse(raw);
  } catch {
    return fallback;
  }
}
export function save(key, value) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    /* private mode, full */
  }
}
export function drop(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    /* as above */
  }
}

export const S = {
  state: null,
  token: load('es_token', null),
  adminKey: load('es_admin', null),
  profileId: load('es_profile', null),
  pageIndex: 0,
  editing: false,
  online: null,
  paused: false, // the last answer was the refusal of a paused computer
  haptics: load('es_haptics', true) !== false,
  wake: load('es_wake', false) === true,
  dragging: false,
};

// ---- DOM building. Strings among the children become text nodes, never markup.
export function el(tag, props, ...kids) {
  const e = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') e.className = v;
      else if (k === 'text') e.textContent = v;
      else if (k === 'style') e.style.cssText = v;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else if (k in e && !k.includes('-') && typeof v !== 'string') e[k] = v;
      else e.setAttribute(k, v === true ? '' : v);
    }
  }
  for (const k of kids) if (k !== null && k !== undefined && k !== false) e.append(k);
  return e;
}

let uid = 0;
export const nextId = (prefix) => `${prefix}-${++uid}`;

export const app = document.getElementById('app');

// Replaces the whole page body with one screen (a card, the pairing form, or the main screen).
export function showScreen(node) {
  app.replaceChildren(node);
}

// The logo drawn in the header and on cards: a screen on a stand, white on the accent gradient.
const LOGO_SVG =
  '<svg class="logo" viewBox="0 0 64 64" aria-hidden="true"><defs>' +
  '<linearGradient id="es-logo" x1="0" y1="0" x2="1" y2="1">' +
  '<stop offset="0" stop-color="var(--accent)"/><stop offset="1" stop-color="var(--accent2)"/>' +
  '</linearGradient></defs><rect width="64" height="64" rx="16" fill="url(#es-logo)"/>' +
  '<rect x="13" y="15" width="38" height="26" rx="5" fill="none" stroke="#fff" stroke-width="4"/>' +
  '<path d="M32 41v8M23 50h18" stroke="#fff" stroke-width="4" stroke-linecap="round"/>' +
  '<circle cx="26" cy="28" r="3" fill="#fff"/><circle cx="38" cy="28" r="3" fill="#fff"/></svg>';
export function logo(large) {
  const span = el('span', {class: large ? 'logo-wrap logo-lg' : 'logo-wrap'});
  span.innerHTML = LOGO_SVG; // a constant of ours, no outside text
  return span;
}

// A centred card: the first-load failure, the unpaired screen, the expired settings link.
export function card(titleText, ...kids) {
  return el(
    'main',
    {class: 'screen'},
    el('section', {class: 'card'}, logo(true), el('h1', {text: titleText}), ...kids),
  );
}

// A labelled switch with a note under its label (the phone's menu, settings, the editor).
export function toggleRow(label, note, checked, onChange, disabled) {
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

// ---- Requests.
class RequestError extends Error {
  constructor(status, body, message) {
    super(message);
    Object.assign(this, body);
    this.status = status;
    this.message = message;
  }
}

function authHeaders() {
  if (IS_ADMIN) return S.adminKey ? {'X-EmberSlate-Admin': S.adminKey} : {};
  return S.token ? {Authorization: 'Bearer ' + S.token} : {};
}

// What a refused credential leads to, given by the role at start-up: the unpaired screen on a
// phone, the expired card on the settings page.
let unauthorized = () => {};
export function whenUnauthorized(show) {
  unauthorized = show;
}

export async function request(method, path, body) {
  const opts = {method, headers: authHeaders(), credentials: 'omit', cache: 'no-store'};
  if (body !== undefined) {
    opts.headers['Content-Type'] = 'application/json';
    opts.body = JSON.stringify(body);
  }
  let resp;
  try {
    resp = await fetch(path, opts);
  } catch {
    setOnline(false);
    throw new RequestError(0, {}, IS_ADMIN ? MSG_ADMIN_OFFLINE : MSG_OFFLINE);
  }
  // A paused computer refuses every phone call with 423, the polling's included.
  setOnline(true, resp.status === 423);
  let data = {};
  try {
    data = await resp.json();
  } catch {
    /* not JSON: treated as empty */
  }
  if (!data || typeof data !== 'object') data = {};
  // A wrong PIN is not a lost pairing.
  if (resp.status === 401 && path !== '/api/pair') unauthorized();
  if (resp.status < 200 || resp.status > 299) {
    throw new RequestError(resp.status, data, data.error || data.message || 'HTTP ' + resp.status);
  }
  return data;
}

// ---- Online indicator: a coloured dot whose text is read out.
function setOnline(on, paused = false) {
  if (S.online === on && S.paused === paused) return;
  S.online = on;
  S.paused = paused;
  const dot = document.getElementById('online');
  if (dot) paintOnline(dot);
}
export function paintOnline(dot) {
  const on = S.online !== false;
  if (on && S.paused) {
    dot.className = 'online paused';
    dot.textContent = 'Paused';
  } else {
    dot.className = on ? 'online on' : 'online off';
    // The settings page runs on the Mac itself: what it reaches is the program, running.
    dot.textContent = on ? (IS_ADMIN ? 'Running' : 'Connected') : 'Offline';
  }
  dot.title = dot.textContent;
}

// ---- Icons. Library pictures are fetched once per page life with this role's authentication.
const iconUrls = new Map();
function libraryIcon(id) {
  if (!iconUrls.has(id)) {
    iconUrls.set(
      id,
      fetch('/api/icon/' + encodeURIComponent(id), {headers: authHeaders(), credentials: 'omit'})
        .then((r) => (r.ok ? r.blob() : null))
        .then((b) => (b && b.size ? URL.createObjectURL(b) : null))
        .catch(() => null),
    );
  }
  return iconUrls.get(id);
}

// An icon: a library picture ("lib:" and an item id) or an emoji/short text. `fallback` replaces
// a picture that cannot be had; `onShape` hears the loaded picture's size (for full-bleed art).
export function iconNode(icon, fallback, onShape) {
  const box = el('span', {class: 'ico', 'aria-hidden': 'true'});
  if (typeof icon === 'string' && icon.startsWith('lib:') && icon.length > 4) {
    const img = el('img', {alt: '', decoding: 'async', draggable: 'false'});
    box.append(img);
    libraryIcon(icon.slice(4)).then((url) => {
      if (!url) {
        box.replaceChildren(fallback);
        return;
      }
      img.onload = () => onShape && onShape(img.naturalWidth, img.naturalHeight);
      img.onerror = () => box.replaceChildren(fallback);
      img.src = url;
    });
  } else {
    box.textContent = icon || fallback;
  }
  return box;
}

// Pictures for long lists of library items, each asked for only when its row comes near the
// screen. One watcher a list; `forget` before the rows are replaced.
export function lazyLibraryIcons() {
  const watcher =
    'IntersectionObserver' in window
      ? new IntersectionObserver(
          (seen) => {
            for (const e of seen) {
              if (!e.isIntersecting) continue;
              watcher.unobserve(e.target);
              e.target.replaceChildren(iconNode(e.target.dataset.icon, e.target.dataset.fallback));
            }
          },
          {rootMargin: '200px'},
        )
      : null;
  return {
    // A box showing the item's kind until its picture is due.
    icon(item) {
      const fallback = item.kind === 'game' ? '🎮' : '🚀';
      const box = el('span', {
        class: 'lib-ico',
        'aria-hidden': 'true',
        'data-icon': item.id,
        'data-fallback': fallback,
        text: fallback,
      });
      if (item.hasIcon && watcher) watcher.observe(box);
      else if (item.hasIcon) box.replaceChildren(iconNode(item.id, fallback));
      return box;
    },
    forget() {
      if (watcher) watcher.disconnect();
    },
  };
}

// ---- Feedback.
const PATTERNS = {tap: 12, success: [10, 40, 18], error: [40, 60, 40], long: 25};
export function vibrate(kind) {
  if (!S.haptics || typeof navigator.vibrate !== 'function') return;
  try {
    navigator.vibrate(PATTERNS[kind]);
  } catch {
    /* not allowed before a gesture */
  }
}

// The profile this browser shows: the stored choice, else the PC's active one, else the first.
export function shownProfile() {
  const st = S.state;
  if (!st || !Array.isArray(st.profiles) || !st.profiles.length) return null;
  return (
    st.profiles.find((p) => p.id === S.profileId) ||
    st.profiles.find((p) => p.id === st.activeProfile) ||
    st.profiles[0]
  );
}
export function shownPages() {
  const p = shownProfile();
  return p && Array.isArray(p.pages) ? p.pages : [];
}
