// Owns changes to the deck: edited copies of the profiles, saved whole and one save at a time,
// new ids and colours, and library items' actions.
import {S, request, shownProfile, vibrate} from './core.js';
import {failed, loadState} from './deck.js';
import {closeAllSheets, toast} from './sheets.js';

export const COLOURS = [
  '#7c5cff',
  '#3d8bfd',
  '#22d3c5',
  '#2fd27a',
  '#b4e33d',
  '#ffd23f',
  '#ffb020',
  '#ff7a3d',
  '#ff5470',
  '#e50914',
  '#ff4fd8',
  '#9aa4bd',
];

// 12 lower-case hexadecimal digits from 6 random bytes: ids of buttons, pages and profiles.
export function newId() {
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// A new button on `page` takes the colour at the page's button count, wrapping after 12.
export function colourFor(page) {
  const n = page && Array.isArray(page.buttons) ? page.buttons.length : 0;
  return COLOURS[n % COLOURS.length];
}

// Edits never touch the held state: they work on a copy of its profiles, which is sent whole.
export function cloneProfiles() {
  return structuredClone((S.state && S.state.profiles) || []);
}

// The shown profile inside an edited copy of the profiles.
export function profileIn(profiles) {
  const shown = shownProfile();
  return shown ? profiles.find((p) => p.id === shown.id) : null;
}

// A library item's full action, asked once per item for the life of the page.
const itemActions = new Map();
export function libraryItemAction(id) {
  if (!itemActions.has(id)) {
    const p = request('GET', '/api/library/item?id=' + encodeURIComponent(id)).then(
      (r) => r.action || null,
    );
    p.catch(() => itemActions.delete(id));
    itemActions.set(id, p);
  }
  return itemActions.get(id);
}

// Sends the edited profile list; resolves whether it was saved. One save at a time: a second
// one (a double click) would carry the same revision and be refused as coming from another device.
// `redo`, when given, makes the edit again on the profiles of a layout changed meanwhile (gives
// them, or null when it cannot), so a refused save is sent once more instead of dropped.
let layoutSaving = false;
export async function saveLayout(profiles, message = 'Saved', redo = null) {
  const st = S.state;
  if (!st || layoutSaving) return false;
  layoutSaving = true;
  try {
    return await sendLayout(st, profiles, message, redo);
  } finally {
    layoutSaving = false;
  }
}

async function sendLayout(st, profiles, message, redo) {
  let r;
  try {
    r = await request('PUT', '/api/layout', {
      baseRev: st.rev,
      activeProfile: st.activeProfile,
      profiles,
    });
  } catch (err) {
    if (err.status === 409 && redo) {
      // Made again on the fresh layout; when it cannot be, the sheets stay up with the edit.
      await loadState(false);
      const again = S.state ? redo(cloneProfiles()) : null;
      if (again) return sendLayout(S.state, again, message, null);
      vibrate('error');
      toast(err.message, 'error');
    } else if (err.status === 409) {
      // The edit was made on a layout that is gone: it is dropped, with the sheets it was made in.
      vibrate('error');
      toast(err.message, 'error');
      closeAllSheets();
      await loadState(false);
    } else {
      failed(err);
    }
    return false;
  }
  if (typeof r.rev === 'number') st.rev = r.rev;
  vibrate('success');
  toast(message, 'ok');
  await loadState(false);
  return true;
}
