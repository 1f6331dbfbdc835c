'use strict';
// The throat and call-shape editors, the pads, the fold stroboscope and the sonogram in chromium.
// Most cases run the drawings on a bare page with only the sections they need (audio globals and
// controls); the last one runs the whole page with a held note.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, WEB } = require('./lib/browser.js');

const APP = fs.readFileSync(path.join(WEB, 'app.js'), 'utf8');
const DSP = fs.readFileSync(path.join(WEB, 'dsp.js'), 'utf8');

// The text of one section of app.js, from its header to the next one.
function section(title) {
  const rule = '// ' + '-'.repeat(75) + '\n';
  const head = rule + '// ' + title + '\n' + rule;
  const at = APP.indexOf(head);
  assert.ok(at >= 0, 'app.js has the section ' + title);
  const next = APP.indexOf(rule, at + head.length);
  return APP.slice(at, next < 0 ? APP.length : next);
}

const SECTIONS = ['Start-up flags, engine messages, audio graph and recording', 'Controls, macros and views',
  'Throat and call-shape editors', 'Pads, stroboscope and sonogram'].map(section).join('');

// Canvases shown at other sizes than their drawing sizes, as the page's columns do.
const BODY = `
<div id="wake"></div><button id="rec"></button>
<canvas id="sono" width="840" height="200" style="width:630px;display:block"></canvas>
<canvas id="throat" width="840" height="214" style="width:630px;display:block"></canvas>
<canvas id="env" width="470" height="180" style="width:376px;display:block"></canvas>
<div id="pads" style="display:grid;grid-template-columns:repeat(5,300px);gap:10px"></div>
<canvas id="probe" width="200" height="200"></canvas>`;

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

async function openViews() {
  const { page, context, errors } = await b.newPage({ viewport: { width: 1700, height: 900 }, url: 'about:blank' });
  await page.evaluate((html) => { document.body.innerHTML = html; document.body.style.margin = '0'; }, BODY);
  await page.addScriptTag({ content: DSP });
  await page.addScriptTag({ content: SECTIONS });
  await page.evaluate(() => { buildPads(); });
  return { page, context, errors };
}

// A canvas point in the page's client coordinates.
async function client(page, sel, x, y) {
  return page.evaluate(([sel, x, y]) => {
    const cv = typeof sel === 'number' ? document.querySelectorAll('#pads canvas')[sel] : document.querySelector(sel);
    const r = cv.getBoundingClientRect();
    return { x: r.left + x * r.width / cv.width, y: r.top + y * r.height / cv.height };
  }, [sel, x, y]);
}

async function press(page, sel, x, y) {
  const p = await client(page, sel, x, y);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  return p;
}

async function moveTo(page, sel, x, y) {
  const p = await client(page, sel, x, y);
  await page.mouse.move(p.x, p.y);
}

async function handle(page, which, id) {
  return page.evaluate(([which, id]) => (which === 'throat' ? thrHandles() : envHandles()).find((h) => h.id === id), [which, id]);
}

// RGBA of canvas pixels, read from the canvas itself.
async function pixels(page, sel, points) {
  return page.evaluate(([sel, points]) => {
    const cv = typeof sel === 'number' ? document.querySelectorAll('#pads canvas')[sel] : document.querySelector(sel);
    const c = cv.getContext('2d');
    return points.map(([x, y]) => Array.from(c.getImageData(x, y, 1, 1).data));
  }, [sel, points]);
}

function near(got, want, tol, what) {
  for (let i = 0; i < want.length; i++) {
    assert.ok(Math.abs(got[i] - want[i]) <= tol, `${what}: got ${got.join(',')} want ${want.join(',')}`);
  }
}

const hex = (h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16), 255];

