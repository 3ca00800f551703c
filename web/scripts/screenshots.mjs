#!/usr/bin/env node
// Draws the backdrop's eight screenshots as blocky scenes of the community's world and
// encodes them as lossy WebP: node scripts/screenshots.mjs <outdir>
//
// Every scene is painted on a coarse grid of cells from a fixed seed, scaled up without
// smoothing to its exact pixel size, written as a binary PPM and handed to cwebp. cwebp
// runs single-threaded with fixed flags, so the same run gives the same bytes.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile, mkdir } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { parkMiller } from '../src/visuals/random.js';

// No loop filter and no spatial noise shaping: both soften the hard cell edges.
const CWEBP_FLAGS = ['-q', '80', '-m', '6', '-sharp_yuv', '-f', '0', '-sns', '0', '-quiet'];

// ---------------------------------------------------------------- colours

function hex(text) {
  const n = Number.parseInt(text.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function mix(a, b, t) {
  return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
}

function scale(c, f) {
  return [c[0] * f, c[1] * f, c[2] * f];
}

function pick(random, list) {
  return list[Math.floor(random() * list.length)];
}

// Colour along a list of stops, t from 0 to 1.
function ramp(stops, t) {
  const u = Math.min(1, Math.max(0, t)) * (stops.length - 1);
  const i = Math.min(stops.length - 2, Math.floor(u));
  return mix(stops[i], stops[i + 1], u - i);
}

const BAYER = [
  [0, 2],
  [3, 1],
];

// ---------------------------------------------------------------- the cell grid

function makeGrid(columns, rows, random) {
  // lights: glows gathered while painting, added once everything stands.
  return { columns, rows, random, cells: new Float32Array(columns * rows * 3), tone: (c) => c, lights: [] };
}

function inside(g, x, y) {
  return x >= 0 && y >= 0 && x < g.columns && y < g.rows;
}

function get(g, x, y) {
  const i = (y * g.columns + x) * 3;
  return [g.cells[i], g.cells[i + 1], g.cells[i + 2]];
}

// Plain colour, without the scene's tone (sky, lights).
function put(g, x, y, c) {
  x = Math.round(x);
  y = Math.round(y);
  if (!inside(g, x, y)) return;
  const i = (y * g.columns + x) * 3;
  g.cells[i] = c[0];
  g.cells[i + 1] = c[1];
  g.cells[i + 2] = c[2];
}

// A block of the world: a little brightness noise per cell, then the scene's tone
// (haze for far layers, dusk or night shading).
function block(g, x, y, c, noise = 0.06) {
  const f = 1 + (g.random() * 2 - 1) * noise;
  put(g, x, y, g.tone(scale(c, f)));
}

function rect(g, x0, y0, w, h, c, noise) {
  for (let y = y0; y < y0 + h; y += 1) for (let x = x0; x < x0 + w; x += 1) block(g, x, y, c, noise);
}

function withTone(g, tone, paint) {
  const before = g.tone;
  g.tone = (c) => before(tone(c));
  paint();
  g.tone = before;
}

// Additive light in eight steps, dithered at the step edges so it stays blocky without
// showing rings.
function light(g, cx, cy, radius, c, strength) {
  for (let y = Math.floor(cy - radius); y <= cy + radius; y += 1) {
    for (let x = Math.floor(cx - radius); x <= cx + radius; x += 1) {
      if (!inside(g, x, y)) continue;
      const d = Math.hypot(x - cx, y - cy) / radius;
      if (d >= 1) continue;
      const steps = (1 - d) ** 2 * 8 + (BAYER[y & 1][x & 1] - 1.5) / 4;
      const t = Math.max(0, Math.round(steps)) / 8;
      if (t === 0) continue;
      const here = get(g, x, y);
      put(g, x, y, [
        Math.min(255, here[0] + c[0] * t * strength),
        Math.min(255, here[1] + c[1] * t * strength),
        Math.min(255, here[2] + c[2] * t * strength),
      ]);
    }
  }
}

// ---------------------------------------------------------------- sky

// Banded gradient with a 2 × 2 ordered dither at each band edge.
function sky(g, stops, horizon, bands = 14) {
  for (let y = 0; y < g.rows; y += 1) {
    for (let x = 0; x < g.columns; x += 1) {
      const t = Math.min(1, y / horizon);
      const v = t * (bands - 1) + (BAYER[y % 2][x % 2] - 1.5) / 5;
      const band = Math.min(bands - 1, Math.max(0, Math.round(v)));
      put(g, x, y, ramp(stops, band / (bands - 1)));
    }
  }
}

function stars(g, bottom, density) {
  const { random } = g;
  for (let y = 0; y < bottom; y += 1) {
    for (let x = 0; x < g.columns; x += 1) {
      if (random() < density) {
        const bright = random() < 0.2;
        put(g, x, y, bright ? hex('#fff6d8') : mix(get(g, x, y), hex('#c9d4ff'), 0.55));
      }
    }
  }
}

function disc(g, cx, cy, r, c) {
  for (let y = Math.floor(cy - r); y <= cy + r; y += 1) {
    for (let x = Math.floor(cx - r); x <= cx + r; x += 1) {
      if (Math.hypot(x - cx, y - cy) <= r) put(g, x, y, c);
    }
  }
}

function sun(g, cx, cy, r, c, glow) {
  light(g, cx, cy, r * 5, glow, 0.25);
  disc(g, cx, cy, r, c);
}

function moon(g, cx, cy, r) {
  light(g, cx, cy, r * 4, hex('#3a4680'), 0.35);
  disc(g, cx, cy, r, hex('#f1ecd2'));
  put(g, cx - 1, cy, hex('#d6d0b4'));
  put(g, cx + 1, cy + 1, hex('#d6d0b4'));
}

// Flat, layered clouds like stacked slabs.
function cloud(g, cx, cy, width, c) {
  const { random } = g;
  const layers = [
    [Math.round(width * 0.45), -1],
    [width, 0],
    [Math.round(width * 0.75), 1],
  ];
  const shift = Math.round((random() - 0.5) * width * 0.3);
  for (const [w, dy] of layers) {
    const x0 = Math.round(cx - w / 2 + (dy === -1 ? shift : 0));
    for (let x = x0; x < x0 + w; x += 1) put(g, x, cy + dy, dy === 1 ? scale(c, 0.9) : c);
  }
}

function clouds(g, count, top, bottom, c) {
  const { random } = g;
  for (let i = 0; i < count; i += 1) {
    const width = 8 + Math.floor(random() * 16);
    cloud(g, Math.floor(random() * g.columns), top + Math.floor(random() * (bottom - top)), width, c);
  }
}

// ---------------------------------------------------------------- land

// A ridge line from a few sines with random phases plus a little wander.
function ridge(g, base, height, roughness = 1) {
  const { random } = g;
  const waves = [0, 1, 2].map((i) => ({
    f: (0.03 + random() * 0.03) * (i + 1) * roughness,
    p: random() * Math.PI * 2,
    a: height / (i + 1.5),
  }));
  const line = [];
  for (let x = 0; x < g.columns; x += 1) {
    let y = base;
    for (const w of waves) y -= w.a * (0.5 + 0.5 * Math.sin(x * w.f + w.p));
    line.push(Math.round(y));
  }
  return line;
}

// Fills from the line down in faint strata; slopes facing left catch the light, those
// facing right fall into shade, and everything above the snow line is snow.
function mountains(g, line, colours, snowLine = -Infinity) {
  for (let x = 0; x < g.columns; x += 1) {
    const lit = x > 0 && line[x] < line[x - 1];
    const shaded = x > 0 && line[x] > line[x - 1];
    for (let y = Math.max(0, line[x]); y < g.rows; y += 1) {
      const depth = y - line[x];
      let c = depth < 1 ? colours.edge : lit && depth < 4 ? colours.lit : colours.body;
      if (shaded && depth < 3) c = scale(c, 0.88);
      c = scale(c, [1, 0.95, 0.98][Math.floor((y + Math.floor(x / 7)) / 3) % 3]);
      const snowEdge = snowLine + ((x * 7) % 5 === 0 ? 2 : x % 3 === 0 ? 1 : 0);
      if (y < snowEdge) c = depth < 1 ? hex('#f4f6fa') : shaded && depth < 3 ? hex('#c3cadb') : hex('#dde2ec');
      block(g, x, y, c, 0.04);
    }
  }
}

// Grass (or another top), then dirt, then stone, down to the bottom.
function ground(g, line, top = hex('#5f9e45'), under = hex('#7a5533'), deep = hex('#6d6a70')) {
  for (let x = 0; x < g.columns; x += 1) {
    for (let y = Math.max(0, line[x]); y < g.rows; y += 1) {
      const depth = y - line[x];
      block(g, x, y, depth === 0 ? top : depth < 4 ? under : deep, 0.08);
    }
  }
}

// Cobbles: greys with darker joints, each course shifted by one.
function cobbles(g, x0, x1, y0, y1) {
  for (let y = y0; y < y1; y += 1) {
    for (let x = x0; x < x1; x += 1) {
      const joint = (x + (y % 2) * 2) % 3 === 0;
      block(g, x, y, joint ? hex('#77747b') : pick(g.random, [hex('#928f96'), hex('#8c8990'), hex('#98949a')]), 0.03);
    }
  }
}

function flat(g, y) {
  return new Array(g.columns).fill(y);
}

// ---------------------------------------------------------------- things in the world

const WOOD = hex('#6b4a2a');
const DARK_WOOD = hex('#4a321d');
const PLANKS = hex('#a7824f');
const PLASTER = hex('#e4dccb');
const STONE = hex('#8d8a90');
const LIT = hex('#ffd27a');
const GLOW = hex('#ff9a3c');

function tree(g, x, base, kind) {
  const { random } = g;
  const trunk = 3 + Math.floor(random() * 3);
  rect(g, x, base - trunk, 1, trunk, WOOD);
  const r = kind === 'pine' ? 0 : 2.6 + random() * 1.8;
  if (kind === 'pine') {
    const height = 7 + Math.floor(random() * 4);
    for (let i = 0; i < height; i += 1) {
      const half = Math.floor((i + 2) / 2.2);
      for (let dx = -half; dx <= half; dx += 1) {
        block(g, x + dx, base - trunk - height + i + 2, pick(random, [hex('#2f5a35'), hex('#27502e'), hex('#36683c')]), 0.05);
      }
    }
    return;
  }
  const leaves =
    kind === 'cherry'
      ? [hex('#f4b6c8'), hex('#e88aa8'), hex('#f9d3de'), hex('#d9708f')]
      : [hex('#3f7a34'), hex('#4e8a3a'), hex('#5f9e45'), hex('#356b2c')];
  const cy = base - trunk - r + 1;
  for (let y = Math.floor(cy - r); y <= cy + r; y += 1) {
    for (let dx = -Math.ceil(r * 1.3); dx <= Math.ceil(r * 1.3); dx += 1) {
      const d = Math.hypot(dx / 1.3, y - cy) / r;
      if (d < 0.8 || (d < 1.05 && random() < 0.6)) {
        const shadow = y > cy + r * 0.4 ? 0.82 : 1;
        block(g, x + dx, y, scale(pick(random, leaves), shadow), 0.05);
      }
    }
  }
  if (kind === 'cherry') {
    for (let i = 0; i < 10; i += 1) {
      const px = x + Math.round((random() - 0.5) * r * 5);
      const py = Math.round(cy + r + random() * (base - cy - r + 1));
      block(g, px, py, pick(random, leaves), 0.05);
    }
  }
}

// A stepped roof over [x0, x1), one row narrower per step, with a darker edge step.
function roof(g, x0, x1, top, c) {
  let left = x0 - 1;
  let right = x1;
  for (let y = top; left <= right; y -= 1) {
    for (let x = left; x <= right; x += 1) {
      block(g, x, y, x === left || x === right ? scale(c, 0.75) : c);
    }
    left += 1;
    right -= 1;
  }
}

function house(g, x, base, width, floors, { wall = PLASTER, roofColour = hex('#8a3b2a'), lit = false, timber = true }) {
  const { random } = g;
  const height = floors * 4;
  const top = base - height;
  rect(g, x, top, width, height, wall, 0.04);
  if (timber) {
    rect(g, x, top, 1, height, DARK_WOOD);
    rect(g, x + width - 1, top, 1, height, DARK_WOOD);
    for (let f = 0; f < floors; f += 1) rect(g, x, top + f * 4, width, 1, DARK_WOOD);
  }
  for (let f = 0; f < floors; f += 1) {
    for (let wx = x + 2; wx < x + width - 2; wx += 3) {
      const wy = top + f * 4 + 2;
      if (f === floors - 1 && Math.abs(wx - (x + Math.floor(width / 2))) < 2) continue;
      const on = lit && random() < 0.75;
      if (on) {
        put(g, wx, wy, LIT);
        put(g, wx, wy - 1, scale(LIT, 0.85));
        g.lights.push([wx, wy - 0.5, 3.5, GLOW, 0.22]);
      } else {
        block(g, wx, wy, hex('#3b4a5c'));
        block(g, wx, wy - 1, hex('#7fa6bf'));
      }
    }
  }
  const door = x + Math.floor(width / 2);
  rect(g, door, base - 3, 1, 3, DARK_WOOD);
  roof(g, x, x + width - 1, top - 1, roofColour);
  if (width > 6 && random() < 0.6) rect(g, x + width - 3, top - Math.floor(width / 2) - 1, 1, 3, hex('#6f6a70'));
}

function person(g, x, base) {
  const { random } = g;
  const shirt = pick(random, [hex('#3a6ea5'), hex('#b0402a'), hex('#4e8a3a'), hex('#c08a2a'), hex('#7a4fa8'), hex('#2f8f8a'), hex('#d9d2c0')]);
  const legs = pick(random, [hex('#2e3a6b'), hex('#4a321d'), hex('#2b2830')]);
  const skin = pick(random, [hex('#c69c6d'), hex('#e0b48a'), hex('#8d5a3b'), hex('#f0c8a0')]);
  block(g, x, base - 1, legs, 0.04);
  block(g, x, base - 2, shirt, 0.04);
  block(g, x, base - 3, skin, 0.03);
  if (random() < 0.5) block(g, x, base - 4, pick(random, [hex('#3b2616'), hex('#1a1420'), hex('#c9a05a')]), 0.03);
}

function crowd(g, x0, x1, base, density) {
  for (let x = x0; x < x1; x += 1) if (g.random() < density) person(g, x, base);
}

function lantern(g, x, y, strength = 0.5) {
  put(g, x, y, LIT);
  g.lights.push([x, y, 5, GLOW, strength]);
}

function lampPost(g, x, base) {
  rect(g, x, base - 5, 1, 5, hex('#2b2830'));
  lantern(g, x, base - 6, 0.55);
}

function torch(g, x, base) {
  rect(g, x, base - 2, 1, 2, WOOD);
  put(g, x, base - 3, hex('#ffb347'));
  g.lights.push([x, base - 3, 6, GLOW, 0.45]);
}

// A market stall: two posts, a striped awning with a scalloped edge, goods on the counter.
function stall(g, x, base, width, stripe) {
  const { random } = g;
  rect(g, x, base - 5, 1, 5, WOOD);
  rect(g, x + width - 1, base - 5, 1, 5, WOOD);
  for (let dx = -1; dx <= width; dx += 1) {
    const c = (dx + 1) % 2 === 0 ? stripe : hex('#efe6d2');
    block(g, x + dx, base - 6, c, 0.03);
    block(g, x + dx, base - 7, scale(c, 0.92), 0.03);
    if ((dx + 1) % 2 === 0) block(g, x + dx, base - 5, c, 0.03);
  }
  rect(g, x, base - 2, width, 1, PLANKS);
  rect(g, x + 1, base - 1, width - 2, 1, DARK_WOOD);
  const goods = [hex('#c8352a'), hex('#e08a2a'), hex('#6aa84f'), hex('#d9b26a'), hex('#8a5ab0')];
  for (let dx = 1; dx < width - 1; dx += 1) if (random() < 0.8) block(g, x + dx, base - 3, pick(random, goods), 0.05);
}

function castle(g, x0, x1, base, { wallHeight = 9, towerHeight = 16, lit = false, banner = hex('#7a2e8a') }) {
  const { random } = g;
  const brick = (x, y) => ((x + (y % 2) * 2) % 4 === 0 ? scale(STONE, 0.86) : STONE);
  for (let y = base - wallHeight; y < base; y += 1) {
    for (let x = x0; x < x1; x += 1) block(g, x, y, brick(x, y), 0.05);
  }
  for (let x = x0; x < x1; x += 2) block(g, x, base - wallHeight - 1, STONE, 0.05);
  const gate = Math.floor((x0 + x1) / 2);
  rect(g, gate - 1, base - 4, 3, 4, hex('#231d24'));
  block(g, gate, base - 5, hex('#231d24'));
  const towers = [x0 - 2, gate - 3, x1 - 4];
  towers.forEach((tx, i) => {
    const h = i === 1 ? towerHeight + 5 : towerHeight;
    for (let y = base - h; y < base; y += 1) for (let x = tx; x < tx + 6; x += 1) block(g, x, y, brick(x, y), 0.05);
    roof(g, tx, tx + 5, base - h - 1, hex('#3f4a78'));
    for (let y = base - h + 3; y < base - 6; y += 4) {
      if (lit && random() < 0.8) {
        put(g, tx + 2, y, LIT);
        put(g, tx + 3, y, LIT);
        g.lights.push([tx + 2.5, y, 4, GLOW, 0.25]);
      } else {
        block(g, tx + 2, y, hex('#2a2530'));
        block(g, tx + 3, y, hex('#2a2530'));
      }
    }
    rect(g, tx + 2, base - h + 1, 1, 3, banner);
  });
  const flagTop = base - towerHeight - 5 - 8;
  rect(g, gate, flagTop, 1, 5, DARK_WOOD);
  rect(g, gate + 1, flagTop, 2, 2, banner);
  if (lit) for (let x = x0 + 3; x < x1 - 3; x += 7) lantern(g, x, base - wallHeight + 3, 0.3);
}

// Obsidian frame around a swirling violet sheet, glowing into the dark.
function portal(g, cx, base) {
  const x0 = cx - 3;
  const top = base - 9;
  const obsidian = [hex('#14101c'), hex('#1f1630'), hex('#2a1d40')];
  for (let y = top; y < base; y += 1) {
    for (let x = x0; x < x0 + 7; x += 1) {
      const frame = y === top || y === base - 1 || x === x0 || x === x0 + 6;
      if (frame) {
        block(g, x, y, pick(g.random, obsidian), 0.05);
      } else {
        const swirl = Math.sin((x - cx) * 1.3 + (y - top) * 0.9) + Math.sin((y - top) * 1.7 - (x - cx) * 0.6);
        put(g, x, y, ramp([hex('#4a1580'), hex('#7b2fbe'), hex('#a35cff'), hex('#d7b8ff')], 0.5 + swirl / 4));
      }
    }
  }
  g.lights.push([cx, top + 4.5, 16, hex('#8d3ee0'), 0.55]);
}

function table(g, x0, x1, base) {
  rect(g, x0, base - 2, x1 - x0, 1, PLANKS);
  rect(g, x0 + 1, base - 1, 1, 1, DARK_WOOD);
  rect(g, x1 - 2, base - 1, 1, 1, DARK_WOOD);
  const dishes = [hex('#f2efe6'), hex('#e9a6b8'), hex('#c8352a'), hex('#d9b26a'), hex('#6aa84f')];
  for (let x = x0 + 1; x < x1 - 1; x += 1) {
    if (x % 6 === 0) {
      put(g, x, base - 3, hex('#f7e7b0'));
      g.lights.push([x, base - 3, 3, GLOW, 0.15]);
    } else if (g.random() < 0.5) {
      block(g, x, base - 3, pick(g.random, dishes), 0.04);
    }
  }
}

// Lanterns hung on a sagging string between two poles.
function stringLights(g, x0, x1, top, base, sag) {
  rect(g, x0, top, 1, base - top, DARK_WOOD);
  rect(g, x1, top, 1, base - top, DARK_WOOD);
  for (let x = x0 + 1; x < x1; x += 1) {
    const t = (x - x0) / (x1 - x0);
    const y = Math.round(top + 4 * sag * t * (1 - t));
    block(g, x, y, hex('#3b2f2a'), 0.03);
    if ((x - x0) % 5 === 2) lantern(g, x, y + 1, 0.18);
  }
}

// Still water below a line mirrors what stands above it, darkened, each row nudged sideways.
function water(g, surface) {
  const { random } = g;
  for (let y = surface; y < g.rows; y += 1) {
    const shift = Math.round((random() - 0.5) * 2);
    const from = 2 * surface - y - 1;
    for (let x = 0; x < g.columns; x += 1) {
      const src = inside(g, x + shift, from) ? get(g, x + shift, from) : hex('#1b2450');
      put(g, x, y, mix(src, hex('#1b2a4a'), 0.45));
      if (random() < 0.012) put(g, x, y, mix(src, hex('#ffffff'), 0.2));
    }
  }
}

function applyLights(g) {
  for (const [x, y, r, c, s] of g.lights) light(g, x, y, r, c, s);
}

// ---------------------------------------------------------------- the eight scenes

const DAY = ['#4f86d6', '#6fa3e6', '#98c3ee', '#cfe6f4'].map(hex);
const AFTERNOON = ['#5a8ed8', '#86b2e6', '#c7d9e8', '#f2dcc0'].map(hex);
const DUSK = ['#221c45', '#4b2f6e', '#94456f', '#e0704a', '#f6b66a'].map(hex);
const EVENING = ['#1d1a3e', '#3d2a63', '#7a3f74', '#c4645a', '#e9a064'].map(hex);
const NIGHT = ['#05081a', '#0b1130', '#151e48', '#243060'].map(hex);

const haze = (target, t) => (c) => mix(c, target, t);
const dim = (f, tint) => (c) => mix(scale(c, f), tint, 0.18);

function marketRow(g, base, from, to, { cherries, lit }) {
  const { random } = g;
  let x = from;
  while (x < to - 8) {
    const roll = random();
    if (cherries && roll < 0.3) {
      tree(g, x + 3, base, 'cherry');
      x += 7;
    } else if (roll < 0.75) {
      const width = 5 + Math.floor(random() * 3);
      stall(g, x, base, width, pick(random, [hex('#b0402a'), hex('#3a6ea5'), hex('#c08a2a'), hex('#4e8a3a'), hex('#7a4fa8')]));
      x += width + 2;
    } else {
      if (lit) lampPost(g, x + 1, base);
      else tree(g, x + 2, base, cherries ? 'cherry' : 'oak');
      x += 5;
    }
  }
}

function houseRow(g, base, from, to, options) {
  const { random } = g;
  let x = from;
  while (x < to) {
    const width = 7 + Math.floor(random() * 5);
    const floors = 2 + Math.floor(random() * 2);
    house(g, x, base, width, floors, {
      wall: pick(random, [PLASTER, PLANKS, hex('#cdbfa6'), STONE]),
      roofColour: pick(random, [hex('#8a3b2a'), hex('#5a4a7a'), hex('#4a5a3a'), hex('#6b3a2a')]),
      ...options,
    });
    x += width + 1 + Math.floor(random() * 3);
  }
}

const scenes = {
  'blossom-market'(g) {
    const base = Math.round(g.rows * 0.74);
    sky(g, AFTERNOON, base);
    sun(g, g.columns * 0.2, g.rows * 0.16, 2.5, hex('#fff2c4'), hex('#ffe0a0'));
    clouds(g, 9, 3, Math.round(g.rows * 0.35), hex('#fbf6f0'));
    withTone(g, haze(hex('#c7d9e8'), 0.55), () => mountains(g, ridge(g, base - 8, 12), { edge: hex('#7d9a74'), lit: hex('#8fb083'), body: hex('#6f8a6a') }));
    withTone(g, haze(hex('#d8e2e6'), 0.25), () => houseRow(g, base - 2, 2, g.columns, {}));
    ground(g, flat(g, base - 2), hex('#6aa84f'));
    cobbles(g, 0, g.columns, base, g.rows);
    marketRow(g, base, 3, g.columns, { cherries: true, lit: false });
    crowd(g, 0, g.columns, base + 3, 0.18);
    crowd(g, 0, g.columns, base + 6, 0.08);
    applyLights(g);
  },

  'castle-dusk'(g) {
    const shore = Math.round(g.rows * 0.7);
    sky(g, DUSK, shore);
    sun(g, g.columns * 0.72, shore - 6, 3.5, hex('#ffd98a'), hex('#ff9a5a'));
    clouds(g, 6, 4, Math.round(g.rows * 0.4), hex('#c8708a'));
    stars(g, Math.round(g.rows * 0.2), 0.01);
    withTone(g, haze(hex('#94456f'), 0.55), () => mountains(g, ridge(g, shore - 4, 14), { edge: hex('#4b2f6e'), lit: hex('#5a3a7a'), body: hex('#3d2a5c') }));
    const hill = ridge(g, shore, 6, 0.6);
    withTone(g, dim(0.55, hex('#3d2a5c')), () => {
      mountains(g, hill, { edge: hex('#4e8a3a'), lit: hex('#5f9e45'), body: hex('#3f6a34') });
      const cx = Math.round(g.columns * 0.38);
      castle(g, cx - 16, cx + 16, hill[cx] + 1, { lit: true });
      for (let x = 4; x < g.columns; x += 9 + Math.floor(g.random() * 8)) {
        if (Math.abs(x - cx) > 20) tree(g, x, hill[x] + 1, 'pine');
      }
    });
    applyLights(g);
    water(g, shore + 4);
  },

  'castle-mountain'(g) {
    const base = Math.round(g.rows * 0.8);
    sky(g, DAY, base);
    clouds(g, 7, 2, Math.round(g.rows * 0.3), hex('#ffffff'));
    withTone(g, haze(hex('#cfe6f4'), 0.45), () =>
      mountains(g, ridge(g, base - 16, 30, 0.9), { edge: hex('#7d8598'), lit: hex('#939bb0'), body: hex('#69708a') }, Math.round(g.rows * 0.2)),
    );
    const forest = ridge(g, base - 6, 10, 0.8);
    withTone(g, haze(hex('#cfe6f4'), 0.3), () => {
      mountains(g, forest, { edge: hex('#4e8a3a'), lit: hex('#5f9e45'), body: hex('#3f6a34') });
      for (let x = 1; x < g.columns; x += 2 + Math.floor(g.random() * 3)) tree(g, x, forest[x] + 2, 'pine');
    });
    const cx = Math.round(g.columns * 0.58);
    const cliff = base - 13;
    withTone(g, haze(hex('#cfe6f4'), 0.1), () => {
      let left = cx - 17;
      let right = cx + 17;
      for (let y = cliff; y < g.rows; y += 1) {
        for (let x = left; x < right; x += 1) {
          const face = x < left + 2 ? 0.85 : x > right - 3 ? 0.75 : 1;
          block(g, x, y, y === cliff ? hex('#5f9e45') : scale(STONE, face), 0.07);
        }
        left -= Math.floor(g.random() * 2.2);
        right += Math.floor(g.random() * 2.2);
      }
      castle(g, cx - 14, cx + 14, cliff, { banner: hex('#b0402a') });
    });
    const front = ridge(g, base + 4, 4, 0.8);
    ground(g, front);
    for (let x = 2; x < g.columns; x += 4 + Math.floor(g.random() * 7)) {
      if (Math.abs(x - cx) > 12) tree(g, x, front[x], 'pine');
    }
    applyLights(g);
  },

  'cherry-plaza'(g) {
    const base = Math.round(g.rows * 0.72);
    sky(g, AFTERNOON, base);
    sun(g, g.columns * 0.8, g.rows * 0.2, 3, hex('#fff2c4'), hex('#ffd49a'));
    clouds(g, 10, 2, Math.round(g.rows * 0.32), hex('#fdf3ee'));
    withTone(g, haze(hex('#e6d9d6'), 0.3), () => houseRow(g, base, 0, g.columns, {}));
    cobbles(g, 0, g.columns, base, g.rows);
    const cx = Math.round(g.columns / 2);
    rect(g, cx - 6, base + 1, 13, 2, hex('#b8b4bc'), 0.04);
    rect(g, cx - 5, base + 1, 11, 1, hex('#4f8fd0'), 0.08);
    rect(g, cx, base - 3, 1, 4, hex('#b8b4bc'), 0.04);
    rect(g, cx - 1, base - 4, 3, 1, hex('#7fb8e8'), 0.08);
    for (let x = 6; x < g.columns - 4; x += 10 + Math.floor(g.random() * 5)) {
      if (Math.abs(x - cx) > 9) tree(g, x, base + 2, 'cherry');
    }
    crowd(g, 0, g.columns, base + 5, 0.14);
    for (let x = 12; x < g.columns; x += 24) lampPost(g, x, base + 2);
    applyLights(g);
  },

  'market-plaza'(g) {
    const base = Math.round(g.rows * 0.74);
    sky(g, DAY, base);
    sun(g, g.columns * 0.15, g.rows * 0.12, 2.5, hex('#fff6d0'), hex('#fff0b0'));
    clouds(g, 6, 2, Math.round(g.rows * 0.3), hex('#ffffff'));
    withTone(g, haze(hex('#cfe6f4'), 0.2), () => houseRow(g, base - 1, 0, g.columns, {}));
    cobbles(g, 0, g.columns, base - 1, g.rows);
    marketRow(g, base + 1, 2, g.columns, { cherries: false, lit: false });
    crowd(g, 0, g.columns, base + 4, 0.2);
    crowd(g, 0, g.columns, base + 8, 0.1);
    applyLights(g);
  },

  'portal-gathering'(g) {
    const base = Math.round(g.rows * 0.74);
    const cx = Math.round(g.columns * 0.5);
    sky(g, NIGHT, base);
    stars(g, base - 10, 0.012);
    moon(g, g.columns * 0.82, g.rows * 0.14, 2.5);
    withTone(g, dim(0.4, hex('#151e48')), () => mountains(g, ridge(g, base - 6, 10), { edge: hex('#4e8a3a'), lit: hex('#5f9e45'), body: hex('#3f6a34') }));
    const top = base - 3;
    withTone(g, dim(0.6, hex('#151e48')), () => {
      for (let x = 3; x < g.columns; x += 12 + Math.floor(g.random() * 6)) if (Math.abs(x - cx) > 18) tree(g, x, base, 'oak');
      ground(g, flat(g, base));
      // Three steps of stone up to the portal.
      for (let step = 0; step < 3; step += 1) rect(g, cx - 14 + step * 3, base - 1 - step, 29 - step * 6, 1, hex('#8a8790'), 0.05);
      portal(g, cx, top);
      crowd(g, cx - 24, cx - 12, base, 0.6);
      crowd(g, cx + 13, cx + 25, base, 0.6);
      for (const dx of [-9, -7, 7, 9]) person(g, cx + dx, top);
      crowd(g, 0, g.columns, base + 4, 0.08);
    });
    for (const dx of [-11, -5, 5, 11]) torch(g, cx + dx, dx * dx > 50 ? base - 1 : top);
    applyLights(g);
  },

  'table-gathering'(g) {
    const base = Math.round(g.rows * 0.78);
    sky(g, EVENING, base);
    sun(g, g.columns * 0.25, base - 10, 3, hex('#ffcf8a'), hex('#ff8a5a'));
    clouds(g, 5, 3, Math.round(g.rows * 0.35), hex('#b8607a'));
    stars(g, Math.round(g.rows * 0.18), 0.012);
    withTone(g, haze(hex('#7a3f74'), 0.6), () => mountains(g, ridge(g, base - 7, 8), { edge: hex('#4e8a3a'), lit: hex('#5f9e45'), body: hex('#3f6a34') }));
    withTone(g, dim(0.6, hex('#3d2a63')), () => {
      house(g, g.columns - 22, base, 12, 3, { lit: true });
      tree(g, 8, base, 'oak');
      tree(g, g.columns - 30, base, 'oak');
      ground(g, flat(g, base));
      cobbles(g, 0, g.columns, base + 1, g.rows);
      const x0 = Math.round(g.columns * 0.22);
      const x1 = Math.round(g.columns * 0.72);
      for (let x = x0 + 1; x < x1 - 1; x += 2) person(g, x, base - 1);
      table(g, x0, x1, base);
      person(g, x0 - 2, base);
      person(g, x1 + 1, base);
      stringLights(g, x0 - 4, x1 + 3, base - 14, base, 4);
    });
    applyLights(g);
  },

  'town-night'(g) {
    const base = Math.round(g.rows * 0.75);
    sky(g, NIGHT, base);
    stars(g, base - 8, 0.014);
    moon(g, g.columns * 0.2, g.rows * 0.15, 3);
    withTone(g, dim(0.3, hex('#151e48')), () => mountains(g, ridge(g, base - 10, 12), { edge: hex('#3f6a34'), lit: hex('#4e8a3a'), body: hex('#2f5a35') }));
    withTone(g, dim(0.45, hex('#151e48')), () => {
      houseRow(g, base, 0, g.columns, { lit: true });
      cobbles(g, 0, g.columns, base, g.rows);
      crowd(g, 0, g.columns, base + 3, 0.06);
    });
    for (let x = 5; x < g.columns; x += 16) lampPost(g, x, base + 2);
    applyLights(g);
  },
};

// ---------------------------------------------------------------- files

// Cell sizes are even, so the encoder's half-resolution colour never straddles two cells;
// the gatherings use larger cells, which brings the people closer.
const SHOTS = [
  { stem: 'blossom-market', width: 3108, height: 1280, cell: 20, seed: 3101 },
  { stem: 'castle-dusk', width: 1920, height: 1009, cell: 16, seed: 3102 },
  { stem: 'castle-mountain', width: 1920, height: 1009, cell: 16, seed: 3103 },
  { stem: 'cherry-plaza', width: 3108, height: 1280, cell: 20, seed: 3104 },
  { stem: 'market-plaza', width: 1920, height: 1080, cell: 20, seed: 3105 },
  { stem: 'portal-gathering', width: 1920, height: 1080, cell: 24, seed: 3106 },
  { stem: 'table-gathering', width: 2313, height: 1280, cell: 28, seed: 3107 },
  { stem: 'town-night', width: 1920, height: 1057, cell: 20, seed: 3108 },
];

function paintScene({ stem, width, height, cell, seed }) {
  const g = makeGrid(Math.ceil(width / cell), Math.ceil(height / cell), parkMiller(seed));
  scenes[stem](g);
  return { g, cell };
}

// Binary PPM at full size, each cell a cell × cell square, no smoothing.
function toPpm({ g, cell }, width, height) {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`, 'ascii');
  const body = Buffer.alloc(width * height * 3);
  const line = Buffer.alloc(width * 3);
  for (let y = 0; y < height; y += 1) {
    if (y % cell === 0) {
      const row = y / cell;
      for (let x = 0; x < width; x += 1) {
        const i = (row * g.columns + Math.floor(x / cell)) * 3;
        line[x * 3] = Math.max(0, Math.min(255, Math.round(g.cells[i])));
        line[x * 3 + 1] = Math.max(0, Math.min(255, Math.round(g.cells[i + 1])));
        line[x * 3 + 2] = Math.max(0, Math.min(255, Math.round(g.cells[i + 2])));
      }
    }
    line.copy(body, y * width * 3);
  }
  return Buffer.concat([header, body]);
}

function encode(input, output) {
  return new Promise((resolve, reject) => {
    const child = spawn('cwebp', [...CWEBP_FLAGS, input, '-o', output], { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => {
      errors += chunk;
    });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`cwebp ${output}: ${errors.trim() || code}`))));
  });
}

async function main(outdir) {
  if (!outdir) {
    console.error('usage: screenshots.mjs <outdir>');
    process.exit(2);
  }
  await mkdir(outdir, { recursive: true });
  const temp = await mkdtemp(path.join(os.tmpdir(), 'ambrel-shots-'));
  try {
    await Promise.all(
      SHOTS.map(async (shot) => {
        const ppm = path.join(temp, `${shot.stem}.ppm`);
        await writeFile(ppm, toPpm(paintScene(shot), shot.width, shot.height));
        await encode(ppm, path.join(outdir, `${shot.stem}.webp`));
      }),
    );
  } finally {
    await rm(temp, { recursive: true, force: true });
  }
}

await main(process.argv[2]);
