// A stand-in for the product's download site: an https server with a certificate authority of its
// own (made with the openssl tool), serving a release manifest whose entries are signed with an
// Ed25519 release key made for the test. The program reaches it through the update variables.
'use strict';

const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');

function makeCertificates(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  run(
    'req',
    '-x509',
    '-newkey',
    'ec',
    '-pkeyopt',
    'ec_paramgen_curve:P-256',
    '-nodes',
    '-keyout',
    'ca.key',
    '-out',
    'ca.pem',
    '-days',
    '2',
    '-subj',
    '/CN=Test release authority',
  );
  run(
    'req',
    '-newkey',
    'ec',
    '-pkeyopt',
    'ec_paramgen_curve:P-256',
    '-nodes',
    '-keyout',
    'server.key',
    '-out',
    'server.csr',
    '-subj',
    '/CN=127.0.0.1',
  );
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  run(
    'x509',
    '-req',
    '-in',
    'server.csr',
    '-CA',
    'ca.pem',
    '-CAkey',
    'ca.key',
    '-CAcreateserial',
    '-out',
    'server.pem',
    '-days',
    '2',
    '-extfile',
    'ext.cnf',
  );
}

class ReleaseServer {
  static async start() {
    const s = new ReleaseServer();
    s.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'emberslate-release-'));
    makeCertificates(s.dir);
    const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
    s.privateKey = privateKey;
    // The raw 32 bytes are the last ones of the key's DER form.
    s.publicKeyBase64 = publicKey
      .export({ type: 'spki', format: 'der' })
      .subarray(-32)
      .toString('base64');
    s.manifest = null;
    s.down = false;
    s.requests = 0;
    s.server = https.createServer(
      {
        key: fs.readFileSync(path.join(s.dir, 'server.key')),
        cert: fs.readFileSync(path.join(s.dir, 'server.pem')),
      },
      (req, res) => {
        s.requests++;
        if (s.down) {
          req.socket.destroy(); // as a site that cannot be reached
          return;
        }
        if (req.url === '/latest.json' && s.manifest) {
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify(s.manifest));
        } else {
          res.writeHead(404);
          res.end();
        }
      },
    );
    await new Promise((resolve) => s.server.listen(0, '127.0.0.1', resolve));
    s.port = s.server.address().port;
    return s;
  }

  get url() {
    return `https://127.0.0.1:${this.port}`;
  }

  // The program's variables that point its update checker here.
  env() {
    return {
      EMBERSLATE_UPDATE_MANIFEST: `${this.url}/latest.json`,
      EMBERSLATE_UPDATE_KEY: this.publicKeyBase64,
      EMBERSLATE_UPDATE_CA: path.join(this.dir, 'ca.pem'),
    };
  }

  // Publishes `version` with one signed disk image entry.
  publish({ version, date, notes }) {
    const bytes = Buffer.from(`EmberSlate ${version} disk image`);
    const file = {
      name: `EmberSlate-${version}.dmg`,
      kind: 'dmg',
      arch: '',
      size: bytes.length,
      sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
      url: `${this.url}/EmberSlate-${version}.dmg`,
    };
    const message = `emberslate-update-v1\n${version}\n${file.name}\n${file.sha256}\n${file.url}`;
    file.sig = crypto.sign(null, Buffer.from(message), this.privateKey).toString('base64');
    this.manifest = { product: 'EmberSlate', version, date, notes, files: [file] };
  }

  async stop() {
    if (this.server.listening) {
      this.server.closeAllConnections();
      await new Promise((resolve) => this.server.close(resolve));
    }
  }

  async dispose() {
    await this.stop();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

module.exports = { ReleaseServer };