test('throat editor', async (t) => {
  const { page, context, errors } = await openViews();
  const reset = () => page.evaluate(() => {
    Object.assign(params, JSON.parse(JSON.stringify(dspModel.DEF)));
    drawThroat();
  });

  await t.test('a press on a width handle without moving makes the named shape a drawn one', async () => {
    await reset();
    const h = await handle(page, 'throat', 's3');
    await press(page, '#throat', h.x, h.y);
    await page.mouse.up();
    const shape = await page.evaluate(() => params.shape);
    assert.ok(Array.isArray(shape) && shape.length === 8, 'drawn array of eight');
    const cat = [1.2, 2.5, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0];
    // The pressed section takes the pointer's height (within a pixel's rounding); the others are copied.
    shape.forEach((v, i) => assert.ok(Math.abs(v - cat[i]) < (i === 3 ? 0.01 : 1e-12), `section ${i}: ${v}`));
  });

  await t.test('areas clamp to 0.05 at the centre line and 20 far above', async () => {
    for (const [id, y, want] of [['s0', 300, 0.05], ['s0', -400, 20], ['s5', 108, 0.05], ['s6', -900, 20]]) {
      await reset();
      const h = await handle(page, 'throat', id);
      await press(page, '#throat', h.x, h.y);
      await moveTo(page, '#throat', h.x, y);
      await page.mouse.up();
      const a = await page.evaluate((i) => params.shape[i], +id.slice(1));
      assert.equal(a, want, `${id} dragged to y ${y}`);
    }
    // Just above the clamp: the area for the pointer's radius, with the jaw's opening taken out.
    await reset();
    const h = await handle(page, 'throat', 's2');
    const k = await page.evaluate(() => thrK);
    await press(page, '#throat', h.x, h.y);
    await moveTo(page, '#throat', h.x, 108 - 40);
    await page.mouse.up();
    const a = await page.evaluate(() => params.shape[2]);
    assert.ok(Math.abs(a - (40 / k) ** 2) < 0.02, `area ${a}`);
  });

  await t.test('the scale stays fixed while a section is dragged wider than the widest, and rescales after', async () => {
    await reset();
    const k0 = await page.evaluate(() => thrK);
    assert.ok(Math.abs(k0 - 82 / Math.sqrt(9 * 2.23)) < 1e-9, 'cat: the lips with the jaw open are widest');
    const h = await handle(page, 'throat', 's4');
    await press(page, '#throat', h.x, h.y);
    await moveTo(page, '#throat', h.x, -300);
    const during = await page.evaluate(() => { drawThroat(); drawThroat(); return { k: thrK, a: params.shape[4] }; });
    assert.equal(during.a, 20);
    assert.equal(during.k, k0);
    await page.mouse.up();
    const after = await page.evaluate(() => { drawThroat(); return thrK; });
    assert.ok(Math.abs(after - 82 / Math.sqrt(20 * 1.2)) < 1e-9, `rescaled to ${after}`);
  });

  await t.test('the other throat handles set their parameters', async () => {
    await reset();
    let h = await handle(page, 'throat', 'jawE');
    const jaw = await handle(page, 'throat', 'jaw');
    await press(page, '#throat', h.x, h.y);
    await moveTo(page, '#throat', h.x, jaw.y - 20);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => params.jawFollow), 0, 'full-effort jaw above the jaw at rest');

    await reset();
    h = await handle(page, 'throat', 'lungs');
    await press(page, '#throat', h.x, h.y);
    await moveTo(page, '#throat', h.x, -50);
    await page.mouse.up();
    const lungs = await page.evaluate(() => ({ v: params.lungs, top: thrHandles().find((x) => x.id === 'lungs').y }));
    assert.ok(Math.abs(lungs.v - 30) < 1e-9);
    assert.equal(lungs.top, 158 - 150, 'lungs box 150 pixels high');
    assert.equal(await page.evaluate(() => fmt(CDEF.lungs, params.lungs)), 'endless');

    await reset();
    h = await handle(page, 'throat', 'len');
    await press(page, '#throat', h.x, h.y);
    await moveTo(page, '#throat', 2000, h.y);
    await page.mouse.up();
    assert.ok(Math.abs(await page.evaluate(() => params.tract) - 400) < 1e-9, 'length dragged past the end');
  });

  await t.test('a shape name outside the table draws the cat throat', async () => {
    const cat = await page.evaluate(() => { Object.assign(params, JSON.parse(JSON.stringify(dspModel.DEF))); return thrHandles(); });
    for (const name of ['toString', 'nosuch', 42]) {
      const got = await page.evaluate((n) => { params.shape = n; return thrHandles(); }, name);
      assert.deepEqual(got, cat, String(name));
    }
  });

  assert.deepEqual(errors, []);
  await context.close();
});

