'use strict';
// Controls, macros, views and the page's layout in real Chromium, with a stand-in worklet node that
// records the engine messages the page sends.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('./lib/browser.js');
const { pageStubs } = require('./lib/stubs.js');

let b, page, errors;

function spy() {
  window.__frames = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (f) => raf((t) => { window.__frames++; f(t); });
}

test.before(async () => {
  b = await launch();
  ({ page, errors } = await b.newPage({ init: `(${pageStubs})();(${spy})();` }));
  await page.evaluate(() => {
    window.__sent = [];
    node = { port: { postMessage(m) { window.__sent.push(JSON.parse(JSON.stringify(m))); } } };
    document.getElementById('wake').hidden = true;
  });
});
test.after(async () => { if (b) await b.close(); });

// Loads the first built-in creature, as the page does at start.
function loadFirst() {
  return page.evaluate(() => {
    if (typeof applyPreset === 'function') {
      applyPreset(0);
    } else {
      const pr = GORRAKIN_PRESETS[0];
      for (const k in dspModel.DEF) params[k] = dspModel.DEF[k];
      for (const k in pr.p) if (k in dspModel.DEF) params[k] = pr.p[k];
      resetMacros();
      showParams();
    }
    window.__sent = [];
    return GORRAKIN_PRESETS[0].p;
  });
}

const nextFrame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('fmt, toPos and fromPos', async () => {
  const got = await page.evaluate(() => [
    fmt(CDEF.lungs, 30), fmt(CDEF.lungs, 29.5), fmt(CDEF.lungs, 29.4), fmt(CDEF.pitch, 150),
    fmt(CDEF.pitch, 99.5), fmt(CDEF.tract, 40), fmt(CDEF.size, 1), fmt(CDEF.scoop, -6), fmt(CDEF.gain, 0.8),
    fmt(CDEF.pitch, 100), fmt(CDEF.pitch, 9.999), fmt(CDEF.scoop, -10),
    fmt(CDEF.pitch, 'loud'), fmt(CDEF.pitch, null), fmt(CDEF.gain, Infinity), fmt(CDEF.size, NaN),
    fmt(CDEF.pitch, undefined), fmt(CDEF.pitch, [1, 2]),
  ]);
  assert.deepEqual(got, [
    'endless', 'endless', '29.4 s', '150 Hz', '99.5 Hz', '40.0 cm', '1.00 x', '-6.00 st', '0.80',
    '100 Hz', '10.00 Hz', '-10.0 st', '-', '-', '-', '-', '-', '-',
  ]);
  const pos = await page.evaluate(() => [
    toPos(CDEF.size, 1), toPos(CDEF.size, 8), fromPos(CDEF.size, 0.5), fromPos(CDEF.size, 2), fromPos(CDEF.scoop, -1),
    fromPos(CDEF.scoop, 0.5), toPos(CDEF.pitch, 20), toPos(CDEF.pitch, 3000),
  ]);
  assert.deepEqual(pos.map((x) => +x.toFixed(12)), [0.5, 1.25, 1, 4, -6, 1, 0, 1]);
});

