#!/usr/bin/env node
'use strict';
// Runs two engine_bench builds in turn on one pinned core and prints the median
// real-time factor of each benchmark and their ratio (after / before).
//
//   node bench/engine/side-by-side.js BEFORE AFTER [FILTER] [--core N] [--rounds R] [--min-time S]
//                                     [--after-variant NAME]
//
// BEFORE and AFTER are engine_bench programs (for example one built from an older
// commit); FILTER is a --benchmark_filter expression (default: every benchmark with
// a real-time factor). Rounds alternate before/after so that both see the same load.
// --after-variant NAME compares AFTER's benchmarks whose names hold NAME (for example
// Portable) with BEFORE's of the same name without it.
const { execFileSync } = require('child_process');

const args = process.argv.slice(2);
const opt = { core: '0', rounds: 5, minTime: '0.3', variant: '' };
const pos = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--core') opt.core = args[++i];
  else if (args[i] === '--rounds') opt.rounds = Number(args[++i]);
  else if (args[i] === '--min-time') opt.minTime = args[++i];
  else if (args[i] === '--after-variant') opt.variant = args[++i];
  else pos.push(args[i]);
}
if (pos.length < 2) {
  console.error('usage: side-by-side.js BEFORE AFTER [FILTER] [--core N] [--rounds R] [--min-time S] [--after-variant NAME]');
  process.exit(2);
}
const [before, after, filter = 'Silence|Hold|Growl|SubSteps'] = pos;

function run(program) {
  const out = execFileSync('taskset', ['-c', opt.core, program, `--benchmark_filter=${filter}`,
    '--benchmark_format=json', `--benchmark_min_time=${opt.minTime}`], { maxBuffer: 1 << 26 });
  const rows = {};
  for (const b of JSON.parse(out).benchmarks) rows[b.name] = b.rtf !== undefined ? b.rtf : 1e9 / b.cpu_time;
  return rows;
}

const seen = { before: {}, after: {} };
for (let r = 0; r < opt.rounds; r++) {
  for (const [key, program] of [['before', before], ['after', after]]) {
    const rows = run(program);
    for (const full of Object.keys(rows)) {
      let name = full;
      if (opt.variant) {
        const has = full.includes(opt.variant);
        if (key === 'after' && !has) continue;
        if (key === 'before' && has) continue;
        if (key === 'after') name = full.replace(opt.variant, '');
      }
      (seen[key][name] = seen[key][name] || []).push(rows[full]);
    }
  }
}

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

console.log(`core ${opt.core} (of ${require('os').cpus().length}), ${opt.rounds} alternating rounds, ` +
  'median real-time factor (seconds of audio per CPU second)');
console.log('| benchmark | before | after | after / before |');
console.log('|---|---|---|---|');
for (const name of Object.keys(seen.after)) {
  if (!seen.before[name]) continue;
  const b = median(seen.before[name]), a = median(seen.after[name]);
  console.log(`| ${name} | ${b.toFixed(2)} | ${a.toFixed(2)} | ${(a / b).toFixed(2)} |`);
}
