'use strict';
// Keyboard and pointer use of the page: arrow keys on sliders, which buttons start a drag or a note,
// the start screen's hold on the focus and the controls' accessible names.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('./lib/browser.js');

let b, page, errors;

test.before(async () => {
  b = await launch();
  ({ page, errors } = await b.newPage({ viewport: { width: 1600, height: 1000 } }));
  await page.evaluate(() => {
    window.__sent = [];
    node = { port: { postMessage(m) { window.__sent.push(m); } } };
  });
});
test.after(async () => { if (b) await b.close(); });

test('the start screen holds the focus until it goes', async () => {
  assert.equal(await page.evaluate(() => document.activeElement.id), 'wakeBtn');
  const behind = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
    behind.push(await page.evaluate(() => {
      const a = document.activeElement;
      return a && a.closest('header, main') ? a.outerHTML.slice(0, 60) : null;
    }));
  }
  assert.deepEqual(behind.filter((x) => x), [], 'Tab reached a control behind the start screen');
  assert.equal(await page.evaluate(() => document.querySelector('header').inert), true);
  // once it is gone, Tab reaches the page again
  await page.evaluate(() => { document.getElementById('wake').hidden = true; });
  await page.evaluate(() => document.body.focus());
  let reached = false;
  for (let i = 0; i < 4 && !reached; i++) {
    await page.keyboard.press('Tab');
    reached = await page.evaluate(() => !!document.activeElement.closest('header, main'));
  }
  assert.ok(reached, 'Tab reaches the page once the start screen is gone');
  // shown again (audio failed to start), it takes the focus back
  await page.evaluate(() => { document.getElementById('wake').hidden = false; });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'wakeBtn');
  await page.evaluate(() => { document.getElementById('wake').hidden = true; });
});

test('every control carries its visible label as its accessible name', async () => {
  await page.click('.seg.view button[data-v=all]');
  const labels = await page.evaluate(() => [...document.querySelectorAll('#groups .ctl')].map((r) => [
    r.querySelector('label').textContent, r.classList.contains('ctlseg')]));
  assert.equal(labels.length, 37);
  for (const [name, choice] of labels) {
    const loc = page.locator('#groups').getByRole(choice ? 'group' : 'slider', { name, exact: true });
    assert.equal(await loc.count(), 1, name);
  }
  await page.click('.seg.view button[data-v=std]');
  for (const name of ['Size', 'Pitch', 'Stiffness', 'Battered', 'Fury', 'Gurgle']) {
    assert.equal(await page.locator('#macros').getByRole('slider', { name, exact: true }).count(), 1, name);
  }
  for (const name of ['Mix', 'Size', 'Distance', 'Brightness']) {
    assert.equal(await page.locator('#place').getByRole('slider', { name, exact: true }).count(), 1, name);
  }
  await page.click('#infoBtn');
  assert.equal(await page.getByRole('group', { name: 'Keyboard shift', exact: true }).count(), 1);
  await page.click('#infoClose');
});

test('arrow keys move sliders by a useful step, macros out of the snap to 0', async (t) => {
  await page.evaluate(() => applyPreset(0));
  await t.test('a macro slider moves 0.05 a press, both ways through 0', async () => {
    await page.focus('#mac-fury');
    const seen = [];
    for (const k of ['ArrowRight', 'ArrowRight', 'ArrowLeft', 'ArrowLeft', 'ArrowDown', 'PageDown', 'Home']) {
      await page.keyboard.press(k);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      seen.push(await page.evaluate(() => [mval.fury, document.querySelectorAll('#macros .mac output')[4].textContent]));
    }
    const v = seen.map((s) => Math.round(s[0] * 1000) / 1000);
    assert.deepEqual(v, [0.05, 0.1, 0.05, 0, -0.05, -0.55, -1]);
    assert.deepEqual(seen.map((s) => s[1]), ['+0.05', '+0.10', '+0.05', '0', '-0.05', '-0.55', '-1.00']);
  });
  await t.test('other sliders move 1% of their travel a press, 10% with Page Up and Down', async () => {
    for (const [sel, read] of [['#mac-pitch', 'pos("pitch")'], ['#mac-size', 'pos("size")'],
      ['#place-mix', 'place.mix'], ['#place-bright', 'toPos(PLACE_CTLS[3], place.bright)']]) {
      await page.focus(sel);
      const at = () => page.evaluate((r) => eval(r), read);
      const x0 = await at();
      await page.keyboard.press('ArrowRight');
      const x1 = await at();
      await page.keyboard.press('PageUp');
      const x2 = await at();
      await page.keyboard.press('ArrowLeft');
      const x3 = await at();
      assert.ok(Math.abs(x1 - x0 - 0.01) < 0.0011, `${sel}: ${x0} -> ${x1}`);
      assert.ok(Math.abs(x2 - x1 - 0.1) < 0.0011, `${sel}: ${x1} -> ${x2}`);
      assert.ok(Math.abs(x2 - x3 - 0.01) < 0.0011, `${sel}: ${x2} -> ${x3}`);
    }
    await page.click('.seg.view button[data-v=all]');
    await page.focus('#ctl-tract');
    const p0 = await page.evaluate(() => pos('tract'));
    await page.keyboard.press('ArrowUp');
    assert.ok(Math.abs((await page.evaluate(() => pos('tract'))) - p0 - 0.01) < 0.0011);
    await page.click('.seg.view button[data-v=std]');
  });
  await page.evaluate(() => applyPreset(0));
});

test('only the primary button starts a drag or a note', async () => {
  await page.evaluate(() => applyPreset(0));
  const at = await page.evaluate(() => {
    const h = thrHandles().find((x) => x.id === 's3');
    const cv = document.getElementById('throat'), r = cv.getBoundingClientRect();
    return { x: r.left + h.x * r.width / cv.width, y: r.top + h.y * r.height / cv.height };
  });
  const shape = () => page.evaluate(() => params.shape);
  const before = await shape();
  assert.equal(typeof before, 'string');
  for (const button of ['right', 'middle']) {
    await page.mouse.move(at.x, at.y);
    await page.mouse.down({ button });
    await page.mouse.move(at.x, at.y - 10);
    await page.mouse.up({ button });
    assert.equal(await shape(), before, `a ${button} press leaves the shape alone`);
  }
  await page.keyboard.press('Escape');
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.up();
  assert.ok(Array.isArray(await shape()), 'a primary press draws the throat');

  // the keyboard: a right press plays nothing
  const key = await page.evaluate(() => {
    const r = keyEl[62].getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height * 0.8 };
  });
  await page.mouse.move(key.x, key.y);
  await page.mouse.down({ button: 'right' });
  assert.deepEqual(await page.evaluate(() => Object.keys(held)), []);
  await page.mouse.up({ button: 'right' });
  await page.keyboard.press('Escape');
  await page.mouse.down();
  assert.deepEqual(await page.evaluate(() => Object.keys(held)), ['62']);
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => Object.keys(held)), []);
  await page.evaluate(() => applyPreset(0));
});

test('no page errors', () => {
  assert.deepEqual(errors, []);
});