// The control table as the page must have it: group, key, label, min, max, scale, unit ('-' none).
const CONTROL_TABLE = [
  ['Animal', 'size', 'Size', 0.25, 4, 'log', 'x'],
  ['Animal', 'pitch', 'Pitch', 20, 3000, 'log', 'Hz'],
  ['Animal', 'tract', 'Throat length', 6, 400, 'log', 'cm'],
  ['Animal', 'shape', 'Throat shape', 'choice'],
  ['Animal', 'jaw', 'Jaw at rest', 0, 1, 'lin', '-'],
  ['Animal', 'jawFollow', 'Jaw follows effort', 0, 1, 'lin', '-'],
  ['Animal', 'flesh', 'Soft tissue', 0, 1, 'lin', '-'],
  ['Vocal folds', 'power', 'Lung power', 0.1, 1.5, 'lin', '-'],
  ['Vocal folds', 'stiffness', 'Stiffness', 0, 1, 'lin', '-'],
  ['Vocal folds', 'press', 'Pressed to breathy', 0, 1, 'lin', '-'],
  ['Vocal folds', 'edge', 'Edge', 0, 1, 'lin', '-'],
  ['Vocal folds', 'snap', 'Snap', 0, 1, 'lin', '-'],
  ['Vocal folds', 'rough', 'Roughness', 0, 1, 'lin', '-'],
  ['Vocal folds', 'chaos', 'Unrest', 0, 1, 'lin', '-'],
  ['Vocal folds', 'couple', 'Throat feedback', 0, 1, 'lin', '-'],
  ['Vocal folds', 'voice2', 'Second voice', 0, 1, 'lin', '-'],
  ['Vocal folds', 'ratio2', 'Second voice ratio', 0.5, 3, 'log', 'x'],
  ['Vocal folds', 'growl', 'Growl', 0, 1, 'lin', '-'],
  ['Vocal folds', 'growlHz', 'Growl rate', 8, 150, 'log', 'Hz'],
  ['Breath', 'noise', 'Breath noise', 0, 1, 'lin', '-'],
  ['Breath', 'hiss', 'Teeth hiss', 0, 1, 'lin', '-'],
  ['Breath', 'wet', 'Wet', 0, 1, 'lin', '-'],
  ['Breath', 'lungs', 'Lung capacity', 1, 30, 'log', 's'],
  ['Breath', 'inhale', 'Inhale loudness', 0, 1, 'lin', '-'],
  ['Motion', 'attack', 'Attack', 0.005, 0.5, 'log', 's'],
  ['Motion', 'release', 'Release', 0.02, 2, 'log', 's'],
  ['Motion', 'glide', 'Pitch glide', 0.003, 0.5, 'log', 's'],
  ['Motion', 'pitchFollow', 'Pitch follows effort', 0, 8, 'lin', 'st'],
  ['Motion', 'scoop', 'Onset scoop', -6, 8, 'lin', 'st'],
  ['Motion', 'vibRate', 'Vibrato rate', 0.5, 12, 'lin', 'Hz'],
  ['Motion', 'vibDepth', 'Vibrato depth', 0, 1, 'lin', 'st'],
  ['Motion', 'trillRate', 'Trill rate', 8, 50, 'lin', 'Hz'],
  ['Motion', 'drift', 'Drift', 0, 1, 'lin', '-'],
  ['Motion', 'bend', 'Bend range', 1, 24, 'lin', 'st'],
  ['Body', 'chest', 'Chest', 0, 1, 'lin', '-'],
  ['Body', 'chestHz', 'Chest pitch', 25, 600, 'log', 'Hz'],
  ['Output', 'gain', 'Volume', 0, 1.5, 'lin', '-']
];
const SHAPE_CHOICES = ['cat', 'ape', 'snout', 'dragon', 'beak', 'serpent', 'sac', 'horn', 'chitin', '(drawn)'];

test('the control table is the literal table: groups, order, labels, ranges, scales and units', async () => {
  const got = await page.evaluate(() => GROUPS.map((g) => ({ name: g.name, ctl: g.ctl })));
  const rows = [];
  for (const g of got) {
    for (const c of g.ctl) {
      if (c[2] === 'sel') {
        assert.deepEqual(c[3], SHAPE_CHOICES, 'shape choices');
        rows.push([g.name, c[0], c[1], 'choice']);
      } else {
        assert.ok(c.length <= 6, c[0]);
        rows.push([g.name, c[0], c[1], c[2], c[3], c[4] === 1 ? 'log' : c[4] === 0 || c[4] === undefined ? 'lin' : String(c[4]),
          c[5] === undefined ? '-' : c[5]]);
      }
    }
  }
  assert.deepEqual(rows, CONTROL_TABLE);
});

