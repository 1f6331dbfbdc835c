'use strict';
// Shared harness for the page's browser tests: Debian's chromium, headless, driven by playwright-core.
// One browser per test file; the page comes from a tiny static server on 127.0.0.1 or from file://.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const WEB = path.join(ROOT, 'web');
const ARTEFACTS = path.join(ROOT, 'build', 'release', 'test-artefacts');
const CHROMIUM = process.env.GORRAKIN_CHROMIUM || '/usr/bin/chromium';

const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--autoplay-policy=no-user-gesture-required',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-default-apps',
  '--disable-sync',
  '--disable-extensions',
  '--no-first-run',
  '--no-default-browser-check',
  '--metrics-recording-only',
  '--disable-dev-shm-usage',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.wav': 'audio/wav',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Serves the web/ folder read-only; nothing outside it.
function serve(dir = WEB) {
  return new Promise((resolve, reject) => {
    const server = http.createServer((req, res) => {
      let rel;
      try {
        rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      } catch {
        res.writeHead(400).end();
        return;
      }
      if (rel === '/favicon.ico') {
        res.writeHead(204).end();
        return;
      }
      if (rel.endsWith('/')) rel += 'index.html';
      const file = path.resolve(dir, '.' + rel);
      if (!file.startsWith(dir + path.sep)) {
        res.writeHead(403).end();
        return;
      }
      fs.readFile(file, (err, data) => {
        if (err) {
          res.writeHead(404).end();
          return;
        }
        res.writeHead(200, {
          'content-type': TYPES[path.extname(file)] || 'application/octet-stream',
          'cache-control': 'no-store',
        });
        res.end(data);
      });
    });
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ server, url: `http://127.0.0.1:${port}/` });
    });
  });
}

// Starts one browser (and the static server) for a test file.
// Returns { browser, url, fileUrl, newPage, shot, close }.
async function launch() {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
  const { server, url } = await serve();
  const fileUrl = 'file://' + path.join(WEB, 'index.html');

  // Opens a page in a fresh context. Options: viewport {width, height}, url (default: the server's
  // index.html), init (a function or source run before the page's scripts), initArg.
  // Returns { page, context, errors }: errors collects uncaught page errors and console errors.
  async function newPage(opts = {}) {
    const context = await browser.newContext({
      viewport: opts.viewport || { width: 1600, height: 1000 },
      acceptDownloads: true,
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push('console: ' + m.text());
    });
    if (opts.init) await page.addInitScript(opts.init, opts.initArg);
    await page.goto(opts.url || url + 'index.html');
    return { page, context, errors };
  }

  // Saves a full-page screenshot as build/release/test-artefacts/<name>.png and returns its path.
  async function shot(page, name) {
    const file = path.join(ARTEFACTS, name.replace(/[^A-Za-z0-9._-]/g, '_') + '.png');
    await page.screenshot({ path: file, fullPage: true });
    return file;
  }

  async function close() {
    await browser.close().catch(() => {});
    await new Promise((r) => server.close(() => r()));
  }

  return { browser, url, fileUrl, newPage, shot, close, artefacts: ARTEFACTS };
}

// Reads a 16-bit or 32-bit-float PCM WAV file: { rate, channels, bits, format, byteRate, blockAlign,
// riffSize, dataSize, frames, data: Float32Array[] per channel }.
function readWav(buf) {
  const b = Buffer.isBuffer(buf) ? buf : Buffer.from(buf);
  if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') {
    throw new Error('not a RIFF/WAVE file');
  }
  const out = { riffSize: b.readUInt32LE(4) };
  let at = 12;
  while (at + 8 <= b.length) {
    const id = b.toString('ascii', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    const body = at + 8;
    if (id === 'fmt ') {
      out.format = b.readUInt16LE(body);
      out.channels = b.readUInt16LE(body + 2);
      out.rate = b.readUInt32LE(body + 4);
      out.byteRate = b.readUInt32LE(body + 8);
      out.blockAlign = b.readUInt16LE(body + 12);
      out.bits = b.readUInt16LE(body + 14);
    } else if (id === 'data') {
      out.dataOffset = body;
      out.dataSize = size;
      break;
    }
    at = body + size + (size & 1);
  }
  if (out.dataOffset === undefined || !out.channels) throw new Error('no fmt or data chunk');
  const bytes = out.bits / 8;
  out.frames = Math.floor(out.dataSize / (bytes * out.channels));
  out.data = [];
  for (let c = 0; c < out.channels; c++) out.data.push(new Float32Array(out.frames));
  for (let i = 0; i < out.frames; i++) {
    for (let c = 0; c < out.channels; c++) {
      const o = out.dataOffset + (i * out.channels + c) * bytes;
      let v;
      if (out.format === 3 && out.bits === 32) v = b.readFloatLE(o);
      else if (out.bits === 16) v = b.readInt16LE(o) / 32768;
      else if (out.bits === 24) v = b.readIntLE(o, 3) / 8388608;
      else if (out.bits === 32) v = b.readInt32LE(o) / 2147483648;
      else throw new Error('unsupported sample format');
      out.data[c][i] = v;
    }
  }
  return out;
}

module.exports = { launch, serve, readWav, ROOT, WEB, ARTEFACTS, CHROMIUM };
