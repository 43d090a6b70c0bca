// The main screen: header, chips, the paged deck of tiles, page dots and the media strip.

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
    IS_ADMIN
      ? null
      : el('button', {
          type: 'button',
          class: 'icon-btn',
          'aria-label': 'Menu',
          'aria-haspopup': 'dialog',
          text: '☰',
          onclick: openMenu,
        }),
  );
  const chips = el('nav', {class: 'chips', 'aria-label': 'Pages'});
  const pager = el('div', {class: 'pager'});
  const dots = el('div', {class: 'dots', 'aria-hidden': 'true'});
  const media = el('div', {class: 'media-slot'});
  const bar = buildCommandBar();
  Object.assign(main, {header, pcName, edit, chips, pager, dots, media, bar, pages: []});
  pager.addEventListener('scroll', onPagerScroll, {passive: true});
  watchDrag(pager);
  watchReorder(pager);
  main.root = el(
    'div',
    {class: 'main'},
    header,
    chips,
    el('main', {class: 'deck'}, pager, dots, media),
    bar,
  );
  return main.root;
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
  if (root) mountMain(root);
  scrollToPage(S.pageIndex, false);
}

function drawDeck() {
  const pages = shownPages();
  S.pageIndex = Math.max(0, Math.min(S.pageIndex, pages.length - 1));
  main.root.classList.toggle('editing', S.editing);
  drawChips(pages);
  main.pages = pages.map((page) =>
    el('section', {
      class: 'page',
      'data-page-id': page.id,
      'aria-label': page.name || 'Page',
    }),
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
      {type: 'button', class: 'chip profile', 'aria-haspopup': 'dialog', onclick: openProfiles},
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
        'aria-pressed': String(i === S.pageIndex),
        text: page.name || 'Page',
        onclick: () => goToPage(i, true),
      }),
    );
  });
  if (S.editing) kids.push(...editChips());
  main.chips.replaceChildren(...kids);
}

function markCurrent() {
  main.chips.querySelectorAll('.page-chip').forEach((c, i) => {
    c.setAttribute('aria-pressed', String(i === S.pageIndex));
    if (i === S.pageIndex) c.scrollIntoView({block: 'nearest', inline: 'nearest'});
  });
  main.dots.querySelectorAll('.dot').forEach((d, i) => {
    if (i === S.pageIndex) d.setAttribute('aria-current', 'true');
    else d.removeAttribute('aria-current');
  });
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
  }
}

function pageGrid(page) {
  const buttons = Array.isArray(page.buttons) ? page.buttons : [];
  if (!buttons.length && !S.editing) {
    return el('p', {class: 'empty', text: 'No buttons yet. Tap ✏️ to add some.'});
  }
  const grid = el('div', {class: 'grid', style: `--cols:${Number(page.columns) || 3}`});
  for (const b of buttons) grid.append(tile(b));
  if (S.editing) grid.append(addTile(page));
  return grid;
}

function tile(b) {
  const action = b.action || {};
  const label = b.label || '';
  const node = el('button', {
    type: 'button',
    class: 'tile',
    'data-button-id': b.id,
    'aria-label': label || null,
  });
  if (b.color) node.style.setProperty('--c', b.color);
  const fallback = action.type === 'launchbox' ? '🎮' : '🚀';
  node.append(
    iconNode(b.icon || '▫️', fallback, (w, h) => {
      if (Math.abs(w - h) > 8) node.classList.add('art');
    }),
    el('span', {class: 'label', text: label}),
  );
  node.addEventListener('click', () => tapTile(b, node));
  return node;
}

function tapTile(b, node) {
  if (S.dragging) return;
  if (S.editing) {
    editTile(b);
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
function scrollToPage(i, smooth) {
  const pager = main.pager;
  if (!pager) return;
  const left = i * pager.clientWidth;
  if (Math.abs(pager.scrollLeft - left) < 2) return;
  pager.scrollTo({left, behavior: smooth && !REDUCED_MOTION.matches ? 'smooth' : 'auto'});
}

function goToPage(i, smooth) {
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

// ---- Media strip.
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
        text: icon,
        onclick: () => {
          vibrate('tap');
          runCommand(text);
        },
      }),
    );
  }
  main.media.replaceChildren(strip);
}

// ---- Running things.
async function perform(path, body, node) {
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
  return outcome(result, node);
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
  if (Array.isArray(r.candidates) && r.candidates.length) {
    showSuggestions(r.candidates, 'Did you mean…');
  }
}

function failed(err) {
  vibrate('error');
  if (err.status === 423) toast('EmberSlate is paused on the PC', 'error');
  else if (err.status !== 401) toast(err.message || 'Something went wrong', 'error');
}
