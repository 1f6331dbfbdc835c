'use strict';
// The page's drawing loop in chromium: a frame draws only what changed, an idle page stops drawing,
// a hidden document draws nothing, and what is drawn is what drawing every frame would show.
// Most cases run the page against the bridge with a stand-in JUCE backend and animation frames stepped
// by the test, so that two pages can be given the very same inputs, frame by frame.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, WEB } = require('./lib/browser.js');

const BRIDGE = fs.readFileSync(path.join(WEB, 'bridge.js'), 'utf8');

// Before the page's scripts: counts the drawing calls per live canvas, lets the test hide the
// document, and (opts.step) queues animation frames for the test to run. With opts.everyFrame the
// page's own loop is never called back; each step draws all four drawings instead, as a loop that
// redraws everything on every frame does. opts.bridge: the bridge with a stand-in backend.
function initScript(opts) {
  window.__draws = { sono: 0, throat: 0, env: 0, pad: 0 };
  const which = (cv) => (cv.id === 'sono' || cv.id === 'throat' || cv.id === 'env' ? cv.id
    : cv.parentElement && cv.parentElement.classList.contains('pad') ? 'pad' : null);
  const P = CanvasRenderingContext2D.prototype;
  ['fillRect', 'strokeRect', 'fill', 'stroke', 'fillText', 'drawImage', 'putImageData'].forEach((name) => {
    const f = P[name];
    P[name] = function () {
      const w = which(this.canvas);
      if (w) window.__draws[w]++;
      return f.apply(this, arguments);
    };
  });
  window.__drawTotal = () => Object.values(window.__draws).reduce((a, b) => a + b, 0);

  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true, get: () => (hidden ? 'hidden' : 'visible'),
  });
  window.__setHidden = (h) => {
    hidden = h;
    document.dispatchEvent(new Event('visibilitychange'));
  };

  if (opts.step) {
    let queue = [], now = 0;
    window.requestAnimationFrame = (cb) => { queue.push(cb); return queue.length; };
    window.__queued = () => queue.length;
    window.__step = (n) => {
      for (let i = 0; i < n; i++) {
        now += 1000 / 60;
        const list = queue;
        queue = [];
        for (const cb of list) {
          if (opts.everyFrame && cb === window.frameDue) continue;
          cb(now);
        }
        if (opts.everyFrame) {
          [window.drawSono, window.drawThroat, window.drawEnv, window.drawPads].forEach((d) => {
            try { d(); } catch (e) { /* as the loop does */ }
          });
        }
      }
    };
  }

  if (opts.bridge) {
    window.__GK__ = { sr: 48000, standalone: false, saved: null, user: null };
    const listeners = [];
    window.__JUCE__ = {
      initialisationData: { inDaw: [true] },
      backend: { emitEvent() {}, addEventListener(name, fn) { if (name === 'fromPlugin') listeners.push(fn); } },
    };
    window.__fromPlugin = (m) => listeners.forEach((fn) => fn(JSON.parse(JSON.stringify(m))));
    (0, eval)(opts.bridge);
  }
}

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

async function openStepped(everyFrame) {
  const r = await b.newPage({ init: initScript, initArg: { step: true, everyFrame, bridge: BRIDGE } });
  await r.page.waitForFunction(() => typeof analyser !== 'undefined' && analyser && node);
  return r;
}

const step = (page, n) => page.evaluate((n) => window.__step(n), n);

// Telemetry: a voice at rest, and one that sounds, whose 24 fold frames are all alike (so that the
// replay's phase does not matter).
const CAT = [1.2, 2.5, 4, 5.1, 4.2, 3, 2.2, 1.6];
const REST = { t: 'tele', area: CAT, jaw: 0.3, lung: 1, ps: 0, f0: 0, amin: 0.05, eff: 0, growl: 0, inh: 0,
  st: new Array(264).fill(0) };
const SLICE = [0.01, 0.012, 0.02, 0.018, 0.03, 0.028, 0.02, 0.022, 0.01, 0.012, 0.015];
const LIVE = { t: 'tele', area: [1.4, 2.9, 4.6, 6, 5.5, 6.2, 7, 8.5], jaw: 0.7, lung: 0.6, ps: 0.02, f0: 380,
  amin: 0.02, eff: 0.7, growl: 0.3, inh: 0, st: [].concat(...new Array(24).fill(SLICE)) };
