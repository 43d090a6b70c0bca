// Owns edit mode, loaded by the deck when it first starts: reordering tiles by dragging, adding
// and changing pages, renaming, deleting and adding profiles, and opening the button editor.
import {S, el, nextId, save, shownPages, vibrate} from './core.js';
import {openEditor} from './button-editor.js';
import {drawDeck, goToPage} from './deck.js';
import {cloneProfiles, newId, profileIn, saveLayout} from './layout.js';
import {askText, confirmSheet, cutText, limitText, openSheet} from './sheets.js';

// A new button on the page at `pageIndex` of the shown profile.
export function newButton(pageIndex) {
  openEditor(pageIndex, -1);
}

// A tile tapped while editing opens its button in the editor.
export function editTile(b) {
  if (Date.now() < dragQuietUntil) return;
  const pages = shownPages();
  for (let pi = 0; pi < pages.length; pi++) {
    const bi = (pages[pi].buttons || []).findIndex((x) => x.id === b.id);
    if (bi >= 0) {
      openEditor(pi, bi);
      return;
    }
  }
}

// ---- Reordering by dragging a tile (a long press starts it), heard on the pager.
let dragQuietUntil = 0;
export function attach(pager) {
  let press = null; // {tile, grid, timer, x, y, pointer, started, ghost, dx, dy, order}
  const cancel = () => {
    if (press) {
      clearTimeout(press.timer);
      cancelAnimationFrame(press.frame);
    }
    press = null;
  };
  const noScroll = (e) => {
    if (press && press.started) e.preventDefault();
  };
  pager.addEventListener('touchmove', noScroll, {passive: false});
  pager.addEventListener('contextmenu', (e) => {
    if (S.editing) e.preventDefault();
  });
  pager.addEventListener('pointerdown', (e) => {
    if (!S.editing || !e.isPrimary || e.button !== 0) return;
    const node = e.target.closest('.tile[data-button-id]');
    if (!node) return;
    cancel();
    const grid = node.parentElement;
    press = {
      tile: node,
      grid,
      x: e.clientX,
      y: e.clientY,
      started: false,
      pointer: e.pointerId,
      order: tileOrder(grid),
    };
    press.timer = setTimeout(
      () => beginDrag(e.clientX, e.clientY),
      e.pointerType === 'mouse' ? 180 : 320,
    );
  });
  const beginDrag = (x, y) => {
    if (!press) return;
    press.started = true;
    press.lastX = x;
    press.lastY = y;
    press.band = shownBand(scrollBox(press.grid));
    S.dragging = true;
    vibrate('long');
    const box = press.tile.getBoundingClientRect();
    press.dx = x - box.left;
    press.dy = y - box.top;
    const ghost = press.tile.cloneNode(true);
    ghost.removeAttribute('data-button-id');
    ghost.classList.add('drag-ghost');
    ghost.setAttribute('aria-hidden', 'true');
    ghost.style.width = box.width + 'px';
    ghost.style.height = box.height + 'px';
    ghost.style.setProperty('--cols', press.grid.style.getPropertyValue('--cols'));
    press.ghost = ghost;
    document.body.append(ghost);
    moveGhost(x, y);
    press.tile.classList.add('dragged');
    pager.classList.add('no-scroll');
    try {
      pager.setPointerCapture(press.pointer);
    } catch {
      /* already gone */
    }
  };
  const moveGhost = (x, y) => {
    press.ghost.style.transform = `translate(${x - press.dx}px, ${y - press.dy}px)`;
  };
  // The dragged tile takes the place of the one under the point.
  const reorderAt = (x, y) => {
    const under = document.elementFromPoint(x, y);
    let over = under && under.closest('.tile[data-button-id]');
    // Over a bar at the edge of the screen, the nearest tile in sight is meant.
    if (!under || !press.grid.contains(under)) {
      y = Math.max(press.band.top + 1, Math.min(press.band.bottom - 1, y));
      over = nearestTile(press.grid, x, y);
    }
    if (!over || over === press.tile || over.parentElement !== press.grid) return;
    const kids = [...press.grid.children];
    if (kids.indexOf(over) > kids.indexOf(press.tile)) over.after(press.tile);
    else over.before(press.tile);
    vibrate('tap');
  };
  // A finger held near the top or bottom edge scrolls the deck, faster the nearer it is: the page
  // cannot scroll under a drag by itself, and a long page has places out of sight.
  const EDGE = 64;
  const edgeScroll = () => {
    press.frame = 0;
    const box = scrollBox(press.grid);
    const {top, bottom} = press.band;
    const y = press.lastY;
    let by = 0;
    const speed = (into) => Math.min(20, Math.ceil((14 * into) / EDGE));
    if (y < top + EDGE) by = -speed(top + EDGE - y);
    else if (y > bottom - EDGE) by = speed(y - bottom + EDGE);
    if (!by) return;
    const before = box.scrollTop;
    box.scrollTop += by;
    if (box.scrollTop === before) return;
    reorderAt(press.lastX, press.lastY);
    press.frame = requestAnimationFrame(edgeScroll);
  };
  pager.addEventListener('pointermove', (e) => {
    if (!press || e.pointerId !== press.pointer) return;
    if (!press.started) {
      if (Math.hypot(e.clientX - press.x, e.clientY - press.y) > 10) cancel();
      return;
    }
    moveGhost(e.clientX, e.clientY);
    press.lastX = e.clientX;
    press.lastY = e.clientY;
    reorderAt(e.clientX, e.clientY);
    if (!press.frame) press.frame = requestAnimationFrame(edgeScroll);
  });
  const finish = (e) => {
    if (!press || e.pointerId !== press.pointer) return;
    const p = press;
    cancel();
    if (!p.started) return;
    p.ghost.remove();
    p.tile.classList.remove('dragged');
    pager.classList.remove('no-scroll');
    dragQuietUntil = Date.now() + 50;
    setTimeout(() => {
      S.dragging = false;
    }, 50);
    const order = tileOrder(p.grid);
    if (order.join() === p.order.join()) return;
    const pageId = p.grid.closest('.page').dataset.pageId;
    const profiles = cloneProfiles();
    const profile = profileIn(profiles);
    const page = profile && profile.pages.find((x) => x.id === pageId);
    if (!page) return;
    const byId = new Map(page.buttons.map((b) => [b.id, b]));
    page.buttons = order.map((id) => byId.get(id)).filter(Boolean);
    // Refused, the tiles go back to the order the program holds.
    saveLayout(profiles, 'Order saved').then((saved) => {
      if (!saved) drawDeck();
    });
  };
  pager.addEventListener('pointerup', finish);
  pager.addEventListener('pointercancel', finish);
}

