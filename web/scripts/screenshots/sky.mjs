// Skies: banded gradients, stars, sun and moon, flat clouds.

import { BAYER, get, hex, light, mix, put, ramp, scale } from './grid.mjs';

// Banded gradient with a 2 × 2 ordered dither at each band edge.
export function sky(g, stops, horizon, bands = 14) {
  for (let y = 0; y < g.rows; y += 1) {
    for (let x = 0; x < g.columns; x += 1) {
      const t = Math.min(1, y / horizon);
      const v = t * (bands - 1) + (BAYER[y % 2][x % 2] - 1.5) / 5;
      const band = Math.min(bands - 1, Math.max(0, Math.round(v)));
      put(g, x, y, ramp(stops, band / (bands - 1)));
    }
  }
}

export function stars(g, bottom, density) {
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

export function sun(g, cx, cy, r, c, glow) {
  light(g, cx, cy, r * 5, glow, 0.25);
  disc(g, cx, cy, r, c);
}

export function moon(g, cx, cy, r) {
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

export function clouds(g, count, top, bottom, c) {
  const { random } = g;
  for (let i = 0; i < count; i += 1) {
    const width = 8 + Math.floor(random() * 16);
    cloud(g, Math.floor(random() * g.columns), top + Math.floor(random() * (bottom - top)), width, c);
  }
}

// The skies' colour stops, from the top down to the horizon.
export const DAY = ['#4f86d6', '#6fa3e6', '#98c3ee', '#cfe6f4'].map(hex);
export const AFTERNOON = ['#5a8ed8', '#86b2e6', '#c7d9e8', '#f2dcc0'].map(hex);
export const DUSK = ['#221c45', '#4b2f6e', '#94456f', '#e0704a', '#f6b66a'].map(hex);
export const EVENING = ['#1d1a3e', '#3d2a63', '#7a3f74', '#c4645a', '#e9a064'].map(hex);
export const NIGHT = ['#05081a', '#0b1130', '#151e48', '#243060'].map(hex);
