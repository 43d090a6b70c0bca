// Owns the button editor: one draft of the button, and the sheet drawn from it (what the button
// does and that type's fields, label, voice phrases, icon, colour, confirmation, page), saved into
// a fresh copy of the profiles; a macro's steps; and the library picker.
import {
  S,
  el,
  iconNode,
  lazyLibraryIcons,
  nextId,
  request,
  shownPages,
  toggleRow,
  vibrate,
} from './core.js';
import {
  COLOURS,
  cloneProfiles,
  colourFor,
  libraryItemAction,
  newId,
  profileIn,
  saveLayout,
} from './layout.js';
import {tile} from './deck.js';
import {charCount, confirmSheet, cutText, limitText, openSheet, toast} from './sheets.js';
import {ACTION_TYPES, MEDIA_KEYS, SHELLS, SYSTEM_ACTIONS} from './vocabulary.js';

// ---- What buttons can do, as the editor offers it: first an app or game from the library (a
// program, a link or a game, chosen from a list rather than typed), then the program's types.
const APP = {name: 'app', label: 'App / game', emoji: '🚀', phones: true};
const TYPES = [APP, ...ACTION_TYPES.filter((t) => t.label)];
const ACTION = new Map(ACTION_TYPES.map((t) => [t.name, t]));

// The Linux desktop keeps the PC's habits: ctrl for the shortcuts, a macro that starts a
// program from the run box. Everything else is the Mac (the simulated one too).
const onLinux = () => Boolean(S.state && S.state.os === 'linux');
const LINUX_MACRO = {
  type: 'macro',
  steps: [
    {type: 'keys', target: 'win+r'},
    {type: 'delay', value: 400},
    {type: 'text', target: 'notepad'},
    {type: 'keys', target: 'enter'},
  ],
};

function defaultAction(type) {
  if (type === 'macro' && onLinux()) return structuredClone(LINUX_MACRO);
  return structuredClone(ACTION.get(type === 'app' ? 'none' : type).default);
}

// The macro's steps, in the order offered; an app from the library takes the sixth place.
const STEPS = [
  ...ACTION_TYPES.filter((t) => t.step).map((t) => ({name: t.name, ...t.step})),
  {name: 'app', label: 'Open app', order: 6},
].sort((a, b) => a.order - b.order);

function defaultStep(type) {
  return structuredClone(STEPS.find((s) => s.name === type).default);
}

const canScripts = () => Boolean(S.state && S.state.canScripts);

// The editor's type of a stored button: library items and programs phones may not set up are
// apps.
function editorTypeOf(b) {
  const a = b.action || {};
  const t = a.type;
  const lib = typeof b.icon === 'string' && b.icon.startsWith('lib:');
  if (t === 'launchbox' || (lib && (t === 'launch' || t === 'url'))) return 'app';
  if (t === 'launch' && !canScripts()) return 'app';
  return !t || t === 'none' ? 'app' : t;
}

// The choices some types offer for their target. `icon`: a choice also sets the button's icon;
// `relabel`: it replaces a label that was another choice's.
const LINUX_KEY_PRESETS = [
  'enter',
  'esc',
  'space',
  'tab',
  'f11',
  'alt+tab',
  'alt+f4',
  'win+d',
  'ctrl+c',
  'ctrl+v',
  'ctrl+z',
  'win+shift+s',
  'ctrl+shift+esc',
  'win+tab',
  'win+l',
];
// The same jobs the Mac's way: full screen, switch and quit apps, copy, paste, undo, a screenshot
// of an area, force quit, Mission Control, lock the screen, Spotlight.
const MAC_KEY_PRESETS = [
  'enter',
  'esc',
  'space',
  'tab',
  'ctrl+cmd+f',
  'cmd+tab',
  'cmd+q',
  'cmd+w',
  'cmd+c',
  'cmd+v',
  'cmd+z',
  'cmd+shift+4',
  'option+cmd+esc',
  'ctrl+up',
  'ctrl+cmd+q',
  'cmd+space',
];
const WEBSITES = [
  ['YouTube', '📺', 'https://www.youtube.com'],
  ['Netflix', '🎬', 'https://www.netflix.com'],
  ['Spotify app', '🎧', 'spotify:'],
  ['Twitch', '🟣', 'https://www.twitch.tv'],
  ['Disney+', '✨', 'https://www.disneyplus.com'],
  ['Prime Video', '📦', 'https://www.primevideo.com'],
  ['Plex', '🍿', 'https://app.plex.tv'],
  ['Steam Big Picture', '🎮', 'steam://open/bigpicture'],
];
const PRESETS = {
  url: {
    name: 'Websites',
    items: WEBSITES.map(([label, emoji, value]) => ({value, emoji, label})),
    icon: true,
  },
  media: {
    name: 'Media key',
    items: MEDIA_KEYS.map((k) => ({value: k.name, emoji: k.emoji, label: k.label})),
    icon: true,
    relabel: true,
  },
  keys: {
    name: 'Key presets',
    get items() {
      const list = onLinux() ? LINUX_KEY_PRESETS : MAC_KEY_PRESETS;
      return list.map((k) => ({value: k, emoji: '', label: k}));
    },
  },
  system: {
    name: 'PC power',
    items: SYSTEM_ACTIONS.map((a) => ({value: a.name, emoji: a.emoji, label: a.label})),
    icon: true,
  },
};

