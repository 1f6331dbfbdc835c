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
function recSave(left, right, rate) {
  if (!place.active()) {
    saveWav(left, right, rate);
    return;
  }
  const n = left.length;
  const ir = place.conv.buffer;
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
  dry.gain.value = place.dry.gain.value;
  wet.gain.value = place.wet.gain.value;
  src.connect(dry).connect(off.destination);
  src.connect(conv).connect(wet).connect(off.destination);
  src.start(0);
  off.startRendering().then((res) => {
    const l = res.getChannelData(0);
    const r = res.getChannelData(1);
    let end = res.length;
    while (end > n && Math.abs(l[end - 1]) < 1e-4 && Math.abs(r[end - 1]) < 1e-4) end--;
    saveWav(l.subarray(0, end), r.subarray(0, end), rate);
  });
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
  if (sp) {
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
    const out = document.createElement('output');
    track.appendChild(input);
    row.appendChild(label);
    row.appendChild(track);
    row.appendChild(out);
    box.appendChild(row);

    place.els[key] = function () {
      input.value = String(Math.min(1, Math.max(0, toPos(c, place[key]))));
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

function ownKey(o, k) {
  return Object.prototype.hasOwnProperty.call(o, k);
}

// Text with every lone surrogate replaced by U+FFFD: the native JSON reader drops an event that
// holds one.
function wellFormed(s) {
  try { s = String(s); } catch (e) { s = ''; }
  if (!/[\uD800-\uDFFF]/.test(s)) return s;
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
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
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
    if (typeof p[k] === 'string') p[k] = wellFormed(p[k]);
  }
  if (ownKey(p, 'shape') && Array.isArray(p.shape)) {
    if (p.shape.length === 8) p.shape = cleanShape(p.shape);
    else delete p.shape;
  }
  return o;
}

function loadUser() {
  let text = null;
  try { text = localStorage.getItem(USER_KEY); } catch (e) { text = null; }
  userTextNow = text;
  let list = [];
  try {
    const v = JSON.parse(text || '[]');
    if (Array.isArray(v)) list = v;
  } catch (e) {
    list = [];
  }
  userPresets = [];
  list.forEach(function (o) {
    let r = null;
    try { r = storedRecord(o); } catch (e) { r = null; }
    if (r) userPresets.push(r);
  });
}

function saveUser() {
  const text = JSON.stringify(userPresets);
  userTextNow = text;
  let ok = false;
  try {
    localStorage.setItem(USER_KEY, text);
    ok = localStorage.getItem(USER_KEY) === text;
  } catch (e) {
    ok = false;
  }
  userStoreOk = ok;
  showStoreNote();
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
    current = builtIn + at;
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
    if (typeof x === typeof DEF[k]) p[k] = typeof x === 'string' ? wellFormed(x) : x;
    else if (k === 'shape' && Array.isArray(x) && x.length === 8) p[k] = cleanShape(x);
  }
  userPresets.push({ name: recordName(v.name), group: USER_GROUP, p: p });
  saveUser();
  current = GORRAKIN_PRESETS.length + userPresets.length - 1;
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
    const sh = Math.trunc(stateNumber(s.kbShift, 0));
    kbShift = sh;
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

function midiMsg(ev) {
  const d = ev && ev.data;
  if (!d || d.length < 1) return;
  const st = d[0] & 0xf0;
  const sh = kbShift;
  if (st === 0x90 && d[2] > 0) noteOn(d[1] + sh, d[2]);
  else if (st === 0x80 || (st === 0x90 && d[2] === 0)) noteOff(d[1] + sh);
  else if (st === 0xB0) {
    if (d[1] === 1) send({ t: 'ctl', k: 'wheel', v: d[2] / 127 });
    else if (d[1] === 64) pedalSet(d[2] >= 64);
    else if (d[1] === 123 || d[1] === 120) allNotesOff();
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
      acc.inputs.forEach(function (input) {
        input.onmidimessage = midiMsg;
        names.push(input.name);
      });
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