test('the drawer has one row per control and every control moves its parameter', async () => {
  await loadFirst();
  await page.click('.seg.view button[data-v=all]');
  const rows = await page.evaluate(() => {
    const out = [];
    for (const card of document.querySelectorAll('#groups .gcol .card')) {
      out.push([card.querySelector('h2').textContent, card.querySelectorAll('.ctl').length,
        [...card.parentElement.classList].find((c) => /^c\d$/.test(c))]);
    }
    return out;
  });
  assert.deepEqual(rows, [['Animal', 7, 'c1'], ['Breath', 5, 'c1'], ['Vocal folds', 12, 'c2'],
    ['Motion', 10, 'c3'], ['Body', 2, 'c3'], ['Output', 1, 'c3']]);
  // every number: the slider at 0.25 gives the value of that position, the output shows it
  const bad = await page.evaluate(async () => {
    const wrong = [];
    const cards = [...document.querySelectorAll('#groups .gcol .card')];
    for (const g of GROUPS) {
      const rowsEl = cards.find((x) => x.querySelector('h2').textContent === g.name).querySelectorAll('.ctl');
      if (rowsEl.length !== g.ctl.length) wrong.push('rows ' + g.name);
      let i = 0;
      for (const c of g.ctl) {
        const row = rowsEl[i++];
        if (row.querySelector('label').textContent !== c[1]) wrong.push('label ' + c[0]);
        if (c[2] === 'sel') continue;
        window.__sent = [];
        const s = row.querySelector('input[type=range]');
        s.value = '0.25';
        s.dispatchEvent(new Event('input', { bubbles: true }));
        const want = c[4] ? c[2] * Math.pow(c[3] / c[2], 0.25) : c[2] + (c[3] - c[2]) * 0.25;
        if (Math.abs(params[c[0]] - want) > 1e-9 * Math.abs(want)) wrong.push('value ' + c[0]);
        const m = window.__sent[0];
        if (!m || m.t !== 'p' || Object.keys(m.p).join() !== c[0] || m.p[c[0]] !== params[c[0]]) {
          wrong.push('message ' + c[0]);
        }
        await new Promise((r) => requestAnimationFrame(() => r()));
        if (row.querySelector('output').textContent !== fmt(c, params[c[0]])) wrong.push('text ' + c[0]);
        if (Math.abs(+s.value - 0.25) > 0.001) wrong.push('slider ' + c[0]);
      }
    }
    return wrong;
  });
  assert.deepEqual(bad, []);
  const texts = await page.evaluate(() => [...document.querySelectorAll('#groups .ctl output')].slice(0, 3)
    .map((o) => o.textContent));
  assert.deepEqual(texts, ['0.50 x', '70.0 Hz', '17.1 cm']);
});

test('throat shape choices', async () => {
  await loadFirst();
  const on = () => page.evaluate(() => [...document.querySelectorAll('#groups button.seg.on')].map((x) => x.textContent));
  await nextFrame();
  assert.deepEqual(await on(), ['dragon']);
  assert.deepEqual(await page.evaluate(() => {
    const d = [...document.querySelectorAll('#groups button.seg')].find((x) => x.textContent === '(drawn)');
    return [d.disabled, d.title, document.querySelectorAll('#groups button.seg').length];
  }), [true, 'Drag the throat drawing to make one', 10]);
  await page.click('#groups button.seg[data-v=ape]');
  assert.equal(await page.evaluate(() => params.shape), 'ape');
  assert.deepEqual(await page.evaluate(() => window.__sent.pop()), { t: 'p', p: { shape: 'ape' } });
  await nextFrame();
  assert.deepEqual(await on(), ['ape']);
  await page.evaluate(() => setUser('shape', [1, 2, 3, 4, 5, 6, 7, 8]));
  await nextFrame();
  assert.deepEqual(await on(), ['(drawn)']);
  await page.click('#groups button.seg[data-v=cat]');
  await nextFrame();
  assert.equal(await page.evaluate(() => params.shape), 'cat');
  assert.deepEqual(await on(), ['cat']);
  await page.evaluate(() => { params.shape = 'toString'; showParams(); });
  assert.deepEqual(await on(), []);
});

