'use strict';
// CPU share of the page in headless Chromium while it draws: all of the browser's processes together,
// over 10 s, as a percentage of one core, for three cases:
//   idle    after Begin, no note (measured once the page has had 12 s to settle)
//   held    a note held (the default creature with endless lungs)
//   hidden  a note held while the document reports itself hidden (document.hidden and the
//           visibilitychange event stood in for: headless Chromium never hides a page)
//   batches the page as inside the plug-in: the bridge with a stand-in backend that sends a batch of a
//           sounding voice (telemetry, fold frames and a spectrum that change with every batch) every
//           33 ms; also prints the frames that drew and the canvas pixels drawn per second
// The page of this tree and that of another revision (--before REV, default main, taken with git show)
// run in the same browser, one after the other, each round alternating them; the medians are printed
// side by side. The whole run pins itself to core 7 (taskset). Run by hand (needs `npm ci` and Debian's
// chromium):
//
//   node bench/web/page_draw_bench.js [--before REV] [--case idle,held,hidden,batches] [--seconds 10] [--rounds 3]
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const { chromium } = require('playwright-core');
const { serve, ROOT, WEB, CHROMIUM } = require('../../tests/web/lib/browser.js');

const CORE = '7';

function arg(name, def) {
  const i = process.argv.indexOf('--' + name);
  return i >= 0 ? process.argv[i + 1] : def;
}

// Runs again under taskset when not pinned yet; the browser's processes inherit the pinning.
if (process.env.GORRAKIN_BENCH_PINNED !== '1') {
  const r = spawnSync('taskset', ['-c', CORE, process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit', env: { ...process.env, GORRAKIN_BENCH_PINNED: '1' },
  });
  process.exit(r.status === null ? 1 : r.status);
}

const SECONDS = Number(arg('seconds', 10));
const ROUNDS = Number(arg('rounds', 3));
const CASES = arg('case', 'idle,held,hidden,batches').split(',');
const BEFORE = arg('before', 'main');
const FILES = ['index.html', 'bridge.js', 'app.js', 'dsp.js', 'ir.js', 'presets.js'];
const TICK = 100 / Number(execFileSync('getconf', ['CLK_TCK']).toString());

// The page files of a revision, with the model's WebAssembly files where that revision has them.
function pageOf(rev) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gorrakin-page-'));
  const list = execFileSync('git', ['-C', ROOT, 'ls-tree', '-r', '--name-only', rev, 'web/']).toString().split('\n');
  for (const f of list) {
    if (!f || !(FILES.includes(path.basename(f)) || f.startsWith('web/wasm/'))) continue;
    const out = path.join(dir, path.relative('web', f));
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(out, execFileSync('git', ['-C', ROOT, 'show', rev + ':' + f], { maxBuffer: 1 << 26 }));
  }
  return dir;
}

// CPU ticks (user + system) of all descendants of a process.
function treeTicks(pid) {
  const kids = {};
  const stat = {};
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    let s;
    try { s = fs.readFileSync('/proc/' + d + '/stat', 'utf8'); } catch { continue; }
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    stat[d] = Number(f[11]) + Number(f[12]);
    (kids[f[1]] = kids[f[1]] || []).push(d);
  }
  let sum = 0;
  const walk = (p) => { sum += stat[p] || 0; (kids[p] || []).forEach(walk); };
  (kids[String(pid)] || []).forEach(walk);
  return sum;
}

