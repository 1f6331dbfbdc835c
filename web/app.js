// Gorrakin page: audio start, controls, drawings, spaces, presets and keyboard.
// One classic script; the sections below follow the page's start order.

// ---------------------------------------------------------------------------
// Start-up flags, engine messages, audio graph and recording
// ---------------------------------------------------------------------------
// Inside a host the computer keyboard belongs to the host (JUCE's initialisation value "inDaw").
const IN_DAW = (function () {
  const j = window.__JUCE__;
  const v = j && j.initialisationData && j.initialisationData.inDaw;
  return Array.isArray(v) ? !!v[0] : false;
})();

const dspModel = GorrakinDSP();

let ctx = null;
let node = null;
let analyser = null;

// The last telemetry from the voice; a resting voice until the first one arrives.
let tele = {
  area: dspModel.SHAPES.cat.slice(), jaw: 0.3, lung: 1, ps: 0, f0: 0, amin: 0.05, eff: 0, growl: 0, inh: 0
};

let limiter = null;
// Between the voice and the rest of the graph; shut while the voice rests, so that the space gets
// true silence, which the browser stops working on once the space's tail has passed.
let gate = null;
let gateShut = false;
// Messages posted to the node: a rest report is current only when the voice had taken all of them.
let posted = 0;
// The limiter's last report: true once its input is silence and it has let go of all gain reduction.
let limSettled = false;
// A context that has been wholly silent this long is suspended; the next message resumes it.
const SLEEP_MS = 5000;
let sleepTimer = 0;
let asleep = false;

let recOn = false;
// The take being recorded and written: see recStart.
let rec = null;
// Frames of the take mixed, limited and written at a time; memory stays within a few segments.
let recSegment = 1 << 19;

// Numbers from files and restored states may be texts, null or Infinity; the voice keeps its
// last good value for those, as the native engine does.
function cleanParams(p) {
  const out = {};
  for (const k in p) {
    if (!Object.prototype.hasOwnProperty.call(p, k)) continue;
    const v = p[k];
    if (typeof dspModel.DEF[k] === 'number' && Object.prototype.hasOwnProperty.call(dspModel.DEF, k) &&
        !(typeof v === 'number' && isFinite(v))) continue;
    out[k] = v;
  }
  return out;
}

// The one path of engine messages. Nothing is queued before the worklet node exists: it gets the
// whole of params when it is made.
function send(m) {
  if (!node || !m) return;
  post(m.t === 'p' ? { t: 'p', p: cleanParams(m.p) } : m);
}

// The gate opens before the message leaves, so the block the voice wakes in passes it. A message
// that does not wake the voice (the take's start and stop) leaves the gate as it is.
function post(m) {
  sleepCancel();
  if (gateShut && m.t !== 'rec') {
    gateShut = false;
    gate.gain.value = 1;
  }
  posted++;
  node.port.postMessage(m);
  if (m.t === 'rec') sleepCheck();
}

function voiceRested(m) {
  if (!gate || gateShut || m.taken !== posted) return;
  gateShut = true;
  gate.gain.value = 0;
  sleepCheck();
}

function limiterReport(e) {
  const m = e.data;
  if (!m || m.t !== 'lim') return;
  limSettled = !!m.settled;
  if (limSettled) sleepCheck(); else sleepCancel();
}

// Nothing can sound while the voice rests behind its shut gate and the limiter hears silence (the
// space's tail has ended); after SLEEP_MS of that, the context is suspended. Never while recording:
// the take keeps its silences.
function sleepCheck() {
  if (sleepTimer) clearTimeout(sleepTimer);
  sleepTimer = 0;
  if (!ctx || asleep || !gateShut || !limSettled || recOn) return;
  sleepTimer = setTimeout(() => {
    sleepTimer = 0;
    if (!ctx || asleep || !gateShut || !limSettled || recOn || ctx.state !== 'running') return;
    asleep = true;
    ctx.suspend().catch(() => {});
  }, SLEEP_MS);
}

// Called before every message: a suspended context resumes, so the message is played as it lands.
// A browser that will not resume without a click gets the start screen back.
function sleepCancel() {
  if (sleepTimer) clearTimeout(sleepTimer);
  sleepTimer = 0;
  if (!asleep) return;
  asleep = false;
  const c = ctx;
  const refused = () => {
    if (ctx === c && !asleep && c.state !== 'running') document.getElementById('wake').hidden = false;
  };
  c.resume().then(refused, refused);
  // a browser may leave the promise waiting for a click
  setTimeout(refused, 1000);
}

// The worklet module is built from the model's own source, so the page needs no extra file.
function workletSource() {
  return 'var M=(' + GorrakinDSP.toString() + ')();(' + gorrakinWorklet.toString() + ')(M);';
}

function loadWorklet(c, text) {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  const dataUrl = 'data:text/javascript;base64,' + btoa(bin);
  return Promise.resolve()
    .then(() => c.audioWorklet.addModule(dataUrl))
    .catch(() => {
      const url = URL.createObjectURL(new Blob([text], { type: 'application/javascript' }));
      return c.audioWorklet.addModule(url).finally(() => URL.revokeObjectURL(url));
    });
}

function wakeFailed(e) {
  document.getElementById('wakeErr').textContent =
    'Audio could not start: ' + (e && e.message ? e.message : String(e));
}

function onNodeMessage(e) {
  const m = e.data;
  if (!m) return;
  if (m.t === 'tele') {
    teleArrived(m);
  } else if (m.t === 'rec') {
    if (recOn && rec) recPush(rec, m.l, m.r);
  } else if (m.t === 'rest') {
    voiceRested(m);
  }
}