async function moveMacro(row, x) {
  await page.evaluate(([row, x]) => {
    const s = document.querySelectorAll('#macros .mac input')[row];
    s.value = String(x);
    s.dispatchEvent(new Event('input', { bubbles: true }));
  }, [row, x]);
  await nextFrame();
}
const macroOut = (row) => page.evaluate((row) => document.querySelectorAll('#macros .mac output')[row].textContent, row);

test('macros nudge around the loaded creature and Fury 1 then 0 restores it exactly', async () => {
  const p0 = await loadFirst();
  await page.click('.seg.view button[data-v=std]');
  const labels = await page.evaluate(() => [...document.querySelectorAll('#macros .mac')].map((r) => [
    r.querySelector('label').textContent, r.querySelector('.mtrack').classList.contains('centred')]));
  assert.deepEqual(labels, [['Size', false], ['Pitch', false], ['Stiffness', false], ['Battered', true],
    ['Fury', true], ['Gurgle', true]]);
  const keys = ['rough', 'chaos', 'drift', 'press', 'noise', 'power', 'edge', 'growl', 'pitchFollow',
    'jawFollow', 'wet', 'flesh'];
  const snap = () => page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, params[k]])), keys);
  const before = await snap();

  await moveMacro(4, 1);
  assert.equal(await macroOut(4), '+1.00');
  const fury = await snap();
  assert.equal(fury.power, p0.power + 0.45);
  assert.equal(fury.edge, 1, 'clamped at the top of its range');
  assert.equal(fury.pitchFollow, p0.pitchFollow + 2.5);
  assert.equal(fury.jawFollow, Math.min(1, p0.jawFollow + 0.3));
  assert.equal(fury.rough, p0.rough + 0.1);
  assert.equal(fury.wet, p0.wet);
  const m = await page.evaluate(() => window.__sent.pop());
  assert.deepEqual(Object.keys(m.p).sort(), keys.slice().sort());
  await moveMacro(4, 0.5);
  assert.equal(await macroOut(4), '0');
  assert.deepEqual(await snap(), before);

  // within 0.04 of the middle snaps to 0 (a slider within 0.02 of its centre)
  for (const [x, text] of [[0.515, '0'], [0.49, '0'], [0.53, '+0.06'], [0.375, '-0.25'], [0.75, '+0.50']]) {
    await moveMacro(3, x);
    assert.equal(await macroOut(3), text, String(x));
  }
  assert.equal(await page.evaluate(() => mval.battered), 0.5);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#macros .mac input')[3].value), '0.75');

  // a hand edit under Battered 0.5 keeps its value; Battered then moves around it
  await page.evaluate(() => setUser('rough', 0.6));
  assert.equal(await page.evaluate(() => params.rough), 0.6);
  await moveMacro(3, 0.5);
  assert.ok(Math.abs((await page.evaluate(() => params.rough)) - (0.6 - 0.5 * 0.45)) < 1e-12);

  // double-click returns a macro to 0; on Size it does nothing
  await moveMacro(5, 1);
  assert.ok(Math.abs((await page.evaluate(() => params.wet)) - (p0.wet + 0.7)) < 1e-12);
  const box = await page.locator('#macros .mac:nth-child(6) input').boundingBox();
  await page.mouse.dblclick(box.x + box.width * 0.85, box.y + box.height / 2);
  await nextFrame();
  assert.equal(await macroOut(5), '0');
  assert.equal(await page.evaluate(() => params.wet), p0.wet);
  const size = await page.evaluate(() => params.size);
  await page.evaluate(() => document.querySelectorAll('#macros .mac input')[0]
    .dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  assert.equal(await page.evaluate(() => params.size), size);

  // the front rows: Size, Pitch and Stiffness are hand edits by position
  await moveMacro(0, 0.75);
  await moveMacro(1, 0);
  await moveMacro(2, 0.4);
  assert.deepEqual(await page.evaluate(() => [params.size, params.pitch, +params.stiffness.toFixed(12)]),
    [0.25 * Math.pow(16, 0.75), 20, 0.4]);
  assert.deepEqual(await Promise.all([0, 1, 2].map(macroOut)), ['2.00 x', '20.0 Hz', '0.40']);
  // Stiffness always with two decimals, even for a restored value beyond its range
  await page.evaluate(() => { params.stiffness = 12.5; showParams(); });
  assert.equal(await macroOut(2), '12.50');

  // loading again puts every macro back to 0 around the loaded values
  await moveMacro(4, 1);
  await loadFirst();
  await nextFrame();
  assert.deepEqual(await Promise.all([3, 4, 5].map(macroOut)), ['0', '0', '0']);
  assert.equal(await page.evaluate(() => params.power), p0.power);
});

