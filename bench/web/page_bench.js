'use strict';
// Speed of the browser instrument: headless Chromium renders the real worklet module in an
// OfflineAudioContext at 48 kHz and this prints seconds of audio per second of wall time for
// 10 s of each case, per second of CPU time that the browser's processes spent meanwhile, and per
// second of CPU time of the thread that renders the offline context and runs the worklet (the
// steadiest figure on a busy machine: the time the voice itself takes). Run by hand (needs `npm ci` and Debian's chromium):
//
//   node bench/web/page_bench.js [--case held,worst,silence] [--seconds 10] [--rounds 3] [--dsp FILE]
//                                [--before REV] [--js-step] [--profile DIR]
//
// held: the default creature holding a note; worst: top of the pitch range with both extra fold
// rows (32 fold sub-steps); silence: the voice after its note has ended. --dsp measures another
// copy of the model (for instance `git show REV:web/dsp.js > /tmp/dsp.js`). --before REV measures
// the model of that commit as well (--before REV1,REV2: of several commits), in the same browser,
// its runs alternating with this one's, and prints the ratio of the medians and the median of
// the rounds' ratios (each round runs every model once, so its ratio sees one load). --js-step
// measures this model once more with its folds stepped in JavaScript instead of the WebAssembly
// kernel, in the same way. --profile DIR
// adds one untimed run of each model and case with a CPU profile of the worklet's thread
// (DIR/<case>-<model>.cpuprofile, for Chromium's DevTools) and prints the functions that took the
// most time.
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const { execFileSync } = require('child_process');
const { launch } = require('../../tests/web/lib/browser.js');

const RATE = 48000;
const CASES = {
  held: { params: { lungs: 30 }, note: [60, 100], lead: 1 },
  worst: { params: { lungs: 30, pitch: 3000, voice2: 1, ratio2: 3, growl: 1 }, note: [96, 127], lead: 1 },
  silence: { params: { lungs: 30 }, note: [60, 100], lead: 1, release: 5 }
};

function arg(name, def) {
  const i = process.argv.indexOf('--' + name);
  return i >= 0 ? process.argv[i + 1] : def;
}

// The module text the page builds for its worklet, from the text of a dsp.js (opts: the model's).
function moduleText(text, opts) {
  const src = vm.runInNewContext(text + '\n;[GorrakinDSP.toString(), gorrakinWorklet.toString()]', {});
  return 'var M=(' + src[0] + ')(' + (opts ? JSON.stringify(opts) : '') + ');(' + src[1] + ')(M);';
}

// In the page: renders lead (+ release) seconds untimed and stops there.
async function startInPage({ text, c, seconds, rate }) {
  const lead = c.lead + (c.release || 0);
  const ctx = new OfflineAudioContext(2, Math.round((lead + seconds) * rate), rate);
  const url = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
  await ctx.audioWorklet.addModule(url);
  const node = new AudioWorkletNode(ctx, 'gorrakin', { numberOfInputs: 0, outputChannelCount: [2] });
  node.connect(ctx.destination);
  // messages reach the worklet while the rendering is suspended; give them time to arrive
  const send = (ms) => { for (const m of ms) node.port.postMessage(m); return new Promise((r) => setTimeout(r, 200)); };
  ctx.suspend(0).then(() => send([{ t: 'p', p: c.params }, { t: 'on', n: c.note[0], v: c.note[1] }]))
    .then(() => ctx.resume());
  if (c.release) ctx.suspend(c.lead).then(() => send([{ t: 'off', n: c.note[0] }])).then(() => ctx.resume());
  const B = window.benchRun = { ctx, lead, seconds, rate, c };
  await new Promise((r) => { ctx.suspend(lead).then(r); B.done = ctx.startRendering(); });
}

// In the page: renders the timed part and checks what came out.
async function finishInPage() {
  const B = window.benchRun;
  const t0 = performance.now();
  B.ctx.resume();
  const buf = await B.done;
  const wall = (performance.now() - t0) / 1000;
  const L = buf.getChannelData(0), from = Math.round(B.lead * B.rate);
  const rms = (a, b) => { let s = 0; for (let i = a; i < b; i++) s += L[i] * L[i]; return Math.sqrt(s / (b - a)); };
  let finite = true;
  for (let i = 0; i < L.length; i++) if (!Number.isFinite(L[i])) { finite = false; break; }
  return { wall, leadRms: rms(0, Math.round(B.c.lead * B.rate)), rms: rms(from, L.length), finite };
}

// Sessions with the page's worklet threads (the DevTools protocol's nested targets).
async function workletSessions(page) {
  const cdp = await page.context().newCDPSession(page);
  const attached = [], pending = new Map();
  let id = 0;
  cdp.on('Target.attachedToTarget', (e) => { if (e.targetInfo.type === 'worklet') attached.push(e.sessionId); });
  cdp.on('Target.receivedMessageFromTarget', (e) => {
    const m = JSON.parse(e.message);
    if (m.id !== undefined && pending.has(m.id)) { pending.get(m.id)(m); pending.delete(m.id); }
  });
  await cdp.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: false });
  const send = (sessionId, method, params = {}) => new Promise((resolve) => {
    const m = { id: ++id, method, params };
    pending.set(m.id, resolve);
    cdp.send('Target.sendMessageToTarget', { sessionId, message: JSON.stringify(m) });
  });
  return { latest: () => attached[attached.length - 1], send };
}

// Share of the samples by function (self time), largest first.
function topFunctions(profile, count) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  for (const id of profile.samples) {
    const f = byId.get(id).callFrame;
    const k = f.functionName || '(anonymous)';
    self.set(k, (self.get(k) || 0) + 1);
  }
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, count)
    .map(([k, v]) => `${k} ${(100 * v / profile.samples.length).toFixed(1)} %`).join(', ');
}

