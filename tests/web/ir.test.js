'use strict';
// Tests of the page's spaces module web/ir.js: the table, its echo lists and build().

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const IR_PATH = path.join(__dirname, '..', '..', 'web', 'ir.js');
const { SPACES, build } = require(IR_PATH);

const byName = (name) => SPACES.find((s) => s.name === name);

// Builds are costly (up to 480000 samples a channel); share them between tests.
const cache = new Map();
function built(name, sr, size, bright) {
  const key = [name, sr, size, bright].join('|');
  if (!cache.has(key)) cache.set(key, build(byName(name), sr, size, bright));
  return cache.get(key);
}

function energy([l, r]) {
  let e = 0;
  for (let i = 0; i < l.length; i++) e += l[i] * l[i] + r[i] * r[i];
  return e;
}

function sameArrays(a, b) {
  assert.equal(a.length, 2);
  assert.equal(a[0].length, b[0].length);
  for (let c = 0; c < 2; c++) {
    assert.ok(Buffer.from(a[c].buffer).equals(Buffer.from(b[c].buffer)), 'channel ' + c + ' differs');
  }
}

// Reference Park-Miller source seeded from a name, as the generator uses it.
function nameSource(name) {
  let s = 1;
  for (let k = 0; k < name.length; k++) s = (s * 31 + name.charCodeAt(k)) % 2147483647;
  return () => (s = (s * 16807) % 2147483647) / 2147483647;
}

// Correctly rounded x^i for a double x > 0 and an integer i >= 0, in exact integer arithmetic.
function exactPow(x, i) {
  const dv = new DataView(new ArrayBuffer(8));
  dv.setFloat64(0, x);
  const hi = dv.getUint32(0), lo = dv.getUint32(4);
  const ex = (hi >>> 20) & 0x7ff;
  let m = (BigInt(hi & 0xfffff) << 32n) | BigInt(lo);
  let e = ex - 1075;
  if (ex === 0) e = -1074; else m |= 1n << 52n;
  let M = m ** BigInt(i);
  let E = e * i;
  const bits = M.toString(2).length;
  if (bits > 60) {
    const shift = BigInt(bits - 60);
    const sticky = (M & ((1n << shift) - 1n)) !== 0n ? 1n : 0n;
    M = (M >> shift) | sticky;
    E += bits - 60;
  }
  return Number(M) * Math.pow(2, E); // Number() rounds to nearest; the power of two is exact here
}

// The generators the stored lists come from, with the platform's Math.pow.
function scatter(t0, t1, n, g, top, seed) {
  let s = seed || 1;
  const rnd = () => (s = (s * 16807) % 2147483647) / 2147483647;
  const out = [];
  for (let i = 0; i < n; i++) {
    const t = t0 + (t1 - t0) * Math.pow(rnd(), 0.7);
    const gain = g * (0.4 + 0.6 * rnd()) * (1 - 0.6 * (t - t0) / (t1 - t0));
    const pan = rnd() * 2 - 1;
    const smear = 1 + 4 * rnd();
    out.push([t, gain, pan, smear, top * (0.6 + 0.4 * rnd())]);
  }
  return out;
}
function flutter(start, per, n, g0, k, pan, top) {
  const out = [];
  for (let i = 0; i < n; i++) {
    out.push([start + per * i, g0 * exactPow(k, i), i % 2 ? -pan : pan, 2 + i * 0.6, top * exactPow(0.93, i)]);
  }
  return out;
}

const NAMES = [
  ['Pine Forest', 'Forest', 26], ['Rainforest', 'Forest', 50], ['Fern Gully', 'Forest', 48],
  ['Jungle River', 'Forest', 38], ['Birch Grove', 'Forest', 16], ['Box Canyon', 'Canyon', 4],
  ['Slot Canyon', 'Canyon', 16], ['Grand Canyon', 'Canyon', 5], ['Red Rock Bowl', 'Canyon', 2],
  ['Limestone Cave', 'Cave', 4], ['Lava Tube', 'Cave', 20], ['Ice Cavern', 'Cave', 3],
  ['Deep Lair', 'Cave', 2], ['Great Hall', 'Hall', 4], ['Throne Room', 'Hall', 3],
  ['Cathedral', 'Hall', 3], ['Coliseum', 'Hall', 4], ['Castle Courtyard', 'Hall', 4],
  ['Open Plain', 'Open', 2], ['Mountain Valley', 'Open', 4], ['Lake Shore', 'Open', 3],
  ['Sea Cliffs', 'Open', 3], ['Swamp', 'Open', 40], ['Crypt', 'Other', 3],
  ['Ruined Tower', 'Other', 24], ['Underground River', 'Other', 44],
];

