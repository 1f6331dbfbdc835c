#!/usr/bin/env node
'use strict';
// Compares two folders of renders written by processor_bench --benchmark_filter=BM_RenderCheck:
//   node bench/processor/render-check.js BEFORE_DIR AFTER_DIR
// For each render: identical, or the largest difference relative to the render's peak.
const fs = require('fs');
const path = require('path');

const [before, after] = process.argv.slice(2);
if (!before || !after) {
  console.error('usage: render-check.js BEFORE_DIR AFTER_DIR');
  process.exit(2);
}

let worst = 0;
let missing = 0;
for (const name of fs.readdirSync(before).filter((f) => f.endsWith('.f32')).sort()) {
  const other = path.join(after, name);
  if (!fs.existsSync(other)) {
    console.log(`${name}: missing after`);
    missing++;
    continue;
  }
  const a = new Float32Array(fs.readFileSync(path.join(before, name)).buffer.slice(0));
  const b = new Float32Array(fs.readFileSync(other).buffer.slice(0));
  if (a.length !== b.length) {
    console.log(`${name}: length ${a.length} before, ${b.length} after`);
    missing++;
    continue;
  }
  let peak = 0;
  let diff = 0;
  let same = true;
  for (let i = 0; i < a.length; i++) {
    peak = Math.max(peak, Math.abs(a[i]));
    const d = Math.abs(a[i] - b[i]);
    if (d > diff) diff = d;
    if (!Object.is(a[i], b[i])) same = false;
  }
  const rel = peak > 0 ? diff / peak : diff;
  worst = Math.max(worst, rel);
  console.log(`${name}: ${same ? 'identical' : `max difference ${diff.toExponential(3)} = ${rel.toExponential(3)} of the peak ${peak.toFixed(4)}`}`);
}
console.log(`largest relative difference ${worst.toExponential(3)}`);
process.exit(missing > 0 ? 1 : 0);
