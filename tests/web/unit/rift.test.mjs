import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parkMiller } from '../../../web/src/visuals/random.js';
import {
  DEEP,
  HALO,
  RIM,
  VIOLET,
  advanceSparks,
  createBitmap,
  createOpennessSource,
  createRift,
  drawRiftFrame,
  easeOpenness,
  gridSize,
  layoutRift,
  maybeBirthSpark,
  openingFactor,
  paintCell,
  paintRiftRow,
  resizeRift,
  riftShape,
  sparkAlpha,
} from '../../../web/src/visuals/rift.js';

// A draw function that answers the given values in order and fails when it runs out.
function scripted(values) {
  const queue = [...values];
  const draw = () => {
    if (queue.length === 0) throw new Error('more draws than scripted');
    draw.taken += 1;
    return queue.shift();
  };
  draw.taken = 0;
  draw.left = () => queue.length;
  return draw;
}

function counting(draw) {
  const wrapped = () => {
    wrapped.taken += 1;
    return draw();
  };
  wrapped.taken = 0;
  return wrapped;
}

function pixel(bitmap, x, y) {
  const i = (y * bitmap.columns + x) * 4;
  return [...bitmap.data.slice(i, i + 4)];
}

const bytes = ([r, g, b, alpha]) => [r, g, b, Math.round(alpha * 255)];
const EMPTY = [0, 0, 0, 0];

test('grid size is the box in 6 px cells, rounded up', () => {
  const cases = [
    [980, 504, 164, 84],
    [860, 600 - 136, 144, 78],
    [720, 6, 120, 1],
    [720.5, 6.01, 121, 2],
    [1, 1, 1, 1],
    [0, 0, 0, 0],
  ];
  for (const [width, height, columns, rows] of cases) {
    assert.deepEqual(gridSize(width, height), { columns, rows }, `${width} × ${height}`);
  }
});

test('base column and amplitude switch above 120 columns', () => {
  const cases = [
    [164, 118, 9],
    [144, 103, 9],
    [121, 87, 9],
    [120, 96, 6],
    [100, 80, 6],
    [1, 0, 6],
  ];
  for (const [columns, base, amplitude] of cases) {
    assert.deepEqual(riftShape(columns), { base, amplitude }, `${columns} columns`);
  }
});

test('the course wanders at most one cell per row and 8 cells from the base, two draws per row', () => {
  for (const [columns, rows, seed] of [
    [164, 84, 42],
    [144, 78, 42],
    [100, 300, 9],
    [400, 2000, 12345],
  ]) {
    const draw = counting(parkMiller(seed));
    const layout = layoutRift(columns, rows, draw);
    const { base } = riftShape(columns);
    assert.equal(layout.length, rows);
    assert.equal(draw.taken, 2 * rows);
    let previous = base;
    for (const [y, { x, w }] of layout.entries()) {
      assert.ok(Number.isInteger(x) && Number.isInteger(w), `row ${y}`);
      assert.ok(Math.abs(x - previous) <= 1, `row ${y}: ${previous} → ${x}`);
      assert.ok(Math.abs(x - base) <= 8, `row ${y}: ${x} vs ${base}`);
      assert.ok(w >= 1, `row ${y}: w ${w}`);
      previous = x;
    }
  }
});

test('the course follows its draws: centre step first, then the width', () => {
  // 3 rows of a wide canvas (amplitude 9): rows at sin(0), sin(π/3), sin(2π/3).
  const draw = scripted([0.9, 0.5, 0.1, 0.99, 0.5, 0.01]);
  const layout = layoutRift(164, 3, draw);
  const bend = Math.sin(Math.PI / 3) * 9; // 7.794…
  assert.deepEqual(layout, [
    { x: 119, w: 1 }, // nearest(1.2) = 1; width max(1, nearest(0)) = 1
    { x: 118, w: 9 }, // nearest(-1.2) = -1; nearest(7.794 + 1.47) = 9
    { x: 118, w: 6 }, // nearest(0) = 0; nearest(7.794 - 1.47) = 6
  ]);
  assert.ok(Math.abs(bend - 7.794) < 1e-3);
});

