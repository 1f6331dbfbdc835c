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

  await t.test('every record carries all 39 keys once, within the page ranges', () => {
    for (const pr of PRESETS) {
      const keys = Object.keys(pr.p);
      assert.strictEqual(keys.length, 39, pr.name);
      assert.deepStrictEqual(keys.slice().sort(), Object.keys(M.DEF).sort(), pr.name);
      assert.ok(Object.prototype.hasOwnProperty.call(M.SHAPES, pr.p.shape), pr.name + ' shape');
      assert.notStrictEqual(pr.p.shape, 'serpent');
      for (const [k, [lo, hi]] of Object.entries(RANGES)) {
        const v = pr.p[k];
        assert.ok(typeof v === 'number' && v >= lo && v <= hi, `${pr.name}: ${k} = ${v} outside ${lo} .. ${hi}`);
      }
      assert.strictEqual(pr.p.gain, 0.8);
      assert.strictEqual(pr.p.distance, 0);
      assert.strictEqual(pr.p.bend, 7, 'no preset sets the bend range');
    }
  });

  await t.test('each key appears once in the file text of each record', () => {
    const text = fs.readFileSync(path.join(ROOT, 'web', 'presets.js'), 'utf8');
    const bodies = text.match(/p: \{[^}]*\}/g);
    assert.strictEqual(bodies.length, 19);
    for (const b of bodies) {
      for (const k of Object.keys(M.DEF)) {
        const n = b.split(new RegExp('[{,]\\s*' + k + ':')).length - 1;
        assert.strictEqual(n, 1, `${k} in ${b.slice(0, 40)}`);
      }
    }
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
    assert.deepStrictEqual([w.size, w.snap, w.inhale, w.trillRate, w.bend], [1, 0, 0, 22, 7]);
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
