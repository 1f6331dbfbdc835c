'use strict';
// The page's voice model: tables, parameters, keys, draw order, render and stroboscope.
const test = require('node:test');
const assert = require('node:assert');
const GorrakinDSP = require('../../web/dsp.js');
const { seedRandom, mulberry32 } = require('./mulberry32.js');

const M = GorrakinDSP();

// Runs fn with Math.random seeded; returns fn's result and the draws it took.
function seeded(seed, fn) {
  const rng = seedRandom(seed);
  try {
    const result = fn();
    return { result, draws: rng.draws() };
  } finally {
    rng.restore();
  }
}

function render(e, n) {
  const L = new Float32Array(n), R = new Float32Array(n);
  e.render(L, R, n);
  return { L, R };
}

test('module shape and tables', async (t) => {
  await t.test('exports the model members', () => {
    assert.strictEqual(M.NSL, 5);
    assert.strictEqual(M.NSEG, 8);
    assert.strictEqual(M.LG, 1.4);
    assert.strictEqual(typeof M.Engine, 'function');
    assert.deepStrictEqual(M.GESTURES, ['Roar', 'Bark', 'Snarl', 'Shriek', 'Howl', 'Pant-hoot', 'Hiss',
      'Rumble', 'Chuff', 'Whine', 'Bellow', 'Death rattle']);
    assert.deepStrictEqual(M.MODS, ['Growl', 'Rasp', 'Jaw wide', 'Mouth shut', 'Scream', 'Drop', 'Trill',
      'Warble', 'Shake', 'Two voices', 'Wet', 'Breathy']);
  });

  await t.test('DEF lists 39 keys with shape fourth', () => {
    const keys = Object.keys(M.DEF);
    assert.deepStrictEqual(keys, ['size', 'pitch', 'tract', 'shape', 'jaw', 'jawFollow', 'flesh', 'press',
      'power', 'edge', 'snap', 'rough', 'chaos', 'couple', 'voice2', 'ratio2', 'growl', 'growlHz', 'noise',
      'hiss', 'wet', 'lungs', 'inhale', 'attack', 'release', 'glide', 'vibRate', 'vibDepth', 'trillRate',
      'drift', 'pitchFollow', 'scoop', 'bend', 'chest', 'chestHz', 'stiffness', 'distance', 'gain', 'trim']);
    assert.strictEqual(M.DEF.shape, 'cat');
    assert.strictEqual(M.DEF.pitch, 150);
    assert.strictEqual(M.DEF.trillRate, 22);
  });

  await t.test('nine throat shapes in table order', () => {
    assert.deepStrictEqual(Object.keys(M.SHAPES),
      ['cat', 'ape', 'snout', 'dragon', 'beak', 'serpent', 'sac', 'horn', 'chitin']);
    assert.deepStrictEqual(M.SHAPES.horn, [0.8, 0.9, 1.0, 1.2, 1.6, 2.4, 4.0, 8.0]);
  });
});

test('new engine', async (t) => {
  await t.test('starts from the defaults and the cat throat', () => {
    const { result: e, draws } = seeded(1, () => new M.Engine(48000));
    assert.strictEqual(draws, 0, 'construction draws nothing');
    assert.deepStrictEqual(Object.keys(e.p), Object.keys(M.DEF));
    for (const k of Object.keys(M.DEF)) assert.strictEqual(e.p[k], M.DEF[k], k);
    assert.deepStrictEqual(Array.from(e.sh), [1.2, 2.5, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0]);
    assert.strictEqual(e.ts, 1); assert.strictEqual(e.fs, 1); assert.strictEqual(e.pf, 1);
    assert.strictEqual(e.segD, e.segDT);
    assert.strictEqual(e.segDT, 40 * 1 / 34300 * 48000 / 8);
    assert.strictEqual(e.lf, 5.0106352940962555);
  });

  await t.test('telemetry and stroboscope hold their initial values before rendering', () => {
    const e = new M.Engine(48000);
    assert.deepStrictEqual(Array.from(e.tele.area), [0, 0, 0, 0, 0, 0, 0, 0]);
    assert.strictEqual(e.tele.lung, 1);
    assert.strictEqual(e.tele.f0, 0);
    assert.ok(e.strobe(24).every((v) => v === 0));
  });

  await t.test('float storage where the native engine stores floats', () => {
    const e = new M.Engine(48000);
    for (const k of ['mod', 'ms', 'area', 'refl', 'reflS', 'oF', 'oB', 'stB']) assert.ok(e[k] instanceof Float32Array, k);
    assert.ok(e.tf[7] instanceof Float32Array && e.tf[7].length === 4096);
    assert.ok(e.tele.area instanceof Float32Array);
    for (const k of ['gL', 'gH', 'apF', 'wob']) assert.ok(e[k] instanceof Float64Array, k);
  });
});