test('the centre is held within 8 cells of the base', () => {
  const upward = layoutRift(164, 20, scripted(Array(40).fill(0.99)));
  assert.deepEqual(
    upward.map(({ x }) => x - 118),
    [1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8],
  );
  const downward = layoutRift(100, 12, scripted(Array(24).fill(0.01)));
  assert.deepEqual(
    downward.map(({ x }) => x - 80),
    [-1, -2, -3, -4, -5, -6, -7, -8, -8, -8, -8, -8],
  );
  assert.ok(downward.every(({ w }) => w >= 1));
});

test('opening factor eases out', () => {
  const cases = [
    [0.12, 0.318528],
    [0.5, 0.875],
    [0.95, 0.999875],
    [1, 1],
    [1.7, 1.343],
  ];
  for (const [d, m] of cases) assert.ok(Math.abs(openingFactor(d) - m) < 1e-12, `m(${d}) = ${openingFactor(d)}`);
});

test('openness eases by 12 % a frame and snaps when within .004', () => {
  assert.equal(easeOpenness(0, 0.06), 0.06 * 0.12);
  // .996 → .99648, now .00352 away: snaps.
  assert.equal(easeOpenness(0.996, 1), 1);
  // .99 → .9912, .0088 away: keeps easing.
  assert.ok(Math.abs(easeOpenness(0.99, 1) - 0.9912) < 1e-12);
  // Downwards as well: 1 → .03 snaps once close.
  assert.equal(easeOpenness(0.0345, 0.03), 0.03);
  assert.ok(easeOpenness(0.04, 0.03) > 0.03);
});

test('the openness source writes min(1, openness) and answers max(.12, openness)', () => {
  const written = [];
  const source = createOpennessSource((text) => written.push(text));
  assert.equal(source.target, 0.06);
  assert.equal(source.next(), 0.12);
  assert.deepEqual(written, [String(0.06 * 0.12)]);

  let d = 0;
  for (let i = 0; i < 200; i += 1) d = source.next();
  assert.equal(source.openness, 0.06);
  assert.equal(written.at(-1), '0.06');
  assert.equal(d, 0.12);

  source.setTarget(1);
  for (let i = 0; i < 200; i += 1) d = source.next();
  assert.equal(d, 1, 'd reaches exactly 1, so sparks can start');
  assert.equal(written.at(-1), '1');

  source.setTarget(1.7);
  d = source.next();
  assert.ok(d > 1 && d < 1.7);
  assert.equal(written.at(-1), '1', 'the dimming never goes past 1');
  for (let i = 0; i < 200; i += 1) d = source.next();
  assert.equal(d, 1.7);

  source.setTarget(0.03);
  for (let i = 0; i < 200; i += 1) d = source.next();
  assert.equal(written.at(-1), '0.03');
  assert.equal(d, 0.12);
});

test('a row at h = 3 (w 9, d .12): inside, violet, rim and halo cells in place', () => {
  const m = openingFactor(0.12);
  const haloLimit = 0.35 * m;
  const cases = [
    { name: 'halos lit, no twinkle', draws: [haloLimit - 1e-9, 0.08, 0], left: HALO, inside: DEEP, right: HALO },
    { name: 'halos dark, twinkle', draws: [haloLimit, 0.0799, 0.9], left: null, inside: RIM, right: null },
  ];
  for (const { name, draws, left, inside, right } of cases) {
    const bitmap = createBitmap(20, 1);
    const draw = scripted(draws);
    paintRiftRow(bitmap, 0, 10, 9, m, draw);
    assert.equal(draw.left(), 0, `${name}: three draws, halo, inside, halo`);
    const expected = Array.from({ length: 20 }, () => EMPTY);
    expected[5] = left ? bytes(left) : EMPTY;
    expected[6] = expected[7] = expected[13] = expected[14] = bytes(RIM);
    expected[8] = expected[9] = expected[11] = expected[12] = bytes(VIOLET);
    expected[10] = bytes(inside);
    expected[15] = right ? bytes(right) : EMPTY;
    assert.deepEqual(
      Array.from({ length: 20 }, (_, x) => pixel(bitmap, x, 0)),
      expected,
      name,
    );
  }
});