describe('module loading', () => {
  test('as a plain page script it defines the global GorrakinSpaces', () => {
    const ctx = {};
    vm.runInNewContext(fs.readFileSync(IR_PATH, 'utf8'), ctx);
    assert.equal(typeof ctx.GorrakinSpaces, 'object');
    assert.deepEqual(Object.keys(ctx.GorrakinSpaces).sort(), ['SPACES', 'build']);
    assert.equal(ctx.GorrakinSpaces.SPACES.length, 26);
  });

  test('under Node it exports the same members', () => {
    assert.equal(typeof build, 'function');
    assert.equal(SPACES.length, 26);
  });
});

describe('space table', () => {
  test('names, groups and echo counts in table order', () => {
    assert.deepEqual(SPACES.map((s) => [s.name, s.group, s.er.length]), NAMES);
  });

  test('records carry every field, spot rows hold the table values', () => {
    const fields = ['name', 'group', 'rt', 'lo', 'hi', 'd0', 'd1', 'build', 'pre', 'tail', 'top', 'bot', 'width', 'er'];
    for (const s of SPACES) assert.deepEqual(Object.keys(s), fields, s.name);
    const row = (s) => fields.slice(2, 13).map((f) => s[f]);
    assert.deepEqual(row(byName('Pine Forest')), [0.9, 0.7, 0.45, 300, 9000, 0.12, 8, 0.7, 7000, 90, 0.9]);
    assert.deepEqual(row(byName('Fern Gully')), [1.1, 1.05, 0.32, 900, 14000, 0.1, 3, 0.8, 4200, 55, 0.85]);
    assert.deepEqual(row(byName('Deep Lair')), [7, 1.35, 0.3, 1000, 16000, 0.3, 18, 1, 3000, 25, 1]);
    assert.deepEqual(row(byName('Open Plain')), [0.4, 0.8, 0.5, 60, 800, 0.3, 2, 0.2, 6000, 100, 0.7]);
    assert.deepEqual(row(byName('Underground River')), [3, 1.2, 0.45, 1500, 18000, 0.12, 8, 0.85, 5500, 40, 0.9]);
  });

  test('every echo is five finite numbers in range', () => {
    for (const s of SPACES) {
      assert.ok(s.er.length >= 2, s.name);
      for (const e of s.er) {
        assert.equal(e.length, 5, s.name);
        assert.ok(e.every(Number.isFinite), s.name);
        const [time, gain, pan, smear, top] = e;
        assert.ok(time >= 0 && gain > 0 && pan >= -1 && pan <= 1 && smear > 0 && top > 0, s.name + ' ' + e);
      }
    }
  });
});