// ---- Key combinations read as the program reads them, so a mistyped one is told next to its
// field, in words, before a save the program would refuse.
const MODIFIER_NAMES = [
  'ctrl',
  'control',
  'ctl',
  'shift',
  'alt',
  'option',
  'menu',
  'win',
  'windows',
  'super',
  'meta',
  'cmd',
  'start',
];
const KEY_NAMES = [
  'enter',
  'return',
  'tab',
  'esc',
  'escape',
  'space',
  'spacebar',
  'backspace',
  'back',
  'delete',
  'del',
  'insert',
  'ins',
  'home',
  'end',
  'pageup',
  'pgup',
  'pagedown',
  'pgdn',
  'up',
  'down',
  'left',
  'right',
  'printscreen',
  'prtsc',
  'pause',
  'capslock',
  'contextmenu',
  'apps',
  'plus',
  'minus',
  'comma',
  'period',
  'dot',
  'slash',
  'backquote',
  'grave',
  'backslash',
  'quote',
  'semicolon',
  'playpause',
  'nexttrack',
  'prevtrack',
  'volumeup',
  'volumedown',
  'volumemute',
  'mute',
];
const TWO_WORD_KEYS = [
  ['page up', 'pageup'],
  ['page down', 'pagedown'],
  ['print screen', 'printscreen'],
  ['caps lock', 'capslock'],
  ['arrow up', 'up'],
  ['up arrow', 'up'],
  ['arrow down', 'down'],
  ['down arrow', 'down'],
  ['arrow left', 'left'],
  ['left arrow', 'left'],
  ['arrow right', 'right'],
  ['right arrow', 'right'],
  ['space bar', 'space'],
  ['back space', 'backspace'],
];
const NUMBER_WORDS = {
  zero: '0',
  one: '1',
  two: '2',
  three: '3',
  four: '4',
  for: '4',
  five: '5',
  six: '6',
  seven: '7',
  eight: '8',
  nine: '9',
  ten: '10',
  eleven: '11',
  twelve: '12',
};