test('setParams', async (t) => {
  await t.test('known keys are stored as they arrive, unknown and built-in names are ignored', () => {
    const e = new M.Engine(48000);
    e.setParams({ pitch: 200, Pitch: 99, 'pitch ': 98, toString: 5, constructor: 1, __proto__x: 2 });
    assert.strictEqual(e.p.pitch, 200);
    assert.strictEqual(Object.keys(e.p).length, 39);
    assert.strictEqual(Object.prototype.hasOwnProperty.call(e.p, 'toString'), false);
    e.setParams({ jaw: '0.5' });
    assert.strictEqual(e.p.jaw, '0.5', 'the page keeps a text value');
  });

  await t.test('a parameters value that is not an object changes nothing', () => {
    for (const bad of [undefined, null, 3, 'pitch', [1, 2], true]) {
      const e = new M.Engine(48000);
      e.segDT = -1;
      e.setParams(bad);
      assert.strictEqual(e.segDT, -1, 'derived values not recomputed for ' + JSON.stringify(bad));
      assert.strictEqual(e.p.pitch, 150);
    }
  });

  await t.test('shape names', () => {
    const cases = [['horn', 'horn', M.SHAPES.horn], ['Horn', 'cat', M.SHAPES.cat], ['toString', 'cat', M.SHAPES.cat],
      ['constructor', 'cat', M.SHAPES.cat], [3, 'cat', M.SHAPES.cat], [null, 'cat', M.SHAPES.cat],
      [[1, 2, 3], 'cat', M.SHAPES.cat], [true, 'cat', M.SHAPES.cat]];
    for (const [given, name, areas] of cases) {
      const e = new M.Engine(48000);
      e.setParams({ shape: 'ape' });
      e.setParams({ shape: given });
      assert.strictEqual(e.p.shape, name, JSON.stringify(given));
      assert.deepStrictEqual(Array.from(e.sh), areas);
    }
  });

  await t.test('drawn shapes are cleaned and kept until a shape arrives', () => {
    const e = new M.Engine(48000);
    e.setParams({ shape: [0, -1, 25, '2', 'x', null, true, false] });
    assert.deepStrictEqual(e.p.shape, [1, 0.05, 20, 2, 1, 1, 1, 1]);
    assert.deepStrictEqual(Array.from(e.sh), [1, 0.05, 20, 2, 1, 1, 1, 1]);
    e.setParams({ size: 2 });
    assert.deepStrictEqual(Array.from(e.sh), [1, 0.05, 20, 2, 1, 1, 1, 1]);
    e.setParams({ shape: 'cat' });
    assert.deepStrictEqual(Array.from(e.sh), M.SHAPES.cat);
    for (const [v, a] of [[0, 1], [100, 20], [0.01, 0.05]]) {
      e.setParams({ shape: new Array(8).fill(v) });
      assert.deepStrictEqual(Array.from(e.sh), new Array(8).fill(a));
    }
  });

  await t.test('derived values clamp size, tract and distance', () => {
    const a = new M.Engine(48000), b = new M.Engine(48000);
    a.setParams({ size: 0.05 }); b.setParams({ size: 0.1 });
    for (const k of ['ts', 'fs', 'pf', 'segDT', 'cWall', 'cN', 'frF', 'cE', 'chF1', 'chF2']) assert.strictEqual(a[k], b[k], k);
    a.setParams({ size: 20 }); b.setParams({ size: 8 });
    for (const k of ['ts', 'pf', 'segDT', 'cN']) assert.strictEqual(a[k], b[k], k);
    const e = new M.Engine(48000);
    e.setParams({ tract: 0 });
    assert.strictEqual(e.segDT, 1.5);
    e.setParams({ tract: 1e5 });
    assert.strictEqual(e.segDT, 3144.6153846153843);
    e.setParams({ distance: -1 });
    assert.strictEqual(e.gDist, 1);
    assert.strictEqual(e.cDist, 1 - Math.exp(-6.283185307179586 * 17000 / 48000));
    e.setParams({ distance: 3 });
    assert.strictEqual(e.gDist, 1 / 3.5);
  });

  await t.test('the section delay takes its target only the first time', () => {
    const e = new M.Engine(48000);
    const first = e.segD;
    e.setParams({ tract: 80 });
    assert.strictEqual(e.segD, first);
    assert.strictEqual(e.segDT, 80 / 34300 * 48000 / 8);
    e.setParams({});
    assert.strictEqual(e.segD, first);
  });
});

