'use strict';
// The fold kernel (web/wasm/folds.wat, assembled into web/dsp.js) against the model's own
// JavaScript step: the bytes are those of the source, Node runs the kernel as the browser does,
// both give the same samples and fold state bit for bit, and without WebAssembly or its SIMD the
// JavaScript step runs.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const vm = require('vm');
const { execFileSync } = require('child_process');
const GorrakinDSP = require('../../web/dsp.js');
const { renderScenario, dspText } = require('./scenario.js');
const { mulberry32 } = require('./mulberry32.js');

const ROOT = path.join(__dirname, '..', '..');
const SCENARIOS = path.join(__dirname, '..', 'scenarios');

function kernelBytes() {
  const m = /^ {2}const FOLDS_WASM = '([A-Za-z0-9+/=]*)';$/m.exec(dspText);
  assert.ok(m, 'dsp.js has no FOLDS_WASM line');
  return Buffer.from(m[1], 'base64');
}

function firstBitDiff(a, b) {
  const ua = new Uint32Array(a.buffer, a.byteOffset, a.byteLength >> 2);
  const ub = new Uint32Array(b.buffer, b.byteOffset, b.byteLength >> 2);
  if (ua.length !== ub.length) return Math.min(ua.length, ub.length);
  for (let i = 0; i < ua.length; i++) if (ua[i] !== ub[i]) return i;
  return -1;
}

