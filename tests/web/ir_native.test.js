'use strict';
// Compares web/ir.js responses with the processor's, written by the native tool dump-ir.
// Set GORRAKIN_DUMP_IR to the tool's path to run it.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { SPACES, build } = require(path.join(__dirname, '..', '..', 'web', 'ir.js'));

const TOOL = process.env.GORRAKIN_DUMP_IR;
const SETTINGS = [[1, 0.5], [1, 2], [2, 0.5], [2, 2]];

// Only last-bit differences of the maths libraries (exp, pow, sin) are allowed: a few float steps
// at the samples' size (peaks stay below 0.13). Moving a filter corner by 1 Hz already shows as 4e-6.
const TOLERANCE = 2e-7;

test('ir.js responses match the native ones sample for sample',
  { skip: TOOL ? false : 'GORRAKIN_DUMP_IR is not set (path of the dump-ir tool)' }, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gorrakin-ir-'));
    try {
      execFileSync(TOOL, [dir], { stdio: ['ignore', 'ignore', 'inherit'] });
      const index = JSON.parse(fs.readFileSync(path.join(dir, 'index.json'), 'utf8'));
      const entries = new Map(index.map((e) => [[e.index, e.size, e.bright].join('|'), e]));
      assert.equal(index.length, SPACES.length * SETTINGS.length);

      let worst = { diff: 0, where: 'none' };
      let differing = 0, total = 0;
      SPACES.forEach((sp, idx) => {
        for (const [size, bright] of SETTINGS) {
          const e = entries.get([idx, size, bright].join('|'));
          const label = `${sp.name} size ${size} bright ${bright}`;
          assert.ok(e, 'no native response for ' + label);
          assert.equal(e.name, sp.name);
          assert.equal(e.sampleRate, 48000);
          const [l, r] = build(sp, 48000, size, bright);
          assert.equal(e.length, l.length, label + ': length');
          const buf = fs.readFileSync(path.join(dir, e.file));
          assert.equal(buf.length, 8 * l.length, label + ': file size');
          const nat = new Float32Array(buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length));
          for (let c = 0; c < 2; c++) {
            const mine = c ? r : l;
            const off = c * l.length;
            for (let i = 0; i < mine.length; i++) {
              const d = Math.abs(mine[i] - nat[off + i]);
              total++;
              if (d !== 0) differing++;
              if (d > worst.diff) worst = { diff: d, where: `${label} ${c ? 'right' : 'left'}[${i}]` };
            }
          }
        }
      });
      console.log(`largest difference ${worst.diff} at ${worst.where}; ${differing} of ${total} samples differ`);
      assert.ok(worst.diff <= TOLERANCE, `largest difference ${worst.diff} at ${worst.where}`);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
