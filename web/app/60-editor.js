// The deck editor: saving edited layouts, new ids and colours, library items' actions.

const COLOURS = ['#7c5cff', '#3d8bfd', '#22d3c5', '#2fd27a', '#b4e33d', '#ffd23f', '#ffb020',
  '#ff7a3d', '#ff5470', '#e50914', '#ff4fd8', '#9aa4bd'];

// 12 lower-case hexadecimal digits from 6 random bytes: ids of buttons, pages and profiles.
function newId() {
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// A new button on `page` takes the colour at the page's button count, wrapping after 12.
function colourFor(page) {
  const n = page && Array.isArray(page.buttons) ? page.buttons.length : 0;
  return COLOURS[n % COLOURS.length];
}

// Edits never touch the held state: they work on a copy of its profiles, which is sent whole.
function cloneProfiles() {
  return structuredClone((S.state && S.state.profiles) || []);
}

// A library item's full action, asked once per item for the life of the page.
const itemActions = new Map();
function libraryItemAction(id) {
  if (!itemActions.has(id)) {
    const p = request('GET', '/api/library/item?id=' + encodeURIComponent(id))
      .then((r) => r.action || null);
    p.catch(() => itemActions.delete(id));
    itemActions.set(id, p);
  }
  return itemActions.get(id);
}

// Sends the edited profile list; resolves whether it was saved.
async function saveLayout(profiles, message = 'Saved') {
  const st = S.state;
  if (!st) return false;
  let r;
  try {
    r = await request('PUT', '/api/layout',
                      {baseRev: st.rev, activeProfile: st.activeProfile, profiles});
  } catch (err) {
    if (err.status === 409) {
      vibrate('error');
      toast(err.message, 'error');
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