test('a row at h = 0 is a three-cell rim with a halo either side', () => {
  const bitmap = createBitmap(9, 1);
  const draw = scripted([0, 0]);
  paintRiftRow(bitmap, 0, 4, 1, openingFactor(0.12), draw);
  assert.equal(draw.left(), 0);
  assert.deepEqual(
    Array.from({ length: 9 }, (_, x) => pixel(bitmap, x, 0)),
    [EMPTY, EMPTY, bytes(HALO), bytes(RIM), bytes(RIM), bytes(RIM), bytes(HALO), EMPTY, EMPTY],
  );
});

test('cells past the edge are not painted, do not wrap into the next row, but still draw', () => {
  const bitmap = createBitmap(4, 3);
  const draw = scripted([0, 0.5, 0]);
  paintRiftRow(bitmap, 1, 0, 9, openingFactor(0.12), draw);
  assert.equal(draw.left(), 0);
  for (let x = 0; x < 4; x += 1) {
    assert.deepEqual(pixel(bitmap, x, 0), EMPTY);
    assert.deepEqual(pixel(bitmap, x, 2), EMPTY);
  }
  assert.deepEqual(pixel(bitmap, 0, 1), bytes(DEEP));
  assert.deepEqual(pixel(bitmap, 3, 1), bytes(RIM));
});

test('a frame clears what the last one painted and paints every row', () => {
  const rift = createRift(parkMiller(42));
  resizeRift(rift, 164, 84);
  drawRiftFrame(rift, 1.7, { sparks: true });
  drawRiftFrame(rift, 0.12, { sparks: true });
  const m = openingFactor(0.12);
  for (const [y, { x, w }] of rift.layout.entries()) {
    const h = Math.round(w * m);
    for (let col = 0; col < 164; col += 1) {
      const painted = pixel(rift.bitmap, col, y)[3] > 0;
      if (Math.abs(col - x) <= h + 1) assert.ok(painted, `row ${y} col ${col}`);
      if (Math.abs(col - x) > h + 2) assert.ok(!painted, `row ${y} col ${col} left over`);
    }
  }
});

test('a spark is born on half the frames, with its draws in order', () => {
  const layout = [
    { x: 50, w: 3 },
    { x: 52, w: 4 },
    { x: 54, w: 3 },
    { x: 51, w: 2 },
  ];
  const none = scripted([0.5]);
  assert.equal(maybeBirthSpark(layout, none), null);
  assert.equal(none.taken, 1);

  const cases = [
    // [draws, spark]
    [[0.49, 0.5, 0.5, 0.6, 0, 0], { x: 54, y: 2, vx: 0, vy: -0.2, life: 60 }],
    [[0, 0, 1e-9, 1e-9, 1 - 1e-9, 1 - 1e-9], { x: 47, y: 0, vx: -0.36, vy: -0.6, life: 120 }],
    [[0.2, 1 - 1e-9, 1 - 1e-9, 1 - 1e-9, 0.5, 0.5], { x: 54, y: 3, vx: 0.24, vy: -0.4, life: 90 }],
    [[0.3, 0.24, 1 - 1e-9, 0.5, 0.5, 0.5], { x: 53, y: 0, vx: -0.06, vy: -0.4, life: 90 }],
  ];
  for (const [draws, expected] of cases) {
    const draw = scripted(draws);
    const spark = maybeBirthSpark(layout, draw);
    assert.equal(draw.left(), 0);
    assert.equal(spark.y, expected.y);
    for (const key of ['x', 'vx', 'vy', 'life']) {
      assert.ok(Math.abs(spark[key] - expected[key]) < 1e-6, `${key}: ${spark[key]} vs ${expected[key]}`);
    }
  }
});

