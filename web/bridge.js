// Inside the plug-in and the standalone program: turns the page into the front end of the native engine.
// Loaded ahead of the page's own scripts; replaces Web Audio, Web MIDI and downloads, mirrors the user
// presets and the page state to the processor and hands the processor's batches to the page.
(function () {
  'use strict';

  var given = window.__GK__;
  var GK = {
    sr: given && typeof given.sr === 'number' && given.sr > 0 ? given.sr : 48000,
    standalone: !!(given && given.standalone),
    saved: given && given.saved ? given.saved : null,
    user: given && typeof given.user === 'string' ? given.user : null,
    // The native side's number for this page load; hello, snap and place carry it back.
    load: given && typeof given.load === 'number' ? given.load : 0
  };
  var USER_KEY = 'gorrakin.user';

  var node = null;
  var lastSnap = '';
  var spec = null;
  var hostDown = new Set();
  var placeTimer = null;
  var rate = GK.sr;        // the engine's rate; the spectrum tells when the host changes it
  var started = false;     // hello sent: changes are reported as they happen
  var snapQueued = false;
  var leaving = false;

  function backend() {
    var j = window.__JUCE__;
    return j && j.backend ? j.backend : undefined;
  }
  function toPlugin(o) {
    var b = backend();
    if (b && typeof b.emitEvent === 'function') b.emitEvent('toPlugin', o);
  }
  function api() {
    return window.Gorrakin;
  }

  // --- storage and user presets ---
  function memoryStore() {
    var items = new Map();
    return {
      getItem: function (k) { return items.has(String(k)) ? items.get(String(k)) : null; },
      setItem: function (k, v) { items.set(String(k), String(v)); },
      removeItem: function (k) { items.delete(String(k)); }
    };
  }
  // Every page of every instance shares the web view's storage, which nothing here keeps in step
  // with the presets file: the page keeps its presets in a store of its own, and the file, which the
  // native side merges, is what instances share.
  var store = memoryStore();
  try {
    Object.defineProperty(window, 'localStorage', { value: store, configurable: true });
  } catch (e2) { /* the page then keeps failing on its own storage */ }
  try {
    if (GK.user !== null) store.setItem(USER_KEY, GK.user);
    else store.removeItem(USER_KEY);
  } catch (e) { /* ignored */ }

  // --- style ---
  var styleText = '#rec { display: none !important; }';
  if (!GK.standalone) styleText += ' .key em { display: none; }';

  // --- Web Audio replacements: silent, keeping only what the page reads back ---
  function placeChanged() {
    clearTimeout(placeTimer);
    placeTimer = setTimeout(function () {
      placeTimer = null;
      var a = api();
      if (a && typeof a.getState === 'function') toPlugin({ type: 'place', p: a.getState().place, load: GK.load });
      if (started) snap();
    }, 0);
  }

  function Param(owner) {
    this._owner = owner;
    this._value = 1;
  }
  Object.defineProperty(Param.prototype, 'value', {
    get: function () { return this._value; },
    set: function (v) { this._value = v; if (this._owner) this._owner.changed(); }
  });
  Param.prototype.setValueAtTime = function (v) { this.value = v; return this; };
  Param.prototype.setTargetAtTime = function (v) { this.value = v; return this; };
  Param.prototype.linearRampToValueAtTime = function (v) { this.value = v; return this; };
  Param.prototype.cancelScheduledValues = function () { return this; };

  function connectTo(d) { return d; }
  function nothing() {}

  function Gain() { this.gain = new Param(this); }
  Gain.prototype.changed = function () { placeChanged(); };
  Gain.prototype.connect = connectTo;
  Gain.prototype.disconnect = nothing;

  function Convolver() {
    this.normalize = true;
    this._buffer = null;
  }
  Object.defineProperty(Convolver.prototype, 'buffer', {
    get: function () { return this._buffer; },
    set: function (b) { this._buffer = b; placeChanged(); }
  });
  Convolver.prototype.connect = connectTo;
  Convolver.prototype.disconnect = nothing;

  function Analyser() {
    this.fftSize = 4096;
    this.smoothingTimeConstant = 0;
    this.minDecibels = -100;
    this.maxDecibels = -30;
  }
  Object.defineProperty(Analyser.prototype, 'frequencyBinCount', {
    get: function () { return this.fftSize / 2; }
  });
  Analyser.prototype.getByteFrequencyData = function (a) {
    if (spec && spec.length === a.length) a.set(spec);
    else a.fill(0);
  };
  Analyser.prototype.getFloatFrequencyData = function (a) { a.fill(-120); };
  Analyser.prototype.getByteTimeDomainData = function (a) { a.fill(128); };
  Analyser.prototype.getFloatTimeDomainData = function (a) { a.fill(0); };
  Analyser.prototype.connect = connectTo;
  Analyser.prototype.disconnect = nothing;

  function Buffer(channels, length, sampleRate) {
    this.numberOfChannels = channels;
    this.length = length;
    this.sampleRate = sampleRate;
    this.duration = length / sampleRate;
    this._data = [];
    for (var c = 0; c < channels; c++) this._data.push(new Float32Array(length));
  }
  Buffer.prototype.getChannelData = function (c) { return this._data[c]; };
  Buffer.prototype.copyToChannel = function (source, c) {
    var d = this._data[c];
    d.set(source.length > d.length ? source.subarray(0, d.length) : source);
  };
  Buffer.prototype.copyFromChannel = function (destination, c) {
    var s = this._data[c];
    destination.set(s.length > destination.length ? s.subarray(0, destination.length) : s);
  };

  function resolved() { return Promise.resolve(); }

  function FakeContext() {
    this.baseLatency = 0;
    this.state = 'running';
    this.destination = { connect: nothing };
    this.audioWorklet = { addModule: resolved };
    // the processor builds every space's response itself; the page only sends the place settings
    this.nativeSpaces = true;
  }
  Object.defineProperty(FakeContext.prototype, 'currentTime', {
    get: function () { return performance.now() / 1000; }
  });
  Object.defineProperty(FakeContext.prototype, 'sampleRate', {
    get: function () { return rate; }
  });
  FakeContext.prototype.resume = resolved;
  FakeContext.prototype.suspend = resolved;
  FakeContext.prototype.close = resolved;
  FakeContext.prototype.createGain = function () { return new Gain(); };
  FakeContext.prototype.createConvolver = function () { return new Convolver(); };
  FakeContext.prototype.createAnalyser = function () { return new Analyser(); };
  FakeContext.prototype.createBuffer = function (c, l, r) { return new Buffer(c, l, r); };

  // The voice node's messages go to the native engine; any other worklet node (the output limiter)
  // stands for what the processor does itself and sends nothing.
  function FakeNode(context, name) {
    var voice = name === 'gorrakin';
    var port = {
      onmessage: null,
      start: nothing,
      postMessage: function (m) {
        if (!voice || !m || m.t === 'rec') return;
        // The native side releases the page's own keys when the page goes; a panic then would also
        // end the notes the host holds.
        if (leaving && m.t === 'panic') return;
        toPlugin({ type: 'engine', m: m });
        // What reaches the engine reaches the session in the same turn.
        if (m.t === 'p') snapSoon();
      }
    };
    this.port = port;
    if (voice) node = this;
  }
  FakeNode.prototype.connect = connectTo;
  FakeNode.prototype.disconnect = nothing;

  function NoOffline() { throw new Error('not in the plugin'); }

  window.AudioContext = FakeContext;
  window.webkitAudioContext = FakeContext;
  window.OfflineAudioContext = NoOffline;
  window.AudioWorkletNode = FakeNode;

  // --- Web MIDI: the host (or the program's device settings) is the input ---
  var midiName = GK.standalone ? 'the app\'s MIDI inputs (Options > Audio/MIDI Settings)' : 'the host';
  try {
    Object.defineProperty(navigator, 'requestMIDIAccess', {
      configurable: true,
      value: function () {
        var inputs = new Map();
        inputs.set('host', { name: midiName, onmidimessage: null });
        return Promise.resolve({ inputs: inputs, outputs: new Map(), onstatechange: null });
      }
    });
  } catch (e) { /* the page then finds no MIDI */ }

  // --- downloads of the page's exports become save requests ---
  var origClick = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    var name = this.getAttribute('download');
    var href = this.href || '';
    if (name && href.indexOf('blob:') === 0) {
      fetch(href)
        .then(function (r) { return r.text(); })
        .then(function (text) { toPlugin({ type: 'save', name: name, text: text }); })
        .catch(function (e) { console.error(e); });
      return;
    }
    return origClick.apply(this, arguments);
  };

  // --- what the processor sends ---
  function b64bytes(b) {
    var s = atob(String(b));
    var out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  function showHeld(list) {
    var now = new Set();
    if (Array.isArray(list)) list.forEach(function (n) { now.add(Number(n)); });
    hostDown.forEach(function (n) {
      if (!now.has(n)) {
        var k = document.querySelector('.key[data-n="' + n + '"]');
        if (k) k.classList.remove('down');
      }
    });
    now.forEach(function (n) {
      if (!hostDown.has(n)) {
        var k = document.querySelector('.key[data-n="' + n + '"]');
        if (k) k.classList.add('down');
      }
    });
    hostDown = now;
  }

  function onPlugin(m) {
    if (!m || typeof m !== 'object') return;
    if (m.t === 'batch') {
      if (Array.isArray(m.list)) m.list.forEach(onPlugin);
      return;
    }
    if (m.t === 'tele') {
      if (node && typeof node.port.onmessage === 'function') node.port.onmessage({ data: m.d });
      return;
    }
    if (m.t === 'spec') {
      try { spec = b64bytes(m.b); } catch (e) { spec = null; }
      if (typeof m.sr === 'number' && m.sr > 0) rate = m.sr;
      return;
    }
    if (m.t === 'held') showHeld(m.n);
  }

  // --- page state to the processor ---
  function snap() {
    var a = api();
    if (!a || typeof a.getState !== 'function') return;
    var s = a.getState();
    // The page's own copy of the user-presets text wins: it still holds presets that storage refused.
    var u = null;
    try { u = typeof a.userText === 'function' ? a.userText() : store.getItem(USER_KEY); } catch (e) { u = null; }
    if (u !== null && typeof u !== 'string') u = String(u);
    var j = JSON.stringify(s) + '\u0000' + String(u);
    if (j === lastSnap) return;
    lastSnap = j;
    toPlugin({ type: 'snap', s: s, user: u, load: GK.load });
  }

  // One snapshot at the end of this turn, however many changes it makes.
  function snapSoon() {
    if (!started || snapQueued) return;
    snapQueued = true;
    queueMicrotask(function () {
      snapQueued = false;
      snap();
    });
  }

  // After the page's own handlers of a click or a change (a preset saved, the keyboard shifted).
  function snapAfterInput() {
    if (started) setTimeout(snap, 0);
  }

  function applySaved() {
    var a = api();
    if (!GK.saved || !a || typeof a.setState !== 'function') return;
    try {
      a.setState(GK.saved);
    } catch (e) {
      console.error(e);
    }
  }

  // Registered ahead of the page's own listeners.
  window.addEventListener('pagehide', function () { leaving = true; });
  window.addEventListener('pageshow', function () { leaving = false; });

  document.addEventListener('DOMContentLoaded', function () {
    var st = document.createElement('style');
    st.textContent = styleText;
    document.head.appendChild(st);

    var b = backend();
    if (b && typeof b.addEventListener === 'function') b.addEventListener('fromPlugin', onPlugin);

    // The saved state goes in before the audio graph starts, so the first engine messages and the
    // first space build already carry it.
    applySaved();
    var wake = document.getElementById('wake');
    if (wake) wake.click();

    document.addEventListener('click', snapAfterInput, true);
    document.addEventListener('change', snapAfterInput, true);

    setTimeout(function () {
      toPlugin({ type: 'hello', load: GK.load });
      started = true;
      snap();
      setInterval(snap, 400);
    }, 30);
  });
})();
