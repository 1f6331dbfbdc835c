'use strict';
// The page's places picker, preset list, user presets, preset files, page state, keyboard and MIDI
// input, in Debian's chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch } = require('./lib/browser.js');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE_URL = process.env.GORRAKIN_PAGE_URL || undefined;
const XSS = '<img src=x onerror=window.__pwned=1>';

// The processor's compiled-in default page state, joined from its raw string pieces.
function nativeDefaultState() {
  const src = fs.readFileSync(path.join(ROOT, 'processor', 'DefaultPageState.cpp'), 'utf8');
  return [...src.matchAll(/R"\((.*?)\)"/g)].map((m) => m[1]).join('');
}

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

// A fresh page; `stored` seeds the user-presets entry, `init` runs before the page's scripts.
async function open(opts = {}) {
  const init = ({ stored, extra }) => {
    if (stored !== undefined) localStorage.setItem('gorrakin.user', stored);
    if (extra) (0, eval)(extra);
  };
  const r = await b.newPage({
    url: PAGE_URL,
    init,
    initArg: { stored: opts.stored, extra: opts.init ? `(${opts.init})()` : '' },
  });
  await r.page.waitForFunction(() => window.Gorrakin && typeof window.Gorrakin.getState === 'function');
  // Audio only where a test listens to what leaves the page; otherwise the start screen is put aside.
  if (opts.audio) await started(r.page);
  else await r.page.evaluate(() => { document.getElementById('wake').hidden = true; });
  return r;
}

// Starts audio and records what leaves the page: engine messages, gain targets and space builds.
async function started(page) {
  await page.evaluate(() => {
    window.__builds = 0;
    const build = GorrakinSpaces.build;
    GorrakinSpaces.build = function (sp, sr) {
      if (sr !== 6000) window.__builds++;
      return build.apply(this, arguments);
    };
    document.getElementById('wake').click();
  });
  await page.waitForFunction(() => typeof node !== 'undefined' && node && place.conv && place.conv.buffer);
  await page.evaluate(() => {
    window.__sent = [];
    const port = node.port;
    const post = port.postMessage.bind(port);
    port.postMessage = (m) => { window.__sent.push(JSON.parse(JSON.stringify(m))); post(m); };
    window.__gains = [];
    for (const which of ['dry', 'wet']) {
      const g = place[which].gain;
      const set = g.setTargetAtTime.bind(g);
      g.setTargetAtTime = (v, t, c) => { window.__gains.push([which, v, c]); return set(v, t, c); };
    }
    window.__builds = 0;
  });
}

async function slide(page, key, x) {
  await page.evaluate(([key, x]) => {
    const labels = [...document.querySelectorAll('#place .mac label')];
    const row = labels.find((l) => l.textContent === key).parentElement;
    const input = row.querySelector('input');
    input.value = String(x);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, [key, x]);
}

const lastGains = (page) => page.evaluate(() => {
  const g = {};
  for (const [which, v, c] of window.__gains) g[which] = [v, c];
  return g;
});

async function importFile(page, text) {
  await page.setInputFiles('#uFile', { name: 'beast.gorrakin.json', mimeType: 'application/json', buffer: Buffer.from(text) });
  await page.waitForTimeout(100);
}

const userNames = (page) => page.evaluate(() => [...document.querySelectorAll('#bestiary .prerow .pre')].map((x) => x.textContent));
const stored = (page) => page.evaluate(() => localStorage.getItem('gorrakin.user'));
const hasLoneSurrogate = (s) => /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);

test('a fresh page reports the processor\'s default state, member for member and as text', async () => {
  const { page, context, errors } = await open();
  const s = await page.evaluate(() => Gorrakin.getState());
  assert.equal(JSON.stringify(s), nativeDefaultState());
  const shown = await page.evaluate(() => ({
    name: document.getElementById('name').textContent,
    on: [...document.querySelectorAll('#bestiary .pre.on')].map((x) => x.textContent),
    space: document.getElementById('spaceName').textContent,
    userField: document.getElementById('userName').value,
    hooks: Object.keys(Gorrakin).sort(),
  }));
  assert.deepEqual(shown.on, ['Wyvern']);
  assert.equal(shown.name, 'Wyvern');
  assert.equal(shown.space, 'Pine Forest');
  assert.equal(shown.userField, '');
  for (const k of ['noteOn', 'noteOff', 'params', 'send', 'wake', 'handles', 'getState', 'setState', 'inDaw']) {
    assert.ok(shown.hooks.includes(k), k);
  }
  await b.shot(page, 'page-places-start');
  assert.deepEqual(errors, []);
  await context.close();
});

