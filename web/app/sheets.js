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

export function openSheet(titleText, build, onClose) {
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
