// The rift: a violet tear drawn on a coarse bitmap of 6 px cells and stretched over its
// canvas without smoothing. Nothing here touches the page, so it runs under node as well.
import { nearest } from './random.js';

export const CELL_PX = 6;

// Colours as [r, g, b, alpha 0..1].
export const HALO = [157, 92, 255, 0.35];
export const RIM = [224, 199, 255, 1]; // #E0C7FF, also the twinkle
export const VIOLET = [157, 92, 255, 1]; // #9D5CFF
export const DEEP = [26, 8, 51, 1]; // #1A0833
export const SPARK = [224, 199, 255];

export function gridSize(width, height) {
  return {
    columns: Math.max(0, Math.ceil(width / CELL_PX)),
    rows: Math.max(0, Math.ceil(height / CELL_PX)),
  };
}

// Near 72 % of the width on a wide canvas, 80 % on a narrow one (integer arithmetic, so
// the floor never lands one short of a whole number).
export function riftShape(columns) {
  const wide = columns > 120;
  return {
    base: Math.floor((columns * (wide ? 72 : 80)) / 100),
    amplitude: wide ? 9 : 6,
  };
}

// One { x, w } per row: the centre wanders by at most one cell per row and never more
// than 8 cells from the base; the half-width swells towards the middle rows.
// Two draws per row, centre first.
export function layoutRift(columns, rows, draw) {
  const { base, amplitude } = riftShape(columns);
  const layout = [];
  let x = base;
  for (let y = 0; y < rows; y += 1) {
    x = Math.min(base + 8, Math.max(base - 8, x + nearest((draw() - 0.5) * 3)));
    const swell = Math.sin((y / rows) * Math.PI) * amplitude;
    const w = Math.max(1, nearest(swell + (draw() - 0.5) * 3));
    layout.push({ x, w });
  }
  return layout;
}

// Openness eases towards its target by 12 % a frame and snaps onto it once close.
export function easeOpenness(openness, target) {
  const next = openness + (target - openness) * 0.12;
  return Math.abs(target - next) < 0.004 ? target : next;
}

// The openness as the rift reads it, once per frame. writeOpen receives the text for the
// screenshots' dimming (at most 1); the answer is the opening to draw (at least .12).
export function createOpennessSource(writeOpen, initialTarget = 0.06) {
  let openness = 0;
  let target = initialTarget;
  return {
    setTarget(value) {
      target = value;
    },
    get target() {
      return target;
    },
    get openness() {
      return openness;
    },
    next() {
      openness = easeOpenness(openness, target);
      writeOpen(String(Math.min(1, openness)));
      return Math.max(0.12, openness);
    },
  };
}

// Ease-out of the drawn opening: .12 → .318528, 1 → 1, 1.7 (the play surge) → 1.343.
export function openingFactor(d) {
  return 1 - (1 - d) ** 3;
}

export function createBitmap(columns, rows) {
  return { columns, rows, data: new Uint8ClampedArray(columns * rows * 4) };
}

// Paints one cell over what is there (source-over, like a canvas fill); cells outside
// the bitmap are left alone.
export function paintCell(bitmap, x, y, [r, g, b, alpha]) {
  if (x < 0 || y < 0 || x >= bitmap.columns || y >= bitmap.rows) return;
  const data = bitmap.data;
  const i = (y * bitmap.columns + x) * 4;
  const below = data[i + 3] / 255;
  const kept = below * (1 - alpha);
  const total = alpha + kept;
  if (total === 0) return;
  data[i] = (r * alpha + data[i] * kept) / total;
  data[i + 1] = (g * alpha + data[i + 1] * kept) / total;
  data[i + 2] = (b * alpha + data[i + 2] * kept) / total;
  data[i + 3] = total * 255;
}

// One row of the tear around column x: inside, two violet cells, two rim cells and a
// halo cell on each side. Only halo and inside cells take a draw, left to right.
export function paintRiftRow(bitmap, y, x, w, m, draw) {
  const h = nearest(w * m);
  for (let k = -h - 2; k <= h + 2; k += 1) {
    const a = Math.abs(k);
    if (a === h + 2) {
      if (draw() < 0.35 * m) paintCell(bitmap, x + k, y, HALO);
    } else if (a >= h) {
      paintCell(bitmap, x + k, y, RIM);
    } else if (a >= h - 2) {
      paintCell(bitmap, x + k, y, VIOLET);
    } else {
      paintCell(bitmap, x + k, y, draw() < 0.08 ? RIM : DEEP);
    }
  }
}

// Half the frames a spark is born: on a random row, within 3 cells of its centre,
// drifting sideways and rising, living 60 to 120 frames. Draws in that order.
export function maybeBirthSpark(layout, draw) {
  if (draw() >= 0.5 || layout.length === 0) return null;
  const row = Math.floor(draw() * layout.length);
  const x = layout[row].x + (draw() - 0.5) * 6;
  const vx = (draw() - 0.6) * 0.6;
  const vy = -0.2 - draw() * 0.4;
  const life = 60 + draw() * 60;
  return { x, y: row, vx, vy, life };
}

// Ages every spark by a frame, drops the spent ones, then moves the rest.
export function advanceSparks(sparks) {
  const living = [];
  for (const spark of sparks) {
    spark.life -= 1;
    if (spark.life <= 0) continue;
    spark.x += spark.vx;
    spark.y += spark.vy;
    living.push(spark);
  }
  return living;
}

export function sparkAlpha(life) {
  return Math.min(1, life / 60);
}

export function createRift(draw) {
  return { draw, bitmap: createBitmap(0, 0), layout: [], sparks: [] };
}

// A new box size gives a new, empty bitmap and a new course; the generator goes on.
export function resizeRift(rift, columns, rows) {
  rift.bitmap = createBitmap(columns, rows);
  rift.layout = layoutRift(columns, rows, rift.draw);
}

// One frame at opening d. Sparks are born only when fully open (d exactly 1) and when
// allowed; those already flying keep going either way.
export function drawRiftFrame(rift, d, { sparks: sparksAllowed }) {
  const m = openingFactor(d);
  const { bitmap, layout, draw } = rift;
  bitmap.data.fill(0);
  layout.forEach(({ x, w }, y) => paintRiftRow(bitmap, y, x, w, m, draw));
  if (d === 1 && sparksAllowed) {
    const spark = maybeBirthSpark(layout, draw);
    if (spark) rift.sparks.push(spark);
  }
  rift.sparks = advanceSparks(rift.sparks);
  for (const spark of rift.sparks) {
    const colour = [...SPARK, sparkAlpha(spark.life)];
    paintCell(bitmap, nearest(spark.x), nearest(spark.y), colour);
  }
}
