'use strict';
// Render speed of the page's voice model (web/dsp.js) under Node, as the real-time factor:
// seconds of audio rendered per second of CPU time of the rendering process. Each measurement runs in a fresh Node
// process; with --before REV the model of that commit is measured too, alternating with this
// tree's, so both see the same core and load. Pin it to one core:
//
//   taskset -c 3 node bench/web/dsp_bench.js --case held --before e1c781f
//
// Cases: held (default voice holding a note), worst (top of the pitch range with both extra
// fold rows: 32 fold sub-steps), silence (the voice 5 s after its note ended). With --before, the two
// models also run interleaved in one process. Options:
// --rate HZ (48000), --block N (128), --seconds S (10), --rounds N (5), --before REV.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const ROOT = path.join(__dirname, '..', '..');

const CASES = {
  held: { params: { lungs: 30 }, notes: [[60, 100]] },
  worst: { params: { lungs: 30, pitch: 3000, voice2: 1, ratio2: 3, growl: 1 }, notes: [[96, 127]] },
  silence: { params: { lungs: 30 }, notes: [[60, 100]], release: 5 }
};

// Sub-step count of the next sample, as the model's glottis works it out.
function subSteps(e) {
  const S = Math.exp(e.lf) / 148 / Math.pow(e.Q, 0.85) / e.slS;
  const mx = (e.v2 > 0.01 && e.r2 > 1) ? S * e.r2 : S;
  return Math.max(2, Math.min(32, Math.ceil(mx / 2.5)));
}

// An engine of the model in `file`, set up for case `name` and past its lead-in.
function prepare(file, name, rate, block) {
  const c = CASES[name];
  const e = new (require(file)().Engine)(rate);
  e.setParams(c.params);
  for (const [n, v] of c.notes) e.noteOn(n, v);
  const L = new Float32Array(block), R = new Float32Array(block);
  const run = (s) => { for (let done = 0; done < s * rate; done += block) e.render(L, R, block); };
  run(1);
  if (c.release) {
    for (const [n] of c.notes) e.noteOff(n);
    run(c.release);
    if (e.Pl > 0 || e.uf > 1e-4) throw new Error('voice not silent');
  }
  if (name === 'worst' && subSteps(e) !== 32) throw new Error('sub-step count is not at its cap');
  return (seconds) => {
    const frames = Math.ceil(seconds * rate / block) * block;
    const c0 = process.cpuUsage();
    for (let done = 0; done < frames; done += block) e.render(L, R, block);
    const c1 = process.cpuUsage(c0);
    return frames / rate / ((c1.user + c1.system) / 1e6);
  };
}

function measure(file, name, rate, block, seconds) {
  return prepare(file, name, rate, block)(seconds);
}

// Both models in one process, in alternating slices of 0.25 s: each pair of slices sees the
// same load, so the median of the pairs' ratios holds up on a busy machine.
function paired(fileA, fileB, name, rate, block, seconds) {
  const a = prepare(fileA, name, rate, block), b = prepare(fileB, name, rate, block);
  const ra = [], rb = [], q = [];
  for (let t = 0; t < seconds; t += 0.25) {
    const x = a(0.25), y = b(0.25);
    ra.push(x); rb.push(y); q.push(y / x);
  }
  return [median(ra), median(rb), median(q)];
}

function arg(name, def) {
  const i = process.argv.indexOf('--' + name);
  return i >= 0 ? process.argv[i + 1] : def;
}

function median(a) {
  const s = a.slice().sort((x, y) => x - y), m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

if (arg('pair')) {
  const [fa, fb] = arg('pair').split(',');
  process.stdout.write(JSON.stringify(paired(fa, fb, arg('case'), +arg('rate'), +arg('block'), +arg('seconds'))));
} else if (arg('child')) {
  const r = measure(arg('child'), arg('case'), +arg('rate'), +arg('block'), +arg('seconds'));
  process.stdout.write(String(r));
} else {
  const rate = +arg('rate', 48000), block = +arg('block', 128), seconds = +arg('seconds', 10);
  const rounds = +arg('rounds', 5), before = arg('before');
  const names = arg('case', 'held,worst,silence').split(',');
  for (const n of names) if (!CASES[n]) throw new Error('unknown case ' + n);
  const models = [['this tree', path.join(ROOT, 'web', 'dsp.js')]];
  let tmp = null;
  if (before) {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'gorrakin-dsp-bench-'));
    const file = path.join(tmp, 'dsp.js');
    fs.writeFileSync(file, execFileSync('git', ['-C', ROOT, 'show', before + ':web/dsp.js']));
    models.unshift([before, file]);
  }
  try {
    console.log(`rate ${rate}, block ${block}, ${seconds} s per run, median and best of ${rounds} runs ` +
      '(real-time factor: audio seconds per CPU second)');
    for (const n of names) {
      if (models.length > 1) {
        const out = execFileSync(process.execPath, [__filename, '--pair', models[0][1] + ',' + models[1][1],
          '--case', n, '--rate', rate, '--block', block, '--seconds', seconds * rounds].map(String));
        const [x, y, q] = JSON.parse(out);
        console.log(`${n.padEnd(8)} interleaved in one process: ${models[0][0]} ${x.toFixed(2)}x   ` +
          `${models[1][0]} ${y.toFixed(2)}x   median ratio of slice pairs ${q.toFixed(2)}`);
      }
      const got = models.map(() => []);
      for (let r = 0; r < rounds; r++) {
        models.forEach(([, file], m) => {
          const out = execFileSync(process.execPath, [__filename, '--child', file, '--case', n,
            '--rate', rate, '--block', block, '--seconds', seconds].map(String));
          got[m].push(+out);
        });
      }
      const meds = got.map(median), bests = got.map((g) => Math.max(...g));
      const cols = models.map(([label], m) =>
        `${label} ${meds[m].toFixed(2)}x (best ${bests[m].toFixed(2)}x)`).join('   ');
      const ratio = models.length > 1
        ? `   ratio ${(meds[1] / meds[0]).toFixed(2)} (best ${(bests[1] / bests[0]).toFixed(2)})` : '';
      console.log(`${n.padEnd(8)} ${cols}${ratio}`);
    }
  } finally {
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  }
}
