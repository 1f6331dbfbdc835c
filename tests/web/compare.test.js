'use strict';
// Sample-by-sample comparison of the page's model with the native engine's render tool.
// GORRAKIN_RENDER_SCENARIO names the tool; GORRAKIN_COMPARE_REPORT, when set, names a
// file that receives the table of how long every scenario stays within 1e-6 and 1e-3.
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
        const e0 = firstOver(native, js.samples, n, 0);
        const e6 = firstOver(native, js.samples, n, 1e-6);
        const e3 = firstOver(native, js.samples, n, 1e-3);
        const dm = firstDrawMismatch(nativeDraws, js.draws);
        const sr = sc.sampleRate;
        rows.push({ f, frames: sc.frames, sr, e0, e6, e3, dm, block: sc.block,
          at: e6 < n ? [native[e6], js.samples[e6]] : null });
        assert.strictEqual(native.length, sc.frames, 'native sample count');
        if (ROUNDED_PITCH.has(f)) {
          const press = sc.events.find((e) => e.m.t === 'on' && (e.m.n === 76 || e.m.n === 77)).at;
          const same = firstOver(native, js.samples, n, 0);
          assert.ok(same >= press, `sample ${same} differs before the modifier key at ${press}`);
          assert.strictEqual(firstOver(native, js.samples, n, ROUNDED_TOL), n, `beyond ${ROUNDED_TOL}`);
        }
        assert.strictEqual(dm, -1, `draw counts differ from block ${dm} ` +
          `(native ${nativeDraws[dm]}, page ${js.draws[dm]})`);
        if (ROUNDED_PITCH.has(f)) return;
        const need = Math.min(sc.frames, sr / 2);
        assert.ok(e6 >= need, `sample ${e6} differs by more than 1e-6 ` +
          `(native ${native[e6]}, page ${js.samples[e6]}); need ${need} samples`);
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
