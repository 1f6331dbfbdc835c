'use strict';
// The built-in presets: records, groups, control ranges and the processor's default page state.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const PRESETS = require('../../web/presets.js');
const M = require('../../web/dsp.js')();

const ROOT = path.join(__dirname, '..', '..');

// The page's control ranges; distance is the place's Distance slider, trim has no control.
const RANGES = {
  size: [0.25, 4], pitch: [20, 3000], tract: [6, 400], jaw: [0, 1], jawFollow: [0, 1], flesh: [0, 1],
  power: [0.1, 1.5], stiffness: [0, 1], press: [0, 1], edge: [0, 1], snap: [0, 1], rough: [0, 1],
  chaos: [0, 1], couple: [0, 1], voice2: [0, 1], ratio2: [0.5, 3], growl: [0, 1], growlHz: [8, 150],
  noise: [0, 1], hiss: [0, 1], wet: [0, 1], lungs: [1, 30], inhale: [0, 1], attack: [0.005, 0.5],
  release: [0.02, 2], glide: [0.003, 0.5], pitchFollow: [0, 8], scoop: [-6, 8], vibRate: [0.5, 12],
  vibDepth: [0, 1], trillRate: [8, 50], drift: [0, 1], bend: [1, 24], chest: [0, 1], chestHz: [25, 600],
  gain: [0, 1.5], distance: [0, 1], trim: [0.478, 16.3]
};

const NAMES = ['Wyvern', 'Elder Dragon', 'Drake Hatchling', 'Great Ape', 'Howler King', 'Canopy Screamer',
  'Titan Lizard', 'Swamp Bull', 'Raptor', 'Sabre Cat', 'Shadow Panther', 'Roc', 'Carrion Bird', 'Leviathan',
  'Sea Wyrm', 'Hive Queen', 'Cave Crawler', 'Mammoth', 'Troll'];

