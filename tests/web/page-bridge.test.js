'use strict';
// The bridge in Chromium against a stand-in for JUCE's native integration object: what the page sends
// to the native side, in which order, and what it does with the batches that come back.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, WEB } = require('./lib/browser');

const BRIDGE = fs.readFileSync(path.join(WEB, 'bridge.js'), 'utf8');

// Runs before the page's scripts: the start-up global, a backend that keeps every event as JSON (as the
// native side receives it) and lets the test send "fromPlugin" events, then the bridge itself.
function initScript(arg) {
  window.__GK__ = arg.gk;
  const listeners = {};
  window.__sent = [];
  window.__JUCE__ = {
    initialisationData: { inDaw: [arg.inDaw] },
    backend: {
      emitEvent(name, obj) {
        window.__sent.push({ name, at: performance.now(), o: JSON.parse(JSON.stringify(obj)) });
      },
      addEventListener(name, fn) {
        (listeners[name] = listeners[name] || []).push(fn);
        return [name, fn];
      },
    },
  };
  window.__fromPlugin = (m) => (listeners.fromPlugin || []).forEach((fn) => fn(JSON.parse(JSON.stringify(m))));
  // the rates of the page's own space builds, from before the bridge starts the audio graph
  window.__builds = [];
  document.addEventListener('DOMContentLoaded', () => {
    const real = GorrakinSpaces.build;
    GorrakinSpaces.build = function (sp, sr) { window.__builds.push(sr); return real.apply(this, arguments); };
  });
  (0, eval)(arg.bridge);
}

let h;
before(async () => {
  h = await launch();
});
after(async () => {
  if (h) await h.close();
});

async function open(gk, { inDaw = true } = {}) {
  const r = await h.newPage({ init: initScript, initArg: { gk, inDaw, bridge: BRIDGE } });
  await r.page.waitForFunction(() => window.__sent.some((e) => e.o.type === 'snap'));
  return r;
}
const sent = (page) => page.evaluate(() => window.__sent.map((e) => e.o));
const types = (list) => list.map((o) => (o.type === 'engine' ? 'engine ' + o.m.t : o.type));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));

const GK = { sr: 48000, standalone: false, saved: null, user: null };

test('start-up: engine p, place, hello, snap; the first snapshot is the default state; quiet when unchanged', async () => {
  const { page, errors, context } = await open(GK);
  await wait(1000);
  const list = await sent(page);
  const t = types(list);
  assert.deepEqual(t.slice(0, 4), ['engine p', 'place', 'hello', 'snap']);
  assert.equal(t.filter((x) => x === 'snap').length, 1, 'an unchanged state sends no further snapshot');
  assert.equal(t.filter((x) => x === 'place').length, 1, 'one place message for the whole start');

  const state = await page.evaluate(() => window.Gorrakin.getState());
  const first = list[t.indexOf('snap')];
  assert.deepEqual(first.s, state);
  assert.equal(first.s.name, 'Wyvern');
  assert.equal(first.user, null);
  assert.deepEqual(list[t.indexOf('place')].p, state.place);
  assert.deepEqual(list[0].m.p, state.params);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a change of the user-presets text alone sends a snapshot; a change of the state sends one', async () => {
  const { page, context } = await open(GK);
  const count = async () => (await sent(page)).filter((o) => o.type === 'snap').length;
  await wait(500);
  assert.equal(await count(), 1);
  const text = await page.evaluate(() => {
    userPresets.push({ name: 'x', group: 'User presets', p: { pitch: 200 } });
    saveUser();
    return localStorage.getItem('gorrakin.user');
  });
  assert.ok(text.includes('"x"'));
  await page.waitForFunction(() => window.__sent.filter((e) => e.o.type === 'snap').length === 2, null, { timeout: 2000 });
  const snaps = (await sent(page)).filter((o) => o.type === 'snap');
  assert.equal(snaps[1].user, text);
  assert.deepEqual(snaps[1].s, snaps[0].s);

  await page.evaluate(() => setUser('pitch', 333));
  await page.waitForFunction(() => window.__sent.filter((e) => e.o.type === 'snap').length === 3, null, { timeout: 2000 });
  const last = (await sent(page)).filter((o) => o.type === 'snap')[2];
  assert.equal(last.s.params.pitch, 333);
  const engine = (await sent(page)).filter((o) => o.type === 'engine' && o.m.t === 'p');
  assert.ok(engine.some((o) => o.m.p.pitch === 333), 'the edit reached the engine');
  await context.close();
});

