'use strict';
// Stand-ins for page parts that other sections of app.js define (the space picker, the keyboard
// maps). Run before the page's scripts: where app.js defines the real ones, those replace these.
function pageStubs() {
  window.place = {
    key: 'Pine Forest', sel: 'Pine Forest', on: true, mix: 0.3, size: 1, dist: 0, bright: 1,
    dry: null, wet: null, conv: null,
    active() { return !!(this.conv && this.conv.buffer) && this.key !== 'Dry' && this.mix > 0.001; },
  };
  window.placeBuild = function () {
    const p = window.place;
    if (!p.conv) return;
    const c = p.conv.context;
    const sp = GorrakinSpaces.SPACES.find((s) => s.name === p.key);
    if (sp) {
      const ch = GorrakinSpaces.build(sp, c.sampleRate, p.size, p.bright);
      const b = c.createBuffer(2, ch[0].length, c.sampleRate);
      b.copyToChannel(ch[0], 0);
      b.copyToChannel(ch[1], 1);
      p.conv.buffer = b;
    } else {
      p.conv.buffer = null;
    }
    const m = p.key === 'Dry' ? 0 : p.mix;
    p.dry.gain.value = Math.cos(m * Math.PI / 2);
    p.wet.gain.value = Math.sin(m * Math.PI / 2) * 2.4 * (1 + 2.5 * p.dist);
  };
  window.held = {};
  window.latched = {};
  window.pedalHeld = {};
}

module.exports = { pageStubs };