describe('echo lists', () => {
  test('known exact values', () => {
    const pine = byName('Pine Forest').er[0];
    assert.equal(pine[0], 9.035059599252424);
    assert.equal(pine[1], 0.20369549764820521);
    // a pow that is not correctly rounded gives 41.89060913821221 here
    assert.equal(byName('Rainforest').er[44][0], 41.89060913821222);
    const slot = byName('Slot Canyon').er;
    assert.deepEqual(slot[slot.length - 1], [411, 0.6 * exactPow(0.8, 15), -0.5, 11, 7000 * exactPow(0.93, 15)]);
  });

  test('literal echoes and flutter runs are exact; scatter values within rounding of Math.pow', () => {
    const cases = [
      ['Pine Forest', scatter(9, 70, 26, 0.32, 6000, 3)],
      ['Rainforest', scatter(4, 120, 50, 0.22, 5000, 7)],
      ['Fern Gully', scatter(3, 85, 46, 0.26, 3800, 29).concat([[38, 0.32, -0.6, 6, 2600], [66, 0.26, 0.6, 9, 2200]])],
      ['Jungle River', [[6, 0.55, 0, 1, 10000], [290, 0.34, 0.7, 30, 2800], [340, 0.22, 0.5, 40, 2300],
        [610, 0.12, 0.6, 55, 1700]].concat(scatter(8, 140, 34, 0.2, 5000, 31))],
      ['Birch Grove', scatter(12, 60, 16, 0.38, 8000, 11)],
      ['Slot Canyon', flutter(6, 27, 16, 0.6, 0.8, 0.5, 7000)],
      ['Lava Tube', flutter(9, 21, 20, 0.45, 0.85, 0.3, 4500)],
      ['Swamp', scatter(5, 90, 40, 0.25, 3500, 19)],
      ['Ruined Tower', flutter(5, 15, 24, 0.5, 0.86, 0.2, 7000)],
      ['Underground River', flutter(10, 23, 14, 0.4, 0.82, 0.4, 5500).concat(scatter(30, 400, 30, 0.12, 6000, 23))],
      ['Box Canyon', [[180, 0.7, -0.5, 8, 5000], [410, 0.5, 0.6, 14, 3800], [690, 0.32, -0.2, 22, 2800], [980, 0.18, 0.3, 30, 2200]]],
      ['Crypt', [[5, 0.5, 0.3, 1, 6000], [9, 0.45, -0.4, 1, 5500], [14, 0.35, 0.1, 2, 5000]]],
    ];
    for (const [name, want] of cases) {
      const got = byName(name).er;
      assert.equal(got.length, want.length, name);
      got.forEach((e, i) => e.forEach((x, f) => {
        // only the scatter draws through r^0.7 (time, and the gain that follows it) may differ
        const loose = f <= 1 && !name.match(/Slot|Lava|Ruined/) && !(name === 'Underground River' && i < 14);
        assert.ok(loose ? Math.abs(x - want[i][f]) <= 1e-14 * Math.abs(want[i][f]) : x === want[i][f], `${name} echo ${i} field ${f}: ${x} vs ${want[i][f]}`);
      }));
    }
  });

  test('equal the native table bit for bit', () => {
    const native = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'spaces', 'echoes.json'), 'utf8'));
    assert.deepEqual(Object.keys(native), SPACES.map((s) => s.name));
    for (const s of SPACES) {
      assert.equal(native[s.name].length, s.er.length, s.name);
      s.er.forEach((e, i) => e.forEach((x, f) => {
        assert.ok(Object.is(x, native[s.name][i][f]), `${s.name} echo ${i} field ${f}: ${x} vs ${native[s.name][i][f]}`);
      }));
    }
  });
});

describe('response lengths', () => {
  test('first space at 48000 Hz with two arguments', () => {
    const r = build(SPACES[0], 48000);
    assert.ok(r[0] instanceof Float32Array && r[1] instanceof Float32Array);
    // 0.008 + 0.99 + 0.06934529552197903 + 0.1 s
    assert.equal(r[0].length, 56033);
    assert.equal(r[1].length, 56033);
  });

  test('at 48000 Hz size 1: shortest, the cap, and the sums a hair above 1.724 s', () => {
    const lens = SPACES.map((s) => built(s.name, 48000, 1, 1)[0].length);
    const shortest = SPACES[lens.indexOf(Math.min(...lens))].name;
    assert.equal(shortest, 'Birch Grove');
    assert.equal(Math.min(...lens), 39761); // 0.01 + 0.66 + 0.058347511174970236 + 0.1 s
    assert.equal(built('Deep Lair', 48000, 1, 1)[0].length, 480000);
    assert.equal(built('Slot Canyon', 48000, 1, 1)[0].length, 82753);
    assert.equal(built('Lake Shore', 48000, 1, 1)[0].length, 82753);
    assert.ok(Math.max(...lens) <= 480000);
  });

  test('at 48000 Hz size 2 exactly seven spaces reach the 480000-sample cap', () => {
    const capped = SPACES.filter((s) => built(s.name, 48000, 2, 1)[0].length === 480000).map((s) => s.name);
    assert.deepEqual(capped, ['Grand Canyon', 'Limestone Cave', 'Lava Tube', 'Ice Cavern', 'Deep Lair', 'Cathedral', 'Mountain Valley']);
    for (const s of SPACES) assert.ok(built(s.name, 48000, 2, 1)[0].length <= 480000);
  });

  test('bright does not change the length; size scales it', () => {
    assert.equal(built('Crypt', 48000, 1, 2)[0].length, built('Crypt', 48000, 1, 1)[0].length);
    assert.equal(build(byName('Crypt'), 48000, 0.5)[0].length, 40056); // 0.0015 + 0.6 * 1.1 * 1.1 + 0.007 + 0.1 s
  });
});

describe('determinism and defaults', () => {
  test('the same arguments give bit-identical arrays', () => {
    for (const [name, size, bright] of [['Pine Forest', 1, 1], ['Underground River', 2, 0.5], ['Great Hall', 0.5, 2]]) {
      sameArrays(build(byName(name), 48000, size, bright), build(byName(name), 48000, size, bright));
    }
  });

  test('size or bright of 0, NaN or missing counts as 1', () => {
    const ref = built('Swamp', 48000, 1, 1);
    for (const [size, bright] of [[0, 1], [1, 0], [NaN, NaN], [undefined, undefined], [0, 0]]) {
      sameArrays(build(byName('Swamp'), 48000, size, bright), ref);
    }
  });

  test('different settings give different responses', () => {
    const ref = built('Swamp', 48000, 1, 1);
    const other = build(byName('Swamp'), 48000, 1, 2);
    assert.ok(!Buffer.from(other[0].buffer).equals(Buffer.from(ref[0].buffer)));
  });
});

