'use strict';
// Seeded Mulberry32 in place of Math.random, counting its draws.

function mulberry32(seed) {
  let state = seed >>> 0;
  const gen = function () {
    state = (state + 0x6D2B79F5) >>> 0;
    const a = state;
    let t = Math.imul(a ^ (a >>> 15), a | 1) >>> 0;
    t = (t ^ ((t + Math.imul(t ^ (t >>> 7), t | 61)) >>> 0)) >>> 0;
    gen.draws++;
    return ((t ^ (t >>> 14)) >>> 0) * 2.3283064365386963e-10;
  };
  gen.draws = 0;
  return gen;
}

// Replaces Math.random (of the given Math object) until restore() is called.
function seedRandom(seed, math) {
  const m = math || Math;
  const saved = m.random;
  const gen = mulberry32(seed);
  m.random = gen;
  return { gen: gen, draws: function () { return gen.draws; }, restore: function () { m.random = saved; } };
}

module.exports = { mulberry32, seedRandom };
