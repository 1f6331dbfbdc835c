'use strict';
// The page's audio in real Chromium: Begin starts the worklet, a note sounds, Record saves WAV files
// (dry and with a space), and an audio start that fails says so and can be retried.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launch, readWav } = require('./lib/browser.js');
const { pageStubs } = require('./lib/stubs.js');

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

async function begin(page) {
  await page.click('#wakeBtn');
  await page.waitForFunction(() => node !== null && document.getElementById('wake').hidden, null, { timeout: 10000 });
}

// Records for a while; returns the parsed file and the frames the page captured.
async function record(page, seconds) {
  await page.click('#rec');
  assert.equal(await page.textContent('#rec'), 'Stop + save');
  assert.ok(await page.evaluate(() => document.getElementById('rec').classList.contains('hot')));
  await page.waitForTimeout(seconds * 1000);
  const got = page.waitForEvent('download', { timeout: 15000 });
  const captured = await page.evaluate(() => {
    const n = rec.captured;
    document.getElementById('rec').click();
    return n;
  });
  const dl = await got;
  assert.match(dl.suggestedFilename(), /^gorrakin-\d{8}-\d{6}\.wav$/);
  const wav = readWav(fs.readFileSync(await dl.path()));
  assert.equal(await page.textContent('#rec'), 'Record');
  return { wav, captured, rate: await page.evaluate(() => ctx.sampleRate) };
}

function checkHeader(wav, rate) {
  assert.equal(wav.format, 1);
  assert.equal(wav.channels, 2);
  assert.equal(wav.bits, 16);
  assert.equal(wav.rate, rate);
  assert.equal(wav.byteRate, 4 * rate);
  assert.equal(wav.blockAlign, 4);
  assert.equal(wav.dataSize, 4 * wav.frames);
  assert.equal(wav.riffSize, 36 + 4 * wav.frames);
  assert.equal(wav.dataOffset, 44);
}

function peak(wav, from = 0, to = wav.frames) {
  let m = 0;
  for (const ch of wav.data) for (let i = from; i < to; i++) m = Math.max(m, Math.abs(ch[i]));
  return m;
}