// Starts audio on the first click or note; later calls resume a suspended context.
function wake() {
  if (ctx) {
    if (node) {
      sleepCancel();
      const c = ctx;
      c.resume().then(() => {
        if (ctx === c && c.state === 'running') document.getElementById('wake').hidden = true;
      }, () => {});
    }
    return;
  }
  let c;
  try {
    const AC = window.AudioContext || window.webkitAudioContext;
    c = new AC({ latencyHint: 'interactive' });
  } catch (e) {
    wakeFailed(e);
    return;
  }
  ctx = c;
  document.getElementById('wakeErr').textContent = '';
  loadWorklet(c, workletSource()).then(() => {
    const n = new AudioWorkletNode(c, 'gorrakin',
      { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
    const an = c.createAnalyser();
    an.fftSize = 4096;
    an.smoothingTimeConstant = 0;
    const dry = c.createGain();
    const wet = c.createGain();
    const conv = c.createConvolver();
    conv.normalize = false;
    const out = c.createGain();
    const g = c.createGain();
    // the dry and wet sum is limited as in the plug-in; the sonogram reads it before the limiter
    const lim = new AudioWorkletNode(c, 'gorrakin-limiter', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
      channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers'
    });
    n.connect(g);
    g.connect(dry).connect(out);
    g.connect(conv).connect(wet).connect(out);
    out.connect(an);
    out.connect(lim).connect(c.destination);
    node = n;
    gate = g;
    gateShut = false;
    posted = 0;
    limiter = lim;
    analyser = an;
    place.dry = dry;
    place.wet = wet;
    place.conv = conv;
    placeBuild(false);
    n.port.onmessage = onNodeMessage;
    limSettled = false;
    lim.port.onmessage = limiterReport;
    post({ t: 'p', p: cleanParams(params) });
    document.getElementById('wake').hidden = true;
    return c.resume();
  }).catch((e) => {
    if (ctx !== c) return;
    wakeFailed(e);
    try {
      const closing = c.close();
      if (closing && closing.catch) closing.catch(() => {});
    } catch (err) { /* already closed */ }
    ctx = null;
    node = null;
    gate = null;
    gateShut = false;
    limiter = null;
    analyser = null;
    place.dry = place.wet = place.conv = null;
    document.getElementById('wake').hidden = false;
  });
}

// Lets every note go: the voice, and every held, latched and pedal-held key of the page.
function allNotesOff() {
  send({ t: 'panic' });
  for (const k in held) delete held[k];
  for (const k in latched) delete latched[k];
  for (const k in pedalHeld) delete pedalHeld[k];
  document.querySelectorAll('#kb .key').forEach((el) => el.classList.remove('down', 'latch'));
}

function recTwoDigits(n) { return (n < 10 ? '0' : '') + n; }

// The 44-byte header of a 16-bit stereo PCM file of n frames.
function wavHeader(n, sampleRate) {
  const dv = new DataView(new ArrayBuffer(44));
  const tag = (at, s) => { for (let i = 0; i < 4; i++) dv.setUint8(at + i, s.charCodeAt(i)); };
  tag(0, 'RIFF');
  dv.setUint32(4, 36 + 4 * n, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  dv.setUint32(16, 16, true);
  dv.setUint16(20, 1, true);
  dv.setUint16(22, 2, true);
  dv.setUint32(24, sampleRate, true);
  dv.setUint32(28, 4 * sampleRate, true);
  dv.setUint16(32, 4, true);
  dv.setUint16(34, 16, true);
  tag(36, 'data');
  dv.setUint32(40, 4 * n, true);
  return dv.buffer;
}

// n frames as interleaved 16-bit samples, each clamped to -1 .. 1 and truncated.
function wavFrames(left, right, n) {
  const dv = new DataView(new ArrayBuffer(4 * n));
  const q = (s) => Math.trunc((s < -1 ? -1 : s > 1 ? 1 : s) * 32767) || 0;
  for (let i = 0, at = 0; i < n; i++, at += 4) {
    dv.setInt16(at, q(left[i]), true);
    dv.setInt16(at + 2, q(right[i]), true);
  }
  return dv.buffer;
}

function wavDownload(parts) {
  const d = new Date();
  const name = 'gorrakin-' + d.getFullYear() + recTwoDigits(d.getMonth() + 1) + recTwoDigits(d.getDate()) + '-' +
    recTwoDigits(d.getHours()) + recTwoDigits(d.getMinutes()) + recTwoDigits(d.getSeconds()) + '.wav';
  const url = URL.createObjectURL(new Blob(parts, { type: 'audio/wav' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Writes 16-bit stereo PCM and downloads it.
function saveWav(left, right, sampleRate) {
  const n = Math.min(left.length, right.length);
  wavDownload([wavHeader(n, sampleRate), wavFrames(left, right, n)]);
}

// The most frames a WAV file's 32-bit sizes can count.
const WAV_MAX_FRAMES = Math.floor((0xffffffff - 36) / 4);
const REC_FULL = 'The take reached the longest a WAV file can hold and was saved.';

// A take is written while it is recorded: every segment of recSegment frames is mixed with the
// space offline (dry and wet gains and response as they are then), its reverb tail carried into the
// segments after it, limited as the output is, and turned into 16-bit frames kept as Blob parts.
// Only the segment being filled, the carried tail and the segments waiting to be mixed are in
// memory; the file is the parts behind one header.
function recStart(rate) {
  const lim = new dspModel.Limiter(rate);
  return {
    rate: rate,
    L: new Float32Array(recSegment), R: new Float32Array(recSegment), fill: 0,
    captured: 0, written: 0, parts: [],
    carryL: new Float32Array(0), carryR: new Float32Array(0),
    lim: lim, delay: lim.lookahead,
    chain: Promise.resolve()
  };
}

function recPush(r, l, rr) {
  let at = 0;
  const n = Math.min(l.length, rr.length, WAV_MAX_FRAMES - r.captured);
  while (at < n) {
    const k = Math.min(n - at, r.L.length - r.fill);
    r.L.set(l.subarray(at, at + k), r.fill);
    r.R.set(rr.subarray(at, at + k), r.fill);
    r.fill += k;
    at += k;
    if (r.fill === r.L.length) recFlush(r, false);
  }
  r.captured += n;
  if (r.captured >= WAV_MAX_FRAMES - 60 * r.rate && recOn) {
    recToggle();
    document.getElementById('rec').title = REC_FULL;
  }
}

// Hands the filled part of the segment on to be mixed and written, in order.
function recFlush(r, last) {
  const n = r.fill;
  const L = r.L.subarray(0, n), R = r.R.subarray(0, n);
  if (!last) {
    r.L = new Float32Array(recSegment);
    r.R = new Float32Array(recSegment);
  }
  r.fill = 0;
  r.chain = r.chain.then(() => recMix(L, R, r.rate)).then((mix) => recWrite(r, mix, n, last));
  return r.chain;
}

// The segment with the space applied, as heard: dry when no space plays or the offline rendering fails.
function recMix(left, right, rate) {
  if (!place.active() || left.length === 0) return [left, right];
  const n = left.length;
  const ir = place.conv.buffer;
  const dryGain = place.dry.gain.value;
  const wetGain = place.wet.gain.value;
  return Promise.resolve().then(() => {
    const off = new OfflineAudioContext(2, n + ir.length, rate);
    const take = off.createBuffer(2, n, rate);
    take.copyToChannel(left, 0);
    take.copyToChannel(right, 1);
    const src = off.createBufferSource();
    src.buffer = take;
    const dry = off.createGain();
    const wet = off.createGain();
    const conv = off.createConvolver();
    conv.normalize = false;
    conv.buffer = ir;
    dry.gain.value = dryGain;
    wet.gain.value = wetGain;
    src.connect(dry).connect(off.destination);
    src.connect(conv).connect(wet).connect(off.destination);
    src.start(0);
    return off.startRendering();
  }).then((res) => [res.getChannelData(0), res.getChannelData(1)], () => [left, right]);
}

// Adds the mixed segment to the carried tail, limits and writes its n frames (on the last segment
// also the tail, up to where both channels fall below 1e-4) and keeps the rest as the new tail.
function recWrite(r, mix, n, last) {
  const len = Math.max(mix[0].length, r.carryL.length, n);
  const L = new Float32Array(len), R = new Float32Array(len);
  L.set(mix[0]);
  R.set(mix[1]);
  for (let i = 0; i < r.carryL.length; i++) {
    L[i] += r.carryL[i];
    R[i] += r.carryR[i];
  }
  let end = n;
  if (last) {
    end = len;
    while (end > n && Math.abs(L[end - 1]) < 1e-4 && Math.abs(R[end - 1]) < 1e-4) end--;
    end = Math.min(end, WAV_MAX_FRAMES - r.written);
  }
  r.carryL = last ? new Float32Array(0) : L.slice(n);
  r.carryR = last ? new Float32Array(0) : R.slice(n);
  recLimitOut(r, L.subarray(0, end), R.subarray(0, end));
  if (last) recLimitOut(r, new Float32Array(r.lim.lookahead), new Float32Array(r.lim.lookahead));
}

// Limits frames and writes them, the limiter's look-ahead taken off the front so the file starts
// with the take.
function recLimitOut(r, L, R) {
  r.lim.process(L, R, L.length);
  const skip = Math.min(r.delay, L.length);
  r.delay -= skip;
  if (L.length > skip) {
    r.parts.push(new Blob([wavFrames(L.subarray(skip), R.subarray(skip), L.length - skip)]));
    r.written += L.length - skip;
  }
}

// Stops the take: the rest is mixed and written, then the file is saved (nothing when nothing was
// captured).
function recFinish(r) {
  if (r.captured === 0) return Promise.resolve();
  return recFlush(r, true).then(() => {
    wavDownload([wavHeader(r.written, r.rate)].concat(r.parts));
    r.parts = [];
  });
}

function recToggle() {
  if (!node) return;
  recOn = !recOn;
  const b = document.getElementById('rec');
  b.classList.toggle('hot', recOn);
  b.textContent = recOn ? 'Stop + save' : 'Record';
  if (recOn) {
    rec = recStart(ctx.sampleRate);
    b.title = '';
  }
  send({ t: 'rec', on: recOn });
  if (recOn) return;
  const r = rec;
  rec = null;
  if (r) recFinish(r).catch((e) => console.error(e));
}

document.getElementById('wake').addEventListener('click', wake);
document.getElementById('rec').addEventListener('click', recToggle);

// While the start screen shows, the page behind it can take neither the focus nor a click.
(function () {
  const cover = document.getElementById('wake');
  const btn = document.getElementById('wakeBtn');
  const behind = [document.querySelector('header'), document.querySelector('main')];
  if (!cover) return;
  const sync = function () {
    const on = !cover.hidden;
    behind.forEach(function (el) { if (el) el.inert = on; });
    if (on && btn && !cover.contains(document.activeElement)) btn.focus();
  };
  new MutationObserver(sync).observe(cover, { attributes: true, attributeFilter: ['hidden'] });
  sync();
})();


// ---------------------------------------------------------------------------
// Controls, macros and views
// ---------------------------------------------------------------------------
// The page's copy of the voice parameters; every control reads and writes it.
const params = {};
for (const k in dspModel.DEF) {
  const v = dspModel.DEF[k];
  params[k] = Array.isArray(v) ? v.slice() : v;
}

// [key, label, min, max, log, unit], or [key, label, 'sel', options] for a choice.
const GROUPS = [
  { name: 'Animal', ctl: [
    ['size', 'Size', 0.25, 4, 1, 'x'],
    ['pitch', 'Pitch', 20, 3000, 1, 'Hz'],
    ['tract', 'Throat length', 6, 400, 1, 'cm'],
    ['shape', 'Throat shape', 'sel',
      ['cat', 'ape', 'snout', 'dragon', 'beak', 'serpent', 'sac', 'horn', 'chitin', '(drawn)']],
    ['jaw', 'Jaw at rest', 0, 1, 0],
    ['jawFollow', 'Jaw follows effort', 0, 1, 0],
    ['flesh', 'Soft tissue', 0, 1, 0]
  ] },
  { name: 'Vocal folds', ctl: [
    ['power', 'Lung power', 0.1, 1.5, 0],
    ['stiffness', 'Stiffness', 0, 1, 0],
    ['press', 'Pressed to breathy', 0, 1, 0],
    ['edge', 'Edge', 0, 1, 0],
    ['snap', 'Snap', 0, 1, 0],
    ['rough', 'Roughness', 0, 1, 0],
    ['chaos', 'Unrest', 0, 1, 0],
    ['couple', 'Throat feedback', 0, 1, 0],
    ['voice2', 'Second voice', 0, 1, 0],
    ['ratio2', 'Second voice ratio', 0.5, 3, 1, 'x'],
    ['growl', 'Growl', 0, 1, 0],
    ['growlHz', 'Growl rate', 8, 150, 1, 'Hz']
  ] },
  { name: 'Breath', ctl: [
    ['noise', 'Breath noise', 0, 1, 0],
    ['hiss', 'Teeth hiss', 0, 1, 0],
    ['wet', 'Wet', 0, 1, 0],
    ['lungs', 'Lung capacity', 1, 30, 1, 's'],
    ['inhale', 'Inhale loudness', 0, 1, 0]
  ] },
  { name: 'Motion', ctl: [
    ['attack', 'Attack', 0.005, 0.5, 1, 's'],
    ['release', 'Release', 0.02, 2, 1, 's'],
    ['glide', 'Pitch glide', 0.003, 0.5, 1, 's'],
    ['pitchFollow', 'Pitch follows effort', 0, 8, 0, 'st'],
    ['scoop', 'Onset scoop', -6, 8, 0, 'st'],
    ['vibRate', 'Vibrato rate', 0.5, 12, 0, 'Hz'],
    ['vibDepth', 'Vibrato depth', 0, 1, 0, 'st'],
    ['trillRate', 'Trill rate', 8, 50, 0, 'Hz'],
    ['drift', 'Drift', 0, 1, 0],
    ['bend', 'Bend range', 1, 24, 0, 'st']
  ] },
  { name: 'Body', ctl: [
    ['chest', 'Chest', 0, 1, 0],
    ['chestHz', 'Chest pitch', 25, 600, 1, 'Hz']
  ] },
  { name: 'Output', ctl: [
    ['gain', 'Volume', 0, 1.5, 0]
  ] }
];

const CDEF = {};
GROUPS.forEach((g) => g.ctl.forEach((c) => { CDEF[c[0]] = c; }));

// Offsets per unit of macro value.
const MACROS = [
  { key: 'battered', name: 'Battered',
    off: { rough: 0.45, chaos: 0.4, drift: 0.4, press: 0.25, noise: 0.25, power: -0.15 } },
  { key: 'fury', name: 'Fury',
    off: { power: 0.45, edge: 0.35, growl: 0.3, pitchFollow: 2.5, jawFollow: 0.3, rough: 0.1 } },
  { key: 'gurgle', name: 'Gurgle', off: { wet: 0.7, noise: 0.12, flesh: 0.25 } }
];
const MACRO_KEYS = [];
MACROS.forEach((m) => Object.keys(m.off).forEach((k) => { if (!MACRO_KEYS.includes(k)) MACRO_KEYS.push(k); }));

const mval = { battered: 0, fury: 0, gurgle: 0 };
// What the user chose by hand or by loading; a macro-moved value is its base plus the macros.
const base = {};

const ctlEls = {};
const macEls = [];
let showQueued = false;

function within01(x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

function fmt(c, v) {
  if (c[0] === 'lungs' && v >= 29.5) return 'endless';
  if (typeof v !== 'number' || !isFinite(v)) return '-';
  const a = Math.abs(v);
  return v.toFixed(a >= 100 ? 0 : a >= 10 ? 1 : 2) + (c[5] ? ' ' + c[5] : '');
}

function toPos(c, v) {
  return c[4] ? Math.log(v / c[2]) / Math.log(c[3] / c[2]) : (v - c[2]) / (c[3] - c[2]);
}

function fromPos(c, x) {
  x = within01(x);
  return c[4] ? c[2] * Math.pow(c[3] / c[2], x) : c[2] + (c[3] - c[2]) * x;
}

// A value the scale cannot place (a text, or zero or less on a log scale) sits at the start.
function pos(k) {
  const x = toPos(CDEF[k], params[k]);
  return x === x ? within01(x) : 0;
}

function setPos(k, x) { setUser(k, fromPos(CDEF[k], x)); }

function setParam(k, v) {
  params[k] = v;
  send({ t: 'p', p: { [k]: v } });
}

function contrib(k) {
  let s = 0;
  for (const m of MACROS) if (Object.prototype.hasOwnProperty.call(m.off, k)) s += mval[m.key] * m.off[k];
  return s;
}

function setUser(k, v) {
  base[k] = typeof v === 'number' ? v - contrib(k) : v;
  setParam(k, v);
  queueShow();
}

function applyMacros() {
  const p = {};
  for (const k of MACRO_KEYS) {
    const c = CDEF[k];
    const v = base[k] + contrib(k);
    params[k] = v < c[2] ? c[2] : v > c[3] ? c[3] : v;
    p[k] = params[k];
  }
  send({ t: 'p', p });
  queueShow();
}

function resetMacros() {
  for (const m of MACROS) mval[m.key] = 0;
  for (const k in params) base[k] = Array.isArray(params[k]) ? params[k].slice() : params[k];
}

function macText(v) {
  return v === 0 ? '0' : (v > 0 ? '+' : '') + v.toFixed(2);
}

function showParams() {
  touchParams();
  for (const k in ctlEls) {
    const e = ctlEls[k];
    if (e.btns) {
      const s = params[k];
      e.btns.forEach((b) => {
        b.classList.toggle('on', Array.isArray(s) ? b.dataset.v === '(drawn)' : b.dataset.v === s);
      });
    } else {
      e.input.value = pos(k);
      showFill(e.input);
      e.out.textContent = fmt(CDEF[k], params[k]);
    }
  }
  for (const r of macEls) {
    if (r.macro) {
      const v = mval[r.macro];
      r.input.value = (v + 1) / 2;
      showFill(r.input);
      r.out.textContent = macText(v);
    } else {
      const v = params[r.key];
      r.input.value = pos(r.key);
      showFill(r.input);
      // Stiffness reads with two decimals whatever its size.
      r.out.textContent = r.key === 'stiffness' && typeof v === 'number' && isFinite(v) ? v.toFixed(2)
        : fmt(CDEF[r.key], v);
    }
  }
}

function queueShow() {
  touchParams();
  if (showQueued) return;
  showQueued = true;
  requestAnimationFrame(() => {
    showQueued = false;
    showParams();
  });
}

function rangeInput() {
  const s = document.createElement('input');
  s.type = 'range';
  s.min = '0';
  s.max = '1';
  s.step = '0.001';
  keySteps(s);
  s.addEventListener('input', () => showFill(s));
  return s;
}

// The slider's track is filled up to its thumb by the page's style (--fill), in every engine.
function showFill(input) {
  input.style.setProperty('--fill', (100 * within01(+input.value)) + '%');
}

// Arrow keys move a slider by its keyStep (1% of its travel unless set), Page Up and Down by ten
// of them; the slider's own input handler takes the move.
function keySteps(input) {
  input.keyStep = 0.01;
  input.addEventListener('keydown', function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const k = e.key;
    let d = 0;
    if (k === 'ArrowRight' || k === 'ArrowUp') d = 1;
    else if (k === 'ArrowLeft' || k === 'ArrowDown') d = -1;
    else if (k === 'PageUp') d = 10;
    else if (k === 'PageDown') d = -10;
    else return;
    e.preventDefault();
    const x = within01(Math.round((+input.value + d * input.keyStep) * 1000) / 1000);
    if (x === +input.value) return;
    input.value = String(x);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// The "All controls" drawer: three columns of group cards above the pads.
function buildControls() {
  const groups = document.getElementById('groups');
  const cols = [1, 2, 3].map((i) => {
    const col = document.createElement('div');
    col.className = 'gcol c' + i;
    groups.appendChild(col);
    return col;
  });
  const colOf = { 'Animal': 0, 'Breath': 0, 'Vocal folds': 1, 'Motion': 2, 'Body': 2, 'Output': 2 };
  for (const g of GROUPS) {
    const card = document.createElement('div');
    card.className = 'card';
    const h = document.createElement('h2');
    h.textContent = g.name;
    card.appendChild(h);
    for (const c of g.ctl) {
      const row = document.createElement('div');
      row.className = 'ctl';
      const lab = document.createElement('label');
      lab.textContent = c[1];
      lab.id = 'lab-' + c[0];
      row.appendChild(lab);
      if (c[2] === 'sel') {
        row.classList.add('ctlseg');
        const box = document.createElement('div');
        box.className = 'segs';
        box.setAttribute('role', 'group');
        box.setAttribute('aria-labelledby', lab.id);
        const btns = c[3].map((opt) => {
          const b = document.createElement('button');
          b.className = 'seg';
          b.textContent = opt;
          b.dataset.v = opt;
          if (opt === '(drawn)') {
            b.disabled = true;
            b.title = 'Drag the throat drawing to make one';
          } else {
            b.addEventListener('click', () => setUser(c[0], opt));
          }
          box.appendChild(b);
          return b;
        });
        row.appendChild(box);
        ctlEls[c[0]] = { btns };
      } else {
        const input = rangeInput();
        input.id = 'ctl-' + c[0];
        lab.htmlFor = input.id;
        const out = document.createElement('output');
        input.addEventListener('input', () => setUser(c[0], fromPos(c, +input.value)));
        row.appendChild(input);
        row.appendChild(out);
        ctlEls[c[0]] = { input, out };
      }
      card.appendChild(row);
    }
    cols[colOf[g.name]].appendChild(card);
  }
}

// The front panel: Size, Pitch, Stiffness and the three macros.
function buildMacros() {
  const box = document.getElementById('macros');
  const rows = [
    { label: 'Size', key: 'size' },
    { label: 'Pitch', key: 'pitch' },
    { label: 'Stiffness', key: 'stiffness' }
  ].concat(MACROS.map((m) => ({ label: m.name, macro: m.key })));
  for (const r of rows) {
    const row = document.createElement('div');
    row.className = 'mac';
    const lab = document.createElement('label');
    lab.textContent = r.label;
    const track = document.createElement('div');
    track.className = 'mtrack';
    const input = rangeInput();
    input.id = 'mac-' + (r.macro || r.key);
    lab.htmlFor = input.id;
    track.appendChild(input);
    const out = document.createElement('output');
    row.appendChild(lab);
    row.appendChild(track);
    row.appendChild(out);
    box.appendChild(row);
    if (r.macro) {
      track.classList.add('centred');
      // One press leaves the snap to 0 around the middle.
      input.keyStep = 0.025;
      input.addEventListener('input', () => {
        let v = 2 * +input.value - 1;
        if (Math.abs(v) < 0.04) v = 0;
        mval[r.macro] = v;
        applyMacros();
      });
      input.addEventListener('dblclick', () => {
        mval[r.macro] = 0;
        applyMacros();
      });
    } else {
      input.addEventListener('input', () => setPos(r.key, +input.value));
    }
    macEls.push({ key: r.key, macro: r.macro, input, out });
  }
}

function buildViews() {
  const btns = document.querySelectorAll('.seg.view button');
  btns.forEach((b) => b.addEventListener('click', () => {
    const v = b.dataset.v;
    document.getElementById('viewStd').hidden = v !== 'std';
    document.getElementById('viewAll').hidden = v !== 'all';
    btns.forEach((o) => o.classList.toggle('on', o === b));
    const stage = document.getElementById('stage');
    stage.scrollTop = 0;
    // In narrow windows the page scrolls as a whole: bring the stage's top into the window.
    const top = stage.getBoundingClientRect().top;
    if (top < 0 || top >= window.innerHeight) window.scrollBy(0, top);
  }));
}

resetMacros();


// ---------------------------------------------------------------------------
// Throat and call-shape editors
// ---------------------------------------------------------------------------

// Throat drawing geometry, in canvas pixels.
const TH = { mid: 108, R: 82, lx: 18, lw: 84, lBot: 158, gx: 136, x0: 162 };
// Call-shape drawing geometry, in canvas pixels.
const EV = { L: 34, py0: 64, st: 4.5, lTop: 108, lBot: 164, hold: 150 };

const EDIT_FONT = '12px Menlo, monospace';
// The live drawings, as marks of what a frame has to draw (the drawing loop is with the sonogram).
// DRAW_LIVE: only the throat's live parts (telemetry); DRAW_THROAT: all of it.
const DRAW_SONO = 1, DRAW_THROAT = 2, DRAW_ENV = 4, DRAW_PADS = 8, DRAW_LIVE = 16;
const DRAW_ALL = DRAW_SONO | DRAW_THROAT | DRAW_ENV | DRAW_PADS;

function within(x, lo, hi) { return x < lo ? lo : x > hi ? hi : x; }

// v when it is a finite number, else d: the drawings take nothing else.
function finite(v, d) { return typeof v === 'number' && isFinite(v) ? v : d; }

// A parameter as the drawings use it: a finite number, else its default.
function drawParam(k) { return finite(params[k], dspModel.DEF[k]); }

// Pointer dragging of a canvas's handles. handles() gives the current list of {id, x, y, r, tip};
// drag(id, x, y, start) moves handle id to the canvas point (x, y). The canvas carries the hovered
// handle's id in `hot` and, from the first drag step to the next pointer-up, `dragging`.
function dragCanvas(cv, handles, drag) {
  let active = null, start = null;
  cv.hot = null;
  cv.dragging = false;
  cv.style.touchAction = 'none';
  const at = function (e) {
    const b = cv.getBoundingClientRect();
    return {
      x: (e.clientX - b.left) * cv.width / (b.width || cv.width),
      y: (e.clientY - b.top) * cv.height / (b.height || cv.height)
    };
  };
  const hit = function (p) {
    const list = handles();
    let best = null, bd = Infinity;
    for (let i = 0; i < list.length; i++) {
      const h = list[i];
      const d = Math.hypot(h.x - p.x, h.y - p.y);
      if (d < (h.r || 14) && d < bd) { best = h; bd = d; }
    }
    return best;
  };
  const end = function () {
    active = null;
    start = null;
    cv.dragging = false;
  };
  cv.addEventListener('pointerdown', function (e) {
    if (e.button !== 0) return;
    const p = at(e);
    const h = hit(p);
    if (!h) return;
    e.preventDefault();
    active = h.id;
    start = { x: p.x, y: p.y, h: h };
    cv.hot = h.id;
    cv.dragging = true;
    drag(active, p.x, p.y, start);
    try { cv.setPointerCapture(e.pointerId); } catch (err) { /* drags while over the canvas */ }
  });
  cv.addEventListener('pointermove', function (e) {
    const p = at(e);
    if (active !== null) {
      drag(active, p.x, p.y, start);
      return;
    }
    const h = hit(p);
    cv.hot = h ? h.id : null;
    cv.style.cursor = h ? 'grab' : 'default';
  });
  cv.addEventListener('pointerup', end);
  cv.addEventListener('pointercancel', end);
  cv.addEventListener('pointerleave', function () {
    if (active === null) cv.hot = null;
  });
}

// One round handle.
function knob(c, x, y, hot, label, hollow) {
  c.beginPath();
  c.arc(x, y, hot ? 7 : 5.5, 0, 2 * Math.PI);
  if (hollow) {
    c.fillStyle = '#080a07';
    c.fill();
    c.lineWidth = 2;
    c.strokeStyle = hot ? '#ffffff' : '#c9a24a';
    c.stroke();
  } else {
    c.fillStyle = hot ? '#ffffff' : '#c9a24a';
    c.fill();
    c.lineWidth = 1.5;
    c.strokeStyle = '#080a07';
    c.stroke();
  }
  if (label && hot) {
    c.fillStyle = '#e6dfca';
    c.font = EDIT_FONT;
    c.fillText(label, x + 10, y - 8);
  }
}

const thrCv = document.getElementById('throat');
const thrCtx = thrCv.getContext('2d');
const envCv = document.getElementById('env');
const envCtx = envCv.getContext('2d');

let smooth = dspModel.SHAPES.cat.slice();
let thrK = TH.R / 3;
let envT = 0;

// The model's jaw opening per section, without the lips' extra factor.
function jawMul(i, j) {
  if (i === 4) return 0.6 + 0.6 * j;
  if (i === 5) return 0.08 + 1.6 * j;
  if (i === 6) return 0.05 + 1.9 * j;
  if (i === 7) return 0.03 + 2.2 * j;
  return 1;
}

// The eight relative areas the model plays for params.shape.
function shapeArr() {
  const s = params.shape, S = dspModel.SHAPES;
  if (Array.isArray(s)) {
    if (s.length !== 8) return S.cat.slice();
    return s.map(function (v) {
      const n = Number(v);
      return n === 0 || n !== n ? 1 : within(n, 0.05, 20);
    });
  }
  return (typeof s === 'string' && Object.prototype.hasOwnProperty.call(S, s) ? S[s] : S.cat).slice();
}

function thrGeom() {
  const W = thrCv.width, area = shapeArr();
  const xEnd = TH.x0 + (W - 62 - TH.x0) * (0.28 + 0.72 * pos('tract'));
  if (!thrCv.dragging) {
    let m = 0;
    for (let i = 0; i < 8; i++) m = Math.max(m, area[i] * jawMul(i, 1));
    thrK = TH.R / Math.sqrt(Math.max(m, 4));
  }
  const jaw = within(drawParam('jaw'), 0, 1);
  const jawE = within(jaw + drawParam('jawFollow'), 0, 1);
  const xs = [], rr = [];
  for (let i = 0; i < 8; i++) {
    xs.push(TH.x0 + (xEnd - TH.x0) * (i + 0.5) / 8);
    rr.push(Math.sqrt(area[i] * jawMul(i, jaw)) * thrK);
  }
  const rE = Math.sqrt(area[7] * jawMul(7, jawE)) * thrK;
  const flesh = within(drawParam('flesh'), 0, 1), wall = 2 + 16 * flesh;
  const lTop = TH.lBot - (40 + 110 * pos('lungs'));
  return { W: W, area: area, xEnd: xEnd, jaw: jaw, jawE: jawE, xs: xs, rr: rr, rE: rE, flesh: flesh, wall: wall,
    lTop: lTop };
}

function thrHandles() {
  const g = thrGeom(), list = [];
  for (let i = 0; i < 8; i++) {
    list.push({ id: 's' + i, x: g.xs[i], y: TH.mid - g.rr[i], tip: i === 0 ? 'by the folds' : i === 7 ? 'lips' : 'width' });
  }
  list.push({ id: 'len', x: g.xEnd + 12, y: TH.mid, r: 16 });
  list.push({ id: 'jaw', x: g.xs[7], y: TH.mid + g.rr[7] + 12, tip: 'jaw at rest' });
  list.push({ id: 'jawE', x: g.xs[6] - 4, y: TH.mid + g.rE + 12, tip: 'jaw at full effort' });
  list.push({ id: 'flesh', x: g.xs[3], y: TH.mid + g.rr[3] + g.wall + 4, tip: 'soft tissue' });
  list.push({ id: 'lungs', x: TH.lx + TH.lw / 2, y: g.lTop, tip: 'lung capacity' });
  return list;
}

function thrJawAt(g, y) {
  const r = Math.max(0, y - 12 - TH.mid) / thrK;
  return within((r * r / g.area[7] - 0.03) / 2.2, 0, 1);
}

function thrDrag(id, x, y) {
  const g = thrGeom();
  if (id.charAt(0) === 's') {
    const i = +id.slice(1);
    const r = Math.max(2, TH.mid - y) / thrK;
    const arr = g.area.slice();
    arr[i] = within(r * r / jawMul(i, g.jaw), 0.05, 20);
    setUser('shape', arr);
  } else if (id === 'len') {
    setPos('tract', ((x - 12 - TH.x0) / (g.W - 62 - TH.x0) - 0.28) / 0.72);
  } else if (id === 'jaw') {
    setUser('jaw', thrJawAt(g, y));
  } else if (id === 'jawE') {
    setUser('jawFollow', within(thrJawAt(g, y) - g.jaw, 0, 1));
  } else if (id === 'flesh') {
    setUser('flesh', within((y - 4 - TH.mid - g.rr[3] - 2) / 16, 0, 1));
  } else if (id === 'lungs') {
    setPos('lungs', (TH.lBot - y - 40) / 110);
  }
}

// Closed outline of the throat for the radii r, each grown by grow.
function thrOutline(c, g, r, grow) {
  const mid = TH.mid;
  c.beginPath();
  c.moveTo(TH.x0, mid - r[0] - grow);
  for (let q = 0; q < 8; q++) c.lineTo(g.xs[q], mid - r[q] - grow);
  c.lineTo(g.xEnd, mid - r[7] - grow);
  c.lineTo(g.xEnd, mid + r[7] + grow);
  for (let q = 7; q >= 0; q--) c.lineTo(g.xs[q], mid + r[q] + grow);
  c.lineTo(TH.x0, mid + r[0] + grow);
  c.closePath();
}

function drawThroat() {
  throatStep();
  paintThroat();
}

// One frame of the throat's own motion: the live areas follow the telemetry, the stroboscope replays.
// A section the telemetry does not give as a finite area keeps its last one.
function throatStep() {
  const ta = tele.area || [];
  for (let i = 0; i < 8; i++) {
    const a = finite(ta[i], smooth[i]);
    smooth[i] += 0.4 * (within(a, 0, 1e6) - smooth[i]);
  }
  slitStep();
}

// What the live parts covered when last painted.
let thrLiveBox = null;

// The throat painting as parts in painting order, each with a box that holds every pixel it can
// touch; live parts are those that the telemetry moves.
function throatParts(c, g) {
  const W = g.W, H = thrCv.height, mid = TH.mid, list = [];
  const add = function (live, box, paint) { list.push({ live: live, box: box, paint: paint }); };
  const text = function (t, x, y) {
    const m = c.measureText(t);
    return [x - m.actualBoundingBoxLeft - 2, y - m.actualBoundingBoxAscent - 2,
      x + m.actualBoundingBoxRight + 2, y + m.actualBoundingBoxDescent + 2];
  };
  const lv = [];
  let rMax = 0, rrMax = 0;
  for (let i = 0; i < 8; i++) {
    lv.push(Math.max(2, Math.sqrt(smooth[i]) * thrK));
    rMax = Math.max(rMax, lv[i]);
    rrMax = Math.max(rrMax, g.rr[i]);
  }
  // a mitred corner of a 2-pixel stroke reaches 10 pixels beyond its point
  const liveBox = [TH.x0 - 12, mid - rMax - 12, g.xEnd + 12, mid + rMax + 12];
  c.font = EDIT_FONT;
  c.setLineDash([]);

  // Lungs, with the air left.
  add(false, [TH.lx - 2, g.lTop - 2, TH.lx + TH.lw + 2, TH.lBot + 2], function () {
    c.lineWidth = 2;
    c.strokeStyle = '#2e3428';
    c.strokeRect(TH.lx, g.lTop, TH.lw, TH.lBot - g.lTop);
  });
  add(true, [TH.lx + 1, g.lTop + 1, TH.lx + TH.lw - 1, TH.lBot - 1], function () {
    const inner = TH.lBot - g.lTop - 4;
    const air = within(finite(tele.lung, 0), 0, 1) * inner;
    c.fillStyle = tele.inh > 0.02 ? '#7396b3' : '#5a2418';
    c.fillRect(TH.lx + 2, TH.lBot - 2 - air, TH.lw - 4, air);
  });
  add(false, text('LUNGS', TH.lx + 6, TH.lBot + 16), function () {
    c.fillStyle = '#9a9682';
    c.fillText('LUNGS', TH.lx + 6, TH.lBot + 16);
  });
  const lungs = fmt(CDEF.lungs, params.lungs);
  add(false, text(lungs, TH.lx + 50, TH.lBot + 16), function () {
    c.fillStyle = '#e6dfca';
    c.fillText(lungs, TH.lx + 50, TH.lBot + 16);
  });

  // Windpipe.
  add(false, [TH.lx + TH.lw - 1, mid - 10, TH.gx + 1, mid + 10], function () {
    c.fillStyle = '#3a2016';
    c.fillRect(TH.lx + TH.lw, mid - 9, TH.gx - TH.lx - TH.lw, 18);
  });

  // Soft walls.
  add(false, [TH.x0 - 2, mid - rrMax - g.wall - 2, g.xEnd + 2, mid + rrMax + g.wall + 2], function () {
    thrOutline(c, g, g.rr, g.wall);
    c.fillStyle = 'rgba(134,90,70,' + (0.18 + 0.3 * g.flesh) + ')';
    c.fill();
  });

  // Live throat.
  add(true, liveBox, function () {
    const p = within(finite(tele.ps, 0) / 0.03, 0, 1);
    const grad = c.createLinearGradient(TH.x0, 0, g.xEnd, 0);
    grad.addColorStop(0, 'rgba(232,100,44,' + (0.25 + 0.75 * p) + ')');
    grad.addColorStop(1, 'rgba(163,39,29,' + (0.2 + 0.5 * p) + ')');
    thrOutline(c, g, lv, 0);
    c.fillStyle = grad;
    c.fill();
    c.lineWidth = 2;
    c.strokeStyle = 'rgba(230,223,202,0.85)';
    c.stroke();
  });

  // Shape at rest and the jaw at full effort.
  const jawTop = Math.min(mid + g.rr[5], mid + g.rE), jawBot = Math.max(mid + g.rr[5], mid + g.rE);
  add(false, [TH.x0 - 8, Math.min(mid - rrMax, jawTop) - 8, g.xEnd + 8, Math.max(mid + rrMax, jawBot) + 8], function () {
    c.setLineDash([4, 4]);
    c.lineWidth = 1.2;
    c.strokeStyle = '#c9a24a';
    thrOutline(c, g, g.rr, 0);
    c.stroke();
    c.beginPath();
    c.moveTo(g.xs[5], mid + g.rr[5]);
    c.lineTo(g.xs[6] - 4, mid + g.rE);
    c.lineTo(g.xEnd, mid + g.rE);
    c.stroke();
    c.setLineDash([]);
  });

  // Teeth on the live lips.
  add(true, liveBox, function () {
    const rl = lv[7], tooth = Math.min(12, 0.7 * rl);
    c.fillStyle = '#e6dfca';
    for (let i = 0; i < 3; i++) {
      const tx = g.xEnd - 8 - 13 * i;
      c.beginPath();
      c.moveTo(tx - 5, mid - rl);
      c.lineTo(tx + 5, mid - rl);
      c.lineTo(tx, mid - rl + tooth);
      c.closePath();
      c.moveTo(tx - 5, mid + rl);
      c.lineTo(tx + 5, mid + rl);
      c.lineTo(tx, mid + rl - tooth);
      c.closePath();
      c.fill();
    }
  });

  // Folds, and the false folds while growling.
  const slitH = Math.max(46, Math.min(90, 2 * g.rr[0] + 24));
  add(true, [TH.gx + 4 - 18, mid - slitH / 2 - 6, TH.gx + 4 + 18, mid + slitH / 2 + 6], function () {
    paintSlit(c, TH.gx + 4, mid, 30, slitH);
  });
  add(true, [TH.gx + 21, mid - 27, TH.gx + 28, mid + 27], function () {
    if (tele.growl > 0.05) {
      const fg = 14 - 11 * within(tele.growl, 0, 1);
      c.fillStyle = '#86a35a';
      c.fillRect(TH.gx + 22, mid - 26, 5, 26 - fg);
      c.fillRect(TH.gx + 22, mid + fg, 5, 26 - fg);
    }
  });

  // Length read-out.
  const len = fmt(CDEF.tract, params.tract);
  const lx = Math.min(g.xEnd + 6, W - 4 - c.measureText(len).width);
  add(false, text(len, lx, mid - 16), function () {
    c.font = EDIT_FONT;
    c.fillStyle = '#e6dfca';
    c.fillText(len, lx, mid - 16);
  });

  // Handles.
  thrHandles().forEach(function (h) {
    const hot = thrCv.hot === h.id;
    if (h.id === 'len') {
      add(false, [h.x - 7, h.y - 11, h.x + 8, h.y + 11], function () {
        c.beginPath();
        c.moveTo(h.x - 5, h.y - 9);
        c.lineTo(h.x + 6, h.y);
        c.lineTo(h.x - 5, h.y + 9);
        c.closePath();
        c.fillStyle = hot ? '#ffffff' : '#c9a24a';
        c.fill();
      });
      return;
    }
    let box = [h.x - 10, h.y - 10, h.x + 10, h.y + 10];
    if (hot && h.tip) {
      const t = text(h.tip, h.x + 10, h.y - 8);
      box = [Math.min(box[0], t[0]), Math.min(box[1], t[1]), Math.max(box[2], t[2]), Math.max(box[3], t[3])];
    }
    add(false, box, function () { knob(c, h.x, h.y, hot, h.tip, h.id === 'jawE'); });
  });
  return list;
}

function unite(a, b) {
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
}

function meets(a, b) { return a[2] > b[0] && a[0] < b[2] && a[3] > b[1] && a[1] < b[3]; }

// With live set, only the live parts are painted again, with every part that shares pixels with them:
// the background within a box that holds all of these parts, then each of them in order, as a whole
// painting paints them. The rest of the canvas keeps what the last painting left there, which is
// what a whole painting would leave while nothing but the telemetry has changed.
function paintThroat(live) {
  const c = thrCtx, g = thrGeom(), W = g.W, H = thrCv.height;
  const parts = throatParts(c, g);
  let lb = null;
  parts.forEach(function (p) { if (p.live) lb = lb ? unite(lb, p.box) : p.box; });
  let box = null;
  if (live && thrLiveBox) {
    box = unite(lb, thrLiveBox);
    for (let grown = true; grown;) {
      grown = false;
      parts.forEach(function (p) {
        if (!meets(p.box, box)) return;
        const u = unite(box, p.box);
        if (u[0] < box[0] || u[1] < box[1] || u[2] > box[2] || u[3] > box[3]) {
          box = u;
          grown = true;
        }
      });
    }
    box = [Math.max(0, Math.floor(box[0])), Math.max(0, Math.floor(box[1])),
      Math.min(W, Math.ceil(box[2])), Math.min(H, Math.ceil(box[3]))];
  }
  // A painting that fails is followed by a whole one.
  thrLiveBox = null;
  c.fillStyle = '#080a07';
  if (box) c.fillRect(box[0], box[1], box[2] - box[0], box[3] - box[1]);
  else c.fillRect(0, 0, W, H);
  parts.forEach(function (p) { if (!box || meets(p.box, box)) p.paint(); });
  thrLiveBox = lb;
}

// The scoop and the climb as their handles can set them, so that the handles stay on the canvas.
function envParam(k) {
  const v = drawParam(k), c = CDEF[k];
  return k === 'scoop' || k === 'pitchFollow' ? within(v, c[2], c[3]) : v;
}

function envGeom() {
  const a0 = EV.L;
  const a1 = EV.L + 14 + 96 * pos('attack');
  const gl = a0 + 8 + 80 * pos('glide');
  const h1 = a1 + EV.hold;
  const r1 = h1 + 14 + 120 * pos('release');
  return {
    W: envCv.width, H: envCv.height, a0: a0, a1: a1, gl: gl, h1: h1, r1: r1,
    ys: EV.py0 + envParam('scoop') * EV.st, yf: EV.py0 - envParam('pitchFollow') * EV.st
  };
}

function envHandles() {
  const g = envGeom();
  return [
    { id: 'attack', x: g.a1, y: EV.lTop, tip: 'attack ' + fmt(CDEF.attack, params.attack) },
    { id: 'release', x: g.r1, y: EV.lBot, tip: 'release ' + fmt(CDEF.release, params.release) },
    { id: 'scoop', x: g.a0, y: g.ys, tip: 'scoop ' + Number(params.scoop).toFixed(1) + ' st' },
    { id: 'glide', x: g.gl, y: EV.py0 + 22, tip: 'glide ' + fmt(CDEF.glide, params.glide) },
    { id: 'follow', x: g.h1 - 8, y: g.yf, tip: 'climbs with effort ' + Number(params.pitchFollow).toFixed(1) + ' st' }
  ];
}

function envDrag(id, x, y) {
  const g = envGeom();
  if (id === 'attack') setPos('attack', (x - EV.L - 14) / 96);
  else if (id === 'release') setPos('release', (x - g.h1 - 14) / 120);
  else if (id === 'scoop') setUser('scoop', within(Math.round(2 * (y - EV.py0) / EV.st) / 2, -6, 8));
  else if (id === 'glide') setPos('glide', (x - EV.L - 8) / 80);
  else if (id === 'follow') setUser('pitchFollow', within((EV.py0 - y) / EV.st, 0, 8));
}

function drawEnv() {
  const c = envCtx, g = envGeom(), W = g.W, H = g.H;
  envT += 1 / 60;
  c.font = EDIT_FONT;
  c.setLineDash([]);
  c.fillStyle = '#080a07';
  c.fillRect(0, 0, W, H);

  c.fillStyle = '#9a9682';
  c.fillText('PITCH', 4, 16);
  c.fillText('LOUDNESS', 4, EV.lTop - 8);
  c.strokeStyle = '#1f241b';
  c.lineWidth = 1;
  c.beginPath();
  c.moveTo(g.a1, 20); c.lineTo(g.a1, H - 6);
  c.moveTo(g.h1, 20); c.lineTo(g.h1, H - 6);
  c.stroke();
  c.fillStyle = '#5c5a4e';
  c.fillText('key down', g.a0, H - 4);
  c.fillText('key up', g.h1 + 2, H - 4);

  // Loudness over the call.
  const A = Math.max(4, g.a1 - g.a0), R = Math.max(4, g.r1 - g.h1);
  const amp = 0.65 + 0.35 * pos('power'), band = EV.lBot - EV.lTop;
  c.beginPath();
  c.moveTo(g.a0, EV.lBot);
  for (let x = g.a0; x <= g.r1; x += 2) {
    let v;
    if (x < g.a1) v = 1 - Math.exp(-4 * (x - g.a0) / A);
    else if (x < g.h1) v = 1 - 0.08 * (x - g.a1) / EV.hold;
    else v = 0.92 * Math.pow(Math.max(0, 1 - (x - g.h1) / R), 1.6);
    c.lineTo(x, EV.lBot - band * v * amp);
  }
  c.lineTo(g.r1, EV.lBot);
  c.closePath();
  c.fillStyle = 'rgba(163,39,29,0.55)';
  c.fill();
  c.lineWidth = 1.5;
  c.strokeStyle = '#e8642c';
  c.stroke();

  // Key pitch.
  c.setLineDash([3, 4]);
  c.lineWidth = 1;
  c.strokeStyle = '#3a3f33';
  c.beginPath();
  c.moveTo(EV.L, EV.py0);
  c.lineTo(W - 6, EV.py0);
  c.stroke();
  c.setLineDash([]);
  c.fillStyle = '#5c5a4e';
  c.fillText('key pitch', W - 74, EV.py0 - 5);

  // Pitch over the call.
  const st = EV.st, pr = {};
  ['scoop', 'pitchFollow', 'vibDepth', 'vibRate', 'drift'].forEach(function (k) { pr[k] = envParam(k); });
  c.beginPath();
  for (let x = g.a0; x <= g.r1; x += 1.5) {
    const u = x - g.a0;
    const s = pr.scoop * Math.exp(-3 * u / Math.max(3, g.gl - g.a0));
    const f = x < g.h1 ? pr.pitchFollow * Math.min(1, u / (g.h1 - g.a0)) : pr.pitchFollow;
    const rel = x > g.h1 ? 1.2 * (x - g.h1) / R : 0;
    const w = pr.vibDepth * st * 2.2 * Math.sin(u * pr.vibRate * 0.05)
      + pr.drift * st * 1.4 * Math.sin(0.031 * u + 0.7 * envT) * Math.sin(0.013 * u);
    const y = EV.py0 + (s - f + rel) * st - w;
    if (x === g.a0) c.moveTo(x, y); else c.lineTo(x, y);
  }
  c.lineWidth = 2;
  c.strokeStyle = '#e6dfca';
  c.stroke();

  // Handles, and the hovered one's text.
  const list = envHandles();
  let tip = null;
  for (let i = 0; i < list.length; i++) {
    const h = list[i], hot = envCv.hot === h.id;
    knob(c, h.x, h.y, hot, null, h.id === 'glide');
    if (hot) tip = h;
  }
  if (tip) {
    c.font = EDIT_FONT;
    c.fillStyle = '#e6dfca';
    const tw = c.measureText(tip.tip).width;
    const tx = Math.max(2, Math.min(W - 4 - tw, tip.x + 10));
    const ty = tip.y - 10 < 12 ? tip.y + 20 : tip.y - 10;
    c.fillText(tip.tip, tx, ty);
  }
}

dragCanvas(thrCv, thrHandles, thrDrag);
dragCanvas(envCv, envHandles, envDrag);
watchCanvas(thrCv, DRAW_THROAT);
watchCanvas(envCv, DRAW_ENV);

// ---------------------------------------------------------------------------
// Pads, stroboscope and sonogram
// ---------------------------------------------------------------------------

// The XY pads: two voice parameters each, with guide lines on the x scale where given.
const PADS = [
  { title: 'Voice', x: 'press', y: 'power' },
  { title: 'Second voice', x: 'ratio2', y: 'voice2', guides: [0.5, 1, 1.5, 2, 3] },
  { title: 'Breakage', x: 'chaos', y: 'rough' },
  { title: 'Growl', x: 'growlHz', y: 'growl' },
  { title: 'Vibrato', x: 'vibRate', y: 'vibDepth' }
];
const PAD_W = 196, PAD_H = 68;

function buildPads() {
  const box = document.getElementById('pads');
  PADS.forEach(function (pd) {
    const div = document.createElement('div');
    div.className = 'pad';
    const cv = document.createElement('canvas');
    cv.width = PAD_W;
    cv.height = PAD_H;
    div.appendChild(cv);
    box.appendChild(div);
    pd.cv = cv;
    pd.c = cv.getContext('2d');
    pd.geo = function () {
      return { x: 10 + 176 * pos(pd.x), y: PAD_H - 10 - (PAD_H - 20) * pos(pd.y) };
    };
    dragCanvas(cv, function () {
      const g = pd.geo();
      return [{ id: 'd', x: g.x, y: g.y, r: 400 }];
    }, function (id, x, y) {
      setPos(pd.x, (x - 10) / 176);
      setPos(pd.y, (PAD_H - 10 - y) / (PAD_H - 20));
    });
    watchCanvas(cv, DRAW_PADS);
  });
}

function drawPads() {
  const live = tele.ps > 0.0005 ? 1 : 0;
  const glow = 0.35 + 0.65 * within(finite(tele.eff, 0), 0, 1) * live;
  PADS.forEach(function (pd) {
    if (!pd.c) return;
    const c = pd.c, W = PAD_W, H = PAD_H, g = pd.geo(), hot = pd.cv.hot === 'd';
    c.setLineDash([]);
    c.fillStyle = '#0c0e0a';
    c.fillRect(0, 0, W, H);
    c.font = '15px Rockwell, Georgia, serif';
    c.fillStyle = 'rgba(201,162,74,0.55)';
    c.fillText(pd.title, 8, 18);
    c.lineWidth = 1;
    if (pd.guides) {
      pd.guides.forEach(function (v) {
        const gx = 10 + 176 * within(toPos(CDEF[pd.x], v), 0, 1);
        c.strokeStyle = v === 1 ? '#2e3428' : '#1a1e16';
        c.beginPath();
        c.moveTo(gx, 0);
        c.lineTo(gx, H);
        c.stroke();
      });
    }
    c.strokeStyle = 'rgba(232,100,44,0.3)';
    c.beginPath();
    c.moveTo(g.x, 0); c.lineTo(g.x, H);
    c.moveTo(0, g.y); c.lineTo(W, g.y);
    c.stroke();
    c.fillStyle = 'rgba(232,100,44,' + 0.15 * glow + ')';
    c.beginPath();
    c.arc(g.x, g.y, 14, 0, 2 * Math.PI);
    c.fill();
    knob(c, g.x, g.y, hot);
    if (hot) {
      const text = fmt(CDEF[pd.x], params[pd.x]) + '  ' + fmt(CDEF[pd.y], params[pd.y]);
      c.font = '13px Menlo, monospace';
      c.fillStyle = '#e6dfca';
      const tw = c.measureText(text).width;
      const tx = Math.max(4, Math.min(W - 4 - tw, g.x - tw / 2));
      // Below the handle while it fits, above it otherwise.
      const ty = g.y + 25 <= H ? g.y + 22 : g.y - 12;
      c.fillText(text, tx, ty);
    }
  });
}

// Stroboscope: the last fold period from the telemetry, replayed over 40 animation frames.
let stData = null;
let stPh = 0;
let stScale = 0.15;

function drawSlit(c, cx, cy, w, h) {
  slitStep();
  paintSlit(c, cx, cy, w, h);
}

// Frames that are missing or not finite numbers draw as a resting slit and leave the scale alone.
function slitLive() { return !!(stData && stData.length >= 264 && tele.ps > 0.0005); }

// One animation frame of the replay: its phase, and the scale following the fold motion.
function slitStep() {
  stPh = (stPh + 1 / 40) % 1;
  if (!slitLive()) return;
  let mx = 0;
  for (let k = 0; k < 264; k++) {
    const v = Math.abs(stData[k]);
    if (k % 11 < 10 && v > mx && v !== Infinity) mx = v;
  }
  stScale += (Math.max(mx, 0.01) - stScale) * 0.05;
}

function paintSlit(c, cx, cy, w, h) {
  const fr = Math.floor(stPh * 24) % 24;
  const L = [0, 0, 0, 0, 0], R = [0, 0, 0, 0, 0];
  let a0 = 0.012;
  if (slitLive()) {
    const o = 11 * fr;
    a0 = finite(stData[o + 10], 0.012);
    for (let i = 0; i < 5; i++) {
      L[i] = finite(stData[o + 2 * i], 0);
      R[i] = finite(stData[o + 2 * i + 1], 0);
    }
  }
  const half = a0 / (2 * dspModel.LG);
  const S = 0.36 * w / Math.max(stScale + half, 0.02);
  const yT = cy - h / 2, yB = cy + h / 2;
  const ys = function (i) { return yT + (yB - yT) * (i + 1) / 6; };
  const open = function (v) { return Math.min(0.46 * w, Math.max(0, (half + v) * S)); };

  c.setLineDash([]);
  c.beginPath();
  c.ellipse(cx, cy, w / 2, h / 2 + 3, 0, 0, 6.2832);
  c.fillStyle = '#8a3a26';
  c.fill();
  c.lineWidth = 1.5;
  c.strokeStyle = '#c9a24a';
  c.stroke();

  c.beginPath();
  c.moveTo(cx, yT);
  for (let i = 0; i < 5; i++) c.lineTo(cx - open(L[i]), ys(i));
  c.lineTo(cx, yB);
  for (let i = 4; i >= 0; i--) c.lineTo(cx + open(R[i]), ys(i));
  c.closePath();
  c.fillStyle = '#050605';
  c.fill();
  c.lineWidth = 1.2;
  c.strokeStyle = '#f0b592';
  c.stroke();
}

// Sonogram: a scrolling spectrogram on a logarithmic frequency axis.
const sono = document.getElementById('sono');
const sctx = sono.getContext('2d');
let fftBuf = null, colT = null;

// Rainbow colour map fading to black at the quiet end.
function heat(v) {
  const x = within(v, 0, 1), t = 0.05 + 0.92 * x;
  const r = 0.13572138 + t * (4.6153926 + t * (-42.66032258 + t * (132.13108234 + t * (-152.94239396 + t * 59.28637943))));
  const g = 0.09140261 + t * (2.19418839 + t * (4.84296658 + t * (-14.18503333 + t * (4.27729857 + t * 2.82956604))));
  const b = 0.1066733 + t * (12.64194608 + t * (-60.58204836 + t * (110.36276771 + t * (-89.90310912 + t * 27.34824973))));
  let a = x < 0.15 ? x / 0.15 : 1;
  a = a * a;
  const ch = function (u) { return within(Math.floor(u * 255 * a), 0, 255); };
  return [ch(r), ch(g), ch(b)];
}

function drawSono() {
  const W = 840, H = 200, step = 2;
  if (!analyser) {
    sctx.fillStyle = '#080a07';
    sctx.fillRect(0, 0, W, H);
    return;
  }
  if (!fftBuf) {
    fftBuf = new Uint8Array(analyser.frequencyBinCount);
    colT = sctx.createImageData(step, H);
  }
  analyser.getByteFrequencyData(fftBuf);
  sonoCatchUp(1);
  const n = fftBuf.length, nyq = ctx.sampleRate / 2, px = colT.data;
  for (let y = 0; y < H; y++) {
    const f = 30 * Math.pow(16000 / 30, 1 - y / H);
    const bin = f / nyq * n;
    const b0 = Math.floor(bin);
    const v = b0 + 1 < n ? fftBuf[b0] + (fftBuf[b0 + 1] - fftBuf[b0]) * (bin - b0) : 0;
    const col = heat(Math.pow(v / 255, 1.6));
    for (let k = 0; k < step; k++) {
      const o = 4 * (y * step + k);
      px[o] = col[0]; px[o + 1] = col[1]; px[o + 2] = col[2]; px[o + 3] = 255;
    }
  }
  sctx.putImageData(colT, W - step, 0);
}

// Frames the sonogram moved on without being drawn: each added a copy of the last column, the
// spectrum being the same. Scrolls them in, leaving room for `more` columns.
function sonoCatchUp(more) {
  const W = 840, step = 2, lag = sonoLag;
  sonoLag = 0;
  if (lag + more === 0) return;
  sctx.drawImage(sono, -step * (lag + more), 0);
  for (let i = lag + more; i > more; i--) sctx.putImageData(colT, W - step * i, 0);
}

// The drawing loop. A frame draws only what changed: the drawings whose input changed since they
// were last drawn, the throat while it still moves (smoothing, the stroboscope replay) and the
// sonogram until its picture is black and the spectrum silent. A hidden document draws nothing.
// A drawing that throws stops neither the others nor the next input's frame.

// At rest the soft walls keep moving the throat areas a little, each by a factor within
// 1 -+ 0.16 (1 - stiffness) (0.5 + 0.5 effort); telemetry at rest whose areas differ from those drawn
// by no more than that keeps the areas drawn.
const WALL_WOBBLE = 0.16;

let drawNeed = DRAW_ALL;
let drawQueued = false;
let paramsTouched = true;
let paramsSeen = null;
let throatMoving = false;
let sonoMode = '';
let sonoLeft = 0;
let sonoProbe = null;

// A frame that brings nothing new (no telemetry, the same spectrum, no marks) only moves the moving
// drawings on; they are drawn with the next new input, and at least every DRAW_EVERY-th frame.
const DRAW_EVERY = 3;
let lagFrames = 0;
let sonoLag = 0;
let throatLag = false;
let teleNew = false;

function queueFrame() {
  if (drawQueued || document.hidden) return;
  drawQueued = true;
  requestAnimationFrame(frameDue);
}

function frameDue() {
  drawQueued = false;
  frame();
}

function redraw(bits) {
  drawNeed |= bits;
  queueFrame();
}

// params may have changed; the next frame compares them with what was drawn.
function touchParams() {
  paramsTouched = true;
  queueFrame();
}

function paramsKey() {
  let s = '';
  for (const k in params) {
    const v = params[k];
    s += k + (Array.isArray(v) ? '[' + v.map(String).join(',') + ']' : ':' + typeof v + String(v)) + ';';
  }
  return s;
}

// Two values alike for drawing: equal, or both not a number.
function same(x, y) { return x === y || (x !== x && y !== y); }

function sameList(a, b) {
  if (a === b) return true;
  if (!a || !b || typeof a.length !== 'number' || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!same(a[i], b[i])) return false;
  return true;
}

function areaMoved(a, b, eff) {
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== 8 || b.length !== 8) return !sameList(a, b);
  const st = Number(params.stiffness);
  const e = eff > 0 ? Math.min(eff, 1) : 0;
  const w = WALL_WOBBLE * (st >= 0 ? 1 - Math.min(st, 1) : 1) * (0.5 + 0.5 * e);
  const band = (1 + w) / (1 - w) * (1 + 1e-9);
  for (let i = 0; i < 8; i++) {
    if (same(a[i], b[i])) continue;
    const r = b[i] / a[i];
    if (!(r <= band && r * band >= 1)) return true;
  }
  return false;
}

// A telemetry message from the voice: marks the drawings whose picture it changes.
function teleArrived(m) {
  const old = tele;
  const live = m.ps > 0.0005, wasLive = old.ps > 0.0005;
  let bits = 0;
  if (live || wasLive) {
    if (!sameList(m.area, old.area) || !sameList(m.st, old.st)) bits |= DRAW_LIVE;
  } else if (areaMoved(old.area, m.area, Math.max(m.eff, old.eff))) {
    bits |= DRAW_LIVE;
  } else if (Array.isArray(old.area)) {
    m.area = old.area;
  }
  if (!same(m.lung, old.lung) || !same(m.inh, old.inh) || !same(m.ps, old.ps) || !same(m.growl, old.growl)) {
    bits |= DRAW_LIVE;
  }
  if (live !== wasLive || (live && !same(m.eff, old.eff))) bits |= DRAW_PADS;
  tele = m;
  stData = m.st;
  teleNew = true;
  if (bits) redraw(bits);
}

// Hover and drag state of a canvas with handles.
function watchCanvas(cv, bit) {
  let hot = cv.hot, dragging = cv.dragging;
  const check = function () {
    if (cv.hot === hot && cv.dragging === dragging) return;
    hot = cv.hot;
    dragging = cv.dragging;
    redraw(bit);
  };
  ['pointerdown', 'pointermove', 'pointerup', 'pointercancel', 'pointerleave'].forEach(function (t) {
    cv.addEventListener(t, check);
  });
}

// Whether the sonogram has anything to draw: it scrolls until black, then waits for sound.
function sonoDue() {
  if (!analyser) return sonoMode !== 'fill';
  if (sonoMode !== 'live') {
    sonoMode = 'live';
    sonoLeft = Math.ceil(sono.width / 2);
  }
  if (sonoLeft > 0) return true;
  const n = analyser.frequencyBinCount;
  if (!sonoProbe || sonoProbe.length !== n) sonoProbe = new Uint8Array(n);
  analyser.getByteFrequencyData(sonoProbe);
  for (let i = 0; i < n; i++) if (sonoProbe[i]) return true;
  return false;
}

function sonoDrawn() {
  if (!analyser) {
    sonoMode = 'fill';
    return;
  }
  const px = colT.data;
  for (let o = 0; o < px.length; o += 4) {
    if (px[o] || px[o + 1] || px[o + 2]) {
      sonoLeft = Math.ceil(sono.width / 2);
      return;
    }
  }
  sonoLeft = Math.max(0, sonoLeft - 1);
}

// Whether the spectrum differs from the one last drawn.
function sonoNew() {
  if (!analyser || !fftBuf) return true;
  const n = analyser.frequencyBinCount;
  if (n !== fftBuf.length) return true;
  if (!sonoProbe || sonoProbe.length !== n) sonoProbe = new Uint8Array(n);
  analyser.getByteFrequencyData(sonoProbe);
  for (let i = 0; i < n; i++) if (sonoProbe[i] !== fftBuf[i]) return true;
  return false;
}

// A frame of the moving drawings without drawing them.
function moveOn() {
  if (sonoDue()) {
    sonoLag++;
    sonoDrawn();
  }
  if (throatMoving) {
    const was = smooth.slice();
    throatStep();
    throatMoving = !sameList(was, smooth) || !!(stData && tele.ps > 0.0005);
    throatLag = true;
  }
}

function viewHidden(id) {
  const v = document.getElementById(id);
  return !!(v && v.hidden);
}

// The marked drawings that this frame would draw: the call shape and the pads wait while their view
// is hidden.
function shownNeed() {
  let need = drawNeed;
  if (viewHidden('viewStd')) need &= ~DRAW_ENV;
  if (viewHidden('viewAll')) need &= ~DRAW_PADS;
  return need;
}

function frame() {
  if (document.hidden) return;
  if (paramsTouched) {
    paramsTouched = false;
    const k = paramsKey();
    if (k !== paramsSeen) {
      paramsSeen = k;
      drawNeed |= DRAW_THROAT | DRAW_ENV | DRAW_PADS;
    }
  }
  if (!shownNeed() && !teleNew && lagFrames < DRAW_EVERY - 1 && (throatMoving || sonoLeft > 0) && colT && !sonoNew()) {
    lagFrames++;
    moveOn();
    queueFrame();
    return;
  }
  lagFrames = 0;
  teleNew = false;
  const need = drawNeed;
  drawNeed = 0;
  let failed = null;
  const run = function (draw) {
    try {
      draw();
      return true;
    } catch (e) {
      failed = failed || e;
      return false;
    }
  };
  if (sonoDue()) {
    if (run(drawSono)) sonoDrawn();
    else sonoLeft = 0;
  } else if (sonoLag) {
    run(function () { sonoCatchUp(0); });
  }
  // The live parts alone while nothing else on the throat changed since it was painted.
  const live = !(need & DRAW_THROAT);
  if ((need & (DRAW_THROAT | DRAW_LIVE)) || throatMoving) {
    const was = smooth.slice();
    throatMoving = run(function () { throatStep(); paintThroat(live); }) &&
      (!sameList(was, smooth) || !!(stData && tele.ps > 0.0005));
  } else if (throatLag) {
    run(function () { paintThroat(live); });
  }
  throatLag = false;
  // The call shape and the pads wait while their view is hidden.
  if (need & DRAW_ENV) {
    if (viewHidden('viewStd')) drawNeed |= DRAW_ENV;
    else run(drawEnv);
  }
  if (need & DRAW_PADS) {
    if (viewHidden('viewAll')) drawNeed |= DRAW_PADS;
    else run(drawPads);
  }
  if (throatMoving || sonoLeft > 0) queueFrame();
  if (failed) throw failed;
}

document.addEventListener('visibilitychange', queueFrame);
window.addEventListener('resize', function () { redraw(DRAW_ALL); });
// The views and the start screen are switched through their hidden attribute.
new MutationObserver(function () { redraw(DRAW_ALL); }).observe(document.body, {
  subtree: true, attributes: true, attributeFilter: ['hidden']
});

// ---------------------------------------------------------------------------
// Places picker
// ---------------------------------------------------------------------------
// The reverb card and the menu of spaces. In a browser the page plays the space through its own
// convolver; inside the plug-in the same calls end as one "place" event for the processor.

const PLACE_CTLS = [
  // [key, label, min, max, log]
  ['mix', 'Mix', 0, 1, 0],
  ['size', 'Size', 0.5, 2, 1],
  ['dist', 'Distance', 0, 1, 0],
  ['bright', 'Brightness', 0.5, 2, 1]
];

const place = {
  key: 'Pine Forest',
  sel: 'Pine Forest',
  on: true,
  mix: 0.3,
  size: 1,
  dist: 0,
  bright: 1,
  dry: null,
  wet: null,
  conv: null,
  active: function () {
    return !!(place.conv && place.conv.buffer) && place.key !== 'Dry' && place.mix > 0.001;
  },
  refresh: function () {},
  els: {}
};

let placeTimer = null;

function findSpace(key) {
  const list = GorrakinSpaces.SPACES;
  for (let i = 0; i < list.length; i++) if (list[i].name === key) return { gen: list[i] };
  return null;
}

function placeBuild(soon) {
  clearTimeout(placeTimer);
  placeTimer = null;
  if (soon) {
    placeTimer = setTimeout(function () { placeTimer = null; placeBuild(false); }, 120);
    return;
  }
  if (!ctx || !place.conv) { placeGains(); return; }
  const sp = findSpace(place.key);
  if (sp && ctx.nativeSpaces) {
    // inside the plug-in the processor builds the response from the place settings it is sent
    place.conv.buffer = ctx.createBuffer(2, 1, ctx.sampleRate);
  } else if (sp) {
    const rate = ctx.sampleRate;
    const ch = GorrakinSpaces.build(sp.gen, rate, place.size, place.bright);
    const buf = ctx.createBuffer(2, ch[0].length, rate);
    buf.copyToChannel(ch[0], 0);
    buf.copyToChannel(ch[1], 1);
    place.conv.buffer = buf;
  } else {
    place.conv.buffer = null;
  }
  placeGains();
}

// Equal-power dry and wet; distance dims the voice in the model, so the space is lifted to match.
function placeGains() {
  if (!place.dry) return;
  const a = place.key === 'Dry' ? 0 : place.mix * Math.PI * 0.5;
  const t = ctx.currentTime;
  place.dry.gain.setTargetAtTime(Math.cos(a), t, 0.03);
  place.wet.gain.setTargetAtTime((place.dist * 2.5 + 1) * (Math.sin(a) * 2.4), t, 0.03);
}

// The first four seconds of a space as designed, on a 48 dB scale, one bar a column.
function spaceSketch(cv, sp) {
  const W = cv.width, H = cv.height;
  const c = cv.getContext('2d');
  c.clearRect(0, 0, W, H);
  const ch = GorrakinSpaces.build(sp, 6000, 1, 1);
  const L = ch[0], R = ch[1], n = L.length;
  const per = Math.max(1, Math.floor(4 * 6000 / W));
  const col = new Float64Array(W);
  let mx = 1e-9;
  for (let x = 0; x < W; x++) {
    let m = 0;
    const end = Math.min(n, (x + 1) * per);
    for (let i = x * per; i < end; i++) {
      const v = Math.abs(L[i]) + Math.abs(R[i]);
      if (v > m) m = v;
    }
    col[x] = m;
    if (m > mx) mx = m;
  }
  c.fillStyle = 'rgba(232,100,44,0.8)';
  for (let x = 0; x < W; x++) {
    const h = Math.max(0, (20 * Math.log10(col[x] / mx + 1e-9) + 48) / 48) * (H - 1);
    if (h > 0) c.fillRect(x, H - h, 1, h);
  }
}

function placeText(key, v) {
  return key === 'mix' || key === 'dist' ? Math.round(v * 100) + '%' : v.toFixed(2) + 'x';
}

function buildPlace() {
  const grid = document.getElementById('spaceGrid');
  const menu = document.getElementById('spaceMenu');
  const pick = document.getElementById('spacePick');
  const revOn = document.getElementById('revOn');
  const tiles = [];
  let column = null, group = null;

  GorrakinSpaces.SPACES.forEach(function (sp) {
    if (sp.group !== group) {
      group = sp.group;
      column = document.createElement('div');
      column.className = 'scol';
      const head = document.createElement('div');
      head.className = 'shead';
      head.textContent = group;
      column.appendChild(head);
      grid.appendChild(column);
    }
    const tile = document.createElement('button');
    tile.type = 'button';
    tile.className = 'tile';
    tile.dataset.key = sp.name;
    const name = document.createElement('span');
    name.textContent = sp.name;
    const cv = document.createElement('canvas');
    cv.width = 132;
    cv.height = 18;
    tile.appendChild(name);
    tile.appendChild(cv);
    tile.addEventListener('click', function () { selectSpace(sp.name); });
    column.appendChild(tile);
    tiles.push({ el: tile, cv: cv, sp: sp });
  });

  // A few sketches per timer turn, so the page opens at once.
  let next = 0;
  function sketchSome() {
    for (let k = 0; k < 4 && next < tiles.length; k++, next++) spaceSketch(tiles[next].cv, tiles[next].sp);
    if (next < tiles.length) setTimeout(sketchSome, 0);
  }
  sketchSome();

  function showPick() {
    document.getElementById('spaceName').textContent = place.sel;
    const f = findSpace(place.sel);
    if (f) spaceSketch(document.getElementById('spaceSketch'), f.gen);
    revOn.classList.toggle('on', !!place.on);
    pick.classList.toggle('off', !place.on);
    tiles.forEach(function (t) { t.el.classList.toggle('on', t.el.dataset.key === place.sel); });
  }

  function applyPlace() {
    place.key = place.on ? place.sel : 'Dry';
    showPick();
    placeBuild(false);
  }

  function selectSpace(name) {
    place.sel = name;
    place.on = true;
    applyPlace();
    menu.hidden = true;
  }

  pick.addEventListener('click', function () { menu.hidden = false; });
  document.getElementById('spaceClose').addEventListener('click', function () { menu.hidden = true; });
  menu.addEventListener('click', function (e) { if (e.target === menu) menu.hidden = true; });
  window.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && !menu.hidden) {
      e.stopPropagation();
      menu.hidden = true;
    }
  }, true);
  revOn.addEventListener('click', function () {
    place.on = !place.on;
    applyPlace();
  });

  const box = document.getElementById('place');
  PLACE_CTLS.forEach(function (c) {
    const key = c[0];
    const row = document.createElement('div');
    row.className = 'mac';
    const label = document.createElement('label');
    label.textContent = c[1];
    const track = document.createElement('div');
    track.className = 'mtrack';
    const input = document.createElement('input');
    input.type = 'range';
    input.min = '0';
    input.max = '1';
    input.step = '0.001';
    keySteps(input);
    input.addEventListener('input', function () { showFill(input); });
    input.id = 'place-' + key;
    label.htmlFor = input.id;
    const out = document.createElement('output');
    track.appendChild(input);
    row.appendChild(label);
    row.appendChild(track);
    row.appendChild(out);
    box.appendChild(row);

    place.els[key] = function () {
      input.value = String(Math.min(1, Math.max(0, toPos(c, place[key]))));
      showFill(input);
      out.textContent = placeText(key, place[key]);
    };
    input.addEventListener('input', function () {
      const v = fromPos(c, +input.value);
      place[key] = v;
      out.textContent = placeText(key, v);
      if (key === 'mix') {
        placeGains();
      } else if (key === 'dist') {
        setParam('distance', v);
        placeGains();
      } else {
        placeBuild(true);
      }
    });
  });

  place.refresh = function () {
    showPick();
    PLACE_CTLS.forEach(function (c) { place.els[c[0]](); });
  };
  showPick();
  PLACE_CTLS.forEach(function (c) { place.els[c[0]](); });
}


// ---------------------------------------------------------------------------
// Bestiary, user presets, preset files and page state
// ---------------------------------------------------------------------------
// The preset list, the user's own presets (browser storage "gorrakin.user"), preset files and the
// page state that the plug-in keeps in the session.

const USER_KEY = 'gorrakin.user';
const USER_GROUP = 'User presets';
const NAME_MAX = 40;

let current = -1;
let userPresets = [];
// The user-presets text as the page holds it: what storage gave at start, then what each change
// wrote (or tried to write). Snapshots take it from here when storage refuses a write.
let userTextNow = null;
let userStoreOk = true;
// What storage held when this page last read it or wrote to it: the page's own changes are the
// differences between this and its list, and another tab's are what storage holds beyond it.
let userTextBase = null;

function ownKey(o, k) {
  return Object.prototype.hasOwnProperty.call(o, k);
}

// Text with every lone surrogate and every NUL replaced by U+FFFD: the native side cannot hold
// either in a text.
function wellFormed(s) {
  try { s = String(s); } catch (e) { s = ''; }
  if (!/[\u0000\uD800-\uDFFF]/.test(s)) return s;
  let out = '';
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        out += s[i] + s[i + 1];
        i++;
      } else {
        out += '\uFFFD';
      }
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c === 0) {
      out += '\uFFFD';
    } else {
      out += s[i];
    }
  }
  return out;
}

// At most n UTF-16 units, never ending inside a surrogate pair.
function cutName(s, n) {
  s = wellFormed(s);
  if (s.length <= n) return s;
  let k = n;
  const c = s.charCodeAt(k - 1);
  if (c >= 0xD800 && c <= 0xDBFF) k--;
  return s.slice(0, k);
}

// The name of a record from a file or from storage: its text, "Imported" when missing or false.
function recordName(v) {
  let s = '';
  if (v) {
    try { s = String(v); } catch (e) { s = ''; }
  }
  return cutName(s || 'Imported', NAME_MAX);
}

// A drawn throat as the model plays it: 0 or not a number becomes 1, then 0.05 .. 20.
function cleanShape(arr) {
  const out = [];
  for (let i = 0; i < 8; i++) {
    let a = Number(arr[i]);
    if (a === 0 || a !== a) a = 1;
    if (a > 20) a = 20;
    if (a < 0.05) a = 0.05;
    out.push(a);
  }
  return out;
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Whether v may stand for voice parameter k: the native side takes only numbers for the numeric
// keys, and a number that is not finite would be written as null and lost.
function paramValueOk(k, v) {
  return typeof dspModel.DEF[k] !== 'number' || (typeof v === 'number' && isFinite(v));
}

function paramsCopy() {
  const out = {};
  for (const k in dspModel.DEF) {
    const v = params[k];
    out[k] = Array.isArray(v) ? v.slice() : v;
  }
  return out;
}

function allPresets() {
  return GORRAKIN_PRESETS.concat(userPresets);
}

// A stored entry keeps its members; one that is not a preset record is left out, so it hides none
// of the others and the next write keeps only the good ones.
function storedRecord(o) {
  if (!isPlainObject(o) || !isPlainObject(o.p)) return null;
  o.name = recordName(o.name);
  o.group = USER_GROUP;
  const p = o.p;
  for (const k in p) {
    if (!ownKey(p, k)) continue;
    if (ownKey(dspModel.DEF, k) && !paramValueOk(k, p[k])) delete p[k];
    else if (typeof p[k] === 'string') p[k] = wellFormed(p[k]);
  }
  if (ownKey(p, 'shape') && Array.isArray(p.shape)) {
    if (p.shape.length === 8) p.shape = cleanShape(p.shape);
    else delete p.shape;
  }
  return o;
}

// The records of a user-presets text; none for no text, null when it is not a list.
function userRecords(text) {
  if (text === null || text === undefined || text === '') return [];
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v : null;
  } catch (e) {
    return null;
  }
}

function storedRecords(list) {
  const out = [];
  list.forEach(function (o) {
    let r = null;
    try { r = storedRecord(o); } catch (e) { r = null; }
    if (r) out.push(r);
  });
  return out;
}

// Records matched across lists by name, the k-th of a name with the k-th.
function keyedRecords(list) {
  const seen = new Map();
  return list.map(function (r) {
    let text = '';
    try { text = JSON.stringify(r); } catch (e) { text = ''; }
    const nm = isPlainObject(r) && typeof r.name === 'string' ? 'n:' + r.name : 'v:' + text;
    const k = seen.get(nm) || 0;
    seen.set(nm, k + 1);
    return { key: nm + '#' + k, rec: r, text: text };
  });
}

// This page's list laid over the stored text: what the page added or changed since baseText
// replaces the stored record, what it deleted is deleted, every other stored record stays.
// Gives the list and whether the page changed anything; null when the stored text is no list.
function mergeUser(baseText, storedText, mine) {
  const stored = userRecords(storedText);
  if (stored === null) return null;
  const base = keyedRecords(userRecords(baseText) || []);
  const own = keyedRecords(mine);
  const baseTexts = new Map(base.map(function (e) { return [e.key, e.text]; }));
  const ownKeys = new Set(own.map(function (e) { return e.key; }));
  const put = new Map();
  own.forEach(function (e) { if (baseTexts.get(e.key) !== e.text) put.set(e.key, e.rec); });
  const deleted = new Set();
  base.forEach(function (e) { if (!ownKeys.has(e.key)) deleted.add(e.key); });
  const list = [];
  const placed = new Set();
  keyedRecords(storedRecords(stored)).forEach(function (e) {
    if (deleted.has(e.key)) return;
    if (put.has(e.key)) {
      list.push(put.get(e.key));
      placed.add(e.key);
    } else {
      list.push(e.rec);
    }
  });
  put.forEach(function (r, k) { if (!placed.has(k)) list.push(r); });
  return { list: list, changed: put.size > 0 || deleted.size > 0 };
}

function loadUser() {
  let text = null;
  try { text = localStorage.getItem(USER_KEY); } catch (e) { text = null; }
  userTextNow = text;
  userTextBase = text;
  userPresets = storedRecords(userRecords(text) || []);
}

function writeUser() {
  const text = JSON.stringify(userPresets);
  userTextNow = text;
  let ok = false;
  try {
    localStorage.setItem(USER_KEY, text);
    ok = localStorage.getItem(USER_KEY) === text;
  } catch (e) {
    ok = false;
  }
  if (ok) userTextBase = text;
  userStoreOk = ok;
  showStoreNote();
}

// Another tab may have written since: its presets are kept, this page's changes laid over them.
function saveUser() {
  let storedNow = userTextBase;
  try { storedNow = localStorage.getItem(USER_KEY); } catch (e) { storedNow = userTextBase; }
  if (storedNow !== userTextBase) {
    const m = mergeUser(userTextBase, storedNow, userPresets);
    if (m) userPresets = m.list;
  }
  writeUser();
}

// Another tab changed the stored presets: take them, keeping what this page has not stored yet.
function userStorageChanged(e) {
  if (e.key !== USER_KEY && e.key !== null) return;
  let storedNow = null;
  try { storedNow = localStorage.getItem(USER_KEY); } catch (err) { return; }
  if (storedNow === userTextBase) return;
  const m = mergeUser(userTextBase, storedNow, userPresets);
  if (!m) return;
  const shown = current >= GORRAKIN_PRESETS.length ? userPresets[current - GORRAKIN_PRESETS.length] : null;
  userPresets = m.list;
  userTextBase = storedNow;
  if (m.changed) writeUser();
  else userTextNow = storedNow;
  if (shown) {
    let at = userPresets.indexOf(shown);
    if (at < 0) userPresets.forEach(function (r, k) { if (at < 0 && r.name === shown.name) at = k; });
    current = at >= 0 ? GORRAKIN_PRESETS.length + at : -1;
  }
  buildBestiary();
}

// In a plain browser a refused write would lose the presets with the page: say so. Inside the
// program the snapshots still carry them to the presets file.
function showStoreNote() {
  const note = document.getElementById('userNote');
  if (note) note.hidden = userStoreOk || !!window.__JUCE__;
}

function applyPreset(i) {
  const list = allPresets();
  if (typeof i !== 'number' || !Number.isInteger(i) || i < 0 || i >= list.length) return;
  const pr = list[i];
  current = i;
  const DEF = dspModel.DEF;
  for (const k in DEF) params[k] = DEF[k];
  const p = isPlainObject(pr.p) ? pr.p : {};
  for (const k in p) {
    if (!ownKey(p, k) || !ownKey(DEF, k)) continue;
    params[k] = Array.isArray(p[k]) ? p[k].slice() : p[k];
  }
  params.distance = place.dist;
  send({ t: 'p', p: params });
  resetMacros();
  showParams();
  document.getElementById('name').textContent = pr.name;
  markPreset(i);
  const field = document.getElementById('userName');
  if (field) field.value = i >= GORRAKIN_PRESETS.length ? pr.name : '';
}

function markPreset(i) {
  const box = document.getElementById('bestiary');
  box.querySelectorAll('.pre').forEach(function (b) { b.classList.toggle('on', Number(b.dataset.i) === i); });
  box.querySelectorAll('.confirm').forEach(function (r) { r.classList.remove('confirm'); });
  showMarked(box);
}

// Scrolls the list so that the selected entry shows above the save row, which stays in view.
function showMarked(box) {
  const on = box.querySelector('.pre.on');
  if (!on || box.scrollHeight <= box.clientHeight) return;
  const r = on.getBoundingClientRect(), b = box.getBoundingClientRect();
  const ub = box.querySelector('.userbox');
  const bottom = ub ? Math.min(b.bottom, ub.getBoundingClientRect().top) : b.bottom;
  if (r.bottom > bottom) box.scrollTop += r.bottom - bottom;
  else if (r.top < b.top) box.scrollTop -= b.top - r.top;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

function trashIcon() {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', '15');
  svg.setAttribute('height', '15');
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', 'M3 4h10M6.5 4V2.5h3V4M4.5 4l.6 9.5h5.8l.6-9.5M7 6.5v5M9 6.5v5');
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '1.4');
  path.setAttribute('stroke-linecap', 'round');
  path.setAttribute('stroke-linejoin', 'round');
  svg.appendChild(path);
  return svg;
}

function makeButton(cls, text) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = text;
  return b;
}

function buildBestiary() {
  const box = document.getElementById('bestiary');
  box.textContent = '';
  const builtIn = GORRAKIN_PRESETS.length;
  let group = null;

  allPresets().forEach(function (pr, i) {
    if (pr.group !== group) {
      group = pr.group;
      const head = document.createElement('div');
      head.className = 'grp';
      head.textContent = group;
      box.appendChild(head);
    }
    const b = makeButton(i === current ? 'pre on' : 'pre', pr.name);
    b.dataset.i = String(i);
    b.addEventListener('click', function () { applyPreset(i); });
    if (i < builtIn) {
      box.appendChild(b);
      return;
    }
    const row = document.createElement('div');
    row.className = 'prerow';
    const del = document.createElement('button');
    del.type = 'button';
    del.className = 'pdel';
    del.title = 'Delete this preset';
    del.appendChild(trashIcon());
    const conf = document.createElement('div');
    conf.className = 'pconf';
    const ask = document.createElement('span');
    ask.textContent = 'Delete?';
    const yes = makeButton('btn danger', 'Delete');
    const no = makeButton('btn', 'Cancel');
    conf.appendChild(ask);
    conf.appendChild(yes);
    conf.appendChild(no);
    row.appendChild(b);
    row.appendChild(del);
    row.appendChild(conf);
    box.appendChild(row);
    del.addEventListener('click', function () { row.classList.add('confirm'); });
    no.addEventListener('click', function () { row.classList.remove('confirm'); });
    yes.addEventListener('click', function () {
      userPresets.splice(i - builtIn, 1);
      saveUser();
      current = 0;
      buildBestiary();
      applyPreset(0);
    });
  });

  const userBox = document.createElement('div');
  userBox.className = 'userbox';
  const saveRow = document.createElement('div');
  saveRow.className = 'saverow';
  const field = document.createElement('input');
  field.type = 'text';
  field.id = 'userName';
  field.maxLength = NAME_MAX;
  field.placeholder = 'New preset...';
  const save = makeButton('btn', 'Save');
  save.id = 'uSave';
  saveRow.appendChild(field);
  saveRow.appendChild(save);
  userBox.appendChild(saveRow);
  const note = document.createElement('div');
  note.id = 'userNote';
  note.className = 'usernote';
  note.textContent = 'This browser refused to store presets: they last until the page closes. Export them to keep them.';
  userBox.appendChild(note);
  box.appendChild(userBox);
  showStoreNote();

  save.addEventListener('click', function () {
    const nm = cutName(field.value.trim(), NAME_MAX).trim();
    if (!nm) {
      field.focus();
      return;
    }
    const rec = { name: nm, group: USER_GROUP, p: paramsCopy() };
    let at = -1;
    userPresets.forEach(function (u, k) { if (u.name === nm) at = k; });
    if (at >= 0) userPresets[at] = rec;
    else at = userPresets.push(rec) - 1;
    saveUser();
    current = builtIn + Math.max(0, userPresets.indexOf(rec));
    buildBestiary();
    applyPreset(current);
  });
}

// File name of an exported preset: only ASCII letters, digits, "_", "-" and space survive.
function exportName(nm) {
  return String(nm).replace(/[^A-Za-z0-9_\- ]+/g, '') + '.gorrakin.json';
}

function exportText(nm, p) {
  return JSON.stringify({ name: nm, group: USER_GROUP, p: p }, null, 1);
}

// A preset file's text as a new user preset; anything that is not one does nothing.
function importText(text) {
  let v;
  try { v = JSON.parse(text); } catch (e) { return false; }
  if (!isPlainObject(v) || !isPlainObject(v.p)) return false;
  const DEF = dspModel.DEF;
  const p = {};
  for (const k in DEF) {
    if (!ownKey(v.p, k)) continue;
    const x = v.p[k];
    if (typeof x === typeof DEF[k]) {
      if (paramValueOk(k, x)) p[k] = typeof x === 'string' ? wellFormed(x) : x;
    }
    else if (k === 'shape' && Array.isArray(x) && x.length === 8) p[k] = cleanShape(x);
  }
  const rec = { name: recordName(v.name), group: USER_GROUP, p: p };
  userPresets.push(rec);
  saveUser();
  current = GORRAKIN_PRESETS.length + Math.max(0, userPresets.indexOf(rec));
  buildBestiary();
  applyPreset(current);
  return true;
}

function buildInfo() {
  document.getElementById('uExp').addEventListener('click', function () {
    const field = document.getElementById('userName');
    const typed = field ? cutName(field.value.trim(), NAME_MAX).trim() : '';
    const nm = typed || wellFormed(document.getElementById('name').textContent);
    const blob = new Blob([exportText(nm, paramsCopy())], { type: 'application/json' });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = exportName(nm);
    document.body.appendChild(a);
    a.click();
    a.remove();
    // The plug-in reads the address after the click; let it live a while.
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  });

  const file = document.getElementById('uFile');
  document.getElementById('uImp').addEventListener('click', function () { file.click(); });
  file.addEventListener('change', function () {
    const f = file.files && file.files[0];
    file.value = '';
    if (!f) return;
    f.text().then(function (text) {
      try { importText(text); } catch (e) { /* an import that fails does nothing */ }
    }, function () {});
  });

  const info = document.getElementById('info');
  document.getElementById('infoBtn').addEventListener('click', function () { info.hidden = false; });
  document.getElementById('infoClose').addEventListener('click', function () { info.hidden = true; });
  info.addEventListener('click', function (e) { if (e.target === info) info.hidden = true; });
  window.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && !info.hidden) {
      e.stopPropagation();
      info.hidden = true;
    }
  }, true);
}