test('keys and controllers', async (t) => {
  await t.test('velocity maps to 0.01 .. 1 and modifier keys only set their depth', () => {
    const e = new M.Engine(48000);
    const { draws } = seeded(2, () => { e.noteOn(72, 0); e.noteOn(83, 300); e.noteOn(76, 63.5); });
    assert.strictEqual(draws, 0);
    assert.strictEqual(e.mod[0], Math.fround(0.01));
    assert.strictEqual(e.mod[11], 1);
    assert.strictEqual(e.mod[4], Math.fround(0.5));
    assert.strictEqual(e.vk.length + e.gs.length, 0);
    e.noteOff(76);
    assert.strictEqual(e.mod[4], 0);
  });

  await t.test('key zones', () => {
    for (const n of [35, 48, 71, 84, 127, -5]) {
      const e = new M.Engine(48000);
      e.noteOn(n, 100);
      assert.strictEqual(e.vk.length, 1, 'voice key ' + n);
    }
    for (const n of [36, 47]) {
      const e = new M.Engine(48000);
      e.noteOn(n, 100);
      assert.strictEqual(e.gs.length, 1, 'call key ' + n);
      assert.strictEqual(e.gs[0].id, n - 36);
    }
  });

  await t.test('a call press draws its character and kicks the idle folds', () => {
    const e = new M.Engine(48000);
    const gen = mulberry32(7);
    const r1 = gen(), r2 = gen();
    const { draws } = seeded(7, () => { e.noteOn(36, 127); });
    assert.strictEqual(draws, 2 + 11);
    const g = e.gs[0];
    assert.strictEqual(g.rt, 0.86 + 0.28 * r1);
    assert.strictEqual(g.rp, (r2 - 0.5) * 1.8);
    const again = seeded(8, () => { e.noteOn(36, 127); });
    assert.strictEqual(again.draws, 13);
    assert.strictEqual(e.gs.length, 1, 're-press replaces the call');
    assert.strictEqual(e.gs[0].t, 0);
  });

  await t.test('onset kicks only below the lung-pressure threshold', () => {
    const e = new M.Engine(48000);
    e.Pl = 0.001;
    assert.strictEqual(seeded(3, () => e.onset()).draws, 0);
    e.Pl = 0.000999;
    const before = Array.from(e.g2.v);
    assert.strictEqual(seeded(3, () => e.onset()).draws, 11);
    assert.strictEqual(e.g2.v[2], before[2], 'right side of the second row stays');
    assert.notStrictEqual(e.g2.v[0], before[0]);
  });

  await t.test('voice keys keep order, re-press moves to newest, scoop only for the first', () => {
    const e = new M.Engine(48000);
    e.noteOn(60, 100);
    assert.strictEqual(e.scoop, 1);
    e.scoop = 0.5;
    e.noteOn(64, 50);
    assert.strictEqual(e.scoop, 0.5);
    e.noteOn(60, 127);
    assert.deepStrictEqual(e.vk.map((k) => k.n), [64, 60]);
    assert.strictEqual(e.vk[1].v, 1);
    e.noteOff(64); e.noteOff(60);
    e.G.active = true;
    e.noteOn(62, 100);
    assert.strictEqual(e.scoop, 0.5, 'no scoop during a call');
  });

  await t.test('allOff releases everything and draws nothing', () => {
    const e = new M.Engine(48000);
    e.noteOn(60, 100); e.noteOn(37, 100); e.noteOn(80, 100);
    const { draws } = seeded(4, () => e.allOff());
    assert.strictEqual(draws, 0);
    assert.strictEqual(e.vk.length, 0);
    assert.ok(e.gs.every((g) => g.rel));
    assert.ok(e.mod.every((v) => v === 0));
  });

  await t.test('controllers store exact names unchanged', () => {
    const e = new M.Engine(48000);
    e.setCtl('bend', 5); e.setCtl('wheel', -2); e.setCtl('touch', 0.25);
    e.setCtl('Wheel', 9); e.setCtl('pitch', 9);
    assert.strictEqual(e.bend, 5); assert.strictEqual(e.wheel, -2); assert.strictEqual(e.touch, 0.25);
  });
});

