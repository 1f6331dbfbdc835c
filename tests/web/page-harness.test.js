'use strict';
// The browser harness itself: the static server stays inside web/, both ways of opening the page
// give a secure context with AudioWorklet, and the WAV reader reads what it is given.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { launch, serve, readWav } = require('./lib/browser.js');

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); }).on('error', reject);
  });
}

test('static server serves web/ and nothing outside it', async () => {
  const { server, url } = await serve();
  try {
    assert.equal(await get(url + 'index.html'), 200);
    assert.equal(await get(url + 'dsp.js'), 200);
    assert.equal(await get(url + 'missing.js'), 404);
    for (const escape of ['..%2fpackage.json', '%2e%2e/%2e%2e/etc/passwd', '..%2f..%2f..%2fetc%2fpasswd']) {
      assert.ok([403, 404].includes(await get(url + escape)), escape);
    }
  } finally {
    server.close();
  }
});

test('WAV reader reads a 16-bit stereo file', () => {
  const frames = 3;
  const b = Buffer.alloc(44 + frames * 4);
  b.write('RIFF', 0, 'ascii'); b.writeUInt32LE(36 + frames * 4, 4); b.write('WAVE', 8, 'ascii');
  b.write('fmt ', 12, 'ascii'); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(2, 22);
  b.writeUInt32LE(48000, 24); b.writeUInt32LE(192000, 28); b.writeUInt16LE(4, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36, 'ascii'); b.writeUInt32LE(frames * 4, 40);
  [[16384, -16384], [32767, -32768], [0, 1]].forEach(([l, r], i) => {
    b.writeInt16LE(l, 44 + i * 4); b.writeInt16LE(r, 46 + i * 4);
  });
  const w = readWav(b);
  assert.deepEqual([w.rate, w.channels, w.bits, w.frames, w.byteRate, w.blockAlign], [48000, 2, 16, 3, 192000, 4]);
  assert.equal(w.data[0][0], 0.5);
  assert.equal(w.data[1][1], -1);
  assert.throws(() => readWav(Buffer.from('not a wave file at all......................')));
});

test('chromium opens the page from the server and from disk, each a secure context', async () => {
  const b = await launch();
  try {
    for (const url of [undefined, b.fileUrl]) {
      const { page, context } = await b.newPage({ url });
      const got = await page.evaluate(() => ({
        secure: isSecureContext,
        worklet: typeof AudioWorkletNode === 'function' && typeof AudioContext === 'function',
      }));
      assert.deepEqual(got, { secure: true, worklet: true });
      await context.close();
    }
  } finally {
    await b.close();
  }
});
