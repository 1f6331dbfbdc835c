'use strict';
// The page's layout with the longest names the page accepts, at the editor's smallest size, at the
// sizes around the narrow-window steps, at the editor's first size and on a phone. Each size leaves a
// screenshot in build/release/test-artefacts/ and is measured: nothing sticks out of its card or the
// window, nothing scrolls sideways, the save row stays in view.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('./lib/browser.js');

let b, page, errors;

// The longest names: the save field takes 40 characters, a name without spaces breaks nowhere.
const LONG_W = 'W'.repeat(40);
const LONG_MIXED = 'Thunderbellowingswamp-dragonofthenorthe'; // 39, no spaces

test.before(async () => {
  b = await launch();
  ({ page, errors } = await b.newPage({ viewport: { width: 1600, height: 1000 } }));
  await page.evaluate(() => { document.getElementById('wake').hidden = true; });
  for (const nm of [LONG_MIXED, LONG_W]) {
    await page.fill('#userName', nm);
    await page.click('#uSave');
  }
});
test.after(async () => { if (b) await b.close(); });

const nextFrame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Every measure of one layout, in window pixels.
function measure() {
  return page.evaluate(() => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left, y: r.top, r: r.right, b: r.bottom, w: r.width, h: r.height };
    };
    const q = (s) => box(document.querySelector(s));
    const textRight = (el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      let right = -Infinity;
      for (const r of range.getClientRects()) right = Math.max(right, r.right);
      return right;
    };
    const best = document.getElementById('bestiary');
    const stage = document.getElementById('stage');
    const on = best.querySelector('.prerow .pre.on');
    return {
      win: { w: innerWidth, h: innerHeight },
      docScrollW: document.scrollingElement.scrollWidth,
      stageScroll: [stage.scrollWidth, stage.clientWidth],
      bestScroll: [best.scrollWidth, best.clientWidth, best.scrollHeight, best.clientHeight],
      header: q('header'), h1: q('h1'), bar: q('header .bar'), info: q('#infoBtn'),
      card: q('#viewStd .colL .card'), name: q('#name'), sono: q('#sono'), throat: q('#throat'),
      colR: q('#viewStd .colR'), stage: q('#stage'), best: box(best),
      userName: q('#userName'), save: q('#uSave'), userbox: q('.userbox'),
      on: on ? box(on) : null, onText: on ? textRight(on) : null,
      del: on ? box(on.parentNode.querySelector('.pdel')) : null,
      preText: [...best.querySelectorAll('.pre')].map(textRight),
      names: document.getElementById('name').textContent,
    };
  });
}

const SIZES = [[1000, 640], [1280, 800], [1301, 800], [1600, 1000], [375, 700]];

