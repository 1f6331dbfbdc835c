'use strict';
// The "gorrakin" worklet processor under a small stand-in for the AudioWorklet global scope.
const test = require('node:test');
const assert = require('node:assert');
const vm = require('vm');
const { dspText } = require('./scenario.js');
const { seedRandom } = require('./mulberry32.js');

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

test('the limiter processor fed silence rests once settled, and limits as the model limiter does throughout', async (t) => {
  // at 96000 Hz its ring is longer than a block
  for (const rate of [48000, 96000]) await t.test(rate + ' Hz', () => limiterRests(rate));
});

function limiterRests(rate) {
  const s = workletScope(rate);
  const proc = new s.registered['gorrakin-limiter']();
  const F32 = vm.runInContext('Float32Array', s.ctx);
  const ref = new s.ctx.M.Limiter(rate);
  let calls = 0;
  const lim = proc.limiter, limit = lim.process;
  lim.process = function (L, R, n) { calls++; return limit.call(this, L, R, n); };
  // loud and limited, silence (long enough for the gain to settle), a quiet sample at a block's end,
  // silence, a sample just over the ceiling at a block's end, silence, a burst, silence, negative zeros, not a number,
  // silence, nothing connected, loud again
  const plan = [['loud', 20], ['silence', 900], ['tick', 1], ['silence', 40], ['edge', 1], ['silence', 40],
    ['burst', 1], ['silence', 900], ['-0', 1], ['silence', 2], ['nan', 1], ['silence', 900], ['none', 3],
    ['loud', 2], ['silence', 900]];
  let b = 0, skipped = 0;
  // what the page last heard from it (it starts unsettled): "settled" must mean that silence now
  // changes nothing
  let told = false;
  const ends = [];
  for (const [kind, blocks] of plan) {
    for (let k = 0; k < blocks; k++, b++) {
      const inL = new F32(128), inR = new F32(128);
      for (let i = 0; i < 128; i++) {
        if (kind === 'loud') { inL[i] = 1.7 * Math.sin((b * 128 + i) * 0.02); inR[i] = -inL[i]; }
        if (kind === '-0') { inL[i] = -0; inR[i] = -0; }
        if (kind === 'burst') { inL[i] = 1.5; inR[i] = 1.5; }
      }
      if (kind === 'tick') inR[127] = 1e-30;
      if (kind === 'edge') inL[127] = 0.89134;
      if (kind === 'nan') inL[3] = NaN;
      const out = [new F32(128), new F32(128)];
      const before = calls;
      assert.strictEqual(proc.process(kind === 'none' ? [[]] : [[inL, inR]], [out], {}), true);
      if (calls === before) skipped++;
      const silentIn = kind === 'silence' || kind === 'none';
      if (told === true && silentIn) assert.strictEqual(calls, before, 'reported settled, yet limited: block ' + b);
      for (const m of s.posted.splice(0)) {
        assert.deepStrictEqual(Object.keys(m), ['t', 'settled']);
        assert.strictEqual(m.t, 'lim');
        assert.notStrictEqual(m.settled, told, 'a report that changes nothing: block ' + b);
        told = m.settled;
      }
      if (!silentIn) assert.strictEqual(told, false, kind + ' is sound: block ' + b);
      if (k === blocks - 1) ends.push(told);
      const eL = inL.slice(), eR = inR.slice();
      ref.process(eL, eR, 128);
      assert.deepStrictEqual(Array.from(out[0]), Array.from(eL), kind + ', left, block ' + b);
      assert.deepStrictEqual(Array.from(out[1]), Array.from(eR), kind + ', right, block ' + b);
      // and its whole state is the model limiter's
      for (const f of ['writePos', 'belowCount', 'currentGain']) assert.strictEqual(lim[f], ref[f], f + ', block ' + b);
      for (const f of ['delayL', 'delayR', 'targetRing', 'meanRing']) {
        assert.deepStrictEqual(Array.from(lim[f]), Array.from(ref[f]), f + ', block ' + b);
      }
    }
  }
  assert.ok(skipped > 1000, 'blocks not limited: ' + skipped);
  // a long silence ends settled; so does the silence after a quiet sample that leaves no gain
  // reduction behind (the ceiling is not reached)
  assert.deepStrictEqual(ends.filter((v, i) => plan[i][0] === 'silence' && plan[i][1] === 900), [true, true, true, true]);
}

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
    v.send({ t: 'on', n: 60, v: 100 });
    const counts = [];
    for (let b = 1; b <= 32; b++) { v.block(100); counts.push(v.posted.filter((m) => m.t === 'tele').length); }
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

