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

// Throat drawing geometry, in canvas pixels.
const TH = { mid: 108, R: 82, lx: 18, lw: 84, lBot: 158, gx: 136, x0: 162 };
// Call-shape drawing geometry, in canvas pixels.
const EV = { L: 34, py0: 64, st: 4.5, lTop: 108, lBot: 164, hold: 150 };

const EDIT_FONT = '12px Menlo, monospace';

function within(x, lo, hi) { return x < lo ? lo : x > hi ? hi : x; }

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
  const jaw = params.jaw;
  const jawE = within(params.jaw + params.jawFollow, 0, 1);
  const xs = [], rr = [];
  for (let i = 0; i < 8; i++) {
    xs.push(TH.x0 + (xEnd - TH.x0) * (i + 0.5) / 8);
    rr.push(Math.sqrt(area[i] * jawMul(i, jaw)) * thrK);
  }
  const rE = Math.sqrt(area[7] * jawMul(7, jawE)) * thrK;
  const wall = 2 + 16 * params.flesh;
  const lTop = TH.lBot - (40 + 110 * pos('lungs'));
  return { W: W, area: area, xEnd: xEnd, jaw: jaw, jawE: jawE, xs: xs, rr: rr, rE: rE, wall: wall, lTop: lTop };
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
    setUser('jawFollow', within(thrJawAt(g, y) - params.jaw, 0, 1));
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
  const c = thrCtx, g = thrGeom(), W = g.W, H = thrCv.height, mid = TH.mid;
  c.font = EDIT_FONT;
  c.setLineDash([]);
  c.fillStyle = '#080a07';
  c.fillRect(0, 0, W, H);

  // Lungs, with the air left.
  c.lineWidth = 2;
  c.strokeStyle = '#2e3428';
  c.strokeRect(TH.lx, g.lTop, TH.lw, TH.lBot - g.lTop);
  const inner = TH.lBot - g.lTop - 4;
  const air = within(tele.lung, 0, 1) * inner;
  c.fillStyle = tele.inh > 0.02 ? '#7396b3' : '#5a2418';
  c.fillRect(TH.lx + 2, TH.lBot - 2 - air, TH.lw - 4, air);
  c.fillStyle = '#9a9682';
  c.fillText('LUNGS', TH.lx + 6, TH.lBot + 16);
  c.fillStyle = '#e6dfca';
  c.fillText(fmt(CDEF.lungs, params.lungs), TH.lx + 50, TH.lBot + 16);

  // Windpipe.
  c.fillStyle = '#3a2016';
  c.fillRect(TH.lx + TH.lw, mid - 9, TH.gx - TH.lx - TH.lw, 18);

  // Soft walls.
  thrOutline(c, g, g.rr, g.wall);
  c.fillStyle = 'rgba(134,90,70,' + (0.18 + 0.3 * params.flesh) + ')';
  c.fill();

  // Live throat.
  const live = [];
  for (let i = 0; i < 8; i++) {
    smooth[i] += 0.4 * (tele.area[i] - smooth[i]);
    live.push(Math.max(2, Math.sqrt(smooth[i]) * thrK));
  }
  const p = Math.min(1, tele.ps / 0.03);
  const grad = c.createLinearGradient(TH.x0, 0, g.xEnd, 0);
  grad.addColorStop(0, 'rgba(232,100,44,' + (0.25 + 0.75 * p) + ')');
  grad.addColorStop(1, 'rgba(163,39,29,' + (0.2 + 0.5 * p) + ')');
  thrOutline(c, g, live, 0);
  c.fillStyle = grad;
  c.fill();
  c.lineWidth = 2;
  c.strokeStyle = 'rgba(230,223,202,0.85)';
  c.stroke();

  // Shape at rest and the jaw at full effort.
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

  // Teeth on the live lips.
  const rl = live[7], tooth = Math.min(12, 0.7 * rl);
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

  // Folds, and the false folds while growling.
  drawSlit(c, TH.gx + 4, mid, 30, Math.max(46, Math.min(90, 2 * g.rr[0] + 24)));
  if (tele.growl > 0.05) {
    const fg = 14 - 11 * tele.growl;
    c.fillStyle = '#86a35a';
    c.fillRect(TH.gx + 22, mid - 26, 5, 26 - fg);
    c.fillRect(TH.gx + 22, mid + fg, 5, 26 - fg);
  }

  // Length read-out.
  const len = fmt(CDEF.tract, params.tract);
  c.font = EDIT_FONT;
  c.fillStyle = '#e6dfca';
  c.fillText(len, Math.min(g.xEnd + 6, W - 4 - c.measureText(len).width), mid - 16);

  // Handles.
  const list = thrHandles();
  for (let i = 0; i < list.length; i++) {
    const h = list[i], hot = thrCv.hot === h.id;
    if (h.id === 'len') {
      c.beginPath();
      c.moveTo(h.x - 5, h.y - 9);
      c.lineTo(h.x + 6, h.y);
      c.lineTo(h.x - 5, h.y + 9);
      c.closePath();
      c.fillStyle = hot ? '#ffffff' : '#c9a24a';
      c.fill();
    } else {
      knob(c, h.x, h.y, hot, h.tip, h.id === 'jawE');
    }
  }
}

function envGeom() {
  const a0 = EV.L;
  const a1 = EV.L + 14 + 96 * pos('attack');
  const gl = a0 + 8 + 80 * pos('glide');
  const h1 = a1 + EV.hold;
  const r1 = h1 + 14 + 120 * pos('release');
  return {
    W: envCv.width, H: envCv.height, a0: a0, a1: a1, gl: gl, h1: h1, r1: r1,
    ys: EV.py0 + params.scoop * EV.st, yf: EV.py0 - params.pitchFollow * EV.st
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
  const st = EV.st, pr = params;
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
  });
}

function drawPads() {
  const live = tele.ps > 0.0005 ? 1 : 0;
  const glow = 0.35 + 0.65 * within(tele.eff, 0, 1) * live;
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
  stPh = (stPh + 1 / 40) % 1;
  const fr = Math.floor(stPh * 24) % 24;
  const L = [0, 0, 0, 0, 0], R = [0, 0, 0, 0, 0];
  let a0 = 0.012;
  if (stData && tele.ps > 0.0005) {
    const o = 11 * fr;
    a0 = stData[o + 10];
    let mx = 0;
    for (let k = 0; k < stData.length; k++) {
      if (k % 11 < 10) mx = Math.max(mx, Math.abs(stData[k]));
    }
    stScale += (Math.max(mx, 0.01) - stScale) * 0.05;
    for (let i = 0; i < 5; i++) {
      L[i] = stData[o + 2 * i];
      R[i] = stData[o + 2 * i + 1];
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
  sctx.drawImage(sono, -step, 0);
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

// The drawing loop; a drawing that throws does not stop the others' next frame.
function frame() {
  try {
    drawSono();
    drawThroat();
    drawEnv();
    drawPads();
  } finally {
    requestAnimationFrame(frame);
  }
}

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
