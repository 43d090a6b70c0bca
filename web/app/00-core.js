// Core shared by every screen: role, storage, requests, online dot, icons, feedback, sheets.

const ROLE =
  (document.querySelector('meta[name="emberslate-role"]') || {}).content === 'admin'
    ? 'admin'
    : 'phone';
const IS_ADMIN = ROLE === 'admin';

const MSG_OFFLINE =
  'Can’t reach your PC — is EmberSlate running and is this phone on the same Wi-Fi?';
const MSG_UNPAIRED =
  'This phone isn’t paired with the PC anymore. Scan a fresh QR code to reconnect.';
const THEME_BG = {
  midnight: '#0a0c12',
  oled: '#000000',
  arcade: '#0b0418',
  ocean: '#06131c',
  sunset: '#160a0c',
  light: '#eef1f7',
};
const REDUCED_MOTION = matchMedia('(prefers-reduced-motion: reduce)');
// The microphone and the offline cache are used only on pages served over https: a phone reaches
// the PC at a home-network address, where plain http is never a secure context.
const SECURE = window.isSecureContext && location.protocol === 'https:';

// ---- Local storage: values are JSON; a failure reads as the default and writes as nothing.
function load(key, fallback) {
  try {
    const raw = localStorage.getItem(key);
    return raw === null ? fallback : JSON.parse(raw);
  } catch {
    return fallback;
  }
}
function save(key, value) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    /* private mode, full */
  }
}
function drop(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    /* as above */
  }
}

const S = {
  state: null,
  token: load('es_token', null),
  adminKey: load('es_admin', null),
  profileId: load('es_profile', null),
  pageIndex: 0,
  editing: false,
  online: null,
  haptics: load('es_haptics', true) !== false,
  wake: load('es_wake', false) === true,
  dragging: false,
};

// ---- DOM building. Strings among the children become text nodes, never markup.
function el(tag, props, ...kids) {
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
const nextId = (prefix) => `${prefix}-${++uid}`;

const app = document.getElementById('app');

// Replaces the whole page body with one screen (a card, the pairing form, or the main screen).
function showScreen(node) {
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
function logo(large) {
  const span = el('span', {class: large ? 'logo-wrap logo-lg' : 'logo-wrap'});
  span.innerHTML = LOGO_SVG; // a constant of ours, no outside text
  return span;
}

// A centred card: the first-load failure, the unpaired screen, the expired settings link.
function card(titleText, ...kids) {
  return el(
    'main',
    {class: 'screen'},
    el('section', {class: 'card'}, logo(true), el('h1', {text: titleText}), ...kids),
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

async function request(method, path, body) {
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
    throw new RequestError(0, {}, MSG_OFFLINE);
  }
  setOnline(true);
  let data = {};
  try {
    data = await resp.json();
  } catch {
    /* not JSON: treated as empty */
  }
  if (!data || typeof data !== 'object') data = {};
  if (resp.status === 401) {
    if (IS_ADMIN) showAdminExpired();
    else if (path !== '/api/pair') forgetDevice(MSG_UNPAIRED);
  }
  if (resp.status < 200 || resp.status > 299) {
    throw new RequestError(resp.status, data, data.error || data.message || 'HTTP ' + resp.status);
  }
  return data;
}

// ---- Online indicator: a coloured dot whose text is read out.
function setOnline(on) {
  if (S.online === on) return;
  S.online = on;
  const dot = document.getElementById('online');
  if (dot) paintOnline(dot);
}
function paintOnline(dot) {
  const on = S.online !== false;
  dot.className = on ? 'online on' : 'online off';
  // The settings page runs on the Mac itself: what it reaches is the program, running.
  dot.textContent = on ? (IS_ADMIN ? 'Running' : 'Connected') : 'Offline';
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
function iconNode(icon, fallback, onShape) {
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
function lazyLibraryIcons() {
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
function vibrate(kind) {
  if (!S.haptics || typeof navigator.vibrate !== 'function') return;
  try {
    navigator.vibrate(PATTERNS[kind]);
  } catch {
    /* not allowed before a gesture */
  }
}

const toastEl = el('div', {id: 'toast', class: 'toast', role: 'status', 'aria-live': 'polite'});
document.body.append(toastEl);
let toastTimer = 0;
let toastClear = 0;
// kind: "ok" (check mark), "error" (exclamation mark, announced at once) or "" (plain).
function toast(message, kind = '') {
  clearTimeout(toastTimer);
  clearTimeout(toastClear);
  const error = kind === 'error';
  toastEl.setAttribute('role', error ? 'alert' : 'status');
  toastEl.setAttribute('aria-live', error ? 'assertive' : 'polite');
  toastEl.className = 'toast show' + (kind ? ' ' + kind : '');
  toastEl.textContent = String(message);
  toastTimer = setTimeout(
    () => {
      toastEl.classList.remove('show');
      toastClear = setTimeout(() => {
        toastEl.textContent = '';
      }, 300);
    },
    error ? 3800 : 2200,
  );
}

// ---- Sheets: bottom dialogs over a dimmed backdrop, stacked.
const sheets = [];

// While a dialog is up, the screen behind it is out of reach for taps, Tab and screen readers.
let modals = 0;
function setModal(on) {
  modals = Math.max(0, modals + (on ? 1 : -1));
  app.inert = modals > 0;
  if (modals > 0) app.setAttribute('aria-hidden', 'true');
  else app.removeAttribute('aria-hidden');
}

function openSheet(titleText, build, onClose) {
  const titleId = nextId('sheet');
  const heading = el('h2', {id: titleId, class: 'sheet-title', text: titleText});
  const panel = el(
    'div',
    {
      class: 'sheet',
      role: 'dialog',
      'aria-modal': 'true',
      'aria-labelledby': titleId,
      tabindex: '-1',
    },
    el('div', {class: 'grip', 'aria-hidden': 'true'}),
    heading,
  );
  const backdrop = el('div', {class: 'backdrop'}, panel);
  const before = document.activeElement;
  let closed = false;
  const sheet = {
    panel,
    cover(on) {
      // another sheet went up over this one, or came down again
      backdrop.inert = on;
      if (on) backdrop.setAttribute('aria-hidden', 'true');
      else backdrop.removeAttribute('aria-hidden');
    },
    close() {
      if (closed) return;
      closed = true;
      sheets.splice(sheets.indexOf(sheet), 1);
      if (sheets.length) sheets[sheets.length - 1].cover(false);
      setModal(false);
      // Out of reach while it slides away, so a sheet opened next is the only one of its name.
      backdrop.inert = true;
      backdrop.setAttribute('aria-hidden', 'true');
      backdrop.classList.add('closing');
      setTimeout(() => backdrop.remove(), 280);
      if (before && before.isConnected && typeof before.focus === 'function') {
        before.focus({preventScroll: true});
      }
      if (onClose) onClose();
    },
  };
  build(panel, sheet);
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) sheet.close();
  });
  swipeToClose(panel, sheet);
  if (sheets.length) sheets[sheets.length - 1].cover(true);
  sheets.push(sheet);
  setModal(true);
  document.body.append(backdrop);
  panel.focus({preventScroll: true});
  return sheet;
}

// A downward swipe of more than 110 px that starts while the sheet is scrolled to its top.
function swipeToClose(panel, sheet) {
  let startY = null;
  let dy = 0;
  panel.addEventListener(
    'touchstart',
    (e) => {
      startY = panel.scrollTop <= 0 && e.touches.length === 1 ? e.touches[0].clientY : null;
      dy = 0;
    },
    {passive: true},
  );
  panel.addEventListener(
    'touchmove',
    (e) => {
      if (startY === null) return;
      dy = e.touches[0].clientY - startY;
      panel.style.transform = dy > 0 ? `translateY(${dy}px)` : '';
    },
    {passive: true},
  );
  panel.addEventListener('touchend', () => {
    if (startY === null) return;
    startY = null;
    if (dy > 110) {
      sheet.close();
    } else {
      panel.style.transform = '';
    }
  });
}

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && sheets.length) {
    e.preventDefault();
    sheets[sheets.length - 1].close();
  }
});

