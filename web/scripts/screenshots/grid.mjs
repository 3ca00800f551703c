// The cell grid every scene paints on, its colours, and the light added once a scene stands.

// ---------------------------------------------------------------- colours

export function hex(text) {
  const n = Number.parseInt(text.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function mix(a, b, t) {
  return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
}

export function scale(c, f) {
  return [c[0] * f, c[1] * f, c[2] * f];
}

export function pick(random, list) {
  return list[Math.floor(random() * list.length)];
}

// Colour along a list of stops, t from 0 to 1.
export function ramp(stops, t) {
  const u = Math.min(1, Math.max(0, t)) * (stops.length - 1);
  const i = Math.min(stops.length - 2, Math.floor(u));
  return mix(stops[i], stops[i + 1], u - i);
}

export const BAYER = [
  [0, 2],
  [3, 1],
];

// ---------------------------------------------------------------- the cell grid

export function makeGrid(columns, rows, random) {
  // lights: glows gathered while painting, added once everything stands.
  return { columns, rows, random, cells: new Float32Array(columns * rows * 3), tone: (c) => c, lights: [] };
}

export function inside(g, x, y) {
  return x >= 0 && y >= 0 && x < g.columns && y < g.rows;
}

export function get(g, x, y) {
  const i = (y * g.columns + x) * 3;
  return [g.cells[i], g.cells[i + 1], g.cells[i + 2]];
}

// Plain colour, without the scene's tone (sky, lights).
export function put(g, x, y, c) {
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
export function block(g, x, y, c, noise = 0.06) {
  const f = 1 + (g.random() * 2 - 1) * noise;
  put(g, x, y, g.tone(scale(c, f)));
}

export function rect(g, x0, y0, w, h, c, noise) {
  for (let y = y0; y < y0 + h; y += 1) for (let x = x0; x < x0 + w; x += 1) block(g, x, y, c, noise);
}

export function withTone(g, tone, paint) {
  const before = g.tone;
  g.tone = (c) => before(tone(c));
  paint();
  g.tone = before;
}

// Additive light in eight steps, dithered at the step edges so it stays blocky without
// showing rings.
export function light(g, cx, cy, radius, c, strength) {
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

export function applyLights(g) {
  for (const [x, y, r, c, s] of g.lights) light(g, x, y, r, c, s);
}

// Tones for withTone: far layers fade into the sky's colour; dusk and night darken and tint.
export const haze = (target, t) => (c) => mix(c, target, t);
export const dim = (f, tint) => (c) => mix(scale(c, f), tint, 0.18);
