import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SPRITES, SPRITE_PALETTE, spriteRects } from '../../../web/src/visuals/sprites.js';

test('the palette', () => {
  assert.deepEqual(SPRITE_PALETTE, {
    k: '#1A1420',
    b: '#6B4A2A',
    y: '#E8D9A8',
    g: '#4E8A3A',
    r: '#B0402A',
    o: '#C08A2A',
  });
});

test('both sprites are rows of 16 palette letters or dots', () => {
  assert.deepEqual(Object.keys(SPRITES).sort(), ['chest', 'scroll']);
  assert.equal(SPRITES.chest.length, 10);
  assert.equal(SPRITES.scroll.length, 12);
  for (const rows of Object.values(SPRITES)) {
    for (const row of rows) assert.match(row, /^[kbygro.]{16}$/);
  }
});

test('rects: one per coloured cell, the rows centred in the square', () => {
  const cases = [
    // name, rect count, top row, bottom row
    ['chest', 120, 3, 12],
    ['scroll', 152, 2, 13],
  ];
  for (const [name, count, top, bottom] of cases) {
    const rects = spriteRects(SPRITES[name]);
    assert.equal(rects.length, count, name);
    assert.equal(Math.min(...rects.map((r) => r.y)), top, name);
    assert.equal(Math.max(...rects.map((r) => r.y)), bottom, name);
    assert.ok(rects.every((r) => r.x >= 0 && r.x <= 15), name);
  }
});

test('rects carry the colour of their letter at their cell', () => {
  const chest = spriteRects(SPRITES.chest);
  const scroll = spriteRects(SPRITES.scroll);
  const at = (rects, x, y) => rects.find((r) => r.x === x && r.y === y)?.fill;
  const cases = [
    [chest, 8, 5 + 3, '#E8D9A8'], // the lock
    [chest, 3, 1 + 3, '#C08A2A'], // a corner fitting
    [chest, 2, 0 + 3, '#1A1420'],
    [chest, 1, 3, undefined], // "." stays empty
    [scroll, 4, 7 + 2, '#B0402A'], // the seal
    [scroll, 4, 3 + 2, '#4E8A3A'],
    [scroll, 2, 1 + 2, '#6B4A2A'],
    [scroll, 0, 1 + 2, undefined],
  ];
  for (const [rects, x, y, fill] of cases) assert.equal(at(rects, x, y), fill, `${x},${y}`);
});
