// The built page as the shell embeds it: exactly the document, one script, one stylesheet, the
// five fonts and the eight screenshots, each named by its stem and a content hash, and nothing
// that the policy would refuse or that the page does not need (source maps, inlined assets).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { distDir } from '../support/env.mjs';

const hashed = (stem, extension) => new RegExp(`^assets/${stem}-[A-Za-z0-9_-]{8}\\.${extension}$`);

const expected = [
  /^index\.html$/,
  hashed('index', 'js'),
  hashed('index', 'css'),
  ...['jacquard-24-400', 'alegreya-400-700', 'alegreya-400-700-italic', 'alegreya-sc-500',
    'alegreya-sc-700'].map((stem) => hashed(stem, 'woff2')),
  ...['blossom-market', 'castle-dusk', 'castle-mountain', 'cherry-plaza', 'market-plaza',
    'portal-gathering', 'table-gathering', 'town-night'].map((stem) => hashed(stem, 'webp')),
];

async function distFiles() {
  const entries = await fs.readdir(distDir, { withFileTypes: true, recursive: true });
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(distDir, path.join(entry.parentPath, entry.name)))
    .sort();
}

test('dist holds exactly the sixteen files, each named by its stem and hash', async () => {
  const files = await distFiles();
  const unmatched = files.filter((file) => !expected.some((pattern) => pattern.test(file)));
  assert.deepEqual(unmatched, []);
  for (const pattern of expected) {
    assert.equal(files.filter((file) => pattern.test(file)).length, 1, `one file for ${pattern}`);
  }
});

test('the document loads its script and stylesheet by their names and holds nothing inline', async () => {
  const files = await distFiles();
  const html = await fs.readFile(path.join(distDir, 'index.html'), 'utf8');
  const script = files.find((file) => hashed('index', 'js').test(file));
  const style = files.find((file) => hashed('index', 'css').test(file));
  assert.match(html, new RegExp(`<script type="module"[^>]* src="/${script}"></script>`));
  assert.match(html, new RegExp(`<link rel="stylesheet"[^>]* href="/${style}">`));
  assert.equal(html.match(/<script/g).length, 1);
  assert.doesNotMatch(html, /<style|\sstyle=|\son[a-z]+=/i);
  const css = await fs.readFile(path.join(distDir, style), 'utf8');
  assert.doesNotMatch(css, /url\(["']?data:(?!image\/svg)/, 'no asset inlined as a data URL');
  assert.doesNotMatch(css + html, /sourceMappingURL/);
});
