// The landing page a pairing QR code opens over plain http: checks whether the phone already
// trusts the PC's own certificate and either moves on to the secure app or explains how to trust it.
'use strict';
(() => {
  const ua = navigator.userAgent;
  const ios = /iPhone|iPad|iPod/.test(ua) || (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1);
  const android = /Android/.test(ua);
  const m = /^\/p\/([A-Za-z0-9_-]{10,64})$/.exec(location.pathname);
  const token = m ? m[1] : '';

  const title = document.getElementById('title');
  const lead = document.getElementById('lead');
  const body = document.getElementById('body');

  // Builds an element; strings among the children become text, never markup.
  function el(tag, props, ...kids) {
    const e = document.createElement(tag);
    Object.assign(e, props || {});
    for (const k of kids) e.append(k);
    return e;
  }
  const bold = (text) => el('b', null, text);

  async function probe(host, port) {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), 3500);
    try {
      const r = await fetch(`https://${host}:${port}/api/ping`, {
        mode: 'cors',
        cache: 'no-store',
        credentials: 'omit',
        signal: ctl.signal,
      });
      return r.ok;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  function steps() {
    if (ios) {
      return el(
        'ol',
        {className: 'steps'},
        el('li', null, 'Tap Download certificate → Allow → Close.'),
        el(
          'li',
          null,
          'Open Settings → Profile Downloaded (or General → VPN & Device ' +
            'Management) → EmberSlate Local CA → Install.',
        ),
        el(
          'li',
          null,
          'Settings → General → About → Certificate Trust Settings → ' +
            'switch on EmberSlate Local CA.',
        ),
        el('li', null, 'Come back here and tap Continue.'),
      );
    }
    if (android) {
      return el(
        'ol',
        {className: 'steps'},
        el('li', null, 'Tap Download certificate.'),
        el(
          'li',
          null,
          'Open Settings → search “CA certificate” (Security → Encryption & ' +
            'credentials → Install a certificate → CA certificate) → Install ' +
            'anyway → pick EmberSlate-Local-CA.crt.',
        ),
        el('li', null, 'Come back here and tap Continue.'),
      );
    }
    return el(
      'p',
      null,
      'Download the certificate and add it to your device’s trusted root ' +
        'certificates, then tap Continue.',
    );
  }

  async function run() {
    let info;
    try {
      const r = await fetch('/api/landing', {cache: 'no-store', credentials: 'omit'});
      if (!r.ok) throw new Error('HTTP ' + r.status);
      info = await r.json();
    } catch {
      title.textContent = 'Can’t reach EmberSlate';
      lead.textContent =
        'Make sure EmberSlate is running on your PC and this phone is on the same Wi-Fi.';
      return;
    }
    const pcName = String(info.pcName || '');
    const secure = `https://${info.host}:${info.httpsPort}/` + (token ? '#pair=' + token : '');
    const cont = () => el('a', {className: 'btn primary wide', href: secure}, 'Continue');

    if (await probe(info.host, info.httpsPort)) {
      title.textContent = 'Opening EmberSlate…';
      lead.replaceChildren('Your phone already trusts ', bold(pcName), '.');
      body.replaceChildren(cont());
      location.replace(secure);
      return;
    }

    title.textContent = 'Connect to ' + pcName;
    lead.replaceChildren(
      'For ',
      bold('voice commands'),
      ', your phone needs a secure (https) link to your PC. EmberSlate made ' +
        'its own certificate for that — trust it once and you’re set.',
    );
    const download = el('a', {className: 'btn wide', href: '/ca.crt'}, 'Download certificate');
    download.setAttribute('download', 'EmberSlate-Local-CA.crt');
    const parts = [
      el(
        'div',
        {className: 'box recommended'},
        el('h2', null, 'Recommended — trust EmberSlate once (1 minute)'),
        steps(),
        download,
      ),
      cont(),
      el(
        'p',
        {className: 'note'},
        bold('Or skip it:'),
        ' tap Continue now and, on the warning page, choose ',
        ios ? 'Show Details → visit this website' : 'Advanced → Proceed',
        '. Everything works, including voice — your phone may just ask again later.',
      ),
    ];
    if (info.httpControl === true) {
      parts.push(
        el(
          'p',
          {className: 'note'},
          'No need for voice? You can also ',
          el(
            'a',
            {href: '/' + (token ? '#pair=' + token : '')},
            'use EmberSlate without voice over plain http',
          ),
          '.',
        ),
      );
    }
    parts.push(
      el(
        'p',
        {className: 'note small'},
        '🔐 The certificate only covers home-network addresses (like 192.168.x.x) and ' +
          'can’t be used for real websites.',
        el('br'),
        el('small', {className: 'fp'}, 'SHA-256 ' + String(info.fingerprint || '')),
      ),
    );
    body.replaceChildren(...parts);
  }

  run();
})();