test('render and draw order', async (t) => {
  await t.test('a silent engine draws one number a sample plus its first tick', () => {
    const e = new M.Engine(48000);
    // first tick: drift, pressure drift, jitter, second voice pairs, 8 wobble pairs, 6 slice draws
    assert.strictEqual(seeded(5, () => render(e, 32)).draws, 32 + 2 + 2 + 2 + 2 + 16 + 6);
    assert.strictEqual(e.cc, 1);
    const { draws } = seeded(6, () => render(e, 0));
    assert.strictEqual(draws, 0);
    assert.strictEqual(e.cc, 1, 'n = 0 leaves the countdown');
  });

  await t.test('split renders equal one render; seeds decide the voice', () => {
    const play = (seed, splits) => seeded(seed, () => {
      const e = new M.Engine(48000);
      e.noteOn(60, 100);
      const out = [];
      for (const n of splits) out.push(...render(e, n).L);
      return out;
    }).result;
    const whole = play(11, [4096]);
    assert.deepStrictEqual(play(11, [10, 22, 1, 31, 4032]), whole);
    assert.deepStrictEqual(play(11, [4096]), whole);
    assert.notDeepStrictEqual(play(12, [4096]), whole);
  });

  await t.test('factors kept from tick to tick follow a size, tract or flesh change', () => {
    // the reference works every kept factor, wall loss and tap out again at every sample
    const play = (change, fresh) => seeded(21, () => {
      const e = new M.Engine(48000);
      e.noteOn(60, 100);
      const out = [];
      for (let i = 0; i < 9600; i++) {
        if (i === 4800) e.setParams(change);
        if (fresh) { e.ktSr = NaN; e.wk.fill(NaN); e.tapsDue = true; }
        out.push(render(e, 1).L[0]);
      }
      return out;
    }).result;
    for (const change of [{ size: 2.5 }, { tract: 70 }, { flesh: 0.9 }, { size: 0.4, flesh: 0 }]) {
      const kept = play(change, false);
      assert.deepStrictEqual(kept, play(change, true), JSON.stringify(change));
      assert.notDeepStrictEqual(kept.slice(4800), play({}, false).slice(4800), 'the change is heard');
    }
  });

  await t.test('both channels carry the same finite samples', () => {
    seeded(13, () => {
      const e = new M.Engine(44100);
      e.setParams({ voice2: 0.6, wet: 0.8, growl: 0.7 });
      e.noteOn(60, 120);
      const { L, R } = render(e, 22050);
      assert.deepStrictEqual(L, R);
      assert.ok(L.some((v) => Math.abs(v) > 0.001), 'the voice sounds');
      assert.ok(L.every((v) => Math.abs(v) <= 1));
    });
  });

  await t.test('gain 0 gives silence', () => {
    seeded(14, () => {
      const e = new M.Engine(48000);
      e.setParams({ gain: 0 });
      e.noteOn(60, 100);
      assert.ok(render(e, 4800).L.every((v) => v === 0));
    });
  });

  await t.test('lungs run out while held and refill after release', () => {
    seeded(15, () => {
      const e = new M.Engine(48000);
      e.setParams({ lungs: 1, inhale: 1 });
      e.noteOn(60, 127);
      render(e, 72000);
      assert.strictEqual(e.vol, 0);
      e.noteOff(60);
      let peak = 0;
      for (let b = 0; b < 96000 / 480; b++) { render(e, 480); peak = Math.max(peak, e.tele.inh); }
      assert.strictEqual(e.vol, 1);
      assert.ok(peak > 1.1 && peak <= 1.2, 'in-breath peaks near 1.2 x inhale: ' + peak);
    });
  });

  await t.test('endless lungs never empty', () => {
    seeded(16, () => {
      const e = new M.Engine(48000);
      e.setParams({ lungs: 29.5 });
      e.noteOn(60, 127);
      render(e, 96000);
      assert.strictEqual(e.tele.lung, 1);
    });
  });

  await t.test('a fixed-length call ends by itself, a held call after its release', () => {
    seeded(17, () => {
      const e = new M.Engine(48000);
      e.noteOn(37, 100); // Bark: 0.22 s / rt, so 0.19 to 0.26 s
      render(e, 9000);
      e.noteOff(37);
      assert.strictEqual(e.gs.length, 1);
      render(e, 3800);
      assert.strictEqual(e.gs.length, 0);
      e.noteOn(36, 100); // Roar: held, 0.5 s release
      render(e, 48000);
      assert.strictEqual(e.gs.length, 1);
      e.noteOff(36);
      render(e, 23000);
      assert.strictEqual(e.gs.length, 1);
      render(e, 2000);
      assert.strictEqual(e.gs.length, 0);
    });
  });

  await t.test('the pant-hoot climbs to its climax about 3 s after the press', () => {
    seeded(18, () => {
      const e = new M.Engine(48000);
      e.noteOn(41, 100);
      render(e, 48000 * 2.9);
      assert.ok(e.gs[0].n <= 10);
      render(e, 48000 * 0.2);
      assert.strictEqual(e.gs[0].n, 11);
    });
  });
});

