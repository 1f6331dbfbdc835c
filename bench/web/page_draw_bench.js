'use strict';
// CPU share of the page in headless Chromium while it draws: all of the browser's processes together,
// over 10 s, as a percentage of one core, for three cases:
//   idle    after Begin, no note (measured once the page has had 12 s to settle)
//   held    a note held (the default creature with endless lungs)
//   hidden  a note held while the document reports itself hidden (document.hidden and the
//           visibilitychange event stood in for: headless Chromium never hides a page)
// The page of this tree and that of another revision (--before REV, default main, taken with git show)
// run in the same browser, one after the other, each round alternating them; the medians are printed
// side by side. The whole run pins itself to core 7 (taskset). Run by hand (needs `npm ci` and Debian's
// chromium):
//
//   node bench/web/page_draw_bench.js [--before REV] [--case idle,held,hidden] [--seconds 10] [--rounds 3]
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
const CASES = arg('case', 'idle,held,hidden').split(',');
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

async function measure(browser, url, kind) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  const page = await context.newPage();
  await page.addInitScript(hideable);
  await page.goto(url);
  await page.click('#wake');
  await page.waitForFunction(() => node && analyser, null, { timeout: 15000 });
  if (kind === 'idle') {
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
  const t0 = treeTicks(pid);
  await wait(SECONDS * 1000);
  const share = (treeTicks(pid) - t0) * TICK / SECONDS;
  await context.close();
  return share;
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
        process.stderr.write(`${kind} ${name}: ${v.toFixed(1)} %\n`);
      }
    }
  }
  console.log(`CPU of headless Chromium (all processes), % of one core over ${SECONDS} s, median of ${ROUNDS}, core ${CORE}`);
  console.log('case     ' + pages.map((p) => p[0].padStart(12)).join(''));
  for (const kind of CASES) {
    console.log(kind.padEnd(9) + pages.map((p) => median(got[kind][p[0]]).toFixed(1).padStart(12)).join(''));
  }
  await browser.close();
  a.server.close();
  b.server.close();
  fs.rmSync(beforeDir, { recursive: true, force: true });
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
