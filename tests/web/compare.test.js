'use strict';
// Sample-by-sample comparison of the page's model with the native engine's render tool.
// GORRAKIN_RENDER_SCENARIO names the tool; GORRAKIN_COMPARE_REPORT, when set, names a
// file that receives the table of how long every scenario stays identical, within 1e-6
// and within 1e-3.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { renderScenario } = require('./scenario.js');

const TOOL = process.env.GORRAKIN_RENDER_SCENARIO;
const DIR = path.join(__dirname, '..', 'scenarios');
const files = fs.readdirSync(DIR).filter((f) => f.endsWith('.json')).sort();

// Scream and Drop form their pitch terms in single precision natively and in double
// on the page: those renders are identical until the modifier key and stay close after it.
const ROUNDED_PITCH = new Set(['mod-04.json', 'mod-05.json']);
const ROUNDED_TOL = 1e-4;

function firstOver(a, b, n, tol) {
  for (let i = 0; i < n; i++) {
    const d = Math.abs(a[i] - b[i]);
    if (!(d <= tol)) return i;
  }
  return n;
}

// First sample whose bits differ (so -0 against 0 counts, and NaN against NaN).
function firstBitDiff(a, b, n) {
  const ua = new Uint32Array(a.buffer, a.byteOffset, n), ub = new Uint32Array(b.buffer, b.byteOffset, n);
  for (let i = 0; i < n; i++) if (ua[i] !== ub[i]) return i;
  return n;
}

function firstDrawMismatch(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

const rows = [];
const skip = TOOL ? false : 'GORRAKIN_RENDER_SCENARIO is not set (path of the native render-scenario tool)';

test('page model against the native render tool', { skip }, async (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'gorrakin-compare-'));
  try {
    for (const f of files) {
      await t.test(f, () => {
        const sc = JSON.parse(fs.readFileSync(path.join(DIR, f), 'utf8'));
        const out = path.join(tmp, f + '.f32');
        execFileSync(TOOL, [path.join(DIR, f), out], { stdio: ['ignore', 'ignore', 'pipe'] });
        const buf = fs.readFileSync(out);
        const native = new Float32Array(buf.buffer, buf.byteOffset, buf.length / 4);
        const nativeDraws = JSON.parse(fs.readFileSync(out + '.draws.json', 'utf8'));
        const js = renderScenario(sc);
        const n = Math.min(native.length, js.samples.length);
        const e0 = firstBitDiff(native, js.samples, n);
        const e6 = firstOver(native, js.samples, n, 1e-6);
        const e3 = firstOver(native, js.samples, n, 1e-3);
        const dm = firstDrawMismatch(nativeDraws, js.draws);
        const sr = sc.sampleRate;
        rows.push({ f, frames: sc.frames, sr, e0, e6, e3, dm, block: sc.block,
          at: e6 < n ? [native[e6], js.samples[e6]] : null });
        assert.strictEqual(native.length, sc.frames, 'native sample count');
        assert.strictEqual(js.samples.length, sc.frames, 'page sample count');
        assert.strictEqual(dm, -1, `draw counts differ from block ${dm} ` +
          `(native ${nativeDraws[dm]}, page ${js.draws[dm]})`);
        if (ROUNDED_PITCH.has(f)) {
          const press = sc.events.find((e) => e.m.t === 'on' && (e.m.n === 76 || e.m.n === 77)).at;
          assert.ok(e0 >= press, `sample ${e0} differs before the modifier key at ${press}`);
          const far = firstOver(native, js.samples, n, ROUNDED_TOL);
          assert.strictEqual(far, n, `sample ${far} of ${n} differs by more than ${ROUNDED_TOL} ` +
            `(native ${native[far]}, page ${js.samples[far]})`);
          return;
        }
        // every other scenario is the same voice to the last bit, over its whole length
        assert.strictEqual(e0, n, `sample ${e0} of ${n} differs ` +
          `(native ${native[e0]}, page ${js.samples[e0]})`);
      });
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
    const lines = ['| scenario | rate | frames | identical (s) | within 1e-6 (s) | within 1e-3 (s) | draws equal |',
      '|---|---|---|---|---|---|---|'];
    for (const r of rows) {
      const s = (i) => (i >= r.frames ? 'all ' : '') + (i / r.sr).toFixed(3);
      lines.push(`| ${r.f.replace('.json', '')} | ${r.sr} | ${r.frames} | ${s(r.e0)} | ${s(r.e6)} | ${s(r.e3)} | ` +
        (r.dm === -1 ? 'all blocks' : `to block ${r.dm} of ${Math.ceil(r.frames / r.block)}`) + ' |');
    }
    const text = lines.join('\n') + '\n';
    if (process.env.GORRAKIN_COMPARE_REPORT) fs.writeFileSync(process.env.GORRAKIN_COMPARE_REPORT, text);
    t.diagnostic('\n' + text);
  }
});
