// Owns pairing: the PIN form a pairing link opens, pairing again on the secure link a phone paired
// over plain http is sent to, the unpaired screen, and forgetting this phone's token.
import {S, card, drop, el, nextId, request, save, showScreen, vibrate} from './core.js';
import {loadState} from './deck.js';
import {closeAllSheets, toast} from './sheets.js';

// The name the phone suggests for itself, from the browser's user-agent text.
function guessName(ua) {
  if (/iPhone/.test(ua)) return 'iPhone';
  if (/iPad/.test(ua)) return 'iPad';
  const at = ua.indexOf('Android');
  if (at < 0) return 'Phone';
  const semi = ua.indexOf(';', at);
  if (semi >= 0) {
    const rest = ua.slice(semi + 1);
    const ends = [rest.indexOf(' Build'), rest.indexOf(')')].filter((i) => i >= 0);
    const model = (ends.length ? rest.slice(0, Math.min(...ends)) : rest).trim();
    if (model && !model.includes('wv') && !model.includes('Mobile')) return model.slice(0, 40);
  }
  return 'Android phone';
}

export function showPairing(pairToken) {
  const pinId = nextId('pin');
  const nameId = nextId('name');
  const pin = el('input', {
    id: pinId,
    class: 'field pin',
    inputmode: 'numeric',
    autocomplete: 'one-time-code',
    pattern: '[0-9]*',
    maxlength: '6',
    required: true,
    enterkeyhint: 'next',
  });
  const name = el('input', {
    id: nameId,
    class: 'field',
    maxlength: '40',
    autocomplete: 'off',
    value: guessName(navigator.userAgent),
  });
  const button = el('button', {type: 'submit', class: 'btn primary wide', text: 'Pair'});
  pin.addEventListener('input', () => {
    const digits = pin.value.replace(/\D/g, '').slice(0, 6);
    if (digits !== pin.value) pin.value = digits;
    if (digits.length === 6) button.focus();
  });
  const form = el(
    'form',
    {class: 'pair-form'},
    el('label', {for: pinId, text: 'PIN'}),
    pin,
    el('label', {for: nameId, text: 'Name this phone'}),
    name,
    button,
  );
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    button.disabled = true;
    button.textContent = 'Pairing…';
    try {
      const r = await request('POST', '/api/pair', {
        token: pairToken,
        pin: pin.value,
        name: name.value.trim(),
      });
      history.replaceState(null, '', location.pathname + location.search);
      await paired(r.token);
    } catch (err) {
      vibrate('error');
      button.disabled = false;
      button.textContent = 'Pair';
      toast(err.message, 'error');
      if (err.status === 410) {
        showUnpaired(err.message);
        return;
      }
      pin.focus();
      pin.select();
    }
  });
  showScreen(
    card(
      'Pair this phone',
      el('p', {class: 'lead', text: 'Enter the 6-digit PIN shown next to the QR code on your PC.'}),
      form,
      el('p', {
        class: 'note',
        text:
          'Only devices you pair can control this PC. You can remove ' +
          'this phone any time in EmberSlate on the PC.',
      }),
    ),
  );
  pin.focus();
}

// This phone holds `token` from now on: the deck comes up.
async function paired(token) {
  S.token = token;
  save('es_token', token);
  vibrate('success');
  await loadState(true);
  toast('Paired! Add EmberSlate to your home screen for one-tap access.', 'ok');
}

// The secure (https) address is a site of its own to the phone's browser, with storage of its own:
// a phone paired over plain http arrives there unpaired. The plain page hands over a one-time code
// in the address's fragment (never sent over the network, and worthless once used or after two
// minutes, though the browser's history keeps it); this card says why the phone must pair again
// here, and its button trades the code for the phone's token.
export function showPairAgain(code) {
  const button = el('button', {type: 'button', class: 'btn primary wide', text: 'Pair again here'});
  button.addEventListener('click', async () => {
    button.disabled = true;
    let token;
    try {
      ({token} = await request('POST', '/api/handoff/claim', {code}));
    } catch (err) {
      vibrate('error');
      if (err.status === 410) {
        showUnpaired();
        toast('This link has expired — open it again from your phone’s voice help.', 'error');
        return;
      }
      button.disabled = false;
      toast(err.message, 'error');
      return;
    }
    await paired(token);
  });
  showScreen(
    card(
      'Pair again on the secure link',
      el('p', {
        class: 'lead',
        text:
          'This phone was paired on the plain http link. Your phone’s browser keeps the secure ' +
          '(https) link apart, so this phone must pair again here — once.',
      }),
      button,
    ),
  );
}

export function showUnpaired(reason) {
  showScreen(
    card(
      'Connect to your PC',
      reason ? el('p', {class: 'warn', role: 'alert', text: reason}) : null,
      el(
        'p',
        {class: 'lead'},
        'On your PC, click the EmberSlate icon in the taskbar tray and choose ',
        el('b', {text: 'Pair a phone'}),
        '. Then scan the QR code with this phone’s camera.',
      ),
      el('p', {
        class: 'note',
        text:
          'Phone and PC must be on the same Wi-Fi / home network. The QR ' +
          'code works for 10 minutes and only once.',
      }),
    ),
  );
}

// The device token no longer works (or the user unpaired): back to the unpaired screen.
export function forgetDevice(message) {
  drop('es_token');
  S.token = null;
  S.state = null;
  closeAllSheets();
  showUnpaired(message);
}