test('drag function', async (t) => {
  const { page, context, errors } = await openViews();
  const probe = (order, xs) => page.evaluate(([order, xs]) => {
    const old = document.getElementById('probe');
    const cv = old.cloneNode(true);
    old.replaceWith(cv);
    window.moves = [];
    const list = order.map((id) => ({ id, x: xs[id], y: 100 }));
    dragCanvas(cv, () => list, (id, x, y, start) => moves.push([id, Math.round(x), Math.round(y), start.h.id]));
  }, [order, xs]);

  await t.test('equal distances pick the earlier handle, whichever it is', async () => {
    for (const order of [['a', 'b'], ['b', 'a']]) {
      await probe(order, { a: 40, b: 60 });
      await press(page, '#probe', 50, 100);
      await page.mouse.up();
      assert.deepEqual(await page.evaluate(() => moves), [[order[0], 50, 100, order[0]]]);
    }
  });

  await t.test('the nearest handle within its radius wins; a press away from all does nothing', async () => {
    await probe(['a', 'b'], { a: 40, b: 60 });
    await press(page, '#probe', 57, 100);
    await moveTo(page, '#probe', 120, 30);
    await page.mouse.up();
    await moveTo(page, '#probe', 150, 150);
    await press(page, '#probe', 150, 150);
    await page.mouse.up();
    await press(page, '#probe', 40, 114);
    await page.mouse.up();
    const moves = await page.evaluate(() => moves);
    assert.deepEqual(moves[0], ['b', 57, 100, 'b']);
    assert.deepEqual(moves[moves.length - 1], ['b', 120, 30, 'b'], 'the drag keeps its handle and ends on pointer-up');
    assert.ok(moves.every((m) => m[0] === 'b'), '14 pixels from a misses it');
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('call-shape editor', async (t) => {
  const { page, context, errors } = await openViews();
  const reset = () => page.evaluate(() => { Object.assign(params, JSON.parse(JSON.stringify(dspModel.DEF))); drawEnv(); });
  const dragEnv = async (id, dx, dy) => {
    await reset();
    const h = await handle(page, 'env', id);
    await press(page, '#env', h.x, h.y);
    await moveTo(page, '#env', h.x + dx, h.y + dy);
    await page.mouse.up();
  };

  await t.test('scoop moves in half-semitone steps between -6 and 8, the climb from 0 to 8', async () => {
    const cases = [
      // handle, pointer from py0 (pixels), parameter, value
      ['scoop', 3.3 * 4.5, 'scoop', 3.5],
      ['scoop', -1.2 * 4.5, 'scoop', -1],
      ['scoop', 200, 'scoop', 8],
      ['scoop', -200, 'scoop', -6],
      ['follow', -2.5 * 4.5, 'pitchFollow', 2.5],
      ['follow', -300, 'pitchFollow', 8],
      ['follow', 60, 'pitchFollow', 0],
    ];
    for (const [id, dy, key, want] of cases) {
      await reset();
      const h = await handle(page, 'env', id);
      await press(page, '#env', h.x, h.y);
      await moveTo(page, '#env', h.x, 64 + dy);
      await page.mouse.up();
      const got = await page.evaluate((k) => params[k], key);
      assert.ok(Math.abs(got - want) < 0.02, `${id} at py0 ${dy}: ${key} ${got}, want ${want}`);
    }
  });

  await t.test('attack, release and glide follow their handles along x and clamp at the ends', async () => {
    for (const [id, dx, key, want] of [['attack', 500, 'attack', 0.5], ['attack', -500, 'attack', 0.005],
      ['release', 500, 'release', 2], ['glide', -300, 'glide', 0.003]]) {
      await dragEnv(id, dx, 0);
      const got = await page.evaluate((k) => params[k], key);
      assert.ok(Math.abs(got - want) < 1e-9, `${id}: ${got}`);
    }
    await reset();
    const a = await handle(page, 'env', 'attack');
    await press(page, '#env', a.x, a.y);
    await moveTo(page, '#env', 34 + 14 + 48, a.y);
    await page.mouse.up();
    const x = await page.evaluate(() => pos('attack'));
    assert.ok(Math.abs(x - 0.5) < 0.01, 'the attack handle sits where it was dropped');
    assert.equal((await handle(page, 'env', 'attack')).tip.startsWith('attack '), true);
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('pads', async (t) => {
  const { page, context, errors } = await openViews();

  await t.test('five pads of 196 by 68 with the titles in order', async () => {
    const got = await page.evaluate(() => Array.from(document.querySelectorAll('#pads > .pad > canvas'))
      .map((c) => [c.width, c.height]).concat([PADS.map((p) => p.title)]));
    assert.deepEqual(got.slice(0, 5), Array(5).fill([196, 68]));
    assert.deepEqual(got[5], ['Voice', 'Second voice', 'Breakage', 'Growl', 'Vibrato']);
  });

  await t.test('a pad moves its two parameters, clamped to their ranges, and its handle stays in the field', async () => {
    const cases = [
      // pad, canvas point, x parameter and value, y parameter and value
      [0, [10 + 176 * 0.25, 58 - 48 * 0.75], 'press', 0.25, 'power', 0.1 + 1.4 * 0.75],
      [3, [10 + 176 * 0.5, 58 - 48 * 0.5], 'growlHz', Math.sqrt(8 * 150), 'growl', 0.5],
      [4, [-300, 900], 'vibRate', 0.5, 'vibDepth', 0],
      [2, [900, -300], 'chaos', 1, 'rough', 1],
    ];
    for (const [i, [x, y], kx, vx, ky, vy] of cases) {
      await page.evaluate(() => { Object.assign(params, JSON.parse(JSON.stringify(dspModel.DEF))); });
      const inside = [Math.min(180, Math.max(15, x)), Math.min(55, Math.max(12, y))];
      await press(page, i, inside[0], inside[1]);
      await moveTo(page, i, x, y);
      const got = await page.evaluate(([kx, ky, i]) => ({ x: params[kx], y: params[ky], g: PADS[i].geo(), hot: PADS[i].cv.hot }), [kx, ky, i]);
      await page.mouse.up();
      assert.ok(Math.abs(got.x - vx) < 0.01 * Math.abs(vx) + 0.003, `pad ${i} ${kx} ${got.x}, want ${vx}`);
      assert.ok(Math.abs(got.y - vy) < 0.01 * Math.abs(vy) + 0.003, `pad ${i} ${ky} ${got.y}, want ${vy}`);
      assert.ok(got.g.x >= 10 && got.g.x <= 186 && got.g.y >= 10 && got.g.y <= 58, JSON.stringify(got.g));
      assert.equal(got.hot, 'd');
    }
  });

  await t.test('the second-voice guide for ratio 1 lies at 78.1 pixels and is brighter than the others', async () => {
    const row = await page.evaluate(() => {
      Object.assign(params, JSON.parse(JSON.stringify(dspModel.DEF)));
      params.ratio2 = 2.5;
      params.voice2 = 0.5;
      drawPads();
      const c = PADS[1].c;
      return Array.from(c.getImageData(0, 50, 196, 1).data).filter((v, k) => k % 4 === 1);
    });
    const bg = 0x0e;
    const peak = (lo, hi) => { let at = lo; for (let x = lo; x <= hi; x++) if (row[x] > row[at]) at = x; return at; };
    const one = peak(74, 82);
    assert.ok(one === 77 || one === 78, `ratio 1 guide at ${one}`);
    assert.ok(Math.abs(10 + 176 * Math.log(2) / Math.log(6) - 78.1) < 0.05);
    for (const g of [1.5, 2]) {
      const x = 10 + 176 * Math.log(g / 0.5) / Math.log(6);
      const at = peak(Math.floor(x) - 2, Math.floor(x) + 2);
      assert.ok(row[at] > bg, `guide ${g} drawn`);
      assert.ok(row[one] > row[at] + 8, `ratio 1 (${row[one]}) brighter than ${g} (${row[at]})`);
    }
    assert.equal(row[100], bg, 'background between guides');
  });

  await t.test('the values show beside a held or hovered handle, inside the pad, wherever the handle is', async () => {
    // pixels of the read-out colour #e6dfca laid at least half over the pad's background #0c0e0a,
    // whatever the font's strokes and smoothing (the white knob and the gold and ember marks have
    // other proportions of red, green and blue)
    const readout = (hot, x, y) => page.evaluate(([hot, x, y]) => {
      Object.assign(params, JSON.parse(JSON.stringify(dspModel.DEF)));
      params.press = x;
      params.power = 0.1 + 1.4 * y;
      PADS[0].cv.hot = hot;
      drawPads();
      const d = PADS[0].c.getImageData(0, 0, 196, 68).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) {
        const k = [(d[i] - 12) / 218, (d[i + 1] - 14) / 209, (d[i + 2] - 10) / 192];
        if (Math.min(...k) >= 0.5 && Math.max(...k) - Math.min(...k) < 0.06) n++;
      }
      PADS[0].cv.hot = null;
      return n;
    }, [hot, x, y]);
    for (const [x, y] of [[0.5, 1], [0.5, 0.5], [0.5, 0], [0, 0], [1, 0], [1, 1]]) {
      assert.ok(await readout('d', x, y) > 20, `read-out shown for a handle at ${x}, ${y}`);
      assert.equal(await readout(null, x, y), 0, `no read-out while the handle is left alone (${x}, ${y})`);
    }
  });

  await t.test('the glow is at its minimum while the lungs do not push', async () => {
    const probe = () => page.evaluate(() => { drawPads(); const g = PADS[0].geo(); return Array.from(PADS[0].c.getImageData(Math.round(g.x + 7), Math.round(g.y + 7), 1, 1).data); });
    await page.evaluate(() => { Object.assign(params, JSON.parse(JSON.stringify(dspModel.DEF))); tele.ps = 0.0005; tele.eff = 1; });
    const rest = await probe();
    await page.evaluate(() => { tele.ps = 0.01; });
    const full = await probe();
    await page.evaluate(() => { tele.ps = 0; tele.eff = 0; });
    near(rest, [12 + 0.0525 * (232 - 12), 14 + 0.0525 * (100 - 14), 10 + 0.0525 * (44 - 10), 255], 1.5, 'minimum glow');
    near(full, [12 + 0.15 * (232 - 12), 14 + 0.15 * (100 - 14), 10 + 0.15 * (44 - 10), 255], 1.5, 'full glow');
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('stroboscope', async (t) => {
  const { page, context, errors } = await openViews();
  const FOLD = hex('#8a3a26'), SLIT = hex('#050605');
  // One slit drawn large into the probe canvas at (100, 100), 100 wide and 120 high.
  const slit = (frames, ps, scale, calls) => page.evaluate(([frames, ps, scale, calls]) => {
    stData = frames;
    tele.ps = ps;
    stPh = 0;
    stScale = scale;
    const c = document.getElementById('probe').getContext('2d');
    for (let i = 0; i < (calls || 1); i++) drawSlit(c, 100, 100, 100, 120);
    return Array.from(c.getImageData(0, 100, 200, 1).data);
  }, [frames, ps, scale, calls]);
  const px = (row, x) => row.slice(4 * x, 4 * x + 4);
  // 24 frames; frame f opens every slice by open(f) on both sides; the rest gap 0.012.
  const frames = (open) => {
    const st = [];
    for (let f = 0; f < 24; f++) { for (let k = 0; k < 10; k++) st.push(open(f)); st.push(0.012); }
    return st;
  };

  await t.test('rests closed without telemetry and while the lungs do not push', async () => {
    for (const [data, ps] of [[null, 0.01], [frames(() => 0.1), 0.0005]]) {
      const row = await slit(data, ps, 0.15);
      near(px(row, 80), FOLD, 2, 'fold beside a closed slit');
      near(px(row, 97), FOLD, 2, 'fold 3 pixels from the centre line');
    }
  });

  await t.test('opens by the frame\'s openings, scaled to 0.36 w for the largest motion', async () => {
    const row = await slit(frames(() => 0.1), 0.01, 0.1);
    near(px(row, 70), SLIT, 2, 'open left');
    near(px(row, 130), SLIT, 2, 'open right');
    near(px(row, 60), FOLD, 2, 'fold beyond 0.36 w');
  });

  await t.test('an opening is never wider than 0.46 w nor negative', async () => {
    // A motion far beyond the smoothed scale: the opening would be about 5 canvases wide.
    let row = await slit(frames(() => 5), 0.01, 0.1);
    near(px(row, 56), SLIT, 2, 'wide open within the cap');
    near(px(row, 52), FOLD, 2, 'the cap leaves fold outside 46 pixels');
    row = await slit(frames(() => -5), 0.01, 0.1);
    near(px(row, 95), FOLD, 2, 'a negative opening draws on the centre line');
  });

  await t.test('one frame per call steps through the cycle', async () => {
    const data = frames((f) => (f === 1 ? 0.1 : 0));
    near(px(await slit(data, 0.01, 0.1, 1), 80), FOLD, 2, 'frame 0 closed');
    near(px(await slit(data, 0.01, 0.1, 2), 80), SLIT, 2, 'frame 1 open');
  });

  await t.test('drawn into the throat between the windpipe and the throat', async () => {
    const at = (frames) => page.evaluate((frames) => {
      Object.assign(params, JSON.parse(JSON.stringify(dspModel.DEF)));
      stData = frames; tele.ps = 0.01; stPh = 0; stScale = 0.1;
      drawThroat();
      return Array.from(thrCtx.getImageData(133, 108, 1, 1).data);
    }, frames);
    near(await at(frames(() => 0.1)), SLIT, 2, 'open slit at (133, 108)');
    near(await at(frames(() => 0)), FOLD, 2, 'closed slit at (133, 108)');
    await page.evaluate(() => { stData = null; tele.ps = 0; });
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('sonogram', async (t) => {
  const { page, context, errors } = await openViews();
  // A stand-in analyser that returns the given spectrum (2048 bins) at the given rate.
  const draw = (rate, spec, times) => page.evaluate(([rate, spec, times]) => {
    ctx = { sampleRate: rate };
    analyser = { frequencyBinCount: 2048, getByteFrequencyData(a) { for (let k = 0; k < a.length; k++) a[k] = typeof spec === 'number' ? spec : (spec[k] || 0); } };
    for (let i = 0; i < (times || 1); i++) drawSono();
    const d = sctx.getImageData(836, 0, 4, 200).data;
    const col = (x) => { const out = []; for (let y = 0; y < 200; y++) out.push(Array.from(d.slice(4 * (y * 4 + x), 4 * (y * 4 + x) + 4))); return out; };
    return { c836: col(0), c838: col(2), c839: col(3), top: heat(1) };
  }, [rate, spec, times]);
  const black = (p) => p[0] === 0 && p[1] === 0 && p[2] === 0 && p[3] === 255;

  await t.test('blank before sound starts', async () => {
    const p = await page.evaluate(() => { analyser = null; drawSono(); return Array.from(sctx.getImageData(420, 100, 1, 1).data); });
    assert.deepEqual(p, hex('#080a07'));
  });

  await t.test('a full spectrum draws the top colour; at 32 kHz only the top row is black', async () => {
    const got = await draw(32000, 255);
    assert.deepEqual(got.top, [147, 11, 0]);
    for (const c of [got.c838, got.c839]) {
      assert.ok(black(c[0]), 'row 0 (16 kHz, the last bin) black');
      for (let y = 1; y < 200; y++) assert.deepEqual(c[y], got.top.concat(255), `row ${y}`);
    }
  });

  await t.test('lower rates leave more rows black, 48 kHz none', async () => {
    for (const rate of [48000, 22050]) {
      const got = await draw(rate, 255);
      const rows = got.c839.filter(black).length;
      let want = 0;
      for (let y = 0; y < 200; y++) if (Math.floor(30 * Math.pow(16000 / 30, 1 - y / 200) / (rate / 2) * 2048) + 1 >= 2048) want++;
      assert.equal(rows, want, `${rate} Hz`);
      assert.ok(rate === 48000 ? rows === 0 : rows > 1);
    }
  });

  await t.test('silence is black; a band around 1 kHz lights its rows; the picture scrolls left', async () => {
    const silent = await draw(48000, 0);
    assert.ok(silent.c839.every(black));
    const band = [];
    for (let k = 80; k <= 90; k++) band[k] = 255;
    const got = await draw(48000, band);
    assert.deepEqual(got.c839[88], got.top.concat(255), '1 kHz row');
    assert.ok(black(got.c839[20]) && black(got.c839[180]), 'rows far from the band');
    const next = await draw(48000, 0);
    assert.ok(black(next.c839[88]), 'new column silent');
    assert.deepEqual(next.c836[88], got.top.concat(255), 'the last column moved 2 pixels left');
  });

  await t.test('every row takes its colour from the two bins around its frequency, to the power 1.6', async () => {
    // a jagged spectrum, so that interpolation and the power both show in every row
    const spec = [];
    for (let k = 0; k < 2048; k++) spec[k] = (k * 37 + (k >> 3) * 11) % 256;
    for (const rate of [48000, 44100]) {
      const got = await draw(rate, spec);
      const want = await page.evaluate(([rate, spec]) => {
        const out = [];
        for (let y = 0; y < 200; y++) {
          const bin = 30 * Math.pow(16000 / 30, 1 - y / 200) / (rate / 2) * 2048;
          const b0 = Math.floor(bin);
          const v = b0 + 1 < 2048 ? spec[b0] + (spec[b0 + 1] - spec[b0]) * (bin - b0) : 0;
          out.push(heat(Math.pow(v / 255, 1.6)).concat(255));
        }
        return out;
      }, [rate, spec]);
      let differ = 0;
      for (let y = 0; y < 200; y++) if (got.c839[y].join() !== want[y].join() || got.c838[y].join() !== want[y].join()) differ++;
      assert.equal(differ, 0, `${differ} rows differ at ${rate} Hz`);
    }
  });

  await t.test('the colour map fades to black below 0.15 of full scale', async () => {
    const got = await page.evaluate(() => [0, -1, 0.075, 0.5, 1, 2].map(heat));
    assert.deepEqual(got, [[0, 0, 0], [0, 0, 0], [17, 25, 58], [158, 248, 75], [147, 11, 0], [147, 11, 0]]);
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('on the page, with a held note', async (t) => {
  const { page, context, errors } = await b.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.click('#wake');
  await page.waitForFunction(() => node && analyser, null, { timeout: 10000 });
  await page.evaluate(() => window.Gorrakin.noteOn(60, 110));
  await page.waitForFunction(() => tele.ps > 0.0005 && stData && stData.length === 264, null, { timeout: 10000 });
  await page.waitForTimeout(1500);

  await t.test('the telemetry drives the throat and the sonogram fills from the right', async () => {
    const got = await page.evaluate(() => {
      const d = sctx.getImageData(0, 0, 840, 200).data;
      let lit = 0, litLeft = 0;
      for (let y = 0; y < 200; y++) {
        for (const x of [836, 838]) { const o = 4 * (y * 840 + x); if (d[o] + d[o + 1] + d[o + 2] > 60) lit++; }
        const o = 4 * (y * 840 + 4); if (d[o] + d[o + 1] + d[o + 2] > 60) litLeft++;
      }
      return { lit, litLeft, smooth: smooth.slice(), area: Array.from(tele.area) };
    });
    assert.ok(got.lit > 10, `lit rows at the right edge: ${got.lit}`);
    got.area.forEach((a, i) => assert.ok(Math.abs(got.smooth[i] - a) < 0.05 + 0.1 * a, `section ${i} follows the telemetry`));
  });

  await t.test('a press on a throat section makes the shape drawn and the controls say so', async () => {
    const h = await handle(page, 'throat', 's2');
    await press(page, '#throat', h.x, h.y - 10);
    await page.mouse.up();
    const got = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r({
      shape: params.shape,
      on: Array.from(document.querySelectorAll('#groups button.on')).map((e) => e.textContent),
    }))));
    assert.ok(Array.isArray(got.shape) && got.shape.length === 8);
    assert.ok(got.on.includes('(drawn)'), got.on.join(','));
    await page.evaluate(() => setUser('shape', 'dragon'));
  });

  await t.test('screenshots of both views', async () => {
    await b.shot(page, 'page-views-standard');
    await page.click('.seg.view button[data-v="all"]');
    await page.waitForTimeout(300);
    await page.hover('#pads .pad:nth-child(2) canvas');
    await page.waitForTimeout(200);
    await b.shot(page, 'page-views-all-controls');
    const hidden = await page.evaluate(() => [document.getElementById('viewStd').hidden, document.getElementById('viewAll').hidden]);
    assert.deepEqual(hidden, [true, false]);
  });
  assert.deepEqual(errors, []);
  await context.close();
});
