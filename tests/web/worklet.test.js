'use strict';
// The "gorrakin" worklet processor under a small stand-in for the AudioWorklet global scope.
const test = require('node:test');
const assert = require('node:assert');
const vm = require('vm');
const { dspText } = require('./scenario.js');

// The module text as the page builds it, from the two functions' own source.
function moduleText() {
  const src = vm.runInNewContext(dspText + '\n;[GorrakinDSP.toString(), gorrakinWorklet.toString()]', {});
  return 'var M=(' + src[0] + ')();(' + src[1] + ')(M);';
}

// A fresh context holding nothing but the worklet scope's registerProcessor, sampleRate and base class.
function workletScope(rate) {
  const registered = {};
  const posted = [];
  const scope = {
    sampleRate: rate,
    registerProcessor: function (name, cls) { registered[name] = cls; }
  };
  const ctx = vm.createContext(scope);
  vm.runInContext('class AudioWorkletProcessor { constructor() { this.port = { onmessage: null, postMessage: function (m) { __posted(m); } }; } }', ctx);
  ctx.__posted = function (m) { posted.push(m); };
  vm.runInContext(moduleText(), ctx);
  return { ctx, registered, posted };
}

function makeProcessor(rate) {
  const s = workletScope(rate || 48000);
  const proc = new s.registered.gorrakin();
  const F32 = vm.runInContext('Float32Array', s.ctx);
  const send = (m) => proc.port.onmessage({ data: m });
  const block = (n, channels) => {
    const out = [];
    for (let c = 0; c < (channels || 2); c++) out.push(new F32(n));
    const keep = proc.process([], [out], {});
    return { out, keep };
  };
  return Object.assign(s, { proc, send, block });
}

test('worklet module text', async (t) => {
  await t.test('evaluates on its own and registers "gorrakin" and the output limiter', () => {
    const s = workletScope(48000);
    assert.deepStrictEqual(Object.keys(s.registered), ['gorrakin', 'gorrakin-limiter']);
    assert.strictEqual(typeof s.ctx.M.Engine, 'function');
    assert.ok(!('module' in s.ctx), 'no CommonJS object in the worklet scope');
  });

  await t.test('the processor engine runs at the scope sample rate', () => {
    const w = makeProcessor(44100);
    assert.strictEqual(w.proc.engine.sr, 44100);
  });
});

test('the limiter processor limits its two input channels as the model limiter does', () => {
  const s = workletScope(44100);
  const proc = new s.registered['gorrakin-limiter']();
  const F32 = vm.runInContext('Float32Array', s.ctx);
  const ref = new s.ctx.M.Limiter(44100);
  let peak = 0;
  for (let b = 0; b < 40; b++) {
    const inL = new F32(128), inR = new F32(128);
    for (let i = 0; i < 128; i++) {
      inL[i] = 1.8 * Math.sin((b * 128 + i) * 0.03);
      inR[i] = 0.2 * Math.sin((b * 128 + i) * 0.05);
    }
    const out = [new F32(128), new F32(128)];
    assert.strictEqual(proc.process([[inL, inR]], [out], {}), true);
    const eL = inL.slice(), eR = inR.slice();
    ref.process(eL, eR, 128);
    assert.deepStrictEqual(Array.from(out[0]), Array.from(eL), 'left, block ' + b);
    assert.deepStrictEqual(Array.from(out[1]), Array.from(eR), 'right, block ' + b);
    for (const ch of out) for (const v of ch) peak = Math.max(peak, Math.abs(v));
  }
  assert.ok(peak > 0.8 && peak <= 0.891250908374786376953125, 'peak ' + peak);
  // with nothing connected it outputs silence and stays alive
  const out = [new F32(128), new F32(128)];
  out[0].fill(3);
  assert.strictEqual(proc.process([[]], [out], {}), true);
});