function getState() {
  const ps = paramsCopy();
  for (const k in ps) if (typeof ps[k] === 'string') ps[k] = wellFormed(ps[k]);
  return {
    params: ps,
    current: current,
    name: wellFormed(document.getElementById('name').textContent),
    kbShift: kbShift,
    place: { sel: place.sel, on: place.on, mix: place.mix, size: place.size, dist: place.dist, bright: place.bright }
  };
}

// Values of a restored state read as the processor reads them, so both agree on the place.
function stateNumber(v, cur) {
  let x = cur;
  if (typeof v === 'number') x = v;
  else if (typeof v === 'boolean') x = v ? 1 : 0;
  else if (typeof v === 'string') {
    const m = /^\s*([+-]?)(nan|inf|(\d+\.?\d*|\.\d+)(e[+-]?\d+)?)/i.exec(v);
    if (!m) x = 0;
    else if (/^nan/i.test(m[2])) x = NaN;
    else if (/^inf/i.test(m[2])) x = m[1] === '-' ? -Infinity : Infinity;
    else x = Number(m[1] + m[2]);
  }
  return Number.isFinite(x) ? x : cur;
}

function stateBool(v) {
  if (typeof v === 'boolean') return v;
  if (typeof v === 'number') return v !== 0;
  if (typeof v === 'string') {
    const m = /^\s*[+-]?\d+/.exec(v);
    const t = v.trim().toLowerCase();
    return (m !== null && Number(m[0]) !== 0) || t === 'true' || t === 'yes';
  }
  return v !== null && typeof v === 'object';
}

