import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MODULUS, nearest, parkMiller } from '../../../web/src/visuals/random.js';

test('the first draws from seed 42', () => {
  const draw = parkMiller(42);
  assert.equal(draw(), (42 * 16807) / 2147483647);
  assert.ok(Math.abs(draw() - 0.5246) < 5e-5);
  assert.ok(Math.abs(draw() - 0.7354) < 5e-5);
});

test('draws follow exact integer arithmetic over many steps', () => {
  for (const seed of [1, 42, 7, 2147483646, 1043618065]) {
    const draw = parkMiller(seed);
    let state = BigInt(seed);
    for (let i = 0; i < 200000; i += 1) {
      state = (state * 16807n) % 2147483647n;
      const value = draw();
      if (value !== Number(state) / MODULUS) {
        assert.fail(`seed ${seed}, step ${i + 1}: ${value} != ${Number(state) / MODULUS}`);
      }
      if (!(value > 0 && value < 1)) assert.fail(`seed ${seed}, step ${i + 1}: ${value} outside (0, 1)`);
    }
  }
});

test('one generator drawing does not advance another', () => {
  const rift = parkMiller(42);
  const texture = parkMiller(42);
  for (let i = 0; i < 10; i += 1) rift();
  assert.equal(texture(), (42 * 16807) / 2147483647);
});

test('seeds outside 1..2147483646 are refused', () => {
  for (const seed of [0, -5, 2147483647, 1.5, Number.NaN]) {
    assert.throws(() => parkMiller(seed), RangeError, String(seed));
  }
});

test('nearest rounds halves toward positive infinity', () => {
  const cases = [
    [-1.5, -1],
    [-0.5, 0],
    [0.5, 1],
    [1.5, 2],
    [2.5, 3],
    [-2.5, -2],
    [-0.49, 0],
    [-0.51, -1],
    [0.49999999999999994, 0],
    [2.866752, 3],
    [7, 7],
  ];
  for (const [value, expected] of cases) assert.equal(nearest(value), expected, `nearest(${value})`);
});