// The built-in records as the bestiary's table gives them: name, group, note, the keys each sets in
// its order, and the keys it leaves to DEF.
const TABLE = [
  ['Wyvern', 'Dragons', 'Two-voiced shriek with a ragged edge.',
    { pitch: 380, tract: 65, shape: 'dragon', jaw: 0.3, jawFollow: 0.7, flesh: 0.2, press: 0.25, power: 0.8, edge: 0.75, rough: 0.3, chaos: 0.4, couple: 0.45, voice2: 0.25, ratio2: 1.5, growl: 0.05, growlHz: 45, noise: 0.25, hiss: 0.5, wet: 0.1, lungs: 6, attack: 0.03, release: 0.2, glide: 0.03, vibDepth: 0.15, vibRate: 7, drift: 0.4, pitchFollow: 4, scoop: 3, chest: 0.25, chestHz: 150, distance: 0, stiffness: 0.5, trim: 1.21, gain: 0.8 },
    ['size', 'snap', 'inhale', 'trillRate', 'bend']],
  ['Elder Dragon', 'Dragons', 'Vast, old, and in no hurry.',
    { size: 1, pitch: 62, tract: 230, shape: 'dragon', jaw: 0.25, jawFollow: 0.7, flesh: 0.45, press: 0.3, power: 0.85, edge: 0.7, snap: 0.45, rough: 0.45, chaos: 0.45, couple: 0.5, growl: 0.3, growlHz: 24, noise: 0.4, hiss: 0.5, wet: 0.12, lungs: 10, inhale: 0, attack: 0.09, release: 0.45, glide: 0.07, vibDepth: 0.05, drift: 0.4, pitchFollow: 3, scoop: 3, chest: 0.7, chestHz: 55, distance: 0, stiffness: 0.25, trim: 13.7, gain: 0.8 },
    ['voice2', 'ratio2', 'vibRate', 'trillRate', 'bend']],
  ['Drake Hatchling', 'Dragons', 'Small, shrill, wants feeding.',
    { pitch: 950, tract: 17, shape: 'beak', jaw: 0.3, jawFollow: 0.6, flesh: 0.3, press: 0.3, power: 0.6, edge: 0.7, rough: 0.2, chaos: 0.3, couple: 0.4, voice2: 0, ratio2: 1.5, growl: 0, growlHz: 90, noise: 0.15, hiss: 0.4, wet: 0.2, lungs: 2.5, inhale: 0, attack: 0.02, release: 0.1, glide: 0.02, vibDepth: 0.25, vibRate: 9, drift: 0.5, pitchFollow: 4, scoop: 4, chest: 0.1, chestHz: 400, distance: 0, stiffness: 0.7, trim: 1.19, gain: 0.8 },
    ['size', 'snap', 'trillRate', 'bend']],
  ['Great Ape', 'Apes', 'Deep chest, big lungs, bigger opinions.',
    { pitch: 150, tract: 36, shape: 'ape', jaw: 0.25, jawFollow: 0.7, flesh: 0.4, press: 0.3, power: 0.75, edge: 0.6, snap: 0.4, rough: 0.45, chaos: 0.4, couple: 0.45, growl: 0.2, growlHz: 32, noise: 0.35, hiss: 0.2, wet: 0.06, lungs: 6, inhale: 0, attack: 0.04, release: 0.25, drift: 0.4, pitchFollow: 3, chest: 0.6, chestHz: 110, distance: 0, stiffness: 0.4, trim: 7.26, gain: 0.8 },
    ['size', 'voice2', 'ratio2', 'glide', 'vibRate', 'vibDepth', 'trillRate', 'scoop', 'bend']],
  ['Howler King', 'Apes', 'Air-sac roar that carries for miles.',
    { pitch: 210, tract: 48, shape: 'sac', jaw: 0.4, jawFollow: 0.5, flesh: 0.35, press: 0.25, power: 0.9, edge: 0.65, snap: 0.35, rough: 0.6, chaos: 0.5, couple: 0.7, growl: 0.25, growlHz: 38, noise: 0.5, hiss: 0.2, wet: 0.2, lungs: 8, inhale: 0, attack: 0.08, release: 0.3, drift: 0.5, pitchFollow: 1.5, chest: 0.5, chestHz: 140, distance: 0, stiffness: 0.4, trim: 5, gain: 0.8 },
    ['size', 'voice2', 'ratio2', 'glide', 'vibRate', 'vibDepth', 'trillRate', 'scoop', 'bend']],
  ['Canopy Screamer', 'Apes', 'High, piercing, travels in packs.',
    { pitch: 1050, tract: 14, shape: 'ape', jaw: 0.4, jawFollow: 0.6, flesh: 0.1, press: 0.2, power: 0.8, edge: 0.9, rough: 0.3, chaos: 0.45, couple: 0.5, growl: 0, growlHz: 120, noise: 0.3, hiss: 0.2, wet: 0.05, lungs: 3, inhale: 0, attack: 0.015, release: 0.08, glide: 0.02, vibDepth: 0.2, vibRate: 8, drift: 0.5, pitchFollow: 5, scoop: 5, chest: 0.1, chestHz: 350, distance: 0, stiffness: 0.65, trim: 0.478, gain: 0.8 },
    ['size', 'snap', 'voice2', 'ratio2', 'trillRate', 'bend']],
  ['Titan Lizard', 'Lizards', 'City-sized. The shriek on top is the scary part.',
    { size: 1.4, pitch: 95, tract: 260, shape: 'snout', jaw: 0.25, jawFollow: 0.75, flesh: 0.3, press: 0.25, power: 1, edge: 0.8, snap: 0.45, rough: 0.55, chaos: 0.5, couple: 0.6, voice2: 0.15, ratio2: 1.5, growl: 0.2, growlHz: 22, noise: 0.3, hiss: 0.5, wet: 0.15, lungs: 12, inhale: 0, attack: 0.1, release: 0.6, glide: 0.08, drift: 0.4, pitchFollow: 3, scoop: 4, chest: 0.6, chestHz: 50, distance: 0, stiffness: 0.3, trim: 6.86, gain: 0.8 },
    ['vibRate', 'vibDepth', 'trillRate', 'bend']],
  ['Swamp Bull', 'Lizards', 'Bellows with its mouth shut. The water dances.',
    { pitch: 42, tract: 120, shape: 'snout', jaw: 0.06, jawFollow: 0.25, flesh: 0.5, press: 0.3, power: 0.7, edge: 0.3, snap: 0.3, rough: 0.3, chaos: 0.4, couple: 0.5, growl: 0.6, growlHz: 20, noise: 0.25, hiss: 0.6, wet: 0.3, lungs: 9, inhale: 0, attack: 0.12, release: 0.5, drift: 0.3, pitchFollow: 1, chest: 1, chestHz: 48, distance: 0, stiffness: 1, trim: 13.8, gain: 0.8 },
    ['size', 'voice2', 'ratio2', 'glide', 'vibRate', 'vibDepth', 'trillRate', 'scoop', 'bend']],
  ['Raptor', 'Lizards', 'Fast barks and throat clicks.',
    { pitch: 560, tract: 30, shape: 'snout', jaw: 0.45, jawFollow: 0.7, flesh: 0.4, press: 0.25, power: 0.75, edge: 0.7, rough: 0.4, chaos: 0.45, couple: 0.35, voice2: 0.1, ratio2: 1.33, growl: 0.1, growlHz: 60, noise: 0.35, hiss: 0.6, wet: 0.1, lungs: 4, attack: 0.015, release: 0.1, glide: 0.02, drift: 0.5, pitchFollow: 4, scoop: 4, chest: 0.2, chestHz: 200, distance: 0, stiffness: 0.55, trim: 1.07, gain: 0.8 },
    ['size', 'snap', 'inhale', 'vibRate', 'vibDepth', 'trillRate', 'bend']],
  ['Sabre Cat', 'Big cats', 'The classic: starts as a moan, ends in grunts.',
    { pitch: 160, tract: 42, shape: 'cat', jaw: 0.25, jawFollow: 0.75, flesh: 0.35, press: 0.28, power: 0.8, edge: 0.65, snap: 0.45, rough: 0.4, chaos: 0.4, couple: 0.5, growl: 0.3, growlHz: 30, noise: 0.35, hiss: 0.3, wet: 0.15, lungs: 7, inhale: 0, attack: 0.06, release: 0.3, drift: 0.35, pitchFollow: 2.5, scoop: 3, chest: 0.5, chestHz: 95, distance: 0, stiffness: 0.4, trim: 5.71, gain: 0.8 },
    ['size', 'voice2', 'ratio2', 'glide', 'vibRate', 'vibDepth', 'trillRate', 'bend']],
  ['Shadow Panther', 'Big cats', 'Sawing cough-roar. Tap it in a rhythm.',
    { pitch: 185, tract: 30, shape: 'cat', jaw: 0.2, jawFollow: 0.6, flesh: 0.4, press: 0.25, power: 0.75, edge: 0.65, snap: 0.45, rough: 0.6, chaos: 0.5, couple: 0.55, growl: 0.45, growlHz: 36, noise: 0.45, hiss: 0.35, wet: 0.15, lungs: 5, inhale: 0, attack: 0.03, release: 0.12, drift: 0.6, pitchFollow: 4.5, chest: 0.5, chestHz: 120, distance: 0, stiffness: 0.4, trim: 5.21, gain: 0.8 },
    ['size', 'voice2', 'ratio2', 'glide', 'vibRate', 'vibDepth', 'trillRate', 'scoop', 'bend']],
  ['Roc', 'Birds', 'A falling scream from very high up.',
    { size: 1.2, pitch: 1500, tract: 34, shape: 'beak', jaw: 0.35, jawFollow: 0.6, flesh: 0.1, press: 0.2, power: 0.85, edge: 0.6, rough: 0.2, chaos: 0.35, couple: 0.5, voice2: 0.12, ratio2: 1.19, growl: 0, growlHz: 80, noise: 0.3, hiss: 0.4, wet: 0, lungs: 5, inhale: 0, attack: 0.02, release: 0.25, glide: 0.05, vibDepth: 0.1, vibRate: 8, drift: 0.4, pitchFollow: 3, scoop: -3, chest: 0.05, chestHz: 300, distance: 0, stiffness: 0.8, trim: 0.623, gain: 0.8 },
    ['snap', 'trillRate', 'bend']],
  ['Carrion Bird', 'Birds', 'Croaks, rattles, and waits.',
    { pitch: 430, tract: 22, shape: 'beak', jaw: 0.3, jawFollow: 0.6, flesh: 0.1, press: 0.3, power: 0.7, edge: 0.85, rough: 0.7, chaos: 0.5, couple: 0.5, growl: 0.25, growlHz: 55, noise: 0.4, hiss: 0.3, wet: 0.25, lungs: 3.5, inhale: 0, attack: 0.02, release: 0.1, drift: 0.5, pitchFollow: 2, chest: 0.05, chestHz: 250, distance: 0, stiffness: 0.8, trim: 1.28, gain: 0.8 },
    ['size', 'snap', 'voice2', 'ratio2', 'glide', 'vibRate', 'vibDepth', 'trillRate', 'scoop', 'bend']],
  ['Leviathan', 'Leviathans', 'Slow, clean, and far too large.',
    { size: 1.6, pitch: 48, tract: 300, shape: 'sac', jaw: 0.3, jawFollow: 0.4, flesh: 0.5, press: 0.25, power: 0.95, edge: 0.45, snap: 0.2, rough: 0.1, chaos: 0.4, couple: 0.4, growl: 0.1, growlHz: 14, noise: 0.2, hiss: 0.1, wet: 0.1, lungs: 25, inhale: 0, attack: 0.12, release: 1.2, glide: 0.2, vibRate: 1.5, vibDepth: 0.25, drift: 0.5, pitchFollow: 2, scoop: 5, chest: 0.9, chestHz: 40, distance: 0, stiffness: 1, trim: 7.83, gain: 0.8 },
    ['voice2', 'ratio2', 'trillRate', 'bend']],
  ['Sea Wyrm', 'Leviathans', 'Moans that climb into a metallic cry.',
    { size: 1.2, pitch: 170, tract: 220, shape: 'horn', jaw: 0.4, jawFollow: 0.5, flesh: 0.3, press: 0.25, power: 0.8, edge: 0.5, snap: 0.3, rough: 0.25, chaos: 0.35, couple: 0.7, voice2: 0.4, ratio2: 2.02, growl: 0.1, growlHz: 20, noise: 0.3, hiss: 0.3, wet: 0.2, lungs: 14, inhale: 0, attack: 0.15, release: 0.7, glide: 0.15, vibRate: 3, vibDepth: 0.2, drift: 0.5, pitchFollow: 4, scoop: 6, chest: 0.5, chestHz: 60, distance: 0, stiffness: 0.35, trim: 8.77, gain: 0.8 },
    ['trillRate', 'bend']],
  ['Hive Queen', 'Chitin', 'Two reeds beating against each other.',
    { pitch: 290, tract: 13, shape: 'chitin', jaw: 0.5, jawFollow: 0.3, flesh: 0.05, press: 0.2, power: 0.7, edge: 0.8, rough: 0.45, chaos: 0.5, couple: 0.6, voice2: 0.85, ratio2: 1.07, growl: 0.2, growlHz: 70, noise: 0.12, hiss: 0.3, wet: 0.2, lungs: 8, inhale: 0, attack: 0.03, release: 0.15, trillRate: 34, drift: 0.4, pitchFollow: 2, chest: 0.1, chestHz: 300, distance: 0, stiffness: 0.5, trim: 4.61, gain: 0.8 },
    ['size', 'snap', 'glide', 'vibRate', 'vibDepth', 'scoop', 'bend']],
  ['Cave Crawler', 'Chitin', 'Clicks and thin screeches in the dark.',
    { size: 0.7, pitch: 1900, tract: 9, shape: 'chitin', jaw: 0.4, jawFollow: 0.4, flesh: 0.05, press: 0.25, power: 0.7, edge: 0.8, rough: 0.35, chaos: 0.5, couple: 0.6, voice2: 0.5, ratio2: 1.26, growl: 0.1, growlHz: 150, noise: 0.5, hiss: 0.8, wet: 0.1, lungs: 3, inhale: 0, attack: 0.01, release: 0.06, glide: 0.01, trillRate: 40, drift: 0.6, pitchFollow: 3, chest: 0, chestHz: 500, distance: 0, stiffness: 0.7, trim: 0.918, gain: 0.8 },
    ['snap', 'vibRate', 'vibDepth', 'scoop', 'bend']],
  ['Mammoth', 'Others', 'Trumpet up top, rumble underneath.',
    { size: 1.3, pitch: 330, tract: 240, shape: 'horn', jaw: 0.5, jawFollow: 0.4, flesh: 0.3, press: 0.22, power: 0.9, edge: 0.7, snap: 0.3, rough: 0.35, chaos: 0.4, couple: 0.8, growl: 0.1, growlHz: 18, noise: 0.4, hiss: 0.2, wet: 0.15, lungs: 10, inhale: 0, attack: 0.04, release: 0.3, glide: 0.05, drift: 0.4, pitchFollow: 4, scoop: 4, chest: 0.5, chestHz: 45, distance: 0, stiffness: 0.4, trim: 3.24, gain: 0.8 },
    ['voice2', 'ratio2', 'vibRate', 'vibDepth', 'trillRate', 'bend']],
  ['Troll', 'Others', 'Wet, slow, and annoyed.',
    { size: 1.1, pitch: 88, tract: 55, shape: 'ape', jaw: 0.2, jawFollow: 0.6, flesh: 0.55, press: 0.32, power: 0.75, edge: 0.55, snap: 0.4, rough: 0.5, chaos: 0.45, couple: 0.45, growl: 0.4, growlHz: 26, noise: 0.4, hiss: 0.2, wet: 0.3, lungs: 7, inhale: 0, attack: 0.08, release: 0.35, drift: 0.4, pitchFollow: 2, chest: 0.7, chestHz: 80, distance: 0, stiffness: 0.25, trim: 16.3, gain: 0.8 },
    ['voice2', 'ratio2', 'glide', 'vibRate', 'vibDepth', 'trillRate', 'scoop', 'bend']]
];