function readPlace(v) {
  if (v === null || typeof v !== 'object') return;
  if (ownKey(v, 'sel')) place.sel = typeof v.sel === 'string' ? v.sel : String(v.sel);
  if (ownKey(v, 'on')) place.on = stateBool(v.on);
  const lim = function (x, lo, hi) { return Math.min(hi, Math.max(lo, x)); };
  place.mix = lim(stateNumber(v.mix, place.mix), 0, 1);
  place.size = lim(stateNumber(v.size, place.size), 0.5, 2);
  place.dist = lim(stateNumber(v.dist, place.dist), 0, 1);
  place.bright = lim(stateNumber(v.bright, place.bright), 0.5, 2);
  if (!findSpace(place.sel)) place.sel = 'Pine Forest';
}

function setState(s) {
  if (s === null || s === undefined) return;
  if (s.place !== undefined) {
    readPlace(s.place);
    place.key = place.on ? place.sel : 'Dry';
    place.refresh();
    placeBuild(false);
  }
  if (s.current !== null && s.current !== undefined) {
    const list = allPresets();
    const i = s.current;
    if (Number.isInteger(i) && i >= 0 && i < list.length) {
      if (i < GORRAKIN_PRESETS.length || list[i].name === s.name) {
        applyPreset(i);
      } else {
        // Another instance changed the list: find the preset by its name, or load none.
        let at = -1;
        userPresets.forEach(function (u, k) { if (u.name === s.name) at = k; });
        if (at >= 0) applyPreset(GORRAKIN_PRESETS.length + at);
        else {
          current = -1;
          markPreset(-1);
        }
      }
    }
  }
  if (isPlainObject(s.params)) {
    const DEF = dspModel.DEF;
    for (const k in DEF) {
      if (!ownKey(s.params, k)) continue;
      let v = s.params[k];
      if (!paramValueOk(k, v)) continue;
      if (typeof v === 'string') v = wellFormed(v);
      else if (k === 'shape' && Array.isArray(v)) v = v.length === 8 ? cleanShape(v) : 'cat';
      params[k] = v;
    }
    params.distance = place.dist;
    send({ t: 'p', p: params });
    resetMacros();
    showParams();
  }
  if (s.name) document.getElementById('name').textContent = wellFormed(s.name);
  if (s.kbShift !== null && s.kbShift !== undefined) {
    // held within the processor's range, so host and page notes land alike
    kbShift = Math.trunc(Math.min(KB_SHIFT_MAX, Math.max(-KB_SHIFT_MAX, stateNumber(s.kbShift, 0))));
    showKbShift();
  }
}