test('places menu: 26 tiles in six columns, sketches, choosing, the on switch and closing', async () => {
  const { page, context, errors } = await open();
  await page.waitForTimeout(200);
  const menu = await page.evaluate(() => ({
    heads: [...document.querySelectorAll('#spaceGrid .scol .shead')].map((x) => x.textContent),
    tiles: document.querySelectorAll('#spaceGrid .tile').length,
    sizes: [...document.querySelectorAll('#spaceGrid .tile canvas')].map((c) => c.width + 'x' + c.height),
    on: [...document.querySelectorAll('#spaceGrid .tile.on')].map((t) => t.dataset.key),
    // every sketch has drawn something once the batches are done
    drawn: [...document.querySelectorAll('#spaceGrid .tile canvas')].every((c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < d.length; i += 4) if (d[i]) return true;
      return false;
    }),
  }));
  assert.deepEqual(menu.heads, ['Forest', 'Canyon', 'Cave', 'Hall', 'Open', 'Other']);
  assert.equal(menu.tiles, 26);
  assert.ok(menu.sizes.every((s) => s === '132x18'));
  assert.deepEqual(menu.on, ['Pine Forest']);
  assert.ok(menu.drawn);

  await page.click('#spacePick');
  assert.equal(await page.isVisible('#spaceMenu'), true);
  await b.shot(page, 'page-places-menu');
  // Escape closes the menu and goes no further
  await page.evaluate(() => {
    window.__escSeen = false;
    window.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escSeen = true; });
  });
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#spaceMenu'), false);
  assert.equal(await page.evaluate(() => window.__escSeen), false);

  // backdrop click closes, a click inside the box does not
  await page.click('#spacePick');
  await page.click('#spaceMenu h3');
  assert.equal(await page.isVisible('#spaceMenu'), true);
  await page.mouse.click(3, 3);
  assert.equal(await page.isVisible('#spaceMenu'), false);

  // the reverb off keeps the space, dims the picker; a tile turns it back on
  await page.click('#revOn');
  let st = await page.evaluate(() => ({ p: Gorrakin.getState().place, key: place.key,
    off: document.getElementById('spacePick').classList.contains('off'),
    on: document.getElementById('revOn').classList.contains('on') }));
  assert.deepEqual([st.p.on, st.p.sel, st.key, st.off, st.on], [false, 'Pine Forest', 'Dry', true, false]);
  await page.click('#spacePick');
  await page.click('#spaceGrid .tile[data-key="Crypt"]');
  st = await page.evaluate(() => ({ p: Gorrakin.getState().place, key: place.key,
    name: document.getElementById('spaceName').textContent,
    off: document.getElementById('spacePick').classList.contains('off'),
    tiles: [...document.querySelectorAll('#spaceGrid .tile.on')].map((t) => t.dataset.key) }));
  assert.deepEqual([st.p.on, st.p.sel, st.key, st.name, st.off], [true, 'Crypt', 'Crypt', 'Crypt', false]);
  assert.deepEqual(st.tiles, ['Crypt']);
  assert.equal(await page.isVisible('#spaceMenu'), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('space sketches: four tiles drawn at a time, every column a bar on the 48 dB scale', async () => {
  // how many tile sketches are drawn when the page's script has run to its end
  const atEnd = () => {
    Object.defineProperty(window, 'Gorrakin', {
      configurable: true,
      set(v) {
        window.__drawnAtEnd = [...document.querySelectorAll('#spaceGrid .tile canvas')].filter((c) => {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          for (let i = 3; i < d.length; i += 4) if (d[i]) return true;
          return false;
        }).length;
        Object.defineProperty(window, 'Gorrakin', { value: v, writable: true, configurable: true, enumerable: true });
      },
    });
  };
  const { page, context, errors } = await open({ init: atEnd });
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__drawnAtEnd), 4, 'the first batch only, the rest later');
  const got = await page.evaluate(() => {
    const canvases = [...document.querySelectorAll('#spaceGrid .tile')].map((t) => [t.dataset.key, t.querySelector('canvas')]);
    canvases.push([place.sel, document.getElementById('spaceSketch')]);
    const out = [];
    for (const [name, cv] of canvases) {
      const W = cv.width, H = cv.height;
      const sp = GorrakinSpaces.SPACES.find((x) => x.name === name);
      const [L, R] = GorrakinSpaces.build(sp, 6000, 1, 1);
      const per = Math.max(1, Math.floor(24000 / W));
      const col = [];
      let mx = 1e-9;
      for (let x = 0; x < W; x++) {
        let m = 0;
        for (let i = x * per; i < Math.min(L.length, (x + 1) * per); i++) m = Math.max(m, Math.abs(L[i]) + Math.abs(R[i]));
        col.push(m);
        mx = Math.max(mx, m);
      }
      const d = cv.getContext('2d').getImageData(0, 0, W, H).data;
      let worst = 0, bars = 0;
      for (let x = 0; x < W; x++) {
        const want = Math.max(0, (20 * Math.log10(col[x] / mx + 1e-9) + 48) / 48) * (H - 1);
        let cover = 0;
        for (let y = 0; y < H; y++) cover += d[4 * (y * W + x) + 3] / (0.8 * 255);
        worst = Math.max(worst, Math.abs(cover - want));
        if (want > 0) bars++;
      }
      out.push({ name, W, worst, bars });
    }
    return out;
  });
  assert.equal(got.length, 27);
  for (const g of got) {
    assert.ok(g.worst < 0.2, `${g.name} (${g.W} wide): a bar is ${g.worst} pixels off its height`);
    assert.ok(g.bars >= 10, `${g.name}: bars drawn`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('place controls: the gain law, one build per burst, distance builds nothing', async () => {
  const { page, context, errors } = await open();
  // before audio the card only changes the settings; the first build takes them
  await slide(page, 'Size', 1);
  await slide(page, 'Mix', 0.3);
  await page.waitForTimeout(200);
  assert.deepEqual(await page.evaluate(() => [place.size, place.conv]), [2, null]);
  await slide(page, 'Size', 0.5);
  await started(page);

  const texts = await page.evaluate(() => [...document.querySelectorAll('#place .mac output')].map((o) => o.textContent));
  assert.deepEqual(texts, ['30%', '1.00x', '0%', '1.00x']);

  await slide(page, 'Mix', 0.3);
  let g = await lastGains(page);
  assert.deepEqual(g.dry, [Math.cos(0.15 * Math.PI), 0.03]);
  assert.deepEqual(g.wet, [2.4 * Math.sin(0.15 * Math.PI), 0.03]);
  assert.equal(await page.evaluate(() => window.__builds), 0);

  // distance: a "p" message for the voice and a louder space, no build
  await page.evaluate(() => { window.__sent = []; });
  await slide(page, 'Distance', 0.5);
  const sent = await page.evaluate(() => window.__sent);
  assert.deepEqual(sent, [{ t: 'p', p: { distance: 0.5 } }]);
  g = await lastGains(page);
  assert.equal(g.wet[0], (0.5 * 2.5 + 1) * (Math.sin(0.3 * Math.PI * 0.5) * 2.4));
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__builds), 0);

  // a drag of size and brightness builds once, 120 ms after it pauses
  // (in one turn of the page, so a loaded machine cannot put a pause into the burst)
  assert.equal(await page.evaluate(() => {
    const input = (key) => [...document.querySelectorAll('#place .mac label')]
      .find((l) => l.textContent === key).parentElement.querySelector('input');
    for (let i = 0; i < 8; i++) {
      const s = input(i % 2 ? 'Size' : 'Brightness');
      s.value = String(0.5 + i * 0.05);
      s.dispatchEvent(new Event('input', { bubbles: true }));
    }
    return window.__builds;
  }), 0);
  await page.waitForFunction(() => window.__builds > 0, null, { timeout: 20000 });
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__builds), 1);
  const p = await page.evaluate(() => Gorrakin.getState().place);
  assert.ok(Math.abs(p.size - 0.5 * Math.pow(4, 0.85)) < 1e-12);
  assert.ok(Math.abs(p.bright - 0.5 * Math.pow(4, 0.8)) < 1e-12);
  assert.equal(p.mix, 0.3);
  assert.equal(p.dist, 0.5);

  // the middle of each slider
  await slide(page, 'Size', 0.5);
  await slide(page, 'Brightness', 0.5);
  await slide(page, 'Mix', 0.5);
  const mid = await page.evaluate(() => Gorrakin.getState().place);
  assert.deepEqual([mid.size, mid.bright, mid.mix], [1, 1, 0.5]);

  // switching the reverb off empties the convolver: dry towards 1, wet towards 0
  await page.evaluate(() => { window.__builds = 0; });
  await page.click('#revOn');
  g = await lastGains(page);
  assert.deepEqual([g.dry[0], g.wet[0]], [1, 0]);
  assert.equal(await page.evaluate(() => place.conv.buffer), null);
  assert.equal(await page.evaluate(() => place.active()), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a restored place is read as the processor reads it', async () => {
  const { page, context, errors } = await open({ audio: true });
  const cases = [
    // [place given, expected place]
    [{ sel: 'crypt', on: 'yes', mix: 5, size: -1, dist: -2, bright: 40 },
      { sel: 'Pine Forest', on: true, mix: 1, size: 0.5, dist: 0, bright: 2 }],
    [{ sel: 'Crypt', on: 0, mix: '0.25', size: '1e999', dist: true, bright: null },
      { sel: 'Crypt', on: false, mix: 0.25, size: 0.5, dist: 1, bright: 2 }],
    [{ sel: 12, on: [], mix: NaN, size: Infinity, dist: 'abc', bright: '-inf' },
      { sel: 'Pine Forest', on: true, mix: 0.25, size: 0.5, dist: 0, bright: 2 }],
    [{ sel: 'Dry', size: 0 }, { sel: 'Pine Forest', on: true, mix: 0.25, size: 0.5, dist: 0, bright: 2 }],
    [[1, 2, 3], { sel: 'Pine Forest', on: true, mix: 0.25, size: 0.5, dist: 0, bright: 2 }],
  ];
  for (const [given, want] of cases) {
    const got = await page.evaluate((p) => {
      Gorrakin.setState({ place: p });
      return { place: Gorrakin.getState().place, distance: Gorrakin.params.distance };
    }, given);
    assert.deepEqual(got.place, want, JSON.stringify(given));
  }
  // the voice's distance follows the place when params come with the state
  const d = await page.evaluate(() => {
    Gorrakin.setState({ place: { dist: 0.4 }, params: { distance: 0.9 } });
    return Gorrakin.params.distance;
  });
  assert.equal(d, 0.4);
  assert.deepEqual(errors, []);
  await context.close();
});