// CPU seconds used so far by every process below this one (the browser and its helpers), and
// by those processes' offline audio rendering threads (where the worklet runs) alone.
function childCpu() {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const st = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
      kids.set(+d, { ppid: +f[1], cpu: (+f[11]) + (+f[12]) });
    } catch { /* gone */ }
  }
  let sum = 0, audio = 0;
  for (const [pid, k] of kids) {
    let p = k.ppid;
    while (p > 1 && p !== process.pid) p = kids.has(p) ? kids.get(p).ppid : 0;
    if (p !== process.pid || pid === process.pid) continue;
    sum += k.cpu;
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { /* gone */ }
    for (const t of tasks) {
      try {
        const st = fs.readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8');
        const name = st.slice(st.indexOf('(') + 1, st.lastIndexOf(')'));
        if (!name.startsWith('Offline Audio')) continue;
        const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
        audio += (+f[11]) + (+f[12]);
      } catch { /* gone */ }
    }
  }
  return { all: sum / 100, audio: audio / 100 }; // clock ticks of the usual 100 Hz
}

async function main() {
  const seconds = +arg('seconds', 10), rounds = +arg('rounds', 3), before = arg('before');
  const profileDir = arg('profile');
  const names = arg('case', 'held,worst,silence').split(',');
  const file = path.resolve(arg('dsp', path.join(__dirname, '..', '..', 'web', 'dsp.js')));
  const models = [{ label: path.relative(process.cwd(), file), text: moduleText(fs.readFileSync(file, 'utf8')) }];
  if (process.argv.includes('--js-step')) {
    models.unshift({ label: models[0].label + ' (JavaScript step)',
      text: moduleText(fs.readFileSync(file, 'utf8'), { wasm: false }) });
  }
  if (before) {
    const root = path.join(__dirname, '..', '..');
    before.split(',').forEach((rev, m) => {
      const src = execFileSync('git', ['-C', root, 'show', rev + ':web/dsp.js'], { encoding: 'utf8' });
      models.splice(m, 0, { label: rev, text: moduleText(src) });
    });
  }
  const last = models.length - 1;
  const b = await launch();
  try {
    const { page } = await b.newPage({ url: b.url + 'index.html' });
    const targets = profileDir ? await workletSessions(page) : null;
    if (profileDir) fs.mkdirSync(profileDir, { recursive: true });
    const ver = await b.browser.version();
    console.log(`Chromium ${ver}, ${models.map((m) => m.label).join(' and ')}, ${RATE} Hz, ${seconds} s per run, ` +
      `best and median of ${rounds} runs (seconds of audio per second)`);
    for (const n of names) {
      const c = CASES[n];
      if (!c) throw new Error('unknown case ' + n);
      const got = models.map(() => []);
      for (let r = 0; r < rounds; r++) {
        for (let m = 0; m < models.length; m++) {
          await page.evaluate(startInPage, { text: models[m].text, c, seconds, rate: RATE });
          const cpu0 = childCpu();
          const res = await page.evaluate(finishInPage);
          const cpu1 = childCpu(), cpu = cpu1.all - cpu0.all, audio = cpu1.audio - cpu0.audio;
          if (!res.finite) throw new Error(n + ': output not finite');
          if (!(res.leadRms > 1e-3)) throw new Error(n + ': the note did not sound');
          if (c.release ? !(res.rms < 1e-6) : !(res.rms > 1e-3)) throw new Error(n + ': timed part rms ' + res.rms);
          got[m].push({ wall: seconds / res.wall, cpu: seconds / cpu, audio: seconds / audio });
        }
      }
      const sorted = (m, k) => got[m].map((g) => g[k]).sort((x, y) => x - y);
      const med = (m, k) => sorted(m, k)[rounds >> 1];
      const show = (m, k) => {
        const v = sorted(m, k);
        return `${v[v.length - 1].toFixed(2)}x (median ${med(m, k).toFixed(2)}x)`;
      };
      for (let m = 0; m < models.length; m++) {
        const who = models.length > 1 ? ` ${models[m].label}:` : '';
        console.log(`${n.padEnd(8)}${who} per wall second ${show(m, 'wall')}   ` +
          `per CPU second of the browser ${show(m, 'cpu')}   of the rendering thread ${show(m, 'audio')}`);
      }
      for (let m = 0; profileDir && m < models.length; m++) {
        await page.evaluate(startInPage, { text: models[m].text, c, seconds, rate: RATE });
        const sid = targets.latest();
        await targets.send(sid, 'Profiler.enable');
        await targets.send(sid, 'Profiler.setSamplingInterval', { interval: 250 });
        await targets.send(sid, 'Profiler.start');
        await page.evaluate(finishInPage);
        const { result } = await targets.send(sid, 'Profiler.stop');
        const out = path.join(profileDir, `${n}-${models[m].label.replace(/[^A-Za-z0-9.-]+/g, '_')}.cpuprofile`);
        fs.writeFileSync(out, JSON.stringify(result.profile));
        console.log(`${n.padEnd(8)} profile of ${models[m].label} (${out}): ${topFunctions(result.profile, 7)}`);
      }
      for (let m = 0; m < last; m++) {
        const q = (k) => (med(last, k) / med(m, k)).toFixed(2);
        const rs = got[m].map((g, r) => got[last][r].audio / g.audio).sort((x, y) => x - y);
        console.log(`${n.padEnd(8)} vs ${models[m].label}: ratio of medians: per wall second ${q('wall')}   ` +
          `per CPU second ${q('cpu')}   per CPU second of the rendering thread ${q('audio')}` +
          ` (median of the rounds' ratios ${rs[rs.length >> 1].toFixed(2)})`);
      }
    }
  } finally {
    await b.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
