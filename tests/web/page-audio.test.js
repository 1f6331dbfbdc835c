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
    let n = 0;
    for (const x of recL) n += x.length;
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
    await page.evaluate(() => { send({ t: 'on', n: 60, v: 100 }); setParam('pitch', 180); setParam('lungs', 30); });
    assert.equal(await page.evaluate(() => ctx), null);
    await begin(page);
    // telemetry arrives from the worklet
    await page.waitForFunction(() => Array.isArray(tele.st) && tele.st.length === 264, null, { timeout: 10000 });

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