test('each change reaches the session at once: an edit in the turn it reaches the engine, a preset save, a shift', async () => {
  const { page, context } = await open(GK);
  await wait(100);
  const r = await page.evaluate(async () => {
    const since = (n) => window.__sent.slice(n).map((e) => e.o);
    let n = window.__sent.length;
    setUser('pitch', 333);
    await Promise.resolve();
    const edit = since(n);

    n = window.__sent.length;
    document.getElementById('userName').value = 'Right Away';
    document.getElementById('uSave').click();
    await new Promise((res) => setTimeout(res, 0));
    const saved = since(n).filter((o) => o.type === 'snap');

    n = window.__sent.length;
    document.querySelector('#kbShift button[data-v="12"]').click();
    await new Promise((res) => setTimeout(res, 0));
    const shifted = since(n).filter((o) => o.type === 'snap');
    return { edit, saved, shifted };
  });
  assert.deepEqual(r.edit.map((o) => o.type), ['engine', 'snap'], 'one snapshot, right after the engine message');
  assert.equal(r.edit[0].m.p.pitch, 333);
  assert.equal(r.edit[1].s.params.pitch, 333);
  assert.equal(r.saved.length, 1);
  assert.ok(r.saved[0].user.includes('Right Away'));
  assert.equal(r.shifted.length, 1);
  assert.equal(r.shifted[0].s.kbShift, 12);
  await context.close();
});

test('the page load number comes back on hello, snap and place', async () => {
  const { page, context } = await open({ ...GK, load: 7 });
  await page.evaluate(() => { place.dry.gain.value = 0.5; });
  await wait(100);
  const list = await sent(page);
  for (const type of ['hello', 'snap', 'place']) {
    const got = list.filter((o) => o.type === type);
    assert.ok(got.length > 0, type);
    assert.ok(got.every((o) => o.load === 7), type);
  }
  await context.close();
});

test('the page going away sends no panic (the native side releases only its keys); a panic otherwise passes', async () => {
  const { page, context } = await open(GK);
  const r = await page.evaluate(() => {
    const n = window.__sent.length;
    window.dispatchEvent(new PageTransitionEvent('pagehide'));
    const hidden = window.__sent.slice(n).map((e) => e.o);
    window.dispatchEvent(new PageTransitionEvent('pageshow'));
    const m = window.__sent.length;
    node.port.postMessage({ t: 'panic' });
    return { hidden, panic: window.__sent.slice(m).map((e) => e.o) };
  });
  assert.deepEqual(r.hidden.filter((o) => o.type === 'engine' && o.m.t === 'panic'), []);
  assert.deepEqual(r.panic, [{ type: 'engine', m: { t: 'panic' } }]);
  await context.close();
});

test('the saved state is in the first engine message and the first space build', async () => {
  const base = await open(GK);
  const saved = await base.page.evaluate(() => {
    const s = window.Gorrakin.getState();
    s.params.pitch = 380;
    s.place.sel = 'Deep Lair';
    s.place.mix = 0.6;
    s.kbShift = 12;
    return s;
  });
  await base.context.close();

  const { page, context, errors } = await open({ ...GK, saved });
  await wait(500);
  const list = await sent(page);
  const t = types(list);
  assert.deepEqual(t.slice(0, 4), ['engine p', 'place', 'hello', 'snap']);
  assert.equal(list[0].m.p.pitch, 380, 'no default creature before the saved one');
  const places = list.filter((o) => o.type === 'place');
  assert.equal(places.length, 1, 'no extra space built for the default place');
  assert.equal(places[0].p.sel, 'Deep Lair');
  assert.equal(places[0].p.mix, 0.6);
  const snap = list.find((o) => o.type === 'snap');
  assert.equal(snap.s.params.pitch, 380);
  assert.equal(snap.s.kbShift, 12);
  assert.deepEqual(errors, []);
  await context.close();
});

test('user presets from the file reach the page storage; no file clears it', async () => {
  const text = '[{"name":"Mine","params":{}}]';
  const a = await open({ ...GK, user: text });
  assert.equal(await a.page.evaluate(() => localStorage.getItem('gorrakin.user')), text);
  const snap = (await sent(a.page)).find((o) => o.type === 'snap');
  assert.equal(snap.user, text);
  await a.context.close();

  const b = await open(GK, {
    // storage that already holds something: the file's absence wins
  });
  assert.equal(await b.page.evaluate(() => localStorage.getItem('gorrakin.user')), null);
  await b.context.close();
});