test('the kernel in dsp.js is web/wasm/folds.wat assembled', () => {
  let wat2wasm = true;
  try { execFileSync('wat2wasm', ['--version'], { stdio: 'ignore' }); } catch { wat2wasm = false; }
  assert.ok(wat2wasm, 'wat2wasm not found (Debian package wabt, installed by scripts/setup.sh)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gorrakin-folds-'));
  try {
    const out = path.join(dir, 'folds.wasm');
    execFileSync('wat2wasm', [path.join(ROOT, 'web', 'wasm', 'folds.wat'), '-o', out]);
    assert.ok(kernelBytes().equals(fs.readFileSync(out)),
      'web/dsp.js does not hold web/wasm/folds.wat as assembled: run scripts/gen-folds-wasm');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('Node steps the folds in the kernel unless told not to', () => {
  assert.strictEqual(GorrakinDSP().foldsKernel(), true);
  assert.strictEqual(GorrakinDSP({ wasm: false }).foldsKernel(), false);
});

// Held notes of a few seconds; `at` in samples at 48 kHz.
function held(seed, params, changes, frames) {
  const events = [{ at: 0, m: { t: 'p', p: params } }, { at: 0, m: { t: 'on', n: 60, v: 110 } }];
  for (const [at, p] of changes) events.push({ at: at, m: { t: 'p', p: p } });
  return { sampleRate: 48000, seed: seed, block: 128, frames: frames, events: events };
}

// Scenario files chosen for what they reach (rows on, sub-step counts, contact, block sizes,
// sizes), and notes that reach the rest: 32 sub-steps with every row, rows that stop and start
// again mid-note, and masses held at their limits.
const WORST = held(7, { lungs: 30, pitch: 3000, voice2: 1, ratio2: 3, growl: 1 }, [], 24000);
const LIMITS = held(9, { lungs: 30, chaos: 50, power: 20, voice2: 1, growl: 1 }, [], 24000);
const CASES = [
  ['blocks-1.json'],
  ['call-00.json'],
  ['mod-04.json'],
  ['preset-16-cave-crawler.json'],
  ['size-extremes.json'],
  ['32 sub-steps, every row', WORST],
  ['rows stop and start', held(8, { lungs: 30, pitch: 400, voice2: 1, ratio2: 2, growl: 1 },
    [[6000, { voice2: 0 }], [12000, { growl: 0 }], [18000, { voice2: 1 }], [24000, { growl: 1 }],
      [30000, { voice2: 0 }], [36000, { voice2: 1, growl: 0 }]], 42000)],
  ['masses at their limits', LIMITS]
];

test('the kernel and the JavaScript step give the same voice', async (t) => {
  for (const [name, fixture] of CASES) {
    await t.test(name, () => {
      const sc = fixture || JSON.parse(fs.readFileSync(path.join(SCENARIOS, name), 'utf8'));
      const k = renderScenario(sc);
      const js = renderScenario(sc, { wasm: false });
      assert.ok(k.engine.fr.kernel !== null && js.engine.fr.kernel === null);
      assert.strictEqual(firstBitDiff(k.samples, js.samples), -1, 'left channel');
      assert.strictEqual(firstBitDiff(k.right, js.right), -1, 'right channel');
      assert.strictEqual(firstBitDiff(k.engine.fr.d, js.engine.fr.d), -1, 'fold rows state');
      assert.deepStrictEqual(k.draws, js.draws);
    });
  }
});

// The model loaded in a fresh context whose WebAssembly is replaced by `wasm` (undefined: none),
// with that context's Math.
function modelWithout(wasm) {
  const ctx = vm.createContext({});
  vm.runInContext('delete globalThis.WebAssembly', ctx);
  if (wasm !== undefined) ctx.WebAssembly = wasm;
  return { M: vm.runInContext(dspText + '\n;GorrakinDSP()', ctx), math: vm.runInContext('Math', ctx) };
}

// A voice with every row, its draws from `math` seeded.
function voice(M, math, seed) {
  const saved = math.random;
  math.random = mulberry32(seed);
  try {
    const e = new M.Engine(48000);
    e.setParams({ lungs: 30, pitch: 700, voice2: 1, growl: 1 });
    e.noteOn(60, 120);
    const L = new Float32Array(9600), R = new Float32Array(9600);
    for (let i = 0; i < L.length; i += 128) e.render(L.subarray(i, i + 128), R.subarray(i, i + 128), 128);
    return L;
  } finally {
    math.random = saved;
  }
}

test('without WebAssembly or its SIMD the JavaScript step runs, with the same voice', async (t) => {
  const want = voice(GorrakinDSP(), Math, 11);
  const noSimd = { validate: () => false, Module: WebAssembly.Module, Instance: WebAssembly.Instance };
  for (const [name, wasm] of [['no WebAssembly', undefined], ['no SIMD', noSimd]]) {
    await t.test(name, () => {
      const { M, math } = modelWithout(wasm);
      assert.strictEqual(M.foldsKernel(), false);
      assert.strictEqual(firstBitDiff(voice(M, math, 11), want), -1);
    });
  }
});

// In Chromium's audio worklet scope, where the page's voice runs: the kernel is used, and gives
// the voice of the JavaScript step bit for bit.
test('the page\'s worklet steps the folds in the kernel, with the same voice', async () => {
  const { launch } = require('./lib/browser.js');
  const src = vm.runInNewContext(dspText + '\n;GorrakinDSP.toString()', {});
  const text = mulberry32.toString() + '\nvar K = (' + src + ')(), J = (' + src + ')({ wasm: false });\n(' +
    function (params) {
      function voice(M, p) {
        Math.random = mulberry32(5);
        const e = new M.Engine(sampleRate);
        e.setParams(p);
        e.noteOn(60, 120);
        const L = new Float32Array(4800), R = new Float32Array(4800);
        for (let i = 0; i < L.length; i += 128) e.render(L.subarray(i, i + 128), R.subarray(i, i + 128), 128);
        return new Uint32Array(L.buffer);
      }
      registerProcessor('folds-check', class extends AudioWorkletProcessor {
        constructor() {
          super();
          const diff = params.map(function (p) {
            const a = voice(K, p), b = voice(J, p);
            for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return i;
            return -1;
          });
          this.port.postMessage({ kernel: K.foldsKernel(), js: J.foldsKernel(), diff: diff });
        }
        process() { return false; }
      });
    }.toString() + ')(' + JSON.stringify([WORST.events[0].m.p, LIMITS.events[0].m.p]) + ');';
  const b = await launch();
  try {
    const { page } = await b.newPage();
    const got = await page.evaluate(async (t) => {
      const ctx = new OfflineAudioContext(1, 128, 48000);
      await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([t], { type: 'text/javascript' })));
      const node = new AudioWorkletNode(ctx, 'folds-check');
      return new Promise((resolve) => { node.port.onmessage = (e) => resolve(e.data); });
    }, text);
    assert.deepStrictEqual(got, { kernel: true, js: false, diff: [-1, -1] });
  } finally {
    await b.close();
  }
});
