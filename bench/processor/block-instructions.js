#!/usr/bin/env node
'use strict';
// Sums the callgrind dumps of BM_BlockInstructions (see BlockInstructions.cpp): the instructions
// each block retired on the audio thread, by where the block starts in the head's partitions.
//   node bench/processor/block-instructions.js DIR
const fs = require('fs');
const path = require('path');

const dir = process.argv[2];
if (!dir) {
  console.error('usage: block-instructions.js DIR');
  process.exit(2);
}

const blocks = [];
for (const name of fs.readdirSync(dir)) {
  const text = fs.readFileSync(path.join(dir, name), 'utf8');
  const desc = /^desc: Trigger: Client Request: block (\d+) phase (-?\d+)$/m.exec(text);
  const thread = /^thread: (\d+)$/m.exec(text);
  const totals = /^(?:totals|summary): (\d+)/m.exec(text);
  if (!desc || !totals || (thread && thread[1] !== '1')) continue;
  blocks.push({ index: +desc[1], phase: +desc[2], ir: +totals[1] });
}
if (blocks.length === 0) {
  console.error('no block dumps of the audio thread found');
  process.exit(1);
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const all = blocks.map((b) => b.ir);
console.log(`${blocks.length} blocks: median ${median(all)} instructions, min ${Math.min(...all)}, max ${Math.max(...all)}`);
const phases = [...new Set(blocks.map((b) => b.phase))].sort((a, b) => a - b);
for (const ph of phases) {
  const v = blocks.filter((b) => b.phase === ph).map((b) => b.ir);
  console.log(`  phase ${ph}: ${v.length} blocks, median ${median(v)}, min ${Math.min(...v)}, max ${Math.max(...v)}` +
    ` (${(median(v) / median(all)).toFixed(2)} of the median block)`);
}
