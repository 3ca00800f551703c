// The land: ridges and mountains, ground, cobbles, and still water.

import { block, get, hex, inside, mix, pick, put, scale } from './grid.mjs';

// A ridge line from a few sines with random phases plus a little wander.
export function ridge(g, base, height, roughness = 1) {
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
export function mountains(g, line, colours, snowLine = -Infinity) {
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
export function ground(g, line, top = hex('#5f9e45'), under = hex('#7a5533'), deep = hex('#6d6a70')) {
  for (let x = 0; x < g.columns; x += 1) {
    for (let y = Math.max(0, line[x]); y < g.rows; y += 1) {
      const depth = y - line[x];
      block(g, x, y, depth === 0 ? top : depth < 4 ? under : deep, 0.08);
    }
  }
}

// Cobbles: greys with darker joints, each course shifted by one.
export function cobbles(g, x0, x1, y0, y1) {
  for (let y = y0; y < y1; y += 1) {
    for (let x = x0; x < x1; x += 1) {
      const joint = (x + (y % 2) * 2) % 3 === 0;
      block(g, x, y, joint ? hex('#77747b') : pick(g.random, [hex('#928f96'), hex('#8c8990'), hex('#98949a')]), 0.03);
    }
  }
}

export function flat(g, y) {
  return new Array(g.columns).fill(y);
}

// Still water below a line mirrors what stands above it, darkened, each row nudged sideways.
export function water(g, surface) {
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