// The nearest box that scrolls `node` vertically: the document unless the deck scrolls itself.
function scrollBox(node) {
  for (let n = node.parentElement; n && n !== document.body; n = n.parentElement) {
    const overflow = getComputedStyle(n).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && n.scrollHeight > n.clientHeight) return n;
  }
  return document.scrollingElement;
}

// The part of the scrolling box `box` in sight: between the bars fixed over its ends.
function shownBand(box) {
  const whole =
    box === document.scrollingElement
      ? {top: 0, bottom: window.innerHeight}
      : box.getBoundingClientRect();
  let {top, bottom} = whole;
  const barAt = (y) => {
    for (let n = document.elementFromPoint(window.innerWidth / 2, y); n; n = n.parentElement) {
      const position = getComputedStyle(n).position;
      if (position === 'fixed' || position === 'sticky') return n.getBoundingClientRect();
    }
    return null;
  };
  const head = barAt(whole.top + 1);
  const foot = barAt(whole.bottom - 1);
  if (head && head.bottom < bottom) top = Math.max(top, head.bottom);
  if (foot && foot.top > top) bottom = Math.min(bottom, foot.top);
  return {top, bottom};
}

// The tile of `grid` nearest the point.
function nearestTile(grid, x, y) {
  let best = null;
  let distance = Infinity;
  for (const t of grid.querySelectorAll('.tile[data-button-id]')) {
    const r = t.getBoundingClientRect();
    const d = Math.hypot(x - (r.left + r.right) / 2, y - (r.top + r.bottom) / 2);
    if (d < distance) [best, distance] = [t, d];
  }
  return best;
}

const tileOrder = (grid) =>
  [...grid.querySelectorAll('.tile[data-button-id]')].map((t) => t.dataset.buttonId);

// ---- Pages.
export function addPage() {
  const profiles = cloneProfiles();
  const profile = profileIn(profiles);
  if (!profile) return;
  profile.pages.push({
    id: newId(),
    name: 'Page ' + (profile.pages.length + 1),
    columns: 3,
    buttons: [],
  });
  const added = profile.pages.length - 1;
  saveLayout(profiles, 'Page added').then((saved) => {
    if (saved) goToPage(added, true);
  });
}