test('presets saved while storage refuses writes still reach the processor in the snapshots', async () => {
  const { page, context, errors } = await h.newPage({
    init: (arg) => {
      Storage.prototype.setItem = function () {
        throw new DOMException('full', 'QuotaExceededError');
      };
      (0, eval)('(' + arg.initSource + ')')(arg);
    },
    initArg: { gk: GK, inDaw: true, bridge: BRIDGE, initSource: initScript.toString() },
  });
  await page.waitForFunction(() => window.__sent.some((e) => e.o.type === 'snap'));
  await page.evaluate(() => {
    document.getElementById('userName').value = 'Kept Anyway';
    document.getElementById('uSave').click();
  });
  await page.waitForFunction(() => window.__sent.some((e) => e.o.type === 'snap' && e.o.user && e.o.user.includes('Kept Anyway')), null, { timeout: 3000 });
  assert.deepEqual(errors, []);
  await context.close();
});

test('replacements: recording dropped, no offline context, MIDI names the host, space changes coalesce', async () => {
  const { page, context } = await open(GK);
  const r = await page.evaluate(async () => {
    const before = window.__sent.length;
    node.port.postMessage({ t: 'rec', on: true });
    node.port.postMessage({ t: 'on', n: 60, v: 100 });
    const afterPosts = window.__sent.slice(before).map((e) => e.o);
    let offline = null;
    try {
      new OfflineAudioContext(2, 100, 48000);
    } catch (e) {
      offline = e.message;
    }
    const access = await navigator.requestMIDIAccess();
    const names = [...access.inputs.values()].map((i) => i.name);
    const n0 = window.__sent.length;
    place.dry.gain.value = 0.5;
    place.wet.gain.setValueAtTime(0.25, 0);
    await new Promise((res) => setTimeout(res, 50));
    const placeMsgs = window.__sent.slice(n0).filter((e) => e.o.type === 'place').length;
    const rec = getComputedStyle(document.getElementById('rec')).display;
    return { afterPosts, offline, names, placeMsgs, rec, wet: place.wet.gain.value };
  });
  assert.deepEqual(r.afterPosts, [{ type: 'engine', m: { t: 'on', n: 60, v: 100 } }]);
  assert.equal(r.offline, 'not in the plugin');
  assert.deepEqual(r.names, ['the host']);
  assert.equal(r.placeMsgs, 1);
  assert.equal(r.wet, 0.25);
  assert.equal(r.rec, 'none');
  await context.close();
});

