// The two stone surfaces: 16 × 16 cell images drawn once from a seed and tiled by the
// stylesheet. Made as SVG text so they need no file of their own.
import { parkMiller } from './random.js';

export const TEXTURE_SIZE = 16;
export const SLATE_COLOURS = ['#2B2830', '#2F2B35', '#27242C', '#332F3A', '#24212A'];

// Every fourth row, starting with the first, leans one step towards the end of the list,
// which gives the slate its faint courses.
export function slateCells(draw) {
  const cells = [];
  for (let y = 0; y < TEXTURE_SIZE; y += 1) {
    const shift = y % 4 === 0 ? 1 : 0;
    for (let x = 0; x < TEXTURE_SIZE; x += 1) {
      cells.push(SLATE_COLOURS[Math.min(4, Math.floor(draw() * 5) + shift)]);
    }
  }
  return cells;
}

export function stoneCells(draw) {
  const cells = [];
  for (let i = 0; i < TEXTURE_SIZE * TEXTURE_SIZE; i += 1) {
    const v = 110 + Math.floor(draw() * 60);
    cells.push(`rgb(${v},${v},${v})`);
  }
  return cells;
}

// Cells row by row from the top, each row from the left, one 1 × 1 rectangle each.
export function textureSvg(cells) {
  const rects = cells.map((fill, i) => {
    const x = i % TEXTURE_SIZE;
    const y = Math.floor(i / TEXTURE_SIZE);
    return `<rect x="${x}" y="${y}" width="1" height="1" fill="${fill}"/>`;
  });
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" shape-rendering="crispEdges">' +
    rects.join('') +
    '</svg>'
  );
}

export function svgUrlValue(svg) {
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

// Each texture has its own generator, so the two never depend on each other or on the rift.
export function makeTextures() {
  return {
    slate: svgUrlValue(textureSvg(slateCells(parkMiller(42)))),
    stone: svgUrlValue(textureSvg(stoneCells(parkMiller(7)))),
  };
}