test('page state: round trip, unknown space, missing preset index, shift buttons', async () => {
  const a = await open();
  await a.page.click('#bestiary .pre[data-i="4"]');
  await a.page.evaluate(() => {
    Gorrakin.setState({ place: { sel: 'Lava Tube', on: false, mix: 0.7, size: 1.5, dist: 0.2, bright: 0.8 }, params: {}, kbShift: -12 });
    Gorrakin.params.shape = [1, 2, 3, 4, 5, 6, 7, 8];
  });
  const s1 = await a.page.evaluate(() => Gorrakin.getState());
  assert.equal(s1.name, 'Howler King');
  assert.equal(s1.current, 4);
  assert.equal(s1.kbShift, -12);

  const c = await open();
  const s2 = await c.page.evaluate((s) => { Gorrakin.setState(s); return Gorrakin.getState(); }, s1);
  assert.deepEqual(s2, s1);
  assert.equal(JSON.stringify(s2), JSON.stringify(s1));
  const shown = await c.page.evaluate(() => ({
    shift: [...document.querySelectorAll('#kbShift button.on')].map((x) => x.dataset.v),
    space: document.getElementById('spaceName').textContent,
    off: document.getElementById('spacePick').classList.contains('off'),
  }));
  assert.deepEqual(shown, { shift: ['-12'], space: 'Lava Tube', off: true });

  // current 99 skips the preset; an unknown space becomes Pine Forest
  const s3 = await c.page.evaluate(() => {
    Gorrakin.setState({ current: 99, place: { sel: 'Atlantis' } });
    return Gorrakin.getState();
  });
  assert.equal(s3.current, 4);
  assert.equal(s3.name, 'Howler King');
  assert.equal(s3.place.sel, 'Pine Forest');

  // a shift given as text is read as the processor reads it
  const sh = await c.page.evaluate(() => { Gorrakin.setState({ kbShift: '12' }); return Gorrakin.getState().kbShift; });
  assert.equal(sh, 12);
  // held within -64 .. 64 and truncated, as the processor holds it
  const shifts = await c.page.evaluate(() => [1e9, -1e9, '1e9', 64.9, -70.5, 12.7, -12.7, 1e999, 'inf', [5], null]
    .map((v) => { Gorrakin.setState({ kbShift: 0 }); Gorrakin.setState({ kbShift: v }); return Gorrakin.getState().kbShift; }));
  assert.deepEqual(shifts, [64, -64, 64, 64, -64, 12, -12, 0, 0, 0, 0]);
  assert.deepEqual(a.errors, []);
  assert.deepEqual(c.errors, []);
  await a.context.close();
  await c.context.close();
});

test('setState does not load another user preset that now sits at the saved index', async () => {
  const list = [
    { name: 'Alpha', group: 'User presets', p: { pitch: 111 } },
    { name: 'Beta', group: 'User presets', p: { pitch: 222, shape: 'sac' } },
  ];
  const { page, context, errors } = await open({ stored: JSON.stringify(list) });
  // the state was saved while Beta was at index 19; Alpha has taken that place since
  let s = await page.evaluate(() => {
    Gorrakin.setState({ current: 19, name: 'Beta' });
    return { s: Gorrakin.getState(), on: [...document.querySelectorAll('#bestiary .pre.on')].map((x) => x.textContent) };
  });
  assert.equal(s.s.current, 20);
  assert.equal(s.s.params.pitch, 222);
  assert.deepEqual(s.on, ['Beta']);
  // a preset that is gone loads nothing; the state's own params still apply
  s = await page.evaluate(() => {
    Gorrakin.setState({ current: 19, name: 'Gamma', params: { pitch: 333 } });
    return { s: Gorrakin.getState(), on: [...document.querySelectorAll('#bestiary .pre.on')].length };
  });
  assert.equal(s.s.current, -1);
  assert.equal(s.s.name, 'Gamma');
  assert.equal(s.s.params.pitch, 333);
  assert.equal(s.s.params.shape, 'sac');
  assert.equal(s.on, 0);
  // the matching name loads as usual
  s = await page.evaluate(() => { Gorrakin.setState({ current: 19, name: 'Alpha' }); return Gorrakin.getState(); });
  assert.equal(s.current, 19);
  assert.equal(s.params.pitch, 111);
  assert.deepEqual(errors, []);
  await context.close();
});

