// Debian's Chromium as a phone: launched headless through Playwright (never a downloaded browser),
// trusting the program's own certificate authority through an NSS database in a home folder of
// its own (Chromium refuses a service worker on a page whose certificate it does not trust, even
// when certificate errors are ignored), with a phone's screen, touch and user agent, and stand-ins
// for what headless Chromium lacks: vibration (recorded) and speech recognition (driven by the
// test).
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium, devices } = require('@playwright/test');

const CHROMIUM = process.env.EMBERSLATE_CHROMIUM || '/usr/bin/chromium';

// The phone every test holds: an Android phone, so the pairing screen can guess its name.
const PHONE = devices['Pixel 7'];

// Runs in every page before its scripts: records vibrations in window.__vibrations, and puts a
// speech recognition in place whose instances the test drives through window.__speech.
function pageStandIns() {
  window.__vibrations = [];
  Object.defineProperty(navigator, 'vibrate', {
    configurable: true,
    value: (pattern) => {
      window.__vibrations.push(Array.isArray(pattern) ? pattern.slice() : [pattern]);
      return true;
    },
  });
  if (!window.__withSpeech) {
    // A browser without speech recognition (Chromium's own cannot work headless).
    delete window.SpeechRecognition;
    delete window.webkitSpeechRecognition;
    return;
  }
  const speech = { instances: [], started: 0, aborted: 0, failStart: false };
  window.__speech = speech;
  class FakeRecognition {
    constructor() {
      this.lang = '';
      this.interimResults = false;
      this.maxAlternatives = 1;
      this.continuous = false;
      speech.instances.push(this);
      speech.current = this;
    }
    start() {
      if (speech.failStart) throw new Error('not-allowed');
      speech.started++;
      setTimeout(() => this.onstart && this.onstart(), 0);
    }
    stop() {
      this.end();
    }
    abort() {
      speech.aborted++;
      this.end();
    }
    end() {
      if (this.ended) return;
      this.ended = true;
      if (this.onend) this.onend();
    }
    // [[text, isFinal], ...]: the results so far, as the browser reports them.
    emit(results) {
      const list = results.map(([text, isFinal]) => {
        const r = [{ transcript: text, confidence: 0.9 }];
        r.isFinal = isFinal;
        return r;
      });
      if (this.onresult) this.onresult({ resultIndex: 0, results: list });
    }
    fail(error) {
      if (this.onerror) this.onerror({ error });
    }
  }
  window.SpeechRecognition = FakeRecognition;
  window.webkitSpeechRecognition = FakeRecognition;
}

// A browser that trusts `program`'s authority (unless trust is false).
async function launchBrowser(program, { trust = true } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'emberslate-browser-'));
  if (trust) {
    const db = path.join(home, '.pki', 'nssdb');
    fs.mkdirSync(db, { recursive: true });
    execFileSync('certutil', ['-d', `sql:${db}`, '-N', '--empty-password']);
    execFileSync('certutil', [
      '-d',
      `sql:${db}`,
      '-A',
      '-n',
      'EmberSlate test authority',
      '-t',
      'C,,',
      '-i',
      program.caPath,
    ]);
  }
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    env: { ...process.env, HOME: home },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(home, { recursive: true, force: true });
  };
  return browser;
}

// A phone's browsing context: screen, touch, user agent, English, and the stand-ins.
async function phoneContext(browser, { speech = true, ...options } = {}) {
  const context = await browser.newContext({ ...PHONE, locale: 'en-US', ...options });
  if (speech) await context.addInitScript(() => (window.__withSpeech = true));
  await context.addInitScript(pageStandIns);
  return context;
}

// A phone whose local storage already holds `program`'s device token, on the secure phone
// address and on the plain-http one. `insecure` makes the page believe it is not in a secure
// context (loopback addresses always are, in Chromium), as over plain http on a home network.
async function pairedPhone(browser, program, { insecure = false, ...options } = {}) {
  const context = await phoneContext(browser, options);
  const origins = [new URL(program.phoneURL()).origin, new URL(program.landingURL()).origin];
  await context.addInitScript(
    ([origins, token]) => {
      if (origins.includes(location.origin) && !sessionStorage.getItem('__seeded')) {
        localStorage.setItem('es_token', JSON.stringify(token));
        sessionStorage.setItem('__seeded', '1');
      }
    },
    [origins, program.phoneToken],
  );
  if (insecure) {
    await context.addInitScript(() =>
      Object.defineProperty(window, 'isSecureContext', { configurable: true, value: false }),
    );
  }
  return context;
}

// Resolves once the test has heard of every request `page` sent so far: requests are reported in
// the order they are sent, and this one, a ping, is sent last. For checks that something was not
// sent.
let pings = 0;
async function requestsSeen(page) {
  const ping = `/api/ping?seen=${++pings}`;
  const seen = page.waitForRequest((r) => r.url().endsWith(ping));
  await page.evaluate((url) => fetch(url), ping);
  await seen;
}

// A finger on the screen through the browser's own input pipeline, so the browser itself turns it
// into pointer events, a tap (and its click), a scroll or a swipe: touch(type, x, y) with type
// "touchStart", "touchMove" or "touchEnd" (which takes no point).
async function touchscreen(page) {
  const cdp = await page.context().newCDPSession(page);
  return (type, x, y) =>
    cdp.send('Input.dispatchTouchEvent', {
      type,
      touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1, radiusX: 4, radiusY: 4 }],
    });
}

module.exports = { launchBrowser, phoneContext, pairedPhone, requestsSeen, touchscreen, PHONE };
