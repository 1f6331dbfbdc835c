'use strict';
// The page's output limiter (dsp.js) against the processor's, run by the native tool limit-block over
// the same signals, and its own guarantees: the ceiling, the delay, one gain for both channels.
// Set GORRAKIN_LIMIT_BLOCK to the tool's path for the native comparison.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const M = require(path.join(__dirname, '..', '..', 'web', 'dsp.js'))();
const { mulberry32 } = require('./mulberry32.js');

const TOOL = process.env.GORRAKIN_LIMIT_BLOCK;
const CEIL = Math.fround(Math.pow(10, -1 / 20));

// Stereo test signals of n samples: [name, left, right].
function signals(sr) {
  const n = Math.round(sr * 0.6);
  const rnd = mulberry32(7);
  const make = (f) => {
    const l = new Float32Array(n), r = new Float32Array(n);
    for (let i = 0; i < n; i++) [l[i], r[i]] = f(i);
    return [l, r];
  };
  return [
    ['quiet sine', ...make((i) => [0.5 * Math.sin(i * 0.05), 0.4 * Math.cos(i * 0.03)])],
    ['one sample of 2.0 in silence', ...make((i) => [i === Math.floor(n / 3) ? 2 : 0, 0])],
    ['loud left, quiet right', ...make((i) => [1.6 * Math.sin(i * 0.02), 0.1 * Math.sin(i * 0.07)])],
    ['bursts', ...make((i) => {
      const env = (Math.floor(i / (sr * 0.05)) % 3 === 0) ? 2.5 : 0.3;
      return [env * Math.sin(i * 0.011), -env * Math.sin(i * 0.013)];
    })],
    ['noise with peaks', ...make(() => {
      const a = (rnd() * 2 - 1) * (rnd() < 0.01 ? 4 : 0.95);
      return [a, (rnd() * 2 - 1) * 1.2];
    })],
  ];
}

function pageLimit(sr, block, l, r) {
  const lim = new M.Limiter(sr);
  const L = l.slice(), R = r.slice();
  for (let at = 0; at < L.length; at += block) {
    const k = Math.min(block, L.length - at);
    lim.process(L.subarray(at, at + k), R.subarray(at, at + k), k);
  }
  return [L, R, lim];
}

test('look-ahead, ceiling and release follow the rate', () => {
  const table = [[44100, 66], [48000, 72], [96000, 144], [1000, 2], [100, 1]];
  for (const [sr, la] of table) {
    const lim = new M.Limiter(sr);
    assert.equal(lim.lookahead, la, 'look-ahead at ' + sr);
    assert.equal(lim.ringLen, la + 1);
    assert.equal(lim.ceiling, 0.891250908374786376953125);
    assert.equal(lim.releaseCoeff, Math.fround(lim.releaseCoeff));
    assert.ok(Math.abs(lim.releaseCoeff - (1 - Math.exp(-1 / (sr * 0.1)))) < 1e-6 * Math.max(1, 1 / sr));
  }
});

test('the output is the input delayed, never above the ceiling, one gain for both channels', () => {
  for (const sr of [44100, 48000]) {
    const la = new M.Limiter(sr).lookahead;
    for (const [name, l, r] of signals(sr)) {
      const [L, R] = pageLimit(sr, 128, l, r);
      for (let i = 0; i < L.length; i++) {
        assert.ok(Math.abs(L[i]) <= CEIL && Math.abs(R[i]) <= CEIL, `${name} at ${i}`);
      }
      if (name === 'quiet sine') {
        for (let i = la; i < L.length; i++) assert.equal(L[i], l[i - la]);
        for (let i = 0; i < la; i++) assert.equal(L[i], 0);
      }
      if (name === 'loud left, quiet right') {
        // the quiet channel is turned down with the loud one
        let g = 1;
        for (let i = la; i < L.length; i++) if (Math.abs(l[i - la]) > 0.5) g = Math.min(g, L[i] / l[i - la]);
        assert.ok(g < 0.6, 'gain came down: ' + g);
        for (let i = la; i < L.length; i++) {
          if (Math.abs(l[i - la]) > 0.5 && Math.abs(r[i - la]) > 0.01) {
            assert.ok(Math.abs(L[i] / l[i - la] - R[i] / r[i - la]) < 1e-5, 'one gain at ' + i);
          }
        }
      }
      if (name === 'one sample of 2.0 in silence') {
        const at = Math.floor(l.length / 3) + la;
        assert.ok(L[at] > CEIL - 1e-6 && L[at] <= CEIL, 'the peak comes out at the ceiling: ' + L[at]);
      }
    }
  }
});

test('the page limiter equals the processor limiter sample by sample',
  { skip: TOOL ? false : 'GORRAKIN_LIMIT_BLOCK is not set (path of the limit-block tool)' }, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gorrakin-limit-'));
    try {
      for (const sr of [44100, 48000, 96000]) {
        for (const block of [128, 37]) {
          for (const [name, l, r] of signals(sr)) {
            const inFile = path.join(dir, 'in.f32'), outFile = path.join(dir, 'out.f32');
            const both = new Float32Array(2 * l.length);
            both.set(l, 0);
            both.set(r, l.length);
            fs.writeFileSync(inFile, Buffer.from(both.buffer));
            execFileSync(TOOL, [String(sr), String(block), inFile, outFile], { stdio: ['ignore', 'ignore', 'inherit'] });
            const buf = fs.readFileSync(outFile);
            assert.equal(buf.length, 8 * l.length);
            const nat = new Float32Array(buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length));
            const [L, R] = pageLimit(sr, block, l, r);
            for (let i = 0; i < l.length; i++) {
              if (L[i] !== nat[i] || R[i] !== nat[l.length + i]) {
                assert.fail(`${name} at ${sr} Hz, blocks of ${block}: sample ${i} is ` +
                  `${L[i]}, ${R[i]} on the page and ${nat[i]}, ${nat[l.length + i]} natively`);
              }
            }
          }
        }
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