// ---------------------------------------------------------------------------
// Keyboard and MIDI input
// ---------------------------------------------------------------------------
// The on-screen keyboard, the computer keys, the page's own sustain pedal and Web MIDI input.

const LO = 36, HI = 83;
const CODE_N = ['Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5', 'Digit6', 'Digit7', 'Digit8', 'Digit9',
  'Digit0', 'Minus', 'Equal'];
const CODE_VOICE = ['KeyZ', 'KeyS', 'KeyX', 'KeyD', 'KeyC', 'KeyV', 'KeyG', 'KeyB', 'KeyH', 'KeyN', 'KeyJ',
  'KeyM', 'Comma', 'KeyL', 'Period', 'Semicolon', 'Slash'];
const CODE_Q = ['KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyT', 'KeyY', 'KeyU', 'KeyI', 'KeyO', 'KeyP',
  'BracketLeft', 'BracketRight'];
const CAP_N = '1234567890-=';
const CAP_V = 'ZSXDCVGBHNJM,L.;/';
const CAP_Q = 'QWERTYUIOP[]';

// Computer key code to note.
const KEY_NOTE = {};
CODE_N.forEach(function (c, i) { KEY_NOTE[c] = 36 + i; });
CODE_VOICE.forEach(function (c, i) { KEY_NOTE[c] = 48 + i; });
CODE_Q.forEach(function (c, i) { KEY_NOTE[c] = 72 + i; });

