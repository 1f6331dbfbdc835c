// Gorrakin page: audio start, controls, drawings, spaces, presets and keyboard.
// One classic script; the sections below follow the page's start order.

// ---------------------------------------------------------------------------
// Start-up flags, engine messages, audio graph and recording
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// Controls, macros and views
// ---------------------------------------------------------------------------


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