test('finite extreme values keep the voice finite', () => {
  const extremes = {
    size: [0, 0.25, 4, 50, -3], pitch: [0, 20, 3000, 1e5, -100], tract: [0, 6, 400, 1e6, -5],
    jaw: [-0.5, -5, 0, 1, 3], jawFollow: [-4, 0, 1, 10], flesh: [-2, 0, 1, 5], press: [-3, 0, 1, 6],
    power: [-2, 0.1, 1.5, 20], edge: [-1 / 7, -0.2, -5, 0, 1, 10], snap: [-5, -0.02, 0, 1, 10],
    rough: [-2, 0, 1, 10], chaos: [-2, 0, 1, 10], couple: [-5, -0.1, 0, 1, 10], voice2: [-1, 0, 1, 5],
    ratio2: [-1, 0, 0.5, 3, 50], growl: [-1, 0, 1, 5], growlHz: [-3, 0, 8, 150, 1e4], noise: [-1, 0, 1, 10],
    hiss: [-1, 0, 1, 10], wet: [-1, 0, 1, 10], lungs: [-1, 0, 1, 30, 1e9], inhale: [-1, 0, 1, 10],
    attack: [-1, 0, 0.005, 0.5, 100], release: [-1, 0, 0.02, 2, 100], glide: [-1, 0, 0.003, 0.5, 100],
    vibRate: [-5, 0, 12, 1000], vibDepth: [-3, 0, 1, 24], trillRate: [-5, 0, 50, 1e4], drift: [-2, 0, 1, 10],
    pitchFollow: [-20, 0, 8, 50], scoop: [-50, -6, 8, 50], bend: [-50, 1, 24, 100], chest: [-1, 0, 1, 10],
    chestHz: [-10, 0, 25, 600, 1e5], stiffness: [-2, 0, 1, 5], distance: [-2, 0, 1, 5], gain: [-2, 0, 1.5, 10],
    trim: [-20, 0, 16.3, 1000]
  };
  const rng = seedRandom(99);
  try {
    for (const [k, values] of Object.entries(extremes)) {
      for (const v of values) {
        const e = new M.Engine(48000);
        e.setParams({ [k]: v });
        e.setCtl('wheel', k === 'power' ? -2 : 1);
        e.noteOn(60, 127); e.noteOn(36, 127); e.noteOn(80, 127);
        const L = new Float32Array(3000), R = new Float32Array(3000);
        e.render(L, R, 2400);
        e.noteOff(60); e.noteOff(36);
        e.render(L, R, 3000);
        for (let i = 0; i < 3000; i++) assert.ok(Math.abs(L[i]) <= 1, `${k} = ${v}: sample ${i} is ${L[i]}`);
      }
    }
  } finally {
    rng.restore();
  }
});