let held = {};
let latched = {};
let pedal = false;
let pedalHeld = {};
let keyEl = {};
let codeNote = {};
let kbShift = 0;
const KB_SHIFT_MAX = 64;

function noteOn(n, v) {
  wake();
  if (held[n]) send({ t: 'off', n: n });
  held[n] = true;
  delete pedalHeld[n];
  send({ t: 'on', n: n, v: v });
  if (keyEl[n]) keyEl[n].classList.add('down');
}

function noteOff(n) {
  if (!held[n]) return;
  if (pedal) {
    pedalHeld[n] = true;
    return;
  }
  delete held[n];
  send({ t: 'off', n: n });
  if (keyEl[n]) keyEl[n].classList.remove('down');
}

function pedalSet(on) {
  pedal = on;
  if (on) return;
  const notes = Object.keys(pedalHeld);
  pedalHeld = {};
  notes.forEach(function (k) { noteOff(Number(k)); });
}

function showKbShift() {
  document.querySelectorAll('#kbShift button').forEach(function (b) {
    b.classList.toggle('on', Number(b.dataset.v) === kbShift);
  });
}

function inTextField(el) {
  if (!el) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  if (el.tagName !== 'INPUT') return false;
  return /^(text|search|email|url|password|tel|number)$/i.test(el.type || 'text');
}