test('inside the plug-in the page builds no space response: choosing, resizing and restoring send the place only', async () => {
  for (const sr of [48000, 192000]) {
    const { page, errors, context } = await open(Object.assign({}, GK, { sr }));
    await page.evaluate(() => { window.__n0 = window.__sent.length; });
    await page.click('#spacePick');
    await page.click('#spaceGrid .tile[data-key="Deep Lair"]');
    await wait(100);
    await page.evaluate(() => { place.size = 2; placeBuild(false); });
    await wait(100);
    await page.evaluate(() => {
      window.Gorrakin.setState({ place: { sel: 'Rainforest', on: true, mix: 0.5, size: 1.5, dist: 0, bright: 2 } });
    });
    await wait(300);
    const r = await page.evaluate(() => ({
      builds: window.__builds.filter((x) => x !== 6000),
      places: window.__sent.slice(window.__n0).filter((e) => e.o.type === 'place').map((e) => e.o.p.sel),
      active: place.active(),
    }));
    assert.deepEqual(r.builds, [], 'responses built by the page at ' + sr + ' Hz');
    assert.deepEqual(r.places, ['Deep Lair', 'Deep Lair', 'Rainforest']);
    assert.equal(r.active, true);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('batches: telemetry to the page, spectrum to the analyser, held keys shown and released', async () => {
  const { page, context } = await open(GK);
  const r = await page.evaluate(() => {
    const bytes = new Uint8Array(2048);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    const teleMsg = { t: 'tele', area: [1, 2, 3, 4, 5, 6, 7, 8], jaw: 0.4, lung: 0.5, ps: 0.01, f0: 222,
      amin: 0.1, eff: 0.3, growl: 0, inh: 0, st: new Array(264).fill(0) };
    window.__fromPlugin({ t: 'batch', list: [{ t: 'tele', d: teleMsg }, { t: 'spec', b: btoa(s) }, { t: 'held', n: [60, 62] }] });
    const got = new Uint8Array(analyser.frequencyBinCount);
    analyser.getByteFrequencyData(got);
    const spectrumSame = got.every((v, i) => v === bytes[i]);
    const down1 = [...document.querySelectorAll('.key.down')].map((k) => Number(k.dataset.n));
    window.__fromPlugin({ t: 'held', n: [62] });
    const down2 = [...document.querySelectorAll('.key.down')].map((k) => Number(k.dataset.n));
    window.__fromPlugin({ t: 'spec', b: btoa('abc') });
    analyser.getByteFrequencyData(got);
    const zeroed = got.every((v) => v === 0);
    window.__fromPlugin({ t: 'nonsense' });
    const rates = [ctx.sampleRate];
    window.__fromPlugin({ t: 'spec', b: btoa(s), sr: 96000 });
    rates.push(ctx.sampleRate);
    window.__fromPlugin({ t: 'spec', b: btoa(s) });
    rates.push(ctx.sampleRate);
    return { f0: tele.f0, jaw: tele.jaw, spectrumSame, down1, down2, zeroed, rates };
  });
  assert.equal(r.f0, 222);
  assert.equal(r.jaw, 0.4);
  assert.ok(r.spectrumSame);
  assert.deepEqual(r.down1.sort(), [60, 62]);
  assert.deepEqual(r.down2, [62]);
  assert.ok(r.zeroed, 'a spectrum of another length gives zeros');
  assert.deepEqual(r.rates, [48000, 96000, 96000], 'the rate the host prepared reaches the sonogram');
  await context.close();
});

test('computer-key captions hidden in the plug-in, shown standalone; Record hidden in both', async () => {
  for (const standalone of [false, true]) {
    const { page, context } = await open({ ...GK, standalone }, { inDaw: !standalone });
    const r = await page.evaluate(() => {
      const em = document.querySelector('.key em');
      return {
        em: em ? getComputedStyle(em).display : 'missing',
        rec: getComputedStyle(document.getElementById('rec')).display,
      };
    });
    assert.notEqual(r.em, 'missing');
    assert.equal(r.em === 'none', !standalone, 'captions with standalone ' + standalone);
    assert.equal(r.rec, 'none');
    const midi = await page.evaluate(async () => [...(await navigator.requestMIDIAccess()).inputs.values()][0].name);
    assert.equal(midi, standalone ? "the app's MIDI inputs (Options > Audio/MIDI Settings)" : 'the host');
    await context.close();
  }
});

test('an export becomes a save message; other link clicks stay normal clicks', async () => {
  const { page, context } = await open(GK);
  const downloads = [];
  page.on('download', (d) => downloads.push(d.suggestedFilename()));
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.href = 'data:text/plain,hello';
    a.setAttribute('download', 'plain.txt');
    document.body.appendChild(a);
    a.click();
    a.remove();
  });
  await page.waitForEvent('download', { timeout: 5000 }).catch(() => {});
  assert.deepEqual(downloads, ['plain.txt'], 'a download of another address is the browser\'s own');

  await page.evaluate(() => document.getElementById('uExp').click());
  await page.waitForFunction(() => window.__sent.some((e) => e.o.type === 'save'));
  const save = (await sent(page)).find((o) => o.type === 'save');
  assert.match(save.name, /\.gorrakin\.json$/);
  const preset = JSON.parse(save.text);
  assert.equal(preset.group, 'User presets');
  assert.deepEqual(Object.keys(preset), ['name', 'group', 'p']);
  await wait(300);
  assert.deepEqual(downloads, ['plain.txt'], 'no browser download of the export');
  await context.close();
});

test('without a backend the page starts silent and sends nothing', async () => {
  const { page, context, errors } = await h.newPage({
    init: (arg) => {
      window.__GK__ = arg.gk;
      (0, eval)(arg.bridge);
    },
    initArg: { gk: GK, bridge: BRIDGE },
  });
  await wait(600);
  const r = await page.evaluate(() => ({ state: !!window.Gorrakin.getState(), node: !!node, ctx: ctx && ctx.state }));
  assert.deepEqual(r, { state: true, node: true, ctx: 'running' });
  assert.deepEqual(errors, []);
  await context.close();
});
