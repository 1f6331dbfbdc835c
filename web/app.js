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

let recOn = false;
let recL = [];
let recR = [];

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
  node.port.postMessage(m.t === 'p' ? { t: 'p', p: cleanParams(m.p) } : m);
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
    tele = m;
    stData = m.st;
  } else if (m.t === 'rec') {
    if (recOn) {
      recL.push(m.l);
      recR.push(m.r);
    }
  }
}

// Starts audio on the first click or note; later calls resume a suspended context.
function wake() {
  if (ctx) {
    if (node) ctx.resume().catch(() => {});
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
    n.connect(dry).connect(out);
    n.connect(conv).connect(wet).connect(out);
    out.connect(an);
    out.connect(c.destination);
    node = n;
    analyser = an;
    place.dry = dry;
    place.wet = wet;
    place.conv = conv;
    placeBuild(false);
    n.port.onmessage = onNodeMessage;
    n.port.postMessage({ t: 'p', p: cleanParams(params) });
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

function recJoin(list) {
  let n = 0;
  for (const b of list) n += b.length;
  const out = new Float32Array(n);
  let at = 0;
  for (const b of list) { out.set(b, at); at += b.length; }
  return out;
}

function recTwoDigits(n) { return (n < 10 ? '0' : '') + n; }

// Writes 16-bit stereo PCM and downloads it.
function saveWav(left, right, sampleRate) {
  const n = Math.min(left.length, right.length);
  const buf = new ArrayBuffer(44 + 4 * n);
  const dv = new DataView(buf);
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
  const q = (s) => Math.trunc((s < -1 ? -1 : s > 1 ? 1 : s) * 32767) || 0;
  for (let i = 0, at = 44; i < n; i++, at += 4) {
    dv.setInt16(at, q(left[i]), true);
    dv.setInt16(at + 2, q(right[i]), true);
  }
  const d = new Date();
  const name = 'gorrakin-' + d.getFullYear() + recTwoDigits(d.getMonth() + 1) + recTwoDigits(d.getDate()) + '-' +
    recTwoDigits(d.getHours()) + recTwoDigits(d.getMinutes()) + recTwoDigits(d.getSeconds()) + '.wav';
  const url = URL.createObjectURL(new Blob([buf], { type: 'audio/wav' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// With a space playing, the file gets it too: the take convolved offline, then its silent end cut.
// Should the offline rendering fail, the take is saved dry rather than lost.
function recSave(left, right, rate) {
  if (!place.active()) {
    saveWav(left, right, rate);
    return;
  }
  const n = left.length;
  const ir = place.conv.buffer;
  const dryGain = place.dry.gain.value;
  const wetGain = place.wet.gain.value;
  Promise.resolve().then(() => {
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
  }).then((res) => {
    const l = res.getChannelData(0);
    const r = res.getChannelData(1);
    let end = res.length;
    while (end > n && Math.abs(l[end - 1]) < 1e-4 && Math.abs(r[end - 1]) < 1e-4) end--;
    saveWav(l.subarray(0, end), r.subarray(0, end), rate);
  }, () => saveWav(left, right, rate));
}

function recToggle() {
  if (!node) return;
  recOn = !recOn;
  const b = document.getElementById('rec');
  b.classList.toggle('hot', recOn);
  b.textContent = recOn ? 'Stop + save' : 'Record';
  if (recOn) {
    recL = [];
    recR = [];
  }
  send({ t: 'rec', on: recOn });
  if (recOn) return;
  const left = recJoin(recL);
  const right = recJoin(recR);
  recL = [];
  recR = [];
  if (left.length === 0) return;
  recSave(left, right, ctx.sampleRate);
}

document.getElementById('wake').addEventListener('click', wake);
document.getElementById('rec').addEventListener('click', recToggle);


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

function pos(k) { return within01(toPos(CDEF[k], params[k])); }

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
  for (const k in ctlEls) {
    const e = ctlEls[k];
    if (e.btns) {
      const s = params[k];
      e.btns.forEach((b) => {
        b.classList.toggle('on', Array.isArray(s) ? b.dataset.v === '(drawn)' : b.dataset.v === s);
      });
    } else {
      e.input.value = pos(k);
      e.out.textContent = fmt(CDEF[k], params[k]);
    }
  }
  for (const r of macEls) {
    if (r.macro) {
      const v = mval[r.macro];
      r.input.value = (v + 1) / 2;
      r.out.textContent = macText(v);
    } else {
      r.input.value = pos(r.key);
      r.out.textContent = fmt(CDEF[r.key], params[r.key]);
    }
  }
}

function queueShow() {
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
  return s;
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
      row.appendChild(lab);
      if (c[2] === 'sel') {
        row.classList.add('ctlseg');
        const box = document.createElement('div');
        box.className = 'segs';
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
    track.appendChild(input);
    const out = document.createElement('output');
    row.appendChild(lab);
    row.appendChild(track);
    row.appendChild(out);
    box.appendChild(row);
    if (r.macro) {
      track.classList.add('centred');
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
    document.getElementById('stage').scrollTop = 0;
  }));
}

resetMacros();


// ---------------------------------------------------------------------------
// Throat and call-shape editors
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// Pads, stroboscope and sonogram
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// Places picker
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// Bestiary, user presets, preset files and page state
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// Keyboard and MIDI input
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// Page start
// ---------------------------------------------------------------------------
// Stand-in until the full start order is in place.
buildControls();
buildMacros();
buildViews();
showParams();
