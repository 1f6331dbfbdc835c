#!/usr/bin/env node
'use strict';
// Runs two processor_bench builds in turn, benchmark by benchmark, on one pinned core at real-time
// priority, and prints each paced figure before and after with its ratio (after / before).
//
//   node bench/processor/side-by-side.js BEFORE AFTER [FILTER] [--core N] [--others CORES] [--json FILE]
//
// BEFORE and AFTER are processor_bench programs (for example one built from an older commit); FILTER
// is a --benchmark_filter expression (default: the paced benchmarks). Each benchmark runs before,
// then after, so both see the same load. The paced runs' stage tables (stderr, and the file named by
// GORRAKIN_BLOCK_STAGES) are headed "before" and "after". With --others (say 0-5) the programs run on
// those cores and only their paced thread on core N (GORRAKIN_BENCH_AUDIO_CORE), as in a host.
const { execFileSync } = require('child_process');
const fs = require('fs');

const args = process.argv.slice(2);
const opt = { core: '0', others: null, json: null };
const pos = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--core') opt.core = args[++i];
  else if (args[i] === '--others') opt.others = args[++i];
  else if (args[i] === '--json') opt.json = args[++i];
  else pos.push(args[i]);
}
if (pos.length < 2) {
  console.error('usage: side-by-side.js BEFORE AFTER [FILTER] [--core N] [--others CORES] [--json FILE]');
  process.exit(2);
}
const [before, after, filter = 'BM_RealTime|BM_EverySpace'] = pos;
const figures = ['meanBlock', 'p999Block', 'worstBlock', 'pluginShare', 'coreShare', 'lateSamples'];

function names(program) {
  const out = execFileSync(program, [`--benchmark_filter=${filter}`, '--benchmark_list_tests=true']);
  return out.toString().split('\n').filter((l) => l.trim() !== '');
}

function run(program, name, label) {
  const exact = `^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  const env = { ...process.env, GORRAKIN_BENCH_LABEL: label };
  if (opt.others) env.GORRAKIN_BENCH_AUDIO_CORE = opt.core;
  const out = execFileSync('taskset', ['-c', opt.others || opt.core, 'chrt', '-f', '10', program,
    `--benchmark_filter=${exact}`, '--benchmark_format=json'], { maxBuffer: 1 << 26, env });
  const b = JSON.parse(out).benchmarks.find((x) => x.name === name || x.run_name === name);
  return b || {};
}

const wanted = names(after).filter((n) => names(before).includes(n));
const rows = [];
const fmt = (x) => (x === undefined ? '-' : Number(x).toFixed(3));
console.log(['benchmark', ...figures.map((f) => `${f} before/after (ratio)`)].join(' | '));
for (const name of wanted) {
  const b = run(before, name, 'before');
  const a = run(after, name, 'after');
  rows.push({ name, before: b, after: a });
  const cells = figures.map((f) => {
    const r = b[f] > 0 ? ` (${(a[f] / b[f]).toFixed(2)})` : '';
    return `${fmt(b[f])} / ${fmt(a[f])}${r}`;
  });
  console.log([name.replace('/iterations:1/real_time', ''), ...cells].join(' | '));
}
if (opt.json) fs.writeFileSync(opt.json, JSON.stringify(rows, null, 1));