test('guards against finite values that would break the voice', async (t) => {
  const cases = [[{ jaw: -0.5 }], [{ growlHz: 0, growl: 1 }], [{ growlHz: -3, growl: 1 }], [{}, -2],
    [{ edge: -1 / 7 }], [{ snap: -5 }], [{ couple: -5 }], [{ snap: -1 / 60, couple: -1 }], [{ flesh: -2 }], [{ flesh: 5 }]];
  for (const [p, wheel] of cases) {
    await t.test(JSON.stringify(p) + (wheel ? ' wheel ' + wheel : ''), () => {
      seeded(21, () => {
        const e = new M.Engine(48000);
        e.setParams(p);
        if (wheel) e.setCtl('wheel', wheel);
        e.noteOn(60, 127); e.noteOn(36, 127);
        const { L } = render(e, 24000);
        for (let i = 0; i < L.length; i++) assert.ok(Math.abs(L[i]) <= 1, `sample ${i} is ${L[i]}`);
        assert.ok(Number.isFinite(e.pbRaw) && Number.isFinite(e.Up) && Number.isFinite(e.lipC));
      });
    });
  }

  await t.test('inside the ranges the guarded formulas are the plain ones', () => {
    const e = new M.Engine(48000);
    e.setParams({ flesh: 0.7 });
    assert.strictEqual(e.loss, 1 - (0.004 + 0.02 * 0.7));
    assert.strictEqual(e.hfM, 0.03 + 0.12 * 0.7);
    e.setParams({ flesh: -2 });
    assert.strictEqual(e.loss, 1 - 0.004);
    e.setParams({ flesh: 5 });
    assert.strictEqual(e.hfM, 0.03 + 0.12);
  });
});

test('stroboscope', async (t) => {
  await t.test('one fold period of 24 frames ending at the present', () => {
    const e = new M.Engine(48000);
    for (let i = 0; i < 2048 * 11; i++) e.stB[i] = i;
    e.stW = 100;
    e.lf = Math.log(150);
    const st = e.strobe(24);
    assert.strictEqual(st.length, 264);
    for (let f = 0; f < 24; f++) {
      const s = ((100 - 320 + Math.floor(f * 320 / 24 + 0.5)) % 2048 + 2048) % 2048;
      assert.strictEqual(st[f * 11], s * 11, 'frame ' + f);
      assert.strictEqual(st[f * 11 + 10], s * 11 + 10);
    }
  });

  await t.test('period limits', () => {
    const e = new M.Engine(48000);
    for (let i = 0; i < 2048; i++) e.stB[i * 11] = i;
    e.stW = 0;
    e.lf = Math.log(5);
    assert.strictEqual(e.strobe(1)[0], 2048 - 2046, 'low pitches hold at 2046');
    e.lf = Math.log(9600);
    assert.strictEqual(e.strobe(1)[0], 2048 - 5);
    e.lf = Math.log(20000);
    assert.strictEqual(e.strobe(1)[0], 2048 - 4);
  });

  await t.test('rendering records the main folds and the rest gap', () => {
    seeded(20, () => {
      const e = new M.Engine(48000);
      e.noteOn(60, 100);
      render(e, 100);
      const x = e.g1.x, f = 99 * 11;
      assert.strictEqual(e.stW, 100);
      assert.strictEqual(e.stB[f + 2], Math.fround((x[4] + x[5]) / 2));
      assert.strictEqual(e.stB[f + 3], Math.fround((x[6] + x[7]) / 2));
      assert.strictEqual(e.stB[f + 10], Math.fround(e.a0s));
    });
  });
});

// Every running state of the voice (lungs, pitch, folds, throat filters and lines, chest, output
// stage, tick smoothers), as [name, value or array].
function voiceState(e) {
  const out = [];
  for (const k of ['Pl', 'PsE', 'lf', 'uf', 'Up', 'agS', 'a0s', 'a0g', 'nzs', 'un', 'pbRaw', 'pbS', 'lipLP', 'lipCS',
    'udc', 'elp', 'inhA', 'nlp', 'nlp2', 'wn1', 'wn2', 'frLo', 'frBd', 'dc1', 'dc2', 'dl1', 'dl2', 'gP', 'gPit',
    'gateS', 'scoop', 'wander', 'growlS', 'jawS', 'trillS', 'Q', 'segD', 'vol', 'chG']) out.push([k, e[k]]);
  for (const k of ['apF', 'apB', 'hF', 'hB', 'wF', 'wB', 'oF', 'oB', 'reflS', 'refl', 'area', 'ch1', 'ch2', 'ms',
    'tfA', 'tbA']) out.push([k, e[k]]);
  for (const g of ['g1', 'g2', 'ff']) { out.push([g + '.x', e[g].x]); out.push([g + '.v', e[g].v]); }
  return out;
}