// A question with "Cancel" and a confirm button; resolves true only on the confirm button.
function confirmSheet(question, okText = 'Yes, do it', danger = true) {
  return new Promise((resolve) => {
    let answer = false;
    openSheet(
      question,
      (panel, sheet) => {
        panel.classList.add('confirm');
        panel.append(
          el(
            'div',
            {class: 'row-buttons'},
            el('button', {
              type: 'button',
              class: 'btn',
              text: 'Cancel',
              onclick: () => sheet.close(),
            }),
            el('button', {
              type: 'button',
              class: danger ? 'btn danger' : 'btn primary',
              text: okText,
              onclick: () => {
                answer = true;
                sheet.close();
              },
            }),
          ),
        );
      },
      () => resolve(answer),
    );
  });
}

// A question answered with a line of text: resolves the text, or null when cancelled.
function askText(question, value, maxLength) {
  return new Promise((resolve) => {
    let answer = null;
    openSheet(
      question,
      (panel, sheet) => {
        panel.classList.add('confirm');
        const field = el('input', {
          type: 'text',
          class: 'field',
          value: value || '',
          maxLength,
          'aria-labelledby': panel.getAttribute('aria-labelledby'),
          enterkeyhint: 'done',
        });
        const ok = () => {
          answer = field.value;
          sheet.close();
        };
        field.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') ok();
        });
        panel.append(
          field,
          el(
            'div',
            {class: 'row-buttons'},
            el('button', {
              type: 'button',
              class: 'btn',
              text: 'Cancel',
              onclick: () => sheet.close(),
            }),
            el('button', {type: 'button', class: 'btn primary', text: 'OK', onclick: ok}),
          ),
        );
        setTimeout(() => {
          field.focus();
          field.select();
        }, 0);
      },
      () => resolve(answer),
    );
  });
}

function closeAllSheets() {
  while (sheets.length) sheets[sheets.length - 1].close();
}

// The profile this browser shows: the stored choice, else the PC's active one, else the first.
function shownProfile() {
  const st = S.state;
  if (!st || !Array.isArray(st.profiles) || !st.profiles.length) return null;
  return (
    st.profiles.find((p) => p.id === S.profileId) ||
    st.profiles.find((p) => p.id === st.activeProfile) ||
    st.profiles[0]
  );
}
function shownPages() {
  const p = shownProfile();
  return p && Array.isArray(p.pages) ? p.pages : [];
}