export function openPageSettings() {
  const pages = shownPages();
  const index = S.pageIndex;
  const page = pages[index];
  if (!page) return;
  openSheet('Page settings', (panel, sheet) => {
    const nameId = nextId('pg');
    const colsId = nextId('pg');
    const name = limitText(
      el('input', {type: 'text', id: nameId, class: 'field', value: page.name || ''}),
      24,
    );
    // A count set elsewhere (up to 8 are kept) stays offered, or a rename would change it.
    const stored = Number(page.columns) || 3;
    const counts = [2, 3, 4, 5, 6];
    if (!counts.includes(stored)) counts.push(stored);
    const cols = el(
      'select',
      {id: colsId, class: 'field'},
      ...counts
        .sort((a, b) => a - b)
        .map((n) => el('option', {value: String(n), text: String(n), selected: n === stored})),
    );
    panel.append(
      el(
        'div',
        {class: 'form'},
        el('label', {for: nameId, text: 'Page name'}),
        name,
        el('label', {for: colsId, text: 'Buttons per row'}),
        cols,
      ),
    );
    // Applies `edit` to a fresh copy of the pages and saves it; `after` is the page shown then.
    const change = async (edit, message, after) => {
      const profiles = cloneProfiles();
      const profile = profileIn(profiles);
      if (!profile || !profile.pages[index]) return;
      if (edit(profile.pages) === false) return;
      if (after !== undefined) S.pageIndex = after;
      sheet.close();
      await saveLayout(profiles, message);
    };
    // What the fields say, as "Save" stores it.
    const applyFields = (pg) => {
      pg.name = cutText(name.value.trim(), 24) || 'Page';
      pg.columns = Number(cols.value);
    };
    // A move keeps what was typed before it: the fields go with the page when they were changed.
    const move = (to) =>
      change(
        (list) => {
          if (to < 0 || to >= list.length) return false;
          if (name.value !== (page.name || '') || Number(cols.value) !== stored) {
            applyFields(list[index]);
          }
          [list[index], list[to]] = [list[to], list[index]];
          return true;
        },
        'Moved',
        to,
      );
    const remove = async () => {
      const n = (page.buttons || []).length;
      const question =
        'Delete “' +
        (page.name || 'Page') +
        '” and its ' +
        n +
        (n === 1 ? ' button?' : ' buttons?');
      if (await confirmSheet(question, 'Delete')) {
        change(
          (list) => {
            list.splice(index, 1);
          },
          'Page deleted',
          Math.max(0, index - 1),
        );
      }
    };
    const button = (text, onclick, props = {}) =>
      el('button', {type: 'button', class: 'btn', text, onclick, ...props});
    if (pages.length > 1) {
      panel.append(
        el(
          'div',
          {class: 'row-buttons'},
          button('◀ Move left', () => move(index - 1), {disabled: index === 0}),
          button('Move right ▶', () => move(index + 1), {disabled: index === pages.length - 1}),
        ),
        el('div', {class: 'row-buttons'}, button('Delete page', remove, {class: 'btn danger'})),
      );
    }
    panel.append(
      el(
        'div',
        {class: 'row-buttons'},
        button('Cancel', () => sheet.close()),
        button(
          'Save',
          () =>
            change((list) => {
              applyFields(list[index]);
            }, 'Saved'),
          {class: 'btn primary'},
        ),
      ),
    );
  });
}

// ---- Profiles.
export async function renameProfile(id) {
  const current = (S.state.profiles || []).find((p) => p.id === id);
  if (!current) return;
  const name = await askText('Profile name', current.name, 24);
  if (name === null || !name.trim()) return;
  const profiles = cloneProfiles();
  const p = profiles.find((x) => x.id === id);
  if (!p) return;
  p.name = cutText(name.trim(), 24);
  saveLayout(profiles, 'Renamed');
}

export async function deleteProfile(id) {
  const yes = await confirmSheet('Delete this profile and all its pages?', 'Delete');
  if (!yes) return;
  const profiles = cloneProfiles().filter((p) => p.id !== id);
  if (!profiles.length) return;
  if (S.profileId === id) S.pageIndex = 0;
  saveLayout(profiles, 'Profile deleted');
}

export async function newProfile() {
  const name = await askText('Name the new profile (e.g. Arcade, Streaming, Work)', 'Arcade', 24);
  if (name === null || !name.trim()) return;
  const profiles = cloneProfiles();
  const profile = {
    id: newId(),
    name: cutText(name.trim(), 24),
    pages: [{id: newId(), name: 'Home', columns: 3, buttons: []}],
  };
  profiles.push(profile);
  S.profileId = profile.id;
  save('es_profile', profile.id);
  S.pageIndex = 0;
  saveLayout(profiles, 'Profile created');
}