test('layout with the longest names', async (t) => {
  for (const [w, h] of SIZES) {
    await t.test(`${w}x${h}`, async () => {
      await page.setViewportSize({ width: w, height: h });
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.click('.seg.view button[data-v=std]');
      // saved again here (in place: the field holds the loaded preset's name), so the list rebuilds
      assert.equal(await page.inputValue('#userName'), LONG_W);
      await page.click('#uSave');
      await nextFrame();
      const k = await measure();
      await b.shot(page, `page-long-names-${w}x${h}`);
      assert.equal(k.names, LONG_W);

      // nothing scrolls sideways
      assert.ok(k.docScrollW <= w, `the page is ${k.docScrollW} px wide`);
      assert.ok(k.stageScroll[0] <= k.stageScroll[1], `the stage scrolls sideways: ${k.stageScroll}`);
      assert.ok(k.bestScroll[0] <= k.bestScroll[1], `the preset list scrolls sideways: ${k.bestScroll}`);

      // the header fits the window, with "?" on screen; at 1000 px and more it is one row
      assert.ok(k.header.r <= w + 0.5 && k.info.r <= w + 0.5 && k.info.x >= 0, 'the header fits');
      if (w >= 1000) {
        assert.ok(k.bar.y < k.h1.b && k.bar.b > k.h1.y, 'the bar sits on the heading\'s row');
        assert.ok(k.header.h < 90, `the header is ${k.header.h} px tall`);
      }

      // the name and both drawings stay inside their card, the card left of the right column
      for (const e of [k.name, k.sono, k.throat]) {
        assert.ok(e.x >= k.card.x - 0.5 && e.r <= k.card.r + 0.5, `${JSON.stringify(e)} in ${JSON.stringify(k.card)}`);
      }
      if (w > 1300) assert.ok(k.card.r <= k.colR.x, 'the left card ends before the right column');
      else assert.ok(k.card.b <= k.colR.y + 0.5, 'the right column comes under the left card');
      assert.ok(k.card.r <= k.stage.r + 0.5);

      // list entries keep their text inside the list and clear of the delete icon
      for (const r of k.preText) assert.ok(r <= k.best.r + 0.5, `an entry's text ends at ${r}`);
      assert.ok(k.onText <= k.del.x, `the selected entry's text (${k.onText}) runs under its delete icon (${k.del.x})`);

      if (w > 900) {
        // the list scrolls inside its column; the save row and the selected entry stay in view
        assert.ok(k.bestScroll[2] > k.bestScroll[3], 'the list is long enough to scroll here');
        for (const e of [k.userName, k.save]) {
          assert.ok(e.y >= k.best.y && e.b <= k.best.b + 0.5, `the save row is in view: ${JSON.stringify(e)}`);
        }
        assert.ok(k.on.y >= k.best.y - 0.5 && k.on.b <= k.userbox.y + 0.5, 'the new entry shows above the save row');
        await page.evaluate(() => { document.getElementById('bestiary').scrollTop = 0; });
        const top = await measure();
        assert.ok(top.userName.b <= top.best.b + 0.5 && top.save.b <= top.best.b + 0.5,
          'scrolled to the top, the save row is still in view');
        assert.ok(top.userbox.y >= top.best.y, 'the save row sits at the list\'s bottom');
        assert.ok(Math.abs(top.userbox.b - top.best.b) < 1, 'no entry shows below the save row');
      }

      // the all-controls view: no sideways scroll, every row inside its card
      await page.click('.seg.view button[data-v=all]');
      await nextFrame();
      await b.shot(page, `page-long-names-all-${w}x${h}`);
      const a = await page.evaluate(() => {
        const stage = document.getElementById('stage');
        const out = [];
        for (const card of document.querySelectorAll('#groups .card')) {
          const c = card.getBoundingClientRect();
          for (const row of card.querySelectorAll('.ctl, .pad')) {
            const r = row.getBoundingClientRect();
            if (r.left < c.left - 0.5 || r.right > c.right + 0.5) out.push(row.textContent.slice(0, 20));
          }
        }
        return { out, stage: [stage.scrollWidth, stage.clientWidth], doc: document.scrollingElement.scrollWidth };
      });
      assert.deepEqual(a.out, [], 'rows outside their cards');
      assert.ok(a.stage[0] <= a.stage[1] && a.doc <= w, `all controls scroll sideways: ${JSON.stringify(a)}`);
      await page.click('.seg.view button[data-v=std]');
    });
  }
});

test('switching views in a window that scrolls as a whole shows the stage\'s top', async () => {
  for (const [w, h] of [[880, 700], [375, 700]]) {
    await page.setViewportSize({ width: w, height: h });
    for (const v of ['all', 'std', 'all', 'std']) {
      // from the page's bottom (a click without scrolling to the switch), and from its top
      const fromBottom = await page.evaluate(() => {
        const down = window.scrollY === 0;
        window.scrollTo(0, down ? document.scrollingElement.scrollHeight : 0);
        return down;
      });
      const before = await page.evaluate(() => document.getElementById('stage').getBoundingClientRect().top);
      assert.ok(before < 0 || before >= h, 'the stage\'s top was out of the window');
      if (fromBottom) await page.evaluate((v) => document.querySelector(`.seg.view button[data-v=${v}]`).click(), v);
      else await page.click(`.seg.view button[data-v=${v}]`);
      const top = await page.evaluate(() => document.getElementById('stage').getBoundingClientRect().top);
      assert.ok(Math.abs(top) <= 0.5, `${w}x${h} ${v}: the stage's top at ${top}`);
    }
  }
  await page.evaluate(() => window.scrollTo(0, 0));
});