const bytes = (f) => Buffer.from(Array.from({ length: 2048 }, (_, i) => f(i))).toString('base64');
const BAND = bytes((i) => (i >= 40 && i < 160 ? 90 + (i % 7) * 20 : i < 400 ? 20 : 0));
const SILENT = bytes(() => 0);

function batch(page, tele, spec) {
  return page.evaluate(([t, s]) => window.__fromPlugin({ t: 'batch', list: [{ t: 'tele', d: t }, { t: 'spec', b: s }] }),
    [tele, spec]);
}

// Every live canvas that is shown, as PNG text, named.
function canvases(page) {
  return page.evaluate(() => {
    const out = {};
    const shown = (cv) => !cv.closest('[hidden]');
    ['sono', 'throat', 'env'].forEach((id) => {
      const cv = document.getElementById(id);
      if (shown(cv)) out[id] = cv.toDataURL();
    });
    document.querySelectorAll('#pads canvas').forEach((cv, i) => { if (shown(cv)) out['pad' + i] = cv.toDataURL(); });
    return out;
  });
}

// Where two canvas pictures (PNG texts) differ: the count of pixels and the first one.
function difference(page, a, b) {
  return page.evaluate(async ([a, b]) => {
    const read = async (u) => {
      const im = new Image();
      im.src = u;
      await im.decode();
      const cv = document.createElement('canvas');
      cv.width = im.width;
      cv.height = im.height;
      const c = cv.getContext('2d');
      c.drawImage(im, 0, 0);
      return c.getImageData(0, 0, im.width, im.height);
    };
    const [x, y] = [await read(a), await read(b)];
    let n = 0, first = null;
    for (let i = 0; i < x.data.length; i += 4) {
      if (x.data[i] !== y.data[i] || x.data[i + 1] !== y.data[i + 1] || x.data[i + 2] !== y.data[i + 2] || x.data[i + 3] !== y.data[i + 3]) {
        if (!first) first = [(i / 4) % x.width, Math.floor(i / 4 / x.width), Array.from(x.data.slice(i, i + 4)), Array.from(y.data.slice(i, i + 4))];
        n++;
      }
    }
    return n + ' pixels differ, the first at ' + JSON.stringify(first);
  }, [a, b]);
}

async function canvasPoint(page, sel, x, y) {
  return page.evaluate(([sel, x, y]) => {
    const cv = document.querySelector(sel);
    const r = cv.getBoundingClientRect();
    return { x: r.left + x * r.width / cv.width, y: r.top + y * r.height / cv.height };
  }, [sel, x, y]);
}