describe('energy and shape', () => {
  test('normalised energy is 0.245 for every space', () => {
    for (const s of SPACES) {
      for (const [size, bright] of [[1, 1], [2, 0.5]]) {
        const e = energy(built(s.name, 48000, size, bright));
        assert.ok(Math.abs(e - 0.245) < 1e-6, `${s.name} size ${size}: ${e}`);
      }
      const low = energy(build(s, 6000, 0.5, 2));
      assert.ok(Math.abs(low - 0.245) < 1e-6, `${s.name} at 6000 Hz: ${low}`);
    }
  });

  test('all samples finite; silent up to the tail start wherever no echo burst lies', () => {
    const sr = 48000;
    for (const s of SPACES) {
      const [l, r] = built(s.name, sr, 1, 1);
      assert.ok(l.every(Number.isFinite) && r.every(Number.isFinite), s.name);
      const pre = Math.round(s.pre / 1000 * sr);
      const covered = (i) => s.er.some((e) => {
        const at = Math.round(e[0] / 1000 * sr);
        const len = Math.max(2, Math.round(e[3] / 1000 * sr));
        return i > at && i < at + 4 * len; // j = 0 of a burst has a zero envelope
      });
      let checked = 0;
      for (let i = 0; i <= pre; i++) {
        if (covered(i)) continue;
        assert.ok(l[i] === 0 && r[i] === 0, `${s.name} sample ${i} of pre ${pre}`);
        checked++;
      }
      if (s.name === 'Great Hall') assert.equal(checked, pre + 1); // its first echo comes after the tail start
    }
  });

  test('width 1 keeps channels apart, width 0 makes them equal', () => {
    const mono = Object.assign({}, byName('Crypt'), { width: 0 });
    const [l, r] = build(mono, 6000);
    assert.ok(Buffer.from(l.buffer).equals(Buffer.from(r.buffer)));
    const [l1, r1] = build(byName('Great Hall'), 6000);
    assert.ok(!Buffer.from(l1.buffer).equals(Buffer.from(r1.buffer)));
  });

  test('at 6000 Hz every cut-off above 2700 Hz acts as 2700 Hz', () => {
    const sp = byName('Pine Forest'); // its tail top and every echo top lie above 2700 Hz
    const lowered = Object.assign({}, sp, { top: 2701, er: sp.er.map((e) => [e[0], e[1], e[2], e[3], 2700.5]) });
    sameArrays(build(lowered, 6000), build(sp, 6000));
    assert.ok(!Buffer.from(build(lowered, 48000)[0].buffer).equals(Buffer.from(built('Pine Forest', 48000, 1, 1)[0].buffer)));
  });
});

describe('random source', () => {
  // A space whose tail is scaled to silence and whose draws can be counted: dense (p >= 1, one draw
  // per sample) or sparse (p = 0.3, a click takes a second draw). One centred burst of length 2 at 0
  // then takes three draws per sample, and sample j's left/right ratio is that of its 2nd and 3rd.
  function probe(name, d, er) {
    return { name, group: 'Other', rt: 0.1, lo: 1, hi: 1, d0: d, d1: d, build: 0.1, pre: 0, tail: 0,
      top: 1000, bot: 10, width: 1, er: er || [[0, 1, 0, 1, 400]] };
  }
  const SR = 1000;
  function drawsAfterTail(name, n, p) {
    const rnd = nameSource(name);
    for (let i = 0; i < 2 * n; i++) if (rnd() < p && p < 1) rnd();
    return rnd;
  }
  function checkRatios(l, r, rnd, first, count) {
    for (let j = 0; j < first + count; j++) {
      rnd();
      const gl = 0.9 + 0.2 * rnd();
      const gr = 0.9 + 0.2 * rnd();
      if (j < first) continue;
      const want = gl / gr;
      assert.ok(Math.abs(l[j] / r[j] - want) < 1e-6 * want, `sample ${j}: ${l[j] / r[j]} vs ${want}`);
    }
  }

  test('each table name seeds its own sequence (dense and sparse tails)', () => {
    for (const s of SPACES) {
      for (const [d, p] of [[1e9, 1e6], [300, 0.3]]) {
        const [l, r] = build(probe(s.name, d), SR);
        checkRatios(l, r, drawsAfterTail(s.name, l.length, p), 1, 7);
      }
    }
  });

  test('the seed follows the name alone', () => {
    const a = build(probe('Crypt', 300), SR);
    sameArrays(build(probe('Crypt', 300), SR), a);
    const b = build(probe('crypt', 300), SR);
    assert.ok(!Buffer.from(a[0].buffer).equals(Buffer.from(b[0].buffer)));
    const renamed = build(Object.assign({}, byName('Crypt'), { name: 'Crypt2' }), 6000);
    assert.ok(!Buffer.from(renamed[0].buffer).equals(Buffer.from(build(byName('Crypt'), 6000)[0].buffer)));
  });

  test('a burst cut at the end makes no further draws', () => {
    // the first burst (length 100, so 400 samples) starts about 210 samples before the end; the second lies at 0
    const er = [[300, 1, 0.5, 100, 400], [0, 1, 0, 1, 400]];
    const [l, r] = build(probe('Crypt', 1e9, er), SR);
    const n = l.length;
    const at = 300;
    assert.ok(n - at < 400);
    const rnd = drawsAfterTail('Crypt', n, 1e6);
    for (let j = 0; j < 3 * (n - at); j++) rnd();
    checkRatios(l, r, rnd, 1, 7);
  });
});