// A processor and a plain engine drawing the same seeded numbers, and a count of engine renders.
function restPair(seed) {
  const w = makeProcessor();
  const renders = { n: 0 };
  const proto = w.ctx.M.Engine.prototype;
  const render = proto.render;
  proto.render = function (L, R, n) { renders.n++; return render.call(this, L, R, n); };
  seedRandom(seed, vm.runInContext('Math', w.ctx));
  const r = workletScope(48000);
  seedRandom(seed, vm.runInContext('Math', r.ctx));
  const ref = new r.ctx.M.Engine(48000);
  return { w, ref, renders };
}

const QUIET = 2 ** -20;
const resting = (e) => e.vk.length === 0 && e.gs.length === 0 && e.vol >= 1 && e.inhT === 0;
const quietBlock = (a) => a.every((x) => Math.abs(x) < QUIET);

test('a voice at rest', async (t) => {
  await t.test('sounds as before until it rests, then renders nothing and outputs zeros', () => {
    const { w, ref, renders } = restPair(7);
    const L = new Float32Array(128), R = new Float32Array(128);
    const both = (m, call) => { w.send(m); call(); };
    both({ t: 'p', p: { lungs: 2, inhale: 0.8 } }, () => ref.setParams({ lungs: 2, inhale: 0.8 }));
    both({ t: 'on', n: 60, v: 110 }, () => ref.noteOn(60, 110));
    let restAt = -1, breathedIn = false;
    for (let b = 0; b < 375 * 12 && restAt < 0; b++) {
      if (b === 375) both({ t: 'off', n: 60 }, () => ref.noteOff(60));
      const { out } = w.block(128);
      ref.render(L, R, 128);
      assert.deepStrictEqual(Array.from(out[0]), Array.from(L), 'left, block ' + b);
      assert.deepStrictEqual(Array.from(out[1]), Array.from(R), 'right, block ' + b);
      if (ref.inhT > 0) breathedIn = true;
      if (resting(ref) && quietBlock(L) && quietBlock(R)) restAt = b;
    }
    assert.ok(breathedIn, 'the lungs refilled after the note');
    assert.ok(restAt > 375, 'rest reached after the note, block ' + restAt);
    const before = renders.n;
    for (let b = 0; b < 400; b++) {
      const { out, keep } = w.block(128);
      assert.strictEqual(keep, true);
      assert.ok(out[0].every((x) => x === 0) && out[1].every((x) => x === 0), 'zeros at rest, block ' + b);
    }
    assert.strictEqual(renders.n, before, 'no render at rest');
  });

  await t.test('wakes in the block of the first message that reaches the engine, of any kind', async (tt) => {
    const wakers = [{ t: 'on', n: 60, v: 100 }, { t: 'on', n: 38, v: 90 }, { t: 'on', n: 74, v: 100 },
      { t: 'off', n: 61 }, { t: 'p', p: { pitch: 200 } }, { t: 'p', p: {} }, { t: 'ctl', k: 'bend', v: 0.5 },
      { t: 'ctl', k: 'wheel', v: 0 }, { t: 'panic' }];
    for (const m of wakers) {
      await tt.test(JSON.stringify(m), () => {
        const { w, renders } = restPair(3);
        w.block(128);
        const at = renders.n;
        w.block(128);
        assert.strictEqual(renders.n, at, 'resting before the message');
        w.send(m);
        w.block(128);
        assert.strictEqual(renders.n, at + 1, 'rendered in the next block');
      });
    }
    await tt.test('a note sounds from that block, from the state the voice rested in', () => {
      const { w, ref } = restPair(5);
      const L = new Float32Array(128), R = new Float32Array(128);
      for (let b = 0; b < 3; b++) w.block(128);
      ref.render(L, R, 128);
      w.send({ t: 'on', n: 60, v: 120 });
      ref.noteOn(60, 120);
      for (let b = 0; b < 4; b++) {
        const { out } = w.block(128);
        ref.render(L, R, 128);
        assert.deepStrictEqual(Array.from(out[0]), Array.from(L), 'block ' + b + ' after the note');
        assert.ok(L.some((x) => x !== 0));
      }
    });
    await tt.test('recording, unknown and malformed messages leave it at rest', () => {
      const { w, renders } = restPair(3);
      w.block(128);
      const at = renders.n;
      for (const m of [{ t: 'rec', on: true }, { t: 'ON', n: 60 }, { t: 'noteOn' }, null, 7]) w.send(m);
      const { out } = w.block(128);
      assert.strictEqual(renders.n, at);
      const rec = w.posted.filter((m) => m.t === 'rec');
      assert.strictEqual(rec.length, 1, 'a recording still gets the block');
      assert.ok(rec[0].l.every((x) => x === 0) && Array.from(out[0]).every((x) => x === 0));
    });
  });

  await t.test('never rests while the voice is busy or its block reaches the bound', async (tt) => {
    // the engine's state and its block set by hand; `rests` says whether the next block goes unrendered
    const cases = [
      ['idle, block silent', {}, 0, true],
      ['idle, block just below the bound', {}, QUIET * (1 - 2 ** -23), true],
      ['idle, block at the bound', {}, QUIET, false],
      ['idle, block at minus the bound in its last sample', {}, -QUIET, false, 127],
      ['idle, block not a number after the first sample', {}, NaN, false, 5],
      ['a voice key held', { vk: [{ n: 60, v: 0.5 }] }, 0, false],
      ['a call running', { gs: [{ key: 38, id: 2, rel: true }] }, 0, false],
      ['the lungs not full', { vol: 0.999 }, 0, false],
      ['breathing in', { vol: 1, inhT: 0.004 }, 0, false],
    ];
    for (const [name, state, sample, rests, at] of cases) {
      await tt.test(name, () => {
        const { w, renders } = restPair(1);
        const e = w.proc.engine;
        Object.assign(e, state);
        e.render = function (L, R, n) {
          renders.n++;
          L.fill(0); R.fill(0);
          L[at || 0] = sample; R[at || 0] = sample;
        };
        w.block(128);
        w.block(128);
        assert.strictEqual(renders.n, rests ? 1 : 2);
      });
    }
    await tt.test('a block replaced by the safety net is not taken as rest', () => {
      const { w, renders } = restPair(1);
      w.proc.engine.render = function (L, R, n) { L.fill(0); R.fill(0); L[0] = NaN; };
      w.block(128);
      const fresh = w.proc.engine;
      w.block(128);
      assert.strictEqual(renders.n, 1, 'the fresh engine renders its first block');
      assert.strictEqual(w.proc.engine, fresh);
    });
  });

  await t.test('reports each rest with the messages taken; sends telemetry once while resting', () => {
    const { w, renders } = restPair(2);
    const rests = () => w.posted.filter((m) => m.t === 'rest').map((m) => m.taken);
    const teles = () => w.posted.filter((m) => m.t === 'tele').length;
    w.send({ t: 'p', p: { pitch: 180 } });
    w.send({ t: 'rec', on: false });
    w.block(128);
    assert.deepStrictEqual(rests(), [2]);
    const at = renders.n;
    for (let b = 1; b < 60; b++) w.block(128);
    assert.strictEqual(renders.n, at, 'resting');
    assert.deepStrictEqual(rests(), [2], 'reported once');
    assert.strictEqual(teles(), 1, 'one telemetry message at rest');
    w.send({ t: 'on', n: 60, v: 100 });
    for (let b = 0; b < 24; b++) w.block(128);
    assert.strictEqual(teles(), 3, 'telemetry every twelfth block once woken');
    w.send({ t: 'off', n: 60 });
    let b = 0;
    for (const r0 = renders.n; b < 375 * 10 && renders.n - r0 === b; b++) w.block(128);
    assert.ok(b < 375 * 10, 'rests again after the note');
    assert.deepStrictEqual(rests(), [2, 4]);
    const n = teles();
    for (let k = 0; k < 60; k++) w.block(128);
    assert.ok(teles() - n <= 1, 'at most one more telemetry message at rest');
  });
});