test('the view switch shows one view at a time and the top of the stage', async () => {
  const state = () => page.evaluate(() => [document.getElementById('viewStd').hidden,
    document.getElementById('viewAll').hidden,
    [...document.querySelectorAll('.seg.view button.on')].map((x) => x.dataset.v),
    document.getElementById('stage').scrollTop]);
  await page.setViewportSize({ width: 1200, height: 700 });
  await page.click('.seg.view button[data-v=all]');
  assert.deepEqual(await state(), [true, false, ['all'], 0]);
  await page.evaluate(() => { document.getElementById('stage').scrollTop = 400; });
  assert.ok((await state())[3] > 0, 'the all-controls view scrolls');
  await page.click('.seg.view button[data-v=std]');
  assert.deepEqual(await state(), [false, true, ['std'], 0]);
  await page.evaluate(() => { document.getElementById('stage').scrollTop = 300; });
  await page.click('.seg.view button[data-v=all]');
  assert.deepEqual(await state(), [true, false, ['all'], 0]);
  await page.click('.seg.view button[data-v=std]');
});

test('values that are not finite numbers in params stop neither fmt nor the drawing loop', async () => {
  await loadFirst();
  await page.evaluate(() => {
    params.pitch = 'loud';
    params.size = null;
    params.gain = Infinity;
    params.lungs = NaN;
    params.tract = undefined;
    params.growlHz = -5;
    params.attack = '40cm';
    params.stiffness = {};
    params.shape = 42;
    window.__sent = [];
    showParams();
    send({ t: 'p', p: params });
  });
  const envT0 = await page.evaluate(() => envT);
  await nextFrame();
  await nextFrame();
  const texts = await page.evaluate(() => ({
    size: document.querySelectorAll('#macros .mac output')[0].textContent,
    pitch: document.querySelectorAll('#macros .mac output')[1].textContent,
    stiffness: document.querySelectorAll('#macros .mac output')[2].textContent,
    gain: [...document.querySelectorAll('#groups .ctl')].find((r) => r.textContent.startsWith('Volume'))
      .querySelector('output').textContent,
  }));
  assert.deepEqual(texts, { size: '-', pitch: '-', stiffness: '-', gain: '-' });
  // none of them reaches the voice; the rest does
  const sent = await page.evaluate(() => window.__sent[0].p);
  for (const k of ['pitch', 'size', 'gain', 'lungs', 'tract', 'stiffness']) assert.ok(!(k in sent), k);
  assert.equal(sent.power, 0.8);
  assert.equal(sent.shape, 42, 'the model turns a shape it does not know into cat');
  // a macro over a broken base value sends nothing for it and keeps going
  await page.evaluate(() => { base.rough = 'x'; });
  await moveMacro(3, 1);
  assert.ok(!('rough' in (await page.evaluate(() => window.__sent.pop().p))));
  // the drawing loop, where there is one, draws the change, and the next change again
  const hasLoop = await page.evaluate(() => typeof frame === 'function');
  if (hasLoop) {
    await page.waitForFunction((t) => envT > t, envT0, { timeout: 5000 });
    const envT1 = await page.evaluate(() => envT);
    await page.evaluate(() => setUser('attack', 0.2));
    await page.waitForFunction((t) => envT > t, envT1, { timeout: 5000 });
  }
  // a drawing that throws fails this: no error of any kind is allowed
  assert.deepEqual(errors, []);
  await loadFirst();
});

