import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const script = path.resolve(import.meta.dirname, '../../../web/scripts/screenshots.mjs');

const SIZES = {
  'blossom-market': [3108, 1280],
  'castle-dusk': [1920, 1009],
  'castle-mountain': [1920, 1009],
  'cherry-plaza': [3108, 1280],
  'market-plaza': [1920, 1080],
  'portal-gathering': [1920, 1080],
  'table-gathering': [2313, 1280],
  'town-night': [1920, 1057],
};

// Lossy WebP in the simple format: RIFF header, then one "VP8 " chunk whose key frame
// header carries the 14-bit width and height.
function webpInfo(bytes) {
  assert.equal(bytes.toString('ascii', 0, 4), 'RIFF');
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8, 'RIFF size');
  assert.equal(bytes.toString('ascii', 8, 12), 'WEBP');
  const chunk = bytes.toString('ascii', 12, 16);
  assert.equal(chunk, 'VP8 ', 'a lossy image');
  assert.deepEqual([...bytes.subarray(23, 26)], [0x9d, 0x01, 0x2a], 'key frame start code');
  return { width: bytes.readUInt16LE(26) & 0x3fff, height: bytes.readUInt16LE(28) & 0x3fff };
}

test('the screenshot generator writes the eight images, the same bytes every run', async (t) => {
  const dirs = await Promise.all([0, 1].map(() => mkdtemp(path.join(os.tmpdir(), 'ambrel-shots-test-'))));
  t.after(() => Promise.all(dirs.map((dir) => rm(dir, { recursive: true, force: true }))));
  await Promise.all(dirs.map((dir) => run(process.execPath, [script, dir])));

  const names = (await readdir(dirs[0])).sort();
  assert.deepEqual(names, Object.keys(SIZES).map((stem) => `${stem}.webp`));
  assert.deepEqual((await readdir(dirs[1])).sort(), names);

  let total = 0;
  for (const name of names) {
    const [first, second] = await Promise.all(dirs.map((dir) => readFile(path.join(dir, name))));
    assert.ok(first.equals(second), `${name} differs between runs`);
    const [width, height] = SIZES[name.replace(/\.webp$/, '')];
    assert.deepEqual(webpInfo(first), { width, height }, name);
    total += first.length;
  }
  assert.ok(total < 1.5 * 1024 * 1024, `${total} bytes in all`);
});

test('the generator refuses to run without an output folder', async () => {
  await assert.rejects(run(process.execPath, [script]), (error) => error.code === 2 && /usage/.test(error.stderr));
});
