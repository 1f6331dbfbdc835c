'use strict';
// Values the page did not make itself: parameters of any type in the drawings, telemetry that is
// short or not finite, and numbers in imported files, restored states and stored presets.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('./lib/browser.js');

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

// A page whose engine messages are recorded instead of played.
async function open(init) {
  const o = await b.newPage({ init });
  await o.page.evaluate(() => {
    window.__sent = [];
    node = { port: { postMessage(m) { window.__sent.push(m); } } };
    document.getElementById('wake').hidden = true;
  });
  return o;
}

const BAD = [-5, 0, '40cm', '', NaN, Infinity, -Infinity, 1e308, -1e308, null, undefined, true, {}, []];

test('every drawing survives every value of every parameter', async () => {
  const { page, context, errors } = await open();
  const fails = await page.evaluate((bad) => {
    const out = [];
    const keys = Object.keys(dspModel.DEF).filter((k) => typeof dspModel.DEF[k] === 'number');
    const bare = (h) => h.every((x) => Number.isFinite(x.x) && Number.isFinite(x.y));
    // a voice that pushes air, so the stroboscope and the glow use the telemetry too
    tele = Object.assign({}, tele, { ps: 0.02, eff: 0.5 });
    stData = Array.from({ length: 264 }, (_, i) => 0.01 * Math.sin(i));
    for (const v of bad) {
      for (const k of keys) {
        applyPreset(0);
        params[k] = v;
        for (const draw of [drawThroat, drawEnv, drawPads, drawSono]) {
          try { draw(); } catch (e) { out.push(`${k}=${String(v)}: ${draw.name}: ${e.message}`); }
        }
        if (!bare(thrHandles())) out.push(`${k}=${String(v)}: a throat handle is not finite`);
        if (!bare(envHandles())) out.push(`${k}=${String(v)}: a call-shape handle is not finite`);
        if (!PADS.every((pd) => bare([pd.geo()]))) out.push(`${k}=${String(v)}: a pad handle is not finite`);
      }
    }
    applyPreset(0);
    return out;
  }, BAD);
  assert.deepEqual(fails.slice(0, 20), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('telemetry that is short or not finite neither stops a drawing nor stays in it', async () => {
  const { page, context, errors } = await open();
  const res = await page.evaluate(() => {
    const good = {
      t: 'tele', area: [0.8, 1, 1.3, 1.6, 2, 2.4, 2.8, 3], jaw: 0.4, lung: 0.7, ps: 0.02, f0: 120, amin: 0.1,
      eff: 0.6, growl: 0.3, inh: 0,
      st: Array.from({ length: 264 }, (_, i) => (i % 11 === 10 ? 0.012 : 0.01 * Math.sin(i))),
    };
    const cases = [
      { area: [1, 2, 3] }, { area: [1, NaN, 2, Infinity, 3, -1, 4, 'x'] }, { area: null }, { area: 'cat' },
      { ps: NaN }, { ps: Infinity }, { ps: -1 }, { ps: '1' }, { lung: NaN }, { lung: Infinity }, { eff: NaN },
      { growl: Infinity }, { growl: NaN }, { inh: NaN }, { st: [1, 2, 3] }, { st: null },
      { st: good.st.map((x, i) => (i % 7 ? x : NaN)) }, { st: good.st.map((x, i) => (i === 5 ? Infinity : x)) },
      { st: good.st.map((x, i) => (i % 11 === 10 ? NaN : x)) },
    ];
    const out = [];
    const deliver = (m) => onNodeMessage({ data: m });
    for (const c of cases) {
      deliver(Object.assign({}, good, c));
      for (let f = 0; f < 3; f++) {
        for (const draw of [drawThroat, drawEnv, drawPads]) {
          try { draw(); } catch (e) { out.push(`${JSON.stringify(c).slice(0, 40)}: ${draw.name}: ${e.message}`); }
        }
      }
    }
    // good telemetry again: the throat follows it and the stroboscope's scale is a number
    deliver(good);
    for (let f = 0; f < 60; f++) drawThroat();
    return { out, smooth: smooth.slice(), stScale, want: good.area };
  });
  assert.deepEqual(res.out, []);
  res.smooth.forEach((v, i) => assert.ok(Math.abs(v - res.want[i]) < 1e-6, `section ${i}: ${v}`));
  assert.ok(Number.isFinite(res.stScale) && res.stScale > 0, `stroboscope scale ${res.stScale}`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('an imported preset keeps only finite numbers, and loads the same whatever was loaded before', async () => {
  const { page, context, errors } = await open();
  const r = await page.evaluate(() => {
    // 1e999 reads as Infinity in JavaScript; the file text holds the number as written
    const text = '{"name": "Odd", "p": {"pitch": 1e999, "size": -1e999, "tract": -5, "gain": "0.5", "chest": null,' +
      ' "rough": 0.25}}';
    importText(text);
    const i = current;
    const rec = userPresets[userPresets.length - 1];
    const loadAfter = (j) => {
      applyPreset(j);
      window.__sent = [];
      applyPreset(i);
      const sent = window.__sent[window.__sent.length - 1].p;
      return { pitch: params.pitch, size: params.size, sentPitch: sent.pitch, sentSize: sent.size };
    };
    return {
      kept: rec.p, stored: JSON.parse(localStorage.getItem('gorrakin.user')).pop().p,
      after: [loadAfter(0), loadAfter(GORRAKIN_PRESETS.length - 1)], DEF: { pitch: dspModel.DEF.pitch, size: dspModel.DEF.size },
    };
  });
  assert.deepEqual(r.kept, { tract: -5, rough: 0.25 });
  assert.deepEqual(r.stored, { tract: -5, rough: 0.25 });
  for (const a of r.after) {
    assert.deepEqual(a, { pitch: r.DEF.pitch, size: r.DEF.size, sentPitch: r.DEF.pitch, sentSize: r.DEF.size });
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('a restored state takes only finite numbers for the numeric keys, as the native side does', async () => {
  const { page, context, errors } = await open();
  const r = await page.evaluate(() => {
    applyPreset(3);
    const pr = Object.assign({}, params);
    window.__sent = [];
    setState({
      current: 3,
      params: { tract: '40cm', pitch: Infinity, size: NaN, gain: null, chest: true, jaw: { v: 1 }, rough: 0.3, shape: 'ape' },
    });
    return { pr, params: Object.assign({}, params), sent: window.__sent[window.__sent.length - 1].p };
  });
  for (const k of ['tract', 'pitch', 'size', 'gain', 'chest', 'jaw']) {
    assert.equal(r.params[k], r.pr[k], `${k} keeps the preset's value`);
    assert.equal(r.sent[k], r.pr[k], `${k} reaches the voice as the preset's value`);
  }
  assert.equal(r.params.rough, 0.3);
  assert.equal(r.params.shape, 'ape');
  assert.deepEqual(errors, []);
  await context.close();
});

test('stored presets drop numbers that are not finite or not numbers', async () => {
  const stored = JSON.stringify([
    { name: 'Kept', group: 'x', p: { pitch: null, tract: '40cm', size: 2, shape: 'horn', note: 1 }, extra: 'y' },
  ]);
  const { page, context, errors } = await open(`localStorage.setItem('gorrakin.user', ${JSON.stringify(stored)});`);
  const r = await page.evaluate(() => {
    const i = GORRAKIN_PRESETS.length;
    applyPreset(0);
    applyPreset(i);
    const a = { pitch: params.pitch, tract: params.tract };
    applyPreset(5);
    applyPreset(i);
    return { rec: userPresets[0], a, b: { pitch: params.pitch, tract: params.tract },
      DEF: { pitch: dspModel.DEF.pitch, tract: dspModel.DEF.tract } };
  });
  assert.deepEqual(r.rec, { name: 'Kept', group: 'User presets', p: { size: 2, shape: 'horn', note: 1 }, extra: 'y' });
  assert.deepEqual(r.a, r.DEF);
  assert.deepEqual(r.b, r.DEF);
  assert.deepEqual(errors, []);
  await context.close();
});
