import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parkMiller } from '../../../web/src/visuals/random.js';
import { SLATE_COLOURS, makeTextures, slateCells, stoneCells, textureSvg } from '../../../web/src/visuals/textures.js';

const PREFIX = 'url("data:image/svg+xml,';
const SUFFIX = '")';

function decodeValue(value) {
  assert.ok(value.startsWith(PREFIX) && value.endsWith(SUFFIX), value.slice(0, 40));
  const encoded = value.slice(PREFIX.length, -SUFFIX.length);
  // Percent-encoded as a URI component: nothing that could end the url() or cut the data URL.
  assert.doesNotMatch(encoded, /[<>"'#\s%](?![0-9A-F]{2})/);
  assert.doesNotMatch(encoded, /[<>"#\s]/);
  return decodeURIComponent(encoded);
}

function rects(svg) {
  return [...svg.matchAll(/<rect x="(\d+)" y="(\d+)" width="1" height="1" fill="([^"]+)"\/>/g)].map((m) => ({
    x: Number(m[1]),
    y: Number(m[2]),
    fill: m[3],
  }));
}

test('slate: 256 cells from seed 42, every fourth row shifted one step', () => {
  const cells = slateCells(parkMiller(42));
  assert.equal(cells.length, 256);
  const draw = parkMiller(42);
  for (let i = 0; i < 256; i += 1) {
    const y = Math.floor(i / 16);
    const index = Math.floor(draw() * 5) + (y % 4 === 0 ? 1 : 0);
    assert.equal(cells[i], SLATE_COLOURS[Math.min(4, index)], `cell ${i}`);
  }
  // Shifted rows can never take the first colour; the others take it somewhere.
  const rows = Array.from({ length: 16 }, (_, y) => cells.slice(y * 16, y * 16 + 16));
  for (const y of [0, 4, 8, 12]) assert.ok(!rows[y].includes('#2B2830'), `row ${y}`);
  assert.ok(rows.filter((_, y) => y % 4 !== 0).flat().includes('#2B2830'));
  assert.deepEqual(SLATE_COLOURS, ['#2B2830', '#2F2B35', '#27242C', '#332F3A', '#24212A']);
});

test('stone: 256 greys from seed 7, each 110 + floor(draw × 60)', () => {
  const cells = stoneCells(parkMiller(7));
  assert.equal(cells.length, 256);
  const draw = parkMiller(7);
  for (const [i, cell] of cells.entries()) {
    const m = /^rgb\((\d+),(\d+),(\d+)\)$/.exec(cell);
    assert.ok(m, cell);
    const [r, g, b] = m.slice(1).map(Number);
    assert.ok(r === g && g === b, cell);
    assert.ok(r >= 110 && r <= 169, cell);
    assert.equal(r, 110 + Math.floor(draw() * 60), `cell ${i}`);
  }
});

test('the root values are percent-encoded SVG data URLs of the two textures', () => {
  const textures = makeTextures();
  const expected = {
    slate: slateCells(parkMiller(42)),
    stone: stoneCells(parkMiller(7)),
  };
  for (const name of ['slate', 'stone']) {
    const svg = decodeValue(textures[name]);
    assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" [^>]*>/);
    assert.match(svg, /viewBox="0 0 16 16"/);
    assert.match(svg, /shape-rendering="crispEdges"/);
    const cells = rects(svg);
    assert.equal(cells.length, 256, name);
    // Row by row from the top, each row from the left.
    cells.forEach(({ x, y, fill }, i) => {
      assert.deepEqual({ x, y, fill }, { x: i % 16, y: Math.floor(i / 16), fill: expected[name][i] }, `${name} ${i}`);
    });
  }
  assert.deepEqual(makeTextures(), textures, 'made afresh, the same');
});

test('texture SVG has one rectangle per cell and nothing else inside', () => {
  const svg = textureSvg(Array(256).fill('#000'));
  assert.equal(svg.replace(/<rect [^>]*\/>/g, ''), '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" shape-rendering="crispEdges"></svg>');
});