function hideable() {
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true, get: () => (hidden ? 'hidden' : 'visible'),
  });
  window.__setHidden = (h) => {
    hidden = h;
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

// Before the page's scripts, for the batches case: the start-up global, a stand-in JUCE backend that
// sends a batch every 33 ms once the page has said hello, the bridge, and counters of the frames that
// drew and of the canvas area they drew (per canvas and frame, the box of its rectangle fills, scrolls
// and column puts).
function inPlugin(bridge) {
  window.__GK__ = { sr: 48000, standalone: false, saved: null, user: null };
  const listeners = [];
  let timer = null, n = 0;
  const b64 = (a) => btoa(String.fromCharCode.apply(null, a));
  const batch = () => {
    n++;
    const area = [1.2, 2.5, 4, 5.1, 4.2, 3, 2.2, 1.6].map((a, i) => a * (1 + 0.1 * Math.sin(n * 0.3 + i)));
    const st = [];
    for (let f = 0; f < 24; f++) {
      for (let k = 0; k < 10; k++) st.push(0.02 * Math.max(0, Math.sin((f / 24 + k * 0.01) * 2 * Math.PI)));
      st.push(0.01);
    }
    const spec = new Uint8Array(2048);
    for (let i = 1; i < 2048; i++) {
      const h = (i % 16) < 2 ? 200 : 60;
      spec[i] = Math.max(0, Math.min(255, h - i / 20 + 20 * Math.sin(n * 0.2 + i * 0.05)));
    }
    const d = { t: 'tele', area, jaw: 0.6, lung: 0.5 + 0.4 * Math.sin(n * 0.01), ps: 0.02, f0: 220, amin: 0.02,
      eff: 0.7, growl: 0, inh: 0, st };
    const m = JSON.stringify({ t: 'batch', list: [{ t: 'tele', d }, { t: 'spec', b: b64(spec) }, { t: 'held', n: [] }] });
    listeners.forEach((fn) => fn(JSON.parse(m)));
  };
  window.__JUCE__ = {
    initialisationData: { inDaw: [true] },
    backend: {
      emitEvent(name, v) {
        if (name === 'toPlugin' && v && v.type === 'hello' && !timer) timer = setInterval(batch, 33);
      },
      addEventListener(name, fn) { if (name === 'fromPlugin') listeners.push(fn); },
    },
  };
  window.__frames = 0;
  window.__area = 0;
  let drew = false;
  const open = new Set();
  // Each canvas's drawn box in a frame: the union of its fills of rectangles, scrolls and column puts
  // (every drawing here starts with a fill of the box it paints).
  const flush = () => {
    open.forEach((c) => { const b = c.__box; window.__area += Math.max(0, b[2] - b[0]) * Math.max(0, b[3] - b[1]); });
    open.clear();
  };
  const mark = (c, x, y, w, h) => {
    if (!open.has(c)) { open.add(c); c.__box = [c.width, c.height, 0, 0]; }
    const b = c.__box;
    b[0] = Math.max(0, Math.min(b[0], x)); b[1] = Math.max(0, Math.min(b[1], y));
    b[2] = Math.min(c.width, Math.max(b[2], x + w)); b[3] = Math.min(c.height, Math.max(b[3], y + h));
  };
  window.__drawn = () => { flush(); return [window.__frames, window.__area]; };
  const P = CanvasRenderingContext2D.prototype;
  ['fillRect', 'fill', 'stroke', 'fillText', 'drawImage', 'putImageData'].forEach((name) => {
    const f = P[name];
    P[name] = function (a, b, c, d) {
      if (!drew) {
        drew = true;
        window.__frames++;
        requestAnimationFrame(() => { drew = false; flush(); });
      }
      if (name === 'fillRect') mark(this.canvas, a, b, c, d);
      else if (name === 'drawImage' || name === 'putImageData') mark(this.canvas, b, c, a.width, a.height);
      return f.apply(this, arguments);
    };
  });
  (0, eval)(bridge);
}

async function measure(browser, url, kind) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  const page = await context.newPage();
  await page.addInitScript(hideable);
  if (kind === 'batches') {
    const dir = url.replace(/index\.html$/, '');
    const bridge = await (await fetch(dir + 'bridge.js')).text();
    await page.addInitScript(inPlugin, bridge);
  }
  await page.goto(url);
  if (kind !== 'batches') await page.click('#wake');
  await page.waitForFunction(() => node && analyser, null, { timeout: 15000 });
  if (kind === 'batches') {
    await page.evaluate(() => setUser('lungs', 30));
    await wait(2000);
  } else if (kind === 'idle') {
    await wait(12000);
  } else {
    await page.evaluate(() => { setUser('lungs', 30); window.Gorrakin.noteOn(60, 110); });
    await wait(2000);
    if (kind === 'hidden') {
      await page.evaluate(() => window.__setHidden(true));
      await wait(1000);
    }
  }
  const pid = browser.__pid;
  const count = () => page.evaluate(() => (window.__drawn ? window.__drawn() : [0, 0]));
  const c0 = await count();
  const t0 = treeTicks(pid);
  await wait(SECONDS * 1000);
  const share = (treeTicks(pid) - t0) * TICK / SECONDS;
  const c1 = await count();
  await context.close();
  return { share, frames: (c1[0] - c0[0]) / SECONDS, area: (c1[1] - c0[1]) / SECONDS };
}

const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

(async () => {
  const beforeDir = pageOf(BEFORE);
  const a = await serve(beforeDir);
  const b = await serve(WEB);
  const browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required', '--disable-dev-shm-usage',
      '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
  browser.__pid = process.pid;
  const pages = [[BEFORE, a.url + 'index.html'], ['this tree', b.url + 'index.html']];
  const got = {};
  for (const kind of CASES) {
    for (let r = 0; r < ROUNDS; r++) {
      const order = r % 2 ? pages.slice().reverse() : pages;
      for (const [name, url] of order) {
        const v = await measure(browser, url, kind);
        ((got[kind] = got[kind] || {})[name] = got[kind][name] || []).push(v);
        const drawn = kind === 'batches' ? `, ${v.frames.toFixed(1)} frames drew/s, ${(v.area / 1e6).toFixed(2)} Mpx/s` : '';
        process.stderr.write(`${kind} ${name}: ${v.share.toFixed(1)} %${drawn}\n`);
      }
    }
  }
  console.log(`CPU of headless Chromium (all processes), % of one core over ${SECONDS} s, median of ${ROUNDS}, core ${CORE}`);
  console.log('case     ' + pages.map((p) => p[0].padStart(12)).join(''));
  const med = (kind, name, k) => median(got[kind][name].map((v) => v[k]));
  for (const kind of CASES) {
    console.log(kind.padEnd(9) + pages.map((p) => med(kind, p[0], 'share').toFixed(1).padStart(12)).join(''));
    if (kind === 'batches') {
      console.log('  frames drew/s ' + pages.map((p) => med(kind, p[0], 'frames').toFixed(1).padStart(12)).join(''));
      console.log('  Mpx drawn/s   ' + pages.map((p) => (med(kind, p[0], 'area') / 1e6).toFixed(2).padStart(12)).join(''));
    }
  }
  await browser.close();
  a.server.close();
  b.server.close();
  fs.rmSync(beforeDir, { recursive: true, force: true });
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
