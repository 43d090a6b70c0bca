// The built program as the browser tests use it: started on a temporary home and data folder with
// free ports and a paired phone written into its configuration, talked to over its settings
// service, watched through its log and the simulated Mac's journal, and stopped.
'use strict';

const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const BINARY =
  process.env.EMBERSLATE_BINARY || path.join(__dirname, '../../../build-test/emberslate');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// The pause between two looks at whether the program has started.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How many times the program is started on new ports when one of its ports was taken in the
// meantime: a port found free is only free until someone binds it, and the tests of other suites
// pick free ports too.
const PORT_TRIES = 5;

class Program {
  // options.settings: settings to write; options.profiles / activeProfile: a deck of the test's;
  // options.env: more environment variables for the program (the simulated Mac's, for example);
  // options.unpaired: no phone is paired yet (as on a first start).
  static async start(options = {}) {
    const p = new Program();
    p.extraEnv = options.env || {};
    p.home = fs.mkdtempSync(path.join(os.tmpdir(), 'emberslate-web-'));
    p.data = path.join(p.home, 'data');
    p.journalPath = path.join(p.home, 'journal');
    fs.mkdirSync(p.data, { recursive: true, mode: 0o700 });
    p.adminKey = crypto.randomBytes(24).toString('hex');
    p.phoneToken = crypto.randomBytes(24).toString('hex');
    p.deviceId = 'a1b2c3d4e5f6';
    const config = {
      version: 3,
      settings: {
        mediaStrip: true,
        ...(options.settings || {}),
      },
      adminKey: p.adminKey,
      devices: options.unpaired
        ? []
        : [
            {
              id: p.deviceId,
              name: 'Test phone',
              tokenHash: crypto.createHash('sha256').update(p.phoneToken).digest('hex'),
            },
          ],
    };
    if (options.profiles) {
      config.profiles = options.profiles;
      config.activeProfile = options.activeProfile || options.profiles[0].id;
    }
    for (let tries = 1; ; tries++) {
      p.adminPort = await freePort();
      p.httpsPort = await freePort();
      p.httpPort = await freePort();
      Object.assign(config.settings, {
        adminPort: p.adminPort,
        httpsPort: p.httpsPort,
        httpPort: p.httpPort,
      });
      fs.writeFileSync(path.join(p.data, 'config.json'), JSON.stringify(config, null, 2), {
        mode: 0o600,
      });
      if (await p.launch()) return p;
      await p.stop();
      if (tries === PORT_TRIES) {
        throw new Error(`EmberSlate found its ports taken ${tries} times: ${p.log()}`);
      }
    }
  }

  // Starts the program and waits until it listens on its three ports; gives false when one of
  // them was taken by someone else. The environment is built from nothing: no DISPLAY or
  // WAYLAND_DISPLAY reaches the program, so no test opens a window in a real desktop session.
  async launch() {
    const env = {
      PATH: process.env.PATH,
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_STATE_HOME: path.join(this.home, '.local/state'),
      EMBERSLATE_MACSIM_JOURNAL: this.journalPath,
      ...this.extraEnv,
    };
    this.output = '';
    // What this start writes to the log comes after what earlier starts wrote.
    const logged = this.log().length;
    this.child = spawn(BINARY, ['-data', this.data], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stdout.on('data', (d) => (this.output += d));
    this.child.stderr.on('data', (d) => (this.output += d));
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    const listening = [
      `listening: admin on 127.0.0.1:${this.adminPort}`,
      `listening: phone on 127.0.0.1:${this.httpsPort}`,
      `listening: landing on 127.0.0.1:${this.httpPort}`,
    ];
    // The settings port taken ends the program; the others leave it running without them.
    const inUse = (port) =>
      `cannot listen on 127.0.0.1:${port}: listen tcp 127.0.0.1:${port}: bind: ` +
      'Address already in use';
    const taken = [
      `settings page port ${this.adminPort} is in use`,
      inUse(this.httpsPort),
      inUse(this.httpPort),
    ];
    for (let i = 0; i < 300; i++) {
      const log = this.log().slice(logged);
      if (taken.some((line) => log.includes(line) || this.output.includes(line))) return false;
      if (listening.every((line) => log.includes(line))) {
        try {
          const r = await fetch(this.landingURL('/api/ping'));
          if (r.ok) return true;
        } catch {
          // not answering yet
        }
      }
      if (this.child.exitCode !== null) break;
      await sleep(50);
    }
    throw new Error(`EmberSlate did not start: ${this.output}${this.log().slice(logged)}`);
  }

  phoneURL(p = '/') {
    return `https://127.0.0.1:${this.httpsPort}${p}`;
  }
  adminURL(p = '/') {
    return `http://127.0.0.1:${this.adminPort}${p}`;
  }
  landingURL(p = '/') {
    return `http://127.0.0.1:${this.httpPort}${p}`;
  }
  get caPath() {
    return path.join(this.data, 'tls', 'ca.crt');
  }

  // A request of the settings page; gives the status and the JSON body.
  async admin(method, p, body) {
    const r = await fetch(this.adminURL(p), {
      method,
      headers: { 'X-EmberSlate-Admin': this.adminKey, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    let json = null;
    try {
      json = await r.json();
    } catch {
      // not JSON
    }
    return { status: r.status, body: json };
  }

  async changeSettings(change) {
    const current = await this.admin('GET', '/api/admin/settings');
    const next = { ...current.body.settings, ...change };
    const r = await this.admin('PUT', '/api/admin/settings', next);
    if (r.status !== 200) throw new Error(`settings not saved: ${JSON.stringify(r.body)}`);
  }

  journal() {
    try {
      return fs.readFileSync(this.journalPath, 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }
  log() {
    try {
      return fs.readFileSync(path.join(this.data, 'logs', 'emberslate.log'), 'utf8');
    } catch {
      return '';
    }
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    await this.exited;
  }

  // Stops the program and removes its folders.
  async dispose() {
    await this.stop();
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

module.exports = { Program, freePort };