test('sliders are drawn by the page: a round ember thumb on a dark track filled in ember up to it', async () => {
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.click('.seg.view button[data-v=std]');
  await page.evaluate(() => {
    params.stiffness = 0.5;
    showParams();
  });
  const r = await page.evaluate(() => {
    const e = document.getElementById('mac-stiffness').getBoundingClientRect();
    return { x: e.left, y: e.top, w: e.width, h: e.height };
  });
  const { PNG } = await pngReader();
  const buf = await page.screenshot({ clip: { x: r.x, y: r.y, width: r.w, height: r.h } });
  const img = PNG(buf);
  const at = (x, y) => img.px(Math.round(x * img.w / r.w), Math.round(y * img.h / r.h));
  const ember = (p) => Math.abs(p[0] - 232) < 24 && Math.abs(p[1] - 100) < 24 && Math.abs(p[2] - 44) < 24;
  // the thumb: ember, about 14 px across just above the track
  let x0 = null, x1 = null;
  for (let x = 0; x < r.w; x++) {
    if (ember(at(x, r.h / 2 - 4))) { if (x0 === null) x0 = x; x1 = x; }
  }
  assert.ok(x0 !== null, 'an ember thumb');
  // a circle of 14 px: a chord of 11.5 px 4 px off its centre, 14 px from top to bottom
  assert.ok(Math.abs(x1 - x0 + 1 - 11.5) <= 1.5, `the thumb is ${x1 - x0 + 1} px across 4 px above its centre`);
  const cx = (x0 + x1) / 2;
  assert.ok(Math.abs(cx - r.w / 2) <= 3, 'the thumb sits at the middle');
  let tall = 0;
  for (let y = 0; y < r.h; y++) if (ember(at(cx, y))) tall++;
  assert.ok(Math.abs(tall - 14) <= 1.5, `the thumb is ${tall} px tall`);
  // the track: ember up to the thumb, dark after it; nothing of the engine's own light colours
  for (const x of [4, r.w / 4]) assert.ok(ember(at(x, r.h / 2)), `track at ${x}: ${at(x, r.h / 2)}`);
  for (const x of [(3 * r.w) / 4, r.w - 4]) {
    const p = at(x, r.h / 2);
    assert.ok(p[0] < 90 && p[1] < 90 && p[2] < 90, `track at ${x}: ${p}`);
  }
  for (let x = 0; x < r.w; x++) {
    const p = at(x, r.h / 2);
    assert.ok(Math.min(p[0], p[1], p[2]) < 200, `a light pixel at ${x}: ${p}`);
  }
});

test('no page errors', () => {
  assert.deepEqual(errors, []);
});

// A small reader for the screenshots' PNG (8-bit RGB or RGBA, no interlace).
async function pngReader() {
  const zlib = require('node:zlib');
  function PNG(buf) {
    let at = 8, w = 0, h = 0, type = 0;
    const idat = [];
    while (at < buf.length) {
      const len = buf.readUInt32BE(at);
      const kind = buf.toString('ascii', at + 4, at + 8);
      const body = buf.subarray(at + 8, at + 8 + len);
      if (kind === 'IHDR') { w = body.readUInt32BE(0); h = body.readUInt32BE(4); type = body[9]; }
      else if (kind === 'IDAT') idat.push(body);
      at += 12 + len;
    }
    const bpp = type === 6 ? 4 : 3;
    const raw = zlib.inflateSync(Buffer.concat(idat));
    const stride = w * bpp, out = Buffer.alloc(h * stride);
    for (let y = 0; y < h; y++) {
      const f = raw[y * (stride + 1)], src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
      for (let i = 0; i < stride; i++) {
        const a = i >= bpp ? out[y * stride + i - bpp] : 0;
        const up = y > 0 ? out[(y - 1) * stride + i] : 0;
        const c = y > 0 && i >= bpp ? out[(y - 1) * stride + i - bpp] : 0;
        let v = src[i];
        if (f === 1) v += a;
        else if (f === 2) v += up;
        else if (f === 3) v += (a + up) >> 1;
        else if (f === 4) {
          const p = a + up - c, pa = Math.abs(p - a), pb = Math.abs(p - up), pc = Math.abs(p - c);
          v += pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
        }
        out[y * stride + i] = v & 255;
      }
    }
    return {
      w, h,
      px(x, y) {
        x = Math.max(0, Math.min(w - 1, x)); y = Math.max(0, Math.min(h - 1, y));
        const o = y * stride + x * bpp;
        return [out[o], out[o + 1], out[o + 2]];
      },
    };
  }
  return { PNG };
}