test('user presets: save, replace in place, built-in names, delete with confirmation', async () => {
  const { page, context, errors } = await open();
  // empty name saves nothing and focuses the field
  await page.fill('#userName', '   ');
  await page.click('#uSave');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'userName');
  assert.equal(await stored(page), null);

  await page.evaluate(() => { Gorrakin.params.pitch = 500; });
  await page.fill('#userName', '  Grendel ');
  await page.click('#uSave');
  await page.fill('#userName', 'Wyvern');
  await page.click('#uSave');
  assert.deepEqual(await userNames(page), ['Grendel', 'Wyvern']);
  let s = JSON.parse(await stored(page));
  assert.deepEqual(Object.keys(s[0]), ['name', 'group', 'p']);
  assert.equal(s[0].group, 'User presets');
  assert.equal(s[0].p.pitch, 500);
  assert.equal(await page.evaluate(() => Gorrakin.getState().current), 20);

  // loading Grendel fills the name field; saving again replaces it where it stands
  await page.click('#bestiary .pre[data-i="19"]');
  assert.equal(await page.inputValue('#userName'), 'Grendel');
  await page.evaluate(() => { Gorrakin.params.pitch = 600; });
  await page.click('#uSave');
  assert.deepEqual(await userNames(page), ['Grendel', 'Wyvern']);
  s = JSON.parse(await stored(page));
  assert.equal(s[0].p.pitch, 600);
  await page.click('#bestiary .pre[data-i="0"]');
  assert.equal(await page.inputValue('#userName'), '');

  // delete asks first; Cancel keeps it, Delete removes it and loads Wyvern
  await page.click('#bestiary .pre[data-i="19"]');
  await page.click('#bestiary .prerow .pdel');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#bestiary .prerow.confirm').length), 1);
  await page.click('#bestiary .prerow.confirm .pconf .btn:not(.danger)');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#bestiary .prerow.confirm').length), 0);
  await page.click('#bestiary .prerow .pdel');
  await page.click('#bestiary .prerow.confirm .btn.danger');
  assert.deepEqual(await userNames(page), ['Wyvern']);
  assert.equal(await page.evaluate(() => Gorrakin.getState().current), 0);
  assert.equal(JSON.parse(await stored(page)).length, 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test('stored presets: a bad entry hides none of the others and the next save keeps them', async () => {
  const text = JSON.stringify([
    { name: 'Good one', group: 'x', p: { pitch: 90 } },
    5, null, 'text', [1, 2], { name: 'No params' }, { name: 'Bad params', p: 7 },
    { name: 'Good two', p: { pitch: 91, shape: [0, 'x', 50, 0.01, '3', 2, 2, 2], note: 'kept' }, extra: 1 },
    { name: 'Short shape', p: { shape: [1, 2, 3] } },
  ]);
  const { page, context, errors } = await open({ stored: text });
  assert.deepEqual(await userNames(page), ['Good one', 'Good two', 'Short shape']);
  await page.click('#bestiary .pre[data-i="20"]');
  assert.deepEqual(await page.evaluate(() => Gorrakin.params.shape), [1, 1, 20, 0.05, 3, 2, 2, 2]);
  await page.click('#bestiary .pre[data-i="21"]');
  assert.equal(await page.evaluate(() => Gorrakin.params.shape), 'cat');

  await page.fill('#userName', 'New');
  await page.click('#uSave');
  const s = JSON.parse(await stored(page));
  assert.deepEqual(s.map((r) => r.name), ['Good one', 'Good two', 'Short shape', 'New']);
  assert.equal(s[0].group, 'User presets');
  assert.equal(s[1].extra, 1);

  // a text that is not JSON: no user presets, the page starts
  const other = await open({ stored: '{not json' });
  assert.deepEqual(await userNames(other.page), []);
  assert.deepEqual(errors, []);
  assert.deepEqual(other.errors, []);
  await context.close();
  await other.context.close();
});

test('storage that throws or refuses never stops the page nor loses presets silently', async () => {
  // writes throw: the list lives in memory and the hooks carry it
  const w = await open({ init: () => { Storage.prototype.setItem = () => { throw new Error('quota'); }; } });
  await w.page.fill('#userName', 'Kept');
  await w.page.click('#uSave');
  assert.deepEqual(await userNames(w.page), ['Kept']);
  const text = await w.page.evaluate(() => Gorrakin.userText());
  assert.deepEqual(JSON.parse(text).map((r) => r.name), ['Kept']);
  assert.equal(await w.page.isVisible('#userNote'), true);
  assert.deepEqual(w.errors, []);
  await w.context.close();

  // writes silently dropped
  const d = await open({ init: () => { Storage.prototype.setItem = () => {}; } });
  await d.page.fill('#userName', 'Kept');
  await d.page.click('#uSave');
  assert.deepEqual(JSON.parse(await d.page.evaluate(() => Gorrakin.userText())).map((r) => r.name), ['Kept']);
  assert.equal(await d.page.isVisible('#userNote'), true);
  await d.context.close();

  // reading throws: the page starts with no user presets and still saves in memory
  const r = await open({ init: () => { Storage.prototype.getItem = () => { throw new Error('denied'); }; } });
  assert.deepEqual(await userNames(r.page), []);
  assert.equal(await r.page.evaluate(() => Gorrakin.getState().name), 'Wyvern');
  await r.page.fill('#userName', 'Mem');
  await r.page.click('#uSave');
  assert.deepEqual(await userNames(r.page), ['Mem']);
  assert.deepEqual(r.errors, []);
  await r.context.close();

  // working storage shows no note
  const ok = await open();
  await ok.page.fill('#userName', 'Fine');
  await ok.page.click('#uSave');
  assert.equal(await ok.page.isVisible('#userNote'), false);
  assert.equal(await ok.page.evaluate(() => Gorrakin.userText()), await stored(ok.page));
  await ok.context.close();
});

test('two tabs: a preset another tab saved is kept, one deleted stays deleted, the later change wins', async () => {
  const { page: a, context, errors } = await open();
  const tabB = await context.newPage();
  const errorsB = [];
  tabB.on('pageerror', (e) => errorsB.push(String(e)));
  await tabB.goto(a.url());
  await tabB.waitForFunction(() => window.Gorrakin && typeof window.Gorrakin.getState === 'function');
  await tabB.evaluate(() => { document.getElementById('wake').hidden = true; });
  const save = async (page, name) => { await page.fill('#userName', name); await page.click('#uSave'); };
  const storedNames = async () => JSON.parse(await stored(a)).map((r) => r.name);

  // B has not heard of A's save yet when it saves its own: the save itself keeps A's
  await tabB.evaluate(() => window.removeEventListener('storage', userStorageChanged));
  await save(a, 'From tab A');
  await save(tabB, 'From tab B');
  assert.deepEqual(await storedNames(), ['From tab A', 'From tab B']);
  assert.deepEqual(await userNames(tabB), ['From tab A', 'From tab B']);
  assert.equal((await tabB.evaluate(() => Gorrakin.getState())).current, 20);

  // with the storage event A's list follows, and B's later edits lay over A's
  await tabB.evaluate(() => window.addEventListener('storage', userStorageChanged));
  await a.waitForFunction(() => document.querySelectorAll('#bestiary .prerow').length === 2);
  assert.deepEqual(await userNames(a), ['From tab A', 'From tab B']);
  await a.click('#bestiary .pre[data-i="19"]');
  await a.click('#bestiary .prerow .pdel');
  await a.click('#bestiary .prerow.confirm .btn.danger');
  await tabB.waitForFunction(() => document.querySelectorAll('#bestiary .prerow').length === 1);
  assert.deepEqual(await storedNames(), ['From tab B']);
  assert.deepEqual(await userNames(tabB), ['From tab B']);

  // the same name changed in both: the later write wins, in both lists
  await a.evaluate(() => Gorrakin.setState({ params: { pitch: 111 } }));
  await save(a, 'From tab B');
  await tabB.waitForFunction(() => JSON.parse(localStorage.getItem('gorrakin.user'))[0].p.pitch === 111);
  await tabB.evaluate(() => Gorrakin.setState({ params: { pitch: 222 } }));
  await save(tabB, 'From tab B');
  await a.waitForFunction(() => userPresets.length === 1 && userPresets[0].p.pitch === 222);
  assert.deepEqual(JSON.parse(await stored(a)).map((r) => [r.name, r.p.pitch]), [['From tab B', 222]]);
  assert.deepEqual(errors, []);
  assert.deepEqual(errorsB, []);
  await context.close();
});

test('export: file name, indented text, and the name field or the shown name', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => { Gorrakin.params.shape = [1, 2, 3, 4, 5, 6, 7, 8]; });
  await page.click('#infoBtn');
  await page.fill('#userName', "Dragon's Roar!");
  let [dl] = await Promise.all([page.waitForEvent('download'), page.click('#uExp')]);
  assert.equal(dl.suggestedFilename(), 'Dragons Roar.gorrakin.json');
  const text = fs.readFileSync(await dl.path(), 'utf8');
  const params = await page.evaluate(() => Gorrakin.getState().params);
  assert.equal(text, JSON.stringify({ name: "Dragon's Roar!", group: 'User presets', p: params }, null, 1));
  assert.ok(!text.endsWith('\n'));

  await page.fill('#userName', '');
  [dl] = await Promise.all([page.waitForEvent('download'), page.click('#uExp')]);
  assert.equal(dl.suggestedFilename(), 'Wyvern.gorrakin.json');
  // the browser itself drops a leading dot, so read the link the page made
  await page.evaluate(() => {
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () { window.__dl = this.download; return click.call(this); };
  });
  await page.fill('#userName', 'Äöü!');
  await page.click('#uExp');
  assert.equal(await page.evaluate(() => window.__dl), '.gorrakin.json');

  // the info panel closes with Escape (which goes no further), its backdrop and its button
  await page.evaluate(() => {
    window.__escSeen = false;
    window.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escSeen = true; });
  });
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#info'), false);
  assert.equal(await page.evaluate(() => window.__escSeen), false);
  await page.click('#infoBtn');
  await page.mouse.click(3, 3);
  assert.equal(await page.isVisible('#info'), false);
  await page.click('#infoBtn');
  await page.click('#infoClose');
  assert.equal(await page.isVisible('#info'), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('import: what is taken, what is dropped, and what does nothing', async () => {
  const { page, context, errors } = await open();
  for (const bad of ['[{"name":"List","p":{}}]', '42', '{"name":"No p"}', 'not json', '{"name":"P text","p":"x"}']) {
    await importFile(page, bad);
  }
  assert.deepEqual(await userNames(page), []);
  assert.equal(await stored(page), null);

  // a built-in record: its note and group dropped, wrong types dropped, a seven-element shape dropped,
  // and a "__proto__" member of the file (JSON text: an own member once parsed) taken as no key at all
  const file = '{"name":"Seven","group":"Dragons","note":"n","p":{"pitch":200,"rough":"0.9",' +
    '"shape":[1,2,3,4,5,6,7],"bogus":1,"__proto__":{"x":1,"jaw":0.9,"tract":300}}}';
  assert.ok(Object.prototype.hasOwnProperty.call(JSON.parse(file).p, '__proto__'));
  await importFile(page, file);
  let s = await page.evaluate(() => ({ st: Gorrakin.getState(), rec: JSON.parse(localStorage.getItem('gorrakin.user'))[0],
    proto: Object.getPrototypeOf(userPresets[0].p) === Object.prototype, x: userPresets[0].p.x, jaw: dspModel.DEF.jaw,
    tract: dspModel.DEF.tract, polluted: ({}).x }));
  assert.deepEqual(s.rec, { name: 'Seven', group: 'User presets', p: { pitch: 200 } });
  assert.deepEqual([s.proto, s.x, s.polluted], [true, undefined, undefined]);
  assert.deepEqual([s.st.params.jaw, s.st.params.tract], [s.jaw, s.tract]);
  assert.equal(s.st.current, 19);
  assert.equal(s.st.params.shape, 'cat');
  assert.equal(s.st.params.rough, 0.3);
  assert.equal(await page.inputValue('#userName'), 'Seven');

  // a drawn shape is cleaned as the model cleans it; a missing name becomes "Imported", twice is two entries
  const drawn = JSON.stringify({ p: { shape: [0, 'x', 50, 0.01, '3', 2, null, 2] } });
  await importFile(page, drawn);
  await importFile(page, drawn);
  s = await page.evaluate(() => Gorrakin.getState());
  assert.deepEqual(s.params.shape, [1, 1, 20, 0.05, 3, 2, 1, 2]);
  assert.deepEqual(await userNames(page), ['Seven', 'Imported', 'Imported']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('names are text, never markup, and never split a character', async () => {
  const long = 'x'.repeat(39) + '\u{1F409}tail';
  const list = [{ name: XSS, p: {} }, { name: 'lone \uD800 high', p: { shape: 'cat\uDC00' } }];
  const { page, context, errors } = await open({ stored: JSON.stringify(list) });
  await importFile(page, JSON.stringify({ name: XSS + 'file', p: {} }));
  await importFile(page, JSON.stringify({ name: long, p: {} }));
  await importFile(page, '{"name":"esc \\udc01 aped","p":{}}');
  await page.evaluate((x) => Gorrakin.setState({ name: x + 'state' }), XSS);
  await page.waitForTimeout(100);
  const names = await userNames(page);
  assert.deepEqual(names, [XSS, 'lone \uFFFD high', XSS + 'file', 'x'.repeat(39), 'esc \uFFFD aped']);
  const dom = await page.evaluate(() => ({
    imgs: document.querySelectorAll('img').length,
    pwned: window.__pwned,
    name: document.getElementById('name').textContent,
  }));
  assert.deepEqual(dom, { imgs: 0, pwned: undefined, name: XSS + 'state' });

  // nothing the page sends holds a lone surrogate
  await page.click('#bestiary .pre[data-i="20"]');
  const out = await page.evaluate(() => ({ state: JSON.stringify(Gorrakin.getState()), user: Gorrakin.userText(),
    shape: Gorrakin.params.shape }));
  assert.equal(out.shape, 'cat\uFFFD');
  for (const t of [out.state, out.user]) assert.ok(!hasLoneSurrogate(t), t);
  assert.ok(!hasLoneSurrogate(JSON.parse(out.user).map((r) => r.name).join('')));
  await page.evaluate(() => Gorrakin.setState({ name: 'a\uD83Dz', params: { shape: '\uDE00' } }));
  const st = await page.evaluate(() => Gorrakin.getState());
  assert.equal(st.name, 'a\uFFFDz');
  assert.equal(st.params.shape, '\uFFFD');
  assert.deepEqual(errors, []);
  await context.close();
});

test('no NUL leaves the page: names, shapes and states hold U+FFFD instead', async () => {
  const list = [{ name: 'nul \u0000 stored', p: { shape: 'cat\u0000' } }];
  const { page, context, errors } = await open({ stored: JSON.stringify(list) });
  await importFile(page, '{"name":"file \\u0000 nul","p":{"shape":"\\u0000"}}');
  assert.deepEqual(await userNames(page), ['nul \uFFFD stored', 'file \uFFFD nul']);
  await page.click('#bestiary .pre[data-i="19"]');
  await page.evaluate(() => Gorrakin.setState({ name: 'state \u0000 nul' }));
  await page.waitForTimeout(100);
  const out = await page.evaluate(() => ({ state: JSON.stringify(Gorrakin.getState()), user: Gorrakin.userText() }));
  for (const t of [out.state, out.user]) assert.ok(!/\\u0000|\u0000/.test(t), t);
  const st = JSON.parse(out.state);
  assert.equal(st.name, 'state \uFFFD nul');
  assert.equal(st.params.shape, 'cat\uFFFD');
  assert.deepEqual(JSON.parse(out.user).map((r) => r.name), ['nul \uFFFD stored', 'file \uFFFD nul']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('keyboard: 48 keys, zones, labels, captions and titles', async () => {
  const { page, context, errors } = await open();
  const kb = await page.evaluate(() => {
    const keys = [...document.querySelectorAll('#kb .key')];
    const at = (n) => keys.find((k) => k.dataset.n === String(n));
    return {
      count: keys.length, white: document.querySelectorAll('#kb .wk').length, black: document.querySelectorAll('#kb .bk').length,
      zg: document.querySelectorAll('#kb .zg').length, zm: document.querySelectorAll('#kb .zm').length,
      t36: at(36).title, t60: at(60).title, t83: at(83).title,
      l36: at(36).querySelector('span').textContent, l47: at(47).querySelector('span').textContent,
      l72: at(72).querySelector('span').textContent, c60: at(60).querySelector('em').textContent,
      c47: at(47).querySelector('em').textContent, c64: at(64).querySelector('em').textContent,
      none65: !at(65).querySelector('em') && !at(65).querySelector('span'),
      c83: at(83).querySelector('em').textContent,
    };
  });
  assert.deepEqual(kb, {
    count: 48, white: 28, black: 20, zg: 12, zm: 12,
    t36: 'Roar (MIDI 36)', t60: 'Voice (MIDI 60)', t83: 'Breathy (MIDI 83)',
    l36: 'Roar', l47: 'Death rattle', l72: 'Growl', c60: ',', c47: '=', c64: '/', none65: true, c83: ']',
  });
  await b.shot(page, 'page-places-keyboard');
  assert.deepEqual(errors, []);
  await context.close();
});

test('keyboard: latch against pedal, blur, pointer velocity, computer keys', async () => {
  const { page, context, errors } = await open({ audio: true });
  const take = () => page.evaluate(() => { const s = window.__sent; window.__sent = []; return s; });
  const cls = (n) => page.evaluate((n) => document.querySelector(`#kb .key[data-n="${n}"]`).className, n);
  const box = async (n) => page.evaluate((n) => {
    const r = document.querySelector(`#kb .key[data-n="${n}"]`).getBoundingClientRect();
    return { x: r.left + r.width / 2, top: r.top, h: r.height };
  }, n);

  // a plain click: velocity from the height, off on release
  let k = await box(53);
  await page.mouse.move(k.x, k.top + k.h - 1);
  await page.mouse.down();
  assert.match(await cls(53), /\bdown\b/);
  await page.mouse.up();
  let sent = await take();
  assert.equal(sent[0].t, 'on');
  assert.equal(sent[0].n, 53);
  assert.ok(sent[0].v >= 125 && sent[0].v <= 127);
  assert.deepEqual(sent[1], { t: 'off', n: 53 });
  assert.doesNotMatch(await cls(53), /\bdown\b/);

  // shift-click latches; the pointer's release does not end it; shift-click again does
  k = await box(57);
  await page.keyboard.down('Shift');
  await page.mouse.click(k.x, k.top + 1);
  await page.keyboard.up('Shift');
  sent = await take();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].t, 'on');
  assert.ok(sent[0].v >= 40 && sent[0].v <= 45, String(sent[0].v));
  assert.match(await cls(57), /\blatch\b/);
  assert.match(await cls(57), /\bdown\b/);

  // with the pedal down, unlatching waits for the pedal
  await page.keyboard.down('Space');
  await page.keyboard.down('Shift');
  await page.mouse.click(k.x, k.top + 5);
  await page.keyboard.up('Shift');
  assert.deepEqual(await take(), []);
  assert.doesNotMatch(await cls(57), /\blatch\b/);
  assert.match(await cls(57), /\bdown\b/);
  await page.keyboard.up('Space');
  assert.deepEqual(await take(), [{ t: 'off', n: 57 }]);

  // computer keys: velocity 104; the pedal holds released notes, let go in ascending order
  await page.keyboard.down('Space');
  await page.keyboard.down('KeyM');
  await page.keyboard.down('KeyZ');
  await page.keyboard.up('KeyM');
  await page.keyboard.up('KeyZ');
  await page.keyboard.up('Space');
  assert.deepEqual(await take(), [
    { t: 'on', n: 59, v: 104 }, { t: 'on', n: 48, v: 104 }, { t: 'off', n: 48 }, { t: 'off', n: 59 }]);

  // blur releases the computer keys that are down, but not the pedal
  await page.keyboard.down('Space');
  await page.keyboard.down('KeyQ');
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.deepEqual(await take(), [{ t: 'on', n: 72, v: 104 }]);
  assert.equal(await page.evaluate(() => pedal), true);
  assert.match(await cls(72), /\bdown\b/);
  await page.keyboard.up('KeyQ');
  assert.deepEqual(await take(), []);
  await page.keyboard.up('Space');
  assert.deepEqual(await take(), [{ t: 'off', n: 72 }]);

  // keys outside the tables, auto-repeat, Control, and a focused text field play nothing
  await page.keyboard.press('Backslash');
  await page.evaluate(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyX', repeat: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyX', ctrlKey: true }));
  });
  await page.focus('#userName');
  await page.keyboard.press('KeyX');
  assert.deepEqual(await take(), []);
  assert.equal(await page.inputValue('#userName'), 'x');

  // the page going away lets everything go
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  assert.deepEqual(await take(), [{ t: 'panic' }]);
  // a real reload: the messages are kept where they survive it
  await page.evaluate(() => {
    const post = node.port.postMessage.bind(node.port);
    node.port.postMessage = (m) => {
      sessionStorage.setItem('sent', (sessionStorage.getItem('sent') || '') + m.t + ' ');
      post(m);
    };
    Gorrakin.noteOn(60, 100);
  });
  await page.reload();
  await page.waitForFunction(() => window.Gorrakin);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('sent')), 'on panic ');
  assert.deepEqual(errors, []);
  await context.close();
});