// The page's getState after applyPreset(i) with the default place.
function pageState(i) {
  const place = { sel: 'Pine Forest', on: true, mix: 0.3, size: 1, dist: 0, bright: 1 };
  const params = {};
  for (const k of Object.keys(M.DEF)) params[k] = M.DEF[k];
  for (const k of Object.keys(PRESETS[i].p)) if (Object.prototype.hasOwnProperty.call(M.DEF, k)) params[k] = PRESETS[i].p[k];
  params.distance = place.dist;
  return { params, current: i, name: PRESETS[i].name, kbShift: 0, place };
}

// The string literal(s) that follow a C++ name, joined: plain and raw literals.
function cppConstant(text, name) {
  const at = text.indexOf(name);
  if (at < 0) return null;
  const end = text.indexOf(';', at);
  let i = text.indexOf('=', at);
  if (i < 0 || i > end) i = at + name.length;
  let out = '';
  let found = false;
  while (i < text.length) {
    const c = text[i];
    if (c === ';' && !found) return null;
    if (c === ';') break;
    if (c === 'R' && text[i + 1] === '"') {
      const open = text.indexOf('(', i);
      const delim = text.slice(i + 2, open);
      const close = text.indexOf(')' + delim + '"', open);
      out += text.slice(open + 1, close);
      i = close + delim.length + 2;
      found = true;
      continue;
    }
    if (c === '"') {
      i++;
      while (text[i] !== '"') {
        if (text[i] === '\\') { const e = text[i + 1]; out += e === 'n' ? '\n' : e === 't' ? '\t' : e; i += 2; }
        else out += text[i++];
      }
      i++;
      found = true;
      continue;
    }
    i++;
  }
  return found ? out : null;
}

