'use strict';
// Renders a comparison scenario with the page's model, driving the engine through
// the worklet processor's own message handling, with Math.random seeded.
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const { seedRandom } = require('./mulberry32.js');

const DSP_PATH = path.join(__dirname, '..', '..', 'web', 'dsp.js');
const GorrakinDSP = require(DSP_PATH);
const dspText = fs.readFileSync(DSP_PATH, 'utf8');
const workletSource = vm.runInNewContext(dspText + '\n;gorrakinWorklet.toString()', {});

// Builds the "gorrakin" processor class around model M inside a small stand-in scope.
function workletClass(M, sampleRate, posted) {
  let cls = null;
  class AudioWorkletProcessor {
    constructor() {
      this.port = { onmessage: null, postMessage: function (m) { posted.push(m); } };
    }
  }
  const define = new Function('AudioWorkletProcessor', 'registerProcessor', 'sampleRate', 'M',
    '(' + workletSource + ')(M);');
  define(AudioWorkletProcessor, function (name, c) { if (name === 'gorrakin') cls = c; }, sampleRate, M);
  return cls;
}

// opts goes to the model (GorrakinDSP(opts)).
function renderScenario(sc, opts) {
  const rng = seedRandom(sc.seed >>> 0);
  try {
    const M = GorrakinDSP(opts);
    const posted = [];
    const Proc = workletClass(M, sc.sampleRate, posted);
    const proc = new Proc();
    const send = function (m) { proc.port.onmessage({ data: m }); };
    const frames = sc.frames, block = sc.block;
    const out = new Float32Array(frames);
    const right = new Float32Array(frames);
    const events = sc.events.map(function (e, i) { return { at: e.at, m: e.m, i: i }; })
      .sort(function (a, b) { return a.at - b.at || a.i - b.i; });
    const draws = [];
    let ev = 0;
    for (let start = 0; start < frames; start += block) {
      const end = Math.min(frames, start + block);
      let pos = start;
      while (pos < end) {
        while (ev < events.length && events[ev].at <= pos) send(events[ev++].m);
        let stop = end;
        if (ev < events.length && events[ev].at < end) stop = events[ev].at;
        proc.engine.render(out.subarray(pos, stop), right.subarray(pos, stop), stop - pos);
        pos = stop;
      }
      draws.push(rng.draws());
    }
    return { samples: out, right: right, draws: draws, engine: proc.engine };
  } finally {
    rng.restore();
  }
}

module.exports = { renderScenario, workletClass, workletSource, dspText, DSP_PATH };