// Where the main blocks sit: measured, not compared as pixels.
async function boxes() {
  return page.evaluate(() => {
    const r = (sel) => {
      const e = document.querySelector(sel);
      const b = e.getBoundingClientRect();
      return { x: b.left, y: b.top, r: b.right, b: b.bottom, w: b.width, h: b.height, shown: e.offsetParent !== null };
    };
    return {
      best: r('#bestiary'), stage: r('#stage'), left: r('#viewStd .colL'), right: r('#viewStd .colR'),
      macros: r('#macros'), footer: r('footer'), header: r('header'), rec: r('#rec'),
      info: r('#info'), menu: r('#spaceMenu'), kb: r('#kb'),
      win: { w: innerWidth, h: innerHeight, sh: document.scrollingElement.scrollHeight,
        bodyOverflow: getComputedStyle(document.body).overflowY },
      canv: ['sono', 'throat', 'env', 'spaceSketch'].map((id) => {
        const c = document.getElementById(id);
        return [c.width, c.height];
      }),
    };
  });
}
async function groupCols() {
  return page.evaluate(() => [...document.querySelectorAll('#groups .gcol')].map((g) => {
    const b = g.getBoundingClientRect();
    return { x: Math.round(b.left), y: Math.round(b.top) };
  }).concat([(() => {
    const b = document.querySelector('.padcard').getBoundingClientRect();
    return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width) };
  })()]));
}