test('Web MIDI messages, the keyboard shift and all-notes-off', async () => {
  const { page, context, errors } = await open({ audio: true });
  await page.click('#infoBtn');
  const run = (msgs) => page.evaluate((msgs) => {
    window.__sent = [];
    for (const m of msgs) midiMsg({ data: Uint8Array.from(m) });
    return window.__sent;
  }, msgs);
  await page.click('#kbShift button[data-v="12"]');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#kbShift button.on')].map((x) => x.dataset.v)), ['12']);
  assert.equal(await page.evaluate(() => Gorrakin.getState().kbShift), 12);
  assert.deepEqual(await run([[0x93, 60, 100]]), [{ t: 'on', n: 72, v: 100 }]);
  assert.match(await page.evaluate(() => document.querySelector('#kb .key[data-n="72"]').className), /\bdown\b/);
  assert.deepEqual(await run([[0x90, 60, 0], [0xB0, 1, 127], [0xE0, 0, 64], [0xE0, 127, 127], [0xD0, 64], [0xA0, 9, 127],
    [0xC0, 5], [0xF8], [0xB0, 7, 100]]), [
    { t: 'off', n: 72 }, { t: 'ctl', k: 'wheel', v: 1 }, { t: 'ctl', k: 'bend', v: 0 },
    { t: 'ctl', k: 'bend', v: 8191 / 8192 }, { t: 'ctl', k: 'touch', v: 64 / 127 }, { t: 'ctl', k: 'touch', v: 1 }]);
  // sustain pedal by controller 64, then all-notes-off keeps the pedal
  await page.click('#kbShift button[data-v="-24"]');
  assert.deepEqual(await run([[0xB0, 64, 64], [0x90, 40, 90], [0x80, 40, 0], [0x90, 10, 90], [0x80, 10, 0]]), [
    { t: 'on', n: 16, v: 90 }, { t: 'on', n: -14, v: 90 }]);
  assert.deepEqual(await run([[0xB0, 64, 0]]), [{ t: 'off', n: 16 }, { t: 'off', n: -14 }]);
  await run([[0xB0, 64, 127], [0x90, 70, 90]]);
  await run([[0xB0, 123, 0]]);
  assert.deepEqual(await page.evaluate(() => ({ pedal, held: Object.keys(held).length })), { pedal: true, held: 0 });
  assert.deepEqual(errors, []);
  await context.close();
});