function processorDefaultState() {
  const dir = path.join(ROOT, 'processor');
  if (!fs.existsSync(dir)) return null;
  for (const f of fs.readdirSync(dir).filter((n) => /\.(cpp|h)$/.test(n)).sort()) {
    const text = fs.readFileSync(path.join(dir, f), 'utf8');
    const re = /defaultPageState\s*(\[\s*\])?\s*=|defaultPageState\s*\{|defaultPageState\s*\(/g;
    let m;
    while ((m = re.exec(text)) !== null) {
      const s = cppConstant(text.slice(m.index), 'defaultPageState');
      if (s && s.startsWith('{')) return { file: f, text: s };
    }
  }
  return null;
}

test('records', async (t) => {
  await t.test('19 presets in order with their groups', () => {
    assert.strictEqual(PRESETS.length, 19);
    assert.deepStrictEqual(PRESETS.map((p) => p.name), NAMES);
    const groups = [];
    for (const p of PRESETS) if (groups[groups.length - 1] !== p.group) groups.push(p.group);
    assert.deepStrictEqual(groups, ['Dragons', 'Apes', 'Lizards', 'Big cats', 'Birds', 'Leviathans', 'Chitin', 'Others']);
    for (const p of PRESETS) {
      assert.deepStrictEqual(Object.keys(p), ['name', 'group', 'note', 'p']);
      assert.ok(typeof p.note === 'string' && p.note.length > 0);
    }
  });

  await t.test('each record is the table record: name, group, note, the keys it sets in their order', () => {
    assert.strictEqual(TABLE.length, 19);
    TABLE.forEach(([name, group, note, p, defaults], i) => {
      const pr = PRESETS[i];
      assert.deepStrictEqual([pr.name, pr.group, pr.note], [name, group, note], 'record ' + i);
      assert.deepStrictEqual(Object.keys(pr.p), Object.keys(p), name + ': keys and their order');
      assert.deepStrictEqual(pr.p, p, name);
      // what the record leaves out is exactly the table's defaults
      const left = Object.keys(M.DEF).filter((k) => !Object.prototype.hasOwnProperty.call(pr.p, k));
      assert.deepStrictEqual(left.sort(), defaults.slice().sort(), name + ': keys left to DEF');
    });
  });

  await t.test('every value set is within the page ranges; shapes, gain, distance and bend', () => {
    for (const pr of PRESETS) {
      assert.ok(Object.prototype.hasOwnProperty.call(M.SHAPES, pr.p.shape), pr.name + ' shape');
      assert.notStrictEqual(pr.p.shape, 'serpent');
      const params = pageState(PRESETS.indexOf(pr)).params;
      for (const [k, [lo, hi]] of Object.entries(RANGES)) {
        const v = params[k];
        assert.ok(typeof v === 'number' && v >= lo && v <= hi, `${pr.name}: ${k} = ${v} outside ${lo} .. ${hi}`);
      }
      assert.strictEqual(pr.p.gain, 0.8);
      assert.strictEqual(pr.p.distance, 0);
      assert.ok(!('bend' in pr.p), pr.name + ': no preset sets the bend range');
      assert.ok(typeof pr.p.trim === 'number', pr.name + ' trim');
    }
  });

  await t.test('no key appears twice in the file text of a record', () => {
    const text = fs.readFileSync(path.join(ROOT, 'web', 'presets.js'), 'utf8');
    const bodies = text.match(/p: \{[^}]*\}/g);
    assert.strictEqual(bodies.length, 19);
    bodies.forEach((b, i) => {
      for (const k of Object.keys(M.DEF)) {
        const n = b.split(new RegExp('[{,]\\s*' + k + ':')).length - 1;
        assert.strictEqual(n, k in TABLE[i][3] ? 1 : 0, `${k} in ${b.slice(0, 40)}`);
      }
    });
  });

  await t.test('named values: scoop, trims, Wyvern defaults', () => {
    const byName = Object.fromEntries(PRESETS.map((p) => [p.name, p.p]));
    assert.strictEqual(byName.Roc.scoop, -3);
    assert.strictEqual(byName['Canopy Screamer'].trim, 0.478);
    assert.strictEqual(byName.Troll.trim, 16.3);
    const trims = PRESETS.map((p) => p.p.trim);
    assert.strictEqual(Math.min(...trims), 0.478);
    assert.strictEqual(Math.max(...trims), 16.3);
    const w = byName.Wyvern;
    const wp = pageState(0).params;
    assert.deepStrictEqual([wp.size, wp.snap, wp.inhale, wp.trillRate, wp.bend], [1, 0, 0, 22, 7]);
    for (const k of ['size', 'snap', 'inhale', 'trillRate', 'bend']) assert.ok(!(k in w), 'Wyvern leaves ' + k + ' to DEF');
  });

  await t.test('the file defines one global and works without CommonJS', () => {
    const text = fs.readFileSync(path.join(ROOT, 'web', 'presets.js'), 'utf8');
    const ctx = vm.createContext({});
    vm.runInContext(text, ctx);
    const names = Object.keys(ctx);
    assert.deepStrictEqual(names, ['GORRAKIN_PRESETS']);
    assert.strictEqual(ctx.GORRAKIN_PRESETS.length, 19);
  });
});

test('default page state', async (t) => {
  const EXPECTED = '{"params":{"size":1,"pitch":380,"tract":65,"shape":"dragon","jaw":0.3,"jawFollow":0.7,' +
    '"flesh":0.2,"press":0.25,"power":0.8,"edge":0.75,"snap":0,"rough":0.3,"chaos":0.4,"couple":0.45,' +
    '"voice2":0.25,"ratio2":1.5,"growl":0.05,"growlHz":45,"noise":0.25,"hiss":0.5,"wet":0.1,"lungs":6,' +
    '"inhale":0,"attack":0.03,"release":0.2,"glide":0.03,"vibRate":7,"vibDepth":0.15,"trillRate":22,' +
    '"drift":0.4,"pitchFollow":4,"scoop":3,"bend":7,"chest":0.25,"chestHz":150,"stiffness":0.5,' +
    '"distance":0,"gain":0.8,"trim":1.21},"current":0,"name":"Wyvern","kbShift":0,"place":{"sel":' +
    '"Pine Forest","on":true,"mix":0.3,"size":1,"dist":0,"bright":1}}';

  await t.test('preset 0 with the default place gives the 620-character state', () => {
    const s = JSON.stringify(pageState(0));
    assert.strictEqual(EXPECTED.length, 620);
    assert.strictEqual(s, EXPECTED);
  });

  await t.test('matches the processor constant', (tt) => {
    const c = processorDefaultState();
    if (!c) { tt.skip('no defaultPageState constant in processor/ yet'); return; }
    assert.strictEqual(c.text, JSON.stringify(pageState(0)), 'processor/' + c.file);
  });
});

test('applied presets give working engines', () => {
  for (let i = 0; i < PRESETS.length; i++) {
    const e = new M.Engine(48000);
    e.setParams(pageState(i).params);
    assert.strictEqual(e.p.shape, PRESETS[i].p.shape);
    assert.deepStrictEqual(Array.from(e.sh), M.SHAPES[PRESETS[i].p.shape]);
  }
});