describe('verified responses', () => {
  // Weighted sums of the 48000 Hz, size 1 responses, taken when they equalled the processor's
  // sample for sample. Last-bit changes stay far below the tolerance; moving one filter corner
  // by 1 Hz changes them by 1e-5 to 1e-4.
  const SUMS = [
    ['Pine Forest', 56033, 0.2962203584416364, -0.3902182864353984],
    ['Rainforest', 84598, -0.11331765113558594, -2.235054322925778],
    ['Fern Gully', 69954, 0.7755948860766351, -1.8595951747790767],
    ['Jungle River', 118800, 0.7452387861271043, 0.7806929398702329],
    ['Birch Grove', 39761, -2.155238792888953, 1.0253632141108164],
    ['Box Canyon', 131712, 0.027582811120835264, 0.8550701362313081],
    ['Slot Canyon', 82753, -0.750117006519204, 1.3864516035043424],
    ['Grand Canyon', 333600, 0.6111153471972136, -1.089335829546047],
    ['Red Rock Bowl', 130560, -0.016141670119769167, 1.4404010919329804],
    ['Limestone Cave', 268704, -2.787396607945854, -1.5888068907896586],
    ['Lava Tube', 244224, -0.37615966646081467, -1.1117711553780865],
    ['Ice Cavern', 270912, -2.272765389827288, -0.928050022757146],
    ['Deep Lair', 480000, -0.6309479040106692, -0.2995369572101671],
    ['Great Hall', 147552, 0.6873618799895247, 0.9002746279827885],
    ['Throne Room', 91104, 1.1801620797096066, 0.9012089243760748],
    ['Cathedral', 344520, 3.670602140839094, -2.127484651302848],
    ['Coliseum', 118321, 0.885617349445299, -1.7255956036216071],
    ['Castle Courtyard', 63649, -1.6443863223064021, -0.9747387965568929],
    ['Open Plain', 86017, -0.3213363990487418, -0.043137810563653164],
    ['Mountain Valley', 253440, 1.6382167836907329, 0.6231061848603533],
    ['Lake Shore', 82753, 4.135442653008706, -0.430202826475603],
    ['Sea Cliffs', 149281, 1.675453155149868, -0.1889245967922039],
    ['Swamp', 55821, -0.9243915913760775, -0.2362165243715368],
    ['Crypt', 75313, 0.28896204228629474, -0.10367934964034847],
    ['Ruined Tower', 127441, -0.37049485766574936, -0.5200844868953612],
    ['Underground River', 214131, -0.3545476722542171, -0.8582559920255461]
  ];

  test('weighted sums of every space at 48000 Hz', () => {
    for (const [name, n, wantL, wantR] of SUMS) {
      const [l, r] = built(name, 48000, 1, 1);
      assert.equal(l.length, n, name);
      let a = 0, b = 0;
      for (let i = 0; i < n; i++) {
        a += l[i] * ((i % 13) - 6);
        b += r[i] * ((i % 11) - 5);
      }
      assert.ok(Math.abs(a - wantL) < 1e-6 && Math.abs(b - wantR) < 1e-6, `${name}: ${a}, ${b}`);
    }
  });
});