test('messages', async (t) => {
  await t.test('engine messages reach the engine', () => {
    const w = makeProcessor();
    const e = w.proc.engine;
    w.send({ t: 'p', p: { pitch: 220, shape: 'horn' } });
    assert.strictEqual(e.p.pitch, 220);
    assert.strictEqual(e.p.shape, 'horn');
    w.send({ t: 'on', n: 60, v: 127 });
    w.send({ t: 'on', n: 74, v: 127 });
    w.send({ t: 'on', n: 38, v: 64 });
    assert.deepStrictEqual(Array.from(e.vk, (k) => k.n), [60]);
    assert.strictEqual(e.mod[2], 1);
    assert.strictEqual(e.gs[0].key, 38);
    w.send({ t: 'off', n: 74 });
    assert.strictEqual(e.mod[2], 0);
    w.send({ t: 'ctl', k: 'bend', v: 3 });
    w.send({ t: 'ctl', k: 'Bend', v: 1 });
    assert.strictEqual(e.bend, 3);
    w.send({ t: 'panic' });
    assert.strictEqual(e.vk.length, 0);
    assert.ok(e.gs[0].rel);
  });

  await t.test('unknown and malformed messages are ignored', () => {
    const w = makeProcessor();
    const e = w.proc.engine;
    for (const m of [null, 5, 'on', {}, { t: 'ON', n: 60, v: 100 }, { t: 'noteOn' }, { t: 'p', p: 7 }]) w.send(m);
    assert.strictEqual(e.vk.length, 0);
    assert.strictEqual(e.p.pitch, 150);
    assert.strictEqual(w.proc.engine, e);
  });

  await t.test('recording posts copies of each block while on', () => {
    const w = makeProcessor();
    w.send({ t: 'on', n: 60, v: 100 });
    w.block(128);
    assert.strictEqual(w.posted.length, 0);
    w.send({ t: 'rec', on: true });
    const { out } = w.block(128);
    const rec = w.posted.filter((m) => m.t === 'rec');
    assert.strictEqual(rec.length, 1);
    assert.deepStrictEqual(Array.from(rec[0].l), Array.from(out[0]));
    assert.deepStrictEqual(Array.from(rec[0].r), Array.from(out[1]));
    assert.notStrictEqual(rec[0].l, out[0]);
    w.send({ t: 'rec', on: false });
    w.block(128);
    assert.strictEqual(w.posted.filter((m) => m.t === 'rec').length, 1);
  });
});

test('blocks', async (t) => {
  await t.test('both channels get the voice; a missing right channel renders into scratch', () => {
    const w = makeProcessor();
    w.send({ t: 'on', n: 60, v: 100 });
    const { out, keep } = w.block(128);
    assert.strictEqual(keep, true);
    assert.deepStrictEqual(Array.from(out[0]), Array.from(out[1]));
    const mono = w.block(128, 1);
    assert.strictEqual(mono.keep, true);
    assert.ok(mono.out[0].some((v) => v !== 0));
  });

  await t.test('telemetry every 1536 samples, counter restarts', () => {
    const w = makeProcessor();
    w.send({ t: 'on', n: 60, v: 100 });
    for (let b = 1; b <= 24; b++) {
      w.block(128);
      const n = w.posted.filter((m) => m.t === 'tele').length;
      assert.strictEqual(n, Math.floor(b / 12), 'after block ' + b);
    }
    const tele = w.posted[0];
    assert.deepStrictEqual(Array.from(Object.keys(tele)), ['t', 'area', 'jaw', 'lung', 'ps', 'f0', 'amin', 'eff', 'growl', 'inh', 'st']);
    assert.ok(Array.isArray(tele.area) && tele.area.length === 8);
    assert.ok(Array.isArray(tele.st) && tele.st.length === 264);
    assert.ok(tele.f0 > 0);

    const v = makeProcessor();
    const counts = [];
    for (let b = 1; b <= 32; b++) { v.block(100); counts.push(v.posted.length); }
    // 100-frame blocks: 1600 >= 1536 after block 16, then 16 more blocks
    assert.strictEqual(counts[14], 0);
    assert.strictEqual(counts[15], 1);
    assert.strictEqual(counts[30], 1);
    assert.strictEqual(counts[31], 2);
  });
});

test('safety net', async (t) => {
  const cases = [[1.0, false], [-1.0, false], [0.25, false], [Math.fround(1 + 2 ** -23), true],
    [-1.5, true], [NaN, true], [Infinity, true]];
  for (const [first, replaced] of cases) {
    await t.test(`first sample ${first} ${replaced ? 'replaces the engine' : 'passes'}`, () => {
      const w = makeProcessor();
      w.send({ t: 'p', p: { pitch: 333, shape: [1, 2, 3, 4, 5, 6, 7, 8] } });
      w.send({ t: 'on', n: 60, v: 100 });
      const old = w.proc.engine;
      old.render = function (L, R, n) { for (let i = 0; i < n; i++) { L[i] = i ? 0.5 : first; R[i] = 0.5; } };
      const { out } = w.block(128);
      if (!replaced) {
        assert.strictEqual(w.proc.engine, old);
        assert.strictEqual(out[1][5], 0.5);
        return;
      }
      const e = w.proc.engine;
      assert.notStrictEqual(e, old);
      assert.strictEqual(e.sr, 48000);
      assert.strictEqual(e.p.pitch, 333);
      assert.deepStrictEqual(Array.from(e.sh), [1, 2, 3, 4, 5, 6, 7, 8]);
      assert.strictEqual(e.vk.length, 0, 'keys start afresh');
      assert.ok(out[0].every((x) => x === 0) && out[1].every((x) => x === 0), 'block silenced');
    });
  }
});
