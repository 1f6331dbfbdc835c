'use strict';
// Render speed of the page's voice model (web/dsp.js) under Node, as the real-time factor:
// seconds of audio rendered per second of CPU time of the rendering process. Each measurement runs in a fresh Node
// process; with --before REV the model of that commit is measured too, alternating with this
// tree's, so both see the same core and load (--before REV1,REV2 measures several commits side by side).
// Pin it to one core:
//
//   taskset -c 3 node bench/web/dsp_bench.js --case held --before e1c781f
//
// Cases: held (default voice holding a note), worst (top of the pitch range with both extra
// fold rows: 32 fold sub-steps), silence (the voice 5 s after its note ended). With --before, the
// models also run interleaved in one process. Options:
// --rate HZ (48000), --block N (128), --seconds S (10), --rounds N (5), --before REV,
// --js-step (this tree's model once more, its folds stepped in JavaScript instead of the
// WebAssembly kernel).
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

// An engine of the model in `file` (ending in '?js': with its folds stepped in JavaScript), set up
// for case `name` and past its lead-in.
function prepare(file, name, rate, block) {
  const c = CASES[name];
  const js = file.endsWith('?js');
  const e = new (require(js ? file.slice(0, -3) : file)(js ? { wasm: false } : undefined).Engine)(rate);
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

// The models in one process, in alternating slices of 0.25 s: each round of slices sees the
// same load, so the median of the rounds' ratios (the last model's speed over each other one's)
// holds up on a busy machine.
function paired(files, name, rate, block, seconds) {
  const runs = files.map((f) => prepare(f, name, rate, block));
  const speeds = files.map(() => []), ratios = files.map(() => []);
  for (let t = 0; t < seconds; t += 0.25) {
    const got = runs.map((run) => run(0.25));
    got.forEach((x, m) => { speeds[m].push(x); ratios[m].push(got[got.length - 1] / x); });
  }
  return { speeds: speeds.map(median), ratios: ratios.map(median) };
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
  process.stdout.write(JSON.stringify(paired(arg('pair').split(','), arg('case'), +arg('rate'), +arg('block'),
    +arg('seconds'))));
} else if (arg('child')) {
  const r = measure(arg('child'), arg('case'), +arg('rate'), +arg('block'), +arg('seconds'));
  process.stdout.write(String(r));
} else {
  const rate = +arg('rate', 48000), block = +arg('block', 128), seconds = +arg('seconds', 10);
  const rounds = +arg('rounds', 5), before = arg('before');
  const names = arg('case', 'held,worst,silence').split(',');
  for (const n of names) if (!CASES[n]) throw new Error('unknown case ' + n);
  const models = [['this tree', path.join(ROOT, 'web', 'dsp.js')]];
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'gorrakin-dsp-bench-'));
  if (process.argv.includes('--js-step')) {
    // a copy of the file, so that in one process its functions do not share type feedback with
    // this tree's
    const file = path.join(tmp, 'dsp-js-step.js');
    fs.copyFileSync(models[0][1], file);
    models.unshift(['this tree, JavaScript step', file + '?js']);
  }
  if (before) {
    before.split(',').forEach((rev, m) => {
      const file = path.join(tmp, `dsp-${m}.js`);
      fs.writeFileSync(file, execFileSync('git', ['-C', ROOT, 'show', rev + ':web/dsp.js']));
      models.splice(m, 0, [rev, file]);
    });
  }
  const last = models.length - 1;
  try {
    console.log(`rate ${rate}, block ${block}, ${seconds} s per run, median and best of ${rounds} runs ` +
      '(real-time factor: audio seconds per CPU second)');
    for (const n of names) {
      if (models.length > 1) {
        const out = execFileSync(process.execPath, [__filename, '--pair', models.map((m) => m[1]).join(','),
          '--case', n, '--rate', rate, '--block', block, '--seconds', seconds * rounds].map(String));
        const { speeds, ratios } = JSON.parse(out);
        const cols = models.map(([label], m) => `${label} ${speeds[m].toFixed(2)}x`).join('   ');
        const qs = models.slice(0, last).map(([label], m) => `vs ${label} ${ratios[m].toFixed(2)}`).join('   ');
        console.log(`${n.padEnd(8)} interleaved in one process: ${cols}   median ratio of slice rounds: ${qs}`);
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
      const ratio = models.slice(0, last).map(([label], m) =>
        `   vs ${label} ${(meds[last] / meds[m]).toFixed(2)} (best ${(bests[last] / bests[m]).toFixed(2)})`).join('');
      console.log(`${n.padEnd(8)} ${cols}${ratio}`);
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}