test('Begin starts the worklet; a held note sounds and Record saves it dry and in a space', async () => {
  const { page, errors, context } = await b.newPage({ init: pageStubs });
  try {
    assert.equal(await page.evaluate(() => IN_DAW), false);
    // a note before audio runs is dropped; a parameter set before is heard once it runs
    await page.evaluate(() => { send({ t: 'on', n: 60, v: 100 }); setParam('pitch', 900); setParam('lungs', 30); });
    assert.equal(await page.evaluate(() => ctx), null);
    await begin(page);
    // telemetry arrives from the worklet
    await page.waitForFunction(() => Array.isArray(tele.st) && tele.st.length === 264, null, { timeout: 10000 });
    // the early note was not sounded; the early pitch is the one heard (Wyvern's own is 380 Hz, DEF 150)
    await page.waitForTimeout(300);
    assert.ok(await page.evaluate(() => tele.ps <= 0.0005), 'the note sent before Begin is silent');
    await page.evaluate(() => send({ t: 'on', n: 60, v: 100 }));
    await page.waitForFunction(() => tele.ps > 0.0005 && tele.f0 > 0, null, { timeout: 10000 });
    await page.waitForTimeout(400);
    const f0s = [];
    for (let i = 0; i < 5; i++) {
      f0s.push(await page.evaluate(() => tele.f0));
      await page.waitForTimeout(100);
    }
    for (const f of f0s) assert.ok(f > 700 && f < 1400, 'pitch 900 set before Begin is heard: ' + f0s);
    await page.evaluate(() => send({ t: 'off', n: 60 }));

    // dry: the file is exactly what was captured
    await page.evaluate(() => { place.on = false; place.key = 'Dry'; placeBuild(false); });
    assert.equal(await page.evaluate(() => place.active()), false);
    await page.evaluate(() => send({ t: 'on', n: 60, v: 110 }));
    await page.waitForFunction(() => tele.ps > 0.0005, null, { timeout: 10000 });
    const dry = await record(page, 0.8);
    checkHeader(dry.wav, dry.rate);
    assert.ok(dry.captured > 0);
    assert.equal(dry.wav.frames, dry.captured);
    assert.ok(peak(dry.wav) > 0.01, 'the voice is heard');

    // in a space: at least as long as captured, and its end is where both channels went quiet
    await page.evaluate(() => { place.on = true; place.key = 'Pine Forest'; placeBuild(false); });
    assert.equal(await page.evaluate(() => place.active()), true);
    const irLen = await page.evaluate(() => place.conv.buffer.length);
    await page.evaluate(() => { send({ t: 'off', n: 60 }); send({ t: 'on', n: 60, v: 110 }); });
    await page.waitForFunction(() => tele.ps > 0.0005, null, { timeout: 10000 });
    const wet = await record(page, 0.6);
    checkHeader(wet.wav, wet.rate);
    assert.ok(wet.wav.frames >= wet.captured);
    assert.ok(wet.wav.frames <= wet.captured + irLen);
    assert.ok(peak(wet.wav) > 0.01);
    if (wet.wav.frames > wet.captured) {
      // the last frame kept is still above 1e-4 in one channel (3 in 16-bit steps)
      assert.ok(peak(wet.wav, wet.wav.frames - 1) >= 3 / 32768);
    }

    // a space that cannot be rendered offline leaves the take dry rather than lost
    await page.evaluate(() => { window.OfflineAudioContext = function () { throw new Error('no offline audio'); }; });
    const fallback = await record(page, 0.3);
    assert.equal(fallback.wav.frames, fallback.captured);
    assert.ok(peak(fallback.wav) > 0.01);

    // stopping a take that captured nothing saves nothing
    let saved = false;
    page.once('download', () => { saved = true; });
    await page.evaluate(() => { recToggle(); recToggle(); });
    await page.waitForTimeout(300);
    assert.equal(saved, false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('values that are not finite numbers reaching params are not played', async () => {
  const { page, errors, context } = await b.newPage({ init: pageStubs });
  try {
    await begin(page);
    await page.evaluate(() => { place.on = false; place.key = 'Dry'; placeBuild(false); });
    // as a restored state or a file would bring them, then sent whole
    await page.evaluate(() => {
      setParam('lungs', 30);
      params.pitch = 'loud';
      params.gain = Infinity;
      params.size = null;
      params.power = NaN;
      params.shape = 'ape';
      send({ t: 'p', p: params });
      send({ t: 'on', n: 60, v: 110 });
    });
    await page.waitForFunction(() => tele.ps > 0.0005 && isFinite(tele.f0) && tele.f0 > 0, null, { timeout: 10000 });
    const { wav } = await record(page, 0.6);
    const p = peak(wav);
    assert.ok(p > 0.01 && p < 1, 'the voice keeps its last good values: ' + p);
    const f0 = await page.evaluate(() => tele.f0);
    assert.ok(f0 > 50 && f0 < 400, 'pitch stays near the default: ' + f0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a voice at rest sends one telemetry message; a parameter or a note wakes it at once', async () => {
  const { page, errors, context } = await b.newPage({ init: pageStubs });
  try {
    await begin(page);
    await page.evaluate(() => {
      place.on = false; place.key = 'Dry'; placeBuild(false);
      window.__teles = 0;
      node.port.addEventListener('message', (e) => { if (e.data && e.data.t === 'tele') window.__teles++; });
    });
    await page.waitForTimeout(1500);
    await page.evaluate(() => { window.__teles = 0; });
    await page.waitForTimeout(1000);
    assert.ok(await page.evaluate(() => window.__teles) <= 1, 'telemetry at rest');
    // a parameter wakes the voice too; at rest again, it is quiet
    await page.evaluate(() => { window.__teles = 0; setParam('pitch', 300); });
    await page.waitForFunction(() => window.__teles >= 1, null, { timeout: 5000 });
    await page.evaluate(() => { setParam('lungs', 30); send({ t: 'on', n: 60, v: 110 }); });
    await page.waitForFunction(() => tele.ps > 0.0005, null, { timeout: 5000 });
    await page.evaluate(() => { window.__teles = 0; });
    await page.waitForTimeout(500);
    assert.ok(await page.evaluate(() => window.__teles) >= 8, 'telemetry while it sounds');
    const { wav } = await record(page, 0.5);
    assert.ok(peak(wav) > 0.01, 'the note is heard');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('while the voice rests its gate is shut; it opens before any message leaves, and a stale report is ignored', async () => {
  const { page, errors, context } = await b.newPage({ init: pageStubs });
  try {
    await begin(page);
    await page.waitForFunction(() => gateShut && gate.gain.value === 0, null, { timeout: 5000 });
    // the gain the voice meets as each message leaves
    await page.evaluate(() => {
      window.__gains = [];
      const p = node.port.postMessage.bind(node.port);
      node.port.postMessage = (m) => { window.__gains.push([m.t, gate.gain.value]); p(m); };
    });
    await page.evaluate(() => setParam('pitch', 250));
    await page.waitForFunction(() => gateShut, null, { timeout: 5000 });
    await page.evaluate(() => { setParam('lungs', 30); send({ t: 'on', n: 60, v: 110 }); });
    assert.deepEqual(await page.evaluate(() => window.__gains), [['p', 1], ['p', 1], ['on', 1]]);
    // what the voice plays passes the gate: the analyser after it hears the note
    await page.waitForFunction(() => {
      const a = new Uint8Array(analyser.frequencyBinCount);
      analyser.getByteFrequencyData(a);
      return a.some((v) => v > 0);
    }, null, { timeout: 5000 });
    // a report from before the last message leaves the gate open
    const r = await page.evaluate(() => {
      onNodeMessage({ data: { t: 'rest', taken: posted - 1 } });
      return [gateShut, gate.gain.value];
    });
    assert.deepEqual(r, [false, 1]);
    await page.evaluate(() => send({ t: 'off', n: 60 }));
    await page.waitForFunction(() => gateShut, null, { timeout: 15000 });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// Each suspension with what the analyser last heard then (the 4096 frames before it).
function watchSleeps() {
  window.__sleeps = [];
  const real = ctx.suspend.bind(ctx);
  ctx.suspend = () => {
    const a = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(a);
    window.__sleeps.push(a.reduce((m, x) => Math.max(m, Math.abs(x)), 0));
    return real();
  };
}

test('a silent context is suspended once the space has rung out, never while recording, and the next message resumes it', async () => {
  const { page, errors, context } = await b.newPage({ init: pageStubs });
  try {
    await begin(page);
    await page.evaluate(watchSleeps);
    await page.evaluate(() => { place.on = true; place.key = 'Great Hall'; placeBuild(false); });
    await page.waitForFunction(() => ctx.state === 'suspended', null, { timeout: 15000 });
    // a note resumes it and is heard
    await page.evaluate(() => { setParam('lungs', 30); send({ t: 'on', n: 60, v: 110 }); });
    await page.waitForFunction(() => ctx.state === 'running' && tele.ps > 0.0005, null, { timeout: 5000 });
    await page.waitForTimeout(600);
    await page.evaluate(() => send({ t: 'off', n: 60 }));
    // the voice rests while the hall still rings: the context runs on until the tail has ended
    const ringing = await page.evaluate(() => new Promise((resolve) => {
      const look = () => {
        if (!gateShut) return setTimeout(look, 5);
        const a = new Float32Array(analyser.fftSize);
        analyser.getFloatTimeDomainData(a);
        resolve(a.reduce((m, x) => Math.max(m, Math.abs(x)), 0));
      };
      look();
    }));
    assert.ok(ringing > 1e-4, 'the tail rings when the voice rests: ' + ringing);
    await page.waitForFunction(() => ctx.state === 'suspended', null, { timeout: 25000 });
    assert.deepEqual(await page.evaluate(() => window.__sleeps), [0, 0], 'nothing was heard when it was suspended');
    // a take starts it and keeps it running through its silence, which the file keeps
    await page.click('#rec');
    await page.waitForFunction(() => ctx.state === 'running', null, { timeout: 5000 });
    await page.waitForTimeout(await page.evaluate(() => SLEEP_MS + 1000));
    assert.deepEqual(await page.evaluate(() => [ctx.state, window.__sleeps.length, rec.captured > SLEEP_MS / 1000 * ctx.sampleRate]),
      ['running', 2, true], 'no suspension while recording, and the take keeps its silence');
    const saved = page.waitForEvent('download', { timeout: 15000 });
    await page.click('#rec');
    assert.ok(readWav(fs.readFileSync(await (await saved).path())).frames > 0);
    await page.waitForFunction(() => ctx.state === 'suspended', null, { timeout: 15000 });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a browser that will not resume a suspended context without a click gets the start screen back', async () => {
  const { page, errors, context } = await b.newPage({ init: pageStubs });
  try {
    await begin(page);
    await page.evaluate(() => { place.on = false; place.key = 'Dry'; placeBuild(false); });
    await page.waitForFunction(() => ctx.state === 'suspended', null, { timeout: 15000 });
    await page.evaluate(() => {
      ctx.resume = () => new Promise(() => {});
      setParam('lungs', 30);
      send({ t: 'on', n: 60, v: 110 });
    });
    await page.waitForFunction(() => !document.getElementById('wake').hidden, null, { timeout: 5000 });
    // the click resumes it, and the note waiting for it is played
    await page.evaluate(() => { delete ctx.resume; });
    await page.click('#wakeBtn');
    await page.waitForFunction(() => ctx.state === 'running' && document.getElementById('wake').hidden &&
      tele.ps > 0.0005, null, { timeout: 5000 });
    await page.evaluate(() => allNotesOff());
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the page starts its worklet opened straight from disk', async () => {
  const { page, errors, context } = await b.newPage({ init: pageStubs, url: b.fileUrl });
  try {
    assert.match(page.url(), /^file:/);
    await begin(page);
    await page.evaluate(() => send({ t: 'on', n: 60, v: 100 }));
    await page.waitForFunction(() => tele.ps > 0.0005, null, { timeout: 10000 });
    // a suspended context comes back with the next wake; the graph is not built twice
    await page.evaluate(() => { window.__node = node; });
    await page.evaluate(() => ctx.suspend());
    assert.equal(await page.evaluate(() => ctx.state), 'suspended');
    await page.evaluate(() => wake());
    await page.waitForFunction(() => ctx.state === 'running', null, { timeout: 5000 });
    assert.equal(await page.evaluate(() => node === window.__node), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('audio that cannot start says so, and a later click tries again', async () => {
  const failFirst = () => {
    const Real = window.AudioContext;
    let tries = 0;
    window.AudioContext = function (opts) {
      tries++;
      if (tries === 1) throw new Error('no audio device');
      return new Real(opts);
    };
    window.__tries = () => tries;
  };
  const { page, context } = await b.newPage({ init: [pageStubs, failFirst].map((f) => `(${f})();`).join('') });
  try {
    await page.click('#wake .big');
    assert.equal(await page.textContent('#wakeErr'), 'Audio could not start: no audio device');
    assert.equal(await page.evaluate(() => document.getElementById('wake').hidden), false);
    assert.equal(await page.evaluate(() => ctx), null);
    await begin(page);
    assert.equal(await page.evaluate(() => window.__tries()), 2);
    assert.equal(await page.textContent('#wakeErr'), '');
  } finally {
    await context.close();
  }

  // the module: a data URL that fails falls back to a Blob URL; both failing fails the start,
  // closes the context, and the next click starts afresh
  const moduleFails = (n) => {
    const real = AudioWorklet.prototype.addModule;
    const urls = [];
    AudioWorklet.prototype.addModule = function (url) {
      urls.push(url.slice(0, 5));
      if (urls.length <= n) return Promise.reject(new Error('module refused'));
      return real.call(this, url);
    };
    window.__urls = urls;
  };
  for (const n of [1, 2]) {
    const init = `(${pageStubs})();(${moduleFails})(${n});`;
    const { page: p2, context: c2 } = await b.newPage({ init });
    try {
      if (n === 1) {
        await begin(p2);
        assert.deepEqual(await p2.evaluate(() => window.__urls), ['data:', 'blob:']);
      } else {
        await p2.click('#wakeBtn');
        await p2.waitForFunction(() => document.getElementById('wakeErr').textContent !== '');
        assert.equal(await p2.textContent('#wakeErr'), 'Audio could not start: module refused');
        assert.equal(await p2.evaluate(() => ctx === null && node === null), true);
        await begin(p2);
        assert.deepEqual(await p2.evaluate(() => window.__urls), ['data:', 'blob:', 'data:']);
      }
    } finally {
      await c2.close();
    }
  }
});

const CEILING = 0.891250908374786376953125;

// The voice of one preset rendered by the page's model in the page, for the given notes held.
function renderVoiceInPage(page, preset, notes, seconds) {
  return page.evaluate(([i, notes, seconds]) => {
    const rate = ctx.sampleRate;
    const p = Object.assign({}, dspModel.DEF, GORRAKIN_PRESETS[i].p, { distance: 0 });
    const e = new dspModel.Engine(rate);
    e.setParams(p);
    for (const n of notes) e.noteOn(n, 110);
    const len = Math.round(seconds * rate / 128) * 128;
    const L = new Float32Array(len), R = new Float32Array(len);
    for (let at = 0; at < len; at += 128) e.render(L.subarray(at, at + 128), R.subarray(at, at + 128), 128);
    window.__voice = [L, R];
    return len;
  }, [preset, notes, seconds]);
}

test('the output is limited at -1 dBFS: Roar on key 60 for every built-in creature and the Hive Queen chord in Pine Forest at 30 %', async () => {
  const { page, errors, context } = await b.newPage({ init: pageStubs });
  try {
    await begin(page);
    assert.deepEqual(await page.evaluate(() => [place.key, place.mix, place.active()]), ['Pine Forest', 0.3, true]);
    // a recording stands in for the heard output: the take mixed with the space, then limited
    await page.evaluate(() => {
      window.__files = [];
      window.wavDownload = (parts) => { window.__files.push(new Blob(parts)); };
    });
    const cases = [];
    for (let i = 0; i < 19; i++) cases.push([i, [60, 36]]);
    cases.push([15, [60, 64, 67]]);
    const peaks = [];
    for (const [i, notes] of cases) {
      await renderVoiceInPage(page, i, notes, 2.5);
      const got = await page.evaluate(async () => {
        const [L, R] = window.__voice;
        const mixed = await recMix(L, R, ctx.sampleRate);
        let before = 0;
        for (const ch of mixed) for (const v of ch) before = Math.max(before, Math.abs(v));
        const r = recStart(ctx.sampleRate);
        recPush(r, L, R);
        await recFinish(r);
        const buf = new DataView(await window.__files.pop().arrayBuffer());
        let after = 0;
        for (let at = 44; at < buf.byteLength; at += 2) after = Math.max(after, Math.abs(buf.getInt16(at, true)));
        return { before, after: after / 32767, frames: (buf.byteLength - 44) / 4 };
      });
      peaks.push([i, notes.length, got.before]);
      assert.ok(got.after <= CEILING, `preset ${i}, notes ${notes}: the file peaks at ${got.after}`);
    }
    // the cases do go over full scale before the limiter, so the bound above is the limiter's doing
    assert.ok(peaks.filter((x) => x[2] > 1).length >= 10, 'sums over 1: ' + JSON.stringify(peaks));

    // live: what reaches the destination is the limiter's output; a tap on the dry and wet sum and one
    // on the limiter's output see the same chord
    await page.evaluate(async () => {
      const tap = 'registerProcessor("peak-tap", class extends AudioWorkletProcessor { process(i) {' +
        ' let m = 0; for (const ch of i[0]) for (const v of ch) m = Math.max(m, Math.abs(v));' +
        ' this.port.postMessage(m); return true; } });';
      await ctx.audioWorklet.addModule('data:text/javascript;base64,' + btoa(tap));
      window.__peak = { sum: 0, out: 0 };
      const sum = new AudioWorkletNode(ctx, 'peak-tap', { numberOfOutputs: 0 });
      const out = new AudioWorkletNode(ctx, 'peak-tap', { numberOfOutputs: 0 });
      sum.port.onmessage = (e) => { window.__peak.sum = Math.max(window.__peak.sum, e.data); };
      out.port.onmessage = (e) => { window.__peak.out = Math.max(window.__peak.out, e.data); };
      place.dry.connect(sum);
      place.wet.connect(sum);
      limiter.connect(out);
      const p = Object.assign({}, dspModel.DEF, GORRAKIN_PRESETS[15].p, { distance: 0, gain: 1.5, lungs: 30 });
      send({ t: 'p', p: p });
      for (const n of [60, 64, 67]) send({ t: 'on', n: n, v: 127 });
    });
    await page.waitForFunction(() => window.__peak.sum > 1.2, null, { timeout: 15000 });
    await page.waitForTimeout(500);
    const live = await page.evaluate(() => window.__peak);
    assert.ok(live.out > 0.5 && live.out <= CEILING, 'live output peak ' + JSON.stringify(live));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a take is written segment by segment in bounded memory, and the file equals the take written whole', async () => {
  const { page, errors, context } = await b.newPage({ init: pageStubs });
  try {
    await begin(page);
    await page.evaluate(() => {
      window.__files = [];
      window.wavDownload = (parts) => { window.__files.push(new Blob(parts)); };
      // keep a copy of what the worklet hands over, to write it again in one piece
      window.__takeL = []; window.__takeR = [];
      const push = recPush;
      window.recPush = (r, l, rr) => { window.__takeL.push(l.slice()); window.__takeR.push(rr.slice()); push(r, l, rr); };
      recSegment = 4096;
      send({ t: 'p', p: Object.assign({}, params, { lungs: 30 }) });
      send({ t: 'on', n: 60, v: 110 });
    });
    for (const space of [true, false]) {
      await page.evaluate((on) => {
        window.__takeL = []; window.__takeR = [];
        place.on = on; place.key = on ? 'Pine Forest' : 'Dry'; placeBuild(false);
      }, space);
      // each segment is mixed at the gains of its time: the take starts once they have glided to
      // their targets, so the segments and the whole take are mixed alike
      await page.waitForFunction(() => {
        const g = [place.dry.gain.value, place.wet.gain.value];
        const still = window.__gains !== undefined && g[0] === window.__gains[0] && g[1] === window.__gains[1];
        window.__gains = g;
        return still;
      }, null, { polling: 100, timeout: 10000 });
      assert.equal(await page.evaluate(() => place.active()), space);
      await page.evaluate(() => recToggle());
      // while it records, the page holds one segment and one tail, whatever the length so far
      let most = 0;
      for (let i = 0; i < 8; i++) {
        await page.waitForTimeout(150);
        const held = await page.evaluate(() => ({
          seg: rec.L.length, tail: rec.carryL.length, ir: place.conv.buffer ? place.conv.buffer.length : 0,
          captured: rec.captured, parts: rec.parts.length, blobs: rec.parts.every((x) => x instanceof Blob)
        }));
        assert.equal(held.seg, 4096);
        assert.ok(held.tail <= held.ir + 4096, JSON.stringify(held));
        assert.ok(held.blobs);
        most = Math.max(most, held.captured);
      }
      assert.ok(most > 10 * 4096, 'many segments were written: ' + most);
      await page.evaluate(() => recToggle());
      await page.waitForFunction(() => window.__files.length === 1, null, { timeout: 15000 });
      const cmp = await page.evaluate(async () => {
        const join = (list) => {
          let n = 0; for (const x of list) n += x.length;
          const out = new Float32Array(n); let at = 0;
          for (const x of list) { out.set(x, at); at += x.length; }
          return out;
        };
        const L = join(window.__takeL), R = join(window.__takeR);
        const seg = new DataView(await window.__files.pop().arrayBuffer());
        recSegment = L.length + 1;
        const r = recStart(ctx.sampleRate);
        recPush(r, L, R);
        await recFinish(r);
        recSegment = 4096;
        const whole = new DataView(await window.__files.pop().arrayBuffer());
        let worst = 0, header = true;
        for (let at = 0; at < 44; at++) header = header && seg.getUint8(at) === whole.getUint8(at);
        const len = Math.min(seg.byteLength, whole.byteLength);
        for (let at = 44; at < len; at += 2) worst = Math.max(worst, Math.abs(seg.getInt16(at, true) - whole.getInt16(at, true)));
        return { captured: L.length, frames: (seg.byteLength - 44) / 4, wholeFrames: (whole.byteLength - 44) / 4,
          frameField: seg.getUint32(40, true) / 4, header, worst };
      });
      assert.equal(cmp.frames, cmp.wholeFrames, JSON.stringify(cmp));
      assert.equal(cmp.frameField, cmp.frames);
      assert.ok(cmp.header);
      if (!space) assert.equal(cmp.frames, cmp.captured, 'a dry take is exactly as long as captured');
      else assert.ok(cmp.frames >= cmp.captured);
      // the segments' reverb tails add up as the whole take's (float rounding: one 16-bit step at most)
      assert.ok(cmp.worst <= 1, 'largest difference ' + cmp.worst);
    }
    // a take of exactly three segments in a space still ends with its reverb tail
    await page.evaluate(() => { place.on = true; place.key = 'Pine Forest'; placeBuild(false); });
    await page.waitForTimeout(400);  // the gains glide to their targets first
    const exact = await page.evaluate(async () => {
      const n = 3 * 4096;
      const L = new Float32Array(n), R = new Float32Array(n);
      for (let i = 0; i < n; i += 1000) { L[i] = 0.9; R[i] = -0.7; }
      const lengths = [];
      for (const seg of [4096, n + 1]) {
        recSegment = seg;
        const r = recStart(ctx.sampleRate);
        recPush(r, L, R);
        await recFinish(r);
        lengths.push((await window.__files.pop().arrayBuffer()).byteLength / 4 - 11);
      }
      recSegment = 4096;
      return { n, lengths };
    });
    assert.equal(exact.lengths[0], exact.lengths[1], JSON.stringify(exact));
    assert.ok(exact.lengths[0] > exact.n + 1000, JSON.stringify(exact));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a take that reaches the longest a WAV file holds stops, is saved and says so', async () => {
  const { page, errors, context } = await b.newPage({ init: pageStubs });
  try {
    await begin(page);
    const got = await page.evaluate(async () => {
      window.__files = [];
      window.wavDownload = (parts) => { window.__files.push(new Blob(parts)); };
      recToggle();
      // as if hours had been recorded: the next block reaches the limit
      rec.captured = WAV_MAX_FRAMES - 60 * ctx.sampleRate - 64;
      const r = rec;
      recPush(r, new Float32Array(128), new Float32Array(128));
      const b = document.getElementById('rec');
      const stopped = { recOn, text: b.textContent, title: b.title };
      await r.chain;
      await new Promise((ok) => setTimeout(ok, 50));
      recToggle();
      const again = b.title;
      recToggle();
      return { stopped, files: window.__files.length, again };
    });
    assert.equal(got.stopped.recOn, false);
    assert.equal(got.stopped.text, 'Record');
    assert.match(got.stopped.title, /longest a WAV file/);
    assert.equal(got.files, 1);
    assert.equal(got.again, '', 'a new take clears the message');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
