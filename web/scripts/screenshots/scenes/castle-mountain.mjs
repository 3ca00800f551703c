import { applyLights, block, haze, hex, scale, withTone } from '../grid.mjs';
import { DAY, clouds, sky } from '../sky.mjs';
import { ground, mountains, ridge } from '../land.mjs';
import { STONE, castle, tree } from '../things.mjs';

export default function paint(g) {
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
}