function buildKeyboard() {
  const kb = document.getElementById('kb');
  const ww = 100 / 28;
  const ptr = {};
  let white = -1;

  for (let n = LO; n <= HI; n++) {
    const pc = n % 12;
    const black = pc === 1 || pc === 3 || pc === 6 || pc === 8 || pc === 10;
    let zone = '', label = '', cap = '';
    if (n <= 47) {
      zone = ' zg';
      label = dspModel.GESTURES[n - 36];
      cap = CAP_N[n - 36];
    } else if (n <= 64) {
      cap = CAP_V[n - 48];
    } else if (n >= 72) {
      zone = ' zm';
      label = dspModel.MODS[n - 72];
      cap = CAP_Q[n - 72];
    }
    const key = document.createElement('div');
    key.className = 'key ' + (black ? 'bk' : 'wk') + zone;
    key.dataset.n = String(n);
    key.title = (label || 'Voice') + ' (MIDI ' + n + ')';
    if (label) {
      const s = document.createElement('span');
      s.textContent = label;
      key.appendChild(s);
    }
    if (cap) {
      const em = document.createElement('em');
      em.textContent = cap;
      key.appendChild(em);
    }
    if (black) {
      key.style.left = ((white + 1) * ww - 0.31 * ww) + '%';
      key.style.width = (0.62 * ww) + '%';
    } else {
      white++;
      key.style.left = (white * ww) + '%';
      key.style.width = ww + '%';
    }
    keyEl[n] = key;
    kb.appendChild(key);
  }

  kb.addEventListener('pointerdown', function (e) {
    if (e.button !== 0) return;
    const key = e.target && e.target.closest ? e.target.closest('.key') : null;
    if (!key || !kb.contains(key)) return;
    e.preventDefault();
    const n = Number(key.dataset.n);
    const r = key.getBoundingClientRect();
    let y = (e.clientY - r.top) / r.height;
    if (!(y >= 0)) y = 0;
    if (y > 1) y = 1;
    const v = Math.round(40 + 87 * y);
    if (e.shiftKey) {
      if (latched[n]) {
        delete latched[n];
        key.classList.remove('latch');
        noteOff(n);
      } else {
        latched[n] = true;
        key.classList.add('latch');
        noteOn(n, v);
      }
      return;
    }
    ptr[e.pointerId] = n;
    noteOn(n, v);
    try { kb.setPointerCapture(e.pointerId); } catch (err) { /* keeps playing without capture */ }
  });
  const up = function (e) {
    if (!ownKey(ptr, e.pointerId)) return;
    const n = ptr[e.pointerId];
    delete ptr[e.pointerId];
    if (!latched[n]) noteOff(n);
  };
  kb.addEventListener('pointerup', up);
  kb.addEventListener('pointercancel', up);

  window.addEventListener('keydown', function (e) {
    if (IN_DAW || e.repeat || e.metaKey || e.ctrlKey || e.altKey) return;
    if (inTextField(document.activeElement)) return;
    if (e.code === 'Space') {
      e.preventDefault();
      pedalSet(true);
      return;
    }
    if (!ownKey(KEY_NOTE, e.code)) return;
    e.preventDefault();
    const n = KEY_NOTE[e.code];
    codeNote[e.code] = n;
    noteOn(n, 104);
  });
  window.addEventListener('keyup', function (e) {
    if (IN_DAW) return;
    if (e.code === 'Space') {
      pedalSet(false);
      return;
    }
    if (!ownKey(codeNote, e.code)) return;
    const n = codeNote[e.code];
    delete codeNote[e.code];
    noteOff(n);
  });
  window.addEventListener('blur', function () {
    const notes = Object.keys(codeNote).map(function (c) { return codeNote[c]; });
    codeNote = {};
    notes.forEach(noteOff);
  });
  // Nothing keeps sounding once the page is gone.
  window.addEventListener('pagehide', function () { send({ t: 'panic' }); });

  document.querySelectorAll('#kbShift button').forEach(function (b) {
    b.addEventListener('click', function () {
      kbShift = Number(b.dataset.v);
      showKbShift();
    });
  });
}

