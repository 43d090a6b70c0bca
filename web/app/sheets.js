// Owns the toast and the sheets: bottom dialogs over a dimmed backdrop, stacked, and the two
// questions asked in them (yes or no, a line of text).
import {app, el, nextId} from './core.js';

const toastEl = el('div', {id: 'toast', class: 'toast', role: 'status', 'aria-live': 'polite'});
document.body.append(toastEl);
let toastTimer = 0;
let toastClear = 0;
// kind: "ok" (check mark), "error" (exclamation mark, announced at once) or "" (plain).
export function toast(message, kind = '') {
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

const sheets = [];

// Whether any sheet is up (the phone does not redraw under one).
export const sheetOpen = () => sheets.length > 0;

// While a dialog is up, the screen behind it is out of reach for taps, Tab and screen readers.
let modals = 0;
export function setModal(on) {
  modals = Math.max(0, modals + (on ? 1 : -1));
  app.inert = modals > 0;
  if (modals > 0) app.setAttribute('aria-hidden', 'true');
  else app.removeAttribute('aria-hidden');
}

// `options.closeButton` puts a close button beside the title. A sheet's `guard`, when its build
// sets one, tells whether leaving it would lose something: a click outside, the close button,
// Escape or a swipe down then asks first.
export function openSheet(titleText, build, onClose, options = {}) {
  const titleId = nextId('sheet');
  const heading = el('h2', {id: titleId, class: 'sheet-title', text: titleText});
  const closeButton = options.closeButton
    ? el('button', {type: 'button', class: 'sheet-close', 'aria-label': 'Close', text: '✕'})
    : null;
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
    closeButton ? el('div', {class: 'sheet-head'}, heading, closeButton) : heading,
  );
  const backdrop = el('div', {class: 'backdrop'}, panel);
  const before = document.activeElement;
  let closed = false;
  const sheet = {
    panel,
    guard: null,
    // Closes, once the user said so when something would be lost.
    async leave() {
      if (sheet.guard && sheet.guard()) {
        const yes = await confirmSheet('Discard your changes?', 'Discard');
        if (!yes) return;
      }
      sheet.close();
    },
    // Another sheet went up over this one, or came down again.
    cover(on) {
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
    if (e.target === backdrop) sheet.leave();
  });
  if (closeButton) closeButton.addEventListener('click', () => sheet.leave());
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
    // Swiped away or not, the panel settles back: a sheet that asks first stays until answered.
    panel.style.transform = '';
    if (dy > 110) sheet.leave();
  });
}

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && sheets.length) {
    e.preventDefault();
    sheets[sheets.length - 1].leave();
  }
});

// The answer row of a question: "Cancel" closes the sheet, the other button runs `onOk`.
function cancelAndOk(sheet, okText, okClass, onOk) {
  return el(
    'div',
    {class: 'row-buttons'},
    el('button', {type: 'button', class: 'btn', text: 'Cancel', onclick: () => sheet.close()}),
    el('button', {type: 'button', class: okClass, text: okText, onclick: onOk}),
  );
}

// A question with "Cancel" and a confirm button; resolves true only on the confirm button.
export function confirmSheet(question, okText = 'Yes, do it', danger = true) {
  return new Promise((resolve) => {
    let answer = false;
    openSheet(
      question,
      (panel, sheet) => {
        panel.classList.add('confirm');
        panel.append(
          cancelAndOk(sheet, okText, danger ? 'btn danger' : 'btn primary', () => {
            answer = true;
            sheet.close();
          }),
        );
      },
      () => resolve(answer),
    );
  });
}

// A question answered with a line of text: resolves the text, or null when cancelled.
export function askText(question, value, maxLength) {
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
          'aria-labelledby': panel.getAttribute('aria-labelledby'),
          enterkeyhint: 'done',
        });
        if (maxLength) limitText(field, maxLength);
        const ok = () => {
          answer = field.value;
          sheet.close();
        };
        field.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') ok();
        });
        panel.append(field, cancelAndOk(sheet, 'OK', 'btn primary', ok));
        // Focused once the sheet is in the page and has taken the focus itself.
        setTimeout(() => {
          field.focus();
          field.select();
        }, 0);
      },
      () => resolve(answer),
    );
  });
}

export function closeAllSheets() {
  while (sheets.length) sheets[sheets.length - 1].close();
}

// ---- Text limits, counted in characters (Unicode code points) as the program counts them, so a
// field never lets through what a save would refuse; a field's own maxLength counts UTF-16 units
// instead (20 emoji in a 40 "character" label). Text is only ever cut between graphemes, so a
// family emoji or an accented letter is kept whole or left out whole.
const graphemes =
  typeof Intl.Segmenter === 'function'
    ? new Intl.Segmenter(undefined, {granularity: 'grapheme'})
    : null;

export const charCount = (text) => [...String(text)].length;

// `text` cut to at most `max` characters, at a grapheme boundary.
export function cutText(text, max) {
  const s = String(text);
  if (charCount(s) <= max) return s;
  const parts = graphemes ? Array.from(graphemes.segment(s), (g) => g.segment) : [...s];
  let out = '';
  let n = 0;
  for (const part of parts) {
    const k = charCount(part);
    if (n + k > max) break;
    out += part;
    n += k;
  }
  return out;
}

// Keeps the field `input` to `max` characters: what goes over is cut from the end of what was
// just typed or pasted (the text after the caret stays), and a note under the field says so.
export function limitText(input, max) {
  input.removeAttribute('maxlength');
  let note = null;
  input.addEventListener('input', () => {
    const value = input.value;
    if (charCount(value) <= max) {
      if (note) note.textContent = '';
      return;
    }
    if (!note || !note.isConnected) {
      note = el('p', {class: 'field-note small', role: 'status'});
      input.after(note);
    }
    const end = input.selectionEnd ?? value.length;
    const tail = cutText(value.slice(end), max);
    const head = cutText(value.slice(0, end), max - charCount(tail));
    input.value = head + tail;
    input.setSelectionRange(head.length, head.length);
    note.textContent = `Cut to ${max} characters — that’s the most this field can hold.`;
  });
  return input;
}