test('a silent voice settles to zero, not into subnormal numbers', () => {
  seeded(5, () => {
    const e = new M.Engine(48000);
    e.setParams({ lungs: 30 });
    e.noteOn(60, 100);
    render(e, 48000);
    e.noteOff(60);
    render(e, 6 * 48000);
    assert.ok(!(e.Pl > 0) && !(e.uf > 1e-4), 'the voice has gone silent');
    const bad = [];
    for (const [k, v] of voiceState(e)) {
      const a = typeof v === 'number' ? [v] : v;
      const least = a instanceof Float32Array ? 1.1754943508222875e-38 : 2.2250738585072014e-308;
      for (let i = 0; i < a.length; i++) if (a[i] !== 0 && Math.abs(a[i]) < least) { bad.push(`${k}[${i}] = ${a[i]}`); break; }
    }
    assert.deepStrictEqual(bad, []);
    const { L } = render(e, 4800);
    assert.ok(L.every((x) => x === 0), 'silence is exact zeros');
  });
});

test('huge and non-finite parameters and controllers never reach the voice state', async (t) => {
  const keys = Object.keys(M.DEF).filter((k) => k !== 'shape');
  const cases = [];
  for (const k of keys) for (const v of [1e308, -Infinity, NaN]) cases.push([{ [k]: v }, null]);
  const all = (v) => Object.fromEntries(keys.map((k) => [k, v]));
  cases.push([all(1e308), null], [all(-1e308), null], [all(NaN), null], [all(Infinity), null]);
  for (const c of ['wheel', 'bend', 'touch']) for (const v of [1e308, -Infinity, NaN]) cases.push([{}, [c, v]]);
  await t.test(`${cases.length} cases, then the defaults bring the voice back`, () => {
    seeded(31, () => {
      for (const [p, ctl] of cases) {
        const what = JSON.stringify(p, (k, v) => (typeof v === 'number' && !Number.isFinite(v) ? String(v) : v)) +
          (ctl ? ` ${ctl[0]} = ${ctl[1]}` : '');
        const e = new M.Engine(48000);
        e.setParams(p);
        if (ctl) e.setCtl(ctl[0], ctl[1]);
        e.noteOn(60, 127); e.noteOn(36, 127);
        render(e, 2400);
        e.noteOff(60); e.noteOff(36);
        render(e, 2400);
        for (const [k, v] of voiceState(e)) {
          const a = typeof v === 'number' ? [v] : v;
          for (let i = 0; i < a.length; i++) if (!Number.isFinite(a[i])) assert.fail(`${what}: ${k}[${i}] is ${a[i]}`);
        }
        // the defaults, with endless breath so that lungs emptied by the case do not count
        e.setParams(Object.assign({}, M.DEF, { lungs: 30 }));
        if (ctl) e.setCtl(ctl[0], 0);
        e.noteOn(60, 100);
        // a lung pressure driven far below zero takes a moment to come back
        let back = false;
        for (let n = 0; n < 40 && !back; n++) {
          const { L } = render(e, 4800);
          let s = 0;
          for (let i = 0; i < 4800; i++) s += L[i] * L[i];
          back = Math.sqrt(s / 4800) > 1e-3;
        }
        assert.ok(back, `${what}: no voice within 4 s of the defaults`);
      }
    });
  });

  await t.test('values within +-1e6 are read as they are', () => {
    const a = new M.Engine(48000), b = new M.Engine(48000);
    a.setParams({ tract: 1e6, pitch: -1e6 });
    b.setParams({ tract: 1e300, pitch: -Infinity });
    assert.strictEqual(a.segDT, b.segDT);
    a.setParams({ size: NaN });
    b.setParams({ size: 0 });
    assert.strictEqual(a.ts, b.ts);
  });
});