// The notes and the pedal that each Web MIDI input holds down, so that an input that goes away
// lets them go.
const midiHolds = new Map();

function midiHold(port) {
  let h = midiHolds.get(port);
  if (!h) {
    h = { notes: new Set(), pedal: false };
    midiHolds.set(port, h);
  }
  return h;
}

function midiRelease(port) {
  const h = midiHolds.get(port);
  if (!h) return;
  midiHolds.delete(port);
  if (h.pedal) {
    let other = false;
    midiHolds.forEach(function (x) { if (x.pedal) other = true; });
    if (!other) pedalSet(false);
  }
  h.notes.forEach(function (n) { noteOff(n); });
}

function midiMsg(ev) {
  const d = ev && ev.data;
  if (!d || d.length < 1) return;
  const st = d[0] & 0xf0;
  const sh = kbShift;
  const h = midiHold(ev.currentTarget || ev.target || null);
  if (st === 0x90 && d[2] > 0) {
    h.notes.add(d[1] + sh);
    noteOn(d[1] + sh, d[2]);
  } else if (st === 0x80 || (st === 0x90 && d[2] === 0)) {
    h.notes.delete(d[1] + sh);
    noteOff(d[1] + sh);
  } else if (st === 0xB0) {
    if (d[1] === 1) send({ t: 'ctl', k: 'wheel', v: d[2] / 127 });
    else if (d[1] === 64) {
      h.pedal = d[2] >= 64;
      pedalSet(d[2] >= 64);
    } else if (d[1] === 123 || d[1] === 120) {
      midiHolds.forEach(function (x) { x.notes.clear(); });
      allNotesOff();
    }
  } else if (st === 0xE0) send({ t: 'ctl', k: 'bend', v: (d[2] * 128 + d[1] - 8192) / 8192 });
  else if (st === 0xD0) send({ t: 'ctl', k: 'touch', v: d[1] / 127 });
  else if (st === 0xA0) send({ t: 'ctl', k: 'touch', v: d[2] / 127 });
}

function midiInit() {
  const dot = document.getElementById('midi');
  const list = document.getElementById('midiList');
  const status = function (on, text) {
    dot.classList.toggle('on', on);
    list.textContent = text;
  };
  const declined = function () {
    status(false, 'MIDI permission was declined. Allow MIDI for this page in the browser and reload.');
  };
  if (!navigator.requestMIDIAccess) {
    status(false, 'MIDI is not available in this browser (Chrome or Edge have it).');
    return;
  }
  let req;
  try { req = navigator.requestMIDIAccess({ sysex: false }); } catch (e) { declined(); return; }
  Promise.resolve(req).then(function (acc) {
    const scan = function () {
      const names = [];
      const live = new Set();
      acc.inputs.forEach(function (input) {
        // an unplugged device can stay in the list, marked disconnected
        if (input.state === 'disconnected') return;
        input.onmidimessage = midiMsg;
        names.push(input.name);
        live.add(input);
      });
      midiHolds.forEach(function (h, port) { if (port && !live.has(port)) midiRelease(port); });
      if (names.length) status(true, 'Connected: ' + names.join(', '));
      else status(false, 'No MIDI keyboard found. Plug one in; it is picked up straight away.');
    };
    scan();
    acc.onstatechange = scan;
  }, declined);
}


// ---------------------------------------------------------------------------
// Page start
// ---------------------------------------------------------------------------
loadUser();
window.addEventListener('storage', userStorageChanged);
buildControls();
buildMacros();
buildPads();
buildPlace();
buildBestiary();
buildInfo();
buildViews();
buildKeyboard();
applyPreset(0);
midiInit();
frame();

window.Gorrakin = {
  noteOn: noteOn,
  noteOff: noteOff,
  params: params,
  send: send,
  wake: wake,
  handles: { throat: thrHandles, env: envHandles },
  getState: getState,
  setState: setState,
  inDaw: IN_DAW,
  // The user-presets text the page holds, also when storage refused to keep it.
  userText: function () { return userTextNow; }
};