test('sparks are born only at d exactly 1 and only when allowed', () => {
  const cases = [
    [1, true, 1],
    [0.9999, true, 0],
    [1.7, true, 0],
    [1.0000001, true, 0],
    [1, false, 0],
  ];
  for (const [d, allowed, born] of cases) {
    // Every draw .1: halos lit, insides dark, and a spark whenever one may be born.
    const rift = createRift(() => 0.1);
    resizeRift(rift, 30, 10);
    drawRiftFrame(rift, d, { sparks: allowed });
    assert.equal(rift.sparks.length, born, `d ${d}, allowed ${allowed}`);
  }
});

test('sparks age before they move; the spent ones go unmoved; alpha is min(1, life / 60)', () => {
  const sparks = [
    { x: 1, y: 1, vx: 1, vy: -1, life: 1 },
    { x: 5, y: 5, vx: 0.5, vy: -0.25, life: 1.5 },
    { x: 9, y: 9, vx: -1, vy: -1, life: 100 },
  ];
  const gone = sparks[0];
  const living = advanceSparks(sparks);
  assert.deepEqual(living, [
    { x: 5.5, y: 4.75, vx: 0.5, vy: -0.25, life: 0.5 },
    { x: 8, y: 8, vx: -1, vy: -1, life: 99 },
  ]);
  assert.deepEqual({ x: gone.x, y: gone.y }, { x: 1, y: 1 });
  assert.equal(sparkAlpha(120), 1);
  assert.equal(sparkAlpha(60), 1);
  assert.equal(sparkAlpha(30), 0.5);
  assert.equal(sparkAlpha(0.5), 0.5 / 60);
});

test('old sparks keep flying and fading when d leaves 1, painted at their nearest cell', () => {
  const rift = createRift(() => 0.9); // no halos, no births
  resizeRift(rift, 40, 40);
  rift.sparks = [{ x: 2.4, y: 30.5, vx: 0.1, vy: -0.5, life: 31 }];
  drawRiftFrame(rift, 0.5, { sparks: true });
  assert.equal(rift.sparks.length, 1);
  // life 30 → alpha .5; moved to (2.5, 30) → cell (3, 30).
  assert.deepEqual(pixel(rift.bitmap, 3, 30), [224, 199, 255, 128]);
  for (let i = 0; i < 29; i += 1) drawRiftFrame(rift, 0.5, { sparks: true });
  assert.equal(rift.sparks.length, 1);
  drawRiftFrame(rift, 0.5, { sparks: true });
  assert.equal(rift.sparks.length, 0);
});

test('a spark over the tear is blended over it, as a canvas fill would', () => {
  const bitmap = createBitmap(1, 1);
  paintCell(bitmap, 0, 0, DEEP);
  paintCell(bitmap, 0, 0, [224, 199, 255, 0.5]);
  assert.deepEqual(pixel(bitmap, 0, 0), [125, 104, 153, 255]);
  const clear = createBitmap(1, 1);
  paintCell(clear, 0, 0, [224, 199, 255, 0.5]);
  assert.deepEqual(pixel(clear, 0, 0), [224, 199, 255, 128]);
});

test('a resize lays the course out again from where the sequence stands', () => {
  const rift = createRift(parkMiller(42));
  resizeRift(rift, 164, 84);
  const first = rift.layout;
  resizeRift(rift, 164, 84);
  assert.notDeepEqual(rift.layout, first, 'not reseeded');
  const reference = parkMiller(42);
  layoutRift(164, 84, reference);
  assert.deepEqual(rift.layout, layoutRift(164, 84, reference));
  assert.equal(rift.bitmap.data.length, 164 * 84 * 4);
});