test('MIDI status: connected inputs, none, refusal, no Web MIDI; devices added later are picked up', async () => {
  const { page, context, errors } = await open();
  const status = () => page.evaluate(() => [document.getElementById('midi').classList.contains('on'),
    document.getElementById('midiList').textContent]);
  await page.evaluate(() => {
    window.__inputs = new Map([['a', { name: 'Keys <b>One</b>', onmidimessage: null }], ['b', { name: 'Pads', onmidimessage: null }]]);
    window.__access = { inputs: window.__inputs, outputs: new Map(), onstatechange: null };
    navigator.requestMIDIAccess = (opts) => { window.__opts = opts; return Promise.resolve(window.__access); };
    midiInit();
  });
  await page.waitForTimeout(50);
  assert.deepEqual(await status(), [true, 'Connected: Keys <b>One</b>, Pads']);
  assert.equal(await page.evaluate(() => window.__opts.sysex), false);
  assert.equal(await page.evaluate(() => [...window.__inputs.values()].every((i) => i.onmidimessage === midiMsg)), true);
  await page.evaluate(() => { window.__inputs.clear(); window.__access.onstatechange(); });
  assert.deepEqual(await status(), [false, 'No MIDI keyboard found. Plug one in; it is picked up straight away.']);
  await page.evaluate(() => { window.__inputs.set('c', { name: 'Late', onmidimessage: null }); window.__access.onstatechange(); });
  assert.deepEqual(await status(), [true, 'Connected: Late']);

  await page.evaluate(() => { navigator.requestMIDIAccess = () => Promise.reject(new Error('no')); midiInit(); });
  await page.waitForTimeout(50);
  assert.deepEqual(await status(), [false, 'MIDI permission was declined. Allow MIDI for this page in the browser and reload.']);
  await page.evaluate(() => { navigator.requestMIDIAccess = undefined; midiInit(); });
  assert.deepEqual(await status(), [false, 'MIDI is not available in this browser (Chrome or Edge have it).']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a MIDI input that goes away lets its notes and its pedal go, and the status drops it', async () => {
  const { page, context, errors } = await open({ audio: true });
  const status = () => page.evaluate(() => [document.getElementById('midi').classList.contains('on'),
    document.getElementById('midiList').textContent]);
  await page.evaluate(() => {
    const port = (name) => ({ name, state: 'connected', onmidimessage: null });
    window.__a = port('Keys'); window.__b = port('Pads');
    window.__inputs = new Map([['a', window.__a], ['b', window.__b]]);
    window.__access = { inputs: window.__inputs, outputs: new Map(), onstatechange: null };
    navigator.requestMIDIAccess = () => Promise.resolve(window.__access);
    midiInit();
  });
  await page.waitForTimeout(50);
  assert.deepEqual(await status(), [true, 'Connected: Keys, Pads']);
  // as Chrome delivers them: the input is the event's target
  const play = (who, bytes) => page.evaluate(([who, bytes]) => {
    const input = window['__' + who];
    input.onmidimessage({ data: Uint8Array.from(bytes), target: input, currentTarget: input });
  }, [who, bytes]);
  const state = () => page.evaluate(() => ({ held: Object.keys(held).sort(), pedal, pedalHeld: Object.keys(pedalHeld) }));
  const cases = [
    // [what goes away, how: unplugged (kept in the list, disconnected) or removed from the list]
    ['a', 'unplugged'],
    ['a', 'removed'],
  ];
  for (const [who, how] of cases) {
    await page.evaluate(() => {
      allNotesOff(); pedalSet(false);
      window.__a.state = 'connected';
      window.__inputs.set('a', window.__a);
      window.__access.onstatechange({ port: window.__a });
    });
    await play(who, [0x90, 62, 100]);
    await play(who, [0xB0, 64, 127]);
    await play(who, [0x90, 64, 90]);
    await play(who, [0x80, 64, 0]);
    await play('b', [0x90, 50, 80]);
    await page.evaluate(() => Gorrakin.noteOn(70, 90));
    assert.deepEqual(await state(), { held: ['50', '62', '64', '70'], pedal: true, pedalHeld: ['64'] });
    await page.evaluate(([how]) => {
      window.__sent = [];
      if (how === 'unplugged') window.__a.state = 'disconnected';
      else window.__inputs.delete('a');
      window.__access.onstatechange({ port: window.__a });
    }, [how]);
    // the pedal of that input is up, its notes end; the other input's note and the page's own stay
    assert.deepEqual(await state(), { held: ['50', '70'], pedal: false, pedalHeld: [] }, how);
    assert.deepEqual((await page.evaluate(() => window.__sent)).filter((m) => m.t === 'off').map((m) => m.n).sort(),
      [62, 64], how);
    assert.deepEqual(await status(), [true, 'Connected: Pads'], how);
    assert.match(await page.evaluate(() => document.querySelector('#kb .key[data-n="62"]').className), /^(?!.*\bdown\b)/);
    // later page notes end when released, without any pedal
    await page.evaluate(() => { Gorrakin.noteOn(66, 90); Gorrakin.noteOff(66); });
    assert.deepEqual((await state()).held, ['50', '70'], how);
  }
  // the pedal stays down while another input still holds it
  await page.evaluate(() => {
    allNotesOff(); pedalSet(false);
    window.__a.state = 'connected';
    window.__inputs.set('a', window.__a);
    window.__access.onstatechange({ port: window.__a });
  });
  await play('a', [0xB0, 64, 127]);
  await play('b', [0xB0, 64, 127]);
  await page.evaluate(() => { window.__a.state = 'disconnected'; window.__access.onstatechange({ port: window.__a }); });
  assert.equal(await page.evaluate(() => pedal), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('inside a host the computer keys are left to the host', async () => {
  const { page, context, errors } = await open({
    audio: true,
    init: () => { window.__JUCE__ = { initialisationData: { inDaw: [true] } }; },
  });
  assert.equal(await page.evaluate(() => Gorrakin.inDaw), true);
  await page.keyboard.down('Space');
  await page.keyboard.press('KeyZ');
  await page.keyboard.up('Space');
  assert.deepEqual(await page.evaluate(() => window.__sent), []);
  assert.equal(await page.evaluate(() => pedal), false);
  // the on-screen keys still play
  await page.evaluate(() => Gorrakin.noteOn(60, 90));
  assert.deepEqual(await page.evaluate(() => window.__sent), [{ t: 'on', n: 60, v: 90 }]);
  assert.deepEqual(errors, []);
  await context.close();
});
