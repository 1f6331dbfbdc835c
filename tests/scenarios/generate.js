'use strict';
// Writes the comparison scenarios of this folder: node tests/scenarios/generate.js
const fs = require('fs');
const path = require('path');
const DEF = require('../../web/dsp.js')().DEF;
const PRESETS = require('../../web/presets.js');

function full(p) {
  const out = {};
  for (const k of Object.keys(DEF)) out[k] = DEF[k];
  for (const k of Object.keys(p)) if (k in DEF) out[k] = p[k];
  out.distance = 0;
  return out;
}
const on = (at, n, v) => ({ at, m: { t: 'on', n, v } });
const off = (at, n) => ({ at, m: { t: 'off', n } });
const par = (at, p) => ({ at, m: { t: 'p', p } });
const ctl = (at, k, v) => ({ at, m: { t: 'ctl', k, v } });

function sweep(k, from, to, start, end, step) {
  const ev = [];
  for (let at = start; at <= end; at += step) ev.push(ctl(at, k, from + (to - from) * (at - start) / (end - start)));
  return ev;
}

const list = [];
let seed = 1000;
function add(name, o) {
  list.push({ name, sc: Object.assign({ sampleRate: 48000, seed: seed++, block: 128 }, o) });
}

const slug = (s) => s.toLowerCase().replace(/[^a-z0-9]+/g, '-');
const WYVERN = full(PRESETS[0].p);

// every preset holding a voice key for 2 s
PRESETS.forEach((pr, i) => {
  add('preset-' + String(i).padStart(2, '0') + '-' + slug(pr.name), {
    frames: 120000, events: [par(0, full(pr.p)), on(0, 60, 100), off(96000, 60)]
  });
});

// the twelve calls on default parameters; the pant-hoot is held into its climax
for (let i = 0; i < 12; i++) {
  const hold = i === 5 ? 163200 : 57600;
  add('call-' + String(i).padStart(2, '0'), {
    frames: hold + 38400, events: [on(0, 36 + i, 110), off(hold, 36 + i)]
  });
}

// the twelve modifiers over a held voice key
for (let i = 0; i < 12; i++) {
  add('mod-' + String(i).padStart(2, '0'), {
    frames: 72000,
    events: [par(0, WYVERN), on(0, 57, 90), on(4800, 72 + i, 120), off(48000, 72 + i), off(60000, 57)]
  });
}

// controller sweeps
add('sweep-wheel', { frames: 96000, events: [on(0, 60, 80), ...sweep('wheel', 0, 1, 0, 72000, 480), off(84000, 60)] });
add('sweep-bend', { frames: 96000, events: [par(0, WYVERN), on(0, 60, 100), ...sweep('bend', -1, 1, 0, 72000, 480), off(84000, 60)] });
add('sweep-touch', { frames: 96000, events: [on(0, 62, 100), ...sweep('touch', 0, 1, 0, 72000, 512), off(84000, 62)] });

// the lungs run out, the voice fades, then the creature breathes in audibly
add('lungs-breath', {
  frames: 168000, events: [par(0, { lungs: 1, inhale: 1 }), on(0, 60, 127), off(72000, 60)]
});

// a drawn throat, then back to a named one
add('drawn-shape', {
  frames: 96000,
  events: [par(0, { shape: [0.5, 1, 2, 4, 3, 2.5, 6, 10] }), on(0, 55, 100),
    par(48000, { shape: [3, 0, 25, 1, 0.01, 2, 2, 1] }), off(72000, 55)]
});

// other sample rates
add('rate-44100', { sampleRate: 44100, frames: 88200, events: [par(0, WYVERN), on(0, 60, 100), on(22050, 36, 100), off(66150, 36), off(70000, 60)] });
add('rate-96000', { sampleRate: 96000, frames: 192000, events: [par(0, WYVERN), on(0, 60, 100), on(48000, 36, 100), off(144000, 36), off(150000, 60)] });

// odd block sizes and events off the block grid
add('blocks-37', { block: 37, frames: 72000, events: [par(0, full(PRESETS[9].p)), on(3, 60, 100), on(10001, 64, 70), off(30007, 60), off(50011, 64)] });
add('blocks-1', { block: 1, frames: 24000, events: [on(0, 60, 100), on(4999, 37, 120), off(20000, 60)] });
add('blocks-1000', { block: 1000, frames: 72000, events: [par(17, full(PRESETS[4].p)), on(17, 48, 100), on(999, 36, 127), off(40001, 36), ctl(41234, 'wheel', 0.7), off(60000, 48)] });

// several voice keys, calls over a voice, re-struck keys and panic
add('keys-wander', { frames: 96000, events: [par(0, full(PRESETS[14].p)), on(0, 60, 100), on(4000, 67, 90), on(8000, 55, 60), off(60000, 67), off(70000, 60), off(72000, 55)] });
add('calls-stacked', { frames: 120000, events: [par(0, full(PRESETS[3].p)), on(0, 60, 100), on(2400, 36, 120), on(24000, 37, 127), on(40000, 38, 90), off(48000, 36), off(72000, 38), off(84000, 60)] });
add('restrike-panic', { frames: 96000, events: [on(0, 60, 100), on(9600, 60, 40), on(19200, 36, 100), on(28800, 36, 127), on(30000, 75, 127), { at: 48000, m: { t: 'panic' } }, on(72000, 65, 100), off(84000, 65)] });
add('size-extremes', { frames: 96000, events: [par(0, { size: 3.5, tract: 300 }), on(0, 48, 100), par(48000, { size: 0.3, tract: 8, distance: 0.6 }), off(84000, 48)] });

// finite values beyond the page's ranges that the guards keep out of NaN
add('guards', {
  frames: 72000,
  events: [par(0, { jaw: -0.5, growlHz: -3, edge: -1 / 7, snap: -5, couple: -5, growl: 0.8 }), ctl(0, 'wheel', -2),
    on(0, 60, 100), on(9600, 36, 100), off(40000, 36), off(48000, 60)]
});

// soft tissue beyond 0..1 (the walls would gain energy until the voice is not a number)
add('guards-flesh', {
  frames: 48000, events: [par(0, { flesh: -2 }), on(0, 60, 127), on(0, 36, 127), par(24000, { flesh: 5 }), off(36000, 60)]
});

// a long performance, to see how far the two copies stay together
// (without Scream and Drop, whose pitch terms are rounded apart)
const long = [par(0, WYVERN)];
[0, 1, 2, 3, 6, 7, 8, 9, 10, 11].forEach((mod, k) => {
  const at = k * 96000;
  long.push(on(at, 55 + 2 * k, 90 + 3 * k), on(at + 9600, 36 + k, 110), off(at + 60000, 36 + k),
    on(at + 30000, 72 + mod, 100), off(at + 70000, 72 + mod), off(at + 84000, 55 + 2 * k));
});
add('long-performance', { frames: 960000, events: long });

const dir = __dirname;
for (const f of fs.readdirSync(dir)) if (f.endsWith('.json')) fs.unlinkSync(path.join(dir, f));
for (const s of list) {
  s.sc.events.sort((a, b) => a.at - b.at);
  const text = JSON.stringify(s.sc);
  fs.writeFileSync(path.join(dir, s.name + '.json'), text + '\n');
}
console.log(list.length + ' scenarios');