// The same inputs, frame by frame, for a page; calls check(name) at each state worth comparing.
async function scenario(page, check) {
  // The call shape's drift line moves with every frame it is drawn; without drift it is still.
  await page.evaluate(() => setUser('drift', 0));
  await step(page, 30);
  await check('just after Begin');
  await step(page, 450);
  await check('idle after Begin');
  for (let i = 0; i < 30; i++) {
    await batch(page, LIVE, BAND);
    await step(page, 2);
  }
  await check('held note');
  // a note whose throat (at times far wider than at rest), lungs, breath and growl move with every
  // batch, then with a throat handle hovered
  const moving = (i) => {
    const f = 1 + 0.6 * Math.sin(i * 0.9), wide = i % 5 === 4 ? 4 : 1;
    return { ...LIVE, area: LIVE.area.map((a, k) => a * wide * (k % 2 ? f : 2 - f)), lung: 0.9 - 0.03 * i,
      growl: i % 6 < 3 ? 0.3 + 0.02 * i : 0, inh: i % 8 === 7 ? 0.5 : 0, ps: i % 10 === 9 ? 0.0004 : 0.02 + 0.001 * i };
  };
  for (let i = 0; i < 24; i++) {
    await batch(page, moving(i), BAND);
    await step(page, 2);
  }
  await check('a note that moves');
  const jh = await page.evaluate(() => thrHandles().find((e) => e.id === 'jaw'));
  const jp = await canvasPoint(page, '#throat', jh.x, jh.y);
  await page.mouse.move(jp.x, jp.y);
  for (let i = 24; i < 40; i++) {
    await batch(page, moving(i), BAND);
    await step(page, 2);
  }
  await check('a note that moves, a throat handle hovered');
  await page.mouse.move(2, 2);
  for (let i = 0; i < 10; i++) {
    await batch(page, REST, SILENT);
    await step(page, 2);
  }
  await step(page, 40);
  await check('just after the note');
  await step(page, 460);
  await check('idle after the note');
  await page.evaluate(() => setUser('jaw', 0.55));
  await step(page, 3);
  await check('a control moved');
  await page.evaluate(() => { mval.fury = 0.5; applyMacros(); });
  await step(page, 3);
  await check('a macro moved');
  const h = await page.evaluate(() => envHandles().find((e) => e.id === 'attack'));
  const p = await canvasPoint(page, '#env', h.x, h.y);
  await page.mouse.move(p.x, p.y);
  await step(page, 3);
  await check('a call-shape handle hovered');
  const q = await canvasPoint(page, '#env', h.x + 40, h.y + 4);
  await page.mouse.down();
  await page.mouse.move(q.x, q.y, { steps: 4 });
  await page.mouse.up();
  await step(page, 3);
  await check('a call-shape handle dragged');
  await page.mouse.move(2, 2);
  await page.click('.seg.view button[data-v="all"]');
  await step(page, 3);
  const pad = await canvasPoint(page, '#pads .pad:nth-child(2) canvas', 60, 30);
  await page.mouse.move(pad.x, pad.y);
  await step(page, 3);
  await check('all controls, a pad hovered');
  for (let i = 0; i < 5; i++) {
    await batch(page, LIVE, BAND);
    await step(page, 2);
  }
  await check('all controls, a note');
  await page.mouse.move(2, 2);
  await page.click('.seg.view button[data-v="std"]');
  await step(page, 3);
  await check('back to the standard view');
}

test('what is drawn is what drawing every frame shows, in every state', async () => {
  const ref = await openStepped(true);
  const got = await openStepped(false);
  // A page may hold back the frames that bring nothing new: each state is compared at the frame where
  // that page has drawn them, the reference page stepping as many frames.
  const seen = {};
  const extra = {};
  const states = [];
  await scenario(got.page, async (name) => {
    states.push(name);
    extra[name] = 0;
    while (await got.page.evaluate(() => typeof lagFrames !== 'undefined' && lagFrames > 0)) {
      assert.ok(++extra[name] < 3, `${name}: drawn within three frames`);
      await step(got.page, 1);
    }
    seen[name] = await canvases(got.page);
    if (name.startsWith('idle')) {
      assert.equal(await got.page.evaluate(() => window.__queued()), 0, `no frame asked for: ${name}`);
    }
  });
  await scenario(ref.page, async (name) => {
    await step(ref.page, extra[name]);
    const want = await canvases(ref.page), now = seen[name];
    assert.deepEqual(Object.keys(now), Object.keys(want), name);
    for (const k of Object.keys(now)) {
      if (now[k] !== want[k]) assert.fail(`${k}, ${name}: ${await difference(got.page, now[k], want[k])}`);
    }
  });
  assert.equal(states.length, 14);
  assert.deepEqual(ref.errors, []);
  assert.deepEqual(got.errors, []);
  await ref.context.close();
  await got.context.close();
});

// Steps frames until the page asks for none (at most n).
async function settle(page, n = 2000) {
  for (let i = 0; i < n; i += 50) {
    if (await page.evaluate(() => window.__queued()) === 0) return;
    await step(page, 50);
  }
  assert.fail('the page never stopped asking for frames');
}