test('layout at 1600x1000, 1200x900 and 880x700', async () => {
  for (const [w, h] of [[1600, 1000], [1200, 900], [880, 700]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.click('.seg.view button[data-v=std]');
    await nextFrame();
    await b.shot(page, `page-std-${w}x${h}`);
    const k = await boxes();
    assert.deepEqual(k.canv, [[840, 200], [840, 214], [470, 180], [200, 22]]);
    assert.equal(k.info.shown, false);
    assert.equal(k.menu.shown, false);
    assert.ok(k.header.b <= k.stage.y + 1);
    assert.ok(k.rec.r <= w + 1 && k.rec.x > w / 2, 'the bar sits at the right');
    if (w > 1300) {
      assert.ok(k.right.x >= k.left.r + 40, 'two columns');
      assert.ok(Math.abs(k.right.y - k.left.y) < 40);
      assert.ok(k.left.w > 2 * k.right.w);
    } else {
      assert.ok(k.right.y >= k.left.b, 'one column');
      assert.ok(Math.abs(k.right.x - k.left.x) < 40);
    }
    if (w > 900) {
      assert.ok(Math.abs(k.best.w - 250) < 1 && k.stage.x >= k.best.r, 'preset list at the left');
      assert.equal(k.win.bodyOverflow, 'hidden');
      assert.ok(k.win.sh <= h + 1, 'the page does not scroll as a whole');
      assert.ok(Math.abs(k.footer.b - h) < 1, 'the footer sits at the bottom of the window');
      assert.ok(Math.abs(k.kb.h - 178) < 1);
    } else {
      assert.ok(k.best.b <= k.stage.y + 1 && Math.abs(k.best.w - w) < 20, 'preset list on top');
      assert.ok(k.win.sh > h, 'the page scrolls as a whole');
    }
    await page.click('.seg.view button[data-v=all]');
    await nextFrame();
    await b.shot(page, `page-all-${w}x${h}`);
    const g = await groupCols();
    const pads = g[3];
    if (w > 1300) {
      assert.ok(g[0].x < g[1].x && g[1].x < g[2].x && g[0].y === g[1].y && g[1].y === g[2].y, 'three columns');
    } else {
      assert.ok(g[0].x < g[1].x && g[0].y === g[1].y && g[2].x === g[0].x && g[2].y > g[0].y, 'two columns');
    }
    assert.ok(pads.y > Math.max(g[0].y, g[1].y, g[2].y) && pads.x === g[0].x, 'pads under the controls');
  }
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.click('.seg.view button[data-v=std]');
  // the start screen covers everything at load; the dialogs, once shown, cover it
  await page.evaluate(() => {
    document.getElementById('wake').hidden = false;
    document.getElementById('info').hidden = false;
  });
  const top = await page.evaluate(() => document.elementFromPoint(800, 500).closest('#info, #wake').id);
  assert.equal(top, 'info');
  await b.shot(page, 'page-info-1600x1000');
  await page.evaluate(() => { document.getElementById('info').hidden = true; });
  assert.equal(await page.evaluate(() => document.elementFromPoint(800, 500).closest('#wake') !== null), true);
  await b.shot(page, 'page-wake-1600x1000');
  await page.evaluate(() => { document.getElementById('wake').hidden = true; });
  assert.deepEqual(errors, []);
});

test('allNotesOff lets every key go', async () => {
  const got = await page.evaluate(() => {
    const kb = document.getElementById('kb');
    if (!kb.querySelector('.key')) {
      for (const n of [36, 60, 61]) {
        const k = document.createElement('div');
        k.className = 'key wk';
        k.dataset.n = n;
        kb.appendChild(k);
      }
    }
    const keys = [...kb.querySelectorAll('.key')].slice(0, 3);
    keys[0].classList.add('down');
    keys[1].classList.add('down', 'latch');
    keys[2].classList.add('latch');
    held[36] = true; held[60] = true; latched[60] = true; pedalHeld[36] = true;
    window.__sent = [];
    allNotesOff();
    return {
      sent: window.__sent,
      maps: [Object.keys(held).length, Object.keys(latched).length, Object.keys(pedalHeld).length],
      marked: kb.querySelectorAll('.key.down, .key.latch').length,
    };
  });
  assert.deepEqual(got, { sent: [{ t: 'panic' }], maps: [0, 0, 0], marked: 0 });
});

test('IN_DAW comes from the host\'s initialisation value', async () => {
  const cases = [
    [{ initialisationData: { inDaw: [true] } }, true],
    [{ initialisationData: { inDaw: [false] } }, false],
    [{ initialisationData: {} }, false],
    [{}, false],
  ];
  for (const [juce, want] of cases) {
    const init = `(${pageStubs})();window.__JUCE__=${JSON.stringify(juce)};`;
    const { page: p, context } = await b.newPage({ init });
    try {
      assert.equal(await p.evaluate(() => IN_DAW), want, JSON.stringify(juce));
    } finally {
      await context.close();
    }
  }
});

test('the page file is 7-bit ASCII with LF line ends and loads its scripts in order', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const html = fs.readFileSync(path.join(__dirname, '..', '..', 'web', 'index.html'), 'latin1');
  assert.ok(!/[^\x00-\x7f]/.test(html), 'ASCII only');
  assert.ok(!html.includes('\r'), 'LF line ends');
  assert.equal(html.indexOf('<head>'), html.search(/<head/i), 'a bare lowercase head tag');
  const scripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.deepEqual(scripts, ['dsp.js?v=1.0', 'ir.js?v=1.0', 'presets.js?v=1.0', 'app.js?v=1.0']);
  assert.ok(html.lastIndexOf('app.js?v=1.0') > html.lastIndexOf('id="info"'), 'scripts at the end of the body');
});