const isKey = (name) =>
  KEY_NAMES.includes(name) ||
  MODIFIER_NAMES.includes(name) ||
  /^[a-z0-9=\-,./`[\]\\';]$/.test(name) ||
  (/^f\d+$/.test(name) && Number(name.slice(1)) >= 1 && Number(name.slice(1)) <= 24);

function editDistance(a, b) {
  let row = Array.from({length: b.length + 1}, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let j = 1; j <= b.length; j++) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[b.length];
}

// The closest name of `names` to a mistyped one, when it is close enough to be meant.
function closest(name, names) {
  let best = '';
  let distance = Infinity;
  for (const n of names) {
    const d = editDistance(name, n);
    if (d < distance) [best, distance] = [n, d];
  }
  return distance <= (name.length <= 3 ? 1 : 2) ? best : '';
}

// What is wrong with the key combination `text`, in words; empty when the program takes it.
function keyProblem(text) {
  let t = String(text || '')
    .trim()
    .toLowerCase();
  if (!t) return 'Type a key, for example enter or cmd+c.';
  for (const [written, word] of TWO_WORD_KEYS) t = t.split(written).join(word);
  const parts = !t.includes('+') || t === '+' ? t.split(/\s+/) : t.split('+');
  const kept = [];
  for (let i = 0; i < parts.length; i++) {
    let part = parts[i].trim();
    if (!part) continue;
    part = NUMBER_WORDS[part] || part;
    const next = i + 1 < parts.length ? parts[i + 1].trim() : '';
    if (part === 'f' && /^\d+$/.test(NUMBER_WORDS[next] || next)) {
      kept.push('f' + (NUMBER_WORDS[next] || next));
      i++;
      continue;
    }
    kept.push(part);
  }
  if (!kept.length) return 'Type a key, for example enter or cmd+c.';
  const wrong = (name, names) => {
    const near = closest(name, names);
    return near ? `“${name}” isn’t a key — did you mean “${near}”?` : `“${name}” isn’t a key.`;
  };
  for (const part of kept.slice(0, -1)) {
    if (MODIFIER_NAMES.includes(part)) continue;
    if (isKey(part)) return `“${part}” can only come last — before it go ctrl, shift, alt or cmd.`;
    return wrong(part, MODIFIER_NAMES);
  }
  const last = kept[kept.length - 1];
  return isKey(last) ? '' : wrong(last, [...KEY_NAMES, ...MODIFIER_NAMES]);
}

// Says under the field `input` what is wrong with it, until it is changed.
function showProblem(input, message) {
  vibrate('error');
  let note = input.nextElementSibling;
  if (!note || !note.classList.contains('field-error')) {
    note = el('p', {class: 'field-note field-error small', id: nextId('err'), role: 'alert'});
    input.after(note);
  }
  note.textContent = message;
  input.setAttribute('aria-invalid', 'true');
  input.setAttribute('aria-describedby', note.id);
  input.addEventListener(
    'input',
    () => {
      note.remove();
      input.removeAttribute('aria-invalid');
      input.removeAttribute('aria-describedby');
    },
    {once: true},
  );
  input.focus();
}

// The first field of the draft the program would refuse, told next to it; whether there was one.
function fieldProblems(ed) {
  const a = ed.button.action;
  const fields = ed.parts.fields;
  const checks = [];
  if (a.type === 'keys') checks.push([fields.querySelector('[data-key="target"]'), a.target]);
  if (a.type === 'macro') {
    (a.steps || []).forEach((step, i) => {
      if (step.type !== 'keys') return;
      checks.push([
        fields.querySelector(`[data-field="step-text"][data-step="${i}"]`),
        step.target,
      ]);
    });
  }
  for (const [input, value] of checks) {
    const why = input ? keyProblem(value) : '';
    if (why) {
      showProblem(input, why);
      return true;
    }
  }
  // The program takes phrases of up to 40 characters each.
  const long = ed.phrases.split(',').find((phrase) => charCount(phrase.trim()) > 40);
  if (long) {
    showProblem(
      ed.parts.phrases,
      `“${long.trim()}” is too long for a voice phrase — at most 40 characters each.`,
    );
    return true;
  }
  return false;
}

const lastPart = (path) =>
  String(path || '')
    .replace(/[\\/]+$/, '')
    .split(/[\\/]/)
    .pop();

// A labelled field: the label above the control.
function fieldRow(labelText, control, note) {
  const id = control.id || nextId('f');
  control.id = id;
  return el(
    'div',
    {class: 'field-row'},
    el('label', {for: id, text: labelText}),
    control,
    note ? el('p', {class: 'muted small', text: note}) : null,
  );
}

// A group of buttons of which one is chosen (aria-pressed); a click runs the editor's `act`.
function choiceGroup(name, items, current, act, cls = 'choices') {
  return el(
    'div',
    {class: cls, role: 'group', 'aria-label': name},
    ...items.map(({value, emoji, label}) =>
      el(
        'button',
        {
          type: 'button',
          class: 'choice',
          'aria-pressed': String(value === current),
          'data-act': act,
          'data-value': value,
        },
        emoji ? el('span', {'aria-hidden': 'true', text: emoji + ' '}) : null,
        label,
      ),
    ),
  );
}

function setFlag(action, key, on) {
  if (on) action[key] = true;
  else delete action[key];
}

// ---- The editor. `ed` is all there is of it: the draft button and where it goes, what the
// sheet shows of it, and the sheet's parts that are drawn again from it.
export function openEditor(pageIndex, buttonIndex) {
  const page = shownPages()[pageIndex];
  if (!page) return;
  const isNew = buttonIndex < 0;
  const stored = isNew ? null : (page.buttons || [])[buttonIndex];
  if (!isNew && !stored) return;
  const button = isNew
    ? {id: newId(), label: '', icon: '⭐', color: colourFor(page), action: {type: 'none'}}
    : structuredClone(stored);
  if (!button.action) button.action = {type: 'none'};
  const ed = {
    button,
    stored,
    isNew,
    pageIndex,
    target: page.id, // the page it is saved to
    kind: isNew ? 'app' : editorTypeOf(button),
    // Where the button goes on its own page (moved without dragging); -1: last.
    position: isNew ? -1 : buttonIndex,
    count: (page.buttons || []).length,
    chosenName: '', // the library item's name, once one is chosen here
    libIcon: typeof button.icon === 'string' && button.icon.startsWith('lib:') ? button.icon : '',
    phrases: (button.phrases || []).join(', '),
    iconQuery: '',
    parts: {},
    sheet: null,
  };
  ed.sheet = openSheet(
    isNew ? 'New button' : 'Edit button',
    (panel) => buildSheet(ed, panel),
    undefined,
    {closeButton: true},
  );
  const saved = draftText(ed);
  ed.sheet.guard = () => draftText(ed) !== saved;
  if (isNew) pickLibrary((entry, action) => chooseItem(ed, entry, action), true);
}

// All the sheet can change, as one text: what the draft was when the sheet opened tells whether
// leaving it loses anything.
const draftText = (ed) => JSON.stringify([ed.button, ed.phrases, ed.target, ed.position]);

function buildSheet(ed, panel) {
  const p = ed.parts;
  const b = ed.button;
  panel.classList.add('editor');
  p.preview = el('div', {class: 'preview-wrap', 'aria-hidden': 'true'});
  p.types = el('div', {class: 'block'});
  p.fields = el('div', {class: 'block fields'});
  const labelId = nextId('ed');
  p.label = limitText(
    el('input', {
      type: 'text',
      id: labelId,
      class: 'field',
      placeholder: 'Name on the button',
      value: b.label || '',
      'data-field': 'label',
    }),
    40,
  );
  const phrasesId = nextId('ed');
  const phrases = (p.phrases = limitText(
    el('input', {
      type: 'text',
      id: phrasesId,
      class: 'field',
      placeholder: 'e.g. lights out, movie time',
      value: ed.phrases,
      'data-field': 'phrases',
    }),
    200,
  ));
  const pasteId = nextId('ed');
  p.icons = el('div', {class: 'icon-grid'});
  p.swatches = el('div', {class: 'swatches', role: 'group', 'aria-label': 'Colour'});
  const confirmRow = toggleRow(
    'Ask before running',
    'Shows a confirmation on the phone first.',
    Boolean(b.action.confirm),
    (on) => setFlag(b.action, 'confirm', on),
  );
  p.confirm = confirmRow.querySelector('input');
  panel.append(
    p.preview,
    p.types,
    p.fields,
    el(
      'div',
      {class: 'block'},
      el('label', {for: labelId, class: 'field-title', text: 'Label'}),
      p.label,
    ),
    el(
      'div',
      {class: 'block'},
      el(
        'label',
        {for: phrasesId, class: 'field-title'},
        'Voice phrases',
        el('span', {
          class: 'muted small',
          text: ' — extra things you can say to run it, comma-separated',
        }),
      ),
      phrases,
    ),
    el(
      'div',
      {class: 'block'},
      el('h3', {text: 'Icon'}),
      el('input', {
        type: 'search',
        class: 'field',
        placeholder: 'Search icons (e.g. music, game, lock)',
        'aria-label': 'Search icons (e.g. music, game, lock)',
        'data-field': 'icon-search',
      }),
      el('label', {for: pasteId, class: 'field-title small', text: 'Or paste any emoji'}),
      limitText(
        el('input', {type: 'text', id: pasteId, class: 'field paste', 'data-field': 'paste'}),
        8,
      ),
      p.icons,
    ),
    el('div', {class: 'block'}, el('h3', {text: 'Colour'}), p.swatches),
    confirmRow,
  );
  const pages = shownPages();
  if (pages.length > 1) {
    const select = el(
      'select',
      {class: 'field', 'data-field': 'page'},
      ...pages.map((pg, i) =>
        el('option', {value: pg.id, text: pg.name || 'Page', selected: i === ed.pageIndex}),
      ),
    );
    panel.append(el('div', {class: 'block'}, fieldRow('Page', select)));
  }
  const button = (props) => el('button', {type: 'button', class: 'btn', ...props});
  // Reordering for the keyboard and screen readers, where dragging is out of reach.
  if (!ed.isNew && ed.count > 1) {
    ed.parts.place = el('div', {class: 'block place'});
    panel.append(ed.parts.place);
  }
  // The footer stays in view however far the sheet is scrolled; Delete keeps to its far side,
  // quieter than Save.
  panel.append(
    el(
      'div',
      {class: 'row-buttons sheet-footer'},
      ed.isNew
        ? null
        : button({
            class: 'btn delete-quiet',
            'aria-label': 'Delete',
            text: '🗑️',
            'data-act': 'delete',
          }),
      ed.isNew ? null : button({text: 'Duplicate', 'data-act': 'duplicate'}),
      button({class: 'btn primary', text: 'Save', 'data-act': 'save'}),
    ),
  );
  panel.addEventListener('click', (e) => {
    const target = e.target.closest('[data-act]');
    if (target) CLICKS[target.dataset.act](ed, target);
  });
  panel.addEventListener('input', (e) => {
    const handler = INPUTS[e.target.dataset.field];
    if (handler) handler(ed, e.target);
  });
  panel.addEventListener('change', (e) => {
    const handler = CHANGES[e.target.dataset.field];
    if (handler) handler(ed, e.target);
  });
  draw(ed, 'preview', 'types', 'fields', 'icons', 'swatches', ed.parts.place && 'place');
}

// Draws the named parts of the sheet again from the draft.
function draw(ed, ...parts) {
  for (const part of parts) if (part) DRAW[part](ed);
}

const DRAW = {
  preview(ed) {
    const b = ed.button;
    // The deck's own tile, so the preview wraps and sizes its label and icon as the deck will;
    // a picture only, out of the way of taps, focus and the deck's own lookups.
    const shown = tile({...b, id: undefined, color: b.color || COLOURS[0]});
    shown.removeAttribute('data-button-id');
    shown.classList.add('preview');
    shown.inert = true;
    ed.parts.preview.replaceChildren(shown);
  },

  types(ed) {
    const offered = TYPES.filter((t) => t.phones || canScripts());
    ed.parts.types.replaceChildren(
      el('h3', {text: 'Does what?'}),
      choiceGroup(
        'Does what?',
        offered.map((t) => ({value: t.name, emoji: t.emoji, label: t.label})),
        ed.kind,
        'type',
        'choices types',
      ),
    );
  },

  fields(ed) {
    const a = ed.button.action;
    const fields = FIELDS[ed.kind];
    ed.parts.fields.replaceChildren(...(fields ? fields(ed, a) : []));
    ed.parts.confirm.checked = Boolean(a.confirm);
  },

  icons(ed) {
    const q = ed.iconQuery;
    const b = ed.button;
    const cell = (icon, name, node) =>
      el(
        'button',
        {
          type: 'button',
          class: 'icon-cell',
          'aria-label': name,
          'aria-pressed': String(b.icon === icon),
          'data-act': 'icon',
          'data-value': icon,
        },
        node,
      );
    const cells = [];
    if (ed.libIcon) {
      cells.push(cell(ed.libIcon, ed.chosenName || 'Library picture', iconNode(ed.libIcon, '🚀')));
    }
    const seen = new Set();
    for (const [category, list] of ICON_CATALOGUE) {
      const inCategory = category.toLowerCase().includes(q);
      for (const [emoji, words] of list) {
        if (seen.has(emoji) || !(inCategory || words.includes(q))) continue;
        seen.add(emoji);
        cells.push(cell(emoji, words, el('span', {'aria-hidden': 'true', text: emoji})));
      }
    }
    ed.parts.icons.replaceChildren(
      ...(cells.length
        ? cells
        : [el('p', {class: 'muted small', text: 'No match — paste your own emoji.'})]),
    );
  },

  place(ed) {
    const home = shownPages()[ed.pageIndex];
    const elsewhere = !home || ed.target !== home.id;
    const at = ed.position;
    const move = (text, by, disabled) =>
      el('button', {
        type: 'button',
        class: 'btn small',
        text,
        disabled,
        'data-act': 'move',
        'data-value': String(by),
      });
    ed.parts.place.replaceChildren(
      el('h3', {text: 'Place on the page'}),
      el(
        'div',
        {class: 'row-buttons'},
        move('◀ Move earlier', -1, elsewhere || at <= 0),
        move('Move later ▶', 1, elsewhere || at >= ed.count - 1),
      ),
      el('p', {
        class: 'muted small',
        role: 'status',
        text: elsewhere ? 'Goes last on the page chosen above.' : `Place ${at + 1} of ${ed.count}`,
      }),
    );
  },

  swatches(ed) {
    ed.parts.swatches.replaceChildren(
      ...COLOURS.map((c) =>
        el('button', {
          type: 'button',
          class: 'swatch',
          'aria-label': c,
          'aria-pressed': String(ed.button.color === c),
          style: `--sw:${c}`,
          'data-act': 'swatch',
          'data-value': c,
        }),
      ),
    );
  },
};

// A text field of the action's member `key`.
function actionInput(labelText, a, key, props = {}) {
  return fieldRow(
    labelText,
    el('input', {
      type: 'text',
      class: 'field',
      value: a[key] || '',
      'data-field': 'action',
      'data-key': key,
      ...props,
    }),
  );
}

// The choices of the type `kind` for the action's target.
function presetGroup(kind, a) {
  const preset = PRESETS[kind];
  return choiceGroup(preset.name, preset.items, a.target, 'preset');
}

function actionArea(a, props) {
  const area = el('textarea', {
    class: 'field',
    'data-field': 'action',
    'data-key': 'target',
    ...props,
  });
  area.value = a.target || '';
  return area;
}

// The fields of each type above its choices, drawn from the draft's action `a`.
const FIELDS = {
  app(ed, a) {
    const name = ed.chosenName || lastPart(a.target) || 'Nothing chosen';
    const icon = ed.libIcon && ed.button.icon === ed.libIcon ? ed.libIcon : ed.button.icon;
    return [
      el(
        'div',
        {class: 'row app-row'},
        iconNode(icon, '🚀'),
        el(
          'div',
          {class: 'row-text'},
          el('span', {class: 'name', text: name}),
          el('span', {class: 'muted small', text: 'From your PC’s apps & games'}),
        ),
        el('button', {type: 'button', class: 'btn small', text: 'Choose…', 'data-act': 'choose'}),
      ),
    ];
  },
  url: (ed, a) => [
    actionInput('Web address or app link', a, 'target', {
      type: 'url',
      placeholder: 'https://…',
      inputMode: 'url',
    }),
    presetGroup('url', a),
  ],
  media: (ed, a) => [presetGroup('media', a)],
  volume(ed, a) {
    if (typeof a.value !== 'number') a.value = 30;
    const id = nextId('ed');
    return [
      el(
        'div',
        {class: 'field-row'},
        el('label', {for: id}, 'Volume: ', el('b', {class: 'volume-shown', text: a.value + '%'})),
        el('input', {
          type: 'range',
          id,
          min: '0',
          max: '100',
          step: '2',
          value: String(a.value),
          class: 'slider',
          'data-field': 'volume',
        }),
      ),
    ];
  },
  keys: (ed, a) => [
    actionInput('Keys (e.g. ctrl+shift+esc, alt+f4, enter)', a, 'target', {
      autocapitalize: 'off',
      spellcheck: 'false',
    }),
    presetGroup('keys', a),
  ],
  text: (ed, a) => [
    fieldRow('Text to type into the active window', limitText(actionArea(a, {rows: 3}), 2000)),
  ],
  system: (ed, a) => [
    presetGroup('system', a),
    el('p', {
      class: 'muted small',
      text: 'Sleep, sign out, restart and shut down always ask for confirmation.',
    }),
  ],
  page(ed, a) {
    const list = shownPages();
    if (!a.target && list.length) a.target = list[0].id;
    const select = el(
      'select',
      {class: 'field', 'data-field': 'jump'},
      ...list.map((p) =>
        el('option', {value: p.id, text: p.name || 'Page', selected: p.id === a.target}),
      ),
    );
    return [fieldRow('Jump to', select)];
  },
  launch: (ed, a) => [
    actionInput('App (path, name or bundle id)', a, 'target', {
      placeholder: '/Applications/Spotify.app',
    }),
    actionInput('Arguments (optional)', a, 'args'),
    actionInput('Start in folder (optional)', a, 'dir'),
  ],
  open: (ed, a) => [actionInput('File or folder path', a, 'target', {placeholder: '~/Movies'})],
  command(ed, a) {
    // Older configurations name the Mac's default shell itself.
    const stored = a.shell === 'zsh' ? 'cmd' : a.shell || 'cmd';
    const select = el(
      'select',
      {class: 'field', 'data-field': 'shell'},
      ...SHELLS.map((s) =>
        el('option', {value: s.name, text: s.label, selected: s.name === stored}),
      ),
    );
    const area = actionArea(a, {
      class: 'field mono',
      rows: 3,
      placeholder: 'shortcuts run "Movie night"',
      spellcheck: 'false',
      autocapitalize: 'off',
    });
    return [
      fieldRow('Shell', select),
      fieldRow('Command', area),
      toggleRow('Run hidden', 'No console window.', Boolean(a.hidden), (on) =>
        setFlag(ed.button.action, 'hidden', on),
      ),
      el('p', {
        class: 'warn small',
        text: 'Commands run as you on this computer. Only add commands you understand.',
      }),
    ];
  },
  macro: (ed, a) => [macroSteps(a)],
};

// The draft's label, unless one was typed (or, `relabel`, it is one a choice of `items` gave).
function labelIfEmpty(ed, text, items) {
  const current = (ed.button.label || '').trim();
  if (!current || (items && items.some((i) => i.label === current))) {
    ed.button.label = cutText(text, 40);
    ed.parts.label.value = ed.button.label;
  }
}

function setIcon(ed, icon) {
  ed.button.icon = icon;
  draw(ed, 'preview', 'icons');
}

// A library item chosen for the button: its action, name and picture.
function chooseItem(ed, entry, action) {
  const confirm = ed.button.action.confirm;
  ed.button.action = structuredClone(action);
  if (confirm) ed.button.action.confirm = true;
  ed.kind = 'app';
  ed.chosenName = entry.name || '';
  if (entry.hasIcon) {
    ed.libIcon = 'lib:' + String(entry.id).replace(/^lib:/, '');
    ed.button.icon = ed.libIcon;
  } else {
    ed.button.icon = entry.kind === 'game' ? '🎮' : '🚀';
  }
  labelIfEmpty(ed, ed.chosenName);
  draw(ed, 'preview', 'types', 'fields', 'icons', 'swatches', ed.parts.place && 'place');
}

// What a click on an element with `data-act` does.
const CLICKS = {
  type(ed, target) {
    const kind = target.dataset.value;
    ed.kind = kind;
    ed.button.action = Object.assign(
      defaultAction(kind),
      ed.button.action.confirm ? {confirm: true} : {},
    );
    ed.chosenName = '';
    draw(ed, 'types', 'fields');
    if (kind === 'app') pickLibrary((entry, action) => chooseItem(ed, entry, action), false);
  },
  preset(ed, target) {
    const preset = PRESETS[ed.kind];
    const item = preset.items.find((i) => i.value === target.dataset.value);
    ed.button.action.target = item.value;
    labelIfEmpty(ed, item.label, preset.relabel ? preset.items : null);
    if (preset.icon) ed.button.icon = item.emoji;
    draw(ed, 'preview', 'fields', preset.icon && 'icons');
  },
  choose(ed) {
    pickLibrary((entry, action) => chooseItem(ed, entry, action), false);
  },
  icon: (ed, target) => setIcon(ed, target.dataset.value),
  swatch(ed, target) {
    ed.button.color = target.dataset.value;
    draw(ed, 'preview', 'swatches');
  },
  move(ed, target) {
    ed.position = Math.max(0, Math.min(ed.count - 1, ed.position + Number(target.dataset.value)));
    draw(ed, 'place');
    // Drawn again, the pressed button keeps the focus, or the other one once it reached an end.
    const buttons = [...ed.parts.place.querySelectorAll('[data-act="move"]')];
    const same = buttons.find((b) => b.dataset.value === target.dataset.value);
    const live = same && !same.disabled ? same : buttons.find((b) => !b.disabled);
    if (live) live.focus();
  },
  save: saveButton,
  duplicate: duplicateButton,
  delete: removeButton,
  'step-up'(ed, target) {
    const steps = ed.button.action.steps;
    const i = Number(target.dataset.step);
    [steps[i - 1], steps[i]] = [steps[i], steps[i - 1]];
    draw(ed, 'fields');
  },
  'step-remove'(ed, target) {
    ed.button.action.steps.splice(Number(target.dataset.step), 1);
    draw(ed, 'fields');
  },
  'step-add'(ed) {
    ed.button.action.steps.push({type: 'keys', target: 'enter'});
    draw(ed, 'fields');
  },
  'step-wait'(ed) {
    ed.button.action.steps.push({type: 'delay', value: 500});
    draw(ed, 'fields');
  },
};

// What typing into an element with `data-field` does: the draft takes it, nothing is redrawn
// but what shows it elsewhere.
const INPUTS = {
  label(ed, input) {
    ed.button.label = input.value;
    draw(ed, 'preview');
  },
  phrases(ed, input) {
    ed.phrases = input.value;
  },
  'icon-search'(ed, input) {
    ed.iconQuery = input.value.trim().toLowerCase();
    draw(ed, 'icons');
  },
  paste(ed, input) {
    const v = input.value.trim();
    if (v) setIcon(ed, v);
  },
  action(ed, input) {
    ed.button.action[input.dataset.key] = input.value;
    // A preset stays chosen only while the field still holds it.
    if (input.dataset.key === 'target') {
      for (const choice of ed.parts.fields.querySelectorAll('[data-act="preset"]')) {
        choice.setAttribute('aria-pressed', String(choice.dataset.value === input.value));
      }
    }
  },
  volume(ed, input) {
    ed.button.action.value = Number(input.value);
    ed.parts.fields.querySelector('.volume-shown').textContent = ed.button.action.value + '%';
  },
  'step-text'(ed, input) {
    ed.button.action.steps[Number(input.dataset.step)].target = input.value;
  },
};

// What choosing in a list (or leaving a number field) with `data-field` does.
const CHANGES = {
  page(ed, select) {
    ed.target = select.value;
    if (ed.parts.place) draw(ed, 'place');
  },
  jump(ed, select) {
    ed.button.action.target = select.value;
  },
  shell(ed, select) {
    ed.button.action.shell = select.value;
  },
  'step-type'(ed, select) {
    const steps = ed.button.action.steps;
    const i = Number(select.dataset.step);
    if (select.value === 'app') {
      // Left without a choice, the list goes back to the step's type.
      pickLibrary(
        (entry, action) => {
          steps[i] = structuredClone(action);
          draw(ed, 'fields');
        },
        false,
        () => draw(ed, 'fields'),
      );
      return;
    }
    steps[i] = defaultStep(select.value);
    draw(ed, 'fields');
  },
  'step-number'(ed, input) {
    const step = ed.button.action.steps[Number(input.dataset.step)];
    const v = Math.round(Number(input.value) || 0);
    step.value = Math.max(0, Math.min(Number(input.max), v));
    input.value = String(step.value);
  },
};

// Puts the draft into a fresh copy of the profiles and saves it.
async function saveButton(ed) {
  const draft = ed.button;
  draft.label = cutText((draft.label || '').trim(), 40);
  const a = draft.action;
  if (ed.kind === 'app' && (!a.type || a.type === 'none')) {
    vibrate('error');
    toast('Choose an app or game first', 'error');
    return;
  }
  if (fieldProblems(ed)) return;
  if (!draft.label && ed.chosenName) draft.label = cutText(ed.chosenName, 40);
  if (a.type === 'url') {
    a.target = String(a.target || '').trim();
    if (a.target && !/^[a-z][a-z0-9+.-]*:/i.test(a.target)) a.target = 'https://' + a.target;
  }
  if (a.type === 'launch') {
    a.target = String(a.target || '').trim();
    if (a.dir !== undefined) a.dir = String(a.dir).trim();
  }
  const phrases = ed.phrases
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean)
    .slice(0, 5);
  if (phrases.length) draft.phrases = phrases;
  else delete draft.phrases;
  // Placed by ids, not places: refused because the deck changed on another device, the draft is
  // placed again on the fresh deck, as long as its button (or, for a new one, its page) is there.
  const place = (profiles, again) => {
    const profile = profileIn(profiles);
    const pages = profile ? profile.pages : [];
    const to = pages.find((pg) => pg.id === ed.target);
    if (!to) return null;
    to.buttons = to.buttons || [];
    const button = structuredClone(draft);
    const from = ed.isNew
      ? null
      : pages.find((pg) => (pg.buttons || []).some((b) => b.id === draft.id));
    if (from) {
      const at = from.buttons.findIndex((b) => b.id === draft.id);
      if (to === from) {
        from.buttons.splice(at, 1);
        const place = ed.isNew || ed.position < 0 ? at : ed.position;
        from.buttons.splice(Math.min(place, from.buttons.length), 0, button);
      } else {
        from.buttons.splice(at, 1);
        to.buttons.push(button);
      }
    } else if (ed.isNew || !again) {
      // Gone since the conflict was told, a second "Save" puts the button back.
      to.buttons.push(button);
    } else {
      return null;
    }
    return profiles;
  };
  const profiles = place(cloneProfiles(), false);
  if (!profiles) return;
  const message = ed.isNew ? 'Button added' : 'Saved';
  if (await saveLayout(profiles, message, (fresh) => place(fresh, true))) ed.sheet.close();
}

// The stored button's list inside a fresh copy of the profiles, and where it is in it.
function storedIn(ed, profiles) {
  const profile = profileIn(profiles);
  const list = profile && profile.pages[ed.pageIndex] && profile.pages[ed.pageIndex].buttons;
  return {list, at: list ? list.findIndex((b) => b.id === ed.stored.id) : -1};
}

async function duplicateButton(ed) {
  const profiles = cloneProfiles();
  const {list, at} = storedIn(ed, profiles);
  if (at < 0) return;
  list.splice(at + 1, 0, Object.assign(structuredClone(list[at]), {id: newId()}));
  if (await saveLayout(profiles, 'Duplicated')) ed.sheet.close();
}

async function removeButton(ed) {
  const yes = await confirmSheet('Delete “' + (ed.stored.label || 'this button') + '”?', 'Delete');
  if (!yes) return;
  const profiles = cloneProfiles();
  const {list, at} = storedIn(ed, profiles);
  if (at < 0) return;
  list.splice(at, 1);
  if (await saveLayout(profiles, 'Deleted')) ed.sheet.close();
}

// ---- Macro steps.
function stepKind(step) {
  return step.type === 'launch' || step.type === 'launchbox' ? 'app' : step.type;
}

function macroSteps(action) {
  if (!Array.isArray(action.steps)) action.steps = [];
  const list = el(
    'ol',
    {class: 'steps-list'},
    ...action.steps.map((step, i) => {
      const n = i + 1;
      const current = stepKind(step);
      const known = STEPS.some((s) => s.name === current);
      const select = el(
        'select',
        {class: 'field', 'aria-label': `Step ${n} type`, 'data-field': 'step-type', 'data-step': i},
        known ? null : el('option', {value: current, text: current, selected: true}),
        ...STEPS.map((s) =>
          el('option', {value: s.name, text: s.label, selected: s.name === current}),
        ),
      );
      let value;
      if (current === 'delay' || current === 'volume') {
        value = el('input', {
          type: 'number',
          class: 'field',
          min: '0',
          max: current === 'delay' ? '30000' : '100',
          value: String(step.value || 0),
          'aria-label': `Step ${n} value`,
          'data-field': 'step-number',
          'data-step': i,
        });
      } else if (current === 'app') {
        value = el('span', {class: 'step-text', text: lastPart(step.target)});
      } else if (current === 'system') {
        value = el('span', {class: 'step-text', text: 'Lock the PC'});
      } else {
        value = el('input', {
          type: 'text',
          class: 'field',
          value: step.target || '',
          'aria-label': `Step ${n} value`,
          placeholder: current === 'media' ? 'playpause, next, mute…' : null,
          'data-field': 'step-text',
          'data-step': i,
        });
      }
      return el(
        'li',
        {class: 'step'},
        select,
        value,
        el('button', {
          type: 'button',
          class: 'btn small',
          text: '↑',
          'aria-label': `Move step ${n} up`,
          disabled: i === 0,
          'data-act': 'step-up',
          'data-step': i,
        }),
        el('button', {
          type: 'button',
          class: 'btn small',
          text: '✕',
          'aria-label': `Remove step ${n}`,
          'data-act': 'step-remove',
          'data-step': i,
        }),
      );
    }),
  );
  return el(
    'div',
    {class: 'macro'},
    el('h3', {text: 'Steps run top to bottom'}),
    list,
    el(
      'div',
      {class: 'row-buttons'},
      el('button', {
        type: 'button',
        class: 'btn small',
        text: '＋ Add step',
        'data-act': 'step-add',
      }),
      el('button', {
        type: 'button',
        class: 'btn small',
        text: '＋ Wait 500 ms',
        'data-act': 'step-wait',
      }),
    ),
  );
}

// ---- Library picker. `wayOut` adds a button that leaves without choosing; `onCancel` hears
// the picker closing without a choice.
function pickLibrary(onChosen, wayOut, onCancel) {
  let kind = 'app';
  let items = [];
  let loads = 0;
  let timer = 0;
  let chose = false;
  const icons = lazyLibraryIcons();
  openSheet(
    'Choose an app or game',
    (panel, sheet) => {
      panel.classList.add('picker');
      const list = el('ul', {class: 'list lib-list', 'aria-live': 'polite'});
      const search = el('input', {
        type: 'search',
        class: 'field',
        'aria-label': 'Search apps and games',
        placeholder: 'Search…',
      });
      const chips = el('div', {class: 'chips lib-chips', role: 'group', 'aria-label': 'Kind'});
      const drawChips = () =>
        chips.replaceChildren(
          ...[
            ['app', 'Apps'],
            ['game', 'Games'],
          ].map(([k, label]) =>
            el('button', {
              type: 'button',
              class: 'chip',
              text: label,
              'aria-pressed': String(k === kind),
              'data-kind': k,
            }),
          ),
        );
      const message = (text) => list.replaceChildren(el('li', {class: 'muted lib-note', text}));
      const choose = async (entry) => {
        let action;
        try {
          action = await libraryItemAction(entry.id);
        } catch {
          action = null;
        }
        if (!action) {
          vibrate('error');
          toast('Couldn’t load that item', 'error');
          return;
        }
        chose = true;
        sheet.close();
        onChosen(entry, action);
      };
      const load = async () => {
        const mine = ++loads;
        const q = search.value.trim();
        let r;
        try {
          r = await request(
            'GET',
            '/api/library?kind=' +
              encodeURIComponent(kind) +
              (q ? '&q=' + encodeURIComponent(q) : ''),
          );
        } catch (err) {
          if (mine === loads) message(err.message || 'Something went wrong');
          return;
        }
        if (mine !== loads) return;
        items = Array.isArray(r.items) ? r.items.slice(0, 300) : [];
        if (!items.length) {
          const total = Object.values(r.counts || {}).reduce((s, n) => s + (Number(n) || 0), 0);
          message(
            total > 0
              ? 'No matches.'
              : 'Nothing imported yet. On the PC open EmberSlate → Library → Import.',
          );
          return;
        }
        icons.forget();
        list.replaceChildren(
          ...items.map((it, i) =>
            el(
              'li',
              {},
              el(
                'button',
                {type: 'button', class: 'lib-row', 'data-item': String(i)},
                icons.icon(it),
                el('span', {class: 'name', text: it.name}),
                el('span', {
                  class: 'kind muted small',
                  text: it.platform || (r.labels || {})[it.source] || it.source || '',
                }),
              ),
            ),
          ),
        );
      };
      search.addEventListener('input', () => {
        clearTimeout(timer);
        timer = setTimeout(load, 150);
      });
      chips.addEventListener('click', (e) => {
        const chip = e.target.closest('[data-kind]');
        if (!chip) return;
        kind = chip.dataset.kind;
        drawChips();
        load();
      });
      list.addEventListener('click', (e) => {
        const row = e.target.closest('[data-item]');
        if (row) choose(items[Number(row.dataset.item)]);
      });
      drawChips();
      panel.append(chips, search, list);
      if (wayOut) {
        panel.append(
          el('button', {
            type: 'button',
            class: 'btn wide',
            text: 'Something else (website, key, media…)',
            onclick: () => sheet.close(),
          }),
        );
      }
      load();
    },
    () => {
      clearTimeout(timer);
      loads++;
      icons.forget();
      if (!chose && onCancel) onCancel();
    },
  );
}

// Emoji offered as button icons, by category, each with the words a search finds it by.
const ICON_CATALOGUE = [
  [
    'Media',
    [
      ['⏯️', 'play pause'],
      ['⏮️', 'previous back'],
      ['⏭️', 'next skip'],
      ['⏹️', 'stop'],
      ['🔊', 'volume loud'],
      ['🔉', 'volume down'],
      ['🔈', 'volume speaker'],
      ['🔇', 'mute silent'],
      ['🎵', 'music note'],
      ['🎶', 'music notes'],
      ['🎧', 'headphones spotify'],
      ['📺', 'tv youtube'],
      ['🎬', 'movie netflix'],
      ['🍿', 'popcorn plex'],
      ['📻', 'radio'],
      ['🎙️', 'microphone podcast'],
      ['🎤', 'mic karaoke'],
      ['📽️', 'projector film'],
      ['🎞️', 'film frames'],
      ['📀', 'dvd disc'],
      ['🔁', 'repeat loop'],
      ['🔀', 'shuffle random'],
    ],
  ],
  [
    'Games',
    [
      ['🎮', 'controller gamepad'],
      ['🕹️', 'joystick arcade'],
      ['👾', 'alien invader retro'],
      ['🏎️', 'racing car'],
      ['⚽', 'soccer football'],
      ['🏀', 'basketball'],
      ['🏈', 'american football'],
      ['🎯', 'target darts'],
      ['🎲', 'dice board'],
      ['♟️', 'chess pawn'],
      ['🃏', 'cards joker'],
      ['🏆', 'trophy win'],
      ['🥊', 'boxing fight'],
      ['🗡️', 'sword dagger rpg'],
      ['🛡️', 'shield defence'],
      ['🧙', 'wizard magic'],
      ['🐉', 'dragon fantasy'],
      ['🚀', 'rocket launch space'],
      ['👻', 'ghost pacman'],
      ['🍄', 'mushroom mario'],
      ['⭐', 'star favourite'],
      ['💎', 'gem diamond'],
      ['🧩', 'puzzle piece'],
      ['🏁', 'finish flag race'],
    ],
  ],
  [
    'Apps',
    [
      ['🌐', 'web browser internet'],
      ['🔍', 'search find'],
      ['💬', 'chat message'],
      ['📧', 'email mail'],
      ['📅', 'calendar date'],
      ['📷', 'camera photo'],
      ['🖼️', 'picture image'],
      ['📝', 'notes memo'],
      ['📄', 'page document'],
      ['📁', 'folder'],
      ['📂', 'open folder'],
      ['🗂️', 'files dividers'],
      ['🧮', 'calculator abacus'],
      ['🗺️', 'map'],
      ['🛒', 'shopping cart'],
      ['💰', 'money bag'],
      ['📊', 'chart stats'],
      ['📈', 'chart growth'],
      ['☁️', 'cloud'],
      ['🔗', 'link chain'],
      ['📦', 'package box prime'],
      ['🧰', 'toolbox tools'],
      ['🔧', 'wrench settings'],
      ['⚙️', 'gear settings'],
      ['🖌️', 'paint brush'],
      ['✏️', 'pencil edit'],
      ['🐦', 'bird twitter'],
      ['📱', 'phone mobile'],
      ['💻', 'laptop computer'],
      ['🖥️', 'desktop computer fullscreen screen'],
      ['⌨️', 'keyboard keys'],
      ['🖱️', 'mouse click'],
      ['🖨️', 'printer print'],
    ],
  ],
  [
    'System',
    [
      ['🔒', 'lock'],
      ['🔓', 'unlock open'],
      ['💤', 'sleep'],
      ['🔌', 'power shut down plug'],
      ['🔄', 'restart refresh'],
      ['🚪', 'sign out door'],
      ['🌙', 'moon screen off'],
      ['☀️', 'sun brightness'],
      ['💡', 'light bulb idea'],
      ['🔋', 'battery'],
      ['📶', 'signal wifi'],
      ['🛰️', 'satellite network'],
      ['🧹', 'broom clean'],
      ['🗑️', 'trash bin delete'],
      ['📸', 'screenshot camera'],
      ['🪟', 'window'],
      ['🔍', 'zoom magnifier'],
      ['↩️', 'enter return'],
      ['🔙', 'escape esc back'],
      ['❎', 'backspace delete'],
      ['⬆️', 'up arrow'],
      ['⬇️', 'down arrow'],
      ['⬅️', 'left arrow'],
      ['➡️', 'right arrow'],
      ['⏏️', 'eject'],
    ],
  ],
  [
    'Fun',
    [
      ['😀', 'smile happy'],
      ['😂', 'laugh joy'],
      ['😎', 'cool sunglasses'],
      ['🤩', 'star struck wow'],
      ['🥳', 'party celebrate'],
      ['😴', 'sleepy tired'],
      ['🤖', 'robot bot'],
      ['👽', 'alien'],
      ['💀', 'skull'],
      ['🔥', 'fire hot'],
      ['⚡', 'lightning zap'],
      ['✨', 'sparkles disney'],
      ['🎉', 'party popper'],
      ['❤️', 'heart love'],
      ['💜', 'purple heart twitch'],
      ['💚', 'green heart'],
      ['👍', 'thumbs up like'],
      ['👋', 'wave hello'],
      ['🙌', 'hands hooray'],
      ['👀', 'eyes look'],
      ['🍕', 'pizza food'],
      ['🍺', 'beer drink'],
      ['☕', 'coffee'],
      ['🐶', 'dog'],
      ['🐱', 'cat'],
      ['🌈', 'rainbow'],
      ['🌊', 'wave ocean'],
      ['🌴', 'palm tree holiday'],
    ],
  ],
  [
    'Symbols',
    [
      ['🔴', 'red circle record'],
      ['🟠', 'orange circle'],
      ['🟡', 'yellow circle'],
      ['🟢', 'green circle go'],
      ['🔵', 'blue circle'],
      ['🟣', 'purple circle twitch'],
      ['⚫', 'black circle'],
      ['⚪', 'white circle'],
      ['✅', 'check done yes'],
      ['❌', 'cross no cancel'],
      ['⚠️', 'warning'],
      ['❓', 'question'],
      ['❗', 'exclamation alert'],
      ['➕', 'plus add'],
      ['➖', 'minus'],
      ['🔟', 'ten number'],
      ['1️⃣', 'one number'],
      ['2️⃣', 'two number'],
      ['3️⃣', 'three number'],
      ['4️⃣', 'four number'],
      ['5️⃣', 'five number'],
      ['🅰️', 'letter a'],
      ['🅱️', 'letter b'],
      ['🆗', 'ok okay'],
      ['🆕', 'new'],
      ['🔝', 'top'],
      ['🏠', 'home house'],
      ['📌', 'pin'],
      ['🔖', 'bookmark tag'],
    ],
  ],
];