test('each input draws only its drawing, once; an idle page draws nothing', async () => {
  const { page, context, errors } = await openStepped(false);
  await settle(page);
  const count = async (f) => {
    await page.evaluate(() => Object.keys(window.__draws).forEach((k) => { window.__draws[k] = 0; }));
    await f();
    await step(page, 20);
    return page.evaluate(() => {
      const d = Object.assign({}, window.__draws);
      Object.keys(d).forEach((k) => { d[k] = d[k] > 0; });
      return d;
    });
  };
  const none = { sono: false, throat: false, env: false, pad: false };
  assert.deepEqual(await count(async () => {}), none, 'nothing changes, nothing is drawn');
  // the same telemetry and a silent spectrum again, as an idle voice sends them
  await batch(page, REST, SILENT);
  await step(page, 200);
  await settle(page);
  assert.deepEqual(await count(() => batch(page, REST, SILENT)), none, 'idle telemetry');
  // at rest the soft walls move the areas a little (by a factor within 1 -+ 0.08 (1 - stiffness)):
  // not drawn; a move beyond that is
  const wall = await page.evaluate(() => 0.08 * (1 - params.stiffness));
  const by = (f) => ({ ...REST, area: REST.area.map((a, i) => (i === 3 ? a * f : a)) });
  assert.deepEqual(await count(() => batch(page, by((1 + 0.9 * wall) / (1 - 0.9 * wall)), SILENT)), none, 'a wobble');
  assert.deepEqual(await count(() => batch(page, by(1 - 0.9 * wall), SILENT)), none, 'another');
  assert.deepEqual(await count(() => batch(page, by(1 + 2.2 * wall), SILENT)), { ...none, throat: true }, 'beyond');
  await settle(page);
  await batch(page, REST, SILENT);
  await settle(page);
  const open = { ...REST, area: REST.area.map((a, i) => (i > 4 ? a * 3 : a)) };
  assert.deepEqual(await count(() => batch(page, open, SILENT)), { ...none, throat: true }, 'the mouth opens');
  await settle(page);
  assert.deepEqual(await count(() => batch(page, { ...open, lung: 0.5 }, SILENT)), { ...none, throat: true }, 'air');
  await settle(page);
  // broken telemetry (not numbers, as a worklet can post them) is drawn once, not again while it stays so
  const sendBroken = () => page.evaluate((t) => {
    const m = JSON.parse(JSON.stringify(t));
    m.area[2] = NaN;
    m.ps = NaN;
    onNodeMessage({ data: m });
  }, { ...open, lung: 0.5 });
  assert.deepEqual(await count(sendBroken), { ...none, throat: true }, 'broken');
  await settle(page);
  assert.deepEqual(await count(sendBroken), none, 'the same broken telemetry');
  await batch(page, { ...open, lung: 0.5 }, SILENT);
  await settle(page);
  // controls: the drawings of the standard view; the pads wait for theirs
  assert.deepEqual(await count(() => page.evaluate(() => setUser('attack', 0.1))),
    { ...none, throat: true, env: true }, 'a control');
  await settle(page);
  assert.deepEqual(await count(() => page.evaluate(() => setParam('attack', 0.1))), none, 'no change of value');
  const h = await page.evaluate(() => thrHandles().find((e) => e.id === 'lungs'));
  const p = await canvasPoint(page, '#throat', h.x, h.y);
  assert.deepEqual(await count(() => page.mouse.move(p.x, p.y)), { ...none, throat: true }, 'a handle hovered');
  await settle(page);
  assert.deepEqual(await count(() => page.mouse.move(p.x + 1, p.y)), none, 'the same handle still hovered');
  assert.deepEqual(await count(() => page.mouse.move(2, 2)), { ...none, throat: true }, 'hover ends');
  await settle(page);
  assert.deepEqual(await count(() => page.click('.seg.view button[data-v="all"]')),
    { ...none, throat: true, pad: true }, 'the pads drawn when shown');
  await settle(page);
  assert.deepEqual(await count(() => page.click('.seg.view button[data-v="std"]')),
    { ...none, throat: true, env: true }, 'the call shape drawn when shown');
  await settle(page);
  // a sounding voice: the throat and the sonogram are drawn in the frame after each input, the frame
  // after that only moves them on; without input they are drawn every third frame; until the sound
  // has died away
  const drawn = [];
  for (let i = 0; i < 12; i++) {
    if (i < 6 && i % 2 === 0) await batch(page, LIVE, BAND);
    await page.evaluate(() => Object.keys(window.__draws).forEach((k) => { window.__draws[k] = 0; }));
    await step(page, 1);
    const d = await page.evaluate(() => [window.__draws.sono > 0, window.__draws.throat > 0]);
    assert.equal(d[0], d[1], `frame ${i}: both or neither`);
    drawn.push(d[0] ? 1 : 0);
  }
  assert.deepEqual(drawn, [1, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0], 'frames drawn');
  await batch(page, REST, SILENT);
  await step(page, 400);
  assert.ok(await page.evaluate(() => window.__queued()) > 0, 'the sonogram still scrolls the note out');
  await settle(page);
  assert.deepEqual(await count(async () => {}), none, 'quiet again');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a hidden document draws nothing; shown again, it draws at once', async () => {
  const { page, context, errors } = await openStepped(false);
  await settle(page);
  await page.evaluate(() => {
    window.__setHidden(true);
    Object.keys(window.__draws).forEach((k) => { window.__draws[k] = 0; });
  });
  for (let i = 0; i < 10; i++) {
    await batch(page, LIVE, BAND);
    await step(page, 2);
  }
  await page.evaluate(() => setUser('jaw', 0.7));
  await page.click('.seg.view button[data-v="all"]');
  await page.click('.seg.view button[data-v="std"]');
  await step(page, 20);
  assert.equal(await page.evaluate(() => window.__drawTotal()), 0, 'no drawing while hidden');
  assert.equal(await page.evaluate(() => window.__queued()), 0, 'no frame asked for while hidden');
  await page.evaluate(() => window.__setHidden(false));
  assert.ok(await page.evaluate(() => window.__queued()) > 0, 'a frame is asked for when shown');
  await step(page, 1);
  const d = await page.evaluate(() => Object.assign({}, window.__draws));
  assert.ok(d.sono > 0 && d.throat > 0 && d.env > 0, JSON.stringify(d));
  // and the sounding voice goes on being drawn
  await batch(page, LIVE, BAND);
  await step(page, 5);
  assert.ok(await page.evaluate(() => window.__queued()) > 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('in a browser: the page\'s own voice at rest stops the drawing; a note and a hidden document', async () => {
  const { page, context, errors } = await b.newPage({ init: initScript, initArg: {} });
  await page.click('#wake');
  await page.waitForFunction(() => node && analyser, null, { timeout: 10000 });
  // Settled: no frame asked for and no drawing between two looks a quarter second apart.
  const settled = () => page.waitForFunction(() => {
    const n = window.__drawTotal();
    const still = !drawQueued && n === window.__lastTotal;
    window.__lastTotal = n;
    return still;
  }, null, { polling: 250, timeout: 40000 });
  await settled();
  const tele0 = await page.evaluate(() => {
    window.__teles = 0;
    const f = node.port.onmessage;
    node.port.onmessage = (e) => { if (e.data && e.data.t === 'tele') window.__teles++; f(e); };
    return window.__drawTotal();
  });
  // a voice at rest sends its telemetry once, and nothing is drawn
  await page.waitForTimeout(1000);
  assert.ok(await page.evaluate(() => window.__teles) <= 1, 'telemetry at rest');
  assert.equal(await page.evaluate(() => window.__drawTotal()), tele0, 'a voice at rest draws nothing');

  await page.evaluate(() => window.Gorrakin.noteOn(60, 110));
  await page.waitForFunction(() => tele.ps > 0.0005, null, { timeout: 10000 });
  const n0 = await page.evaluate(() => window.__draws.sono);
  await page.waitForFunction((n) => window.__draws.sono > n + 30 && drawQueued, n0, { timeout: 10000 });

  await page.evaluate(() => window.__setHidden(true));
  await page.waitForFunction(() => !drawQueued, null, { timeout: 5000 });
  const h0 = await page.evaluate(() => { window.__teles = 0; return window.__drawTotal(); });
  await page.waitForFunction(() => window.__teles >= 10, null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => window.__drawTotal()), h0, 'a hidden document draws nothing');
  await page.evaluate(() => window.__setHidden(false));
  await page.waitForFunction((n) => window.__drawTotal() > n, h0, { timeout: 5000 });
  await page.evaluate(() => window.Gorrakin.noteOff(60));
  assert.deepEqual(errors, []);
  await context.close();
});
